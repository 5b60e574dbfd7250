// Offset and gain trims of the polled boards (models 200, 201): remembered per range code,
// moved one step command at a time while the trim hardware is idle, and reset to mid-scale.
#include "BrdA.h"
#include "RegA.h"

namespace {

constexpr ULONG kResetLimit = 999;       // trim reset: polls of the busy bit
constexpr USHORT kTrimMidScale = 128;

// Reads the trim-busy bit until it is clear, at most `limit` times.
bool WaitTrimIdle(PBOARD_A_CONTEXT b, ULONG limit)
{
    for (ULONG i = 0; i < limit; ++i) {
        if (BrdAReadAdjustBusy(b) == 0) return true;
    }
    return false;
}

PUSHORT TrimOf(PBOARD_A_CONTEXT b, ULONG range, ULONG item)
{
    return item == 0 ? &b->aiOffsetTrim[range] : &b->aiGainTrim[range];
}

}  // namespace

USHORT BrdAReadAdjustBusy(PBOARD_A_CONTEXT Board) { return RegAReadAdjustBusy(Board->modelCode, Board->portBase) != 0 ? 1 : 0; }

USHORT BrdAGetAiAdjustment(PBOARD_A_CONTEXT Board, ULONG Range, ULONG Item, PUSHORT Value)
{
    if (Range >= BRDA_CHANNELS) return 1;
    *Value = *TrimOf(Board, Range, Item);
    return 0;
}

USHORT BrdASetAiAdjustment(PBOARD_A_CONTEXT Board, ULONG Range, ULONG Item, USHORT Value)
{
    if (Range >= BRDA_CHANNELS) return 1;
    PUSHORT trim = TrimOf(Board, Range, Item);
    const USHORT remembered = *trim;
    const USHORT steps = static_cast<USHORT>(remembered >= Value ? remembered - Value : Value - remembered);
    const ULONG regItem = Item == 0 ? REGA_ADJUST_OFFSET : REGA_ADJUST_GAIN;
    const ULONG direction = remembered >= Value ? 1 : 0;   // 1: commands 1 and 4; 0: commands 2 and 8
    for (USHORT i = 0; i < steps; ++i) {
        // A step that never finds the hardware idle ends the request; the steps sent stay sent.
        if (!WaitTrimIdle(Board, REGA_BUSY_LIMIT)) return 1;
        RegAStepAdjust(Board->modelCode, Board->portBase, regItem, direction);
    }
    *trim = Value;
    return 0;
}

USHORT BrdAResetAiAdjustment(PBOARD_A_CONTEXT Board, ULONG Range, PUSHORT Offset, PUSHORT Gain)
{
    (void)Range;   // the reset always concerns the board's one trim range
    if (!WaitTrimIdle(Board, kResetLimit)) return 1;
    RegAResetAdjust(Board->modelCode, Board->portBase);
    Board->aiOffsetTrim[Board->adjustRange] = kTrimMidScale;
    Board->aiGainTrim[Board->adjustRange] = kTrimMidScale;
    *Offset = kTrimMidScale;
    *Gain = kTrimMidScale;
    return 0;
}
