// The process table and its four requests, and the create, close, cancel, interrupt and DPC
// hooks. Lock order: the I/O cancel spin lock, then `lock`, then the interrupt's.
//
// A request names its process by the Id in its block; the driver takes it only when it is the
// Id of the process that sent the request (Id 0 marks a free slot and is never taken), so one
// process cannot register, release or take the device's ownership as another.

#include "Ai2.h"
#include "Ao2.h"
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
    // A refused registration changes nothing, the error state included.
    if (!IsCaller(request->processId)) {
        request->status = ULONG(APIERR2_PROCESS);
        return STATUS_SUCCESS;
    }
    const ULONG error = Dev2RequestError(Ext);
    if (error != DEV2ERR_NONE && error != DEV2ERR_POWERED_DOWN) {
        request->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(Ext);
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    const auto leave = [&](ULONG status) {
        request->status = status;
        KeReleaseSpinLockFromDpcLevel(&Ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
        Dev2LeaveBoardGate(Ext);
        return STATUS_SUCCESS;
    };
    // Error state 7 says the board lost its settings: the registration that clears it resets
    // the board as a first registration does, whoever registered before the power went. Not in
    // D3 (set in the same hold of `lock`): the board has no power to be reset then, and the
    // state stays until it has.
    const bool lostSettings =
        __atomic_load_n(&Ext->devicePowerState, __ATOMIC_ACQUIRE) != ULONG(PowerDeviceD3) &&
        InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&Ext->initError), DEV2ERR_NONE, DEV2ERR_POWERED_DOWN) ==
            LONG(DEV2ERR_POWERED_DOWN);
    if (const ULONG now = Dev2RequestError(Ext)) return leave(now);   // D3, or removal began
    LONG slot = SlotOf(Ext, request->processId);
    const bool registered = slot >= 0;
    const bool reset = lostSettings || (!registered && Ext->processCount == 0);
    if (!reset || !Dev2BoardReachable(Ext)) {
        if (registered) return leave(request->status);   // registered already: as it came
        slot = SlotOf(Ext, 0);
        if (slot < 0) return leave(ULONG(APIERR2_PROCESS));
        Ext->processTable[slot].processId = request->processId;
        ++Ext->processCount;
        return leave(0);
    }
    if (!registered) {
        slot = SlotOf(Ext, 0);
        if (slot < 0) return leave(ULONG(APIERR2_PROCESS));
        Ext->processTable[slot].processId = request->processId;
    }
    // The reset waits for the board between its steps (up to a second per wait): at
    // PASSIVE_LEVEL, within the gate, holding neither spin lock meanwhile.
    if (Ext->board.model->aiChannels != 0) Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2Stop(b); }, nullptr);
    KeReleaseSpinLockFromDpcLevel(&Ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);
    const LONG status = Dev2ResetBoard(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    // A caller registered before keeps its slot and the count, whatever the reset answered.
    if (!registered && status != 0) {
        Ext->processTable[slot].processId = 0;   // a board that does not come up is not registered on
    } else if (!registered) {
        ++Ext->processCount;
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
    request->status = ULONG(status);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlDevClose(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<PROCESS_REQUEST2*>(Block);
    // A release naming another process changes nothing: not its slot, not the count that
    // decides whether the next registration resets the board under its registered users.
    if (!IsCaller(request->processId)) {
        request->status = ULONG(APIERR2_PROCESS);
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(Ext);
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    if (SlotOf(Ext, request->processId) >= 0 && Ext->processCount == 1 && Dev2BoardReachable(Ext)) StopUnits(Ext);
    KeReleaseSpinLockFromDpcLevel(&Ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);

    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    for (PROCESS_SLOT2& slot : Ext->processTable)
        if (slot.processId == request->processId) slot.processId = 0;
    // Every release of its own Id counts down, whether or not the caller held a slot; never below 0.
    if (Ext->processCount > 0) --Ext->processCount;
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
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
    Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (IsPcie(Ext->board)) {
        const MODEL_TABLE2& row = *Ext->board.model;
        if (Dev2BoardReachable(Ext)) {   // in D3 the units were stopped already
            if (row.aiChannels != 0) Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2Stop(b); }, nullptr);
            if (row.aoChannels != 0) Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ao2StopOutput(b); }, nullptr);
        }
        for (PROCESS_SLOT2& slot : Ext->processTable) slot.processId = 0;
        Ext->processTable[0].processId = request->processId;
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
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
    Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const bool last = Ext->openCount != 0 && --Ext->openCount == 0;
    // A board that removal retired (or that left the bus) is no longer touched, but what the
    // handles' processes attached, transfers and user buffers, is still released at the last
    // close: removal waits for it, and nothing else would release them.
    const bool retired = __atomic_load_n(&Ext->board.initialised, __ATOMIC_ACQUIRE) == 0;
    if (last && (IsPcie(Ext->board) || retired)) {
        if (Ext->board.window1 != 0 && IsPcie(Ext->board) && Dev2BoardReachable(Ext)) {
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
    Dev2LeaveBoardGate(Ext);
}

NTSTATUS Dev2OnCancel(PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    if (Irp == nullptr) return DEV2_NOT_HELD;
    BOARD_STATE2& b = Ext->board;
    PIRP* slots[] = {&b.ai.aiDirectIrp, &b.ai.aiEventIrp, &b.ai.aiEndIrp, &b.ao.aoDirectIrp, &b.ao.aoEventIrp,
                     &b.cnt.cntEventIrp[0], &b.cnt.cntEventIrp[1], &b.tm.tmEventIrp[0], &b.tm.tmEventIrp[1]};
    bool held = false;
    for (PIRP* slot : slots) {
        if (*slot != Irp) continue;
        if (slot == &b.ai.aiDirectIrp) Ai2ForgetDirectIrp(&b);   // its pages go with it
        if (slot == &b.ao.aoDirectIrp) Ao2ForgetDirectIrp(&b);
        *slot = nullptr;
        held = true;
    }
    // The port board's module keeps its channels' requests: forgotten there too, with the
    // buffer's pages (the transfer's end still frees the map registers).
    if (b.bm.portBase != 0 && Bm2ForgetIrp(&b.bm, Irp)) held = true;
    // Either way the cancel routine completes it: no unit keeps a cancelled request yet (a
    // transfer that must stop its engine first will answer STATUS_PENDING and end it itself).
    return held ? STATUS_SUCCESS : DEV2_NOT_HELD;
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
