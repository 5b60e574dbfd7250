// Handlers of the analog-input requests (see AiRequests.h): the common pattern of error state,
// `lock` and the synchronised board routine, with the differences each request has.

#include "AiRequests.h"

#include "Ai2.h"
#include "AiRequestBlocks2.h"
#include "DeviceServices.h"
#include "Units2.h"

namespace {

template <typename Block>
using Routine = LONG (*)(BOARD_STATE2*, Block*);

// The common handler pattern: the error state, else the board routine under `lock` and
// synchronised with the interrupt; its result goes into the block's status field.
template <typename Block>
NTSTATUS Common(PDEVICE_EXTENSION2 ext, PVOID buffer, Routine<Block> routine)
{
    auto* block = static_cast<Block*>(buffer);
    if (const ULONG error = Dev2RequestError(ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    struct Frame {
        Block* block;
        Routine<Block> routine;
    } frame{block, routine};
    Dev2EnterBoardGate(ext);
    block->status = ULONG(Dev2CallBoard(
        ext, [](BOARD_STATE2* board, PVOID context) -> LONG {
            auto* f = static_cast<Frame*>(context);
            return f->routine(board, f->block);
        },
        &frame));
    Dev2LeaveBoardGate(ext);
    return STATUS_SUCCESS;
}

// The pattern without the synchronised call: the routine runs under `lock` alone.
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
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetResolution(b, &r->value); });
}
NTSTATUS IoctlAiSetInputMethod(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetInputMethod(b, r->value); });
}
NTSTATUS IoctlAiGetInputMethod(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetInputMethod(b, &r->value); });
}
NTSTATUS IoctlAiGetMaxChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetMaxChannels(b, &r->value); });
}
NTSTATUS IoctlAiSetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetChannels(b, r->value); });
}
NTSTATUS IoctlAiGetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetChannels(b, &r->value); });
}
NTSTATUS IoctlAiSetChannelSequence(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2SetChannelSequence(b, r->channel, r->value); });
}
NTSTATUS IoctlAiGetChannelSequence(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2GetChannelSequence(b, r->channel, &r->value); });
}
NTSTATUS IoctlAiSetChannelEnable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2SetChannelEnable(b, r->channel, r->value); });
}
NTSTATUS IoctlAiGetChannelEnable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CH_REQUEST2* r) { return Ai2GetChannelEnable(b, r->channel, &r->value); });
}
NTSTATUS IoctlAiSetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CR_REQUEST2* r) { return Ai2SetRange(b, r->channel, r->range); });
}
NTSTATUS IoctlAiGetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CR_REQUEST2* r) { return Ai2GetRange(b, r->channel, &r->range); });
}
NTSTATUS IoctlAiSetRangeAll(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CR_REQUEST2* r) { return Ai2SetRangeAll(b, r->range); });
}
NTSTATUS IoctlAiSetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    const NTSTATUS status = Common<AI_V16_REQUEST2>(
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
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetTransferMode(b, &r->value); });
}
NTSTATUS IoctlAiSetAttachedData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2SetAttachedData(b, ULONG(r->value)); });
}
NTSTATUS IoctlAiGetSamplingDataSize(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetSamplingDataSize(b, &r->value); });
}
NTSTATUS IoctlAiSetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetMemoryType(b, r->value); });
}
NTSTATUS IoctlAiGetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetMemoryType(b, &r->value); });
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
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetClockType(b, r->value); });
}
NTSTATUS IoctlAiGetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetClockType(b, &r->value); });
}
NTSTATUS IoctlAiSetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2SetSamplingClock(b, r->clock); });
}
NTSTATUS IoctlAiGetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2GetSamplingClock(b, &r->clock); });
}
NTSTATUS IoctlAiSetScanClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2SetScanClock(b, r->clock); });
}
NTSTATUS IoctlAiGetScanClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_CLK_REQUEST2* r) { return Ai2GetScanClock(b, &r->clock); });
}
NTSTATUS IoctlAiSetEdgeSelect(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetEdgeSelect(b, r->value); });
}
NTSTATUS IoctlAiGetEdgeSelect(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetEdgeSelect(b, &r->value); });
}
NTSTATUS IoctlAiSetTransferBlock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_BLK_REQUEST2* r) { return Ai2SetTransferBlock(b, r->mode, r->value); });
}
NTSTATUS IoctlAiGetTransferBlock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_BLK_REQUEST2* r) { return Ai2GetTransferBlock(b, &r->mode, &r->value); });
}
NTSTATUS IoctlAiGetImpedance(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_IMPEDANCE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_IMPEDANCE_REQUEST2* r) {
        return Ai2GetImpedance(b, r->channels, r->count, r->units, r->values);
    });
}
NTSTATUS IoctlAiSetChannelOptions(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_OPTIONS_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_OPTIONS_REQUEST2* r) {
        return Ai2SetChannelOptions(b, r->channels, r->count, r->kinds, r->values, r->units);
    });
}
NTSTATUS IoctlAiGetChannelOptions(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_OPTIONS_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_OPTIONS_REQUEST2* r) {
        return Ai2GetChannelOptions(b, r->channels, r->count, r->units, r->kinds, r->values, r->seconds);
    });
}

// ----- conversions, acquisition, status and counters

NTSTATUS IoctlAiSingle(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_SINGLE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_SINGLE_REQUEST2* r) {
        return Ai2SingleConversion(b, r->channel, &r->value);
    });
}
NTSTATUS IoctlAiSingleEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_SINGLE_EX_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_SINGLE_EX_REQUEST2* r) {
        (void)Ai2GetRange(b, r->channel, &r->range);
        (void)Ai2GetResolution(b, &r->resolution);
        return Ai2SingleConversion(b, r->channel, &r->value);
    });
}
NTSTATUS IoctlAiMulti(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_MULTI_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_MULTI_REQUEST2* r) {
        return Ai2MultiConversion(b, r->count, r->values);
    });
}
NTSTATUS IoctlAiMultiEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_MULTI_EX_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_MULTI_EX_REQUEST2* r) {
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
        if (Ext->board.model->busKind == BUS_KIND_PCI_PORT) Ai2StartBusMaster(&Ext->board);
        block->status = ULONG(Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ai2Start(b); }, nullptr));
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
    return STATUS_SUCCESS;
}
NTSTATUS IoctlAiStop(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_S_REQUEST2*) { return Ai2Stop(b); });
}
NTSTATUS IoctlAiGetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetStatus(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiResetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_S_REQUEST2*) { return Ai2ResetStatus(b); });
}
NTSTATUS IoctlAiResetMemory(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_S_REQUEST2*) { return Ai2ResetMemory(b); });
}
NTSTATUS IoctlAiGetSamplingCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The port board's flush of the module's input buffers before, and the completion of the
    // unit's event requests after, come with the module's transfers and the unit's events.
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetSamplingCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetStopTriggerCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetStopTriggerCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetTransferCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetTransferCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetTransferLap(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetTransferLap(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetStopTriggerTransferCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetStopTriggerTransferCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
NTSTATUS IoctlAiGetRepeatCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetRepeatCount(b, reinterpret_cast<PULONG>(&r->value));
    });
}
