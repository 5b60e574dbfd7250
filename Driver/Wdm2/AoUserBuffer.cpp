// Analog output from the caller's own buffer (see Ao2.h): the direct request that holds its
// pages, the recorded size, the fills of the start and the refills at interrupt time, and the
// unit's interrupt-time end and repeat handling.
//
// The pages are read only through the held request's system mapping and never past its byte
// count; the mapping is cleared synchronised with the interrupt before the request can
// complete, so the interrupt never reads a page the request no longer locks.

#include "AoUnit2.h"

#include "Driver2.h"
#include "EventRequestBlocks2.h"

using namespace ao2;

namespace {

constexpr ULONG kRoomSource = 26;
constexpr ULONG kEndSource = 5;
constexpr ULONG kRepeatEndSource = 4;
constexpr ULONG kWaitingAgain = 0x8;       // the unit's status register: waits for its trigger again
constexpr ULONG kAllMasked = 0xFFFFFFFF;
constexpr ULONG kRefillPassesMax = 63;     // the memory over the per-pass maximum

// Items of 32 bits per sample, and the items the held buffer can give (its recorded size,
// never more than its pages hold).
ULONG ItemsPerSample(const AO_STATE2& ao) { return (ULONG(ao.aoChannelCount) + 1) / 2 + ao.aoAttachedCount; }
ULONG BufferItems(const AO_STATE2& ao)
{
    const ULONG mapped = ao.aoMappedBuffer != nullptr ? ao.aoMappedBytes / sizeof(ULONG) : 0;
    return ao.aoUserBufferSize < mapped ? ao.aoUserBufferSize : mapped;
}

// The one rule of the early stop, for the start's fills and the refills alike: a ring stops
// once the repeats of a run that ends with its data went, a FIFO after one pass over the
// buffer (also telling the board the data ends).
enum class Stop { No, Repeats, BufferEnd };
Stop EarlyStop(const AO_STATE2& ao)
{
    if (ao.aoMemoryType == 1 && ao.aoStopTrigger == 0 && ao.aoRepeatTimes != 0 && ao.aoUserLaps >= ULONG(ao.aoRepeatTimes))
        return Stop::Repeats;
    if (ao.aoMemoryType == 0 && ao.aoUserLaps >= 1) return Stop::BufferEnd;
    return Stop::No;
}

// Copies up to Items items from the caller's buffer at aoUserPosition into commonBuffer1,
// wrapping at the buffer's end: the items copied; *Last when the early stop came.
ULONG CopyItems(BOARD_STATE2* board, ULONG items, bool* last)
{
    AO_STATE2& ao = board->ao;
    const ULONG size = BufferItems(ao);
    const auto* source = static_cast<const ULONG*>(ao.aoMappedBuffer);
    auto* target = static_cast<ULONG*>(ao.commonBuffer1.virtualAddress);
    *last = false;
    ULONG copied = 0;
    while (copied < items) {
        if (ao.aoUserPosition >= size) ao.aoUserPosition = 0;   // a buffer that shrank under the position
        target[copied++] = source[ao.aoUserPosition];
        if (++ao.aoUserPosition >= size) {
            ao.aoUserPosition = 0;
            ++ao.aoUserLaps;
        }
        const Stop stop = EarlyStop(ao);
        if (stop == Stop::No) continue;
        if (stop == Stop::BufferEnd) Command(board, CMD2_AO_MASK_CLOSE);
        *last = true;
        break;
    }
    return copied;
}

bool CanRead(const BOARD_STATE2* board)
{
    const AO_STATE2& ao = board->ao;
    return ao.aoMappedBuffer != nullptr && BufferItems(ao) != 0 && ao.commonBuffer1.virtualAddress != nullptr;
}

BOOLEAN ClearMapping(PVOID context)
{
    auto* ao = static_cast<AO_STATE2*>(context);
    ao->aoMappedBuffer = nullptr;
    ao->aoMappedBytes = 0;
    return TRUE;
}

// Clears the mapping where the interrupt cannot be reading it. Under `lock` and
// aoTransferLock; interruptEnabled only changes under `lock`.
VOID ClearMappingSynchronised(BOARD_STATE2* board)
{
    const UCHAR enabled = board->interruptEnabledFlag != nullptr ? *board->interruptEnabledFlag : 0;
    DevSyncCall(enabled, board->interruptObject, ClearMapping, &board->ao);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The direct request

bool Ao2UserBufferInUse(const BOARD_STATE2* Board) { return Board->ao.aoTransferMode == 1 && Running(Board); }

NTSTATUS Ao2AttachUserBuffer(BOARD_STATE2* Board, PIRP Irp)
{
    AO_STATE2& ao = Board->ao;
    if (!HasUnit(Board) || !IsPcie(Board)) return STATUS_SUCCESS;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ao.aoTransferLock);
    const NTSTATUS status = Dev2PendIrp(Irp, &ao.aoDirectIrp);
    KeReleaseSpinLock(&ao.aoTransferLock, irql);
    if (status != STATUS_PENDING) return status;
    // The I/O manager locked the request's buffer; a failed mapping leaves none (start: 23326).
    PMDL mdl = Irp->MdlAddress;
    PVOID mapped = mdl != nullptr ? MmGetSystemAddressForMdlSafe(mdl, HighPagePriority) : nullptr;
    irql = KeAcquireSpinLockRaiseToDpc(&ao.aoTransferLock);
    ao.aoMappedBuffer = mapped;
    ao.aoMappedBytes = mapped != nullptr ? MmGetMdlByteCount(mdl) : 0;
    KeReleaseSpinLock(&ao.aoTransferLock, irql);
    return STATUS_PENDING;
}

VOID Ao2ReleaseUserBuffer(BOARD_STATE2* Board)
{
    AO_STATE2& ao = Board->ao;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ao.aoTransferLock);
    if (ao.aoDirectIrp != nullptr) {
        // Also a request held with no size recorded ends: the next direct request takes the
        // slot, and one left in it would never complete. Completed here once: a cancel routine
        // that already owns it completes it itself.
        ClearMappingSynchronised(Board);
        if (PIRP irp = Dev2TakeSlotIrp(&ao.aoDirectIrp))
            DevCompleteIrp(irp, irp->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS, ULONG(irp->IoStatus.Information));
    }
    ao.aoUserBuffer = nullptr;
    ao.aoUserBufferSize = 0;
    KeReleaseSpinLock(&ao.aoTransferLock, irql);
}

