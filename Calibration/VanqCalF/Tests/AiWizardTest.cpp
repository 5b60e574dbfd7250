// The input wizard against the scripted library: the page sets by model and the three-page
// titles by the system language; the Set page's start, its Next (conditions, then the remembered
// registers) and the range texts; the detail dialog (typed sampling numbers, CANCEL, the stop
// count, the channel list by method, a differential-only device); the done flags over passes;
// the Cancel prompt with each answer; the manual steps and advice; the automatic loop (hits,
// misses, the 12-bit window, the clamp and its time-out, ten steps a tick, failed
// measurements); the colour statics; the meter; screenshots. Timers are held: every tick is
// fired by the test.
#include "CalFixture.h"

#include "Pages.h"

#include <algorithm>
#include <filesystem>

namespace {

using caltest::CalTest;
using caltest::Modal;
using mfc::testing::Window;

constexpr int kTheSamplingError = 20001;
// The gain targets lie as far below full scale as the offset target lies above zero: 65536 - 16 =
// 65520 at 16 bits and 4096 - 16 = 4080 at 12 bits.
constexpr LONG kOffsetTarget = 16, kGainTarget = 65520, kMidRangeTarget = 32768, kTwelveBitGainTarget = 4080;   // info type 1
// Indices into lib->devices, so they must follow the order in which SetUp fills it.
constexpr size_t kBrd114 = 0, kBrd137 = 1, kBrd120 = 2, kBrd136 = 3;

// Gives a page's protected handler to a test.
struct PageAccess : CPageAiAdjust {
    using CPageAiAdjust::OnQueryCancel;
};

using caltest::Settle;
using caltest::Sheet;
using caltest::Text;

// Tests run their script inside the open sheet and compare three views: the controls, the globals
// and the calls or registers of the scripted library. Results that must outlive the sheet are
// copied to locals and checked after Wizard returns.
class AiWizard : public CalTest {
protected:
    void SetUp() override {
        CalTest::SetUp();
        mfc::testing::HoldTimers(true);
        win32::SetTimeOfDayForTesting(1797469323456LL);
        lib->devices = {caltest::Board("RYN000", "BRD-114", 32, 2), caltest::Board("RYN001", "BRD-137", 8, 2),
                        caltest::Board("RYN002", "BRD-120", 16, 2), caltest::Board("RYN003", "BRD-136", 8, 0)};
        // These globals outlive a test, so each test starts with them cleared.
        g_bAutoAdjust = g_bAiOffsetDone = g_bAiGainDone = g_bAiMidRangeDone = 0;
    }
    void TearDown() override {
        mfc::testing::HoldTimers(false);
        win32::ClearTimeOfDayForTesting();
        CalTest::TearDown();
    }

    // Runs the input wizard with `script` inside its sheet.
    void Wizard(size_t entry, const std::function<void(Modal&, CVanqCalFDlg&)>& script) {
        RunWizard(entry, script, &RunAiWizardSheet);
    }

    calscript::Device& Dev(size_t entry) { return lib->devices.at(entry); }
    // Reads the scripted register bank directly, so no library call is recorded. The key is
    // channel 0, range and item, where item 0 is the offset and item 1 the gain. A register not
    // yet written counts as 128, the value steps start from.
    WORD Register(size_t entry, int range, int item) {
        const auto& bank = Dev(entry).aiAdjust;
        const auto it = bank.find({0, range, item});
        return it != bank.end() ? it->second : 128;
    }
    // Writes and Reads count the calls since lib->calls was last cleared. Tests clear it just
    // before the action they measure.
    size_t Writes() const { return lib->Of("RynSetAiAdjustment").size(); }
    size_t Reads() const { return lib->Of("RynGetAiSamplingData").size(); }

