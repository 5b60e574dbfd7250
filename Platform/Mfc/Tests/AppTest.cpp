// The application object: the layer's main hands InitInstance the command line unchanged
// (arguments joined by one blank, trailing blanks and quotes kept) and the program's name,
// which message boxes show as their caption; InitInstance runs the main dialog modally.
#include "SampleDialog.h"

using mfc::testing::Modal;

namespace {

class DialogApp : public CWinApp {
public:
    CString line;
    INT_PTR result = 0;
    CString boxCaption;

    BOOL InitInstance() override {
        line = m_lpCmdLine;
        sample::SampleDlg dialog;
        m_pMainWnd = &dialog;
        mfc::testing::OnNextModal([&](Modal& m) {
            mfc::testing::OnNextModal([&](Modal& box) {
                boxCaption = box.caption;
                box.Click(IDCANCEL);
            });
            m.Click(sample::kAsk);
            m.Click(sample::kExit);
        });
        result = dialog.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;
    }
};

class AppTest : public sample::LayerTest {};

TEST_F(AppTest, InitInstanceGetsTheCommandLineUnchangedAndRunsTheDialog) {
    struct Case {
        std::vector<const char*> argv;
        const char* line;
    };
    const Case cases[] = {
        {{"/usr/bin/VanqCalF", "RYN000"}, "RYN000"},
        {{"/usr/bin/VanqCalF"}, ""},
        {{"/usr/bin/VanqCalF", "RYN000 "}, "RYN000 "},
        {{"/usr/bin/VanqCalF", "\"RYN000\""}, "\"RYN000\""},
        {{"/usr/bin/VanqDiag", "RYN000", "/r"}, "RYN000 /r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DialogApp app;
        ASSERT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(AfxWinMain(static_cast<int>(c.argv.size()), const_cast<char**>(c.argv.data())), 0);
        EXPECT_EQ(app.line, c.line);
        EXPECT_EQ(app.result, IDCANCEL);
        EXPECT_EQ(app.boxCaption, CString(c.argv[0]).Mid(9));
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

}  // namespace
