// The counter module's event slots under several processes at once: each registers, waits,
// cancels, fetches and closes while the board interrupts. Each wait completes once, the
// checking mode sees the lock order of the module's four locks, and nothing is left behind.
#include "CounterTimerFixture.h"

#include "CounterModule.h"
#include "CounterModuleBoard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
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

// Sixteen processes, the table full, each on its own seeded course of waits given up or waited
// out, fetches, notifications turned on and off and exits (a process that leaves is replaced by
// a new one) while the board interrupts; then each keeps a wait and the device is removed with
// the board still interrupting. Every wait completes exactly once, the slots hold only living
// processes, and the removal answers the kept waits.
TEST_F(CounterModuleRaceTest, SixteenSeededProcessesAndARemovalWithWaitsKept)
{
    StartWithLine(kModel38);
    auto& module = dynamic_cast<hw::CounterModuleBoard&>(Model());
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}).status, 0u);
    ListBlock start{};
    start.count = 1;
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_9, start).status, 0u);

    constexpr int kProcesses = 16;   // the fixture's process a is the first, and never leaves
    constexpr int kRounds = 30;
    constexpr unsigned kSeed = 0x3816;
    std::atomic<int> issued{0};
    std::atomic<int> completions{0};
    std::atomic<int> parked{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> stopBoard{false};
    std::array<std::atomic<ULONG>, kProcesses> living{};

    // Counts each completion of a request; a request completed twice counts twice.
    const auto track = [&](kernel::Overlapped& request) {
        issued.fetch_add(1);
        if (!request.WhenDone([&](NTSTATUS, ULONG_PTR) { completions.fetch_add(1); })) completions.fetch_add(1);
    };
    const auto notify = [](Client& c, USHORT on) {
        auto* b = static_cast<CountUpBlock*>(c.App().Alloc(sizeof(CountUpBlock)));
        *b = {0, 0, 1, c.Id(), on, 0, 0xFFFF};
        EXPECT_EQ(c.App().Control(c.Handle(), IOCTL_CNTM_FUNC_14, b, sizeof *b, b, sizeof *b), STATUS_SUCCESS);
        return b->status;
    };
    const auto wait = [&](Client& c) {
        auto* b = static_cast<WaitBlock*>(c.App().Alloc(sizeof(WaitBlock)));
        *b = {c.Id(), 0xFFFF};
        auto request = c.App().ControlAsync(c.Handle(), IOCTL_CNTM_WAIT_NOTIFY, b, sizeof *b, b, sizeof *b);
        track(*request);
        return request;
    };
    const auto ended = [](kernel::Overlapped& request) {
        EXPECT_TRUE(request.Wait());
        EXPECT_TRUE(request.Status() == STATUS_SUCCESS || request.Status() == STATUS_CANCELLED) << request.Status();
        EXPECT_EQ(request.Information(), 0u);
    };

    std::vector<std::thread> workers;
    for (int p = 0; p < kProcesses; ++p) {
        workers.emplace_back([&, p] {
            // A worker that stops at a failed assertion still counts as parked: the test then
            // fails instead of waiting for it.
            struct Parked {
                std::atomic<int>& count;
                bool done = false;
                ~Parked()
                {
                    if (!done) count.fetch_add(1);
                }
            } parkedOnExit{parked};
            std::mt19937 rng(kSeed + p);
            std::unique_ptr<Client> own;
            Client* c = &a_;
            const auto join = [&] {
                own = std::make_unique<Client>(rng() % 2 == 1);
                c = own.get();
                ASSERT_EQ(c->Connect(), STATUS_SUCCESS);
                ASSERT_EQ(c->Open(), APIERR_SUCCESS);
            };
            if (p != 0) join();
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(notify(*c, 1), 0u);
            living[p] = c->Id();
            auto* fetch = static_cast<UCHAR*>(c->App().Alloc(kFetchBytes));
            for (int round = 0; round < kRounds; ++round) {
                switch (rng() % 4) {
                case 0: {   // a wait, waited out for a while, then given up
                    auto request = wait(*c);
                    for (unsigned spins = rng() % 256; spins != 0 && !request->IsComplete(); --spins) std::this_thread::yield();
                    if (!request->IsComplete()) request->Cancel();
                    ended(*request);
                    break;
                }
                case 1: {   // a fetch
                    std::memset(fetch, 0, kFetchBytes);
                    const ULONG id = c->Id();
                    std::memcpy(fetch + 163856, &id, 4);
                    ASSERT_EQ(c->App().Control(c->Handle(), IOCTL_CNTM_FETCH_NOTIFY, fetch, kFetchBytes, fetch, kFetchBytes),
                              STATUS_SUCCESS);
                    ULONG status;
                    std::memcpy(&status, fetch + 163860, 4);
                    EXPECT_EQ(status, 0u);
                    USHORT matches;
                    std::memcpy(&matches, fetch + 163846, 2);
                    EXPECT_LE(matches, 1024u);
                    break;
                }
                case 2:   // the match notification turned off or on
                    EXPECT_EQ(notify(*c, static_cast<USHORT>(rng() % 2)), 0u);
                    break;
                default: {   // the process ends with a wait kept (no close request: the system
                             // cancels its requests and closes its handle) and a new one takes its place
                    if (p == 0) break;
                    auto last = wait(*c);
                    living[p] = 0;
                    c->App().Exit();
                    ended(*last);
                    join();
                    EXPECT_EQ(notify(*c, 1), 0u);
                    living[p] = c->Id();
                    fetch = static_cast<UCHAR*>(c->App().Alloc(kFetchBytes));
                    break;
                }
                }
            }
            // Each keeps a wait for the removal to answer.
            auto kept = wait(*c);
            parkedOnExit.done = true;
            parked.fetch_add(1);
            while (!removed.load()) std::this_thread::yield();
            ended(*kept);
            if (p != 0) c->Disconnect();
        });
    }
    std::thread board([&] {
        while (!stopBoard.load()) {
            module.SetCount(0, 0);
            module.PulseCounter(0, 1);
            hw::Clock::Advance(0);
        }
    });
    while (parked.load() != kProcesses) std::this_thread::yield();

    for (ULONG i = 0; i < CNTM_SLOTS; ++i) {
        const ULONG id = Ext()->cntmSlots[i].processId;
        bool lives = false;
        for (const auto& l : living) lives |= id != 0 && l.load() == id;
        EXPECT_TRUE(lives) << "slot " << i << " of " << id << ": every living process has one, no other";
    }
    EXPECT_EQ(host_->Remove(0), STATUS_SUCCESS);
    removed = true;
    for (auto& w : workers) w.join();
    stopBoard = true;
    board.join();
    EXPECT_EQ(completions.load(), issued.load()) << "each wait completes once";
}

