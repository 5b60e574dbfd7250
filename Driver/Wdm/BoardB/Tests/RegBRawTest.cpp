// Port access by full address: the primitives, and the range-checked access made for a
// caller, which must never leave the device's own port range.
#include "BoardBFixture.h"

namespace regbtest {
namespace {

TEST_F(BoardBTest, PrimitivesReachTheFullPortAddress)
{
    // Model 10 is seeded so that the dword at offset 168 reads back a known value. The primitives
    // take no model code, so the caller must pass the complete port address.
    Use(10).SetBoardInfo(0x12345678);
    EXPECT_EQ(RegBInDword(kBase + 168), 0x12345678u);
    RegBOutDword(kBase + 48, 0xA5);
    RegBOutWord(kBase + 16, 0x1234);
    EXPECT_EQ(RegBInWord(kBase + 136), 0u);
    // The port number is taken modulo 65536.
    EXPECT_EQ(RegBInDword(0x10000u + kBase + 168), 0x12345678u);
    // The read through 0x10000 + kBase + 168 is logged exactly like the first one, which shows
    // that the upper half of the address is dropped.
    EXPECT_EQ(Traffic(), (std::vector<Io>{R(4, 168), W(4, 48, 0xA5), W(2, 16, 0x1234), R(2, 136), R(4, 168)}));
    EXPECT_EQ(Board().DigitalOutput(), 0xA5u);
}

struct RawCase {
    const char* name;
    // The window the caller may use: its first port and its length in ports.
    REGB_PORT_RANGE range;
    ULONG offset;
    ULONG width;
    // The result expected of both the read and the write, since the two must apply the same
    // checks.
    NTSTATUS status;
};

// GoogleTest finds this by the argument's namespace and shows the case name in its messages.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

// Window 0 of the board is 200 ports long here; the board sits at kBase.
constexpr REGB_PORT_RANGE kWindow = {kBase, 200};

// An access fits when offset plus width stays within the length: 196 + 4 = 200 passes, 197 + 4 =
// 201 does not. 0xFFFFFFFF + 4 would wrap to 3 in 32 bits and seem to fit. A range at 0xFFF0 with
// offset 0x10 lies inside its own length, but reaches port 0x10000, beyond the 16-bit port space.
const RawCase kRawCases[] = {
    {"FirstByte", kWindow, 0, 1, STATUS_SUCCESS},
    {"LastDword", kWindow, 196, 4, STATUS_SUCCESS},
    {"LastWord", kWindow, 198, 2, STATUS_SUCCESS},
    {"DwordCrossingTheEnd", kWindow, 197, 4, STATUS_ACCESS_DENIED},
    {"WordCrossingTheEnd", kWindow, 199, 2, STATUS_ACCESS_DENIED},
    {"JustPastTheEnd", kWindow, 200, 1, STATUS_ACCESS_DENIED},
    {"FarOutside", kWindow, 0xFFFF, 1, STATUS_ACCESS_DENIED},
    {"OffsetThatWouldWrapTheSum", kWindow, 0xFFFFFFFF, 4, STATUS_ACCESS_DENIED},
    {"RangeTheDeviceLacks", {0, 0}, 0, 1, STATUS_ACCESS_DENIED},
    {"RangeRunningPastThePortSpace", {0xFFF0, 0x100}, 0x10, 2, STATUS_ACCESS_DENIED},
    {"WidthThree", kWindow, 0, 3, STATUS_INVALID_PARAMETER},
    {"WidthZero", kWindow, 0, 0, STATUS_INVALID_PARAMETER},
};

class RegBRawTest : public BoardBTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RegBRawTest, AccessesOnlyInsideTheDeviceRange)
{
    const RawCase& c = GetParam();
    Use(11).SetDigitalInput(0x0000000F);
    // The count belongs to a shared instance, so only its change during this test matters.
    const uint64_t strayBefore = hw::IoSpace::Instance().UnclaimedAccesses();

    // A marker that a refused read must leave in place.
    ULONG value = 0xDEADBEEF;
    EXPECT_EQ(RegBRawRead(&c.range, c.offset, c.width, &value), c.status);
    EXPECT_EQ(RegBRawWrite(&c.range, c.offset, c.width, 0x11), c.status);

    const std::vector<Io> traffic = Traffic();
    if (c.status == STATUS_SUCCESS) {
        EXPECT_EQ(traffic, (std::vector<Io>{R(c.width, c.offset), W(c.width, c.offset, 0x11)}));
        EXPECT_NE(value, 0xDEADBEEFu);
    } else {
        EXPECT_TRUE(traffic.empty());
        EXPECT_EQ(value, 0xDEADBEEFu);
    }
    // Traffic shows what reached the board; this count covers accesses that hit ports no device
    // claims.
    EXPECT_EQ(hw::IoSpace::Instance().UnclaimedAccesses(), strayBefore);
}

INSTANTIATE_TEST_SUITE_P(Ranges, RegBRawTest, ::testing::ValuesIn(kRawCases), [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(BoardBTest, RawReadAnswersWhatTheBoardHolds)
{
    Use(11).SetDigitalInput(0x0000000A);
    ULONG value = 0;
    ASSERT_EQ(RegBRawRead(&kWindow, 16, 4, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0xAu);
    ASSERT_EQ(RegBRawRead(&kWindow, 16, 1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0xAu);
    ASSERT_EQ(RegBRawWrite(&kWindow, 24, 4, 0x3), STATUS_SUCCESS);
    // On model 11 offset 24 is the digital output, so the raw write shows up on the lines.
    EXPECT_EQ(Board().DigitalOutput(), 0x3u);
    // A null range or null result pointer is a parameter error, not a denied access.
    EXPECT_EQ(RegBRawRead(nullptr, 0, 4, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RegBRawRead(&kWindow, 0, 4, nullptr), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace regbtest
