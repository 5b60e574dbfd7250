// The adjustment registers at work and kept: through the real library, the first driver and the
// class-B board model of BRD-114, the converted code follows the offset and gain steps (an
// adjustment converges on the generator's volts; the output level follows its own trims to the
// meter), and the board's nonvolatile memory outlives the host: a file the list names in process,
// the state folder of a served host that is stopped or killed and started again, a file that
// does not parse refused and left as it is, a file that cannot be written said once while the
// host serves on, and a host killed at seeded moments of a storm of steps from two clients.
#include "CalFixture.h"
#include "ChildProgram.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "DlgDefault.h"
#include "Nonvolatile.h"
#include "Pages.h"
#include "VanqApi/Testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using caltest::CalBase;
using hosttest::Child;

constexpr const char* kBrd114 = R"([device]
description = RYN BRD-114
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
pci         = 0x08 03
)";

constexpr int kHalfScale = 32768;   // 16-bit converters: the code of 0 V on a bipolar range

// Host restarts of the storm below. A sanitizer build starts each host several times slower
// (135 s for 200 at a load of 20), so it runs half of them inside the test's time limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kKillRounds = 100;
#else
constexpr int kKillRounds = 200;
#endif

class Persist : public CalBase {
protected:
    void SetUp() override {
        CalBase::SetUp();
        static std::atomic<int> serial{0};
        dir_ = fs::temp_directory_path() / ("vanq-calf-nv-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Served hosts keep their files here, never in the user's state folder.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        socket_ = (dir_ / "run" / "host.sock").string();
    }
    void TearDown() override {
        CloseDevice();
        vanq::testing::Shutdown();
        unsetenv("VANQ_HOST");
        host_.reset();
        unsetenv("XDG_STATE_HOME");
        fs::remove_all(dir_);
        CalBase::TearDown();
    }

    // The board of BRD-114: "direct 10" with more words after the model (e.g. "loopback"), and a
    // nonvolatile file when one is given.
    std::vector<host::DeviceSpec> List(const std::string& board, const std::string& file = "") const {
        std::string text = std::string(kBrd114) + "board       = classb-direct 10" + board + "\n";
        if (!file.empty()) text += "nonvolatile = " + file + "\n";
        return host::ParseDeviceList(text, "test list");
    }
    void InProcess(const std::vector<host::DeviceSpec>& devices) {
        vanq::testing::Setup setup;
        setup.devices = devices;
        setup.options.paceBoards = true;
        vanq::testing::Restart(setup);
    }
    static hw::BoardBModel& Board() {
        return *dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board);
    }

    // A served host on the list, its errors in err.txt; false when it gave no ready line.
    bool StartHost(const std::string& board) {
        const fs::path list = dir_ / "devices.list";
        std::ofstream(list) << kBrd114 << "board       = classb-direct 10" << board << "\n";
        host_ = std::make_unique<Child>(std::vector<std::string>{VANQ_HOST_TOOL, "--serve", socket_, list.string()},
                                        std::vector<std::string>{}, (dir_ / "err.txt").string());
        for (;;) {
            const std::string line = host_->Line();
            if (line.empty()) return false;
            if (line.rfind("vanqhost: serving", 0) == 0) break;
        }
        // Every later call of this process is a client of that host.
        vanq::testing::Shutdown();
        setenv("VANQ_HOST", socket_.c_str(), 1);
        return true;
    }
    void KillHost(int signal) {
        CloseDevice();
        vanq::testing::Shutdown();
        host_->Signal(signal);
        host_->Wait(60000);
        host_.reset();
    }
    fs::path StateFile() const { return dir_ / "state" / "vanq" / "PCI_VEN_1A2B_DEV_0114-D000.nvm"; }

