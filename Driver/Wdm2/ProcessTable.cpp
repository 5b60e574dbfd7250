// The process table and its four requests, and the create, close, cancel, interrupt and DPC
// hooks. Lock order: the I/O cancel spin lock, then `lock`, then the interrupt's.
//
// A request names its process by the Id in its block; the driver takes it only when it is the
// Id of the process that sent the request (Id 0 marks a free slot and is never taken), so one
// process cannot register, release or take the device's ownership as another.

#include "DeviceRequests.h"

#include "DeviceServices.h"
#include "RequestBlocks2.h"
#include "Units2.h"

namespace {

bool IsCaller(ULONG processId)
{
    return processId != 0 && processId == ULONG(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

LONG SlotOf(PDEVICE_EXTENSION2 ext, ULONG processId)
{
    for (ULONG i = 0; i < DEV2_PROCESS_SLOTS; ++i)
        if (ext->processTable[i].processId == processId) return LONG(i);
    return -1;
}

// Under `lock`: a board row that removal has not retired.
bool IsPcie(const BOARD_STATE2& board) { return Dev2IsBoardRow(&board) && board.model->busKind == BUS_KIND_PCIE; }

// The units' stop at the last release: analog input, analog output, the input transfer, a PCI
// Express board's output buffer, then the counters. Runs under `lock`.
void StopUnits(PDEVICE_EXTENSION2 ext)
{
    const MODEL_TABLE2& row = *ext->board.model;
    if (row.aiChannels != 0) Dev2StopUnit(ext, REG2_AI_INTERRUPT);
    if (row.aoChannels != 0) Dev2StopUnit(ext, REG2_AO_INTERRUPT);
    Ai2ReleaseTransfer(&ext->board, 1);
    if (IsPcie(ext->board)) Ao2ReleaseUserBuffer(&ext->board);
    if (row.counters != 0) Dev2StopUnit(ext, REG2_CT_INTERRUPT);
}

}  // namespace

NTSTATUS IoctlDevOpen(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<PROCESS_REQUEST2*>(Block);
    InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&Ext->initError), DEV2ERR_NONE, DEV2ERR_POWERED_DOWN);
    if (const ULONG error = Dev2RequestError(Ext)) {
        request->status = error;
        return STATUS_SUCCESS;
    }
    if (!IsCaller(request->processId)) {
        request->status = ULONG(APIERR2_PROCESS);
        return STATUS_SUCCESS;
    }
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    if (const ULONG error = Dev2RequestError(Ext)) {   // removal began meanwhile
        request->status = error;
        KeReleaseSpinLockFromDpcLevel(&Ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
        return STATUS_SUCCESS;
    }
    if (SlotOf(Ext, request->processId) >= 0) {   // registered already: the block goes back as it came
        KeReleaseSpinLockFromDpcLevel(&Ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
        return STATUS_SUCCESS;
    }
    const LONG slot = SlotOf(Ext, 0);
    if (slot < 0) {
        request->status = ULONG(APIERR2_PROCESS);
        KeReleaseSpinLockFromDpcLevel(&Ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
        return STATUS_SUCCESS;
    }
    Ext->processTable[slot].processId = request->processId;
    // The first registration resets the board. The reset waits on the board (up to a second
    // per wait): the cancel spin lock, which guards nothing it touches, is not held meanwhile.
    IoReleaseCancelSpinLock(DISPATCH_LEVEL);
    LONG status = 0;
    if (Ext->processCount == 0 && Dev2IsBoardRow(&Ext->board)) {
        if (Ext->board.model->aiChannels != 0) Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2Stop(b); }, nullptr);
        status = Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Dev2ResetDevice(b); }, nullptr);
    }
    if (status != 0) {
        Ext->processTable[slot].processId = 0;   // a board that does not come up is not registered on
    } else {
        ++Ext->processCount;
    }
    request->status = ULONG(status);
    KeReleaseSpinLock(&Ext->lock, cancelIrql);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlDevClose(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<PROCESS_REQUEST2*>(Block);
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    const bool caller = IsCaller(request->processId);
    if (caller && SlotOf(Ext, request->processId) >= 0 && Ext->processCount == 1 && Dev2IsBoardRow(&Ext->board))
        StopUnits(Ext);
    KeReleaseSpinLockFromDpcLevel(&Ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);

    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (caller) {
        for (PROCESS_SLOT2& slot : Ext->processTable)
            if (slot.processId == request->processId) slot.processId = 0;
    }
    // Every release counts down, whether or not the caller held a slot; never below 0.
    if (Ext->processCount > 0) --Ext->processCount;
    KeReleaseSpinLock(&Ext->lock, irql);
    request->status = 0;
    return STATUS_SUCCESS;
}

