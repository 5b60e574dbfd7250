// Analog input: when sampling starts and stops (see Ai2.h). The trigger types route event-
// controller sources to the unit's destinations (0 start, 2 stop, 1 the stop source as well);
// the level and window comparators, stop times, stop delay and repeat times are commands of
// the unit. Every routine refuses with 20002 while the unit runs.

#include "Ai2.h"

#include "DeviceServices.h"

#include "AiUnit2.h"

using namespace ai2;

namespace {

constexpr USHORT kStartDestination = 0;
constexpr USHORT kStopDelayDestination = 1;   // receives the stop source as well
constexpr USHORT kStopDestination = 2;
constexpr USHORT kStopDelaySource = 18;       // destination 2 while a stop delay is set
constexpr USHORT kEventController = 10;       // the type that takes the source last routed
constexpr USHORT kLevelType = 3;              // the type the level comparators serve
constexpr ULONG kLowerLevel = 0x100;          // selector bit of the lower level
constexpr ULONG kEndless = 0x80000000;        // repeat times 0
constexpr LONG kLargest12 = 4095;
constexpr LONG kLargest16 = 65'535;

// Comparator modes of the level directions 0, 1, 2, and back.
constexpr USHORT kModeOfDirection[] = {2, 0, 1};
constexpr USHORT kDirectionOfMode[] = {1, 2, 0};

// The source of a trigger type for a destination: the one last routed there for type 10.
USHORT SourceOf(const BOARD_STATE2* board, USHORT destination, USHORT type)
{
    if (type == kEventController) return board->ecu.routedSources[Dev2RoutedIndex(destination)];
    return Dev2DefaultEcuSource(destination, type);
}

// Types 1 and 2 choose one of the two edge bits at Shift (0 start, 2 stop) and clear the other.
VOID SetEdgeBits(const BOARD_STATE2* board, USHORT type, ULONG shift)
{
    if (type != 1 && type != 2) return;
    const ULONG chosen = (type == 1 ? 1u : 2u) << shift;
    const ULONG other = (type == 1 ? 2u : 1u) << shift;
    WriteEdgeWord(board, (ReadEdgeWord(board) | chosen) & ~other);
}

// A comparator register of a selector: data the selector, data-high the value.
VOID WriteComparator(const BOARD_STATE2* board, USHORT command, ULONG selector, ULONG value)
{
    Command(board, command);
    Write16(board, selector);
    WriteHigh(board, value);
}

ULONG ReadComparator(const BOARD_STATE2* board, USHORT command, ULONG selector)
{
    Command(board, command);
    Write16(board, selector);
    return ReadHigh(board);
}

VOID WriteCount(const BOARD_STATE2* board, USHORT command, ULONG value)
{
    Command(board, command);
    Write32(board, value);
}

ULONG ReadCount(const BOARD_STATE2* board, USHORT command)
{
    Command(board, command);
    return Read32(board);
}

// Whether Channel is one the input method allows (a channel with bit 15 set never is).
bool ChannelAllowed(BOARD_STATE2* board, LONG channel)
{
    return channel >= 0 && ULONG(channel) < Ai2ChannelLimit(board);
}

// The level checks of the row's resolution: 0 or the request's code.
LONG CheckLevel(const BOARD_STATE2* board, LONGLONG level, const AI_TRIGGER_CODES2& codes)
{
    switch (board->model->aiBits) {
    case 12: return level > kLargest12 ? codes.level12 : 0;
    case 16: return level > kLargest16 ? codes.level16 : 0;
    default: return codes.resolution;
    }
}

bool LevelTriggerOffered(const BOARD_STATE2* board, USHORT selector)
{
    const AI_ROW2& row = Row(board);
    if (selector == AI2_TRIGGER_START) return Dev2InList(row.startTriggers, kLevelType);
    return Dev2ListCount(row.startTriggers) != 0 && Dev2InList(row.stopTriggers, kLevelType);
}

// A 12-bit level as the comparator takes it: through the channel's gain on a row with software
// gain.
LONG Level12(const BOARD_STATE2* board, LONG channel, LONG level)
{
    return Row(board).softwareItem == 1 ? Ai2LevelThroughGain(board, USHORT(channel), level) : level;
}

LONG* WindowSlot(AI_STATE2& ai, USHORT selector, USHORT mode)
{
    if (selector == AI2_TRIGGER_START) return mode == AI2_WINDOW_IN ? ai.aiStartInRange : ai.aiStartOutRange;
    return mode == AI2_WINDOW_IN ? ai.aiStopInRange : ai.aiStopOutRange;
}

}  // namespace