    void Open() {
        ASSERT_EQ(g_Calib.Open("RYN000"), 0);
        g_DevInfo.SetDevice(g_Calib.m_szDevice, g_Calib.m_Id);
        short count = 0, defaultIndex = 0, codes[kRangeListEntries] = {};
        CString texts[kRangeListEntries];
        g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts);
        ASSERT_GT(count, 0);
        CAiCalib& ai = g_Calib.m_AiCalib;
        ai.LoadModelDefaults();   // sequence mode, 2 us
        ai.m_Range = codes[defaultIndex];
        ai.m_lStopTimes = 50;
        g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts);
        ASSERT_GT(count, 0);
        g_Calib.m_AoCalib.m_Range = codes[defaultIndex];
    }
    void CloseDevice() {
        if (g_Calib.m_Id != 0) g_Calib.Close();
    }
    LONG Code(short channel) {
        CAiCalib& ai = g_Calib.m_AiCalib;
        ai.m_Channel = channel;
        ai.ApplyConditions();
        EXPECT_EQ(ai.m_lRet, 0);
        LONG code = -1;
        double volts = 0;
        EXPECT_EQ(ai.Measure(&code, &volts), 0);
        return code;
    }
    WORD AiOffset() {
        WORD value = 0;
        EXPECT_EQ(g_Calib.m_AiCalib.GetOffsetValue(&value), 0);
        return value;
    }

    fs::path dir_;
    std::string socket_;
    std::unique_ptr<Child> host_;
};

// ---------------------------------------------------------------------------------------
// The trims in the conversion

TEST_F(Persist, AnOffsetAdjustmentConvergesOnTheGeneratorsVolts) {
    InProcess(List(""));
    Open();
    CAiCalib& ai = g_Calib.m_AiCalib;
    Board().SetInputVolts(1, 0.0);
    EXPECT_NEAR(Code(1), kHalfScale, 1) << "true on the words the board shipped with";
    const WORD shipped = AiOffset();

    // Twenty steps off, then one step at a time back: each step moves the code the same few
    // codes in its own direction until it sits on the target.
    ASSERT_EQ(ai.StepOffset(20), 0);
    LONG code = Code(1);
    EXPECT_NEAR(code, kHalfScale + 40, 1);
    int steps = 0;
    while (std::abs(code - kHalfScale) > 1 && steps < 64) {
        const short delta = code < kHalfScale ? 1 : -1;
        ASSERT_EQ(ai.StepOffset(delta), 0);
        const LONG next = Code(1);
        EXPECT_NEAR(next - code, 2 * delta, 1) << "step " << steps;
        code = next;
        ++steps;
    }
    EXPECT_NEAR(code, kHalfScale, 1);
    EXPECT_EQ(steps, 20);
    EXPECT_EQ(AiOffset(), shipped);
}

TEST_F(Persist, TheGainMovesTheCodeInProportionToItsDistanceFromZeroVolts) {
    InProcess(List(""));
    Open();
    CAiCalib& ai = g_Calib.m_AiCalib;
    struct Case {
        double volts;
        short delta;
        double moved;   // codes
    };
    // Full scale is 10 V: a gain step is two codes there, none at 0 V.
    for (const Case& c : {Case{9.0, 16, 28.8}, Case{-9.0, 16, -28.8}, Case{0.0, 16, 0.0}, Case{5.0, -8, -8.0}}) {
        SCOPED_TRACE(c.volts);
        Board().SetInputVolts(1, c.volts);
        const LONG before = Code(1);
        ai.SaveAdjustment();
        ASSERT_EQ(ai.StepGain(c.delta), 0);
        EXPECT_NEAR(Code(1) - before, c.moved, 1.0);
        ai.RestoreAdjustment();
        ASSERT_EQ(ai.m_lRet, 0);
        EXPECT_NEAR(Code(1), before, 1) << "the saved words convert as before";
    }
}

TEST_F(Persist, TheOutputLevelFollowsItsTrimsToTheMeterAndBackThroughTheWire) {
    InProcess(List(" loopback"));
    Open();
    CAoCalib& ao = g_Calib.m_AoCalib;
    ao.m_Channel = 0;
    ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0xC000), 0);
    ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0xC001), 0);
    const double next = Board().AoVolts(0);
    ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0xC000), 0);
    const double before = Board().AoVolts(0), perCode = next - before;
    ASSERT_GT(perCode, 0.0);
    const LONG wired = Code(0);

    ASSERT_EQ(ao.StepOffset(40), 0);
    ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0xC000), 0);
    const double moved = Board().AoVolts(0) - before;
    EXPECT_NEAR(moved / perCode, 80.0, 0.01) << "forty steps of two codes";
    float maximum = 0, minimum = 0;
    CDeviceInfo::GetRangeLimits(g_Calib.m_AiCalib.m_Range, &maximum, &minimum);
    EXPECT_NEAR(Code(0) - wired, moved * 65536 / (maximum - minimum), 1) << "the input reads the moved level through the wire";
}

