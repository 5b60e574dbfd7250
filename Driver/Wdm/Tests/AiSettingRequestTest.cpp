// Analog-input setting requests through the host, on a direct, a command, a model-30 and a
// modular board, from 64- and 32-bit callers: every setting code set and read back (or refused
// where the model's capability list lacks it), the running test per code, the checks and their
// statuses, caller values that would index the object's tables, the transfer-mode mapping,
// the adjustment through the model's banks, the attached-data flags, and every code with
// extreme values in every field answering the status of its first failing check.
#include "AiRequestFixture.h"

#include "IoctlCodes.h"
#include "UserBuffer.h"

#include <functional>

namespace ai_test {
namespace {

using hw::BoardBModel;

// The position of a board here is also the column of SettingCase::answers that holds its
// capabilities. Reordering this list or adding a board therefore means changing every row's
// answers with it.
constexpr Board kBoards[] = {kModel10, kModel11, kModel30, kModel12000};

// One setting code: what its set sends, and what its get must return afterwards. `answers`
// holds, per board of kBoards (10, 11, 30, 12000), which halves the model's capability list
// has: 's' the set, 'g' the get, '-' neither ("sg", "s-", "-g", "--"); a half not listed
// answers 20001.
struct SettingCase {
    // Goes into the failure trace, since the cases run in one loop and an expectation alone would
    // not tell which setting failed.
    const char* name;
    ULONG code;
    // Each entry needs both characters, because the test reads index 0 for the set and index 1 for
    // the get. "-g" for model 11 thus means a refused set followed by a get that answers.
    const char* answers[4];
    // Runs on the block of the set and again on the block of the get, because some gets need the
    // same selector to find the value, such as the channel of a range or the position in the
    // channel sequence.
    std::function<void(AI_REQUEST&)> fill;
    // Runs on the reply of the get, and only on boards that have both halves. After a refused set
    // the board has no reason to hold the value sent.
    std::function<void(const AI_REQUEST&)> check;
};

// The table is rebuilt for each board and caller, and its rows run in order on one open device.
// Nothing is reset between rows, so a setting made by an early row, such as 2 channels, is still
// in force when the later ones are sent.
std::vector<SettingCase> SettingCases()
{
    // A new row needs a value that the boards marked 's' accept, since one value serves them all.
    // Level 100, for instance, fits a 12-bit board as well as a 16-bit one.
    return {
        {"sampling clock", IOCTL_AI_SAMPLING_CLOCK, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.samplingClockUs = 250; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.samplingClockUs, 250u); }},
        {"channels", IOCTL_AI_CHANNELS, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.channelCount = 2; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.channelCount, 2); }},
        {"range", IOCTL_AI_RANGE, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.channel = 1; b.rangeCode = 0; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.rangeCode, 0); }},
        {"memory type", IOCTL_AI_MEMORY_TYPE, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.memoryType = 1; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.memoryType, 1); }},
        {"repeat times", IOCTL_AI_REPEAT_TIMES, {"sg", "sg", "--", "--"}, [](AI_REQUEST& b) { b.repeatTimes = 7; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.repeatTimes, 7u); }},
        {"clock type", IOCTL_AI_CLOCK_TYPE, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.clockType = 0; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.clockType, 0); }},
        {"start trigger", IOCTL_AI_START_TRIGGER, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.startTrigger = 6; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.startTrigger, 6); }},
        {"start level", IOCTL_AI_START_LEVEL, {"sg", "sg", "sg", "--"}, [](AI_REQUEST& b) { b.channel = 1; b.level = 100; b.levelDirection = 2; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.level, 100u); EXPECT_EQ(b.levelDirection, 2); EXPECT_EQ(b.channel, 1); }},
        {"stop trigger", IOCTL_AI_STOP_TRIGGER, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.stopTrigger = 4; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.stopTrigger, 4); }},
        {"stop times", IOCTL_AI_STOP_TIMES, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.stopTimes = 12; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.stopTimes, 12u); }},
        {"stop level", IOCTL_AI_STOP_LEVEL, {"sg", "sg", "sg", "--"}, [](AI_REQUEST& b) { b.level = 9; b.levelDirection = 0; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.level, 9u); EXPECT_EQ(b.levelDirection, 0); }},
        {"stop delay", IOCTL_AI_STOP_DELAY_TIMES, {"sg", "sg", "sg", "--"}, [](AI_REQUEST& b) { b.stopDelayTimes = 3; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.stopDelayTimes, 3u); }},
        {"event", IOCTL_AI_EVENT, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.eventMask = 0x22; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.eventMask, 0x22u); }},
        {"event sampling times", IOCTL_AI_EVENT_SAMPLING_TIMES, {"sg", "sg", "sg", "sg"}, [](AI_REQUEST& b) { b.eventSamplingTimes = 64; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.eventSamplingTimes, 64u); }},
        {"channel sequence", IOCTL_AI_CHANNEL_SEQUENCE, {"sg", "--", "--", "--"}, [](AI_REQUEST& b) { b.sequencePosition = 1; b.channel = 3; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.channel, 3); }},
        {"attached data", IOCTL_AI_ATTACHED_DATA, {"sg", "--", "--", "--"}, [](AI_REQUEST& b) { b.attachedData = 0x03010101; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.attachedData, 0x03010101u); }},
        {"start in range", IOCTL_AI_START_IN_RANGE, {"sg", "--", "sg", "--"},
         [](AI_REQUEST& b) { b.channel = 1; b.rangeLevel1 = 300; b.rangeLevel2 = 200; b.rangeStateTimes = 255; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.rangeLevel1, 300u); EXPECT_EQ(b.rangeLevel2, 200u); EXPECT_EQ(b.rangeStateTimes, 255u); }},
        {"event transfer times", IOCTL_AI_EVENT_TRANSFER_TIMES, {"sg", "--", "sg", "--"}, [](AI_REQUEST& b) { b.eventTransferTimes = 40; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.eventTransferTimes, 40u); }},
        {"adjustment", IOCTL_AI_ADJUSTMENT, {"sg", "sg", "sg", "--"}, [](AI_REQUEST& b) { b.adjustItem = 1; b.adjustValue = 0x5A; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.adjustValue, 0x5A); }},
        {"scan clock", IOCTL_AI_FUNC_200, {"sg", "--", "--", "--"}, [](AI_REQUEST& b) { b.scanClockUs = 1000; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.scanClockUs, 1000u); }},
        {"clock edge", IOCTL_AI_FUNC_203, {"sg", "sg", "sg", "--"}, [](AI_REQUEST& b) { b.clockEdge = 1; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.clockEdge, 1); }},
        {"bus master in device mode", IOCTL_AI_FUNC_205, {"sg", "-g", "sg", "--"}, [](AI_REQUEST& b) { b.bmInDeviceMode = 1; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.bmInDeviceMode, 1); }},
        {"channel enable", IOCTL_AI_FUNC_208, {"--", "--", "sg", "--"}, [](AI_REQUEST& b) { b.channel = 2; b.channelEnable = 1; },
         [](const AI_REQUEST& b) { EXPECT_EQ(b.channelEnable, 1); }},
    };
}

