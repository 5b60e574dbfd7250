// The timing program against a scripted library: the start (the counter's frequency by 2^20,
// no counter, no device, at most 16 devices, the command line's device in any case), the device
// set-up (buttons by channel counts and trial calls, N and the bulk clock by device type and
// model), each timed call (N + 1 calls, the result and failure formats, the device closed after
// it), and the two bulk tests (block counts, the samples asked for, a run that never ends or
// whose status fails).
#include "SpecFixture.h"
#include "SpecScripted.h"

#include <filesystem>
#include <regex>

namespace {

using namespace spectest;
using specscript::Call;
using specscript::CallsOf;
using specscript::Device;
using specscript::TheScript;

// Each test drives the real dialog against a scripted library that starts from the same three
// devices, so list positions 0, 1 and 2 mean BRD-114, BRD-116 and BRD-119 unless the test replaces
// them. The dialog reads the script while it starts, so whatever must shape the start is set
// before Run, and whatever must affect only a later click is set inside it.
class Timing : public SpecTest {
protected:
    void SetUp() override {
        SpecTest::SetUp();
        specscript::Reset();
        // None of the three is given a type here, and the tests below rely on position 0 being
        // timed 10000 times with a bulk clock of 10 us, as a BRD-114 that is not a USB device is.
        TheScript().devices = {{"RYN000", "BRD-114"}, {"RYN001", "BRD-116"}, {"RYN002", "BRD-119"}};
    }
    void TearDown() override {
        // Checked after the test body, so a handler that returns early on an error without RynExit
        // fails here, whichever test took that path.
        EXPECT_EQ(TheScript().openIds, 0) << "every handler closes the device it opened";
        // The missing-counter switch is put back here and not in the test that sets it, so that
        // the next test finds a counter even when that one fails.
        win32::SetPerformanceCounterMissingForTesting(false);
        SpecTest::TearDown();
    }
};

TEST_F(Timing, TheCounterFrequencyIsShownDividedByTwoToTheTwentieth) {
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Caption(), "VANQSPEC");
        EXPECT_EQ(m.Text(IDC_FREQUENCY), "9.536743 MHz");   // 10,000,000 counts a second
        // 10,000,000 is below 2^24, so a float holds it exactly and the equality is not subject to
        // rounding.
        EXPECT_EQ(dialog.m_fFrequency, 10000000.0f);
        EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 3);
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 1), "RYN001 BRD-116");
        EXPECT_EQ(m.Selection(IDC_DEVICE_LIST), 0);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "");   // the set-up clears text 3
    });
}

TEST_F(Timing, WithoutACounterTextOneIsShownAndNoDeviceIsListedOrOpened) {
    win32::SetPerformanceCounterMissingForTesting(true);
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Text(IDC_INFORMATION), "There is no clock source which can be used on the PC");
        EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 0);
    });
    // The start returns before the first name query, so not even RynQueryDeviceName may appear
    // among the calls.
    EXPECT_TRUE(TheScript().calls.empty());
}

// The handlers are called directly, because three separate checks are meant: MeasureCall's own,
// the one in SelectedForBulk, and that of the selection change. K keeps its default of 1, so the
// bulk test passes the range check and gets as far as the missing device.
TEST_F(Timing, NoDeviceShowsTextTwoAndEveryTestWantsAChoice) {
    TheScript().devices.clear();
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Text(IDC_INFORMATION), "There is no device");
        // A test with no device chosen says so and opens nothing.
        dialog.OnSingleAi();
        EXPECT_EQ(m.Text(IDC_INFORMATION), "A device isn't chosen");
        dialog.OnAiSamplingData();
        EXPECT_EQ(m.Text(IDC_INFORMATION), "A device isn't chosen");
        dialog.OnSelchangeDevice();
        EXPECT_EQ(m.Text(IDC_INFORMATION), "A device isn't chosen");
    });
    EXPECT_TRUE(CallsOf("RynInit").empty());
}

TEST_F(Timing, SeventeenDevicesListSixteen) {
    TheScript().devices.clear();
    // The names run from RYN000 to RYN016. The listing stops at kMaxSpecDevices, which is also the
    // size of the name and model arrays, so RYN015 is the last entry and RYN016 is left out.
    for (int i = 0; i < 17; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "RYN%03d", i);
        TheScript().devices.push_back({name, "BRD-116"});
    }
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 16);
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 15), "RYN015 BRD-116");
    });
}

