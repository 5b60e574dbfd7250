// The analog-input start against what another thread does in its gaps, on real threads:
// - a bus-master start that finds no transfer to run is refused before it writes a port;
// - a power-down and resume landing at each passive point of a start: the start answers as
//   before the power-down (refused, nothing written) or as after it (started, then stopped);
// - a start sent while a power-down stops the units is refused and writes nothing;
// - a device reset landing at each passive point of a class-A FIFO start: the start answers as
//   before or after the reset, never as refused for want of the ring the reset freed;
// - a restart of the device while a device reset's counter-module reset or an output stop's
//   channel stop is inside the interrupt's synchronisation waits for it before it disconnects
//   the interrupt;
// - a device reset, another process's channel count or a power cycle landing at each passive
//   point of an output data request: the request answers as after it, never out of step.
#include "AiRequestFixture.h"
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "BusMaster.h"
#include "BusMasterTestSupport.h"
#include "Kernel/StandIn.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ai_test {
namespace {

// While alive, runs an action once at the k-th point at PASSIVE_LEVEL that the arming thread
// reaches (the first is 1): on a thread of its own, which the arming thread waits for.
class AtPassivePoint {
public:
    AtPassivePoint(unsigned k, std::function<void()> action)
    {
        action_ = std::move(action);
        k_ = k;
        seen_ = 0;
        fired_ = false;
        armed_ = true;
        kernel::SetPassivePointHook(Hook);
    }
    ~AtPassivePoint()
    {
        kernel::SetPassivePointHook(nullptr);
        armed_ = false;
    }
    AtPassivePoint(const AtPassivePoint&) = delete;
    AtPassivePoint& operator=(const AtPassivePoint&) = delete;
    bool Fired() const { return fired_.load(); }

private:
    static void Hook()
    {
        if (!armed_ || ++seen_ != k_) return;
        armed_ = false;
        std::thread(action_).join();
        fired_ = true;
    }
    static inline thread_local bool armed_ = false;
    static inline thread_local unsigned seen_ = 0;
    static inline unsigned k_ = 0;
    static inline std::function<void()> action_;
    static inline std::atomic<bool> fired_{false};
};

// The board seen through a tap that counts the port writes one thread makes.
class WriteCount : public hw::Board {
public:
    explicit WriteCount(hw::Board& model) : model_(model) {}
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override
    {
        return model_.PortRead(range, offset, width);
    }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        if (std::this_thread::get_id() == writer_) writes_++;
        model_.PortWrite(range, offset, width, value);
    }
    // Counts from now on the writes of the calling thread.
    void Watch()
    {
        writes_ = 0;
        writer_ = std::this_thread::get_id();
    }
    int Writes() const { return writes_.load(); }

private:
    hw::Board& model_;
    std::thread::id writer_;
    std::atomic<int> writes_{0};
};

class AiStartGapTest : public AiRequestTest {
protected:
    static void UserBuffer(AiCaller& caller)
    {
        AI_REQUEST block = caller.Block();
        block.transferMode = 1;
        ASSERT_EQ(caller.Set(IOCTL_AI_TRANSFER_MODE, block).status, 0u);
        block.channelCount = 2;
        ASSERT_EQ(caller.Set(IOCTL_AI_CHANNELS, block).status, 0u);
    }
    static ULONG TransferData(AiCaller& caller, const ULONG* buffer, ULONG words)
    {
        return bm_test::TransferData(caller, buffer, words, 1);
    }
    bool Running() { return (BrdBGetAiStatus(Device()->boardB) & BRDB_AI_RUNNING) != 0; }
};

