// The live panel and Select/Release against the scripted library, which records each call:
// readings per tick by slider position, the waveforms' steps and codes, output codes at and
// beyond the range's ends, input scaling, counters, the switches of a model whose outputs are
// bits 8 to 15, twelve inputs of which eight are shown, input methods and loopback, range lists
// with and without a default, the conversion-failure question, the error box and the timer,
// what a released or never-opened device is asked (nothing), the speed-measurement program, and
// a device the library can no longer reach.
#include "ScriptedFixture.h"

#include "RangeCodes.h"

#include <fstream>

namespace {

using namespace diagtest;

// The scripted library appends its calls to one log in order. A test drives the dialog inside Run
// and reads the log in one of two ways: it notes calls.size(), acts, and asks Since for what came
// after, or it takes Of for a function's calls since the log was last cleared. Run ends with the
// dialog closed, so checks placed after it also see the calls made on closing.
class Panel : public ScriptedTest {
protected:
    // Calls of `function` since the mark.
    std::vector<scripted::Call> Since(size_t mark, const std::string& function) const {
        // The calls are copied out, so a result stays valid when a later tick makes the log grow.
        std::vector<scripted::Call> found;
        for (size_t i = mark; i < lib->calls.size(); ++i)
            if (lib->calls[i].function == function) found.push_back(lib->calls[i]);
        return found;
    }
    // Entry 0 of the device list. This is a reference, so a test can change the board while the
    // dialog is open and the next call sees the new state.
    scripted::Device& Board() { return lib->devices[0]; }
};

TEST_F(Panel, ReadingsPerTickFollowTheSliderOnTheNtPlatform) {
    // Slider position, then the conversions expected in one tick. Short intervals take several
    // readings in a tick: 5 at position 1 and 2 at position 2, and from position 3 on a single
    // one.
    const std::pair<int, size_t> cases[] = {{1, 5}, {2, 2}, {3, 1}, {4, 1}, {10, 1}};
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        for (auto [position, readings] : cases) {
            SCOPED_TRACE(position);
            m.Slide(IDC_SPEED, position);
            EXPECT_EQ(Dlg(m).m_nInterval, IntervalForSliderPosition(position));
            // The mark is taken after the slider has moved, so just the one tick that follows is
            // counted.
            const size_t mark = lib->calls.size();
            m.FireTimer(kPanelTimer);
            EXPECT_EQ(Since(mark, "RynSingleAi").size(), readings);
        }
    });
}

TEST_F(Panel, RectIsFiftyTicksAtTheMaximumThenFiftyAtTheMinimum) {
    // The second number flags the default range. With 0 to 10 V as the sole range, the wave's
    // minimum is code 0; on -10 to +10 V a wave about 0 V would need other codes.
    Board().aoRanges = {{50, 1}};
    CVanqDiagDlg dialog;
    std::vector<long> codes;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        m.Click(IDC_WAVE_RECT);
        EXPECT_FALSE(m.Enabled(IDC_AO_VOLTS));
        const size_t mark = lib->calls.size();
        // One full period of 100 ticks plus the first tick of the next, which shows the wave
        // starting again at its maximum.
        for (int i = 0; i < 101; ++i) m.FireTimer(kPanelTimer);
        for (const auto& c : Since(mark, "RynSingleAo")) codes.push_back(c.args[2]);
    });
    // This has to stop the test on a short list, because the checks below use codes[100] and
    // iterators up to begin() + 100.
    ASSERT_EQ(codes.size(), 101u);
    // 10 V on 0 to 10 V scales to 10 / 10 * 4096 = 4096, one past the last code, and is kept at
    // 4095.
    EXPECT_EQ(std::count(codes.begin(), codes.begin() + 50, 4095), 50) << "10 V on 0 to 10 V: the last 12-bit code";
    EXPECT_EQ(std::count(codes.begin() + 50, codes.begin() + 100, 0), 50);
    EXPECT_EQ(codes[100], 4095) << "a period lasts 100 ticks";
}

