// Interrupt connection, delivery from board lines, KeSynchronizeExecution.

#include "ExecutionTestSupport.h"

#include "Hardware/Hardware.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace kernel;
using kernel::testing::ViolationLog;

namespace {

constexpr ULONG kInterruptVector = 0x51;
constexpr KIRQL kIrql = 5, kSyncIrql = 6;

// One connected service routine whose behaviour a test sets; it records every call.
struct Isr {
    std::function<BOOLEAN(int call)> behaviour = [](int) { return TRUE; };
    std::atomic<int> calls{0};
    std::atomic<bool> wrongContext{false};
    std::thread::id caller;
    KSPIN_LOCK lock;
    PKINTERRUPT object = nullptr;
    std::mutex mutex;
    std::vector<int>* order = nullptr;   // shared call log of several routines
    int id = 0;

    static BOOLEAN Routine(PKINTERRUPT interrupt, PVOID context)
    {
        auto* self = static_cast<Isr*>(context);
        if (interrupt != self->object || KeGetCurrentIrql() != kSyncIrql || !internal::HoldsSpinLock(&self->lock))
            self->wrongContext = true;
        {
            std::lock_guard guard(self->mutex);
            self->caller = std::this_thread::get_id();
            if (self->order) self->order->push_back(self->id);
        }
        return self->behaviour(++self->calls);
    }

    NTSTATUS Connect(KINTERRUPT_MODE mode, bool share = false, ULONG vector = kInterruptVector)
    {
        KeInitializeSpinLock(&lock);
        return IoConnectInterrupt(&object, Routine, this, &lock, vector, kIrql, kSyncIrql, mode, share, 1, FALSE);
    }
    ~Isr()
    {
        if (object) IoDisconnectInterrupt(object);
    }
};

class InterruptTest : public kernel::testing::VirtualTimeTest {
protected:
    void SetUp() override
    {
        VirtualTimeTest::SetUp();
        BindInterruptVector(kInterruptVector, &line_);
    }
    void TearDown() override
    {
        UnbindInterruptVector(kInterruptVector);
        VirtualTimeTest::TearDown();
    }
    // Lets the interrupt thread (and any DPC) finish what the line set going.
    static void Settle() { hw::Clock::Advance(0); }

    hw::InterruptLine line_;
};

TEST_F(InterruptTest, ConnectionFailures)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        ULONG vector;
        KIRQL syncIrql;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"no line bound to the vector", [] {}, kInterruptVector + 1, kSyncIrql, STATUS_INSUFFICIENT_RESOURCES},
        {"fault injected", [] { FailNext(Fault::InterruptConnection); }, kInterruptVector, kSyncIrql, STATUS_INSUFFICIENT_RESOURCES},
        {"synchronize IRQL below the device IRQL", [] {}, kInterruptVector, kIrql - 1, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        PKINTERRUPT object = reinterpret_cast<PKINTERRUPT>(this);   // must be overwritten
        EXPECT_EQ(IoConnectInterrupt(&object, Isr::Routine, nullptr, nullptr, c.vector, kIrql, c.syncIrql, Latched,
                                     FALSE, 1, FALSE),
                  c.expected);
        EXPECT_EQ(object, nullptr);
    }
    Isr isr;
    EXPECT_EQ(isr.Connect(Latched), STATUS_SUCCESS) << "the injected fault was used up";
}

TEST_F(InterruptTest, LatchedLineGetsOneCallPerServedEdgeOnTheInterruptThread)
{
    Isr isr;
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        line_.Pulse();
        Settle();
    }
    EXPECT_EQ(isr.calls.load(), 3);
    EXPECT_FALSE(isr.wrongContext.load());
    EXPECT_NE(isr.caller, std::this_thread::get_id()) << "never on the thread that raised the line";
}

// The controller latches one pending interrupt: edges while the service routine is held off
// merge, so five of them give the call already waiting and at most one more.
TEST_F(InterruptTest, LatchedEdgesWhileTheServiceRoutineIsHeldOffMerge)
{
    struct Shared {
        hw::InterruptLine* line;
        Isr isr;
    } shared{&line_, {}};
    ASSERT_EQ(shared.isr.Connect(Latched), STATUS_SUCCESS);
    KeSynchronizeExecution(
        shared.isr.object,
        [](PVOID context) -> BOOLEAN {
            auto* s = static_cast<Shared*>(context);
            for (int i = 0; i < 5; ++i) {
                s->line->Pulse();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));   // the first may wake the thread
            }
            return TRUE;
        },
        &shared);
    Settle();
    EXPECT_GE(shared.isr.calls.load(), 1);
    EXPECT_LE(shared.isr.calls.load(), 2);
}

