// The analog-input unit: its command interface, settings, conversions, acquisition and sample
// data. Board routines take the board state and return an API status code (0 success); they
// run under `lock`, synchronised with the interrupt unless said otherwise.
#pragma once

#include "DeviceExtension2.h"

// Status codes of the unit.
inline constexpr LONG AI2ERR_INPUT_METHOD = 21000;
inline constexpr LONG AI2ERR_CHANNELS_LIMITED = 21020;
inline constexpr LONG AI2ERR_CHANNELS = 21022;
inline constexpr LONG AI2ERR_RANGE_CHANNEL = 21040;
inline constexpr LONG AI2ERR_RANGE_CODE = 21041;
inline constexpr LONG AI2ERR_RANGE_READ = 21050;
inline constexpr LONG AI2ERR_RANGE_ALL_CODE = 21060;
inline constexpr LONG AI2ERR_ADJUST_ITEM = 21060;       // an item without a code
inline constexpr LONG AI2ERR_MEMORY_TYPE = 21080;
inline constexpr LONG AI2ERR_CLOCK_TYPE = 21120;
inline constexpr LONG AI2ERR_SAMPLING_CLOCK = 21140;
inline constexpr LONG AI2ERR_CHANNEL = 21420;
inline constexpr LONG AI2ERR_SINGLE_RESOLUTION = 21421;
inline constexpr LONG AI2ERR_SINGLE_READY = 21424;
inline constexpr LONG AI2ERR_SINGLE_CLEAR = 21425;
inline constexpr LONG AI2ERR_FETCH_ENGINE = 21426;
inline constexpr LONG AI2ERR_MULTI_RESOLUTION = 21440;
inline constexpr LONG AI2ERR_MULTI_COUNT = 21441;
inline constexpr LONG AI2ERR_MULTI_READY = 21442;
inline constexpr LONG AI2ERR_MULTI_CLEAR = 21443;
inline constexpr LONG AI2ERR_START_LIST = 21461;
inline constexpr LONG AI2ERR_START_BUFFER = 21466;
inline constexpr LONG AI2ERR_START_OVERFLOW = 21469;
inline constexpr LONG AI2ERR_FETCH_BUFFER = 21500;
inline constexpr LONG AI2ERR_FETCH_SHORT = 21580;
inline constexpr LONG AI2ERR_FETCH_EMPTY = 21584;
inline constexpr LONG AI2ERR_FETCH_ABOVE_MEMORY = 21585;
inline constexpr LONG AI2ERR_SEQUENCE_CHANNEL = 21760;
inline constexpr LONG AI2ERR_SEQUENCE_INDEX = 21761;
inline constexpr LONG AI2ERR_SEQUENCE_INDEX_GET = 21771;
inline constexpr LONG AI2ERR_FETCH_EX_SHORT = 21881;
inline constexpr LONG AI2ERR_FETCH_EX_EMPTY = 21885;
inline constexpr LONG AI2ERR_FETCH_EX_ABOVE_MEMORY = 21886;
inline constexpr LONG AI2ERR_TRANSFER_MODE = 21960;
inline constexpr LONG AI2ERR_USER_BUFFER_SIZE = 21980;
inline constexpr LONG AI2ERR_USER_BUFFER_RUNNING = 21983;
inline constexpr LONG AI2ERR_ATTACHED = 22001;
inline constexpr LONG AI2ERR_COUNT_MODULE = 22140;
inline constexpr LONG AI2ERR_SCAN_CLOCK = 22240;
inline constexpr LONG AI2ERR_ADJUST_STYLE = 22204;
inline constexpr LONG AI2ERR_EDGE = 22330;
inline constexpr LONG AI2ERR_ENABLE_CHANNEL = 22480;
inline constexpr LONG AI2ERR_ENABLE_CHANNEL_GET = 22490;
inline constexpr LONG AI2ERR_BLOCK_MODE = 22521;
inline constexpr LONG AI2ERR_BLOCK_VALUE = 22522;
inline constexpr LONG AI2ERR_IMPEDANCE = 22540;
inline constexpr LONG AI2ERR_OPTION_CHANNEL = 22550;
inline constexpr LONG AI2ERR_OPTION_COUNT = 22551;
inline constexpr LONG AI2ERR_OPTION_KIND = 22552;
inline constexpr LONG AI2ERR_OPTION_VALUE = 22553;
inline constexpr LONG AI2ERR_OPTION_UNIT = 22555;
inline constexpr LONG AI2ERR_OPTION_CHANNEL_GET = 22560;
inline constexpr LONG AI2ERR_OPTION_COUNT_GET = 22561;
inline constexpr LONG AI2ERR_OPTION_CODE_GET = 22562;

