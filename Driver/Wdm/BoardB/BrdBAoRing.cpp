// The analog-output driver ring of a class-B board object: 16-bit samples in nonpaged pool that
// the sampling-data request appends and the interrupt path moves into the board FIFO through
// the staging array, one fill at a time.
//
// Indexes wrap to 0 after size - 1 and count a lap at each wrap. The ring does not guard
// against an append overtaking unmoved samples: the request checks the room first. A fill never
// takes more samples than the staging array holds, whatever room the board reports.
#include "BrdB.h"

namespace {

VOID Advance(ULONG* index, ULONG* lap, ULONG size)
{
    if (*index + 1 >= size) {
        *index = 0;
        ++*lap;
    } else {
        ++*index;
    }
}

ULONG Channels(PBOARD_B_CONTEXT b) { return b->ao.aoChannels != 0 ? b->ao.aoChannels : 1; }

VOID ResetIndexes(BOARD_B_AO& ao)
{
    ao.aoBufferReadIndex = ao.aoBufferWriteIndex = 0;
    ao.aoBufferReadLap = ao.aoBufferWriteLap = 0;
    ao.aoBufferEmpty = 0;
}

}  // namespace

USHORT BrdBAllocAoBuffer(PBOARD_B_CONTEXT Board, ULONG Samples)
{
    BOARD_B_AO& ao = Board->ao;
    if (ao.aoBufferAllocated) return 0;
    auto* ring = Samples == 0 ? nullptr
                              : static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, SIZE_T(Samples) * sizeof(USHORT),
                                                                           BRDB_AO_RING_TAG));
    if (ring == nullptr) {
        ao.aoBufferSize = 0;
        return 1;
    }
    RtlZeroMemory(ring, SIZE_T(Samples) * sizeof(USHORT));
    BrdBAttachAoBuffer(Board, ring, Samples);
    return 0;
}

USHORT BrdBFreeAoBuffer(PBOARD_B_CONTEXT Board)
{
    PUSHORT ring = BrdBDetachAoBuffer(Board);
    if (ring == nullptr) return 1;
    ExFreePoolWithTag(ring, BRDB_AO_RING_TAG);
    return 0;
}

USHORT BrdBClearAoBuffer(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AO& ao = Board->ao;
    if (!ao.aoBufferAllocated) return 1;
    RtlZeroMemory(ao.aoBuffer, SIZE_T(ao.aoBufferSize) * sizeof(USHORT));
    ResetIndexes(ao);
    return 0;
}

VOID BrdBAttachAoBuffer(PBOARD_B_CONTEXT Board, PUSHORT Ring, ULONG Samples)
{
    BOARD_B_AO& ao = Board->ao;
    ao.aoBuffer = Ring;
    ao.aoBufferSize = Samples;
    ao.aoBufferAllocated = 1;
    ResetIndexes(ao);
}

PUSHORT BrdBDetachAoBuffer(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AO& ao = Board->ao;
    PUSHORT ring = ao.aoBufferAllocated ? ao.aoBuffer : nullptr;
    ao.aoBuffer = nullptr;
    ao.aoBufferAllocated = 0;
    ao.aoBufferEmpty = 0;
    return ring;
}

VOID BrdBWriteAoBuffer(PBOARD_B_CONTEXT Board, ULONG Count, const ULONG* Source)
{
    BOARD_B_AO& ao = Board->ao;
    if (!ao.aoBufferAllocated) return;
    for (ULONG i = 0; i < Count; ++i) {
        ao.aoBuffer[ao.aoBufferWriteIndex] = USHORT(Source[i]);
        ao.aoBufferEmpty = 0;
        Advance(&ao.aoBufferWriteIndex, &ao.aoBufferWriteLap, ao.aoBufferSize);
    }
}

USHORT BrdBReadAoBufferSample(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AO& ao = Board->ao;
    if (!ao.aoBufferAllocated) return 0;
    const USHORT sample = ao.aoBuffer[ao.aoBufferReadIndex];
    Advance(&ao.aoBufferReadIndex, &ao.aoBufferReadLap, ao.aoBufferSize);
    if (ao.aoBufferReadIndex == ao.aoBufferWriteIndex) ao.aoBufferEmpty = 1;
    ++ao.aoTotalRead;
    return sample;
}

ULONG BrdBGetAoBufferedCount(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AO& ao = Board->ao;
    ULONG count = ao.aoBufferWriteIndex - ao.aoBufferReadIndex;
    if (ao.aoBufferWriteIndex < ao.aoBufferReadIndex) count += ao.aoBufferSize;
    ao.aoBufferDataCount = count;
    return count;
}

VOID BrdBResetAoOutputCount(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AO& ao = Board->ao;
    // In 64 bits: a run of more than 2^32 samples must not wrap to a few (or none) and end in an underrun.
    ao.aoRemainingOutput = ULONG64(ao.aoRepeatTimes - ao.aoRepeatCount) * ao.aoChannels * ao.aoSamplingTimes;
    ao.aoTotalRead = 0;
}

ULONG BrdBGetAoBufferSize(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferSize; }
ULONG BrdBGetAoBufferReadIndex(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferReadIndex; }
ULONG BrdBGetAoBufferWriteIndex(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferWriteIndex; }
ULONG BrdBGetAoBufferReadLap(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferReadLap; }
ULONG BrdBGetAoBufferWriteLap(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferWriteLap; }
USHORT BrdBIsAoBufferEmpty(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferEmpty; }
USHORT BrdBIsAoBufferAllocated(PBOARD_B_CONTEXT Board) { return Board->ao.aoBufferAllocated; }

VOID BrdBSetAoBufferReadIndex(PBOARD_B_CONTEXT Board, ULONG Index)
{
    Board->ao.aoBufferReadIndex = Board->ao.aoBufferSize != 0 ? Index % Board->ao.aoBufferSize : 0;
}

VOID BrdBSetAoBufferWriteIndex(PBOARD_B_CONTEXT Board, ULONG Index)
{
    Board->ao.aoBufferWriteIndex = Board->ao.aoBufferSize != 0 ? Index % Board->ao.aoBufferSize : 0;
}

ULONG BrdBFillAoFifo(PBOARD_B_CONTEXT Board, ULONG Limit, BRDB_AO_FILL_STOP Stop)
{
    BOARD_B_AO& ao = Board->ao;
    if (!ao.aoBufferAllocated) return 0;
    const ULONG channels = Channels(Board);
    const ULONG size = BrdBGetAoMemorySize(Board);
    const ULONG used = BrdBGetAoMemoryUsed(Board);
    // A board reporting more than it holds has no room; a fill never outgrows the staging array.
    ULONG room = used < size ? size - used : 0;
    if (room > BRDB_AO_STAGING_SAMPLES) room = BRDB_AO_STAGING_SAMPLES;
    room -= room % channels;
    if (room > Limit) room = Limit;
    ULONG taken = 0;
    while (taken < room) {
        if (Stop == BRDB_AO_FILL_STOP::WhenEmpty && ao.aoBufferEmpty) break;
        if (Stop == BRDB_AO_FILL_STOP::WhenRunOut && ao.aoTotalRead >= ao.aoRemainingOutput && ao.aoRepeatTimes != 0 &&
            ao.aoStopTrigger == 0)
            break;
        ao.aoFifoStaging[taken++] = BrdBReadAoBufferSample(Board);
    }
    for (ULONG i = 0; i < taken; ++i) BrdBWriteAoFifo(Board, ao.aoFifoStaging[i]);
    return taken;
}
