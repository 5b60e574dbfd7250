// The program on the real library and drivers: the default devices listed as the user sees
// them; Select and Release on the class-B example boards with the lists each model gives; what
// the first driver serves of each unit the panel uses, row by row (a row switches when a driver
// change serves its unit); a board surprise-removed while the panel runs; the panel on a
// class-B board with every unit running; each board of the second driver's example list on the panel.
#include "DiagFixture.h"

#include "DeviceList.h"
#include "DiagApiTable.h"
#include "VanqApi/Testing.h"

namespace {

using namespace diagtest;

const char kBoard16[] = R"([device]
description = RYN BRD-139 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0139
port        = 0xE800 0x100
interrupt   = 9 9 level
board       = classb-command 26
)";

class Devices : public DiagTest {
protected:
    void Boot(const std::vector<host::DeviceSpec>& devices) {
        vanq::testing::Setup setup;
        setup.devices = devices;
        vanq::testing::Restart(setup);
    }
    std::vector<host::DeviceSpec> ExampleList() const {
        return host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        DiagTest::TearDown();
    }
    static CVanqDiagDlg& Dlg(Modal& m) { return *static_cast<CVanqDiagDlg*>(m.Wnd()); }
    static std::vector<std::string> Items(Modal& m, int id) {
        std::vector<std::string> items;
        for (int i = 0; i < m.Count(id); ++i) items.push_back(m.Item(id, i).str());
        return items;
    }
};

TEST_F(Devices, TheDefaultListShowsTheDemoDeviceFirst) {
    Boot(host::DefaultDeviceList());
    CVanqDiagDlg dialog;
    std::vector<std::string> items;
    Run(dialog, [&](Modal& m) { items = Items(m, IDC_DEVICE_LIST); });
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], "RYN000  Demo Device");
    EXPECT_EQ(dialog.m_bApiBound, 1);
}

struct ModelCase {
    int entry;
    const char* model;
    int aiChannels;
    std::vector<std::string> methods, aiRanges;
    int aiSelected;
    std::vector<std::string> aoRanges;
    int aoSelected;
    int indicators, switches, counters;
};

TEST_F(Devices, SelectBuildsEachExampleBoardsPanelAndReleaseKeepsIt) {
    Boot(ExampleList());
    // What the first driver's tables give each model: channels, the methods the board takes (the
    // second board refuses differential), ranges with the default marked, digital bits, counters.
    const ModelCase cases[] = {
        {0, "BRD-114 Analog I/O Board", 32, {"Singleend", "Differential"},
         {"0: -10 - +10V *", "1: -5 - +5V", "2: -2.5 - +2.5V", "50: 0 - +10V", "51: 0 - +5V", "53: 0 - +2.5V"}, 0,
         {"0: -10 - +10V", "1: -5 - +5V", "2: -2.5 - +2.5V", "3: -1.25 - +1.25V", "50: 0 - +10V", "51: 0 - +5V", "53: 0 - +2.5V *"}, 6,
         8, 8, 2},
        {1, "BRD-116 Analog Input Board", 8, {"Singleend"}, {"0: -10 - +10V *"}, 0, {"0: -10 - +10V *"}, 0, 4, 4, 1},
    };
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        for (const ModelCase& c : cases) {
            SCOPED_TRACE(c.model);
            m.Choose(IDC_DEVICE_LIST, c.entry);
            m.Click(IDC_SELECT);   // a failing counter start would open an unscripted box
            CVanqDiagDlg& dlg = Dlg(m);
            EXPECT_EQ(dlg.m_bOpen, 1);
            EXPECT_EQ(m.Text(IDC_MODEL), c.model);
            EXPECT_EQ(m.Text(IDC_SELECT), "Release");
            EXPECT_TRUE(m.HasTimer(kPanelTimer));
            EXPECT_EQ(dlg.m_nInterval, 25);
            EXPECT_EQ(m.Count(IDC_AI_CHANNEL), c.aiChannels);
            EXPECT_EQ(Items(m, IDC_AI_METHOD), c.methods);
            WORD method = 9;
            EXPECT_EQ(diag::RynGetAiInputMethod(dlg.m_sId, &method), 0);
            EXPECT_EQ(method, 0) << "the device's own method is restored after probing";
            EXPECT_EQ(Items(m, IDC_AI_RANGE), c.aiRanges);
            EXPECT_EQ(m.Selection(IDC_AI_RANGE), c.aiSelected);
            EXPECT_EQ(Items(m, IDC_AO_RANGE), c.aoRanges);
            EXPECT_EQ(m.Selection(IDC_AO_RANGE), c.aoSelected);
            WORD applied = 0xFFFF;
            EXPECT_EQ(diag::RynGetAiRange(dlg.m_sId, 0, &applied), 0);
            EXPECT_EQ(applied, std::atoi(c.aiRanges[static_cast<size_t>(c.aiSelected)].c_str())) << "the default applied to channel 0";
            EXPECT_EQ(diag::RynGetAoRange(dlg.m_sId, 0, &applied), 0);
            EXPECT_EQ(applied, std::atoi(c.aoRanges[static_cast<size_t>(c.aoSelected)].c_str()));
            EXPECT_FALSE(m.Enabled(IDC_LOOPBACK)) << "neither board offers loopback";
            int indicators = 0, switches = 0;
            for (int b = 0; b < 8; ++b) {
                indicators += dlg.m_btnDi[b].ShownBitmap() == IDB_DI_ABSENT ? 0 : 1;
                switches += dlg.m_btnDo[b].ShownBitmap() == IDB_DO_ABSENT ? 0 : 1;
            }
            EXPECT_EQ(indicators, c.indicators);
            EXPECT_EQ(switches, c.switches);
            EXPECT_EQ(m.Count(IDC_CNT_CHANNEL), c.counters);
            for (int i = 0; i < 3; ++i) m.FireTimer(kPanelTimer);
            EXPECT_NE(m.Text(IDC_CNT_STATUS), "") << "the counter's status is read";
            m.Click(IDC_SELECT);
            EXPECT_FALSE(m.HasTimer(kPanelTimer));
            EXPECT_EQ(m.Text(IDC_SELECT), "Select");
            EXPECT_EQ(m.Text(IDC_MODEL), "");
            EXPECT_EQ(Items(m, IDC_AI_RANGE), c.aiRanges) << "Release keeps the panel";
        }
    });
}