// Model 10 in user-buffer mode without a transfer its channel could run: the start is refused
// before it programs the unit (no port written, the unit not marked), whether no transfer was
// ever set up or the one set up was cancelled. Once a transfer is set up the next start runs.
TEST_F(AiStartGapTest, ABusMasterStartWithoutATransferIsRefusedBeforeItWrites)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    enum class Before { Nothing, ACancelledTransfer };
    for (const Before before : {Before::Nothing, Before::ACancelledTransfer}) {
        SCOPED_TRACE(before == Before::Nothing ? "no transfer" : "a cancelled transfer");
        Fresh();
        AiCaller owner;
        Ready(kModel10, owner);
        UserBuffer(owner);
        auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));
        if (before == Before::ACancelledTransfer) {
            auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                              buffer, 64 * sizeof(ULONG));
            ASSERT_EQ(TransferData(owner, buffer, 64), 0u);
            transfer->Cancel();
            ASSERT_TRUE(transfer->Wait(5000));
        }

        WriteCount tap(BoardModel());
        {
            const WrapperMapping mapping(tap, BoardModel());
            tap.Watch();
            EXPECT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 21466u);
            EXPECT_EQ(tap.Writes(), 0) << "a refused start writes nothing";
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
        EXPECT_FALSE(Running());
        EXPECT_FALSE(BoardModel().BmRunning(1));

        auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                          buffer, 64 * sizeof(ULONG));
        ASSERT_EQ(TransferData(owner, buffer, 64), 0u);
        EXPECT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
        EXPECT_TRUE(BoardModel().BmRunning(1));
        transfer->Cancel();
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(owner.Send(IOCTL_AI_STOP, owner.Block()).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
}

