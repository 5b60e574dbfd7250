// The demo device's analog input and output on its kernel timers. Analog input: each expiry produces as many scans as
// the sampling clock gives in the timer's period (at least 10 ms), from the demo waveforms of
// the class-A board object, into the driver ring, and evaluates the start level, the data
// count and the end of a repetition as the interrupt path of a FIFO board does. Analog output:
// each expiry takes the scans of the output clock from the AO ring (and discards them), with
// the data count, the end of a FIFO-type run when the ring is empty and the passes of a
// ring-type one.
//
// The DPC changes the board object holding `lock`, as the request handlers do (the demo
// device has no interrupt to synchronise with); it finds the object there or not at all, since
// the last close takes it away under `lock` after cancelling the timer and flushing the DPCs.
// Event requests are completed after `lock` is released.
#include "DemoDevice.h"

#include "BoardA/BrdA.h"
#include "DeviceExtension.h"
#include "EventRequests.h"

namespace {

constexpr ULONG kRunning = 0x1;
constexpr ULONG kWaitTrigger = 0x2;
constexpr ULONG kDataCount = 0x10;
constexpr ULONG kOverflow = 0x10000;
constexpr ULONG kEventStart = 0x2;
constexpr ULONG kEventRepeat = 0x10;
constexpr ULONG kEventEnd = 0x20;
constexpr ULONG kEventDataCount = 0x80;
constexpr ULONG kEventOverflow = 0x10000;

constexpr ULONG kPeriodUs = 10000;       // the shortest timer period
constexpr USHORT kDemoChannels = 8;      // demo waveforms, one per channel 0-7
constexpr USHORT kTriggerLevel = 3;
constexpr USHORT kStopByNothing = 4;

// What one expiry leaves to do once `lock` is released.
struct Outcome {
    bool complete = false;
    bool cancel = false;
};

VOID CountDown(PDEVICE_EXTENSION ext) { ext->aiEventCountdown = SHORT(ext->aiEventCountdown - 1); }

// Whether the scan just written (write index w after it, r repetitions done before it) ends
// the repetition.
bool StopsHere(PBOARD_A_CONTEXT board, const USHORT* scan, ULONG c, ULONG w, ULONG r)
{
    const ULONG size = BrdAGetAiMemorySize(board);
    const ULONG d = BrdAGetAiStopDelayTimes(board);
    ULONGLONG target = 0;
    switch (BrdAGetAiStopTrigger(board)) {
    case 0:
        BrdASetAiStopTriggerCount(board, w);
        target = BrdAGetAiEventBaseCount(board) + (ULONGLONG(d) + BrdAGetAiStopTimes(board)) * (ULONGLONG(r) + 1) * c;
        break;
    case kTriggerLevel:
        if (BrdAGetAiStopTriggerHit(board) == 0) {
            const USHORT at = board->aiSequencePosition[BrdAGetAiStopLevelChannel(board) % BRDA_CHANNELS];
            if (at >= c || BrdACheckAiStopLevel(board, scan[at]) != 0) return false;
            BrdASetAiStopTriggerCount(board, w);
            BrdASetAiStopTriggerHit(board, 1);
            target = ULONGLONG(w) + ULONGLONG(d) * c;
        } else {
            target = ULONGLONG(BrdAGetAiStopTriggerCount(board)) + ULONGLONG(d) * c;
        }
        break;
    case kStopByNothing: return false;
    default: return w == 0;   // the ring wrapped
    }
    const ULONGLONG lap = target / size;
    return w == ULONG(target % size) && (lap == 0 || BrdAGetAiBufferLap(board) == lap);
}

// One expiry's scans. Runs holding `lock`.
Outcome ProduceScans(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board)
{
    Outcome out;
    const ULONG clock = BrdAGetAiSamplingClockUs(board);
    const ULONG scans = clock > kPeriodUs || clock == 0 ? 1 : kPeriodUs / clock;
    const ULONG c = BrdAGetAiChannels(board);
    if (c == 0 || c > BRDA_CHANNELS || BrdAIsAiBufferAllocated(board) == 0 || BrdAGetAiMemorySize(board) == 0) return out;
    for (ULONG k = 0; k < scans; ++k) {
        if ((BrdAGetAiStatus(board) & kOverflow) == 0 && BrdAGetAiBufferOverflow(board) == 1) {
            const bool fifoType = BrdAGetAiMemoryType(board) == 0;
            if (fifoType) {
                BrdAUpdateAiStatus(board, 1, kRunning);
                BrdASetAiEndFlag(board, 1);
            }
            BrdAUpdateAiStatus(board, 0, kOverflow);
            BrdAAddAiPendingEvents(board, kEventOverflow);
            out.complete = true;
            if (fifoType) {
                out.cancel = true;
                return out;
            }
        }

        USHORT points[kDemoChannels];
        for (USHORT ch = 0; ch < kDemoChannels; ++ch) points[ch] = BrdANextDemoSample(board, ch);
        USHORT scan[BRDA_CHANNELS];
        for (ULONG i = 0; i < c; ++i) scan[i] = points[BrdAGetAiChannelSequence(board, i) & (kDemoChannels - 1)];

        if (BrdAGetAiStartTrigger(board) == kTriggerLevel && (BrdAGetAiStatus(board) & kWaitTrigger)) {
            const USHORT at = board->aiSequencePosition[BrdAGetAiStartLevelChannel(board) % BRDA_CHANNELS];
            if (at >= c || BrdACheckAiStartLevel(board, scan[at]) != 0) return out;   // the rest of this expiry waits
            BrdAUpdateAiStatus(board, 1, kWaitTrigger);
            if (BrdAGetAiEvent(board) & kEventStart) {
                BrdAAddAiPendingEvents(board, kEventStart);
                out.complete = true;
                CountDown(ext);
            }
        }

        const ULONG r = BrdAGetAiRepeatCount(board);
        const ULONG w = BrdAWriteAiBuffer(board, c, scan);
        const ULONG perEvent = BrdAGetAiEventSamplingTimes(board);
        if (perEvent != 0 && w != 0 && (BrdAGetAiStatus(board) & kDataCount) == 0 &&
            BrdAGetAiBufferedCount(board) >= BrdAGetAiEventBaseCount(board) + ULONGLONG(c) * perEvent) {
            BrdAUpdateAiStatus(board, 0, kDataCount);
            if (BrdAGetAiEvent(board) & kEventDataCount) {
                BrdAAddAiPendingEvents(board, kEventDataCount);
                out.complete = true;
                CountDown(ext);
            }
        }

        if (!StopsHere(board, scan, c, w, r)) continue;
        BrdASetAiRepeatCount(board, r + 1);
        BrdASetAiStopTriggerHit(board, 0);
        BrdASetInterruptMask(board, 0);
        BrdAStopAi(board);
        BrdAStopPacer(board);
        const ULONG times = BrdAGetAiRepeatTimes(board);
        if (times != 0 && times == r + 1) {
            BrdAUpdateAiStatus(board, 1, kRunning);
            BrdAAddAiPendingEvents(board, kEventEnd);
            BrdASetAiEventBaseCount(board, w);
            BrdASetAiEndFlag(board, 1);
            BrdASetAiRepeatCountBase(board, BrdAGetAiRepeatCountBase(board) + r + 1);
            BrdASetAiRepeatCount(board, 0);
        } else {
            // The next wait request re-arms the timer for the next repetition.
            BrdAUpdateAiStatus(board, 0, kWaitTrigger);
            BrdAAddAiPendingEvents(board, kEventRepeat);
            CountDown(ext);
        }
        out.cancel = true;
        out.complete = true;
        return out;
    }
    return out;
}

}  // namespace

