// Timer block of the class-B board object: the timer uses of the counter/timer unit's
// channels (periodic timer, stopwatch, busy wait). It follows the counter block.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_TM_CHANNELS = 2;
inline constexpr ULONG BRDB_TM_EVENT_LIST = 256;       // entry 255 marks an overflowed list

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

// Status word of a timer channel (bit 0x1: running); 0 for a channel the block lacks.
ULONG BrdBGetTmStatus(BOARD_B_CONTEXT* Board, USHORT Channel);