// A power-down and resume at each passive point of a start: the start either came first (it
// answers 0; the power-down stopped the run) or after (it answers the error state and wrote
// nothing). Never the error state with the unit programmed. A reset then ends the state, and the
// unit starts and stops again.
TEST_F(AiStartGapTest, APowerDownAndResumeInAStartsGapAnswerAsOneOrTheOtherCameFirst)
{
    AiCaller caller, other;
    Ready(kModel11, caller);
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    unsigned k = 1;
    for (bool fired = true; fired; ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        WriteCount tap(BoardModel());
        ULONG started = kUnsetStatus;
        {
            const WrapperMapping mapping(tap, BoardModel());
            const AtPassivePoint gap(k, [&] {
                ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
                ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
            });
            tap.Watch();
            started = caller.Send(IOCTL_AI_START, caller.Block()).status;
            fired = gap.Fired();
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
        if (started == DEVERR_POWERED_DOWN) {
            EXPECT_EQ(tap.Writes(), 0) << "refused, and yet programmed the unit";
        } else {
            EXPECT_EQ(started, 0u);
        }
        if (fired) {
            EXPECT_FALSE(Running()) << "the power-down ended the run";
        }
        ASSERT_EQ(other.Device().Reset(), APIERR_SUCCESS);   // ends the error state
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        EXPECT_TRUE(Running());
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        EXPECT_FALSE(Running());
    }
    EXPECT_GT(k, 3u) << "the start passed points to land in";
}

// A start of another process sent while a power-down stops the units (its analog input already
// stopped) is refused with the error state and writes nothing: programmed there, the unit would
// go into D3 marked running with its interrupts enabled.
TEST_F(AiStartGapTest, AStartWhileAPowerDownStopsTheUnitsIsRefused)
{
    AiCaller caller, other;
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);

    // The first passive point of the power-down after its stop of the analog input.
    static std::atomic<PBOARD_B_CONTEXT> s_object{nullptr};
    static std::function<void()> s_action;
    static std::atomic<bool> s_fired{false};
    s_object = object;
    s_fired = false;
    WriteCount tap(BoardModel());
    ULONG started = kUnsetStatus;
    s_action = [&] {
        tap.Watch();
        started = other.Send(IOCTL_AI_START, other.Block()).status;
    };
    {
        const WrapperMapping mapping(tap, BoardModel());
        kernel::SetPassivePointHook([] {
            PBOARD_B_CONTEXT board = s_object.load();
            if (board == nullptr || (BrdBGetAiStatus(board) & BRDB_AI_RUNNING) != 0) return;
            s_object = nullptr;
            std::thread(s_action).join();
            s_fired = true;
        });
        const NTSTATUS suspended = host_->Suspend(device_);
        kernel::SetPassivePointHook(nullptr);
        s_object = nullptr;
        ASSERT_EQ(suspended, STATUS_SUCCESS);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    ASSERT_TRUE(s_fired.load());
    EXPECT_EQ(started, DEVERR_POWERED_DOWN);
    EXPECT_EQ(tap.Writes(), 0);
    EXPECT_FALSE(Running());

    // Back in D0 a reset ends the state and the unit starts and stops.
    ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
    ASSERT_EQ(other.Device().Reset(), APIERR_SUCCESS);
    EXPECT_EQ(other.Send(IOCTL_AI_START, other.Block()).status, 0u);
    EXPECT_TRUE(Running());
    EXPECT_EQ(other.Send(IOCTL_AI_STOP, other.Block()).status, 0u);
}

// ---------------------------------------------------------------------------------------
// A restart of the device (STOP and START) against calls that synchronise with the interrupt
// without `lock`: model 38's counter-module reset (holding the module's lock) and an output
// stop's bus-master channel stop.

namespace restart_gap {
thread_local bool t_calling = false;       // the thread whose call the restart lands in
thread_local bool t_pastFirstHold = false; // ...once it has been back at PASSIVE_LEVEL
thread_local bool t_restarting = false;
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_restartHeld = false;     // the restart is at a spin lock another thread holds
bool g_restartDone = false;
bool g_raced = false;           // the checking mode reported the disconnection
const volatile void* g_heldAt = nullptr;

void Signal(const std::function<void()>& change)
{
    {
        const std::lock_guard<std::mutex> guard(g_mutex);
        change();
    }
    g_changed.notify_all();
}

void PassiveHook()
{
    if (t_calling) t_pastFirstHold = true;
}

void PointHook(kernel::PreemptionPoint point, const volatile void* object, uint32_t)
{
    if (!t_restarting || point != kernel::PreemptionPoint::SpinLockContended) return;
    Signal([&] {
        if (!g_restartHeld) g_heldAt = object;
        g_restartHeld = true;
    });
}

// The board seen through a tap that, at the calling thread's first port write inside the
// interrupt's synchronisation that When picks, sends the restart on a thread of its own and
// lets the write go on only once the restart has ended, waits at a spin lock, or was reported
// disconnecting the interrupt under the call.
class RestartInACall : public hw::Board {
public:
    using When = std::function<bool(unsigned range, uint32_t offset)>;
    RestartInACall(hw::Board& model, When when, std::function<void()> restart)
        : model_(model), when_(std::move(when)), restart_(std::move(restart))
    {
    }
    ~RestartInACall() override { Join(); }
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override
    {
        return model_.PortRead(range, offset, width);
    }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        if (t_calling && KeGetCurrentIrql() > DISPATCH_LEVEL && !fired_ && when_(range, offset)) {
            fired_ = true;
            thread_ = std::thread([this] {
                t_restarting = true;
                restart_();
                t_restarting = false;
                Signal([] { g_restartDone = true; });
            });
            std::unique_lock<std::mutex> lock(g_mutex);
            g_changed.wait(lock, [] { return g_restartHeld || g_restartDone || g_raced; });
        }
        model_.PortWrite(range, offset, width, value);
    }
    bool Fired() const { return fired_; }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    hw::Board& model_;
    When when_;
    std::function<void()> restart_;
    std::thread thread_;
    bool fired_ = false;
};
}  // namespace restart_gap

