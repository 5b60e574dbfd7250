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

    // The start position is what was written. A conversion is a run of one scan, which begins
    // the memory afresh: one sample at 0, and the data port reads it and moves the start on.
    board.PortWrite(0, 6, 1, 19);
    for (uint32_t byte : {0x10u, 0x00u, 0x00u}) board.PortWrite(0, 7, 1, byte);
    EXPECT_EQ(board.StartPosition(), 0x10u);
    board.SetChannelValue(3, 0x345);
    board.PortWrite(0, 2, 1, 3);
    EXPECT_EQ(ReadRegister(board, 18, 3), 1u);
    EXPECT_EQ(board.PortRead(0, 2, 1) & 0x13, 0x12u) << "holds a sample, the run is over";
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x345u);
    EXPECT_EQ(board.StartPosition(), 1u);
    EXPECT_EQ(board.PortRead(0, 2, 1) & 0x12, 0u);
}

void WriteRegister(BoardAModel& b, uint8_t index, uint32_t value, unsigned bytes)
{
    b.PortWrite(0, 6, 1, index);
    for (unsigned i = 0; i < bytes; ++i) b.PortWrite(0, 7, 1, (value >> (8 * i)) & 0xFF);
}

// Dialect E on virtual time, a scan a microsecond of channel 0: a level start that keeps
// nothing before the rise, a level stop that sets register 20, the stop delay, the end.
TEST(BoardAModel, DialectEMemoryTakesItsRunBetweenItsLevels)
{
    hw::Clock::UseVirtual();
    BoardAModel board(0, BoardAModel::Dialect::E);
    WriteRegister(board, 4, 39, 4);                        // 1 us
    WriteRegister(board, 0, 0x05 | 0x10 << 8, 2);          // level start, level stop, FIFO type, once
    WriteRegister(board, 5, 0 << 8, 2);
    WriteRegister(board, 6, 2046 | 2050u << 16, 4);        // a rise through 2048
    WriteRegister(board, 8, 0 << 8, 2);
    WriteRegister(board, 9, 2050 | 2046u << 16, 4);        // a fall through 2048
    WriteRegister(board, 12, 2, 3);                        // two scans after the stop
    WriteRegister(board, 26, ~0x119u & 0xFFFF, 2);
    const auto step = [&](uint64_t us) {
        hw::Clock::Advance(us * 1000);
        board.Service();
    };
    board.SetChannelValue(0, 0);
    board.PortWrite(0, 2, 1, 0);
    step(5);
    EXPECT_TRUE(board.Sampling());
    EXPECT_EQ(board.FifoCount(), 0u) << "nothing kept before the start level";
    EXPECT_EQ(board.LatchedStatus(), 0u);
    board.SetChannelValue(0, 3000);
    step(1);
    EXPECT_EQ(board.LatchedStatus(), 0x100u);
    EXPECT_TRUE(board.Irq().IsAsserted());
    WriteRegister(board, 28, 0x100, 2);
    board.SetChannelValue(5, 0x555);
    board.PortWrite(0, 2, 1, 5);                           // while it samples: changes nothing
    EXPECT_EQ(board.FifoCount(), 1u);
    step(3);
    board.SetChannelValue(0, 1000);
    step(1);
    EXPECT_EQ(ReadRegister(board, 20, 3), 5u) << "the position after the stop's scan";
    EXPECT_TRUE(board.Sampling());
    step(2);
    EXPECT_FALSE(board.Sampling());
    EXPECT_EQ(board.LatchedStatus(), 0x11u);
    step(10);
    EXPECT_EQ(ReadRegister(board, 18, 3), 7u);
    for (uint32_t expected : {3000u, 3000u, 3000u, 3000u, 1000u, 1000u, 1000u}) EXPECT_EQ(board.PortRead(0, 0, 2), expected & 0xFFF);
    EXPECT_EQ(board.FifoCount(), 0u);
    hw::Clock::UseReal();
}

// A FIFO-type memory read as it fills wraps at its end with nothing lost; once its reader
// falls a memory behind, the scan that does not fit raises 0x8 and sampling stops. 16
// channels at 1 us.
TEST(BoardAModel, DialectEFifoTypeMemoryWrapsUnderItsReaderAndOverflowsOnlyWhenFull)
{
    hw::Clock::UseVirtual();
    BoardAModel board(0, BoardAModel::Dialect::E);
    board.SetCountingSignal(true);
    WriteRegister(board, 4, 39, 4);
    WriteRegister(board, 0, 0x80 | 0x10 << 8, 2);         // software start, by stop times, FIFO type
    WriteRegister(board, 11, 0xFFFFFF, 3);
    const auto step = [&](uint64_t us) {
        hw::Clock::Advance(us * 1000);
        board.Service();
    };
    board.PortWrite(0, 2, 1, 15);
    step(9'999);                                          // 10,000 scans
    ASSERT_EQ(board.FifoCount(), 160'000u);
    for (uint32_t i = 0; i < 160'000; ++i) ASSERT_EQ(board.PortRead(0, 0, 2), i & 0xFFF) << i;
    step(10'000);                                         // past the memory's end
    EXPECT_EQ(ReadRegister(board, 18, 3), 320'000u - board.MemorySize());
    EXPECT_EQ(board.FifoCount(), 160'000u);
    EXPECT_EQ(board.LatchedStatus() & 0x8, 0u);
    for (uint32_t i = 160'000; i < 320'000; ++i) ASSERT_EQ(board.PortRead(0, 0, 2), i & 0xFFF) << i;
    step(16'384);                                         // a memory's worth, unread
    EXPECT_EQ(board.LatchedStatus() & 0x8, 0x8u);
    EXPECT_FALSE(board.Sampling());
    EXPECT_EQ(board.FifoCount(), board.MemorySize() - 16u) << "16,383 whole scans: one more would fill it to its size";
    hw::Clock::UseReal();
}

TEST(BoardAModel, LoopBackWiresOutputsToInputs)
{
    auto made = hw::BoardFactory::Instance().Create("classa-p", "1000 loopback");
    auto& board = dynamic_cast<BoardAModel&>(*made);
    board.PortWrite(0, 8, 2, 0x321);
    board.PortWrite(0, 10, 1, 0x2);                        // AO channel 1
    board.PortWrite(0, 2, 1, 1);                           // convert channel 1
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x321u);
    board.PortWrite(0, 2, 1, 2);                           // no output behind channel 2
    EXPECT_EQ(board.PortRead(0, 0, 2), 0x102u);
    board.PortWrite(0, 3, 1, 0x9);
    EXPECT_EQ(board.PortRead(0, 3, 1), 0x9u);
}

// One board drives a cable: a second output board on it is refused, and once the first is gone
// the cable takes a new one.
TEST(BoardAModel, ACableTakesOneDrivingBoardAtATime)
{
    auto& factory = hw::BoardFactory::Instance();
    auto first = factory.Create("classa-o", "503 ao-cable=bench");
    EXPECT_THROW(factory.Create("classa-p", "1000 ao-cable=bench"), std::invalid_argument);
    auto reader = factory.Create("classa-p", "1000 ai-cable=bench");   // any number of readers
    first.reset();
    EXPECT_NO_THROW(factory.Create("classa-p", "1000 ao-cable=bench"));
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
