// Request blocks of vanq.sys: the fixed-size parameter blocks that every device-control request
// carries in its buffered input/output buffer, the wire format between the API library and the
// driver.
//
// The four family blocks hold addresses of caller buffers and so have two layouts: the native
// 64-bit layout the handlers work on, and the shorter layout 32-bit processes send. Each family
// layout is written once below as a list of rows (64-bit offset, 32-bit offset, type, name); the
// list declares both structures, the compiler checks every offset against the row, and the
// conversion (RequestCopy.cpp) walks the same rows. Row kinds:
//   FIELD    copied both ways with its own width
//   ADDRESS  a caller address: 8 bytes / 4 bytes; sign-extended on the way in, never copied back
//   STATUS   the API status: copied back, not copied in (every handler writes it)
//   RESERVED keeps its place; neither copied in nor out
//
// The device-level, digital-I/O and information blocks have no address field, one layout for
// every caller, and are used in place in the request's buffer.
#pragma once

#include "Base/Types.h"

#include <cstddef>

// An address in the calling process, as the 64-bit layout carries it (32-bit callers' addresses
// arrive sign-extended).
typedef ULONG64 CALLER_ADDRESS;
typedef ULONG CALLER_ADDRESS32;

// ---------------------------------------------------------------------------------------------
// AI_REQUEST: 2248 bytes (64-bit), 2232 bytes (32-bit).
#define VANQ_AI_REQUEST_ROWS(FIELD, ADDRESS, STATUS, RESERVED)      \
    FIELD(0, 0, USHORT, transferMode)           /* 0 device buffer, 1 user buffer */ \
    FIELD(2, 2, USHORT, bmInDeviceMode)         /* 1: bus master also starts in device-buffer mode */ \
    FIELD(4, 4, ULONG, transferSize)            /* caller's transfer buffer, in samples */ \
    ADDRESS(8, 8, transferBuffer)               \
    FIELD(16, 12, USHORT, transferRing)         /* 1: the transfer wraps around the buffer */ \
    RESERVED(18, 14, USHORT, reserved0)         \
    FIELD(20, 16, ULONG, attachedData)          \
    FIELD(24, 20, USHORT, samplingDataSize)     /* reply: words per scan */ \
    RESERVED(26, 22, USHORT, reserved1)         \
    FIELD(28, 24, ULONG, rangeLevel1)           \
    FIELD(32, 28, ULONG, rangeLevel2)           \
    FIELD(36, 32, ULONG, rangeStateTimes)       \
    FIELD(40, 36, ULONG, eventTransferTimes)    \
    FIELD(44, 40, ULONG, transferCount)         \
    FIELD(48, 44, ULONG, transferLap)           \
    FIELD(52, 48, USHORT, adjustItem)           \
    FIELD(54, 50, USHORT, adjustValue)          \
    FIELD(56, 52, UCHAR, data, [1024])          /* inline data; fetch: the event list */ \
    FIELD(1080, 1076, ULONG, eventCount)        \
    FIELD(1084, 1080, USHORT, eventListKind)    /* 1 list in data (class B), 0 bits in eventBits */ \
    FIELD(1086, 1082, USHORT, ended)            \
    STATUS(1088, 1084, status)                  \
    FIELD(1092, 1088, ULONG, processId)         \
    FIELD(1096, 1092, ULONG, stopTimes)         \
    FIELD(1100, 1096, ULONG, samplingClockUs)   \
    FIELD(1104, 1100, ULONG, samplingClockNs)   \
    FIELD(1108, 1104, ULONG, scanClockUs)       \
    FIELD(1112, 1108, ULONG, scanClockNs)       \
    FIELD(1116, 1112, ULONG, repeatTimes)       \
    FIELD(1120, 1116, ULONG, level)             \
    FIELD(1124, 1120, ULONG, eventMask)         \
    FIELD(1128, 1124, ULONG, statusWord)        \
    FIELD(1132, 1128, USHORT, statusOp)         /* 0 set, 1 clear the statusWord bits */ \
    RESERVED(1134, 1130, USHORT, reserved2)     \
    FIELD(1136, 1132, ULONG, samplingTimes)     \
    FIELD(1140, 1136, ULONG, stopDelayTimes)    \
    FIELD(1144, 1140, ULONG, samplingCount)     \
    FIELD(1148, 1144, ULONG, repeatCount)       \
    FIELD(1152, 1148, ULONG, stopTriggerCount)  \
    FIELD(1156, 1152, ULONG, eventSamplingTimes) \
    FIELD(1160, 1156, ULONG, eventBits)         \
    ADDRESS(1164, 1160, reservedAddr0)          /* carried, not used */ \
    ADDRESS(1172, 1164, reservedAddr1)          /* carried, not used */ \
    FIELD(1180, 1168, ULONG, memorySize)        \
    ADDRESS(1184, 1172, dataBuffer)             /* caller's sample buffer */ \
    FIELD(1192, 1176, USHORT, resolution)       \
    FIELD(1194, 1178, USHORT, inputMethod)      \
    FIELD(1196, 1180, USHORT, channelCount)     \
    FIELD(1198, 1182, USHORT, sequencePosition) \
    FIELD(1200, 1184, USHORT, channel)          \
    FIELD(1202, 1186, USHORT, rangeCode)        \
    FIELD(1204, 1188, USHORT, startTrigger)     \
    FIELD(1206, 1190, USHORT, stopTrigger)      \
    FIELD(1208, 1192, USHORT, clockType)        \
    FIELD(1210, 1194, USHORT, clockEdge)        \
    FIELD(1212, 1196, USHORT, memoryType)       \
    FIELD(1214, 1198, USHORT, levelDirection)   \
    FIELD(1216, 1200, USHORT, setGet)           /* 0 set, 1 get */ \
    FIELD(1218, 1202, USHORT, rangeList, [256]) \
    FIELD(1730, 1714, UCHAR, reservedList, [512]) /* carried, not used */ \
    FIELD(2242, 2226, USHORT, channelEnable)    \
    FIELD(2244, 2228, USHORT, transferModeAux)  \
    RESERVED(2246, 2230, USHORT, reserved3)