TEST_F(InterruptTest, LevelLineIsServedWhileAssertedAndClaimed)
{
    Isr isr;
    isr.behaviour = [this](int call) {
        if (call == 3) line_.Lower();   // three sources, acknowledged one per call
        return TRUE;
    };
    line_.Raise();   // asserted before the connection: served as soon as connected
    ASSERT_EQ(isr.Connect(LevelSensitive), STATUS_SUCCESS);
    Settle();
    EXPECT_EQ(isr.calls.load(), 3);
    EXPECT_FALSE(isr.wrongContext.load());
}

// A storm nobody claims is a driver fault (a violation); one claimed but never low is only noted.
TEST_F(InterruptTest, LevelStormsAreBoundedAndReportedOnce)
{
    struct Storm {
        const char* name;
        BOOLEAN claims;
        int bound;
        size_t violations;
    };
    for (const Storm& storm :
         {Storm{"nobody claims", FALSE, 100, 1}, Storm{"claimed but never low", TRUE, 100'000, 0}}) {
        SCOPED_TRACE(storm.name);
        ViolationLog violations;
        Isr isr;
        isr.behaviour = [&](int) { return storm.claims; };
        ASSERT_EQ(isr.Connect(LevelSensitive), STATUS_SUCCESS);
        ::testing::internal::CaptureStderr();
        line_.Raise();
        Settle();
        EXPECT_EQ(isr.calls.load(), storm.bound);
        Settle();
        EXPECT_EQ(isr.calls.load(), storm.bound) << "delivery paused";
        line_.Raise();   // the next edge resumes it
        Settle();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(isr.calls.load(), 2 * storm.bound);
        EXPECT_NE(err.find("interrupt storm"), std::string::npos) << err;
        EXPECT_EQ(err.find("interrupt storm"), err.rfind("interrupt storm")) << "reported once: " << err;
        EXPECT_EQ(violations.Count(Violation::InterruptStorm), storm.violations);
        line_.Lower();
    }
}

TEST_F(InterruptTest, SharedLineCallsRoutinesInOrderUntilOneClaims)
{
    std::vector<int> order;
    Isr first, second;
    first.id = 1;
    second.id = 2;
    first.order = second.order = &order;
    std::atomic<bool> firstClaims{false};
    first.behaviour = [&](int) {
        if (!firstClaims.load()) return FALSE;
        line_.Lower();
        return TRUE;
    };
    second.behaviour = [&](int) {
        line_.Lower();
        return TRUE;
    };
    ASSERT_EQ(first.Connect(LevelSensitive, true), STATUS_SUCCESS);
    ASSERT_EQ(second.Connect(LevelSensitive, true), STATUS_SUCCESS);

    line_.Raise();
    Settle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    firstClaims = true;
    line_.Raise();
    Settle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));

    Isr exclusive, latched;
    EXPECT_EQ(exclusive.Connect(LevelSensitive, false), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(latched.Connect(Latched, true), STATUS_INVALID_PARAMETER) << "a shared line keeps one mode";
}

TEST_F(InterruptTest, SynchronizeExecutionHoldsOffTheServiceRoutine)
{
    struct Shared {
        hw::InterruptLine* line;
        Isr isr;
        std::mutex mutex;
        std::vector<const char*> events;
        KIRQL irqlInside = 0;
        bool heldInside = false;
        void Note(const char* event)
        {
            std::lock_guard guard(mutex);
            events.push_back(event);
        }
    } shared;
    shared.line = &line_;
    shared.isr.behaviour = [&](int) {
        shared.Note("isr");
        return TRUE;
    };
    ASSERT_EQ(shared.isr.Connect(Latched), STATUS_SUCCESS);

    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    const BOOLEAN result = KeSynchronizeExecution(
        shared.isr.object,
        [](PVOID context) -> BOOLEAN {
            auto* s = static_cast<Shared*>(context);
            s->irqlInside = KeGetCurrentIrql();
            s->heldInside = internal::HoldsSpinLock(&s->isr.lock);
            s->line->Pulse();   // as a board would inside a register write
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s->Note("synchronized routine ends");
            return 7;   // any BOOLEAN value is handed back as it is
        },
        &shared);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    KeLowerIrql(old);
    Settle();
    EXPECT_EQ(shared.irqlInside, kSyncIrql);
    EXPECT_TRUE(shared.heldInside);
    ASSERT_EQ(shared.events.size(), 2u);
    EXPECT_STREQ(shared.events[0], "synchronized routine ends");
    EXPECT_STREQ(shared.events[1], "isr");
}

// As on the interrupting processor, the DPC a service routine queues runs on the interrupt's own
// thread once the pass is over (one thread wake-up fewer on the way to the waiting caller); in
// the one-thread mode it keeps the DPC thread, so that DPCs run in queue order.
TEST_F(InterruptTest, ServiceRoutineQueuesItsDpcAndBothRunBeforeTheMachineSettles)
{
    struct Device {
        KDPC dpc;
        std::atomic<int> dpcRuns{0};
        std::atomic<int> dpcIrql{-1};
        std::atomic<PVOID> argument2{nullptr};
        std::atomic<bool> interruptLockHeld{false};
        KSPIN_LOCK* interruptLock = nullptr;
        std::thread::id thread;
    };
    for (const unsigned threads : {2u, 1u}) {
        SCOPED_TRACE(threads);
        SetDpcThreads(threads);
        Device device;
        KeInitializeDpc(&device.dpc, [](PKDPC, PVOID context, PVOID, PVOID argument2) {
            auto* d = static_cast<Device*>(context);
            d->dpcIrql = KeGetCurrentIrql();
            d->argument2 = argument2;
            d->interruptLockHeld = internal::HoldsSpinLock(d->interruptLock);
            d->thread = std::this_thread::get_id();
            ++d->dpcRuns;
        }, &device);
        Isr isr;
        device.interruptLock = &isr.lock;
        isr.behaviour = [&](int) {
            KeInsertQueueDpc(&device.dpc, nullptr, &device);
            return TRUE;
        };
        ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
        line_.Pulse();
        Settle();
        EXPECT_EQ(device.dpcRuns.load(), 1);
        EXPECT_EQ(device.dpcIrql.load(), DISPATCH_LEVEL);
        EXPECT_EQ(device.argument2.load(), &device);
        EXPECT_FALSE(device.interruptLockHeld.load());
        std::lock_guard guard(isr.mutex);
        EXPECT_EQ(device.thread == isr.caller, threads == 2);
    }
}

// As on a processor, the DPC a service routine queues runs once the routine has returned, so
// it never waits on the interrupt's lock while the routine still holds it.
TEST_F(InterruptTest, DpcQueuedByTheServiceRoutineStartsAfterTheRoutineReturns)
{
    struct Device {
        KDPC dpc;
        std::mutex mutex;
        std::vector<const char*> events;
        void Note(const char* event)
        {
            std::lock_guard guard(mutex);
            events.push_back(event);
        }
    } device;
    KeInitializeDpc(&device.dpc, [](PKDPC, PVOID context, PVOID, PVOID) { static_cast<Device*>(context)->Note("dpc"); },
                    &device);
    Isr isr;
    isr.behaviour = [&](int) {
        KeInsertQueueDpc(&device.dpc, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // time for a DPC thread woken too early
        device.Note("service routine ends");
        return TRUE;
    };
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    // The DPC threads start with the first DPC, and one that has just run a DPC looks at the
    // queue again before it sleeps: they have run and are asleep before the test begins.
    KeInsertQueueDpc(&device.dpc, nullptr, nullptr);
    Settle();
    device.events.clear();
    line_.Pulse();
    Settle();
    ASSERT_EQ(device.events.size(), 2u);
    EXPECT_STREQ(device.events[0], "service routine ends");
    EXPECT_STREQ(device.events[1], "dpc");
}

// A driver may disconnect while its line is still asserted (a device it no longer serves): the
// interrupt thread, busy on that line, stops with the chain; it never passes over the emptied
// chain and takes the asserted line nobody claims any more for a storm.
TEST_F(InterruptTest, DisconnectFromALineStillAssertedIsNoStorm)
{
    ViolationLog violations;
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 25; ++round) {   // the window is narrow: several tries at it
        Isr isr;
        isr.behaviour = [](int) { return TRUE; };   // claimed, never acknowledged
        ASSERT_EQ(isr.Connect(LevelSensitive), STATUS_SUCCESS);
        line_.Raise();
        while (isr.calls.load() < 10) std::this_thread::yield();
        IoDisconnectInterrupt(isr.object);
        isr.object = nullptr;
        line_.Lower();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(violations.Count(Violation::InterruptStorm), 0u) << err;
    EXPECT_EQ(err.find("unclaimed"), std::string::npos) << err;
}

TEST_F(InterruptTest, DisconnectWaitsForARunningServiceRoutine)
{
    Isr isr;
    std::atomic<bool> entered{false}, release{false}, returned{false};
    isr.behaviour = [&](int) {
        entered = true;
        while (!release.load()) std::this_thread::yield();
        returned = true;
        return TRUE;
    };
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    line_.Pulse();
    while (!entered.load()) std::this_thread::yield();
    std::atomic<bool> disconnected{false};
    std::thread disconnecter([&] {
        IoDisconnectInterrupt(isr.object);
        disconnected = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(disconnected.load());
    release = true;
    disconnecter.join();
    EXPECT_TRUE(returned.load());
    isr.object = nullptr;
    line_.Pulse();
    Settle();
    EXPECT_EQ(isr.calls.load(), 1) << "nothing is delivered after the disconnection";
}

// A driver that disconnects while another thread runs a synchronised routine on the object
// lacks the lock that orders the two: the disconnection waits for the routine, as on the real
// system, and says so; the object goes only after the routine has returned.
TEST_F(InterruptTest, DisconnectWaitsForASynchronisedRoutineAndReportsTheRace)
{
    ViolationLog log;
    Isr isr;
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    struct Holder {
        std::atomic<bool> entered{false}, release{false}, returned{false};
    } holder;
    std::thread synchroniser([&] {
        KeSynchronizeExecution(
            isr.object,
            [](PVOID context) -> BOOLEAN {
                auto* h = static_cast<Holder*>(context);
                h->entered = true;
                while (!h->release.load()) std::this_thread::yield();
                h->returned = true;
                return TRUE;
            },
            &holder);
    });
    while (!holder.entered.load()) std::this_thread::yield();
    std::atomic<bool> disconnected{false};
    std::thread disconnecter([&] {
        IoDisconnectInterrupt(isr.object);
        disconnected = true;
    });
    // The report comes before the wait: once it is there the disconnection is waiting. (Bounded:
    // a disconnection that neither reports nor waits ends the loop too.)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.Count(Violation::InterruptDisconnectRace) == 0 && !disconnected.load() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_FALSE(disconnected.load()) << "the routine still runs on the object";
    holder.release = true;
    disconnecter.join();
    synchroniser.join();
    EXPECT_TRUE(holder.returned.load());
    EXPECT_EQ(log.Count(Violation::InterruptDisconnectRace), 1u) << log.Messages();
    isr.object = nullptr;
}

TEST_F(InterruptTest, DisconnectAfterASynchronisedRoutineReturnedReportsNothing)
{
    ViolationLog log;
    Isr isr;
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    std::thread([&] { KeSynchronizeExecution(isr.object, [](PVOID) -> BOOLEAN { return TRUE; }, nullptr); }).join();
    IoDisconnectInterrupt(isr.object);
    isr.object = nullptr;
    EXPECT_EQ(log.Total(), 0u) << log.Messages();
}

TEST_F(InterruptTest, UnbindingTheVectorStopsDelivery)
{
    Isr isr;
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    UnbindInterruptVector(kInterruptVector);
    line_.Pulse();
    Settle();
    EXPECT_EQ(isr.calls.load(), 0);
    EXPECT_EQ(KeSynchronizeExecution(isr.object, [](PVOID) -> BOOLEAN { return TRUE; }, nullptr), TRUE)
        << "the object stays usable until it is disconnected";
}

TEST_F(InterruptTest, SynchronizeExecutionAboveTheInterruptIrqlIsWrongIrql)
{
    ViolationLog log;
    Isr isr;
    ASSERT_EQ(isr.Connect(Latched), STATUS_SUCCESS);
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    KeSynchronizeExecution(isr.object, [](PVOID) -> BOOLEAN { return TRUE; }, nullptr);
    EXPECT_EQ(KeGetCurrentIrql(), HIGH_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(log.Count(Violation::WrongIrql), 1u) << log.Messages();
}

}  // namespace