// The whole command line is compared with the device name, ignoring case only. "RYN001 " with its
// trailing blank is therefore no match and falls back to position 0, as does a name that is not
// listed.
TEST_F(Timing, TheCommandLinesDeviceInAnyCaseIsPreselectedElseTheFirst) {
    for (const auto& [line, selected] : std::vector<std::pair<const char*, int>>{
             {"ryn002", 2}, {"RYN001", 1}, {"Ryn001", 1}, {"RYN001 ", 0}, {"RYN009", 0}, {"", 0}}) {
        // The command line is set before the dialog runs, because OnInitDialog reads it once while
        // it fills the list.
        App().SetCommandLine(line);
        CVanqSpecDlg dialog;
        Run(dialog, [&](Modal& m) { EXPECT_EQ(m.Selection(IDC_DEVICE_LIST), selected) << '"' << line << '"'; });
    }
}

// The rows pin the order of the rules. Device type 3 wins over the model, so a BRD-114 of type 3
// gets 500 calls and 300 us, while the same model of type 1 gets 10000 and the table's 10 us. A
// trailing blank or another case misses the table and gives 100 us.
TEST_F(Timing, RepeatsAndBulkClockFollowTheDeviceTypeAndTheExactModel) {
    struct Row {
        const char* model;
        short type;
        int repeat;
        float clock;
    } rows[] = {
        {"BRD-114", 3, 500, 300},   {"Demo Device", 5, 10000, 1}, {"BRD-101", 1, 10000, 10}, {"BRD-108", 1, 10000, 10},
        {"BRD-103", 1, 10000, 1},   {"BRD-110", 1, 10000, 1},      {"BRD-114", 1, 10000, 10}, {"BRD-149", 1, 10000, 10},
        {"BRD-116", 1, 10000, 100}, {"BRD-114 ", 1, 10000, 100},   {"brd-114", 1, 10000, 100},
    };
    for (const Row& row : rows) {
        TheScript().devices = {{"RYN000", row.model, row.type}};
        CVanqSpecDlg dialog;
        // An empty body is enough: the start selects the only device and runs its set-up, which
        // leaves the repeat count and the clock in the dialog's fields.
        Run(dialog, [](Modal&) {});
        EXPECT_EQ(dialog.m_nRepeat, row.repeat) << row.model << " type " << row.type;
        EXPECT_EQ(dialog.m_fAiClock, row.clock) << row.model << " type " << row.type;
    }
}

TEST_F(Timing, ButtonsAreOfferedByChannelCountsAndByTheTrialCallsThatAnswer) {
    TheScript().devices = {{"RYN000", "BRD-116"}, {"RYN001", "BRD-114"}};
    // The first device is the one preselected, so its script decides the buttons. No analog input
    // channels turns off that list and its three buttons, four output channels keep the other side
    // on, and the refused digital output turns off both output buttons.
    TheScript().devices[0].aiChannels = 0;
    TheScript().devices[0].aoChannels = 4;
    TheScript().devices[0].digitalOutput = false;
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        for (int id : {IDC_AI_CHANNELS, IDC_SINGLE_AI, IDC_MULTI_AI, IDC_AI_SAMPLING_DATA, IDC_OUTPUT_DO_BIT, IDC_OUTPUT_DO_BYTE})
            EXPECT_FALSE(m.Enabled(id)) << id;
        for (int id : {IDC_AO_CHANNELS, IDC_SINGLE_AO, IDC_MULTI_AO, IDC_AO_SAMPLING_DATA, IDC_INPUT_DI_BIT, IDC_INPUT_DI_BYTE})
            EXPECT_TRUE(m.Enabled(id)) << id;
        EXPECT_EQ(m.Count(IDC_AO_CHANNELS), 4);
        // The entries count from 1 while positions count from 0, so position 3 reads "4".
        EXPECT_EQ(m.Item(IDC_AO_CHANNELS, 3), "4");
        EXPECT_EQ(m.Selection(IDC_AO_CHANNELS), 0);
    });
    // The output trials put 0 on bit 0 and port 0.
    EXPECT_EQ(CallsOf("RynOutputDoBit"), (std::vector<Call>{{"RynOutputDoBit", {1, 0, 0}}}));
    // The trial is recorded although the script refuses it, and exactly one call of each kind
    // shows that the set-up does not try again.
    EXPECT_EQ(CallsOf("RynOutputDoByte"), (std::vector<Call>{{"RynOutputDoByte", {1, 0, 0}}}));
}

