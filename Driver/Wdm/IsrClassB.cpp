// The class-B unit handlers of the ISR and their common route scan. Each handler walks its
// unit's status bits in a fixed order; a bit's board method runs first and, when it reports
// something, marks the unit for the DPC; then every destination routed from the bit's event
// source is served in software, except those the method itself has just served.
#include "Interrupt.h"

#include "BrdB.h"
#include "BrdBIsr.h"
#include "BusMaster.h"
#include "EventRequests.h"

namespace {

constexpr USHORT kNoSource = 0;                 // the bit raises no event-controller source
constexpr USHORT kTransferModeUser = 0;         // internal transfer mode: user buffer, bus master
constexpr ULONG kBmAiEndPolls = 100000;         // length-register reads before the AI channel is stopped anyway
constexpr USHORT kBmAi = 1;                     // bus-master channel and direction of the AI unit
constexpr USHORT kBmAo = 2;

void MarkPending(PDEVICE_EXTENSION ext, ULONG bits)
{
    InterlockedOr(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), LONG(bits));
}

// One status bit of a unit: its method (none: only the route scan), the unit's pending bit, the
// source it raises and the destinations its method serves itself.
struct UnitBit {
    ULONG bit;
    ULONG (*method)(PDEVICE_EXTENSION, PBOARD_B_CONTEXT);
    ULONG unitBit;
    USHORT source;
    USHORT skipped[2];
    UCHAR skippedCount;
};

template <size_t N>
USHORT ServeBits(PDEVICE_EXTENSION ext, ULONG status, const UnitBit (&bits)[N])
{
    PBOARD_B_CONTEXT board = ext->boardB;
    USHORT result = 0;
    for (const UnitBit& row : bits) {
        if ((status & row.bit) == 0) continue;
        if (row.method != nullptr && row.method(ext, board) != 0) {
            MarkPending(ext, row.unitBit);
            result = 1;
        }
        if (row.source != kNoSource && IsrScanRoutes(ext, row.source, row.skipped, row.skippedCount) == 1) result = 1;
    }
    return result;
}

bool AiBusMaster(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board)
{
    (void)ext;
    return BrdBIsAiTransferModeSupported(board, kTransferModeUser) == 1 && BrdBGetAiTransferMode(board) == kTransferModeUser;
}

// Stop condition or stop edge: on a bus-master run the caller's buffer position of the stop is
// kept, then the repetition ends at once, or after the stop delay.
ULONG AiStop(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board)
{
    if (AiBusMaster(ext, board)) {
        ULONG count = 0, lap = 0;
        BmGetTransferStatus(&ext->bm, kBmAi, &count, &lap);
        const ULONG size = BrdBGetAiTransferDataSize(board);
        if (size != 0) BrdBSetAiStopTriggerTransferCount(board, ULONG(((ULONG64(lap) << 32) | count) % size));
    }
    return BrdBGetAiStopDelayTimes(board) == 0 ? BrdBOnAiRepeatEnd(board) : BrdBOnAiStopCondition(board);
}

ULONG AiRepeatEnd(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAiRepeatEnd(board); }
ULONG AiStartTrigger(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAiStartTrigger(board); }
ULONG AiOverflow(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAiOverflow(board); }
ULONG AiMoveData(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBMoveAiData(board); }
ULONG AiDataCount(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAiDataCountDirect(board); }

// A clock error ends the run whatever the method reports.
ULONG AiClockError(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board)
{
    const ULONG result = BrdBOnAiClockError(board);
    BrdBSetAiEndFlag(board, 1);
    return result;
}

// End of the run. On a bus-master run the channel drains first and the DPC handles the end;
// otherwise the board object ends the run here.
ULONG AiEnd(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board)
{
    if (AiBusMaster(ext, board)) {
        ULONG length = 0;
        for (ULONG reads = 0; reads < kBmAiEndPolls; ++reads) {
            BmReadChannelRegister(&ext->bm, kBmAi, &length);
            if (length == 0) break;
        }
        BmStopChannels(&ext->bm, kBmAi);
        // The DPC ends the run: also when the channel had stopped before the unit ended (a
        // cancelled transfer), which then reports no end of its own.
        ext->bm.ai.aiEndPending = 1;
        return 1;
    }
    const ULONG result = BrdBOnAiEnd(board);
    BrdBSetAiEndFlag(board, 1);
    return result;
}

