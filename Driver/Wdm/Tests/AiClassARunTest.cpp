// Acquisition on class-A devices, driven step by step: a FIFO board whose samples a test
// pushes into the board's FIFO (the interrupt path drains them into the driver ring, ends a
// repetition at its position and raises the events), and a board-memory board that samples
// into its memory at its clock on virtual time, its count read by the polling thread, its
// ends, repetitions and overflow raised by the board. Also what a unit can do after a stop, a
// failed thread creation and the lost-event case.
#include "AiRequestFixture.h"
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "Dispatch.h"
#include "Kernel/StandIn.h"
#include "Hardware/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace ai_test {
namespace {

inline constexpr Board kModel4{4, u"BRD-169", "classa-q"};   // FIFO board

class AiClassARunTest : public ClassADeviceTest {
protected:
    PBOARD_A_CONTEXT Ready(const Board& board, AiCaller& caller)
    {
        device_ = BootA(board);
        ModelA(device_).SetPaced(false);   // the test pushes every sample
        EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        return Ext(device_)->boardA;
    }

    static void Configure(AiCaller& caller, USHORT channels, ULONG stopTimes, ULONG repeats, ULONG events, ULONG perEvent)
    {
        AI_REQUEST b = caller.Block();
        b.channelCount = channels;
        EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, b).status, 0u);
        b.stopTimes = stopTimes;
        EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, b).status, 0u);
        b.repeatTimes = repeats;
        EXPECT_EQ(caller.Set(IOCTL_AI_REPEAT_TIMES, b).status, 0u);
        b.eventMask = events;
        EXPECT_EQ(caller.Set(IOCTL_AI_EVENT, b).status, 0u);
        b.eventSamplingTimes = perEvent;
        EXPECT_EQ(caller.Set(IOCTL_AI_EVENT_SAMPLING_TIMES, b).status, 0u);
    }

    // Pushes samples first, first + 1, ... into the FIFO, a FIFO's worth at a time, letting the
    // interrupt path drain each batch, until the count is pushed or the FIFO stays full.
    void Push(ULONG first, ULONG count)
    {
        for (ULONG done = 0; done < count;) {
            std::vector<uint16_t> batch;
            for (ULONG i = done; i < count && batch.size() < hw::BoardAModel::kFifoDepth; ++i) batch.push_back(uint16_t((first + i) & 0xFFF));
            const size_t taken = ModelA(device_).PushSamples(batch);
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
            if (taken == 0) return;   // a stopped unit drains nothing more: the FIFO stays full
            done += ULONG(taken);
        }
    }

    // The completed wait's fetch: event bits and the ended flag.
    static AI_REQUEST Fetch(AiCaller& caller) { return caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block()); }

    size_t device_ = 0;
};

// ---------------------------------------------------------------------------------------
// FIFO board.

TEST_F(AiClassARunTest, AFifoRunEndsWhereTheWriteIndexReachesItsStopPosition)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel4, caller);
    Configure(caller, 4, 1000, 1, 0, 500);
    // Arming converts one scan at once (the scan-length write starts the board): it gives 0-3.
    for (unsigned ch = 0; ch < 4; ++ch) ModelA(device_).SetChannelValue(ch, uint16_t(ch));
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_FALSE(wait->IsComplete());

    Push(4, 4096);
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    const AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(fetched.samplingCount, 1000u);
    EXPECT_EQ(board->aiRingWrite, 4000u);   // the scan at the end position is written, no further
    EXPECT_EQ(board->aiStatus & 0x1, 0u);

    // The oldest scans first, each sample once, in order.
    for (ULONG first = 0; first < 4000; first += 1024) {
        AI_REQUEST data = caller.Block();
        data.samplingTimes = 256;
        data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, data);
        ASSERT_EQ(data.status, first + 1024 <= 4000 ? 0u : 21580u);
        ASSERT_EQ(data.samplingTimes, first + 1024 <= 4000 ? 256u : (4000 - first) / 4);
        for (ULONG i = 0; i < data.samplingTimes * 4; ++i) ASSERT_EQ(caller.Samples()[i], (first + i) & 0xFFF) << "sample " << first + i;
    }

    // The unit starts again.
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
}

