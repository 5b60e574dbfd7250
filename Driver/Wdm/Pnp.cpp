// AddDevice and Plug and Play: attaching to a board's stack, starting it with its resources,
// and following stop, removal and surprise removal.

#include "Driver.h"

#include "BoardB/BrdBIsr.h"
#include "BoardB/RegB.h"
#include "CounterModule.h"
#include "AiClassA.h"
#include "DemoDevice.h"
#include "DeviceRequests.h"
#include "EventRequests.h"
#include "Guids.h"
#include "Interrupt.h"
#include "ModelTable.h"
#include "SharedServices.h"

namespace {

bool NeedsResources(USHORT modelCode) { return modelCode != MODEL_DEMO && modelCode != MODEL_NETWORK; }

NTSTATUS PassDown(PDEVICE_EXTENSION ext, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lowerDevice, irp);
}

// Sends the request down and waits until the lower drivers are done with it; the caller then
// completes it.
NTSTATUS ForwardAndWait(PDEVICE_EXTENSION ext, PIRP irp)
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

// The DPCs, locks, timers and the polling thread's end event: initialised once, before the
// interrupt is connected, and kept across a stop and restart while requests may hold them.
void InitializeKernelObjects(PDEVICE_EXTENSION ext)
{
    if (ext->kernelObjectsReady) return;
    KeInitializeDpc(&ext->dpc, DpcForIsr, ext);
    KeInitializeSpinLock(&ext->lock);
    KeInitializeSpinLock(&ext->threadLock);
    KeInitializeSpinLock(&ext->cntmLock);
    KeInitializeDpc(&ext->aiTimerDpc, DpcAiDemoTimer, ext);
    KeInitializeTimer(&ext->aiTimer);
    KeInitializeDpc(&ext->aoTimerDpc, DpcAoDemoTimer, ext);
    KeInitializeTimer(&ext->aoTimer);
    KeInitializeEvent(&ext->aiThreadDone, NotificationEvent, FALSE);
    KeInitializeEvent(&ext->aiThreadWake, SynchronizationEvent, FALSE);
    KeInitializeEvent(&ext->aiThreadLeft, NotificationEvent, FALSE);
    ext->kernelObjectsReady = 1;
}

// The object leaves the extension under `lock` before it is disconnected: a synchronised call,
// which holds `lock`, finishes with it first (a close sent meanwhile by another thread), and the
// calls after run without it. The counter module's calls synchronise holding `cntmLock` alone
// and read the object and its flag together, so both change holding it too; the bus master's
// hold `bmLock` alone, which is taken once the object has left, so that a call that found it
// has finished with it; and a DPC that found it has run once the queued ones are flushed.
void DisconnectInterrupt(PDEVICE_EXTENSION ext)
{
    if (!ext->interruptConnected) return;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    KeAcquireSpinLockAtDpcLevel(&ext->cntmLock);
    PKINTERRUPT object = ext->interruptObject;
    ext->interruptObject = nullptr;
    ext->interruptConnected = 0;
    KeReleaseSpinLockFromDpcLevel(&ext->cntmLock);
    if (ext->bmInitialized) {
        KeAcquireSpinLockAtDpcLevel(&ext->bm.bmLock);
        KeReleaseSpinLockFromDpcLevel(&ext->bm.bmLock);
    }
    KeReleaseSpinLock(&ext->lock, irql);
    KeFlushQueuedDpcs();
    IoDisconnectInterrupt(object);
}

void TakePort(PDEVICE_EXTENSION ext, const CM_PARTIAL_RESOURCE_DESCRIPTOR& port, int index)
{
    const ULONG start = port.u.Port.Start.u.LowPart;
    const ULONG length = port.u.Port.Length;
    if (index == 0) {
        ext->portBase0 = ext->cntmPortBase = start;
        ext->portLength0 = ext->cntmPortLength = length;
    } else if (index == 1) {
        ext->portBase1 = ext->cntmPortBase2 = start;
        ext->portLength1 = ext->cntmPortLength2 = length;
    }
}

