// One family request of the first driver, from a user process through the host, the I/O manager
// and DevDispatch (four pool blocks, conversion in, handler, conversion out) and back, beside a
// floor that only copies the block in and out. A 64-bit and a 32-bit caller send the same analog
// input request (2,248 and 2,232 bytes); the handler is a minimal one that answers a setting,
// so what is timed is the dispatch and the conversion around it. Prints both ratios, with the
// kernel's checking mode on (as tests run) and, for the 64-bit caller, off.
// Exit code: 0 when every benchmark ran; 1 when the device did not start or open or a benchmark
// stopped with an error; 2 for an unknown argument.
#include "BenchmarkSupport.h"
#include "DeviceList.h"
#include "Dispatch.h"
#include "Driver.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "RoutedDriver.h"
#include "UserProcess.h"
#include "Guids.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The minimal handler the driver's table gets for the timed code: a "get" of one setting.

ULONG GetRange(PDEVICE_EXTENSION, AI_REQUEST* block)
{
    block->rangeCode = 50;
    block->resolution = 16;
    block->status = 0;
    return 0;
}

struct Caller {
    host::UserProcess* app = nullptr;
    kernel::DeviceHandle handle = nullptr;
    ULONG bytes = 0;
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
};
Caller g_caller64, g_caller32;

void Request(benchmark::State& state, const Caller& caller)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status =
            caller.app->Control(caller.handle, IOCTL_AI_RANGE, caller.in, caller.bytes, caller.out, caller.bytes, &returned);
        if (status != STATUS_SUCCESS || returned != caller.bytes) {
            state.SkipWithError("request failed or returned a short block");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * caller.bytes);
}

void BM_AiRequest64(benchmark::State& state) { Request(state, g_caller64); }
void BM_AiRequest32(benchmark::State& state) { Request(state, g_caller32); }
void BM_AiRequest64Unchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    Request(state, g_caller64);
}
void BM_CopyFloor(benchmark::State& state) { bench::CopyFloor(state, g_caller64.in, g_caller64.out, AI_REQUEST_SIZE); }
BENCHMARK(BM_AiRequest64);
BENCHMARK(BM_AiRequest32);
BENCHMARK(BM_AiRequest64Unchecked);
BENCHMARK(BM_CopyFloor);

bool OpenCaller(host::UserProcess& app, ULONG bytes, Caller& caller)
{
    if (app.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &caller.handle) != STATUS_SUCCESS) return false;
    caller.app = &app;
    caller.bytes = bytes;
    caller.in = static_cast<uint8_t*>(app.Alloc(bytes));
    caller.out = static_cast<uint8_t*>(app.Alloc(bytes));
    for (ULONG i = 0; i < bytes; ++i) caller.in[i] = uint8_t(i);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    for (IoctlRow& row : bench::RoutedRows())
        if (row.code == IOCTL_AI_RANGE) row = ioctl_row::Ai(IOCTL_AI_RANGE, GetRange);

    host::HostOptions options;
    options.builtinDrivers["vanq.sys"] = bench::RoutedDriverEntry;
    host::Host machine(options);
    std::vector<host::DeviceSpec> devices;
    for (const auto& device : host::DefaultDeviceList())
        if (device.driver == "vanq.sys") devices.push_back(device);
    if (!machine.Boot(devices)) {
        std::fprintf(stderr, "the demo device did not start: %s\n", machine.Device(0).error.c_str());
        return 1;
    }
    {
        host::UserProcess app64(false), app32(true);
        if (!OpenCaller(app64, AI_REQUEST_SIZE, g_caller64) || !OpenCaller(app32, AI_REQUEST_SIZE32, g_caller32)) {
            std::fprintf(stderr, "the demo device could not be opened\n");
            return 1;
        }
        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_AiRequest64", "BM_CopyFloor", " checking on");
        reporter.PrintRatio("BM_AiRequest32", "BM_CopyFloor", " checking on");
        reporter.PrintRatio("BM_AiRequest64Unchecked", "BM_CopyFloor", " checking off");
        app64.Close(g_caller64.handle);
        app32.Close(g_caller32.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
