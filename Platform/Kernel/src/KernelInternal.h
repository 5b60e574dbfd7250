// What the parts of the kernel stand-in share among themselves (not for drivers or the host).
#pragma once

#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <string>

namespace kernel::internal {

// Checking mode: reports a violation through the installed handler (default: print, abort).
void ReportViolation(Violation violation, const std::string& message);
bool CheckingMode();

// Fault injection: true when the next operation of this kind must fail (consumes one count).
bool ShouldFail(Fault fault);

// Per-thread execution state.
int HeldSpinLockCount();           // spin locks (incl. cancel and interrupt locks) this thread holds
bool HoldsCancelSpinLock();

// Pool: frees everything still allocated with a note in the leak report (used at reset).
void ResetPool();

}  // namespace kernel::internal
