// The engines against the scripted library: the register traffic of steps, saving, restoring
// and factory values; the sampling conditions and the per-model defaults; the measurement by one
// conversion or averaged (its buffer, its time budget on a board that never ends sampling);
// output of a voltage; open and close; the hits and time-out of an automatic adjustment.
#include "CalFixture.h"

#include <climits>

namespace {

using caltest::CalTest;
using calscript::Call;

// The tests of this group open the device themselves, because some must first change the model or
// the device list, and the one on model defaults needs no open device.
class Engines : public CalTest {};

// One step and the traffic it must cause. start is planted in register item, and written is the
// value after the clamp to 0 to 255: offset 250 stepped by 16 makes 266 and is written as 255.
struct StepCase {
    const char* model;
    bool output;
    const char* operation;   // "offset", "mid", "gain"
    WORD start;
    short delta;
    WORD item;               // the register stepped
    WORD written;
};

// Output rows may name only "offset" and "gain": with output set, whatever is not "offset" goes to
// StepGain, so a "mid" row would test the gain instead.
LONG DoStep(const StepCase& c) {
    if (c.output) return std::string(c.operation) == "offset" ? g_Calib.m_AoCalib.StepOffset(c.delta) : g_Calib.m_AoCalib.StepGain(c.delta);
    const std::string op = c.operation;
    if (op == "offset") return g_Calib.m_AiCalib.StepOffset(c.delta);
    if (op == "mid") return g_Calib.m_AiCalib.StepMidRange(c.delta);
    return g_Calib.m_AiCalib.StepGain(c.delta);
}

TEST_F(Engines, StepsReadTheRegisterAndWriteItClampedByModelItemAndDirection) {
    // Model and item decide the register and the direction. BRD-141 turns the output offset round,
    // so 100 with delta 1 gives 99; BRD-136 turns both output items, so offset 250 with -16 makes
    // 266 and ends at 255. The sum needs more than a short: 250 plus 0x7FFF is 33017, which as a
    // short would be negative and clamp to 0 instead of 255.
    const StepCase cases[] = {
        {"BRD-114", false, "offset", 250, 16, 0, 255},
        {"BRD-114", false, "offset", 5, -16, 0, 0},
        {"BRD-114", false, "offset", 255, 1, 0, 255},
        {"BRD-114", false, "mid", 100, -1, 0, 99},
        {"BRD-114", false, "gain", 100, 1, 1, 101},
        {"BRD-137", false, "gain", 100, 1, 0, 101},
        {"BRD-142", false, "gain", 100, 1, 1, 101},
        {"BRD-114", true, "offset", 100, 1, 0, 101},
        {"BRD-114", true, "gain", 100, 16, 1, 116},
        {"BRD-141", true, "offset", 100, 1, 0, 99},
        {"BRD-136", true, "gain", 100, 16, 1, 84},
        {"BRD-136", true, "offset", 250, -16, 0, 255},
        {"BRD-142", true, "gain", 100, 1, 0, 101},
        {"BRD-137", true, "gain", 100, -1, 0, 99},
        {"BRD-137", true, "offset", 100, 1, 0, 101},
        // A step as large as the argument allows clamps the way it goes instead of wrapping.
        {"BRD-114", false, "offset", 250, 0x7FFF, 0, 255},
        {"BRD-114", false, "gain", 5, static_cast<short>(0x8000), 1, 0},
        {"BRD-141", true, "offset", 5, 0x7FFF, 0, 0},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.output ? " output " : " input ") + c.operation + " " + std::to_string(c.delta));
        // The model goes in before the open, and the Close at the end of the pass lets the next
        // row open the same device under another model.
        lib->devices[0].model = c.model;
        OpenDirect(0);
        g_Calib.m_AiCalib.m_Channel = g_Calib.m_AoCalib.m_Channel = 1;
        g_Calib.m_AiCalib.m_Range = g_Calib.m_AoCalib.m_Range = 50;
        auto& bank = c.output ? lib->Open().aoAdjust : lib->Open().aiAdjust;
        // The bank is emptied so that no value of an earlier row is left in it; only the register
        // that the row names holds its start value.
        bank.clear();
        bank[{1, 50, c.item}] = c.start;
        EXPECT_EQ(DoStep(c), 0);
        const std::string io = c.output ? "Ao" : "Ai";
        // The whole call list is compared, so a step is exactly one read and one write of the same
        // register. That holds also where the clamp changes nothing: 255 plus 1 still writes 255.
        EXPECT_EQ(lib->calls, (std::vector<Call>{{"RynGet" + io + "Adjustment", {1, 1, 50, c.item}},
                                                 {"RynSet" + io + "Adjustment", {1, 1, 50, c.item, c.written}}}));
        g_Calib.Close();
    }
}

