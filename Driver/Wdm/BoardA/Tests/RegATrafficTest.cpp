// Register traffic of the class-A register layer: for each dialect, representative routines
// against the exact port sequence they must produce, and the model codes a routine must leave
// alone.
#include "BoardAFixture.h"

#include <functional>
#include <string>

namespace regatest {
namespace {

// One row of the table: the routine bound to its arguments, the model code it is called with and
// the port accesses it must make.
struct TrafficCase {
    std::string name;
    USHORT model;
    // Takes the model code as a parameter, not as a bound argument, so the test body can pick the
    // simulated board and the routine's code from the same field.
    std::function<void(USHORT model)> call;
    // Compared access by access, so order, width, offset and written value all count. An empty
    // list means the routine must leave the ports alone for this model.
    std::vector<Io> expected;
};

// Makes googletest name the case in a failure message in place of a raw dump of the structure.
void PrintTo(const TrafficCase& c, std::ostream* os) { *os << c.name; }

// Binds a register routine and its arguments at compile time, so each instance is a plain function
// of the model code that fits `TrafficCase::call`. The routine's result is dropped: these cases
// judge a routine by its traffic alone, and a refused model shows as an empty list.
template <auto Routine, auto... Args>
void Call(USHORT model)
{
    (void)Routine(model, kBase, Args...);
}

// Built at the first call and kept for the whole run, so the table is complete whenever the suite
// registration below asks for it.
const std::vector<TrafficCase>& Cases()
{
    // Clock and count registers mostly take the number of ticks or events less one. 10 us in
    // dialect E is 10 * 40 - 1 = 399, and 1 us plus 500 ns is 60 - 1 = 59. The same 1000 us gives
    // 39999 in E, 3999 in Q and 9999 in P, because their ticks differ. A stop count of 256 becomes
    // 0x00FF, while the stop delay 0x123456 goes out unchanged. Dialect Q splits a long count into
    // two words: 400000 is 0x61A80, hence 0x1A80 and then 6.
    static const std::vector<TrafficCase> cases = {
        // Mode register: the PCI boards always take 3, the PC Card boards the level.
        {"ModeRegister_PciE", 0, Call<RegAWriteModeRegister, 9u>, EReg(25, 3, 1)},
        {"ModeRegister_2001", 2001, Call<RegAWriteModeRegister, 9u>, EReg(25, 9, 1)},
        {"ModeRegister_QUntouched", 4, Call<RegAWriteModeRegister, 9u>, {}},

        // Stop times, repeat times, stop delay.
        {"StopTimes256_P", 1000, Call<RegAWriteStopTimes, 256u>, EReg(3, 0x00FF, 2)},
        {"StopTimes256_E", 0, Call<RegAWriteStopTimes, 256u>, EReg(11, 0x0000FF, 3)},
        {"StopTimes_QUntouched", 5, Call<RegAWriteStopTimes, 256u>, {}},
        {"RepeatTimes_E", 8, Call<RegAWriteRepeatTimes, 0x10000u>, EReg(14, 0xFFFF, 3)},
        {"StopDelay_E", 8, Call<RegAWriteStopDelayTimes, 0x123456u>, EReg(12, 0x123456, 3)},

        // Clocks.
        {"ScanClock10us_E", 0, Call<RegAWriteScanClock, 10u>, EReg(3, 399, 2)},
        {"ScanClockNs_E", 1, Call<RegAWriteScanClockNs, 1u, 500u>, EReg(3, 59, 2)},
        {"SamplingClock1000us_E", 0, Call<RegAWriteSamplingClockUs, 1000u>, EReg(4, 39999, 4)},
        {"SamplingClock1000us_Q", 5, Call<RegAWriteSamplingClockUs, 1000u>, QWords(3, 3999, 0)},
        {"SamplingClock1000us_P", 1000, Call<RegAWriteSamplingClockUs, 1000u>, EReg(2, 9999, 3)},
        {"SamplingClockLong_Q", 4, Call<RegAWriteSamplingClock, 100000u, 250u>, QWords(3, 400000 & 0xFFFF, 400000 >> 16)},
        {"SamplingClock_RUntouched", 200, Call<RegAWriteSamplingClockUs, 1000u>, {}},

        // Channel selection and scan length.
        {"Select_E", 0, Call<RegASelectAiChannel, 5u>, {W(1, 2, 5)}},
        {"Select_Q", 6, Call<RegASelectAiChannel, 3u>, {W(1, 4, 3)}},
        {"Select_R", 200, Call<RegASelectAiChannel, 3u>, {W(1, 0, 0x83)}},
        {"Select_P", 1000, Call<RegASelectAiChannel, 7u>, {W(1, 2, 7)}},
        {"ScanLength_Q", 4, Call<RegAWriteScanLength, 16u>, {W(1, 4, 15)}},
        {"ScanLength_OUntouched", 501, Call<RegAWriteScanLength, 16u>, {}},

        // Settings registers of dialect E and the Q range command.
        {"Sequence_E", 0, Call<RegAWriteSequenceEntry, 9u, 2u>, EReg(2, 0x0902, 2)},
        {"Gain8_E", 0, Call<RegAWriteGain, 4u, 8u>, EReg(1, 0x0304, 2)},
        {"Gain3IsUnity_E", 0, Call<RegAWriteGain, 4u, 3u>, EReg(1, 0x0004, 2)},
        {"StartLevel_E", 9, Call<RegAWriteStartLevel, 2046u, 2050u>, EReg(6, 2046u | 2050u << 16, 4)},
        {"StopLevelChannel_E", 9, Call<RegAWriteStopLevelChannel, 3u>, EReg(8, 0x0300, 2)},
        {"Range54_Model5", 5, Call<RegAWriteRangeQ, 2u, 54u>, QBytes(2, {2, 7})},
        {"Range101_Model7", 7, Call<RegAWriteRangeQ, 1u, 101u>, QBytes(2, {1, 4})},
        {"Range_Model6Untouched", 6, Call<RegAWriteRangeQ, 1u, 3u>, {}},

        // Unit control.
        {"FifoReset_E", 0, Call<RegAResetAiFifo>, {W(1, 6, 17)}},
        {"FifoReset_Model6", 6, Call<RegAResetAiFifo>, {W(1, 6, 4)}},
        {"FifoReset_Model7", 7, Call<RegAResetAiFifo>, {W(1, 8, 12)}},
        {"FifoReset_Model4Empty", 4, Call<RegAResetAiFifo>, {R(1, 6)}},
        {"FifoReset_P", 1000, Call<RegAResetAiFifo>, {W(1, 6, 5)}},
        {"ResetUnits_O", 503, Call<RegAResetUnits>, {W(1, 8, 0)}},
        {"ResetUnits_P", 1000, Call<RegAResetUnits>, {W(1, 6, 0)}},
        {"StopAi_Model4", 4, Call<RegAStopAi>, QBytes(1, {0})},
        {"StopAi_Model6", 6, Call<RegAStopAi>, {W(1, 8, 10)}},
        {"StopAi_Model7", 7, Call<RegAStopAi>, {W(1, 8, 11)}},
        {"StopAi_E", 2, Call<RegAStopAi>, {W(1, 6, 23)}},
        {"IssueStart_O", 500, Call<RegAIssueStart>, {W(1, 8, 11)}},
        {"StopPacer_Q", 4, Call<RegAStopPacer>, {W(1, 8, 9)}},
        {"Control8_O", 502, Call<RegAWriteControl8>, {W(1, 7, 8)}},

        // Status reads.
        {"RunStatus_R", 201, Call<RegAReadRunStatus>, {R(1, 1)}},
        {"HwBusy_Model6", 6, Call<RegAReadHwBusy>, {R(1, 6)}},
        {"Switches_E", 16, Call<RegAReadStatus36>, {W(1, 6, 36), R(1, 7)}},
        {"Switches_QUntouched", 4, Call<RegAReadStatus36>, {}},
        {"WritePosition_E", 16, Call<RegAReadCounter18>, {W(1, 6, 18), R(1, 7), R(1, 7), R(1, 7)}},
        {"StartPosition_E", 16, Call<RegAWriteStartPosition, 0x123456u>, EReg(19, 0x123456, 3)},

        // Digital lines.
        {"Do_E", 0, Call<RegAWriteDo, 5u>, {W(1, 6, 37), R(1, 7), W(1, 3, 5)}},
        {"Do_Model4", 4, Call<RegAWriteDo, 5u>, {W(1, 5, 5)}},
        {"Do_Model6Untouched", 6, Call<RegAWriteDo, 5u>, {}},
        {"Do_R", 200, Call<RegAWriteDo, 0xA5u>, {W(1, 5, 0xA5)}},
        {"Di_R", 200, Call<RegAReadDi>, {R(1, 4)}},
        {"Di_P", 1000, Call<RegAReadDi>, {R(1, 3)}},

        // Trims.
        {"TrimOffsetUp_R", 200, Call<RegAStepAdjust, ULONG(REGA_ADJUST_OFFSET), 1u>, {W(1, 6, 1)}},
        {"TrimGainDown_R", 201, Call<RegAStepAdjust, ULONG(REGA_ADJUST_GAIN), 0u>, {W(1, 6, 8)}},
        {"TrimReset_R", 201, Call<RegAResetAdjust>, {W(1, 6, 32)}},

        // Analog output.
        {"AoValue_E", 0, Call<RegAWriteAoValue, 3u, 0x800u>,
         Cat({{W(1, 6, 37), R(1, 7)}, EReg(37, 0x08, 1), {W(2, 4, 0x800)}, EReg(37, 0x00, 1)})},
        {"AoValue_Model3Untouched", 3, Call<RegAWriteAoValue, 0u, 0x800u>, {}},
        {"AoValue_501", 501, Call<RegAWriteAoValue, 5u, 0x123u>,
         Cat({QBytes(1, {1}), {W(1, 4, 0x45), W(2, 0, 0x123), R(1, 6), R(1, 6), R(1, 6), W(1, 8, 3)}})},
        {"AoValue_503", 503, Call<RegAWriteAoValue, 2u, 0x123u>,
         Cat({{W(1, 8, 13)}, QBytes(1, {1}), {W(1, 5, 0x0F), W(1, 4, 2), W(2, 0, 0x123), R(1, 6), R(1, 6), R(1, 6), W(1, 8, 3)}})},
        {"AoMode_502External", 502, Call<RegAWriteAoMode, 1u>, QBytes(1, {5})},
        {"AoMode_503Internal", 503, Call<RegAWriteAoMode, 0u>, QBytes(1, {2})},
        {"AoRange_501", 501, Call<RegAWriteAoRange, 3u, 0u>, QBytes(2, {3, 2})},
        {"AoRange_503Untouched", 503, Call<RegAWriteAoRange, 3u, 0u>, {}},
        {"AoClock_O", 500, Call<RegAWriteAoClockUs, 1000u>, QWords(4, 3999, 0)},
        {"AoStart_O", 500, Call<RegAStartAo>, {W(1, 8, 5)}},
        {"AoStop_O", 503, Call<RegAStopAo>, {W(1, 8, 6)}},
        {"AoChannels_503", 503, Call<RegAWriteAoChannels, 4u>, {W(1, 4, 3)}},
        {"Refill_503", 503, Call<RegAWriteRefillCount, 64u>, QBytes(14, {64})},
        {"OutputEnable_503", 503, Call<RegAWriteOutputEnable, 0x5u>, {W(1, 5, 5)}},
        {"AoReady_503", 503, Call<RegAReadAoReady>, {R(1, 6)}},
        {"AoReady_500NoRead", 500, Call<RegAReadAoReady>, {}},

        // Information register.
        {"Info_Model4", 4, Call<RegAReadInfoRegister>, {R(4, 28)}},
        {"Info_R", 200, Call<RegAReadInfoRegister>, {R(4, 12)}},
        {"Info_Model0None", 0, Call<RegAReadInfoRegister>, {}},

        // Models of no class-A dialect with registers.
        {"ClassBUntouched", 10, Call<RegAResetUnits>, {}},
        {"DemoUntouched", 10000, Call<RegAWriteSamplingClockUs, 1000u>, {}},
    };
    return cases;
}

class RegATrafficTest : public BoardATest, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(RegATrafficTest, WritesExactlyItsPorts)
{
    const TrafficCase& c = GetParam();
    // When MakeBoardA yields nothing for a model code, board 0 stands in for it. The routine still
    // receives the case's own code, so if it wrongly touched a port there would be a board to
    // record the access.
    hw::MakeBoardA(c.model) ? (void)Use(c.model) : (void)Use(0);
    GetParam().call(c.model);
    // Compares the whole recording, so an extra access fails the case just as a missing one does.
    EXPECT_EQ(Traffic(), c.expected);
}

// The case name becomes part of the test name, which googletest requires to be unique and made of
// letters, digits and underscores. A new row must keep to that or registration fails.
INSTANTIATE_TEST_SUITE_P(Routines, RegATrafficTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

// ---------------------------------------------------------------------------------------
// The AI mode of each dialect, from one configuration.

TEST_F(BoardATest, AiModeBytesPerDialect)
{
    // The braces zero the structure, so fields not set below are 0 for every dialect. The same
    // configuration goes to all four boards, and the differences in the expected traffic come from
    // the dialects alone.
    REGA_AI_CONFIG config{};
    config.channels = 4;
    config.startTrigger = 3;     // level: E start code 1
    config.stopTrigger = 2;      // E stop code 0xC
    config.clockType = 1;
    config.memoryType = 1;
    config.repeat = 0;           // endless
    config.armed = 1;
    config.interruptMask = 0x2;
    config.inputMethod = 1;

    Use(0);
    RegAWriteAiMode(0, kBase, &config);
    // The shift binds tighter than the OR, so the low byte is 0xAD, the high byte is 0x13 and the
    // register receives 0x13AD.
    EXPECT_EQ(Traffic(), EReg(0, (0x1 | 0xC | 0x20 | 0x80) | (0x10 | 0x2 | 0x1) << 8, 2));

    Use(5);
    RegAWriteAiMode(5, kBase, &config);
    // The same settings fit in one command byte here, 0x0F.
    EXPECT_EQ(Traffic(), QBytes(1, {1 | 2 | 4 | 8}));

    Use(1000);
    RegAWriteAiMode(1000, kBase, &config);
    // The interrupt mask goes into the high byte inverted within three bits: ~0x2 & 7 = 5. With 7
    // in the low byte the word is 0x0507.
    EXPECT_EQ(Traffic(), EReg(1, (1 | 2 | 4) | (~0x2u & 7) << 8, 2));

    Use(500);
    RegAWriteAiMode(500, kBase, &config);
    // An output board has no AI mode to set, so the call must not reach a port.
    EXPECT_EQ(Traffic(), std::vector<Io>{});
}

// ---------------------------------------------------------------------------------------
// Output paths that the board must answer.

TEST_F(BoardATest, Model1000LatchesEachValueOnItsOwnChannelAndTouchesNoOtherPort)
{
    auto& board = Use(1000);
    // The counter belongs to the shared IoSpace instance and may already have been raised by
    // earlier tests, so it is compared with this reading and not with zero.
    const uint64_t unclaimed = hw::IoSpace::Instance().UnclaimedAccesses();
    const ULONG values[] = {1, 2};
    EXPECT_EQ(RegAWriteAoAll(1000, kBase, 2, values), ULONG(REGA_OK));
    // Each value word at +8 must come before the byte at +10 that latches it, or the channel would
    // take the previous word. The latch byte is 1 for channel 0 and 2 for channel 1. The values
    // are the same numbers, so only the offsets tell them apart.
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(2, 8, 1), W(1, 10, 1), W(2, 8, 2), W(1, 10, 2)}));
    EXPECT_EQ(board.AoLatch(0), 1);
    EXPECT_EQ(board.AoLatch(1), 2);
    EXPECT_EQ(hw::IoSpace::Instance().UnclaimedAccesses(), unclaimed);
}

