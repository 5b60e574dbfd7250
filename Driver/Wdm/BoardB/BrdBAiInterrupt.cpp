// Analog-input interrupt-time processing of the class-B board object: the AI, signal and memory
// interrupts the ISR's unit handlers pass on, and the AI destinations of the event-controller
// dispatch. They keep the AI status word, the repetition counts and the event list; on the
// driver-ring models they move the FIFO into the ring with the software start level, stop and
// repetition bookkeeping. Run in the ISR or synchronised with it; every status wait is bounded.
#include "BrdB.h"
#include "BrdBIsr.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// AI status word bits.
constexpr ULONG kRunning = 0x1;
constexpr ULONG kWaitTrigger = 0x2;
constexpr ULONG kDataCount = 0x10;
constexpr ULONG kSampling = 0x100;
constexpr ULONG kStopCondition = 0x200;
constexpr ULONG kOverflow = 0x10000;
constexpr ULONG kErrorStop = 0x20000;
constexpr ULONG kOverflowStop = 0x80000;

// AI event codes.
constexpr ULONG kEventStart = 0x2;
constexpr ULONG kEventRepeatEnd = 0x10;
constexpr ULONG kEventEnd = 0x20;
constexpr ULONG kEventDataCount = 0x80;
constexpr ULONG kEventOverflow = 0x10000;
constexpr ULONG kEventError = 0x20000;

// Registers and bits read here.
constexpr ULONG kAiRegStartPending = 0x10;             // AI status register: start not yet taken
constexpr ULONG kAiIntClockError = 0x1000000;
constexpr ULONG kAiIntStartLevel = 0x10000;            // AI interrupt mask: level-comparator start
constexpr ULONG kMemIntOverflow = 0x2;
constexpr ULONG kExtOverflowWarning = 0x1;             // extra status (unit 7), user-buffer mode
constexpr ULONG kExtOverflowStop = 0x2;
constexpr ULONG kSigIntAiStart = 0x10000;              // signal unit: external AI start edge
constexpr ULONG kSigIntAiEdges = 0x70000;              // external AI start, stop and clock edges
constexpr USHORT kModel38EndPort = 84;                 // model 38: end dword at port base + 84
constexpr ULONG kStartWaitLimit = 99999;               // reads of the AI status before a start or stop gives up
constexpr ULONG kAiRegBusyOrRunning = 0x81;            // AI status register: converting, running
constexpr ULONG kBoardFifoData = 0x2;                  // board status: the AI FIFO holds data
constexpr ULONG kMemRegAiCount = 11;                   // memory register: samples the AI FIFO holds
constexpr USHORT kLevelSlotStart = 0;                  // level-comparator slots of the detectors
constexpr USHORT kLevelSlotStop = 1;

// The run's memory type and transfer mode as the memory unit's shadows hold them.
constexpr USHORT kMemoryTypeFifo = 0;
constexpr USHORT kTransferUser = 0;

enum class Family { None, Direct, Command, Model30, Model38, Modular };

Family FamilyOf(PBOARD_B_CONTEXT board)
{
    switch (BrdBGroupOf(board->modelCodeCopy)) {
    case BRDB_GROUP_DIRECT: return Family::Direct;
    case BRDB_GROUP_COMMAND_AIAO:
    case BRDB_GROUP_COMMAND_AI: return Family::Command;
    case BRDB_GROUP_MODEL30: return Family::Model30;
    case BRDB_GROUP_MODEL38: return Family::Model38;
    case BRDB_GROUP_MODULAR_AI: return Family::Modular;
    default: return Family::None;
    }
}

// Models whose AI unit reports stop conditions and start triggers: every AI model but the
// AO-only ones.
bool HasAiEvents(Family f) { return f != Family::None; }
// Models that keep their samples in the driver ring: the command dialect but model 30, and the
// modular AI units.
bool IsDriverRing(Family f) { return f == Family::Command || f == Family::Model38 || f == Family::Modular; }

ULONG& Status(PBOARD_B_CONTEXT b) { return b->ai.aiStatus; }
void Set(PBOARD_B_CONTEXT b, ULONG bits) { b->ai.aiStatus |= bits; }
void Clear(PBOARD_B_CONTEXT b, ULONG bits) { b->ai.aiStatus &= ~bits; }