// ---------------------------------------------------------------------------------------------
// AO_REQUEST: 2204 bytes (64-bit), 2188 bytes (32-bit).
#define VANQ_AO_REQUEST_ROWS(FIELD, ADDRESS, STATUS, RESERVED)      \
    FIELD(0, 0, USHORT, transferMode)           \
    RESERVED(2, 2, USHORT, reserved0)           \
    FIELD(4, 4, ULONG, transferSize)            \
    ADDRESS(8, 8, transferBuffer)               \
    FIELD(16, 12, ULONG, attachedData)          \
    FIELD(20, 16, USHORT, samplingDataSize)     \
    RESERVED(22, 18, USHORT, reserved1)         \
    FIELD(24, 20, ULONG, eventTransferTimes)    \
    FIELD(28, 24, ULONG, transferCount)         \
    FIELD(32, 28, ULONG, transferLap)           \
    FIELD(36, 32, USHORT, adjustItem)           \
    FIELD(38, 34, USHORT, adjustValue)          \
    FIELD(40, 36, UCHAR, data, [1024])          \
    FIELD(1064, 1060, ULONG, eventCount)        \
    FIELD(1068, 1064, USHORT, eventListKind)    \
    FIELD(1070, 1066, USHORT, ended)            \
    STATUS(1072, 1068, status)                  \
    FIELD(1076, 1072, ULONG, processId)         \
    RESERVED(1080, 1076, ULONG, reserved2)      \
    FIELD(1084, 1080, ULONG, samplingClockUs)   \
    FIELD(1088, 1084, ULONG, samplingClockNs)   \
    FIELD(1092, 1088, ULONG, repeatTimes)       \
    FIELD(1096, 1092, ULONG, eventMask)         \
    FIELD(1100, 1096, ULONG, statusWord)        \
    FIELD(1104, 1100, ULONG, samplingTimes)     \
    FIELD(1108, 1104, ULONG, samplingCount)     \
    FIELD(1112, 1108, ULONG, repeatCount)       \
    RESERVED(1116, 1112, ULONG, reserved3)      \
    ADDRESS(1120, 1116, reservedAddr0)          \
    ADDRESS(1128, 1120, reservedAddr1)          \
    FIELD(1136, 1124, ULONG, eventSamplingTimes) \
    FIELD(1140, 1128, ULONG, eventBits)         \
    FIELD(1144, 1132, ULONG, memorySize)        \
    ADDRESS(1148, 1136, dataBuffer)             \
    FIELD(1156, 1140, USHORT, resolution)       \
    RESERVED(1158, 1142, USHORT, reserved4)     \
    FIELD(1160, 1144, USHORT, channelCount)     \
    FIELD(1162, 1146, USHORT, channel)          \
    FIELD(1164, 1148, USHORT, rangeCode)        \
    FIELD(1166, 1150, USHORT, startTrigger)     \
    FIELD(1168, 1152, USHORT, stopTrigger)      \
    FIELD(1170, 1154, USHORT, clockType)        \
    FIELD(1172, 1156, USHORT, clockEdge)        \
    FIELD(1174, 1158, USHORT, memoryType)       \
    FIELD(1176, 1160, USHORT, setGet)           \
    FIELD(1178, 1162, USHORT, rangeList, [256]) \
    FIELD(1690, 1674, UCHAR, reservedList, [512]) \
    FIELD(2202, 2186, USHORT, retriggerMode)

