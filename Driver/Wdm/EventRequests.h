// Event requests of vanq.sys: one pending wait request per unit in its slot of the device
// extension (analog input, analog output, counter channels 0 and 1, timer channels 0 and 1),
// completed with success and no data when the unit has something to report, or cancelled.
// Every read or write of a slot holds the device lock `lock`; the cancel spin lock is taken
// inside it.
#pragma once

#include "Kernel/Wdm.h"

#include "DeviceExtension.h"

// Bits of `pendingEvents`: the units whose waiting request the DPC is to complete.
inline constexpr ULONG EVT_PENDING_AI = 0x1;
inline constexpr ULONG EVT_PENDING_AO = 0x100;
inline constexpr ULONG EVT_PENDING_CNT0 = 0x10000;     // channel 1: 0x20000
inline constexpr ULONG EVT_PENDING_TM0 = 0x1000000;    // channel 1: 0x2000000
constexpr ULONG EvtPendingCnt(ULONG channel) { return EVT_PENDING_CNT0 << channel; }
constexpr ULONG EvtPendingTm(ULONG channel) { return EVT_PENDING_TM0 << channel; }

// Complete the unit's stored wait request with success and no data, empty its slot and clear its
// `pendingEvents` bit. 0 when a request was completed; 1 when the slot was empty (then nothing
// changes). Take `lock` themselves: callable from the DPC, the timer DPCs and the handlers, but
// not with `lock` held.
USHORT EvtCompleteAiIrp(PDEVICE_EXTENSION Ext);
USHORT EvtCompleteAoIrp(PDEVICE_EXTENSION Ext);
USHORT EvtCompleteCntIrp(PDEVICE_EXTENSION Ext, SHORT Channel);   // channel 0 or 1; others: 1
USHORT EvtCompleteTmIrp(PDEVICE_EXTENSION Ext, SHORT Channel);

// Removal: every stored wait request completes as cancelled (no event arrived; the device goes),
// its slot emptied and its `pendingEvents` bit cleared. Takes `lock` itself.
VOID EvtCancelAllIrps(PDEVICE_EXTENSION Ext);

// Cancel routine of every stored wait request: completes it with STATUS_CANCELLED and no data
// when a slot still holds it. `pendingEvents` is left as it is.
VOID EvtCancelIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// The slot of a counter or timer channel, or nullptr for a channel that has none.
PIRP* EvtCntSlot(PDEVICE_EXTENSION Ext, ULONG Channel);
PIRP* EvtTmSlot(PDEVICE_EXTENSION Ext, ULONG Channel);

// Called holding `lock` for the request just stored in *Slot: marks it pending (status
// STATUS_PENDING) and sets EvtCancelIrp as its cancel routine. When the request had been
// cancelled before the routine was in place, nobody else would ever complete it: it is then
// completed as cancelled at once, the slot is emptied and the result is FALSE.
BOOLEAN EvtPendSlotIrp(PIRP* Slot);