// Command words of the unit.
inline constexpr USHORT CMD2_AI_MASK_OPEN = 0x0001;
inline constexpr USHORT CMD2_AI_MASK_CLOSE = 0x0002;
inline constexpr USHORT CMD2_AI_SOFTWARE_TRIGGER = 0x0005;
inline constexpr USHORT CMD2_AI_STOP_ENGINE = 0x0006;
inline constexpr USHORT CMD2_AI_RUN = 0x0010;
inline constexpr USHORT CMD2_AI_START = 0x1001;
inline constexpr USHORT CMD2_AI_STOP = 0x1002;
inline constexpr USHORT CMD2_AI_SAMPLING_CLOCK = 0x1003;
inline constexpr USHORT CMD2_AI_SCAN_CLOCK = 0x1004;
inline constexpr USHORT CMD2_AI_ENABLE_MASK = 0x1005;
inline constexpr USHORT CMD2_AI_CHANNEL_COUNT = 0x1006;
inline constexpr USHORT CMD2_AI_SEQUENCE = 0x1007;
inline constexpr USHORT CMD2_AI_INPUT_METHOD = 0x1008;
inline constexpr USHORT CMD2_AI_RANGE = 0x1009;
inline constexpr USHORT CMD2_AI_REPEAT_COUNT = 0x100D;
inline constexpr USHORT CMD2_AI_CLEAR_MEMORY = 0x1014;
inline constexpr USHORT CMD2_AI_IMPEDANCE = 0x1015;
inline constexpr USHORT CMD2_AI_OPTION = 0x1017;
inline constexpr USHORT CMD2_AI_ADJUST = 0x1020;
inline constexpr USHORT CMD2_AI_CALIBRATION = 0x1021;
inline constexpr USHORT CMD2_AI_EDGE_WORD = 0x3001;
inline constexpr USHORT CMD2_AI_TRANSFER_MODE = 0x6001;
inline constexpr USHORT CMD2_AI_READ_OFFSET = 0x6003;
inline constexpr USHORT CMD2_AI_MEMORY_CLEAR = 0x6004;
inline constexpr USHORT CMD2_AI_MEMORY_TYPE = 0x6005;
inline constexpr USHORT CMD2_AI_COMPARATOR_ENABLE = 0x6010;
inline constexpr USHORT CMD2_AI_COMPARATOR_LOAD = 0x6011;
inline constexpr USHORT CMD2_AI_STOP_TRIGGER_COUNT = 0x6012;
inline constexpr USHORT CMD2_AI_ATTACHED = 0x6015;

// Register-offset table entries of the unit.
inline constexpr ULONG REG2_AI_FIFO = 3;
inline constexpr ULONG REG2_AI_START = 4;
inline constexpr ULONG REG2_AI_SAMPLE_COUNT = 15;
inline constexpr ULONG REG2_AI_TRANSFER_COUNT = 16;
inline constexpr ULONG REG2_AI_AUX_CONTROL = 31;
inline constexpr ULONG REG2_AI_DMA_BYTES = 55;          // input engine: byte count of a pass
inline constexpr ULONG REG2_AI_DMA_TARGET = 67;         // input engine: 0x40000000 before a pass
inline constexpr ULONG REG2_AI_ENGINE_CONTROL = 68;
inline constexpr ULONG REG2_AI_ENGINE_STATUS = 74;

// Status register bits of the unit.
inline constexpr ULONG AI2_STATUS_RUNNING = 0x1;
inline constexpr ULONG AI2_STATUS_START_PENDING = 0x2;
inline constexpr ULONG AI2_STATUS_MEMORY_READY = 0x40;
inline constexpr ULONG AI2_STATUS_DATA_READY = 0x80;
inline constexpr ULONG AI2_STATUS_ADJUST_BUSY = 0x100;
inline constexpr ULONG AI2_STATUS_CALIBRATION_BUSY = 0x200;
inline constexpr ULONG AI2_STATUS_RANGE_BUSY = 0x400;
inline constexpr ULONG AI2_STATUS_START_ENDED = 0x1000;
inline constexpr ULONG AI2_STATUS_CONDITION = 0x8000;

