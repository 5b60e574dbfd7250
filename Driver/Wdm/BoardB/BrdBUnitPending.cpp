// Analog-output, counter/timer and line methods of the class-B board object that the
// initialisation and the device-level requests call. For now each keeps its unit as the
// zero-filled object has it: the initialisation steps write nothing, every unit reports idle,
// there is never an AO ring, the setters only store, and every filter index and value is
// refused. The engines of those units replace these bodies.
#include "BrdB.h"

VOID BrdBInitAo(PBOARD_B_CONTEXT Board) { (void)Board; }
ULONG BrdBGetAoStatus(PBOARD_B_CONTEXT Board) { return Board->ao.aoStatus; }
USHORT BrdBFreeAoBuffer(PBOARD_B_CONTEXT Board)
{
    (void)Board;
    return 1;   // no ring is ever allocated yet
}
USHORT BrdBClearAoBuffer(PBOARD_B_CONTEXT Board)
{
    (void)Board;
    return 1;
}
VOID BrdBSetAoStartTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ao.aoStartTrigger = Trigger; }
VOID BrdBSetAoStopTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ao.aoStopTrigger = Trigger; }
VOID BrdBSetAoClockType(PBOARD_B_CONTEXT Board, USHORT ClockType) { Board->ao.aoClockType = ClockType; }

VOID BrdBInitCounterTimer(PBOARD_B_CONTEXT Board) { (void)Board; }
ULONG BrdBGetCntStatus(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return Channel < BRDB_CNT_CHANNELS ? Board->cnt.cntStatus[Channel] : 0;
}
ULONG BrdBGetTmStatus(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return Channel < BRDB_TM_CHANNELS ? Board->tm.tmStatus[Channel] : 0;
}

VOID BrdBInitLines(PBOARD_B_CONTEXT Board) { (void)Board; }
ULONG BrdBGetSignalEnable(PBOARD_B_CONTEXT Board) { return Board->dio.signalEnable; }
VOID BrdBSetSignalEnable(PBOARD_B_CONTEXT Board, ULONG Flags) { Board->dio.signalEnable = Flags; }
ULONG BrdBGetExtOutput(PBOARD_B_CONTEXT Board) { return Board->dio.extOutput; }
VOID BrdBSetExtOutput(PBOARD_B_CONTEXT Board, ULONG Flags) { Board->dio.extOutput = Flags; }
VOID BrdBSetOutputLineMode(PBOARD_B_CONTEXT Board, USHORT Line, USHORT Mode) { (void)Board, (void)Line, (void)Mode; }
USHORT BrdBIsFilterIndexValid(PBOARD_B_CONTEXT Board, USHORT Kind, SHORT Index)
{
    (void)Board, (void)Kind, (void)Index;
    return 0;
}
USHORT BrdBIsFilterValueValid(PBOARD_B_CONTEXT Board, ULONG Value)
{
    (void)Board, (void)Value;
    return 0;
}
ULONG BrdBGetFilter(PBOARD_B_CONTEXT Board, USHORT Kind, SHORT Index)
{
    (void)Board, (void)Kind, (void)Index;
    return 0;
}
VOID BrdBSetFilter(PBOARD_B_CONTEXT Board, USHORT Kind, SHORT Index, ULONG Value)
{
    (void)Board, (void)Kind, (void)Index, (void)Value;
}
