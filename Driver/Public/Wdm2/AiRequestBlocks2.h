// The blocks of the analog-input requests, as the caller's buffer holds them in both
// directions (64-bit callers; the dispatch converts the three with a caller address for
// 32-bit callers), each checked against its offsets and size.
#pragma once

#include "Base/Types.h"

#include <cstddef>

#pragma pack(push, 4)

// Under 4-byte packing a ULONGLONG can land on any multiple of 4, so the reserved fields below are
// real bytes of the wire format: dropping one moves what follows or shortens the block. Each block
// carries its own status, at an offset that differs from type to type, so it has to be reached
// through the type that belongs to the request.
struct AI_V16_REQUEST2 {         // a 16-bit value in (set) or out (get)
    USHORT value;
    USHORT reserved;
    ULONG status;
};
struct AI_V32_REQUEST2 {         // a 32-bit value
    LONG value;
    ULONG status;
};
struct AI_S_REQUEST2 {           // the status alone
    ULONG status;
};
struct AI_ST_REQUEST2 {          // IOCTL2_AI_START: the first word unused
    ULONG unused;
    ULONG status;
};
struct AI_CH_REQUEST2 {          // channel or index, and a value in or out
    USHORT channel;
    USHORT value;
    ULONG status;
};
struct AI_CR_REQUEST2 {          // channel and range code
    USHORT channel;
    USHORT range;
    ULONG unused;
    ULONG status;
};
struct AI_CLK_REQUEST2 {         // a clock value
    ULONGLONG clock;
    ULONG status;
    // Brings the block to 16 bytes; with 4-byte packing the compiler would otherwise end it at 12,
    // right after status.
    ULONG reserved;
};
struct AI_LVL_REQUEST2 {         // a level trigger
    // A LONG here, unlike the USHORT channel of the blocks above, so direction starts at 8.
    LONG channel;
    ULONG level;
    USHORT direction;
    // Fills bytes 10 and 11, so that status falls on 12.
    USHORT reserved;
    ULONG status;
};
struct AI_WIN_REQUEST2 {         // a window trigger
    LONG channel;
    LONG level1;
    LONG level2;
    LONG times;
    ULONG status;
};
struct AI_ADJ_REQUEST2 {         // an adjustment: the item and value, or the default pair
    USHORT channel;
    USHORT range;
    USHORT item;
    USHORT value;
    USHORT offset;
    USHORT gain;
    ULONG status;
};
struct AI_BLK_REQUEST2 {         // the transfer block
    USHORT mode;
    USHORT reserved;
    LONG value;
    ULONG status;
};
struct AI_SINGLE_REQUEST2 {
    USHORT channel;
    USHORT reserved;
    LONG value;
    ULONG status;
};
struct AI_SINGLE_EX_REQUEST2 {
    USHORT channel;
    USHORT range;
    USHORT resolution;
    USHORT reserved;
    LONG value;
    ULONG status;
};
struct AI_MULTI_REQUEST2 {
    USHORT count;
    USHORT reserved;
    // Held inline, so the whole array travels with the request whatever count says. Only indexes 0
    // to 255 lie inside it; the next four bytes are status.
    LONG values[256];
    ULONG status;
};
struct AI_MULTI_EX_REQUEST2 {
    USHORT count;
    // Starts at 2, directly after count. With resolution behind it the head is 2 + 512 + 2 = 516
    // bytes, already a multiple of 4, so values needs no reserved word before it.
    USHORT ranges[256];
    USHORT resolution;
    LONG values[256];
    ULONG status;
};
struct AI_TRANSFER_DATA_REQUEST2 {   // IOCTL2_AI_SET_TRANSFER_DATA
    ULONG size;
    ULONG reserved;
    // A caller address, 8 bytes wide in this layout. The reserved word before it puts it at 8;
    // without that word the packing would accept 4.
    ULONGLONG buffer;
    ULONG eventArgument;
    ULONG status;
};
struct AI_SAMPLING_DATA_REQUEST2 {   // IOCTL2_AI_GET_SAMPLING_DATA
    ULONG scans;
    ULONG reserved;
    ULONGLONG buffer;
    ULONG mode;
    ULONG status;
};
struct AI_SAMPLING_DATA_EX_REQUEST2 {   // IOCTL2_AI_GET_SAMPLING_DATA_EX
    ULONG scans;
    USHORT ranges[256];
    USHORT resolution;
    USHORT reserved;
    ULONG mode;
    // Moves buffer from 524 to 528, a multiple of 8 that the packing alone would not enforce.
    ULONG reserved2;
    ULONGLONG buffer;
    ULONG status;
    ULONG reserved3;
};
struct AI_IMPEDANCE_REQUEST2 {
    USHORT channels[256];
    USHORT count;
    // Three words, 6 bytes, carry the offset from 514 to 520, where the 8-byte values begin.
    USHORT reserved[3];
    // 256 eight-byte entries inside the block, not an address: they take 2048 bytes, from 520 up
    // to units at 2568.
    ULONGLONG values[256];
    USHORT units[256];
    ULONG status;
    ULONG reserved2;
};
struct AI_OPTIONS_REQUEST2 {     // IOCTL2_AI_FUNC_194 (set), IOCTL2_AI_FUNC_195 (get)
    USHORT channels[256];
    USHORT count;
    // Starts at 514, since count takes only two bytes after the 512 bytes of channels; the list
    // therefore ends at 1026, and the three reserved words lead to values at 1032.
    USHORT kinds[256];
    USHORT reserved[3];
    ULONGLONG values[256];
    ULONGLONG seconds[256];      // get: the second value
    USHORT units[256];
    ULONG status;
    // Rounds the size up from 5644 to 5648, a multiple of 8.
    ULONG reserved2;
};

