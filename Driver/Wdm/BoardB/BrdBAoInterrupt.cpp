// Analog-output interrupt-time processing of the class-B board object: the AO, signal and
// memory interrupts the ISR's unit handlers pass on, and the AO destinations of the event-
// controller dispatch. They keep the AO status word, the repetition counts, the end flag and
// the event list, and on the driver-ring models refill the board FIFO from the ring.
// Run in the ISR or synchronised with it; a fill is bounded by the staging array.
#include "BrdB.h"
#include "BrdBIsr.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// AO status word bits.
constexpr ULONG kRunning = BRDB_AO_RUNNING;
constexpr ULONG kWaitTrigger = BRDB_AO_WAIT_TRIGGER;
constexpr ULONG kDataCount = BRDB_AO_DATA_COUNT;
constexpr ULONG kOutputting = BRDB_AO_OUTPUTTING;
constexpr ULONG kErrorStop = BRDB_AO_ERROR_STOP;
constexpr ULONG kUnderrunStop = BRDB_AO_ERROR_STOP | BRDB_AO_UNDERRUN;
constexpr ULONG kDirectEnd = BRDB_AO_DIRECT_END;

// Interrupt bits read here.
constexpr ULONG kAoIntClockError = 0x1000000;
constexpr ULONG kAoIntDirect8 = 0x8;
constexpr ULONG kExtAoEnd = 0x10000;                   // extra status (unit 7) at the direct group's end
constexpr ULONG kSigAoStart = 0x80000;                 // signal unit: external AO start edge
constexpr ULONG kSigAoStartStop = 0x180000;            // start and stop edges
constexpr ULONG kSigAoEdges = 0x380000;                // start, stop and clock edges
constexpr ULONG kMemMaskUnitsOnly = 0xFFFF;            // the memory mask without its event bits
constexpr USHORT kModel38EndPort = 84;                 // model 38: end dword at port base + 84

constexpr ULONG kPendingAo = 0x100;                    // the AO unit's pending-event bit
constexpr USHORT kMemoryTypeFifo = 0;   // any other memory type is the ring

enum class Family { None, Direct, Command, Word };

Family FamilyOf(PBOARD_B_CONTEXT board)
{
    switch (BrdBGroupOf(board->modelCodeCopy)) {
    case BRDB_GROUP_DIRECT: return Family::Direct;
    case BRDB_GROUP_COMMAND_AIAO:
    case BRDB_GROUP_MODEL38:
    case BRDB_GROUP_AO_ONLY: return Family::Command;
    case BRDB_GROUP_MODULAR_AO: return Family::Word;
    default: return Family::None;
    }
}

bool CommandOrWord(Family f) { return f == Family::Command || f == Family::Word; }

BOARD_B_AO& Ao(PBOARD_B_CONTEXT b) { return b->ao; }
void Set(PBOARD_B_CONTEXT b, ULONG bits) { b->ao.aoStatus |= bits; }
void Clear(PBOARD_B_CONTEXT b, ULONG bits) { b->ao.aoStatus &= ~bits; }
bool RingType(PBOARD_B_CONTEXT b) { return BrdBGetAoMemoryType(b) != kMemoryTypeFifo; }
ULONG Channels(PBOARD_B_CONTEXT b) { return b->ao.aoChannels != 0 ? b->ao.aoChannels : 1; }

void Disarm(PBOARD_B_CONTEXT b, ULONG bits) { BrdBSetSigIntMask(b, BrdBGetSigIntMask(b) & ~bits); }
void Arm(PBOARD_B_CONTEXT b, ULONG bits) { BrdBSetSigIntMask(b, BrdBGetSigIntMask(b) | bits); }

// Records an enabled event: BRDB_ISR_RECORDED, BRDB_ISR_LIST_FULL (dropped), or
// BRDB_ISR_NOTHING when the event is not enabled.
ULONG Record(PBOARD_B_CONTEXT b, ULONG code)
{
    if (!BrdBIsAoEventEnabled(b, code)) return BRDB_ISR_NOTHING;
    return BrdBAddAoEvent(b, code) == 0 ? BRDB_ISR_RECORDED : BRDB_ISR_LIST_FULL;
}

// The same for a state change the waiting caller must see even without the event enabled.
ULONG RecordAlways(PBOARD_B_CONTEXT b, ULONG code)
{
    const ULONG result = Record(b, code);
    return result == BRDB_ISR_NOTHING ? BRDB_ISR_RECORDED : result;
}

// The same for a destination routine: the AO pending-event bit, 0, or BRDB_ECU_LIST_FULL.
ULONG RecordForDispatch(PBOARD_B_CONTEXT b, ULONG code)
{
    switch (Record(b, code)) {
    case BRDB_ISR_RECORDED: return kPendingAo;
    case BRDB_ISR_LIST_FULL: return BRDB_ECU_LIST_FULL;
    default: return 0;
    }
}

