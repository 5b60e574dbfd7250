// Spin locks: real mutual exclusion between threads, with the checks of the checking mode.
//
// Lock order (checking mode only): each acquisition made while the thread holds other locks
// records "held before acquired" for every lock held; an acquisition that closes a cycle (the
// acquired lock was ever held, directly or through others, before one now held) is reported,
// even when the two orders never met at once, as a deadlock detector does. A lock's record goes
// when it is initialised again or its memory is released.
//
// KSPIN_LOCK::Value holds the owner (a per-thread token) or 0; KSPIN_LOCK::Reserved counts
// nested acquisitions that were reported as RecursiveSpinLock and let through, so that a test
// which catches the report does not deadlock on itself. Each thread keeps the list of locks it
// holds: callers check it after dispatch, cancel, DPC and interrupt routines.

#include "Execution.h"
#include "Preemption.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

thread_local char t_ownerToken;
// The spin locks a thread holds, innermost last. Trivially destructible, so an exit hook that
// runs on the exiting thread after its thread-local objects are gone still finds it.
class HeldLocks {
public:
    void push_back(PKSPIN_LOCK lock)
    {
        if (count_ < kMostHeld) locks_[count_] = lock;
        ++count_;   // deeper nesting than kept is still counted
    }
    void pop_back() { --count_; }
    PKSPIN_LOCK back() const { return count_ <= kMostHeld ? locks_[count_ - 1] : nullptr; }
    PKSPIN_LOCK at(size_t i) const { return locks_[i]; }   // i below size() and 32
    size_t size() const { return size_t(count_); }
    bool empty() const { return count_ == 0; }
    // Forgets the innermost hold of the lock; false when the thread holds no record of it.
    bool erase(PKSPIN_LOCK lock)
    {
        for (int i = std::min(count_, kMostHeld) - 1; i >= 0; --i) {
            if (locks_[i] != lock) continue;
            for (int j = i; j + 1 < std::min(count_, kMostHeld); ++j) locks_[j] = locks_[j + 1];
            --count_;
            return true;
        }
        return false;
    }

private:
    static constexpr int kMostHeld = 32;
    PKSPIN_LOCK locks_[kMostHeld];
    int count_ = 0;
};
thread_local HeldLocks t_held;

ULONG_PTR Self()
{
    return reinterpret_cast<ULONG_PTR>(&t_ownerToken);
}

