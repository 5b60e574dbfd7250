// The analog-output unit of the four PCI Express rows with one: its registers and command
// words, settings, calibration data and output. Board routines take the board state and return
// an API status code (0 success); they run under `lock`, synchronised with the interrupt,
// unless said otherwise. A row without the unit answers 20001 to every routine.
#pragma once

#include "DeviceExtension2.h"

// Status codes of the unit.
inline constexpr LONG AO2ERR_SINGLE_CHANNEL = 23000;
inline constexpr LONG AO2ERR_HANDSHAKE_SET = 23005;       // the handshake bit never came
inline constexpr LONG AO2ERR_HANDSHAKE_CLEAR = 23006;     // ... never went; also a move not taken
inline constexpr LONG AO2ERR_MOVE = 23007;                // the output engine did not finish
inline constexpr LONG AO2ERR_MULTI_COUNT = 23021;
inline constexpr LONG AO2ERR_MULTI_LOW = 23024;
inline constexpr LONG AO2ERR_MULTI_SET = 23025;
inline constexpr LONG AO2ERR_MULTI_CLEAR = 23026;
inline constexpr LONG AO2ERR_CHANNELS_LIMITED = 23060;
inline constexpr LONG AO2ERR_CHANNELS = 23062;
inline constexpr LONG AO2ERR_RANGE_CHANNEL = 23100;
inline constexpr LONG AO2ERR_RANGE_CODE = 23101;
inline constexpr LONG AO2ERR_RANGE_RESOLUTION = 23105;
inline constexpr LONG AO2ERR_RANGE_READ = 23110;
inline constexpr LONG AO2ERR_RANGE_ALL_CODE = 23120;
inline constexpr LONG AO2ERR_MEMORY_TYPE = 23140;
inline constexpr LONG AO2ERR_REPEAT_MEMORY = 23161;
inline constexpr LONG AO2ERR_REPEAT_TIMES = 23162;
inline constexpr LONG AO2ERR_CLOCK_TYPE = 23180;
inline constexpr LONG AO2ERR_SAMPLING_CLOCK = 23200;
inline constexpr LONG AO2ERR_DATA_ROOM = 23220;
inline constexpr LONG AO2ERR_SAMPLING_TIMES = 23230;
inline constexpr LONG AO2ERR_START_TRIGGER = 23240;
inline constexpr LONG AO2ERR_STOP_TRIGGER = 23260;
inline constexpr LONG AO2ERR_EVENT = 23280;
inline constexpr LONG AO2ERR_START_EMPTY = 23321;
inline constexpr LONG AO2ERR_START_UNMAPPED = 23326;
inline constexpr LONG AO2ERR_ENABLE_CHANNEL = 23360;
inline constexpr LONG AO2ERR_DISABLE_CHANNEL = 23370;
inline constexpr LONG AO2ERR_SINGLE_EX_CHANNEL = 23500;
inline constexpr LONG AO2ERR_SINGLE_EX_SET = 23504;
inline constexpr LONG AO2ERR_SINGLE_EX_CLEAR = 23505;
inline constexpr LONG AO2ERR_MULTI_EX_COUNT = 23521;
inline constexpr LONG AO2ERR_MULTI_EX_SET = 23524;
inline constexpr LONG AO2ERR_MULTI_EX_CLEAR = 23525;
inline constexpr LONG AO2ERR_DATA_EX_ROOM = 23540;
inline constexpr LONG AO2ERR_TRANSFER_MODE = 23580;
inline constexpr LONG AO2ERR_TRANSFER_DATA = 23600;
inline constexpr LONG AO2ERR_TRANSFER_DATA_SAMPLE = 23606;
inline constexpr LONG AO2ERR_ATTACHED = 23621;
inline constexpr LONG AO2ERR_TRANSFER_COUNT = 23700;
inline constexpr LONG AO2ERR_SET_ADJUST_ITEM = 23721;
inline constexpr LONG AO2ERR_SET_ADJUST_TIMEOUT = 23724;
inline constexpr LONG AO2ERR_SET_ADJUST_CHANNEL = 23725;
inline constexpr LONG AO2ERR_GET_ADJUST_ITEM = 23731;
inline constexpr LONG AO2ERR_GET_ADJUST_CHANNEL = 23733;
inline constexpr LONG AO2ERR_GET_ADJUST_TIMEOUT = 23735;
inline constexpr LONG AO2ERR_DEFAULT_ADJUST_ITEM = 23741;
inline constexpr LONG AO2ERR_DEFAULT_ADJUST_TIMEOUT = 23743;
inline constexpr LONG AO2ERR_DEFAULT_ADJUST_CHANNEL = 23744;
inline constexpr LONG AO2ERR_EDGE = 23770;
inline constexpr LONG AO2ERR_BLOCK_MODE = 23881;
inline constexpr LONG AO2ERR_BLOCK_VALUE = 23882;

