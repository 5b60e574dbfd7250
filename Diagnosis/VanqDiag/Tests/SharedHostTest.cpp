// The program on a device host shared with other programs: its speed measurement starts the
// host's small client in the measuring program's place, which opens the device the dialog
// released through the same host and ends; the dialog then selects the same entry again. The
// board's process table is filled but for the dialog's entry, so the client gets in only when
// the dialog really let go, and the dialog only when the client did. Its report names the
// driver the host's registry gives for the selected device and diagnoses it through the host.
// A seeded monkey of panel actions and "Diagnosis..." with the host killed at a seeded moment:
// every report the program opened is whole, and nothing hangs.
#include "DiagFixture.h"

#include "ChildProgram.h"
#include "VanqApi/Testing.h"

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace diagtest;
using hosttest::Child;

constexpr int kStopBudgetMs = 30000;
constexpr int kTableEntries = 16;   // processes a class-B board registers

constexpr char kTwoBoards[] = R"([device]
description = RYN BRD-114 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
board       = classb-direct 10
[device]
description = RYN BRD-116 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0116
port        = 0xE000 0x100
interrupt   = 10 10 level
board       = classb-command 11
)";

class OnASharedHost : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        folder_ = PrivateFolder("shared-host");
        socket_ = folder_ + "/run/host.sock";
        // The served host keeps its boards' nonvolatile memory in the test's folder, not the user's.
        setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
        const std::string list = folder_ + "/devices.list";
        std::ofstream(list) << kTwoBoards;
        host_ = std::make_unique<Child>(
            std::vector<std::string>{VANQ_HOST_TOOL, "--serve", socket_, "--end-with-parent", list},
            std::vector<std::string>{});
        for (;;) {
            const std::string line = host_->Line();
            ASSERT_FALSE(line.empty()) << "host gave no ready line";
            if (line.rfind("vanqhost: serving", 0) == 0) break;
        }
        // This program's library and every program it starts reach the devices through the host.
        vanq::testing::Shutdown();
        setenv("VANQ_HOST", socket_.c_str(), 1);
        // The measuring program is found in the system directory: a folder of the test's own with
        // the real library and, as VanqSpec, a script that runs the client and keeps its answers.
        tools_ = folder_ + "/programs";
        std::filesystem::create_directories(tools_);
        std::filesystem::create_symlink(std::string(PROGRAMS_DIR) + "/libvanq.so", tools_ + "/libvanq.so");
        seen_ = folder_ + "/seen.txt";
        std::ofstream(tools_ + "/VanqSpec") << "#!/bin/sh\n'" << VANQ_HOST_CLIENT << "' \"$@\" > '" << seen_ << "'\n";
        std::filesystem::permissions(tools_ + "/VanqSpec", std::filesystem::perms::owner_all);
        win32::SetSystemDirectoryForTesting(tools_.c_str());
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        unsetenv("VANQ_HOST");
        win32::SetSystemDirectoryForTesting(nullptr);
        holders_.clear();
        if (host_) {
            host_->Signal(SIGTERM);
            const int status = host_->Wait(kStopBudgetMs);
            const std::string output = host_->Rest();
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "host did not stop cleanly (status " << status << "):\n" << output;
        }
        std::filesystem::remove_all(std::filesystem::path(folder_).parent_path());
        DiagTest::TearDown();
    }

    std::unique_ptr<Child> Client() {
        return std::make_unique<Child>(std::vector<std::string>{VANQ_HOST_CLIENT},
                                       std::vector<std::string>{"VANQ_HOST=" + socket_});
    }
    // Whether one more program gets the device now; it lets go at once when it did.
    bool AnotherGetsIn(const char* device) {
        auto client = Client();
        const std::string answer = client->Ask(std::string("init ") + device);
        if (answer == "init 0 1") client->Ask("exit 1");
        return answer == "init 0 1";
    }
    std::string Seen() const {
        std::ostringstream text;
        text << std::ifstream(seen_).rdbuf();
        return text.str();
    }

    std::string folder_, socket_, tools_, seen_;
    std::unique_ptr<Child> host_;
    std::vector<std::unique_ptr<Child>> holders_;
};

TEST_F(OnASharedHost, TheMeasuringProgramOpensTheReleasedDeviceAndTheSameEntryIsSelectedAgain) {
    // Every entry of the second board's table but one is another program's.
    for (int i = 0; i < kTableEntries - 1; ++i) {
        holders_.push_back(Client());
        ASSERT_EQ(holders_.back()->Ask("init RYN001"), "init 0 1") << "holder " << i;
    }
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        ASSERT_EQ(m.Count(IDC_DEVICE_LIST), 2);
        ASSERT_TRUE(m.Visible(IDC_MEASURE_TOOL));
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        ASSERT_EQ(dialog.m_bOpen, 1);
        EXPECT_FALSE(AnotherGetsIn("RYN001")) << "the table is full with the dialog's entry";

        m.Click(IDC_MEASURE_TOOL);
        // The client, started on the selected name, got the entry the dialog gave up.
        EXPECT_EQ(Seen(), "init 0 1\nexit 0\n");
        EXPECT_EQ(dialog.m_bOpen, 1);
        EXPECT_EQ(dialog.m_strDeviceName, "RYN001");
        EXPECT_EQ(m.Selection(IDC_DEVICE_LIST), 1);
        EXPECT_EQ(m.Text(IDC_SELECT), "Release");
        EXPECT_FALSE(AnotherGetsIn("RYN001")) << "the dialog holds its entry again";
        m.Click(IDC_SELECT);
        EXPECT_TRUE(AnotherGetsIn("RYN001"));
    });
}

