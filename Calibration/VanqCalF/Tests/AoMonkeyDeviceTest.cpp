// A seeded monkey through the output wizard and the factory-setting dialog on the real library,
// the first driver and the class-B board model of BRD-114 (two outputs): the same actions as
// the scripted monkey (Next, Back, Cancel with every answer, the lists, Start Adjusting, the four
// steps, "Adjust the Other Ranges", Finish; the radios, Set to Factory Settings with every
// answer, Get current setting cancelled or written, Close). After every action no box or dialog
// is left waiting, and the board's nonvolatile memory is compared with the one before: in the
// wizard only the output cell of the Set page's last Next may change, in the dialog only a
// confirmed reset changes anything, and the factory banks never change.
#include "CalFixture.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "DlgDefault.h"
#include "Pages.h"
#include "VanqApi/Testing.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

namespace aomonkeydevicetest {

using caltest::CalBase;
using caltest::Modal;
using mfc::testing::Window;
using Image = hw::BoardBModel::NonvolatileImage;

constexpr int kMonkeyActionsPerSeed = 3000;
constexpr size_t kMonkeyInput = 0, kMonkeyOutput = 1;
constexpr size_t kMonkeyFactory = size_t(hw::BoardBModel::Bank::Factory), kMonkeyCurrent = size_t(hw::BoardBModel::Bank::Current);

constexpr const char* kMonkeyBrd114 = R"([device]
description = RYN BRD-114
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
pci         = 0x08 03
board       = classb-direct 10
)";

// The output cell of a channel and range: 16 cells a channel, the range's bits within.
int MonkeyOutputCell(long long channel, long long range) {
    static const std::map<long long, int> bits = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {50, 2}, {51, 6}, {53, 10}};
    const auto it = bits.find(range);
    return it == bits.end() ? -1 : int(channel * 16 + it->second);
}

