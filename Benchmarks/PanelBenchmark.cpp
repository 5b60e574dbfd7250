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
#include "Measure.h"
#include "PanelTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    bench::StartPanelProgram("vanqdiag-bench-XXXXXX");

    bench::PrintLoad();
    bench::TimedDlg dialog;
    bench::ProcessShare share;
    bool selected = false;
    mfc::testing::OnNextModal([&](mfc::testing::Modal& m) {
        selected = bench::SelectEveryUnit(m, dialog);
        dialog.ticks.clear();
        share.Measure([&] { mfc::testing::RunEvents(static_cast<int>(seconds * 1000)); });
        bench::AwaitTicks(dialog, 2);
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
    const std::vector<double> lateness = bench::Lateness(dialog.ticks, 25.0);
    std::printf("panel on a 16-channel class-B board, %zu ticks in %.2f s: lateness p50 %.2f ms, p99 %.2f ms; "
                "processor %.1f%% of one core (units: AI %d ch, AO %d ch SIN, DI %d bits, counters %d)\n",
                dialog.ticks.size(), share.wall, bench::Percentile(lateness, 50), bench::Percentile(lateness, 99),
                share.Percent(), dialog.m_nAiChannels, dialog.m_nAoChannels, dialog.m_nDiBits, dialog.m_nCntChannels);
    bench::PrintLoad();
    return bench::ReportFaults();
}