// A read asking for far more scans than the ring holds: the held ones, 21580, and staging
// memory for those alone (the request's own pool use, from a read of no scans, set aside).
TEST_F(AiClassARunTest, AReadAskingForFarMoreThanHeldTakesMemoryForWhatIsHeldOnly)
{
    AiCaller caller;
    Ready(kModel4, caller);
    Configure(caller, 4, 1000, 1, 0, 500);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    Push(4, 396);   // 99 scans of 4 channels
    AI_REQUEST count = caller.Block();
    count.setGet = 1;
    const ULONG held = caller.Send(IOCTL_AI_GET_SAMPLING_COUNT, count).samplingCount;
    ASSERT_GT(held, 90u);

    kernel::WatchPoolTag(POOL_TAG_AI_REQUEST);
    EXPECT_EQ(caller.Send(IOCTL_AI_GET_SAMPLING_DATA, caller.Block()).samplingTimes, 0u);
    const uint64_t ownUse = kernel::WatchedPoolBytes();
    constexpr ULONG kAsked = 50000;
    auto* big = static_cast<ULONG*>(caller.Device().App().Alloc(kAsked * 4 * sizeof(ULONG)));
    AI_REQUEST data = caller.Block();
    data.samplingTimes = kAsked;
    data.dataBuffer = reinterpret_cast<ULONG_PTR>(big);
    kernel::WatchPoolTag(POOL_TAG_AI_REQUEST);
    data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, data);
    const uint64_t used = kernel::WatchedPoolBytes();
    EXPECT_EQ(data.status, 21580u);
    ASSERT_EQ(data.samplingTimes, held);
    for (ULONG i = 0; i < held * 4; ++i) ASSERT_EQ(big[i], (4 + i) & 0xFFF) << "sample " << i;
    EXPECT_EQ(used - ownUse, held * 4 * sizeof(ULONG)) << "staging for the held scans, not the asked ones";
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
}

TEST_F(AiClassARunTest, RepetitionsAreReArmedByEachWaitAndTheLastEndsTheRun)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel4, caller);
    Configure(caller, 4, 100, 2, 0, 500);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);

    auto first = caller.Wait();
    Push(0, 500);
    ASSERT_TRUE(first->Wait(10000));
    AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x10u);
    EXPECT_EQ(fetched.ended, 0);
    EXPECT_EQ(board->aiStatus & 0x3, 0x3u);   // running, waiting for the next repetition's start

    auto second = caller.Wait();
    Push(400, 500);
    ASSERT_TRUE(second->Wait(10000));
    fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(board->aiRingWrite, 800u);
    EXPECT_EQ(caller.Send(IOCTL_AI_GET_REPEAT_COUNT, caller.Block()).repeatCount, 2u);
}

TEST_F(AiClassARunTest, ALevelStartWithoutACrossingDropsTheBatch)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel4, caller);
    Configure(caller, 1, 1000, 1, 0x2, 500);
    AI_REQUEST b = caller.Block();
    b.startTrigger = 3;
    ASSERT_EQ(caller.Set(IOCTL_AI_START_TRIGGER, b).status, 0u);
    b.channel = 0;
    b.level = 2048;
    b.levelDirection = 1;
    ASSERT_EQ(caller.Set(IOCTL_AI_START_LEVEL, b).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();

    Push(0, 1000);   // 0 to 999: below the band, never above it
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(board->aiStatus & 0x2, 0x2u);
    EXPECT_EQ(board->aiRingWrite, 0u);

    Push(2000, 100);   // 2000 arms, 2051 meets
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x2u);
    EXPECT_EQ(board->aiStatus & 0x2, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
}

