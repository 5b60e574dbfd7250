// Handlers of the analog-input requests (see AiRequests.h): the common pattern of error state,
// `lock` and the synchronised board routine, with the differences each request has.

#include "AiRequests.h"

#include "AiModule.h"
#include "BusMaster2.h"
#include "AiScatter.h"

#include "Ai2.h"
#include "AiRequestBlocks2.h"
#include "DeviceServices.h"
#include "Units2.h"

namespace {

// A direct request that arrives while a run writes the held buffer (the system's
// STATUS_DEVICE_BUSY): it completes at once with this, and the held one stays.
constexpr NTSTATUS AI2_DEVICE_BUSY = NTSTATUS(0x80000011);

template <typename Block>
using Routine = LONG (*)(BOARD_STATE2*, Block*);

// The common pattern without the synchronised call: the routine runs under `lock` alone.
template <typename Block>
NTSTATUS Locked(PDEVICE_EXTENSION2 ext, PVOID buffer, Routine<Block> routine)
{
    auto* block = static_cast<Block*>(buffer);
    if (const ULONG error = Dev2RequestError(ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    const ULONG error = Dev2RequestError(ext);
    block->status = error != DEV2ERR_NONE ? error : ULONG(routine(&ext->board, block));
    KeReleaseSpinLock(&ext->lock, irql);
    Dev2LeaveBoardGate(ext);
    return STATUS_SUCCESS;
}

}  // namespace

// ----- settings

NTSTATUS IoctlAiGetResolution(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetResolution(b, &r->value); });
}
NTSTATUS IoctlAiSetInputMethod(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetInputMethod(b, r->value); });
}
NTSTATUS IoctlAiGetInputMethod(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetInputMethod(b, &r->value); });
}
NTSTATUS IoctlAiGetMaxChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetMaxChannels(b, &r->value); });
}
NTSTATUS IoctlAiSetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetChannels(b, r->value); });
}
NTSTATUS IoctlAiGetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetChannels(b, &r->value); });
}
NTSTATUS IoctlAiSetChannelSequence(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2SetChannelSequence(b, r->channel, r->value); });
}
NTSTATUS IoctlAiGetChannelSequence(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2GetChannelSequence(b, r->channel, &r->value); });
}
NTSTATUS IoctlAiSetChannelEnable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2SetChannelEnable(b, r->channel, r->value); });
}
NTSTATUS IoctlAiGetChannelEnable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2GetChannelEnable(b, r->channel, &r->value); });
}
NTSTATUS IoctlAiSetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CR_REQUEST2* r) { return Ai2SetRange(b, r->channel, r->range); });
}
NTSTATUS IoctlAiGetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CR_REQUEST2* r) { return Ai2GetRange(b, r->channel, &r->range); });
}
NTSTATUS IoctlAiSetRangeAll(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CR_REQUEST2* r) { return Ai2SetRangeAll(b, r->range); });
}
NTSTATUS IoctlAiSetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    const NTSTATUS status = Dev2CommonHandler<AI_V16_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetTransferMode(b, r->value); });
    if (static_cast<AI_V16_REQUEST2*>(Block)->status == 0) {
        // A new mode ends the user-buffer transfer: under `lock`, but not at the interrupt's
        // level, where a request may not be completed nor a list freed.
        Dev2EnterBoardGate(Ext);
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        if (Dev2IsBoardRow(&Ext->board)) Ai2ReleaseTransfer(&Ext->board, 1);
        KeReleaseSpinLock(&Ext->lock, irql);
        Dev2LeaveBoardGate(Ext);
    }
    return status;
}
NTSTATUS IoctlAiGetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetTransferMode(b, &r->value); });
}
NTSTATUS IoctlAiSetAttachedData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2SetAttachedData(b, ULONG(r->value)); });
}
NTSTATUS IoctlAiGetSamplingDataSize(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetSamplingDataSize(b, &r->value); });
}
NTSTATUS IoctlAiSetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetMemoryType(b, r->value); });
}
NTSTATUS IoctlAiGetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetMemoryType(b, &r->value); });
}
NTSTATUS IoctlAiSetMemorySize(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Locked<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2SetMemorySize(b, r->value); });
}
NTSTATUS IoctlAiGetMemorySize(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Locked<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2GetMemorySize(b, &r->value); });
}
NTSTATUS IoctlAiSetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetClockType(b, r->value); });
}
NTSTATUS IoctlAiGetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetClockType(b, &r->value); });
}
NTSTATUS IoctlAiSetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2SetSamplingClock(b, r->clock); });
}
NTSTATUS IoctlAiGetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2GetSamplingClock(b, &r->clock); });
}
NTSTATUS IoctlAiSetScanClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2SetScanClock(b, r->clock); });
}
NTSTATUS IoctlAiGetScanClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2GetScanClock(b, &r->clock); });
}
NTSTATUS IoctlAiSetEdgeSelect(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetEdgeSelect(b, r->value); });
}
NTSTATUS IoctlAiGetEdgeSelect(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetEdgeSelect(b, &r->value); });
}
NTSTATUS IoctlAiSetTransferBlock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_BLK_REQUEST2* r) { return Ai2SetTransferBlock(b, r->mode, r->value); });
}
NTSTATUS IoctlAiGetTransferBlock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_BLK_REQUEST2* r) { return Ai2GetTransferBlock(b, &r->mode, &r->value); });
}
NTSTATUS IoctlAiGetImpedance(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_IMPEDANCE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_IMPEDANCE_REQUEST2* r) {
        return Ai2GetImpedance(b, r->channels, r->count, r->units, r->values);
    });
}
NTSTATUS IoctlAiSetChannelOptions(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_OPTIONS_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_OPTIONS_REQUEST2* r) {
        return Ai2SetChannelOptions(b, r->channels, r->count, r->kinds, r->values, r->units);
    });
}
NTSTATUS IoctlAiGetChannelOptions(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_OPTIONS_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_OPTIONS_REQUEST2* r) {
        return Ai2GetChannelOptions(b, r->channels, r->count, r->units, r->kinds, r->values, r->seconds);
    });
}

