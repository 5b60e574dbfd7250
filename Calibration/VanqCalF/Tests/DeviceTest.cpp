// The program through the real library, the first driver and the class-B board models of the
// example list: the list as the program shows it, Select with the model's defaults and channel
// counts, the adjust schemes against the cells the driver writes, steps that the library reads
// back, factory values, and the measurement of a board's input and its time budget.
#include "CalFixture.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "VanqApi/Testing.h"

#include <atomic>
#include <thread>

namespace {

using caltest::CalBase;
using caltest::Modal;

class Device : public CalBase {
protected:
    void SetUp() override {
        CalBase::SetUp();
        vanq::testing::Setup setup;
        setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Calibration/VanqCalF/Examples/calibration.list");
        setup.options.paceBoards = true;   // the boards sample on their own time, as for the program
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        if (g_Calib.m_Id != 0) g_Calib.Close();
        vanq::testing::Shutdown();
        CalBase::TearDown();
    }
    static hw::BoardBModel& Board(int entry) {
        return *dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(static_cast<size_t>(entry)).board);
    }
    void Open(const char* name) {
        ASSERT_EQ(g_Calib.Open(name), 0);
        g_DevInfo.SetDevice(g_Calib.m_szDevice, g_Calib.m_Id);
    }
};

TEST_F(Device, SelectShowsTheModelAndLoadsItsDefaults) {
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        ASSERT_EQ(m.Count(IDC_DEVICE_LIST), 2);
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 0), "RYN000  BRD-114");
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        EXPECT_EQ(m.Text(IDC_ERROR_TEXT), "");
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-114");
        EXPECT_GT(static_cast<CVanqCalFDlg*>(m.Wnd())->m_AiChannels, 0);
        EXPECT_TRUE(m.Enabled(IDC_AI_ADJUSTMENT));
        EXPECT_TRUE(m.Enabled(IDC_AO_ADJUSTMENT));
        EXPECT_EQ(g_Calib.m_AiCalib.m_bSequence, 1);
        EXPECT_EQ(g_Calib.m_AiCalib.m_fClock, 2.0f);
    });
    EXPECT_EQ(g_Calib.m_Id, 0) << "Exit closed it";
}

TEST_F(Device, SchemesTellWhichChannelsShareAnAdjustmentCell) {
    Open("RYN000");
    short aiScheme = 0, aoScheme = 0;
    ASSERT_EQ(g_DevInfo.GetAiAdjustScheme(&aiScheme), 0);
    ASSERT_EQ(g_DevInfo.GetAoAdjustScheme(&aoScheme), 0);
    EXPECT_EQ(aiScheme, 1);
    EXPECT_EQ(aoScheme, 2);
    short count = 0, defaultIndex = 0, codes[kRangeListEntries] = {};
    CString texts[kRangeListEntries];
    g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts);
    ASSERT_GT(count, 0);
    const short range = codes[defaultIndex];

    // Input, scheme 1: channel 3's cell is channel 0's.
    CAiCalib& ai = g_Calib.m_AiCalib;
    ai.m_Range = range;
    ai.m_Channel = 0;
    WORD before = 0;
    ASSERT_EQ(ai.GetOffsetValue(&before), 0);
    ai.m_Channel = 3;
    ASSERT_EQ(ai.StepOffset(before < 128 ? 16 : -16), 0);
    ai.m_Channel = 0;
    WORD after = 0;
    ASSERT_EQ(ai.GetOffsetValue(&after), 0);
    EXPECT_EQ(after, before < 128 ? before + 16 : before - 16);

    // Output, scheme 2: channel 1's cell is its own.
    CAoCalib& ao = g_Calib.m_AoCalib;
    g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts);
    ao.m_Range = codes[defaultIndex];
    WORD ch0 = 0, ch1 = 0;
    ASSERT_EQ(RynGetAoAdjustment(g_Calib.m_Id, 0, static_cast<WORD>(ao.m_Range), 0, &ch0), 0);
    ao.m_Channel = 1;
    ASSERT_EQ(ao.StepOffset(ch0 < 128 ? 5 : -5), 0);
    ASSERT_EQ(RynGetAoAdjustment(g_Calib.m_Id, 1, static_cast<WORD>(ao.m_Range), 0, &ch1), 0);
    WORD ch0Now = 0;
    ASSERT_EQ(RynGetAoAdjustment(g_Calib.m_Id, 0, static_cast<WORD>(ao.m_Range), 0, &ch0Now), 0);
    EXPECT_EQ(ch0Now, ch0);
    EXPECT_NE(ch1, ch0 < 128 ? ch0 : 0) << "channel 1 moved on its own";

    // Saved values come back, and a range's factory values are its factory bank's.
    ai.m_Channel = 0;
    ai.SaveAdjustment();
    ASSERT_EQ(ai.StepGain(3), 0);
    ai.RestoreAdjustment();
    EXPECT_EQ(ai.m_lRet, 0);
    WORD gain = 0;
    ASSERT_EQ(ai.GetGainValue(&gain), 0);
    EXPECT_EQ(gain, ai.m_SavedGain);
    ASSERT_EQ(ai.ResetRangeToFactory(range), 0);
    WORD factory = 0, now = 0;
    ASSERT_EQ(RynGetAiDefaultAdjustment(g_Calib.m_Id, 0, static_cast<WORD>(range), 0, &factory), 0);
    ASSERT_EQ(ai.GetOffsetValue(&now), 0);
    EXPECT_EQ(now, factory);
}

