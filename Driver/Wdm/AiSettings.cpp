// Analog-input setting requests of vanq.sys: the Set/Get codes, the lone settings and the
// model queries of the analog-input unit, on class-B boards.
//
// Every code is one row (ai::SettingRow): capability indexes, the halves the running test
// refuses, then the steps of each half, whose checks come in the order of the code's status
// codes and end in the code's synchronised routine (IoctlAi...Sync). The whole row runs in one
// hold of `lock`, synchronised with the device interrupt, so that the board object a request
// checks is the one it programs. A setting lives in the board object only; the handlers keep
// nothing.
#include "AiCommon.h"

#include "AiClassA.h"

#include "BusMaster.h"

#include <initializer_list>

using namespace ai;

namespace {

// Event-controller destinations and sources of the AI settings.
constexpr USHORT kDestAiStart = 0;
// Written in driver-buffer mode only; in the other mode a stop trigger is stored without a route.
constexpr USHORT kDestAiStop = 2;
constexpr USHORT kDestAiClock = 4;
// Sources without a constant here are computed from the API code by adding an offset: clock type
// 20, for example, gives source 20 + 264 = 284.
constexpr USHORT kSourceInternalClock = 4;
constexpr USHORT kSourceExternalClock = 146;
constexpr USHORT kSourceExternalEdge = 144;
// Used for start triggers 3 to 5 when the board is not in driver-buffer mode.
constexpr USHORT kSourceLevel = 28;

// Signal-line enable bits and the signal unit's AI edge group (signals 0 start, 1 stop, 2 clock).
constexpr ULONG kEnableStartEdge = 0x10000;
// The setters OR these bits into the current enable mask, so turning on one line leaves the others
// as they were. Writing a bare constant instead would switch the other lines off.
constexpr ULONG kEnableStopEdge = 0x20000;
constexpr ULONG kEnableClock = 0x40000;
// The low eight bits, which do not overlap the three edge and clock bits at 16 to 18.
constexpr ULONG kEnableAttachedLines = 0xFF;
constexpr USHORT kEdgeGroupAi = 1;
constexpr USHORT kSignalStart = 0, kSignalStop = 1, kSignalClock = 2;

// Reported by GetMemorySize in place of the board's own size when the unit works through the
// driver buffer: 0x40000 is 262144.
constexpr ULONG kDriverRingMemorySize = 0x40000;

// A code's synchronised routine (the steps already run synchronised): AI_STATUS_OK, or the
// code's status for a failed routine.
using SyncRoutine = BOOLEAN (*)(const Call&);
// Calls the routine directly and takes no lock of its own. A routine can report failure only as
// FALSE, which becomes the one code passed here; results travel back through the request block.
ULONG SyncOr(const Call& call, SyncRoutine routine, ULONG failure) { return routine(call) ? AI_STATUS_OK : failure; }

// Read from the board object at each use, because SetInputMethod halves or doubles the maximum. A
// copy kept across requests would go stale.
USHORT MaxChannels(const Call& call) { return BrdBGetAiMaxChannels(call.board); }
// Channels count from 0, so with a maximum of 16, channel 15 passes and 16 is refused. Sequence
// positions are tested against the same bound.
bool ChannelOutside(const Call& call, USHORT channel) { return channel >= MaxChannels(call); }

// Level bound of the resolution: 0 when the level fits, else the code for 12 bits, 16 bits or
// another resolution.
ULONG LevelRefused(const Call& call, ULONG level, ULONG codes12, ULONG codes16, ULONG codesOther)
{
    // The 16-bit bound matters although it is the full range of the register-sized value: level
    // arrives as a ULONG and is narrowed to USHORT later, so 65536 would otherwise be stored as 0.
    switch (BrdBGetAiResolution(call.board)) {
    case 12: return level > 4095 ? codes12 : AI_STATUS_OK;
    case 16: return level > 65535 ? codes16 : AI_STATUS_OK;
    // For a resolution other than 12 or 16 no level is accepted, not even 0.
    default: return codesOther;
    }
}

// ---------------------------------------------------------------------------------------
// Input method.
BOOLEAN IoctlAiInputMethodSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiInputMethod(board, block->inputMethod);
    return TRUE;
}

// The method and the channel maximum change together. The current method is read before the
// routine stores the new one, since the comparison below needs the old value.
ULONG SetInputMethod(const Call& call)
{
    const USHORT method = call.block->inputMethod;
    if (!BrdBIsAiInputMethodSupported(call.board, method)) return 21000;
    const USHORT current = BrdBGetAiInputMethod(call.board);
    const USHORT max = MaxChannels(call);
    // The maximum moves only on a real change between methods 0 and 1: a maximum of 16 becomes 8
    // on going from 0 to 1 and 16 again on going back. Asking for the current method a second time
    // must not halve it again.
    if (current == 0 && method == 1) BrdBSetAiMaxChannels(call.board, USHORT(max >> 1));
    if (current == 1 && method == 0) BrdBSetAiMaxChannels(call.board, USHORT(max << 1));
    return SyncOr(call, IoctlAiInputMethodSync, 21002);
}

