// Analog-output settings of the class-B board object: getters, setters with the AO command
// each one writes, the initialisation-only commands, the checks the AO requests call, the
// status word and event list, the memory-unit queries and the unit primitives.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// AO commands.
constexpr ULONG kCmdSamplingClock = 3;
constexpr ULONG kCmdChannels = 5;
constexpr ULONG kCmdSequence = 6;
constexpr ULONG kCmdRange = 8;
constexpr ULONG kCmdSamplingTimes = 9;
constexpr ULONG kCmdRepeatTimes = 11;
constexpr ULONG kCmdRetrigger = 13;
constexpr ULONG kCmdLevelMode = 34;
constexpr ULONG kCmdLevelChannel = 35;
constexpr ULONG kCmdLevelTimes = 36;
constexpr ULONG kCmdLevelBounds = 37;
constexpr ULONG kCmdOption38 = 38;
constexpr ULONG kCmdOption39 = 39;

// Memory commands and registers of the AO side.
constexpr ULONG kMemWritePointer = 5;
constexpr ULONG kMemReadPointer = 6;
constexpr ULONG kMemReset = 8;
constexpr ULONG kMemUsed = 12;

// Stands in for Times - 1 when the repeat count is 0, because 0 - 1 would wrap to 0xFFFFFFFF
// instead of giving the endless setting.
constexpr ULONG kRepeatEndless = 0x80000000;
constexpr ULONG kStatusBusy = 0x80;
// Must agree with kNsPerTick: 40 ticks of 25 ns make one microsecond.
constexpr ULONG kClockTicksPerUs = 40;
constexpr ULONG kNsPerTick = 25;
// Four channels at 64 samples come to 256, the shared size below, so the computed memory size has
// no step where the per-channel rule takes over above four channels.
constexpr ULONG kSamplesPerChannelShare = 64;
constexpr ULONG kSharedMemorySamples = 256;

VOID AoCommand(PBOARD_B_CONTEXT b, ULONG command, ULONG value)
{
    RegBWriteAoCommand(b->modelCodeCopy, b->ioBase0, command, value);
}

VOID AoCommand2(PBOARD_B_CONTEXT b, ULONG command, USHORT first, USHORT second)
{
    RegBWriteAoCommand2(b->modelCodeCopy, b->ioBase0, command, first, second);
}

// Both ends are included.
bool Within(USHORT code, USHORT first, USHORT last) { return code >= first && code <= last; }

// The models whose trigger checks refuse the counter-module signals.
bool RefusesCounterSignals(USHORT model)
{
    return Within(model, 10, 15) || Within(model, 20, 23) || Within(model, 26, 30) || Within(model, 35, 37) ||
           Within(model, 505, 512) || model == 4000 || model == 4001;
}

bool IsModularUnit(USHORT model) { return model == 12000 || model == 12001 || model == 12100 || model == 12101; }

// Refuses known bad codes rather than accepting known good ones: a model in neither list passes
// any code, so 1 does not prove that the code means something to the board. The refused counter
// signals run from 20 to lastCounterSignal, which differs between start and stop. On model 10,
// code 28 passes as a start trigger (last 27) but is refused as a stop trigger (last 29).
USHORT TriggerValid(PBOARD_B_CONTEXT b, USHORT code, USHORT lastCounterSignal)
{
    const USHORT model = b->modelCodeCopy;
    const bool counterSignal = Within(code, 20, lastCounterSignal);
    if (RefusesCounterSignals(model)) return !counterSignal;
    // These models refuse codes 1, 2 and 10 on top of the counter signals.
    if (IsModularUnit(model)) return code != 1 && code != 2 && code != 10 && !counterSignal;
    return 1;
}

// AO command 8's hardware code of a range code; false for a code the unit does not know.
bool HardwareRange(USHORT code, PUSHORT hardware)
{
    struct Row {
        USHORT code;
        USHORT hardware;
    };
    // The hardware codes do not follow from the range codes by arithmetic, and the range codes
    // have gaps: 52, for example, has no row and is reported as unknown.
    static constexpr Row kRows[] = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {50, 1}, {51, 3}, {53, 5}};
    for (const Row& row : kRows) {
        if (row.code == code) {
            *hardware = row.hardware;
            return true;
        }
    }
    // The output is left unwritten here, so the caller may use it only after a true result.
    return false;
}

