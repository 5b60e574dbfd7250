// What the sampling-clock test's tests share: the program's application object with a command
// line, the dialog offscreen in a chosen language, the library's event messages delivered as
// the library posts them, and at the end no script left, no fault noted by the dialog layer and
// the time of day the system's again.
#pragma once

#include "Mfc/Testing.h"

#include "Resource.h"
#include "Ticksmith.h"
#include "TicksmithDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ticktest {

using mfc::testing::Modal;

inline CTicksmithApp& App() {
    static CTicksmithApp app;
    return app;
}

class TickTest : public ::testing::Test {
protected:
    void SetUp() override {
        App().SetCommandLine("");
        mfc::testing::UseOffscreenPlatform();
        mfc::testing::SetLanguage(mfc::kEnglish);
        mfc::testing::TakeFaults();
    }
    void TearDown() override {
        EXPECT_EQ(mfc::testing::PendingScripts(), 0u);
        mfc::testing::ClearScripts();
        EXPECT_EQ(mfc::testing::TakeFaults(), std::vector<std::string>{});
        mfc::testing::SetLanguage(0);
        win32::ClearTimeOfDayForTesting();
    }
    // Runs the dialog with `script` inside it; the script's end presses Close.
    void Run(CTicksmithDlg& dialog, const std::function<void(Modal&)>& script) {
        mfc::testing::OnNextModal([&](Modal& m) {
            script(m);
            if (dialog.m_hWnd != nullptr) m.Click(IDC_CLOSE);
        });
        dialog.DoModal();
    }
    // An event message of the library, handled by the window before this returns.
    static void Event(CTicksmithDlg& dialog, UINT message) {
        dialog.SendMessage(message, static_cast<WPARAM>(dialog.m_sDeviceId), 0);
    }
};

}  // namespace ticktest
