// The second driver's command block by itself: its transaction log stays bounded over a long run
// (the oldest transactions give way, in order), answers the open command from a reused slot after
// the log wrapped, and starts afresh after a take; and its output unit plays the words the
// output engine moved in, once each and in order, however the moves and the play interleave.
#include "CommandBlock.h"

#include "Hardware/Clock.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using hw::CommandBlock;
using Transaction = CommandBlock::Transaction;

// One 0x8002 transaction: its 32-bit data, which the block keeps and reads back.
void Setting(CommandBlock& b, uint32_t value)
{
    b.Write(CommandBlock::kCommand, 2, 0x8002);
    b.Write(CommandBlock::kData, 4, value);
}

TEST(CommandBlock, ALongRunKeepsTheLastTransactionsInOrder)
{
    CommandBlock b(0, 0);
    struct Case {
        size_t before;   // transactions written before the take
        size_t kept;
    };
    const Case cases[] = {{3, 3}, {CommandBlock::kLogLimit, CommandBlock::kLogLimit},
                          {CommandBlock::kLogLimit + 5, CommandBlock::kLogLimit},
                          {3 * CommandBlock::kLogLimit + 17, CommandBlock::kLogLimit}};
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.before; ++i) Setting(b, uint32_t(i));
        const std::vector<Transaction> log = b.TakeCommands();
        ASSERT_EQ(log.size(), c.kept) << c.before;
        for (size_t j = 0; j < log.size(); ++j)
            ASSERT_EQ(log[j], (Transaction{0x8002, {uint32_t(c.before - c.kept + j)}, {}})) << c.before << " " << j;
    }
}

TEST(CommandBlock, TheOpenCommandAnswersFromAReusedSlot)
{
    CommandBlock b(0, 0);
    for (size_t i = 0; i < CommandBlock::kLogLimit + 2; ++i) Setting(b, uint32_t(i) * 3);
    // A reused slot holds only what its own transaction wrote: the comparator keeps the data-high
    // by the data written first, so leftovers of the slot's older transaction would misroute it.
    b.Write(CommandBlock::kCommand, 2, 0x100E);
    b.Write(CommandBlock::kData, 2, 7);
    b.Write(CommandBlock::kDataHigh, 2, 0x1234);
    b.Write(CommandBlock::kCommand, 2, 0x100E);
    b.Write(CommandBlock::kData, 2, 7);
    EXPECT_EQ(b.Read(CommandBlock::kDataHigh, 2), 0x1234u);
    EXPECT_EQ(b.Selected(0x100E, 7), 0x1234u);
    Setting(b, 0xCAFE);
    EXPECT_EQ(b.Read(CommandBlock::kData, 4), 0xCAFEu);

    // After a take no command is open: a data write joins no transaction, the next command does.
    b.TakeCommands();
    b.Write(CommandBlock::kData, 4, 5);
    EXPECT_TRUE(b.TakeCommands().empty());
    Setting(b, 9);
    EXPECT_EQ(b.TakeCommands(), (std::vector<Transaction>{{0x8002, {9}, {}}}));
}

// A FIFO output of one channel at 1 µs a sample on virtual time: moves append to the memory while
// it plays from its front, across the point where the played words are let go; the level and
// the memory read what is left, and the record holds every word once, in order.
TEST(CommandBlock, AFifoOutputPlaysEveryMovedWordOnceInOrder)
{
    hw::Clock::UseVirtual();
    hw::AoUnit ao;
    std::vector<uint16_t> words(5000);
    std::iota(words.begin(), words.end(), uint16_t(0));
    const auto move = [&](size_t from, size_t count) { ao.Take(words.data() + from, count); };
    move(0, 3000);
    ao.Data(0x2003, {39}, 39);   // 40 ticks: 1 µs a sample
    ao.Command(0x2001);
    ao.Command(5);               // the software trigger: the play begins
    struct Step {
        uint64_t us;             // the clock moves on by
        size_t moveFrom, moveCount;
        uint32_t level;          // words left after the step
    };
    const Step steps[] = {
        {1000, 0, 0, 2000},      // a third played
        {700, 3000, 1000, 2300}, // past half of the first move, then a move appended
        {1, 4000, 1000, 3299},
        {2000, 0, 0, 1299},
    };
    size_t played = 0, moved = 3000;
    for (const Step& s : steps) {
        hw::Clock::Advance(s.us * 1000);
        played += s.us;
        if (s.moveCount != 0) move(s.moveFrom, s.moveCount), moved = s.moveFrom + s.moveCount;
        EXPECT_EQ(ao.Read(hw::AoUnit::kMemoryLevel, 4), s.level) << "after " << played << " us";
        const std::vector<uint16_t> left = ao.Memory();
        ASSERT_EQ(left.size(), s.level);
        EXPECT_EQ(left.front(), words[played]) << "the front is the next word to play";
        EXPECT_EQ(left.back(), words[moved - 1]) << "the back is the last word moved";
    }
    hw::Clock::Advance(2000 * 1000);
    EXPECT_EQ(ao.Read(hw::AoUnit::kMemoryLevel, 4), 0u);
    EXPECT_FALSE(ao.Running()) << "a FIFO run ends with its memory";
    EXPECT_EQ(ao.Outputs(0), words);
    hw::Clock::UseReal();
}

}  // namespace