// On these models the AO memory size depends on the number of channels in use and is worked out
// again at each query.
bool RecomputesMemorySize(USHORT model) { return model == 507 || model == 508 || model == 510 || model == 511; }

// Tells whether the fill level can be read from one register. The direct group is not listed
// because BrdBGetAoMemoryUsed derives its level from the two memory pointers first.
bool CountsMemoryInRegister(USHORT model)
{
    switch (BrdBGroupOf(model)) {
    case BRDB_GROUP_COMMAND_AIAO:
    case BRDB_GROUP_MODEL38:
    case BRDB_GROUP_AO_ONLY:
    case BRDB_GROUP_MODULAR_AO: return true;
    default: return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Getters.
USHORT BrdBGetAoResolution(PBOARD_B_CONTEXT Board) { return Board->ao.aoResolution; }
ULONG BrdBGetAoSamplingTimes(PBOARD_B_CONTEXT Board) { return Board->ao.aoSamplingTimes; }
USHORT BrdBGetAoMaxChannels(PBOARD_B_CONTEXT Board) { return Board->ao.aoMaxChannels; }
USHORT BrdBGetAoChannels(PBOARD_B_CONTEXT Board) { return Board->ao.aoChannels; }
USHORT BrdBGetAoClockEdge(PBOARD_B_CONTEXT Board) { return Board->ao.aoClockEdge; }
USHORT BrdBGetAoClockType(PBOARD_B_CONTEXT Board) { return Board->ao.aoClockType; }
VOID BrdBGetAoSamplingClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->ao.aoSamplingClockUs;
    *Ns = Board->ao.aoSamplingClockNs;
}
USHORT BrdBGetAoEndFlag(PBOARD_B_CONTEXT Board) { return Board->ao.aoEnded; }
ULONG BrdBGetAoEvent(PBOARD_B_CONTEXT Board) { return Board->ao.aoEventMask; }
ULONG BrdBGetAoEventCount(PBOARD_B_CONTEXT Board) { return Board->ao.aoEventCount; }
ULONG BrdBGetAoEventSamplingTimes(PBOARD_B_CONTEXT Board) { return Board->ao.aoEventSamplingTimes; }
ULONG BrdBGetAoEventTransferTimes(PBOARD_B_CONTEXT Board) { return Board->ao.aoEventTransferTimes; }
USHORT BrdBIsAoDriverBufferMode(PBOARD_B_CONTEXT Board) { return Board->ao.aoDriverBufferMode; }
ULONG BrdBGetAoMinSamplingClock(PBOARD_B_CONTEXT Board) { return Board->ao.aoMinSamplingClock; }
USHORT BrdBGetAoRange(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return Channel < BRDB_AO_RANGE_SLOTS ? Board->ao.aoRange[Channel] : 0;
}
VOID BrdBGetAoRanges(PBOARD_B_CONTEXT Board, USHORT Count, PUSHORT Ranges)
{
    // Entries of the caller's array beyond the table's slots keep whatever they held before the
    // call.
    for (ULONG channel = 0; channel < Count && channel < BRDB_AO_RANGE_SLOTS; ++channel) {
        Ranges[channel] = Board->ao.aoRange[channel];
    }
}
ULONG BrdBGetAoRepeatTimes(PBOARD_B_CONTEXT Board) { return Board->ao.aoRepeatTimes; }
ULONG BrdBGetAoRepeatCount(PBOARD_B_CONTEXT Board) { return Board->ao.aoRepeatCount; }
// Repetitions carried over from finished runs. The interrupt path adds aoRepeatCount to this base
// and zeroes the count when a run ends, so a running total is the sum of both values.
ULONG BrdBGetAoRepeatCountBase(PBOARD_B_CONTEXT Board) { return Board->ao.aoRepeatCountBase; }
USHORT BrdBGetAoRetriggerEachRepeat(PBOARD_B_CONTEXT Board) { return Board->ao.aoRetriggerEachRepeat; }
USHORT BrdBGetAoStartTrigger(PBOARD_B_CONTEXT Board) { return Board->ao.aoStartTrigger; }
USHORT BrdBGetAoStopTrigger(PBOARD_B_CONTEXT Board) { return Board->ao.aoStopTrigger; }
ULONG BrdBGetAoStatus(PBOARD_B_CONTEXT Board) { return Board->ao.aoStatus; }
ULONG BrdBGetAoTransferDataSize(PBOARD_B_CONTEXT Board) { return Board->ao.aoTransferDataSize; }
USHORT BrdBIsAoRangeSupported(PBOARD_B_CONTEXT Board, USHORT RangeCode)
{
    // A caller's code is never an index beyond the table.
    return RangeCode < BRDB_AO_RANGE_CODES ? Board->ao.aoRangeSupported[RangeCode] : 0;
}
USHORT BrdBGetAoMemoryType(PBOARD_B_CONTEXT Board) { return Board->mem.aoMemoryType; }
USHORT BrdBGetAoTransferMode(PBOARD_B_CONTEXT Board) { return Board->mem.aoTransferMode; }
ULONG BrdBGetAoWrittenCount(PBOARD_B_CONTEXT Board) { return Board->mem.aoWrittenCount; }
// Picks bits 0 and 2 of the stored word, not two neighbouring bits: a word of 4 gives A = 0 and B
// = 1.
VOID BrdBGetAoAttachedData(PBOARD_B_CONTEXT Board, PUSHORT A, PUSHORT B)
{
    *A = USHORT(Board->mem.aoAttachedData & 1);
    *B = USHORT((Board->mem.aoAttachedData >> 2) & 1);
}

// ---------------------------------------------------------------------------------------
// Setters that only store.
VOID BrdBSetAoClockEdge(PBOARD_B_CONTEXT Board, USHORT Edge) { Board->ao.aoClockEdge = Edge; }
VOID BrdBSetAoClockType(PBOARD_B_CONTEXT Board, USHORT ClockType) { Board->ao.aoClockType = ClockType; }
VOID BrdBSetAoStartTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ao.aoStartTrigger = Trigger; }
VOID BrdBSetAoStopTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ao.aoStopTrigger = Trigger; }
VOID BrdBSetAoEvent(PBOARD_B_CONTEXT Board, ULONG Mask) { Board->ao.aoEventMask = Mask; }
VOID BrdBSetAoEventSamplingTimes(PBOARD_B_CONTEXT Board, ULONG Times) { Board->ao.aoEventSamplingTimes = Times; }
VOID BrdBSetAoEventTransferTimes(PBOARD_B_CONTEXT Board, ULONG Times) { Board->ao.aoEventTransferTimes = Times; }
VOID BrdBSetAoEndFlag(PBOARD_B_CONTEXT Board, USHORT Ended) { Board->ao.aoEnded = Ended; }
VOID BrdBSetAoRepeatCount(PBOARD_B_CONTEXT Board, ULONG Count) { Board->ao.aoRepeatCount = Count; }
VOID BrdBSetAoRepeatCountBase(PBOARD_B_CONTEXT Board, ULONG Count) { Board->ao.aoRepeatCountBase = Count; }
VOID BrdBSetAoTransferData(PBOARD_B_CONTEXT Board, ULONG Size, ULONG64 Address)
{
    Board->ao.aoTransferDataSize = Size;
    Board->ao.aoTransferBuffer = Address;
}
VOID BrdBAddAoWrittenCount(PBOARD_B_CONTEXT Board, ULONG Count) { Board->mem.aoWrittenCount += Count; }
VOID BrdBClearAoWrittenCount(PBOARD_B_CONTEXT Board) { Board->mem.aoWrittenCount = 0; }

