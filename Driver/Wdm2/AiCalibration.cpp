// Analog input: the calibration memory (two banks of offset and gain per range, or per channel
// and range), the live adjust registers and the software gain coefficients, and the four
// adjustment requests' routines (see Ai2.h). The routines answer small negative codes of their
// own for what their requests map to family codes.

#include "Ai2.h"

#include "DeviceServices.h"

#include "AiUnit2.h"

using namespace ai2;

namespace {

// Internal results.
constexpr LONG kAdjustBusy = -1;            // the live adjust stayed busy
constexpr LONG kDefaultChannel = -12;
constexpr LONG kDefaultRange = -13;
constexpr LONG kEnableBusy = -14;           // busy after the write enable, a word, the disable
constexpr LONG kWriteBusy = -15;
constexpr LONG kDisableBusy = -16;
constexpr LONG kReadChannel = -22;
constexpr LONG kReadRange = -23;
constexpr LONG kReadItem = -24;
constexpr LONG kReadBusy = -25;

// Words of the calibration memory command beside the address words.
constexpr ULONG kWriteEnable1 = 0x300;
constexpr ULONG kWriteEnable2 = 0x3000;
constexpr ULONG kWriteDisable = 0;

ULONG BankBit(ULONG bank) { return bank == AI2_BANK_CURRENT ? AI_EEPROM_BANK_CURRENT : AI_EEPROM_BANK_FACTORY; }

// The channel part of an address: only rows that keep a pair per channel have one.
ULONG ChannelPart(const AI_ROW2& row, USHORT channel)
{
    return row.calibrationAddressing == 2 ? ULONG(channel) << 4 : 0;
}

// One transaction of the calibration memory and its busy poll: true when the bit cleared.
bool Transact(const BOARD_STATE2* board, ULONG word)
{
    Command(board, CMD2_AI_CALIBRATION);
    Write16(board, word);
    return Dev2PollStatus(board, AI2_STATUS_CALIBRATION_BUSY, 0);
}

bool TransactWrite(const BOARD_STATE2* board, ULONG word, ULONG value)
{
    Command(board, CMD2_AI_CALIBRATION);
    Write16(board, word);
    WriteHigh(board, value);
    return Dev2PollStatus(board, AI2_STATUS_CALIBRATION_BUSY, 0);
}

// The checks the adjustment routines share before the bus kind: the row has channels, the unit
// is idle, the channel is one of the row's and the range code in its map (*Value its register
// value): 0, or the first refusal.
LONG CheckTarget(BOARD_STATE2* board, USHORT channel, USHORT range, PUSHORT value, LONG channelCode, LONG rangeCode)
{
    if (board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(board)) return APIERR2_BUSY;
    if (channel >= board->model->aiChannels) return channelCode;
    if (!RangeValue(Row(board), range, value)) return rangeCode;
    return 0;
}

}  // namespace

LONG Ai2ReadCalibrationWord(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, USHORT Item, ULONG Bank,
                            PUSHORT Value)
{
    const AI_ROW2& row = Row(Board);
    if (Bank > 1 || (row.calibrationAddressing != 1 && row.calibrationAddressing != 2)) return APIERR2_NOT_SUPPORTED;
    const ULONG bank = BankBit(Bank);
    const ULONG channel = ChannelPart(row, Channel);
    if (row.calibrationStyle == 1) {
        if (!Transact(Board, bank | (0x100 | channel | RangeValue) << 1)) return kReadBusy;
        const ULONG word = ReadHigh(Board);
        if (Item > 1) return kReadItem;
        *Value = USHORT(Item == 0 ? word & 0xFF : word >> 8);
        return 0;
    }
    if (row.calibrationStyle != 2) return APIERR2_NOT_SUPPORTED;
    if (row.calibrationItems != 0 && Item >= row.calibrationItems) return kReadItem;
    const ULONG code = row.calibrationItems != 0 ? Item : 0;   // item i has code i
    if (!Transact(Board, bank | 0x2000 | code << 8 | channel | RangeValue)) return kReadBusy;
    *Value = USHORT(ReadHigh(Board));
    return 0;
}

LONG Ai2WriteCalibrationPair(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, ULONG Bank, USHORT Gain,
                             USHORT Offset)
{
    const AI_ROW2& row = Row(Board);
    if (Bank > 1) return APIERR2_NOT_SUPPORTED;
    const ULONG bank = BankBit(Bank);
    const ULONG channel = ChannelPart(row, Channel);
    if (row.calibrationStyle == 1) {
        if (!Transact(Board, kWriteEnable1)) return kEnableBusy;
        // Each item keeps its own byte of the word: a value above 255 does not reach the other.
        const ULONG word = ULONG(Offset & 0xFF) | ULONG(Gain & 0xFF) << 8;
        if (!TransactWrite(Board, bank | (0x80 | channel | RangeValue) << 1, word)) return kWriteBusy;
        return Transact(Board, kWriteDisable) ? 0 : kDisableBusy;
    }
    if (row.calibrationStyle != 2) return APIERR2_NOT_SUPPORTED;
    if (!Transact(Board, kWriteEnable2)) return kEnableBusy;
    for (ULONG code = 0; code < row.calibrationItems; ++code) {   // item i has code i
        if (code > 1) continue;
        const ULONG word = bank | 0x1000 | code << 8 | channel | RangeValue;
        if (!TransactWrite(Board, word, code == 0 ? Offset : Gain)) return kWriteBusy;
    }
    return Transact(Board, kWriteDisable) ? 0 : kDisableBusy;
}

