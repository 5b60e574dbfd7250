// The convention by which every handler of vanq.sys reaches the board: under the device lock,
// with the routine's arguments in the extension's `syncArg` slots, synchronised with the device
// interrupt when one is connected (called directly on the demo device and model 11000).
#pragma once

#include "DeviceExtension.h"
#include "SharedServices.h"

// Runs Routine with the device extension as its context, inside KeSynchronizeExecution when an
// interrupt is connected, directly otherwise; returns the routine's result either way. The
// caller holds `lock` (the few routines that take no arguments may run without it).
inline BOOLEAN DevSynchronize(PDEVICE_EXTENSION Ext, PKSYNCHRONIZE_ROUTINE Routine)
{
    return Ext->interruptObject ? KeSynchronizeExecution(Ext->interruptObject, Routine, Ext) : Routine(Ext);
}

// A handler's synchronised call: takes `lock`, stores the argument and result pointers in
// syncArg[0], syncArg[1], ... (the other slots null), runs Routine as DevSynchronize does and
// releases `lock`. TRUE is success; FALSE gives the operation's code for a failed
// synchronised call.
template <typename... Args>
BOOLEAN DevRunSynchronized(PDEVICE_EXTENSION Ext, PKSYNCHRONIZE_ROUTINE Routine, Args*... Arguments)
{
    static_assert(sizeof...(Args) <= DEV_SYNC_ARGS, "a synchronised routine takes at most 7 arguments");
    const PVOID given[sizeof...(Args) + 1] = {Arguments..., nullptr};
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) Ext->syncArg[i] = i < sizeof...(Args) ? given[i] : nullptr;
    const BOOLEAN result = DevSynchronize(Ext, Routine);
    KeReleaseSpinLock(&Ext->lock, irql);
    return result;
}
