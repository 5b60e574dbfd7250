// The settings model of the fuzz target judges a request from its block as sent and as it came
// back: each case below is one reply the rules fix, given right and given wrong.
#include "SettingsModel.h"

#include "Wdm/IoctlCodes.h"
#include "Wdm/RequestBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using fuzz::SettingsModel;

// Channels 0 and 1 exist, so a case that uses channel 2 tests the first number past the end.
constexpr unsigned kChannels = 2;   // counter channels of the board judged

// Copies the block byte for byte, padding included, because the model reads raw request buffers
// and not typed structures. The block type must stay trivially copyable for memcpy to be valid.
template <class Block>
std::vector<uint8_t> BlockBytes(const Block& block)
{
    std::vector<uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

// Returns the model's message for a wrong reply and nothing for one it accepts, so EXPECT_FALSE
// means accepted and EXPECT_TRUE means refused. Both byte vectors are temporaries that live until
// the full expression ends, which covers the whole call to the model.
template <class Block>
std::optional<std::string> Judge(SettingsModel& model, ULONG code, const Block& sent, const Block& reply)
{
    return model.Judge(code, false, BlockBytes(sent).data(), BlockBytes(reply).data(), kChannels);
}

// Each row is judged under four statuses: the one due, 20001, 20002 and 0. The first two must be
// accepted and the last two refused, which pins both the value and its place in the order of
// tests.
TEST(SettingsModel, CounterAndTimerRowsAnswerTheirChannelStatusBeforeAnyOther)
{
    struct Case {
        const char* what;
        ULONG code;
        bool timer;
        USHORT channel;
        USHORT setGet;
        USHORT filterSignal;
        ULONG presetCount;
        ULONG due;   // the status the rules give
    };
    // Rows differ in one respect where order matters. Filter get on channel 7 is due 25130 with
    // signal 0, but 25131 with signal 0xFFFF: the channel is bad both times, so the signal must be
    // tested first. The preset row uses channel 1, which exists, so only the count of 256 can be
    // at fault.
    const Case cases[] = {
        {"comparison mode set, channel past the last", IOCTL_CNT_COMPARISON_MODE, false, 2, 0, 0xFFFF, 0, 25000},
        {"comparison mode get, channel past the last", IOCTL_CNT_COMPARISON_MODE, false, 2, 1, 0xFFFF, 0, 25010},
        {"a channel of 0x8000 or above", IOCTL_CNT_START, false, 0x8000, 0, 0xFFFF, 0, 25140},
        {"filter with a signal other than 0xFFFF, before the channel", IOCTL_CNT_FILTER, false, 7, 0, 0, 0, 25123},
        {"filter get, same", IOCTL_CNT_FILTER, false, 7, 1, 0, 0, 25130},
        {"filter get, bad channel", IOCTL_CNT_FILTER, false, 7, 1, 0xFFFF, 0, 25131},
        {"256 preset values", IOCTL_CNT_SET_PRESET_REG, false, 1, 0, 0xFFFF, 256, 25021},
        {"timer status, bad channel, no busy test", IOCTL_TM_FUNC_710, true, 2, 0, 0xFFFF, 0, 26180},
        {"timer wait, bad channel", IOCTL_TM_WAIT, true, 5, 0, 0xFFFF, 0, 26160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each status keeps one verdict from affecting the next. The reply copies
        // the request and differs only in its status, so the verdict rests on that alone.
        const auto judge = [&](ULONG status) {
            SettingsModel model;
            if (c.timer) {
                // Timer rows go out in their own block type and use only channel and setGet; their
                // filterSignal and presetCount values are ignored.
                TM_REQUEST sent{}, reply{};
                sent.channel = c.channel;
                sent.setGet = c.setGet;
                reply = sent;
                reply.status = status;
                return Judge(model, c.code, sent, reply);
            }
            CNT_REQUEST sent{}, reply{};
            sent.channel = c.channel;
            sent.setGet = c.setGet;
            sent.filterSignal = c.filterSignal;
            sent.presetRegCount = c.presetCount;
            reply = sent;
            reply.status = status;
            return Judge(model, c.code, sent, reply);
        };
        EXPECT_FALSE(judge(c.due));
        EXPECT_FALSE(judge(20001)) << "not supported on the model: the model does not judge";
        EXPECT_TRUE(judge(20002)) << "the busy test comes after the channel's";
        EXPECT_TRUE(judge(0));
    }
}

TEST(SettingsModel, AGetReturnsWhatTheLastSetStoredUntilTheModelForgets)
{
    SettingsModel model;
    AI_REQUEST set{}, reply{};
    set.stopTimes = 1234;
    reply = set;
    // An assertion, since the gets below mean nothing unless the model took this set and stored
    // 1234.
    ASSERT_FALSE(Judge(model, IOCTL_AI_STOP_TIMES, set, reply));

    AI_REQUEST get{};
    get.setGet = 1;
    reply = get;
    reply.stopTimes = 1234;
    EXPECT_FALSE(Judge(model, IOCTL_AI_STOP_TIMES, get, reply));
    reply.stopTimes = 1233;
    EXPECT_TRUE(Judge(model, IOCTL_AI_STOP_TIMES, get, reply));
    // The reply still carries the wrong 1233 refused just above, so acceptance here comes from the
    // status alone.
    reply.status = 20002;   // the unit runs: nothing to judge
    EXPECT_FALSE(Judge(model, IOCTL_AI_STOP_TIMES, get, reply));

    model.Forget();   // the board object went: any value may come back
    // Status 0 makes the reply a successful get again, still with 1233. It was refused before
    // Forget and must pass now.
    reply.status = 0;
    EXPECT_FALSE(Judge(model, IOCTL_AI_STOP_TIMES, get, reply));
}

TEST(SettingsModel, CounterStopWithNoMaskClearsTheEventMaskAndInputSignalTenStoresNothing)
{
    SettingsModel model;
    CNT_REQUEST event{}, reply{};
    event.channel = 1;
    event.eventMask = 0x6;
    // Passing one block as both request and reply stands for a request that succeeded with status
    // 0 and changed nothing.
    ASSERT_FALSE(Judge(model, IOCTL_CNT_EVENT, event, event));
    // The zeroed block leaves eventMask at 0, which is the case under test; only the channel has
    // to match the set above.
    CNT_REQUEST stop{};
    stop.channel = 1;
    ASSERT_FALSE(Judge(model, IOCTL_CNT_STOP, stop, stop));
    CNT_REQUEST get{};
    get.channel = 1;
    get.setGet = 1;
    reply = get;
    reply.eventMask = 0x6;
    EXPECT_TRUE(Judge(model, IOCTL_CNT_EVENT, get, reply)) << "the stop with mask 0 cleared it";

    // Stores signal 0 first, so the later get has a known value to be compared with: after the 10,
    // a reply of 0 passes and a reply of 10 is refused.
    CNT_REQUEST signal{};
    signal.channel = 0;
    ASSERT_FALSE(Judge(model, IOCTL_CNT_INPUT_SIGNAL, signal, signal));
    signal.inputSignal = 10;
    ASSERT_FALSE(Judge(model, IOCTL_CNT_INPUT_SIGNAL, signal, signal));
    CNT_REQUEST signalGet{};
    signalGet.setGet = 1;
    reply = signalGet;
    EXPECT_FALSE(Judge(model, IOCTL_CNT_INPUT_SIGNAL, signalGet, reply)) << "10 is accepted and stores nothing";
    reply.inputSignal = 10;
    EXPECT_TRUE(Judge(model, IOCTL_CNT_INPUT_SIGNAL, signalGet, reply));
}

// An analog unit's event mask set to 0x120, then a stop with the mask and status given: what a
// get of the mask that returned `replied` makes the model say.
template <class Block>
std::optional<std::string> MaskGetAfterAStop(ULONG eventCode, ULONG stopCode, ULONG stopMask, ULONG stopStatus,
                                             ULONG replied)
{
    SettingsModel model;
    Block set{}, stop{}, get{};
    set.eventMask = 0x120;
    // A refused set or stop returns a message too, which would satisfy a caller expecting a
    // refusal. Callers therefore pair each such check with one expecting nothing after the same
    // two steps.
    if (auto wrong = Judge(model, eventCode, set, set)) return "the set: " + *wrong;
    stop.eventMask = stopMask;
    Block stopped = stop;
    stopped.status = stopStatus;
    if (auto wrong = Judge(model, stopCode, stop, stopped)) return "the stop: " + *wrong;
    get.setGet = 1;
    Block reply = get;
    reply.eventMask = replied;
    return Judge(model, eventCode, get, reply);
}

// An input that set an analog event mask, stopped the unit with a mask of 0 and then read the
// mask failed as if the driver had lost it: the stop clears it whatever it then finds.
TEST(SettingsModel, AnAnalogStopWithNoMaskClearsTheEventMaskUnlessTheDeviceRefusedIt)
{
    struct Case {
        const char* what;
        ULONG stopMask;
        ULONG stopStatus;
        // What a correct get returns after the stop: 0 when the stop cleared the mask, 0x120 when
        // it left it.
        ULONG maskAfter;
    };
    // Status 21482 still clears the mask although the stop failed, while 20001 and 7 leave it
    // alone. With status 0 the stop's own mask decides: 0 clears, 0x4 does not.
    const Case cases[] = {
        {"mask 0, stopped", 0, 0, 0},
        {"mask 0, a run it could not end", 0, 21482, 0},
        {"mask 0, not supported on the model", 0, 20001, 0x120},
        {"mask 0, device in its error state", 0, 7, 0x120},
        {"a mask of its own leaves the unit's", 0x4, 0, 0x120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The opposite of the right answer, so a model that accepted everything would fail each
        // row. Where 0 is due, 0x120 must be refused, and the other way round.
        const ULONG otherMask = c.maskAfter == 0 ? 0x120 : 0;
        EXPECT_FALSE(MaskGetAfterAStop<AI_REQUEST>(IOCTL_AI_EVENT, IOCTL_AI_STOP, c.stopMask, c.stopStatus, c.maskAfter));
        EXPECT_TRUE(MaskGetAfterAStop<AI_REQUEST>(IOCTL_AI_EVENT, IOCTL_AI_STOP, c.stopMask, c.stopStatus, otherMask));
        EXPECT_FALSE(MaskGetAfterAStop<AO_REQUEST>(IOCTL_AO_EVENT, IOCTL_AO_STOP, c.stopMask, c.stopStatus, c.maskAfter));
        EXPECT_TRUE(MaskGetAfterAStop<AO_REQUEST>(IOCTL_AO_EVENT, IOCTL_AO_STOP, c.stopMask, c.stopStatus, otherMask));
    }
}

TEST(SettingsModel, RepliesTheRulesFixWhateverTheBoard)
{
    struct Case {
        const char* what;
        ULONG code;
        // Fills both blocks, which arrive zeroed. Fields of the request must be set before it is
        // copied to the reply, and the reply's own changes come after the copy.
        std::function<void(AI_REQUEST& sent, AI_REQUEST& reply)> make;
        bool faulty;
    };
    // With status 21020, 64 channels asked and 16 returned is a real clamp, while 8 asked and 8
    // returned is not. A request for 0 may come back as 1, although that is higher. The level of
    // 65536 is the first value past the limit.
    const Case cases[] = {
        {"a clamped channel count comes back below the one asked", IOCTL_AI_CHANNELS,
         [](AI_REQUEST& s, AI_REQUEST& r) { s.channelCount = 64; r = s; r.status = 21020; r.channelCount = 16; }, false},
        {"a clamp that does not lower the count", IOCTL_AI_CHANNELS,
         [](AI_REQUEST& s, AI_REQUEST& r) { s.channelCount = 8; r = s; r.status = 21020; }, true},
        {"a count of 0 is the driver's to refuse or clamp", IOCTL_AI_CHANNELS,
         [](AI_REQUEST& s, AI_REQUEST& r) { r = s; r.status = 21020; r.channelCount = 1; }, false},
        {"the shortest clock with setGet 0 answers 0 and changes nothing", IOCTL_AI_FUNC_202,
         [](AI_REQUEST& s, AI_REQUEST& r) { s.samplingClockUs = 5; r = s; }, false},
        {"... and a reply that changed a field", IOCTL_AI_FUNC_202,
         [](AI_REQUEST& s, AI_REQUEST& r) { r = s; r.samplingClockUs = 10; }, true},
        {"a start level above 65535 accepted", IOCTL_AI_START_LEVEL,
         [](AI_REQUEST& s, AI_REQUEST& r) { s.level = 65536; r = s; }, true},
        {"a range trigger with 256 state times accepted", IOCTL_AI_START_IN_RANGE,
         [](AI_REQUEST& s, AI_REQUEST& r) { s.rangeStateTimes = 256; r = s; }, true},
        {"... refused", IOCTL_AI_START_IN_RANGE,
         [](AI_REQUEST& s, AI_REQUEST& r) { s.rangeStateTimes = 256; r = s; r.status = 22044; }, false},
    };
    for (const Case& c : cases) {
        // A model per row, so a setting one row stores cannot decide the next row's verdict.
        SettingsModel model;
        AI_REQUEST sent{}, reply{};
        c.make(sent, reply);
        // The optional converts to bool only explicitly, hence the cast. It drops the model's
        // message, so the row's text identifies a failure.
        EXPECT_EQ(bool(Judge(model, c.code, sent, reply)), c.faulty) << c.what;
    }
}

}  // namespace