// ---------------------------------------------------------------------------------------------
// CNT_REQUEST: 1120 bytes (64-bit), 1104 bytes (32-bit).
#define VANQ_CNT_REQUEST_ROWS(FIELD, ADDRESS, STATUS, RESERVED)     \
    STATUS(0, 0, status)                        \
    RESERVED(4, 4, ULONG, reserved0)            \
    FIELD(8, 8, ULONG, statusWord)              \
    FIELD(12, 12, ULONG, eventMask)             \
    RESERVED(16, 16, ULONG, reserved1)          \
    ADDRESS(20, 20, reservedAddr0)              \
    ADDRESS(28, 24, reservedAddr1)              \
    FIELD(36, 28, ULONG, presetRegCount)        \
    ADDRESS(40, 32, presetRegData)              /* caller's u32 preset-register values */ \
    FIELD(48, 36, ULONG, comparisonRegCount)    \
    ADDRESS(52, 40, comparisonRegData)          /* caller's u32 comparison-register values */ \
    FIELD(60, 44, ULONG, presetValue)           \
    FIELD(64, 48, ULONG, countValue)            \
    FIELD(68, 52, ULONG, filterValue)           \
    FIELD(72, 56, ULONG, comparisonMode)        \
    FIELD(76, 60, UCHAR, data, [1024])          \
    FIELD(1100, 1084, ULONG, eventCount)        \
    FIELD(1104, 1088, USHORT, setGet)           \
    FIELD(1106, 1090, USHORT, channelCount)     \
    FIELD(1108, 1092, USHORT, channel)          \
    FIELD(1110, 1094, USHORT, regFlag)          \
    FIELD(1112, 1096, USHORT, inputSignal)      \
    FIELD(1114, 1098, USHORT, filterSignal)     \
    FIELD(1116, 1100, USHORT, ended)            \
    RESERVED(1118, 1102, USHORT, reserved2)

// ---------------------------------------------------------------------------------------------
// TM_REQUEST: 1084 bytes (64-bit), 1076 bytes (32-bit). Its status is copied in like any other
// field: the timer handlers read the caller's value.
#define VANQ_TM_REQUEST_ROWS(FIELD, ADDRESS, STATUS, RESERVED)      \
    FIELD(0, 0, ULONG, status)                  \
    RESERVED(4, 4, ULONG, reserved0)            \
    FIELD(8, 8, ULONG, eventMask)               \
    RESERVED(12, 12, ULONG, reserved1)          \
    ADDRESS(16, 16, reservedAddr0)              \
    ADDRESS(24, 20, reservedAddr1)              \
    FIELD(32, 24, ULONG, timerValue)            \
    FIELD(36, 28, ULONG, timerStatus)           \
    FIELD(40, 32, ULONG, lapCount)              \
    FIELD(44, 36, ULONG, waitTime)              \
    FIELD(48, 40, UCHAR, data, [1024])          \
    FIELD(1072, 1064, ULONG, eventCount)        \
    FIELD(1076, 1068, USHORT, setGet)           \
    FIELD(1078, 1070, USHORT, channel)          \
    FIELD(1080, 1072, USHORT, timerActive)      \
    FIELD(1082, 1074, USHORT, ended)

