// The second driver's command block by itself: its transaction log stays bounded over a long run
// (the oldest transactions give way, in order), answers the open command from a reused slot after
// the log wrapped, and starts afresh after a take.
#include "CommandBlock.h"

#include <gtest/gtest.h>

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

}  // namespace
