// What the programs ask of the dialog layer, on the real clock, offscreen:
//
//   open            a dialog of 100 controls opened, laid out, shown and painted once: median,
//                   fastest and slowest of several runs (the programs' dialogs should open in
//                   well under 50 ms);
//   timer           a 25 ms timer whose every tick writes 16 texts, as the diagnosis program's
//                   live panel does: each tick's lateness against its schedule from SetTimer
//                   (p50, p99, max; a tick should rarely be 5 ms late) and the processor the
//                   dialog used meanwhile, in percent of one core (it should stay under 5%).
//
// The machine's load average is printed with the figures: a tick is late, and a share high,
// when other programs held the processors.
//
// Options: --runs=N dialogs opened (default 7), --ticks=N of the timer (default 200).
// Exit code: 0 when every dialog opened and every tick came, 1 when not, 2 for an unknown
// argument.
#include "Mfc/Testing.h"

#include "Measure.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using mfc::ControlKind;
using mfc::testing::Modal;
using bench::Clock;
using bench::CpuSeconds;
using bench::PrintLoad;

constexpr UINT kBigDialog = 160;
constexpr UINT kTimerDialog = 161;
constexpr int kFirstValue = 2000;

mfc::DialogTemplate HundredControls()
{
    mfc::DialogTemplate t{.id = kBigDialog, .caption = "100 controls", .cx = 500, .cy = 260, .oneLanguage = true};
    const ControlKind kinds[] = {ControlKind::Static, ControlKind::Static, ControlKind::Static, ControlKind::Static,
                                 ControlKind::PushButton, ControlKind::PushButton, ControlKind::Edit,
                                 ControlKind::DropList, ControlKind::CheckBox, ControlKind::Trackbar};
    for (int i = 0; i < 100; ++i) {
        t.controls.push_back({.kind = kinds[i % 10], .id = 1000 + i, .text = "Text 0000",
                              .x = 5 + (i % 10) * 49, .y = 5 + (i / 10) * 25, .cx = 45, .cy = 14});
    }
    return t;
}

mfc::DialogTemplate SixteenValues()
{
    mfc::DialogTemplate t{.id = kTimerDialog, .caption = "16 values", .cx = 200, .cy = 100, .oneLanguage = true};
    for (int i = 0; i < 16; ++i) {
        t.controls.push_back({.kind = ControlKind::Static, .id = kFirstValue + i, .text = " 0.0000",
                              .x = 5 + (i % 4) * 48, .y = 5 + (i / 4) * 20, .cx = 44, .cy = 10});
    }
    return t;
}

// Every tick writes a new value into each of the 16 texts, as the live panel does; after
// `stopAfter` ticks the dialog ends itself, so that nothing but its own loop runs meanwhile.
class TickingDlg : public CDialog {
public:
    TickingDlg() : CDialog(kTimerDialog) {}
    size_t stopAfter = 0;
    Clock::time_point started;
    std::vector<Clock::time_point> ticks;
    double cpuStart = 0;
    double cpu = 0;
    double wall = 0;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        started = Clock::now();
        SetTimer(1, 25, nullptr);
        return TRUE;
    }
    afx_msg void OnTimer(UINT_PTR)
    {
        ticks.push_back(Clock::now());
        CString text;
        for (int i = 0; i < 16; ++i) {
            text.Format(" %7.4f", (static_cast<double>(ticks.size()) + i) / 7.0);
            SetDlgItemText(kFirstValue + i, text);
        }
        if (ticks.size() == 1) {
            cpuStart = CpuSeconds();
        } else if (ticks.size() == stopAfter) {
            cpu = CpuSeconds() - cpuStart;
            wall = std::chrono::duration<double>(ticks.back() - ticks.front()).count();
            EndDialog(IDOK);
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TickingDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

bool OpenBigDialog(int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        CDialog dialog(kBigDialog);
        const Clock::time_point start = Clock::now();
        mfc::testing::OnNextModal([&](Modal& m) {
            m.Pixel(1, 1);   // the whole window drawn once
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            m.End(IDOK);
        });
        if (dialog.DoModal() != IDOK) {
            std::printf("dialog of 100 controls: did not open\n");
            return false;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("dialog of 100 controls, %d runs: open, lay out, show and paint: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                runs, times[times.size() / 2], times.front(), times.back());
    return true;
}

bool RunTimer(size_t ticks)
{
    TickingDlg dialog;
    dialog.stopAfter = std::max<size_t>(ticks, 2);
    mfc::testing::OnNextModal([](Modal&) {});   // the dialog ends itself
    dialog.DoModal();
    if (dialog.ticks.size() != dialog.stopAfter) {
        std::printf("25 ms timer: %zu ticks of %zu came\n", dialog.ticks.size(), dialog.stopAfter);
        return false;
    }
    // Lateness of each tick against its schedule from SetTimer: tick k is due 25 ms * k after it.
    std::vector<double> lateness;
    for (size_t k = 0; k < dialog.ticks.size(); ++k) {
        const double due = 25.0 * static_cast<double>(k + 1);
        lateness.push_back(std::chrono::duration<double, std::milli>(dialog.ticks[k] - dialog.started).count() - due);
    }
    std::sort(lateness.begin(), lateness.end());
    std::printf("25 ms timer updating 16 controls, %zu ticks: lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "processor %.2f%% of one core\n",
                dialog.ticks.size(), lateness[lateness.size() / 2], lateness[lateness.size() * 99 / 100], lateness.back(),
                100.0 * dialog.cpu / dialog.wall);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    int ticks = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::atoi(arg.c_str() + 7));
        } else if (arg.rfind("--ticks=", 0) == 0) {
            ticks = std::max(2, std::atoi(arg.c_str() + 8));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);
    const mfc::ResourceSet set{.language = mfc::kEnglish, .dialogs = {HundredControls(), SixteenValues()}};
    mfc::ResourceRegistration registration{set};
    PrintLoad();
    const bool opened = OpenBigDialog(runs);
    const bool ticked = RunTimer(static_cast<size_t>(ticks));
    PrintLoad();
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    for (const std::string& fault : faults) std::printf("dialog layer fault: %s\n", fault.c_str());
    return opened && ticked && faults.empty() ? 0 : 1;
}
