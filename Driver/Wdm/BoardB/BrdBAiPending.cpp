// Analog-input methods of the class-B board object that the initialisation, the close and
// reset requests and the event-controller request call. For now each keeps the AI unit as
// the zero-filled object has it: the initialisation steps write nothing, the unit reports
// idle, there is never a driver ring to free, and the trigger and clock setters only store.
// The AI engine replaces this file with the unit's settings, limits and sampling.
#include "BrdB.h"

VOID BrdBInitAiLimits(PBOARD_B_CONTEXT Board) { (void)Board; }
VOID BrdBInitAiDefaults(PBOARD_B_CONTEXT Board) { (void)Board; }

ULONG BrdBGetAiStatus(PBOARD_B_CONTEXT Board) { return Board->ai.aiStatus; }

USHORT BrdBFreeAiBuffer(PBOARD_B_CONTEXT Board)
{
    (void)Board;
    return 1;   // no ring is ever allocated yet
}

VOID BrdBSetAiStartTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ai.aiStartTrigger = Trigger; }
VOID BrdBSetAiStopTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ai.aiStopTrigger = Trigger; }
VOID BrdBSetAiClockType(PBOARD_B_CONTEXT Board, USHORT ClockType) { Board->ai.aiClockType = ClockType; }
