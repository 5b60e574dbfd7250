// Analog-input settings of the class-B board object: setters with their AI commands and value
// formulas, getters, the checks the setting requests call, the hardware range map and the
// level-comparator window.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// AI commands of the settings.
constexpr ULONG kCmdSamplingClock = 3;
constexpr ULONG kCmdScanClock = 4;
constexpr ULONG kCmdChannels = 5;
constexpr ULONG kCmdSequence = 6;
constexpr ULONG kCmdInputMethod = 7;
constexpr ULONG kCmdRange = 8;
constexpr ULONG kCmdStopTimes = 9;
constexpr ULONG kCmdStopDelay = 10;
constexpr ULONG kCmdRepeatTimes = 11;
constexpr ULONG kCmdChannelMode = 12;
// Carries the same per-channel mask that model 30 sends with command 5; BrdBSetAiChannelEnable2
// uses it.
constexpr ULONG kCmdChannelMask = 13;
constexpr ULONG kCmdLevelMode = 34;
constexpr ULONG kCmdLevelChannel = 35;
constexpr ULONG kCmdLevelTimes = 36;
constexpr ULONG kCmdLevelBound = 37;
constexpr ULONG kCmdLevelOptions = 38;
constexpr ULONG kCmdLevelConfig = 39;

// Sent for a repeat setting of 0, in place of the usual count less one.
constexpr ULONG kRepeatEndless = 0x80000000;
constexpr ULONG kNoStopDelay = 0xFFFFFFFF;
constexpr ULONG kModel30 = 30;
constexpr ULONG kModel38 = 38;

// The single-value commands of these settings go out through here, and AiCommand2 does the same
// for a pair of 16-bit values.
VOID AiCommand(PBOARD_B_CONTEXT b, ULONG command, ULONG value)
{
    RegBWriteAiCommand(b->modelCodeCopy, b->ioBase0, command, value);
}

VOID AiCommand2(PBOARD_B_CONTEXT b, ULONG command, USHORT first, USHORT second)
{
    RegBWriteAiCommand2(b->modelCodeCopy, b->ioBase0, command, first, second);
}

// Model 30 differs in three ways below: its sampling clock counts at 80 MHz, its channels are
// chosen by a bit mask, and its range is written per channel.
bool IsModel30(PBOARD_B_CONTEXT b) { return b->modelCodeCopy == kModel30; }

// The direct and command dialects as the checks count them (model 38 is apart).
bool InDirectOrCommandChecks(USHORT model)
{
    // Both ends of each span are included. Model 38 falls outside 35 to 37, so it is not matched
    // here.
    return (model >= 10 && model <= 15) || (model >= 20 && model <= 23) || (model >= 26 && model <= 30) ||
           (model >= 35 && model <= 37) || (model >= 505 && model <= 512) || model == 4000 || model == 4001;
}

bool IsModularUnit(USHORT model) { return model == 12000 || model == 12001 || model == 12100 || model == 12101; }

bool Within(USHORT code, USHORT first, USHORT last) { return code >= first && code <= last; }

// Hardware codes of AI command 8: one table per model family.
struct RangeCode {
    USHORT code;
    USHORT hardware;
};
// In all three tables codes below 50 map to even hardware values and codes from 50 up to odd ones.
// A code without a row is refused by Lookup.
constexpr RangeCode kRangesDirect[] = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {50, 1}, {51, 3}, {53, 5}};
// The direct rows plus code 54, which gives hardware 7.
constexpr RangeCode kRanges27[] = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {50, 1}, {51, 3}, {53, 5}, {54, 7}};
constexpr RangeCode kRanges26[] = {{0, 0}, {4, 2}, {10, 4}, {14, 6}, {50, 1}, {55, 3}, {58, 5}, {62, 7}};

// The row count is deduced from the array, so a table can gain rows without any other change. On a
// miss the output is left untouched, so callers must test the result before using it.
template <size_t N>
bool Lookup(const RangeCode (&table)[N], USHORT code, PUSHORT hardware)
{
    for (const RangeCode& row : table) {
        if (row.code == code) {
            *hardware = row.hardware;
            return true;
        }
    }
    return false;
}

