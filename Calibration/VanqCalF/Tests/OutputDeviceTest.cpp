// The output wizard, the factory setting and the calibration report through the real library,
// the first driver and the class-B board model BRD-114: the four pages of a board whose list
// ends its description at the model; "Start Adjusting" putting the target on the meter and the
// steps bringing a mis-trimmed output back onto it; a reset of both units through the dialog
// leaving every register the library addresses at its factory value, in the board and in its
// file; the report of the board and a report whose register reads fail in the board.
#include "CalFixture.h"

#include "BoardBModel.h"
#include "CalibrationReport.h"
#include "DeviceList.h"
#include "DlgDefault.h"
#include "Nonvolatile.h"
#include "Pages.h"
#include "VanqApi/Testing.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace outputdevicetest {

namespace fs = std::filesystem;
using caltest::CalBase;
using caltest::Modal;
using mfc::testing::Window;

// The text closes with a finished board line and no nonvolatile key, so SetUp can append that key
// and still be inside the same [device] section.
constexpr const char* kBrd114 = R"([device]
description = RYN BRD-114
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
pci         = 0x08 03
board       = classb-direct 10
)";

// Each test gets a fresh in-process host with this one board, and a memory file in a folder
// emptied beforehand, so its registers start at the shipped words. g_Calib and g_DevInfo are
// globals that outlive a test, so whatever a test opens has to be closed again in TearDown.
class OutputDevice : public CalBase {
protected:
    void SetUp() override {
        CalBase::SetUp();
        // The process id keeps test processes running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("vanq-calf-out-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Records "operation file" instead of launching anything. ShellExecute reports success
        // with a value above 32, so 42 reads as a launch that worked.
        win32::SetShellHookForTesting([this](const std::string& operation, const std::string& file, const std::string&, const std::string&) {
            shell.push_back(operation + " " + file);
            return INT_PTR(42);
        });
        vanq::testing::Setup setup;
        setup.devices = host::ParseDeviceList(std::string(kBrd114) + "nonvolatile = " + File().string() + "\n", "test list");
        setup.options.paceBoards = true;
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        // An Id of 0 means no device is open. The close comes before the shutdown because the Id
        // belongs to the library instance about to go.
        if (g_Calib.m_Id != 0) g_Calib.Close();
        vanq::testing::Shutdown();
        // The hook captures this fixture, so it must be gone before the fixture is destroyed.
        win32::SetShellHookForTesting(nullptr);
        fs::remove_all(dir_);
        CalBase::TearDown();
    }
    fs::path File() const { return dir_ / "brd114.nvm"; }
    // Goes past the library to the model of the list's single device, so a test can compare what
    // the driver reports with what the board really holds.
    static hw::BoardBModel& Board() { return *dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board); }
    // Ranges and the channel count come from g_DevInfo, so it has to be pointed at the opened
    // device first. A failed ASSERT here leaves this helper, not the calling test.
    static void Open() {
        ASSERT_EQ(g_Calib.Open("RYN000"), 0);
        g_DevInfo.SetDevice(g_Calib.m_szDevice, g_Calib.m_Id);
    }
    // Gives the range codes of the output or the input unit, cut to the count the library filled
    // in. Call Open first.
    static std::vector<short> Ranges(bool output) {
        short count = 0, defaultIndex = 0, codes[kRangeListEntries] = {};
        CString texts[kRangeListEntries];
        if (output) g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts);
        else g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts);
        return std::vector<short>(codes, codes + count);
    }

    std::vector<std::string> shell;
    fs::path dir_;
};

