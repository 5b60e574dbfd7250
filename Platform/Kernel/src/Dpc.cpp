// Deferred procedure calls and the DPC thread.
//
// DPC threads take DPCs from one queue in the order they were queued and run them at
// DISPATCH_LEVEL; the first of them also fires due kernel timers (Timer.cpp). There are two, as
// DPCs on two processors run at once: two different DPC objects, or a DPC queued again while it
// runs, may run at the same time, so races between them show (under ThreadSanitizer too). In
// the one-thread mode (SetDpcThreads(1)) DPCs run one after another in queue order. A DPC
// object is in the queue at most once: inserting it again while it waits returns FALSE. It
// leaves the queue when it starts to run, so its routine (or an ISR meanwhile) may queue it
// again.
//
// A DPC that a service routine queues on an interrupt thread runs on that same thread once the
// service pass is over, as on Windows a DPC queued by an ISR runs on the interrupting processor
// as soon as its IRQL drops below DISPATCH_LEVEL: the interrupt's request completes with one
// thread wake-up fewer. It stays in the one queue meanwhile (so removal, flushing and the
// checks see it), marked as the interrupt thread's own, and no DPC thread takes it. DPCs
// queued any other way keep the DPC threads, so a timer DPC still races an interrupt's. In the
// one-thread mode every DPC runs on the DPC thread, in queue order.
//
// Each queued entry has a sequence number; `doneThrough` is the highest number up to which
// every entry has run or been removed, which is what KeFlushQueuedDpcs waits on.
//
// Waking: each insertion owes one sleeping DPC thread a wake-up (`wakeups`), which the first
// thread to look takes inside its wait. One DPC wakes one thread and two queued back to back
// wake two, so a thread never wakes only to find the queue taken by the other. A thread once
// awake runs the queue until it is empty, so the count never exceeds the entries queued.

#include "Execution.h"

#include "Hardware/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace kernel::exec {

