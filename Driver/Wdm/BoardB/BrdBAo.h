// Analog-output block of the class-B board object: the AO unit's settings, limits,
// adjustment caches, status and event list, then its driver ring. It follows the AI block.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG BRDB_AO_RANGE_SLOTS = 256;      // range entries per channel list
inline constexpr ULONG BRDB_AO_RANGE_CODES = 200;
inline constexpr ULONG BRDB_AO_ADJUST_CHANNELS = 16;
inline constexpr ULONG BRDB_AO_EVENT_LIST = 256;       // at most 255 are used
inline constexpr ULONG BRDB_AO_STAGING_SAMPLES = 4096;  // one FIFO fill at most
inline constexpr ULONG BRDB_AO_RING_SAMPLES = 0x40000;  // the FIFO-type ring
inline constexpr ULONG BRDB_AO_RING_TAG = 0x414F5631;   // "1VOA" in memory order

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

    // The driver ring. Written by the request side (the write index, the write lap) and by the
    // interrupt path (the read index, the read lap, aoTotalRead), both synchronised with the
    // device interrupt; aoBufferEmpty by both.
    ULONG aoFifoStaging[BRDB_AO_STAGING_SAMPLES];   // samples of one FIFO fill, in the order taken
    PUSHORT aoBuffer;                      // pool tag BRDB_AO_RING_TAG; null when none
    ULONG aoBufferSize;                    // samples; 0 after a failed allocation
    USHORT aoBufferAllocated;
    ULONG aoBufferReadIndex;               // next sample to move to the board
    ULONG aoBufferWriteIndex;              // next position an append fills
    ULONG64 aoRemainingOutput;             // samples the run still has to output
    ULONG64 aoTotalRead;                   // samples moved out of the ring in the run
    ULONG aoBufferDataCount;               // last computed fill count
    ULONG aoBufferReadLap;
    ULONG aoBufferWriteLap;
    USHORT aoBufferEmpty;                  // 1 once a move made the read index reach the write index
};

// Status word bits.
inline constexpr ULONG BRDB_AO_RUNNING = 0x1;
inline constexpr ULONG BRDB_AO_WAIT_TRIGGER = 0x2;
inline constexpr ULONG BRDB_AO_DATA_COUNT = 0x10;
inline constexpr ULONG BRDB_AO_OUTPUTTING = 0x100;
inline constexpr ULONG BRDB_AO_ERROR_STOP = 0x20000;
inline constexpr ULONG BRDB_AO_UNDERRUN = 0x80000;
inline constexpr ULONG BRDB_AO_DIRECT_END = 0x1000000;

// Event codes.
inline constexpr ULONG BRDB_AO_EVENT_START = 0x2;
inline constexpr ULONG BRDB_AO_EVENT_REPEAT_END = 0x10;
inline constexpr ULONG BRDB_AO_EVENT_END = 0x20;
inline constexpr ULONG BRDB_AO_EVENT_DATA_COUNT = 0x80;
inline constexpr ULONG BRDB_AO_EVENT_ERROR = 0x20000;
inline constexpr ULONG BRDB_AO_EVENT_LIMIT = 255;

// Bounded waits: AO status reads of a polled output, and of the adjustment register.
inline constexpr ULONG BRDB_AO_BUSY_LIMIT = 99999;
inline constexpr ULONG BRDB_AO_ADJUST_LIMIT = 999;

// The largest sampling clock whose divider (us x 40 - 1) fits the 32-bit AO command 3.
inline constexpr ULONG BRDB_AO_CLOCK_REGISTER_MAX_US = 107374182;

// Nonvolatile-memory banks and results of the adjustment store.
inline constexpr USHORT BRDB_AO_BANK_FACTORY = 0;
inline constexpr USHORT BRDB_AO_BANK_CURRENT = 1;
inline constexpr USHORT BRDB_AO_ADJUST_OK = 0;
inline constexpr USHORT BRDB_AO_ADJUST_FAILED = 0xFFFF;

struct BOARD_B_CONTEXT;

// Initialisation step of the AO unit: identity, limits and defaults of the model, the
// initialisation-only commands and the adjustment loaded from the current bank.
VOID BrdBInitAo(BOARD_B_CONTEXT* Board);

