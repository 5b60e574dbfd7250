// Analog input at interrupt time: the events of the unit's interrupt bits, the stop-trigger
// latch, the copies from board memory into the caller's buffer, the end of a run and the
// start of the next repetition (see Isr2.h). Everything here runs under the interrupt spin
// lock; the caller's buffer is reached only through the held request's mapping, which is
// cleared synchronised with the interrupt, and never past the request's byte count.

#include "Isr2.h"

#include "Ai2.h"
#include "AiModule.h"
#include "AiScatter.h"
#include "AiUnit2.h"
#include "Board.h"
#include "BusMaster2.h"
#include "DeviceServices.h"
#include "EventRequestBlocks2.h"
#include "Events2.h"
#include "Units2.h"

using namespace ai2;

namespace {

constexpr ULONG kPassSamples = 8192;            // one pass fills the 16 KB common buffer
constexpr ULONG kMemoryReadyPolls = 1000;       // status bit 0x40 before a pass
constexpr ULONG kEngineTarget = 0x40000000;
constexpr ULONG kFillWrapped = 0x80000000;      // bit 31 of the fill register
constexpr ULONG kEndChannelPolls = 100000;      // the port board's channel-1 register before its stop
constexpr ULONG kStatusWaiting = 0x8;           // the unit waits for its start trigger again
constexpr ULONG kAllMasked = 0xFFFFFFFF;
constexpr USHORT kStartDestination = 0;
constexpr USHORT kSoftwareSource = 384;
constexpr USHORT kCmdSoftwareStart = 5;
constexpr USHORT kCmdStopTriggerPosition = 0x6012;
constexpr USHORT kCmdSamplesLeft = 0x6016;
constexpr ULONG REG2_AI_FIRST_DESCRIPTOR = 70;
constexpr ULONG REG2_AI_ENGINE_START = 69;
constexpr ULONG kEngineChain = 9;               // follow the chain from the first descriptor
constexpr ULONG kEngineChainOnce = 1;
constexpr ULONG kDescriptorBase = 0x6000000;
constexpr ULONG kBoardMemory = 0x7000000;          // BRD-120: the 8,192-sample ring in the register window
constexpr ULONG kEndFillPolls = 10000;

bool MemoryRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_MEMORY; }
bool ScatterRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_SCATTER; }
bool PortRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_MODULE; }
bool UserBuffer(const BOARD_STATE2* board) { return board->ai.aiTransferMode == 1; }

// 32-bit words of the caller's buffer the interrupt path may write: its size as set, within
// the held request's byte count; 0 without a held buffer.
ULONG BufferWords(const AI_STATE2& ai)
{
    if (ai.aiMappedBuffer == nullptr) return 0;
    const ULONG held = ai.aiMappedBytes / sizeof(ULONG);
    return ai.aiUserBufferSize < held ? ai.aiUserBufferSize : held;
}

ULONG SamplingCount(BOARD_STATE2* board)
{
    ULONG scans = 0;
    return Ai2GetSamplingCount(board, &scans) == 0 ? scans : 0;
}

// The port board's position in its ring of m = memory size / 4 words from channel 1's count:
// user-buffer mode the position itself; device-buffer mode the samples not yet fetched, by the
// board's channels. 0 without a memory size or a count.
ULONG ModuleEventValue(BOARD_STATE2* board)
{
    const AI_STATE2& ai = board->ai;
    const ULONG m = ai.aiMemorySize / 4;
    ULONGLONG position = 0;
    if (m == 0 || !Ai2ModulePosition(board, &position)) return 0;
    const ULONG g = ULONG(position % m);
    if (UserBuffer(board)) return g;
    const ULONG r = ai.aiRingReadPosition;
    ULONG value = 2 * g < r ? 2 * g + 2 * m - r : 2 * g - r;
    if (ai.aiChannelCount == 2) value /= 2;
    else if (ai.aiChannelCount > 2) value /= 4;
    return value;
}

