// The device's interrupt service routine and its DPC. The ISR decides whether the interrupt is
// the board's, reads and acknowledges every interrupting unit group by group, lets the unit
// handlers record events in the board object and mark the units in `pendingEvents`, and queues
// the DPC; the DPC finishes a bus-master AI end and completes the marked units' event requests.
#include "Interrupt.h"

#include "BrdB.h"
#include "BrdBIsr.h"
#include "BusMaster.h"
#include "EventRequests.h"
#include "IsrClassA.h"
#include "SyncCall.h"

namespace {

constexpr ULONG kPowerD3 = PowerDeviceD3;
constexpr USHORT kModelCounterModule = 38;
constexpr USHORT kTransferModeUser = 0;         // internal AI transfer mode: user buffer, bus master
constexpr USHORT kGroupCounterModule = 0x20;

// One interrupt group of a class-B board, in the order the ISR serves them: its bit in the
// group word, its status, mask and acknowledge, and its handler (none: acknowledge only).
struct InterruptGroup {
    USHORT bit;
    ULONG (*read)(PBOARD_B_CONTEXT);
    ULONG (*mask)(PBOARD_B_CONTEXT);
    VOID (*acknowledge)(PBOARD_B_CONTEXT, ULONG);
    USHORT (*handler)(PDEVICE_EXTENSION, ULONG);
};

constexpr InterruptGroup kGroups[] = {
    {0x100, BrdBReadMemIntStatus, BrdBGetMemIntMask, BrdBAckMemIntStatus, IsrMemoryClassB},
    {0x4, BrdBReadSigIntStatus, BrdBGetSigIntMask, BrdBAckSigIntStatus, IsrSamplingGroupClassB},
    {0x8, BrdBReadOutIntStatus, BrdBGetOutIntMask, BrdBAckOutIntStatus, nullptr},
    {0x1, BrdBReadAiIntStatus, BrdBGetAiIntMask, BrdBAckAiIntStatus, IsrAiClassB},
    {0x2, BrdBReadAoIntStatus, BrdBGetAoIntMask, BrdBAckAoIntStatus, IsrAoClassB},
    {0x10, BrdBReadCntIntStatus, BrdBGetCntIntMask, BrdBAckCntIntStatus, IsrCntTmClassB},
    {0x200, BrdBReadAuxIntStatus, BrdBGetAuxIntMask, BrdBAckAuxIntStatus, nullptr},
};

BOOLEAN ServeClassB(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board)
{
    bool busMasterSeen = false;
    bool queueDpc = false;
    if (BrdBIsAiTransferModeSupported(board, kTransferModeUser) == 1) {
        USHORT aiBits = 0, aoBits = 0;
        if (BmReadInterruptStatus(&ext->bm, &aiBits, &aoBits) == 1) {
            if (aiBits != 0 && IsrBmAi(ext, aiBits) == 1) queueDpc = true;
            if (aoBits != 0 && IsrBmAo(ext, aoBits) == 1) queueDpc = true;
            busMasterSeen = true;
        }
    }
    const USHORT group = BrdBReadIntGroupStatus(board);
    if (DevHardwarePresent(ext)) {
        for (const InterruptGroup& g : kGroups) {
            if ((group & g.bit) == 0) continue;
            const ULONG status = g.read(board) & g.mask(board);
            g.acknowledge(board, status);   // also when nothing enabled is left
            if (status != 0 && g.handler != nullptr && g.handler(ext, status) == 1) queueDpc = true;
        }
        // Only model 38 has the module; on any other board the bit is not the module's.
        if ((group & kGroupCounterModule) && board->modelCodeCopy == kModelCounterModule) {
            UCHAR wantDpc = 0;
            if (!CntmIsrCollect(ext, &wantDpc)) return FALSE;
            if (wantDpc == 1) queueDpc = true;
        }
    }
    // A board that has left the bus reads all ones: that group word is nobody's, and claiming
    // it would take a shared line from the devices still on it.
    if ((group == 0 || !DevHardwarePresent(ext)) && !busMasterSeen) return FALSE;
    if (queueDpc) KeInsertQueueDpc(&ext->dpc, nullptr, ext);
    return TRUE;
}

// The unit's request completes when its bit is set at the moment of the test.
bool Pending(PDEVICE_EXTENSION ext, ULONG bit)
{
    return (InterlockedOr(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), 0) & LONG(bit)) != 0;
}

// Under `lock`: whether a bus-master AI end waits for the DPC.
bool AiBusMasterEndWaits(PDEVICE_EXTENSION ext)
{
    PBOARD_B_CONTEXT board = ext->boardB;
    return ext->boardClass == BOARD_CLASS_B && board != nullptr && BrdBGetAiTransferMode(board) == kTransferModeUser &&
           ext->bm.ai.aiEndPending == 1;
}

}  // namespace

BOOLEAN IsrServiceInterrupt(PKINTERRUPT Interrupt, PVOID ServiceContext)
{
    (void)Interrupt;
    const auto ext = static_cast<PDEVICE_EXTENSION>(ServiceContext);
    if (ext->deviceOpen == 0) return FALSE;
    // In D3 the board is not ours to touch; the line may be shared with devices still awake.
    // (The power path changes the state while interrupts are served: read it atomically.)
    if (ULONG(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&ext->devicePowerState), 0, 0)) == kPowerD3)
        return FALSE;
    if (ext->boardClass != BOARD_CLASS_B) return IsrServeClassA(ext);
    PBOARD_B_CONTEXT board = ext->boardB;
    if (board == nullptr) return FALSE;
    return ServeClassB(ext, board);
}

BOOLEAN DpcAiBmEndSync(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    PBOARD_B_CONTEXT board = ext->boardB;
    if (board == nullptr || ext->bm.ai.aiEndPending != 1) return TRUE;
    if (BrdBOnAiEnd(board) != 0) InterlockedOr(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), LONG(EVT_PENDING_AI));
    BrdBSetAiEndFlag(board, 1);
    // One end, handled once: a DPC run after this one must not record the end again.
    ext->bm.ai.aiEndPending = 0;
    return TRUE;
}

VOID DpcForIsr(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    (void)Dpc, (void)SystemArgument1, (void)SystemArgument2;
    const auto ext = static_cast<PDEVICE_EXTENSION>(DeferredContext);

    // The board object is looked at only under `lock`: the last close frees it under `lock`.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    const bool aiEnd = AiBusMasterEndWaits(ext);
    KeReleaseSpinLock(&ext->lock, irql);
    if (aiEnd) {
        BmWaitAiIdle(&ext->bm, 1);
        irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
        if (AiBusMasterEndWaits(ext)) DevSynchronize(ext, DpcAiBmEndSync);
        KeReleaseSpinLock(&ext->lock, irql);
    }

    if (Pending(ext, EVT_PENDING_AI)) EvtCompleteAiIrp(ext);
    if (Pending(ext, EVT_PENDING_AO)) EvtCompleteAoIrp(ext);
    for (ULONG channel = 0; channel < DEV_COUNTER_CHANNELS; ++channel)
        if (Pending(ext, EvtPendingCnt(channel))) EvtCompleteCntIrp(ext, SHORT(channel));
    for (ULONG channel = 0; channel < DEV_TIMER_CHANNELS; ++channel)
        if (Pending(ext, EvtPendingTm(channel))) EvtCompleteTmIrp(ext, SHORT(channel));

    CntmCompleteNotifications(ext);
}
