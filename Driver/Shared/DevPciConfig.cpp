// PCI configuration access through the bus driver, shared by both drivers.

#include "DevPciConfig.h"

#include "DevCompletion.h"

// Builds a configuration read or write as a PnP request, sends it down the device's whole stack
// and waits, then releases the request and the device reference.
NTSTATUS DevAccessPciConfig(PDEVICE_OBJECT Pdo, BOOLEAN Write, PVOID Buffer, ULONG Offset, ULONG Length)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Pdo);
    // Sized by the top device, not Pdo, since the drivers above Pdo need stack locations too.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = Write ? IRP_MN_WRITE_CONFIG : IRP_MN_READ_CONFIG;
    next->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    next->Parameters.ReadWriteConfig.Buffer = Buffer;
    next->Parameters.ReadWriteConfig.Offset = Offset;
    next->Parameters.ReadWriteConfig.Length = Length;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;

    const NTSTATUS status = DevCallDriverAndWait(top, irp);
    IoFreeIrp(irp);
    // Held until now so that the top device outlives the request.
    ObDereferenceObject(top);
    return status;
}
