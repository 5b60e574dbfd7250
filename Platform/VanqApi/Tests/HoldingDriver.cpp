// holding.sys: a driver module for the shared-host tests that holds requests the way a device
// does, and keeps a log of what reached it, which a later program reads back.
//
//   kHoldWait   pended until cancelled (an event wait); with a ULONG n > 0 in its block, also
//               completed with success n microseconds on, racing a cancellation as an event does
//   kHoldRun    pended, not cancellable, completed with kRunPattern in its 4-byte reply a moment
//               after a held wait of the device was cancelled (a transfer that must finish); so
//               it still runs when the program's end cancels its requests, whatever the machine's speed
//   kReadLog    the log so far, one ULONG per entry (Log below), as many as the reply holds
//
// Its device publishes the name HOLD000, so a program opens it by name as any device.
#include "Kernel/FunctionDevice.h"
#include "Kernel/Wdm.h"

#include "HoldingDriver.h"
#include "Wdm/Guids.h"

namespace {

using kernel::testing::FunctionDevice;
using namespace holding;

// How long a run goes on after the wait was cancelled: far less than the second the I/O
// manager gives a process's cancelled requests at its exit.
constexpr LONGLONG kRunTailMs = 200;

struct HoldingDevice : FunctionDevice {
    KSPIN_LOCK lock;
    PIRP wait;        // under lock: the held wait, while it has its cancel routine
    PIRP run;         // under lock: the held run
    KTIMER runTimer;
    KDPC runDpc;
    KTIMER waitTimer;
    KDPC waitDpc;
};

// What reached the driver, in order, for every device of it; guarded by g_logLock.
KSPIN_LOCK g_logLock;
ULONG g_log[kLogCapacity];
ULONG g_logged;

VOID Note(Log entry)
{
    KIRQL irql;
    KeAcquireSpinLock(&g_logLock, &irql);
    if (g_logged < kLogCapacity) g_log[g_logged++] = ULONG(entry);
    KeReleaseSpinLock(&g_logLock, irql);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

VOID SetString(HANDLE key, PCWSTR name, PCWSTR value)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG bytes = 0;
    while (value[bytes / sizeof(WCHAR)] != 0) bytes += sizeof(WCHAR);
    ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<PWCHAR>(value), bytes + sizeof(WCHAR));
}

// The run's end, from the timer the wait's cancellation set.
VOID RunDone(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* device = static_cast<HoldingDevice*>(context);
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    PIRP run = device->run;
    device->run = nullptr;
    KeReleaseSpinLock(&device->lock, irql);
    if (run == nullptr) return;
    *static_cast<ULONG*>(run->AssociatedIrp.SystemBuffer) = kRunPattern;
    Note(Log::RunCompleted);
    Complete(run, STATUS_SUCCESS, sizeof(ULONG));
}

// The wait's event, from its timer: it completes the wait only when it takes the cancel routine
// back; otherwise the routine runs (or ran) and completes it.
VOID WaitDone(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* device = static_cast<HoldingDevice*>(context);
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    PIRP wait = device->wait;
    if (wait != nullptr && IoSetCancelRoutine(wait, nullptr) != nullptr)
        device->wait = nullptr;
    else
        wait = nullptr;
    KeReleaseSpinLock(&device->lock, irql);
    if (wait == nullptr) return;
    Note(Log::WaitCompleted);
    Complete(wait, STATUS_SUCCESS, 0);
}

NTSTATUS HoldingAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = kernel::testing::AddFunctionDevice(driver, pdo, sizeof(HoldingDevice), GUID_DEVINTERFACE_VANQ, 0, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* device = static_cast<HoldingDevice*>(fdo->DeviceExtension);
    KeInitializeSpinLock(&device->lock);
    device->wait = device->run = nullptr;
    KeInitializeTimer(&device->runTimer);
    KeInitializeDpc(&device->runDpc, RunDone, device);
    KeInitializeTimer(&device->waitTimer);
    KeInitializeDpc(&device->waitDpc, WaitDone, device);
    // The name programs open it by, and where it leads.
    HANDLE key = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
        SetString(key, u"DeviceName", u"HOLD000");
        SetString(key, u"SymbolicName", device->link.Buffer);
        ZwClose(key);
    }
    return STATUS_SUCCESS;
}

