// What the two live-panel benchmarks share: the diagnosis program started offscreen on a
// 16-channel class-B board in a runtime folder of the run's own, its dialog timing each tick of
// the panel's timer, and the board selected with every unit running.
#pragma once

#include "Mfc/Testing.h"

#include "DeviceList.h"
#include "Resource.h"
#include "VanqApi/Testing.h"
#include "VanqDiag.h"
#include "VanqDiagDlg.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline constexpr char kBoard16[] = R"([device]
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
    std::vector<std::chrono::steady_clock::time_point> ticks;
    bool empty = false;

protected:
    afx_msg void OnTimedTick(UINT_PTR id)
    {
        if (id == kPanelTimer) ticks.push_back(std::chrono::steady_clock::now());
        if (!empty || id != kPanelTimer) CVanqDiagDlg::OnTimer(id);
    }
    DECLARE_MESSAGE_MAP()
};

inline BEGIN_MESSAGE_MAP(TimedDlg, CVanqDiagDlg)
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {
         static_cast<TimedDlg*>(t)->OnTimedTick(static_cast<UINT_PTR>(w));
         return 0;
     }},
END_MESSAGE_MAP()

// The program as it starts, offscreen, on the library and drivers serving kBoard16, its mutex
// in a runtime folder of this run's own (so that no other diagnosis program on the machine
// holds it) made from `pattern` (ending in XXXXXX). Returns that folder, empty when none was
// made.
inline std::string StartPanelProgram(const char* pattern)
{
    std::string runtime = (std::filesystem::temp_directory_path() / pattern).string();
    if (mkdtemp(runtime.data()) != nullptr) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else runtime.clear();
    static CVanqDiagApp app;   // the program's application object, as the program has one
    app.SetCommandLine("");
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);
    vanq::testing::Setup setup;
    setup.devices = host::ParseDeviceList(kBoard16);
    vanq::testing::Restart(setup);
    return runtime;
}

// In the modal dialog: the board selected, then the analog output's sine wave and a digital
// output bit on beside the input and counters the selection starts. True when it was selected.
inline bool SelectEveryUnit(mfc::testing::Modal& m, const TimedDlg& dialog)
{
    m.Click(IDC_SELECT);
    const bool selected = dialog.m_bOpen == 1;
    m.Click(IDC_WAVE_SIN);
    m.Click(IDC_DO_BIT0);
    return selected;
}

// After a timed window: events run on until the dialog has ticked `ticks` times, for at most
// half a minute. A loaded machine may hold the program off for a whole window; the window's
// figures show it, the result waits for the ticks.
inline void AwaitTicks(const TimedDlg& dialog, size_t ticks)
{
    mfc::testing::RunEventsUntil([&] { return dialog.ticks.size() >= ticks; }, 30000);
}

// The dialog layer's faults of the run, printed; 0 when there were none, else 1 (the exit code).
inline int ReportFaults()
{
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    for (const std::string& fault : faults) std::printf("dialog layer fault: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}

}  // namespace bench
