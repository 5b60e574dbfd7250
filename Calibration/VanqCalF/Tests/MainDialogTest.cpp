// The main dialog against the scripted library: start-up with a command line, the device list
// of at most 127 entries, Select and Release with the radio buttons by channel counts, a failed
// open, the model defaults, the wizards offered by the counts, Exit and the close box closing
// the device and Enter and Escape not; the About box; the resources; screenshots.
#include "CalFixture.h"

#include <filesystem>

namespace {

using caltest::App;
using caltest::CalTest;
using caltest::Modal;
using caltest::Runs;

// The lambda handed to Run or OnNextModal plays the user while a dialog is up. Expectations placed
// after it read what the scripted library recorded in lib, so a test that repeats a scenario must
// clear lib->calls or count across all rounds.
class MainDialog : public CalTest {
protected:
    // The cast is unchecked, so pass only a Modal whose window is a CVanqCalFDlg, not the one an
    // About handler receives.
    static CVanqCalFDlg& Dlg(Modal& m) { return *static_cast<CVanqCalFDlg*>(m.Wnd()); }
    // The IDC_SELECT button toggles between Select and Release. Call this only while no device is
    // open, since otherwise the click would release the open one.
    static void SelectEntry(Modal& m, int entry) {
        m.Choose(IDC_DEVICE_LIST, entry);
        m.Click(IDC_SELECT);
    }
    // Compares whole recorded entries, so "RynInit RYN001" counts for RYN001 alone. Failed opens
    // are counted too.
    int Inits(const std::string& name) const {
        const auto names = lib->Names();
        return static_cast<int>(std::count(names.begin(), names.end(), "RynInit " + name));
    }
};

TEST_F(MainDialog, CommandLineOpensTheDeviceItNamesInAnyCaseAndNothingElse) {
    struct Case {
        const char* line;
        int entry;
        bool opened;
    };
    // Only the letter case is forgiven: a trailing blank or surrounding quotes stop the name from
    // matching, and the dialog then starts at entry 0 with nothing open.
    const Case cases[] = {{"", 0, false}, {"ryn001", 1, true}, {"RYN001 ", 0, false}, {"\"RYN001\"", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, the RynInit and RynExit left by the "ryn001" row would spoil the zero
        // counts expected of the rows after it.
        lib->calls.clear();
        App().SetCommandLine(c.line);
        // The starting values -2 and -1 match no row, so a handler that never ran cannot pass
        // unnoticed.
        int entry = -2;
        LONG selected = -1;
        CString button, model;
        // Registered before InitInstance, which shows the dialog and returns only once it has
        // ended. The handler therefore copies the control states into locals for the checks below.
        mfc::testing::OnNextModal([&](Modal& m) {
            entry = m.Selection(IDC_DEVICE_LIST);
            selected = Dlg(m).m_bSelected;
            button = m.Text(IDC_SELECT);
            model = m.Text(IDC_MODEL);
            m.Click(IDC_EXIT);
        });
        // In MFC a FALSE return ends the program without entering the message loop, which is right
        // once the dialog has closed.
        EXPECT_FALSE(App().InitInstance());
        EXPECT_EQ(entry, c.entry);
        EXPECT_EQ(selected, c.opened ? 1 : 0);
        EXPECT_EQ(button, c.opened ? "Release" : "Select");
        EXPECT_EQ(model, c.opened ? "BRD-106" : "");
        // The command line says "ryn001" but the open is counted under "RYN001": the device's own
        // spelling reaches the library.
        EXPECT_EQ(Inits("RYN001"), c.opened ? 1 : 0);
        EXPECT_EQ(lib->Of("RynExit").size(), c.opened ? 1u : 0u) << "Exit closes the open device";
    }
}

TEST_F(MainDialog, ListsAtMost127DevicesAndNoneLeavesSelectDisabled) {
    lib->devices.clear();
    // One board more than the limit, RYN000 to RYN127. The last one must drop out, which leaves
    // RYN126 at index 126.
    for (int i = 0; i < 128; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "RYN%03d", i);
        lib->devices.push_back(caltest::Board(name, "BRD-114", 32, 2));
    }
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 127);
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 126), "RYN126  BRD-114");
        // The list shows name and model together, while m_DeviceNames keeps the bare name.
        EXPECT_EQ(Dlg(m).m_DeviceNames[126], "RYN126");
        EXPECT_TRUE(m.Enabled(IDC_SELECT));
    });
    // Exactly 127 queries show that the enumeration stops at the limit and does not ask for a
    // 128th name.
    EXPECT_EQ(lib->Of("RynQueryDeviceName").size(), 127u);

    lib->devices.clear();
    CVanqCalFDlg empty;
    Run(empty, [&](Modal& m) {
        EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 0);
        EXPECT_FALSE(m.Enabled(IDC_SELECT));
        EXPECT_FALSE(m.Enabled(IDC_START_ADJUSTMENT));
        EXPECT_FALSE(m.Enabled(IDC_FACTORY_SETTING));
        EXPECT_TRUE(m.Checked(IDC_AI_ADJUSTMENT));
        EXPECT_FALSE(m.Checked(IDC_AO_ADJUSTMENT));
    });
}