// A clock as the divider counts it, in 64 bits: us x MHz - 1 + ns x MHz / 1000 with the
// model's integer divisions. Negative only for a zero clock.
LONGLONG Divider(ULONG us, ULONG ns, bool eightyMhz)
{
    // Multiplying by 2 before dividing by 25 keeps the finer step: 13 ns gives 26 / 25 = 1, while
    // 12 ns gives 0. For 10 us 500 ns the result is 800 - 1 + 40 = 839.
    if (eightyMhz) return LONGLONG(us) * 80 - 1 + (2 * LONGLONG(ns)) / 25;
    // One count is 25 ns, and a remainder is dropped: 10 us 500 ns gives 400 - 1 + 20 = 419. With
    // 0 us and less than 25 ns the result is -1, which ClockValid refuses.
    return LONGLONG(us) * 40 - 1 + LONGLONG(ns) / 25;
}

bool ClockValid(ULONG us, ULONG ns, ULONG minUs, ULONG minNs, ULONG maxUs, bool eightyMhz)
{
    // Limits are compared as total nanoseconds, not part by part. With a minimum of 1 us 500 ns, a
    // request of 2 us 0 ns passes as 2000 >= 1500, although its ns part alone is smaller.
    const ULONGLONG total = ULONGLONG(us) * 1000 + ns;
    const ULONGLONG minimum = ULONGLONG(minUs) * 1000 + minNs;
    const LONGLONG divider = Divider(us, ns, eightyMhz);
    // The maximum is tested on the whole microseconds only. The divider must also fit the 32-bit
    // command value: at 40 MHz 107374182 us still fits, at 80 MHz only about half of that does.
    return total >= minimum && us <= maxUs && divider >= 0 && divider <= LONGLONG(0xFFFFFFFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Clocks.
ULONG BrdBAiClockDivider(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns, BOOLEAN SamplingClock)
{
    // The cast to 32 bits checks nothing, so a clock should first pass the matching validity
    // check; a divider of -1 would turn into 0xFFFFFFFF.
    return ULONG(Divider(Us, Ns, SamplingClock && IsModel30(Board)));
}

VOID BrdBSetAiSamplingClock(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns)
{
    // The requested time is kept as given, so the getter returns the caller's values and not the
    // time rounded to whole divider counts.
    Board->ai.aiSamplingClockUs = Us;
    Board->ai.aiSamplingClockNs = Ns;
    AiCommand(Board, kCmdSamplingClock, BrdBAiClockDivider(Board, Us, Ns, TRUE));
}

VOID BrdBSetAiSamplingClockUs(PBOARD_B_CONTEXT Board, ULONG Us) { BrdBSetAiSamplingClock(Board, Us, 0); }

VOID BrdBGetAiSamplingClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->ai.aiSamplingClockUs;
    *Ns = Board->ai.aiSamplingClockNs;
}

VOID BrdBGetAiMinSamplingClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->ai.aiMinSamplingClockUs;
    *Ns = Board->ai.aiMinSamplingClockNs;
}

VOID BrdBSetAiScanClock(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns)
{
    Board->ai.aiScanClockUs = Us;
    Board->ai.aiScanClockNs = Ns;
    // FALSE selects the 40 MHz formula on every model, model 30 included. BrdBIsAiScanClockValid
    // must use the same rate, or it would approve clocks by the wrong divider.
    AiCommand(Board, kCmdScanClock, BrdBAiClockDivider(Board, Us, Ns, FALSE));
}

VOID BrdBSetAiScanClockUs(PBOARD_B_CONTEXT Board, ULONG Us) { BrdBSetAiScanClock(Board, Us, 0); }

VOID BrdBGetAiScanClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns)
{
    *Us = Board->ai.aiScanClockUs;
    *Ns = Board->ai.aiScanClockNs;
}

USHORT BrdBIsAiSamplingClockValid(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns)
{
    const BOARD_B_AI& ai = Board->ai;
    // The rate is chosen as in BrdBSetAiSamplingClock, so the divider tested here is the one that
    // will be sent.
    return ClockValid(Us, Ns, ai.aiMinSamplingClockUs, ai.aiMinSamplingClockNs, ai.aiMaxSamplingClock, IsModel30(Board));
}

USHORT BrdBIsAiScanClockValid(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns)
{
    const BOARD_B_AI& ai = Board->ai;
    return ClockValid(Us, Ns, ai.aiScanClockMinUs, ai.aiScanClockMinNs, ai.aiScanClockMax, false);
}