#pragma pack(pop)

static_assert(sizeof(AI_V16_REQUEST2) == 8 && offsetof(AI_V16_REQUEST2, status) == 4);
static_assert(sizeof(AI_V32_REQUEST2) == 8 && offsetof(AI_V32_REQUEST2, status) == 4);
static_assert(sizeof(AI_S_REQUEST2) == 4);
static_assert(sizeof(AI_ST_REQUEST2) == 8 && offsetof(AI_ST_REQUEST2, status) == 4);
// The size fixes status as well: value ends at 4 and the remaining four bytes are the ULONG.
static_assert(sizeof(AI_CH_REQUEST2) == 8 && offsetof(AI_CH_REQUEST2, value) == 2);
static_assert(sizeof(AI_CR_REQUEST2) == 12 && offsetof(AI_CR_REQUEST2, status) == 8);
static_assert(sizeof(AI_CLK_REQUEST2) == 16 && offsetof(AI_CLK_REQUEST2, status) == 8);
static_assert(sizeof(AI_LVL_REQUEST2) == 16 && offsetof(AI_LVL_REQUEST2, direction) == 8 &&
              offsetof(AI_LVL_REQUEST2, status) == 12);
static_assert(sizeof(AI_WIN_REQUEST2) == 20 && offsetof(AI_WIN_REQUEST2, times) == 12 &&
              offsetof(AI_WIN_REQUEST2, status) == 16);
static_assert(sizeof(AI_ADJ_REQUEST2) == 16 && offsetof(AI_ADJ_REQUEST2, gain) == 10 &&
              offsetof(AI_ADJ_REQUEST2, status) == 12);
static_assert(sizeof(AI_BLK_REQUEST2) == 12 && offsetof(AI_BLK_REQUEST2, value) == 4 &&
              offsetof(AI_BLK_REQUEST2, status) == 8);
static_assert(sizeof(AI_SINGLE_REQUEST2) == 12 && offsetof(AI_SINGLE_REQUEST2, value) == 4);
static_assert(sizeof(AI_SINGLE_EX_REQUEST2) == 16 && offsetof(AI_SINGLE_EX_REQUEST2, value) == 8 &&
              offsetof(AI_SINGLE_EX_REQUEST2, status) == 12);
// The status offset also proves the array's place and length: 4 + 256 * 4 = 1028.
static_assert(sizeof(AI_MULTI_REQUEST2) == 1032 && offsetof(AI_MULTI_REQUEST2, status) == 1028);
static_assert(sizeof(AI_MULTI_EX_REQUEST2) == 1544 && offsetof(AI_MULTI_EX_REQUEST2, resolution) == 514 &&
              offsetof(AI_MULTI_EX_REQUEST2, values) == 516 && offsetof(AI_MULTI_EX_REQUEST2, status) == 1540);
static_assert(sizeof(AI_TRANSFER_DATA_REQUEST2) == 24 && offsetof(AI_TRANSFER_DATA_REQUEST2, buffer) == 8 &&
              offsetof(AI_TRANSFER_DATA_REQUEST2, eventArgument) == 16 && offsetof(AI_TRANSFER_DATA_REQUEST2, status) == 20);
static_assert(sizeof(AI_SAMPLING_DATA_REQUEST2) == 24 && offsetof(AI_SAMPLING_DATA_REQUEST2, mode) == 16 &&
              offsetof(AI_SAMPLING_DATA_REQUEST2, status) == 20);
static_assert(sizeof(AI_SAMPLING_DATA_EX_REQUEST2) == 544 && offsetof(AI_SAMPLING_DATA_EX_REQUEST2, resolution) == 516 &&
              offsetof(AI_SAMPLING_DATA_EX_REQUEST2, mode) == 520 && offsetof(AI_SAMPLING_DATA_EX_REQUEST2, buffer) == 528 &&
              offsetof(AI_SAMPLING_DATA_EX_REQUEST2, status) == 536);
static_assert(sizeof(AI_IMPEDANCE_REQUEST2) == 3088 && offsetof(AI_IMPEDANCE_REQUEST2, count) == 512 &&
              offsetof(AI_IMPEDANCE_REQUEST2, values) == 520 && offsetof(AI_IMPEDANCE_REQUEST2, units) == 2568 &&
              offsetof(AI_IMPEDANCE_REQUEST2, status) == 3080);
// The count offset follows from kinds at 514, and each later offset from the array before it: 1032
// + 2048 = 3080, 3080 + 2048 = 5128, 5128 + 512 = 5640. Changing the 256 in one array breaks these
// checks.
static_assert(sizeof(AI_OPTIONS_REQUEST2) == 5648 && offsetof(AI_OPTIONS_REQUEST2, kinds) == 514 &&
              offsetof(AI_OPTIONS_REQUEST2, values) == 1032 && offsetof(AI_OPTIONS_REQUEST2, seconds) == 3080 &&
              offsetof(AI_OPTIONS_REQUEST2, units) == 5128 && offsetof(AI_OPTIONS_REQUEST2, status) == 5640);
