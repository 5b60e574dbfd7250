// The sampling-clock test's user-buffer mode with the real library and driver, on the board of
// the README's example list that has the bus master (BRD-114), on virtual time: the board moves
// the samples into the program's ring (or puts out the program's ring) and each interval of
// transfers is one transfer-count event, counted; Measure Stop ends the transfer, after which
// the board moves nothing, and the next Measure Start measures again.
#include "Mfc/Testing.h"
#include "Resource.h"
#include "Ticksmith.h"
#include "TicksmithDlg.h"
#include "VanqApi/Testing.h"

#include "BoardBModel.h"
#include "Hardware/Clock.h"
#include "DeviceList.h"
#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using mfc::testing::Modal;

constexpr int kUserBufferMessageBudgetMs = 60000;   // real time for a message, on a busy machine
constexpr uint64_t kUserBufferClockUs = 10;
constexpr long kTransfersPerEvent = 16;

CTicksmithApp& UserBufferApp() {
    static CTicksmithApp app;
    return app;
}

class UserBufferOnVirtualTime : public ::testing::Test {
protected:
    void SetUp() override {
        UserBufferApp().SetCommandLine("");
        mfc::testing::StartDialogTest();
        unsetenv("VANQ_HOST");
        hw::Clock::UseVirtual();
        vanq::testing::Setup setup;
        setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
        setup.options.paceBoards = false;   // the board catches up only when the test says so
        vanq::testing::Restart(setup);
        board_ = dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board);
        ASSERT_NE(board_, nullptr);
        ASSERT_TRUE(board_->HasBusMaster());
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        hw::Clock::UseReal();
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
    }
    // `scans` sampling clocks of the board's time; its interrupts and DPCs have run on return.
    void Scans(uint64_t scans) {
        for (uint64_t i = 0; i < scans; ++i) {
            hw::Clock::Advance(kUserBufferClockUs * 1000);
            board_->Service();
        }
        hw::Clock::Advance(0);
    }
    // Sets the dialog for a user-buffer run in `direction` (0 input, 1 output).
    static void SetUserBuffer(Modal& m, int direction, const char* channels) {
        m.Choose(IDC_DIRECTION, direction);
        m.Choose(IDC_TRANSFER_MODE, 1);
        m.Type(IDC_CHANNELS, channels);
        m.Type(IDC_START_CLOCK, std::to_string(kUserBufferClockUs).c_str());
        m.Type(IDC_BUFFER_SIZE, "64");
        m.Type(IDC_EVENT_INTERVAL, std::to_string(kTransfersPerEvent).c_str());
    }

    hw::BoardBModel* board_ = nullptr;
};

TEST_F(UserBufferOnVirtualTime, EachIntervalOfTransfersIntoTheProgramsRingIsOneEventCounted) {
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 0), "RYN000  BRD-114 Analog I/O Board");
        SetUserBuffer(m, 0, "2");
        EXPECT_EQ(m.Text(IDC_INTERVAL_UNIT), "[Transfer Times]");
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "after Measure Stop");
            m.Click(IDC_MEASURE_START);
            ASSERT_TRUE(dialog.m_bMeasuring);
            EXPECT_TRUE(board_->BmRunning(1)) << "the board moves the samples by bus master";
            const uint64_t before = board_->BmTransfers(1);
            for (long event = 1; event <= 3; ++event) {
                Scans(kTransfersPerEvent);
                ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount == event; },
                                                         kUserBufferMessageBudgetMs))
                    << "event " << event << ": count " << dialog.m_lEventCount;
                EXPECT_EQ(m.Text(IDC_EVENT_COUNT), CString(std::to_string(event).c_str()));
            }
            EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "10.0000") << "no error: the run keeps its clock";
            EXPECT_GE(board_->BmTransfers(1) - before, uint64_t(3 * kTransfersPerEvent));

            m.Click(IDC_MEASURE_STOP);
            EXPECT_FALSE(dialog.m_bMeasuring);
            EXPECT_FALSE(board_->BmRunning(1)) << "the stop ended the transfer";
            const uint64_t stopped = board_->BmTransfers(1);
            Scans(3 * kTransfersPerEvent);
            mfc::testing::RunEvents(50);
            EXPECT_EQ(board_->BmTransfers(1), stopped) << "no DMA after Measure Stop";
            EXPECT_EQ(dialog.m_lEventCount, 3) << "no event after Measure Stop";
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u) << "the program's ring still locked";
        }
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
}

// The output ring as the board puts it out: one period over the buffer from 0 to 65534 (a
// 16-bit board), each word's two samples alike, one transfer-count event per interval.
TEST_F(UserBufferOnVirtualTime, TheBoardPutsOutTheProgramsRingAndEachIntervalIsOneEvent) {
    CTicksmithDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        SetUserBuffer(m, 1, "2");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        for (long event = 1; event <= 6; ++event) {
            Scans(kTransfersPerEvent);
            ASSERT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount >= event; },
                                                     kUserBufferMessageBudgetMs))
                << "event " << event << ": count " << dialog.m_lEventCount;
        }
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "10.0000") << "no end, no error";
        m.Click(IDC_MEASURE_STOP);
        m.Click(IDC_CLOSE);
    });
    dialog.DoModal();
    const std::vector<uint16_t> out = board_->AoRecord();
    ASSERT_GE(out.size(), size_t(2 * 64)) << "at least one lap of the 64-word ring";
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 65534);
    EXPECT_EQ(out[0], 32767) << "the middle at phase 0";
    for (size_t i = 0; 2 * i + 1 < out.size(); ++i) {
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "both channels alike, scan " << i;
        if (2 * (i + 64) < out.size()) {
            ASSERT_EQ(out[2 * i], out[2 * (i + 64)]) << "one period a lap, scan " << i;
        }
    }
}

}  // namespace