// ---------------------------------------------------------------------------------------
// Channels, sequence, input method.
VOID BrdBSetAiChannels(PBOARD_B_CONTEXT Board, USHORT Count)
{
    // The count is stored for every model, and the ring reads use it as the number of samples in
    // one scan.
    BOARD_B_AI& ai = Board->ai;
    ai.aiChannels = Count;
    if (!IsModel30(Board)) {
        // These models take the count less one: 8 channels are sent as 7.
        AiCommand(Board, kCmdChannels, ULONG(Count) - 1);
        return;
    }
    // Model 30 takes one bit per channel, and the first Count channels are enabled: 3 channels
    // give mask 0b111. Flags from Count upward are cleared, so an earlier selection through
    // BrdBSetAiChannelEnable is lost.
    ULONG mask = 0;
    for (USHORT channel = 0; channel < BRDB_AI_ADJUST_CHANNELS; ++channel) {
        ai.aiChannelEnable[channel] = channel < Count ? 1 : 0;
        if (channel < Count) mask |= 1u << channel;
    }
    AiCommand(Board, kCmdChannels, mask);
}

USHORT BrdBGetAiChannels(PBOARD_B_CONTEXT Board) { return Board->ai.aiChannels; }

namespace {
// Rebuilds the mask from the stored flags and, if count is not null, reports how many channels are
// on. Channels 0, 2 and 5 give mask 0x25 and count 3.
ULONG EnabledMask(const BOARD_B_AI& ai, USHORT* count)
{
    ULONG mask = 0;
    USHORT enabled = 0;
    for (USHORT channel = 0; channel < BRDB_AI_ADJUST_CHANNELS; ++channel) {
        // Only a flag of exactly 1 enables a channel; any other stored value counts as off.
        if (ai.aiChannelEnable[channel] == 1) {
            mask |= 1u << channel;
            ++enabled;
        }
    }
    if (count) *count = enabled;
    return mask;
}
}  // namespace

VOID BrdBSetAiChannelEnable(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag)
{
    // Other models select channels by count alone, so for them the call changes nothing and sends
    // nothing.
    if (!IsModel30(Board) || Channel >= BRDB_AI_ADJUST_CHANNELS) return;
    BOARD_B_AI& ai = Board->ai;
    ai.aiChannelEnable[Channel] = Flag;
    USHORT enabled = 0;
    const ULONG mask = EnabledMask(ai, &enabled);
    // The channel count follows the flags, which keeps the scan width used by the ring reads in
    // step with the mask. It can reach 0 here; the ring code then works with one channel.
    ai.aiChannels = enabled;
    AiCommand(Board, kCmdChannels, mask);
}

VOID BrdBSetAiChannelEnable2(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag)
{
    (void)Channel;
    (void)Flag;
    if (!IsModel30(Board)) return;
    // Sends the mask of the flags already stored and alters neither them nor the channel count. To
    // change a flag, call BrdBSetAiChannelEnable first.
    AiCommand(Board, kCmdChannelMask, EnabledMask(Board->ai, nullptr));
}

USHORT BrdBGetAiChannelEnable(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return Channel < BRDB_AI_ADJUST_CHANNELS ? Board->ai.aiChannelEnable[Channel] : 0;
}

USHORT BrdBGetAiChannelMaskMode(PBOARD_B_CONTEXT Board) { return Board->ai.aiChannelMaskMode; }

VOID BrdBSetAiSequence(PBOARD_B_CONTEXT Board, USHORT Index, USHORT Channel)
{
    // An index past the table is dropped before the command too, so the stored sequence and the
    // commands sent stay alike.
    if (Index >= BRDB_AI_SEQUENCE_LENGTH) return;
    Board->ai.aiSequence[Index] = Channel;
    AiCommand2(Board, kCmdSequence, Index, Channel);
}

USHORT BrdBGetAiSequence(PBOARD_B_CONTEXT Board, USHORT Index)
{
    return Index < BRDB_AI_SEQUENCE_LENGTH ? Board->ai.aiSequence[Index] : 0;
}

VOID BrdBSetAiInputMethod(PBOARD_B_CONTEXT Board, USHORT Method)
{
    Board->ai.aiInputMethod = Method;
    AiCommand(Board, kCmdInputMethod, Method);
}

USHORT BrdBGetAiInputMethod(PBOARD_B_CONTEXT Board) { return Board->ai.aiInputMethod; }

