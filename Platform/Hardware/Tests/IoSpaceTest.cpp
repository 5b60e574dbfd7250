#include "Hardware/Hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <future>
#include <thread>

namespace {

using hw::Access;
using hw::IoSpace;

// Answers every read with a value that encodes where it arrived, and records writes.
class EchoBoard : public hw::Board {
public:
    static uint32_t Answer(unsigned range, uint32_t offset) { return 0xA0000000u | (range << 16) | offset; }

    uint32_t PortRead(unsigned range, uint32_t offset, unsigned) override { return Answer(range, offset); }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        std::lock_guard lock(mutex);
        writes.push_back({Access::Kind::Write, uint8_t(width), 0, value, int(range), offset, false});
    }

    std::mutex mutex;
    std::vector<Access> writes;
};

class IoSpaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        space.Clear();
        space.Map(0x300, 0x20, &board, 0);
        space.Map(0x340, 0x08, &board, 1);
        space.Map(0x320, 0x10, &other, 0);   // directly after board's range 0
    }
    void TearDown() override { space.Clear(); }

    IoSpace& space = IoSpace::Instance();
    EchoBoard board;
    EchoBoard other;
};

TEST_F(IoSpaceTest, ReadsRouteByRangeAndWidth)
{
    struct Case { uint32_t port; unsigned width; const hw::Board* board; int range; uint32_t offset; };
    const Case cases[] = {
        {0x300, 1, &board, 0, 0x00},  {0x31F, 1, &board, 0, 0x1F}, {0x31E, 2, &board, 0, 0x1E},
        {0x31C, 4, &board, 0, 0x1C},  {0x320, 4, &other, 0, 0x00}, {0x32F, 1, &other, 0, 0x0F},
        {0x344, 4, &board, 1, 0x04},  {0x347, 1, &board, 1, 0x07},
        // Not wholly inside one range: unclaimed, even where the first bytes are mapped.
        {0x31F, 2, nullptr, -1, 0},   {0x31E, 4, nullptr, -1, 0},  {0x346, 4, nullptr, -1, 0},
        {0x2FF, 1, nullptr, -1, 0},   {0x330, 2, nullptr, -1, 0},  {0x348, 1, nullptr, -1, 0},
        {0xFFFFFFFF, 1, nullptr, -1, 0},
    };
    space.EnableLog(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port 0x" << std::hex << c.port << " width " << c.width);
        const uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1;
        const uint32_t expected = c.board ? EchoBoard::Answer(unsigned(c.range), c.offset) & mask : mask;
        EXPECT_EQ(space.Read(c.port, c.width), expected);
        const auto log = space.TakeLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, Access::Kind::Read);
        EXPECT_EQ(log[0].width, c.width);
        EXPECT_EQ(log[0].port, c.port);
        EXPECT_EQ(log[0].value, expected);
        EXPECT_EQ(log[0].range, c.range);
        EXPECT_EQ(log[0].offset, c.offset);
        EXPECT_FALSE(log[0].memory);
    }
}

TEST_F(IoSpaceTest, WritesReachTheRightBoardMaskedToWidth)
{
    space.Write(0x302, 1, 0x1234);
    space.Write(0x346, 2, 0xABCDEF01);
    space.Write(0x324, 4, 0xDEADBEEF);
    ASSERT_EQ(board.writes.size(), 2u);
    EXPECT_EQ(board.writes[0].range, 0);
    EXPECT_EQ(board.writes[0].offset, 2u);
    EXPECT_EQ(board.writes[0].value, 0x34u);
    EXPECT_EQ(board.writes[0].width, 1);
    EXPECT_EQ(board.writes[1].range, 1);
    EXPECT_EQ(board.writes[1].offset, 6u);
    EXPECT_EQ(board.writes[1].value, 0xEF01u);
    ASSERT_EQ(other.writes.size(), 1u);
    EXPECT_EQ(other.writes[0].offset, 4u);
    EXPECT_EQ(other.writes[0].value, 0xDEADBEEFu);
}

