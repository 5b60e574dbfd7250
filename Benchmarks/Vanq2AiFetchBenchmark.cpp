// A mode-1 fetch of the second driver's analog input on a memory-row board (BRD-152, 16 bits):
// 1,048,576 samples of 32 channels from the board memory (its sample count set as a run on the
// clock leaves it) through the held direct request's 4 MiB buffer, each as two requests, the
// buffer held and the 24-byte fetch; beside the same two requests to a minimal driver that
// writes the same bytes into the held buffer. Every sample of one more fetch is checked after
// the timing. Prints the ratios with the kernel's checking mode on (as tests run) and off.
// Aim: the fetch under 4x the minimal one.
// Exit code: 0 when every benchmark ran and every sample was right; 1 otherwise; 2 for an
// unknown argument.
#include "BenchmarkSupport.h"
#include "MinimalDriver.h"
#include "Vanq2Board.h"

#include "AiRequestBlocks2.h"
#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"

#include "CommandBlock.h"
#include "Host.h"
#include "PcieBoardModel.h"
#include "UserProcess.h"

#include <cstdio>

namespace {

// The minimal driver's own interface, so that its device is told apart from the board.
constexpr GUID kMinimalInterface = {0x6d1f3a52, 0x0c2e, 0x4f7b, {0x9a, 0x51, 0x2b, 0x7e, 0x40, 0x13, 0x88, 0xc4}};

// The minimal driver's fetch: it holds the direct request and, at the buffered one, writes the
// same samples the board's fetch delivers into the held buffer, then completes both. One caller
// thread; nothing cancels.
PIRP g_held = nullptr;
ULONG g_samples = 0;

NTSTATUS MinimalFetchDispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return bench::MinimalComplete(irp, 0);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL2_AI_BM_TRANSFER) {
        IoMarkIrpPending(irp);
        g_held = irp;
        return STATUS_PENDING;
    }
    if (code == IOCTL2_AI_GET_SAMPLING_DATA && g_held != nullptr) {
        auto* out = static_cast<LONG*>(MmGetSystemAddressForMdlSafe(g_held->MdlAddress, HighPagePriority));
        const ULONG room = MmGetMdlByteCount(g_held->MdlAddress) / sizeof(LONG);
        for (ULONG i = 0; out != nullptr && i < g_samples && i < room; ++i)
            out[i] = LONG(hw::CommandBlock::MemoryWord(i));
        PIRP held = g_held;
        g_held = nullptr;
        bench::MinimalComplete(held, 0);
    }
    return bench::MinimalComplete(irp, stack->Parameters.DeviceIoControl.OutputBufferLength);
}

constexpr ULONG kChannels = 32;
constexpr ULONG kSamples = 1'048'576;
constexpr ULONG kScans = kSamples / kChannels;
constexpr ULONG kBytes = kSamples * sizeof(LONG);   // 4 MiB

struct Target {
    kernel::DeviceHandle handle = nullptr;
};
host::UserProcess* g_app = nullptr;
Target g_board, g_minimal;
LONG* g_buffer = nullptr;
AI_ST_REQUEST2* g_holdBlock = nullptr;
AI_SAMPLING_DATA_REQUEST2* g_fetchBlock = nullptr;

