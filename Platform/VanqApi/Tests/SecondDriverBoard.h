// What the library's tests on the second driver share: a memory-row board's device row, and a
// window that keeps what the library posts to it.
#pragma once

#include "DeviceList.h"

#include "Win32/Windows.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace secondtest {

// The row of a memory-row board `model` (its description "RYN <model>") whose device ID's low
// byte is `deviceLow` (0x13: BRD-152), with the row's two memory windows and no interrupt line.
inline host::DeviceSpec MemoryRowBoard(const char16_t* model = u"BRD-152", uint8_t deviceLow = 0x13)
{
    host::DeviceSpec d;
    d.driver = "vanq2.sys";
    d.description = std::u16string(u"RYN ") + model;
    d.hardwareId = u"PCI\\VEN_1A2B&DEV_9613";
    d.pci[0] = 0x2B;
    d.pci[1] = 0x1A;
    d.pci[2] = deviceLow;
    d.pci[3] = 0x96;
    d.board = "pcie";
    d.memory = {{0xE0000000, 0xB000100}, {0x3'0000'0000, 0x8020100}};
    return d;
}

// A window's messages as the library posts them.
class PostedWindow : public win32::WindowSink {
public:
    using Message = std::tuple<UINT, WPARAM, LPARAM>;
    PostedWindow() : hwnd_(win32::RegisterWindow(this)) {}
    ~PostedWindow() override { win32::UnregisterWindow(hwnd_); }
    HWND Handle() const { return hwnd_; }
    void Post(UINT msg, WPARAM w, LPARAM l) override
    {
        std::lock_guard lock(mutex_);
        posted_.emplace_back(msg, w, l);
    }
    LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
    std::vector<Message> Posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // The messages once `count` arrived (a bound only against a hang).
    std::vector<Message> AwaitPosted(size_t count)
    {
        for (int round = 0; round < 10000 && Posted().size() < count; ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Posted();
    }

private:
    HWND hwnd_;
    std::mutex mutex_;
    std::vector<Message> posted_;
};

}  // namespace secondtest