TEST_F(Engines, AFailingReadWritesNothingAndAFailingWriteIsKept) {
    OpenDirect(0);
    // fail maps a function's name to the status it returns. The two engines get different
    // statuses, so that each m_lRet is seen to hold the failure of its own engine.
    lib->fail["RynGetAiAdjustment"] = 21400;
    EXPECT_EQ(g_Calib.m_AiCalib.StepOffset(1), 21400);
    EXPECT_EQ(g_Calib.m_AiCalib.m_lRet, 21400);
    lib->fail["RynGetAoAdjustment"] = 21401;
    EXPECT_EQ(g_Calib.m_AoCalib.StepGain(-1), 21401);
    EXPECT_EQ(g_Calib.m_AoCalib.m_lRet, 21401);
    EXPECT_TRUE(lib->Of("RynSetAiAdjustment").empty());
    EXPECT_TRUE(lib->Of("RynSetAoAdjustment").empty());

    // The failing reads must go first: with them in place StepOffset would return 21401 and never
    // reach the write that is to fail now.
    lib->fail.clear();
    lib->fail["RynSetAoAdjustment"] = 21402;
    EXPECT_EQ(g_Calib.m_AoCalib.StepOffset(1), 21402);
    EXPECT_EQ(g_Calib.m_AoCalib.m_lRet, 21402);
}

TEST_F(Engines, ArgumentsAtTheirEdgesGiveStatusesOnly) {
    OpenDirect(0);
    // As a short, 0x8000 is -32768, so the list holds both ends of the type, -1 and 0. Only
    // channel 0 with range 0 exists on this device; the other fifteen pairs must come back with a
    // nonzero status, whatever the delta is.
    const int edges[] = {-1, 0, 0x7FFF, 0x8000};
    for (int channel : edges) {
        for (int range : edges) {
            g_Calib.m_AiCalib.m_Channel = g_Calib.m_AoCalib.m_Channel = static_cast<short>(channel);
            g_Calib.m_AiCalib.m_Range = g_Calib.m_AoCalib.m_Range = static_cast<short>(range);
            for (int delta : edges) {
                const LONG ai = g_Calib.m_AiCalib.StepGain(static_cast<short>(delta));
                const LONG ao = g_Calib.m_AoCalib.StepOffset(static_cast<short>(delta));
                const bool real = channel == 0 && range == 0;
                EXPECT_EQ(ai == 0, real) << channel << " " << range;
                EXPECT_EQ(ao == 0, real) << channel << " " << range;
            }
            EXPECT_EQ(g_Calib.m_AiCalib.ResetRangeToFactory(static_cast<short>(range)) == 0, channel == 0 && range == 0);
            WORD value = 0xBEEF;
            EXPECT_EQ(g_Calib.m_AiCalib.GetGainValue(&value) == 0, channel == 0 && range == 0);
            // The pin texts and the target are called with the same edges, but their outcome is
            // not compared; the test asks only that they return.
            char text[kPinTextChars] = "untouched";
            g_DevInfo.GetAiPinText(static_cast<short>(channel), static_cast<short>(range), text);
            g_DevInfo.GetAoPinText(static_cast<short>(channel), text);
            LONG code = 0;
            double volts = 0;
            g_DevInfo.GetAiTarget(static_cast<short>(channel), static_cast<short>(range), &code, &volts);
        }
    }
}

