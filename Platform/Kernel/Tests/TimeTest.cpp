// The clock, timers, timed waits, delays, stalls and system threads, on virtual time.

#include "ExecutionTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kernel;
using kernel::testing::ViolationLog;

namespace {

// Exercises time-dependent kernel calls on a clock that moves only when a test steps it, so due
// times and tick counts can be checked exactly. The usual path is to arm a timer or start a thread
// that waits, step the clock with Advance, and then compare what the DPC or thread recorded. Steps
// are given in nanoseconds through kMs, while kernel times are in 100 ns units, so 1 ms is 10'000
// there. Threads must be blocked before a step is made, or they would miss it. One stall test runs
// outside the fixture and measures real time.
class TimeTest : public kernel::testing::VirtualTimeTest {};

// A timer whose DPC records the interrupt time of every tick.
struct Ticker {
    KTIMER timer;
    KDPC dpc;
    // Guards ticks between the DPC that appends and Count. Tests that index ticks directly do so
    // after Advance has returned.
    std::mutex mutex;
    std::vector<ULONGLONG> ticks;   // 100 ns units
    std::atomic<int> wrongIrql{0};

    // The DPC gets this object's address as its context, so a Ticker must stay in place and
    // outlive its armed timer. KeInitializeTimer makes a notification timer, which stays signalled
    // after it expires.
    Ticker()
    {
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* self = static_cast<Ticker*>(context);
            // A wrong level is counted here rather than asserted, and the test checks the count
            // once the clock step is over.
            if (KeGetCurrentIrql() != DISPATCH_LEVEL) ++self->wrongIrql;
            std::lock_guard lock(self->mutex);
            self->ticks.push_back(KeQueryInterruptTime());
        }, this);
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return ticks.size();
    }
};

// ---------------------------------------------------------------------------------------
// Clock

