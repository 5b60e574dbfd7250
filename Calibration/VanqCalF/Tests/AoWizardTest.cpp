// The output wizard and the completion pages against the scripted library: the page sets by
// model and the three-page titles by the system language; the Set page (channels, the default
// range, the wiring that follows the chosen channel, Next setting the range and clearing the
// done flags); the adjustment pages (idle until Start, the target on the output, the four
// steps by model with their clamp and direction, "%02xh", a failed read, the Cancel prompt);
// the completion pages' summaries, buttons, "Adjust the Other Ranges" and Finish; screenshots.
#include "CalFixture.h"

#include "Pages.h"

#include <filesystem>

namespace aowizardtest {

using caltest::CalTest;
using caltest::Modal;
using calscript::Call;
using mfc::testing::Window;

// Positions in lib->devices, so their order must match the list that SetUp builds: kBrd136 is 2
// because BRD-136 is the third board there. A board inserted in the middle shifts each index after
// it.
constexpr size_t kBrd114 = 0, kBrd141 = 1, kBrd136 = 2, kBrd142 = 3, kBrd137 = 4, kBrd162 = 5;
// A nonzero value placed in lib->fail under a function's name makes that scripted call fail. The
// tests use it for setting the range as well as for register reads.
constexpr LONG kReadFails = 20001;

using caltest::Settle;
using caltest::Sheet;
using caltest::Text;

// Fixture that gives the tests one scripted board for each model the wizard treats differently,
// and lets a script act inside the open modal sheet. Expectations on the registers are read from
// the scripted devices after the sheet has closed.
class AoWizard : public CalTest {
protected:
    void SetUp() override {
        CalTest::SetUp();
        lib->devices = {caltest::Board("RYN000", "BRD-114", 32, 2), caltest::Board("RYN001", "BRD-141", 16, 2),
                        caltest::Board("RYN002", "BRD-136", 8, 2),  caltest::Board("RYN003", "BRD-142", 16, 2),
                        caltest::Board("RYN004", "BRD-137", 8, 2),  caltest::Board("RYN005", "BRD-162", 0, 16)};
        // The done flags are globals that outlive a wizard run, so a test that ended with them set
        // would otherwise offer Next too early in the following one.
        g_bAoOffsetDone = g_bAoGainDone = 0;
    }

    // Runs the output wizard, or the input wizard where `run` says so, with `script` inside
    // its sheet.
    void Wizard(size_t entry, const std::function<void(Modal&, CVanqCalFDlg&)>& script, void (*run)(CVanqCalFDlg&) = &RunAoWizardSheet) {
        RunWizard(entry, script, run);
    }

    calscript::Device& Dev(size_t entry) { return lib->devices.at(entry); }
    // Reads a register straight from the scripted device, without a library call that would show
    // up in lib->calls. An entry that was not written counts as 128, the value the tests start
    // from after clearing aoAdjust: two "+" steps then give 130.
    WORD Register(size_t entry, int channel, int range, int item) {
        const auto& bank = Dev(entry).aoAdjust;
        const auto it = bank.find({channel, range, item});
        return it != bank.end() ? it->second : 128;
    }

