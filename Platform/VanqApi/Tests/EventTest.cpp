// Event delivery: the start is followed by the wait that arms the hardware, held by the
// library's thread; each completed wait is fetched and its events in the mask are posted, in
// the order recorded, as 0x1000 + k (input) or 0x1020 + k (output); the thread waits again until
// the fetch reports the end. Stop and RynExit cancel a pending wait and return after the thread
// ended; a closed window only refuses the posts.
#include "ScriptedDriver.h"

#include <tuple>

namespace {

using scripted::Request;

using Message = std::tuple<UINT, WPARAM, LPARAM>;

// A window's plain message queue.
class Queue : public win32::WindowSink {
public:
    void Post(UINT msg, WPARAM w, LPARAM l) override
    {
        std::lock_guard lock(mutex_);
        posted_.emplace_back(msg, w, l);
        changed_.notify_all();
    }
    LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
    std::vector<Message> WaitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return posted_.size() >= count; });
        return posted_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }
    std::vector<Message> Posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> posted_;
};

template <class T>
void Write(uint8_t* buffer, size_t at, T value)
{
    std::memcpy(buffer + at, &value, sizeof(T));
}

#define AT(req, Block, field) ((req).from32Bit ? offsetof(Block##32, field) : offsetof(Block, field))

// What the fetches of one unit answer, one entry per fetch: an event list (class-B form) or
// event bits (class-A form), and whether the run ended.
struct Fetch {
    std::vector<ULONG> list;
    ULONG bits = 0;
    bool useBits = false;
    bool ended = false;
    ULONG samplingCount = 0;
};

class Events : public scripted::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Boot(1, GetParam());
        id_ = Open();
        hwnd_ = win32::RegisterWindow(&queue_);
    }
    void TearDown() override
    {
        win32::UnregisterWindow(hwnd_);
        scripted::Fixture::TearDown();
    }

    // Waits are held; fetches answer from `fetches` in order.
    void Script(std::vector<Fetch> fetches)
    {
        auto shared = std::make_shared<std::deque<Fetch>>(fetches.begin(), fetches.end());
        auto mutex = std::make_shared<std::mutex>();
        scripted::SetScript([shared, mutex](const Request& r) {
            scripted::Answer a;
            if (r.code == IOCTL_AI_WAIT_EVENT || r.code == IOCTL_AO_WAIT_EVENT) {
                a.pend = true;
                return a;
            }
            if (r.code != IOCTL_AI_FETCH_EVENT && r.code != IOCTL_AO_FETCH_EVENT) return a;
            Fetch f;
            {
                std::lock_guard lock(*mutex);
                if (!shared->empty()) {
                    f = shared->front();
                    shared->pop_front();
                }
            }
            const bool ai = r.code == IOCTL_AI_FETCH_EVENT;
            a.edit = [r, f, ai](uint8_t* b, ULONG, bool) {
                if (ai) {
                    Write<USHORT>(b, AT(r, AI_REQUEST, eventListKind), f.useBits ? 0 : 1);
                    Write<ULONG>(b, AT(r, AI_REQUEST, eventCount), ULONG(f.list.size()));
                    for (size_t i = 0; i < f.list.size(); ++i) Write<ULONG>(b, AT(r, AI_REQUEST, data) + 4 * i, f.list[i]);
                    Write<ULONG>(b, AT(r, AI_REQUEST, eventBits), f.bits);
                    Write<USHORT>(b, AT(r, AI_REQUEST, ended), f.ended ? 1 : 0);
                    Write<ULONG>(b, AT(r, AI_REQUEST, samplingCount), f.samplingCount);
                } else {
                    Write<USHORT>(b, AT(r, AO_REQUEST, eventListKind), f.useBits ? 0 : 1);
                    Write<ULONG>(b, AT(r, AO_REQUEST, eventCount), ULONG(f.list.size()));
                    for (size_t i = 0; i < f.list.size(); ++i) Write<ULONG>(b, AT(r, AO_REQUEST, data) + 4 * i, f.list[i]);
                    Write<ULONG>(b, AT(r, AO_REQUEST, eventBits), f.bits);
                    Write<USHORT>(b, AT(r, AO_REQUEST, ended), f.ended ? 1 : 0);
                    Write<ULONG>(b, AT(r, AO_REQUEST, samplingCount), f.samplingCount);
                }
            };
            return a;
        });
    }

    static bool WaitHeld(size_t n)
    {
        return scripted::WaitUntil([n](scripted::State& s) { return s.pending.size() == n; });
    }

    // Completes the held wait and waits for the next one (or for none, at the end).
    static void Complete(size_t heldAfter = 1)
    {
        ASSERT_TRUE(scripted::CompleteOldest());
        ASSERT_TRUE(WaitHeld(heldAfter));
    }

    // Waits until `n` requests of the code were seen.
    static bool WaitSeen(ULONG code, size_t n)
    {
        return scripted::WaitUntil([code, n](scripted::State& s) {
            return size_t(std::count_if(s.seen.begin(), s.seen.end(), [code](const Request& r) { return r.code == code; })) >= n;
        });
    }

    static size_t Count(ULONG code)
    {
        const auto codes = scripted::SeenCodes();
        return size_t(std::count(codes.begin(), codes.end(), code));
    }

    short id_ = 0;
    Queue queue_;
    HWND hwnd_ = nullptr;
};