// The larger of two results: something recorded wins over a dropped event, which wins over nothing.
ULONG Combine(ULONG a, ULONG b)
{
    if (a == BRDB_ISR_RECORDED || b == BRDB_ISR_RECORDED) return BRDB_ISR_RECORDED;
    return a == BRDB_ISR_LIST_FULL || b == BRDB_ISR_LIST_FULL ? BRDB_ISR_LIST_FULL : BRDB_ISR_NOTHING;
}

bool LastRepetition(PBOARD_B_CONTEXT b)
{
    return Ao(b).aoRepeatTimes != 0 && Ao(b).aoRepeatCount >= Ao(b).aoRepeatTimes;
}

void FoldRepetitions(PBOARD_B_CONTEXT b, ULONG extra)
{
    Ao(b).aoRepeatCountBase += Ao(b).aoRepeatCount + extra;
    Ao(b).aoRepeatCount = 0;
}

// Quiets the unit's interrupts at the end of a command- or word-group run.
void MaskRun(PBOARD_B_CONTEXT b)
{
    BrdBSetMemIntMask(b, BrdBGetMemIntMask(b) & kMemMaskUnitsOnly);
    BrdBSetAoIntMask(b, 0);
    Disarm(b, kSigAoStartStop);
}

// The last repetition of a command- or word-group run: unit stopped, run ended.
ULONG EndRun(PBOARD_B_CONTEXT b)
{
    MaskRun(b);
    RegBStopAo(b->modelCodeCopy, b->ioBase0);
    Clear(b, kRunning | kWaitTrigger);
    const ULONG result = RecordAlways(b, BRDB_AO_EVENT_END);
    FoldRepetitions(b, 0);
    Ao(b).aoEnded = 1;
    return result;
}

// The next repetition of a ring-type run waits for the external start again.
void RearmStart(PBOARD_B_CONTEXT b)
{
    if (Ao(b).aoStartTrigger == 0 || Ao(b).aoRetriggerEachRepeat != 1) return;
    BrdBAckSigIntStatus(b, kSigAoStart);
    Arm(b, kSigAoStart);
    Clear(b, kOutputting);
    Set(b, kWaitTrigger);
}

// A repetition boundary of a direct-group or dispatched ring-type run: true at the last one
// (which the end interrupt finishes; the external edges are disarmed), else the start is
// re-armed and the caller records the repetition end.
bool RingRepetition(PBOARD_B_CONTEXT b)
{
    if (LastRepetition(b)) {
        if (Ao(b).aoStopTrigger == 1 || Ao(b).aoStopTrigger == 2) Disarm(b, kSigAoEdges);
        return true;
    }
    RearmStart(b);
    return false;
}

// The board's output position in scans within the waveform of a ring-type run.
ULONG RingScanPosition(PBOARD_B_CONTEXT b)
{
    const BOARD_B_AO& ao = Ao(b);
    if (ao.aoBufferSize == 0) return 0;
    const ULONG moved = ao.aoBufferSize * ao.aoBufferReadLap + ao.aoBufferReadIndex - BrdBGetAoMemoryUsed(b);
    return (moved % ao.aoBufferSize) / Channels(b);
}

// The data-count event of a FIFO-type run: raised once when what is left to output falls to
// the event's scan count.
ULONG FifoDataCount(PBOARD_B_CONTEXT b)
{
    const ULONG held = BrdBGetAoBufferedCount(b) / Channels(b) + BrdBGetAoMemorySamples(b);
    if (Ao(b).aoEventSamplingTimes < held || (Ao(b).aoStatus & kDataCount)) return BRDB_ISR_NOTHING;
    Set(b, kDataCount);
    return Record(b, BRDB_AO_EVENT_DATA_COUNT);
}

}  // namespace

ULONG BrdBOnAoRepeatEnd(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    if (family == Family::None) return BRDB_ISR_NOTHING;
    BOARD_B_AO& ao = Ao(Board);
    ao.aoRepeatCount += 1;
    if (family == Family::Direct) {
        if (RingType(Board)) return RingRepetition(Board) ? BRDB_ISR_NOTHING : Record(Board, BRDB_AO_EVENT_REPEAT_END);
        if (ao.aoStopTrigger != 10) return BRDB_ISR_NOTHING;
        Disarm(Board, kSigAoEdges);
        RegBStopAo(Board->modelCodeCopy, Board->ioBase0);
        Clear(Board, kRunning);
        return RecordAlways(Board, BRDB_AO_EVENT_END);
    }
    if (LastRepetition(Board)) return EndRun(Board);
    const ULONG result = Record(Board, BRDB_AO_EVENT_REPEAT_END);
    if (RingType(Board) && ao.aoStartTrigger != 0) {
        // The waveform is put out again from its start when the next start edge comes.
        ao.aoBufferReadIndex = 0;
        BrdBResetAoMemory(Board);
        BrdBResetAoOutputCount(Board);
        BrdBFillAoFifo(Board, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::None);
        RegBStartAo(Board->modelCodeCopy, Board->ioBase0);
        Arm(Board, kSigAoStart);
        Set(Board, kWaitTrigger);
    }
    return result;
}

