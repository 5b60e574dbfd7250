// IRQL, spin locks, interlocked operations, events and DPCs.

#include "ExecutionTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace kernel;
using kernel::testing::ViolationLog;

namespace {

// Runs `body` on a fresh thread and waits for it.
void OnNewThread(const std::function<void()>& body)
{
    std::thread(body).join();
}

class SyncTest : public ::testing::Test {
protected:
    void TearDown() override { internal::ResetExecution(); }
};

// ---------------------------------------------------------------------------------------
// IRQL

TEST_F(SyncTest, IrqlIsPerThreadAndStartsPassive)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    OnNewThread([] { EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL); });
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, RaisingDownOrLoweringUpIsWrongIrqlAndLeavesTheIrql)
{
    ViolationLog log;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(HIGH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(log.Count(Violation::WrongIrql), 2u) << log.Messages();
    KeLowerIrql(PASSIVE_LEVEL);
}

// ---------------------------------------------------------------------------------------
// Spin locks

TEST_F(SyncTest, SpinLockExcludesUnderContentionAndRaisesToDispatch)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    long counter = 0;   // plain: only the lock protects it
    std::atomic<int> wrongState{0};
    constexpr int kThreads = 4, kRounds = 20'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                if (old != PASSIVE_LEVEL || KeGetCurrentIrql() != DISPATCH_LEVEL || internal::HeldSpinLockCount() != 1)
                    ++wrongState;
                counter = counter + 1;
                KeReleaseSpinLock(&lock, old);
            }
            if (KeGetCurrentIrql() != PASSIVE_LEVEL || internal::HeldSpinLockCount() != 0) ++wrongState;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    EXPECT_EQ(wrongState.load(), 0);
}

TEST_F(SyncTest, SecondThreadWaitsWhileTheLockIsHeld)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        KIRQL otherOld;
        KeAcquireSpinLock(&lock, &otherOld);
        acquired = true;
        KeReleaseSpinLock(&lock, otherOld);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(acquired.load());
    KeReleaseSpinLock(&lock, old);
    other.join();
    EXPECT_TRUE(acquired.load());
}

// Each misuse is reported and leaves the lock usable (no deadlock, no stale owner).
struct LockMisuse {
    const char* name;
    Violation expected;
    std::function<void(PKSPIN_LOCK)> misuse;
};

TEST_F(SyncTest, LockMisuseIsReportedAndRecoverable)
{
    const LockMisuse cases[] = {
        {"recursive acquisition", Violation::RecursiveSpinLock,
         [](PKSPIN_LOCK lock) {
             KIRQL outer, inner;
             KeAcquireSpinLock(lock, &outer);
             KeAcquireSpinLock(lock, &inner);
             KeReleaseSpinLock(lock, inner);
             EXPECT_TRUE(internal::HoldsSpinLock(lock)) << "the inner release must not free the outer hold";
             KeReleaseSpinLock(lock, outer);
         }},
        {"at-DPC-level acquisition at PASSIVE_LEVEL", Violation::WrongIrql,
         [](PKSPIN_LOCK lock) {
             KeAcquireSpinLockAtDpcLevel(lock);
             KeReleaseSpinLockFromDpcLevel(lock);
         }},
        {"acquisition above DISPATCH_LEVEL", Violation::WrongIrql,
         [](PKSPIN_LOCK lock) {
             KIRQL before, old;
             KeRaiseIrql(PROFILE_LEVEL, &before);
             KeAcquireSpinLock(lock, &old);
             KeReleaseSpinLock(lock, old);
             KeLowerIrql(before);
         }},
        {"release by a thread that does not hold it", Violation::SpinLockNotHeld,
         [](PKSPIN_LOCK lock) {
             KIRQL old;
             KeAcquireSpinLock(lock, &old);
             OnNewThread([lock] { KeReleaseSpinLockFromDpcLevel(lock); });
             EXPECT_TRUE(internal::HoldsSpinLock(lock));
             KeReleaseSpinLock(lock, old);
         }},
    };
    for (const LockMisuse& c : cases) {
        SCOPED_TRACE(c.name);
        ViolationLog log;
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        c.misuse(&lock);
        EXPECT_EQ(log.Count(c.expected), 1u) << log.Messages();
        EXPECT_EQ(log.Total(), 1u) << log.Messages();
        EXPECT_EQ(internal::HeldSpinLockCount(), 0);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        OnNewThread([&lock] {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeReleaseSpinLock(&lock, old);
        });
    }
}