TEST_F(Device, TheMeasurementAveragesTheBoardsInputAndConvertsIt) {
    Open("RYN000");
    CAiCalib& ai = g_Calib.m_AiCalib;
    ai.LoadModelDefaults();   // 1000 samples, sequence mode, 2 us
    ai.m_Channel = 1;
    ai.m_lStopTimes = 100;
    ai.ApplyConditions();
    ASSERT_EQ(ai.m_lRet, 0);
    Board(0).SetInputValue(1, 40000);
    LONG code = 0;
    double volts = 0;
    ASSERT_EQ(ai.Measure(&code, &volts), 0);
    EXPECT_EQ(code, 40000);
    float maximum = 0, minimum = 0;
    CDeviceInfo::GetRangeLimits(ai.m_Range, &maximum, &minimum);
    EXPECT_FLOAT_EQ(static_cast<float>(volts), CDeviceInfo::CodeToVolts(maximum, minimum, 16, 40000));

    ai.m_lStopTimes = 1;
    ASSERT_EQ(ai.Measure(&code, &volts), 0);
    EXPECT_EQ(code, 40000) << "one single conversion";
}

TEST_F(Device, ABoardThatLeavesWhileOpenGivesTextsAndReleaseStillCloses) {
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        ASSERT_EQ(m.Text(IDC_MODEL), "BRD-114");
        ASSERT_EQ(vanq::testing::TheHost()->SurpriseRemove(0), STATUS_SUCCESS);

        // The engines answer with the library's statuses, and the measurement comes back.
        CAiCalib& ai = g_Calib.m_AiCalib;
        ai.m_dwWaitMargin = 100;
        LONG code = 7;
        double volts = 0;
        const LONG measured = ai.Measure(&code, &volts);
        EXPECT_NE(measured, 0);
        EXPECT_FALSE(g_Calib.GetErrorText(measured).IsEmpty());
        EXPECT_NE(ai.StepOffset(1), 0);
        EXPECT_NE(g_Calib.m_AoCalib.OutputVolts(1.0, nullptr), 0);

        m.Click(IDC_SELECT);   // Release
        EXPECT_EQ(m.Text(IDC_SELECT), "Select");
        EXPECT_EQ(g_Calib.m_Id, 0);
        EXPECT_TRUE(m.Enabled(IDC_DEVICE_LIST));
    });
}

}  // namespace

namespace {

// The board leaves while the averaged measurement waits for its sampling to end: the wait ends
// (the driver still answers the status query of the gone board as running, so it is the budget
// that ends it: five seconds of sampling, twice that and 100 ms), with a status and its text, and
// Release still closes. The removal waits for the board to sample, not for a time.
TEST_F(Device, ABoardThatLeavesWhileAMeasurementWaitsEndsTheWaitWithAText) {
    Open("RYN000");
    CAiCalib& ai = g_Calib.m_AiCalib;
    ai.LoadModelDefaults();
    ai.m_Channel = 1;
    ai.m_lStopTimes = 1000;
    ai.m_fClock = 5000.0f;   // five seconds of sampling
    ai.m_dwWaitMargin = 100;
    ai.ApplyConditions();
    ASSERT_EQ(ai.m_lRet, 0);
    std::atomic<bool> measured{false};
    std::thread remover([&] {
        while ((Board(0).StatusRegister(hw::BoardBModel::Ai) & hw::BoardBModel::kBusy) == 0 && !measured)
            std::this_thread::yield();
        if (!measured) {
            EXPECT_EQ(vanq::testing::TheHost()->SurpriseRemove(0), STATUS_SUCCESS);
        }
    });
    LONG code = 7;
    double volts = 0;
    const LONG r = ai.Measure(&code, &volts);
    measured = true;
    remover.join();
    EXPECT_NE(r, 0) << "the board left before its sampling could end";
    EXPECT_FALSE(g_Calib.GetErrorText(r).IsEmpty());
    EXPECT_EQ(code, 7);
    g_Calib.Close();
    EXPECT_EQ(g_Calib.m_Id, 0);
    // A device of the list that stayed opens as before.
    EXPECT_EQ(g_Calib.Open("RYN001"), 0);
}

}  // namespace
