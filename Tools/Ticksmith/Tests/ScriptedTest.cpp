// The sampling-clock test against a scripted library: the start (defaults, labels, the device
// list, no device), the input and output starts with their calls, the event messages (data read
// and counted, restarts at a slower clock, a running output left alone, nothing after Measure
// Stop), the waveforms and the user buffer, the elapsed time, the settings refused before the
// device opens, and no Id left open by a start that fails or comes twice.
#include "TickFixture.h"
#include "TickScripted.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace ticktest;
using tickscript::Call;
using tickscript::CallsOf;
using tickscript::Names;
using tickscript::TheScript;

// Input events are 0x100x and output events 0x102x. The tests hand these numbers straight to the
// dialog as messages, so they must stay equal to the ones it handles.
constexpr UINT kAiDataCount = 0x1003, kAiOverflow = 0x1004, kAiError = 0x1005, kAiTransferCount = 0x1007;
constexpr UINT kAoEnd = 0x1022, kAoDataCount = 0x1023, kAoError = 0x1025, kAoTransferCount = 0x1027;

// The script is one shared object that outlives the dialogs: a test sets what the library answers,
// drives the dialog, then reads the recorded calls. Anything a test sets in it lasts until the
// test changes it or the next SetUp resets it.
class Scripted : public TickTest {
protected:
    void SetUp() override {
        TickTest::SetUp();
        tickscript::Reset();
        // The order counts: tests expect RYN000 as list entry 0 and RYN001 as entry 1. The list is
        // filled after Reset, so that nothing from an earlier test mixes with it.
        TheScript().devices = {{"RYN000", "BRD-116"}, {"RYN001", "BRD-114"}};
    }
    void TearDown() override {
        // The dialogs are locals of the test bodies and are gone by now, so an Id still counted
        // here was leaked by a start, a stop or a close.
        EXPECT_EQ(TheScript().openIds, 0) << "Close leaves no Id open";
        TickTest::TearDown();
    }
    // Measure Start with the fields as typed (id, text), the boxes it shows answered and kept.
    std::vector<CString> Start(Modal& m, const std::vector<std::pair<int, const char*>>& fields = {}, int boxes = 0) {
        // Only the fields given are typed; the others keep what they held, so a value from an
        // earlier Start in the same dialog carries over.
        for (const auto& [id, text] : fields) m.Type(id, text);
        // Sized before any address is handed out: each queued answer keeps a pointer to its
        // element, which growing the vector would invalidate.
        std::vector<CString> texts(static_cast<size_t>(boxes));
        // The answers are queued before the click, because a box is shown and answered while the
        // click is still being handled. A box that never comes leaves its text empty, which the
        // callers' comparisons then report.
        for (auto& text : texts) mfc::testing::AnswerNextBox(IDOK, &text);
        m.Click(IDC_MEASURE_START);
        return texts;
    }
};

TEST_F(Scripted, StartsWithTheDefaultsAndTheUnitLabelFollowsDirectionAndMode) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Caption(), "TicksmithBench");
        EXPECT_EQ(m.Item(IDC_DEVICE_LIST, 1), "RYN001  BRD-114");
        EXPECT_EQ(m.Selection(IDC_DEVICE_LIST), 0);
        EXPECT_EQ(m.Item(IDC_DIRECTION, 0), "Input");
        EXPECT_EQ(m.Item(IDC_DIRECTION, 1), "Output");
        EXPECT_EQ(m.Selection(IDC_DIRECTION), 0);
        EXPECT_EQ(m.Item(IDC_TRANSFER_MODE, 0), "Device buffer");
        EXPECT_EQ(m.Item(IDC_TRANSFER_MODE, 1), "User buffer");
        EXPECT_EQ(m.Selection(IDC_TRANSFER_MODE), 0);
        EXPECT_EQ(m.Text(IDC_CHANNELS), "1");
        EXPECT_EQ(m.Text(IDC_START_CLOCK), "10.0000");
        EXPECT_EQ(m.Text(IDC_NG_ADD_CLOCK), "10.0000");
        EXPECT_EQ(m.Text(IDC_BUFFER_SIZE), "2000");
        EXPECT_FALSE(m.Enabled(IDC_BUFFER_SIZE));
        EXPECT_EQ(m.Text(IDC_EVENT_INTERVAL), "1000");
        for (int id : {IDC_CURRENT_CLOCK, IDC_ELAPSED, IDC_EVENT_COUNT}) EXPECT_EQ(m.Text(id), "") << id;
        EXPECT_EQ(m.Text(IDC_INTERVAL_UNIT), "[Sampling]");

        // Each step changes one list, so the four steps walk through all four pairs of direction
        // and mode and end at the starting pair. With the user buffer the unit is the same for
        // both directions; with the device buffer it follows the direction.
        struct Step {
            int list, entry;
            const char* unit;
            bool bufferSize;
        } steps[] = {
            {IDC_TRANSFER_MODE, 1, "[Transfer Times]", true}, {IDC_DIRECTION, 1, "[Transfer Times]", true},
            {IDC_TRANSFER_MODE, 0, "[Generating]", false},    {IDC_DIRECTION, 0, "[Sampling]", false},
        };
        for (const Step& step : steps) {
            m.Choose(step.list, step.entry);
            EXPECT_EQ(m.Text(IDC_INTERVAL_UNIT), step.unit) << step.list << " " << step.entry;
            EXPECT_EQ(m.Enabled(IDC_BUFFER_SIZE), step.bufferSize) << step.list << " " << step.entry;
        }
    });
    EXPECT_EQ(CallsOf("RynInit").size(), 0u) << "nothing is opened before Measure Start";
}

