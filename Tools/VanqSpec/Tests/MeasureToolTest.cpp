// The timing program as the diagnosis program's "Measure tool..." starts it, on a device host
// the two share: the diagnosis program releases its device, the timing program (the real one,
// driven by a window script) preselects that device, runs its trial calls and a timed call
// through the same host and ends; the diagnosis program then holds its device again. The
// board's process table is full but for the diagnosis program's entry, so the timing program
// gets in only when the device was really released.
#include "ServedHost.h"

#include "Resource.h"   // the diagnosis program's
#include "VanqDiag.h"
#include "VanqDiagDlg.h"

#include <chrono>
#include <thread>

namespace {

using mfc::testing::Modal;

CVanqDiagApp& DiagApp() {
    static CVanqDiagApp app;
    return app;
}

class MeasureTool : public toolstest::ServedHostTest {
protected:
    void SetUp() override {
        toolstest::ServedHostTest::SetUp();
        DiagApp().SetCommandLine("");
        mfc::testing::StartDialogTest();
        // The programs' folder: the real library and the real timing program.
        programs_ = folder_ + "/programs";
        std::filesystem::create_directories(programs_);
        std::filesystem::create_symlink(std::string(PROGRAMS_DIR) + "/libvanq.so", programs_ + "/libvanq.so");
        std::filesystem::create_symlink(VANQ_SPEC, programs_ + "/VanqSpec");
        win32::SetSystemDirectoryForTesting(programs_.c_str());
    }
    void TearDown() override {
        unsetenv("VANQ_MFC_SCRIPT");
        win32::SetSystemDirectoryForTesting(nullptr);
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
        toolstest::ServedHostTest::TearDown();
    }
    // The timing program's script for its one window; returns where its log goes.
    std::string ScriptTheTimingProgram(const std::string& commands) {
        const std::string script = folder_ + "/spec-script.txt";
        const std::string log = script + ".log";
        std::ofstream(script) << "log " << log << "\nwindow\n" << commands;
        setenv("VANQ_MFC_SCRIPT", script.c_str(), 1);
        return log;
    }
    bool AnotherGetsIn(const char* device) {
        auto client = Client();
        const std::string answer = client->Ask(std::string("init ") + device);
        if (answer == "init 0 1") client->Ask("exit 1");
        return answer == "init 0 1";
    }

    std::string programs_;
};

TEST_F(MeasureTool, TheTimingProgramTimesTheReleasedDeviceAndTheDiagnosisProgramHoldsItAgain) {
    Hold("RYN001", toolstest::kTableEntries - 1);
    const std::string shots = std::string(SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    const std::string log = ScriptTheTimingProgram("text 1002\ntext 1000\nenabled 1007\nenabled 1008\nenabled 1009\nenabled 1010\n"
                                                   "screenshot " + shots + "/vanqspec-measure-tool.png\n"
                                                   "click 1008\ntext 1001\nclick 1\n");
    CVanqDiagDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        ASSERT_TRUE(m.Visible(IDC_MEASURE_TOOL)) << "the timing program is in the programs' folder";
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        ASSERT_EQ(dialog.m_bOpen, 1);
        EXPECT_FALSE(AnotherGetsIn("RYN001")) << "the table is full with the dialog's entry";

        m.Click(IDC_MEASURE_TOOL);
        const std::string seen = toolstest::ReadFile(log);
        EXPECT_EQ(seen.substr(0, seen.find("text 1001")),
                  "window VANQSPEC\n"
                  "text 1002: RYN001 BRD-116\n"
                  "text 1000: 9.536743 MHz\n"
                  "enabled 1007: 1\nenabled 1008: 1\nenabled 1009: 1\nenabled 1010: 1\n");
        // Its timed call reached the device: the trial passed and the result format shows.
        EXPECT_NE(seen.find("text 1001: RynInputDiByte an executive speed is "), std::string::npos) << seen;

        EXPECT_EQ(dialog.m_bOpen, 1);
        EXPECT_EQ(m.Selection(IDC_DEVICE_LIST), 1);
        EXPECT_FALSE(AnotherGetsIn("RYN001")) << "the dialog holds its entry again";
        m.Click(IDC_SELECT);
        EXPECT_TRUE(AnotherGetsIn("RYN001"));
        m.Click(IDC_EXIT);
    });
    dialog.DoModal();
}

TEST_F(MeasureTool, KilledWhileTheDiagnosisProgramWaitsTheDeviceIsSelectedAgain) {
    Hold("RYN001", toolstest::kTableEntries - 1);
    // The timing program, as the diagnosis program starts it, notes its process id first.
    const std::string pidFile = folder_ + "/spec.pid";
    std::filesystem::remove(programs_ + "/VanqSpec");
    std::ofstream(programs_ + "/VanqSpec") << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexec '" << VANQ_SPEC << "' \"$@\"\n";
    std::filesystem::permissions(programs_ + "/VanqSpec", std::filesystem::perms::owner_all);
    // It stays open until it is killed.
    const std::string log = ScriptTheTimingProgram("events 600000\n");
    std::thread killer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((toolstest::ReadFile(log).empty() || toolstest::ReadFile(pidFile).empty()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const pid_t pid = static_cast<pid_t>(std::atol(toolstest::ReadFile(pidFile).c_str()));
        if (pid > 0) kill(pid, SIGKILL);
    });
    CVanqDiagDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        ASSERT_EQ(dialog.m_bOpen, 1);
        m.Click(IDC_MEASURE_TOOL);   // returns once the timing program was killed
        EXPECT_EQ(toolstest::ReadFile(log), "window VANQSPEC\n");
        EXPECT_EQ(dialog.m_bOpen, 1);
        EXPECT_EQ(m.Text(IDC_SELECT), "Release");
        EXPECT_FALSE(AnotherGetsIn("RYN001")) << "the dialog holds its entry again";
        m.Click(IDC_SELECT);
        EXPECT_TRUE(AnotherGetsIn("RYN001"));
        m.Click(IDC_EXIT);
    });
    dialog.DoModal();
    killer.join();
}

TEST_F(MeasureTool, AsAProgramOfItsOwnOnAHostGoneItListsNoDeviceAndEnds) {
    const toolstest::Ended ended =
        RunProgram(VANQ_SPEC, {"RYN000"}, "window\ntext 1001\ncount 1002\nclick 1\n", {}, folder_ + "/none/host.sock");
    EXPECT_TRUE(ended.Exited(0)) << ended.status;
    EXPECT_EQ(ended.log, "window VANQSPEC\ntext 1001: There is no device\ncount 1002: 0\n");
}

}  // namespace