TEST_F(Panel, SineAtStepTwentyFiveShowsTenVoltsJustUnder) {
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        m.Click(IDC_WAVE_SIN);
        // Step 25 is a quarter of the 100-step period, the crest of the sine. The phase counts on
        // after the write, so it stands at 26 when step 25 is on the output.
        for (int i = 0; i < 26; ++i) m.FireTimer(kPanelTimer);   // steps 0 to 25
        EXPECT_EQ(m.Text(IDC_AO_VOLTS), " 10.0000");
        EXPECT_EQ(Dlg(m).m_nPhase, 26);
        const auto writes = lib->Of("RynSingleAo");
        // An ASSERT inside the lambda leaves the lambda, not the test. It is needed here because
        // back() on an empty list is undefined.
        ASSERT_FALSE(writes.empty());
        // (9.999997 + 10) / 20 * 4096 is about 4095.999, just under 4096, while the same voltage
        // shown to four decimals reads 10.0000.
        EXPECT_EQ(writes.back().args[2], 4095) << "9.999997 V of -10 to +10 V";
        EXPECT_EQ(m.Text(IDC_AO_CODE), " 0FFF (hex)");
        // Going back to DC resets the phase, so the next waveform begins at step 0, and gives the
        // voltage box back to the user.
        m.Click(IDC_WAVE_DC);
        EXPECT_EQ(Dlg(m).m_nPhase, 0);
        EXPECT_TRUE(m.Enabled(IDC_AO_VOLTS));
    });
}

// One row: the output's resolution and range code as the device reports them, the text typed into
// the voltage box, and the code expected at the library. Real codes start at 0, which leaves -1
// free to mean a refused write.
struct OutputCase {
    unsigned short bits;
    short range;
    const char* volts;
    long code;   // -1: nothing written
};

TEST_F(Panel, ApplyWritesTheCodeOfTheVoltageKeptInsideTheOutputsCodes) {
    // The code is (volts - minimum) / (maximum - minimum) * scale, kept between 0 and the last
    // code. For example 2.5 V on 0 to 10 V is 0.25 * 4096 = 1024, and 0 V on -10 to +10 V with 16
    // bits is 0.5 * 65536 = 32768.
    const OutputCase cases[] = {
        {12, 0, "10", 4095},       // the maximum: 4096 kept at the last code
        {12, 0, "-12", 0},         // below the minimum
        {12, 0, "0", 2048},
        {12, 50, "2.5", 1024},
        {16, 0, "10", 65535},
        {16, 0, "0", 32768},
        {10, 0, "10", 4095},       // other resolutions keep the 4096 scale and its last code
        {12, 0, "volts", 2048},    // no number reads as 0 V
        {12, 0, "nan", 0},
        {12, 0, "1e30", 4095},
        {12, 77, "5", -1},         // a range without limits: nothing is written
    };
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(std::string(c.volts) + " on range " + std::to_string(c.range));
            // Resolution and range are changed on the device after Select, without telling the
            // dialog. The expected codes hold only if the panel uses the device's present values
            // when Apply is clicked.
            Board().aoBits = c.bits;
            Board().aoRange[0] = static_cast<unsigned short>(c.range);
            const size_t mark = lib->calls.size();
            // The answer must be in place before the click, since the box opens and waits inside
            // the click's handler. Rows that do write queue no answer.
            if (c.code < 0) mfc::testing::AnswerNextBox(IDOK);   // the error box of the refused write
            m.Type(IDC_AO_VOLTS, c.volts);
            m.Click(IDC_APPLY);
            const auto writes = Since(mark, "RynSingleAo");
            if (c.code < 0) {
                EXPECT_TRUE(writes.empty());
            } else {
                // One click on Apply gives one write. No tick is fired in this test, so no write
                // can come from a waveform.
                ASSERT_EQ(writes.size(), 1u);
                EXPECT_EQ(writes[0].args[2], c.code);
            }
        }
    });
}

TEST_F(Panel, InputCodesScaleByResolutionAndRange) {
    struct InputCase {
        unsigned short bits;
        short range;
        unsigned long data;
        const char* volts;
        const char* code;
    };
    // The reverse of the output scaling: volts = minimum + data / 2^bits * span. 4095 of 4096 on
    // -10 to +10 V gives 9.9951, and 0xFFFFFF at 24 bits falls about a millionth short of 10 V and
    // rounds to 10.0000. The code is shown with at least four hex digits and grows to six when
    // needed.
    const InputCase cases[] = {
        {16, 0, 32768, "  0.0000", " 8000 (hex)"},
        {12, 0, 4095, "  9.9951", " 0FFF (hex)"},
        {12, 50, 2048, "  5.0000", " 0800 (hex)"},
        {10, 1, 512, "  0.0000", " 0200 (hex)"},
        {24, 0, 0xFFFFFF, " 10.0000", " FFFFFF (hex)"},
        {12, 77, 1234, "  0.0000", " 04D2 (hex)"},   // no limits: the raw code, 0 V, nothing plotted
    };
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        for (const InputCase& c : cases) {
            SCOPED_TRACE(c.code);
            Board().aiBits = c.bits;
            Board().aiRange[0] = static_cast<unsigned short>(c.range);
            Board().aiData[0] = c.data;
            // The chart's count is read anew for each row, so a row is judged by its own tick: one
            // point more with a known range, none with range 77.
            const long plotted = Dlg(m).m_chart.points;
            m.FireTimer(kPanelTimer);
            EXPECT_EQ(m.Text(IDC_AI_VALUE), c.volts);
            EXPECT_EQ(m.Text(IDC_AI_CODE), c.code);
            EXPECT_EQ(Dlg(m).m_chart.points, plotted + (c.range == 77 ? 0 : 1));
        }
    });
}

