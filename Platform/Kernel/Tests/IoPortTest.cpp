// Port and register access: each width reaches the board that claims the port, as one access
// of that width.
#include "IoTestSupport.h"

#include "Hardware/Hardware.h"

#include <algorithm>
#include <vector>

using namespace kernel;

namespace {

// Answers a read with the offset and width it saw; remembers the last write.
struct PortEchoBoard : hw::Board {
    uint32_t PortRead(unsigned, uint32_t offset, unsigned width) override
    {
        ++reads;
        return 0xA0000000u | offset << 8 | width;
    }
    void PortWrite(unsigned, uint32_t offset, unsigned width, uint32_t value) override
    {
        last = {offset, width, value};
    }
    struct Write {
        uint32_t offset;
        unsigned width;
        uint32_t value;
        bool operator==(const Write&) const = default;
    } last{};
    unsigned reads = 0;
};

TEST(IoPortTest, EachWidthReachesTheBoardAsOneAccess)
{
    PortEchoBoard board;
    auto& space = hw::IoSpace::Instance();
    space.Map(0xC000, 0x20, &board, 0);
    const auto port = [](uint32_t p) { return reinterpret_cast<void*>(uintptr_t(p)); };

    EXPECT_EQ(READ_PORT_UCHAR(static_cast<PUCHAR>(port(0xC001))), UCHAR(0x01));   // low byte of the answer
    EXPECT_EQ(READ_PORT_USHORT(static_cast<PUSHORT>(port(0xC002))), USHORT(0x0202));
    EXPECT_EQ(READ_PORT_ULONG(static_cast<PULONG>(port(0xC004))), 0xA0000404u);

    WRITE_PORT_UCHAR(static_cast<PUCHAR>(port(0xC010)), 0x5A);
    EXPECT_EQ(board.last, (PortEchoBoard::Write{0x10, 1, 0x5A}));
    WRITE_PORT_USHORT(static_cast<PUSHORT>(port(0xC012)), 0x1234);
    EXPECT_EQ(board.last, (PortEchoBoard::Write{0x12, 2, 0x1234}));
    WRITE_PORT_ULONG(static_cast<PULONG>(port(0xC014)), 0xDEADBEEF);
    EXPECT_EQ(board.last, (PortEchoBoard::Write{0x14, 4, 0xDEADBEEF}));

    space.UnmapBoard(&board);
}

// A string read of each width: every element is one access of that width to the one port, also
// past the pieces the stand-in reads it in.
TEST(IoPortTest, AStringReadIsCountReadsOfItsPort)
{
    PortEchoBoard board;
    auto& space = hw::IoSpace::Instance();
    space.Map(0xC000, 0x20, &board, 0);
    const auto port = [](uint32_t p) { return reinterpret_cast<void*>(uintptr_t(p)); };
    constexpr ULONG kCount = 600;
    constexpr auto kAll = std::ptrdiff_t(kCount);

    std::vector<UCHAR> bytes(kCount + 1, 0x77);
    READ_PORT_BUFFER_UCHAR(static_cast<PUCHAR>(port(0xC001)), bytes.data(), kCount);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end() - 1, UCHAR(0x01)), kAll);
    EXPECT_EQ(bytes.back(), 0x77) << "nothing past the count is written";
    std::vector<USHORT> words(kCount, 0);
    READ_PORT_BUFFER_USHORT(static_cast<PUSHORT>(port(0xC002)), words.data(), kCount);
    EXPECT_EQ(std::count(words.begin(), words.end(), USHORT(0x0202)), kAll);
    std::vector<ULONG> dwords(kCount, 0);
    READ_PORT_BUFFER_ULONG(static_cast<PULONG>(port(0xC004)), dwords.data(), kCount);
    EXPECT_EQ(std::count(dwords.begin(), dwords.end(), 0xA0000404u), kAll);
    EXPECT_EQ(board.reads, 3 * kCount);
    READ_PORT_BUFFER_USHORT(static_cast<PUSHORT>(port(0xC002)), words.data(), 0);
    EXPECT_EQ(board.reads, 3 * kCount) << "an empty string reads nothing";

    space.UnmapBoard(&board);
}

}  // namespace