// Each case is one set, one get and, where both are supported, a comparison of the value. The
// refused halves are sent too, so a capability that is wrongly present fails the test just as a
// missing one does.
TEST_F(AiRequestTest, EverySettingIsReadBackOrRefusedAsTheModelsCapabilitiesSay)
{
    for (size_t b = 0; b < std::size(kBoards); ++b) {
        const Board& board = kBoards[b];
        // The flag decides which layout AiCaller::Send puts on the wire. With true, the block
        // passes through To32 and From32, so a field at a wrong offset shows up as a wrong value
        // read back.
        for (const bool caller32 : {false, true}) {
            SCOPED_TRACE(std::to_string(board.model) + (caller32 ? " 32-bit caller" : " 64-bit caller"));
            // The caller below lives for one pass of the loop, so its client is gone before the
            // next Fresh shuts down the host it was connected to.
            Fresh();
            AiCaller caller(caller32);
            // An assertion and not an expectation: without an opened board object each of the
            // following cases would fail for the same reason.
            ASSERT_NE(Ready(board, caller), nullptr);
            for (const SettingCase& c : SettingCases()) {
                SCOPED_TRACE(c.name);
                // For "bus master in device mode" on model 11 the entry is "-g": settable is false
                // and readable is true, so the set must answer APIERR_NOT_SUPPORTED, the get must
                // succeed, and the value check is skipped.
                const bool settable = c.answers[b][0] == 's';
                const bool readable = c.answers[b][1] == 'g';
                AI_REQUEST set = caller.Block();
                c.fill(set);
                EXPECT_EQ(caller.Set(c.code, set).status, settable ? APIERR_SUCCESS : APIERR_NOT_SUPPORTED);
                // A refusal is reported in the block's status field while the control call itself
                // still succeeds. Both are tested, because the caller can read the reply only if
                // the call completed.
                EXPECT_EQ(caller.Last(), STATUS_SUCCESS);
                // A new block, so that its status is kUnsetStatus again. A get that left the
                // status unwritten would otherwise pass on the success of the set before it.
                AI_REQUEST get = caller.Block();
                c.fill(get);
                const AI_REQUEST back = caller.Get(c.code, get);
                EXPECT_EQ(back.status, readable ? APIERR_SUCCESS : APIERR_NOT_SUPPORTED);
                // Needs both halves: a get without its set returns whatever the board started
                // with, which the row does not describe.
                if (settable && readable) c.check(back);
            }
        }
    }
}