LONG Ai2LevelThroughGain(const BOARD_STATE2* Board, USHORT Channel, LONG Level)
{
    // The coefficient is a 16-bit calibration word or request value, so the divisor is at
    // least 2048; the wide arithmetic gives the 32-bit results wherever those do not overflow.
    const LONGLONG k = Channel < AI2_CHANNELS_MAX ? Board->ai.aiAdjustCoef[1][Channel] : 0;
    const LONGLONG divisor = k + 2048 > 0 ? k + 2048 : 2048;
    const LONGLONG v = ((LONGLONG(Level & 0xFFF) - 2048) * 204'800 / divisor + 204'850) / 100;
    return LONG(v);
}

// ---------------------------------------------------------------------------------------
// Trigger types

LONG Ai2SetStartTrigger(BOARD_STATE2* Board, USHORT Type)
{
    const AI_ROW2& row = Row(Board);
    if (Dev2ListCount(row.startTriggers) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.startTriggers, Type)) return AI2ERR_START_TRIGGER;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Route(Board, kStartDestination, SourceOf(Board, kStartDestination, Type));
    SetEdgeBits(Board, Type, 0);
    Board->ai.aiStartTrigger = Type;
    return 0;
}

LONG Ai2GetStartTrigger(BOARD_STATE2* Board, PUSHORT Type)
{
    if (Dev2ListCount(Row(Board).startTriggers) == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Type = Board->ai.aiStartTrigger;
    return 0;
}

LONG Ai2SetStopTrigger(BOARD_STATE2* Board, USHORT Type)
{
    const AI_ROW2& row = Row(Board);
    if (Dev2ListCount(row.stopTriggers) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.stopTriggers, Type)) return AI2ERR_STOP_TRIGGER;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    const USHORT source = SourceOf(Board, kStopDestination, Type);
    if (Board->ai.aiStopDelayTimes != 0) {
        // The delay counts from the stop source; its end stops the unit.
        Route(Board, kStopDelayDestination, source);
        Route(Board, kStopDestination, kStopDelaySource);
    } else {
        Route(Board, kStopDestination, source);
        Route(Board, kStopDelayDestination, source);
    }
    SetEdgeBits(Board, Type, 2);
    Board->ai.aiStopTrigger = Type;
    return 0;
}

