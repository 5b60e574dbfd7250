// Control codes of the second driver's device-level requests and of the eight codes whose
// blocks are shorter for 32-bit callers. Buffered codes are CTL_CODE(0x22, 0x800 + n,
// METHOD_BUFFERED, FILE_ANY_ACCESS) = 0x222000 + 4n; the family codes join with their families.
#pragma once

#include "Base/Types.h"

// Fixes the numbers by which callers and the driver name each device request, grouped by unit.
// Every literal already holds a finished code, and the function here rebuilds a buffered one from
// its request number so that the asserts at the end can compare the two. Number 100, for example,
// becomes function 0x864, which shifted left by two is 0x2190, and device type 0x22 in the upper
// word makes it 0x222190. The code alone decides which block layout applies to the request's
// buffer. Two transfer codes use direct I/O with access bits, so this function cannot produce
// them.
inline constexpr ULONG IOCTL2_CODE(ULONG n) { return CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800 + n, METHOD_BUFFERED, FILE_ANY_ACCESS); }

// Open, close, process reset and owner check share PROCESS_REQUEST2 (process id at 0, status at
// 4), so nothing but the code tells these four requests apart.
inline constexpr ULONG IOCTL2_DEV_OPEN = 0x222000;
inline constexpr ULONG IOCTL2_DEV_CLOSE = 0x222004;
// Takes the four-byte STATUS_REQUEST2, whose status lies at offset 0. The open and close blocks
// keep theirs at 4, so the blocks cannot be swapped.
inline constexpr ULONG IOCTL2_DEV_RESET_DEVICE = 0x222008;
// Set and get share the 16-byte FILTER_REQUEST2: the time fills the first eight bytes,
// microseconds in the upper 32 bits and nanoseconds in the lower, and the signal number follows
// the status at offset 12.
inline constexpr ULONG IOCTL2_DEV_SET_CONTROL_FILTER = 0x22200C;
inline constexpr ULONG IOCTL2_DEV_GET_CONTROL_FILTER = 0x222010;
inline constexpr ULONG IOCTL2_ECU_SET_SIGNAL = 0x222014;
inline constexpr ULONG IOCTL2_ECU_GET_SIGNAL = 0x222018;
// The number in a FUNC name is the request number in decimal: 0x1C is 28, and 28 / 4 is 7. The
// same holds for the later ones, such as FUNC_112 at 0x1C0 (448 / 4), so name and literal must
// change together.
inline constexpr ULONG IOCTL2_DEV_FUNC_7 = 0x22201C;
inline constexpr ULONG IOCTL2_DEV_FUNC_8 = 0x222020;
// Byte and word accesses share REGISTER_REQUEST2, so the code is what tells the access width. The
// offset is a signed 16-bit value counted from the register base.
inline constexpr ULONG IOCTL2_DEV_READ_BYTE = 0x2220C8;
inline constexpr ULONG IOCTL2_DEV_READ_WORD = 0x2220CC;
// The 32-bit accesses need REGISTER32_REQUEST2: the value moves from offset 2 to 4 and the status
// from 4 to 8. Changing an access from word to dword therefore means changing the block as well as
// the code.
inline constexpr ULONG IOCTL2_DEV_READ_DWORD = 0x2220D0;
inline constexpr ULONG IOCTL2_DEV_WRITE_BYTE = 0x2220D4;
inline constexpr ULONG IOCTL2_DEV_WRITE_WORD = 0x2220D8;
inline constexpr ULONG IOCTL2_DEV_WRITE_DWORD = 0x2220DC;
// The _BAR requests add a window selector and take an unsigned 32-bit offset inside that window.
// Selector 0 picks window 0 and any other value window 1, so a selector of 2 is not refused by
// that rule but means window 1.
inline constexpr ULONG IOCTL2_DEV_READ_BYTE_BAR = 0x2220E0;
inline constexpr ULONG IOCTL2_DEV_READ_WORD_BAR = 0x2220E4;
// As with the plain registers, the dword form has its own block: WINDOW32_REQUEST2 is 16 bytes
// with the value at 8, against 12 bytes with the value at 6 for byte and word.
inline constexpr ULONG IOCTL2_DEV_READ_DWORD_BAR = 0x2220E8;
inline constexpr ULONG IOCTL2_DEV_WRITE_BYTE_BAR = 0x2220EC;
inline constexpr ULONG IOCTL2_DEV_WRITE_WORD_BAR = 0x2220F0;
inline constexpr ULONG IOCTL2_DEV_WRITE_DWORD_BAR = 0x2220F4;
// The ten characters are followed by two reserved bytes, which put the status at offset 12 and
// make the block 16 bytes.
inline constexpr ULONG IOCTL2_DEV_GET_INFO_TEXT = 0x2220FC;
inline constexpr ULONG IOCTL2_DEV_RESET_PROCESS = 0x222128;
inline constexpr ULONG IOCTL2_DEV_CHECK_OWNER = 0x22212C;
// The largest device-level block, 3080 bytes. Its count goes in and comes back, and the value
// array holds 256 entries, so 4 + 256 x 4 puts the count at offset 1028; the status comes last, at
// 3076.
inline constexpr ULONG IOCTL2_DEV_GET_REVISION_INFO = 0x222130;

