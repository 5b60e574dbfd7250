// Lines of the class-B board object: the digital input and output ports, the signal unit's
// edges and digital filters, the signal-line enable register and the output unit's external
// lines, with their initialisation step.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

#include <initializer_list>

namespace {

// Signal-unit commands.
constexpr ULONG kSignalEdgeCommand = 1;     // (group, packed edge codes)
constexpr ULONG kSignalFilterCommand = 2;   // (selector, filter code)
// Output-unit commands.
constexpr ULONG kOutputModeCommand = 1;     // (line, mode)
constexpr ULONG kOutputConfigCommand = 2;   // (line, a + 2 x b)

// Filter selectors of the signal unit.
constexpr USHORT kSelectorDi = 0;
constexpr USHORT kSelectorControlAllFirst = 1;
constexpr USHORT kSelectorControlAllSecond = 2;
constexpr USHORT kSelectorCounter = 3;
// The position is the control filter index and the value its selector, so index 0 goes to selector
// 18, index 1 to 16 and index 2 to 17. The selectors are not ascending: sorting the list would
// send two or more filters to the wrong selector.
constexpr USHORT kSelectorControl[BRDB_CONTROL_FILTERS] = {18, 16, 17};

// Filter kinds and the index meaning "all".
constexpr USHORT kKindControl = 0;
constexpr USHORT kKindDi = 1;
constexpr USHORT kKindCounter = 2;
constexpr SHORT kAllIndexes = -1;

// Accepted filter values; the position is the 3-bit register code.
constexpr ULONG kFilterValues[] = {0, 1, 128, 16000};
// The order is part of the register format. The same value has another code here than in the list
// above: 1 is code 1 there but code 2 here, and 50000 is code 1 here and unlisted there.
constexpr ULONG kModel30FilterValues[] = {0, 50000, 1, 10, 100};
constexpr USHORT kModelWithControlFilters = 30;

// Initial state of the lines.
constexpr ULONG kAllLinesDisabled = 0xFFFFFFFF;
// Bits 0-7 and 16-21 are set, so the register receives the complement 0xFFC0FF00.
constexpr ULONG kInitialExtOutput = 0x3F00FF;
// Number of signals per group that get an initial edge: 8 + 3 + 3 + 4, so initialisation sends 18
// edge commands. BrdBSetSignalEdge itself accepts signals 0-7 in every group.
constexpr USHORT kEdgeGroupSignals[BRDB_SIGNAL_GROUPS] = {8, 3, 3, 4};
// Edge code given to each counted signal of the group. Three signals with code 2 pack to 0x2A,
// four with code 1 to 0x55.
constexpr USHORT kEdgeGroupInitial[BRDB_SIGNAL_GROUPS] = {0, 2, 2, 1};

// N comes from the array argument, so lists of different length need no separate count. On failure
// *code is left untouched, and callers therefore preset it to 0.
template <ULONG N>
bool FilterCode(const ULONG (&values)[N], ULONG value, USHORT* code)
{
    for (ULONG i = 0; i < N; ++i) {
        if (values[i] == value) {
            *code = static_cast<USHORT>(i);
            return true;
        }
    }
    return false;
}

// The register code of a filter value; false when the model does not list it.
bool FilterCodeOf(USHORT model, ULONG value, USHORT* code)
{
    return model == kModelWithControlFilters ? FilterCode(kModel30FilterValues, value, code)
                                             : FilterCode(kFilterValues, value, code);
}

VOID WriteFilter(PBOARD_B_CONTEXT board, USHORT selector, USHORT code)
{
    RegBWriteSignalCommand(board->modelCodeCopy, board->ioBase0, kSignalFilterCommand, selector, code);
}

}  // namespace

USHORT BrdBGetDiBits(PBOARD_B_CONTEXT Board) { return Board->dio.diBits; }
USHORT BrdBGetDoBits(PBOARD_B_CONTEXT Board) { return Board->dio.doBits; }

ULONG BrdBReadDi(PBOARD_B_CONTEXT Board) { return RegBReadDi(Board->modelCodeCopy, Board->ioBase0); }

