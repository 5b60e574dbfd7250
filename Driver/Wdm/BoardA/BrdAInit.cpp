// The class-A board object's initialisation for its model, the capability table, the identity
// getters, the device information, the caller's port access and the board reset.
#include "BrdA.h"
#include "BrdAModels.h"
#include "RegA.h"

namespace {

// Builds a board context from nothing: BrdAInit zeroes it, stores model and port, fills the
// capability table and general defaults, then lets InitModel apply the model's own tables. The
// order matters because later steps call setters that read fields set by earlier ones, such as the
// resolution, hysteresis and channel count. Board-memory models then have their channel count
// replaced by what the hardware reports, and the channel sequence is programmed last. The
// remaining functions answer from the finished context or pass port and reset requests to the
// register layer.
constexpr ULONG kStopTimes = 1000;
constexpr ULONG kEventSamplingTimes = 500;
constexpr ULONG kHysteresis12 = 4;
constexpr ULONG kHysteresis16 = 32;
constexpr ULONG kMidScale12 = 2048;
constexpr ULONG kMidScale16 = 32768;
constexpr ULONG kSamplingClock = 1000;          // µs at initialisation
constexpr ULONG kSamplingClockModel6 = 10000;
constexpr ULONG kAoClock = 1000;
constexpr USHORT kTrimMidScale = 128;
constexpr ULONG kModel4EventMask = 500;
constexpr ULONG kInfoCode = 250;

bool IsPolled(USHORT m) { return m == 200 || m == 201; }
bool IsOutputBoard(USHORT m) { return m >= 500 && m <= 503; }

// Step 8: the model's identity, limits, ranges and defaults.
VOID InitModel(PBOARD_A_CONTEXT b)
{
    const USHORT model = b->modelCode;
    const BRDA_MODEL_IDENTITY* id = BrdAFindIdentity(model);
    const BRDA_MODEL_RANGES* ranges = BrdAFindRanges(model);
    // A model missing from either table keeps its zeroed limits. With aiMaxChannels at 0 and no
    // board memory, BrdAInit then skips its step 9, and its step 10 programs nothing.
    if (id == nullptr || ranges == nullptr) return;

    if (model == 6) (void)BrdAResetBoard(b);   // its converters must be programmed first

    // The resolution and channel counts have to be in place before the range and level setters
    // below, which read them.
    b->aiResolution = id->aiBits;
    b->aiMaxChannels = id->aiChannels;
    b->aoResolution = id->aoBits;
    b->aoMaxChannels = id->aoChannels;
    b->diBits = id->diBits;
    b->doBits = id->doBits;
    b->aiRingSize = id->aiMemory;
    b->aoRingSize = id->aoMemory;
    // An initial value of 0 means that the scan clock is not programmed at all.
    if (id->scanInitial != 0) BrdASetAiScanClockUs(b, id->scanInitial);
    b->aiScanClockMin = id->scanMin;
    b->aiScanClockMax = id->scanMax;
    b->aiSamplingClockMin = id->samplingMin;
    b->aiSamplingClockMax = id->samplingMax;
    b->aoSamplingClockMin = id->aoClockMin;
    b->aoSamplingClockMax = id->aoClockMax;
    b->aiInputMethod = id->inputMethod;
    b->aiInputMethodSelectable = id->inputMethodSelectable;
    b->aiBoardMemory = id->boardMemory;
    b->aiStartLevelSupported = id->levels;
    b->aiStopLevelSupported = id->levels;

    if (ranges->ai.initial != BRDA_NO_RANGE) (void)BrdASetAiRangeAll(b, ranges->ai.initial);
    if (ranges->ao.initial != BRDA_NO_RANGE) BrdASetAoRangeAll(b, ranges->ao.initial);
    // The all flag marks every code as supported; otherwise the lists below mark them one by one,
    // and BRDA_NO_RANGE ends a list early.
    for (ULONG code = 0; code < BRDA_CHANNELS; ++code) {
        if (ranges->ai.all != 0) b->aiRangeSupported[code] = 1;
        if (ranges->ao.all != 0) b->aoRangeSupported[code] = 1;
    }
    for (USHORT code : ranges->ai.codes) {
        if (code == BRDA_NO_RANGE) break;
        b->aiRangeSupported[code] = 1;
    }
    for (USHORT code : ranges->ao.codes) {
        if (code == BRDA_NO_RANGE) break;
        b->aoRangeSupported[code] = 1;
    }

    if (id->levels != 0) {
        // Starts both triggers at half scale. Direction is still 0 from the zeroing, so a 12-bit
        // board without board memory gets start thresholds 2046 and 2050, while its stop
        // thresholds are both 2048.
        const ULONG mid = b->aiResolution == 16 ? kMidScale16 : kMidScale12;
        BrdASetAiStartLevel(b, mid);
        BrdASetAiStopLevel(b, mid);
    }
    if (id->aiChannels != 0 && !IsPolled(model)) {
        BrdASetAiSamplingClockUs(b, model == 6 ? kSamplingClockModel6 : kSamplingClock);
    }
    if (IsOutputBoard(model) || model == BRDA_MODEL_DEMO) {
        BrdASetAoSamplingClockUs(b, kAoClock);
        // Leaves the clock marked as not written, so the first BrdAStartAo sends it again, this
        // time with the Ns part.
        if (IsOutputBoard(model)) b->aoClockWritten = 0;
    }
    b->aoIntMode = model == 503 ? 1 : 0;

    if (IsPolled(model)) {
        // One range per board: both trims of it start at mid-scale, and it is the trim range.
        const USHORT range = ranges->ai.initial;
        b->aiOffsetTrim[range] = kTrimMidScale;
        b->aiGainTrim[range] = kTrimMidScale;
        b->adjustRange = range;
        if (model == 200) {
            b->aoChannels = 0;
            b->aoRepeatTimes = 0;
        }
    }
    if (model == 4) b->aiEvent = kModel4EventMask;
    if (model == BRDA_MODEL_DEMO) {
        for (USHORT& pos : b->demoPos) pos = 0;
        // The remainder hands out the waveform types in turn, starting again from type 0 when
        // there are more slots than types.
        for (USHORT slot = 0; slot < BRDA_DEMO_SLOTS; ++slot) BrdAInitDemoWaveform(b, slot, slot % BRDA_DEMO_TYPES);
        for (UCHAR& byte : b->demoIo) byte = 0;
    }
}

}  // namespace