class RestartGapTest : public AiStartGapTest {
protected:
    struct Race {
        bool fired = false;
        const volatile void* heldAt = nullptr;   // the lock the restart waited at
        NTSTATUS stopped = STATUS_UNSUCCESSFUL;
        NTSTATUS started = STATUS_UNSUCCESSFUL;
    };
    // Runs Call on this thread with a STOP and START of the device landing at the port write When
    // picks; a disconnection under the call fails the test (the checking mode's report).
    Race RestartDuring(restart_gap::RestartInACall::When when, const std::function<void()>& call)
    {
        using namespace restart_gap;
        Race race;
        g_restartHeld = g_restartDone = g_raced = false;
        g_heldAt = nullptr;
        kernel::SetViolationHandler([](kernel::Violation v, const std::string& message) {
            ADD_FAILURE() << kernel::ViolationName(v) << ": " << message;
            if (v == kernel::Violation::InterruptDisconnectRace) Signal([] { g_raced = true; });
        });
        RestartInACall tap(BoardModel(), std::move(when), [&] {
            race.stopped = host_->Stop(device_);
            race.started = host_->Start(device_);
        });
        {
            const WrapperMapping mapping(tap, BoardModel());
            kernel::SetPassivePointHook(PassiveHook);
            kernel::SetPreemptionPointHook(PointHook);
            t_calling = true;
            call();
            t_calling = t_pastFirstHold = false;
            tap.Join();
            kernel::SetPreemptionPointHook(nullptr);
            kernel::SetPassivePointHook(nullptr);
            EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
        kernel::SetViolationHandler(nullptr);
        race.fired = tap.Fired();
        race.heldAt = g_heldAt;
        return race;
    }
};

// A STOP and START sent while a device reset's counter-module reset runs inside the interrupt's
// synchronisation (past the board's reset, which holds `lock`): the restart waits for the
// module's lock before it disconnects the interrupt. Both end well, and the restarted device
// runs the analog input and resets again.
TEST_F(RestartGapTest, ARestartWaitsForADeviceResetInsideTheInterruptsSynchronisation)
{
    AiCaller caller;
    Ready(kModel38, caller);
    PDEVICE_EXTENSION ext = Device();
    ULONG reset = kUnsetStatus;
    const Race race = RestartDuring([](unsigned, uint32_t) { return restart_gap::t_pastFirstHold; },
                                    [&] { reset = caller.Device().Reset(); });
    ASSERT_TRUE(race.fired) << "the restart came inside the module's reset";
    EXPECT_EQ(race.heldAt, &ext->cntmLock) << "the restart waited for the module's lock";
    EXPECT_EQ(reset, APIERR_SUCCESS);
    EXPECT_EQ(race.stopped, STATUS_SUCCESS);
    EXPECT_EQ(race.started, STATUS_SUCCESS);
    EXPECT_NE(ext->interruptObject, nullptr);

    AiCaller again;
    ASSERT_EQ(again.Open(device_), APIERR_SUCCESS);
    EXPECT_EQ(again.Send(IOCTL_AI_START, again.Block()).status, 0u);
    EXPECT_TRUE(Running());
    EXPECT_EQ(again.Send(IOCTL_AI_STOP, again.Block()).status, 0u);
    EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
}

// A STOP and START sent while an output stop stops its bus-master channel inside the interrupt's
// synchronisation: the restart waits for the stop before it disconnects the interrupt, and the
// output then starts and stops again.
TEST_F(RestartGapTest, ARestartWaitsForAnOutputStopStoppingItsChannel)
{
    hw::Clock::UseVirtual();   // the board moves only when the test serves it
    constexpr ULONG kWords = 16;
    constexpr unsigned kBusMasterRange = 1;
    constexpr uint32_t kRunControl = 32;
    AiCaller owner;
    Ready(kModel10, owner);
    PDEVICE_EXTENSION ext = Device();
    const auto ao = [&](ULONG code, AO_REQUEST r) {
        auto* block = static_cast<AO_REQUEST*>(owner.Device().App().Alloc(sizeof(AO_REQUEST)));
        *block = r;
        EXPECT_EQ(owner.Device().App().Control(owner.Device().Handle(), code, block, sizeof *block, block, sizeof *block),
                  STATUS_SUCCESS);
        return block->status;
    };
    const auto blank = [] {
        AO_REQUEST r{};
        r.status = kUnsetStatus;
        r.eventMask = 0xFFFFFFFF;   // a stop leaves the event mask as it is
        return r;
    };
    AO_REQUEST r = blank();
    r.transferMode = 1;
    ASSERT_EQ(ao(IOCTL_AO_TRANSFER_MODE, r), 0u);
    r = blank();
    r.channelCount = 2;
    ASSERT_EQ(ao(IOCTL_AO_CHANNELS, r), 0u);
    r = blank();
    r.memoryType = 1;   // the list loops
    ASSERT_EQ(ao(IOCTL_AO_MEMORY_TYPE, r), 0u);
    auto* words = static_cast<ULONG*>(owner.Device().App().Alloc(kWords * sizeof(ULONG)));
    auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0, words,
                                                      kWords * sizeof(ULONG));
    r = blank();
    r.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(words);
    r.transferSize = kWords;
    r.processId = owner.Device().Id();
    ASSERT_EQ(ao(IOCTL_AO_SET_TRANSFER_DATA, r), 0u);
    ASSERT_EQ(ao(IOCTL_AO_START, blank()), 0u);
    ASSERT_TRUE(BoardModel().BmRunning(2));

