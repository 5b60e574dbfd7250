// The bus master as the ISR, the DPC and the unit requests see it: the interrupt status with
// its per-direction record and counter wraps, the channels' events and list end, the transfer
// position from the 24-bit counter and the wraps, the length registers, stopping channels, the
// AI channel's idle wait and the input flush. Nothing here touches a port while the context has
// no engine.
#include "BusMaster.h"

#include "BrdB.h"
#include "DeviceExtension.h"
#include "EventRequests.h"

#include <initializer_list>

namespace {

constexpr ULONG kRunControl = 32;
constexpr ULONG kStatusRegister = 44;
constexpr ULONG kCounterRegister = 0;
constexpr ULONG kChannelStride = 16;
constexpr ULONG kCounterMask = 0xFFFFFF;
constexpr ULONG kWrapPendingBelow = 20000;   // a counter this low may have wrapped unseen
constexpr ULONG kSourceCount = 0x1;          // transfer-count event
constexpr ULONG kSourceWrap = 0x4;           // the 24-bit counter wrapped
constexpr ULONG kSourceListEnd = 0x40;       // channel 1 reached its list's end
constexpr ULONG kEventTransferCount = 0x100;

bool HasEngine(const BM_CONTEXT* bm) { return bm->portBase != 0; }

BM_DIRECTION* DirectionOf(BM_CONTEXT* bm, USHORT direction)
{
    return direction == 1 ? &bm->ai : direction == 2 ? &bm->ao : nullptr;
}

ULONG64 Wraps(const BM_DIRECTION* d) { return (ULONG64(d->wrapCountHigh) << 32) | d->wrapCountLow; }

void AddWrap(BM_DIRECTION* d)
{
    const ULONG64 wraps = Wraps(d) + 1;
    d->wrapCountLow = ULONG(wraps);
    d->wrapCountHigh = ULONG(wraps >> 32);
}

struct StopArgs {
    BM_CONTEXT* bm;
    USHORT channels;
};

// The engine is looked at again in the step that stops it: a restart's clear (synchronised
// with the interrupt too) may have come since the caller's look.
BOOLEAN StopSync(PVOID context)
{
    const auto& args = *static_cast<StopArgs*>(context);
    if (HasEngine(args.bm)) BmStopChannels(static_cast<BM_ENGINE*>(args.bm), args.channels);
    return TRUE;
}

}  // namespace

USHORT BmReadInterruptStatus(BM_CONTEXT* bm, PUSHORT AiBits, PUSHORT AoBits)
{
    *AiBits = 0;
    *AoBits = 0;
    if (!HasEngine(bm)) return 0;
    const PULONG status = PORT_ADDRESS(PULONG, bm->portBase + kStatusRegister);
    const ULONG s = READ_PORT_ULONG(status);
    WRITE_PORT_ULONG(status, s);
    const ULONG enabled = ((~bm->ao.intDisable & 0x7F) << 16) | (~bm->ai.intDisable & 0x7F);
    const ULONG v = s & enabled;
    bm->ai.bmStatus |= v & 0x7F;
    bm->ao.bmStatus |= (v >> 16) & 0x7F;
    for (BM_DIRECTION* d : {&bm->ai, &bm->ao}) {
        if ((d->bmStatus & kSourceWrap) == 0) continue;
        d->bmStatus &= ~kSourceWrap;
        AddWrap(d);
    }
    *AiBits = USHORT(bm->ai.bmStatus);
    *AoBits = USHORT(bm->ao.bmStatus);
    return v != 0 ? 1 : 0;
}

VOID BmClearStatusBits(BM_CONTEXT* bm, USHORT AiBits, USHORT AoBits)
{
    bm->ai.bmStatus &= ~ULONG(AiBits);
    bm->ao.bmStatus &= ~ULONG(AoBits);
}

USHORT IsrBmAi(DEVICE_EXTENSION* Ext, USHORT Bits)
{
    USHORT report = 0;
    BM_CONTEXT* bm = &Ext->bm;
    if (Bits & kSourceCount) {
        bm->ai.bmStatus &= ~kSourceCount;
        PBOARD_B_CONTEXT board = Ext->boardB;
        if (board != nullptr && BrdBIsAiEventEnabled(board, kEventTransferCount)) {
            BrdBAddAiEvent(board, kEventTransferCount);
            InterlockedOr(reinterpret_cast<LONG volatile*>(&Ext->pendingEvents), LONG(EVT_PENDING_AI));
            report = 1;
        }
    }
    if (Bits & kSourceListEnd) {
        bm->ai.bmStatus &= ~kSourceListEnd;
        bm->ai.aiEndPending = 1;
        report = 1;
    }
    return report;
}

