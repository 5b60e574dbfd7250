// Analog-input settings of the class-A board object that program the board: ranges (gain, the
// Q range command, model 6's converters), clocks, stop and repeat times, the channel sequence
// and the level thresholds; the unit's status and its driver ring's release.
#include "BrdA.h"
#include "RegA.h"

namespace {

// Keeps the analog-input settings in the board context and passes them to the register layer in
// the same call, so the context's fields shadow what was last sent to the board. The setters take
// the model code and port base from the context, so both must be filled in first. A range change
// branches by model into a gain factor, a range command or a converter exchange. A level change is
// first turned into two thresholds, using the resolution, hysteresis and direction already stored.
// The ring release at the end touches only memory and the context.
constexpr USHORT kModel6Converters = 4;     // channel 4 has no converter of its own to program

// Gain factor of a range on the models with a gain register.
ULONG GainFactor(ULONG range)
{
    // Several range codes share a factor, so the code cannot be recovered from the gain: 2 and 53
    // both give 4. A code not listed falls back to a gain of 1 and is not reported as an error.
    switch (range) {
    case 1: case 51: return 2;
    case 2: case 53: return 4;
    case 3: case 54: return 8;
    default: return 1;
    }
}

bool HasGainRegister(USHORT m) { return m == 0 || m == 3 || m == 16 || m == 24 || m == 32; }
// On these models each channel keeps its own range; on the others one setting is recorded for the
// whole board.
bool RangePerChannel(USHORT m) { return (m >= 4 && m <= 7) || m == BRDA_MODEL_DEMO; }

// Model 6's converter code of a range.
ULONG ConverterCode(ULONG range)
{
    switch (range) {
    case 9: return 2;
    case 53: return 1;
    case 57: return 3;
    default: return 0;
    }
}

// Two rounds are needed, and their order matters: the query with selector 0 yields the pair for
// command 8, the query with selector 1 the pair for command C. The first failure ends the exchange
// with 1, so a converter may by then have taken the first command but not the second.
USHORT ProgramConverter(PBOARD_A_CONTEXT b, ULONG channel, ULONG range)
{
    const USHORT m = b->modelCode;
    const USHORT base = b->portBase;
    const ULONG code = ConverterCode(range);
    USHORT first = 0, second = 0;
    if (RegAQueryConverterPair(m, base, channel, code, 0, &first, &second) != REGA_OK) return 1;
    if (RegAWriteConverterCmd8(m, base, channel, first, second) != REGA_OK) return 1;
    if (RegAQueryConverterPair(m, base, channel, code, 1, &first, &second) != REGA_OK) return 1;
    if (RegAWriteConverterCmdC(m, base, channel, first, second) != REGA_OK) return 1;
    return 0;
}

// Thresholds of a level: lower and upper bound of the hysteresis band around it.
struct Band {
    ULONG low;
    ULONG high;
};

// Half the hysteresis goes to each side of the level, and both ends are clamped to the converter's
// scale. With 12 bits and a hysteresis of 4, level 2048 gives 2046 to 2050, and level 1 gives 0 to
// 3. When it returns false, the band has not been written and must not be used.
bool BandOf(PBOARD_A_CONTEXT b, ULONG level, ULONG hysteresis12, ULONG hysteresis16, Band* band)
{
    ULONG half = 0, top = 0;
    if (b->aiResolution == 12) {
        half = hysteresis12 / 2;
        top = 0x0FFF;
    } else if (b->aiResolution == 16) {
        half = hysteresis16 / 2;
        top = 0xFFFF;
    } else {
        return false;   // a board of another resolution keeps its thresholds
    }
    band->low = level > half ? level - half : 0;
    // The sum is formed in 64 bits so that a very large level cannot wrap round and slip under the
    // top. With 16 bits and a hysteresis of 32, level 65530 plus 16 is 65546, which is clamped to
    // 65535.
    band->high = ULONGLONG(level) + half > top ? top : level + half;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Ranges.

USHORT BrdAIsAiRangeSupported(PBOARD_A_CONTEXT Board, ULONG Range)
{
    return Range < BRDA_CHANNELS ? Board->aiRangeSupported[Range] : 0;
}

USHORT BrdAGetAiRange(PBOARD_A_CONTEXT Board, ULONG Channel)
{
    return Channel < BRDA_CHANNELS ? Board->aiRange[Channel] : 0;
}

// Returns 1 for a channel or range code out of bounds, before anything is changed, or when model
// 6's converter exchange fails. In the second case the new range is already in the context. The
// results of the gain and range writes are not looked at.
USHORT BrdASetAiRange(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Range)
{
    if (Channel >= BRDA_CHANNELS || Range >= BRDA_CHANNELS) return 1;
    const USHORT m = Board->modelCode;
    if (RangePerChannel(m)) {
        Board->aiRange[Channel] = static_cast<USHORT>(Range);
    } else {
        // With one range for the board, every channel's entry is changed whichever channel was
        // named, so that BrdAGetAiRange gives the same answer for all of them. The register write
        // below still carries the named channel.
        for (ULONG ch = 0; ch < Board->aiMaxChannels && ch < BRDA_CHANNELS; ++ch) Board->aiRange[ch] = static_cast<USHORT>(Range);
    }
    if (HasGainRegister(m)) {
        RegAWriteGain(m, Board->portBase, Channel, GainFactor(Range));
    } else if (m == 4 || m == 5 || m == 7) {
        RegAWriteRangeQ(m, Board->portBase, Channel, Range);
    } else if (m == 6) {
        return ProgramConverter(Board, Channel, Range);
    }
    return 0;
}

// A failing channel does not stop the loop: the results are ORed together, so 1 means that at
// least one channel failed. The channel count must already be set, since a count of 0 programs
// nothing and returns 0.
USHORT BrdASetAiRangeAll(PBOARD_A_CONTEXT Board, ULONG Range)
{
    const ULONG channels = Board->modelCode == 6 ? kModel6Converters : Board->aiMaxChannels;
    USHORT result = 0;
    for (ULONG ch = 0; ch < channels && ch < BRDA_CHANNELS; ++ch) result |= BrdASetAiRange(Board, ch, Range);
    return result;
}

// ---------------------------------------------------------------------------------------
// Times and clocks.

VOID BrdASetAiStopTimes(PBOARD_A_CONTEXT Board, ULONG Times)
{
    Board->aiStopTimes = Times;
    RegAWriteStopTimes(Board->modelCode, Board->portBase, Times);
}

VOID BrdASetAiRepeatTimes(PBOARD_A_CONTEXT Board, ULONG Times)
{
    Board->aiRepeatTimes = Times;
    RegAWriteRepeatTimes(Board->modelCode, Board->portBase, Times);
}

VOID BrdASetAiStopDelayTimes(PBOARD_A_CONTEXT Board, ULONG Times)
{
    Board->aiStopDelayTimes = Times;
    RegAWriteStopDelayTimes(Board->modelCode, Board->portBase, Times);
}

VOID BrdASetAiScanClock(PBOARD_A_CONTEXT Board, ULONG Us, ULONG Ns)
{
    Board->aiScanClockUs = Us;
    Board->aiScanClockNs = Ns;
    RegAWriteScanClockNs(Board->modelCode, Board->portBase, Us, Ns);
}

// The Ns part is cleared so that the stored pair still describes the clock just written, and no
// old remainder stays behind.
VOID BrdASetAiScanClockUs(PBOARD_A_CONTEXT Board, ULONG Us)
{
    Board->aiScanClockUs = Us;
    Board->aiScanClockNs = 0;
    RegAWriteScanClock(Board->modelCode, Board->portBase, Us);
}

VOID BrdASetAiSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us, ULONG Ns)
{
    Board->aiSamplingClockUs = Us;
    Board->aiSamplingClockNs = Ns;
    RegAWriteSamplingClock(Board->modelCode, Board->portBase, Us, Ns);
}

VOID BrdASetAiSamplingClockUs(PBOARD_A_CONTEXT Board, ULONG Us)
{
    Board->aiSamplingClockUs = Us;
    Board->aiSamplingClockNs = 0;
    RegAWriteSamplingClockUs(Board->modelCode, Board->portBase, Us);
}

// ---------------------------------------------------------------------------------------
// Channel sequence.

VOID BrdASetAiChannelSequence(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Position)
{
    if (Channel >= BRDA_CHANNELS || Position >= BRDA_CHANNELS) return;
    Board->aiSequence[Position] = static_cast<USHORT>(Channel);
    Board->aiSequencePosition[Channel] = static_cast<USHORT>(Position);
    RegAWriteSequenceEntry(Board->modelCode, Board->portBase, Channel, Position);
}

VOID BrdAInitChannelSequence(PBOARD_A_CONTEXT Board)
{
    for (ULONG i = 0; i < Board->aiMaxChannels && i < BRDA_CHANNELS; ++i) BrdASetAiChannelSequence(Board, i, i);
}

// ---------------------------------------------------------------------------------------
// Level triggers.

VOID BrdASetAiStartLevelChannel(PBOARD_A_CONTEXT Board, USHORT Channel)
{
    Board->aiStartLevelChannel = Channel;
    RegAWriteStartLevelChannel(Board->modelCode, Board->portBase, Channel);
}

VOID BrdASetAiStopLevelChannel(PBOARD_A_CONTEXT Board, USHORT Channel)
{
    Board->aiStopLevelChannel = Channel;
    RegAWriteStopLevelChannel(Board->modelCode, Board->portBase, Channel);
}

// Uses the hysteresis and direction as they stand at the call, so set those first. The order of
// the two thresholds carries the direction: low then high for 0 and 1, high then low for anything
// above. Direction 0 on a board-memory model uses the bare level for both.
VOID BrdASetAiStartLevel(PBOARD_A_CONTEXT Board, ULONG Level)
{
    Board->aiStartLevel = Level;
    Band band{};
    if (BandOf(Board, Level, Board->aiStartHysteresis12, Board->aiStartHysteresis16, &band)) {
        const USHORT direction = Board->aiStartLevelDirection;
        if (direction == 0 && Board->aiBoardMemory == 1) {
            Board->aiStartThreshold1 = Level;
            Board->aiStartThreshold2 = Level;
        } else if (direction <= 1) {
            Board->aiStartThreshold1 = band.low;
            Board->aiStartThreshold2 = band.high;
        } else {
            Board->aiStartThreshold1 = band.high;
            Board->aiStartThreshold2 = band.low;
        }
    }
    RegAWriteStartLevel(Board->modelCode, Board->portBase, Board->aiStartThreshold1, Board->aiStartThreshold2);
}

// Differs from the start level in one case: direction 0 gives the bare level for both thresholds
// on every model, with or without board memory.
VOID BrdASetAiStopLevel(PBOARD_A_CONTEXT Board, ULONG Level)
{
    Board->aiStopLevel = Level;
    Band band{};
    if (BandOf(Board, Level, Board->aiStopHysteresis12, Board->aiStopHysteresis16, &band)) {
        const USHORT direction = Board->aiStopLevelDirection;
        if (direction == 0) {
            Board->aiStopThreshold1 = Level;
            Board->aiStopThreshold2 = Level;
        } else if (direction == 1) {
            Board->aiStopThreshold1 = band.low;
            Board->aiStopThreshold2 = band.high;
        } else {
            Board->aiStopThreshold1 = band.high;
            Board->aiStopThreshold2 = band.low;
        }
    }
    RegAWriteStopLevel(Board->modelCode, Board->portBase, Board->aiStopThreshold1, Board->aiStopThreshold2);
}

// ---------------------------------------------------------------------------------------
// Status and ring.

ULONG BrdAGetAiStatus(PBOARD_A_CONTEXT Board) { return Board->aiStatus; }

// Clearing the flag makes a second call return 1 instead of freeing the pool block twice.
// aiRingSize is left as it was, unlike the output ring's size, which its own release sets to 0.
USHORT BrdAFreeAiBuffer(PBOARD_A_CONTEXT Board)
{
    if (Board->aiRingAllocated == 0) return 1;
    ExFreePoolWithTag(Board->aiRing, BRDA_AI_RING_TAG);
    Board->aiRing = nullptr;
    Board->aiRingOverflow = 0;
    Board->aiRingLaps = 0;
    Board->aiRingAllocated = 0;
    return 0;
}
