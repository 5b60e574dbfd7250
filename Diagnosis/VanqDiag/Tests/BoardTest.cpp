// The live panel's cases through the drivers and the class-B board models, as the board sees
// them: a 16-bit input at mid-scale, a 12-bit output at and beyond its range's ends, the square
// and sine waves' outputs, the inputs a board presents lit on the indicators, a switch on the
// board's outputs, Clear to 0; and on a board wired back to itself, the panel showing its own
// outputs on its inputs and chart; a class-A output board's output on the board its cable reaches.
#include "DiagFixture.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "VanqApi/Testing.h"

namespace {

using namespace diagtest;

// The example list's two boards (16-bit analog input and output on the first), and a board
// whose analog output has 12 bits.
const char kTwelveBitBoard[] = R"([device]
description = RYN BRD-139 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0139
port        = 0xE800 0x100
interrupt   = 9 9 level
board       = classb-command 26
)";
constexpr int kSixteenBit = 0, kTwelveBit = 2;

struct BoardCase {
    const char* what;
    int entry;
    std::function<void(Modal&, hw::BoardBModel&)> run;
};

class Board : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        vanq::testing::Setup setup;
        setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
        for (auto& d : host::ParseDeviceList(kTwelveBitBoard)) setup.devices.push_back(d);
        vanq::testing::Restart(setup);
    }
    void TearDown() override {
        vanq::testing::Shutdown();
        DiagTest::TearDown();
    }
    static hw::BoardBModel& Model(int entry) {
        return *dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(static_cast<size_t>(entry)).board);
    }
    static void Apply(Modal& m, const char* volts) {
        m.Type(IDC_AO_VOLTS, volts);
        m.Click(IDC_APPLY);
    }
};

TEST_F(Board, ThePanelsCasesAsTheBoardSeesThem) {
    const BoardCase cases[] = {
        {"a 16-bit input at 32768 on -10 to +10 V reads 0.0000", kSixteenBit,
         [](Modal& m, hw::BoardBModel& board) {
             board.SetInputValue(0, 32768);
             m.FireTimer(kPanelTimer);
             EXPECT_EQ(m.Text(IDC_AI_VALUE), "  0.0000");
             EXPECT_EQ(m.Text(IDC_AI_CODE), " 8000 (hex)");
         }},
        {"a 12-bit output at its maximum writes 4095, below its minimum 0", kTwelveBit,
         [](Modal& m, hw::BoardBModel& board) {
             Apply(m, "10");
             EXPECT_EQ(board.AoOutput(0), 4095);
             EXPECT_EQ(m.Text(IDC_AO_CODE), " 0FFF (hex)");
             Apply(m, "-12");
             EXPECT_EQ(board.AoOutput(0), 0);
             Apply(m, "0");
             EXPECT_EQ(board.AoOutput(0), 2048);
         }},
        {"Rect on 0 to 10 V: 50 ticks at the top code, then the bottom", kSixteenBit,
         [](Modal& m, hw::BoardBModel& board) {
             m.Choose(IDC_AO_RANGE, 4);   // "50: 0 - +10V"
             m.Click(IDC_WAVE_RECT);
             for (int i = 0; i < 50; ++i) m.FireTimer(kPanelTimer);
             EXPECT_EQ(board.AoOutput(0), 65535);
             m.FireTimer(kPanelTimer);
             EXPECT_EQ(board.AoOutput(0), 0);
         }},
        {"SIN at step 25 on -10 to +10 V shows 10.0000", kSixteenBit,
         [](Modal& m, hw::BoardBModel& board) {
             m.Choose(IDC_AO_RANGE, 0);   // "0: -10 - +10V"
             m.Click(IDC_WAVE_SIN);
             for (int i = 0; i < 26; ++i) m.FireTimer(kPanelTimer);
             EXPECT_EQ(m.Text(IDC_AO_VOLTS), " 10.0000");
             EXPECT_EQ(board.AoOutput(0), 65535);
         }},
        {"inputs the board presents light their indicators; a switch sets the board's output", kSixteenBit,
         [](Modal& m, hw::BoardBModel& board) {
             auto& dlg = *static_cast<CVanqDiagDlg*>(m.Wnd());
             board.SetDigitalInput(0x05);
             m.FireTimer(kPanelTimer);
             EXPECT_EQ(dlg.m_btnDi[0].ShownBitmap(), UINT(IDB_DI_LIT));
             EXPECT_EQ(dlg.m_btnDi[1].ShownBitmap(), UINT(IDB_DI_DARK));
             EXPECT_EQ(dlg.m_btnDi[2].ShownBitmap(), UINT(IDB_DI_LIT));
             m.Click(IDC_DO_BIT0 + 3);
             EXPECT_EQ(board.DigitalOutput() & 0x8, 0x8u);
             m.Click(IDC_DO_BIT0 + 3);
             EXPECT_EQ(board.DigitalOutput() & 0x8, 0u);
         }},
        {"Clear to 0 presets the board's counter and the panel reads it back", kSixteenBit,
         [](Modal& m, hw::BoardBModel& board) {
             m.Click(IDC_CLEAR_COUNTER);
             m.FireTimer(kPanelTimer);
             EXPECT_EQ(board.CounterValue(0), 0u);
             EXPECT_EQ(m.Text(IDC_CNT_VALUE), "0");
         }},
    };
    for (const BoardCase& c : cases) {
        SCOPED_TRACE(c.what);
        CVanqDiagDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DEVICE_LIST, c.entry);
            m.Click(IDC_SELECT);
            c.run(m, Model(c.entry));
            m.Click(IDC_SELECT);
        });
    }
}

