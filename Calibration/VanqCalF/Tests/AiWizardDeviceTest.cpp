// The input wizard through the real library, the first driver and the class-B board models of
// the example list: the five pages of both models, the automatic offset adjustment brings a mis-trimmed board back onto the
// generator's target (16 bits on BRD-114, 12 bits on BRD-139); a board whose conversions stop
// ending, or that leaves, ends the automatic run with a text and no step from a false reading;
// an adjustment memory held busy ends it at its first step; faults at seeded ticks of a long run.
// Timers are held: every tick is fired by the test.
#include "CalFixture.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "Pages.h"
#include "VanqApi/Testing.h"

#include <array>
#include <random>
#include <cstdlib>

namespace {

using caltest::CalBase;
using caltest::Modal;
using mfc::testing::Window;

constexpr int kMaxTicks = 30;       // far more than a run of these boards needs
constexpr int kAdjustmentCells = 64;

class WizardDevice : public CalBase {
protected:
    void SetUp() override {
        CalBase::SetUp();
        mfc::testing::HoldTimers(true);
        Boot();
    }
    static void Boot() {
        vanq::testing::Setup setup;
        setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Calibration/VanqCalF/Examples/calibration.list");
        setup.options.paceBoards = true;   // the boards sample on their own time, as for the program
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        if (g_Calib.m_Id != 0) g_Calib.Close();
        vanq::testing::Shutdown();
        mfc::testing::HoldTimers(false);
        CalBase::TearDown();
    }
    static hw::BoardBModel& Board(int entry) {
        return *dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(static_cast<size_t>(entry)).board);
    }
    static std::array<uint16_t, kAdjustmentCells> Cells(int entry) {
        std::array<uint16_t, kAdjustmentCells> cells{};
        for (int i = 0; i < kAdjustmentCells; ++i) cells[static_cast<size_t>(i)] = Board(entry).Adjustment(hw::BoardBModel::Ai, static_cast<uint16_t>(i));
        return cells;
    }

    // Selects `entry`, goes in automatic mode to the offset page with the generator at its
    // target and runs `script` there; the wizard is then cancelled keeping the registers.
    void OnOffsetPage(int entry, const std::function<void(Modal&, CPageAiAdjust&)>& script) {
        CVanqCalFDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DEVICE_LIST, entry);
            m.Click(IDC_SELECT);
            ASSERT_EQ(m.Text(IDC_ERROR_TEXT), "");
            mfc::testing::OnNextModal([&](Modal& sheet) {
                sheet.Click(ID_WIZNEXT);
                CPageAiAdjust& page = dialog.m_PageAiOffset;
                Board(entry).SetInputVolts(0, page.m_dTarget);
                script(sheet, page);
                if (dialog.m_PageAiSet.m_hWnd != nullptr) {
                    mfc::testing::AnswerNextBox(IDYES);
                    sheet.Click(IDCANCEL);
                }
            });
            RunAiWizardSheet(dialog);
        });
    }
    // Ticks until the automatic run ends (at most kMaxTicks); the ticks it took.
    static int TickUntilEnded(CPageAiAdjust& page) {
        int ticks = 0;
        while (page.m_bAutoRunning == 1 && ticks < kMaxTicks) {
            Window(&page).FireTimer(kAdjustTimer);
            ++ticks;
        }
        return ticks;
    }
};

TEST_F(WizardDevice, TheAutomaticOffsetAdjustmentBringsAMisTrimmedBoardBackOntoTheTarget) {
    struct Case {
        int entry;
        const char* model;
        LONG window;
    };
    for (const Case& c : {Case{0, "BRD-114", 3}, Case{1, "BRD-139", 1}}) {
        SCOPED_TRACE(c.model);
        WORD shipped = 0, after = 0;
        LONG deviation = 99999;
        int ticks = 0, pages = 0;
        CString advice;
        OnOffsetPage(c.entry, [&](Modal& sheet, CPageAiAdjust& page) {
            pages = static_cast<CPropertySheet*>(sheet.Wnd())->GetPageCount();
            CAiCalib& ai = g_Calib.m_AiCalib;
            ASSERT_EQ(ai.GetOffsetValue(&shipped), 0);
            ASSERT_EQ(ai.StepOffset(6), 0);   // six steps off: a dozen codes
            Window(&page).FireTimer(kAdjustTimer);
            EXPECT_GT(std::labs(page.m_lCurrent - page.m_lTarget), c.window) << "mis-trimmed";
            Window(&page).Click(IDC_START_ADJUSTING);
            ticks = TickUntilEnded(page);
            deviation = page.m_lCurrent - page.m_lTarget;
            advice = Window(&page).Text(IDC_ADVICE);
            ASSERT_EQ(ai.GetOffsetValue(&after), 0);
        });
        EXPECT_EQ(pages, 5) << "the list's description ends at the model";
        EXPECT_EQ(advice, "Automatical adjustment has completed successfully.");
        EXPECT_LE(std::labs(deviation), c.window);
        EXPECT_LE(ticks, 3);
        EXPECT_NEAR(after, shipped, 1);
    }
}