TEST_F(SyncTest, CancelSpinLockIsCountedLikeAnyOther)
{
    KIRQL old;
    KeAcquireSpinLock(internal::CancelSpinLock(), &old);
    EXPECT_TRUE(internal::HoldsCancelSpinLock());
    EXPECT_EQ(internal::HeldSpinLockCount(), 1);
    OnNewThread([] { EXPECT_FALSE(internal::HoldsCancelSpinLock()); });
    KeReleaseSpinLock(internal::CancelSpinLock(), old);
    EXPECT_FALSE(internal::HoldsCancelSpinLock());
}

TEST(SyncDeathTest, DefaultHandlerStopsWithTheViolationName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "WrongIrql.*KeAcquireSpinLockAtDpcLevel");
}

TEST_F(SyncTest, CheckingModeOffReportsNothing)
{
    ViolationLog log;
    SetCheckingMode(false);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeAcquireSpinLockAtDpcLevel(&lock);
    KeReleaseSpinLockFromDpcLevel(&lock);
    SetCheckingMode(true);
    EXPECT_EQ(log.Total(), 0u);
}

// ---------------------------------------------------------------------------------------
// Interlocked operations: no update is lost, return values as documented.

TEST_F(SyncTest, InterlockedOperationsLoseNoUpdate)
{
    volatile LONG count = 0, bits = 0;
    volatile SHORT countdown = 0;
    constexpr int kThreads = 4, kRounds = 10'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                InterlockedIncrement(&count);
                InterlockedDecrement16(&countdown);
                InterlockedOr(&bits, LONG(1) << (t * 4 + i % 4));
                InterlockedAnd(&bits, ~(LONG(1) << (t * 4 + (i + 2) % 4)));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, kThreads * kRounds);
    EXPECT_EQ(countdown, SHORT(-kThreads * kRounds));
    // Each thread owns a nibble; in its last four rounds bits 2 and 3 were set after their
    // last clear, bits 0 and 1 cleared after their last set. A lost update shows elsewhere.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ((bits >> (t * 4)) & 0xF, 0xC) << "thread " << t;
}

TEST_F(SyncTest, InterlockedExchangeFormsReturnThePreviousValue)
{
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);   // no match: unchanged
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(InterlockedExchange(&v, 1), 12);
    EXPECT_EQ(InterlockedIncrement(&v), 2);
    volatile SHORT s = 0x7FFF;
    EXPECT_EQ(InterlockedIncrement16(&s), SHORT(-0x8000));
    EXPECT_EQ(InterlockedExchangeAdd16(&s, 2), SHORT(-0x8000));
    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &b), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    EXPECT_EQ(p, &b);
}

// ---------------------------------------------------------------------------------------
// Events (real time; the waits here end by signals, not time-outs).

TEST_F(SyncTest, NotificationEventReleasesEveryWaiterAndStaysSignalled)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS) ++woken;
        });
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(KeResetEvent(&event), 1);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST_F(SyncTest, SynchronizationEventReleasesOneWaiterPerSignal)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            ++woken;
        });
    for (int signal = 1; signal <= 3; ++signal) {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (woken.load() < signal && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));   // room for a wrong second wake
        EXPECT_EQ(woken.load(), signal);
        EXPECT_EQ(KeReadStateEvent(&event), 0) << "the waiter took the signal";
    }
    for (auto& t : waiters) t.join();
}

