// Shared set-up of the first driver's frame tests: a host that boots devices with the driver
// linked into the test, a small board that answers ports and carries an interrupt line, and
// readers for what the driver published in the registry.
#pragma once

#include "DeviceExtension.h"
#include "DevRegistry.h"
#include "Driver.h"
#include "Guids.h"

#include "Hardware/BoardFactory.h"
#include "Hardware/Hardware.h"
#include "Host.h"
#include "UserProcess.h"
#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace frame_test {

// Answers every port with zero; enough for a start, a removal and the PCI bytes.
class QuietBoard : public hw::Board {
public:
    uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        writes.push_back({hw::Access::Kind::Write, uint8_t(width), 0, value, int(range), offset, false});
    }
    std::vector<hw::Access> writes;
};

inline const hw::BoardRegistrar kQuietBoard("frame-quiet", [](std::string_view) { return std::make_unique<QuietBoard>(); });

inline const std::u16string kDeviceList = u"\\Registry\\Machine\\Software\\Marvid\\DeviceList";
inline const std::u16string kClassKey =
    std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") + VANQ_CLASS_GUID_TEXT;

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct DeviceOptions {
    std::u16string description = u"RYN Demo Device";
    std::u16string hardwareId = u"demo\\RYN_DEMO";
    int ports = 0;                  // port ranges of 0x40 bytes from 0xD000 on
    bool interrupt = false;         // raw level and vector 11, level-sensitive
    bool board = false;             // a QuietBoard answers the ports and carries the line
    std::vector<std::pair<int, uint8_t>> pci;
};

inline host::DeviceSpec Spec(const DeviceOptions& o)
{
    host::DeviceSpec listed;
    listed.description = o.description;
    listed.hardwareId = o.hardwareId;
    for (int i = 0; i < o.ports; ++i) listed.ports.push_back({uint32_t(0xD000 + 0x100 * i), 0x40});
    if (o.interrupt) listed.interrupt = host::InterruptSpec{11, 11, false};
    if (o.board || o.interrupt) listed.board = "frame-quiet";
    for (auto [offset, value] : o.pci) listed.pci[size_t(offset)] = value;
    return listed;
}

// A filter driver for the stacks a test builds by hand (added before the driver it sits below,
// after the driver it sits above). It passes every request on, and leaves the stack at
// REMOVE_DEVICE; a test's hook may take a PnP or power request instead (returning true and the
// status in *result).
struct HookFilter {
    using Hook = std::function<bool(PDEVICE_OBJECT lower, PIRP irp, NTSTATUS* result)>;
    static inline Hook pnp;
    static inline Hook power;

    static PDEVICE_OBJECT Lower(PDEVICE_OBJECT filter) { return *static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension); }
    static NTSTATUS Pnp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
    {
        PDEVICE_OBJECT lower = Lower(DeviceObject);
        const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
        NTSTATUS status;
        if (!pnp || !pnp(lower, Irp, &status)) {
            IoSkipCurrentIrpStackLocation(Irp);
            status = IoCallDriver(lower, Irp);
        }
        if (minor == IRP_MN_REMOVE_DEVICE) {
            IoDetachDevice(lower);
            IoDeleteDevice(DeviceObject);
        }
        return status;
    }
    static NTSTATUS Power(PDEVICE_OBJECT DeviceObject, PIRP Irp)
    {
        NTSTATUS status;
        if (power && power(Lower(DeviceObject), Irp, &status)) return status;
        PoStartNextPowerIrp(Irp);
        IoSkipCurrentIrpStackLocation(Irp);
        return PoCallDriver(Lower(DeviceObject), Irp);
    }
    static NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT Pdo)
    {
        PDEVICE_OBJECT filter = nullptr;
        NTSTATUS status = IoCreateDevice(DriverObject, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                         &filter);
        if (!NT_SUCCESS(status)) return status;
        *static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension) = IoAttachDeviceToDeviceStack(filter, Pdo);
        filter->Flags = (filter->Flags | DO_POWER_PAGABLE) & ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
    static NTSTATUS Entry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING)
    {
        DriverObject->DriverExtension->AddDevice = AddDevice;
        DriverObject->MajorFunction[IRP_MJ_PNP] = Pnp;
        DriverObject->MajorFunction[IRP_MJ_POWER] = Power;
        return STATUS_SUCCESS;
    }
};

