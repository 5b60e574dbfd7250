// The second driver's analog output on a BRD-143 board model with its interrupt line, in two
// parts.
// 1. A user-buffer ring run at the row's fastest clock (6 µs, two channels) on the real clock
//    for --seconds=S (default 10): the caller's buffer (more than the board memory holds) is
//    refilled by the interrupt service as the board's room source asks, a pacer thread giving
//    the board its time. Printed: the samples played against the board's own rate over the
//    stretch, whether the memory ran dry (the error status), every played value checked
//    against the buffer in order (none lost, doubled or reordered), and the processor share of
//    the interrupt and pacer threads. Aims: 100% of the rate, no underrun, nothing wrong, both
//    threads together at most 10% of a core.
// 2. IOCTL2_AO_SET_SAMPLING_DATA of 131,071 samples on two channels (after a memory reset)
//    beside the same two requests to a minimal driver that reads the same bytes from the
//    caller, with the kernel's checking mode on (as tests run) and off. Aim: at most 3x.
// Exit code: 0 when both parts ran and every played value was right (how many were played and
// whether the memory ran dry are figures); 1 otherwise; 2 for an unknown argument.
#include "BenchmarkSupport.h"
#include "MinimalDriver.h"
#include "ThreadShare.h"
#include "Vanq2Board.h"

#include "AoRequestBlocks2.h"
#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"
#include "RequestBlocks2.h"

#include "BoardPacer.h"
#include "CommandBlock.h"
#include "Host.h"
#include "Kernel/Wdm.h"
#include "PcieBoardModel.h"
#include "UserProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr GUID kMinimalInterface = {0x3b7e1c90, 0x5d2a, 0x4c61, {0x8f, 0x0d, 0x71, 0x2a, 0x9e, 0x46, 0xb3, 0x05}};

constexpr ULONG kChannels = 2;
constexpr LONG kSamples = 131'071;                  // per channel: the board memory's 262,142 words
constexpr size_t kItems = 1'000'000;                // the ring run's buffer: 2,000,000 words
constexpr ULONG kStatusError = 0x20000;             // aoStatus: the memory ran dry
constexpr ULONG kStatusRunning = 0x1;               // aoStatus: the output runs
constexpr double kSamplePeriodUs = 6;

// The minimal driver's sampling data: the caller's values read into pool as the board's
// driver reads them, nothing else. One caller thread.
std::vector<LONG> g_minimalCopy(size_t(kSamples) * kChannels);

NTSTATUS MinimalDataDispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return bench::MinimalComplete(irp, 0);
    const ULONG bytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL2_AO_SET_SAMPLING_DATA && bytes >= sizeof(AO_DATA_REQUEST2)) {
        const auto* block = static_cast<const AO_DATA_REQUEST2*>(irp->AssociatedIrp.SystemBuffer);
        const size_t valueBytes = g_minimalCopy.size() * sizeof(LONG);
        try {
            const auto* caller = reinterpret_cast<const VOID*>(ULONG_PTR(block->buffer));
            ProbeForRead(caller, valueBytes, 1);
            RtlCopyMemory(g_minimalCopy.data(), caller, valueBytes);
        } catch (const KernelException&) {
        }
    }
    return bench::MinimalComplete(irp, bytes);
}

host::UserProcess* g_app = nullptr;
kernel::DeviceHandle g_board = nullptr, g_minimal = nullptr;
AO_DATA_REQUEST2* g_dataBlock = nullptr;
AO_S_REQUEST2* g_resetBlock = nullptr;
LONG* g_values = nullptr;

// Value sent in a block of this process's memory; the status field that came back.
template <typename Block>
ULONG Send(kernel::DeviceHandle handle, ULONG code, Block value)
{
    auto* block = static_cast<Block*>(g_app->Alloc(sizeof(Block)));
    *block = value;
    g_app->Control(handle, code, block, sizeof(Block), block, sizeof(Block));
    return block->status;
}

// The stop leaves the running bit to the end interrupt, which a loaded machine serves late, and
// the driver refuses settings as busy until then: waits for it as a caller would. False when the
// run still ran after 10 s.
bool WaitForTheEnd()
{
    auto* block = static_cast<AO_V32_REQUEST2*>(g_app->Alloc(sizeof(AO_V32_REQUEST2)));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        *block = {0, 0xDEAD};
        g_app->Control(g_board, IOCTL2_AO_GET_STATUS, block, sizeof *block, block, sizeof *block);
        if (block->status == 0 && (ULONG(block->value) & kStatusRunning) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < giveUp);
    return false;
}

// ---------------------------------------------------------------------------------------
// 1. The ring run