TEST_F(Scripted, TheCommandLinesDeviceInAnyCaseIsPreselected) {
    // The preselection is made when a dialog starts, so each command line gets a dialog of its
    // own. A name not in the list falls back to entry 0.
    for (const auto& [line, selected] : std::vector<std::pair<const char*, int>>{{"ryn001", 1}, {"RYN001", 1}, {"RYN009", 0}, {"", 0}}) {
        App().SetCommandLine(line);
        CTicksmithDlg dialog;
        Run(dialog, [&](Modal& m) { EXPECT_EQ(m.Selection(IDC_DEVICE_LIST), selected) << line; });
    }
}

TEST_F(Scripted, NoDeviceShowsTextOneThirtySevenOnceAndAStartOpensNothing) {
    TheScript().devices.clear();
    CString box;
    // Queued before Run, because the box comes while the dialog starts, before the script of the
    // test body gets control.
    mfc::testing::AnswerNextBox(IDOK, &box);
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        // Zero pending answers proves that the starting dialog already took the one queued above,
        // so the box seen by Start below is a second one.
        EXPECT_EQ(mfc::testing::PendingScripts(), 0u) << "the box came at start";
        EXPECT_FALSE(m.Enabled(IDC_DEVICE_LIST));
        // Measure Start with nothing to choose says so again and opens nothing.
        EXPECT_EQ(Start(m, {}, 1), std::vector<CString>{"No device found"});
        EXPECT_FALSE(dialog.m_bMeasuring);
    });
    EXPECT_EQ(box, "No device found");
    EXPECT_TRUE(CallsOf("RynInit").empty());
}

TEST_F(Scripted, AnInputStartSetsUpTheUnitAndShowsTheStartClock) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m, {{IDC_CHANNELS, "3"}, {IDC_EVENT_INTERVAL, "500"}});
        EXPECT_TRUE(dialog.m_bMeasuring);
        // Comparing the whole list fixes the order and rules out extra calls. The first argument
        // is the Id the library gave, here 1. The clock field's 10.0000 is recorded as 10000, a
        // thousand times the field, and the 500 typed as the interval goes to the event sampling
        // times. The start comes last, when everything is set.
        EXPECT_EQ(TheScript().calls, (std::vector<Call>{{"RynInit", {}},
                                                        {"RynResetProcess", {1}},
                                                        {"RynResetDevice", {1}},
                                                        {"RynResetAiMemory", {1}},
                                                        {"RynResetAiStatus", {1}},
                                                        {"RynSetAiStopTrigger", {1, 4}},
                                                        {"RynSetAiChannels", {1, 3}},
                                                        {"RynSetAiSamplingClock", {1, 10000}},
                                                        {"RynSetAiTransferMode", {1, 0}},
                                                        {"RynSetAiEvent", {1, 0x30080}},
                                                        {"RynSetAiEventSamplingTimes", {1, 500}},
                                                        {"RynStartAi", {1}}}));
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "10.0000");
        EXPECT_EQ(m.Text(IDC_ELAPSED), "00:00:00");
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "0");
    });
}