ULONG AoRepeatEnd(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAoRepeatEnd(board); }
ULONG AoStartTrigger(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAoStartTrigger(board); }
ULONG AoStopTrigger(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAoStopTrigger(board); }
ULONG AoMemoryLow(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAoMemoryLow(board); }
ULONG AoFeedFifo(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBFeedAoFifo(board); }
ULONG AoDataCount(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board) { return BrdBOnAoDataCountDirect(board); }

ULONG AoMemoryEmpty(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board)
{
    return BrdBIsAoDriverBufferMode(board) == 0 ? BrdBOnAoRepeatEnd(board) : BrdBOnAoMemoryEmpty(board);
}

ULONG AoClockError(PDEVICE_EXTENSION, PBOARD_B_CONTEXT board)
{
    const ULONG result = BrdBOnAoClockError(board);
    BrdBSetAoEndFlag(board, 1);
    return result;
}

ULONG AoEnd(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board)
{
    if (BrdBIsAoTransferModeSupported(board, kTransferModeUser) == 1 && BrdBGetAoTransferMode(board) == kTransferModeUser)
        BmStopChannels(&ext->bm, kBmAo);
    const ULONG result = BrdBOnAoEnd(board);
    BrdBSetAoEndFlag(board, 1);
    return result;
}

constexpr UnitBit kAiBits[] = {
    {0x2, AiStop, EVT_PENDING_AI, BRDB_SRC_AI_SAMPLING_END, {BRDB_DEST_AI_STOP_CONDITION, BRDB_DEST_AI_REPEAT_END}, 2},
    {0x4, AiRepeatEnd, EVT_PENDING_AI, BRDB_SRC_AI_REPEAT_END, {BRDB_DEST_AI_REPEAT_END}, 1},
    {0x10000, AiStartTrigger, EVT_PENDING_AI, BRDB_SRC_AI_LEVEL_START, {BRDB_DEST_AI_START}, 1},
    {0x20000, AiStop, EVT_PENDING_AI, BRDB_SRC_AI_SAMPLING_END, {BRDB_DEST_AI_STOP_CONDITION, BRDB_DEST_AI_REPEAT_END}, 2},
    {0x1000000, AiClockError, EVT_PENDING_AI, kNoSource, {}, 0},
    {0x80000000, AiEnd, EVT_PENDING_AI, kNoSource, {}, 0},
};

constexpr UnitBit kAoBits[] = {
    {0x2, AoRepeatEnd, EVT_PENDING_AO, BRDB_SRC_AO_REPEAT_END, {BRDB_DEST_AO_STOP}, 1},
    {0x1000000, AoClockError, EVT_PENDING_AO, kNoSource, {}, 0},
    {0x80000000, AoEnd, EVT_PENDING_AO, kNoSource, {}, 0},
};

constexpr UnitBit kSignalBits[] = {
    {0x100, nullptr, 0, BRDB_SRC_PIN_TRIGGER0, {}, 0},
    {0x200, nullptr, 0, BRDB_SRC_PIN_TRIGGER0 + 1, {}, 0},
    {0x400, nullptr, 0, BRDB_SRC_PIN_TRIGGER0 + 2, {}, 0},
    {0x10000, AiStartTrigger, EVT_PENDING_AI, BRDB_SRC_PIN_AI_START, {BRDB_DEST_AI_START}, 1},
    {0x20000, AiStop, EVT_PENDING_AI, BRDB_SRC_AI_SAMPLING_END, {BRDB_DEST_AI_STOP_CONDITION, BRDB_DEST_AI_REPEAT_END}, 2},
    {0x80000, AoStartTrigger, EVT_PENDING_AO, BRDB_SRC_PIN_AO_START, {BRDB_DEST_AO_START}, 1},
    {0x100000, AoStopTrigger, EVT_PENDING_AO, BRDB_SRC_PIN_AO_STOP, {BRDB_DEST_AO_STOP}, 1},
};

constexpr UnitBit kMemoryBits[] = {
    {0x2, AiOverflow, EVT_PENDING_AI, BRDB_SRC_MEM_AI_OVERFLOW, {}, 0},
    {0x4, AiMoveData, EVT_PENDING_AI, BRDB_SRC_MEM_AI_DATA, {}, 0},
    {0x1000, AiDataCount, EVT_PENDING_AI, BRDB_SRC_MEM_AI_COUNT, {}, 0},
    {0x10000, AoMemoryEmpty, EVT_PENDING_AO, BRDB_SRC_MEM_AO_EMPTY, {BRDB_DEST_AO_STOP}, 1},
    {0x40000, AoMemoryLow, EVT_PENDING_AO, BRDB_SRC_MEM_AO_LOW, {}, 0},
    {0x8000000, AoFeedFifo, EVT_PENDING_AO, BRDB_SRC_MEM_AO_ROOM, {}, 0},
    {0x10000000, AoDataCount, EVT_PENDING_AO, BRDB_SRC_MEM_AO_COUNT, {}, 0},
};