NTSTATUS ConnectInterrupt(PDEVICE_EXTENSION ext, const CM_PARTIAL_RESOURCE_DESCRIPTOR& interrupt)
{
    ext->interruptLevel = interrupt.u.Interrupt.Level & 0xFF;
    ext->interruptVector = interrupt.u.Interrupt.Vector;
    ext->interruptAffinity = interrupt.u.Interrupt.Affinity;

    KINTERRUPT_MODE mode = LevelSensitive;
    BOOLEAN shared = FALSE;
    if (interrupt.Flags == CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE) {
        shared = TRUE;
    } else if (interrupt.Flags == CM_RESOURCE_INTERRUPT_LATCHED) {
        mode = Latched;
    }
    const KIRQL irql = static_cast<KIRQL>(ext->interruptLevel);
    PKINTERRUPT object = nullptr;
    NTSTATUS status = IoConnectInterrupt(&object, IsrServiceInterrupt, ext, nullptr, ext->interruptVector, irql,
                                         irql, mode, shared, static_cast<KAFFINITY>(ext->interruptAffinity), FALSE);
    if (!NT_SUCCESS(status)) {
        DevSetInitError(ext, DEVERR_NO_INTERRUPT);
        return status;
    }
    const KIRQL held = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    ext->interruptObject = object;
    ext->interruptConnected = 1;
    KeReleaseSpinLock(&ext->lock, held);
    return STATUS_SUCCESS;
}

// The partial descriptors of the list's first full descriptor; null without a list or without
// any full descriptor in it.
const CM_PARTIAL_RESOURCE_LIST* FirstPartialList(const CM_RESOURCE_LIST* list)
{
    return list != nullptr && list->Count > 0 ? &list->List[0].PartialResourceList : nullptr;
}

// Bus-master resources are taken at every start and released at removal; a restart after
// STOP_DEVICE (which releases nothing) releases the earlier set-up first, as it does the
// interrupt connection, and a removal after STOP_DEVICE still releases them.
void ReleaseBusMaster(PDEVICE_EXTENSION ext)
{
    if (!ext->bmInitialized) return;
    BmRelease(&ext->bm);
    ext->bmInitialized = 0;
}

// Stops what runs on the board itself: the class-B analog-input unit, or the class-A polling
// thread. A class-B board in use also has every unit interrupt masked and acknowledged: a unit
// that ends meanwhile (an output run that has put out its data) would raise its end at the
// first register access, and nobody serves the board once the removal is under way. Only
// ports the device still owns are touched: none without a port range, and none after a
// surprise removal, when they may belong to another board already.
void QuietBoard(PDEVICE_EXTENSION ext)
{
    if (ext->boardClass == BOARD_CLASS_B) {
        if (ext->portLength0 == 0 || ext->surpriseRemoved) return;
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
        auto quiet = [](PVOID context) -> BOOLEAN {
            auto* e = static_cast<PDEVICE_EXTENSION>(context);
            RegBResetAi(e->modelCode, static_cast<USHORT>(e->portBase0));
            if (e->boardB != nullptr) BrdBDisableInterrupts(e->boardB);
            // Model 38's counter module raises the line through a group bit of its own.
            CntmQuietInterrupts(e);
            // The bus-master engine's count and wrap sources reach the same line.
            BmQuietEngine(&e->bm);
            return TRUE;
        };
        DevSyncCall(ext->interruptConnected, ext->interruptObject, quiet, ext);
        KeReleaseSpinLock(&ext->lock, irql);
    } else if (ext->boardClass == BOARD_CLASS_A && ext->kernelObjectsReady) {
        AiClassAEndPolling(ext, nullptr);
    }
}