    // From the Set page in manual or automatic mode to the adjustment page `index`, pressing
    // "Start Adjusting" in manual mode on the pages before it so that they offer Next.
    static void GoTo(Modal& m, CVanqCalFDlg& d, int index, bool manual) {
        Window(&d.m_PageAiSet).Click(manual ? IDC_MANUAL : IDC_AUTO);
        m.Click(ID_WIZNEXT);
        while (Sheet(m)->GetActiveIndex() < index) {
            const bool automatic = g_bAutoAdjust == 1;
            // In automatic mode Start would offer Next only after a finished run, while manual
            // mode offers it at once. The mode is therefore switched to manual for this click and
            // put back before Next, so that the following page opens in the mode asked for.
            g_bAutoAdjust = 0;
            Window(Sheet(m)->GetActivePage()).Click(IDC_START_ADJUSTING);
            g_bAutoAdjust = automatic ? 1 : 0;
            m.Click(ID_WIZNEXT);
        }
    }
    // Ends the sheet from a page after the Set page, keeping the registers.
    static void CancelKeeping(Modal& m) {
        // The answer is queued first because the click blocks while the box is open. On the Set
        // page no box appears and the answer would stay queued, which is why this helper is for
        // later pages only.
        mfc::testing::AnswerNextBox(IDYES);
        m.Click(IDCANCEL);
    }
};

// BRD-137 has one adjustment page, BRD-120 has offset and gain, and BRD-114 has all three. The
// five-step titles keep their numbers when a page is left out, so BRD-120 goes from STEP 3/5 to
// STEP 5/5.
TEST_F(AiWizard, PagesFollowTheModelAndTheThreePageTitlesTheSystemLanguage) {
    const std::vector<CString> offsetGainComplete = {"STEP 1/5 Analog Input Adjustment", "STEP 2/5 Analog Input - Offset Adjustment ",
                                                     "STEP 3/5 Analog Input - Gain Adjustment ", "STEP 5/5 Analog Input Adjustment Finished"};
    struct Case {
        size_t entry;
        // 0 leaves the system language as it is.
        LANGID system;
        std::vector<CString> titles;
    };
    const Case cases[] = {
        {kBrd137, 0, {"STEP 1/3 Analog Input Adjustment", "STEP 2/3 Analog Input Gain Adjustment", "STEP 3/3 Analog Input Adjustment Finished"}},
        {kBrd137, 1041, {"STEP 1/3　アナログ入力調整", "STEP 2/3　アナログ入力ゲイン調整", "STEP 3/3　アナログ入力調整完了"}},
        {kBrd120, 0, offsetGainComplete},
        // After a three-page run the pages show their templates' captions again.
        {kBrd114, 0,
         {"STEP 1/5 Analog Input Adjustment", "STEP 2/5 Analog Input - Offset Adjustment ", "STEP 3/5 Analog Input - Gain Adjustment ",
          "STEP 4/5 Analog Input - Middle Range Adjustment ", "STEP 5/5 Analog Input Adjustment Finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Dev(c.entry).model + " " + std::to_string(c.system));
        // Only the system default changes here. The Modify button must therefore still be English
        // while the three-page titles turn Japanese.
        if (c.system != 0) win32::SetLanguageForTesting(win32::LanguageKind::SystemDefault, c.system);
        std::vector<CString> titles;
        CString caption, modify;
        Wizard(c.entry, [&](Modal& m, CVanqCalFDlg& d) {
            for (int i = 0; i < Sheet(m)->GetPageCount(); ++i) titles.push_back(Sheet(m)->GetPage(i)->Title());
            caption = Sheet(m)->Caption();
            modify = Window(&d.m_PageAiSet).Text(IDC_MODIFY);
            m.Click(IDCANCEL);   // on the Set page: no prompt
        });
        // Cases with system 0 set no language themselves, so it is put back before the next one.
        mfc::testing::SetLanguage(mfc::kEnglish);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(caption, "Input Adjustment Wizard");
        EXPECT_EQ(modify, "Modify") << "the user's language chooses the templates";
    }
}

// The input method comes from the device if it can be read and from the offered methods otherwise.
TEST_F(AiWizard, SetPageStartsInAutoOnChannelZeroWithTheDevicesMethodAndTheDefaultRange) {
    struct Case {
        const char* what;
        WORD reported;
        bool readFails;
        // Bit mask of the offered methods: bit 0 is single-ended and bit 1 differential, so 3
        // offers both and 2 differential alone.
        WORD methods;
        short method;
        const char* text;
    };
    const Case cases[] = {
        {"single-ended", 0, false, 3, 0, "SingleendInput"},
        {"differential", 1, false, 3, 1, "Differential"},
        {"a method above 1 counts as 0", 2, false, 3, 0, "SingleendInput"},
        {"unread, both offered", 1, true, 3, 0, "SingleendInput"},
        {"unread, differential alone offered", 0, true, 2, 1, "Differential"},
    };
    // The second number marks the default range. Here that is entry 1 with code 1, which explains
    // the star, the selection and m_Range expected below.
    Dev(kBrd114).aiRanges = {{0, 0}, {1, 1}, {50, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dev(kBrd114).reportedMethod = c.reported;
        Dev(kBrd114).methods = c.methods;
        lib->fail["RynGetAiInputMethod"] = c.readFails ? kTheSamplingError : 0;
        // Manual mode and channel 5 are planted as leftovers, so that automatic mode and channel 0
        // can only come from the page's own start.
        g_bAutoAdjust = 0;
        g_Calib.m_AiCalib.m_Channel = 5;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            Window set(&d.m_PageAiSet);
            EXPECT_TRUE(set.Checked(IDC_AUTO));
            EXPECT_FALSE(set.Checked(IDC_MANUAL));
            EXPECT_EQ(set.Text(IDC_METHOD_TEXT), Text(IDS_AUTO_METHOD));
            EXPECT_EQ(g_bAutoAdjust, 1);
            EXPECT_EQ(set.Text(IDC_CHANNEL_TEXT), "0chInput");
            EXPECT_EQ(set.Text(IDC_INPUT_METHOD_TEXT), c.text);
            EXPECT_EQ(g_Calib.m_AiCalib.m_InputMethod, c.method);
            EXPECT_EQ(set.Count(IDC_AI_RANGE), 3);
            EXPECT_EQ(set.Item(IDC_AI_RANGE, 1).Right(2), " *");
            EXPECT_EQ(set.Selection(IDC_AI_RANGE), 1);
            EXPECT_EQ(g_Calib.m_AiCalib.m_Range, 1);
            // Only the opening words and the closing note are compared, because the text between
            // them depends on the wiring of the channel.
            const CString wiring = set.Text(IDC_WIRING);
            EXPECT_EQ(wiring.Left(17), "Please connect ch");
            EXPECT_EQ(wiring.Right(Text(IDS_CABLE_NOTE).GetLength()), Text(IDS_CABLE_NOTE));
            Settle();
            EXPECT_TRUE(m.Enabled(ID_WIZNEXT));
            EXPECT_FALSE(m.Enabled(ID_WIZBACK));
            set.Click(IDC_MANUAL);
            EXPECT_EQ(set.Text(IDC_METHOD_TEXT), Text(IDS_MANUAL_METHOD));
            EXPECT_EQ(g_bAutoAdjust, 0);
            m.Click(IDCANCEL);
        });
    }
    lib->fail.clear();

    // A model without wiring rows.
    Wizard(kBrd136, [&](Modal& m, CVanqCalFDlg& d) {
        EXPECT_EQ(Window(&d.m_PageAiSet).Text(IDC_WIRING), "Can not get the information of connect pins. ");
        m.Click(IDCANCEL);
    });
}

// The number is read from the start of the part before the colon, so "7 V: x" gives 7. Where that
// part is empty or has no leading number the code is 0, as for ":5", whose 5 lies behind the
// colon. A default range's star does not disturb the code.
TEST(RangeText, TheCodeIsTheTextUpToItsFirstColonOrTheWholeText) {
    struct Case {
        const char* text;
        short code;
    };
    for (const Case& c : {Case{"3: -10V to +10V", 3}, Case{"50: 0 to +10V *", 50}, Case{"12", 12}, Case{"7 V: x", 7}, Case{"", 0},
                          Case{"abc", 0}, Case{":5", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RangeCodeOfText(c.text), c.code);
    }
}

// The conditions go to the device before the two registers are read. The values remembered are the
// ones a Cancel answered with No writes back.
TEST_F(AiWizard, NextAppliesTheConditionsThenRemembersTheOffsetAndGainOfTheChannelAndRange) {
    Dev(kBrd114).aiAdjust = {{{0, 50, 0}, 120}, {{0, 50, 1}, 140}};
    std::vector<calscript::Call> calls;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        Window(&d.m_PageAiSet).Choose(IDC_AI_RANGE, 2);
        // Cleared after the range was chosen, so that the list starts with the first call made by
        // Next.
        lib->calls.clear();
        m.Click(ID_WIZNEXT);
        calls = lib->calls;
        CancelKeeping(m);
    });
    // Guards the resize below, which would pad a shorter list with empty calls. Whatever follows
    // the seventh call is not part of this comparison.
    ASSERT_GE(calls.size(), 7u);
    calls.resize(7);
    // The first argument is the device's id. The register reads carry channel, range 50 and then
    // item 0 or 1, which fetches the 120 and 140 set above.
    const std::vector<calscript::Call> expected = {
        {"RynSetAiChannelSequence", {1, 0, 0}}, {"RynSetAiRange", {1, 0, 50}},         {"RynSetAiInputMethod", {1, 0}},
        {"RynSetAiStopTimes", {1, 1000}},      {"RynSetAiSamplingClock", {1, 2000}}, {"RynGetAiAdjustment", {1, 0, 50, 0}},
        {"RynGetAiAdjustment", {1, 0, 50, 1}}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(g_Calib.m_AiCalib.m_SavedOffset, 120);
    EXPECT_EQ(g_Calib.m_AiCalib.m_SavedGain, 140);
}

// A number must fill the whole field apart from blanks around it: " 42 " is taken as 42, while
// "12abc" is refused and not read as 12. The bounds are 1 to kMaxSamplingNumber.
TEST_F(AiWizard, DetailDialogTakesATypedSamplingNumberInItsBoundsAndKeepsTheFormerOtherwise) {
    struct Case {
        const char* typed;
        LONG count;   // 0: the former count stays
    };
    const Case cases[] = {{"250", 250},      {" 42 ", 42},  {"100000", kMaxSamplingNumber}, {"100001", 0}, {"0", 0},
                          {"-5", 0},          {"abc", 0},    {"12abc", 0},                   {"", 0},       {"99999999999999999999", 0},
                          {"5000", 5000}};
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            // Read anew for each case because the sheet stays open and the counts carry over. From
            // "100001" to the twenty-digit number the former count is 100000, set by the last
            // accepted entry.
            const LONG former = g_Calib.m_AiCalib.m_lStopTimes;
            mfc::testing::OnNextModal([&](Modal& detail) {
                detail.Type(IDC_DETAIL_SAMPLES, c.typed);
                detail.Click(IDC_DETAIL_OK);
            });
            Window(&d.m_PageAiSet).Click(IDC_MODIFY);
            const LONG expected = c.count != 0 ? c.count : former;
            EXPECT_EQ(g_Calib.m_AiCalib.m_lStopTimes, expected);
            // The device must hold the expected count after a refused entry too, not just the
            // dialog's own data.
            EXPECT_EQ(Dev(kBrd114).stopTimes, static_cast<DWORD>(expected)) << "applied";
        }
        m.Click(IDCANCEL);
    });
}

