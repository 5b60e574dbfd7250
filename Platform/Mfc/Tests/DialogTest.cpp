// Dialogs made from templates: the template of the user's language under the same ids, routing
// of clicks, list choices, radio groups, keys (Enter on a focused push button) and the close box
// through the message map, the focus after OnInitDialog, data exchange and a field that cannot
// be read, EN_CHANGE, combo box lookups and item data, timers (also inside a nested box and file
// dialog), message boxes' captions and icons, texts of a wide-character program, and an unknown
// control id.
#include "SampleDialog.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>

using mfc::testing::Modal;
using namespace sample;

namespace {

class DialogTest : public LayerTest {};

// One row: the language set before the dialog opens and the three texts that its template must
// then show.
struct LanguageCase {
    LANGID language;
    const char* caption;
    const char* select;
    const char* input;
};

// The script given to OnNextModal runs inside DoModal, while the window exists. It copies what it
// sees into locals, and the expectations compare them after the window is gone.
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
            // Entries count from zero, so this is the second device in the list.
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
    // Each flag starts at the opposite of what is expected, so a script that did not run would
    // fail the test and not pass it by default.
    struct Seen {
        CString afterFirstClick, afterSecondClick;
        bool listEnabledWhileReleased = true;
        bool outputOnly = false, outputStaysChecked = false, loopbackKeepsRadios = false;
    } seen;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Click(kSelect);
        seen.afterFirstClick = m.Text(kSelect);
        seen.listEnabledWhileReleased = m.Enabled(kDevices);
        // The second click on the same button selects the device again, which changes the text
        // back from "Release" to "Select".
        m.Click(kSelect);
        seen.afterSecondClick = m.Text(kSelect);
        m.Choose(kDevices, 1);
        m.Click(kOutput);
        seen.outputOnly = m.Checked(kOutput) && !m.Checked(kInput);
        // A radio button that is already checked stays checked when clicked again, whereas a check
        // box would toggle.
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
    // Comparing the whole vector also checks the number of notifications: a further one, sent for
    // a selection made by the program, would add a second element.
    EXPECT_EQ(dialog.selections, std::vector<int>{1}) << "SetCurSel by the program sends no CBN_SELCHANGE";
    EXPECT_TRUE(seen.outputOnly);
    EXPECT_TRUE(seen.outputStaysChecked);
    EXPECT_TRUE(seen.loopbackKeepsRadios) << "a check box after the radio group is not part of it";
    EXPECT_EQ(dialog.scrolls, std::vector<int>{7}) << "SetPos by the program sends no WM_HSCROLL";
}

