// The bus master as the ISR, the DPC and the AI data requests see it. No DMA adapter is
// obtained yet, so a transfer set-up is refused (no adapter channel) and no bus-master channel
// ever runs: the status read reports no interrupt and touches no port, the channel handlers
// record nothing, a position is 0, a length register reads 0 with nothing to stop, and there is
// no packet data to move. The bus-master transfer replaces these bodies with the adapter and
// the block's registers (interrupt status at +44, counters, length and control registers).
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

USHORT BmSetupTransfer(BM_CONTEXT* bm, ULONG ProcessId, USHORT Direction, ULONG ElementSize, ULONG64 Buffer,
                       ULONG Count, USHORT Ring)
{
    (void)bm, (void)ProcessId, (void)Direction, (void)ElementSize, (void)Buffer, (void)Count, (void)Ring;
    return BM_CHANNEL_REFUSED;
}

VOID BmFlushInput(BM_CONTEXT* bm) { (void)bm; }

USHORT BmPacketUpdateLocked(BM_CONTEXT* bm, ULONG64 Position, PUCHAR Moved)
{
    (void)bm, (void)Position;
    *Moved = 0;
    return 1;
}