ULONG BrdBOnAoStopTrigger(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    if (family == Family::None) return BRDB_ISR_NOTHING;
    BOARD_B_AO& ao = Ao(Board);
    if (family == Family::Direct) {
        // A stop edge before the start edge is not part of the run.
        if (ao.aoStatus & kWaitTrigger) return BRDB_ISR_NOTHING;
        ao.aoRepeatCount += 1;
        if (!RingType(Board) || RingRepetition(Board)) return BRDB_ISR_NOTHING;
        return Record(Board, BRDB_AO_EVENT_REPEAT_END);
    }
    ao.aoRepeatCount += 1;
    if (LastRepetition(Board)) return EndRun(Board);
    const ULONG result = Record(Board, BRDB_AO_EVENT_REPEAT_END);
    RegBStartAo(Board->modelCodeCopy, Board->ioBase0);
    Arm(Board, kSigAoStart);
    Set(Board, kWaitTrigger);
    return result;
}

ULONG BrdBEcuAoStop(PBOARD_B_CONTEXT Board)
{
    Ao(Board).aoRepeatCount += 1;
    if (!RingType(Board) || RingRepetition(Board)) return 0;
    return RecordForDispatch(Board, BRDB_AO_EVENT_REPEAT_END);
}

ULONG BrdBOnAoStartTrigger(PBOARD_B_CONTEXT Board)
{
    if (FamilyOf(Board) == Family::None) return BRDB_ISR_NOTHING;
    const USHORT trigger = Ao(Board).aoStartTrigger;
    if (trigger == 1 || trigger == 2) Disarm(Board, kSigAoStart);
    Clear(Board, kWaitTrigger);
    Set(Board, kOutputting);
    return Record(Board, BRDB_AO_EVENT_START);
}

ULONG BrdBEcuAoStart(PBOARD_B_CONTEXT Board)
{
    Clear(Board, kWaitTrigger);
    Set(Board, kOutputting);
    return RecordForDispatch(Board, BRDB_AO_EVENT_START);
}

ULONG BrdBOnAoClockError(PBOARD_B_CONTEXT Board)
{
    if (CommandOrWord(FamilyOf(Board))) {
        Set(Board, kErrorStop);
        Clear(Board, kRunning);
        Record(Board, BRDB_AO_EVENT_ERROR);
    }
    return BRDB_ISR_RECORDED;
}

ULONG BrdBOnAoEnd(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    BOARD_B_AO& ao = Ao(Board);
    if (BrdBGroupOf(Board->modelCodeCopy) == BRDB_GROUP_MODEL38) {
        const ULONG end = RegBInDword(ULONG(Board->ioBase0) + kModel38EndPort);
        if (end == 0 && ao.aoStopTrigger != 24 && ao.aoStopTrigger != 25) return BRDB_ISR_RECORDED;
        Clear(Board, kRunning | kWaitTrigger);
        Record(Board, BRDB_AO_EVENT_END);
        FoldRepetitions(Board, 1);
        return BRDB_ISR_RECORDED;
    }
    if (family != Family::Direct) return BRDB_ISR_RECORDED;

    BrdBSetMemIntMask(Board, BrdBGetMemIntMask(Board) & kMemMaskUnitsOnly);
    BrdBSetAoIntMask(Board, 0);
    Disarm(Board, kSigAoEdges);
    const ULONG aoInt = BrdBReadAoIntStatus(Board);
    const ULONG extInt = RegBReadExtIntStatus(Board->modelCodeCopy, Board->ioBase0);
    ULONG noted = 0;
    if (aoInt & kAoIntClockError) {
        BrdBAckAoIntStatus(Board, kAoIntClockError);
        Record(Board, BRDB_AO_EVENT_ERROR);
        noted |= kErrorStop;
    }
    if (extInt & kExtAoEnd) {
        RegBWriteExtIntStatus(Board->modelCodeCopy, Board->ioBase0, kExtAoEnd);
        noted |= kDirectEnd;
    }
    if (aoInt & kAoIntDirect8) BrdBAckAoIntStatus(Board, kAoIntDirect8);
    Record(Board, BRDB_AO_EVENT_END);
    Set(Board, noted);
    Clear(Board, kRunning | kWaitTrigger);
    FoldRepetitions(Board, 0);
    return BRDB_ISR_RECORDED;
}

