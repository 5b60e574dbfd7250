// The board's own time on the real clock: a board model catches up with the clock only when
// asked, so this thread asks it at a fixed interval while it lives, as a sampling board would
// interrupt by itself. While nothing on the board runs on the clock it asks only every
// millisecond: an idle program's boards then cost next to nothing, and a run that starts
// meanwhile still samples at its own times (the model catches up from the run's start), its
// first interrupt at most that late.
#pragma once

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
        : BoardPacer([&board] { return board.Service(); }, interval)
    {
    }
    // Any board's time-driven work: Service() returns whether something runs on the clock.
    explicit BoardPacer(std::function<bool()> service, std::chrono::microseconds interval = std::chrono::microseconds(50))
        : thread_([this, service = std::move(service), interval] {
              pthread_setname_np(pthread_self(), "board-pacer");   // for processor-share figures
              while (!stop_.load()) {
                  const bool runs = service();
                  std::this_thread::sleep_for(runs ? interval : std::max(interval, kIdleInterval));
              }
          })
    {
    }
    ~BoardPacer()
    {
        stop_ = true;
        thread_.join();
    }
    BoardPacer(const BoardPacer&) = delete;
    BoardPacer& operator=(const BoardPacer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hw
