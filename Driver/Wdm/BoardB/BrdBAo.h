// Analog-output block of the class-B board object: the AO unit's settings, limits,
// adjustment caches, status and event list, then its driver ring. It follows the AI block.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_AO_RANGE_SLOTS = 256;      // range entries per channel list
inline constexpr ULONG BRDB_AO_RANGE_CODES = 200;
inline constexpr ULONG BRDB_AO_ADJUST_CHANNELS = 16;
inline constexpr ULONG BRDB_AO_EVENT_LIST = 256;       // at most 255 are used

struct BOARD_B_AO {
    USHORT aoResolution;                   // 16, 12, or 0 without AO
    ULONG aoStatus;                        // status word (0x1 running)
    USHORT aoClockType;
    ULONG aoMinSamplingClock;              // microseconds
    ULONG aoMaxSamplingClock;              // microseconds
    ULONG aoSamplingClockUs;
    ULONG aoSamplingClockNs;
    USHORT aoClockEdge;
    USHORT aoMaxChannels;
    USHORT aoChannels;
    USHORT aoRange[BRDB_AO_RANGE_SLOTS];
    USHORT aoRangeSupported[BRDB_AO_RANGE_CODES];
    ULONG aoSamplingTimes;
    ULONG aoRepeatTimes;                   // 0 endless
    USHORT aoRetriggerEachRepeat;          // shadow of AO command 13
    ULONG aoRepeatCount;
    ULONG aoRepeatCountBase;
    USHORT aoGainAdjust[BRDB_AO_ADJUST_CHANNELS][BRDB_AO_RANGE_SLOTS];
    USHORT aoOffsetAdjust[BRDB_AO_ADJUST_CHANNELS][BRDB_AO_RANGE_SLOTS];
    ULONG aoTransferDataSize;
    ULONG64 aoTransferBuffer;
    USHORT aoStartTrigger;
    USHORT aoStopTrigger;
    ULONG aoEventMask;
    ULONG aoEventSamplingTimes;
    ULONG aoEventTransferTimes;
    ULONG aoEvents[BRDB_AO_EVENT_LIST];
    ULONG aoEventCount;
    USHORT aoEnded;
    USHORT aoDriverBufferMode;             // 1 where the output data go through the driver ring
    // The FIFO staging array and the driver ring follow here.
};

struct BOARD_B_CONTEXT;

// Initialisation step of the AO unit: identity, limits and defaults of the model.
VOID BrdBInitAo(BOARD_B_CONTEXT* Board);

// Status word of the AO unit (bit 0x1: running).
ULONG BrdBGetAoStatus(BOARD_B_CONTEXT* Board);

// The AO driver ring: free it (1 when none was allocated, else 0), or clear its samples and
// indexes (1 when none is allocated, else 0).
USHORT BrdBFreeAoBuffer(BOARD_B_CONTEXT* Board);
USHORT BrdBClearAoBuffer(BOARD_B_CONTEXT* Board);

// Store-only setters the event-controller request uses (code 10: the event controller).
VOID BrdBSetAoStartTrigger(BOARD_B_CONTEXT* Board, USHORT Trigger);
VOID BrdBSetAoStopTrigger(BOARD_B_CONTEXT* Board, USHORT Trigger);
VOID BrdBSetAoClockType(BOARD_B_CONTEXT* Board, USHORT ClockType);

// AO status and events as the AI start sees them when one software pulse starts both units:
// set (mode 0) or clear (other modes) status bits, returning 1; whether every given event bit
// is enabled; append an event code (0, or 1 when 255 are held and it is dropped).
USHORT BrdBUpdateAoStatus(BOARD_B_CONTEXT* Board, USHORT Mode, ULONG Bits);
USHORT BrdBIsAoEventEnabled(BOARD_B_CONTEXT* Board, ULONG Bits);
USHORT BrdBAddAoEvent(BOARD_B_CONTEXT* Board, ULONG Code);