// The event-controller routes that the AI clock type (destination 4), start trigger
// (destination 0) and stop trigger (destination 2) set, on a board-memory model (10), a
// driver-ring model (11) and model 38, which accepts the counter-module codes 20-29 the others
// refuse. Before each row the destination holds a marker source, which stays where a code
// routes nothing; the signal-line enable bit of an external edge or clock is checked as well.
TEST_F(AiRequestTest, ClockAndTriggerCodesRouteTheirDestinationPerModel)
{
    // Must differ from each source in the table below. 99 is not among them, so finding it
    // afterwards proves that the code routed nothing.
    constexpr USHORT kMarker = 99;
    // Not a source either but a sign for the test, which must be handled before the value is
    // compared with a route.
    constexpr USHORT kRefused = 0xFFFF;   // the set is refused and nothing changes
    struct Row {
        const char* what;
        ULONG code;
        USHORT value;
        USHORT destination;
        // The columns follow the order of the boards array below, which is not that of kBoards.
        USHORT source[3];   // models 10, 11, 38: the source after the set, kMarker or kRefused
        // Compared only when the set is accepted, and only within the three bits 0x10000, 0x20000
        // and 0x40000.
        ULONG enableBit;    // signal-line enable bit the code sets (0: none)
    };
    // Mostly the ends of each run of codes are listed. On model 38 the clock codes 20 to 29 lead
    // to 284 to 293, while code 30 jumps to 296. Start and stop part after 25: start code 26 is
    // 296, but stop codes 24 to 27 run on to 295 and only 28 is 296. A table shared by start and
    // stop would get these wrong.
    const Row rows[] = {
        {"clock internal", IOCTL_AI_CLOCK_TYPE, 0, 4, {4, 4, 4}, 0},
        {"clock external", IOCTL_AI_CLOCK_TYPE, 1, 4, {146, 146, 146}, 0x40000},
        {"clock 20", IOCTL_AI_CLOCK_TYPE, 20, 4, {kRefused, kRefused, 284}, 0},
        {"clock 29", IOCTL_AI_CLOCK_TYPE, 29, 4, {kRefused, kRefused, 293}, 0},
        {"clock 30", IOCTL_AI_CLOCK_TYPE, 30, 4, {kRefused, kRefused, 296}, 0},
        {"clock 31", IOCTL_AI_CLOCK_TYPE, 31, 4, {kRefused, kRefused, 297}, 0},
        {"clock 32", IOCTL_AI_CLOCK_TYPE, 32, 4, {kMarker, kMarker, kMarker}, 0},
        {"start software", IOCTL_AI_START_TRIGGER, 0, 0, {kMarker, 0, 0}, 0},
        {"start rising edge", IOCTL_AI_START_TRIGGER, 1, 0, {144, 144, 144}, 0x10000},
        {"start falling edge", IOCTL_AI_START_TRIGGER, 2, 0, {144, 144, 144}, 0x10000},
        {"start level 3", IOCTL_AI_START_TRIGGER, 3, 0, {28, 0, 0}, 0},
        {"start level 4", IOCTL_AI_START_TRIGGER, 4, 0, {28, kMarker, kMarker}, 0},
        {"start level 5", IOCTL_AI_START_TRIGGER, 5, 0, {28, kMarker, kMarker}, 0},
        {"start 20", IOCTL_AI_START_TRIGGER, 20, 0, {kRefused, kRefused, 284}, 0},
        {"start 23", IOCTL_AI_START_TRIGGER, 23, 0, {kRefused, kRefused, 287}, 0},
        {"start 24", IOCTL_AI_START_TRIGGER, 24, 0, {kRefused, kRefused, 292}, 0},
        {"start 25", IOCTL_AI_START_TRIGGER, 25, 0, {kRefused, kRefused, 293}, 0},
        {"start 26", IOCTL_AI_START_TRIGGER, 26, 0, {kRefused, kRefused, 296}, 0},
        {"start 27", IOCTL_AI_START_TRIGGER, 27, 0, {kRefused, kRefused, 297}, 0},
        {"start 28", IOCTL_AI_START_TRIGGER, 28, 0, {kMarker, kMarker, kMarker}, 0},
        {"stop by count", IOCTL_AI_STOP_TRIGGER, 0, 2, {kMarker, 0, 0}, 0},
        {"stop rising edge", IOCTL_AI_STOP_TRIGGER, 1, 2, {kMarker, 0, 0}, 0x20000},
        {"stop falling edge", IOCTL_AI_STOP_TRIGGER, 2, 2, {kMarker, 0, 0}, 0x20000},
        {"stop level", IOCTL_AI_STOP_TRIGGER, 3, 2, {kMarker, 0, 0}, 0},
        {"stop 20", IOCTL_AI_STOP_TRIGGER, 20, 2, {kRefused, kRefused, 284}, 0},
        {"stop 23", IOCTL_AI_STOP_TRIGGER, 23, 2, {kRefused, kRefused, 287}, 0},
        {"stop 24", IOCTL_AI_STOP_TRIGGER, 24, 2, {kRefused, kRefused, 292}, 0},
        {"stop 27", IOCTL_AI_STOP_TRIGGER, 27, 2, {kRefused, kRefused, 295}, 0},
        {"stop 28", IOCTL_AI_STOP_TRIGGER, 28, 2, {kRefused, kRefused, 296}, 0},
        {"stop 29", IOCTL_AI_STOP_TRIGGER, 29, 2, {kRefused, kRefused, 297}, 0},
        {"stop 30", IOCTL_AI_STOP_TRIGGER, 30, 2, {kMarker, 0, 0}, 0},
    };
    const Board boards[] = {kModel10, kModel11, kModel38};
    // All rows of one model run on one device, so the order of the rows must not matter. The two
    // resets at the top of the inner loop see to that.
    for (size_t b = 0; b < std::size(boards); ++b) {
        SCOPED_TRACE(boards[b].model);
        Fresh();
        AiCaller caller;
        PBOARD_B_CONTEXT object = Ready(boards[b], caller);
        ASSERT_NE(object, nullptr);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // Written through the driver's own routine and later read from the model. Without it,
            // a code that routes nothing would show the source left by the row before, such as 297
            // from "clock 31" when "clock 32" runs.
            BrdBSetEcuSource(object, row.destination, kMarker);
            // Cleared for the same reason: "clock external" leaves 0x40000 set, and "clock 20" on
            // model 38 would then not find the 0 it expects.
            BrdBSetSignalEnable(object, 0);
            AI_REQUEST set = caller.Block();
            // The value goes into all three fields, so a row need not name the one its code reads.
            set.clockType = set.startTrigger = set.stopTrigger = row.value;
            const ULONG status = caller.Set(row.code, set).status;
            const USHORT expected = row.source[b];
            // Any status other than success will do here, since each setting refuses with a number
            // of its own: 21120 for the clock, 21160 for the start trigger and 21260 for the stop
            // trigger in the checks further down.
            if (expected == kRefused) {
                EXPECT_NE(status, APIERR_SUCCESS);
                EXPECT_EQ(BoardModel().Route(row.destination), kMarker);
                // Skips the comparisons below, where 0xFFFF would be taken for a source number.
                continue;
            }
            EXPECT_EQ(status, APIERR_SUCCESS);
            EXPECT_EQ(BoardModel().Route(row.destination), expected);
            // Comparing all three bits and not just the expected one also catches a start edge
            // that enables the line of the stop edge or of the clock. Signal lines outside the
            // mask are ignored.
            EXPECT_EQ(BrdBGetSignalEnable(object) & 0x70000u, row.enableBit);
        }
        // Lets go of the device while its host still exists; the next pass begins by shutting that
        // host down.
        caller.Device().Disconnect();
    }
}

// The attached data keeps five flags, at bits 0, 8, 16, 24 and 25 of the request and of memory
// command 21 alike, and ignores every other bit; flag 3 (bit 16) also enables the eight lines
// 0x00-0xFF of the signal-line enable, added to what was enabled before (a marker bit here).
TEST_F(AiRequestTest, AttachedDataKeepsItsFiveFlagsAndFlagThreeEnablesTheEightLines)
{
    struct Row {
        ULONG sent;
        // One column serves both, because the flags have the same bit positions on the board and
        // in the request. For 0x03010101 both return the value unchanged.
        ULONG kept;          // memory command 21 and the get
        ULONG lines;         // signal-line enable bits 0-7 afterwards
    };
    // Each flag is sent alone, then all five together. 0xFCFEFEFE is the complement of 0x03010101,
    // so it sets every bit that is not a flag and must leave nothing behind.
    const Row rows[] = {
        {0x00000001, 0x00000001, 0x00}, {0x00000100, 0x00000100, 0x00}, {0x00010000, 0x00010000, 0xFF},
        {0x01000000, 0x01000000, 0x00}, {0x02000000, 0x02000000, 0x00}, {0x03010101, 0x03010101, 0xFF},
        {0xFCFEFEFE, 0x00000000, 0x00}, {0x00000000, 0x00000000, 0x00},
    };
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    ASSERT_NE(object, nullptr);
    // Lies outside bits 0 to 7, so it survives only if the driver adds the eight lines to the
    // enable value. A plain overwrite with 0xFF would lose it.
    constexpr ULONG kMarker = 0x40000;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.sent);
        // Put back for each row because the lines are added and not taken away: the 0xFF from
        // 0x00010000 would otherwise still be there for 0x01000000, which expects 0x00.
        BrdBSetSignalEnable(object, kMarker);
        AI_REQUEST set = caller.Block();
        set.attachedData = row.sent;
        ASSERT_EQ(caller.Set(IOCTL_AI_ATTACHED_DATA, set).status, APIERR_SUCCESS);
        // Read from the board model, so it shows what reached the hardware side. The get further
        // down shows what the driver tells the caller.
        EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Memory, 21), row.kept);
        EXPECT_EQ(BrdBGetSignalEnable(object), kMarker | row.lines);
        AI_REQUEST get = caller.Block();
        // A filler that equals no expected value, so a get that leaves the field alone cannot
        // pass.
        get.attachedData = 0x5A5A5A5A;
        EXPECT_EQ(caller.Get(IOCTL_AI_ATTACHED_DATA, get).attachedData, row.kept);
    }
}

