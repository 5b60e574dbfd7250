// A board model with work on the simulated clock (sampling, output, counting). The model
// catches up with hw::Clock on every register access; Service() lets it catch up without one,
// so that a board raises its interrupt line by itself. A pacer thread on the real clock, a test
// or the fuzz target on virtual time calls it.
//
// A board's own time is the clock's, except while its pacer holds it back (HoldAt): then the
// board's work goes no further than the held time, whoever asks, until the pacer moves it on.
// A pacer on the real clock holds its board a little past the time it means to wake, so that a
// pacer thread the machine runs late finds the board where it left it and walks it through the
// time it missed (BoardPacer::Walk) instead of the board doing all of it at once.
#pragma once

#include "Hardware/Clock.h"
#include "Hardware/Futex.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace hw {

class PacedBoard {
public:
    // What ServiceNext() answers besides a clock time.
    static constexpr uint64_t kNothingDue = std::numeric_limits<uint64_t>::max();   // until a register access
    static constexpr uint64_t kAskOften = 0;                                        // at the pacer's interval

    virtual ~PacedBoard() = default;
    // Catches up with the clock now; true while something on the board runs on the clock, so
    // that a pacer may ask less often while nothing does.
    virtual bool Service() = 0;

    // Service(), and when to ask next: the clock time of the next thing the board does by
    // itself that may move its line (a scan that reaches an event count, fills the memory, ends
    // a count of scans), kNothingDue while nothing on the board runs on the clock, kAskOften
    // when the board cannot tell. A board that tells a time or kNothingDue wakes its pacer
    // (PacerWake) when a register access brings its next due time before the one the pacer
    // sleeps to. By default a board cannot tell while something runs.
    virtual uint64_t ServiceNext() { return Service() ? kAskOften : kIdleDue; }

    // Marks a board that cannot tell its next due time while idle (ServiceNext's default):
    // the pacer asks it at its idle interval.
    static constexpr uint64_t kIdleDue = kNothingDue - 1;

    // The pacer's wake-up (null: none). A board that calls DueMoved under a lock of its own
    // takes that lock here too, so that the flag is never set once this returned with null.
    virtual void AttachPacer(WakeFlag* wake) { pacerWake_.store(wake); }

    // The latest clock time the board's own work may reach; kNothingDue (the default): none.
    // The held time only moves forward while a pacer walks the board. A hold belongs to the
    // clock it was set on: one set on the real clock holds nothing once a test switched to
    // virtual time (which starts from the real reading), nor the other way round.
    void HoldAt(uint64_t ns)
    {
        heldOnVirtual_.store(Clock::IsVirtual(), std::memory_order_relaxed);
        heldNs_.store(ns, std::memory_order_release);
    }
    uint64_t HeldNs() const
    {
        const uint64_t held = heldNs_.load(std::memory_order_acquire);
        return heldOnVirtual_.load(std::memory_order_relaxed) == Clock::IsVirtual() ? held : kNothingDue;
    }
    // True while the board asserts its interrupt line: what a walk waits on before its next
    // step. Only a board whose work keeps to its held time (BoardNowNs) answers; the others
    // catch up at once whatever the walk does, and a wait would only hold their pacer back.
    virtual bool Raising() { return false; }

protected:
    // The board's time for its own work when the clock reads `clockNs`.
    uint64_t BoardNowNs(uint64_t clockNs) const
    {
        const uint64_t held = HeldNs();
        return clockNs < held ? clockNs : held;
    }
    // ServiceNext's time, recorded under the same lock as DueMoved's reading of it, so that an
    // access after the answer and before the pacer sleeps still wakes it.
    void SleepsTo(uint64_t dueNs) { pacerDueNs_.store(dueNs, std::memory_order_relaxed); }
    bool Paced() const { return pacerWake_.load(std::memory_order_relaxed) != nullptr; }
    // For a board that tells its due time: its due time is now `dueNs` (the board's lock held).
    void DueMoved(uint64_t dueNs)
    {
        WakeFlag* wake = pacerWake_.load(std::memory_order_relaxed);
        if (wake != nullptr && dueNs < pacerDueNs_.load(std::memory_order_relaxed)) {
            pacerDueNs_.store(dueNs, std::memory_order_relaxed);   // one wake-up per move
            wake->Set();
        }
    }

private:
    std::atomic<WakeFlag*> pacerWake_{nullptr};
    std::atomic<uint64_t> pacerDueNs_{kNothingDue};
    std::atomic<uint64_t> heldNs_{kNothingDue};
    std::atomic<bool> heldOnVirtual_{false};
};

}  // namespace hw
