// The timer unit (see Tm2.h).

#include "Tm2.h"

#include "Board.h"
#include "Cnt2.h"
#include "DeviceServices.h"

namespace {

// The three uses of a channel as bits, so a caller of Check can name in one argument which of them
// must not be running.
enum : ULONG { kTimer = 1, kCount = 2, kWait = 4 };

// Returns 0 or the first error found. Each caller leaves out of busy the use it may act on:
// Tm2StopTimer passes kCount | kWait, so a running timer does not block its own stop.
LONG Check(const BOARD_STATE2* board, SHORT channel, LONG channelCode, ULONG busy)
{
    const MODEL_TABLE2& row = *board->model;
    if (row.timers == 0) return APIERR2_NOT_SUPPORTED;
    // The sign is tested before the cast to ULONG. The channel must lie within both the row's
    // timers and the state arrays, which the code below indexes without another check.
    if (channel < 0 || channel >= SHORT(row.timers) || ULONG(channel) >= DEV2_TIMER_CHANNELS) return channelCode;
    const TM_STATE2& tm = board->tm;
    if (((busy & kTimer) != 0 && (tm.tmTimerActive[channel] & 1) != 0) ||
        ((busy & kCount) != 0 && (tm.tmCountActive[channel] & 1) != 0) ||
        ((busy & kWait) != 0 && (tm.tmWaitActive[channel] & 1) != 0))
        return APIERR2_BUSY;
    // Tested last, so a bad channel on such a row still reports the channel code.
    if (!Dev2IsBoardRow(board)) return APIERR2_NOT_SUPPORTED;
    return 0;
}

// The channel's count input from its clock, its preset load from its match, its start from
// the software pulse.
VOID RouteTimer(const BOARD_STATE2* board, USHORT ch, USHORT presetLoad)
{
    Ct2Route(board, USHORT(ECU2_CT_COUNT_INPUT + ch), USHORT(ECU2_CT_CLOCK + ch));
    Ct2Route(board, USHORT(ECU2_CT_PRESET_LOAD + ch), presetLoad);
    Ct2Route(board, USHORT(ECU2_CT_START + ch), ECU2_SOFTWARE_PULSE);
}

// Reads the enable bits and writes them back with this channel's added, so channels already
// enabled stay enabled. The command is issued before each access to the data register.
VOID Enable(const BOARD_STATE2* board, USHORT ch)
{
    Dev2Command(board, CMD2_CT_ENABLE);
    const ULONG bits = Dev2ReadRegister(board, REG2_DATA, 4);
    Dev2Command(board, CMD2_CT_ENABLE);
    Dev2WriteRegister(board, REG2_DATA, 4, bits | Ct2ChannelBit(ch));
}

// The software pulse is one source shared by the channels. Once it has started this one, the start
// input is routed to 0 so that a pulse meant for another channel does not reach it.
VOID Start(const BOARD_STATE2* board, USHORT ch)
{
    Dev2Command(board, CMD2_CT_START);
    Dev2WriteRegister(board, REG2_DATA, 4, Ct2ChannelBit(ch));
    Dev2Command(board, CMD2_SOFTWARE_PULSE);
    Ct2Route(board, USHORT(ECU2_CT_START + ch), 0);
}

VOID Stop(const BOARD_STATE2* board, USHORT ch)
{
    Dev2Command(board, CMD2_CT_STOP);
    Dev2WriteRegister(board, REG2_DATA, 4, Ct2ChannelBit(ch));
}

// The channel's own sources masked, the other channel's left as they are: a time count or a
// wait here must not silence the other channel's counter or timer.
VOID MaskChannel(const BOARD_STATE2* board, USHORT ch)
{
    Ct2WriteMask(board, 0, (CT2_INT_MATCH | CT2_INT_CARRY | CT2_INT_STOPPED) << ch);
}

ULONG Clock(const BOARD_STATE2* board) { return ULONG(board->model->tmClock); }

}  // namespace