TEST_F(AiClassARunTest, AFullFifoTypeRingStopsWhileARingTypeReportsOnceAndGoesOn)
{
    for (USHORT memoryType : {USHORT(0), USHORT(1)}) {
        if (memoryType == 1) {   // a device of its own
            host_->Shutdown();
            host::HostOptions options;
            options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
            host_ = std::make_unique<host::Host>(options);
        }
        AiCaller caller;
        PBOARD_A_CONTEXT board = Ready(kModel4, caller);
        Configure(caller, 1, 1000, 1, 0, 0);
        AI_REQUEST b = caller.Block();
        b.stopTrigger = 4;   // no end but the ring's
        ASSERT_EQ(caller.Set(IOCTL_AI_STOP_TRIGGER, b).status, 0u);
        b.memoryType = memoryType;
        ASSERT_EQ(caller.Set(IOCTL_AI_MEMORY_TYPE, b).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        Push(0, BRDA_RING_SAMPLES + 1024);   // the writer reaches the reader, and one batch more
        ASSERT_TRUE(wait->Wait(10000)) << memoryType;
        AI_REQUEST fetched = Fetch(caller);
        EXPECT_EQ(fetched.eventBits, 0x10000u);
        EXPECT_EQ(fetched.ended, memoryType == 0 ? 1 : 0);
        EXPECT_EQ(board->aiStatus & 0x10001, memoryType == 0 ? 0x10000u : 0x10001u);
        if (memoryType == 1) {
            auto next = caller.Wait();
            const ULONG written = board->aiRingWrite;
            Push(0, 2048);
            EXPECT_NE(board->aiRingWrite, written) << "sampling goes on";
            EXPECT_FALSE(next->IsComplete()) << "the overflow is reported once";
            EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
            ASSERT_TRUE(next->Wait(10000));
        }
    }
}

TEST_F(AiClassARunTest, AStopCompletesTheWaitOfAnIdleUnitWithNoData)
{
    AiCaller caller;
    Ready(kModel4, caller);
    auto wait = caller.Wait();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait->Information(), 0u);
    EXPECT_EQ(Fetch(caller).eventBits, 0u);   // an idle unit's stop records no end
}

TEST_F(AiClassARunTest, StartRefusalsOfTheFifoBoards)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel4, caller);
    // An overflow recorded in FIFO memory refuses the start until a memory reset.
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, APIERR_BUSY);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    board->aiStatus |= 0x10000;
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21469u);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
}

// ---------------------------------------------------------------------------------------
// Board-memory board and its polling thread, on virtual time.

// Each test lets the polling thread end by its own cycle before the host goes: a thread the
// shutdown had to wake on virtual time left the next test's virtual pacer stalling (the close
// and reset that wake it are tested on the real clock). The board samples into its memory at
// its clock, each sample the run's count (k for the k-th, 12 bits).
class AiClassAPollingTest : public AiClassARunTest {
protected:
    void SetUp() override
    {
        AiClassARunTest::SetUp();
        hw::Clock::UseVirtual();
    }
    PBOARD_A_CONTEXT ReadyMemory(AiCaller& caller, ULONG clockUs = 1000)
    {
        device_ = BootA(kModelE);
        ModelA(device_).SetCountingSignal(true);
        EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        AI_REQUEST b = caller.Block();
        b.samplingClockUs = clockUs;
        EXPECT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, b).status, 0u);
        return Ext(device_)->boardA;
    }
    // Polling cycles of 1 ms; the board catches up with each.
    void Cycles(int n)
    {
        for (int i = 0; i < n; ++i) {
            hw::Clock::Advance(1'000'000);
            if (device_ < host_->DeviceCount()) ModelA(device_).Service();
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
    }
    size_t Held() { return ModelA(device_).FifoCount(); }
    // Reads `scans` scans of 4 channels, the first sample `first`: every sample once, in order.
    static void ReadInOrder(AiCaller& caller, ULONG scans, ULONG first)
    {
        AI_REQUEST data = caller.Block();
        data.samplingTimes = scans;
        data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, data);
        ASSERT_EQ(data.status, 0u);
        ASSERT_EQ(data.samplingTimes, scans);
        for (ULONG i = 0; i < scans * 4; ++i) ASSERT_EQ(caller.Samples()[i], (first + i) & 0xFFF) << "sample " << first + i;
    }
};

