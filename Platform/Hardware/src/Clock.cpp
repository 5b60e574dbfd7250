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
// Such a count belongs to the stretch of virtual time that made it: when the clock runs in real
// time again it is dropped, since a thread that then goes on without waiting on the clock (a
// test's main thread waiting for a request) would otherwise hold up every step of the next
// stretch for the full bound.
//
// A wait for one object (an event) is counted in a slot the object's address picks. A set with
// nobody counted there skips the lock, and one with waiters re-checks only theirs; together with
// a wait that finds its object signalled before it comes here, the common take-and-give of a
// board's gate never touches the one lock every other board's threads share. Two objects that
// share a slot only make a set take the lock for nothing.

#include "Hardware/Clock.h"
#include "Hardware/Futex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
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

// A waiter's own wake-up: a sticky flag the thread sleeps on. Whoever ends a wait sets it after
// letting go of the clock's lock, so the woken thread finds that lock free instead of waking
// only to block on it, and the flag is a bare futex, so waking costs one system call on each
// side (one wake-up per hop, not two). Shared, because a signal may arrive after the wait it
// was meant for has ended; it then only makes the next wait of the same thread look once more.
struct WakeSignal {
    WakeFlag flag;

    void Signal() { flag.Set(); }
};

struct Waiter {
    uint64_t deadline;
    const std::function<bool()>* wake;
    const void* object;                       // the one object waited for, or null
    ThreadState* thread;
    std::shared_ptr<WakeSignal> signal;
    // Set under the clock's lock once the waiter has left `waiters`; the woken thread reads it
    // without the lock, so a released thread goes on at once instead of queueing for the lock.
    std::atomic<bool> released{false};
};

// Signals collected under the clock's lock and given once it is released.
// Most calls release a waiter or two: those are kept in place, so a wake-up allocates nothing.
class Wakeups {
public:
    void push_back(std::shared_ptr<WakeSignal> signal)
    {
        if (count_ < kInPlace) {
            inPlace_[count_++] = std::move(signal);
        } else {
            more_.push_back(std::move(signal));
        }
    }
    void Deliver()
    {
        for (size_t i = 0; i < count_; ++i) {
            inPlace_[i]->Signal();
            inPlace_[i].reset();
        }
        count_ = 0;
        for (const auto& signal : more_) signal->Signal();
        more_.clear();
    }

private:
    static constexpr size_t kInPlace = 4;
    std::array<std::shared_ptr<WakeSignal>, kInPlace> inPlace_;
    size_t count_ = 0;
    std::vector<std::shared_ptr<WakeSignal>> more_;
};

void Deliver(Wakeups& wakeups)
{
    wakeups.Deliver();
}

struct State {
    std::mutex mutex;
    uint64_t holds = 0;                       // times the mutex was taken (under the mutex)
    std::atomic<bool> isVirtual{false};
    std::atomic<uint64_t> virtualNow{0};
    std::atomic<int64_t> realOffset{0};       // added to the steady reading in real mode
    SteadyClock::time_point epoch = SteadyClock::now();
    std::vector<Waiter*> waiters;             // registration order: FIFO among equals
    int busy = 0;                             // busy threads (see the header comment)
    std::vector<ThreadState*> busyByTime;     // the busy threads among them that are not workers
    std::condition_variable quiet;            // signalled when busy drops
    std::mutex advanceMutex;                  // one Advance() at a time
    std::atomic<uint64_t> quietBoundsReached{0};   // steps taken without the machine quiet
    struct alignas(64) Waiting {
        std::atomic<uint32_t> count{0};
    };
    std::array<Waiting, 256> waitingFor;      // threads waiting for one object, by its address
};

// Never destroyed: threads may still wait or end while the process exits.
State& S()
{
    static State* state = new State;
    return *state;
}

// Takes the clock's lock, counting the hold.
std::unique_lock<std::mutex> Hold(State& s)
{
    std::unique_lock lock(s.mutex);
    ++s.holds;
    return lock;
}

void Relock(State& s, std::unique_lock<std::mutex>& lock)
{
    lock.lock();
    ++s.holds;
}

std::atomic<uint32_t>& WaitingFor(State& s, const void* object)
{
    const uint64_t hashed = uint64_t(reinterpret_cast<uintptr_t>(object) >> 3) * 0x9E3779B97F4A7C15ull;
    return s.waitingFor[hashed >> 56].count;
}