USHORT IsrBmAo(DEVICE_EXTENSION* Ext, USHORT Bits)
{
    USHORT report = 0;
    if (Bits & kSourceCount) {
        Ext->bm.ao.bmStatus &= ~kSourceCount;
        PBOARD_B_CONTEXT board = Ext->boardB;
        if (board != nullptr && BrdBIsAoEventEnabled(board, kEventTransferCount)) {
            BrdBAddAoEvent(board, kEventTransferCount);
            InterlockedOr(reinterpret_cast<LONG volatile*>(&Ext->pendingEvents), LONG(EVT_PENDING_AO));
            report = 1;
        }
    }
    return report;
}

USHORT BmGetTransferStatus(BM_CONTEXT* bm, USHORT Direction, PULONG Count, PULONG Lap)
{
    *Count = 0;
    *Lap = 0;
    BM_DIRECTION* d = DirectionOf(bm, Direction);
    if (d == nullptr) return 1;
    if (!HasEngine(bm)) return 0;
    const ULONG channel = ULONG(Direction - 1) * kChannelStride;
    const ULONG c = READ_PORT_ULONG(PORT_ADDRESS(PULONG, bm->portBase + channel + kCounterRegister)) & kCounterMask;
    if (c == kCounterMask || c < kWrapPendingBelow) {
        // A wrap the ISR has not seen yet is counted here, once: acknowledged as it is counted.
        const PULONG status = PORT_ADDRESS(PULONG, bm->portBase + kStatusRegister);
        const ULONG wrapBit = kSourceWrap << (Direction == 1 ? 0 : 16);
        const bool pending = (READ_PORT_ULONG(status) & wrapBit) != 0;
        WRITE_PORT_ULONG(status, wrapBit);
        if (pending) AddWrap(d);
    }
    ULONG64 wraps = Wraps(d);
    // All ones is the last transfer of the lap the wrap already counted.
    if (c == kCounterMask && wraps != 0) --wraps;
    const ULONG64 total = (wraps << 24) + c;
    *Count = ULONG(total);
    *Lap = ULONG(total >> 32);
    return 0;
}

USHORT BmReadChannelRegister(BM_CONTEXT* bm, USHORT Channel, PULONG Value)
{
    *Value = 0;
    if (Channel != 1 && Channel != 2) return 1;
    // One look at the port base, for the test and the read: a caller holding no lock may meet a
    // restart's clear between two.
    BM_ENGINE engine{bm->portBase};
    if (engine.portBase == 0) return 0;
    USHORT length = 0;
    BmReadChannelRegister(&engine, ULONG(Channel), &length);
    *Value = length;
    return 0;
}

VOID BmStopChannels(BM_CONTEXT* bm, USHORT Channels)
{
    if (!HasEngine(bm) || Channels < 1 || Channels > 3) return;
    // The ISR clears run bits too (read, modify, write): below device level the change is made
    // synchronised with it, so that neither undoes the other's.
    StopArgs args{bm, Channels};
    PKINTERRUPT interrupt = bm->interrupt != nullptr ? *bm->interrupt : nullptr;
    if (interrupt != nullptr && KeGetCurrentIrql() <= DISPATCH_LEVEL) {
        KeSynchronizeExecution(interrupt, StopSync, &args);
    } else {
        StopSync(&args);
    }
}

VOID BmWaitAiIdle(BM_CONTEXT* bm, USHORT Direction)
{
    if (Direction != 1 || !HasEngine(bm)) return;
    for (ULONG poll = 0; poll < BM_AI_IDLE_POLLS; ++poll) {
        ULONG length = 0;
        BmReadChannelRegister(bm, 1, &length);
        if (length == 0) {
            BmStopChannels(bm, 1);
            return;
        }
        KeStallExecutionProcessor(1);
    }
}

VOID BmFlushInput(BM_CONTEXT* bm)
{
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    BM_DIRECTION* d = &bm->ai;
    // Looked at in the hold that flushes: a restart clears the context under the lock. A transfer
    // is held only while the context has its engine, so the run bit is read only then.
    if (!bm->releasing && bm->flushNeeded == 1 && bm->packetMode != 1 && d->irp != nullptr && d->mapped && !d->settingUp &&
        (READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, bm->portBase + kRunControl)) & 0x1) == 0) {
        bm->dmaAdapter->DmaOperations->FlushAdapterBuffers(bm->dmaAdapter, d->mdl, d->mapRegisterBase,
                                                           MmGetMdlVirtualAddress(d->mdl), MmGetMdlByteCount(d->mdl),
                                                           FALSE);
        d->mapped = 0;
    }
    KeReleaseSpinLock(&bm->bmLock, irql);
}