TEST_F(IoSpaceTest, UnclaimedAccessesAreDroppedAndCountedEvenWithoutLog)
{
    EXPECT_EQ(space.UnclaimedAccesses(), 0u);
    EXPECT_EQ(space.Read(0x200, 1), 0xFFu);
    EXPECT_EQ(space.Read(0x200, 2), 0xFFFFu);
    EXPECT_EQ(space.Read(0x200, 4), 0xFFFFFFFFu);
    space.Write(0x31F, 4, 0);   // straddles the end of a range: dropped whole
    EXPECT_TRUE(board.writes.empty());
    EXPECT_TRUE(other.writes.empty());
    EXPECT_EQ(space.UnclaimedAccesses(), 4u);
    EXPECT_TRUE(space.TakeLog().empty());   // log was off
}

TEST_F(IoSpaceTest, LogKeepsOrderUntilTakenAndStopsWhenOff)
{
    space.EnableLog(true);
    space.Write(0x300, 2, 0x55AA);
    space.Read(0x301, 1);
    space.Write(0x100, 1, 7);
    auto log = space.TakeLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, Access::Kind::Write);
    EXPECT_EQ(log[0].value, 0x55AAu);
    EXPECT_EQ(log[1].kind, Access::Kind::Read);
    EXPECT_EQ(log[1].offset, 1u);
    EXPECT_EQ(log[2].range, -1);
    EXPECT_EQ(log[2].value, 7u);
    EXPECT_TRUE(space.TakeLog().empty());

    space.EnableLog(false);
    space.Read(0x300, 1);
    EXPECT_TRUE(space.TakeLog().empty());
}

TEST_F(IoSpaceTest, BadMappingsAndWidthsAreRefused)
{
    EchoBoard third;
    EXPECT_THROW(space.Map(0x310, 0x10, &third, 0), std::invalid_argument);   // inside board's range
    EXPECT_THROW(space.Map(0x2F0, 0x11, &third, 0), std::invalid_argument);   // runs into it
    EXPECT_THROW(space.Map(0x33F, 0x02, &third, 0), std::invalid_argument);   // into range 1
    EXPECT_THROW(space.Map(0x400, 0, &third, 0), std::invalid_argument);
    EXPECT_THROW(space.Map(0x400, 4, nullptr, 0), std::invalid_argument);
    EXPECT_THROW(space.Map(0xFFFFFFF0, 0x20, &third, 0), std::invalid_argument);
    EXPECT_NO_THROW(space.Map(0xFFFFFFF0, 0x10, &third, 0));                   // up to the very end
    EXPECT_NO_THROW(space.Map(0x330, 0x10, &third, 0));                        // exactly in the gap
    EXPECT_EQ(space.Read(0x330, 1), EchoBoard::Answer(0, 0) & 0xFF);

    for (unsigned width : {0u, 3u, 8u}) {
        EXPECT_THROW(space.Read(0x300, width), std::invalid_argument);
        EXPECT_THROW(space.Write(0x300, width, 0), std::invalid_argument);
    }
    EXPECT_EQ(space.UnclaimedAccesses(), 0u);
    space.UnmapBoard(&third);
}

TEST_F(IoSpaceTest, UnmappedBoardNoLongerAnswers)
{
    space.UnmapBoard(&board);
    EXPECT_EQ(space.Read(0x300, 1), 0xFFu);
    EXPECT_EQ(space.Read(0x344, 1), 0xFFu);
    EXPECT_NE(space.Read(0x320, 1), 0xFFu);   // the other board stays
    EXPECT_NO_THROW(space.Map(0x300, 0x20, &board, 0));
}

// Answers each read with the next value, as a FIFO's data port does; counts the strings it
// was asked for.
class FifoBoard : public hw::Board {
public:
    uint32_t PortRead(unsigned, uint32_t, unsigned) override { return next++; }
    void PortReadString(unsigned range, uint32_t offset, unsigned width, uint32_t* values, size_t count) override
    {
        ++strings;
        Board::PortReadString(range, offset, width, values, count);
    }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    uint32_t next = 0x1FFFE;
    unsigned strings = 0;
};

