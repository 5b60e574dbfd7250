// The API library's own cost: a Ryn* call (RynGetAiResolution, one analog-input block of 2,248
// bytes in and out) beside the same request sent with the host's bare device control, on a
// driver that answers at once. Prints the ratio (aim: at most 1.2 times the bare request).
//
// Then the delay from a driver completing an event wait to the library posting the window
// message (one wake-up of the library's thread, no polling): p50 and p99 over many events.
#include "BenchmarkSupport.h"
#include "DeviceList.h"
#include "Host.h"
#include "UserProcess.h"
#include "Kernel/FunctionDevice.h"
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"
#include "Wdm/Guids.h"
#include "Wdm/IoctlCodes.h"
#include "Wdm/RequestBlocks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kernel::testing::FunctionDevice;

// ---------------------------------------------------------------------------------------
// The driver: publishes RYN000, answers every request with its whole block, holds the analog-
// input event wait until the benchmark completes it, and reports one data-count event per fetch.
std::mutex g_lock;
// Notified by Dispatch when an event wait arrives; MeasureEventDelay sleeps on it, with g_lock,
// until there is one to complete.
std::condition_variable g_changed;
PIRP g_heldWait = nullptr;   // under g_lock

// Ends a request with success. The information value is the byte count reported to the caller. The
// request belongs to the I/O manager once IoCompleteRequest is called, so the status returned is
// the constant and is not read back from the request.
NTSTATUS Complete(PIRP irp, ULONG_PTR information)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Runs when a held event wait is cancelled. It is entered with the system cancel spin lock held
// and releases that first, at the level saved in the request, before it takes g_lock.
VOID CancelWait(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
        std::lock_guard lock(g_lock);
        // The comparison leaves the slot alone if it no longer holds this request.
        if (g_heldWait == irp) g_heldWait = nullptr;
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Serves create, cleanup, close and device control. Only the event wait stays pending; the rest
// complete before this returns.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, 0);
    const auto& p = stack->Parameters.DeviceIoControl;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (p.IoControlCode == IOCTL_AI_WAIT_EVENT) {
        // Marked before the request is published in g_heldWait, since the benchmark thread may
        // complete it as soon as the lock is free. The mark goes together with the STATUS_PENDING
        // returned below.
        IoMarkIrpPending(irp);
        // Held over both steps, so a CancelWait that starts in between blocks until the request is
        // stored and then finds it to clear.
        std::lock_guard lock(g_lock);
        IoSetCancelRoutine(irp, CancelWait);
        g_heldWait = irp;
        g_changed.notify_all();
        return STATUS_PENDING;
    }
    if (p.IoControlCode == IOCTL_AI_FETCH_EVENT) {
        auto* block = reinterpret_cast<AI_REQUEST*>(buffer);   // 64-bit caller
        block->eventListKind = 1;
        block->eventCount = 1;
        // The same bit MeasureEventDelay passes to RynSetAiEvent, so the event fetched is one the
        // window asked for.
        const ULONG dataCount = 0x80;
        std::memcpy(block->data, &dataCount, sizeof dataCount);
        block->ended = 0;
        block->status = 0;
    }
    // The smaller length keeps the count within both buffers: 2,248 bytes in and out give 2,248,
    // and a request without an output buffer gives 0.
    return Complete(irp, std::min(p.InputBufferLength, p.OutputBufferLength));
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp)
{
    auto* fdo = static_cast<FunctionDevice*>(device->DeviceExtension);
    // Must come while the stack location is still this driver's, before the request goes down.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(*fdo, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = kernel::testing::AddFunctionDevice(driver, pdo, sizeof(FunctionDevice), GUID_DEVINTERFACE_VANQ, 0, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* ext = static_cast<FunctionDevice*>(fdo->DeviceExtension);
    HANDLE key = nullptr;
    // A key that does not open is not an error here: the device is still added, without these
    // values.
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
        char16_t name[] = u"RYN000";
        ULONG type = 5;
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, u"DeviceName");
        ZwSetValueKey(key, &value, 0, REG_SZ, name, sizeof name);
        RtlInitUnicodeString(&value, u"SymbolicName");
        // Length counts bytes without the terminator, so 2 adds the closing char16_t. The sizeof
        // used for the name above already includes it: 7 characters, 14 bytes.
        ZwSetValueKey(key, &value, 0, REG_SZ, ext->link.Buffer, ext->link.Length + 2);
        RtlInitUnicodeString(&value, u"DeviceType");
        ZwSetValueKey(key, &value, 0, REG_DWORD, &type, sizeof type);
        ZwClose(key);
    }
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    driver->MajorFunction[IRP_MJ_PNP] = PassDown;
    driver->MajorFunction[IRP_MJ_POWER] = PassDown;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------
short g_id = 0;
// Points to a local of main, so it, the handle and the block are usable only while the benchmarks
// run inside that scope.
host::UserProcess* g_bare = nullptr;
kernel::DeviceHandle g_bareHandle = nullptr;
uint8_t* g_block = nullptr;   // the bare caller's block, in its process memory

