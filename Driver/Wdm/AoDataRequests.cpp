// Analog-output data requests of vanq.sys on class-B boards: the output data appended to the
// driver ring or written into the board memory, the samples held, the samples output so far,
// the memory reset, the caller's bus-master buffer and its transfer count and lap.
//
// The caller's array is copied into driver memory in the caller's thread before anything else
// is decided under `lock`; a ring the request needs is allocated before, and the ring it
// replaces freed after, the one synchronised step that checks the room and appends, so the
// interrupt path never sees a ring being swapped or half an append, and two callers' data never
// interleave. The FIFO writes of the board-memory models run in that step too.
#include "AoRequests.h"

#include "AoRequestSteps.h"
#include "BusMaster.h"
#include "UserBuffer.h"

namespace {

using namespace ao_request;

constexpr USHORT kIndexSetData = 317, kIndexGetData = 318, kIndexSamplingCount = 332, kIndexResetMemory = 335;
constexpr USHORT kIndexSetTransferData = 345, kIndexTransferCount = 352, kIndexTransferLap = 353;

constexpr USHORT kMemoryTypeFifo = 0;
constexpr ULONG kMemEventDataCount = 0x40000;          // memory interrupt: AO data-count event
constexpr ULONG kMemAckReset = 0x2;
constexpr USHORT kBmAo = 2;
constexpr ULONG kBmWordBytes = 4;
constexpr ULONG kDataTag = 0x44564F41;                 // "AOVD": the caller's data on its way to the board

// Status codes of the operations.
constexpr ULONG kNoRoom = 23220, kNoRing = 23221, kDataSyncFailed = 23223;
constexpr ULONG kLookAgain = 0xFFFFFFFF;   // within the driver only: the data request's pass is to be made again
constexpr ULONG kTransferSizeRefused = 23600;
constexpr ULONG kTransferCountFailed = 23680, kTransferLapFailed = 23700;

ULONG Channels(PBOARD_B_CONTEXT board)
{
    const USHORT channels = BrdBGetAoChannels(board);
    return channels != 0 ? channels : 1;
}

bool Running(PBOARD_B_CONTEXT board) { return (BrdBGetAoStatus(board) & BRDB_AO_RUNNING) != 0; }

bool BusMasterBoard(PBOARD_B_CONTEXT board) { return BrdBIsAoTransferModeSupported(board, BRDB_TRANSFER_USER_BUFFER) == 1; }

// ---------------------------------------------------------------------------------------
// Synchronised routines.

// Before the caller's samples go into the board memory: a ring-type memory starts empty; a
// FIFO-type memory keeps its data-count event quiet while it fills.
VOID IoctlAoSamplingDataSync2(PBOARD_B_CONTEXT board, ULONG savedMask)
{
    if (BrdBGetAoMemoryType(board) != kMemoryTypeFifo) {
        BrdBResetAoMemory(board);
    } else {
        BrdBSetMemIntMask(board, savedMask & ~kMemEventDataCount);
    }
}

VOID IoctlAoSamplingDataSync3(PBOARD_B_CONTEXT board, ULONG savedMask, ULONG scans, PULONG writePointer,
                              PULONG readPointer)
{
    if (BrdBGetAoMemoryType(board) != kMemoryTypeFifo) {
        BrdBSetAoMemoryStart(board, BrdBGetAoMemorySize(board) - Channels(board) * scans);
    } else {
        BrdBAckMemIntStatus(board, kMemEventDataCount);
        BrdBSetMemIntMask(board, savedMask);
    }
    BrdBSetAoSamplingTimes(board, scans);
    *writePointer = BrdBReadAoMemoryWritePointer(board);
    *readPointer = BrdBReadAoMemoryReadPointer(board);
}

VOID IoctlAoResetMemorySync(PBOARD_B_CONTEXT board)
{
    BrdBResetAoMemory(board);
    BrdBSetAoMemoryWritePointer(board, 0);
    BrdBSetAoMemoryReadPointer(board, 0);
    BrdBAckMemIntStatus(board, kMemAckReset);
}

// Each round of the data-count event starts again once more is held than its scan count.
VOID RearmDataCount(PBOARD_B_CONTEXT board, ULONG heldScans)
{
    if (BrdBGetAoEventSamplingTimes(board) < heldScans) BrdBUpdateAoStatus(board, 1, BRDB_AO_DATA_COUNT);
}

// ---------------------------------------------------------------------------------------
// Output data.

// What the first look at the board decided for a data request.
struct DataPlan {
    ULONG total = 0;           // samples of the request
    ULONG ringSamples = 0;     // size of the ring to make before the append; 0 none
};

// A ring the data request needs: none allocated, one of another size for a FIFO-type run that
// is not running (a running unit keeps the ring it moves from), or a new one per waveform.
ULONG RingNeeded(PBOARD_B_CONTEXT board, bool fifo, ULONG total)
{
    if (!fifo) return total;
    if (!BrdBIsAoBufferAllocated(board)) return BRDB_AO_RING_SAMPLES;
    if (BrdBGetAoBufferSize(board) != BRDB_AO_RING_SAMPLES && !Running(board)) return BRDB_AO_RING_SAMPLES;
    return 0;
}

// The checks of the set half, the same before the copy and again in the step that appends. An
// appended sample never reaches an unmoved one: the ring keeps one place free.
ULONG CheckData(PBOARD_B_CONTEXT board, ULONG samplingTimes, DataPlan* plan)
{
    const bool fifo = BrdBGetAoMemoryType(board) == kMemoryTypeFifo;
    if (!fifo && Running(board)) return APIERR_BUSY;
    const ULONG64 total = ULONG64(Channels(board)) * samplingTimes;
    // A waveform of no samples would leave the interrupt path an empty ring to repeat.
    if (!fifo && total == 0) return kNoRing;
    if (!BrdBIsAoDriverBufferMode(board)) {
        const ULONG64 size = BrdBGetAoMemorySize(board);
        const ULONG64 held = fifo ? ULONG64(Channels(board)) * IoctlAoSamplingDataSync(board) : 0;
        // The board counts what it holds from its two pointers, so a memory filled to the last
        // place would read as empty: a FIFO-type memory keeps one place free, as the ring does.
        if (total + held > (fifo ? size - 1 : size)) return kNoRoom;
        plan->total = ULONG(total);
        return APIERR_SUCCESS;
    }
    if (total > BRDB_AO_RING_SAMPLES) return kNoRoom;
    plan->total = ULONG(total);
    plan->ringSamples = RingNeeded(board, fifo, plan->total);
    if (fifo) {
        const bool fresh = plan->ringSamples != 0;
        const ULONG64 held = fresh ? 0 : BrdBGetAoBufferedCount(board);
        const ULONG64 size = fresh ? plan->ringSamples : BrdBGetAoBufferSize(board);
        if (held + total > size - 1) return kNoRoom;
    }
    return APIERR_SUCCESS;
}

// Pool of the request, given back at PASSIVE_LEVEL when the request ends.
struct PoolBlock {
    PVOID block = nullptr;
    ULONG tag = 0;
    ~PoolBlock()
    {
        if (block != nullptr) ExFreePoolWithTag(block, tag);
    }
};

// One pass of the set half: the first look (with the error state), the copy, then the append in
// one synchronised step. kLookAgain when the unit changed between the look and the append so that
// the copy no longer fits it (a reset or a channel count in the gap).
ULONG SetSamplingDataOnce(PDEVICE_EXTENSION ext, AO_REQUEST* block)
{
    DataPlan plan;
    AoRequest(ext, block, kIndexSetData, false, ClassA::Listed,
              [&](PBOARD_B_CONTEXT board) { return CheckData(board, block->samplingTimes, &plan); });
    if (block->status != APIERR_SUCCESS) return 0;

    PoolBlock data{nullptr, kDataTag};
    if (plan.total != 0) {
        data.block = ExAllocatePoolWithTag(NonPagedPool, SIZE_T(plan.total) * sizeof(ULONG), kDataTag);
        if (data.block == nullptr) {
            block->status = APIERR_NO_MEMORY;
            return 0;
        }
        if (!DevReadUserBuffer(data.block, block->dataBuffer, plan.total, sizeof(ULONG))) {
            block->status = DEVSTATUS_BAD_CALLER_BUFFER;
            return 0;
        }
    }
    PoolBlock fresh{nullptr, BRDB_AO_RING_TAG};
    if (plan.ringSamples != 0) {
        fresh.block = ExAllocatePoolWithTag(NonPagedPool, SIZE_T(plan.ringSamples) * sizeof(USHORT), BRDB_AO_RING_TAG);
        if (fresh.block == nullptr) {
            block->status = kNoRing;
            return 0;
        }
        RtlZeroMemory(fresh.block, SIZE_T(plan.ringSamples) * sizeof(USHORT));
    }

    PoolBlock replaced{nullptr, BRDB_AO_RING_TAG};
    const auto* samples = static_cast<const ULONG*>(data.block);
    const auto append = [&](PBOARD_B_CONTEXT board) -> ULONG {
        // Another request may have changed the unit since the first look.
        DataPlan now;
        const ULONG refused = CheckData(board, block->samplingTimes, &now);
        if (refused != APIERR_SUCCESS) return refused;
        if (now.total != plan.total) return kLookAgain;
        const ULONG scans = block->samplingTimes;
        const ULONG channels = Channels(board);
        if (!BrdBIsAoDriverBufferMode(board)) {
            const ULONG savedMask = BrdBGetMemIntMask(board);
            IoctlAoSamplingDataSync2(board, savedMask);
            for (ULONG i = 0; i < plan.total; ++i) BrdBWriteAoFifo(board, samples[i]);
            BrdBAddAoWrittenCount(board, scans);
            ULONG writePointer = 0, readPointer = 0;
            IoctlAoSamplingDataSync3(board, savedMask, scans, &writePointer, &readPointer);
            ULONG held = writePointer - readPointer;
            if (readPointer > writePointer) held += BrdBGetAoMemorySize(board);
            RearmDataCount(board, held / channels);
            return APIERR_SUCCESS;
        }
        if (now.ringSamples != 0) {
            if (fresh.block == nullptr || now.ringSamples != plan.ringSamples) return kLookAgain;
            replaced.block = BrdBDetachAoBuffer(board);
            BrdBAttachAoBuffer(board, static_cast<PUSHORT>(fresh.block), now.ringSamples);
            fresh.block = nullptr;
        }
        if (BrdBGetAoMemoryType(board) != kMemoryTypeFifo) BrdBSetAoSamplingTimes(board, scans);
        BrdBWriteAoBuffer(board, plan.total, samples);
        RearmDataCount(board, BrdBGetAoBufferedCount(board) / channels + BrdBGetAoMemorySamples(board));
        return APIERR_SUCCESS;
    };
    // The error state was tested in the first look: a power cycle since then comes after this
    // request, which goes on to its append.
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(ext, [&](PBOARD_B_CONTEXT board) { status = append(board); });
    if (status != kLookAgain) block->status = status;
    return status;
}

// A request that changed the unit in a pass's gap came before this one, which looks again as it
// would after it; a few passes at most, then the request is refused as out of step with the unit.
ULONG SetSamplingData(PDEVICE_EXTENSION ext, AO_REQUEST* block)
{
    constexpr ULONG kPasses = 4;
    for (ULONG pass = 1;; ++pass) {
        const ULONG status = SetSamplingDataOnce(ext, block);
        if (status != kLookAgain) break;
        if (pass == kPasses) {
            block->status = kDataSyncFailed;
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Bus-master transfer position.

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

// The AO transfer position as count and lap of the caller's buffer; FALSE when it cannot be read.
BOOLEAN TransferPosition(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board, PULONG count, PULONG lap)
{
    ULONG low = 0, high = 0;
    if (BmGetTransferStatus(&ext->bm, kBmAo, &low, &high) != 0) return FALSE;
    const ULONG64 position = (ULONG64(high) << 32) | low;
    const ULONG size = BrdBGetAoTransferDataSize(board);
    *count = size != 0 ? ULONG(position % size) : 0;
    *lap = size != 0 ? ULONG(position / size) : 0;
    return TRUE;
}

enum class Position { Count, Lap };

// The transfer count or lap, read synchronised under `lock`. The input's flush and packet
// update have no part in it: they move the analog input's data, and the output position is
// not an input position.
ULONG TransferRequest(PDEVICE_EXTENSION ext, AO_REQUEST* block, Position what)
{
    const bool count = what == Position::Count;
    const ULONG failed = count ? kTransferCountFailed : kTransferLapFailed;
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) {
        block->status = devError;
        return 0;
    }
    if (ext->boardClass != BOARD_CLASS_B) {
        block->status = APIERR_NOT_SUPPORTED;
        return 0;
    }
    ULONG status = APIERR_NO_BOARD_OBJECT;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (PBOARD_B_CONTEXT board = ext->boardB) {
        Synchronized(ext, [&] {
            if (!BrdBIsFuncSupported(board, count ? kIndexTransferCount : kIndexTransferLap)) {
                status = APIERR_NOT_SUPPORTED;
                return;
            }
            status = APIERR_SUCCESS;
            if (BrdBGetAoTransferMode(board) != BRDB_TRANSFER_USER_BUFFER) {
                if (count) block->transferCount = 0;
                else block->transferLap = 0;
            } else if (BusMasterBoard(board)) {
                ULONG position = 0, laps = 0;
                if (!TransferPosition(ext, board, &position, &laps)) {
                    status = failed;
                    return;
                }
                if (count) block->transferCount = position;
                else block->transferLap = laps;
            }
        });
    }
    KeReleaseSpinLock(&ext->lock, irql);
    block->status = status;
    return 0;
}

}  // namespace

// Samples per channel the unit holds: in the board memory, and in the driver ring ahead of it.
ULONG ao_request::IoctlAoSamplingDataSync(PBOARD_B_CONTEXT board)
{
    const ULONG channels = Channels(board);
    if (!BrdBIsAoDriverBufferMode(board)) {
        const ULONG held = BrdBGetAoMemorySamples(board);
        // A ring-type board memory is made the size of the waveform the data request wrote, so
        // the write pointer comes round to the read pointer and the pointers read as empty: the
        // memory holds that waveform until the memory reset (which clears the written count).
        if (held != 0 || BrdBGetAoMemoryType(board) == kMemoryTypeFifo || BrdBGetAoWrittenCount(board) == 0) return held;
        const ULONG size = BrdBGetAoMemorySize(board);
        const ULONG start = board->mem.aoRingStart;
        return start < size && channels != 0 ? (size - start) / channels : 0;
    }
    if (BrdBGetAoMemoryType(board) == kMemoryTypeFifo)
        return BrdBGetAoMemorySamples(board) + BrdBGetAoBufferedCount(board) / channels;
    const ULONG waveform = BrdBGetAoBufferSize(board) / channels;
    if (waveform == 0) return 0;
    const ULONG held = (BrdBGetAoBufferedCount(board) / channels + BrdBGetAoMemorySamples(board)) % waveform;
    // A whole waveform appended brings the write index round to the read index: the ring then
    // holds that waveform, not nothing.
    return held == 0 && !BrdBIsAoBufferEmpty(board) ? waveform : held;
}

ULONG ao_request::IoctlAoGetSamplingCountSync(PBOARD_B_CONTEXT board)
{
    const ULONG channels = Channels(board);
    const bool fifo = BrdBGetAoMemoryType(board) == kMemoryTypeFifo;
    if (!BrdBIsAoDriverBufferMode(board)) {
        if (fifo) return BrdBGetAoWrittenCount(board) - BrdBGetAoMemorySamples(board);
        return BrdBReadAoMemoryReadPointer(board) / channels;
    }
    const ULONG size = BrdBGetAoBufferSize(board);
    const ULONG read = BrdBGetAoBufferReadLap(board) * size + BrdBGetAoBufferReadIndex(board) - BrdBGetAoMemoryUsed(board);
    if (fifo) return read / channels;
    return size != 0 ? (read % size) / channels : 0;
}

ULONG IoctlAoSamplingData(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    if (Block->setGet == 0) return SetSamplingData(Ext, Block);
    AoRequest(Ext, Block, kIndexGetData, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->samplingTimes = IoctlAoSamplingDataSync(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoGetSamplingCount(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, kIndexSamplingCount, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->samplingCount = IoctlAoGetSamplingCountSync(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoResetMemory(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, kIndexResetMemory, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        IoctlAoResetMemorySync(board);
        BrdBSetAoRepeatCount(board, 0);
        BrdBSetAoRepeatCountBase(board, 0);
        BrdBUpdateAoStatus(board, 1, BRDB_AO_DATA_COUNT);
        BrdBClearAoWrittenCount(board);
        if (BrdBIsAoDriverBufferMode(board) && BrdBIsAoBufferAllocated(board)) BrdBClearAoBuffer(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

// The unit runs, or a start of it is under way: in user-buffer mode a start marks the unit
// running only once its channel runs. Under `lock`.
static bool Taken(PDEVICE_EXTENSION ext, PBOARD_B_CONTEXT board) { return Running(board) || ext->aoStarting != 0; }

// The bus-master set-up waits for its adapter channel between two holds of `lock`. A start that
// came in that gap is found as the running test finds one: a channel that runs before the list
// is loaded refuses the set-up as busy, and a run started once the list was loaded runs over this
// transfer and came after the set-up, whose last step binds the transfer as before that start.
// The error state was tested in the first hold: a power cycle since then comes after the set-up.
ULONG IoctlAoSetTransferData(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    bool busMaster = false;
    USHORT memoryType = 0;
    AoRequest(Ext, Block, kIndexSetTransferData, true, ClassA::NotListed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (Taken(Ext, board)) return APIERR_BUSY;
        if (Block->transferSize > BrdBGetMaxTransferDataSize()) return kTransferSizeRefused;   // negative ones too
        busMaster = BusMasterBoard(board);
        memoryType = BrdBGetAoMemoryType(board) != kMemoryTypeFifo ? 1 : 0;   // any non-zero type is the ring
        return APIERR_SUCCESS;
    });
    if (Block->status != APIERR_SUCCESS) return 0;
    if (busMaster) {
        // The bus-master set-up takes its own locks: outside `lock`. A channel it refuses is
        // reported as a refusal, never as success.
        switch (BmSetupTransfer(&Ext->bm, Block->processId, kBmAo, kBmWordBytes, Block->transferBuffer,
                                Block->transferSize, memoryType)) {
        case BM_BAD_ARGUMENT: Block->status = 23603; return 0;
        case BM_NO_MEMORY: Block->status = 23602; return 0;
        case BM_CHANNEL_REFUSED: Block->status = 23605; return 0;
        case BM_CHANNEL_RUNNING: {
            bool started = false;
            DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) { started = Taken(Ext, board); });
            Block->status = started ? APIERR_BUSY : 23604;
            return 0;
        }
        case BM_LIST_MISMATCH: Block->status = 23601; return 0;
        default: break;
        }
    }
    ULONG bound = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        const bool taken = Taken(Ext, board);
        if (taken && !busMaster) {
            bound = APIERR_BUSY;
            return;
        }
        if (busMaster) {
            const ULONG channels = Channels(board);
            USHORT attached = 0, second = 0;
            BrdBGetAoAttachedData(board, &attached, &second);
            BrdBSetAoSamplingTimes(board, Block->transferSize / (channels / 2 + (channels & 1) + attached));
            if (!taken) Ext->aoBmActive = 0;
        }
        BrdBSetAoTransferData(board, Block->transferSize, Block->transferBuffer);
        bound = APIERR_SUCCESS;
    });
    Block->status = bound;
    return 0;
}

ULONG IoctlAoGetTransferCount(PDEVICE_EXTENSION Ext, AO_REQUEST* Block) { return TransferRequest(Ext, Block, Position::Count); }

ULONG IoctlAoGetTransferLap(PDEVICE_EXTENSION Ext, AO_REQUEST* Block) { return TransferRequest(Ext, Block, Position::Lap); }