TEST_P(Events, AStartIsFollowedByTheWaitThatArmsTheHardware)
{
    Script({});
    scripted::ClearSeen();
    ASSERT_EQ(RynStartAi(id_), 0);
    // The wait is sent before RynStartAi returns: the hardware is armed by then.
    EXPECT_EQ(scripted::SeenCodes(), (std::vector<ULONG>{IOCTL_AI_START, IOCTL_AI_WAIT_EVENT}));
    EXPECT_EQ(scripted::Held(), 1u);
    ASSERT_EQ(RynStopAi(id_), 0);
    EXPECT_EQ(scripted::Held(), 0u);
}

TEST_P(Events, OnlyMaskedEventsArePostedInTheOrderRecorded)
{
    // Data count, an unmasked transfer count, overflow, then error and end with the end of the run.
    Script({{{0x80, 0x100, 0x10000}, 0, false, false, 128}, {{0x20000, 0x20}, 0, false, true, 256}});
    ASSERT_EQ(RynSetAiEvent(id_, hwnd_, 0x30080 | 0x20), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    ASSERT_TRUE(WaitHeld(1));
    Complete();
    Complete(0);   // the fetch reports the end: no further wait
    const auto posted = queue_.WaitFor(4);
    EXPECT_EQ(posted, (std::vector<Message>{{0x1003, WPARAM(id_), 128}, {0x1004, WPARAM(id_), 128},
                                            {0x1005, WPARAM(id_), 256}, {0x1002, WPARAM(id_), 256}}));
    EXPECT_EQ(Count(IOCTL_AI_WAIT_EVENT), 2u);
    EXPECT_EQ(Count(IOCTL_AI_FETCH_EVENT), 2u);
    EXPECT_EQ(RynStopAi(id_), 0);
}

TEST_P(Events, EventBitsOfTheOtherBoardClassPostAsTheListDoes)
{
    Script({{{}, 0x40000 | 0x80 | 0x100, true, true, 0}});
    ASSERT_EQ(RynSetAoEvent(id_, hwnd_, 0x40000 | 0x100), 0);
    ASSERT_EQ(RynStartAo(id_), 0);
    ASSERT_TRUE(WaitHeld(1));
    Complete(0);
    EXPECT_EQ(queue_.WaitFor(2), (std::vector<Message>{{0x1026, WPARAM(id_), 0}, {0x1027, WPARAM(id_), 0}}));
    EXPECT_EQ(RynStopAo(id_), 0);
}

TEST_P(Events, StopAndExitWithAWaitPendingReturnAfterTheThreadEnded)
{
    for (bool exit : {false, true}) {
        Script({{{0x80}, 0, false, false, 1}});
        ASSERT_EQ(RynSetAiEvent(id_, hwnd_, 0x80), 0);
        ASSERT_EQ(RynStartAi(id_), 0);
        ASSERT_TRUE(WaitHeld(1));
        const size_t waits = Count(IOCTL_AI_WAIT_EVENT);
        EXPECT_EQ(exit ? RynExit(id_) : RynStopAi(id_), 0);
        // Cancelled, and the thread is gone: nothing is waited for or fetched any more.
        EXPECT_EQ(scripted::Held(), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Count(IOCTL_AI_WAIT_EVENT), waits);
        EXPECT_EQ(Count(IOCTL_AI_FETCH_EVENT), 0u);
        EXPECT_TRUE(queue_.Posted().empty());
    }
}

TEST_P(Events, AClosedWindowOnlyRefusesThePosts)
{
    Script({{{0x80}, 0, false, false, 1}, {{0x80}, 0, false, true, 2}});
    ASSERT_EQ(RynSetAiEvent(id_, hwnd_, 0x80), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    ASSERT_TRUE(WaitHeld(1));
    win32::UnregisterWindow(hwnd_);
    Complete();
    Complete(0);
    EXPECT_TRUE(WaitSeen(IOCTL_AI_FETCH_EVENT, 2));
    EXPECT_TRUE(queue_.Posted().empty());
    EXPECT_EQ(RynStopAi(id_), 0);
}

TEST_P(Events, AWaitCompletedWithNoRecordedEventPostsNothingAndTheRunGoesOn)
{
    // A run asking for no event (mask 0), or for events but not the end, has its wait completed
    // with an empty list: nothing is posted, the thread waits again, and the events recorded
    // later are delivered as asked.
    struct Case {
        bool ai;
        DWORD mask;
        std::vector<Message> posted;
    };
    const Case cases[] = {
        {true, 0, {}},
        {true, 0x80, {{0x1003, WPARAM(id_), 2}}},
        {false, 0, {}},
        {false, 0x80, {{0x1023, WPARAM(id_), 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ai ? "input" : "output") + " mask " + std::to_string(c.mask));
        queue_.Clear();
        Script({{{}, 0, false, false, 1}, {{0x80}, 0, false, false, 2}, {{}, 0, false, true, 3}});
        ASSERT_EQ(c.ai ? RynSetAiEvent(id_, hwnd_, c.mask) : RynSetAoEvent(id_, hwnd_, c.mask), 0);
        ASSERT_EQ(c.ai ? RynStartAi(id_) : RynStartAo(id_), 0);
        ASSERT_TRUE(WaitHeld(1));
        Complete();
        Complete();
        Complete(0);
        EXPECT_TRUE(WaitSeen(c.ai ? IOCTL_AI_FETCH_EVENT : IOCTL_AO_FETCH_EVENT, 3));
        EXPECT_EQ(queue_.WaitFor(c.posted.size()), c.posted);
        EXPECT_EQ(c.ai ? RynStopAi(id_) : RynStopAo(id_), 0);
        scripted::ClearSeen();
    }
}

TEST_P(Events, AnUnservedFetchEndsTheDelivery)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        if (r.code == IOCTL_AI_WAIT_EVENT) a.pend = true;
        if (r.code == IOCTL_AI_FETCH_EVENT) a.information = 0;
        return a;
    });
    ASSERT_EQ(RynSetAiEvent(id_, hwnd_, 0xFFFFFFFF), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    ASSERT_TRUE(WaitHeld(1));
    Complete(0);
    EXPECT_TRUE(WaitSeen(IOCTL_AI_FETCH_EVENT, 1));
    EXPECT_EQ(RynStopAi(id_), 0);
    EXPECT_EQ(Count(IOCTL_AI_WAIT_EVENT), 1u);
    EXPECT_TRUE(queue_.Posted().empty());
}

INSTANTIATE_TEST_SUITE_P(CallerLayouts, Events, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Process32" : "Process64"; });

}  // namespace