// Records an enabled event: BRDB_ISR_RECORDED, BRDB_ISR_LIST_FULL (dropped), or
// BRDB_ISR_NOTHING when the event is not enabled.
ULONG Record(PBOARD_B_CONTEXT b, ULONG code)
{
    if (!BrdBIsAiEventEnabled(b, code)) return BRDB_ISR_NOTHING;
    return BrdBAddAiEvent(b, code) == 0 ? BRDB_ISR_RECORDED : BRDB_ISR_LIST_FULL;
}

// The same for a destination routine: the AI pending-event bit, 0, or BRDB_ECU_LIST_FULL.
ULONG RecordForDispatch(PBOARD_B_CONTEXT b, ULONG code)
{
    switch (Record(b, code)) {
    case BRDB_ISR_RECORDED: return 1;
    case BRDB_ISR_LIST_FULL: return BRDB_ECU_LIST_FULL;
    default: return 0;
    }
}

// Waits for the AI unit to take a software start: true once AI status bit 0x10 reads clear.
bool WaitStartTaken(PBOARD_B_CONTEXT b)
{
    for (ULONG reads = 0; reads < kStartWaitLimit; ++reads) {
        if ((RegBReadAiStatus(b->modelCodeCopy, b->ioBase0) & kAiRegStartPending) == 0) return true;
    }
    return false;
}

// Software start pulse through destination 0, which is routed from source 384 for the pulse
// and emptied again after it. False when the unit never took the start.
bool PulseSoftwareStart(PBOARD_B_CONTEXT b)
{
    BrdBSetEcuSource(b, BRDB_DEST_AI_START, BRDB_SRC_SOFT_START);
    if (!WaitStartTaken(b)) return false;
    BrdBSoftwareStart(b);
    BrdBSetEcuSource(b, BRDB_DEST_AI_START, 0);
    return true;
}

void EndRepetitions(PBOARD_B_CONTEXT b, ULONG extra)
{
    b->ai.aiRepeatCountBase += b->ai.aiRepeatCount + extra;
    b->ai.aiRepeatCount = 0;
}

// What a batch of scans reported: 1 when something was recorded or the run changed state, 2
// when events were only dropped, else 0.
struct Outcome {
    bool recorded = false;
    bool dropped = false;
    void Add(ULONG result)
    {
        recorded = recorded || result == BRDB_ISR_RECORDED;
        dropped = dropped || result == BRDB_ISR_LIST_FULL;
    }
    ULONG Result() const { return recorded ? BRDB_ISR_RECORDED : dropped ? BRDB_ISR_LIST_FULL : BRDB_ISR_NOTHING; }
};

// The FIFO holds at least one sample (board status bit 0x2).
bool FifoHoldsData(PBOARD_B_CONTEXT b)
{
    return (RegBReadBoardIntStatus(b->modelCodeCopy, b->ioBase0) & kBoardFifoData) != 0;
}

// AI unit command 2, then the wait for the unit to go idle (AI status bits 0x80 and 0x1 clear).
// When the unit never reports idle the run is ended in the object all the same: nothing more is
// moved into the ring, and the stop request or the next start deals with the unit.
void StopUnit(PBOARD_B_CONTEXT b)
{
    BrdBIssueAiStop(b);
    for (ULONG reads = 0; reads < kStartWaitLimit; ++reads) {
        if ((RegBReadAiStatus(b->modelCodeCopy, b->ioBase0) & kAiRegBusyOrRunning) == 0) return;
    }
}

// The next repetition after a repetition end on the driver-ring path, by start trigger.
void RearmRepetition(PBOARD_B_CONTEXT b)
{
    switch (b->ai.aiStartTrigger) {
    case 1:
    case 2:
        StopUnit(b);
        BrdBAckSigIntStatus(b, kSigIntAiStart);
        BrdBSetSigIntMask(b, BrdBGetSigIntMask(b) | kSigIntAiStart);
        BrdBResetAiMemory(b);
        BrdBIssueAiStart(b);
        Set(b, kWaitTrigger);
        break;
    case 3: Set(b, kWaitTrigger); break;
    default: break;
    }
}

// Software level detector of a comparator slot, with its two crossing states. Condition 0 waits
// for a sample at or below the upper bound, then one at or above the lower bound; condition 1
// for one at or above the upper bound, then one at or below the lower bound; condition 2 for
// whichever of the two completes first. 0 when met; 2 or 3 when a first crossing was just seen.
USHORT FirstSequence(USHORT& state, USHORT x, USHORT upper, USHORT lower)
{
    if (state == 0) {
        if (x > upper) return 1;
        state = 1;
        return 2;
    }
    return x >= lower ? 0 : 1;
}