TEST_F(TimeTest, VirtualClockMovesOnlyWhenAdvancedAndQueriesFollowIt)
{
    const ULONGLONG interrupt0 = KeQueryInterruptTime();
    LARGE_INTEGER system0, system1, frequency;
    KeQuerySystemTime(&system0);
    const LONGLONG counter0 = KeQueryPerformanceCounter(&frequency).QuadPart;
    // Real time passes here, which shows that the virtual clock does not follow it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(KeQueryInterruptTime(), interrupt0) << "frozen";
    hw::Clock::Advance(7 * kMs);
    EXPECT_EQ(KeQueryInterruptTime() - interrupt0, 70'000u);
    KeQuerySystemTime(&system1);
    EXPECT_EQ(system1.QuadPart - system0.QuadPart, 70'000);
    // The frequency is in counts per second, so 7 ms must add 7/1000 of it to the counter.
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - counter0, 7 * frequency.QuadPart / 1000);
}

TEST_F(TimeTest, SwitchingBackToRealTimeNeverRunsBackwards)
{
    hw::Clock::Advance(3'600'000 * kMs);   // an hour ahead of the real clock
    const uint64_t virtualNow = hw::Clock::NowNs();
    hw::Clock::UseReal();
    EXPECT_GE(hw::Clock::NowNs(), virtualNow);
    hw::Clock::UseVirtual();
    // Returning to virtual time must not fall back to the moment at which the earlier virtual
    // stretch stopped.
    EXPECT_GE(hw::Clock::NowNs(), virtualNow);
}

// A thread that virtual time (or work it set going) woke counts busy until it waits on the
// clock again, so that a step waits for it. That count ends with the stretch of virtual time:
// a thread that went on to wait elsewhere (a test's main thread waiting for its request) must
// not hold up every step of the next stretch.
TEST_F(TimeTest, AThreadWokenOnVirtualTimeNoLongerCountsBusyOnceTheClockRunsInRealTime)
{
    // A baseline, so that the worker can tell when this thread has joined the waiters.
    const size_t waitersBefore = hw::Clock::WaiterCount();
    std::atomic<bool> set{false};
    // The worker sets the flag only after this thread is waiting. Set earlier, the predicate would
    // be true at once and the thread would never be woken, which is the state under test.
    std::thread setter = hw::Clock::StartWorker([&] {
        while (hw::Clock::WaiterCount() <= waitersBefore) std::this_thread::yield();
        set = true;
        hw::Clock::Notify();
    });
    // With no due time, only the predicate can end this wait, and Notify is what has it looked at
    // again.
    hw::Clock::WaitUntil(hw::Clock::kForever, [&] { return set.load(); });
    setter.join();
    // The question is asked from a separate thread, so this one is seen as another thread would
    // see it. The join makes the plain bool safe to read.
    const auto quietElsewhere = [](uint32_t timeoutMs) {
        bool quiet = false;
        std::thread([&] { quiet = hw::Clock::WaitQuiet(timeoutMs); }).join();
        return quiet;
    };
    EXPECT_FALSE(quietElsewhere(20)) << "this thread, woken by a worker on virtual time, counts busy";

    hw::Clock::UseReal();
    hw::Clock::UseVirtual();
    // The bound is generous because quiet is expected early, whereas the 20 ms above is short
    // because there the wait is expected to run out.
    EXPECT_TRUE(quietElsewhere(10000)) << "a busy count left from the last stretch of virtual time";
    hw::Clock::Advance(kMs);   // and a step from here does not wait for this thread
}

// Sequences of a program that advance the clock at once, each woken by virtual time and so
// counted busy: one blocked behind the other's advance was waited for by every step of it
// until the step's bound ran out, and then the other way round.
TEST_F(TimeTest, ThreadsAdvancingTheClockAtOnceDoNotWaitForEachOther)
{
    // Taken as a difference, so bounds reached before this test do not count.
    const uint64_t boundsBefore = hw::Clock::QuietBoundsReached();
    const uint64_t start = hw::Clock::NowNs();
    std::vector<std::thread> advancers;
    for (int n = 0; n < 3; ++n) {
        advancers.emplace_back([start] {
            hw::Clock::WaitUntil(start + kMs, nullptr);   // woken by the step below: busy
            for (int step = 0; step < 3; ++step) hw::Clock::Advance(kMs);
        });
    }
    while (hw::Clock::WaiterCount() < 3) std::this_thread::yield();
    // All three must be waiting before this step, which brings the clock to start + 1 ms and wakes
    // them together.
    hw::Clock::Advance(kMs);
    for (std::thread& t : advancers) t.join();
    EXPECT_EQ(hw::Clock::QuietBoundsReached(), boundsBefore) << "a step waited for an advancer blocked behind another";
    // The step here gives 1 ms and three threads times three steps give 9 ms, so no advance was
    // lost or merged.
    EXPECT_EQ(hw::Clock::NowNs() - start, 10 * kMs);
}

TEST_F(TimeTest, StallCountsButDoesNotMoveVirtualTime)
{
    const uint64_t before = hw::Clock::NowNs();
    KeStallExecutionProcessor(25);
    KeStallExecutionProcessor(5);
    EXPECT_EQ(hw::Clock::NowNs(), before);
    EXPECT_EQ(StalledMicroseconds(), 30u);
}

// A plain TEST without the virtual clock fixture. Only the lower bound is checked, since the
// scheduler may hold the thread for longer.
TEST(RealTimeTest, StallBusyWaitsAtLeastTheTimeAsked)
{
    const auto start = std::chrono::steady_clock::now();
    KeStallExecutionProcessor(300);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(300));
}

// ---------------------------------------------------------------------------------------
// Timers

