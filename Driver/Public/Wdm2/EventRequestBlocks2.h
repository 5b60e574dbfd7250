// The blocks of the second driver's event waits and fetches, the same for 32- and 64-bit
// callers (none holds a pointer). A fetch returns the codes and values recorded since the last
// one, in order; an empty queue leaves the block's count as the caller sent it.
#pragma once

#include "Base/Types.h"

#include <cstddef>

#pragma pack(push, 4)

inline constexpr ULONG EVENT2_QUEUE_LENGTH = 256;

struct EVENT_WAIT_REQUEST2 {          // IOCTL2_AI_WAIT_EVENT, _WAIT_EVENT_2, IOCTL2_AO_WAIT_EVENT
    ULONG status;
};
struct CHANNEL_WAIT_REQUEST2 {        // IOCTL2_CNT_WAIT_EVENT, IOCTL2_TM_WAIT_EVENT
    SHORT channel;
    USHORT reserved;
    ULONG status;
};
struct EVENT_FETCH_REQUEST2 {         // IOCTL2_AI_FETCH_EVENT, IOCTL2_AO_FETCH_EVENT
    ULONG codes[EVENT2_QUEUE_LENGTH];
    LONG count;
    ULONG values[EVENT2_QUEUE_LENGTH];
    ULONG status;
};
struct CHANNEL_FETCH_REQUEST2 {       // IOCTL2_CNT_FETCH_EVENT, IOCTL2_TM_FETCH_EVENT
    SHORT channel;
    USHORT reserved;
    ULONG codes[EVENT2_QUEUE_LENGTH];
    LONG count;
    ULONG values[EVENT2_QUEUE_LENGTH];
    ULONG status;
};

#pragma pack(pop)

static_assert(sizeof(EVENT_WAIT_REQUEST2) == 4 && sizeof(CHANNEL_WAIT_REQUEST2) == 8);
static_assert(sizeof(EVENT_FETCH_REQUEST2) == 2056 && offsetof(EVENT_FETCH_REQUEST2, count) == 1024 &&
              offsetof(EVENT_FETCH_REQUEST2, values) == 1028 && offsetof(EVENT_FETCH_REQUEST2, status) == 2052);
static_assert(sizeof(CHANNEL_FETCH_REQUEST2) == 2060 && offsetof(CHANNEL_FETCH_REQUEST2, codes) == 4 &&
              offsetof(CHANNEL_FETCH_REQUEST2, count) == 1028 && offsetof(CHANNEL_FETCH_REQUEST2, status) == 2056);

// Event codes of the analog-input unit (bits of its event mask).
inline constexpr ULONG EVENT2_START_TRIGGER = 0x2;
inline constexpr ULONG EVENT2_REPEAT_END = 0x10;
inline constexpr ULONG EVENT2_END = 0x20;
inline constexpr ULONG EVENT2_DATA_COUNT = 0x80;
inline constexpr ULONG EVENT2_TRANSFER_COUNT = 0x100;
inline constexpr ULONG EVENT2_OVERFLOW = 0x10000;
inline constexpr ULONG EVENT2_ERROR = 0x20000;
inline constexpr ULONG EVENT2_ERROR2 = 0x40000;
inline constexpr ULONG EVENT2_ERROR3 = 0x80000;     // BRD-135 only
// Counter and timer channels.
inline constexpr ULONG CNT2_EVENT_MATCH = 0x10;
inline constexpr ULONG CNT2_EVENT_MATCH_AGAIN = 0x10000;
inline constexpr ULONG CNT2_EVENT_CARRY = 0x20000;
inline constexpr ULONG TM2_EVENT_INTERVAL = 0x1;
