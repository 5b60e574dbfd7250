// The counter module's event slots under several processes at once: each registers, waits,
// cancels, fetches and closes while the board interrupts. Each wait completes once, the
// checking mode sees the lock order of the module's four locks, and nothing is left behind.
#include "CounterTimerFixture.h"

#include "CounterModule.h"
#include "CounterModuleBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace devreq_test {
namespace {

struct CountUpBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG compareValue;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct MatchEventBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG type;
    ULONG status;
};
struct ListBlock {
    USHORT channel[8];
    USHORT count;
    USHORT reserved;
    ULONG status;
};
struct WaitBlock {
    ULONG processId;
    ULONG status;
};
constexpr ULONG kFetchBytes = 163864;

using CounterModuleRaceTest = CounterTimerRequestTest;

TEST_F(CounterModuleRaceTest, ProcessesWaitFetchCancelAndCloseWhileTheBoardInterrupts)
{
    StartWithLine(kModel38);
    auto& module = dynamic_cast<hw::CounterModuleBoard&>(Model());
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}).status, 0u);
    ListBlock start{};
    start.count = 1;
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_9, start).status, 0u);

    constexpr int kProcesses = 6;
    constexpr int kRounds = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int p = 0; p < kProcesses; ++p) {
        workers.emplace_back([&, p] {
            Client c(p % 2 == 1);
            ASSERT_EQ(c.Connect(), STATUS_SUCCESS);
            ASSERT_EQ(c.Open(), APIERR_SUCCESS);
            auto* count = static_cast<CountUpBlock*>(c.App().Alloc(sizeof(CountUpBlock)));
            *count = {0, 0, 1, c.Id(), 1, 0, 0xFFFF};
            ASSERT_EQ(c.App().Control(c.Handle(), IOCTL_CNTM_FUNC_14, count, sizeof *count, count, sizeof *count),
                      STATUS_SUCCESS);
            EXPECT_EQ(count->status, 0u);
            auto* fetch = static_cast<UCHAR*>(c.App().Alloc(kFetchBytes));
            auto* wait = static_cast<WaitBlock*>(c.App().Alloc(sizeof(WaitBlock)));
            for (int round = 0; round < kRounds; ++round) {
                *wait = {c.Id(), 0xFFFF};
                auto request = c.App().ControlAsync(c.Handle(), IOCTL_CNTM_WAIT_NOTIFY, wait, sizeof *wait, wait,
                                                    sizeof *wait);
                // Every other round this process gives up its wait instead of waiting it out.
                while (!request->IsComplete() && !stop.load() && round % 2 == 0) std::this_thread::yield();
                if (!request->IsComplete()) request->Cancel();
                ASSERT_TRUE(request->Wait());
                answered.fetch_add(1);
                std::memset(fetch, 0, kFetchBytes);
                const ULONG id = c.Id();
                std::memcpy(fetch + 163856, &id, 4);
                ASSERT_EQ(c.App().Control(c.Handle(), IOCTL_CNTM_FETCH_NOTIFY, fetch, kFetchBytes, fetch, kFetchBytes),
                          STATUS_SUCCESS);
                ULONG status;
                std::memcpy(&status, fetch + 163860, 4);
                EXPECT_EQ(status, 0u);
                USHORT matches;
                std::memcpy(&matches, fetch + 163846, 2);
                EXPECT_LE(matches, 1024u);
            }
            // A process that leaves with a wait kept: its close answers it.
            *wait = {c.Id(), 0xFFFF};
            auto last = c.App().ControlAsync(c.Handle(), IOCTL_CNTM_WAIT_NOTIFY, wait, sizeof *wait, wait, sizeof *wait);
            EXPECT_EQ(c.Close(), APIERR_SUCCESS);
            ASSERT_TRUE(last->Wait());
            c.Disconnect();
        });
    }
    std::thread board([&] {
        while (!stop.load()) {
            module.SetCount(0, 0);
            module.PulseCounter(0, 1);
            hw::Clock::Advance(0);
        }
    });
    for (auto& w : workers) w.join();
    stop = true;
    board.join();
    EXPECT_EQ(answered.load(), kProcesses * kRounds);
    for (ULONG i = 0; i < CNTM_SLOTS; ++i) {
        const ULONG id = Ext()->cntmSlots[i].processId;
        EXPECT_TRUE(id == 0 || id == a_.Id()) << "slot " << i << " outlived its process";
    }
}

}  // namespace
}  // namespace devreq_test
