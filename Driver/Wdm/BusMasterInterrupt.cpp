// Interrupt side of the bus master as the ISR, the DPC and the transfer-count requests see it.
// No transfer can be set up yet, so no bus-master channel ever runs: the status read reports no
// interrupt and touches no port, the channel handlers record nothing, a position is 0 and a
// length register reads 0 with nothing to stop. The bus-master transfer replaces these bodies
// with the block's registers (interrupt status at +44, counters, length and control registers).
#include "BusMaster.h"

USHORT BmReadInterruptStatus(BM_CONTEXT* bm, PUSHORT AiBits, PUSHORT AoBits)
{
    (void)bm;
    *AiBits = 0;
    *AoBits = 0;
    return 0;
}

USHORT IsrBmAi(DEVICE_EXTENSION* Ext, USHORT Bits) { return (void)Ext, (void)Bits, 0; }
USHORT IsrBmAo(DEVICE_EXTENSION* Ext, USHORT Bits) { return (void)Ext, (void)Bits, 0; }

USHORT BmGetTransferStatus(BM_CONTEXT* bm, USHORT Direction, PULONG Count, PULONG Lap)
{
    (void)bm;
    *Count = 0;
    *Lap = 0;
    return Direction == 1 || Direction == 2 ? 0 : 1;
}

USHORT BmReadChannelRegister(BM_CONTEXT* bm, USHORT Channel, PULONG Value)
{
    (void)bm;
    *Value = 0;
    return Channel == 1 || Channel == 2 ? 0 : 1;
}

VOID BmStopChannels(BM_CONTEXT* bm, USHORT Channels) { (void)bm, (void)Channels; }
VOID BmWaitAiIdle(BM_CONTEXT* bm, USHORT Direction) { (void)bm, (void)Direction; }
