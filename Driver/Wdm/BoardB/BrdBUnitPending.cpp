// The AO driver ring of the class-B board object as it stands before the ring is built: no
// ring is ever allocated, so freeing or clearing it reports that there was none. The ring's
// own routines replace these bodies.
#include "BrdB.h"

USHORT BrdBFreeAoBuffer(PBOARD_B_CONTEXT Board)
{
    (void)Board;
    return 1;
}
USHORT BrdBClearAoBuffer(PBOARD_B_CONTEXT Board)
{
    (void)Board;
    return 1;
}