TEST_F(Engines, SaveAndRestoreTakeItemsZeroThenOneAndStopAtTheFirstFailure) {
    OpenDirect(0);
    g_Calib.m_AiCalib.m_Channel = 2;
    g_Calib.m_AiCalib.m_Range = 1;
    lib->Open().aiAdjust[{2, 1, 0}] = 77;
    lib->Open().aiAdjust[{2, 1, 1}] = 88;
    g_Calib.m_AiCalib.SaveAdjustment();
    EXPECT_EQ(g_Calib.m_AiCalib.m_SavedOffset, 77);
    EXPECT_EQ(g_Calib.m_AiCalib.m_SavedGain, 88);
    // With the registers emptied, 77 and 88 in the writes below can come only from the saved
    // members. The arguments are the device's id, channel, range, item and value.
    lib->Open().aiAdjust.clear();
    lib->calls.clear();
    g_Calib.m_AiCalib.RestoreAdjustment();
    EXPECT_EQ(lib->calls, (std::vector<Call>{{"RynSetAiAdjustment", {1, 2, 1, 0, 77}}, {"RynSetAiAdjustment", {1, 2, 1, 1, 88}}}));

    lib->calls.clear();
    // The failure meets item 0, the first of the two writes, so a single call shows that item 1
    // was not tried.
    lib->fail["RynSetAoAdjustment"] = 21500;
    g_Calib.m_AoCalib.RestoreAdjustment();
    EXPECT_EQ(lib->Of("RynSetAoAdjustment").size(), 1u);
    EXPECT_EQ(g_Calib.m_AoCalib.m_lRet, 21500);
}

TEST_F(Engines, FactoryValuesOfOneRangeComeBackForTheEnginesChannel) {
    OpenDirect(0);
    g_Calib.m_AoCalib.m_Channel = 1;
    // The range is an argument but the channel is the engine's own. Comparing the whole map shows
    // that both items of channel 1 came back and that no other register was written.
    lib->Open().aoFactory[{1, 50, 0}] = 11;
    lib->Open().aoFactory[{1, 50, 1}] = 22;
    EXPECT_EQ(g_Calib.m_AoCalib.ResetRangeToFactory(50), 0);
    EXPECT_EQ(lib->Open().aoAdjust, (std::map<calscript::Register, WORD>{{{1, 50, 0}, 11}, {{1, 50, 1}, 22}}));
}

TEST_F(Engines, ConditionsAreSetInOrderAndStopAtTheFirstFailure) {
    OpenDirect(0);
    CAiCalib& ai = g_Calib.m_AiCalib;
    ai.m_Channel = 3;
    ai.m_Range = 1;
    ai.m_InputMethod = 1;
    ai.m_lStopTimes = 500;
    ai.ApplyConditions();
    // Without sequence mode the device samples from channel 0 up, so channel 3 needs four
    // channels. The order counts, because the first failure leaves the later conditions unset.
    EXPECT_EQ(lib->calls, (std::vector<Call>{{"RynSetAiChannels", {1, 4}},
                                             {"RynSetAiRange", {1, 3, 1}},
                                             {"RynSetAiInputMethod", {1, 1}},
                                             {"RynSetAiStopTimes", {1, 500}},
                                             {"RynSetAiSamplingClock", {1, 80000}}}));
    lib->calls.clear();
    // Sequence mode replaces the channel count by one sequence entry: place 0 holds channel 3. The
    // clock goes to the library multiplied by 1000, so 2.5 is passed as 2500.
    ai.m_bSequence = 1;
    ai.m_fClock = 2.5f;
    ai.ApplyConditions();
    EXPECT_EQ(lib->calls.front(), (Call{"RynSetAiChannelSequence", {1, 0, 3}}));
    EXPECT_EQ(lib->calls.back(), (Call{"RynSetAiSamplingClock", {1, 2500}}));

    lib->calls.clear();
    lib->fail["RynSetAiInputMethod"] = 21300;
    ai.ApplyConditions();
    EXPECT_EQ(lib->Names(), (std::vector<std::string>{"RynSetAiChannelSequence", "RynSetAiRange", "RynSetAiInputMethod"}));
    EXPECT_EQ(ai.m_lRet, 21300);
}

