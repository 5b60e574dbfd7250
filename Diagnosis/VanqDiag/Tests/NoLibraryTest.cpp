// No library in the programs' folder: one box "No file : vanq.dll" (in Japanese for a Japanese
// user), then an empty device list; the kernel function of the report still binds, so no
// second box; Exit closes nothing.
#include "DiagFixture.h"

#include "DiagApiTable.h"

namespace {

using namespace diagtest;

class NoLibrary : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        static const std::string empty = PrivateFolder("no-library");
        win32::SetSystemDirectoryForTesting(empty.c_str());
    }
};

TEST_F(NoLibrary, OneBoxSaysTheFileIsMissingAndTheDialogRunsWithoutDevices) {
    const std::pair<LANGID, const char*> cases[] = {
        {mfc::kEnglish, "No file : vanq.dll"},
        {mfc::kJapanese, "次のファイルがありません。<vanq.dll>"},
    };
    for (const auto& [language, expected] : cases) {
        SCOPED_TRACE(language);
        mfc::testing::SetLanguage(language);
        CString text;
        mfc::testing::AnswerNextBox(IDOK, &text);
        CVanqDiagDlg dialog;
        int devices = -1;
        Run(dialog, [&](Modal& m) {
            devices = m.Count(IDC_DEVICE_LIST);
            EXPECT_FALSE(m.Enabled(IDC_SELECT));
            m.Slide(IDC_SPEED, 2);      // starts the timer: its tick has nothing to do
            m.FireTimer(kPanelTimer);
        });
        EXPECT_EQ(text, expected);
        EXPECT_EQ(devices, 0);
        EXPECT_EQ(diag::RynInit.proc, nullptr);
        EXPECT_TRUE(diag::GlobalMemoryStatusEx) << "the kernel function binds without the library";
    }
}

}  // namespace