namespace {

struct Entry {
    PKDPC dpc;
    uint64_t seq;
    const void* owner;   // the interrupt thread that runs it; null: a DPC thread
};

constexpr unsigned kDpcThreads = 2;

struct DpcState {
    std::mutex mutex;
    std::deque<Entry> queue;
    uint64_t lastSeq = 0;
    uint64_t runningSeq[kDpcThreads] = {};   // per thread; 0: none running
    std::vector<uint64_t> runningOwn;        // entries interrupt threads run now
    size_t ownQueued = 0;                    // entries of the queue interrupt threads run
    std::atomic<unsigned> active{kDpcThreads};   // threads that take DPCs (the first ones)
    std::atomic<uint64_t> doneThrough{0};
    std::atomic<size_t> queued{0};
    std::atomic<size_t> wakeups{0};          // owed to sleeping threads; at most `queued`
    std::atomic<int> flushers{0};            // threads in KeFlushQueuedDpcs
    std::once_flag started;
};

thread_local int t_dpcThread = -1;   // index of the DPC thread this is; -1 on other threads
thread_local bool t_interruptThread = false;
thread_local bool t_runningOwnDpc = false;   // an interrupt thread runs a DPC of its own

// Identifies the calling interrupt thread as the owner of the DPCs its service routines queue.
const void* OwnToken()
{
    return &t_interruptThread;
}

DpcState& D()
{
    static DpcState* state = new DpcState;
    return *state;
}

std::atomic_ref<LONG> Inserted(PKDPC dpc)
{
    return std::atomic_ref<LONG>(const_cast<LONG&>(dpc->Inserted));
}

// Caller holds the mutex.
void UpdateLocked(DpcState& s)
{
    uint64_t lowest = 0;
    for (uint64_t running : s.runningSeq)
        if (running && (!lowest || running < lowest)) lowest = running;
    for (uint64_t running : s.runningOwn)
        if (!lowest || running < lowest) lowest = running;
    if (!s.queue.empty() && (!lowest || s.queue.front().seq < lowest)) lowest = s.queue.front().seq;
    s.doneThrough.store(lowest ? lowest - 1 : s.lastSeq);
    s.queued.store(s.queue.size());
    s.ownQueued = size_t(std::count_if(s.queue.begin(), s.queue.end(), [](const Entry& e) { return e.owner != nullptr; }));
    // Entries another thread took or that were removed need no wake-up any more.
    const size_t shared = s.queue.size() - s.ownQueued;
    size_t owed = s.wakeups.load();
    while (owed > shared && !s.wakeups.compare_exchange_weak(owed, shared)) {
    }
}

// The wait condition of DPC thread `index`: takes a wake-up owed to the queue. Runs under the
// clock's lock.
bool TakeWakeup(DpcState& s, unsigned index)
{
    if (index >= s.active.load()) return false;
    size_t owed = s.wakeups.load();
    while (owed > 0)
        if (s.wakeups.compare_exchange_weak(owed, owed - 1)) return true;
    return false;
}

// Caller holds the mutex: one more sleeping thread is to wake for the queue.
void OweWakeupLocked(DpcState& s)
{
    s.wakeups.fetch_add(1);
}

bool OnDpcThread()
{
    return t_dpcThread >= 0 || t_runningOwnDpc;
}

// Takes the entry out of the queue; caller holds the mutex.
void TakeLocked(DpcState& s, std::deque<Entry>::iterator it, PKDEFERRED_ROUTINE& routine, PVOID& context,
                PVOID& argument1, PVOID& argument2)
{
    PKDPC dpc = it->dpc;
    s.queue.erase(it);
    Inserted(dpc).store(0);
    routine = dpc->DeferredRoutine;
    context = dpc->DeferredContext;
    argument1 = dpc->SystemArgument1;
    argument2 = dpc->SystemArgument2;
}

void Run(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context, PVOID argument1, PVOID argument2)
{
    if (routine) {
        const KIRQL before = KeGetCurrentIrql();
        internal::SetCurrentIrql(DISPATCH_LEVEL);
        routine(dpc, context, argument1, argument2);
        CheckCallbackReturn("DPC routine", DISPATCH_LEVEL, 0);
        internal::SetCurrentIrql(before);
    } else {
        std::fprintf(stderr, "DPC %p has no deferred routine; skipped\n", static_cast<void*>(dpc));
    }
}

void RunQueue(DpcState& s, unsigned index)
{
    for (;;) {
        PKDEFERRED_ROUTINE routine;
        PVOID context, argument1, argument2;
        PKDPC dpc;
        {
            std::unique_lock lock(s.mutex);
            const auto it = s.ownQueued == 0 ? s.queue.begin()
                                             : std::find_if(s.queue.begin(), s.queue.end(),
                                                            [](const Entry& e) { return e.owner == nullptr; });
            if (it == s.queue.end()) return;
            if (index >= s.active.load()) {
                // Woken for an entry it may no longer take: the wake-up goes on to the others.
                OweWakeupLocked(s);
                lock.unlock();
                hw::Clock::Notify();
                return;
            }
            dpc = it->dpc;
            s.runningSeq[index] = it->seq;
            TakeLocked(s, it, routine, context, argument1, argument2);
            UpdateLocked(s);
        }
        Run(dpc, routine, context, argument1, argument2);
        {
            std::lock_guard lock(s.mutex);
            s.runningSeq[index] = 0;
            UpdateLocked(s);
        }
        // Only a flusher waits for a DPC to end (the routine's own effects notify themselves).
        // Both sides are sequentially consistent: a flusher counted after this load sees the new
        // `doneThrough` when it first looks.
        if (s.flushers.load() > 0) hw::Clock::Notify();
    }
}

void DpcThreadMain(unsigned index)
{
    t_dpcThread = int(index);
    pthread_setname_np(pthread_self(), "vanq-dpc");   // for processor-share figures
    DpcState& s = D();
    for (;;) {
        if (index == 0) {
            // The condition captures the timer version by value, so the wait allocates nothing.
            hw::Clock::WaitUntil(NextTimerDueNs(),
                                 [&s, version = TimerVersion()] { return TakeWakeup(s, 0) || TimerVersion() != version; });
            FireDueTimers();
        } else {
            hw::Clock::WaitUntil(hw::Clock::kForever, [&] { return TakeWakeup(s, index); });
        }
        RunQueue(s, index);
    }
}

// Removes the queued entries whose DPC object satisfies `drop`; caller holds the mutex.
template <typename Predicate>
size_t RemoveLocked(DpcState& s, Predicate drop, bool touchDpcs)
{
    size_t removed = 0;
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        if (!drop(it->dpc)) {
            ++it;
            continue;
        }
        if (touchDpcs) Inserted(it->dpc).store(0);
        it = s.queue.erase(it);
        ++removed;
    }
    if (removed) UpdateLocked(s);
    return removed;
}