// Analog input: settings, conversions, acquisition and sample data.
inline constexpr ULONG IOCTL2_AI_SET_ADJUSTMENT = 0x222100;
// Calibration requests stand apart from the rest of their units: numbers 64 to 67 for the input
// and 69 to 72 for the output, all below the input's main run at 100. MODEL_INFO2.aiAdjustScheme
// tells whether an input pair belongs to a range or to a channel and a range.
inline constexpr ULONG IOCTL2_AI_GET_ADJUSTMENT = 0x222104;
inline constexpr ULONG IOCTL2_AI_SET_DEFAULT_ADJUSTMENT = 0x222108;   // the factory bank
inline constexpr ULONG IOCTL2_AI_GET_DEFAULT_ADJUSTMENT = 0x22210C;
inline constexpr ULONG IOCTL2_AI_GET_IMPEDANCE = 0x222134;
inline constexpr ULONG IOCTL2_AI_SINGLE = 0x222190;
inline constexpr ULONG IOCTL2_AI_SINGLE_EX = 0x222194;
inline constexpr ULONG IOCTL2_AI_MULTI = 0x222198;
inline constexpr ULONG IOCTL2_AI_MULTI_EX = 0x22219C;
inline constexpr ULONG IOCTL2_AI_GET_RESOLUTION = 0x2221A0;
inline constexpr ULONG IOCTL2_AI_SET_INPUT_METHOD = 0x2221A4;
inline constexpr ULONG IOCTL2_AI_GET_INPUT_METHOD = 0x2221A8;
inline constexpr ULONG IOCTL2_AI_GET_MAX_CHANNELS = 0x2221AC;
inline constexpr ULONG IOCTL2_AI_SET_CHANNELS = 0x2221B0;
inline constexpr ULONG IOCTL2_AI_GET_CHANNELS = 0x2221B4;
inline constexpr ULONG IOCTL2_AI_SET_CHANNEL_SEQUENCE = 0x2221B8;
inline constexpr ULONG IOCTL2_AI_GET_CHANNEL_SEQUENCE = 0x2221BC;
inline constexpr ULONG IOCTL2_AI_FUNC_112 = 0x2221C0;   // per-channel enable, set
inline constexpr ULONG IOCTL2_AI_FUNC_113 = 0x2221C4;   // per-channel enable, get
// The range codes a model offers are listed in MODEL_INFO2.aiRanges. They are not consecutive (0,
// 50, 1, 51 and so on), so a code must not be used as an index into that list.
inline constexpr ULONG IOCTL2_AI_SET_RANGE = 0x2221C8;
inline constexpr ULONG IOCTL2_AI_GET_RANGE = 0x2221CC;
inline constexpr ULONG IOCTL2_AI_SET_TRANSFER_MODE = 0x2221D0;
inline constexpr ULONG IOCTL2_AI_GET_TRANSFER_MODE = 0x2221D4;
// Number 118 (0x2221D8), skipped just before this one, belongs to IOCTL2_AI_SET_TRANSFER_DATA
// further down. A gap in one group is often filled in another, so search the whole list before
// giving a number to a new request.
inline constexpr ULONG IOCTL2_AI_SET_ATTACHED_DATA = 0x2221DC;
inline constexpr ULONG IOCTL2_AI_GET_SAMPLING_DATA_SIZE = 0x2221E0;
inline constexpr ULONG IOCTL2_AI_SET_MEMORY_TYPE = 0x2221E4;
inline constexpr ULONG IOCTL2_AI_GET_MEMORY_TYPE = 0x2221E8;
inline constexpr ULONG IOCTL2_AI_SET_MEMORY_SIZE = 0x2221EC;
inline constexpr ULONG IOCTL2_AI_GET_MEMORY_SIZE = 0x2221F0;
inline constexpr ULONG IOCTL2_AI_SET_REPEAT_TIMES = 0x2221F4;
inline constexpr ULONG IOCTL2_AI_GET_REPEAT_TIMES = 0x2221F8;
inline constexpr ULONG IOCTL2_AI_SET_CLOCK_TYPE = 0x2221FC;
inline constexpr ULONG IOCTL2_AI_GET_CLOCK_TYPE = 0x222200;
inline constexpr ULONG IOCTL2_AI_SET_SAMPLING_CLOCK = 0x222204;
inline constexpr ULONG IOCTL2_AI_GET_SAMPLING_CLOCK = 0x222208;
inline constexpr ULONG IOCTL2_AI_FUNC_131 = 0x22220C;   // scan clock, set
inline constexpr ULONG IOCTL2_AI_FUNC_132 = 0x222210;   // scan clock, get
inline constexpr ULONG IOCTL2_AI_FUNC_133 = 0x222214;   // edge selection, set
inline constexpr ULONG IOCTL2_AI_FUNC_134 = 0x222218;   // edge selection, get
// Triggers and stop settings; each level and window setting also has a second form of its own
// status codes.
inline constexpr ULONG IOCTL2_AI_SET_START_TRIGGER = 0x22221C;
inline constexpr ULONG IOCTL2_AI_GET_START_TRIGGER = 0x222220;
inline constexpr ULONG IOCTL2_AI_SET_START_LEVEL = 0x222224;
inline constexpr ULONG IOCTL2_AI_GET_START_LEVEL = 0x222228;
inline constexpr ULONG IOCTL2_AI_SET_START_LEVEL_EX = 0x22222C;
inline constexpr ULONG IOCTL2_AI_GET_START_LEVEL_EX = 0x222230;
inline constexpr ULONG IOCTL2_AI_SET_START_IN_RANGE = 0x222234;
inline constexpr ULONG IOCTL2_AI_GET_START_IN_RANGE = 0x222238;
inline constexpr ULONG IOCTL2_AI_FUNC_143 = 0x22223C;   // start in-range, second form
inline constexpr ULONG IOCTL2_AI_FUNC_144 = 0x222240;
inline constexpr ULONG IOCTL2_AI_SET_START_OUT_RANGE = 0x222244;
inline constexpr ULONG IOCTL2_AI_GET_START_OUT_RANGE = 0x222248;
inline constexpr ULONG IOCTL2_AI_FUNC_147 = 0x22224C;   // start out-range, second form
inline constexpr ULONG IOCTL2_AI_FUNC_148 = 0x222250;
inline constexpr ULONG IOCTL2_AI_SET_STOP_TRIGGER = 0x222254;
inline constexpr ULONG IOCTL2_AI_GET_STOP_TRIGGER = 0x222258;
inline constexpr ULONG IOCTL2_AI_SET_STOP_TIMES = 0x22225C;
inline constexpr ULONG IOCTL2_AI_GET_STOP_TIMES = 0x222260;
inline constexpr ULONG IOCTL2_AI_SET_STOP_LEVEL = 0x222264;
inline constexpr ULONG IOCTL2_AI_GET_STOP_LEVEL = 0x222268;
inline constexpr ULONG IOCTL2_AI_SET_STOP_LEVEL_EX = 0x22226C;
inline constexpr ULONG IOCTL2_AI_GET_STOP_LEVEL_EX = 0x222270;
inline constexpr ULONG IOCTL2_AI_SET_STOP_IN_RANGE = 0x222274;
inline constexpr ULONG IOCTL2_AI_GET_STOP_IN_RANGE = 0x222278;
inline constexpr ULONG IOCTL2_AI_FUNC_159 = 0x22227C;   // stop in-range, second form
inline constexpr ULONG IOCTL2_AI_FUNC_160 = 0x222280;
inline constexpr ULONG IOCTL2_AI_SET_STOP_OUT_RANGE = 0x222284;
inline constexpr ULONG IOCTL2_AI_GET_STOP_OUT_RANGE = 0x222288;
inline constexpr ULONG IOCTL2_AI_FUNC_163 = 0x22228C;   // stop out-range, second form
inline constexpr ULONG IOCTL2_AI_FUNC_164 = 0x222290;
inline constexpr ULONG IOCTL2_AI_SET_STOP_DELAY_TIMES = 0x222294;
inline constexpr ULONG IOCTL2_AI_GET_STOP_DELAY_TIMES = 0x222298;
// Numbers 167 to 172, between the stop delay and this code, are the input's event settings, listed
// with the events.
inline constexpr ULONG IOCTL2_AI_START = 0x2222B4;
inline constexpr ULONG IOCTL2_AI_STOP = 0x2222B8;
inline constexpr ULONG IOCTL2_AI_GET_STATUS = 0x2222BC;
inline constexpr ULONG IOCTL2_AI_GET_SAMPLING_COUNT = 0x2222C0;
inline constexpr ULONG IOCTL2_AI_GET_STOP_TRIGGER_COUNT = 0x2222C4;
inline constexpr ULONG IOCTL2_AI_GET_TRANSFER_COUNT = 0x2222C8;
inline constexpr ULONG IOCTL2_AI_GET_TRANSFER_LAP = 0x2222CC;
inline constexpr ULONG IOCTL2_AI_GET_STOP_TRIGGER_TRANSFER_COUNT = 0x2222D0;
inline constexpr ULONG IOCTL2_AI_GET_REPEAT_COUNT = 0x2222D4;
inline constexpr ULONG IOCTL2_AI_RESET_STATUS = 0x2222E0;
inline constexpr ULONG IOCTL2_AI_RESET_MEMORY = 0x2222E4;
// The next number, 187, is taken by the direct transfer IOCTL2_AI_BM_TRANSFER; its buffered form,
// 0x2222EC, does not appear here.
inline constexpr ULONG IOCTL2_AI_SET_RANGE_ALL = 0x2222E8;
// Buffered and open to any access, unlike the transfer code 0x22E2ED, which needs a handle with
// read and write access. The output group lists no such code.
inline constexpr ULONG IOCTL2_AI_BM_CANCEL = 0x2222FC;
inline constexpr ULONG IOCTL2_AI_FUNC_192 = 0x222300;   // transfer block, set
inline constexpr ULONG IOCTL2_AI_FUNC_193 = 0x222304;   // transfer block, get
inline constexpr ULONG IOCTL2_AI_FUNC_194 = 0x222308;   // channel options, set
inline constexpr ULONG IOCTL2_AI_FUNC_195 = 0x22230C;   // channel options, get

