// A seeded monkey through the output wizard and the factory-setting dialog on the real library,
// the first driver and the class-B board model of BRD-114 (two outputs): the same actions as
// the scripted monkey (Next, Back, Cancel with every answer, the lists, Start Adjusting, the four
// steps, "Adjust the Other Ranges", Finish; the radios, Set to Factory Settings with every
// answer, Get current setting cancelled or written, Close). After every action no box or dialog
// is left waiting, and the board's nonvolatile memory is compared with the one before: in the
// wizard only the output cell of the Set page's last Next may change, in the dialog only a
// confirmed reset changes anything, and the factory banks never change.
#include "CalFixture.h"
#include "WizardMonkey.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "VanqApi/Testing.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

namespace aomonkeydevicetest {

using caltest::CalBase;
using caltest::Modal;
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

class AoMonkeyDevice : public CalBase, protected caltest::AoWizardMonkey {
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

    void CheckSheetAction() override {
        Check([&](size_t unit, size_t cell) {
            return unit == kMonkeyOutput && int(cell) == MonkeyOutputCell(lastNext_.first, lastNext_.second);
        });
    }
    void CheckFactoryAction(bool confirmed) override {
        Check([&](size_t, size_t) { return confirmed; });
    }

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
                RunFactoryOrWizard(dialog, factory, budget, report_.string());
            });
            ++runs;
        }
        EXPECT_GT(runs, 1);
        std::printf("seed %u: %d runs, %zu cells changed\n", seed, runs, changes_);
    }
    EXPECT_GT(changes_, 0u) << "the monkey reached the adjustment pages";
}

}  // namespace aomonkeydevicetest
