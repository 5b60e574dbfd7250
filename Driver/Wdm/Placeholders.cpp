// Routines the frame calls whose full work belongs to the units, the interrupt path and the bus
// master. Each has its final declaration and, for now, the least body that is safe: nothing
// touches the hardware, nothing is allocated, and nothing claims to have done work it has not
// done. The comment of each says what it does now and what it will do; a routine moves out of
// this file when its full body is written.

#include "AiRequests.h"
#include "AoRequests.h"
#include "BusMaster.h"
#include "DemoDevice.h"
#include "EventRequests.h"
#include "Interrupt.h"

// Bus-master set-up: the context zeroed with every source disabled; without a bus-master
// port range 1, otherwise 4 (no DMA adapter). It will obtain the DMA adapter, its map registers
// and, in packet mode, the packet buffers.
USHORT BmInitialize(BM_CONTEXT* bm, ULONG bmPortBase, ULONG portBase0, PDEVICE_OBJECT pdo)
{
    (void)portBase0;
    (void)pdo;
    RtlZeroMemory(bm, sizeof *bm);
    bm->ai.intDisable = 0x7F;
    bm->ao.intDisable = 0x7F;
    if (bmPortBase == 0 || bmPortBase == 0xFFFFFFFF) return BM_BAD_ARGUMENT;
    return BM_NO_ADAPTER;
}

VOID BmRelease(BM_CONTEXT* bm)
{
    (void)bm;   // BmInitialize holds nothing to release
}

// Bus-master channel registers: the arguments are checked as the bus-master block will check
// them, and no port is touched (the block is not programmed yet).
USHORT BmWriteChannelCount(BM_CONTEXT* bm, USHORT direction, ULONG value)
{
    (void)bm;
    const bool valid = (direction == 1 || direction == 2) && value >= 1 && value <= 0xFFFFFF;
    return valid ? BM_OK : BM_BAD_ARGUMENT;
}

USHORT BmSetTransferMode(BM_CONTEXT* bm, ULONG mode, USHORT cancelFlag)
{
    (void)bm, (void)cancelFlag;
    return mode >= 32 ? BM_BAD_ARGUMENT : BM_OK;
}

// No transfer can be attached yet, so none is owned by the closing process.
VOID BmFinishTransfer(BM_CONTEXT* bm, ULONG processId)
{
    (void)bm, (void)processId;
}

// Bus-master channel control of the analog-input start: no transfer can be attached yet, so a
// reset has nothing to do and a start finds no transfer (BM_CHANNEL_RUNNING, as a direction
// without an attached request answers).
USHORT BmResetChannel(BM_CONTEXT* bm, USHORT direction)
{
    (void)bm, (void)direction;
    return BM_OK;
}

USHORT BmStartTransfer(BM_CONTEXT* bm, USHORT direction)
{
    (void)bm, (void)direction;
    return BM_CHANNEL_RUNNING;
}