TEST_F(DialogTest, EnterEscapeAndTheCloseBoxEndTheDialogAsOkAndCancel) {
    struct Case {
        const char* action;
        // A pointer to member function lets one loop perform three different user actions; the
        // script applies it to the open dialog with (m.*c.act)().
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
        // The cast is unchecked and relies on kSamples being a combo box in the template.
        auto* samples = static_cast<CComboBox*>(dialog.GetDlgItem(kSamples));
        for (const char* n : {"1", "100", "1000", "2000", "5000"}) {
            // Entry 2 is "1000" whether the list keeps the order of insertion or sorts its entries
            // as text, so the index used below holds in both cases.
            samples->AddString(n);
        }
        m.Type(kVolts, "2.5");
        dialog.GetDlgItemText(kVolts, volts);
        m.Type(kSamples, "250");
        samples->GetWindowText(typed);
        // Typing "250" matches none of the five entries, so no index can be given. The variable
        // starts at 0, a valid index, so that CB_ERR can only come from this call.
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

// The sample dialog with members bound by DDX: a count in the volts edit, a clock in the
// editable combo box, a text in the model static.
class NumbersDlg : public SampleDlg {
public:
    // These defaults are what the controls show when the dialog opens, because the first data
    // exchange writes the members into the controls.
    int blocks = 7;
    float clock = 2.5f;
    CString model = "BRD-137";

protected:
    // The order of these calls is the order of reading: volts, then samples, then model. A field
    // that cannot be read ends the exchange, so the ones below it keep their old values; a test
    // further down depends on this order.
    void DoDataExchange(CDataExchange* dx) override {
        SampleDlg::DoDataExchange(dx);
        DDX_Text(dx, kVolts, blocks);
        DDX_Text(dx, kSamples, clock);
        DDX_Text(dx, kModel, model);
    }
};

TEST_F(DialogTest, DataExchangeWritesAndReadsNumbersAndTextsOfControls) {
    NumbersDlg dialog;
    CString shown, shownClock, shownModel;
    std::vector<int> read;
    mfc::testing::OnNextModal([&](Modal& m) {
        shown = m.Text(kVolts);
        shownClock = m.Text(kSamples);
        shownModel = m.Text(kModel);
        // Typed once before the loop, so each UpdateData below also reads 10.5 into clock along
        // with the number being tried.
        m.Type(kSamples, "10.5");
        // The values cover a plain number, a minus sign, blanks on both sides, a plus sign and the
        // largest 32-bit int. " 12 " must read as 12 and "+8" as 8.
        for (const char* typed : {"250", "-3", " 12 ", "+8", "2147483647"}) {
            m.Type(kVolts, typed);
            // TRUE copies from the controls to the members; FALSE would go the other way and
            // overwrite the typed text.
            EXPECT_TRUE(dialog.UpdateData(TRUE)) << typed;
            read.push_back(dialog.blocks);
        }
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(shown, "7");
    EXPECT_EQ(shownClock, "2.5");
    EXPECT_EQ(shownModel, "BRD-137");
    EXPECT_EQ(read, (std::vector<int>{250, -3, 12, 8, 2147483647}));
    EXPECT_FLOAT_EQ(dialog.clock, 10.5f);
}

// Each row goes through the failure twice, first by a direct UpdateData and then by pressing OK,
// and finally enters a valid number to show that the dialog recovers.
TEST_F(DialogTest, ANumberFieldThatCannotBeReadFailsWithTheFrameworksBoxInTheUsersLanguage) {
    struct Case {
        LANGID language;
        int field;
        const char* typed;
        const char* box;
    };
    // The rejected integers are letters, an empty field, digits followed by letters, and
    // 2147483648, which is one more than a 32-bit int holds. The combo box is bound to a float and
    // so gets the other wording.
    const Case cases[] = {
        {mfc::kEnglish, kVolts, "abc", "Please enter an integer."},
        {mfc::kEnglish, kVolts, "", "Please enter an integer."},
        {mfc::kEnglish, kVolts, "12abc", "Please enter an integer."},
        {mfc::kEnglish, kVolts, "2147483648", "Please enter an integer."},
        {mfc::kEnglish, kSamples, "fast", "Please enter a number."},
        {mfc::kJapanese, kVolts, "abc", "整数を入力してください。"},
        {mfc::kJapanese, kVolts, "", "整数を入力してください。"},
        {mfc::kJapanese, kSamples, "", "数値を入力してください。"},
    };
    // The application object must live through the loop, since its name is the caption expected on
    // each box.
    CWinApp app("VanqSpec");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + std::to_string(c.field));
        mfc::testing::SetLanguage(c.language);
        NumbersDlg dialog;
        BOOL updated = TRUE;
        int focusedAfterUpdate = 0, focusedAfterOk = 0;
        CString box, caption;
        UINT type = 0;
        mfc::testing::OnNextModal([&](Modal& m) {
            m.Type(c.field, c.typed);
            // The box opens inside UpdateData, which does not return until it is answered. Its
            // script therefore has to be registered before the call.
            mfc::testing::OnNextModal([&](Modal& b) {
                box = b.text;
                caption = b.caption;
                type = b.type;
                b.Click(IDOK);
            });
            updated = dialog.UpdateData(TRUE);
            focusedAfterUpdate = m.Focused();
            // Moving the focus away first makes the next check meaningful: focusedAfterOk can
            // equal the field only if the failed OK put the focus back there.
            m.Focus(kDevices);
            // Pressing Enter below brings up a second box, which needs an answer of its own
            // because the script above served only the first.
            mfc::testing::AnswerNextBox(IDOK);
            m.PressEnter();   // OK, which stays open
            focusedAfterOk = m.Focused();
            // "42" is valid both as an int and as a float, so the same text repairs whichever
            // field the row spoiled.
            m.Type(c.field, "42");
            m.PressEnter();   // now it closes
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_FALSE(updated);
        EXPECT_EQ(box, c.box);
        EXPECT_EQ(caption, "VanqSpec");
        // The type also carries the button flags, so the mask leaves just the icon bits for the
        // comparison.
        EXPECT_EQ(type & MB_ICONMASK, MB_ICONEXCLAMATION);
        EXPECT_EQ(focusedAfterUpdate, c.field);
        EXPECT_EQ(focusedAfterOk, c.field);
        // The model text was not edited, so a successful reading at the end gives back the value
        // the dialog started with.
        EXPECT_EQ(dialog.model, "BRD-137");
        if (c.field == kVolts) {
            EXPECT_EQ(dialog.blocks, 42);
        } else {
            EXPECT_FLOAT_EQ(dialog.clock, 42.0f);
        }
    }
}

// The first of the three fields is made unreadable while the two after it hold new, valid
// contents. If reading went on past the failure, clock would become 9.5 and model "BRD-120".
TEST_F(DialogTest, ReadingStopsAtTheFailingFieldAndLeavesTheMembersAfterItAsTheyWere) {
    NumbersDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Type(kVolts, "x");
        m.Type(kSamples, "9.5");
        // The model is a static text that a user cannot type into, so the program changes it.
        dialog.SetDlgItemText(kModel, "BRD-120");
        mfc::testing::AnswerNextBox(IDOK);
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        m.End(IDCANCEL);
    });
    dialog.DoModal();
    EXPECT_EQ(dialog.blocks, 7);
    EXPECT_FLOAT_EQ(dialog.clock, 2.5f);
    EXPECT_EQ(dialog.model, "BRD-137");
}

TEST_F(DialogTest, EnterPressesThePushButtonWithTheFocusAndOtherwiseTheDefaultButton) {
    // A row names the control that has the focus when Enter is pressed and what must follow from
    // it.
    struct Case {
        int focus;
        int result;              // what ends the dialog after Enter; 0: it stays open
        const char* selectText;  // the Select button's text after Enter
    };
    const Case cases[] = {
        {kSelect, 0, "Release"},       // Select's own handler runs; the dialog stays
        {kExit, IDCANCEL, "Select"},   // Exit ends the dialog with its own result
        {kVolts, IDOK, "Select"},      // an edit: the default button, OK
        {kDevices, IDOK, "Select"},
        {kLoopback, IDOK, "Select"},   // a check box is no push button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        SampleDlg dialog;
        CString select;
        mfc::testing::OnNextModal([&](Modal& m) {
            m.Focus(c.focus);
            m.PressEnter();
            // This is read even when Enter has already ended the dialog. The "Select" expected for
            // Exit shows that the controls can still be read until the script returns.
            select = m.Text(kSelect);
            if (c.result == 0) {
                // Only the Select row leaves the dialog open, so the script has to end it. 77
                // differs from IDOK and IDCANCEL, so DoModal returning 77 proves that Enter did
                // not end the dialog.
                m.End(77);
            }
        });
        EXPECT_EQ(dialog.DoModal(), c.result == 0 ? 77 : c.result);
        EXPECT_EQ(select, c.selectText);
    }
}

TEST_F(DialogTest, OnInitDialogFocusesTheFirstControlUnlessItSetTheFocusItselfAndReturnedFalse) {
    class FocusDlg : public SampleDlg {
    public:
        // Must be set before DoModal, because OnInitDialog reads it while the window is being set
        // up.
        bool goToVolts = false;

    protected:
        BOOL OnInitDialog() override {
            SampleDlg::OnInitDialog();
            if (!goToVolts) {
                // TRUE asks the framework to focus the first control itself, here the device list.
                return TRUE;
            }
            GotoDlgCtrl(GetDlgItem(kVolts));
            // FALSE tells the framework that the focus is already set. With TRUE it would move the
            // focus from the volts edit to the first control.
            return FALSE;
        }
    };
    for (bool goToVolts : {false, true}) {
        SCOPED_TRACE(goToVolts);
        FocusDlg dialog;
        dialog.goToVolts = goToVolts;
        int focused = 0;
        bool programObject = false;
        mfc::testing::OnNextModal([&](Modal& m) {
            focused = m.Focused();
            // Pointers are compared, not ids: GetFocus must return the very object that GetDlgItem
            // gives for the control with the focus.
            programObject = CWnd::GetFocus() == dialog.GetDlgItem(focused);
            m.End(IDOK);
        });
        dialog.DoModal();
        EXPECT_EQ(focused, goToVolts ? kVolts : kDevices);
        EXPECT_TRUE(programObject) << "GetFocus gives the program's object of the control";
    }
}

// Notes the edit's text at each EN_CHANGE.
class ChangesDlg : public SampleDlg {
public:
    std::vector<CString> seen;

protected:
    // The text is fetched at the moment of the notification, so the vector keeps the order and
    // repeats of changes that a later reading of the edit could not show.
    afx_msg void OnVoltsChange() {
        CString text;
        GetDlgItemText(kVolts, text);
        seen.push_back(text);
    }
    DECLARE_MESSAGE_MAP()
};

// Naming SampleDlg as the base passes messages not listed here on to its map, so the sample
// dialog's own handlers keep working.
BEGIN_MESSAGE_MAP(ChangesDlg, SampleDlg)
    ON_EN_CHANGE(kVolts, &ChangesDlg::OnVoltsChange)
END_MESSAGE_MAP()

TEST_F(DialogTest, AnEditReportsEveryChangeOfItsTextAlsoThoseOfTheProgram) {
    ChangesDlg dialog;
    // The text is changed in three ways: by id from the program, by the user's typing, and through
    // the control's object. Each adds one entry, and the typed "2.5" counts as a single change,
    // not one per character.
    mfc::testing::OnNextModal([&](Modal& m) {
        dialog.SetDlgItemText(kVolts, "1.5");
        m.Type(kVolts, "2.5");
        dialog.GetDlgItem(kVolts)->SetWindowText("3.5");
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(dialog.seen, (std::vector<CString>{"1.5", "2.5", "3.5"}));
}

// A read-only edit given many texts between two paints (a count shown at every event) reads
// back and is drawn with the last one, whether its window's events run or a picture is asked
// for at once, and its parent hears of every setting, the same text again included. Made
// editable, it takes the user's typing; closed with a text not yet laid out, nothing is left.
TEST_F(DialogTest, AReadOnlyEditShowsTheLastTextItWasGivenAndReportsEverySetting) {
    // The window as Qt draws it now, with no help from the layer.
    const auto raw = [] { return QApplication::activeModalWidget()->grab().toImage(); };
    ChangesDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        auto* volts = static_cast<CEdit*>(dialog.GetDlgItem(kVolts));
        volts->SetReadOnly(TRUE);
        // Emptying the edit and letting events run gives a picture of the blank state to compare
        // with. The setting is itself reported and is the first entry in the expected list.
        dialog.SetDlgItemText(kVolts, "");
        mfc::testing::RunEvents(20);
        const QImage blank = raw();
        // No events run between the three settings, so any drawing put off until later has to end
        // up with "333" and not with an earlier text.
        for (const char* text : {"1", "22", "333"}) dialog.SetDlgItemText(kVolts, text);
        EXPECT_EQ(m.Text(kVolts), "333") << "read back at once";
        mfc::testing::RunEvents(20);
        const QImage afterEvents = raw();
        EXPECT_NE(afterEvents, blank);

        // Clearing and setting again without running events leaves the layout outstanding, so the
        // picture asked for next has to bring it up to date itself.
        dialog.SetDlgItemText(kVolts, "");
        dialog.SetDlgItemText(kVolts, "333");
        const mfc::testing::Window::Picture onDemand = m.Drawn();
        // Taken straight after Drawn and before any events run, so it can match the earlier image
        // only if Drawn has already laid out the last text.
        const QImage drawn = raw();
        EXPECT_EQ(drawn, afterEvents) << "a picture asked for at once shows the last text";
        EXPECT_EQ(onDemand.width, drawn.width());

        dialog.SetDlgItemText(kVolts, "333");   // the same again
        volts->SetReadOnly(FALSE);
        m.Type(kVolts, "4");
        volts->SetReadOnly(TRUE);
        // The dialog ends right after this setting, before events can run, which creates the case
        // of a text still waiting for layout when its window goes.
        dialog.SetDlgItemText(kVolts, "5");
        m.End(IDOK);
    });
    dialog.DoModal();
    mfc::testing::RunEvents(20);   // the last text's layout was due after the window went
    // In order: the first clearing, the three quick settings, the second clearing, "333" set twice
    // in a row, the typed "4" and the final "5". That makes nine settings and nine reports.
    EXPECT_EQ(dialog.seen, (std::vector<CString>{"", "1", "22", "333", "", "333", "333", "4", "5"}));
}

TEST_F(DialogTest, AnUnknownControlIdIsANotedFaultAndNeverACrash) {
    class WrongBinding : public SampleDlg {
        void DoDataExchange(CDataExchange* dx) override {
            SampleDlg::DoDataExchange(dx);
            // No control of the template has the id 4242, so this binding fails during the
            // exchange that opens the dialog and its fault is noted before those of the script.
            DDX_Control(dx, 4242, m_wrong);
        }
        CButton m_wrong;
    };
    WrongBinding dialog;
    int added = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        // The result is used without a check, so GetDlgItem must give a usable object even for an
        // id that does not exist.
        dialog.GetDlgItem(9999)->SetWindowText("nothing");
        added = static_cast<int>(dialog.SendDlgItemMessage(9998, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("nothing")));
        m.End(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(added, 0);
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    // Each wrong id notes exactly one fault, in the order of use: 4242 on opening, then 9999 and
    // 9998 from the script. TakeFaults also collects them here, as they are expected.
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_NE(faults[0].find("4242"), std::string::npos);
    EXPECT_NE(faults[1].find("9999"), std::string::npos);
    EXPECT_NE(faults[2].find("9998"), std::string::npos);
}

// The end of every dialog program's test reports what the test left behind and leaves nothing
// for the next: a script not used, then each fault; the language goes back to the locale.
TEST_F(DialogTest, TheEndOfATestReportsScriptsAndFaultsLeftAndClearsThem) {
    mfc::testing::SetLanguage(mfc::kJapanese);
    // This script stays unused because the dialog below has no template and fails before it could
    // run one.
    mfc::testing::OnNextModal([](Modal& m) { m.End(IDOK); });
    CDialog missing(777);
    EXPECT_EQ(missing.DoModal(), -1);
    const std::vector<std::string> left = mfc::testing::EndDialogTest();
    // The unused script comes first and the failed template second. The two lines come from the
    // two things deliberately left behind above.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], "scripts not used: 1");
    EXPECT_NE(left[1].find("777"), std::string::npos);
    EXPECT_NE(GetUserDefaultUILanguage(), mfc::kJapanese);
    // A second call directly afterwards returns nothing, which shows that the first one cleared
    // what it reported.
    EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
    // Starting a test sets the language to English, whatever the machine's locale gave after the
    // end of the last one.
    mfc::testing::StartDialogTest();
    EXPECT_EQ(GetUserDefaultUILanguage(), mfc::kEnglish);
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
            // Called before DoModal enters its loop, so the loop is skipped and 7 becomes the
            // result; the TRUE returned afterwards no longer matters.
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
    // At a period of one minute the timer does not tick by itself during the test, so the two
    // expected ticks can come only from FireTimer.
    dialog.timerPeriod = 60000;
    bool fired = false, firedAfterKill = true, hasAfterKill = true;
    mfc::testing::OnNextModal([&](Modal& m) {
        // The second call runs only if the first succeeded, so fired is true just when both did,
        // which agrees with the count of two ticks checked below.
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

TEST_F(DialogTest, HeldTimersTickOnlyWhenFiredAndTickAgainOnceLetGo) {
    SampleDlg dialog;
    dialog.startTimer = true;
    dialog.timerPeriod = 10;
    int heldTicks = -1, firedTicks = -1;
    bool tickedAfterRelease = false;
    // Held before the dialog opens, so that the timer it starts cannot tick between opening and
    // the first check.
    mfc::testing::HoldTimers(true);
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::RunEvents(100);   // ten periods
        heldTicks = dialog.ticks;
        // Firing by hand works in spite of the hold and gives exactly one tick, from 0 to 1.
        m.FireTimer(kTimer);
        firedTicks = dialog.ticks;
        mfc::testing::HoldTimers(false);
        // Waits for a second tick that comes from the timer itself. The 5000 ms are only an upper
        // limit; with a period of 10 ms the wait normally ends far sooner.
        tickedAfterRelease = mfc::testing::RunEventsUntil([&] { return dialog.ticks > firedTicks; }, 5000);
        m.End(IDOK);
    });
    dialog.DoModal();
    // Repeated outside the script, so that the hold does not carry over into other tests if the
    // script ended before letting go.
    mfc::testing::HoldTimers(false);
    EXPECT_EQ(heldTicks, 0);
    EXPECT_EQ(firedTicks, 1);
    EXPECT_TRUE(tickedAfterRelease);
}

TEST_F(DialogTest, ATimerKeepsTickingInsideANestedBoxAndFileDialog) {
    SampleDlg dialog;
    dialog.startTimer = true;
    dialog.timerPeriod = 10;
    int ticksBeforeBox = 0, ticksInBox = 0, ticksInFileDialog = 0;
    CString boxText, fileCaption;
    mfc::testing::OnNextModal([&](Modal& m) {
        // The click on Ask returns only when its box has closed, so the box's script is registered
        // first and runs nested within that click.
        mfc::testing::OnNextModal([&](Modal& box) {
            boxText = box.text;
            ticksBeforeBox = dialog.ticks;
            // Waits for three further ticks, about 30 ms at this period, with 2000 ms as the limit
            // on a slow machine. Counting from ticksBeforeBox leaves out the ticks made before the
            // box opened.
            mfc::testing::RunEventsUntil([&] { return dialog.ticks >= ticksBeforeBox + 3; }, 2000);
            ticksInBox = dialog.ticks - ticksBeforeBox;
            box.Click(IDNO);
        });
        m.Click(kAsk);
        // Registered only after the message box is done, so it is the script for the next modal
        // window, the file dialog that Save opens.
        mfc::testing::OnNextModal([&](Modal& file) {
            fileCaption = file.caption;
            const int before = dialog.ticks;
            mfc::testing::RunEventsUntil([&] { return dialog.ticks >= before + 3; }, 2000);
            ticksInFileDialog = dialog.ticks - before;
            // The name is given without an extension on purpose: the path saved at the end must
            // have gained ".txt".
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
            // Probing all four ids, not just the expected ones, also catches a button that should
            // not be there.
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
                if (box.Exists(id)) {
                    present.push_back(id);
                }
            }
            box.PressEscape();
            // A Yes/No box has no Cancel and ignores Escape, so it is still open here and has to
            // be closed with No.
            if (c.escape == 0) {
                box.Click(IDNO);
            }
        });
        EXPECT_EQ(AfxMessageBox("text", c.type), c.escape == 0 ? IDNO : c.escape);
        // The ids were found in the order of probing, while the rows list them in the order of the
        // box. For Yes/No/Cancel these differ, so both sides are sorted before they are compared.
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
            // The id is a multiple of 16 because Windows uses the low four bits of a WM_SYSCOMMAND
            // parameter itself. WindowProc masks them off, and 0x10 passes through that unchanged.
            menu->AppendMenu(MF_STRING, 0x10, "The version information of VanqCalF(&A)...");
            return TRUE;
        }
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_SYSCOMMAND) {
                commands.push_back(static_cast<UINT>(wParam & 0xFFF0));
            }
            // The base class must still get the message: its default handling of SC_CLOSE is what
            // closes the dialog and gives IDCANCEL.
            return SampleDlg::WindowProc(message, wParam, lParam);
        }
    };
    AboutDlg dialog;
    int items = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        // Only the separator and the appended item are counted, which makes two.
        items = dialog.GetSystemMenu(FALSE)->GetMenuItemCount();
        m.ChooseSystemMenu(0x10);
        m.ChooseSystemMenu(SC_CLOSE);   // the default handling closes the dialog
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(dialog.commands, (std::vector<UINT>{0x10, SC_CLOSE}));
}

TEST_F(DialogTest, AModalWindowWithoutAScriptIsEndedAsAFault) {
    // No script is registered, so the layer itself has to end the box. A Yes/No box then gives
    // IDNO, and the fault noted carries the box's text so that it can be traced.
    EXPECT_EQ(AfxMessageBox("unexpected", MB_YESNO), IDNO);
    const std::vector<std::string> faults = mfc::testing::TakeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("unexpected"), std::string::npos);
}