// A board's gate: taken while free and given back with nobody waiting, on every request. Neither
// may take the clock's lock that every thread of the machine shares, even while other threads
// wait for other objects (a board's interrupt thread, another board's caller).
TEST_F(SyncTest, TakingAFreeGateAndGivingItBackLeaveTheClockLockAlone)
{
    KEVENT gate, elsewhere;
    KeInitializeEvent(&gate, SynchronizationEvent, TRUE);
    KeInitializeEvent(&elsewhere, NotificationEvent, FALSE);
    std::thread other([&] { KeWaitForSingleObject(&elsewhere, Executive, KernelMode, FALSE, nullptr); });
    while (hw::Clock::WaiterCount() == 0) std::this_thread::yield();

    constexpr uint64_t kRounds = 1000;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10'000'000;   // 1 s: a timed wait on a free gate is no different
    const uint64_t before = hw::Clock::LockHolds();
    for (uint64_t round = 0; round < kRounds; ++round) {
        ASSERT_EQ(KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, round % 2 ? &timeout : nullptr),
                  STATUS_SUCCESS);
        KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
    }
    // A stray hold of some other thread of the process may fall in; one per round may not.
    EXPECT_LT(hw::Clock::LockHolds() - before, kRounds / 10);

    KeSetEvent(&elsewhere, IO_NO_INCREMENT, FALSE);   // a set with a waiter does take it
    other.join();
    EXPECT_EQ(KeReadStateEvent(&gate), 1);
}

// A set that finds no waiter counted skips the clock: a waiter on its way into the wait must
// then see the signal itself. Two threads hand a turn back and forth through two gates; a lost
// wake-up would leave one waiting out its time-out.
TEST_F(SyncTest, NoHandOverIsLostBetweenAWaiterComingAndASetThatSkipsTheClock)
{
    KEVENT ping, pong;
    KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
    constexpr int kRounds = 20'000;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -50'000'000;   // 5 s: far beyond any hand-over
    std::atomic<int> lost{0};
    std::thread echo([&] {
        for (int i = 0; i < kRounds && lost.load() == 0; ++i) {
            if (KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) ++lost;
            KeSetEvent(&pong, IO_NO_INCREMENT, FALSE);
        }
    });
    for (int i = 0; i < kRounds && lost.load() == 0; ++i) {
        KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);
        if (KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) ++lost;
    }
    if (lost.load() != 0) KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);   // lets the echo run out
    echo.join();
    EXPECT_EQ(lost.load(), 0);
}

TEST_F(SyncTest, BlockingWaitAtDispatchLevelIsWrongIrql)
{
    ViolationLog log;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(log.Total(), 0u) << "a zero time-out is allowed at DISPATCH_LEVEL";
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(log.Count(Violation::WrongIrql), 1u) << log.Messages();
    KeLowerIrql(old);
}

TEST_F(SyncTest, WaitOnSomethingThatIsNoDispatcherObjectFailsCleanly)
{
    LONG garbage[8];
    std::fill(std::begin(garbage), std::end(garbage), LONG(0x5A5A5A5A));
    EXPECT_EQ(KeWaitForSingleObject(garbage, Executive, KernelMode, FALSE, nullptr), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------
// DPCs. A gate DPC occupies the DPC thread so that the queue state is deterministic.

// DPCs one after another, in queue order (the gate holds the one DPC thread).
class DpcTest : public SyncTest {
protected:
    void SetUp() override { SetDpcThreads(1); }
    void TearDown() override
    {
        Open();
        KeFlushQueuedDpcs();
        SyncTest::TearDown();
    }

    // Queues the gate and waits until the DPC thread is inside it.
    void Close()
    {
        KeInitializeDpc(&gate_, [](PKDPC, PVOID self, PVOID, PVOID) {
            auto* test = static_cast<DpcTest*>(self);
            test->gateEntered_ = true;
            while (!test->gateOpen_.load()) std::this_thread::yield();
        }, this);
        ASSERT_TRUE(KeInsertQueueDpc(&gate_, nullptr, nullptr));
        while (!gateEntered_.load()) std::this_thread::yield();
    }
    void Open() { gateOpen_ = true; }

    struct Record {
        std::atomic<int> runs{0};
        std::atomic<PVOID> context{nullptr}, argument1{nullptr}, argument2{nullptr};
        std::atomic<int> irql{-1};
    };
    static VOID Recorder(PKDPC, PVOID context, PVOID argument1, PVOID argument2)
    {
        auto* record = static_cast<Record*>(context);
        record->context = context;
        record->argument1 = argument1;
        record->argument2 = argument2;
        record->irql = KeGetCurrentIrql();
        ++record->runs;
    }

    KDPC gate_;
    std::atomic<bool> gateEntered_{false}, gateOpen_{false};
};

TEST_F(DpcTest, QueuedTwiceRunsOnceAtDispatchWithItsArguments)
{
    Record record;
    KDPC dpc;
    KeInitializeDpc(&dpc, Recorder, &record);
    Close();
    int a = 0, b = 0, c = 0;
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, &a, &b));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, &c, &c)) << "already queued";
    Open();
    KeFlushQueuedDpcs();
    EXPECT_EQ(record.runs.load(), 1);
    EXPECT_EQ(record.context.load(), &record);
    EXPECT_EQ(record.argument1.load(), &a);
    EXPECT_EQ(record.argument2.load(), &b);
    EXPECT_EQ(record.irql.load(), DISPATCH_LEVEL);
}

