// The blocks of the second driver's counter and timer requests. Every block is the same for 32-
// and 64-bit callers but the list block, which carries the address of the caller's values: a
// 32-bit caller sends the 20-byte COUNTER_LIST_REQUEST2_32, which the dispatch widens.
#pragma once

#include "Base/Types.h"

#include <cstddef>

#pragma pack(push, 4)

struct COUNTER_SHORT_REQUEST2 {       // comparison mode, input signal
    SHORT channel;
    SHORT value;
    ULONG status;
};
struct COUNTER_LONG_REQUEST2 {        // event mask, preset, status, count, reset status; timer
    SHORT channel;                    // event mask, lap, wait, operation 709
    USHORT reserved;
    ULONG value;
    ULONG status;
};
struct COUNTER_CHANNEL_REQUEST2 {     // channel query (the channel field receives the count), start,
    SHORT channel;                    // stop; timer stop, time count start, stop and reset
    USHORT reserved;
    ULONG status;
};
struct COUNTER_LIST_REQUEST2 {        // IOCTL2_CNT_SET_PRESET_REG, _SET_COMPARISON_REG
    SHORT channel;
    USHORT reserved;
    ULONG count;
    ULONGLONG values;                 // address of count 32-bit values in the caller's process
    SHORT repeat;                     // 1: the list starts again after its last entry
    USHORT reserved2;
    ULONG status;
};
struct COUNTER_LIST_REQUEST2_32 {
    SHORT channel;
    USHORT reserved;
    ULONG count;
    ULONG values;
    SHORT repeat;
    USHORT reserved2;
    ULONG status;
};
struct COUNTER_FILTER_REQUEST2 {      // IOCTL2_CNT_SET_FILTER, _GET_FILTER
    SHORT channel;
    SHORT signal;
    ULONG reserved;
    ULONGLONG filterValue;            // whole microseconds in the high half, nanoseconds in the low
    ULONG status;
    ULONG reserved2;
};
struct TIMER_START_REQUEST2 {         // IOCTL2_TM_START_TIMER
    LONGLONG interval;                // microseconds
    ULONG status;
    SHORT channel;
    USHORT reserved;
};

#pragma pack(pop)

static_assert(sizeof(COUNTER_SHORT_REQUEST2) == 8 && offsetof(COUNTER_SHORT_REQUEST2, status) == 4);
static_assert(sizeof(COUNTER_LONG_REQUEST2) == 12 && offsetof(COUNTER_LONG_REQUEST2, value) == 4 &&
              offsetof(COUNTER_LONG_REQUEST2, status) == 8);
static_assert(sizeof(COUNTER_CHANNEL_REQUEST2) == 8 && offsetof(COUNTER_CHANNEL_REQUEST2, status) == 4);
static_assert(sizeof(COUNTER_LIST_REQUEST2) == 24 && offsetof(COUNTER_LIST_REQUEST2, count) == 4 &&
              offsetof(COUNTER_LIST_REQUEST2, values) == 8 && offsetof(COUNTER_LIST_REQUEST2, repeat) == 16 &&
              offsetof(COUNTER_LIST_REQUEST2, status) == 20);
static_assert(sizeof(COUNTER_LIST_REQUEST2_32) == 20 && offsetof(COUNTER_LIST_REQUEST2_32, values) == 8 &&
              offsetof(COUNTER_LIST_REQUEST2_32, repeat) == 12 && offsetof(COUNTER_LIST_REQUEST2_32, status) == 16);
static_assert(sizeof(COUNTER_FILTER_REQUEST2) == 24 && offsetof(COUNTER_FILTER_REQUEST2, filterValue) == 8 &&
              offsetof(COUNTER_FILTER_REQUEST2, status) == 16);
static_assert(sizeof(TIMER_START_REQUEST2) == 16 && offsetof(TIMER_START_REQUEST2, status) == 8 &&
              offsetof(TIMER_START_REQUEST2, channel) == 12);