// The stored copy is what BrdBGetDoValue reports, so code that writes the port by another way must
// update doValue too.
VOID BrdBOutputDo(PBOARD_B_CONTEXT Board, ULONG Value)
{
    RegBWriteDo(Board->modelCodeCopy, Board->ioBase0, Value);
    Board->dio.doValue = Value;
}

ULONG BrdBGetDoValue(PBOARD_B_CONTEXT Board) { return Board->dio.doValue; }

ULONG BrdBGetSignalEnable(PBOARD_B_CONTEXT Board) { return Board->dio.signalEnable; }

VOID BrdBSetSignalEnable(PBOARD_B_CONTEXT Board, ULONG Flags)
{
    Board->dio.signalEnable = Flags;
    // A set flag reaches the register as a 0 bit: flags 0x5 are written as 0xFFFFFFFA. The stored
    // field keeps the uninverted form that the getter returns.
    RegBWriteSignalEnable(Board->modelCodeCopy, Board->ioBase0, ~Flags);
}

VOID BrdBSetSignalEdge(PBOARD_B_CONTEXT Board, USHORT Unit, USHORT Signal, USHORT Edge)
{
    if (Unit >= BRDB_SIGNAL_GROUPS || Signal >= 8) return;   // no such group or signal: nothing to program
    // Signal 7 gives shift 14, the last pair of the 16-bit word; the check above keeps the shift
    // from going past it.
    const USHORT shift = static_cast<USHORT>(2 * Signal);
    USHORT& packed = Board->dio.signalEdgePacked[Unit];
    // Clears the signal's pair, then inserts the low two bits of Edge; the neighbours stay. With
    // packed 0x2A, signal 1 and edge 1, the shift is 2, clearing leaves 0x22 and the result is
    // 0x26.
    packed = static_cast<USHORT>((packed & ~(3u << shift)) | ((Edge & 3u) << shift));
    // The command carries the edges of the whole group, so the stored word must hold the other
    // signals' codes or this write would change them.
    RegBWriteSignalCommand(Board->modelCodeCopy, Board->ioBase0, kSignalEdgeCommand, Unit, packed);
}

USHORT BrdBIsFilterValueValid(PBOARD_B_CONTEXT Board, ULONG Value)
{
    USHORT code = 0;
    return FilterCodeOf(Board->modelCodeCopy, Value, &code) ? 1 : 0;
}

USHORT BrdBIsFilterIndexValid(PBOARD_B_CONTEXT Board, USHORT Kind, SHORT Index)
{
    // Index -1 is accepted for every kind on every model; single indexes pass only for the control
    // filters of model 30.
    if (Index == kAllIndexes) return 1;
    const bool perIndex = Board->modelCodeCopy == kModelWithControlFilters && Kind == kKindControl;
    return perIndex && Index >= 0 && Index < SHORT(BRDB_CONTROL_FILTERS) ? 1 : 0;
}

VOID BrdBSetFilter(PBOARD_B_CONTEXT Board, USHORT Kind, SHORT Index, ULONG Value)
{
    USHORT code = 0;
    FilterCodeOf(Board->modelCodeCopy, Value, &code);   // an unlisted value is written as code 0
    switch (Kind) {
    case kKindControl:
        if (Index == kAllIndexes) {
            // Only the common value is stored. The per-index values are not updated, so
            // BrdBGetFilter for index 0-2 still returns what was last set for that index.
            Board->dio.filterControlAll = Value;
            WriteFilter(Board, kSelectorControlAllFirst, code);
            WriteFilter(Board, kSelectorControlAllSecond, code);
        } else if (Index >= 0 && Index < SHORT(BRDB_CONTROL_FILTERS)) {
            Board->dio.filterControl[Index] = Value;
            WriteFilter(Board, kSelectorControl[Index], code);
        } else {
            WriteFilter(Board, kSelectorDi, code);
        }
        break;
    case kKindDi:
        // Index plays no part for this kind or for the counter kind: there is one value and one
        // selector.
        Board->dio.filterDi = Value;
        WriteFilter(Board, kSelectorDi, code);
        break;
    case kKindCounter:
        Board->dio.filterCnt = Value;
        WriteFilter(Board, kSelectorCounter, code);
        break;
    default: break;
    }
}

