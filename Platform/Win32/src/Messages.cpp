// Window messages: the table of registered windows and PostMessageA / SendMessageA over it.
//
// A call finds the window's sink under the table lock, marks itself in flight on that window
// and calls the sink unlocked, so a slow sink never blocks other windows. UnregisterWindow
// removes the entry and waits for the calls in flight, which is what lets the owner destroy
// the sink as soon as it returns.
#include "Win32/Windows.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct Window {
    win32::WindowSink* sink = nullptr;
    std::vector<std::thread::id> inFlight;   // threads now inside the sink; under g_lock
    bool orphaned = false;                   // unregistered from inside the sink: the last call leaving frees it
};

std::mutex g_lock;
std::condition_variable g_callEnded;
std::unordered_map<uintptr_t, Window*> g_windows;   // under g_lock
uintptr_t g_nextHandle = 0x10000;                   // under g_lock; handles step by 4, never reused

uintptr_t Key(HWND hwnd)
{
    return reinterpret_cast<uintptr_t>(hwnd);
}

// Calls f(sink) for a registered window; false when hwnd names none.
template <class F>
bool CallSink(HWND hwnd, F&& f)
{
    Window* window;
    {
        std::lock_guard lock(g_lock);
        auto it = g_windows.find(Key(hwnd));
        if (it == g_windows.end()) {
            return false;
        }
        window = it->second;
        window->inFlight.push_back(std::this_thread::get_id());
    }
    struct Leave {
        Window* window;
        ~Leave()
        {
            bool free;
            {
                std::lock_guard lock(g_lock);
                auto& v = window->inFlight;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (*it == std::this_thread::get_id()) {
                        v.erase(it);
                        break;
                    }
                }
                free = window->orphaned && v.empty();
                g_callEnded.notify_all();
            }
            if (free) {
                delete window;
            }
        }
    } leave{window};
    f(*window->sink);
    return true;
}

}  // namespace

extern "C" BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return CallSink(hWnd, [&](win32::WindowSink& sink) { sink.Post(Msg, wParam, lParam); }) ? TRUE : FALSE;
}

extern "C" LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    CallSink(hWnd, [&](win32::WindowSink& sink) { result = sink.Send(Msg, wParam, lParam); });
    return result;
}

extern "C" BOOL IsWindow(HWND hWnd)
{
    std::lock_guard lock(g_lock);
    return g_windows.count(Key(hWnd)) != 0 ? TRUE : FALSE;
}

namespace win32 {

HWND RegisterWindow(WindowSink* sink)
{
    auto* window = new Window{sink, {}};
    std::lock_guard lock(g_lock);
    uintptr_t handle = g_nextHandle;
    g_nextHandle += 4;
    g_windows.emplace(handle, window);
    return reinterpret_cast<HWND>(handle);
}

void UnregisterWindow(HWND hwnd)
{
    Window* window;
    {
        std::unique_lock lock(g_lock);
        auto it = g_windows.find(Key(hwnd));
        if (it == g_windows.end()) {
            return;
        }
        window = it->second;
        g_windows.erase(it);
        // Waits for calls other threads are making into the sink; each ends by itself since the
        // sink only delivers (a Send's wait is the sink's to end, see WindowSink).
        const auto self = std::this_thread::get_id();
        g_callEnded.wait(lock, [&] {
            for (auto id : window->inFlight) {
                if (id != self) {
                    return false;
                }
            }
            return true;
        });
        if (!window->inFlight.empty()) {
            // The caller unregisters from inside its own sink: that call frees the entry as it
            // leaves.
            window->orphaned = true;
            return;
        }
    }
    delete window;
}

}  // namespace win32
