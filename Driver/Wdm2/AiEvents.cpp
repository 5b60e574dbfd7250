// Analog-input event settings (see AiEvents.h).

#include "AiEvents.h"

#include "AiRequestBlocks2.h"
#include "AiUnit2.h"
#include "BusMaster2.h"
#include "DeviceServices.h"
#include "Units2.h"

using namespace ai2;

namespace {

// The setter below uses this number twice, to enable the comparator and to load its count, so both
// steps address the same one.
constexpr ULONG kDataCountComparator = 0;

bool HasChannels(const BOARD_STATE2* board) { return board->model->aiChannels != 0; }

}  // namespace

LONG Ai2SetEvent(BOARD_STATE2* Board, ULONG Mask)
{
    // A row that allows no events has no event setting at all, so even a mask of 0 is refused
    // here.
    if (!HasChannels(Board) || Row(Board).allowedEvents == 0) return APIERR2_NOT_SUPPORTED;
    // One allowed bit is enough: with 0x3 allowed, 0x5 passes because 0x5 & 0x3 is 0x1, and it is
    // stored unchanged. A mask of 0 also passes and clears the setting. This test precedes the
    // running test, so a bad mask gets its own code even during a run.
    if (Mask != 0 && (Mask & Row(Board).allowedEvents) == 0) return AI2ERR_EVENT_MASK;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Board->ai.aiEventMask = Mask;
    return 0;
}

LONG Ai2GetEvent(BOARD_STATE2* Board, PULONG Mask)
{
    // There is no running test, so the mask can be read during a run. A refusal leaves *Mask
    // untouched.
    if (!HasChannels(Board) || Row(Board).allowedEvents == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Mask = Board->ai.aiEventMask;
    return 0;
}

LONG Ai2SetEventSamplingTimes(BOARD_STATE2* Board, LONG Times)
{
    if (!HasChannels(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_COMPARATOR_ENABLE);
    Write16(Board, kDataCountComparator);
    WriteHigh(Board, 1);
    // The comparator is loaded in samples, while Times counts scans: 4 channels and 100 times give
    // 4 * 99 = 396, and 1 gives 0. The product uses the channel count held at this call.
    LoadComparator(Board, kDataCountComparator, Board->ai.aiChannelCount * (ULONG(Times) - 1));
    // Kept in scans, as Ai2FetchSamples compares it with the scans left when it decides whether to
    // clear AI2_DATA_COUNT.
    Board->ai.aiEventSamplingTimes = ULONG(Times);
    return 0;
}

LONG Ai2GetEventSamplingTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!HasChannels(Board) || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Times = LONG(Board->ai.aiEventSamplingTimes);
    return 0;
}

LONG Ai2SetEventTransferTimes(BOARD_STATE2* Board, LONG Times)
{
    if (!HasChannels(Board) || !Row(Board).eventTransferTimes) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Only the port board passes the count on, to channel 1 of its bus-master module; other boards
    // just record it for the getter.
    if (Board->model->busKind == BUS_KIND_PCI_PORT) (void)BmWriteChannelCount(&Board->bm, 1, ULONG(Times));
    Board->ai.aiEventTransferTimes = ULONG(Times);
    return 0;
}

LONG Ai2GetEventTransferTimes(BOARD_STATE2* Board, PLONG Times)
{
    if (!HasChannels(Board) || !Row(Board).eventTransferTimes || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Times = LONG(Board->ai.aiEventTransferTimes);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Handlers

NTSTATUS IoctlAiSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2SetEvent(b, ULONG(r->value));
    });
}

NTSTATUS IoctlAiGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        ULONG mask = 0;
        const LONG status = Ai2GetEvent(b, &mask);
        // The block's value is replaced only on success, so a refused request keeps what the
        // caller sent.
        if (status == 0) r->value = LONG(mask);
        return status;
    });
}

NTSTATUS IoctlAiSetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2SetEventSamplingTimes(b, r->value);
    });
}

NTSTATUS IoctlAiGetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        // The getter can write straight into the block because it stores nothing until its checks
        // have passed.
        return Ai2GetEventSamplingTimes(b, &r->value);
    });
}

NTSTATUS IoctlAiSetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2SetEventTransferTimes(b, r->value);
    });
}

NTSTATUS IoctlAiGetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) {
        return Ai2GetEventTransferTimes(b, &r->value);
    });
}
