// Helpers shared by the tests of the kernel stand-in's execution half: a violation log that
// replaces the aborting default handler, and a fixture that runs on virtual time and leaves
// the stand-in clean for the next test.
#pragma once

#include "Hardware/Clock.h"
#include "Kernel/StandIn.h"
#include "../src/KernelInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kernel::testing {

// Records every violation reported while it lives.
class ViolationLog {
public:
    ViolationLog()
    {
        SetViolationHandler([this](Violation v, const std::string& message) {
            std::lock_guard lock(mutex_);
            seen_.push_back({v, message});
        });
    }
    ~ViolationLog() { SetViolationHandler(nullptr); }
    ViolationLog(const ViolationLog&) = delete;
    ViolationLog& operator=(const ViolationLog&) = delete;

    size_t Count(Violation v) const
    {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(seen_.begin(), seen_.end(), [v](const Entry& e) { return e.violation == v; }));
    }
    size_t Total() const
    {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    std::string Messages() const
    {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const Entry& e : seen_) all += std::string(ViolationName(e.violation)) + ": " + e.message + "\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    struct Entry {
        Violation violation;
        std::string message;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> seen_;
};

// Virtual time from the start of each test; timers, DPCs and threads left behind are dropped
// at the end, and the clock runs in real time again.
class VirtualTimeTest : public ::testing::Test {
protected:
    void SetUp() override { hw::Clock::UseVirtual(); }
    void TearDown() override
    {
        internal::ResetExecution();
        hw::Clock::UseReal();
    }

    // Lets the machine settle and notes how many threads wait on the clock, so that a test
    // can then wait for the threads it starts to block (WaitForBlockedThreads).
    void SettleAndCountWaiters()
    {
        hw::Clock::Advance(0);
        waitersBefore_ = hw::Clock::WaiterCount();
    }
    void WaitForBlockedThreads(size_t count)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hw::Clock::WaiterCount() < waitersBefore_ + count) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "threads did not block";
            std::this_thread::yield();
        }
    }

    static constexpr uint64_t kMs = 1'000'000;   // nanoseconds
    static LARGE_INTEGER RelativeMs(LONGLONG ms)
    {
        LARGE_INTEGER due;
        due.QuadPart = -ms * 10'000;
        return due;
    }

private:
    size_t waitersBefore_ = 0;
};

}  // namespace kernel::testing
