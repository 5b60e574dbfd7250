// Power: system requests mapped to device requests, the units stopped before the board loses
// power, and the error state that tells the application the board lost its settings.

#include "Driver.h"

#include "AiRequests.h"
#include "AoRequests.h"
#include "BoardA/BrdA.h"
#include "BoardB/BrdBIsr.h"
#include "BusMaster.h"
#include "CounterModule.h"
#include "CounterRequests.h"
#include "RequestBlocks.h"
#include "SyncCall.h"
#include "TimerRequests.h"

namespace {

constexpr ULONG TAG_STOP_AI = 0x50575230;    // "0RWP"
constexpr ULONG TAG_STOP_AO = 0x50575231;    // "1RWP"
constexpr ULONG TAG_STOP_CNT = 0x50575232;   // "2RWP"
constexpr ULONG TAG_STOP_TM = 0x50575233;    // "3RWP"

NTSTATUS PassPowerDown(PDEVICE_EXTENSION ext, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lowerDevice, irp);
}

// Runs one unit family's stop with a private zeroed block from nonpaged pool, once per
// channel. A block that cannot be allocated leaves that family running: there is nothing
// else to stop it with.
template <typename Block, typename Handler>
void RunStop(PDEVICE_EXTENSION ext, ULONG tag, Handler stop, ULONG channels)
{
    auto* block = static_cast<Block*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Block), tag));
    if (block == nullptr) return;
    for (ULONG channel = 0; channel < channels; ++channel) {
        RtlZeroMemory(block, sizeof(Block));
        if constexpr (requires { block->channel; }) block->channel = static_cast<decltype(block->channel)>(channel);
        stop(ext, block);
    }
    ExFreePoolWithTag(block, tag);
}

// Under `lock`, holding the interrupt lock: the board raises nothing more.
BOOLEAN QuietBoardSync(PVOID context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(context);
    if (ext->boardB != nullptr && DevHardwarePresent(ext)) {
        BrdBDisableInterrupts(ext->boardB);
        // Model 38's counter module raises the line through a group bit of its own: a timer
        // notification left running would hold it through D3 with nobody claiming.
        CntmQuietInterrupts(ext);
        // A bus-master channel whose unit's end was not served yet would go on moving words.
        BmQuietEngine(&ext->bm);
    }
    if (ext->boardA != nullptr && DevHardwarePresent(ext)) {
        BrdASetInterruptMask(ext->boardA, 0);
        BrdAAckInterrupts(ext->boardA, 0xFFFFFFFF);
    }
    return TRUE;
}

// D3: the board loses power. Every unit stops first, through the same handlers (and locks) an
// application's stop request uses; both counter and timer channels are stopped. A stop may
// refuse (a timer channel an event wait started counts as busy), and from D3 on the ISR claims
// nothing: so the board's interrupts are then switched off as at the last close, or a unit
// still running would hold the line with nobody to serve it. The application learns from the
// error state that the board lost its settings.
void StopUnitsForPowerDown(PDEVICE_EXTENSION ext)
{
    if (ext->boardA == nullptr && ext->boardB == nullptr) return;
    RunStop<AI_REQUEST>(ext, TAG_STOP_AI, IoctlAiStop, 1);
    RunStop<AO_REQUEST>(ext, TAG_STOP_AO, IoctlAoStop, 1);
    RunStop<CNT_REQUEST>(ext, TAG_STOP_CNT, IoctlCntStop, DEV_COUNTER_CHANNELS);
    RunStop<TM_REQUEST>(ext, TAG_STOP_TM, IoctlTmStopTimer, DEV_TIMER_CHANNELS);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    DevSynchronize(ext, QuietBoardSync);
    KeReleaseSpinLock(&ext->lock, irql);
}

// Under `lock` (before the first start there is none, and no board to program): the mark of a
// power-down whose stops are under way, and at their end the error state in the same hold.
void MarkPowerDown(PDEVICE_EXTENSION ext, bool stopping)
{
    const bool locked = ext->kernelObjectsReady != 0;
    const KIRQL irql = locked ? KeAcquireSpinLockRaiseToDpc(&ext->lock) : KeGetCurrentIrql();
    if (!stopping) DevSetInitError(ext, DEVERR_POWERED_DOWN);
    ext->powerDownPending = stopping ? 1 : 0;
    if (locked) KeReleaseSpinLock(&ext->lock, irql);
}

// The device power state as the completion of a device power request last wrote it (on
// whichever thread completed it): read as it is written, atomically.
ULONG PowerState(PDEVICE_EXTENSION ext)
{
    return ULONG(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&ext->devicePowerState), 0, 0));
}

// The wait-wake pass-down sets it while a system request may read it on another thread.
bool WaitWakeActive(PDEVICE_EXTENSION ext)
{
    return __atomic_load_n(&ext->waitWakeActive, __ATOMIC_ACQUIRE) != 0;
}

