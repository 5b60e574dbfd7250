// Window messages: posts reach the registered sink in order from any thread, unknown and
// unregistered handles refuse them, handles are never reused, and UnregisterWindow waits for
// a call already inside the sink (and not for one on its own thread).
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Message = std::tuple<UINT, WPARAM, LPARAM>;

// A plain queue standing in for a window's thread.
class QueueSink : public win32::WindowSink {
public:
    void Post(UINT msg, WPARAM w, LPARAM l) override
    {
        std::lock_guard lock(mutex_);
        posted_.emplace_back(msg, w, l);
    }
    LRESULT Send(UINT msg, WPARAM w, LPARAM l) override { return static_cast<LRESULT>(msg + w) + l; }
    std::vector<Message> Posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::vector<Message> posted_;
};

TEST(Messages, PostAndSendReachTheRegisteredSink)
{
    QueueSink sink;
    HWND hwnd = win32::RegisterWindow(&sink);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(PostMessage(hwnd, 0x1003, 7, -1), TRUE);
    EXPECT_EQ(PostMessageA(hwnd, WM_USER + 112, 0, 6), TRUE);
    EXPECT_EQ(SendMessage(hwnd, 0x1000, 2, 3), 0x1005);
    EXPECT_EQ(sink.Posted(), (std::vector<Message>{{0x1003, 7, -1}, {WM_USER + 112, 0, 6}}));
    win32::UnregisterWindow(hwnd);
}

TEST(Messages, UnknownAndUnregisteredHandlesRefuseEverything)
{
    QueueSink sink;
    HWND hwnd = win32::RegisterWindow(&sink);
    win32::UnregisterWindow(hwnd);
    for (HWND h : {hwnd, static_cast<HWND>(nullptr), reinterpret_cast<HWND>(uintptr_t{0x1234})}) {
        EXPECT_EQ(PostMessageA(h, 0x1000, 0, 0), FALSE);
        EXPECT_EQ(SendMessageA(h, 0x1000, 1, 1), 0);
        EXPECT_FALSE(IsWindow(h));
    }
    EXPECT_TRUE(sink.Posted().empty());
    win32::UnregisterWindow(hwnd);   // twice: ignored
}

TEST(Messages, HandlesAreNeverReused)
{
    std::set<HWND> seen;
    QueueSink sink;
    for (int i = 0; i < 1000; ++i) {
        HWND hwnd = win32::RegisterWindow(&sink);
        EXPECT_TRUE(seen.insert(hwnd).second);
        win32::UnregisterWindow(hwnd);
    }
}

TEST(Messages, PostsFromManyThreadsArriveInEachThreadsOrder)
{
    QueueSink sink;
    HWND hwnd = win32::RegisterWindow(&sink);
    constexpr int kThreads = 4, kPosts = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([hwnd, t] {
            for (int i = 0; i < kPosts; ++i) {
                PostMessageA(hwnd, 0x1000 + t, static_cast<WPARAM>(i), 0);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    win32::UnregisterWindow(hwnd);
    std::vector<WPARAM> next(kThreads, 0);
    auto posted = sink.Posted();
    ASSERT_EQ(posted.size(), size_t{kThreads * kPosts});
    for (auto& [msg, w, l] : posted) {
        EXPECT_EQ(w, next[msg - 0x1000]++);
    }
}

// A sink whose Post blocks until the test opens it.
class GateSink : public win32::WindowSink {
public:
    void Post(UINT, WPARAM, LPARAM) override
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        ++delivered_;
    }
    LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
    void WaitEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int Delivered()
    {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, open_ = false;
    int delivered_ = 0;
};

TEST(Messages, UnregisterWaitsForAPostAlreadyInsideTheSink)
{
    auto sink = std::make_unique<GateSink>();
    HWND hwnd = win32::RegisterWindow(sink.get());
    std::thread poster([hwnd] { PostMessageA(hwnd, 0x1000, 0, 0); });
    sink->WaitEntered();
    std::atomic<bool> unregistered{false};
    std::thread closer([&] {
        win32::UnregisterWindow(hwnd);
        unregistered = true;
    });
    // Wait until the closer has taken the window away: posting before that would enter the
    // gated sink on this thread, which is the one that must open the gate.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsWindow(hwnd) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (IsWindow(hwnd)) {
        ADD_FAILURE() << "the closer never began to unregister";
        sink->Open();
        closer.join();
        poster.join();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(unregistered.load());   // still waiting for the post inside the sink
    EXPECT_EQ(PostMessageA(hwnd, 0x1001, 0, 0), FALSE);   // already gone for new callers
    sink->Open();
    closer.join();
    EXPECT_TRUE(unregistered.load());
    EXPECT_EQ(sink->Delivered(), 1);
    sink.reset();   // the owner may destroy the sink now
    poster.join();
}

// A sink that unregisters its own window while handling a sent message.
class SelfClosingSink : public win32::WindowSink {
public:
    HWND hwnd = nullptr;
    void Post(UINT, WPARAM, LPARAM) override {}
    LRESULT Send(UINT, WPARAM, LPARAM) override
    {
        win32::UnregisterWindow(hwnd);
        return 42;
    }
};

TEST(Messages, AWindowMayUnregisterItselfWhileHandlingAMessage)
{
    SelfClosingSink sink;
    sink.hwnd = win32::RegisterWindow(&sink);
    EXPECT_EQ(SendMessageA(sink.hwnd, WM_NULL, 0, 0), 42);
    EXPECT_FALSE(IsWindow(sink.hwnd));
    EXPECT_EQ(PostMessageA(sink.hwnd, 0x1000, 0, 0), FALSE);
}

}  // namespace
