// A register read through a memory window (READ_REGISTER_ULONG on a mapping, routed to the PCI
// Express board model) beside a plain volatile read: the stand-in's cost per register access,
// which every request of the second driver pays many times. And a port read (READ_PORT_ULONG
// routed through the I/O space to a class-B board model) beside one uncontended lock and
// unlock: the first driver's cost per register, paid once per sample in a drain of the FIFO.

#include "BenchmarkSupport.h"

#include "BoardBModel.h"
#include "Hardware/Hardware.h"
#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"
#include "PcieBoardModel.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr uint64_t kWindowStart = 0xE0000000;
constexpr uint32_t kWindowLength = 0xB000100;
constexpr ULONG kStatusRegister = 0xB000014;   // the register block's status register

volatile ULONG* g_register = nullptr;

void BM_PlainVolatileRead(benchmark::State& state)
{
    volatile ULONG cell = 0x1234;
    for (auto _ : state) benchmark::DoNotOptimize(cell);
}
BENCHMARK(BM_PlainVolatileRead)->Repetitions(3);

void BM_RegisterRead(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(READ_REGISTER_ULONG(g_register));
}
BENCHMARK(BM_RegisterRead)->Repetitions(3);

constexpr uint32_t kPortBase = 0xD000;
constexpr uint32_t kBoardInfoPort = kPortBase + 48;   // the identification dword: no side effect

void BM_UncontendedLock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_UncontendedLock)->Repetitions(3);

void BM_PortRead(benchmark::State& state)
{
    const auto port = reinterpret_cast<PULONG>(uintptr_t(kBoardInfoPort));
    for (auto _ : state) benchmark::DoNotOptimize(READ_PORT_ULONG(port));
}
BENCHMARK(BM_PortRead)->Repetitions(3);

// The board model's own part of a port read, called directly: what the routing adds is the
// difference to BM_PortRead.
hw::Board* g_portBoard = nullptr;

void BM_ModelRead(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(g_portBoard->PortRead(0, kBoardInfoPort - kPortBase, 4));
}
BENCHMARK(BM_ModelRead)->Repetitions(3);

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    hw::PcieBoard board(hw::PcieBoard::Options{});
    hw::MemorySpace::Instance().Bind(kWindowStart, kWindowLength, &board, 0);
    PHYSICAL_ADDRESS start;
    start.QuadPart = LONGLONG(kWindowStart);
    PVOID window = MmMapIoSpace(start, kWindowLength, MmNonCached);
    if (window == nullptr) {
        std::fprintf(stderr, "the window could not be mapped\n");
        return 1;
    }
    g_register = reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(window) + kStatusRegister);

    hw::CommandBoardB portBoard(38);
    hw::IoSpace::Instance().Map(kPortBase, 0x100, &portBoard, 0);
    g_portBoard = &portBoard;

    bench::RatioReporter reporter(consoleOptions);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_RegisterRead", "BM_PlainVolatileRead");
    reporter.PrintRatio("BM_PortRead", "BM_UncontendedLock");
    reporter.PrintRatio("BM_ModelRead", "BM_UncontendedLock");

    hw::IoSpace::Instance().UnmapBoard(&portBoard);

    MmUnmapIoSpace(window, kWindowLength);
    hw::MemorySpace::Instance().UnbindBoard(&board);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