// A string read is the board's one call for all its reads, and on the bus (the log, the count
// of unclaimed accesses) the reads it stands for.
TEST_F(IoSpaceTest, AStringReadIsOneCallToTheBoardAndEachReadOnTheBus)
{
    FifoBoard fifo;
    space.Map(0x500, 4, &fifo, 0);
    space.EnableLog(true);
    uint32_t values[5] = {};
    space.ReadString(0x502, 2, values, 5);
    EXPECT_EQ(fifo.strings, 1u);
    auto log = space.TakeLog();
    ASSERT_EQ(log.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(values[i], (0x1FFFE + i) & 0xFFFF) << "masked to the width";
        EXPECT_EQ(log[i].kind, Access::Kind::Read);
        EXPECT_EQ(log[i].port, 0x502u);
        EXPECT_EQ(log[i].width, 2);
        EXPECT_EQ(log[i].range, 0);
        EXPECT_EQ(log[i].offset, 2u);
        EXPECT_EQ(log[i].value, values[i]);
    }
    EXPECT_EQ(space.Read(0x502, 2), 0x3u) << "single reads go on where the string ended";
    space.TakeLog();

    // Outside a range, or not wholly inside one: every read floats high and counts.
    for (const uint32_t port : {0x200u, 0x31Fu}) {
        SCOPED_TRACE(port);
        const uint64_t before = space.UnclaimedAccesses();
        space.ReadString(port, 2, values, 5);
        EXPECT_EQ(std::count(std::begin(values), std::end(values), 0xFFFFu), 5);
        EXPECT_EQ(space.UnclaimedAccesses(), before + 5);
        log = space.TakeLog();
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[4].range, -1);
    }

    const uint64_t unclaimed = space.UnclaimedAccesses();
    space.ReadString(0x502, 2, values, 0);
    space.ReadString(0x200, 2, values, 0);
    EXPECT_EQ(fifo.strings, 1u) << "an empty string reaches no board";
    EXPECT_EQ(space.UnclaimedAccesses(), unclaimed);
    EXPECT_TRUE(space.TakeLog().empty());
    EXPECT_THROW(space.ReadString(0x502, 3, values, 1), std::invalid_argument);
    space.UnmapBoard(&fifo);
}

// A board whose first read blocks until the test lets it go.
class GateBoard : public hw::Board {
public:
    uint32_t PortRead(unsigned, uint32_t, unsigned) override
    {
        if (!gated.exchange(true)) {
            entered.set_value();
            release.get_future().wait();
        }
        return 1;
    }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    std::atomic<bool> gated{false};
    std::promise<void> entered;
    std::promise<void> release;
};