    // Ends a run that has gone past the Set page. The answer is queued before the click because
    // the prompt opens, modal, inside the click itself; Yes closes the sheet and leaves the
    // registers as adjusted.
    static void CancelKeeping(Modal& m) {
        mfc::testing::AnswerNextBox(IDYES);
        m.Click(IDCANCEL);
    }
};

// Runs the wizard once per model and compares the titles of all its pages. BRD-114 and BRD-162
// have separate offset and gain pages, four in all, while the other models go from the Set page to
// a single adjustment page.
TEST_F(AoWizard, PagesFollowTheModelAndTheThreePageTitlesTheSystemLanguage) {
    const std::vector<CString> english = {"STEP 1/3 Analog Output Adjustment", "STEP 2/3 Analog Output Gain Adjustment",
                                          "STEP 3/3 Analog Output Adjustment Finished"};
    const std::vector<CString> fourPages = {"STEP 1/4 Analog Output Adjustment", "STEP 2/4 Analog Output - Offset Adjustment ",
                                            "STEP 3/4 Analog Output - Gain Adjustment ", "STEP 4/4 Analog Output Adjustment Finished"};
    // A system value of 0 means the case leaves the system language alone.
    struct Case {
        size_t entry;
        LANGID system;
        std::vector<CString> titles;
    };
    const Case cases[] = {
        {kBrd141, 0, english},
        {kBrd141, 1041, {"STEP 1/3　アナログ出力調整", "STEP 2/3　アナログ出力ゲイン調整", "STEP 3/3　アナログ出力調整完了"}},
        {kBrd136, 0, english},
        {kBrd142, 0, english},
        {kBrd137, 0, english},
        // After a three-page run the pages show their templates' captions again.
        {kBrd114, 0, fourPages},
        {kBrd162, 0, fourPages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Dev(c.entry).model + " " + std::to_string(c.system));
        // Only the system language changes here, not the interface language, which is why the
        // sheet's caption is still expected in English when the page titles are Japanese.
        if (c.system != 0) win32::SetLanguageForTesting(win32::LanguageKind::SystemDefault, c.system);
        std::vector<CString> titles;
        CString caption;
        // Titles and caption are collected while the sheet is open and compared once it has
        // closed.
        Wizard(c.entry, [&](Modal& m, CVanqCalFDlg&) {
            for (int i = 0; i < Sheet(m)->GetPageCount(); ++i) titles.push_back(Sheet(m)->GetPage(i)->Title());
            caption = Sheet(m)->Caption();
            m.Click(IDCANCEL);   // on the Set page: no prompt
        });
        // The cases after the Japanese one set no language of their own and expect English titles,
        // so English has to be back before the next turn.
        mfc::testing::SetLanguage(mfc::kEnglish);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(caption, "Output Adjustment Wizard");
    }
}

TEST_F(AoWizard, SetPageListsTheChannelsAndRangesAndTheWiringFollowsTheChosenChannel) {
    // The second number of a pair marks the default range. Range 1 is marked here, so its list
    // entry carries the asterisk and the page opens with it selected, although it is not first in
    // the list.
    Dev(kBrd162).aoRanges = {{0, 0}, {1, 1}, {50, 0}};
    // A leftover channel from an earlier run; the page must open on channel 0 and put the engine
    // back to 0 too.
    g_Calib.m_AoCalib.m_Channel = 7;
    Wizard(kBrd162, [&](Modal& m, CVanqCalFDlg& d) {
        Window set(&d.m_PageAoSet);
        EXPECT_EQ(set.Count(IDC_AO_CHANNEL), 16);
        EXPECT_EQ(set.Item(IDC_AO_CHANNEL, 15), "15");
        EXPECT_EQ(set.Selection(IDC_AO_CHANNEL), 0);
        EXPECT_EQ(g_Calib.m_AoCalib.m_Channel, 0);
        EXPECT_EQ(set.Count(IDC_AO_RANGE), 3);
        EXPECT_EQ(set.Item(IDC_AO_RANGE, 0), "0: -10 - +10V");
        EXPECT_EQ(set.Item(IDC_AO_RANGE, 1), "1: -5 - +5V *");
        EXPECT_EQ(set.Selection(IDC_AO_RANGE), 1);
        EXPECT_EQ(g_Calib.m_AoCalib.m_Range, 1);
        EXPECT_EQ(set.Text(IDC_WIRING).Left(19), "Please connect ch0 ");
        // The wizard buttons are looked at only after Settle throughout these tests, while the
        // controls on a page are checked directly.
        Settle();
        EXPECT_TRUE(m.Enabled(ID_WIZNEXT));
        EXPECT_FALSE(m.Enabled(ID_WIZBACK));

        // Choosing a channel updates the wiring text at once but not the engine. Code that needs
        // the channel being adjusted must therefore not expect it in m_AoCalib before Next.
        set.Choose(IDC_AO_CHANNEL, 3);
        const CString wiring = set.Text(IDC_WIRING);
        EXPECT_EQ(wiring.Left(19), "Please connect ch3 ");
        EXPECT_EQ(wiring.Right(Text(IDS_CABLE_NOTE).GetLength()), Text(IDS_CABLE_NOTE));
        EXPECT_EQ(g_Calib.m_AoCalib.m_Channel, 0) << "the engine takes the channel on Next";

        // Set by hand so that the zeros expected below can only come from Next, which clears the
        // flags because the channel goes from 0 to 3.
        g_bAoOffsetDone = g_bAoGainDone = 1;
        lib->calls.clear();
        m.Click(ID_WIZNEXT);
        // Next makes other library calls too; only the range setting and the register reads are
        // compared, in order.
        std::vector<Call> outputCalls;
        for (const Call& call : lib->calls)
            if (call.function == "RynSetAoRange" || call.function == "RynGetAoAdjustment")
                outputCalls.push_back(call);
        // After the leading 1 the arguments are channel, range and, for reads, the item. Items 0
        // and 1 are both remembered because answering No to the Cancel prompt writes both back;
        // the last read of item 0 fills the offset page.
        EXPECT_EQ(outputCalls, (std::vector<Call>{{"RynSetAoRange", {1, 3, 1}},
                                                 {"RynGetAoAdjustment", {1, 3, 1, 0}},
                                                 {"RynGetAoAdjustment", {1, 3, 1, 1}},
                                                 {"RynGetAoAdjustment", {1, 3, 1, 0}}}))
            << "Next sets the range, remembers the pair, then the offset page shows its register";
        EXPECT_EQ(g_Calib.m_AoCalib.m_Channel, 3);
        EXPECT_EQ(g_bAoOffsetDone, 0);
        EXPECT_EQ(g_bAoGainDone, 0);
        EXPECT_EQ(Dev(kBrd162).aoRange[3], 1);
        CancelKeeping(m);
    });
}

// The done flags belong to a channel and range pair. Going Back and Next with the same pair keeps
// them, and a new pair clears them, so the page again withholds Next until Start is clicked.
TEST_F(AoWizard, NextKeepsTheDoneFlagsForTheSameChannelAndRangeAndGoesOnWhenTheRangeCannotBeSet) {
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        m.Click(ID_WIZNEXT);
        Window(&d.m_PageAoOffset).Click(IDC_START_ADJUSTING);
        m.Click(ID_WIZBACK);
        // The failure stays in force for both of the following Next clicks, so the flags are shown
        // to follow the chosen pair and not the success of the range setting.
        lib->fail["RynSetAoRange"] = kReadFails;
        m.Click(ID_WIZNEXT);
        EXPECT_EQ(Sheet(m)->GetActiveIndex(), 1) << "a range that cannot be set does not stop the wizard";
        EXPECT_EQ(g_bAoOffsetDone, 1);
        Settle();
        EXPECT_TRUE(m.Enabled(ID_WIZNEXT)) << "the same channel and range: Next offered at once";
        m.Click(ID_WIZBACK);
        Window(&d.m_PageAoSet).Choose(IDC_AO_CHANNEL, 1);
        m.Click(ID_WIZNEXT);
        EXPECT_EQ(g_bAoOffsetDone, 0);
        Settle();
        EXPECT_FALSE(m.Enabled(ID_WIZNEXT));
        lib->fail.clear();
        CancelKeeping(m);
    });
}