// A new method reaches the device as soon as it is chosen, so leaving the dialog has to send the
// old one again. Channel and count take effect on OK only and need no undoing.
TEST_F(AiWizard, DetailDialogCancelPutsTheOldMethodBackAndAppliesItChannelAndCountUnchanged) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "CANCEL");
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            mfc::testing::OnNextModal([&](Modal& detail) {
                EXPECT_EQ(detail.Caption(), "AI Detail Setting");
                detail.Choose(IDC_DETAIL_CHANNEL, 3);
                detail.Type(IDC_DETAIL_SAMPLES, "250");
                detail.Choose(IDC_DETAIL_METHOD, 1);
                EXPECT_EQ(Dev(kBrd114).method, 1) << "a method change applies at once";
                if (escape) detail.PressEscape();
                else detail.Click(IDC_DETAIL_CANCEL);
            });
            Window(&d.m_PageAiSet).Click(IDC_MODIFY);
            EXPECT_EQ(g_Calib.m_AiCalib.m_InputMethod, 0);
            // The last call counts: an earlier one in the same dialog had set method 1.
            EXPECT_EQ(lib->Of("RynSetAiInputMethod").back().args, (std::vector<long long>{1, 0}));
            EXPECT_EQ(Dev(kBrd114).method, 0);
            EXPECT_EQ(g_Calib.m_AiCalib.m_Channel, 0);
            EXPECT_EQ(g_Calib.m_AiCalib.m_lStopTimes, 1000);
            EXPECT_EQ(Window(&d.m_PageAiSet).Text(IDC_INPUT_METHOD_TEXT), "SingleendInput");
            m.Click(IDCANCEL);
        });
    }
}

// The dialog stores the count it read when it opens, before any button is pressed. A count missing
// from the five entries is kept although nothing is selected. After a failed read 1000 takes its
// place, which is entry 2 of the list.
TEST_F(AiWizard, DetailDialogShowsTheStopCountItReadsAnd1000WhenTheReadFails) {
    struct Case {
        const char* what;
        LONG set;
        bool readFails;
        int selection;
        LONG count;
    };
    const Case cases[] = {{"a listed count", 2000, false, 3, 2000},
                          {"a count not listed", 250, false, -1, 250},
                          {"the read fails", 250, true, 2, 1000}};
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Dev(kBrd114).stopTimes = static_cast<DWORD>(c.set);
            lib->fail["RynGetAiStopTimes"] = c.readFails ? kTheSamplingError : 0;
            // Starts at -2 because -1 is an expected result. A script that did not run could
            // otherwise pass the second case.
            int selection = -2;
            mfc::testing::OnNextModal([&](Modal& detail) {
                selection = detail.Selection(IDC_DETAIL_SAMPLES);
                EXPECT_EQ(detail.Count(IDC_DETAIL_SAMPLES), 5);
                EXPECT_EQ(g_Calib.m_AiCalib.m_lStopTimes, c.count);
                detail.Click(IDC_DETAIL_CANCEL);
            });
            Window(&d.m_PageAiSet).Click(IDC_MODIFY);
            EXPECT_EQ(selection, c.selection);
        }
        m.Click(IDCANCEL);
    });
}