// ---------------------------------------------------------------------------------------
// The file

TEST_F(Persist, AListedFileKeepsTheStepsForTheNextBootAndOneThatDoesNotParseIsRefused) {
    const std::string file = (dir_ / "brd114.nvm").string();
    InProcess(List("", file));
    EXPECT_FALSE(fs::exists(file)) << "nothing written before a write";
    Open();
    Board().SetInputVolts(1, 0.0);
    const WORD shipped = AiOffset();
    ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(16), 0);
    std::string why;
    const auto image = host::ParseNonvolatile(caltest::WholeFile(file), &why);
    ASSERT_TRUE(image) << why;
    EXPECT_EQ(*image, Board().Nonvolatile());
    EXPECT_FALSE(fs::exists(file + ".new"));
    CloseDevice();

    // The next boot reads it before the driver loads the registers: the board converts with it.
    InProcess(List("", file));
    Open();
    EXPECT_EQ(AiOffset(), shipped + 16);
    Board().SetInputVolts(1, 0.0);
    EXPECT_NEAR(Code(1), kHalfScale + 32, 1);
    CloseDevice();

    // A file that is not a whole memory: the board is not brought up, the file stays as it is.
    for (const std::string& bad : {std::string("garbage\n"), host::FormatNonvolatile(*image).substr(0, 2000),
                                  host::FormatNonvolatile(*image) + "input current 0000\n"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
        InProcess(List("", file));
        const auto& device = vanq::testing::TheHost()->Device(0);
        EXPECT_EQ(device.state, host::DeviceState::Failed);
        EXPECT_NE(device.error.find(file), std::string::npos) << device.error;
        EXPECT_EQ(caltest::WholeFile(file), bad);
    }
    // Without the file the board starts with what it shipped with.
    fs::remove(file);
    InProcess(List("", file));
    Open();
    EXPECT_EQ(AiOffset(), shipped);
}

TEST_F(Persist, FormatAndParse) {
    hw::BoardBModel::NonvolatileImage image{};
    for (size_t unit = 0; unit < 2; ++unit)
        for (size_t bank = 0; bank < 2; ++bank)
            for (size_t cell = 0; cell < 256; ++cell) image[unit][bank][cell] = uint16_t(unit * 0x4000 + bank * 0x1000 + cell * 3);
    const std::string text = host::FormatNonvolatile(image);
    std::string why;
    EXPECT_EQ(host::ParseNonvolatile("# kept by a host\n\n" + text, &why), image) << why;
    const auto row = text.find("output factory");
    struct Case {
        std::string text;
        std::string why;
    };
    for (const Case& c : {Case{"", "line 0: empty"}, Case{"vanq nonvolatile 2\n", "line 1: \"vanq nonvolatile 1\" expected first"},
                          Case{text.substr(0, row), "line 4: no output factory row"},
                          Case{text + text.substr(row), "line 6: a second output factory row"},
                          Case{text.substr(0, text.size() - 2) + "G\n", "line 5: cell 255: four hex digits expected"},
                          Case{text.substr(0, text.size() - 1) + " 0000\n", "line 5: more than 256 cells"},
                          Case{"vanq nonvolatile 1\ninput spare 0000\n", "line 2: \"input|output current|factory\" expected"}}) {
        std::string said;
        EXPECT_FALSE(host::ParseNonvolatile(c.text, &said));
        EXPECT_EQ(said, c.why);
    }
}

