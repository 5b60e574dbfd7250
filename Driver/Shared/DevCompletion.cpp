// Completion signalling and the capability query, shared by both drivers.

#include "DevCompletion.h"

// Sends an IRP down and blocks until it comes back: the completion routine sets an event on the
// sender's stack and halts completion, so the sender can still read and free the IRP.
NTSTATUS DevSignalCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    (void)DeviceObject;
    (void)Irp;
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;   // the waiting sender finishes the request
}

NTSTATUS DevCallDriverAndWait(PDEVICE_OBJECT Target, PIRP Irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(Irp, DevSignalCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(Target, Irp);
    // With any other return the completion routine has already run, so the returned status is
    // final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = Irp->IoStatus.Status;
    }
    return status;
}

NTSTATUS DevQueryCapabilities(PDEVICE_OBJECT LowerDevice, PDEVICE_CAPABILITIES Capabilities)
{
    PIRP irp = IoAllocateIrp(LowerDevice->StackSize, FALSE);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    RtlZeroMemory(Capabilities, sizeof(DEVICE_CAPABILITIES));
    Capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    Capabilities->Version = 1;
    // All ones marks Address and UINumber as unknown unless a driver fills them in.
    Capabilities->Address = 0xFFFFFFFF;
    Capabilities->UINumber = 0xFFFFFFFF;

    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = Capabilities;
    // PnP requests start with this status, so one that no driver handles comes back as a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;

    const NTSTATUS status = DevCallDriverAndWait(LowerDevice, irp);
    IoFreeIrp(irp);
    return status;
}
