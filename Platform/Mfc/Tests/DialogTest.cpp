// Dialogs made from templates: the template of the user's language under the same ids, routing
// of clicks, list choices, radio groups, keys and the close box through the message map, data
// exchange, timers (also inside a nested box and file dialog), and an unknown control id.
#include "SampleDialog.h"

#include <cstdlib>

using mfc::testing::Modal;
using namespace sample;

namespace {

class DialogTest : public LayerTest {};

struct LanguageCase {
    LANGID language;
    const char* caption;
    const char* select;
    const char* input;
};

TEST_F(DialogTest, ShowsTheTemplateOfTheUserLanguageUnderTheSameIds) {
    const LanguageCase cases[] = {
        {mfc::kEnglish, "Calibration Wizard", "Select", "Analog Input Adjustment"},
        {mfc::kJapanese, "キャリブレーションウィザード", "選択", "アナログ入力調整"},
        {2057, "Calibration Wizard", "Select", "Analog Input Adjustment"},   // any other language reads English
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.language);
        mfc::testing::SetLanguage(c.language);
        SampleDlg dialog;
        CString caption, select, input, entry;
        bool checked = false;
        mfc::testing::OnNextModal([&](Modal& m) {
            caption = m.Caption();
            select = m.Text(kSelect);
            input = m.Text(kInput);
            entry = m.Item(kDevices, 1);
            checked = m.Checked(kInput) && !m.Checked(kOutput);
            m.End(IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(select, c.select);
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(entry, "RYN001  BRD-120");
        EXPECT_TRUE(checked);
        EXPECT_EQ(dialog.m_hWnd, nullptr) << "the program's object is unbound once the window is gone";
    }
}

TEST_F(DialogTest, RoutesClicksListChoicesRadioGroupsAndSlidersThroughTheMessageMap) {
    SampleDlg dialog;
    struct Seen {
        CString afterFirstClick, afterSecondClick;
        bool listEnabledWhileReleased = true;
        bool outputOnly = false, outputStaysChecked = false, loopbackKeepsRadios = false;
    } seen;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Click(kSelect);
        seen.afterFirstClick = m.Text(kSelect);
        seen.listEnabledWhileReleased = m.Enabled(kDevices);
        m.Click(kSelect);
        seen.afterSecondClick = m.Text(kSelect);
        m.Choose(kDevices, 1);
        m.Click(kOutput);
        seen.outputOnly = m.Checked(kOutput) && !m.Checked(kInput);
        m.Click(kOutput);
        seen.outputStaysChecked = m.Checked(kOutput);
        m.Click(kLoopback);
        seen.loopbackKeepsRadios = m.Checked(kLoopback) && m.Checked(kOutput);
        m.Slide(kSpeed, 7);
        m.Click(kExit);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(seen.afterFirstClick, "Release");
    EXPECT_FALSE(seen.listEnabledWhileReleased);
    EXPECT_EQ(seen.afterSecondClick, "Select");
    EXPECT_EQ(dialog.selections, std::vector<int>{1}) << "SetCurSel by the program sends no CBN_SELCHANGE";
    EXPECT_TRUE(seen.outputOnly);
    EXPECT_TRUE(seen.outputStaysChecked);
    EXPECT_TRUE(seen.loopbackKeepsRadios) << "a check box after the radio group is not part of it";
    EXPECT_EQ(dialog.scrolls, std::vector<int>{7}) << "SetPos by the program sends no WM_HSCROLL";
}

TEST_F(DialogTest, EnterEscapeAndTheCloseBoxEndTheDialogAsOkAndCancel) {
    struct Case {
        const char* action;
        void (mfc::testing::Window::*act)() const;
        int result;
    };
    const Case cases[] = {
        {"Enter", &mfc::testing::Window::PressEnter, IDOK},
        {"Escape", &mfc::testing::Window::PressEscape, IDCANCEL},
        {"close box", &mfc::testing::Window::CloseBox, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        SampleDlg dialog;
        mfc::testing::OnNextModal([&](Modal& m) { (m.*c.act)(); });
        EXPECT_EQ(dialog.DoModal(), c.result);
    }
}

TEST_F(DialogTest, ReadsTypedTextsAndTheEditableComboBoxText) {
    SampleDlg dialog;
    CString volts, typed;
    int selectionAfterTyping = 0, selectionOfEntry = -1;
    CString entryText;
    mfc::testing::OnNextModal([&](Modal& m) {
        auto* samples = static_cast<CComboBox*>(dialog.GetDlgItem(kSamples));
        for (const char* n : {"1", "100", "1000", "2000", "5000"}) {
            samples->AddString(n);
        }
        m.Type(kVolts, "2.5");
        dialog.GetDlgItemText(kVolts, volts);
        m.Type(kSamples, "250");
        samples->GetWindowText(typed);
        selectionAfterTyping = samples->GetCurSel();
        samples->SetCurSel(2);
        selectionOfEntry = samples->GetCurSel();
        samples->GetWindowText(entryText);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(volts, "2.5");
    EXPECT_EQ(typed, "250");
    EXPECT_EQ(std::atol(typed), 250);
    EXPECT_EQ(selectionAfterTyping, CB_ERR) << "a typed text is no entry of the list";
    EXPECT_EQ(selectionOfEntry, 2);
    EXPECT_EQ(entryText, "1000");
}

TEST_F(DialogTest, DataExchangeWritesAndReadsNumbersAndTextsOfControls) {
    class NumbersDlg : public SampleDlg {
    public:
        int blocks = 7;
        float clock = 2.5f;
        CString model = "BRD-137";

    protected:
        void DoDataExchange(CDataExchange* dx) override {
            SampleDlg::DoDataExchange(dx);
            DDX_Text(dx, kVolts, blocks);
            DDX_Text(dx, kSamples, clock);
            DDX_Text(dx, kModel, model);
        }
    };
    struct Case {
        const char* typed;
        int blocks;
    };
    const Case cases[] = {{"250", 250}, {"abc", 0}, {"-3", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NumbersDlg dialog;
        CString shown, shownClock, shownModel;
        mfc::testing::OnNextModal([&](Modal& m) {
            shown = m.Text(kVolts);
            shownClock = m.Text(kSamples);
            shownModel = m.Text(kModel);
            m.Type(kVolts, c.typed);
            m.Type(kSamples, "10.5");
            dialog.UpdateData(TRUE);
            m.End(IDOK);
        });
        dialog.DoModal();
        EXPECT_EQ(shown, "7");
        EXPECT_EQ(shownClock, "2.5");
        EXPECT_EQ(shownModel, "BRD-137");
        EXPECT_EQ(dialog.blocks, c.blocks);
        EXPECT_FLOAT_EQ(dialog.clock, 10.5f);
    }
}

TEST_F(DialogTest, AnUnknownControlIdIsANotedFaultAndNeverACrash) {
    class WrongBinding : public SampleDlg {
        void DoDataExchange(CDataExchange* dx) override {
            SampleDlg::DoDataExchange(dx);
            DDX_Control(dx, 4242, m_wrong);
        }
        CButton m_wrong;
    };
    WrongBinding dialog;
    int added = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        dialog.GetDlgItem(9999)->SetWindowText("nothing");
        added = static_cast<int>(dialog.SendDlgItemMessage(9998, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("nothing")));
        m.End(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(added, 0);
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_NE(faults[0].find("4242"), std::string::npos);
    EXPECT_NE(faults[1].find("9999"), std::string::npos);
    EXPECT_NE(faults[2].find("9998"), std::string::npos);
}

TEST_F(DialogTest, AMissingTemplateFailsDoModalWithMinusOne) {
    CDialog dialog(777);
    EXPECT_EQ(dialog.DoModal(), -1);
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("777"), std::string::npos);
}

TEST_F(DialogTest, EndDialogInOnInitDialogEndsBeforeTheLoopRuns) {
    class EndsAtOnce : public SampleDlg {
        BOOL OnInitDialog() override {
            SampleDlg::OnInitDialog();
            EndDialog(7);
            return TRUE;
        }
    };
    EndsAtOnce dialog;
    EXPECT_EQ(dialog.DoModal(), 7);   // no script is used: the loop never ran
}

TEST_F(DialogTest, TimersFireAtOnceOnDemandAndStopWithKillTimer) {
    SampleDlg dialog;
    dialog.startTimer = true;
    dialog.timerPeriod = 60000;
    bool fired = false, firedAfterKill = true, hasAfterKill = true;
    mfc::testing::OnNextModal([&](Modal& m) {
        fired = m.FireTimer(kTimer) && m.FireTimer(kTimer);
        dialog.KillTimer(kTimer);
        hasAfterKill = m.HasTimer(kTimer);
        firedAfterKill = m.FireTimer(kTimer);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_TRUE(fired);
    EXPECT_EQ(dialog.ticks, 2);
    EXPECT_FALSE(hasAfterKill);
    EXPECT_FALSE(firedAfterKill);
}

TEST_F(DialogTest, ATimerKeepsTickingInsideANestedBoxAndFileDialog) {
    SampleDlg dialog;
    dialog.startTimer = true;
    dialog.timerPeriod = 10;
    int ticksBeforeBox = 0, ticksInBox = 0, ticksInFileDialog = 0;
    CString boxText, fileCaption;
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::OnNextModal([&](Modal& box) {
            boxText = box.text;
            ticksBeforeBox = dialog.ticks;
            mfc::testing::RunEventsUntil([&] { return dialog.ticks >= ticksBeforeBox + 3; }, 2000);
            ticksInBox = dialog.ticks - ticksBeforeBox;
            box.Click(IDNO);
        });
        m.Click(kAsk);
        mfc::testing::OnNextModal([&](Modal& file) {
            fileCaption = file.caption;
            const int before = dialog.ticks;
            mfc::testing::RunEventsUntil([&] { return dialog.ticks >= before + 3; }, 2000);
            ticksInFileDialog = dialog.ticks - before;
            file.ChooseFile("/tmp/vanq-report");
        });
        m.Click(kSave);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(boxText, "Do you save adjustment data?");
    EXPECT_GE(ticksInBox, 3);
    EXPECT_EQ(dialog.answers, std::vector<int>{IDNO});
    EXPECT_EQ(fileCaption, "A settings result is saved at a file. ");
    EXPECT_GE(ticksInFileDialog, 3);
    EXPECT_EQ(dialog.savedPaths, std::vector<CString>{"/tmp/vanq-report.txt"}) << "a name without extension gets the default one";
}

TEST_F(DialogTest, MessageBoxButtonsKeysAndAnswersFollowTheBoxType) {
    struct Case {
        UINT type;
        std::vector<int> buttons;
        int escape;   // what Escape gives; 0: Escape does nothing
    };
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_YESNO, {IDYES, IDNO}, 0},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<int> present;
        mfc::testing::OnNextModal([&](Modal& box) {
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
                if (box.Exists(id)) {
                    present.push_back(id);
                }
            }
            box.PressEscape();
            if (c.escape == 0) {
                box.Click(IDNO);
            }
        });
        EXPECT_EQ(AfxMessageBox("text", c.type), c.escape == 0 ? IDNO : c.escape);
        std::sort(present.begin(), present.end());
        std::vector<int> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(present, expected);
    }
}

TEST_F(DialogTest, AnItemAppendedToTheSystemMenuReachesOnSysCommand) {
    class AboutDlg : public SampleDlg {
    public:
        std::vector<UINT> commands;

    protected:
        BOOL OnInitDialog() override {
            SampleDlg::OnInitDialog();
            CMenu* menu = GetSystemMenu(FALSE);
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, 0x10, "The version information of VanqCalF(&A)...");
            return TRUE;
        }
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_SYSCOMMAND) {
                commands.push_back(static_cast<UINT>(wParam & 0xFFF0));
            }
            return SampleDlg::WindowProc(message, wParam, lParam);
        }
    };
    AboutDlg dialog;
    int items = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        items = dialog.GetSystemMenu(FALSE)->GetMenuItemCount();
        m.ChooseSystemMenu(0x10);
        m.ChooseSystemMenu(SC_CLOSE);   // the default handling closes the dialog
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(dialog.commands, (std::vector<UINT>{0x10, SC_CLOSE}));
}

TEST_F(DialogTest, AModalWindowWithoutAScriptIsEndedAsAFault) {
    EXPECT_EQ(AfxMessageBox("unexpected", MB_YESNO), IDNO);
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("unexpected"), std::string::npos);
}

}  // namespace
