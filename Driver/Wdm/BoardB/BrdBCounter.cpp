// Counters and timers of the class-B board object: the counter/timer unit's channel commands,
// the preset and comparison lists, the event lists, the interrupt-time routines, the timer
// set-ups (periodic timer, stopwatch, busy wait) and the initialisation step of the channels.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// Counter/timer unit commands.
constexpr ULONG kCmdStart = 1;
constexpr ULONG kCmdStop = 2;
constexpr ULONG kCmdClock = 3;
constexpr ULONG kCmdEnable = 4;
constexpr ULONG kCmdLoad = 5;
constexpr ULONG kCmdPreset = 6;
constexpr ULONG kCmdComparison = 7;
constexpr ULONG kCmdInitialise = 8;
constexpr ULONG kReadCount = 5;

// Event-controller destinations and sources of channel n (add n).
constexpr USHORT kDestStart = 128;
constexpr USHORT kDestStop = 130;
constexpr USHORT kDestPresetLoad = 132;
constexpr USHORT kDestCountInput = 134;
constexpr USHORT kSourceClock = 272;
constexpr USHORT kSourceMatch = 288;
constexpr USHORT kSourceSoftStart = 384;
constexpr USHORT kSourceSoftStop = 385;

// Status bits and event codes.
constexpr ULONG kRunning = 0x1;
// The first match since the bit was last cleared sets this one. Matches that arrive while it is
// still set go to kFurtherMatch instead.
constexpr ULONG kMatch = 0x10;
constexpr ULONG kFurtherMatch = 0x10000;
constexpr ULONG kCarry = 0x20000;
constexpr ULONG kStopped = 0x1;
constexpr ULONG kTmInterval = 0x1;
constexpr ULONG kTmOverflow = 0x20000;
constexpr ULONG kTmListOverflow = 0x10000000;
// Indexed by channel. The same bit shows a stop in the interrupt status and, written back,
// acknowledges it.
constexpr ULONG kStopBits[BRDB_CNT_CHANNELS] = {0x40000000, 0x80000000};
// Each entry holds the bits of one channel only, so clearing them in the shared interrupt mask
// leaves the other channel armed.
constexpr ULONG kArmedBits[BRDB_CNT_CHANNELS] = {0x10100, 0x20200};   // carry and match

constexpr USHORT kModelHalfMilliseconds = 30;   // its clock runs at 80 MHz, its stopwatch at 0.5 ms
constexpr USHORT kEventController = 10;
// A raw count, not a time: about one hour at 1 ms per count, and about half an hour at model 30's
// 0.5 ms.
constexpr ULONG kStopwatchLimit = 3600000;
// One less than the array, so the last slot is never filled by an ordinary event. The timer list
// uses that slot for its overflow mark.
constexpr ULONG kEventListLimit = BRDB_CNT_LIST - 1;

// Models whose counter/timer unit the routines serve.
bool Served(PBOARD_B_CONTEXT board)
{
    // Model 38 is turned away even when its dialect would qualify, because its counters sit in a
    // separate module.
    const REGB_DIALECT d = RegBGetDialect(board->modelCodeCopy);
    return (d == REGB_DIRECT || d == REGB_COMMAND) && board->modelCodeCopy != 38;
}

// Guards the per-channel arrays. Callers write ::Channel because their own parameter named Channel
// hides this function.
bool Channel(USHORT channel) { return channel < BRDB_CNT_CHANNELS; }

USHORT Model(PBOARD_B_CONTEXT board) { return board->modelCodeCopy; }
USHORT Base(PBOARD_B_CONTEXT board) { return board->ioBase0; }

VOID ChannelCommand(PBOARD_B_CONTEXT board, ULONG command, USHORT channel, ULONG value)
{
    // The channel goes out unchecked, so the one-line load, preset and comparison writers below
    // rely on their callers for a valid number.
    RegBWriteCounterCommand2(Model(board), Base(board), command, channel, value);
}