TEST_F(OnASharedHost, TheReportNamesTheDriverFromTheHostsRegistryAndDiagnosesThroughTheHost) {
    const std::string path = folder_ + "/VanqRep.txt";
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        ASSERT_EQ(dialog.m_bOpen, 1);
        EXPECT_TRUE(dialog.WriteDiagnosticReport(path.c_str()));
        m.Click(IDC_SELECT);
    });
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("    Device Name  RYN001"));
    EXPECT_TRUE(has("    Device       BRD-116 Analog I/O Board"));
    EXPECT_TRUE(has("\\DRIVERS\\VANQ.SYS ")) << "the first driver's row, from the host's registry";
    EXPECT_TRUE(has("    Initial result    [0] "));
    EXPECT_TRUE(has("        CH00  [0] "));
}

// A report as the writer leaves it: its heading first, every line ended by CR LF, the file
// information, a diagnosis when a device is named, and the empty line that ends its last section.
bool Whole(const std::string& text) {
    std::string rule(50, '-');
    rule += "\r\n";
    if (text.rfind(rule, 0) != 0 || text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    const bool named = text.find("\r\n    Device Name  ") != std::string::npos;
    return text.find("\r\n[File Information]\r\n") != std::string::npos &&
           (!named || text.find("\r\n[Diagnosis]\r\n") != std::string::npos);
}

TEST_F(OnASharedHost, AMonkeyWithTheHostKilledAtASeededMomentOpensOnlyWholeReportsAndNeverHangs) {
    constexpr int kActions = 400;
    constexpr unsigned kSeed = 20261217;
    constexpr size_t kQueuedAnswers = 16;
    // The actions come from one generator and the answers to boxes from another: the panel's
    // own timer may open boxes at moments of its own, which leaves the actions as seeded.
    std::mt19937 random(kSeed), answers(kSeed + 1);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int killAt = 100 + pick(200);
    const int buttons[] = {IDC_SELECT, IDC_SELECT, IDC_APPLY, IDC_LOOPBACK, IDC_CLEAR_COUNTER, IDC_WAVE_DC, IDC_WAVE_SIN,
                           IDC_WAVE_RECT, IDC_DIAGNOSIS, IDC_DIAGNOSIS, IDC_DO_BIT0, IDC_DO_BIT0 + 3};
    const int lists[] = {IDC_DEVICE_LIST, IDC_AI_CHANNEL, IDC_AI_METHOD, IDC_AI_RANGE, IDC_AO_CHANNEL, IDC_AO_RANGE, IDC_CNT_CHANNEL};
    const char* texts[] = {"5", "-3.3", "10", "nan", "", "abc"};

    std::vector<std::string> opened;
    win32::SetShellHookForTesting([&](const std::string& operation, const std::string& file, const std::string&, const std::string&) {
        if (operation == "open") opened.push_back(file);
        return INT_PTR(42);
    });
    int reports = 0;
    std::string firstAfterKill;
    bool killed = false;
    const auto answer = [&](Modal& m) {
        if (m.kind == Modal::Kind::FileDialog) {
            const std::string path = folder_ + "/report-" + std::to_string(++reports) + ".txt";
            if (killed && firstAfterKill.empty()) firstAfterKill = path;
            m.ChooseFile(path);
        } else {
            m.End((m.type & MB_TYPEMASK) == MB_YESNO ? (answers() % 2 ? IDYES : IDNO) : IDOK);
        }
    };
    CVanqDiagDlg dialog;
    int actions = 0;
    Run(dialog, [&](Modal& m) {
        for (; actions < kActions; ++actions) {
            while (mfc::testing::PendingScripts() < kQueuedAnswers) mfc::testing::OnNextModal(answer);
            if (actions == killAt) {
                // The host goes while a device is open, and the user asks for a report at once.
                if (dialog.m_bOpen != 1) {
                    m.Choose(IDC_DEVICE_LIST, 0);
                    m.Click(IDC_SELECT);
                }
                ASSERT_EQ(dialog.m_bOpen, 1);
                host_->Signal(SIGKILL);
                host_->Wait(kStopBudgetMs);
                host_.reset();
                killed = true;
                m.Click(IDC_DIAGNOSIS);
            }
            PanelMonkeyAction(m, pick, buttons, lists, texts);
        }
        mfc::testing::ClearScripts();
    });
    win32::SetShellHookForTesting(nullptr);
    EXPECT_EQ(actions, kActions);
    ASSERT_TRUE(killed);
    EXPECT_GT(opened.size(), 1u);
    for (const auto& path : opened) {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        EXPECT_TRUE(Whole(text.str())) << path << ":\n" << text.str();
    }
    // The report asked for just after the host went was written whole, with its diagnosis.
    ASSERT_NE(std::find(opened.begin(), opened.end(), firstAfterKill), opened.end());
    std::ostringstream text;
    text << std::ifstream(firstAfterKill, std::ios::binary).rdbuf();
    EXPECT_NE(text.str().find("\r\n[Diagnosis]\r\n"), std::string::npos);
}

}  // namespace
