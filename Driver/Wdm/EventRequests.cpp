// Storing, completing and cancelling the units' wait requests. A request is completed only by
// whoever takes it out of its slot under `lock`, so a completion and a cancellation of the same
// request never both complete it.
#include "EventRequests.h"

#include "SharedServices.h"


namespace {

USHORT CompleteSlot(PDEVICE_EXTENSION ext, PIRP* slot, ULONG pendingBit, NTSTATUS status = STATUS_SUCCESS)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    PIRP irp = *slot;
    if (irp == nullptr) {
        KeReleaseSpinLock(&ext->lock, irql);
        return 1;
    }
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(cancelIrql);
    DevCompleteIrp(irp, status, 0);
    *slot = nullptr;
    // The ISR sets bits at device level meanwhile: clear only this one, atomically.
    InterlockedAnd(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), static_cast<LONG>(~pendingBit));
    KeReleaseSpinLock(&ext->lock, irql);
    return 0;
}

}  // namespace

PIRP* EvtCntSlot(PDEVICE_EXTENSION Ext, ULONG Channel)
{
    return Channel < DEV_COUNTER_CHANNELS ? &Ext->cntEventIrp[Channel] : nullptr;
}

PIRP* EvtTmSlot(PDEVICE_EXTENSION Ext, ULONG Channel)
{
    return Channel < DEV_TIMER_CHANNELS ? &Ext->tmEventIrp[Channel] : nullptr;
}

USHORT EvtCompleteAiIrp(PDEVICE_EXTENSION Ext) { return CompleteSlot(Ext, &Ext->aiEventIrp, EVT_PENDING_AI); }
USHORT EvtCompleteAoIrp(PDEVICE_EXTENSION Ext) { return CompleteSlot(Ext, &Ext->aoEventIrp, EVT_PENDING_AO); }

USHORT EvtCompleteCntIrp(PDEVICE_EXTENSION Ext, SHORT Channel)
{
    PIRP* slot = Channel >= 0 ? EvtCntSlot(Ext, static_cast<ULONG>(Channel)) : nullptr;
    return slot ? CompleteSlot(Ext, slot, EvtPendingCnt(static_cast<ULONG>(Channel))) : 1;
}

USHORT EvtCompleteTmIrp(PDEVICE_EXTENSION Ext, SHORT Channel)
{
    PIRP* slot = Channel >= 0 ? EvtTmSlot(Ext, static_cast<ULONG>(Channel)) : nullptr;
    return slot ? CompleteSlot(Ext, slot, EvtPendingTm(static_cast<ULONG>(Channel))) : 1;
}

VOID EvtCancelAllIrps(PDEVICE_EXTENSION Ext)
{
    CompleteSlot(Ext, &Ext->aiEventIrp, EVT_PENDING_AI, STATUS_CANCELLED);
    CompleteSlot(Ext, &Ext->aoEventIrp, EVT_PENDING_AO, STATUS_CANCELLED);
    for (ULONG channel = 0; channel < DEV_COUNTER_CHANNELS; ++channel)
        CompleteSlot(Ext, &Ext->cntEventIrp[channel], EvtPendingCnt(channel), STATUS_CANCELLED);
    for (ULONG channel = 0; channel < DEV_TIMER_CHANNELS; ++channel)
        CompleteSlot(Ext, &Ext->tmEventIrp[channel], EvtPendingTm(channel), STATUS_CANCELLED);
}

BOOLEAN EvtPendSlotIrp(PIRP* Slot)
{
    PIRP irp = *Slot;
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_PENDING;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    IoSetCancelRoutine(irp, EvtCancelIrp);
    // Cancelled before the routine was set, and the routine still ours: no canceller will call it.
    const bool cancelledAlready = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    IoReleaseCancelSpinLock(cancelIrql);
    if (!cancelledAlready) return TRUE;
    *Slot = nullptr;
    DevCompleteIrp(irp, STATUS_CANCELLED, 0);
    return FALSE;
}

VOID EvtCancelIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    PDEVICE_EXTENSION ext = DeviceObject ? DevExtension(DeviceObject) : nullptr;
    if (ext == nullptr) {
        // No extension, no slot that could hold it: left alone it would stay pending for good.
        DevCompleteIrp(Irp, STATUS_CANCELLED, 0);
        return;
    }
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    PIRP* const slots[] = {&ext->aiEventIrp, &ext->aoEventIrp, &ext->cntEventIrp[0], &ext->tmEventIrp[0],
                           &ext->cntEventIrp[1], &ext->tmEventIrp[1]};
    bool held = false;
    for (PIRP* slot : slots) {
        if (*slot == Irp) {
            *slot = nullptr;
            held = true;
        }
    }
    if (held) DevCompleteIrp(Irp, STATUS_CANCELLED, 0);
    KeReleaseSpinLock(&ext->lock, irql);
}