TEST_F(Panel, SelectSetsUpEachUnitAndStartsTheCountersAndTheTimer) {
    // The default stands second, so a panel that merely took the first entry would fail the
    // selection check and the range check after Run.
    Board().aiRanges = {{1, 0}, {0, 1}, {50, 0}};
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        EXPECT_EQ(m.Text(IDC_SELECT), "Release");
        EXPECT_FALSE(m.Enabled(IDC_DEVICE_LIST));
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-114 Analog I/O Board");
        EXPECT_EQ(m.Count(IDC_AI_CHANNEL), 16);
        // An entry is the range code, its limits, and a star for the default.
        EXPECT_EQ(m.Item(IDC_AI_RANGE, 1), "0: -10 - +10V *");
        EXPECT_EQ(m.Item(IDC_AI_RANGE, 2), "50: 0 - +10V");
        EXPECT_EQ(m.Selection(IDC_AI_RANGE), 1) << "the default range is selected";
        EXPECT_EQ(m.Count(IDC_AI_METHOD), 2);
        EXPECT_EQ(m.Count(IDC_AO_CHANNEL), 2);
        EXPECT_EQ(m.Count(IDC_CNT_CHANNEL), 2);
        EXPECT_FALSE(m.Enabled(IDC_LOOPBACK)) << "the board offers no loopback";
        EXPECT_TRUE(m.HasTimer(kPanelTimer));
        EXPECT_EQ(Dlg(m).m_nInterval, 25);
        for (int b = 0; b < 8; ++b) EXPECT_EQ(Dlg(m).m_btnDi[b].ShownBitmap(), UINT(IDB_DI_DARK)) << b;
        for (int b = 0; b < 8; ++b) EXPECT_EQ(Dlg(m).m_btnDo[b].ShownBitmap(), UINT(IDB_DO_OFF)) << b;
        // The output buttons have consecutive control ids, so IDC_DO_BIT0 + n is the button of bit
        // n.
        m.Click(IDC_DO_BIT0 + 2);
        EXPECT_EQ(Dlg(m).m_btnDo[2].ShownBitmap(), UINT(IDB_DO_ON));
        // 0x5 is bits 0 and 2. The lamps are redrawn by the tick, so the change shows after
        // FireTimer.
        Board().diBitsOn = 0x5;
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_btnDi[0].ShownBitmap(), UINT(IDB_DI_LIT));
        EXPECT_EQ(Dlg(m).m_btnDi[1].ShownBitmap(), UINT(IDB_DI_DARK));
        EXPECT_EQ(Dlg(m).m_btnDi[2].ShownBitmap(), UINT(IDB_DI_LIT));
        EXPECT_EQ(m.Text(IDC_CNT_STATUS), "00000011h");
    });
    // The range applied to channel 0 is the default; the counters started one by one.
    const auto set = lib->Of("RynSetAiRange");
    ASSERT_FALSE(set.empty());
    // The arguments are the device's Id, the channel and the range code: channel 0 was given range
    // 0, the starred entry.
    EXPECT_EQ(set[0].args, (std::vector<long>{1, 0, 0}));
    const auto starts = lib->Of("RynStartCnt");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].args, (std::vector<long>{1, 1}));
    EXPECT_TRUE(lib->Of("RynSetDioDirection").empty());
    const auto outputs = lib->Of("RynOutputDoBit");
    // A single write, for the one button clicked: neither Select nor the ticks write to the
    // digital outputs. The arguments are Id, bit 2 and on.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].args, (std::vector<long>{1, 2, 1}));
}

