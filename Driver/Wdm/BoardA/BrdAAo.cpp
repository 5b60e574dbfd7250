// Analog-output engine of the class-A board object: the accessors and checks of the unit's
// settings, single and multi-channel output, the output FIFO of dialect O with its refill from
// the AO driver ring, and that ring.
#include "BrdA.h"
#include "RegA.h"

namespace {

// Holds the analog-output state in the board context and carries samples from a driver ring to the
// board. Samples enter the ring through BrdAWriteAoBuffer, leave it through BrdAReadAoBuffer as
// 32-bit values, and in that form suit BrdAWriteAoFifo, which sends them scan by scan. The ring
// must be allocated first, since without it both ring calls return without doing anything.
// BrdAStartAo and BrdAStopAo share a flag that decides whether the clock is written again. The
// checks return 1 to accept, while the range, output and ring calls that return a result use 0 for
// success.
bool IsO(USHORT m) { return m >= 500 && m <= 503; }
bool IsDemo(USHORT m) { return m == BRDA_MODEL_DEMO; }
bool RangePerChannel(USHORT m) { return IsO(m) || IsDemo(m); }
constexpr ULONG kOutputEnableBits = 32;   // one enable bit per channel in `aoOutputEnable`

}  // namespace

// ---------------------------------------------------------------------------------------
// Accessors.
USHORT BrdAGetAoChannels(PBOARD_A_CONTEXT Board) { return Board->aoChannels; }
USHORT BrdAGetAoRange(PBOARD_A_CONTEXT Board, ULONG Channel) { return Channel < BRDA_CHANNELS ? Board->aoRange[Channel] : 0; }
// Copies at most BRDA_CHANNELS entries; with a larger Count, the rest of the caller's array keeps
// its old contents.
VOID BrdAGetAoRanges(PBOARD_A_CONTEXT Board, ULONG Count, PUSHORT Ranges)
{
    for (ULONG i = 0; i < Count && i < BRDA_CHANNELS; ++i) Ranges[i] = Board->aoRange[i];
}
VOID BrdAGetAoSamplingClock(PBOARD_A_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->aoSamplingClockUs;
    *Ns = Board->aoSamplingClockNs;
}
ULONG BrdAGetAoSamplingClockUs(PBOARD_A_CONTEXT Board) { return Board->aoSamplingClockUs; }
ULONG BrdAGetAoMinSamplingClock(PBOARD_A_CONTEXT Board) { return Board->aoSamplingClockMin; }
USHORT BrdAGetAoStartTrigger(PBOARD_A_CONTEXT Board) { return Board->aoStartTrigger; }
VOID BrdASetAoStartTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger) { Board->aoStartTrigger = Trigger; }
USHORT BrdAGetAoStopTrigger(PBOARD_A_CONTEXT Board) { return Board->aoStopTrigger; }
VOID BrdASetAoStopTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger) { Board->aoStopTrigger = Trigger; }
USHORT BrdAGetAoClockType(PBOARD_A_CONTEXT Board) { return Board->aoClockType; }
VOID BrdASetAoClockType(PBOARD_A_CONTEXT Board, USHORT Type) { Board->aoClockType = Type; }
USHORT BrdAGetAoMemoryType(PBOARD_A_CONTEXT Board) { return Board->aoMemoryType; }
VOID BrdASetAoMemoryType(PBOARD_A_CONTEXT Board, USHORT Type) { Board->aoMemoryType = Type; }
ULONG BrdAGetAoRepeatTimes(PBOARD_A_CONTEXT Board) { return Board->aoRepeatTimes; }
VOID BrdASetAoRepeatTimes(PBOARD_A_CONTEXT Board, ULONG Times) { Board->aoRepeatTimes = Times; }
ULONG BrdAGetAoRepeatCount(PBOARD_A_CONTEXT Board) { return Board->aoRepeatCount; }
VOID BrdASetAoRepeatCount(PBOARD_A_CONTEXT Board, ULONG Count) { Board->aoRepeatCount = Count; }
ULONG BrdAGetAoRepeatCountBase(PBOARD_A_CONTEXT Board) { return Board->aoRepeatCountBase; }
VOID BrdASetAoRepeatCountBase(PBOARD_A_CONTEXT Board, ULONG Count) { Board->aoRepeatCountBase = Count; }
ULONG BrdAGetAoEvent(PBOARD_A_CONTEXT Board) { return Board->aoEvent; }
VOID BrdASetAoEvent(PBOARD_A_CONTEXT Board, ULONG Mask) { Board->aoEvent = Mask; }
ULONG BrdAGetAoEventSamplingTimes(PBOARD_A_CONTEXT Board) { return Board->aoEventSamplingTimes; }
VOID BrdASetAoEventSamplingTimes(PBOARD_A_CONTEXT Board, ULONG Times) { Board->aoEventSamplingTimes = Times; }
ULONG BrdAGetAoPendingEvents(PBOARD_A_CONTEXT Board) { return Board->aoPendingEvents; }
// Pending events build up by OR until BrdAClearAoPendingEvents removes the named bits; bits not
// named survive both calls.
VOID BrdAAddAoPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits) { Board->aoPendingEvents |= Bits; }
VOID BrdAClearAoPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits) { Board->aoPendingEvents &= ~Bits; }
USHORT BrdAGetAoEndFlag(PBOARD_A_CONTEXT Board) { return Board->aoEnded; }
VOID BrdASetAoEndFlag(PBOARD_A_CONTEXT Board, USHORT Ended) { Board->aoEnded = Ended; }
ULONG BrdAGetAoStatus(PBOARD_A_CONTEXT Board) { return Board->aoStatus; }
// Mode 0 sets the bits and any other mode clears them. The result is 1 either way, so it says
// nothing about success.
USHORT BrdAUpdateAoStatus(PBOARD_A_CONTEXT Board, USHORT Mode, ULONG Bits)
{
    if (Mode == 0) Board->aoStatus |= Bits;
    else Board->aoStatus &= ~Bits;
    return 1;
}
ULONG BrdAGetAoSamplingCount(PBOARD_A_CONTEXT Board) { return Board->aoSamplingCount; }
VOID BrdAIncAoSamplingCount(PBOARD_A_CONTEXT Board) { Board->aoSamplingCount += 1; }
VOID BrdAClearAoSamplingCount(PBOARD_A_CONTEXT Board) { Board->aoSamplingCount = 0; }
USHORT BrdAGetAoIntMode(PBOARD_A_CONTEXT Board) { return Board->aoIntMode; }
ULONG BrdAGetAoMemorySize(PBOARD_A_CONTEXT Board) { return Board->aoRingSize; }
USHORT BrdASetAoMemorySize(PBOARD_A_CONTEXT Board, ULONG Size)
{
    // The size wraps the ring's indexes: never 0, never beyond what a ring may hold, and not
    // changed under a ring allocated with another.
    if (Size == 0 || Size > BRDA_RING_SAMPLES || Board->aoRingAllocated != 0) return 1;
    Board->aoRingSize = Size;
    return 0;
}
ULONG BrdAGetAoBufferReadIndex(PBOARD_A_CONTEXT Board) { return Board->aoRingRead; }
// The index is stored as given, and the lap count does not change with it. It must stay below
// aoRingSize, because BrdAReadAoBuffer uses it to read a sample before it tests for the wrap. The
// same holds for the write index and BrdAWriteAoBuffer.
VOID BrdASetAoBufferReadIndex(PBOARD_A_CONTEXT Board, ULONG Index) { Board->aoRingRead = Index; }
ULONG BrdAGetAoBufferWriteIndex(PBOARD_A_CONTEXT Board) { return Board->aoRingWrite; }
VOID BrdASetAoBufferWriteIndex(PBOARD_A_CONTEXT Board, ULONG Index) { Board->aoRingWrite = Index; }
// Keeps a copy of the read index in the context, so the value returned here stays available there
// while aoRingRead moves on.
ULONG BrdASnapAoReadIndex(PBOARD_A_CONTEXT Board)
{
    Board->aoRingReadSnap = Board->aoRingRead;
    return Board->aoRingReadSnap;
}
USHORT BrdAIsAoBufferAllocated(PBOARD_A_CONTEXT Board) { return Board->aoRingAllocated; }
USHORT BrdAGetAoRefillCount(PBOARD_A_CONTEXT Board) { return Board->aoRefillCount; }

