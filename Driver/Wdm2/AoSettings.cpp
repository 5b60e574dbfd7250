// Analog-output settings (see Ao2.h): channels, ranges, memory type and repeat, clock, triggers,
// transfer mode, attached data, events and their thresholds, the edge and block values, and
// the unit's start values; with the command-interface helpers the unit's sources share.

#include "AoUnit2.h"

namespace ao2 {

namespace {
// Empty braces leave the counts at 0 and the table pointers null, so the tests that each routine
// makes on its row (a count of 0, a null table) refuse the call without a separate case for a
// missing row.
const AO_ROW2 kNoUnit{};
}  // namespace

// Never gives a null reference, which is why the routines below may bind the row, or read a field
// of it, before their HasUnit test. The fallback is a namespace constant, so the reference stays
// valid after the call.
const AO_ROW2& Row(const BOARD_STATE2* board) { return board->model->aoRow != nullptr ? *board->model->aoRow : kNoUnit; }

VOID Command(const BOARD_STATE2* board, USHORT command) { Dev2Command(board, command); }
// Both data registers are shared by all the commands of the unit: a command is given first and its
// data follow, so two command sequences must not be interleaved. The mask keeps bits above the 16
// of the access out of the write.
VOID Write16(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA, 2, value & 0xFFFF); }
VOID Write32(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA, 4, value); }
VOID WriteHigh(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA_HIGH, 2, value & 0xFFFF); }
ULONG Read16(const BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_DATA, 2); }
ULONG Read32(const BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_DATA, 4); }
ULONG ReadHigh(const BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_DATA_HIGH, 2); }

// One routing takes a command and two words, the destination in the low data register and the
// source in the high one. The board's record in ecu.routedSources is not touched here;
// RoutedSource only reads it.
VOID Route(const BOARD_STATE2* board, USHORT destination, USHORT source)
{
    Command(board, CMD2_ROUTE);
    Write16(board, destination);
    WriteHigh(board, source);
}

bool Poll(const BOARD_STATE2* board, ULONG entry, ULONG mask, ULONG wanted, ULONG waits)
{
    // The loop has no bound of its own, because the exit is the test on wait after a failed read.
    // With waits = 0 the register is read once and nothing stalls; with waits = 1000 there are at
    // most 1001 reads and 1000 stalls, about a millisecond of busy waiting.
    for (ULONG wait = 0;; ++wait) {
        if ((Dev2ReadRegister(board, entry, 4) & mask) == wanted) return true;
        if (wait == waits) return false;
        KeStallExecutionProcessor(1);
    }
}

bool BoardCodeOf(const AO_ROW2& row, USHORT range, PUSHORT code)
{
    if (row.rangeCount == 0) {
        *code = 0;
        return true;
    }
    // The first pair with the key wins. When none matches, *code is left as it was, so a caller
    // must look at the result before it uses the code.
    for (ULONG i = 0; i < row.rangeCount; ++i) {
        if (USHORT(row.ranges[i].key) != range) continue;
        *code = USHORT(row.ranges[i].code);
        return true;
    }
    return false;
}

}  // namespace ao2

using namespace ao2;

