// A seeded monkey through the output wizard and the factory-setting dialog against the
// scripted library: Next, Back, Cancel with every answer, the channel and range lists, Start
// Adjusting, the four steps, "Adjust the Other Ranges", Finish; in the dialog the radios, Set to
// Factory Settings with every answer, Get current setting cancelled or written, Close; register
// reads and writes and the range setting failing at seeded moments. After every action no box
// or dialog is left waiting, every output register the wizard writes lies at the channel and
// range of the Set page's last Next, and the dialog writes registers only after a Yes.
#include "CalFixture.h"
#include "WizardMonkey.h"

#include <filesystem>
#include <random>

namespace aomonkeytest {

using caltest::CalTest;
using caltest::Modal;

constexpr int kActionsPerSeed = 3000;
constexpr int kFailure = 20001;

class AoMonkey : public CalTest, protected caltest::AoWizardMonkey {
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

    void BeforeAction() override {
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

    void CheckSheetAction() override {
        Check([&](const calscript::Call& w) { return w.args.at(1) == lastNext_.first && w.args.at(2) == lastNext_.second; });
    }
    void CheckFactoryAction(bool confirmed) override {
        Check([&](const calscript::Call&) { return confirmed; });
    }
    // A register read failing at a seeded moment: the report's box.
    void BeforeGetCurrent(bool write) override {
        if (write && (lib->fail["RynGetAoAdjustment"] != 0 || lib->fail["RynGetAoDefaultAdjustment"] != 0))
            mfc::testing::AnswerNextBox(IDOK);
    }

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
                RunFactoryOrWizard(dialog, factory, budget, report_.string());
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
