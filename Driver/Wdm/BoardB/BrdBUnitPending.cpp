// Analog-output methods of the class-B board object that the initialisation and the
// device-level requests call. For now they keep the AO unit as the zero-filled object has it:
// the initialisation step writes nothing, the unit reports idle, there is never an AO ring and
// the trigger and clock setters only store. The AO engine replaces these bodies.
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
