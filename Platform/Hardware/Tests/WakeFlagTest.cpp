// The wake-up every wait of the machine sleeps on: a set is never lost, whether it comes before
// the owner sleeps or while it sleeps, and it is taken once.
#include "Hardware/Futex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint64_t kGenerousNs = 5'000'000'000;   // a loaded machine still wakes within it

TEST(WakeFlagTest, ASetBeforeTheOwnerSleepsIsTakenAtOnceAndOnlyOnce)
{
    hw::WakeFlag flag;
    flag.Set();
    flag.Set();   // sets do not add up
    EXPECT_TRUE(flag.Take(&kGenerousNs));
    const uint64_t brief = 20'000'000;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(flag.Take(&brief)) << "the flag was taken already";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20)) << "the owner slept its time";
}

// The other thread sets the flag as soon as the owner asks, so its sets fall before, during and
// after the owner's way into the sleep: a lost one shows as a round that times out.
TEST(WakeFlagTest, EverySetFromAnotherThreadWakesTheOwner)
{
    constexpr int kRounds = 2000;
    hw::WakeFlag flag;
    std::atomic<int> asked{0};
    std::thread setter([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (asked.load() < round) std::this_thread::yield();
            flag.Set();
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        asked.store(round);
        bool taken = false;
        // A return without the flag is allowed (a signal); three in a row of five seconds each
        // are a lost set.
        for (int tries = 0; tries < 3 && !taken; ++tries) taken = flag.Take(&kGenerousNs);
        if (!taken) {
            ADD_FAILURE() << "round " << round << ": the set never woke the owner";
            asked.store(kRounds);
            break;
        }
    }
    setter.join();
    const uint64_t brief = 1'000'000;
    EXPECT_FALSE(flag.Take(&brief)) << "no set left over";
}

}  // namespace