    ULONG stopped = kUnsetStatus;
    const Race race = RestartDuring(
        [&](unsigned range, uint32_t offset) { return range == kBusMasterRange && offset == kRunControl; },
        [&] { stopped = ao(IOCTL_AO_STOP, blank()); });
    ASSERT_TRUE(race.fired) << "the restart came inside the channel's stop";
    EXPECT_EQ(race.heldAt, &ext->lock) << "the restart waited for the device lock";
    EXPECT_EQ(stopped, 0u);
    EXPECT_FALSE(BoardModel().BmRunning(2));
    EXPECT_EQ(race.stopped, STATUS_SUCCESS);
    EXPECT_EQ(race.started, STATUS_SUCCESS);

    transfer->Cancel();
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
    EXPECT_TRUE(Running());
    EXPECT_EQ(owner.Send(IOCTL_AI_STOP, owner.Block()).status, 0u);
}

// ---------------------------------------------------------------------------------------
// Class A.

inline constexpr Board kFifoBoard{4, u"BRD-169", "classa-q"};

class ClassAStartGapTest : public ClassADeviceTest {};

// A device reset of another process at each passive point of a FIFO board's start (the reset
// frees the driver ring): the start answers 0 every time, as it does before or after the reset,
// and the unit it started (when the reset came first) runs with a ring. A stop then ends it and
// the next start runs again.
TEST_F(ClassAStartGapTest, AResetInAStartsGapNeverLeavesTheStartWithoutItsRing)
{
    const size_t device = BootA(kFifoBoard);
    ModelA(device).SetPaced(false);
    AiCaller caller, other;
    ASSERT_EQ(caller.Open(device), APIERR_SUCCESS);
    ASSERT_EQ(other.Open(device), APIERR_SUCCESS);
    unsigned k = 1;
    for (bool fired = true; fired; ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        ULONG reset = kUnsetStatus;
        ULONG started = kUnsetStatus;
        {
            const AtPassivePoint gap(k, [&] { reset = other.Device().Reset(); });
            started = caller.Send(IOCTL_AI_START, caller.Block()).status;
            fired = gap.Fired();
        }
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        if (fired) {
            EXPECT_EQ(reset, APIERR_SUCCESS);
        }
        EXPECT_EQ(started, 0u);
        PBOARD_A_CONTEXT board = Ext(device)->boardA;
        if ((BrdAGetAiStatus(board) & 0x1) != 0) {
            EXPECT_EQ(BrdAIsAiBufferAllocated(board), 1u) << "a run without its ring";
        }
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    }
    EXPECT_GT(k, 3u) << "the start passed points to land in";
}

