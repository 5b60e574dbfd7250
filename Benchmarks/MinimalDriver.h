// The floor a request is set beside: a minimal driver whose dispatch completes every request at
// once (a device control with its whole output, the I/O manager's copies and nothing more),
// its device found by an interface of its own. A benchmark that needs the floor to do the
// least of its request's own work (hold a buffer, write or read the same bytes) passes its
// own dispatch.
#pragma once

#include "Kernel/FunctionDevice.h"
#include "Kernel/Wdm.h"

namespace bench {

inline NTSTATUS MinimalComplete(PIRP irp, ULONG_PTR information)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

inline NTSTATUS MinimalDispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return MinimalComplete(irp, 0);
    return MinimalComplete(irp, stack->Parameters.DeviceIoControl.OutputBufferLength);
}

inline NTSTATUS MinimalPassDown(PDEVICE_OBJECT device, PIRP irp)
{
    auto* fdo = static_cast<kernel::testing::FunctionDevice*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(*fdo, irp);
}

template <const GUID& Interface>
NTSTATUS MinimalAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return kernel::testing::AddFunctionDevice(driver, pdo, sizeof(kernel::testing::FunctionDevice), Interface);
}

// The driver entry of a minimal driver registering `Interface`, `Dispatch` serving create,
// close and device control.
template <const GUID& Interface, PDRIVER_DISPATCH Dispatch = MinimalDispatch>
NTSTATUS MinimalDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = MinimalAddDevice<Interface>;
    driver->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    driver->MajorFunction[IRP_MJ_PNP] = MinimalPassDown;
    driver->MajorFunction[IRP_MJ_POWER] = MinimalPassDown;
    return STATUS_SUCCESS;
}

}  // namespace bench
