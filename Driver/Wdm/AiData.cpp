// Analog-input data and count requests of class-B boards: the sampling, repeat and stop-trigger
// counts, the sampling data and its size per scan, the caller's transfer buffer, and the
// transfer count, lap and stop-trigger transfer count.
//
// Samples of the driver ring are taken out synchronised with the interrupt into driver memory
// and copied to the caller afterwards, at PASSIVE_LEVEL, so that the ISR never sees a half-read
// ring and no caller page is touched at device level. Board-memory samples are read from the
// data port holding `lock` but not the interrupt: interrupts go on being served during a long
// read, and two readers of one device never interleave their samples.
#include "AiCommon.h"

#include "AiClassA.h"

#include "BrdBIsr.h"
#include "BusMaster.h"
#include "AiStaging.h"
#include "Dispatch.h"
#include "UserBuffer.h"

#include <type_traits>

using namespace ai;

namespace {

// Capability indexes of the operations.
constexpr USHORT kIndexSamplingCount = 146;
constexpr USHORT kIndexRepeatCount = 147;
constexpr USHORT kIndexStopTriggerCount = 148;
constexpr USHORT kIndexSamplingData = 149;
constexpr USHORT kIndexSetTransferData = 175;
constexpr USHORT kIndexSamplingDataSize = 178;
constexpr USHORT kIndexTransferCount = 193;
constexpr USHORT kIndexTransferLap = 194;
constexpr USHORT kIndexStopTriggerTransferCount = 195;

// API statuses of these requests.
constexpr ULONG kFewerScans = 21580;             // fewer scans than asked were delivered (a warning)
constexpr ULONG kMemoryCountFailed = 21582;
constexpr ULONG kMemoryPointerFailed = 21583;
constexpr ULONG kMemoryEmpty = 21584;
constexpr ULONG kTransferSizeRefused = 21980;
constexpr ULONG kTransferCountFailed = 22140;
constexpr ULONG kTransferCountRereadFailed = 22141;
constexpr ULONG kTransferLapFailed = 22160;
constexpr ULONG kTransferLapRereadFailed = 22161;
// Not an API status: the read found more scans than the staging memory holds and read nothing.
constexpr ULONG kStagingTooSmall = 0xFFFFFFFF;

constexpr USHORT kBmAi = 1;
constexpr ULONG kBmSampleWidth = 4;
constexpr USHORT kMemoryTypeFifo = 0;
constexpr ULONG kMemoryFifoDataBit = 0x4;        // memory interrupt: FIFO data, masked during a read
constexpr ULONG kMemoryAckAfterRead = 0x104;

ULONG Finish(AI_REQUEST* block, ULONG status)
{
    block->status = status;
    return 0;
}

ULONG Channels(PBOARD_B_CONTEXT board)
{
    const USHORT c = BrdBGetAiChannels(board);
    return c != 0 ? c : 1;
}

bool BusMasterBoard(PBOARD_B_CONTEXT board) { return BrdBIsAiTransferModeSupported(board, 0) == 1; }

// The largest number of scans a read can deliver: what the ring or the board memory holds at
// most, so that the staging memory never needs to be larger.
ULONG MaxScans(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    const ULONG capacity = BrdBIsAiDriverBufferMode(board) ? BrdBGetAiBufferSize(board) : BrdBGetAiMemorySize(board);
    return capacity / Channels(board);
}

// Board memory, FIFO or ring type: the board's read steps in order, with the bulk read outside the interrupt
// synchronisation but inside `lock`. `samples` holds `room` scans of `channels` samples: a channel
// count changed since it was sized refuses the read (kMemoryPointerFailed) before anything is read,
// and a read of more scans than `room` touches nothing and returns kStagingTooSmall with *need
// the scans it would read. Returns the status; *delivered the scans read.
ULONG ReadBoardMemory(PDEVICE_EXTENSION ext, ULONG channels, ULONG wanted, ULONG room, PULONG samples, ULONG* delivered,
                      ULONG* need)
{
    *delivered = 0;
    ULONG status = AI_STATUS_OK;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    PBOARD_B_CONTEXT board = ext->boardB;
    if (board == nullptr) {
        KeReleaseSpinLock(&ext->lock, irql);
        return APIERR_NO_BOARD_OBJECT;
    }
    const ULONG c = Channels(board);
    if (c != channels) {
        KeReleaseSpinLock(&ext->lock, irql);
        return kMemoryPointerFailed;
    }
    const bool fifo = BrdBGetAiMemoryType(board) == kMemoryTypeFifo;
    ULONG held = 0;
    ULONG scans = wanted;
    ULONG mask = 0;
    struct Args {
        PBOARD_B_CONTEXT board;
        ULONG c;
        bool fifo;
        ULONG room;
        ULONG* scans;
        ULONG* held;
        ULONG* mask;
        ULONG* status;
    } args{board, c, fifo, room, &scans, &held, &mask, &status};
    ext->syncArg[0] = &args;
    DevSynchronize(ext, [](PVOID context) -> BOOLEAN {
        auto& a = *static_cast<Args*>(static_cast<PDEVICE_EXTENSION>(context)->syncArg[0]);
        *a.held = BrdBGetAiMemorySamples(a.board);
        if (a.fifo) {
            if (*a.held < *a.scans) {
                *a.scans = *a.held;
                *a.status = *a.held == 0 ? kMemoryEmpty : kFewerScans;
            }
            if (*a.scans > a.room) {
                *a.status = kStagingTooSmall;
                return TRUE;
            }
            *a.mask = BrdBGetMemIntMask(a.board);
            if (*a.scans != 0) BrdBSetMemIntMask(a.board, *a.mask & ~kMemoryFifoDataBit);
            return TRUE;
        }
        const ULONG size = BrdBGetAiMemorySize(a.board);
        ULONG w = BrdBReadAiMemoryWritePointer(a.board);
        if (size % a.c == 0) w -= w % a.c;
        LONGLONG start = LONGLONG(w) - LONGLONG(a.c) * *a.scans;
        if (start < 0) {
            if (BrdBGetAiStatus(a.board) & BRDB_AI_OVERFLOW) {
                start += size;
            } else {
                *a.scans = w / a.c;
                *a.status = kFewerScans;
                start = 0;
            }
        }
        if (*a.scans > a.room) {
            *a.status = kStagingTooSmall;
            return TRUE;
        }
        BrdBSetAiMemoryReadPointer(a.board, ULONG(start));
        return TRUE;
    });
    if (status == kStagingTooSmall) {
        KeReleaseSpinLock(&ext->lock, irql);
        *need = scans;
        return status;
    }
    if (scans != 0) {
        // The bulk read: `lock` keeps other readers out, the interrupt is served meanwhile.
        BrdBReadAiScans(board, scans, samples);
        ext->syncArg[0] = &args;
        DevSynchronize(ext, [](PVOID context) -> BOOLEAN {
            auto& a = *static_cast<Args*>(static_cast<PDEVICE_EXTENSION>(context)->syncArg[0]);
            if (a.fifo) {
                BrdBAckMemIntStatus(a.board, kMemoryAckAfterRead);
                BrdBSetMemIntMask(a.board, *a.mask);
                // Less than one event's worth left: the next data-count event may come.
                if (*a.held - *a.scans < BrdBGetAiEventSamplingTimes(a.board))
                    BrdBUpdateAiStatus(a.board, 1, BRDB_AI_DATA_COUNT);
            } else {
                BrdBSetAiMemoryReadPointer(a.board, 0);
            }
            return TRUE;
        });
    }
    KeReleaseSpinLock(&ext->lock, irql);
    *delivered = scans;
    return status;
}

// Runs Work() synchronised with the interrupt; the caller holds `lock`.
template <typename Work>
void Synchronized(PDEVICE_EXTENSION ext, Work&& work)
{
    using WorkType = std::remove_reference_t<Work>;
    ext->syncArg[0] = &work;
    DevSynchronize(ext, [](PVOID context) -> BOOLEAN {
        (*static_cast<WorkType*>(static_cast<PDEVICE_EXTENSION>(context)->syncArg[0]))();
        return TRUE;
    });
}

// The bus-master transfer position of the AI direction as count and lap of the caller's buffer,
// and as elements since the start (*Total). FALSE when the position could not be read.
BOOLEAN TransferPosition(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board, PULONG count, PULONG lap, ULONG64* total = nullptr)
{
    ULONG low = 0, high = 0;
    if (BmGetTransferStatus(&ext->bm, kBmAi, &low, &high) != 0) return FALSE;
    const ULONG64 elements = (ULONG64(high) << 32) | low;
    if (total != nullptr) *total = elements;
    const ULONG size = BrdBGetAiTransferDataSize(board);
    *count = size != 0 ? ULONG(elements % size) : 0;
    *lap = size != 0 ? ULONG(elements / size) : 0;
    return TRUE;
}

// The position read again (synchronised), the adapter flushed and the packet data brought up
// to it outside the synchronisation; once more when packets moved. The caller holds `lock`
// across all of it. FALSE when the last read failed. The packets are brought up to the
// position in elements since the start: the count and lap of the caller's buffer put together
// as one number would place the words wrongly from the second lap on.
BOOLEAN RefreshTransfer(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board, PULONG count, PULONG lap)
{
    BOOLEAN read = TRUE;
    for (int round = 0; round < 2; ++round) {
        ULONG64 total = 0;
        Synchronized(ext, [&] { read = TransferPosition(ext, board, count, lap, &total); });
        BmFlushInput(&ext->bm);
        UCHAR moved = 0;
        const USHORT result = BmPacketUpdateLocked(&ext->bm, total, &moved);
        if (!(moved == 1 && result == 0)) break;
    }
    return read;
}

enum class Position { Count, Lap };

// The transfer count or lap: every step in one hold of `lock`.
ULONG TransferRequest(PDEVICE_EXTENSION ext, AI_REQUEST* block, Position what)
{
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) return Finish(block, devError);
    if (ext->boardClass != BOARD_CLASS_B) return Finish(block, APIERR_NO_BOARD_OBJECT);
    const bool countToo = what == Position::Count;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (PBOARD_B_CONTEXT board = ext->boardB) {
        Synchronized(ext, [&] {
            if (!BrdBIsFuncSupported(board, countToo ? kIndexTransferCount : kIndexTransferLap)) {
                status = AI_STATUS_NOT_SUPPORTED;
                return;
            }
            status = AI_STATUS_OK;
            if (BrdBGetAiTransferMode(board) == BRDB_TRANSFER_DEVICE_BUFFER) {
                if (countToo) block->transferCount = 0;
                block->transferLap = 0;
            } else if (BusMasterBoard(board)) {
                ULONG count = 0, lap = 0;
                if (!TransferPosition(ext, board, &count, &lap)) {
                    status = countToo ? kTransferCountFailed : kTransferLapFailed;
                    return;
                }
                if (countToo) block->transferCount = count;
                block->transferLap = lap;
            }
        });
        if (status != AI_STATUS_NOT_SUPPORTED) {
            ULONG count = 0, lap = 0;
            if (!RefreshTransfer(ext, board, &count, &lap))
                status = countToo ? kTransferCountRereadFailed : kTransferLapRereadFailed;
        }
    }
    KeReleaseSpinLock(&ext->lock, irql);
    return Finish(block, status);
}

}  // namespace

ULONG IoctlAiGetSamplingCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiGetSamplingCountClassA(Ext, Block);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexSamplingCount)) return AI_STATUS_NOT_SUPPORTED;
        PBOARD_B_CONTEXT board = call.board;
        Block->samplingCount = BrdBIsAiDriverBufferMode(board) ? BrdBGetAiBufferedCount(board) / Channels(board)
                                                               : BrdBGetAiMemorySamples(board);
        return AI_STATUS_OK;
    }));
}

ULONG IoctlAiGetRepeatCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiGetRepeatCountClassA(Ext, Block);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexRepeatCount)) return AI_STATUS_NOT_SUPPORTED;
        Block->repeatCount = BrdBGetAiRepeatCount(call.board) + BrdBGetAiRepeatCountBase(call.board);
        return AI_STATUS_OK;
    }));
}

ULONG IoctlAiGetStopTriggerCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiGetStopTriggerCountClassA(Ext, Block);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexStopTriggerCount)) return AI_STATUS_NOT_SUPPORTED;
        PBOARD_B_CONTEXT board = call.board;
        const ULONG samples = BrdBIsAiDriverBufferMode(board) ? BrdBGetAiStopTriggerPosition(board)
                                                              : BrdBReadAiStopTriggerCount(board);
        Block->stopTriggerCount = samples / Channels(board);
        return AI_STATUS_OK;
    }));
}

