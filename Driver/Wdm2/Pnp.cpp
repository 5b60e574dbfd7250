// AddDevice and Plug and Play: attaching to a board's stack, starting it with its resources,
// and following stop, removal and surprise removal under the device's remove lock.

#include "Driver2.h"

#include "Board.h"
#include "DevCompletion.h"
#include "DevText.h"
#include "Events2.h"
#include "Units2.h"

namespace {

const char kTagPnp[] = "DispatchPnP";

NTSTATUS PassDown(PDEVICE_EXTENSION2 ext, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lowerDevice, irp);
}

// Sends the request down and waits until the lower drivers are done with it; the request is
// then the caller's to complete.
NTSTATUS Dev2ForwardIrpAndWait(PDEVICE_EXTENSION2 ext, PIRP irp)
{
    IoCopyCurrentIrpStackLocationToNext(irp);
    return DevCallDriverAndWait(ext->lowerDevice, irp);
}

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The object leaves the extension under `lock` before it is disconnected: a request inside a
// synchronised call holds `lock`, so it finishes with the object first, and the calls after it
// find the interrupt disabled and run without one. No DPC of the device is left to run after.
void DisconnectInterrupt(PDEVICE_EXTENSION2 ext)
{
    if (!ext->interruptConnected) return;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    PKINTERRUPT object = ext->interruptObject;
    __atomic_store_n(&ext->interruptEnabled, UCHAR(0), __ATOMIC_RELEASE);   // the interrupt entry reads it meanwhile
    ext->interruptObject = nullptr;
    ext->board.interruptObject = nullptr;
    ext->interruptConnected = 0;
    KeReleaseSpinLock(&ext->lock, irql);
    IoDisconnectInterrupt(object);
    KeFlushQueuedDpcs();
}

void UnmapWindows(PDEVICE_EXTENSION2 ext)
{
    for (ULONG slot = 0; slot < 2; ++slot) {
        if (ext->memBase[slot] == nullptr) continue;
        MmUnmapIoSpace(ext->memBase[slot], ext->memLength[slot]);
        ext->memBase[slot] = nullptr;
        ext->memLength[slot] = 0;
    }
}

// What a start took from the board: the interrupt, the board's own set-up (common buffers,
// DMA adapter, interrupt control) and the mappings. Removal releases it; so does a second
// start after STOP_DEVICE (which releases nothing), before it takes the new resources. The
// board is retired first (RetireBoard), so no handler is inside a board routine meanwhile.
void ReleaseHardware(PDEVICE_EXTENSION2 ext)
{
    DisconnectInterrupt(ext);
    if (ext->callbacks.stop) ext->callbacks.stop(ext);
    UnmapWindows(ext);
}

// From here on every request of a handle still open answers "no resources" instead of reaching
// the board: taken under `lock`, so a handler already inside its locked section finishes first.
// Gone: the board has left the bus as well (surprise removal), so nothing may touch it.
void RetireBoard(PDEVICE_EXTENSION2 ext, bool gone = false)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    // A caller's buffer held for the analog input ends with the board (no register is touched):
    // its handle's close, which a removal waits for, comes only once no request of it pends.
    // Only memory-bus rows hold one; the port board's module would be asked through its ports
    // whether its channel runs, and a departed board answers nothing.
    if (ext->board.model != nullptr && ext->board.model->busKind == BUS_KIND_PCIE) (void)Ai2ReleaseTransfer(&ext->board, 1);
    Ao2ReleaseUserBuffer(&ext->board);   // the analog output's held buffer likewise (no register touched)
    if (gone) __atomic_store_n(&ext->surpriseRemoved, UCHAR(1), __ATOMIC_RELEASE);
    __atomic_store_n(&ext->initError, DEV2ERR_NO_RESOURCES, __ATOMIC_RELEASE);
    __atomic_store_n(&ext->board.initialised, USHORT(0), __ATOMIC_RELEASE);
    KeReleaseSpinLock(&ext->lock, irql);
}

// The device goes: the event waits held in its slots end (a restart keeps them).
void EndEventWaits(PDEVICE_EXTENSION2 ext)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    Evt2EndWaits(&ext->board);
    KeReleaseSpinLock(&ext->lock, irql);
}

void DisableInterface(PDEVICE_EXTENSION2 ext)
{
    IoSetDeviceInterfaceState(&ext->interfaceName, FALSE);
    RtlFreeUnicodeString(&ext->interfaceName);
}