namespace {

// The clock type or trigger value that keeps the source already recorded for the destination. The
// other values take the default source from Dev2DefaultEcuSource, apart from stop trigger 0, which
// has its own rule.
constexpr USHORT kEventController = 10;
constexpr USHORT kStartDestination = 32;
constexpr USHORT kStopDestination = 34;
constexpr USHORT kClockDestination = 36;
constexpr USHORT kEndOfDataSource = 80;       // the stop trigger 0 of a run that ends with its data
constexpr USHORT kComparatorSamples = 1;      // 0x7010's kinds
constexpr USHORT kComparatorTransfers = 2;
constexpr ULONG kTriggerEdgeBits = 0x30;      // bits 4-5 of the trigger word
constexpr LONG kBlockClockMicroseconds = 50;  // a block lasts at least this long

// Looks the source up in the driver's record and does not ask the board. A destination without a
// slot gives a negative index, which must not reach the array; its source counts as 0.
USHORT RoutedSource(const BOARD_STATE2* board, USHORT destination)
{
    const LONG slot = Dev2RoutedIndex(destination);
    return slot >= 0 ? board->ecu.routedSources[slot] : 0;
}

// Command 0x3001's word of the unit: read, then written with Set set and Clear cleared.
VOID UpdateTriggerWord(const BOARD_STATE2* board, ULONG set, ULONG clear)
{
    Command(board, CMD2_AO_TRIGGER_WORD);
    Write16(board, AO2_TRIGGER_SELECTOR);
    const ULONG word = ReadHigh(board);
    // The command and the selector are given again because the write is a sequence of its own, not
    // a continuation of the read.
    Command(board, CMD2_AO_TRIGGER_WORD);
    Write16(board, AO2_TRIGGER_SELECTOR);
    // Clearing comes before setting, so a bit in both masks ends up set. Ao2SetFunc324 relies on
    // this: it clears the whole field and sets the new value in one call. With word 0x15, clear
    // 0x30 and set 0x20 the result is 0x25, and the bits outside the field survive.
    WriteHigh(board, (word & ~clear) | set);
}

VOID LoadComparator(const BOARD_STATE2* board, ULONG threshold)
{
    Command(board, CMD2_AO_COMPARATOR_LOAD);
    Write32(board, 0);
    Write32(board, threshold);
}

// The kind says what the threshold counts, samples or transfers. Callers that change the kind
// select it before LoadComparator, since the two kinds use different threshold formulas.
VOID SelectComparator(const BOARD_STATE2* board, USHORT kind)
{
    Command(board, CMD2_AO_COMPARATOR_SELECT);
    Write16(board, 0);
    WriteHigh(board, kind);
}

// The sample-count threshold of Channels channels and Times samples per event: a FIFO counts one
// sample more, a ring one less (32-bit arithmetic, as the board takes it).
ULONG SampleThreshold(const BOARD_STATE2* board, ULONG channels, LONG times)
{
    const ULONG t = ULONG(times);
    // With 4 channels and 100 samples per event a FIFO gets 4 * 101 = 404 and a ring 4 * 99 = 396.
    // The arithmetic is unsigned, so a ring with times 0 wraps instead of going negative.
    return board->ao.aoMemoryType == 1 ? channels * (t - 1) : channels * (t + 1);
}

// The computed block value: half the channels rounded up, times the unit with the external
// clock, else enough of them to last 50 µs at the sampling clock. A clock below 1 µs (only the
// zero of a board never reset) counts as 1 µs, where the block is longest.
LONG ComputedBlock(const BOARD_STATE2* board)
{
    const AO_STATE2& ao = board->ao;
    // Two channels share one 32-bit item, so an odd count takes a half-empty one: 3 channels give
    // 2 items, 4 channels also 2.
    const LONG w = (LONG(ao.aoChannelCount) + 1) / 2;
    if (ao.aoClockType == 1) return w * LONG(Row(board).blockTable->defaultValue);
    // The upper half of the clock holds whole microseconds and the lower half the nanoseconds. The
    // nanoseconds are dropped here, which can only make the block longer, not shorter, than
    // needed.
    const LONG s = LONG(ao.aoSamplingClock >> 32);
    if (s >= kBlockClockMicroseconds) return w;
    const LONG microseconds = s < 1 ? 1 : s;
    // Division rounding up. With 3 channels at 20 µs, w is 2 and (50 + 20 - 1) / 20 is 3, so the
    // block is 6 items and lasts 60 µs; rounding down would give 40 µs, below the minimum.
    return (kBlockClockMicroseconds + microseconds - 1) / microseconds * w;
}

// Mode 1 follows the channels and the clock; mode 0 keeps the value given, which was checked
// against the table when it was set.
VOID RecomputeBlock(BOARD_STATE2* board)
{
    // This test must stay ahead of ComputedBlock, which may read through the table pointer. The
    // setters call this routine only after they have stored the new channel count, clock type or
    // clock, as the computation takes them from the state.
    if (!Offered(Row(board).blockTable)) return;
    if (board->ao.aoFunc353Mode == 1) board->ao.aoFunc353Value = ComputedBlock(board);
}

// Output off; the range, the adjustment and the zero of every channel (or of Channel alone
// where a range is per channel); then output on. The zero goes out by the single-output
// handshake, its failures unreported like those of the adjustment.
LONG ProgramRange(BOARD_STATE2* board, bool all, USHORT channel, USHORT range, USHORT code)
{
    Command(board, CMD2_AO_OUTPUT_ENABLE);
    Write16(board, 0);
    if (!all) {
        Ao2LoadChannelAdjustment(board, channel, code);
        Command(board, CMD2_AO_RANGE);
        Write16(board, channel);
        WriteHigh(board, code);
    } else {
        const USHORT bits = board->model->aoBits;
        for (USHORT j = 0; j < board->model->aoChannels; ++j) {
            Ao2LoadChannelAdjustment(board, j, code);
            Command(board, CMD2_AO_RANGE);
            Write16(board, j);
            WriteHigh(board, code);
            ULONG zero = 0;   // unipolar ranges start at their zero code
            // Ranges below 50 have their zero at mid-scale: 0x8000 is half of 65536 for 16 bits,
            // 0x800 half of 4096 for 12 bits. Ranges from 50 up send 0 and so work at any
            // resolution.
            if (range < 50) {
                if (bits == 16) zero = 0x8000;
                else if (bits == 12) zero = 0x800;
                else return AO2ERR_RANGE_RESOLUTION;   // output stays off
            }
            (void)WriteSingle(board, j, zero, AO2ERR_HANDSHAKE_SET, AO2ERR_HANDSHAKE_CLEAR);
        }
    }
    KeStallExecutionProcessor(10);
    Command(board, CMD2_AO_OUTPUT_ENABLE);
    Write32(board, 1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Channels and ranges

LONG Ao2SetChannels(BOARD_STATE2* Board, SHORT Count)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    const SHORT channels = SHORT(Board->model->aoChannels);
    LONG result = 0;
    SHORT n = Count;
    // Count is signed, so 0 and negative counts reach the branch below and are refused before
    // anything is sent. A count above the maximum is carried out and still returns a nonzero code,
    // so a nonzero result does not always mean that nothing changed.
    if (n > channels) {
        n = channels;   // the setting still takes effect, with every channel
        result = AO2ERR_CHANNELS_LIMITED;
    } else if (n < 1) {
        return AO2ERR_CHANNELS;
    }
    // The bus test follows the argument tests here, as in most of the setters, so a bad argument
    // is reported first on any bus. Nothing has been sent or stored up to this point.
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_CHANNEL_COUNT);
    // The board holds the count less one, 8 channels as 7; Ao2GetChannels adds the one back.
    Write32(Board, ULONG(n - 1));
    // In transfer mode 0 the event threshold is a product with the channel count and has to follow
    // it. The new n is passed explicitly because aoChannelCount still holds the old count here.
    if (Board->ao.aoTransferMode == 0) LoadComparator(Board, SampleThreshold(Board, ULONG(n), Board->ao.aoEventSamplingTimes));
    Board->ao.aoChannelCount = USHORT(n);
    // Must come after the count is stored, as ComputedBlock reads it from the state.
    RecomputeBlock(Board);
    return result;
}

LONG Ao2GetChannels(BOARD_STATE2* Board, PUSHORT Count)
{
    if (!HasUnit(Board) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_CHANNEL_COUNT);
    *Count = USHORT(Read32(Board) + 1);
    return 0;
}

LONG Ao2GetMaxChannels(BOARD_STATE2* Board, PUSHORT Channels)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    *Channels = Board->model->aoChannels;
    return 0;
}

