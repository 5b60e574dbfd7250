// Soak of the class-A units. Four processes, two on the demo device and two on a paced FIFO
// board (one of each caller layout on each), set up, start, wait, fetch, read, stop, close and
// reopen, and exit at random on the real clock, while the ring allocation of a start fails now
// and then. At the end every wait has completed exactly once (the checking mode stops the test
// on a second completion), an exit leaves no request behind, a failed start answers its status
// and leaves the unit startable, no read returns a sample doubled or out of range, nothing runs
// and the devices leave no pool behind. Two more processes do the same on a board-memory board
// whose polling-thread creation fails now and then. VANQ_SOAK_SECONDS sets the length (default 2),
// VANQ_SOAK_SEED the seed (default 1; the seed in use is printed).
#include "AiRequestFixture.h"
#include "BoardPacer.h"
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "DeviceExtension.h"

#include "Kernel/StandIn.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ai_test {
namespace {

using SoakClock = std::chrono::steady_clock;

constexpr USHORT kSoakChannels = 4;
constexpr ULONG kSoakStartNoRing = 21461;
constexpr ULONG kSoakStartNoThread = 21464;

enum class SoakUnit { Demo, Fifo, BoardMemory };

double SoakEnvOr(const char* name, double fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atof(value) : fallback;
}

struct SoakTally {
    uint64_t starts = 0;
    uint64_t startsRefusedForTheRing = 0;
    uint64_t startsWithoutThread = 0;
    uint64_t waitsSent = 0;
    uint64_t waitsCompleted = 0;
    uint64_t samples = 0;
    uint64_t exits = 0;
    std::vector<std::string> faults;
};

class ClassASoak : public ClassADeviceTest {
protected:
    static USHORT ReadThreadRunning(PDEVICE_EXTENSION ext)
    {
        KIRQL irql;
        KeAcquireSpinLock(&ext->lock, &irql);
        const USHORT running = ext->aiThreadRunning;
        KeReleaseSpinLock(&ext->lock, irql);
        return running;
    }

    // Samples of one read: 12-bit on the demo device; on the counting FIFO board each sample is
    // its number in the run, so a sample equal to the one before it was doubled. (The
    // board-memory model does not sample on its clock: its reads are only counted.)
    static void CheckSoakRead(const ULONG* samples, ULONG count, SoakUnit unit, SoakTally& tally)
    {
        for (ULONG i = 0; i < count; ++i) {
            if (unit == SoakUnit::Demo && samples[i] > 0x0FFF) tally.faults.push_back("a demo sample above 12 bits");
            if (unit == SoakUnit::Fifo && i > 0 && samples[i] == samples[i - 1]) tally.faults.push_back("a doubled sample");
        }
        tally.samples += count;
    }

