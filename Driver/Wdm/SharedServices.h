// Request-side services that both drivers compile unchanged: the synchronised call with the
// device interrupt and the completion of a request.
#pragma once

#include "Kernel/Wdm.h"

// Runs Routine(Context) synchronised with the device interrupt when Connected is 1 (under the
// interrupt's spin lock, KeSynchronizeExecution) and returns its result; otherwise calls it
// directly and returns TRUE whatever it returns.
BOOLEAN DevSyncCall(UCHAR Connected, PKINTERRUPT InterruptObject, PKSYNCHRONIZE_ROUTINE Routine, PVOID Context);

// Stores Status and Information in the request's status block and completes it with no priority
// boost. Returns Status.
NTSTATUS DevCompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