void NotBusyLocked(State& s, ThreadState& thread);

// Busy bookkeeping of one thread, under the clock's lock (UseReal clears other threads' marks);
// a thread that ends while busy stops counting.
struct ThreadState {
    bool worker = false;
    bool busy = false;
    std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();

    ~ThreadState()
    {
        State& s = S();
        const auto lock = Hold(s);
        NotBusyLocked(s, *this);
    }
};
thread_local ThreadState t_thread;

// Caller holds the mutex.
void BusyLocked(State& s, ThreadState& thread)
{
    if (thread.busy) return;
    thread.busy = true;
    ++s.busy;
    if (!thread.worker) s.busyByTime.push_back(&thread);
}

void NotBusyLocked(State& s, ThreadState& thread)
{
    if (!thread.busy) return;
    thread.busy = false;
    --s.busy;
    if (!thread.worker) std::erase(s.busyByTime, &thread);
    s.quiet.notify_all();
}

uint64_t RealNowNs(const State& s)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - s.epoch).count();
    return uint64_t(elapsed + s.realOffset.load(std::memory_order_relaxed));
}

uint64_t NowLocked(const State& s)
{
    return s.isVirtual.load(std::memory_order_acquire) ? s.virtualNow.load(std::memory_order_relaxed) : RealNowNs(s);
}

// Caller holds the mutex. Makes the waiter at `index` return from WaitUntil and takes it off
// the list; counts its thread busy when it is a worker, or when virtual time (or work that
// virtual time set going) ended its wait. The waiter's signal goes into `wakeups`, to be
// delivered once the mutex is released. The waiter may be gone as soon as `released` is set.
void ReleaseLocked(State& s, size_t index, bool byTime, Wakeups& wakeups)
{
    Waiter& w = *s.waiters[index];
    s.waiters.erase(s.waiters.begin() + std::ptrdiff_t(index));
    if (w.thread->worker || (byTime && s.isVirtual.load(std::memory_order_relaxed))) BusyLocked(s, *w.thread);
    wakeups.push_back(w.signal);
    w.released.store(true, std::memory_order_release);
}

// Releases, in registration order, every waiter for which `due` holds.
template <typename Due>
void ReleaseWhereLocked(State& s, bool byTime, Wakeups& wakeups, Due due)
{
    for (size_t i = 0; i < s.waiters.size();) {
        if (due(*s.waiters[i])) {
            ReleaseLocked(s, i, byTime, wakeups);
        } else {
            ++i;
        }
    }
}

void ReleaseDueLocked(State& s, uint64_t now, Wakeups& wakeups)
{
    ReleaseWhereLocked(s, true, wakeups, [now](const Waiter& w) { return w.deadline <= now; });
}

// Every waiter looks again (the clock changed mode).
void NotifyAllWaitersLocked(State& s, Wakeups& wakeups)
{
    for (Waiter* w : s.waiters) wakeups.push_back(w->signal);
}

// Caller holds the mutex: every busy thread but the caller has blocked again or ended.
bool QuietLocked(const State& s)
{
    return s.busy - (t_thread.busy ? 1 : 0) <= 0;
}

// Waits until the machine is quiet (bounded).
void WaitQuietLocked(State& s, std::unique_lock<std::mutex>& lock)
{
    if (s.quiet.wait_for(lock, kQuietBound, [&] { return QuietLocked(s); })) return;
    s.quietBoundsReached.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr,
                 "virtual clock: %d thread(s) still busy after %lld s of real time; advancing anyway\n",
                 s.busy - (t_thread.busy ? 1 : 0), static_cast<long long>(kQuietBound.count()));
}

}  // namespace

uint64_t Clock::NowNs()
{
    return NowLocked(S());
}