// The caller owns the context and gets the same pointer back. Rings must be freed before a context
// is initialised again, because the zeroing wipes their pointers and allocated flags and the pool
// blocks would be lost.
PBOARD_A_CONTEXT BrdAInit(PBOARD_A_CONTEXT Board, USHORT ModelCode, USHORT PortBase, ULONG InterruptLevel)
{
    // 1. Every field from zero.
    RtlZeroMemory(Board, sizeof *Board);
    // Model and port come first, since the setters called further down read them from the context.
    Board->modelCode = ModelCode;
    Board->portBase = PortBase;
    Board->convError = 0;
    // 2, 3, 4.
    RegAWriteModeRegister(ModelCode, PortBase, InterruptLevel);
    Board->intMask = 2;   // the shadow only: the unit requests write the register
    BrdAInitSupportTable(Board);

    // 5. Analog-input defaults.
    Board->aiChannels = 1;
    BrdASetAiStopTimes(Board, kStopTimes);
    BrdASetAiRepeatTimes(Board, 1);
    // Fills only the tables in the context, for every index; the board's own sequence is written
    // in step 10 for the channels it has.
    for (USHORT i = 0; i < BRDA_CHANNELS; ++i) {
        Board->aiSequence[i] = i;
        Board->aiSequencePosition[i] = i;
    }
    // Must come before InitModel, whose level setters derive their thresholds from these values.
    Board->aiStartHysteresis12 = kHysteresis12;
    Board->aiStartHysteresis16 = kHysteresis16;
    Board->aiStopHysteresis12 = kHysteresis12;
    Board->aiStopHysteresis16 = kHysteresis16;
    Board->aiEventSamplingTimes = kEventSamplingTimes;

    // 6. Analog-output defaults.
    Board->aoChannels = 1;
    Board->aoRepeatTimes = 1;
    Board->aoEventSamplingTimes = kEventSamplingTimes;

    // 7, 8.
    Board->modelGroup = BrdAGroupOf(ModelCode);
    InitModel(Board);

    // 9. The board-memory models' switches decide the channel count.
    if (Board->aiBoardMemory == 1) {
        const BRDA_MODEL_RANGES* ranges = BrdAFindRanges(ModelCode);
        // Input method 1 gives 8 channels and any other gives 16; an expansion doubles that to 16
        // or 32. The ranges are then set again because InitModel covered only the channel count
        // from the table.
        Board->aiMaxChannels = BrdAGetAiInputMethod(Board) == 1 ? 8 : 16;
        if (BrdAHasChannelExpansion(Board) == 1) {
            Board->aiMaxChannels = static_cast<USHORT>(Board->aiMaxChannels * 2);
            if (ranges != nullptr) (void)BrdASetAiRangeAll(Board, ranges->ai.initial);
        }
    }

    // 10.
    BrdAInitChannelSequence(Board);
    return Board;
}

VOID BrdAInitSupportTable(PBOARD_A_CONTEXT Board)
{
    // Cleared first, so a repeated call leaves no operation from an earlier list marked.
    for (USHORT& entry : Board->funcSupported) entry = 0;
    const BRDA_CAPABILITY_LIST list = BrdACapabilityList(Board->modelCode);
    for (ULONG i = 0; i < list.count; ++i) {
        // Both ends of a range are included: first 3 and last 5 mark operations 3, 4 and 5. The
        // second test keeps a range from running past the table.
        for (ULONG op = list.ranges[i].first; op <= list.ranges[i].last && op < BRDA_OPERATIONS; ++op) {
            Board->funcSupported[op] = 1;
        }
    }
}