// ----- conversions, acquisition, status and counters

NTSTATUS IoctlAiSingle(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_SINGLE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_SINGLE_REQUEST2* r) {
        return Ai2SingleConversion(b, r->channel, &r->value);
    });
}
NTSTATUS IoctlAiSingleEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_SINGLE_EX_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_SINGLE_EX_REQUEST2* r) {
        (void)Ai2GetRange(b, r->channel, &r->range);
        (void)Ai2GetResolution(b, &r->resolution);
        return Ai2SingleConversion(b, r->channel, &r->value);
    });
}
NTSTATUS IoctlAiMulti(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_MULTI_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_MULTI_REQUEST2* r) {
        return Ai2MultiConversion(b, r->count, r->values);
    });
}
NTSTATUS IoctlAiMultiEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_MULTI_EX_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_MULTI_EX_REQUEST2* r) {
        (void)Ai2GetResolution(b, &r->resolution);
        const USHORT codes = r->count < 256 ? r->count : 256;   // no more codes than the block holds
        for (USHORT j = 0; j < codes; ++j) (void)Ai2GetRange(b, j, &r->ranges[j]);
        return Ai2MultiConversion(b, r->count, r->values);
    });
}
NTSTATUS IoctlAiStart(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<AI_ST_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const ULONG error = Dev2RequestError(Ext);
    if (error != DEV2ERR_NONE) {
        block->status = error;
    } else {
        // The port board's module is driven only for a start that goes ahead: a refused start
        // would otherwise reset channel 1 under another caller's run, or leave it running with
        // no run behind it. Nothing under `lock` makes an idle unit busy or refusing meanwhile.
        LONG status = 0;
        if (Ext->board.model->busKind == BUS_KIND_PCI_PORT) {
            status = Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2StartRefusal(b); }, nullptr);
            if (status == 0) Ai2StartBusMaster(&Ext->board);
        }
        if (status == 0) status = Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2Start(b); }, nullptr);
        block->status = ULONG(status);
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
    return STATUS_SUCCESS;
}
NTSTATUS IoctlAiStop(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_S_REQUEST2*) { return Ai2Stop(b); });
}
NTSTATUS IoctlAiGetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetStatus(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiResetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_S_REQUEST2*) { return Ai2ResetStatus(b); });
}
NTSTATUS IoctlAiResetMemory(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_S_REQUEST2*) { return Ai2ResetMemory(b); });
}
NTSTATUS IoctlAiGetSamplingCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The port board: the module's input buffers flushed first, so that the count sees what
    // the engine wrote; the events the count records complete their waits after. The row is
    // read under `lock`, where a board row removal has not retired keeps its model: removal
    // (and a restart) forgets the model after retiring the board, outside `lock`.
    bool port = false;
    if (Dev2RequestError(Ext) == DEV2ERR_NONE) {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        port = Dev2IsBoardRow(&Ext->board) && Ext->board.model->busKind == BUS_KIND_PCI_PORT;
        if (port) (void)Bm2FlushInput(&Ext->board.bm);
        KeReleaseSpinLock(&Ext->lock, irql);
    }
    const NTSTATUS status = Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetSamplingCount(b, reinterpret_cast<PULONG>(&r->value));
    });
    if (port) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLockAtDpcLevel(&Ext->lock);
        if (Dev2IsBoardRow(&Ext->board)) Dpc2CompleteEventIrps(&Ext->board);
        KeReleaseSpinLockFromDpcLevel(&Ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
    }
    return status;
}
NTSTATUS IoctlAiGetStopTriggerCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetStopTriggerCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetTransferCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetTransferCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetTransferLap(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetTransferLap(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetStopTriggerTransferCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetStopTriggerTransferCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetRepeatCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetRepeatCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}

// ----- sample data and the caller's buffer

namespace {

struct FetchPass {
    ULONG wanted;
    PVOID caller;
};

LONG RunFetchPass(PDEVICE_EXTENSION2 ext, FetchPass* pass)
{
    return Dev2SyncBoard(
        ext,
        [](BOARD_STATE2* b, PVOID context) {
            auto* p = static_cast<FetchPass*>(context);
            return Ai2FetchSamples(b, &p->wanted, p->caller);
        },
        pass);
}

// Mode 1 of a sample-data request, under `lock`: passes from the start of the held buffer
// while scans are wanted, then the held request ends. A bus-master row makes one pass (its
// passes only account for data the board wrote and never reduce the count). The scans
// delivered go into *Scans; the result is the passes' status or the short-count code.
LONG FetchAll(PDEVICE_EXTENSION2 ext, PULONG scans, PVOID caller, LONG shortCode, LONG aboveMemoryCode)
{
    BOARD_STATE2& board = ext->board;
    AI_STATE2& ai = board.ai;
    const ULONG asked = *scans;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ai.aiTransferLock);
    ai.aiUserBuffer = caller;
    ai.aiReadPosition = 0;
    KeReleaseSpinLock(&ai.aiTransferLock, irql);
    FetchPass pass{asked, caller};
    LONG status = 0;
    const bool busMaster = board.model->aiRow->path != AI2_PATH_MEMORY;
    do {
        status = RunFetchPass(ext, &pass);
    } while (status == 0 && pass.wanted != 0 && !busMaster);
    const ULONG delivered = busMaster ? (status == 0 ? asked : 0) : ai.aiReadPosition / ai.aiChannelCount;
    if (status == 0 && delivered != asked) status = asked > board.model->aiRow->boardMemory ? aboveMemoryCode : shortCode;
    *scans = delivered;
    (void)Ai2ReleaseTransfer(&board, 1);
    return status;
}

// The sample-data requests' frame: the error state, then under one `lock` for the whole
// request no channels or the body. Body runs under it and gives the status.
template <typename Block, typename Body>
NTSTATUS SampleData(PDEVICE_EXTENSION2 ext, Block* block, LONG noChannels, Body body)
{
    if (const ULONG error = Dev2RequestError(ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    // The channel count is read under the lock: a reset of another caller writes it in its
    // synchronised call.
    const ULONG error = Dev2RequestError(ext);
    if (error != DEV2ERR_NONE) {
        block->status = error;
    } else if (ext->board.ai.aiChannelCount == 0) {
        block->scans = 0;
        block->status = ULONG(noChannels);
    } else {
        block->status = ULONG(body());
    }
    KeReleaseSpinLock(&ext->lock, irql);
    Dev2LeaveBoardGate(ext);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoctlAiGetSamplingData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<AI_SAMPLING_DATA_REQUEST2*>(Block);
    PVOID caller = reinterpret_cast<PVOID>(ULONG_PTR(block->buffer));
    return SampleData(Ext, block, AI2ERR_FETCH_SHORT, [&]() -> LONG {
        if (block->mode == 0) {
            FetchPass pass{block->scans, caller};   // the block's count stays as sent
            return RunFetchPass(Ext, &pass);
        }
        if (block->mode != 1) return APIERR2_NOT_SUPPORTED;
        LONG status = FetchAll(Ext, &block->scans, caller, AI2ERR_FETCH_SHORT, AI2ERR_FETCH_ABOVE_MEMORY);
        return status;
    });
}

NTSTATUS IoctlAiGetSamplingDataEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<AI_SAMPLING_DATA_EX_REQUEST2*>(Block);
    PVOID caller = reinterpret_cast<PVOID>(ULONG_PTR(block->buffer));
    return SampleData(Ext, block, AI2ERR_FETCH_EX_SHORT, [&]() -> LONG {
        struct Codes {
            AI_SAMPLING_DATA_EX_REQUEST2* block;
            bool all;   // mode 1: every channel of the scan; mode 0: the enabled ones
        } codes{block, block->mode == 1};
        if (block->mode > 1) return APIERR2_NOT_SUPPORTED;
        const LONG filled = Dev2SyncBoard(
            Ext,
            [](BOARD_STATE2* b, PVOID context) -> LONG {
                auto* f = static_cast<Codes*>(context);
                if (const LONG status = Ai2GetResolution(b, &f->block->resolution)) return status;
                const AI_STATE2& a = b->ai;
                const bool mask = b->model->aiRow->selection == AI2_SELECT_MASK;
                ULONG filledCodes = 0;
                for (USHORT j = 0; j < AI2_CHANNELS_MAX && filledCodes < a.aiChannelCount; ++j) {
                    USHORT channel = j;
                    if (f->all) {
                        if (j >= a.aiChannelCount) break;
                        channel = mask ? a.aiChannelList[j] : j;
                    } else if (mask) {
                        USHORT enabled = 0;
                        (void)Ai2GetChannelEnable(b, j, &enabled);
                        if (enabled == 0) {
                            if (j + 1u >= b->model->aiChannels) break;
                            continue;
                        }
                    }
                    const LONG status = Ai2GetRange(b, channel, &f->block->ranges[filledCodes]);
                    if (status != 0 && (f->all || status != AI2ERR_RANGE_CHANNEL)) return status;
                    if (status != 0) break;
                    ++filledCodes;
                }
                return 0;
            },
            &codes);
        if (filled != 0 || block->mode == 0) return filled;
        const LONG status = FetchAll(Ext, &block->scans, caller, AI2ERR_FETCH_EX_SHORT, AI2ERR_FETCH_EX_ABOVE_MEMORY);
        return status == AI2ERR_FETCH_EMPTY ? AI2ERR_FETCH_EX_EMPTY : status;
    });
}

NTSTATUS IoctlAiSetTransferData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<AI_TRANSFER_DATA_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(Ext);
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const ULONG error = Dev2RequestError(Ext);
    PVOID buffer = reinterpret_cast<PVOID>(ULONG_PTR(block->buffer));
    block->status = error != DEV2ERR_NONE ? error : ULONG(Ai2SetTransferData(&Ext->board, block->size, buffer, block->eventArgument));
    const bool module = block->status == 0 && Ext->board.model->aiRow->path == AI2_PATH_MODULE;
    const bool scatter = block->status == 0 && Ext->board.model->aiRow->path == AI2_PATH_SCATTER;
    KeReleaseSpinLock(&Ext->lock, irql);
    if (scatter) Ai2PrepareScatterList(Ext);
    // The port board's module waits for its adapter channel: below DISPATCH_LEVEL, outside
    // `lock`; the board gate keeps the other requests of the device out meanwhile.
    if (module) block->status = ULONG(Ai2SetupModuleTransfer(Ext, block->size, buffer, block->eventArgument));
    Dev2LeaveBoardGate(Ext);
    return STATUS_SUCCESS;
}

namespace {

// Whether a run writes the held buffer, read synchronised with the interrupt: the end of a run
// clears the running bit at interrupt time.
bool TransferInUseNow(PDEVICE_EXTENSION2 Ext)
{
    return Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return LONG(Ai2TransferInUse(b)); }, nullptr) != 0;
}

}  // namespace