TEST_F(MainDialog, RadioButtonsFollowTheChannelCounts) {
    struct Case {
        WORD ai, ao;
        bool aiEnabled, aoEnabled;
        bool aiChecked, aoChecked;
    };
    // Before Select the input button is checked; the last row keeps that.
    const Case cases[] = {
        {0, 0, false, false, true, false},
        {0, 2, false, true, false, true},
        {16, 0, true, false, true, false},
        {16, 2, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ai) + " inputs, " + std::to_string(c.ao) + " outputs");
        lib->devices[0].aiChannels = c.ai;
        lib->devices[0].aoChannels = c.ao;
        CVanqCalFDlg dialog;
        Run(dialog, [&](Modal& m) {
            // With {0, 2} the input button is disabled, so the check moves to the output button.
            // With {0, 0} neither is enabled and the check stays where it was.
            SelectEntry(m, 0);
            EXPECT_EQ(m.Enabled(IDC_AI_ADJUSTMENT), c.aiEnabled);
            EXPECT_EQ(m.Enabled(IDC_AO_ADJUSTMENT), c.aoEnabled);
            EXPECT_EQ(m.Checked(IDC_AI_ADJUSTMENT), c.aiChecked);
            EXPECT_EQ(m.Checked(IDC_AO_ADJUSTMENT), c.aoChecked);
            EXPECT_TRUE(m.Enabled(IDC_START_ADJUSTMENT));
            EXPECT_FALSE(m.Enabled(IDC_DEVICE_LIST));
            EXPECT_EQ(m.Text(IDC_SELECT), "Release");
            EXPECT_EQ(m.Text(IDC_MODEL), "BRD-114");
            // Drops what earlier rows recorded, so the comparison covers just the two clicks
            // below.
            Runs().clear();
            m.Click(IDC_START_ADJUSTMENT);
            m.Click(IDC_FACTORY_SETTING);
            // {0, 2} expects "ao", "factory" and {16, 2} expects "ai", "factory". {0, 0} expects
            // an empty list even though the start button is enabled.
            const std::vector<std::string> runs =
                c.ai == 0 && c.ao == 0 ? std::vector<std::string>{} : std::vector<std::string>{c.aiChecked ? "ai" : "ao", "factory"};
            EXPECT_EQ(Runs(), runs) << "a device with nothing to adjust runs nothing";

            // Release returns the dialog to its idle state.
            m.Click(IDC_SELECT);
            EXPECT_EQ(m.Text(IDC_SELECT), "Select");
            EXPECT_EQ(m.Text(IDC_MODEL), "");
            EXPECT_TRUE(m.Enabled(IDC_DEVICE_LIST));
            // Both radio buttons come back whatever the counts were, even after the {0, 0} row
            // that had disabled them.
            EXPECT_TRUE(m.Enabled(IDC_AI_ADJUSTMENT));
            EXPECT_TRUE(m.Enabled(IDC_AO_ADJUSTMENT));
            EXPECT_FALSE(m.Enabled(IDC_START_ADJUSTMENT));
            EXPECT_EQ(Dlg(m).m_bSelected, 0);
        });
        EXPECT_EQ(lib->Of("RynExit").size(), 1u) << "Release closed it; Exit had nothing to close";
        lib->calls.clear();
    }
}