template <typename Predicate>
size_t Remove(Predicate drop, bool touchDpcs)
{
    DpcState& s = D();
    size_t removed;
    {
        std::lock_guard lock(s.mutex);
        removed = RemoveLocked(s, drop, touchDpcs);
    }
    if (removed) hw::Clock::Notify();
    return removed;
}

}  // namespace

void StartDpcThread()
{
    DpcState& s = D();
    std::call_once(s.started, [&] {
        for (unsigned index = 0; index < kDpcThreads; ++index)
            hw::Clock::StartWorker([index] { DpcThreadMain(index); }).detach();   // lives as long as the process
    });
}

void BecomeInterruptThread()
{
    t_interruptThread = true;
}

void RunOwnDpcs()
{
    DpcState& s = D();
    for (;;) {
        PKDEFERRED_ROUTINE routine;
        PVOID context, argument1, argument2;
        PKDPC dpc;
        uint64_t seq;
        {
            std::lock_guard lock(s.mutex);
            if (s.ownQueued == 0) return;
            const auto it = std::find_if(s.queue.begin(), s.queue.end(), [](const Entry& e) { return e.owner == OwnToken(); });
            if (it == s.queue.end()) return;
            dpc = it->dpc;
            seq = it->seq;
            s.runningOwn.push_back(seq);
            TakeLocked(s, it, routine, context, argument1, argument2);
            UpdateLocked(s);
        }
        t_runningOwnDpc = true;
        Run(dpc, routine, context, argument1, argument2);
        t_runningOwnDpc = false;
        {
            std::lock_guard lock(s.mutex);
            std::erase(s.runningOwn, seq);
            UpdateLocked(s);
        }
        if (s.flushers.load() > 0) hw::Clock::Notify();
    }
}

void WakeDpcThread()
{
    hw::Clock::Notify();
}

namespace {

constexpr unsigned kObjectPageBits = 1u << 16;
std::atomic<uint64_t> g_objectPages[kObjectPageBits / 64];

unsigned ObjectPageBit(uintptr_t page)
{
    return unsigned((page * 0x9E3779B97F4A7C15ull) >> 48);   // 16 bits
}

}  // namespace

void MarkObjectPage(const void* object)
{
    const unsigned bit = ObjectPageBit(reinterpret_cast<uintptr_t>(object) >> 12);
    std::atomic<uint64_t>& word = g_objectPages[bit / 64];
    const uint64_t mask = uint64_t(1) << (bit % 64);
    if (!(word.load(std::memory_order_relaxed) & mask)) word.fetch_or(mask, std::memory_order_relaxed);
}

bool MayHoldObjects(const void* begin, SIZE_T length)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) >> 12;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + length - 1) >> 12;
    for (uintptr_t page = first; page <= last; ++page) {
        const unsigned bit = ObjectPageBit(page);
        if (g_objectPages[bit / 64].load(std::memory_order_relaxed) & (uint64_t(1) << (bit % 64))) return true;
    }
    return false;
}

size_t RemoveDpcsIn(const void* begin, const void* end)
{
    if (D().queued.load() == 0) return 0;
    return Remove(
        [&](PKDPC dpc) {
            const void* p = dpc;
            return p >= begin && p < end;
        },
        true);
}

void SetDpcThreadCount(unsigned count)
{
    D().active.store(std::clamp(count, 1u, kDpcThreads));
    hw::Clock::Notify();
}

size_t RemoveDpcsOfModule(const void* module)
{
    return Remove([&](PKDPC dpc) { return ModuleOf(reinterpret_cast<const void*>(dpc->DeferredRoutine)) == module; },
                  true);
}

size_t RemoveAllDpcs()
{
    // The memory of DPCs left queued may be gone by now: forget them without touching it.
    const size_t removed = Remove([](PKDPC) { return true; }, false);
    if (!OnDpcThread()) KeFlushQueuedDpcs();   // and let a running one finish
    return removed;
}

bool RunsDpcs()
{
    return OnDpcThread();
}

}  // namespace kernel::exec

namespace kernel {

void SetDpcThreads(unsigned count)
{
    exec::SetDpcThreadCount(count);
}

}  // namespace kernel

