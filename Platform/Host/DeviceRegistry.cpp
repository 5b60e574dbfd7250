/*
 * Reads back what drivers put in the simulated registry, walking the subkeys of the setup class
 * key and following each DeviceName to its DeviceList entry. Device descriptions come from
 * elsewhere: a process-wide map keyed by driver key, guarded by a mutex and filled and cleared
 * through the Record and Forget calls. PresentDevices joins the two sources, so a device appears
 * there only with both a published name and a recorded description. Nothing here writes to the
 * registry.
 */
#include "DeviceRegistry.h"

#include "DeviceList.h"
#include "Wdm/Guids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace host {

namespace {

constexpr char16_t kClassRoot[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kDeviceListRoot[] = u"\\Registry\\Machine\\Software\\Marvid\\DeviceList\\";

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged. Names must match exactly, case included.
const kernel::RegistryValue* Find(const std::vector<kernel::RegistryValue>& values, std::u16string_view name)
{
    auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.name == name; });
    return it == values.end() ? nullptr : &*it;
}

// Works with or without a terminator in the data: the text ends at the first NUL or at the last
// whole unit. An odd trailing byte is dropped, so 7 bytes give at most 3 units.
std::u16string Utf16Data(const std::vector<uint8_t>& data)
{
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    return text;
}

}  // namespace

std::u16string SetupClassKey()
{
    return kClassRoot + std::u16string(VANQ_CLASS_GUID_TEXT);
}

std::u16string DeviceListKey(std::u16string_view deviceName)
{
    return kDeviceListRoot + std::u16string(deviceName);
}