LONG Ao2GetResolution(BOARD_STATE2* Board, PUSHORT Bits)
{
    if (!HasUnit(Board) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    *Bits = Board->model->aoBits;
    return 0;
}

LONG Ao2SetRange(BOARD_STATE2* Board, USHORT Channel, USHORT Range)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    USHORT code = 0;
    if (!BoardCodeOf(Row(Board), Range, &code)) return AO2ERR_RANGE_CODE;
    if (Channel >= Board->model->aoChannels) return AO2ERR_RANGE_CHANNEL;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    // Where the row has one range for all channels, Channel has been checked but no longer
    // matters: the range goes to every channel.
    return ProgramRange(Board, Board->model->aiRow->rangeAllChannels, Channel, Range, code);
}

LONG Ao2SetRangeCode(BOARD_STATE2* Board, USHORT Range)
{
    // Bit 0 of the row's flags says whether one call may set the range of every channel.
    if (!HasUnit(Board) || (Row(Board).rangeAllFlags & 1) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    USHORT code = 0;
    if (!BoardCodeOf(Row(Board), Range, &code)) return AO2ERR_RANGE_ALL_CODE;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    return ProgramRange(Board, true, 0, Range, code);
}

LONG Ao2SetRangeAll(BOARD_STATE2* Board)
{
    // The board reset: every channel to the row's reset range, whatever a stopped run left in
    // aoStatus (the reset ends it).
    if (!HasUnit(Board) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    // With an empty range list the lookup gives code 0 and succeeds, but this range value still
    // decides in ProgramRange between a mid-scale zero and 0.
    const USHORT range = Row(Board).resetRange;
    USHORT code = 0;
    if (!BoardCodeOf(Row(Board), range, &code)) return AO2ERR_RANGE_ALL_CODE;
    return ProgramRange(Board, true, 0, range, code);
}

LONG Ao2GetRange(BOARD_STATE2* Board, USHORT Channel, PUSHORT Range)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Channel >= Board->model->aoChannels) return AO2ERR_RANGE_CHANNEL;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_RANGE);
    Write16(Board, Channel);
    // The channel goes out in the low register and the answer comes back in the high one, the same
    // places that the range write uses.
    const USHORT code = USHORT(ReadHigh(Board));
    const AO_ROW2& row = Row(Board);
    if (row.rangeCount == 0) {
        *Range = 0;
        return 0;
    }
    // The reverse of BoardCodeOf, from board code to range key. If two keys share a code the first
    // one is reported, which need not be the one that was set.
    for (ULONG i = 0; i < row.rangeCount; ++i) {
        if (USHORT(row.ranges[i].code) != code) continue;
        *Range = USHORT(row.ranges[i].key);
        return 0;
    }
    return AO2ERR_RANGE_READ;
}