// The next value of a list by the reload rule: the entry at the index (the index advances),
// else the first again with the flag (the index becomes 1), else the last again. False when
// nothing is to be loaded: an empty list without the flag, also after the counter's start
// loaded its first entry and advanced the index. Entries are read modulo the list.
bool NextListValue(const ULONG (&values)[BRDB_CNT_LIST], ULONG count, USHORT flag, ULONG* index, ULONG* value)
{
    if (count == 0 && flag != 1) return false;
    // With the values 10, 20 and a start index of 0, flag 0 yields 10, 20, 20, 20 and so on, while
    // flag 1 yields 10, 20, 10, 20.
    if (*index < count) {
        *value = values[*index % BRDB_CNT_LIST];
        *index += 1;
        return true;
    }
    // The index becomes 1 rather than 0 because entry 0 is handed out in this very call. An empty
    // list with the flag set also lands here and yields the content of slot 0 every time.
    if (flag == 1) {
        *value = values[0];
        *index = 1;
        return true;
    }
    // Keeps index - 1 below from wrapping round. The repeated entry is the one before the index,
    // not the one at count - 1, so the two differ if the list was shortened while the index stood
    // further on.
    if (*index == 0) return false;
    *value = values[(*index - 1) % BRDB_CNT_LIST];
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Getters and store-only setters.

USHORT BrdBGetCntChannels(PBOARD_B_CONTEXT Board) { return Board->cnt.cntChannels; }
// The per-channel getters answer 0 for a channel out of range, which a caller can't tell from a
// stored 0.
USHORT BrdBGetCntInputSignal(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntInputSignal[Channel] : 0; }
ULONG BrdBGetCntComparisonMode(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntComparisonMode[Channel] : 0; }
ULONG BrdBGetCntComparisonPosition(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntComparisonPosition[Channel] : 0; }
USHORT BrdBGetCntEndFlag(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntEnded[Channel] : 0; }
ULONG BrdBGetCntEvent(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntEventMask[Channel] : 0; }
ULONG BrdBGetCntEventCount(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntEventCount[Channel] : 0; }
ULONG BrdBGetCntPresetReg(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Index)
{
    // The index wraps instead of failing: BRDB_CNT_LIST reads entry 0 again.
    return ::Channel(Channel) ? Board->cnt.cntPresetRegs[Channel][Index % BRDB_CNT_LIST] : 0;
}
ULONG BrdBGetCntComparisonReg(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Index)
{
    return ::Channel(Channel) ? Board->cnt.cntComparisonRegs[Channel][Index % BRDB_CNT_LIST] : 0;
}
USHORT BrdBGetCntPresetFlag(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntPresetFlag[Channel] : 0; }
ULONG BrdBGetCntPresetCount(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntPresetCount[Channel] : 0; }
ULONG BrdBGetCntStatus(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->cnt.cntStatus[Channel] : 0; }
ULONG BrdBGetCntMaxRegisterCount() { return BRDB_CNT_LIST; }

USHORT BrdBGetTmChannels(PBOARD_B_CONTEXT Board) { return Board->tm.tmChannels; }
USHORT BrdBGetTmEndFlag(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmEnded[Channel] : 0; }
ULONG BrdBGetTmEvent(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmEventMask[Channel] : 0; }
ULONG BrdBGetTmEventCount(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmEventCount[Channel] : 0; }
ULONG BrdBGetTmStatus(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmStatus[Channel] : 0; }
USHORT BrdBIsTmTimerActive(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmTimerActive[Channel] : 0; }
USHORT BrdBIsTmCountActive(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmCountActive[Channel] : 0; }
USHORT BrdBIsTmWaitActive(PBOARD_B_CONTEXT Board, USHORT Channel) { return ::Channel(Channel) ? Board->tm.tmWaitActive[Channel] : 0; }

// Like the setters after it, this changes the context only and sends nothing to the board. A
// channel out of range is ignored.
VOID BrdBSetCntInputSignal(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Signal) { if (::Channel(Channel)) Board->cnt.cntInputSignal[Channel] = Signal; }
VOID BrdBSetCntEvent(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Mask) { if (::Channel(Channel)) Board->cnt.cntEventMask[Channel] = Mask; }
VOID BrdBSetCntEndFlag(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag) { if (::Channel(Channel)) Board->cnt.cntEnded[Channel] = Flag; }
VOID BrdBSetTmEvent(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Mask) { if (::Channel(Channel)) Board->tm.tmEventMask[Channel] = Mask; }
VOID BrdBSetTmEndFlag(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag) { if (::Channel(Channel)) Board->tm.tmEnded[Channel] = Flag; }
VOID BrdBSetTmTimerActive(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag) { if (::Channel(Channel)) Board->tm.tmTimerActive[Channel] = Flag; }
VOID BrdBSetTmCountActive(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag) { if (::Channel(Channel)) Board->tm.tmCountActive[Channel] = Flag; }
VOID BrdBSetTmWaitActive(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag) { if (::Channel(Channel)) Board->tm.tmWaitActive[Channel] = Flag; }
// Only the count is reset. The old codes stay in the array until new events overwrite them from
// slot 0 on.
VOID BrdBClearCntEvents(PBOARD_B_CONTEXT Board, USHORT Channel) { if (::Channel(Channel)) Board->cnt.cntEventCount[Channel] = 0; }
VOID BrdBClearTmEvents(PBOARD_B_CONTEXT Board, USHORT Channel) { if (::Channel(Channel)) Board->tm.tmEventCount[Channel] = 0; }
VOID BrdBResetCntPresetIndex(PBOARD_B_CONTEXT Board, USHORT Channel) { if (::Channel(Channel)) Board->cnt.cntPresetIndex[Channel] = 0; }
VOID BrdBResetCntComparisonIndex(PBOARD_B_CONTEXT Board, USHORT Channel) { if (::Channel(Channel)) Board->cnt.cntComparisonIndex[Channel] = 0; }
// There is no upper bound here, as NextListValue copes with an index at or past the count by
// wrapping or repeating.
VOID BrdBNextCntPresetIndex(PBOARD_B_CONTEXT Board, USHORT Channel) { if (::Channel(Channel)) Board->cnt.cntPresetIndex[Channel] += 1; }
VOID BrdBNextCntComparisonIndex(PBOARD_B_CONTEXT Board, USHORT Channel) { if (::Channel(Channel)) Board->cnt.cntComparisonIndex[Channel] += 1; }

// ---------------------------------------------------------------------------------------
// Channel commands.

VOID BrdBStartCounter(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    // Start and stop take a bit mask rather than a channel number: channel 0 sends 1, channel 1
    // sends 2. The & 31 keeps the shift within the width of a ULONG.
    RegBWriteCounterCommand(Model(Board), Base(Board), kCmdStart, 1u << (Channel & 31));
}

VOID BrdBStopCounter(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    RegBWriteCounterCommand(Model(Board), Base(Board), kCmdStop, 1u << (Channel & 31));
}

VOID BrdBSetCounterClock(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Us)
{
    const ULONG ticksPerUs = Model(Board) == kModelHalfMilliseconds ? 80 : 40;
    // The unit takes the period in ticks less one: 1000 us gives 39999 at 40 ticks per us and
    // 79999 at 80. The product is 32 bits wide, so Us must stay at or below 107374182, or 53687091
    // on model 30, or it wraps.
    ChannelCommand(Board, kCmdClock, Channel, Us * ticksPerUs - 1);
}

// Timers and counters are the same hardware channels, so setting the clock for one use replaces
// the clock of the other.
VOID BrdBSetTmClock(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Us) { BrdBSetCounterClock(Board, Channel, Us); }

VOID BrdBEnableCounter(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag)
{
    if (!::Channel(Channel)) return;
    // One command carries the enable state of both channels. The flag is therefore stored first
    // and the full pair is sent, or enabling one channel would switch off the other. Flags must be
    // 0 or 1: both set give 1 * 2 + 1 = 3, while a flag of 2 on channel 0 would look like channel
    // 1.
    Board->cnt.cntEnable[Channel] = Flag;
    RegBWriteCounterCommand(Model(Board), Base(Board), kCmdEnable, Board->cnt.cntEnable[1] * 2u + Board->cnt.cntEnable[0]);
}

VOID BrdBLoadCounter(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Value) { ChannelCommand(Board, kCmdLoad, Channel, Value); }
VOID BrdBResetTmCount(PBOARD_B_CONTEXT Board, USHORT Channel) { ChannelCommand(Board, kCmdLoad, Channel, 0); }
VOID BrdBWriteCntPresetReg(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Value) { ChannelCommand(Board, kCmdPreset, Channel, Value); }
VOID BrdBWriteCntComparisonReg(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Value) { ChannelCommand(Board, kCmdComparison, Channel, Value); }

VOID BrdBSetCntComparisonMode(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Mode)
{
    if (!::Channel(Channel)) return;
    Board->cnt.cntComparisonMode[Channel] = Mode;
    // Bit 0 lets the hardware load the preset register on a match by itself; for channel 1 that
    // routes source 289 to destination 133. Source 0 removes the route. Bit 1 needs no route,
    // since BrdBOnCntCountMatch handles it in software.
    BrdBSetEcuSource(Board, USHORT(kDestPresetLoad + Channel), (Mode & 1) ? USHORT(kSourceMatch + Channel) : USHORT(0));
}

ULONG BrdBReadCntCount(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    return RegBReadCounter(Model(Board), Base(Board), kReadCount, Channel);
}

ULONG BrdBReadTmCount(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    const ULONG count = BrdBReadCntCount(Board, Channel);
    // Model 30's stopwatch counts half milliseconds, so halving gives whole milliseconds: 2001
    // counts read as 1000. This holds for the clock set by BrdBStartTmCount, not for other clock
    // settings.
    return Model(Board) == kModelHalfMilliseconds ? count >> 1 : count;
}

USHORT BrdBIsCounterRunning(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    // The status register has one run bit per channel; the result is 0 or 1.
    return static_cast<USHORT>((RegBReadCounterRunStatus(Model(Board), Base(Board)) >> (Channel & 31)) & 1);
}

// ---------------------------------------------------------------------------------------
// Lists, status and events.

namespace {
VOID SetList(ULONG& storedCount, ULONG (&stored)[BRDB_CNT_LIST], USHORT& storedFlag, ULONG count, const ULONG* values,
             USHORT flag)
{
    // A count of 0 with a null pointer empties the list and leaves the flag as it was.
    storedCount = count;
    if (count > BRDB_CNT_LIST || values == nullptr) return;
    for (ULONG i = 0; i < count; ++i) stored[i] = values[i];
    storedFlag = flag;
}
}  // namespace

// The reload index is not touched, so a new list goes on from the old position unless
// BrdBResetCntPresetIndex is called as well. The comparison list below works the same way with its
// own index.
VOID BrdBSetCntPresetReg(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Count, const ULONG* Values, USHORT Flag)
{
    if (!::Channel(Channel)) return;
    SetList(Board->cnt.cntPresetCount[Channel], Board->cnt.cntPresetRegs[Channel], Board->cnt.cntPresetFlag[Channel], Count,
            Values, Flag);
}

VOID BrdBSetCntComparisonReg(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Count, const ULONG* Values, USHORT Flag)
{
    if (!::Channel(Channel)) return;
    SetList(Board->cnt.cntComparisonCount[Channel], Board->cnt.cntComparisonRegs[Channel],
            Board->cnt.cntComparisonFlag[Channel], Count, Values, Flag);
}

USHORT BrdBIsCntComparisonModeAllowed(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Mode)
{
    if (!::Channel(Channel)) return 0;
    // Every bit of Mode must be in the channel's mask. The initialisation sets the mask to 3, so
    // modes 0 to 3 pass and 4 is refused.
    return (Mode & ~Board->cnt.cntComparisonModeMask[Channel]) == 0 ? 1 : 0;
}

VOID BrdBUpdateCntStatus(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Mode, ULONG Bits)
{
    if (!::Channel(Channel)) return;
    ULONG& status = Board->cnt.cntStatus[Channel];
    // Mode 0 sets the bits, and any other value clears them. Clearing kMatch here makes the next
    // match count as a first one again.
    status = Mode == 0 ? status | Bits : status & ~Bits;
}

VOID BrdBUpdateTmStatus(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Mode, ULONG Bits)
{
    if (!::Channel(Channel)) return;
    ULONG& status = Board->tm.tmStatus[Channel];
    status = Mode == 0 ? status | Bits : status & ~Bits;
}

USHORT BrdBAddCntEvent(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Code)
{
    if (!::Channel(Channel)) return 1;
    ULONG& count = Board->cnt.cntEventCount[Channel];
    // A full list drops the new code and keeps the older ones; the caller learns of it from the
    // result 1.
    if (count >= kEventListLimit) return 1;
    Board->cnt.cntEvents[Channel][count++] = Code;
    return 0;
}

USHORT BrdBAddTmEvent(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Code)
{
    if (!::Channel(Channel)) return 1;
    ULONG& count = Board->tm.tmEventCount[Channel];
    if (count >= kEventListLimit) {
        // The overflow mark goes into the reserved last slot and is not included in the count,
        // which stays at the limit. The result 1 makes the interrupt routines stop the counter.
        Board->tm.tmEvents[Channel][kEventListLimit] = kTmListOverflow;
        count = kEventListLimit;
        return 1;
    }
    Board->tm.tmEvents[Channel][count++] = Code;
    return 0;
}

USHORT BrdBCopyCntEvents(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Room, PULONG Out)
{
    // Too little room is refused outright instead of returning part of the list.
    if (!::Channel(Channel) || Room < Board->cnt.cntEventCount[Channel]) return 1;
    // The copy is bounded by Room, not by the number of events, so Out must hold Room entries (or
    // BRDB_CNT_LIST if that is smaller). The number of valid ones comes from BrdBGetCntEventCount.
    for (ULONG i = 0; i < Room && i < BRDB_CNT_LIST; ++i) Out[i] = Board->cnt.cntEvents[Channel][i];
    return 0;
}

USHORT BrdBCopyTmEvents(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Room, PULONG Out)
{
    if (!::Channel(Channel) || Room < Board->tm.tmEventCount[Channel]) return 1;
    for (ULONG i = 0; i < Room && i < BRDB_TM_EVENT_LIST; ++i) Out[i] = Board->tm.tmEvents[Channel][i];
    return 0;
}

// ---------------------------------------------------------------------------------------
// Interrupt-time routines (called by the ISR at device level).

namespace {
// Records the code when the mask enables it: 0 not enabled, 1 recorded, 2 the list was full.
USHORT Record(PBOARD_B_CONTEXT board, USHORT channel, ULONG code)
{
    // Event codes are single bits that double as mask bits, so one AND decides whether the caller
    // wants the event.
    if ((board->cnt.cntEventMask[channel] & code) == 0) return 0;
    return BrdBAddCntEvent(board, channel, code) ? 2 : 1;
}
}  // namespace

// Returns the result of Record. The reloads below run whether or not the event was recorded.
USHORT BrdBOnCntCountMatch(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    if (!Served(Board) || !::Channel(Channel)) return 0;
    auto& cnt = Board->cnt;
    // With kMatch still set from before, this match is reported as 0x10000 instead of 0x10, so a
    // caller can see that it has fallen behind.
    const ULONG bit = (cnt.cntStatus[Channel] & kMatch) ? kFurtherMatch : kMatch;
    cnt.cntStatus[Channel] |= bit;
    const USHORT result = Record(Board, Channel, bit);
    ULONG value = 0;
    // The mode is tested first so that the preset index moves only when reloading is switched on.
    // The hardware loads the preset register at a match, so the value written here is meant for
    // the next one.
    if ((cnt.cntComparisonMode[Channel] & 1) &&
        NextListValue(cnt.cntPresetRegs[Channel], cnt.cntPresetCount[Channel], cnt.cntPresetFlag[Channel],
                      &cnt.cntPresetIndex[Channel], &value)) {
        BrdBWriteCntPresetReg(Board, Channel, value);
    }
    if (cnt.cntComparisonMode[Channel] & 2) {
        // The position must be taken before NextListValue moves the index: with the index at 1,
        // position 1 is kept and the index goes on to 2.
        cnt.cntComparisonPosition[Channel] = cnt.cntComparisonIndex[Channel];
        if (NextListValue(cnt.cntComparisonRegs[Channel], cnt.cntComparisonCount[Channel], cnt.cntComparisonFlag[Channel],
                          &cnt.cntComparisonIndex[Channel], &value)) {
            BrdBWriteCntComparisonReg(Board, Channel, value);
        }
    }
    return result;
}

USHORT BrdBOnCntCarry(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    if (!Served(Board) || !::Channel(Channel)) return 0;
    // The running bit goes and the carry bit comes in one assignment, ahead of the stop command.
    // The counter is stopped even when the event mask leaves out the carry.
    Board->cnt.cntStatus[Channel] = (Board->cnt.cntStatus[Channel] & ~kRunning) | kCarry;
    BrdBStopCounter(Board, Channel);
    return Record(Board, Channel, kCarry);
}

// The interrupt service acknowledged Channel's stop bit before it called, so the register no
// longer shows that stop: it is recorded from the call. Stops the register still shows (the
// other channel's, or one raised since) are acknowledged and recorded as they are read.
USHORT BrdBOnCntChannelStop(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    if (!Served(Board) || !::Channel(Channel)) return 1;
    // Carry and match interrupts of this channel are switched off because it has stopped. The
    // other channel's bits are kept by reading the mask and writing it back.
    BrdBSetCntIntMask(Board, BrdBGetCntIntMask(Board) & ~kArmedBits[Channel]);
    const ULONG status = BrdBReadCntIntStatus(Board);
    for (USHORT c = 0; c < BRDB_CNT_CHANNELS; ++c) {
        const bool pending = (status & kStopBits[c]) != 0;
        // Channel itself is handled even when its bit is gone, the other channel only when its bit
        // shows. If Channel's bit has been raised again, the two stops are recorded as one event.
        if (!pending && c != Channel) continue;
        // Writes the bit of this channel alone, so a stop of the other channel stays pending until
        // its own turn in the loop.
        if (pending) RegBWriteCounterIntStatus(Model(Board), Base(Board), kStopBits[c]);
        if (Board->cnt.cntEventMask[c] & kStopped) BrdBAddCntEvent(Board, c, kStopped);
    }
    return 1;
}

// Returns 0 when the event is not enabled, 1 when it was recorded and 2 when the list was full and
// the counter was stopped.
USHORT BrdBOnTmInterval(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    if (!Served(Board) || !::Channel(Channel)) return 0;
    if ((Board->tm.tmEventMask[Channel] & kTmInterval) == 0) return 0;
    // A full list ends the timer here, or each further interval would interrupt only to have its
    // event dropped.
    if (BrdBAddTmEvent(Board, Channel, kTmInterval)) {
        BrdBStopCounter(Board, Channel);
        return 2;
    }
    return 1;
}

USHORT BrdBOnTmOverflow(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    if (!Served(Board) || !::Channel(Channel)) return 1;
    // The status bit is set whatever the mask says. Unlike the interval routine, this one also
    // returns 1 when the event is not enabled.
    Board->tm.tmStatus[Channel] |= kTmOverflow;
    if ((Board->tm.tmEventMask[Channel] & kTmOverflow) && BrdBAddTmEvent(Board, Channel, kTmOverflow)) {
        BrdBStopCounter(Board, Channel);
        return 2;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Timer set-ups.

namespace {
// Feeds the channel's count input from its own clock, so it counts time instead of outside pulses:
// channel 1 connects source 273 to destination 135.
VOID RouteChannelClock(PBOARD_B_CONTEXT board, USHORT channel)
{
    BrdBSetEcuSource(board, USHORT(kDestCountInput + channel), USHORT(kSourceClock + channel));
}
// Shared by the stopwatch and the wait. Load and preset are both 0, so the count begins at 0 and
// returns to 0 at a match, given the match route that both callers set up beforehand.
VOID PrepareChannel(PBOARD_B_CONTEXT board, USHORT channel, ULONG comparison)
{
    BrdBEnableCounter(board, channel, 1);
    BrdBSetCntInputSignal(board, channel, kEventController);
    BrdBLoadCounter(board, channel, 0);
    BrdBWriteCntPresetReg(board, channel, 0);
    BrdBWriteCntComparisonReg(board, channel, comparison);
}
}  // namespace

// Interval is in microseconds. The routine sets the channel up but sends no start command.
VOID BrdBStartTmTimer(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Interval)
{
    if (!::Channel(Channel)) return;
    RouteChannelClock(Board, Channel);
    // This route makes the timer periodic: each match loads the preset 0 and the count begins
    // again without software.
    BrdBSetEcuSource(Board, USHORT(kDestPresetLoad + Channel), USHORT(kSourceMatch + Channel));
    BrdBEnableCounter(Board, Channel, 1);
    BrdBSetCntInputSignal(Board, Channel, kEventController);
    BrdBLoadCounter(Board, Channel, 0);
    BrdBWriteCntPresetReg(Board, Channel, 0);
    // Short intervals count in 1 us steps, longer ones in 500 us steps. 300 gives a comparison
    // value of 300, and 2000 gives 4. The division drops the remainder, so 1250 gives 2 steps,
    // which is 1000 us.
    const bool fine = Interval < 500;
    BrdBSetCounterClock(Board, Channel, fine ? 1 : 500);
    BrdBWriteCntComparisonReg(Board, Channel, fine ? Interval : Interval / 500);
}

VOID BrdBStartTmCount(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    if (!::Channel(Channel)) return;
    const USHORT start = USHORT(kDestStart + Channel);
    // The start source is borrowed for the software start and put back at the end, so the caller's
    // own start routing survives.
    const USHORT remembered = BrdBGetEcuSource(Board, start);
    RouteChannelClock(Board, Channel);
    BrdBSetEcuSource(Board, start, kSourceSoftStart);
    BrdBSetEcuSource(Board, USHORT(kDestPresetLoad + Channel), USHORT(kSourceMatch + Channel));
    PrepareChannel(Board, Channel, kStopwatchLimit);
    // Both cases give the same register value: 500 * 80 - 1 and 1000 * 40 - 1 are each 39999.
    BrdBSetCounterClock(Board, Channel, Model(Board) == kModelHalfMilliseconds ? 500 : 1000);
    BrdBStartCounter(Board, Channel);
    // Must come after the routing and the start command, and before the old source is restored,
    // since the signal reaches the channel only through the borrowed route.
    BrdBSoftwareStart(Board);
    BrdBSetEcuSource(Board, start, remembered);
}

// First part of a wait that BrdBTmWaitPoll and BrdBTmWaitEnd carry on. After TRUE the caller has
// to call BrdBTmWaitEnd, or the borrowed start and stop sources are never put back. After FALSE
// nothing was changed and Saved was not filled.
BOOLEAN BrdBTmWaitBegin(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Us, BRDB_TM_WAIT_STATE* Saved)
{
    if (!::Channel(Channel)) return FALSE;
    const USHORT start = USHORT(kDestStart + Channel);
    const USHORT stop = USHORT(kDestStop + Channel);
    Saved->startSource = BrdBGetEcuSource(Board, start);
    Saved->stopSource = BrdBGetEcuSource(Board, stop);
    RouteChannelClock(Board, Channel);
    BrdBSetEcuSource(Board, start, kSourceSoftStart);
    BrdBSetEcuSource(Board, stop, kSourceSoftStop);
    BrdBSetEcuSource(Board, USHORT(kDestPresetLoad + Channel), USHORT(kSourceMatch + Channel));
    // The comparison value is the channel's highest count, 0xFFFFFFFF after initialisation, so
    // that no match sets the count back to 0 in the middle of a wait.
    PrepareChannel(Board, Channel, Board->cnt.cntMaxCount[Channel]);
    BrdBSetCounterClock(Board, Channel, 1);
    BrdBStartCounter(Board, Channel);
    BrdBSoftwareStart(Board);
    // The channel counts microseconds: the wait ends when the count reaches Us, or gives up
    // when the time the count needs has passed by BRDB_TM_WAIT_SLACK_US, or when the count has
    // not moved over BRDB_TM_WAIT_STUCK_READS reads (a clock that does not run at all).
    Saved->us = Us;
    // KeQueryInterruptTime counts in units of 100 ns, hence the factor 10. Widening Us first keeps
    // a long wait from wrapping at 32 bits.
    Saved->deadline = KeQueryInterruptTime() + (ULONGLONG(Us) + BRDB_TM_WAIT_SLACK_US) * 10;
    Saved->last = BrdBReadCntCount(Board, Channel);
    Saved->unchanged = 0;
    return TRUE;
}

// Returns 0 while the wait goes on, 1 when the time is reached and 2 when it gives up. It does not
// block, so the caller decides what happens between polls.
USHORT BrdBTmWaitPoll(PBOARD_B_CONTEXT Board, USHORT Channel, BRDB_TM_WAIT_STATE* Saved)
{
    // A finished wait stays finished without another register read. A wait of 0 us ends here on
    // the first poll.
    if (Saved->last >= Saved->us) return 1;
    const ULONG count = BrdBReadCntCount(Board, Channel);
    Saved->unchanged = count == Saved->last ? Saved->unchanged + 1 : 0;
    Saved->last = count;
    // Tested before the give-up conditions, so a count that has arrived is a success even if the
    // deadline has passed by then.
    if (count >= Saved->us) return 1;
    return Saved->unchanged >= BRDB_TM_WAIT_STUCK_READS || KeQueryInterruptTime() > Saved->deadline ? 2 : 0;
}

VOID BrdBTmWaitEnd(PBOARD_B_CONTEXT Board, USHORT Channel, const BRDB_TM_WAIT_STATE* Saved)
{
    if (!::Channel(Channel)) return;
    // The software stop reaches the channel through the borrowed stop source, so it has to come
    // before the sources are restored.
    BrdBSoftwareStop(Board);
    BrdBSetEcuSource(Board, USHORT(kDestStart + Channel), Saved->startSource);
    BrdBSetEcuSource(Board, USHORT(kDestStop + Channel), Saved->stopSource);
    BrdBStopCounter(Board, Channel);
}

BOOLEAN BrdBTmWait(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Us)
{
    BRDB_TM_WAIT_STATE saved{};
    if (!BrdBTmWaitBegin(Board, Channel, Us, &saved)) return FALSE;
    USHORT result = 0;
    // Polls without a pause and keeps the processor busy for the whole wait, so it suits short
    // times only.
    while ((result = BrdBTmWaitPoll(Board, Channel, &saved)) == 0) {
    }
    // Runs after a wait that gave up as well, so the sources are restored in both cases. FALSE
    // from this function means either a bad channel or a wait that gave up.
    BrdBTmWaitEnd(Board, Channel, &saved);
    return result == 1;
}

// ---------------------------------------------------------------------------------------
// Initialisation step of the counters and timers.

VOID BrdBInitCounterTimer(PBOARD_B_CONTEXT Board)
{
    const BRDB_GROUP group = BrdBGroupOf(Model(Board));
    if (group == BRDB_GROUP_NONE || group == BRDB_GROUP_MODULAR_AI || group == BRDB_GROUP_MODULAR_AO) return;
    // The result is used without a check, so a model whose group passes the test above must have
    // an identity entry.
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(Model(Board));
    Board->cnt.cntChannels = identity->cntChannels;
    if (group == BRDB_GROUP_MODEL38) return;   // its counter module takes the place of the unit
    Board->tm.tmChannels = identity->tmChannels;

    auto& cnt = Board->cnt;
    // The second bound protects the arrays should an identity name more channels than they hold.
    for (USHORT n = 0; n < cnt.cntChannels && n < BRDB_CNT_CHANNELS; ++n) {
        cnt.cntMaxCount[n] = 0xFFFFFFFF;
        cnt.cntComparisonModeMask[n] = 3;
        // Mode 0 also disconnects the preset load from the match, so no route from an earlier use
        // is left in the event controller.
        BrdBSetCntComparisonMode(Board, n, 0);
        cnt.cntPresetCount[n] = 0;
        cnt.cntPresetIndex[n] = 0;
        cnt.cntPresetFlag[n] = 0;
        cnt.cntComparisonCount[n] = 0;
        cnt.cntComparisonIndex[n] = 0;
        cnt.cntComparisonPosition[n] = 0;
        cnt.cntComparisonFlag[n] = 0;
        cnt.cntStatus[n] = 0;
        BrdBSetCounterClock(Board, n, 1000);
        BrdBEnableCounter(Board, n, 1);
        RegBWriteCounterCommand(Model(Board), Base(Board), kCmdInitialise, 0);
        cnt.cntInputSignal[n] = 0;
        cnt.cntEventMask[n] = 0;
        cnt.cntEventCount[n] = 0;
        BrdBWriteCntPresetReg(Board, n, 0);
        BrdBWriteCntComparisonReg(Board, n, 0);
        cnt.cntEnded[n] = 0;
    }
    auto& tm = Board->tm;
    for (USHORT n = 0; n < tm.tmChannels && n < BRDB_TM_CHANNELS; ++n) {
        tm.tmStatus[n] = 0;
        BrdBSetTmClock(Board, n, 0);
        tm.tmEventMask[n] = 0;
        tm.tmEventCount[n] = 0;
        tm.tmTimerActive[n] = 0;
        tm.tmCountActive[n] = 0;
        tm.tmWaitActive[n] = 0;
        tm.tmEnded[n] = 0;
    }
}
