// Routines that the frame calls and that belong to parts of the driver not built yet. Each has
// its final declaration and the least body that is safe: nothing touches the hardware, nothing
// is allocated, and nothing claims to have done work it has not done. Replace each one where
// its own part is built (and delete it here).

#include "AiRequests.h"
#include "AoRequests.h"
#include "BusMaster.h"
#include "CounterRequests.h"
#include "DemoDevice.h"
#include "DeviceRequests.h"
#include "EventRequests.h"
#include "Interrupt.h"
#include "TimerRequests.h"

// Interrupt service: no board behaviour yet, so no interrupt is claimed.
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

// Demo simulation: the timers are never armed until the AI and AO wait requests exist.
VOID DpcAiDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}

VOID DpcAoDemoTimer(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)DeferredContext, (void)SystemArgument1, (void)SystemArgument2;
}

// Bus-master set-up: the context zeroed with every source disabled; without a bus-master
// port range 1, otherwise 4 (no DMA adapter is obtained yet).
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
    (void)bm;   // BmInitialize holds nothing yet
}

// Unit stops of a power-down: no board object can exist before the open request is built;
// they honour the error state as every request does.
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
// request completes; no board object can exist before the open request is built.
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