TEST_F(Scripted, DataEventsReadCountTimesChannelsAndAreCountedWithTheElapsedTime) {
    // The time of day is pinned, so the elapsed time moves only by the steps the test makes and
    // the texts can be compared exactly.
    win32::SetTimeOfDayForTesting(1'700'000'000'000LL);
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m, {{IDC_CHANNELS, "3"}});
        // The calls of the start are dropped, so that the next comparison sees only what the event
        // caused.
        TheScript().calls.clear();
        TheScript().samplingCount = 500;
        Event(dialog, kAiDataCount);
        // The count is asked for first and then passed on to the read. It stays 500 with three
        // channels set: the argument counts samplings, not single values.
        EXPECT_EQ(TheScript().calls, (std::vector<Call>{{"RynGetAiSamplingCount", {1}}, {"RynGetAiSamplingData", {1, 500}}}));
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "1");
        // No data: nothing read, the event counted all the same.
        TheScript().samplingCount = 0;
        TheScript().calls.clear();
        Event(dialog, kAiDataCount);
        EXPECT_EQ(Names(), std::vector<std::string>{"RynGetAiSamplingCount"});
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "2");
        // 3,725 seconds later.
        win32::MoveTimeOfDayForTesting(3'725'000);
        Event(dialog, kAiTransferCount);
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "3");
        EXPECT_EQ(m.Text(IDC_ELAPSED), "01:02:05");
    });
}

TEST_F(Scripted, AnOverflowOrErrorRestartsTheInputTenMicrosecondsSlowerFromCountZero) {
    win32::SetTimeOfDayForTesting(1'700'000'000'000LL);
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m);
        win32::MoveTimeOfDayForTesting(65'000);
        Event(dialog, kAiTransferCount);
        EXPECT_EQ(m.Text(IDC_ELAPSED), "00:01:05");
        TheScript().calls.clear();
        // The new clock is the current one plus the add clock, both 10 by default: 10 + 10 = 20. A
        // restart counts as a new run, so count and elapsed time go back to zero.
        Event(dialog, kAiError);
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "20.0000");
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "0");
        EXPECT_EQ(m.Text(IDC_ELAPSED), "00:00:00");
        // The restart keeps the open Id: there is no RynExit or RynInit, and channels, transfer
        // mode and events are not set again. Only the clock changes, then memory and status are
        // cleared before the unit starts.
        EXPECT_EQ(TheScript().calls, (std::vector<Call>{{"RynSetAiSamplingClock", {1, 20000}},
                                                        {"RynResetAiMemory", {1}},
                                                        {"RynResetAiStatus", {1}},
                                                        {"RynStartAi", {1}}}));
        // The elapsed time runs from the restart.
        win32::MoveTimeOfDayForTesting(2'000);
        // Had the first start time been kept, this would read 65 + 2 seconds, 00:01:07.
        Event(dialog, kAiTransferCount);
        EXPECT_EQ(m.Text(IDC_ELAPSED), "00:00:02");
        // An overflow takes the same way as an error, and the add clock is added to the current
        // clock, not to the start clock: 20 + 10 = 30.
        Event(dialog, kAiOverflow);
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "30.0000");
    });
}

TEST_F(Scripted, AfterMeasureStopEventsChangeNothingAndTheNextStartOpensAgain) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m);
        m.Click(IDC_MEASURE_STOP);
        EXPECT_EQ(Names().back(), "RynExit");
        EXPECT_FALSE(dialog.m_bMeasuring);
        EXPECT_EQ(TheScript().openIds, 0);
        TheScript().calls.clear();
        // A message posted before the stop can still be delivered after it, when the Id is already
        // closed. The handlers must then make no call and leave the display alone.
        for (UINT message : {kAiDataCount, kAiError, kAiOverflow, kAiTransferCount}) Event(dialog, message);
        EXPECT_TRUE(TheScript().calls.empty());
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "10.0000");
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "0");
        Start(m);
        EXPECT_TRUE(dialog.m_bMeasuring);
        EXPECT_EQ(TheScript().openIds, 1);
    });
}

