// Analog-input conversion requests of vanq.sys on class-A boards and the demo device: single
// and multi-channel polled conversions, the unit status and its reset, and the memory reset.
//
// Each handler checks and programs the board in one hold of `lock`, synchronised with the
// device interrupt (ai_a::WithBoard); the samples go to `dataBuffer` afterwards, and only when
// the whole range is writable memory of the calling process (DEVSTATUS_BAD_CALLER_BUFFER
// otherwise, nothing written).
#include "AiClassACommon.h"

#include "UserBuffer.h"

using namespace ai_a;

namespace {

// Handlers that do their board work inside a WithBoard lambda and report the outcome in
// `block->status`, while the function result stays 0. The lambda tests the capability index first;
// the handlers that convert or reset then refuse a running unit before they program the board.
// Samples leave the hold through a local variable and a `converted` mark, which decides whether
// WriteSamples is called. The status query has no running test, so it is answered during a run
// too.
constexpr USHORT kIndexSingle = 141, kIndexMulti = 142, kIndexStatus = 145;
constexpr USHORT kIndexResetStatus = 156, kIndexResetMemory = 157;

// Masks for BrdAUpdateAiStatus: bit 4, bit 16, bits 17 and 19, and bit 18. The two error masks do
// not overlap; together they cover 0xE0000.
constexpr ULONG kStatusDataCount = 0x10;
constexpr ULONG kStatusOverflow = 0x10000;
constexpr ULONG kStatusErrors = 0xA0000;
constexpr ULONG kStatusSecondError = 0x40000;

ULONG Finish(AI_REQUEST* block, ULONG status)
{
    block->status = status;
    return 0;
}

bool WriteSamples(const AI_REQUEST* block, const ULONG* samples, ULONG count)
{
    return DevWriteUserBuffer(block->dataBuffer, samples, count, sizeof(ULONG));
}

}  // namespace

ULONG IoctlAiSingleClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    ULONG sample = 0;
    bool converted = false;
    const ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_A_CONTEXT board = call.board;
        if (!Supported(call, kIndexSingle)) return APIERR_NOT_SUPPORTED;
        if (Running(call)) return APIERR_BUSY;
        // Channels count from 0: with a maximum of 8, channel 7 passes and 8 is refused.
        if (Block->channel >= BrdAGetAiMaxChannels(board)) return 21420;
        sample = BrdASingleAi(board, Block->channel);   // IoctlAiSingleSync
        // Set before the error test, so the sample is still delivered with 21421; range and
        // resolution then keep the caller's values.
        converted = true;
        if (BrdAGetConversionError(board) == 1) return 21421;
        Block->rangeCode = BrdAGetAiRange(board, Block->channel);
        Block->resolution = BrdAGetAiResolution(board);
        return APIERR_SUCCESS;
    });
    // User memory may page-fault, which cannot be served while synchronised with the interrupt, so
    // the copy waits until the hold has ended. A failed copy replaces the conversion's own status.
    if (converted && !WriteSamples(Block, &sample, 1)) return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    return Finish(Block, status);
}

ULONG IoctlAiMultiClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    ULONG samples[BRDA_CHANNELS] = {};
    USHORT converted = 0;
    const ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_A_CONTEXT board = call.board;
        if (!Supported(call, kIndexMulti)) return APIERR_NOT_SUPPORTED;
        if (Running(call)) return APIERR_BUSY;
        ULONG result = APIERR_SUCCESS;
        const USHORT max = BrdAGetAiMaxChannels(board);
        // Too large a count is lowered, not refused: with a maximum of 8, a request for 12
        // converts 8 channels, hands back 8 in `channelCount` and ends with 21441. The clamp also
        // bounds the writes into `samples`, so the maximum must not exceed BRDA_CHANNELS.
        if (Block->channelCount > max) {
            Block->channelCount = max;
            result = 21441;
        }
        const USHORT count = Block->channelCount;
        // No channel to convert: nothing reaches the board and nothing is written.
        if (count == 0) return result;
        const USHORT outcome = BrdAMultiAi(board, count, samples);   // IoctlAiMultiSync
        converted = count;
        // A conversion error takes precedence over 21441; the samples are still copied out.
        if (outcome == 1) return 21440;
        BrdAGetAiRanges(board, count, Block->rangeList);
        Block->resolution = BrdAGetAiResolution(board);
        return result;
    });
    if (converted != 0 && !WriteSamples(Block, samples, converted)) return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    return Finish(Block, status);
}

ULONG IoctlAiGetStatusClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexStatus)) return APIERR_NOT_SUPPORTED;
        Block->statusWord = BrdAGetAiStatus(call.board);
        return APIERR_SUCCESS;
    }));
}

ULONG IoctlAiResetStatusClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_A_CONTEXT board = call.board;
        if (!Supported(call, kIndexResetStatus)) return APIERR_NOT_SUPPORTED;
        if (Running(call)) return APIERR_BUSY;
        // The hardware-busy test applies only to boards whose memory flag is 1.
        if (BrdAGetAiBoardMemory(board) == 1 && BrdAIsAiHardwareBusy(board) == 1) return 21460;
        BrdAUpdateAiStatus(board, 1, kStatusErrors);
        BrdAUpdateAiStatus(board, 1, kStatusSecondError);
        return APIERR_SUCCESS;
    }));
}

ULONG IoctlAiResetMemoryClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_A_CONTEXT board = call.board;
        if (!Supported(call, kIndexResetMemory)) return APIERR_NOT_SUPPORTED;
        if (Running(call)) return APIERR_BUSY;
        BrdAResetAiFifo(board);
        // The buffer, its two indexes and the stop-trigger count are reset only without board
        // memory; both indexes return to 0 in the same hold, so they agree again.
        if (BrdAGetAiBoardMemory(board) != 1) {
            BrdAResetAiBuffer(board);
            BrdASetAiBufferReadIndex(board, 0);
            BrdASetAiBufferWriteIndex(board, 0);
            BrdASetAiStopTriggerCount(board, 0);
        }
        BrdASetAiEventBaseCount(board, 0);
        BrdAUpdateAiStatus(board, 1, kStatusDataCount);
        BrdAUpdateAiStatus(board, 1, kStatusOverflow);
        BrdASetAiRepeatCount(board, 0);
        BrdASetAiRepeatCountBase(board, 0);
        return APIERR_SUCCESS;
    }));
}