TEST_F(TimeTest, PeriodicTimerTicksExactlyOnItsAbsoluteSchedule)
{
    Ticker ticker;
    const ULONGLONG start = KeQueryInterruptTime();
    EXPECT_FALSE(KeSetTimerEx(&ticker.timer, RelativeMs(10), 10, &ticker.dpc));
    hw::Clock::Advance(100 * kMs);
    ASSERT_EQ(ticker.Count(), 10u);
    // Tick 0 is due at 10 ms, or 100'000 units, and tick 9 at 100 ms, or 1'000'000.
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(ticker.ticks[i] - start, (i + 1) * 100'000) << "tick " << i;
    EXPECT_TRUE(KeReadStateTimer(&ticker.timer));
    EXPECT_EQ(ticker.wrongIrql.load(), 0);

    // Advancing in uneven pieces sees the same ticks.
    for (int i = 0; i < 7; ++i) hw::Clock::Advance(3 * kMs);
    // Seven steps of 3 ms and this one of 9 ms add 30 ms, reaching 130 ms, so the ticks at 110,
    // 120 and 130 ms make 13.
    hw::Clock::Advance(9 * kMs);
    EXPECT_EQ(ticker.Count(), 13u);
    // A periodic timer stays set after each tick, so the first cancel finds it set and the second
    // does not.
    EXPECT_TRUE(KeCancelTimer(&ticker.timer));
    EXPECT_FALSE(KeCancelTimer(&ticker.timer));
    hw::Clock::Advance(50 * kMs);
    EXPECT_EQ(ticker.Count(), 13u);
}

TEST_F(TimeTest, LatePeriodicTimerCatchesUpWithoutDrift)
{
    Ticker ticker;
    const uint64_t start = hw::Clock::NowNs();
    const ULONGLONG start100 = KeQueryInterruptTime();
    KeSetTimerEx(&ticker.timer, RelativeMs(10), 10, &ticker.dpc);
    // Jumps the clock straight to 55 ms. The zero-length step that follows is what gets the
    // overdue ticks delivered.
    hw::Clock::UseVirtual(start + 55 * kMs);   // the machine was away for 55 ms
    hw::Clock::Advance(0);
    EXPECT_EQ(ticker.Count(), 5u) << "the ticks due at 10..50 ms are caught up";
    hw::Clock::Advance(5 * kMs);
    ASSERT_EQ(ticker.Count(), 6u);
    // The sixth tick comes at 60 ms. Counting the period from the catch-up at 55 ms would have put
    // it at 65 ms.
    EXPECT_EQ(ticker.ticks.back() - start100, 600'000u) << "the schedule did not shift";
}

TEST_F(TimeTest, OneShotTimerWithAbsoluteDueTimeFiresOnce)
{
    Ticker ticker;
    LARGE_INTEGER due;
    KeQuerySystemTime(&due);
    // A positive due time is an absolute system time, while a negative one is relative. 20'000
    // units of 100 ns make 2 ms.
    due.QuadPart += 20'000;   // 2 ms from now, absolute
    KeSetTimer(&ticker.timer, due, &ticker.dpc);
    hw::Clock::Advance(kMs + kMs / 2);
    EXPECT_EQ(ticker.Count(), 0u);
    EXPECT_FALSE(KeReadStateTimer(&ticker.timer));
    hw::Clock::Advance(kMs / 2);
    EXPECT_EQ(ticker.Count(), 1u);
    EXPECT_TRUE(KeReadStateTimer(&ticker.timer));
    EXPECT_FALSE(KeCancelTimer(&ticker.timer)) << "a fired one-shot timer is no longer set";
    hw::Clock::Advance(100 * kMs);
    EXPECT_EQ(ticker.Count(), 1u);
}

TEST_F(TimeTest, ResettingATimerMovesItsDueTime)
{
    Ticker ticker;
    EXPECT_FALSE(KeSetTimer(&ticker.timer, RelativeMs(5), &ticker.dpc));
    hw::Clock::Advance(3 * kMs);
    // Set again at 3 ms, the timer is now due at 8 ms. The next step ends at 7 ms, past the old
    // due time of 5 ms, and must bring no tick.
    EXPECT_TRUE(KeSetTimer(&ticker.timer, RelativeMs(5), &ticker.dpc)) << "was still set";
    hw::Clock::Advance(4 * kMs);
    EXPECT_EQ(ticker.Count(), 0u);
    hw::Clock::Advance(kMs);
    EXPECT_EQ(ticker.Count(), 1u);
}

// Two timers due at the same moment fire in one pass, so the first one's DPC finds the
// second one's DPC already queued: cancelling the second timer does not stop that DPC.
TEST_F(TimeTest, CancelDoesNotStopAnAlreadyQueuedDpc)
{
    struct DpcPair {
        Ticker canceller, victim;
        // Stays at -1 if the cancelling DPC never runs, which tells that apart from a cancel that
        // returned FALSE.
        std::atomic<int> cancelResult{-1};
    } pair;
    // Replaces the recording DPC that the Ticker constructor set up, so the canceller records no
    // ticks of its own.
    KeInitializeDpc(&pair.canceller.dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<DpcPair*>(context);
        self->cancelResult = KeCancelTimer(&self->victim.timer);
    }, &pair);
    // Period 0 makes this a one-shot timer. It is set before the victim so that its DPC comes
    // first in the pass.
    KeSetTimerEx(&pair.canceller.timer, RelativeMs(10), 0, &pair.canceller.dpc);
    KeSetTimerEx(&pair.victim.timer, RelativeMs(10), 10, &pair.victim.dpc);
    hw::Clock::Advance(10 * kMs);
    EXPECT_EQ(pair.cancelResult.load(), TRUE) << "the periodic victim was still set";
    EXPECT_EQ(pair.victim.Count(), 1u) << "its queued DPC ran anyway";
    // Left running, the victim would have ticked five more times, at 20 to 60 ms.
    hw::Clock::Advance(50 * kMs);
    EXPECT_EQ(pair.victim.Count(), 1u) << "and no later tick came";
}

TEST_F(TimeTest, WaitOnTimerObjects)
{
    KTIMER notification, synchronization;
    KeInitializeTimer(&notification);
    KeInitializeTimerEx(&synchronization, SynchronizationTimer);
    KeSetTimer(&notification, RelativeMs(3), nullptr);
    KeSetTimer(&synchronization, RelativeMs(3), nullptr);
    SettleAndCountWaiters();
    std::atomic<int> notified{0}, synchronized{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS) ++notified;
        });
        waiters.emplace_back([&] {
            // Only one of these two waiters gets the timer, so the other needs a time-out or its
            // join would hang. The notification waiters need none because both are released.
            LARGE_INTEGER timeout = RelativeMs(50);
            if (KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
                ++synchronized;
        });
    }
    // All four must be blocked before the step, or the counts read right after it could miss a
    // thread that had not reached its wait.
    WaitForBlockedThreads(4);
    hw::Clock::Advance(3 * kMs);
    EXPECT_EQ(notified.load(), 2);
    EXPECT_EQ(synchronized.load(), 1) << "a synchronization timer releases one waiter";
    hw::Clock::Advance(50 * kMs);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(synchronized.load(), 1);
}