TEST_F(BoardATest, OutputBoardsLatchWhatCommandThreePutsOut)
{
    auto& board = Use(500);
    const ULONG values[] = {10, 20, 30};
    EXPECT_EQ(RegAWriteAoAll(500, kBase, 3, values), ULONG(REGA_OK));
    // The value words alone do not change the outputs; the latches follow once the put-out command
    // is written after the last channel.
    EXPECT_EQ(board.AoLatch(0), 10);
    EXPECT_EQ(board.AoLatch(2), 30);
    const auto traffic = Traffic();
    // The last channel of the scan carries 0x40; the others do not.
    EXPECT_EQ(traffic[2], W(1, 4, 0));
    // Each channel takes two accesses, a selector byte and a value word, so channel 2 lies four
    // entries after channel 0. Its selector is 2 | 0x40 = 0x42.
    EXPECT_EQ(traffic[6], W(1, 4, 0x42));
}

TEST_F(BoardATest, Model6BlockOfFiveConvertsFourAndTakesTheFifthWithCommand14)
{
    auto& board = Use(6);
    // Each channel gets a different value, so a swapped or repeated sample shows. 0x9000 also has
    // a bit above the low twelve, so a result cut to twelve bits would fail.
    for (unsigned ch = 0; ch < 5; ++ch) board.SetChannelValue(ch, static_cast<uint16_t>(0x9000 + ch));
    ULONG buffer[5] = {};
    EXPECT_EQ(RegABlockAi(6, kBase, 1, 5, buffer), ULONG(REGA_OK));
    const auto traffic = Traffic();
    // The pacer is set for the four scanned channels, not five: 4 * 80 - 1 = 319. The scan length
    // goes out last, also less one, as 3.
    const std::vector<Io> setup = Cat({QWords(3, 4 * 80 - 1, 0), QBytes(4, {0xFF, 0xFF}), QBytes(1, {4}), {W(1, 4, 3)}});
    // Stops the test here if the traffic is too short, since the next line would otherwise step
    // past its end.
    ASSERT_GE(traffic.size(), setup.size());
    EXPECT_EQ(std::vector<Io>(traffic.begin(), traffic.begin() + setup.size()), setup);
    size_t dataReads = 0;
    bool extraWord = false;
    for (const Io& io : traffic) {
        dataReads += io.kind == 'R' && io.offset == 0 ? 1 : 0;
        extraWord |= io == W(1, 8, 14);
    }
    // Four reads of the data port for five results: the fifth value does not come through +0 but
    // follows command 14 at +8.
    EXPECT_EQ(dataReads, 4u);
    EXPECT_TRUE(extraWord);
    for (unsigned ch = 0; ch < 5; ++ch) EXPECT_EQ(buffer[ch], 0x9000u + ch) << "channel " << ch;
}