TEST_F(Engines, ModelDefaultsSetTheListedModelsAndKeepTheOthers) {
    struct Case {
        const char* model;
        LONG stopTimes, sequence;
        float clock;
        bool listed;
    };
    // Listed rows carry the model's own values, unlisted ones the values planted before the call.
    // The name is compared whole: "BRD-114" followed by more text is not BRD-114 and keeps 7, 0
    // and 9.
    const Case cases[] = {
        {"BRD-114", 1000, 1, 2.0f, true},  {"BRD-150", 1000, 1, 2.0f, true},   {"BRD-144", 1000, 1, 1.0f, true},
        {"BRD-143", 1000, 1, 10.0f, true}, {"BRD-106", 100, 0, 50.0f, true},   {"BRD-148", 100, 0, 50.0f, true},
        {"BRD-120", 2000, 0, 1.0f, true},  {"BRD-137", 100, 0, 2.0f, true},    {"BRD-173", 7, 0, 9.0f, false},
        {"BRD-114 Analog I/O Board", 7, 0, 9.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CAiCalib& ai = g_Calib.m_AiCalib;
        // The planted stop times and clock, 7 and 9, occur in no listed row, so a default that was
        // not loaded cannot pass for one that was.
        ai.m_lStopTimes = 7;
        ai.m_bSequence = 0;
        ai.m_fClock = 9.0f;
        ai.m_Channel = ai.m_Range = ai.m_InputMethod = 1;
        ai.m_SavedGain = ai.m_SavedOffset = 5;
        g_DevInfo.SetDevice(c.model, 1);
        ai.LoadModelDefaults();
        EXPECT_EQ(ai.m_lStopTimes, c.stopTimes);
        EXPECT_EQ(ai.m_bSequence, c.sequence);
        EXPECT_EQ(ai.m_fClock, c.clock);
        EXPECT_EQ(ai.m_Channel, c.listed ? 0 : 1);
        EXPECT_EQ(ai.m_Range, c.listed ? 0 : 1);
        EXPECT_EQ(ai.m_InputMethod, c.listed ? 0 : 1);
        // The saved adjustment is cleared for unlisted models too, although their sampling members
        // stay as they were.
        EXPECT_EQ(ai.m_SavedGain + ai.m_SavedOffset, 0);
    }
}

class Measurement : public CalTest {
protected:
    void SetUp() override {
        CalTest::SetUp();
        // Each channel reads a code of its own, 1000 plus 100 times its number, so an averaged
        // code tells which channel was taken: 1500 can only be channel 5.
        for (int ch = 0; ch < 32; ++ch) lib->devices[0].aiCode[ch] = 1000 + 100 * static_cast<DWORD>(ch);
        OpenDirect(0);
        ai().m_Range = 0;
    }
    static CAiCalib& ai() { return g_Calib.m_AiCalib; }
};

TEST_F(Measurement, OneStopTimeMakesOneSingleConversion) {
    // One stop time takes the path without the sampling buffer: RynSingleAi alone, then the
    // resolution for the volts, with no start, status query or stop. On failure the caller's code
    // stays as it was, here 5.
    ai().m_lStopTimes = 1;
    ai().m_Channel = 2;
    LONG code = 0;
    double volts = 0;
    EXPECT_EQ(ai().Measure(&code, &volts), 0);
    EXPECT_EQ(code, 1200);
    EXPECT_FLOAT_EQ(static_cast<float>(volts), CDeviceInfo::CodeToVolts(10, -10, 16, 1200));
    EXPECT_EQ(lib->Names(), (std::vector<std::string>{"RynSingleAi", "RynGetAiResolution"}));

    lib->fail["RynSingleAi"] = 21200;
    code = 5;
    EXPECT_EQ(ai().Measure(&code, &volts), 21200);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(ai().m_lRet, 21200);
}

TEST_F(Measurement, SequenceModeAveragesTheChannelAlone) {
    ai().m_bSequence = 1;
    ai().m_Channel = 5;
    ai().m_lStopTimes = 4;
    ai().ApplyConditions();
    // The calls of ApplyConditions are dropped, so that the count and the arguments below belong
    // to Measure alone.
    lib->calls.clear();
    LONG code = 0;
    double volts = 0;
    EXPECT_EQ(ai().Measure(&code, &volts), 0);
    EXPECT_EQ(code, 1500);
    const auto names = lib->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "RynStartAi"), 1);
    EXPECT_EQ(lib->Of("RynGetAiSamplingData"), (std::vector<Call>{{"RynGetAiSamplingData", {1, 4}}}));
}