// ---------------------------------------------------------------------------------------
// Setters that program the board.
VOID BrdBSetAoSamplingClock(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns)
{
    // The requested clock is kept as given, so the getter returns it even where the divider below
    // was rounded or limited. The polled outputs rely on this pair to restore the clock after
    // their run.
    Board->ao.aoSamplingClockUs = Us;
    Board->ao.aoSamplingClockNs = Ns;
    // Counted in 64 bits: a clock whose divider would not fit gets the longest the register holds
    // rather than a wrapped, very short one.
    const LONGLONG divider = LONGLONG(Us) * kClockTicksPerUs + Ns / kNsPerTick - 1;
    // The register takes the tick count less one: 1000 us and 0 ns give 40000 ticks and a divider
    // of 39999. Nanoseconds round down to whole 25 ns ticks, so 30 ns counts as one. A clock of
    // less than one tick makes the divider -1, which the cast turns into 0xFFFFFFFF, the same
    // value as the upper limit.
    AoCommand(Board, kCmdSamplingClock, divider > LONGLONG(0xFFFFFFFF) ? 0xFFFFFFFF : ULONG(divider));
}

VOID BrdBSetAoSamplingClockUs(PBOARD_B_CONTEXT Board, ULONG Us) { BrdBSetAoSamplingClock(Board, Us, 0); }

