// A seeded monkey through the input wizard against the scripted library: Next, Back, Cancel
// with every answer, Modify with chosen channels and methods and typed sampling numbers (junk
// too), Start Adjusting, "-", "+", Auto, Manual, other ranges, the range list, Finish, ticks,
// moved time of day, and measurements and steps failing at seeded moments. After every action no
// box or dialog is left waiting and every register written lies at the channel and range of the
// Set page's last Next; once the sheets have ended, nothing measures by itself.
#include "CalFixture.h"
#include "WizardMonkey.h"

#include <random>

namespace {

using caltest::CalTest;
using caltest::Modal;
using mfc::testing::Window;

// The budget is spent across all sheet runs of one seed. A sheet that ends early leaves the rest
// to the next run.
constexpr int kActionsPerSeed = 3000;
constexpr int kFailure = 20001;

const char* const kTypedNumbers[] = {"250", "0", "-1", "abc", "100000", "100001", "1", "5000", "", " 7 ", "2000"};

// Each step draws one action, performs it and checks the writes it caused, so a failure points at
// the action just made. The checks depend on lastNext_ holding the channel and range of the Set
// page's last Next.
class Monkey : public CalTest, protected caltest::WizardMonkey {
protected:
    void SetUp() override {
        CalTest::SetUp();
        // With timers held and the clock fixed, a tick or a time-out comes only from a drawn
        // action, so a seed repeats the same course.
        mfc::testing::HoldTimers(true);
        win32::SetTimeOfDayForTesting(1797469323456LL);
        lib->devices = {caltest::Board("RYN000", "BRD-114", 16, 2), caltest::Board("RYN001", "BRD-137", 8, 2),
                        caltest::Board("RYN002", "BRD-120", 16, 2)};
    }
    void TearDown() override {
        mfc::testing::HoldTimers(false);
        win32::ClearTimeOfDayForTesting();
        CalTest::TearDown();
    }

    // One sheet run: actions until the sheet ends or the budget is spent (then Cancel, Yes).
    void RunSheet(Modal& m, CVanqCalFDlg& d, int& budget) {
        CPropertySheet* sheet = static_cast<CPropertySheet*>(m.Wnd());
        // Until the first Next, writes are compared with the channel and range the sheet opened
        // with.
        lastNext_ = {g_Calib.m_AiCalib.m_Channel, g_Calib.m_AiCalib.m_Range};
        bool ended = false;
        while (!ended) {
            if (budget-- <= 0) {
                CancelForGood(m);
                return;
            }
            const int index = sheet->GetActiveIndex();
            CPropertyPage* active = sheet->GetActivePage();
            const bool onSet = active == &d.m_PageAiSet;
            const bool onComplete = active == &d.m_PageAiComplete;
            // Null on the Set and Complete pages, which have no adjusting buttons or timer. The
            // cases below test it before they touch those controls.
            auto* adjust = dynamic_cast<CPageAiAdjust*>(active);
            Window page(active);
            // Faults at seeded moments, cleared as often.
            if (Pick(40) == 0) lib->fail["RynGetAiSamplingData"] = Pick(2) != 0 ? kFailure : 0;
            if (Pick(60) == 0) lib->fail["RynSetAiAdjustment"] = Pick(3) == 0 ? kFailure : 0;
            // A case that does not fit the active page does nothing but still costs budget. Ticks
            // hold two of the fourteen cases. The default moves the clock by at most 11999 ms, so
            // the twenty-second time-out needs at least two moves.
            switch (Pick(14)) {
            case 0: NextRemembering(m, onSet, g_Calib.m_AiCalib); break;
            case 1: m.Click(ID_WIZBACK); break;
            case 2: ended = CancelWithAnyAnswer(m, index == 0); break;
            case 3:
                if (!onSet) break;
                // The script must be in place before the click on Modify, because the click does
                // not return until the dialog has closed. Every branch of the last switch closes
                // it.
                mfc::testing::OnNextModal([&](Modal& detail) {
                    for (int n = Pick(4); n > 0; --n) {
                        switch (Pick(3)) {
                        case 0:
                            if (detail.Count(IDC_DETAIL_CHANNEL) > 0) detail.Choose(IDC_DETAIL_CHANNEL, Pick(detail.Count(IDC_DETAIL_CHANNEL)));
                            break;
                        case 1:
                            if (detail.Count(IDC_DETAIL_METHOD) > 0) detail.Choose(IDC_DETAIL_METHOD, Pick(detail.Count(IDC_DETAIL_METHOD)));
                            break;
                        default: detail.Type(IDC_DETAIL_SAMPLES, kTypedNumbers[Pick(static_cast<int>(std::size(kTypedNumbers)))]); break;
                        }
                    }
                    switch (Pick(3)) {
                    case 0: detail.Click(IDC_DETAIL_OK); break;
                    case 1: detail.Click(IDC_DETAIL_CANCEL); break;
                    default: detail.PressEscape(); break;
                    }
                });
                page.Click(IDC_MODIFY);
                break;
            case 4:
                if (adjust != nullptr) page.Click(IDC_START_ADJUSTING);
                break;
            case 5:
                if (adjust != nullptr) page.Click(IDC_MINUS);
                break;
            case 6:
                if (adjust != nullptr) page.Click(IDC_PLUS);
                break;
            case 7:
                if (onSet) page.Click(Pick(2) != 0 ? IDC_AUTO : IDC_MANUAL);
                break;
            case 8:
            case 9:
                if (adjust != nullptr && page.HasTimer(kAdjustTimer)) page.FireTimer(kAdjustTimer);
                break;
            case 10:
                // A range chosen here must not redirect writes before the next Next. lastNext_
                // keeps the old range meanwhile, so an early switch shows up as a mismatch.
                if (onSet) page.Choose(IDC_AI_RANGE, Pick(page.Count(IDC_AI_RANGE)));
                break;
            case 11:
                if (onComplete) page.Click(IDC_OTHER_RANGES);
                break;
            case 12: ended = FinishIfOffered(m); break;
            default: win32::MoveTimeOfDayForTesting(Pick(12000)); break;
            }
            // A script still pending means its window did not open. Left alone, it would answer
            // some later, unrelated box.
            ASSERT_EQ(mfc::testing::PendingScripts(), 0u) << "a box or dialog expected by the monkey did not open";
            const auto writes = lib->Of("RynSetAiAdjustment");
            // Earlier writes belong to an earlier Next and must not be compared again. With 5
            // checked and 2 new ones, only indices 5 and 6 are looked at. Arguments 1 and 2 are
            // channel and range.
            for (size_t i = checkedWrites_; i < writes.size(); ++i) {
                ASSERT_EQ(writes[i].args.at(1), lastNext_.first) << "write " << i;
                ASSERT_EQ(writes[i].args.at(2), lastNext_.second) << "write " << i;
            }
            totalWrites_ += writes.size() - checkedWrites_;
            checkedWrites_ = writes.size();
        }
    }

