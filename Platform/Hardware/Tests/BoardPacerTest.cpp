// The pacer thread asks a board that tells its next due time then, not at all while nothing is
// due, and again at once when the board's due time moves closer; once the pacer has ended, the
// board wakes nobody. On the real clock it holds a board with something due a little past
// that time, and lets it go when it ends.
#include "BoardPacer.h"

#include "Hardware/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// A board whose due time a test sets, counting the pacer's asks.
class DueBoard : public hw::PacedBoard {
public:
    bool Service() override { return false; }
    uint64_t ServiceNext() override
    {
        std::lock_guard lock(mutex_);
        asks_.fetch_add(1);
        SleepsTo(due_);
        return due_;
    }
    void AttachPacer(hw::WakeFlag* wake) override
    {
        std::lock_guard lock(mutex_);
        PacedBoard::AttachPacer(wake);
    }
    void Due(uint64_t ns)
    {
        std::lock_guard lock(mutex_);
        due_ = ns;
        DueMoved(ns);
    }
    bool HasPacer() const { return Paced(); }
    unsigned Asks() const { return asks_.load(); }

private:
    std::mutex mutex_;
    uint64_t due_ = kNothingDue;
    std::atomic<unsigned> asks_{0};
};

// Waits (bounded) until the board was asked at least `n` times.
bool PacerTestAskedAtLeast(const DueBoard& board, unsigned n)
{
    for (int i = 0; i < 5000 && board.Asks() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return board.Asks() >= n;
}

TEST(BoardPacerTest, ABoardWithNothingDueIsAskedAgainOnlyWhenItsDueTimeMoves)
{
    hw::Clock::UseReal();
    DueBoard board;
    {
        hw::BoardPacer pacer(board, std::chrono::microseconds(20));
        ASSERT_TRUE(PacerTestAskedAtLeast(board, 1));
        EXPECT_TRUE(board.HasPacer());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(board.Asks(), 1u) << "nothing due: no ask until woken";
        board.Due(hw::Clock::NowNs());
        ASSERT_TRUE(PacerTestAskedAtLeast(board, 2)) << "a due time brought closer wakes the pacer";
        board.Due(hw::PacedBoard::kNothingDue);   // a move later wakes nobody
        const unsigned asked = board.Asks();
        board.Due(hw::Clock::NowNs() + 3'600'000'000'000ull);   // an hour on is still closer than never
        ASSERT_TRUE(PacerTestAskedAtLeast(board, asked + 1));
    }
    EXPECT_FALSE(board.HasPacer()) << "the ended pacer is detached";
    board.Due(0);   // must not touch the ended pacer's flag
    hw::BoardPacer again(board, std::chrono::microseconds(20));
    EXPECT_TRUE(PacerTestAskedAtLeast(board, board.Asks() + 1)) << "a new pacer asks again";
}

// Bounded: until the board is held at `atLeast` or later.
bool PacerTestHeldFrom(const DueBoard& board, uint64_t atLeast)
{
    for (int i = 0; i < 5000 && (board.HeldNs() == hw::PacedBoard::kNothingDue || board.HeldNs() < atLeast); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return board.HeldNs() != hw::PacedBoard::kNothingDue && board.HeldNs() >= atLeast;
}

TEST(BoardPacerTest, ABoardWithSomethingDueIsHeldPastItsDueTimeUntilThePacerEnds)
{
    hw::Clock::UseReal();
    DueBoard board;
    for (int pacerRound = 0; pacerRound < 2; ++pacerRound) {
        SCOPED_TRACE(pacerRound);
        EXPECT_EQ(board.HeldNs(), hw::PacedBoard::kNothingDue);
        board.Due(hw::PacedBoard::kNothingDue);   // the due time below comes closer, whenever the pacer first asks
        hw::BoardPacer pacer(board, std::chrono::microseconds(20));
        const uint64_t due = hw::Clock::NowNs() + 3'600'000'000'000ull;
        board.Due(due);
        EXPECT_TRUE(PacerTestHeldFrom(board, due)) << "held no sooner than its due time";
    }
    EXPECT_EQ(board.HeldNs(), hw::PacedBoard::kNothingDue) << "an ended pacer holds nothing back";
}

}  // namespace
