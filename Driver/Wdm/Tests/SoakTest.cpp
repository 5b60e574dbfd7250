// Soak: four processes on two class-B boards (a board-memory board and a driver-ring board, two
// processes each, one of each caller layout) start, wait, fetch, read, stop and cancel in a
// seeded random order while the boards sample and interrupt on the real clock. At the end every
// wait has completed exactly once (the stand-in's checking mode stops the test on a second
// completion), no line stormed, no scan came back doubled or torn, and the devices leave no
// pool behind. (Samples lost inside one run are the race test's to prove, with one run and
// readers that keep up: here runs begin and end at random and a slow machine lets a board drop
// scans, so the changes of step inside a read are only counted.) VANQ_SOAK_SECONDS sets the length (default 2), VANQ_SOAK_SEED
// the seed (default 1; the seed in use is printed).
#include "AiRequestFixture.h"
#include "BoardPacer.h"

#include "DeviceList.h"
#include "Dispatch.h"

#include "Kernel/StandIn.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ai_test {
namespace {

using hw::BoardBModel;
using SteadyClock = std::chrono::steady_clock;

const char* const kTwoBoards = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-114 Analog I/O Board\n"
                               "hardware-id = PCI\\VEN_1A2B&DEV_0114\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                               "interrupt = 11 11 level\nboard = classb-direct 10\n"
                               "[device]\ndriver = vanq.sys\ndescription = RYN BRD-116 Analog Input Board\n"
                               "hardware-id = PCI\\VEN_1A2B&DEV_0116\nport = 0xE000 0x100\n"
                               "interrupt = 10 10 level\nboard = classb-command 11\n";

// Every process on a board samples the same channels, so a read needs no knowledge of which
// process last set them.
constexpr USHORT kChannels[] = {2, 3};
constexpr ULONG kMaxScans = 1024 / 3;   // what the caller's sample buffer holds of three channels

double EnvOr(const char* name, double fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atof(value) : fallback;
}

// What one process saw.
struct Tally {
    uint64_t requests = 0;   // sent, waits included
    uint64_t events = 0;     // codes the fetches returned
    uint64_t waitsSent = 0;
    uint64_t waitsCompleted = 0;
    uint64_t starts = 0;
    uint64_t scans = 0;
    uint64_t breaks = 0;   // places inside a read where the step was not one sampling clock
    uint64_t torn = 0;     // scans whose channels do not belong together
    std::vector<std::string> faults;
};

// Scans of one read: each whole (channel n is channel 0 + n x 0x100) and none the same as the
// one before it. Consecutive scans are one sampling clock apart except where the board began
// sampling anew (a start, a wait that fired the start, a run that ended and began again) or
// dropped whole scans on a full FIFO; those places are counted, not judged.
void CheckRead(const ULONG* samples, ULONG scans, USHORT channels, Tally& tally)
{
    for (ULONG k = 0; k < scans; ++k) {
        bool whole = true;
        for (USHORT ch = 1; ch < channels; ++ch)
            whole = whole && samples[k * channels + ch] == ((samples[k * channels] + ch * 0x100u) & 0xFFFF);
        if (!whole && tally.torn++ == 0) tally.faults.push_back("a scan whose channels do not belong together");
        if (k == 0) continue;
        if (samples[k * channels] == samples[(k - 1) * channels]) tally.faults.push_back("a doubled scan");
        if (samples[k * channels] != ((samples[(k - 1) * channels] + kClockUs) & 0xFFFF)) ++tally.breaks;
    }
    tally.scans += scans;
}

class Soak : public AiRequestTest {
protected:
    void Play(AiCaller& caller, size_t device, uint32_t seed, SteadyClock::time_point end, Tally& tally)
    {
        std::mt19937 random(seed);
        std::unique_ptr<kernel::Overlapped> wait;
        auto settle = [&](bool cancel) {
            if (!wait) return;
            if (cancel) wait->Cancel();
            if (!wait->Wait(cancel ? 10000 : 0)) return;
            ++tally.waitsCompleted;
            // Done, cancelled, or refused because the other process's wait holds the slot.
            const NTSTATUS status = wait->Status();
            if (status != STATUS_SUCCESS && status != STATUS_CANCELLED && status != DEV_STATUS_WAIT_BUSY)
                tally.faults.push_back("a wait completed with " + std::to_string(status));
            wait.reset();
        };
        // Starts and stops are rare enough for runs to sample a while; reads are the most common.
        std::discrete_distribution<int> step({4, 20, 12, 40, 4, 10, 10});
        while (SteadyClock::now() < end) {
            switch (step(random)) {
            case 0: {   // a new run: settings (refused while another process's run goes on), start
                AI_REQUEST block = caller.Block();
                block.channelCount = kChannels[device];
                caller.Set(IOCTL_AI_CHANNELS, block);
                block.samplingClockUs = kClockUs;
                caller.Set(IOCTL_AI_SAMPLING_CLOCK, block);
                block.stopTimes = 20 + random() % 400;
                caller.Set(IOCTL_AI_STOP_TIMES, block);
                block.repeatTimes = random() % 4;   // 0: endless
                caller.Set(IOCTL_AI_REPEAT_TIMES, block);
                block.eventMask = BRDB_AI_EVENT_START | BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END | BRDB_AI_EVENT_OVERFLOW |
                                  BRDB_AI_EVENT_ERROR;
                caller.Set(IOCTL_AI_EVENT, block);
                caller.Send(IOCTL_AI_START, caller.Block());
                ++tally.starts;
                tally.requests += 6;
                break;
            }
            case 1:
                settle(false);
                if (!wait) {
                    wait = caller.Wait();
                    ++tally.waitsSent;
                    ++tally.requests;
                }
                break;
            case 2:
                tally.events += std::min<ULONG>(caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block()).eventCount, 256);
                ++tally.requests;
                break;
            case 3: {
                const ULONG asked = 1 + random() % kMaxScans;
                const AI_REQUEST data = GetData(caller, asked);
                ++tally.requests;
                if (data.samplingTimes > asked) tally.faults.push_back("more scans than asked");
                if (data.status == 0 || data.status == 21580)
                    CheckRead(caller.Samples(), std::min(data.samplingTimes, asked), kChannels[device], tally);
                break;
            }
            case 4:
                caller.Send(IOCTL_AI_STOP, caller.Block());
                ++tally.requests;
                break;
            case 5:
                settle(true);
                break;
            default:   // the boards sample on meanwhile
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
                break;
            }
        }
        settle(true);
        if (wait) tally.faults.push_back("a cancelled wait never completed");
    }
};