NTSTATUS StartDeviceRequest(PDEVICE_EXTENSION2 ext, PIRP irp)
{
    NTSTATUS status = Dev2ForwardIrpAndWait(ext, irp);
    if (NT_SUCCESS(status)) {
        if (ext->pnpState != PNP2_NOT_STARTED) {
            Dev2StopBoardUnits(ext, /*AfterGate=*/false);   // quiet before the interrupt entry stops serving the board
            RetireBoard(ext);   // a handler inside its locked section finishes with the old set-up first
            ReleaseHardware(ext);
        }
        status = Dev2StartDevice(ext, irp);
        ext->pnpState = PNP2_STARTED;
    }
    return CompleteWith(irp, status);
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT fdo, PDEVICE_EXTENSION2 ext, PIRP irp)
{
    // The units stop, their interrupt sources masked, while the interrupt entry still serves the
    // board: once the board is retired the entry claims nothing, and what a unit raised in
    // between (the end a stop request raised, a timer's match) would hold a level line with
    // nobody to acknowledge it until the interrupt is disconnected.
    Dev2StopBoardUnits(ext, /*AfterGate=*/false);
    Dev2DeleteDeviceListEntry(ext);
    RetireBoard(ext);
    EndEventWaits(ext);
    ReleaseHardware(ext);
    if (ext->pnpState != PNP2_REMOVED) {
        DisableInterface(ext);
        ext->pnpState = PNP2_REMOVED;
    }
    const NTSTATUS status = PassDown(ext, irp);
    // Each open handle holds the lock until its close: the object goes once the last is closed.
    IoReleaseRemoveLockAndWait(&ext->removeLock, const_cast<char*>(kTagPnp));
    IoDetachDevice(ext->lowerDevice);
    IoDeleteDevice(fdo);
    return status;
}

}  // namespace

NTSTATUS Dev2AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(DriverObject, DEV2_EXTENSION_BYTES, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;

    PDEVICE_EXTENSION2 ext = Dev2Extension(fdo);
    KeInitializeDpc(&ext->dpc, Dev2DpcForIsr, fdo);
    // Once, before the interface is enabled: a handle opened before START takes `lock` and the
    // gate, and a START (or restart) must not initialise them under a request that holds one.
    KeInitializeSpinLock(&ext->lock);
    KeInitializeSpinLock(&ext->board.ai.aiTransferLock);
    KeInitializeSpinLock(&ext->board.ao.aoTransferLock);
    KeInitializeEvent(&ext->boardGate, SynchronizationEvent, TRUE);
    ext->pdo = PhysicalDeviceObject;
    ext->fdo = fdo;
    ext->interruptEnabled = 0;
    ext->devicePowerState = PowerDeviceD0;
    Dev2InitClassCallbacks(&ext->callbacks);

    status = IoRegisterDeviceInterface(PhysicalDeviceObject, ext->callbacks.interfaceGuid, nullptr, &ext->interfaceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(fdo);
        return status;
    }
    IoSetDeviceInterfaceState(&ext->interfaceName, TRUE);

    ext->lowerDevice = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    if (ext->lowerDevice == nullptr) {
        DbgPrint("vanq2: IoAttachDeviceToDeviceStack failed\n");
        DisableInterface(ext);   // nothing may open a device that is not there
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }

    DevQueryCapabilities(ext->lowerDevice, &ext->capabilities);   // the answer is kept, not required
    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    IoInitializeRemoveLock(&ext->removeLock, 0, 0, 0);
    status = Dev2ReadDeviceProperties(ext);
    fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return status;
}

NTSTATUS Dev2DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    PVOID tag = const_cast<char*>(kTagPnp);
    NTSTATUS status = IoAcquireRemoveLock(&ext->removeLock, tag);
    if (!NT_SUCCESS(status)) return CompleteWith(Irp, status);

    switch (IoGetCurrentIrpStackLocation(Irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        status = StartDeviceRequest(ext, Irp);
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->pnpState == PNP2_STARTED) ext->pnpState = PNP2_STOP_PENDING;
        status = PassDown(ext, Irp);
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (ext->pnpState == PNP2_STOP_PENDING) {
            status = Dev2ForwardIrpAndWait(ext, Irp);
            if (NT_SUCCESS(status)) ext->pnpState = PNP2_STARTED;
            CompleteWith(Irp, status);
        } else {
            status = PassDown(ext, Irp);
        }
        break;
    case IRP_MN_STOP_DEVICE:
        // The units stop as for D3, while the interrupt entry still serves the board: a unit
        // left running (a port board's timer that no close stops) would raise its line on a
        // stopped device until the next start.
        if (ext->callbacks.powerDown) ext->callbacks.powerDown(ext);
        ext->pnpState = PNP2_STOPPED;   // resources and interrupt stay until a start or removal
        status = PassDown(ext, Irp);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        ext->previousPnpState = ext->pnpState;
        ext->pnpState = PNP2_REMOVE_PENDING;
        status = PassDown(ext, Irp);
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (ext->pnpState == PNP2_REMOVE_PENDING) {
            status = Dev2ForwardIrpAndWait(ext, Irp);
            if (NT_SUCCESS(status)) ext->pnpState = ext->previousPnpState;
            CompleteWith(Irp, status);
        } else {
            status = PassDown(ext, Irp);
        }
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        // The board has left the bus: from here on nothing touches it (its ports or windows may
        // belong to another board already); requests of handles still open answer the error
        // state, and the removal that follows releases what is held without a board access.
        RetireBoard(ext, /*gone=*/true);
        EndEventWaits(ext);
        DisconnectInterrupt(ext);
        DisableInterface(ext);
        ext->pnpState = PNP2_REMOVED;
        status = PassDown(ext, Irp);
        break;
    case IRP_MN_REMOVE_DEVICE:
        return RemoveDevice(DeviceObject, ext, Irp);   // releases the remove lock itself
    case IRP_MN_QUERY_CAPABILITIES:
        status = CompleteWith(Irp, Dev2ForwardIrpAndWait(ext, Irp));
        break;
    default:
        status = PassDown(ext, Irp);
        break;
    }
    IoReleaseRemoveLock(&ext->removeLock, tag);
    return status;
}
