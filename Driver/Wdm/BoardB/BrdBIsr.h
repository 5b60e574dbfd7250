// Interrupt-time methods of the class-B board object: what the ISR's unit handlers call after
// reading and acknowledging a unit's interrupt status, and the event-controller dispatch with
// which they serve, in software, the destinations that need the driver.
//
// The counter and timer channels' interrupt-time methods are the counter and timer blocks' own
// (BrdBCounter.h, BrdBTimer.h).
//
// Every routine runs in the ISR or in a routine synchronised with it; none takes a lock, waits
// on anything but a bounded status poll, allocates or completes a request. The "On" methods
// return 0 (nothing to report), 1 (an event was recorded or the unit changed state) or 2 (an
// event was dropped: the unit's list was full); the ISR queues its DPC for any non-zero result.
// The event-controller destination routines return the unit's pending-event bit, 0, or
// BRDB_ECU_LIST_FULL.
#pragma once

#include "Kernel/Wdm.h"

struct BOARD_B_CONTEXT;
typedef BOARD_B_CONTEXT* PBOARD_B_CONTEXT;

// Results of the interrupt-time methods.
inline constexpr ULONG BRDB_ISR_NOTHING = 0;
inline constexpr ULONG BRDB_ISR_RECORDED = 1;
inline constexpr ULONG BRDB_ISR_LIST_FULL = 2;
// Result of a destination routine whose unit's event list was full.
inline constexpr ULONG BRDB_ECU_LIST_FULL = 0xFFFFFFFF;

// Event-controller destinations the dispatch serves, and the sources the unit handlers raise.
inline constexpr USHORT BRDB_DEST_AI_START = 0;
inline constexpr USHORT BRDB_DEST_AI_STOP_CONDITION = 1;
inline constexpr USHORT BRDB_DEST_AI_REPEAT_END = 2;
inline constexpr USHORT BRDB_DEST_AO_START = 32;
inline constexpr USHORT BRDB_DEST_AO_STOP = 34;
inline constexpr USHORT BRDB_SRC_AI_SAMPLING_END = 17;
inline constexpr USHORT BRDB_SRC_AI_REPEAT_END = 18;
inline constexpr USHORT BRDB_SRC_AI_LEVEL_START = 28;
inline constexpr USHORT BRDB_SRC_AO_REPEAT_END = 80;
inline constexpr USHORT BRDB_SRC_PIN_TRIGGER0 = 136;      // 137, 138: the other trigger pins
inline constexpr USHORT BRDB_SRC_PIN_AI_START = 144;
inline constexpr USHORT BRDB_SRC_PIN_AO_START = 147;
inline constexpr USHORT BRDB_SRC_PIN_AO_STOP = 148;
inline constexpr USHORT BRDB_SRC_CNT_CARRY0 = 280;        // + channel
inline constexpr USHORT BRDB_SRC_CNT_MATCH0 = 288;        // + channel
inline constexpr USHORT BRDB_SRC_MEM_AI_OVERFLOW = 321;
inline constexpr USHORT BRDB_SRC_MEM_AI_DATA = 322;
inline constexpr USHORT BRDB_SRC_MEM_AI_COUNT = 329;
inline constexpr USHORT BRDB_SRC_MEM_AO_EMPTY = 352;
inline constexpr USHORT BRDB_SRC_MEM_AO_LOW = 353;
inline constexpr USHORT BRDB_SRC_MEM_AO_ROOM = 360;
inline constexpr USHORT BRDB_SRC_MEM_AO_COUNT = 361;
inline constexpr USHORT BRDB_SRC_SOFT_START = 384;

// ---------------------------------------------------------------------------------------
// Event-controller dispatch: applies a fired source to a destination that needs the driver
// (0 AI start, 1 AI stop condition, 2 AI repetition end, 32 AO start, 34 AO stop) and returns
// that routine's result; every other destination returns 0 and changes nothing, the board
// acting on it by itself. The source is passed on and not used.
ULONG BrdBEcuDispatch(PBOARD_B_CONTEXT Board, USHORT Destination, USHORT Source);

// ---------------------------------------------------------------------------------------
// Analog input.
ULONG BrdBOnAiStopCondition(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAiRepeatEnd(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAiStartTrigger(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAiClockError(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAiEnd(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAiOverflow(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAiDataCountDirect(PBOARD_B_CONTEXT Board);
// FIFO data ready: on the driver-ring models moves the FIFO into the ring with the software
// start level, stop and repetition bookkeeping; on the direct group as the data-count event.
ULONG BrdBMoveAiData(PBOARD_B_CONTEXT Board);
ULONG BrdBEcuAiStart(PBOARD_B_CONTEXT Board);
ULONG BrdBEcuAiStopCondition(PBOARD_B_CONTEXT Board);
ULONG BrdBEcuAiRepeatEnd(PBOARD_B_CONTEXT Board);
// Software level detectors of comparator slot 0 (start) and slot 1 (stop): 0 when the slot's
// condition is met by this sample, 2 or 3 when a first crossing was just seen, else 1.
USHORT BrdBCheckAiStartLevel(PBOARD_B_CONTEXT Board, USHORT Sample);
USHORT BrdBCheckAiStopLevel(PBOARD_B_CONTEXT Board, USHORT Sample);
// The caller's bus-master buffer size in samples (0 when none is set).
ULONG BrdBGetAiTransferDataSize(PBOARD_B_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Analog output.
ULONG BrdBOnAoRepeatEnd(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoClockError(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoEnd(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoStartTrigger(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoStopTrigger(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoMemoryEmpty(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoMemoryLow(PBOARD_B_CONTEXT Board);
ULONG BrdBFeedAoFifo(PBOARD_B_CONTEXT Board);
ULONG BrdBOnAoDataCountDirect(PBOARD_B_CONTEXT Board);
ULONG BrdBEcuAoStart(PBOARD_B_CONTEXT Board);
ULONG BrdBEcuAoStop(PBOARD_B_CONTEXT Board);
VOID BrdBSetAoEndFlag(PBOARD_B_CONTEXT Board, USHORT Flag);
USHORT BrdBIsAoDriverBufferMode(PBOARD_B_CONTEXT Board);
USHORT BrdBGetAoTransferMode(PBOARD_B_CONTEXT Board);    // internal: 1 device buffer, 0 user buffer

// ---------------------------------------------------------------------------------------
// Quiets the board once nobody serves it (the last close): every unit's interrupt mask 0 and
// every status bit still pending acknowledged, so that no line stays asserted for an ISR that
// no longer claims. Runs synchronised with the interrupt.
VOID BrdBDisableInterrupts(PBOARD_B_CONTEXT Board);