// A change of method asks the device for its channel count and fills the list again. If that
// question fails, the list keeps its former entries.
TEST_F(AiWizard, DetailDialogRefillsTheChannelsForANewMethodAndKeepsThemWhenTheCountFails) {
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        g_Calib.m_AiCalib.m_Channel = 0;
        mfc::testing::OnNextModal([&](Modal& detail) {
            EXPECT_EQ(detail.Count(IDC_DETAIL_CHANNEL), 32);
            EXPECT_EQ(detail.Item(IDC_DETAIL_METHOD, 0), "Singleend");
            EXPECT_EQ(detail.Item(IDC_DETAIL_METHOD, 1), "Differential");
            // Channel 9 would still exist among the 16 left after the change. The selection
            // expected at 0 therefore shows that a refill starts at the top, not that 9 fell out
            // of the list.
            detail.Choose(IDC_DETAIL_CHANNEL, 9);
            Dev(kBrd114).aiChannels = 16;   // differential input pairs the channels
            detail.Choose(IDC_DETAIL_METHOD, 1);
            EXPECT_EQ(detail.Count(IDC_DETAIL_CHANNEL), 16);
            EXPECT_EQ(detail.Selection(IDC_DETAIL_CHANNEL), 0);
            EXPECT_EQ(g_Calib.m_AiCalib.m_Channel, 0) << "the channel changes on OK only";
            // With the count failing, the list must stay at 16 entries although the method changes
            // back.
            lib->fail["RynGetAiMaxChannels"] = kTheSamplingError;
            detail.Choose(IDC_DETAIL_METHOD, 0);
            EXPECT_EQ(detail.Count(IDC_DETAIL_CHANNEL), 16);
            lib->fail.clear();
            detail.Choose(IDC_DETAIL_CHANNEL, 5);
            detail.Click(IDC_DETAIL_OK);
        });
        Window set(&d.m_PageAiSet);
        set.Click(IDC_MODIFY);
        EXPECT_EQ(g_Calib.m_AiCalib.m_Channel, 5);
        EXPECT_EQ(set.Text(IDC_CHANNEL_TEXT), "5chInput");
        // The blank after the 5 is part of the comparison, so a longer channel number would not
        // match.
        EXPECT_EQ(set.Text(IDC_WIRING).Left(19), "Please connect ch5 ");
        m.Click(IDCANCEL);
    });
}

// The list's only entry has index 0 but stands for method 1. Storing the index as the method would
// switch the device to an input it does not offer.
TEST_F(AiWizard, ADifferentialOnlyDeviceStoresMethodOneForItsOnlyEntry) {
    Dev(kBrd114).methods = 0x2;
    Dev(kBrd114).reportedMethod = 1;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        mfc::testing::OnNextModal([&](Modal& detail) {
            EXPECT_EQ(detail.Count(IDC_DETAIL_METHOD), 1);
            EXPECT_EQ(detail.Selection(IDC_DETAIL_METHOD), 0);
            detail.Choose(IDC_DETAIL_METHOD, 0);
            EXPECT_EQ(Dev(kBrd114).method, 1);
            detail.Click(IDC_DETAIL_OK);
        });
        Window(&d.m_PageAiSet).Click(IDC_MODIFY);
        EXPECT_EQ(g_Calib.m_AiCalib.m_InputMethod, 1);
        EXPECT_EQ(Window(&d.m_PageAiSet).Text(IDC_INPUT_METHOD_TEXT), "Differential");
        m.Click(IDCANCEL);
    });
}

// Each adjustment page has a done flag that decides whether it offers Next when it is shown. The
// flags hold for the range they were earned on, so passing Next on the Set page with another range
// must clear all three.
TEST_F(AiWizard, DoneFlagsSurviveASecondPassOverTheSameRangeAndAnotherRangeClearsThem) {
    std::vector<bool> secondPass, otherRange;
    // Starts as true so that the expected false has to come from the sheet.
    bool firstOffered = true;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        Window(&d.m_PageAiSet).Click(IDC_MANUAL);
        m.Click(ID_WIZNEXT);
        Settle();
        firstOffered = m.Enabled(ID_WIZNEXT);
        for (int page = 1; page <= 3; ++page) {
            Window(Sheet(m)->GetActivePage()).Click(IDC_START_ADJUSTING);
            m.Click(ID_WIZNEXT);
        }
        ASSERT_EQ(Sheet(m)->GetActiveIndex(), 4);
        Window(&d.m_PageAiComplete).Click(IDC_OTHER_RANGES);
        ASSERT_EQ(Sheet(m)->GetActiveIndex(), 0);
        // Start is not pressed in this pass. If Next is offered, it is because of the flags from
        // the first one.
        for (int page = 1; page <= 3; ++page) {
            m.Click(ID_WIZNEXT);
            Settle();
            secondPass.push_back(m.Enabled(ID_WIZNEXT));
        }
        // The pass ended on page 3, so three steps back lead to the Set page, where the range can
        // be changed.
        for (int page = 3; page >= 1; --page) m.Click(ID_WIZBACK);
        Window(&d.m_PageAiSet).Choose(IDC_AI_RANGE, 1);
        m.Click(ID_WIZNEXT);
        Settle();
        otherRange = {m.Enabled(ID_WIZNEXT), g_bAiOffsetDone != 0, g_bAiGainDone != 0, g_bAiMidRangeDone != 0};
        CancelKeeping(m);
    });
    EXPECT_FALSE(firstOffered);
    EXPECT_EQ(secondPass, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(otherRange, (std::vector<bool>{false, false, false, false}));
}

// The register goes from 128 to 130, Next remembers 130, and one more step makes 131. Yes leaves
// 131 and No writes 130 back. A return to 128 would mean that the values of the first Next had
// been used.
TEST_F(AiWizard, CancelPromptStaysKeepsOrRestoresTheRegistersOfTheLastNext) {
    struct Case {
        int answer;
        WORD offset;   // after the sheet ended
    };
    for (const Case& c : {Case{IDYES, 131}, Case{IDNO, 130}}) {
        SCOPED_TRACE(c.answer);
        // The second case needs the register at 128 again, as the first left it at 131.
        lib->devices.at(kBrd114).aiAdjust.clear();
        CString question;
        int stayedOn = -1;
        bool tickingAfterCancel = false;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 1, true);
            Window offset(&d.m_PageAiOffset);
            offset.Click(IDC_START_ADJUSTING);
            offset.Click(IDC_PLUS);
            offset.Click(IDC_PLUS);
            m.Click(ID_WIZBACK);
            m.Click(ID_WIZNEXT);   // remembers 130
            EXPECT_FALSE(offset.Enabled(IDC_PLUS)) << "shown again, the page waits for Start";
            offset.Click(IDC_START_ADJUSTING);
            offset.Click(IDC_PLUS);
            // Cancel in the prompt must leave the sheet on the same page with its timer still
            // running, so the second attempt below starts from an unchanged state.
            mfc::testing::AnswerNextBox(IDCANCEL, &question);
            m.Click(IDCANCEL);
            stayedOn = Sheet(m)->GetActiveIndex();
            tickingAfterCancel = offset.HasTimer(kAdjustTimer);
            mfc::testing::AnswerNextBox(c.answer);
            m.Click(IDCANCEL);
        });
        EXPECT_EQ(question, "Do you save adjustment data?");
        EXPECT_EQ(stayedOn, 1);
        EXPECT_TRUE(tickingAfterCancel);
        EXPECT_EQ(Register(kBrd114, 0, 0), c.offset);
        // The gain was not touched in this run, so neither answer may change it.
        EXPECT_EQ(Register(kBrd114, 0, 1), 128);
    }
}