TEST_F(WizardDevice, ABoardWhoseConversionsStopEndingEndsTheRunWithoutAStepFromAFalseReading) {
    std::array<uint16_t, kAdjustmentCells> before{}, after{};
    CString advice, current;
    OnOffsetPage(0, [&](Modal&, CPageAiAdjust& page) {
        g_Calib.m_AiCalib.m_dwWaitMargin = 100;
        ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(6), 0);
        Window(&page).FireTimer(kAdjustTimer);   // a good reading, off the target
        Window(&page).Click(IDC_START_ADJUSTING);
        Board(0).SetStuckBusy(hw::BoardBModel::Ai, hw::BoardBModel::kBusy);
        before = Cells(0);
        TickUntilEnded(page);
        after = Cells(0);
        advice = Window(&page).Text(IDC_ADVICE);
        current = Window(&page).Text(IDC_CURRENT);
        Board(0).SetStuckBusy(hw::BoardBModel::Ai, 0);
    });
    EXPECT_EQ(advice.Left(6), "90001:");
    EXPECT_EQ(current, "Err=90001");
    // One step from the good reading the tick began with, none from the failed one after it.
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            ++changed;
            EXPECT_EQ(after[i] + 1, before[i]) << "cell " << i;
        }
    }
    EXPECT_EQ(changed, 1);
}

TEST_F(WizardDevice, AnAdjustmentMemoryHeldBusyEndsTheRunAtItsFirstStepWithATextAndNoHang) {
    std::array<uint16_t, kAdjustmentCells> before{}, after{};
    CString advice;
    int ticks = 0;
    OnOffsetPage(0, [&](Modal&, CPageAiAdjust& page) {
        ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(6), 0);
        Window(&page).FireTimer(kAdjustTimer);   // a reading off the target: the next tick steps
        Window(&page).Click(IDC_START_ADJUSTING);
        before = Cells(0);
        Board(0).SetStuckBusy(hw::BoardBModel::Ai, hw::BoardBModel::kEepromBusy);
        ticks = TickUntilEnded(page);
        Board(0).SetStuckBusy(hw::BoardBModel::Ai, 0);
        after = Cells(0);
        advice = Window(&page).Text(IDC_ADVICE);
    });
    EXPECT_EQ(ticks, 1);
    EXPECT_NE(advice.Find(':'), -1) << advice.str();
    EXPECT_EQ(before, after);
}

TEST_F(WizardDevice, ABoardThatLeavesDuringTheRunEndsItWithATextAndItsRegistersAsTheyWere) {
    std::array<uint16_t, kAdjustmentCells> before{}, after{};
    CString advice;
    int ticks = 0;
    OnOffsetPage(0, [&](Modal&, CPageAiAdjust& page) {
        g_Calib.m_AiCalib.m_dwWaitMargin = 100;
        Window(&page).Click(IDC_START_ADJUSTING);
        before = Cells(0);
        ASSERT_EQ(vanq::testing::TheHost()->SurpriseRemove(0), STATUS_SUCCESS);
        ticks = TickUntilEnded(page);
        after = Cells(0);
        advice = Window(&page).Text(IDC_ADVICE);
    });
    EXPECT_EQ(ticks, 1);
    EXPECT_NE(advice.Find(':'), -1) << advice.str();
    EXPECT_EQ(before, after);
}

// Faults at seeded ticks of a long automatic run (forty steps off): a conversion that never
// ends, the adjustment memory held busy, the board leaving. Each ends the run with a text, the
// wizard closes, and no cell but the adjusted one changed.
TEST_F(WizardDevice, FaultsAtSeededTicksOfALongRunEndItWithATextAndTouchNoOtherCell) {
    enum class Fault { Conversion, Memory, Removal };
    std::mt19937 rng(41);
    for (int round = 0; round < 6; ++round) {
        const Fault fault = static_cast<Fault>(round % 3);
        const int faultTick = std::uniform_int_distribution<int>(0, 3)(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", fault at tick " + std::to_string(faultTick));
        if (round > 0) {
            if (g_Calib.m_Id != 0) g_Calib.Close();
            Boot();
        }
        std::array<uint16_t, kAdjustmentCells> shipped{}, after{};
        int adjusted = -1;
        CString advice;
        LONG running = -1;
        OnOffsetPage(0, [&](Modal&, CPageAiAdjust& page) {
            g_Calib.m_AiCalib.m_dwWaitMargin = 100;
            shipped = Cells(0);
            ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(40), 0);
            const auto offTrim = Cells(0);
            for (size_t i = 0; i < offTrim.size(); ++i)
                if (offTrim[i] != shipped[i]) adjusted = static_cast<int>(i);
            Window(&page).FireTimer(kAdjustTimer);
            Window(&page).Click(IDC_START_ADJUSTING);
            for (int tick = 0; tick < faultTick && page.m_bAutoRunning == 1; ++tick) Window(&page).FireTimer(kAdjustTimer);
            switch (fault) {
            case Fault::Conversion: Board(0).SetStuckBusy(hw::BoardBModel::Ai, hw::BoardBModel::kBusy); break;
            case Fault::Memory: Board(0).SetStuckBusy(hw::BoardBModel::Ai, hw::BoardBModel::kEepromBusy); break;
            case Fault::Removal: ASSERT_EQ(vanq::testing::TheHost()->SurpriseRemove(0), STATUS_SUCCESS); break;
            }
            TickUntilEnded(page);
            running = page.m_bAutoRunning;
            advice = Window(&page).Text(IDC_ADVICE);
            after = Cells(0);
            if (fault != Fault::Removal) Board(0).SetStuckBusy(hw::BoardBModel::Ai, 0);
        });
        ASSERT_GE(adjusted, 0);
        EXPECT_EQ(running, 0);
        EXPECT_NE(advice.Find(':'), -1) << advice.str();
        for (size_t i = 0; i < after.size(); ++i) {
            if (static_cast<int>(i) != adjusted) {
                EXPECT_EQ(after[i], shipped[i]) << "cell " << i;
            }
        }
    }
}

}  // namespace
