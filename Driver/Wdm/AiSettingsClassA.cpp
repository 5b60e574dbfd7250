// Analog-input setting requests of vanq.sys on class-A boards and the demo device: the same
// Set/Get codes as AiSettings.cpp, one row each, run on the class-A board object. A whole row
// runs in one hold of `lock`, synchronised with the device interrupt, so the stored setters
// and the ones that write a register never interleave with the interrupt path or the demo
// timers. Codes no class-A model lists answer 20001 from the capability table.
#include "AiClassACommon.h"

using namespace ai_a;

namespace {

// Serves the class-A analog-input settings from a table: a generated handler passes its row to
// RunSetting, which enters the board through WithBoard, and RunRow picks the set or get half,
// tests capability and running state, then calls one step function. The steps exchange values
// through the caller's AI_REQUEST block, which is both input and output, and keep the setting in
// the board object. A step returns kOk or its own refusal code, and that code ends up in the
// block's status. Steps do no capability or busy test themselves, so they must be reached through
// a row.
constexpr ULONG kOk = APIERR_SUCCESS;
constexpr ULONG kRangeBipolarTop = 14;      // range codes 0-14 are bipolar voltage
constexpr ULONG kRangeUnipolarBase = 50;    // 50 and above: unipolar voltage and current

// The limit is read from the board on every call because SetInputMethod changes it; a cached copy
// would go stale.
USHORT MaxChannels(const Call& call) { return BrdAGetAiMaxChannels(call.board); }
// Channel numbers count from 0, so with a maximum of 8 channel 7 passes and channel 8 is outside.
bool ChannelOutside(const Call& call, ULONG channel) { return channel >= MaxChannels(call); }

// Models whose input method is set by a switch on the board.
bool SwitchSetsInputMethod(USHORT m)
{
    // For these models the board itself is asked for the current method, and a request can confirm
    // the switch but not override it; see SetInputMethod.
    return m <= 3 || m == 8 || m == 9 || (m >= 16 && m <= 19) || m == 24 || m == 25 || (m >= 31 && m <= 34);
}

// Level bound of the resolution: 0 when the level fits, else the code of the resolution.
ULONG LevelRefused(const Call& call, ULONG level, ULONG codes12, ULONG codes16, ULONG codesOther)
{
    // The bound is the largest code of the resolution: at 12 bits 4095 passes and 4096 is refused.
    // A resolution other than 12 or 16 refuses every level, even 0, with codesOther.
    switch (BrdAGetAiResolution(call.board)) {
    case 12: return level > 4095 ? codes12 : kOk;
    case 16: return level > 65535 ? codes16 : kOk;
    default: return codesOther;
    }
}

// ---------------------------------------------------------------------------------------
ULONG SetInputMethod(const Call& call)
{
    // Changes the method and keeps the channel maximum in step with it. The refusals come before
    // the first setter, so a refused request leaves both the method and the maximum as they were.
    PBOARD_A_CONTEXT board = call.board;
    const USHORT method = call.block->inputMethod;
    if (BrdAIsAiInputMethodSelectable(board) != 1) return 21000;
    const bool switchSet = SwitchSetsInputMethod(BrdAGetModelCode(board));
    // Switch models report the method through the getter, the others through the value stored in
    // the board object; the comparisons below all use this one reading.
    const USHORT current = switchSet ? BrdAGetAiInputMethod(board) : board->aiInputMethod;
    // On a switch model the request must name the method already set on the board, so from here on
    // method equals current and neither maximum adjustment applies.
    if (switchSet && method != current) return 21001;
    const USHORT max = MaxChannels(call);
    // Going from method 0 to 1 halves the channel maximum and going back doubles it: 16 becomes 8,
    // then 16 again. The test on the current method keeps a repeated request for the same method
    // from halving or doubling twice.
    if (current == 0 && method == 1) BrdASetAiMaxChannels(board, USHORT(max >> 1));
    if (current == 1 && method == 0) BrdASetAiMaxChannels(board, USHORT(max << 1));
    BrdASetAiInputMethod(board, method);
    return kOk;
}
ULONG GetInputMethod(const Call& call)
{
    call.block->inputMethod = BrdAGetAiInputMethod(call.board);
    return kOk;
}

// A count of 0 is raised to 1 with the clamp warning, as a count above the maximum is
// lowered: no count of 0 reaches the object (it divides sample counts).
ULONG SetChannels(const Call& call)
{
    // An out-of-range count is corrected, written back to the block and still stored; 21020 then
    // tells the caller that the count in use differs from the one asked for. With a maximum of 16,
    // a request for 20 stores 16.
    ULONG status = kOk;
    const USHORT max = MaxChannels(call);
    if (call.block->channelCount > max) {
        call.block->channelCount = max;
        status = 21020;
    }
    // The lower bound is tested last, so the stored count is at least 1 whatever the maximum is.
    if (call.block->channelCount < 1) {
        call.block->channelCount = 1;
        status = 21020;
    }
    BrdASetAiChannels(call.board, call.block->channelCount);
    return status;
}
ULONG GetChannels(const Call& call)
{
    call.block->channelCount = BrdAGetAiChannels(call.board);
    return kOk;
}

// Board-memory models: the range must suit the polarity switch.
ULONG PolarityRefused(const Call& call, ULONG unipolarCode, ULONG bipolarCode)
{
    // Boards whose memory query does not answer 1 skip the switch test, so their range is judged
    // by BrdAIsAiRangeSupported alone.
    if (BrdAGetAiBoardMemory(call.board) != 1) return kOk;
    const ULONG range = call.block->rangeCode;
    const USHORT polarity = BrdAGetRangePolaritySwitch(call.board);
    // Switch position 0 refuses codes from 50 up and position 1 refuses codes up to 14. Codes 15
    // to 49 pass in both positions, as does any code when the switch reads neither 0 nor 1.
    const bool fails = (polarity == 0 && range >= kRangeUnipolarBase) || (polarity == 1 && range <= kRangeBipolarTop);
    if (!fails) return kOk;
    // The code follows the refused range, not the switch: range 50 with switch 0 gives
    // unipolarCode, range 14 with switch 1 gives bipolarCode.
    return range >= kRangeUnipolarBase ? unipolarCode : bipolarCode;
}

// Tests run from channel to range to polarity switch, so a request wrong in several ways reports
// the first of them. The setter can still fail, which gives 21044.
ULONG SetRange(const Call& call)
{
    if (ChannelOutside(call, call.block->channel)) return 21040;
    if (!BrdAIsAiRangeSupported(call.board, call.block->rangeCode)) return 21041;
    // PolarityRefused returns kOk as its pass value, so this form relies on kOk being 0: a nonzero
    // result is the refusal itself.
    if (ULONG refused = PolarityRefused(call, 21042, 21043)) return refused;
    return BrdASetAiRange(call.board, call.block->channel, call.block->rangeCode) == 0 ? kOk : 21044;
}
ULONG GetRange(const Call& call)
{
    if (ChannelOutside(call, call.block->channel)) return 21040;
    // The resolution goes out with the range so that the caller has both values needed to convert
    // samples of this channel.
    call.block->rangeCode = BrdAGetAiRange(call.board, call.block->channel);
    call.block->resolution = BrdAGetAiResolution(call.board);
    return kOk;
}

// Same range tests as SetRange but with its own codes and no channel test, since block->channel
// plays no part. Its row uses it for both halves.
ULONG SetRangeAll(const Call& call)
{
    if (!BrdAIsAiRangeSupported(call.board, call.block->rangeCode)) return 21060;
    if (ULONG refused = PolarityRefused(call, 21061, 21062)) return refused;
    return BrdASetAiRangeAll(call.board, call.block->rangeCode) == 0 ? kOk : 21063;
}

ULONG SetMemoryType(const Call& call)
{
    BrdASetAiMemoryType(call.board, call.block->memoryType);
    return kOk;
}
ULONG GetMemoryType(const Call& call)
{
    call.block->memoryType = BrdAGetAiMemoryType(call.board);
    return kOk;
}

ULONG SetRepeatTimes(const Call& call)
{
    BrdASetAiRepeatTimes(call.board, call.block->repeatTimes);
    return kOk;
}
ULONG GetRepeatTimes(const Call& call)
{
    call.block->repeatTimes = BrdAGetAiRepeatTimes(call.board);
    return kOk;
}

ULONG SetClockType(const Call& call)
{
    // The type is checked against the board before it is stored, so a refused request leaves the
    // earlier clock type in force.
    if (!BrdACheckAiClockType(call.board, call.block->clockType)) return 21120;
    BrdASetAiClockType(call.board, call.block->clockType);
    return kOk;
}
ULONG GetClockType(const Call& call)
{
    call.block->clockType = BrdAGetAiClockType(call.board);
    return kOk;
}

ULONG SetSamplingClock(const Call& call)
{
    // Only the microsecond part is checked; the nanosecond part goes to the setter as given.
    if (!BrdACheckAiSamplingClock(call.board, call.block->samplingClockUs)) return 21140;
    // A nanosecond part of 0 selects the setter that takes microseconds alone, so callers that
    // fill in only samplingClockUs need no second value.
    if (call.block->samplingClockNs != 0) BrdASetAiSamplingClock(call.board, call.block->samplingClockUs, call.block->samplingClockNs);
    else BrdASetAiSamplingClockUs(call.board, call.block->samplingClockUs);
    return kOk;
}
ULONG GetSamplingClock(const Call& call)
{
    // Both parts are returned, whichever of the two setters stored the clock.
    BrdAGetAiSamplingClock(call.board, &call.block->samplingClockUs, &call.block->samplingClockNs);
    return kOk;
}

ULONG SetStartTrigger(const Call& call)
{
    // A trigger the board refuses ends here, before the setter, and the stored trigger stays.
    if (!BrdACheckAiStartTrigger(call.board, call.block->startTrigger)) return 21160;
    BrdASetAiStartTrigger(call.board, call.block->startTrigger);
    return kOk;
}
ULONG GetStartTrigger(const Call& call)
{
    call.block->startTrigger = BrdAGetAiStartTrigger(call.board);
    return kOk;
}

ULONG SetStopTrigger(const Call& call)
{
    // Checked before storing, as for the start trigger, but with its own check function because
    // the two accept their values separately.
    if (!BrdACheckAiStopTrigger(call.board, call.block->stopTrigger)) return 21260;
    BrdASetAiStopTrigger(call.board, call.block->stopTrigger);
    return kOk;
}
ULONG GetStopTrigger(const Call& call)
{
    call.block->stopTrigger = BrdAGetAiStopTrigger(call.board);
    return kOk;
}

ULONG SetStopTimes(const Call& call)
{
    BrdASetAiStopTimes(call.board, call.block->stopTimes);
    return kOk;
}
ULONG GetStopTimes(const Call& call)
{
    call.block->stopTimes = BrdAGetAiStopTimes(call.board);
    return kOk;
}

ULONG SetStopDelayTimes(const Call& call)
{
    BrdASetAiStopDelayTimes(call.board, call.block->stopDelayTimes);
    return kOk;
}
ULONG GetStopDelayTimes(const Call& call)
{
    call.block->stopDelayTimes = BrdAGetAiStopDelayTimes(call.board);
    return kOk;
}

// Start and stop level: the channel on both halves, then the level's bound and the level
// trigger's presence; channel, direction and level are stored in this order.
struct Level {
    // Refusal codes in the order of the tests, from the channel to missing level support; start
    // selects which set of board functions is called. One pair of functions can thus serve both
    // triggers while the codes stay distinct.
    ULONG channelCode, bound12, bound16, boundOther, unsupported;
    bool start;
};
constexpr Level kStartLevel = {21180, 21181, 21182, 21183, 21184, true};
constexpr Level kStopLevel = {21300, 21301, 21302, 21303, 21304, false};

// All tests precede the first setter, so a refused request changes none of the three stored
// values. Example for the start level at 12 bits: level 5000 on a valid channel returns 21181 and
// the old level remains.
ULONG SetLevel(const Call& call, const Level& l)
{
    PBOARD_A_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    if (ChannelOutside(call, block->channel)) return l.channelCode;
    if (ULONG refused = LevelRefused(call, block->level, l.bound12, l.bound16, l.boundOther)) return refused;
    // Support is tested after the level bound, so a level out of bounds on a board without level
    // triggers reports the bound code, not the unsupported one.
    if ((l.start ? BrdAIsAiStartLevelSupported(board) : BrdAIsAiStopLevelSupported(board)) == 0) return l.unsupported;
    if (l.start) {
        BrdASetAiStartLevelChannel(board, block->channel);
        BrdASetAiStartLevelDirection(board, block->levelDirection);
        BrdASetAiStartLevel(board, block->level);
    } else {
        BrdASetAiStopLevelChannel(board, block->channel);
        BrdASetAiStopLevelDirection(board, block->levelDirection);
        BrdASetAiStopLevel(board, block->level);
    }
    return kOk;
}

// Although the channel is an output here, the one the caller passes in must be valid, or the
// request is refused before anything is read.
ULONG GetLevel(const Call& call, const Level& l)
{
    PBOARD_A_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    if (ChannelOutside(call, block->channel)) return l.channelCode;
    block->levelDirection = l.start ? BrdAGetAiStartLevelDirection(board) : BrdAGetAiStopLevelDirection(board);
    // From here block->channel holds the stored trigger channel instead of the caller's.
    block->channel = l.start ? BrdAGetAiStartLevelChannel(board) : BrdAGetAiStopLevelChannel(board);
    block->level = l.start ? BrdAGetAiStartLevel(board) : BrdAGetAiStopLevel(board);
    // Must follow the channel assignment: the range is that of the trigger channel, which the
    // caller needs to convert the level.
    block->rangeCode = BrdAGetAiRange(board, block->channel);
    block->resolution = BrdAGetAiResolution(board);
    return kOk;
}
// These wrappers bind the constant because a row's step functions take only the Call.
ULONG SetStartLevel(const Call& call) { return SetLevel(call, kStartLevel); }
ULONG GetStartLevel(const Call& call) { return GetLevel(call, kStartLevel); }
ULONG SetStopLevel(const Call& call) { return SetLevel(call, kStopLevel); }
ULONG GetStopLevel(const Call& call) { return GetLevel(call, kStopLevel); }

ULONG SetEvent(const Call& call)
{
    BrdASetAiEvent(call.board, call.block->eventMask);
    return kOk;
}
ULONG GetEvent(const Call& call)
{
    call.block->eventMask = BrdAGetAiEvent(call.board);
    return kOk;
}

ULONG SetEventSamplingTimes(const Call& call)
{
    BrdASetAiEventSamplingTimes(call.board, call.block->eventSamplingTimes);
    return kOk;
}
ULONG GetEventSamplingTimes(const Call& call)
{
    call.block->eventSamplingTimes = BrdAGetAiEventSamplingTimes(call.board);
    return kOk;
}

ULONG QueryChannels(const Call& call)
{
    // Reports the maximum, not the count in use, through the same channelCount field that
    // GetChannels fills.
    call.block->channelCount = MaxChannels(call);
    return kOk;
}

ULONG GetResolution(const Call& call)
{
    call.block->resolution = BrdAGetAiResolution(call.board);
    return kOk;
}

// Stands in both halves of rows whose setting class A accepts without storing it: the block is
// left untouched and kOk is returned.
ULONG SetNothing(const Call&) { return kOk; }

ULONG GetMemorySize(const Call& call)
{
    call.block->memorySize = BrdAGetAiMemorySize(call.board);
    return kOk;
}

ULONG ExConversion(const Call& call)
{
    // The count is tested for both halves and must come first, as it bounds how many entries are
    // written to rangeList. A count equal to the maximum passes.
    if (call.block->channelCount > MaxChannels(call)) return 21880;
    // Only setGet 1 fills in the ranges and resolution; any other value just learns whether the
    // count is acceptable.
    if (call.block->setGet != 1) return kOk;
    BrdAGetAiRanges(call.board, call.block->channelCount, call.block->rangeList);
    call.block->resolution = BrdAGetAiResolution(call.board);
    return kOk;
}

ULONG SetChannelSequence(const Call& call)
{
    if (ChannelOutside(call, call.block->channel)) return 21760;
    // Positions share the bound of channels, since a sequence can hold at most the channel
    // maximum: with 16 channels both run from 0 to 15.
    if (ChannelOutside(call, call.block->sequencePosition)) return 21761;
    BrdASetAiChannelSequence(call.board, call.block->channel, call.block->sequencePosition);
    return kOk;
}
ULONG GetChannelSequence(const Call& call)
{
    // Only the position is an input here; the channel is overwritten with the one stored at that
    // position.
    if (ChannelOutside(call, call.block->sequencePosition)) return 21770;
    call.block->channel = BrdAGetAiChannelSequence(call.board, call.block->sequencePosition);
    return kOk;
}

// Class-A boards have one transfer mode, the device buffer (mode 0).
ULONG SetTransferMode(const Call& call) { return call.block->transferMode == 1 ? 21960 : kOk; }
ULONG GetTransferMode(const Call& call)
{
    // Reports a constant, as SetTransferMode accepts or refuses a mode without storing it.
    call.block->transferMode = 0;
    return kOk;
}

ULONG SetAdjustment(const Call& call)
{
    AI_REQUEST* block = call.block;
    if (!BrdAIsAiRangeSupported(call.board, block->rangeCode)) return 22200;
    // Item 0 is the offset and item 1 the gain, as DefaultAdjustment shows; the value is limited
    // to 0 to 255.
    if (block->adjustItem >= 2) return 22201;
    if (block->adjustValue > 255) return 22202;
    // The board's setter can fail after all the argument tests have passed; 22204 marks that case,
    // and GetAdjustment uses the same code for a failed read.
    return BrdASetAiAdjustment(call.board, block->rangeCode, block->adjustItem, block->adjustValue) == 0 ? kOk : 22204;
}
ULONG GetAdjustment(const Call& call)
{
    AI_REQUEST* block = call.block;
    if (!BrdAIsAiRangeSupported(call.board, block->rangeCode)) return 22200;
    if (block->adjustItem >= 2) return 22201;
    // Read into a local first, so a failed read leaves the caller's adjustValue unchanged.
    USHORT value = 0;
    if (BrdAGetAiAdjustment(call.board, block->rangeCode, block->adjustItem, &value) != 0) return 22204;
    block->adjustValue = value;
    return kOk;
}

// Both setGet values read the factory pair, which sets both trims back to mid-scale.
ULONG DefaultAdjustment(const Call& call)
{
    // The reset covers offset and gain together, while the block can return just one of them.
    // adjustItem chooses which value is reported, not which trim is reset.
    AI_REQUEST* block = call.block;
    if (!BrdAIsAiRangeSupported(call.board, block->rangeCode)) return 22220;
    if (block->adjustItem > 1) return 22221;
    USHORT offset = 0, gain = 0;
    if (BrdAResetAiAdjustment(call.board, block->rangeCode, &offset, &gain) != 0) return 22223;
    // For a factory pair of offset 120 and gain 130, item 0 reports 120 and item 1 reports 130.
    block->adjustValue = block->adjustItem != 0 ? gain : offset;
    return kOk;
}

ULONG SetScanClock(const Call& call)
{
    // Works like SetSamplingClock: the microseconds are checked, and the nanoseconds only decide
    // which setter is used.
    if (!BrdACheckAiScanClock(call.board, call.block->scanClockUs)) return 22240;
    if (call.block->scanClockNs != 0) BrdASetAiScanClock(call.board, call.block->scanClockUs, call.block->scanClockNs);
    else BrdASetAiScanClockUs(call.board, call.block->scanClockUs);
    return kOk;
}
ULONG GetScanClock(const Call& call)
{
    BrdAGetAiScanClock(call.board, &call.block->scanClockUs, &call.block->scanClockNs);
    return kOk;
}

ULONG GetMinSamplingClock(const Call& call)
{
    call.block->samplingClockUs = BrdAGetAiMinSamplingClock(call.board);
    // The minimum is known in whole microseconds, so the nanosecond field is cleared to keep a
    // leftover caller value from being added to it.
    call.block->samplingClockNs = 0;
    return kOk;
}

// ---------------------------------------------------------------------------------------
// The rows: capability indexes set/get, running test, setGet 1 only for the get half, set
// steps, get steps. Codes no class-A model lists end at the capability test.
constexpr SettingRow kInputMethod = {100, 101, kBusyBoth, false, SetInputMethod, GetInputMethod};
// With kBusySet the count can still be read during a run, but not changed.
constexpr SettingRow kChannels = {102, 103, kBusySet, false, SetChannels, GetChannels};
constexpr SettingRow kRange = {104, 105, kBusyBoth, false, SetRange, GetRange};
// One capability index and one function serve both halves, so a request with setGet 1 also sets
// the ranges.
constexpr SettingRow kSetRangeAll = {106, 106, kBusyBoth, false, SetRangeAll, SetRangeAll};
constexpr SettingRow kMemoryType = {107, 108, kBusyBoth, false, SetMemoryType, GetMemoryType};
constexpr SettingRow kRepeatTimes = {109, 110, kBusyBoth, false, SetRepeatTimes, GetRepeatTimes};
constexpr SettingRow kClockType = {111, 112, kBusyBoth, false, SetClockType, GetClockType};
// With kBusyNone the sampling clock can be both read and set while sampling runs.
constexpr SettingRow kSamplingClock = {113, 114, kBusyNone, false, SetSamplingClock, GetSamplingClock};
constexpr SettingRow kStartTrigger = {115, 116, kBusyBoth, false, SetStartTrigger, GetStartTrigger};
constexpr SettingRow kStartLevelRow = {117, 118, kBusyBoth, false, SetStartLevel, GetStartLevel};
constexpr SettingRow kStopTrigger = {125, 126, kBusyBoth, false, SetStopTrigger, GetStopTrigger};
constexpr SettingRow kStopTimes = {127, 128, kBusyBoth, false, SetStopTimes, GetStopTimes};
constexpr SettingRow kStopLevelRow = {129, 130, kBusyBoth, false, SetStopLevel, GetStopLevel};
constexpr SettingRow kStopDelayTimes = {135, 136, kBusyBoth, false, SetStopDelayTimes, GetStopDelayTimes};
constexpr SettingRow kEvent = {137, 138, kBusySet, false, SetEvent, GetEvent};
constexpr SettingRow kEventSamplingTimes = {139, 140, kBusyBoth, false, SetEventSamplingTimes, GetEventSamplingTimes};
// Without an index this request skips the capability test, yet it is refused during a run.
constexpr SettingRow kQueryChannels = {kNoIndex, kNoIndex, kBusyBoth, false, QueryChannels, QueryChannels};
constexpr SettingRow kResolution = {159, 159, kBusyNone, false, GetResolution, GetResolution};
// The set half succeeds without storing a size; the get half reports the board's own.
constexpr SettingRow kMemorySize = {166, 167, kBusyBoth, false, SetNothing, GetMemorySize};
constexpr SettingRow kExConversion = {168, 169, kBusyNone, false, ExConversion, ExConversion};
constexpr SettingRow kChannelSequence = {160, 161, kBusySet, false, SetChannelSequence, GetChannelSequence};
// Registering a callback stores the block's event mask, whatever setGet says. Unlike kEvent, both
// halves are refused during a run.
constexpr SettingRow kCallbackProc = {170, 170, kBusyBoth, false, SetEvent, SetEvent};
constexpr SettingRow kTransferMode = {173, 174, kBusyBoth, false, SetTransferMode, GetTransferMode};
// Rows with SetNothing in both halves still answer not supported or busy; once past those tests
// they succeed and return no value.
constexpr SettingRow kAttachedData = {176, 177, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kStartInRange = {181, 182, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kStartOutRange = {183, 184, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kStopInRange = {187, 188, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kStopOutRange = {189, 190, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kEventTransferTimes = {191, 192, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kAdjustment = {197, 198, kBusyBoth, false, SetAdjustment, GetAdjustment};
constexpr SettingRow kDefaultAdjustment = {199, 199, kBusyBoth, false, DefaultAdjustment, DefaultAdjustment};
constexpr SettingRow kScanClock = {200, 201, kBusyBoth, false, SetScanClock, GetScanClock};
// Only setGet 1 reads the minimum. Any other value takes the set half, which has no index to test
// and succeeds without writing to the block.
constexpr SettingRow kMinSamplingClock = {kNoIndex, 202, kBusyNone, true, SetNothing, GetMinSamplingClock};
constexpr SettingRow kClockEdge = {203, 204, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kBmInDeviceMode = {205, 206, kBusyBoth, false, SetNothing, SetNothing};
constexpr SettingRow kChannelEnable = {208, 209, kBusySet, false, SetNothing, SetNothing};

// The order fixes which error wins: an unsupported code reports that even during a run, and a busy
// unit reports busy before any argument is looked at.
ULONG RunRow(const SettingRow& row, const Call& call)
{
    const AI_REQUEST* block = call.block;
    // Example: setGet 2 selects the get half in an ordinary row but the set half in the
    // kMinSamplingClock row.
    const bool get = row.getOnlyWhenOne ? block->setGet == 1 : block->setGet != 0;
    const USHORT index = get ? row.getIndex : row.setIndex;
    if (index != kNoIndex && !Supported(call, index)) return APIERR_NOT_SUPPORTED;
    // The row's busy bits are matched against the chosen half, so the running state is asked for
    // only when that half is barred during a run.
    if ((row.busy & (get ? kBusyGet : kBusySet)) && Running(call)) return APIERR_BUSY;
    return (get ? row.get : row.set)(call);
}

}  // namespace

ULONG ai_a::RunSetting(const SettingRow& Row, PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    // The outcome of the setting goes into the block, while the 0 returned below only says that
    // the request was handled.
    Block->status = WithBoard(Ext, Block, [&](const Call& call) { return RunRow(Row, call); });
    return 0;
}

// Each use defines one handler with the suffix ClassA whose only content is its row. A new setting
// therefore needs a row, its step functions and one line here.
#define VANQ_AI_SETTING_A(Handler, Row) \
    ULONG Handler##ClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block) { return RunSetting(Row, Ext, Block); }
VANQ_AI_SETTING_A(IoctlAiInputMethod, kInputMethod)
VANQ_AI_SETTING_A(IoctlAiChannels, kChannels)
VANQ_AI_SETTING_A(IoctlAiRange, kRange)
VANQ_AI_SETTING_A(IoctlAiSetRangeAll, kSetRangeAll)
VANQ_AI_SETTING_A(IoctlAiMemoryType, kMemoryType)
VANQ_AI_SETTING_A(IoctlAiRepeatTimes, kRepeatTimes)
VANQ_AI_SETTING_A(IoctlAiClockType, kClockType)
VANQ_AI_SETTING_A(IoctlAiSamplingClock, kSamplingClock)
VANQ_AI_SETTING_A(IoctlAiStartTrigger, kStartTrigger)
VANQ_AI_SETTING_A(IoctlAiStartLevel, kStartLevelRow)
VANQ_AI_SETTING_A(IoctlAiStopTrigger, kStopTrigger)
VANQ_AI_SETTING_A(IoctlAiStopTimes, kStopTimes)
VANQ_AI_SETTING_A(IoctlAiStopLevel, kStopLevelRow)
VANQ_AI_SETTING_A(IoctlAiStopDelayTimes, kStopDelayTimes)
VANQ_AI_SETTING_A(IoctlAiEvent, kEvent)
VANQ_AI_SETTING_A(IoctlAiEventSamplingTimes, kEventSamplingTimes)
VANQ_AI_SETTING_A(IoctlAiQueryChannels, kQueryChannels)
VANQ_AI_SETTING_A(IoctlAiGetResolution, kResolution)
VANQ_AI_SETTING_A(IoctlAiMemorySize, kMemorySize)
VANQ_AI_SETTING_A(IoctlAiExConversion, kExConversion)
VANQ_AI_SETTING_A(IoctlAiChannelSequence, kChannelSequence)
VANQ_AI_SETTING_A(IoctlAiSetCallbackProc, kCallbackProc)
VANQ_AI_SETTING_A(IoctlAiTransferMode, kTransferMode)
VANQ_AI_SETTING_A(IoctlAiAttachedData, kAttachedData)
VANQ_AI_SETTING_A(IoctlAiStartInRange, kStartInRange)
VANQ_AI_SETTING_A(IoctlAiStartOutRange, kStartOutRange)
VANQ_AI_SETTING_A(IoctlAiStopInRange, kStopInRange)
VANQ_AI_SETTING_A(IoctlAiStopOutRange, kStopOutRange)
VANQ_AI_SETTING_A(IoctlAiEventTransferTimes, kEventTransferTimes)
VANQ_AI_SETTING_A(IoctlAiAdjustment, kAdjustment)
VANQ_AI_SETTING_A(IoctlAiDefaultAdjustment, kDefaultAdjustment)
VANQ_AI_SETTING_A(IoctlAiFunc200, kScanClock)
VANQ_AI_SETTING_A(IoctlAiFunc202, kMinSamplingClock)
VANQ_AI_SETTING_A(IoctlAiFunc203, kClockEdge)
VANQ_AI_SETTING_A(IoctlAiFunc205, kBmInDeviceMode)
VANQ_AI_SETTING_A(IoctlAiFunc208, kChannelEnable)
#undef VANQ_AI_SETTING_A
