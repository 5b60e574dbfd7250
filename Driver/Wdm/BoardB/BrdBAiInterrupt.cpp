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
constexpr ULONG kEventLimit = 255;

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
constexpr ULONG kStartWaitLimit = 99999;               // reads of the AI status before a start gives up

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
    BOARD_B_AI& ai = b->ai;
    if ((ai.aiEventMask & code) == 0) return BRDB_ISR_NOTHING;
    if (ai.aiEventCount >= kEventLimit) return BRDB_ISR_LIST_FULL;
    ai.aiEvents[ai.aiEventCount++] = code;
    return BRDB_ISR_RECORDED;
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

}  // namespace

ULONG BrdBGetAiTransferDataSize(PBOARD_B_CONTEXT Board) { return Board->ai.aiTransferDataSize; }

ULONG BrdBOnAiStopCondition(PBOARD_B_CONTEXT Board)
{
    if (!HasAiEvents(FamilyOf(Board))) return BRDB_ISR_NOTHING;
    if ((Status(Board) & kWaitTrigger) == 0) {
        Clear(Board, kSampling);
        Set(Board, kStopCondition);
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

ULONG BrdBMoveAiData(PBOARD_B_CONTEXT Board)
{
    if (FamilyOf(Board) == Family::Direct) return BrdBOnAiDataCountDirect(Board);
    return BRDB_ISR_NOTHING;
}