// ---------------------------------------------------------------------------------------
// Ranges.
BOOLEAN BrdBAiHardwareRange(USHORT ModelCode, USHORT Code, PUSHORT Hardware)
{
    // FALSE covers both a model without a table and a code missing from the model's table. Code 1
    // gives hardware 2 on model 10 but is refused on model 26, whose table has no code 1.
    switch (ModelCode) {
    case 10: case 20: case 21: case 30: return Lookup(kRangesDirect, Code, Hardware);
    case 27: case 29: return Lookup(kRanges27, Code, Hardware);
    case 26: case 28: return Lookup(kRanges26, Code, Hardware);
    default: return FALSE;
    }
}

namespace {
VOID WriteRange(PBOARD_B_CONTEXT b, USHORT channel, USHORT code)
{
    USHORT hardware = 0;
    // Without a hardware value no command goes out. The callers get no result from this and still
    // store the code.
    if (!BrdBAiHardwareRange(b->modelCodeCopy, code, &hardware)) return;
    if (IsModel30(b)) {
        AiCommand2(b, kCmdRange, channel, hardware);
    } else {
        // One range serves the whole unit on these models, so the channel number is not sent.
        AiCommand(b, kCmdRange, hardware);
    }
}
}  // namespace

VOID BrdBSetAiRange(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Code)
{
    BOARD_B_AI& ai = Board->ai;
    WriteRange(Board, Channel, Code);
    // With per-channel ranges just this channel's stored code changes. Otherwise the code is
    // copied to all channels up to aiMaxChannels, so that BrdBGetAiRange gives the same answer for
    // each of them.
    if (ai.aiRangePerChannel == 1) {
        if (Channel < BRDB_AI_SEQUENCE_LENGTH) ai.aiRange[Channel] = Code;
        return;
    }
    // The second bound keeps the loop within the table length even if aiMaxChannels was set
    // higher.
    for (ULONG channel = 0; channel < ai.aiMaxChannels && channel < BRDB_AI_SEQUENCE_LENGTH; ++channel)
        ai.aiRange[channel] = Code;
}

VOID BrdBSetAiRangeAll(PBOARD_B_CONTEXT Board, USHORT Code)
{
    BOARD_B_AI& ai = Board->ai;
    if (IsModel30(Board)) {
        // Model 30 needs one command per channel; the other models get a single one.
        for (USHORT channel = 0; channel < ai.aiMaxChannels && channel < BRDB_AI_ADJUST_CHANNELS; ++channel)
            WriteRange(Board, channel, Code);
    } else {
        WriteRange(Board, 0, Code);
    }
    // Every entry is filled, including those above aiMaxChannels, so raising the channel limit
    // later exposes no older code.
    for (USHORT& range : ai.aiRange) range = Code;
}

USHORT BrdBGetAiRange(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return Channel < BRDB_AI_SEQUENCE_LENGTH ? Board->ai.aiRange[Channel] : 0;
}

VOID BrdBGetAiRanges(PBOARD_B_CONTEXT Board, USHORT Count, PUSHORT Codes)
{
    // At most the table length is copied. If Count is larger, the remaining entries of the
    // caller's array keep what they held.
    for (ULONG channel = 0; channel < Count && channel < BRDB_AI_SEQUENCE_LENGTH; ++channel)
        Codes[channel] = Board->ai.aiRange[channel];
}

// ---------------------------------------------------------------------------------------
// Stop, delay, repeat and channel mode.
VOID BrdBSetAiStopTimes(PBOARD_B_CONTEXT Board, ULONG Times)
{
    Board->ai.aiStopTimes = Times;
    // The command takes the count less one: 1000 is sent as 999.
    AiCommand(Board, kCmdStopTimes, Times - 1);
}

ULONG BrdBGetAiStopTimes(PBOARD_B_CONTEXT Board) { return Board->ai.aiStopTimes; }

// Sends a stop count without storing it, so BrdBGetAiStopTimes goes on reporting the value last
// set through BrdBSetAiStopTimes.
VOID BrdBProgramAiStopCount(PBOARD_B_CONTEXT Board, ULONG Times) { AiCommand(Board, kCmdStopTimes, Times - 1); }

VOID BrdBSetAiStopDelayTimes(PBOARD_B_CONTEXT Board, ULONG Times)
{
    Board->ai.aiStopDelayTimes = Times;
    // A delay of 5 is sent as 4. Zero has no count less one, so it gets the reserved value
    // 0xFFFFFFFF.
    AiCommand(Board, kCmdStopDelay, Times == 0 ? kNoStopDelay : Times - 1);
}

