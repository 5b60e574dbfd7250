// The machine's one clock.
//
// Real mode reads the monotonic clock (plus an offset, so that switching modes never makes
// time run backwards). Virtual mode holds a frozen reading that only Advance() moves.
//
// Every blocking wait of the kernel stand-in goes through WaitUntil, which keeps a list of
// waiters. That list is what makes virtual time exact: Advance() jumps to the earliest waiter
// deadline, releases the waiters due there and then waits until the machine is quiet again
// before taking the next step. "Quiet" means no busy thread: worker threads (DPC, interrupt
// and system threads, started with StartWorker) are busy whenever they are outside
// WaitUntil; any other thread is busy from the moment virtual time ends its wait until it
// waits again or ends. A waiter is released (and counted busy) under the clock's lock by
// whoever makes it runnable, so a chain of work (timer -> DPC -> system thread) never shows
// a gap in which the machine looks quiet. For the same reason a thread released by a busy
// thread's Notify() (a timer DPC setting an event) counts as busy too, in virtual time.

#include "Hardware/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace hw {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long Advance() waits in real time for busy threads before it gives up on a step.
constexpr auto kQuietBound = std::chrono::seconds(10);
// Longest single real-time sleep of a waiter (far deadlines are waited for in pieces).
constexpr uint64_t kLongestRealWait = 3'600'000'000'000;

struct ThreadState;

struct Waiter {
    uint64_t deadline;
    const std::function<bool()>* wake;
    ThreadState* thread;
    std::condition_variable cv;
    bool released = false;
};

struct State {
    std::mutex mutex;
    std::atomic<bool> isVirtual{false};
    std::atomic<uint64_t> virtualNow{0};
    std::atomic<int64_t> realOffset{0};       // added to the steady reading in real mode
    SteadyClock::time_point epoch = SteadyClock::now();
    std::vector<Waiter*> waiters;             // registration order: FIFO among equals
    int busy = 0;                             // busy threads (see the header comment)
    std::condition_variable quiet;            // signalled when busy drops
    std::mutex advanceMutex;                  // one Advance() at a time
};

// Never destroyed: threads may still wait or end while the process exits.
State& S()
{
    static State* state = new State;
    return *state;
}

// Busy bookkeeping of one thread; a thread that ends while busy stops counting.
struct ThreadState {
    bool worker = false;
    bool busy = false;

    ~ThreadState()
    {
        if (!busy) return;
        State& s = S();
        std::lock_guard lock(s.mutex);
        busy = false;
        --s.busy;
        s.quiet.notify_all();
    }
};
thread_local ThreadState t_thread;

uint64_t RealNowNs(const State& s)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - s.epoch).count();
    return uint64_t(elapsed + s.realOffset.load(std::memory_order_relaxed));
}

uint64_t NowLocked(const State& s)
{
    return s.isVirtual.load(std::memory_order_acquire) ? s.virtualNow.load(std::memory_order_relaxed) : RealNowNs(s);
}

// Caller holds the mutex. Makes the waiter return from WaitUntil; counts its thread busy when
// it is a worker, or when virtual time (or work that virtual time set going) ended its wait.
void ReleaseLocked(State& s, Waiter& w, bool byTime)
{
    w.released = true;
    if (!w.thread->busy && (w.thread->worker || (byTime && s.isVirtual.load(std::memory_order_relaxed)))) {
        w.thread->busy = true;
        ++s.busy;
    }
    w.cv.notify_one();
}

void ReleaseDueLocked(State& s, uint64_t now)
{
    for (Waiter* w : s.waiters)
        if (!w->released && w->deadline <= now) ReleaseLocked(s, *w, true);
}

void NotifyAllWaitersLocked(State& s)
{
    for (Waiter* w : s.waiters) w->cv.notify_one();
}

// Waits until every busy thread but the caller has blocked again or ended (bounded).
void WaitQuietLocked(State& s, std::unique_lock<std::mutex>& lock)
{
    const auto isQuiet = [&] { return s.busy - (t_thread.busy ? 1 : 0) <= 0; };
    if (s.quiet.wait_for(lock, kQuietBound, isQuiet)) return;
    std::fprintf(stderr,
                 "virtual clock: %d thread(s) still busy after %lld s of real time; advancing anyway\n",
                 s.busy - (t_thread.busy ? 1 : 0), static_cast<long long>(kQuietBound.count()));
}

}  // namespace