// The calibration routines' own failures, which each request turns into its family code.
inline constexpr LONG AO2CAL_LOAD_TIMEOUT = -1;           // the adjust register stayed busy
inline constexpr LONG AO2CAL_DEFAULT_CHANNEL = -12;
inline constexpr LONG AO2CAL_ENABLE_TIMEOUT = -14;        // the three steps of a calibration write
inline constexpr LONG AO2CAL_WRITE_TIMEOUT = -15;
inline constexpr LONG AO2CAL_DISABLE_TIMEOUT = -16;
inline constexpr LONG AO2CAL_CHANNEL = -22;
inline constexpr LONG AO2CAL_ITEM = -24;
inline constexpr LONG AO2CAL_READ_TIMEOUT = -25;

// Command words of the unit.
inline constexpr USHORT CMD2_AO_MASK_OPEN = 0x0001;
inline constexpr USHORT CMD2_AO_MASK_CLOSE = 0x0002;
inline constexpr USHORT CMD2_AO_SOFTWARE_TRIGGER = 0x0005;
inline constexpr USHORT CMD2_AO_STOP_ENGINE = 0x0006;
inline constexpr USHORT CMD2_AO_START_MODE = 0x0011;
inline constexpr USHORT CMD2_AO_START = 0x2001;
inline constexpr USHORT CMD2_AO_STOP = 0x2002;
inline constexpr USHORT CMD2_AO_SAMPLING_CLOCK = 0x2003;
inline constexpr USHORT CMD2_AO_CHANNEL_COUNT = 0x2005;
inline constexpr USHORT CMD2_AO_RANGE = 0x2009;
inline constexpr USHORT CMD2_AO_DATA_COUNT = 0x200A;
inline constexpr USHORT CMD2_AO_REPEAT = 0x200C;
inline constexpr USHORT CMD2_AO_REPEAT_COUNT = 0x200D;
inline constexpr USHORT CMD2_AO_MEMORY_RESET_END = 0x200E;
inline constexpr USHORT CMD2_AO_OUTPUT_COUNT = 0x200F;
inline constexpr USHORT CMD2_AO_OUTPUT_ENABLE = 0x2012;
inline constexpr USHORT CMD2_AO_ADJUST = 0x2020;
inline constexpr USHORT CMD2_AO_CALIBRATION = 0x2021;
inline constexpr USHORT CMD2_AO_TRIGGER_WORD = 0x3001;
inline constexpr USHORT CMD2_AO_TRANSFER_MODE = 0x7001;
inline constexpr USHORT CMD2_AO_MEMORY_CLEAR = 0x7004;      // first step of a memory reset; also before ring data and a user-buffer start
inline constexpr USHORT CMD2_AO_MEMORY_TYPE = 0x7005;
inline constexpr USHORT CMD2_AO_COMPARATOR_SELECT = 0x7010;
inline constexpr USHORT CMD2_AO_COMPARATOR_LOAD = 0x7011;
inline constexpr USHORT CMD2_AO_ATTACHED = 0x7015;

inline constexpr ULONG AO2_TRIGGER_SELECTOR = 3;          // 0x3001's selector of the unit's word
inline constexpr ULONG AO2_REPEAT_ENDLESS = 0x80000000;
inline constexpr ULONG AO2_CALIBRATION_ENABLE = 0x0300;   // the first and last word of a write
inline constexpr ULONG AO2_CALIBRATION_DISABLE = 0x0000;
inline constexpr ULONG AO2_BANK_CURRENT = 1;              // the bank argument of the routines
inline constexpr ULONG AO2_BANK_FACTORY = 0;

