// Emulated IRQL: one value per thread. Fresh threads run at PASSIVE_LEVEL; the DPC thread,
// the interrupt path and KeSynchronizeExecution set it while they run driver code.
//
// A DPC queued above DISPATCH_LEVEL (by a service routine, or a routine synchronised with one)
// wakes a DPC thread only once the queuing thread is back at DISPATCH_LEVEL or below, as on a
// processor, where the DPC runs after the interrupt has returned: the woken thread then finds
// the interrupt's lock free instead of spinning on it while the service routine finishes.

#include "Execution.h"

#include <atomic>

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
std::atomic<kernel::PassivePointHook> g_passivePoint{nullptr};
thread_local bool t_dpcWakeOwed = false;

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
    if (NewIrql == PASSIVE_LEVEL && current != PASSIVE_LEVEL && kernel::internal::HeldSpinLockCount() == 0)
        if (const auto hook = g_passivePoint.load(std::memory_order_acquire)) hook();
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

void SetCurrentIrql(KIRQL irql)
{
    Set(irql);
}

}  // namespace kernel::internal
