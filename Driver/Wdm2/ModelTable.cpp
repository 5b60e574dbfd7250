// The second driver's model table and its lookups.

#include "ModelTable2.h"

#include "DevText.h"

// clang-format off
const ULONG g_BoardRegisterOffsets2[MODEL2_REGISTERS] = {
    // 0-31: from the register base (entries 0, 10, 19 and 29 unused)
    0x00, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28,
    0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x48,
    0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60, 0x62, 0x68,
    0x6C, 0x70, 0x74, 0x78, 0x7C, 0x80, 0x80, 0xA4,
    // 32-35: window 1, interrupt control and the first address-window pair
    0x0, 0x50, 0x1000, 0x1004,
    // 36-67: input descriptor area
    0x6000000, 0x6000000, 0x6000004, 0x6000008, 0x600000C, 0x6000010, 0x6000014, 0x600001C,
    0x600001E, 0x600001F, 0x6000020, 0x6000022, 0x6000024, 0x6000028, 0x600002C, 0x600003C,
    0x6000040, 0x6000040, 0x6000044, 0x6000048, 0x600004C, 0x6000050, 0x6000054, 0x600005C,
    0x600005E, 0x600005F, 0x6000060, 0x6000062, 0x6000064, 0x6000068, 0x600006C, 0x600007C,
    // 68-73: input engine control; 74-81: input engine status and command
    0x6010000, 0x6010000, 0x6010004, 0x6010008, 0x601000C, 0x6010010,
    0x6020000, 0x6020000, 0x6020004, 0x6020008, 0x602000A, 0x602000C, 0x6020010, 0x6020012,
    // 82-113: output descriptor area
    0x8000000, 0x8000000, 0x8000004, 0x8000008, 0x800000C, 0x8000010, 0x8000014, 0x800001C,
    0x800001E, 0x800001F, 0x8000020, 0x8000022, 0x8000024, 0x8000028, 0x800002C, 0x800003C,
    0x8000040, 0x8000040, 0x8000044, 0x8000048, 0x800004C, 0x8000050, 0x8000054, 0x800005C,
    0x800005E, 0x800005F, 0x8000060, 0x8000062, 0x8000064, 0x8000068, 0x800006C, 0x800007C,
    // 114-119: output engine control; 120-127: output engine status and command
    0x8010000, 0x8010000, 0x8010004, 0x8010008, 0x801000C, 0x8010010,
    0x8020000, 0x8020000, 0x8020004, 0x8020008, 0x802000A, 0x802000C, 0x8020010, 0x8020012,
};

