// Analog-input engine of the class-A board object: the accessors and checks of the unit's
// settings, the polled single and multi-channel conversions of each dialect, the level
// detectors, the on-board memory counters of dialect E, the driver ring that the interrupt
// path and the demo timer fill on FIFO boards, and the status and end bookkeeping.
#include "BrdA.h"
#include "RegA.h"

namespace {

constexpr ULONG kModel1000ClockUs = 10;        // model 1000 converts at 10 µs per channel
// Only the sample count repeats its reads this many times; BrdAReadAiWritePosition makes one
// attempt and leaves any repeat to its caller.
constexpr ULONG kPositionAttempts = 10;        // consistent-read attempts of the write position
constexpr ULONG kPositionSpreadCount = 32;     // the three reads of the sample count may differ by less
constexpr ULONG kPositionSpreadRead = 15;      // the three reads of the write position may differ by less
constexpr UCHAR kPositionLatched = 0x80;       // register 36: the write position reads consistently
constexpr ULONG kCounterMask = 0xFFFFFF;       // the 24-bit position counters

// Model codes 4 to 7 are handled alike in the trigger checks and in the single conversion, so one
// range test stands for all four.
bool IsQ(USHORT m) { return m >= 4 && m <= 7; }
bool IsDemo(USHORT m) { return m == BRDA_MODEL_DEMO; }
REGA_DIALECT Dialect(PBOARD_A_CONTEXT b) { return RegAGetDialect(b->modelCode); }

// Reads a status bit until it is set, at most REGA_BUSY_LIMIT times.
template <typename Read>
bool PollSet(Read&& read)
{
    // The limit counts reads, not time, so the longest wait depends on how long one register
    // access takes. A bit that stays clear ends in false instead of hanging the caller.
    for (ULONG i = 0; i < REGA_BUSY_LIMIT; ++i) {
        if (read() != 0) return true;
    }
    return false;
}

bool FifoReady(PBOARD_A_CONTEXT b)
{
    return PollSet([&] { return BrdAAiFifoHasData(b); });
}

// The settings every polled conversion through the sequencer shares: `channels` from position
// 0, internal clock, one scan, interrupts off.
VOID CommonConversionSettings(PBOARD_A_CONTEXT b, ULONG channels)
{
    // These writes replace the acquisition settings held in the board object and nothing here
    // restores them, so a later run has to set its own channels, clock type, stop times and
    // interrupt mask again.
    b->aiChannels = static_cast<USHORT>(channels);
    b->aiClockType = 0;
    BrdASetAiStopTimes(b, 1);
    BrdASetInterruptMask(b, 0);
}

// One detector step (see BrdACheckAiStartLevel).
USHORT CheckLevel(ULONG sample, USHORT direction, ULONG t1, ULONG t2, USHORT* a, USHORT* b)
{
    // Result 0 means the level condition is met, 1 not yet, 2 that latch a was just set and 3 that
    // latch b was. A bad direction or latch value also gives 1, so such a detector never fires.
    if (direction > 2 || *a > 1 || *b > 1) return 1;
    // Direction 1 is a rising crossing: the signal must first be at or below t1, then reach t2.
    // With t1 = 100 and t2 = 200, the samples 150, 90, 150, 210 give 1, 2, 1, 0.
    if (direction == 1) {
        if (*a == 0) {
            if (sample > t1) return 1;
            *a = 1;
            return 2;
        }
        // The latch stays set after a hit, so each further sample at or above t2 gives 0 again
        // until the caller clears the latch through its setter.
        return sample >= t2 ? 0 : 1;
    }
    // Direction 0 watches for both crossings and lets either one finish. Setting a latch returns
    // at once, so one sample never both arms and completes: with t1 = t2 = 100, the samples 90,
    // 120 give 2, then 0.
    if (direction == 0) {
        if (*a == 0 && sample <= t1) {
            *a = 1;
            return 2;
        }
        if (*a == 1 && sample >= t2) return 0;
    }
    // The falling half serves direction 2, and direction 0 when the rising half has not returned.
    // It arms at or above t1 and completes at or below t2: with t1 = 200 and t2 = 100, the samples
    // 210, 150, 90 give 3, 1, 0.
    if (*b == 0) {
        if (sample < t1) return 1;
        *b = 1;
        return 3;
    }
    return sample <= t2 ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Accessors.

USHORT BrdAGetAiChannels(PBOARD_A_CONTEXT Board) { return Board->aiChannels; }
VOID BrdASetAiChannels(PBOARD_A_CONTEXT Board, USHORT Channels) { Board->aiChannels = Channels; }
VOID BrdAGetAiRanges(PBOARD_A_CONTEXT Board, ULONG Count, PUSHORT Ranges)
{
    // A Count above BRDA_CHANNELS is cut short, and the entries of Ranges past that point keep
    // whatever the caller had in them.
    for (ULONG i = 0; i < Count && i < BRDA_CHANNELS; ++i) Ranges[i] = Board->aiRange[i];
}
ULONG BrdAGetAiStopTimes(PBOARD_A_CONTEXT Board) { return Board->aiStopTimes; }
VOID BrdAGetAiScanClock(PBOARD_A_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->aiScanClockUs;
    *Ns = Board->aiScanClockNs;
}
VOID BrdAGetAiSamplingClock(PBOARD_A_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->aiSamplingClockUs;
    *Ns = Board->aiSamplingClockNs;
}
ULONG BrdAGetAiSamplingClockUs(PBOARD_A_CONTEXT Board) { return Board->aiSamplingClockUs; }
ULONG BrdAGetAiMinSamplingClock(PBOARD_A_CONTEXT Board) { return Board->aiSamplingClockMin; }
USHORT BrdAGetAiStartTrigger(PBOARD_A_CONTEXT Board) { return Board->aiStartTrigger; }
VOID BrdASetAiStartTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger) { Board->aiStartTrigger = Trigger; }
USHORT BrdAGetAiStopTrigger(PBOARD_A_CONTEXT Board) { return Board->aiStopTrigger; }
VOID BrdASetAiStopTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger) { Board->aiStopTrigger = Trigger; }
ULONG BrdAGetAiStopDelayTimes(PBOARD_A_CONTEXT Board) { return Board->aiStopDelayTimes; }
USHORT BrdAGetAiClockType(PBOARD_A_CONTEXT Board) { return Board->aiClockType; }
VOID BrdASetAiClockType(PBOARD_A_CONTEXT Board, USHORT Type) { Board->aiClockType = Type; }
USHORT BrdAGetAiMemoryType(PBOARD_A_CONTEXT Board) { return Board->aiMemoryType; }
VOID BrdASetAiMemoryType(PBOARD_A_CONTEXT Board, USHORT Type) { Board->aiMemoryType = Type; }
ULONG BrdAGetAiRepeatTimes(PBOARD_A_CONTEXT Board) { return Board->aiRepeatTimes; }
ULONG BrdAGetAiRepeatCount(PBOARD_A_CONTEXT Board) { return Board->aiRepeatCount; }
VOID BrdASetAiRepeatCount(PBOARD_A_CONTEXT Board, ULONG Count) { Board->aiRepeatCount = Count; }
ULONG BrdAGetAiRepeatCountBase(PBOARD_A_CONTEXT Board) { return Board->aiRepeatCountBase; }
VOID BrdASetAiRepeatCountBase(PBOARD_A_CONTEXT Board, ULONG Count) { Board->aiRepeatCountBase = Count; }
USHORT BrdAIsAiStartLevelSupported(PBOARD_A_CONTEXT Board) { return Board->aiStartLevelSupported; }
USHORT BrdAIsAiStopLevelSupported(PBOARD_A_CONTEXT Board) { return Board->aiStopLevelSupported; }
ULONG BrdAGetAiStartLevel(PBOARD_A_CONTEXT Board) { return Board->aiStartLevel; }
ULONG BrdAGetAiStopLevel(PBOARD_A_CONTEXT Board) { return Board->aiStopLevel; }
USHORT BrdAGetAiStartLevelChannel(PBOARD_A_CONTEXT Board) { return Board->aiStartLevelChannel; }
USHORT BrdAGetAiStopLevelChannel(PBOARD_A_CONTEXT Board) { return Board->aiStopLevelChannel; }
USHORT BrdAGetAiStartLevelDirection(PBOARD_A_CONTEXT Board) { return Board->aiStartLevelDirection; }
VOID BrdASetAiStartLevelDirection(PBOARD_A_CONTEXT Board, USHORT Direction) { Board->aiStartLevelDirection = Direction; }
USHORT BrdAGetAiStopLevelDirection(PBOARD_A_CONTEXT Board) { return Board->aiStopLevelDirection; }
VOID BrdASetAiStopLevelDirection(PBOARD_A_CONTEXT Board, USHORT Direction) { Board->aiStopLevelDirection = Direction; }
VOID BrdASetAiStartDetectA(PBOARD_A_CONTEXT Board, USHORT State) { Board->aiStartDetectA = State; }
VOID BrdASetAiStartDetectB(PBOARD_A_CONTEXT Board, USHORT State) { Board->aiStartDetectB = State; }
VOID BrdASetAiStopDetectA(PBOARD_A_CONTEXT Board, USHORT State) { Board->aiStopDetectA = State; }
VOID BrdASetAiStopDetectB(PBOARD_A_CONTEXT Board, USHORT State) { Board->aiStopDetectB = State; }
ULONG BrdAGetAiEvent(PBOARD_A_CONTEXT Board) { return Board->aiEvent; }
VOID BrdASetAiEvent(PBOARD_A_CONTEXT Board, ULONG Mask) { Board->aiEvent = Mask; }
ULONG BrdAGetAiEventSamplingTimes(PBOARD_A_CONTEXT Board) { return Board->aiEventSamplingTimes; }
VOID BrdASetAiEventSamplingTimes(PBOARD_A_CONTEXT Board, ULONG Times) { Board->aiEventSamplingTimes = Times; }
ULONG BrdAGetAiPendingEvents(PBOARD_A_CONTEXT Board) { return Board->aiPendingEvents; }
VOID BrdAAddAiPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits) { Board->aiPendingEvents |= Bits; }
VOID BrdAClearAiPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits) { Board->aiPendingEvents &= ~Bits; }
USHORT BrdAGetAiEndFlag(PBOARD_A_CONTEXT Board) { return Board->aiEnded; }
VOID BrdASetAiEndFlag(PBOARD_A_CONTEXT Board, USHORT Ended) { Board->aiEnded = Ended; }
USHORT BrdAGetAiStopTriggerHit(PBOARD_A_CONTEXT Board) { return Board->aiStopTriggerHit; }
VOID BrdASetAiStopTriggerHit(PBOARD_A_CONTEXT Board, USHORT Hit) { Board->aiStopTriggerHit = Hit; }
ULONG BrdAGetAiMemorySize(PBOARD_A_CONTEXT Board) { return Board->aiRingSize; }
// The size also matters without a driver ring: BrdAGetAiBoardSampleCount uses it as the wrap
// length of the on-board position counters.
VOID BrdASetAiMemorySize(PBOARD_A_CONTEXT Board, ULONG Size)
{
    // No request reaches this; an allocated ring never wraps beyond what it holds.
    if (Board->aiRingAllocated == 0) Board->aiRingSize = Size;
}
ULONG BrdAGetAiBufferLap(PBOARD_A_CONTEXT Board) { return Board->aiRingLaps; }
ULONG BrdAGetAiBufferWriteIndex(PBOARD_A_CONTEXT Board) { return Board->aiRingWrite; }
// The index is stored unchecked and must be below aiRingSize, because BrdAWriteAiBuffer stores a
// sample at it before testing for the wrap.
VOID BrdASetAiBufferWriteIndex(PBOARD_A_CONTEXT Board, ULONG Index) { Board->aiRingWrite = Index; }
// The same bound holds here: BrdAReadAiBuffer fetches from this index before it wraps it.
VOID BrdASetAiBufferReadIndex(PBOARD_A_CONTEXT Board, ULONG Index) { Board->aiRingRead = Index; }
UCHAR BrdAGetAiBufferOverflow(PBOARD_A_CONTEXT Board) { return Board->aiRingOverflow; }
USHORT BrdAIsAiBufferAllocated(PBOARD_A_CONTEXT Board) { return Board->aiRingAllocated; }
ULONG BrdAGetAiStopTriggerCount(PBOARD_A_CONTEXT Board) { return Board->aiStopTriggerCount; }
VOID BrdASetAiStopTriggerCount(PBOARD_A_CONTEXT Board, ULONG Count) { Board->aiStopTriggerCount = Count; }
ULONG BrdAGetAiEventBaseCount(PBOARD_A_CONTEXT Board) { return Board->aiRunBase; }
VOID BrdASetAiEventBaseCount(PBOARD_A_CONTEXT Board, ULONG Count) { Board->aiRunBase = Count; }
USHORT BrdAGetAiChannelSequence(PBOARD_A_CONTEXT Board, ULONG Position)
{
    // A position outside the table gives 0, which a caller cannot tell from a real entry for
    // channel 0.
    return Position < BRDA_CHANNELS ? Board->aiSequence[Position] : 0;
}
VOID BrdASetAiArmed(PBOARD_A_CONTEXT Board, USHORT Armed) { Board->aiArmed = Armed; }

