// Property sheets in wizard mode: page windows made once per run and page objects kept across
// runs, buttons set by posted PSM_SETWIZBUTTONS, Next and Back with the pages' answers,
// OnQueryCancel keeping or ending the sheet, SetActivePage(0) from a page, ID_WIZFINISH, page
// titles; a page bound by DDX shown again, a page that refuses to be shown, SetWizardButtons
// posted, and Enter on a page's focused button.
#include "SampleDialog.h"

using mfc::testing::Modal;
using mfc::ControlKind;

namespace {

constexpr UINT kSetPage = 130;
constexpr UINT kAdjustPage = 131;
constexpr UINT kCompletePage = 134;
constexpr int kOtherRanges = 1018;
constexpr int kStart = 1027;

// Builds a page with one label and one button. The caption serves twice: as the label's text and
// as the template caption, which the sheet shows as its title when the page sets none.
mfc::DialogTemplate Page(UINT id, const char* caption, const char* button, int buttonId, const char* face) {
    return {.id = id, .caption = caption, .cx = 300, .cy = 150, .fontFace = face, .fontPoints = 9,
            .controls = {{.kind = ControlKind::Static, .text = caption, .x = 7, .y = 7, .cx = 280, .cy = 10},
                         {.kind = ControlKind::PushButton, .id = buttonId, .text = button, .x = 7, .y = 30, .cx = 120, .cy = 14}}};
}

// Registered beside the sample's own resources. Dialog ids 130 to 134 are apart from 102, and
// string 109 repeats the sample's text in both languages, so it reads the same whichever set
// answers.
const mfc::ResourceSet kEnglishPages{
    .language = mfc::kEnglish,
    .dialogs = {Page(kSetPage, "STEP 1/5 Analog Input Adjustment", "Modify", 1023, "MS Shell Dlg"),
                Page(kAdjustPage, "STEP 2/5 Analog Input - Offset Adjustment ", "Start Adjusting", kStart, "MS Shell Dlg"),
                Page(kCompletePage, "STEP 5/5 Analog Input Adjustment Finished", "Adjust the Other Ranges", kOtherRanges, "MS Shell Dlg")},
    .strings = {{110, "Input Adjustment Wizard"}, {109, "Do you save adjustment data?"}},
};
const mfc::ResourceSet kJapanesePages{
    .language = mfc::kJapanese,
    .dialogs = {Page(kSetPage, "STEP 1/5　アナログ入力調整", "変更", 1023, "ＭＳ Ｐゴシック"),
                Page(kAdjustPage, "STEP 2/5　アナログ入力-オフセット調整", "調整開始", kStart, "ＭＳ Ｐゴシック"),
                Page(kCompletePage, "STEP 5/5　アナログ入力調整完了", "他のレンジを調整", kOtherRanges, "ＭＳ Ｐゴシック")},
    .strings = {{110, "入力調整ウイザード"}, {109, "ここまでの調整結果を保存しますか？"}},
};

// A page as the calibration wizard's pages are: it posts its buttons on PSN_SETACTIVE, asks
// the save question on Cancel, and the last page goes back to the first.
class WizardPage : public CPropertyPage {
public:
    // The flags are stored, not applied; OnNotify reads them at each activation, so a test may
    // change buttons before a run.
    WizardPage(UINT id, DWORD offered) : CPropertyPage(id), buttons(offered) {}
    DWORD buttons;              // what the page offers when it is shown
    // Counts windows made, while activations counts showings; the difference proves that a page
    // was shown again without being rebuilt.
    int inits = 0;
    int activations = 0;
    int resets = 0;
    int kept = 0;               // page state that outlives the page's window
    // What OnWizardNext returns: 0 moves to the next page, -1 stays, and a template id jumps to
    // that page.
    LRESULT nextAnswer = 0;
    bool askOnCancel = false;

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        if (reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE) {
            // Posted, not sent, so the sheet applies the flags after it has finished switching
            // pages. A test that reads the button states must therefore let events run first. The
            // flags travel in lParam; wParam is 0.
            GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(buttons));
        }
        // The base class turns the notification into the OnSetActive call; without it activations
        // would stay 0.
        return CPropertyPage::OnNotify(wParam, lParam, result);
    }
    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        ++inits;
        return TRUE;
    }
    BOOL OnSetActive() override {
        ++activations;
        return CPropertyPage::OnSetActive();
    }
    LRESULT OnWizardNext() override { return nextAnswer; }
    // TRUE lets the sheet close. Yes and No both do so, and Cancel in the question returns FALSE
    // and keeps the wizard open.
    BOOL OnQueryCancel() override {
        if (!askOnCancel) {
            return TRUE;
        }
        return AfxMessageBox(109, MB_YESNOCANCEL) != IDCANCEL;
    }
    void OnReset() override { ++resets; }
    // The argument is a page index from 0, not a template id. The call comes from a handler of the
    // page that is about to be hidden.
    afx_msg void OnOtherRanges() { static_cast<CPropertySheet*>(GetParent())->SetActivePage(0); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WizardPage, CPropertyPage)
    ON_BN_CLICKED(kOtherRanges, &WizardPage::OnOtherRanges)