TEST_F(AiClassAPollingTest, OneDataCountEventPerEventsWorthTheCallerHasNotRead)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = ReadyMemory(caller);
    Configure(caller, 4, 100000, 1, 0x80, 100);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 1);
    auto wait = caller.Wait();   // starts the board: a scan now, one a millisecond

    Cycles(98);
    EXPECT_EQ(Held(), 396u);
    EXPECT_FALSE(wait->IsComplete());
    Cycles(1);
    EXPECT_EQ(Held(), 400u);
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x80u);

    // The bit stays set while the caller has not read: no second event.
    auto next = caller.Wait();
    Cycles(5);
    EXPECT_FALSE(next->IsComplete());
    ReadInOrder(caller, 100, 0);   // 20 samples left: below one event's worth
    Cycles(94);
    EXPECT_EQ(Held(), 396u);
    EXPECT_FALSE(next->IsComplete());
    Cycles(1);
    ASSERT_TRUE(next->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x80u);
    ReadInOrder(caller, 100, 400);

    // A stop ends the thread within a cycle; the wait completes. A start before that cycle
    // finds the thread still there and makes none: the old one serves the new run.
    auto last = caller.Wait();
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(last->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x20u);
    EXPECT_FALSE(ModelA(device_).Sampling());
    Configure(caller, 4, 100000, 1, 0x80, 100);   // the stop's event mask 0 cleared it
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 1);
    auto again = caller.Wait();
    Cycles(100);
    ASSERT_TRUE(again->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x80u);
    ReadInOrder(caller, 100, 0);   // the new run's memory begins afresh
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    Cycles(2);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
    EXPECT_EQ(board->aiStatus & 0x1, 0u);

    // Nothing samples or polls by itself; the next start makes a new thread.
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 1);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    Cycles(2);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
}

// The polling thread's first point at PASSIVE_LEVEL once armed (after the cycle that found the
// unit stopped), or its first with its mark cleared: a start runs there once, on a thread of
// its own, and the polling thread waits for it.
namespace poll_end {
thread_local bool t_notThePoller = false;
std::atomic<PDEVICE_EXTENSION> g_ext{nullptr};
std::atomic<bool> g_markCleared{false};
std::function<void()> g_start;
std::atomic<bool> g_fired{false};

void StartAsThePollerEnds()
{
    PDEVICE_EXTENSION ext = g_ext.load();
    if (t_notThePoller || ext == nullptr) return;
    if (g_markCleared.load() && __atomic_load_n(&ext->aiThreadRunning, __ATOMIC_ACQUIRE) != 0) return;
    g_ext = nullptr;
    std::thread([] {
        t_notThePoller = true;
        g_start();
    }).join();
    g_fired = true;
}
}  // namespace poll_end

// A start just as the stopped run's polling thread ends, whether right after its cycle found the
// unit stopped or after its mark was cleared, is served by a polling thread, and the old
// thread's end is not taken for the new one's: nothing reports the thread ended while it polls,
// and a reset returns only once it has ended. The next start works.
TEST_F(AiClassAPollingTest, AStartAsThePollingThreadEndsIsPolledAndNotReportedEnded)
{
    for (bool markCleared : {false, true}) {
        SCOPED_TRACE(markCleared ? "after the mark was cleared" : "after the cycle that found the unit stopped");
        hw::Clock::UseVirtual();
        AiCaller caller;
        ReadyMemory(caller);
        Configure(caller, 4, 100000, 1, 0, 100);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        PDEVICE_EXTENSION ext = Ext(device_);
        ASSERT_EQ(ext->aiThreadRunning, 1);
        Cycles(2);

        ULONG started = kUnsetStatus;
        poll_end::g_start = [&] { started = caller.Send(IOCTL_AI_START, caller.Block()).status; };
        poll_end::g_fired = false;
        poll_end::g_markCleared = markCleared;
        poll_end::t_notThePoller = true;
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        poll_end::g_ext = ext;
        kernel::SetPassivePointHook(poll_end::StartAsThePollerEnds);
        Cycles(1);   // the thread finds the unit stopped and ends
        kernel::SetPassivePointHook(nullptr);
        poll_end::g_ext = nullptr;
        poll_end::t_notThePoller = false;

        ASSERT_TRUE(poll_end::g_fired.load()) << "the start came as the thread ended";
        EXPECT_EQ(started, 0u);
        EXPECT_EQ(ext->aiThreadRunning, 1) << "a thread polls the new run";
        EXPECT_EQ(KeReadStateEvent(&ext->aiThreadDone), 0) << "nothing reports it ended";

        hw::Clock::UseReal();   // the reset wakes the thread, which then ends on its own time
        EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
        EXPECT_EQ(ext->aiThreadRunning, 0) << "the reset waited for the thread";
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u) << "the next start works";
        EXPECT_EQ(ext->aiThreadRunning, 1);
        EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
        EXPECT_EQ(ext->aiThreadRunning, 0);
        caller.Device().Disconnect();
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }
}

