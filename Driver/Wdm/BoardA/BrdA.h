// Class-A board object of vanq.sys: one BOARD_A_CONTEXT per byte-register board (and the demo
// device), holding the model's identity, limits and capability table, the interrupt-enable
// shadow, the demo waveforms and the state of the analog-input and analog-output units, the
// digital lines and the trims.
//
// Every method takes the object first and reaches the hardware only through the class-A
// register layer (RegA.h) with the object's model code and port base. The object has no lock
// and its methods take none and never sleep: callers run the methods that touch ports inside
// the routine synchronised with the device interrupt (or in the ISR), under the device lock;
// the getters of fixed identity fields may also be called without it.
//
// Caller values that index the object's tables (range codes, channels, waveform slots) are
// bounded before use: a range code above 255 is never supported, a channel at or above 256 is
// refused, and neither is stored.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDA_POOL_TAG = 0x494E4931;         // "1INI" in memory order
inline constexpr ULONG BRDA_AI_RING_TAG = 0x41495630;      // "0VIA"
inline constexpr ULONG BRDA_AO_RING_TAG = 0x414F5630;      // "0VOA"
inline constexpr ULONG BRDA_OPERATIONS = 1000;             // capability entries, API operation 0-999
inline constexpr ULONG BRDA_CHANNELS = 256;                // channel and range-code tables
inline constexpr ULONG BRDA_DEMO_POINTS = 200;
inline constexpr ULONG BRDA_DEMO_SLOTS = 8;
inline constexpr ULONG BRDA_DEMO_TYPES = 4;
inline constexpr ULONG BRDA_DEMO_IO_BYTES = 32;            // 256 demo lines
inline constexpr ULONG BRDA_RING_SAMPLES = 0x40000;        // 262,144: driver rings and FIFO models' AI memory
inline constexpr USHORT BRDA_MODEL_DEMO = 10000;

struct BOARD_A_CONTEXT {
    // Core.
    USHORT funcSupported[BRDA_OPERATIONS];     // 1 supported, 0 not, per API operation number
    USHORT convError;                          // 0 done, 1 time-out, 2 no polled path
    USHORT modelGroup;                         // 0 PCI, 1 (1000), 2 (2000-2003), 5 demo
    USHORT modelCode;
    USHORT portBase;
    ULONG intMask;                             // interrupt-enable shadow, normalised plan
    USHORT aiResolution;
    USHORT aiMaxChannels;
    USHORT aiBoardMemory;                      // 1: the board samples into its own memory (dialect E)
    USHORT aiInputMethod;                      // 0 single-ended, 1 differential
    USHORT aiInputMethodSelectable;

    // Analog input.
    USHORT aiChannels;
    USHORT aiSequencePosition[BRDA_CHANNELS];  // scan position of each channel
    USHORT aiSequence[BRDA_CHANNELS];          // channel at each scan position
    USHORT aiRange[BRDA_CHANNELS];
    USHORT aiRangeSupported[BRDA_CHANNELS];
    ULONG aiStopTimes;
    ULONG aiScanClockUs, aiScanClockNs;
    ULONG aiScanClockMin, aiScanClockMax;
    ULONG aiSamplingClockUs, aiSamplingClockNs;
    ULONG aiSamplingClockMin, aiSamplingClockMax;
    USHORT aiStartTrigger, aiStopTrigger;
    ULONG aiStopDelayTimes;
    USHORT aiClockType, aiMemoryType;
    ULONG aiRepeatTimes, aiRepeatCount, aiRepeatCountBase;
    USHORT aiStartLevelSupported;
    ULONG aiStartLevel, aiStartThreshold1, aiStartThreshold2;
    ULONG aiStartHysteresis12, aiStartHysteresis16;
    USHORT aiStartLevelDirection, aiStartLevelChannel;
    USHORT aiStartDetectA, aiStartDetectB;
    USHORT aiStopLevelSupported;
    ULONG aiStopLevel, aiStopThreshold1, aiStopThreshold2;
    ULONG aiStopHysteresis12, aiStopHysteresis16;
    USHORT aiStopLevelDirection, aiStopLevelChannel;
    USHORT aiStopDetectA, aiStopDetectB;
    ULONG aiEvent;                             // 0x2 start trigger, 0x10 repeat end, 0x80 data count
    ULONG aiEventSamplingTimes;
    ULONG aiPendingEvents;
    USHORT aiEnded;
    ULONG aiStatus;
    USHORT aiStopTriggerHit;
    PUSHORT aiRing;                            // driver ring, tag "0VIA"
    ULONG aiRingSize;                          // samples; the on-board memory on board-memory models
    ULONG aiRingCount;
    ULONG aiRingRead, aiRingWrite;
    UCHAR aiRingOverflow;
    ULONG aiRingLaps;
    USHORT aiRingAllocated;
    ULONG aiStopTriggerCount;
    ULONG aiRunBase;
    USHORT aiArmed;