ULONG GetInputMethod(const Call& call)
{
    call.block->inputMethod = BrdBGetAiInputMethod(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Channels. A count of 0 has no code of its own: it is raised to 1 with the clamp warning,
// as a count above the maximum is lowered, so no count of 0 reaches the board object.
BOOLEAN IoctlAiChannelsSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    const USHORT model = board->modelCodeCopy;
    // Channel mode is 0 for a single channel and 1 for several. SetChannels has clamped the count
    // by now, so a request for 0 channels arrives as 1 and selects mode 0.
    if (model == 12000 || model == 12001) BrdBSetAiChannelMode(board, block->channelCount != 1 ? 1 : 0);
    BrdBSetAiChannels(board, block->channelCount);
    return TRUE;
}

// Clamps the count in the request block itself, so that the routine stores the corrected value and
// the caller reads it back.
ULONG SetChannels(const Call& call)
{
    ULONG status = AI_STATUS_OK;
    const USHORT max = MaxChannels(call);
    if (call.block->channelCount > max) {
        call.block->channelCount = max;
        status = 21020;
    }
    // The lower clamp comes second on purpose of the result: with a maximum of 0 the first clamp
    // gives 0 and this one still raises it to 1.
    if (call.block->channelCount < 1) {
        call.block->channelCount = 1;
        status = 21020;
    }
    // The warning does not stop the store. With a maximum of 16, a request for 20 stores 16 and
    // returns 21020; only a failed routine replaces that status, with 21021.
    return IoctlAiChannelsSync(call) ? status : 21021;
}

ULONG GetChannels(const Call& call)
{
    call.block->channelCount = BrdBGetAiChannels(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Ranges: the stored adjustment of the new range is loaded for the channel (set 1, then set 0)
// before the range is switched.
bool LoadAdjustment(PBOARD_B_CONTEXT board, USHORT code, USHORT channel)
{
    // Each set is applied as soon as it is read, so if reading set 0 fails, set 1 of the new range
    // has already been applied to the channel.
    for (USHORT set : {USHORT(1), USHORT(0)}) {
        USHORT offset = 0, gain = 0;
        if (BrdBReadAiAdjustment(board, code, channel, set, BRDB_AI_BANK_USER, &offset, &gain) != BRDB_AI_ADJUST_OK)
            return false;
        // The second argument selects the item, 0 for offset and 1 for gain. It is the same
        // numbering that adjustItem uses in IoctlAiAdjustmentSync.
        BrdBApplyAiAdjustment(board, 0, set, code, channel, offset);
        BrdBApplyAiAdjustment(board, 1, set, code, channel, gain);
    }
    return true;
}

BOOLEAN IoctlAiRangeSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    // A failed load returns before the switch, so the channel is not moved to a range whose stored
    // adjustment could not be read.
    if (!LoadAdjustment(board, block->rangeCode, block->channel)) return FALSE;
    BrdBSetAiRange(board, block->channel, block->rangeCode);
    return TRUE;
}

ULONG SetRange(const Call& call)
{
    // The channel is tested before the range: a request wrong in both gets 21040.
    if (ChannelOutside(call, call.block->channel)) return 21040;
    if (!BrdBIsAiRangeSupported(call.board, call.block->rangeCode)) return 21041;
    return SyncOr(call, IoctlAiRangeSync, 21045);
}

ULONG GetRange(const Call& call)
{
    if (ChannelOutside(call, call.block->channel)) return 21040;
    call.block->rangeCode = BrdBGetAiRange(call.board, call.block->channel);
    // The resolution is read without a channel: it is one value for the whole unit, unlike the
    // range.
    call.block->resolution = BrdBGetAiResolution(call.board);
    return AI_STATUS_OK;
}

BOOLEAN IoctlAiSetRangeAllSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    // Runs to the board's maximum, not to the configured channel count, since the range below is
    // set for all channels. If the read fails at channel 5, channels 0 to 4 already have the new
    // adjustment while no range has been switched.
    for (USHORT channel = 0; channel < BrdBGetAiMaxChannels(board); ++channel) {
        if (!LoadAdjustment(board, block->rangeCode, channel)) return FALSE;
    }
    BrdBSetAiRangeAll(board, block->rangeCode);
    return TRUE;
}

ULONG SetRangeAll(const Call& call)
{
    if (!BrdBIsAiRangeSupported(call.board, call.block->rangeCode)) return 21060;
    // A failed adjustment read on any one channel gives 21064 for the whole request; the status
    // does not tell which channel it was.
    return SyncOr(call, IoctlAiSetRangeAllSync, 21064);
}

// ---------------------------------------------------------------------------------------
// Memory type, repeat times, stop times, stop delay: one setter each.
BOOLEAN IoctlAiMemoryTypeSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiMemoryType(board, block->memoryType);
    return TRUE;
}
// The value goes to the board object as sent, with no bound tested at this level. The same holds
// for the repeat times, stop times and stop delay below; their only status besides success is the
// one for a failed routine.
ULONG SetMemoryType(const Call& call) { return SyncOr(call, IoctlAiMemoryTypeSync, 21081); }
ULONG GetMemoryType(const Call& call)
{
    call.block->memoryType = BrdBGetAiMemoryType(call.board);
    return AI_STATUS_OK;
}

BOOLEAN IoctlAiRepeatTimesSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiRepeatTimes(board, block->repeatTimes);
    return TRUE;
}
ULONG SetRepeatTimes(const Call& call) { return SyncOr(call, IoctlAiRepeatTimesSync, 21100); }
ULONG GetRepeatTimes(const Call& call)
{
    call.block->repeatTimes = BrdBGetAiRepeatTimes(call.board);
    return AI_STATUS_OK;
}

BOOLEAN IoctlAiStopTimesSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiStopTimes(board, block->stopTimes);
    return TRUE;
}
ULONG SetStopTimes(const Call& call) { return SyncOr(call, IoctlAiStopTimesSync, 21280); }
ULONG GetStopTimes(const Call& call)
{
    call.block->stopTimes = BrdBGetAiStopTimes(call.board);
    return AI_STATUS_OK;
}

BOOLEAN IoctlAiStopDelayTimesSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiStopDelayTimes(board, block->stopDelayTimes);
    return TRUE;
}
ULONG SetStopDelayTimes(const Call& call) { return SyncOr(call, IoctlAiStopDelayTimesSync, 21360); }
ULONG GetStopDelayTimes(const Call& call)
{
    call.block->stopDelayTimes = BrdBGetAiStopDelayTimes(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Clock type: the AI clock destination follows the code.
BOOLEAN IoctlAiClockTypeSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    const USHORT type = block->clockType;
    USHORT source;
    // The source is chosen before anything is written, so a type without a source leaves both the
    // stored type and the route untouched. Keep that order when adding a type.
    if (type == 0) {
        source = kSourceInternalClock;
    } else if (type == 1) {
        source = kSourceExternalClock;
    } else if (type >= 20 && type <= 29) {
        // Types 20 to 29 give sources 284 to 293.
        source = USHORT(type + 264);
    } else if (type == 30 || type == 31) {
        // Types 30 and 31 give sources 296 and 297. The offset is larger by 2 because 294 and 295
        // are skipped; with 264 they would land on those two.
        source = USHORT(type + 266);
    } else {
        return TRUE;   // nothing stored or routed
    }
    BrdBSetAiClockType(board, type);
    // The external clock also needs its signal line enabled and its edge set. The stored edge is
    // translated, 0 to signal edge 2 and 1 to signal edge 1, as in IoctlAiFunc203Sync, so an edge
    // chosen before the clock type still takes effect.
    if (type == 1) {
        BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kEnableClock);
        const USHORT edge = BrdBGetAiClockEdge(board);
        if (edge == 0) BrdBSetSignalEdge(board, kEdgeGroupAi, kSignalClock, 2);
        if (edge == 1) BrdBSetSignalEdge(board, kEdgeGroupAi, kSignalClock, 1);
    }
    BrdBSetEcuSource(board, kDestAiClock, source);
    return TRUE;
}

ULONG SetClockType(const Call& call)
{
    if (!BrdBIsClockTypeValid(call.board, call.block->clockType)) return 21120;
    return SyncOr(call, IoctlAiClockTypeSync, 21121);
}