LONG Ai2ApplyAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, USHORT Item, USHORT Value)
{
    const AI_ROW2& row = Row(Board);
    if (Item >= row.calibrationItems) return AI2ERR_ADJUST_ITEM;
    if (row.softwareItem >= 0 && Item == USHORT(row.softwareItem)) {
        if (Channel < AI2_CHANNELS_MAX) Board->ai.aiAdjustCoef[Item][Channel] = Value;
        return 0;
    }
    if (row.calibrationStyle != 1 && row.calibrationStyle != 2) return AI2ERR_ADJUST_STYLE;
    if (row.calibrationAddressing != 1 && row.calibrationAddressing != 2) return APIERR2_NOT_SUPPORTED;
    const ULONG channel = ChannelPart(row, Channel);
    const ULONG address =
        row.calibrationStyle == 1 ? Item | (RangeValue | channel) << 1 : ULONG(Item) << 8 | channel | RangeValue;
    Command(Board, CMD2_AI_ADJUST);
    Write16(Board, address);
    WriteHigh(Board, Value);
    return Dev2PollStatus(Board, AI2_STATUS_ADJUST_BUSY, 0) ? 0 : kAdjustBusy;
}

// ---------------------------------------------------------------------------------------
// The adjustment requests' routines

LONG Ai2GetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, ULONG Bank, PUSHORT Value)
{
    USHORT value = 0;
    if (const LONG refused = CheckTarget(Board, Channel, Range, &value, kReadChannel, kReadRange)) return refused;
    if (Item > 1) return kReadItem;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    return Ai2ReadCalibrationWord(Board, Channel, value, Item, Bank, Value);
}

LONG Ai2SetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, USHORT Value)
{
    USHORT value = 0;
    if (const LONG refused = CheckTarget(Board, Channel, Range, &value, AI2ERR_ADJUST_SET_CHANNEL, AI2ERR_ADJUST_SET))
        return refused;
    if (Item > 1) return AI2ERR_ADJUST_SET_ITEM;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    if (const LONG applied = Ai2ApplyAdjustment(Board, Channel, value, Item, Value)) return applied;
    // The pair is written whole: the other item as the current bank holds it. A style-2 row
    // writes 0 for one it cannot read.
    const USHORT otherItem = Item == 0 ? 1 : 0;
    USHORT other = 0;
    const LONG read = Ai2ReadCalibrationWord(Board, Channel, value, otherItem, AI2_BANK_CURRENT, &other);
    if (read != 0) {
        if (Row(Board).calibrationStyle == 1) return read;
        other = 0;
    }
    const USHORT gain = Item == 1 ? Value : other;
    const USHORT offset = Item == 0 ? Value : other;
    return Ai2WriteCalibrationPair(Board, Channel, value, AI2_BANK_CURRENT, gain, offset);
}

LONG Ai2SetDefaultAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Offset, USHORT Gain)
{
    USHORT value = 0;
    if (const LONG refused = CheckTarget(Board, Channel, Range, &value, kDefaultChannel, kDefaultRange)) return refused;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // The factory bank only: the current bank and the live adjust stay as they are.
    return Ai2WriteCalibrationPair(Board, Channel, value, AI2_BANK_FACTORY, Gain, Offset);
}

LONG Ai2GetAdjustmentStatus(LONG Result, ULONG Bank)
{
    const bool current = Bank == AI2_BANK_CURRENT;
    switch (Result) {
    case 0:
    case APIERR2_NOT_SUPPORTED:
    case APIERR2_BUSY: return Result;
    case kReadRange: return current ? AI2ERR_ADJUST_GET : AI2ERR_DEFAULT;
    case kReadItem: return current ? AI2ERR_ADJUST_GET_ITEM : AI2ERR_DEFAULT_ITEM;
    case kReadChannel: return current ? AI2ERR_ADJUST_GET_CHANNEL : AI2ERR_DEFAULT_CHANNEL;
    case kReadBusy: return current ? AI2ERR_ADJUST_GET_BUSY : AI2ERR_DEFAULT_BUSY;
    default: return APIERR2_NOT_SUPPORTED;
    }
}

LONG Ai2SetAdjustmentStatus(LONG Result)
{
    switch (Result) {
    case kAdjustBusy:
    case kEnableBusy:
    case kWriteBusy:
    case kDisableBusy:
    case kReadBusy: return AI2ERR_ADJUST_SET_BUSY;
    case 0:
    case APIERR2_NOT_SUPPORTED:
    case APIERR2_BUSY:
    case AI2ERR_ADJUST_SET:
    case AI2ERR_ADJUST_SET_ITEM:
    case AI2ERR_ADJUST_SET_BUSY:
    case AI2ERR_ADJUST_SET_CHANNEL: return Result;
    default: return APIERR2_NOT_SUPPORTED;
    }
}

LONG Ai2SetDefaultAdjustmentStatus(LONG Result)
{
    switch (Result) {
    case kEnableBusy:
    case kWriteBusy:
    case kDisableBusy: return AI2ERR_DEFAULT_BUSY;
    case kDefaultRange: return AI2ERR_DEFAULT;
    case kDefaultChannel: return AI2ERR_DEFAULT_CHANNEL;
    case 0:
    case APIERR2_NOT_SUPPORTED:
    case APIERR2_BUSY: return Result;
    default: return APIERR2_NOT_SUPPORTED;
    }
}