ULONG BrdBGetAiStopDelayTimes(PBOARD_B_CONTEXT Board) { return Board->ai.aiStopDelayTimes; }

VOID BrdBSetAiRepeatTimes(PBOARD_B_CONTEXT Board, ULONG Times)
{
    Board->ai.aiRepeatTimes = Times;
    // Zero is sent as 0x80000000 and must not fall through to the subtraction, which would give
    // 0xFFFFFFFF instead. A repeat of 1 is sent as 0.
    AiCommand(Board, kCmdRepeatTimes, Times == 0 ? kRepeatEndless : Times - 1);
}

ULONG BrdBGetAiRepeatTimes(PBOARD_B_CONTEXT Board) { return Board->ai.aiRepeatTimes; }

VOID BrdBSetAiChannelMode(PBOARD_B_CONTEXT Board, USHORT Mode)
{
    Board->ai.aiChannelMode = Mode;
    AiCommand(Board, kCmdChannelMode, Mode);
}

USHORT BrdBGetAiChannelMode(PBOARD_B_CONTEXT Board) { return Board->ai.aiChannelMode; }

// ---------------------------------------------------------------------------------------
// Level comparator.
VOID BrdBSetAiLevelMode(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Mode)
{
    // A slot out of range is neither stored nor sent; the other level setters with a slot follow
    // the same rule, and their getters return 0 for it.
    if (Slot >= BRDB_AI_LEVEL_SLOTS) return;
    Board->ai.aiLevelMode[Slot] = Mode;
    AiCommand2(Board, kCmdLevelMode, Slot, Mode);
}

VOID BrdBSetAiLevelChannel(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Channel)
{
    if (Slot >= BRDB_AI_LEVEL_SLOTS) return;
    Board->ai.aiLevelChannel[Slot] = Channel;
    AiCommand2(Board, kCmdLevelChannel, Slot, Channel);
}

VOID BrdBSetAiLevelTimes(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Times)
{
    if (Slot >= BRDB_AI_LEVEL_SLOTS) return;
    Board->ai.aiLevelTimes[Slot] = Times;
    // The caller's count is stored, but the command carries one less, cut back to 16 bits because
    // the subtraction is done in int.
    AiCommand2(Board, kCmdLevelTimes, Slot, USHORT(Times - 1));
}

VOID BrdBSetAiLevelBound(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Bound, USHORT Value)
{
    if (Slot >= BRDB_AI_LEVEL_SLOTS || Bound > 1) return;
    Board->ai.aiLevelBounds[Slot][Bound] = Value;
    // The first value packs the slot into the low byte and the bound number into the high byte:
    // slot 1 with bound 1 gives 257.
    AiCommand2(Board, kCmdLevelBound, USHORT(Slot + Bound * 256), Value);
}

USHORT BrdBGetAiLevelMode(PBOARD_B_CONTEXT Board, USHORT Slot)
{
    return Slot < BRDB_AI_LEVEL_SLOTS ? Board->ai.aiLevelMode[Slot] : 0;
}

USHORT BrdBGetAiLevelChannel(PBOARD_B_CONTEXT Board, USHORT Slot)
{
    return Slot < BRDB_AI_LEVEL_SLOTS ? Board->ai.aiLevelChannel[Slot] : 0;
}

USHORT BrdBGetAiLevelTimes(PBOARD_B_CONTEXT Board, USHORT Slot)
{
    return Slot < BRDB_AI_LEVEL_SLOTS ? Board->ai.aiLevelTimes[Slot] : 0;
}

USHORT BrdBGetAiLevelBound(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Bound)
{
    return Slot < BRDB_AI_LEVEL_SLOTS && Bound <= 1 ? Board->ai.aiLevelBounds[Slot][Bound] : 0;
}

VOID BrdBSetAiLevelOptions(PBOARD_B_CONTEXT Board, USHORT F0, USHORT F1, USHORT F2, USHORT F3, USHORT Count)
{
    // Four flags take bits 28 to 31, F0 lowest, and the count less one sits below them. F0 = 1
    // with Count = 5 and the rest 0 gives 0x10000004. Count must be at least 1, since the
    // subtraction for 0 would borrow from the flag bits. Nothing is stored, so there is no value
    // to read back.
    const ULONG value = (ULONG(F3 & 1) << 31) + (ULONG(F2 & 1) << 30) + (ULONG(F1 & 1) << 29) +
                        (ULONG(F0 & 1) << 28) + ULONG(Count) - 1;
    AiCommand(Board, kCmdLevelOptions, value);
}