TEST_F(AoWizard, ModelsWithoutWiringRowsShowTheMissingPinsText) {
    Wizard(kBrd136, [&](Modal& m, CVanqCalFDlg& d) {
        EXPECT_EQ(Window(&d.m_PageAoSet).Text(IDC_WIRING), "Can not get the information of connect pins. ");
        // Nothing has gone past the Set page, so Cancel asks nothing and no answer is queued.
        m.Click(IDCANCEL);
    });
}

// Checks both sides of Start: before it the step controls are disabled, Next is withheld and
// nothing is output; after it the target code is output once and the page counts as done.
TEST_F(AoWizard, AnAdjustmentPageWaitsForStartThenOutputsTheTargetAndOffersNext) {
    struct Case {
        short range;
        const char* target;
        DWORD code;   // 12 bits, target type 1: offset code 16
    };
    // The target is code 16 of 4096 within the range. For -10 to +10 V that is -10 + 16 * 20 /
    // 4096 = -9.921875 V; for the current range 16 * 20 / 4096 = 0.078125 mA.
    for (const Case& c : {Case{0, "-9.921875V", 16}, Case{100, "0.078125mA", 16}}) {
        SCOPED_TRACE(c.range);
        // With a single range marked as default, the Set page selects it by itself and the script
        // can go straight to Next.
        Dev(kBrd114).aoRanges = {{c.range, 1}};
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            m.Click(ID_WIZNEXT);
            Window page(&d.m_PageAoOffset);
            EXPECT_EQ(page.Text(IDC_TARGET), c.target);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(IDS_AO_ADVICE));
            for (int id : {IDC_BANNER, IDC_MINUS, IDC_PLUS, IDC_MINUS_16, IDC_PLUS_16, IDC_ADJUST_LABEL, IDC_ADJUST_DATA, IDC_ADVICE})
                EXPECT_FALSE(page.Enabled(id)) << id;
            Settle();
            EXPECT_FALSE(m.Enabled(ID_WIZNEXT));
            EXPECT_TRUE(m.Enabled(ID_WIZBACK));
            EXPECT_TRUE(lib->Of("RynSingleAo").empty()) << "nothing is output before Start";

            page.Click(IDC_START_ADJUSTING);
            EXPECT_EQ(lib->Of("RynSingleAo"), (std::vector<Call>{{"RynSingleAo", {1, 0, c.code}}}));
            for (int id : {IDC_BANNER, IDC_MINUS, IDC_PLUS, IDC_MINUS_16, IDC_PLUS_16, IDC_ADJUST_LABEL, IDC_ADJUST_DATA, IDC_ADVICE})
                EXPECT_TRUE(page.Enabled(id)) << id;
            Settle();
            EXPECT_TRUE(m.Enabled(ID_WIZNEXT));
            EXPECT_EQ(g_bAoOffsetDone, 1);
            m.Click(ID_WIZNEXT);
            EXPECT_FALSE(Window(&d.m_PageAoGain).Enabled(IDC_PLUS)) << "the gain page waits for its own Start";
            CancelKeeping(m);
        });
    }
}