// The colour families of the standard icons.
enum class IconColour { None, Blue, Red, Yellow };

// The family most pixels of the box's left part belong to, where the icon stands; None when
// fewer than a hundred pixels belong to any.
IconColour IconIn(const std::string& png) {
    const QImage image(QString::fromStdString(png));
    int counts[4] = {};
    for (int y = 0; y < image.height(); ++y) {
        // Only the left 60 columns are searched, which keeps most of the text and the buttons out
        // of the count; a narrower picture is searched in full.
        for (int x = 0; x < std::min(image.width(), 60); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits keep the families apart and leave out greys and white. For example, (0,
            // 120, 215) counts as blue, (200, 40, 40) as red and (255, 200, 0) as yellow, while
            // white fits none because all its channels are high.
            if (c.blue() > 150 && c.red() < 90) {
                ++counts[static_cast<int>(IconColour::Blue)];
            } else if (c.red() > 170 && c.green() < 80 && c.blue() < 80) {
                ++counts[static_cast<int>(IconColour::Red)];
            } else if (c.red() > 220 && c.green() > 160 && c.blue() < 60) {
                ++counts[static_cast<int>(IconColour::Yellow)];
            }
        }
    }
    // The search starts at index 1, since slot 0 stands for None and is not counted. The distance
    // from the start of the array is then the colour's enum value: a pointer to counts[2] gives
    // Red.
    const int* most = std::max_element(counts + 1, counts + 4);
    return *most < 100 ? IconColour::None : static_cast<IconColour>(most - counts);
}

TEST_F(DialogTest, MessageBoxesTakeTheirCaptionAndIconFromTheCallAndAreSavedInBothLanguages) {
    std::filesystem::create_directories("screenshots");
    CWinApp app("VanqCalF");
    // The call is stored as a function because it blocks until the box is answered, and so must
    // run only once the script for that box is registered.
    struct Case {
        const char* name;
        std::function<int()> show;
        const char* caption;
        IconColour icon;
    };
    SampleDlg owner;
    // The rows cover icons asked for by flag, the defaults of AfxMessageBox (exclamation for OK,
    // question for Yes/No), and direct calls that show no icon unless told to. A null caption in
    // MessageBoxA gives "Error" in both languages.
    const Case cases[] = {
        {"information", [] { return AfxMessageBox("Done.", MB_OK | MB_ICONINFORMATION); }, "VanqCalF", IconColour::Blue},
        {"exclamation", [] { return AfxMessageBox("Check the cable.", MB_OK | MB_ICONEXCLAMATION); }, "VanqCalF", IconColour::Yellow},
        {"warning", [] { return AfxMessageBox("Check the cable.", MB_OK | MB_ICONWARNING); }, "VanqCalF", IconColour::Yellow},
        {"error", [] { return AfxMessageBox("RynInit\r\nNo such device", MB_OK | MB_ICONERROR); }, "VanqCalF", IconColour::Red},
        {"stop", [] { return AfxMessageBox("Stopped.", MB_OK | MB_ICONSTOP); }, "VanqCalF", IconColour::Red},
        {"question", [] { return AfxMessageBox("Do you save adjustment data?", MB_YESNOCANCEL | MB_ICONQUESTION); }, "VanqCalF", IconColour::Blue},
        {"default-ok", [] { return AfxMessageBox("Please enter an integer."); }, "VanqCalF", IconColour::Yellow},
        {"default-yesno", [] { return AfxMessageBox("Do you save adjustment data?", MB_YESNO); }, "VanqCalF", IconColour::Blue},
        {"window-no-caption", [&] { return owner.MessageBox("Select a device."); }, "VanqCalF", IconColour::None},
        {"window-caption", [&] { return owner.MessageBox("Select a device.", "Select", MB_OK | MB_ICONERROR); }, "Select", IconColour::Red},
        {"plain-no-caption", [] { return MessageBoxA(nullptr, "text", nullptr, MB_OK); }, "Error", IconColour::None},
    };
    for (const auto& [language, suffix] : {std::pair{mfc::kEnglish, "en"}, std::pair{mfc::kJapanese, "ja"}}) {
        mfc::testing::SetLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + "-" + suffix);
            const std::string png = std::string("screenshots/box-") + c.name + "-" + suffix + ".png";
            CString caption;
            bool saved = false;
            std::vector<std::string> problems;
            mfc::testing::OnNextModal([&](Modal& m) {
                // Two levels are needed: the outer script runs in the owner dialog and makes the
                // call, and this inner one runs in the box which that call opens.
                mfc::testing::OnNextModal([&](Modal& box) {
                    caption = box.caption;
                    problems = box.TextProblems();
                    saved = box.SavePng(png);
                    // Boxes with an OK button end with it; the Yes/No box has none and ends with
                    // No.
                    box.End(box.Exists(IDOK) ? IDOK : IDNO);
                });
                c.show();
                m.End(IDOK);
            });
            owner.DoModal();
            EXPECT_EQ(caption, c.caption);
            EXPECT_TRUE(saved);
            EXPECT_EQ(problems, std::vector<std::string>{});
            // Reads the file just saved, so a failed SavePng would show up here as well.
            EXPECT_EQ(IconIn(png), c.icon);
        }
    }
}