VOID BrdBSetAiLevelConfig(PBOARD_B_CONTEXT Board, USHORT A, USHORT B, USHORT C)
{
    // A fills the low 16 bits, B goes to bit 30 and C to bit 31: A = 2, B = 1, C = 0 gives
    // 0x40000002. Only the lowest bit of B and C counts.
    AiCommand(Board, kCmdLevelConfig, (ULONG(C & 1) << 31) + (ULONG(B & 1) << 30) + A);
}

// Computes a window of half the hysteresis on each side of Level, clamped to the converter's
// scale. At 12 bits with hysteresis 20, level 4090 gives 4095 and 4080, and level 5 gives 15 and
// 0. It neither stores the bounds nor sends them.
VOID BrdBCalcAiLevelBounds(PBOARD_B_CONTEXT Board, USHORT Level, PUSHORT Upper, PUSHORT Lower)
{
    const BOARD_B_AI& ai = Board->ai;
    LONG full;
    LONG half;
    switch (ai.aiResolution) {
    // Each resolution has its own hysteresis entry. The division drops the remainder, so 5 widens
    // the window by 2 on each side.
    case 12: full = 4095; half = ai.aiLevelHysteresis[0] / 2; break;
    case 16: full = 65535; half = ai.aiLevelHysteresis[1] / 2; break;
    // Any other resolution yields 0 for both bounds, with no error reported.
    default: *Upper = *Lower = 0; return;
    }
    const LONG upper = LONG(Level) + half;
    // Signed 32-bit values let the lower bound go below 0 and the upper one above 65535, so both
    // can be clamped before the cast to 16 bits.
    const LONG lower = LONG(Level) - half;
    *Upper = USHORT(upper > full ? full : upper);
    *Lower = USHORT(lower < 0 ? 0 : lower);
}

// The levels and level states down to BrdBSetAiStopLevelState1 are only kept in the board object;
// no AI command goes out for them.
VOID BrdBSetAiStartLevel(PBOARD_B_CONTEXT Board, USHORT Level) { Board->ai.aiStartLevel = Level; }
VOID BrdBSetAiStopLevel(PBOARD_B_CONTEXT Board, USHORT Level) { Board->ai.aiStopLevel = Level; }
USHORT BrdBGetAiStartLevel(PBOARD_B_CONTEXT Board) { return Board->ai.aiStartLevel; }
USHORT BrdBGetAiStopLevel(PBOARD_B_CONTEXT Board) { return Board->ai.aiStopLevel; }
VOID BrdBSetAiStartLevelState0(PBOARD_B_CONTEXT Board, USHORT State) { Board->ai.aiStartLevelState[0] = State; }
VOID BrdBSetAiStartLevelState1(PBOARD_B_CONTEXT Board, USHORT State) { Board->ai.aiStartLevelState[1] = State; }
VOID BrdBSetAiStopLevelState0(PBOARD_B_CONTEXT Board, USHORT State) { Board->ai.aiStopLevelState[0] = State; }
VOID BrdBSetAiStopLevelState1(PBOARD_B_CONTEXT Board, USHORT State) { Board->ai.aiStopLevelState[1] = State; }

// ---------------------------------------------------------------------------------------
// Memory-unit shadows of the AI side.
USHORT BrdBGetAiTransferMode(PBOARD_B_CONTEXT Board) { return Board->mem.aiTransferMode; }
// The ring reads branch on this field: type 0 takes unread samples from the read index on, any
// other type takes the newest scans before the write index.
USHORT BrdBGetAiMemoryType(PBOARD_B_CONTEXT Board) { return Board->mem.aiMemoryType; }
USHORT BrdBGetAiTransferModeAux(PBOARD_B_CONTEXT Board) { return Board->mem.aiTransferModeAux; }
VOID BrdBSetAiTransferModeAux(PBOARD_B_CONTEXT Board, USHORT Value) { Board->mem.aiTransferModeAux = Value; }
ULONG BrdBGetAiMemorySize(PBOARD_B_CONTEXT Board) { return Board->mem.aiMemorySize; }
USHORT BrdBIsAiDriverBufferMode(PBOARD_B_CONTEXT Board) { return Board->ai.aiDriverBufferMode; }

