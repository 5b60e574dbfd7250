// One buffered device-control request of 2,248 bytes in and out, from a user process through
// the host and the I/O manager to a driver's dispatch and back, beside a floor that only
// copies the block in and out. Prints the ratio of the two (aim: under three times the floor).
//
// By default the request goes to a minimal driver defined below, whose dispatch completes
// the buffered request with Information = 2248. To time a real driver instead:
//   vanq_request_bench --driver=vanq.sys --ioctl=0x222010 [--description="RYN Demo Device"]
// (the device is then booted from a one-device list with that driver and description).
#include "DeviceList.h"
#include "Host.h"
#include "UserProcess.h"
#include "Wdm/Guids.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
struct BenchExtension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    UNICODE_STRING link;
};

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
    auto* ext = static_cast<BenchExtension*>(device->DeviceExtension);
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(ext->lower, irp);
    if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        IoSetDeviceInterfaceState(&ext->link, FALSE);
        RtlFreeUnicodeString(&ext->link);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(ext->self);
    }
    return status;
}

NTSTATUS BenchAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(BenchExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* ext = static_cast<BenchExtension*>(fdo->DeviceExtension);
    ext->self = fdo;
    status = IoRegisterDeviceInterface(pdo, &GUID_DEVINTERFACE_VANQ, nullptr, &ext->link);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(fdo);
        return status;
    }
    IoSetDeviceInterfaceState(&ext->link, TRUE);
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_BUFFERED_IO;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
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
} g_bench;

void BM_RequestPath(benchmark::State& state)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status =
            g_bench.app->Control(g_bench.handle, g_bench.ioctl, g_bench.in, kBlockBytes, g_bench.out, kBlockBytes, &returned);
        if (status != STATUS_SUCCESS || returned != kBlockBytes) {
            state.SkipWithError("request failed or returned a short block");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlockBytes);
}
BENCHMARK(BM_RequestPath);

// The floor: the copies the I/O manager cannot avoid for a buffered request.
void BM_CopyFloor(benchmark::State& state)
{
    std::vector<uint8_t> system(kBlockBytes);
    for (auto _ : state) {
        std::memcpy(system.data(), g_bench.in, kBlockBytes);
        benchmark::ClobberMemory();
        std::memcpy(g_bench.out, system.data(), kBlockBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlockBytes);
}
BENCHMARK(BM_CopyFloor);

// Prints as usual and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                nsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> nsPerIteration;
};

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

        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const auto request = reporter.nsPerIteration.find("BM_RequestPath");
        const auto floor = reporter.nsPerIteration.find("BM_CopyFloor");
        if (request != reporter.nsPerIteration.end() && floor != reporter.nsPerIteration.end() && floor->second > 0)
            std::printf("request path / copy floor = %.2f (aim: under 3)\n", request->second / floor->second);
        app.Close(g_bench.handle);
    }
    benchmark::Shutdown();
    return 0;
}