TEST_F(DpcTest, RemovedDpcDoesNotRun)
{
    Record record;
    KDPC dpc;
    KeInitializeDpc(&dpc, Recorder, &record);
    Close();
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    Open();
    KeFlushQueuedDpcs();
    EXPECT_EQ(record.runs.load(), 0);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr)) << "removal makes it insertable again";
    KeFlushQueuedDpcs();
    EXPECT_EQ(record.runs.load(), 1);
}

TEST_F(DpcTest, RunningDpcCanBeQueuedAgain)
{
    struct Again {
        KDPC dpc;
        std::atomic<int> runs{0};
        std::atomic<bool> requeued{false};
    } again;
    KeInitializeDpc(&again.dpc, [](PKDPC dpc, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<Again*>(context);
        if (++self->runs == 1) self->requeued = KeInsertQueueDpc(dpc, nullptr, nullptr);
    }, &again);
    KeInsertQueueDpc(&again.dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
    KeFlushQueuedDpcs();   // the second run was queued after the first flush began
    EXPECT_TRUE(again.requeued.load());
    EXPECT_EQ(again.runs.load(), 2);
}

TEST_F(DpcTest, FlushWaitsForQueuedDpcsToFinish)
{
    struct Slow {
        KDPC dpc;
        std::atomic<bool> finished{false};
    } slow;
    KeInitializeDpc(&slow.dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        static_cast<Slow*>(context)->finished = true;
    }, &slow);
    KeInsertQueueDpc(&slow.dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_TRUE(slow.finished.load());
}

// A queued DPC wakes one sleeping DPC thread, not every one: with two threads the wake-up must
// reach the free thread, not the one held inside the gate; with one it waits for the gate.
TEST_F(DpcTest, ADpcQueuedWhileTheGateRunsTakesTheFreeThreadOrWaits)
{
    for (const unsigned threads : {2u, 1u}) {
        SCOPED_TRACE(threads);
        SetDpcThreads(threads);
        Record record;
        KDPC dpc;
        KeInitializeDpc(&dpc, Recorder, &record);
        gateEntered_ = false;
        gateOpen_ = false;
        Close();
        ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
        // Long enough for a loaded machine to start the free thread; the one-thread case only
        // looks for a moment that nothing ran.
        const std::chrono::milliseconds look = threads == 2 ? std::chrono::seconds(10) : std::chrono::milliseconds(50);
        const auto giveUp = std::chrono::steady_clock::now() + look;
        while (record.runs.load() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        EXPECT_EQ(record.runs.load(), threads == 2 ? 1 : 0);
        Open();
        KeFlushQueuedDpcs();
        EXPECT_EQ(record.runs.load(), 1);
    }
}

TEST_F(DpcTest, DpcReturningWithALockHeldIsReportedAndTheLockFreed)
{
    ViolationLog log;
    struct Leaky {
        KDPC dpc;
        KSPIN_LOCK lock;
    } leaky;
    KeInitializeSpinLock(&leaky.lock);
    KeInitializeDpc(&leaky.dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
        KeAcquireSpinLockAtDpcLevel(&static_cast<Leaky*>(context)->lock);
    }, &leaky);
    KeInsertQueueDpc(&leaky.dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_EQ(log.Count(Violation::SpinLockHeldOnReturn), 1u) << log.Messages();
    KIRQL old;
    KeAcquireSpinLock(&leaky.lock, &old);   // would hang if the DPC thread still owned it
    KeReleaseSpinLock(&leaky.lock, old);
}

// Two DPC objects that each wait (a bounded while) for the other to be running too: with two
// DPC threads they run at once, with one they run in queue order, one after the other.
struct Pair {
    KDPC first, second;
    std::atomic<int> inside{0}, mostInside{0};
    std::vector<int> order;   // guarded by orderLock
    KSPIN_LOCK orderLock;
    int counter = 0;          // under orderLock, or touched by both without it when `racy`
    bool racy = false;
    // How long each waits for the other: long enough for a loaded machine to start the second
    // DPC thread when there is one; short in the one-thread mode, where the other never comes.
    std::chrono::milliseconds patience{10'000};
    std::atomic<bool> firstIn{false}, secondIn{false};

    static VOID Routine(PKDPC dpc, PVOID context, PVOID, PVOID)
    {
        auto* pair = static_cast<Pair*>(context);
        const bool isFirst = dpc == &pair->first;
        KeAcquireSpinLockAtDpcLevel(&pair->orderLock);
        pair->order.push_back(isFirst ? 1 : 2);
        if (!pair->racy) pair->counter++;
        KeReleaseSpinLockFromDpcLevel(&pair->orderLock);
        // Relaxed: the flags order nothing, so the two increments stay unordered.
        (isFirst ? pair->firstIn : pair->secondIn).store(true, std::memory_order_relaxed);
        const int now = ++pair->inside;
        int most = pair->mostInside.load();
        while (now > most && !pair->mostInside.compare_exchange_weak(most, now)) {}
        const auto giveUp = std::chrono::steady_clock::now() + pair->patience;
        auto& other = isFirst ? pair->secondIn : pair->firstIn;
        while (!other.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        // Once both are inside, so that the race's two accesses are fresh in ThreadSanitizer's
        // history (a long wait before the second one can push the first out of it, and a race
        // whose first access it cannot trace back goes unreported).
        if (pair->racy) pair->counter++;
        --pair->inside;
    }
    void Run()
    {
        KeInitializeSpinLock(&orderLock);
        KeInitializeDpc(&first, Routine, this);
        KeInitializeDpc(&second, Routine, this);
        KeInsertQueueDpc(&first, nullptr, nullptr);
        KeInsertQueueDpc(&second, nullptr, nullptr);
        KeFlushQueuedDpcs();
    }
};

TEST_F(SyncTest, DpcsRunTwoAtOnceOrOneAfterAnotherInTheOneThreadMode)
{
    for (const unsigned threads : {2u, 1u}) {
        SCOPED_TRACE(threads);
        SetDpcThreads(threads);
        Pair pair;
        if (threads == 1) pair.patience = std::chrono::milliseconds(100);
        pair.Run();
        EXPECT_EQ(pair.mostInside.load(), int(threads));
        EXPECT_EQ(pair.counter, 2);
        if (threads == 1) {
            EXPECT_EQ(pair.order, (std::vector<int>{1, 2}));
        }
    }
}

#if defined(__SANITIZE_THREAD__)
// The two DPCs above increment one counter without a lock: ThreadSanitizer reports it.
TEST(DpcRaceTest, UnprotectedCounterOfTwoDpcsIsReportedByThreadSanitizer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Pair pair;
            pair.racy = true;
            pair.Run();
            std::exit(0);
        },
        ::testing::ExitedWithCode(66), "data race");
}
#endif

TEST_F(DpcTest, FlushFromDispatchLevelIsWrongIrqlAndReturns)
{
    ViolationLog log;
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    KeFlushQueuedDpcs();
    KeLowerIrql(old);
    EXPECT_EQ(log.Count(Violation::WrongIrql), 1u);
}

}  // namespace
