// A board's gate as the second driver uses it: a synchronization event that is signalled while
// the board is free, waited on (taken) and set again around every request, on one thread and on
// four threads each with a board of its own, beside an uncontended mutex's lock and unlock. A
// thread stays blocked on an unrelated event meanwhile, as a board's interrupt thread does in a
// served host, so a set that looks for waiters finds some.
//
// Options: Google Benchmark's own.
// Exit code: 0, 1 when a wait failed, 2 for an unknown argument.
#include "BenchmarkSupport.h"

#include "Hardware/Clock.h"
#include "Kernel/Wdm.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr int kBoards = 4;
std::array<KEVENT, kBoards> g_gates;
std::atomic<bool> g_failed{false};

void BM_UncontendedLock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_UncontendedLock)->Threads(1)->Threads(kBoards);

void BM_GateTakeAndGive(benchmark::State& state)
{
    KEVENT& gate = g_gates[size_t(state.thread_index())];
    for (auto _ : state) {
        if (KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, nullptr) != STATUS_SUCCESS) g_failed = true;
        KeSetEvent(&gate, 0, FALSE);
    }
}
BENCHMARK(BM_GateTakeAndGive)->Threads(1)->Threads(kBoards);

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    for (KEVENT& gate : g_gates) KeInitializeEvent(&gate, SynchronizationEvent, TRUE);
    KEVENT idle;
    KeInitializeEvent(&idle, NotificationEvent, FALSE);
    std::thread sleeper([&idle] { KeWaitForSingleObject(&idle, Executive, KernelMode, FALSE, nullptr); });
    while (hw::Clock::WaiterCount() == 0) std::this_thread::yield();

    bench::RatioReporter reporter(consoleOptions);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_GateTakeAndGive/threads:1", "BM_UncontendedLock/threads:1");
    reporter.PrintRatio("BM_GateTakeAndGive/threads:4", "BM_UncontendedLock/threads:4");

    KeSetEvent(&idle, 0, FALSE);
    sleeper.join();
    benchmark::Shutdown();
    return reporter.Failed() || g_failed ? 1 : 0;
}