// Mask 0 is accepted and clears the selection. A non-zero mask sharing no bit with the row's
// allowed events gets 26001: with 0x1 allowed, 0x2 is refused. A busy channel refuses any change.
LONG Tm2SetEventMask(BOARD_STATE2* Board, SHORT Channel, ULONG Mask)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_EVENT_CHANNEL, kTimer | kCount | kWait)) return status;
    if (Mask != 0 && (Mask & Board->model->tmAllowedEvents) == 0) return APIERR2_TM_EVENT;
    Board->tm.tmEventMask[Channel] = Mask;
    return 0;
}

// *Mask is written only on success.
LONG Tm2GetEventMask(BOARD_STATE2* Board, SHORT Channel, PULONG Mask)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kCount | kWait)) return status;
    *Mask = Board->tm.tmEventMask[Channel];
    return 0;
}

// The channel counts up from 0 and its own match reloads the preset 0, which makes the timer
// periodic. The clock register takes the counts per step less one: at 50 counts per microsecond,
// an interval of 100 uses 49 and comparison 100, while 1250 uses 24999 and comparison 2, so a
// partial 500 µs step is dropped.
LONG Tm2StartTimer(BOARD_STATE2* Board, SHORT Channel, LONGLONG Interval)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kCount | kWait)) return status;
    const USHORT ch = USHORT(Channel);
    RouteTimer(Board, ch, USHORT(ECU2_CT_MATCH + ch));
    Enable(Board, ch);
    Ct2Register(Board, CMD2_CT_COUNT, ch, 0);
    Ct2Register(Board, CMD2_CT_PRESET, ch, 0);
    if (Interval < TM2_FINE_LIMIT_US) {
        Ct2Register(Board, CMD2_CT_CLOCK, ch, Clock(Board) - 1);
        Ct2Register(Board, CMD2_CT_COMPARISON, ch, ULONG(Interval));
    } else {
        const ULONGLONG steps = ULONGLONG(Interval) / ULONGLONG(TM2_FINE_LIMIT_US);
        Ct2Register(Board, CMD2_CT_CLOCK, ch, Clock(Board) * ULONG(TM2_FINE_LIMIT_US) - 1);
        Ct2Register(Board, CMD2_CT_COMPARISON, ch, steps > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(steps));
    }
    // Unmasked before the start, so that the match of even a very short interval finds its source
    // open.
    Ct2WriteMask(Board, (CT2_INT_MATCH | CT2_INT_STOPPED) << ch, 0);
    Start(Board, ch);
    Board->tm.tmTimerActive[ch] = 1;
    return 0;
}

// Stopping an idle channel is allowed and succeeds.
LONG Tm2StopTimer(BOARD_STATE2* Board, SHORT Channel)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kCount | kWait)) return status;
    Stop(Board, USHORT(Channel));
    Board->tm.tmTimerActive[Channel] &= ~1u;
    Dev2Command(Board, CMD2_AFTER_STOP);
    return 0;
}

// kCount is not tested, so starting a channel that already counts restarts it from 0. The match at
// 3600000 half milliseconds, 1800 seconds, reloads the preset 0.
LONG Tm2StartCount(BOARD_STATE2* Board, SHORT Channel)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kWait)) return status;
    const USHORT ch = USHORT(Channel);
    RouteTimer(Board, ch, USHORT(ECU2_CT_MATCH + ch));
    Enable(Board, ch);
    Ct2Register(Board, CMD2_CT_COUNT, ch, 0);
    Ct2Register(Board, CMD2_CT_PRESET, ch, 0);
    Ct2Register(Board, CMD2_CT_CLOCK, ch, Clock(Board) * ULONG(TM2_FINE_LIMIT_US) - 1);
    Ct2Register(Board, CMD2_CT_COMPARISON, ch, TM2_COUNT_LIMIT);
    MaskChannel(Board, ch);
    Start(Board, ch);
    Board->tm.tmCountActive[ch] = 1;
    return 0;
}

