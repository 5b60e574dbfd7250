/*
 * Checks that a board factory builds boards by registered name, hands the argument text on
 * unchanged and refuses unusable registrations. Two tests fill a local factory, so their name
 * counts stay independent of the shared instance the last test looks in.
 */
#include "Hardware/BoardFactory.h"

#include <gtest/gtest.h>

namespace {

class ArgBoard : public hw::Board {
public:
    // Copies the viewed text, so the board can outlive the caller's argument string.
    explicit ArgBoard(std::string_view a) : args(a) {}
    uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    std::string args;
};

hw::BoardFactory::Creator MakeArgBoard()
{
    return [](std::string_view args) { return std::make_unique<ArgBoard>(args); };
}

TEST(BoardFactoryTest, CreatesByNameWithArguments)
{
    hw::BoardFactory factory;
    ASSERT_TRUE(factory.Register("zeta", MakeArgBoard()));
    ASSERT_TRUE(factory.Register("alpha", MakeArgBoard()));
    // "zeta" went in first, so this order shows that names come back sorted, not in registration
    // order.
    EXPECT_EQ(factory.Names(), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_TRUE(factory.Has("alpha"));

    auto board = factory.Create("zeta", "114 fast");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(static_cast<ArgBoard&>(*board).args, "114 fast");
    EXPECT_EQ(static_cast<ArgBoard&>(*factory.Create("alpha")).args, "");
}

TEST(BoardFactoryTest, RefusesBadRegistrationsAndUnknownNames)
{
    hw::BoardFactory factory;
    ASSERT_TRUE(factory.Register("one", MakeArgBoard()));
    EXPECT_FALSE(factory.Register("one", MakeArgBoard()));
    EXPECT_FALSE(factory.Register("", MakeArgBoard()));
    EXPECT_FALSE(factory.Register("two", nullptr));
    // The three refused calls left no entry behind; only "one" counts.
    EXPECT_EQ(factory.Names().size(), 1u);
    EXPECT_EQ(factory.Create("One"), nullptr);   // names are exact
    EXPECT_EQ(factory.Create("two"), nullptr);
    EXPECT_FALSE(factory.Has("two"));
}

// Constructed during static initialization, so the name is registered before the test below runs.
const hw::BoardRegistrar registrar("factory-test-board", MakeArgBoard());

TEST(BoardFactoryTest, StaticRegistrarReachesTheSharedFactory)
{
    EXPECT_TRUE(hw::BoardFactory::Instance().Has("factory-test-board"));
    EXPECT_NE(hw::BoardFactory::Instance().Create("factory-test-board", "x"), nullptr);
}

}  // namespace
