// Identification and publication at AddDevice: which model the device is, its device name,
// the values of its driver key, its DeviceList entry and, on PCI boards, the configuration
// bytes the driver keeps.

#include "Driver.h"

#include "DevPciConfig.h"
#include "DevRegistry.h"
#include "DevText.h"
#include "ModelTable.h"

namespace {

constexpr ULONG kDescriptionBytes = 200;
constexpr ULONG kKeyNameBytes = 400;
constexpr ULONG kHardwareIdBytes = 400;
constexpr ULONG kDriverKeyNameLimit = 100;   // bytes of DeviceName read back from the driver key
constexpr ULONG kDeviceListNameLimit = 128;  // bytes of DeviceName read at removal
constexpr ULONG kPciConfigBytes = 256;
constexpr ULONG kDeviceNames = 256;
constexpr SIZE_T kDeviceNameChars = 8;   // "RYN%03d" and its terminating zero
constexpr SIZE_T kDeviceListPathChars = 128;

// Device-name assignment and the write that takes the name are one step for this driver's
// devices: two AddDevice runs must not both find the same name free.
KEVENT g_NameLock;

struct NameLockGuard {
    NameLockGuard() { KeWaitForSingleObject(&g_NameLock, Executive, KernelMode, FALSE, nullptr); }
    ~NameLockGuard() { KeSetEvent(&g_NameLock, IO_NO_INCREMENT, FALSE); }
    NameLockGuard(const NameLockGuard&) = delete;
    NameLockGuard& operator=(const NameLockGuard&) = delete;
};

// Reads a text property into Buffer (capacity in bytes, at least 2), always terminated;
// empty when the property cannot be read.
void ReadTextProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, PWCHAR buffer, ULONG bytes)
{
    RtlZeroMemory(buffer, bytes);
    ULONG result = 0;
    if (!NT_SUCCESS(IoGetDeviceProperty(pdo, property, bytes, buffer, &result))) buffer[0] = 0;
    buffer[bytes / sizeof(WCHAR) - 1] = 0;
}

// The text after the first occurrence of Separator; empty when there is none.
PCWSTR TextAfter(PCWSTR text, WCHAR separator)
{
    while (*text != 0 && *text != separator) ++text;
    return *text == 0 ? text : text + 1;
}

void DeviceListPath(PWCHAR path, PCWSTR deviceName)
{
    DevTextCopy(path, kDeviceListPathChars, DEV_DEVICE_LIST_KEY u"\\");
    DevTextAppend(path, kDeviceListPathChars, deviceName);
}

// Creates an absolute key path, making the keys above it where they are missing.
HANDLE CreateKeyPath(PCWSTR path)
{
    HANDLE key = DevCreateKey(nullptr, path);
    if (key != nullptr) return key;
    WCHAR partial[kDeviceListPathChars];
    SIZE_T length = DevTextLength(path);
    for (SIZE_T i = 1; i < length && i < kDeviceListPathChars; ++i) {
        if (path[i] != u'\\') continue;
        DevTextCopyCounted(partial, kDeviceListPathChars, path, i);
        HANDLE parent = DevCreateKey(nullptr, partial);
        if (parent != nullptr) ZwClose(parent);
    }
    return DevCreateKey(nullptr, path);
}

void SetError(PDEVICE_EXTENSION ext, BOOLEAN written, ULONG error)
{
    if (!written) DevSetInitError(ext, error);
}

// Step of publication that needs the name: reads the device's DeviceName or gives it the
// first free one. Returns false when every name is taken.
bool TakeDeviceName(PDEVICE_EXTENSION ext, HANDLE driverKey)
{
    NameLockGuard guard;
    WCHAR name[kDriverKeyNameLimit / sizeof(WCHAR)];
    if (DevQueryRegistryString(driverKey, u"DeviceName", name, sizeof name) && name[0] != 0) {
        DevTextCopy(ext->deviceName, DevCountOf(ext->deviceName), name);
        return true;
    }
    if (DevAssignDeviceName(name) != 1) return false;   // nothing to write from an unfilled buffer
    SetError(ext, DevSetRegistryString(driverKey, u"DeviceName", name), DEVERR_REGISTRY_WRITE);
    DevTextCopy(ext->deviceName, DevCountOf(ext->deviceName), name);
    return true;
}

void ReadPciConfiguration(PDEVICE_EXTENSION ext, PDEVICE_OBJECT pdo, HANDLE driverKey)
{
    UCHAR config[kPciConfigBytes] = {};
    if (!NT_SUCCESS(DevAccessPciConfig(pdo, FALSE, config, 0, kPciConfigBytes))) {
        DevSetInitError(ext, DEVERR_CONFIG_READ);
    }
    WCHAR revision[4] = {};
    DevTextAppendDecimal(revision, 4, config[8]);
    SetError(ext, DevSetRegistryString(driverKey, u"BoardID", revision), DEVERR_REGISTRY_WRITE);

    static constexpr char kHex[] = "0123456789abcdef";
    ext->boardId[0] = kHex[config[0x41] >> 4];
    ext->boardId[1] = kHex[config[0x41] & 0xF];
    ext->boardId[2] = 0;
    ext->pciConfigByte[0] = config[0x42];
    ext->pciConfigByte[1] = config[0x44];
    ext->cntmRevision = config[0x40];
}

void PublishDeviceListEntry(PCWSTR deviceName)
{
    WCHAR path[kDeviceListPathChars];
    DeviceListPath(path, deviceName);
    HANDLE entry = CreateKeyPath(path);
    if (entry == nullptr) return;   // not reported
    DevSetRegistryDword(entry, u"DriverType", 1);
    DevSetRegistryDword(entry, u"Category", 2);
    ZwClose(entry);
}

