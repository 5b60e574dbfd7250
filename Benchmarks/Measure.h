// What the benchmarks with their own measurement loop share: the clock and its percentiles, the
// bare futex wake-ups a latency is set beside, the program's processor share over a stretch,
// a timer's lateness, and the machine's load average printed with the figures.
#pragma once

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Nanoseconds since t0.
inline double Since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// The value below which `percent` of the values lie (the nearest rank, the largest for 100).
inline double Percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

struct Percentiles {
    double p50;
    double p99;
};

inline Percentiles Of(const std::vector<double>& values) { return {Percentile(values, 50), Percentile(values, 99)}; }

// The value at `fraction` (0.5, 0.99) of the way through the sorted values: the one at index
// fraction × count, the largest past the end; 0 when there are none.
inline double PercentileAt(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// Microseconds `f` took.
template <class F>
double TimeUs(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The futex calls themselves: a thread sleeps in the kernel until woken, with no spinning (the
// atomic wait of the standard library spins and yields before it sleeps).
inline void FutexWait(std::atomic<int>& word, int value)
{
    while (word.load() == value) syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

inline void FutexWake(std::atomic<int>& word)
{
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// One round trip between two threads that sleep on a futex each: two wake-ups, in ns a round.
inline std::vector<double> PingPong(int rounds)
{
    std::atomic<int> ball{0};
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            FutexWait(ball, 0);
            ball.store(0);
            FutexWake(ball);
        }
    });
    std::vector<double> ns;
    ns.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        ball.store(1);
        FutexWake(ball);
        FutexWait(ball, 1);
        ns.push_back(Since(t0));
    }
    other.join();
    return ns;
}

// A chain of three wake-ups through three threads, as an event's road makes them (interrupt
// thread, DPC, waiting caller): the measuring thread wakes the first, which wakes the second,
// which wakes the measuring thread. In ns a round.
inline std::vector<double> WakeChain(int rounds)
{
    std::atomic<int> first{0}, second{0}, back{0};
    std::thread a([&] {
        for (int i = 0; i < rounds; ++i) {
            FutexWait(first, 0);
            first.store(0);
            second.store(1);
            FutexWake(second);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < rounds; ++i) {
            FutexWait(second, 0);
            second.store(0);
            back.store(1);
            FutexWake(back);
        }
    });
    std::vector<double> ns;
    ns.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        first.store(1);
        FutexWake(first);
        FutexWait(back, 0);
        back.store(0);
        ns.push_back(Since(t0));
    }
    a.join();
    b.join();
    return ns;
}

// Processor seconds this process has used, user and system, all its threads.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's processor time and the wall time over a stretch, added up over its stretches.
struct ProcessShare {
    double cpu = 0, wall = 0;

    // Runs `stretch` and adds what it took.
    template <typename Stretch>
    void Measure(Stretch&& stretch)
    {
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        stretch();
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += CpuSeconds() - cpu0;
    }
    // Percent of one core.
    double Percent() const { return wall > 0 ? 100 * cpu / wall : 0; }
};

// How late each interval between timer ticks was past its period, in ms (never below 0).
template <typename TimePoints>
std::vector<double> Lateness(const TimePoints& ticks, double periodMs)
{
    std::vector<double> late;
    for (size_t i = 1; i < ticks.size(); ++i) {
        const double interval = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count();
        late.push_back(std::max(0.0, interval - periodMs));
    }
    return late;
}

// The load other programs put on the machine, printed with the figures.
inline void PrintLoad()
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("machine load average: %.2f, %.2f, %.2f\n", load[0], load[1], load[2]);
}

}  // namespace bench