// N + 1 is one trial call, whose result is checked, and N timed calls: 10001 for the preselected
// device. The leading 1 in the arguments is the Id of the opened device, which is again 1 for each
// button because the handler before it closed its own.
TEST_F(Timing, EachButtonMakesNPlusOneCallsOfItsFunctionAndShowsItsResult) {
    struct Row {
        int button;
        const char* function;
        std::vector<long long> args;
    } rows[] = {
        {IDC_SINGLE_AI, "RynSingleAi", {1, 0}},      {IDC_MULTI_AI, "RynMultiAi", {1, 3}},
        {IDC_SINGLE_AO, "RynSingleAo", {1, 0, 0}},   {IDC_MULTI_AO, "RynMultiAo", {1, 2, 0}},
        {IDC_INPUT_DI_BIT, "RynInputDiBit", {1, 0}}, {IDC_INPUT_DI_BYTE, "RynInputDiByte", {1, 0}},
        {IDC_OUTPUT_DO_BIT, "RynOutputDoBit", {1, 0, 0}}, {IDC_OUTPUT_DO_BYTE, "RynOutputDoByte", {1, 0, 0}},
    };
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        // Position 2 stands for 3 channels and position 1 for 2, which are the counts expected for
        // RynMultiAi and RynMultiAo in the rows above.
        m.Choose(IDC_AI_CHANNELS, 2);
        m.Choose(IDC_AO_CHANNELS, 1);
        for (const Row& row : rows) {
            // Cleared for each row, because the set-up has already opened the device once and made
            // one call of each of the four digital functions, which would spoil the counts.
            TheScript().calls.clear();
            m.Click(row.button);
            const auto calls = CallsOf(row.function);
            EXPECT_EQ(calls.size(), size_t(dialog.m_nRepeat + 1)) << row.function;
            EXPECT_TRUE(!calls.empty() && calls.front().args == row.args) << row.function;
            EXPECT_EQ(CallsOf("RynInit").size(), 1u) << row.function;
            EXPECT_EQ(CallsOf("RynExit").size(), 1u) << row.function;
            // The speed depends on the machine, so only the form of the line is matched: a number
            // with exactly two decimals between the fixed words.
            const std::string line = m.Text(IDC_INFORMATION).str();
            EXPECT_TRUE(std::regex_match(line, std::regex(std::string(row.function) + " an executive speed is [0-9]+\\.[0-9]{2} micro second")))
                << line;
        }
    });
    // Ties the N + 1 above to a fixed number; without it the loop would also pass with a wrong
    // repeat count.
    EXPECT_EQ(dialog.m_nRepeat, 10000);
}

TEST_F(Timing, AFailingTrialShowsTheFailureFormatAndTimesNothing) {
    // Both functions are analog calls that the device set-up does not make. The failures can
    // therefore be in place from the start, and a count of 1 after the click is the trial alone,
    // without clearing the calls first.
    TheScript().failing = {{"RynSingleAi", 21001}, {"RynMultiAo", 23041}};
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_SINGLE_AI);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynSingleAi : error 21001");
        EXPECT_EQ(CallsOf("RynSingleAi").size(), 1u);
        m.Click(IDC_MULTI_AO);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynMultiAo : error 23041");
        EXPECT_EQ(CallsOf("RynMultiAo").size(), 1u);
    });
}

TEST_F(Timing, AFailedOpenShowsAsTheFailureOfTheTrialCall) {
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        // Set only once the dialog is up: a failing RynInputDiByte during the set-up would have
        // disabled the button that is clicked next.
        TheScript().failing = {{"RynInit", 20100}, {"RynInputDiByte", 20097}};
        m.Click(IDC_INPUT_DI_BYTE);
        // The code shown is the trial's 20097 and not the open's 20100, because MeasureCall does
        // not look at what RynInit returns.
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynInputDiByte : error 20097");
        TheScript().failing.clear();
    });
}

