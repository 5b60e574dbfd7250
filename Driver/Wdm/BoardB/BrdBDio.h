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

// Digital ports: the bit counts of the model, the input port (0 on the modular units), the
// output port (written, then its value kept: the port is never read back).
USHORT BrdBGetDiBits(BOARD_B_CONTEXT* Board);
USHORT BrdBGetDoBits(BOARD_B_CONTEXT* Board);
ULONG BrdBReadDi(BOARD_B_CONTEXT* Board);
VOID BrdBOutputDo(BOARD_B_CONTEXT* Board, ULONG Value);
ULONG BrdBGetDoValue(BOARD_B_CONTEXT* Board);

// Signal-line enable and external-output flags: getters return the stored flags; setters
// store them and write their complement.
ULONG BrdBGetSignalEnable(BOARD_B_CONTEXT* Board);
VOID BrdBSetSignalEnable(BOARD_B_CONTEXT* Board, ULONG Flags);
ULONG BrdBGetExtOutput(BOARD_B_CONTEXT* Board);
VOID BrdBSetExtOutput(BOARD_B_CONTEXT* Board, ULONG Flags);
// Output-unit commands 1 (line, mode) and 2 (line, A + 2 x B).
VOID BrdBSetOutputLineMode(BOARD_B_CONTEXT* Board, USHORT Line, USHORT Mode);
VOID BrdBSetOutputLineConfig(BOARD_B_CONTEXT* Board, USHORT Line, USHORT A, USHORT B);
// Replaces the 2-bit edge code of a signal in its group's packed word (group 0 general, 1 AI,
// 2 AO, 3 counter; signals 0-7) and writes the word; another group or signal changes nothing.
VOID BrdBSetSignalEdge(BOARD_B_CONTEXT* Board, USHORT Unit, USHORT Signal, USHORT Edge);

// Filters. Kind 0 control filter (index -1 all, 0-2 one on model 30), 1 digital input, 2
// counter inputs. Accepted values: 0, 1, 128, 16000 (model 30: 0, 50000, 1, 10, 100), written
// as their position in the list; a value outside it is stored and written as code 0.
USHORT BrdBIsFilterIndexValid(BOARD_B_CONTEXT* Board, USHORT Kind, SHORT Index);
USHORT BrdBIsFilterValueValid(BOARD_B_CONTEXT* Board, ULONG Value);
ULONG BrdBGetFilter(BOARD_B_CONTEXT* Board, USHORT Kind, SHORT Index);
VOID BrdBSetFilter(BOARD_B_CONTEXT* Board, USHORT Kind, SHORT Index, ULONG Value);