// ---------------------------------------------------------------------------------------
// Memory type and repeat

LONG Ao2SetMemoryType(BOARD_STATE2* Board, USHORT Type)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || row.memoryTypes == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    // The allowed types are a bit mask: a value of 0x3 allows types 0 and 1. The bound on Type
    // comes first because a shift by the operand's width or more is undefined.
    if (Type >= 16 || ((row.memoryTypes >> Type) & 1) == 0) return AO2ERR_MEMORY_TYPE;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    AO_STATE2& ao = Board->ao;
    Command(Board, CMD2_AO_MEMORY_TYPE);
    Write16(Board, Type);
    WriteHigh(Board, 0);
    // Stop trigger 0 ends a run with its data as soon as the memory type or the transfer mode is
    // nonzero. The same condition stands in Ao2SetStopTrigger and Ao2SetTransferMode, so the three
    // setters can be called in any order; a change to the rule belongs in all three.
    if (ao.aoStopTrigger == 0 && (ao.aoTransferMode != 0 || Type != 0)) Route(Board, kStopDestination, kEndOfDataSource);
    Command(Board, CMD2_AO_REPEAT);
    Write32(Board, Type == 1 ? ULONG(ao.aoRepeatTimes) - 1 : 0);   // endless (0) becomes all ones
    ao.aoMemoryType = Type;
    return 0;
}