ULONG GetClockType(const Call& call)
{
    call.block->clockType = BrdBGetAiClockType(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Sampling clock and scan clock.
BOOLEAN IoctlAiSamplingClockSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    // A nanosecond part of 0 selects the microsecond-only setter. A request of 10 us and 500 ns
    // goes through the two-part setter, one of 10 us and 0 ns through the other.
    if (block->samplingClockNs != 0) {
        BrdBSetAiSamplingClock(board, block->samplingClockUs, block->samplingClockNs);
    } else {
        BrdBSetAiSamplingClockUs(board, block->samplingClockUs);
    }
    return TRUE;
}

BOOLEAN IoctlAiSamplingClockSync2(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBGetAiSamplingClock(board, &block->samplingClockUs, &block->samplingClockNs);
    return TRUE;
}

ULONG SetSamplingClock(const Call& call)
{
    // The two parts are checked together as one period, before either is stored.
    if (!BrdBIsAiSamplingClockValid(call.board, call.block->samplingClockUs, call.block->samplingClockNs)) return 21140;
    return SyncOr(call, IoctlAiSamplingClockSync, 21141);
}

// The read goes through a routine like a set does, and has its own failure code, 21150, distinct
// from the set's 21141.
ULONG GetSamplingClock(const Call& call) { return SyncOr(call, IoctlAiSamplingClockSync2, 21150); }

BOOLEAN IoctlAiFunc200Sync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    // Same split as for the sampling clock: the nanosecond part decides which setter is used.
    if (block->scanClockNs != 0) {
        BrdBSetAiScanClock(board, block->scanClockUs, block->scanClockNs);
    } else {
        BrdBSetAiScanClockUs(board, block->scanClockUs);
    }
    return TRUE;
}

ULONG SetScanClock(const Call& call)
{
    if (!BrdBIsAiScanClockValid(call.board, call.block->scanClockUs, call.block->scanClockNs)) return 22240;
    return SyncOr(call, IoctlAiFunc200Sync, 22241);
}

ULONG GetScanClock(const Call& call)
{
    BrdBGetAiScanClock(call.board, &call.block->scanClockUs, &call.block->scanClockNs);
    return AI_STATUS_OK;
}

ULONG GetMinSamplingClock(const Call& call)
{
    // The answer is returned in the fields that otherwise carry the sampling clock, so it
    // overwrites whatever the caller had there. The configured clock is not changed.
    BrdBGetAiMinSamplingClock(call.board, &call.block->samplingClockUs, &call.block->samplingClockNs);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Start and stop triggers: stored, with the route and the edge each code implies.
BOOLEAN IoctlAiStartTriggerSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    const USHORT trigger = block->startTrigger;
    BrdBSetAiStartTrigger(board, trigger);
    // Edge triggers are wired the same way in both buffer modes, and the return keeps them out of
    // the mode tables below. Codes 1 and 2 serve directly as the signal edge, without the
    // translation the clock edge needs.
    if (trigger == 1 || trigger == 2) {
        BrdBSetEcuSource(board, kDestAiStart, kSourceExternalEdge);
        BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kEnableStartEdge);
        BrdBSetSignalEdge(board, kEdgeGroupAi, kSignalStart, trigger);
        return TRUE;
    }
    // In driver-buffer mode codes 20 to 23 give sources 284 to 287, 24 and 25 give 292 and 293,
    // and 26 and 27 give 296 and 297. The last four are the sources that clock types 28 to 31
    // reach, which is why the offset changes along the way.
    if (BrdBIsAiDriverBufferMode(board)) {
        if (trigger == 0 || trigger == 3) BrdBSetEcuSource(board, kDestAiStart, 0);
        if (trigger >= 20 && trigger <= 23) BrdBSetEcuSource(board, kDestAiStart, USHORT(trigger + 264));
        if (trigger == 24 || trigger == 25) BrdBSetEcuSource(board, kDestAiStart, USHORT(trigger + 268));
        if (trigger == 26 || trigger == 27) BrdBSetEcuSource(board, kDestAiStart, USHORT(trigger + 270));
    } else if (trigger >= 3 && trigger <= 5) {
        // In the other mode codes 3 to 5 share the one level source. A code that matches no
        // branch, 0 for example, is stored but leaves the start route as it was.
        BrdBSetEcuSource(board, kDestAiStart, kSourceLevel);
    }
    return TRUE;
}

ULONG SetStartTrigger(const Call& call)
{
    if (!BrdBIsAiStartTriggerValid(call.board, call.block->startTrigger)) return 21160;
    return SyncOr(call, IoctlAiStartTriggerSync, 21161);
}

ULONG GetStartTrigger(const Call& call)
{
    call.block->startTrigger = BrdBGetAiStartTrigger(call.board);
    return AI_STATUS_OK;
}

BOOLEAN IoctlAiStopTriggerSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    const USHORT trigger = block->stopTrigger;
    BrdBSetAiStopTrigger(board, trigger);
    // Unlike the start trigger, an edge stop sets up its line and edge but is not routed from the
    // external edge source, and it does not return here: in driver-buffer mode it goes on and gets
    // source 0.
    if (trigger == 1 || trigger == 2) {
        BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kEnableStopEdge);
        BrdBSetSignalEdge(board, kEdgeGroupAi, kSignalStop, trigger);
    }
    if (!BrdBIsAiDriverBufferMode(board)) return TRUE;
    // Source 0 stands for every code outside the two ranges below, so a route left by an earlier
    // stop trigger is replaced and not kept.
    USHORT source = 0;
    if (trigger >= 20 && trigger <= 23) source = USHORT(trigger + 264);
    // Here 24 to 29 are one run, giving 292 to 297. The start trigger's codes 26 and 27 reach 296
    // and 297, while the same stop codes give 294 and 295, so the two tables cannot be shared.
    if (trigger >= 24 && trigger <= 29) source = USHORT(trigger + 268);
    BrdBSetEcuSource(board, kDestAiStop, source);
    return TRUE;
}

ULONG SetStopTrigger(const Call& call)
{
    if (!BrdBIsAiStopTriggerValid(call.board, call.block->stopTrigger)) return 21260;
    return SyncOr(call, IoctlAiStopTriggerSync, 21261);
}

