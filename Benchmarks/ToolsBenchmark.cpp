// The small tools as instruments, on the library's own machine with class-B board models on the
// real clock (figures are printed, never judged; the machine's load average is printed with them):
//
//  1. The timing program's figures beside the same calls timed bare: its "RynSingleAi" and
//     "RynInputDiByte" results on a direct-dialect board and a loop of the same call in this
//     process, in turns, so that other load falls on both alike (aim: within 10%).
//  2. The sampling-clock test's handling of one data event (the count and data reads, the array,
//     the count and time shown) beside the same two reads made bare, in turns, on model 38
//     sampling on its own (aim: at most 1.2 times).
//  3. The clock the sampling-clock test settles at on model 38 (16 channels), started at its
//     fastest clock, 10 us, with 1 us added after each overflow, as samples per second, to set beside the acquisition
//     benchmark's sustained rate on the same board (aim: at least half).
//
//  4. The sampling-clock test at model 38's fastest clock with an event at every sample, for the
//     run's seconds: how long a user's action (typing into a field, after the messages already
//     queued are handled) waits, and the process's resident memory before and after.
//
// The two programs' dialogs share their template id, so each part runs in a process of its own:
// the benchmark starts itself once per part.
//
//     vanq_tools_bench [--rounds=N] [--seconds=S] [--part=timing|tick]
#include "Measure.h"
#include "Mfc/Testing.h"
#include "TicksmithDlg.h"
#include "VanqApi/Vanq.h"
#include "VanqSpecDlg.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using bench::PrintLoad;

// Control ids of the two dialogs (their resource headers share one name).
constexpr int kSpecSingleAi = 1003, kSpecInputDiByte = 1008, kSpecInformation = 1001, kSpecEnd = IDOK, kSpecDevices = 1002;
constexpr int kTickStart = 1012, kTickStop = 1013, kTickClose = 1014, kTickChannels = 1002, kTickStartClock = 1003,
              kTickNgClock = 1004, kTickInterval = 1007, kTickDevices = 1016;
constexpr UINT kAiDataCount = 0x1003;

constexpr char kList[] =
    "[device]\ndescription = RYN BRD-114\nhardware-id = PCI\\VEN_1A2B&DEV_0114\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
    "interrupt = 11 11 level\nboard = classb-direct 10\n"
    "[device]\ndescription = RYN BRD-138 Analog I/O Board\nhardware-id = PCI\\VEN_1A2B&DEV_0138\nport = 0xE000 0x100\n"
    "port = 0xE400 0x40\ninterrupt = 10 10 level\nboard = classb-command 38\n";

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The process's resident memory in KiB.
long ResidentKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The microseconds of a result line "<function> an executive speed is X micro second"; -1 without.
double Microseconds(const CString& line) {
    const char* at = std::strstr(line.GetString(), " is ");
    return at != nullptr ? std::atof(at + 4) : -1;
}

// The same call as the timing program makes, N times in a row, in microseconds per call.
template <typename Call>
double Bare(int repeat, Call call) {
    short id = 0;
    RynInit("RYN000", &id);
    call(id);
    const auto t0 = Clock::now();
    for (int i = 0; i < repeat; ++i) call(id);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / repeat;
    RynExit(id);
    return us;
}

bool TimingProgram(int rounds) {
    struct Row {
        const char* function;
        int button;
    } rows[] = {{"RynSingleAi", kSpecSingleAi}, {"RynInputDiByte", kSpecInputDiByte}};
    for (const Row& row : rows) {
        std::vector<double> program, bare;
        bool ok = true;
        CVanqSpecDlg dialog;
        mfc::testing::OnNextModal([&](mfc::testing::Modal& m) {
            m.Choose(kSpecDevices, 0);
            for (int round = 0; round < rounds && ok; ++round) {
                m.Click(row.button);
                const double us = Microseconds(m.Text(kSpecInformation));
                if (us < 0) {
                    std::fprintf(stderr, "%s: %s\n", row.function, m.Text(kSpecInformation).GetString());
                    ok = false;
                }
                program.push_back(us);
                bare.push_back(row.button == kSpecSingleAi ? Bare(dialog.m_nRepeat, [](short id) {
                    DWORD data = 0;
                    return RynSingleAi(id, 0, &data);
                })
                                                           : Bare(dialog.m_nRepeat, [](short id) {
                                                                 BYTE value = 0;
                                                                 return RynInputDiByte(id, 0, &value);
                                                             }));
            }
            m.Click(kSpecEnd);
        });
        dialog.DoModal();
        if (!ok) return false;
        const double p = Median(program), b = Median(bare);
        std::printf("VanqSpec %-15s %8.3f us per call, bare %8.3f us: ratio %.3f (median of %d turns of %d calls)\n", row.function, p,
                    b, p / b, rounds, dialog.m_nRepeat);
    }
    return true;
}