// Bits of aiStatus.
inline constexpr ULONG AI2_RUNNING = 0x1;
inline constexpr ULONG AI2_WAITING_TRIGGER = 0x2;
inline constexpr ULONG AI2_CONDITION = 0x4;
inline constexpr ULONG AI2_DATA_COUNT = 0x10;
inline constexpr ULONG AI2_OVERFLOW = 0x10000;
inline constexpr ULONG AI2_ERRORS = 0x20000 | 0x40000 | 0x100000;

inline constexpr ULONG AI2_FETCH_PASS_BYTES = 0x4000;   // one pass fits the common buffer

// ----- command interface

// Polls entry Entry until (value & Mask) == Wanted, at most DEV2_READY_POLLS reads with a 1 µs
// stall after each read that does not find it: true once found.
bool Dev2PollRegister(const BOARD_STATE2* Board, ULONG Entry, ULONG Mask, ULONG Wanted);
inline bool Dev2PollStatus(const BOARD_STATE2* Board, ULONG Mask, ULONG Wanted)
{
    return Dev2PollRegister(Board, 2 /* REG2_STATUS */, Mask, Wanted);
}

// The highest valid channel (or sequence index) by the input method the board reports.
ULONG Ai2ChannelLimit(BOARD_STATE2* Board);

// ----- settings (every routine checks that the row offers the setting, then the running
// bit, then its value, then the bus kind, before it writes)

LONG Ai2SetInputMethod(BOARD_STATE2* Board, USHORT Method);
LONG Ai2GetInputMethod(BOARD_STATE2* Board, PUSHORT Method);
LONG Ai2GetMaxChannels(BOARD_STATE2* Board, PUSHORT Channels);
LONG Ai2GetResolution(BOARD_STATE2* Board, PUSHORT Bits);
LONG Ai2SetChannels(BOARD_STATE2* Board, USHORT Count);
LONG Ai2GetChannels(BOARD_STATE2* Board, PUSHORT Count);
LONG Ai2SetChannelSequence(BOARD_STATE2* Board, USHORT Index, USHORT Channel);
LONG Ai2GetChannelSequence(BOARD_STATE2* Board, USHORT Index, PUSHORT Channel);
LONG Ai2SetChannelEnable(BOARD_STATE2* Board, USHORT Channel, USHORT Flag);
LONG Ai2GetChannelEnable(BOARD_STATE2* Board, USHORT Channel, PUSHORT Flag);
LONG Ai2SetRange(BOARD_STATE2* Board, USHORT Channel, USHORT Range);
LONG Ai2SetRangeCode(BOARD_STATE2* Board, USHORT Range);   // every channel; Ai2SetRangeAll: the reset range
LONG Ai2GetRange(BOARD_STATE2* Board, USHORT Channel, PUSHORT Range);
LONG Ai2SetClockType(BOARD_STATE2* Board, USHORT Type);
LONG Ai2GetClockType(BOARD_STATE2* Board, PUSHORT Type);
LONG Ai2SetSamplingClock(BOARD_STATE2* Board, ULONGLONG Clock);
LONG Ai2GetSamplingClock(BOARD_STATE2* Board, PULONGLONG Clock);
LONG Ai2SetScanClock(BOARD_STATE2* Board, ULONGLONG Clock);
LONG Ai2GetScanClock(BOARD_STATE2* Board, PULONGLONG Clock);
LONG Ai2SetMemoryType(BOARD_STATE2* Board, USHORT Type);
LONG Ai2GetMemoryType(BOARD_STATE2* Board, PUSHORT Type);
LONG Ai2SetMemorySize(BOARD_STATE2* Board, LONG Size);   // under `lock` only
LONG Ai2GetMemorySize(BOARD_STATE2* Board, PLONG Size);
LONG Ai2SetTransferMode(BOARD_STATE2* Board, USHORT Mode);
LONG Ai2GetTransferMode(BOARD_STATE2* Board, PUSHORT Mode);
LONG Ai2SetAttachedData(BOARD_STATE2* Board, ULONG Mask);
LONG Ai2GetSamplingDataSize(BOARD_STATE2* Board, PUSHORT Words);
LONG Ai2SetTransferBlock(BOARD_STATE2* Board, USHORT Mode, LONG Value);
LONG Ai2GetTransferBlock(BOARD_STATE2* Board, PUSHORT Mode, PLONG Value);
LONG Ai2GetImpedance(BOARD_STATE2* Board, const USHORT* Channels, USHORT Count, const USHORT* Units, PULONGLONG Values);
LONG Ai2SetChannelOptions(BOARD_STATE2* Board, const USHORT* Channels, USHORT Count, const USHORT* Kinds,
                          const ULONGLONG* Values, const USHORT* Units);
