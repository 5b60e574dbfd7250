// A seeded monkey through the output wizard and the factory-setting dialog against the
// scripted library: Next, Back, Cancel with every answer, the channel and range lists, Start
// Adjusting, the four steps, "Adjust the Other Ranges", Finish; in the dialog the radios, Set to
// Factory Settings with every answer, Get current setting cancelled or written, Close; register
// reads and writes and the range setting failing at seeded moments. After every action no box
// or dialog is left waiting, every output register the wizard writes lies at the channel and
// range of the Set page's last Next, and the dialog writes registers only after a Yes.
#include "CalFixture.h"

#include "DlgDefault.h"
#include "Pages.h"

#include <filesystem>
#include <random>

namespace aomonkeytest {

using caltest::CalTest;
using caltest::Modal;
using mfc::testing::Window;

constexpr int kActionsPerSeed = 3000;
constexpr int kFailure = 20001;

class AoMonkey : public CalTest {
protected:
    void SetUp() override {
        CalTest::SetUp();
        lib->devices = {caltest::Board("RYN000", "BRD-114", 16, 2), caltest::Board("RYN001", "BRD-141", 16, 2),
                        caltest::Board("RYN002", "BRD-142", 16, 2), caltest::Board("RYN003", "BRD-162", 0, 16)};
        for (auto& d : lib->devices) {
            d.aoRanges = {{0, 1}, {1, 0}, {50, 0}};
            d.info[20018] = d.model == "BRD-114" ? 1 : 2;
        }
        report_ = std::filesystem::path(::testing::TempDir()) / ("calf-aomonkey-" + std::to_string(getpid()) + ".txt");
        win32::SetShellHookForTesting([](const std::string&, const std::string&, const std::string&, const std::string&) { return INT_PTR(42); });
    }
    void TearDown() override {
        win32::SetShellHookForTesting(nullptr);
        std::filesystem::remove(report_);
        CalTest::TearDown();
    }

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void Faults() {
        if (Pick(40) == 0) lib->fail["RynGetAoAdjustment"] = Pick(3) == 0 ? kFailure : 0;
        if (Pick(40) == 0) lib->fail["RynSetAoAdjustment"] = Pick(3) == 0 ? kFailure : 0;
        if (Pick(60) == 0) lib->fail["RynSetAoRange"] = Pick(2) == 0 ? kFailure : 0;
        if (Pick(60) == 0) lib->fail["RynGetAoDefaultAdjustment"] = Pick(3) == 0 ? kFailure : 0;
    }

    // After each action: nothing left waiting, and the writes since the last check where `where`
    // allows them.
    void Check(const std::function<bool(const calscript::Call&)>& allowed) {
        ASSERT_EQ(mfc::testing::PendingScripts(), 0u) << "a box or dialog expected by the monkey did not open";
        const auto writes = lib->Of("RynSetAoAdjustment");
        for (size_t i = checkedWrites_; i < writes.size(); ++i) ASSERT_TRUE(allowed(writes[i])) << "write " << i;
        totalWrites_ += writes.size() - checkedWrites_;
        checkedWrites_ = writes.size();
    }

    void RunSheet(Modal& m, CVanqCalFDlg& d, int& budget) {
        CPropertySheet* sheet = static_cast<CPropertySheet*>(m.Wnd());
        lastNext_ = {g_Calib.m_AoCalib.m_Channel, g_Calib.m_AoCalib.m_Range};
        auto atLastNext = [&](const calscript::Call& w) { return w.args.at(1) == lastNext_.first && w.args.at(2) == lastNext_.second; };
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
            Faults();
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
        auto onlyConfirmed = [&](const calscript::Call&) { return confirmed; };
        for (bool ended = false; !ended && budget-- > 0;) {
            Faults();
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
                // The save dialog is the slowest window here: one press in eight opens it.
                if (Pick(8) != 0) {
                    m.Click(IDC_FACTORY_AO);
                    break;
                }
                const bool write = Pick(2) != 0;
                mfc::testing::OnNextModal([&](Modal& file) {
                    if (write) file.ChooseFile(report_.string());
                    else file.CancelFile();
                });
                // A register read failing at a seeded moment: the report's box.
                if (write && (lib->fail["RynGetAoAdjustment"] != 0 || lib->fail["RynGetAoDefaultAdjustment"] != 0))
                    mfc::testing::AnswerNextBox(IDOK);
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
    size_t checkedWrites_ = 0;
    size_t totalWrites_ = 0;
    std::filesystem::path report_;
};

TEST_F(AoMonkey, SeededActionsLeaveNoWaitingWindowAndWriteOnlyAtTheLastNextOrAfterAYes) {
    for (const unsigned seed : {42u, 4242u, 424242u}) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        int budget = kActionsPerSeed;
        int runs = 0;
        while (budget > 0 && !HasFatalFailure()) {
            const size_t entry = static_cast<size_t>(Pick(static_cast<int>(lib->devices.size())));
            const bool factory = Pick(4) == 0;
            lib->fail.clear();
            CVanqCalFDlg dialog;
            Run(dialog, [&](Modal& m) {
                m.Choose(IDC_DEVICE_LIST, static_cast<int>(entry));
                m.Click(IDC_SELECT);
                lib->calls.clear();
                checkedWrites_ = 0;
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
        std::printf("seed %u: %d runs, %zu register writes\n", seed, runs, totalWrites_);
    }
    EXPECT_GT(totalWrites_, 0u) << "the monkey reached the adjustment pages";
    lib->fail.clear();
}

}  // namespace aomonkeytest
