#include "Hardware/Hardware.h"

#include <algorithm>
#include <vector>

namespace hw {

namespace {

// Lines whose listener the current thread is calling right now (an ISR can raise another
// board's line, or its own, from inside a port access).
thread_local std::vector<const InterruptLine*> t_notifying;

}  // namespace

void InterruptLine::Raise()
{
    {
        std::lock_guard lock(mutex_);
        asserted_ = true;
        ++edges_;
    }
    Notify();
}

void InterruptLine::Lower()
{
    std::lock_guard lock(mutex_);
    asserted_ = false;
}

void InterruptLine::Pulse()
{
    {
        std::lock_guard lock(mutex_);
        asserted_ = false;
        ++edges_;
    }
    Notify();
}

bool InterruptLine::IsAsserted() const
{
    std::lock_guard lock(mutex_);
    return asserted_;
}

uint64_t InterruptLine::EdgeCount() const
{
    std::lock_guard lock(mutex_);
    return edges_;
}

void InterruptLine::SetListener(Listener listener)
{
    auto next = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
    std::unique_lock lock(mutex_);
    listener_ = std::move(next);
    const auto own = unsigned(std::count(t_notifying.begin(), t_notifying.end(), this));
    idle_.wait(lock, [&] { return calls_ <= own; });
}

void InterruptLine::Notify()
{
    std::shared_ptr<const Listener> listener;
    {
        std::lock_guard lock(mutex_);
        if (!listener_) return;
        listener = listener_;
        ++calls_;
    }
    t_notifying.push_back(this);
    struct Done {
        InterruptLine& line;
        ~Done()
        {
            t_notifying.pop_back();
            std::lock_guard lock(line.mutex_);
            if (--line.calls_ == 0) line.idle_.notify_all();
        }
    } done{*this};
    (*listener)();
}

}  // namespace hw
