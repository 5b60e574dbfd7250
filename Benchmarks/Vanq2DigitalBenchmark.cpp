// A digital-input byte of the second driver on a memory-row board (BRD-152, an 8-byte block)
// and a counter count read (a 12-byte block) from a user process through the host, each beside
// a request of the same block size to a minimal driver whose dispatch completes it at once, in
// the same run. Also the board routines alone (the split check's command and data read and the
// input register read; the count's command, channel write and data read; straight on the board
// model): the share of a request spent in register accesses. Prints the ratios with the
// kernel's checking mode on (as tests run) and off. Aim: the request under 3x the minimal one.
// Exit code: 0 when every benchmark ran; 1 when a device did not start or open or a benchmark
// stopped with an error; 2 for an unknown argument.
#include "BenchmarkSupport.h"
#include "MinimalDriver.h"
#include "Vanq2Board.h"

#include "Cnt2.h"
#include "CounterRequestBlocks2.h"
#include "Dio2.h"
#include "DioRequests.h"
#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"

#include "Host.h"
#include "PcieBoardModel.h"
#include "UserProcess.h"

#include <algorithm>
#include <cstdio>

namespace {

// The minimal driver's own interface, so that its device is told apart from the board.
constexpr GUID kMinimalInterface = {0x6d1f3a52, 0x0c2e, 0x4f7b, {0x9a, 0x51, 0x2b, 0x7e, 0x40, 0x13, 0x88, 0xc4}};

struct Target {
    kernel::DeviceHandle handle = nullptr;
    DIO_REQUEST2* block = nullptr;
};
host::UserProcess* g_app = nullptr;
Target g_board, g_minimal;
BOARD_STATE2* g_boardState = nullptr;
constexpr USHORT kLines = 0x5AC3;

void Send(benchmark::State& state, const Target& target, ULONG code, bool check)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        target.block->number = 0;
        const NTSTATUS status = g_app->Control(target.handle, code, target.block, sizeof *target.block, target.block,
                                               sizeof *target.block, &returned);
        if (status != STATUS_SUCCESS || returned != sizeof *target.block ||
            (check && (target.block->status != 0 || target.block->value != (kLines & 0xFF)))) {
            state.SkipWithError("the request failed or the lines did not come back");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void BM_DiByte(benchmark::State& state) { Send(state, g_board, IOCTL2_DIO_INPUT_DI_BYTE, true); }
void BM_Minimal(benchmark::State& state) { Send(state, g_minimal, IOCTL2_DIO_INPUT_DI_BYTE, false); }
// The board routine alone: what the request spends in register accesses (one thread, nothing
// else reaches the board meanwhile).
void Registers(benchmark::State& state)
{
    USHORT value = 0;
    bench::TimeRoutine(state, [&] {
        const auto result = Dio2InputByte(g_boardState, 0, &value);
        benchmark::DoNotOptimize(value);
        return result;
    });
}
void BM_DiByteRegisters(benchmark::State& state) { Registers(state); }
// The counter count: channel 1 of the board, counting nothing, reads 0.
struct CountTarget {
    kernel::DeviceHandle handle = nullptr;
    COUNTER_LONG_REQUEST2* block = nullptr;
};
CountTarget g_counter, g_minimalCount;
void SendCount(benchmark::State& state, const CountTarget& target, bool check)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        target.block->channel = 1;
        const NTSTATUS status = g_app->Control(target.handle, IOCTL2_CNT_GET_COUNT, target.block, sizeof *target.block,
                                               target.block, sizeof *target.block, &returned);
        if (status != STATUS_SUCCESS || returned != sizeof *target.block || (check && target.block->status != 0)) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
void BM_CntCount(benchmark::State& state) { SendCount(state, g_counter, true); }
void BM_MinimalCount(benchmark::State& state) { SendCount(state, g_minimalCount, false); }
void CountRegisters(benchmark::State& state)
{
    ULONG count = 0;
    bench::TimeRoutine(state, [&] {
        const auto result = Cnt2GetCount(g_boardState, 1, &count);
        benchmark::DoNotOptimize(count);
        return result;
    });
}
void BM_CntCountRegisters(benchmark::State& state) { CountRegisters(state); }
BENCHMARK(BM_CntCount);
BENCHMARK(BM_MinimalCount);
BENCHMARK(BM_CntCountRegisters);
BENCHMARK_UNCHECKED(BM_CntCount);
BENCHMARK_UNCHECKED(BM_MinimalCount);
BENCHMARK_UNCHECKED(BM_CntCountRegisters);
BENCHMARK(BM_DiByte);
BENCHMARK(BM_Minimal);
BENCHMARK(BM_DiByteRegisters);
BENCHMARK_UNCHECKED(BM_DiByte);
BENCHMARK_UNCHECKED(BM_Minimal);
BENCHMARK_UNCHECKED(BM_DiByteRegisters);

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    host::Host machine(bench::Vanq2Options(bench::MinimalDriverEntry<kMinimalInterface>));
    if (!bench::BootBeside(machine, bench::MemoryRowBoard())) return 1;
    auto* model = dynamic_cast<hw::PcieBoard*>(machine.Device(0).board);
    PDEVICE_OBJECT pdo = machine.Device(0).pdo;
    if (model == nullptr || pdo == nullptr || pdo->AttachedDevice == nullptr) {
        std::fprintf(stderr, "the board has no model or no device\n");
        return 1;
    }
    model->WithBlock([](hw::CommandBlock& b) {
        b.SetInputLines(kLines);
        return 0;
    });
    g_boardState = &Dev2Extension(pdo->AttachedDevice)->board;
    {
        host::UserProcess app;
        g_app = &app;
        if (!bench::OpenBoth(app, &g_board.handle, kMinimalInterface, &g_minimal.handle)) return 1;
        // Registration resets the board: the row's split mode, so each input asks the board.
        if (const ULONG status = bench::RegisterProcess(app, g_board.handle); status != 0) {
            std::fprintf(stderr, "the board could not be registered: %lu\n", (unsigned long)status);
            return 1;
        }
        g_board.block = static_cast<DIO_REQUEST2*>(app.Alloc(sizeof(DIO_REQUEST2)));
        g_minimal.block = static_cast<DIO_REQUEST2*>(app.Alloc(sizeof(DIO_REQUEST2)));
        *g_board.block = {};
        *g_minimal.block = {};
        g_counter.handle = g_board.handle;
        g_minimalCount.handle = g_minimal.handle;
        g_counter.block = static_cast<COUNTER_LONG_REQUEST2*>(app.Alloc(sizeof(COUNTER_LONG_REQUEST2)));
        g_minimalCount.block = static_cast<COUNTER_LONG_REQUEST2*>(app.Alloc(sizeof(COUNTER_LONG_REQUEST2)));
        *g_counter.block = {};
        *g_minimalCount.block = {};

        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_DiByte", "BM_Minimal", " checking on (aim: under 3)");
        reporter.PrintRatio("BM_DiByteUnchecked", "BM_MinimalUnchecked", " checking off (aim: under 3)");
        reporter.PrintShare("BM_DiByte", "BM_DiByteRegisters", " checking on");
        reporter.PrintShare("BM_DiByteUnchecked", "BM_DiByteRegistersUnchecked", " checking off");
        reporter.PrintRatio("BM_CntCount", "BM_MinimalCount", " checking on (aim: under 3)");
        reporter.PrintRatio("BM_CntCountUnchecked", "BM_MinimalCountUnchecked", " checking off (aim: under 3)");
        reporter.PrintShare("BM_CntCount", "BM_CntCountRegisters", " checking on");
        reporter.PrintShare("BM_CntCountUnchecked", "BM_CntCountRegistersUnchecked", " checking off");
        app.Close(g_board.handle);
        app.Close(g_minimal.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