bool SamplingClockTest(double seconds, int rounds) {
    bool ok = true;
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](mfc::testing::Modal& m) {
        // 2. One data event's handling beside the bare reads, model 38 sampling 1 channel every 100 us.
        m.Choose(kTickDevices, 1);
        m.Type(kTickChannels, "1");
        m.Type(kTickStartClock, "100");
        m.Type(kTickInterval, "1000000");
        m.Click(kTickStart);
        if (!dialog.m_bMeasuring) {
            ok = false;
            m.Click(kTickClose);
            return;
        }
        std::vector<double> handled, bare;
        std::vector<DWORD> data(1 << 20);
        for (int round = 0; round < rounds; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));   // about 50 samples come
            auto t0 = Clock::now();
            dialog.SendMessage(kAiDataCount, static_cast<WPARAM>(dialog.m_sDeviceId), 0);
            handled.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            t0 = Clock::now();
            DWORD count = 0;
            RynGetAiSamplingCount(dialog.m_sDeviceId, &count);
            if (count > 0) RynGetAiSamplingData(dialog.m_sDeviceId, &count, data.data());
            bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        m.Click(kTickStop);
        const double h = Median(handled), b = Median(bare);
        std::printf("Ticksmith data event: %.2f us handled, bare reads %.2f us: ratio %.3f (median of %d turns, ~50 samples each)\n", h,
                    b, h / b, rounds);

        // 3. The clock it settles at: 16 channels from 10 us up by 1 us after each overflow or error.
        m.Type(kTickChannels, "16");
        m.Type(kTickStartClock, "10");
        m.Type(kTickNgClock, "1");
        m.Type(kTickInterval, "1000");
        m.Click(kTickStart);
        if (!dialog.m_bMeasuring) {
            ok = false;
            m.Click(kTickClose);
            return;
        }
        mfc::testing::RunEvents(static_cast<int>(seconds * 1000));
        const float clock = dialog.m_fCurrentClock;
        const long events = dialog.m_lEventCount;
        m.Click(kTickStop);
        const float settled = clock;
        std::printf("Ticksmith settles on model 38 at %.4f us for 16 channels: %.2f M samples/s (%ld data events since its last "
                    "restart, %.1f s run)\n",
                    settled, 16 / settled, events, seconds);

        // 4. Interval 1 at the fastest clock: a data event at every sample.
        m.Type(kTickChannels, "1");
        m.Type(kTickStartClock, "10");
        m.Type(kTickInterval, "1");
        m.Click(kTickStart);
        if (!dialog.m_bMeasuring) {
            ok = false;
            m.Click(kTickClose);
            return;
        }
        const long before = ResidentKiB();
        std::vector<double> waits;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            mfc::testing::RunEvents(100);
            const auto t0 = Clock::now();
            m.Type(kTickNgClock, "10");
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        const long after = ResidentKiB();
        const float last = dialog.m_fCurrentClock;
        m.Click(kTickStop);
        std::sort(waits.begin(), waits.end());
        std::printf("Ticksmith at interval 1 for %.1f s: a user action waited %.2f ms (median), %.2f ms (longest) of %zu; "
                    "resident memory %ld KiB before, %ld KiB after; clock %.4f us at the end\n",
                    seconds, waits.empty() ? 0 : waits[waits.size() / 2], waits.empty() ? 0 : waits.back(), waits.size(), before, after,
                    last);
        m.Click(kTickClose);
    });
    dialog.DoModal();
    return ok;
}

}  // namespace

// Runs this program again with `arguments` and --part=`part`; whether it succeeded.
bool RunPart(char** argv, const char* part) {
    std::vector<std::string> words{"/proc/self/exe"};
    for (char** a = argv + 1; *a != nullptr; ++a) words.push_back(*a);
    words.push_back(std::string("--part=") + part);
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char** argv) {
    int rounds = 21;
    double seconds = 10;
    std::string part;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
        else if (std::strncmp(argv[i], "--part=", 7) == 0 && (std::strcmp(argv[i] + 7, "timing") == 0 || std::strcmp(argv[i] + 7, "tick") == 0))
            part = argv[i] + 7;
        else {
            std::fprintf(stderr, "usage: vanq_tools_bench [--rounds=N] [--seconds=S] [--part=timing|tick]\n");
            return 2;
        }
    }
    if (part.empty()) {
        std::printf("vanq_tools_bench (%s build)\n", VANQ_BUILD_TYPE);
        PrintLoad();
        const bool ok = RunPart(argv, "timing") && RunPart(argv, "tick");
        PrintLoad();
        return ok ? 0 : 1;
    }
    const std::string list = "/tmp/vanq_tools_bench-" + std::to_string(getpid()) + ".list";
    std::ofstream(list) << kList;
    setenv("VANQ_DEVICE_LIST", list.c_str(), 1);
    unsetenv("VANQ_HOST");
    mfc::testing::UseOffscreenPlatform();
    const bool ok = part == "timing" ? TimingProgram(rounds) : SamplingClockTest(seconds, rounds);
    std::remove(list.c_str());
    return ok ? 0 : 1;
}
