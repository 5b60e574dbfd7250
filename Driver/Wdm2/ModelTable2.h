// The second driver's model table: one row per board it serves, ended by a row named "End",
// each row pointing to the board's 128-entry register-offset table; the lookups by PCI device
// ID that publication and start use, and the model selection by model text and revision.
#pragma once

#include "Kernel/Wdm.h"

#include "SharedServices.h"   // MODEL2_VENDOR_ID, the same on every board of the table

// Bus kinds of a row.
inline constexpr ULONG BUS_KIND_PCI_PORT = 0x1;          // PCI board with port registers
inline constexpr ULONG BUS_KIND_DEMO = 0x10000;          // the demo device
inline constexpr ULONG BUS_KIND_PCIE = 0x80000000;       // PCI Express board with memory registers

// Configuration fix-up, board-ID source and access method values of a row.
inline constexpr USHORT CONFIG_FIXUP_REWRITE = 2;        // rewrite PCI configuration at AddDevice
inline constexpr UCHAR BOARD_ID_FROM_REVISION = 2;       // BoardID from the PCI revision ID at AddDevice
inline constexpr UCHAR BOARD_ID_FROM_BOARD = 3;          // BoardID from board word 0 at start
inline constexpr UCHAR ACCESS_PORT = 2;
inline constexpr UCHAR ACCESS_MEMORY = 3;

inline constexpr USHORT RESET_UNITS_DEVICE = 0x100;     // resetUnits: command 0x8000 first

// Count of a list (its first entry); 0 for an empty one.
inline ULONG Dev2ListCount(const USHORT* List) { return List != nullptr && List[0] > 1 ? ULONG(List[0]) - 1 : 0; }
// Whether Value is one of the list's entries.
template <typename T>
inline bool Dev2InList(const T* List, T Value)
{
    if (List == nullptr) return false;
    for (ULONG i = 1; i < ULONG(USHORT(List[0])); ++i)
        if (List[i] == Value) return true;
    return false;
}

inline constexpr ULONG MODEL2_REGISTERS = 128;
inline constexpr ULONG MODEL2_FIRST_WINDOW1_ENTRY = 32;   // entries from here on lie in window 1

// Register-offset table entries the frame and identification use.
inline constexpr ULONG REG2_STATUS = 2;
inline constexpr ULONG REG2_COMMAND = 20;
inline constexpr ULONG REG2_DATA = 21;
inline constexpr ULONG REG2_DATA_HIGH = 22;
inline constexpr ULONG REG2_INTERRUPT_CONTROL = 33;   // PCI Express boards
inline constexpr ULONG REG2_ADDRESS_WINDOW = 34;      // window k: entry 34 + 8k bytes ...
inline constexpr ULONG REG2_ADDRESS_WINDOW_HIGH = 35; // ... and entry 35 + 8k bytes