LONG Ao2GetMemoryType(BOARD_STATE2* Board, PUSHORT Type)
{
    if (!HasUnit(Board) || Row(Board).memoryTypes == 0 || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_MEMORY_TYPE);
    *Type = USHORT(Read16(Board));
    (void)ReadHigh(Board);   // the second word of the answer carries nothing
    return 0;
}

LONG Ao2SetRepeatTimes(BOARD_STATE2* Board, LONG Times)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || !Offered(row.repeatRange)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    // Repeats exist only for the ring, so the memory type has to be set to 1 before this call.
    if (Board->ao.aoMemoryType != 1) return AO2ERR_REPEAT_MEMORY;
    if (Times < LONG(row.repeatRange->minimum) || Times > LONG(row.repeatRange->maximum)) return AO2ERR_REPEAT_TIMES;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_REPEAT);
    // The register holds the repeats less one: 1 is written as 0 and 10 as 9. Zero stands for
    // endless repeats and has its own value. The state keeps the caller's number, which EarlyStop
    // compares with the laps of the buffer.
    Write32(Board, Times == 0 ? AO2_REPEAT_ENDLESS : ULONG(Times) - 1);
    Board->ao.aoRepeatTimes = Times;
    return 0;
}

LONG Ao2GetRepeatTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!HasUnit(Board) || !Offered(Row(Board).repeatRange)) return APIERR2_NOT_SUPPORTED;
    if (Board->ao.aoMemoryType != 1) return AO2ERR_REPEAT_MEMORY;
    *Times = Board->ao.aoRepeatTimes;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Clock and triggers

LONG Ao2SetClockType(BOARD_STATE2* Board, USHORT Type)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || Dev2ListCount(row.clockTypes) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.clockTypes, Type)) return AO2ERR_CLOCK_TYPE;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    // Type 10 sends the recorded source again instead of replacing it with a default, so a routing
    // made through the event controller survives the choice of this clock type.
    const USHORT source =
        Type == kEventController ? RoutedSource(Board, kClockDestination) : Dev2DefaultEcuSource(kClockDestination, Type);
    Route(Board, kClockDestination, source);
    Board->ao.aoClockType = Type;
    // The block value depends on the clock type, as the external clock uses the table's default
    // instead of a duration, so it is recomputed after the type is stored.
    RecomputeBlock(Board);
    return 0;
}

LONG Ao2GetClockType(BOARD_STATE2* Board, PUSHORT Type)
{
    if (!HasUnit(Board) || Dev2ListCount(Row(Board).clockTypes) == 0) return APIERR2_NOT_SUPPORTED;
    *Type = Board->ao.aoClockType;
    return 0;
}

LONG Ao2SetSamplingClock(BOARD_STATE2* Board, ULONGLONG Clock)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || row.clockRange == nullptr || row.clockRange->offered == 0) return APIERR2_NOT_SUPPORTED;
    // No running test: a run takes a new clock as it goes. The nanoseconds are below one
    // microsecond: a larger remainder would program a longer clock than the whole microseconds say.
    if (LONGLONG(Clock) < LONGLONG(row.clockRange->minimum) || LONGLONG(Clock) > LONGLONG(row.clockRange->maximum) ||
        ULONG(Clock) >= 1000)
        return AO2ERR_SAMPLING_CLOCK;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Board->ao.aoSamplingClock = Clock;
    const ULONG f = row.ticksPerMicrosecond;
    // The board counts ticks and takes their number less one. With 40 ticks per microsecond, a
    // clock of 10 µs and 500 ns gives 40 * 10 - 1 + 40 * 500 / 1000 = 419, that is 420 ticks. A
    // fraction of a tick is cut off. The sum is unsigned, so the intermediate -1 of a clock below
    // 1 µs wraps and is undone by the nanosecond part once that reaches a tick.
    const ULONG divider = f * ULONG(Clock >> 32) - 1 + f * ULONG(Clock) / 1000;
    Command(Board, CMD2_AO_SAMPLING_CLOCK);
    Write32(Board, divider);
    RecomputeBlock(Board);
    return 0;
}

