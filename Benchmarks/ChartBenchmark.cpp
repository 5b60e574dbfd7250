// The diagnosis program's strip chart on its dialog, offscreen: one sample drawn and copied to
// the window (AddPoint with its Blit) beside a bare BitBlt of the same bitmap to the same window,
// measured interleaved in one run. Printed: p50 and p99 of each in microseconds and the ratio of
// the p50s (the chart should stay within 1.5 times the bare copy), with the machine's load.
//
// Options: --points=N samples of each kind (default 20000).
// Exit code: 0 when measured, 1 when the dialog did not come up, 2 for an unknown argument.
#include "Mfc/Testing.h"

#include "Measure.h"
#include "Resource.h"
#include "VanqDiag.h"
#include "VanqDiagDlg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using mfc::testing::Modal;
using bench::Clock;
using bench::Percentile;
using bench::PrintLoad;

}  // namespace

int main(int argc, char** argv)
{
    long points = 20000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--points=", 0) == 0) {
            points = std::max(10L, std::atol(arg.c_str() + 9));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::string runtime = (std::filesystem::temp_directory_path() / "vanqdiag-bench-XXXXXX").string();
    if (mkdtemp(runtime.data()) != nullptr) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    static CVanqDiagApp app;
    app.SetCommandLine("");
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);

    PrintLoad();
    CVanqDiagDlg dialog;
    std::vector<double> chart, bare;
    bool shown = false;
    mfc::testing::OnNextModal([&](Modal& m) {
        CXYLite& c = dialog.m_chart;
        shown = dialog.m_pDC != nullptr && c.totalWidth > 0;
        if (shown) {
            c.Clear();
            constexpr int kBlock = 100;
            for (long done = 0; done < points; done += kBlock) {
                for (int i = 0; i < kBlock; ++i) {
                    const float value = static_cast<float>(10 * std::sin(0.0628 * static_cast<double>(done + i)));
                    const auto t0 = Clock::now();
                    c.AddPoint(value);
                    chart.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
                for (int i = 0; i < kBlock; ++i) {
                    const auto t0 = Clock::now();
                    dialog.m_pDC->BitBlt(c.x, c.y, c.totalWidth, c.totalHeight, &c.memoryDC, 0, 0, SRCCOPY);
                    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            }
        }
        m.Click(IDC_EXIT);
    });
    dialog.DoModal();
    if (!shown || chart.empty()) {
        std::printf("strip chart: the dialog did not come up\n");
        return 1;
    }
    const double chartP50 = Percentile(chart, 50), bareP50 = Percentile(bare, 50);
    std::printf("strip chart %dx%d, %zu samples: AddPoint with its Blit p50 %.2f us, p99 %.2f us; bare BitBlt p50 %.2f us, "
                "p99 %.2f us; ratio of p50s %.2f\n",
                dialog.m_chart.totalWidth, dialog.m_chart.totalHeight, chart.size(), chartP50, Percentile(chart, 99), bareP50,
                Percentile(bare, 99), chartP50 / bareP50);
    PrintLoad();
    return 0;
}
