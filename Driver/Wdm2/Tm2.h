// The timer unit of the second driver: a timer channel is a counter channel driven from the
// board's clock (tmClock counts per microsecond): an interval timer raising the channel's match
// every interval, a time count in half milliseconds read as laps, and a busy wait. Board
// routines run under `lock` inside the synchronised call and check in this order: a row without
// timers (20001), the channel (26010; 26000 for the event mask), the channel's busy flags
// (20002), a row that is not a board's (20001).
#pragma once

#include "DeviceExtension2.h"

inline constexpr LONG APIERR2_TM_EVENT_CHANNEL = 26000;
inline constexpr LONG APIERR2_TM_EVENT = 26001;
inline constexpr LONG APIERR2_TM_CHANNEL = 26010;

inline constexpr ULONG TM2_EVENT_INTERVAL = 0x1;            // TM_EVENT_INTERVAL, value 0
inline constexpr LONGLONG TM2_FINE_LIMIT_US = 500;          // below: a 1 µs count, else 500 µs
inline constexpr ULONG TM2_COUNT_LIMIT = 3600000;           // the time count's comparison value

LONG Tm2SetEventMask(BOARD_STATE2* Board, SHORT Channel, ULONG Mask);
LONG Tm2GetEventMask(BOARD_STATE2* Board, SHORT Channel, PULONG Mask);
// Intervals from 500 µs count in 500 µs steps of the whole 64-bit value; one beyond what the
// board's 32-bit comparison holds takes the longest it holds.
LONG Tm2StartTimer(BOARD_STATE2* Board, SHORT Channel, LONGLONG Interval);
LONG Tm2StopTimer(BOARD_STATE2* Board, SHORT Channel);
LONG Tm2StartCount(BOARD_STATE2* Board, SHORT Channel);
LONG Tm2StopCount(BOARD_STATE2* Board, SHORT Channel);
LONG Tm2LapCount(BOARD_STATE2* Board, SHORT Channel, PLONG Lap);
LONG Tm2ResetCount(BOARD_STATE2* Board, SHORT Channel);

// The busy wait in steps, so that neither `lock` nor the interrupt is held while the channel
// counts: Begin checks, marks the channel waiting and starts it counting microseconds from 0;
// Read reads its count (one short synchronised call); End routes the start input back to 0,
// stops the channel and clears the mark. The request waits at PASSIVE_LEVEL between reads.
LONG Tm2WaitBegin(BOARD_STATE2* Board, SHORT Channel);
ULONG Tm2WaitRead(const BOARD_STATE2* Board, USHORT Channel);
VOID Tm2WaitEnd(BOARD_STATE2* Board, USHORT Channel);

// Stops every channel's interval timer and time count and clears their busy flags (a unit stop:
// a timer left running would keep raising its match with nobody to serve it). A wait is its
// request's own and is left to it.
VOID Tm2StopAll(BOARD_STATE2* Board);

// The unit's start values after a board reset: every busy flag 0.
VOID Tm2SetStartValues(BOARD_STATE2* Board);
