// The calibration program's input wizard on the real library and drivers, on the real clock,
// offscreen, beside the bare work it is built on, alternating in one run so that both see the
// same load:
//   - one automatic tick of the offset page (ten passes: a step and a 1,000-sample averaged
//     measurement each, on a BRD-114 board model, the generator far from the target) beside ten
//     bare Measure calls of the engine with the same conditions: p50 and p99 of each;
//   - the offset page's activation with its first paint (target, measurement, meter) beside the
//     layer's own cost to show an empty page of the same size, both drawn whole: the ratio of the
//     medians. The measurement here is one conversion (1 sample per measurement), so that the
//     figure is the page's and the layer's and not the board's sampling time.
// Printed with the machine's load average. Nothing is judged: the figures are for the reader
// (targets: a tick at most 1.1x the bare measurements at p50 and p99, an activation at most 2x
// the empty page's).
//
// Options: --rounds=N alternations (default 100).
// Exit code: 0 when everything ran, 1 otherwise, 2 for an unknown argument.
#include "BoardBModel.h"
#include "DeviceList.h"
#include "Globals.h"
#include "Measure.h"
#include "Mfc/Testing.h"
#include "Pages.h"
#include "Resource.h"
#include "VanqApi/Testing.h"
#include "VanqCalF.h"
#include "VanqCalFDlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using bench::Clock;
using bench::PercentileAt;
using bench::TimeUs;
using mfc::testing::Modal;
using mfc::testing::Window;

constexpr UINT kEmptyPage = 900;   // a page of the adjustment pages' size with nothing on it

const mfc::ResourceSet kEmptyPageSet{
    .language = mfc::kEnglish,
    .dialogs = {{.id = kEmptyPage, .caption = "Empty", .cx = 280, .cy = 210, .fontFace = "MS Sans Serif", .fontPoints = 8, .controls = {}}},
};

hw::BoardBModel* Board() { return dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board); }

}  // namespace

int main(int argc, char** argv) {
    int rounds = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);
    mfc::testing::HoldTimers(true);                    // the benchmark fires each tick itself
    win32::SetTimeOfDayForTesting(1797469323456LL);    // the automatic run never times out
    static const mfc::ResourceRegistration emptyPage(kEmptyPageSet);
    static CVanqCalFApp app;

    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Calibration/VanqCalF/Examples/calibration.list");
    setup.options.paceBoards = true;
    vanq::testing::Restart(setup);

    bool ok = true;
    std::vector<double> tick, bare, stepped, shown, empty;
    CVanqCalFDlg dialog;
    CPropertyPage blank(kEmptyPage);
    mfc::testing::OnNextModal([&](Modal& main) {
        main.Choose(IDC_DEVICE_LIST, 0);
        main.Click(IDC_SELECT);
        ok = main.Text(IDC_MODEL) == "BRD-114";
        mfc::testing::OnNextModal([&](Modal& m) {
            auto* sheet = static_cast<CPropertySheet*>(m.Wnd());
            CAiCalib& ai = g_Calib.m_AiCalib;
            CPageAiAdjust& page = dialog.m_PageAiOffset;
            m.Click(ID_WIZNEXT);   // the Set page applies BRD-114's conditions: 1,000 samples, 2 us
            ok = ok && sheet->GetActivePage() == &page && Board() != nullptr;
            if (ok) Board()->SetInputVolts(0, page.m_dTarget + 5.0);   // far above the target
            Window(&page).Click(IDC_START_ADJUSTING);
            for (int r = 0; r < rounds && ok; ++r) {
                auto automatic = [&] {
                    page.m_AutoCalib.Start();
                    page.m_bAutoRunning = 1;
                    tick.push_back(TimeUs([&] { Window(&page).FireTimer(kAdjustTimer); }));
                    ok = ok && page.m_bAutoRunning == 1;   // ten passes, still running
                };
                auto measurements = [&] {
                    bare.push_back(TimeUs([&] {
                        for (int i = 0; i < 10; ++i) {
                            LONG code = 0;
                            double volts = 0;
                            ok = ok && ai.Measure(&code, &volts) == 0;
                        }
                    }));
                };
                auto steps = [&] {
                    stepped.push_back(TimeUs([&] {
                        for (int i = 0; i < 10; ++i) {
                            LONG code = 0;
                            double volts = 0;
                            ok = ok && ai.StepOffset(-1) == 0 && ai.Measure(&code, &volts) == 0;
                        }
                    }));
                };
                if (r % 2 == 0) {
                    automatic();
                    measurements();
                    steps();
                } else {
                    steps();
                    measurements();
                    automatic();
                }
            }
            // Activation with the first paint: one conversion per measurement.
            const LONG stopTimes = ai.m_lStopTimes;
            ai.m_lStopTimes = 1;
            for (int r = 0; r < rounds && ok; ++r) {
                auto activate = [&] {
                    shown.push_back(TimeUs([&] {
                        ok = ok && sheet->SetActivePage(&page);
                        (void)Window(&page).Drawn();
                    }));
                };
                auto showEmpty = [&] {
                    empty.push_back(TimeUs([&] {
                        ok = ok && sheet->SetActivePage(&blank);
                        (void)Window(&blank).Drawn();
                    }));
                };
                if (r % 2 == 0) {
                    activate();
                    showEmpty();
                } else {
                    showEmpty();
                    activate();
                }
            }
            ai.m_lStopTimes = stopTimes;
            sheet->SetActivePage(&page);
            mfc::testing::AnswerNextBox(IDYES);
            m.Click(IDCANCEL);
        });
        // The sheet with the model's pages and the empty page after them.
        CPropertySheet sheet(IDS_AI_WIZARD, &dialog, 0);
        sheet.SetWizardMode();
        sheet.AddPage(&dialog.m_PageAiSet);
        sheet.AddPage(&dialog.m_PageAiOffset);
        sheet.AddPage(&blank);
        sheet.DoModal();
        main.Click(IDC_EXIT);
    });
    dialog.DoModal();
    vanq::testing::Shutdown();
    win32::ClearTimeOfDayForTesting();
    ok = ok && !tick.empty() && !shown.empty() && mfc::testing::TakeFaults().empty();

    double load[3] = {};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average %.2f, %zu rounds\n", load[0], tick.size());
    std::printf("automatic tick     p50 %9.1f us  p99 %9.1f us\n", PercentileAt(tick, 0.5), PercentileAt(tick, 0.99));
    std::printf("ten Measure calls  p50 %9.1f us  p99 %9.1f us\n", PercentileAt(bare, 0.5), PercentileAt(bare, 0.99));
    std::printf("ten steps+Measure  p50 %9.1f us  p99 %9.1f us\n", PercentileAt(stepped, 0.5), PercentileAt(stepped, 0.99));
    std::printf("tick/measurements  p50 %.3fx  p99 %.3fx\n", PercentileAt(tick, 0.5) / PercentileAt(bare, 0.5),
                PercentileAt(tick, 0.99) / PercentileAt(bare, 0.99));
    std::printf("page shown         p50 %9.1f us;  empty page p50 %9.1f us;  %.3fx\n", PercentileAt(shown, 0.5), PercentileAt(empty, 0.5),
                PercentileAt(shown, 0.5) / PercentileAt(empty, 0.5));
    return ok ? 0 : 1;
}