ULONG BrdBOnAoMemoryEmpty(PBOARD_B_CONTEXT Board)
{
    if (!CommandOrWord(FamilyOf(Board))) return BRDB_ISR_NOTHING;
    // Memory empty raised as a stop request ended the output, and served after it, belongs to
    // no run: the stop already ended it, recorded its end and counted its repetitions. Taken
    // as an underrun it would mark the stopped output as starved; taken as the data's end, it
    // would record a second end and count the repetitions twice.
    if ((BrdBGetAoStatus(Board) & kRunning) == 0) return BRDB_ISR_NOTHING;
    BOARD_B_AO& ao = Ao(Board);
    if (BrdBGetAoBufferedCount(Board) != 0) {
        // The board ran dry while the ring still held samples: the output is lost, so it stops.
        MaskRun(Board);
        Clear(Board, kRunning);
        Set(Board, kUnderrunStop);
        const ULONG result = RecordAlways(Board, BRDB_AO_EVENT_ERROR);
        ao.aoEnded = 1;
        return result;
    }
    const bool software = ao.aoStartTrigger == 0;
    if (!software) {
        ao.aoRepeatCount += 1;
        if (ao.aoRepeatCount != ao.aoRepeatTimes) return BRDB_ISR_NOTHING;
    }
    MaskRun(Board);
    RegBStopAo(Board->modelCodeCopy, Board->ioBase0);
    Clear(Board, kRunning);
    const ULONG result = RecordAlways(Board, BRDB_AO_EVENT_END);
    FoldRepetitions(Board, software ? 1 : 0);
    ao.aoEnded = 1;
    return result;
}

ULONG BrdBOnAoMemoryLow(PBOARD_B_CONTEXT Board)
{
    const Family family = FamilyOf(Board);
    if (family == Family::Direct) {
        Set(Board, kDataCount);
        return Record(Board, BRDB_AO_EVENT_DATA_COUNT);
    }
    if (!CommandOrWord(family)) return BRDB_ISR_NOTHING;
    BOARD_B_AO& ao = Ao(Board);
    ULONG result = BRDB_ISR_NOTHING;
    const bool ring = RingType(Board);
    if (!ring) result = FifoDataCount(Board);
    if (ring && ao.aoStartTrigger == 0 && ao.aoBufferSize != 0) {
        // Passes of the waveform completed so far, as the board's output position says.
        const ULONG moved = ao.aoBufferReadLap * ao.aoBufferSize + ao.aoBufferReadIndex - BrdBGetAoMemoryUsed(Board);
        if (ao.aoRepeatCount < moved / ao.aoBufferSize) {
            ao.aoRepeatCount += 1;
            if (ao.aoRepeatCount == ao.aoRepeatTimes) {
                Clear(Board, kRunning);
                result = Combine(result, Record(Board, BRDB_AO_EVENT_END));
            } else {
                result = Combine(result, Record(Board, BRDB_AO_EVENT_REPEAT_END));
            }
        }
    }
    if (!ao.aoBufferEmpty) {
        BrdBFillAoFifo(Board, BRDB_AO_STAGING_SAMPLES, ring ? BRDB_AO_FILL_STOP::None : BRDB_AO_FILL_STOP::WhenEmpty);
    }
    return result;
}

ULONG BrdBFeedAoFifo(PBOARD_B_CONTEXT Board)
{
    if (!CommandOrWord(FamilyOf(Board))) return BRDB_ISR_NOTHING;
    BOARD_B_AO& ao = Ao(Board);
    if (!RingType(Board)) {
        const ULONG result = FifoDataCount(Board);
        if (!ao.aoBufferEmpty && BrdBGetAoMemoryUsed(Board) <= BrdBGetAoMemorySize(Board))
            BrdBFillAoFifo(Board, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::WhenEmpty);
        return result;
    }
    BrdBFillAoFifo(Board, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::WhenRunOut);
    if (RingScanPosition(Board) != ao.aoEventSamplingTimes) return BRDB_ISR_NOTHING;
    Set(Board, kDataCount);
    return Record(Board, BRDB_AO_EVENT_DATA_COUNT);
}

ULONG BrdBOnAoDataCountDirect(PBOARD_B_CONTEXT Board)
{
    if (FamilyOf(Board) != Family::Direct) return BRDB_ISR_NOTHING;
    Set(Board, kDataCount);
    return Record(Board, BRDB_AO_EVENT_DATA_COUNT);
}
