// The analog-input request family as its callers know it, one row per code: the block's bytes
// for 64- and 32-bit callers, where its status lies for each, and how the request is served.
// Written from the interface the callers use, not read from the driver's table.
#pragma once

#include "Base/Types.h"

namespace wdm2_test {

enum class AiServed : unsigned char {
    Buffered,   // the block in and out, answered at once
    Event,      // the unit's events: unlisted codes (success, no bytes) until the events exist
    Direct,     // the direct transfer: its block in, the caller's buffer held
};

struct AiFamilyRow {
    ULONG code;
    ULONG bytes64;
    ULONG bytes32;
    ULONG status64;   // offset of the status field
    ULONG status32;
    AiServed served = AiServed::Buffered;
};

// Shapes shared by several codes: {bytes, status offset}, the same for both callers.
struct AiShape {
    ULONG bytes;
    ULONG status;
};
inline constexpr AiShape kV16{8, 4}, kV32{8, 4}, kS{4, 0}, kST{8, 4}, kCH{8, 4}, kCR{12, 8}, kCLK{16, 8},
    kLVL{16, 12}, kWIN{20, 16}, kADJ{16, 12}, kBLK{12, 8};

constexpr AiFamilyRow Shaped(ULONG code, AiShape shape, AiServed served = AiServed::Buffered)
{
    return {code, shape.bytes, shape.bytes, shape.status, shape.status, served};
}
constexpr AiFamilyRow OwnBlock(ULONG code, ULONG bytes, ULONG status) { return {code, bytes, bytes, status, status}; }

// clang-format off
inline constexpr AiFamilyRow kAiFamily[] = {
    Shaped(0x222100, kADJ), Shaped(0x222104, kADJ), Shaped(0x222108, kADJ), Shaped(0x22210C, kADJ),
    OwnBlock(0x222134, 3088, 3080),
    OwnBlock(0x222190, 12, 8), OwnBlock(0x222194, 16, 12), OwnBlock(0x222198, 1032, 1028), OwnBlock(0x22219C, 1544, 1540),
    Shaped(0x2221A0, kV16), Shaped(0x2221A4, kV16), Shaped(0x2221A8, kV16), Shaped(0x2221AC, kV16), Shaped(0x2221B0, kV16),
    Shaped(0x2221B4, kV16), Shaped(0x2221B8, kCH), Shaped(0x2221BC, kCH), Shaped(0x2221C0, kCH), Shaped(0x2221C4, kCH),
    Shaped(0x2221C8, kCR), Shaped(0x2221CC, kCR), Shaped(0x2221D0, kV16), Shaped(0x2221D4, kV16),
    {0x2221D8, 24, 16, 20, 12},
    Shaped(0x2221DC, kV32), Shaped(0x2221E0, kV16), Shaped(0x2221E4, kV16), Shaped(0x2221E8, kV16), Shaped(0x2221EC, kV32),
    Shaped(0x2221F0, kV32), Shaped(0x2221F4, kV32), Shaped(0x2221F8, kV32), Shaped(0x2221FC, kV16), Shaped(0x222200, kV16),
    Shaped(0x222204, kCLK), Shaped(0x222208, kCLK), Shaped(0x22220C, kCLK), Shaped(0x222210, kCLK),
    Shaped(0x222214, kV16), Shaped(0x222218, kV16), Shaped(0x22221C, kV16), Shaped(0x222220, kV16),
    Shaped(0x222224, kLVL), Shaped(0x222228, kLVL), Shaped(0x22222C, kLVL), Shaped(0x222230, kLVL),
    Shaped(0x222234, kWIN), Shaped(0x222238, kWIN), Shaped(0x22223C, kWIN), Shaped(0x222240, kWIN),
    Shaped(0x222244, kWIN), Shaped(0x222248, kWIN), Shaped(0x22224C, kWIN), Shaped(0x222250, kWIN),
    Shaped(0x222254, kV16), Shaped(0x222258, kV16), Shaped(0x22225C, kV32), Shaped(0x222260, kV32),
    Shaped(0x222264, kLVL), Shaped(0x222268, kLVL), Shaped(0x22226C, kLVL), Shaped(0x222270, kLVL),
    Shaped(0x222274, kWIN), Shaped(0x222278, kWIN), Shaped(0x22227C, kWIN), Shaped(0x222280, kWIN),
    Shaped(0x222284, kWIN), Shaped(0x222288, kWIN), Shaped(0x22228C, kWIN), Shaped(0x222290, kWIN),
    Shaped(0x222294, kV32), Shaped(0x222298, kV32),
    Shaped(0x22229C, kV32, AiServed::Event), Shaped(0x2222A0, kV32, AiServed::Event), Shaped(0x2222A4, kV32, AiServed::Event),
    Shaped(0x2222A8, kV32, AiServed::Event), Shaped(0x2222AC, kV32, AiServed::Event), Shaped(0x2222B0, kV32, AiServed::Event),
    Shaped(0x2222B4, kST), Shaped(0x2222B8, kS), Shaped(0x2222BC, kV32), Shaped(0x2222C0, kV32), Shaped(0x2222C4, kV32),
    Shaped(0x2222C8, kV32), Shaped(0x2222CC, kV32), Shaped(0x2222D0, kV32), Shaped(0x2222D4, kV32),
    {0x2222D8, 24, 16, 20, 12},
    {0x2222DC, 544, 532, 536, 528},
    Shaped(0x2222E0, kS), Shaped(0x2222E4, kS), Shaped(0x2222E8, kCR),
    Shaped(0x2222F0, kS, AiServed::Event), {0x2222F4, 2056, 2056, 2052, 2052, AiServed::Event}, Shaped(0x2222F8, kS, AiServed::Event),
    Shaped(0x2222FC, kS), Shaped(0x222300, kBLK), Shaped(0x222304, kBLK), OwnBlock(0x222308, 5648, 5640), OwnBlock(0x22230C, 5648, 5640),
    {0x22E2ED, 8, 8, 4, 4, AiServed::Direct},
};
// clang-format on
static_assert(sizeof kAiFamily / sizeof kAiFamily[0] == 101, "the family's 101 codes");

inline const AiFamilyRow* AiFamilyRowOf(ULONG code)
{
    for (const AiFamilyRow& row : kAiFamily)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace wdm2_test
