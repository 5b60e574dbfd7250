// Driver entry: installs the routines the system calls for this driver's devices.

#include "Dispatch.h"
#include "Driver.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    (void)RegistryPath;
    DevInitializeNameLock();
    DriverObject->DriverExtension->AddDevice = DevAddDevice;
    DriverObject->DriverUnload = DevUnload;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DevDispatch;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DevDispatch;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DevDispatch;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DevDispatchPower;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DevDispatchPnp;
    return STATUS_SUCCESS;
}

VOID DevUnload(PDRIVER_OBJECT DriverObject)
{
    (void)DriverObject;   // every device is gone by now; nothing of the driver's own remains
}