// Later writes are set lines after the whole memory, applied in order; a last line without its
// end is an append a killed host cut short and is left out, any other bad set line is refused.
TEST_F(Persist, SetLinesAfterTheRowsChangeTheirCellsAndACutLastLineIsLeftOut) {
    hw::BoardBModel::NonvolatileImage image{};
    const std::string text = host::FormatNonvolatile(image);
    std::string why;
    auto expected = image;
    expected[0][1][0x2A] = 0x1234;
    expected[1][0][0xFF] = 0xBEEF;
    EXPECT_EQ(host::ParseNonvolatile(text + "set input current 2A 1111\nset output factory FF BEEF\nset input current 2A 1234\n", &why),
              expected) << why;
    EXPECT_EQ(host::ParseNonvolatile(text + "set input current 2A 1234\nset output factory FF BEEF\nset input current 2A 99", &why),
              expected) << why;
    struct Case {
        std::string text;
        std::string why;
    };
    for (const Case& c : {Case{text + "set input current 2A 99\n", "line 6: \"set input|output current|factory CC XXXX\" expected"},
                          Case{text + "set input spare 2A 9999\nset input current 2A 9999\n", "line 6: \"set input|output current|factory CC XXXX\" expected"},
                          Case{"vanq nonvolatile 1\nset input current 2A 9999\n", "line 2: a set line before the four rows"}}) {
        std::string said;
        EXPECT_FALSE(host::ParseNonvolatile(c.text, &said));
        EXPECT_EQ(said, c.why);
    }
}

// The file holds every write as it returns: the first writes the memory whole, later ones a
// set line each, and after kRewriteAfter lines it is written whole again.
TEST_F(Persist, TheFileAppendsASetLinePerWriteAndIsWrittenWholeAgainAfterMany) {
    const fs::path path = dir_ / "sub" / "board.nvm";
    host::NonvolatileFile file(path.string());
    hw::BoardBModel::NonvolatileImage image = hw::DirectBoardB(10).Nonvolatile();
    ASSERT_TRUE(file.Write(image));
    const std::string whole = caltest::WholeFile(path);
    EXPECT_EQ(whole, host::FormatNonvolatile(image));
    std::string why;
    for (size_t write = 1; write <= host::NonvolatileFile::kRewriteAfter + 1; ++write) {
        image[write % 2][1][write % 256] = uint16_t(write);
        ASSERT_TRUE(file.Write(image));
        const std::string now = caltest::WholeFile(path);
        ASSERT_EQ(host::ParseNonvolatile(now, &why), image) << write << " " << why;
        if (write == 1) {
            EXPECT_EQ(now.size(), whole.size() + std::string("set output current 01 0001\n").size());
        }
    }
    EXPECT_EQ(caltest::WholeFile(path), host::FormatNonvolatile(image)) << "written whole once more";
    EXPECT_FALSE(fs::exists(path.string() + ".new"));
    // A file removed meanwhile takes no set line into nowhere: the next write makes it whole.
    fs::remove(path);
    image[0][1][0] = 0x4242;
    ASSERT_TRUE(file.Write(image));
    EXPECT_EQ(caltest::WholeFile(path), host::FormatNonvolatile(image));
}

// ---------------------------------------------------------------------------------------
// The served host

TEST_F(Persist, AServedHostStoppedOrKilledComesBackWithTheSteppedRegisters) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        fs::remove_all(dir_ / "state");
        ASSERT_TRUE(StartHost(" loopback"));
        Open();
        ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0x8000), 0);   // 0 V into input channel 0
        const LONG shippedCode = Code(0);
        const WORD shipped = AiOffset();
        ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(16), 0);
        EXPECT_NEAR(Code(0), shippedCode + 32, 1);
        KillHost(signal);

        ASSERT_TRUE(StartHost(" loopback"));
        Open();   // a new client
        EXPECT_EQ(AiOffset(), shipped + 16);
        ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0x8000), 0);
        EXPECT_NEAR(Code(0), shippedCode + 32, 1) << "the board converts with the kept registers";
        std::string why;
        EXPECT_TRUE(host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why)) << why;
        KillHost(SIGTERM);
    }
}

