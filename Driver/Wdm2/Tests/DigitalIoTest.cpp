// The digital I/O unit against the board's lines: outputs as read-modify-write of the output
// register in and out of the split of the 32-channel boards, the split check halving the
// counts, the direction setting that ends the split until the next reset, inputs, the input
// filter over the rows' code tables, the demo row, and two processes writing output bits at once.

#include "RequestFixture.h"

#include "Dio2.h"
#include "DioRequests.h"

#include <thread>

namespace {

using namespace wdm2_test;

// The last field starts as 0xDEAD, which is none of the results the tests look for, so it can't be
// mistaken for an answer.
DIO_REQUEST2 Dio(SHORT number, USHORT value = 0) { return DIO_REQUEST2{number, value, 0xDEAD}; }

class DigitalIoTest : public RequestTest {
protected:
    // Boots, opens and registers (the registration resets the board).
    size_t Start(const host::DeviceSpec& board, size_t callers = 1, bool is32Bit = false)
    {
        const size_t i = BootAndOpen(board, callers, is32Bit);
        // Only the first caller is registered here. As the registration resets the board, the
        // output lines start at 0 and the row's own split is in force.
        EXPECT_EQ(At(0).Register(), 0u);
        // A device without a board has no command log. For the others the reset's commands are
        // dropped, so that a test sees just the ones it causes itself.
        if (Device(i).board != nullptr) Commands(i);
        return i;
    }
    uint16_t Output(size_t i)
    {
        // Looks at the lines on the simulated board itself, so the check doesn't depend on the
        // driver's own reading.
        return Block(i, [](hw::CommandBlock& b) { return b.OutputLines(); });
    }
    void SetOutput(size_t i, uint16_t lines)
    {
        // Stores both bytes of the output register past the driver, which gives a test a known
        // starting pattern without a request or a logged command.
        Block(i, [lines](hw::CommandBlock& b) {
            b.Store(hw::CommandBlock::kOutput, 2, lines);
            return 0;
        });
    }
    void SetSplitAnswer(size_t i, uint32_t answer)
    {
        // Sets what the board replies to the split check: 1 halves the counts and 0 leaves them
        // whole.
        Block(i, [answer](hw::CommandBlock& b) {
            b.SetSplitAnswer(answer);
            return 0;
        });
    }
    ULONG Out(ULONG code, SHORT number, USHORT value) { return At(0).Send(code, Dio(number, value)).status; }
    void Remove(size_t i)
    {
        callers_.clear();
        host_->Remove(i);
    }
};

TEST_F(DigitalIoTest, OutputsFollowEachRowsSplitAndKeepTheOtherLines)
{
    struct Case {
        const char* name;
        host::DeviceSpec board;
        bool split;        // the row starts split: outputs in the high byte
        SHORT lastBit;     // the last output bit a request may address
        SHORT lastByte;
    };
    const Case cases[] = {
        {"32 channels", PcieSpec(u"BRD-152", 0x9613), true, 15, 1},
        {"4 channels, memory", PcieSpec(u"BRD-134", 0x9653), false, 3, 0},
        {"4 channels, port", PortSpec(), false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::RegistryClear();
        const size_t i = Start(c.board);
        // On a split row output n is register bit 8 + n. Bit 0 therefore appears as 0x0100 and
        // byte 0xA5 as 0xA500; on the other rows they stay 0x0001 and 0x00A5.
        const ULONG base = c.split ? 8 : 0;

        EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 0, 1), 0u);
        EXPECT_EQ(Output(i), 1u << base) << "bit 0";
        EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BYTE, 0, 0xA5), 0u);
        EXPECT_EQ(Output(i), 0xA5u << base) << "byte 0";

        // With all lines high, a write that didn't read the register first would show at once.
        // Clearing bit 2 must leave 0xFBFF on a split row and 0xFFFB on the others.
        SetOutput(i, 0xFFFF);
        EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 2, 0), 0u);
        EXPECT_EQ(Output(i), 0xFFFF & ~(1u << (base + 2))) << "a 0 clears its bit and keeps the other fifteen";
        // Only bit 0 of a bit's value and the low byte of a byte's value reach the lines.
        SetOutput(i, 0);
        EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 1, 0xFFFE), 0u);
        EXPECT_EQ(Output(i), 0u) << "an even value is a 0 and touches no other line";
        EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BYTE, 0, 0x1C3), 0u);
        EXPECT_EQ(Output(i), 0xC3u << base);

        SetOutput(i, 0x1234);
        Commands(i);
        // The numbers just outside the range are tried on both sides. The negative one matters
        // because the number is signed and a test of the upper limit alone would let it through.
        for (SHORT bit : {SHORT(-1), SHORT(c.lastBit + 1)}) EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, bit, 1), 24020u) << bit;
        for (SHORT byte : {SHORT(-1), SHORT(c.lastByte + 1)}) EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BYTE, byte, 1), 24030u) << byte;
        EXPECT_EQ(Output(i), 0x1234u) << "nothing written on a refusal";
        for (const Transaction& t : Commands(i)) EXPECT_EQ(t.command, CMD2_DIO_SPLIT) << "only the split check is asked";

        // The direction goes out as 7, so the 0 read back on the split row is the driver's answer.
        // The 4-channel rows don't support the request.
        const auto direction = At(0).Send(IOCTL2_DIO_GET_DIRECTION, DIO_DIRECTION_REQUEST2{7, 1});
        EXPECT_EQ(direction.status, c.split ? 0u : 20001u);
        if (c.split) {
            EXPECT_EQ(direction.direction, 0u) << "0 after the reset";
        }
        Remove(i);
    }
}

