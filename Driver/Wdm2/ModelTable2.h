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
    ULONG aiStopDelayMinimum;          // least stop delay
    USHORT aoChannels;
    USHORT aoBits;
    USHORT diBits;
    USHORT diBytes;
    USHORT doBits;
    USHORT doBytes;
    USHORT counters;
    USHORT timers;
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