// The value of an overflow, error or end event: the sampling count in device-buffer mode, the
// buffer position in user-buffer mode.
ULONG EventValue(BOARD_STATE2* board)
{
    if (PortRow(board)) return ModuleEventValue(board);
    if (!UserBuffer(board)) return SamplingCount(board);
    return board->ai.aiRingWriteIndex;
}

VOID Record(BOARD_STATE2* board, ULONG code, ULONG value, PUCHAR requestDpc)
{
    if ((board->ai.aiEventMask & code) != 0) Evt2Append(&board->ai.aiEvents, code, value, requestDpc);
}

// The overflow of the caller's buffer, recorded once until the status is reset.
VOID RecordOverflow(BOARD_STATE2* board, ULONG value, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    if ((ai.aiStatus & AI2_OVERFLOW) != 0) return;
    Record(board, EVENT2_OVERFLOW, value, requestDpc);
    ai.aiStatus |= AI2_OVERFLOW;
}

VOID StopUnit(BOARD_STATE2* board)
{
    Command(board, CMD2_AI_STOP);
    Command(board, CMD2_AI_MEMORY_CLEAR);
}

// The board memory's ready bit before a pass, at most kMemoryReadyPolls reads 1 µs apart.
bool MemoryReady(const BOARD_STATE2* board)
{
    for (ULONG poll = 0; poll < kMemoryReadyPolls; ++poll) {
        if ((Dev2ReadRegister(board, REG2_STATUS, 4) & AI2_STATUS_MEMORY_READY) != 0) return true;
        KeStallExecutionProcessor(1);
    }
    return false;
}

// Memory rows, user-buffer mode: moves Samples samples from the board memory through common
// buffer 0 into the caller's buffer, whole scans at a time, at most a pass per 16 KB of board
// memory. Once the buffer has been filled to its end the overflow is recorded; FIFO memory then
// stops the unit and copies no more (the remaining passes still empty the board memory).
VOID CopyFromBoardMemory(BOARD_STATE2* board, ULONG samples, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    const ULONG scan = 2 * (ai.aiAttachedCount + (ai.aiChannelCount + 1u) / 2);
    if (scan < 2) return;
    const ULONG requested = samples;
    const ULONG passes = Row(board).boardMemory / kPassSamples;
    bool copying = true;
    for (ULONG pass = 0; pass < passes && samples > 0; ++pass) {
        ULONG n = samples < kPassSamples ? samples : kPassSamples;
        n -= n % scan;
        if (n < scan) break;
        Dev2WriteRegister(board, REG2_AI_TRANSFER_COUNT, 4, n);
        if (!MemoryReady(board)) return;
        Dev2WriteRegister(board, REG2_AI_DMA_BYTES, 4, 2 * n);
        Dev2WriteRegister(board, REG2_AI_DMA_TARGET, 4, kEngineTarget);
        Dev2WriteRegister(board, REG2_AI_ENGINE_CONTROL, 4, 1);
        (void)Dev2ReadRegister(board, REG2_AI_ENGINE_STATUS, 4);
        KeStallExecutionProcessor(2);
        if (!Dev2PollRegister(board, REG2_AI_ENGINE_STATUS, 0x1, 0)) return;
        const ULONG size = BufferWords(ai);
        const auto* from = static_cast<const ULONG*>(ai.commonBuffer0.virtualAddress);
        auto* to = static_cast<ULONG*>(ai.aiMappedBuffer);
        const ULONG words = (n + 1) / 2;
        for (ULONG i = 0; copying && size != 0 && i < words; ++i) {
            if (ai.aiTransferLaps >= 1) {
                RecordOverflow(board, ai.aiRingWriteIndex, requestDpc);
                if (ai.aiMemoryType == 0) {
                    StopUnit(board);
                    copying = false;
                    break;
                }
            }
            if (ai.aiRingWriteIndex >= size) ai.aiRingWriteIndex = 0;   // a size lowered since the start
            to[ai.aiRingWriteIndex] = from[i];
            if (++ai.aiRingWriteIndex >= size) {
                ai.aiRingWriteIndex = 0;
                ++ai.aiTransferLaps;
            }
        }
        samples -= n;
    }
    if ((ai.aiEventMask & EVENT2_TRANSFER_COUNT) != 0 && ai.aiEventTransferTimes != 0) {
        ai.aiTransferEventCount += requested / 2;
        if (ai.aiTransferEventCount >= ai.aiEventTransferTimes) {
            Evt2Append(&ai.aiEvents, EVENT2_TRANSFER_COUNT, ai.aiRingWriteIndex, requestDpc);
            ai.aiTransferEventCount %= ai.aiEventTransferTimes;
        }
    }
}

