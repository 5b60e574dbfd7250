// What the request benchmarks share: the copy floor, the reporter that keeps each benchmark's
// time for the ratios and shares and notes errors, its console options, the checking-mode
// switch, and the loop timing a board routine alone.
#pragma once

#include "Kernel/StandIn.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef VANQ_BUILD_TYPE
#define VANQ_BUILD_TYPE "unknown"
#endif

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

// BENCHMARK_UNCHECKED(BM_X) registers BM_X once more, as "BM_XUnchecked", run with the kernel's
// checking mode off; options follow as after BENCHMARK.
#define BENCHMARK_UNCHECKED(fn)                                                                    \
    [[maybe_unused]] static ::benchmark::internal::Benchmark* const fn##UncheckedRow =             \
        ::benchmark::RegisterBenchmark(#fn "Unchecked", [](::benchmark::State& state) {            \
            const ::bench::CheckingOff off;                                                        \
            fn(state);                                                                             \
        })

// Times a board routine straight on the board model, with no request around it: `routine()`
// returns 0 when it succeeded (one thread, nothing else reaches the board meanwhile).
template <typename Routine>
void TimeRoutine(benchmark::State& state, Routine routine)
{
    for (auto _ : state) {
        if (routine() != 0) {
            state.SkipWithError("the board routine failed");
            break;
        }
    }
}

// The console options --benchmark_color asks for ("true", "yes", "1", or no value: colour;
// "false", "no", "0": none; "auto" or absent: colour on a terminal only). The library reads
// that flag only for the reporter it makes itself, so a program passing its own reporter
// reads it here, before benchmark::Initialize takes the arguments.
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv)
{
    constexpr std::string_view kFlag = "--benchmark_color";
    bool colour = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kFlag) colour = true;
        if (arg.substr(0, kFlag.size() + 1) != std::string(kFlag) + "=") continue;
        const std::string_view value = arg.substr(kFlag.size() + 1);
        if (value == "true" || value == "yes" || value == "1") colour = true;
        else if (value == "false" || value == "no" || value == "0") colour = false;
        else colour = isatty(STDOUT_FILENO) != 0;
    }
    return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// Prints as usual and keeps, per benchmark, the fastest time per iteration over its
// repetitions (the least disturbed by other load on the machine), and whether any benchmark
// stopped with an error.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    // The library's context, except its note that it was itself built without NDEBUG (that
    // concerns its own checks, not the loop timed here): instead, how the timed code was built.
    bool ReportContext(const Context& context) override
    {
        std::ostream& out = GetErrorStream();   // where the library prints the context
        std::ostringstream text;
        SetErrorStream(&text);
        const bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(&out);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") != std::string::npos) continue;
            out << line << "\n";
        }
        out << "Timed code built as " VANQ_BUILD_TYPE "\n";
        return ok;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) failed_ = true;
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // The adjusted times are in the benchmark's own unit (some time in milliseconds).
            const std::string name = run.run_name.function_name;
            const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Keep(nsPerIteration_, name, run.GetAdjustedRealTime() * toNs);
            Keep(cpuNsPerIteration_, name, run.GetAdjustedCPUTime() * toNs);
        }
    }

    // The fastest processor time per iteration of a benchmark; 0 when it did not run.
    double CpuNanoseconds(const std::string& name) const
    {
        const auto it = cpuNsPerIteration_.find(name);
        return it == cpuNsPerIteration_.end() ? 0 : it->second;
    }

    // "<name> / <floor> = <ratio> (<time> / <time>)" when both ran, each time in the unit that
    // fits it.
    void PrintRatio(const std::string& name, const std::string& floor, const char* note = "") const
    {
        const auto n = nsPerIteration_.find(name);
        const auto f = nsPerIteration_.find(floor);
        if (n == nsPerIteration_.end() || f == nsPerIteration_.end() || f->second <= 0) return;
        std::printf("%s / %s = %.2f (%s / %s)%s\n", name.c_str(), floor.c_str(), n->second / f->second,
                    Duration(n->second).c_str(), Duration(f->second).c_str(), note);
    }

    // A time given in nanoseconds, written in s, ms, us or ns with three significant digits
    // (more for a large one): "43.2 ms", "870 ns", "0.31 ns".
    static std::string Duration(double ns)
    {
        static constexpr struct {
            double ns;
            const char* unit;
        } kUnits[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1, "ns"}};
        size_t u = 0;
        while (u + 1 < std::size(kUnits) && ns < kUnits[u].ns) ++u;
        const double value = ns / kUnits[u].ns;
        char text[32];
        std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[u].unit);
        return text;
    }

    // "<request>: <t> ns per request, register accesses <t> ns (<share>%)": the part of a request
    // its board routine, timed alone, takes (processor time of each).
    void PrintShare(const std::string& request, const std::string& registers, const char* label) const
    {
        const double whole = CpuNanoseconds(request);
        const double part = CpuNanoseconds(registers);
        if (whole <= 0) return;
        std::printf("%s: %.0f ns per request, register accesses %.0f ns (%.0f%%)%s\n", request.c_str(), whole, part,
                    100.0 * part / whole, label);
    }

    // True when a benchmark stopped with an error: the program then exits with 1.
    bool Failed() const { return failed_; }

private:
    static void Keep(std::map<std::string, double>& fastest, const std::string& name, double ns)
    {
        const auto it = fastest.find(name);
        fastest[name] = it == fastest.end() ? ns : std::min(it->second, ns);
    }

    std::map<std::string, double> nsPerIteration_;
    std::map<std::string, double> cpuNsPerIteration_;
    bool failed_ = false;
};

}  // namespace bench