// Register-offset table entries of the unit.
inline constexpr ULONG REG2_AO_STATUS = 6;
inline constexpr ULONG REG2_AO_DATA = 7;
inline constexpr ULONG REG2_AO_STROBE = 8;
inline constexpr ULONG REG2_AO_MEMORY_LEVEL = 17;
inline constexpr ULONG REG2_AO_TRANSFER_SIZE = 18;
inline constexpr ULONG REG2_AO_DMA_BYTES = 101;
inline constexpr ULONG REG2_AO_DMA_CONTROL = 113;
inline constexpr ULONG REG2_AO_ENGINE_CONTROL = 115;
inline constexpr ULONG REG2_AO_ENGINE_STATUS = 121;
inline constexpr ULONG AO2_DMA_CONTROL_MOVE = 0x40000000;  // the control word before each move
inline constexpr ULONG AO2_ENGINE_START = 0x1;             // engine control: a move; bit 2 aborts
inline constexpr ULONG AO2_ENGINE_ABORT = 0x4;
inline constexpr ULONG AO2_ENGINE_BUSY = 0x1;              // engine status bits
inline constexpr ULONG AO2_ENGINE_STOPPED = 0x20;
inline constexpr ULONG AO2_ENGINE_DRAINING = 0x40;
inline constexpr ULONG AO2_STOP_POLL_WAITS = 1'000'000;   // the stop's polls, which then go on

// Bits of the unit's status register.
inline constexpr ULONG AO2_STATUS_RUNNING = 0x1;
inline constexpr ULONG AO2_STATUS_MEMORY_READY = 0x40;
inline constexpr ULONG AO2_STATUS_HANDSHAKE = 0x80;
inline constexpr ULONG AO2_STATUS_ADJUST_BUSY = 0x100;
inline constexpr ULONG AO2_STATUS_CALIBRATION_BUSY = 0x200;

// Bits of aoStatus.
inline constexpr ULONG AO2_RUNNING = 0x1;
inline constexpr ULONG AO2_WAITING_TRIGGER = 0x2;
inline constexpr ULONG AO2_DATA_COUNT = 0x10;

// Polls of the unit's handshake, busy and move bits: the first read, then at most this many
// reads each after a 1 µs stall.
inline constexpr ULONG AO2_POLL_WAITS = 999'999;

// ----- settings (each checks that the row offers it, then the running bit, then its value,
// then the bus kind, before it writes)

LONG Ao2SetChannels(BOARD_STATE2* Board, SHORT Count);
LONG Ao2GetChannels(BOARD_STATE2* Board, PUSHORT Count);
LONG Ao2GetMaxChannels(BOARD_STATE2* Board, PUSHORT Channels);
LONG Ao2GetResolution(BOARD_STATE2* Board, PUSHORT Bits);
LONG Ao2SetRange(BOARD_STATE2* Board, USHORT Channel, USHORT Range);
LONG Ao2SetRangeCode(BOARD_STATE2* Board, USHORT Range);   // every channel (the request's range all)
LONG Ao2GetRange(BOARD_STATE2* Board, USHORT Channel, PUSHORT Range);
LONG Ao2SetMemoryType(BOARD_STATE2* Board, USHORT Type);
LONG Ao2GetMemoryType(BOARD_STATE2* Board, PUSHORT Type);
LONG Ao2SetRepeatTimes(BOARD_STATE2* Board, LONG Times);
LONG Ao2GetRepeatTimes(BOARD_STATE2* Board, PLONG Times);
LONG Ao2SetClockType(BOARD_STATE2* Board, USHORT Type);
LONG Ao2GetClockType(BOARD_STATE2* Board, PUSHORT Type);
LONG Ao2SetSamplingClock(BOARD_STATE2* Board, ULONGLONG Clock);
LONG Ao2GetSamplingClock(BOARD_STATE2* Board, PULONGLONG Clock);
LONG Ao2SetStartTrigger(BOARD_STATE2* Board, USHORT Trigger);
LONG Ao2GetStartTrigger(BOARD_STATE2* Board, PUSHORT Trigger);
LONG Ao2SetStopTrigger(BOARD_STATE2* Board, USHORT Trigger);
LONG Ao2GetStopTrigger(BOARD_STATE2* Board, PUSHORT Trigger);
LONG Ao2SetTransferMode(BOARD_STATE2* Board, USHORT Mode);
LONG Ao2GetTransferMode(BOARD_STATE2* Board, PUSHORT Mode);
LONG Ao2SetAttachedData(BOARD_STATE2* Board, ULONG Mask);
LONG Ao2SetEvent(BOARD_STATE2* Board, ULONG Mask);
LONG Ao2GetEvent(BOARD_STATE2* Board, PULONG Mask);
LONG Ao2SetEventSamplingTimes(BOARD_STATE2* Board, LONG Times);
LONG Ao2GetEventSamplingTimes(BOARD_STATE2* Board, PLONG Times);
LONG Ao2SetEventTransferTimes(BOARD_STATE2* Board, LONG Times);
LONG Ao2GetEventTransferTimes(BOARD_STATE2* Board, PLONG Times);
LONG Ao2SetFunc324(BOARD_STATE2* Board, USHORT Value);    // edge of bits 4-5 of the trigger word
LONG Ao2GetFunc325(BOARD_STATE2* Board, PUSHORT Value);
LONG Ao2SetFunc353(BOARD_STATE2* Board, USHORT Mode, LONG Value);   // stored block size
LONG Ao2GetFunc354(BOARD_STATE2* Board, PUSHORT Mode, PLONG Value);
LONG Ao2Enable(BOARD_STATE2* Board, USHORT Channel);
LONG Ao2Disable(BOARD_STATE2* Board, USHORT Channel);

