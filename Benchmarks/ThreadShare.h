// Processor share of the simulated machine's own threads (interrupt threads, DPC threads, board
// pacers) over a measured stretch: each names itself, and the processor time the system counts
// for every thread of this process is read before and after, summed per name.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace bench {

class ThreadShare {
public:
    void Start()
    {
        before_ = Snapshot();
        t0_ = std::chrono::steady_clock::now();
    }
    // Processor time of the threads named `name` per second of the stretch (1.0 = one core),
    // counting threads that ran at its start or its end.
    void Stop()
    {
        after_ = Snapshot();
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    }
    double Of(const std::string& name) const
    {
        const auto a = after_.find(name), b = before_.find(name);
        const double after = a == after_.end() ? 0 : a->second, before = b == before_.end() ? 0 : b->second;
        return seconds_ > 0 ? (after - before) / seconds_ : 0;
    }
    void Print(const char* what) const
    {
        std::printf("%s, processor share: interrupt thread %.1f%%, DPC threads %.1f%%, pacer %.1f%% of a core\n", what,
                    100 * Of("vanq-interrupt"), 100 * Of("vanq-dpc"), 100 * Of("board-pacer"));
    }

private:
    // Seconds of processor time per thread name, from each thread's scheduler statistics.
    static std::map<std::string, double> Snapshot()
    {
        std::map<std::string, double> seconds;
        DIR* tasks = opendir("/proc/self/task");
        if (tasks == nullptr) return seconds;
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const std::string dir = std::string("/proc/self/task/") + entry->d_name;
            std::string name;
            unsigned long long ns = 0;
            std::ifstream comm(dir + "/comm"), sched(dir + "/schedstat");
            if (std::getline(comm, name) && (sched >> ns)) seconds[name] += double(ns) / 1e9;
        }
        closedir(tasks);
        return seconds;
    }

    std::map<std::string, double> before_, after_;
    std::chrono::steady_clock::time_point t0_;
    double seconds_ = 0;
};

}  // namespace bench