// The input wizard's automatic run on a served board whose host is killed between two ticks:
// the run ends with a text on the page, Cancel and No close the wizard without a hang, and the
// board's memory as the host last kept it differs from before the run in the one cell of the
// channel and range of the Set page's Next.
TEST_F(Persist, AServedHostKilledDuringAnAutomaticRunEndsItWithATextAndTheWizardCloses) {
    ASSERT_TRUE(StartHost(" loopback"));
    Open();
    const short range = g_Calib.m_AiCalib.m_Range;
    // The offset in the middle of its steps (the board ships cell 0 at 0, where the steps
    // down are clamped), which also makes the host keep a file to compare with.
    ASSERT_EQ(RynSetAiAdjustment(g_Calib.m_Id, 0, static_cast<WORD>(range), 0, 100), 0);
    ASSERT_EQ(RynSingleAo(g_Calib.m_Id, 0, 0x8000), 0);   // 0 V into input channel 0: far off the offset target
    CloseDevice();
    std::string why;
    const auto before = host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why);
    ASSERT_TRUE(before) << why;

    mfc::testing::HoldTimers(true);
    CString advice;
    LONG running = -1;
    short nextRange = -1;
    bool closed = false;
    CVanqCalFDlg dialog;
    Run(dialog, [&](caltest::Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        mfc::testing::OnNextModal([&](caltest::Modal& sheet) {
            g_Calib.m_AiCalib.m_dwWaitMargin = 100;
            sheet.Click(ID_WIZNEXT);
            nextRange = g_Calib.m_AiCalib.m_Range;
            mfc::testing::Window page(&dialog.m_PageAiOffset);
            page.Click(IDC_START_ADJUSTING);
            page.FireTimer(kAdjustTimer);   // ten steps on the served board
            host_->Signal(SIGKILL);
            host_->Wait(60000);
            page.FireTimer(kAdjustTimer);
            advice = page.Text(IDC_ADVICE);
            running = dialog.m_PageAiOffset.m_bAutoRunning;
            mfc::testing::AnswerNextBox(IDNO);
            sheet.Click(IDCANCEL);
        });
        RunAiWizardSheet(dialog);
        closed = dialog.m_PageAiSet.m_hWnd == nullptr;
    });
    mfc::testing::HoldTimers(false);
    host_.reset();
    vanq::testing::Shutdown();
    EXPECT_NE(advice.Find(':'), -1) << advice.str();
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(closed);
    EXPECT_EQ(nextRange, range);

    const auto after = host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why);
    ASSERT_TRUE(after) << why;
    int changed = 0;
    for (size_t unit = 0; unit < 2; ++unit)
        for (size_t bank = 0; bank < 2; ++bank)
            for (size_t cell = 0; cell < 256; ++cell) changed += (*before)[unit][bank][cell] != (*after)[unit][bank][cell];
    EXPECT_EQ(changed, 1) << "the offset cell of channel 0 and the Next's range alone";
}

TEST_F(Persist, AServedHostRefusesAStateFileThatDoesNotParse) {
    fs::create_directories(StateFile().parent_path());
    std::ofstream(StateFile()) << "vanq nonvolatile 1\ninput current 8000\n";
    const std::string before = caltest::WholeFile(StateFile());
    const fs::path list = dir_ / "devices.list";
    std::ofstream(list) << kBrd114 << "board       = classb-direct 10\n";
    Child tool({VANQ_HOST_TOOL, "--serve", socket_, list.string()}, {}, (dir_ / "err.txt").string());
    const int status = tool.Wait(60000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(caltest::WholeFile(dir_ / "err.txt").find(StateFile().string() + ": not a nonvolatile memory file"), std::string::npos)
        << caltest::WholeFile(dir_ / "err.txt");
    EXPECT_EQ(caltest::WholeFile(StateFile()), before);
    EXPECT_FALSE(fs::exists(socket_)) << "nothing served";
}

TEST_F(Persist, AFileThatCannotBeWrittenIsSaidOnceAndTheHostServesOn) {
    ASSERT_TRUE(StartHost(""));
    Open();
    ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(1), 0);
    const std::string kept = caltest::WholeFile(StateFile());
    ASSERT_FALSE(kept.empty());
    // The temporary file's place is taken: no rewrite can succeed, as in a full or read-only folder.
    // The file is replaced by a copy of itself (as a backup restored), so the next write writes it
    // whole rather than appending to the file the host opened.
    fs::create_directories(StateFile().string() + ".new");
    fs::copy_file(StateFile(), StateFile().string() + ".copy");
    fs::rename(StateFile().string() + ".copy", StateFile());
    const WORD before = AiOffset();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(1), 0);
    EXPECT_EQ(AiOffset(), before + 3) << "the board keeps what was written";
    EXPECT_EQ(caltest::WholeFile(StateFile()), kept);
    KillHost(SIGTERM);
    const std::string err = caltest::WholeFile(dir_ / "err.txt");
    const std::string said = "nonvolatile memory not saved";
    ASSERT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "said once: " << err;
}

