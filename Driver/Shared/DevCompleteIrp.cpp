// Completion of a request with a status and a byte count, shared by both drivers.
#include "SharedServices.h"

NTSTATUS DevCompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);   // Irp may be gone from here on
    return Status;
}
