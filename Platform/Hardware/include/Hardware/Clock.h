// One clock for the whole simulated machine: kernel timers, waits, stalls, system time and
// the board models' signal sources all read it. Real (monotonic) time by default; a test
// switches to virtual time and advances it, so periodic work is exact and instant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

namespace hw {

class Clock {
public:
    static uint64_t NowNs();                 // monotonic nanoseconds since the clock's epoch
    static bool IsVirtual();

    // A board's time for one register access. Inside a burst (an interrupt's service pass: many
    // accesses in a row, each a few tens of nanoseconds) the clock is read at the burst's first
    // access and again every kBurstReads accesses, and the reading stands for the accesses
    // between: a board sees the time of an access a little earlier in the same burst, within
    // about a microsecond. A clock read costs as much as the access itself. Virtual time does
    // not move while a service pass runs, so there the time is exact. Outside a burst: NowNs().
    // The time a thread sees this way never runs backwards, but another thread's may be newer:
    // a board keeps its own time from running backwards.
    static uint64_t AccessNowNs();
    static constexpr unsigned kBurstReads = 16;
    class Burst {                            // a burst on the calling thread, for its scope
    public:
        Burst();
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;
    };

    // Freezes the clock at startNs, or at its current reading when startNs is 0 (the clock
    // never runs backwards then). UseReal lets it run again from where it stands.
    static void UseVirtual(uint64_t startNs = 0);
    static void UseReal();

    // Virtual time only: moves the clock forward in steps up to each due deadline, waiting at
    // each step until the work that became due there (timer DPCs, timed waits) has run.
    // Advance(0) just waits until the machine is quiet (interrupts and DPCs set going by the
    // caller have run). A step gives up waiting, with a note on stderr, after 10 s of real
    // time, should a busy thread block somewhere other than the clock.
    static void Advance(uint64_t ns);
    // How many steps so far gave up waiting for busy threads (for tests).
    static uint64_t QuietBoundsReached();
    // Virtual time only: waits, up to timeoutMs of real time, until no thread but the caller is
    // busy (see StartWorker); false when one still was. A harness that returns the machine to a
    // clean state between runs checks with it that nothing was left counted busy.
    static bool WaitQuiet(uint32_t timeoutMs);

    // For the kernel stand-in: blocks the calling thread until NowNs() >= deadlineNs, or
    // until wake() returns true after a Notify(). Works for real and virtual time.
    // wake() runs under the clock's lock, on the waiting thread or on a thread calling
    // Notify(); it must be quick, must not call the clock and must not take a lock that is
    // held around Notify(). Once it returns true the wait ends, so it may consume a signal.
    // kForever waits for wake() alone.
    // wake() is asked before the clock is read: a wait whose wake() already holds ends with it,
    // even past its deadline.
    static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
    static void WaitUntil(uint64_t deadlineNs, const std::function<bool()>& wake);
    static void Notify();                    // re-check all WaitUntil() callers
    static size_t WaiterCount();             // threads blocked in WaitUntil() now (for tests)

    // A wait for one object (an event, a timer), named by its address. Notify of the same object
    // re-checks only its waiters, and when there are none it returns without taking the clock's
    // lock, so setting an object nobody waits for costs no more than the set, whatever waits
    // elsewhere in the machine. The waiters are counted in a table of the clock's, by address,
    // never in the object: a waiter that saw the change may have freed the object (an event on
    // its stack) before the Notify looks. The change wake() looks for must be made with a
    // sequentially consistent atomic operation before that Notify (the count is read after it).
    static void WaitUntil(uint64_t deadlineNs, const std::function<bool()>& wake, const void* object);
    static void Notify(const void* object);
    // How often the clock's lock has been taken so far (for tests: which paths go without it).
    static uint64_t LockHolds();

    // For the kernel stand-in: work handed from one thread to another that is not yet awake
    // (an interrupt edge on its way to the interrupt thread). Between the two calls the
    // machine is not quiet, so Advance() cannot step past work that any thread, busy or not,
    // has set going but nobody has taken up yet. Every BeginHandOver() needs its EndHandOver().
    static void BeginHandOver();
    static void EndHandOver();

    // For the kernel stand-in: starts a thread (DPC, interrupt or system thread) that counts as
    // busy for Advance() whenever it is not blocked in WaitUntil, from creation to its end.
    // Other threads count as busy only after virtual time ended their wait (or a busy thread's
    // Notify() did), until they wait again, end, or UseReal() lets the clock run again.
    static std::thread StartWorker(std::function<void()> body);
};

}  // namespace hw