// Sets the unit's software start values after a board reset (the reset range is the board's
// part, Ao2SetRangeAll).
VOID Ao2SetStartValues(BOARD_STATE2* Board);

// ----- calibration data. The routines answer AO2CAL_* for their own failures; the handlers
// map them (Ao2MapAdjustmentResult).

// One byte of the (channel, board code) calibration word of Bank: item 0 the low byte
// (offset), item 1 the high byte (gain).
LONG Ao2ReadCalibrationItem(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode, USHORT Item, ULONG Bank,
                            PUSHORT Value);
LONG Ao2WriteCalibrationWord(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode, ULONG Bank, USHORT Gain,
                             USHORT Offset);
LONG Ao2LoadAdjustRegister(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode, USHORT Item, USHORT Value);
LONG Ao2GetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, ULONG Bank, PUSHORT Value);
LONG Ao2SetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, USHORT Value);
LONG Ao2SetDefaultAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, ULONG Bank, USHORT Gain,
                             USHORT Offset);
// Loads both adjust registers of (Channel, BoardCode) from the current bank, offset first; an
// item whose read fails is not loaded, and nothing is reported.
VOID Ao2LoadChannelAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT BoardCode);

// The request's answer for a calibration routine's result.
enum AO2_ADJUST_REQUEST { AO2_ADJUST_SET, AO2_ADJUST_GET, AO2_ADJUST_GET_DEFAULT, AO2_ADJUST_SET_DEFAULT };
LONG Ao2MapAdjustmentResult(AO2_ADJUST_REQUEST Request, LONG Result);

// ----- single values

LONG Ao2SingleOutput(BOARD_STATE2* Board, SHORT Channel, LONG Value);
LONG Ao2SingleOutputEx(BOARD_STATE2* Board, SHORT Channel, LONG Value);
LONG Ao2MultiOutput(BOARD_STATE2* Board, SHORT Count, const LONG* Values);
LONG Ao2MultiOutputEx(BOARD_STATE2* Board, SHORT Count, const LONG* Values);

// ----- sample data, runs, status and counts

