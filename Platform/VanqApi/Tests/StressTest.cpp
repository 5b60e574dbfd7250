// Seeded random sequences of RynInit, RynExit, calls, starts, stops and event completions from
// several threads of one program: no crash, no request on a closed Id, every held wait ended
// and no library thread left once every Id is closed.
#include "ScriptedDriver.h"

#include <atomic>
#include <random>
#include <set>

namespace {

using scripted::Request;

class Stress : public scripted::Fixture {};

TEST_F(Stress, RandomSequencesFromSeveralThreads)
{
    Boot(2);
    // Waits are held; everything else answers status 0.
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        a.pend = r.code == IOCTL_AI_WAIT_EVENT || r.code == IOCTL_AO_WAIT_EVENT;
        return a;
    });
    std::atomic<bool> stop{false};
    // Completes held waits now and then, as events would.
    std::thread events([&] {
        std::mt19937 random(7);
        while (!stop) {
            if (random() % 2 == 0) scripted::CompleteOldest();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    constexpr int kThreads = 4, kSteps = 300;
    std::vector<std::thread> threads;
    std::atomic<int> badResults{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &badResults] {
            std::mt19937 random(1000 + t);
            std::vector<short> mine;
            for (int step = 0; step < kSteps; ++step) {
                const int action = int(random() % 8);
                if (action == 0 || mine.empty()) {
                    short id = 0;
                    if (RynInit(random() % 2 ? "RYN000" : "RYN001", &id) == 0) mine.push_back(id);
                    continue;
                }
                const short id = mine[random() % mine.size()];
                LONG result = 0;
                switch (action) {
                case 1: {
                    result = RynExit(id);
                    mine.erase(std::find(mine.begin(), mine.end(), id));
                    break;
                }
                case 2: result = RynStartAi(id); break;
                case 3: result = RynStopAi(id); break;
                case 4: result = RynStartAo(id); break;
                case 5: result = RynStopAo(id); break;
                case 6: {
                    WORD bits;
                    result = RynGetAiResolution(id, &bits);
                    break;
                }
                default: {
                    // Another thread's Id, maybe closed already: a status of its own, never a crash.
                    WORD bits;
                    const LONG r = RynGetAoResolution(short(random() % 40), &bits);
                    if (r != 0 && r != RYN_ERR_INVALID_ID) ++badResults;
                    break;
                }
                }
                if (result != 0) ++badResults;
            }
            for (short id : mine) {
                if (RynExit(id) != 0) ++badResults;
            }
        });
    }
    for (auto& th : threads) th.join();
    stop = true;
    events.join();

    EXPECT_EQ(badResults.load(), 0);
    // Every Id is closed: every wait ended, no library thread is left, and no request came on
    // a handle after its Id closed it.
    EXPECT_EQ(scripted::Held(), 0u);
    EXPECT_EQ(vanq::testing::EventThreads(), 0);
    std::lock_guard lock(scripted::g_state.mutex);
    EXPECT_EQ(scripted::g_state.lateRequests, 0);
    EXPECT_GT(scripted::g_state.seen.size(), size_t(kThreads));
}

}  // namespace
