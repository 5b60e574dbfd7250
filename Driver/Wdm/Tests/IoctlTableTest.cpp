// The routing table against the device-control interface written out here, code by code: every
// code of the driver once, with its kind, the block a request must carry and the size of the
// reply, for 64-bit and 32-bit callers. The list is the interface's own, not the driver's table,
// so a wrong code, kind or size in either shows as a difference.
#include "IoctlTable.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// One row of the list, built positionally by the helpers below. The four sizes share one type, so
// swapping two of them in a braced initializer still compiles. The order is both block sizes, then
// both reply sizes, with the 64-bit caller first in each pair.
struct Expected {
    // The full 32-bit control code, used twice: it must equal the code of the table row at the
    // same index, and it is the key handed to IoctlFind.
    ULONG code;
    IoctlKind kind;
    // Zero stands for a code that needs no block, as in the bus-master rows. The width matters:
    // the largest block in the list is 163864 bytes, which would not fit in 16 bits.
    ULONG block64, block32;   // bytes the request's input must carry
    // Kept apart from the block size because one does not follow from the other. An AiWait request
    // must carry 2248 or 2232 bytes, yet its reply is 0.
    ULONG reply64, reply32;   // Information when it completes
    // Compared only for rows of kind BmCancel; the 0 in the BmTransfer rows is never checked
    // against the table. The default lets initializers with six values leave it out.
    USHORT direction = 0;     // bus-master cancel: 1 analog input, 2 analog output
};

// The family blocks in the two caller layouts.
struct Sizes {
    // Passed as a pair so that a family's two sizes are written once and every row of that family
    // picks them up together.
    ULONG bytes64, bytes32;
};
// The two layouts differ by 16 bytes here, as they do for kAo and kCnt, while kTm differs by only
// 8, so one size cannot be worked out from the other by a common offset. The numbers are literals
// rather than sizeof expressions, so a changed structure in the driver cannot silently change what
// is expected here.
constexpr Sizes kAi{2248, 2232};
// 2204 is not a multiple of 8, and neither is the 1084 of kTm. A structure that aligns an 8-byte
// member naturally has a size divisible by 8, so these totals cannot be rounded up to such a
// boundary without breaking the comparison.
constexpr Sizes kAo{2204, 2188};
constexpr Sizes kCnt{1120, 1104};
constexpr Sizes kTm{1084, 1076};

// One layout for every caller; the whole block comes back.
constexpr Expected InPlace(ULONG code, IoctlKind kind, ULONG bytes) { return {code, kind, bytes, bytes, bytes, bytes}; }
// Converted in and out: the caller's block size both ways.
constexpr Expected Family(ULONG code, IoctlKind kind, Sizes s)
{
    // Block and reply get the same pair. Family(0x222190, IoctlKind::Ai, kAi) gives block 2248 and
    // 2232, reply 2248 and 2232, and direction 0.
    return {code, kind, s.bytes64, s.bytes32, s.bytes64, s.bytes32};
}
// An event wait carries its family's block; nothing comes back.
constexpr Expected Wait(ULONG code, IoctlKind kind, Sizes s) { return {code, kind, s.bytes64, s.bytes32, 0, 0}; }
// The bus-master codes carry no block.
constexpr Expected BusMaster(ULONG code, IoctlKind kind, USHORT direction)
{
    // The only helper that sets the direction. BusMaster(0x222254, IoctlKind::BmCancel, 1) gives
    // four zero sizes and direction 1; the BmTransfer rows pass 0.
    return {code, kind, 0, 0, 0, 0, direction};
}

