// What the diagnosis program's tests share: the program offscreen in a chosen language, a
// mutex folder of the test's own (so that no other test run on the machine holds "VANQDIAG"),
// the switches reset, and at the end no script left and no fault noted by the dialog layer.
#pragma once

#include "Mfc/Testing.h"

#include "Resource.h"
#include "VanqDiag.h"
#include "VanqDiagDlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace diagtest {

using mfc::testing::Modal;

// The program's application object, as the program has one.
inline CVanqDiagApp& App() {
    static CVanqDiagApp app;
    return app;
}

// One random action of a monkey on the panel: a click of one of `buttons`, a choice in one of
// `lists`, a move of the speed slider, one of `texts` typed as the output value, or a tick of
// the panel's timer. `pick(n)` draws a number below n; the draws come in the same order for the
// same generator, so a seed replays its run.
template <class Pick>
void PanelMonkeyAction(const Modal& m, Pick& pick, std::span<const int> buttons, std::span<const int> lists,
                       std::span<const char* const> texts) {
    switch (pick(6)) {
    case 0:
    case 1: m.Click(buttons[pick(static_cast<int>(buttons.size()))]); break;
    case 2: {
        const int list = lists[pick(static_cast<int>(lists.size()))];
        if (m.Enabled(list) && m.Count(list) > 0) m.Choose(list, pick(m.Count(list)));
        break;
    }
    case 3: m.Slide(IDC_SPEED, 1 + pick(10)); break;
    case 4:
        if (m.Enabled(IDC_AO_VOLTS)) m.Type(IDC_AO_VOLTS, texts[pick(static_cast<int>(texts.size()))]);
        break;
    case 5: m.FireTimer(kPanelTimer); break;
    }
}

inline std::string PrivateFolder(const char* name) {
    std::string base = (std::filesystem::temp_directory_path() / "vanqdiag-XXXXXX").string();
    char* made = mkdtemp(base.data());
    const std::string folder = std::string(made != nullptr ? made : "/tmp") + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);   // a runtime folder is private
    return folder;
}

class DiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string mutexes = PrivateFolder("runtime");
        setenv("XDG_RUNTIME_DIR", mutexes.c_str(), 1);
        App().SetCommandLine("");
        g_bNoIrq = 0;
        g_bResetProcess = 0;
        g_sLastInputMethod = 0;
        mfc::testing::StartDialogTest();
    }
    void TearDown() override {
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
    }

    // Runs the main dialog with `script` inside it (it must end the dialog); the boxes it opens
    // meanwhile are answered by the scripts queued before.
    void Run(CVanqDiagDlg& dialog, const std::function<void(Modal&)>& script) {
        mfc::testing::OnNextModal([&](Modal& m) {
            script(m);
            if (dialog.m_hWnd != nullptr) m.Click(IDC_EXIT);
        });
        dialog.DoModal();
    }
};

}  // namespace diagtest