// A process that opens while the last close of another is under way, just after that close took
// the device's use, binds the counter module afresh and keeps it and its slot: the close unbinds
// the module in that same hold. Its module requests and its notification work, and after its own
// close the next open binds again.
TEST_F(CounterModuleRaceTest, AnOpenInsideTheLastCloseKeepsTheModuleItBinds)
{
    StartWithLine(kModel38);
    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ULONG opened = 0xFFFF;
    ULONG matchEvent = 0xFFFF;
    {
        const InTheLastClosesGap gap(Ext(), [&] {
            opened = b.Open();
            matchEvent = Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}, &b).status;
        });
        EXPECT_EQ(a_.Close(), APIERR_SUCCESS);
        ASSERT_TRUE(gap.Fired());
    }
    EXPECT_EQ(opened, APIERR_SUCCESS);
    EXPECT_EQ(matchEvent, 0u);
    EXPECT_EQ(Table(), std::vector<ULONG>{b.Id()});
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}, &b).status, 0u) << "the module stays bound";
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_14, CountUpBlock{0, 0, 1, b.Id(), 1, 0, 0xFFFF}, &b).status, 0u) << "b has its slot";

    EXPECT_EQ(b.Close(), APIERR_SUCCESS);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}, &b).status, APIERR_NOT_SUPPORTED)
        << "unbound after the last close";
    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_14, CountUpBlock{0, 0, 1, a_.Id(), 1, 0, 0xFFFF}).status, 0u) << "the next open binds";
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_14, CountUpBlock{0, 0, 1, a_.Id(), 0, 0, 0xFFFF}).status, 0u);
    b.Disconnect();
}

}  // namespace
}  // namespace devreq_test