ULONG IoctlAiGetSamplingData(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiGetSamplingDataClassA(Ext, Block);
    // What the request may deliver, decided once: the device's channels and the largest read;
    // on the driver ring also what it holds now.
    ULONG channels = 0, maxScans = 0, ringHeld = 0;
    bool ring = false;
    ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexSamplingData)) return AI_STATUS_NOT_SUPPORTED;
        channels = Channels(call.board);
        maxScans = MaxScans(call);
        ring = BrdBIsAiDriverBufferMode(call.board) != 0;
        if (ring) ringHeld = BrdBGetAiRingScans(call.board, maxScans);
        return AI_STATUS_OK;
    });
    if (status != AI_STATUS_OK) return Finish(Block, status);

    // The caller's whole buffer, in 64 bits, before anything is read: no product can wrap.
    const ULONG wanted = Block->samplingTimes;
    if (!DevCheckUserBuffer(Block->dataBuffer, ULONG64(wanted) * channels, sizeof(ULONG), UserAccess::Write))
        return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    const ULONG asked = wanted < maxScans ? wanted : maxScans;

    // The staging memory holds what the source held when it was sized (board memory: nothing
    // until its first read says how much). A read that finds more (sampling went on meanwhile)
    // reads nothing and says how much: the memory is sized again and the read repeated, so the
    // reply is the one a large enough block gives. After two such rounds the block takes the
    // largest read, which nothing can outgrow.
    AiStaging staging;
    ULONG room = ring ? (ringHeld < asked ? ringHeld : asked) : 0;
    ULONG delivered = 0;
    for (int round = 0;; ++round) {
        if (!staging.Reserve(ULONG64(room) * channels)) return Finish(Block, kMemoryPointerFailed);
        ULONG need = 0;
        if (ring) {
            status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
                // The channel count may have changed meanwhile; the staging memory fits the old one.
                if (Channels(call.board) != channels) return kMemoryPointerFailed;
                need = BrdBGetAiRingScans(call.board, asked);
                if (need > room) return kStagingTooSmall;
                delivered = BrdBGetAiRingData(call.board, asked, staging.Data());
                return AI_STATUS_OK;
            });
        } else {
            status = ReadBoardMemory(Ext, channels, asked, room, staging.Data(), &delivered, &need);
        }
        if (status != kStagingTooSmall) break;
        room = round < 2 && need < asked ? need : asked;
    }
    if (status != AI_STATUS_OK && status != kFewerScans && status != kMemoryEmpty) return Finish(Block, status);
    if (delivered < wanted && status == AI_STATUS_OK) status = kFewerScans;
    Block->samplingTimes = delivered;
    if (delivered != 0 && !DevWriteUserBuffer(Block->dataBuffer, staging.Data(), ULONG64(delivered) * channels, sizeof(ULONG)))
        return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    return Finish(Block, status);
}

