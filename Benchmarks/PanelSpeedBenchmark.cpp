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
#include "Measure.h"
#include "PanelTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFastestPosition = 1;
constexpr double kLayerPeriodMs = 10;   // the dialog layer's shortest timer period

// What the phases of one kind measured together.
struct Kind {
    std::vector<double> lateness;   // ms past the layer's period, per interval
    bench::ProcessShare share;
    size_t ticks = 0;
};

void Phase(bench::TimedDlg& dialog, double seconds, Kind& kind)
{
    dialog.ticks.clear();
    kind.share.Measure([&] { mfc::testing::RunEvents(static_cast<int>(seconds * 1000)); });
    bench::AwaitTicks(dialog, 2);
    kind.ticks += dialog.ticks.size();
    const std::vector<double> late = bench::Lateness(dialog.ticks, kLayerPeriodMs);
    kind.lateness.insert(kind.lateness.end(), late.begin(), late.end());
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
    const std::string runtime = bench::StartPanelProgram("vanqdiag-speed-bench-XXXXXX");

    bench::PrintLoad();
    bench::TimedDlg dialog;
    Kind panel, empty;
    bool selected = false;
    mfc::testing::OnNextModal([&](mfc::testing::Modal& m) {
        selected = bench::SelectEveryUnit(m, dialog);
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
    if (!runtime.empty()) std::filesystem::remove_all(runtime);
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
                    kind.ticks, kind.share.wall, bench::Percentile(kind.lateness, 50), bench::Percentile(kind.lateness, 99),
                    kind.share.Percent());
    std::printf("panel beside the empty timer: %+.2f%% of one core, p99 lateness %+.2f ms\n",
                panel.share.Percent() - empty.share.Percent(),
                bench::Percentile(panel.lateness, 99) - bench::Percentile(empty.lateness, 99));
    bench::PrintLoad();
    return bench::ReportFaults();
}