ULONG GetStopTrigger(const Call& call)
{
    call.block->stopTrigger = BrdBGetAiStopTrigger(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Start and stop levels: slot 0 or 1 of the level comparator, the direction kept as its mode.
USHORT ModeOfDirection(USHORT direction)
{
    // GetLevel holds the inverse of this table and must change with it. Direction 0 is kept as
    // mode 2 and reads back as 0; a direction other than 0 or 2 is kept as mode 0 and reads back
    // as 1.
    switch (direction) {
    case 0: return 2;
    case 2: return 1;
    default: return 0;
    }
}

// What differs between the start and the stop level: the comparator slot, the refusal codes and
// the routine. SetLevel and GetLevel are written once and take one of these.
struct LevelSlot {
    USHORT slot;
    // channelCode answers a bad channel in both halves, whereas RangeTrigger has separate codes
    // for set and get.
    ULONG channelCode, bound12, bound16, resolutionCode, syncCode;
    SyncRoutine routine;
};

// Writes the whole slot: mode, channel, level and both bounds. The bounds are derived from the
// level, so they have to be rewritten whenever it changes.
BOOLEAN LevelSync(const Call& call, USHORT slot)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    // The narrowing drops nothing, because SetLevel has already refused levels above 4095 or
    // 65535.
    const auto level = USHORT(block->level);
    BrdBSetAiLevelMode(board, slot, ModeOfDirection(block->levelDirection));
    BrdBSetAiLevelChannel(board, slot, block->channel);
    // The level is also kept as the caller sent it, apart from the computed bounds, so that
    // GetLevel returns that number and not a bound.
    if (slot == 0) {
        BrdBSetAiStartLevel(board, level);
    } else {
        BrdBSetAiStopLevel(board, level);
    }
    USHORT upper = 0, lower = 0;
    BrdBCalcAiLevelBounds(board, level, &upper, &lower);
    // Bound 0 is the upper and bound 1 the lower one. The range triggers write the same two cells
    // of the same slot, so the setting made last decides what the slot holds.
    BrdBSetAiLevelBound(board, slot, 0, upper);
    BrdBSetAiLevelBound(board, slot, 1, lower);
    return TRUE;
}

BOOLEAN IoctlAiStartLevelSync(const Call& call) { return LevelSync(call, 0); }
BOOLEAN IoctlAiStopLevelSync(const Call& call) { return LevelSync(call, 1); }

// The slot number has to agree with the one the routine passes to LevelSync: the set writes
// through the routine, while the get reads through this field.
constexpr LevelSlot kStartLevel = {0, 21180, 21181, 21182, 21183, 21185, IoctlAiStartLevelSync};
constexpr LevelSlot kStopLevel = {1, 21300, 21301, 21302, 21303, 21305, IoctlAiStopLevelSync};

ULONG SetLevel(const Call& call, const LevelSlot& s)
{
    if (ChannelOutside(call, call.block->channel)) return s.channelCode;
    // The level is tested after the channel and before anything is written, so a refused request
    // leaves the slot as it was.
    if (ULONG refused = LevelRefused(call, call.block->level, s.bound12, s.bound16, s.resolutionCode)) return refused;
    return SyncOr(call, s.routine, s.syncCode);
}

ULONG GetLevel(const Call& call, const LevelSlot& s)
{
    AI_REQUEST* block = call.block;
    // The request must carry a channel the board has, even though the answer replaces it below
    // with the slot's own channel.
    if (ChannelOutside(call, block->channel)) return s.channelCode;
    // The inverse of ModeOfDirection. When a range trigger holds the slot its mode is 3 or 4, no
    // case matches, and levelDirection keeps what the caller sent.
    switch (BrdBGetAiLevelMode(call.board, s.slot)) {
    case 0: block->levelDirection = 1; break;
    case 1: block->levelDirection = 2; break;
    case 2: block->levelDirection = 0; break;
    default: break;
    }
    block->channel = BrdBGetAiLevelChannel(call.board, s.slot);
    block->level = s.slot == 0 ? BrdBGetAiStartLevel(call.board) : BrdBGetAiStopLevel(call.board);
    // Reads the range of the channel just taken from the slot, not of the one in the request, so
    // it has to follow the channel assignment.
    block->rangeCode = BrdBGetAiRange(call.board, block->channel);
    block->resolution = BrdBGetAiResolution(call.board);
    return AI_STATUS_OK;
}

ULONG SetStartLevel(const Call& call) { return SetLevel(call, kStartLevel); }
ULONG GetStartLevel(const Call& call) { return GetLevel(call, kStartLevel); }
ULONG SetStopLevel(const Call& call) { return SetLevel(call, kStopLevel); }
ULONG GetStopLevel(const Call& call) { return GetLevel(call, kStopLevel); }

// In-range and out-range triggers: a slot, a mode and a code block per code.
struct RangeTrigger {
    // The slots are those of the start and stop levels, 0 and 1. Modes 3 and 4 follow on from
    // modes 0 to 2, which the level directions use.
    USHORT slot, mode;
    ULONG setChannel, getChannel, bound12, bound16, resolutionCode, timesCode, syncCode;
    SyncRoutine routine;
};

// Stores the two bounds directly, where LevelSync computes them from one level. rangeLevel1 goes
// to bound 0 and rangeLevel2 to bound 1, and GetRangeTrigger reads them back in that order.
BOOLEAN RangeTriggerSync(const Call& call, USHORT slot, USHORT mode)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiLevelMode(board, slot, mode);
    BrdBSetAiLevelChannel(board, slot, block->channel);
    // The count fits: SetRangeTrigger has refused values of 256 and above.
    BrdBSetAiLevelTimes(board, slot, USHORT(block->rangeStateTimes));
    BrdBSetAiLevelBound(board, slot, 0, USHORT(block->rangeLevel1));
    BrdBSetAiLevelBound(board, slot, 1, USHORT(block->rangeLevel2));
    return TRUE;
}

// Slot 0 is the start and 1 the stop; mode 3 is in range and 4 out of range.
BOOLEAN IoctlAiStartInRangeSync(const Call& call) { return RangeTriggerSync(call, 0, 3); }
BOOLEAN IoctlAiStartOutRangeSync(const Call& call) { return RangeTriggerSync(call, 0, 4); }
BOOLEAN IoctlAiStopInRangeSync(const Call& call) { return RangeTriggerSync(call, 1, 3); }
BOOLEAN IoctlAiStopOutRangeSync(const Call& call) { return RangeTriggerSync(call, 1, 4); }

// The codes stand in the order of the struct's fields, the get's channel code second. The slot
// must match the one fixed in the routine, since only the get half uses the field.
constexpr RangeTrigger kStartInRangeTrigger = {0, 3, 22040, 22050, 22041, 22042, 22043, 22044, 22045, IoctlAiStartInRangeSync};
constexpr RangeTrigger kStartOutRangeTrigger = {0, 4, 22060, 22070, 22061, 22062, 22063, 22064, 22065, IoctlAiStartOutRangeSync};
constexpr RangeTrigger kStopInRangeTrigger = {1, 3, 22080, 22090, 22081, 22082, 22083, 22084, 22085, IoctlAiStopInRangeSync};
constexpr RangeTrigger kStopOutRangeTrigger = {1, 4, 22100, 22110, 22101, 22102, 22103, 22104, 22105, IoctlAiStopOutRangeSync};

// Sits in the rows' column for checks that precede the running test, so a bad channel is reported
// even while the unit runs. It serves both halves, hence the choice of code by setGet.
ULONG RangeChannel(const Call& call, const RangeTrigger& t)
{
    if (!ChannelOutside(call, call.block->channel)) return AI_STATUS_OK;
    return call.block->setGet != 0 ? t.getChannel : t.setChannel;
}