TEST_F(Panel, AModelWithOutputsInTheUpperByteWritesBitEightOnAndShowsEightOfItsTwelveInputs) {
    // Inputs 8 to 11 are on although they have no lamp. If they were folded onto the eight lamps,
    // lamps 1 to 3 would light and the loop below would catch it.
    lib->devices[1].diBitsOn = 0xF01;   // bits 0 and 8 to 11
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 1);
        const size_t mark = lib->calls.size();
        m.FireTimer(kPanelTimer);
        const auto reads = Since(mark, "RynInputDiBit");
        // One call reads one bit, so a tick makes twelve calls, in rising order up to bit 11. The
        // four inputs without a lamp are read as well.
        ASSERT_EQ(reads.size(), 12u);
        EXPECT_EQ(reads.back().args[1], 11);
        EXPECT_EQ(Dlg(m).m_btnDi[0].ShownBitmap(), UINT(IDB_DI_LIT));
        for (int b = 1; b < 8; ++b) EXPECT_EQ(Dlg(m).m_btnDi[b].ShownBitmap(), UINT(IDB_DI_DARK)) << b;
        m.Click(IDC_DO_BIT0 + 3);
        EXPECT_FALSE(m.Enabled(IDC_AI_CHANNEL));
        EXPECT_FALSE(m.Enabled(IDC_CNT_CHANNEL));
    });
    const auto direction = lib->Of("RynSetDioDirection");
    ASSERT_EQ(direction.size(), 1u);
    EXPECT_EQ(direction[0].args[1], 2);
    const auto outputs = lib->Of("RynOutputDoBit");
    ASSERT_EQ(outputs.size(), 1u);
    // Button 3 on this model is bit 8 + 3 = 11.
    EXPECT_EQ(outputs[0].args, (std::vector<long>{1, 11, 1}));
}

TEST_F(Panel, TheCounterModuleBoardStartsReadsAndClearsThroughItsOwnCalls) {
    lib->devices[2].counts = 1234;
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 2);
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(m.Text(IDC_CNT_VALUE), "1234");
        EXPECT_EQ(m.Text(IDC_CNT_STATUS), "00000022h");
        // Counter 1 is chosen so that the preset's arguments show the list's selection was used
        // and not a fixed first counter.
        m.Choose(IDC_CNT_CHANNEL, 1);
        m.Click(IDC_CLEAR_COUNTER);
        // The clear goes to the library; the value on the panel follows at the next tick.
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(m.Text(IDC_CNT_VALUE), "0");
    });
    const auto start = lib->Of("RynCntmStartCount");
    // One call does the starting here, where the board at entry 0 gets a RynStartCnt for each of
    // its two counters.
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].args, (std::vector<long>{1, 2, 0, 1}));
    EXPECT_TRUE(lib->Of("RynStartCnt").empty());
    const auto preset = lib->Of("RynCntmPreset");
    ASSERT_EQ(preset.size(), 1u);
    EXPECT_EQ(preset[0].args, (std::vector<long>{1, 1, 1, 0}));
}

TEST_F(Panel, ClearToZeroPresetsTheSelectedCounter) {
    // A count other than zero, so the 0 read later can come only from the clear.
    Board().counts = 99;
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        m.Choose(IDC_CNT_CHANNEL, 1);
        m.Click(IDC_CLEAR_COUNTER);
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(m.Text(IDC_CNT_VALUE), "0");
    });
    const auto preset = lib->Of("RynPresetCnt");
    ASSERT_EQ(preset.size(), 1u);
    EXPECT_EQ(preset[0].args, (std::vector<long>{1, 1, 0}));
}

TEST_F(Panel, InputMethodListsFollowWhatTheDeviceTakes) {
    // Bit n of methods means the device takes input method n: 0 single-ended, 1 differential, 2
    // loopback. selected is a position in the list, not a method number: a device that takes just
    // differential has method 1 at position 0.
    struct MethodCase {
        unsigned short methods;
        unsigned short current;
        std::vector<std::string> entries;
        int selected;
    };
    const MethodCase cases[] = {
        {0x3, 1, {"Singleend", "Differential"}, 1},
        {0x1, 0, {"Singleend"}, 0},
        {0x2, 1, {"Differential"}, 0},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.methods);
        // Both are set before the dialog runs, because Select probes the methods and builds the
        // list from the result.
        Board().methods = c.methods;
        Board().method = c.current;
        lib->calls.clear();
        CVanqDiagDlg dialog;
        Run(dialog, [&](Modal& m) {
            SelectEntry(m, 0);
            std::vector<std::string> entries;
            for (int i = 0; i < m.Count(IDC_AI_METHOD); ++i) entries.push_back(m.Item(IDC_AI_METHOD, i).str());
            EXPECT_EQ(entries, c.entries);
            EXPECT_EQ(m.Selection(IDC_AI_METHOD), c.selected);
        });
        EXPECT_EQ(Board().method, c.current) << "the device's own method is restored after probing";
    }
}