VOID Ao2ForgetDirectIrp(BOARD_STATE2* Board)
{
    AO_STATE2& ao = Board->ao;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ao.aoTransferLock);
    ClearMappingSynchronised(Board);   // its pages are unlocked once it completes
    KeReleaseSpinLock(&ao.aoTransferLock, irql);
}

LONG Ao2SetTransferData(BOARD_STATE2* Board, LONG Items, PVOID Buffer)
{
    const AO_ROW2& row = Row(Board);
    AO_STATE2& ao = Board->ao;
    if (!HasUnit(Board) || !Dev2InList(row.transferModes, USHORT(1))) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (row.transferData == nullptr || Items < LONG(row.transferData->minimum) || ULONG(Items) > row.transferData->maximum)
        return AO2ERR_TRANSFER_DATA;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ao.aoTransferLock);
    // The runs read the held request's pages: a size they do not hold would be read past them.
    const bool fits = ao.aoMappedBuffer == nullptr || ULONGLONG(ULONG(Items)) * sizeof(ULONG) <= ao.aoMappedBytes;
    if (fits) {
        ao.aoUserBuffer = Buffer;
        ao.aoUserBufferSize = ULONG(Items);
    }
    KeReleaseSpinLock(&ao.aoTransferLock, irql);
    if (!fits) return AO2ERR_TRANSFER_DATA;
    return ItemsPerSample(ao) < 1 ? AO2ERR_TRANSFER_DATA_SAMPLE : 0;
}