// A process that opens and starts a board-memory run while the last close of another is under
// way, just after that close took the device's use, has its run polled: the polling thread the
// close asked to end serves the new run instead (a start of its own would find it still there
// and make none), and the close returns without waiting for that run's end. The run's
// data-count event comes; after its stop the thread ends.
TEST_F(AiClassAPollingTest, ARunStartedInsideAnotherProcesssLastCloseIsPolled)
{
    AiCaller caller, other;
    ReadyMemory(caller);
    Configure(caller, 4, 100000, 1, 0, 100);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    PDEVICE_EXTENSION ext = Ext(device_);
    Cycles(1);
    ASSERT_EQ(other.Device().Connect(device_), STATUS_SUCCESS);
    ULONG opened = kUnsetStatus, started = kUnsetStatus;
    {
        const InTheLastClosesGap gap(ext, [&] {
            opened = other.Device().Open();
            AI_REQUEST b = other.Block();
            b.samplingClockUs = 1000;
            EXPECT_EQ(other.Set(IOCTL_AI_SAMPLING_CLOCK, b).status, 0u);
            Configure(other, 4, 100000, 1, 0x80, 100);
            started = other.Send(IOCTL_AI_START, other.Block()).status;
        });
        EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS);
        ASSERT_TRUE(gap.Fired());
    }
    EXPECT_EQ(opened, APIERR_SUCCESS);
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(ext->aiThreadRunning, 1) << "a thread polls the new run";

    auto wait = other.Wait();   // starts the board: a scan now, one a millisecond
    Cycles(100);
    ASSERT_TRUE(wait->Wait(10000)) << "the data-count event comes";
    EXPECT_EQ(Fetch(other).eventBits, 0x80u);
    EXPECT_EQ(other.Send(IOCTL_AI_STOP, other.Block()).status, 0u);
    Cycles(2);
    EXPECT_EQ(ext->aiThreadRunning, 0);
    EXPECT_EQ(other.Device().Close(), APIERR_SUCCESS);
}

// The polling thread's n-th port read of a cycle: the board is surprise-removed there, on a
// thread of its own, and the polling thread goes on once the removal has marked the hardware gone.
namespace poll_removal {
std::atomic<int> g_readsLeft{-1};   // -1: no removal armed
std::function<void()> g_remove;
std::atomic<bool> g_fired{false};

void AtPoint(kernel::PreemptionPoint point, const volatile void*, uint32_t)
{
    if (point != kernel::PreemptionPoint::PortRead || kernel::CurrentThreadRole() != kernel::ThreadRole::SystemThread) return;
    if (g_readsLeft.load() < 0 || g_readsLeft.fetch_sub(1) != 0) return;
    g_remove();
    g_fired = true;
}
}  // namespace poll_removal

// A board that leaves the bus while the polling thread reads its count answers the reads after
// with all ones, and what they make can pass for an event's worth: at whichever read of the
// cycle the board goes, a run holding fewer scans than an event's worth raises no data-count
// bit or event.
TEST_F(AiClassAPollingTest, ABoardThatLeavesTheBusDuringTheCountReadRaisesNoDataCount)
{
    int removals = 0;
    for (int read = 0; read < 64; ++read) {
        SCOPED_TRACE("removed at the cycle's read " + std::to_string(read));
        hw::Clock::UseVirtual();
        AiCaller caller;
        ReadyMemory(caller);
        Configure(caller, 4, 100000, 1, 0x80, 100);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();   // arms the board: a scan now, one a millisecond
        Cycles(3);
        PDEVICE_EXTENSION ext = Ext(device_);

        NTSTATUS removed = STATUS_UNSUCCESSFUL;
        std::thread remover;
        poll_removal::g_remove = [&] {
            remover = std::thread([&] { removed = host_->SurpriseRemove(device_); });
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (DevHardwarePresent(ext) && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        };
        poll_removal::g_fired = false;
        poll_removal::g_readsLeft = read;
        kernel::SetPreemptionPointHook(poll_removal::AtPoint);
        Cycles(1);
        kernel::SetPreemptionPointHook(nullptr);
        const bool fired = poll_removal::g_fired.load();
        poll_removal::g_readsLeft = -1;
        if (remover.joinable()) remover.join();
        if (!fired) {   // past the cycle's last read: the run ends by its stop and the thread's cycle
            EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
            Cycles(1);
            EXPECT_EQ(ext->aiThreadRunning, 0);
            break;
        }
        ++removals;
        EXPECT_EQ(removed, STATUS_SUCCESS);
        if (PBOARD_A_CONTEXT board = ext->boardA) {
            EXPECT_EQ(BrdAGetAiStatus(board) & 0x10u, 0u) << "no data-count bit";
            EXPECT_EQ(BrdAGetAiPendingEvents(board) & 0x80u, 0u) << "no data-count event";
        }
        caller.Device().Disconnect();
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }
    EXPECT_GT(removals, 3) << "the cycle reads the count in several port reads";
}

TEST_F(AiClassAPollingTest, EventSamplingTimesZeroNeverRaisesTheDataCountEvent)
{
    AiCaller caller;
    ReadyMemory(caller);
    Configure(caller, 4, 100000, 1, 0x80, 0);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Cycles(300);
    EXPECT_EQ(Held(), 1204u);
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 1) << "it polls on until the unit stops";
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(wait->Wait(10000));
    Cycles(2);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
}

