// Interrupt-time methods of the analog-output unit and of the counter and timer channels. For
// now the event methods record nothing and answer 0, so an AO, counter or timer interrupt is
// acknowledged and only its route scan runs; the flag setters already store, so that a
// channel's stop or a timer's end is seen by its fetch. The AO driver ring and the counter and
// timer engines replace these bodies with their event lists and repetition counts.
#include "BrdB.h"
#include "BrdBIsr.h"

ULONG BrdBOnAoRepeatEnd(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoClockError(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoEnd(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoStartTrigger(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoStopTrigger(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoMemoryEmpty(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoMemoryLow(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBFeedAoFifo(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBOnAoDataCountDirect(PBOARD_B_CONTEXT Board) { return (void)Board, BRDB_ISR_NOTHING; }
ULONG BrdBEcuAoStart(PBOARD_B_CONTEXT Board) { return (void)Board, 0; }
ULONG BrdBEcuAoStop(PBOARD_B_CONTEXT Board) { return (void)Board, 0; }
VOID BrdBSetAoEndFlag(PBOARD_B_CONTEXT Board, USHORT Flag) { Board->ao.aoEnded = Flag; }
USHORT BrdBIsAoDriverBufferMode(PBOARD_B_CONTEXT Board) { return Board->ao.aoDriverBufferMode; }
USHORT BrdBGetAoTransferMode(PBOARD_B_CONTEXT Board) { return Board->mem.aoTransferMode; }

USHORT BrdBIsTmTimerActive(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return Channel < BRDB_TM_CHANNELS ? Board->tm.tmTimerActive[Channel] : 0;
}
VOID BrdBSetTmTimerActive(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag)
{
    if (Channel < BRDB_TM_CHANNELS) Board->tm.tmTimerActive[Channel] = Flag;
}
VOID BrdBSetTmEndFlag(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag)
{
    if (Channel < BRDB_TM_CHANNELS) Board->tm.tmEnded[Channel] = Flag;
}
VOID BrdBSetCntEndFlag(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag)
{
    if (Channel < BRDB_CNT_CHANNELS) Board->cnt.cntEnded[Channel] = Flag;
}
ULONG BrdBOnCntCarry(PBOARD_B_CONTEXT Board, USHORT Channel) { return (void)Board, (void)Channel, BRDB_ISR_NOTHING; }
ULONG BrdBOnCntCountMatch(PBOARD_B_CONTEXT Board, USHORT Channel) { return (void)Board, (void)Channel, BRDB_ISR_NOTHING; }
ULONG BrdBOnCntChannelStop(PBOARD_B_CONTEXT Board, USHORT Channel) { return (void)Board, (void)Channel, BRDB_ISR_NOTHING; }
ULONG BrdBOnTmOverflow(PBOARD_B_CONTEXT Board, USHORT Channel) { return (void)Board, (void)Channel, BRDB_ISR_NOTHING; }
ULONG BrdBOnTmInterval(PBOARD_B_CONTEXT Board, USHORT Channel) { return (void)Board, (void)Channel, BRDB_ISR_NOTHING; }