TEST_F(OutputDevice, TheStepsBringAMisTrimmedOutputBackOntoTheTargetTheMeterReads) {
    int pages = 0;
    double target = 0, shippedVolts = 0, offVolts = 0, backVolts = 0, perCode = 0;
    CString shownBefore, shownAfter;
    WORD shipped = 0;
    DWORD targetCode = 0;
    std::vector<uint16_t> written;
    CVanqCalFDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        ASSERT_EQ(m.Text(IDC_ERROR_TEXT), "");
        // The handler is registered before RunAoWizardSheet because that call is modal: the sheet
        // is driven from inside it and the results are checked afterwards.
        mfc::testing::OnNextModal([&](Modal& sheet) {
            pages = static_cast<CPropertySheet*>(sheet.Wnd())->GetPageCount();
            sheet.Click(ID_WIZNEXT);
            CPageAoOffset& page = dialog.m_PageAoOffset;
            Window w(&page);
            CAoCalib& ao = g_Calib.m_AoCalib;
            target = page.m_dTarget;
            float maximum = 0, minimum = 0;
            CDeviceInfo::GetRangeLimits(ao.m_Range, &maximum, &minimum);
            // Volts per output code: the span over two to the resolution. A span of 20 V at 16
            // bits gives 20 / 65536, about 0.3 mV.
            perCode = (maximum - minimum) / std::ldexp(1.0, g_DevInfo.GetAoResolution());
            ASSERT_EQ(RynGetAoAdjustment(ao.m_Id, 0, static_cast<WORD>(ao.m_Range), 0, &shipped), 0);
            // Empties the record of output writes, so the one taken after the click holds that
            // click's writes alone.
            Board().TakeAoRecord();
            w.Click(IDC_START_ADJUSTING);
            shippedVolts = Board().AoVolts(0);
            targetCode = CDeviceInfo::VoltsToCode(maximum, minimum, g_DevInfo.GetAoResolution(), target);
            written = Board().TakeAoRecord();
            // Steps the register directly and not through the page's buttons, so the page cannot
            // know of it; shownBefore depends on this.
            ASSERT_EQ(ao.StepOffset(5), 0);   // five steps off
            w.Click(IDC_START_ADJUSTING);     // the target again, through the moved trim
            offVolts = Board().AoVolts(0);
            shownBefore = w.Text(IDC_ADJUST_DATA);
            // Five steps down cancel the five up, so the register ends on its shipped word.
            for (int i = 0; i < 5; ++i) w.Click(IDC_MINUS);
            backVolts = Board().AoVolts(0);
            shownAfter = w.Text(IDC_ADJUST_DATA);
            mfc::testing::AnswerNextBox(IDYES);
            sheet.Click(IDCANCEL);
        });
        RunAoWizardSheet(dialog);
    });
    EXPECT_EQ(pages, 4);
    ASSERT_GT(perCode, 0.0);
    EXPECT_EQ(written, std::vector<uint16_t>{static_cast<uint16_t>(targetCode)}) << "Start Adjusting writes the target's code once";
    EXPECT_NEAR(shippedVolts, target, perCode) << "the target code on the output, true on the shipped trims";
    // A step moves the output about two codes, so five steps give about ten. The bound of five
    // leaves room for the target lying between two codes.
    EXPECT_GT(std::fabs(offVolts - target), 5 * perCode);
    EXPECT_NEAR(backVolts, target, perCode) << "the meter reads the target once the steps reach it";
    CString shippedText;
    // Two lower-case hex digits and an h, as the page shows them: 128 becomes "80h".
    shippedText.Format("%02xh", shipped);
    EXPECT_EQ(shownAfter, shippedText);
    EXPECT_EQ(shownBefore, shippedText) << "read when the page was made, not since moved behind its back";
}

