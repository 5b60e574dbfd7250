// The digital I/O unit (see Dio2.h).

#include "Dio2.h"

#include "Board.h"
#include "DeviceServices.h"

namespace {

// Carries out digital I/O on one board. The request routines first ask the model row whether the
// board has the function, then refuse bad arguments with an error code before the operation's own
// registers are touched. Bit, byte and direction requests also pass through SplitCheck, which can
// itself send a command; outputs end in WriteLines. The shared state is dioSplitMode and
// dioDirection: Dio2SetStartValues sets both, and a successful Dio2SetDirection replaces them.
constexpr ULONG kLinesPerByte = 8;
constexpr ULONG kOutputByteOfSplit = 8;   // split: outputs are the register's high byte
constexpr ULONG kRegisterBits = 16;

// The count of a unit's bits or bytes as the request may address them: halved while the
// board answers 1 to the split check in split mode, whole otherwise.
struct Counts {
    bool split;    // dioSplitMode is 1
    bool halved;   // and the board says the lines are halved
};

// Outside split mode the board is not asked at all. In split mode the command must come directly
// before the read, since REG2_DATA serves other commands too. An answer other than 1 still leaves
// split true, so outputs stay shifted while the full count applies.
Counts SplitCheck(const BOARD_STATE2* board)
{
    if (board->dio.dioSplitMode != 1) return {false, false};
    Dev2Command(board, CMD2_DIO_SPLIT);
    return {true, Dev2ReadRegister(board, REG2_DATA, 4) == 1};
}

// With a count of 16, halving gives a limit of 8: 7 passes and 8 is refused. A count of 1 halves
// to 0 and refuses everything.
bool InRange(LONG n, ULONG count, bool halved)
{
    const ULONG limit = halved ? count / 2 : count;
    return n >= 0 && ULONG(n) < limit;
}

// Rewrites Width lines from Shift on with Value, keeping the other lines of the register.
VOID WriteLines(const BOARD_STATE2* board, ULONG shift, ULONG width, ULONG value)
{
    // For shift 8 and width 8 the mask is 0xFF00: value 0x1A5 over an old 0x1234 gives 0xA534.
    // Width must stay below 32 for the shift to be defined.
    const ULONG mask = ((1u << width) - 1) << shift;
    const ULONG old = Dev2ReadRegister(board, REG2_DO_OUTPUT, 2);
    Dev2WriteRegister(board, REG2_DO_OUTPUT, 2, (old & ~mask) | ((value << shift) & mask));
}

// The first element is one more than the number of pairs, so 3 means two pairs. A null table, or a
// first element of 0 or 1, counts as none, which also keeps the subtraction from wrapping.
ULONG DirectionCount(const ULONG* table) { return table != nullptr && table[0] > 1 ? table[0] - 1 : 0; }

bool DirectionCode(const ULONG* table, ULONG direction, PULONG code)
{
    // Pair 1 sits at elements 2 and 3, pair 2 at 4 and 5. The first match wins, and code is left
    // alone when nothing matches.
    for (ULONG i = 1; i <= DirectionCount(table); ++i) {
        if (table[2 * i] != direction) continue;
        *code = table[2 * i + 1];
        return true;
    }
    return false;
}

}  // namespace

// Bit is used unshifted even in split mode, unlike for outputs. Value is written only on success.
LONG Dio2InputBit(BOARD_STATE2* Board, SHORT Bit, PUSHORT Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.diBits == 0) return APIERR2_NOT_SUPPORTED;
    const Counts counts = SplitCheck(Board);
    if (!InRange(Bit, row.diBits, counts.halved)) return APIERR2_DI_BIT;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Value = USHORT((Dev2ReadRegister(Board, REG2_DI_INPUT, 2) >> Bit) & 1);
    return 0;
}

LONG Dio2InputByte(BOARD_STATE2* Board, SHORT Byte, PUSHORT Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.diBytes == 0) return APIERR2_NOT_SUPPORTED;
    const Counts counts = SplitCheck(Board);
    if (!InRange(Byte, row.diBytes, counts.halved)) return APIERR2_DI_BYTE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Value = USHORT((Dev2ReadRegister(Board, REG2_DI_INPUT, 2) >> (kLinesPerByte * ULONG(Byte))) & 0xFF);
    return 0;
}