TEST_F(BoardATest, Model4BlockUsesTheSelectorAndKeepsTwelveBits)
{
    auto& board = Use(4);
    // The top four bits are set on purpose: 0xFABC must come back as 0xABC.
    board.SetChannelValue(1, 0xFABC);
    ULONG buffer[3] = {};
    EXPECT_EQ(RegABlockAi(4, kBase, 1, 3, buffer), ULONG(REGA_OK));
    const auto traffic = Traffic();
    // The selector 1 goes into the mode byte as 1 * 8, giving 12 with the 4 that model 6 sends
    // alone. Here the mode byte precedes the pacer words, and a channel takes 40 ticks, half of
    // model 6: 3 * 40 - 1 = 119.
    const std::vector<Io> setup = Cat({QBytes(4, {0xFF, 0xFF}), QBytes(1, {1 * 8 | 4}), QWords(3, 3 * 40 - 1, 0), {W(1, 4, 2)}});
    EXPECT_EQ(std::vector<Io>(traffic.begin(), traffic.begin() + setup.size()), setup);
    EXPECT_EQ(buffer[1], 0xABCu);
}

// ---------------------------------------------------------------------------------------
// The one-byte port access on behalf of a caller stays inside range 0.

TEST_F(BoardATest, CallerPortAccessOnlyInsideRangeZero)
{
    Use(0);
    struct Case {
        ULONG offset;
        NTSTATUS status;
    };
    // The last offset inside the range, the first one outside, and the largest 32-bit value. Added
    // to the base, that last one wraps to the port just below it, so a check on the sum's upper
    // end alone would let it through.
    const Case cases[] = {{0, STATUS_SUCCESS},
                          {kRangeLength - 1, STATUS_SUCCESS},
                          {kRangeLength, STATUS_ACCESS_DENIED},
                          {0xFFFFFFFF, STATUS_ACCESS_DENIED}};
    for (const Case& c : cases) {
        // A marker value: a refused read must leave the caller's byte as it was.
        UCHAR value = 0x5A;
        EXPECT_EQ(RegAReadPort(0, kBase, kRangeLength, c.offset, &value), c.status) << c.offset;
        EXPECT_EQ(RegAWritePort(0, kBase, kRangeLength, c.offset, 0x11), c.status) << c.offset;
        // Taken once for both calls, so an accepted offset shows the read followed by the write.
        const auto traffic = Traffic();
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(traffic, (std::vector<Io>{R(1, c.offset), W(1, c.offset, 0x11)}));
        } else {
            EXPECT_TRUE(traffic.empty()) << c.offset;
            EXPECT_EQ(value, 0x5A);
        }
    }
    // A range at the top of the port space: one past its end would wrap to port 0.
    EXPECT_EQ(RegAWritePort(0, 0xFFFF, 0x10, 1, 0), STATUS_ACCESS_DENIED);
    // The offset is valid here, so the status can only come from the null result pointer.
    EXPECT_EQ(RegAReadPort(0, kBase, kRangeLength, 0, nullptr), STATUS_INVALID_PARAMETER);
    // Covers both calls above: each is refused before a port is touched.
    EXPECT_TRUE(Traffic().empty());
}

}  // namespace
}  // namespace regatest
