// Counter block of the class-B board object: the counter channels of the counter/timer unit
// with their preset and comparison lists, status and event lists. It follows the AO block.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_CNT_CHANNELS = 2;
inline constexpr ULONG BRDB_CNT_LIST = 256;            // preset, comparison and event lists

struct BOARD_B_COUNTER {
    USHORT cntChannels;
    ULONG cntMaxCount[BRDB_CNT_CHANNELS];
    ULONG cntComparisonMode[BRDB_CNT_CHANNELS];
    ULONG cntComparisonModeMask[BRDB_CNT_CHANNELS];
    ULONG cntPresetCount[BRDB_CNT_CHANNELS];
    ULONG cntPresetIndex[BRDB_CNT_CHANNELS];
    ULONG cntPresetRegs[BRDB_CNT_CHANNELS][BRDB_CNT_LIST];
    USHORT cntPresetFlag[BRDB_CNT_CHANNELS];
    ULONG cntComparisonCount[BRDB_CNT_CHANNELS];
    ULONG cntComparisonIndex[BRDB_CNT_CHANNELS];
    ULONG cntComparisonPosition[BRDB_CNT_CHANNELS];
    ULONG cntComparisonRegs[BRDB_CNT_CHANNELS][BRDB_CNT_LIST];
    USHORT cntComparisonFlag[BRDB_CNT_CHANNELS];
    ULONG cntStatus[BRDB_CNT_CHANNELS];    // 0x1 running, 0x10 match, 0x10000 further match, 0x20000 carry
    USHORT cntEnable[BRDB_CNT_CHANNELS];
    USHORT cntInputSignal[BRDB_CNT_CHANNELS];   // 0 external pin, 10 event controller
    ULONG cntEventMask[BRDB_CNT_CHANNELS];
    ULONG cntEvents[BRDB_CNT_CHANNELS][BRDB_CNT_LIST];
    ULONG cntEventCount[BRDB_CNT_CHANNELS];
    USHORT cntEnded[BRDB_CNT_CHANNELS];
};

struct BOARD_B_CONTEXT;

// Initialisation step of the counters and timers: channel counts of the model and each
// channel's defaults (model 38 only its counter-channel count; the modular units nothing).
VOID BrdBInitCounterTimer(BOARD_B_CONTEXT* Board);

// Status word of a counter channel (bit 0x1: running); 0 for a channel the block lacks.
ULONG BrdBGetCntStatus(BOARD_B_CONTEXT* Board, USHORT Channel);
