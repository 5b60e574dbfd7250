// Analog-output calibration data (see Ao2.h): the current and factory banks of the calibration
// memory, one word per (channel, board range code) with the offset in its low byte and the gain
// in its high byte, and the two live adjust registers of each channel.

#include "AoUnit2.h"

using namespace ao2;

namespace {

// Moves gain and offset trims between callers, the calibration memory and the live adjust
// registers. The Get and Set routines check the request and turn the API range into a board code,
// then pass it to the low-level routines, which issue a command, an address and, for writes, data,
// and poll a busy bit. Setting one adjustment changes both the live register and the current bank,
// while setting a default writes only the memory. Failures travel up as internal codes until
// Ao2MapAdjustmentResult turns them into the answer of the particular request.
constexpr ULONG kCurrentBankBit = 0x8000;
constexpr ULONG kFactoryBankBit = 0x4000;
constexpr ULONG kReadMark = 0x10;    // above the channel: bit 9 of the address marks a read
constexpr ULONG kWriteMark = 0x8;    // bit 8 marks a write

ULONG BankBit(ULONG bank) { return bank == AO2_BANK_CURRENT ? kCurrentBankBit : kFactoryBankBit; }
// Bit 0 stays clear, the code starts at bit 1 and the channel at bit 5. Current bank, channel 2,
// code 3 gives 0x8000 | 0x240 | 0x6 = 0x8246; the matching write address is 0x8146. A code must
// stay below 16, or it would run into the channel bits.
ULONG ReadAddress(ULONG bank, USHORT channel, USHORT code) { return BankBit(bank) | ((kReadMark | channel) << 5) | (ULONG(code) << 1); }
ULONG WriteAddress(ULONG bank, USHORT channel, USHORT code) { return BankBit(bank) | ((kWriteMark | channel) << 5) | (ULONG(code) << 1); }

bool CalibrationIdle(const BOARD_STATE2* board) { return Poll(board, REG2_AO_STATUS, AO2_STATUS_CALIBRATION_BUSY, 0); }

// One step of a calibration write: the address word (and the data word), then the busy bit.
bool CalibrationStep(const BOARD_STATE2* board, ULONG address, const ULONG* word)
{
    Command(board, CMD2_AO_CALIBRATION);
    Write16(board, address);
    if (word != nullptr) WriteHigh(board, *word);
    return CalibrationIdle(board);
}

}  // namespace

LONG Ao2ReadCalibrationItem(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode, USHORT Item, ULONG Bank,
                            PUSHORT Value)
{
    // BankBit treats every value but 1 as the factory bank, so larger values have to be refused
    // here.
    if (!IsPcie(Board) || Bank > 1) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_CALIBRATION);
    Write16(Board, ReadAddress(Bank, Channel, BoardCode));
    if (!CalibrationIdle(Board)) return AO2CAL_READ_TIMEOUT;
    const ULONG word = ReadHigh(Board);
    // The whole word is fetched whatever the item, and the byte is picked afterwards: 0x1234 gives
    // 0x34 for item 0 and 0x12 for item 1. On any error *Value is left untouched.
    if (Item == 0) *Value = USHORT(word & 0xFF);
    else if (Item == 1) *Value = USHORT((word >> 8) & 0xFF);
    else return AO2CAL_ITEM;
    return 0;
}

LONG Ao2WriteCalibrationWord(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode, ULONG Bank, USHORT Gain,
                             USHORT Offset)
{
    if (!IsPcie(Board) || Bank > 1) return APIERR2_NOT_SUPPORTED;
    // Each item is one byte of the word.
    const ULONG word = (ULONG(Gain & 0xFF) << 8) | (Offset & 0xFF);
    // The data step has to sit between the enable and disable words, and each step waits for idle
    // before the next is issued. The separate codes tell which step timed out.
    if (!CalibrationStep(Board, AO2_CALIBRATION_ENABLE, nullptr)) return AO2CAL_ENABLE_TIMEOUT;
    if (!CalibrationStep(Board, WriteAddress(Bank, Channel, BoardCode), &word)) return AO2CAL_WRITE_TIMEOUT;
    if (!CalibrationStep(Board, AO2_CALIBRATION_DISABLE, nullptr)) return AO2CAL_DISABLE_TIMEOUT;
    // The board reads the word back into its latch; what it answers is not compared.
    USHORT readBack = 0;
    (void)Ao2ReadCalibrationItem(Board, Channel, BoardCode, 0, Bank, &readBack);
    (void)Ao2ReadCalibrationItem(Board, Channel, BoardCode, 1, Bank, &readBack);
    // Success means the three steps completed, not that the stored word was verified.
    return 0;
}

LONG Ao2LoadAdjustRegister(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode, USHORT Item, USHORT Value)
{
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_ADJUST);
    // Same layout as the calibration address, but without bank or mark bits and with the item in
    // bit 0: channel 2, code 3, item 1 gives 0x47. Item must be 0 or 1, or it would alter the code
    // bits.
    Write16(Board, (ULONG(Channel) << 5) | (ULONG(BoardCode) << 1) | Item);
    WriteHigh(Board, Value);
    return Poll(Board, REG2_AO_STATUS, AO2_STATUS_ADJUST_BUSY, 0) ? 0 : AO2CAL_LOAD_TIMEOUT;
}

VOID Ao2LoadChannelAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode)
{
    USHORT items[2] = {};
    bool read[2] = {};
    // Both items are read before either register is loaded, and the flags keep a failed read from
    // loading the zero its slot started with.
    for (USHORT item = 0; item < 2; ++item) read[item] = Ao2ReadCalibrationItem(Board, Channel, BoardCode, item, AO2_BANK_CURRENT, &items[item]) == 0;
    for (USHORT item = 0; item < 2; ++item)
        if (read[item]) (void)Ao2LoadAdjustRegister(Board, Channel, BoardCode, item, items[item]);
}

