// What the tools' scripted dialog tests share: the program's application object (`appOf()`)
// with an empty command line, the dialog offscreen in English, the dialog run with a script
// inside it that the close button (`kCloseButton`) ends, and at the end no script left and no
// fault noted by the dialog layer.
#pragma once

#include "Mfc/Testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tooltest {

template <auto appOf, class Dialog, int kCloseButton>
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        appOf().SetCommandLine("");
        mfc::testing::StartDialogTest();
    }
    void TearDown() override {
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
    }
    // Runs the dialog with `script` inside it; the script's end presses the close button.
    void Run(Dialog& dialog, const std::function<void(mfc::testing::Modal&)>& script) {
        mfc::testing::OnNextModal([&](mfc::testing::Modal& m) {
            script(m);
            if (dialog.m_hWnd != nullptr) m.Click(kCloseButton);
        });
        dialog.DoModal();
    }
};

}  // namespace tooltest
