// Analog-input data and count requests of vanq.sys on class-A boards and the demo device: the
// samples lie in the board's own memory on the board-memory models (read through its start and
// write positions) and in the driver ring on the others.
//
// The scans are read into driver memory in one hold of `lock`, synchronised with the device
// interrupt, and written to `dataBuffer` afterwards; the caller's whole buffer is checked
// before anything is read (DEVSTATUS_BAD_CALLER_BUFFER, nothing read or written).
#include "AiClassACommon.h"

#include "AiStaging.h"
#include "Dispatch.h"
#include "UserBuffer.h"

using namespace ai_a;

namespace {

constexpr USHORT kIndexSamplingCount = 146, kIndexRepeatCount = 147, kIndexStopTriggerCount = 148;
constexpr USHORT kIndexSamplingData = 149;

constexpr ULONG kCounterUnreadable = 21520;
constexpr ULONG kFewerScans = 21580;
constexpr ULONG kMemoryCountUnreadable = 21581;
constexpr ULONG kMemoryPositionFailed = 21582;
constexpr ULONG kStagingFailed = 21583;
// Not an API status: the read found more scans than the staging memory holds and read nothing.
constexpr ULONG kStagingTooSmall = 0xFFFFFFFF;

constexpr ULONG kDataCount = 0x10;
constexpr ULONG kOverflow = 0x10000;
constexpr ULONG kEventDataCount = 0x80;

ULONG Finish(AI_REQUEST* block, ULONG status)
{
    block->status = status;
    return 0;
}

ULONG Channels(PBOARD_A_CONTEXT board) { return BrdAGetAiChannels(board) != 0 ? BrdAGetAiChannels(board) : 1; }

// The scans the driver ring holds now (what a read of all of them would take); board memory
// says so only through its registers, read by the read itself.
ULONG RingScansHeld(PBOARD_A_CONTEXT board, ULONG channels)
{
    if (BrdAGetAiBoardMemory(board) == 1) return 0;
    if (BrdAGetAiMemoryType(board) == 0) return BrdAGetAiBufferedCount(board) / channels;
    if (BrdAGetAiStatus(board) & kOverflow) return BrdAGetAiMemorySize(board) / channels;
    return BrdAGetAiBufferWriteIndex(board) / channels;
}

// After a read of the oldest scans: when fewer than one event's worth is left, the next
// data-count event may come, and the one recorded is no longer the caller's to fetch.
VOID AfterFifoRead(PBOARD_A_CONTEXT board, ULONG64 left, ULONG channels)
{
    if (left < ULONG64(channels) * BrdAGetAiEventSamplingTimes(board)) {
        BrdAUpdateAiStatus(board, 1, kDataCount);
        BrdAClearAiPendingEvents(board, kEventDataCount);
    }
}

// The latest `*scans` scans (ring type) or the oldest (FIFO type) into `out`; fewer when fewer
// are held (*scans lowered, kFewerScans). More than `room` (the scans `out` holds) to read:
// nothing is touched, *scans says how many, kStagingTooSmall. Synchronised with the interrupt.
ULONG ReadScans(PBOARD_A_CONTEXT board, ULONG channels, ULONG* scans, ULONG room, PULONG out)
{
    ULONG status = APIERR_SUCCESS;
    const bool ring = BrdAGetAiMemoryType(board) != 0;
    const ULONG size = BrdAGetAiMemorySize(board);
    ULONG b = channels * *scans;
    if (BrdAGetAiBoardMemory(board) == 1) {
        if (ring) {
            ULONG position = BrdAReadAiWritePosition(board);
            if (position == 0xFFFFFFFF) return kMemoryPositionFailed;
            if (size % channels == 0) position -= position % channels;
            ULONG start = 0;
            if (position >= b) {
                start = position - b;
            } else if (BrdAGetAiStatus(board) & kOverflow) {
                start = position + size - b;
            } else {
                *scans = position / channels;
                b = channels * *scans;
                status = kFewerScans;
            }
            if (*scans > room) return kStagingTooSmall;
            BrdAWriteAiStartPosition(board, start);
            BrdAReadAiFifoBlock(board, b, out);
            BrdAWriteAiStartPosition(board, 0);
            return status;
        }
        const ULONG held = BrdAGetAiBoardSampleCount(board);
        if (held == 0xFFFFFFFF) return kMemoryCountUnreadable;
        if (held < b) {
            *scans = held / channels;
            b = channels * *scans;
            status = kFewerScans;
        }
        if (*scans > room) return kStagingTooSmall;
        BrdAReadAiFifoBlock(board, b, out);
        AfterFifoRead(board, held - b, channels);
        return status;
    }
    if (ring) {
        const ULONG write = BrdAGetAiBufferWriteIndex(board);
        ULONG start = 0;
        if (write >= b) {
            start = write - b;
        } else if (BrdAGetAiStatus(board) & kOverflow) {
            start = size + write - b;
        } else {
            *scans = write / channels;
            b = channels * *scans;
            status = kFewerScans;
        }
        if (*scans > room) return kStagingTooSmall;
        BrdASetAiBufferReadIndex(board, start);
        BrdAReadAiBuffer(board, b, out);
        BrdASetAiBufferReadIndex(board, 0);
        return status;
    }
    const ULONG held = BrdAGetAiBufferedCount(board);
    if (held < b) {
        *scans = held / channels;
        b = channels * *scans;
        status = kFewerScans;
    }
    if (*scans > room) return kStagingTooSmall;
    BrdAReadAiBuffer(board, b, out);
    AfterFifoRead(board, held - b, channels);
    return status;
}

}  // namespace

ULONG IoctlAiGetSamplingCountClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexSamplingCount)) return APIERR_NOT_SUPPORTED;
        PBOARD_A_CONTEXT board = call.board;
        if (BrdAGetAiBoardMemory(board) == 1) {
            const ULONG held = BrdAGetAiBoardSampleCount(board);
            if (held == 0xFFFFFFFF) return kCounterUnreadable;
            Block->samplingCount = held / Channels(board);
        } else {
            Block->samplingCount = BrdAGetAiBufferedCount(board) / Channels(board);
        }
        return APIERR_SUCCESS;
    }));
}

ULONG IoctlAiGetRepeatCountClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexRepeatCount)) return APIERR_NOT_SUPPORTED;
        Block->repeatCount = BrdAGetAiRepeatCount(call.board) + BrdAGetAiRepeatCountBase(call.board);
        return APIERR_SUCCESS;
    }));
}

ULONG IoctlAiGetStopTriggerCountClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexStopTriggerCount)) return APIERR_NOT_SUPPORTED;
        PBOARD_A_CONTEXT board = call.board;
        const ULONG samples = BrdAGetAiBoardMemory(board) == 1 ? BrdAReadAiStopTriggerCounter(board) : BrdAGetAiStopTriggerCount(board);
        Block->stopTriggerCount = samples / Channels(board);
        return APIERR_SUCCESS;
    }));
}

ULONG IoctlAiGetSamplingDataClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    // What the request may deliver, decided once: the channels and the largest read; what the
    // driver ring holds now.
    ULONG channels = 0, maxScans = 0, held = 0;
    ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexSamplingData)) return APIERR_NOT_SUPPORTED;
        channels = Channels(call.board);
        maxScans = BrdAGetAiMemorySize(call.board) / channels;
        held = RingScansHeld(call.board, channels);
        return APIERR_SUCCESS;
    });
    if (status != APIERR_SUCCESS) return Finish(Block, status);

    const ULONG wanted = Block->samplingTimes;
    if (!DevCheckUserBuffer(Block->dataBuffer, ULONG64(wanted) * channels, sizeof(ULONG), UserAccess::Write))
        return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    const ULONG asked = wanted < maxScans ? wanted : maxScans;

    // The staging memory holds what was held when it was sized; a read finding more (sampling
    // went on meanwhile) reads nothing, and is repeated with memory sized again, the third time
    // with room for the largest read.
    AiStaging staging;
    ULONG room = held < asked ? held : asked;
    ULONG scans = 0;
    for (int round = 0;; ++round) {
        if (!staging.Reserve(ULONG64(room) * channels)) return Finish(Block, kStagingFailed);
        scans = asked;
        status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
            // The channel count may have changed meanwhile; the staging memory fits the old one.
            if (Channels(call.board) != channels) return kStagingFailed;
            if (scans == 0) return APIERR_SUCCESS;
            return ReadScans(call.board, channels, &scans, room, staging.Data());
        });
        if (status != kStagingTooSmall) break;
        room = round < 2 && scans < asked ? scans : asked;
    }
    if (status != APIERR_SUCCESS && status != kFewerScans) return Finish(Block, status);
    if (scans < wanted) status = kFewerScans;
    Block->samplingTimes = scans;
    if (scans != 0 && !DevWriteUserBuffer(Block->dataBuffer, staging.Data(), ULONG64(scans) * channels, sizeof(ULONG)))
        return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    return Finish(Block, status);
}

ULONG IoctlAiNotListedClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block, USHORT Index)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        return Supported(call, Index) ? APIERR_SUCCESS : APIERR_NOT_SUPPORTED;
    }));
}
