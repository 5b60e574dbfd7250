// The preemption-point hook as the stand-in's sources call it: one relaxed load and a branch
// when no hook is set.
#pragma once

#include "Kernel/StandIn.h"

#include <atomic>

namespace kernel::internal {

extern std::atomic<PreemptionPointHook> g_preemptionPoint;

inline void Preempt(PreemptionPoint point, const volatile void* object, uint32_t value = 0)
{
    if (const auto hook = g_preemptionPoint.load(std::memory_order_relaxed)) [[unlikely]]
        hook(point, object, value);
}

// The request whose dispatch routine the calling thread runs, while the dispatch runs.
class DispatchScope {
public:
    explicit DispatchScope(PIRP irp);
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    PIRP previous_;
};

}  // namespace kernel::internal