// The analog-input section of a row. A setting is offered when its list or table is non-empty
// (for a minimum and maximum: when its flag is set).
struct AI_RANGE_PAIR2 {
    USHORT code;                       // API range code
    USHORT value;                      // range register value
};
struct AI_IMPEDANCE2 {
    USHORT bit;                        // the channel's bit of the impedance mask
    ULONGLONG milliohms;
};
struct AI_OPTION_VALUE2 {
    ULONGLONG value;                   // in the table's base unit
    ULONGLONG second;
    USHORT code;                       // option code of the board
};
struct AI_OPTION_KIND2 {
    USHORT kind;
    const AI_OPTION_VALUE2* values;
    ULONG count;
    USHORT defaultCode;
};
enum AI_SELECTION2 : UCHAR {
    AI2_SELECT_NONE,
    AI2_SELECT_MASK,                   // channel enable mask
    AI2_SELECT_SEQUENCE,               // channel count and sequence
};
enum AI_PATH2 : UCHAR {
    AI2_PATH_NONE,
    AI2_PATH_MEMORY,                   // samples stay in the board memory (memory rows)
    AI2_PATH_SCATTER,                  // the board writes the caller's buffer by its own list (BRD-120)
    AI2_PATH_MODULE,                   // the bus-master module writes it (the PCI port board)
};
// A clock value: whole microseconds in the high half, the remainder in the low.
inline constexpr ULONGLONG Ai2Clock(ULONG Microseconds, ULONG Remainder)
{
    return (ULONGLONG(Microseconds) << 32) | Remainder;
}
struct AI_ROW2 {
    USHORT inputMethods;               // bit 0 single-ended, 1 differential, 2 loop-back
    AI_SELECTION2 selection;
    bool rangeAllChannels;             // a range applies to every channel at once
    const AI_RANGE_PAIR2* ranges;
    ULONG rangeCount;
    const USHORT* clockTypes;          // list
    USHORT ticksPerMicrosecond;
    USHORT ticksPer25ns;
    ULONGLONG samplingMinimum;         // low part in picoseconds
    ULONGLONG samplingMaximum;
    bool scanClock;
    USHORT scanTicksPerMicrosecond;
    USHORT scanTicksPer25ns;
    ULONGLONG scanMinimum;             // low part in nanoseconds
    ULONGLONG scanMaximum;
    USHORT memoryTypes;                // mask
    ULONG boardMemory;                 // samples
    bool memorySizeSetting;
    const USHORT* transferModes;       // list
    ULONG userBufferMinimum;
    ULONG userBufferMaximum;
    ULONG attachedMask;
    bool transferBlock;
    LONG transferBlockMinimum;
    LONG transferBlockMaximum;
    LONG transferBlockFactor;
    bool edgeSelection;                // edge map {0 -> 0x20, 1 -> 0x10}
    const AI_IMPEDANCE2* impedance;
    ULONG impedanceCount;
    const AI_OPTION_KIND2* options;
    ULONG optionCount;
    bool boardCondition;               // status bit 0x4 from status-register bit 15
    bool repeatCount;                  // the repeat table and the stop-trigger count
    ULONG allowedEvents;               // event-mask bits the row records (0: no event setting)
    bool eventTransferTimes;           // the transfer-count threshold is offered
    AI_PATH2 path;
    // Triggers and stop settings: the start and stop trigger types and the level directions
    // (lists); the window triggers' times, the stop times, the stop delay and the repeat times,
    // each offered when its flag is set, between its minimum and maximum.
    const USHORT* startTriggers;
    const USHORT* stopTriggers;
    const USHORT* levelDirections;
    bool windowTrigger;
    ULONG windowTimesMinimum;
    ULONG windowTimesMaximum;
    bool stopTimes;
    ULONG stopTimesMinimum;
    ULONG stopTimesMaximum;
    bool stopDelay;
    ULONG stopDelayMinimum;
    ULONG stopDelayMaximum;
    bool repeat;
    ULONG repeatMinimum;
    ULONG repeatMaximum;
    // Calibration data: storage style (1 both items in one word, 2 a word each), addressing
    // (1 by range, 2 by channel and range), the items with codes (item i has code i) and the
    // item kept as a software coefficient (-1: none).
    UCHAR calibrationStyle;
    UCHAR calibrationAddressing;
    UCHAR calibrationItems;
    SHORT softwareItem;
    // Start values of the reset: the range of every channel, the memory size of a bus-master
    // row, stop delay, repeat, event thresholds and the transfer block.
    USHORT resetRange;
    ULONG defaultMemorySize;
    ULONG defaultStopDelay;
    ULONG defaultRepeatTimes;
    ULONG defaultEventTimes;
    USHORT defaultTransferBlockMode;
    LONG defaultTransferBlock;
};

// The analog-output section of a row (the channel count and resolution stand in the row
// itself). A {offered, minimum, maximum, default} table is offered when its first word is
// non-zero; a list is offered when it holds an entry.
struct AO_PAIR2 {
    SHORT key;                         // API range code; an edge value
    SHORT code;                        // the board's code for it
};
struct AO_TABLE2 {
    ULONG offered;
    ULONG minimum;
    ULONG maximum;
    ULONG defaultValue;                // the block table: its unit
};
struct AO_CLOCK_TABLE2 {
    ULONGLONG offered;
    ULONGLONG minimum;                 // whole microseconds high, nanoseconds low
    ULONGLONG maximum;
    ULONGLONG defaultValue;
};
struct AO_ROW2 {
    const AO_PAIR2* ranges;            // (API range code, board code)
    ULONG rangeCount;
    USHORT rangeAllFlags;              // bit 0: set range all offered
    USHORT resetRange;
    ULONG transferLimit;               // 16-bit words per move
    ULONG memorySize;                  // 16-bit words of the board's output memory
    const USHORT* clockTypes;          // list
    const AO_CLOCK_TABLE2* clockRange;
    ULONG ticksPerMicrosecond;
    const USHORT* startTriggers;       // list
    const USHORT* stopTriggers;        // list
    const USHORT* transferModes;       // list
    USHORT refillKind;
    const AO_TABLE2* transferData;     // items of a user buffer
    ULONG attachedMask;
    const AO_TABLE2* blockTable;       // its default is the unit of clock type 1
    USHORT memoryTypes;                // bit set: 0 FIFO, 1 ring
    USHORT ringStart;
    const AO_TABLE2* memorySizeTable;  // not used by this driver
    const AO_PAIR2* edges;             // (value, bits 4-5 of the trigger word)
    ULONG edgeCount;
    USHORT spareWord;                  // not used by this driver
    const AO_TABLE2* repeatRange;
    USHORT enableFlag;                 // enable and disable offered
    ULONG allowedEvents;
    const AO_TABLE2* eventSamplingRange;
    const AO_TABLE2* eventTransferRange;
};