LONG Tm2StopCount(BOARD_STATE2* Board, SHORT Channel)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kWait)) return status;
    Stop(Board, USHORT(Channel));
    Board->tm.tmCountActive[Channel] &= ~1u;
    Dev2Command(Board, CMD2_AFTER_STOP);
    return 0;
}

// The count is in 500 µs steps, so 2501 reads as 1250 ms. The channel keeps counting.
LONG Tm2LapCount(BOARD_STATE2* Board, SHORT Channel, PLONG Lap)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kWait)) return status;
    *Lap = LONG(Ct2ReadCount(Board, USHORT(Channel), 4)) / 2;   // 500 µs counts as milliseconds
    return 0;
}

// Zeroes the count without stopping the channel, so a running count goes on from 0.
LONG Tm2ResetCount(BOARD_STATE2* Board, SHORT Channel)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kWait)) return status;
    Ct2Register(Board, CMD2_CT_COUNT, USHORT(Channel), 0);
    return 0;
}

LONG Tm2WaitBegin(BOARD_STATE2* Board, SHORT Channel)
{
    if (const LONG status = Check(Board, Channel, APIERR2_TM_CHANNEL, kTimer | kCount | kWait)) return status;
    const USHORT ch = USHORT(Channel);
    Board->tm.tmWaitActive[ch] = 1;
    // With preset load routed to 0, no match reloads the count, so a comparison value left by an
    // earlier timer cannot restart the wait.
    RouteTimer(Board, ch, 0);
    Enable(Board, ch);
    Ct2Register(Board, CMD2_CT_COUNT, ch, 0);
    Ct2Register(Board, CMD2_CT_CLOCK, ch, Clock(Board) - 1);
    MaskChannel(Board, ch);
    // Unlike Start, this leaves the start input on the software pulse; Tm2WaitEnd routes it to 0.
    Dev2Command(Board, CMD2_CT_START);
    Dev2WriteRegister(Board, REG2_DATA, 4, Ct2ChannelBit(ch));
    Dev2Command(Board, CMD2_SOFTWARE_PULSE);
    return 0;
}

// Checks nothing: Channel must be one that Tm2WaitBegin accepted.
ULONG Tm2WaitRead(const BOARD_STATE2* Board, USHORT Channel) { return Ct2ReadCount(Board, Channel, 4); }

// Needed after each successful Tm2WaitBegin, because until the mark is cleared the channel answers
// 20002 to every other request.
VOID Tm2WaitEnd(BOARD_STATE2* Board, USHORT Channel)
{
    Ct2Route(Board, USHORT(ECU2_CT_START + Channel), 0);
    Stop(Board, Channel);
    Board->tm.tmWaitActive[Channel] &= ~1u;
}

VOID Tm2StopAll(BOARD_STATE2* Board)
{
    if (!Dev2IsBoardRow(Board)) return;
    TM_STATE2& tm = Board->tm;
    for (USHORT ch = 0; ch < Board->model->timers && ch < DEV2_TIMER_CHANNELS; ++ch) {
        // Idle channels get no register writes, and a channel that is only waiting is passed over.
        if (((tm.tmTimerActive[ch] | tm.tmCountActive[ch]) & 1) == 0) continue;
        Stop(Board, ch);
        tm.tmTimerActive[ch] &= ~1u;
        tm.tmCountActive[ch] &= ~1u;
        Dev2Command(Board, CMD2_AFTER_STOP);
    }
}

// Clears the flags of the whole array, whatever the row's number of timers. It writes no register
// and leaves the event masks alone.
VOID Tm2SetStartValues(BOARD_STATE2* Board)
{
    for (ULONG ch = 0; ch < DEV2_TIMER_CHANNELS; ++ch)
        Board->tm.tmTimerActive[ch] = Board->tm.tmCountActive[ch] = Board->tm.tmWaitActive[ch] = 0;
}