TEST_F(Timing, BlockCountsOutsideOneTo256AreRefusedBeforeAnyCall) {
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        // Drops the open made by the device set-up, so that the check after Run sees only what the
        // refused tests did.
        TheScript().calls.clear();
        // The values lie just outside both ends of the range, with a negative one that is still a
        // readable integer. Each passes the field exchange and is refused by the range check,
        // which comes before the device is opened.
        for (const char* blocks : {"0", "257", "-1"}) {
            m.Type(IDC_AI_BLOCKS, blocks);
            m.Click(IDC_AI_SAMPLING_DATA);
            EXPECT_EQ(m.Text(IDC_INFORMATION), "Set it up in the range of 1 - 256") << blocks;
            m.Type(IDC_AO_BLOCKS, blocks);
            m.Click(IDC_AO_SAMPLING_DATA);
            EXPECT_EQ(m.Text(IDC_INFORMATION), "Set it up in the range of 1 - 256") << blocks;
        }
        // Not a number: the layer's box, and the test does not run.
        m.Type(IDC_AI_BLOCKS, "many");
        CString box;
        // The answer is queued before the click, because the box appears inside the click's own
        // field exchange.
        mfc::testing::AnswerNextBox(IDOK, &box);
        m.Click(IDC_AI_SAMPLING_DATA);
        EXPECT_EQ(box, "Please enter an integer.");
        // Both block fields are read in one exchange, so text that is not a number left in this
        // one would make later exchanges fail too.
        m.Type(IDC_AI_BLOCKS, "1");
    });
    EXPECT_TRUE(CallsOf("RynInit").empty());
}

TEST_F(Timing, TheBulkInputAsksForKTimes1024LessOneSamplesAndReadsThemAll) {
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        // The largest and the smallest K: 256 x 1024 - 1 = 262143 and 1 x 1024 - 1 = 1023. The
        // same number must appear as the stop count and as the count read back.
        for (const auto& [blocks, samples] : std::vector<std::pair<const char*, long long>>{{"256", 262143}, {"1", 1023}}) {
            TheScript().calls.clear();
            m.Type(IDC_AI_BLOCKS, blocks);
            m.Click(IDC_AI_SAMPLING_DATA);
            EXPECT_EQ(CallsOf("RynSetAiChannels"), (std::vector<Call>{{"RynSetAiChannels", {1, 1}}}));
            EXPECT_EQ(CallsOf("RynSetAiStopTimes"), (std::vector<Call>{{"RynSetAiStopTimes", {1, samples}}}));
            // The script records the clock as a whole number a thousand times the microseconds, so
            // 10 us appears as 10000.
            EXPECT_EQ(CallsOf("RynSetAiSamplingClock"), (std::vector<Call>{{"RynSetAiSamplingClock", {1, 10000}}}));   // 10 us
            EXPECT_TRUE(CallsOf("RynSetAiMemorySize").empty());
            EXPECT_EQ(CallsOf("RynGetAiSamplingData"), (std::vector<Call>{{"RynGetAiSamplingData", {1, samples}}}));
            const std::string line = m.Text(IDC_INFORMATION).str();
            EXPECT_TRUE(std::regex_match(line, std::regex("RynGetAiSamplingData an executive speed is [0-9]+\\.[0-9]{2} micro second"))) << line;
            // The handler writes the fields back at its end, which must leave the typed K as it
            // was.
            EXPECT_EQ(m.Text(IDC_AI_BLOCKS), blocks);
        }
        // BRD-119 also sets its memory size.
        m.Choose(IDC_DEVICE_LIST, 2);
        // Choosing a device opens it for the set-up, so those calls are dropped before the bulk
        // test is looked at.
        TheScript().calls.clear();
        m.Click(IDC_AI_SAMPLING_DATA);
        EXPECT_EQ(CallsOf("RynSetAiMemorySize"), (std::vector<Call>{{"RynSetAiMemorySize", {1, 0xC0000}}}));
        EXPECT_EQ(CallsOf("RynSetAiSamplingClock"), (std::vector<Call>{{"RynSetAiSamplingClock", {1, 100000}}}));   // 100 us
    });
}

TEST_F(Timing, ACountBeyondTheBufferIsCutToIt) {
    // K is 1 here and only 1023 samples are asked for. The expected 262144 is the buffer's size,
    // 1048576 bytes / 4, which shows that the limit comes from the buffer and not from K.
    TheScript().sampledCount = 0x7FFFFFFF;   // a library that says far more than was asked for
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_AI_SAMPLING_DATA);
        EXPECT_EQ(CallsOf("RynGetAiSamplingData"), (std::vector<Call>{{"RynGetAiSamplingData", {1, 262144}}}));
    });
}