NTSTATUS SystemSetPower(PDEVICE_OBJECT fdo, PDEVICE_EXTENSION ext, PIRP irp, SYSTEM_POWER_STATE system)
{
    DEVICE_POWER_STATE wanted = PowerDeviceD3;
    if (system == PowerSystemWorking) {
        wanted = PowerDeviceD0;
    } else if (WaitWakeActive(ext) && system >= 0 && system < PowerSystemMaximum) {
        wanted = ext->capabilities.DeviceState[system];
    }
    if (static_cast<ULONG>(wanted) == PowerState(ext)) return PassPowerDown(ext, irp);

    ext->powerIrp = irp;
    IoMarkIrpPending(irp);
    POWER_STATE state;
    state.DeviceState = wanted;
    if (!NT_SUCCESS(PoRequestPowerIrp(ext->pdo, IRP_MN_SET_POWER, state, DevDevicePowerDone, fdo, nullptr))) {
        // Without a device request the held system request still has to go on.
        ext->powerIrp = nullptr;
        PassPowerDown(ext, irp);
    }
    return STATUS_PENDING;
}

NTSTATUS DeviceSetPower(PDEVICE_OBJECT fdo, PDEVICE_EXTENSION ext, PIRP irp, DEVICE_POWER_STATE state)
{
    if (!DevStopAllUnits(fdo, state)) return PassPowerDown(ext, irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, DevPowerUpCompletion, fdo, TRUE, TRUE, TRUE);
    DevSetInitError(ext, DEVERR_POWERED_DOWN);
    return PoCallDriver(ext->lowerDevice, irp);
}

NTSTATUS WaitWake(PDEVICE_EXTENSION ext, PIRP irp)
{
    const ULONG power = PowerState(ext);
    if (power == PowerDeviceD0 || static_cast<ULONG>(ext->capabilities.DeviceWake) > power) {
        PoStartNextPowerIrp(irp);
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The flag marks the pass-down only: a system request that arrives meanwhile maps sleep
    // states through the capabilities. It does not stay set while the request waits below.
    __atomic_store_n(&ext->waitWakeActive, UCHAR(1), __ATOMIC_RELEASE);
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = PoCallDriver(ext->lowerDevice, irp);
    __atomic_store_n(&ext->waitWakeActive, UCHAR(0), __ATOMIC_RELEASE);
    return status;
}

}  // namespace

NTSTATUS DevDispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == SystemPowerState) {
            return SystemSetPower(DeviceObject, ext, Irp, stack->Parameters.Power.State.SystemState);
        }
        return DeviceSetPower(DeviceObject, ext, Irp, stack->Parameters.Power.State.DeviceState);
    case IRP_MN_WAIT_WAKE:
        return WaitWake(ext, Irp);
    default:
        return PassPowerDown(ext, Irp);
    }
}

BOOLEAN DevStopAllUnits(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE State)
{
    PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
    switch (State) {
    case PowerDeviceD0:
        return TRUE;
    case PowerDeviceD1:
    case PowerDeviceD2:
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&ext->devicePowerState), State);   // the ISR reads it
        return FALSE;
    case PowerDeviceD3:
        // A start tests the mark in the hold that programs its unit: one that came after the
        // stops below had passed it would set the unit going on a board about to lose power.
        MarkPowerDown(ext, true);
        // The stops run while the ISR still serves the board, so that the interrupts they
        // raise are acknowledged; from D3 on it touches no register.
        StopUnitsForPowerDown(ext);
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&ext->devicePowerState), PowerDeviceD3);
        // A request that set a unit going now would leave its interrupt line asserted with
        // nobody to serve it: until it has power again every request that uses the board gets
        // the error state, as after the power-up.
        MarkPowerDown(ext, false);
        return FALSE;
    default:
        return FALSE;
    }
}

VOID DevDevicePowerDone(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState, PVOID Context,
                        PIO_STATUS_BLOCK IoStatus)
{
    (void)DeviceObject;
    (void)MinorFunction;
    (void)PowerState;
    (void)IoStatus;
    PDEVICE_EXTENSION ext = DevExtension(static_cast<PDEVICE_OBJECT>(Context));
    PIRP held = ext->powerIrp;
    ext->powerIrp = nullptr;
    if (held != nullptr) PassPowerDown(ext, held);
}

NTSTATUS DevPowerUpCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    (void)DeviceObject;
    if (Irp->PendingReturned) IoMarkIrpPending(Irp);
    PDEVICE_EXTENSION ext = DevExtension(static_cast<PDEVICE_OBJECT>(Context));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&ext->devicePowerState), PowerDeviceD0);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    PoStartNextPowerIrp(Irp);
    return STATUS_SUCCESS;
}