// The name of number I, "RYN%03d".
void FormatDeviceName(PWCHAR name, ULONG i)
{
    DevTextCopy(name, kDeviceNameChars, u"RYN");
    DevTextAppendDecimal(name, kDeviceNameChars, i, 3);
}

// The number of a name FormatDeviceName makes, or kDeviceNames for any other text.
ULONG DeviceNameNumber(PCWSTR name)
{
    if (DevTextLength(name) != 6 || name[0] != u'R' || name[1] != u'Y' || name[2] != u'N') return kDeviceNames;
    ULONG number = 0;
    for (int i = 3; i < 6; ++i) {
        if (name[i] < u'0' || name[i] > u'9') return kDeviceNames;
        number = number * 10 + ULONG(name[i] - u'0');
    }
    return number < kDeviceNames ? number : kDeviceNames;
}

}  // namespace

VOID DevInitializeNameLock()
{
    KeInitializeEvent(&g_NameLock, SynchronizationEvent, TRUE);
}

ULONG DevAssignDeviceName(PWCHAR Name)
{
    // One pass over the class collects the names in use; the first free one is then confirmed
    // (and its stale DeviceList entry removed) by the name check itself. The result is the
    // first name the check finds free, as asking it for every name in turn would give.
    bool used[kDeviceNames] = {};
    DevEnumerateNamesInUse(
        [](PCWSTR name, PVOID context) -> BOOLEAN {
            ULONG number = DeviceNameNumber(name);
            if (number < kDeviceNames) static_cast<bool*>(context)[number] = true;
            return FALSE;
        },
        used);
    for (ULONG i = 0; i < kDeviceNames; ++i) {
        if (used[i]) continue;
        WCHAR candidate[kDeviceNameChars];
        FormatDeviceName(candidate, i);
        if (DevCheckDeviceNameFree(candidate) == 1) {
            DevTextCopy(Name, kDeviceNameChars, candidate);
            return 1;
        }
    }
    return kDeviceNames;
}

ULONG DevIdentifyAndPublish(PDEVICE_OBJECT Pdo, PDEVICE_OBJECT Fdo)
{
    PDEVICE_EXTENSION ext = DevExtension(Fdo);

    ReadTextProperty(Pdo, DevicePropertyDeviceDescription, ext->description, kDescriptionBytes);
    ext->modelCode = DevModelFromDescription(ext->description);
    DevTextCopy(ext->modelName, DevCountOf(ext->modelName), TextAfter(ext->description, u' '));
    ext->boardClass = DevBoardClassFromModel(ext->modelCode);

    WCHAR keyName[kKeyNameBytes / sizeof(WCHAR)];
    WCHAR hardwareId[kHardwareIdBytes / sizeof(WCHAR)];
    ReadTextProperty(Pdo, DevicePropertyDriverKeyName, keyName, sizeof keyName);
    ReadTextProperty(Pdo, DevicePropertyHardwareID, hardwareId, sizeof hardwareId);
    DevTextCopy(ext->deviceId, DevCountOf(ext->deviceId), TextAfter(keyName, u'\\'));

    const bool named = ext->modelCode != MODEL_NETWORK;
    bool hasName = false;
    HANDLE driverKey = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &driverKey))) {
        WCHAR symbolicName[256];
        DevTextCopyCounted(symbolicName, 256, ext->interfaceName.Buffer, ext->interfaceName.Length / sizeof(WCHAR));
        SetError(ext, DevSetRegistryString(driverKey, u"SymbolicName", symbolicName), DEVERR_REGISTRY_WRITE);
        SetError(ext, DevSetRegistryString(driverKey, u"DeviceID", ext->deviceId), DEVERR_REGISTRY_WRITE);
        const ULONG busKind = DevBusKindFromHardwareId(hardwareId);
        SetError(ext, DevSetRegistryDword(driverKey, u"DeviceType", busKind), DEVERR_REGISTRY_WRITE);

        if (named) {
            SetError(ext, DevSetRegistryDword(driverKey, u"CategoryType", 2), DEVERR_REGISTRY_WRITE);
            hasName = TakeDeviceName(ext, driverKey);
        }
        if (busKind == BUS_KIND_PCI) ReadPciConfiguration(ext, Pdo, driverKey);
        ZwClose(driverKey);

        if (named && hasName) PublishDeviceListEntry(ext->deviceName);
    }

    HANDLE legacyClass = DevOpenKey(nullptr, DEV_LEGACY_CLASS_KEY);
    if (legacyClass != nullptr) {
        DevSetRegistryString(legacyClass, u"Icon", u"-5");
        ZwClose(legacyClass);
    }
    return 0;
}

ULONG DevDeleteDeviceListEntry(PDEVICE_OBJECT Fdo)
{
    PDEVICE_EXTENSION ext = DevExtension(Fdo);
    HANDLE classKey = DevOpenClassKey();
    if (classKey == nullptr) return 0;
    HANDLE driverKey = ext->deviceId[0] != 0 ? DevOpenKey(classKey, ext->deviceId) : nullptr;
    ZwClose(classKey);
    if (driverKey == nullptr) return 0;

    WCHAR name[kDeviceListNameLimit / sizeof(WCHAR)];
    const bool hasName = DevQueryRegistryString(driverKey, u"DeviceName", name, sizeof name) && name[0] != 0;
    ZwClose(driverKey);
    if (!hasName) return 0;

    WCHAR path[kDeviceListPathChars];
    DeviceListPath(path, name);
    HANDLE entry = DevOpenKey(nullptr, path);
    if (entry != nullptr) {
        ZwDeleteKey(entry);
        ZwClose(entry);
    }
    return 0;
}
