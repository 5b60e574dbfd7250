// A host served from within the program's own process and reached through the host road: the
// devices boot here, a host server serves them on a socket in a fresh private folder, and the
// library connects to it as a program of a shared host does (its own simulated process, blocks
// and arrays in the region, requests and replies over the socket). The library's tests run on
// it to show that the two roads answer alike while their scripted drivers stay in the test.
#pragma once

#include "HostRoad.h"

#include "Host.h"
#include "HostServer.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vanq {

class ServedRoad final : public Road {
public:
    // Null when the server cannot listen or the road cannot connect; the devices that fail to
    // boot stay listed in the host with their reason, as in-process.
    static std::unique_ptr<ServedRoad> Start(const std::vector<host::DeviceSpec>& devices, host::HostOptions options,
                                             bool is32Bit);
    // The road goes first (the server ends it as a process exit while the devices are there),
    // then the server, then the devices.
    ~ServedRoad() override;

    ULONG ProcessId() const override { return road_->ProcessId(); }
    bool Is32Bit() const override { return road_->Is32Bit(); }
    std::vector<ListedDevice> Devices() override { return road_->Devices(); }
    NTSTATUS Open(const std::string& deviceName, kernel::DeviceHandle* handle) override
    {
        return road_->Open(deviceName, handle);
    }
    NTSTATUS Close(kernel::DeviceHandle handle) override { return road_->Close(handle); }
    NTSTATUS Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG_PTR* bytesReturned) override
    {
        return road_->Control(handle, code, input, inputLength, output, outputLength, bytesReturned);
    }
    std::unique_ptr<kernel::Overlapped> ControlAsync(kernel::DeviceHandle handle, ULONG code, const void* input,
                                                     ULONG inputLength, void* output, ULONG outputLength) override
    {
        return road_->ControlAsync(handle, code, input, inputLength, output, outputLength);
    }
    std::unique_ptr<Staging> Stage(size_t bytes, bool zeroed = true) override { return road_->Stage(bytes, zeroed); }

    host::Host& Host() { return *machine_; }

private:
    ServedRoad() = default;

    std::unique_ptr<host::Host> machine_;
    std::unique_ptr<host::HostServer> server_;
    std::thread serving_;
    std::string folder_;
    std::unique_ptr<HostRoad> road_;
};

}  // namespace vanq
