// Power: a system power request is held while the device power request it implies runs. D3
// stops the units first, then the interrupt entry stops serving the board and every request
// that would reach it answers error state 7; on the way back to D0 the board is preset once the
// lower drivers gave it power, and only then served again, still with error state 7 until the
// next registration.

#include "Driver2.h"

namespace {

NTSTATUS PassPowerDown(PDEVICE_EXTENSION2 ext, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lowerDevice, irp);
}

// Completion of the device power request asked for a held system request: the system request
// goes down now.
VOID Dev2SystemPowerDone(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState, PVOID Context,
                         PIO_STATUS_BLOCK IoStatus)
{
    (void)DeviceObject, (void)MinorFunction, (void)PowerState, (void)IoStatus;
    auto* ext = static_cast<PDEVICE_EXTENSION2>(Context);
    PIRP held = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&ext->pendingSystemPowerIrp), nullptr));
    if (held != nullptr) PassPowerDown(ext, held);
}

// D0 completed by the lower drivers: the board is powered again, so the power-up hook presets
// it now, and only then does the interrupt entry serve it (D0). The request keeps the lower
// drivers' status.
NTSTATUS Dev2PowerUpComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    (void)Context;
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    if (Irp->PendingReturned) IoMarkIrpPending(Irp);
    if (NT_SUCCESS(Irp->IoStatus.Status) && ext->callbacks.powerUp) ext->callbacks.powerUp(ext);
    __atomic_store_n(&ext->devicePowerState, ULONG(PowerDeviceD0), __ATOMIC_RELEASE);
    PoStartNextPowerIrp(Irp);
    return STATUS_SUCCESS;
}

NTSTATUS SystemPower(PDEVICE_EXTENSION2 ext, PIRP irp, SYSTEM_POWER_STATE state)
{
    const DEVICE_POWER_STATE wanted = state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    if (ULONG(wanted) == ext->devicePowerState) return PassPowerDown(ext, irp);

    IoMarkIrpPending(irp);
    ext->pendingSystemPowerIrp = irp;
    POWER_STATE power;
    power.DeviceState = wanted;
    const NTSTATUS status = PoRequestPowerIrp(ext->pdo, IRP_MN_SET_POWER, power, Dev2SystemPowerDone, ext, nullptr);
    if (!NT_SUCCESS(status)) {
        // No device request will come back for it: the system request must not stay held.
        PIRP held = static_cast<PIRP>(
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&ext->pendingSystemPowerIrp), nullptr));
        if (held != nullptr) {
            PoStartNextPowerIrp(held);
            held->IoStatus.Status = status;
            IoCompleteRequest(held, IO_NO_INCREMENT);
        }
    }
    return STATUS_PENDING;   // the system request was marked pending
}

// D3 and error state 7 in one hold of `lock`, so that a request (or a registration clearing
// the state) sees both or neither; another error state (removal's) stays.
void SetPoweredDown(PDEVICE_EXTENSION2 ext)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    __atomic_store_n(&ext->devicePowerState, ULONG(PowerDeviceD3), __ATOMIC_RELEASE);
    InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&ext->initError), DEV2ERR_POWERED_DOWN, DEV2ERR_NONE);
    KeReleaseSpinLock(&ext->lock, irql);
}

NTSTATUS DevicePower(PDEVICE_EXTENSION2 ext, PIRP irp, DEVICE_POWER_STATE state)
{
    if (state == PowerDeviceD0) {
        // devicePowerState becomes D0 in the completion, after the preset.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Dev2PowerUpComplete, nullptr, TRUE, TRUE, TRUE);
        // Error state 7 only over no error: the next registration clears 7, and an error the
        // device already had (its interrupt never connected, its board not set up) must outlive
        // the return to D0, or a unit would run with nothing to end its run.
        InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&ext->initError), DEV2ERR_POWERED_DOWN, DEV2ERR_NONE);
        return PoCallDriver(ext->lowerDevice, irp);
    }
    if (state == PowerDeviceD3) {
        // The units stop while the interrupt entry still serves what their stops raise; then
        // it serves nothing, and a request that would set a unit going gets error state 7 until
        // the board has power again (a registration does not clear it before then).
        if (ext->callbacks.powerDown) ext->callbacks.powerDown(ext);
        SetPoweredDown(ext);
        return PassPowerDown(ext, irp);
    }
    __atomic_store_n(&ext->devicePowerState, ULONG(state), __ATOMIC_RELEASE);
    return PassPowerDown(ext, irp);
}

}  // namespace

NTSTATUS Dev2DispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    if (stack->MinorFunction != IRP_MN_SET_POWER) return PassPowerDown(ext, Irp);
    if (stack->Parameters.Power.Type == SystemPowerState)
        return SystemPower(ext, Irp, stack->Parameters.Power.State.SystemState);
    return DevicePower(ext, Irp, stack->Parameters.Power.State.DeviceState);
}