TEST_F(AiClassAPollingTest, TwoEventsBeforeTheNextWaitStopTheUnitWithTheLostEventError)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = ReadyMemory(caller);
    Configure(caller, 4, 100000, 1, 0x80, 100);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Cycles(99);
    ASSERT_TRUE(wait->Wait(10000));

    // The caller reads the data but sends no wait: the next event's worth raises a second one.
    ReadInOrder(caller, 100, 0);
    Cycles(100);
    EXPECT_EQ(Ext(device_)->aiEventCountdown, -1);

    auto late = caller.Wait();
    ASSERT_TRUE(late->Wait(10000));
    const AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits & 0x20000, 0x20000u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(board->aiStatus & 0xA0001, 0xA0000u);
    EXPECT_FALSE(ModelA(device_).Sampling());
    Cycles(2);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
}

// The board ends its run by itself: stop times 100 set the stop trigger at the 100th scan
// (the stop-trigger count), the stop delay takes 50 more, then the end.
TEST_F(AiClassAPollingTest, TheBoardEndsItsRunAfterStopTimesAndDelay)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = ReadyMemory(caller);
    Configure(caller, 4, 100, 1, 0, 1000);
    AI_REQUEST b = caller.Block();
    b.stopDelayTimes = 50;
    ASSERT_EQ(caller.Set(IOCTL_AI_STOP_DELAY_TIMES, b).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Cycles(148);
    EXPECT_FALSE(wait->IsComplete());
    Cycles(1);
    ASSERT_TRUE(wait->Wait(10000));
    const AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(fetched.samplingCount, 150u);
    EXPECT_EQ(caller.Send(IOCTL_AI_GET_STOP_TRIGGER_COUNT, caller.Block()).stopTriggerCount, 100u);
    EXPECT_EQ(board->aiStatus & 0x1, 0u);
    Cycles(10);
    EXPECT_EQ(Held(), 600u) << "nothing samples after the end";
    ReadInOrder(caller, 150, 0);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
}