// Each case makes one step and checks the register, the hex text and that the other register is
// untouched. Results are clamped to 0..255: 10 - 16 gives 0 and 250 + 16 gives 255, with no
// wrap-around.
TEST_F(AoWizard, StepsMoveThePagesRegisterByModelClampedAndShownInHex) {
    // The item is the register expected to move, which is not always item 1 on a gain page, and
    // the button's direction depends on the model.
    struct Case {
        size_t entry;
        bool gainPage;
        WORD start;
        int button;
        WORD item;      // the register that moves
        WORD written;
        const char* shown;
    };
    const Case cases[] = {
        {kBrd114, false, 10, IDC_MINUS_16, 0, 0, "00h"},
        {kBrd114, false, 250, IDC_PLUS_16, 0, 255, "ffh"},
        {kBrd114, false, 100, IDC_MINUS, 0, 99, "63h"},
        {kBrd114, false, 100, IDC_PLUS_16, 0, 116, "74h"},
        {kBrd114, true, 127, IDC_PLUS, 1, 128, "80h"},
        {kBrd162, true, 9, IDC_PLUS, 1, 10, "0ah"},
        // "+" lowers and "-" raises on these two.
        {kBrd141, true, 100, IDC_PLUS, 1, 99, "63h"},
        {kBrd141, true, 100, IDC_MINUS_16, 1, 116, "74h"},
        {kBrd136, true, 5, IDC_PLUS_16, 1, 0, "00h"},
        // The gain page shows and steps item 0 on these two.
        {kBrd142, true, 100, IDC_PLUS, 0, 101, "65h"},
        {kBrd137, true, 100, IDC_MINUS, 0, 99, "63h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Dev(c.entry).model + " " + std::to_string(c.button) + " from " + std::to_string(c.start));
        // Seeds both registers at channel 0, range 0. As the items are 0 and 1, 1 - item names the
        // other one; its 77 differs from every start and result in the table, so a step on the
        // wrong register is noticed.
        Dev(c.entry).aoAdjust = {{{0, 0, c.item}, c.start}, {{0, 0, 1 - c.item}, 77}};
        CString before, after;
        Wizard(c.entry, [&](Modal& m, CVanqCalFDlg&) {
            m.Click(ID_WIZNEXT);
            const bool fourPages = Sheet(m)->GetPageCount() == 4;
            // On a four-page sheet the gain page comes after the offset page, whose Next needs a
            // Start first. On a three-page sheet the first Next already leads to the gain page.
            if (c.gainPage && fourPages) {
                Window(Sheet(m)->GetActivePage()).Click(IDC_START_ADJUSTING);
                m.Click(ID_WIZNEXT);
            }
            Window page(Sheet(m)->GetActivePage());
            // Read before Start, since the page shows its register as soon as it is entered.
            before = page.Text(IDC_ADJUST_DATA);
            page.Click(IDC_START_ADJUSTING);
            page.Click(c.button);
            after = page.Text(IDC_ADJUST_DATA);
            CancelKeeping(m);
        });
        CString expectedBefore;
        // Two lowercase digits with a leading zero: 9 is shown as "09h" and 100 as "64h".
        expectedBefore.Format("%02xh", c.start);
        EXPECT_EQ(before, expectedBefore);
        EXPECT_EQ(after, c.shown);
        EXPECT_EQ(Register(c.entry, 0, 0, c.item), c.written);
        EXPECT_EQ(Register(c.entry, 0, 0, 1 - c.item), 77) << "the other register stays";
    }
}

// A step reads the register, changes the value and writes it back. When the read fails it must
// stop there, or it would write a value based on nothing the board holds.
TEST_F(AoWizard, AFailedRegisterReadLeavesTheShownValueAsItWas) {
    Dev(kBrd114).aoAdjust = {{{0, 0, 0}, 0x42}};
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        m.Click(ID_WIZNEXT);
        Window page(&d.m_PageAoOffset);
        page.Click(IDC_START_ADJUSTING);
        // Set only after the page has been entered and started, so that 42h is already shown and
        // the step's own read is the one that fails.
        lib->fail["RynGetAoAdjustment"] = kReadFails;
        page.Click(IDC_PLUS);
        EXPECT_EQ(page.Text(IDC_ADJUST_DATA), "42h");
        EXPECT_TRUE(lib->Of("RynSetAoAdjustment").empty()) << "a step that cannot read does not write";
        lib->fail.clear();
        CancelKeeping(m);
    });
}