TEST_F(Measurement, WithoutSequenceChannelsZeroToTheChannelAreSampledAndItsColumnAveraged) {
    // Six rows of channels 0 to 3 are sampled and column 3 is averaged, giving 1300. An average
    // over whole rows would give 1150, and a wrong column another round hundred.
    ai().m_Channel = 3;
    ai().m_lStopTimes = 6;
    ai().ApplyConditions();
    EXPECT_EQ(lib->Of("RynSetAiSamplingClock"), (std::vector<Call>{{"RynSetAiSamplingClock", {1, 80000}}}));
    LONG code = 0;
    double volts = 0;
    EXPECT_EQ(ai().Measure(&code, &volts), 0);
    EXPECT_EQ(code, 1300);
}

TEST_F(Measurement, NoSamplesKeepTheCodeAndStillConvertIt) {
    ai().m_lStopTimes = 0;
    ai().ApplyConditions();
    // With nothing to average the code passed in is the one converted: 32768 is the middle of 16
    // bits, so on the range from -10 to 10 it gives 0 V. volts starts at 1 to show that it is
    // written.
    LONG code = 32768;
    double volts = 1;
    EXPECT_EQ(ai().Measure(&code, &volts), 0);
    EXPECT_EQ(code, 32768);
    EXPECT_EQ(volts, 0.0);
}

TEST_F(Measurement, AnOffsetStepMovesTheCodeItsWay) {
    ai().m_bSequence = 1;
    ai().m_Channel = 1;
    ai().m_lStopTimes = 10;
    ai().ApplyConditions();
    LONG before = 0, after = 0;
    double volts = 0;
    ASSERT_EQ(ai().Measure(&before, &volts), 0);
    ASSERT_EQ(ai().StepOffset(3), 0);
    ASSERT_EQ(ai().Measure(&after, &volts), 0);
    EXPECT_EQ(after, before + 3);
}

TEST_F(Measurement, ABoardThatNeverEndsSamplingIsStoppedAfterTheBudgetWithAStatusOfItsOwn) {
    lib->Open().neverEnds = true;
    ai().m_bSequence = 1;
    ai().m_lStopTimes = 10;
    // The small margin keeps the test short, since Measure polls until its time budget is used up
    // before it stops the unit.
    ai().m_dwWaitMargin = 20;
    ai().ApplyConditions();
    lib->calls.clear();
    LONG code = 7;
    double volts = 0;
    EXPECT_EQ(ai().Measure(&code, &volts), CALF_ERR_SAMPLING_TIMEOUT);
    EXPECT_EQ(ai().m_lRet, CALF_ERR_SAMPLING_TIMEOUT);
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(lib->Open().running) << "the unit is stopped";
    EXPECT_EQ(lib->Names().back(), "RynStopAi");
    // After a time-out RynStopAi is the last call and the samples are not fetched, which is why
    // code keeps its 7.
    EXPECT_TRUE(lib->Of("RynGetAiSamplingData").empty());
    EXPECT_EQ(g_Calib.GetErrorText(CALF_ERR_SAMPLING_TIMEOUT), "Sampling did not end in time; it was stopped.");
    EXPECT_EQ(g_Calib.GetErrorText(21000), "error text 21000");

    // The next measurement of a board that ends its sampling works.
    lib->Open().neverEnds = false;
    EXPECT_EQ(ai().Measure(&code, &volts), 0);
    EXPECT_EQ(code, 1000);
}