namespace kernel::internal {

void CheckMemoryReleased(const void* begin, SIZE_T length, const char* what)
{
    if (!begin || !length || !CheckingMode() || !exec::MayHoldObjects(begin, length)) return;
    const void* end = static_cast<const char*>(begin) + length;
    exec::ForgetSpinLocksIn(begin, end);
    ForgetRemoveLocksIn(begin, end);
    const size_t timers = exec::CancelTimersIn(begin, end);
    const size_t dpcs = exec::RemoveDpcsIn(begin, end);
    const size_t interrupts = exec::StopInterruptsIn(begin, end);
    if (timers || dpcs || interrupts)
        ReportViolation(Violation::ActiveObjectFreed,
                        exec::Format("%s: memory at %p (%zu bytes) still holds %zu set timer(s), %zu queued DPC(s) and "
                                     "%zu connected interrupt(s); they were cancelled",
                                     what, begin, size_t(length), timers, dpcs, interrupts));
}

void CheckModuleUnloaded(const void* codeAddress, const char* driver)
{
    const void* module = exec::ModuleOf(codeAddress);
    if (!module) return;
    const size_t timers = exec::CancelTimersOfModule(module);
    const size_t dpcs = exec::RemoveDpcsOfModule(module);
    const size_t interrupts = exec::StopInterruptsOfModule(module);
    if (timers || dpcs || interrupts)
        ReportViolation(Violation::ActiveObjectFreed,
                        exec::Format("%s unloaded with %zu set timer(s), %zu queued DPC(s) and %zu connected interrupt(s) "
                                     "whose routines lie in its code; they were cancelled",
                                     driver, timers, dpcs, interrupts));
    if (CheckingMode())
        if (const size_t threads = exec::RunningThreadsOfModule(module))
            ReportViolation(Violation::ThreadAfterUnload,
                            exec::Format("%s unloaded with %zu system thread(s) still running its code", driver, threads));
}

}  // namespace kernel::internal

using namespace kernel::exec;

VOID KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    if (kernel::internal::CheckingMode()) {
        // The memory may hold anything before its first initialisation: only the queue says
        // whether this DPC is in it.
        DpcState& s = D();
        size_t queued;
        {
            std::lock_guard lock(s.mutex);
            queued = RemoveLocked(s, [&](PKDPC entry) { return entry == Dpc; }, false);
        }
        if (queued)
            kernel::internal::ReportViolation(kernel::Violation::ActiveObjectReinitialized,
                                              Format("KeInitializeDpc of DPC %p, which is queued; it was removed",
                                                     static_cast<void*>(Dpc)));
    }
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    Dpc->Reserved[0] = Dpc->Reserved[1] = 0;
    Inserted(Dpc).store(0);
}

BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    DpcState& s = D();
    // Queued by a service routine on its interrupt thread: that thread runs it after the pass
    // (the one-thread mode keeps every DPC on the DPC thread, in order).
    const bool own = t_interruptThread && KeGetCurrentIrql() > DISPATCH_LEVEL && s.active.load() > 1;
    kernel::exec::MarkObjectPage(Dpc);
    {
        std::lock_guard lock(s.mutex);
        if (Inserted(Dpc).load()) return FALSE;
        Inserted(Dpc).store(1);
        Dpc->SystemArgument1 = SystemArgument1;
        Dpc->SystemArgument2 = SystemArgument2;
        s.queue.push_back({Dpc, ++s.lastSeq, own ? OwnToken() : nullptr});
        UpdateLocked(s);
        if (own) return TRUE;
        OweWakeupLocked(s);
    }
    StartDpcThread();
    if (!OweDpcWakeAboveDispatch()) hw::Clock::Notify();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC Dpc)
{
    DpcState& s = D();
    {
        std::lock_guard lock(s.mutex);
        if (!Inserted(Dpc).load()) return FALSE;
        if (!RemoveLocked(s, [&](PKDPC queued) { return queued == Dpc; }, true)) {
            Inserted(Dpc).store(0);
            return FALSE;
        }
    }
    hw::Clock::Notify();
    return TRUE;
}

VOID KeFlushQueuedDpcs()
{
    if (!RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs")) return;
    if (OnDpcThread()) {
        kernel::internal::ReportViolation(kernel::Violation::WrongIrql, "KeFlushQueuedDpcs from a DPC routine");
        return;
    }
    DpcState& s = D();
    uint64_t target;
    {
        std::lock_guard lock(s.mutex);
        target = s.lastSeq;
    }
    s.flushers.fetch_add(1);
    hw::Clock::WaitUntil(hw::Clock::kForever, [&] { return s.doneThrough.load() >= target; });
    s.flushers.fetch_sub(1);
}
