// The board's time for a test whose requests race a running board: virtual time, moved forward
// by a thread of its own one step at a time, each step's interrupt and DPCs served before the
// next. Other threads still race the interrupt path on real threads; what a busy machine can no
// longer do is hold the board's interrupt back while its time runs on, so a FIFO neither
// overflows nor runs dry for want of service, and the run takes exactly its own course. A test
// may hold the board back: the pacer takes a step only while the gate, given the steps taken so
// far, allows it. The real clock runs again once the pacer goes.
#pragma once

#include "BoardBModel.h"
#include "Hardware/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace wdm_test {

class VirtualPacer {
public:
    static constexpr uint64_t kStepNs = 50'000;
    using Gate = std::function<bool(uint64_t steps)>;

    explicit VirtualPacer(hw::BoardBModel& board, uint64_t stepNs = kStepNs, Gate mayStep = nullptr)
    {
        hw::Clock::UseVirtual();
        thread_ = std::thread([this, &board, stepNs, mayStep = std::move(mayStep)] {
            for (uint64_t steps = 0; !stop_.load(); ++steps) {
                while (mayStep && !mayStep(steps) && !stop_.load()) std::this_thread::yield();
                if (stop_.load()) break;
                hw::Clock::Advance(stepNs);
                board.Service();
                hw::Clock::Advance(0);
            }
            ended_ = true;
            hw::Clock::Notify();
        });
    }
    ~VirtualPacer()
    {
        stop_ = true;
        // Waits on the clock, not in the join alone: a thread the clock released last counts
        // busy until it waits on the clock again, and the pacer's last step would wait out its
        // bound for this one.
        hw::Clock::WaitUntil(hw::Clock::kForever, [this] { return ended_.load(); });
        thread_.join();
        hw::Clock::UseReal();
    }
    VirtualPacer(const VirtualPacer&) = delete;
    VirtualPacer& operator=(const VirtualPacer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace wdm_test
