// Analog-output methods of the class-B board object that the initialisation, the device-level
// requests and the analog-input start call. For now they keep the AO unit as the zero-filled
// object has it: the initialisation step writes nothing, the unit reports idle, there is never
// an AO ring, the trigger and clock setters only store, the status bits are kept, no AO event
// is enabled and none is recorded. The AO engine replaces these bodies.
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
USHORT BrdBUpdateAoStatus(PBOARD_B_CONTEXT Board, USHORT Mode, ULONG Bits)
{
    if (Mode == 0) {
        Board->ao.aoStatus |= Bits;
    } else {
        Board->ao.aoStatus &= ~Bits;
    }
    return 1;
}
USHORT BrdBIsAoEventEnabled(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    (void)Board, (void)Bits;
    return 0;   // no AO event is enabled until the AO event settings exist
}
USHORT BrdBAddAoEvent(PBOARD_B_CONTEXT Board, ULONG Code)
{
    (void)Board, (void)Code;
    return 1;   // no AO event list yet: the code is dropped
}
