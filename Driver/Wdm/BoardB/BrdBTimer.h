// Timer block of the class-B board object: the timer uses of the counter/timer unit's
// channels (periodic timer, stopwatch, busy wait). It follows the counter block. Timer
// channel n is counter channel n.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_TM_CHANNELS = 2;
inline constexpr ULONG BRDB_TM_EVENT_LIST = 256;       // entry 255 marks an overflowed list

// Bounds of the busy wait: the time the count needs plus this slack, or this many reads in a
// row that find the count unchanged (a clock that does not run).
inline constexpr ULONG BRDB_TM_WAIT_SLACK_US = 100000;
inline constexpr ULONG BRDB_TM_WAIT_STUCK_READS = 100000;

struct BOARD_B_TIMER {
    USHORT tmChannels;
    ULONG tmStatus[BRDB_TM_CHANNELS];      // 0x1 running, 0x20000 overflow
    ULONG tmEventMask[BRDB_TM_CHANNELS];
    ULONG tmEvents[BRDB_TM_CHANNELS][BRDB_TM_EVENT_LIST];
    ULONG tmEventCount[BRDB_TM_CHANNELS];
    USHORT tmTimerActive[BRDB_TM_CHANNELS];
    USHORT tmCountActive[BRDB_TM_CHANNELS];
    USHORT tmWaitActive[BRDB_TM_CHANNELS];
    USHORT tmEnded[BRDB_TM_CHANNELS];
};

struct BOARD_B_CONTEXT;

// Getters and store-only setters of the timer fields.
USHORT BrdBGetTmChannels(BOARD_B_CONTEXT* Board);
USHORT BrdBGetTmEndFlag(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetTmEvent(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetTmEventCount(BOARD_B_CONTEXT* Board, USHORT Channel);
// Status word of a timer channel (bit 0x1: running).
ULONG BrdBGetTmStatus(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBIsTmTimerActive(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBIsTmCountActive(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBIsTmWaitActive(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBSetTmEvent(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Mask);
VOID BrdBSetTmEndFlag(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Flag);
VOID BrdBSetTmTimerActive(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Flag);
VOID BrdBSetTmCountActive(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Flag);
VOID BrdBSetTmWaitActive(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Flag);
VOID BrdBClearTmEvents(BOARD_B_CONTEXT* Board, USHORT Channel);
// Mode 0 sets the bits, any other mode clears them.
VOID BrdBUpdateTmStatus(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Mode, ULONG Bits);
// Appends a code: 0; when 255 are stored, writes the overflow marker into entry 255 and returns 1.
USHORT BrdBAddTmEvent(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Code);
USHORT BrdBCopyTmEvents(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Room, PULONG Out);

// The channel's clock (the counter clock command), its count reset, and its count (halved on
// model 30, whose stopwatch counts half milliseconds).
VOID BrdBSetTmClock(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Us);
VOID BrdBResetTmCount(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBReadTmCount(BOARD_B_CONTEXT* Board, USHORT Channel);

// Timer set-ups. Periodic timer: the count input from the channel's clock, reloaded at every
// match; a 1 us clock below 500 us, else 500 us (the period rounded down to 500 us steps).
// Stopwatch: a millisecond count started by the software pulse.
VOID BrdBStartTmTimer(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Interval);
VOID BrdBStartTmCount(BOARD_B_CONTEXT* Board, USHORT Channel);
// Busy wait until the channel has counted Us microseconds: TRUE when it did, FALSE when it
// gave up at its bound (BRDB_TM_WAIT_*). Either way the routes of the start and stop inputs
// are restored and the channel is stopped. The whole wait in one call: the request uses the
// three steps below instead, so that nothing holds the interrupt while the channel counts.
BOOLEAN BrdBTmWait(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Us);

// The busy wait in steps. Begin: the routes of the start and stop inputs kept in *Saved, the
// channel counting microseconds from 0 (FALSE, nothing done, for a channel outside the list).
// Poll: one read of the count, with the bounds of BrdBTmWait kept in *Saved; 1 counted, 0
// go on, 2 given up. End: the channel stopped and the routes given back.
struct BRDB_TM_WAIT_STATE {
    USHORT startSource;
    USHORT stopSource;
    ULONG us;
    ULONGLONG deadline;      // interrupt time (100 ns) after which the wait gives up
    ULONG last;
    ULONG unchanged;
};
BOOLEAN BrdBTmWaitBegin(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Us, BRDB_TM_WAIT_STATE* Saved);
USHORT BrdBTmWaitPoll(BOARD_B_CONTEXT* Board, USHORT Channel, BRDB_TM_WAIT_STATE* Saved);
VOID BrdBTmWaitEnd(BOARD_B_CONTEXT* Board, USHORT Channel, const BRDB_TM_WAIT_STATE* Saved);

// Interrupt-time routines of the timer use of a channel: 0, 1 or 2 as the counter's; the
// overflow routine returns 1 or 2.
USHORT BrdBOnTmInterval(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBOnTmOverflow(BOARD_B_CONTEXT* Board, USHORT Channel);
