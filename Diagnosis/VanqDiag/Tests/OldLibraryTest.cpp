// A library older than version 4.10 (the real one linked without its two direction functions):
// one box at start naming the later of the two missing rows, the library and the version that
// supplies it, in the user's language; no device is listed and Select stays disabled.
#include "DiagFixture.h"

namespace {

using namespace diagtest;

class OldLibrary : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        win32::SetSystemDirectoryForTesting(OLD_LIBRARY_DIR);
    }
};

TEST_F(OldLibrary, OneBoxNamesTheLastMissingFunctionAndItsVersionAndNoDeviceIsListed) {
    const std::pair<LANGID, const char*> cases[] = {
        {mfc::kEnglish, "Function <RynGetDioDirection> is not included in DLL file <vanq.dll>\n"
                        "This function is supported from Ver.4.10"},
        {mfc::kJapanese, "ライブラリ<vanq.dll>に関数<RynGetDioDirection>がありません。\n"
                         "この関数はバージョン 4.10 からサポートされています。"},
    };
    for (const auto& [language, expected] : cases) {
        SCOPED_TRACE(language);
        mfc::testing::SetLanguage(language);
        CString text;
        mfc::testing::AnswerNextBox(IDOK, &text);
        CVanqDiagDlg dialog;
        int devices = -1;
        bool select = true;
        Run(dialog, [&](Modal& m) {
            devices = m.Count(IDC_DEVICE_LIST);
            select = m.Enabled(IDC_SELECT);
        });
        EXPECT_EQ(text, expected);
        EXPECT_EQ(dialog.m_bApiBound, 0);
        EXPECT_EQ(devices, 0);
        EXPECT_FALSE(select);
    }
}

}  // namespace
