// The sampling-clock test with the real library, driver and a command-dialect board model on
// virtual time, the library's own machine in this process: each step moves the clock by one
// event interval of samples and lets the board catch up, and the data event the driver raises
// reaches the dialog as the library's message: read (count x channels samples) and counted, one
// event per interval; after Measure Stop the board's further time brings nothing.
#include "Mfc/Testing.h"
#include "Resource.h"
#include "Ticksmith.h"
#include "TicksmithDlg.h"
#include "VanqApi/Testing.h"

#include "BoardBModel.h"
#include "Hardware/Clock.h"

#include <gtest/gtest.h>

namespace {

using mfc::testing::Modal;

constexpr int kMessageBudgetMs = 60000;   // real time for a message to arrive, on a busy machine

constexpr char kCommandBoard[] = R"([device]
description = RYN BRD-116
hardware-id = PCI\VEN_1A2B&DEV_0116
port        = 0xE000 0x100
port        = 0xE400 0x40
interrupt   = 10 10 level
board       = classb-command 11
)";

CTicksmithApp& App() {
    static CTicksmithApp app;
    return app;
}

class OnVirtualTime : public ::testing::Test {
protected:
    void SetUp() override {
        App().SetCommandLine("");
        mfc::testing::UseOffscreenPlatform();
        mfc::testing::SetLanguage(mfc::kEnglish);
        mfc::testing::TakeFaults();
        unsetenv("VANQ_HOST");
        hw::Clock::UseVirtual();
        vanq::testing::Setup setup;
        setup.devices = host::ParseDeviceList(kCommandBoard);
        setup.options.paceBoards = false;   // the board catches up only when the test says so
        vanq::testing::Restart(setup);
        board_ = dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board);
        ASSERT_NE(board_, nullptr);
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        hw::Clock::UseReal();
        EXPECT_EQ(mfc::testing::PendingScripts(), 0u);
        mfc::testing::ClearScripts();
        EXPECT_EQ(mfc::testing::TakeFaults(), std::vector<std::string>{});
        mfc::testing::SetLanguage(0);
    }
    // The board's time moves by `us` microseconds and the board catches up; the interrupt, the
    // DPC and the completed wait have run when this returns.
    void Move(uint64_t us) {
        hw::Clock::Advance(us * 1000);
        board_->Service();
        hw::Clock::Advance(0);
    }

    hw::BoardBModel* board_ = nullptr;
};

TEST_F(OnVirtualTime, EachIntervalOfSamplesIsOneDataEventReadAndCounted) {
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Type(IDC_CHANNELS, "2");
        m.Type(IDC_START_CLOCK, "100");
        m.Type(IDC_EVENT_INTERVAL, "50");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "100.0000");
        for (long event = 1; event <= 3; ++event) {
            Move(50 * 100);
            ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount == event; }, kMessageBudgetMs))
                << "event " << event << ": count " << dialog.m_lEventCount;
            EXPECT_EQ(m.Text(IDC_EVENT_COUNT), CString(std::to_string(event).c_str()));
        }
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "100.0000") << "no overflow, no error";
        // The data were read: the board's memory holds none of them.
        DWORD count = 99;
        EXPECT_EQ(RynGetAiSamplingCount(dialog.m_sDeviceId, &count), 0);
        EXPECT_EQ(count, 0u);

        m.Click(IDC_MEASURE_STOP);
        EXPECT_FALSE(dialog.m_bMeasuring);
        Move(50 * 100 * 3);
        mfc::testing::RunEvents(50);
        EXPECT_EQ(dialog.m_lEventCount, 3);
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
}

TEST_F(OnVirtualTime, ABoardThatOverrunsItsMemoryIsStartedAgainTenMicrosecondsSlower) {
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Type(IDC_START_CLOCK, "100");
        m.Type(IDC_EVENT_INTERVAL, "50");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        Move(50 * 100);
        ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount == 1; }, kMessageBudgetMs));
        // Ten seconds of samples at once: more than the board's memory holds.
        Move(10'000'000);
        ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_fCurrentClock > 100; }, kMessageBudgetMs))
            << "count " << dialog.m_lEventCount;
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "110.0000");
        EXPECT_EQ(m.Text(IDC_ELAPSED), "00:00:00");
        // The unit runs again at the new clock: its next interval is one event.
        const long before = dialog.m_lEventCount;
        Move(50 * 110);
        EXPECT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount > before; }, kMessageBudgetMs));
        m.Click(IDC_MEASURE_STOP);
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
}

}  // namespace
