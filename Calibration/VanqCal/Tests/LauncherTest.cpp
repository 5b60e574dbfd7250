// The calibration launcher: its binding table is the diagnosis program's version-1.00 and -1.10
// rows but four; its model list; and the launcher as a program of its own on a device host
// shared with the calibration program it starts (here a stand-in in the system directory that
// keeps its command line and opens the device it names through the same host): each outcome is
// one box, whatever the line holds, also with the host gone, an incomplete library or none.
#include "CalApiTable.h"
#include "DiagApiTable.h"
#include "ServedHost.h"
#include "VanqCal.h"

#include <chrono>
#include <set>
#include <thread>

namespace {

using toolstest::Ended;

TEST(CalibrationLauncherTable, HoldsTheDiagnosisRowsOfVersionOneZeroAndOneTenButFourInTheirOrder) {
    const std::set<std::string> left = {"RynResetProcess", "RynSingleAiSR", "RynSetAiMemorySize", "RynGetAiImpedance"};
    std::vector<std::pair<std::string, std::string>> expected;
    // Both tables end at a row with an empty library name, so that row must stay last.
    for (const ApiBindRow* row = DiagApiTable; *row->library != '\0'; ++row) {
        const std::string version = row->version;
        // Rows are appended in table order, so comparing the vectors later checks the order as
        // well as the contents.
        if ((version == "1.00" || version == "1.10") && !left.contains(row->function)) expected.emplace_back(row->function, version);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    int oneZero = 0, oneTen = 0;
    for (const ApiBindRow* row = CalApiTable; *row->library != '\0'; ++row) {
        EXPECT_STREQ(row->library, "VANQ.DLL") << row->function;
        EXPECT_NE(row->entry, nullptr) << row->function;
        // Any version other than 1.00 is counted as 1.10 here; the comparison with the expected
        // rows is what rules out a third version.
        rows.emplace_back(row->function, row->version);
        (std::string(row->version) == "1.00" ? oneZero : oneTen) += 1;
    }
    EXPECT_EQ(rows, expected);
    // The fixed totals, 93 + 72 = 165, also catch a row that vanishes from both tables at once,
    // which the comparison alone would let through.
    EXPECT_EQ(rows.size(), 165u);
    EXPECT_EQ(oneZero, 93);
    EXPECT_EQ(oneTen, 72);
}

TEST(CalibrationLauncherModels, EveryListedModelIsCalibratedByTheCalibrationProgramAndNoOther) {
    char program[32];
    for (const char* model : {"BRD-114", "BRD-153", "BRD-119", "BRD-141", "BRD-124"}) {
        // The filler leaves no terminator in the buffer, so the text matches only if the lookup
        // copies the closing NUL too.
        std::memset(program, '*', sizeof program);
        EXPECT_EQ(LookupCalibProgram(model, program), 1) << model;
        EXPECT_STREQ(program, "VanqCalF.exe") << model;
    }
    // Exact comparison: no other case, no prefix, no blank.
    for (const char* model : {"BRD-101", "brd-114", "BRD-11", "BRD-114 ", "Demo Device", ""}) {
        std::memset(program, '*', sizeof program);
        EXPECT_EQ(LookupCalibProgram(model, program), 0) << model;
        // Compares all 32 bytes, so even a single terminator written on a failed lookup would
        // show.
        EXPECT_EQ(std::string(program, sizeof program), std::string(sizeof program, '*')) << "untouched for " << model;
    }
}

// The tests name devices by their position here: RYN000 is the BRD-114, RYN001 the BRD-116 and
// RYN002 the demo device, which has no calibration program. RYN003 and above do not exist, so
// adding or reordering sections changes what the tests mean.
constexpr char kBoardsAndDemo[] = R"([device]
description = RYN BRD-114
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
board       = classb-direct 10
[device]
description = RYN BRD-116
hardware-id = PCI\VEN_1A2B&DEV_0116
port        = 0xE000 0x100
interrupt   = 10 10 level
board       = classb-command 11
[device]
description = RYN Demo Device
hardware-id = demo\RYN_DEMO
)";

// Upper limit for the started program to leave its record; a normal run ends the wait as soon as
// the file appears.
constexpr int kStartBudgetMs = 60000;

class Launcher : public toolstest::ServedHostTest {
protected:
    void SetUp() override {
        Serve(kBoardsAndDemo);
        // The system directory: the real library and, as the calibration program, a script that
        // keeps its arguments and opens the device its first one names through the host.
        programs_ = folder_ + "/programs";
        std::filesystem::create_directories(programs_);
        // The library is looked up in the same directory as the calibration program, so the link
        // has to sit beside the script.
        std::filesystem::create_symlink(std::string(PROGRAMS_DIR) + "/libvanq.so", programs_ + "/libvanq.so");
        seen_ = folder_ + "/seen.txt";
        // The script writes to a .part file and renames it at the end. Seen waits only for the
        // final name to exist, so writing there directly could let it read half a record.
        std::ofstream(programs_ + "/VanqCalF") << "#!/bin/sh\n"
                                               << "{ printf '%s\\n' \"$#\" \"$1\"; '" << VANQ_HOST_CLIENT << "' \"$1\"; } > '"
                                               << seen_ << ".part'\nmv '" << seen_ << ".part' '" << seen_ << "'\n";
        // Without the execute permission the script could not be started.
        std::filesystem::permissions(programs_ + "/VanqCalF", std::filesystem::perms::owner_all);
    }
    Ended Launch(const std::vector<std::string>& arguments, const std::string& programs, std::vector<std::string> environment = {},
                 const std::string& host = "") {
        // The directory is added to the caller's own variables, so a test can set the locale and
        // the system directory together.
        environment.push_back("VANQ_SYSTEM_DIR=" + programs);
        return RunProgram(VANQ_CAL, arguments, "window\nend 1\n", environment, host);
    }
    // What the started calibration program kept, once it ended; empty when it never ran.
    std::string Seen() {
        // The launcher does not wait for the program it starts, so the record may appear only
        // after Launch has returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartBudgetMs);
        while (!std::filesystem::exists(seen_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return toolstest::ReadFile(seen_);
    }

    std::string programs_, seen_;
};

TEST_F(Launcher, ADeviceNameInAnyCaseStartsTheCalibrationProgramWithTheLineUnchanged) {
    const Ended ended = Launch({"ryn001"}, programs_);
    EXPECT_TRUE(ended.Exited(0)) << ended.status;
    EXPECT_EQ(ended.log, "") << "no box when the program starts";
    // One argument, byte for byte the launcher's line; it opened the device it names.
    EXPECT_EQ(Seen(), "1\nryn001\ninit 0 1\nexit 0\n");
}

TEST_F(Launcher, EachFailureIsOneBoxAndTheCalibrationProgramIsNotStarted) {
    // This directory has the library but no calibration program, so binding and lookup succeed and
    // only the start fails, with code 2.
    const std::string missing = folder_ + "/empty";
    std::filesystem::create_directories(missing);
    std::filesystem::create_symlink(std::string(PROGRAMS_DIR) + "/libvanq.so", missing + "/libvanq.so");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string programs;
        // Expected text as the log writes it: a line break appears as \n and a backslash is
        // doubled, which keeps each box on one log line.
        std::string box;
    } cases[] = {
        {"empty line", {}, programs_, "Can't find any devices."},
        {"unknown name", {"RYN003"}, programs_, "Can't find any devices."},
        {"name and a blank", {"RYN000 "}, programs_, "Can't find any devices."},
        {"demo device", {"RYN002"}, programs_, "Calibration program does not selected device."},
        {"no calibration program", {"RYN000"}, missing,
         "Faile to execute the calibration program. (code=2)\\n\\n File name : " + missing + "\\\\VanqCalF.exe"},
        {"incomplete library", {"RYN000"}, INCOMPLETE_LIBRARY_DIR,
         "Function <RynSetControlFilter> is not included in DLL file <VANQ.DLL>\\nThis function is supported from Ver.1.10"},
        {"no library", {"RYN000"}, folder_ + "/nothing", "No file : VANQ.DLL"},
    };
    for (const Case& c : cases) {
        const Ended ended = Launch(c.arguments, c.programs);
        EXPECT_TRUE(ended.Exited(0)) << c.name << ": status " << ended.status;
        EXPECT_EQ(ended.log, "box 0x30\tVanqCal\t" + c.box + "\n") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(seen_));
}

TEST_F(Launcher, AnyLineGivesOneBoxAndAnEndAlsoWithTheHostGone) {
    const std::string noDevice = "box 0x30\tVanqCal\tCan't find any devices.\n";
    // The lengths 255, 256 and 300 lie around the launcher's 256-byte name buffer. The other lines
    // try bytes that are not valid UTF-8 and a name still in its quotes, which counts as part of
    // the name.
    for (const std::string& line : {std::string(255, 'R'), std::string(256, 'R'), std::string(300, 'R'),
                                    std::string(4096, 'R'), std::string("RYN\xC3\xA9\xFF\x80"), std::string("\"RYN000\"")}) {
        const Ended ended = Launch({line}, programs_);
        EXPECT_TRUE(ended.Exited(0)) << line.size() << " bytes: status " << ended.status;
        EXPECT_EQ(ended.log, noDevice) << line.size() << " bytes";
    }
    // The socket's folder does not exist. Binding still succeeds, so the box is the one for no
    // device and not the binder's.
    const Ended ended = Launch({"RYN000"}, programs_, {}, folder_ + "/none/host.sock");
    EXPECT_TRUE(ended.Exited(0)) << ended.status;
    EXPECT_EQ(ended.log, noDevice);
    EXPECT_FALSE(std::filesystem::exists(seen_));
}

TEST_F(Launcher, TheBoxesAreSavedInBothLanguages) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (const auto& [locale, suffix] : std::vector<std::pair<const char*, const char*>>{{"C", "en"}, {"ja_JP.UTF-8", "ja"}}) {
        const std::string shot = std::string(SCREENSHOT_DIR) + "/vanqcal-not-calibrated-" + suffix + ".png";
        // A picture left by an earlier run would satisfy the existence check below.
        std::filesystem::remove(shot);
        // Calls RunProgram directly because Launch has a fixed window script, and the screenshot
        // has to come before the box is ended.
        const Ended ended = RunProgram(VANQ_CAL, {"RYN002"}, "window\nscreenshot " + shot + "\nend 1\n",
                                       {"VANQ_SYSTEM_DIR=" + programs_, std::string("LC_ALL=") + locale});
        EXPECT_TRUE(ended.Exited(0)) << ended.status;
        EXPECT_TRUE(std::filesystem::exists(shot)) << ended.log;
    }
}

TEST_F(Launcher, AJapaneseUserGetsTheJapaneseTexts) {
    const std::string missing = folder_ + "/empty";
    std::filesystem::create_directories(missing);
    std::filesystem::create_symlink(std::string(PROGRAMS_DIR) + "/libvanq.so", missing + "/libvanq.so");
    // The locale alone selects the language; the launcher takes no option for it.
    const std::vector<std::string> japanese{"LC_ALL=ja_JP.UTF-8"};
    EXPECT_EQ(Launch({"RYN009"}, programs_, japanese).log, "box 0x30\tVanqCal\t利用可能なデバイスが見つかりません。\n");
    EXPECT_EQ(Launch({"RYN002"}, programs_, japanese).log, "box 0x30\tVanqCal\tこのデバイスは、ソフトウェア調整に対応していません。\n");
    EXPECT_EQ(Launch({"RYN000"}, missing, japanese).log,
              "box 0x30\tVanqCal\t調整プログラムを起動できません。 (コード = 2)\\n\\nプログラム：" + missing + "\\\\VanqCalF.exe\n");
}

}  // namespace