TEST_F(DigitalIoTest, TheSplitCheckHalvesTheCountsAndRefusesTheDirection)
{
    const size_t i = Start(PcieSpec());
    // With the counts halved, 16 bits become 8 and 2 bytes become 1, for inputs and outputs alike,
    // so bit 8 and byte 1 are the first numbers refused.
    SetSplitAnswer(i, 1);
    SetOutput(i, 0x00FF);
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 8, 1), 24020u) << "eight bits left";
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BYTE, 1, 1), 24030u);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_INPUT_DI_BIT, Dio(8)).status, 24000u);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_INPUT_DI_BYTE, Dio(1)).status, 24010u);
    // Bit 7 is still in range and lands on register bit 15: 0x00FF with 0x8000 added is 0x80FF.
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 7, 1), 0u);
    EXPECT_EQ(Output(i), 0x80FFu);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{2, 1}).status, 24062u);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_GET_DIRECTION, DIO_DIRECTION_REQUEST2{2, 1}).status, 24062u);
    // Each of the seven requests so far asked the split once, the refused ones included. The
    // output write itself goes to the register and leaves no command.
    EXPECT_EQ(Commands(i), (std::vector<Transaction>(7, Cmd(CMD2_DIO_SPLIT)))) << "no direction written";

    // Split but not halved: bits from 8 on and byte 1 would land past the register or on byte
    // 0's lines; they are refused instead.
    SetSplitAnswer(i, 0);
    SetOutput(i, 0);
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 8, 1), 24020u);
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BYTE, 1, 0x5A), 24030u);
    EXPECT_EQ(Output(i), 0u);
    // With 8 added for the split, output bit 8 would be bit 16 of a 16-bit register. An input
    // number isn't moved that way, so all 16 inputs can still be read.
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_INPUT_DI_BIT, Dio(8)).status, 0u) << "inputs keep their whole count";
}

TEST_F(DigitalIoTest, DirectionEndsTheSplitUntilTheNextReset)
{
    const size_t i = Start(PcieSpec(u"BRD-143", 0x9643));
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{4, 1}).status, 24060u);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{2, 1}).status, 0u);
    // Both requests asked the split, but only the valid one wrote a direction. Each of its two
    // bits is doubled for the board: 2 (binary 10) becomes 12 (1100), 3 becomes 15 and 1 becomes
    // 3.
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(CMD2_DIO_SPLIT), Cmd(CMD2_DIO_SPLIT), Cmd(0x4004, {0}, {12})}));
    const auto direction = At(0).Send(IOCTL2_DIO_GET_DIRECTION, DIO_DIRECTION_REQUEST2{0, 1});
    EXPECT_EQ(direction.status, 0u);
    EXPECT_EQ(direction.direction, 2u);
    EXPECT_TRUE(Commands(i).empty()) << "no split check once the split has ended";

    SetOutput(i, 0);
    // Without the split nothing is added to the number: bit 0 gives 0x0001, and byte 1 then fills
    // the high byte, giving 0x3C01 with the low byte kept.
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 0, 1), 0u);
    EXPECT_EQ(Output(i), 0x0001u) << "bit numbers address the register directly";
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BYTE, 1, 0x3C), 0u);
    EXPECT_EQ(Output(i), 0x3C01u);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{3, 1}).status, 0u);
    EXPECT_EQ(Commands(i).back(), Cmd(0x4004, {0}, {15}));

    // The reset brings back the row's split and direction 0; the next setting works again.
    EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{}).status, 0u);
    EXPECT_EQ(Output(i), 0u) << "0x4000 clears the lines";
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_GET_DIRECTION, DIO_DIRECTION_REQUEST2{9, 1}).direction, 0u);
    // Bit 0 lands on 0x0100 again, which shows that the split is back in force and not just the
    // direction cleared.
    EXPECT_EQ(Out(IOCTL2_DIO_OUTPUT_DO_BIT, 0, 1), 0u);
    EXPECT_EQ(Output(i), 0x0100u);
    EXPECT_EQ(At(0).Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{1, 1}).status, 0u);
    EXPECT_EQ(Commands(i).back(), Cmd(0x4004, {0}, {3}));
}

