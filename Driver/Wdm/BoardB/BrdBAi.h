// Analog-input block of the class-B board object: the AI unit's settings, limits, adjustment
// caches, status and event list, then its driver ring and stop bookkeeping. It follows the
// memory-unit block. The methods below are the AI unit's: settings and checks
// (BrdBAiSettings.cpp), the adjustment store (BrdBAiAdjust.cpp), the initialisation steps
// (BrdBAiInit.cpp), polled conversions (BrdBAiConvert.cpp), acquisition, status and events
// (BrdBAiAcquire.cpp) and the driver ring with the get-data operations (BrdBAiRing.cpp).
//
// Like every board method they take no lock: a method that touches a register runs inside the
// routine synchronised with the device interrupt (or in the ISR); the plain getters and store-
// only setters read or write object fields and need no more than the caller's own ordering.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_AI_SEQUENCE_LENGTH = 256;
inline constexpr ULONG BRDB_AI_RANGE_CODES = 200;      // range codes 0-199 of the supported table
inline constexpr ULONG BRDB_AI_ADJUST_CHANNELS = 4;    // per-channel adjustment (model 30)
inline constexpr ULONG BRDB_AI_LEVEL_SLOTS = 8;        // slot 0 start, slot 1 stop
inline constexpr ULONG BRDB_AI_EVENT_LIST = 256;       // at most 255 are used
inline constexpr ULONG BRDB_AI_EVENT_LIMIT = 255;

// AI status word bits (`aiStatus`).
inline constexpr ULONG BRDB_AI_RUNNING = 0x1;
inline constexpr ULONG BRDB_AI_WAIT_TRIGGER = 0x2;
inline constexpr ULONG BRDB_AI_DATA_COUNT = 0x10;
inline constexpr ULONG BRDB_AI_SAMPLING = 0x100;
inline constexpr ULONG BRDB_AI_STOP_CONDITION = 0x200;
inline constexpr ULONG BRDB_AI_OVERFLOW = 0x10000;
inline constexpr ULONG BRDB_AI_ERROR_STOP = 0x20000;
inline constexpr ULONG BRDB_AI_OVERFLOW_STOP = 0x80000;

// AI event codes (`aiEvents`, enabled by `aiEventMask`).
inline constexpr ULONG BRDB_AI_EVENT_START = 0x2;
inline constexpr ULONG BRDB_AI_EVENT_REPEAT_END = 0x10;
inline constexpr ULONG BRDB_AI_EVENT_END = 0x20;
inline constexpr ULONG BRDB_AI_EVENT_DATA_COUNT = 0x80;
inline constexpr ULONG BRDB_AI_EVENT_OVERFLOW = 0x10000;
inline constexpr ULONG BRDB_AI_EVENT_ERROR = 0x20000;

// Status polls of the AI unit: conversions, start and stop give up after this many reads; the
// adjustment register after the shorter one.
inline constexpr ULONG BRDB_AI_BUSY_LIMIT = 99999;
inline constexpr ULONG BRDB_AI_ADJUST_LIMIT = 999;

// The driver ring: samples, and its pool tag "1VIA" in memory order.
inline constexpr ULONG BRDB_AI_RING_SAMPLES = 0x40000;
inline constexpr ULONG BRDB_AI_RING_TAG = 0x41495631;

// Nonvolatile-memory banks of the adjustment: 0 factory, 1 user (current).
inline constexpr USHORT BRDB_AI_BANK_FACTORY = 0;
inline constexpr USHORT BRDB_AI_BANK_USER = 1;
// Result of the adjustment reads and writes.
inline constexpr USHORT BRDB_AI_ADJUST_OK = 0;
inline constexpr USHORT BRDB_AI_ADJUST_FAILED = 0xFFFF;

