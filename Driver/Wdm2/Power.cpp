// Power: a system power request is held while the device power request it implies runs; a
// device request to D0 marks the board as having lost its state, D3 stops the interrupt entry
// from serving the board.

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
// it now; the request keeps the lower drivers' status.
NTSTATUS Dev2PowerUpComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    (void)Context;
    PDEVICE_EXTENSION2 ext = Dev2Extension(DeviceObject);
    if (Irp->PendingReturned) IoMarkIrpPending(Irp);
    ext->devicePowerState = PowerDeviceD0;
    if (NT_SUCCESS(Irp->IoStatus.Status) && ext->callbacks.powerUp) ext->callbacks.powerUp(ext);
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

NTSTATUS DevicePower(PDEVICE_EXTENSION2 ext, PIRP irp, DEVICE_POWER_STATE state)
{
    ext->devicePowerState = ULONG(state);
    if (state == PowerDeviceD0) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Dev2PowerUpComplete, nullptr, TRUE, TRUE, TRUE);
        __atomic_store_n(&ext->initError, DEV2ERR_POWERED_DOWN, __ATOMIC_RELEASE);
        return PoCallDriver(ext->lowerDevice, irp);
    }
    if (state == PowerDeviceD3 && ext->callbacks.powerDown) ext->callbacks.powerDown(ext);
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
