// Interrupt-time processing of class-A boards: the analog-input handler drains the FIFO of
// the FIFO boards into the driver ring (at most ISRA_DRAIN_SAMPLES per interrupt, in a buffer
// on the stack, nothing allocated), evaluates the level triggers and the end of a repetition,
// and on the board-memory models records what the board reports.
#include "IsrClassA.h"

#include "BrdA.h"
#include "EventRequests.h"

namespace {

// AI status and events.
constexpr ULONG kRunning = 0x1;
constexpr ULONG kWaitTrigger = 0x2;
constexpr ULONG kDataCount = 0x10;
constexpr ULONG kOverflow = 0x10000;
constexpr ULONG kError = 0x20000;
constexpr ULONG kErrors = 0xA0000;      // error with the second error bit: hardware error, lost events
constexpr ULONG kEventStart = 0x2;
constexpr ULONG kEventRepeat = 0x10;
constexpr ULONG kEventEnd = 0x20;
constexpr ULONG kEventDataCount = 0x80;
constexpr ULONG kEventOverflow = 0x10000;
constexpr ULONG kEventError = 0x20000;

// Normalised interrupt sources.
constexpr ULONG kIntEnded = 0x1;
constexpr ULONG kIntFifoData = 0x2;
constexpr ULONG kIntMemoryOverflow = 0x8;
constexpr ULONG kIntRepeatEnd = 0x10;
constexpr ULONG kIntError = 0x80;
constexpr ULONG kIntStartTrigger = 0x100;
constexpr ULONG kIntExternalTrigger = 0x4000;
constexpr ULONG kIntExternalStop = 0x8000;
constexpr ULONG kIntExternal = kIntExternalTrigger | kIntExternalStop;

constexpr USHORT kModel1000 = 1000;
constexpr USHORT kTriggerLevel = 3;

VOID QueueDpc(PDEVICE_EXTENSION ext, ULONG unitBit)
{
    InterlockedOr(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), LONG(unitBit));
    KeInsertQueueDpc(&ext->dpc, nullptr, ext);
}

VOID RaiseAi(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, ULONG events)
{
    BrdAAddAiPendingEvents(board, events);
    QueueDpc(ext, EVT_PENDING_AI);
}

// The countdown changes only inside the interrupt synchronisation (here, the wait request,
// the polling thread's cycle).
VOID CountDown(PDEVICE_EXTENSION ext) { ext->aiEventCountdown = SHORT(ext->aiEventCountdown - 1); }

VOID StopAi(PBOARD_A_CONTEXT board)
{
    BrdASetInterruptMask(board, 0);
    BrdAStopAi(board);
    BrdAStopPacer(board);
}

// ---------------------------------------------------------------------------------------
// Board-memory models: the board samples into its own memory and reports ends and errors.
VOID AiBoardMemory(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, ULONG active)
{
    // More events raised than requests came for them: the caller has lost events.
    if (ext->aiEventCountdown < 0) {
        BrdASetInterruptMask(board, 0);
        BrdAStopAi(board);
        BrdAUpdateAiStatus(board, 1, kRunning);
        BrdAUpdateAiStatus(board, 0, kErrors);
        BrdAAddAiPendingEvents(board, kEventError);
        BrdASetAiEndFlag(board, 1);
        return;
    }
    if (active & kIntEnded) {
        BrdASetInterruptMask(board, 0);
        BrdAUpdateAiStatus(board, 1, kRunning | kWaitTrigger);
        BrdASetAiEndFlag(board, 1);
        RaiseAi(ext, board, kEventEnd);
    }
    if (active & kIntMemoryOverflow) {
        CountDown(ext);
        if (BrdAGetAiMemoryType(board) == 0) {
            BrdASetInterruptMask(board, 0);
            BrdAUpdateAiStatus(board, 1, kRunning);
            BrdASetAiEndFlag(board, 1);
        } else {
            BrdADisableAndAckInterrupts(board, kIntMemoryOverflow);   // sampling goes on
        }
        BrdAUpdateAiStatus(board, 0, kOverflow);
        RaiseAi(ext, board, kEventOverflow);
    }
    if (active & kIntRepeatEnd) {
        const ULONG done = BrdAGetAiRepeatCount(board) + 1;
        BrdASetAiRepeatCount(board, done);
        const ULONG times = BrdAGetAiRepeatTimes(board);
        if (times != 0 && times == done) {
            BrdASetAiRepeatCountBase(board, BrdAGetAiRepeatCountBase(board) + done);
            BrdASetAiRepeatCount(board, 0);
        } else {
            BrdAUpdateAiStatus(board, 0, kWaitTrigger);
            if (BrdAGetAiEvent(board) & kEventRepeat) {
                CountDown(ext);
                RaiseAi(ext, board, kEventRepeat);
            }
        }
    }
    if (active & kIntError) {
        CountDown(ext);
        BrdASetInterruptMask(board, 0);
        BrdAUpdateAiStatus(board, 1, kRunning);
        BrdAUpdateAiStatus(board, 0, kError);
        BrdASetAiEndFlag(board, 1);
        RaiseAi(ext, board, kEventError);
    }
    if (active & kIntStartTrigger) {
        BrdAUpdateAiStatus(board, 1, kWaitTrigger);
        if (BrdAGetAiEvent(board) & kEventStart) {
            CountDown(ext);
            RaiseAi(ext, board, kEventStart);
        }
    }
}