void BM_LibraryCall(benchmark::State& state)
{
    WORD bits = 0;
    for (auto _ : state) {
        if (RynGetAiResolution(g_id, &bits) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the call failed");
            break;
        }
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_LibraryCall)->Repetitions(5)->ReportAggregatesOnly(false);

void BM_BareRequest(benchmark::State& state)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        // What the library must do at least: a fresh block with its fields, sent and read back.
        std::memset(g_block, 0, AI_REQUEST_SIZE);
        // Set again each round because the memset clears it and the reply overwrites the same
        // block.
        reinterpret_cast<AI_REQUEST*>(g_block)->setGet = 1;
        if (g_bare->Control(g_bareHandle, IOCTL_AI_GET_RESOLUTION, g_block, AI_REQUEST_SIZE, g_block, AI_REQUEST_SIZE,
                            &returned) != STATUS_SUCCESS) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(reinterpret_cast<AI_REQUEST*>(g_block)->resolution);
    }
}
BENCHMARK(BM_BareRequest)->Repetitions(5)->ReportAggregatesOnly(false);

// A window whose sink notes when each message was posted.
class Stamps : public win32::WindowSink {
public:
    // Takes the time before the lock, so that waiting for the mutex does not count as posting
    // delay.
    void Post(UINT, WPARAM, LPARAM) override
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        posted_.push_back(now);
        changed_.notify_all();
    }
    LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
    // Blocks, with no time limit, until `count` messages have been posted, and returns when the
    // last of those was. Count starts at 1: WaitFor(3) returns posted_[2].
    Clock::time_point WaitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return posted_.size() >= count; });
        return posted_[count - 1];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> posted_;
};

// Completes one held event wait at a time and times each until its message reaches the sink. It
// needs g_id open and the driver of this program behind it.
void MeasureEventDelay(int events)
{
    Stamps stamps;
    HWND window = win32::RegisterWindow(&stamps);
    RynSetAiEvent(g_id, window, 0x80);
    if (RynStartAi(g_id) != 0) {
        std::fprintf(stderr, "event delay: the start failed\n");
        return;
    }
    std::vector<double> us;
    for (int i = 0; i < events; ++i) {
        PIRP irp;
        {
            std::unique_lock lock(g_lock);
            g_changed.wait(lock, [] { return g_heldWait != nullptr; });
            irp = g_heldWait;
            // Emptied so that the next round waits for a new request instead of taking this one
            // twice.
            g_heldWait = nullptr;
            // A null result means cancellation has already claimed the request and CancelWait
            // completes it; completing it here too would end it twice, so the measurement stops.
            if (IoSetCancelRoutine(irp, nullptr) == nullptr) break;
        }
        const auto completed = Clock::now();
        // Called after g_lock is released, because the library's next event wait comes through
        // Dispatch, which takes the same lock.
        Complete(irp, 0);
        // Event i is matched with message i + 1, which relies on one message per completed wait.
        const auto posted = stamps.WaitFor(size_t(i) + 1);
        us.push_back(std::chrono::duration<double, std::micro>(posted - completed).count());
    }
    RynStopAi(g_id);
    win32::UnregisterWindow(window);
    // Without this the indexing below would read from an empty vector.
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    // With 2,000 events p50 is us[1000] and p99 is us[1980].
    std::printf("event post delay over %zu events: p50 %.1f us, p99 %.1f us\n", us.size(), us[us.size() / 2],
                us[std::min(us.size() - 1, us.size() * 99 / 100)]);
}

}  // namespace

int main(int argc, char** argv)
{
    // Read before Initialize, which removes the flags it recognises from argv.
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    vanq::testing::Setup setup;
    setup.devices = host::ParseDeviceList("[device]\ndriver = bench.sys\ndescription = RYN Demo Device\n"
                                          "hardware-id = demo\\BENCH\n", "benchmark device");
    // The key must equal the driver name in the device list above, or the host would not match the
    // device with DriverEntry.
    setup.options.builtinDrivers["bench.sys"] = DriverEntry;
    // Comes before RynInit, so that the library opens the device of this setup.
    vanq::testing::Restart(setup);
    if (RynInit("RYN000", &g_id) != 0) {
        std::fprintf(stderr, "the benchmark device could not be opened\n");
        return 1;
    }
    {
        // A second caller of the same device, beside the library, so both benchmarks reach the
        // same Dispatch.
        host::UserProcess bare;
        g_bare = &bare;
        if (bare.Open(u"RYN000", &g_bareHandle) != STATUS_SUCCESS) return 1;
        g_block = static_cast<uint8_t*>(bare.Alloc(AI_REQUEST_SIZE));
        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_LibraryCall", "BM_BareRequest", " (aim: at most 1.2)");
        bare.Close(g_bareHandle);
        if (reporter.Failed()) return 1;
    }
    // Runs once the bare caller is gone and before RynExit, as it still uses g_id.
    MeasureEventDelay(2000);
    RynExit(g_id);
    vanq::testing::Shutdown();
    benchmark::Shutdown();
    return 0;
}
