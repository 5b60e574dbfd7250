// The board's own time for tests and benchmarks on the real clock: a board model catches up
// with the clock only when asked, so this thread asks it at a fixed interval while it lives, as
// a sampling board would interrupt by itself.
#pragma once

#include "BoardBModel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace hw {

class BoardPacer {
public:
    explicit BoardPacer(BoardBModel& board, std::chrono::microseconds interval = std::chrono::microseconds(50))
        : thread_([this, &board, interval] {
              while (!stop_.load()) {
                  board.Service();
                  std::this_thread::sleep_for(interval);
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
