// planted.sys (PlantedDriver.h).
#include "PlantedDriver.h"

#include "Kernel/FunctionDevice.h"

#include "Wdm/Guids.h"

namespace planted {

namespace {

// Lives in the device extension, which AddPlantedDevice sizes with sizeof(Extension). Deriving
// from FunctionDevice lets PassDown hand the same object to PassPnpDown.
struct Extension : kernel::testing::FunctionDevice {
    KSPIN_LOCK lock;
    LONG free;   // slots free: 0 or 1
};

// The answer to a take that finds the slot taken (STATUS_DEVICE_BUSY).
constexpr NTSTATUS kSlotTaken = NTSTATUS(0x80000011L);

Extension& Of(PDEVICE_OBJECT device)
{
    return *static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS AddPlantedDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS status = kernel::testing::AddFunctionDevice(driver, pdo, sizeof(Extension), GUID_DEVINTERFACE_VANQ, 0, &fdo);
    if (!NT_SUCCESS(status)) return status;
    // fdo is usable only once the status check has passed; the lock and the slot are set up before
    // AddDevice returns.
    KeInitializeSpinLock(&Of(fdo).lock);
    Of(fdo).free = 1;
    return STATUS_SUCCESS;
}

// Returns the status it was given rather than reading it back, since the IRP may be gone once
// IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Leaves the slot alone: closing a handle does not free a taken slot, a give-back does.
NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp)
{
    Extension& e = Of(device);
    // Bits 2 to 13 of a control code hold its function: 0x223DC0 >> 2 is 0x88F70, and the mask
    // leaves 0xF70, kTakeFunction.
    const ULONG function = (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode >> 2) & 0xFFF;
    KIRQL irql;
    NTSTATUS status = STATUS_SUCCESS;
    switch (function) {
    case kTakeFunction: {
        KeAcquireSpinLock(&e.lock, &irql);
        const bool available = e.free > 0;
        KeReleaseSpinLock(&e.lock, irql);
        if (!available) return Complete(irp, kSlotTaken);
        KeAcquireSpinLock(&e.lock, &irql);
        --e.free;
        KeReleaseSpinLock(&e.lock, irql);
        break;
    }
    case kTakeInOneHoldFunction:
        KeAcquireSpinLock(&e.lock, &irql);
        // With free at 1, the first caller leaves 0 and the second, waiting for the lock, then
        // reads 0 and gets kSlotTaken.
        if (e.free > 0) --e.free;
        else status = kSlotTaken;
        KeReleaseSpinLock(&e.lock, irql);
        break;
    case kGiveBackFunction:
        KeAcquireSpinLock(&e.lock, &irql);
        // Set, not incremented, so repeated give-backs still leave one slot.
        e.free = 1;
        KeReleaseSpinLock(&e.lock, irql);
        break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    return Complete(irp, status);
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp)
{
    // Called while this driver still owns the IRP's stack location, so before the pass down.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(Of(device), irp);
}

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddPlantedDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    driver->MajorFunction[IRP_MJ_PNP] = PassDown;
    driver->MajorFunction[IRP_MJ_POWER] = PassDown;
    return STATUS_SUCCESS;
}

}  // namespace planted