LONG Ao2GetSamplingClock(BOARD_STATE2* Board, PULONGLONG Clock)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || row.clockRange == nullptr || row.clockRange->offered == 0) return APIERR2_NOT_SUPPORTED;
    *Clock = Board->ao.aoSamplingClock;
    return 0;
}

LONG Ao2SetStartTrigger(BOARD_STATE2* Board, USHORT Trigger)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || Dev2ListCount(row.startTriggers) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.startTriggers, Trigger)) return AO2ERR_START_TRIGGER;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    const USHORT source = Trigger == kEventController ? RoutedSource(Board, kStartDestination)
                                                      : Dev2DefaultEcuSource(kStartDestination, Trigger);
    Route(Board, kStartDestination, source);
    // Triggers 1 and 2 use bits 0 and 1 of the trigger word, and each call sets one and clears the
    // other so that both are never set together. Any other trigger leaves the two bits as they
    // were.
    if (Trigger == 1) UpdateTriggerWord(Board, 0x1, 0x2);
    if (Trigger == 2) UpdateTriggerWord(Board, 0x2, 0x1);
    Board->ao.aoStartTrigger = Trigger;
    return 0;
}

LONG Ao2GetStartTrigger(BOARD_STATE2* Board, PUSHORT Trigger)
{
    if (!HasUnit(Board) || Dev2ListCount(Row(Board).startTriggers) == 0) return APIERR2_NOT_SUPPORTED;
    *Trigger = Board->ao.aoStartTrigger;
    return 0;
}

LONG Ao2SetStopTrigger(BOARD_STATE2* Board, USHORT Trigger)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || Dev2ListCount(row.stopTriggers) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.stopTriggers, Trigger)) return AO2ERR_STOP_TRIGGER;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    const AO_STATE2& ao = Board->ao;
    USHORT source;
    if (Trigger == kEventController) source = RoutedSource(Board, kStopDestination);
    else if (Trigger == 0) source = ao.aoTransferMode != 0 || ao.aoMemoryType != 0 ? kEndOfDataSource : 0;
    else source = Dev2DefaultEcuSource(kStopDestination, Trigger);
    Route(Board, kStopDestination, source);
    // The stop trigger's pair is bits 2 and 3, next to the start trigger's bits 0 and 1; the read
    // and write back in UpdateTriggerWord keeps the start bits.
    if (Trigger == 1) UpdateTriggerWord(Board, 0x4, 0x8);
    if (Trigger == 2) UpdateTriggerWord(Board, 0x8, 0x4);
    Board->ao.aoStopTrigger = Trigger;
    return 0;
}

LONG Ao2GetStopTrigger(BOARD_STATE2* Board, PUSHORT Trigger)
{
    if (!HasUnit(Board) || Dev2ListCount(Row(Board).stopTriggers) == 0) return APIERR2_NOT_SUPPORTED;
    *Trigger = Board->ao.aoStopTrigger;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Transfer mode, attached data, events

LONG Ao2SetTransferMode(BOARD_STATE2* Board, USHORT Mode)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || Dev2ListCount(row.transferModes) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.transferModes, Mode)) return AO2ERR_TRANSFER_MODE;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    AO_STATE2& ao = Board->ao;
    Command(Board, CMD2_AO_TRANSFER_MODE);
    Write16(Board, Mode);
    WriteHigh(Board, 0);
    if (ao.aoStopTrigger == 0 && (Mode != 0 || ao.aoMemoryType != 0)) Route(Board, kStopDestination, kEndOfDataSource);
    // Each mode has its own event comparator, so a change of mode selects the kind and loads the
    // threshold again from the times kept in the state. Times set earlier therefore need not be
    // set again.
    if (Mode == 0) {
        SelectComparator(Board, kComparatorSamples);
        LoadComparator(Board, SampleThreshold(Board, ao.aoChannelCount, ao.aoEventSamplingTimes));
    } else if (Mode == 1) {
        SelectComparator(Board, kComparatorTransfers);
        // Two counts go to each transfer and the threshold is one below the total: 256 transfers
        // per event load 511.
        LoadComparator(Board, 2 * ULONG(ao.aoEventTransferTimes) - 1);
    }
    ao.aoTransferMode = Mode;
    return 0;
}

