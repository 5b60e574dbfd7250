// leaky.sys: a driver module for the host tool's tests that forgets one thing at removal. Its
// devices come and go like any function device, but each leaves a DeviceList entry behind,
// which the tool must report as left behind.
#include "Kernel/FunctionDevice.h"
#include "Kernel/Wdm.h"

#include "Wdm/Guids.h"

namespace {

using kernel::testing::FunctionDevice;

constexpr const char16_t* kEntryPath[] = {
    u"\\Registry\\Machine\\Software\\Marvid",
    u"\\Registry\\Machine\\Software\\Marvid\\DeviceList",
    u"\\Registry\\Machine\\Software\\Marvid\\DeviceList\\LEAK000",
};

// Creates each key of the path in turn (a create makes only the last key of its path).
VOID LeaveEntry()
{
    for (const char16_t* path : kEntryPath) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE key = nullptr;
        if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)))
            return;
        ZwClose(key);
    }
}

NTSTATUS LeakyAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    const NTSTATUS status = kernel::testing::AddFunctionDevice(driver, pdo, sizeof(FunctionDevice), GUID_DEVINTERFACE_VANQ);
    if (NT_SUCCESS(status)) LeaveEntry();
    return status;
}

NTSTATUS LeakyComplete(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS LeakyPassDown(PDEVICE_OBJECT device, PIRP irp)
{
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(*static_cast<FunctionDevice*>(device->DeviceExtension), irp);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = LeakyAddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = LeakyComplete;
    driver->MajorFunction[IRP_MJ_CLOSE] = LeakyComplete;
    driver->MajorFunction[IRP_MJ_PNP] = LeakyPassDown;
    driver->MajorFunction[IRP_MJ_POWER] = LeakyPassDown;
    return STATUS_SUCCESS;
}
