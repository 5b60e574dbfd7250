// One clock for the whole simulated machine: kernel timers, waits, stalls, system time and
// the board models' signal sources all read it. Real (monotonic) time by default; a test
// switches to virtual time and advances it, so periodic work is exact and instant.
#pragma once

#include <cstdint>
#include <functional>

namespace hw {

class Clock {
public:
    static uint64_t NowNs();                 // monotonic nanoseconds since the clock's epoch
    static bool IsVirtual();

    static void UseVirtual(uint64_t startNs = 0);
    static void UseReal();

    // Virtual time only: moves the clock forward in steps up to each due deadline, waiting at
    // each step until the work that became due there (timer DPCs, timed waits) has run.
    static void Advance(uint64_t ns);

    // For the kernel stand-in: blocks the calling thread until NowNs() >= deadlineNs, or
    // until wake() returns true after a Notify(). Works for real and virtual time.
    static void WaitUntil(uint64_t deadlineNs, const std::function<bool()>& wake);
    static void Notify();                    // re-check all WaitUntil() callers
};

}  // namespace hw