    void Play(size_t device, bool is32Bit, SoakUnit unit, uint32_t seed, SoakClock::time_point end, SoakTally& tally)
    {
        const bool counting = unit == SoakUnit::Fifo;
        std::mt19937 random(seed);
        auto caller = std::make_unique<AiCaller>(is32Bit);
        if (caller->Open(device) != APIERR_SUCCESS) tally.faults.push_back("the first open failed");
        std::unique_ptr<kernel::Overlapped> wait;
        auto settle = [&](bool cancel) {
            if (!wait) return;
            if (cancel) wait->Cancel();
            if (!wait->Wait(cancel ? 10000 : 0)) return;
            ++tally.waitsCompleted;
            const NTSTATUS status = wait->Status();
            if (status != STATUS_SUCCESS && status != STATUS_CANCELLED && status != DEV_STATUS_WAIT_BUSY)
                tally.faults.push_back("a wait completed with " + std::to_string(status));
            wait.reset();
        };
        std::discrete_distribution<int> step({6, 20, 12, 30, 5, 4, 2, 2, 12});
        while (SoakClock::now() < end) {
            switch (step(random)) {
            case 0: {   // settings and a start; now and then the ring or the thread cannot be had
                AI_REQUEST b = caller->Block();
                b.channelCount = kSoakChannels;
                caller->Set(IOCTL_AI_CHANNELS, b);
                b.samplingClockUs = counting ? 100 : 1000;
                caller->Set(IOCTL_AI_SAMPLING_CLOCK, b);
                b.stopTimes = 10 + random() % 300;
                caller->Set(IOCTL_AI_STOP_TIMES, b);
                b.repeatTimes = random() % 3;
                caller->Set(IOCTL_AI_REPEAT_TIMES, b);
                b.memoryType = USHORT(random() % 2);
                caller->Set(IOCTL_AI_MEMORY_TYPE, b);
                b.eventMask = 0x2 | 0x10 | 0x20 | 0x80 | 0x10000 | 0x20000;
                caller->Set(IOCTL_AI_EVENT, b);
                b.eventSamplingTimes = 1 + random() % 200;
                caller->Set(IOCTL_AI_EVENT_SAMPLING_TIMES, b);
                caller->Send(IOCTL_AI_RESET_STATUS, caller->Block());
                const bool fail = random() % 4 == 0;
                const bool memory = unit == SoakUnit::BoardMemory;
                if (fail && memory) kernel::FailNext(kernel::Fault::ThreadCreation);
                if (fail && !memory) kernel::FailNextPoolWithTag(BRDA_AI_RING_TAG);
                const ULONG status = caller->Send(IOCTL_AI_START, caller->Block()).status;
                if (fail && memory) kernel::FailNext(kernel::Fault::ThreadCreation, 0);
                if (fail && !memory) kernel::FailNextPoolWithTag(BRDA_AI_RING_TAG, 0);
                if (status == kSoakStartNoRing) ++tally.startsRefusedForTheRing;
                if (status == kSoakStartNoThread) ++tally.startsWithoutThread;
                ++tally.starts;
                break;
            }
            case 1:
                settle(false);
                if (!wait) {
                    wait = caller->Wait();
                    ++tally.waitsSent;
                }
                break;
            case 2: caller->Send(IOCTL_AI_FETCH_EVENT, caller->Block()); break;
            case 3: {
                const ULONG asked = 1 + random() % (1024 / kSoakChannels);
                const AI_REQUEST data = GetData(*caller, asked);
                if (data.samplingTimes > asked) tally.faults.push_back("more scans than asked");
                if (data.status == 0) CheckSoakRead(caller->Samples(), std::min(data.samplingTimes, asked) * kSoakChannels, unit, tally);
                break;
            }
            case 4: caller->Send(IOCTL_AI_STOP, caller->Block()); break;
            case 5: settle(true); break;
            case 6:   // close and open again, a wait possibly pending
                caller->Device().Close();
                if (caller->Device().Open() != APIERR_SUCCESS) tally.faults.push_back("an open after a close failed");
                break;
            case 7: {   // the process exits with whatever it had pending, and a new one comes
                if (caller->Device().App().Exit() != 0) tally.faults.push_back("an exit left a request behind");
                if (wait) {
                    if (!wait->Wait(0)) tally.faults.push_back("a wait outlived its process");
                    ++tally.waitsCompleted;
                    wait.reset();
                }
                ++tally.exits;
                caller = std::make_unique<AiCaller>(is32Bit);
                if (caller->Open(device) != APIERR_SUCCESS) tally.faults.push_back("an open after an exit failed");
                break;
            }
            default:   // the units run on meanwhile; the demo device's timer expires every 10 ms
                std::this_thread::sleep_for(std::chrono::microseconds(random() % (unit == SoakUnit::Demo ? 15000 : 2000)));
                break;
            }
        }
        settle(true);
        if (wait) tally.faults.push_back("a cancelled wait never completed");
        caller->Send(IOCTL_AI_STOP, caller->Block());
        if (caller->Device().App().Exit() != 0) tally.faults.push_back("the last exit left a request behind");
    }
};

TEST_F(ClassASoak, FourProcessesOnTheDemoDeviceAndAFifoBoardLeaveNothingBehind)
{
    const double seconds = SoakEnvOr("VANQ_SOAK_SECONDS", 2);
    const auto seed = uint32_t(SoakEnvOr("VANQ_SOAK_SEED", 1));
    std::printf("class-A soak: %.1f s, seed %u\n", seconds, seed);
    const size_t demo = BootDemo();
    const size_t fifo = BootA(kModelQ);
    ModelA(fifo).SetCountingSignal(true);

    std::vector<SoakTally> tallies(4);
    {
        hw::BoardPacer pacer(ModelA(fifo), std::chrono::microseconds(50));
        const auto end = SoakClock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 4; ++i) {
            const size_t device = i < 2 ? demo : fifo;
            const SoakUnit unit = device == fifo ? SoakUnit::Fifo : SoakUnit::Demo;
            threads.emplace_back([&, i, device, unit] { Play(device, i % 2 == 1, unit, seed * 4 + uint32_t(i), end, tallies[i]); });
        }
        for (auto& thread : threads) thread.join();
    }
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());

    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        const SoakTally& t = tallies[i];
        std::printf("class-A soak: process %zu (%s): %llu starts (%llu refused for the ring), %llu waits, %llu samples read, "
                    "%llu exits\n",
                    i, i < 2 ? "demo" : "FIFO board", static_cast<unsigned long long>(t.starts),
                    static_cast<unsigned long long>(t.startsRefusedForTheRing), static_cast<unsigned long long>(t.waitsSent),
                    static_cast<unsigned long long>(t.samples), static_cast<unsigned long long>(t.exits));
        EXPECT_EQ(t.waitsCompleted, t.waitsSent);
        for (const std::string& fault : t.faults) ADD_FAILURE() << fault;
    }
    EXPECT_EQ(kernel::GetInterruptLineCounts(&ModelA(fifo).Irq()).storms, 0u);
    EXPECT_FALSE(ModelA(fifo).Sampling()) << "nothing samples once every process has gone";
    EXPECT_EQ(ClassAObjects(), 0u) << "the last close of each device freed its object";
}

