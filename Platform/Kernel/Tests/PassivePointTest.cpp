// The passive-point hook: called where a thread comes back to PASSIVE_LEVEL holding no spin
// lock, and nowhere else; nothing once it is cleared.
#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <vector>

namespace {

// Atomic, since a hook runs on the thread that reaches the point, which need not be the test's
// own.
std::atomic<int> g_points{0};

void CountPoint()
{
    ++g_points;
}

TEST(PassivePointHook, RunsOnlyWhereAThreadReturnsToPassiveLevelHoldingNoSpinLock)
{
    // The counts expected below are running totals from this reset, not counts per step.
    g_points = 0;
    kernel::SetPassivePointHook(&CountPoint);
    KSPIN_LOCK outer, inner;
    KeInitializeSpinLock(&outer);
    KeInitializeSpinLock(&inner);

    KIRQL old;
    KeAcquireSpinLock(&outer, &old);
    // The DpcLevel pair leaves the IRQL alone, so releasing the inner lock meets neither
    // condition: the thread is still at DISPATCH_LEVEL and still holds the outer lock.
    KeAcquireSpinLockAtDpcLevel(&inner);
    KeReleaseSpinLockFromDpcLevel(&inner);
    EXPECT_EQ(g_points, 0) << "still at DISPATCH_LEVEL holding a lock";
    // Drops the last lock and restores old, which is PASSIVE_LEVEL, so both conditions hold for
    // the first time and the total goes from 0 to 1.
    KeReleaseSpinLock(&outer, old);
    EXPECT_EQ(g_points, 1);

    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeLowerIrql(old);
    EXPECT_EQ(g_points, 2) << "a raise and lower without a lock is a point too";
    KeLowerIrql(PASSIVE_LEVEL);
    EXPECT_EQ(g_points, 2) << "lowering from PASSIVE_LEVEL to itself is no return";

    // Cleared before the test ends as well, or CountPoint would stay installed for whatever runs
    // next.
    kernel::SetPassivePointHook(nullptr);
    KeAcquireSpinLock(&outer, &old);
    KeReleaseSpinLock(&outer, old);
    EXPECT_EQ(g_points, 2) << "cleared: nothing is called";
}

}  // namespace

