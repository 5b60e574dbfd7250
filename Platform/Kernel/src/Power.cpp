// The power manager's calls: device power requests on behalf of a driver, and the records of
// PoStartNextPowerIrp and PoSetPowerState.
#include "Execution.h"
#include "IoInternal.h"

using namespace kernel;
using namespace kernel::internal;

namespace kernel::internal {

std::condition_variable& PowerRequestsChanged()
{
    static auto* cv = new std::condition_variable;   // never destroyed: reachable from exit hooks
    return *cv;
}

}  // namespace kernel::internal

// Builds the request for the top of the device's stack and sends it on the calling thread; the
// completion function runs when the request completes, then the request is freed. The PDO at
// the bottom of the stack counts it, so that the PnP manager can wait for a whole chain.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp)
{
    kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "PoRequestPowerIrp");
    if (!DeviceObject) return STATUS_INVALID_PARAMETER;
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER && MinorFunction != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER;
    if (ShouldFail(Fault::IrpAllocation)) return STATUS_INSUFFICIENT_RESOURCES;
    PIRP irp;
    PDEVICE_OBJECT top;
    const NTSTATUS built = NewStackIrp(DeviceObject, IRP_MJ_POWER, MinorFunction, &irp, &top);
    if (!NT_SUCCESS(built)) return built;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        stack->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        stack->Parameters.Power.Type = DevicePowerState;
        stack->Parameters.Power.State = PowerState;
    }

    PDEVICE_OBJECT pdo;
    {
        std::lock_guard lock(IoLock());
        pdo = BottomOfStack(DeviceObject);
        PdoRecord* record = PdoOf(pdo);
        if (record) {
            record->outstandingPowerRequests++;
            StateOf(pdo).references++;   // kept until the chain has ended
        } else {
            pdo = nullptr;
        }
    }
    OnCompleted(irp, [=](PIRP done) {
        IO_STATUS_BLOCK status = done->IoStatus;
        if (CompletionFunction) CompletionFunction(DeviceObject, MinorFunction, PowerState, Context, &status);
        ReleaseIrp(done);
        if (!pdo) return;
        {
            std::lock_guard lock(IoLock());
            if (PdoRecord* record = PdoOf(pdo)) record->outstandingPowerRequests--;
            PowerRequestsChanged().notify_all();
        }
        ReleaseDevice(pdo);
    });
    if (Irp) *Irp = irp;
    IoCallDriver(top, irp);
    ObDereferenceObject(top);
    return STATUS_PENDING;
}

VOID PoStartNextPowerIrp(PIRP Irp)
{
    if (Irp) StateOf(Irp).startNextPowerSeen = true;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "PoCallDriver");
    return IoCallDriver(DeviceObject, Irp);
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State)
{
    std::lock_guard lock(IoLock());
    DeviceState* device = FindDevice(DeviceObject);
    if (!device) return State;
    POWER_STATE& recorded = Type == SystemPowerState ? device->systemPowerState : device->devicePowerState;
    const POWER_STATE previous = recorded;
    recorded = State;
    return previous;
}