ULONG BrdBGetFilter(PBOARD_B_CONTEXT Board, USHORT Kind, SHORT Index)
{
    switch (Kind) {
    case kKindControl:
        if (Index == kAllIndexes) return Board->dio.filterControlAll;
        // An index outside -1 to 2 reads 0 instead of reaching past the array.
        return Index >= 0 && Index < SHORT(BRDB_CONTROL_FILTERS) ? Board->dio.filterControl[Index] : 0;
    case kKindDi: return Board->dio.filterDi;
    case kKindCounter: return Board->dio.filterCnt;
    default: return 0;
    }
}

ULONG BrdBGetExtOutput(PBOARD_B_CONTEXT Board) { return Board->dio.extOutput; }

VOID BrdBSetExtOutput(PBOARD_B_CONTEXT Board, ULONG Flags)
{
    Board->dio.extOutput = Flags;
    RegBWriteExtOutput(Board->modelCodeCopy, Board->ioBase0, ~Flags);
}

VOID BrdBSetOutputLineMode(PBOARD_B_CONTEXT Board, USHORT Line, USHORT Mode)
{
    RegBWriteOutputCommand(Board->modelCodeCopy, Board->ioBase0, kOutputModeCommand, Line, Mode);
}

VOID BrdBSetOutputLineConfig(PBOARD_B_CONTEXT Board, USHORT Line, USHORT A, USHORT B)
{
    // A fills bit 0 and B bit 1 when both are 0 or 1: (0, 1) gives 2 and (1, 1) gives 3. The
    // inputs are not masked, so a larger A would carry into B's bit.
    RegBWriteOutputCommand(Board->modelCodeCopy, Board->ioBase0, kOutputConfigCommand, Line,
                           static_cast<USHORT>(A + 2 * B));
}

VOID BrdBInitLines(PBOARD_B_CONTEXT Board)
{
    Board->dio.signalEnable = 0;
    RegBWriteSignalEnable(Board->modelCodeCopy, Board->ioBase0, kAllLinesDisabled);

    // Value 0 is code 0 in both model lists. The calls write selectors 18, 16 and 17, then 1 and 2
    // for index -1.
    for (SHORT index : {SHORT(0), SHORT(1), SHORT(2), kAllIndexes}) BrdBSetFilter(Board, kKindControl, index, 0);
    BrdBSetFilter(Board, kKindDi, 0, 0);
    BrdBSetFilter(Board, kKindCounter, 0, 0);

    for (USHORT group = 0; group < BRDB_SIGNAL_GROUPS; ++group) {
        for (USHORT signal = 0; signal < kEdgeGroupSignals[group]; ++signal) {
            // Each call sends the word packed so far. Pairs beyond the group's signal count are
            // not touched and keep what the stored word held before.
            BrdBSetSignalEdge(Board, group, signal, kEdgeGroupInitial[group]);
        }
    }

    // A model without an identity entry gets 0 input and 0 output bits; the rest of the
    // initialisation still runs.
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(Board->modelCodeCopy);
    Board->dio.diBits = identity != nullptr ? identity->diBits : 0;

    Board->dio.extOutput = kInitialExtOutput;
    RegBWriteExtOutput(Board->modelCodeCopy, Board->ioBase0, ~kInitialExtOutput);

    for (USHORT line = 0; line < 8; ++line) {
        BrdBSetOutputLineMode(Board, line, 0);
        BrdBSetOutputLineConfig(Board, line, 0, 0);
    }
    for (USHORT line = 8; line < 12; ++line) {
        BrdBSetOutputLineMode(Board, line, 1);
        BrdBSetOutputLineConfig(Board, line, 0, line % 2 == 0 ? 1 : 0);   // 8 and 10 (0, 1); 9 and 11 (0, 0)
    }
    for (USHORT line = 12; line < 14; ++line) {
        BrdBSetOutputLineMode(Board, line, 1);
        BrdBSetOutputLineConfig(Board, line, 0, 1);
    }

    // Only the stored value is set; this step makes no write to the digital output port.
    Board->dio.doValue = 0;
    Board->dio.doBits = identity != nullptr ? identity->doBits : 0;
}