LONG Ai2GetStopTrigger(BOARD_STATE2* Board, PUSHORT Type)
{
    if (Dev2ListCount(Row(Board).stopTriggers) == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Type = Board->ai.aiStopTrigger;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Level and window comparators

LONG Ai2SetLevelTrigger(BOARD_STATE2* Board, USHORT Selector, LONG Channel, ULONG Level, USHORT Direction,
                        const AI_TRIGGER_CODES2& Codes)
{
    if (!LevelTriggerOffered(Board, Selector)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!ChannelAllowed(Board, Channel)) return Codes.channel;
    if (const LONG refused = CheckLevel(Board, Level, Codes)) return refused;
    if (!Dev2InList(Row(Board).levelDirections, Direction)) return Codes.last;
    if (Direction >= sizeof kModeOfDirection / sizeof kModeOfDirection[0]) return APIERR2_NOT_SUPPORTED;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;

    WriteComparator(Board, CMD2_AI_TRIGGER_MODE, Selector, kModeOfDirection[Direction]);
    WriteComparator(Board, CMD2_AI_TRIGGER_CHANNEL, Selector, ULONG(Channel));
    (Selector == AI2_TRIGGER_START ? Board->ai.aiStartLevel : Board->ai.aiStopLevel) = LONG(Level);
    // The comparator fires inside a band around the level: 2 codes of a 12-bit board, 16 of a
    // 16-bit one, the band's edges kept inside the codes.
    LONG upper;
    LONG lower;
    if (Board->model->aiBits == 12) {
        LONG v = Level12(Board, Channel, LONG(Level));
        v = v > kLargest12 ? kLargest12 : v < 0 ? 0 : v;
        upper = v + 2 > kLargest12 ? kLargest12 : v + 2;
        lower = v - 2 < 0 ? 0 : v - 2;
    } else {
        const LONG v = LONG(Level);
        upper = v + 16 > kLargest16 ? kLargest16 : v + 16;
        lower = v - 16 < 0 ? 0 : v - 16;
    }
    WriteComparator(Board, CMD2_AI_TRIGGER_LEVEL, Selector, ULONG(upper));
    WriteComparator(Board, CMD2_AI_TRIGGER_LEVEL, kLowerLevel | Selector, ULONG(lower));
    return 0;
}

LONG Ai2GetLevelTrigger(BOARD_STATE2* Board, USHORT Selector, LONG Channel, PULONG Level, PUSHORT Direction,
                        const AI_TRIGGER_CODES2& Codes)
{
    if (!LevelTriggerOffered(Board, Selector)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!ChannelAllowed(Board, Channel)) return Codes.channel;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    const ULONG mode = ReadComparator(Board, CMD2_AI_TRIGGER_MODE, Selector);
    if (mode >= sizeof kDirectionOfMode / sizeof kDirectionOfMode[0]) return APIERR2_NOT_SUPPORTED;
    *Direction = kDirectionOfMode[mode];
    *Level = ULONG(Selector == AI2_TRIGGER_START ? Board->ai.aiStartLevel : Board->ai.aiStopLevel);
    return 0;
}

LONG Ai2SetRangeTrigger(BOARD_STATE2* Board, USHORT Selector, USHORT Mode, LONG Channel, LONG Level1, LONG Level2,
                        LONG Times, const AI_TRIGGER_CODES2& Codes)
{
    const AI_ROW2& row = Row(Board);
    if (!row.windowTrigger) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!ChannelAllowed(Board, Channel)) return Codes.channel;
    if (const LONG refused = CheckLevel(Board, Level1 > Level2 ? Level1 : Level2, Codes)) return refused;
    if (Times < LONG(row.windowTimesMinimum) || Times > LONG(row.windowTimesMaximum)) return Codes.last;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;

    WriteComparator(Board, CMD2_AI_TRIGGER_MODE, Selector, Mode);
    WriteComparator(Board, CMD2_AI_TRIGGER_CHANNEL, Selector, ULONG(Channel));
    WriteComparator(Board, CMD2_AI_TRIGGER_TIMES, Selector, ULONG(Times - 1));
    LONG* slot = WindowSlot(Board->ai, Selector, Mode);
    slot[0] = Level1;
    slot[1] = Level2;
    LONG levels[2] = {Level1, Level2};
    if (Board->model->aiBits == 12) {
        for (LONG& level : levels) {
            level = Level12(Board, Channel, level);
            level = level > kLargest12 ? kLargest12 : level < 0 ? 0 : level;
        }
    }
    WriteComparator(Board, CMD2_AI_TRIGGER_LEVEL, Selector, ULONG(levels[0]));
    WriteComparator(Board, CMD2_AI_TRIGGER_LEVEL, kLowerLevel | Selector, ULONG(levels[1]));
    return 0;
}

LONG Ai2GetRangeTrigger(BOARD_STATE2* Board, USHORT Selector, USHORT Mode, LONG Channel, PLONG Level1, PLONG Level2,
                        PLONG Times, const AI_TRIGGER_CODES2& Codes)
{
    if (!Row(Board).windowTrigger) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!ChannelAllowed(Board, Channel)) return Codes.channel;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    const LONG* slot = WindowSlot(Board->ai, Selector, Mode);
    *Level1 = slot[0];
    *Level2 = slot[1];
    *Times = LONG(ReadComparator(Board, CMD2_AI_TRIGGER_TIMES, Selector) + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Stop times, stop delay and repeat times

LONG Ai2SetStopTimes(BOARD_STATE2* Board, LONG Times)
{
    const AI_ROW2& row = Row(Board);
    if (!row.stopTimes) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Times < LONG(row.stopTimesMinimum) || Times > LONG(row.stopTimesMaximum)) return AI2ERR_STOP_TIMES;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    WriteCount(Board, CMD2_AI_STOP_TIMES, ULONG(Times - 1));   // the board keeps it, not the driver
    return 0;
}

LONG Ai2GetStopTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!Row(Board).stopTimes || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Times = LONG(ReadCount(Board, CMD2_AI_STOP_TIMES) + 1);
    return 0;
}

LONG Ai2SetStopDelay(BOARD_STATE2* Board, LONG Delay)
{
    const AI_ROW2& row = Row(Board);
    if (!row.stopDelay) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Delay < LONG(row.stopDelayMinimum) || Delay > LONG(row.stopDelayMaximum)) return AI2ERR_STOP_DELAY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    WriteCount(Board, CMD2_AI_STOP_DELAY, Delay != 0 ? ULONG(Delay - 1) : 0);
    Route(Board, kStopDestination,
          Delay != 0 ? kStopDelaySource : SourceOf(Board, kStopDestination, Board->ai.aiStopTrigger));
    Board->ai.aiStopDelayTimes = ULONG(Delay);
    return 0;
}

LONG Ai2GetStopDelay(BOARD_STATE2* Board, PLONG Delay)
{
    if (!Row(Board).stopDelay || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    const ULONG held = ReadCount(Board, CMD2_AI_STOP_DELAY);
    *Delay = LONG(Board->ai.aiStopDelayTimes != 0 ? held + 1 : held);
    return 0;
}

LONG Ai2SetRepeatTimes(BOARD_STATE2* Board, LONG Times)
{
    const AI_ROW2& row = Row(Board);
    if (!row.repeat) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Times < LONG(row.repeatMinimum) || Times > LONG(row.repeatMaximum)) return AI2ERR_REPEAT_TIMES;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    WriteCount(Board, CMD2_AI_REPEAT_TIMES, Times != 0 ? ULONG(Times - 1) : kEndless);
    Board->ai.aiRepeatTimes = ULONG(Times);
    return 0;
}

LONG Ai2GetRepeatTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!Row(Board).repeat || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Times = LONG(Board->ai.aiRepeatTimes);
    return 0;
}