TEST_F(Panel, LoopbackTickedThenClearedSetsTheListsMethodAgain) {
    // All three methods, including loopback, which is what enables the check box. Loopback is not
    // an entry of the method list.
    Board().methods = 0x7;
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        ASSERT_TRUE(m.Enabled(IDC_LOOPBACK));
        EXPECT_FALSE(m.Checked(IDC_LOOPBACK));
        m.Click(IDC_LOOPBACK);
        EXPECT_EQ(Board().method, 2);
        EXPECT_EQ(m.Selection(IDC_AI_METHOD), 0) << "the list keeps showing single-ended";
        m.Click(IDC_LOOPBACK);
        // Clearing the box sends the method still selected in the list, here entry 0,
        // single-ended. The list therefore has to stay unchanged while loopback is on.
        EXPECT_EQ(Board().method, 0);
        EXPECT_EQ(m.Count(IDC_AI_CHANNEL), 16);
    });
}

TEST_F(Panel, RangeListsWithoutADefaultOrWithoutEntries) {
    // No default: entry 0. A channel whose range is the last entry: that entry.
    Board().aiRanges = {{0, 0}, {1, 0}, {150, 0}};
    // The range channel 3 already has on the device. Choosing that channel must select this range
    // in the list and rescale the chart to its limits, 1 to 5 V.
    Board().aiRange[3] = 150;
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        EXPECT_EQ(m.Selection(IDC_AI_RANGE), 0);
        m.Choose(IDC_AI_CHANNEL, 3);
        EXPECT_EQ(m.Selection(IDC_AI_RANGE), 2);
        EXPECT_FLOAT_EQ(Dlg(m).m_chart.yMaximum, 5.0f);
        EXPECT_FLOAT_EQ(Dlg(m).m_chart.yMinimum, 1.0f);
    });
    // A failing range query at index 0: an empty list, and range code 0 applied.
    lib->calls.clear();
    // An entry in fail makes the named function return that code until the entry is removed.
    lib->fail["RynGetDeviceInfo"] = 20091;
    CVanqDiagDlg second;
    Run(second, [&](Modal& m) {
        SelectEntry(m, 0);
        EXPECT_EQ(m.Count(IDC_AI_RANGE), 0);
    });
    const auto set = lib->Of("RynSetAiRange");
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set[0].args[2], 0);
}

TEST_F(Panel, AConversionFailureAsksWhetherToStopWithTheTimerHeld) {
    lib->fail["RynSingleAi"] = 21000;
    CVanqDiagDlg dialog;
    CString question;
    // Starts as true so that the check after Run also fails if the question never appears.
    bool timerDuringQuestion = true;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        // No: asked again at the next failure.
        mfc::testing::AnswerNextBox(IDNO, &question);
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(Dlg(m).m_bAiStopped, 0);
        // A callback is used in place of a ready answer because the timer has to be looked at
        // while the question is still open.
        mfc::testing::OnNextModal([&](Modal& box) {
            timerDuringQuestion = m.HasTimer(kPanelTimer);
            box.End(IDYES);
        });
        m.FireTimer(kPanelTimer);
        EXPECT_TRUE(m.HasTimer(kPanelTimer)) << "started again after the question";
        EXPECT_EQ(Dlg(m).m_bAiStopped, 1);
        // Yes: the reading stays off, 0.0000 and 0000, no conversion asked for, nothing plotted.
        const size_t mark = lib->calls.size();
        const long plotted = Dlg(m).m_chart.points;
        m.FireTimer(kPanelTimer);
        EXPECT_TRUE(Since(mark, "RynSingleAi").empty());
        EXPECT_EQ(m.Text(IDC_AI_VALUE), "  0.0000");
        EXPECT_EQ(m.Text(IDC_AI_CODE), " 0000 (hex)");
        EXPECT_EQ(Dlg(m).m_chart.points, plotted);
        // Select again starts the reading again.
        lib->fail.erase("RynSingleAi");
        // The same button releases and selects, so two clicks reopen the device. That clears the
        // stopped state; the failure was removed first, or the next tick would ask again.
        m.Click(IDC_SELECT);
        m.Click(IDC_SELECT);
        const size_t again = lib->calls.size();
        m.FireTimer(kPanelTimer);
        EXPECT_EQ(Since(again, "RynSingleAi").size(), 1u);
    });
    EXPECT_EQ(question, "error text 21000\n    code:21000\nIs an analog input stopped?");
    EXPECT_FALSE(timerDuringQuestion);
}

