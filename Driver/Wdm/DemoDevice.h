// The demo device's simulation of analog input and output by kernel timers.
#pragma once

#include "Kernel/Wdm.h"

// Context: the device extension. They do nothing unless the model is the demo device.
VOID DpcAiDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
VOID DpcAoDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