// Settings that may not be touched during a run answer APIERR_BUSY, some of them even when only
// read. Which gets belong to which group is part of the interface, so a code moved from one list
// to the other is a change callers can notice.
TEST_F(AiRequestTest, WhileTheUnitRunsSomeGetsAnswerBusyAndOthersAnswer)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    // The flag is set in the board object directly, with no acquisition started. It stays set for
    // the whole test, so the outcome does not depend on how long a real run would last.
    object->ai.aiStatus |= BRDB_AI_RUNNING;
    const ULONG busy[] = {IOCTL_AI_INPUT_METHOD, IOCTL_AI_RANGE, IOCTL_AI_REPEAT_TIMES, IOCTL_AI_CLOCK_TYPE,
                          IOCTL_AI_START_TRIGGER, IOCTL_AI_START_LEVEL, IOCTL_AI_STOP_LEVEL, IOCTL_AI_STOP_TRIGGER,
                          IOCTL_AI_STOP_TIMES, IOCTL_AI_STOP_DELAY_TIMES, IOCTL_AI_MEMORY_SIZE, IOCTL_AI_TRANSFER_MODE,
                          IOCTL_AI_ADJUSTMENT, IOCTL_AI_FUNC_200, IOCTL_AI_START_IN_RANGE, IOCTL_AI_STOP_OUT_RANGE};
    // Several of these, such as IOCTL_AI_CHANNELS, IOCTL_AI_EVENT and IOCTL_AI_MEMORY_TYPE, can be
    // read during a run but not set; their sets appear again in the loop at the end.
    const ULONG answer[] = {IOCTL_AI_CHANNELS, IOCTL_AI_EVENT, IOCTL_AI_CHANNEL_SEQUENCE, IOCTL_AI_MEMORY_TYPE,
                            IOCTL_AI_EVENT_SAMPLING_TIMES, IOCTL_AI_SAMPLING_CLOCK, IOCTL_AI_GET_RESOLUTION,
                            IOCTL_AI_EX_CONVERSION, IOCTL_AI_FUNC_202, IOCTL_AI_FUNC_208};
    for (ULONG code : busy) EXPECT_EQ(caller.Get(code, caller.Block()).status, APIERR_BUSY) << std::hex << code;
    for (ULONG code : answer) {
        const ULONG status = caller.Get(code, caller.Block()).status;
        // Not being supported is accepted as well, because model 10 lacks some of these codes, for
        // example IOCTL_AI_FUNC_208. What counts is that the answer is not busy.
        EXPECT_TRUE(status == APIERR_SUCCESS || status == APIERR_NOT_SUPPORTED) << std::hex << code << " " << std::dec << status;
    }
    // Every set that the running test covers.
    for (ULONG code : {IOCTL_AI_CHANNELS, IOCTL_AI_SET_RANGE_ALL, IOCTL_AI_MEMORY_TYPE, IOCTL_AI_EVENT,
                       IOCTL_AI_SET_CALLBACK_PROC, IOCTL_AI_QUERY_CHANNELS, IOCTL_AI_FUNC_205}) {
        // The blocks are otherwise all zero. For IOCTL_AI_CHANNELS a count of 0 would give the
        // clamp warning 21020 on an idle unit, so busy here also shows that the running test comes
        // before the range check.
        EXPECT_EQ(caller.Set(code, caller.Block()).status, APIERR_BUSY) << std::hex << code;
    }
}