// No returns to the registers as they were at the last Next from the Set page, not at the start of
// the run. The offset goes 128, 130 after two steps, is remembered by the second Next, and reaches
// 131: Yes leaves 131 and No gives 130.
TEST_F(AoWizard, CancelPromptStaysKeepsOrRestoresTheRegistersOfTheLastNext) {
    struct Case {
        int answer;
        WORD offset;
    };
    for (const Case& c : {Case{IDYES, 131}, Case{IDNO, 130}}) {
        SCOPED_TRACE(c.answer);
        // The registers live in the scripted device and outlast a run, so the second case would
        // otherwise start from the 131 kept by the first.
        Dev(kBrd114).aoAdjust.clear();
        int stayedOn = -1;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            m.Click(ID_WIZNEXT);
            Window offset(&d.m_PageAoOffset);
            offset.Click(IDC_START_ADJUSTING);
            offset.Click(IDC_PLUS);
            offset.Click(IDC_PLUS);
            m.Click(ID_WIZBACK);
            m.Click(ID_WIZNEXT);   // remembers 130
            offset.Click(IDC_START_ADJUSTING);
            offset.Click(IDC_PLUS);
            // The first prompt is answered with Cancel, which must leave the sheet open on the
            // offset page; the second answer is the one that ends the run.
            mfc::testing::AnswerNextBox(IDCANCEL);
            m.Click(IDCANCEL);
            stayedOn = Sheet(m)->GetActiveIndex();
            mfc::testing::AnswerNextBox(c.answer);
            m.Click(IDCANCEL);
        });
        EXPECT_EQ(stayedOn, 1);
        EXPECT_EQ(Register(kBrd114, 0, 0, 0), c.offset);
        // The gain register was not stepped, so it reads 128 whether it was left alone or written
        // back.
        EXPECT_EQ(Register(kBrd114, 0, 0, 1), 128);
    }
}

// ---- Completion pages ------------------------------------------------------------------------

