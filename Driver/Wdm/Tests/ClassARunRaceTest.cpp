// Class-A runs against the requests and events that end them, on real threads and the real
// clock: a stop, the last close, a reset or a suspend lands at a seeded moment while the demo
// device's timer DPCs, a FIFO board's interrupt drain (model 1000 paced at 10 µs) or the
// polling thread of a board-memory board are at work, and the caller's wait is pending. The
// checking mode stops the test on a freed object used, a request completed twice or a lock
// left held; afterwards nothing runs by itself and the next run starts. Resets one after
// another race a run the same way. Run under ThreadSanitizer too.
#include "AiRequestFixture.h"
#include "BoardPacer.h"
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "DeviceExtension.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

namespace ai_test {
namespace {

enum class Ending { Stop, LastClose, Reset, Suspend };
const char* Name(Ending e)
{
    switch (e) {
    case Ending::Stop: return "stop";
    case Ending::LastClose: return "last close";
    case Ending::Reset: return "reset";
    case Ending::Suspend: return "suspend";
    }
    return "?";
}

struct Unit {
    const char* name;
    const Board* board;   // nullptr: the demo device
    ULONG clockUs;
};
void PrintTo(const Unit& u, std::ostream* os) { *os << u.name; }

const Unit kUnits[] = {
    {"Demo", nullptr, 10000},
    {"FifoBoard", &kModelP, 10},
    {"BoardMemory", &kModelE, 10},
};

class ClassARunRace : public ClassADeviceTest, public ::testing::WithParamInterface<Unit> {
protected:
    size_t BootUnit(const Unit& u) { return u.board != nullptr ? BootA(*u.board) : BootDemo(); }

    static void Configure(AiCaller& caller, ULONG clockUs)
    {
        AI_REQUEST b = caller.Block();
        b.channelCount = 4;
        EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, b).status, 0u);
        b.samplingClockUs = clockUs;
        EXPECT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, b).status, 0u);
        b.stopTimes = 0xFFFFFF;   // longer than the test
        EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, b).status, 0u);
        b.stopTrigger = 4;
        (void)caller.Set(IOCTL_AI_STOP_TRIGGER, b);   // no end but the caller's where the model has it
        b.memoryType = 1;
        (void)caller.Set(IOCTL_AI_MEMORY_TYPE, b);   // ring type where the model has it: the run goes on
        b.eventMask = 0x80;
        EXPECT_EQ(caller.Set(IOCTL_AI_EVENT, b).status, 0u);
        b.eventSamplingTimes = 64;
        EXPECT_EQ(caller.Set(IOCTL_AI_EVENT_SAMPLING_TIMES, b).status, 0u);
    }

    // What the device holds, read under its lock as the driver's threads write it.
    struct State {
        USHORT threadRunning;
        bool board;
        ULONG aiStatus;
    };
    State Read(size_t device)
    {
        PDEVICE_EXTENSION ext = Ext(device);
        KIRQL irql;
        KeAcquireSpinLock(&ext->lock, &irql);
        const State state{ext->aiThreadRunning, ext->boardA != nullptr, ext->boardA != nullptr ? ext->boardA->aiStatus : 0};
        KeReleaseSpinLock(&ext->lock, irql);
        return state;
    }

    // Waits for the polling thread to have ended: it ends within a cycle of the run's end.
    void ExpectNoThreadLeft(size_t device)
    {
        for (int i = 0; i < 10000 && Read(device).threadRunning != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Read(device).threadRunning, 0);
    }
};

TEST_P(ClassARunRace, AnEndingAtAnyMomentLeavesNothingRunningAndTheNextRunStarts)
{
    const Unit& u = GetParam();
    const size_t device = BootUnit(u);
    std::optional<hw::BoardPacer> pacer;
    if (u.board != nullptr) pacer.emplace(ModelA(device), std::chrono::microseconds(20));
    for (Ending ending : {Ending::Stop, Ending::LastClose, Ending::Reset, Ending::Suspend}) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(std::string(Name(ending)) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed * 4 + unsigned(ending));
            AiCaller caller;
            ASSERT_EQ(caller.Open(device), APIERR_SUCCESS);
            Configure(caller, u.clockUs);
            ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);

            // The waiter: wait after wait, as the library's thread does, until the handle goes.
            std::atomic<bool> done{false};
            std::atomic<int> waits{0};
            std::thread waiter([&] {
                while (!done.load()) {
                    auto wait = caller.Wait();
                    if (!wait->Wait(2000) && done.load()) break;
                    waits++;
                }
            });
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
            switch (ending) {
            case Ending::Stop: EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u); break;
            case Ending::LastClose: EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS); break;
            case Ending::Reset: EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS); break;
            case Ending::Suspend:
                EXPECT_EQ(host_->Suspend(device), STATUS_SUCCESS);
                EXPECT_EQ(host_->Resume(device), STATUS_SUCCESS);
                // The board lost its state: every request says so until the caller resets it.
                EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, DEVERR_POWERED_DOWN);
                EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
                break;
            }
            done = true;
            ExpectNoThreadLeft(device);
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
            const State after = Read(device);
            if (ending == Ending::LastClose) {
                EXPECT_FALSE(after.board);
            } else {
                ASSERT_TRUE(after.board);
                EXPECT_EQ(after.aiStatus & 0x1, 0u) << "nothing runs by itself";
                if (ending == Ending::Reset || ending == Ending::Suspend) Configure(caller, u.clockUs);
                ASSERT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 0u);
                ASSERT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
                EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u) << "the next run starts";
                EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
                EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS);
            }
            waiter.join();
            ExpectNoThreadLeft(device);
            EXPECT_EQ(ClassAObjects(), 0u);
        }
    }
}

// Resets one after another while a run goes on: each one initialises the object again in one
// step with whatever serves the run (the service routine draining a FIFO board at every
// interrupt, the polling thread, the timer DPCs), which never reads an object half initialised
// or a ring being freed. After each the unit stands still; after the last the next run starts.
TEST_P(ClassARunRace, ResetsRacingARunLeaveAFreshObjectEachTime)
{
    const Unit& u = GetParam();
    const size_t device = BootUnit(u);
    std::optional<hw::BoardPacer> pacer;
    if (u.board != nullptr) pacer.emplace(ModelA(device), std::chrono::microseconds(20));
    AiCaller caller;
    ASSERT_EQ(caller.Open(device), APIERR_SUCCESS);
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Configure(caller, u.clockUs);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ASSERT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
        const State after = Read(device);
        ASSERT_TRUE(after.board);
        EXPECT_EQ(after.aiStatus & 0x1, 0u) << "the reset stopped the unit";
    }
    ExpectNoThreadLeft(device);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Read(device).aiStatus & 0x1, 0u) << "nothing runs by itself";
    Configure(caller, u.clockUs);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u) << "the next run starts";
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS);
    ExpectNoThreadLeft(device);
    EXPECT_EQ(ClassAObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Units, ClassARunRace, ::testing::ValuesIn(kUnits), [](const auto& unit) { return std::string(unit.param.name); });

}  // namespace
}  // namespace ai_test