// Does not test the running bit, unlike the two setters. Channel and item failures use internal
// codes because the plain and default get requests answer them differently.
LONG Ao2GetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, ULONG Bank, PUSHORT Value)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Channel >= Board->model->aoChannels) return AO2CAL_CHANNEL;
    USHORT code = 0;
    if (!BoardCodeOf(Row(Board), Range, &code)) return AO2ERR_RANGE_ALL_CODE;
    if (Item > 1) return AO2CAL_ITEM;
    return Ao2ReadCalibrationItem(Board, Channel, code, Item, Bank, Value);
}

LONG Ao2SetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, USHORT Value)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Channel >= Board->model->aoChannels) return AO2ERR_SET_ADJUST_CHANNEL;
    USHORT code = 0;
    if (!BoardCodeOf(Row(Board), Range, &code)) return AO2ERR_RANGE_ALL_CODE;
    // Must precede the load, which ORs Item into the address, and the 1 - Item below, which picks
    // the other half.
    if (Item > 1) return AO2ERR_SET_ADJUST_ITEM;
    // Loading the live register first means a timeout here leaves the stored word as it was.
    if (const LONG loaded = Ao2LoadAdjustRegister(Board, Channel, code, Item, Value)) return loaded;
    USHORT other = 0;
    // The memory is written a whole word at a time, so the half not being set is fetched and
    // written back. With 0x1034 stored, setting item 1 to 0x20 reads 0x34 and writes 0x2034.
    if (const LONG read = Ao2ReadCalibrationItem(Board, Channel, code, USHORT(1 - Item), AO2_BANK_CURRENT, &other)) return read;
    const USHORT gain = Item == 1 ? Value : other;
    const USHORT offset = Item == 1 ? other : Value;
    return Ao2WriteCalibrationWord(Board, Channel, code, AO2_BANK_CURRENT, gain, offset);
}

// Takes both halves from the caller, so no read is needed first. The live adjust registers are not
// loaded here; Ao2LoadChannelAdjustment does that from the current bank.
LONG Ao2SetDefaultAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, ULONG Bank, USHORT Gain,
                             USHORT Offset)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Channel >= Board->model->aoChannels) return AO2CAL_DEFAULT_CHANNEL;
    USHORT code = 0;
    if (!BoardCodeOf(Row(Board), Range, &code)) return AO2ERR_RANGE_ALL_CODE;
    return Ao2WriteCalibrationWord(Board, Channel, code, Bank, Gain, Offset);
}

LONG Ao2MapAdjustmentResult(AO2_ADJUST_REQUEST Request, LONG Result)
{
    // These codes mean the same for every request and pass through unchanged.
    if (Result == 0 || Result == APIERR2_NOT_SUPPORTED || Result == APIERR2_BUSY) return Result;
    struct Mapping {
        AO2_ADJUST_REQUEST request;
        LONG result;
        LONG answer;
    };
    // The request is part of the key because one result has several answers: a read timeout
    // becomes 23724 for a set, 23735 for a get and 23743 for a default get. Codes that are already
    // final still need a row mapping them to themselves, since an unlisted pair falls through to
    // the not-supported answer.
    static constexpr Mapping kMappings[] = {
        {AO2_ADJUST_SET, AO2ERR_SET_ADJUST_CHANNEL, AO2ERR_SET_ADJUST_CHANNEL},
        {AO2_ADJUST_SET, AO2ERR_SET_ADJUST_ITEM, AO2ERR_SET_ADJUST_ITEM},
        {AO2_ADJUST_SET, AO2CAL_LOAD_TIMEOUT, AO2ERR_SET_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET, AO2CAL_READ_TIMEOUT, AO2ERR_SET_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET, AO2CAL_ENABLE_TIMEOUT, AO2ERR_SET_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET, AO2CAL_WRITE_TIMEOUT, AO2ERR_SET_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET, AO2CAL_DISABLE_TIMEOUT, AO2ERR_SET_ADJUST_TIMEOUT},
        {AO2_ADJUST_GET, AO2CAL_CHANNEL, AO2ERR_GET_ADJUST_CHANNEL},
        {AO2_ADJUST_GET, AO2CAL_ITEM, AO2ERR_GET_ADJUST_ITEM},
        {AO2_ADJUST_GET, AO2CAL_READ_TIMEOUT, AO2ERR_GET_ADJUST_TIMEOUT},
        {AO2_ADJUST_GET_DEFAULT, AO2CAL_CHANNEL, AO2ERR_DEFAULT_ADJUST_CHANNEL},
        {AO2_ADJUST_GET_DEFAULT, AO2CAL_ITEM, AO2ERR_DEFAULT_ADJUST_ITEM},
        {AO2_ADJUST_GET_DEFAULT, AO2CAL_READ_TIMEOUT, AO2ERR_DEFAULT_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET_DEFAULT, AO2CAL_DEFAULT_CHANNEL, AO2ERR_DEFAULT_ADJUST_CHANNEL},
        {AO2_ADJUST_SET_DEFAULT, AO2CAL_ENABLE_TIMEOUT, AO2ERR_DEFAULT_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET_DEFAULT, AO2CAL_WRITE_TIMEOUT, AO2ERR_DEFAULT_ADJUST_TIMEOUT},
        {AO2_ADJUST_SET_DEFAULT, AO2CAL_DISABLE_TIMEOUT, AO2ERR_DEFAULT_ADJUST_TIMEOUT},
    };
    for (const Mapping& m : kMappings)
        if (m.request == Request && m.result == Result) return m.answer;
    return APIERR2_NOT_SUPPORTED;   // an API range missing from the pairs among them
}