USHORT BrdAIsFunctionSupported(PBOARD_A_CONTEXT Board, USHORT Operation)
{
    return Operation < BRDA_OPERATIONS ? Board->funcSupported[Operation] : 0;
}

// ---------------------------------------------------------------------------------------
// Identity.

USHORT BrdAGetModelCode(PBOARD_A_CONTEXT Board) { return Board->modelCode; }
USHORT BrdAGetModelGroup(PBOARD_A_CONTEXT Board) { return Board->modelGroup; }
USHORT BrdAGetPortBase(PBOARD_A_CONTEXT Board) { return Board->portBase; }
USHORT BrdAGetConversionError(PBOARD_A_CONTEXT Board) { return Board->convError; }
USHORT BrdAGetAiResolution(PBOARD_A_CONTEXT Board) { return Board->aiResolution; }
USHORT BrdAGetAiMaxChannels(PBOARD_A_CONTEXT Board) { return Board->aiMaxChannels; }
VOID BrdASetAiMaxChannels(PBOARD_A_CONTEXT Board, USHORT Value) { Board->aiMaxChannels = Value; }
USHORT BrdAGetAiBoardMemory(PBOARD_A_CONTEXT Board) { return Board->aiBoardMemory; }
USHORT BrdAIsAiInputMethodSelectable(PBOARD_A_CONTEXT Board) { return Board->aiInputMethodSelectable; }
VOID BrdASetAiInputMethod(PBOARD_A_CONTEXT Board, USHORT Value) { Board->aiInputMethod = Value; }
USHORT BrdAGetAoResolution(PBOARD_A_CONTEXT Board) { return Board->aoResolution; }
USHORT BrdAGetAoMaxChannels(PBOARD_A_CONTEXT Board) { return Board->aoMaxChannels; }
USHORT BrdAGetDiBits(PBOARD_A_CONTEXT Board) { return Board->diBits; }
USHORT BrdAGetDoBits(PBOARD_A_CONTEXT Board) { return Board->doBits; }

USHORT BrdAGetAiInputMethod(PBOARD_A_CONTEXT Board)
{
    // On this dialect the method is read from a switch at every call and overwrites the stored
    // value, including one set through BrdASetAiInputMethod. Elsewhere the stored value is
    // returned.
    if (RegAGetDialect(Board->modelCode) == REGA_E) {
        Board->aiInputMethod = static_cast<USHORT>(RegAReadInputMethodSwitch(Board->modelCode, Board->portBase));
    }
    return Board->aiInputMethod;
}

USHORT BrdAHasChannelExpansion(PBOARD_A_CONTEXT Board)
{
    return (RegAReadStatus36(Board->modelCode, Board->portBase) & 0x02) != 0 ? 1 : 0;
}

USHORT BrdAGetRangePolaritySwitch(PBOARD_A_CONTEXT Board)
{
    return (RegAReadStatus36(Board->modelCode, Board->portBase) & 0x04) != 0 ? 1 : 0;
}

USHORT BrdAGetStatusFlag7(PBOARD_A_CONTEXT Board)
{
    return (RegAReadStatus36(Board->modelCode, Board->portBase) & 0x80) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Device information, ports and reset.

ULONG BrdAGetInfoCode(PBOARD_A_CONTEXT Board, USHORT ModelCode)
{
    (void)Board;
    // The answer depends on the model code passed in, not on the one in the context.
    const USHORT m = ModelCode;
    const bool listed = (m >= 4 && m <= 9) || (m >= 16 && m <= 19) || (m >= 31 && m <= 34) || m == 200 || m == 201 ||
                        IsOutputBoard(m);
    return listed ? kInfoCode : 0;
}

ULONG BrdAReadInfoRegister(PBOARD_A_CONTEXT Board, USHORT ModelCode, USHORT PortBase)
{
    (void)Board;
    return RegAReadInfoRegister(ModelCode, PortBase);
}

NTSTATUS BrdAReadPort(PBOARD_A_CONTEXT Board, ULONG Offset, ULONG RangeLength, PUCHAR Value)
{
    // The register layer takes the range length before the offset, the reverse of this function's
    // own order. Both are ULONG, so the compiler would not notice a swap.
    return RegAReadPort(Board->modelCode, Board->portBase, RangeLength, Offset, Value);
}

NTSTATUS BrdAWritePort(PBOARD_A_CONTEXT Board, ULONG Offset, ULONG RangeLength, UCHAR Value)
{
    return RegAWritePort(Board->modelCode, Board->portBase, RangeLength, Offset, Value);
}

// Only model 6 can return 1, when its converters fail to initialise after the units have been
// reset. InitModel calls this before it sets that model's ranges.
USHORT BrdAResetBoard(PBOARD_A_CONTEXT Board)
{
    RegAResetUnits(Board->modelCode, Board->portBase);
    if (Board->modelCode == 6 && RegAInitConverters(Board->modelCode, Board->portBase) != REGA_OK) return 1;
    return 0;
}