USHORT SecondSequence(USHORT& state, USHORT x, USHORT upper, USHORT lower)
{
    if (state == 0) {
        if (x < upper) return 1;
        state = 1;
        return 3;
    }
    return x <= lower ? 0 : 1;
}

USHORT CheckLevel(PBOARD_B_CONTEXT b, USHORT slot, USHORT (&state)[2], USHORT x)
{
    const USHORT upper = b->ai.aiLevelBounds[slot][0];
    const USHORT lower = b->ai.aiLevelBounds[slot][1];
    switch (b->ai.aiLevelMode[slot]) {
    case 0: return FirstSequence(state[0], x, upper, lower);
    case 1: return SecondSequence(state[1], x, upper, lower);
    case 2: {
        const USHORT first = FirstSequence(state[0], x, upper, lower);
        return first != 1 ? first : SecondSequence(state[1], x, upper, lower);
    }
    default: return 1;
    }
}

}  // namespace

ULONG BrdBGetAiTransferDataSize(PBOARD_B_CONTEXT Board) { return Board->ai.aiTransferDataSize; }

ULONG BrdBOnAiStopCondition(PBOARD_B_CONTEXT Board)
{
    if (!HasAiEvents(FamilyOf(Board))) return BRDB_ISR_NOTHING;
    if ((Status(Board) & kWaitTrigger) == 0) {
        Clear(Board, kSampling);
        Set(Board, kStopCondition);
        Board->ai.aiStopState = 1;
    }
    return BRDB_ISR_NOTHING;
}

ULONG BrdBEcuAiStopCondition(PBOARD_B_CONTEXT Board)
{
    Clear(Board, kSampling);
    Set(Board, kStopCondition);
    return 0;
}

ULONG BrdBOnAiRepeatEnd(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    if (family != Family::Direct) return BrdBOnAiStopCondition(Board);
    if (Status(Board) & kWaitTrigger) return BRDB_ISR_NOTHING;
    BOARD_B_AI& ai = Board->ai;
    ai.aiRepeatCount += 1;
    if (ai.aiRepeatTimes != 0 && ai.aiRepeatCount >= ai.aiRepeatTimes) {
        // The last repetition: the end interrupt finishes the run.
        if (ai.aiStopTrigger == 1 || ai.aiStopTrigger == 2)
            BrdBSetSigIntMask(Board, BrdBGetSigIntMask(Board) & ~kSigIntAiEdges);
        return BRDB_ISR_NOTHING;
    }
    switch (ai.aiStartTrigger) {
    case 0:
        if (!PulseSoftwareStart(Board)) return BRDB_ISR_NOTHING;
        Set(Board, kSampling);
        Clear(Board, kStopCondition);
        break;
    case 3:
        BrdBSetAiIntMask(Board, BrdBGetAiIntMask(Board) | kAiIntStartLevel);
        Clear(Board, kSampling | kStopCondition);
        Set(Board, kWaitTrigger);
        break;
    case 1:
    case 2:
        BrdBSetSigIntMask(Board, BrdBGetSigIntMask(Board) | kSigIntAiStart);
        [[fallthrough]];
    default:
        Clear(Board, kSampling | kStopCondition);
        Set(Board, kWaitTrigger);
        break;
    }
    return Record(Board, kEventRepeatEnd);
}

ULONG BrdBEcuAiRepeatEnd(PBOARD_B_CONTEXT Board)
{
    Board->ai.aiRepeatCount += 1;
    if (Board->ai.aiStartTrigger == 0) {
        if (!PulseSoftwareStart(Board)) return 0;
        Set(Board, kSampling);
        Clear(Board, kStopCondition);
    } else {
        Clear(Board, kSampling | kStopCondition);
        Set(Board, kWaitTrigger);
    }
    return RecordForDispatch(Board, kEventRepeatEnd);
}