// What REMOVE_DEVICE does in this driver once the board is quiet: every use of the device
// ended, the bus-master resources released, the interrupt disconnected and no DPC left to run,
// before the request goes down and the object goes. The demo timers stop, and their DPCs
// finish, before the use they simulate ends; use ends before the bus-master release, because
// ending a transfer gives its map registers back to the adapter that the release frees.
void StopForRemoval(PDEVICE_EXTENSION ext)
{
    // A last close whose end of use is under way finishes it first; a close after this one
    // finds the process table empty and ends nothing.
    KeWaitForSingleObject(&ext->useEndGate, Executive, KernelMode, FALSE, nullptr);
    if (ext->kernelObjectsReady) {
        KeCancelTimer(&ext->aiTimer);
        KeCancelTimer(&ext->aoTimer);
        KeFlushQueuedDpcs();
        // A wait still held has seen no event: it ends as cancelled, not as an event that
        // arrived, before the rest of the device's use ends.
        EvtCancelAllIrps(ext);
        DevEndDeviceUse(ext);
    }
    ReleaseBusMaster(ext);
    DisconnectInterrupt(ext);
    KeSetEvent(&ext->useEndGate, IO_NO_INCREMENT, FALSE);
    KeFlushQueuedDpcs();
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT fdo, PIRP irp)
{
    PDEVICE_EXTENSION ext = DevExtension(fdo);
    // Quieted while the service routine still serves the board (it touches no board once the
    // hardware is gone): an interrupt raised in between is acknowledged, not left on the line.
    if (ext->started) QuietBoard(ext);
    DevSetHardwarePresent(ext, false);
    DevDeleteDeviceListEntry(fdo);
    ext->removed = 1;

    StopForRemoval(ext);

    IoCopyCurrentIrpStackLocationToNext(irp);
    NTSTATUS status = IoCallDriver(ext->lowerDevice, irp);

    IoSetDeviceInterfaceState(&ext->interfaceName, FALSE);
    RtlFreeUnicodeString(&ext->interfaceName);
    if (ext->lowerDevice != nullptr) IoDetachDevice(ext->lowerDevice);
    IoDeleteDevice(fdo);
    return status;
}

NTSTATUS StartDeviceRequest(PDEVICE_OBJECT fdo, PIRP irp)
{
    PDEVICE_EXTENSION ext = DevExtension(fdo);
    NTSTATUS status = ForwardAndWait(ext, irp);
    if (!NT_SUCCESS(status)) return CompleteWith(irp, status);   // the bus could not start it

    status = DevStartDevice(fdo, irp);
    if (ext->boardClass == BOARD_CLASS_B && BmIsBusMasterModel(ext->modelCode)) {
        ReleaseBusMaster(ext);
        USHORT result = BmInitialize(&ext->bm, ext->portBase1, ext->portBase0, ext->pdo);
        ext->bm.interrupt = &ext->interruptObject;
        ext->bmInitialized = 1;
        if (result == BM_BAD_ARGUMENT || result == BM_NO_ADAPTER) DevClearErrorState(ext);
    }
    ext->started = 1;
    return CompleteWith(irp, status);
}

}  // namespace

NTSTATUS DevAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(DriverObject, sizeof(DEVICE_EXTENSION), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                     FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;

    PDEVICE_EXTENSION ext = DevExtension(fdo);
    ext->pdo = PhysicalDeviceObject;
    ext->fdo = fdo;
    ext->interruptConnected = 0;
    ext->deviceOpen = 0;
    DevSetHardwarePresent(ext, false);
    ext->surpriseRemoved = 0;
    ext->interruptLevel = 0;
    DevSetInitError(ext, DEVERR_NONE);
    ext->aiEventIrp = nullptr;
    ext->aoEventIrp = nullptr;
    for (ULONG ch = 0; ch < DEV_COUNTER_CHANNELS; ++ch) ext->cntEventIrp[ch] = nullptr;
    for (ULONG ch = 0; ch < DEV_TIMER_CHANNELS; ++ch) ext->tmEventIrp[ch] = nullptr;
    ext->processCount = 0;
    ext->interruptObject = nullptr;
    KeInitializeEvent(&ext->useEndGate, SynchronizationEvent, TRUE);
    ext->aiEventCountdown = 0;
    ext->aoEventCountdown = 0;
    ext->aiThreadRunning = 0;
    ext->aiThreadEndAsked = 0;
    ext->aiBmActive = 0;
    ext->aoBmActive = 0;
    ext->pendingEvents = 0;
    RtlCopyMemory(ext->boardId, "0000", 5);
    for (ULONG i = 0; i < DEV_MAX_PROCESSES; ++i) ext->processIds[i] = 0;

    status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_DEVINTERFACE_VANQ, nullptr, &ext->interfaceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(fdo);
        return status;
    }
    IoSetDeviceInterfaceState(&ext->interfaceName, TRUE);

    ext->lowerDevice = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    if (ext->lowerDevice == nullptr) {
        DbgPrint("RYN WDM: IoAttachDeviceToDeviceStack Failed. Status = %x\n", static_cast<unsigned>(status));
        IoSetDeviceInterfaceState(&ext->interfaceName, FALSE);
        RtlFreeUnicodeString(&ext->interfaceName);
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }

    DevQueryCapabilities(ext->lowerDevice, &ext->capabilities);

    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;

    DevIdentifyAndPublish(PhysicalDeviceObject, fdo);
    return STATUS_SUCCESS;
}