// An external start, two repetitions: each edge starts one (event 0x2), each end of one
// raises 0x10 and the board waits for the next edge; the second ends the run.
TEST_F(AiClassAPollingTest, RepetitionsStartAtEachEdgeAndTheLastEndsTheRun)
{
    AiCaller caller;
    ReadyMemory(caller);
    Configure(caller, 4, 10, 2, 0x12, 1000);
    AI_REQUEST b = caller.Block();
    b.startTrigger = 1;
    ASSERT_EQ(caller.Set(IOCTL_AI_START_TRIGGER, b).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    for (ULONG repetition = 1; repetition <= 2; ++repetition) {
        auto started = caller.Wait();
        Cycles(5);
        EXPECT_FALSE(started->IsComplete()) << "the board waits for its edge";
        EXPECT_EQ(Held(), (repetition - 1) * 40);
        ModelA(device_).FireTrigger();
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        ASSERT_TRUE(started->Wait(10000));
        EXPECT_EQ(Fetch(caller).eventBits, 0x2u);
        auto ended = caller.Wait();
        Cycles(9);
        ASSERT_TRUE(ended->Wait(10000)) << repetition;
        const AI_REQUEST fetched = Fetch(caller);
        EXPECT_EQ(fetched.eventBits, repetition == 1 ? 0x10u : 0x20u);
        EXPECT_EQ(fetched.ended, repetition == 1 ? 0 : 1);
        EXPECT_EQ(Held(), repetition * 40);
    }
    ReadInOrder(caller, 20, 0);
    Cycles(2);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
}

// A FIFO-type memory that fills ends the run with the overflow; a ring-type one reports it
// once and samples on, and a read takes the newest scans across the memory's end.
TEST_F(AiClassAPollingTest, AFullFifoTypeMemoryEndsTheRunWhileARingSamplesOn)
{
    for (USHORT memoryType : {USHORT(0), USHORT(1)}) {
        if (memoryType == 1) {   // a device of its own
            Cycles(2);
            host_->Shutdown();
            host::HostOptions options;
            options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
            host_ = std::make_unique<host::Host>(options);
        }
        AiCaller caller;
        PBOARD_A_CONTEXT board = ReadyMemory(caller, 10);
        Configure(caller, 16, 1000000, 1, 0, 1000000);
        AI_REQUEST b = caller.Block();
        b.memoryType = memoryType;
        ASSERT_EQ(caller.Set(IOCTL_AI_MEMORY_TYPE, b).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        Cycles(170);   // 17,000 scans of 16 samples: more than the 262,144 samples of memory
        ASSERT_TRUE(wait->Wait(10000)) << memoryType;
        const AI_REQUEST fetched = Fetch(caller);
        EXPECT_EQ(fetched.eventBits, 0x10000u);
        EXPECT_EQ(fetched.ended, memoryType == 0 ? 1 : 0);
        EXPECT_EQ(board->aiStatus & 0x10001, memoryType == 0 ? 0x10000u : 0x10001u);
        EXPECT_EQ(ModelA(device_).Sampling(), memoryType == 1);
        AI_REQUEST data = caller.Block();
        data.samplingTimes = 64;
        data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, data);
        ASSERT_EQ(data.status, 0u);
        const ULONG first = caller.Samples()[0];
        EXPECT_EQ(first % 16, 0u) << "whole scans";
        if (memoryType == 0) {
            EXPECT_EQ(first, 0u) << "the oldest";
        }
        for (ULONG i = 0; i < 64 * 16; ++i) ASSERT_EQ(caller.Samples()[i], (first + i) & 0xFFF) << i;
        if (memoryType == 1) {
            auto next = caller.Wait();
            Cycles(50);
            EXPECT_FALSE(next->IsComplete()) << "the overflow is reported once";
            EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
            ASSERT_TRUE(next->Wait(10000));
        }
        Cycles(2);
        EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
    }
}

TEST_F(AiClassAPollingTest, StartRefusalsAndAFailedThreadCreation)
{
    AiCaller caller;
    Ready(kModelE, caller);
    Configure(caller, 4, 1000, 2, 0, 100);   // a software start cannot repeat on the board
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21463u);

    Configure(caller, 4, 1000, 1, 0, 100);
    kernel::FailNext(kernel::Fault::ThreadCreation);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21464u);
    EXPECT_EQ(Ext(device_)->aiThreadRunning, 0);
    // The unit stays marked running until stopped; the close after it does not wait for a thread.
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, APIERR_BUSY);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS);
}

// On the real clock: the close and the reset wake the thread, which ends at once.
TEST_F(AiClassARunTest, TheLastCloseAndAResetEndThePollingThreadAndTheNextStartWorks)
{
    for (bool reset : {false, true}) {
        if (reset) {   // a device of its own
            host_->Shutdown();
            host::HostOptions options;
            options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
            host_ = std::make_unique<host::Host>(options);
        }
        AiCaller caller;
        Ready(kModelE, caller);
        Configure(caller, 4, 1000, 1, 0, 100);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        ASSERT_EQ(Ext(device_)->aiThreadRunning, 1);
        if (reset) {
            EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
        } else {
            EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS);
            EXPECT_EQ(caller.Device().Open(), APIERR_SUCCESS);
        }
        EXPECT_EQ(Ext(device_)->aiThreadRunning, 0) << (reset ? "reset" : "close");
        EXPECT_EQ(Ext(device_)->boardA->aiStatus & 0x3, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Ext(device_)->aiThreadRunning, 0) << "nothing starts by itself";
        Configure(caller, 4, 1000, 1, 0, 100);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        EXPECT_EQ(Ext(device_)->aiThreadRunning, 1);
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    }
}

}  // namespace
}  // namespace ai_test