TEST_F(Devices, ADeviceOfTheSecondDriverOpensAndReleasesWithoutABox) {
    Boot(host::DefaultDeviceList());
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-DEMO");
        for (int i = 0; i < 5; ++i) m.FireTimer(kPanelTimer);   // an unscripted box would be a fault
        m.Click(IDC_SELECT);
        EXPECT_EQ(m.Text(IDC_MODEL), "");
    });
}

// The second driver's example list: each of its boards opens, its panel shows the board's
// input (code 0x100 on channel 0) on its timer with no box, an output board's Apply writes its
// code (1.25 V mid-scale on the default 0 to +2.5 V), and Release closes it; the next board
// opens after it.
TEST_F(Devices, EachBoardOfTheSecondDriversExampleListRunsItsPanel) {
    Boot(host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/second-driver.list"));
    struct Row {
        const char* model;
        const char* aiValue;
        bool output;
    };
    const Row rows[] = {{"BRD-152", " -9.9219", true}, {"BRD-120", " -8.7500", false}, {"BRD-121", " -8.7500", false}};
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        for (int entry = 0; entry < 3; ++entry) {
            const Row& row = rows[entry];
            SCOPED_TRACE(row.model);
            m.Choose(IDC_DEVICE_LIST, entry);
            m.Click(IDC_SELECT);
            EXPECT_EQ(m.Text(IDC_MODEL), row.model);
            for (int i = 0; i < 5; ++i) m.FireTimer(kPanelTimer);   // an unscripted box would be a fault
            EXPECT_EQ(m.Text(IDC_AI_CODE), " 0100 (hex)");
            EXPECT_EQ(m.Text(IDC_AI_VALUE), row.aiValue);
            EXPECT_EQ(m.Enabled(IDC_APPLY), row.output);
            if (row.output) {
                m.Type(IDC_AO_VOLTS, "1.25");
                m.Click(IDC_APPLY);
                EXPECT_EQ(m.Text(IDC_AO_CODE), " 8000 (hex)");
            }
            m.Click(IDC_SELECT);
            EXPECT_EQ(m.Text(IDC_MODEL), "");
        }
    });
}

// One call of the panel per row, on an open BRD-114; `served` says whether the first driver
// answers it now. A row whose unit a driver change serves fails here until it is switched.
struct UnitRow {
    const char* what;
    std::function<long(short id)> call;
    bool served;
};

