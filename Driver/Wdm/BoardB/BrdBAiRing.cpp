// The analog-input driver ring of a class-B board object (16-bit samples in nonpaged pool,
// filled by the interrupt path on the FIFO models), its stop bookkeeping fields, and the get-
// data operation that hands stored samples out of the ring.
//
// Indices wrap to 0 after size - 1 and count a lap at each wrap. The push never waits for the
// reader: unread samples are overwritten and the overflow flag records that the writer caught
// up. Every routine here runs synchronised with the device interrupt; the get-data operation
// copies into driver memory, never into a caller's buffer.
#include "BrdB.h"
#include "RegB.h"

namespace {

constexpr USHORT kMemoryTypeFifo = 0;   // any other memory type is the ring

VOID Advance(ULONG* index, ULONG* lap, ULONG size)
{
    if (++*index >= size) {
        *index = 0;
        ++*lap;
    }
}

ULONG Channels(PBOARD_B_CONTEXT b) { return b->ai.aiChannels != 0 ? b->ai.aiChannels : 1; }

}  // namespace

USHORT BrdBAllocAiBuffer(PBOARD_B_CONTEXT Board, ULONG Samples)
{
    if (Board->ai.aiBufferAllocated) return 0;
    const PUSHORT ring = BrdBNewAiBuffer(Samples);
    if (ring == nullptr) return 1;
    BrdBAttachAiBuffer(Board, ring, Samples);
    return 0;
}

PUSHORT BrdBNewAiBuffer(ULONG Samples)
{
    if (Samples == 0) return nullptr;
    auto* ring = static_cast<PUSHORT>(
        ExAllocatePoolWithTag(NonPagedPool, SIZE_T(Samples) * sizeof(USHORT), BRDB_AI_RING_TAG));
    if (ring != nullptr) RtlZeroMemory(ring, SIZE_T(Samples) * sizeof(USHORT));
    return ring;
}

VOID BrdBAttachAiBuffer(PBOARD_B_CONTEXT Board, PUSHORT Ring, ULONG Samples)
{
    BOARD_B_AI& ai = Board->ai;
    ai.aiBuffer = Ring;
    ai.aiBufferSize = Samples;
    ai.aiBufferAllocated = 1;
    ai.aiBufferReadIndex = ai.aiBufferWriteIndex = ai.aiBufferDataCount = 0;
    ai.aiBufferReadLap = ai.aiBufferWriteLap = ai.aiBufferReadLapAtStart = 0;
    ai.aiBufferOverflow = 0;
}

USHORT BrdBFreeAiBuffer(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AI& ai = Board->ai;
    if (!ai.aiBufferAllocated || ai.aiBuffer == nullptr) return 1;
    ExFreePoolWithTag(ai.aiBuffer, BRDB_AI_RING_TAG);
    ai.aiBuffer = nullptr;
    ai.aiBufferAllocated = 0;
    ai.aiBufferSize = 0;
    return 0;
}

USHORT BrdBResetAiBuffer(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AI& ai = Board->ai;
    if (!ai.aiBufferAllocated) return 1;
    RtlZeroMemory(ai.aiBuffer, SIZE_T(ai.aiBufferSize) * sizeof(USHORT));
    ai.aiBufferOverflow = 0;
    ai.aiBufferReadIndex = ai.aiBufferWriteIndex = 0;
    ai.aiBufferReadLap = ai.aiBufferWriteLap = 0;
    ai.aiBufferReadLapAtStart = 0;
    return 0;
}

ULONG BrdBPushAiBuffer(PBOARD_B_CONTEXT Board, ULONG Count, const ULONG* Samples)
{
    BOARD_B_AI& ai = Board->ai;
    if (!ai.aiBufferAllocated) return ai.aiBufferWriteIndex;
    for (ULONG i = 0; i < Count; ++i) {
        ai.aiBuffer[ai.aiBufferWriteIndex] = USHORT(Samples[i]);
        Advance(&ai.aiBufferWriteIndex, &ai.aiBufferWriteLap, ai.aiBufferSize);
        if (ai.aiBufferWriteIndex == ai.aiBufferReadIndex) ai.aiBufferOverflow = 1;
    }
    return ai.aiBufferWriteIndex;
}

VOID BrdBPopAiBuffer(PBOARD_B_CONTEXT Board, ULONG Count, PULONG Samples)
{
    BOARD_B_AI& ai = Board->ai;
    for (ULONG i = 0; i < Count; ++i) {
        if (!ai.aiBufferAllocated) {
            Samples[i] = 0;
            continue;
        }
        Samples[i] = ai.aiBuffer[ai.aiBufferReadIndex];
        Advance(&ai.aiBufferReadIndex, &ai.aiBufferReadLap, ai.aiBufferSize);
    }
}