VOID BrdBGetAiAttachedData(PBOARD_B_CONTEXT Board, PUSHORT A, PUSHORT B, PUSHORT C, PUSHORT D, PUSHORT E)
{
    // Five one-bit flags are spread over one word, at bits 0, 8, 16, 24 and 25. The word
    // 0x02000101 gives A = 1, B = 1, C = 0, D = 0, E = 1.
    const ULONG packed = Board->mem.aiAttachedData;
    *A = USHORT(packed & 1);
    *B = USHORT((packed >> 8) & 1);
    *C = USHORT((packed >> 16) & 1);
    *D = USHORT((packed >> 24) & 1);
    *E = USHORT((packed >> 25) & 1);
}

// ---------------------------------------------------------------------------------------
// Store-only settings.
VOID BrdBSetAiClockType(PBOARD_B_CONTEXT Board, USHORT ClockType) { Board->ai.aiClockType = ClockType; }
USHORT BrdBGetAiClockType(PBOARD_B_CONTEXT Board) { return Board->ai.aiClockType; }
VOID BrdBSetAiStartTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ai.aiStartTrigger = Trigger; }
USHORT BrdBGetAiStartTrigger(PBOARD_B_CONTEXT Board) { return Board->ai.aiStartTrigger; }
VOID BrdBSetAiStopTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger) { Board->ai.aiStopTrigger = Trigger; }
USHORT BrdBGetAiStopTrigger(PBOARD_B_CONTEXT Board) { return Board->ai.aiStopTrigger; }
VOID BrdBSetAiClockEdge(PBOARD_B_CONTEXT Board, USHORT Edge) { Board->ai.aiClockEdge = Edge; }
USHORT BrdBGetAiClockEdge(PBOARD_B_CONTEXT Board) { return Board->ai.aiClockEdge; }
VOID BrdBSetAiEventMask(PBOARD_B_CONTEXT Board, ULONG Mask) { Board->ai.aiEventMask = Mask; }
ULONG BrdBGetAiEventMask(PBOARD_B_CONTEXT Board) { return Board->ai.aiEventMask; }
// BrdBGetAiRingData multiplies this by the channel count to get its threshold: 4 channels and 100
// times make 400 samples. Once fewer remain buffered on a FIFO model, it clears the data-count
// status bit. With 0 nothing is ever below the threshold, so that read never clears the bit.
VOID BrdBSetAiEventSamplingTimes(PBOARD_B_CONTEXT Board, ULONG Times) { Board->ai.aiEventSamplingTimes = Times; }
ULONG BrdBGetAiEventSamplingTimes(PBOARD_B_CONTEXT Board) { return Board->ai.aiEventSamplingTimes; }
VOID BrdBSetAiEventTransferTimes(PBOARD_B_CONTEXT Board, ULONG Times) { Board->ai.aiEventTransferTimes = Times; }
ULONG BrdBGetAiEventTransferTimes(PBOARD_B_CONTEXT Board) { return Board->ai.aiEventTransferTimes; }
VOID BrdBSetAiRepeatCount(PBOARD_B_CONTEXT Board, ULONG Count) { Board->ai.aiRepeatCount = Count; }
ULONG BrdBGetAiRepeatCount(PBOARD_B_CONTEXT Board) { return Board->ai.aiRepeatCount; }
VOID BrdBSetAiRepeatCountBase(PBOARD_B_CONTEXT Board, ULONG Count) { Board->ai.aiRepeatCountBase = Count; }
ULONG BrdBGetAiRepeatCountBase(PBOARD_B_CONTEXT Board) { return Board->ai.aiRepeatCountBase; }
VOID BrdBSetAiBmInDeviceMode(PBOARD_B_CONTEXT Board, USHORT Flag) { Board->ai.aiBmInDeviceMode = Flag; }
USHORT BrdBGetAiBmInDeviceMode(PBOARD_B_CONTEXT Board) { return Board->ai.aiBmInDeviceMode; }
VOID BrdBSetAiEndFlag(PBOARD_B_CONTEXT Board, USHORT Flag) { Board->ai.aiEnded = Flag; }
USHORT BrdBGetAiEndFlag(PBOARD_B_CONTEXT Board) { return Board->ai.aiEnded; }
// Also limits how many channels the range setters cover.
VOID BrdBSetAiMaxChannels(PBOARD_B_CONTEXT Board, USHORT Count) { Board->ai.aiMaxChannels = Count; }
USHORT BrdBGetAiMaxChannels(PBOARD_B_CONTEXT Board) { return Board->ai.aiMaxChannels; }
// BrdBCalcAiLevelBounds handles the values 12 and 16 and gives zero bounds for others.
USHORT BrdBGetAiResolution(PBOARD_B_CONTEXT Board) { return Board->ai.aiResolution; }

