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
inline constexpr LONG AI2ERR_REPEAT_TIMES = 21101;
inline constexpr LONG AI2ERR_CLOCK_TYPE = 21120;
inline constexpr LONG AI2ERR_SAMPLING_CLOCK = 21140;
inline constexpr LONG AI2ERR_START_TRIGGER = 21160;
inline constexpr LONG AI2ERR_STOP_TRIGGER = 21260;
inline constexpr LONG AI2ERR_STOP_TIMES = 21281;
inline constexpr LONG AI2ERR_STOP_DELAY = 21361;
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
inline constexpr LONG AI2ERR_ADJUST_SET = 22200;          // set adjustment: range code, item, busy, channel
inline constexpr LONG AI2ERR_ADJUST_SET_ITEM = 22201;
inline constexpr LONG AI2ERR_ADJUST_STYLE = 22204;
inline constexpr LONG AI2ERR_ADJUST_SET_BUSY = 22204;
inline constexpr LONG AI2ERR_ADJUST_SET_CHANNEL = 22205;
inline constexpr LONG AI2ERR_ADJUST_GET = 22210;          // get adjustment: range code, item, channel, busy
inline constexpr LONG AI2ERR_ADJUST_GET_ITEM = 22211;
inline constexpr LONG AI2ERR_ADJUST_GET_CHANNEL = 22213;
inline constexpr LONG AI2ERR_ADJUST_GET_BUSY = 22215;
inline constexpr LONG AI2ERR_DEFAULT = 22220;             // default adjustment: range code, item, busy, channel
inline constexpr LONG AI2ERR_DEFAULT_ITEM = 22221;
inline constexpr LONG AI2ERR_DEFAULT_BUSY = 22223;
inline constexpr LONG AI2ERR_DEFAULT_CHANNEL = 22224;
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
inline constexpr USHORT CMD2_AI_STOP_TIMES = 0x100A;
inline constexpr USHORT CMD2_AI_STOP_DELAY = 0x100B;
inline constexpr USHORT CMD2_AI_REPEAT_TIMES = 0x100C;
inline constexpr USHORT CMD2_AI_REPEAT_COUNT = 0x100D;
inline constexpr USHORT CMD2_AI_TRIGGER_MODE = 0x100E;      // data: selector, data-high: comparator mode
inline constexpr USHORT CMD2_AI_TRIGGER_CHANNEL = 0x100F;
inline constexpr USHORT CMD2_AI_TRIGGER_TIMES = 0x1010;     // samples the condition holds, minus 1
inline constexpr USHORT CMD2_AI_TRIGGER_LEVEL = 0x1011;     // selector | 0x100: the lower level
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

// ----- triggers and stop settings (refused with 20002 while the unit runs)

// Comparator selectors and window modes.
inline constexpr USHORT AI2_TRIGGER_START = 0;
inline constexpr USHORT AI2_TRIGGER_STOP = 1;
inline constexpr USHORT AI2_WINDOW_IN = 3;
inline constexpr USHORT AI2_WINDOW_OUT = 4;
// The codes a level or window request answers for its checks, in the order they are made: the
// channel, a level above a 12-bit and above a 16-bit row's largest, another resolution, then the
// direction (level) or the times (window). The two forms of a request differ only in these.
struct AI_TRIGGER_CODES2 {
    LONG channel;
    LONG level12;
    LONG level16;
    LONG resolution;
    LONG last;
};

LONG Ai2SetStartTrigger(BOARD_STATE2* Board, USHORT Type);
LONG Ai2GetStartTrigger(BOARD_STATE2* Board, PUSHORT Type);
LONG Ai2SetStopTrigger(BOARD_STATE2* Board, USHORT Type);
LONG Ai2GetStopTrigger(BOARD_STATE2* Board, PUSHORT Type);
// The level comparator of Selector; its get returns the level as set and the direction the
// board holds (Codes.channel its only argument code).
LONG Ai2SetLevelTrigger(BOARD_STATE2* Board, USHORT Selector, LONG Channel, ULONG Level, USHORT Direction,
                        const AI_TRIGGER_CODES2& Codes);
LONG Ai2GetLevelTrigger(BOARD_STATE2* Board, USHORT Selector, LONG Channel, PULONG Level, PUSHORT Direction,
                        const AI_TRIGGER_CODES2& Codes);
// The window comparator of Selector in Mode (in or out of range); its get returns the levels as
// set and the times the board holds.
LONG Ai2SetRangeTrigger(BOARD_STATE2* Board, USHORT Selector, USHORT Mode, LONG Channel, LONG Level1, LONG Level2,
                        LONG Times, const AI_TRIGGER_CODES2& Codes);
LONG Ai2GetRangeTrigger(BOARD_STATE2* Board, USHORT Selector, USHORT Mode, LONG Channel, PLONG Level1, PLONG Level2,
                        PLONG Times, const AI_TRIGGER_CODES2& Codes);
