// The panel's main path on the real library and the first driver's demo device: Select sets up
// each unit the device has, a tick reads a sample onto the chart and lights the input lamps of
// the lines the outputs drive (the demo device reads back what its outputs wrote), the output
// follows the chosen waveform, and Release closes the device so that Select opens it again.
#include "DiagFixture.h"

#include "DeviceList.h"
#include "VanqApi/Testing.h"

namespace {

using namespace diagtest;

class DemoPanel : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        vanq::testing::Setup setup;
        setup.devices = host::DefaultDeviceList();
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        DiagTest::TearDown();
    }
    static CVanqDiagDlg& Dlg(Modal& m) { return *static_cast<CVanqDiagDlg*>(m.Wnd()); }
};

TEST_F(DemoPanel, SelectSetsUpTheDemoDeviceAndEachTickServesItsUnits) {
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        ASSERT_EQ(Dlg(m).m_bOpen, 1);
        EXPECT_EQ(m.Text(IDC_SELECT), "Release");
        EXPECT_FALSE(m.Enabled(IDC_DEVICE_LIST));
        EXPECT_GT(m.Count(IDC_AI_CHANNEL), 0);
        EXPECT_GT(m.Count(IDC_AI_RANGE), 0);
        EXPECT_GT(m.Count(IDC_AO_CHANNEL), 0);
        EXPECT_TRUE(m.HasTimer(kPanelTimer));

        // Each tick: a sample on the chart, no box (an unscripted box would be a fault).
        const long before = Dlg(m).m_chart.points;
        for (int i = 0; i < 10; ++i) m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_chart.points, before + 10);
        EXPECT_EQ(Dlg(m).m_bAiStopped, 0);

        // An output line switched on is read back on the next tick; off again, it goes dark.
        for (int b = 0; b < 8; ++b) EXPECT_EQ(Dlg(m).m_btnDi[b].ShownBitmap(), UINT(IDB_DI_DARK)) << b;
        m.Click(IDC_DO_BIT0 + 2);
        EXPECT_EQ(Dlg(m).m_btnDo[2].ShownBitmap(), UINT(IDB_DO_ON));
        m.FireTimer(kPanelTimer);
        for (int b = 0; b < 8; ++b) EXPECT_EQ(Dlg(m).m_btnDi[b].ShownBitmap(), UINT(b == 2 ? IDB_DI_LIT : IDB_DI_DARK)) << b;
        m.Click(IDC_DO_BIT0 + 2);
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_btnDi[2].ShownBitmap(), UINT(IDB_DI_DARK));

        // The sine's steps go out: at step 25 the top of the range.
        m.Click(IDC_WAVE_SIN);
        for (int i = 0; i < 26; ++i) m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_nPhase, 26);
        EXPECT_EQ(m.Text(IDC_AO_CODE), " 0FFF (hex)");
        m.Click(IDC_WAVE_DC);

        // Release closes the device; Select opens it again and it serves as before.
        m.Click(IDC_SELECT);
        EXPECT_EQ(Dlg(m).m_bOpen, 0);
        EXPECT_TRUE(m.Enabled(IDC_DEVICE_LIST));
        m.Click(IDC_SELECT);
        ASSERT_EQ(Dlg(m).m_bOpen, 1);
        const long again = Dlg(m).m_chart.points;
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_chart.points, again + 1);
        m.Click(IDC_SELECT);
    });
}

}  // namespace