TEST_F(Panel, TheQuestionIsInJapaneseForAJapaneseUser) {
    mfc::testing::SetLanguage(mfc::kJapanese);
    lib->fail["RynSingleAi"] = 21000;
    CVanqDiagDlg dialog;
    CString question;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        EXPECT_EQ(m.Text(IDC_SELECT), "変更");
        mfc::testing::AnswerNextBox(IDYES, &question);
        m.FireTimer(kPanelTimer);
    });
    EXPECT_EQ(question, "error text 21000\n    code:21000\nアナログ入力の実行を中止しますか？");
}

TEST_F(Panel, ErrorBoxesHoldTheTimerAndAreNeverShownFor21043) {
    // 21043 is swallowed without a box and 25000 is shown, so one run covers both sides of the
    // rule.
    lib->fail["RynSetAiRange"] = 21043;
    lib->fail["RynPresetCnt"] = 25000;
    CVanqDiagDlg dialog;
    CString text;
    bool timerDuringBox = true;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);   // 21043 from the range set-up: no box
        mfc::testing::OnNextModal([&](Modal& box) {
            // The text is copied out of the box while it is open, for the check after Run.
            text = box.text;
            timerDuringBox = m.HasTimer(kPanelTimer);
            box.End(IDOK);
        });
        m.Click(IDC_CLEAR_COUNTER);
        EXPECT_TRUE(m.HasTimer(kPanelTimer));
    });
    EXPECT_EQ(text, "error text 25000\n    code:25000");
    EXPECT_FALSE(timerDuringBox);
}

TEST_F(Panel, ADeviceThatCannotBeOpenedGivesOneBoxAndIsAskedNothingAfterwards) {
    Board().initResult = 20003;
    CVanqDiagDlg dialog;
    CString text;
    Run(dialog, [&](Modal& m) {
        mfc::testing::AnswerNextBox(IDOK, &text);
        SelectEntry(m, 0);
        // The button follows the selection and not the success of the open: the entry counts as
        // selected while m_bOpen is 0, and the user must release it before choosing another.
        EXPECT_EQ(m.Text(IDC_SELECT), "Release");
        EXPECT_EQ(Dlg(m).m_bOpen, 0);
        EXPECT_EQ(Dlg(m).m_lInitResult, 20003);
        // Taken after Select, because the failed open is itself in the log. The five ticks must
        // add nothing to it.
        const size_t mark = lib->calls.size();
        for (int i = 0; i < 5; ++i) m.FireTimer(kPanelTimer);   // no boxes: none is scripted
        EXPECT_EQ(lib->calls.size(), mark) << "the tick asks a device that is not open nothing";
        m.Click(IDC_SELECT);   // Release: the failed Id's close is not shown either
        EXPECT_EQ(m.Text(IDC_SELECT), "Select");
    });
    EXPECT_EQ(text, "error text 20003\n    code:20003");
}

TEST_F(Panel, AfterReleaseTheSliderRestartsTheTimerButNothingIsAskedOfTheClosedDevice) {
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        m.Click(IDC_SELECT);
        EXPECT_FALSE(m.HasTimer(kPanelTimer));
        EXPECT_TRUE(m.Enabled(IDC_DEVICE_LIST));
        EXPECT_EQ(m.Text(IDC_MODEL), "");
        EXPECT_EQ(m.Count(IDC_AI_CHANNEL), 16) << "the panel keeps its contents until the next Select";
        // Moving the slider starts the timer whether or not a device is open, so it is the tick
        // that has to check for an open device before it calls the library.
        m.Slide(IDC_SPEED, 6);
        EXPECT_TRUE(m.HasTimer(kPanelTimer));
        const size_t mark = lib->calls.size();
        for (int i = 0; i < 5; ++i) m.FireTimer(kPanelTimer);
        EXPECT_EQ(lib->calls.size(), mark);
        // Another device rebuilds the panel.
        SelectEntry(m, 1);
        EXPECT_EQ(m.Text(IDC_MODEL), "BRD-136 Digital I/O Board");
        EXPECT_FALSE(m.Enabled(IDC_AI_CHANNEL));
        EXPECT_EQ(Dlg(m).m_nInterval, 100);
        m.Click(IDC_SELECT);
    });
    // Exit with the device released closes nothing more.
    const auto exits = lib->Of("RynExit");
    // One close for each of the two releases. A third would mean that closing the dialog closed an
    // Id already given back.
    EXPECT_EQ(exits.size(), 2u);
}