LONG Ao2GetTransferMode(BOARD_STATE2* Board, PUSHORT Mode)
{
    if (!HasUnit(Board) || Dev2ListCount(Row(Board).transferModes) == 0 || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_TRANSFER_MODE);
    *Mode = USHORT(Read16(Board));
    (void)ReadHigh(Board);
    return 0;
}

LONG Ao2SetAttachedData(BOARD_STATE2* Board, ULONG Mask)
{
    const ULONG allowed = Row(Board).attachedMask;
    if (!HasUnit(Board) || allowed == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Mask != 0 && (Mask & allowed) == 0) return AO2ERR_ATTACHED;   // one allowed bit takes the mask whole
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_ATTACHED);
    Write32(Board, Mask);
    USHORT count = 0;
    // Each step clears the lowest set bit, so the loop runs once per attached item. Bit 31 is left
    // out of the count: a mask of 0x80000003 counts 2. ItemsPerSample adds this count to the size
    // of every sample, so it must match what the board was told.
    for (ULONG bits = Mask & 0x7FFFFFFF; bits != 0; bits &= bits - 1) ++count;
    Board->ao.aoAttachedCount = count;
    return 0;
}

LONG Ao2SetEvent(BOARD_STATE2* Board, ULONG Mask)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    // One allowed bit is enough, and the mask is then stored whole, with its other bits. A mask of
    // 0 passes and turns the events off.
    if (Mask != 0 && (Mask & Row(Board).allowedEvents) == 0) return AO2ERR_EVENT;   // before the running test
    if (Running(Board)) return APIERR2_BUSY;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    // Kept in the state only; no command goes to the board. The interrupt handling tests it, for
    // example before it reads the repeat count for a repeat-end event.
    Board->ao.aoEventMask = Mask;
    return 0;
}

LONG Ao2GetEvent(BOARD_STATE2* Board, PULONG Mask)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    *Mask = Board->ao.aoEventMask;
    return 0;
}

LONG Ao2SetEventSamplingTimes(BOARD_STATE2* Board, LONG Times)
{
    if (!HasUnit(Board) || !Offered(Row(Board).eventSamplingRange)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    SelectComparator(Board, kComparatorSamples);
    LoadComparator(Board, SampleThreshold(Board, Board->ao.aoChannelCount, Times));
    Board->ao.aoEventSamplingTimes = Times;
    return 0;
}

LONG Ao2GetEventSamplingTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!HasUnit(Board) || !Offered(Row(Board).eventSamplingRange)) return APIERR2_NOT_SUPPORTED;
    *Times = Board->ao.aoEventSamplingTimes;
    return 0;
}

LONG Ao2SetEventTransferTimes(BOARD_STATE2* Board, LONG Times)
{
    if (!HasUnit(Board) || !Offered(Row(Board).eventTransferRange)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    SelectComparator(Board, kComparatorTransfers);
    LoadComparator(Board, 2 * ULONG(Times) - 1);
    Board->ao.aoEventTransferTimes = Times;
    return 0;
}

LONG Ao2GetEventTransferTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!HasUnit(Board) || !Offered(Row(Board).eventTransferRange)) return APIERR2_NOT_SUPPORTED;
    *Times = Board->ao.aoEventTransferTimes;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Edge and block values, enable and disable

LONG Ao2SetFunc324(BOARD_STATE2* Board, USHORT Value)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || row.edgeCount == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    const AO_PAIR2* pair = nullptr;
    // The loop runs to the end without a break, so with duplicate keys the last pair counts.
    for (ULONG i = 0; i < row.edgeCount; ++i)
        if (USHORT(row.edges[i].key) == Value) pair = &row.edges[i];
    if (pair == nullptr) return AO2ERR_EDGE;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    // Only bits 4 and 5 of the pair's code are used, and both are cleared first, so the old edge
    // cannot mix with the new one and the trigger bits 0 to 3 stay.
    UpdateTriggerWord(Board, ULONG(pair->code) & kTriggerEdgeBits, kTriggerEdgeBits);
    Board->ao.aoFunc324Value = Value;
    return 0;
}

