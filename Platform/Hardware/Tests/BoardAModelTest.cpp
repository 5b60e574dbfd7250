// The class-A board models by themselves: the factory names and their arguments, the switch
// and position registers of dialect E (positions that read inconsistently on demand), busy
// bits that settle after their polls, conversions through the FIFO, and the runs on the clock:
// a FIFO board scanning at its clock and dropping a scan that does not fit whole, an output
// board putting out a scan per clock, asking for data and ending with an underrun.
#include "BoardAModel.h"
#include "Hardware/BoardFactory.h"
#include "Hardware/Clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using hw::BoardAModel;

uint32_t ReadRegister(BoardAModel& b, uint8_t index, unsigned bytes)
{
    b.PortWrite(0, 6, 1, index);
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= b.PortRead(0, 7, 1) << (8 * i);
    return value;
}

TEST(BoardAModel, FactoryNamesTakeTheModelCodeAndTheirWords)
{
    auto& factory = hw::BoardFactory::Instance();
    struct Case {
        const char* name;
        const char* args;
        uint16_t model;
    };
    const Case cases[] = {{"classa-e", "", 0}, {"classa-e", "2001 switches=3", 2001}, {"classa-q", "6", 6},
                          {"classa-r", "201 info=0x10", 201}, {"classa-o", "", 500}, {"classa-p", "", 1000}};
    for (const Case& c : cases) {
        auto board = factory.Create(c.name, c.args);
        ASSERT_NE(board, nullptr) << c.name;
        EXPECT_EQ(dynamic_cast<BoardAModel&>(*board).ModelCode(), c.model) << c.name << " " << c.args;
    }
    EXPECT_THROW(factory.Create("classa-e", "6"), std::invalid_argument) << "model 6 is not of dialect E";
    EXPECT_THROW(factory.Create("classa-q", "4 colour=blue"), std::invalid_argument);
    EXPECT_THROW(factory.Create("classa-o", "70000"), std::invalid_argument);
    EXPECT_EQ(hw::MakeBoardA(10), nullptr);
    EXPECT_EQ(hw::MakeBoardA(10000), nullptr);

    auto e = factory.Create("classa-e", "16 switches=0x83");
    EXPECT_EQ(ReadRegister(dynamic_cast<BoardAModel&>(*e), 36, 1), 0x83u);
    auto r = factory.Create("classa-r", "200 info=0x12345678");
    EXPECT_EQ(r->PortRead(0, 12, 4), 0x12345678u);
}

TEST(BoardAModel, WritePositionReadsInconsistentlyWhenAsked)
{
    BoardAModel board(16, BoardAModel::Dialect::E);
    board.SetWritePosition(0x123456);
    EXPECT_EQ(ReadRegister(board, 18, 3), 0x123456u);
    board.SetInconsistentPositionReads(3);
    const uint32_t a = ReadRegister(board, 18, 3), b = ReadRegister(board, 18, 3), c = ReadRegister(board, 18, 3);
    EXPECT_FALSE(a <= b && b <= c && b - a < 32) << "three reads in a row do not agree";
    EXPECT_EQ(ReadRegister(board, 18, 3), 0x123456u) << "then it reads steadily again";

    // A conversion moves the write position; the start position is what was written.
    board.PortWrite(0, 6, 1, 19);
    for (uint32_t byte : {0x10u, 0x00u, 0x00u}) board.PortWrite(0, 7, 1, byte);
    EXPECT_EQ(board.StartPosition(), 0x10u);
    board.PortWrite(0, 2, 1, 3);
    EXPECT_EQ(ReadRegister(board, 18, 3), 0x123457u);
}

TEST(BoardAModel, BusyBitsSettleAfterTheirPollsOrStay)
{
    BoardAModel board(501, BoardAModel::Dialect::O);
    board.SetBusyPolls(3);
    board.PortWrite(0, 4, 1, 0x40);
    board.PortWrite(0, 0, 2, 0x123);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(board.PortRead(0, 6, 1) & 0x1, 1u) << i;
    EXPECT_EQ(board.PortRead(0, 6, 1) & 0x1, 0u);
    board.PortWrite(0, 8, 1, 3);
    EXPECT_EQ(board.AoLatch(0), 0x123);

    board.SetStuck(BoardAModel::kStuckOutput);
    board.PortWrite(0, 0, 2, 0x1);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(board.PortRead(0, 6, 1) & 0x1, 1u);
}

