// What the drivers publish in the registry about each device, read back the way the API
// library and the host tool look at it: the driver key under the boards' setup class, its
// DeviceList entry and the device interface.
#pragma once

#include "Kernel/StandIn.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::u16string SetupClassKey();      // \Registry\Machine\System\CurrentControlSet\Control\Class\{...}
std::u16string DeviceListKey(std::u16string_view deviceName);   // ...\Software\Marvid\DeviceList\<name>

struct PublishedDevice {
    std::u16string driverKey;                       // full path
    std::vector<kernel::RegistryValue> driverKeyValues;
    std::u16string deviceName;                      // DeviceName; empty when none
    std::u16string symbolicName;                    // SymbolicName; empty when none
    std::optional<ULONG> deviceType;                // DeviceType (bus kind)
    bool inDeviceList = false;                      // DeviceList\<deviceName> exists
    std::vector<kernel::RegistryValue> deviceListValues;
};

PublishedDevice ReadPublished(const std::u16string& driverKey);
// Every device of the setup class that has a DeviceName, in subkey order.
std::vector<PublishedDevice> PublishedDevices();
// The symbolic link of the device published under this device name; empty when none.
std::u16string SymbolicLinkOf(std::u16string_view deviceName);

std::optional<std::u16string> StringValue(const std::vector<kernel::RegistryValue>& values, std::u16string_view name);
std::optional<ULONG> DwordValue(const std::vector<kernel::RegistryValue>& values, std::u16string_view name);
std::string FormatValue(const kernel::RegistryValue& value);   // e.g. "REG_DWORD 0x00000005 (5)"

// The setup service's description of the device present under this driver key (what a program
// asks the setup service for); empty when no such device is present. The host records it when
// the device is added and forgets it at removal.
std::u16string DeviceDescription(std::u16string_view driverKey);
void RecordDeviceDescription(const std::u16string& driverKey, const std::u16string& description);
void ForgetDeviceDescription(const std::u16string& driverKey);

// A device present on the machine as a program lists it: its published name, the setup
// service's description and its bus kind, in name order.
struct PresentDevice {
    std::u16string deviceName;
    std::u16string description;
    std::optional<ULONG> deviceType;
};
std::vector<PresentDevice> PresentDevices();

std::u16string ModelText(std::u16string_view description);     // the text after the first blank
const char* BusKindName(ULONG deviceType);                      // "PCI", "demo", ...; "unknown"

}  // namespace host
