// The board's own time on the real clock: a board model catches up with the clock only when
// asked, so this thread asks it while it lives, as a sampling board would interrupt by itself.
// A board that tells when it next does something of its own (PacedBoard::ServiceNext) is asked
// then, and not at all while nothing on it runs: a register access that brings that time
// closer wakes the pacer. Never sooner than the interval after the last ask: a board whose
// every scan counts (an output's room per scan) is asked at the interval, as one that cannot
// tell. Such a board is asked every millisecond while nothing on it runs on the clock, so that
// a run that starts meanwhile still samples at its own times (the model catches up from the
// run's start), its first interrupt at most that late. On virtual time the board is asked at
// the interval (virtual due times say nothing about when to wake).
#pragma once

#include "Hardware/Clock.h"
#include "Hardware/Futex.h"
#include "PacedBoard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>

namespace hw {

class BoardPacer {
public:
    static constexpr std::chrono::microseconds kIdleInterval{1000};
    // How far past its planned wake-up a board runs on before its pacer must have come.
    static constexpr std::chrono::microseconds kHoldSlack{500};
    // How late the system may end a pacer's timed sleep of an interval shorter than
    // kIdleInterval. Each wake costs far more processor time than the asks it makes, and a board
    // due every few microseconds is caught up in one ask: a later wake does the same work in
    // fewer wakes, its interrupts up to this much later. Within kHoldSlack, so a wake that late
    // still finds its board running.
    static constexpr std::chrono::microseconds kTimerSlack{400};
    static_assert(kTimerSlack < kHoldSlack);

    explicit BoardPacer(PacedBoard& board, std::chrono::microseconds interval = std::chrono::microseconds(50))
        : board_(&board)
    {
        board.AttachPacer(&wake_);
        thread_ = std::thread([this, interval] { Run(interval); });
    }
    // Any board's time-driven work: Service() returns whether something runs on the clock.
    explicit BoardPacer(std::function<bool()> service, std::chrono::microseconds interval = std::chrono::microseconds(50))
        : BoardPacer([service = std::move(service)](uint64_t) { return service(); }, nullptr, interval)
    {
    }
    // A board played by functions: Step(boardNs) does its work up to the board's time boardNs
    // and returns whether something runs on the clock; Raising() (may be null) whether it waits
    // for the driver to take what it raised, which a walk gives the driver time for.
    BoardPacer(std::function<bool(uint64_t boardNs)> step, std::function<bool()> raising,
               std::chrono::microseconds interval)
        : played_(std::make_unique<PlayedBoard>(std::move(step), std::move(raising))), board_(played_.get())
    {
        thread_ = std::thread([this, interval] { Run(interval); });
    }
    ~BoardPacer()
    {
        stop_ = true;
        wake_.Set();
        thread_.join();
        board_->HoldAt(PacedBoard::kNothingDue);   // the board runs on the clock again, asked by accesses alone
        board_->AttachPacer(nullptr);
    }
    BoardPacer(const BoardPacer&) = delete;
    BoardPacer& operator=(const BoardPacer&) = delete;

    // Walks `board`, held behind the clock (HeldNs), up to toNs: a step at a time, to the
    // board's next due time when it tells one, else stepNs on (straight to toNs once nothing on
    // it runs), each step's work done and, when the step raised the board's line, the driver's
    // interrupt path given time to take it before the next: on virtual time until the machine
    // is quiet, on the real clock until the line drops, using at most half the time walked in
    // all (so walks behind a driver that never answers still come up with the clock). The
    // board is left held at toNs. Nothing when the board is not held or held at toNs or later.
    static void Walk(PacedBoard& board, uint64_t toNs, uint64_t stepNs)
    {
        uint64_t t = board.HeldNs();
        if (t == PacedBoard::kNothingDue || t >= toNs) return;
        const bool isVirtual = Clock::IsVirtual();
        const uint64_t waitEnd = isVirtual ? 0 : Clock::NowNs() + (toNs - t) / 2;
        for (uint64_t next = t;;) {
            t = std::min(std::max(next, t + 1), toNs);
            board.HoldAt(t);
            const uint64_t due = board.ServiceNext();
            if (board.Raising()) {
                if (isVirtual) Clock::Advance(0);
                else
                    while (board.Raising() && Clock::NowNs() < waitEnd)
                        std::this_thread::sleep_for(std::chrono::microseconds(10));
            }
            if (t == toNs) return;
            if (due == PacedBoard::kNothingDue || due == PacedBoard::kIdleDue) next = toNs;   // nothing on it runs
            else if (due != PacedBoard::kAskOften && due > t) next = due;
            else next = t + stepNs;
        }
    }

private:
    class PlayedBoard : public PacedBoard {
    public:
        PlayedBoard(std::function<bool(uint64_t)> step, std::function<bool()> raising)
            : step_(std::move(step)), raising_(std::move(raising))
        {
        }
        bool Service() override { return step_(BoardNowNs(Clock::NowNs())); }
        bool Raising() override { return raising_ && raising_(); }

    private:
        std::function<bool(uint64_t)> step_;
        std::function<bool()> raising_;
    };

    // A pacer that woke later than the time it held its board at walks the board up to the
    // clock (walks that took long themselves are walked in turn), then holds it where it means
    // to wake next.
    void Run(std::chrono::microseconds interval)
    {
        pthread_setname_np(pthread_self(), "board-pacer");   // for processor-share figures
        if (interval < kIdleInterval)
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(std::chrono::nanoseconds(kTimerSlack).count()), 0, 0, 0);
        const uint64_t intervalNs = uint64_t(std::chrono::nanoseconds(interval).count());
        const uint64_t idleNs = std::max(intervalNs, uint64_t(std::chrono::nanoseconds(kIdleInterval).count()));
        const uint64_t slackNs = uint64_t(std::chrono::nanoseconds(kHoldSlack).count());
        while (!stop_.load()) {
            if (!Clock::IsVirtual() && board_->HeldNs() != PacedBoard::kNothingDue) {
                for (uint64_t now = Clock::NowNs(); now > board_->HeldNs() + intervalNs && !stop_.load(); now = Clock::NowNs())
                    Walk(*board_, now, intervalNs);
                board_->HoldAt(Clock::NowNs() + slackNs);
            }
            const uint64_t due = board_->ServiceNext();
            if (stop_.load()) break;
            if (due == PacedBoard::kNothingDue && !Clock::IsVirtual()) {
                board_->HoldAt(PacedBoard::kNothingDue);   // nothing to hold back: a start wakes the pacer
                wake_.Take();   // until a register access sets something going, or the end
                continue;
            }
            uint64_t sleepNs = intervalNs;
            if (due == PacedBoard::kIdleDue || due == PacedBoard::kNothingDue) {
                sleepNs = idleNs;
            } else if (due != PacedBoard::kAskOften && !Clock::IsVirtual()) {
                const uint64_t now = Clock::NowNs();
                sleepNs = std::max(intervalNs, due > now ? due - now : 0);
            }
            if (!Clock::IsVirtual()) board_->HoldAt(Clock::NowNs() + sleepNs + slackNs);
            if (sleepNs <= intervalNs) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(sleepNs));   // nothing to wake it for sooner
            } else {
                wake_.Take(&sleepNs);
            }
        }
    }

    std::unique_ptr<PlayedBoard> played_;   // a board played by functions, or null
    PacedBoard* board_ = nullptr;
    WakeFlag wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hw
