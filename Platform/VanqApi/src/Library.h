// The library's state: the road to the drivers, the open Ids and the event units, and the one
// helper every device call goes through (SendBlock).
#pragma once

#include "Road.h"
#include "VanqApi/Vanq.h"

#include "Wdm/RequestBlocks.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace vanq {

class EventUnit;   // Events.cpp

// One open Id: its device, its own handle, and the two event units.
struct Device {
    short id = 0;
    std::string name;             // as listed
    std::string model;            // model text
    bool firstDriver = true;      // served by vanq.sys; else by vanq2.sys (SecondDriver.h)
    kernel::DeviceHandle handle = nullptr;
    // Calls hold it shared while they use the handle; RynExit takes it exclusively before it closes.
    std::shared_mutex use;
    bool closed = false;          // under `use`
    std::unique_ptr<EventUnit> ai;
    std::unique_ptr<EventUnit> ao;
    ~Device();
};

// A call's hold on an open Id: the Id stays open while it lives. It is taken while the Id is
// in the table, so no RynExit holds the Id yet, and RynExit waits for it before the Id closes.
class DeviceHold {
public:
    DeviceHold() = default;
    explicit DeviceHold(Device* device) : device_(device), lock_(device->use) {}
    Device* operator->() const { return device_; }
    Device& operator*() const { return *device_; }
    explicit operator bool() const { return device_ != nullptr; }

private:
    Device* device_ = nullptr;
    std::shared_lock<std::shared_mutex> lock_;
};

// The library's exit hook is registered again after the first use of each of these (see
// Library.cpp): process exit then ends the library before what those uses made.
enum ExitPoint : unsigned { kAfterBoot = 1, kAfterOpen = 2, kAfterWait = 4, kAfterCancel = 8, kAfterClose = 16 };
void HookExit(ExitPoint point);

// The road, booting it at the first use; null when the devices could not be brought up, or
// when no host answers on the socket VANQ_HOST names (then each call tries again).
Road* TheRoad();
// Why the devices could not be brought up (the device list that could not be read or used), for
// people; empty when the last boot gave no reason.
std::string BootProblem();
// What a call answers when there is no road: RYN_ERR_HOST_GONE when VANQ_HOST names a host,
// RYN_ERR_NO_HOST otherwise.
LONG NoRoadStatus();
// The open Id's device held for the call; empty for Id 0, an unknown or a closed Id.
DeviceHold Hold(short id);
// Whether the Id is open on a device of the second driver, without a hold (false for an
// unknown or closed Id): which of the two paths a call takes, the path's own hold checking the Id.
bool OfSecondDriver(short id);

// Block kinds as the first driver's requests carry them.
enum class Block { Dev, Process, Dio, Ai, Ao, Cnt, Cntm };
inline constexpr USHORT kSet = 0, kGet = 1;

// Sends one request whose block the caller filled in the 64-bit layout (`block`, `bytes`), and
// reads the reply back into it. Returns 0 when the request was served (the block then holds the
// driver's answer), RYN_ERR_NOT_SERVED when the reply is not the code's block, RYN_ERR_IO when
// the request failed. `data` and `dataBytes` name a caller buffer the block points at through
// its `dataBuffer` field; it is staged in process memory, copied in before and back after.
struct DataBuffer {
    void* data = nullptr;
    size_t bytes = 0;
    bool copyIn = false;
    bool copyOut = false;
};
LONG SendBlock(Device& device, ULONG code, Block kind, void* block, ULONG bytes, const DataBuffer& data = {},
               ULONG cntmBytes = 0);

// The request's status field as the driver left it.
template <class B>
LONG StatusOf(const B& block)
{
    return static_cast<LONG>(block.status);
}

// This thread's block in process memory (4096 bytes), where a call may build its request
// block so that it is sent without a copy; null when the devices are not up.
void* ThreadBlockMemory();
// Whether blocks of this kind travel in the layout the library builds them in.
bool SentAsBuilt(Block kind);

// Staged memory that outlives one call (event waits, transfer buffers).
std::unique_ptr<Staging> StageFor(size_t bytes);
// The family block in the caller's layout, built from the 64-bit one, and back.
ULONG ToCallerLayout(Block kind, const void* block64, void* out);
void FromCallerLayout(Block kind, const void* in, void* block64);
ULONG CallerBlockBytes(Block kind, ULONG bytes64);

}  // namespace vanq