ULONG FillSamples(BOARD_STATE2* board) { return Dev2ReadRegister(board, REG2_AI_SAMPLE_COUNT, 4) & ~kFillWrapped; }

VOID LatchStopTrigger(BOARD_STATE2* board, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    if (PortRow(board)) {
        Command(board, kCmdStopTriggerPosition);
        const ULONG p = Read32(board);
        const ULONG h = ai.aiMemorySize / 2;
        if (h == 0) return;   // no memory size: no position to give
        if (UserBuffer(board)) {
            ai.aiStopTriggerPosition = (p % h) / 2;
            return;
        }
        const ULONG d = p % h;
        const ULONG r = ai.aiRingReadPosition;
        ULONG position = d < r ? d + h - r : d - r;
        const ULONG channels = ai.aiChannelCount;
        if (channels == 2) position /= 2;
        else if (channels > 2) position /= 4;
        ai.aiStopTriggerPosition = position;
        return;
    }
    if (ScatterRow(board)) {
        Ai2WaitInputEngine(board);
        Ai2ScatterAccounting(board, requestDpc);
        Command(board, kCmdStopTriggerPosition);
        ULONG d = Read32(board);
        if ((d & (1u << 26)) != 0) d |= 0xF8000000;   // bit 26 extends as the sign
        const ULONG ring = 2 * ai.aiUserBufferSize;
        if (ring != 0) ai.aiStopTriggerPosition = ULONG((LONGLONG(LONG(d)) + ai.aiTransferTotal) % ring + ring) % ring;
        return;
    }
    Command(board, kCmdStopTriggerPosition);
    const ULONG d = Read32(board);
    if (!UserBuffer(board)) return;
    if (d != 0) CopyFromBoardMemory(board, d, requestDpc);
    const ULONG size = BufferWords(ai);
    if (size != 0) ai.aiStopTriggerPosition = (ai.aiTransferLaps * size + ai.aiRingWriteIndex) % size;
}

// BRD-120: descriptors for N samples from the next slot, then the engine follows them.
VOID MoveByDescriptors(BOARD_STATE2* board, ULONG n, ULONG engineStart, PUCHAR requestDpc)
{
    const ULONG first = kDescriptorBase + board->ai.aiDescriptorOffset;
    ULONG programmed = 0;
    // A building that stopped before its first descriptor leaves the slot at `first` as an
    // earlier run wrote it, pointing through its address window at pages that may long be
    // released: the engine is not started over it.
    if (Ai2BuildInputDescriptors(board, n, &programmed, requestDpc) != 1 || programmed == 0) return;
    Dev2WriteRegister(board, REG2_AI_TRANSFER_COUNT, 4, programmed);
    Dev2WriteRegister(board, REG2_AI_FIRST_DESCRIPTOR, 4, first);
    Dev2WriteRegister(board, REG2_AI_ENGINE_START, 4, engineStart);
}

VOID DataReady(BOARD_STATE2* board, PUCHAR requestDpc)
{
    if (ScatterRow(board)) {
        const ULONG fill = FillSamples(board);
        if (fill < AI2_SCATTER_GRANULARITY) return;
        MoveByDescriptors(board, fill - fill % AI2_SCATTER_GRANULARITY, kEngineChain, requestDpc);
        return;
    }
    if (!MemoryRow(board) || !UserBuffer(board)) return;   // device buffer: the fetch reads it
    const ULONG fill = FillSamples(board);
    if (fill != 0) CopyFromBoardMemory(board, fill, requestDpc);
}

