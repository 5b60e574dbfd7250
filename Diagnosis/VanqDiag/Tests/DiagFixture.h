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
#include <string>
#include <vector>

namespace diagtest {

using mfc::testing::Modal;

// The program's application object, as the program has one.
inline CVanqDiagApp& App() {
    static CVanqDiagApp app;
    return app;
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