// Analog output: settings, calibration data, values, sample data and runs.
inline constexpr ULONG IOCTL2_AO_SET_ADJUSTMENT = 0x222114;
inline constexpr ULONG IOCTL2_AO_GET_ADJUSTMENT = 0x222118;
inline constexpr ULONG IOCTL2_AO_SET_DEFAULT_ADJUSTMENT = 0x22211C;   // the factory bank
inline constexpr ULONG IOCTL2_AO_GET_DEFAULT_ADJUSTMENT = 0x222120;
inline constexpr ULONG IOCTL2_AO_SINGLE = 0x2224B0;
inline constexpr ULONG IOCTL2_AO_SINGLE_EX = 0x2224B4;
inline constexpr ULONG IOCTL2_AO_MULTI = 0x2224B8;
inline constexpr ULONG IOCTL2_AO_MULTI_EX = 0x2224BC;
inline constexpr ULONG IOCTL2_AO_GET_RESOLUTION = 0x2224C0;
// Output codes cannot be derived from input codes by a fixed distance: the single conversion is
// 100 for input and 300 for output, but setting the channels is 108 and 305.
inline constexpr ULONG IOCTL2_AO_SET_CHANNELS = 0x2224C4;
inline constexpr ULONG IOCTL2_AO_GET_CHANNELS = 0x2224C8;
inline constexpr ULONG IOCTL2_AO_GET_MAX_CHANNELS = 0x2224CC;
inline constexpr ULONG IOCTL2_AO_SET_RANGE = 0x2224D0;
inline constexpr ULONG IOCTL2_AO_SET_RANGE_ALL = 0x2224D4;
inline constexpr ULONG IOCTL2_AO_GET_RANGE = 0x2224D8;
inline constexpr ULONG IOCTL2_AO_SET_TRANSFER_MODE = 0x2224DC;
inline constexpr ULONG IOCTL2_AO_GET_TRANSFER_MODE = 0x2224E0;
inline constexpr ULONG IOCTL2_AO_SET_ATTACHED_DATA = 0x2224E8;
inline constexpr ULONG IOCTL2_AO_GET_SAMPLING_DATA_SIZE = 0x2224EC;
inline constexpr ULONG IOCTL2_AO_SET_MEMORY_TYPE = 0x2224F0;
inline constexpr ULONG IOCTL2_AO_GET_MEMORY_TYPE = 0x2224F4;
inline constexpr ULONG IOCTL2_AO_SET_REPEAT_TIMES = 0x2224F8;
inline constexpr ULONG IOCTL2_AO_GET_REPEAT_TIMES = 0x2224FC;
inline constexpr ULONG IOCTL2_AO_SET_CLOCK_TYPE = 0x222500;
inline constexpr ULONG IOCTL2_AO_GET_CLOCK_TYPE = 0x222504;
inline constexpr ULONG IOCTL2_AO_SET_SAMPLING_CLOCK = 0x222508;
inline constexpr ULONG IOCTL2_AO_GET_SAMPLING_CLOCK = 0x22250C;
inline constexpr ULONG IOCTL2_AO_FUNC_324 = 0x222510;   // edge of the trigger word, set
inline constexpr ULONG IOCTL2_AO_FUNC_325 = 0x222514;   // edge of the trigger word, get
inline constexpr ULONG IOCTL2_AO_SET_START_TRIGGER = 0x222520;
inline constexpr ULONG IOCTL2_AO_GET_START_TRIGGER = 0x222524;
inline constexpr ULONG IOCTL2_AO_SET_STOP_TRIGGER = 0x222528;
inline constexpr ULONG IOCTL2_AO_GET_STOP_TRIGGER = 0x22252C;
inline constexpr ULONG IOCTL2_AO_SET_EVENT = 0x222530;
inline constexpr ULONG IOCTL2_AO_GET_EVENT = 0x222534;
inline constexpr ULONG IOCTL2_AO_SET_EVENT_SAMPLING_TIMES = 0x222538;
inline constexpr ULONG IOCTL2_AO_GET_EVENT_SAMPLING_TIMES = 0x22253C;
inline constexpr ULONG IOCTL2_AO_SET_EVENT_TRANSFER_TIMES = 0x222540;
inline constexpr ULONG IOCTL2_AO_GET_EVENT_TRANSFER_TIMES = 0x222544;
inline constexpr ULONG IOCTL2_AO_START = 0x222548;
inline constexpr ULONG IOCTL2_AO_STOP = 0x22254C;
inline constexpr ULONG IOCTL2_AO_ENABLE = 0x222550;
inline constexpr ULONG IOCTL2_AO_DISABLE = 0x222554;
inline constexpr ULONG IOCTL2_AO_GET_STATUS = 0x222558;
inline constexpr ULONG IOCTL2_AO_GET_SAMPLING_COUNT = 0x22255C;
inline constexpr ULONG IOCTL2_AO_GET_SAMPLING_TIMES = 0x222560;
inline constexpr ULONG IOCTL2_AO_GET_TRANSFER_COUNT = 0x222564;
inline constexpr ULONG IOCTL2_AO_GET_TRANSFER_LAP = 0x222568;
inline constexpr ULONG IOCTL2_AO_GET_REPEAT_COUNT = 0x22256C;
inline constexpr ULONG IOCTL2_AO_RESET_STATUS = 0x222570;
inline constexpr ULONG IOCTL2_AO_RESET_MEMORY = 0x222574;
// The unit's event wait (0x22257C) and fetch (0x222580) stand with the other units' events.
inline constexpr ULONG IOCTL2_AO_FUNC_353 = 0x222584;   // stored block size, set
inline constexpr ULONG IOCTL2_AO_FUNC_354 = 0x222588;   // stored block size, get
// Events: the analog-input event settings, and the wait and fetch requests of the four units
// (waits stay pending until an event is recorded; blocks in EventRequestBlocks2.h).
inline constexpr ULONG IOCTL2_AI_SET_EVENT = 0x22229C;
inline constexpr ULONG IOCTL2_AI_GET_EVENT = 0x2222A0;
inline constexpr ULONG IOCTL2_AI_SET_EVENT_SAMPLING_TIMES = 0x2222A4;
inline constexpr ULONG IOCTL2_AI_GET_EVENT_SAMPLING_TIMES = 0x2222A8;
inline constexpr ULONG IOCTL2_AI_SET_EVENT_TRANSFER_TIMES = 0x2222AC;
inline constexpr ULONG IOCTL2_AI_GET_EVENT_TRANSFER_TIMES = 0x2222B0;
// A pending wait blocks a caller whose handle was opened for synchronous I/O, and further requests
// on that handle queue behind it. Waiting while still issuing other requests takes an overlapped
// handle or a second one.
inline constexpr ULONG IOCTL2_AI_WAIT_EVENT = 0x2222F0;
inline constexpr ULONG IOCTL2_AI_FETCH_EVENT = 0x2222F4;
// Breaks the pattern of a wait followed by its fetch at the next number: the input has waits at
// 188 and 190 around the fetch at 189.
inline constexpr ULONG IOCTL2_AI_WAIT_EVENT_2 = 0x2222F8;   // the end of sampling
inline constexpr ULONG IOCTL2_AO_WAIT_EVENT = 0x22257C;
inline constexpr ULONG IOCTL2_AO_FETCH_EVENT = 0x222580;
inline constexpr ULONG IOCTL2_CNT_WAIT_EVENT = 0x2229A4;
inline constexpr ULONG IOCTL2_CNT_FETCH_EVENT = 0x2229A8;
inline constexpr ULONG IOCTL2_TM_WAIT_EVENT = 0x222B18;
inline constexpr ULONG IOCTL2_TM_FETCH_EVENT = 0x222B1C;

