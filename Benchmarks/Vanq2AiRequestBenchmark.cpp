// Analog-input requests of the second driver on a memory-row board (BRD-152) from a user
// process through the host: a start level (an input-method read and four command transactions)
// and an adjustment get (one calibration-memory read and its busy poll), 16-byte blocks, and a
// conversion of 32 channels (1,032-byte block), each beside a request of the same block size
// to a minimal driver whose dispatch completes it at once, in the same run. Also each board routine alone, straight on the board model: the
// share of a request spent in register accesses. Prints the ratios with the kernel's checking
// mode on (as tests run) and off. Aim: each request under 3x the minimal one.
// Exit code: 0 when every benchmark ran; 1 when a device did not start or open or a benchmark
// stopped with an error; 2 for an unknown argument.
#include "BenchmarkSupport.h"
#include "MinimalDriver.h"
#include "Vanq2Board.h"

#include "Ai2.h"
#include "AiRequestBlocks2.h"
#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"

#include "Host.h"
#include "PcieBoardModel.h"
#include "UserProcess.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The minimal driver's own interface, so that its device is told apart from the board.
constexpr GUID kMinimalInterface = {0x6d1f3a52, 0x0c2e, 0x4f7b, {0x9a, 0x51, 0x2b, 0x7e, 0x40, 0x13, 0x88, 0xc4}};

struct Target {
    kernel::DeviceHandle handle = nullptr;
    PVOID block = nullptr;
    PVOID multi = nullptr;   // the conversion's block
};
host::UserProcess* g_app = nullptr;
Target g_board, g_minimal;
BOARD_STATE2* g_boardState = nullptr;
constexpr ULONG kBlockBytes = 16;
static_assert(sizeof(AI_LVL_REQUEST2) == kBlockBytes && sizeof(AI_ADJ_REQUEST2) == kBlockBytes);
constexpr USHORT kAdjustWord = 0x8A40;   // the current bank's pair of range code 0 (value 0)