TEST_F(Timing, ABulkInputThatFailsToStartOrWhoseStatusFailsEndsWithTheFailureFormat) {
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        // RynStartAi is the first call of the bulk input whose result is checked, so its failure
        // ends the test before any status is asked for.
        TheScript().failing = {{"RynStartAi", 21301}};
        m.Click(IDC_AI_SAMPLING_DATA);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynStartAi : error 21301");
        TheScript().failing = {{"RynGetAiStatus", 20098}};
        // Without this the calls of the first click would be mixed with those of the second, whose
        // single RynStopAi is what is being counted.
        TheScript().calls.clear();
        m.Click(IDC_AI_SAMPLING_DATA);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynGetAiStatus : error 20098");
        // By now the run has been started, so a failed status query must stop it before the device
        // is closed, and no samples may be fetched.
        EXPECT_EQ(CallsOf("RynStopAi").size(), 1u);
        EXPECT_TRUE(CallsOf("RynGetAiSamplingData").empty());
        TheScript().failing.clear();
    });
}

TEST_F(Timing, ABoardThatNeverEndsItsRunIsStoppedAfterTheBudgetAndTheDialogAnswersAgain) {
    TheScript().neverEnds = true;
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Click(IDC_AI_SAMPLING_DATA);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynGetAiStatus : Sampling did not end in time and was stopped");
        EXPECT_EQ(CallsOf("RynStopAi").size(), 1u);
        EXPECT_TRUE(CallsOf("RynGetAiSamplingData").empty());
        // The next test runs as usual once the board ends its runs again.
        TheScript().neverEnds = false;
        // A single call after the timeout shows that the handler returned and left the device
        // closed, so that it can be opened again.
        m.Click(IDC_SINGLE_AI);
        EXPECT_EQ(m.Text(IDC_INFORMATION).Left(12), "RynSingleAi ");
    });
}

TEST_F(Timing, TheBulkOutputTriesOneSampleResetsTheMemoryAndTimesKTimes1024LessOne) {
    CVanqSpecDlg dialog;
    Run(dialog, [&](Modal& m) {
        TheScript().calls.clear();
        m.Type(IDC_AO_BLOCKS, "256");
        m.Click(IDC_AO_SAMPLING_DATA);
        // The order matters: first the trial with one sample, then the timed call with 256 x 1024
        // - 1 = 262143. Both go to the same function, so a comparison of the whole list also rules
        // out a third call.
        EXPECT_EQ(CallsOf("RynSetAoSamplingData"),
                  (std::vector<Call>{{"RynSetAoSamplingData", {1, 1, 0}}, {"RynSetAoSamplingData", {1, 262143, 0}}}));
        EXPECT_EQ(CallsOf("RynResetAoMemory").size(), 1u);
        const std::string line = m.Text(IDC_INFORMATION).str();
        EXPECT_TRUE(std::regex_match(line, std::regex("RynSetAoSamplingData an executive speed is [0-9]+\\.[0-9]{2} micro second"))) << line;

        // The failure hits the trial, which comes first, so neither the memory reset nor the timed
        // call may follow.
        TheScript().failing = {{"RynSetAoSamplingData", 23101}};
        TheScript().calls.clear();
        m.Click(IDC_AO_SAMPLING_DATA);
        EXPECT_EQ(m.Text(IDC_INFORMATION), "RynSetAoSamplingData : error 23101");
        EXPECT_TRUE(CallsOf("RynResetAoMemory").empty());
        TheScript().failing.clear();
    });
}

TEST_F(Timing, AJapaneseUserReadsTheJapaneseTextsAndBothLanguagesFit) {
    EXPECT_EQ(mfc::CheckResources(), std::vector<std::string>{});
    for (LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        // The language is chosen before the dialog is built, and a new dialog is made for each
        // one, so no text from the previous language can remain in it.
        mfc::testing::SetLanguage(language);
        CVanqSpecDlg dialog;
        Run(dialog, [&](Modal& m) {
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            m.Click(IDC_SINGLE_AI);
            if (language == mfc::kJapanese) {
                EXPECT_EQ(m.Caption(), "関数実行速度測定");
                const std::string line = m.Text(IDC_INFORMATION).str();
                EXPECT_TRUE(std::regex_match(line, std::regex("RynSingleAi の実行速度は [0-9]+\\.[0-9]{2} マイクロ秒です"))) << line;
            }
            // The picture is taken after the click, so it shows the information line with a result
            // in it, the longest kind of text that this test puts there.
            const std::string path = std::string(SCREENSHOT_DIR) + (language == mfc::kJapanese ? "/vanqspec-ja.png" : "/vanqspec-en.png");
            // Succeeds without change when the directory is already there, so the second language
            // can repeat it.
            std::filesystem::create_directories(SCREENSHOT_DIR);
            EXPECT_TRUE(m.SavePng(path));
        });
    }
}

}  // namespace