// ---------------------------------------------------------------------------------------
// FIFO boards: the samples come through the driver ring.

// The end position of the current repetition for a scan whose write index after it is
// `after`: false when the scan cannot end it.
bool EndPosition(PBOARD_A_CONTEXT board, const USHORT* scan, ULONG after, ULONG* position)
{
    const ULONG c = BrdAGetAiChannels(board);
    const ULONG n = BrdAGetAiMemorySize(board);
    const ULONG d = BrdAGetAiStopDelayTimes(board);
    ULONGLONG target = 0;
    switch (BrdAGetAiStopTrigger(board)) {
    case 0:
        target = ULONGLONG(BrdAGetAiRepeatCount(board) + 1) * (ULONGLONG(BrdAGetAiStopTimes(board)) + d) * c +
                 BrdAGetAiEventBaseCount(board);
        break;
    case 1:
    case 2:
        if (BrdAGetAiStopTriggerHit(board) != 1) return false;
        target = ULONGLONG(BrdAGetAiStopTriggerCount(board)) + (ULONGLONG(d) + 1) * c;
        break;
    case kTriggerLevel: {
        if (BrdAGetAiStopTriggerHit(board) == 0) {
            const USHORT at = board->aiSequencePosition[BrdAGetAiStopLevelChannel(board) % BRDA_CHANNELS];
            if (at < c && BrdACheckAiStopLevel(board, scan[at]) == 0) {
                BrdASetAiStopTriggerCount(board, after);
                BrdASetAiStopTriggerHit(board, 1);
            }
        }
        if (BrdAGetAiStopTriggerHit(board) != 1) return false;
        target = ULONGLONG(BrdAGetAiStopTriggerCount(board)) + ULONGLONG(d) * c;
        break;
    }
    default:
        // 4 ends by no position; the codes above it, which the trigger check refuses on these
        // boards, end by none either.
        return false;
    }
    const ULONGLONG lap = target / n;
    *position = ULONG(target % n);
    return lap == 0 || lap == BrdAGetAiBufferLap(board);
}

// The end of a repetition at this scan: the scan is written, the DPC queued.
VOID EndRepetition(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, const USHORT* scan, ULONG c, ULONG after)
{
    CountDown(ext);
    const ULONG done = BrdAGetAiRepeatCount(board) + 1;
    BrdASetAiRepeatCount(board, done);
    BrdASetAiStopTriggerHit(board, 0);
    StopAi(board);
    (void)BrdAWriteAiBuffer(board, c, scan);
    const ULONG times = BrdAGetAiRepeatTimes(board);
    if (times != 0 && times == done) {
        BrdAUpdateAiStatus(board, 1, kRunning);
        BrdASetAiEventBaseCount(board, after);
        BrdASetAiRepeatCountBase(board, BrdAGetAiRepeatCountBase(board) + done);
        BrdASetAiRepeatCount(board, 0);
        BrdASetAiEndFlag(board, 1);
        RaiseAi(ext, board, kEventEnd);
    } else {
        // The wait request that follows starts the next repetition.
        BrdAUpdateAiStatus(board, 0, kWaitTrigger);
        RaiseAi(ext, board, kEventRepeat);
    }
}