LONG Ai2SetStopTimes(BOARD_STATE2* Board, LONG Times);
LONG Ai2GetStopTimes(BOARD_STATE2* Board, PLONG Times);   // read back from the board
LONG Ai2SetStopDelay(BOARD_STATE2* Board, LONG Delay);
LONG Ai2GetStopDelay(BOARD_STATE2* Board, PLONG Delay);
LONG Ai2SetRepeatTimes(BOARD_STATE2* Board, LONG Times);   // 0: endless
LONG Ai2GetRepeatTimes(BOARD_STATE2* Board, PLONG Times);
// A trigger level of a row with software gain as the board compares it: the inverse of the
// sample conversion with Channel's gain coefficient.
LONG Ai2LevelThroughGain(const BOARD_STATE2* Board, USHORT Channel, LONG Level);

// ----- calibration data (internal results below 0, which the request handlers map)

inline constexpr ULONG AI2_BANK_FACTORY = 0;   // the banks as the routines number them
inline constexpr ULONG AI2_BANK_CURRENT = 1;
inline constexpr ULONG AI_EEPROM_BANK_CURRENT = 0x8000;   // and as the address words carry them
inline constexpr ULONG AI_EEPROM_BANK_FACTORY = 0x4000;

// One item of (channel, range register value) from the current (1) or factory (0) bank:
// 0, 20001, -24 (no such item) or -25 (busy time-out).
LONG Ai2ReadCalibrationWord(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, USHORT Item, ULONG Bank,
                            PUSHORT Value);
// Writes both items of (channel, range register value) into Bank between a write enable and a
// write disable: 0, 20001, or -14, -15, -16 for a busy time-out after the enable, a word, the
// disable. A style-1 word keeps each item in its own byte.
LONG Ai2WriteCalibrationPair(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, ULONG Bank, USHORT Gain,
                             USHORT Offset);
// Puts one item into effect: the live adjust register (0, -1 busy time-out), or the software
// coefficient.
LONG Ai2ApplyAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT RangeValue, USHORT Item, USHORT Value);
// The four adjustment requests' routines, with the internal results their handlers map.
LONG Ai2GetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, ULONG Bank, PUSHORT Value);
LONG Ai2SetAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Item, USHORT Value);
LONG Ai2SetDefaultAdjustment(BOARD_STATE2* Board, USHORT Channel, USHORT Range, USHORT Offset, USHORT Gain);
// The status codes of the adjustment requests for a routine's result.
LONG Ai2GetAdjustmentStatus(LONG Result, ULONG Bank);
LONG Ai2SetAdjustmentStatus(LONG Result);
LONG Ai2SetDefaultAdjustmentStatus(LONG Result);

// ----- the unit's start values at a reset

VOID Ai2SetStartValues(BOARD_STATE2* Board);

// ----- conversions, acquisition, status and counters

// A converted word as a sample value of Channel: Fetch masks a 12-bit word first. False for a
// resolution other than 12 and 16.
bool Ai2SampleValue(const BOARD_STATE2* Board, USHORT Channel, ULONG Word, bool Fetch, PLONG Value);
LONG Ai2SingleConversion(BOARD_STATE2* Board, USHORT Channel, PLONG Value);
LONG Ai2MultiConversion(BOARD_STATE2* Board, USHORT Count, PLONG Values);
LONG Ai2Start(BOARD_STATE2* Board);
// What a start would answer before it touches the board (0: it goes ahead). Synchronised with
// the interrupt, whose end clears the running bit.
LONG Ai2StartRefusal(const BOARD_STATE2* Board);
// The port board's part of a start, under `lock` before the synchronised call, and only for
// a start that goes ahead: it begins channel 1 afresh.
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
// row that holds none. WriteMdl, the request's pages locked for writing (Bm2LockForWriting),
// is kept with the request and unlocked when it leaves, or at once when it is not held.
NTSTATUS Ai2AttachDirectIrp(BOARD_STATE2* Board, PIRP Irp, PMDL WriteMdl);
// The scatter/gather list over the held request's buffer (BRD-120), in entries of at most 4096
// bytes, none crossing a 4 KB boundary (AiScatter.h has its contract).
LONG Ai2BuildUserSgList(BOARD_STATE2* Board, PDMA_ADAPTER Adapter, AI_SG_ENTRY2* List, ULONG MaximumEntries);
// Whether the board writes the held buffer now: a run in user-buffer mode, or any run of the
// row whose board writes the caller's buffer itself.
bool Ai2TransferInUse(const BOARD_STATE2* Board);
// The cancel hook's part: forgets the held request's buffer with it. Under `lock`.
VOID Ai2ForgetDirectIrp(BOARD_STATE2* Board);