TEST_F(DialogTest, ComboBoxesFindAndSelectByPrefixAndKeepANumberPerEntry) {
    SampleDlg dialog;
    std::vector<int> found;
    std::vector<DWORD_PTR> data;
    int selected = -1;
    mfc::testing::OnNextModal([&](Modal& m) {
        CComboBox& list = dialog.m_devices;
        list.AddString("RYN002  BRD-141");   // entries 0 and 1 are RYN000 and RYN001
        // With three entries, a search starts after the given index and wraps round: after -1 it
        // finds 0, after 0 it finds 1, and after 2 it comes back to 0. Case is ignored, but "BRD"
        // fails because it does not begin an entry. The calls run from left to right, so the
        // failing SelectString comes after the one that chose entry 2.
        found = {list.FindString(-1, "ryn00"), list.FindString(0, "RYN00"), list.FindString(2, "RYN00"), list.FindString(-1, "BRD"),
                 list.SelectString(0, "ryn002"), list.SelectString(-1, "nothing")};
        selected = m.Selection(kDevices);
        list.SetItemData(1, 0x1234);
        // Entry 0 was given no number and reads as 0. Index 3 is one past the last entry, so
        // SetItemData returns CB_ERR, converted here to fit the vector.
        data = {list.GetItemData(0), list.GetItemData(1), static_cast<DWORD_PTR>(list.SetItemData(3, 1))};
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(found, (std::vector<int>{0, 1, 0, CB_ERR, 2, CB_ERR}));
    EXPECT_EQ(selected, 2) << "a failed SelectString keeps the selection";
    EXPECT_EQ(data, (std::vector<DWORD_PTR>{0, 0x1234, static_cast<DWORD_PTR>(CB_ERR)}));
}

TEST_F(DialogTest, AWideCharacterProgramBuiltInUtf8KeepsItsTextsWhole) {
    // What the sampling-clock program does with a device name: formats it into its list, reads
    // the entry back and parses its fields with the generic-text names.
    const TCHAR* name = _T("RYN000");
    // Each of these characters takes several bytes in UTF-8, so cutting or converting the text by
    // single bytes would show up in the comparison below.
    const char* model = "デモデバイス";
    CString entry;
    entry.Format(_T("%s  %s"), name, model);
    SampleDlg dialog;
    CString shown;
    mfc::testing::OnNextModal([&](Modal& m) {
        dialog.m_devices.ResetContent();
        dialog.m_devices.AddString(entry);
        dialog.m_devices.GetLBText(0, shown);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(shown, "RYN000  デモデバイス");
    short channels = 0;
    float clock = 0;
    long interval = 0;
    // Each call returns 1 for its one converted field, so a sum of 3 means that all three
    // succeeded. The blank before the 3 is skipped by %hd.
    EXPECT_EQ(_stscanf(_T(" 3"), _T("%hd"), &channels) + _stscanf(TEXT("10.0000"), _T("%f"), &clock) +
                  _stscanf(_T("1000"), _T("%ld"), &interval),
              3);
    EXPECT_EQ(channels, 3);
    EXPECT_FLOAT_EQ(clock, 10.0f);
    EXPECT_EQ(interval, 1000);
}

TEST_F(DialogTest, TheFileDialogNamesTheFileTypesAsGivenAndSpeaksTheUsersLanguage) {
    struct Case {
        LANGID language;
        const char* suffix;
        // The "&" marks the shortcut key and is part of the text as compared.
        std::vector<const char*> shown;    // texts it must show
        std::vector<const char*> absent;   // texts it must not show
    };
    const Case cases[] = {
        {mfc::kEnglish, "en", {"File &name:", "Files of type:", "Name", "Size", "Date Modified", "&Save"}, {"ファイル名(&N):"}},
        {mfc::kJapanese, "ja", {"ファイル名(&N):", "ファイルの種類:", "ファイルの場所:", "名前", "サイズ", "種類", "更新日時", "保存(&S)", "キャンセル"},
         {"File &name:", "Files of type:", "Look in:", "Name", "Size", "Date Modified", "&Save", "Cancel"}},
    };
    std::filesystem::create_directories("screenshots");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        mfc::testing::SetLanguage(c.language);
        SampleDlg dialog;
        std::vector<CString> types, texts;
        bool saved = false;
        mfc::testing::OnNextModal([&](Modal& m) {
            mfc::testing::OnNextModal([&](Modal& file) {
                // Lets the file dialog process its events before its texts are read and its
                // picture is saved.
                mfc::testing::RunEvents(20);
                types = file.FileTypes();
                texts = file.FileDialogTexts();
                saved = file.SavePng(std::string("screenshots/file-dialog-") + c.suffix + ".png");
                file.CancelFile();
            });
            m.Click(kSave);
            m.End(IDOK);
        });
        dialog.DoModal();
        // The file types come from the program and not from the layer, so they read the same in
        // both languages.
        EXPECT_EQ(types, (std::vector<CString>{"text(*.txt)", "All files(*.*)"}));
        EXPECT_TRUE(saved);
        for (const char* text : c.shown) {
            // Whole texts are compared, so "Name" has to be a text of its own and is not satisfied
            // by the label "File &name:".
            EXPECT_NE(std::find(texts.begin(), texts.end(), CString(text)), texts.end()) << text;
        }
        // Checking for texts of the other language finds a label left untranslated, which the list
        // of expected texts alone would miss.
        for (const char* text : c.absent) {
            EXPECT_EQ(std::find(texts.begin(), texts.end(), CString(text)), texts.end()) << text;
        }
    }
}

}  // namespace
