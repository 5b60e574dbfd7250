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
#include <thread>

#include <pthread.h>

namespace hw {

class BoardPacer {
public:
    static constexpr std::chrono::microseconds kIdleInterval{1000};

    explicit BoardPacer(PacedBoard& board, std::chrono::microseconds interval = std::chrono::microseconds(50))
        : board_(&board)
    {
        board.AttachPacer(&wake_);
        thread_ = std::thread([this, interval] { Run([this] { return board_->ServiceNext(); }, interval); });
    }
    // Any board's time-driven work: Service() returns whether something runs on the clock.
    explicit BoardPacer(std::function<bool()> service, std::chrono::microseconds interval = std::chrono::microseconds(50))
    {
        thread_ = std::thread([this, service = std::move(service), interval] {
            Run([&service] { return service() ? PacedBoard::kAskOften : PacedBoard::kIdleDue; }, interval);
        });
    }
    ~BoardPacer()
    {
        stop_ = true;
        wake_.Set();
        thread_.join();
        if (board_ != nullptr) board_->AttachPacer(nullptr);
    }
    BoardPacer(const BoardPacer&) = delete;
    BoardPacer& operator=(const BoardPacer&) = delete;

private:
    template <typename Ask>
    void Run(Ask ask, std::chrono::microseconds interval)
    {
        pthread_setname_np(pthread_self(), "board-pacer");   // for processor-share figures
        const uint64_t intervalNs = uint64_t(std::chrono::nanoseconds(interval).count());
        const uint64_t idleNs = std::max(intervalNs, uint64_t(std::chrono::nanoseconds(kIdleInterval).count()));
        while (!stop_.load()) {
            const uint64_t due = ask();
            if (stop_.load()) break;
            if (due == PacedBoard::kNothingDue && !Clock::IsVirtual()) {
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
            if (sleepNs <= intervalNs) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(sleepNs));   // nothing to wake it for sooner
            } else {
                wake_.Take(&sleepNs);
            }
        }
    }

    PacedBoard* board_ = nullptr;
    WakeFlag wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hw
