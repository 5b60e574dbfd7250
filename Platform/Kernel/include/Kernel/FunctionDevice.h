// The function device of the small drivers that tests and benchmarks load: what every function
// driver does in AddDevice and at removal, in one place. Drivers of the package do not use it.
#pragma once

#include "Kernel/Wdm.h"

namespace kernel::testing {

// The start of such a driver's device extension (an extension may derive from it).
struct FunctionDevice {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;   // the device it is attached on
    UNICODE_STRING link;    // its device interface
};

// AddDevice: the device object with an extension of `extensionBytes` that begins with a
// FunctionDevice, the interface registered and enabled on the PDO, attached on the PDO's
// stack, buffered (plus `flags`) and ready for requests.
inline NTSTATUS AddFunctionDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, ULONG extensionBytes,
                                  const GUID& interfaceClass, ULONG flags = 0, PDEVICE_OBJECT* created = nullptr)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, extensionBytes, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* device = static_cast<FunctionDevice*>(fdo->DeviceExtension);
    device->self = fdo;
    status = IoRegisterDeviceInterface(pdo, &interfaceClass, nullptr, &device->link);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(fdo);
        return status;
    }
    IoSetDeviceInterfaceState(&device->link, TRUE);
    device->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags = (fdo->Flags | DO_BUFFERED_IO | flags) & ~ULONG(DO_DEVICE_INITIALIZING);
    if (created) *created = fdo;
    return STATUS_SUCCESS;
}

// After the removal request went down the stack: the interface off, detached and deleted.
inline VOID RemoveFunctionDevice(FunctionDevice& device)
{
    IoSetDeviceInterfaceState(&device.link, FALSE);
    RtlFreeUnicodeString(&device.link);
    IoDetachDevice(device.lower);
    IoDeleteDevice(device.self);
}

// A PnP request the driver leaves to the bus driver; after a removal the device goes.
inline NTSTATUS PassPnpDown(FunctionDevice& device, PIRP irp)
{
    const bool remove = IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_REMOVE_DEVICE;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(device.lower, irp);
    if (remove) RemoveFunctionDevice(device);
    return status;
}

}  // namespace kernel::testing