    size_t checkedWrites_ = 0;
    size_t totalWrites_ = 0;   // registers written in all runs
};

TEST_F(Monkey, SeededActionsThroughTheWizardLeaveNoWaitingWindowAndWriteOnlyWhereTheLastNextPointed) {
    for (const unsigned seed : {41u, 4141u, 414141u}) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        int budget = kActionsPerSeed;
        int runs = 0;
        // An ASSERT inside RunSheet only returns from that function, so the loop has to ask for
        // the failure itself.
        while (budget > 0 && !HasFatalFailure()) {
            const size_t entry = static_cast<size_t>(Pick(3));
            calscript::Device& device = lib->devices[entry];
            // The generator somewhere near one of the targets, or anywhere.
            const DWORD near[] = {16, 65520, 32768, static_cast<DWORD>(Pick(65536))};
            for (int ch = 0; ch < 16; ++ch) device.aiCode[ch] = near[Pick(4)] + static_cast<DWORD>(Pick(40));
            // Faults left from the run before would otherwise meet the new dialog while it opens.
            lib->fail.clear();
            CVanqCalFDlg dialog;
            Run(dialog, [&](Modal& m) {
                m.Choose(IDC_DEVICE_LIST, static_cast<int>(entry));
                m.Click(IDC_SELECT);
                lib->calls.clear();
                // Goes together with clearing the calls. A stale index would skip the new writes,
                // and the unsigned difference added to totalWrites_ would wrap.
                checkedWrites_ = 0;
                mfc::testing::OnNextModal([&](Modal& sheet) { RunSheet(sheet, dialog, budget); });
                RunAiWizardSheet(dialog);
                EXPECT_EQ(dialog.m_PageAiSet.m_hWnd, nullptr);
            });
            ++runs;
        }
        EXPECT_GT(runs, 1);
        std::printf("seed %u: %d runs, %zu register writes\n", seed, runs, totalWrites_);
    }
    // Without a single write the channel and range checks would have passed on nothing.
    EXPECT_GT(totalWrites_, 0u) << "the monkey reached the adjustment pages";
    lib->fail.clear();
    lib->calls.clear();
    // Releasing the timers gives one that outlived its page the chance to fire. The calls were
    // cleared just before, so any measurement counted comes from such a timer.
    mfc::testing::HoldTimers(false);
    mfc::testing::RunEvents(600);
    EXPECT_EQ(lib->Of("RynGetAiSamplingData").size(), 0u) << "no page measures after its sheet ended";
}

}  // namespace