TEST_F(MainDialog, AFailedChannelQueryCountsAsNoChannelsForTheRadiosButAsSomeForTheButtons) {
    lib->fail["RynGetAiMaxChannels"] = 20097;
    lib->fail["RynGetAoMaxChannels"] = 20097;
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        // A failed query is stored as -1, distinct from a true count of 0. It enables no radio
        // button, yet the wizards still run, where the {0, 0} device of the previous test ran
        // none.
        EXPECT_EQ(Dlg(m).m_AiChannels, -1);
        EXPECT_FALSE(m.Enabled(IDC_AI_ADJUSTMENT));
        EXPECT_FALSE(m.Enabled(IDC_AO_ADJUSTMENT));
        m.Click(IDC_START_ADJUSTMENT);
        m.Click(IDC_FACTORY_SETTING);
        EXPECT_EQ(Runs(), (std::vector<std::string>{"ai", "factory"}));
    });
}

TEST_F(MainDialog, AFailedOpenShowsTheLibrarysTextAndLeavesSelect) {
    lib->devices[1].initResult = 20003;
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 1);
        EXPECT_EQ(m.Text(IDC_ERROR_TEXT), "error text 20003");
        EXPECT_EQ(m.Text(IDC_SELECT), "Select");
        EXPECT_FALSE(m.Enabled(IDC_DEVICE_LIST));
        EXPECT_FALSE(m.Enabled(IDC_START_ADJUSTMENT));
        EXPECT_EQ(Dlg(m).m_bSelected, 0);
        // The list stays disabled after the failure, so the retry clicks Select directly and does
        // not go through SelectEntry.
        lib->devices[1].initResult = 0;
        m.Click(IDC_SELECT);   // the same entry again
        EXPECT_EQ(m.Text(IDC_ERROR_TEXT), "");
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-106");
    });
    // One failed attempt and one successful attempt.
    EXPECT_EQ(Inits("RYN001"), 2);
}

TEST_F(MainDialog, SelectAppliesTheHeldConditionsThenLoadsTheModelsDefaults) {
    lib->devices.push_back(caltest::Board("RYN003", "BRD-173", 8, 0));
    // Values unlike the defaults, so the test can tell what was sent from what was loaded later.
    // Select sends 55 as it stands and channel 2 as 3, one more than the index; afterwards the
    // engine holds 1000 and channel 0.
    g_Calib.m_AiCalib.m_Channel = 2;
    g_Calib.m_AiCalib.m_lStopTimes = 55;
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        // Applied with what the engine held, then the model's defaults for the next apply.
        EXPECT_EQ(lib->Of("RynSetAiStopTimes"), (std::vector<calscript::Call>{{"RynSetAiStopTimes", {1, 55}}}));
        EXPECT_EQ(lib->Of("RynSetAiChannels"), (std::vector<calscript::Call>{{"RynSetAiChannels", {1, 3}}}));
        EXPECT_EQ(g_Calib.m_AiCalib.m_lStopTimes, 1000);
        EXPECT_EQ(g_Calib.m_AiCalib.m_bSequence, 1);
        EXPECT_EQ(g_Calib.m_AiCalib.m_Channel, 0);
        // BRD-114's default is 0, so a 5 that survives the next Select proves that BRD-173 loaded
        // no defaults.
        g_Calib.m_AiCalib.m_Channel = 5;   // as a wizard would leave it
        m.Click(IDC_SELECT);
        SelectEntry(m, 3);
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-173");
        EXPECT_EQ(g_Calib.m_AiCalib.m_lStopTimes, 1000) << "a model not listed keeps the former conditions";
        EXPECT_EQ(g_Calib.m_AiCalib.m_bSequence, 1);
        EXPECT_EQ(g_Calib.m_AiCalib.m_Channel, 5);
        EXPECT_STREQ(g_DevInfo.m_szDevice, "BRD-173");
        EXPECT_EQ(g_DevInfo.m_Id, 1);
    });
}