VOID DpcAiDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)SystemArgument1, (void)SystemArgument2;
    const auto ext = static_cast<PDEVICE_EXTENSION>(DeferredContext);
    Outcome out;
    KeAcquireSpinLockAtDpcLevel(&ext->lock);
    PBOARD_A_CONTEXT board = ext->boardA;
    if (board != nullptr && BrdAGetModelCode(board) == BRDA_MODEL_DEMO && (BrdAGetAiStatus(board) & kRunning))
        out = ProduceScans(ext, board);
    KeReleaseSpinLockFromDpcLevel(&ext->lock);
    if (out.cancel) KeCancelTimer(&ext->aiTimer);
    if (out.complete) EvtCompleteAiIrp(ext);
}

namespace {

constexpr ULONG kAoRepeat = 0x10;
constexpr ULONG kAoPendingBit = 0x100;

VOID CountDownAo(PDEVICE_EXTENSION ext) { ext->aoEventCountdown = SHORT(ext->aoEventCountdown - 1); }

// One expiry's output scans. Runs holding `lock`.
Outcome ConsumeScans(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board)
{
    Outcome out;
    const ULONG clock = BrdAGetAoSamplingClockUs(board);
    const ULONG scans = clock > kPeriodUs || clock == 0 ? 1 : kPeriodUs / clock;
    const ULONG c = BrdAGetAoChannels(board) != 0 ? BrdAGetAoChannels(board) : 1;
    const ULONG size = BrdAGetAoMemorySize(board);
    const ULONG e = BrdAGetAoEventSamplingTimes(board);
    if (BrdAIsAoBufferAllocated(board) == 0 || size == 0 || c > BRDA_CHANNELS) return out;
    ULONG taken[BRDA_CHANNELS];
    for (ULONG k = 0; k < scans; ++k) {
        BrdAReadAoBuffer(board, c, taken);   // output nowhere: the demo device has no outputs
        BrdAIncAoSamplingCount(board);
        const ULONG r = BrdAGetAoBufferReadIndex(board);
        const ULONG w = BrdAGetAoBufferWriteIndex(board);
        if (BrdAGetAoMemoryType(board) == 0) {
            const ULONG left = (r > w ? w + size - r : w - r) / c;
            if (e >= left && (BrdAGetAoStatus(board) & kDataCount) == 0) {
                BrdAUpdateAoStatus(board, 0, kDataCount);
                if (BrdAGetAoEvent(board) & kEventDataCount) {
                    BrdAAddAoPendingEvents(board, kEventDataCount);
                    out.complete = true;
                    CountDownAo(ext);
                }
            }
            if (left == 0) {
                BrdASetInterruptMask(board, 0);
                BrdAStopAo(board);
                BrdAUpdateAoStatus(board, 1, kRunning);
                BrdAAddAoPendingEvents(board, kEventEnd);
                BrdASetAoEndFlag(board, 1);
                out.cancel = out.complete = true;
                return out;
            }
            continue;
        }
        const ULONG s = BrdASnapAoReadIndex(board) / c;
        const bool clear = (BrdAGetAoStatus(board) & kDataCount) == 0;
        const bool later = BrdAGetAoRepeatCountBase(board) != 0;
        if ((e == 0 && (clear || (later && r == 1))) || (e == s && (clear || later))) {
            BrdAUpdateAoStatus(board, 0, kDataCount);
            if (BrdAGetAoEvent(board) & kEventDataCount) {
                BrdAAddAoPendingEvents(board, kEventDataCount);
                InterlockedOr(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), LONG(kAoPendingBit));
                KeInsertQueueDpc(&ext->dpc, nullptr, ext);
                CountDownAo(ext);
            }
        }
        if (r == w) {   // one pass of the data output
            CountDownAo(ext);
            const ULONG done = BrdAGetAoRepeatCount(board) + 1;
            BrdASetAoRepeatCount(board, done);
            BrdASetAoBufferReadIndex(board, 0);
            const ULONG times = BrdAGetAoRepeatTimes(board);
            if (times != 0 && times == done) {
                BrdASetInterruptMask(board, 0);
                BrdAStopAo(board);
                BrdAUpdateAoStatus(board, 1, kRunning);
                BrdAAddAoPendingEvents(board, kEventEnd);
                BrdASetAoEndFlag(board, 1);
                BrdASetAoRepeatCountBase(board, BrdAGetAoRepeatCountBase(board) + done);
                BrdASetAoRepeatCount(board, 0);
            } else {
                BrdAUpdateAoStatus(board, 0, kWaitTrigger);
                BrdAAddAoPendingEvents(board, kAoRepeat);
            }
            out.cancel = out.complete = true;
            return out;
        }
    }
    return out;
}

}  // namespace

VOID DpcAoDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)SystemArgument1, (void)SystemArgument2;
    const auto ext = static_cast<PDEVICE_EXTENSION>(DeferredContext);
    Outcome out;
    KeAcquireSpinLockAtDpcLevel(&ext->lock);
    PBOARD_A_CONTEXT board = ext->boardA;
    if (board != nullptr && BrdAGetModelCode(board) == BRDA_MODEL_DEMO && (BrdAGetAoStatus(board) & kRunning))
        out = ConsumeScans(ext, board);
    KeReleaseSpinLockFromDpcLevel(&ext->lock);
    if (out.cancel) KeCancelTimer(&ext->aoTimer);
    if (out.complete) EvtCompleteAoIrp(ext);
}