// ---------------------------------------------------------------------------------------
// The AO driver ring (BrdBAoRing.cpp). Allocation and freeing take pool, so they run at
// DISPATCH_LEVEL or below and never inside the interrupt synchronisation; they are called
// where the interrupt path cannot reach the ring (initialisation, the last close, the reset).
// A request that replaces the ring while the interrupt path may use it allocates first, swaps
// synchronised (BrdBDetachAoBuffer, BrdBAttachAoBuffer) and frees afterwards. Every other
// ring routine runs synchronised with the interrupt.

// 0 and nothing else when a ring is allocated; else a ring of Samples: 0, or 1 when the pool
// (or a ring of no samples) is refused, aoBufferSize then 0.
USHORT BrdBAllocAoBuffer(BOARD_B_CONTEXT* Board, ULONG Samples);
// 1 when no ring is allocated; else frees it and returns 0.
USHORT BrdBFreeAoBuffer(BOARD_B_CONTEXT* Board);
// 1 when no ring is allocated; else zeroes its samples, indexes, laps and empty flag, 0.
USHORT BrdBClearAoBuffer(BOARD_B_CONTEXT* Board);
// Installs a ring of Samples the caller allocated with BRDB_AO_RING_TAG, indexes and laps 0;
// the object must hold none. Takes the ring away again: its block (null when none), which the
// caller frees outside the synchronisation.
VOID BrdBAttachAoBuffer(BOARD_B_CONTEXT* Board, PUSHORT Ring, ULONG Samples);
PUSHORT BrdBDetachAoBuffer(BOARD_B_CONTEXT* Board);
// Appends the low 16 bits of Count values at the write index, wrapping with a lap. The ring
// does not test for room: the caller checks BrdBGetAoBufferedCount first. Nothing without a ring.
VOID BrdBWriteAoBuffer(BOARD_B_CONTEXT* Board, ULONG Count, const ULONG* Source);
// The sample at the read index, which advances (with a lap at the wrap); aoBufferEmpty 1 when it
// then meets the write index; aoTotalRead counts it. 0 without a ring.
USHORT BrdBReadAoBufferSample(BOARD_B_CONTEXT* Board);
// Write index - read index, plus the size when the write index is the smaller; kept in
// aoBufferDataCount. Equal indexes give 0, even when a whole ring was appended.
ULONG BrdBGetAoBufferedCount(BOARD_B_CONTEXT* Board);
// A run's start: aoRemainingOutput = (repeat times - repeat count) x channels x sampling
// times, in 64 bits; aoTotalRead 0.
VOID BrdBResetAoOutputCount(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoBufferSize(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoBufferReadIndex(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoBufferWriteIndex(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoBufferReadLap(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoBufferWriteLap(BOARD_B_CONTEXT* Board);
USHORT BrdBIsAoBufferEmpty(BOARD_B_CONTEXT* Board);
USHORT BrdBIsAoBufferAllocated(BOARD_B_CONTEXT* Board);
// Index setters; an index beyond the ring is taken modulo its size (0 without a ring).
VOID BrdBSetAoBufferReadIndex(BOARD_B_CONTEXT* Board, ULONG Index);
VOID BrdBSetAoBufferWriteIndex(BOARD_B_CONTEXT* Board, ULONG Index);
// Moves whole scans from the ring into the board FIFO: at most the board's free room, cut to
// whole scans and to the staging array, fewer when Stop says so before a sample (the run's
// samples are out, or the ring ran empty). The number of samples written.
enum class BRDB_AO_FILL_STOP { None, WhenEmpty, WhenRunOut };
ULONG BrdBFillAoFifo(BOARD_B_CONTEXT* Board, ULONG Limit, BRDB_AO_FILL_STOP Stop);

// Getters.
USHORT BrdBGetAoResolution(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoSamplingTimes(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoMaxChannels(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoChannels(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoClockEdge(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoClockType(BOARD_B_CONTEXT* Board);
VOID BrdBGetAoSamplingClock(BOARD_B_CONTEXT* Board, PULONG Us, PULONG Ns);
USHORT BrdBGetAoEndFlag(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoEvent(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoEventCount(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoEventSamplingTimes(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoEventTransferTimes(BOARD_B_CONTEXT* Board);
USHORT BrdBIsAoDriverBufferMode(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoMinSamplingClock(BOARD_B_CONTEXT* Board);
// The range of a channel; 0 for a channel outside the range list.
USHORT BrdBGetAoRange(BOARD_B_CONTEXT* Board, USHORT Channel);
// The first Count entries of the range list (at most the list's 256).
VOID BrdBGetAoRanges(BOARD_B_CONTEXT* Board, USHORT Count, PUSHORT Ranges);
ULONG BrdBGetAoRepeatTimes(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoRepeatCount(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoRepeatCountBase(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoRetriggerEachRepeat(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoStartTrigger(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoStopTrigger(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoStatus(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoTransferDataSize(BOARD_B_CONTEXT* Board);
// 1 when the range code is available on the model; 0 for codes from 200 up.
USHORT BrdBIsAoRangeSupported(BOARD_B_CONTEXT* Board, USHORT RangeCode);
USHORT BrdBGetAoMemoryType(BOARD_B_CONTEXT* Board);
USHORT BrdBGetAoTransferMode(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoWrittenCount(BOARD_B_CONTEXT* Board);
VOID BrdBGetAoAttachedData(BOARD_B_CONTEXT* Board, PUSHORT A, PUSHORT B);

// Setters that only store.
VOID BrdBSetAoClockEdge(BOARD_B_CONTEXT* Board, USHORT Edge);
VOID BrdBSetAoClockType(BOARD_B_CONTEXT* Board, USHORT ClockType);
VOID BrdBSetAoStartTrigger(BOARD_B_CONTEXT* Board, USHORT Trigger);
VOID BrdBSetAoStopTrigger(BOARD_B_CONTEXT* Board, USHORT Trigger);
VOID BrdBSetAoEvent(BOARD_B_CONTEXT* Board, ULONG Mask);
VOID BrdBSetAoEventSamplingTimes(BOARD_B_CONTEXT* Board, ULONG Times);
VOID BrdBSetAoEventTransferTimes(BOARD_B_CONTEXT* Board, ULONG Times);
VOID BrdBSetAoEndFlag(BOARD_B_CONTEXT* Board, USHORT Ended);
VOID BrdBSetAoRepeatCount(BOARD_B_CONTEXT* Board, ULONG Count);
VOID BrdBSetAoRepeatCountBase(BOARD_B_CONTEXT* Board, ULONG Count);
VOID BrdBSetAoTransferData(BOARD_B_CONTEXT* Board, ULONG Size, ULONG64 Address);
VOID BrdBAddAoWrittenCount(BOARD_B_CONTEXT* Board, ULONG Count);
VOID BrdBClearAoWrittenCount(BOARD_B_CONTEXT* Board);

// Setters that program the board (AO commands 3, 5, 9, 11, 13, 8; memory commands 5, 6, 8).
// The sampling-clock divider is us x 40 + ns / 25 - 1, held at 0xFFFFFFFF where it would not fit.
VOID BrdBSetAoSamplingClock(BOARD_B_CONTEXT* Board, ULONG Us, ULONG Ns);
VOID BrdBSetAoSamplingClockUs(BOARD_B_CONTEXT* Board, ULONG Us);
VOID BrdBSetAoChannels(BOARD_B_CONTEXT* Board, USHORT Count);
VOID BrdBSetAoSamplingTimes(BOARD_B_CONTEXT* Board, ULONG Times);
VOID BrdBSetAoRepeatTimes(BOARD_B_CONTEXT* Board, ULONG Times);   // 0 endless
VOID BrdBSetAoRetriggerEachRepeat(BOARD_B_CONTEXT* Board, USHORT Flag);
// Stores the code for every channel of the model; writes AO command 8 only for a known code.
VOID BrdBSetAoRangeAll(BOARD_B_CONTEXT* Board, USHORT RangeCode);
VOID BrdBSetAoMemoryReadPointer(BOARD_B_CONTEXT* Board, ULONG Pointer);
VOID BrdBSetAoMemoryWritePointer(BOARD_B_CONTEXT* Board, ULONG Pointer);
VOID BrdBResetAoMemory(BOARD_B_CONTEXT* Board);

// Initialisation-only commands (AO commands 6, 34-39).
VOID BrdBSetAoSequenceEntry(BOARD_B_CONTEXT* Board, USHORT Index, USHORT Value);
VOID BrdBSetAoLevelMode(BOARD_B_CONTEXT* Board, USHORT Slot, USHORT Value);
VOID BrdBSetAoLevelChannel(BOARD_B_CONTEXT* Board, USHORT Slot, USHORT Value);
VOID BrdBSetAoLevelTimes(BOARD_B_CONTEXT* Board, USHORT Slot, USHORT Value);
VOID BrdBSetAoLevelBounds(BOARD_B_CONTEXT* Board, USHORT Slot, USHORT Bound, USHORT Value);
VOID BrdBSetAoOption38(BOARD_B_CONTEXT* Board, ULONG A, ULONG B, ULONG Count);
VOID BrdBSetAoOption39(BOARD_B_CONTEXT* Board, ULONG Value, ULONG B, ULONG C);

// Checks: 1 accepted, 0 refused.
USHORT BrdBIsAoSamplingClockValid(BOARD_B_CONTEXT* Board, ULONG Us);
USHORT BrdBIsAoStartTriggerValid(BOARD_B_CONTEXT* Board, USHORT Code);
USHORT BrdBIsAoStopTriggerValid(BOARD_B_CONTEXT* Board, USHORT Code);
USHORT BrdBHasAoClockEdge(BOARD_B_CONTEXT* Board);

// Status word and event list.
// Mode 0 sets the bits, any other mode clears them; returns 1.
USHORT BrdBUpdateAoStatus(BOARD_B_CONTEXT* Board, USHORT Mode, ULONG Bits);
// 1 when every given event bit is set in the event mask.
USHORT BrdBIsAoEventEnabled(BOARD_B_CONTEXT* Board, ULONG Bits);
// Appends a code: 0, or 1 with the code dropped when 255 are already stored.
USHORT BrdBAddAoEvent(BOARD_B_CONTEXT* Board, ULONG Code);
// Copies the recorded codes: 0, or 1 with nothing copied when Room is below the count.
USHORT BrdBCopyAoEvents(BOARD_B_CONTEXT* Board, ULONG Room, PULONG Codes);
VOID BrdBClearAoEvents(BOARD_B_CONTEXT* Board);

// Memory-unit queries.
ULONG BrdBGetAoMemorySize(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoMemoryUsed(BOARD_B_CONTEXT* Board);
ULONG BrdBGetAoMemorySamples(BOARD_B_CONTEXT* Board);
ULONG BrdBReadAoMemoryReadPointer(BOARD_B_CONTEXT* Board);
ULONG BrdBReadAoMemoryWritePointer(BOARD_B_CONTEXT* Board);

// Unit primitives.
VOID BrdBIssueAoStart(BOARD_B_CONTEXT* Board);
VOID BrdBIssueAoStop(BOARD_B_CONTEXT* Board);
VOID BrdBWriteAoFifo(BOARD_B_CONTEXT* Board, ULONG Sample);
USHORT BrdBIsAoBusy(BOARD_B_CONTEXT* Board);

// Polled outputs, run synchronised with the interrupt; both return 0 and leave convTimedOut 1
// when the unit did not finish within BRDB_AO_BUSY_LIMIT status reads.
USHORT BrdBSingleAo(BOARD_B_CONTEXT* Board, USHORT Channel, ULONG Data);
USHORT BrdBMultiAo(BOARD_B_CONTEXT* Board, USHORT Count, const ULONG* Data);

// Adjustment: the register and its cache (item 0 offset, 1 gain), and the pairs in the
// board's nonvolatile memory. Channels from 16 up and range codes from 256 up are refused
// before any cache or memory access (a read or write then answers BRDB_AO_ADJUST_FAILED).
VOID BrdBSetAoAdjustment(BOARD_B_CONTEXT* Board, USHORT Item, USHORT RangeCode, USHORT Channel, USHORT Value);
USHORT BrdBGetAoAdjustment(BOARD_B_CONTEXT* Board, USHORT Item, USHORT RangeCode, USHORT Channel);
USHORT BrdBReadAoAdjustment(BOARD_B_CONTEXT* Board, USHORT RangeCode, USHORT Channel, USHORT Bank, PUSHORT Offset,
                            PUSHORT Gain);
USHORT BrdBWriteAoAdjustment(BOARD_B_CONTEXT* Board, USHORT RangeCode, USHORT Channel, USHORT Bank, USHORT Offset,
                             USHORT Gain);
VOID BrdBLoadAoAdjustment(BOARD_B_CONTEXT* Board);
