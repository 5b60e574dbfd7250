// Spin locks: real mutual exclusion between threads, with the checks of the checking mode.
//
// KSPIN_LOCK::Value holds the owner (a per-thread token) or 0; KSPIN_LOCK::Reserved counts
// nested acquisitions that were reported as RecursiveSpinLock and let through, so that a test
// which catches the report does not deadlock on itself. Each thread keeps the list of locks it
// holds: callers check it after dispatch, cancel, DPC and interrupt routines.

#include "Execution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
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
        // Spin briefly, then give the core away: the holder may be waiting for one.
        if (round < 64)
            CpuRelax();
        else if (round < 4096)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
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
        Spin(lock, self);
    }
    t_held.push_back(lock);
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
    return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    kernel::exec::ReleaseSpinLockRaw(SpinLock, "KeReleaseSpinLock");
    KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    const KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL)
        kernel::internal::ReportViolation(kernel::Violation::WrongIrql,
                                          kernel::exec::Format("KeAcquireSpinLockAtDpcLevel at IRQL %u", irql));
    kernel::exec::AcquireSpinLockRaw(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    kernel::exec::ReleaseSpinLockRaw(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}
