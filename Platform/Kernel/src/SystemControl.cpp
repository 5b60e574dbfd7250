// System-control (WMI) requests as the system sends them to a device stack.

#include "IoInternal.h"
#include "KernelInternal.h"

#define IRP_MN_QUERY_ALL_DATA 0x00

namespace kernel {

NTSTATUS SendSystemControl(PDEVICE_OBJECT pdo)
{
    PIRP irp;
    PDEVICE_OBJECT top;
    const NTSTATUS built = internal::NewStackIrp(pdo, IRP_MJ_SYSTEM_CONTROL, IRP_MN_QUERY_ALL_DATA, &irp, &top);
    if (!NT_SUCCESS(built)) return built;
    const NTSTATUS status = internal::SendAndWait(top, irp);
    internal::ReleaseIrp(irp);
    ObDereferenceObject(top);
    return status;
}

}  // namespace kernel