TEST_F(Scripted, AFailingCallAfterADataEventStopsTheInputAndShowsItsNameAndText) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m);
        // The second round needs no new start: after a failed event the input is stopped, but the
        // dialog goes on measuring and handles the next event.
        for (const char* function : {"RynGetAiSamplingCount", "RynGetAiSamplingData"}) {
            TheScript().failing = {{function, 21201}};
            // The count must not be zero, or the dialog would skip RynGetAiSamplingData and the
            // second round would meet no failure.
            TheScript().samplingCount = 10;
            TheScript().calls.clear();
            CString box;
            mfc::testing::AnswerNextBox(IDOK, &box);
            Event(dialog, kAiDataCount);
            EXPECT_EQ(box, CString(function) + "\r\nerror 21201");
            EXPECT_EQ(CallsOf("RynStopAi").size(), 1u) << function;
            EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "0") << "not counted";
        }
        TheScript().failing.clear();
    });
}

TEST_F(Scripted, OutputWaveformsSpanTwiceTheAmplitudeOfTheResolution) {
    // The top is twice the amplitude: 2 * 32767 = 65534 for 16 bits and 2 * 2047 = 4094 for 12. A
    // resolution of 14 gives the same span as 12.
    for (const auto& [bits, top] : std::vector<std::pair<WORD, LONG>>{{16, 65534}, {12, 4094}, {14, 4094}}) {
        TheScript().aoResolution = bits;
        CTicksmithDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DIRECTION, 1);
            Start(m, {{IDC_CHANNELS, "2"}, {IDC_EVENT_INTERVAL, "1000"}});
            EXPECT_EQ(CallsOf("RynSetAoEvent").back().args[1], 0x200A0);
            // The start puts out two intervals, 2 * 1000 samplings. The Id is taken from the
            // dialog, because the script is not reset between the rounds and the number need not
            // be 1.
            EXPECT_EQ(CallsOf("RynSetAoSamplingData").back().args, (std::vector<long long>{dialog.m_sDeviceId, 2000}));
            const auto& data = TheScript().aoSamplingData;
            // 2,000 samplings of two channels, stored channel by channel within each sampling:
            // sampling i lies at 2 * i and 2 * i + 1.
            ASSERT_EQ(data.size(), 4000u);
            EXPECT_EQ(*std::min_element(data.begin(), data.end()), 0) << bits;
            EXPECT_EQ(*std::max_element(data.begin(), data.end()), top) << bits;
            EXPECT_EQ(data[0], top / 2 + 0) << "the middle at phase 0";
            for (size_t i = 0; i < 2000; ++i) {
                EXPECT_EQ(data[2 * i], data[2 * i + 1]) << "every channel alike, scan " << i;
                // The index wraps around: sampling 1500 is compared with (1500 + 1000) % 2000 =
                // 500, so each half is checked against the other.
                EXPECT_EQ(data[2 * i], data[2 * ((i + 1000) % 2000)]) << "two periods of one interval, scan " << i;
            }
            // A data event puts out one more interval.
            Event(dialog, kAoDataCount);
            EXPECT_EQ(CallsOf("RynSetAoSamplingData").back().args[1], 1000);
            EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "1");
        });
    }
}

