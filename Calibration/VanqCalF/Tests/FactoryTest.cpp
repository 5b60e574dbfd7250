// The factory setting against the scripted library: both engines' reset over every adjust
// scheme (what is read and written, in which order, what a failure skips, 17 output channels);
// the dialog (the radios' scope, anything but Yes writing nothing, the dialog staying open);
// the calibration report's bytes against texts written from its layout in both languages; its
// failures (a file that cannot be made, a register that cannot be read, a full device, the save
// dialog cancelled, no program to open it); screenshots.
#include "CalFixture.h"

#include "CalibrationReport.h"
#include "DlgDefault.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <csignal>
#include <sys/resource.h>

namespace factorytest {

using caltest::CalTest;
using caltest::Modal;
using calscript::Call;
using calscript::Register;
using mfc::testing::Window;

// The status of every scripted failure in these tests. It differs from 0 and from the -1 of a
// scheme that is not handled, so a result tells which of the three happened.
constexpr LONG kFails = 20033;

// Gives each test a folder of its own for report files and catches the calls to the shell, so that
// no real program is looked up or started. A test sets findResult and openResult before the dialog
// runs and reads shell afterwards.
class Factory : public CalTest {
protected:
    void SetUp() override {
        CalTest::SetUp();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        folder_ = std::filesystem::path(::testing::TempDir()) / ("calf-factory-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        // The hook notes each call as operation, file and, if there are any, parameters, such as
        // "open notepad.exe " and the report's path. It answers "find" with findResult and
        // everything else with openResult.
        win32::SetShellHookForTesting([this](const std::string& operation, const std::string& file, const std::string& parameters,
                                             const std::string&) {
            shell.push_back(operation + " " + file + (parameters.empty() ? "" : " " + parameters));
            return operation == "find" ? findResult : openResult;
        });
    }
    void TearDown() override {
        // The hook holds this, so it must be gone before the fixture is destroyed.
        win32::SetShellHookForTesting(nullptr);
        std::filesystem::remove_all(folder_);
        CalTest::TearDown();
    }

    // Only the register calls, in order.
    std::vector<Call> RegisterCalls() const {
        // Keeps the functions with "Adjustment" in their name, which takes in the reads of factory
        // values. Calls for ranges, schemes or channel counts are left out, so the tables below
        // need not list them.
        std::vector<Call> found;
        for (const Call& c : lib->calls)
            if (c.function.find("Adjustment") != std::string::npos) found.push_back(c);
        return found;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    std::vector<std::string> shell;
    // By the Windows rule for FindExecutable and ShellExecute, a value above 32 means success. 42
    // therefore stands for a program that was found or started, 31 and 2 for failures.
    INT_PTR findResult = 42, openResult = 42;

private:
    std::filesystem::path folder_;
};

// These helpers keep the tables short: c, r, i and v are channel, range, item and value, and the
// leading 1 is the id of the open device. The two with F read the factory bank; SetAi and SetAo
// write the current one.
Call GetAiF(int c, int r, int i) { return {"RynGetAiDefaultAdjustment", {1, c, r, i}}; }
Call SetAi(int c, int r, int i, int v) { return {"RynSetAiAdjustment", {1, c, r, i, v}}; }
Call GetAoF(int c, int r, int i) { return {"RynGetAoDefaultAdjustment", {1, c, r, i}}; }
Call SetAo(int c, int r, int i, int v) { return {"RynSetAoAdjustment", {1, c, r, i, v}}; }

// ---- Reset of every range ----------------------------------------------------------------------

TEST_F(Factory, InputResetFollowsTheSchemeAndTheModel) {
    struct Case {
        const char* what;
        const char* model;
        short scheme;                                  // absent from the answers when 0
        // The function and the register at which it fails, as channel, range and item; the same
        // function goes on working for other registers.
        std::vector<std::pair<std::string, Register>> failAt;
        LONG result;
        std::vector<Call> calls;
    };
    // 100 is the factory value of a register that the test does not plant; 15 is the planted value
    // of (15, r, 1). In the BRD-141 row SetAi(8, 0, 0, 15) therefore shows that the value read
    // from channel 15, item 1, went to channel 8, item 0. Schemes 1 and 2 read and write register
    // by register, scheme 3 reads all before it writes.
    const Case cases[] = {
        {"scheme 1: channel 0, item by item",
         "BRD-114", 1, {}, 0,
         {GetAiF(0, 0, 0), SetAi(0, 0, 0, 100), GetAiF(0, 0, 1), SetAi(0, 0, 1, 100), GetAiF(0, 50, 0), SetAi(0, 50, 0, 100),
          GetAiF(0, 50, 1), SetAi(0, 50, 1, 100)}},
        {"scheme 1: the first failure ends it",
         "BRD-114", 1, {{"RynSetAiAdjustment", {0, 0, 1}}}, kFails,
         {GetAiF(0, 0, 0), SetAi(0, 0, 0, 100), GetAiF(0, 0, 1), SetAi(0, 0, 1, 100)}},
        {"scheme 2: every channel of every range",
         "BRD-114", 2, {}, 0,
         {GetAiF(0, 0, 0), SetAi(0, 0, 0, 100), GetAiF(0, 0, 1), SetAi(0, 0, 1, 100), GetAiF(1, 0, 0), SetAi(1, 0, 0, 100),
          GetAiF(1, 0, 1), SetAi(1, 0, 1, 100), GetAiF(0, 50, 0), SetAi(0, 50, 0, 100), GetAiF(0, 50, 1), SetAi(0, 50, 1, 100),
          GetAiF(1, 50, 0), SetAi(1, 50, 0, 100), GetAiF(1, 50, 1), SetAi(1, 50, 1, 100)}},
        {"scheme 2: a failure skips the rest of its range only; the last call's result",
         "BRD-114", 2, {{"RynGetAiDefaultAdjustment", {0, 0, 1}}}, 0,
         {GetAiF(0, 0, 0), SetAi(0, 0, 0, 100), GetAiF(0, 0, 1), GetAiF(0, 50, 0), SetAi(0, 50, 0, 100), GetAiF(0, 50, 1),
          SetAi(0, 50, 1, 100), GetAiF(1, 50, 0), SetAi(1, 50, 0, 100), GetAiF(1, 50, 1), SetAi(1, 50, 1, 100)}},
        {"scheme 3, BRD-141: all read first, (15, r, 1) into (8, r, 0)",
         "BRD-141", 3, {}, 0,
         {GetAiF(0, 0, 0), GetAiF(15, 0, 1), GetAiF(0, 50, 0), GetAiF(15, 50, 1), SetAi(0, 0, 0, 100), SetAi(8, 0, 0, 15),
          SetAi(0, 50, 0, 100), SetAi(8, 50, 0, 15)}},
        {"scheme 3, BRD-142: a failed read stops the reads, only what was read is written",
         "BRD-142", 3, {{"RynGetAiDefaultAdjustment", {15, 50, 1}}}, kFails,
         {GetAiF(0, 0, 0), GetAiF(15, 0, 1), GetAiF(0, 50, 0), GetAiF(15, 50, 1), SetAi(0, 0, 0, 100), SetAi(8, 0, 0, 15),
          SetAi(0, 50, 0, 100)}},
        {"scheme 3, BRD-136: item 1 of channel 0",
         "BRD-136", 3, {}, 0, {GetAiF(0, 0, 1), GetAiF(0, 50, 1), SetAi(0, 0, 1, 100), SetAi(0, 50, 1, 100)}},
        {"scheme 3, BRD-137: item 0 of channel 0, a failed write ends it",
         "BRD-137", 3, {{"RynSetAiAdjustment", {0, 0, 0}}}, kFails, {GetAiF(0, 0, 0), GetAiF(0, 50, 0), SetAi(0, 0, 0, 100)}},
        {"scheme 3, another model: nothing", "BRD-114", 3, {}, 0, {}},
        {"scheme 4: not handled", "BRD-114", 4, {}, -1, {}},
        {"no scheme: not handled", "BRD-114", 0, {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lib->devices = {caltest::Board("RYN000", c.model, 2, 2)};
        calscript::Device& d = lib->devices[0];
        // The rows of the other models use channels 8 and 15, which a board with two channels does
        // not have.
        if (std::string(c.model) != "BRD-114") d.aiChannels = 16;
        d.aiRanges = {{0, 1}, {50, 0}};
        // Scheme 0 in the table means that the device gives no answer at all: the entry is
        // removed, not set to 0.
        if (c.scheme != 0) d.info[10019] = c.scheme;
        else d.info.erase(10019);
        for (int r : {0, 50}) d.aiFactory[{15, r, 1}] = 15;
        lib->failAt.clear();
        for (const auto& [function, reg] : c.failAt) lib->failAt[{function, reg}] = kFails;
        OpenDirect(0);
        if (std::string(c.model) != "BRD-114") {
            // Scheme 2 walks every channel the device reports: keep the table short.
            d.aiChannels = c.scheme == 2 ? 2 : 16;
        }
        // The engine is global and keeps m_lRet from the row before, so it is zeroed to let the
        // check below see this row's failure only.
        g_Calib.m_AiCalib.m_lRet = 0;
        EXPECT_EQ(g_Calib.m_AiCalib.ResetAllToFactory(), c.result);
        EXPECT_EQ(RegisterCalls(), c.calls);
        // m_lRet keeps the failure even where the result does not. In the scheme 2 row with a
        // failed read, ResetAllToFactory returns 0 because its last call worked, while m_lRet
        // still holds kFails.
        if (!c.failAt.empty()) {
            EXPECT_EQ(g_Calib.m_AiCalib.m_lRet, kFails);
        }
        g_Calib.Close();
    }
}

TEST_F(Factory, OutputResetReadsEverythingBeforeItWritesAndHoldsEveryChannel) {
    struct Case {
        const char* what;
        short scheme;
        WORD channels;
        std::vector<std::pair<std::string, Register>> failAt;
        LONG result;
        std::vector<Call> calls;
    };
    // In these rows the writes begin only after the last read, and a register whose read failed is
    // not written. Where scheme 2 fails at (0, 0, 1), the rest of range 0 is skipped: (0, 0, 0)
    // was read but is not written either, while range 50 is reset in full. The result is kFails
    // although later calls worked. Scheme 0 gives -1, scheme 3 gives 0 without a register call.
    const Case cases[] = {
        {"scheme 1: item 0 of channel 0 only", 1, 2, {}, 0,
         {GetAoF(0, 0, 0), GetAoF(0, 50, 0), SetAo(0, 0, 0, 100), SetAo(0, 50, 0, 100)}},
        {"scheme 1: a failed read writes only what was read", 1, 2, {{"RynGetAoDefaultAdjustment", {0, 50, 0}}}, kFails,
         {GetAoF(0, 0, 0), GetAoF(0, 50, 0), SetAo(0, 0, 0, 100)}},
        {"scheme 2: both items of every channel, reads first", 2, 2, {}, 0,
         {GetAoF(0, 0, 0), GetAoF(0, 0, 1), GetAoF(1, 0, 0), GetAoF(1, 0, 1), GetAoF(0, 50, 0), GetAoF(0, 50, 1), GetAoF(1, 50, 0),
          GetAoF(1, 50, 1), SetAo(0, 0, 0, 100), SetAo(0, 0, 1, 100), SetAo(1, 0, 0, 100), SetAo(1, 0, 1, 100), SetAo(0, 50, 0, 100),
          SetAo(0, 50, 1, 100), SetAo(1, 50, 0, 100), SetAo(1, 50, 1, 100)}},
        {"scheme 2: a failed read skips the rest of its range, nothing unread is written", 2, 2,
         {{"RynGetAoDefaultAdjustment", {0, 0, 1}}}, kFails,
         {GetAoF(0, 0, 0), GetAoF(0, 0, 1), GetAoF(0, 50, 0), GetAoF(0, 50, 1), GetAoF(1, 50, 0), GetAoF(1, 50, 1), SetAo(0, 50, 0, 100),
          SetAo(0, 50, 1, 100), SetAo(1, 50, 0, 100), SetAo(1, 50, 1, 100)}},
        {"scheme 2: a failed write skips the rest of its range", 2, 2, {{"RynSetAoAdjustment", {0, 0, 1}}}, kFails,
         {GetAoF(0, 0, 0), GetAoF(0, 0, 1), GetAoF(1, 0, 0), GetAoF(1, 0, 1), GetAoF(0, 50, 0), GetAoF(0, 50, 1), GetAoF(1, 50, 0),
          GetAoF(1, 50, 1), SetAo(0, 0, 0, 100), SetAo(0, 0, 1, 100), SetAo(0, 50, 0, 100), SetAo(0, 50, 1, 100), SetAo(1, 50, 0, 100),
          SetAo(1, 50, 1, 100)}},
        {"scheme 0", 0, 2, {}, -1, {}},
        {"scheme 3: nothing", 3, 2, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lib->devices = {caltest::Board("RYN000", "BRD-114", 2, c.channels)};
        calscript::Device& d = lib->devices[0];
        d.aoRanges = {{0, 1}, {50, 0}};
        // The scheme is always answered here, also when it is 0; a device that gives no answer is
        // tried on its own after the table.
        d.info[20018] = c.scheme;
        lib->failAt.clear();
        for (const auto& [function, reg] : c.failAt) lib->failAt[{function, reg}] = kFails;
        OpenDirect(0);
        EXPECT_EQ(g_Calib.m_AoCalib.ResetAllToFactory(), c.result);
        EXPECT_EQ(RegisterCalls(), c.calls);
        g_Calib.Close();
    }
    lib->failAt.clear();

    // A scheme that cannot be read.
    lib->devices[0].info.erase(20018);
    // A scheme that cannot be read ends like scheme 0: -1, with no register read or written.
    OpenDirect(0);
    EXPECT_EQ(g_Calib.m_AoCalib.ResetAllToFactory(), -1);
    EXPECT_EQ(RegisterCalls(), std::vector<Call>{});
    g_Calib.Close();

    // Seventeen channels and three ranges: every register comes back, none beyond.
    lib->devices = {caltest::Board("RYN000", "BRD-114", 2, 17)};
    calscript::Device& d = lib->devices[0];
    d.aoRanges = {{0, 1}, {1, 0}, {50, 0}};
    std::map<Register, WORD> factory;
    // The value depends on channel, range and item, so that a value landing in a neighbouring
    // register is noticed: (16, 50, 1) gets 112 + 50 + 3 = 165, and item 0 beside it 162. 17
    // channels, 3 ranges and 2 items make 102 registers.
    for (int ch = 0; ch < 17; ++ch)
        for (int r : {0, 1, 50})
            for (int item : {0, 1}) factory[{ch, r, item}] = static_cast<WORD>((ch * 7 + r + item * 3) % 256);
    d.aoFactory = factory;
    OpenDirect(0);
    EXPECT_EQ(g_Calib.m_AoCalib.ResetAllToFactory(), 0);
    // Comparing whole maps finds both a register left out and one written beyond the 102.
    EXPECT_EQ(d.aoAdjust, factory);
}

TEST_F(Factory, TheDialogResetsWhatItsRadioNamesOnYesOnlyAndStaysOpen) {
    struct Case {
        int radio;
        int answer;
        bool input, output;
    };
    // A row's input and output tell which engine may write registers. With No neither may,
    // whatever radio is chosen.
    const Case cases[] = {
        {IDC_FACTORY_BOTH, IDYES, true, true}, {IDC_FACTORY_AI, IDYES, true, false}, {IDC_FACTORY_AO, IDYES, false, true},
        {IDC_FACTORY_BOTH, IDNO, false, false}, {IDC_FACTORY_AO, IDNO, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.radio) + " " + std::to_string(c.answer));
        lib->devices[0].aiRanges = {{0, 1}};
        lib->devices[0].aoRanges = {{0, 1}};
        lib->devices[0].info[10019] = 1;
        lib->devices[0].info[20018] = 1;
        OpenDirect(0);
        CString question;
        bool initiallyBoth = false, stillOpen = false;
        // DoModal returns only when the dialog closes, so what happens inside it must be handed
        // over beforehand. For the same reason the answer to the question is set before the click
        // that asks it.
        mfc::testing::OnNextModal([&](Modal& m) {
            initiallyBoth = m.Checked(IDC_FACTORY_BOTH) && !m.Checked(IDC_FACTORY_AI) && !m.Checked(IDC_FACTORY_AO);
            m.Click(c.radio);
            mfc::testing::AnswerNextBox(c.answer, &question);
            m.Click(IDC_SET_FACTORY);
            // Read between the reset and the click on the close button, so a window that is still
            // there shows that the reset did not end the dialog.
            stillOpen = m.Wnd()->m_hWnd != nullptr;
            m.Click(IDC_FACTORY_CLOSE);
        });
        CDlgDefault dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_TRUE(initiallyBoth);
        EXPECT_TRUE(stillOpen);
        // The text is compared to the last character, including the four spaces at its end.
        EXPECT_EQ(question, "Do you confirm to set the selected content to the original factory settings?    ");
        EXPECT_EQ(!lib->Of("RynSetAiAdjustment").empty(), c.input);
        EXPECT_EQ(!lib->Of("RynSetAoAdjustment").empty(), c.output);
        g_Calib.Close();
    }
}

// ---- Calibration report --------------------------------------------------------------------------

// The report's texts in one language.
struct ReportTexts {
    // The headings ai and ao begin with their own indentation or bullet, so the expected lines use
    // them without adding any.
    const char *heading, *info, *name, *device, *current, *offset, *gain, *ai, *ao, *factory;
};
const ReportTexts kEnglish{"Marvid Analog Input/Output Configuration Data List", "Device Information", "Device Name", "Device",
                           "Current Settings", "Offset", "Gain", " Analog Input", " Analog Output", "Factory Settings"};
const ReportTexts kJapanese{"Marvid　アナログ入出力　校正値一覧", "■デバイス情報", "デバイス名", "デバイス名称", "■現在値", "オフセット",
                            "ゲイン", "・アナログ入力", "・アナログ出力", "■出荷時設定"};

// Lines written out with "{off}", "{gain}" and the headings put in, each ended CR LF.
std::string Expected(const ReportTexts& t, std::vector<std::string> lines) {
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        // The search goes on behind the text just put in, so a replacement that held the pattern
        // itself could not loop for ever.
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
        return s;
    };
    std::string out;
    for (std::string line : lines) {
        line = replace(line, "{off}", t.offset);
        line = replace(line, "{gain}", t.gain);
        out += line + "\r\n";
    }
    return out;
}

// The part common to all reports: the framed heading, the device block and two empty lines. The
// name is followed by two tabs and the model by one, in both languages.
std::vector<std::string> Head(const ReportTexts& t, const char* name, const char* model) {
    const std::string rule(50, '-');
    return {rule, t.heading, rule, "", t.info, std::string("    ") + t.name + "\t\t" + name, std::string("    ") + t.device + "\t" + model,
            "", ""};
}

// Joins two lists of lines. It must be declared in this namespace before its use: both operands
// are std types, so the lookup by argument type would search std and not find it here.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Factory, ReportOfInputSchemeTwoAndOutputSchemeOneInBothLanguages) {
    for (const auto& [language, t] : {std::pair{mfc::kEnglish, kEnglish}, std::pair{mfc::kJapanese, kJapanese}}) {
        SCOPED_TRACE(language);
        mfc::testing::SetLanguage(language);
        calscript::Device& d = lib->devices[0];
        d.aiChannels = 2;
        d.aoChannels = 2;
        d.aiRanges = {{0, 1}, {50, 0}};
        d.aoRanges = {{0, 1}, {50, 0}};
        d.info[10019] = 2;
        d.info[20018] = 1;
        // The planted values show where a register is printed: 10 appears as 0ah in the offset of
        // channel 0, 0xab as abh in the gain of channel 1. Registers left alone print 80h in the
        // current block and 64h in the factory block.
        d.aiAdjust[{0, 0, 0}] = 10;
        d.aiAdjust[{1, 50, 1}] = 0xab;
        d.aiFactory[{1, 0, 0}] = 0;
        // Output scheme 1 prints item 0 as the gain and N/A as the offset. The 5 planted here
        // therefore comes out as 05h on the line of range 50, and the 255 of the factory bank as
        // ffh.
        d.aoAdjust[{0, 50, 0}] = 5;
        d.aoAdjust[{0, 50, 1}] = 0x77;   // item 1 is not printed on these devices
        d.aoFactory[{0, 0, 0}] = 255;
        OpenDirect(0);
        std::string text;
        ASSERT_TRUE(BuildCalibrationReport(text));
        const std::string ai = t.ai, ao = t.ao;
        // The text is compared whole, down to the empty lines: one follows each input channel, but
        // none stands between the current output block and the factory heading.
        EXPECT_EQ(text, Expected(t, Head(t, "RYN000", "BRD-114") +
                                        std::vector<std::string>{
                                            t.current, ai,
                                            "  [0ch]",
                                            "    -10 - +10V\t\t{off}:0ah\t{gain}:80h",
                                            "    0 - +10V\t\t{off}:80h\t{gain}:80h",
                                            "",
                                            "  [1ch]",
                                            "    -10 - +10V\t\t{off}:80h\t{gain}:80h",
                                            "    0 - +10V\t\t{off}:80h\t{gain}:abh",
                                            "",
                                            ao,
                                            "  0-1ch",
                                            "    -10 - +10V\t\t{off}:N/A\t{gain}:80h",
                                            "    0 - +10V\t\t{off}:N/A\t{gain}:05h",
                                            t.factory, ai,
                                            "    [0ch]",
                                            "        -10 - +10V\t\t{off}:64h\t{gain}:64h",
                                            "        0 - +10V\t\t{off}:64h\t{gain}:64h",
                                            "",
                                            "    [1ch]",
                                            "        -10 - +10V\t\t{off}:00h\t{gain}:64h",
                                            "        0 - +10V\t\t{off}:64h\t{gain}:64h",
                                            "",
                                            ao,
                                            "  0-1ch",
                                            "    -10 - +10V\t\t{off}:N/A\t{gain}:ffh",
                                            "    0 - +10V\t\t{off}:N/A\t{gain}:64h",
                                        }));
        g_Calib.Close();
    }
}

TEST_F(Factory, ReportOfAnInputOnlyDeviceAndOfTheGainOnlyGroups) {
    // Input scheme 1 prints the engine's channel; no outputs with scheme 2: the heading, two
    // empty lines, and the file ends on the factory output heading.
    calscript::Device& in = lib->devices[1];
    in.aiRanges = {{1, 1}};
    in.aoRanges = {};
    in.info[10019] = 1;
    in.aiAdjust[{3, 1, 1}] = 0x3c;
    OpenDirect(1);
    // Under input scheme 1 the report prints one group without a channel heading and takes its
    // registers from the engine's channel. With channel 3 the planted 0x3c shows as 3ch; another
    // channel would show 80h.
    g_Calib.m_AiCalib.m_Channel = 3;
    std::string text;
    ASSERT_TRUE(BuildCalibrationReport(text));
    EXPECT_EQ(text, Expected(kEnglish, Head(kEnglish, "RYN001", "BRD-106") +
                                           std::vector<std::string>{"Current Settings", " Analog Input", "    -5 - +5V\t\t{off}:80h\t{gain}:3ch",
                                                                    "", " Analog Output", "", "", "Factory Settings", " Analog Input",
                                                                    "    -5 - +5V\t\t{off}:64h\t{gain}:64h", "", " Analog Output"}));
    g_Calib.Close();

    // Scheme 3 on BRD-141: the current block reads (15, r, 1) for channels 8 to 15, the factory
    // block (8, r, 1), as the boards keep them. Output scheme 1 with three channels: "0-2ch"
    // under the current heading, "0-1ch" under the factory heading.
    lib->devices = {caltest::Board("RYN000", "BRD-141", 16, 3)};
    // The list has just been replaced, so the reference in from above no longer refers to a device
    // and must not be used from here on.
    calscript::Device& d = lib->devices[0];
    d.aiRanges = {{0, 1}};
    d.aoRanges = {{0, 1}};
    d.info[10019] = 3;
    d.info[20018] = 1;
    // Different values in the two registers show which one each block reads: 15h must stand in the
    // current block and 08h in the factory block, both under "8-15ch".
    d.aiAdjust[{15, 0, 1}] = 0x15;
    d.aiFactory[{8, 0, 1}] = 0x08;
    OpenDirect(0);
    text.clear();
    ASSERT_TRUE(BuildCalibrationReport(text));
    EXPECT_EQ(text, Expected(kEnglish, Head(kEnglish, "RYN000", "BRD-141") +
                                           std::vector<std::string>{"Current Settings", " Analog Input", "  0-7ch",
                                                                    "    -10 - +10V\t\t{off}:N/A\t{gain}:80h", "", "  8-15ch",
                                                                    "    -10 - +10V\t\t{off}:N/A\t{gain}:15h", "", " Analog Output", "  0-2ch",
                                                                    "    -10 - +10V\t\t{off}:N/A\t{gain}:80h", "Factory Settings",
                                                                    " Analog Input", "  0-7ch", "    -10 - +10V\t\t{off}:N/A\t{gain}:64h", "",
                                                                    "  8-15ch", "    -10 - +10V\t\t{off}:N/A\t{gain}:08h", "", " Analog Output",
                                                                    "  0-1ch", "    -10 - +10V\t\t{off}:N/A\t{gain}:64h"}));
}

TEST_F(Factory, GetCurrentSettingSavesTheReportAndOpensItWithItsProgram) {
    OpenDirect(0);
    const std::string path = Path("VanqCalF.txt");
    CString title, name, filter;
    // The outer function serves the factory dialog, the inner one the save dialog that the click
    // on IDC_GET_CURRENT brings up. The inner one has to be set before that click, since the click
    // returns only after the save dialog is done.
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::OnNextModal([&](Modal& file) {
            title = file.caption;
            name = file.file->DefaultName();
            filter = file.file->Filter();
            file.ChooseFile(path);
        });
        m.Click(IDC_GET_CURRENT);
        m.Click(IDC_FACTORY_CLOSE);
    });
    CDlgDefault dialog;
    dialog.DoModal();
    EXPECT_EQ(title, "A settings result is saved at a file. ");
    EXPECT_EQ(name, "VanqCalF.txt");
    EXPECT_EQ(filter, "text(*.txt)|*.txt|All files(*.*)|*.*||");
    std::string expected;
    // The device is still open and its registers are unchanged, so a report built now must equal
    // the saved file byte for byte.
    ASSERT_TRUE(BuildCalibrationReport(expected));
    EXPECT_EQ(caltest::WholeFile(path), expected);
    // The program for the file is looked up first and the file opened second, both with the path
    // chosen in the save dialog.
    EXPECT_EQ(shell, (std::vector<std::string>{"find " + path, "open " + path}));
}

TEST_F(Factory, ReportFailuresSayWhyAndOpenNothingNotWritten) {
    // A device that takes no more than 100 bytes: the process's file-size limit, its signal
    // ignored, so that the write fails with an error as on a full disk.
    const std::string full = Path("full.txt");
    struct Case {
        const char* what;
        std::string path;
        const char* failingRead;    // a register function failing for (1, 50, 1)
        INT_PTR find, open;
        std::vector<std::string> boxes;
        // The row of the full device has -2, which matches none of the checks at the end: how much
        // of the file a failed write leaves behind is not compared.
        int fileState;              // -1 no file, 0 empty, 1 the report
        std::vector<std::string> shellCalls;
    };
    const std::string missing = Path("no-such-folder/VanqCalF.txt");
    const std::string written = Path("r.txt");
    // Whole paths of 259 to 261 characters.
    auto longPath = [&](size_t length) { return Path(std::string(length - Path("").size() - 4, 'n') + ".txt"); };
    const std::string folderInItsPlace = Path("folder.txt");
    std::filesystem::create_directories(folderInItsPlace);
    // Failures before or during writing leave the shell untouched. With a failed read the file has
    // already been made and stays empty. When no program is found, notepad.exe is tried; only if
    // that fails too does a box name the path, and the report itself is kept.
    const Case cases[] = {
        {"a folder that does not exist", missing, nullptr, 42, 42, {"Open error!"}, -1, {}},
        {"a register that cannot be read", written, "RynGetAiDefaultAdjustment", 42, 42, {"Error occurs!"}, 0, {}},
        {"a current register that cannot be read", written, "RynGetAoAdjustment", 42, 42, {"Error occurs!"}, 0, {}},
        {"a full device", full, nullptr, 42, 42, {"Write error! The report could not be written whole."}, -2, {}},
        {"no program for it, notepad opens it", written, nullptr, 31, 42, {}, 1, {"find " + written, "open notepad.exe " + written}},
        {"no program at all", written, nullptr, 31, 2,
         {"Can't open the report file!\nThe report was written to:\n" + written}, 1, {"find " + written, "open notepad.exe " + written}},
        {"a folder where the file would be", folderInItsPlace, nullptr, 42, 42, {"Open error!"}, -1, {}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // These lengths lie around 260, the classic path limit of Windows; a report must be written
    // and opened on both sides of it.
    for (size_t length : {259, 260, 261}) {
        const std::string p = longPath(length);
        all.push_back({"a long path", p, nullptr, 42, 42, {}, 1, {"find " + p, "open " + p}});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.what + (" " + std::to_string(c.path.size())));
        // A file left by an earlier row with the same path would blur the check of the file's
        // state. The folder has to stay, as it is the obstacle of its row.
        if (c.path != folderInItsPlace) std::filesystem::remove(c.path);
        lib->failAt.clear();
        if (c.failingRead != nullptr) lib->failAt[{c.failingRead, {1, 50, 1}}] = kFails;
        findResult = c.find;
        openResult = c.open;
        shell.clear();
        OpenDirect(0);
        // The failing register (1, 50, 1) is on channel 1, so the output row needs a device with a
        // second output channel.
        lib->devices[0].aoChannels = 2;
        std::vector<std::string> boxes;
        mfc::testing::OnNextModal([&](Modal& m) {
            mfc::testing::OnNextModal([&](Modal& file) { file.ChooseFile(c.path); });
            CString box;
            // An answer is set only where a box is expected; one that no box used up would be left
            // waiting for a later one.
            if (!c.boxes.empty()) mfc::testing::AnswerNextBox(IDOK, &box);
            m.Click(IDC_GET_CURRENT);
            if (!c.boxes.empty()) boxes.push_back(std::string(box));
            m.Click(IDC_FACTORY_CLOSE);
        });
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        auto previousSignal = signal(SIGXFSZ, SIG_IGN);
        if (c.path == full) {
            // Only the soft limit is lowered. The hard limit stays, so the process may raise its
            // own limit again without special rights.
            rlimit small = before;
            small.rlim_cur = 100;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        CDlgDefault dialog;
        dialog.DoModal();
        // The limit goes back before the signal does: with the small limit and the default action
        // together, a longer write would end the test process. Both are restored before the
        // checks, which may write output of their own.
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, previousSignal);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(shell, c.shellCalls);
        if (c.fileState == -1) {
            EXPECT_FALSE(std::filesystem::is_regular_file(c.path));
        }
        if (c.fileState == 0) {
            EXPECT_EQ(caltest::WholeFile(c.path), "");
        }
        if (c.fileState == 1) {
            // 52 characters are the first line of a report, 50 dashes with CR LF; that is enough
            // to tell a written report from an empty file.
            EXPECT_EQ(caltest::WholeFile(c.path).substr(0, 52), std::string(50, '-') + "\r\n");
        }
        g_Calib.Close();
    }
    lib->failAt.clear();
}

TEST_F(Factory, AReadOnlyReportFileIsNotOpenedForWritingAndKeepsItsBytes) {
    const std::string locked = Path("locked.txt");
    { std::ofstream(locked) << "old"; }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    // A user such as root can write in spite of the file mode, and then the case cannot be made.
    // The trial opens for appending, because a plain open for writing would empty the file and
    // lose the "old" that is checked below.
    if (std::ofstream(locked, std::ios::app).is_open()) GTEST_SKIP() << "the tests run with rights that ignore file modes";
    OpenDirect(0);
    CString box;
    shell.clear();
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::OnNextModal([&](Modal& file) { file.ChooseFile(locked); });
        mfc::testing::AnswerNextBox(IDOK, &box);
        m.Click(IDC_GET_CURRENT);
        m.Click(IDC_FACTORY_CLOSE);
    });
    CDlgDefault dialog;
    dialog.DoModal();
    EXPECT_EQ(box, "Open error!");
    // Opening for writing normally empties a file at once, so the old bytes show that the open
    // itself failed, not a later write.
    EXPECT_EQ(caltest::WholeFile(locked), "old");
    EXPECT_TRUE(shell.empty());
}