// Two processes on a board-memory board, whose starts create the polling thread: now and then
// the creation fails (21464, the unit marked running until a stop). Every wait completes once,
// no thread is left running and the object goes with the last process.
TEST_F(ClassASoak, TwoProcessesOnABoardMemoryBoardWhoseThreadCreationFailsLeaveNothingBehind)
{
    const double seconds = SoakEnvOr("VANQ_SOAK_SECONDS", 2) / 2;
    const auto seed = uint32_t(SoakEnvOr("VANQ_SOAK_SEED", 1));
    const size_t memory = BootA(kModelE);
    std::vector<SoakTally> tallies(2);
    const auto end = SoakClock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i)
        threads.emplace_back([&, i] { Play(memory, i == 1, SoakUnit::BoardMemory, seed * 2 + uint32_t(i), end, tallies[i]); });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        const SoakTally& t = tallies[i];
        std::printf("class-A soak: board-memory process %zu: %llu starts (%llu without their thread), %llu waits, %llu exits\n", i,
                    static_cast<unsigned long long>(t.starts), static_cast<unsigned long long>(t.startsWithoutThread),
                    static_cast<unsigned long long>(t.waitsSent), static_cast<unsigned long long>(t.exits));
        EXPECT_EQ(t.waitsCompleted, t.waitsSent);
        for (const std::string& fault : t.faults) ADD_FAILURE() << fault;
    }
    PDEVICE_EXTENSION ext = Ext(memory);
    for (int i = 0; i < 5000 && ReadThreadRunning(ext) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ReadThreadRunning(ext), 0) << "the polling thread ended";
    EXPECT_EQ(ClassAObjects(), 0u) << "the last close freed the object";
}

}  // namespace
}  // namespace ai_test
