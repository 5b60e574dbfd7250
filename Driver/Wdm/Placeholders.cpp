// Routines the frame calls whose full work belongs to the units and the interrupt path. Each has its final declaration and, for now, the least body that is safe: nothing
// touches the hardware, nothing is allocated, and nothing claims to have done work it has not
// done. The comment of each says what it does now and what it will do; a routine moves out of
// this file when its full body is written.

#include "AiRequests.h"
#include "AoRequests.h"
#include "BusMaster.h"
#include "DemoDevice.h"
#include "EventRequests.h"
#include "Interrupt.h"

// Demo simulation: nothing arms the timers for now. They will simulate the demo device's analog
// input and output at the sampling clock, at least every 10 ms.
VOID DpcAiDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}

VOID DpcAoDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}