// ---------------------------------------------------------------------------------------------
// Declaration of both layouts from the rows. The 64-bit layout places 8-byte addresses at
// 4-byte offsets, hence the packing.
#define VANQ_DECLARE_FIELD(at64, at32, type, name, ...) type name __VA_ARGS__;
#define VANQ_DECLARE_ADDRESS64(at64, at32, name) CALLER_ADDRESS name;
#define VANQ_DECLARE_ADDRESS32(at64, at32, name) CALLER_ADDRESS32 name;
#define VANQ_DECLARE_STATUS(at64, at32, name) ULONG name;

#define VANQ_DECLARE_LAYOUTS(Block, ROWS)                                                 \
    struct Block {                                                                        \
        ROWS(VANQ_DECLARE_FIELD, VANQ_DECLARE_ADDRESS64, VANQ_DECLARE_STATUS, VANQ_DECLARE_FIELD) \
    };                                                                                    \
    struct Block##32 {                                                                    \
        ROWS(VANQ_DECLARE_FIELD, VANQ_DECLARE_ADDRESS32, VANQ_DECLARE_STATUS, VANQ_DECLARE_FIELD) \
    };

#pragma pack(push, 4)
VANQ_DECLARE_LAYOUTS(AI_REQUEST, VANQ_AI_REQUEST_ROWS)
VANQ_DECLARE_LAYOUTS(AO_REQUEST, VANQ_AO_REQUEST_ROWS)
VANQ_DECLARE_LAYOUTS(CNT_REQUEST, VANQ_CNT_REQUEST_ROWS)
VANQ_DECLARE_LAYOUTS(TM_REQUEST, VANQ_TM_REQUEST_ROWS)
#pragma pack(pop)