AO_REQUEST SendOutput(AiCaller& caller, ULONG code, const AO_REQUEST& in)
{
    auto* block = static_cast<AO_REQUEST*>(caller.Device().App().Alloc(sizeof(AO_REQUEST)));
    *block = in;
    EXPECT_EQ(caller.Device().App().Control(caller.Device().Handle(), code, block, sizeof *block, block, sizeof *block),
              STATUS_SUCCESS);
    return *block;
}

// An output data request of two channels, with a device reset, another process's channel count
// of one or a suspend and resume at each of its passive points: what changed the unit came before
// the request, which looks at the unit again and appends what fits it then (never refused as out
// of step with the unit, 23223, nor for want of the ring a reset freed, 23221); a power cycle
// after its first look comes after it (it answers 0, not the powered-down state). The unit then
// takes data again.
void OutputDataGaps(AiCaller& caller, AiCaller& other, const std::function<void()>& powerCycle)
{
    enum class Gap { DeviceReset, ChannelCount, PowerCycle };
    const std::pair<const char*, Gap> cases[] = {
        {"a device reset", Gap::DeviceReset},
        {"a channel count of one", Gap::ChannelCount},
        {"a suspend and resume", Gap::PowerCycle},
    };
    auto* samples = static_cast<ULONG*>(caller.Device().App().Alloc(2 * 64 * sizeof(ULONG)));
    AO_REQUEST data{};
    data.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(samples);
    data.samplingTimes = 64;
    for (const auto& [name, gap] : cases) {
        SCOPED_TRACE(name);
        unsigned k = 1;
        for (bool fired = true; fired; ++k) {
            SCOPED_TRACE("point " + std::to_string(k));
            AO_REQUEST channels{};
            channels.channelCount = 2;
            ASSERT_EQ(SendOutput(caller, IOCTL_AO_CHANNELS, channels).status, 0u);
            ASSERT_EQ(SendOutput(caller, IOCTL_AO_RESET_MEMORY, AO_REQUEST{}).status, 0u);
            ULONG answered = kUnsetStatus;
            {
                const AtPassivePoint point(k, [&] {
                    switch (gap) {
                    case Gap::DeviceReset: ASSERT_EQ(other.Device().Reset(), APIERR_SUCCESS); break;
                    case Gap::ChannelCount:
                        channels.channelCount = 1;
                        ASSERT_EQ(SendOutput(other, IOCTL_AO_CHANNELS, channels).status, 0u);
                        break;
                    case Gap::PowerCycle: powerCycle(); break;
                    }
                });
                answered = SendOutput(caller, IOCTL_AO_SAMPLING_DATA, data).status;
                fired = point.Fired();
            }
            EXPECT_EQ(answered, 0u);
            if (gap == Gap::PowerCycle) {
                ASSERT_EQ(other.Device().Reset(), APIERR_SUCCESS);   // ends the error state
            }
            EXPECT_EQ(SendOutput(caller, IOCTL_AO_SAMPLING_DATA, data).status, 0u) << "the unit takes data again";
        }
        EXPECT_GT(k, 2u) << "the request passed points to land in";
    }
}

TEST_F(AiStartGapTest, AChangeOfTheOutputUnitInADataRequestsGapComesBeforeIt)
{
    AiCaller caller, other;
    Ready(kModel10, caller);   // the board memory
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    OutputDataGaps(caller, other, [&] {
        ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
        ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
    });
}

TEST_F(ClassAStartGapTest, AChangeOfTheOutputUnitInADataRequestsGapComesBeforeIt)
{
    const size_t device = BootA(kModelO);   // the driver ring
    AiCaller caller, other;
    ASSERT_EQ(caller.Open(device), APIERR_SUCCESS);
    ASSERT_EQ(other.Open(device), APIERR_SUCCESS);
    OutputDataGaps(caller, other, [&] {
        ASSERT_EQ(host_->Suspend(device), STATUS_SUCCESS);
        ASSERT_EQ(host_->Resume(device), STATUS_SUCCESS);
    });
}

}  // namespace
}  // namespace ai_test
