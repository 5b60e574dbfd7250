// The program on the real library and drivers: the default devices listed as the user sees
// them, and Select and Release on the class-B example boards.
#include "DiagFixture.h"

#include "DeviceList.h"
#include "VanqApi/Testing.h"

namespace {

using namespace diagtest;

class Devices : public DiagTest {
protected:
    void Boot(const std::vector<host::DeviceSpec>& devices) {
        vanq::testing::Setup setup;
        setup.devices = devices;
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        DiagTest::TearDown();
    }
    static CVanqDiagDlg& Dlg(Modal& m) { return *static_cast<CVanqDiagDlg*>(m.Wnd()); }
};

TEST_F(Devices, TheDefaultListShowsTheDemoDeviceFirst) {
    Boot(host::DefaultDeviceList());
    CVanqDiagDlg dialog;
    CString first;
    Run(dialog, [&](Modal& m) { first = m.Item(IDC_DEVICE_LIST, 0); });
    EXPECT_EQ(first, "RYN000  Demo Device");
    EXPECT_EQ(dialog.m_bApiBound, 1);
}

TEST_F(Devices, SelectAndReleaseOnTheClassBExampleBoards) {
    Boot(host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list"));
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        for (int entry : {0, 1}) {
            SCOPED_TRACE(entry);
            m.Choose(IDC_DEVICE_LIST, entry);
            m.Click(IDC_SELECT);
            CVanqDiagDlg& dlg = Dlg(m);
            EXPECT_EQ(dlg.m_bOpen, 1);
            EXPECT_EQ(m.Text(IDC_SELECT), "Release");
            EXPECT_GT(dlg.m_nAiChannels, 0);
            EXPECT_GT(m.Count(IDC_AI_RANGE), 0);
            EXPECT_TRUE(m.HasTimer(kPanelTimer));
            m.FireTimer(kPanelTimer);
            m.Click(IDC_SELECT);
            EXPECT_FALSE(m.HasTimer(kPanelTimer));
        }
    });
}

}  // namespace
