// The library's road to the drivers: the few things it asks of whatever holds the devices.
// The in-process back end (LocalRoad.cpp) boots the host inside the program; a back end that
// reaches devices held by a host process shared by several programs plugs in here too.
//
// Every call acts as the program's process (its id and its 32- or 64-bit layout). Request
// blocks and the buffers they point at must lie in memory the road hands out (Stage), since
// the drivers probe them as memory of that process.
#pragma once

#include "Kernel/StandIn.h"

#include <memory>
#include <string>
#include <vector>

namespace vanq {

// One device as the registry and the setup service describe it.
struct ListedDevice {
    std::string name;          // DeviceName, e.g. "RYN000"
    std::string description;   // the setup service's device description; the model text follows its first blank
    ULONG deviceType = 0;      // DeviceType (bus kind)
    bool hasDeviceType = false;
};

// Memory of the program's process, handed back on destruction.
class Staging {
public:
    virtual ~Staging() = default;
    virtual void* Data() = 0;
    virtual size_t Size() const = 0;
};

class Road {
public:
    virtual ~Road() = default;

    virtual ULONG ProcessId() const = 0;
    virtual bool Is32Bit() const = 0;

    // Published devices in the order of their driver keys.
    virtual std::vector<ListedDevice> Devices() = 0;

    virtual NTSTATUS Open(const std::string& deviceName, kernel::DeviceHandle* handle) = 0;
    virtual NTSTATUS Close(kernel::DeviceHandle handle) = 0;
    // Synchronous device control; input and output lie in staged memory.
    virtual NTSTATUS Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength,
                             void* output, ULONG outputLength, ULONG_PTR* bytesReturned) = 0;
    // Overlapped device control; the request's Wait and Cancel act as the process too.
    virtual std::unique_ptr<kernel::Overlapped> ControlAsync(kernel::DeviceHandle handle, ULONG code,
                                                             const void* input, ULONG inputLength, void* output,
                                                             ULONG outputLength) = 0;
    // At least `bytes` of process memory, zeroed unless the caller fills it all itself.
    virtual std::unique_ptr<Staging> Stage(size_t bytes, bool zeroed = true) = 0;
};

}  // namespace vanq
