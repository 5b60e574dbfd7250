// Emulated IRQL: one value per thread. Fresh threads run at PASSIVE_LEVEL; the DPC thread,
// the interrupt path and KeSynchronizeExecution set it while they run driver code.
//
// A DPC queued above DISPATCH_LEVEL (by a service routine, or a routine synchronised with one)
// wakes a DPC thread only once the queuing thread is back at DISPATCH_LEVEL or below, as on a
// processor, where the DPC runs after the interrupt has returned: the woken thread then finds
// the interrupt's lock free instead of spinning on it while the service routine finishes.

#include "Execution.h"
#include "Preemption.h"

#include <atomic>

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
std::atomic<kernel::PassivePointHook> g_passivePoint{nullptr};
thread_local bool t_dpcWakeOwed = false;
thread_local PIRP t_request = nullptr;

void Set(KIRQL irql)
{
    t_irql = irql;
    if (irql < DISPATCH_LEVEL) kernel::exec::ResetWatchdog();
    if (irql <= DISPATCH_LEVEL && t_dpcWakeOwed) {
        t_dpcWakeOwed = false;
        kernel::exec::WakeDpcThread();
    }
}
}  // namespace

KIRQL KeGetCurrentIrql()
{
    return t_irql;
}

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    const KIRQL current = t_irql;
    if (OldIrql) *OldIrql = current;
    if (NewIrql < current) {
        kernel::internal::ReportViolation(kernel::Violation::WrongIrql,
                                          kernel::exec::Format("KeRaiseIrql to %u from the higher IRQL %u", NewIrql, current));
        return;
    }
    t_irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql)
{
    const KIRQL current = t_irql;
    if (NewIrql > current) {
        kernel::internal::ReportViolation(kernel::Violation::WrongIrql,
                                          kernel::exec::Format("KeLowerIrql to %u from the lower IRQL %u", NewIrql, current));
        return;
    }
    Set(NewIrql);
    if (NewIrql == PASSIVE_LEVEL && current != PASSIVE_LEVEL && kernel::internal::HeldSpinLockCount() == 0) {
        if (const auto hook = g_passivePoint.load(std::memory_order_acquire)) hook();
        kernel::internal::Preempt(kernel::PreemptionPoint::PassiveLevel, nullptr);
    }
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

namespace kernel {

void SetPassivePointHook(PassivePointHook hook)
{
    g_passivePoint.store(hook, std::memory_order_release);
}

void SetPreemptionPointHook(PreemptionPointHook hook)
{
    internal::g_preemptionPoint.store(hook, std::memory_order_release);
}

const char* PreemptionPointName(PreemptionPoint point)
{
    switch (point) {
    case PreemptionPoint::SpinLockAcquired: return "spin lock acquired";
    case PreemptionPoint::SpinLockReleased: return "spin lock released";
    case PreemptionPoint::SpinLockContended: return "spin lock contended";
    case PreemptionPoint::PassiveLevel: return "back at PASSIVE_LEVEL";
    case PreemptionPoint::WaitBlocks: return "wait blocks";
    case PreemptionPoint::WaitEnded: return "wait ended";
    case PreemptionPoint::Wait: return "wait";
    case PreemptionPoint::EventSet: return "event set";
    case PreemptionPoint::PortRead: return "port read";
    case PreemptionPoint::PortWrite: return "port write";
    case PreemptionPoint::RegisterRead: return "register read";
    case PreemptionPoint::RegisterWrite: return "register write";
    case PreemptionPoint::Interlocked: return "interlocked operation";
    }
    return "point";
}

PIRP CurrentRequest()
{
    return t_request;
}

}  // namespace kernel

namespace kernel::exec {

bool OweDpcWakeAboveDispatch()
{
    if (t_irql <= DISPATCH_LEVEL) return false;
    t_dpcWakeOwed = true;
    return true;
}

bool RequireIrqlAtMost(KIRQL highest, const char* routine)
{
    if (t_irql <= highest) return true;
    internal::ReportViolation(Violation::WrongIrql, Format("%s at IRQL %u (highest allowed %u)", routine, t_irql, highest));
    return false;
}

}  // namespace kernel::exec

namespace kernel::internal {

std::atomic<PreemptionPointHook> g_preemptionPoint{nullptr};

DispatchScope::DispatchScope(PIRP irp)
    : previous_(t_request)
{
    t_request = irp;
}

DispatchScope::~DispatchScope()
{
    t_request = previous_;
}

void SetCurrentIrql(KIRQL irql)
{
    Set(irql);
}

}  // namespace kernel::internal