TEST_F(DigitalIoTest, InputsReadTheLinesInRange)
{
    struct Case {
        const char* name;
        host::DeviceSpec board;
        SHORT bits, bytes;
    };
    const Case cases[] = {
        {"32 channels", PcieSpec(u"BRD-151", 0x9623), 16, 2},
        {"4 channels", PcieSpec(u"BRD-120", 0x9603), 4, 1},
    };
    // 0x8421 sets bits 0, 5, 10 and 15, a different place in each group of four, so swapped or
    // shifted lines show up. Byte 0 must read 0x21 and byte 1 0x84.
    constexpr uint16_t kLines = 0x8421;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::RegistryClear();
        const size_t i = Start(c.board);
        Block(i, [](hw::CommandBlock& b) {
            b.SetInputLines(kLines);
            return 0;
        });
        for (SHORT bit = 0; bit < c.bits; ++bit) {
            const auto got = At(0).Send(IOCTL2_DIO_INPUT_DI_BIT, Dio(bit));
            EXPECT_EQ(got.status, 0u);
            EXPECT_EQ(got.value, (kLines >> bit) & 1) << bit;
        }
        for (SHORT byte = 0; byte < c.bytes; ++byte) {
            const auto got = At(0).Send(IOCTL2_DIO_INPUT_DI_BYTE, Dio(byte));
            EXPECT_EQ(got.status, 0u);
            EXPECT_EQ(got.value, (kLines >> (8 * byte)) & 0xFF) << byte;
        }
        // The first number past the count is refused even where the line exists: on a 4-channel
        // board bit 4 gives 24000, although byte 0 returns all eight lines.
        EXPECT_EQ(At(0).Send(IOCTL2_DIO_INPUT_DI_BIT, Dio(c.bits)).status, 24000u);
        EXPECT_EQ(At(0).Send(IOCTL2_DIO_INPUT_DI_BIT, Dio(-1)).status, 24000u);
        EXPECT_EQ(At(0).Send(IOCTL2_DIO_INPUT_DI_BYTE, Dio(c.bytes)).status, 24010u);
        Remove(i);
    }
}

TEST_F(DigitalIoTest, TheInputFilterTakesSignalMinusOneAndTheRowsTable)
{
    struct Case {
        const char* name;
        host::DeviceSpec board;
        // The same time has a different code in each table, so a row that used the wrong table
        // would be caught by this one value.
        ULONG codeOfOneMicrosecond;
    };
    const Case cases[] = {
        {"table A", PortSpec(), 2},
        {"table B", PcieSpec(u"BRD-144", 0x9633), 4},
        {"table C", PcieSpec(u"BRD-135", 0x9663), 3},
    };
    constexpr ULONGLONG kOneMicrosecond = 1ull << 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::RegistryClear();
        const size_t i = Start(c.board);
        Caller& caller = At(0);
        EXPECT_EQ(caller.Send(IOCTL2_DIO_SET_DI_FILTER, FILTER_REQUEST2{kOneMicrosecond, 1, -1}).status, 0u);
        // The input filter is selector 0 of the filter command, while the control filter uses
        // selectors 1 and 2. The check of selector 1 below makes sure that the two don't overwrite
        // each other.
        EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(CMD2_FILTER, {0}, {c.codeOfOneMicrosecond})}));
        auto got = caller.Send(IOCTL2_DIO_GET_DI_FILTER, FILTER_REQUEST2{0, 1, -1});
        EXPECT_EQ(got.status, 0u);
        EXPECT_EQ(got.filterValue, kOneMicrosecond);
        EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.Selected(CMD2_FILTER, 1); }), 0u)
            << "the control filter's register stays";

        // Drops the command of the successful get above; otherwise the check for an empty log
        // after the refusals would fail.
        Commands(i);
        for (SHORT signal : {SHORT(0), SHORT(1), SHORT(2)}) {
            EXPECT_EQ(caller.Send(IOCTL2_DIO_SET_DI_FILTER, FILTER_REQUEST2{0, 1, signal}).status, 24040u);
            EXPECT_EQ(caller.Send(IOCTL2_DIO_GET_DI_FILTER, FILTER_REQUEST2{0, 1, signal}).status, 24050u);
        }
        // The signal is right this time, but 7 nanoseconds is in none of the tables, which has a
        // status of its own.
        EXPECT_EQ(caller.Send(IOCTL2_DIO_SET_DI_FILTER, FILTER_REQUEST2{7, 1, -1}).status, 24041u);
        EXPECT_TRUE(Commands(i).empty()) << "refused before the board";

        Block(i, [](hw::CommandBlock& b) {
            b.SetSelected(CMD2_FILTER, 0, 99);
            return 0;
        });
        EXPECT_EQ(caller.Send(IOCTL2_DIO_GET_DI_FILTER, FILTER_REQUEST2{0, 1, -1}).status, 24051u);
        Remove(i);
    }
}

