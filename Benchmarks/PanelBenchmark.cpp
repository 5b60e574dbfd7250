// The diagnosis program's live panel on the real library and drivers, on the real clock,
// offscreen: a 16-channel class-B board selected with every unit running (analog input on
// every channel, the analog output's sine wave, a digital output bit, the counters), for a
// while. Printed: the ticks of the panel's 25 ms timer, the lateness of each interval past its
// 25 ms (p50, p99; a tick should rarely be 5 ms late) and the processor the program used
// meanwhile, in percent of one core (the panel should stay under 10%).
//
// The machine's load average is printed with the figures: a tick is late, and a share high,
// when other programs held the processors.
//
// Options: --seconds=S the panel runs (default 4).
// Exit code: 0 when the board was selected and the panel ticked, 1 when not, 2 for an unknown
// argument.
#include "Mfc/Testing.h"

#include "DeviceList.h"
#include "Resource.h"
#include "VanqApi/Testing.h"
#include "VanqDiag.h"
#include "VanqDiagDlg.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using mfc::testing::Modal;
using Clock = std::chrono::steady_clock;

const char kBoard16[] = R"([device]
description = RYN BRD-139 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0139
port        = 0xE800 0x100
interrupt   = 9 9 level
board       = classb-command 26
)";

// The dialog with the time of each tick of the panel's timer.
class TimedDlg : public CVanqDiagDlg {
public:
    std::vector<Clock::time_point> ticks;

protected:
    afx_msg void OnTimedTick(UINT_PTR id)
    {
        if (id == kPanelTimer) ticks.push_back(Clock::now());
        CVanqDiagDlg::OnTimer(id);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TimedDlg, CVanqDiagDlg)
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {
         static_cast<TimedDlg*>(t)->OnTimedTick(static_cast<UINT_PTR>(w));
         return 0;
     }},
END_MESSAGE_MAP()

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void PrintLoad()
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("machine load average: %.2f, %.2f, %.2f\n", load[0], load[1], load[2]);
}

// A runtime folder of this run's own, so that no other diagnosis program on the machine holds
// the program's mutex.
void PrivateRuntimeFolder()
{
    std::string base = (std::filesystem::temp_directory_path() / "vanqdiag-bench-XXXXXX").string();
    if (mkdtemp(base.data()) != nullptr) setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::max(0.1, std::atof(arg.c_str() + 10));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    PrivateRuntimeFolder();
    static CVanqDiagApp app;   // the program's application object, as the program has one
    app.SetCommandLine("");
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);
    vanq::testing::Setup setup;
    setup.devices = host::ParseDeviceList(kBoard16);
    vanq::testing::Restart(setup);

    PrintLoad();
    TimedDlg dialog;
    double cpu = 0, wall = 0;
    bool selected = false;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Click(IDC_SELECT);
        selected = dialog.m_bOpen == 1;
        m.Click(IDC_WAVE_SIN);
        m.Click(IDC_DO_BIT0);
        dialog.ticks.clear();
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        mfc::testing::RunEvents(static_cast<int>(seconds * 1000));
        wall = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu = CpuSeconds() - cpu0;
        m.Click(IDC_SELECT);
        m.Click(IDC_EXIT);
    });
    dialog.DoModal();
    vanq::testing::Shutdown();
    if (!selected || dialog.ticks.size() < 2) {
        std::printf("panel on a 16-channel class-B board: %s, %zu ticks\n", selected ? "selected" : "not selected",
                    dialog.ticks.size());
        return 1;
    }
    std::vector<double> lateness;
    for (size_t i = 1; i < dialog.ticks.size(); ++i) {
        const double interval = std::chrono::duration<double, std::milli>(dialog.ticks[i] - dialog.ticks[i - 1]).count();
        lateness.push_back(std::max(0.0, interval - 25.0));
    }
    std::sort(lateness.begin(), lateness.end());
    std::printf("panel on a 16-channel class-B board, %zu ticks in %.2f s: lateness p50 %.2f ms, p99 %.2f ms; "
                "processor %.1f%% of one core (units: AI %d ch, AO %d ch SIN, DI %d bits, counters %d)\n",
                dialog.ticks.size(), wall, lateness[lateness.size() / 2],
                lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)], 100 * cpu / wall, dialog.m_nAiChannels,
                dialog.m_nAoChannels, dialog.m_nDiBits, dialog.m_nCntChannels);
    PrintLoad();
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    for (const std::string& fault : faults) std::printf("dialog layer fault: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
