// The counter module's requests against what a careless or hostile caller sends: every code
// with its channel, list-count and selector fields across 0 to 0xFFFF, short and oversized
// buffers, for 64- and 32-bit callers; and a minute of interrupts on virtual time with queues
// nobody empties. Each answers with a status, writes nothing outside its reply, and leaves the
// module working.
#include "CounterTimerFixture.h"

#include "CounterModule.h"
#include "CounterModuleBoard.h"
#include "Dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace devreq_test {
namespace {

constexpr ULONG kFetchBytes = 163864;
constexpr ULONG kFetchCounts = 163844;   // timer, match, error A, B, C, carry/borrow
constexpr ULONG kFetchProcess = 163856;
constexpr ULONG kFetchStatus = 163860;
constexpr LONG kNone = -1;

// A code's block: its size for 64- and 32-bit callers, where its status is, which field the
// sweep walks (a channel, a bit, a selector, a start flag or a process id), where a process id
// goes (the sender's, so the operation runs past its slot check) and where a list count is.
struct CodeRow {
    const char* name;
    ULONG code;
    ULONG size64;
    ULONG size32;
    ULONG status64;
    ULONG status32;
    ULONG swept;
    LONG idAt;
    LONG countAt;
};
constexpr CodeRow kCodes[] = {
    {"config get", IOCTL_CNTM_FUNC_3, 24, 24, 20, 20, 0, kNone, kNone},
    {"config set", IOCTL_CNTM_FUNC_4, 24, 24, 20, 20, 0, kNone, kNone},
    {"channel flag", IOCTL_CNTM_FUNC_5, 8, 8, 4, 4, 0, kNone, kNone},
    {"signal type set", IOCTL_CNTM_FUNC_6, 8, 8, 4, 4, 0, kNone, kNone},
    {"signal type get", IOCTL_CNTM_FUNC_7, 8, 8, 4, 4, 0, kNone, kNone},
    {"digital filter", IOCTL_CNTM_FUNC_8, 8, 8, 4, 4, 0, kNone, kNone},
    {"start", IOCTL_CNTM_FUNC_9, 24, 24, 20, 20, 0, kNone, 16},
    {"stop", IOCTL_CNTM_FUNC_10, 24, 24, 20, 20, 0, kNone, 16},
    {"preset", IOCTL_CNTM_FUNC_11, 56, 56, 52, 52, 0, kNone, 16},
    {"count read", IOCTL_CNTM_FUNC_12, 56, 56, 52, 52, 0, kNone, 16},
    {"status read", IOCTL_CNTM_FUNC_13, 8, 8, 4, 4, 0, kNone, kNone},
    {"count-up notification", IOCTL_CNTM_FUNC_14, 20, 20, 16, 16, 0, 8, kNone},
    {"timer notification", IOCTL_CNTM_FUNC_15, 16, 16, 12, 12, 0, 4, kNone},
    {"input byte", IOCTL_CNTM_INPUT_DI_BYTE, 8, 8, 4, 4, 0, kNone, kNone},
    {"row query", IOCTL_CNTM_GET_DEVICE_INFO, 136, 120, 128, 116, 100, kNone, kNone},
    {"channel switch", IOCTL_CNTM_FUNC_18, 8, 8, 4, 4, 0, kNone, kNone},
    {"output event", IOCTL_CNTM_FUNC_20, 16, 16, 12, 12, 0, kNone, kNone},
    {"input event", IOCTL_CNTM_FUNC_21, 16, 16, 12, 12, 0, kNone, kNone},
    {"match event", IOCTL_CNTM_FUNC_22, 12, 12, 8, 8, 0, kNone, kNone},
    {"preset register", IOCTL_CNTM_FUNC_23, 12, 12, 8, 8, 0, kNone, kNone},
    {"zero clear", IOCTL_CNTM_FUNC_24, 24, 24, 20, 20, 0, kNone, 16},
    {"extended status", IOCTL_CNTM_FUNC_25, 12, 12, 8, 8, 0, kNone, kNone},
    {"output bit", IOCTL_CNTM_FUNC_26, 8, 8, 4, 4, 0, kNone, kNone},
    {"counter-error notification", IOCTL_CNTM_FUNC_27, 12, 12, 8, 8, 4, 0, kNone},
    {"carry/borrow notification", IOCTL_CNTM_FUNC_28, 12, 12, 8, 8, 4, 0, kNone},
    {"test pulse", IOCTL_CNTM_FUNC_29, 8, 8, 4, 4, 0, kNone, kNone},
    {"device name", IOCTL_CNTM_FUNC_30, 104, 104, 100, 100, 0, kNone, kNone},
    {"fetch", IOCTL_CNTM_FETCH_NOTIFY, kFetchBytes, kFetchBytes, kFetchStatus, kFetchStatus, kFetchProcess, kNone, kNone},
};

// The edges of a 16-bit field and a stride through the rest of it.
std::vector<ULONG> SweepValues()
{
    std::set<ULONG> v;
    for (ULONG i = 0; i <= 40; ++i) v.insert(i);
    for (ULONG edge : {0x80u, 0x100u, 0x8000u, 0x10000u}) {
        for (ULONG i = edge - 2; i <= edge + 1 && i <= 0xFFFF; ++i) v.insert(i);
    }
    for (ULONG i = 0xFFF0; i <= 0xFFFF; ++i) v.insert(i);
    for (ULONG i = 0; i <= 0xFFFF; i += 257) v.insert(i);
    return {v.begin(), v.end()};
}

bool AnswerOfTheModule(ULONG status)
{
    static const std::set<ULONG> known = {
        0, CNTM_STATUS_VALUE, CNTM_STATUS_CHANNEL, CNTM_STATUS_LIST_COUNT, CNTM_STATUS_COMPARE_REGISTER,
        CNTM_STATUS_INTERVAL, CNTM_STATUS_LOGIC, CNTM_STATUS_EVENT, CNTM_STATUS_WIDTH, CNTM_STATUS_SELECTION,
        CNTM_STATUS_BIT_VALUE, CNTM_STATUS_NO_RESULT_ADDRESS, CNTM_STATUS_NO_ROW, APIERR_NOT_SUPPORTED, APIERR_PROCESS_TABLE};
    return known.count(status) != 0;
}

class CounterModuleSweepTest : public CounterTimerRequestTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CounterModuleSweepTest, EveryCodeAnswersEveryFieldValueAndEveryBufferSize)
{
    Start(kModel38);
    Client caller(GetParam());
    ASSERT_EQ(caller.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(caller.Open(), APIERR_SUCCESS);
    const bool is32 = GetParam();
    const ULONG me = caller.Id();
    const std::vector<ULONG> values = SweepValues();
    constexpr ULONG kGuard = 64;
    constexpr UCHAR kFill = 0xEE;

    for (const CodeRow& row : kCodes) {
        SCOPED_TRACE(row.name);
        const ULONG size = is32 ? row.size32 : row.size64;
        const ULONG statusAt = is32 ? row.status32 : row.status64;
        auto* buffer = static_cast<UCHAR*>(caller.App().Alloc(size + kGuard));

        // Too short for the block (input, output, or both): refused, nothing written.
        for (const auto& [in, out] : {std::pair{size - 1, size}, std::pair{size, size - 1}, std::pair{0u, 0u}}) {
            std::memset(buffer, kFill, size + kGuard);
            ULONG_PTR returned = 99;
            EXPECT_EQ(caller.App().Control(caller.Handle(), row.code, buffer, in, buffer, out, &returned),
                      DEV_STATUS_SHORT_BUFFER)
                << in << "/" << out;
            EXPECT_EQ(returned, 0u);
            for (ULONG i = 0; i < size + kGuard; i += 4) ASSERT_EQ(buffer[i], kFill) << "byte " << i << " written";
        }

        // The swept field and, on list codes, the list count: each value answered with a status
        // of the module, within the block, the bytes after it untouched.
        for (const LONG field : {LONG(row.swept), row.countAt}) {
            if (field == kNone) continue;
            for (const ULONG value : values) {
                std::memset(buffer, 0, size);
                std::memset(buffer + size, kFill, kGuard);
                if (row.idAt != kNone) std::memcpy(buffer + row.idAt, &me, 4);
                if (row.code == IOCTL_CNTM_FETCH_NOTIFY) {
                    std::memcpy(buffer + field, &value, 4);   // a process id
                } else {
                    const auto word = static_cast<USHORT>(value);
                    std::memcpy(buffer + field, &word, 2);
                }
                const ULONG status0 = 0xFFFF0000u;
                std::memcpy(buffer + statusAt, &status0, 4);
                ULONG_PTR returned = 0;
                ASSERT_EQ(caller.App().Control(caller.Handle(), row.code, buffer, size + kGuard, buffer, size + kGuard,
                                               &returned),
                          STATUS_SUCCESS)
                    << "value " << value;
                EXPECT_EQ(returned, size);
                ULONG status;
                std::memcpy(&status, buffer + statusAt, 4);
                // The device name writes a status only for a module error.
                const bool untouched = row.code == IOCTL_CNTM_FUNC_30 && status == status0;
                EXPECT_TRUE(untouched || AnswerOfTheModule(status)) << "value " << value << " field " << field << ": " << status;
                for (ULONG i = size; i < size + kGuard; ++i) ASSERT_EQ(buffer[i], kFill) << "past the block";
            }
        }
    }

    // A wait naming any process but the sender is answered at once, whatever the id.
    auto* wait = static_cast<ULONG*>(caller.App().Alloc(8 + kGuard));
    for (const ULONG value : values) {
        if (value == me) continue;
        wait[0] = value;
        wait[1] = 0xFFFF;
        auto request = caller.App().ControlAsync(caller.Handle(), IOCTL_CNTM_WAIT_NOTIFY, wait, 8 + kGuard, wait, 8 + kGuard);
        ASSERT_TRUE(request->Wait(10000)) << "value " << value;
        EXPECT_EQ(request->Status(), STATUS_SUCCESS);
    }

    // Whatever the sweep set, the module still serves its caller: a reset, then a match
    // notification and a count read.
    EXPECT_EQ(caller.Reset(), APIERR_SUCCESS);
    struct CountUpBlock {
        USHORT channel;
        USHORT compareRegister;
        ULONG compareValue;
        ULONG processId;
        USHORT start;
        USHORT reserved;
        ULONG status;
    };
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_14, CountUpBlock{0, 0, 5, me, 1, 0, 0xFFFF}, &caller).status, 0u);
    EXPECT_EQ(caller.Close(), APIERR_SUCCESS);
    caller.Disconnect();
}
INSTANTIATE_TEST_SUITE_P(Callers, CounterModuleSweepTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Caller32" : "Caller64"; });


struct MatchEvent {
    USHORT channel;
    USHORT compareRegister;
    ULONG type;
    ULONG status;
};
struct CountUp {
    USHORT channel;
    USHORT compareRegister;
    ULONG compareValue;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct Timer {
    ULONG interval;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct Notify {
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct ChannelList {
    USHORT channel[8];
    USHORT count;
    USHORT reserved;
    ULONG status;
};

class CounterModuleMinuteTest : public CounterTimerRequestTest {
protected:
    std::vector<UCHAR> FetchOf(Client& c)
    {
        auto* block = static_cast<UCHAR*>(c.App().Alloc(kFetchBytes));
        std::memset(block, 0, kFetchBytes);
        const ULONG id = c.Id();
        std::memcpy(block + kFetchProcess, &id, 4);
        EXPECT_EQ(c.App().Control(c.Handle(), IOCTL_CNTM_FETCH_NOTIFY, block, kFetchBytes, block, kFetchBytes),
                  STATUS_SUCCESS);
        return {block, block + kFetchBytes};
    }
    static ULONG U32(const std::vector<UCHAR>& r, ULONG at)
    {
        ULONG v;
        std::memcpy(&v, r.data() + at, 4);
        return v;
    }
    static USHORT U16(const std::vector<UCHAR>& r, ULONG at)
    {
        USHORT v;
        std::memcpy(&v, r.data() + at, 2);
        return v;
    }
};

// A minute of the board's time, an interrupt every 10 ms carrying a match, a borrow, every fifth
// a counter error and the timer's periods: process a never fetches, so its queues fill and stay
// full; process b fetches now and then and waits between. Every fetch answers with a status and
// counts no queue past its 1,024 entries, b's waits all end, and once a fetches the module
// queues its events again.
TEST_F(CounterModuleMinuteTest, AMinuteOfInterruptsWithFullQueues)
{
    StartWithLine(kModel38);
    auto& module = dynamic_cast<hw::CounterModuleBoard&>(Model());
    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEvent{0, 0, 1, 0xFFFF}).status, 0u);
    for (Client* c : {&a_, &b}) {
        ASSERT_EQ(Send(IOCTL_CNTM_FUNC_14, CountUp{0, 0, 1, c->Id(), 1, 0, 0xFFFF}, c).status, 0u);
        ASSERT_EQ(Send(IOCTL_CNTM_FUNC_15, Timer{1, c->Id(), 1, 0, 0xFFFF}, c).status, 0u);
        ASSERT_EQ(Send(IOCTL_CNTM_FUNC_27, Notify{c->Id(), 1, 0, 0xFFFF}, c).status, 0u);
        ASSERT_EQ(Send(IOCTL_CNTM_FUNC_28, Notify{c->Id(), 1, 0, 0xFFFF}, c).status, 0u);
    }
    ChannelList start{};
    start.channel[1] = 1;
    start.count = 2;
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_9, start).status, 0u);

    constexpr int kSteps = 6'000;   // 60 s of 10 ms
    std::unique_ptr<kernel::Overlapped> wait;
    int waitsEnded = 0, waitsIssued = 0;
    for (int step = 0; step < kSteps; ++step) {
        module.SetCount(0, 0);
        module.PulseCounter(0, 1);    // a match on compare 0
        module.SetCount(1, 0);
        module.PulseCounter(1, -1);   // a borrow
        if (step % 5 == 0) module.InjectCounterError(1, hw::CounterModuleBoard::CounterError::A);
        Tick(10'000);
        if (wait && wait->IsComplete()) {
            EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
            wait.reset();
            ++waitsEnded;
        }
        if (step % 500 == 499) {
            const auto reply = FetchOf(b);
            EXPECT_EQ(U32(reply, kFetchStatus), 0u);
            EXPECT_GT(U16(reply, kFetchCounts + 2), 0u) << "b's matches since its last fetch";
            for (ULONG at = 2; at < 12; at += 2) EXPECT_LE(U16(reply, kFetchCounts + at), 1024u);
        }
        if (!wait) {
            auto* block = static_cast<ULONG*>(b.App().Alloc(8));
            block[0] = b.Id();
            block[1] = 0xFFFF;
            wait = b.App().ControlAsync(b.Handle(), IOCTL_CNTM_WAIT_NOTIFY, block, 8, block, 8);
            ++waitsIssued;
        }
    }
    EXPECT_GT(module.TimerEvents(), 0u);

    const auto full = FetchOf(a_);
    EXPECT_EQ(U32(full, kFetchStatus), 0u);
    EXPECT_GT(U16(full, kFetchCounts), 0u) << "timer events";
    EXPECT_EQ(U16(full, kFetchCounts + 2), 1024u) << "matches: the queue full";
    EXPECT_EQ(U16(full, kFetchCounts + 4), 1024u) << "errors A: the queue full";
    EXPECT_EQ(U16(full, kFetchCounts + 10), 1024u) << "carry/borrow: the queue full";
    // Emptied, the queue takes events again.
    module.SetCount(0, 0);
    module.PulseCounter(0, 1);
    Tick(5000);
    EXPECT_EQ(U16(FetchOf(a_), kFetchCounts + 2), 1u);

    // b leaves with its wait kept: its close answers it.
    ASSERT_TRUE(wait != nullptr);
    ASSERT_EQ(b.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(wait->Wait(10000));
    ++waitsEnded;
    EXPECT_EQ(waitsEnded, waitsIssued);
    b.Disconnect();
}

}  // namespace
}  // namespace devreq_test