// The handler is called directly and the sheet stays open. After a real cancel the page's window
// would be gone and its timer could not be looked at.
TEST_F(AiWizard, ThePromptStopsThePagesTimerOnYesAndNoOnly) {
    for (const int answer : {IDCANCEL, IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        // -1 is neither TRUE nor FALSE, so a handler that was not reached fails the check.
        BOOL closes = -1;
        bool ticking = false;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 1, true);
            mfc::testing::AnswerNextBox(answer);
            CPageAiAdjust& page = d.m_PageAiOffset;
            // The name is looked up through PageAccess, but the member belongs to CPageAiAdjust.
            // The pointer therefore has the base's type and works on the real page without a cast.
            closes = (page.*(&PageAccess::OnQueryCancel))();
            ticking = Window(&page).HasTimer(kAdjustTimer);
            // The direct call closed nothing even on Yes or No, so the sheet still has to be
            // cancelled with its own prompt.
            CancelKeeping(m);
        });
        EXPECT_EQ(closes, answer == IDCANCEL ? FALSE : TRUE);
        EXPECT_EQ(ticking, answer == IDCANCEL);
    }
}

// The steps must go to the register of the page: item 1 on the gain page of BRD-114 and item 0 on
// its offset and mid-range pages. BRD-137's single page moves item 0 although its title speaks of
// gain.
TEST_F(AiWizard, ManualStartOffersNextAtOnceAndTheStepsMoveThePagesRegister) {
    struct Case {
        size_t entry;
        int page;
        int item;
    };
    for (const Case& c : {Case{kBrd114, 1, 0}, Case{kBrd114, 2, 1}, Case{kBrd114, 3, 0}, Case{kBrd137, 1, 0}}) {
        SCOPED_TRACE(Dev(c.entry).model + " page " + std::to_string(c.page));
        // Each flag starts at the opposite of what is expected, so a script that did not run
        // cannot pass.
        bool offeredBefore = true, offeredAfter = false, stepsBefore = true, stepsAfter = false;
        std::vector<long long> minus, plus;
        Wizard(c.entry, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, c.page, true);
            Window page(Sheet(m)->GetActivePage());
            Settle();
            offeredBefore = m.Enabled(ID_WIZNEXT);
            stepsBefore = page.Enabled(IDC_MINUS) || page.Enabled(IDC_PLUS);
            page.Click(IDC_START_ADJUSTING);
            Settle();
            offeredAfter = m.Enabled(ID_WIZNEXT);
            stepsAfter = page.Enabled(IDC_MINUS) && page.Enabled(IDC_PLUS);
            page.Click(IDC_MINUS);
            minus = lib->Of("RynSetAiAdjustment").back().args;
            page.Click(IDC_PLUS);
            plus = lib->Of("RynSetAiAdjustment").back().args;
            CancelKeeping(m);
        });
        EXPECT_FALSE(offeredBefore);
        EXPECT_FALSE(stepsBefore);
        EXPECT_TRUE(offeredAfter);
        EXPECT_TRUE(stepsAfter);
        // Arguments are device id, channel, range, item and value. Minus takes the register from
        // 128 to 127, and plus takes it from there back to 128.
        EXPECT_EQ(minus, (std::vector<long long>{1, 0, 0, c.item, 127}));
        EXPECT_EQ(plus, (std::vector<long long>{1, 0, 0, c.item, 128}));
    }
}

// The advice is judged after the step and the new measurement, and three codes off still counts as
// within. Starting 5 above the target, minus leaves 4, which is too large; starting 4 above leaves
// 3, which is within. The negative cases mirror this.
TEST_F(AiWizard, ManualStepsShowTheDeviationAndAdviceAroundThreeCodes) {
    struct Case {
        int from;     // codes off the target
        int button;
        UINT advice;
    };
    const Case cases[] = {{5, IDC_MINUS, IDS_TOO_LARGE}, {4, IDC_MINUS, IDS_WITHIN}, {-4, IDC_PLUS, IDS_WITHIN}, {-5, IDC_PLUS, IDS_TOO_SMALL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Dev(kBrd114).aiAdjust.clear();
        Dev(kBrd114).aiCode[0] = static_cast<DWORD>(kOffsetTarget + c.from);
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 1, true);
            Window page(&d.m_PageAiOffset);
            page.Click(IDC_START_ADJUSTING);
            page.Click(c.button);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(c.advice));
            // One register step moves the scripted input by one code in the same direction.
            const LONG current = kOffsetTarget + c.from + (c.button == IDC_PLUS ? 1 : -1);
            EXPECT_EQ(d.m_PageAiOffset.m_lCurrent, current);
            EXPECT_EQ(page.Position(IDC_POSITION), current);
            EXPECT_EQ(page.RangeMin(IDC_POSITION), kOffsetTarget - 50);
            EXPECT_EQ(page.RangeMax(IDC_POSITION), kOffsetTarget + 50);
            CString deviation;
            // Built from the page's own doubles with the same format, so the texts can be compared
            // exactly without a tolerance.
            deviation.Format("%f", d.m_PageAiOffset.m_dCurrent - d.m_PageAiOffset.m_dTarget);
            EXPECT_EQ(page.Text(IDC_DEVIATION), deviation);
            EXPECT_EQ(page.Text(IDC_TARGET).Right(1), "V");
            CancelKeeping(m);
        });
    }
}