// Sends the request and checks what came back: Check(block) true when the answer is right.
template <typename Block, typename Fill, typename Check>
void Send(benchmark::State& state, const Target& target, ULONG code, Fill fill, Check check)
{
    auto* block = static_cast<Block*>(sizeof(Block) == kBlockBytes ? target.block : target.multi);
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        fill(*block);
        const NTSTATUS status = g_app->Control(target.handle, code, block, sizeof(Block), block, sizeof(Block), &returned);
        if (status != STATUS_SUCCESS || returned != sizeof(Block) || !check(*block)) {
            state.SkipWithError("the request failed or its answer was wrong");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void Level(benchmark::State& state, const Target& target, bool board)
{
    Send<AI_LVL_REQUEST2>(
        state, target, IOCTL2_AI_SET_START_LEVEL, [](AI_LVL_REQUEST2& b) { b = {3, 1000, 0, 0, 0xDEAD}; },
        [board](const AI_LVL_REQUEST2& b) { return !board || b.status == 0; });
}
void Adjustment(benchmark::State& state, const Target& target, bool board)
{
    Send<AI_ADJ_REQUEST2>(
        state, target, IOCTL2_AI_GET_ADJUSTMENT, [](AI_ADJ_REQUEST2& b) { b = {0, 0, 1, 0, 0, 0, 0xDEAD}; },
        [board](const AI_ADJ_REQUEST2& b) { return !board || (b.status == 0 && b.value == (kAdjustWord >> 8)); });
}

// Every channel's word is the board's signal of that channel.
void Multi(benchmark::State& state, const Target& target, bool board)
{
    Send<AI_MULTI_REQUEST2>(
        state, target, IOCTL2_AI_MULTI, [](AI_MULTI_REQUEST2& b) { b.count = 32, b.status = 0xDEAD; },
        [board](const AI_MULTI_REQUEST2& b) {
            if (!board) return true;
            for (unsigned c = 0; c < 32; ++c)
                if (b.values[c] != LONG(hw::CommandBlock::Signal(c))) return false;
            return b.status == 0;
        });
}
void BM_Multi32(benchmark::State& state) { Multi(state, g_board, true); }
void BM_MinimalMulti(benchmark::State& state) { Multi(state, g_minimal, false); }
void MultiRegisters(benchmark::State& state)
{
    static LONG values[256];
    bench::TimeRoutine(state, [] {
        const auto result = Ai2MultiConversion(g_boardState, 32, values);
        benchmark::DoNotOptimize(values);
        return result;
    });
}
void BM_Multi32Registers(benchmark::State& state) { MultiRegisters(state); }
BENCHMARK(BM_Multi32);
BENCHMARK(BM_MinimalMulti);
BENCHMARK(BM_Multi32Registers);
BENCHMARK_UNCHECKED(BM_Multi32);
BENCHMARK_UNCHECKED(BM_MinimalMulti);
BENCHMARK_UNCHECKED(BM_Multi32Registers);

void BM_StartLevel(benchmark::State& state) { Level(state, g_board, true); }
void BM_GetAdjustment(benchmark::State& state) { Adjustment(state, g_board, true); }
void BM_Minimal(benchmark::State& state) { Level(state, g_minimal, false); }
// The board routines alone: what the requests spend in register accesses (one thread, nothing
// else reaches the board meanwhile).
constexpr AI_TRIGGER_CODES2 kCodes{21180, 21181, 21182, 21183, 21184};
void LevelRegisters(benchmark::State& state)
{
    bench::TimeRoutine(state, [] { return Ai2SetLevelTrigger(g_boardState, AI2_TRIGGER_START, 3, 1000, 0, kCodes); });
}
void AdjustmentRegisters(benchmark::State& state)
{
    USHORT value = 0;
    bench::TimeRoutine(state, [&] {
        const auto result = Ai2GetAdjustment(g_boardState, 0, 0, 1, AI2_BANK_CURRENT, &value);
        benchmark::DoNotOptimize(value);
        return result;
    });
}
void BM_StartLevelRegisters(benchmark::State& state) { LevelRegisters(state); }
void BM_GetAdjustmentRegisters(benchmark::State& state) { AdjustmentRegisters(state); }
BENCHMARK(BM_StartLevel);
BENCHMARK(BM_GetAdjustment);
BENCHMARK(BM_Minimal);
BENCHMARK(BM_StartLevelRegisters);
BENCHMARK(BM_GetAdjustmentRegisters);
BENCHMARK_UNCHECKED(BM_StartLevel);
BENCHMARK_UNCHECKED(BM_GetAdjustment);
BENCHMARK_UNCHECKED(BM_Minimal);
BENCHMARK_UNCHECKED(BM_StartLevelRegisters);
BENCHMARK_UNCHECKED(BM_GetAdjustmentRegisters);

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
        b.SetCalibrationWord(0x8000, kAdjustWord);   // range code 0: register value 0
        return 0;
    });
    g_boardState = &Dev2Extension(pdo->AttachedDevice)->board;
    {
        host::UserProcess app;
        g_app = &app;
        if (!bench::OpenBoth(app, &g_board.handle, kMinimalInterface, &g_minimal.handle)) return 1;
        // Registration resets the board and takes the caller in.
        if (const ULONG status = bench::RegisterProcess(app, g_board.handle); status != 0) {
            std::fprintf(stderr, "the board could not be registered: %lu\n", (unsigned long)status);
            return 1;
        }
        g_board.block = app.Alloc(kBlockBytes);
        g_minimal.block = app.Alloc(kBlockBytes);
        g_board.multi = app.Alloc(sizeof(AI_MULTI_REQUEST2));
        g_minimal.multi = app.Alloc(sizeof(AI_MULTI_REQUEST2));

        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (const char* request : {"BM_StartLevel", "BM_GetAdjustment", "BM_Multi32"}) {
            const std::string name = request;
            const std::string floor = name == "BM_Multi32" ? "BM_MinimalMulti" : "BM_Minimal";
            reporter.PrintRatio(name, floor, " checking on (aim: under 3)");
            reporter.PrintRatio(name + "Unchecked", floor + "Unchecked", " checking off (aim: under 3)");
            reporter.PrintShare(name, name + "Registers", " checking on");
            reporter.PrintShare(name + "Unchecked", name + "RegistersUnchecked", " checking off");
        }
        app.Close(g_board.handle);
        app.Close(g_minimal.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
