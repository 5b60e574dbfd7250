// One buffered device-control request of 2,248 bytes in and out, from a user process through
// the host and the I/O manager to a driver's dispatch and back, beside a floor that only
// copies the block in and out. Prints the ratio of the two (aim: under three times the floor),
// with the kernel's checking mode on (as tests run) and off (as a released system would).
//
// By default the request goes to a minimal driver defined below, whose dispatch completes
// the buffered request with Information = 2248. To time a real driver instead:
//   vanq_request_bench --driver=vanq.sys --ioctl=0x222010 [--description="RYN Demo Device"]
// (the device is then booted from a one-device list with that driver and description). A real
// driver answers with the reply its code carries, which may be none: one request before the
// timing must succeed, and every timed request must answer as that one did.
// Exit code: 0 when every benchmark ran; 1 when the device did not start or open, its first
// request failed or a benchmark stopped with an error; 2 for an unknown argument.
#include "BenchmarkSupport.h"
#include "DeviceList.h"
#include "Host.h"
#include "UserProcess.h"
#include "Kernel/FunctionDevice.h"
#include "Wdm/Guids.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr ULONG kBlockBytes = 2248;

struct Target {
    std::string driver = "bench.sys";
    std::string description = "RYN Demo Device";
    ULONG ioctl = 0x222000;   // any buffered code: the minimal driver answers them all
};

// ---------------------------------------------------------------------------------------
// The minimal driver: attaches, publishes its interface, and completes every device-control
// request at once with the whole block.
using kernel::testing::FunctionDevice;

NTSTATUS BenchComplete(PIRP irp, ULONG_PTR information)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS BenchDispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return BenchComplete(irp, 0);
    return BenchComplete(irp, std::min<ULONG>(kBlockBytes, stack->Parameters.DeviceIoControl.OutputBufferLength));
}

NTSTATUS BenchPassDown(PDEVICE_OBJECT device, PIRP irp)
{
    auto* fdo = static_cast<FunctionDevice*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(*fdo, irp);
}

NTSTATUS BenchAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return kernel::testing::AddFunctionDevice(driver, pdo, sizeof(FunctionDevice), GUID_DEVINTERFACE_VANQ);
}

NTSTATUS BenchDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = BenchAddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = BenchDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = BenchDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = BenchDispatch;
    driver->MajorFunction[IRP_MJ_PNP] = BenchPassDown;
    driver->MajorFunction[IRP_MJ_POWER] = BenchPassDown;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------
struct Bench {
    host::UserProcess* app = nullptr;
    kernel::DeviceHandle handle = nullptr;
    ULONG ioctl = 0;
    uint8_t* in = nullptr;    // caller memory of the process
    uint8_t* out = nullptr;
    ULONG_PTR reply = 0;      // what the first request returned
} g_bench;

void RequestPath(benchmark::State& state)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status =
            g_bench.app->Control(g_bench.handle, g_bench.ioctl, g_bench.in, kBlockBytes, g_bench.out, kBlockBytes, &returned);
        if (status != STATUS_SUCCESS || returned != g_bench.reply) {
            state.SkipWithError("the request failed or answered otherwise than the first one");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlockBytes);
}

void BM_RequestPath(benchmark::State& state)
{
    RequestPath(state);
}
BENCHMARK(BM_RequestPath);

void BM_RequestPathUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    RequestPath(state);
}
BENCHMARK(BM_RequestPathUnchecked);

void BM_CopyFloor(benchmark::State& state)
{
    bench::CopyFloor(state, g_bench.in, g_bench.out, kBlockBytes);
}
BENCHMARK(BM_CopyFloor);

bool TakeOption(int& argc, char** argv, int& i, const char* name, std::string& value)
{
    const size_t length = std::strlen(name);
    if (std::strncmp(argv[i], name, length) != 0 || argv[i][length] != '=') return false;
    value = argv[i] + length + 1;
    for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
    --argc;
    --i;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    Target target;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (TakeOption(argc, argv, i, "--driver", value)) target.driver = value;
        else if (TakeOption(argc, argv, i, "--description", value)) target.description = value;
        else if (TakeOption(argc, argv, i, "--ioctl", value)) target.ioctl = ULONG(std::strtoul(value.c_str(), nullptr, 0));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    host::HostOptions options;
    options.builtinDrivers["bench.sys"] = BenchDriverEntry;
    host::Host machine(options);
    const std::string list = "[device]\ndriver = " + target.driver + "\ndescription = " + target.description +
                             "\nhardware-id = demo\\BENCH\n";
    if (!machine.Boot(host::ParseDeviceList(list, "benchmark device"))) {
        std::fprintf(stderr, "the benchmark device did not start: %s\n", machine.Device(0).error.c_str());
        return 1;
    }
    {
        host::UserProcess app;
        if (app.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &g_bench.handle) != STATUS_SUCCESS) {
            std::fprintf(stderr, "the benchmark device could not be opened\n");
            return 1;
        }
        g_bench.app = &app;
        g_bench.ioctl = target.ioctl;
        g_bench.in = static_cast<uint8_t*>(app.Alloc(kBlockBytes));
        g_bench.out = static_cast<uint8_t*>(app.Alloc(kBlockBytes));
        for (ULONG i = 0; i < kBlockBytes; ++i) g_bench.in[i] = uint8_t(i);

        const NTSTATUS first = app.Control(g_bench.handle, g_bench.ioctl, g_bench.in, kBlockBytes, g_bench.out,
                                           kBlockBytes, &g_bench.reply);
        if (first != STATUS_SUCCESS) {
            std::fprintf(stderr, "request 0x%06X to %s failed with status 0x%08X\n", unsigned(g_bench.ioctl),
                         target.driver.c_str(), unsigned(first));
            app.Close(g_bench.handle);
            return 1;
        }
        std::printf("request 0x%06X to %s: %lu bytes in, %lu bytes answered\n", unsigned(g_bench.ioctl),
                    target.driver.c_str(), (unsigned long)kBlockBytes, (unsigned long)g_bench.reply);

        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_RequestPath", "BM_CopyFloor", " checking on (aim: under 3)");
        reporter.PrintRatio("BM_RequestPathUnchecked", "BM_CopyFloor", " checking off");
        app.Close(g_bench.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