ULONG BrdBGetAiBufferedCount(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AI& ai = Board->ai;
    ULONG count = ai.aiBufferWriteIndex - ai.aiBufferReadIndex;
    if (ai.aiBufferWriteIndex < ai.aiBufferReadIndex) count += ai.aiBufferSize;
    ai.aiBufferDataCount = count;
    return count;
}

VOID BrdBSetAiBufferReadIndex(PBOARD_B_CONTEXT Board, ULONG Index)
{
    Board->ai.aiBufferReadIndex = Board->ai.aiBufferSize != 0 ? Index % Board->ai.aiBufferSize : 0;
}
VOID BrdBSetAiBufferReadLapAtStart(PBOARD_B_CONTEXT Board, ULONG Lap) { Board->ai.aiBufferReadLapAtStart = Lap; }
VOID BrdBSetAiStopPosition(PBOARD_B_CONTEXT Board, ULONG Position) { Board->ai.aiStopPosition = Position; }
VOID BrdBSetAiStopEndPosition(PBOARD_B_CONTEXT Board, ULONG Position) { Board->ai.aiStopEndPosition = Position; }
VOID BrdBSetAiStopState(PBOARD_B_CONTEXT Board, USHORT State) { Board->ai.aiStopState = State; }
VOID BrdBSetAiStopTriggerPosition(PBOARD_B_CONTEXT Board, ULONG Position) { Board->ai.aiStopTriggerPosition = Position; }
ULONG BrdBGetAiBufferSize(PBOARD_B_CONTEXT Board) { return Board->ai.aiBufferSize; }
ULONG BrdBGetAiBufferReadLap(PBOARD_B_CONTEXT Board) { return Board->ai.aiBufferReadLap; }
ULONG BrdBGetAiBufferWriteLap(PBOARD_B_CONTEXT Board) { return Board->ai.aiBufferWriteLap; }
ULONG BrdBGetAiBufferWriteIndex(PBOARD_B_CONTEXT Board) { return Board->ai.aiBufferWriteIndex; }
ULONG BrdBGetAiStopTriggerPosition(PBOARD_B_CONTEXT Board) { return Board->ai.aiStopTriggerPosition; }
USHORT BrdBIsAiBufferAllocated(PBOARD_B_CONTEXT Board) { return Board->ai.aiBufferAllocated; }

// ---------------------------------------------------------------------------------------
// Get data. A request never reaches past what the ring or the memory holds: the scans asked
// for are cut to one full ring (memory) first.
namespace {

// The scans a read of `scans` takes now, and (ring type) where they start.
ULONG PlanRingRead(PBOARD_B_CONTEXT Board, ULONG scans, ULONG* start)
{
    BOARD_B_AI& ai = Board->ai;
    *start = 0;
    if (!ai.aiBufferAllocated) return 0;
    const ULONG c = Channels(Board);
    const ULONG size = ai.aiBufferSize;
    ULONG n = scans < size / c ? scans : size / c;
    if (Board->mem.aiMemoryType != kMemoryTypeFifo) {
        // The newest n scans: from c x n before the write index, or from 0 before the first wrap.
        const ULONG w = ai.aiBufferWriteIndex;
        if (w >= c * n) {
            *start = w - c * n;
        } else if (ai.aiStatus & BRDB_AI_OVERFLOW) {
            *start = size + w - c * n;
        } else {
            n = w / c;
        }
        return n;
    }
    const ULONG available = BrdBGetAiBufferedCount(Board) / c;
    return available < n ? available : n;
}

}  // namespace

ULONG BrdBGetAiRingScans(PBOARD_B_CONTEXT Board, ULONG Scans)
{
    ULONG start = 0;
    return PlanRingRead(Board, Scans, &start);
}

ULONG BrdBGetAiRingData(PBOARD_B_CONTEXT Board, ULONG Scans, PULONG Samples)
{
    BOARD_B_AI& ai = Board->ai;
    ULONG start = 0;
    const ULONG n = PlanRingRead(Board, Scans, &start);
    if (!ai.aiBufferAllocated) return 0;
    const ULONG c = Channels(Board);
    if (Board->mem.aiMemoryType != kMemoryTypeFifo) {
        ai.aiBufferReadIndex = start;
        BrdBPopAiBuffer(Board, c * n, Samples);
        ai.aiBufferReadIndex = 0;
        return n;
    }
    BrdBPopAiBuffer(Board, c * n, Samples);
    // Below the event threshold again: the next data-count event may be raised.
    if (BrdBGetAiBufferedCount(Board) < ULONGLONG(c) * ai.aiEventSamplingTimes) ai.aiStatus &= ~BRDB_AI_DATA_COUNT;
    return n;
}
