// Polled analog-input conversions of the first driver through the host: a single conversion
// and a 32-channel multi conversion on a direct board model, and a 64-channel multi conversion
// on the 64-channel command-dialect model (the direct boards have 32 channels). Each request is
// split into three shares, measured side by side:
//   frame   the same request with a handler that only answers (dispatch, four blocks, copies)
//   model   the conversion's register traffic replayed through the port routines (board model)
//   driver  what is left: the handler, its locking and the board object's own code
// The kernel's checking mode is off (as a released system would run); times are processor
// time per request, the fastest of the repetitions: on a machine shared with other work the
// steadier measure of a request that never waits. Prints the shares; the driver's part
// should not cost more than the frame's.
#include "BenchmarkSupport.h"
#include "BrdB.h"
#include "DeviceExtension.h"
#include "DeviceList.h"
#include "Dispatch.h"
#include "Driver.h"
#include "Guids.h"
#include "Hardware/Hardware.h"
#include "Host.h"
#include "RegB.h"
#include "RoutedDriver.h"
#include "IoctlCodes.h"
#include "UserProcess.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The code whose row in the driver's table only answers: the frame of a request.
constexpr ULONG kFrameCode = IOCTL_AI_GET_RESOLUTION;

ULONG AnswerOnly(PDEVICE_EXTENSION, AI_REQUEST* block)
{
    block->resolution = 16;
    block->status = 0;
    return 0;
}

struct Device {
    kernel::DeviceHandle handle = nullptr;
    AI_REQUEST* block = nullptr;      // in the caller's memory
    std::vector<hw::Access> traffic;  // one conversion's register traffic
};

host::UserProcess* g_app = nullptr;
Device g_direct, g_wide;