TEST_F(Panel, TheMeasureToolReleasesRunsAndWaitsForTheProgramThenOpensTheSameEntryAgain) {
    const std::string tool = ProgramsFolder() + "/VanqSpec";
    const std::string seen = ProgramsFolder() + "/seen.txt";
    {
        // The inner block closes the stream before the script is run: its text must be on disk,
        // and a file still open for writing may be refused execution.
        std::ofstream script(tool);
        // The delay comes before the output file is written, so the file exists after the click
        // only if the dialog waited. printf adds no newline, which lets the argument be compared
        // exactly.
        script << "#!/bin/sh\nsleep 0.2\nprintf '%s' \"$1\" > '" << seen << "'\n";
    }
    // A file made by ofstream has no execute permission.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    CVanqDiagDlg dialog;
    std::vector<std::string> order;
    Run(dialog, [&](Modal& m) {
        EXPECT_TRUE(m.Visible(IDC_MEASURE_TOOL));
        SelectEntry(m, 0);
        // Drops the calls of the first Select, so that order holds what the tool button caused.
        lib->calls.clear();
        const size_t handles = win32::OpenHandlesForTesting();
        m.Click(IDC_MEASURE_TOOL);
        EXPECT_TRUE(std::filesystem::exists(seen)) << "the dialog waited for the program";
        EXPECT_EQ(win32::OpenHandlesForTesting(), handles) << "the process's and its thread's handles are closed";
        EXPECT_EQ(m.Text(IDC_SELECT), "Release");
        EXPECT_EQ(Dlg(m).m_strDeviceName, "RYN000");
        // Collected inside Run, before closing the dialog adds its own RynExit. The open is
        // matched by its beginning because its logged name carries the device name after it.
        for (const auto& c : lib->calls)
            if (c.function == "RynExit" || c.function.rfind("RynInit", 0) == 0) order.push_back(c.function);
    });
    std::ifstream in(seen);
    // The extra parentheses keep this from being read as a function declaration.
    std::string argument((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(argument, "RYN000");
    EXPECT_EQ(order, (std::vector<std::string>{"RynExit", "RynInit RYN000"}));
    std::filesystem::remove(tool);
    // A file left behind would let the next run pass its exists check without any waiting.
    std::filesystem::remove(seen);
}

TEST_F(Panel, TheReportCommandWritesItsFileWithTheTimerRunningAndOpensIt) {
    const std::string path = ProgramsFolder() + "/VanqRep.txt";
    std::vector<std::string> opened;
    // Stands in for the shell calls. By the Windows convention a result above 32 means success, so
    // 42 lets both the search for a program and the opening succeed. The lambda holds a reference
    // to opened, so the hook is taken out before the test ends.
    win32::SetShellHookForTesting([&](const std::string& operation, const std::string& file, const std::string&, const std::string&) {
        opened.push_back(operation + " " + file);
        return INT_PTR(42);
    });
    CVanqDiagDlg dialog;
    bool ticking = false;
    CString title, name;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        mfc::testing::OnNextModal([&](Modal& file) {
            ticking = m.HasTimer(kPanelTimer);
            title = file.caption;
            name = file.file->DefaultName();
            file.ChooseFile(path);
        });
        m.Click(IDC_DIAGNOSIS);
        // A report that cannot be written: its box, and nothing opened.
        mfc::testing::OnNextModal([&](Modal& file) { file.ChooseFile("/nonexistent-folder/r.txt"); });
        // Answers are used in the order the boxes appear: the file dialog first, then the box
        // about the failed write.
        mfc::testing::AnswerNextBox(IDOK);
        m.Click(IDC_DIAGNOSIS);
    });
    win32::SetShellHookForTesting(nullptr);
    EXPECT_TRUE(ticking) << "the file dialog leaves the panel running";
    EXPECT_EQ(name, "VanqRep.txt");
    EXPECT_EQ(title, "A diagnostic result is saved at a file. ");
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_FALSE(line.empty());
    // The count also covers the second report: after a failed write the shell is not called at
    // all.
    ASSERT_EQ(opened.size(), 2u) << "found, then opened";
    EXPECT_EQ(opened[1], "open " + path);
    std::filesystem::remove(path);
}

