// The diagnosis program's live panel at its fastest slider position, on the real library and
// drivers, on the real clock, offscreen: a 16-channel class-B board selected with every unit
// running, the slider at position 1 (2 ms asked; the dialog layer gives 10 ms, and each tick
// adds the extra readings that make up the difference) beside the same dialog whose timer
// handler does nothing at that period. The two take turns in phases of one run, so that both
// see the same load. Printed: per kind the ticks, the lateness of each interval past 10 ms (p50,
// p99) and the processor the program used, in percent of one core; then the differences (the
// panel should use at most 3% of one core more, its p99 lateness within 1 ms of the empty
// timer's), with the machine's load average. Nothing is judged.
//
// Options: --seconds=S each phase runs (default 2); --phases=N turns of each kind (default 3).
// Exit code: 0 when the board was selected and both kinds ticked, 1 when not, 2 for an unknown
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

constexpr int kFastestPosition = 1;
constexpr double kLayerPeriodMs = 10;   // the dialog layer's shortest timer period

const char kBoard16[] = R"([device]
description = RYN BRD-139 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0139
port        = 0xE800 0x100
interrupt   = 9 9 level
board       = classb-command 26
)";

// The dialog with the time of each tick of the panel's timer; with `empty` set the tick does
// nothing else.
class TimedDlg : public CVanqDiagDlg {
public:
    std::vector<Clock::time_point> ticks;
    bool empty = false;

protected:
    afx_msg void OnTimedTick(UINT_PTR id)
    {
        if (id == kPanelTimer) ticks.push_back(Clock::now());
        if (!empty || id != kPanelTimer) CVanqDiagDlg::OnTimer(id);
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

double Percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

// What the phases of one kind measured together.
struct Kind {
    std::vector<double> lateness;   // ms past the layer's period, per interval
    double cpu = 0, wall = 0;
    size_t ticks = 0;
    double Share() const { return wall > 0 ? 100 * cpu / wall : 0; }
};

void Phase(TimedDlg& dialog, double seconds, Kind& kind)
{
    dialog.ticks.clear();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    mfc::testing::RunEvents(static_cast<int>(seconds * 1000));
    kind.wall += std::chrono::duration<double>(Clock::now() - t0).count();
    kind.cpu += CpuSeconds() - cpu0;
    kind.ticks += dialog.ticks.size();
    for (size_t i = 1; i < dialog.ticks.size(); ++i) {
        const double interval = std::chrono::duration<double, std::milli>(dialog.ticks[i] - dialog.ticks[i - 1]).count();
        kind.lateness.push_back(std::max(0.0, interval - kLayerPeriodMs));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2;
    int phases = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::max(0.1, std::atof(arg.c_str() + 10));
        } else if (arg.rfind("--phases=", 0) == 0) {
            phases = std::max(1, std::atoi(arg.c_str() + 9));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // The program's mutex in a runtime folder of this run's own.
    std::string runtime = (std::filesystem::temp_directory_path() / "vanqdiag-speed-bench-XXXXXX").string();
    if (mkdtemp(runtime.data()) != nullptr) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    static CVanqDiagApp app;   // the program's application object, as the program has one
    app.SetCommandLine("");
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);
    vanq::testing::Setup setup;
    setup.devices = host::ParseDeviceList(kBoard16);
    vanq::testing::Restart(setup);

    PrintLoad();
    TimedDlg dialog;
    Kind panel, empty;
    bool selected = false;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Click(IDC_SELECT);
        selected = dialog.m_bOpen == 1;
        m.Click(IDC_WAVE_SIN);
        m.Click(IDC_DO_BIT0);
        m.Slide(IDC_SPEED, kFastestPosition);
        for (int p = 0; p < phases && selected; ++p) {
            // Each kind goes first in every other turn.
            for (const bool emptyFirst : {p % 2 == 1, p % 2 == 0}) {
                dialog.empty = emptyFirst;
                Phase(dialog, seconds, emptyFirst ? empty : panel);
            }
        }
        dialog.empty = false;
        m.Click(IDC_SELECT);
        m.Click(IDC_EXIT);
    });
    dialog.DoModal();
    vanq::testing::Shutdown();
    std::filesystem::remove_all(runtime);
    if (!selected || panel.lateness.empty() || empty.lateness.empty()) {
        std::printf("panel at the fastest position: %s, %zu and %zu ticks\n", selected ? "selected" : "not selected",
                    panel.ticks, empty.ticks);
        return 1;
    }
    std::printf("slider position %d: %d ms asked, the layer's %.0f ms period; units: AI %d ch, AO %d ch SIN, DI %d bits, "
                "counters %d\n",
                kFastestPosition, dialog.m_nInterval, kLayerPeriodMs, dialog.m_nAiChannels, dialog.m_nAoChannels,
                dialog.m_nDiBits, dialog.m_nCntChannels);
    for (const auto& [name, kind] : {std::pair<const char*, const Kind&>{"panel      ", panel}, {"empty timer", empty}})
        std::printf("%s %zu ticks in %.2f s: lateness p50 %.2f ms, p99 %.2f ms; processor %.2f%% of one core\n", name,
                    kind.ticks, kind.wall, Percentile(kind.lateness, 50), Percentile(kind.lateness, 99), kind.Share());
    std::printf("panel beside the empty timer: %+.2f%% of one core, p99 lateness %+.2f ms\n", panel.Share() - empty.Share(),
                Percentile(panel.lateness, 99) - Percentile(empty.lateness, 99));
    PrintLoad();
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    for (const std::string& fault : faults) std::printf("dialog layer fault: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