END_MESSAGE_MAP()

class WizardTest : public sample::LayerTest {
protected:
    // Runs a wizard of the three pages with `script` inside it.
    INT_PTR Run(const mfc::testing::Script& script) {
        // The unsigned literal picks the constructor that takes a string id. The sheet is local,
        // so each run builds a new one around the fixture's same page objects.
        CPropertySheet sheet(110u, nullptr, 0);
        sheet.m_psh.dwFlags |= PSH_WIZARD;
        // The order of these calls fixes the indexes the tests compare: set is 0, adjust 1,
        // complete 2.
        sheet.AddPage(&set);
        sheet.AddPage(&adjust);
        sheet.AddPage(&complete);
        // Must be queued before DoModal, which does not return until the sheet has closed.
        mfc::testing::OnNextModal(script);
        return sheet.DoModal();
    }
    static CPropertySheet* Sheet(Modal& m) { return static_cast<CPropertySheet*>(m.Wnd()); }
    // Gives posted messages their turn, above all the PSM_SETWIZBUTTONS that a page posts when it
    // is shown.
    static void Settle() { mfc::testing::RunEvents(1); }

    mfc::ResourceRegistration englishPages_{kEnglishPages};
    mfc::ResourceRegistration japanesePages_{kJapanesePages};
    // The first page offers no Back, and the last offers Finish in place of Next.
    WizardPage set{kSetPage, PSWIZB_NEXT};
    WizardPage adjust{kAdjustPage, PSWIZB_BACK | PSWIZB_NEXT};
    WizardPage complete{kCompletePage, PSWIZB_BACK | PSWIZB_FINISH};
};

