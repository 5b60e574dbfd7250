// Fixture of the device-level request tests: class-B devices booted by the host on the
// class-B board models (the driver's dispatch routed by the harness table, so a test can plant
// a wait handler), and clients that act as processes of their own and send the in-place
// blocks from their own memory.
#pragma once

#include "ApiStatus.h"
#include "BoardBModel.h"
#include "DispatchHarness.h"
#include "Hardware/Clock.h"
#include "IoctlCodes.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace devreq_test {

using namespace dispatch_test;

inline constexpr ULONG kFirstBase = 0xD000;
inline constexpr ULONG kFirstLength = 0x100;
inline constexpr ULONG kSecondBase = 0xD400;
inline constexpr ULONG kSecondLength = 0x40;

struct Board {
    USHORT model;
    const char16_t* text;    // model text after "RYN "
    const char* front;       // board factory name
};
inline constexpr Board kModel10{10, u"BRD-114", "classb-direct"};
inline constexpr Board kModel11{11, u"BRD-116", "classb-command"};
inline constexpr Board kModel30{30, u"BRD-119", "classb-command"};
inline constexpr Board kModel38{38, u"BRD-138", "classb-command"};
inline constexpr Board kModel505{505, u"BRD-163", "classb-command"};
inline constexpr Board kModel12000{12000, u"BRD-186", "classb-word"};

struct BootOptions {
    bool secondRange = true;
    bool firstRange = true;
    bool interrupt = true;
    const char* boardWords = nullptr;   // after the model code in the board's arguments
};

// Puts a wrapper of a device's board model (one that sees each port access on its way to the
// model) in the model's place in the I/O space for one scope. The model goes back only when the
// scope ends, after the test has let the interrupts settle: an ISR that ran between the two
// mappings would read an unmapped status port and claim a line it cannot acknowledge.
class WrapperMapping {
public:
    WrapperMapping(hw::Board& wrapper, hw::Board& model) : wrapper_(wrapper), model_(model)
    {
        Swap(model_, wrapper_);
    }
    ~WrapperMapping() { Swap(wrapper_, model_); }
    WrapperMapping(const WrapperMapping&) = delete;
    WrapperMapping& operator=(const WrapperMapping&) = delete;

private:
    static void Swap(hw::Board& from, hw::Board& to)
    {
        hw::IoSpace& io = hw::IoSpace::Instance();
        io.UnmapBoard(&from);
        io.Map(kFirstBase, kFirstLength, &to, 0);
        io.Map(kSecondBase, kSecondLength, &to, 1);
    }
    hw::Board& wrapper_;
    hw::Board& model_;
};

// While alive, runs an action once at the first point at PASSIVE_LEVEL of the arming thread
// after a last close on it took the device's use (the board object gone from the extension): on
// a thread of its own, which the closing thread waits for. A request of another process lands so
// in the gap between that hold of `lock` and the rest of the close.
class InTheLastClosesGap {
public:
    InTheLastClosesGap(PDEVICE_EXTENSION ext, std::function<void()> action)
    {
        action_ = std::move(action);
        fired_ = false;
        ext_ = ext;
        closingThread_ = true;
        kernel::SetPassivePointHook(Hook);
    }
    ~InTheLastClosesGap()
    {
        kernel::SetPassivePointHook(nullptr);
        closingThread_ = false;
        ext_ = nullptr;
    }
    InTheLastClosesGap(const InTheLastClosesGap&) = delete;
    InTheLastClosesGap& operator=(const InTheLastClosesGap&) = delete;
    bool Fired() const { return fired_.load(); }

private:
    static void Hook()
    {
        PDEVICE_EXTENSION ext = ext_.load();
        if (!closingThread_ || ext == nullptr || ext->boardB != nullptr || ext->boardA != nullptr) return;
        ext_ = nullptr;
        std::thread(action_).join();
        fired_ = true;
    }
    static inline thread_local bool closingThread_ = false;
    static inline std::atomic<PDEVICE_EXTENSION> ext_{nullptr};
    static inline std::function<void()> action_;
    static inline std::atomic<bool> fired_{false};
};

// A process with one handle on the device and a block of each kind in its own memory.
class Client {
public:
    explicit Client(bool is32Bit = false) : app_(is32Bit) {}

    ULONG Id() const { return app_.Id(); }
    host::UserProcess& App() { return app_; }
    kernel::DeviceHandle Handle() const { return handle_; }

    NTSTATUS Connect(size_t device = 0) { return app_.OpenInterface(GUID_DEVINTERFACE_VANQ, device, &handle_); }
    NTSTATUS Disconnect()
    {
        const NTSTATUS status = app_.Close(handle_);
        handle_ = nullptr;
        return status;
    }