void Send(benchmark::State& state, const Device& device, ULONG code, USHORT channels)
{
    const bench::CheckingOff off;
    for (auto _ : state) {
        device.block->channel = 0;
        device.block->channelCount = channels;
        g_app->Control(device.handle, code, device.block, AI_REQUEST_SIZE, device.block, AI_REQUEST_SIZE);
        if (device.block->status != 0) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

// The recorded traffic (dwords and words), replayed through the kernel's port routines: the
// same reads and writes reach the same board model by the same road.
void Replay(benchmark::State& state, const Device& device)
{
    const bench::CheckingOff off;
    for (auto _ : state) {
        for (const hw::Access& a : device.traffic) {
            if (a.kind == hw::Access::Kind::Read) {
                benchmark::DoNotOptimize(a.width == 4 ? RegBInDword(a.port) : RegBInWord(a.port));
            } else if (a.width == 4) {
                RegBOutDword(a.port, a.value);
            } else {
                RegBOutWord(a.port, USHORT(a.value));
            }
        }
    }
}

void BM_Frame(benchmark::State& state) { Send(state, g_direct, kFrameCode, 1); }
BENCHMARK(BM_Frame);
void BM_Single(benchmark::State& state) { Send(state, g_direct, IOCTL_AI_SINGLE, 1); }
BENCHMARK(BM_Single);
void BM_SingleModel(benchmark::State& state) { Replay(state, g_direct); }
BENCHMARK(BM_SingleModel);

Device g_directMulti;
void BM_Multi32(benchmark::State& state) { Send(state, g_direct, IOCTL_AI_MULTI, 32); }
BENCHMARK(BM_Multi32);
void BM_Multi32Model(benchmark::State& state) { Replay(state, g_directMulti); }
BENCHMARK(BM_Multi32Model);
void BM_Multi64(benchmark::State& state) { Send(state, g_wide, IOCTL_AI_MULTI, 64); }
BENCHMARK(BM_Multi64);
void BM_Multi64Model(benchmark::State& state) { Replay(state, g_wide); }
BENCHMARK(BM_Multi64Model);

// Records one request's register traffic.
std::vector<hw::Access> Record(const Device& device, ULONG code, USHORT channels)
{
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    device.block->channel = 0;
    device.block->channelCount = channels;
    g_app->Control(device.handle, code, device.block, AI_REQUEST_SIZE, device.block, AI_REQUEST_SIZE);
    std::vector<hw::Access> traffic = hw::IoSpace::Instance().TakeLog();
    hw::IoSpace::Instance().EnableLog(false);
    return traffic;
}

bool Prepare(Device& device, size_t index)
{
    if (g_app->OpenInterface(GUID_DEVINTERFACE_VANQ, index, &device.handle) != STATUS_SUCCESS) return false;
    auto* open = static_cast<DEV_REQUEST*>(g_app->Alloc(sizeof(DEV_REQUEST)));
    std::memset(open, 0, sizeof *open);
    open->processId = g_app->Id();
    g_app->Control(device.handle, IOCTL_DEV_OPEN, open, sizeof *open, open, sizeof *open);
    device.block = static_cast<AI_REQUEST*>(g_app->Alloc(AI_REQUEST_SIZE));
    std::memset(device.block, 0, sizeof *device.block);
    device.block->dataBuffer = reinterpret_cast<ULONG_PTR>(g_app->Alloc(256 * sizeof(ULONG)));
    return open->status == 0;
}

void PrintShares(const bench::RatioReporter& reporter, const char* request, const char* model)
{
    const double total = reporter.CpuNanoseconds(request);
    const double frame = reporter.CpuNanoseconds("BM_Frame");
    const double board = reporter.CpuNanoseconds(model);
    if (total <= 0 || frame <= 0 || board <= 0) return;
    const double driver = total - frame - board;
    std::printf("%s: %.0f ns per request = frame %.0f ns (%.0f%%) + board model %.0f ns (%.0f%%) + driver %.0f ns "
                "(%.0f%%); driver / frame = %.2f\n",
                request, total, frame, 100 * frame / total, board, 100 * board / total, driver, 100 * driver / total,
                driver / frame);
}

host::DeviceSpec Spec(const char16_t* text, const char* front, const char* model, uint32_t base, ULONG vector)
{
    host::DeviceSpec deviceEntry;
    deviceEntry.description = std::u16string(u"RYN ") + text + u" Board";
    deviceEntry.hardwareId = u"PCI\\VEN_1A2B&DEV_0114";
    deviceEntry.ports.push_back({base, 0x100});
    deviceEntry.ports.push_back({base + 0x400, 0x40});
    deviceEntry.interrupt = host::InterruptSpec{vector, vector, false};
    deviceEntry.board = front;
    deviceEntry.boardArgs = model;
    return deviceEntry;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    for (IoctlRow& row : bench::RoutedRows()) {
        if (row.code == kFrameCode) row.handler = AnswerOnly;
    }
    host::HostOptions options;
    options.builtinDrivers.emplace("vanq.sys", bench::RoutedDriverEntry);
    host::Host machine(options);
    if (!machine.Boot({Spec(u"BRD-114", "classb-direct", "10", 0xD000, 11), Spec(u"BRD-132", "classb-command", "37", 0xE000, 10)})) {
        for (size_t i = 0; i < machine.DeviceCount(); ++i)
            std::fprintf(stderr, "benchmark device %zu did not start: %s\n", i, machine.Device(i).error.c_str());
        return 1;
    }
    {
        host::UserProcess app;
        g_app = &app;
        if (!Prepare(g_direct, 0) || !Prepare(g_wide, 1)) {
            std::fprintf(stderr, "the benchmark devices could not be opened\n");
            return 1;
        }
        g_direct.traffic = Record(g_direct, IOCTL_AI_SINGLE, 1);
        g_directMulti = g_direct;
        g_directMulti.traffic = Record(g_direct, IOCTL_AI_MULTI, 32);
        g_wide.traffic = Record(g_wide, IOCTL_AI_MULTI, 64);

        std::printf("register accesses per request: single %zu, multi 32 %zu, multi 64 %zu\n", g_direct.traffic.size(),
                    g_directMulti.traffic.size(), g_wide.traffic.size());
        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintShares(reporter, "BM_Single", "BM_SingleModel");
        PrintShares(reporter, "BM_Multi32", "BM_Multi32Model");
        PrintShares(reporter, "BM_Multi64", "BM_Multi64Model");
        app.Close(g_direct.handle);
        app.Close(g_wide.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
