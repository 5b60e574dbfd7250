// The in-process back end of the road: the host booted inside the program's process, the
// program acting as one simulated process of it.
#include "LocalRoad.h"

#include "MachineRegistry.h"

#include "DeviceRegistry.h"

#include <algorithm>
#include <bit>

namespace vanq {

namespace {

// Staged memory of the process, returned to the road's pool when released.
class PooledStaging : public Staging {
public:
    PooledStaging(LocalRoad& road, void* data, size_t size) : road_(road), data_(data), size_(size) {}
    ~PooledStaging() override { road_.Release(data_, size_); }
    void* Data() override { return data_; }
    size_t Size() const override { return size_; }

private:
    LocalRoad& road_;
    void* data_;
    size_t size_;
};

constexpr size_t kSmallestStage = 4096;

}  // namespace

LocalRoad::LocalRoad(const std::vector<host::DeviceSpec>& devices, host::HostOptions options, bool is32Bit)
    : host_(std::move(options)), process_(is32Bit)
{
    host_.Boot(devices);
    // The program's registry calls see what the drivers published.
    registry_ = KernelMachineRegistry();
    InstallMachineRegistry(registry_);
}

LocalRoad::~LocalRoad()
{
    RemoveMachineRegistry(registry_.get());
    // The process goes first: its open handles are cancelled and closed, as at process exit,
    // while the devices are still there.
    {
        std::lock_guard lock(poolMutex_);
        pool_.clear();
    }
}

ULONG LocalRoad::ProcessId() const
{
    return process_.Id();
}

bool LocalRoad::Is32Bit() const
{
    return process_.Is32Bit();
}

std::vector<ListedDevice> LocalRoad::Devices()
{
    std::vector<ListedDevice> listed;
    for (const auto& present : host::PresentDevices()) {
        ListedDevice device;
        device.name = host::ToUtf8(present.deviceName);
        device.description = host::ToUtf8(present.description);
        device.hasDeviceType = present.deviceType.has_value();
        device.deviceType = present.deviceType.value_or(0);
        listed.push_back(std::move(device));
    }
    return listed;
}

NTSTATUS LocalRoad::Open(const std::string& deviceName, kernel::DeviceHandle* handle)
{
    return process_.Open(host::ToUtf16(deviceName), handle);
}

NTSTATUS LocalRoad::Close(kernel::DeviceHandle handle)
{
    return process_.Close(handle);
}

NTSTATUS LocalRoad::Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength,
                            void* output, ULONG outputLength, ULONG_PTR* bytesReturned)
{
    return process_.Control(handle, code, input, inputLength, output, outputLength, bytesReturned);
}

std::unique_ptr<kernel::Overlapped> LocalRoad::ControlAsync(kernel::DeviceHandle handle, ULONG code,
                                                            const void* input, ULONG inputLength, void* output,
                                                            ULONG outputLength)
{
    return process_.ControlAsync(handle, code, input, inputLength, output, outputLength);
}

std::unique_ptr<Staging> LocalRoad::Stage(size_t bytes, bool zeroed)
{
    const size_t size = std::bit_ceil(std::max(bytes, kSmallestStage));
    void* data = nullptr;
    {
        std::lock_guard lock(poolMutex_);
        auto& free = pool_[size];
        if (!free.empty()) {
            data = free.back();
            free.pop_back();
        }
    }
    if (data == nullptr) {
        data = process_.Alloc(size);
        if (data == nullptr) return nullptr;
    } else if (zeroed) {
        std::memset(data, 0, size);
    }
    return std::make_unique<PooledStaging>(*this, data, size);
}

void LocalRoad::Release(void* data, size_t size)
{
    std::lock_guard lock(poolMutex_);
    pool_[size].push_back(data);
}

}  // namespace vanq