TEST(BoardAModel, ConversionsFillTheFifoInChannelOrder)
{
    BoardAModel board(5, BoardAModel::Dialect::Q);
    board.SetChannelValue(2, 0x1234);
    board.PortWrite(0, 4, 1, 2);   // one conversion of channel 2
    EXPECT_EQ(board.PortRead(0, 6, 1) & 0x2, 0x2u);
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x234u) << "a 12-bit board";
    EXPECT_EQ(board.PortRead(0, 6, 1) & 0x2, 0u);

    board.PortWrite(0, 8, 1, 1);
    board.PortWrite(0, 12, 1, 4);   // block mode
    board.PortWrite(0, 4, 1, 2);    // channels 0 to 2
    EXPECT_EQ(board.FifoCount(), 3u);
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x100u);
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x101u);
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x234u);
}

// The clock is virtual for these; the fixture puts the real one back.
class BoardAPacing : public ::testing::Test {
protected:
    void SetUp() override { hw::Clock::UseVirtual(); }
    void TearDown() override { hw::Clock::UseReal(); }
    static void Command(BoardAModel& b, uint8_t command, std::initializer_list<std::pair<uint32_t, uint32_t>> data = {})
    {
        b.PortWrite(0, 8, 1, command);
        for (const auto& [offset, value] : data) b.PortWrite(0, offset, offset == 12 && data.size() == 2 ? 2 : 1, value);
    }
};

// Model 7, 3 channels a scan at 100 us (count 399): the first scan at the start, one a clock,
// a catch-up after a long silence makes what fits and drops the rest whole with the overflow
// (+6 bit 3 on this model); the AI stop ends the scans.
TEST_F(BoardAPacing, AFifoBoardScansAtItsClockAndDropsWhatDoesNotFitWhole)
{
    BoardAModel b(7, BoardAModel::Dialect::Q);
    b.SetCountingSignal(true);
    Command(b, 3, {{12, 399}, {14, 0}});
    Command(b, 1, {{12, 0x5}});   // armed, a block of channels
    b.PortWrite(0, 4, 1, 2);      // channels 0 to 2: the run starts
    EXPECT_TRUE(b.Sampling());
    EXPECT_EQ(b.FifoCount(), 3u);
    EXPECT_EQ(b.PortRead(0, 6, 1) & 0x03, 0x03u) << "running, data held";
    hw::Clock::Advance(250'000);
    b.Service();
    EXPECT_EQ(b.FifoCount(), 9u) << "two more clocks have passed";
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(b.PortRead(0, 0, 2), i);

    hw::Clock::Advance(400 * 100'000);
    b.Service();
    EXPECT_EQ(b.FifoCount(), 1023u) << "341 whole scans; no part of the next";
    EXPECT_EQ(b.PortRead(0, 6, 1) & 0x08, 0x08u) << "overflow";
    Command(b, 11);
    EXPECT_FALSE(b.Sampling());
    hw::Clock::Advance(1'000'000);
    b.Service();
    EXPECT_EQ(b.FifoCount(), 1023u);
}

// Model 503, two values a scan (refill count 2) at 100 us: the start puts out the first scan,
// the board asks for data while it holds no whole scan, and a clock that finds none ends the
// output with the underrun (+6 bit 3). Every value out is recorded once, in order.
TEST_F(BoardAPacing, AnOutputBoardPutsOutAScanAClockAndEndsOnAnUnderrun)
{
    BoardAModel b(503, BoardAModel::Dialect::O);
    Command(b, 14, {{12, 2}});
    Command(b, 4, {{12, 399}, {14, 0}});
    Command(b, 1, {{12, 2}});   // internal clock: values go to the FIFO
    for (uint16_t v : {10, 11, 12, 13}) b.PortWrite(0, 0, 2, v);
    EXPECT_EQ(b.PortRead(0, 6, 1) & 0x06, 0u) << "nothing asked before the start";
    Command(b, 5);
    EXPECT_TRUE(b.Outputting());
    EXPECT_EQ(b.PortRead(0, 6, 1) & 0x06, 0u) << "a whole scan still held";
    hw::Clock::Advance(100'000);
    b.Service();
    EXPECT_EQ(b.PortRead(0, 6, 1) & 0x06, 0x06u) << "empty: it asks for data";
    b.PortWrite(0, 0, 2, 14);
    EXPECT_EQ(b.PortRead(0, 6, 1) & 0x06, 0x06u) << "half a scan is not enough";
    hw::Clock::Advance(100'000);
    b.Service();
    EXPECT_FALSE(b.Outputting());
    EXPECT_EQ(b.LatchedStatus() & 0x08, 0x08u) << "underrun";
    using Out = std::vector<std::pair<uint8_t, uint16_t>>;
    EXPECT_EQ(b.AoRecord(), (Out{{0, 10}, {1, 11}, {0, 12}, {1, 13}}));
    EXPECT_EQ(b.AoLatch(1), 13u);
}

}  // namespace