namespace {

// The demo row reaches no register.
const ULONG kNoRegisters[MODEL2_REGISTERS] = {};

// The eight hardware rows share this one pointer, so changing an offset in the table moves that
// register for every board at once. The demo and end rows point to kNoRegisters instead.
constexpr const ULONG* kBoard = g_BoardRegisterOffsets2;

// A filter value: whole microseconds in the high half, nanoseconds in the low.
constexpr ULONGLONG Filter(ULONG microseconds, ULONG nanoseconds)
{
    // The cast has to come before the shift: shifting a 32-bit ULONG by 32 is undefined. Filter(1,
    // 0) gives 0x100000000 and Filter(0, 500) gives 500, so values order by time as long as the
    // nanoseconds stay below 1000.
    return (ULONGLONG(microseconds) << 32) | nanoseconds;
}

// The leading 5 counts itself, so the entries are 0, 1, 2 and -1. Here -1 is a listed value and
// not a terminator, which is why the element type is signed.
const SHORT kSignalsThree[] = {5, 0, 1, 2, -1};
// A count of 2 leaves one entry, -1.
const SHORT kSignalsAll[] = {2, -1};

// Filter code tables A, B and C: {count, 0}, then {filter value, register code} pairs.
const ULONGLONG kFilterA[] = {6, 0, Filter(0, 0), 0, Filter(0, 50), 1, Filter(1, 0), 2, Filter(10, 0), 3,
                              Filter(100, 0), 4};
// 20 is the header pair plus 19 pairs with codes 0 to 18. From 1 µs on each value doubles the one
// before, except the last, which is 16000 and not 16384; a code therefore cannot be computed from
// the value by shifting alone.
const ULONGLONG kFilterB[] = {
    20,            0,  Filter(0, 0),     0,  Filter(0, 125),  1,  Filter(0, 250),   2,  Filter(0, 500),   3,
    Filter(1, 0),  4,  Filter(2, 0),     5,  Filter(4, 0),    6,  Filter(8, 0),     7,  Filter(16, 0),    8,
    Filter(32, 0), 9,  Filter(64, 0),    10, Filter(128, 0),  11, Filter(256, 0),   12, Filter(512, 0),   13,
    Filter(1024, 0), 14, Filter(2048, 0), 15, Filter(4096, 0), 16, Filter(8192, 0), 17, Filter(16000, 0), 18,
};
// Builds table C at compile time in the same layout as A and B: 22 pairs, made of the header,
// three values below 1 µs written by hand and 18 powers of two from the loop.
constexpr auto MakeFilterC()
{
    // The array sits in a struct because a function cannot return a bare array. The braces zero
    // it, which also supplies the unused second half of the header pair, v[1].
    struct Table { ULONGLONG v[2 * 22]; } t{};
    t.v[0] = 22;
    t.v[2] = Filter(0, 0), t.v[3] = 0;
    t.v[4] = Filter(0, 250), t.v[5] = 1;
    t.v[6] = Filter(0, 500), t.v[7] = 2;
    // Pair 4 + k starts at word 8 + 2k. For k = 0 that is words 8 and 9 with 1 µs and code 3; for
    // k = 17 it is words 42 and 43, the last of the 44, with 131,072 µs and code 20. Changing the
    // bound means changing the array size and the count in v[0] too.
    for (ULONG k = 0; k <= 17; ++k) {   // 1 µs to 131,072 µs
        t.v[8 + 2 * k] = Filter(1u << k, 0);
        t.v[9 + 2 * k] = k + 3;
    }
    return t;
}
// The table needs static storage, since kFilterC and through it the BRD-135 row keep a pointer
// into it.
constexpr auto kFilterCTable = MakeFilterC();
const ULONGLONG* const kFilterC = kFilterCTable.v;

// The first number of each route list is its length including itself, so 7 announces six
// destinations. An added route must raise it, or a scan such as Dev2InList stops before the new
// entry.
const USHORT kDestinationsGroup1[] = {7, 0, 2, 4, 104, 105, 106};
const USHORT kSourcesGroup1[] = {15, 0, 4, 17, 18, 28, 29, 136, 137, 138, 144, 145, 146, 384, 385};
// The list is not sorted: 104 to 106 follow 135. A lookup has to scan it from front to back; a
// binary search would miss entries.
const USHORT kDestinationsFull[] = {16, 0, 2, 4, 32, 34, 36, 128, 129, 130, 131, 134, 135, 104, 105, 106};
const USHORT kSourcesFull[] = {25,  0,   4,   17,  18,  28,  29,  66,  80,  136, 137, 138, 144,
                               145, 146, 147, 148, 149, 150, 152, 288, 289, 352, 384, 385};
// The group 1 destinations plus 128, 130 and 134.
const USHORT kDestinations134[] = {10, 0, 2, 4, 128, 130, 134, 104, 105, 106};
// The group 1 sources plus 150 and 288. The leading 17 is the count, while the 17 further on is a
// source number.
const USHORT kSources134[] = {17, 0, 4, 17, 18, 28, 29, 136, 137, 138, 144, 145, 146, 150, 288, 384, 385};
const USHORT kSettings135[] = {3, 0, 1};
// The 32-channel boards' line groups: {count, 0}, then {direction value, register code}.
const ULONG kDirections32[] = {5, 0, 0, 0, 1, 3, 2, 12, 3, 15};

// ----- analog input

const AI_RANGE_PAIR2 kRanges120[] = {{0, 0}, {50, 1}, {1, 2}, {51, 3}, {2, 4}, {53, 5}, {3, 6}};
// Unlike the USHORT lists, range maps carry no count. The length is passed separately as
// rangeCount, so a pair added here also needs the 6 in each AiMemory call that uses this map
// raised.
const AI_RANGE_PAIR2 kRangesMemory[] = {{0, 0}, {50, 1}, {1, 2}, {51, 3}, {2, 4}, {53, 5}};
// The same six pairs as kRangesMemory, followed by two more; its row passes 8.
const AI_RANGE_PAIR2 kRanges143[] = {{0, 0}, {50, 1}, {1, 2}, {51, 3}, {2, 4}, {53, 5}, {3, 6}, {54, 7}};
// The register values are not the positions in this map: API code 0 is written as 2, where the
// other input maps write 0.
const AI_RANGE_PAIR2 kRanges135[] = {{0, 2}, {1, 3}, {4, 5}};
const USHORT kClockTypesAll[] = {4, 0, 1, 10};
// A list with the single entry 0. It is not empty: Dev2ListCount returns 1 for it, and 0 only for
// a null list or a count below 2.
const USHORT kClockTypesInternal[] = {2, 0};
const USHORT kTransferModesBoth[] = {3, 0, 1};
const USHORT kTransferModesDevice[] = {2, 0};
// In milliohms, 1,000,000,000 is 1 MΩ and 50,000 is 50 Ω.
const AI_IMPEDANCE2 kImpedance135[] = {{0, 1'000'000'000}, {1, 50'000}};
const AI_OPTION_VALUE2 kOptionKind0[] = {{0, 0, 0}};
// 20,000,000,000 does not fit 32 bits, so the value field must stay a ULONGLONG.
const AI_OPTION_VALUE2 kOptionKind1[] = {{20'000'000'000, 0, 1}};
// Each kind gives its value array, the length of that array and its default code. Both defaults
// are 0, which is the code of kind 0's value; the one value of kind 1 has code 1, so it is not the
// default.
const AI_OPTION_KIND2 kOptions135[] = {{0, kOptionKind0, 1, 0}, {1, kOptionKind1, 1, 0}};

const USHORT kStartTriggersAll[] = {8, 0, 1, 2, 3, 4, 5, 10};
// The start trigger types plus type 6, which is offered for stopping only.
const USHORT kStopTriggersAll[] = {9, 0, 1, 2, 3, 4, 5, 6, 10};
const USHORT kStartTriggers135[] = {7, 0, 1, 2, 3, 4, 5};
const USHORT kStopTriggers135[] = {8, 0, 1, 2, 3, 4, 5, 6};
const USHORT kLevelDirections[] = {4, 0, 1, 2};

// 2^27, that is 128 Mi samples.
constexpr ULONG kBoardMemory = 134'217'728;
constexpr ULONG kUserBufferMaximum = 536'870'912;
// Gives 0x03010101. The BRD-134 mask below lacks bits 8 and 25 and gives 0x01010001.
constexpr ULONG kAttachedAll = (1u << 0) | (1u << 8) | (1u << 16) | (1u << 24) | (1u << 25);
constexpr ULONG kAttached134 = (1u << 0) | (1u << 16) | (1u << 24);

// What every row starts from at a reset that no table fixes: the first range of its map,
// a 1 MiB memory for the bus-master rows, no stop delay, one run, 500 scans per event and
// the automatic transfer block.
constexpr AI_ROW2 AiDefaults()
{
    // Value initialization clears the whole row, so lists are null and flags false. A setting that
    // a builder does not mention is therefore not offered, and the builders need to write only
    // what their boards have.
    AI_ROW2 row{};
    row.resetRange = 0;
    row.defaultMemorySize = 0x100000;
    row.defaultStopDelay = 0;
    row.defaultRepeatTimes = 1;
    row.defaultEventTimes = 500;
    // Ai135 replaces this mask with one that adds bit 0x80000, and also turns eventTransferTimes
    // off. Such overrides work because each builder calls AiDefaults first; calling it later would
    // wipe them.
    row.allowedEvents = 0x000701B2;
    row.eventTransferTimes = true;
    row.defaultTransferBlockMode = 1;
    row.defaultTransferBlock = 1;
    return row;
}

// The triggers and stop settings of a hardware row: BRD-135 routes no trigger from the event
// controller (type 10) and has no repeat; stop times and delay reach its board memory.
constexpr void AiTriggers(AI_ROW2& row, ULONG boardMemory, bool eventController, bool repeat)
{
    // The stop list goes with the start list: without the event controller type 10 disappears from
    // both, while type 6 remains a stop type.
    row.startTriggers = eventController ? kStartTriggersAll : kStartTriggers135;
    row.stopTriggers = eventController ? kStopTriggersAll : kStopTriggers135;
    row.levelDirections = kLevelDirections;
    row.windowTrigger = true, row.windowTimesMinimum = 1, row.windowTimesMaximum = 256;
    // Stop times start at 1, but the delay below may be 0, which is also its default. Both end at
    // the board memory, so the caller must pass the same size that it stores in row.boardMemory.
    row.stopTimes = true, row.stopTimesMinimum = 1, row.stopTimesMaximum = boardMemory;
    row.stopDelay = true, row.stopDelayMinimum = 0, row.stopDelayMaximum = boardMemory;
    // Without repeat the maximum is 0 as well. This flag is separate from repeatCount, which the
    // builders set themselves: the bus-master rows have repeatCount true and repeat false.
    row.repeat = repeat, row.repeatMinimum = 0, row.repeatMaximum = repeat ? 16'777'216 : 0;
}

// BRD-120 and BRD-121.
constexpr AI_ROW2 AiBusMaster(AI_PATH2 path)
{
    AI_ROW2 row = AiDefaults();
    row.inputMethods = 1;
    row.selection = AI2_SELECT_MASK;
    row.ranges = kRanges120, row.rangeCount = 7;
    row.clockTypes = kClockTypesAll;
    // Both numbers describe the same 80 MHz clock and must change together: 80 ticks per 1000 ns
    // are 2 ticks per 25 ns.
    row.ticksPerMicrosecond = 80, row.ticksPer25ns = 2;
    // The low part is in picoseconds here, so the minimum is 100 ns or 8 ticks. The maximum keeps
    // the tick count within 32 bits: 53,687,091 × 80 = 4,294,967,280, and one more microsecond
    // would pass 4,294,967,295.
    row.samplingMinimum = Ai2Clock(0, 100'000), row.samplingMaximum = Ai2Clock(53'687'091, 0);
    row.memoryTypes = 3;
    row.boardMemory = kBoardMemory;
    // Only the bus-master rows offer this setting, which is where defaultMemorySize from
    // AiDefaults applies.
    row.memorySizeSetting = true;
    row.transferModes = kTransferModesBoth;
    row.userBufferMinimum = 1, row.userBufferMaximum = kUserBufferMaximum;
    row.edgeSelection = true;
    row.repeatCount = true;
    // The path is the one difference between the BRD-120 and BRD-121 input sections.
    row.path = path;
    AiTriggers(row, kBoardMemory, true, false);
    // softwareItem has to be written out as -1, because the zero left by AiDefaults would name
    // item 0 as a software coefficient.
    row.calibrationStyle = 1, row.calibrationAddressing = 2, row.calibrationItems = 2, row.softwareItem = -1;
    return row;
}

// The memory rows but BRD-135: sampling minimum, ranges, attached data and block factor differ.
constexpr AI_ROW2 AiMemory(ULONG samplingMinimumMicroseconds, const AI_RANGE_PAIR2* ranges, ULONG rangeCount,
                           ULONG attached, LONG factor)
{
    AI_ROW2 row = AiDefaults();
    // 7 sets bits 0, 1 and 2: single-ended, differential and loop-back.
    row.inputMethods = 7;
    row.selection = AI2_SELECT_SEQUENCE;
    row.rangeAllChannels = true;
    row.ranges = ranges, row.rangeCount = rangeCount;
    row.clockTypes = kClockTypesAll;
    row.ticksPerMicrosecond = 40, row.ticksPer25ns = 1;
    // At 40 ticks per microsecond the 32-bit limit lies twice as far out as on the 80 MHz rows:
    // 107,374,182 × 40 = 4,294,967,280.
    row.samplingMinimum = Ai2Clock(samplingMinimumMicroseconds, 0), row.samplingMaximum = Ai2Clock(107'374'182, 0);
    row.scanClock = true;
    row.scanTicksPerMicrosecond = 40, row.scanTicksPer25ns = 1;
    // The scan maximum keeps the tick count within 16 bits: 1638 × 40 = 65,520, while 1639 would
    // give 65,560. The low part of a scan clock is in nanoseconds and that of a sampling clock in
    // picoseconds, so a non-zero remainder could not be shared between the two minimums.
    row.scanMinimum = Ai2Clock(samplingMinimumMicroseconds, 0), row.scanMaximum = Ai2Clock(1638, 0);
    row.memoryTypes = 3;
    row.boardMemory = kBoardMemory;
    row.transferModes = kTransferModesBoth;
    row.userBufferMinimum = 1, row.userBufferMaximum = kUserBufferMaximum;
    row.attachedMask = attached;
    row.transferBlock = true;
    // In the five rows built here the factor times the fastest sampling clock comes to 50 µs: 50 ×
    // 1 µs or 5 × 10 µs.
    row.transferBlockMinimum = 1, row.transferBlockMaximum = 4096, row.transferBlockFactor = factor;
    row.edgeSelection = true;
    row.repeatCount = true;
    row.path = AI2_PATH_MEMORY;
    AiTriggers(row, kBoardMemory, true, true);
    // Calibration is addressed by range alone, whereas the bus-master rows and BRD-135 use channel
    // and range.
    row.calibrationStyle = 1, row.calibrationAddressing = 1, row.calibrationItems = 2, row.softwareItem = -1;
    return row;
}

constexpr AI_ROW2 Ai135()
{
    AI_ROW2 row = AiDefaults();
    row.inputMethods = 1;
    row.selection = AI2_SELECT_MASK;
    row.ranges = kRanges135, row.rangeCount = 3;
    row.clockTypes = kClockTypesInternal;
    row.ticksPerMicrosecond = 80, row.ticksPer25ns = 2;
    // 12,500 ps is 12.5 ns, exactly one tick at 80 MHz. It is not a whole number of nanoseconds,
    // so the remainder needs the picosecond unit.
    row.samplingMinimum = Ai2Clock(0, 12'500), row.samplingMaximum = Ai2Clock(53'687'091, 0);
    row.memoryTypes = 3;
    // The same number is passed to AiTriggers below as the limit for stop times and delay; the two
    // literals must stay equal. It is 2^29, four times kBoardMemory.
    row.boardMemory = 536'870'912;
    // With device buffers only, the user buffer limits stay 0 from AiDefaults.
    row.transferModes = kTransferModesDevice;
    row.impedance = kImpedance135, row.impedanceCount = 2;
    row.options = kOptions135, row.optionCount = 2;
    row.boardCondition = true;
    row.allowedEvents = 0x000F01B2;   // also the third error condition
    row.eventTransferTimes = false;
    row.path = AI2_PATH_MEMORY;
    AiTriggers(row, 536'870'912, false, false);
    // Style 2 stores a word for each of the two items, and item 1 is kept as a software
    // coefficient; the other hardware rows have none.
    row.calibrationStyle = 2, row.calibrationAddressing = 2, row.calibrationItems = 2, row.softwareItem = 1;
    return row;
}

// The demo section leaves out selection, ranges, clock types and triggers, so those stay none,
// null or false. What remains is the input methods, the clock limits, the memory types, device
// transfer and a calibration layout without items.
constexpr AI_ROW2 AiDemo()
{
    AI_ROW2 row = AiDefaults();
    row.inputMethods = 3;
    row.ticksPerMicrosecond = 40, row.ticksPer25ns = 1;
    // The largest whole-microsecond value the high half can hold. At 40 ticks per microsecond it
    // would need far more than 32 bits of ticks, but this row has no register offsets to load them
    // through.
    row.samplingMinimum = Ai2Clock(1, 0), row.samplingMaximum = Ai2Clock(4'294'967'295u, 0);
    row.scanClock = true;
    row.scanTicksPerMicrosecond = 40, row.scanTicksPer25ns = 1;
    row.scanMinimum = Ai2Clock(1, 0), row.scanMaximum = Ai2Clock(4'294'967'295u, 0);
    row.memoryTypes = 3;
    row.transferModes = kTransferModesDevice;
    row.calibrationStyle = 1, row.calibrationAddressing = 1, row.softwareItem = -1;
    return row;
}

constexpr AI_ROW2 kAi120 = AiBusMaster(AI2_PATH_SCATTER);
constexpr AI_ROW2 kAi121 = AiBusMaster(AI2_PATH_MODULE);
// The arguments are the fastest clock in microseconds, the range map and its length, the
// attached-data mask and the block factor.
constexpr AI_ROW2 kAi152 = AiMemory(1, kRangesMemory, 6, kAttachedAll, 50);
constexpr AI_ROW2 kAi144 = AiMemory(1, kRangesMemory, 6, kAttachedAll, 50);
constexpr AI_ROW2 kAi134 = AiMemory(1, kRangesMemory, 6, kAttached134, 50);
constexpr AI_ROW2 kAi151 = AiMemory(10, kRangesMemory, 6, kAttachedAll, 5);
// The map and its length are separate arguments, so kRanges143 must go with 8; passing 6 would
// hide its last two ranges.
constexpr AI_ROW2 kAi143 = AiMemory(10, kRanges143, 8, kAttachedAll, 5);
constexpr AI_ROW2 kAi135 = Ai135();
constexpr AI_ROW2 kAiDemo = AiDemo();
// The end row points here, so aiRow can be read without a null check even on a row that has no
// input unit.
constexpr AI_ROW2 kAiNone{};

// ----- analog output: the four rows with a unit share one section

const AO_PAIR2 kAoRanges[] = {{0, 0}, {50, 1}, {1, 2}, {51, 3}, {2, 4}, {53, 5}, {3, 6}};
const USHORT kAoClockTypes[] = {4, 0, 1, 10};
// Start and stop share this list, so an entry added here is offered for both.
const USHORT kAoTriggers[] = {5, 0, 1, 2, 10};
const USHORT kAoTransferModes[] = {3, 0, 1};
const AO_PAIR2 kAoEdges[] = {{0, 0x20}, {1, 0x10}};
// The fields are offered, minimum, maximum and default, so the default is 1000 µs. The maximum is
// the same 32-bit tick limit at 40 ticks per microsecond as on the memory input rows.
constexpr AO_CLOCK_TABLE2 kAoClock16 = {1, Ai2Clock(10, 0), Ai2Clock(107'374'182, 0), Ai2Clock(1000, 0)};
constexpr AO_CLOCK_TABLE2 kAoClock12 = {1, Ai2Clock(6, 0), Ai2Clock(107'374'182, 0), Ai2Clock(1000, 0)};
constexpr AO_TABLE2 kAoTransferData = {1, 1, 0x20000000, 1000};
// The last number is the block unit, 5, and not a default as in the neighbouring tables.
constexpr AO_TABLE2 kAoBlock = {1, 1, 1024, 5};
constexpr AO_TABLE2 kAoMemorySize = {1, 0, 0x40000, 0x100000};
constexpr AO_TABLE2 kAoRepeat = {1, 0, 65'536, 1};
constexpr AO_TABLE2 kAoEventSampling = {1, 0, 0x40000, 500};
// 0x80000000 fits an unsigned ULONG but would turn negative in a LONG, so comparisons with this
// maximum must stay unsigned.
constexpr AO_TABLE2 kAoEventTransfer = {1, 0, 0x80000000, 500};

// The clock table is the one thing that varies between output rows. It is kept by pointer, so it
// must have static storage.
constexpr AO_ROW2 AoRow(const AO_CLOCK_TABLE2* clock)
{
    // Designated initializers must follow the order of the members in AO_ROW2, and a member left
    // out becomes zero or null. The resetRange of 53 is an API range code, which kAoRanges maps to
    // board code 5, and not a position in that map.
    return AO_ROW2{.ranges = kAoRanges, .rangeCount = 7, .rangeAllFlags = 1, .resetRange = 53,
                   .transferLimit = 4096, .memorySize = 262'143, .clockTypes = kAoClockTypes, .clockRange = clock,
                   .ticksPerMicrosecond = 40, .startTriggers = kAoTriggers, .stopTriggers = kAoTriggers,
                   .transferModes = kAoTransferModes, .refillKind = 1, .transferData = &kAoTransferData,
                   .attachedMask = 1, .blockTable = &kAoBlock, .memoryTypes = 3, .ringStart = 1,
                   .memorySizeTable = &kAoMemorySize, .edges = kAoEdges, .edgeCount = 2, .spareWord = 1,
                   .repeatRange = &kAoRepeat, .enableFlag = 0, .allowedEvents = 0x601B2,
                   .eventSamplingRange = &kAoEventSampling, .eventTransferRange = &kAoEventTransfer};
}
constexpr AO_ROW2 kAo16 = AoRow(&kAoClock16);   // BRD-151 and BRD-152: 10 µs at the fastest
constexpr AO_ROW2 kAo12 = AoRow(&kAoClock12);   // BRD-143 and BRD-144: 6 µs

}  // namespace

// The unit tables join each row with the parts of the driver that use them.
const MODEL_TABLE2 g_ModelTable2[] = {
    {.name = u"BRD-120", .tableName = u"BRD-120", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9603,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsThree, .filterRegisters = 1, .filterCodes = kFilterA, .ecuGroup = 1,
     .ecuDestinations = kDestinationsGroup1, .ecuSources = kSourcesGroup1, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 4, .aiBits = 12, .aiRow = &kAi120, .aoChannels = 0, .aoBits = 12, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 0, .timers = 1, .diFilterCodes = kFilterA, .dioDirections = nullptr, .dioSplitDefault = 0, .tmAllowedEvents = 1, .tmClock = 80},
    {.name = u"BRD-152", .tableName = u"BRD-152", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9613,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsAll, .filterRegisters = 3, .filterCodes = kFilterB, .ecuGroup = 2,
     .ecuDestinations = kDestinationsFull, .ecuSources = kSourcesFull, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 16, .aiRow = &kAi152, .aoChannels = 2, .aoBits = 16, .aoRow = &kAo16, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2, .diFilterCodes = kFilterB, .dioDirections = kDirections32, .dioSplitDefault = 1,
     .cntPresetMaximum = 255, .cntComparisonMaximum = 255, .tmAllowedEvents = 1, .tmClock = 40},
    {.name = u"BRD-151", .tableName = u"BRD-151", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9623,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsAll, .filterRegisters = 3, .filterCodes = kFilterB, .ecuGroup = 2,
     .ecuDestinations = kDestinationsFull, .ecuSources = kSourcesFull, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 16, .aiRow = &kAi151, .aoChannels = 2, .aoBits = 16, .aoRow = &kAo16, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2, .diFilterCodes = kFilterB, .dioDirections = kDirections32, .dioSplitDefault = 1,
     .cntPresetMaximum = 255, .cntComparisonMaximum = 255, .tmAllowedEvents = 1, .tmClock = 40},
    {.name = u"BRD-144", .tableName = u"BRD-144", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9633,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsAll, .filterRegisters = 3, .filterCodes = kFilterB, .ecuGroup = 2,
     .ecuDestinations = kDestinationsFull, .ecuSources = kSourcesFull, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 12, .aiRow = &kAi144, .aoChannels = 2, .aoBits = 12, .aoRow = &kAo12, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2, .diFilterCodes = kFilterB, .dioDirections = kDirections32, .dioSplitDefault = 1,
     .cntPresetMaximum = 255, .cntComparisonMaximum = 255, .tmAllowedEvents = 1, .tmClock = 40},
    {.name = u"BRD-143", .tableName = u"BRD-143", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9643,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsAll, .filterRegisters = 3, .filterCodes = kFilterB, .ecuGroup = 2,
     .ecuDestinations = kDestinationsFull, .ecuSources = kSourcesFull, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 12, .aiRow = &kAi143, .aoChannels = 2, .aoBits = 12, .aoRow = &kAo12, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2, .diFilterCodes = kFilterB, .dioDirections = kDirections32, .dioSplitDefault = 1,
     .cntPresetMaximum = 255, .cntComparisonMaximum = 255, .tmAllowedEvents = 1, .tmClock = 40},
    {.name = u"BRD-134", .tableName = u"BRD-134", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9653,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsAll, .filterRegisters = 1, .filterCodes = kFilterB, .ecuGroup = 2,
     .ecuDestinations = kDestinations134, .ecuSources = kSources134, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 64, .aiBits = 16, .aiRow = &kAi134, .aoChannels = 0, .aoBits = 16, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 1, .timers = 1, .diFilterCodes = kFilterB, .dioDirections = nullptr, .dioSplitDefault = 0,
     .cntPresetMaximum = 255, .cntComparisonMaximum = 255, .tmAllowedEvents = 1, .tmClock = 40},
    {.name = u"BRD-135", .tableName = u"BRD-135", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9663,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .filterSignals = kSignalsThree, .filterRegisters = 1, .filterCodes = kFilterC, .settingValues = kSettings135,
     .resetUnits = RESET_UNITS_DEVICE, .revisionMinimum = 1,
     .registerOffsets = kBoard,
     .aiChannels = 2, .aiBits = 12, .aiRow = &kAi135, .aoChannels = 0, .aoBits = 12, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 0, .timers = 0, .diFilterCodes = kFilterC, .dioDirections = nullptr, .dioSplitDefault = 0},
    {.name = u"BRD-121", .tableName = u"BRD-121", .busKind = BUS_KIND_PCI_PORT, .configFixup = 1, .deviceId = 0xC133,
     .revision = 0, .boardIdSource = 3, .accessMethod = 2, .filterSignals = kSignalsThree, .filterRegisters = 1, .filterCodes = kFilterA, .ecuGroup = 1,
     .ecuDestinations = kDestinationsGroup1, .ecuSources = kSourcesGroup1, .revisionMinimum = 2,
     .registerOffsets = kBoard,
     .aiChannels = 4, .aiBits = 12, .aiRow = &kAi121, .aoChannels = 0, .aoBits = 12, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 0, .timers = 1, .diFilterCodes = kFilterA, .dioDirections = nullptr, .dioSplitDefault = 0, .tmAllowedEvents = 1, .tmClock = 80},
    {.name = u"BRD-DEMO", .tableName = u"BRD-DEMO", .busKind = BUS_KIND_DEMO, .configFixup = 0, .deviceId = 0,
     .revision = 0, .boardIdSource = 1, .accessMethod = 1, .revisionMinimum = 1,
     .registerOffsets = kNoRegisters,
     .aiChannels = 8, .aiBits = 0, .aiRow = &kAiDemo, .aoChannels = 0, .aoBits = 12, .diBits = 8, .diBytes = 1, .doBits = 8, .doBytes = 1,
     .counters = 0, .timers = 0},
    {.name = u"End", .tableName = u"End", .busKind = 0, .configFixup = 0, .deviceId = 0, .revision = 0, .boardIdSource = 1,
     .accessMethod = 1, .registerOffsets = kNoRegisters, .aiRow = &kAiNone},
};
// clang-format on

namespace {

// The table has no stored length, so this name is what stops the scans below. A table without such
// a row would be read past its end, and rows placed after it are never reached.
bool IsEnd(const MODEL_TABLE2& row) { return DevTextEqual(row.name, u"End"); }

// Returns the first match in table order. ID 0 finds the demo row and not nullptr, because that
// row holds 0 and stands before the end row, which is never compared.
const MODEL_TABLE2* RowByDeviceId(USHORT deviceId)
{
    for (const MODEL_TABLE2* row = g_ModelTable2; !IsEnd(*row); ++row)
        if (row->deviceId == deviceId) return row;
    return nullptr;
}

}  // namespace

// For example, 0x9603 gives BUS_KIND_PCIE and 0xC133 gives BUS_KIND_PCI_PORT.
LONG Dev2LookupBusKind(USHORT DeviceId, PULONG Value)
{
    const MODEL_TABLE2* row = RowByDeviceId(DeviceId);
    // An unknown ID and a missing Value give the same -1, and *Value is left untouched on failure,
    // so the caller must check the result before using it.
    if (row == nullptr || Value == nullptr) return -1;
    *Value = row->busKind;
    return 0;
}

// The PCI Express boards give 2, which is CONFIG_FIXUP_REWRITE, the PCI port board gives 1 and ID
// 0, the demo row, gives 0. A value of 0 is thus a valid answer and not a failure.
LONG Dev2LookupConfigFixup(USHORT DeviceId, PUSHORT Value)
{
    const MODEL_TABLE2* row = RowByDeviceId(DeviceId);
    if (row == nullptr || Value == nullptr) return -1;
    *Value = row->configFixup;
    return 0;
}

// The hardware boards give 3, BOARD_ID_FROM_BOARD; ID 0 gives the demo row's 1.
LONG Dev2LookupBoardIdSource(USHORT DeviceId, PUCHAR Value)
{
    const MODEL_TABLE2* row = RowByDeviceId(DeviceId);
    if (row == nullptr || Value == nullptr) return -1;
    *Value = row->boardIdSource;
    return 0;
}

// The result depends on row order. With rows of one name at revisions 3, 1, 0 and a board of
// revision 2, the candidate is first 3, then 1 because 3 is above 2, and then stays 1. With the
// order 3, 0, 1 it would stay 0, so rows of one name should run from the latest revision down to
// give the nearest earlier one.
const MODEL_TABLE2* Dev2SelectModelRow(const MODEL_TABLE2* Table, PCWSTR ModelName, UCHAR Revision)
{
    const MODEL_TABLE2* candidate = nullptr;
    for (const MODEL_TABLE2* row = Table; !IsEnd(*row); ++row) {
        if (!DevTextEqual(row->name, ModelName)) continue;
        // An exact revision ends the search at once, even when a candidate is already held. A demo
        // row matches by name alone, since the kind bit stands in for the revision.
        if (row->revision == Revision || (row->busKind & BUS_KIND_DEMO) != 0) return row;
        // The first row of the name, replaced while the one kept describes a later revision.
        if (candidate == nullptr || candidate->revision > Revision) candidate = row;
    }
    // In g_ModelTable2 each board name occurs once with revision 0, so a board of a later
    // revision, say 2, gets its row through this fallback. It is nullptr if no name matched, and
    // the caller must handle that.
    return candidate;
}