// A served host killed at 200 seeded moments (100 in a sanitizer build) of a storm of steps from two clients (one stepping
// the input's offset, one the output's): after each restart the file parses and every cell holds
// its former word or one a step wrote. The moment is a count of completed steps, not a time.
TEST_F(Persist, AHostKilledAtSeededMomentsOfAStormOfStepsLeavesAWholeFile) {
    std::mt19937 seeded(40);
    using Image = hw::BoardBModel::NonvolatileImage;
    Image former = hw::DirectBoardB(10).Nonvolatile();   // as the board shipped
    std::string why;
    for (int round = 0; round < kKillRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(StartHost(""));
        if (fs::exists(StateFile())) {
            const auto image = host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why);
            ASSERT_TRUE(image) << why;
            former = *image;
        }
        const int moment = std::uniform_int_distribution<int>(0, 24)(seeded);
        // Each client has its own Id and steps its own cell back and forth within its byte.
        std::atomic<int> done{0}, ended{0};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable reached;
        std::set<WORD> written[2];
        const auto client = [&](int which) {
            short id = 0;
            const auto end = [&] {
                std::lock_guard lock(mutex);
                ++ended;
                reached.notify_all();
            };
            if (RynInit("RYN000", &id) != 0) return end();
            WORD value = 0;
            for (int i = 0; !stop; ++i) {
                const WORD step = WORD(i % 2 == 0 ? 1 : 0);
                const LONG r = which == 0 ? RynGetAiAdjustment(id, 0, 0, 0, &value) : RynGetAoAdjustment(id, 1, 0, 0, &value);
                if (r != 0) break;
                const WORD next = WORD((value & 0xFF) ^ step);
                {
                    std::lock_guard lock(mutex);
                    written[which].insert(next);
                }
                if ((which == 0 ? RynSetAiAdjustment(id, 0, 0, 0, next) : RynSetAoAdjustment(id, 1, 0, 0, next)) != 0) break;
                std::lock_guard lock(mutex);
                ++done;
                reached.notify_all();
            }
            RynExit(id);
            end();
        };
        std::thread a(client, 0), b(client, 1);
        {
            std::unique_lock lock(mutex);
            reached.wait(lock, [&] { return done >= moment || ended == 2; });
            ASSERT_TRUE(done >= moment) << "both clients ended before the moment";
        }
        host_->Signal(SIGKILL);
        host_->Wait(60000);
        stop = true;
        a.join();
        b.join();
        host_.reset();
        vanq::testing::Shutdown();
        if (!fs::exists(StateFile())) {
            ASSERT_EQ(done, 0) << "a completed write leaves a file";
            continue;
        }
        const auto image = host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why);
        ASSERT_TRUE(image) << why;
        for (size_t unit = 0; unit < 2; ++unit)
            for (size_t bank = 0; bank < 2; ++bank)
                for (size_t cell = 0; cell < 256; ++cell) {
                    const WORD now = (*image)[unit][bank][cell], was = former[unit][bank][cell];
                    if (now == was) continue;
                    EXPECT_EQ(now >> 8, was >> 8) << "the other byte stays";
                    EXPECT_EQ(written[unit].count(WORD(now & 0xFF)), 1u) << unit << " " << bank << " " << cell;
                }
    }
}