NTSTATUS IoctlAiBmCancel(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // No error-state test: a device in an error state still lets its caller's buffer go.
    auto* block = static_cast<AI_S_REQUEST2*>(Block);
    Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (!Dev2IsBoardRow(&Ext->board)) block->status = APIERR2_NOT_SUPPORTED;
    else if (TransferInUseNow(Ext)) block->status = APIERR2_BUSY;   // the board writes it: stop first
    else block->status = ULONG(Ai2ReleaseTransfer(&Ext->board, 1));
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlAiBmTransfer(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    (void)Block;
    if (Dev2RequestError(Ext) != DEV2ERR_NONE) return STATUS_SUCCESS;   // nothing held
    PMDL mdl = Irp->MdlAddress;
    const MODEL_TABLE2* model = Ext->board.model;   // read again under `lock` below
    const bool pcie = model != nullptr && model->busKind == BUS_KIND_PCIE;
    if (pcie && mdl == nullptr) return STATUS_INVALID_PARAMETER;
    // The board and the fetches write this buffer, which the request locked for reading only:
    // its pages are locked again, for writing, and every write goes through that lock. A
    // buffer the caller may not write is refused before anything is held.
    PMDL writeMdl = nullptr;
    if ((pcie || (model != nullptr && model->busKind == BUS_KIND_PCI_PORT)) && mdl != nullptr) {
        const NTSTATUS locked = Bm2LockForWriting(mdl, &writeMdl);
        if (!NT_SUCCESS(locked)) return locked;
    }
    Dev2EnterBoardGate(Ext);
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    NTSTATUS status = STATUS_SUCCESS;
    if (!Dev2IsBoardRow(&Ext->board) || Dev2RequestError(Ext) != DEV2ERR_NONE) {
        status = STATUS_SUCCESS;
    } else if (TransferInUseNow(Ext)) {
        status = AI2_DEVICE_BUSY;   // the held buffer stays with the run that writes it
    } else {
        (void)Ai2ReleaseTransfer(&Ext->board, 1);
        status = Ai2AttachDirectIrp(&Ext->board, Irp, writeMdl);
        writeMdl = nullptr;   // the attach's from here on
    }
    KeReleaseSpinLockFromDpcLevel(&Ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);
    Dev2LeaveBoardGate(Ext);
    Bm2UnlockForWriting(&writeMdl);   // nothing held
    return status;
}