namespace {

// One call of the hook as it was received. The object is kept as an address to compare and is not
// read through.
struct PointSeen {
    kernel::PreemptionPoint point;
    const volatile void* object;
    uint32_t value;
};
// Null on each thread that has not set it, so RecordPoint drops the points of other threads and
// the vector needs no lock.
thread_local std::vector<PointSeen>* t_pointsSeen = nullptr;   // the test's own thread only

void RecordPoint(kernel::PreemptionPoint point, const volatile void* object, uint32_t value)
{
    if (t_pointsSeen) t_pointsSeen->push_back({point, object, value});
}

// Each call a driver makes that another processor could act around, and the points it makes:
// what the point acts on, and the value of a write.
TEST(PreemptionPointHook, EachLockWaitSetPortAndInterlockedCallIsAPointOnWhatItActsOn)
{
    using P = kernel::PreemptionPoint;
    std::vector<PointSeen> seen;
    // Set before the hook is installed, so that no point of this thread is lost.
    t_pointsSeen = &seen;
    kernel::SetPreemptionPointHook(&RecordPoint);
    KSPIN_LOCK lock, inner;
    KeInitializeSpinLock(&lock);
    KeInitializeSpinLock(&inner);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    volatile LONG counter = 0;
    // Hands over what was recorded since the last call and leaves seen empty, so the indices in
    // each block below start again at 0.
    const auto take = [&] {
        std::vector<PointSeen> got;
        got.swap(seen);
        return got;
    };

    KIRQL old;
    // Four calls make four points: two acquisitions, the inner release at DISPATCH_LEVEL, and the
    // outer release, which is reported as PassiveLevel in place of SpinLockReleased.
    KeAcquireSpinLock(&lock, &old);
    KeAcquireSpinLockAtDpcLevel(&inner);
    KeReleaseSpinLockFromDpcLevel(&inner);
    KeReleaseSpinLock(&lock, old);
    auto got = take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].point, P::SpinLockAcquired);
    EXPECT_EQ(got[0].object, &lock);
    EXPECT_EQ(got[1].point, P::SpinLockAcquired);
    EXPECT_EQ(got[1].object, &inner);
    EXPECT_EQ(got[2].point, P::SpinLockReleased);
    EXPECT_EQ(got[3].point, P::PassiveLevel) << "a release to PASSIVE_LEVEL is one point, not two";

    // A notification event stays signalled after a wait, so both waits below return at once. Of
    // the four calls from here to the increment, the poll with a time-out of zero makes no point,
    // which leaves three.
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    LARGE_INTEGER now{};
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &now);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    InterlockedIncrement(&counter);
    got = take();
    ASSERT_EQ(got.size(), 3u) << "a zero time-out only polls";
    EXPECT_EQ(got[0].point, P::EventSet);
    EXPECT_EQ(got[1].point, P::Wait);
    EXPECT_EQ(got[2].point, P::Interlocked);
    EXPECT_EQ(got[2].object, &counter);

    // For a port the object of the point is the port address itself, cast to a pointer; it names
    // no memory and must not be dereferenced.
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(0x7F00)), 0x1234);
    (void)READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(0x7F02)));
    got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].point, P::PortWrite);
    EXPECT_EQ(got[0].value, 0x1234u);
    EXPECT_EQ(got[1].point, P::PortRead);
    EXPECT_EQ(got[1].object, reinterpret_cast<const volatile void*>(uintptr_t(0x7F02)));

    // A string read is one point before its first read: nothing of the caller runs between
    // its reads.
    std::vector<USHORT> words(300, 0);
    // The count is in words, not bytes: 300 reads of 16 bits from one port, yet a single point.
    READ_PORT_BUFFER_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(0x7F04)), words.data(), ULONG(words.size()));
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].point, P::PortRead);
    EXPECT_EQ(got[0].object, reinterpret_cast<const volatile void*>(uintptr_t(0x7F04)));
    EXPECT_EQ(std::count(words.begin(), words.end(), USHORT(0xFFFF)), 300) << "no board there: every read floats high";

    kernel::SetPreemptionPointHook(nullptr);
    KeAcquireSpinLock(&lock, &old);
    KeReleaseSpinLock(&lock, old);
    EXPECT_TRUE(take().empty()) << "cleared: nothing is called";
    EXPECT_EQ(kernel::CurrentRequest(), nullptr) << "outside every dispatch routine";
    // The vector is local to this test, so the thread's pointer to it must not outlive it.
    t_pointsSeen = nullptr;
}

// What a hook learns of the thread at a point: a system thread's routine, a DPC routine, or
// neither (the caller's thread, before and after them).
std::atomic<int> g_roleInThread{-1}, g_roleInDpc{-1};

// The roles are carried out of the two routines as integers, with -1 standing for a routine that
// has not run, and are compared on the test's own thread.
TEST(ThreadRole, NamesTheSystemThreadTheDpcAndTheCallersThread)
{
    EXPECT_EQ(kernel::CurrentThreadRole(), kernel::ThreadRole::Other);
    KEVENT ended;
    KeInitializeEvent(&ended, NotificationEvent, FALSE);
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID context) {
                                       g_roleInThread = int(kernel::CurrentThreadRole());
                                       // Set after the role is stored, so once the wait below
                                       // returns, g_roleInThread holds its final value.
                                       KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
                                       PsTerminateSystemThread(STATUS_SUCCESS);
                                   },
                                   &ended),
              STATUS_SUCCESS);
    KeWaitForSingleObject(&ended, Executive, KernelMode, FALSE, nullptr);
    ZwClose(thread);
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) { g_roleInDpc = int(kernel::CurrentThreadRole()); }, nullptr);
    ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // Returns once the queued DPCs have run, so g_roleInDpc is set before it is read and the KDPC
    // on this stack is no longer in the queue.
    KeFlushQueuedDpcs();
    EXPECT_EQ(g_roleInThread, int(kernel::ThreadRole::SystemThread));
    EXPECT_EQ(g_roleInDpc, int(kernel::ThreadRole::Dpc));
    // Asked again to show that neither routine left its role behind on the calling thread.
    EXPECT_EQ(kernel::CurrentThreadRole(), kernel::ThreadRole::Other);
}

}  // namespace