USHORT BrdAUpdateAiStatus(PBOARD_A_CONTEXT Board, USHORT Mode, ULONG Bits)
{
    // Mode 0 sets the given bits and any other mode clears them; the remaining status bits are
    // kept in both cases.
    if (Mode == 0) Board->aiStatus |= Bits;
    else Board->aiStatus &= ~Bits;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Checks.

USHORT BrdACheckAiScanClock(PBOARD_A_CONTEXT Board, ULONG Us)
{
    // Both limits are themselves accepted. Only the microsecond part is compared, so a nanosecond
    // part plays no role in the check.
    return Us >= Board->aiScanClockMin && Us <= Board->aiScanClockMax ? 1 : 0;
}

USHORT BrdACheckAiSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us)
{
    return Us >= Board->aiSamplingClockMin && Us <= Board->aiSamplingClockMax ? 1 : 0;
}

// As in the other checks, 1 means accepted and 0 refused. The one refusal is clock type 1 on the
// demo model.
USHORT BrdACheckAiClockType(PBOARD_A_CONTEXT Board, ULONG Type) { return IsDemo(Board->modelCode) && Type == 1 ? 0 : 1; }

// Has the same signature as the checks that take a board and a ULONG, so it can stand where a
// setting has no limits to test.
USHORT BrdAAcceptAny(PBOARD_A_CONTEXT Board, ULONG Value)
{
    (void)Board, (void)Value;
    return 1;
}

