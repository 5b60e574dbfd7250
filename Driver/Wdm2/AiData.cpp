// Analog input: the caller's buffer held by the direct request, its release, the user-buffer
// set-up and the sample fetch (see Ai2.h).

#include "Ai2.h"

#include "AiScatter.h"
#include "AiUnit2.h"
#include "BusMaster2.h"
#include "Driver2.h"
#include "DeviceServices.h"
#include "SharedServices.h"
#include "Units2.h"

using namespace ai2;

namespace {

constexpr ULONG kEngineTarget = 0x40000000;
constexpr ULONG kReadyPolls = 1000;   // the board memory's ready bit before a pass

bool MemoryRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_MEMORY; }
bool BusMasterRow(const BOARD_STATE2* board)
{
    return Row(board).path == AI2_PATH_SCATTER || Row(board).path == AI2_PATH_MODULE;
}

// The samples a pass may still write at the fetch position of the held buffer.
ULONG RoomInSamples(const AI_STATE2& ai)
{
    if (ai.aiMappedBuffer == nullptr) return 0;
    const ULONG samples = ai.aiMappedBytes / sizeof(LONG);
    return ai.aiReadPosition < samples ? samples - ai.aiReadPosition : 0;
}

// The interrupt path copies into the held buffer through its mapping: the mapping is forgotten
// synchronised with the interrupt, so no copy runs on into pages the request's completion
// unlocks.
BOOLEAN ForgetMappingSynchronised(PVOID context)
{
    auto* ai = static_cast<AI_STATE2*>(context);
    ai->aiMappedBuffer = nullptr;
    ai->aiMappedBytes = 0;
    return TRUE;
}

VOID ForgetMapping(BOARD_STATE2* board)
{
    const UCHAR enabled = board->interruptEnabledFlag != nullptr ? *board->interruptEnabledFlag : 0;
    (void)DevSyncCall(enabled, board->interruptObject, ForgetMappingSynchronised, &board->ai);
}

// The user buffer's size is a modulus of the counts the interrupt reports, and the end of a run
// clears the running bit at interrupt time: the buffer is recorded, and the running bit read,
// synchronised with the interrupt.
// (Only a request starts a run, so a run found stopped stays stopped until the request ends.)
struct UserBufferSetting {
    BOARD_STATE2* board;
    PVOID buffer;
    ULONG size;
    bool running;
};

BOOLEAN ReadRunningSynchronised(PVOID context)
{
    auto* setting = static_cast<UserBufferSetting*>(context);
    setting->running = Running(setting->board);
    return TRUE;
}

BOOLEAN SetUserBufferSynchronised(PVOID context)
{
    auto* setting = static_cast<UserBufferSetting*>(context);
    setting->board->ai.aiUserBuffer = setting->buffer;
    setting->board->ai.aiUserBufferSize = setting->size;
    return TRUE;
}

BOOLEAN SyncWithInterrupt(BOARD_STATE2* board, PKSYNCHRONIZE_ROUTINE routine, UserBufferSetting* setting)
{
    const UCHAR enabled = board->interruptEnabledFlag != nullptr ? *board->interruptEnabledFlag : 0;
    return DevSyncCall(enabled, board->interruptObject, routine, setting);
}

bool RunningNow(BOARD_STATE2* board)
{
    UserBufferSetting setting{board, nullptr, 0, false};
    (void)SyncWithInterrupt(board, ReadRunningSynchronised, &setting);
    return setting.running;
}

VOID SetUserBuffer(BOARD_STATE2* board, PVOID buffer, ULONG size)
{
    UserBufferSetting setting{board, buffer, size, false};
    (void)SyncWithInterrupt(board, SetUserBufferSynchronised, &setting);
}

}  // namespace

bool Ai2TransferInUse(const BOARD_STATE2* Board)
{
    return Running(Board) &&
           (Board->ai.aiTransferMode == 1 || Row(Board).path == AI2_PATH_SCATTER || Row(Board).path == AI2_PATH_MODULE);
}

// ---------------------------------------------------------------------------------------
// The held buffer

