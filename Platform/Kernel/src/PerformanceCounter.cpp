// The performance counter: 10 MHz on the machine's clock. In virtual time the clock stands
// still unless a test moves it, so a driver that busy-waits on the counter would spin for
// ever. There a thread that reads the counter again while the clock has not moved is spinning:
// each such reading counts as a microsecond the thread spent, and the counter it sees runs
// ahead of the clock by what it spent, as on a processor whose own counter keeps going. A
// reading after the clock moved, and every reading in real time, adds nothing.

#include "KernelInternal.h"

#include "Hardware/Clock.h"

namespace {

constexpr LONGLONG kFrequency = 10'000'000;
constexpr uint64_t kTicksPerSpin = kFrequency / 1'000'000;   // one microsecond

struct Spin {
    uint64_t lastNs = UINT64_MAX;
    uint64_t ticks = 0;
};
thread_local Spin t_spin;

}  // namespace

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency) PerformanceFrequency->QuadPart = kFrequency;
    const uint64_t now = hw::Clock::NowNs();
    if (hw::Clock::IsVirtual() && now == t_spin.lastNs) t_spin.ticks += kTicksPerSpin;
    t_spin.lastNs = now;
    LARGE_INTEGER counter;
    counter.QuadPart = LONGLONG(now / 100 + t_spin.ticks);
    return counter;
}