VOID CancelWait(PDEVICE_OBJECT fdo, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* device = static_cast<HoldingDevice*>(fdo->DeviceExtension);
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    if (device->wait == irp) device->wait = nullptr;
    const bool running = device->run != nullptr;
    KeReleaseSpinLock(&device->lock, irql);
    Note(Log::WaitCancelled);
    if (running) {
        LARGE_INTEGER due;
        due.QuadPart = -kRunTailMs * 10000;
        KeSetTimer(&device->runTimer, due, &device->runDpc);
    }
    Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS HoldingControl(PDEVICE_OBJECT fdo, PIRP irp)
{
    auto* device = static_cast<HoldingDevice*>(fdo->DeviceExtension);
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    KIRQL irql;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kHoldWait: {
        const ULONG eventUs = inLength >= sizeof(ULONG) ? *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) : 0;
        IoMarkIrpPending(irp);
        KeAcquireSpinLock(&device->lock, &irql);
        if (device->wait != nullptr) {   // one wait at a time
            KeReleaseSpinLock(&device->lock, irql);
            Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
            return STATUS_PENDING;
        }
        device->wait = irp;
        Note(Log::WaitPended);
        IoSetCancelRoutine(irp, CancelWait);
        // A cancel that came before the routine was set finds none: it is cancelled here.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            device->wait = nullptr;
            KeReleaseSpinLock(&device->lock, irql);
            Note(Log::WaitCancelled);
            Complete(irp, STATUS_CANCELLED, 0);
            return STATUS_PENDING;
        }
        KeReleaseSpinLock(&device->lock, irql);
        if (eventUs != 0) {
            LARGE_INTEGER due;
            due.QuadPart = -LONGLONG(eventUs) * 10;
            KeSetTimer(&device->waitTimer, due, &device->waitDpc);
        }
        return STATUS_PENDING;
    }
    case kHoldRun:
        if (outLength < sizeof(ULONG)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        IoMarkIrpPending(irp);
        KeAcquireSpinLock(&device->lock, &irql);
        if (device->run != nullptr) {
            KeReleaseSpinLock(&device->lock, irql);
            Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
            return STATUS_PENDING;
        }
        device->run = irp;
        Note(Log::RunPended);
        KeReleaseSpinLock(&device->lock, irql);
        return STATUS_PENDING;
    case kReadLog: {
        KeAcquireSpinLock(&g_logLock, &irql);
        ULONG count = g_logged;
        if (count > outLength / sizeof(ULONG)) count = outLength / sizeof(ULONG);
        RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, g_log, count * sizeof(ULONG));
        KeReleaseSpinLock(&g_logLock, irql);
        return Complete(irp, STATUS_SUCCESS, count * sizeof(ULONG));
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS HoldingOpenClose(PDEVICE_OBJECT, PIRP irp)
{
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE: Note(Log::Create); break;
    case IRP_MJ_CLEANUP: Note(Log::Cleanup); break;
    default: Note(Log::Close); break;
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS HoldingPassDown(PDEVICE_OBJECT fdo, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        // Every handle is closed by now, so nothing is held; the run's timer may still be set.
        auto* device = static_cast<HoldingDevice*>(fdo->DeviceExtension);
        KeCancelTimer(&device->runTimer);
        KeCancelTimer(&device->waitTimer);
        KeFlushQueuedDpcs();
    }
    return kernel::testing::PassPnpDown(*static_cast<FunctionDevice*>(fdo->DeviceExtension), irp);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    KeInitializeSpinLock(&g_logLock);
    g_logged = 0;
    driver->DriverExtension->AddDevice = HoldingAddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = HoldingOpenClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = HoldingOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = HoldingOpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HoldingControl;
    driver->MajorFunction[IRP_MJ_PNP] = HoldingPassDown;
    driver->MajorFunction[IRP_MJ_POWER] = HoldingPassDown;
    return STATUS_SUCCESS;
}
