// What the analog-input sources share inside the unit: the row's section, the running test
// and the command interface's data accesses.
#pragma once

#include "Ai2.h"
#include "Board.h"

namespace ai2 {

inline const AI_ROW2& Row(const BOARD_STATE2* board) { return *board->model->aiRow; }
inline bool Running(const BOARD_STATE2* board) { return (board->ai.aiStatus & AI2_RUNNING) != 0; }

VOID Command(const BOARD_STATE2* board, USHORT command);
VOID Write16(const BOARD_STATE2* board, ULONG value);
VOID Write32(const BOARD_STATE2* board, ULONG value);
VOID WriteHigh(const BOARD_STATE2* board, ULONG value);
ULONG Read16(const BOARD_STATE2* board);
ULONG Read32(const BOARD_STATE2* board);
ULONG ReadHigh(const BOARD_STATE2* board);
ULONG ReadInputMethod(const BOARD_STATE2* board);
VOID LoadComparator(const BOARD_STATE2* board, ULONG comparator, ULONG threshold);
VOID Route(const BOARD_STATE2* board, USHORT destination, USHORT source);
// A range code's register value by the row's map: false when the map lacks it (a row without a
// map gives 0).
bool RangeValue(const AI_ROW2& row, USHORT code, USHORT* value);
// The trigger-edge word (command 0x3001) at the unit's selector.
ULONG ReadEdgeWord(const BOARD_STATE2* board);
VOID WriteEdgeWord(const BOARD_STATE2* board, ULONG word);

}  // namespace ai2
