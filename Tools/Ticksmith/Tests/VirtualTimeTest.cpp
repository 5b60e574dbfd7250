// The sampling-clock test with the real library, driver and a command-dialect board model on
// virtual time, the library's own machine in this process: each step moves the clock by one
// event interval of samples and lets the board catch up, and the data event the driver raises
// reaches the dialog as the library's message: read (count x channels samples) and counted, one
// event per interval; after Measure Stop the board's further time brings nothing. On boards
// whose converters take no clock below a limit, the clock error the driver reports restarts the
// unit slower until it runs (10.0000 to 20.0000 with the count and elapsed time from zero; a
// board limited at 35 us settles at 40.0000), and the texts the dialog shows are the board's
// events'. The output waveform is checked in the samples the board put out. The same events on
// the second driver's example board that samples on its clock.
#include "Mfc/Testing.h"
#include "Resource.h"
#include "Ticksmith.h"
#include "TicksmithDlg.h"
#include "VanqApi/Testing.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "PcieBoardModel.h"
#include "Hardware/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using mfc::testing::Modal;

constexpr int kMessageBudgetMs = 60000;   // real time for a message to arrive, on a busy machine

// One device on a command-dialect board: its description, and the board's argument text.
std::string DeviceList(const char* description = "RYN BRD-116", const char* board = "11")
{
    return std::string("[device]\ndescription = ") + description +
           "\nhardware-id = PCI\\VEN_1A2B&DEV_0116\nport        = 0xE000 0x100\nport        = 0xE400 0x40\n"
           "interrupt   = 10 10 level\nboard       = classb-command " +
           board + "\n";
}

// Measure Start (the dialog's fields already typed: two channels from 100 us, an event every 50
// scans), then three intervals of samples moved on by `move`: each is one data event, read and
// counted, and the clock stays where it started (no overflow, no error).
void MeasureThreeIntervals(Modal& m, CTicksmithDlg& dialog, const std::function<void(uint64_t us)>& move)
{
    m.Click(IDC_MEASURE_START);
    ASSERT_TRUE(dialog.m_bMeasuring);
    EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "100.0000");
    for (long event = 1; event <= 3; ++event) {
        move(50 * 100);
        ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount == event; }, kMessageBudgetMs))
            << "event " << event << ": count " << dialog.m_lEventCount;
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), CString(std::to_string(event).c_str()));
    }
    EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "100.0000") << "no overflow, no error";
}

CTicksmithApp& App() {
    static CTicksmithApp app;
    return app;
}

class OnVirtualTime : public ::testing::Test {
protected:
    void SetUp() override {
        App().SetCommandLine("");
        mfc::testing::StartDialogTest();
        unsetenv("VANQ_HOST");
        hw::Clock::UseVirtual();
        Boot(DeviceList());
    }
    // The library boots again with `list`; the board catches up only when the test says so.
    void Boot(const std::string& list) {
        vanq::testing::Setup setup;
        setup.devices = host::ParseDeviceList(list);
        setup.options.paceBoards = false;
        vanq::testing::Restart(setup);
        board_ = dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board);
        ASSERT_NE(board_, nullptr);
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        hw::Clock::UseReal();
        win32::ClearTimeOfDayForTesting();
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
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
        MeasureThreeIntervals(m, dialog, [this](uint64_t us) { Move(us); });
        if (HasFatalFailure()) return;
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

// The defaults as they stand on a board that takes no clock below 15 us: the start at 10 us is
// a clock error, the dialog restarts the unit at 20 us with count and elapsed time from zero,
// and the next interval of samples is counted; 3,725 s later by the time of day it shows
// "01:02:05".
TEST_F(OnVirtualTime, WithTheDefaultsAClockErrorMovesTenToTwentyAndTheCountAndElapsedTimeStartAgain) {
    win32::SetTimeOfDayForTesting(1'700'000'000'000LL);
    Boot(DeviceList("RYN BRD-116", "11 clocklimit=15000"));
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 0), "RYN000  BRD-116");
        EXPECT_EQ(m.Text(IDC_START_CLOCK), "10.0000");
        EXPECT_EQ(m.Text(IDC_NG_ADD_CLOCK), "10.0000");
        EXPECT_EQ(m.Text(IDC_EVENT_INTERVAL), "1000");
        EXPECT_EQ(m.Text(IDC_INTERVAL_UNIT), "[Sampling]");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_fCurrentClock > 10; }, kMessageBudgetMs));
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "20.0000");
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "0");
        EXPECT_EQ(m.Text(IDC_ELAPSED), "00:00:00");

        win32::MoveTimeOfDayForTesting(3'725'000);
        Move(1000 * 20);
        ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount == 1; }, kMessageBudgetMs));
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "1");
        EXPECT_EQ(m.Text(IDC_ELAPSED), "01:02:05");
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "20.0000") << "the unit runs at 20 us";
        m.Click(IDC_MEASURE_STOP);
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
}