LONG Ao2GetFunc325(BOARD_STATE2* Board, PUSHORT Value)
{
    if (!HasUnit(Board) || Row(Board).edgeCount == 0) return APIERR2_NOT_SUPPORTED;
    *Value = Board->ao.aoFunc324Value;
    return 0;
}

LONG Ao2SetFunc353(BOARD_STATE2* Board, USHORT Mode, LONG Value)
{
    const AO_TABLE2* table = Row(Board).blockTable;
    if (!HasUnit(Board) || !Offered(table)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    // Value is checked in mode 0 only; mode 1 ignores it and computes its own.
    if (Mode == 0 && (Value < LONG(table->minimum) || Value > LONG(table->maximum))) return AO2ERR_BLOCK_VALUE;
    if (Mode > 1) return AO2ERR_BLOCK_MODE;
    AO_STATE2& ao = Board->ao;
    ao.aoFunc353Mode = Mode;
    // In mode 1 the value is taken now and followed later by RecomputeBlock; in mode 0 it stays
    // until the next call here or a reset.
    ao.aoFunc353Value = Mode == 0 ? Value : ComputedBlock(Board);
    return 0;
}

LONG Ao2GetFunc354(BOARD_STATE2* Board, PUSHORT Mode, PLONG Value)
{
    if (!HasUnit(Board) || !Offered(Row(Board).blockTable)) return APIERR2_NOT_SUPPORTED;
    *Mode = Board->ao.aoFunc353Mode;
    *Value = Board->ao.aoFunc353Value;
    return 0;
}

LONG Ao2Enable(BOARD_STATE2* Board, USHORT Channel)
{
    if (!HasUnit(Board) || Row(Board).enableFlag == 0) return APIERR2_NOT_SUPPORTED;
    return Channel >= Board->model->aoChannels ? AO2ERR_ENABLE_CHANNEL : 0;
}

LONG Ao2Disable(BOARD_STATE2* Board, USHORT Channel)
{
    if (!HasUnit(Board) || Row(Board).enableFlag == 0) return APIERR2_NOT_SUPPORTED;
    return Channel >= Board->model->aoChannels ? AO2ERR_DISABLE_CHANNEL : 0;
}

// ---------------------------------------------------------------------------------------
// Start values

VOID Ao2SetStartValues(BOARD_STATE2* Board)
{
    const AO_ROW2& row = Row(Board);
    AO_STATE2& ao = Board->ao;
    // Clears the running bit as well, so the setters no longer answer busy.
    ao.aoStatus = 0;
    ao.aoEventMask = 0;
    // A row without the unit keeps one channel too, so that nothing divides by zero.
    ao.aoChannelCount = 1;
    ao.aoTransferMode = 0;
    ao.aoClockType = 0;
    ao.aoFunc324Value = 0;
    ao.aoSamplingClock = row.clockRange != nullptr ? row.clockRange->defaultValue : 0;
    ao.aoStartTrigger = 0;
    ao.aoStopTrigger = 0;
    ao.aoRepeatTimes = Offered(row.repeatRange) ? LONG(row.repeatRange->defaultValue) : 0;
    // `lock` is held: no attach or release runs beside the reset.
    ao.aoUserBufferSize = 1;
    ao.aoUserPosition = 0;
    ao.aoUserLaps = 0;
    ao.aoMemoryType = 0;
    ao.aoEventSamplingTimes = Offered(row.eventSamplingRange) ? LONG(row.eventSamplingRange->defaultValue) : 0;
    ao.aoEventTransferTimes = Offered(row.eventTransferRange) ? LONG(row.eventTransferRange->defaultValue) : 0;
    ao.aoFunc353Mode = 1;
    // Agrees with one channel at a clock of 50 µs or more. In mode 1 the next change of channels,
    // clock type or clock replaces it where the row offers a block table.
    ao.aoFunc353Value = 1;
}
