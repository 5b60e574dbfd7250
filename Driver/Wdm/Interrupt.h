// Interrupt service routine and DPC of a device.
#pragma once

#include "Kernel/Wdm.h"

// Context: the device extension. TRUE when the interrupt belongs to the board.
BOOLEAN IsrServiceInterrupt(PKINTERRUPT Interrupt, PVOID ServiceContext);
// Context: the device extension; completes the event requests the ISR recorded.
VOID DpcForIsr(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