// Every row's offsets are the real ones, in both layouts.
#define VANQ_CHECK_ROW(Block, at64, at32, name) VANQ_CHECK_ROW_(Block, at64, at32, name)
#define VANQ_CHECK_ROW_(Block, at64, at32, name)                                                 \
    static_assert(offsetof(Block, name) == (at64), #Block "." #name " offset (64-bit)");         \
    static_assert(offsetof(Block##32, name) == (at32), #Block "." #name " offset (32-bit)");
#define VANQ_CHECK_AI(at64, at32, ...) VANQ_CHECK_ROW(AI_REQUEST, at64, at32, VANQ_ROW_NAME(__VA_ARGS__))
#define VANQ_CHECK_AO(at64, at32, ...) VANQ_CHECK_ROW(AO_REQUEST, at64, at32, VANQ_ROW_NAME(__VA_ARGS__))
#define VANQ_CHECK_CNT(at64, at32, ...) VANQ_CHECK_ROW(CNT_REQUEST, at64, at32, VANQ_ROW_NAME(__VA_ARGS__))
#define VANQ_CHECK_TM(at64, at32, ...) VANQ_CHECK_ROW(TM_REQUEST, at64, at32, VANQ_ROW_NAME(__VA_ARGS__))
// The name is the last argument of an ADDRESS or STATUS row, the second of a FIELD row.
#define VANQ_ROW_NAME(...) \
    VANQ_ROW_NAME_(__VA_ARGS__, VANQ_ROW_NAME_TYPED, VANQ_ROW_NAME_TYPED, VANQ_ROW_NAME_BARE)(__VA_ARGS__)
#define VANQ_ROW_NAME_(a, b, c, pick, ...) pick
#define VANQ_ROW_NAME_BARE(name) name
#define VANQ_ROW_NAME_TYPED(type, name, ...) name

VANQ_AI_REQUEST_ROWS(VANQ_CHECK_AI, VANQ_CHECK_AI, VANQ_CHECK_AI, VANQ_CHECK_AI)
VANQ_AO_REQUEST_ROWS(VANQ_CHECK_AO, VANQ_CHECK_AO, VANQ_CHECK_AO, VANQ_CHECK_AO)
VANQ_CNT_REQUEST_ROWS(VANQ_CHECK_CNT, VANQ_CHECK_CNT, VANQ_CHECK_CNT, VANQ_CHECK_CNT)
VANQ_TM_REQUEST_ROWS(VANQ_CHECK_TM, VANQ_CHECK_TM, VANQ_CHECK_TM, VANQ_CHECK_TM)

// Sizes of the family blocks: what a caller of each kind sends and gets back.
inline constexpr ULONG AI_REQUEST_SIZE = 2248, AI_REQUEST_SIZE32 = 2232;
inline constexpr ULONG AO_REQUEST_SIZE = 2204, AO_REQUEST_SIZE32 = 2188;
inline constexpr ULONG CNT_REQUEST_SIZE = 1120, CNT_REQUEST_SIZE32 = 1104;
inline constexpr ULONG TM_REQUEST_SIZE = 1084, TM_REQUEST_SIZE32 = 1076;
static_assert(sizeof(AI_REQUEST) == AI_REQUEST_SIZE && sizeof(AI_REQUEST32) == AI_REQUEST_SIZE32);
static_assert(sizeof(AO_REQUEST) == AO_REQUEST_SIZE && sizeof(AO_REQUEST32) == AO_REQUEST_SIZE32);
static_assert(sizeof(CNT_REQUEST) == CNT_REQUEST_SIZE && sizeof(CNT_REQUEST32) == CNT_REQUEST_SIZE32);
static_assert(sizeof(TM_REQUEST) == TM_REQUEST_SIZE && sizeof(TM_REQUEST32) == TM_REQUEST_SIZE32);

// ---------------------------------------------------------------------------------------------
// In-place blocks (one layout for both caller kinds).

// Device-level requests 0x222000-0x222024.
struct DEV_REQUEST {
    ULONG status;
    ULONG processId;          // caller's process id
    ULONG portValue;          // port data (byte, word or dword by portWidth)
    ULONG filterValue;        // control-filter value
    ULONG ioBase0;            // reply: first port base of the board object
    ULONG ioBase1;            // reply: second port base (class B)
    USHORT openValue;         // given by the library at open and reset; not used by the driver
    UCHAR reserved0[4];
    USHORT portOffset;        // from the range base
    USHORT setGet;            // 0 set or write, 1 get or read
    USHORT portWidth;         // 1, 2 or 4 bytes
    USHORT filterTarget;
    USHORT ecuDestination;
    USHORT ecuSource;
    USHORT portRange;         // 0 first port range, other values the second
    CHAR revisionText[10];    // reply; a longer decimal text runs on over the next field
    USHORT pciByteSelector;   // 0 or 1
    ULONG pciByteValue;       // reply: the selected configuration byte
    UCHAR reserved1[8];
};
static_assert(sizeof(DEV_REQUEST) == 68);
static_assert(offsetof(DEV_REQUEST, openValue) == 24 && offsetof(DEV_REQUEST, portOffset) == 30);
static_assert(offsetof(DEV_REQUEST, portRange) == 42 && offsetof(DEV_REQUEST, revisionText) == 44);
static_assert(offsetof(DEV_REQUEST, pciByteSelector) == 54 && offsetof(DEV_REQUEST, pciByteValue) == 56);
static_assert(offsetof(DEV_REQUEST, reserved1) == 60);

// Owner check 0x222400 and process reset 0x222424.
struct PROCESS_REQUEST {
    ULONG status;
    ULONG processId;
};
static_assert(sizeof(PROCESS_REQUEST) == 8);

// Digital I/O 0x2224B0, 0x2224B4, 0x2224B8.
struct DIO_REQUEST {
    ULONG status;
    ULONG reserved0;
    ULONG filterValue;        // digital-input filter value
    USHORT bitNumber;         // the filter request writes 0 here
    USHORT portNumber;        // byte number
    USHORT inputValue;        // reply: bit or byte read
    USHORT outputValue;       // bit or byte to write
    USHORT setGet;            // 1 input or get, 0 output or set
    USHORT reserved1;
};
static_assert(sizeof(DIO_REQUEST) == 24);
static_assert(offsetof(DIO_REQUEST, bitNumber) == 12 && offsetof(DIO_REQUEST, setGet) == 20);

// Model information 0x223800.
struct MODEL_INFO_REQUEST {
    WCHAR modelText[100];     // reply: the device description
    ULONG infoCode;
    ULONG status;
};
static_assert(sizeof(MODEL_INFO_REQUEST) == 208 && offsetof(MODEL_INFO_REQUEST, infoCode) == 200);

// Identification register 0x223804. Only idValue goes back to the caller.
struct ID_REGISTER_REQUEST {
    ULONG idValue;
    ULONG status;
};
static_assert(sizeof(ID_REGISTER_REQUEST) == 8);
inline constexpr ULONG ID_REGISTER_REPLY_SIZE = 4;