TEST_F(MainDialog, ExitAndTheCloseBoxCloseTheDeviceEnterAndEscapeDoNot) {
    struct Case {
        const char* how;
        std::function<void(Modal&)> end;
        size_t exits;
    };
    const Case cases[] = {
        {"Exit", [](Modal& m) { m.Click(IDC_EXIT); }, 1},
        {"close box", [](Modal& m) { m.CloseBox(); }, 1},
        {"Enter", [](Modal& m) { m.PressEnter(); }, 0},
        {"Escape", [](Modal& m) { m.PressEscape(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        lib->calls.clear();
        CVanqCalFDlg dialog;
        // Each row's own action ends the dialog, so the handler is registered directly and DoModal
        // called by hand.
        mfc::testing::OnNextModal([&](Modal& m) {
            SelectEntry(m, 0);
            // Windows lets Enter press a focused push button, which would test that button and not
            // the dialog's handling of Enter.
            m.Focus(IDC_AI_ADJUSTMENT);   // no push button has the focus
            c.end(m);
        });
        dialog.DoModal();
        EXPECT_EQ(dialog.m_hWnd, nullptr) << "the dialog ended";
        EXPECT_EQ(lib->Of("RynExit").size(), c.exits);
        // g_Calib outlives the dialog, so a device left open by Enter or Escape would still be
        // open in the next row. The close comes after the RynExit count, so it cannot affect it.
        if (c.exits == 0) g_Calib.Close();
    }
}

TEST_F(MainDialog, TheAboutBoxOpensFromTheSystemMenuInJapaneseAlone) {
    for (LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        SCOPED_TRACE(language);
        mfc::testing::SetLanguage(language);
        CVanqCalFDlg dialog;
        CString caption;
        Run(dialog, [&](Modal& m) {
            // The inner handler must be in place before the menu command, because the About box
            // runs modally inside that call.
            mfc::testing::OnNextModal([&](Modal& about) {
                caption = about.Caption();
                about.Click(IDOK);
            });
            m.ChooseSystemMenu(IDM_ABOUTBOX);
        });
        // The same Japanese caption is expected in both rounds, since the box has no English
        // version to show.
        EXPECT_EQ(caption, "VanqCalFのﾊﾞｰｼﾞｮﾝ情報");
    }
}

TEST(CalResources, TheOneFaultIsTheAboutBoxMissingInEnglish) {
    CVanqCalFDlg dialog;   // registers the program's resources
    // Matches the whole list, so a new resource fault fails here, and so does adding the English
    // dialog until this expectation is changed.
    EXPECT_EQ(mfc::CheckResources(), std::vector<std::string>{"dialog 100: missing in English"});
}

TEST_F(MainDialog, ScreenshotsIdleOpenAndAboutInBothLanguages) {
    // Succeeds quietly if the directory already exists and throws if it cannot be created.
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        mfc::testing::SetLanguage(language);
        const std::string suffix = language == mfc::kJapanese ? "-ja" : "-en";
        CVanqCalFDlg dialog;
        Run(dialog, [&](Modal& m) {
            // SCREENSHOT_DIR has to be a string literal, as it is joined to the next literal at
            // compile time. The suffix then gives names such as calf-idle-en.png and
            // calf-idle-ja.png.
            EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/calf-idle" + suffix + ".png"));
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            SelectEntry(m, 0);
            EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/calf-open" + suffix + ".png"));
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            mfc::testing::OnNextModal([&](Modal& about) {
                EXPECT_TRUE(about.SavePng(SCREENSHOT_DIR "/calf-about" + suffix + ".png"));
                EXPECT_EQ(about.TextProblems(), std::vector<std::string>{});
                about.Click(IDOK);
            });
            m.ChooseSystemMenu(IDM_ABOUTBOX);
        });
    }
}

}  // namespace
