// Analog input: the command interface as the unit uses it, and every setting that is not a
// trigger or an event (see Ai2.h).

#include "Ai2.h"

#include "DeviceServices.h"
#include "SharedServices.h"
#include "Units2.h"

#include "AiUnit2.h"

namespace ai2 {

// ----- command interface

VOID Command(const BOARD_STATE2* board, USHORT command) { Dev2Command(board, command); }
// The mask keeps the low half, so a caller can pass a wider value; the upper 16 bits of a
// command's data go separately through WriteHigh.
VOID Write16(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA, 2, value & 0xFFFF); }
VOID Write32(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA, 4, value); }
VOID WriteHigh(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA_HIGH, 2, value & 0xFFFF); }
ULONG Read16(const BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_DATA, 2); }
ULONG Read32(const BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_DATA, 4); }
ULONG ReadHigh(const BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_DATA_HIGH, 2); }

// The method comes from the board and not from a copy in AI_STATE2, so a caller issues a command
// with each call and must not place it between another command and that command's data.
ULONG ReadInputMethod(const BOARD_STATE2* board)
{
    Command(board, CMD2_AI_INPUT_METHOD);
    const ULONG method = Read16(board);
    (void)ReadHigh(board);   // the second word of the answer carries nothing
    return method;
}

// Returns the raw 32-bit mask, which may have bits above the row's channels; Ai2GetChannels and
// TakeEnableMask cut it to the channels that exist.
ULONG ReadEnableMask(const BOARD_STATE2* board)
{
    Command(board, CMD2_AI_ENABLE_MASK);
    return Read32(board);
}

// The command takes two 32-bit words in a fixed order, first the comparator's number and then its
// threshold. The callers here load comparator 0 with (aiEventSamplingTimes - 1) * channels.
VOID LoadComparator(const BOARD_STATE2* board, ULONG comparator, ULONG threshold)
{
    Command(board, CMD2_AI_COMPARATOR_LOAD);
    Write32(board, comparator);
    Write32(board, threshold);
}

// Destination and source share one data register pair: the destination goes into the low half, the
// source into the high half.
VOID Route(const BOARD_STATE2* board, USHORT destination, USHORT source)
{
    Command(board, CMD2_ROUTE);
    Write16(board, destination);
    WriteHigh(board, source);
}

// The bus-master rows keep their trigger-edge word at selector 1, the others at 2.
USHORT EdgeSelector(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_MEMORY ? 2 : 1; }

// The selector has to be written after the command and before the read, since it chooses which
// word the high half answers with.
ULONG ReadEdgeWord(const BOARD_STATE2* board)
{
    Command(board, CMD2_AI_EDGE_WORD);
    Write16(board, EdgeSelector(board));
    return ReadHigh(board);
}

// Replaces the whole word. A caller that changes a few bits reads the word first and passes the
// others back, as Ai2SetEdgeSelect does.
VOID WriteEdgeWord(const BOARD_STATE2* board, ULONG word)
{
    Command(board, CMD2_AI_EDGE_WORD);
    Write16(board, EdgeSelector(board));
    WriteHigh(board, word);
}

// Translates a caller's range code into the value the board is programmed with. False means that
// the row has a map without this code, and *value is then left as it was. The first matching entry
// wins.
bool RangeValue(const AI_ROW2& row, USHORT code, USHORT* value)
{
    if (row.rangeCount == 0) {   // a row without a map programs 0 unchecked
        *value = 0;
        return true;
    }
    for (ULONG i = 0; i < row.rangeCount; ++i) {
        if (row.ranges[i].code != code) continue;
        *value = row.ranges[i].value;
        return true;
    }
    return false;
}

ULONG CountBits(ULONG value)
{
    ULONG n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: 0xB goes to 0xA, 0x8
    // and 0, which gives 3.
    for (; value != 0; value &= value - 1) ++n;
    return n;
}

// Rebuilds aiChannelList and aiChannelCount from an enable mask over the row's channels.
VOID TakeEnableMask(BOARD_STATE2* board, ULONG mask)
{
    // Mask 0xB on a row of at least four channels gives the list 0, 1, 3 and the count 3. Entries
    // past the new count keep their old contents, so a reader of the list must stop at
    // aiChannelCount.
    AI_STATE2& ai = board->ai;
    USHORT n = 0;
    // The bound of 32 keeps the shift within the mask's width; bits at or above the row's channel
    // count are ignored.
    for (USHORT c = 0; c < board->model->aiChannels && c < 32; ++c)
        if ((mask >> c) & 1) ai.aiChannelList[n++] = c;
    ai.aiChannelCount = n;
}

// Reads item 0 and item 1 of (channel, range value) from the current bank and applies both;
// errors are not reported, and an item whose read failed is applied with what its slot holds.
VOID ReloadAdjustment(BOARD_STATE2* board, USHORT channel, USHORT value, USHORT slots[2])
{
    // The value passed on is the board's range value from RangeValue, not the caller's range code.
    // Both items are handled even if the first one fails.
    for (USHORT item = 0; item < 2; ++item) {
        (void)Ai2ReadCalibrationWord(board, channel, value, item, 1, &slots[item]);
        (void)Ai2ApplyAdjustment(board, channel, value, item, slots[item]);
    }
}

}  // namespace ai2