// Every case spoils one field of an otherwise zero block, so the status can be traced to a single
// check. The cases run one after another on one device, and the comparison at the end covers them
// all together.
TEST_F(AiRequestTest, ChecksRefuseWithTheirCodeAndChangeNothing)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel30, caller);   // 4 channels, 12 bits
    struct Case {
        const char* what;
        ULONG code;
        // The half matters for the status too: channel 4 is refused with 22480 when setting the
        // channel enable and with 22490 when reading it.
        USHORT setGet;
        std::function<void(AI_REQUEST&)> fill;
        ULONG status;
    };
    // Many values are the first one outside the limit: channel 4 where the channels are 0 to 3,
    // level 4096 where 12 bits end at 4095, and 256 for a value that must fit in a byte. A check
    // written with the wrong comparison would let these through. Status 20001 marks a code that
    // the model lacks altogether.
    const Case cases[] = {
        {"range code 200", IOCTL_AI_RANGE, 0, [](AI_REQUEST& b) { b.rangeCode = 200; }, 21041},
        {"range code 0xFFFF", IOCTL_AI_SET_RANGE_ALL, 0, [](AI_REQUEST& b) { b.rangeCode = 0xFFFF; }, 21060},
        {"range on the channel after the last", IOCTL_AI_RANGE, 0, [](AI_REQUEST& b) { b.channel = 4; }, 21040},
        {"range get on a negative channel", IOCTL_AI_RANGE, 1, [](AI_REQUEST& b) { b.channel = 0xFFFF; }, 21040},
        {"input method 2", IOCTL_AI_INPUT_METHOD, 0, [](AI_REQUEST& b) { b.inputMethod = 2; }, 21000},
        {"input method 1 without it", IOCTL_AI_INPUT_METHOD, 0, [](AI_REQUEST& b) { b.inputMethod = 1; }, 21000},
        {"start level 4096 on 12 bits", IOCTL_AI_START_LEVEL, 0, [](AI_REQUEST& b) { b.level = 4096; }, 21181},
        {"stop level on channel 4", IOCTL_AI_STOP_LEVEL, 1, [](AI_REQUEST& b) { b.channel = 4; }, 21300},
        {"in-range times 256", IOCTL_AI_START_IN_RANGE, 0, [](AI_REQUEST& b) { b.rangeStateTimes = 256; }, 22044},
        {"out-range bound 4096", IOCTL_AI_STOP_OUT_RANGE, 0, [](AI_REQUEST& b) { b.rangeLevel2 = 4096; }, 22101},
        {"in-range get channel 4", IOCTL_AI_STOP_IN_RANGE, 1, [](AI_REQUEST& b) { b.channel = 4; }, 22090},
        {"sampling clock below 100 ns", IOCTL_AI_SAMPLING_CLOCK, 0, [](AI_REQUEST& b) { b.samplingClockNs = 99; }, 21140},
        {"clock type 20", IOCTL_AI_CLOCK_TYPE, 0, [](AI_REQUEST& b) { b.clockType = 20; }, 21120},
        {"start trigger 27", IOCTL_AI_START_TRIGGER, 0, [](AI_REQUEST& b) { b.startTrigger = 27; }, 21160},
        {"stop trigger 29", IOCTL_AI_STOP_TRIGGER, 0, [](AI_REQUEST& b) { b.stopTrigger = 29; }, 21260},
        {"no channel sequence on model 30", IOCTL_AI_CHANNEL_SEQUENCE, 0, [](AI_REQUEST&) {}, 20001},
        {"no repeat times on model 30", IOCTL_AI_REPEAT_TIMES, 1, [](AI_REQUEST&) {}, 20001},
        {"adjustment item 2", IOCTL_AI_ADJUSTMENT, 0, [](AI_REQUEST& b) { b.adjustItem = 2; }, 22201},
        {"adjustment value 256", IOCTL_AI_ADJUSTMENT, 0, [](AI_REQUEST& b) { b.adjustValue = 256; }, 22202},
        {"adjustment channel 4", IOCTL_AI_ADJUSTMENT, 1, [](AI_REQUEST& b) { b.channel = 4; }, 22203},
        {"default adjustment item 2", IOCTL_AI_DEFAULT_ADJUSTMENT, 1, [](AI_REQUEST& b) { b.adjustItem = 2; }, 22221},
        {"default adjustment range 54", IOCTL_AI_DEFAULT_ADJUSTMENT, 1, [](AI_REQUEST& b) { b.rangeCode = 54; }, 22220},
        {"Ex conversion with 5 channels", IOCTL_AI_EX_CONVERSION, 1, [](AI_REQUEST& b) { b.channelCount = 5; }, 21880},
        {"channel enable 4", IOCTL_AI_FUNC_208, 0, [](AI_REQUEST& b) { b.channel = 4; }, 22480},
        {"channel enable get 4", IOCTL_AI_FUNC_208, 1, [](AI_REQUEST& b) { b.channel = 4; }, 22490},
        {"no scan clock on model 30", IOCTL_AI_FUNC_200, 0, [](AI_REQUEST& b) { b.scanClockUs = 1; }, 20001},
    };
    // Taken after the open, which sets the unit up, and before the first case. It is a copy of the
    // structure, so later changes to the unit do not reach it.
    const BOARD_B_AI before = object->ai;
    for (const Case& c : cases) {
        AI_REQUEST block = caller.Block();
        c.fill(block);
        block.setGet = c.setGet;
        // Send is used because Set and Get would overwrite the setGet value the case has chosen.
        EXPECT_EQ(caller.Send(c.code, block).status, c.status) << c.what;
    }
    EXPECT_EQ(std::memcmp(&before, &object->ai, sizeof before), 0) << "a refused request changed the AI unit";
}

// An impossible count is not refused outright: the driver takes the nearest possible one, applies
// it, returns it in the block and warns with 21020. A caller must therefore read channelCount back
// when it sees that status.
TEST_F(AiRequestTest, ChannelCountsAreClampedIntoTheModelsRange)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    AI_REQUEST block = caller.Block();
    // One above the 8 channels of model 11.
    block.channelCount = 9;
    AI_REQUEST reply = caller.Set(IOCTL_AI_CHANNELS, block);
    EXPECT_EQ(reply.status, 21020u);
    EXPECT_EQ(reply.channelCount, 8);
    // The command holds the count less one, so 8 channels read as 7 and the 1 channel further down
    // reads as 0.
    EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Ai, 5), 7u);
    block.channelCount = 0;
    reply = caller.Set(IOCTL_AI_CHANNELS, block);
    EXPECT_EQ(reply.status, 21020u);
    EXPECT_EQ(reply.channelCount, 1);
    // The driver's own copy must be clamped as well, or its later calculations would disagree with
    // the board about the size of a scan.
    EXPECT_EQ(BrdBGetAiChannels(object), 1);
    EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Ai, 5), 0u);
}

// The number of usable channels depends on the input method: 32 with method 0 and 16 with method 1
// on model 10. The channel checks of other requests must follow the change, in both directions.
TEST_F(AiRequestTest, InputMethodHalvesAndDoublesTheChannelBound)
{
    AiCaller caller;
    Ready(kModel10, caller);
    AI_REQUEST block = caller.Block();
    block.inputMethod = 1;
    EXPECT_EQ(caller.Set(IOCTL_AI_INPUT_METHOD, block).status, 0u);
    EXPECT_EQ(caller.Get(IOCTL_AI_QUERY_CHANNELS, caller.Block()).channelCount, 16);
    EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Ai, 7), 1u);
    block = caller.Block();
    // The first channel outside the halved range of 0 to 15. With method 0 it would be in range,
    // so the refusal proves that the check uses the current bound.
    block.channel = 16;
    EXPECT_EQ(caller.Set(IOCTL_AI_RANGE, block).status, 21040u);
    block.inputMethod = 0;
    EXPECT_EQ(caller.Set(IOCTL_AI_INPUT_METHOD, block).status, 0u);
    // The full 32 come back only if the bound is worked out from the method. Halving a stored
    // count and not restoring it would leave 16.
    EXPECT_EQ(caller.Get(IOCTL_AI_QUERY_CHANNELS, caller.Block()).channelCount, 32);
}

// In the request, 0 asks for the device buffer and 1 for the user buffer. A mode the board lacks
// is handled in two ways: model 30 accepts 0 but stays on its user buffer, whereas model 11
// refuses 1 with 21960.
TEST_F(AiRequestTest, TransferModeKeepsTheInverseOfTheApiValue)
{
    // Declared outside the inner scope because the second half sends it again, while the first
    // caller must be gone before Fresh replaces the host.
    AI_REQUEST block{};
    {
        AiCaller caller;
        PBOARD_B_CONTEXT object = Ready(kModel30, caller);
        block = caller.Block();
        block.transferMode = 0;   // device buffer: model 30 has only the user buffer
        block.transferModeAux = 0;
        EXPECT_EQ(caller.Set(IOCTL_AI_TRANSFER_MODE, block).status, 0u);
        EXPECT_EQ(BrdBGetAiTransferMode(object), BRDB_TRANSFER_USER_BUFFER);
        AI_REQUEST back = caller.Get(IOCTL_AI_TRANSFER_MODE, caller.Block());
        // The get reports the mode in force and not the one asked for: 0 was sent and 1 comes
        // back.
        EXPECT_EQ(back.transferMode, 1);
        EXPECT_EQ(back.transferModeAux, 0);
    }
    Fresh();
    AiCaller other;
    Ready(kModel11, other);
    block.transferMode = 1;   // user buffer on a device-buffer-only board
    // The refusal must come first, so that the accepted set and the get after it also show that
    // the refused request did no lasting harm.
    EXPECT_EQ(other.Set(IOCTL_AI_TRANSFER_MODE, block).status, 21960u);
    block.transferMode = 0;
    EXPECT_EQ(other.Set(IOCTL_AI_TRANSFER_MODE, block).status, 0u);
    EXPECT_EQ(other.Get(IOCTL_AI_TRANSFER_MODE, other.Block()).transferMode, 0);
}