TEST_F(DigitalIoTest, TheDemoRowAnswersEveryRequestWithNotSupported)
{
    Start(DemoSpec());
    Caller& caller = At(0);
    for (ULONG code : {IOCTL2_DIO_INPUT_DI_BIT, IOCTL2_DIO_INPUT_DI_BYTE, IOCTL2_DIO_OUTPUT_DO_BIT, IOCTL2_DIO_OUTPUT_DO_BYTE})
        EXPECT_EQ(caller.Send(code, Dio(0, 1)).status, 20001u) << std::hex << code;
    EXPECT_EQ(caller.Send(IOCTL2_DIO_SET_DI_FILTER, FILTER_REQUEST2{0, 1, -1}).status, 20001u);
    EXPECT_EQ(caller.Send(IOCTL2_DIO_GET_DI_FILTER, FILTER_REQUEST2{0, 1, -1}).status, 20001u);
    EXPECT_EQ(caller.Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{0, 1}).status, 20001u);
    EXPECT_EQ(caller.Send(IOCTL2_DIO_GET_DIRECTION, DIO_DIRECTION_REQUEST2{0, 1}).status, 20001u);
    // Bit 0 passes the range test and is then answered with 20001, while bit 8 never gets that far
    // and gives 24020.
    EXPECT_EQ(caller.Send(IOCTL2_DIO_OUTPUT_DO_BIT, Dio(8, 1)).status, 24020u) << "the range test comes first";
}

// Each of two processes (one a 32-bit caller) sets its own eight output lines, one request a
// line, at the same time: a read-modify-write that another one's interleaved would lose lines.
TEST_F(DigitalIoTest, TwoProcessesWritingOutputBitsKeepEachOthersBits)
{
    const size_t i = Start(PcieSpec(), 1);
    AddCaller(true);
    // Direction 3 ends the split, so bits 0 to 15 address the whole register. With the split in
    // force the second writer's bits 8 to 15 would be refused.
    ASSERT_EQ(At(0).Send(IOCTL2_DIO_SET_DIRECTION, DIO_DIRECTION_REQUEST2{3, 1}).status, 0u);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SetOutput(i, 0);
        std::vector<ULONG> failures(2, 0);
        // Writer 0 sets bits 0 to 7 and writer 1 bits 8 to 15, each through its own caller.
        // Failures are counted in separate elements, so the threads share no variable they write.
        auto writer = [&](size_t n) {
            for (SHORT bit = SHORT(8 * n); bit < SHORT(8 * n + 8); ++bit)
                if (At(n).Send(IOCTL2_DIO_OUTPUT_DO_BIT, Dio(bit, 1)).status != 0) ++failures[n];
        };
        std::thread first(writer, 0), second(writer, 1);
        // Both threads are joined before the results are read, and before a failing ASSERT could
        // leave the round and destroy what they still use.
        first.join();
        second.join();
        ASSERT_EQ(failures, (std::vector<ULONG>{0, 0}));
        // One lost update is enough to fail the round: if both read 0x0000 and then write 0x0001
        // and 0x0100, the later write wipes out the other's line.
        ASSERT_EQ(Output(i), 0xFFFFu) << "round " << round;
    }
    // The second process clears a line that the first one set, and the other fifteen must stay:
    // 0xFFFF without bit 3 is 0xFFF7.
    EXPECT_EQ(At(1).Send(IOCTL2_DIO_OUTPUT_DO_BIT, Dio(3, 0)).status, 0u) << "both go on being served";
    EXPECT_EQ(Output(i), 0xFFF7u);
}

}  // namespace