TEST_F(Panel, AReportNoProgramOpensIsWrittenAndItsBoxSaysWhere) {
    const std::string path = ProgramsFolder() + "/VanqRep.txt";
    // No program for text files, and no "notepad.exe" either.
    win32::SetShellHookForTesting([](const std::string& operation, const std::string&, const std::string&, const std::string&) {
        // Results of 32 or less are failures: 31 means no program is associated with the file, 2
        // that the file was not found.
        return operation == "find" ? INT_PTR(31) : INT_PTR(2);
    });
    for (LANGID language : {LANGID(1033), LANGID(1041)}) {
        win32::SetUserLanguageForTesting(language);
        CVanqDiagDlg dialog;
        CString text;
        Run(dialog, [&](Modal& m) {
            mfc::testing::OnNextModal([&](Modal& file) { file.ChooseFile(path); });
            mfc::testing::AnswerNextBox(IDOK, &text);
            // Clicked without a Select, so the report can be written with no device open.
            m.Click(IDC_DIAGNOSIS);
        });
        EXPECT_TRUE(std::filesystem::exists(path));
        // The first line is English in both languages; the line that leads to the path is
        // translated.
        EXPECT_EQ(text, std::string("Can't open the report file!\n") +
                            (language == 1041 ? "レポートの保存先:" : "The report was written to:") + "\n" + path);
        // Removed after each language, or the second pass would find the first pass's file and
        // prove nothing.
        std::filesystem::remove(path);
    }
    // The language and the shell hook are global to the test program, so both are put back for the
    // tests that follow.
    win32::SetUserLanguageForTesting(0);
    win32::SetShellHookForTesting(nullptr);
}

}  // namespace

namespace {

using namespace diagtest;

class Lost : public ScriptedTest {};

// What fails when the device has gone: the conversion first, or (a board without inputs) a
// digital read.
TEST_F(Lost, ADeviceTheLibraryCannotReachStopsThePanelWithOneBoxAndSelectWorksAgain) {
    const std::pair<int, const char*> cases[] = {{0, "RynSingleAi"}, {1, "RynInputDiBit"}};
    for (const auto& [entry, failing] : cases) {
        SCOPED_TRACE(failing);
        lib->fail.clear();
        CVanqDiagDlg dialog;
        CString text;
        // entry and failing are structured bindings, which a lambda cannot capture by plain
        // reference before C++20, so they are captured as named copies.
        Run(dialog, [&, entry = entry, failing = failing](Modal& m) {
            SelectEntry(m, entry);
            // A good tick first, so the failure meets a panel that is already running.
            m.FireTimer(kPanelTimer);
            lib->fail[failing] = 20098;
            // With the device gone its close fails too, which sets up the check that Release stays
            // silent.
            lib->fail["RynExit"] = 20098;
            mfc::testing::AnswerNextBox(IDOK, &text);
            m.FireTimer(kPanelTimer);
            EXPECT_FALSE(m.HasTimer(kPanelTimer));
            // Other conversion errors, such as 21000, ask whether to stop the analog input. 20098
            // stops the whole panel instead and leaves this flag alone, so the next Select starts
            // reading normally.
            EXPECT_EQ(Dlg(m).m_bAiStopped, 0) << "no question was asked";
            m.Slide(IDC_SPEED, 7);   // the timer runs again, its ticks ask nothing
            const size_t mark = lib->calls.size();
            for (int i = 0; i < 5; ++i) m.FireTimer(kPanelTimer);
            EXPECT_EQ(lib->calls.size(), mark);
            m.Click(IDC_SELECT);   // Release: the failed close shows no second box
            // The device is back. This must come before SelectEntry, so that the reopened panel's
            // reads succeed.
            lib->fail.clear();
            SelectEntry(m, entry);
            const size_t again = lib->calls.size();
            m.FireTimer(kPanelTimer);
            EXPECT_GT(lib->calls.size(), again) << "the panel runs again after Select";
            m.Click(IDC_SELECT);
        });
        EXPECT_EQ(text, "error text 20098\n    code:20098");
    }
}

}  // namespace
