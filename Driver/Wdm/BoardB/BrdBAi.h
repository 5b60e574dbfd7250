// Analog-input block of the class-B board object: the AI unit's settings, limits, adjustment
// caches, status and event list. It follows the memory-unit block.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_AI_SEQUENCE_LENGTH = 256;
inline constexpr ULONG BRDB_AI_RANGE_CODES = 200;      // range codes 0-199 of the supported table
inline constexpr ULONG BRDB_AI_ADJUST_CHANNELS = 4;    // per-channel adjustment (model 30)
inline constexpr ULONG BRDB_AI_LEVEL_SLOTS = 8;        // slot 0 start, slot 1 stop
inline constexpr ULONG BRDB_AI_EVENT_LIST = 256;       // at most 255 are used

struct BOARD_B_AI {
    USHORT aiResolution;                   // bits per sample
    ULONG aiStatus;                        // status word
    USHORT aiChannelMaskMode;              // 1 on model 30: channels enabled one by one
    USHORT aiClockType;                    // 0 internal, 10 event controller, 20-31 external variants
    ULONG aiMinSamplingClockUs;
    ULONG aiMinSamplingClockNs;
    ULONG aiMaxSamplingClock;
    ULONG aiSamplingClockUs;
    ULONG aiSamplingClockNs;
    USHORT aiClockEdge;                    // external clock edge
    ULONG aiScanClockMinUs;
    ULONG aiScanClockMinNs;
    ULONG aiScanClockMax;
    ULONG aiScanClockUs;
    ULONG aiScanClockNs;
    USHORT aiMaxChannels;                  // channels of the model (input-method dependent)
    USHORT aiChannelEnable[BRDB_AI_ADJUST_CHANNELS];   // model 30 per-channel enable flags
    USHORT aiChannels;                     // channels in use
    USHORT aiChannelMode;                  // shadow of AI command 12
    USHORT aiSequence[BRDB_AI_SEQUENCE_LENGTH];        // shadow of AI command 6
    USHORT aiInputMethod;                  // shadow of AI command 7
    USHORT aiInputMethodSupported[2];
    USHORT aiRange[BRDB_AI_SEQUENCE_LENGTH];           // range code per channel
    USHORT aiRangeSupported[BRDB_AI_RANGE_CODES];      // 1 per supported range code
    USHORT aiRangePerChannel;              // 1 on model 30
    ULONG aiStopTimes;
    ULONG aiStopDelayTimes;
    ULONG aiRepeatTimes;                   // 0 endless
    ULONG aiRepeatCount;                   // repetitions of this run
    ULONG aiRepeatCountBase;               // repetitions of earlier runs
    USHORT aiOffsetAdjust[BRDB_AI_ADJUST_CHANNELS][BRDB_AI_SEQUENCE_LENGTH];
    USHORT aiGainAdjust[BRDB_AI_ADJUST_CHANNELS][BRDB_AI_SEQUENCE_LENGTH];
    USHORT aiLevelMode[BRDB_AI_LEVEL_SLOTS];
    USHORT aiLevelChannel[BRDB_AI_LEVEL_SLOTS];
    USHORT aiLevelTimes[BRDB_AI_LEVEL_SLOTS];
    USHORT aiLevelBounds[BRDB_AI_LEVEL_SLOTS][2];      // [0] upper, [1] lower
    USHORT aiLevelHysteresis[2];           // [0] 12-bit boards, [1] 16-bit boards
    USHORT aiStartLevel;
    USHORT aiStopLevel;
    ULONG aiTransferDataSize;              // caller's bus-master buffer, samples
    ULONG_PTR aiTransferBuffer;            // its address in the calling process
    ULONG aiTransferCountField;            // always 0
    USHORT aiStartTrigger;
    USHORT aiStopTrigger;
    ULONG aiEventMask;
    ULONG aiEventSamplingTimes;
    ULONG aiEventTransferTimes;
    ULONG aiEvents[BRDB_AI_EVENT_LIST];
    ULONG aiEventCount;
    USHORT aiEnded;
    USHORT aiDriverBufferMode;             // 1 on the driver-ring path
    USHORT aiBmInDeviceMode;               // 1: bus master also in device-buffer mode
};

// Initialisation steps of the AI unit, called in this order by BrdBInitialize after the memory
// unit: the model's identity and limits with the scan clock at its initial value, then every
// AI default and the adjustment loaded from the board's nonvolatile memory.
struct BOARD_B_CONTEXT;
VOID BrdBInitAiLimits(BOARD_B_CONTEXT* Board);
VOID BrdBInitAiDefaults(BOARD_B_CONTEXT* Board);

// Status word of the AI unit (bit 0x1: running).
ULONG BrdBGetAiStatus(BOARD_B_CONTEXT* Board);

// Frees the AI driver ring: 1 when none was allocated, else 0; the object keeps no pointer
// to it after.
USHORT BrdBFreeAiBuffer(BOARD_B_CONTEXT* Board);

// Store-only setters the event-controller request uses when it hands a trigger or the clock
// to the event controller (code 10).
VOID BrdBSetAiStartTrigger(BOARD_B_CONTEXT* Board, USHORT Trigger);
VOID BrdBSetAiStopTrigger(BOARD_B_CONTEXT* Board, USHORT Trigger);
VOID BrdBSetAiClockType(BOARD_B_CONTEXT* Board, USHORT ClockType);
