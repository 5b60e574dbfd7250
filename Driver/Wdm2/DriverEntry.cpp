// Driver entry: installs the routines the system calls for this driver's devices.

#include "Driver2.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    (void)RegistryPath;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = Dev2DispatchCreateCloseControl;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = Dev2DispatchCreateCloseControl;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dev2DispatchCreateCloseControl;
    DriverObject->MajorFunction[IRP_MJ_PNP] = Dev2DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = Dev2DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = Dev2DispatchSystemControl;
    DriverObject->DriverUnload = Dev2Unload;
    DriverObject->DriverExtension->AddDevice = Dev2AddDevice;
    return STATUS_SUCCESS;
}

VOID Dev2Unload(PDRIVER_OBJECT DriverObject)
{
    (void)DriverObject;   // every device is gone by now; the driver holds nothing of its own
}