NTSTATUS DevStartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
    DisconnectInterrupt(ext);   // a restart after STOP_DEVICE connects anew
    DevSetHardwarePresent(ext, true);
    InitializeKernelObjects(ext);

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const PCM_RESOURCE_LIST translatedList = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
    const PCM_RESOURCE_LIST rawList = stack->Parameters.StartDevice.AllocatedResources;

    // Without either list the device was given nothing at all. A list that is there but holds
    // no descriptor (or only the raw list) gives nothing to take: the walk below finds no
    // interrupt, and the error state says so.
    if (translatedList == nullptr && rawList == nullptr) {
        if (!NeedsResources(ext->modelCode)) return STATUS_SUCCESS;
        DevSetInitError(ext, DEVERR_NO_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const CM_PARTIAL_RESOURCE_LIST* translated = FirstPartialList(translatedList);
    const CM_PARTIAL_RESOURCE_LIST* raw = FirstPartialList(rawList);

    NTSTATUS status = STATUS_SUCCESS;
    int ports = 0;
    bool interruptSeen = false;
    for (ULONG i = 0; translated != nullptr && i < translated->Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& descriptor = translated->PartialDescriptors[i];
        if (descriptor.Type == CmResourceTypePort) {
            TakePort(ext, descriptor, ports++);
        } else if (descriptor.Type == CmResourceTypeInterrupt && !interruptSeen) {
            interruptSeen = true;   // one interrupt per device
            NTSTATUS connected = ConnectInterrupt(ext, descriptor);
            if (!NT_SUCCESS(connected)) status = connected;
        }
    }
    if (NeedsResources(ext->modelCode) && !ext->interruptConnected) DevSetInitError(ext, DEVERR_NO_INTERRUPT);

    // The class-A board object programs the raw level into the board.
    for (ULONG i = 0; raw != nullptr && i < raw->Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& descriptor = raw->PartialDescriptors[i];
        if (descriptor.Type != CmResourceTypeInterrupt) continue;
        ext->interruptLevel = descriptor.u.Interrupt.Level;
        ext->interruptVector = descriptor.u.Interrupt.Vector;
        ext->interruptAffinity = descriptor.u.Interrupt.Affinity;
    }
    return status;
}

NTSTATUS DevDispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartDeviceRequest(DeviceObject, Irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (ext->started) ext->removePending = 1;
        return PassDown(ext, Irp);
    case IRP_MN_REMOVE_DEVICE:
        return RemoveDevice(DeviceObject, Irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (ext->started) ext->removePending = 0;
        return PassDown(ext, Irp);
    case IRP_MN_STOP_DEVICE:
        ext->started = 0;
        ext->stopPending = 0;
        return PassDown(ext, Irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->started) ext->stopPending = 1;
        return PassDown(ext, Irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (ext->started) ext->stopPending = 0;
        return PassDown(ext, Irp);
    case IRP_MN_QUERY_CAPABILITIES:
        ForwardAndWait(ext, Irp);
        return CompleteWith(Irp, Irp->IoStatus.Status);
    case IRP_MN_SURPRISE_REMOVAL:
        ext->surpriseRemoved = 1;
        DevSetHardwarePresent(ext, false);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, Irp);
    default:
        return PassDown(ext, Irp);
    }
}
