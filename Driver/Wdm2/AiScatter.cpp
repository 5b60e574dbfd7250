// BRD-120's analog input through its own input engine (see AiScatter.h).

#include "AiScatter.h"

#include "Ai2.h"
#include "AiUnit2.h"
#include "Board.h"
#include "BusMaster2.h"
#include "DeviceServices.h"
#include "Driver2.h"
#include "EventRequestBlocks2.h"
#include "Events2.h"
#include "SharedServices.h"

using namespace ai2;

namespace {

constexpr ULONG REG2_AI_HARDWARE_COUNT = 30;       // 32-bit words the engine moved
constexpr ULONG REG2_AI_AUX = 31;
constexpr ULONG REG2_AI_DESCRIPTORS = 36;          // 0x6000000
constexpr ULONG kWindowSizing = 0xFFFFFFFD;
constexpr ULONG kWindowSizingUnready = 0xFFFFFFFC;
constexpr ULONG kWindowBytes = 0x1000;
constexpr ULONG kWindowArea = 0x1000;              // 512 pairs of 8 bytes
constexpr ULONG kSlotBytes = 0x40;
constexpr ULONG kSlotArea = 0x4000;
constexpr ULONG kDescriptorBase = 0x6000000;
constexpr ULONG kBoardMemoryBase = 0x7000000;
constexpr ULONG kMore = 0x40000000;
constexpr ULONG kLast = 0x40004000;

IO_ALLOCATION_ACTION ChannelReady(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase, PVOID Context)
{
    (void)DeviceObject, (void)Irp;
    auto* ai = static_cast<AI_STATE2*>(Context);
    ai->aiMapRegisterBase = MapRegisterBase;
    KeSetEvent(&ai->aiChannelReady, IO_NO_INCREMENT, FALSE);
    return DeallocateObjectKeepRegisters;
}

ULONG ScanWords(const AI_STATE2& ai) { return ai.aiAttachedCount + (ai.aiChannelCount + 1u) / 2; }

VOID WriteDescriptor(const BOARD_STATE2* board, ULONG slot, ULONG field, ULONG width, ULONG value)
{
    Dev2WriteAt(board->model->accessMethod, board->registers[REG2_AI_DESCRIPTORS] + slot + field, width, value);
}

VOID CountTransferEvents(BOARD_STATE2* board, ULONG u, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    const bool userBuffer = ai.aiTransferMode == 1;
    if ((userBuffer ? ai.aiEventTransferTimes : ai.aiEventSamplingTimes) == 0) return;
    ULONG threshold;
    if (userBuffer) {
        threshold = ai.aiEventTransferTimes;
        ai.aiTransferEventCount += u / 2;
    } else {
        const ULONG w = ScanWords(ai);
        threshold = ai.aiEventSamplingTimes * (ai.aiChannelCount == 1 ? w : 2 * w);
    }
    if (!userBuffer) {
        if (ai.aiTransferTotal >= threshold && (ai.aiStatus & AI2_DATA_COUNT) == 0) {
            ULONG scans = 0;
            if ((ai.aiEventMask & EVENT2_DATA_COUNT) != 0 && Ai2GetSamplingCount(board, &scans) == 0)
                Evt2Append(&ai.aiEvents, EVENT2_DATA_COUNT, scans, requestDpc);
            ai.aiStatus |= AI2_DATA_COUNT;
        }
        return;
    }
    if (ai.aiTransferEventCount >= threshold && (ai.aiEventMask & EVENT2_TRANSFER_COUNT) != 0) {
        ULONG count = 0;
        (void)Ai2GetTransferCount(board, &count);
        Evt2Append(&ai.aiEvents, EVENT2_TRANSFER_COUNT, count, requestDpc);
        ai.aiTransferEventCount %= threshold;
    }
}

VOID RecordOverflow(BOARD_STATE2* board, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    if ((ai.aiStatus & AI2_OVERFLOW) != 0) return;
    if ((ai.aiEventMask & EVENT2_OVERFLOW) != 0) Evt2Append(&ai.aiEvents, EVENT2_OVERFLOW, ai.aiRingWriteIndex, requestDpc);
    ai.aiStatus |= AI2_OVERFLOW;
}

// The interrupt walks the list only while the mapped MDL is set: the MDL is set and cleared
// synchronised with it, so no walk meets a list being built or freed.
struct MapMdlSetting {
    AI_STATE2* ai;
    PMDL mdl;
};

BOOLEAN SetMapMdlSynchronised(PVOID context)
{
    auto* setting = static_cast<MapMdlSetting*>(context);
    setting->ai->aiMapMdl = setting->mdl;
    return TRUE;
}

VOID SetMapMdl(BOARD_STATE2* board, PMDL mdl)
{
    MapMdlSetting setting{&board->ai, mdl};
    const UCHAR enabled = board->interruptEnabledFlag != nullptr ? *board->interruptEnabledFlag : 0;
    (void)DevSyncCall(enabled, board->interruptObject, SetMapMdlSynchronised, &setting);
}

LONG BuildListOver(BOARD_STATE2* board, PDMA_ADAPTER adapter, PMDL mdl, ULONG maximumEntries)
{
    AI_STATE2& ai = board->ai;
    if (adapter == nullptr || mdl == nullptr || ai.aiMapRegisterBase == nullptr) return BM_BAD_ARGUMENT;
    static_assert(sizeof(AI_SG_ENTRY2) == sizeof(BM_SG_ENTRY), "one entry layout");
    BM_SG_LIST list{};
    list.mdl = mdl;
    list.mapRegisterBase = ai.aiMapRegisterBase;
    list.elementSize = sizeof(ULONG);
    list.count = ai.aiUserBufferSize;
    // The engine moves 16-bit samples: a buffer at an odd address has pieces of odd length, and
    // no descriptor ends on their odd byte, so a run would stay on the first such piece for good
    // while the board memory overflows. No list over it: a start refuses (21461).
    if ((ULONG_PTR(MmGetMdlVirtualAddress(mdl)) & 1) != 0) return BM_LIST_MISMATCH;
    const USHORT result = BmBuildSgList(adapter, &list, 1, maximumEntries);
    // Only a table that could not be allocated leaves the pages unmapped: the transfer's end
    // flushes what a list mapped, and nothing else.
    if (result != BM_NO_MEMORY) ai.aiMapTransferred = 1;
    if (result != BM_OK) {
        // A list that does not cover the buffer is not kept: a start refuses (21461) instead of
        // running the engine past the pieces it has.
        if (list.sgTable != nullptr) ExFreePoolWithTag(list.sgTable, BM_POOL_TAG);
        return result;
    }
    ai.aiSgList = reinterpret_cast<AI_SG_ENTRY2*>(list.sgTable);
    ai.aiSgCount = list.sgCount;
    // The walk wraps with the buffer at the end of its last entry: a held request longer than the
    // transfer's size has its list end where the buffer ends, or the engine would be given its
    // tail as the ring's next samples.
    ULONGLONG left = ULONGLONG(sizeof(ULONG)) * ai.aiUserBufferSize;
    for (ULONG e = 0; e < ai.aiSgCount; ++e) {
        if (ai.aiSgList[e].length >= left) {
            ai.aiSgList[e].length = ULONG(left);
            ai.aiSgCount = e + 1;
            break;
        }
        left -= ai.aiSgList[e].length;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The list and its map registers

LONG Ai2BuildUserSgList(BOARD_STATE2* Board, PDMA_ADAPTER Adapter, AI_SG_ENTRY2* List, ULONG MaximumEntries)
{
    (void)List;
    return BuildListOver(Board, Adapter, Board->ai.aiMapMdl, MaximumEntries);
}

VOID Ai2PrepareScatterList(PDEVICE_EXTENSION2 Ext)
{
    BOARD_STATE2& board = Ext->board;
    AI_STATE2& ai = board.ai;
    // The board writes the held request's pages through their lock for writing. The MDL is
    // read under `lock` only: a cancel may free it once `lock` is released, which the check
    // after the wait finds.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    PIRP irp = ai.aiDirectIrp;
    PMDL mdl = irp != nullptr ? ai.aiWriteMdl : nullptr;
    const bool held = ai.aiMapRegisterBase != nullptr;
    PDMA_ADAPTER adapter = board.dmaAdapter;
    const ULONG pages = mdl != nullptr ? ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl)) : 0;
    KeReleaseSpinLock(&Ext->lock, irql);
    if (mdl == nullptr || adapter == nullptr) return;
    if (!held) {
        KeInitializeEvent(&ai.aiChannelReady, SynchronizationEvent, FALSE);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NTSTATUS status =
            adapter->DmaOperations->AllocateAdapterChannel(adapter, Ext->pdo, pages, ChannelReady, &ai);
        KeLowerIrql(old);
        if (!NT_SUCCESS(status)) return;   // no list: a start answers 21461
        KeWaitForSingleObject(&ai.aiChannelReady, Executive, KernelMode, FALSE, nullptr);
        irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        KeAcquireSpinLockAtDpcLevel(&ai.aiTransferLock);
        ai.aiMapRegisterCount = pages;
        const bool gone = ai.aiDirectIrp != irp;   // released or cancelled meanwhile
        if (gone) {
            adapter->DmaOperations->FreeMapRegisters(adapter, ai.aiMapRegisterBase, pages);
            ai.aiMapRegisterBase = nullptr;
            ai.aiMapRegisterCount = 0;
        } else {
            SetMapMdl(&board, mdl);
        }
        KeReleaseSpinLockFromDpcLevel(&ai.aiTransferLock);
        KeReleaseSpinLock(&Ext->lock, irql);
        if (gone) return;
    }
    irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    KeAcquireSpinLockAtDpcLevel(&ai.aiTransferLock);
    if (ai.aiDirectIrp == irp && ai.aiMapMdl != nullptr) {
        // The old list goes while the interrupt cannot walk it; the MDL returns with the new one.
        PMDL mapped = ai.aiMapMdl;
        SetMapMdl(&board, nullptr);
        if (ai.aiSgList != nullptr) ExFreePool(ai.aiSgList);
        ai.aiSgList = nullptr;
        ai.aiSgCount = 0;
        (void)BuildListOver(&board, adapter, mapped, AI2_SG_ROOM);
        SetMapMdl(&board, mapped);
    }
    KeReleaseSpinLockFromDpcLevel(&ai.aiTransferLock);
    KeReleaseSpinLock(&Ext->lock, irql);
}

VOID Ai2EndScatterMapping(BOARD_STATE2* Board, bool Release)
{
    AI_STATE2& ai = Board->ai;
    PDMA_ADAPTER adapter = Board->dmaAdapter;
    if (ai.aiMapRegisterBase == nullptr || adapter == nullptr) return;
    if (PMDL mdl = ai.aiMapMdl) {
        // No descriptor is programmed over the pages once the interrupt no longer sees them.
        SetMapMdl(Board, nullptr);
        if (ai.aiMapTransferred != 0)
            (void)adapter->DmaOperations->FlushAdapterBuffers(adapter, mdl, ai.aiMapRegisterBase, MmGetMdlVirtualAddress(mdl),
                                                              MmGetMdlByteCount(mdl), FALSE);
        ai.aiMapTransferred = 0;
    }
    if (!Release) return;
    adapter->DmaOperations->FreeMapRegisters(adapter, ai.aiMapRegisterBase, ai.aiMapRegisterCount);
    ai.aiMapRegisterBase = nullptr;
    ai.aiMapRegisterCount = 0;
}

// ---------------------------------------------------------------------------------------
// Interrupt time

VOID Ai2WaitInputEngine(const BOARD_STATE2* Board)
{
    (void)Dev2ReadRegister(Board, REG2_AI_ENGINE_STATUS, 4);
    KeStallExecutionProcessor(2);
    (void)Dev2PollRegister(Board, REG2_AI_ENGINE_STATUS, 0x1, 0);
}

ULONG Ai2BuildInputDescriptors(BOARD_STATE2* Board, ULONG N, PULONG Programmed, PUCHAR RequestDpc)
{
    AI_STATE2& ai = Board->ai;
    *Programmed = 0;
    const ULONG w = ScanWords(ai);
    const ULONG ring = 2 * ai.aiUserBufferSize;   // 16-bit units of the caller's buffer
    // The MDL first: without it the list may be going.
    if (ai.aiMapMdl == nullptr || 2 * w < 2 || ring == 0 || ai.aiSgList == nullptr || ai.aiSgCount == 0) return 0;
    const bool userBuffer = ai.aiTransferMode == 1;
    const bool fifo = ai.aiMemoryType == 0;
    ULONG n = N;
    if ((n & 1) != 0) n = userBuffer ? n + 1 : n - 1;
    LONGLONG waiting = LONGLONG(ai.aiDmaPosition) - LONGLONG(ai.aiRingReadPosition);
    if (waiting < 0) waiting += ring;
    if (!userBuffer && fifo && ULONGLONG(waiting) + n >= ring) {
        Command(Board, CMD2_AI_STOP);
        Command(Board, CMD2_AI_MEMORY_CLEAR);
        Dev2WriteRegister(Board, REG2_AI_AUX, 2, 2);
        ai.aiTransferTotal = ai.aiLastHardwareCount = 0;
        RecordOverflow(Board, RequestDpc);
        return 0;
    }
    if (userBuffer && fifo) {
        if (ai.aiDmaLaps > 0) return 0;
        if (ULONGLONG(waiting) + n > ring) {
            n = ring - ULONG(waiting);
            Command(Board, CMD2_AI_STOP);
        }
    }
    const ULONG sizing = Board->commonBuffersReady == 1 ? kWindowSizing : kWindowSizingUnready;
    ULONG written = kSlotArea;   // the slot of this step's last descriptor, none yet
    while (n > 0) {
        if (2 * ai.aiDmaPosition >= ai.aiSgEnd) {
            if (++ai.aiSgIndex >= ai.aiSgCount) {
                ai.aiSgIndex = 0;
                ai.aiSgEnd = ai.aiSgList[0].length;
                return 0;
            }
            ai.aiSgEnd += ai.aiSgList[ai.aiSgIndex].length;
        }
        const AI_SG_ENTRY2& entry = ai.aiSgList[ai.aiSgIndex];
        const ULONG rest = ai.aiSgEnd - 2 * ai.aiDmaPosition;
        const ULONG o = entry.length - rest;
        const ULONG wanted = n;
        const bool restOfEntry = 2 * n >= rest;
        if (restOfEntry) n = rest / 2;
        ULONG k = n;
        if (ai.aiBoardReadPosition + k > AI2_SCATTER_RING) k = AI2_SCATTER_RING - ai.aiBoardReadPosition;
        // A piece cut short by the board memory's ring end or by its entry's end stays the
        // same piece at every later data-ready: left unprogrammed for being less than a scan,
        // the run would move nothing more while the board memory overflows. Such a piece is
        // programmed when it is whole 32-bit words, the engine's unit; a step that merely has
        // less than a scan left stops as before and goes on at the next data-ready.
        const bool cutPiece = k != 0 && k < wanted && (k & 1) == 0;
        if (k < 2 * w && !cutPiece) {
            // The step stops short of its count: its last descriptor ends the chain, or the
            // engine would follow it into the next slot, which may hold an earlier step's
            // descriptor over pages no transfer holds any more.
            if (written != kSlotArea) {
                WriteDescriptor(Board, written, 0x0C, 4, kDescriptorBase);
                WriteDescriptor(Board, written, 0x3C, 4, kLast);
            }
            return 1;
        }
        // The address window of this descriptor: its mask read back after the sizing write.
        const ULONG windowOffset = ai.aiWindowOffset;
        const ULONG_PTR window = Board->registers[REG2_ADDRESS_WINDOW] + windowOffset;
        Dev2WriteAt(Board->model->accessMethod, window, 4, sizing);
        const ULONG mask = Dev2ReadAt(Board->model->accessMethod, window, 4);
        const ULONG address = entry.addressLow + o;
        Dev2WriteAt(Board->model->accessMethod, window, 4, (address & mask) | (sizing == kWindowSizing ? 1 : 0));
        Dev2WriteAt(Board->model->accessMethod, window + 4, 4, entry.addressHigh);
        ai.aiWindowOffset = (windowOffset + 8) % kWindowArea;

        const ULONG slot = ai.aiDescriptorOffset;
        ULONG next = slot + kSlotBytes;
        if (next >= kSlotArea) next = kSlotBytes;
        const bool last = n - k == 0;
        WriteDescriptor(Board, slot, 0x00, 4, kBoardMemoryBase + 2 * ai.aiBoardReadPosition);
        WriteDescriptor(Board, slot, 0x04, 4, (windowOffset / 8) * kWindowBytes + (address & ~mask));
        WriteDescriptor(Board, slot, 0x08, 4, 2 * k);
        WriteDescriptor(Board, slot, 0x1C, 2, 0);
        WriteDescriptor(Board, slot, 0x1E, 1, 1);
        WriteDescriptor(Board, slot, 0x1F, 1, 1);
        WriteDescriptor(Board, slot, 0x20, 2, 0);
        WriteDescriptor(Board, slot, 0x22, 2, 0);
        WriteDescriptor(Board, slot, 0x24, 4, 0);
        WriteDescriptor(Board, slot, 0x28, 4, entry.addressHigh);
        WriteDescriptor(Board, slot, 0x0C, 4, last ? kDescriptorBase : kDescriptorBase + next);
        WriteDescriptor(Board, slot, 0x2C, 4, 0);
        WriteDescriptor(Board, slot, 0x3C, 4, last ? kLast : kMore);
        ai.aiDescriptorOffset = next;
        written = slot;

        ai.aiDmaPosition = (ai.aiDmaPosition + k) % ring;
        if (ai.aiDmaPosition == 0) ++ai.aiDmaLaps;
        ai.aiBoardReadPosition = (ai.aiBoardReadPosition + k) & (AI2_SCATTER_RING - 1);
        *Programmed += k;
        // The walk starts over for the next step once the last entry's rest is programmed; a
        // rest cut at the board memory's ring end is finished first, from the ring's start.
        if (restOfEntry && k == n && ai.aiSgIndex + 1 == ai.aiSgCount) {
            ai.aiSgIndex = 0;
            ai.aiSgEnd = 0;
        }
        n -= k;
    }
    if (ai.aiSgEnd == 0) ai.aiSgEnd = ai.aiSgList[0].length;   // the walk started over
    return 1;
}

VOID Ai2ScatterAccounting(BOARD_STATE2* Board, PUCHAR RequestDpc, bool Correction, ULONG Extra)
{
    AI_STATE2& ai = Board->ai;
    const ULONG ring = 2 * ai.aiUserBufferSize;
    if (ai.aiMappedBuffer == nullptr || ring == 0) return;   // no buffer: nothing to count for
    const ULONG c2 = 2 * Dev2ReadRegister(Board, REG2_AI_HARDWARE_COUNT, 4);
    ULONG u = c2 - ai.aiLastHardwareCount;
    if (c2 < ai.aiLastHardwareCount) --u;   // the count wrapped
    if (Correction) {
        const ULONG m = Dev2ReadRegister(Board, REG2_AI_TRANSFER_COUNT, 4) % 4;
        if (m != 0 && u >= 4) u = u - 4 + m;
    }
    if (Extra != 0) {
        Dev2WriteRegister(Board, REG2_AI_TRANSFER_COUNT, 4, Extra);
        u += Extra;
    }
    if (u == 0) return;
    ai.aiTransferTotal += u;
    ai.aiTransferLaps += ai.aiTransferTotal / ring;
    if (ai.aiTransferLaps >= 1) RecordOverflow(Board, RequestDpc);
    ai.aiLastHardwareCount = c2;
    ai.aiTransferTotal %= ring;
    CountTransferEvents(Board, u, RequestDpc);
}