VOID BrdBSetAiTransferData(PBOARD_B_CONTEXT Board, ULONG Size, ULONG_PTR Address)
{
    // Size and address are only recorded; nothing is mapped or accessed here. The address is an
    // integer as wide as a pointer, so it keeps its full value on 64-bit systems.
    Board->ai.aiTransferDataSize = Size;
    Board->ai.aiTransferBuffer = Address;
}

// ---------------------------------------------------------------------------------------
// Checks.
USHORT BrdBIsClockTypeValid(PBOARD_B_CONTEXT Board, USHORT Code)
{
    const USHORT model = Board->modelCodeCopy;
    // These models refuse codes 20 to 31 and accept all others, so 19 and 32 pass.
    if (model != kModel38 && InDirectOrCommandChecks(model)) return !Within(Code, 20, 31);
    if (IsModularUnit(model)) return Code != 1 && Code != 10 && !Within(Code, 20, 31);
    // Models outside both groups, 38 among them, accept any code. The two trigger checks end the
    // same way.
    return 1;
}

USHORT BrdBIsAiStartTriggerValid(PBOARD_B_CONTEXT Board, USHORT Code)
{
    const USHORT model = Board->modelCodeCopy;
    if (model != kModel38 && InDirectOrCommandChecks(model)) return !Within(Code, 20, 27);
    // Modular units refuse more codes than the direct and command models: 1 to 5 and 10 as well as
    // 20 to 27.
    if (IsModularUnit(model)) return !Within(Code, 1, 5) && Code != 10 && !Within(Code, 20, 27);
    return 1;
}

USHORT BrdBIsAiStopTriggerValid(PBOARD_B_CONTEXT Board, USHORT Code)
{
    const USHORT model = Board->modelCodeCopy;
    // The refused block ends at 29 here, at 27 for the start trigger and at 31 for the clock type,
    // so code 28 is valid as a start trigger but not as a stop trigger.
    if (model != kModel38 && InDirectOrCommandChecks(model)) return !Within(Code, 20, 29);
    if (IsModularUnit(model)) {
        // The list differs from the start trigger's: code 4 is accepted here and 6 is refused, the
        // reverse of that check.
        return !Within(Code, 1, 3) && Code != 5 && Code != 6 && Code != 10 && !Within(Code, 20, 29);
    }
    return 1;
}

USHORT BrdBIsAiInputMethodSupported(PBOARD_B_CONTEXT Board, USHORT Method)
{
    // The table is indexed by the method itself, so only 0 and 1 may reach it; a higher number
    // counts as unsupported.
    return Method < 2 ? Board->ai.aiInputMethodSupported[Method] : 0;
}

USHORT BrdBIsAiRangeSupported(PBOARD_B_CONTEXT Board, USHORT Code)
{
    // Tests the per-board support table, apart from whether BrdBAiHardwareRange has a hardware
    // value for the code.
    return Code < BRDB_AI_RANGE_CODES ? Board->ai.aiRangeSupported[Code] : 0;
}

USHORT BrdBHasAiClockEdge(PBOARD_B_CONTEXT Board)
{
    const USHORT model = Board->modelCodeCopy;
    if (model == 10 || Within(model, 13, 15) || Within(model, 20, 23) || Within(model, 26, 30) ||
        Within(model, 35, 38) || model == 4000)
        return 1;
    // For these models the answer depends on the board id: exactly "0000" means no clock edge
    // setting, any other id has it. The test of the fifth character makes a longer id such as
    // "00001" count as different, and the comparison stops at the first mismatch, so a shorter
    // string is not read past its end.
    if (model == 11 || model == 12 || model == 4001) {
        const CHAR* id = Board->boardIdCopy;
        return !(id[0] == '0' && id[1] == '0' && id[2] == '0' && id[3] == '0' && id[4] == 0);
    }
    return 0;
}

// All the given bits must be set in the mask, not just one: with mask 0x6, bits 0x2 give 1 but
// bits 0x3 give 0. Bits of 0 always give 1.
USHORT BrdBIsAiEventEnabled(PBOARD_B_CONTEXT Board, ULONG Bits) { return (Board->ai.aiEventMask & Bits) == Bits; }
