// The reset tool on a device host shared with other programs: its usage, the failure of each
// call with its caption, a reset that frees the device's process table for new programs, the
// table full before it comes, and the tool started as a program of its own (its one box, its
// exit code 1 whatever the line holds, also with the host gone).
#include "ResetTool.h"
#include "ServedHost.h"

namespace {

using mfc::testing::Modal;
using toolstest::Ended;

struct Box {
    CString text, caption;
    UINT type = 0;
};

class ResetTool : public toolstest::ServedHostTest {
protected:
    void SetUp() override {
        toolstest::ServedHostTest::SetUp();
        mfc::testing::StartDialogTest();
    }
    void TearDown() override {
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
        toolstest::ServedHostTest::TearDown();
    }
    // Runs the tool on `line` in this process; the one box it shows.
    Box Run(const char* line) {
        Box box;
        int boxes = 0;
        mfc::testing::OnNextModal([&](Modal& m) {
            ++boxes;
            box = {m.text, m.caption, m.type};
            m.Click(IDOK);
        });
        EXPECT_EQ(ResetDeviceProcesses(line), 1);
        EXPECT_EQ(boxes, 1);
        return box;
    }
};

constexpr UINT kInformationOk = MB_OK | MB_ICONINFORMATION;

TEST_F(ResetTool, HelpInCapitalsOrAnEmptyLineShowsTheUsageAndOpensNothing) {
    for (const char* line : {"HELP", ""}) {
        const Box box = Run(line);
        EXPECT_EQ(box.text, "VANQRST.EXE DeviceName") << '"' << line << '"';
        EXPECT_EQ(box.caption, "Reset Process Usage");
        EXPECT_EQ(box.type, kInformationOk);
    }
    EXPECT_EQ(NewClientsThatOpen("RYN000", toolstest::kTableEntries), toolstest::kTableEntries);
}

TEST_F(ResetTool, ANameNoDeviceHasReportsTheFailureOfRynInitWithTheLibrarysCode) {
    // "help" in small letters is a device name like any other.
    for (const char* line : {"help", "RYN099", "RYN000 "}) {
        short id = 0;
        const LONG code = RynInit(line, &id);
        ASSERT_NE(code, 0) << line;
        const Box box = Run(line);
        EXPECT_EQ(box.text, CString("Error") + std::to_string(code).c_str()) << line;
        EXPECT_EQ(box.caption, "Reset Process RynInit");
        EXPECT_EQ(box.type, kInformationOk);
    }
}

TEST_F(ResetTool, AResetWithFifteenOtherProgramsOnTheDeviceLeavesItsWholeTableToNewPrograms) {
    Hold("RYN000", toolstest::kTableEntries - 1);
    const Box box = Run("RYN000");
    EXPECT_EQ(box.text, "A process was reset normally");
    EXPECT_EQ(box.caption, "Reset Process");
    EXPECT_EQ(box.type, kInformationOk);
    EXPECT_EQ(NewClientsThatOpen("RYN000", toolstest::kTableEntries), toolstest::kTableEntries);
    // The other board was not touched: its table still takes sixteen.
    EXPECT_EQ(NewClientsThatOpen("RYN001", toolstest::kTableEntries), toolstest::kTableEntries);
}

TEST_F(ResetTool, ADeviceWhoseTableIsFullRefusesTheToolsOwnRynInit) {
    Hold("RYN000", toolstest::kTableEntries);
    const Box box = Run("RYN000");
    EXPECT_EQ(box.text, "Error20100");
    EXPECT_EQ(box.caption, "Reset Process RynInit");
    // Nothing was reset: the table is still full.
    EXPECT_EQ(NewClientsThatOpen("RYN000", 1), 0);
}

TEST_F(ResetTool, TheBoxesAreSavedInBothLanguages) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        mfc::testing::SetLanguage(language);
        const std::string suffix = language == mfc::kJapanese ? "-ja.png" : "-en.png";
        for (const auto& [line, name] : std::vector<std::pair<const char*, const char*>>{{"RYN000", "done"}, {"RYN099", "error"}}) {
            mfc::testing::OnNextModal([&](Modal& m) {
                EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
                EXPECT_TRUE(m.SavePng(std::string(SCREENSHOT_DIR) + "/vanqrst-" + name + suffix));
                m.Click(IDOK);
            });
            ResetDeviceProcesses(line);
        }
    }
}

TEST_F(ResetTool, JapaneseTextsAreLoadedForAJapaneseUser) {
    mfc::testing::SetLanguage(mfc::kJapanese);
    EXPECT_EQ(Run("HELP").text, "VANQRST.EXE デバイス名");
    EXPECT_EQ(Run("RYN000").text, "プロセスは正常にリセットされました");
    EXPECT_EQ(Run("RYN099").text, "エラー20096");
}

// The tool as a program: one box with no owner, then exit code 1, whatever its line holds.
TEST_F(ResetTool, AsAProgramItShowsOneBoxAndEndsWithCodeOneForAnyLine) {
    const std::string quoted = "\"RYN000\"";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string box;   // caption and text of the one box
    } cases[] = {
        {"no argument", {}, "Reset Process Usage\tVANQRST.EXE DeviceName"},
        {"HELP", {"HELP"}, "Reset Process Usage\tVANQRST.EXE DeviceName"},
        {"device", {"RYN000"}, "Reset Process\tA process was reset normally"},
        {"two words", {"RYN000", "extra"}, "Reset Process RynInit\tError20096"},
        {"quotes", {quoted}, "Reset Process RynInit\tError20096"},
        {"255 bytes", {std::string(255, 'R')}, "Reset Process RynInit\tError"},
        {"256 bytes", {std::string(256, 'R')}, "Reset Process RynInit\tError"},
        {"300 bytes", {std::string(300, 'R')}, "Reset Process RynInit\tError"},
        {"4096 bytes", {std::string(4096, 'R')}, "Reset Process RynInit\tError"},
        {"bytes above 0x7F", {"RYN\xC3\xA9\xFF\x80"}, "Reset Process RynInit\tError"},
    };
    for (const Case& c : cases) {
        const Ended ended = RunProgram(VANQ_RST, c.arguments, "window\nend 1\n");
        EXPECT_TRUE(ended.Exited(1)) << c.name << ": status " << ended.status;
        EXPECT_EQ(ended.log.rfind("box 0x40\t" + c.box, 0), 0u) << c.name << ": " << ended.log;
        EXPECT_EQ(std::count(ended.log.begin(), ended.log.end(), '\n'), 1) << c.name << ": " << ended.log;
    }
}

TEST_F(ResetTool, AsAProgramWithTheHostGoneItReportsRynInitsFailure) {
    const Ended ended = RunProgram(VANQ_RST, {"RYN000"}, "window\nend 1\n", {}, folder_ + "/none/host.sock");
    EXPECT_TRUE(ended.Exited(1)) << ended.status;
    EXPECT_EQ(ended.log, "box 0x40\tReset Process RynInit\tError20089\n");
}

TEST_F(ResetTool, AsAProgramForAJapaneseUserItsBoxIsJapanese) {
    const Ended ended = RunProgram(VANQ_RST, {"help"}, "window\nend 1\n", {"LC_ALL=ja_JP.UTF-8"});
    EXPECT_TRUE(ended.Exited(1)) << ended.status;
    EXPECT_EQ(ended.log, "box 0x40\tReset Process RynInit\tエラー20096\n");
}

}  // namespace
