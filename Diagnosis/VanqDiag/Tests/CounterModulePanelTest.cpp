// The live panel on a BRD-138 board through the real library, the driver and the board model
// with its counter module: the selection starts channels 0 and 1 of the module, the panel reads
// the selected channel's count the board holds, and Clear to 0 presets that channel alone.
#include "DiagFixture.h"

#include "CounterModuleBoard.h"
#include "DeviceList.h"
#include "VanqApi/Testing.h"

namespace {

using namespace diagtest;

const char kCounterBoard[] = R"([device]
description = RYN BRD-138 Counter Board
hardware-id = PCI\VEN_1A2B&DEV_0138
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
board       = classb-command 38
)";

class CounterModulePanel : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        vanq::testing::Setup setup;
        setup.devices = host::ParseDeviceList(kCounterBoard);
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        DiagTest::TearDown();
    }
    static hw::CounterModuleBoard& Module() {
        return *dynamic_cast<hw::CounterModuleBoard*>(vanq::testing::TheHost()->Device(0).board);
    }
};

TEST_F(CounterModulePanel, TheModulesChannelsCountAndClearThroughThePanel) {
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_SELECT);
        EXPECT_EQ(Module().RunMask(), 0x3u) << "the selection starts channels 0 and 1";
        Module().PulseCounter(0, 1234);
        Module().PulseCounter(1, 77);
        m.FireTimer(kPanelTimer);
        EXPECT_STREQ(m.Text(IDC_CNT_VALUE), "1234");
        m.Choose(IDC_CNT_CHANNEL, 1);
        m.FireTimer(kPanelTimer);
        EXPECT_STREQ(m.Text(IDC_CNT_VALUE), "77");
        m.Click(IDC_CLEAR_COUNTER);
        m.FireTimer(kPanelTimer);
        EXPECT_STREQ(m.Text(IDC_CNT_VALUE), "0");
        EXPECT_EQ(Module().Count(1), 0u);
        EXPECT_EQ(Module().Count(0), 1234u) << "channel 0 keeps its count";
        m.Click(IDC_SELECT);
    });
}

}  // namespace