uint64_t Clock::NowNs()
{
    return NowLocked(S());
}

bool Clock::IsVirtual()
{
    return S().isVirtual.load(std::memory_order_acquire);
}

void Clock::UseVirtual(uint64_t startNs)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    const uint64_t start = startNs != 0 ? startNs : NowLocked(s);
    s.virtualNow.store(start, std::memory_order_relaxed);
    s.isVirtual.store(true, std::memory_order_release);
    ReleaseDueLocked(s, start);
    NotifyAllWaitersLocked(s);   // waiters switch from timed to untimed waits
}

void Clock::UseReal()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.isVirtual.load(std::memory_order_relaxed)) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - s.epoch).count();
    s.realOffset.store(int64_t(s.virtualNow.load(std::memory_order_relaxed)) - elapsed, std::memory_order_relaxed);
    s.isVirtual.store(false, std::memory_order_release);
    NotifyAllWaitersLocked(s);
}

void Clock::Advance(uint64_t ns)
{
    State& s = S();
    std::lock_guard advancing(s.advanceMutex);
    std::unique_lock lock(s.mutex);
    if (!s.isVirtual.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "virtual clock: Advance() ignored while the clock runs in real time\n");
        return;
    }
    const uint64_t now0 = s.virtualNow.load(std::memory_order_relaxed);
    const uint64_t target = ns > kForever - now0 ? kForever - 1 : now0 + ns;
    for (;;) {
        WaitQuietLocked(s, lock);
        uint64_t next = kForever;
        for (const Waiter* w : s.waiters)
            if (!w->released) next = std::min(next, w->deadline);
        const uint64_t now = s.virtualNow.load(std::memory_order_relaxed);
        if (next > target) {
            s.virtualNow.store(std::max(now, target), std::memory_order_relaxed);
            return;
        }
        s.virtualNow.store(std::max(now, next), std::memory_order_relaxed);
        ReleaseDueLocked(s, next);
    }
}

void Clock::WaitUntil(uint64_t deadlineNs, const std::function<bool()>& wake)
{
    State& s = S();
    std::unique_lock lock(s.mutex);
    // Nothing to wait for: the thread goes on running and its busy state does not change.
    if (NowLocked(s) >= deadlineNs || (wake && wake())) return;

    Waiter w{deadlineNs, wake ? &wake : nullptr, &t_thread};
    s.waiters.push_back(&w);
    if (t_thread.busy) {
        t_thread.busy = false;
        --s.busy;
        s.quiet.notify_all();
    }
    while (!w.released) {
        const uint64_t now = NowLocked(s);
        if (s.isVirtual.load(std::memory_order_relaxed) || deadlineNs == kForever) {
            w.cv.wait(lock);
        } else if (now < deadlineNs) {
            w.cv.wait_for(lock, std::chrono::nanoseconds(std::min(deadlineNs - now, kLongestRealWait)));
        }
        if (!w.released && NowLocked(s) >= deadlineNs) ReleaseLocked(s, w, true);
    }
    s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &w));
}

void Clock::Notify()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    const bool fromBusyThread = t_thread.busy;
    for (Waiter* w : s.waiters)
        if (!w->released && w->wake && (*w->wake)()) ReleaseLocked(s, *w, fromBusyThread);
}

size_t Clock::WaiterCount()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    return size_t(std::count_if(s.waiters.begin(), s.waiters.end(), [](const Waiter* w) { return !w->released; }));
}

std::thread Clock::StartWorker(std::function<void()> body)
{
    State& s = S();
    {
        std::lock_guard lock(s.mutex);
        ++s.busy;   // busy from now on, before the thread has even started
    }
    auto entry = [&s, body = std::move(body)] {
        {
            std::lock_guard lock(s.mutex);
            t_thread.worker = true;
            t_thread.busy = true;   // takes over the count made by the creator
        }
        body();
    };
    try {
        return std::thread(std::move(entry));
    } catch (...) {
        std::lock_guard lock(s.mutex);
        --s.busy;
        s.quiet.notify_all();
        throw;
    }
}

}  // namespace hw
