// The sampling-clock test with the real library, on a device host shared with other programs
// and a command-dialect board: a measurement gets its events and ends with its device released;
// a user-buffer start measures or fails with no Id left open; and the program killed while it
// measures leaves the host to end its run and entry, so that the next one measures.
#include "ServedHost.h"

#include "Resource.h"
#include "Ticksmith.h"
#include "TicksmithDlg.h"

#include <chrono>
#include <thread>

namespace {

using mfc::testing::Modal;

constexpr int kEventBudgetMs = 60000;   // generous on a machine running several builds

CTicksmithApp& TickApp() {
    static CTicksmithApp app;
    return app;
}

class OnASharedHost : public toolstest::ServedHostTest {
protected:
    void SetUp() override {
        toolstest::ServedHostTest::SetUp();
        TickApp().SetCommandLine("RYN001");
        mfc::testing::StartDialogTest();
    }
    void TearDown() override {
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
        toolstest::ServedHostTest::TearDown();
    }
    void Run(CTicksmithDlg& dialog, const std::function<void(Modal&)>& script) {
        mfc::testing::OnNextModal([&](Modal& m) {
            script(m);
            if (dialog.m_hWnd != nullptr) m.Click(IDC_CLOSE);
        });
        dialog.DoModal();
    }
};

TEST_F(OnASharedHost, AMeasurementGetsItsEventsAndMeasureStopReleasesTheDevice) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        ASSERT_EQ(m.Selection(IDC_DEVICE_LIST), 1);
        m.Type(IDC_START_CLOCK, "100");
        m.Type(IDC_EVENT_INTERVAL, "100");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "100.0000");
        // The library's data events arrive as messages and are counted (or, should the board not
        // keep up on a busy machine, restart the unit slower): either way the window hears it.
        EXPECT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount >= 2 || dialog.m_fCurrentClock > 100; }, kEventBudgetMs));
        m.Click(IDC_MEASURE_STOP);
        EXPECT_FALSE(dialog.m_bMeasuring);
        EXPECT_EQ(NewClientsThatOpen("RYN001", toolstest::kTableEntries), toolstest::kTableEntries);
    });
}

// After its host restarted, the measurement's Id was stale: every Measure Stop failed and kept
// the program measuring, and Measure Start did nothing, silently, until Close.
TEST_F(OnASharedHost, AfterItsHostRestartedMeasureStopEndsTheMeasurementAndTheNextStartMeasures) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        // An event a minute: none waits to be handled while the host is away.
        m.Type(IDC_START_CLOCK, "1000");
        m.Type(IDC_EVENT_INTERVAL, "60000");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring);
        RestartHost();
        CString box;
        mfc::testing::AnswerNextBox(IDOK, &box);
        m.Click(IDC_MEASURE_STOP);
        EXPECT_EQ(box.Left(11), "RynStopAi\r\n") << box;
        EXPECT_FALSE(dialog.m_bMeasuring) << "the measurement ended with its host";

        m.Type(IDC_START_CLOCK, "100");
        m.Type(IDC_EVENT_INTERVAL, "100");
        m.Click(IDC_MEASURE_START);
        ASSERT_TRUE(dialog.m_bMeasuring) << "the next start measures on the new host";
        EXPECT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.m_lEventCount >= 2 || dialog.m_fCurrentClock > 100; }, kEventBudgetMs));
        m.Click(IDC_MEASURE_STOP);
        EXPECT_FALSE(dialog.m_bMeasuring);
        EXPECT_EQ(NewClientsThatOpen("RYN001", toolstest::kTableEntries), toolstest::kTableEntries);
    });
}

TEST_F(OnASharedHost, AUserBufferStartMeasuresOrShowsItsFailingCallWithNoIdLeftOpen) {
    for (int direction : {0, 1}) {
        CTicksmithDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DIRECTION, direction);
            m.Choose(IDC_TRANSFER_MODE, 1);
            CString box;
            bool boxed = false;
            mfc::testing::OnNextModal([&](Modal& b) {
                boxed = true;
                box = b.text;
                b.Click(IDOK);
            });
            m.Click(IDC_MEASURE_START);
            if (dialog.m_bMeasuring) {
                // The driver moves the data by bus master: the start measured.
                mfc::testing::ClearScripts();
                m.Click(IDC_MEASURE_STOP);
                EXPECT_FALSE(boxed);
            } else {
                EXPECT_TRUE(boxed);
                EXPECT_EQ(box.Left(3), "Ryn") << box;
                EXPECT_NE(box.Find("\r\n"), -1) << box;
            }
            EXPECT_EQ(NewClientsThatOpen("RYN001", toolstest::kTableEntries), toolstest::kTableEntries) << "direction " << direction;
        });
    }
}

TEST_F(OnASharedHost, KilledWhileMeasuringItsRunAndEntryEndAndTheNextOneMeasures) {
    const std::string script = folder_ + "/killed.txt";
    const std::string log = script + ".log";
    std::ofstream(script) << "log " << log << "\nwindow\nclick 1012\ntext 1008\nevents 600000\n";
    setenv("VANQ_MFC_SCRIPT", script.c_str(), 1);
    auto killed = std::make_unique<hosttest::Child>(std::vector<std::string>{TICKSMITH, "RYN001"},
                                                    std::vector<std::string>{"VANQ_HOST=" + socket_});
    unsetenv("VANQ_MFC_SCRIPT");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventBudgetMs);
    while (toolstest::ReadFile(log).find("text 1008") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(toolstest::ReadFile(log), "window TicksmithBench\ntext 1008: 10.0000\n");
    killed->Signal(SIGKILL);
    EXPECT_NE(killed->Wait(kEventBudgetMs), -1);
    killed.reset();

    const toolstest::Ended next =
        RunProgram(TICKSMITH, {"RYN001"}, "window\nclick 1012\ntext 1008\ntext 1010\nclick 1013\nclick 1014\n");
    EXPECT_TRUE(next.Exited(0)) << next.status;
    EXPECT_EQ(next.log, "window TicksmithBench\ntext 1008: 10.0000\ntext 1010: 0\n") << "no box: the start and the stop succeeded";
    EXPECT_EQ(NewClientsThatOpen("RYN001", toolstest::kTableEntries), toolstest::kTableEntries);
}

}  // namespace