class AoMonkeyDevice : public CalBase {
protected:
    void SetUp() override {
        CalBase::SetUp();
        vanq::testing::Setup setup;
        setup.devices = host::ParseDeviceList(kMonkeyBrd114, "test list");
        setup.options.paceBoards = true;
        vanq::testing::Restart(setup);
        report_ = std::filesystem::path(::testing::TempDir()) / ("calf-aomonkey-device-" + std::to_string(getpid()) + ".txt");
        win32::SetShellHookForTesting([](const std::string&, const std::string&, const std::string&, const std::string&) { return INT_PTR(42); });
    }
    void TearDown() override {
        if (g_Calib.m_Id != 0) g_Calib.Close();
        vanq::testing::Shutdown();
        win32::SetShellHookForTesting(nullptr);
        std::filesystem::remove(report_);
        CalBase::TearDown();
    }
    static hw::BoardBModel& Board() { return *dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board); }

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // After each action: nothing left waiting, the factory banks as they were, and a current
    // cell changed only where `allowed` (unit, cell) says.
    void Check(const std::function<bool(size_t, size_t)>& allowed) {
        ASSERT_EQ(mfc::testing::PendingScripts(), 0u) << "a box or dialog expected by the monkey did not open";
        const Image now = Board().Nonvolatile();
        for (size_t unit : {kMonkeyInput, kMonkeyOutput})
            for (size_t cell = 0; cell < 256; ++cell) {
                ASSERT_EQ(now[unit][kMonkeyFactory][cell], seen_[unit][kMonkeyFactory][cell]) << unit << " " << cell;
                if (now[unit][kMonkeyCurrent][cell] == seen_[unit][kMonkeyCurrent][cell]) continue;
                ASSERT_TRUE(allowed(unit, cell)) << "unit " << unit << " cell " << cell << " changed";
                ++changes_;
            }
        seen_ = now;
    }

    void RunSheet(Modal& m, CVanqCalFDlg& d, int& budget) {
        CPropertySheet* sheet = static_cast<CPropertySheet*>(m.Wnd());
        lastNext_ = {g_Calib.m_AoCalib.m_Channel, g_Calib.m_AoCalib.m_Range};
        auto atLastNext = [&](size_t unit, size_t cell) {
            return unit == kMonkeyOutput && int(cell) == MonkeyOutputCell(lastNext_.first, lastNext_.second);
        };
        for (bool ended = false; !ended;) {
            if (budget-- <= 0) {
                if (sheet->GetActiveIndex() != 0) mfc::testing::AnswerNextBox(IDYES);
                m.Click(IDCANCEL);
                return;
            }
            CPropertyPage* active = sheet->GetActivePage();
            const bool onSet = active == &d.m_PageAoSet;
            const bool adjusting = dynamic_cast<CPageAoAdjust*>(active) != nullptr;
            Window page(active);
            switch (Pick(10)) {
            case 0:
                m.Click(ID_WIZNEXT);
                if (onSet && sheet->GetActiveIndex() != 0) lastNext_ = {g_Calib.m_AoCalib.m_Channel, g_Calib.m_AoCalib.m_Range};
                break;
            case 1: m.Click(ID_WIZBACK); break;
            case 2: {
                if (onSet) {
                    m.Click(IDCANCEL);
                    ended = true;
                    break;
                }
                const int answers[] = {IDYES, IDNO, IDCANCEL};
                const int answer = answers[Pick(3)];
                mfc::testing::AnswerNextBox(answer);
                m.Click(IDCANCEL);
                ended = answer != IDCANCEL;
                break;
            }
            case 3:
                if (onSet && page.Count(IDC_AO_CHANNEL) > 0) page.Choose(IDC_AO_CHANNEL, Pick(page.Count(IDC_AO_CHANNEL)));
                break;
            case 4:
                if (onSet) page.Choose(IDC_AO_RANGE, Pick(page.Count(IDC_AO_RANGE)));
                break;
            case 5:
                if (adjusting) page.Click(IDC_START_ADJUSTING);
                break;
            case 6:
            case 7: {
                const int steps[] = {IDC_MINUS, IDC_PLUS, IDC_MINUS_16, IDC_PLUS_16};
                if (adjusting) page.Click(steps[Pick(4)]);
                break;
            }
            case 8:
                if (active == &d.m_PageAoComplete) page.Click(IDC_OTHER_RANGES);
                break;
            case 9:
                mfc::testing::RunEvents(1);
                if (m.Visible(ID_WIZFINISH) && m.Enabled(ID_WIZFINISH)) {
                    m.Click(ID_WIZFINISH);
                    ended = true;
                }
                break;
            }
            Check(atLastNext);
            if (HasFatalFailure()) return;
        }
    }

    void RunFactory(Modal& m, int& budget) {
        bool confirmed = false;
        auto onlyConfirmed = [&](size_t, size_t) { return confirmed; };
        for (bool ended = false; !ended && budget-- > 0;) {
            confirmed = false;
            switch (Pick(5)) {
            case 0: m.Click(IDC_FACTORY_BOTH); break;
            case 1: m.Click(Pick(2) != 0 ? IDC_FACTORY_AI : IDC_FACTORY_AO); break;
            case 2: {
                const int answer = Pick(2) != 0 ? IDYES : IDNO;
                confirmed = answer == IDYES;
                mfc::testing::AnswerNextBox(answer);
                m.Click(IDC_SET_FACTORY);
                break;
            }
            case 3: {
                if (Pick(8) != 0) {
                    m.Click(IDC_FACTORY_AO);
                    break;
                }
                const bool write = Pick(2) != 0;
                mfc::testing::OnNextModal([&](Modal& file) {
                    if (write) file.ChooseFile(report_.string());
                    else file.CancelFile();
                });
                m.Click(IDC_GET_CURRENT);
                break;
            }
            default: m.Click(IDC_FACTORY_CLOSE); ended = true; break;
            }
            Check(onlyConfirmed);
            if (HasFatalFailure()) return;
        }
        if (m.Wnd()->m_hWnd != nullptr) m.Click(IDC_FACTORY_CLOSE);
    }

    std::mt19937 rng_;
    std::pair<long long, long long> lastNext_;
    Image seen_{};
    size_t changes_ = 0;
    std::filesystem::path report_;
};

TEST_F(AoMonkeyDevice, SeededActionsOnTheBoardWriteOnlyTheCellOfTheLastNextOrAfterAYes) {
    seen_ = Board().Nonvolatile();
    for (const unsigned seed : {42u, 4242u, 424242u}) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        int budget = kMonkeyActionsPerSeed;
        int runs = 0;
        while (budget > 0 && !HasFatalFailure()) {
            const bool factory = Pick(4) == 0;
            CVanqCalFDlg dialog;
            Run(dialog, [&](Modal& m) {
                m.Choose(IDC_DEVICE_LIST, 0);
                m.Click(IDC_SELECT);
                ASSERT_EQ(m.Text(IDC_ERROR_TEXT), "");
                if (factory) {
                    mfc::testing::OnNextModal([&](Modal& d) { RunFactory(d, budget); });
                    RunFactorySettingDialog(dialog);
                } else {
                    mfc::testing::OnNextModal([&](Modal& sheet) { RunSheet(sheet, dialog, budget); });
                    RunAoWizardSheet(dialog);
                    EXPECT_EQ(dialog.m_PageAoSet.m_hWnd, nullptr);
                }
            });
            ++runs;
        }
        EXPECT_GT(runs, 1);
        std::printf("seed %u: %d runs, %zu cells changed\n", seed, runs, changes_);
    }
    EXPECT_GT(changes_, 0u) << "the monkey reached the adjustment pages";
}

}  // namespace aomonkeydevicetest