ULONG IoctlAiGetSamplingDataSize(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiNotListedClassA(Ext, Block, kIndexSamplingDataSize);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexSamplingDataSize)) return AI_STATUS_NOT_SUPPORTED;
        USHORT attached[5] = {};
        BrdBGetAiAttachedData(call.board, &attached[0], &attached[1], &attached[2], &attached[3], &attached[4]);
        USHORT words = USHORT((BrdBGetAiChannels(call.board) + 1) / 2);
        for (USHORT flag : attached) words = USHORT(words + (flag != 0 ? 1 : 0));
        Block->samplingDataSize = words;
        return AI_STATUS_OK;
    }));
}

// A set-up that found its channel running after the running test let it go on: a start came
// between, and the request is refused as that test refuses it.
namespace {
bool StartedMeanwhile(PDEVICE_EXTENSION Ext)
{
    bool running = false;
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) { running = Running(Call{Ext, board, nullptr}); });
    return running;
}
}  // namespace

// The bus-master set-up reserves an adapter channel and waits for it: it runs at
// PASSIVE_LEVEL between two holds of `lock`, as the AO side's does. Without a bus master the
// second hold tests the running state again, so the stored buffer never changes under a run
// started meanwhile. With one, a run there started once the set-up's list was loaded (a start
// is refused while a set-up is under way, and a set-up while the channel runs): it runs over
// this transfer and came after the set-up, which binds the transfer as before that start.
ULONG IoctlAiSetTransferData(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiNotListedClassA(Ext, Block, kIndexSetTransferData);
    bool busMaster = false;
    USHORT ringFlag = 0;
    auto checks = [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexSetTransferData)) return AI_STATUS_NOT_SUPPORTED;
        if (Running(call)) return AI_STATUS_BUSY;
        if (LONG(Block->transferSize) < 0 || Block->transferSize > BrdBGetMaxTransferDataSize()) return kTransferSizeRefused;
        busMaster = BusMasterBoard(call.board);
        ringFlag = Block->transferRing == 1 || BrdBGetAiMemoryType(call.board) != kMemoryTypeFifo ? 1 : 0;
        return AI_STATUS_OK;
    };
    const ULONG status = WithBoard(Ext, Block, checks);
    if (status != AI_STATUS_OK) return Finish(Block, status);
    if (busMaster) {
        switch (BmSetupTransfer(&Ext->bm, Block->processId, kBmAi, kBmSampleWidth, Block->transferBuffer,
                                Block->transferSize, ringFlag)) {
        case BM_BAD_ARGUMENT: return Finish(Block, 21983);
        case BM_NO_MEMORY: return Finish(Block, 21982);
        case BM_CHANNEL_REFUSED: return Finish(Block, 21985);
        case BM_CHANNEL_RUNNING: return Finish(Block, StartedMeanwhile(Ext) ? AI_STATUS_BUSY : 21984);
        case BM_LIST_MISMATCH: return Finish(Block, 21981);
        default: break;
        }
    }
    // The error state was tested above: a power cycle since then comes after this request, which
    // has set its transfer up already.
    ULONG bound = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        const Call call{Ext, board, Block};
        const bool running = Running(call);
        if (running && !busMaster) {
            bound = AI_STATUS_BUSY;
            return;
        }
        if (busMaster && !running) Ext->aiBmActive = 0;
        BrdBSetAiTransferData(board, Block->transferSize, ULONG_PTR(Block->transferBuffer));
        bound = AI_STATUS_OK;
    });
    return Finish(Block, bound);
}

