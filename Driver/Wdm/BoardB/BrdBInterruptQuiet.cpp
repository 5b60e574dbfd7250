// Quieting a board nobody serves any more: with every unit masked and every pending status
// acknowledged its interrupt line goes low and stays low, whatever the units still do.
#include "BrdB.h"
#include "BrdBIsr.h"

VOID BrdBDisableInterrupts(PBOARD_B_CONTEXT Board)
{
    BrdBSetMemIntMask(Board, 0);
    BrdBSetSigIntMask(Board, 0);
    BrdBSetOutIntMask(Board, 0);
    BrdBSetAiIntMask(Board, 0);
    BrdBSetAoIntMask(Board, 0);
    BrdBSetCntIntMask(Board, 0);
    BrdBSetAuxIntMask(Board, 0);
    BrdBAckMemIntStatus(Board, BrdBReadMemIntStatus(Board));
    BrdBAckSigIntStatus(Board, BrdBReadSigIntStatus(Board));
    BrdBAckOutIntStatus(Board, BrdBReadOutIntStatus(Board));
    BrdBAckAiIntStatus(Board, BrdBReadAiIntStatus(Board));
    BrdBAckAoIntStatus(Board, BrdBReadAoIntStatus(Board));
    BrdBAckCntIntStatus(Board, BrdBReadCntIntStatus(Board));
    BrdBAckAuxIntStatus(Board, BrdBReadAuxIntStatus(Board));
}
