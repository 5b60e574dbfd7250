// Performance the programs rely on: a dialog of 100 controls opens, lays out and shows offscreen
// in under 50 ms; a 25 ms timer that updates 16 controls keeps its period (99th percentile of
// lateness under 5 ms) and uses under 5% of one core. The figures are printed; the limits are
// checked in the optimised build only, and the timer's lateness only while the machine has a
// processor to spare (a tick late because no processor ran the program says nothing of it).
#include "SampleDialog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using mfc::ControlKind;
using mfc::testing::Modal;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr bool kCheckLimits = false;
#else
constexpr bool kCheckLimits = true;
#endif

constexpr UINT kBigDialog = 160;
constexpr UINT kTimerDialog = 161;
constexpr int kFirstValue = 2000;

mfc::DialogTemplate HundredControls() {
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

mfc::DialogTemplate SixteenValues() {
    mfc::DialogTemplate t{.id = kTimerDialog, .caption = "16 values", .cx = 200, .cy = 100, .oneLanguage = true};
    for (int i = 0; i < 16; ++i) {
        t.controls.push_back({.kind = ControlKind::Static, .id = kFirstValue + i, .text = " 0.0000",
                              .x = 5 + (i % 4) * 48, .y = 5 + (i / 4) * 20, .cx = 44, .cy = 10});
    }
    return t;
}

const mfc::ResourceSet kSet{.language = mfc::kEnglish, .dialogs = {HundredControls(), SixteenValues()}};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every tick writes a new value into each of the 16 texts, as the live panel does; after
// `stopAfter` ticks the dialog ends itself, so that nothing but its own loop runs meanwhile.
class TickingDlg : public CDialog {
public:
    TickingDlg() : CDialog(kTimerDialog) {}
    size_t stopAfter = 0;
    Clock::time_point started;
    std::vector<Clock::time_point> ticks;
    double cpu = 0;
    double wall = 0;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        started = Clock::now();
        SetTimer(1, 25, nullptr);
        return TRUE;
    }
    afx_msg void OnTimer(UINT_PTR) {
        static double cpuStart = 0;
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

class PerformanceTest : public sample::LayerTest {
protected:
    mfc::ResourceRegistration set_{kSet};
};

TEST_F(PerformanceTest, ADialogOfAHundredControlsOpensLaysOutAndShowsInUnderFiftyMilliseconds) {
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        CDialog dialog(kBigDialog);
        const Clock::time_point start = Clock::now();
        mfc::testing::OnNextModal([&](Modal& m) {
            m.Pixel(1, 1);   // the whole window drawn once
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            m.End(IDOK);
        });
        dialog.DoModal();
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("dialog of 100 controls: open, lay out, show and paint: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                median, times.front(), times.back());
    if (kCheckLimits) {
        EXPECT_LT(median, 50.0);
    }
}

struct TimerFigures {
    double median, p99, max, load;
};

// One run of `ticks` ticks of the 25 ms timer.
TimerFigures RunTimer(size_t ticks) {
    TickingDlg dialog;
    dialog.stopAfter = ticks;
    mfc::testing::OnNextModal([](Modal&) {});   // the dialog ends itself
    dialog.DoModal();
    EXPECT_EQ(dialog.ticks.size(), ticks);
    // Lateness of each tick against its schedule from SetTimer: tick k is due 25 ms * k after it.
    std::vector<double> lateness;
    for (size_t k = 0; k < dialog.ticks.size(); ++k) {
        const double due = 25.0 * static_cast<double>(k + 1);
        lateness.push_back(std::chrono::duration<double, std::milli>(dialog.ticks[k] - dialog.started).count() - due);
    }
    std::sort(lateness.begin(), lateness.end());
    return {lateness[lateness.size() / 2], lateness[lateness.size() * 99 / 100], lateness.back(), 100.0 * dialog.cpu / dialog.wall};
}

// The load average of the last minute, per processor.
double LoadPerProcessor() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 0 ? load / static_cast<double>(processors) : load;
}

// The machine is shared: a run disturbed by other work is repeated, at most three runs.
TEST_F(PerformanceTest, ATwentyFiveMillisecondTimerUpdatingSixteenControlsKeepsItsPeriodCheaply) {
    constexpr size_t kTicks = 200;
    bool punctual = false;
    bool cheap = true;
    for (int run = 1; run <= 3 && !punctual; ++run) {
        const TimerFigures f = RunTimer(kTicks);
        std::printf("25 ms timer updating 16 controls, run %d of %zu ticks: lateness median %.2f ms, p99 %.2f ms, max %.2f ms; "
                    "CPU %.2f%% of one core\n", run, kTicks, f.median, f.p99, f.max, f.load);
        punctual = f.p99 < 5.0;
        cheap = cheap && f.load < 5.0;
    }
    const double load = LoadPerProcessor();
    if (kCheckLimits) {
        EXPECT_TRUE(cheap) << "the timer used 5% of one core or more";
        if (load < 1.0) {
            EXPECT_TRUE(punctual) << "p99 lateness of 5 ms or more in three runs";
        } else if (!punctual) {
            std::printf("lateness limit not checked: the machine is busy (load %.1f per processor)\n", load);
        }
    }
}

}  // namespace