bool RingRun(hw::PcieBoard& model, double seconds)
{
    if (Send(g_board, IOCTL2_AO_SET_SAMPLING_CLOCK, AO_CLK_REQUEST2{6ull << 32, 0xDEAD, 0}) != 0 ||
        Send(g_board, IOCTL2_AO_SET_TRANSFER_MODE, AO_V16_REQUEST2{1, 0, 0xDEAD}) != 0 ||
        Send(g_board, IOCTL2_AO_SET_MEMORY_TYPE, AO_V16_REQUEST2{1, 0, 0xDEAD}) != 0 ||
        Send(g_board, IOCTL2_AO_SET_REPEAT_TIMES, AO_V32_REQUEST2{0, 0xDEAD}) != 0) {
        std::fprintf(stderr, "the ring run could not be set up\n");
        return false;
    }
    auto* buffer = static_cast<ULONG*>(g_app->Alloc(kItems * sizeof(ULONG)));
    for (size_t k = 0; k < kItems; ++k) buffer[k] = ULONG(uint16_t(2 * k)) | ULONG(uint16_t(2 * k + 1)) << 16;
    auto held = g_app->ControlAsync(g_board, IOCTL2_AO_BM_TRANSFER, nullptr, 0, buffer, ULONG(kItems * sizeof(ULONG)));
    if (Send(g_board, IOCTL2_AO_SET_TRANSFER_DATA, AO_DATA_REQUEST2{LONG(kItems), 0, ULONGLONG(ULONG_PTR(buffer)), 0xDEAD, 0}) != 0) {
        std::fprintf(stderr, "the buffer could not be recorded\n");
        return false;
    }
    const auto outputs = [&](unsigned channel) {
        return model.WithBlock([&](hw::CommandBlock& b) { return b.Ao().Outputs(channel); });
    };
    const size_t before = outputs(0).size();
    model.WithBlock([&](hw::CommandBlock& b) {
        b.Ao().ReserveOutputs(size_t(seconds * 1.2e6 / kSamplePeriodUs) + 100'000);   // the board's record, not the driver's work
        return 0;
    });
    bench::ThreadShare share;
    ULONG status = 0;
    bool ended = false;
    std::chrono::steady_clock::time_point t0, t1;
    {
        // The board's own time every 5 ms: its memory holds some 390 ms past the room mark.
        hw::BoardPacer pacer([&model] { return model.Service(); }, std::chrono::microseconds(5000));
        share.Start();
        if (Send(g_board, IOCTL2_AO_START, AO_S_REQUEST2{0xDEAD}) != 0) {
            std::fprintf(stderr, "the run did not start\n");
            return false;
        }
        t0 = std::chrono::steady_clock::now();   // the software trigger ends the start
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        model.Service();
        t1 = std::chrono::steady_clock::now();
        share.Stop();
        auto* statusBlock = static_cast<AO_V32_REQUEST2*>(g_app->Alloc(sizeof(AO_V32_REQUEST2)));
        *statusBlock = {0, 0xDEAD};
        g_app->Control(g_board, IOCTL2_AO_GET_STATUS, statusBlock, sizeof *statusBlock, statusBlock, sizeof *statusBlock);
        status = ULONG(statusBlock->value);
        Send(g_board, IOCTL2_AO_STOP, AO_S_REQUEST2{0xDEAD});
        ended = WaitForTheEnd();
        if (!ended) std::fprintf(stderr, "the ring run did not end after its stop\n");
    }
    const std::vector<uint16_t> out0 = outputs(0), out1 = outputs(1);
    const size_t played = out0.size() - before;
    size_t wrong = out1.size() - before == played ? 0 : 1;
    for (size_t k = 0; k < played && before + k < out1.size(); ++k) {
        wrong += out0[before + k] != uint16_t(2 * (k % kItems));
        wrong += out1[before + k] != uint16_t(2 * (k % kItems) + 1);
    }
    const double elapsedUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
    const double rate = played / (elapsedUs / kSamplePeriodUs);
    const double threads = share.Of("vanq-interrupt") + share.Of("board-pacer");
    std::printf("ring run, %.1f s at 6 us on two channels: %zu samples played, %.1f%% of the board's rate (aim 100%%)\n",
                elapsedUs / 1e6, played, 100 * rate);
    std::printf("ring run: memory ran dry: %s (aim no); values lost, doubled or out of order: %zu (aim 0)\n",
                (status & kStatusError) != 0 ? "yes" : "no", wrong);
    share.Print("ring run");
    std::printf("ring run: interrupt and pacer threads together %.1f%% of a core (aim at most 10%%)\n", 100 * threads);
    // The held buffer ends with its request's cancellation.
    held->Cancel();
    held->Wait(10'000);
    // How much was played and whether the memory ran dry are figures of the machine's load; a
    // value lost, doubled or out of order is the result.
    return ended && wrong == 0;
}

// ---------------------------------------------------------------------------------------
// 2. Sampling data beside the minimal driver

void SamplingData(benchmark::State& state, kernel::DeviceHandle handle, bool board)
{
    for (auto _ : state) {
        *g_resetBlock = {0xDEAD};
        g_app->Control(handle, IOCTL2_AO_RESET_MEMORY, g_resetBlock, sizeof *g_resetBlock, g_resetBlock, sizeof *g_resetBlock);
        *g_dataBlock = {kSamples, 0, ULONGLONG(ULONG_PTR(g_values)), 0xDEAD, 0};
        g_app->Control(handle, IOCTL2_AO_SET_SAMPLING_DATA, g_dataBlock, sizeof *g_dataBlock, g_dataBlock, sizeof *g_dataBlock);
        if (board && (g_resetBlock->status != 0 || g_dataBlock->status != 0)) {
            state.SkipWithError("the sampling data failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
void BM_SamplingData(benchmark::State& state) { SamplingData(state, g_board, true); }
void BM_MinimalSamplingData(benchmark::State& state) { SamplingData(state, g_minimal, false); }
BENCHMARK(BM_SamplingData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalSamplingData)->Unit(benchmark::kMillisecond);
BENCHMARK_UNCHECKED(BM_SamplingData)->Unit(benchmark::kMillisecond);
BENCHMARK_UNCHECKED(BM_MinimalSamplingData)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) seconds = std::atof(arg.c_str() + 10);
        else args.push_back(argv[i]);
    }
    int count = int(args.size());
    const auto consoleOptions = bench::ConsoleOptions(count, args.data());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    host::Host machine(bench::Vanq2Options(bench::MinimalDriverEntry<kMinimalInterface, MinimalDataDispatch>));
    host::DeviceSpec board = bench::MemoryRowBoard(u"RYN BRD-143", u"PCI\\VEN_1A2B&DEV_9643", 0x43);
    board.interrupt = host::InterruptSpec{11, 11, false};
    if (!bench::BootBeside(machine, board)) return 1;
    auto* model = dynamic_cast<hw::PcieBoard*>(machine.Device(0).board);
    if (model == nullptr) {
        std::fprintf(stderr, "the board has no model\n");
        return 1;
    }
    int result = 0;
    {
        host::UserProcess app;
        g_app = &app;
        if (!bench::OpenBoth(app, &g_board, kMinimalInterface, &g_minimal)) return 1;
        if (Send(g_board, IOCTL2_DEV_OPEN, PROCESS_REQUEST2{app.Id(), 0xFFFFFFFF}) != 0 ||
            Send(g_board, IOCTL2_AO_SET_CHANNELS, AO_V16_REQUEST2{USHORT(kChannels), 0, 0xDEAD}) != 0) {
            std::fprintf(stderr, "the board could not be registered or set up\n");
            return 1;
        }
        if (!RingRun(*model, seconds)) result = 1;

        if (Send(g_board, IOCTL2_AO_SET_TRANSFER_MODE, AO_V16_REQUEST2{0, 0, 0xDEAD}) != 0 ||
            Send(g_board, IOCTL2_AO_SET_MEMORY_TYPE, AO_V16_REQUEST2{0, 0, 0xDEAD}) != 0) {
            std::fprintf(stderr, "the sampling data's settings were refused\n");
            result = 1;
        }
        g_values = static_cast<LONG*>(app.Alloc(size_t(kSamples) * kChannels * sizeof(LONG)));
        for (size_t k = 0; k < size_t(kSamples) * kChannels; ++k) g_values[k] = LONG(k & 0xFFFF);
        g_dataBlock = static_cast<AO_DATA_REQUEST2*>(app.Alloc(sizeof(AO_DATA_REQUEST2)));
        g_resetBlock = static_cast<AO_S_REQUEST2*>(app.Alloc(sizeof(AO_S_REQUEST2)));
        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_SamplingData", "BM_MinimalSamplingData", " checking on (aim: at most 3)");
        reporter.PrintRatio("BM_SamplingDataUnchecked", "BM_MinimalSamplingDataUnchecked", " checking off (aim: at most 3)");
        app.Close(g_board);
        app.Close(g_minimal);
        if (reporter.Failed()) result = 1;
    }
    benchmark::Shutdown();
    return result;
}