TEST_F(AoWizard, TheInputSummaryHasThreeLinesAndTheMethodTextHasNoBlank) {
    struct Case {
        short method;
        const char* line;
    };
    // A method that is neither 0 nor 1 gives an empty text, but its line break stays, so the
    // channel is still on the third line.
    for (const Case& c : {Case{0, "SingleendInput"}, Case{1, "Differential"}, Case{7, ""}}) {
        g_Calib.m_AiCalib.m_Range = 0;
        g_Calib.m_AiCalib.m_InputMethod = c.method;
        g_Calib.m_AiCalib.m_Channel = 2;
        EXPECT_EQ(InputSummary(), CString("Input Range:-10 - +10V\n") + c.line + "\n2ch");
    }
    g_Calib.m_AoCalib.m_Range = 50;
    g_Calib.m_AoCalib.m_Channel = 1;
    EXPECT_EQ(OutputSummary(), "Output Range:0 - +10V\n1ch");
    // Only the label follows the language; the range text and the channel line stay the same.
    mfc::testing::SetLanguage(mfc::kJapanese);
    EXPECT_EQ(OutputSummary(), "出力レンジ：0 - +10V\n1ch");
}

// Makes two full passes in one sheet, returning to the Set page in between, to show that the
// summary names the latest channel and range and not those of the first pass.
TEST_F(AoWizard, CompletionOffersBackAndFinishAndNamesThePassMadeLast) {
    Dev(kBrd114).aoRanges = {{0, 1}, {50, 0}};
    std::vector<CString> summaries;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        for (int pass = 0; pass < 2; ++pass) {
            // The first pass takes the defaults, channel 0 and range 0. The second chooses the
            // list's entry 1, which is range 50, shown as 0 - +10V.
            if (pass == 1) {
                Window(&d.m_PageAoSet).Choose(IDC_AO_CHANNEL, 1);
                Window(&d.m_PageAoSet).Choose(IDC_AO_RANGE, 1);
            }
            m.Click(ID_WIZNEXT);
            // Pages 1 and 2 are offset and gain; each needs its own Start before it offers Next.
            for (int page = 1; page <= 2; ++page) {
                Window(Sheet(m)->GetActivePage()).Click(IDC_START_ADJUSTING);
                m.Click(ID_WIZNEXT);
            }
            ASSERT_EQ(Sheet(m)->GetActiveIndex(), 3);
            Settle();
            EXPECT_TRUE(m.Enabled(ID_WIZBACK));
            EXPECT_TRUE(m.Enabled(ID_WIZFINISH));
            summaries.push_back(Window(&d.m_PageAoComplete).Text(IDC_SUMMARY));
            Window(&d.m_PageAoComplete).Click(IDC_OTHER_RANGES);
            ASSERT_EQ(Sheet(m)->GetActiveIndex(), 0);
            Settle();
            EXPECT_TRUE(m.Enabled(ID_WIZNEXT));
        }
        // No Start is needed this time: the channel and range are those of the second pass, so its
        // done flags still stand and Next goes through to the completion page.
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZNEXT);
        m.Click(ID_WIZNEXT);
        // Drops the calls made so far, so that a register write found afterwards could only come
        // from Finish.
        lib->calls.clear();
        m.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(summaries, (std::vector<CString>{"Output Range:-10 - +10V\n0ch", "Output Range:0 - +10V\n1ch"}));
    EXPECT_TRUE(lib->Of("RynSetAoAdjustment").empty()) << "Finish keeps the registers";
}