// Count must be at least 1, since the command takes the count less one and 0 would wrap. The
// stored count also sets the scan size used by the ring fill and, on some models, the memory size,
// so set it before asking for either.
VOID BrdBSetAoChannels(PBOARD_B_CONTEXT Board, USHORT Count)
{
    Board->ao.aoChannels = Count;
    AoCommand(Board, kCmdChannels, ULONG(Count) - 1);
}

// Times must be at least 1 for the same reason. A change does not reach aoRemainingOutput until
// BrdBResetAoOutputCount computes it again.
VOID BrdBSetAoSamplingTimes(PBOARD_B_CONTEXT Board, ULONG Times)
{
    Board->ao.aoSamplingTimes = Times;
    AoCommand(Board, kCmdSamplingTimes, Times - 1);
}

// Zero means endless, and the interrupt code likewise never sees a last repetition while the
// stored count is 0. Otherwise the count less one is written, so 1 becomes 0.
VOID BrdBSetAoRepeatTimes(PBOARD_B_CONTEXT Board, ULONG Times)
{
    Board->ao.aoRepeatTimes = Times;
    AoCommand(Board, kCmdRepeatTimes, Times == 0 ? kRepeatEndless : Times - 1);
}

// The interrupt code re-arms the start only when the flag is exactly 1; another nonzero value is
// stored and written but does not have that effect.
VOID BrdBSetAoRetriggerEachRepeat(PBOARD_B_CONTEXT Board, USHORT Flag)
{
    Board->ao.aoRetriggerEachRepeat = Flag;
    AoCommand(Board, kCmdRetrigger, Flag);
}

VOID BrdBSetAoRangeAll(PBOARD_B_CONTEXT Board, USHORT RangeCode)
{
    // aoMaxChannels must already be set, as BrdBInitAo does, because it decides how many channels
    // are stored and programmed.
    const USHORT channels = USHORT(Board->ao.aoMaxChannels < BRDB_AO_RANGE_SLOTS ? Board->ao.aoMaxChannels
                                                                                  : BRDB_AO_RANGE_SLOTS);
    for (USHORT channel = 0; channel < channels; ++channel) Board->ao.aoRange[channel] = RangeCode;
    USHORT hardware;
    // An unknown code stays in the stored table, but no command is sent, so the board keeps its
    // earlier range.
    if (!HardwareRange(RangeCode, &hardware)) return;
    for (USHORT channel = 0; channel < channels; ++channel) AoCommand2(Board, kCmdRange, channel, hardware);
}

VOID BrdBSetAoMemoryReadPointer(PBOARD_B_CONTEXT Board, ULONG Pointer)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kMemReadPointer, Pointer);
}

VOID BrdBSetAoMemoryWritePointer(PBOARD_B_CONTEXT Board, ULONG Pointer)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kMemWritePointer, Pointer);
}

VOID BrdBResetAoMemory(PBOARD_B_CONTEXT Board)
{
    // At a repetition boundary this has to come before the ring is refilled, so that samples left
    // from the previous pass are not put out ahead of the waveform's start.
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kMemReset, 0);
}