USHORT BrdACheckAiStartTrigger(PBOARD_A_CONTEXT Board, ULONG Trigger)
{
    const USHORT m = Board->modelCode;
    // The trigger checks list what is refused, so any value not named passes. The dialect is
    // tested ahead of the model codes, so a dialect E board never reaches the model rules below.
    if (Dialect(Board) == REGA_E) return Trigger == 4 || Trigger == 5 ? 0 : 1;
    if (IsQ(m)) return Trigger == 1 || Trigger == 4 || Trigger == 5 ? 0 : 1;
    if (m == 1000 || IsDemo(m)) return Trigger == 1 || Trigger == 2 || Trigger == 4 || Trigger == 5 ? 0 : 1;
    return 1;
}

USHORT BrdACheckAiStopTrigger(PBOARD_A_CONTEXT Board, ULONG Trigger)
{
    const USHORT m = Board->modelCode;
    // The stop side refuses 5 and 6 where the start side refuses 4 and 5, so a trigger number
    // valid for one end of a run may be invalid for the other.
    if (Dialect(Board) == REGA_E) return Trigger == 5 || Trigger == 6 ? 0 : 1;
    if (IsQ(m)) return Trigger == 1 || Trigger == 5 || Trigger == 6 ? 0 : 1;
    if (m == 1000 || IsDemo(m)) return Trigger == 1 || Trigger == 2 || Trigger == 5 || Trigger == 6 ? 0 : 1;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Board status and data.

USHORT BrdAAiFifoHasData(PBOARD_A_CONTEXT Board) { return RegAReadFifoNotEmpty(Board->modelCode, Board->portBase) != 0 ? 1 : 0; }
USHORT BrdAIsAiHardwareBusy(PBOARD_A_CONTEXT Board) { return RegAReadHwBusy(Board->modelCode, Board->portBase) != 0 ? 1 : 0; }
USHORT BrdAReadRunStatus(PBOARD_A_CONTEXT Board) { return RegAReadRunStatus(Board->modelCode, Board->portBase) != 0 ? 1 : 0; }
ULONG BrdAReadAiFifo(PBOARD_A_CONTEXT Board) { return RegAReadAiData(Board->modelCode, Board->portBase); }
VOID BrdAReadAiFifoBlock(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Samples)
{
    RegAReadAiDataBlock(Board->modelCode, Board->portBase, Count, Samples);
}

// The count is the distance from the start position to the write position in board memory. It does
// not consume samples, so it can be called repeatedly while a run is going on.
ULONG BrdAGetAiBoardSampleCount(PBOARD_A_CONTEXT Board)
{
    const USHORT m = Board->modelCode;
    const USHORT base = Board->portBase;
    const ULONG start = RegAReadCounter19(m, base);
    ULONG write = 0;
    // With the latched bit set, one read of the counter is enough. Otherwise the counter may move
    // during the reads, so several are compared.
    if ((RegAReadStatus36(m, base) & kPositionLatched) != 0) {
        write = RegAReadCounter18(m, base);
    } else {
        bool consistent = false;
        for (ULONG attempt = 0; attempt < kPositionAttempts && !consistent; ++attempt) {
            const ULONG first = RegAReadCounter18(m, base);
            const ULONG second = RegAReadCounter18(m, base);
            const ULONG third = RegAReadCounter18(m, base);
            consistent = first <= second && second <= third && second - first < kPositionSpreadCount;
            write = third;
        }
        // 0xFFFFFFFF reports that no attempt gave an agreeing group of reads; it is not a count.
        if (!consistent) return 0xFFFFFFFF;
    }
    // A write position below the start has wrapped once. With a size of 1000, start 900 and write
    // 50, the count is 50 + 1000 - 900 = 150. Equal positions give 0, so a full lap looks like no
    // samples.
    return write >= start ? write - start : write + Board->aiRingSize - start;
}

// Gives the raw counter value, not a distance from the start position, and 0xFFFFFFFF when the
// reads disagree.
ULONG BrdAReadAiWritePosition(PBOARD_A_CONTEXT Board)
{
    const USHORT m = Board->modelCode;
    const USHORT base = Board->portBase;
    if ((RegAReadStatus36(m, base) & kPositionLatched) != 0) return RegAReadCounter18(m, base);
    const ULONG first = RegAReadCounter18(m, base);
    const ULONG second = RegAReadCounter18(m, base);
    const ULONG third = RegAReadCounter18(m, base);
    // The reads must not fall and must span less than 15: 100, 104, 110 gives 110, while 100, 104,
    // 115 is rejected. A counter that wraps between two reads fails the order test as well.
    if (first <= second && second <= third && third - first < kPositionSpreadRead) return third;
    return 0xFFFFFFFF;
}

VOID BrdAWriteAiStartPosition(PBOARD_A_CONTEXT Board, ULONG Position)
{
    // Bits above the 24-bit counter are dropped, so 0x1000005 is written as 5.
    RegAWriteStartPosition(Board->modelCode, Board->portBase, Position & kCounterMask);
}

ULONG BrdAReadAiStopTriggerCounter(PBOARD_A_CONTEXT Board) { return RegAReadStopPosition(Board->modelCode, Board->portBase); }

// ---------------------------------------------------------------------------------------
// Configuration and control.

VOID BrdAWriteAiConfig(PBOARD_A_CONTEXT Board)
{
    // The register layer sees only this snapshot, so a setting changed in the board object reaches
    // the hardware only when this method is called again.
    REGA_AI_CONFIG config{};
    config.channels = Board->aiChannels;
    config.startTrigger = Board->aiStartTrigger;
    config.stopTrigger = Board->aiStopTrigger;
    config.clockType = Board->aiClockType;
    config.memoryType = Board->aiMemoryType;
    // Only whether repeating is wanted goes to the registers; the number of repeats stays in the
    // board object.
    config.repeat = Board->aiRepeatTimes != 0 ? 1 : 0;
    config.armed = Board->aiArmed;
    config.interruptMask = Board->intMask;
    config.inputMethod = Board->aiInputMethod;
    config.stopTimes = Board->aiStopTimes;
    // Dialect E gets the interrupt mask through a write of its own, made before the mode is
    // written.
    if (Dialect(Board) == REGA_E) RegAWriteInterruptMask(Board->modelCode, Board->portBase, Board->intMask);
    RegAWriteAiMode(Board->modelCode, Board->portBase, &config);
}

VOID BrdAWriteAiScanLength(PBOARD_A_CONTEXT Board)
{
    // A single channel is selected directly from sequence position 0, so that entry must be set
    // before this call. With more channels only the scan length is written here.
    if (Board->aiChannels == 1) RegASelectAiChannel(Board->modelCode, Board->portBase, Board->aiSequence[0]);
    else RegAWriteScanLength(Board->modelCode, Board->portBase, Board->aiChannels);
}

VOID BrdAResetAiFifo(PBOARD_A_CONTEXT Board) { RegAResetAiFifo(Board->modelCode, Board->portBase); }
VOID BrdAStopAi(PBOARD_A_CONTEXT Board) { RegAStopAi(Board->modelCode, Board->portBase); }
VOID BrdAIssueStartCommand(PBOARD_A_CONTEXT Board) { RegAIssueStart(Board->modelCode, Board->portBase); }
VOID BrdAStopPacer(PBOARD_A_CONTEXT Board) { RegAStopPacer(Board->modelCode, Board->portBase); }
VOID BrdAWriteControl4(PBOARD_A_CONTEXT Board) { RegAWriteControl4(Board->modelCode, Board->portBase); }
VOID BrdAWriteControl8(PBOARD_A_CONTEXT Board) { RegAWriteControl8(Board->modelCode, Board->portBase); }
VOID BrdASetModeRegister(PBOARD_A_CONTEXT Board, ULONG Value) { RegAWriteModeRegister(Board->modelCode, Board->portBase, Value); }

// ---------------------------------------------------------------------------------------
// Polled conversions.

ULONG BrdASingleAi(PBOARD_A_CONTEXT Board, ULONG Channel)
{
    const USHORT m = Board->modelCode;
    // convError separates the outcomes, since a returned 0 can also be a genuine sample: 0 is
    // success, 1 a timeout or failed read, 2 a bad channel or unsupported board.
    if (Channel >= BRDA_CHANNELS) {
        Board->convError = 2;
        return 0;
    }
    const REGA_DIALECT dialect = Dialect(Board);
    if (dialect == REGA_E || IsQ(m) || m == 1000) {
        // Emptying the FIFO first keeps samples of an earlier run from being taken as the result
        // of this conversion.
        BrdAResetAiFifo(Board);
        if (dialect == REGA_E) {
            Board->aiStartTrigger = 0;
            Board->aiStopTrigger = 0;
            Board->aiMemoryType = 0;
            // Model 9 runs both clocks one microsecond above the sampling minimum. The other
            // dialect E models use the scan clock as the sampling period, which fits because the
            // scan has only one channel.
            if (m == 9) {
                BrdASetAiSamplingClockUs(Board, Board->aiSamplingClockMin + 1);
                BrdASetAiScanClockUs(Board, Board->aiSamplingClockMin + 1);
            } else {
                BrdASetAiSamplingClock(Board, Board->aiScanClockUs, Board->aiScanClockNs);
            }
        } else {
            BrdASetAiSamplingClockUs(Board, m == 1000 ? kModel1000ClockUs : Board->aiSamplingClockMin);
        }
        // The channel goes into sequence position 0 because BrdAWriteAiScanLength selects from
        // there when the channel count is 1.
        BrdASetAiChannelSequence(Board, Channel, 0);
        CommonConversionSettings(Board, 1);
        if (dialect != REGA_E) Board->aiArmed = 0;
        BrdAWriteAiConfig(Board);
        // The mode was written with armed at 0; only the board object changes to 1 here. The
        // registers see the new value at the next BrdAWriteAiConfig.
        if (IsQ(m)) Board->aiArmed = 1;
        BrdAWriteAiScanLength(Board);
        if (!FifoReady(Board)) {
            Board->convError = 1;
            return 0;
        }
        ULONG value = 0;
        // On model 6, channel 4 is fetched as a separate word instead of from the FIFO, though the
        // FIFO wait above still has to succeed first.
        if (m == 6 && Channel == 4) {
            USHORT word = 0;
            if (RegAReadExtraWord(m, Board->portBase, &word) != REGA_OK) {
                Board->convError = 1;
                return 0;
            }
            value = word;
        } else {
            value = BrdAReadAiFifo(Board);
        }
        Board->convError = 0;
        return value;
    }
    // This dialect is polled without the FIFO: the channel is selected, the conversion-done bit is
    // awaited, then the data register is read. The sequencer settings in the board object stay
    // untouched.
    if (dialect == REGA_R) {
        RegASelectAiChannel(m, Board->portBase, Channel);
        if (!PollSet([&] { return RegAReadConvDone(m, Board->portBase); })) {
            Board->convError = 1;
            return 0;
        }
        Board->convError = 0;
        return RegAReadAiData(m, Board->portBase);
    }
    if (IsDemo(m)) {
        Board->convError = 0;
        return BrdANextDemoSample(Board, static_cast<USHORT>(Channel));
    }
    Board->convError = 2;
    return 0;
}

USHORT BrdAMultiAi(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Samples)
{
    const USHORT m = Board->modelCode;
    const USHORT base = Board->portBase;
    // Returns 0 on success, 1 on a timeout or failed read and 2 for a bad count or unsupported
    // board. Samples must have room for Count values.
    if (Count == 0 || Count > BRDA_CHANNELS) return 2;
    switch (Dialect(Board)) {
    case REGA_E: {
        BrdAResetAiFifo(Board);
        Board->aiStartTrigger = 0;
        Board->aiStopTrigger = 0;
        Board->aiMemoryType = 0;
        // The sampling period must cover a whole scan, so it is the channel count times the scan
        // clock. Four channels at 2 µs 500 ns make 10000 ns, written as 10 µs 0 ns. The 64-bit
        // arithmetic keeps the product from overflowing a ULONG.
        const ULONGLONG ns = ULONGLONG(Count) * (ULONGLONG(Board->aiScanClockUs) * 1000 + Board->aiScanClockNs);
        BrdASetAiSamplingClock(Board, ULONG(ns / 1000), ULONG(ns % 1000));
        CommonConversionSettings(Board, Count);
        BrdAWriteAiConfig(Board);
        BrdAWriteAiScanLength(Board);
        const bool done = PollSet([&] { return BrdAReadRunStatus(Board) == 0 || BrdAGetAiBoardSampleCount(Board) >= Count; });
        if (!done) return 1;
        BrdAReadAiFifoBlock(Board, Count, Samples);
        return 0;
    }
    case REGA_Q:
        BrdAResetAiFifo(Board);
        return RegABlockAi(m, base, Board->aiInputMethod, Count, Samples) == REGA_OK ? 0 : 1;
    case REGA_R:
        // Channels 0 to Count - 1 are converted in order, without regard to aiSequence. On a
        // timeout the samples already stored stay in the caller's buffer and the rest are not
        // written.
        for (ULONG i = 0; i < Count; ++i) {
            RegASelectAiChannel(m, base, i);
            if (!PollSet([&] { return RegAReadConvDone(m, base); })) {
                Board->convError = 1;
                return 1;
            }
            Board->convError = 0;
            Samples[i] = RegAReadAiData(m, base);
        }
        return 0;
    case REGA_P:
        BrdAResetAiFifo(Board);
        CommonConversionSettings(Board, Count);
        // The period grows with the scan: 8 channels at 10 µs each give 80 µs.
        BrdASetAiSamplingClockUs(Board, Count * kModel1000ClockUs);
        Board->aiArmed = 0;
        BrdAWriteAiConfig(Board);
        BrdAWriteAiScanLength(Board);
        if (!FifoReady(Board)) return 1;
        BrdAReadAiFifoBlock(Board, Count, Samples);
        return 0;
    // A dialect without a case of its own goes on to the demo test below, and to result 2 if the
    // board is not the demo model.
    default: break;
    }
    if (IsDemo(m)) {
        // Unlike the dialect R loop, the demo board follows aiSequence, so the sequence must be
        // filled for the first Count positions.
        for (ULONG i = 0; i < Count; ++i) Samples[i] = BrdANextDemoSample(Board, Board->aiSequence[i]);
        return 0;
    }
    return 2;
}

// ---------------------------------------------------------------------------------------
// Level detectors.

USHORT BrdACheckAiStartLevel(PBOARD_A_CONTEXT Board, ULONG Sample)
{
    // The progress of the detector lives in the two latches between calls, so samples must be
    // passed in order and both latches cleared before a new run.
    return CheckLevel(Sample, Board->aiStartLevelDirection, Board->aiStartThreshold1, Board->aiStartThreshold2,
                      &Board->aiStartDetectA, &Board->aiStartDetectB);
}

USHORT BrdACheckAiStopLevel(PBOARD_A_CONTEXT Board, ULONG Sample)
{
    // The stop detector has its own thresholds, direction and latches, so feeding it does not
    // disturb the start detector.
    return CheckLevel(Sample, Board->aiStopLevelDirection, Board->aiStopThreshold1, Board->aiStopThreshold2,
                      &Board->aiStopDetectA, &Board->aiStopDetectB);
}

// ---------------------------------------------------------------------------------------
// Driver ring.

USHORT BrdAAllocAiBuffer(PBOARD_A_CONTEXT Board, ULONG Samples)
{
    // An existing ring counts as success and keeps its size, indexes and contents, even when
    // Samples asks for a different size.
    if (Board->aiRingAllocated != 0) return 0;
    // Nonpaged memory is required because the interrupt path fills the ring, and a page fault at
    // raised IRQL would bring the system down. A request for zero samples takes the same failure
    // path as a failed allocation.
    PVOID ring = Samples != 0 ? ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(Samples) * sizeof(USHORT), BRDA_AI_RING_TAG)
                              : nullptr;
    if (ring == nullptr) {
        Board->aiRingSize = 0;
        return 1;
    }
    Board->aiRing = static_cast<PUSHORT>(ring);
    Board->aiRingSize = Samples;
    Board->aiRingRead = 0;
    Board->aiRingWrite = 0;
    Board->aiRingOverflow = 0;
    Board->aiRingLaps = 0;
    // The flag is set last, once pointer, size and indexes are filled in, because the other ring
    // methods test it before touching the buffer.
    Board->aiRingAllocated = 1;
    return 0;
}