TEST_F(AiRequestTest, QueriesAnswerFromTheModel)
{
    AiCaller caller;
    Ready(kModel11, caller);
    AI_REQUEST block = caller.Block();
    // A value the driver would not report, which makes it visible whether the reply field was
    // written: the get replaces it with 0x40000.
    block.memorySize = 7;
    EXPECT_EQ(caller.Get(IOCTL_AI_MEMORY_SIZE, block).memorySize, 0x40000u);   // driver ring
    // Neither a set nor a get. The request must leave the field at 7, and Send is needed because
    // Set and Get would replace the 2.
    block.setGet = 2;
    EXPECT_EQ(caller.Send(IOCTL_AI_MEMORY_SIZE, block).memorySize, 7u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_RESOLUTION, caller.Block()).resolution, 16);
    const AI_REQUEST shortest = caller.Get(IOCTL_AI_FUNC_202, caller.Block());
    EXPECT_EQ(shortest.samplingClockUs, 10u);
    // setGet 0 of the shortest clock tests and changes nothing.
    block = caller.Block();
    // Unlikely values for a shortest clock, which the get above gave as 10 us. If they come back
    // unchanged, the set half did not fill in the answer of the get.
    block.samplingClockUs = 1234;
    block.samplingClockNs = 5;
    const AI_REQUEST untouched = caller.Set(IOCTL_AI_FUNC_202, block);
    EXPECT_EQ(untouched.status, 0u);
    EXPECT_EQ(untouched.samplingClockUs, 1234u);
    EXPECT_EQ(untouched.samplingClockNs, 5u);
}

// The board keeps two banks of adjustment pairs, one that the user changes and one from the
// factory. The test looks into the model's cells, because a get alone could be answered from the
// driver's cache without anything having been stored.
TEST_F(AiRequestTest, AdjustmentGoesThroughTheModelsUserAndFactoryBanks)
{
    AiCaller caller;
    Ready(kModel10, caller);
    // Range 1 is index 4: the user bank's set 0 pair at cell 0x04.
    AI_REQUEST block = caller.Block();
    block.rangeCode = 1;
    block.adjustItem = 1;
    block.adjustValue = 0x66;
    EXPECT_EQ(caller.Set(IOCTL_AI_ADJUSTMENT, block).status, 0u);
    // A cell is 16 bits with item 0 in the low byte and item 1 in the high byte, hence the shift
    // to reach the value just set.
    EXPECT_EQ(BoardModel().Eeprom(BoardBModel::Ai, BoardBModel::Bank::Current, 0x04) >> 8, 0x66);
    EXPECT_EQ(BoardModel().Adjustment(BoardBModel::Ai, 0x05), 0x66);   // item 1 of set 0 loaded
    EXPECT_EQ(caller.Get(IOCTL_AI_ADJUSTMENT, block).adjustValue, 0x66);

    // The factory pair: read with setGet 1, written with setGet 0.
    block.adjustItem = 0;
    EXPECT_EQ(caller.Get(IOCTL_AI_DEFAULT_ADJUSTMENT, block).adjustValue, 0x04);
    // For the factory set these two fields carry the two bytes of the pair, not an item number and
    // its value: 0x12 becomes the low byte and 0x34 the high byte, which gives the cell 0x3412.
    block.adjustItem = 0x12;
    block.adjustValue = 0x34;
    EXPECT_EQ(caller.Set(IOCTL_AI_DEFAULT_ADJUSTMENT, block).status, 0u);
    EXPECT_EQ(BoardModel().Eeprom(BoardBModel::Ai, BoardBModel::Bank::Factory, 0x04), 0x3412);

    // Back to a real item number, as 0x12 was only a byte for the cell.
    block.adjustItem = 0;
    // Done last, because the model stays busy from here on. The driver has to give up waiting and
    // report a status of its own for each bank, 22204 for the user's and 22223 for the factory's,
    // instead of hanging.
    BoardModel().SetStuckBusy(BoardBModel::Ai, BoardBModel::kEepromBusy);
    EXPECT_EQ(caller.Get(IOCTL_AI_ADJUSTMENT, block).status, 22204u);
    EXPECT_EQ(caller.Get(IOCTL_AI_DEFAULT_ADJUSTMENT, caller.Block()).status, 22223u);
    EXPECT_EQ(caller.Set(IOCTL_AI_DEFAULT_ADJUSTMENT, caller.Block()).status, 22223u);
}