// Counter/timer unit: the status bits of one channel, served as a timer while the channel runs
// as one, else as a counter.
struct ChannelBit {
    ULONG bit;
    USHORT channel;
    USHORT (*counter)(PBOARD_B_CONTEXT, USHORT);
    USHORT (*timer)(PBOARD_B_CONTEXT, USHORT);
    USHORT source;
};

constexpr ChannelBit kCntTmBits[] = {
    {0x100, 0, BrdBOnCntCarry, BrdBOnTmOverflow, BRDB_SRC_CNT_CARRY0},
    {0x200, 1, BrdBOnCntCarry, BrdBOnTmOverflow, BRDB_SRC_CNT_CARRY0 + 1},
    {0x10000, 0, BrdBOnCntCountMatch, BrdBOnTmInterval, BRDB_SRC_CNT_MATCH0},
    {0x20000, 1, BrdBOnCntCountMatch, BrdBOnTmInterval, BRDB_SRC_CNT_MATCH0 + 1},
    {0x40000000, 0, nullptr, nullptr, kNoSource},   // channel stop
    {0x80000000, 1, nullptr, nullptr, kNoSource},
};

// The end of a channel: the fetch sees the end flag; a timer also leaves timer use.
void ChannelStop(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board, USHORT channel, bool timer)
{
    if (timer) {
        MarkPending(ext, EvtPendingTm(channel));
        BrdBSetTmEndFlag(board, channel, 1);
        BrdBSetTmTimerActive(board, channel, 0);
        return;
    }
    MarkPending(ext, EvtPendingCnt(channel));
    BrdBSetCntEndFlag(board, channel, 1);
    if (BrdBOnCntChannelStop(board, channel) != 0) MarkPending(ext, EvtPendingCnt(channel));
}

}  // namespace

USHORT IsrScanRoutes(PDEVICE_EXTENSION Ext, USHORT Source, const USHORT* Skipped, ULONG SkippedCount)
{
    PBOARD_B_CONTEXT board = Ext->boardB;
    USHORT result = 0;
    for (USHORT destination = 0; destination < BRDB_ECU_DESTINATIONS; ++destination) {
        if (BrdBGetEcuSource(board, destination) != Source) continue;
        bool served = false;
        for (ULONG i = 0; i < SkippedCount; ++i) served = served || Skipped[i] == destination;
        if (served) continue;
        const ULONG bits = BrdBEcuDispatch(board, destination, Source);
        if (bits == 0 || bits == BRDB_ECU_LIST_FULL) continue;
        MarkPending(Ext, bits);
        result = 1;
    }
    return result;
}

USHORT IsrAiClassB(PDEVICE_EXTENSION Ext, ULONG Status) { return ServeBits(Ext, Status, kAiBits); }
USHORT IsrAoClassB(PDEVICE_EXTENSION Ext, ULONG Status) { return ServeBits(Ext, Status, kAoBits); }
USHORT IsrSamplingGroupClassB(PDEVICE_EXTENSION Ext, ULONG Status) { return ServeBits(Ext, Status, kSignalBits); }
USHORT IsrMemoryClassB(PDEVICE_EXTENSION Ext, ULONG Status) { return ServeBits(Ext, Status, kMemoryBits); }

USHORT IsrCntTmClassB(PDEVICE_EXTENSION Ext, ULONG Status)
{
    PBOARD_B_CONTEXT board = Ext->boardB;
    USHORT result = 0;
    for (const ChannelBit& row : kCntTmBits) {
        if ((Status & row.bit) == 0) continue;
        const bool timer = BrdBIsTmTimerActive(board, row.channel) == 1;
        if (row.counter == nullptr) {
            ChannelStop(Ext, board, row.channel, timer);
            result = 1;
            continue;
        }
        const ULONG unitBit = timer ? EvtPendingTm(row.channel) : EvtPendingCnt(row.channel);
        if ((timer ? row.timer : row.counter)(board, row.channel) != 0) {
            MarkPending(Ext, unitBit);
            result = 1;
        }
        if (IsrScanRoutes(Ext, row.source, nullptr, 0) == 1) result = 1;
    }
    return result;
}