    // Demo device.
    USHORT demoWave[BRDA_DEMO_POINTS * BRDA_DEMO_SLOTS];   // point-major: point x 8 + slot
    USHORT demoPos[BRDA_DEMO_SLOTS];

    // Analog output.
    USHORT aoResolution;
    USHORT aoMaxChannels;
    USHORT aoChannels;
    USHORT aoRange[BRDA_CHANNELS];
    USHORT aoRangeSupported[BRDA_CHANNELS];
    ULONG aoSamplingClockUs, aoSamplingClockNs;
    ULONG aoSamplingClockMin, aoSamplingClockMax;
    USHORT aoClockWritten;
    USHORT aoStartTrigger, aoStopTrigger, aoClockType, aoMemoryType;
    ULONG aoRepeatTimes, aoRepeatCount, aoRepeatCountBase;
    ULONG aoEvent, aoEventSamplingTimes, aoPendingEvents;
    USHORT aoEnded;
    ULONG aoOutputEnable;
    ULONG aoSamplingCount;
    USHORT aoIntMode;                          // 1 on model 503
    ULONG aoStatus;
    PUSHORT aoRing;                            // driver ring, tag "0VOA"
    ULONG aoRingSize;
    ULONG aoRingReadSnap;
    ULONG aoRingRead, aoRingWrite;
    ULONG aoRingReadLaps, aoRingWriteLaps;
    USHORT aoRingAllocated;
    USHORT aoRefillCount;

    // Digital lines and trims.
    USHORT diBits, doBits;
    USHORT doShadow;
    UCHAR demoIo[BRDA_DEMO_IO_BYTES];
    USHORT aiGainTrim[BRDA_CHANNELS];
    USHORT aiOffsetTrim[BRDA_CHANNELS];
    USHORT adjustRange;
};
typedef BOARD_A_CONTEXT* PBOARD_A_CONTEXT;

// ---------------------------------------------------------------------------------------
// Lifetime and identity.

// Initialises the object for the model (every field first cleared) and returns it. Called with
// the device lock held, outside the interrupt synchronisation.
PBOARD_A_CONTEXT BrdAInit(PBOARD_A_CONTEXT Board, USHORT ModelCode, USHORT PortBase, ULONG InterruptLevel);
VOID BrdAInitSupportTable(PBOARD_A_CONTEXT Board);
USHORT BrdAIsFunctionSupported(PBOARD_A_CONTEXT Board, USHORT Operation);   // 0 outside 0-999