// One fetch: the buffer held, the fetch, the held request's end. False when anything failed.
bool FetchOnce(const Target& target)
{
    auto held = g_app->ControlAsync(target.handle, IOCTL2_AI_BM_TRANSFER, g_holdBlock, sizeof *g_holdBlock, g_buffer, kBytes);
    *g_fetchBlock = {kScans, 0, ULONGLONG(ULONG_PTR(g_buffer)), 1, 0xDEAD};
    ULONG_PTR returned = 0;
    const NTSTATUS status =
        g_app->Control(target.handle, IOCTL2_AI_GET_SAMPLING_DATA, g_fetchBlock, sizeof *g_fetchBlock, g_fetchBlock,
                       sizeof *g_fetchBlock, &returned);
    return held->Wait(10'000) && held->Status() == STATUS_SUCCESS && status == STATUS_SUCCESS &&
           returned == sizeof *g_fetchBlock;
}

void Fetch(benchmark::State& state, const Target& target, bool board)
{
    for (auto _ : state) {
        if (!FetchOnce(target) || (board && (g_fetchBlock->status != 0 || g_fetchBlock->scans != kScans))) {
            state.SkipWithError("the fetch failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
void BM_Fetch(benchmark::State& state) { Fetch(state, g_board, true); }
void BM_MinimalFetch(benchmark::State& state) { Fetch(state, g_minimal, false); }
BENCHMARK(BM_Fetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalFetch)->Unit(benchmark::kMillisecond);
BENCHMARK_UNCHECKED(BM_Fetch)->Unit(benchmark::kMillisecond);
BENCHMARK_UNCHECKED(BM_MinimalFetch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    host::Host machine(bench::Vanq2Options(bench::MinimalDriverEntry<kMinimalInterface, MinimalFetchDispatch>));
    if (!bench::BootBeside(machine, bench::MemoryRowBoard())) return 1;
    auto* model = dynamic_cast<hw::PcieBoard*>(machine.Device(0).board);
    if (model == nullptr) {
        std::fprintf(stderr, "the board has no model\n");
        return 1;
    }
    int result = 0;
    {
        host::UserProcess app;
        g_app = &app;
        if (!bench::OpenBoth(app, &g_board.handle, kMinimalInterface, &g_minimal.handle)) return 1;
        const ULONG registered = bench::RegisterProcess(app, g_board.handle);
        auto* channels = static_cast<AI_V16_REQUEST2*>(app.Alloc(sizeof(AI_V16_REQUEST2)));
        *channels = {USHORT(kChannels), 0, 0xDEAD};
        app.Control(g_board.handle, IOCTL2_AI_SET_CHANNELS, channels, sizeof *channels, channels, sizeof *channels);
        if (registered != 0 || channels->status != 0) {
            std::fprintf(stderr, "the board could not be registered or set up\n");
            return 1;
        }
        model->WithBlock([](hw::CommandBlock& b) {
            b.Store(hw::CommandBlock::kSampleCount, 4, kSamples);   // the memory as a run left it
            return 0;
        });
        g_samples = kSamples;
        g_buffer = static_cast<LONG*>(app.Alloc(kBytes));
        g_holdBlock = static_cast<AI_ST_REQUEST2*>(app.Alloc(sizeof(AI_ST_REQUEST2)));
        g_fetchBlock = static_cast<AI_SAMPLING_DATA_REQUEST2*>(app.Alloc(sizeof(AI_SAMPLING_DATA_REQUEST2)));

        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_Fetch", "BM_MinimalFetch", " checking on (aim: under 4)");
        reporter.PrintRatio("BM_FetchUnchecked", "BM_MinimalFetchUnchecked", " checking off (aim: under 4)");

        // Every sample of one more fetch: the board memory's words from where the read stood.
        const uint64_t first = model->WithBlock([](hw::CommandBlock& b) { return b.MemoryReadPosition(); });
        ULONG wrong = 0;
        if (!FetchOnce(g_board) || g_fetchBlock->status != 0 || g_fetchBlock->scans != kScans) {
            wrong = kSamples;
        } else {
            for (ULONG i = 0; i < kSamples; ++i)
                wrong += g_buffer[i] != LONG(hw::CommandBlock::MemoryWord(first + i));
        }
        std::printf("samples checked after the timing: %lu of %lu wrong\n", (unsigned long)wrong, (unsigned long)kSamples);
        app.Close(g_board.handle);
        app.Close(g_minimal.handle);
        if (reporter.Failed() || wrong != 0) result = 1;
    }
    benchmark::Shutdown();
    return result;
}