LONG Ao2WriteTransferCount(BOARD_STATE2* Board)
{
    const AO_STATE2& ao = Board->ao;
    Command(Board, CMD2_AO_DATA_COUNT);
    Write32(Board, ao.aoUserBufferSize / ItemsPerSample(ao) - 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Fills and refills

LONG Ao2FillFromUserBuffer(BOARD_STATE2* Board, PULONG Remaining)
{
    const AO_ROW2& row = Row(Board);
    AO_STATE2& ao = Board->ao;
    const ULONG w16 = 2 * ItemsPerSample(ao);
    // No sample size (a channel count of 0, as a start that failed part-way leaves it): no
    // sample can be filled, and the free room would be divided by it. The start is refused as
    // the transfer-data request refuses such a size.
    if (w16 == 0) return AO2ERR_TRANSFER_DATA_SAMPLE;
    const LONG level = LONG(Dev2ReadRegister(Board, REG2_AO_MEMORY_LEVEL, 4));
    const LONGLONG free = LONGLONG(row.memorySize) - level;
    if (!CanRead(Board) || free < LONGLONG(w16)) {
        *Remaining = 0;
        return 0;
    }
    ULONG n = ULONG(free) / w16 * w16;
    if (n > *Remaining) n = *Remaining;
    if (n > row.transferLimit) n = row.transferLimit / w16 * w16;
    if (n < w16) {   // less than a sample still wanted: the memory is as full as it gets
        *Remaining = 0;
        return 0;
    }
    bool last = false;
    const ULONG copied = CopyItems(Board, (n + 1) / 2, &last);
    if (last) n = 2 * copied;
    if (const LONG status = Move(Board, n)) return status;
    *Remaining = last ? 0 : *Remaining - n;
    return 0;
}

VOID Ao2ServiceInterrupt(BOARD_STATE2* Board, ULONG Sources, PUCHAR RequestDpc)
{
    const AO_ROW2& row = Row(Board);
    AO_STATE2& ao = Board->ao;
    if (!HasUnit(Board)) return;
    if ((Sources & (1u << kRoomSource)) != 0 && ao.aoTransferMode == 1 && CanRead(Board)) {
        const ULONG w16 = 2 * ItemsPerSample(ao);
        const LONG level = LONG(Dev2ReadRegister(Board, REG2_AO_MEMORY_LEVEL, 4));
        const LONGLONG free = LONGLONG(row.memorySize) - level;
        ULONGLONG n = free > 0 ? ULONGLONG(free) : 0;
        if (n > ao.aoUserBufferSize) n = ao.aoUserBufferSize;
        if (n > row.transferLimit) n = row.transferLimit;
        for (ULONG pass = 0; pass < kRefillPassesMax && n >= 1 && w16 >= 2; ++pass) {
            // The buffer went once (FIFO), or a ring's last repeat went already: a pass now
            // would put out data past the run's end.
            if (EarlyStop(ao) != Stop::No) break;
            ULONG f = ULONG(n) / w16 * w16;
            if (f > row.transferLimit) f = row.transferLimit / w16 * w16;
            if (f < w16) break;
            bool last = false;
            const ULONG copied = CopyItems(Board, (f + 1) / 2, &last);
            if (last) f = 2 * copied;
            // Time-outs end the refill silently: no caller waits for it.
            Dev2WriteRegister(Board, REG2_AO_DMA_BYTES, 4, 2 * f);
            Dev2WriteRegister(Board, REG2_AO_DMA_CONTROL, 4, AO2_DMA_CONTROL_MOVE);
            Dev2WriteRegister(Board, REG2_AO_ENGINE_CONTROL, 4, AO2_ENGINE_START);
            (void)Dev2ReadRegister(Board, REG2_AO_ENGINE_STATUS, 4);
            KeStallExecutionProcessor(2);
            if (!Poll(Board, REG2_AO_ENGINE_STATUS, AO2_ENGINE_BUSY, 0, AO2_STOP_POLL_WAITS)) break;
            Dev2WriteRegister(Board, REG2_AO_TRANSFER_SIZE, 4, f);
            if (!Poll(Board, REG2_AO_STATUS, AO2_STATUS_MEMORY_READY, AO2_STATUS_MEMORY_READY, 1000)) break;
            if (last) break;
            n -= f;
        }
    }
    if ((Sources & (1u << kEndSource)) != 0) {
        ao.aoStatus &= ~(AO2_RUNNING | AO2_WAITING_TRIGGER);
        Ao2RecordEvent(Board, EVENT2_END, Ao2EventValue(Board), RequestDpc);
        Command(Board, CMD2_AO_MASK_OPEN);
        Dev2WriteRegister(Board, REG2_AO_INTERRUPT, 4, kAllMasked);
        Command(Board, CMD2_AO_MASK_CLOSE);
        (void)Dev2ReadRegister(Board, REG2_AO_INTERRUPT, 4);
        Dev2WriteRegister(Board, REG2_AO_ENGINE_COMMAND, 2, 0);
    }
    if ((Sources & (1u << kRepeatEndSource)) != 0) {
        if ((ao.aoEventMask & EVENT2_REPEAT_END) != 0) {
            ULONG repeats = 0;
            if (Ao2GetRepeatCount(Board, &repeats) != 0) repeats = 0;
            Ao2RecordEvent(Board, EVENT2_REPEAT_END, repeats, RequestDpc);
        }
        if (ao.aoStartTrigger != 0 && (Dev2ReadRegister(Board, REG2_AO_STATUS, 4) & kWaitingAgain) != 0)
            ao.aoStatus |= AO2_WAITING_TRIGGER;
    }
}
