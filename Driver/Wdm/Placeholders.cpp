// Routines the frame calls whose full work belongs to the units, the interrupt path and the bus
// master. Each has its final declaration and, for now, the least body that is safe: nothing
// touches the hardware, nothing is allocated, and nothing claims to have done work it has not
// done. The comment of each says what it does now and what it will do; a routine moves out of
// this file when its full body is written.

#include "AiRequests.h"
#include "AoRequests.h"
#include "BusMaster.h"
#include "CounterRequests.h"
#include "DemoDevice.h"
#include "DeviceRequests.h"
#include "EventRequests.h"
#include "Interrupt.h"
#include "TimerRequests.h"

// Interrupt service: claims no interrupt for now. It will read and acknowledge each interrupting
// unit, record its events and queue the DPC, which completes the units' waiting requests.
BOOLEAN IsrServiceInterrupt(PKINTERRUPT Interrupt, PVOID ServiceContext)
{
    (void)Interrupt;
    (void)ServiceContext;
    return FALSE;
}

VOID DpcForIsr(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}

// Demo simulation: nothing arms the timers for now. They will simulate the demo device's analog
// input and output at the sampling clock, at least every 10 ms.
VOID DpcAiDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}

VOID DpcAoDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}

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

// Unit stops of a power-down: they honour the error state as every request does and, with no
// unit running on the board, have nothing to stop. They will stop the unit through the board
// object, as an application's stop request does.
namespace {
template <typename Block>
ULONG StopWithoutBoard(PDEVICE_EXTENSION Ext, Block* Request)
{
    Request->status = Ext->initError;
    return 0;
}
}  // namespace

ULONG IoctlAiStop(PDEVICE_EXTENSION Ext, AI_REQUEST* Block) { return StopWithoutBoard(Ext, Block); }
ULONG IoctlAoStop(PDEVICE_EXTENSION Ext, AO_REQUEST* Block) { return StopWithoutBoard(Ext, Block); }
ULONG IoctlCntStop(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block) { return StopWithoutBoard(Ext, Block); }
ULONG IoctlTmStopTimer(PDEVICE_EXTENSION Ext, TM_REQUEST* Block) { return StopWithoutBoard(Ext, Block); }

// End of every process's use at removal: the ISR stops claiming and every waiting event
// request completes. It will also stop the units, end the transfers and free the board object,
// as the close of the last process does.
VOID DevReleaseDeviceUse(PDEVICE_EXTENSION Ext)
{
    Ext->deviceOpen = 0;
    EvtCompleteAiIrp(Ext);
    EvtCompleteAoIrp(Ext);
    for (SHORT channel = 0; channel < SHORT(DEV_COUNTER_CHANNELS); ++channel) {
        EvtCompleteCntIrp(Ext, channel);
        EvtCompleteTmIrp(Ext, channel);
    }
}