TEST_F(Soak, FourProcessesOnTwoBoardsLeaveEveryRequestCompletedOnceAndNothingBehind)
{
    const double seconds = EnvOr("VANQ_SOAK_SECONDS", 2);
    const auto seed = uint32_t(EnvOr("VANQ_SOAK_SEED", 1));
    std::printf("soak: %.1f s, seed %u\n", seconds, seed);
    ASSERT_TRUE(host_->Boot(host::ParseDeviceList(kTwoBoards, "soak")));
    const size_t devices = host_->DeviceCount();
    ASSERT_EQ(devices, 2u);

    std::vector<std::unique_ptr<AiCaller>> callers;
    for (size_t i = 0; i < 4; ++i) {
        callers.push_back(std::make_unique<AiCaller>(i % 2 == 1));
        ASSERT_EQ(callers.back()->Open(i / 2), APIERR_SUCCESS);
    }
    std::vector<Tally> tallies(4);
    {
        hw::BoardPacer memoryBoard(Model(0));
        hw::BoardPacer ringBoard(Model(1));
        const auto end = SteadyClock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { Play(*callers[i], i / 2, seed * 4 + uint32_t(i), end, tallies[i]); });
        for (auto& thread : threads) thread.join();
        for (size_t i = 0; i < 2; ++i) callers[2 * i]->Send(IOCTL_AI_STOP, callers[2 * i]->Block());
    }
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());

    for (size_t device = 0; device < devices; ++device) {
        SCOPED_TRACE(device);
        const Tally& a = tallies[2 * device];
        const Tally& b = tallies[2 * device + 1];
        std::printf("soak: board %zu: %llu requests, %llu starts, %llu waits, %llu events fetched, %llu scans read, "
                    "%llu changes of step inside a read, %llu gaps where the board dropped scans, %llu scans not whole\n",
                    device, static_cast<unsigned long long>(a.requests + b.requests),
                    static_cast<unsigned long long>(a.starts + b.starts),
                    static_cast<unsigned long long>(a.waitsSent + b.waitsSent),
                    static_cast<unsigned long long>(a.events + b.events), static_cast<unsigned long long>(a.scans + b.scans),
                    static_cast<unsigned long long>(a.breaks + b.breaks), static_cast<unsigned long long>(Model(device).AiGaps()),
                    static_cast<unsigned long long>(a.torn + b.torn));
        for (const Tally* t : {&a, &b}) {
            EXPECT_EQ(t->waitsCompleted, t->waitsSent);
            for (const std::string& fault : t->faults) ADD_FAILURE() << fault;
        }
        EXPECT_EQ(kernel::GetInterruptLineCounts(&Model(device).Irq()).storms, 0u);
    }
    callers.clear();   // the processes end; the fixture checks the pool once the host is down
}

}  // namespace
}  // namespace ai_test