ULONG SetRangeTrigger(const Call& call, const RangeTrigger& t)
{
    const AI_REQUEST* block = call.block;
    // Testing the higher level covers both. On a 12-bit board levels 100 and 5000 are judged by
    // 5000, which exceeds 4095 and gives 22041 for the start in-range trigger.
    const ULONG highest = block->rangeLevel1 > block->rangeLevel2 ? block->rangeLevel1 : block->rangeLevel2;
    if (ULONG refused = LevelRefused(call, highest, t.bound12, t.bound16, t.resolutionCode)) return refused;
    // The largest count accepted is 255. This test follows the level test, so a request wrong in
    // both gets the level's code.
    if (block->rangeStateTimes >= 256) return t.timesCode;
    return SyncOr(call, t.routine, t.syncCode);
}

ULONG GetRangeTrigger(const Call& call, const RangeTrigger& t)
{
    AI_REQUEST* block = call.block;
    // Returns whatever the slot holds without looking at its mode. After a plain level setting on
    // the same slot, the two levels returned are the bounds computed from that level.
    block->channel = BrdBGetAiLevelChannel(call.board, t.slot);
    block->rangeStateTimes = BrdBGetAiLevelTimes(call.board, t.slot);
    block->rangeLevel1 = BrdBGetAiLevelBound(call.board, t.slot, 0);
    block->rangeLevel2 = BrdBGetAiLevelBound(call.board, t.slot, 1);
    return AI_STATUS_OK;
}

// A row holds plain function pointers that take only the Call, so the trigger constant has to be
// bound in a named function. StartInRange, for example, yields StartInRangeChannel,
// SetStartInRange and GetStartInRange, the names the rows refer to.
#define VANQ_RANGE_TRIGGER_STEPS(Name, Trigger)                                             \
    ULONG Name##Channel(const Call& call) { return RangeChannel(call, Trigger); }           \
    ULONG Set##Name(const Call& call) { return SetRangeTrigger(call, Trigger); }            \
    ULONG Get##Name(const Call& call) { return GetRangeTrigger(call, Trigger); }
VANQ_RANGE_TRIGGER_STEPS(StartInRange, kStartInRangeTrigger)
VANQ_RANGE_TRIGGER_STEPS(StartOutRange, kStartOutRangeTrigger)
VANQ_RANGE_TRIGGER_STEPS(StopInRange, kStopInRangeTrigger)
VANQ_RANGE_TRIGGER_STEPS(StopOutRange, kStopOutRangeTrigger)
#undef VANQ_RANGE_TRIGGER_STEPS

// ---------------------------------------------------------------------------------------
// Events.
ULONG SetEvent(const Call& call)
{
    // Also the step behind both halves of kCallbackProc, so a change here affects that request
    // too.
    BrdBSetAiEventMask(call.board, call.block->eventMask);
    return AI_STATUS_OK;
}
ULONG GetEvent(const Call& call)
{
    call.block->eventMask = BrdBGetAiEventMask(call.board);
    return AI_STATUS_OK;
}
ULONG SetEventSamplingTimes(const Call& call)
{
    BrdBSetAiEventSamplingTimes(call.board, call.block->eventSamplingTimes);
    return AI_STATUS_OK;
}
ULONG GetEventSamplingTimes(const Call& call)
{
    call.block->eventSamplingTimes = BrdBGetAiEventSamplingTimes(call.board);
    return AI_STATUS_OK;
}