using namespace ai2;

// ---------------------------------------------------------------------------------------
// Command interface

bool Dev2PollRegister(const BOARD_STATE2* Board, ULONG Entry, ULONG Mask, ULONG Wanted)
{
    // Tests before it waits, so a register that is already right costs no delay. With a steady
    // mismatch the loop stalls DEV2_READY_POLLS times for one microsecond and then gives up.
    // Wanted must lie within Mask, or the comparison can never hold.
    for (ULONG poll = 0; poll < DEV2_READY_POLLS; ++poll) {
        if ((Dev2ReadRegister(Board, Entry, 4) & Mask) == Wanted) return true;
        // A busy wait and not a sleep, so the poll can also run at raised IRQL, where a thread may
        // not block.
        KeStallExecutionProcessor(1);
    }
    return false;
}

// Input method 1 uses two inputs per channel number, so it halves the limit: a 16-channel row
// allows 8. The method is read from the board at each call, so the limit follows a change of
// method without any stored state.
ULONG Ai2ChannelLimit(BOARD_STATE2* Board)
{
    const ULONG channels = Board->model->aiChannels;
    return ReadInputMethod(Board) == 1 ? channels / 2 : channels;
}

// ---------------------------------------------------------------------------------------
// Input method, channels, sequence and enable

LONG Ai2SetInputMethod(BOARD_STATE2* Board, USHORT Method)
{
    const AI_ROW2& row = Row(Board);
    if (row.inputMethods == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    // inputMethods is a bit set in which bit n allows method n: 0x3 accepts 0 and 1. The test
    // against 16 comes first so that the shift stays in range.
    if (Method >= 16 || ((row.inputMethods >> Method) & 1) == 0) return AI2ERR_INPUT_METHOD;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_INPUT_METHOD);
    Write16(Board, Method);
    WriteHigh(Board, 0);
    return 0;
}