// Rows stand in strictly ascending order of code, and the first test pairs them with the table by
// index. A new code therefore goes in at its numeric place, and the count in that test goes up
// with it. In the usual CTL_CODE layout the low two bits are the transfer method, the next twelve
// the function and the two above those the access. So 0x222000 is function 0x800, buffered, any
// access, while 0x22E251 is function 0x894, direct input, read and write access. The name after
// each row is only a label that no test checks.
const Expected kCodes[] = {
    InPlace(0x222000, IoctlKind::Dev, 68),                  // IOCTL_DEV_OPEN
    InPlace(0x222004, IoctlKind::Dev, 68),                  // IOCTL_DEV_CLOSE
    InPlace(0x222008, IoctlKind::Dev, 68),                  // IOCTL_DEV_CHECK_IDLE
    InPlace(0x22200C, IoctlKind::Dev, 68),                  // IOCTL_DEV_RESET_DEVICE
    InPlace(0x222010, IoctlKind::Dev, 68),                  // IOCTL_DEV_PORT_IO
    InPlace(0x222014, IoctlKind::Dev, 68),                  // IOCTL_DEV_CONTROL_FILTER
    InPlace(0x222018, IoctlKind::Dev, 68),                  // IOCTL_ECU_SIGNAL
    InPlace(0x22201C, IoctlKind::Dev, 68),                  // IOCTL_DEV_GET_PORT_BASES
    InPlace(0x222020, IoctlKind::Dev, 68),                  // IOCTL_DEV_GET_REVISION
    InPlace(0x222024, IoctlKind::Dev, 68),                  // IOCTL_DEV_GET_PCI_CONFIG_BYTE
    Family(0x222190, IoctlKind::Ai, kAi),                   // IOCTL_AI_INPUT_METHOD
    Family(0x222194, IoctlKind::Ai, kAi),                   // IOCTL_AI_CHANNELS
    Family(0x222198, IoctlKind::Ai, kAi),                   // IOCTL_AI_RANGE
    Family(0x22219C, IoctlKind::Ai, kAi),                   // IOCTL_AI_SET_RANGE_ALL
    Family(0x2221A0, IoctlKind::Ai, kAi),                   // IOCTL_AI_MEMORY_TYPE
    Family(0x2221A4, IoctlKind::Ai, kAi),                   // IOCTL_AI_REPEAT_TIMES
    Family(0x2221A8, IoctlKind::Ai, kAi),                   // IOCTL_AI_CLOCK_TYPE
    Family(0x2221AC, IoctlKind::Ai, kAi),                   // IOCTL_AI_SAMPLING_CLOCK
    Family(0x2221B0, IoctlKind::Ai, kAi),                   // IOCTL_AI_START_TRIGGER
    Family(0x2221B4, IoctlKind::Ai, kAi),                   // IOCTL_AI_START_LEVEL
    Family(0x2221B8, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP_TRIGGER
    Family(0x2221BC, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP_TIMES
    Family(0x2221C0, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP_LEVEL
    Family(0x2221C4, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP_DELAY_TIMES
    Family(0x2221C8, IoctlKind::Ai, kAi),                   // IOCTL_AI_EVENT
    Family(0x2221CC, IoctlKind::Ai, kAi),                   // IOCTL_AI_EVENT_SAMPLING_TIMES
    Family(0x2221D0, IoctlKind::Ai, kAi),                   // IOCTL_AI_START
    Family(0x2221D4, IoctlKind::Ai, kAi),                   // IOCTL_AI_SINGLE
    Family(0x2221D8, IoctlKind::Ai, kAi),                   // IOCTL_AI_MULTI
    Family(0x2221E0, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP
    Family(0x2221E4, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_STATUS
    Family(0x2221E8, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_SAMPLING_COUNT
    Family(0x2221EC, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_REPEAT_COUNT
    Family(0x2221F0, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_STOP_TRIGGER_COUNT
    Family(0x2221F4, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_SAMPLING_DATA
    Family(0x2221F8, IoctlKind::Ai, kAi),                   // IOCTL_AI_RESET_STATUS
    Family(0x2221FC, IoctlKind::Ai, kAi),                   // IOCTL_AI_RESET_MEMORY
    Family(0x222200, IoctlKind::Ai, kAi),                   // IOCTL_AI_QUERY_CHANNELS
    Family(0x222204, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_RESOLUTION
    Family(0x222208, IoctlKind::Ai, kAi),                   // IOCTL_AI_MEMORY_SIZE
    Family(0x22220C, IoctlKind::Ai, kAi),                   // IOCTL_AI_EX_CONVERSION
    Family(0x222210, IoctlKind::Ai, kAi),                   // IOCTL_AI_CHANNEL_SEQUENCE
    Family(0x222214, IoctlKind::Ai, kAi),                   // IOCTL_AI_SET_CALLBACK_PROC
    Family(0x222218, IoctlKind::Ai, kAi),                   // IOCTL_AI_TRANSFER_MODE
    Family(0x22221C, IoctlKind::Ai, kAi),                   // IOCTL_AI_SET_TRANSFER_DATA
    Family(0x222220, IoctlKind::Ai, kAi),                   // IOCTL_AI_ATTACHED_DATA
    Family(0x222224, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_SAMPLING_DATA_SIZE
    Family(0x222228, IoctlKind::Ai, kAi),                   // IOCTL_AI_START_IN_RANGE
    Family(0x22222C, IoctlKind::Ai, kAi),                   // IOCTL_AI_START_OUT_RANGE
    Family(0x222230, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP_IN_RANGE
    Family(0x222234, IoctlKind::Ai, kAi),                   // IOCTL_AI_STOP_OUT_RANGE
    Family(0x222238, IoctlKind::Ai, kAi),                   // IOCTL_AI_EVENT_TRANSFER_TIMES
    Family(0x22223C, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_TRANSFER_COUNT
    Family(0x222240, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_TRANSFER_LAP
    Family(0x222244, IoctlKind::Ai, kAi),                   // IOCTL_AI_GET_STOP_TRIGGER_TRANSFER_COUNT
    Family(0x222248, IoctlKind::Ai, kAi),                   // IOCTL_AI_ADJUSTMENT
    Family(0x22224C, IoctlKind::Ai, kAi),                   // IOCTL_AI_DEFAULT_ADJUSTMENT
    BusMaster(0x222254, IoctlKind::BmCancel, 1),            // IOCTL_AI_BM_CANCEL
    Family(0x222258, IoctlKind::Ai, kAi),                   // IOCTL_AI_FUNC_200
    Family(0x22225C, IoctlKind::Ai, kAi),                   // IOCTL_AI_FUNC_202
    Family(0x222260, IoctlKind::Ai, kAi),                   // IOCTL_AI_FUNC_203
    Family(0x222264, IoctlKind::Ai, kAi),                   // IOCTL_AI_FUNC_205
    Family(0x222268, IoctlKind::Ai, kAi),                   // IOCTL_AI_FUNC_208
    Family(0x222324, IoctlKind::Ao, kAo),                   // IOCTL_AO_CHANNELS
    Family(0x222328, IoctlKind::Ao, kAo),                   // IOCTL_AO_RANGE
    Family(0x22232C, IoctlKind::Ao, kAo),                   // IOCTL_AO_SET_RANGE_ALL
    Family(0x222330, IoctlKind::Ao, kAo),                   // IOCTL_AO_MEMORY_TYPE
    Family(0x222334, IoctlKind::Ao, kAo),                   // IOCTL_AO_REPEAT_TIMES
    Family(0x222338, IoctlKind::Ao, kAo),                   // IOCTL_AO_CLOCK_TYPE
    Family(0x22233C, IoctlKind::Ao, kAo),                   // IOCTL_AO_SAMPLING_CLOCK
    Family(0x222340, IoctlKind::Ao, kAo),                   // IOCTL_AO_START_TRIGGER
    Family(0x222344, IoctlKind::Ao, kAo),                   // IOCTL_AO_STOP_TRIGGER
    Family(0x222348, IoctlKind::Ao, kAo),                   // IOCTL_AO_SAMPLING_DATA
    Family(0x22234C, IoctlKind::Ao, kAo),                   // IOCTL_AO_EVENT
    Family(0x222350, IoctlKind::Ao, kAo),                   // IOCTL_AO_EVENT_SAMPLING_TIMES
    Family(0x222354, IoctlKind::Ao, kAo),                   // IOCTL_AO_START
    Family(0x222358, IoctlKind::Ao, kAo),                   // IOCTL_AO_SINGLE
    Family(0x22235C, IoctlKind::Ao, kAo),                   // IOCTL_AO_MULTI
    Family(0x222364, IoctlKind::Ao, kAo),                   // IOCTL_AO_STOP
    Family(0x222368, IoctlKind::Ao, kAo),                   // IOCTL_AO_ENABLE
    Family(0x22236C, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_STATUS
    Family(0x222370, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_SAMPLING_COUNT
    Family(0x222374, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_REPEAT_COUNT
    Family(0x222378, IoctlKind::Ao, kAo),                   // IOCTL_AO_RESET_STATUS
    Family(0x22237C, IoctlKind::Ao, kAo),                   // IOCTL_AO_RESET_MEMORY
    Family(0x222380, IoctlKind::Ao, kAo),                   // IOCTL_AO_QUERY_CHANNELS
    Family(0x222384, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_RESOLUTION
    Family(0x222388, IoctlKind::Ao, kAo),                   // IOCTL_AO_MEMORY_SIZE
    Family(0x22238C, IoctlKind::Ao, kAo),                   // IOCTL_AO_EX_CONVERSION
    Family(0x222390, IoctlKind::Ao, kAo),                   // IOCTL_AO_SET_CALLBACK_PROC
    Family(0x222394, IoctlKind::Ao, kAo),                   // IOCTL_AO_TRANSFER_MODE
    Family(0x222398, IoctlKind::Ao, kAo),                   // IOCTL_AO_SET_TRANSFER_DATA
    Family(0x22239C, IoctlKind::Ao, kAo),                   // IOCTL_AO_ATTACHED_DATA
    Family(0x2223A0, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_SAMPLING_DATA_SIZE
    Family(0x2223A4, IoctlKind::Ao, kAo),                   // IOCTL_AO_EVENT_TRANSFER_TIMES
    Family(0x2223A8, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_TRANSFER_COUNT
    Family(0x2223AC, IoctlKind::Ao, kAo),                   // IOCTL_AO_GET_TRANSFER_LAP
    Family(0x2223B0, IoctlKind::Ao, kAo),                   // IOCTL_AO_ADJUSTMENT
    Family(0x2223B4, IoctlKind::Ao, kAo),                   // IOCTL_AO_DEFAULT_ADJUSTMENT
    BusMaster(0x2223BC, IoctlKind::BmCancel, 2),            // IOCTL_AO_BM_CANCEL
    Family(0x2223C0, IoctlKind::Ao, kAo),                   // IOCTL_AO_FUNC_357
    Family(0x2223C4, IoctlKind::Ao, kAo),                   // IOCTL_AO_FUNC_358
    Family(0x2223CC, IoctlKind::Ao, kAo),                   // IOCTL_AO_QUERY_MEMORY_TYPE
    InPlace(0x222400, IoctlKind::Process, 8),               // IOCTL_DEV_CHECK_OWNER
    Wait(0x222404, IoctlKind::AiWait, kAi),                 // IOCTL_AI_WAIT_EVENT
    Family(0x222408, IoctlKind::Ai, kAi),                   // IOCTL_AI_FETCH_EVENT
    Wait(0x22240C, IoctlKind::AoWait, kAo),                 // IOCTL_AO_WAIT_EVENT
    Family(0x222410, IoctlKind::Ao, kAo),                   // IOCTL_AO_FETCH_EVENT
    Wait(0x222414, IoctlKind::CntWait, kCnt),               // IOCTL_CNT_WAIT_EVENT
    Family(0x222418, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_FETCH_EVENT
    Wait(0x22241C, IoctlKind::TmWait, kTm),                 // IOCTL_TM_WAIT_EVENT
    Family(0x222420, IoctlKind::Tm, kTm),                   // IOCTL_TM_FETCH_EVENT
    InPlace(0x222424, IoctlKind::Process, 8),               // IOCTL_DEV_RESET_PROCESS
    InPlace(0x2224B0, IoctlKind::Dio, 24),                  // IOCTL_DIO_BIT
    InPlace(0x2224B4, IoctlKind::Dio, 24),                  // IOCTL_DIO_BYTE
    InPlace(0x2224B8, IoctlKind::Dio, 24),                  // IOCTL_DIO_DI_FILTER
    Family(0x222640, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_COMPARISON_MODE
    Family(0x222644, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_SET_PRESET_REG
    Family(0x222648, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_SET_COMPARISON_REG
    Family(0x22264C, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_INPUT_SIGNAL
    Family(0x222650, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_EVENT
    Family(0x222654, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_SET_CALLBACK_PROC
    Family(0x222658, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_FILTER
    Family(0x22265C, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_START
    Family(0x222660, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_STOP
    Family(0x222664, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_PRESET
    Family(0x222668, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_GET_STATUS
    Family(0x22266C, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_GET_COUNT
    Family(0x222670, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_RESET_STATUS
    Family(0x222674, IoctlKind::Cnt, kCnt),                 // IOCTL_CNT_QUERY_CHANNELS
    Family(0x2227D0, IoctlKind::Tm, kTm),                   // IOCTL_TM_EVENT
    Family(0x2227D4, IoctlKind::Tm, kTm),                   // IOCTL_TM_SET_CALLBACK_PROC
    Family(0x2227D8, IoctlKind::Tm, kTm),                   // IOCTL_TM_START_TIMER
    Family(0x2227DC, IoctlKind::Tm, kTm),                   // IOCTL_TM_STOP_TIMER
    Family(0x2227E0, IoctlKind::Tm, kTm),                   // IOCTL_TM_START_COUNT
    Family(0x2227E4, IoctlKind::Tm, kTm),                   // IOCTL_TM_STOP_COUNT
    Family(0x2227E8, IoctlKind::Tm, kTm),                   // IOCTL_TM_LAP_COUNT
    Family(0x2227EC, IoctlKind::Tm, kTm),                   // IOCTL_TM_RESET_COUNT
    Family(0x2227F0, IoctlKind::Tm, kTm),                   // IOCTL_TM_WAIT
    Family(0x2227F4, IoctlKind::Tm, kTm),                   // IOCTL_TM_FUNC_710
    InPlace(0x223800, IoctlKind::ModelInfo, 208),           // IOCTL_DEV_GET_MODEL_INFO
    InPlace(0x223804, IoctlKind::IdRegister, 4),            // IOCTL_DEV_GET_ID_REGISTER
    InPlace(0x22400C, IoctlKind::Cntm, 24),                 // IOCTL_CNTM_FUNC_3
    InPlace(0x224010, IoctlKind::Cntm, 24),                 // IOCTL_CNTM_FUNC_4
    InPlace(0x224014, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_5
    InPlace(0x224018, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_6
    InPlace(0x22401C, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_7
    InPlace(0x224020, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_8
    InPlace(0x224024, IoctlKind::Cntm, 24),                 // IOCTL_CNTM_FUNC_9
    InPlace(0x224028, IoctlKind::Cntm, 24),                 // IOCTL_CNTM_FUNC_10
    InPlace(0x22402C, IoctlKind::Cntm, 56),                 // IOCTL_CNTM_FUNC_11
    InPlace(0x224030, IoctlKind::Cntm, 56),                 // IOCTL_CNTM_FUNC_12
    InPlace(0x224034, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_13
    InPlace(0x224038, IoctlKind::Cntm, 20),                 // IOCTL_CNTM_FUNC_14
    InPlace(0x22403C, IoctlKind::Cntm, 16),                 // IOCTL_CNTM_FUNC_15
    InPlace(0x224040, IoctlKind::CntmInputDiByte, 8),       // IOCTL_CNTM_INPUT_DI_BYTE
    {0x224044, IoctlKind::Cntm, 136, 120, 136, 120},        // IOCTL_CNTM_GET_DEVICE_INFO
    InPlace(0x224048, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_18
    InPlace(0x224050, IoctlKind::Cntm, 16),                 // IOCTL_CNTM_FUNC_20
    InPlace(0x224054, IoctlKind::Cntm, 16),                 // IOCTL_CNTM_FUNC_21
    InPlace(0x224058, IoctlKind::Cntm, 12),                 // IOCTL_CNTM_FUNC_22
    InPlace(0x22405C, IoctlKind::Cntm, 12),                 // IOCTL_CNTM_FUNC_23
    InPlace(0x224060, IoctlKind::Cntm, 24),                 // IOCTL_CNTM_FUNC_24
    InPlace(0x224064, IoctlKind::CntmReadStatusEx, 12),     // IOCTL_CNTM_FUNC_25
    InPlace(0x224068, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_26
    InPlace(0x22406C, IoctlKind::Cntm, 12),                 // IOCTL_CNTM_FUNC_27
    InPlace(0x224070, IoctlKind::Cntm, 12),                 // IOCTL_CNTM_FUNC_28
    InPlace(0x224074, IoctlKind::Cntm, 8),                  // IOCTL_CNTM_FUNC_29
    InPlace(0x224078, IoctlKind::Cntm, 104),                // IOCTL_CNTM_FUNC_30
    InPlace(0x2240A0, IoctlKind::CntmWait, 8),              // IOCTL_CNTM_WAIT_NOTIFY
    InPlace(0x2240A4, IoctlKind::Cntm, 163864),             // IOCTL_CNTM_FETCH_NOTIFY
    BusMaster(0x22E251, IoctlKind::BmTransfer, 0),          // IOCTL_AI_BM_TRANSFER
    BusMaster(0x22E3B9, IoctlKind::BmTransfer, 0),          // IOCTL_AO_BM_TRANSFER
};

// Walks the list and the table side by side, index by index, then looks each code up through
// IoctlFind. This covers both the contents of the rows and the search over them. Equal lengths and
// equal codes at every index together leave no room for a missing, extra or repeated row.
TEST(IoctlTable, HoldsEveryCodeOnceWithItsKindBlockAndReply)
{
    // Stops the build when a row is added to or dropped from the list without this number being
    // changed too, so an accidental edit of the list shows before any test runs.
    static_assert(std::size(kCodes) == 173);
    const IoctlRows rows = IoctlAllRows();
    // ASSERT rather than EXPECT, because the loop indexes the table up to the length of the list;
    // with a shorter table it would read past the end. std::ssize gives a signed count, matching
    // the signed result of the subtraction.
    ASSERT_EQ(rows.end - rows.begin, std::ssize(kCodes));
    for (size_t i = 0; i < std::size(kCodes); ++i) {
        const Expected& e = kCodes[i];
        // Must stay a reference: the last check of the loop compares its address with the pointer
        // from IoctlFind, and a local copy would have a different address.
        const IoctlRow& row = rows.begin[i];
        // Adds the code to every failure reported during this pass of the loop, since the size
        // checks on their own would print two numbers without saying which row they belong to. Hex
        // matches the way the list is written.
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << e.code);
        // Because the list ascends strictly, equality at every index also proves that the table is
        // sorted and free of duplicates. A row missing from the middle of the table would shift
        // the rest, so one slip can show up as many failures here.
        EXPECT_EQ(row.code, e.code) << "the table holds the codes in order, each once";
        // The casts make a failure print both kinds as plain integers.
        EXPECT_EQ(static_cast<int>(row.kind), static_cast<int>(e.kind));
        // The argument of For tells whether the caller is 32-bit: false selects the 64-bit size
        // and true the 32-bit one. For 0x22241C the two block checks expect 1084 and 1076.
        EXPECT_EQ(row.block.For(false), e.block64);
        EXPECT_EQ(row.block.For(true), e.block32);
        // For the wait codes both replies must be 0 even though the block is not, so a table that
        // reused the block size as the reply size would fail here.
        EXPECT_EQ(row.reply.For(false), e.reply64);
        EXPECT_EQ(row.reply.For(true), e.reply32);
        // The direction has a meaning only for a cancel, 1 for 0x222254 and 2 for 0x2223BC, so
        // whatever the table holds for other kinds is left open.
        if (e.kind == IoctlKind::BmCancel) {
            EXPECT_EQ(row.direction, e.direction);
        }
        // Compares addresses, not contents: the lookup has to return the very element that
        // IoctlAllRows exposes. A lookup that returned an equal row from other storage would fail.
        EXPECT_EQ(IoctlFind(e.code), &row);
    }
}

// The counterpart of the first test: a lookup must match the whole code exactly and give null for
// anything else, not the nearest row.
TEST(IoctlTable, CodesBetweenTheDriversOnesAreNotInIt)
{
    // These are neighbours of real codes: just outside a run, such as 0x221FFC below 0x222000, or
    // in a gap inside one, such as 0x2221DC between 0x2221D8 and 0x2221E0. Two pairs probe the
    // bus-master transfers. 0x222250 has the same function number as 0x22E251 but other access and
    // method bits, and 0x22E250 differs from it only in the method; 0x2223B8 and 0x22E3B8 do the
    // same for 0x22E3B9. A search that ignored those bits would wrongly find a row.
    for (const ULONG code : {0x221FFCu, 0x222028u, 0x2221DCu, 0x222250u, 0x222360u, 0x2223B8u, 0x2223C8u, 0x2224BCu,
                             0x2227F8u, 0x223808u, 0x224008u, 0x22404Cu, 0x22407Cu, 0x2240A8u, 0x22E250u, 0x22E3B8u})
        EXPECT_EQ(IoctlFind(code), nullptr) << std::hex << code;
}

}  // namespace