ULONG IoctlAiGetTransferCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiNotListedClassA(Ext, Block, kIndexTransferCount);
    return TransferRequest(Ext, Block, Position::Count);
}

ULONG IoctlAiGetTransferLap(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiNotListedClassA(Ext, Block, kIndexTransferLap);
    return TransferRequest(Ext, Block, Position::Lap);
}

ULONG IoctlAiGetStopTriggerTransferCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiNotListedClassA(Ext, Block, kIndexStopTriggerTransferCount);
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) return Finish(Block, devError);
    if (Ext->boardClass != BOARD_CLASS_B) return Finish(Block, APIERR_NO_BOARD_OBJECT);
    ULONG status = APIERR_NO_BOARD_OBJECT;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (PBOARD_B_CONTEXT board = Ext->boardB) {
        bool refresh = false;
        Synchronized(Ext, [&] {
            if (!BrdBIsFuncSupported(board, kIndexStopTriggerTransferCount)) {
                status = AI_STATUS_NOT_SUPPORTED;
                return;
            }
            status = AI_STATUS_OK;
            const bool userBuffer = BrdBGetAiTransferMode(board) == BRDB_TRANSFER_USER_BUFFER;
            if (userBuffer && !BusMasterBoard(board)) return;   // nothing to report
            const ULONG size = BrdBGetAiTransferDataSize(board);
            if (!userBuffer || size == 0) {
                Block->transferCount = 0;
                return;
            }
            Block->transferCount = BrdBReadAiStopTriggerTransferCount(board) % size;
            refresh = true;
        });
        if (refresh) {
            ULONG count = 0, lap = 0;
            RefreshTransfer(Ext, board, &count, &lap);
        }
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    return Finish(Block, status);
}