std::atomic_ref<ULONG_PTR> Owner(PKSPIN_LOCK lock)
{
    return std::atomic_ref<ULONG_PTR>(const_cast<ULONG_PTR&>(lock->Value));
}

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void Spin(PKSPIN_LOCK lock, ULONG_PTR self)
{
    auto owner = Owner(lock);
    for (unsigned round = 0;; ++round) {
        ULONG_PTR expected = 0;
        if (owner.load(std::memory_order_relaxed) == 0 &&
            owner.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockContended, lock);
        // Spin briefly, then give the core away: the holder may be waiting for one.
        if (round < 64)
            CpuRelax();
        else if (round < 4096)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// The order graph: for each lock, the locks acquired while it was held.
struct LockOrder {
    std::mutex mutex;
    std::unordered_map<const void*, std::vector<const void*>> after;
    std::set<std::pair<const void*, const void*>> reported;
    std::set<const void*> locks;   // every lock the graph names: a freed block holding none costs one look-up
    // Changes with every change of `after` (written under mutex): an answer found for one
    // version of the graph holds as long as the version does.
    std::atomic<uint64_t> version{1};
};

// Pairs this thread found in order (the acquired lock held after the other, recorded so, and no
// path back) at a version of the graph: the same nesting again at that version needs neither
// the graph's lock nor a search.
class KnownOrder {
public:
    bool Holds(const void* held, const void* acquired, uint64_t version) const
    {
        const Entry& e = entries_[Slot(held, acquired)];
        return e.version == version && e.held == held && e.acquired == acquired;
    }
    void Keep(const void* held, const void* acquired, uint64_t version)
    {
        entries_[Slot(held, acquired)] = {held, acquired, version};
    }

private:
    struct Entry {
        const void* held;
        const void* acquired;
        uint64_t version;
    };
    static constexpr size_t kEntries = 64;
    static size_t Slot(const void* held, const void* acquired)
    {
        const auto mix = reinterpret_cast<uintptr_t>(held) * 31 + reinterpret_cast<uintptr_t>(acquired);
        return (mix ^ (mix >> 6) ^ (mix >> 12)) % kEntries;
    }
    Entry entries_[kEntries];
};
// The table lives on the heap: the library's thread-locals use the static TLS reserve, which a
// program that loads the library at run time has only a little of. The reaper frees it at the
// thread's end and leaves a mark, so a lock taken later on the exiting thread goes without it.
thread_local KnownOrder* t_knownOrder = nullptr;
KnownOrder* const kKnownOrderGone = reinterpret_cast<KnownOrder*>(uintptr_t{1});
struct KnownOrderReaper {
    bool armed = false;
    ~KnownOrderReaper()
    {
        if (t_knownOrder != kKnownOrderGone) delete t_knownOrder;
        t_knownOrder = kKnownOrderGone;
    }
};
thread_local KnownOrderReaper t_knownOrderReaper;

// This thread's table, made on first use; null once the thread is ending.
KnownOrder* ThreadKnownOrder()
{
    if (t_knownOrder == nullptr) {
        t_knownOrderReaper.armed = true;   // constructs the reaper, so its destructor runs
        t_knownOrder = new KnownOrder{};
    }
    return t_knownOrder == kKnownOrderGone ? nullptr : t_knownOrder;
}

LockOrder& Order()
{
    static auto* order = new LockOrder;   // reachable at exit from any thread
    return *order;
}

// True when `to` is reachable from `from` in the graph. Under Order().mutex.
bool Reaches(const LockOrder& order, const void* from, const void* to)
{
    std::vector<const void*> stack{from};
    std::set<const void*> seen{from};
    while (!stack.empty()) {
        const void* at = stack.back();
        stack.pop_back();
        if (at == to) return true;
        const auto it = order.after.find(at);
        if (it == order.after.end()) continue;
        for (const void* next : it->second)
            if (seen.insert(next).second) stack.push_back(next);
    }
    return false;
}

void CheckOrder(PKSPIN_LOCK lock, const char* caller)
{
    const size_t kept = std::min<size_t>(t_held.size(), 32);
    if (kept == 0) return;
    LockOrder& order = Order();
    {
        // The nestings this thread found in order at the graph's current version: nothing to
        // add or report (a change of the graph meanwhile orders this acquisition before it).
        const uint64_t version = order.version.load(std::memory_order_acquire);
        const KnownOrder* knownOrder = ThreadKnownOrder();
        bool known = knownOrder != nullptr;
        for (size_t i = 0; i < kept && known; ++i)
            known = t_held.at(i) == lock || knownOrder->Holds(t_held.at(i), lock, version);
        if (known) return;
    }
    PKSPIN_LOCK cycleWith = nullptr;
    {
        std::lock_guard guard(order.mutex);
        bool changed = false;
        bool inOrder[32];
        for (size_t i = 0; i < kept; ++i) {
            const PKSPIN_LOCK held = t_held.at(i);
            inOrder[i] = false;
            if (held == lock) continue;
            const bool reaches = Reaches(order, lock, held);
            if (!cycleWith && reaches && order.reported.emplace(held, lock).second) cycleWith = held;
            inOrder[i] = !reaches;
            auto& next = order.after[held];
            if (std::find(next.begin(), next.end(), lock) == next.end()) {
                kernel::exec::MarkObjectPage(held);
                kernel::exec::MarkObjectPage(lock);
                next.push_back(lock);
                order.locks.insert(held);
                order.locks.insert(lock);
                changed = true;
            }
        }
        // An edge added here from a held lock cannot lead back to another held one that the
        // acquired lock did not reach before: the pairs in order stay so at the new version.
        const uint64_t version = changed ? order.version.fetch_add(1, std::memory_order_release) + 1
                                         : order.version.load(std::memory_order_relaxed);
        if (KnownOrder* knownOrder = ThreadKnownOrder())
            for (size_t i = 0; i < kept; ++i)
                if (inOrder[i]) knownOrder->Keep(t_held.at(i), lock, version);
    }
    if (cycleWith)
        kernel::internal::ReportViolation(
            kernel::Violation::LockOrder,
            kernel::exec::Format("%s: spin lock %p taken while holding %p, but %p was taken while holding %p before "
                                 "(directly or through other locks): two threads taking them so deadlock",
                                 caller, static_cast<void*>(lock), static_cast<void*>(cycleWith),
                                 static_cast<void*>(cycleWith), static_cast<void*>(lock)));
}

void ForgetOrder(const void* begin, const void* end)
{
    LockOrder& order = Order();
    const auto inside = [&](const void* l) {
        const auto at = reinterpret_cast<uintptr_t>(l);
        return at >= reinterpret_cast<uintptr_t>(begin) && at < reinterpret_cast<uintptr_t>(end);
    };
    std::lock_guard guard(order.mutex);
    const auto first = order.locks.lower_bound(begin);
    if (first == order.locks.end() || !inside(*first)) return;
    order.locks.erase(first, order.locks.lower_bound(end));
    order.version.fetch_add(1, std::memory_order_release);   // what threads found before no longer holds
    for (auto it = order.after.begin(); it != order.after.end();) {
        if (inside(it->first)) {
            it = order.after.erase(it);
            continue;
        }
        std::erase_if(it->second, inside);
        ++it;
    }
    std::erase_if(order.reported, [&](const auto& pair) { return inside(pair.first) || inside(pair.second); });
}

void ForceRelease(PKSPIN_LOCK lock)
{
    lock->Reserved = 0;
    Owner(lock).store(0, std::memory_order_release);
}

}  // namespace

namespace kernel::exec {

void AcquireSpinLockRaw(PKSPIN_LOCK lock, const char* caller)
{
    const ULONG_PTR self = Self();
    if (Owner(lock).load(std::memory_order_relaxed) == self) {
        internal::ReportViolation(Violation::RecursiveSpinLock,
                                  Format("%s: spin lock %p is already held by this thread", caller, static_cast<void*>(lock)));
        ++lock->Reserved;   // let it through as a nested hold
    } else {
        if (internal::CheckingMode() && !t_held.empty()) CheckOrder(lock, caller);
        Spin(lock, self);
    }
    t_held.push_back(lock);
}

void ForgetSpinLocksIn(const void* begin, const void* end)
{
    ForgetOrder(begin, end);
}

void ReleaseSpinLockRaw(PKSPIN_LOCK lock, const char* caller)
{
    if (Owner(lock).load(std::memory_order_relaxed) != Self()) {
        internal::ReportViolation(Violation::SpinLockNotHeld,
                                  Format("%s: spin lock %p is not held by this thread", caller, static_cast<void*>(lock)));
        return;
    }
    t_held.erase(lock);
    if (lock->Reserved > 0) {
        --lock->Reserved;
        return;
    }
    Owner(lock).store(0, std::memory_order_release);
}

void CheckCallbackReturn(const char* what, KIRQL expectedIrql, int expectedHeldLocks)
{
    ResetWatchdog();
    const int held = internal::HeldSpinLockCount();
    if (held > expectedHeldLocks) {
        internal::ReportViolation(Violation::SpinLockHeldOnReturn,
                                  Format("%s returned holding %d spin lock(s)", what, held - expectedHeldLocks));
        while (int(t_held.size()) > expectedHeldLocks) {
            if (PKSPIN_LOCK lock = t_held.back()) ForceRelease(lock);
            t_held.pop_back();
        }
    }
    if (KeGetCurrentIrql() != expectedIrql) {
        internal::ReportViolation(Violation::WrongIrql, Format("%s returned at IRQL %u instead of %u", what,
                                                               KeGetCurrentIrql(), expectedIrql));
        internal::SetCurrentIrql(expectedIrql);
    }
}

}  // namespace kernel::exec

namespace kernel::internal {

int HeldSpinLockCount()
{
    return int(t_held.size());
}

KSPIN_LOCK* CancelSpinLock()
{
    static KSPIN_LOCK lock{};
    return &lock;
}

bool HoldsSpinLock(const KSPIN_LOCK* lock)
{
    return Owner(const_cast<PKSPIN_LOCK>(lock)).load(std::memory_order_relaxed) == Self();
}

bool HoldsCancelSpinLock()
{
    return HoldsSpinLock(CancelSpinLock());
}

int ReleaseHeldSpinLocks()
{
    const int count = int(t_held.size());
    while (!t_held.empty()) {
        if (PKSPIN_LOCK held = t_held.back()) ForceRelease(held);
        t_held.pop_back();
    }
    return count;
}

}  // namespace kernel::internal

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    if (kernel::internal::CheckingMode()) kernel::exec::ForgetSpinLocksIn(SpinLock, SpinLock + 1);   // a new lock
    SpinLock->Reserved = 0;
    Owner(SpinLock).store(0, std::memory_order_release);
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock)
{
    const KIRQL old = KeGetCurrentIrql();
    if (kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock")) kernel::internal::SetCurrentIrql(DISPATCH_LEVEL);
    kernel::exec::AcquireSpinLockRaw(SpinLock, "KeAcquireSpinLock");
    kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockAcquired, SpinLock);
    return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    kernel::exec::ReleaseSpinLockRaw(SpinLock, "KeReleaseSpinLock");
    if (NewIrql != PASSIVE_LEVEL) kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockReleased, SpinLock);
    KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    const KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL)
        kernel::internal::ReportViolation(kernel::Violation::WrongIrql,
                                          kernel::exec::Format("KeAcquireSpinLockAtDpcLevel at IRQL %u", irql));
    kernel::exec::AcquireSpinLockRaw(SpinLock, "KeAcquireSpinLockAtDpcLevel");
    kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockAcquired, SpinLock);
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    kernel::exec::ReleaseSpinLockRaw(SpinLock, "KeReleaseSpinLockFromDpcLevel");
    kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockReleased, SpinLock);
}
