// Interrupt-time methods of the analog-output unit. For now the event methods record nothing and
// answer 0, so an AO interrupt is acknowledged and only its route scan runs. The AO driver ring
// and its interrupt-time processing replace these bodies with the event list and the
// repetition counts.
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