// A sampling-data request as its board routines see it: the caller's values, copied before
// `lock` in the caller's context (ValueCount of them, channels x samples, with the channel
// count read once for the copy), and what is left to move.
struct AO2_SAMPLE_DATA {
    const LONG* values;
    ULONG valueCount;
    ULONG channels;
    LONG samples;
    LONG remaining;
};
// The first and each following synchronised call of a sampling-data request: 0 while pieces
// remain to move, else the request's result (23220 where the Ex request answers 23540).
LONG Ao2PrepareSamplingData(BOARD_STATE2* Board, AO2_SAMPLE_DATA* Data);
LONG Ao2WriteSamplingData(BOARD_STATE2* Board, AO2_SAMPLE_DATA* Data);
LONG Ao2GetSamplingDataSize(BOARD_STATE2* Board, PUSHORT Items);
// The start: the check, then (user-buffer mode) the fills, then the hardware start.
LONG Ao2CheckStart(BOARD_STATE2* Board);
LONG Ao2StartOutput(BOARD_STATE2* Board);
LONG Ao2GetStatus(BOARD_STATE2* Board, PULONG Status);
LONG Ao2GetSamplingCount(BOARD_STATE2* Board, PULONG Count);
LONG Ao2GetSamplingTimes(BOARD_STATE2* Board, PULONG Times);
LONG Ao2GetRepeatCount(BOARD_STATE2* Board, PULONG Count);
LONG Ao2GetTransferCount(BOARD_STATE2* Board, PULONG Count);
LONG Ao2GetTransferLap(BOARD_STATE2* Board, PULONG Laps);
LONG Ao2ResetStatus(BOARD_STATE2* Board);
LONG Ao2ResetMemory(BOARD_STATE2* Board);

// Interrupt sources of the unit's interrupt register; a set bit of the start mask masks one.
inline constexpr ULONG AO2_START_MASK = 0xFCFEFFDE;       // sources 0, 5, 16, 24 and 25
inline constexpr ULONG AO2_SOURCE_REPEAT_END = 1u << 4;
inline constexpr ULONG AO2_SOURCE_ROOM = 1u << 26;
inline constexpr ULONG AO2_EVENT_REPEAT_END = 0x10;       // aoEventMask's repeat-end bit

// ----- the caller's buffer (user-buffer mode)

// Keeps the direct request whose locked pages the runs read (under the cancel spin lock and
// `lock`): STATUS_PENDING once held and mapped, STATUS_CANCELLED when it was cancelled first,
// STATUS_SUCCESS for a row without the unit.
NTSTATUS Ao2AttachUserBuffer(BOARD_STATE2* Board, PIRP Irp);
// Whether a run reads the held buffer now (user-buffer mode and running).
bool Ao2UserBufferInUse(const BOARD_STATE2* Board);
// The cancel hook's part: the held request's mapping goes with it, out of the interrupt's
// reach first. Under `lock`.
VOID Ao2ForgetDirectIrp(BOARD_STATE2* Board);
// Records the caller's buffer (items, address) under `lock` without the synchronised call:
// 0, 20001 without user-buffer mode, 20002 running, 23600 a size outside the row's range or
// larger than the held request's buffer, 23606 no item per sample.
LONG Ao2SetTransferData(BOARD_STATE2* Board, LONG Items, PVOID Buffer);
// The data count of the recorded buffer (command 0x200A), in the synchronised call.
LONG Ao2WriteTransferCount(BOARD_STATE2* Board);
// One fill of the board memory from the caller's buffer at the start: *Remaining words still
// wanted (in/out; 0 once the memory is full or the buffer's last repeat went).
LONG Ao2FillFromUserBuffer(BOARD_STATE2* Board, PULONG Remaining);
// The interrupt-time work of the unit for the sources the unit's interrupt register showed
// (read once by the interrupt service): room (26) refills from the caller's buffer in
// user-buffer mode, end (5) ends the run, records EVENT_END and masks the unit, repeat end (4)
// records EVENT_REPEAT_END and waits for the start trigger again. *RequestDpc becomes 1 when
// an event was recorded.
VOID Ao2ServiceInterrupt(BOARD_STATE2* Board, ULONG Sources, PUCHAR RequestDpc);
// Records (Code, Value) in the unit's queue when its event mask asks for Code. Interrupt time.
VOID Ao2RecordEvent(BOARD_STATE2* Board, ULONG Code, ULONG Value, PUCHAR RequestDpc);
// The value of an error or end event: the sampling count in device-buffer mode, the caller
// buffer's position in user-buffer mode. Interrupt time.
ULONG Ao2EventValue(BOARD_STATE2* Board);
