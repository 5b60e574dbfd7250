// Messages from other threads through the Win32 calls (PostMessage, SendMessage on a window
// handle): posted messages arrive on the window's thread in the order
// each thread posted them, also while a nested modal box is open; a message sent from another
// thread returns the handler's result; nothing arrives after the window is destroyed, and a
// post to a destroyed window fails.
#include "SampleDialog.h"

#include <atomic>
#include <map>
#include <thread>

using mfc::testing::Modal;
using namespace sample;

namespace {

class MessageQueueTest : public LayerTest {};

constexpr int kThreads = 4;

// Each thread posts `count` messages: wParam its number, lParam its running count.
std::vector<std::thread> StartPosters(HWND hwnd, int count, std::atomic<int>& failed) {
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([hwnd, count, t, &failed] {
            for (int i = 0; i < count; ++i) {
                if (!::PostMessage(hwnd, WM_SAMPLE, static_cast<WPARAM>(t), i)) {
                    ++failed;
                }
            }
        });
    }
    return posters;
}

// Whether every thread's messages came in its order, each exactly once.
void ExpectInOrderPerThread(const std::vector<std::pair<WPARAM, LPARAM>>& seen, int count) {
    std::map<WPARAM, LPARAM> next;
    for (const auto& [thread, sequence] : seen) {
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
        ++next[thread];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[static_cast<WPARAM>(t)], count) << "thread " << t;
    }
}

TEST_F(MessageQueueTest, PostsFromFourThreadsWhileANestedBoxIsOpenArriveInOrderPerThread) {
    constexpr int kPerThread = 2000;
    SampleDlg dialog;
    std::atomic<int> failed{0};
    size_t seenInBox = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::OnNextModal([&](Modal& box) {
            std::vector<std::thread> posters = StartPosters(dialog.m_hWnd, kPerThread, failed);
            mfc::testing::RunEventsUntil([&] { return dialog.userMessages.size() == kThreads * kPerThread; }, 20000);
            for (std::thread& t : posters) {
                t.join();
            }
            seenInBox = dialog.userMessages.size();
            box.Click(IDYES);
        });
        m.Click(kAsk);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(seenInBox, static_cast<size_t>(kThreads * kPerThread)) << "delivered while the box was open";
    ExpectInOrderPerThread(dialog.userMessages, kPerThread);
}

TEST_F(MessageQueueTest, AMessageSentFromAnotherThreadReturnsTheHandlersResult) {
    SampleDlg dialog;
    LRESULT result = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        std::thread sender([&] { result = ::SendMessage(dialog.m_hWnd, WM_SAMPLE, 41, 0); });
        mfc::testing::RunEventsUntil([&] { return !dialog.userMessages.empty(); }, 5000);
        sender.join();
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(result, 42);
}

TEST_F(MessageQueueTest, NothingArrivesAfterTheWindowIsDestroyedAndLaterPostsFail) {
    // Stress: windows come and go while four threads post to them.
    for (int round = 0; round < 20; ++round) {
        SampleDlg dialog;
        HWND hwnd = nullptr;
        std::atomic<int> failed{0};
        std::vector<std::thread> posters;
        mfc::testing::OnNextModal([&](Modal& m) {
            hwnd = dialog.m_hWnd;
            posters = StartPosters(hwnd, 500, failed);
            mfc::testing::RunEventsUntil([&] { return dialog.userMessages.size() >= 100; }, 5000);
            m.End(IDOK);
        });
        dialog.DoModal();
        for (std::thread& t : posters) {
            t.join();
        }
        const size_t atDestruction = dialog.userMessages.size();
        mfc::testing::RunEvents(5);
        EXPECT_EQ(dialog.userMessages.size(), atDestruction);
        EXPECT_LE(dialog.userMessages.size() + static_cast<size_t>(failed.load()), static_cast<size_t>(kThreads * 500));
        EXPECT_FALSE(::PostMessage(hwnd, WM_SAMPLE, 0, 0));
        EXPECT_EQ(::SendMessage(hwnd, WM_SAMPLE, 0, 0), 0);
        std::map<WPARAM, LPARAM> next;
        for (const auto& [thread, sequence] : dialog.userMessages) {
            ASSERT_EQ(sequence, next[thread]++);
        }
    }
}

// Takes the library's event messages in its DefWindowProc, as the sampling-clock program does.
class EventDlg : public SampleDlg {
public:
    std::vector<std::pair<UINT, LPARAM>> events;

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= 0x1000 && message <= 0x1027) {
            events.emplace_back(message, lParam);
        }
        return SampleDlg::DefWindowProc(message, wParam, lParam);
    }
};

TEST_F(MessageQueueTest, MessagesNoMapEntryHandlesReachAnOverriddenDefWindowProcInOrder) {
    constexpr int kEvents = 300;
    EventDlg dialog;
    mfc::testing::OnNextModal([&](Modal& m) {
        std::thread library([hwnd = dialog.m_hWnd] {
            for (int i = 0; i < kEvents; ++i) {
                ::PostMessage(hwnd, 0x1000 + static_cast<UINT>(i % 8), 0, i);
            }
        });
        mfc::testing::RunEventsUntil([&] { return dialog.events.size() == kEvents; }, 5000);
        library.join();
        m.End(IDOK);
    });
    dialog.DoModal();
    ASSERT_EQ(dialog.events.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(dialog.events[static_cast<size_t>(i)], (std::pair<UINT, LPARAM>(0x1000 + static_cast<UINT>(i % 8), i)));
    }
}

TEST_F(MessageQueueTest, TheWindowHandleOfEachWindowIsFresh) {
    std::vector<HWND> handles;
    for (int i = 0; i < 3; ++i) {
        SampleDlg dialog;
        mfc::testing::OnNextModal([&](Modal& m) {
            handles.push_back(dialog.m_hWnd);
            handles.push_back(dialog.GetDlgItem(kSelect)->m_hWnd);
            m.End(IDOK);
        });
        dialog.DoModal();
    }
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
}

}  // namespace