// ---------------------------------------------------------------------------------------
// Initialisation-only commands.
VOID BrdBSetAoSequenceEntry(PBOARD_B_CONTEXT Board, USHORT Index, USHORT Value)
{
    // Initialisation fills entries 0 to 255 with their own index, which makes the sequence run in
    // channel order.
    AoCommand2(Board, kCmdSequence, Index, Value);
}
VOID BrdBSetAoLevelMode(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Value) { AoCommand2(Board, kCmdLevelMode, Slot, Value); }
VOID BrdBSetAoLevelChannel(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Value)
{
    AoCommand2(Board, kCmdLevelChannel, Slot, Value);
}
VOID BrdBSetAoLevelTimes(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Value)
{
    // Written less one, so Value starts at 1; a 0 would wrap to 0xFFFF.
    AoCommand2(Board, kCmdLevelTimes, Slot, USHORT(Value - 1));
}
VOID BrdBSetAoLevelBounds(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Bound, USHORT Value)
{
    // The slot sits in the low byte and the bound number above it: slot 3 with bound 1 gives 259.
    // A slot of 256 or more would run into the bound.
    AoCommand2(Board, kCmdLevelBounds, USHORT(Slot + Bound * 256), Value);
}
VOID BrdBSetAoOption38(PBOARD_B_CONTEXT Board, ULONG A, ULONG B, ULONG Count)
{
    // The parts are added without masking, so A and B must be 0 or 1 and Count between 1 and 2^30,
    // or one field carries into another. A = 1, B = 0, Count = 5 gives 0x40000004.
    AoCommand(Board, kCmdOption38, (B << 31) + (A << 30) + (Count - 1));
}
VOID BrdBSetAoOption39(PBOARD_B_CONTEXT Board, ULONG Value, ULONG B, ULONG C)
{
    // Unlike command 38, the low part is written as it is, not less one, and must stay below 2^30.
    // Bit 30 comes from B and bit 31 from C.
    AoCommand(Board, kCmdOption39, (C << 31) + (B << 30) + Value);
}

// ---------------------------------------------------------------------------------------
// Checks.
USHORT BrdBIsAoSamplingClockValid(PBOARD_B_CONTEXT Board, ULONG Us)
{
    // The direct group's longest clock is one microsecond beyond what AO command 3 holds.
    const ULONG longest =
        Board->ao.aoMaxSamplingClock < BRDB_AO_CLOCK_REGISTER_MAX_US ? Board->ao.aoMaxSamplingClock : BRDB_AO_CLOCK_REGISTER_MAX_US;
    // Both limits are included. A model without a limits entry has 0 for both, so it accepts
    // nothing but 0.
    return Us >= Board->ao.aoMinSamplingClock && Us <= longest;
}

USHORT BrdBIsAoStartTriggerValid(PBOARD_B_CONTEXT Board, USHORT Code) { return TriggerValid(Board, Code, 27); }
USHORT BrdBIsAoStopTriggerValid(PBOARD_B_CONTEXT Board, USHORT Code) { return TriggerValid(Board, Code, 29); }

USHORT BrdBHasAoClockEdge(PBOARD_B_CONTEXT Board)
{
    const USHORT model = Board->modelCodeCopy;
    switch (model) {
    case 10: case 13: case 20: case 21: case 22: case 26: case 27: case 35: case 38: case 4000: return 1;
    // For these models the model code alone does not settle the answer; the board ID is needed
    // too.
    case 11: case 505: case 4001: return BrdBInitialAoClockEdge(model, Board->boardIdCopy) == 0;
    // Model 505 is decided above, so the range starts at 506.
    default: return Within(model, 506, 512);
    }
}

// ---------------------------------------------------------------------------------------
// Status word and event list.
USHORT BrdBUpdateAoStatus(PBOARD_B_CONTEXT Board, USHORT Mode, ULONG Bits)
{
    // Mode 0 sets the bits and any other mode clears them. The interrupt routines change the same
    // word by a plain read and write back, so a caller outside the ISR must be synchronised with
    // it or one side's change is lost.
    if (Mode == 0) {
        Board->ao.aoStatus |= Bits;
    } else {
        Board->ao.aoStatus &= ~Bits;
    }
    return 1;
}

// With several bits given, all of them must be enabled, not just one.
USHORT BrdBIsAoEventEnabled(PBOARD_B_CONTEXT Board, ULONG Bits) { return (Board->ao.aoEventMask & Bits) == Bits; }

USHORT BrdBAddAoEvent(PBOARD_B_CONTEXT Board, ULONG Code)
{
    BOARD_B_AO& ao = Board->ao;
    // A full list keeps its older events and drops the new one; the result 1 is what the interrupt
    // code reports as a full list.
    if (ao.aoEventCount >= BRDB_AO_EVENT_LIMIT) return 1;
    ao.aoEvents[ao.aoEventCount++] = Code;
    return 0;
}