// A value of another type counts as absent, while a present but empty string gives an engaged
// optional. REG_EXPAND_SZ text is returned unexpanded.
std::optional<std::u16string> StringValue(const std::vector<kernel::RegistryValue>& values, std::u16string_view name)
{
    const auto* value = Find(values, name);
    if (value == nullptr || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    return Utf16Data(value->data);
}

// Data shorter than four bytes counts as absent; of longer data only the first four bytes are
// read.
std::optional<ULONG> DwordValue(const std::vector<kernel::RegistryValue>& values, std::u16string_view name)
{
    const auto* value = Find(values, name);
    if (value == nullptr || value->type != REG_DWORD || value->data.size() < 4) return std::nullopt;
    ULONG dword;
    std::memcpy(&dword, value->data.data(), 4);
    return dword;
}

PublishedDevice ReadPublished(const std::u16string& driverKey)
{
    PublishedDevice device;
    device.driverKey = driverKey;
    if (driverKey.empty() || !kernel::RegistryKeyExists(driverKey)) return device;
    device.driverKeyValues = kernel::RegistryValues(driverKey);
    device.deviceName = StringValue(device.driverKeyValues, u"DeviceName").value_or(u"");
    device.symbolicName = StringValue(device.driverKeyValues, u"SymbolicName").value_or(u"");
    device.deviceType = DwordValue(device.driverKeyValues, u"DeviceType");
    // With an empty name the path would be the list root itself, not a device's entry.
    if (!device.deviceName.empty()) {
        const auto entry = DeviceListKey(device.deviceName);
        device.inDeviceList = kernel::RegistryKeyExists(entry);
        if (device.inDeviceList) device.deviceListValues = kernel::RegistryValues(entry);
    }
    return device;
}

std::vector<PublishedDevice> PublishedDevices()
{
    std::vector<PublishedDevice> devices;
    const auto root = SetupClassKey();
    if (!kernel::RegistryKeyExists(root)) return devices;
    for (const auto& subkey : kernel::RegistrySubkeys(root)) {
        // The class key has no trailing backslash, so one is added here; kDeviceListRoot already
        // ends in one.
        auto device = ReadPublished(root + u"\\" + subkey);
        if (!device.deviceName.empty()) devices.push_back(std::move(device));
    }
    return devices;
}

namespace {

struct Descriptions {
    std::mutex mutex;
    // The transparent comparator lets DeviceDescription search by string_view without building a
    // string.
    std::map<std::u16string, std::u16string, std::less<>> byDriverKey;   // under mutex
};

Descriptions& SetupService()
{
    static Descriptions descriptions;
    return descriptions;
}

}  // namespace

// Returns a copy made under the lock, so a later Record or Forget cannot change it.
std::u16string DeviceDescription(std::u16string_view driverKey)
{
    auto& service = SetupService();
    std::lock_guard lock(service.mutex);
    auto it = service.byDriverKey.find(driverKey);
    return it == service.byDriverKey.end() ? std::u16string() : it->second;
}

void RecordDeviceDescription(const std::u16string& driverKey, const std::u16string& description)
{
    auto& service = SetupService();
    std::lock_guard lock(service.mutex);
    service.byDriverKey[driverKey] = description;
}

void ForgetDeviceDescription(const std::u16string& driverKey)
{
    auto& service = SetupService();
    std::lock_guard lock(service.mutex);
    service.byDriverKey.erase(driverKey);
}

// Scans the registry anew on each call; the first match in subkey order wins.
std::u16string SymbolicLinkOf(std::u16string_view deviceName)
{
    for (const auto& device : PublishedDevices())
        if (device.deviceName == deviceName) return device.symbolicName;
    return {};
}

std::string FormatValue(const kernel::RegistryValue& value)
{
    // The longest text put here is the "type" line: 44 characters with a 10-digit type and a
    // 20-digit size, plus the terminator.
    char number[48];
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return std::string(value.type == REG_SZ ? "REG_SZ " : "REG_EXPAND_SZ ") + "\"" + ToUtf8(Utf16Data(value.data)) + "\"";
    case REG_DWORD:
        // A REG_DWORD of any other size falls to the hex dump below, so its real bytes show, e.g.
        // "type 4, 2 bytes: 01 00".
        if (value.data.size() == 4) {
            ULONG dword;
            std::memcpy(&dword, value.data.data(), 4);
            std::snprintf(number, sizeof number, "REG_DWORD 0x%08X (%u)", unsigned(dword), unsigned(dword));
            return number;
        }
        break;
    default:
        break;
    }
    std::string text;
    std::snprintf(number, sizeof number, "type %u, %zu bytes:", unsigned(value.type), value.data.size());
    text = number;
    for (uint8_t byte : value.data) {
        std::snprintf(number, sizeof number, " %02x", byte);
        text += number;
    }
    return text;
}

// "Marvid RYN BRD-114 Board" gives "RYN BRD-114 Board"; a text with no blank gives an empty
// string.
std::u16string ModelText(std::u16string_view description)
{
    const auto blank = description.find(u' ');
    return blank == std::u16string_view::npos ? std::u16string() : std::u16string(description.substr(blank + 1));
}

const char* BusKindName(ULONG deviceType)
{
    switch (deviceType) {
    case 0: return "ISA";
    case 1: return "PCI";
    case 2: return "PC Card";
    case 3: return "USB";
    case 5: return "demo";
    case 6: return "network or expansion unit";
    case 7: return "PCI";   // second driver's numbering
    default: return "unknown";
    }
}

std::vector<PresentDevice> PresentDevices()
{
    std::vector<PresentDevice> present;
    for (const auto& published : PublishedDevices()) {
        // The setup service knows only the devices present: a removed device's key may stay.
        auto description = DeviceDescription(published.driverKey);
        if (description.empty()) continue;
        present.push_back({published.deviceName, std::move(description), published.deviceType});
    }
    // Names compare by UTF-16 unit, not by number, so a name ending in 10 sorts before one ending
    // in 2. Equal names keep their subkey order.
    std::stable_sort(present.begin(), present.end(),
                     [](const auto& a, const auto& b) { return a.deviceName < b.deviceName; });
    return present;
}

}  // namespace host