// Walks either wizard to its last page and cancels there. No must write back through the engine of
// the wizard that is running, input or output, and Cancel must stay on the page.
TEST_F(AoWizard, CancelOnEitherCompletionPageAsksThePromptWithItsEngine) {
    struct Case {
        bool input;
        int answer;
        const char* restored;   // the write the answer No makes
    };
    for (const Case& c : {Case{false, IDCANCEL, nullptr}, Case{false, IDNO, "RynSetAoAdjustment"}, Case{true, IDCANCEL, nullptr},
                          Case{true, IDNO, "RynSetAiAdjustment"}}) {
        SCOPED_TRACE(std::string(c.input ? "input " : "output ") + std::to_string(c.answer));
        CString question;
        int stayedOn = -1;
        // The runs of the input wizard in this file are made with timers held. The hold is lifted
        // after the sheet has closed, so it does not reach the next case.
        mfc::testing::HoldTimers(true);
        Wizard(
            kBrd114,
            [&](Modal& m, CVanqCalFDlg&) {
                // The input wizard is taken through its manual pages, which go forward by Start
                // and Next like the output ones.
                if (c.input) Window(Sheet(m)->GetPage(0)).Click(IDC_MANUAL);
                m.Click(ID_WIZNEXT);
                // Stops on the completion page whatever the number of pages: index 3 of four for
                // output, 4 of five for input.
                while (Sheet(m)->GetActiveIndex() < Sheet(m)->GetPageCount() - 1) {
                    Window(Sheet(m)->GetActivePage()).Click(IDC_START_ADJUSTING);
                    m.Click(ID_WIZNEXT);
                }
                lib->calls.clear();
                mfc::testing::AnswerNextBox(c.answer, &question);
                m.Click(IDCANCEL);
                stayedOn = Sheet(m)->GetActiveIndex();
                // After the answer Cancel the sheet is still open and needs a second Cancel to end
                // the run. After No it has already closed, and an answer queued then would be left
                // waiting.
                if (c.answer == IDCANCEL) CancelKeeping(m);
            },
            c.input ? &RunAiWizardSheet : &RunAoWizardSheet);
        mfc::testing::HoldTimers(false);
        EXPECT_EQ(question, "Do you save adjustment data?");
        if (c.answer == IDCANCEL) {
            EXPECT_EQ(stayedOn, c.input ? 4 : 3);
        }
        if (c.restored != nullptr) {
            // One write for each of the two remembered registers, even though no step was made in
            // this run.
            EXPECT_EQ(lib->Of(c.restored).size(), 2u);
        }
    }
}

// Takes each output page idle and adjusting, then both completion pages, in each language, and
// checks at every picture that the window reports no text problems.
TEST_F(AoWizard, PagesInBothLanguages) {
    std::filesystem::create_directories(SCREENSHOT_DIR);   // whichever screenshot test runs first
    for (const LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        const std::string suffix = language == mfc::kJapanese ? "-ja" : "-en";
        mfc::testing::SetLanguage(language);
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg&) {
            // Settles first, so that the picture and the text check see the page after its pending
            // updates.
            auto save = [&](const std::string& name) {
                Settle();
                EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/calf-ao-" + name + suffix + ".png"));
                EXPECT_EQ(m.TextProblems(), std::vector<std::string>{}) << name;
            };
            save("set");
            // The names follow the order of the pages: each Next leads to the page whose name is
            // used for its pictures.
            for (const char* name : {"offset", "gain"}) {
                m.Click(ID_WIZNEXT);
                Window page(Sheet(m)->GetActivePage());
                save(std::string(name) + "-idle");
                page.Click(IDC_START_ADJUSTING);
                page.Click(IDC_PLUS);
                save(std::string(name) + "-adjusting");
            }
            m.Click(ID_WIZNEXT);
            save("complete");
            // Yes keeps the steps in the scripted device, so the second language starts from 129:
            // its pictures show 82h after the "+" where the first shows 81h.
            CancelKeeping(m);
        });
        mfc::testing::HoldTimers(true);
        Wizard(
            kBrd114,
            [&](Modal& m, CVanqCalFDlg&) {
                // Four Nexts lead from the first page to the completion page at index 4. The three
                // pages between are started right after they are entered, and the completion page
                // has no Start, hence i < 3.
                for (int i = 0; i < 4; ++i) {
                    if (i == 0) Window(Sheet(m)->GetPage(0)).Click(IDC_MANUAL);
                    m.Click(ID_WIZNEXT);
                    if (i < 3) Window(Sheet(m)->GetActivePage()).Click(IDC_START_ADJUSTING);
                }
                Settle();
                EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/calf-ai-complete-summary" + suffix + ".png"));
                EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
                CancelKeeping(m);
            },
            &RunAiWizardSheet);
        mfc::testing::HoldTimers(false);
    }
}

}  // namespace aowizardtest
