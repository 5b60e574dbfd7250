// What both request benchmarks share: the copy floor, the reporter that keeps each benchmark's
// time for the ratios, and the checking-mode switch.
#pragma once

#include "Kernel/StandIn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The floor: the copies a buffered request cannot avoid, the block in and out once each.
inline void CopyFloor(benchmark::State& state, const uint8_t* in, uint8_t* out, size_t bytes)
{
    std::vector<uint8_t> system(bytes);
    for (auto _ : state) {
        std::memcpy(system.data(), in, bytes);
        benchmark::ClobberMemory();
        std::memcpy(out, system.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(bytes));
}

// Runs a benchmark body with the kernel's checking mode off, restoring it afterwards. The
// checks cost bookkeeping per call (the pending rules, the stack records); the benchmarks
// print the ratio both ways.
class CheckingOff {
public:
    CheckingOff() { kernel::SetCheckingMode(false); }
    ~CheckingOff() { kernel::SetCheckingMode(true); }
    CheckingOff(const CheckingOff&) = delete;
    CheckingOff& operator=(const CheckingOff&) = delete;
};

// Prints as usual and keeps, per benchmark, the fastest time per iteration over its
// repetitions (the least disturbed by other load on the machine).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const double ns = run.GetAdjustedRealTime();
            const auto it = nsPerIteration_.find(name);
            nsPerIteration_[name] = it == nsPerIteration_.end() ? ns : std::min(it->second, ns);
        }
    }

    // "<name> / <floor> = <ratio>" when both ran.
    void PrintRatio(const std::string& name, const std::string& floor, const char* note = "") const
    {
        const auto n = nsPerIteration_.find(name);
        const auto f = nsPerIteration_.find(floor);
        if (n == nsPerIteration_.end() || f == nsPerIteration_.end() || f->second <= 0) return;
        std::printf("%s / %s = %.2f (%.0f ns / %.0f ns)%s\n", name.c_str(), floor.c_str(), n->second / f->second,
                    n->second, f->second, note);
    }

private:
    std::map<std::string, double> nsPerIteration_;
};

}  // namespace bench
