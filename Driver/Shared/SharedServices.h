// Request-side services that both drivers compile unchanged: the synchronised call with the
// device interrupt and the completion of a request.
#pragma once

#include "Kernel/Wdm.h"

// The maker's PCI vendor ID: the second driver's model table and the first driver's counter-module
// row carry it.
inline constexpr USHORT MODEL2_VENDOR_ID = 0x1A2B;

// Runs Routine(Context) synchronised with the device interrupt when UseInterrupt is 1 (under
// the interrupt's spin lock, KeSynchronizeExecution) and returns its result; otherwise calls it
// directly and returns TRUE whatever it returns. The first driver passes whether its interrupt
// is connected, the second whether its interrupt is enabled.
BOOLEAN DevSyncCall(UCHAR UseInterrupt, PKINTERRUPT InterruptObject, PKSYNCHRONIZE_ROUTINE Routine, PVOID Context);

// Stores Status and Information in the request's status block and completes it with no priority
// boost. Returns Status.
NTSTATUS DevCompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
