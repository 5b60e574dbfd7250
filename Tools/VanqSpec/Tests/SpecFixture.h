// What the timing program's tests share: the program's application object with a command line,
// the dialog offscreen in a chosen language, and at the end no script left and no fault noted
// by the dialog layer.
#pragma once

#include "Mfc/Testing.h"

#include "Resource.h"
#include "VanqSpec.h"
#include "VanqSpecDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace spectest {

using mfc::testing::Modal;

inline CVanqSpecApp& App() {
    static CVanqSpecApp app;
    return app;
}

class SpecTest : public ::testing::Test {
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
    }
    // Runs the dialog with `script` inside it; the script's end presses End.
    void Run(CVanqSpecDlg& dialog, const std::function<void(Modal&)>& script) {
        mfc::testing::OnNextModal([&](Modal& m) {
            script(m);
            if (dialog.m_hWnd != nullptr) m.Click(IDOK);
        });
        dialog.DoModal();
    }
};

}  // namespace spectest