namespace {
// The calling thread's burst of register accesses: its depth, the reading that stands and how
// many accesses it still stands for. Initial-exec and trivially destructible, as every access
// inside a burst reads it.
struct BurstState {
    unsigned depth = 0;
    unsigned left = 0;
    uint64_t now = 0;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local BurstState t_burst;
}  // namespace

uint64_t Clock::AccessNowNs()
{
    BurstState& burst = t_burst;
    if (burst.depth == 0) return NowNs();
    if (burst.left == 0) {
        burst.now = NowNs();
        burst.left = kBurstReads;
    }
    --burst.left;
    return burst.now;
}

Clock::Burst::Burst()
{
    if (t_burst.depth++ == 0) t_burst.left = 0;   // the burst's first access reads the clock
}

Clock::Burst::~Burst()
{
    --t_burst.depth;
}

bool Clock::IsVirtual()
{
    return S().isVirtual.load(std::memory_order_acquire);
}

void Clock::UseVirtual(uint64_t startNs)
{
    State& s = S();
    Wakeups wakeups;
    {
        const auto lock = Hold(s);
        const uint64_t start = startNs != 0 ? startNs : NowLocked(s);
        s.virtualNow.store(start, std::memory_order_relaxed);
        s.isVirtual.store(true, std::memory_order_release);
        ReleaseDueLocked(s, start, wakeups);
        NotifyAllWaitersLocked(s, wakeups);   // waiters switch from timed to untimed waits
    }
    Deliver(wakeups);
}

void Clock::UseReal()
{
    State& s = S();
    Wakeups wakeups;
    {
        const auto lock = Hold(s);
        if (!s.isVirtual.load(std::memory_order_relaxed)) return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - s.epoch).count();
        s.realOffset.store(int64_t(s.virtualNow.load(std::memory_order_relaxed)) - elapsed, std::memory_order_relaxed);
        s.isVirtual.store(false, std::memory_order_release);
        // Real time has no steps to hold up: the threads virtual time counted busy stop counting.
        for (ThreadState* thread : s.busyByTime) thread->busy = false;
        s.busy -= int(s.busyByTime.size());
        s.busyByTime.clear();
        s.quiet.notify_all();
        NotifyAllWaitersLocked(s, wakeups);
    }
    Deliver(wakeups);
}

void Clock::Advance(uint64_t ns)
{
    State& s = S();
    std::unique_lock advancing(s.advanceMutex, std::try_to_lock);
    if (!advancing.owns_lock()) {
        // Another thread advances the clock: until its advance ends this one runs nothing, so
        // it is not busy meanwhile. Counted busy, each would wait for the other to go quiet
        // (the other's steps for the full bound each).
        bool wasBusy;
        {
            const auto lock = Hold(s);
            wasBusy = t_thread.busy;
            NotBusyLocked(s, t_thread);
        }
        advancing.lock();
        if (wasBusy && s.isVirtual.load(std::memory_order_relaxed)) {
            const auto lock = Hold(s);
            BusyLocked(s, t_thread);
        }
    }
    auto lock = Hold(s);
    if (!s.isVirtual.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "virtual clock: Advance() ignored while the clock runs in real time\n");
        return;
    }
    const uint64_t now0 = s.virtualNow.load(std::memory_order_relaxed);
    const uint64_t target = ns > kForever - now0 ? kForever - 1 : now0 + ns;
    Wakeups wakeups;
    for (;;) {
        WaitQuietLocked(s, lock);
        uint64_t next = kForever;
        for (const Waiter* w : s.waiters) next = std::min(next, w->deadline);
        const uint64_t now = s.virtualNow.load(std::memory_order_relaxed);
        if (next > target) {
            s.virtualNow.store(std::max(now, target), std::memory_order_relaxed);
            return;
        }
        s.virtualNow.store(std::max(now, next), std::memory_order_relaxed);
        ReleaseDueLocked(s, next, wakeups);
        // The released threads count as busy already, so the next quiet wait waits for them.
        lock.unlock();
        Deliver(wakeups);
        Relock(s, lock);
    }
}

uint64_t Clock::QuietBoundsReached()
{
    return S().quietBoundsReached.load(std::memory_order_relaxed);
}

bool Clock::WaitQuiet(uint32_t timeoutMs)
{
    State& s = S();
    auto lock = Hold(s);
    return s.quiet.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return QuietLocked(s); });
}