    // A device-level request with the block as given; processId 0 becomes this process's id.
    DEV_REQUEST Dev(ULONG code, DEV_REQUEST in = {})
    {
        auto* block = Block<DEV_REQUEST>();
        if (in.processId == 0) in.processId = Id();
        *block = in;
        last_ = app_.Control(handle_, code, block, sizeof *block, block, sizeof *block);
        return *block;
    }
    ULONG Open(ULONG naming = 0) { return Dev(IOCTL_DEV_OPEN, Named(naming)).status; }
    ULONG Close(ULONG naming = 0) { return Dev(IOCTL_DEV_CLOSE, Named(naming)).status; }
    ULONG Reset(ULONG naming = 0) { return Dev(IOCTL_DEV_RESET_DEVICE, Named(naming)).status; }

    ULONG Process(ULONG code, ULONG naming = 0)
    {
        auto* block = Block<PROCESS_REQUEST>();
        *block = {0xFFFFFFFF, naming != 0 ? naming : Id()};
        last_ = app_.Control(handle_, code, block, sizeof *block, block, sizeof *block);
        return block->status;
    }

    MODEL_INFO_REQUEST ModelInfo()
    {
        auto* block = Block<MODEL_INFO_REQUEST>();
        *block = {};
        block->status = 0xFFFFFFFF;
        last_ = app_.Control(handle_, IOCTL_DEV_GET_MODEL_INFO, block, sizeof *block, block, sizeof *block);
        return *block;
    }

    // The identification dword: only 4 bytes go back; *returned gets the byte count.
    ULONG IdRegister(ULONG_PTR* returned = nullptr)
    {
        auto* block = Block<ID_REGISTER_REQUEST>();
        *block = {0xA5A5A5A5, 0xFFFFFFFF};
        last_ = app_.Control(handle_, IOCTL_DEV_GET_ID_REGISTER, block, 4, block, 4, returned);
        return block->idValue;
    }

    NTSTATUS Last() const { return last_; }

private:
    static DEV_REQUEST Named(ULONG naming)
    {
        DEV_REQUEST r{};
        r.processId = naming;
        return r;
    }
    template <typename T>
    T* Block()
    {
        if (memory_ == nullptr) memory_ = static_cast<unsigned char*>(app_.Alloc(512));
        return reinterpret_cast<T*>(memory_);
    }

    host::UserProcess app_;
    kernel::DeviceHandle handle_ = nullptr;
    unsigned char* memory_ = nullptr;
    NTSTATUS last_ = STATUS_SUCCESS;
};

class DeviceRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        const IoctlRows all = IoctlAllRows();
        g_rows.assign(all.begin, all.end);
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }

    // A test that put the machine on virtual time leaves it on the real clock, even when it
    // stopped half way.
    void TearDown() override
    {
        if (host_) host_->Shutdown();
        EXPECT_EQ(kernel::GetPoolStats().outstandingBlocks, 0u) << "the device left pool behind";
        hw::Clock::UseReal();
    }

    // Boots one class-B device on its board model and returns its index.
    size_t Boot(const Board& board, BootOptions options = {})
    {
        host::DeviceSpec deviceEntry;
        deviceEntry.description = std::u16string(u"RYN ") + board.text + u" Board";
        deviceEntry.hardwareId = u"PCI\\VEN_1A2B&DEV_0114";
        if (options.firstRange) deviceEntry.ports.push_back({kFirstBase, kFirstLength});
        if (options.secondRange) deviceEntry.ports.push_back({kSecondBase, kSecondLength});
        if (options.interrupt) deviceEntry.interrupt = host::InterruptSpec{11, 11, false};
        deviceEntry.pci[0x08] = 3;
        deviceEntry.pci[0x41] = 0x2C;
        deviceEntry.pci[0x42] = 0x42;
        deviceEntry.pci[0x44] = 0x44;
        deviceEntry.board = board.front;
        deviceEntry.boardArgs = std::to_string(board.model);
        if (options.boardWords != nullptr) deviceEntry.boardArgs += std::string(" ") + options.boardWords;
        host_->Boot({deviceEntry});
        const size_t index = host_->DeviceCount() - 1;
        EXPECT_EQ(host_->Device(index).error, "");
        return index;
    }

    // The demo device: a class-A device of the frame.
    size_t BootDemo()
    {
        host_->Boot(host::ParseDeviceList(
            "[device]\ndriver = vanq.sys\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n", "demo"));
        return host_->DeviceCount() - 1;
    }

    PDEVICE_EXTENSION Ext(size_t index = 0) { return DevExtension(host_->Device(index).pdo->AttachedDevice); }
    hw::BoardBModel& Model(size_t index = 0) { return *dynamic_cast<hw::BoardBModel*>(host_->Device(index).board); }

    // The registered process ids in entry order (free entries left out).
    std::vector<ULONG> Table(size_t index = 0)
    {
        std::vector<ULONG> ids;
        for (ULONG id : Ext(index)->processIds) {
            if (id != 0) ids.push_back(id);
        }
        EXPECT_EQ(Ext(index)->processCount, ids.size());
        return ids;
    }

    static uint64_t BoardObjects() { return kernel::OutstandingPoolWithTag(0x494E4930); }

    std::unique_ptr<host::Host> host_;
};

}  // namespace devreq_test
