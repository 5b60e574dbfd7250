// What the analog-output sources share inside the unit: the row's section, the tests every
// routine starts with, the command interface's data accesses and the bounded polls.
#pragma once

#include "Ao2.h"
#include "Board.h"
#include "DeviceServices.h"

namespace ao2 {

// The row's section; an empty one on a row without the unit (which has no channels either).
const AO_ROW2& Row(const BOARD_STATE2* board);
inline bool HasUnit(const BOARD_STATE2* board) { return board->model->aoChannels != 0; }
inline bool Running(const BOARD_STATE2* board) { return (board->ao.aoStatus & AO2_RUNNING) != 0; }
inline bool IsPcie(const BOARD_STATE2* board) { return board->model->busKind == BUS_KIND_PCIE; }
inline bool Offered(const AO_TABLE2* table) { return table != nullptr && table->offered != 0; }

VOID Command(const BOARD_STATE2* board, USHORT command);
VOID Write16(const BOARD_STATE2* board, ULONG value);
VOID Write32(const BOARD_STATE2* board, ULONG value);
VOID WriteHigh(const BOARD_STATE2* board, ULONG value);
ULONG Read16(const BOARD_STATE2* board);
ULONG Read32(const BOARD_STATE2* board);
ULONG ReadHigh(const BOARD_STATE2* board);
VOID Route(const BOARD_STATE2* board, USHORT destination, USHORT source);

// Reads Entry until (value & Mask) == Wanted: the first read, then at most Waits reads each
// after a 1 µs stall. True once seen.
bool Poll(const BOARD_STATE2* board, ULONG entry, ULONG mask, ULONG wanted, ULONG waits = AO2_POLL_WAITS);

// The board code of an API range code: false when the row's pairs lack it (an empty list
// gives 0).
bool BoardCodeOf(const AO_ROW2& row, USHORT range, PUSHORT code);

// One value out on Channel by the handshake: the data register, status bit 7 set, the strobe,
// bit 7 clear. 0, or the time-out code of the step that waited in vain.
LONG WriteSingle(const BOARD_STATE2* board, USHORT channel, ULONG value, LONG setTimeout, LONG clearTimeout);

// One output move of N 16-bit words from the start of commonBuffer1 into the board memory: 0,
// AO2ERR_MOVE when the engine did not finish, AO2ERR_HANDSHAKE_CLEAR when the board did not
// take the words.
LONG Move(const BOARD_STATE2* board, ULONG n);

}  // namespace ao2