TEST_F(Devices, WhatTheFirstDriverServesOfEachUnitThePanelUses) {
    Boot(ExampleList());
    const UnitRow rows[] = {
        {"analog-input conversion", [](short id) { DWORD d; return long(diag::RynSingleAi(id, 0, &d)); }, true},
        {"analog-input range", [](short id) { WORD r; return long(diag::RynGetAiRange(id, 0, &r)); }, true},
        {"analog-input method", [](short id) { WORD w; return long(diag::RynGetAiInputMethod(id, &w)); }, true},
        {"analog-input resolution", [](short id) { WORD w; return long(diag::RynGetAiResolution(id, &w)); }, true},
        {"analog-output write", [](short id) { return long(diag::RynSingleAo(id, 0, 0x8000)); }, true},
        {"analog-output range", [](short id) { WORD r; return long(diag::RynGetAoRange(id, 0, &r)); }, true},
        {"analog-output resolution", [](short id) { WORD w; return long(diag::RynGetAoResolution(id, &w)); }, true},
        {"digital input", [](short id) { BYTE b; return long(diag::RynInputDiBit(id, 0, &b)); }, true},
        {"digital output", [](short id) { return long(diag::RynOutputDoBit(id, 0, 1)); }, true},
        {"counter count", [](short id) { DWORD c; return long(diag::RynGetCntCount(id, 0, &c)); }, true},
        {"counter status", [](short id) { DWORD s; return long(diag::RynGetCntStatus(id, 0, &s)); }, true},
        {"counter preset", [](short id) { return long(diag::RynPresetCnt(id, 0, 0)); }, true},
        {"device revision", [](short id) { char t[256]; return long(diag::RynGetDeviceRevision(id, t)); }, true},
        {"device reset", [](short id) { return long(diag::RynResetDevice(id)); }, true},
    };
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);   // starts the counters: a failure would open an unscripted box
        const short id = Dlg(m).m_sId;
        for (const UnitRow& row : rows) {
            const long result = row.call(id);
            EXPECT_EQ(result == 0, row.served) << row.what << ": " << result;
        }
        m.Click(IDC_SELECT);
    });
}

TEST_F(Devices, ABoardSurpriseRemovedWhileThePanelRunsGivesOneBoxAndSelectWorksOnAnother) {
    Boot(ExampleList());
    CVanqDiagDlg dialog;
    CString text;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        m.FireTimer(kPanelTimer);
        ASSERT_EQ(vanq::testing::TheHost()->SurpriseRemove(0), STATUS_SUCCESS);
        bool timerInBox = true;
        mfc::testing::OnNextModal([&](Modal& box) {
            text = box.text;
            timerInBox = m.HasTimer(kPanelTimer);
            box.End(IDYES);
        });
        for (int i = 0; i < 20; ++i) m.FireTimer(kPanelTimer);   // a second box would be unscripted: a fault
        EXPECT_FALSE(timerInBox);
        EXPECT_EQ(Dlg(m).m_bAiStopped, 1);
        m.Click(IDC_SELECT);
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        EXPECT_EQ(Dlg(m).m_bOpen, 1);
        EXPECT_EQ(Dlg(m).m_bAiStopped, 0);
        const long before = Dlg(m).m_chart.points;
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_chart.points, before + (Dlg(m).m_nAiChannels > 0 ? 1 : 0));
        m.Click(IDC_SELECT);
    });
    EXPECT_NE(text.Find("Is an analog input stopped?"), -1) << text.str();
}

// The dialog counting the ticks of the panel's timer.
class CountingDlg : public CVanqDiagDlg {
public:
    int ticks = 0;

protected:
    afx_msg void OnCountedTick(UINT_PTR id) {
        if (id == kPanelTimer) ++ticks;
        CVanqDiagDlg::OnTimer(id);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CountingDlg, CVanqDiagDlg)
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {
         static_cast<CountingDlg*>(t)->OnCountedTick(static_cast<UINT_PTR>(w));
         return 0;
     }},
END_MESSAGE_MAP()

// Every unit of a 16-channel board running at once: each tick reads a sample onto the chart and
// the panel keeps its timer and its device. How late its ticks come and how much processor it
// takes are figures of the panel benchmark (Benchmarks/PanelBenchmark.cpp), not limits of a
// test: a loaded machine makes any such limit fail.
TEST_F(Devices, ThePanelServesEveryUnitOfASixteenChannelBoardOnEachTickOfItsTimer) {
    Boot(host::ParseDeviceList(kBoard16));
    CountingDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_SELECT);
        m.Click(IDC_WAVE_SIN);
        m.Click(IDC_DO_BIT0);
        EXPECT_EQ(Dlg(m).m_bOpen, 1);
        EXPECT_EQ(Dlg(m).m_nAiChannels, 16);
        EXPECT_GT(Dlg(m).m_nAoChannels, 0);
        EXPECT_GT(Dlg(m).m_nDiBits, 0);
        EXPECT_GT(Dlg(m).m_nCntChannels, 0);
        const long before = Dlg(m).m_chart.points;
        for (int i = 0; i < 20; ++i) m.FireTimer(kPanelTimer);
        EXPECT_GE(Dlg(m).m_chart.points, before + 20) << "a sample on the chart per tick";
        // Its own timer too keeps coming with every unit running.
        const int fired = dialog.ticks;
        EXPECT_TRUE(mfc::testing::RunEventsUntil([&] { return dialog.ticks >= fired + 3; }, 20000));
        EXPECT_EQ(Dlg(m).m_bOpen, 1);
        EXPECT_TRUE(m.HasTimer(kPanelTimer));
        m.Click(IDC_SELECT);
    });
}

}  // namespace
