// Shared set-up of the second driver's tests: a host that boots devices with vanq2.sys linked
// into the test, device lists for the boards of its table (a PCI Express board with either
// window first, the PCI port board BRD-121 and the demo device), readers for what the driver
// published, and the checking mode's violations collected instead of aborting.
#pragma once

#include "Board.h"
#include "DeviceExtension2.h"
#include "Driver2.h"
#include "ModelTable2.h"

#include "DevRegistry.h"
#include "Guids.h"

#include "Hardware/BoardFactory.h"
#include "Hardware/Hardware.h"
#include "Hardware/MemorySpace.h"
#include "DeviceRegistry.h"
#include "Host.h"
#include "PcieBoardModel.h"
#include "PortBoardModel.h"
#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wdm2_test {

// Registry paths in the kernel's \Registry\Machine form, for tests that read or seed keys
// directly.
inline const std::u16string kDeviceList = u"\\Registry\\Machine\\Software\\Marvid\\DeviceList";
inline const std::u16string kClassKey =
    std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") + VANQ_CLASS_GUID_TEXT;

// Physical addresses and lengths of a PCI Express board's windows: long enough for every
// register the driver uses in each.
inline constexpr uint64_t kRegisterWindowStart = 0xE0000000;
inline constexpr uint32_t kRegisterWindowLength = 0xB000100;
inline constexpr uint64_t kSecondWindowStart = 0x3'0000'0000;
inline constexpr uint32_t kSecondWindowLength = 0x8020100;
inline constexpr uint32_t kPortRange0 = 0xD000;
inline constexpr uint32_t kPortRange1 = 0xD400;

// Describes a PCI Express board whose model text, device id, board arguments and window order each
// test can vary. No interrupt is set here; WithInterrupt adds one.
inline host::DeviceSpec PcieSpec(std::u16string model = u"BRD-152", USHORT deviceId = 0x9613, std::string args = "",
                                 bool registerWindowSecond = false)
{
    host::DeviceSpec d;
    d.driver = "vanq2.sys";
    d.description = u"RYN " + model;
    // This text is fixed: a different deviceId reaches the driver only through the configuration
    // bytes below.
    d.hardwareId = u"PCI\\VEN_1A2B&DEV_9613";
    d.pci[0] = MODEL2_VENDOR_ID & 0xFF;
    d.pci[1] = MODEL2_VENDOR_ID >> 8;
    // The ids lie in configuration space low byte first, so 0x9613 becomes 0x13 at offset 2 and
    // 0x96 at offset 3.
    d.pci[2] = UCHAR(deviceId);
    d.pci[3] = UCHAR(deviceId >> 8);
    d.board = "pcie";
    // The board's arguments and the order of d.memory must change together, or the board model and
    // the resource list would disagree about which window comes first.
    d.boardArgs = registerWindowSecond ? "swap " + args : args;
    const kernel::ResourceSet::Memory registers{kRegisterWindowStart, kRegisterWindowLength};
    const kernel::ResourceSet::Memory second{kSecondWindowStart, kSecondWindowLength};
    d.memory = registerWindowSecond ? std::vector{second, registers} : std::vector{registers, second};
    return d;
}

inline host::DeviceSpec PortSpec(std::string args = "")
{
    host::DeviceSpec d;
    d.driver = "vanq2.sys";
    d.description = u"RYN BRD-121";
    d.hardwareId = u"PCI\\VEN_1A2B&DEV_C133";
    d.pci[0] = MODEL2_VENDOR_ID & 0xFF;
    d.pci[1] = MODEL2_VENDOR_ID >> 8;
    // Device id 0xC133, low byte first, to match the hardware id text above.
    d.pci[2] = 0x33;
    d.pci[3] = 0xC1;
    d.board = "pci-port";
    d.boardArgs = args;
    d.ports = {{kPortRange0, 0x100}, {kPortRange1, 0x40}};
    return d;
}

// The demo device has no board name, configuration bytes, memory or ports, so AddOnly creates no
// board for it.
inline host::DeviceSpec DemoSpec(std::u16string hardwareId = u"demo\\RYN_BRD_DEMO")
{
    host::DeviceSpec d;
    d.driver = "vanq2.sys";
    d.description = u"RYN BRD-DEMO";
    d.hardwareId = std::move(hardwareId);
    return d;
}

inline void WithInterrupt(host::DeviceSpec& d) { d.interrupt = host::InterruptSpec{11, 11, false}; }

// Collects violations of the checking mode while it lives.
class Violations {
public:
    // The handler captures this and is installed globally, so only one collector may live at a
    // time, and it must not be moved or copied.
    Violations()
    {
        kernel::SetViolationHandler([this](kernel::Violation v, const std::string& message) {
            // The mutex lets a violation be recorded on one thread while another calls Seen.
            std::lock_guard lock(mutex_);
            seen_.push_back(std::string(kernel::ViolationName(v)) + ": " + message);
        });
    }
    // Takes the handler away before the members it writes to are destroyed.
    ~Violations() { kernel::SetViolationHandler(nullptr); }
    std::vector<std::string> Seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Each test starts from an empty kernel, I/O space and memory space. Devices come either from
// Boot, which goes through the host, or from AddOnly, which leaves them unstarted and needs
// RemoveAdded afterwards.
class Wdm2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        hw::IoSpace::Instance().Clear();
        hw::MemorySpace::Instance().Clear();
        // Installed before the host exists, so violations during boot are collected too.
        violations_ = std::make_unique<Violations>();
        host::HostOptions options;
        // The name must equal the driver field of the specs above, which is how a device is given
        // the linked-in DriverEntry.
        options.builtinDrivers.emplace("vanq2.sys", &DriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }

    // The order matters: devices go before the driver that serves them, and the violations are
    // checked last, so that anything reported during removal, unload or reset still fails the
    // test.
    void TearDown() override
    {
        host_.reset();   // removes whatever is left: the leak checks see it
        // Set only when the test used AddOnly.
        if (driver_ != nullptr) kernel::UnloadDriver(driver_);
        kernel::ResetForTest();
        EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
        violations_.reset();
        hw::IoSpace::Instance().EnableLog(false);
    }

    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }

    // Boots one device and returns its index for Device, Ext, BoardOf and Published; the newest
    // device is the last one.
    size_t Boot(const host::DeviceSpec& deviceEntry)
    {
        host_->Boot({deviceEntry});
        return host_->DeviceCount() - 1;
    }

    const host::HostedDevice& Device(size_t index) { return host_->Device(index); }

    // The extension belongs to the device object attached above the PDO. The result is nullptr
    // when there is no PDO or nothing attached to it, so a test can check for a failed add.
    PDEVICE_EXTENSION2 Ext(size_t index)
    {
        PDEVICE_OBJECT pdo = host_->Device(index).pdo;
        if (pdo == nullptr || pdo->AttachedDevice == nullptr) return nullptr;
        return Dev2Extension(pdo->AttachedDevice);
    }

    // BoardType must be the model that the spec's board name creates, since the cast's result is
    // dereferenced directly.
    template <typename BoardType>
    BoardType& BoardOf(size_t index)
    {
        return *dynamic_cast<BoardType*>(host_->Device(index).board);
    }

    host::PublishedDevice Published(size_t index) { return host::ReadPublished(Device(index).driverKey); }

    static std::optional<std::u16string> Text(const std::vector<kernel::RegistryValue>& values, const std::u16string& name)
    {
        return host::StringValue(values, name);
    }

    static void SeedText(const std::u16string& key, const std::u16string& name, const std::u16string& text)
    {
        kernel::RegistryValue value{name, REG_SZ, {}};
        // REG_SZ data includes the terminating null: "AB" takes (2 + 1) * 2 = 6 bytes, and c_str()
        // supplies the last two.
        value.data.resize((text.size() + 1) * 2);
        std::memcpy(value.data.data(), text.c_str(), value.data.size());
        kernel::RegistrySetValue(key, value);
    }

    // A device the driver added and that was not started, straight through the kernel (the
    // host always starts what it adds): what AddDevice alone leaves.
    struct Added {
        PDEVICE_OBJECT pdo = nullptr;
        // Owned here while the PDO's description holds only a raw pointer, so keep the Added alive
        // until RemoveAdded has deleted the PDO.
        std::unique_ptr<hw::Board> board;
        PDEVICE_EXTENSION2 ext = nullptr;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
    };
    std::unique_ptr<Added> AddOnly(const host::DeviceSpec& deviceEntry)
    {
        // Loaded on the first call and shared by later ones; TearDown unloads it.
        if (driver_ == nullptr) driver_ = kernel::LoadDriver(&DriverEntry, u"vanq2-added");
        auto added = std::make_unique<Added>();
        if (!deviceEntry.board.empty()) added->board = hw::BoardFactory::Instance().Create(deviceEntry.board, deviceEntry.boardArgs);
        // Only bytes the spec sets are copied; the others keep the values the board model gave
        // them.
        for (size_t i = 0; i < deviceEntry.pci.size(); ++i)
            if (deviceEntry.pci[i] && added->board) added->board->PciConfig()[i] = *deviceEntry.pci[i];
        kernel::PdoDescription description;
        description.setupClass = VANQ_CLASS_GUID_TEXT;
        description.deviceDescription = deviceEntry.description;
        description.hardwareId = deviceEntry.hardwareId;
        description.board = added->board.get();
        added->pdo = kernel::CreatePdo(description);
        added->status = kernel::AddDevice(driver_, added->pdo);
        // When nothing attached, ext stays nullptr and status tells why.
        if (added->pdo->AttachedDevice) added->ext = Dev2Extension(added->pdo->AttachedDevice);
        return added;
    }
    // The driver gets its remove request while the PDO still exists; without an attached device
    // there is nobody to send it to.
    void RemoveAdded(Added& added)
    {
        if (added.pdo->AttachedDevice) kernel::SendPnp(added.pdo, IRP_MN_REMOVE_DEVICE);
        kernel::DeletePdo(added.pdo);
    }

    std::unique_ptr<Violations> violations_;
    std::unique_ptr<host::Host> host_;
    PDRIVER_OBJECT driver_ = nullptr;
};

// "RYN%03d"
inline std::u16string DeviceNameOf(int n)
{
    // Valid for 0 to 999: 152 gives the digits 1, 15 % 10 = 5 and 2, and 7 gives "RYN007". The
    // array has no terminator, hence the explicit length below.
    const char16_t name[] = {u'R', u'Y', u'N', char16_t(u'0' + n / 100), char16_t(u'0' + n / 10 % 10),
                             char16_t(u'0' + n % 10)};
    return std::u16string(name, std::size(name));
}

}  // namespace wdm2_test