LONG Dio2OutputBit(BOARD_STATE2* Board, SHORT Bit, USHORT Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.doBits == 0) return APIERR2_NOT_SUPPORTED;
    const Counts counts = SplitCheck(Board);
    if (!InRange(Bit, row.doBits, counts.halved)) return APIERR2_DO_BIT;
    const ULONG shift = counts.split ? ULONG(Bit) + kOutputByteOfSplit : ULONG(Bit);
    // A split board that does not halve would take bits from 8 on past the register's end.
    if (shift >= kRegisterBits) return APIERR2_DO_BIT;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    WriteLines(Board, shift, 1, Value);
    return 0;
}

LONG Dio2OutputByte(BOARD_STATE2* Board, SHORT Byte, USHORT Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.doBytes == 0) return APIERR2_NOT_SUPPORTED;
    const Counts counts = SplitCheck(Board);
    if (!InRange(Byte, row.doBytes, counts.halved)) return APIERR2_DO_BYTE;
    // Split, the outputs are one byte: a second byte would land on the first one's lines.
    if (counts.split && Byte != 0) return APIERR2_DO_BYTE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Byte can only be 0 here in split mode, so the high byte is fixed.
    const ULONG shift = counts.split ? kOutputByteOfSplit : kLinesPerByte * ULONG(Byte);
    WriteLines(Board, shift, kLinesPerByte, Value);
    return 0;
}

LONG Dio2SetFilter(BOARD_STATE2* Board, SHORT Signal, ULONGLONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.diBits == 0) return APIERR2_NOT_SUPPORTED;
    if (Signal != DIO2_FILTER_SIGNAL) return APIERR2_DI_FILTER_SIGNAL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    ULONG code = 0;
    // Without a table of codes Value is not checked, and the code written is 0.
    if (row.diFilterCodes != nullptr && row.diFilterCodes[0] > 1 && !Dev2FilterCodeOf(row.diFilterCodes, Value, &code))
        return APIERR2_DI_FILTER_VALUE;
    Dev2Command(Board, CMD2_FILTER);
    Dev2WriteRegister(Board, REG2_DATA, 2, DIO2_FILTER_SELECTOR);
    Dev2WriteRegister(Board, REG2_DATA_HIGH, 2, code);
    return 0;
}

LONG Dio2GetFilter(BOARD_STATE2* Board, SHORT Signal, PULONGLONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.diBits == 0) return APIERR2_NOT_SUPPORTED;
    if (Signal != DIO2_FILTER_SIGNAL) return APIERR2_DI_FILTER_SIGNAL_GET;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_FILTER);
    // The selector goes in before the high register is read, matching the order used when setting
    // the filter.
    Dev2WriteRegister(Board, REG2_DATA, 2, DIO2_FILTER_SELECTOR);
    const ULONG code = Dev2ReadRegister(Board, REG2_DATA_HIGH, 2);
    if (row.diFilterCodes == nullptr || row.diFilterCodes[0] <= 1) {
        *Value = 0;
        return 0;
    }
    return Dev2FilterValueOf(row.diFilterCodes, code, Value) ? 0 : APIERR2_DI_FILTER_CODE_GET;
}

LONG Dio2SetDirection(BOARD_STATE2* Board, ULONG Direction)
{
    const MODEL_TABLE2& row = *Board->model;
    if (DirectionCount(row.dioDirections) == 0) return APIERR2_NOT_SUPPORTED;
    if (SplitCheck(Board).halved) return APIERR2_DIO_SPLIT;
    ULONG code = 0;
    if (!DirectionCode(row.dioDirections, Direction, &code)) return APIERR2_DIO_DIRECTION;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_DO_DIRECTION);
    Dev2WriteRegister(Board, REG2_DATA, 2, 0);
    Dev2WriteRegister(Board, REG2_DATA_HIGH, 2, code);
    Board->dio.dioDirection = Direction;
    Board->dio.dioSplitMode = 0;
    return 0;
}

// Answers from the remembered direction, not from the hardware; after Dio2SetStartValues that is
// 0, whether or not the table lists it.
LONG Dio2GetDirection(BOARD_STATE2* Board, PULONG Direction)
{
    const MODEL_TABLE2& row = *Board->model;
    if (DirectionCount(row.dioDirections) == 0) return APIERR2_NOT_SUPPORTED;
    if (SplitCheck(Board).halved) return APIERR2_DIO_SPLIT;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Direction = Board->dio.dioDirection;
    return 0;
}

// Changes only the driver's own record and sends nothing to the board. Board->model must already
// be set.
VOID Dio2SetStartValues(BOARD_STATE2* Board)
{
    Board->dio.dioDirection = 0;
    Board->dio.dioSplitMode = Board->model->dioSplitDefault;
}
