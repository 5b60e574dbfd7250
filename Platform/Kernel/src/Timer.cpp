// Kernel timers.
//
// Set timers sit in one queue ordered by their absolute deadline on the machine's clock (ties
// in the order they were set). The DPC thread sleeps until the earliest deadline, then fires
// what is due: the timer becomes signalled and its DPC is queued. A periodic timer is put back
// at its previous deadline plus the period, so ticks stay on their absolute schedule: a late
// tick is caught up on the next pass instead of shifting all later ones.
//
// Expiry and DPC insertion happen under the timer lock, so KeCancelTimer either removes the
// timer before it fires or finds it already fired with its DPC queued; it never waits for or
// removes that DPC.

#include "Execution.h"

#include "Hardware/Clock.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace kernel::exec {

namespace {

using Key = std::pair<uint64_t, uint64_t>;   // deadline, order of setting

struct TimerState {
    std::mutex mutex;
    std::map<Key, PKTIMER> queue;
    uint64_t nextOrder = 0;
    std::atomic<uint64_t> version{0};
    std::atomic<size_t> set{0};   // queue.size(), readable without the mutex
};

TimerState& T()
{
    static TimerState* state = new TimerState;
    return *state;
}

std::atomic_ref<LONG> Field(volatile LONG* field)
{
    return std::atomic_ref<LONG>(const_cast<LONG&>(*field));
}

Key KeyOf(PKTIMER timer)
{
    return {uint64_t(timer->DueTimeNs), uint64_t(timer->Reserved[0])};
}

void InsertLocked(TimerState& s, PKTIMER timer, uint64_t deadline)
{
    MarkObjectPage(timer);
    timer->DueTimeNs = LONGLONG(deadline);
    timer->Reserved[0] = ULONG_PTR(++s.nextOrder);
    s.queue.emplace(KeyOf(timer), timer);
    s.set.store(s.queue.size(), std::memory_order_relaxed);
    Field(&timer->Inserted).store(1);
}

// Tolerates timers whose memory was re-used or re-initialised: only a queue entry that
// really refers to this timer is removed.
bool RemoveLocked(TimerState& s, PKTIMER timer)
{
    if (!Field(&timer->Inserted).load()) return false;
    Field(&timer->Inserted).store(0);
    const auto it = s.queue.find(KeyOf(timer));
    if (it == s.queue.end() || it->second != timer) return false;
    s.queue.erase(it);
    s.set.store(s.queue.size(), std::memory_order_relaxed);
    return true;
}

template <typename Predicate>
size_t DropWhere(Predicate drop, bool touchTimers)
{
    TimerState& s = T();
    size_t dropped = 0;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.queue.begin(); it != s.queue.end();) {
            if (!drop(it->second)) {
                ++it;
                continue;
            }
            if (touchTimers) Field(&it->second->Inserted).store(0);
            it = s.queue.erase(it);
            ++dropped;
        }
        if (dropped) s.version.fetch_add(1);
        s.set.store(s.queue.size(), std::memory_order_relaxed);
    }
    if (dropped) WakeDpcThread();
    return dropped;
}

}  // namespace

uint64_t NextTimerDueNs()
{
    TimerState& s = T();
    std::lock_guard lock(s.mutex);
    return s.queue.empty() ? hw::Clock::kForever : s.queue.begin()->first.first;
}

uint64_t TimerVersion()
{
    return T().version.load();
}

void FireDueTimers()
{
    TimerState& s = T();
    bool fired = false;
    {
        std::lock_guard lock(s.mutex);
        const uint64_t now = NowNs();
        std::vector<PKTIMER> due;
        for (auto it = s.queue.begin(); it != s.queue.end() && it->first.first <= now; ++it) due.push_back(it->second);
        const LONGLONG systemTime = SystemTimeAt(now);
        for (PKTIMER timer : due) {
            const uint64_t deadline = uint64_t(timer->DueTimeNs);
            RemoveLocked(s, timer);
            Field(&timer->SignalState).store(1);
            if (timer->PeriodMs > 0) InsertLocked(s, timer, deadline + uint64_t(timer->PeriodMs) * 1'000'000);
            if (timer->Dpc)
                KeInsertQueueDpc(timer->Dpc, reinterpret_cast<PVOID>(ULONG_PTR(ULONG(systemTime))),
                                 reinterpret_cast<PVOID>(ULONG_PTR(ULONG(uint64_t(systemTime) >> 32))));
            fired = true;
        }
        if (fired) s.version.fetch_add(1);
    }
    if (fired) hw::Clock::Notify();   // waits on the timers
}

size_t CancelTimersIn(const void* begin, const void* end)
{
    if (T().set.load(std::memory_order_relaxed) == 0) return 0;
    return DropWhere(
        [&](PKTIMER timer) {
            const void* p = timer;
            return p >= begin && p < end;
        },
        true);
}

size_t CancelTimersOfModule(const void* module)
{
    return DropWhere(
        [&](PKTIMER timer) {
            return timer->Dpc && ModuleOf(reinterpret_cast<const void*>(timer->Dpc->DeferredRoutine)) == module;
        },
        true);
}

size_t CancelAllTimers()
{
    // The memory of timers left set may be gone by now: forget them without touching it.
    return DropWhere([](PKTIMER) { return true; }, false);
}

}  // namespace kernel::exec

using namespace kernel::exec;

VOID KeInitializeTimer(PKTIMER Timer)
{
    KeInitializeTimerEx(Timer, NotificationTimer);
}

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeInitializeTimer");
    TimerState& s = T();
    bool wasSet;
    {
        // Re-initialising a set timer must not leave a stale entry in the queue.
        std::lock_guard lock(s.mutex);
        wasSet = RemoveLocked(s, Timer);
        if (wasSet) s.version.fetch_add(1);
    }
    if (wasSet)
        kernel::internal::ReportViolation(kernel::Violation::ActiveObjectReinitialized,
                                          Format("KeInitializeTimer of timer %p, which is set; it was cancelled",
                                                 static_cast<void*>(Timer)));
    Field(&Timer->Type).store(Type == SynchronizationTimer ? kSynchronizationTimer : kNotificationTimer);
    Field(&Timer->SignalState).store(0);
    Timer->DueTimeNs = 0;
    Timer->PeriodMs = 0;
    Timer->Dpc = nullptr;
    Timer->Reserved[0] = Timer->Reserved[1] = 0;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc)
{
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    StartDpcThread();
    TimerState& s = T();
    bool wasSet;
    {
        std::lock_guard lock(s.mutex);
        wasSet = RemoveLocked(s, Timer);
        Timer->PeriodMs = Period > 0 ? Period : 0;
        Timer->Dpc = Dpc;
        Field(&Timer->SignalState).store(0);
        InsertLocked(s, Timer, DeadlineFromDueTime(DueTime.QuadPart));
        s.version.fetch_add(1);
    }
    WakeDpcThread();
    return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    TimerState& s = T();
    bool wasSet;
    {
        std::lock_guard lock(s.mutex);
        wasSet = RemoveLocked(s, Timer);
        if (wasSet) s.version.fetch_add(1);
    }
    if (wasSet) WakeDpcThread();
    return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer)
{
    return Field(&Timer->SignalState).load() != 0;
}
