// The in-process back end of the road (see Road.h).
#pragma once

#include "Road.h"

#include "Host.h"
#include "UserProcess.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace win32 {
class MachineRegistry;
}

namespace vanq {

class LocalRoad : public Road {
public:
    // Boots the devices; those that fail stay listed in the host with their reason.
    LocalRoad(const std::vector<host::DeviceSpec>& devices, host::HostOptions options, bool is32Bit);
    ~LocalRoad() override;

    ULONG ProcessId() const override;
    bool Is32Bit() const override;
    std::vector<ListedDevice> Devices() override;
    NTSTATUS Open(const std::string& deviceName, kernel::DeviceHandle* handle) override;
    NTSTATUS Close(kernel::DeviceHandle handle) override;
    NTSTATUS Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG_PTR* bytesReturned) override;
    std::unique_ptr<kernel::Overlapped> ControlAsync(kernel::DeviceHandle handle, ULONG code, const void* input,
                                                     ULONG inputLength, void* output, ULONG outputLength) override;
    std::unique_ptr<Staging> Stage(size_t bytes, bool zeroed = true) override;

    void Release(void* data, size_t size);
    host::Host& Host() { return host_; }

private:
    host::Host host_;
    // Declared after the host: it ends first, cancelling and closing what it holds open.
    host::UserProcess process_;
    std::mutex poolMutex_;
    std::map<size_t, std::vector<void*>> pool_;   // free staged blocks by size; under poolMutex_
    std::shared_ptr<win32::MachineRegistry> registry_;   // installed while the road stands
};

}  // namespace vanq