USHORT BrdAGetModelCode(PBOARD_A_CONTEXT Board);
USHORT BrdAGetModelGroup(PBOARD_A_CONTEXT Board);
USHORT BrdAGetPortBase(PBOARD_A_CONTEXT Board);
USHORT BrdAGetConversionError(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiResolution(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiMaxChannels(PBOARD_A_CONTEXT Board);
VOID BrdASetAiMaxChannels(PBOARD_A_CONTEXT Board, USHORT Value);
USHORT BrdAGetAiBoardMemory(PBOARD_A_CONTEXT Board);
USHORT BrdAIsAiInputMethodSelectable(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiInputMethod(PBOARD_A_CONTEXT Board);     // dialect E reads the switch
VOID BrdASetAiInputMethod(PBOARD_A_CONTEXT Board, USHORT Value);
USHORT BrdAGetAoResolution(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAoMaxChannels(PBOARD_A_CONTEXT Board);
USHORT BrdAGetDiBits(PBOARD_A_CONTEXT Board);
USHORT BrdAGetDoBits(PBOARD_A_CONTEXT Board);
USHORT BrdAHasChannelExpansion(PBOARD_A_CONTEXT Board);
USHORT BrdAGetRangePolaritySwitch(PBOARD_A_CONTEXT Board);
USHORT BrdAGetStatusFlag7(PBOARD_A_CONTEXT Board);

// Device information: 250 for the models with an information register, else 0; the register
// itself (+28, +12 on dialect R, else 0). Neither needs an object: Board may be null.
ULONG BrdAGetInfoCode(PBOARD_A_CONTEXT Board, USHORT ModelCode);
ULONG BrdAReadInfoRegister(PBOARD_A_CONTEXT Board, USHORT ModelCode, USHORT PortBase);

// One byte at port base + offset for a caller: only inside the device's port range 0 of
// `RangeLength` bytes (the demo device has none). STATUS_SUCCESS or the refusal of RegA.h.
NTSTATUS BrdAReadPort(PBOARD_A_CONTEXT Board, ULONG Offset, ULONG RangeLength, PUCHAR Value);
NTSTATUS BrdAWritePort(PBOARD_A_CONTEXT Board, ULONG Offset, ULONG RangeLength, UCHAR Value);

// Resets the board's units and, on model 6, programs its four converters: 1 when that
// programming timed out, else 0.
USHORT BrdAResetBoard(PBOARD_A_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Demo waveforms.
VOID BrdAInitDemoWaveform(PBOARD_A_CONTEXT Board, USHORT Slot, USHORT Type);
USHORT BrdANextDemoSample(PBOARD_A_CONTEXT Board, USHORT Channel);

// ---------------------------------------------------------------------------------------
// Analog-input settings that program the board (the ones the initialisation needs). The
// range setters return 1 when model 6's converter programming timed out or the channel or
// range code is out of the tables, else 0.
USHORT BrdAIsAiRangeSupported(PBOARD_A_CONTEXT Board, ULONG Range);
USHORT BrdAGetAiRange(PBOARD_A_CONTEXT Board, ULONG Channel);
USHORT BrdASetAiRange(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Range);
USHORT BrdASetAiRangeAll(PBOARD_A_CONTEXT Board, ULONG Range);
VOID BrdASetAiStopTimes(PBOARD_A_CONTEXT Board, ULONG Times);
VOID BrdASetAiRepeatTimes(PBOARD_A_CONTEXT Board, ULONG Times);
VOID BrdASetAiStopDelayTimes(PBOARD_A_CONTEXT Board, ULONG Times);
VOID BrdASetAiScanClock(PBOARD_A_CONTEXT Board, ULONG Us, ULONG Ns);
VOID BrdASetAiScanClockUs(PBOARD_A_CONTEXT Board, ULONG Us);
VOID BrdASetAiSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us, ULONG Ns);
VOID BrdASetAiSamplingClockUs(PBOARD_A_CONTEXT Board, ULONG Us);
VOID BrdASetAiChannelSequence(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Position);   // refused at 256 and above
VOID BrdAInitChannelSequence(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStartLevelChannel(PBOARD_A_CONTEXT Board, USHORT Channel);
VOID BrdASetAiStopLevelChannel(PBOARD_A_CONTEXT Board, USHORT Channel);
VOID BrdASetAiStartLevel(PBOARD_A_CONTEXT Board, ULONG Level);
VOID BrdASetAiStopLevel(PBOARD_A_CONTEXT Board, ULONG Level);

// ---------------------------------------------------------------------------------------
// Analog-output settings that program the board (the ones the initialisation needs).
USHORT BrdAIsAoRangeSupported(PBOARD_A_CONTEXT Board, ULONG Range);
VOID BrdASetAoRangeAll(PBOARD_A_CONTEXT Board, ULONG Range);
VOID BrdASetAoSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us, ULONG Ns);
VOID BrdASetAoSamplingClockUs(PBOARD_A_CONTEXT Board, ULONG Us);

// ---------------------------------------------------------------------------------------
// Units' status, the rings and the AI stop the device-level requests use.

ULONG BrdAGetAiStatus(PBOARD_A_CONTEXT Board);
// Frees the ring when allocated: 0; 1 when there was none.
USHORT BrdAFreeAiBuffer(PBOARD_A_CONTEXT Board);
USHORT BrdAFreeAoBuffer(PBOARD_A_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Analog-input engine (BrdAAi.cpp). Accessors store or return the field they name.
USHORT BrdAGetAiChannels(PBOARD_A_CONTEXT Board);
VOID BrdASetAiChannels(PBOARD_A_CONTEXT Board, USHORT Channels);
VOID BrdAGetAiRanges(PBOARD_A_CONTEXT Board, ULONG Count, PUSHORT Ranges);   // at most 256
ULONG BrdAGetAiStopTimes(PBOARD_A_CONTEXT Board);
VOID BrdAGetAiScanClock(PBOARD_A_CONTEXT Board, PULONG Us, PULONG Ns);
VOID BrdAGetAiSamplingClock(PBOARD_A_CONTEXT Board, PULONG Us, PULONG Ns);
ULONG BrdAGetAiSamplingClockUs(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAiMinSamplingClock(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiStartTrigger(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStartTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger);
USHORT BrdAGetAiStopTrigger(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStopTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger);
ULONG BrdAGetAiStopDelayTimes(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiClockType(PBOARD_A_CONTEXT Board);
VOID BrdASetAiClockType(PBOARD_A_CONTEXT Board, USHORT Type);
USHORT BrdAGetAiMemoryType(PBOARD_A_CONTEXT Board);
VOID BrdASetAiMemoryType(PBOARD_A_CONTEXT Board, USHORT Type);
ULONG BrdAGetAiRepeatTimes(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAiRepeatCount(PBOARD_A_CONTEXT Board);
VOID BrdASetAiRepeatCount(PBOARD_A_CONTEXT Board, ULONG Count);
ULONG BrdAGetAiRepeatCountBase(PBOARD_A_CONTEXT Board);
VOID BrdASetAiRepeatCountBase(PBOARD_A_CONTEXT Board, ULONG Count);
USHORT BrdAIsAiStartLevelSupported(PBOARD_A_CONTEXT Board);
USHORT BrdAIsAiStopLevelSupported(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAiStartLevel(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAiStopLevel(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiStartLevelChannel(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiStopLevelChannel(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiStartLevelDirection(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStartLevelDirection(PBOARD_A_CONTEXT Board, USHORT Direction);
USHORT BrdAGetAiStopLevelDirection(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStopLevelDirection(PBOARD_A_CONTEXT Board, USHORT Direction);
VOID BrdASetAiStartDetectA(PBOARD_A_CONTEXT Board, USHORT State);
VOID BrdASetAiStartDetectB(PBOARD_A_CONTEXT Board, USHORT State);
VOID BrdASetAiStopDetectA(PBOARD_A_CONTEXT Board, USHORT State);
VOID BrdASetAiStopDetectB(PBOARD_A_CONTEXT Board, USHORT State);
ULONG BrdAGetAiEvent(PBOARD_A_CONTEXT Board);
VOID BrdASetAiEvent(PBOARD_A_CONTEXT Board, ULONG Mask);
ULONG BrdAGetAiEventSamplingTimes(PBOARD_A_CONTEXT Board);
VOID BrdASetAiEventSamplingTimes(PBOARD_A_CONTEXT Board, ULONG Times);
ULONG BrdAGetAiPendingEvents(PBOARD_A_CONTEXT Board);
VOID BrdAAddAiPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits);
VOID BrdAClearAiPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits);
USHORT BrdAGetAiEndFlag(PBOARD_A_CONTEXT Board);
VOID BrdASetAiEndFlag(PBOARD_A_CONTEXT Board, USHORT Ended);
USHORT BrdAGetAiStopTriggerHit(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStopTriggerHit(PBOARD_A_CONTEXT Board, USHORT Hit);
ULONG BrdAGetAiMemorySize(PBOARD_A_CONTEXT Board);
VOID BrdASetAiMemorySize(PBOARD_A_CONTEXT Board, ULONG Size);   // ignored while the ring exists
ULONG BrdAGetAiBufferLap(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAiBufferWriteIndex(PBOARD_A_CONTEXT Board);
VOID BrdASetAiBufferWriteIndex(PBOARD_A_CONTEXT Board, ULONG Index);
VOID BrdASetAiBufferReadIndex(PBOARD_A_CONTEXT Board, ULONG Index);
UCHAR BrdAGetAiBufferOverflow(PBOARD_A_CONTEXT Board);
USHORT BrdAIsAiBufferAllocated(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAiStopTriggerCount(PBOARD_A_CONTEXT Board);
VOID BrdASetAiStopTriggerCount(PBOARD_A_CONTEXT Board, ULONG Count);
ULONG BrdAGetAiEventBaseCount(PBOARD_A_CONTEXT Board);
VOID BrdASetAiEventBaseCount(PBOARD_A_CONTEXT Board, ULONG Count);
USHORT BrdAGetAiChannelSequence(PBOARD_A_CONTEXT Board, ULONG Position);   // 0 at 256 and above
VOID BrdASetAiArmed(PBOARD_A_CONTEXT Board, USHORT Armed);
// Mode 0 sets the bits in the AI status, any other mode clears them; returns 1.
USHORT BrdAUpdateAiStatus(PBOARD_A_CONTEXT Board, USHORT Mode, ULONG Bits);

// Checks: 1 accepted, 0 refused.
USHORT BrdACheckAiScanClock(PBOARD_A_CONTEXT Board, ULONG Us);
USHORT BrdACheckAiSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us);
USHORT BrdACheckAiClockType(PBOARD_A_CONTEXT Board, ULONG Type);
USHORT BrdAAcceptAny(PBOARD_A_CONTEXT Board, ULONG Value);
USHORT BrdACheckAiStartTrigger(PBOARD_A_CONTEXT Board, ULONG Trigger);
USHORT BrdACheckAiStopTrigger(PBOARD_A_CONTEXT Board, ULONG Trigger);

// Board status and data.
USHORT BrdAAiFifoHasData(PBOARD_A_CONTEXT Board);
USHORT BrdAIsAiHardwareBusy(PBOARD_A_CONTEXT Board);
USHORT BrdAReadRunStatus(PBOARD_A_CONTEXT Board);
ULONG BrdAReadAiFifo(PBOARD_A_CONTEXT Board);
VOID BrdAReadAiFifoBlock(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Samples);
// Dialect E: samples the on-board memory holds (write less start position, across the wrap);
// 0xFFFFFFFF when ten attempts never read the write position consistently.
ULONG BrdAGetAiBoardSampleCount(PBOARD_A_CONTEXT Board);
ULONG BrdAReadAiWritePosition(PBOARD_A_CONTEXT Board);    // 0xFFFFFFFF when inconsistent
VOID BrdAWriteAiStartPosition(PBOARD_A_CONTEXT Board, ULONG Position);
ULONG BrdAReadAiStopTriggerCounter(PBOARD_A_CONTEXT Board);

// Configuration and control.
VOID BrdAWriteAiConfig(PBOARD_A_CONTEXT Board);
VOID BrdAWriteAiScanLength(PBOARD_A_CONTEXT Board);
VOID BrdAResetAiFifo(PBOARD_A_CONTEXT Board);
VOID BrdAStopAi(PBOARD_A_CONTEXT Board);
VOID BrdAIssueStartCommand(PBOARD_A_CONTEXT Board);
VOID BrdAStopPacer(PBOARD_A_CONTEXT Board);
VOID BrdAWriteControl4(PBOARD_A_CONTEXT Board);
VOID BrdAWriteControl8(PBOARD_A_CONTEXT Board);
VOID BrdASetModeRegister(PBOARD_A_CONTEXT Board, ULONG Value);

// Polled conversions. The single conversion returns the sample and leaves convError 0 (done),
// 1 (the board never delivered) or 2 (no polled path, or a channel at 256 and above); the
// settings it changes stay changed. The multi conversion fills Count (1 to 256) samples from
// scan position 0 and returns 0 done, 1 time-out, 2 no polled path or a count outside 1-256.
ULONG BrdASingleAi(PBOARD_A_CONTEXT Board, ULONG Channel);
USHORT BrdAMultiAi(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Samples);

// Level detectors: 0 the condition is met, 2 detector A was just armed, 3 detector B was
// just armed, 1 otherwise.
USHORT BrdACheckAiStartLevel(PBOARD_A_CONTEXT Board, ULONG Sample);
USHORT BrdACheckAiStopLevel(PBOARD_A_CONTEXT Board, ULONG Sample);

// Driver ring: allocation 0 done (or already there), 1 failed (size 0); reset 0, or 1 when
// there is no ring; the write returns the new write index.
USHORT BrdAAllocAiBuffer(PBOARD_A_CONTEXT Board, ULONG Samples);
USHORT BrdAResetAiBuffer(PBOARD_A_CONTEXT Board);
ULONG BrdAWriteAiBuffer(PBOARD_A_CONTEXT Board, ULONG Count, const USHORT* Samples);
VOID BrdAReadAiBuffer(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Samples);
ULONG BrdAGetAiBufferedCount(PBOARD_A_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Interrupts (BrdAInterrupts.cpp), in the normalised bit plan.
ULONG BrdAGetInterruptMask(PBOARD_A_CONTEXT Board);
VOID BrdASetInterruptMask(PBOARD_A_CONTEXT Board, ULONG Mask);
VOID BrdADisableAndAckInterrupts(PBOARD_A_CONTEXT Board, ULONG Bits);
VOID BrdAAckInterrupts(PBOARD_A_CONTEXT Board, ULONG Bits);
ULONG BrdAReadInterruptStatus(PBOARD_A_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Trims of models 200 and 201 (BrdATrims.cpp), per AI range code. Get and set return 0, or
// 1 for a range code at 256 and above (nothing done); the set sends one step command per unit
// of difference and returns 1, the remembered value unchanged, when a step finds the trim
// hardware busy for 99,999 polls. The reset returns 1 after 999 busy polls, else sends the
// reset and gives 128 for both trims of the board's trim range.
USHORT BrdAReadAdjustBusy(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAiAdjustment(PBOARD_A_CONTEXT Board, ULONG Range, ULONG Item, PUSHORT Value);
USHORT BrdASetAiAdjustment(PBOARD_A_CONTEXT Board, ULONG Range, ULONG Item, USHORT Value);
USHORT BrdAResetAiAdjustment(PBOARD_A_CONTEXT Board, ULONG Range, PUSHORT Offset, PUSHORT Gain);

// ---------------------------------------------------------------------------------------
// Digital lines (BrdALines.cpp). A bit write with 1 sets the output line, any other value
// clears it (bit mod 16 in the shadow), then writes the shadow. The demo image has lines
// 0-255 in ports 0-31; lines and ports beyond it read 0 and are not written.
USHORT BrdAReadDiBit(PBOARD_A_CONTEXT Board, ULONG Bit);
USHORT BrdAReadDiByte(PBOARD_A_CONTEXT Board, ULONG Port);
VOID BrdAWriteDoBit(PBOARD_A_CONTEXT Board, ULONG Bit, ULONG Value);
VOID BrdAWriteDoByte(PBOARD_A_CONTEXT Board, ULONG Port, ULONG Value);
USHORT BrdAReadDemoDiBit(PBOARD_A_CONTEXT Board, ULONG Line);
USHORT BrdAReadDemoDiByte(PBOARD_A_CONTEXT Board, ULONG Port);
VOID BrdAWriteDemoDoBit(PBOARD_A_CONTEXT Board, ULONG Line, ULONG Value);
VOID BrdAWriteDemoDoByte(PBOARD_A_CONTEXT Board, ULONG Port, ULONG Value);

// ---------------------------------------------------------------------------------------
// Analog-output engine (BrdAAo.cpp). Accessors store or return the field they name.
inline constexpr ULONG BRDA_AO_REFILL_MAX = 32;   // values one refill moves at most
USHORT BrdAGetAoChannels(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAoRange(PBOARD_A_CONTEXT Board, ULONG Channel);
VOID BrdAGetAoRanges(PBOARD_A_CONTEXT Board, ULONG Count, PUSHORT Ranges);
VOID BrdAGetAoSamplingClock(PBOARD_A_CONTEXT Board, PULONG Us, PULONG Ns);
ULONG BrdAGetAoSamplingClockUs(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAoMinSamplingClock(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAoStartTrigger(PBOARD_A_CONTEXT Board);
VOID BrdASetAoStartTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger);
USHORT BrdAGetAoStopTrigger(PBOARD_A_CONTEXT Board);
VOID BrdASetAoStopTrigger(PBOARD_A_CONTEXT Board, USHORT Trigger);
USHORT BrdAGetAoClockType(PBOARD_A_CONTEXT Board);
VOID BrdASetAoClockType(PBOARD_A_CONTEXT Board, USHORT Type);
USHORT BrdAGetAoMemoryType(PBOARD_A_CONTEXT Board);
VOID BrdASetAoMemoryType(PBOARD_A_CONTEXT Board, USHORT Type);
ULONG BrdAGetAoRepeatTimes(PBOARD_A_CONTEXT Board);
VOID BrdASetAoRepeatTimes(PBOARD_A_CONTEXT Board, ULONG Times);
ULONG BrdAGetAoRepeatCount(PBOARD_A_CONTEXT Board);
VOID BrdASetAoRepeatCount(PBOARD_A_CONTEXT Board, ULONG Count);
ULONG BrdAGetAoRepeatCountBase(PBOARD_A_CONTEXT Board);
VOID BrdASetAoRepeatCountBase(PBOARD_A_CONTEXT Board, ULONG Count);
ULONG BrdAGetAoEvent(PBOARD_A_CONTEXT Board);
VOID BrdASetAoEvent(PBOARD_A_CONTEXT Board, ULONG Mask);
ULONG BrdAGetAoEventSamplingTimes(PBOARD_A_CONTEXT Board);
VOID BrdASetAoEventSamplingTimes(PBOARD_A_CONTEXT Board, ULONG Times);
ULONG BrdAGetAoPendingEvents(PBOARD_A_CONTEXT Board);
VOID BrdAAddAoPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits);
VOID BrdAClearAoPendingEvents(PBOARD_A_CONTEXT Board, ULONG Bits);
USHORT BrdAGetAoEndFlag(PBOARD_A_CONTEXT Board);
VOID BrdASetAoEndFlag(PBOARD_A_CONTEXT Board, USHORT Ended);
ULONG BrdAGetAoStatus(PBOARD_A_CONTEXT Board);
USHORT BrdAUpdateAoStatus(PBOARD_A_CONTEXT Board, USHORT Mode, ULONG Bits);   // mode 0 sets, else clears; 1
ULONG BrdAGetAoSamplingCount(PBOARD_A_CONTEXT Board);
VOID BrdAIncAoSamplingCount(PBOARD_A_CONTEXT Board);
VOID BrdAClearAoSamplingCount(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAoIntMode(PBOARD_A_CONTEXT Board);
ULONG BrdAGetAoMemorySize(PBOARD_A_CONTEXT Board);
// The ring size: 0 stored, or 1 (nothing changed) for 0, a size above 262,144 or a ring
// allocated already.
USHORT BrdASetAoMemorySize(PBOARD_A_CONTEXT Board, ULONG Size);
ULONG BrdAGetAoBufferReadIndex(PBOARD_A_CONTEXT Board);
VOID BrdASetAoBufferReadIndex(PBOARD_A_CONTEXT Board, ULONG Index);
ULONG BrdAGetAoBufferWriteIndex(PBOARD_A_CONTEXT Board);
VOID BrdASetAoBufferWriteIndex(PBOARD_A_CONTEXT Board, ULONG Index);
ULONG BrdASnapAoReadIndex(PBOARD_A_CONTEXT Board);
USHORT BrdAIsAoBufferAllocated(PBOARD_A_CONTEXT Board);
USHORT BrdAGetAoRefillCount(PBOARD_A_CONTEXT Board);
USHORT BrdACheckAoSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us);
USHORT BrdACheckAoClockType(PBOARD_A_CONTEXT Board, ULONG Type);
USHORT BrdACheckAoTrigger(PBOARD_A_CONTEXT Board, ULONG Trigger);
VOID BrdASetAoChannels(PBOARD_A_CONTEXT Board, USHORT Channels);
VOID BrdAWriteAoConfig(PBOARD_A_CONTEXT Board);
VOID BrdASetAoRefillCount(PBOARD_A_CONTEXT Board, USHORT Count);
USHORT BrdASetAoRange(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Range);   // 1: outside the tables
// Output: 0 done (the demo device outputs nothing and reports 0), 1 time-out or no output path.
USHORT BrdASingleAo(PBOARD_A_CONTEXT Board, ULONG Channel, ULONG Value);
USHORT BrdAMultiAo(PBOARD_A_CONTEXT Board, ULONG Count, const ULONG* Values);
// Count 1: one scan of `aoChannels` values; otherwise Count / `aoChannels` whole scans.
VOID BrdAWriteAoFifo(PBOARD_A_CONTEXT Board, ULONG Count, const ULONG* Values);
VOID BrdAStartAo(PBOARD_A_CONTEXT Board);
VOID BrdAStopAo(PBOARD_A_CONTEXT Board);
VOID BrdAResetAoFifo(PBOARD_A_CONTEXT Board);
USHORT BrdAAoOutputOn(PBOARD_A_CONTEXT Board, ULONG Channel);    // 1, nothing changed, at 32 and above
USHORT BrdAAoOutputOff(PBOARD_A_CONTEXT Board, ULONG Channel);
USHORT BrdAReadAoReady(PBOARD_A_CONTEXT Board);
USHORT BrdAAllocAoBuffer(PBOARD_A_CONTEXT Board, ULONG Values);  // 0 done or there already; 1 failed (size 0)
USHORT BrdAResetAoBuffer(PBOARD_A_CONTEXT Board);
VOID BrdAWriteAoBuffer(PBOARD_A_CONTEXT Board, ULONG Value);
VOID BrdAReadAoBuffer(PBOARD_A_CONTEXT Board, ULONG Count, PULONG Values);
