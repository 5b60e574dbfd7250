// Counter block of the class-B board object: the counter channels of the counter/timer unit
// with their preset and comparison lists, status and event lists. It follows the AO block.
// The methods serve the counter channels 0 and 1; a larger channel number reads 0 and changes
// nothing (the requests refuse channels at or above the model's count before).
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_CNT_CHANNELS = 2;
inline constexpr ULONG BRDB_CNT_LIST = 256;            // preset, comparison and event lists

struct BOARD_B_COUNTER {
    USHORT cntChannels;
    ULONG cntMaxCount[BRDB_CNT_CHANNELS];
    ULONG cntComparisonMode[BRDB_CNT_CHANNELS];       // bit 0 preset reload, bit 1 comparison reload
    ULONG cntComparisonModeMask[BRDB_CNT_CHANNELS];
    ULONG cntPresetCount[BRDB_CNT_CHANNELS];
    ULONG cntPresetIndex[BRDB_CNT_CHANNELS];
    ULONG cntPresetRegs[BRDB_CNT_CHANNELS][BRDB_CNT_LIST];
    USHORT cntPresetFlag[BRDB_CNT_CHANNELS];          // 1: the list repeats from its first entry
    ULONG cntComparisonCount[BRDB_CNT_CHANNELS];
    ULONG cntComparisonIndex[BRDB_CNT_CHANNELS];
    ULONG cntComparisonPosition[BRDB_CNT_CHANNELS];   // the index at the last count match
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

// Getters of the stored fields.
USHORT BrdBGetCntChannels(BOARD_B_CONTEXT* Board);
USHORT BrdBGetCntInputSignal(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntComparisonMode(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntComparisonPosition(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBGetCntEndFlag(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntEvent(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntEventCount(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntPresetReg(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Index);       // index modulo 256
ULONG BrdBGetCntComparisonReg(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Index);   // index modulo 256
USHORT BrdBGetCntPresetFlag(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntPresetCount(BOARD_B_CONTEXT* Board, USHORT Channel);
// Status word of a counter channel (bit 0x1: running).
ULONG BrdBGetCntStatus(BOARD_B_CONTEXT* Board, USHORT Channel);
ULONG BrdBGetCntMaxRegisterCount();   // 256

// Store-only setters and list positions.
VOID BrdBSetCntInputSignal(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Signal);
VOID BrdBSetCntEvent(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Mask);
VOID BrdBSetCntEndFlag(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Flag);
VOID BrdBClearCntEvents(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBResetCntPresetIndex(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBResetCntComparisonIndex(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBNextCntPresetIndex(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBNextCntComparisonIndex(BOARD_B_CONTEXT* Board, USHORT Channel);

// Channel commands of the counter/timer unit: start and stop (command 1, 2 with the channel
// bit), clock (command 3: us x 40 - 1, x 80 on model 30), enables (command 4 with both), count
// (5), preset (6) and comparison (7) registers.
VOID BrdBStartCounter(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBStopCounter(BOARD_B_CONTEXT* Board, USHORT Channel);
VOID BrdBSetCounterClock(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Us);
VOID BrdBEnableCounter(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Flag);
VOID BrdBLoadCounter(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Value);
VOID BrdBWriteCntPresetReg(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Value);
VOID BrdBWriteCntComparisonReg(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Value);
// Stores the mode and routes the preset-load input (132 + channel) from the channel's match
// (288 + channel) when bit 0 is set, else from nothing.
VOID BrdBSetCntComparisonMode(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Mode);
// The channel's current count; whether it runs (bit of the run-status register).
ULONG BrdBReadCntCount(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBIsCounterRunning(BOARD_B_CONTEXT* Board, USHORT Channel);

// Lists: the count is stored; the values and the flag only for a count up to 256.
VOID BrdBSetCntPresetReg(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Count, const ULONG* Values, USHORT Flag);
VOID BrdBSetCntComparisonReg(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Count, const ULONG* Values, USHORT Flag);
// 1 when every bit of the mode is among the channel's accepted mode bits.
USHORT BrdBIsCntComparisonModeAllowed(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Mode);
// Mode 0 sets the bits, any other mode clears them.
VOID BrdBUpdateCntStatus(BOARD_B_CONTEXT* Board, USHORT Channel, USHORT Mode, ULONG Bits);
// Appends an event code: 0, or 1 with the code dropped when 255 are stored.
USHORT BrdBAddCntEvent(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Code);
// Copies Room codes and returns 0, or copies nothing and returns 1 when Room is below the count.
USHORT BrdBCopyCntEvents(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Room, PULONG Out);

// Interrupt-time routines of the counter use of a channel (called in the ISR): 0 nothing
// recorded, 1 an event recorded, 2 the event list was full. The channel-stop routine always
// returns 1; it records the stop of Channel, whose status bit the caller has acknowledged.
USHORT BrdBOnCntCountMatch(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBOnCntCarry(BOARD_B_CONTEXT* Board, USHORT Channel);
USHORT BrdBOnCntChannelStop(BOARD_B_CONTEXT* Board, USHORT Channel);