// Reads what the FIFO holds into `buffer`: whole scans on model 1000 (no more than fit),
// single samples on the others. The number of samples read.
ULONG Drain(PBOARD_A_CONTEXT board, USHORT* buffer, ULONG c)
{
    ULONG n = 0;
    if (BrdAGetModelCode(board) == kModel1000) {
        // Whole scans only, and only as many as the buffer holds: a 3-channel scan count of
        // 1,023 would need 3,069 samples.
        const ULONG maxScans = ISRA_DRAIN_SAMPLES / c;
        for (ULONG scan = 0; scan < maxScans && BrdAAiFifoHasData(board); ++scan) {
            for (ULONG i = 0; i < c; ++i) buffer[n++] = USHORT(BrdAReadAiFifo(board));
        }
        return n;
    }
    while (n < ISRA_DRAIN_SAMPLES && BrdAAiFifoHasData(board)) buffer[n++] = USHORT(BrdAReadAiFifo(board));
    return n;
}

VOID AiFifo(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, ULONG active)
{
    const ULONG status = BrdAGetAiStatus(board);
    if ((status & kOverflow) == 0 && BrdAGetAiBufferOverflow(board) == 1) {
        const bool fifoType = BrdAGetAiMemoryType(board) == 0;
        if (fifoType) {
            StopAi(board);
            BrdAUpdateAiStatus(board, 1, kRunning);
            BrdASetAiEndFlag(board, 1);
        }
        BrdAUpdateAiStatus(board, 0, kOverflow);
        RaiseAi(ext, board, kEventOverflow);
        if (fifoType) return;
    }
    if (active & (kIntMemoryOverflow | kIntError)) {
        StopAi(board);
        BrdAUpdateAiStatus(board, 1, kRunning);
        BrdAUpdateAiStatus(board, 0, kErrors);
        BrdASetAiEndFlag(board, 1);
        RaiseAi(ext, board, kEventError);
        return;
    }
    if (active & kIntExternalStop) {
        StopAi(board);
        BrdAUpdateAiStatus(board, 1, kRunning);
        BrdAUpdateAiStatus(board, 0, kError);
        BrdASetAiEndFlag(board, 1);
        RaiseAi(ext, board, kEventError);
        return;
    }
    if (active & kIntExternalTrigger) {
        const USHORT stop = BrdAGetAiStopTrigger(board);
        if (BrdAGetAiStatus(board) & kWaitTrigger) {
            if (stop != 1 && stop != 2) {
                BrdAStopPacer(board);
                BrdASetInterruptMask(board, BrdAGetInterruptMask(board) & ~kIntExternal);
            }
            BrdAUpdateAiStatus(board, 1, kWaitTrigger);
            RaiseAi(ext, board, kEventStart);
            return;
        }
        if (BrdAGetAiStatus(board) & kRunning) {
            BrdAStopPacer(board);
            BrdASetInterruptMask(board, BrdAGetInterruptMask(board) & ~kIntExternal);
            BrdASetAiStopTriggerCount(board, BrdAGetAiBufferedCount(board));
            BrdASetAiStopTriggerHit(board, 1);
        }
    }
    if ((active & kIntFifoData) == 0 || (BrdAGetAiStatus(board) & kRunning) == 0) return;
    const ULONG c = BrdAGetAiChannels(board);
    const ULONG ringSize = BrdAGetAiMemorySize(board);
    if (c == 0 || ringSize == 0 || BrdAIsAiBufferAllocated(board) == 0) return;

    USHORT buffer[ISRA_DRAIN_SAMPLES];
    const ULONG n = Drain(board, buffer, c);
    const ULONG scans = n / c;

    ULONG first = 0;
    if (BrdAGetAiStartTrigger(board) == kTriggerLevel && (BrdAGetAiStatus(board) & kWaitTrigger)) {
        const USHORT at = board->aiSequencePosition[BrdAGetAiStartLevelChannel(board) % BRDA_CHANNELS];
        bool met = false;
        for (ULONG k = 0; k < scans && !met; ++k) met = at < c && BrdACheckAiStartLevel(board, buffer[k * c + at]) == 0;
        if (!met) return;   // no crossing in this batch: its samples are dropped
        BrdAUpdateAiStatus(board, 1, kWaitTrigger);
        RaiseAi(ext, board, kEventStart);
    }

    for (ULONG k = first; k < scans; ++k) {
        const USHORT* scan = buffer + k * c;
        const ULONG after = (BrdAGetAiBufferWriteIndex(board) + c) % ringSize;
        ULONG position = 0;
        if (EndPosition(board, scan, after, &position) && after == position) {
            EndRepetition(ext, board, scan, c, after);
            return;
        }
        ULONG written = BrdAWriteAiBuffer(board, c, scan);
        if (k + 1 == scans && n > scans * c) written = BrdAWriteAiBuffer(board, n - scans * c, buffer + scans * c);
        const ULONG perEvent = BrdAGetAiEventSamplingTimes(board);
        if (perEvent != 0 && written != 0 && (BrdAGetAiStatus(board) & kDataCount) == 0 &&
            BrdAGetAiBufferedCount(board) >= ULONGLONG(c) * perEvent) {
            BrdAUpdateAiStatus(board, 0, kDataCount);
            if (BrdAGetAiEvent(board) & kEventDataCount) {
                CountDown(ext);
                RaiseAi(ext, board, kEventDataCount);
            }
        }
    }
}

}  // namespace