NTSTATUS IoctlDevResetProcess(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<PROCESS_REQUEST2*>(Block);
    const ULONG error = Dev2RequestError(Ext);
    if (error != DEV2ERR_NONE && error != DEV2ERR_POWERED_DOWN) {
        request->status = error;
        return STATUS_SUCCESS;
    }
    if (!IsCaller(request->processId)) {
        request->status = ULONG(APIERR2_PROCESS);
        return STATUS_SUCCESS;
    }
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (IsPcie(Ext->board)) {
        const MODEL_TABLE2& row = *Ext->board.model;
        if (row.aiChannels != 0) Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2Stop(b); }, nullptr);
        if (row.aoChannels != 0) Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ao2StopOutput(b); }, nullptr);
        for (PROCESS_SLOT2& slot : Ext->processTable) slot.processId = 0;
        Ext->processTable[0].processId = request->processId;
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    request->status = 0;
    return STATUS_SUCCESS;
}

NTSTATUS IoctlDevCheckOwner(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<PROCESS_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        request->status = error;
        return STATUS_SUCCESS;
    }
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const bool owner = IsCaller(request->processId) && Ext->processTable[0].processId == request->processId;
    KeReleaseSpinLock(&Ext->lock, irql);
    request->status = owner ? 0 : ULONG(APIERR2_PROCESS);
    return STATUS_SUCCESS;
}

VOID Dev2OnCreate(PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    (void)Irp;
    const ULONG error = __atomic_load_n(&Ext->initError, __ATOMIC_ACQUIRE);
    if (error != DEV2ERR_NONE && error != DEV2ERR_POWERED_DOWN) return;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (Ext->openCount == 0) RtlZeroMemory(Ext->processTable, sizeof Ext->processTable);
    ++Ext->openCount;
    KeReleaseSpinLock(&Ext->lock, irql);
}

VOID Dev2OnClose(PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    (void)Irp;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (Ext->openCount != 0 && --Ext->openCount == 0 && IsPcie(Ext->board)) {
        if (Ext->board.window1 != 0) {
            const MODEL_TABLE2& row = *Ext->board.model;
            if (row.aiChannels != 0) Dev2StopUnit(Ext, REG2_AI_INTERRUPT);
            if (row.aoChannels != 0) Dev2StopUnit(Ext, REG2_AO_INTERRUPT);
            if (row.counters != 0) Dev2StopUnit(Ext, REG2_CT_INTERRUPT);
        }
        Ai2ReleaseTransfer(&Ext->board, 1);
        Ao2ReleaseUserBuffer(&Ext->board);
        Ext->processCount = 0;
    }
    KeReleaseSpinLock(&Ext->lock, irql);
}

NTSTATUS Dev2OnCancel(PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    if (Irp == nullptr) return STATUS_SUCCESS;
    BOARD_STATE2& b = Ext->board;
    PIRP* slots[] = {&b.ai.aiDirectIrp, &b.ai.aiEventIrp, &b.ai.aiEndIrp, &b.ao.aoDirectIrp, &b.ao.aoEventIrp,
                     &b.cnt.cntEventIrp[0], &b.cnt.cntEventIrp[1], &b.tm.tmEventIrp[0], &b.tm.tmEventIrp[1]};
    for (PIRP* slot : slots)
        if (*slot == Irp) *slot = nullptr;
    return STATUS_SUCCESS;
}

BOOLEAN Dev2OnInterrupt(PDEVICE_EXTENSION2 Ext, PUCHAR RequestDpc)
{
    *RequestDpc = 0;
    return Isr2ServiceInterrupt(&Ext->board, RequestDpc) != 0 ? TRUE : FALSE;
}

VOID Dev2OnDpc(PDEVICE_EXTENSION2 Ext)
{
    if (Ext == nullptr) return;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    Dpc2CompleteEventIrps(&Ext->board);
    KeReleaseSpinLockFromDpcLevel(&Ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);
}
