// The blocks of the analog-output requests, as the caller's buffer holds them in both
// directions (64-bit callers; the dispatch converts the three with a caller address for
// 32-bit callers), each checked against its offsets and size.
#pragma once

#include "Base/Types.h"

#include <cstddef>

#pragma pack(push, 4)

struct AO_V16_REQUEST2 {         // a 16-bit value in (set) or out (get); a channel for enable
    USHORT value;
    USHORT reserved;
    ULONG status;
};
struct AO_V32_REQUEST2 {         // a 32-bit value
    LONG value;
    ULONG status;
};
struct AO_S_REQUEST2 {           // the status alone
    ULONG status;
};
struct AO_CR_REQUEST2 {          // channel and range code
    USHORT channel;
    USHORT range;
    ULONG unused;
    ULONG status;
};
struct AO_CLK_REQUEST2 {         // a clock value: whole microseconds high, nanoseconds low
    ULONGLONG clock;
    ULONG status;
    ULONG reserved;
};
struct AO_ADJ_REQUEST2 {         // calibration: item and value, or offset and gain (set default)
    USHORT channel;
    USHORT range;
    USHORT item;
    USHORT value;
    USHORT offset;
    USHORT gain;
    ULONG status;
};
struct AO_BLK_REQUEST2 {         // IOCTL2_AO_FUNC_353 (set), IOCTL2_AO_FUNC_354 (get)
    USHORT mode;
    USHORT reserved;
    LONG value;
    ULONG status;
};
struct AO_SINGLE_REQUEST2 {      // IOCTL2_AO_SINGLE, _SINGLE_EX
    USHORT channel;
    USHORT reserved;
    LONG value;
    ULONG status;
};
struct AO_MULTI_REQUEST2 {       // IOCTL2_AO_MULTI, _MULTI_EX
    SHORT count;
    USHORT reserved;
    LONG values[256];
    ULONG status;
};
struct AO_DATA_REQUEST2 {        // IOCTL2_AO_SET_TRANSFER_DATA (items), _SET_SAMPLING_DATA[_EX] (samples)
    LONG count;
    ULONG reserved;
    ULONGLONG buffer;            // 32-bit values in the caller's process
    ULONG status;
    ULONG reserved2;
};

#pragma pack(pop)

static_assert(sizeof(AO_V16_REQUEST2) == 8 && offsetof(AO_V16_REQUEST2, status) == 4);
static_assert(sizeof(AO_V32_REQUEST2) == 8 && offsetof(AO_V32_REQUEST2, status) == 4);
static_assert(sizeof(AO_S_REQUEST2) == 4);
static_assert(sizeof(AO_CR_REQUEST2) == 12 && offsetof(AO_CR_REQUEST2, range) == 2 && offsetof(AO_CR_REQUEST2, status) == 8);
static_assert(sizeof(AO_CLK_REQUEST2) == 16 && offsetof(AO_CLK_REQUEST2, status) == 8);
static_assert(sizeof(AO_ADJ_REQUEST2) == 16 && offsetof(AO_ADJ_REQUEST2, item) == 4 && offsetof(AO_ADJ_REQUEST2, value) == 6 &&
              offsetof(AO_ADJ_REQUEST2, offset) == 8 && offsetof(AO_ADJ_REQUEST2, gain) == 10 &&
              offsetof(AO_ADJ_REQUEST2, status) == 12);
static_assert(sizeof(AO_BLK_REQUEST2) == 12 && offsetof(AO_BLK_REQUEST2, value) == 4 && offsetof(AO_BLK_REQUEST2, status) == 8);
static_assert(sizeof(AO_SINGLE_REQUEST2) == 12 && offsetof(AO_SINGLE_REQUEST2, value) == 4 &&
              offsetof(AO_SINGLE_REQUEST2, status) == 8);
static_assert(sizeof(AO_MULTI_REQUEST2) == 1032 && offsetof(AO_MULTI_REQUEST2, values) == 4 &&
              offsetof(AO_MULTI_REQUEST2, status) == 1028);
static_assert(sizeof(AO_DATA_REQUEST2) == 24 && offsetof(AO_DATA_REQUEST2, buffer) == 8 && offsetof(AO_DATA_REQUEST2, status) == 16);