ULONG BrdBOnAiStartTrigger(PBOARD_B_CONTEXT Board)
{
    if (!HasAiEvents(FamilyOf(Board))) return BRDB_ISR_NOTHING;
    const USHORT trigger = Board->ai.aiStartTrigger;
    if (trigger == 1 || trigger == 2) {
        BrdBSetSigIntMask(Board, BrdBGetSigIntMask(Board) & ~kSigIntAiStart);
    } else if (trigger >= 3 && trigger <= 5) {
        BrdBSetAiIntMask(Board, BrdBGetAiIntMask(Board) & ~kAiIntStartLevel);
    }
    Clear(Board, kWaitTrigger);
    Set(Board, kSampling);
    return Record(Board, kEventStart);
}

ULONG BrdBEcuAiStart(PBOARD_B_CONTEXT Board)
{
    Clear(Board, kWaitTrigger);
    Set(Board, kSampling);
    return RecordForDispatch(Board, kEventStart);
}

ULONG BrdBOnAiClockError(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    // On the direct group the end processing takes the clock error over.
    if (family == Family::Direct) return BRDB_ISR_RECORDED;
    if (family == Family::None) return BRDB_ISR_NOTHING;
    Set(Board, kErrorStop);
    Clear(Board, kRunning);
    Record(Board, kEventError);
    return BRDB_ISR_RECORDED;
}

ULONG BrdBOnAiEnd(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    const USHORT model = Board->modelCodeCopy;
    if (family == Family::Model38) {
        const ULONG end = RegBInDword(ULONG(Board->ioBase0) + kModel38EndPort);
        const USHORT stop = Board->ai.aiStopTrigger;
        if (end == 0 && stop != 24 && stop != 25) return BRDB_ISR_RECORDED;
        Clear(Board, kRunning | kWaitTrigger);
        Record(Board, kEventEnd);
        EndRepetitions(Board, 1);
        return BRDB_ISR_RECORDED;
    }
    if (family != Family::Direct && family != Family::Model30) return BRDB_ISR_RECORDED;

    BrdBSetMemIntMask(Board, BrdBGetMemIntMask(Board) & 0xFFFF0000);
    BrdBSetAiIntMask(Board, 0);
    BrdBSetSigIntMask(Board, BrdBGetSigIntMask(Board) & ~kSigIntAiEdges);
    const ULONG aiInt = BrdBReadAiIntStatus(Board);
    const ULONG memInt = BrdBReadMemIntStatus(Board);
    const ULONG extInt = RegBReadExtIntStatus(model, Board->ioBase0);
    ULONG flags = 0;
    if (aiInt & kAiIntClockError) {
        BrdBAckAiIntStatus(Board, kAiIntClockError);
        flags = kErrorStop;
        Record(Board, kEventError);
    }
    const bool deviceBuffer = Board->mem.aiTransferMode != kTransferUser;
    if (deviceBuffer && (memInt & kMemIntOverflow)) {
        BrdBAckMemIntStatus(Board, kMemIntOverflow);
        flags += kOverflow;
        Record(Board, kEventOverflow);
    }
    if (!deviceBuffer) {
        if (extInt & kExtOverflowWarning) {
            RegBWriteExtIntStatus(model, Board->ioBase0, kExtOverflowWarning);
            flags += 0x1000000;
        }
        if (extInt & kExtOverflowStop) {
            RegBWriteExtIntStatus(model, Board->ioBase0, kExtOverflowStop);
            flags += 0x2010000;
            Record(Board, kEventOverflow);
        }
    }
    const bool fifoOverflowed = Board->mem.aiMemoryType == kMemoryTypeFifo && (Status(Board) & kOverflow);
    Record(Board, family == Family::Model30 && fifoOverflowed ? kEventOverflow : kEventEnd);
    Set(Board, flags);
    Clear(Board, kRunning | kWaitTrigger | kSampling | kStopCondition);
    EndRepetitions(Board, 0);
    return BRDB_ISR_RECORDED;
}

ULONG BrdBOnAiOverflow(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    if (family == Family::Model30 || family == Family::Direct) {
        const ULONG bit = family == Family::Model30 ? kErrorStop : kOverflow;
        if (Status(Board) & bit) return BRDB_ISR_NOTHING;
        Set(Board, bit);
        return Record(Board, family == Family::Model30 ? kEventError : kEventOverflow);
    }
    if (!IsDriverRing(family)) return BRDB_ISR_NOTHING;
    // The run ends here, so the unit is stopped with it: a unit left sampling into its full FIFO
    // would convert on under the settings of the next caller, and its scans would reach the
    // ring once the event fetch lets the ring work go on.
    StopUnit(Board);
    Set(Board, kErrorStop | kOverflowStop);
    Clear(Board, kRunning);
    const ULONG recorded = Record(Board, kEventError);
    Board->ai.aiEnded = 1;
    return recorded == BRDB_ISR_LIST_FULL ? BRDB_ISR_LIST_FULL : BRDB_ISR_RECORDED;
}