VOID NotifyEnd(BOARD_STATE2* board, PUCHAR requestDpc);

// BRD-120 at the end of a FIFO user-buffer run that has not wrapped: one sample the engine
// cannot move (less than a scan's descriptor) is read by the processor from the board memory.
// It is kept, not stored: the caller's pages are reached through map registers that bounce,
// and the transfer's flush at the release would copy the bounce pages over a store made now.
// The release stores it after the flush. 1 when kept.
ULONG KeepSingleSample(BOARD_STATE2* board)
{
    AI_STATE2& ai = board->ai;
    if (ai.aiTransferMode != 1 || ai.aiMemoryType != 0 || ai.aiDmaLaps != 0 || ai.aiTransferLaps != 0) return 0;
    if (ai.aiMappedBuffer == nullptr || FillSamples(board) != 1 || board->window0 == 0) return 0;
    ai.aiKeptSample = USHORT(Dev2ReadAt(board->model->accessMethod,
                                        board->window0 + kBoardMemory + 2 * ai.aiBoardReadPosition, 2));
    ai.aiKeptSamplePosition = ai.aiDmaPosition;
    ai.aiSampleKept = 1;
    return 1;
}

// BRD-120 at the end: what the board memory still holds moved by descriptors, pass by pass as
// the fill register shows it, then the last accounting and the end of the board-memory
// transfer. False when the fill never showed the rest.
bool MoveWhatIsLeft(BOARD_STATE2* board, PUCHAR requestDpc)
{
    Ai2WaitInputEngine(board);
    Ai2ScatterAccounting(board, requestDpc);
    Command(board, kCmdSamplesLeft);
    ULONG left = Read32(board);
    for (ULONG passes = (left + AI2_SCATTER_RING - 1) / AI2_SCATTER_RING; passes > 0 && left > 0; --passes) {
        ULONG fill = 0;
        bool shown = false;
        for (ULONG poll = 0; poll < kEndFillPolls && !shown; ++poll) {
            fill = FillSamples(board);
            shown = fill >= left || fill == AI2_SCATTER_RING;
            if (!shown) KeStallExecutionProcessor(1);
        }
        if (!shown) return false;
        left = fill < left ? left - fill : 0;
        MoveByDescriptors(board, fill, kEngineChainOnce, requestDpc);
    }
    Ai2WaitInputEngine(board);
    Ai2ScatterAccounting(board, requestDpc, true, KeepSingleSample(board));
    Command(board, CMD2_AI_MEMORY_CLEAR);
    return true;
}

// The end of a run: the unit idle, what is left moved, the end recorded and signalled, the
// unit's interrupts masked. False when the rest of the end handling (and the repeat's) is
// skipped.
bool EndRun(BOARD_STATE2* board, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    ai.aiStatus &= ~(AI2_RUNNING | AI2_WAITING_TRIGGER);
    if (PortRow(board)) {
        for (ULONG poll = 0; poll < kEndChannelPolls; ++poll) {
            USHORT value = 0;
            if (BmReadChannelRegister(&board->bm, 1, &value) != BM_OK || value == 0) break;
        }
        (void)BmStopChannels(&board->bm, 1);
    } else if (MemoryRow(board) && UserBuffer(board)) {
        const ULONG fill = FillSamples(board);
        if (fill != 0) CopyFromBoardMemory(board, fill, requestDpc);
    } else if (ScatterRow(board) && !MoveWhatIsLeft(board, requestDpc)) {
        NotifyEnd(board, requestDpc);   // the board memory never showed the rest: no more here
        return false;
    }
    NotifyEnd(board, requestDpc);
    if (board->model->busKind == BUS_KIND_PCIE) Dev2WriteRegister(board, REG2_AI_ENGINE_COMMAND, 2, 0);
    if (Row(board).transferBlock) (void)Ai2SetTransferBlock(board, ai.aiTransferBlockMode, 0);
    return true;
}