TEST_F(Scripted, AUserBufferOfThreeChannelsHasEveryThirdWordsHighHalfZero) {
    TheScript().aoResolution = 16;
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DIRECTION, 1);
        m.Choose(IDC_TRANSFER_MODE, 1);
        Start(m, {{IDC_CHANNELS, "3"}, {IDC_BUFFER_SIZE, "3000"}, {IDC_EVENT_INTERVAL, "4"}});
        // Unlike the device buffer, the data goes over once through RynSetAoTransferData before
        // the start, and the interval is set as a number of transfers.
        EXPECT_EQ(Names(), (std::vector<std::string>{"RynInit", "RynResetProcess", "RynResetDevice", "RynGetAoResolution",
                                                     "RynResetAoMemory", "RynResetAoStatus", "RynSetAoChannels", "RynSetAoSamplingClock",
                                                     "RynSetAoTransferMode", "RynSetAoMemoryType", "RynSetAoRepeatTimes", "RynSetAoEvent",
                                                     "RynSetAoTransferData", "RynSetAoEventTransferTimes", "RynStartAo"}));
        EXPECT_EQ(CallsOf("RynSetAoEvent").back().args[1], 0x20100);
        EXPECT_EQ(CallsOf("RynSetAoEventTransferTimes").back().args[1], 4);
        const auto& words = TheScript().aoTransferData;
        ASSERT_EQ(words.size(), 3000u);
        for (size_t j = 0; j < words.size(); ++j) {
            const DWORD word = static_cast<DWORD>(words[j]);
            const DWORD low = word & 0xFFFF, high = word >> 16;
            // Each word holds two 16-bit values. Words 0 and 1 carry the same value in both
            // halves, word 2 only in its low half, and the pattern repeats from word 3.
            EXPECT_EQ(high, j % 3 == 2 ? 0 : low) << "word " << j;
        }
        // Word 750 is a quarter of 3,000, where a wave that starts in the middle reaches its top,
        // 2 * 32767 = 65534.
        EXPECT_EQ(static_cast<DWORD>(words[750]) & 0xFFFF, 65534u) << "one period over the buffer";
        Event(dialog, kAoTransferCount);
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "1");
    });
}

TEST_F(Scripted, AnEvenChannelCountsUserBufferKeepsBothHalves) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DIRECTION, 1);
        m.Choose(IDC_TRANSFER_MODE, 1);
        // With an even number of channels no half is left over, so here no word may have the zero
        // high half seen with three channels.
        Start(m, {{IDC_CHANNELS, "2"}, {IDC_BUFFER_SIZE, "100"}});
        for (LONG word : TheScript().aoTransferData)
            EXPECT_EQ(static_cast<DWORD>(word) >> 16, static_cast<DWORD>(word) & 0xFFFF);
    });
}

TEST_F(Scripted, AnOutputEndOrErrorWhileTheUnitRunsChangesNothingElseItRestartsSlower) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        m.Choose(IDC_DIRECTION, 1);
        Start(m);
        // Brings the count to 1, so that an unwanted restart, which sets it to 0, would show in
        // the checks below.
        Event(dialog, kAoDataCount);
        TheScript().aoRunning = true;
        for (UINT message : {kAoEnd, kAoError}) {
            TheScript().calls.clear();
            Event(dialog, message);
            // The status is asked before anything else. While the unit reports that it runs, that
            // one call is all the message causes.
            EXPECT_EQ(Names(), std::vector<std::string>{"RynGetAoStatus"});
            EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "10.0000");
            EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "1");
        }
        TheScript().aoRunning = false;
        TheScript().calls.clear();
        Event(dialog, kAoError);
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "20.0000");
        EXPECT_EQ(m.Text(IDC_EVENT_COUNT), "0");
        // As with the input, the Id and the other settings are kept. Since the output memory is
        // cleared, the two intervals of 1,000 samplings must be put out again before the start.
        EXPECT_EQ(TheScript().calls, (std::vector<Call>{{"RynGetAoStatus", {1}},
                                                        {"RynSetAoSamplingClock", {1, 20000}},
                                                        {"RynResetAoMemory", {1}},
                                                        {"RynResetAoStatus", {1}},
                                                        {"RynSetAoSamplingData", {1, 2000}},
                                                        {"RynStartAo", {1}}}));
        // A failing status call counts as a stopped unit.
        TheScript().aoRunning = true;
        TheScript().failing = {{"RynGetAoStatus", 23401}};
        Event(dialog, kAoEnd);
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "30.0000");
        TheScript().failing.clear();
        m.Click(IDC_MEASURE_STOP);
        // The calls were last cleared before the first restart, so the single RynStopAo is the
        // button's: neither restart stops the unit first.
        EXPECT_EQ(CallsOf("RynStopAo").size(), 1u);
    });
}

