// Emulated IRQL: one value per thread. Fresh threads run at PASSIVE_LEVEL; the DPC thread,
// the interrupt path and KeSynchronizeExecution set it while they run driver code.

#include "Execution.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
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
    t_irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

namespace kernel::exec {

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
    t_irql = irql;
}

}  // namespace kernel::internal