LONG Ai2GetInputMethod(BOARD_STATE2* Board, PUSHORT Method)
{
    if (Row(Board).inputMethods == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Method = USHORT(ReadInputMethod(Board));
    return 0;
}

LONG Ai2GetMaxChannels(BOARD_STATE2* Board, PUSHORT Channels)
{
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Channels = USHORT(Ai2ChannelLimit(Board));
    return 0;
}

LONG Ai2GetResolution(BOARD_STATE2* Board, PUSHORT Bits)
{
    if (Row(Board).inputMethods == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Bits = Board->model->aiBits;
    return 0;
}

// Sets how many channels a scan has, then brings what depends on that number into line: the
// channel list on mask rows, comparator 0 and the automatic transfer block. A count above the
// limit does take effect, so AI2ERR_CHANNELS_LIMITED does not mean that nothing changed; with a
// limit of 8, a request for 12 programs 8.
LONG Ai2SetChannels(BOARD_STATE2* Board, USHORT Count)
{
    const AI_ROW2& row = Row(Board);
    AI_STATE2& ai = Board->ai;
    if (row.selection == AI2_SELECT_NONE) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    const ULONG limit = Ai2ChannelLimit(Board);
    // A count above the limit is programmed as the limit and still reported.
    const ULONG count = Count > limit ? limit : Count;
    const LONG result = Count > limit ? AI2ERR_CHANNELS_LIMITED : 0;
    // Zero is refused before anything is written: count - 1 would wrap to 0xFFFFFFFF on the rows
    // that take a count.
    if (Count == 0) return AI2ERR_CHANNELS;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    if (row.selection == AI2_SELECT_MASK) {
        // On mask rows a plain count means the lowest channels, so the list is reset to 0, 1, 2
        // and so on, which drops an earlier choice made through Ai2SetChannelEnable.
        for (USHORT c = 0; c < count; ++c) ai.aiChannelList[c] = c;
        Command(Board, CMD2_AI_ENABLE_MASK);
        // A shift by 32 is undefined for a 32-bit value, so the full mask is written out. For 5
        // channels the expression gives 0x1F.
        Write32(Board, count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1);
    } else {
        Command(Board, CMD2_AI_CHANNEL_COUNT);
        // The board holds the count less one; Ai2GetChannels adds it back.
        Write32(Board, count - 1);
    }
    // The threshold counts samples, not scans: 1000 scans of 4 channels load 999 * 4 = 3996. It
    // therefore has to be loaded again whenever the channel count changes.
    LoadComparator(Board, 0, (ai.aiEventSamplingTimes - 1) * count);
    // Stored before the transfer block is set again below, because the automatic block is computed
    // from aiChannelCount.
    ai.aiChannelCount = USHORT(count);
    (void)Ai2SetTransferBlock(Board, ai.aiTransferBlockMode, ai.aiTransferBlock);
    return result;
}

LONG Ai2GetChannels(BOARD_STATE2* Board, PUSHORT Count)
{
    const AI_ROW2& row = Row(Board);
    if (row.selection == AI2_SELECT_NONE || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    if (row.selection == AI2_SELECT_MASK) {
        const ULONG channels = Board->model->aiChannels;
        // Limits the count to channels the row has, so that other bits the board may return are
        // not counted.
        const ULONG all = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
        *Count = USHORT(CountBits(ReadEnableMask(Board) & all));
    } else {
        Command(Board, CMD2_AI_CHANNEL_COUNT);
        *Count = USHORT(Read32(Board) + 1);
    }
    return 0;
}

// Sets which channel is sampled at position Index of a scan. Both numbers are held to the limit of
// the current input method, and the driver's copy is updated along with the board because
// Ai2GetChannelSequence answers from that copy.
LONG Ai2SetChannelSequence(BOARD_STATE2* Board, USHORT Index, USHORT Channel)
{
    if (Row(Board).selection != AI2_SELECT_SEQUENCE) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    const ULONG limit = Ai2ChannelLimit(Board);
    if (Index >= limit) return AI2ERR_SEQUENCE_INDEX;     // bit 15 set is beyond every limit
    if (Channel >= limit) return AI2ERR_SEQUENCE_CHANNEL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_SEQUENCE);
    Write16(Board, Index);
    WriteHigh(Board, Channel);
    Board->ai.aiChannelSequence[Index] = Channel;
    return 0;
}

LONG Ai2GetChannelSequence(BOARD_STATE2* Board, USHORT Index, PUSHORT Channel)
{
    if (Row(Board).selection != AI2_SELECT_SEQUENCE) return APIERR2_NOT_SUPPORTED;
    // Reads no sequence entry from the board, but the limit check still issues the input method
    // command.
    if (Index >= Ai2ChannelLimit(Board)) return AI2ERR_SEQUENCE_INDEX_GET;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Channel = Board->ai.aiChannelSequence[Index];
    return 0;
}

// Changes one channel by reading the board's mask, replacing a bit and writing it back, then
// rebuilds the list and the count from the result. With mask 0x3, enabling channel 3 gives 0xB,
// the list 0, 1, 3 and the count 3.
LONG Ai2SetChannelEnable(BOARD_STATE2* Board, USHORT Channel, USHORT Flag)
{
    if (Row(Board).selection != AI2_SELECT_MASK) return APIERR2_NOT_SUPPORTED;
    const ULONG method = ReadInputMethod(Board);
    const ULONG channels = Board->model->aiChannels;
    if (Channel >= (method == 1 ? channels / 2 : channels)) return method == 1 ? AI2ERR_CHANNEL : AI2ERR_ENABLE_CHANNEL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Any flag but 0 enables the channel: only its own bit of the mask changes.
    const ULONG bit = 1u << Channel;
    const ULONG mask = (ReadEnableMask(Board) & ~bit) | (Flag != 0 ? bit : 0);
    Command(Board, CMD2_AI_ENABLE_MASK);
    Write32(Board, mask);
    // Must come before the comparator is loaded, which uses the new aiChannelCount: 100 scans of 3
    // channels load 99 * 3 = 297.
    TakeEnableMask(Board, mask);
    LoadComparator(Board, 0, (Board->ai.aiEventSamplingTimes - 1) * Board->ai.aiChannelCount);
    return 0;
}

LONG Ai2GetChannelEnable(BOARD_STATE2* Board, USHORT Channel, PUSHORT Flag)
{
    if (Row(Board).selection != AI2_SELECT_MASK) return APIERR2_NOT_SUPPORTED;
    if (Channel >= Board->model->aiChannels) return AI2ERR_ENABLE_CHANNEL_GET;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Flag = USHORT((ReadEnableMask(Board) >> Channel) & 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Ranges

LONG Ai2SetRange(BOARD_STATE2* Board, USHORT Channel, USHORT Range)
{
    // The adjustment values belong to a pair of channel and range value, so a new range reloads
    // them before it is programmed.
    const AI_ROW2& row = Row(Board);
    const ULONG channels = Board->model->aiChannels;
    if (channels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    USHORT value = 0;
    if (!RangeValue(row, Range, &value)) return AI2ERR_RANGE_CODE;
    if (Channel >= channels) return AI2ERR_RANGE_CHANNEL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Starts at zero so that an item whose read stores nothing is applied as 0 and not as whatever
    // the stack held.
    USHORT slots[2] = {};
    ReloadAdjustment(Board, Channel, value, slots);
    if (!row.rangeAllChannels) {
        Command(Board, CMD2_AI_RANGE);
        Write16(Board, Channel);
        WriteHigh(Board, value);
        // The range counts as set once the busy bit clears. On a time-out the command has already
        // been written, so the error does not mean that the old range is still in force.
        return Dev2PollStatus(Board, AI2_STATUS_RANGE_BUSY, 0) ? 0 : DEV2_BUSY_TIMEOUT;
    }
    for (USHORT j = 0; j < channels; ++j) {   // the range register of one channel holds every channel's
        Command(Board, CMD2_AI_RANGE);
        Write16(Board, j);
        WriteHigh(Board, value);
    }
    return 0;
}

// Programs the channels one by one and waits after each for the board to take the range before the
// next command goes out. A time-out ends the loop at once: channels before the failing one already
// have the new range, and those after it keep the old one.
LONG Ai2SetRangeAll(BOARD_STATE2* Board, USHORT Range)
{
    const AI_ROW2& row = Row(Board);
    const ULONG channels = Board->model->aiChannels;
    if (channels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    USHORT value = 0;
    if (!RangeValue(row, Range, &value)) return AI2ERR_RANGE_ALL_CODE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    USHORT slots[2] = {};
    for (USHORT j = 0; j < channels; ++j) {
        ReloadAdjustment(Board, j, value, slots);
        Command(Board, CMD2_AI_RANGE);
        Write16(Board, j);
        WriteHigh(Board, value);
        if (!Dev2PollStatus(Board, AI2_STATUS_RANGE_BUSY, 0)) return DEV2_BUSY_TIMEOUT;
    }
    return 0;
}

// Reads the board's value and searches the row's map backwards to the caller's code. If two codes
// share one value, the first in the map is returned, which may differ from the code that was set.
LONG Ai2GetRange(BOARD_STATE2* Board, USHORT Channel, PUSHORT Range)
{
    const AI_ROW2& row = Row(Board);
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (Channel >= Board->model->aiChannels) return AI2ERR_RANGE_CHANNEL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_RANGE);
    Write16(Board, Channel);
    const ULONG value = ReadHigh(Board);
    if (row.rangeCount == 0) {
        *Range = 0;
        return 0;
    }
    for (ULONG i = 0; i < row.rangeCount; ++i) {
        if (row.ranges[i].value != value) continue;
        *Range = row.ranges[i].code;
        return 0;
    }
    // The board holds a value that the row's map does not know; *Range is left untouched.
    return AI2ERR_RANGE_READ;
}

// ---------------------------------------------------------------------------------------
// Clocks

LONG Ai2SetClockType(BOARD_STATE2* Board, USHORT Type)
{
    const AI_ROW2& row = Row(Board);
    if (Dev2ListCount(row.clockTypes) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.clockTypes, Type)) return AI2ERR_CLOCK_TYPE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    constexpr USHORT kClockDestination = 4;
    constexpr USHORT kEventController = 10;
    // Type 10 takes the source that is currently kept in the event controller's routing for this
    // destination; the other types use the fixed source belonging to the type.
    const USHORT source = Type == kEventController
                              ? Board->ecu.routedSources[Dev2RoutedIndex(kClockDestination)]
                              : Dev2DefaultEcuSource(kClockDestination, Type);
    Route(Board, kClockDestination, source);
    // Stored before the block is set again, since the automatic block uses a different formula for
    // clock type 1.
    Board->ai.aiClockType = Type;
    (void)Ai2SetTransferBlock(Board, Board->ai.aiTransferBlockMode, Board->ai.aiTransferBlock);
    return 0;
}

LONG Ai2GetClockType(BOARD_STATE2* Board, PUSHORT Type)
{
    if (Dev2ListCount(Row(Board).clockTypes) == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Type = Board->ai.aiClockType;
    return 0;
}

// Clock holds whole microseconds in its upper 32 bits and picoseconds in its lower 32 bits, so
// 10.5 microseconds is 10 above and 500,000 below. The comparisons are signed: a value with the
// top bit set counts as negative.
LONG Ai2SetSamplingClock(BOARD_STATE2* Board, ULONGLONG Clock)
{
    const AI_ROW2& row = Row(Board);
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    const ULONG low = ULONG(Clock);
    const ULONG high = ULONG(Clock >> 32);
    // The remainder is below one microsecond: a larger one is no clock value, and its ticks
    // would wrap the 32-bit divider.
    if (LONGLONG(Clock) < LONGLONG(row.samplingMinimum) || LONGLONG(Clock) > LONGLONG(row.samplingMaximum) ||
        low >= 1'000'000)
        return AI2ERR_SAMPLING_CLOCK;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // The requested value is kept, not the one the divider reaches, so Ai2GetSamplingClock returns
    // what the caller set even when the division below drops a fraction of a tick.
    Board->ai.aiSamplingClock = Clock;
    // The divider is the number of ticks less one. On a row with 1 tick per 25 ns and 40 per
    // microsecond, 10.5 microseconds gives 1 * 500,000 / 25,000 + 40 * 10 - 1 = 419. Multiplying
    // before dividing keeps the part below 25 ns where the row has several ticks to it.
    const ULONG divider = ULONG(row.ticksPer25ns) * low / 25'000 + ULONG(row.ticksPerMicrosecond) * high - 1;
    Command(Board, CMD2_AI_SAMPLING_CLOCK);
    Write32(Board, divider);
    (void)Ai2SetTransferBlock(Board, Board->ai.aiTransferBlockMode, Board->ai.aiTransferBlock);
    return 0;
}

LONG Ai2GetSamplingClock(BOARD_STATE2* Board, PULONGLONG Clock)
{
    if (Board->model->aiChannels == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Clock = Board->ai.aiSamplingClock;
    return 0;
}

// Uses the same split as the sampling clock, but the lower 32 bits are nanoseconds, hence the
// limit of 1000 and the division by 25.
LONG Ai2SetScanClock(BOARD_STATE2* Board, ULONGLONG Clock)
{
    const AI_ROW2& row = Row(Board);
    if (!row.scanClock) return APIERR2_NOT_SUPPORTED;
    // The remainder is below one microsecond, as the sampling clock's: a larger one would
    // program a longer scan than the whole microseconds say.
    if (LONGLONG(Clock) < LONGLONG(row.scanMinimum) || LONGLONG(Clock) > LONGLONG(row.scanMaximum) || ULONG(Clock) >= 1000)
        return AI2ERR_SCAN_CLOCK;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Board->ai.aiScanClock = Clock;
    // Also ticks less one. With 40 ticks per microsecond and 1 per 25 ns, 2 microseconds and 500
    // ns gives 80 + 20 - 1 = 99.
    const ULONG divider =
        ULONG(row.scanTicksPerMicrosecond) * ULONG(Clock >> 32) + ULONG(row.scanTicksPer25ns) * ULONG(Clock) / 25 - 1;
    Command(Board, CMD2_AI_SCAN_CLOCK);
    Write32(Board, divider);
    return 0;
}

LONG Ai2GetScanClock(BOARD_STATE2* Board, PULONGLONG Clock)
{
    if (!Row(Board).scanClock || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Clock = Board->ai.aiScanClock;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Memory and transfer

LONG Ai2SetMemoryType(BOARD_STATE2* Board, USHORT Type)
{
    const AI_ROW2& row = Row(Board);
    if (row.memoryTypes == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Type >= 16 || ((row.memoryTypes >> Type) & 1) == 0) return AI2ERR_MEMORY_TYPE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Rows on another path have nothing to program here; for them the type lives in the driver's
    // state alone, where Ai2BuildInputDescriptors reads it to tell a FIFO (0) from other memory.
    if (row.path == AI2_PATH_MEMORY) {
        Command(Board, CMD2_AI_MEMORY_TYPE);
        Write16(Board, Type);
        WriteHigh(Board, 0);
    }
    Board->ai.aiMemoryType = Type;
    return 0;
}

LONG Ai2GetMemoryType(BOARD_STATE2* Board, PUSHORT Type)
{
    if (Row(Board).memoryTypes == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Type = Board->ai.aiMemoryType;
    return 0;
}

namespace {

// The interrupt reads the memory size (the port board's positions) and the buffer size (a
// modulus of its counts), and its end clears the running bit before the end's events read
// them: the running bit is read, and the sizes written, synchronised with it.
struct MemorySizeSetting {
    BOARD_STATE2* board;
    // In bytes. 0 asks for the busy check alone and leaves both sizes as they are.
    ULONG size;
    // Answer of the synchronised call, valid once DevSyncCall has returned.
    bool busy;
};

// Checks and writes in one synchronised step, so a run cannot start or end between the test and
// the new sizes as seen by the interrupt. The return value carries nothing; the caller reads the
// result from the structure.
BOOLEAN SetMemorySizeSynchronised(PVOID context)
{
    auto* setting = static_cast<MemorySizeSetting*>(context);
    AI_STATE2& ai = setting->board->ai;
    // BRD-120's list was cut at the buffer size of its set-up, and the run's walk wraps its
    // positions at the buffer size: a new size under a held list would walk the engine before
    // an entry's page or past the last entry. The size waits until the transfer is released.
    setting->busy = Running(setting->board) || ai.aiSgList != nullptr;
    if (setting->busy || setting->size == 0) return TRUE;
    ai.aiMemorySize = setting->size;
    // The buffer size counts 32-bit words and rounds down: 10 bytes give 2 words. As the caller
    // lets through no size from 1 to 3, the result is at least 1 and can serve as a modulus.
    ai.aiUserBufferSize = setting->size / 4;
    return TRUE;
}

}  // namespace

LONG Ai2SetMemorySize(BOARD_STATE2* Board, LONG Size)
{
    if (!Row(Board).memorySizeSetting) return APIERR2_NOT_SUPPORTED;
    // The size bounds the positions of a run and is a modulus of the counts: it changes only
    // while nothing runs or holds a list, and only to a size that holds a sample.
    MemorySizeSetting setting{Board, Size >= 4 && Dev2IsBoardRow(Board) ? ULONG(Size) : 0, false};
    AI_STATE2& ai = Board->ai;
    // Ai2PrepareScatterList builds and replaces the list under this lock, so aiSgList cannot
    // change during the check. That function takes the extension's lock first and this one second;
    // a caller here must not already hold aiTransferLock, because a spin lock cannot be taken
    // twice.
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    const UCHAR enabled = Board->interruptEnabledFlag != nullptr ? *Board->interruptEnabledFlag : 0;
    (void)DevSyncCall(enabled, Board->interruptObject, SetMemorySizeSynchronised, &setting);
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
    // Busy is tested before the size, so a bad size during a run is reported as busy.
    if (setting.busy) return APIERR2_BUSY;
    return setting.size == 0 ? APIERR2_NOT_SUPPORTED : 0;
}

// Rows whose size cannot be set report the fixed memory of the board; the others report the value
// in the driver's state.
LONG Ai2GetMemorySize(BOARD_STATE2* Board, PLONG Size)
{
    const AI_ROW2& row = Row(Board);
    if (Board->model->aiChannels == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Size = row.memorySizeSetting ? LONG(Board->ai.aiMemorySize) : LONG(row.boardMemory);
    return 0;
}

LONG Ai2SetTransferMode(BOARD_STATE2* Board, USHORT Mode)
{
    const AI_ROW2& row = Row(Board);
    if (Dev2ListCount(row.transferModes) == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2InList(row.transferModes, Mode)) return AI2ERR_TRANSFER_MODE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // As with the memory type, only rows on this path are told of the mode. On the others it is
    // kept in the driver's state, where mode 1 selects transfer into the caller's own buffer.
    if (row.path == AI2_PATH_MEMORY) {
        Command(Board, CMD2_AI_TRANSFER_MODE);
        Write16(Board, Mode);
        WriteHigh(Board, 0);
    }
    // The handler ends the user-buffer transfer after this, outside the synchronised call.
    Board->ai.aiTransferMode = Mode;
    return 0;
}

LONG Ai2GetTransferMode(BOARD_STATE2* Board, PUSHORT Mode)
{
    if (Dev2ListCount(Row(Board).transferModes) == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Mode = Board->ai.aiTransferMode;
    return 0;
}

LONG Ai2SetAttachedData(BOARD_STATE2* Board, ULONG Mask)
{
    const AI_ROW2& row = Row(Board);
    if (row.attachedMask == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Mask != 0 && (Mask & ~row.attachedMask) != 0) return AI2ERR_ATTACHED;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_ATTACHED);
    Write32(Board, Mask);
    // Each counted bit adds one 32-bit word to a scan. Bit 31 is programmed but not counted: if
    // the row allows it, mask 0x80000003 gives 2. ScanWords relies on this number for the length
    // of a scan.
    Board->ai.aiAttachedCount = USHORT(CountBits(Mask & 0x7FFFFFFF));
    return 0;
}

LONG Ai2GetSamplingDataSize(BOARD_STATE2* Board, PUSHORT Words)
{
    const AI_ROW2& row = Row(Board);
    // Only rows that offer transfer mode 1 have an answer. A scan is the attached words plus the
    // channels packed two to a word, rounded up: 2 attached words and 5 channels give 2 + 3 = 5
    // words. Rows without attached data report 1.
    if (!Dev2InList(row.transferModes, USHORT(1))) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Words = row.attachedMask != 0 ? USHORT(Board->ai.aiAttachedCount + (Board->ai.aiChannelCount + 1) / 2) : 1;
    return 0;
}

// In mode 0 the caller's Value is checked and kept; in mode 1 it is ignored and computed from the
// channel count, the clock type and the sampling clock. The setters of those three call this again
// with the stored mode and value, which refreshes an automatic block and leaves a fixed one as it
// was. They ignore the result, since rows without a transfer block answer with an error.
LONG Ai2SetTransferBlock(BOARD_STATE2* Board, USHORT Mode, LONG Value)
{
    const AI_ROW2& row = Row(Board);
    AI_STATE2& ai = Board->ai;
    if (!row.transferBlock) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Mode == 0 && (Value < row.transferBlockMinimum || Value > row.transferBlockMaximum)) return AI2ERR_BLOCK_VALUE;
    if (Mode > 1) return AI2ERR_BLOCK_MODE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    ai.aiTransferBlockMode = Mode;
    if (Mode == 1) {
        // Two 16-bit samples share a 32-bit word, so an odd channel count is rounded up: 5
        // channels take 3 words.
        const LONG words = (ai.aiChannelCount + 1) / 2;
        // Only whole microseconds count; a clock of 10.5 microseconds is treated as 10.
        const ULONG microseconds = ULONG(ai.aiSamplingClock >> 32);
        if (ai.aiClockType == 1) {
            Value = words * row.transferBlockFactor;
        } else if (microseconds < 50) {
            // A clock never set (0) counts as the fastest: the largest automatic block.
            const LONG h = microseconds == 0 ? 1 : LONG(microseconds);
            // Rounds up to the number of scans that cover 50 microseconds. At 12 microseconds and
            // 8 channels that is (50 + 11) / 12 = 5 scans of 4 words, a block of 20. From 50
            // microseconds on, one scan is the block.
            Value = (50 + h - 1) / h * words;
        } else {
            Value = words;
        }
    }
    ai.aiTransferBlock = Value;
    return 0;
}

LONG Ai2GetTransferBlock(BOARD_STATE2* Board, PUSHORT Mode, PLONG Value)
{
    if (!Row(Board).transferBlock || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Mode = Board->ai.aiTransferBlockMode;
    *Value = Board->ai.aiTransferBlock;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Impedance, channel options and the edge selection

namespace {

// Table values are held in the smallest unit, code 4, and divided by the scale for the caller. The
// index is the code less one, so a code must be checked to be 1 to 4 before it is used here.
constexpr ULONGLONG kUnitScale[] = {1'000'000'000, 1'000'000, 1'000, 1};   // unit codes 1 to 4

// Points into the row's own table, so nothing is to be freed; null means that the row does not
// offer this kind.
const AI_OPTION_KIND2* OptionKind(const AI_ROW2& row, USHORT kind)
{
    for (ULONG i = 0; i < row.optionCount; ++i)
        if (row.options[i].kind == kind) return &row.options[i];
    return nullptr;
}

}  // namespace

// Checks all channels and units first, then reads one mask from the board and answers for each
// channel from its bit. The division drops fractions: an entry of 1,000,000 milliohms is 1000 in
// unit code 3, 1 in code 2 and 0 in code 1.
LONG Ai2GetImpedance(BOARD_STATE2* Board, const USHORT* Channels, USHORT Count, const USHORT* Units, PULONGLONG Values)
{
    const AI_ROW2& row = Row(Board);
    const ULONG channels = Board->model->aiChannels;
    if (row.impedanceCount == 0) return APIERR2_NOT_SUPPORTED;
    if (Count < 1 || Count > channels) return APIERR2_NOT_SUPPORTED;
    for (USHORT i = 0; i < Count; ++i)
        if (Channels[i] >= channels || Units[i] < 1 || Units[i] > 4) return AI2ERR_RANGE_CHANNEL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_IMPEDANCE);
    const ULONG mask = Read16(Board);
    for (USHORT i = 0; i < Count; ++i) {
        const USHORT bit = USHORT((mask >> Channels[i]) & 1);
        const AI_IMPEDANCE2* entry = nullptr;
        for (ULONG k = 0; k < row.impedanceCount && entry == nullptr; ++k)
            if (row.impedance[k].bit == bit) entry = &row.impedance[k];
        // The values of earlier channels are already stored at this point, so on an error the
        // caller must not take the array as complete.
        if (entry == nullptr) return AI2ERR_IMPEDANCE;
        Values[i] = entry->milliohms / kUnitScale[Units[i] - 1];
    }
    return 0;
}

// Works in two passes: the first turns the entries into board codes without touching the board,
// the second writes them. An invalid entry therefore leaves the options of the whole call
// unchanged. If a channel appears twice, the later entry is written last and stays.
LONG Ai2SetChannelOptions(BOARD_STATE2* Board, const USHORT* Channels, USHORT Count, const USHORT* Kinds,
                          const ULONGLONG* Values, const USHORT* Units)
{
    const AI_ROW2& row = Row(Board);
    const ULONG channels = Board->model->aiChannels;
    if (row.optionCount == 0) return APIERR2_NOT_SUPPORTED;
    if (Count < 1 || Count > channels) return AI2ERR_OPTION_COUNT;
    // Holds the codes between the passes; Count is bounded by the row's channel count, which must
    // therefore not exceed AI2_CHANNELS_MAX.
    USHORT codes[AI2_CHANNELS_MAX];
    for (USHORT i = 0; i < Count; ++i) {   // every entry checked before any write
        if (Channels[i] >= channels) return AI2ERR_OPTION_CHANNEL;
        const AI_OPTION_KIND2* kind = OptionKind(row, Kinds[i]);
        if (kind == nullptr) return AI2ERR_OPTION_KIND;
        if (Units[i] < 1 || Units[i] > 4) return AI2ERR_OPTION_UNIT;
        const ULONGLONG scale = kUnitScale[Units[i] - 1];
        // Kind 0 takes no value from the caller: the first code of the table is used, or the
        // default code when the table is empty. Values[i] is not looked at, but the unit must
        // still be valid.
        if (Kinds[i] == 0) {
            codes[i] = kind->count != 0 ? kind->values[0].code : kind->defaultCode;
        } else if (Kinds[i] == 1) {
            // The value must equal a table entry exactly after scaling; nothing is rounded to the
            // nearest one. In unit code 1 the largest value that can be scaled without wrapping is
            // 18,446,744,073.
            const AI_OPTION_VALUE2* match = nullptr;
            if (Values[i] <= ~0ull / scale)   // a value the scale would wrap matches nothing
                for (ULONG k = 0; k < kind->count && match == nullptr; ++k)
                    if (kind->values[k].value == Values[i] * scale) match = &kind->values[k];
            if (match == nullptr) return AI2ERR_OPTION_VALUE;
            codes[i] = match->code;
        } else {
            return AI2ERR_OPTION_KIND;
        }
    }
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    for (USHORT i = 0; i < Count; ++i) {
        Command(Board, CMD2_AI_OPTION);
        Write16(Board, Channels[i]);
        WriteHigh(Board, codes[i]);
    }
    return 0;
}

// Reads each channel's code from the board and searches the row's kinds for it, so the kind is
// derived from the code and not remembered from the set call. If several kinds list the same code,
// the first one in the table is reported.
LONG Ai2GetChannelOptions(BOARD_STATE2* Board, const USHORT* Channels, USHORT Count, const USHORT* Units,
                          PUSHORT Kinds, PULONGLONG Values, PULONGLONG Seconds)
{
    const AI_ROW2& row = Row(Board);
    const ULONG channels = Board->model->aiChannels;
    if (row.optionCount == 0) return APIERR2_NOT_SUPPORTED;
    if (Count < 1 || Count > channels) return AI2ERR_OPTION_COUNT_GET;
    for (USHORT i = 0; i < Count; ++i) {
        if (Channels[i] >= channels) return AI2ERR_OPTION_CHANNEL_GET;
        if (Units[i] < 1 || Units[i] > 4) return AI2ERR_OPTION_CODE_GET;
    }
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    for (USHORT i = 0; i < Count; ++i) {
        Command(Board, CMD2_AI_OPTION);
        Write16(Board, Channels[i]);
        const USHORT code = USHORT(ReadHigh(Board));
        const AI_OPTION_KIND2* found = nullptr;
        const AI_OPTION_VALUE2* entry = nullptr;
        // Both loop conditions test found, so the first match ends the inner and the outer search
        // together.
        for (ULONG k = 0; k < row.optionCount && found == nullptr; ++k)
            for (ULONG v = 0; v < row.options[k].count && found == nullptr; ++v)
                if (row.options[k].values[v].code == code) found = &row.options[k], entry = &row.options[k].values[v];
        // Channels before this one have their results stored already; the entries from here on are
        // not written.
        if (found == nullptr) return AI2ERR_OPTION_CODE_GET;
        const ULONGLONG scale = kUnitScale[Units[i] - 1];
        Kinds[i] = found->kind;
        Values[i] = entry->value / scale;
        Seconds[i] = entry->second / scale;
    }
    return 0;
}

LONG Ai2SetEdgeSelect(BOARD_STATE2* Board, USHORT Value)
{
    const AI_ROW2& row = Row(Board);
    if (!row.edgeSelection) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Value > 1) return AI2ERR_EDGE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Bits 4 and 5 hold the selection and exactly one of them is set: 0x20 for 0, 0x10 for 1. The
    // rest of the word is kept, so 0x13 becomes 0x23 for value 0. The read finishes before
    // WriteEdgeWord issues its own command, so the two exchanges do not mix.
    WriteEdgeWord(Board, (ReadEdgeWord(Board) & ~0x30u) | (Value == 0 ? 0x20u : 0x10u));
    Board->ai.aiEdgeSelect = Value;
    return 0;
}

LONG Ai2GetEdgeSelect(BOARD_STATE2* Board, PUSHORT Value)
{
    if (!Row(Board).edgeSelection || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Value = Board->ai.aiEdgeSelect;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Start values

VOID Ai2SetStartValues(BOARD_STATE2* Board)
{
    // Fills the driver's state with the row's defaults and issues no setting command of its own,
    // so the board's registers have to be brought to matching values elsewhere.
    const AI_ROW2& row = Row(Board);
    AI_STATE2& ai = Board->ai;
    ai.aiStatus = 0;
    ai.aiEventMask = 0;
    ai.aiChannelCount = 1;
    // The identity order: position i of a scan stands for channel i until a sequence or an enable
    // mask changes it.
    for (USHORT i = 0; i < AI2_CHANNELS_MAX; ++i) ai.aiChannelList[i] = ai.aiChannelSequence[i] = i;
    ai.aiTransferMode = 0;
    ai.aiAttachedCount = 0;
    ai.aiMemoryType = 0;
    ai.aiMemorySize = row.defaultMemorySize;
    ai.aiScanClock = row.scanMinimum;
    ai.aiSamplingClock = Ai2Clock(1000, 0);
    ai.aiStartTrigger = ai.aiStopTrigger = ai.aiClockType = ai.aiEdgeSelect = 0;
    ai.aiStartLevel = ai.aiStopLevel = 0;
    ai.aiStartInRange[0] = ai.aiStartInRange[1] = ai.aiStartOutRange[0] = ai.aiStartOutRange[1] = 0;
    ai.aiStopInRange[0] = ai.aiStopInRange[1] = ai.aiStopOutRange[0] = ai.aiStopOutRange[1] = 0;
    ai.aiStopDelayTimes = row.defaultStopDelay;
    ai.aiRepeatTimes = row.defaultRepeatTimes;
    ai.aiEventSamplingTimes = ai.aiEventTransferTimes = row.defaultEventTimes;
    // The positions and counters go back to zero together because they are used as differences.
    // Ai2ScatterAccounting subtracts aiLastHardwareCount from the board's count, and
    // Ai2BuildInputDescriptors takes aiDmaPosition less aiRingReadPosition as the samples still
    // waiting, which is 0 for an empty ring.
    ai.aiReadPosition = ai.aiRingWriteIndex = ai.aiStopTriggerPosition = ai.aiTransferLaps = 0;
    ai.aiTransferEventCount = ai.aiTransferTotal = ai.aiLastHardwareCount = 0;
    ai.aiDmaPosition = ai.aiRingReadPosition = ai.aiDmaLaps = ai.aiBoardReadPosition = 0;
    ai.aiFetchedTotal = 0;
    ai.aiTransferBlockMode = row.defaultTransferBlockMode;
    ai.aiTransferBlock = row.defaultTransferBlock;
    // Comes last because an automatic block is computed from the channel count, clock type and
    // sampling clock set above; with a default mode of 1 it replaces the row's default block.
    if (row.transferBlock) (void)Ai2SetTransferBlock(Board, ai.aiTransferBlockMode, ai.aiTransferBlock);
}