NTSTATUS Ai2AttachDirectIrp(BOARD_STATE2* Board, PIRP Irp, PMDL WriteMdl)
{
    AI_STATE2& ai = Board->ai;
    if (Board->model->busKind == BUS_KIND_PCI_PORT) {
        // The port board hands its buffer to the bus-master module's channel 1.
        BOOLEAN cancelled = FALSE;
        const USHORT kept = Bm2AttachUserBuffer(&Board->bm, Irp, WriteMdl, &cancelled);
        return kept == BM2_PENDED ? STATUS_PENDING : cancelled ? STATUS_CANCELLED : STATUS_SUCCESS;
    }
    if (Board->model->busKind != BUS_KIND_PCIE) {
        Bm2UnlockForWriting(&WriteMdl);
        return STATUS_SUCCESS;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    const NTSTATUS status = Dev2PendIrp(Irp, &ai.aiDirectIrp);
    if (status == STATUS_PENDING) ai.aiWriteMdl = WriteMdl;
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
    if (status != STATUS_PENDING) {
        Bm2UnlockForWriting(&WriteMdl);
        return status;
    }
    // The request's pages stay locked for writing while it is held; the driver writes them
    // through this view, never past the request's byte count. A failed mapping leaves none
    // (start: 21466).
    PMDL mdl = WriteMdl;
    PVOID mapped = mdl != nullptr ? MmGetSystemAddressForMdlSafe(mdl, HighPagePriority) : nullptr;
    irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    struct Mapping {
        AI_STATE2* ai;
        PVOID buffer;
        ULONG bytes;
    } mapping{&ai, mapped, mapped != nullptr ? MmGetMdlByteCount(mdl) : 0};
    const UCHAR enabled = Board->interruptEnabledFlag != nullptr ? *Board->interruptEnabledFlag : 0;
    (void)DevSyncCall(enabled, Board->interruptObject, [](PVOID context) -> BOOLEAN {
        auto* m = static_cast<Mapping*>(context);
        m->ai->aiMappedBuffer = m->buffer;
        m->ai->aiMappedBytes = m->bytes;
        return TRUE;
    }, &mapping);
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
    return STATUS_PENDING;
}

LONG Ai2ReleaseTransfer(BOARD_STATE2* Board, ULONG Complete)
{
    AI_STATE2& ai = Board->ai;
    if (Complete != 1) return 1;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    if (Board->model->busKind == BUS_KIND_PCIE) {
        // The held request completes here once: a cancel routine that owns it already
        // completes it itself. A request held without a recorded user buffer ends too, so a
        // second request never leaves the first pending.
        PVOID mapped = ai.aiMappedBuffer;
        const ULONG mappedBytes = ai.aiMappedBytes;
        ForgetMapping(Board);
        Ai2EndScatterMapping(Board, true);   // the board's data reach the pages before they go
        // BRD-120's single last sample, kept by the end handling, goes in after the flush (a
        // store before it would be copied over by the bounce pages).
        if (ai.aiSampleKept != 0 && mapped != nullptr && (ULONGLONG(ai.aiKeptSamplePosition) + 1) * 2 <= mappedBytes)
            static_cast<USHORT*>(mapped)[ai.aiKeptSamplePosition] = ai.aiKeptSample;
        ai.aiSampleKept = 0;
        // The write lock goes with the slot, whoever completes the request.
        Bm2UnlockForWriting(&ai.aiWriteMdl);
        if (PIRP irp = Dev2TakeSlotIrp(&ai.aiDirectIrp))
            DevCompleteIrp(irp, irp->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS, ULONG(irp->IoStatus.Information));
        if (ai.aiSgList != nullptr) {
            ExFreePool(ai.aiSgList);
            ai.aiSgList = nullptr;
        }
    }
    // The port board's module ends its channel-1 transfer (not while the channel runs).
    if (Board->model->busKind == BUS_KIND_PCI_PORT) (void)Bm2CancelTransfer(&Board->bm, 1, FALSE);
    SetUserBuffer(Board, nullptr, 0);
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
    return 0;
}

VOID Ai2ForgetDirectIrp(BOARD_STATE2* Board)
{
    AI_STATE2& ai = Board->ai;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    ForgetMapping(Board);   // its pages are unlocked once it completes
    Ai2EndScatterMapping(Board, false);
    ai.aiSampleKept = 0;   // a cancelled request gets nothing more
    Bm2UnlockForWriting(&ai.aiWriteMdl);
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
}

LONG Ai2SetTransferData(BOARD_STATE2* Board, ULONG Size, PVOID Buffer, ULONG EventArgument)
{
    (void)EventArgument;   // the port board's module takes it with its transfers
    const AI_ROW2& row = Row(Board);
    AI_STATE2& ai = Board->ai;
    if (!Dev2InList(row.transferModes, USHORT(1))) return APIERR2_NOT_SUPPORTED;
    if (RunningNow(Board)) return AI2ERR_USER_BUFFER_RUNNING;
    if (Size < row.userBufferMinimum || Size > row.userBufferMaximum) return AI2ERR_USER_BUFFER_SIZE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    SetUserBuffer(Board, Buffer, Size);
    ai.aiSampleWidth = sizeof(LONG);
    // BRD-120's list over the held buffer follows outside the spin lock (Ai2PrepareScatterList):
    // its map registers are waited for. A missing list shows at start.
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Sample fetch

LONG Ai2FetchSamples(BOARD_STATE2* Board, PULONG Wanted, PVOID Caller)
{
    AI_STATE2& ai = Board->ai;
    const ULONG c = ai.aiChannelCount;
    if (Board->model->aiChannels == 0 || !Dev2IsBoardRow(Board) || (!MemoryRow(Board) && !BusMasterRow(Board))) {
        *Wanted = 0;
        return APIERR2_NOT_SUPPORTED;
    }
    if (BusMasterRow(Board)) {
        // The board wrote the data already: a pass only accounts for what the caller took.
        const ULONG z = Ai2ScanSize(Board);
        if (z == 0) return APIERR2_NOT_SUPPORTED;
        const ULONG x = z * *Wanted;
        ai.aiTransferTotal = ai.aiTransferTotal > x ? ai.aiTransferTotal - x : 0;
        if (ai.aiUserBufferSize != 0)   // no ring without a buffer
            ai.aiRingReadPosition = ULONG((ULONGLONG(ai.aiRingReadPosition) + x) % (2ull * ai.aiUserBufferSize));
        ai.aiFetchedTotal += x;
        if (ai.aiTransferTotal / z < ai.aiEventSamplingTimes) ai.aiStatus &= ~AI2_DATA_COUNT;
        return 0;
    }
    // The samples go into the held request's buffer: none held, none written.
    if (Caller == nullptr || ai.aiMappedBuffer == nullptr) {
        *Wanted = 0;
        return AI2ERR_FETCH_BUFFER;
    }
    const ULONG count = Dev2ReadRegister(Board, REG2_AI_SAMPLE_COUNT, 4);
    const ULONG s = count & 0x7FFFFFFF;
    const bool wrapped = (count & 0x80000000) != 0;
    if (c == 0 || s < c) {
        *Wanted = 0;
        return AI2ERR_FETCH_EMPTY;
    }
    ULONG n = *Wanted;
    const bool ring = ai.aiMemoryType == 1;
    if (ring && ai.aiReadPosition == 0) {
        // The first pass of a ring fetch reads the newest scans.
        if (!wrapped && ULONGLONG(n) * c > s) *Wanted = n = s / c;
        LONGLONG offset = LONGLONG(s) - LONGLONG(n) * c;
        if (wrapped && offset < 0) offset += Row(Board).boardMemory;
        Command(Board, CMD2_AI_READ_OFFSET);
        Write32(Board, ULONG(offset));
    }
    const ULONG largest = AI2_FETCH_PASS_BYTES / c / 2;
    if (n > largest) n = largest;
    if (ULONGLONG(n) * c > s && (!ring || !wrapped)) n = s / c;
    // Whole scans that still fit the held buffer: a pass never writes past its end.
    const ULONG room = RoomInSamples(ai) / c;
    if (n > room) n = room;
    if (n == 0) {
        *Wanted = 0;
        return 0;
    }
    const ULONG samples = n * c;
    Dev2WriteRegister(Board, REG2_AI_TRANSFER_COUNT, 4, samples);
    for (ULONG poll = 0; poll < kReadyPolls; ++poll) {
        if ((Dev2ReadRegister(Board, REG2_STATUS, 4) & AI2_STATUS_MEMORY_READY) != 0) break;
        KeStallExecutionProcessor(1);
    }
    Dev2WriteRegister(Board, REG2_AI_DMA_BYTES, 4, 2 * samples);
    Dev2WriteRegister(Board, REG2_AI_DMA_TARGET, 4, kEngineTarget);
    Dev2WriteRegister(Board, REG2_AI_ENGINE_CONTROL, 4, 1);
    (void)Dev2ReadRegister(Board, REG2_AI_ENGINE_STATUS, 4);
    KeStallExecutionProcessor(2);
    if (!Dev2PollRegister(Board, REG2_AI_ENGINE_STATUS, 0x1, 0)) {
        *Wanted = 0;
        return AI2ERR_FETCH_ENGINE;
    }
    const auto* words = static_cast<const USHORT*>(ai.commonBuffer0.virtualAddress);
    auto* out = static_cast<LONG*>(ai.aiMappedBuffer) + ai.aiReadPosition;
    const bool maskRow = Row(Board).selection == AI2_SELECT_MASK;
    for (ULONG i = 0; i < samples; ++i) {
        const USHORT channel = maskRow ? ai.aiChannelList[i % c] : USHORT(i % c);
        if (!Ai2SampleValue(Board, channel, words[i], true, &out[i])) return APIERR2_NOT_SUPPORTED;
    }
    if (count / c - n < ai.aiEventSamplingTimes) ai.aiStatus &= ~AI2_DATA_COUNT;
    *Wanted -= n;
    ai.aiReadPosition += samples;
    if (n < largest || s - samples < c) *Wanted = 0;   // the board holds less than a full pass
    return 0;
}