TEST_F(Scripted, SettingsOutOfRangeAreRefusedBeforeTheDeviceOpens) {
    // Each row spoils one field: text that is no number, zero or less, or a value too large. 32768
    // is one above the signed 16-bit range, the twenty nines exceed 64 bits, and 1e40 is finite as
    // a double but beyond a float.
    struct Row {
        int field;
        const char* text;
    } rows[] = {
        {IDC_CHANNELS, "0"},          {IDC_CHANNELS, "-1"},         {IDC_CHANNELS, "32768"},       {IDC_CHANNELS, "two"},
        {IDC_CHANNELS, ""},           {IDC_EVENT_INTERVAL, "0"},    {IDC_EVENT_INTERVAL, "-1"},    {IDC_EVENT_INTERVAL, "2147483647"},
        {IDC_EVENT_INTERVAL, "99999999999999999999"},               {IDC_BUFFER_SIZE, "0"},        {IDC_START_CLOCK, "0"},
        {IDC_START_CLOCK, "-5"},      {IDC_START_CLOCK, "nan"},     {IDC_NG_ADD_CLOCK, "inf"},     {IDC_NG_ADD_CLOCK, "1e40"},
    };
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        // Output with the user buffer, because the buffer size field is enabled only in that mode
        // and one of the rows types into it.
        m.Choose(IDC_DIRECTION, 1);
        m.Choose(IDC_TRANSFER_MODE, 1);
        for (const Row& row : rows) {
            const CString before = m.Text(row.field);
            const auto boxes = Start(m, {{row.field, row.text}}, 1);
            // Only the first 27 characters are compared, exactly the length of this phrase; what
            // follows it in the message is not checked.
            EXPECT_EQ(boxes[0].Left(27), "Set each number to at least") << row.field << " " << row.text;
            EXPECT_FALSE(dialog.m_bMeasuring) << row.text;
            // The old text goes back in, so that the next row is refused for its own field and not
            // for this one.
            m.Type(row.field, before);
        }
        // Channels and interval within their own bounds whose waveform would be too large.
        m.Choose(IDC_TRANSFER_MODE, 0);
        // The device buffer takes two intervals for every channel: 2 * 40000 * 256 = 20,480,000
        // values, though each number alone would pass.
        EXPECT_EQ(Start(m, {{IDC_CHANNELS, "256"}, {IDC_EVENT_INTERVAL, "40000"}}, 1)[0].Left(27), "Set each number to at least");
    });
    EXPECT_TRUE(CallsOf("RynInit").empty());
}

TEST_F(Scripted, AStartThatFailsAfterOpeningOrComesTwiceLeavesAtMostOneIdOpen) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        TheScript().failing = {{"RynStartAi", 21466}};
        // RynStartAi is the last call of a start, so the Id is already open when it fails and the
        // start itself has to close it again.
        EXPECT_EQ(Start(m, {}, 1), std::vector<CString>{"RynStartAi\r\nerror 21466"});
        EXPECT_EQ(TheScript().openIds, 0);
        EXPECT_FALSE(dialog.m_bMeasuring);
        // The clock, time and count are shown only once a start has succeeded, so the field is
        // still empty as it was at the beginning.
        EXPECT_EQ(m.Text(IDC_CURRENT_CLOCK), "") << "the display is not reset";
        TheScript().failing = {{"RynInit", 20100}};
        EXPECT_EQ(Start(m, {}, 1), std::vector<CString>{"RynInit\r\nerror 20100"});
        EXPECT_EQ(TheScript().openIds, 0);
        TheScript().failing.clear();
        Start(m);
        Start(m);   // refused while measuring
        // One for the start that failed at RynStartAi, one that failed itself and one that
        // succeeded. The click while measuring adds none, which would otherwise open a second Id.
        EXPECT_EQ(CallsOf("RynInit").size(), 3u);
        EXPECT_EQ(TheScript().openIds, 1);
        EXPECT_TRUE(dialog.m_bMeasuring);
    });
}

TEST_F(Scripted, AFailingStopLeavesTheProgramMeasuringUntilAStopSucceeds) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m);
        TheScript().failing = {{"RynStopAi", RYN_ERR_NOT_SERVED}};
        CString box;
        mfc::testing::AnswerNextBox(IDOK, &box);
        m.Click(IDC_MEASURE_STOP);
        EXPECT_EQ(box, "RynStopAi\r\nerror 20099");
        // With this status the Id is kept, so that the user can try the stop again. Ending the
        // measurement here would leave a device open that may still be running.
        EXPECT_TRUE(dialog.m_bMeasuring);
        EXPECT_EQ(TheScript().openIds, 1);
        TheScript().failing.clear();
        m.Click(IDC_MEASURE_STOP);
        EXPECT_FALSE(dialog.m_bMeasuring);
    });
}