// A stack built by hand: a PDO, the driver and a hook filter below or above it. The driver is
// the one under test; the stack is removed and its PDO deleted at the end.
class HandStack {
public:
    enum class FilterAt { Below, Above };
    HandStack(const std::u16string& description, FilterAt at, const std::u16string& hardwareId = u"ROOT\\RYN")
    {
        filter_ = kernel::LoadDriver(&HookFilter::Entry, u"hookfilter");
        driver_ = kernel::LoadDriver(&DriverEntry, u"vanq");
        kernel::PdoDescription d;
        d.setupClass = VANQ_CLASS_GUID_TEXT;
        d.deviceDescription = description;
        d.hardwareId = hardwareId;
        pdo_ = kernel::CreatePdo(d);
        if (at == FilterAt::Below) {
            EXPECT_EQ(kernel::AddDevice(filter_, pdo_), STATUS_SUCCESS);
        }
        EXPECT_EQ(kernel::AddDevice(driver_, pdo_), STATUS_SUCCESS);
        if (at == FilterAt::Above) {
            EXPECT_EQ(kernel::AddDevice(filter_, pdo_), STATUS_SUCCESS);
        }
        PDEVICE_OBJECT fdo = at == FilterAt::Below ? pdo_->AttachedDevice->AttachedDevice : pdo_->AttachedDevice;
        ext_ = DevExtension(fdo);
    }
    ~HandStack()
    {
        EXPECT_EQ(kernel::SendPnp(pdo_, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
        EXPECT_EQ(pdo_->AttachedDevice, nullptr);
        kernel::DeletePdo(pdo_);
        kernel::UnloadDriver(driver_);
        kernel::UnloadDriver(filter_);
        HookFilter::pnp = nullptr;
        HookFilter::power = nullptr;
    }
    HandStack(const HandStack&) = delete;
    HandStack& operator=(const HandStack&) = delete;

    PDEVICE_OBJECT Pdo() const { return pdo_; }
    PDEVICE_EXTENSION Ext() const { return ext_; }

private:
    PDRIVER_OBJECT filter_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_EXTENSION ext_ = nullptr;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        HookFilter::pnp = nullptr;
        HookFilter::power = nullptr;
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", &DriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }

    void TearDown() override
    {
        host_.reset();   // removes whatever is left: the checking mode sees every leak
        kernel::ResetForTest();
    }

    host::Host& Host() { return *host_; }

    // Boots one device and returns its index.
    size_t Boot(const DeviceOptions& options = {})
    {
        host_->Boot({Spec(options)});
        return host_->DeviceCount() - 1;
    }

    const host::HostedDevice& Device(size_t index) { return host_->Device(index); }

    PDEVICE_EXTENSION Ext(size_t index)
    {
        PDEVICE_OBJECT pdo = host_->Device(index).pdo;
        if (pdo == nullptr || pdo->AttachedDevice == nullptr) return nullptr;
        return DevExtension(pdo->AttachedDevice);
    }

    static std::optional<kernel::RegistryValue> Value(const std::u16string& key, const std::u16string& name)
    {
        for (auto& value : kernel::RegistryValues(key)) {
            if (value.name == name) return value;
        }
        return std::nullopt;
    }

    static std::optional<ULONG> Dword(const std::u16string& key, const std::u16string& name)
    {
        auto value = Value(key, name);
        if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
        ULONG dword;
        std::memcpy(&dword, value->data.data(), 4);
        return dword;
    }

    static std::optional<std::u16string> Text(const std::u16string& key, const std::u16string& name)
    {
        auto value = Value(key, name);
        if (!value || value->type != REG_SZ || value->data.size() % 2 != 0) return std::nullopt;
        std::u16string text(value->data.size() / 2, u'\0');
        std::memcpy(text.data(), value->data.data(), value->data.size());
        while (!text.empty() && text.back() == 0) text.pop_back();
        return text;
    }

    std::optional<std::u16string> DeviceName(size_t index) { return Text(Device(index).driverKey, u"DeviceName"); }

    static void SeedText(const std::u16string& key, const std::u16string& name, const std::u16string& text)
    {
        kernel::RegistryValue value{name, REG_SZ, {}};
        value.data.resize((text.size() + 1) * 2);
        std::memcpy(value.data.data(), text.c_str(), value.data.size());
        kernel::RegistrySetValue(key, value);
    }

    std::unique_ptr<host::Host> host_;
};

}  // namespace frame_test