TEST_F(Factory, CancellingTheSaveDialogWritesAndOpensNothing) {
    OpenDirect(0);
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::OnNextModal([&](Modal& file) { file.CancelFile(); });
        m.Click(IDC_GET_CURRENT);
        m.Click(IDC_FACTORY_CLOSE);
    });
    CDlgDefault dialog;
    dialog.DoModal();
    // No register was read either, so the report is built only after a file has been chosen.
    EXPECT_TRUE(RegisterCalls().empty());
    EXPECT_TRUE(shell.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("VanqCalF.txt")));
}

TEST_F(Factory, DialogInBothLanguages) {
    std::filesystem::create_directories(SCREENSHOT_DIR);   // whichever screenshot test runs first
    OpenDirect(0);
    for (const LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        // The language is set before the dialog is made, so that its caption and controls come up
        // in that language.
        mfc::testing::SetLanguage(language);
        CString caption;
        mfc::testing::OnNextModal([&](Modal& m) {
            caption = m.Caption();
            EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/calf-factory" + std::string(language == mfc::kJapanese ? "-ja" : "-en") + ".png"));
            // An empty list means that the check of the dialog's texts found nothing to complain
            // of; it runs in both languages, as their texts differ in length.
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            m.Click(IDC_FACTORY_CLOSE);
        });
        CDlgDefault dialog;
        dialog.DoModal();
        EXPECT_EQ(caption, language == mfc::kJapanese ? "出荷時設定" : "Factory Setting");
    }
}

}  // namespace factorytest