// Each start below the limit is one clock error and one restart 10 us slower: 10, 20 and 30 us
// fail, 40 us runs and stays, and its intervals are counted.
TEST_F(OnVirtualTime, ABoardLimitedAtThirtyFiveMicrosecondsSettlesAtForty) {
    Boot(DeviceList("RYN BRD-116", "11 clocklimit=35000"));
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Type(IDC_EVENT_INTERVAL, "50");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_fCurrentClock >= 40; }, kMessageBudgetMs))
            << "clock " << dialog.m_fCurrentClock;
        for (long event = 1; event <= 2; ++event) {
            Move(50 * 40);
            ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount == event; }, kMessageBudgetMs))
                << "event " << event << ": count " << dialog.m_lEventCount;
        }
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "40.0000");
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "2");
        m.Click(IDC_MEASURE_STOP);
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
}

// The output waveform as the board puts it out: two channels alike, from 0 to twice the
// amplitude of the resolution (32767 at 16 bits, 2047 at 12), the middle at phase 0, one
// period per event interval, the data event adding the next interval.
TEST_F(OnVirtualTime, TheBoardPutsOutTheWaveformOfItsResolution) {
    struct Case {
        const char* description;
        const char* board;
        const char* clock;   // us: at least the board's shortest output clock
        uint64_t clockUs;
        uint16_t top;
    };
    const Case cases[] = {
        {"RYN BRD-116", "11", "100", 100, 65534},   // 16 bits
        {"RYN BRD-139", "26", "200", 200, 4094},    // 12 bits
    };
    constexpr size_t kInterval = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Boot(DeviceList(c.description, c.board));
        CTicksmithDlg dialog;
        mfc::testing::OnNextModal([&](Modal& m) {
            m.Choose(IDC_DIRECTION, 1);
            m.Type(IDC_CHANNELS, "2");
            m.Type(IDC_START_CLOCK, c.clock);
            m.Type(IDC_EVENT_INTERVAL, std::to_string(kInterval).c_str());
            m.Click(IDC_MEASURE_START);
            ASSERT_TRUE(dialog.m_bMeasuring);
            for (long event = 1; event <= 3; ++event) {
                // A scan at a time, so that the driver refills the board's memory as it empties.
                for (size_t scan = 0; scan < kInterval; ++scan) Move(c.clockUs);
                ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount >= event; }, kMessageBudgetMs))
                    << "event " << event;
            }
            m.Click(IDC_MEASURE_STOP);
            m.Click(IDC_CLOSE);
        });
        dialog.DoModal();
        EXPECT_EQ(dialog.m_fCurrentClock, static_cast<float>(c.clockUs)) << "no error, no end";
        const std::vector<uint16_t> out = board_->AoRecord();
        ASSERT_GE(out.size(), 2 * 3 * kInterval);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), c.top);
        EXPECT_EQ(out[0], c.top / 2) << "the middle at phase 0";
        for (size_t i = 0; 2 * i + 1 < out.size(); ++i) {
            EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "every channel alike, scan " << i;
            if (2 * (i + kInterval) < out.size()) {
                EXPECT_EQ(out[2 * i], out[2 * (i + kInterval)]) << "one period per interval, scan " << i;
            }
        }
    }
}

// The second driver's example list: on BRD-152, which samples into its board memory at its
// clock, each interval of samples is one data-count event, read and counted as on the first
// driver's boards; after Measure Stop its further time brings nothing, and the next Measure
// Start measures again.
TEST(OnTheSecondDriversList, EachIntervalOfSamplesIsOneDataEventReadAndCounted) {
    App().SetCommandLine("");
    mfc::testing::StartDialogTest();
    unsetenv("VANQ_HOST");
    hw::Clock::UseVirtual();
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/second-driver.list");
    setup.options.paceBoards = false;   // the board catches up only when the test says so
    vanq::testing::Restart(setup);
    auto* board = dynamic_cast<hw::PcieBoard*>(vanq::testing::TheHost()->Device(0).board);
    ASSERT_NE(board, nullptr);
    const auto move = [board](uint64_t us) {
        hw::Clock::Advance(us * 1000);
        board->Service();
        hw::Clock::Advance(0);
    };
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 0), "RYN000  BRD-152");
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Type(IDC_CHANNELS, "2");
        m.Type(IDC_START_CLOCK, "100");
        m.Type(IDC_EVENT_INTERVAL, "50");
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "after Measure Stop");
            MeasureThreeIntervals(m, dialog, move);
            if (::testing::Test::HasFatalFailure()) return;
            m.Click(IDC_MEASURE_STOP);
            EXPECT_FALSE(dialog.m_bMeasuring);
            move(50 * 100 * 3);
            mfc::testing::RunEvents(50);
            EXPECT_EQ(dialog.m_lEventCount, 3) << "no event after Measure Stop";
        }
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
    vanq::testing::Shutdown();
    hw::Clock::UseReal();
    win32::ClearTimeOfDayForTesting();
    EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
}

}  // namespace