VOID IsrAiClassA(PDEVICE_EXTENSION Ext, ULONG Mask, ULONG Active)
{
    (void)Mask;
    PBOARD_A_CONTEXT board = Ext->boardA;
    if (BrdAGetAiBoardMemory(board) == 1) AiBoardMemory(Ext, board, Active);
    else AiFifo(Ext, board, Active);
}

VOID IsrAiClassADrainFifo(PDEVICE_EXTENSION Ext)
{
    PBOARD_A_CONTEXT board = Ext->boardA;
    if (board == nullptr || BrdAGetAiBoardMemory(board) == 1) return;
    // One pass takes at most the interrupt buffer; the FIFO holds about as much, so a few
    // passes empty it. A pass that ends the repetition or the run stops the drain.
    for (int pass = 0; pass < 4 && BrdAAiFifoHasData(board); ++pass) {
        if ((BrdAGetAiStatus(board) & (kRunning | kWaitTrigger)) != kRunning) return;
        AiFifo(Ext, board, kIntFifoData);
    }
}

BOOLEAN IsrServeClassA(PDEVICE_EXTENSION Ext)
{
    PBOARD_A_CONTEXT board = Ext->boardA;
    // A board that has left the bus reads all ones: that status is nobody's.
    if (board == nullptr || !DevHardwarePresent(Ext)) return FALSE;
    const ULONG mask = BrdAGetInterruptMask(board);
    const ULONG status = BrdAReadInterruptStatus(board);
    const ULONG active = status & mask;
    if (BrdAGetModelGroup(board) == 0 && active == 0) return FALSE;
    BrdAAckInterrupts(board, status);
    IsrAiClassA(Ext, mask, active);
    IsrAoClassA(Ext, mask, active);
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Analog output.

namespace {

constexpr ULONG kIntAoData = 0x20000 | 0x40000;   // the AO FIFO asks for data
constexpr ULONG kIntAoRunError = 0x80000;
constexpr ULONG kIntAoErrorStop = 0x200000;
constexpr ULONG kAoEventRepeat = 0x10;

VOID RaiseAo(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, ULONG events)
{
    BrdAAddAoPendingEvents(board, events);
    QueueDpc(ext, EVT_PENDING_AO);
}

VOID CountDownAo(PDEVICE_EXTENSION ext) { ext->aoEventCountdown = SHORT(ext->aoEventCountdown - 1); }

VOID StopAo(PBOARD_A_CONTEXT board)
{
    BrdASetInterruptMask(board, 0);
    BrdAStopAo(board);
    BrdAStopPacer(board);
}

// Output ends by itself with the event given (and the status bits, when any).
VOID EndAo(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, ULONG statusBits, ULONG events)
{
    StopAo(board);
    BrdAUpdateAoStatus(board, 1, kRunning);
    if (statusBits != 0) BrdAUpdateAoStatus(board, 0, statusBits);
    BrdASetAoEndFlag(board, 1);
    RaiseAo(ext, board, events);
}

// One refill: at most the 32 values of the local array, whatever the refill count says.
VOID Refill(PBOARD_A_CONTEXT board)
{
    ULONG values[BRDA_AO_REFILL_MAX];
    ULONG n = BrdAGetAoRefillCount(board);
    if (n > BRDA_AO_REFILL_MAX) n = BRDA_AO_REFILL_MAX;
    if (n == 0) return;
    BrdAReadAoBuffer(board, n, values);
    BrdAWriteAoFifo(board, n, values);
}

VOID AoDataRequest(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board)
{
    BrdAIncAoSamplingCount(board);
    const ULONG c = BrdAGetAoChannels(board) != 0 ? BrdAGetAoChannels(board) : 1;
    const ULONG size = BrdAGetAoMemorySize(board);
    const ULONG e = BrdAGetAoEventSamplingTimes(board);
    const ULONG read = BrdAGetAoBufferReadIndex(board);
    const ULONG write = BrdAGetAoBufferWriteIndex(board);
    if (size == 0) return;
    if (BrdAGetAoMemoryType(board) == 0) {
        const ULONG remaining = ((write + size - read) % size) / c;
        if (e >= remaining && (BrdAGetAoStatus(board) & kDataCount) == 0) {
            BrdAUpdateAoStatus(board, 0, kDataCount);
            if (BrdAGetAoEvent(board) & kEventDataCount) {
                RaiseAo(ext, board, kEventDataCount);
                CountDownAo(ext);
            }
        }
        if (remaining == 0) {
            EndAo(ext, board, 0, kEventEnd);
            return;
        }
        Refill(board);
        return;
    }
    const ULONG snap = BrdASnapAoReadIndex(board);
    const ULONG scan = snap / c;
    const bool clear = (BrdAGetAoStatus(board) & kDataCount) == 0;
    const bool later = BrdAGetAoRepeatCountBase(board) != 0;
    const bool due = e != 0 ? scan == e && (clear || later) : clear || (later && snap == 1);
    if (due) {
        BrdAUpdateAoStatus(board, 0, kDataCount);
        if (BrdAGetAoEvent(board) & kEventDataCount) {
            RaiseAo(ext, board, kEventDataCount);
            CountDownAo(ext);
        }
    }
    if (read == write) {   // one pass output
        CountDownAo(ext);
        const ULONG done = BrdAGetAoRepeatCount(board) + 1;
        BrdASetAoRepeatCount(board, done);
        BrdASetAoBufferReadIndex(board, 0);
        const ULONG times = BrdAGetAoRepeatTimes(board);
        if (times != 0 && times == done) {
            BrdASetInterruptMask(board, 0);
            BrdAStopAo(board);
            BrdAUpdateAoStatus(board, 1, kRunning);
            BrdASetAoEndFlag(board, 1);
            BrdASetAoRepeatCountBase(board, BrdAGetAoRepeatCountBase(board) + done);
            BrdASetAoRepeatCount(board, 0);
            RaiseAo(ext, board, kEventEnd);
            return;
        }
        BrdAUpdateAoStatus(board, 0, kWaitTrigger);
        RaiseAo(ext, board, kAoEventRepeat);
        const USHORT start = BrdAGetAoStartTrigger(board);
        if (start == 1 || start == 2) {
            BrdAStopAo(board);
            return;
        }
    }
    Refill(board);
}

}  // namespace

VOID IsrAoClassA(PDEVICE_EXTENSION Ext, ULONG Mask, ULONG Active)
{
    (void)Mask;
    PBOARD_A_CONTEXT board = Ext->boardA;
    const ULONG status = BrdAGetAoStatus(board);
    if (Active & kIntExternalStop) {
        EndAo(Ext, board, kError, kEventError);
        return;
    }
    if (Active & kIntExternalTrigger) {
        if (status & kWaitTrigger) {
            const USHORT stop = BrdAGetAoStopTrigger(board);
            if (stop != 1 && stop != 2) {
                BrdAStopPacer(board);
                BrdASetInterruptMask(board, BrdAGetInterruptMask(board) & ~kIntExternal);
            }
            BrdAWriteControl4(board);
            BrdAWriteControl8(board);
            BrdAUpdateAoStatus(board, 1, kWaitTrigger);
            RaiseAo(Ext, board, kEventStart);
            return;
        }
        if (status & kRunning) {
            EndAo(Ext, board, 0, kEventEnd);
            return;
        }
    }
    if (Active & kIntAoRunError) {
        if (status & kRunning) EndAo(Ext, board, kErrors, kEventError);
        return;
    }
    if (Active & kIntAoErrorStop) {
        EndAo(Ext, board, kError, kEventError);
        return;
    }
    if ((Active & kIntAoData) && (status & kRunning)) AoDataRequest(Ext, board);
}
