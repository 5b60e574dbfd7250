// Software side of the event controller: the destinations whose inputs need the driver (the AI
// and AO start and stop inputs), served when a unit handler finds them routed from the source
// that just fired. The board acts on every other destination by itself.
#include "BrdB.h"
#include "BrdBIsr.h"

ULONG BrdBEcuDispatch(PBOARD_B_CONTEXT Board, USHORT Destination, USHORT Source)
{
    (void)Source;
    switch (Destination) {
    case BRDB_DEST_AI_START: return BrdBEcuAiStart(Board);
    case BRDB_DEST_AI_STOP_CONDITION: return BrdBEcuAiStopCondition(Board);
    case BRDB_DEST_AI_REPEAT_END: return BrdBEcuAiRepeatEnd(Board);
    case BRDB_DEST_AO_START: return BrdBEcuAoStart(Board);
    case BRDB_DEST_AO_STOP: return BrdBEcuAoStop(Board);
    default: return 0;
    }
}