TEST_F(OutputDevice, AResetOfBothUnitsLeavesEveryAddressedRegisterAtItsFactoryValueInTheBoardAndItsFile) {
    Open();
    const std::vector<short> aiRanges = Ranges(false), aoRanges = Ranges(true);
    ASSERT_FALSE(aiRanges.empty());
    ASSERT_FALSE(aoRanges.empty());
    const short aoChannels = g_DevInfo.GetAoChannels();
    ASSERT_GT(aoChannels, 0);
    // Registers moved away from what they shipped with.
    g_Calib.m_AiCalib.m_Range = aiRanges.front();
    ASSERT_EQ(g_Calib.m_AiCalib.StepOffset(7), 0);
    // The last channel and last range, so a reset that stopped at the first ones would be caught.
    g_Calib.m_AoCalib.m_Channel = static_cast<short>(aoChannels - 1);
    g_Calib.m_AoCalib.m_Range = aoRanges.back();
    ASSERT_EQ(g_Calib.m_AoCalib.StepOffset(9), 0);
    ASSERT_EQ(g_Calib.m_AoCalib.StepGain(-3), 0);
    const auto before = Board().Nonvolatile();

    mfc::testing::OnNextModal([&](Modal& m) {
        // The answer is queued before the click, since the confirmation box opens and closes
        // within it.
        mfc::testing::AnswerNextBox(IDYES);
        m.Click(IDC_SET_FACTORY);
        m.Click(IDC_FACTORY_CLOSE);
    });
    CDlgDefault dialog;
    dialog.DoModal();
    EXPECT_EQ(g_Calib.m_AiCalib.m_lRet, 0);
    EXPECT_EQ(g_Calib.m_AoCalib.m_lRet, 0);

    const short id = g_Calib.m_Id;
    for (short r : aiRanges)
        for (WORD item : {0, 1}) {
            WORD current = 0, factory = 0;
            ASSERT_EQ(RynGetAiAdjustment(id, 0, static_cast<WORD>(r), item, &current), 0);
            ASSERT_EQ(RynGetAiDefaultAdjustment(id, 0, static_cast<WORD>(r), item, &factory), 0);
            EXPECT_EQ(current, factory) << "input range " << r << " item " << item;
        }
    for (short c = 0; c < aoChannels; ++c)
        for (short r : aoRanges)
            for (WORD item : {0, 1}) {
                WORD current = 0, factory = 0;
                ASSERT_EQ(RynGetAoAdjustment(id, static_cast<WORD>(c), static_cast<WORD>(r), item, &current), 0);
                ASSERT_EQ(RynGetAoDefaultAdjustment(id, static_cast<WORD>(c), static_cast<WORD>(r), item, &factory), 0);
                EXPECT_EQ(current, factory) << "output channel " << c << " range " << r << " item " << item;
            }

    // Cell by cell: each current cell is its factory cell or as it was; the factory bank stays.
    const auto after = Board().Nonvolatile();
    // The image is indexed unit, bank, cell: unit 0 is the input, unit 1 the output.
    constexpr int kFactory = 0, kCurrent = 1;
    int reset = 0;
    for (int unit : {0, 1})
        for (int cell = 0; cell < 256; ++cell) {
            const uint16_t now = after[unit][kCurrent][cell];
            // Cells outside the addressed ranges keep their old word, hence the second choice; a
            // third value would mean a word the reset made up.
            EXPECT_TRUE(now == after[unit][kFactory][cell] || now == before[unit][kCurrent][cell]) << unit << " " << cell;
            EXPECT_EQ(after[unit][kFactory][cell], before[unit][kFactory][cell]);
            if (now != before[unit][kCurrent][cell]) ++reset;
        }
    EXPECT_GE(reset, 3) << "at least the three moved cells came back";
    std::string why;
    const auto kept = host::ParseNonvolatile(caltest::WholeFile(File()), &why);
    ASSERT_TRUE(kept) << why;
    EXPECT_EQ(*kept, after) << "the file holds what the board holds";
}

TEST_F(OutputDevice, TheReportOfTheBoardHasALinePerRegisterAndAReadFailingInTheBoardLeavesItEmpty) {
    Open();
    const std::string path = (dir_ / "VanqCalF.txt").string();
    // Runs the dialog once and saves a report to path. With a box it also answers one message and
    // keeps its text; with null no message is expected.
    auto getCurrent = [&](CString* box) {
        mfc::testing::OnNextModal([&](Modal& m) {
            mfc::testing::OnNextModal([&](Modal& file) { file.ChooseFile(path); });
            if (box != nullptr) mfc::testing::AnswerNextBox(IDOK, box);
            m.Click(IDC_GET_CURRENT);
            m.Click(IDC_FACTORY_CLOSE);
        });
        CDlgDefault dialog;
        dialog.DoModal();
    };
    getCurrent(nullptr);
    const std::string text = caltest::WholeFile(path);
    // Input scheme 1: a line per range under each heading; output scheme 2: a channel line and a
    // line per range for each channel.
    const size_t ai = Ranges(false).size(), ao = Ranges(true).size(), channels = static_cast<size_t>(g_DevInfo.GetAoChannels());
    size_t lines = 0, full = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    // This text joins the offset column to the gain column, so it occurs once in each register
    // line.
    for (size_t at = 0; (at = text.find("h\tGain:", at)) != std::string::npos; ++at) ++full;
    EXPECT_EQ(full, 2 * (ai + channels * ao));
    // The listing comes twice. With 2 input ranges, 2 channels and 3 output ranges, 16 register
    // lines and 39 lines in all.
    EXPECT_EQ(lines, 9 + 2 + ai + 1 + 1 + channels * (1 + ao) + 2 + 2 + ai + 1 + 1 + channels * (1 + ao));
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "CR LF as written";
    EXPECT_EQ(shell, (std::vector<std::string>{"find " + path, "open " + path}));

    // An adjustment memory held busy: the reads fail in the board.
    shell.clear();
    // Only the input unit is held busy, which is enough to fail the whole report.
    Board().SetStuckBusy(hw::BoardBModel::Ai, hw::BoardBModel::kEepromBusy);
    CString box;
    getCurrent(&box);
    Board().SetStuckBusy(hw::BoardBModel::Ai, 0);
    EXPECT_EQ(box, "Error occurs!");
    // The first report was saved under this same path, so its text must not survive the failed
    // one.
    EXPECT_EQ(caltest::WholeFile(path), "");
    EXPECT_TRUE(shell.empty()) << "no viewer for a report not written";
}

}  // namespace outputdevicetest