// The measurement made when the page opens counts as the first hit, so an input at the target
// needs only 4 more. In the second case three hits bring the count to 4, then the reading 10 codes
// off causes one step and a new count. The register at 127 leaves the input 1 code off, still a
// hit, and five more reads finish: 4 + 5 = 9.
TEST_F(AiWizard, AutomaticRunEndsAfterFiveHitsInARowAndAMissStartsTheCountAgain) {
    struct Case {
        const char* what;
        std::vector<int> jitter;   // reads after the page's first
        size_t reads;              // measurements the tick made
        size_t writes;
    };
    const Case cases[] = {{"at the target", {}, 4, 0}, {"a miss after four hits", {0, 0, 0, 10}, 9, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dev(kBrd114).aiAdjust.clear();
        Dev(kBrd114).aiCode[0] = kOffsetTarget;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 1, false);
            Window page(&d.m_PageAiOffset);
            // Set after the page opened, so that its first measurement does not use up an entry of
            // the list.
            Dev(kBrd114).jitter = c.jitter;
            page.Click(IDC_START_ADJUSTING);
            EXPECT_FALSE(page.Enabled(IDC_MINUS));
            // Start and the page's opening are behind, so the counts below belong to this one
            // tick.
            lib->calls.clear();
            ASSERT_TRUE(page.FireTimer(kAdjustTimer));
            EXPECT_EQ(Reads(), c.reads);
            EXPECT_EQ(Writes(), c.writes);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(IDS_AUTO_DONE));
            EXPECT_EQ(d.m_PageAiOffset.m_bAutoRunning, 0);
            Settle();
            EXPECT_TRUE(m.Enabled(ID_WIZNEXT));
            // The ticks go on showing the input; the result stays.
            lib->calls.clear();
            // The run is over but the timer goes on: one measurement for the display, no step and
            // no new advice.
            page.FireTimer(kAdjustTimer);
            EXPECT_EQ(Reads(), 1u);
            EXPECT_EQ(Writes(), 0u);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(IDS_AUTO_DONE));
            m.Click(ID_WIZNEXT);
            EXPECT_FALSE(page.HasTimer(kAdjustTimer)) << "Next stops the timer";
            CancelKeeping(m);
        });
    }
}

// The automatic window and the advice use different limits. Two codes off is inside both at 16
// bits. At 12 bits the run keeps stepping up to the ten steps of a tick, while the advice, with
// its three codes, still says within.
TEST_F(AiWizard, TwelveBitsNarrowTheAutomaticWindowToOneCodeButNotTheAdvice) {
    // On the gain page with a gain register that does not move the input, a reading two codes
    // off is a hit at 16 bits and a miss at 12.
    struct Case {
        WORD bits;
        LONG target;
        size_t writes;
        UINT advice;
    };
    for (const Case& c : {Case{16, kGainTarget, 0, IDS_AUTO_DONE}, Case{12, kTwelveBitGainTarget, 10, IDS_WITHIN}}) {
        SCOPED_TRACE(c.bits);
        Dev(kBrd114).aiBits = c.bits;
        Dev(kBrd114).aiCode[0] = static_cast<DWORD>(c.target + 2);
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 2, false);
            Window page(&d.m_PageAiGain);
            EXPECT_EQ(d.m_PageAiGain.m_lTarget, c.target);
            page.Click(IDC_START_ADJUSTING);
            lib->calls.clear();
            page.FireTimer(kAdjustTimer);
            EXPECT_EQ(Writes(), c.writes);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(c.advice));
            CancelKeeping(m);
        });
    }
}

// The start value holds the register at the end it would have to pass. With 0 the input is 200 -
// 128 = 72 codes too high and cannot go lower; with 255 it is 200 - 127 = 73 codes too low and
// cannot go higher. Neither a hit nor a step is possible, which leaves the time-out as the way
// out.
TEST_F(AiWizard, ARegisterClampedAtItsEndTimesOutAfterTwentySecondsAndNotBefore) {
    struct Case {
        WORD register_;
        int generator;   // codes off the target with the register at 128
    };
    for (const Case& c : {Case{0, 200}, Case{255, -200}}) {
        SCOPED_TRACE(c.register_);
        Dev(kBrd114).aiAdjust = {{{0, 0, 0}, c.register_}};
        Dev(kBrd114).aiCode[0] = static_cast<DWORD>(kMidRangeTarget + c.generator);
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 3, false);   // mid-range: item 0
            Window page(&d.m_PageAiMidRange);
            page.Click(IDC_START_ADJUSTING);
            // Time counts from Start. At 19999 ms the run goes on, and the single millisecond
            // added below brings it to 20000, which already times out.
            win32::MoveTimeOfDayForTesting(19999);
            page.FireTimer(kAdjustTimer);
            EXPECT_EQ(d.m_PageAiMidRange.m_bAutoRunning, 1);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(c.generator > 0 ? IDS_TOO_LARGE : IDS_TOO_SMALL));
            Settle();
            EXPECT_FALSE(m.Enabled(ID_WIZNEXT));
            win32::MoveTimeOfDayForTesting(1);
            page.FireTimer(kAdjustTimer);
            EXPECT_EQ(page.Text(IDC_ADVICE), Text(IDS_AUTO_TIMEOUT));
            EXPECT_EQ(d.m_PageAiMidRange.m_bAutoRunning, 0);
            Settle();
            EXPECT_TRUE(m.Enabled(ID_WIZNEXT)) << "the time-out offers Next";
            CancelKeeping(m);
        });
        // The prompt was answered with Yes, so nothing was restored and the register still shows
        // its start value.
        EXPECT_EQ(Register(kBrd114, 0, 0), c.register_);
    }
}

// Three codes off is the edge of the window at 16 bits. All five hits are collected although the
// clock is far beyond the limit, so a hit must take precedence over the time-out.
TEST_F(AiWizard, AnInputInsideTheWindowNeverTimesOut) {
    Dev(kBrd114).aiCode[0] = kOffsetTarget + 3;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        GoTo(m, d, 1, false);
        Window page(&d.m_PageAiOffset);
        page.Click(IDC_START_ADJUSTING);
        win32::MoveTimeOfDayForTesting(60000);
        page.FireTimer(kAdjustTimer);
        EXPECT_EQ(page.Text(IDC_ADVICE), Text(IDS_AUTO_DONE));
        EXPECT_EQ(Writes(), 0u);
        CancelKeeping(m);
    });
}