// A stop whose Id no longer reached a device (the host restarted, the device went) failed for
// good: the program stayed measuring and Measure Start did nothing, silently, until Close.
TEST_F(Scripted, AStopThatCannotReachTheDeviceEndsTheMeasurementAndTheNextStartOpensAgain) {
    // With these statuses a second try could not succeed, so the stop must close the Id in spite
    // of the failure, unlike with RYN_ERR_NOT_SERVED. Both directions are covered.
    const struct {
        const char* stop;
        LONG status;
    } cases[] = {{"RynStopAi", RYN_ERR_IO}, {"RynStopAi", RYN_ERR_INVALID_ID}, {"RynStopAo", RYN_ERR_HOST_GONE},
                 {"RynStopAo", RYN_ERR_IO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stop) + " " + std::to_string(c.status));
        // The script outlives each round's dialog, so its calls are cleared here for the counts of
        // RynExit and RynInit below to hold per round.
        TheScript().calls.clear();
        CTicksmithDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DIRECTION, std::string(c.stop) == "RynStopAo" ? 1 : 0);
            Start(m);
            TheScript().failing = {{c.stop, c.status}};
            CString box;
            mfc::testing::AnswerNextBox(IDOK, &box);
            m.Click(IDC_MEASURE_STOP);
            EXPECT_EQ(std::string(box.GetString()), std::string(c.stop) + "\r\nerror " + std::to_string(c.status));
            EXPECT_FALSE(dialog.m_bMeasuring);
            EXPECT_EQ(TheScript().openIds, 0) << "the Id is let go";
            EXPECT_EQ(CallsOf("RynExit").size(), 1u);
            TheScript().failing.clear();
            Start(m);
            EXPECT_TRUE(dialog.m_bMeasuring);
            // One from before the failing stop and one from the new start, which shows that a
            // fresh Id was opened instead of the old one being used again.
            EXPECT_EQ(CallsOf("RynInit").size(), 2u);
            m.Click(IDC_MEASURE_STOP);
            EXPECT_FALSE(dialog.m_bMeasuring);
        });
        EXPECT_EQ(TheScript().openIds, 0);
    }
}

// The library lets the Id go even when the device does not answer its close: the program ended
// its measurement all the same, or it would have kept an Id no call could use.
TEST_F(Scripted, AFailingExitAfterAStopShowsItsTextAndEndsTheMeasurement) {
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        Start(m);
        // Here the stop itself succeeds and only the close after it fails. The box names RynExit,
        // but the measurement still ends, since there is no Id left to try again with.
        TheScript().failing = {{"RynExit", RYN_ERR_IO}};
        CString box;
        mfc::testing::AnswerNextBox(IDOK, &box);
        m.Click(IDC_MEASURE_STOP);
        EXPECT_EQ(box, "RynExit\r\nerror 20098");
        EXPECT_FALSE(dialog.m_bMeasuring);
        EXPECT_EQ(TheScript().openIds, 0);
        TheScript().failing.clear();
        Start(m);
        EXPECT_TRUE(dialog.m_bMeasuring);
    });
}

TEST_F(Scripted, BothLanguagesFitAndAreSavedIdleAndMeasuring) {
    EXPECT_EQ(mfc::CheckResources(), std::vector<std::string>{});
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        // Set before the dialog is made, so that its texts and list entries are built in this
        // language.
        mfc::testing::SetLanguage(language);
        const std::string suffix = language == mfc::kJapanese ? "-ja" : "-en";
        CTicksmithDlg dialog;
        Run(dialog, [&](Modal& m) {
            EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
            if (language == mfc::kJapanese) {
                EXPECT_EQ(m.Item(IDC_DIRECTION, 1), "出力");
                EXPECT_EQ(m.Text(IDC_INTERVAL_UNIT), "[サンプリング]");
            }
            EXPECT_TRUE(m.SavePng(std::string(SCREENSHOT_DIR) + "/ticksmith-idle" + suffix + ".png"));
            Start(m);
            // One event is counted before the picture is taken, so that it shows a measurement
            // that has moved on from its start.
            Event(dialog, kAiTransferCount);
            EXPECT_TRUE(m.SavePng(std::string(SCREENSHOT_DIR) + "/ticksmith-measuring" + suffix + ".png"));
        });
    }
}

}  // namespace
