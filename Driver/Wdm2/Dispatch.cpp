// Create, close and device control; system control; the interrupt and DPC entries and the
// cancel routine. Each hands the board's part to the device-class callbacks.

#include "Driver2.h"

#include "SharedServices.h"

namespace {

const char kTagOpen[] = "Dispatch";
const char kTagWmi[] = "DispatchWMI";

}  // namespace

NTSTATUS Dev2DispatchCreateCloseControl(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
        // The handle holds the remove lock until its close, so removal waits for it.
        PVOID tag = const_cast<char*>(kTagOpen);
        const NTSTATUS status = IoAcquireRemoveLock(&ext->removeLock, tag);
        if (!NT_SUCCESS(status)) return DevCompleteIrp(Irp, status, 0);
        ext->openTag = tag;
        if (ext->callbacks.create) ext->callbacks.create(ext, Irp);
        return DevCompleteIrp(Irp, STATUS_SUCCESS, 0);
    }
    case IRP_MJ_CLOSE:
        if (ext->callbacks.close) ext->callbacks.close(ext, Irp);
        IoReleaseRemoveLock(&ext->removeLock, ext->openTag);
        return DevCompleteIrp(Irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL: {
        if (!ext->callbacks.deviceControl) return DevCompleteIrp(Irp, STATUS_SUCCESS, 0);
        Irp->IoStatus.Information = 0;
        const NTSTATUS status =
            ext->callbacks.deviceControl(stack->Parameters.DeviceIoControl.IoControlCode, Irp->AssociatedIrp.SystemBuffer,
                                         &Irp->IoStatus.Information, ext, Irp);
        if (status == STATUS_PENDING) return STATUS_PENDING;   // the request stays with the driver
        return DevCompleteIrp(Irp, status, Irp->IoStatus.Information);
    }
    default:
        return DevCompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS Dev2DispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    PVOID tag = const_cast<char*>(kTagWmi);
    const NTSTATUS acquired = IoAcquireRemoveLock(&ext->removeLock, tag);
    if (!NT_SUCCESS(acquired)) return DevCompleteIrp(Irp, acquired, 0);
    IoSkipCurrentIrpStackLocation(Irp);
    const NTSTATUS status = IoCallDriver(ext->lowerDevice, Irp);
    IoReleaseRemoveLock(&ext->removeLock, tag);
    return status;
}

BOOLEAN Dev2InterruptService(PKINTERRUPT Interrupt, PVOID ServiceContext)
{
    (void)Interrupt;
    auto* ext = static_cast<PDEVICE_EXTENSION2>(ServiceContext);
    // Not claimed before start has finished, in D3, or without a board behind the hook.
    if (__atomic_load_n(&ext->interruptEnabled, __ATOMIC_ACQUIRE) == 0 || __atomic_load_n(&ext->devicePowerState, __ATOMIC_ACQUIRE) == ULONG(PowerDeviceD3) ||
        !ext->callbacks.interrupt)
        return FALSE;
    UCHAR requestDpc = 0;
    const BOOLEAN claimed = ext->callbacks.interrupt(ext, &requestDpc);
    if (requestDpc == 1) KeInsertQueueDpc(&ext->dpc, nullptr, ext);
    return claimed;
}

VOID Dev2DpcForIsr(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1;
    auto* ext = static_cast<PDEVICE_EXTENSION2>(SystemArgument2);
    if (ext->callbacks.dpc) ext->callbacks.dpc(ext);
}

NTSTATUS Dev2PendIrp(PIRP Irp, PIRP* Slot)
{
    IoSetCancelRoutine(Irp, Dev2CancelIrp);
    // Cancelled before the routine was set: IoCancelIrp found none to call (it runs under the
    // cancel spin lock, which the caller holds, so it cannot be half done now).
    if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr) != nullptr) return STATUS_CANCELLED;
    IoMarkIrpPending(Irp);
    *Slot = Irp;
    return STATUS_PENDING;
}

PIRP Dev2TakeSlotIrp(PIRP* Slot)
{
    PIRP irp = *Slot;
    *Slot = nullptr;
    if (irp == nullptr) return nullptr;
    return IoSetCancelRoutine(irp, nullptr) != nullptr ? irp : nullptr;
}

VOID Dev2CancelIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    IoSetCancelRoutine(Irp, nullptr);
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    // Whether a slot still held it or a completer took it first (and, finding this routine
    // called, left it here), the request is this routine's to complete.
    const NTSTATUS kept = ext->callbacks.cancel ? ext->callbacks.cancel(ext, Irp) : DEV2_NOT_HELD;
    KeReleaseSpinLock(&ext->lock, irql);
    if (kept != STATUS_PENDING) DevCompleteIrp(Irp, STATUS_CANCELLED, 0);
}