ULONG BrdBOnAiDataCountDirect(PBOARD_B_CONTEXT Board)
{
    if (FamilyOf(Board) != Family::Direct) return BRDB_ISR_NOTHING;
    Set(Board, kDataCount);
    return Record(Board, kEventDataCount);
}

USHORT BrdBCheckAiStartLevel(PBOARD_B_CONTEXT Board, USHORT Sample)
{
    return CheckLevel(Board, kLevelSlotStart, Board->ai.aiStartLevelState, Sample);
}

USHORT BrdBCheckAiStopLevel(PBOARD_B_CONTEXT Board, USHORT Sample)
{
    return CheckLevel(Board, kLevelSlotStop, Board->ai.aiStopLevelState, Sample);
}

// The driver ring's side of the FIFO data interrupt. Positions are absolute (lap x ring size +
// index), so every stop test is an equality and stays right across a wrap inside the batch.
ULONG BrdBMoveAiData(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    if (family == Family::Direct) return BrdBOnAiDataCountDirect(Board);
    BOARD_B_AI& ai = Board->ai;
    if (!IsDriverRing(family) || ai.aiEnded == 1 || !ai.aiBufferAllocated || ai.aiBufferSize == 0) return BRDB_ISR_NOTHING;

    const ULONG c = ai.aiChannels != 0 && ai.aiChannels <= BRDB_AI_SEQUENCE_LENGTH ? ai.aiChannels : 1;
    const ULONG64 size = ai.aiBufferSize;
    const ULONG r = ai.aiBufferReadIndex;
    const ULONG64 runStart = ULONG64(ai.aiBufferReadLapAtStart) * size + ai.aiStopPosition;
    const ULONG64 delay = ULONG64(ai.aiStopDelayTimes) * c;
    const USHORT stopTrigger = ai.aiStopTrigger;
    USHORT stopState = ai.aiStopState;   // as at entry: a change made here counts from the next call
    // The whole scans the FIFO held when the interrupt was taken, read once: a large backlog is
    // moved in one pass, and a board that never stops reporting data cannot hold the ISR. A
    // ring-type run overwrites its oldest samples, so more than a ring (and the scan that
    // overruns it) would only overwrite what this pass stored; a FIFO-type run stops when the
    // ring is full.
    const bool fifoType = Board->mem.aiMemoryType == kMemoryTypeFifo;
    ULONG scanLimit = RegBReadMemory(Board->modelCodeCopy, Board->ioBase0, kMemRegAiCount) / c;
    if (!fifoType && scanLimit > size / c + 1) scanLimit = ULONG(size / c) + 1;
    Outcome outcome;
    ULONG scan[BRDB_AI_SEQUENCE_LENGTH];

    for (ULONG scans = 0; scans < scanLimit && FifoHoldsData(Board); ++scans) {
        RegBReadAiDataString(Board->modelCodeCopy, Board->ioBase0, c, scan);   // the scan's c FIFO words
        const ULONG w = ai.aiBufferWriteIndex;
        const ULONG64 position = ULONG64(ai.aiBufferWriteLap) * size + w + c;
        const ULONG heldAfterScan = w + c - r + (w < r ? ULONG(size) : 0);

        // Start level (trigger 3): scans before the level is crossed are not stored.
        if (Status(Board) & kWaitTrigger) {
            if (ai.aiStartTrigger == 3) {
                const USHORT channel = ai.aiLevelChannel[kLevelSlotStart];
                const USHORT sample = channel < c ? USHORT(scan[channel]) : 0;
                if (BrdBCheckAiStartLevel(Board, sample) != 0) continue;
                Clear(Board, kWaitTrigger);
                outcome.Add(Record(Board, kEventStart));
            } else if (ai.aiStartTrigger >= 20 && ai.aiStartTrigger <= 27) {
                Clear(Board, kWaitTrigger);
            }
        }

        // A FIFO-type run stops where the ring has no room left for a whole scan, keeping one
        // place free: the scan is not stored, so no unread sample is overwritten, the read and
        // write indices never meet (equal indices would read as an empty ring) and the reader
        // finds every stored scan whole, also with a ring size that is not a multiple of c.
        if (fifoType && BrdBGetAiBufferedCount(Board) + c >= size) {
            ai.aiBufferOverflow = 1;
            if ((Status(Board) & kOverflow) == 0) {
                Set(Board, kOverflow);
                outcome.Add(Record(Board, kEventOverflow));
            }
            StopUnit(Board);
            Clear(Board, kRunning);
            ai.aiEnded = 1;
            outcome.Add(BRDB_ISR_RECORDED);
            break;
        }

        // Stop bookkeeping: does the repetition end with this scan?
        bool repetitionEnds = false;
        if (stopTrigger == 0) {
            const ULONG64 end = runStart + (ULONG64(ai.aiStopTimes) * c + delay) * (ULONG64(ai.aiRepeatCount) + 1);
            if (position == end - delay) ai.aiStopTriggerPosition = heldAfterScan;
            repetitionEnds = position == end;
        } else if (stopTrigger == 1 || stopTrigger == 2 || (stopTrigger >= 20 && stopTrigger <= 29)) {
            if (stopTrigger >= 20 && stopState == 0 && RegBInDword(ULONG(Board->ioBase0) + kModel38EndPort) != 0)
                ai.aiStopState = 1;
            if (stopState == 1) {
                ai.aiStopTriggerPosition = heldAfterScan;
                if (delay == 0) {
                    repetitionEnds = true;
                } else {
                    ai.aiStopState = 2;
                    ai.aiStopEndPosition = ULONG(position + delay);
                }
            } else if (stopState == 2) {
                repetitionEnds = ULONG(position) == ai.aiStopEndPosition;
            }
        } else if (stopTrigger == 3) {
            if (stopState == 0) {
                const USHORT channel = ai.aiLevelChannel[kLevelSlotStop];
                const USHORT sample = channel < c ? USHORT(scan[channel]) : 0;
                if (BrdBCheckAiStopLevel(Board, sample) == 0) {
                    ai.aiStopLevelState[0] = ai.aiStopLevelState[1] = 0;
                    ai.aiStopTriggerPosition = heldAfterScan;
                    ai.aiStopState = 1;
                    ai.aiStopEndPosition = ULONG(position + delay);
                    repetitionEnds = delay == 0;
                }
            } else if (stopState == 1) {
                repetitionEnds = ULONG(position) == ai.aiStopEndPosition;
            }
        }

        bool last = false;
        if (repetitionEnds) {
            ai.aiRepeatCount += 1;
            ai.aiStopState = 0;
            stopState = 0;
            if (ai.aiRepeatTimes != 0 && ai.aiRepeatTimes == ai.aiRepeatCount) {
                BrdBSetSigIntMask(Board, BrdBGetSigIntMask(Board) & ~kSigIntAiEdges);
                StopUnit(Board);
                Clear(Board, kRunning);
                EndRepetitions(Board, 0);
                ai.aiStopPosition = ULONG((w + c) % size);
                ai.aiEnded = 1;
                Record(Board, kEventEnd);
                outcome.Add(BRDB_ISR_RECORDED);
                last = true;
            } else {
                outcome.Add(Record(Board, kEventRepeatEnd));
                RearmRepetition(Board);
            }
        }

        BrdBPushAiBuffer(Board, c, scan);

        if (ai.aiBufferOverflow == 1 && (Status(Board) & kOverflow) == 0) {
            Set(Board, kOverflow);
            outcome.Add(Record(Board, kEventOverflow));
            if (fifoType) {
                StopUnit(Board);
                Clear(Board, kRunning);
                ai.aiEnded = 1;
                outcome.Add(BRDB_ISR_RECORDED);
                last = true;
            }
        }

        const ULONG64 eventSamples = ULONG64(c) * ai.aiEventSamplingTimes;
        if (ai.aiEventSamplingTimes != 0 && (Status(Board) & kDataCount) == 0 && ai.aiBufferWriteIndex != 0 &&
            BrdBGetAiBufferedCount(Board) >= eventSamples) {
            Set(Board, kDataCount);
            outcome.Add(Record(Board, kEventDataCount));
        }
        if (last) break;
    }
    return outcome.Result();
}