// The limit keeps one tick from running on until the target is reached. From 100 codes off, the
// first tick takes the register from 128 to 118 and the second to 108, which leaves the input 80
// codes above the target.
TEST_F(AiWizard, ATickStepsTheRegisterAtMostTenTimesAndTheNextGoesOnFromItsLastMeasurement) {
    Dev(kBrd114).aiCode[0] = kOffsetTarget + 100;
    std::vector<WORD> afterTicks;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        GoTo(m, d, 1, false);
        Window page(&d.m_PageAiOffset);
        page.Click(IDC_START_ADJUSTING);
        for (int tick = 0; tick < 2; ++tick) {
            page.FireTimer(kAdjustTimer);
            afterTicks.push_back(Register(kBrd114, 0, 0));
            EXPECT_EQ(d.m_PageAiOffset.m_bBusy, 0);
            EXPECT_EQ(d.m_PageAiOffset.m_bAutoRunning, 1);
        }
        EXPECT_EQ(d.m_PageAiOffset.m_lCurrent, kOffsetTarget + 80);
        // Start again: a fresh start time and hit count.
        page.Click(IDC_START_ADJUSTING);
        EXPECT_EQ(d.m_PageAiOffset.m_AutoCalib.m_Hits, 0);
        CancelKeeping(m);
    });
    EXPECT_EQ(afterTicks, (std::vector<WORD>{118, 108}));
    // Counted after the sheet has ended, so it also shows that a Cancel answered with Yes writes
    // no register.
    EXPECT_EQ(Writes(), 20u);
}

// A tick steps first, from the last measurement, and then measures again. If the page's first
// measurement failed there is nothing to step from, so no write follows. If it succeeded at 20
// codes off, one step is made before the tick's own measurement fails.
TEST_F(AiWizard, AFailedMeasurementEndsTheAutomaticRunWithoutAStepFromIt) {
    struct Case {
        const char* what;
        bool failFromThePagesFirst;   // else from the tick's first measurement on
        size_t writes;
    };
    const Case cases[] = {{"the page's first measurement failed", true, 0}, {"a measurement in the tick failed", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dev(kBrd114).aiAdjust.clear();
        Dev(kBrd114).aiCode[0] = kOffsetTarget + 20;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            // GoTo is not used here because the fault has to be set between the choice of mode and
            // Next, where the page makes its first measurement.
            Window(&d.m_PageAiSet).Click(IDC_AUTO);
            if (c.failFromThePagesFirst) lib->fail["RynGetAiSamplingData"] = kTheSamplingError;
            m.Click(ID_WIZNEXT);
            Window page(&d.m_PageAiOffset);
            lib->fail["RynGetAiSamplingData"] = kTheSamplingError;
            page.Click(IDC_START_ADJUSTING);
            lib->calls.clear();
            page.FireTimer(kAdjustTimer);
            EXPECT_EQ(Writes(), c.writes);
            EXPECT_EQ(page.Text(IDC_CURRENT), "Err=20001");
            EXPECT_EQ(page.Text(IDC_ADVICE), "20001:error text 20001");
            EXPECT_EQ(d.m_PageAiOffset.m_bAutoRunning, 0);
            Settle();
            EXPECT_FALSE(m.Enabled(ID_WIZNEXT)) << "a failed run offers no Next";
            // Later ticks only measure.
            lib->calls.clear();
            // The fault is still set. A page that resumed the run would step again, and the count
            // would show it.
            page.FireTimer(kAdjustTimer);
            EXPECT_EQ(Writes(), 0u);
            lib->fail.clear();
            CancelKeeping(m);
        });
        // One step down from 128 gives 127 in the second case. The failed measurement itself
        // leaves no trace in the register.
        EXPECT_EQ(Register(kBrd114, 0, 0), static_cast<WORD>(128 - c.writes));
    }
}

// The input is 20 codes off, so the tick has to step, and the step is refused. The refused call is
// recorded too: a count of 1 means the page did not try again within the tick.
TEST_F(AiWizard, AFailingStepEndsTheRunWithItsCodeAndText) {
    Dev(kBrd114).aiCode[0] = kOffsetTarget + 20;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        GoTo(m, d, 1, false);
        Window page(&d.m_PageAiOffset);
        page.Click(IDC_START_ADJUSTING);
        lib->fail["RynSetAiAdjustment"] = 20095;
        page.FireTimer(kAdjustTimer);
        EXPECT_EQ(page.Text(IDC_ADVICE), "20095:error text 20095");
        EXPECT_EQ(d.m_PageAiOffset.m_bAutoRunning, 0);
        EXPECT_EQ(lib->Of("RynSetAiAdjustment").size(), 1u);
        lib->fail.clear();
        CancelKeeping(m);
    });
}

TEST_F(AiWizard, CurrentsOfRanges100And101ShowMilliamperes) {
    for (const auto& [range, unit] : {std::pair{100, "mA"}, std::pair{101, "mA"}, std::pair{1, "V"}}) {
        SCOPED_TRACE(range);
        // The only range is also marked as the default, so the Set page selects it without the
        // test choosing it.
        Dev(kBrd114).aiRanges = {{static_cast<short>(range), 1}};
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            GoTo(m, d, 1, true);
            Window page(&d.m_PageAiOffset);
            EXPECT_EQ(page.Text(IDC_TARGET).Right(static_cast<int>(std::strlen(unit))), unit);
            EXPECT_EQ(page.Text(IDC_CURRENT).Right(static_cast<int>(std::strlen(unit))), unit);
            CancelKeeping(m);
        });
    }
}