ULONG SetEventTransferTimes(const Call& call)
{
    // The bus master is written first, and only on boards that support the user-buffer mode; the
    // && skips the write on the others. A failed write returns before the board object is touched,
    // so the stored count does not run ahead of the bus master's.
    if (BrdBIsAiTransferModeSupported(call.board, BRDB_TRANSFER_USER_BUFFER) &&
        BmWriteChannelCount(&call.ext->bm, 1, call.block->eventTransferTimes) != BM_OK)
        return 22121;
    BrdBSetAiEventTransferTimes(call.board, call.block->eventTransferTimes);
    return AI_STATUS_OK;
}
ULONG GetEventTransferTimes(const Call& call)
{
    call.block->eventTransferTimes = BrdBGetAiEventTransferTimes(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Queries.
ULONG QueryChannels(const Call& call)
{
    // Reports the board's maximum under the current input method, not the channel count set by
    // SetChannels, although it uses the same field.
    call.block->channelCount = MaxChannels(call);
    return AI_STATUS_OK;
}

ULONG GetResolution(const Call& call)
{
    call.block->resolution = BrdBGetAiResolution(call.board);
    return AI_STATUS_OK;
}

// Fills the set half of rows that have nothing to store, so that a set is answered with success
// and changes nothing.
ULONG SetNothing(const Call&) { return AI_STATUS_OK; }

ULONG GetMemorySize(const Call& call)
{
    // Answers a setGet of exactly 1. With another value the step succeeds and memorySize stays as
    // the caller sent it.
    if (call.block->setGet != 1) return AI_STATUS_OK;
    call.block->memorySize =
        BrdBIsAiDriverBufferMode(call.board) ? kDriverRingMemorySize : BrdBGetAiMemorySize(call.board);
    return AI_STATUS_OK;
}

ULONG ExConversionCount(const Call& call)
{
    // channelCount comes from the caller and is the number of entries GetExConversion asks for in
    // rangeList, so it is bounded before that step runs. A count equal to the maximum passes.
    return call.block->channelCount > MaxChannels(call) ? 21880 : AI_STATUS_OK;
}

ULONG GetExConversion(const Call& call)
{
    if (call.block->setGet != 1) return AI_STATUS_OK;
    BrdBGetAiRanges(call.board, call.block->channelCount, call.block->rangeList);
    call.block->resolution = BrdBGetAiResolution(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Channel sequence.
BOOLEAN IoctlAiChannelSequenceSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiSequence(board, block->sequencePosition, block->channel);
    return TRUE;
}

ULONG SetChannelSequence(const Call& call)
{
    if (ChannelOutside(call, call.block->channel)) return 21760;
    // The position has the same bound as a channel: on a 16-channel board the sequence has
    // positions 0 to 15. A bad channel is reported first, with 21760.
    if (ChannelOutside(call, call.block->sequencePosition)) return 21761;
    return SyncOr(call, IoctlAiChannelSequenceSync, 21762);
}

ULONG GetChannelSequence(const Call& call)
{
    // Only the position is checked, because here the channel is the answer and its incoming value
    // is not used.
    if (ChannelOutside(call, call.block->sequencePosition)) return 21770;
    call.block->channel = BrdBGetAiSequence(call.board, call.block->sequencePosition);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Transfer mode: the API value v is kept as the internal mode 1 - v; model 30 (bus master
// only) takes a device-buffer request as its one mode.
BOOLEAN IoctlAiTransferModeSync(const Call& call, USHORT mode)
{
    PBOARD_B_CONTEXT board = call.board;
    BrdBSetAiTransferMode(board, mode);
    return TRUE;
}

ULONG SetTransferMode(const Call& call)
{
    const USHORT requested = call.block->transferMode;
    // 0 asks for the device buffer; any other value counts as a request for the user buffer.
    USHORT internal = requested == 0 ? BRDB_TRANSFER_DEVICE_BUFFER : BRDB_TRANSFER_USER_BUFFER;
    if (!BrdBIsAiTransferModeSupported(call.board, internal)) {
        // The fallback works one way only. A device-buffer request on a board with just the
        // user-buffer mode is stored as user buffer, and a later get returns 1 where the caller
        // had set 0. A user-buffer request the board lacks is refused with 21960.
        if (requested != 0 || !BrdBIsAiTransferModeSupported(call.board, BRDB_TRANSFER_USER_BUFFER)) return 21960;
        internal = BRDB_TRANSFER_USER_BUFFER;
    }
    if (!IoctlAiTransferModeSync(call, internal)) return 21961;
    // Stored last, so a refused mode leaves the auxiliary value alone as well.
    BrdBSetAiTransferModeAux(call.board, call.block->transferModeAux);
    return AI_STATUS_OK;
}

ULONG GetTransferMode(const Call& call)
{
    const USHORT internal = BrdBGetAiTransferMode(call.board);
    // Two separate tests instead of an else: an internal mode that is neither of the two leaves
    // transferMode as the caller sent it.
    if (internal == BRDB_TRANSFER_USER_BUFFER) call.block->transferMode = 1;
    if (internal == BRDB_TRANSFER_DEVICE_BUFFER) call.block->transferMode = 0;
    call.block->transferModeAux = BrdBGetAiTransferModeAux(call.board);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Attached data: five flags at bits 0, 8, 16, 24 and 25.
constexpr ULONG kAttachedBits[5] = {0, 8, 16, 24, 25};

BOOLEAN IoctlAiAttachedDataSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    USHORT f[5];
    // Takes out the five flags and drops the other bits. For 0x01000101 the flags are 1, 1, 0, 1,
    // 0, from bits 0, 8 and 24.
    for (int i = 0; i < 5; ++i) f[i] = USHORT((block->attachedData >> kAttachedBits[i]) & 1);
    BrdBSetAiAttachedData(board, f[0], f[1], f[2], f[3], f[4]);
    // Only the third flag, bit 16, needs the eight lines enabled. Clearing the flag later does not
    // disable them here.
    if (f[2]) BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kEnableAttachedLines);
    return TRUE;
}

ULONG SetAttachedData(const Call& call) { return SyncOr(call, IoctlAiAttachedDataSync, 22000); }

ULONG GetAttachedData(const Call& call)
{
    USHORT f[5];
    BrdBGetAiAttachedData(call.board, &f[0], &f[1], &f[2], &f[3], &f[4]);
    ULONG packed = 0;
    // Packs with the same bit table as the set, so the two cannot drift apart. Setting all 32 bits
    // reads back as 0x03010101 if the board object returns the flags as stored.
    for (int i = 0; i < 5; ++i) packed |= ULONG(f[i] & 1) << kAttachedBits[i];
    call.block->attachedData = packed;
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// Adjustment. The channel moves the pair's address on model 30 and picks the cache row, so a
// channel the board does not have is refused, with the code its operation leaves free.
constexpr ULONG kAdjustNoChannel = 22203;
// Distinct from 22220 to 22223 in use by DefaultAdjustment, except that it is the one of them
// reserved for the channel.
constexpr ULONG kDefaultAdjustNoChannel = 22222;

BOOLEAN IoctlAiAdjustmentSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    const USHORT code = block->rangeCode;
    const USHORT channel = block->channel;
    // The item indexes the two-word arrays below, so it is forced to 0 or 1. AdjustmentChecks has
    // already refused 2 and above.
    const USHORT item = block->adjustItem != 0 ? 1 : 0;
    USHORT words[2] = {0, 0};
    // One routine serves both halves. The get returns the chosen word of set 0, the user value,
    // and changes nothing.
    if (block->setGet != 0) {
        if (BrdBReadAiAdjustment(board, code, channel, 0, BRDB_AI_BANK_USER, &words[0], &words[1]) != BRDB_AI_ADJUST_OK)
            return FALSE;
        block->adjustValue = words[item];
        return TRUE;
    }
    // Both reads come before the first apply, so a failed read leaves the board's adjustment and
    // the stored cell as they were.
    if (BrdBReadAiAdjustment(board, code, channel, 1, BRDB_AI_BANK_USER, &words[0], &words[1]) != BRDB_AI_ADJUST_OK)
        return FALSE;
    // The cell holds both items. The cache holds only the ranges loaded since the start (the
    // first range and those set since), so the other item is kept as the cell stores it: taken
    // from a cache never loaded it would be written as 0, and a set of one item would lose the
    // other (for good, or until a second set when a reset writes the pair item by item).
    USHORT stored[2] = {0, 0};
    if (BrdBReadAiAdjustment(board, code, channel, 0, BRDB_AI_BANK_USER, &stored[0], &stored[1]) != BRDB_AI_ADJUST_OK)
        return FALSE;
    // Set 1 is applied before set 0, the order LoadAdjustment uses as well. Only the chosen item
    // is applied; the other keeps its current setting on the board.
    BrdBApplyAiAdjustment(board, item, 1, code, channel, words[item]);
    BrdBApplyAiAdjustment(board, item, 0, code, channel, block->adjustValue);
    USHORT pair[2];
    // Example: with a stored pair of 90 and 75, setting item 1 to 120 writes 90 and 120.
    pair[item] = block->adjustValue;
    pair[1 - item] = stored[1 - item];
    // The cell is written last, to set 0 only; set 1 is read here but not rewritten. A failed
    // write gives FALSE after the new value has already been applied.
    return BrdBWriteAiAdjustment(board, code, channel, 0, BRDB_AI_BANK_USER, pair[0], pair[1]) == BRDB_AI_ADJUST_OK;
}

ULONG AdjustmentChecks(const Call& call)
{
    // Shared by both halves, so a set and a get refuse the same requests in the same order: range,
    // item, channel.
    if (!BrdBIsAiRangeSupported(call.board, call.block->rangeCode)) return 22200;
    if (call.block->adjustItem >= 2) return 22201;
    if (ChannelOutside(call, call.block->channel)) return kAdjustNoChannel;
    return AI_STATUS_OK;
}

ULONG SetAdjustment(const Call& call)
{
    if (ULONG refused = AdjustmentChecks(call)) return refused;
    // Checked for the set alone, where the value is an input; in the get half it is the answer.
    if (call.block->adjustValue > 255) return 22202;
    return SyncOr(call, IoctlAiAdjustmentSync, 22204);
}

ULONG GetAdjustment(const Call& call)
{
    if (ULONG refused = AdjustmentChecks(call)) return refused;
    return SyncOr(call, IoctlAiAdjustmentSync, 22204);
}

BOOLEAN IoctlAiDefaultAdjustmentSync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    USHORT words[2] = {0, 0};
    // Reads the factory bank and only reports the value; it neither applies it to the board nor
    // copies it to the user bank.
    if (BrdBReadAiAdjustment(board, block->rangeCode, block->channel, 0, BRDB_AI_BANK_FACTORY, &words[0], &words[1]) !=
        BRDB_AI_ADJUST_OK)
        return FALSE;
    block->adjustValue = words[block->adjustItem != 0 ? 1 : 0];
    return TRUE;
}

BOOLEAN IoctlAiDefaultAdjustmentSync2(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    // Here adjustItem and adjustValue are passed as the two words of the pair, not as an index and
    // a value.
    return BrdBWriteAiAdjustment(board, block->rangeCode, block->channel, 0, BRDB_AI_BANK_FACTORY, block->adjustItem,
                                 block->adjustValue) == BRDB_AI_ADJUST_OK;
}

ULONG DefaultAdjustment(const Call& call)
{
    if (!BrdBIsAiRangeSupported(call.board, call.block->rangeCode)) return 22220;
    if (ChannelOutside(call, call.block->channel)) return kDefaultAdjustNoChannel;
    // Both halves of the row point to this function, so it tells them apart itself. The item test
    // follows the set's return because adjustItem is an index only in the get half.
    if (call.block->setGet == 0) return SyncOr(call, IoctlAiDefaultAdjustmentSync2, 22223);
    if (call.block->adjustItem > 1) return 22221;
    return SyncOr(call, IoctlAiDefaultAdjustmentSync, 22223);
}

// ---------------------------------------------------------------------------------------
// Clock edge, bus master in device-buffer mode, model-30 channel enables.
BOOLEAN IoctlAiFunc203Sync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiClockEdge(board, block->clockEdge);
    // Edge 1 becomes signal edge 1 and edge 0 becomes 2, as in IoctlAiClockTypeSync. For these two
    // values the edge and the external clock type can therefore be set in either order with the
    // same result.
    BrdBSetSignalEdge(board, kEdgeGroupAi, kSignalClock, block->clockEdge == 1 ? 1 : 2);
    return TRUE;
}

ULONG SetClockEdge(const Call& call)
{
    // Only the set asks whether the board has a selectable edge; the get returns the stored value
    // without that test.
    if (!BrdBHasAiClockEdge(call.board)) return AI_STATUS_NOT_SUPPORTED;
    return SyncOr(call, IoctlAiFunc203Sync, 22311);
}

ULONG GetClockEdge(const Call& call)
{
    call.block->clockEdge = BrdBGetAiClockEdge(call.board);
    return AI_STATUS_OK;
}

ULONG SetBmInDeviceMode(const Call& call)
{
    BrdBSetAiBmInDeviceMode(call.board, call.block->bmInDeviceMode);
    return AI_STATUS_OK;
}

ULONG GetBmInDeviceMode(const Call& call)
{
    call.block->bmInDeviceMode = BrdBGetAiBmInDeviceMode(call.board);
    return AI_STATUS_OK;
}

BOOLEAN IoctlAiFunc208Sync(const Call& call)
{
    PBOARD_B_CONTEXT board = call.board;
    AI_REQUEST* block = call.block;
    BrdBSetAiChannelEnable(board, block->channel, block->channelEnable);
    return TRUE;
}

ULONG SetChannelEnable(const Call& call)
{
    // A bad channel and a failed routine share status 22480, so the caller cannot tell them apart.
    if (ChannelOutside(call, call.block->channel)) return 22480;
    return SyncOr(call, IoctlAiFunc208Sync, 22480);
}

ULONG GetChannelEnable(const Call& call)
{
    if (ChannelOutside(call, call.block->channel)) return 22490;
    call.block->channelEnable = BrdBGetAiChannelEnable(call.board, call.block->channel);
    return AI_STATUS_OK;
}

// ---------------------------------------------------------------------------------------
// The rows: capability indexes set/get, running test, setGet 1 only for the get half, checks
// before the running test, set steps, get steps.
constexpr SettingRow kInputMethod = {100, 101, kBusyBoth, false, nullptr, SetInputMethod, GetInputMethod};
// kBusySet lets the count be read while the unit runs and refuses only the change.
constexpr SettingRow kChannels = {102, 103, kBusySet, false, nullptr, SetChannels, GetChannels};
constexpr SettingRow kRange = {104, 105, kBusyBoth, false, nullptr, SetRange, GetRange};
// There is no separate get, so the one step fills both halves and both carry the same index.
constexpr SettingRow kSetRangeAll = {106, 106, kBusyBoth, false, nullptr, SetRangeAll, SetRangeAll};
constexpr SettingRow kMemoryType = {107, 108, kBusySet, false, nullptr, SetMemoryType, GetMemoryType};
constexpr SettingRow kRepeatTimes = {109, 110, kBusyBoth, false, nullptr, SetRepeatTimes, GetRepeatTimes};
constexpr SettingRow kClockType = {111, 112, kBusyBoth, false, nullptr, SetClockType, GetClockType};
// kBusyNone: neither half is refused while the unit runs, unlike the scan clock below.
constexpr SettingRow kSamplingClock = {113, 114, kBusyNone, false, nullptr, SetSamplingClock, GetSamplingClock};
constexpr SettingRow kStartTrigger = {115, 116, kBusyBoth, false, nullptr, SetStartTrigger, GetStartTrigger};
constexpr SettingRow kStartLevelRow = {117, 118, kBusyBoth, false, nullptr, SetStartLevel, GetStartLevel};
constexpr SettingRow kStopTrigger = {125, 126, kBusyBoth, false, nullptr, SetStopTrigger, GetStopTrigger};
constexpr SettingRow kStopTimes = {127, 128, kBusyBoth, false, nullptr, SetStopTimes, GetStopTimes};
constexpr SettingRow kStopLevelRow = {129, 130, kBusyBoth, false, nullptr, SetStopLevel, GetStopLevel};
constexpr SettingRow kStopDelayTimes = {135, 136, kBusyBoth, false, nullptr, SetStopDelayTimes, GetStopDelayTimes};
constexpr SettingRow kEvent = {137, 138, kBusySet, false, nullptr, SetEvent, GetEvent};
constexpr SettingRow kEventSamplingTimes = {139, 140, kBusySet, false, nullptr, SetEventSamplingTimes, GetEventSamplingTimes};
constexpr SettingRow kQueryChannels = {kNoIndex, kNoIndex, kBusyBoth, false, nullptr, QueryChannels, QueryChannels};
constexpr SettingRow kResolution = {159, 159, kBusyNone, false, nullptr, GetResolution, GetResolution};
constexpr SettingRow kMemorySize = {166, 167, kBusyBoth, false, nullptr, SetNothing, GetMemorySize};
// The count check fills the checks column, so it applies to both halves, including a set that then
// does nothing.
constexpr SettingRow kExConversion = {168, 169, kBusyNone, false, ExConversionCount, SetNothing, GetExConversion};
constexpr SettingRow kChannelSequence = {160, 161, kBusySet, false, nullptr, SetChannelSequence, GetChannelSequence};
// Stores the event mask like the set half of kEvent, but whichever half is asked for, and both are
// refused while the unit runs.
constexpr SettingRow kCallbackProc = {170, 170, kBusyBoth, false, nullptr, SetEvent, SetEvent};
constexpr SettingRow kTransferMode = {173, 174, kBusyBoth, false, nullptr, SetTransferMode, GetTransferMode};
constexpr SettingRow kAttachedData = {176, 177, kBusyBoth, false, nullptr, SetAttachedData, GetAttachedData};
// The four range-trigger rows put their channel test in the checks column; the level rows make it
// inside their steps, after the running test.
constexpr SettingRow kStartInRange = {181, 182, kBusyBoth, false, StartInRangeChannel, SetStartInRange, GetStartInRange};
constexpr SettingRow kStartOutRange = {183, 184, kBusyBoth, false, StartOutRangeChannel, SetStartOutRange, GetStartOutRange};
constexpr SettingRow kStopInRange = {187, 188, kBusyBoth, false, StopInRangeChannel, SetStopInRange, GetStopInRange};
constexpr SettingRow kStopOutRange = {189, 190, kBusyBoth, false, StopOutRangeChannel, SetStopOutRange, GetStopOutRange};
constexpr SettingRow kEventTransferTimes = {191, 192, kBusyBoth, false, nullptr, SetEventTransferTimes, GetEventTransferTimes};
constexpr SettingRow kAdjustment = {197, 198, kBusyBoth, false, nullptr, SetAdjustment, GetAdjustment};
// One function in both columns; it reads setGet itself to choose between writing and reading the
// factory pair.
constexpr SettingRow kDefaultAdjustment = {207, 199, kBusyBoth, false, nullptr, DefaultAdjustment, DefaultAdjustment};
constexpr SettingRow kScanClock = {200, 201, kBusyBoth, false, nullptr, SetScanClock, GetScanClock};
// The only row with the flag that admits a setGet of 1 alone for the get half.
constexpr SettingRow kMinSamplingClock = {kNoIndex, 202, kBusyNone, true, nullptr, SetNothing, GetMinSamplingClock};
constexpr SettingRow kClockEdge = {203, 204, kBusyBoth, false, nullptr, SetClockEdge, GetClockEdge};
constexpr SettingRow kBmInDeviceMode = {205, 206, kBusyBoth, false, nullptr, SetBmInDeviceMode, GetBmInDeviceMode};
constexpr SettingRow kChannelEnable = {208, 209, kBusySet, false, nullptr, SetChannelEnable, GetChannelEnable};

}  // namespace

// ---------------------------------------------------------------------------------------
// The handlers, one per code.
// A device whose board class is not B is served by the handler's class-A twin (AiClassA.h).
#define VANQ_AI_SETTING(Handler, Row)                                                      \
    ULONG Handler(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)                                \
    {                                                                                      \
        if (Ext->boardClass != BOARD_CLASS_B) return Handler##ClassA(Ext, Block);          \
        return RunSetting(Row, Ext, Block);                                                \
    }
// The macro pastes ClassA onto the handler's name, so each name listed needs such a twin declared,
// or the line does not compile. A setting for class-B boards alone still needs one.
VANQ_AI_SETTING(IoctlAiInputMethod, kInputMethod)
VANQ_AI_SETTING(IoctlAiChannels, kChannels)
VANQ_AI_SETTING(IoctlAiRange, kRange)
VANQ_AI_SETTING(IoctlAiSetRangeAll, kSetRangeAll)
VANQ_AI_SETTING(IoctlAiMemoryType, kMemoryType)
VANQ_AI_SETTING(IoctlAiRepeatTimes, kRepeatTimes)
VANQ_AI_SETTING(IoctlAiClockType, kClockType)
VANQ_AI_SETTING(IoctlAiSamplingClock, kSamplingClock)
VANQ_AI_SETTING(IoctlAiStartTrigger, kStartTrigger)
VANQ_AI_SETTING(IoctlAiStartLevel, kStartLevelRow)
VANQ_AI_SETTING(IoctlAiStopTrigger, kStopTrigger)
VANQ_AI_SETTING(IoctlAiStopTimes, kStopTimes)
VANQ_AI_SETTING(IoctlAiStopLevel, kStopLevelRow)
VANQ_AI_SETTING(IoctlAiStopDelayTimes, kStopDelayTimes)
VANQ_AI_SETTING(IoctlAiEvent, kEvent)
VANQ_AI_SETTING(IoctlAiEventSamplingTimes, kEventSamplingTimes)
VANQ_AI_SETTING(IoctlAiQueryChannels, kQueryChannels)
VANQ_AI_SETTING(IoctlAiGetResolution, kResolution)
VANQ_AI_SETTING(IoctlAiMemorySize, kMemorySize)
VANQ_AI_SETTING(IoctlAiExConversion, kExConversion)
VANQ_AI_SETTING(IoctlAiChannelSequence, kChannelSequence)
VANQ_AI_SETTING(IoctlAiSetCallbackProc, kCallbackProc)
VANQ_AI_SETTING(IoctlAiTransferMode, kTransferMode)
VANQ_AI_SETTING(IoctlAiAttachedData, kAttachedData)
VANQ_AI_SETTING(IoctlAiStartInRange, kStartInRange)
VANQ_AI_SETTING(IoctlAiStartOutRange, kStartOutRange)
VANQ_AI_SETTING(IoctlAiStopInRange, kStopInRange)
VANQ_AI_SETTING(IoctlAiStopOutRange, kStopOutRange)
VANQ_AI_SETTING(IoctlAiEventTransferTimes, kEventTransferTimes)
VANQ_AI_SETTING(IoctlAiAdjustment, kAdjustment)
VANQ_AI_SETTING(IoctlAiDefaultAdjustment, kDefaultAdjustment)
VANQ_AI_SETTING(IoctlAiFunc200, kScanClock)
VANQ_AI_SETTING(IoctlAiFunc202, kMinSamplingClock)
VANQ_AI_SETTING(IoctlAiFunc203, kClockEdge)
VANQ_AI_SETTING(IoctlAiFunc205, kBmInDeviceMode)
VANQ_AI_SETTING(IoctlAiFunc208, kChannelEnable)
#undef VANQ_AI_SETTING