// ---------------------------------------------------------------------------------------
// Timed waits of ordinary threads

TEST_F(TimeTest, TimedWaitEndsExactlyAtItsTimeOutOrAtTheSignal)
{
    KEVENT never, later;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    KeInitializeEvent(&later, SynchronizationEvent, FALSE);
    SettleAndCountWaiters();
    // STATUS_PENDING stands for a wait that has not returned yet, as neither wait is expected to
    // give that status.
    std::atomic<NTSTATUS> timedOut{STATUS_PENDING}, signalled{STATUS_PENDING};
    std::thread a([&] {
        LARGE_INTEGER timeout = RelativeMs(5);
        timedOut = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
    });
    std::thread b([&] {
        LARGE_INTEGER timeout = RelativeMs(5);
        signalled = KeWaitForSingleObject(&later, Executive, KernelMode, FALSE, &timeout);
    });
    WaitForBlockedThreads(2);
    hw::Clock::Advance(4 * kMs);
    EXPECT_EQ(timedOut.load(), STATUS_PENDING);
    KeSetEvent(&later, IO_NO_INCREMENT, FALSE);
    // Joins with the clock still at 4 ms, so the signal alone ended this wait, 1 ms before its
    // time-out.
    b.join();
    EXPECT_EQ(signalled.load(), STATUS_SUCCESS);
    hw::Clock::Advance(kMs);
    EXPECT_EQ(timedOut.load(), STATUS_TIMEOUT) << "Advance returns once the woken thread has run";
    a.join();
}

TEST_F(TimeTest, DelayExecutionSleepsOnTheClock)
{
    SettleAndCountWaiters();
    std::atomic<bool> awake{false};
    std::thread sleeper([&] {
        LARGE_INTEGER interval = RelativeMs(8);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        awake = true;
    });
    WaitForBlockedThreads(1);
    hw::Clock::Advance(7 * kMs);
    EXPECT_FALSE(awake.load());
    // Reaches 8 ms exactly. The flag is checked before the join, so the step itself must have let
    // the sleeper run.
    hw::Clock::Advance(kMs);
    EXPECT_TRUE(awake.load());
    sleeper.join();
}