struct MODEL_TABLE2 {
    WCHAR name[100];                   // model text matched against the device's model text
    WCHAR tableName[50];               // copied to rowModelName at selection
    ULONG busKind;
    USHORT configFixup;
    USHORT deviceId;                   // PCI device ID
    UCHAR revision;                    // board revision this row describes
    UCHAR boardIdSource;
    UCHAR accessMethod;
    // Device-level tables. A list is a count n followed by n - 1 entries (n counts itself); a
    // code table holds 64-bit pairs, the first pair's first half the count n, then n - 1 pairs
    // {filter value, register code}. A null list or table is empty.
    const SHORT* filterSignals;        // control-filter signals
    USHORT filterRegisters;            // bit 0: filter register 1, bit 1: filter register 2
    const ULONGLONG* filterCodes;
    ULONG ecuGroup;                    // allowed routes (0: none)
    const USHORT* ecuDestinations;
    const USHORT* ecuSources;
    const USHORT* settingValues;       // values of the device setting of command 0x8002
    USHORT resetUnits;                 // bit 8: the reset also sends command 0x8000
    ULONG revisionMinimum;             // least count of a revision request of type 2
    const ULONG* registerOffsets;      // MODEL2_REGISTERS entries
    // Unit sections: channel counts and resolutions now; their tables join with the units.
    USHORT aiChannels;
    USHORT aiBits;
    const AI_ROW2* aiRow;              // never null: an empty section for a row without the unit
    ULONG aiStopDelayMinimum;          // least stop delay
    USHORT aoChannels;
    USHORT aoBits;
    const AO_ROW2* aoRow;              // null on a row without analog output
    USHORT diBits;
    USHORT diBytes;
    USHORT doBits;
    USHORT doBytes;
    USHORT counters;
    USHORT timers;
    // The digital section's tables beside its counts above: the input filter's code table (a
    // code table as above), the direction table (32-bit pairs, the first pair's first half the
    // count n, then n - 1 pairs {direction value, register code}; null: no direction setting)
    // and the start value of the split mode.
    const ULONGLONG* diFilterCodes;
    const ULONG* dioDirections;
    ULONG dioSplitDefault;
    // Counter and timer sections beside their channel counts: the list maxima (a list holds at
    // most maximum - 1 values; the counter filter uses filterCodes), the timer event bits the
    // row allows and the channels' clock in counts per microsecond.
    LONG cntPresetMaximum;
    LONG cntComparisonMaximum;
    ULONG tmAllowedEvents;
    LONG tmClock;
};

// The table the driver serves, ended by the row named "End".
extern const MODEL_TABLE2 g_ModelTable2[];
// The register-offset table the board rows share.
extern const ULONG g_BoardRegisterOffsets2[MODEL2_REGISTERS];

// The field of the first row (before "End") whose deviceId is DeviceId: 0, or -1 when no row
// has it or Value is missing.
LONG Dev2LookupBusKind(USHORT DeviceId, PULONG Value);
LONG Dev2LookupConfigFixup(USHORT DeviceId, PUSHORT Value);
LONG Dev2LookupBoardIdSource(USHORT DeviceId, PUCHAR Value);

// The row for ModelName and a board of Revision in Table: the first row of that name whose
// revision equals Revision (or a demo row of that name); else the first such row whose revision
// is not above Revision, or else the last row of that name; nullptr when no row has the name.
const MODEL_TABLE2* Dev2SelectModelRow(const MODEL_TABLE2* Table, PCWSTR ModelName, UCHAR Revision);
