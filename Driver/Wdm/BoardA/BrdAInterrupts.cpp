// Interrupt mask and status of the class-A board object: the enabled sources are kept in
// `intMask` (normalised plan) and written through the register layer.
#include "BrdA.h"
#include "RegA.h"

ULONG BrdAGetInterruptMask(PBOARD_A_CONTEXT Board) { return Board->intMask; }

VOID BrdASetInterruptMask(PBOARD_A_CONTEXT Board, ULONG Mask)
{
    Board->intMask = Mask;
    RegAWriteInterruptMask(Board->modelCode, Board->portBase, Mask);
}

VOID BrdADisableAndAckInterrupts(PBOARD_A_CONTEXT Board, ULONG Bits)
{
    BrdASetInterruptMask(Board, Board->intMask & ~Bits);
    RegAWriteAck(Board->modelCode, Board->portBase, Bits & 0xFFFF);
}

VOID BrdAAckInterrupts(PBOARD_A_CONTEXT Board, ULONG Bits) { RegAWriteAck(Board->modelCode, Board->portBase, Bits); }

ULONG BrdAReadInterruptStatus(PBOARD_A_CONTEXT Board) { return RegAReadInterruptStatus(Board->modelCode, Board->portBase); }
