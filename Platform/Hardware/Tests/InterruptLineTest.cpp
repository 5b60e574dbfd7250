#include "Hardware/Hardware.h"

#include "Hardware/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

TEST(InterruptLineTest, LevelAndLatchedEdges)
{
    hw::InterruptLine line;
    int calls = 0;
    bool assertedDuringCall = false;
    // The listener reads the line: it must not be called with the line's lock held.
    line.SetListener([&] {
        ++calls;
        assertedDuringCall = line.IsAsserted();
    });

    EXPECT_FALSE(line.IsAsserted());
    line.Raise();
    EXPECT_TRUE(line.IsAsserted());
    EXPECT_TRUE(assertedDuringCall);
    line.Raise();   // still asserted, new status to report: the listener hears it again
    EXPECT_EQ(calls, 2);
    line.Lower();   // lowering is no interrupt
    EXPECT_FALSE(line.IsAsserted());
    EXPECT_EQ(calls, 2);

    line.Pulse();   // latched: one edge, the line ends low
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(assertedDuringCall);
    EXPECT_FALSE(line.IsAsserted());
    EXPECT_EQ(line.EdgeCount(), 3u);
}

TEST(InterruptLineTest, EdgesWithoutListenerAreStillCounted)
{
    hw::InterruptLine line;
    line.Raise();
    line.Pulse();
    EXPECT_EQ(line.EdgeCount(), 2u);
    int calls = 0;
    line.SetListener([&] { ++calls; });
    EXPECT_EQ(calls, 0);   // attaching replays nothing
    line.SetListener(nullptr);
    line.Pulse();
    EXPECT_EQ(calls, 0);
}

// A board that left the bus while asserting its line: the line drops at once, and the board's
// time-driven work, which may still raise it, reaches no service routine any more.
TEST(InterruptLineTest, AnUnpluggedLineDropsAndStaysQuiet)
{
    hw::InterruptLine line;
    int calls = 0;
    line.SetListener([&] { ++calls; });
    line.Raise();
    line.Unplug();
    EXPECT_FALSE(line.IsAsserted());
    line.Raise();
    line.Pulse();
    EXPECT_FALSE(line.IsAsserted());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(line.EdgeCount(), 1u);
}

TEST(InterruptLineTest, DetachWaitsForAListenerRunningOnAnotherThread)
{
    hw::InterruptLine line;
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future();
    line.SetListener([&] {
        entered.set_value();
        releaseFuture.wait();
    });
    std::thread raiser([&] { line.Raise(); });
    entered.get_future().wait();

    auto detached = std::async(std::launch::async, [&] { line.SetListener(nullptr); });
    EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    detached.get();
    raiser.join();
}

// A thread that is not counted busy (a program's request touching a board register) raises
// the line; until the edge has reached its listener the machine is not quiet, so virtual time
// cannot step past the interrupt (another thread seeing the line already raised adds no edge
// of its own). Found as a board that ran dry while its interrupt waited, undelivered.
TEST(InterruptLineTest, AnEdgeOnItsWayToTheListenerKeepsTheMachineBusy)
{
    hw::Clock::UseVirtual();
    hw::InterruptLine line;
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future();
    line.SetListener([&] {
        entered.set_value();
        releaseFuture.wait();
    });
    std::thread raiser([&] { line.Raise(); });
    entered.get_future().wait();
    EXPECT_TRUE(line.IsAsserted());
    EXPECT_FALSE(hw::Clock::WaitQuiet(20)) << "quiet while an edge was still being passed on";
    release.set_value();
    raiser.join();
    EXPECT_TRUE(hw::Clock::WaitQuiet(10000));
    line.SetListener(nullptr);
    hw::Clock::UseReal();
}

TEST(InterruptLineTest, ReplacingWaitsOnlyForTheOldListener)
{
    hw::InterruptLine line;
    std::promise<void> oldEntered, oldRelease, newEntered, newRelease;
    auto oldGo = oldRelease.get_future();
    auto newGo = newRelease.get_future();
    std::atomic<bool> oldBusy{false}, newCalled{false};
    line.SetListener([&] {
        if (oldBusy.exchange(true)) return;   // only the first call blocks
        oldEntered.set_value();
        oldGo.wait();
    });
    std::thread first([&] { line.Raise(); });
    oldEntered.get_future().wait();

    auto replaced = std::async(std::launch::async, [&] {
        line.SetListener([&] {
            if (newCalled.exchange(true)) return;
            newEntered.set_value();
            newGo.wait();
        });
    });
    // Raises until the new listener is in place and busy in a call of its own.
    std::thread second([&] {
        while (!newCalled) line.Raise();
    });
    newEntered.get_future().wait();
    EXPECT_EQ(replaced.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    oldRelease.set_value();
    EXPECT_EQ(replaced.wait_for(std::chrono::seconds(5)), std::future_status::ready);   // new call still running
    newRelease.set_value();
    first.join();
    second.join();
    line.SetListener(nullptr);
}

TEST(InterruptLineTest, ListenerMayDetachItselfAndRaiseAgain)
{
    hw::InterruptLine line;
    int calls = 0;
    line.SetListener([&] {
        ++calls;
        line.SetListener(nullptr);   // must not wait for this very call
        line.Raise();                // no listener any more: counted, not heard
    });
    line.Raise();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(line.EdgeCount(), 2u);
}

TEST(InterruptLineTest, ConcurrentRaisesAreAllHeard)
{
    hw::InterruptLine line;
    std::atomic<int> calls{0};
    line.SetListener([&] { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) i % 2 ? line.Raise() : line.Pulse();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(calls.load(), 4000);
    EXPECT_EQ(line.EdgeCount(), 4000u);
}

TEST(BoardTest, DefaultsFloatHigh)
{
    struct PortsOnly : hw::Board {
        uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
        void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    } board;
    EXPECT_EQ(board.MemRead(0, 0, 1), 0xFFu);
    EXPECT_EQ(board.MemRead(1, 0x100, 2), 0xFFFFu);
    EXPECT_EQ(board.MemRead(0, 8, 4), 0xFFFFFFFFu);
    board.MemWrite(0, 0, 4, 0);
    EXPECT_EQ(board.MemRead(0, 0, 4), 0xFFFFFFFFu);
    for (uint8_t byte : board.PciConfig()) EXPECT_EQ(byte, 0);
    EXPECT_FALSE(board.Irq().IsAsserted());
}

}  // namespace