USHORT BrdAResetAiBuffer(PBOARD_A_CONTEXT Board)
{
    if (Board->aiRingAllocated == 0) return 1;
    // Reset clears the samples, the overflow flag and the lap count. The read and write indexes
    // are left alone; they have setters of their own.
    RtlZeroMemory(Board->aiRing, SIZE_T(Board->aiRingSize) * sizeof(USHORT));
    Board->aiRingOverflow = 0;
    Board->aiRingLaps = 0;
    return 0;
}

ULONG BrdAWriteAiBuffer(PBOARD_A_CONTEXT Board, ULONG Count, const USHORT* Samples)
{
    // Without a ring the samples are dropped and the index comes back unchanged. The size test
    // also protects the aiRingSize - 1 below from wrapping around at 0.
    if (Board->aiRingAllocated == 0 || Board->aiRingSize == 0) return Board->aiRingWrite;
    for (ULONG i = 0; i < Count; ++i) {
        Board->aiRing[Board->aiRingWrite] = Samples[i];
        // The last slot is used before wrapping: with a size of 4, a sample stored at index 3
        // moves the index to 0 and adds one lap.
        if (Board->aiRingWrite >= Board->aiRingSize - 1) {
            Board->aiRingWrite = 0;
            Board->aiRingLaps += 1;
        } else {
            Board->aiRingWrite += 1;
        }
        // Overflow is raised as soon as the write index catches up with the read index, so only
        // size - 1 unread samples fit without it. With size 4 and read index 0, the fourth sample
        // sets it. Writing goes on regardless, and the flag holds until the ring is reset.
        if (Board->aiRingWrite == Board->aiRingRead) Board->aiRingOverflow = 1;
    }
    return Board->aiRingWrite;
}