// Digital input and output.
inline constexpr ULONG IOCTL2_DIO_INPUT_DI_BIT = 0x2227D0;
// MODEL_INFO2.diBits and doBits give the number of lines: 16 lines make two bytes, while 4 lines
// fill half of one.
inline constexpr ULONG IOCTL2_DIO_INPUT_DI_BYTE = 0x2227D4;
inline constexpr ULONG IOCTL2_DIO_SET_DI_FILTER = 0x2227D8;
inline constexpr ULONG IOCTL2_DIO_GET_DI_FILTER = 0x2227DC;
inline constexpr ULONG IOCTL2_DIO_OUTPUT_DO_BIT = 0x2227E0;
inline constexpr ULONG IOCTL2_DIO_OUTPUT_DO_BYTE = 0x2227E4;
inline constexpr ULONG IOCTL2_DIO_SET_DIRECTION = 0x2227E8;
inline constexpr ULONG IOCTL2_DIO_GET_DIRECTION = 0x2227EC;

// Counters (the two list codes are among the converted ones below) and timers. The timer codes
// run on past number 703 (0x222B00-0x222B1C are 704-711).
inline constexpr ULONG IOCTL2_CNT_QUERY_CHANNELS = 0x222960;
inline constexpr ULONG IOCTL2_CNT_SET_COMPARISON_MODE = 0x222964;
inline constexpr ULONG IOCTL2_CNT_GET_COMPARISON_MODE = 0x222968;
inline constexpr ULONG IOCTL2_CNT_SET_INPUT_SIGNAL = 0x222974;
inline constexpr ULONG IOCTL2_CNT_GET_INPUT_SIGNAL = 0x222978;
inline constexpr ULONG IOCTL2_CNT_SET_EVENT = 0x22297C;
inline constexpr ULONG IOCTL2_CNT_GET_EVENT = 0x222980;
inline constexpr ULONG IOCTL2_CNT_SET_FILTER = 0x222984;
inline constexpr ULONG IOCTL2_CNT_GET_FILTER = 0x222988;
inline constexpr ULONG IOCTL2_CNT_START = 0x22298C;
inline constexpr ULONG IOCTL2_CNT_STOP = 0x222990;
inline constexpr ULONG IOCTL2_CNT_PRESET = 0x222994;
inline constexpr ULONG IOCTL2_CNT_GET_STATUS = 0x222998;
inline constexpr ULONG IOCTL2_CNT_GET_COUNT = 0x22299C;
inline constexpr ULONG IOCTL2_CNT_RESET_STATUS = 0x2229A0;
inline constexpr ULONG IOCTL2_TM_SET_EVENT = 0x222AF0;
inline constexpr ULONG IOCTL2_TM_GET_EVENT = 0x222AF4;
inline constexpr ULONG IOCTL2_TM_START_TIMER = 0x222AF8;
inline constexpr ULONG IOCTL2_TM_STOP_TIMER = 0x222AFC;
inline constexpr ULONG IOCTL2_TM_START_COUNT = 0x222B00;
inline constexpr ULONG IOCTL2_TM_STOP_COUNT = 0x222B04;
inline constexpr ULONG IOCTL2_TM_LAP_COUNT = 0x222B08;
inline constexpr ULONG IOCTL2_TM_RESET_COUNT = 0x222B0C;
// Not the same request as IOCTL2_TM_WAIT_EVENT: this one is number 708, the event wait 710.
inline constexpr ULONG IOCTL2_TM_WAIT = 0x222B10;
inline constexpr ULONG IOCTL2_TM_FUNC_709 = 0x222B14;   // operation 709: answers 0 and does nothing