// Four points are sampled before and after Start: the body, the band near the target, the line at
// the band's left edge and the tick above the meter.
TEST_F(AiWizard, TheMeterIsGreyUntilStartAndInColourAfter) {
    struct Colours {
        COLORREF body, band, line, tick;
    };
    std::vector<Colours> seen;
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        GoTo(m, d, 1, true);
        CPageAiAdjust& page = d.m_PageAiOffset;
        const auto [x, y, w, h] = page.m_rcMeter;
        // Makes sure that the sampled points lie apart from each other and inside the meter.
        ASSERT_GT(w, 100);
        ASSERT_GT(h, 4);
        // The band begins at 47 percent of the width. Three pixels to the right of that lie inside
        // it, and one pixel to the left is its border line.
        const int f = w * 47 / 100;
        auto look = [&] {
            const auto drawn = Window(&page).Drawn();
            // The 2-pixel tick covers the middle column or the one left of it.
            COLORREF tick = drawn.At(x + w / 2, y - 4);
            if (tick == GetSysColor(COLOR_BTNFACE)) tick = drawn.At(x + w / 2 - 1, y - 4);
            seen.push_back({drawn.At(x + 3, y + h / 2), drawn.At(x + f + 3, y + h / 2), drawn.At(x + f - 1, y + h / 2), tick});
        };
        look();
        Window(&page).Click(IDC_START_ADJUSTING);
        look();
        CancelKeeping(m);
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, 0xE6E6E6u);
    EXPECT_EQ(seen[0].band, 0xE6E6E6u);
    EXPECT_EQ(seen[0].line, 0x696969u);
    EXPECT_EQ(seen[0].tick, 0x696969u);
    EXPECT_EQ(seen[1].body, 0xFFFFFFu);
    // A COLORREF holds blue, green and red from the high byte down, so 0xCDFAFF is red 255, green
    // 250 and blue 205, a pale yellow.
    EXPECT_EQ(seen[1].band, 0xCDFAFFu);
    EXPECT_EQ(seen[1].line, 0x000000u);
    EXPECT_EQ(seen[1].tick, 0x000000u);
}

TEST_F(AiWizard, ColourStaticsDrawTheirBackgroundsAndTakeANewOne) {
    struct Seen {
        COLORREF wiring, target, current, banner, recoloured;
    } seen{};
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        // A pixel inside a static's rectangle where its text does not reach.
        auto corner = [](CPropertyPage& page, int id) {
            const CRect r = Window(&page).Place(id);
            return Window(&page).Drawn().At(r.right - 2, r.bottom - 2);
        };
        seen.wiring = corner(d.m_PageAiSet, IDC_WIRING);
        GoTo(m, d, 1, true);
        CPageAiAdjust& page = d.m_PageAiOffset;
        Window(&page).Click(IDC_START_ADJUSTING);
        seen.target = corner(page, IDC_TARGET);
        seen.current = corner(page, IDC_CURRENT);
        seen.banner = corner(page, IDC_BANNER);
        // The new colour must show in the next drawing of the same control, with no tick or new
        // page in between.
        page.m_stCurrent.SetBkColor(RGB(0, 128, 0));
        seen.recoloured = corner(page, IDC_CURRENT);
        CancelKeeping(m);
    });
    EXPECT_EQ(seen.wiring, 0xCDFAFFu);
    EXPECT_EQ(seen.target, 0xCDFAFFu);
    EXPECT_EQ(seen.current, 0xFFFFFFu);
    EXPECT_EQ(seen.banner, 0x000000u);
    EXPECT_EQ(seen.recoloured, RGB(0, 128, 0));
}

// The first run leaves manual mode, a set done flag and channel 4 behind. The second must show
// none of them.
TEST_F(AiWizard, ANewRunStartsAfreshAndNothingTicksAfterTheSheetEnded) {
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        GoTo(m, d, 1, true);
        Window(&d.m_PageAiOffset).Click(IDC_START_ADJUSTING);
        g_Calib.m_AiCalib.m_Channel = 4;
        CancelKeeping(m);
    });
    EXPECT_EQ(g_bAutoAdjust, 0);
    lib->calls.clear();
    // A timer that outlived its page could fire now. Timers are held again afterwards because the
    // second run depends on it.
    mfc::testing::HoldTimers(false);
    mfc::testing::RunEvents(600);
    mfc::testing::HoldTimers(true);
    EXPECT_EQ(Reads(), 0u) << "no page measures after the sheet ended";
    Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
        EXPECT_EQ(g_bAutoAdjust, 1);
        EXPECT_EQ(g_Calib.m_AiCalib.m_Channel, 0);
        EXPECT_EQ(Window(&d.m_PageAiSet).Text(IDC_CHANNEL_TEXT), "0chInput");
        m.Click(ID_WIZNEXT);
        Settle();
        // The first run's Start had set this page's done flag, and without the clearing Next would
        // be offered at once.
        EXPECT_FALSE(m.Enabled(ID_WIZNEXT)) << "a page made anew clears its flag";
        Window(&d.m_PageAiOffset).Click(IDC_START_ADJUSTING);
        CancelKeeping(m);
    });
}

// BRD-114 is used because it shows all five pages. The input lies 5 codes above the offset target,
// so the offset page has a deviation to show.
TEST_F(AiWizard, PagesAndDetailDialogInBothLanguages) {
    std::filesystem::create_directories(SCREENSHOT_DIR);   // whichever screenshot test runs first
    for (const LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        const std::string suffix = language == mfc::kJapanese ? "-ja" : "-en";
        mfc::testing::SetLanguage(language);
        Dev(kBrd114).aiCode[0] = kOffsetTarget + 5;
        Wizard(kBrd114, [&](Modal& m, CVanqCalFDlg& d) {
            auto save = [&](const std::string& name) {
                Settle();
                EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/calf-ai-" + name + suffix + ".png"));
                EXPECT_EQ(m.TextProblems(), std::vector<std::string>{}) << name;
            };
            save("set");
            // The detail dialog is a modal of its own, so it is saved from inside its script and
            // not through the sheet.
            mfc::testing::OnNextModal([&](Modal& detail) {
                EXPECT_TRUE(detail.SavePng(SCREENSHOT_DIR "/calf-ai-detail" + suffix + ".png"));
                EXPECT_EQ(detail.TextProblems(), std::vector<std::string>{});
                detail.Click(IDC_DETAIL_CANCEL);
            });
            Window(&d.m_PageAiSet).Click(IDC_MODIFY);
            Window(&d.m_PageAiSet).Click(IDC_MANUAL);
            // Follows the order of the pages. Next leads to each one because Start was pressed in
            // manual mode on the page before.
            const char* names[] = {"offset", "gain", "midrange"};
            for (const char* name : names) {
                m.Click(ID_WIZNEXT);
                Window page(Sheet(m)->GetActivePage());
                save(std::string(name) + "-idle");
                page.Click(IDC_START_ADJUSTING);
                page.Click(IDC_MINUS);
                save(std::string(name) + "-adjusting");
            }
            m.Click(ID_WIZNEXT);
            save("complete");
            CancelKeeping(m);
        });
    }
}

}  // namespace