LONG Ai2GetChannelOptions(BOARD_STATE2* Board, const USHORT* Channels, USHORT Count, const USHORT* Units,
                          PUSHORT Kinds, PULONGLONG Values, PULONGLONG Seconds);
LONG Ai2SetEdgeSelect(BOARD_STATE2* Board, USHORT Value);
LONG Ai2GetEdgeSelect(BOARD_STATE2* Board, PUSHORT Value);

// ----- calibration data (the part the range settings use)

// One item of (channel, range register value) from the current (1) or factory (0) bank.
LONG Ai2ReadCalibrationWord(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, USHORT Item, ULONG Bank,
                            PUSHORT Value);
// Puts one item into effect: the live adjust register, or the software coefficient.
LONG Ai2ApplyAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, USHORT Item, USHORT Value);

// ----- the unit's start values at a reset

VOID Ai2SetStartValues(BOARD_STATE2* Board);

// ----- conversions, acquisition, status and counters

// A converted word as a sample value of Channel: Fetch masks a 12-bit word first. False for a
// resolution other than 12 and 16.
bool Ai2SampleValue(const BOARD_STATE2* Board, USHORT Channel, ULONG Word, bool Fetch, PLONG Value);
LONG Ai2SingleConversion(BOARD_STATE2* Board, USHORT Channel, PLONG Value);
LONG Ai2MultiConversion(BOARD_STATE2* Board, USHORT Count, PLONG Values);
LONG Ai2Start(BOARD_STATE2* Board);
// The port board's part of a start, under `lock` before the synchronised call.
VOID Ai2StartBusMaster(BOARD_STATE2* Board);
LONG Ai2GetStatus(BOARD_STATE2* Board, PULONG Status);
LONG Ai2ResetStatus(BOARD_STATE2* Board);
LONG Ai2GetSamplingCount(BOARD_STATE2* Board, PULONG Scans);
LONG Ai2GetStopTriggerCount(BOARD_STATE2* Board, PULONG Count);
LONG Ai2GetRepeatCount(BOARD_STATE2* Board, PULONG Count);
LONG Ai2GetTransferCount(BOARD_STATE2* Board, PULONG Count);
LONG Ai2GetTransferLap(BOARD_STATE2* Board, PULONG Laps);
LONG Ai2GetStopTriggerTransferCount(BOARD_STATE2* Board, PULONG Count);
// The scan size of a bus-master row in 16-bit units; 0 when no channel is set.
ULONG Ai2ScanSize(const BOARD_STATE2* Board);

// ----- sample data and the caller's buffer

// One fetch pass: *Wanted scans still wanted (in/out), Caller the block's buffer address.
// Memory rows move the pass from the board memory through commonBuffer0 into the held direct
// request's buffer, never past its end; bus-master rows only account for data the board wrote.
LONG Ai2FetchSamples(BOARD_STATE2* Board, PULONG Wanted, PVOID Caller);
// Records the caller's user buffer (size in samples, address, event argument). Under `lock`.
LONG Ai2SetTransferData(BOARD_STATE2* Board, ULONG Size, PVOID Buffer, ULONG EventArgument);
// Keeps the direct request holding the caller's buffer (under the cancel spin lock and `lock`):
// STATUS_PENDING once held, STATUS_CANCELLED when it was cancelled first, STATUS_SUCCESS for a
// row that holds none.
NTSTATUS Ai2AttachDirectIrp(BOARD_STATE2* Board, PIRP Irp);
// The scatter/gather list over the held request's buffer (BRD-120), in entries of at most 4096
// bytes, none crossing a 4 KB boundary (AiScatter.h has its contract).
LONG Ai2BuildUserSgList(BOARD_STATE2* Board, PDMA_ADAPTER Adapter, AI_SG_ENTRY2* List, ULONG MaximumEntries);
// Whether the board writes the held buffer now: a run in user-buffer mode, or any run of the
// row whose board writes the caller's buffer itself.
bool Ai2TransferInUse(const BOARD_STATE2* Board);
// The cancel hook's part: forgets the held request's buffer with it. Under `lock`.
VOID Ai2ForgetDirectIrp(BOARD_STATE2* Board);
