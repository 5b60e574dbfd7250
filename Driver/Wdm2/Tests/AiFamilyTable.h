// The analog-input request family as its callers know it, one row per code: the constant and
// its code, the block's bytes for 64- and 32-bit callers, where its status lies for each, how
// its handler departs from the common pattern, and the status codes it may report besides 0 and
// the device error state. Written from the interface the callers use, not read from the
// driver's table; a constant naming another code than its row's does not compile. Two codes
// answer 20002 where the interface lists none: the memory size and the buffer's release are
// refused while the board runs on them (the size is the run's modulus; the board writes the
// buffer), marked "ours" below.
#pragma once

#include "Base/Types.h"
#include "IoctlCodes2.h"

#include <cstddef>
#include <initializer_list>

namespace wdm2_test {

// How a handler departs from the common pattern (error state, device lock, one synchronised
// call, status into the block, completion with the block's bytes).
enum class AiDeviation : unsigned char {
    None,
    LockOnly,              // the board operation under the device lock, no synchronised call
    Release,               // no error-state test: ends the user-buffer transfer whatever the state
    Attach,                // the direct request: held (pending) once attached
    Wait,                  // an event wait: pending once stored
    StartsTheModule,       // drives the bus-master module before the synchronised call
    FlushesAndCompletes,   // flushes the input adapter before, completes event waits after
    FetchPasses,           // no channels: its own code without the lock; one call per pass
    MapsItsResult,         // the routine's internal result turned into the status
};

// The codes a request may report besides 0 and the device error state (20001, the demo row's
// answer, is every request's).
struct AiStatusCodes {
    LONG code[8] = {};
    size_t count = 0;
    constexpr AiStatusCodes(std::initializer_list<LONG> codes)
    {
        for (LONG c : codes) code[count++] = c;
    }
    constexpr bool Has(LONG status) const
    {
        for (size_t i = 0; i < count; ++i)
            if (code[i] == status) return true;
        return false;
    }
};

struct AiFamilyRow {
    const char* constant;
    ULONG code;
    ULONG bytes64;
    ULONG bytes32;
    ULONG status64;   // offset of the status field
    ULONG status32;
    AiDeviation deviation;
    AiStatusCodes codes;
};

// Shapes shared by several codes: {bytes, status offset}, the same for both callers.
struct AiShape {
    ULONG bytes;
    ULONG status;
};
inline constexpr AiShape kV16{8, 4}, kV32{8, 4}, kS{4, 0}, kST{8, 4}, kCH{8, 4}, kCR{12, 8}, kCLK{16, 8},
    kLVL{16, 12}, kWIN{20, 16}, kADJ{16, 12}, kBLK{12, 8};

// The code the row gives, refused at compile time where the constant names another.
constexpr ULONG TheCodeOf(ULONG constant, ULONG code)
{
    if (constant != code) throw "the constant names another code than its row";
    return code;
}

// clang-format off
#define Shaped(constant, code, shape, deviation, ...) \
    AiFamilyRow{#constant, TheCodeOf(constant, code), shape.bytes, shape.bytes, shape.status, shape.status, deviation, AiStatusCodes __VA_ARGS__}
#define Own(constant, code, bytes64, bytes32, status64, status32, deviation, ...) \
    AiFamilyRow{#constant, TheCodeOf(constant, code), bytes64, bytes32, status64, status32, deviation, AiStatusCodes __VA_ARGS__}
inline constexpr AiFamilyRow kAiFamily[] = {
    Shaped(IOCTL2_AI_SET_ADJUSTMENT, 0x222100, kADJ, AiDeviation::MapsItsResult, {20001, 20002, 22200, 22201, 22204, 22205}),
    Shaped(IOCTL2_AI_GET_ADJUSTMENT, 0x222104, kADJ, AiDeviation::MapsItsResult, {20001, 20002, 22210, 22211, 22213, 22215}),
    Shaped(IOCTL2_AI_SET_DEFAULT_ADJUSTMENT, 0x222108, kADJ, AiDeviation::MapsItsResult, {20001, 20002, 22220, 22223, 22224}),
    Shaped(IOCTL2_AI_GET_DEFAULT_ADJUSTMENT, 0x22210C, kADJ, AiDeviation::MapsItsResult, {20001, 20002, 22220, 22221, 22223, 22224}),
    Own(IOCTL2_AI_GET_IMPEDANCE, 0x222134, 3088, 3088, 3080, 3080, AiDeviation::None, {20001, 21040, 22540}),
    Own(IOCTL2_AI_SINGLE, 0x222190, 12, 12, 8, 8, AiDeviation::None, {20001, 20002, 21420, 21421, 21424, 21425}),
    Own(IOCTL2_AI_SINGLE_EX, 0x222194, 16, 16, 12, 12, AiDeviation::None, {20001, 20002, 21420, 21421, 21424, 21425}),
    Own(IOCTL2_AI_MULTI, 0x222198, 1032, 1032, 1028, 1028, AiDeviation::None, {20001, 20002, 21420, 21440, 21441, 21442, 21443}),
    Own(IOCTL2_AI_MULTI_EX, 0x22219C, 1544, 1544, 1540, 1540, AiDeviation::None, {20001, 20002, 21420, 21440, 21441, 21442, 21443}),
    Shaped(IOCTL2_AI_GET_RESOLUTION, 0x2221A0, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_INPUT_METHOD, 0x2221A4, kV16, AiDeviation::None, {20001, 20002, 21000}),
    Shaped(IOCTL2_AI_GET_INPUT_METHOD, 0x2221A8, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_GET_MAX_CHANNELS, 0x2221AC, kV16, AiDeviation::None, {20001, 20002}),
    Shaped(IOCTL2_AI_SET_CHANNELS, 0x2221B0, kV16, AiDeviation::None, {20001, 20002, 21020, 21022}),
    Shaped(IOCTL2_AI_GET_CHANNELS, 0x2221B4, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_CHANNEL_SEQUENCE, 0x2221B8, kCH, AiDeviation::None, {20001, 20002, 21760, 21761}),
    Shaped(IOCTL2_AI_GET_CHANNEL_SEQUENCE, 0x2221BC, kCH, AiDeviation::None, {20001, 21771}),
    Shaped(IOCTL2_AI_FUNC_112, 0x2221C0, kCH, AiDeviation::None, {20001, 21420, 22480}),
    Shaped(IOCTL2_AI_FUNC_113, 0x2221C4, kCH, AiDeviation::None, {20001, 22490}),
    Shaped(IOCTL2_AI_SET_RANGE, 0x2221C8, kCR, AiDeviation::None, {20001, 20002, 21040, 21041, -16}),
    Shaped(IOCTL2_AI_GET_RANGE, 0x2221CC, kCR, AiDeviation::None, {20001, 21040, 21050}),
    Shaped(IOCTL2_AI_SET_TRANSFER_MODE, 0x2221D0, kV16, AiDeviation::None, {20001, 20002, 21960}),
    Shaped(IOCTL2_AI_GET_TRANSFER_MODE, 0x2221D4, kV16, AiDeviation::None, {20001}),
    Own(IOCTL2_AI_SET_TRANSFER_DATA, 0x2221D8, 24, 16, 20, 12, AiDeviation::LockOnly, {20001, 21980, 21981, 21982, 21983, 21984, 21985}),
    Shaped(IOCTL2_AI_SET_ATTACHED_DATA, 0x2221DC, kV32, AiDeviation::None, {20001, 20002, 22001}),
    Shaped(IOCTL2_AI_GET_SAMPLING_DATA_SIZE, 0x2221E0, kV16, AiDeviation::None, {20001, 20002}),
    Shaped(IOCTL2_AI_SET_MEMORY_TYPE, 0x2221E4, kV16, AiDeviation::None, {20001, 20002, 21080}),
    Shaped(IOCTL2_AI_GET_MEMORY_TYPE, 0x2221E8, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_MEMORY_SIZE, 0x2221EC, kV32, AiDeviation::LockOnly, {20001, 20002 /* ours: not while running */}),
    Shaped(IOCTL2_AI_GET_MEMORY_SIZE, 0x2221F0, kV32, AiDeviation::LockOnly, {20001}),
    Shaped(IOCTL2_AI_SET_REPEAT_TIMES, 0x2221F4, kV32, AiDeviation::None, {20001, 20002, 21101}),
    Shaped(IOCTL2_AI_GET_REPEAT_TIMES, 0x2221F8, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_CLOCK_TYPE, 0x2221FC, kV16, AiDeviation::None, {20001, 20002, 21120}),
    Shaped(IOCTL2_AI_GET_CLOCK_TYPE, 0x222200, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_SAMPLING_CLOCK, 0x222204, kCLK, AiDeviation::None, {20001, 21140}),
    Shaped(IOCTL2_AI_GET_SAMPLING_CLOCK, 0x222208, kCLK, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_FUNC_131, 0x22220C, kCLK, AiDeviation::None, {20001, 22240}),
    Shaped(IOCTL2_AI_FUNC_132, 0x222210, kCLK, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_FUNC_133, 0x222214, kV16, AiDeviation::None, {20001, 20002, 22330}),
    Shaped(IOCTL2_AI_FUNC_134, 0x222218, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_START_TRIGGER, 0x22221C, kV16, AiDeviation::None, {20001, 20002, 21160}),
    Shaped(IOCTL2_AI_GET_START_TRIGGER, 0x222220, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_START_LEVEL, 0x222224, kLVL, AiDeviation::None, {20001, 20002, 21180, 21181, 21182, 21183, 21184}),
    Shaped(IOCTL2_AI_GET_START_LEVEL, 0x222228, kLVL, AiDeviation::None, {20001, 20002, 21180}),
    Shaped(IOCTL2_AI_SET_START_LEVEL_EX, 0x22222C, kLVL, AiDeviation::None, {20001, 20002, 21920, 21921, 21922, 21923}),
    Shaped(IOCTL2_AI_GET_START_LEVEL_EX, 0x222230, kLVL, AiDeviation::None, {20001, 20002, 21930}),
    Shaped(IOCTL2_AI_SET_START_IN_RANGE, 0x222234, kWIN, AiDeviation::None, {20001, 20002, 22040, 22041, 22042, 22043, 22044}),
    Shaped(IOCTL2_AI_GET_START_IN_RANGE, 0x222238, kWIN, AiDeviation::None, {20001, 20002, 22050}),
    Shaped(IOCTL2_AI_FUNC_143, 0x22223C, kWIN, AiDeviation::None, {20001, 20002, 22270, 22271, 22272, 22273}),
    Shaped(IOCTL2_AI_FUNC_144, 0x222240, kWIN, AiDeviation::None, {20001, 20002, 22280}),
    Shaped(IOCTL2_AI_SET_START_OUT_RANGE, 0x222244, kWIN, AiDeviation::None, {20001, 20002, 22060, 22061, 22062, 22063, 22064}),
    Shaped(IOCTL2_AI_GET_START_OUT_RANGE, 0x222248, kWIN, AiDeviation::None, {20001, 20002, 22070}),
    Shaped(IOCTL2_AI_FUNC_147, 0x22224C, kWIN, AiDeviation::None, {20001, 20002, 22290, 22291, 22292, 22293}),
    Shaped(IOCTL2_AI_FUNC_148, 0x222250, kWIN, AiDeviation::None, {20001, 20002, 22290}),
    Shaped(IOCTL2_AI_SET_STOP_TRIGGER, 0x222254, kV16, AiDeviation::None, {20001, 20002, 21260}),
    Shaped(IOCTL2_AI_GET_STOP_TRIGGER, 0x222258, kV16, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_STOP_TIMES, 0x22225C, kV32, AiDeviation::None, {20001, 20002, 21281}),
    Shaped(IOCTL2_AI_GET_STOP_TIMES, 0x222260, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_STOP_LEVEL, 0x222264, kLVL, AiDeviation::None, {20001, 20002, 21300, 21301, 21302, 21303, 21304}),
    Shaped(IOCTL2_AI_GET_STOP_LEVEL, 0x222268, kLVL, AiDeviation::None, {20001, 20002, 21300}),
    Shaped(IOCTL2_AI_SET_STOP_LEVEL_EX, 0x22226C, kLVL, AiDeviation::None, {20001, 20002, 21940, 21941, 21942, 21943}),
    Shaped(IOCTL2_AI_GET_STOP_LEVEL_EX, 0x222270, kLVL, AiDeviation::None, {20001, 20002, 21950}),
    Shaped(IOCTL2_AI_SET_STOP_IN_RANGE, 0x222274, kWIN, AiDeviation::None, {20001, 20002, 22080, 22081, 22082, 22083, 22084}),
    Shaped(IOCTL2_AI_GET_STOP_IN_RANGE, 0x222278, kWIN, AiDeviation::None, {20001, 20002, 22090}),
    Shaped(IOCTL2_AI_FUNC_159, 0x22227C, kWIN, AiDeviation::None, {20001, 20002, 22400, 22401, 22402, 22403}),
    Shaped(IOCTL2_AI_FUNC_160, 0x222280, kWIN, AiDeviation::None, {20001, 20002, 22410}),
    Shaped(IOCTL2_AI_SET_STOP_OUT_RANGE, 0x222284, kWIN, AiDeviation::None, {20001, 20002, 22100, 22101, 22102, 22103, 22104}),
    Shaped(IOCTL2_AI_GET_STOP_OUT_RANGE, 0x222288, kWIN, AiDeviation::None, {20001, 20002, 22110}),
    Shaped(IOCTL2_AI_FUNC_163, 0x22228C, kWIN, AiDeviation::None, {20001, 20002, 22420, 22421, 22422, 22423}),
    Shaped(IOCTL2_AI_FUNC_164, 0x222290, kWIN, AiDeviation::None, {20001, 20002, 22430}),
    Shaped(IOCTL2_AI_SET_STOP_DELAY_TIMES, 0x222294, kV32, AiDeviation::None, {20001, 20002, 21361}),
    Shaped(IOCTL2_AI_GET_STOP_DELAY_TIMES, 0x222298, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_EVENT, 0x22229C, kV32, AiDeviation::None, {20001, 20002, 21380}),
    Shaped(IOCTL2_AI_GET_EVENT, 0x2222A0, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, 0x2222A4, kV32, AiDeviation::None, {20001, 20002}),
    Shaped(IOCTL2_AI_GET_EVENT_SAMPLING_TIMES, 0x2222A8, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, 0x2222AC, kV32, AiDeviation::None, {20001, 20002}),
    Shaped(IOCTL2_AI_GET_EVENT_TRANSFER_TIMES, 0x2222B0, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_START, 0x2222B4, kST, AiDeviation::StartsTheModule, {20001, 20002, 21461, 21466, 21469, -16}),
    Shaped(IOCTL2_AI_STOP, 0x2222B8, kS, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_GET_STATUS, 0x2222BC, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_GET_SAMPLING_COUNT, 0x2222C0, kV32, AiDeviation::FlushesAndCompletes, {20001, 22140}),
    Shaped(IOCTL2_AI_GET_STOP_TRIGGER_COUNT, 0x2222C4, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_GET_TRANSFER_COUNT, 0x2222C8, kV32, AiDeviation::None, {20001, 22140}),
    Shaped(IOCTL2_AI_GET_TRANSFER_LAP, 0x2222CC, kV32, AiDeviation::None, {20001, 22140}),
    Shaped(IOCTL2_AI_GET_STOP_TRIGGER_TRANSFER_COUNT, 0x2222D0, kV32, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_GET_REPEAT_COUNT, 0x2222D4, kV32, AiDeviation::None, {20001}),
    Own(IOCTL2_AI_GET_SAMPLING_DATA, 0x2222D8, 24, 16, 20, 12, AiDeviation::FetchPasses, {20001, 21426, 21500, 21580, 21584, 21585}),
    Own(IOCTL2_AI_GET_SAMPLING_DATA_EX, 0x2222DC, 544, 532, 536, 528, AiDeviation::FetchPasses, {20001, 21040, 21050, 21426, 21500, 21881, 21885, 21886}),
    Shaped(IOCTL2_AI_RESET_STATUS, 0x2222E0, kS, AiDeviation::None, {20001, 20002}),
    Shaped(IOCTL2_AI_RESET_MEMORY, 0x2222E4, kS, AiDeviation::None, {20001, 20002}),
    Shaped(IOCTL2_AI_SET_RANGE_ALL, 0x2222E8, kCR, AiDeviation::None, {20001, 20002, 21060, -16}),
    Shaped(IOCTL2_AI_WAIT_EVENT, 0x2222F0, kS, AiDeviation::Wait, {20001}),
    Own(IOCTL2_AI_FETCH_EVENT, 0x2222F4, 2056, 2056, 2052, 2052, AiDeviation::None, {20001}),
    Shaped(IOCTL2_AI_WAIT_EVENT_2, 0x2222F8, kS, AiDeviation::Wait, {20001}),
    Shaped(IOCTL2_AI_BM_CANCEL, 0x2222FC, kS, AiDeviation::Release, {20001, 20002 /* ours: not while the board writes the buffer */}),
    Shaped(IOCTL2_AI_FUNC_192, 0x222300, kBLK, AiDeviation::None, {20001, 20002, 22521, 22522}),
    Shaped(IOCTL2_AI_FUNC_193, 0x222304, kBLK, AiDeviation::None, {20001}),
    Own(IOCTL2_AI_FUNC_194, 0x222308, 5648, 5648, 5640, 5640, AiDeviation::None, {20001, 22550, 22551, 22552, 22553, 22555}),
    Own(IOCTL2_AI_FUNC_195, 0x22230C, 5648, 5648, 5640, 5640, AiDeviation::None, {20001, 22560, 22561, 22562}),
    Own(IOCTL2_AI_BM_TRANSFER, 0x22E2ED, 8, 8, 4, 4, AiDeviation::Attach, {}),
};
#undef Shaped
#undef Own
// clang-format on
static_assert(sizeof kAiFamily / sizeof kAiFamily[0] == 101, "the family's 101 codes");

inline const AiFamilyRow* AiFamilyRowOf(ULONG code)
{
    for (const AiFamilyRow& row : kAiFamily)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace wdm2_test
