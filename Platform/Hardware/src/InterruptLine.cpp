#include "Hardware/Hardware.h"

#include "Hardware/Clock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace hw {

struct InterruptLine::Slot {
    Listener listener;
    unsigned calls = 0;   // guarded by the line's mutex
};

namespace {

// Listeners the current thread is calling right now (an ISR can raise another board's line,
// or its own, from inside a port access).
thread_local std::vector<const void*> t_calling;

}  // namespace

void InterruptLine::Raise()
{
    Edge(true);
}

void InterruptLine::Lower()
{
    std::lock_guard lock(mutex_);
    asserted_ = false;
}

void InterruptLine::Pulse()
{
    Edge(false);
}

void InterruptLine::Unplug()
{
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    asserted_ = false;
}

uint64_t InterruptLine::EdgeCount() const
{
    return edges_.load();
}

void InterruptLine::SetListener(Listener listener)
{
    auto next = listener ? std::make_shared<Slot>(Slot{std::move(listener)}) : nullptr;
    std::unique_lock lock(mutex_);
    const auto previous = std::exchange(listener_, std::move(next));
    if (!previous) return;
    // Wait only for calls of the listener being replaced, never for the caller's own.
    const auto own = unsigned(std::count(t_calling.begin(), t_calling.end(), previous.get()));
    idle_.wait(lock, [&] { return previous->calls <= own; });
}

// One edge: the line's new level, and a call of the listener, taken in one round of the lock.
// From before the level shows until the listener has passed the edge on, the clock counts the
// machine busy: a thread that sees the line raised and leaves it be (it is raised already)
// must not find the machine quiet while the edge is still on its way to the interrupt thread,
// or virtual time would run on past an interrupt nobody has served.
void InterruptLine::Edge(bool asserted)
{
    struct HandOver {
        HandOver() { Clock::BeginHandOver(); }
        ~HandOver() { Clock::EndHandOver(); }
        HandOver(const HandOver&) = delete;
        HandOver& operator=(const HandOver&) = delete;
    } handOver;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) return;
        asserted_ = asserted;
        ++edges_;
        if (!listener_) return;
        slot = listener_;
        ++slot->calls;
    }
    t_calling.push_back(slot.get());
    struct Done {
        InterruptLine& line;
        Slot& slot;
        ~Done()
        {
            t_calling.pop_back();
            std::lock_guard lock(line.mutex_);
            if (--slot.calls == 0) line.idle_.notify_all();
        }
    } done{*this, *slot};
    slot->listener();
}

}  // namespace hw
