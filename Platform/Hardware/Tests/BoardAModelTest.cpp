// The class-A board models by themselves: the factory names and their arguments, the switch
// and position registers of dialect E (positions that read inconsistently on demand), busy
// bits that settle after their polls, and conversions through the FIFO.
#include "BoardAModel.h"
#include "Hardware/BoardFactory.h"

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

}  // namespace
