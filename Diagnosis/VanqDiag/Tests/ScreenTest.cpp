// The main dialog as the user sees it, in English and Japanese: the resources are sound, no text
// is clipped or drawn as boxes, and the window is saved as PNG idle and with the panel running on
// a class-B example board (under screenshots/ in the tests' build folder).
#include "DiagFixture.h"

#include "DeviceList.h"
#include "Resources.h"
#include "VanqApi/Testing.h"

namespace {

using namespace diagtest;

class Screen : public DiagTest {
protected:
    void TearDown() override {
        vanq::testing::Shutdown();
        DiagTest::TearDown();
    }
};

TEST_F(Screen, TheResourcesAreSoundInBothLanguages) {
    RegisterDiagResources();
    EXPECT_EQ(mfc::CheckResources(), std::vector<std::string>{});
}

TEST_F(Screen, IdleAndRunningInBothLanguagesWithNoTextClipped) {
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
    vanq::testing::Restart(setup);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const std::pair<LANGID, const char*> languages[] = {{mfc::kEnglish, "en"}, {mfc::kJapanese, "ja"}};
    for (const auto& [language, suffix] : languages) {
        SCOPED_TRACE(suffix);
        mfc::testing::SetLanguage(language);
        CVanqDiagDlg dialog;
        Run(dialog, [&, suffix = suffix](Modal& m) {
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            EXPECT_TRUE(m.SavePng(std::string(SCREENSHOT_DIR "/vanqdiag-idle-") + suffix + ".png"));
            m.Click(IDC_SELECT);
            m.Click(IDC_WAVE_SIN);
            m.Click(IDC_DO_BIT0 + 1);
            for (int i = 0; i < 30; ++i) m.FireTimer(kPanelTimer);
            mfc::testing::RunEvents(50);
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            EXPECT_TRUE(m.SavePng(std::string(SCREENSHOT_DIR "/vanqdiag-running-") + suffix + ".png"));
        });
    }
}

}  // namespace