TEST_F(Measurement, StopTimesAtTheirEdgesAndWiderRowsStayInsideTheBuffer) {
    struct Case {
        LONG stopTimes;
        bool sequence;
        WORD sampled;   // rows the board writes this wide; 0: as asked
        LONG result;
    };
    // Zero and negative stop times still start the unit once and succeed; only a count too large
    // for the buffer is refused, before any start. The rows with 32 make the board write wider
    // rows than were asked for, which the buffer must hold even at 5000 rows.
    const Case cases[] = {
        {0, true, 0, 0},        {-1, true, 0, 0},     {5000, true, 0, 0},    {5001, false, 0, 0},
        {0x7FFFFFFF, true, 0, CALF_ERR_TOO_MANY_SAMPLES}, {INT32_MIN, false, 0, 0},
        {5000, false, 32, 0},   {4, true, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stopTimes) + (c.sequence ? " sequence" : "") + " rows " + std::to_string(c.sampled));
        ai().m_lStopTimes = c.stopTimes;
        ai().m_bSequence = c.sequence ? 1 : 0;
        ai().m_Channel = 3;
        ai().ApplyConditions();
        lib->Open().sampledChannels = c.sampled;
        lib->calls.clear();
        LONG code = 0;
        double volts = 0;
        EXPECT_EQ(ai().Measure(&code, &volts), c.result);
        const auto names = lib->Names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "RynStartAi"), c.result == 0 ? 1 : 0);
    }
}

TEST_F(Measurement, AFailingCallEndsTheMeasurementWithItsCode) {
    for (const char* function : {"RynResetAiMemory", "RynStartAi", "RynGetAiStatus", "RynGetAiSamplingData", "RynGetAiMaxChannels"}) {
        SCOPED_TRACE(function);
        // The map is replaced and not added to, so one function fails in each pass. The stop times
        // must stay other than 1 here, or Measure would take the single conversion and never call
        // RynStartAi.
        lib->fail = {{function, 21999}};
        LONG code = 3;
        double volts = 0;
        EXPECT_EQ(ai().Measure(&code, &volts), 21999);
        EXPECT_EQ(ai().m_lRet, 21999);
        EXPECT_EQ(code, 3);
    }
}

TEST_F(Engines, OutputVoltsWritesTheCodeOfTheVoltageOnTheChannel) {
    OpenDirect(0);
    CAoCalib& ao = g_Calib.m_AoCalib;
    ao.m_Channel = 1;
    ao.m_Range = 50;
    DWORD code = 0;
    // Range 50 runs from 0 to 10 V in 12 bits, so 5 V is half of 4096, code 2048. 11 V lies above
    // the range and is held at the top code, 4095.
    EXPECT_EQ(ao.OutputVolts(5.0, &code), 0);
    EXPECT_EQ(code, 2048u);
    EXPECT_EQ(lib->Of("RynSingleAo"), (std::vector<Call>{{"RynSingleAo", {1, 1, 2048}}}));
    EXPECT_EQ(ao.OutputVolts(11.0, &code), 0);
    EXPECT_EQ(code, 4095u);
    lib->fail["RynSingleAo"] = 22000;
    EXPECT_EQ(ao.OutputVolts(1.0, &code), 22000);
    EXPECT_EQ(ao.m_lRet, 22000);
}