struct BOARD_B_AI {
    USHORT aiResolution;                   // bits per sample
    ULONG aiStatus;                        // status word (BRDB_AI_*)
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
    // Adjustment caches [row][range code]: the row is the channel on model 30, whose channels
    // have their own adjustment words; 0 on the other models, where one word serves a range.
    USHORT aiOffsetAdjust[BRDB_AI_ADJUST_CHANNELS][BRDB_AI_SEQUENCE_LENGTH];
    USHORT aiGainAdjust[BRDB_AI_ADJUST_CHANNELS][BRDB_AI_SEQUENCE_LENGTH];
    USHORT aiLevelMode[BRDB_AI_LEVEL_SLOTS];
    USHORT aiLevelChannel[BRDB_AI_LEVEL_SLOTS];
    USHORT aiLevelTimes[BRDB_AI_LEVEL_SLOTS];
    USHORT aiLevelBounds[BRDB_AI_LEVEL_SLOTS][2];      // [0] upper, [1] lower
    USHORT aiLevelHysteresis[2];           // [0] 12-bit boards, [1] 16-bit boards
    USHORT aiStartLevel;
    USHORT aiStopLevel;
    USHORT aiStartLevelState[2];           // software level detectors: first, second crossing seen
    USHORT aiStopLevelState[2];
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

    // Driver ring (16-bit samples, nonpaged pool "1VIA") and stop bookkeeping.
    PUSHORT aiBuffer;                      // null when none
    ULONG aiBufferSize;                    // samples
    USHORT aiBufferAllocated;
    ULONG aiBufferReadIndex;               // next sample to hand out
    ULONG aiBufferWriteIndex;              // next position to fill
    ULONG aiBufferDataCount;               // last computed fill count
    ULONG aiBufferReadLap;
    ULONG aiBufferWriteLap;
    ULONG aiBufferReadLapAtStart;
    USHORT aiBufferOverflow;               // 1 once the write index caught up with the read index
    ULONG aiStopPosition;                  // ring position after the last scan of the previous run
    USHORT aiStopState;                    // 0 idle, 1 stop condition met, 2 stop delay running
    ULONG aiStopTriggerPosition;           // samples held, from the read index, at the stop condition
    ULONG aiStopEndPosition;               // absolute ring position where the stop delay ends
};

struct BOARD_B_CONTEXT;
typedef BOARD_B_CONTEXT* PBOARD_B_CONTEXT;

// ---------------------------------------------------------------------------------------
// Initialisation steps, called in this order by BrdBInitialize after the memory unit: the
// model's identity and limits with the scan clock at its initial value (AI command 4), then
// every AI default (commands 3, 5-12, 34-39) and the adjustment loaded from the board.
VOID BrdBInitAiLimits(PBOARD_B_CONTEXT Board);
VOID BrdBInitAiDefaults(PBOARD_B_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Settings. Setters store the value and write the AI command shown; store-only setters write
// nothing. Getters return what was stored.

// Sampling clock: AI command 3 = us x 40 - 1 + ns / 25 (model 30: us x 80 - 1 + 2 x ns / 25).
VOID BrdBSetAiSamplingClock(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns);
VOID BrdBSetAiSamplingClockUs(PBOARD_B_CONTEXT Board, ULONG Us);
VOID BrdBGetAiSamplingClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns);
VOID BrdBGetAiMinSamplingClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns);
// Scan (conversion) clock: AI command 4 = us x 40 - 1 + ns / 25 on every model.
VOID BrdBSetAiScanClock(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns);
VOID BrdBSetAiScanClockUs(PBOARD_B_CONTEXT Board, ULONG Us);
VOID BrdBGetAiScanClock(PBOARD_B_CONTEXT Board, PULONG Us, PULONG Ns);
// The divider value of a clock on this model, as the commands above write it.
ULONG BrdBAiClockDivider(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns, BOOLEAN SamplingClock);