// The end notification: the end recorded and signalled, the unit's interrupts masked.
VOID NotifyEnd(BOARD_STATE2* board, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    Record(board, EVENT2_END, EventValue(board), requestDpc);
    // The end wait completes at the end of every run, whatever the mask; an end wait sent
    // later clears the signal before it waits.
    __atomic_store_n(&ai.aiEndSignalled, 1u, __ATOMIC_RELEASE);
    *requestDpc = 1;
    Command(board, CMD2_AI_MASK_OPEN);
    Dev2WriteRegister(board, REG2_AI_INTERRUPT, 4, kAllMasked);
    Command(board, CMD2_AI_MASK_CLOSE);
    (void)Dev2ReadRegister(board, REG2_AI_INTERRUPT, 4);
}

VOID RepeatEnd(BOARD_STATE2* board, PUCHAR requestDpc)
{
    AI_STATE2& ai = board->ai;
    Command(board, CMD2_AI_REPEAT_COUNT);
    Record(board, EVENT2_REPEAT_END, Read32(board), requestDpc);
    if (ai.aiStartTrigger != 0) {
        if ((Dev2ReadRegister(board, REG2_STATUS, 4) & kStatusWaiting) != 0) ai.aiStatus |= AI2_WAITING_TRIGGER;
        return;
    }
    // No start trigger: the next repetition starts at once, by the software start pulse.
    Route(board, kStartDestination, kSoftwareSource);
    Command(board, kCmdSoftwareStart);
    Route(board, kStartDestination, 0);
}

}  // namespace

ULONG Isr2ServiceAi(BOARD_STATE2* Board, PUCHAR RequestDpc)
{
    if (Board->model->aiChannels == 0 || !Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    AI_STATE2& ai = Board->ai;
    const ULONG bits = Dev2ReadRegister(Board, REG2_AI_INTERRUPT, 4);
    if ((bits & AI2_INT_START_TRIGGER) != 0) {
        if (ai.aiStartTrigger != 0) Record(Board, EVENT2_START_TRIGGER, 0, RequestDpc);
        ai.aiStatus &= ~AI2_WAITING_TRIGGER;
    }
    if ((bits & AI2_INT_DATA_COUNT) != 0) {
        Record(Board, EVENT2_DATA_COUNT, SamplingCount(Board), RequestDpc);
        ai.aiStatus |= AI2_DATA_COUNT;
    }
    if ((bits & AI2_INT_OVERFLOW) != 0) RecordOverflow(Board, EventValue(Board), RequestDpc);
    if ((bits & AI2_INT_ERROR) != 0) {
        Record(Board, EVENT2_ERROR, EventValue(Board), RequestDpc);
        ai.aiStatus |= 0x20000;
    }
    if ((bits & AI2_INT_ERROR3) != 0) {
        Record(Board, EVENT2_ERROR3, EventValue(Board), RequestDpc);
        ai.aiStatus |= 0x100000;
    }
    if ((bits & AI2_INT_STOP_TRIGGER) != 0) LatchStopTrigger(Board, RequestDpc);
    if ((bits & AI2_INT_DATA_READY) != 0) DataReady(Board, RequestDpc);
    if ((bits & AI2_INT_END) != 0 && !EndRun(Board, RequestDpc)) return 0;
    if ((bits & AI2_INT_REPEAT_END) != 0) RepeatEnd(Board, RequestDpc);
    return 0;
}

ULONG Isr2ServiceTransfer(BOARD_STATE2* Board, ULONG Transfer, PUCHAR RequestDpc)
{
    if (Board->model->busKind != BUS_KIND_PCIE) return DEV2ERR_NOT_SUPPORTED;
    Dev2WriteRegister(Board, REG2_TRANSFER_INTERRUPT, 4, Transfer);
    if (!ScatterRow(Board)) return 0;
    AI_STATE2& ai = Board->ai;
    const ULONG laps = ai.aiTransferLaps;
    Ai2ScatterAccounting(Board, RequestDpc);
    if (ai.aiTransferLaps != laps && UserBuffer(Board) && ai.aiMemoryType == 0) StopUnit(Board);   // the buffer is full
    return 0;
}