VOID BrdAReadAiBuffer(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Samples)
{
    // With no ring the caller's buffer is left unwritten, and no result reports it.
    if (Board->aiRingAllocated == 0 || Board->aiRingSize == 0) return;
    for (ULONG i = 0; i < Count; ++i) {
        // Nothing here compares with the write index, so Count should not exceed
        // BrdAGetAiBufferedCount; beyond that, old slots are returned as if new. Each 16-bit
        // sample is widened to a ULONG.
        Samples[i] = Board->aiRing[Board->aiRingRead];
        Board->aiRingRead = Board->aiRingRead + 1 >= Board->aiRingSize ? 0 : Board->aiRingRead + 1;
    }
}

ULONG BrdAGetAiBufferedCount(PBOARD_A_CONTEXT Board)
{
    ULONG count = Board->aiRingWrite - Board->aiRingRead;
    // When the writer has wrapped, the plain difference is replaced: size 100, write 10 and read
    // 90 give 10 + 100 - 90 = 20. Equal indexes give 0 for both an empty and a full ring; the
    // overflow flag tells them apart.
    if (Board->aiRingWrite < Board->aiRingRead) count = Board->aiRingWrite + Board->aiRingSize - Board->aiRingRead;
    // The result is also kept in the board object, so aiRingCount is only as recent as the last
    // call of this method.
    Board->aiRingCount = count;
    return count;
}