USHORT BrdBCopyAoEvents(PBOARD_B_CONTEXT Board, ULONG Room, PULONG Codes)
{
    const BOARD_B_AO& ao = Board->ao;
    // All or nothing: with too little room no code is copied. The list is not emptied either, so
    // the caller clears it separately, and both steps need to be under the same synchronisation or
    // an event added between them is lost.
    if (Room < ao.aoEventCount) return 1;
    for (ULONG index = 0; index < ao.aoEventCount; ++index) Codes[index] = ao.aoEvents[index];
    return 0;
}

VOID BrdBClearAoEvents(PBOARD_B_CONTEXT Board) { Board->ao.aoEventCount = 0; }

// ---------------------------------------------------------------------------------------
// Memory-unit queries.
ULONG BrdBGetAoMemorySize(PBOARD_B_CONTEXT Board)
{
    if (RecomputesMemorySize(Board->modelCodeCopy)) {
        const ULONG channels = Board->ao.aoChannels;
        // Eight channels give 512 samples and five give 320, while one to four share 256. The
        // result is stored again at each call because the channel count may have changed since the
        // last one.
        Board->mem.aoMemorySize = channels > 4 ? channels * kSamplesPerChannelShare : kSharedMemorySamples;
    }
    return Board->mem.aoMemorySize;
}

ULONG BrdBReadAoMemoryReadPointer(PBOARD_B_CONTEXT Board)
{
    return RegBReadMemory(Board->modelCodeCopy, Board->ioBase0, kMemReadPointer);
}

ULONG BrdBReadAoMemoryWritePointer(PBOARD_B_CONTEXT Board)
{
    return RegBReadMemory(Board->modelCodeCopy, Board->ioBase0, kMemWritePointer);
}

ULONG BrdBGetAoMemoryUsed(PBOARD_B_CONTEXT Board)
{
    const USHORT model = Board->modelCodeCopy;
    if (BrdBGroupOf(model) == BRDB_GROUP_DIRECT) {
        const ULONG write = BrdBReadAoMemoryWritePointer(Board);
        const ULONG read = BrdBReadAoMemoryReadPointer(Board);
        // When the write pointer has wrapped, the unsigned difference plus the memory size gives
        // the right distance: write 10, read 250 and size 256 give 16. Equal pointers count as
        // empty.
        return write < read ? write - read + BrdBGetAoMemorySize(Board) : write - read;
    }
    if (CountsMemoryInRegister(model)) return RegBReadMemory(model, Board->ioBase0, kMemUsed);
    // Models of the remaining groups report an empty memory.
    return 0;
}

ULONG BrdBGetAoMemorySamples(PBOARD_B_CONTEXT Board)
{
    // A unit without a channel in use holds no whole scan.
    const ULONG channels = Board->ao.aoChannels;
    // Rounds down to complete scans: 1001 samples on 4 channels give 250.
    return channels == 0 ? 0 : BrdBGetAoMemoryUsed(Board) / channels;
}

// ---------------------------------------------------------------------------------------
// Unit primitives.
VOID BrdBIssueAoStart(PBOARD_B_CONTEXT Board) { RegBStartAo(Board->modelCodeCopy, Board->ioBase0); }
// The status word is not changed here, so the caller must clear the running bit itself.
VOID BrdBIssueAoStop(PBOARD_B_CONTEXT Board) { RegBStopAo(Board->modelCodeCopy, Board->ioBase0); }
VOID BrdBWriteAoFifo(PBOARD_B_CONTEXT Board, ULONG Sample)
{
    // The upper half of the sample is dropped, not limited: 0x12345 goes out as 0x2345.
    RegBWriteAoData(Board->modelCodeCopy, Board->ioBase0, USHORT(Sample & 0xFFFF));
}
USHORT BrdBIsAoBusy(PBOARD_B_CONTEXT Board)
{
    // A single read with no waiting; the polled outputs repeat it up to a fixed limit so that a
    // stuck unit cannot hold them forever.
    return (RegBReadAoStatus(Board->modelCodeCopy, Board->ioBase0) & kStatusBusy) != 0;
}