// A single read and a string read alike hold an unmapping off until they have left the board.
TEST_F(IoSpaceTest, UnmapWaitsForAnAccessInProgress)
{
    for (const bool string : {false, true}) {
        SCOPED_TRACE(string ? "string read" : "single read");
        GateBoard gate;
        space.Map(0x500, 4, &gate, 0);
        auto entered = gate.entered.get_future();
        std::thread reader([&] {
            uint32_t values[3] = {};
            if (string) {
                space.ReadString(0x500, 1, values, 3);
            } else {
                values[0] = values[1] = values[2] = space.Read(0x500, 1);
            }
            EXPECT_EQ(std::count(std::begin(values), std::end(values), 1u), 3);
        });
        entered.wait();

        auto unmapped = std::async(std::launch::async, [&] { space.UnmapBoard(&gate); });
        EXPECT_EQ(unmapped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(space.Read(0x300, 1), EchoBoard::Answer(0, 0) & 0xFF);   // others go on meanwhile
        gate.release.set_value();
        unmapped.get();
        reader.join();
        EXPECT_EQ(space.Read(0x500, 1), 0xFFu);
    }
}

// Each port of its range reads the next one (a board access that reaches a board again, as an
// interrupt path inside an access may), and the port at the gate waits for the test. An access
// nested deeper than a thread marks accesses counts itself in instead: an unmapping waits for
// the innermost access either way.
class NestingBoard : public hw::Board {
public:
    explicit NestingBoard(uint32_t gate) : gate_(gate) {}
    uint32_t PortRead(unsigned, uint32_t offset, unsigned) override
    {
        if (offset < gate_) return IoSpace::Instance().Read(kBase + offset + 1, 1) + 1;
        entered.set_value();
        release.get_future().wait();
        return 0;
    }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    static constexpr uint32_t kBase = 0x600;
    std::promise<void> entered, release;

private:
    const uint32_t gate_;
};

TEST_F(IoSpaceTest, UnmapWaitsForNestedAccessesAtEveryDepth)
{
    for (uint32_t gate : {0u, 2u, 7u}) {
        SCOPED_TRACE(gate);
        NestingBoard nesting(gate);
        space.Map(NestingBoard::kBase, 8, &nesting, 0);
        auto entered = nesting.entered.get_future();
        std::thread reader([&] { EXPECT_EQ(space.Read(NestingBoard::kBase, 1), gate); });
        entered.wait();
        auto unmapped = std::async(std::launch::async, [&] { space.UnmapBoard(&nesting); });
        EXPECT_EQ(unmapped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        nesting.release.set_value();
        unmapped.get();
        reader.join();
        EXPECT_EQ(space.Read(NestingBoard::kBase, 1), 0xFFu);
        // The thread's marks are all free again: the next map and access work as the first.
        space.Map(0x700, 4, &board, 0);
        EXPECT_EQ(space.Read(0x700, 4), EchoBoard::Answer(0, 0));
        space.UnmapBoard(&board);
        space.Map(0x300, 0x20, &board, 0);
    }
}

// Counts the accesses that reach it while the test holds it closed.
class WatchedBoard : public hw::Board {
public:
    uint32_t PortRead(unsigned, uint32_t, unsigned) override
    {
        if (!open.load()) late.fetch_add(1);
        return 1;
    }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override
    {
        if (!open.load()) late.fetch_add(1);
    }
    std::atomic<bool> open{false};
    std::atomic<int> late{0};
};

// Accesses route without a lock: ones racing a removal either reach the board before
// UnmapBoard returns or miss it, never after; mappings of other boards meanwhile only make
// them route again.
TEST_F(IoSpaceTest, NoAccessReachesABoardOnceItsUnmapReturned)
{
    WatchedBoard watched;
    EchoBoard churn;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                if (t == 0) space.Write(0x702, 2, 7);
                else space.Read(0x700, 4);
            }
        });
    for (int round = 0; round < 2000; ++round) {
        watched.open = true;
        space.Map(0x700, 4, &watched, 0);
        space.Map(0x710, 4, &churn, 0);
        space.UnmapBoard(&churn);
        space.UnmapBoard(&watched);
        watched.open = false;
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(watched.late.load(), 0);
}

// A board that raises its line inside a write; the "interrupt path" on another thread reads
// the board's status port before the write returns. Holding the space's lock across board
// calls would deadlock here.
class RaisingBoard : public hw::Board {
public:
    uint32_t PortRead(unsigned, uint32_t offset, unsigned) override { return offset == 1 ? status.load() : 0; }
    void PortWrite(unsigned, uint32_t offset, unsigned, uint32_t value) override
    {
        if (offset == 0) {
            status = value;
            Irq().Raise();
        }
    }
    std::atomic<uint32_t> status{0};
};

TEST_F(IoSpaceTest, BoardMayRaiseItsLineWhileAnotherThreadReadsPorts)
{
    RaisingBoard raising;
    space.Map(0x600, 2, &raising, 0);
    std::atomic<uint32_t> seen{0};
    raising.Irq().SetListener([&] {
        std::thread isr([&] { seen = space.Read(0x601, 1); });
        isr.join();
    });
    space.Write(0x600, 1, 0x5A);
    EXPECT_EQ(seen.load(), 0x5Au);
    raising.Irq().SetListener(nullptr);
    space.UnmapBoard(&raising);
}

TEST_F(IoSpaceTest, ConcurrentAccessesAreAllCountedAndLogged)
{
    constexpr int kThreads = 4, kEach = 2000;
    space.EnableLog(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                space.Write(0x300 + uint32_t(t), 1, uint32_t(i));
                space.Read(0x200, 1);   // unclaimed
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(board.writes.size(), size_t(kThreads * kEach));
    EXPECT_EQ(space.UnclaimedAccesses(), uint64_t(kThreads * kEach));
    EXPECT_EQ(space.TakeLog().size(), size_t(2 * kThreads * kEach));
}

}  // namespace