// ---------------------------------------------------------------------------------------
// Checks: 1 accepted, 0 refused.
USHORT BrdACheckAoSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us)
{
    // Both limits are inclusive. They come from the model's identity, so until initialisation has
    // filled them in only 0 passes.
    return Us >= Board->aoSamplingClockMin && Us <= Board->aoSamplingClockMax ? 1 : 0;
}

USHORT BrdACheckAoClockType(PBOARD_A_CONTEXT Board, ULONG Type)
{
    const USHORT m = Board->modelCode;
    if (m == 2002 || IsO(m) || m == 200 || m == 201) return 1;
    // The demo model refuses only type 1; the models in the line above accept any type.
    if (IsDemo(m)) return Type == 1 ? 0 : 1;
    return 0;
}

USHORT BrdACheckAoTrigger(PBOARD_A_CONTEXT Board, ULONG Trigger)
{
    const USHORT m = Board->modelCode;
    if (IsO(m)) return Trigger == 1 ? 0 : 1;
    if (IsDemo(m)) return Trigger == 1 || Trigger == 2 ? 0 : 1;
    if (m == 200 || m == 201) return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Settings that program the board.
VOID BrdASetAoChannels(PBOARD_A_CONTEXT Board, USHORT Channels)
{
    Board->aoChannels = Channels;
    // The register takes the count less one, so 4 channels are written as 3. A count of 0 is
    // stored but not written, since the unsigned subtraction would wrap to 0xFFFFFFFF.
    if (Board->modelCode == 503 && Channels != 0) RegAWriteAoChannels(Board->modelCode, Board->portBase, Channels - 1u);
}

VOID BrdAWriteAoConfig(PBOARD_A_CONTEXT Board) { RegAWriteAoMode(Board->modelCode, Board->portBase, Board->aoClockType); }

VOID BrdASetAoRefillCount(PBOARD_A_CONTEXT Board, USHORT Count)
{
    Board->aoRefillCount = Count;
    if (Board->modelCode == 503) RegAWriteRefillCount(Board->modelCode, Board->portBase, Count);
}

// Models without a range per channel record the new range for all their channels, while the
// register write names only the channel given. The result reports bad arguments only; the outcome
// of the write is not returned.
USHORT BrdASetAoRange(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Range)
{
    if (Channel >= BRDA_CHANNELS || Range >= BRDA_CHANNELS) return 1;
    if (RangePerChannel(Board->modelCode)) {
        Board->aoRange[Channel] = static_cast<USHORT>(Range);
    } else {
        for (ULONG ch = 0; ch < Board->aoMaxChannels && ch < BRDA_CHANNELS; ++ch) Board->aoRange[ch] = static_cast<USHORT>(Range);
    }
    RegAWriteAoRange(Board->modelCode, Board->portBase, Channel, Range);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Output.
USHORT BrdASingleAo(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Value)
{
    const USHORT m = Board->modelCode;
    // The demo model has no output to write, so the call succeeds before any register is touched,
    // whatever the channel or value.
    if (IsDemo(m)) return 0;
    const REGA_DIALECT d = RegAGetDialect(m);
    if (!(RegAHasEAo(m) || d == REGA_O || d == REGA_P)) return 1;
    return RegAWriteAoValue(m, Board->portBase, Channel, Value) == REGA_OK ? 0 : 1;
}

USHORT BrdAMultiAo(PBOARD_A_CONTEXT Board, ULONG Count, const ULONG* Values)
{
    const USHORT m = Board->modelCode;
    if (IsDemo(m)) return 0;
    const REGA_DIALECT d = RegAGetDialect(m);
    if (!(RegAHasEAo(m) || d == REGA_O || d == REGA_P)) return 1;
    return RegAWriteAoAll(m, Board->portBase, Count, Values) == REGA_OK ? 0 : 1;
}

// Count is a number of values, not of scans: 8 values on 4 channels make 2 scans, starting at
// Values and Values + 4. Values must therefore be ordered scan by scan, one value per channel.
VOID BrdAWriteAoFifo(PBOARD_A_CONTEXT Board, ULONG Count, const ULONG* Values)
{
    const ULONG c = Board->aoChannels;
    // A channel count of 0 must be caught here, because it is the divisor in the next step.
    if (c == 0 || Count == 0) return;
    const ULONG scans = Count == 1 ? 1 : Count / c;
    // The models whose scan write takes one scan get every scan in turn, so that no value
    // taken from the ring is left out.
    for (ULONG s = 0; s < scans; ++s) RegAWriteAoScans(Board->modelCode, Board->portBase, c, 1, Values + s * c);
}

VOID BrdAStartAo(PBOARD_A_CONTEXT Board)
{
    if (!IsO(Board->modelCode)) return;
    // The clock is written only on the first start after initialisation or a stop; starting again
    // without a stop goes straight to the start command. The clock setters do not touch this flag,
    // so the first start writes the stored clock even if a setter has just done so.
    if (Board->aoClockWritten == 0) {
        RegAWriteAoClock(Board->modelCode, Board->portBase, Board->aoSamplingClockUs, Board->aoSamplingClockNs);
        Board->aoClockWritten = 1;
    }
    RegAStartAo(Board->modelCode, Board->portBase);
}

VOID BrdAStopAo(PBOARD_A_CONTEXT Board)
{
    RegAStopAo(Board->modelCode, Board->portBase);
    // Makes the next BrdAStartAo write the clock again.
    Board->aoClockWritten = 0;
}

VOID BrdAResetAoFifo(PBOARD_A_CONTEXT Board) { RegAResetAoMemory(Board->modelCode, Board->portBase); }

// The enable bits are kept in the context because the register is written whole: channel 3
// switched on after channel 0 writes 0x09, which keeps channel 0 on. The mask holds 32 bits but
// only the low 8 are sent, so channel 8 and above change the context alone.
USHORT BrdAAoOutputOn(PBOARD_A_CONTEXT Board, ULONG Channel)
{
    if (Channel >= kOutputEnableBits) return 1;
    Board->aoOutputEnable |= 1u << Channel;
    RegAWriteOutputEnable(Board->modelCode, Board->portBase, Board->aoOutputEnable & 0xFF);
    return 0;
}

USHORT BrdAAoOutputOff(PBOARD_A_CONTEXT Board, ULONG Channel)
{
    // A shift by 32 or more is undefined for a 32-bit value, so the check has to come before the
    // mask is built.
    if (Channel >= kOutputEnableBits) return 1;
    Board->aoOutputEnable &= ~(1u << Channel);
    RegAWriteOutputEnable(Board->modelCode, Board->portBase, Board->aoOutputEnable & 0xFF);
    return 0;
}

USHORT BrdAReadAoReady(PBOARD_A_CONTEXT Board) { return RegAReadAoReady(Board->modelCode, Board->portBase) != 0 ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// AO ring.
USHORT BrdAAllocAoBuffer(PBOARD_A_CONTEXT Board, ULONG Values)
{
    // An existing ring is kept with its size and contents, and the call succeeds even if Values
    // asks for another size. To resize, free the ring first.
    if (Board->aoRingAllocated != 0) return 0;
    // A count of 0 or one too large takes the same path as a failed allocation. Non-paged memory
    // can be touched at raised IRQL, where a page fault could not be served. The block is not
    // zeroed; BrdAResetAoBuffer does that.
    PVOID ring = Values != 0 && Values <= BRDA_RING_SAMPLES
                     ? ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(Values) * sizeof(USHORT), BRDA_AO_RING_TAG)
                     : nullptr;
    if (ring == nullptr) {
        // With a size of 0, the ring's reader and writer return at once.
        Board->aoRingSize = 0;
        return 1;
    }
    Board->aoRing = static_cast<PUSHORT>(ring);
    Board->aoRingSize = Values;
    Board->aoRingAllocated = 1;
    Board->aoRingRead = Board->aoRingWrite = 0;
    Board->aoRingReadLaps = Board->aoRingWriteLaps = 0;
    return 0;
}

USHORT BrdAResetAoBuffer(PBOARD_A_CONTEXT Board)
{
    if (Board->aoRingAllocated == 0) return 1;
    RtlZeroMemory(Board->aoRing, SIZE_T(Board->aoRingSize) * sizeof(USHORT));
    Board->aoRingRead = Board->aoRingWrite = 0;
    Board->aoRingReadLaps = Board->aoRingWriteLaps = 0;
    return 0;
}

VOID BrdAWriteAoBuffer(PBOARD_A_CONTEXT Board, ULONG Value)
{
    if (Board->aoRingAllocated == 0 || Board->aoRingSize == 0) return;
    Board->aoRing[Board->aoRingWrite] = static_cast<USHORT>(Value);
    // The size was checked for 0 above, so the subtraction cannot wrap. In a ring of 4, the fourth
    // write fills index 3, returns the index to 0 and adds a lap. The lap count is what sets this
    // state apart from a fresh ring, whose index is also 0.
    if (Board->aoRingWrite >= Board->aoRingSize - 1) {
        Board->aoRingWrite = 0;
        Board->aoRingWriteLaps += 1;
    } else {
        Board->aoRingWrite += 1;
    }
}

// Takes Count samples without comparing against the write index, so the caller must know how many
// are waiting; beyond that it gets whatever the ring still holds. Without a ring, Values is left
// unwritten.
VOID BrdAReadAoBuffer(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Values)
{
    if (Board->aoRingAllocated == 0 || Board->aoRingSize == 0) return;
    for (ULONG i = 0; i < Count; ++i) {
        Values[i] = Board->aoRing[Board->aoRingRead];
        if (Board->aoRingRead + 1 >= Board->aoRingSize) {
            Board->aoRingRead = 0;
            Board->aoRingReadLaps += 1;
        } else {
            Board->aoRingRead += 1;
        }
    }
}
