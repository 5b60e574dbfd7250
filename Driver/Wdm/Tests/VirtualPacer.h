// The board's time for a test whose requests race a running board: virtual time, moved forward
// by a thread of its own one step at a time, each step's interrupt and DPCs served before the
// next. Other threads still race the interrupt path on real threads; what a busy machine can no
// longer do is hold the board's interrupt back while its time runs on, so a FIFO neither
// overflows nor runs dry for want of service, and the run takes exactly its own course. The
// real clock runs again once the pacer goes.
#pragma once

#include "BoardBModel.h"
#include "Hardware/Clock.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace wdm_test {

class VirtualPacer {
public:
    static constexpr uint64_t kStepNs = 50'000;

    explicit VirtualPacer(hw::BoardBModel& board, uint64_t stepNs = kStepNs)
    {
        hw::Clock::UseVirtual();
        thread_ = std::thread([this, &board, stepNs] {
            while (!stop_.load()) {
                hw::Clock::Advance(stepNs);
                board.Service();
                hw::Clock::Advance(0);
            }
        });
    }
    ~VirtualPacer()
    {
        stop_ = true;
        thread_.join();
        hw::Clock::UseReal();
    }
    VirtualPacer(const VirtualPacer&) = delete;
    VirtualPacer& operator=(const VirtualPacer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace wdm_test