TEST_F(Board, OnAWiredBoardThePanelShowsItsOwnOutputs) {
    vanq::testing::Setup setup;
    setup.devices = host::ParseDeviceList(R"([device]
description = RYN BRD-114 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
board       = classb-direct 10 loopback
)");
    vanq::testing::Restart(setup);
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_SELECT);
        // Analog output 0 drives analog input 0: 5 V written, about 5 V read (both -10 to +10 V).
        m.Choose(IDC_AO_RANGE, 0);
        m.Type(IDC_AO_VOLTS, "5");
        m.Click(IDC_APPLY);
        m.FireTimer(kPanelTimer);
        EXPECT_NEAR(std::atof(m.Text(IDC_AI_VALUE)), 5.0, 0.01);
        // A switch lights the indicator of the same bit.
        auto& dlg = *static_cast<CVanqDiagDlg*>(m.Wnd());
        m.Click(IDC_DO_BIT0 + 5);
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(dlg.m_btnDi[5].ShownBitmap(), UINT(IDB_DI_LIT));
        EXPECT_EQ(dlg.m_btnDi[4].ShownBitmap(), UINT(IDB_DI_DARK));
        // The square wave comes back on the chart: its trace along the top and the bottom edge
        // of the plot area (+10 V and -10 V).
        m.Click(IDC_WAVE_RECT);
        for (int i = 0; i < 100; ++i) m.FireTimer(kPanelTimer);
        const CXYLite& chart = dlg.m_chart;
        auto traced = [&](int row) {
            for (int r = row - 1; r <= row + 1; ++r)
                for (int c = chart.left; c < chart.right; ++c)
                    if (chart.memoryDC.GetPixel(c, r) == chart.traceColour) return true;
            return false;
        };
        EXPECT_TRUE(traced(chart.top));
        EXPECT_TRUE(traced(chart.bottom));
        // A sine through the wire sweeps the chart: the picture to look at.
        m.Click(IDC_WAVE_SIN);
        for (int i = 0; i < 250; ++i) m.FireTimer(kPanelTimer);
        mfc::testing::RunEvents(50);
        std::filesystem::create_directories(SCREENSHOT_DIR);
        EXPECT_TRUE(m.SavePng(SCREENSHOT_DIR "/vanqdiag-sine-loopback.png"));
        m.Click(IDC_SELECT);
    });
}

// Class A: the example list's output board cabled to the board-memory board's inputs. What the
// panel puts out on the output board (5 V on -10 to +10 V, a 16-bit code) the other board's
// panel shows on its input (5 V at 12 bits).
TEST_F(Board, TheOtherBoardsPanelShowsWhatAClassAOutputBoardPutsOutOnItsCable) {
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-a-loopback.list");
    vanq::testing::Restart(setup);
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-192 Analog Output Board");
        m.Choose(IDC_AO_RANGE, 0);
        m.Type(IDC_AO_VOLTS, "5");
        m.Click(IDC_APPLY);
        EXPECT_EQ(m.Text(IDC_AO_CODE), " C000 (hex)");
        m.Click(IDC_SELECT);
        m.Choose(IDC_DEVICE_LIST, 1);
        m.Click(IDC_SELECT);
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-101 Analog I/O Board");
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(m.Text(IDC_AI_CODE), " 0C00 (hex)");
        EXPECT_NEAR(std::atof(m.Text(IDC_AI_VALUE)), 5.0, 0.01);
        m.Click(IDC_SELECT);
    });
}

TEST_F(Board, TheWireCarriesVoltsFromTheOutputsRangeIntoTheInputsRange) {
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b-loopback.list");
    vanq::testing::Restart(setup);
    // The model's list entries: outputs 0: -10 - +10V ... 6: 0 - +2.5V; inputs 0: -10 - +10V,
    // 3: 0 - +10V, 5: 0 - +2.5V. One code of a 16-bit input is its span / 65536.
    struct Case {
        const char* what;
        int aoRange;
        const char* volts;
        int aiRange;
        double span;
        double expected;
        const char* code;
    };
    const Case cases[] = {
        {"1.25 V on 0 to +2.5 V reads 1.25 V on -10 to +10 V", 6, "1.25", 0, 20.0, 1.25, " 9000 (hex)"},
        {"1.25 V on 0 to +2.5 V reads 1.25 V on 0 to +10 V", 6, "1.25", 3, 10.0, 1.25, " 2000 (hex)"},
        {"5 V is beyond 0 to +2.5 V: the input clips at its top", 0, "5", 5, 2.5, 2.5 - 2.5 / 65536, " FFFF (hex)"},
        {"-5 V is below 0 to +10 V: the input clips at its bottom", 0, "-5", 3, 10.0, 0.0, " 0000 (hex)"},
    };
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_SELECT);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            m.Choose(IDC_AO_RANGE, c.aoRange);
            m.Choose(IDC_AI_RANGE, c.aiRange);
            Apply(m, c.volts);
            m.FireTimer(kPanelTimer);
            EXPECT_NEAR(std::atof(m.Text(IDC_AI_VALUE)), c.expected, c.span / 65536);
            EXPECT_STREQ(m.Text(IDC_AI_CODE), c.code);
        }
        m.Click(IDC_SELECT);
    });
}

}  // namespace