// The eight codes with a shorter block for 32-bit callers.
inline constexpr ULONG IOCTL2_AI_SET_TRANSFER_DATA = 0x2221D8;
// Both kinds of caller send the same code, so the block layout must be chosen by the caller's
// width; Dev2Layout32 supplies the field rows. Pointers are widened by zero extension: 0x80001000
// becomes 0x0000000080001000. A new code with a pointer in its block needs such a row too.
inline constexpr ULONG IOCTL2_AI_GET_SAMPLING_DATA = 0x2222D8;
inline constexpr ULONG IOCTL2_AI_GET_SAMPLING_DATA_EX = 0x2222DC;
inline constexpr ULONG IOCTL2_AO_SET_TRANSFER_DATA = 0x2224E4;
inline constexpr ULONG IOCTL2_AO_SET_SAMPLING_DATA = 0x222518;
inline constexpr ULONG IOCTL2_AO_SET_SAMPLING_DATA_EX = 0x22251C;
inline constexpr ULONG IOCTL2_CNT_SET_PRESET_REG = 0x22296C;
inline constexpr ULONG IOCTL2_CNT_SET_COMPARISON_REG = 0x222970;

// The two direct-I/O transfers: METHOD_IN_DIRECT, read and write access.
inline constexpr ULONG IOCTL2_AI_BM_TRANSFER = 0x22E2ED;
// With direct I/O the I/O manager locks the data buffer and describes it by an MDL, which a bus
// master needs because the pages must stay in place while the request is pending. BmBuildSgList
// builds its entries from such an MDL.
inline constexpr ULONG IOCTL2_AO_BM_TRANSFER = 0x22E579;
// Worked through for input: 0x8BB shifted left by two is 0x22EC, the method adds 1, and read plus
// write access adds 0xC000, giving 0xE2ED below device type 0x22.
static_assert(IOCTL2_AI_BM_TRANSFER == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8BB, METHOD_IN_DIRECT, FILE_READ_ACCESS | FILE_WRITE_ACCESS) &&
              IOCTL2_AO_BM_TRANSFER == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x95E, METHOD_IN_DIRECT, FILE_READ_ACCESS | FILE_WRITE_ACCESS));

// Checks the formula at the first and last device-level codes: 0x84C shifted left by two is
// 0x2130. The other buffered literals are not compared, so a new one has to be worked out with
// care.
static_assert(IOCTL2_CODE(0) == IOCTL2_DEV_OPEN && IOCTL2_CODE(0x4C) == IOCTL2_DEV_GET_REVISION_INFO,
              "buffered codes are 0x222000 + 4n");
