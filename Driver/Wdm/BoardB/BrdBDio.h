// Digital I/O, signal-line and filter block of the class-B board object: the digital ports,
// the signal unit's edges and filters, the signal-line enable and the external output lines.
// It follows the timer block.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_SIGNAL_GROUPS = 4;         // 0 general, 1 AI, 2 AO, 3 counter
inline constexpr ULONG BRDB_CONTROL_FILTERS = 3;

struct BOARD_B_DIO {
    USHORT diBits;
    ULONG signalEnable;                    // the enable register receives the complement
    USHORT signalEdgePacked[BRDB_SIGNAL_GROUPS];   // 2-bit edge codes at bits 2 x signal
    ULONG filterControl[BRDB_CONTROL_FILTERS];     // per index 0-2 (model 30)
    ULONG filterControlAll;                // index -1
    ULONG filterDi;
    ULONG filterCnt;
    USHORT doBits;
    ULONG doValue;                         // last value written to the digital output port
    ULONG extOutput;                       // the external output register receives the complement
};

struct BOARD_B_CONTEXT;

// Initialisation step of the lines: signal enables, filters, edges, external outputs, output
// lines and the DI/DO bit counts of the model.
VOID BrdBInitLines(BOARD_B_CONTEXT* Board);

// Signal-line enable and external-output flags: getters return the stored flags; setters
// store them and write their complement.
ULONG BrdBGetSignalEnable(BOARD_B_CONTEXT* Board);
VOID BrdBSetSignalEnable(BOARD_B_CONTEXT* Board, ULONG Flags);
ULONG BrdBGetExtOutput(BOARD_B_CONTEXT* Board);
VOID BrdBSetExtOutput(BOARD_B_CONTEXT* Board, ULONG Flags);
VOID BrdBSetOutputLineMode(BOARD_B_CONTEXT* Board, USHORT Line, USHORT Mode);

// Filters. Kind 0 control filter (index -1 all, 0-2 one), 1 digital input, 2 counter inputs.
USHORT BrdBIsFilterIndexValid(BOARD_B_CONTEXT* Board, USHORT Kind, SHORT Index);
USHORT BrdBIsFilterValueValid(BOARD_B_CONTEXT* Board, ULONG Value);
ULONG BrdBGetFilter(BOARD_B_CONTEXT* Board, USHORT Kind, SHORT Index);
VOID BrdBSetFilter(BOARD_B_CONTEXT* Board, USHORT Kind, SHORT Index, ULONG Value);