namespace {

void WaitFor(uint64_t deadlineNs, const std::function<bool()>& wake, const void* object)
{
    State& s = S();
    auto lock = Hold(s);
    // Nothing to wait for: the thread goes on running and its busy state does not change. A wait
    // for wake() alone never reads the clock.
    if ((wake && wake()) || (deadlineNs != Clock::kForever && NowLocked(s) >= deadlineNs)) return;

    Waiter w{deadlineNs, wake ? &wake : nullptr, object, &t_thread, t_thread.signal};
    s.waiters.push_back(&w);
    NotBusyLocked(s, t_thread);
    WakeSignal& signal = *w.signal;
    for (;;) {
        // Sleeps on the thread's own signal with the clock's lock released; every change that
        // may end the wait (release, mode switch) signals it, and a signal is never lost
        // because the flag stays set until this thread takes it.
        const bool timed = !s.isVirtual.load(std::memory_order_relaxed) && deadlineNs != Clock::kForever;
        const uint64_t now = NowLocked(s);
        if (!timed || now < deadlineNs) {
            lock.unlock();
            // Every release sets the flag after `released`, so the flag alone ends the sleep; a
            // flag left from an earlier wait only makes this one look again.
            if (!w.released.load(std::memory_order_acquire)) {
                if (timed) {
                    const uint64_t remaining = std::min(deadlineNs - now, kLongestRealWait);
                    signal.flag.Take(&remaining);
                } else {
                    signal.flag.Take();
                }
            }
            if (w.released.load(std::memory_order_acquire)) return;   // off the list already
            Relock(s, lock);
        }
        if (w.released.load(std::memory_order_relaxed)) return;
        if (NowLocked(s) >= deadlineNs) {   // its own wake-up: the signal it adds is stale and harmless
            Wakeups none;
            ReleaseLocked(s, size_t(std::find(s.waiters.begin(), s.waiters.end(), &w) - s.waiters.begin()), true, none);
            return;
        }
    }
}

}  // namespace

void Clock::WaitUntil(uint64_t deadlineNs, const std::function<bool()>& wake)
{
    WaitFor(deadlineNs, wake, nullptr);
}

void Clock::WaitUntil(uint64_t deadlineNs, const std::function<bool()>& wake, const void* object)
{
    // Counted before wake() first looks, so a set that misses this waiter's count made its
    // change before that look (both sequentially consistent), and the look sees it.
    std::atomic<uint32_t>& waiting = WaitingFor(S(), object);
    waiting.fetch_add(1);
    WaitFor(deadlineNs, wake, object);
    waiting.fetch_sub(1, std::memory_order_release);
}

void Clock::Notify()
{
    State& s = S();
    Wakeups wakeups;
    {
        const auto lock = Hold(s);
        ReleaseWhereLocked(s, t_thread.busy, wakeups, [](const Waiter& w) { return w.wake && (*w.wake)(); });
    }
    Deliver(wakeups);
}

void Clock::Notify(const void* object)
{
    State& s = S();
    if (WaitingFor(s, object).load() == 0) return;
    Wakeups wakeups;
    {
        const auto lock = Hold(s);
        ReleaseWhereLocked(s, t_thread.busy, wakeups,
                           [object](const Waiter& w) { return w.object == object && w.wake && (*w.wake)(); });
    }
    Deliver(wakeups);
}

uint64_t Clock::LockHolds()
{
    State& s = S();
    const std::lock_guard lock(s.mutex);   // not counted: a test's looks leave the count alone
    return s.holds;
}

void Clock::BeginHandOver()
{
    State& s = S();
    const auto lock = Hold(s);
    ++s.busy;
}

void Clock::EndHandOver()
{
    State& s = S();
    const auto lock = Hold(s);
    --s.busy;
    s.quiet.notify_all();
}

size_t Clock::WaiterCount()
{
    State& s = S();
    const auto lock = Hold(s);
    return s.waiters.size();
}

std::thread Clock::StartWorker(std::function<void()> body)
{
    State& s = S();
    {
        const auto lock = Hold(s);
        ++s.busy;   // busy from now on, before the thread has even started
    }
    auto entry = [&s, body = std::move(body)] {
        {
            const auto lock = Hold(s);
            t_thread.worker = true;
            t_thread.busy = true;   // takes over the count made by the creator
        }
        body();
    };
    try {
        return std::thread(std::move(entry));
    } catch (...) {
        const auto lock = Hold(s);
        --s.busy;
        s.quiet.notify_all();
        throw;
    }
}

}  // namespace hw