// Channels in use: AI command 5 = n - 1; model 30 enables channels 0..n-1 and writes their
// mask (at most its four channels).
VOID BrdBSetAiChannels(PBOARD_B_CONTEXT Board, USHORT Count);
USHORT BrdBGetAiChannels(PBOARD_B_CONTEXT Board);
// Model 30: one channel's enable flag; the channel count follows; AI command 5 = the mask.
// Channels 4 and above and other models do nothing.
VOID BrdBSetAiChannelEnable(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag);
// Model 30: AI command 13 = mask of the channels whose stored flag is 1 (the flag argument is
// the caller's copy of that flag and is not used otherwise).
VOID BrdBSetAiChannelEnable2(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Flag);
USHORT BrdBGetAiChannelEnable(PBOARD_B_CONTEXT Board, USHORT Channel);   // 0 for channel 4 and above
USHORT BrdBGetAiChannelMaskMode(PBOARD_B_CONTEXT Board);
// Channel sequence entry (AI command 6 with index and channel); an index above 255 is ignored.
VOID BrdBSetAiSequence(PBOARD_B_CONTEXT Board, USHORT Index, USHORT Channel);
USHORT BrdBGetAiSequence(PBOARD_B_CONTEXT Board, USHORT Index);          // 0 above 255
VOID BrdBSetAiInputMethod(PBOARD_B_CONTEXT Board, USHORT Method);        // AI command 7
USHORT BrdBGetAiInputMethod(PBOARD_B_CONTEXT Board);
// Range of one channel (all channels when ranges are not per channel) or of every channel;
// AI command 8 with the hardware code where the model has one.
VOID BrdBSetAiRange(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Code);
VOID BrdBSetAiRangeAll(PBOARD_B_CONTEXT Board, USHORT Code);
USHORT BrdBGetAiRange(PBOARD_B_CONTEXT Board, USHORT Channel);           // 0 above 255
// The range codes of channels 0..Count-1 (Count at most 256).
VOID BrdBGetAiRanges(PBOARD_B_CONTEXT Board, USHORT Count, PUSHORT Codes);
// The hardware code AI command 8 takes for a range code; FALSE when the model writes none.
BOOLEAN BrdBAiHardwareRange(USHORT ModelCode, USHORT Code, PUSHORT Hardware);
VOID BrdBSetAiStopTimes(PBOARD_B_CONTEXT Board, ULONG Times);            // AI command 9 = n - 1
// The board's stop count of one run (AI command 9 = n - 1); the stored stop times stay.
VOID BrdBProgramAiStopCount(PBOARD_B_CONTEXT Board, ULONG Times);
ULONG BrdBGetAiStopTimes(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiStopDelayTimes(PBOARD_B_CONTEXT Board, ULONG Times);       // AI command 10 = n - 1
ULONG BrdBGetAiStopDelayTimes(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiRepeatTimes(PBOARD_B_CONTEXT Board, ULONG Times);          // AI command 11 = n - 1, 0 endless
ULONG BrdBGetAiRepeatTimes(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiChannelMode(PBOARD_B_CONTEXT Board, USHORT Mode);          // AI command 12
USHORT BrdBGetAiChannelMode(PBOARD_B_CONTEXT Board);

// Level comparator slots 0-7 (AI commands 34-37, two words each); slots above 7 do nothing.
VOID BrdBSetAiLevelMode(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Mode);
VOID BrdBSetAiLevelChannel(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Channel);
VOID BrdBSetAiLevelTimes(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Times);
VOID BrdBSetAiLevelBound(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Bound, USHORT Value);   // bound 0 upper, 1 lower
USHORT BrdBGetAiLevelMode(PBOARD_B_CONTEXT Board, USHORT Slot);
USHORT BrdBGetAiLevelChannel(PBOARD_B_CONTEXT Board, USHORT Slot);
USHORT BrdBGetAiLevelTimes(PBOARD_B_CONTEXT Board, USHORT Slot);
USHORT BrdBGetAiLevelBound(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Bound);
// Initialisation only: AI command 38 and AI command 39.
VOID BrdBSetAiLevelOptions(PBOARD_B_CONTEXT Board, USHORT F0, USHORT F1, USHORT F2, USHORT F3, USHORT Count);
VOID BrdBSetAiLevelConfig(PBOARD_B_CONTEXT Board, USHORT A, USHORT B, USHORT C);
// Window of a level: half the hysteresis of the resolution each side, within the converter's
// range; both 0 on a resolution other than 12 or 16 bits.
VOID BrdBCalcAiLevelBounds(PBOARD_B_CONTEXT Board, USHORT Level, PUSHORT Upper, PUSHORT Lower);
VOID BrdBSetAiStartLevel(PBOARD_B_CONTEXT Board, USHORT Level);
VOID BrdBSetAiStopLevel(PBOARD_B_CONTEXT Board, USHORT Level);
USHORT BrdBGetAiStartLevel(PBOARD_B_CONTEXT Board);
USHORT BrdBGetAiStopLevel(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiStartLevelState0(PBOARD_B_CONTEXT Board, USHORT State);
VOID BrdBSetAiStartLevelState1(PBOARD_B_CONTEXT Board, USHORT State);
VOID BrdBSetAiStopLevelState0(PBOARD_B_CONTEXT Board, USHORT State);
VOID BrdBSetAiStopLevelState1(PBOARD_B_CONTEXT Board, USHORT State);

// Memory-unit shadows read on the AI side.
USHORT BrdBGetAiTransferMode(PBOARD_B_CONTEXT Board);    // internal: 1 device buffer, 0 user buffer
USHORT BrdBGetAiMemoryType(PBOARD_B_CONTEXT Board);      // 0 FIFO, 1 ring
USHORT BrdBGetAiTransferModeAux(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiTransferModeAux(PBOARD_B_CONTEXT Board, USHORT Value);
VOID BrdBGetAiAttachedData(PBOARD_B_CONTEXT Board, PUSHORT A, PUSHORT B, PUSHORT C, PUSHORT D, PUSHORT E);
ULONG BrdBGetAiMemorySize(PBOARD_B_CONTEXT Board);
USHORT BrdBIsAiDriverBufferMode(PBOARD_B_CONTEXT Board);

// Store-only settings.
VOID BrdBSetAiClockType(PBOARD_B_CONTEXT Board, USHORT ClockType);
USHORT BrdBGetAiClockType(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiStartTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger);
USHORT BrdBGetAiStartTrigger(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiStopTrigger(PBOARD_B_CONTEXT Board, USHORT Trigger);
USHORT BrdBGetAiStopTrigger(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiClockEdge(PBOARD_B_CONTEXT Board, USHORT Edge);
USHORT BrdBGetAiClockEdge(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiEventMask(PBOARD_B_CONTEXT Board, ULONG Mask);
ULONG BrdBGetAiEventMask(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiEventSamplingTimes(PBOARD_B_CONTEXT Board, ULONG Times);
ULONG BrdBGetAiEventSamplingTimes(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiEventTransferTimes(PBOARD_B_CONTEXT Board, ULONG Times);
ULONG BrdBGetAiEventTransferTimes(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiRepeatCount(PBOARD_B_CONTEXT Board, ULONG Count);
ULONG BrdBGetAiRepeatCount(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiRepeatCountBase(PBOARD_B_CONTEXT Board, ULONG Count);
ULONG BrdBGetAiRepeatCountBase(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiTransferData(PBOARD_B_CONTEXT Board, ULONG Size, ULONG_PTR Address);
VOID BrdBSetAiBmInDeviceMode(PBOARD_B_CONTEXT Board, USHORT Flag);
USHORT BrdBGetAiBmInDeviceMode(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiEndFlag(PBOARD_B_CONTEXT Board, USHORT Flag);
USHORT BrdBGetAiEndFlag(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiMaxChannels(PBOARD_B_CONTEXT Board, USHORT Count);
USHORT BrdBGetAiMaxChannels(PBOARD_B_CONTEXT Board);
USHORT BrdBGetAiResolution(PBOARD_B_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Checks of the setting requests: 1 accepted, 0 refused.

// Not below the model's minimum, microseconds not above its maximum, and a divider that fits
// the 32-bit register (the top of the microsecond range with nanoseconds added does not).
USHORT BrdBIsAiSamplingClockValid(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns);
USHORT BrdBIsAiScanClockValid(PBOARD_B_CONTEXT Board, ULONG Us, ULONG Ns);
USHORT BrdBIsClockTypeValid(PBOARD_B_CONTEXT Board, USHORT Code);          // also the AO clock type's check
USHORT BrdBIsAiStartTriggerValid(PBOARD_B_CONTEXT Board, USHORT Code);
USHORT BrdBIsAiStopTriggerValid(PBOARD_B_CONTEXT Board, USHORT Code);
USHORT BrdBIsAiInputMethodSupported(PBOARD_B_CONTEXT Board, USHORT Method);   // 0 for method 2 and above
USHORT BrdBIsAiRangeSupported(PBOARD_B_CONTEXT Board, USHORT Code);           // 0 for code 200 and above
USHORT BrdBHasAiClockEdge(PBOARD_B_CONTEXT Board);
USHORT BrdBIsAiEventEnabled(PBOARD_B_CONTEXT Board, ULONG Bits);               // every given bit enabled

// ---------------------------------------------------------------------------------------
// Adjustment (calibration words in the nonvolatile memory: item 0 offset, item 1 gain, a byte
// each; sets 0 and 1; banks BRDB_AI_BANK_*).

// Reads the pair of a range, channel, set and bank: BRDB_AI_ADJUST_OK, or
// BRDB_AI_ADJUST_FAILED when the memory did not answer (the out words are then untouched).
USHORT BrdBReadAiAdjustment(PBOARD_B_CONTEXT Board, USHORT Code, USHORT Channel, USHORT Set, USHORT Bank, PUSHORT Item0,
                            PUSHORT Item1);
// Writes a pair (write enable, the word, write disable): BRDB_AI_ADJUST_OK when all three
// writes were taken; BRDB_AI_ADJUST_FAILED otherwise and on models without the memory.
USHORT BrdBWriteAiAdjustment(PBOARD_B_CONTEXT Board, USHORT Code, USHORT Channel, USHORT Set, USHORT Bank, USHORT Item0,
                             USHORT Item1);
// Loads one item into the adjustment register (AI command 32) and caches it; a range outside
// the model's mapping, set 1 on the modular units and channel 4 and above on model 30 do
// nothing. Gives up silently when the adjustment register stays busy.
VOID BrdBApplyAiAdjustment(PBOARD_B_CONTEXT Board, USHORT Item, USHORT Set, USHORT Code, USHORT Channel, USHORT Value);
// The value last applied for an item, range and channel; 0 for a range above 255.
USHORT BrdBGetAiAdjustCache(PBOARD_B_CONTEXT Board, USHORT Item, USHORT Code, USHORT Channel);
// Initialisation: the user bank's words of the first supported range applied to the board.
VOID BrdBLoadAiAdjustment(PBOARD_B_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Polled conversions. Both set convTimedOut to 0 first and to 1 when a status wait gave up
// (the routine then returns at once, settings not restored).

// Channels 0..Count-1 (Count 1-256) into Samples; the result is always 0.
USHORT BrdBMultiAi(PBOARD_B_CONTEXT Board, USHORT Count, PULONG Samples);
// One channel; the sample, or 0 after a time-out.
USHORT BrdBSingleAi(PBOARD_B_CONTEXT Board, USHORT Channel);

// ---------------------------------------------------------------------------------------
// Unit control and status.
USHORT BrdBReadAiData(PBOARD_B_CONTEXT Board);                             // one FIFO word
VOID BrdBReadAiScans(PBOARD_B_CONTEXT Board, ULONG Scans, PULONG Samples); // scans x aiChannels words
VOID BrdBIssueAiStart(PBOARD_B_CONTEXT Board);                             // AI unit command 1
VOID BrdBIssueAiStop(PBOARD_B_CONTEXT Board);                              // AI unit command 2
USHORT BrdBIsAiStartPending(PBOARD_B_CONTEXT Board);                       // AI status bit 4
USHORT BrdBIsAiConvBusy(PBOARD_B_CONTEXT Board);                           // AI status bit 7
USHORT BrdBIsAiRunningBit(PBOARD_B_CONTEXT Board);                         // AI status bit 0
// Operation 0 sets the bits, any other clears them.
VOID BrdBUpdateAiStatus(PBOARD_B_CONTEXT Board, USHORT Operation, ULONG Bits);
ULONG BrdBGetAiStatus(PBOARD_B_CONTEXT Board);

// Board memory of the AI side.
ULONG BrdBGetAiMemorySamples(PBOARD_B_CONTEXT Board);                      // scans held (board memory or FIFO)
ULONG BrdBReadAiMemoryWritePointer(PBOARD_B_CONTEXT Board);                // memory register 3
VOID BrdBSetAiMemoryReadPointer(PBOARD_B_CONTEXT Board, ULONG Position);   // memory command 4
VOID BrdBSetAiMemoryWritePointer(PBOARD_B_CONTEXT Board, ULONG Position);  // memory command 3
VOID BrdBResetAiMemory(PBOARD_B_CONTEXT Board);                            // memory command 7
ULONG BrdBReadAiStopTriggerCount(PBOARD_B_CONTEXT Board);                  // memory register 18
// Model 30: memory register 22, kept; other models: the kept value.
ULONG BrdBReadAiStopTriggerTransferCount(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiStopTriggerTransferCount(PBOARD_B_CONTEXT Board, ULONG Count);

// ---------------------------------------------------------------------------------------
// Driver ring.

// Creates the ring of Samples samples unless one exists: 0, or 1 when the pool is exhausted.
USHORT BrdBAllocAiBuffer(PBOARD_B_CONTEXT Board, ULONG Samples);
// The same in two steps, for a board whose interrupt may read the ring's fields meanwhile: the
// zero-filled samples from the pool (null when it is exhausted), taken at DISPATCH_LEVEL at
// most, then their hand-over to the object, synchronised with the interrupt (the object must
// have no ring).
PUSHORT BrdBNewAiBuffer(ULONG Samples);
VOID BrdBAttachAiBuffer(PBOARD_B_CONTEXT Board, PUSHORT Ring, ULONG Samples);
// Frees the ring: 1 when none existed, else 0.
USHORT BrdBFreeAiBuffer(PBOARD_B_CONTEXT Board);
// Zero-fills the ring and resets indices, laps and overflow: 1 when there is no ring.
USHORT BrdBResetAiBuffer(PBOARD_B_CONTEXT Board);
// Stores the low 16 bits of each sample at the write index; returns the new write index.
ULONG BrdBPushAiBuffer(PBOARD_B_CONTEXT Board, ULONG Count, const ULONG* Samples);
// Copies Count samples from the read index, zero-extended.
VOID BrdBPopAiBuffer(PBOARD_B_CONTEXT Board, ULONG Count, PULONG Samples);
ULONG BrdBGetAiBufferedCount(PBOARD_B_CONTEXT Board);
VOID BrdBSetAiBufferReadIndex(PBOARD_B_CONTEXT Board, ULONG Index);
VOID BrdBSetAiBufferReadLapAtStart(PBOARD_B_CONTEXT Board, ULONG Lap);
VOID BrdBSetAiStopPosition(PBOARD_B_CONTEXT Board, ULONG Position);
VOID BrdBSetAiStopEndPosition(PBOARD_B_CONTEXT Board, ULONG Position);
VOID BrdBSetAiStopState(PBOARD_B_CONTEXT Board, USHORT State);
VOID BrdBSetAiStopTriggerPosition(PBOARD_B_CONTEXT Board, ULONG Position);
ULONG BrdBGetAiBufferSize(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAiBufferReadLap(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAiBufferWriteLap(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAiBufferWriteIndex(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAiStopTriggerPosition(PBOARD_B_CONTEXT Board);
USHORT BrdBIsAiBufferAllocated(PBOARD_B_CONTEXT Board);

// Get-data operation of the driver ring (the request reads the board memory itself, its bulk
// read outside the interrupt synchronisation): copy the scans asked for (at most what the
// buffer Samples holds: Scans x aiChannels words) and return the scans delivered; fewer than
// asked is the request's warning. Run synchronised; Samples is driver memory, never the caller's.
ULONG BrdBGetAiRingData(PBOARD_B_CONTEXT Board, ULONG Scans, PULONG Samples);      // driver ring, either type
ULONG BrdBGetAiRingScans(PBOARD_B_CONTEXT Board, ULONG Scans);     // the scans BrdBGetAiRingData would take now

// ---------------------------------------------------------------------------------------
// Event list.

// Appends a code: 0, or 1 without storing when 255 are held.
USHORT BrdBAddAiEvent(PBOARD_B_CONTEXT Board, ULONG Code);
// Copies the whole list into Codes when it fits Room: 0; 1 (nothing copied) when it does not.
USHORT BrdBCopyAiEvents(PBOARD_B_CONTEXT Board, ULONG Room, PULONG Codes);
VOID BrdBClearAiEvents(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAiEventCount(PBOARD_B_CONTEXT Board);