// A cell holds both items of its range. Setting one keeps the other as the cell stores it, on
// the range loaded at the start (its cache overtaken by the cell) and on ranges never loaded
// (an empty cache), so a reset that writes a pair item by item never leaves a cell half zero.
TEST_F(AiRequestTest, SettingOneItemKeepsTheOtherItemTheCellStores)
{
    AiCaller caller;
    Ready(kModel10, caller);
    struct Row {
        // The range selects the pair through the request, while the cell is where the test expects
        // that pair in the user bank. Both are needed because the numbers are not in step: range
        // 50 is at 0x02 and range 53 at 0x0A.
        USHORT range, cell, item, value, expected;
    };
    // Each cell starts as 0x7f04, that is item 0 = 0x04 and item 1 = 0x7f. Setting item 0 to 0x11
    // must give 0x7f11, and setting item 1 to 0x66 must give 0x6604. The last row sets item 1 to
    // 0, so that a zero byte that was asked for is stored like any other.
    const Row rows[] = {
        {0, 0x00, 0, 0x11, 0x7f11}, {0, 0x00, 1, 0x66, 0x6604},     // loaded at the start
        {50, 0x02, 0, 0x11, 0x7f11}, {50, 0x02, 1, 0x66, 0x6604},   // never loaded
        {53, 0x0A, 1, 0x00, 0x0004},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "range " << row.range << " item " << row.item);
        // Written straight into the model, behind the driver's back, so a cached pair no longer
        // matches the cell. The driver has to read the cell before it writes, or it would put an
        // old byte back.
        BoardModel().SetEeprom(BoardBModel::Ai, BoardBModel::Bank::Current, uint8_t(row.cell), 0x7f04);
        AI_REQUEST block = caller.Block();
        block.rangeCode = row.range;
        block.adjustItem = row.item;
        block.adjustValue = row.value;
        ASSERT_EQ(caller.Set(IOCTL_AI_ADJUSTMENT, block).status, 0u);
        EXPECT_EQ(BoardModel().Eeprom(BoardBModel::Ai, BoardBModel::Bank::Current, uint8_t(row.cell)), row.expected);
        block.adjustItem = 1 - row.item;
        // Asks for the item that was not set: 0x7f after a change to item 0, and 0x04 after a
        // change to item 1.
        EXPECT_EQ(caller.Get(IOCTL_AI_ADJUSTMENT, block).adjustValue, row.item == 0 ? 0x7f : 0x04);
    }
    // A cell that cannot be read is not written: the set fails and the cell stays.
    BoardModel().SetEeprom(BoardBModel::Ai, BoardBModel::Bank::Current, 0x02, 0x7f04);
    // From here the cell cannot be read, so the driver cannot know the other item. Writing anyway
    // would replace it with a guess.
    BoardModel().SetStuckBusy(BoardBModel::Ai, BoardBModel::kEepromBusy);
    AI_REQUEST block = caller.Block();
    block.rangeCode = 50;
    block.adjustValue = 0x11;
    EXPECT_EQ(caller.Set(IOCTL_AI_ADJUSTMENT, block).status, 22204u);
    // This looks at the model's cell directly and so works although the bank is busy for the
    // driver.
    EXPECT_EQ(BoardModel().Eeprom(BoardBModel::Ai, BoardBModel::Bank::Current, 0x02), 0x7f04);
}

// Setting a range loads the adjustment of that channel, so a table indexed by channel must reach
// the last one of the largest board. Channel 63 is the last of the 64 on model 15.
TEST_F(AiRequestTest, AdjustmentLoadsOnEveryChannelOfA64ChannelBoardStayInsideTheObject)
{
    AiCaller caller;
    Ready(kModel15, caller);
    AI_REQUEST block = caller.Block();
    for (USHORT channel : {USHORT(4), USHORT(31), USHORT(63)}) {
        block.channel = channel;
        EXPECT_EQ(caller.Set(IOCTL_AI_RANGE, block).status, 0u) << channel;
    }
    // Covers the path that sets the range of all channels in one request, with the channel field
    // still at 63 from the loop.
    EXPECT_EQ(caller.Set(IOCTL_AI_SET_RANGE_ALL, block).status, 0u);
}