// A served host killed at seeded moments of a factory reset of both units through the dialog:
// the reset ends (its results are not shown), the report asked next says "Error occurs!", the
// host comes back on its file, and every register (a byte of a current cell) of that file holds
// its former or its factory value; the factory bank never changes. (The reset writes a cell's
// pair one item at a time; a driver that took the other item from a cache never loaded for that
// range wrote it as 0 in between, which a host killed at that moment kept.)
TEST_F(Persist, AHostKilledAtSeededMomentsOfAFactoryResetLeavesEachCellFormerOrFactory) {
    using Image = hw::BoardBModel::NonvolatileImage;
    constexpr size_t kFactory = 0, kCurrent = 1;
    std::mt19937 seeded(42);
    std::string why;
    const std::string report = (dir_ / "VanqCalF.txt").string();
    win32::SetShellHookForTesting([](const std::string&, const std::string&, const std::string&, const std::string&) { return INT_PTR(42); });
    for (int round = 0; round < kKillRounds / 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(StartHost(""));
        Open();
        const Image before = fs::exists(StateFile()) ? *host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why) : hw::DirectBoardB(10).Nonvolatile();
        // Every round starts with two registers away from the factory words.
        ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(3), 0);
        g_Calib.m_AoCalib.m_Channel = 1;
        ASSERT_EQ(g_Calib.m_AoCalib.StepGain(-5), 0);
        // The board finishes writing its memory after the call returned: the file has both
        // steps once two current cells moved (bounded: a host that never writes fails here).
        Image former{};
        auto moved = [&] {
            const auto file = host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why);
            if (!file) return false;
            former = *file;
            int cells = 0;
            for (size_t unit = 0; unit < 2; ++unit)
                for (size_t cell = 0; cell < 256; ++cell) cells += former[unit][kCurrent][cell] != before[unit][kCurrent][cell];
            return cells >= 2;
        };
        for (int wait = 0; wait < 10000 && !moved(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(moved()) << why;

        const int delayUs = std::uniform_int_distribution<int>(0, 4000)(seeded);
        CString box;
        mfc::testing::OnNextModal([&](caltest::Modal& m) {
            std::thread killer([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                host_->Signal(SIGKILL);
            });
            mfc::testing::AnswerNextBox(IDYES);
            m.Click(IDC_SET_FACTORY);
            killer.join();
            host_->Wait(60000);
            mfc::testing::OnNextModal([&](caltest::Modal& file) { file.ChooseFile(report); });
            mfc::testing::AnswerNextBox(IDOK, &box);
            m.Click(IDC_GET_CURRENT);
            m.Click(IDC_FACTORY_CLOSE);
        });
        CDlgDefault dialog;
        dialog.DoModal();
        EXPECT_EQ(box, "Error occurs!");
        CloseDevice();
        vanq::testing::Shutdown();
        host_.reset();

        ASSERT_TRUE(StartHost("")) << "the host comes back on the file it left";
        const auto image = host::ParseNonvolatile(caltest::WholeFile(StateFile()), &why);
        ASSERT_TRUE(image) << why;
        int reset = 0;
        for (size_t unit = 0; unit < 2; ++unit)
            for (size_t cell = 0; cell < 256; ++cell) {
                // A register is one byte of its cell's word.
                const WORD now = (*image)[unit][kCurrent][cell];
                for (int shift : {0, 8}) {
                    const int byte = (now >> shift) & 0xFF;
                    EXPECT_TRUE(byte == ((former[unit][kCurrent][cell] >> shift) & 0xFF) || byte == ((former[unit][kFactory][cell] >> shift) & 0xFF))
                        << unit << " " << cell << " " << shift << std::hex << " now " << now << " former " << former[unit][kCurrent][cell] << " factory " << former[unit][kFactory][cell] << " before " << before[unit][kCurrent][cell];
                }
                EXPECT_EQ((*image)[unit][kFactory][cell], former[unit][kFactory][cell]);
                reset += now != former[unit][kCurrent][cell];
            }
        if (round == 0) std::printf("round 0: killed after %d us, %d cells reset\n", delayUs, reset);
        KillHost(SIGTERM);
    }
    win32::SetShellHookForTesting(nullptr);
}

}  // namespace