TEST_F(WizardTest, PageWindowsAreMadeOncePerRunAndPageObjectsKeptAcrossRuns) {
    const INT_PTR first = Run([&](Modal& m) {
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZBACK);
        m.Click(ID_WIZNEXT);
        adjust.kept = 5;
        m.Click(ID_WIZNEXT);
        Settle();
        m.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(first, ID_WIZFINISH);
    EXPECT_EQ((std::vector<int>{set.inits, adjust.inits, complete.inits}), (std::vector<int>{1, 1, 1}));
    // The path is set, adjust, set, adjust, complete, which gives 2, 2 and 1 showings, while each
    // window was made once.
    EXPECT_EQ((std::vector<int>{set.activations, adjust.activations, complete.activations}), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(set.m_hWnd, nullptr) << "the page windows go with the sheet";
    const INT_PTR second = Run([&](Modal& m) {
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(second, ID_WIZFINISH);
    // The counters belong to the page objects and add up over runs: one window in the first run
    // and one in the second make 2.
    EXPECT_EQ((std::vector<int>{set.inits, adjust.inits, complete.inits}), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(adjust.kept, 5);
}

TEST_F(WizardTest, PostedButtonsSetBackNextAndFinish) {
    struct State {
        bool back, next, nextShown, finishShown, finish;
    };
    adjust.buttons = PSWIZB_BACK;   // Next once adjusted
    std::vector<State> states;
    // Events run before the states are read; otherwise the buttons could still be those of the
    // page before.
    auto note = [&](Modal& m) {
        Settle();
        states.push_back({m.Enabled(ID_WIZBACK), m.Enabled(ID_WIZNEXT), m.Visible(ID_WIZNEXT), m.Visible(ID_WIZFINISH), m.Enabled(ID_WIZFINISH)});
    };
    Run([&](Modal& m) {
        note(m);
        m.Click(ID_WIZNEXT);
        note(m);
        Sheet(m)->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);   // as "Start Adjusting" does
        note(m);
        m.Click(ID_WIZNEXT);
        note(m);
        m.Click(ID_WIZFINISH);
    });
    // Stops the test here if a state is missing, since the loop below indexes four entries.
    ASSERT_EQ(states.size(), 4u);
    // The rows follow the flags: Next alone; Back alone, where Next stays visible but disabled;
    // Back and Next after the extra post; Back and Finish, where Finish takes the place of Next.
    const State expected[] = {{false, true, true, false, false},
                              {true, false, true, false, false},
                              {true, true, true, false, false},
                              {true, false, false, true, true}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(states[i].back, expected[i].back);
        EXPECT_EQ(states[i].next, expected[i].next);
        EXPECT_EQ(states[i].nextShown, expected[i].nextShown);
        EXPECT_EQ(states[i].finishShown, expected[i].finishShown);
        EXPECT_EQ(states[i].finish, expected[i].finish);
    }
}

TEST_F(WizardTest, QueryCancelKeepsTheSheetOnCancelAndEndsItOnYesOrNo) {
    adjust.askOnCancel = true;
    int activeAfterCancel = -1;
    CString question;
    const INT_PTR result = Run([&](Modal& m) {
        m.Click(ID_WIZNEXT);
        // The answer is queued before the click, because the box opens and closes inside that
        // click.
        mfc::testing::AnswerNextBox(IDCANCEL, &question);
        m.Click(IDCANCEL);
        // Index 1 shows that the sheet is still open and still on the page that asked.
        activeAfterCancel = Sheet(m)->GetActiveIndex();
        mfc::testing::AnswerNextBox(IDNO);
        // Escape takes the same way as Cancel, so the question comes again; No lets the sheet end.
        m.PressEscape();
    });
    EXPECT_EQ(question, "Do you save adjustment data?");
    EXPECT_EQ(activeAfterCancel, 1);
    EXPECT_EQ(result, IDCANCEL);
    // The refused cancel resets nothing. The second one resets set and adjust once each, 1 + 1 =
    // 2, and complete was never made.
    EXPECT_EQ(set.resets + adjust.resets, 2) << "Cancel reaches every page made in the run";
    EXPECT_EQ(complete.resets, 0);
}

TEST_F(WizardTest, SetActivePageFromAPageReturnsToTheFirstWithoutMakingItAgain) {
    int active = -1;
    bool nextOffered = false;
    Run([&](Modal& m) {
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZNEXT);
        complete.GetDlgItem(kOtherRanges);   // the page's own button
        // The button belongs to the page's window, not to the sheet, so the click goes through a
        // handle on the page.
        mfc::testing::Window(&complete).Click(kOtherRanges);
        active = Sheet(m)->GetActiveIndex();
        Settle();
        // The last page had put Finish in place of Next, so this shows that the first page's own
        // flags were applied again on return.
        nextOffered = m.Enabled(ID_WIZNEXT) && m.Visible(ID_WIZNEXT);
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(nextOffered);
    EXPECT_EQ(set.inits, 1);
    // Once at the start and once on the return; inits staying at 1 shows that the window was
    // reused.
    EXPECT_EQ(set.activations, 2);
}

TEST_F(WizardTest, OnWizardNextStaysWithMinusOneAndJumpsToATemplateId) {
    int stayed = -1, jumped = -1;
    Run([&](Modal& m) {
        set.nextAnswer = -1;
        m.Click(ID_WIZNEXT);
        stayed = Sheet(m)->GetActiveIndex();
        // The answer 134 is matched against the pages' template ids and leads to index 2, so
        // adjust is skipped and its window never made.
        set.nextAnswer = kCompletePage;
        m.Click(ID_WIZNEXT);
        jumped = Sheet(m)->GetActiveIndex();
        m.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(stayed, 0);
    EXPECT_EQ(jumped, 2);
    EXPECT_EQ(adjust.inits, 0);
}

TEST_F(WizardTest, TheTitleIsThePagesTitleOrItsTemplateCaptionInTheUserLanguage) {
    struct Case {
        LANGID language;
        const char* title;     // PSP_USETITLE on the first page; null for none
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {mfc::kEnglish, nullptr, "STEP 1/5 Analog Input Adjustment", "STEP 2/5 Analog Input - Offset Adjustment "},
        {mfc::kJapanese, nullptr, "STEP 1/5　アナログ入力調整", "STEP 2/5　アナログ入力-オフセット調整"},
        {mfc::kEnglish, "STEP 1/3 Analog Input Adjustment", "STEP 1/3 Analog Input Adjustment", "STEP 2/5 Analog Input - Offset Adjustment "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Set before the run, because the templates are chosen by language when the sheet and its
        // pages are made.
        mfc::testing::SetLanguage(c.language);
        // Assigned in each round because the page object is kept: a title from one case would
        // otherwise remain for the next. The third case titles the first page alone, so the second
        // falls back to its template caption.
        set.m_psp.dwFlags = c.title ? PSP_USETITLE : 0;
        set.m_psp.pszTitle = c.title;
        CString first, second;
        Run([&](Modal& m) {
            first = m.Caption();
            m.Click(ID_WIZNEXT);
            second = m.Caption();
            m.PressEscape();
        });
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(WizardTest, ASheetThatIsNoWizardOrHasNoPagesIsAFault) {
    // The text constructor sets no wizard flag, so this sheet fails for its mode although it has a
    // page; the next one has the mode but no page.
    CPropertySheet tabs("tabs");
    tabs.AddPage(&set);
    EXPECT_EQ(tabs.DoModal(), -1);
    CPropertySheet empty("empty");
    empty.SetWizardMode();
    EXPECT_EQ(empty.DoModal(), -1);
    // One fault for each sheet. Taking them here also empties the list that TearDown expects to be
    // empty.
    EXPECT_EQ(mfc::testing::TakeFaults().size(), 2u);
}

}  // namespace

namespace {

constexpr UINT kCountPage = 140;
constexpr UINT kSkippedPage = 141;
constexpr UINT kLastPage = 142;
constexpr int kBlocks = 1014;
constexpr int kAdjust = 1027;

const mfc::ResourceSet kDataPages{
    .language = mfc::kEnglish,
    .dialogs = {{.id = kCountPage, .caption = "Count", .cx = 300, .cy = 150,
                 .controls = {{.kind = ControlKind::Edit, .id = kBlocks, .text = "", .x = 7, .y = 7, .cx = 60, .cy = 12}},
                 .oneLanguage = true},
                Page(kSkippedPage, "Skipped", "Skip", 1023, "MS Shell Dlg"),
                Page(kLastPage, "Last", "Start Adjusting", kAdjust, "MS Shell Dlg")},
};

// A page whose edit is bound to a member by DDX, and pages that refuse to be shown, that set
// their buttons in both ways the calibration pages do, and count their button's clicks.
class DataPage : public CPropertyPage {
public:
    explicit DataPage(UINT id) : CPropertyPage(id) {}
    int blocks = 1;
    // Set before the run to make OnSetActive turn the page down.
    bool refuse = false;
    int clicks = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override {
        CPropertyPage::DoDataExchange(dx);
        // All three pages use this class, but the edit exists in the count template alone; binding
        // it on the others would look for a control they lack.
        if (TemplateId() == kCountPage) {
            DDX_Text(dx, kBlocks, blocks);
        }
    }
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        // A refusing page posts nothing, so it cannot change the buttons of the page shown in its
        // stead.
        if (reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE && !refuse) {
            GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK);   // posted first ...
        }
        return CPropertyPage::OnNotify(wParam, lParam, result);
    }
    BOOL OnSetActive() override {
        // Checked before anything else, so a refused page leaves no button request behind.
        if (refuse) {
            return FALSE;
        }
        // This call also posts, and so lands behind the message from OnNotify. Were it sent at
        // once, the earlier Back alone would be applied last and Next would end up disabled.
        static_cast<CPropertySheet*>(GetParent())->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);   // ... so this one wins
        // On a repeated showing the base class writes the members back into the controls; without
        // this call a changed blocks would not appear in the edit.
        return CPropertyPage::OnSetActive();
    }
    afx_msg void OnAdjust() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DataPage, CPropertyPage)
    ON_BN_CLICKED(kAdjust, &DataPage::OnAdjust)
END_MESSAGE_MAP()

class DataWizardTest : public sample::LayerTest {
protected:
    INT_PTR Run(const mfc::testing::Script& script) {
        CPropertySheet sheet("Data");
        sheet.SetWizardMode();
        // Indexes again follow this order: count 0, skipped 1, last 2.
        for (DataPage* page : {&count, &skipped, &last}) {
            sheet.AddPage(page);
        }
        mfc::testing::OnNextModal(script);
        return sheet.DoModal();
    }
    static CPropertySheet* Sheet(Modal& m) { return static_cast<CPropertySheet*>(m.Wnd()); }

    mfc::ResourceRegistration pages_{kDataPages};
    DataPage count{kCountPage};
    DataPage skipped{kSkippedPage};
    DataPage last{kLastPage};
};

TEST_F(DataWizardTest, APageShownAgainShowsItsMembersAndAFieldThatCannotBeReadKeepsIt) {
    CString first, again;
    int activeAfterBadNext = -1;
    const INT_PTR result = Run([&](Modal& m) {
        mfc::testing::Window page(&count);
        first = page.Text(kBlocks);
        page.Type(kBlocks, "x");
        // "x" is no number, so DDX_Text reports it in a message box while Next is being handled;
        // the answer has to be waiting by then.
        mfc::testing::AnswerNextBox(IDOK);
        m.Click(ID_WIZNEXT);
        activeAfterBadNext = Sheet(m)->GetActiveIndex();
        page.Type(kBlocks, "5");
        m.Click(ID_WIZNEXT);
        // Leaving the page has just stored 5 in blocks. Overwriting it with 9 tells the two
        // sources apart: the edit would still show 5 if the page did not reload its member.
        count.blocks = 9;   // changed while the page is not shown
        m.Click(ID_WIZBACK);
        again = page.Text(kBlocks);
        m.PressEscape();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(first, "1");
    EXPECT_EQ(activeAfterBadNext, 0) << "Next stays on a page whose field cannot be read";
    EXPECT_EQ(again, "9");
}

TEST_F(DataWizardTest, APageRefusingToBeShownIsPassedOverBothWays) {
    skipped.refuse = true;
    std::vector<int> active;
    Run([&](Modal& m) {
        m.Click(ID_WIZNEXT);
        active.push_back(Sheet(m)->GetActiveIndex());
        m.Click(ID_WIZBACK);
        active.push_back(Sheet(m)->GetActiveIndex());
        m.PressEscape();
    });
    // Next goes from 0 past 1 to 2, and Back from 2 past 1 to 0.
    EXPECT_EQ(active, (std::vector<int>{2, 0}));
}

TEST_F(DataWizardTest, SetWizardButtonsIsPostedAfterTheMessagesBeforeIt) {
    bool next = false;
    Run([&](Modal& m) {
        mfc::testing::RunEvents(1);
        // True only if the request for Back and Next was applied after the one for Back alone.
        next = m.Enabled(ID_WIZNEXT);
        m.PressEscape();
    });
    EXPECT_TRUE(next);
}

TEST_F(DataWizardTest, EnterPressesThePagesFocusedButtonAndOtherwiseNext) {
    skipped.refuse = true;
    std::vector<int> active;
    Run([&](Modal& m) {
        m.Click(ID_WIZNEXT);
        mfc::testing::Window page(&last);
        page.Focus(kAdjust);
        // The focused push button takes Enter, so the click is counted and the sheet stays at
        // index 2.
        m.PressEnter();
        active.push_back(Sheet(m)->GetActiveIndex());
        m.Click(ID_WIZBACK);
        mfc::testing::Window(&count).Focus(kBlocks);
        // An edit does not take Enter, so the sheet's Next is pressed. The field still holds a
        // readable 1, and the refusing page is passed over, which leads from 0 to 2.
        m.PressEnter();
        active.push_back(Sheet(m)->GetActiveIndex());
        m.PressEscape();
    });
    EXPECT_EQ(last.clicks, 1);
    EXPECT_EQ(active, (std::vector<int>{2, 2}));
}

}  // namespace
