// Sleeping on a 32-bit word, for the stand-in's wake-ups: one system call to sleep and one to
// wake, no mutex around either. A condition variable costs the woken thread another call on its
// way out (it takes its mutex back marked as contended, so its unlock makes a system call that
// wakes nobody), once on every hop of the interrupt -> DPC -> caller road.
//
// The word itself carries what the sleeper waits for, and is read and written as an atomic, so
// ThreadSanitizer sees the order through it; the system calls only put a thread to sleep and
// wake it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

namespace hw {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

// Sleeps while `word` holds `expected`, for at most `timeoutNs` when that is not null. Returns
// when woken, when the word no longer held `expected` on entry, at the time-out, on a signal,
// or for no reason: callers look at the word again.
inline void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const uint64_t* timeoutNs = nullptr)
{
    timespec timeout{};
    if (timeoutNs) {
        timeout.tv_sec = time_t(*timeoutNs / 1'000'000'000);
        timeout.tv_nsec = long(*timeoutNs % 1'000'000'000);
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeoutNs ? &timeout : nullptr,
            nullptr, 0);
}

// Wakes up to `count` threads sleeping on `word` (all of them with INT_MAX).
inline void FutexWake(std::atomic<uint32_t>& word, int count = INT_MAX)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// A wake-up for the one thread that owns it: Set() by anyone, Take() by the owner. Sticky: a
// Set() before the owner sleeps is taken at once. Set() makes a system call only when the owner
// sleeps.
class WakeFlag {
public:
    void Set()
    {
        if (word_.exchange(kSet, std::memory_order_release) == kSleeping) FutexWake(word_, 1);
    }

    // Owner only. Takes the flag when set; otherwise sleeps until Set(), at most `timeoutNs`
    // when given, and takes it if it came. May return without it (a time-out, a signal): true
    // when the flag was taken.
    bool Take(const uint64_t* timeoutNs = nullptr)
    {
        if (word_.exchange(kClear, std::memory_order_acquire) == kSet) return true;
        uint32_t seen = kClear;
        if (word_.compare_exchange_strong(seen, kSleeping, std::memory_order_acquire))
            FutexWait(word_, kSleeping, timeoutNs);
        return word_.exchange(kClear, std::memory_order_acquire) == kSet;
    }

private:
    static constexpr uint32_t kClear = 0;
    static constexpr uint32_t kSet = 1;
    static constexpr uint32_t kSleeping = 2;   // clear, and the owner sleeps (or is about to)
    std::atomic<uint32_t> word_{kClear};
};

}  // namespace hw
