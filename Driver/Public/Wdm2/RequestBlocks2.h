// The blocks of the second driver's device-level requests, as the caller's buffer holds them
// in both directions (the same layout for 32- and 64-bit callers), each checked against its
// offsets and size; and the 32-bit layouts of the eight codes whose blocks are shorter there,
// as rows of (32-bit offset, 64-bit offset, bytes, direction) that the dispatch converts with.
#pragma once

#include "Base/Types.h"

#include <cstddef>

#pragma pack(push, 4)

struct PROCESS_REQUEST2 {       // IOCTL2_DEV_OPEN, _CLOSE, _RESET_PROCESS, _CHECK_OWNER
    ULONG processId;
    ULONG status;
};

struct STATUS_REQUEST2 {        // IOCTL2_DEV_RESET_DEVICE
    ULONG status;
};

struct FILTER_REQUEST2 {        // IOCTL2_DEV_SET_CONTROL_FILTER, _GET_CONTROL_FILTER
    ULONGLONG filterValue;      // whole microseconds in the high half, nanoseconds in the low
    ULONG status;
    SHORT signal;
    USHORT reserved;
};

struct ECU_REQUEST2 {           // IOCTL2_ECU_SET_SIGNAL, _GET_SIGNAL
    USHORT destination;
    USHORT source;
    ULONG status;
};

struct SETTING_REQUEST2 {       // IOCTL2_DEV_FUNC_7 (16-bit value in), _FUNC_8 (32-bit value out)
    ULONG value;
    ULONG status;
};

struct INFO_TEXT_REQUEST2 {     // IOCTL2_DEV_GET_INFO_TEXT
    CHAR text[10];
    USHORT reserved;
    ULONG status;
};

inline constexpr ULONG REVISION_VALUES2 = 256;
struct REVISION_REQUEST2 {      // IOCTL2_DEV_GET_REVISION_INFO
    USHORT type;
    USHORT reserved;
    ULONG values[REVISION_VALUES2];
    ULONG count;                // in and out
    ULONG unused[511];
    ULONG status;
};

struct REGISTER_REQUEST2 {      // IOCTL2_DEV_READ_BYTE / _WORD, _WRITE_BYTE / _WORD
    SHORT offset;               // from the register base
    USHORT value;
    ULONG status;
};

struct REGISTER32_REQUEST2 {    // IOCTL2_DEV_READ_DWORD, _WRITE_DWORD
    SHORT offset;
    USHORT reserved;
    ULONG value;
    ULONG status;
};

struct WINDOW_REQUEST2 {        // IOCTL2_DEV_READ_BYTE_BAR / _WORD_BAR, _WRITE_BYTE_BAR / _WORD_BAR
    ULONG offset;               // inside the selected window
    USHORT selector;            // 0: window 0, any other: window 1
    USHORT value;
    ULONG status;
};

struct WINDOW32_REQUEST2 {      // IOCTL2_DEV_READ_DWORD_BAR, _WRITE_DWORD_BAR
    ULONG offset;
    USHORT selector;
    USHORT reserved;
    ULONG value;
    ULONG status;
};

#pragma pack(pop)

#define CHECK_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
CHECK_FIELD(PROCESS_REQUEST2, status, 4);
static_assert(sizeof(PROCESS_REQUEST2) == 8 && sizeof(STATUS_REQUEST2) == 4);
CHECK_FIELD(FILTER_REQUEST2, status, 8);
CHECK_FIELD(FILTER_REQUEST2, signal, 12);
static_assert(sizeof(FILTER_REQUEST2) == 16);
CHECK_FIELD(ECU_REQUEST2, source, 2);
CHECK_FIELD(ECU_REQUEST2, status, 4);
static_assert(sizeof(ECU_REQUEST2) == 8 && sizeof(SETTING_REQUEST2) == 8);
CHECK_FIELD(INFO_TEXT_REQUEST2, status, 12);
static_assert(sizeof(INFO_TEXT_REQUEST2) == 16);
CHECK_FIELD(REVISION_REQUEST2, values, 4);
CHECK_FIELD(REVISION_REQUEST2, count, 1028);
CHECK_FIELD(REVISION_REQUEST2, status, 3076);
static_assert(sizeof(REVISION_REQUEST2) == 3080);
CHECK_FIELD(REGISTER_REQUEST2, value, 2);
CHECK_FIELD(REGISTER_REQUEST2, status, 4);
static_assert(sizeof(REGISTER_REQUEST2) == 8);
CHECK_FIELD(REGISTER32_REQUEST2, value, 4);
CHECK_FIELD(REGISTER32_REQUEST2, status, 8);
static_assert(sizeof(REGISTER32_REQUEST2) == 12);
CHECK_FIELD(WINDOW_REQUEST2, selector, 4);
CHECK_FIELD(WINDOW_REQUEST2, value, 6);
CHECK_FIELD(WINDOW_REQUEST2, status, 8);
static_assert(sizeof(WINDOW_REQUEST2) == 12);
CHECK_FIELD(WINDOW32_REQUEST2, value, 8);
CHECK_FIELD(WINDOW32_REQUEST2, status, 12);
static_assert(sizeof(WINDOW32_REQUEST2) == 16);
#undef CHECK_FIELD

// ---------------------------------------------------------------------------------------
// 32-bit callers: one field of a shorter block. A pointer field is 4 bytes in the 32-bit block
// and 8 in the 64-bit one (widened by zero extension; never copied back).
struct BLOCK_FIELD32 {
    USHORT offset32;
    USHORT offset64;
    USHORT bytes;              // in the 32-bit block
    UCHAR pointer;
    UCHAR in;                  // copied into the 64-bit block
    UCHAR out;                 // copied back to the caller
};

inline constexpr ULONG BLOCK32_FIELDS = 6;
struct BLOCK_LAYOUT32 {
    ULONG code;
    ULONG bytes32;
    ULONG bytes64;
    ULONG fieldCount;
    BLOCK_FIELD32 fields[BLOCK32_FIELDS];
};

// The eight codes' layouts; nullptr for a code whose block is the same in both worlds.
const BLOCK_LAYOUT32* Dev2Layout32(ULONG Code);
inline constexpr ULONG BLOCK64_MAX_BYTES = 544;   // the largest 64-bit block of the eight