// ---------------------------------------------------------------------------------------
// System threads

struct Poller {
    std::atomic<int> cycles{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> wrongContext{false};
    // Can become true only if PsTerminateSystemThread returns to Body.
    std::atomic<bool> afterTerminate{false};

    // Each pass waits 1 ms on an event that nobody sets, so cycles counts elapsed virtual
    // milliseconds. The stop flag is read only between waits, so a stop takes effect after the
    // current wait ends.
    static VOID Body(PVOID context)
    {
        auto* self = static_cast<Poller*>(context);
        // A system thread is expected to run at PASSIVE_LEVEL and to have no current process.
        if (KeGetCurrentIrql() != PASSIVE_LEVEL || !internal::IsSystemThread() || CurrentProcess()) self->wrongContext = true;
        KEVENT never;
        KeInitializeEvent(&never, SynchronizationEvent, FALSE);
        while (!self->stop.load()) {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -10'000;   // 1 ms
            if (KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout) != STATUS_TIMEOUT)
                self->wrongContext = true;
            ++self->cycles;
        }
        PsTerminateSystemThread(STATUS_SUCCESS);
        self->afterTerminate = true;
    }
};

TEST_F(TimeTest, ThreadWaitingOneMillisecondPerLoopRunsOneCyclePerMillisecond)
{
    Poller poller;
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Poller::Body, &poller),
              STATUS_SUCCESS);
    ASSERT_NE(thread, nullptr);
    // Closing the handle does not end the thread, as the cycles counted below show.
    EXPECT_TRUE(internal::CloseThreadHandle(thread));
    EXPECT_FALSE(internal::CloseThreadHandle(thread)) << "closed already";
    hw::Clock::Advance(100 * kMs);
    EXPECT_EQ(poller.cycles.load(), 100);
    hw::Clock::Advance(50 * kMs);
    EXPECT_EQ(poller.cycles.load(), 150);
    poller.stop = true;
    hw::Clock::Advance(kMs);   // the thread notices within one cycle and ends
    // Waits for the thread to end, which must happen before poller goes out of scope, since Body
    // uses it through a raw pointer.
    internal::ResetExecution();
    // The stop came during the wait that began at 150 ms. That wait still ends at 151 ms and is
    // counted before the loop exits.
    EXPECT_EQ(poller.cycles.load(), 151);
    EXPECT_FALSE(poller.wrongContext.load());
    EXPECT_FALSE(poller.afterTerminate.load()) << "PsTerminateSystemThread does not return";
}

TEST_F(TimeTest, SystemThreadEndingWithALockHeldIsReported)
{
    ViolationLog log;
    // Static, so that the thread routine can reach it without a capture. A lambda that captures
    // does not convert to the function pointer needed here.
    static KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    HANDLE thread;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID) {
                                       KIRQL old;
                                       KeAcquireSpinLock(&lock, &old);
                                       PsTerminateSystemThread(STATUS_SUCCESS);
                                   },
                                   nullptr),
              STATUS_SUCCESS);
    internal::CloseThreadHandle(thread);
    internal::ResetExecution();   // waits for the thread
    EXPECT_EQ(log.Count(Violation::SpinLockHeldOnReturn), 1u) << log.Messages();
    KIRQL old;
    // If the lock were still held, this would spin forever instead of failing.
    KeAcquireSpinLock(&lock, &old);   // freed when the thread ended
    KeReleaseSpinLock(&lock, old);
}

TEST_F(TimeTest, ThreadCreationCanBeMadeToFail)
{
    FailNext(Fault::ThreadCreation);
    // Starts as null so that the last check can show the failed call left no handle behind.
    HANDLE thread = nullptr;
    std::atomic<bool> ran{false};
    EXPECT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID flag) { *static_cast<std::atomic<bool>*>(flag) = true; }, &ran),
              STATUS_INSUFFICIENT_RESOURCES);
    // Lets any thread that was started after all finish first, so that ran is final when it is
    // read.
    internal::ResetExecution();
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(thread, nullptr);
}

// Called on the test's own thread, which must get an error status back and carry on instead of
// being ended.
TEST_F(TimeTest, TerminateOutsideASystemThreadIsRefused)
{
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);
}

}  // namespace