TEST_F(Engines, OpenFindsTheModelAmongTheFirst127NamesAndCloseClearsEvenWhenItFails) {
    // After the loop and the erase, RYN000 stands at the head of the list. RYN126 is then the last
    // of the first 127 names, and RYN128 lies beyond them: it opens, but its model stays empty.
    for (int i = 0; i < 130; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "RYN%03d", i);
        lib->devices.push_back(caltest::Board(name, "BRD-106", 16, 0));
    }
    lib->devices.erase(lib->devices.begin(), lib->devices.begin() + 3);
    lib->devices[0].model = "BRD-114";
    ASSERT_EQ(g_Calib.Open("RYN000"), 0);
    EXPECT_STREQ(g_Calib.m_szDevice, "BRD-114");
    EXPECT_EQ(g_Calib.m_AiCalib.m_Id, 1);
    g_Calib.Close();

    EXPECT_EQ(g_Calib.Open("RYN128"), 0) << "past the first 127 names";
    EXPECT_STREQ(g_Calib.m_szDeviceName, "RYN128");
    EXPECT_STREQ(g_Calib.m_szDevice, "");
    EXPECT_EQ(g_Calib.m_Id, 1);

    // A failing RynExit is reported by Close and kept in m_lRet, yet the names and the ids of both
    // engines are cleared, so the program does not go on with a handle it has given up.
    lib->fail["RynExit"] = 20097;
    EXPECT_EQ(g_Calib.Close(), 20097);
    EXPECT_EQ(g_Calib.m_lRet, 20097);
    EXPECT_STREQ(g_Calib.m_szDeviceName, "");
    EXPECT_EQ(g_Calib.m_Id, 0);
    EXPECT_EQ(g_Calib.m_AoCalib.m_Id, 0);

    lib->fail.clear();
    EXPECT_EQ(g_Calib.Open("NOSUCH"), 20096);
    EXPECT_EQ(g_Calib.m_Id, 0) << "a failed open changes nothing";
    EXPECT_STREQ(g_Calib.m_szDeviceName, "");
}

class AutoAdjustment : public CalTest {
protected:
    void TearDown() override {
        // The time set by the test outlives it unless cleared, and later tests would then run on a
        // clock that stands still.
        win32::ClearTimeOfDayForTesting();
        CalTest::TearDown();
    }
};

TEST_F(AutoAdjustment, FiveHitsEndItAndTwentySecondsTimeItOutAlsoWhereTheClockWraps) {
    CAiAutoCalib adjust;
    // Milliseconds since 1970 whose low 32 bits are 1 s short of 2^31 and 2^32.
    const long long beforeSignWrap = (1797LL << 32) + 0x7FFFFFFFLL - 1000;
    const long long beforeWrap = (1797LL << 32) + 0xFFFFFFFFLL - 1000;
    for (long long at : {1797469323456LL, beforeSignWrap, beforeWrap}) {
        SCOPED_TRACE(at);
        win32::SetTimeOfDayForTesting(at);
        // One object serves all three passes, so Start must take a fresh start time: the pass
        // before ended well past its time-out.
        adjust.Start();
        for (int i = 0; i < 4; ++i) adjust.AddHit();
        EXPECT_FALSE(adjust.IsDone());
        adjust.AddHit();
        EXPECT_TRUE(adjust.IsDone());
        adjust.ClearHits();
        EXPECT_FALSE(adjust.IsDone());

        // The limit is reached at 20000 ms exactly: 19999 is still in time, one more is not. From
        // 1 s before a wrap, these steps carry the clock across it, so elapsed time must come out
        // right on both sides.
        win32::MoveTimeOfDayForTesting(19999);
        EXPECT_FALSE(adjust.IsTimedOut());
        win32::MoveTimeOfDayForTesting(1);
        EXPECT_TRUE(adjust.IsTimedOut());
        win32::MoveTimeOfDayForTesting(100000);
        EXPECT_TRUE(adjust.IsTimedOut());
    }
}

}  // namespace
