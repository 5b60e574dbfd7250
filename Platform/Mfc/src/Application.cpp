// The user-interface thread: its Qt application, the window handles, the queue that carries
// messages posted from any thread to the windows, and the faults the layer noted.
//
// Posting never touches Qt: the message goes into one queue under a mutex and a count is
// written to an eventfd, which a socket notifier of the user-interface thread watches. The
// queue is drained one message at a time, so a handler that runs a nested modal loop lets the
// messages behind it through in their order.
#include "Internal.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace mfc::detail {
namespace {

struct SendWait {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;

    void Finish(LRESULT value) {
        std::lock_guard guard(lock);
        result = value;
        finished = true;
        done.notify_all();
    }
};

struct Entry {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<SendWait> wait;   // set for a message sent from another thread
};

struct Queue {
    std::mutex lock;
    std::deque<Entry> entries;        // under lock
    std::unordered_set<HWND> live;    // under lock: handles that accept messages
    int wakeFd = -1;
};

Queue& TheQueue() {
    static Queue queue;
    return queue;
}

// Handles to windows; used on the user-interface thread only.
std::unordered_map<HWND, WindowImpl*>& Windows() {
    static std::unordered_map<HWND, WindowImpl*> windows;
    return windows;
}

// Win32 calls on a window's handle (PostMessage, SendMessage from any thread) go into the
// queue like the window's own posts.
struct Sink : win32::WindowSink {
    HWND hwnd = nullptr;
    void Post(UINT message, WPARAM wParam, LPARAM lParam) override { PostToWindow(hwnd, message, wParam, lParam); }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override { return SendToWindow(hwnd, message, wParam, lParam); }
};
std::thread::id g_uiThread;
QApplication* g_application = nullptr;
QSocketNotifier* g_notifier = nullptr;

struct Faults {
    std::mutex lock;
    std::vector<std::string> list;
};
Faults& TheFaults() {
    static Faults faults;
    return faults;
}

void Wake() {
    const std::uint64_t one = 1;
    if (TheQueue().wakeFd >= 0) {
        [[maybe_unused]] ssize_t written = ::write(TheQueue().wakeFd, &one, sizeof one);
    }
}

// Delivers the queued messages one by one, each to its window if it still exists.
void Drain() {
    Queue& queue = TheQueue();
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(queue.wakeFd, &count, sizeof count);
    for (;;) {
        Entry entry;
        {
            std::lock_guard guard(queue.lock);
            if (queue.entries.empty()) {
                return;
            }
            entry = std::move(queue.entries.front());
            queue.entries.pop_front();
        }
        WindowImpl* window = FindWindow(entry.hwnd);
        const LRESULT result = window ? window->Dispatch(entry.message, entry.wParam, entry.lParam) : 0;
        if (entry.wait) {
            entry.wait->Finish(result);
        }
    }
}

}  // namespace

void EnsureApplication() {
    if (g_application) {
        return;
    }
    if (QApplication* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        g_application = existing;
    } else {
        static int argc = 1;
        static char name[] = "vanq";
        static char* argv[] = {name, nullptr};
        g_application = new QApplication(argc, argv);
    }
    g_uiThread = std::this_thread::get_id();
    TheQueue().wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_notifier = new QSocketNotifier(TheQueue().wakeFd, QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] { Drain(); });
}

bool OnUiThread() { return g_application && std::this_thread::get_id() == g_uiThread; }

void RecordFault(const std::string& fault) {
    std::fprintf(stderr, "dialog layer: %s\n", fault.c_str());
    Faults& faults = TheFaults();
    std::lock_guard guard(faults.lock);
    faults.list.push_back(fault);
}

std::vector<std::string> TakeFaults() {
    Faults& faults = TheFaults();
    std::lock_guard guard(faults.lock);
    return std::exchange(faults.list, {});
}

WindowImpl* FindWindow(HWND hwnd) {
    auto it = Windows().find(hwnd);
    return it == Windows().end() ? nullptr : it->second;
}

void RegisterWindow(WindowImpl* window) {
    auto sink = std::make_unique<Sink>();
    sink->hwnd = win32::RegisterWindow(sink.get());
    window->hwnd = sink->hwnd;
    window->sink = std::move(sink);
    Windows()[window->hwnd] = window;
    Queue& queue = TheQueue();
    std::lock_guard guard(queue.lock);
    queue.live.insert(window->hwnd);
}

void UnregisterWindow(WindowImpl* window) {
    if (!window->hwnd) {
        return;
    }
    std::vector<std::shared_ptr<SendWait>> waiting;
    {
        Queue& queue = TheQueue();
        std::lock_guard guard(queue.lock);
        queue.live.erase(window->hwnd);
        std::erase_if(queue.entries, [&](const Entry& e) {
            if (e.hwnd != window->hwnd) {
                return false;
            }
            if (e.wait) {
                waiting.push_back(e.wait);
            }
            return true;
        });
    }
    // The sends waiting for this window end before the registry waits for the calls in its
    // sink, so neither waits for the other.
    for (const auto& wait : waiting) {
        wait->Finish(0);
    }
    win32::UnregisterWindow(window->hwnd);
    Windows().erase(window->hwnd);
}

BOOL PostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Queue& queue = TheQueue();
    {
        std::lock_guard guard(queue.lock);
        if (!queue.live.contains(hwnd)) {
            return FALSE;
        }
        queue.entries.push_back(Entry{hwnd, message, wParam, lParam, nullptr});
    }
    Wake();
    return TRUE;
}

LRESULT SendToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (OnUiThread()) {
        WindowImpl* window = FindWindow(hwnd);
        return window ? window->Dispatch(message, wParam, lParam) : 0;
    }
    auto wait = std::make_shared<SendWait>();
    Queue& queue = TheQueue();
    {
        std::lock_guard guard(queue.lock);
        if (!queue.live.contains(hwnd)) {
            return 0;
        }
        queue.entries.push_back(Entry{hwnd, message, wParam, lParam, wait});
    }
    Wake();
    // No time limit, as on Windows: the user-interface thread delivers the message or, when the
    // window goes first, UnregisterWindow finishes the wait with 0.
    std::unique_lock hold(wait->lock);
    wait->done.wait(hold, [&] { return wait->finished; });
    return wait->result;
}

}  // namespace mfc::detail