// Every code with the extreme values in every field (a 16-bit field takes the low half: 0xFFFF,
// 31, 32, 0xFFFF, 0), on a fresh model 10 per code (32 channels, 16 bits, ranges 0, 1, 2, 50,
// 51, 53, scan clock 2 .. 1638 us, both transfer modes, no memory-size set or channel enable
// on its list): each value is sent as a set and then as a get, and each answers the status of
// the first check it fails, never an access outside the object or its tables (the sanitizer
// build watches). The data buffer takes the value as well, so the conversions write to an
// address the caller does not have.
TEST_F(AiRequestTest, ExtremeValuesInEveryFieldGetTheirChecksStatus)
{
    // The sixth value separates the checks by field width. As a channel, 0x80000000 is cut to 0
    // and passes, but as a 32-bit level it stays too large, so the start level answers 21182 and
    // not the channel's 21180. In the same way 0x7FFFFFFF becomes channel 0xFFFF and fails at the
    // channel already.
    const ULONG values[] = {0, 0xFFFFFFFF, 31, 32, 0x7FFFFFFF, 0x80000000};
    struct Row {
        const char* what;
        ULONG code;
        // The columns follow the order of the values array, so a new value needs a new entry in
        // both halves of every row.
        ULONG set[6];   // per value: the set's status (setGet 0)
        ULONG get[6];   // per value: the get's status (setGet 1)
    };
    constexpr ULONG ok = APIERR_SUCCESS;
    constexpr ULONG no = APIERR_NOT_SUPPORTED;
    // The status for a data buffer that cannot be written. It appears only where a conversion has
    // passed its other checks and goes on to deliver samples.
    constexpr ULONG bad = DEVSTATUS_BAD_CALLER_BUFFER;
    // Channel bound of 32 channels: 0 and 31 pass, 0xFFFF and 32 fail.
#define VANQ_BOUND(c) {ok, c, ok, c, c, ok}
    // When several fields are wrong, the expected status shows the order of the checks. In the
    // range row, 31 is a valid channel but no valid range code and gives 21041, while 32 already
    // fails as a channel and gives 21040. Swapping two checks in the driver changes these numbers
    // even though the request is still refused.
    const Row rows[] = {
        {"input method 0 and 1 only", IOCTL_AI_INPUT_METHOD, {ok, 21000, 21000, 21000, 21000, ok}, {ok, ok, ok, ok, ok, ok}},
        // A count of 0 is clamped to 1 with the same warning as one above the maximum.
        {"channels clamp to 1 .. 32", IOCTL_AI_CHANNELS, {21020, 21020, ok, ok, 21020, 21020}, {ok, ok, ok, ok, ok, ok}},
        {"range: channel, then code", IOCTL_AI_RANGE, {ok, 21040, 21041, 21040, 21040, ok}, VANQ_BOUND(21040)},
        {"range of all", IOCTL_AI_SET_RANGE_ALL, {ok, 21060, 21060, 21060, 21060, ok}, {ok, 21060, 21060, 21060, 21060, ok}},
        {"memory type: any", IOCTL_AI_MEMORY_TYPE, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"repeat times: any", IOCTL_AI_REPEAT_TIMES, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"clock type: not 20-31", IOCTL_AI_CLOCK_TYPE, {ok, ok, 21120, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"sampling clock 2 us .. 107,374,183 us", IOCTL_AI_SAMPLING_CLOCK, {21140, 21140, ok, ok, 21140, 21140}, {ok, ok, ok, ok, ok, ok}},
        {"start trigger: not 20-27", IOCTL_AI_START_TRIGGER, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"start level: channel, then 16-bit level", IOCTL_AI_START_LEVEL, {ok, 21180, ok, 21180, 21180, 21182}, VANQ_BOUND(21180)},
        {"stop trigger: not 20-29", IOCTL_AI_STOP_TRIGGER, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"stop times: any", IOCTL_AI_STOP_TIMES, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"stop level: channel, then 16-bit level", IOCTL_AI_STOP_LEVEL, {ok, 21300, ok, 21300, 21300, 21302}, VANQ_BOUND(21300)},
        {"stop delay: any", IOCTL_AI_STOP_DELAY_TIMES, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"event mask: any", IOCTL_AI_EVENT, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"event sampling times: any", IOCTL_AI_EVENT_SAMPLING_TIMES, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"channel query", IOCTL_AI_QUERY_CHANNELS, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"resolution", IOCTL_AI_GET_RESOLUTION, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"memory size: get only", IOCTL_AI_MEMORY_SIZE, {no, no, no, no, no, no}, {ok, ok, ok, ok, ok, ok}},
        {"Ex conversion: count 0 .. 32", IOCTL_AI_EX_CONVERSION, {ok, 21880, ok, ok, 21880, ok}, {ok, 21880, ok, ok, 21880, ok}},
        {"channel sequence", IOCTL_AI_CHANNEL_SEQUENCE, VANQ_BOUND(21760), VANQ_BOUND(21770)},
        {"callback", IOCTL_AI_SET_CALLBACK_PROC, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"transfer mode: both supported", IOCTL_AI_TRANSFER_MODE, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"attached data: any", IOCTL_AI_ATTACHED_DATA, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"start in range: channel, then bound", IOCTL_AI_START_IN_RANGE, {ok, 22040, ok, 22040, 22040, 22042}, VANQ_BOUND(22050)},
        {"start out range", IOCTL_AI_START_OUT_RANGE, {ok, 22060, ok, 22060, 22060, 22062}, VANQ_BOUND(22070)},
        {"stop in range", IOCTL_AI_STOP_IN_RANGE, {ok, 22080, ok, 22080, 22080, 22082}, VANQ_BOUND(22090)},
        {"stop out range", IOCTL_AI_STOP_OUT_RANGE, {ok, 22100, ok, 22100, 22100, 22102}, VANQ_BOUND(22110)},
        {"event transfer times 1 .. 16,777,215", IOCTL_AI_EVENT_TRANSFER_TIMES, {22121, 22121, ok, ok, 22121, 22121}, {ok, ok, ok, ok, ok, ok}},
        {"adjustment: range", IOCTL_AI_ADJUSTMENT, {ok, 22200, 22200, 22200, 22200, ok}, {ok, 22200, 22200, 22200, 22200, ok}},
        {"default adjustment: range", IOCTL_AI_DEFAULT_ADJUSTMENT, {ok, 22220, 22220, 22220, 22220, ok}, {ok, 22220, 22220, 22220, 22220, ok}},
        {"scan clock 2 us .. 1638 us", IOCTL_AI_FUNC_200, {22240, 22240, ok, ok, 22240, 22240}, {ok, ok, ok, ok, ok, ok}},
        {"shortest clock", IOCTL_AI_FUNC_202, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"clock edge", IOCTL_AI_FUNC_203, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"bus master in device mode", IOCTL_AI_FUNC_205, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"channel enable: not listed", IOCTL_AI_FUNC_208, {no, no, no, no, no, no}, {no, no, no, no, no, no}},
        // A conversion that passes its checks writes to the data buffer, here an address the
        // caller does not have (the clear error of a bad caller buffer), also over the multi conversion's clamp warning; a multi
        // conversion of 0 channels writes nothing.
        {"single conversion", IOCTL_AI_SINGLE, {bad, 21420, bad, 21420, 21420, bad}, {bad, 21420, bad, 21420, 21420, bad}},
        {"multi conversion", IOCTL_AI_MULTI, {ok, bad, bad, bad, bad, ok}, {ok, bad, bad, bad, bad, ok}},
        {"status", IOCTL_AI_GET_STATUS, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"status reset", IOCTL_AI_RESET_STATUS, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"memory reset", IOCTL_AI_RESET_MEMORY, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
        {"event fetch", IOCTL_AI_FETCH_EVENT, {ok, ok, ok, ok, ok, ok}, {ok, ok, ok, ok, ok, ok}},
    };
#undef VANQ_BOUND
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The twelve requests of a row share this device, but nothing carries over to the next
        // row. Otherwise an input method or transfer mode set by one code could shift the limits
        // that another code is tested against.
        Fresh();
        AiCaller caller;
        ASSERT_NE(Ready(kModel10, caller), nullptr);
        for (size_t v = 0; v < std::size(values); ++v) {
            // The set goes first, so the get also runs on whatever state the extreme value left
            // behind.
            for (USHORT setGet : {USHORT(0), USHORT(1)}) {
                AI_REQUEST block;
                // Clears the fields that the macros below pass over, those wider than four bytes,
                // so that they do not hold random stack contents.
                std::memset(&block, 0, sizeof block);
// Converting to the field's own type cuts the value to its width, so a 16-bit field receives
// 0xFFFF from 0x7FFFFFFF. Wider fields, such as byte arrays, are left at zero.
#define VANQ_TEST_FIELD(at64, at32, type, name, ...) \
    if constexpr (sizeof(block.name) <= 4) { const type x = type(values[v]); std::memcpy(&block.name, &x, sizeof x); }
// The value is unsigned, so 0x80000000 stays the same number in a 64-bit address field and is not
// extended with ones.
#define VANQ_TEST_ADDRESS(at64, at32, name) block.name = values[v];
// Left at the unset mark, so that a request that returns without writing a status fails the
// comparison instead of passing as a success.
#define VANQ_TEST_STATUS(at64, at32, name) block.name = kUnsetStatus;
                // The rows fill setGet as well, which is why the wanted half is put in only after
                // this expansion.
                VANQ_AI_REQUEST_ROWS(VANQ_TEST_FIELD, VANQ_TEST_ADDRESS, VANQ_TEST_STATUS, VANQ_TEST_FIELD)
#undef VANQ_TEST_FIELD
#undef VANQ_TEST_ADDRESS
#undef VANQ_TEST_STATUS
                block.setGet = setGet;
                const AI_REQUEST reply = caller.Send(row.code, block);
                // Prints the value along with the half, because the trace names only the row and
                // twelve requests share it.
                EXPECT_EQ(reply.status, setGet == 0 ? row.set[v] : row.get[v])
                    << (setGet == 0 ? "set" : "get") << " value 0x" << std::hex << values[v];
            }
        }
    }
}

}  // namespace
}  // namespace ai_test
