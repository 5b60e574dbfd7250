// Publication at AddDevice: the model text, the driver-key values the API library reads, the
// device name, the PCI configuration the model table asks for, and the DeviceList entry; and
// the removal of that entry at REMOVE_DEVICE.

#include "Driver2.h"

#include "DevPciConfig.h"
#include "DevRegistry.h"
#include "DevText.h"

namespace {

constexpr ULONG kDescriptionBytes = 200;
constexpr ULONG kKeyNameBytes = 400;
constexpr ULONG kHardwareIdBytes = 400;
constexpr ULONG kNameReadLimit = 100;        // bytes of DeviceName read back at AddDevice
constexpr ULONG kNameRemovalLimit = 128;     // bytes of DeviceName read at removal
constexpr ULONG kPciConfigBytes = 256;
constexpr ULONG kPciCommand = 0x04;
constexpr USHORT kCommandInterruptDisable = 0x0400;   // bit 10
constexpr ULONG kPciDword50 = 0x50;
constexpr ULONG kDword50Bit16 = 0x00010000;
constexpr ULONG kPciDeviceId = 0x02;
constexpr ULONG kPciRevision = 0x08;
constexpr ULONG kPciBoardRevision = 0x40;
constexpr ULONG kDeviceNames = 256;
constexpr SIZE_T kDeviceNameChars = 8;       // "RYN%03d" and its terminator
constexpr SIZE_T kEnumeratorChars = 9;
constexpr SIZE_T kDeviceListPathChars = 128;

// Device-name assignment and the write that takes the name are one step among this driver's
// devices: two AddDevice runs must not both find the same name free.
KEVENT g_NameLock;
LONG g_NameLockReady;

struct NameLockGuard {
    NameLockGuard()
    {
        if (InterlockedCompareExchange(&g_NameLockReady, 1, 0) == 0)
            KeInitializeEvent(&g_NameLock, SynchronizationEvent, TRUE);
        KeWaitForSingleObject(&g_NameLock, Executive, KernelMode, FALSE, nullptr);
    }
    ~NameLockGuard() { KeSetEvent(&g_NameLock, IO_NO_INCREMENT, FALSE); }
    NameLockGuard(const NameLockGuard&) = delete;
    NameLockGuard& operator=(const NameLockGuard&) = delete;
};

// Reads a text property into Buffer (capacity in bytes), always terminated; empty when the
// property cannot be read.
void ReadTextProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, PWCHAR buffer, ULONG bytes)
{
    RtlZeroMemory(buffer, bytes);
    ULONG result = 0;
    if (!NT_SUCCESS(IoGetDeviceProperty(pdo, property, bytes, buffer, &result))) buffer[0] = 0;
    buffer[bytes / sizeof(WCHAR) - 1] = 0;
}

// The text behind the first occurrence of Separator; empty when there is none.
PCWSTR TextAfter(PCWSTR text, WCHAR separator)
{
    while (*text != 0 && *text != separator) ++text;
    return *text == 0 ? text : text + 1;
}

void SetError(PDEVICE_EXTENSION2 ext, BOOLEAN written, ULONG error)
{
    if (!written) ext->initError = error;
}

void FormatDeviceName(PWCHAR name, PCWSTR prefix, ULONG number)
{
    DevTextCopy(name, kDeviceNameChars, prefix);
    DevTextAppendDecimal(name, kDeviceNameChars, number, 3);
}

// The number of a name FormatDeviceName makes with Prefix, or kDeviceNames for any other text.
ULONG DeviceNameNumber(PCWSTR name, PCWSTR prefix)
{
    while (*prefix != 0 && *name == *prefix) ++name, ++prefix;
    if (*prefix != 0) return kDeviceNames;
    ULONG number = 0;
    for (int i = 0; i < 3; ++i) {
        if (name[i] < u'0' || name[i] > u'9') return kDeviceNames;
        number = number * 10 + ULONG(name[i] - u'0');
    }
    return name[3] == 0 && number < kDeviceNames ? number : kDeviceNames;
}

void DeviceListPath(PWCHAR path, PCWSTR deviceName)
{
    DevTextCopy(path, kDeviceListPathChars, DEV_DEVICE_LIST_KEY u"\\");
    DevTextAppend(path, kDeviceListPathChars, deviceName);
}

// Reads the device's DeviceName, or gives it the first free name and writes it. False when
// every name is taken: the device then publishes none.
bool TakeDeviceName(PDEVICE_EXTENSION2 ext, HANDLE driverKey)
{
    NameLockGuard guard;
    WCHAR name[kNameReadLimit / sizeof(WCHAR)];
    if (DevQueryRegistryString(driverKey, u"DeviceName", name, sizeof name) && name[0] != 0) {
        DevTextCopy(ext->deviceName, DevCountOf(ext->deviceName), name);
        return true;
    }
    if (!Dev2AssignDeviceName(name, ext->callbacks.namePrefix)) return false;
    SetError(ext, DevSetRegistryString(driverKey, u"DeviceName", name), DEV2ERR_REGISTRY_WRITE);
    DevTextCopy(ext->deviceName, DevCountOf(ext->deviceName), name);
    return true;
}

// Fix-up 2: interrupt disable (Command bit 10) and bit 16 of dword 0x50 cleared.
bool RewriteConfiguration(PDEVICE_OBJECT pdo)
{
    UCHAR config[kPciConfigBytes];
    if (!NT_SUCCESS(DevAccessPciConfig(pdo, FALSE, config, 0, kPciConfigBytes))) return false;
    USHORT command = USHORT(config[kPciCommand] | (config[kPciCommand + 1] << 8));
    command &= USHORT(~kCommandInterruptDisable);
    config[kPciCommand] = UCHAR(command);
    config[kPciCommand + 1] = UCHAR(command >> 8);
    if (!NT_SUCCESS(DevAccessPciConfig(pdo, TRUE, config, 0, kPciConfigBytes))) return false;
    ULONG dword50 = 0;
    if (!NT_SUCCESS(DevAccessPciConfig(pdo, FALSE, &dword50, kPciDword50, sizeof dword50))) return false;
    dword50 &= ~kDword50Bit16;
    return NT_SUCCESS(DevAccessPciConfig(pdo, TRUE, &dword50, kPciDword50, sizeof dword50));
}

// PCI boards: the device ID, the fix-up and the board ID the model row asks for. False when a
// configuration access failed (publication then stops).
bool ReadPciConfiguration(PDEVICE_EXTENSION2 ext, HANDLE driverKey)
{
    UCHAR config[kPciConfigBytes] = {};
    if (!NT_SUCCESS(DevAccessPciConfig(ext->pdo, FALSE, config, 0, kPciConfigBytes))) {
        ext->initError = DEV2ERR_NO_RESOURCES;
        return false;
    }
    ext->pciDeviceId = USHORT(config[kPciDeviceId] | (config[kPciDeviceId + 1] << 8));

    USHORT fixup = 0;
    UCHAR source = 0;
    const bool haveFixup = ext->callbacks.queryConfigFixup && ext->callbacks.queryConfigFixup(ext, &fixup) == 0;
    const bool haveSource =
        ext->callbacks.queryBoardIdSource && ext->callbacks.queryBoardIdSource(ext, &source) == 0;
    if (haveFixup && fixup == CONFIG_FIXUP_REWRITE && !RewriteConfiguration(ext->pdo)) {
        ext->initError = DEV2ERR_NO_RESOURCES;
        return false;
    }
    if (haveSource && source == BOARD_ID_FROM_REVISION) {
        ext->boardId = config[kPciRevision];
        ext->boardRevision = config[kPciBoardRevision];
        WCHAR text[4] = {};
        DevTextAppendDecimal(text, DevCountOf(text), ext->boardId);
        SetError(ext, DevSetRegistryString(driverKey, u"BoardID", text), DEV2ERR_REGISTRY_WRITE);
    }
    return true;
}

// The maker key, the DeviceList key and the device's entry under it.
void PublishDeviceListEntry(PCWSTR deviceName)
{
    HANDLE maker = DevCreateKey(nullptr, u"\\Registry\\Machine\\Software\\Marvid");
    if (maker != nullptr) ZwClose(maker);
    HANDLE list = DevCreateKey(nullptr, DEV_DEVICE_LIST_KEY);
    if (list != nullptr) ZwClose(list);
    WCHAR path[kDeviceListPathChars];
    DeviceListPath(path, deviceName);
    HANDLE entry = DevCreateKey(nullptr, path);
    if (entry == nullptr) return;   // not reported
    DevSetRegistryDword(entry, u"DriverType", 1);
    DevSetRegistryDword(entry, u"Category", 2);
    ZwClose(entry);
}

}  // namespace

ULONG Dev2DeviceTypeFromEnumerator(PCWSTR HardwareId)
{
    WCHAR enumerator[kEnumeratorChars + 1];
    SIZE_T n = 0;
    while (HardwareId[n] != 0 && HardwareId[n] != u'\\') {
        if (n == kEnumeratorChars) return DEVICE_TYPE_UNKNOWN;   // no end within 10 characters
        enumerator[n] = HardwareId[n];
        ++n;
    }
    enumerator[n] = 0;
    static constexpr struct {
        PCWSTR text;
        ULONG type;
    } kTypes[] = {
        {u"PCI", DEVICE_TYPE_PCI2}, {u"PCMCIA", DEVICE_TYPE_PCMCIA}, {u"USB", DEVICE_TYPE_USB},
        {u"ISA", DEVICE_TYPE_ISA},  {u"demo", DEVICE_TYPE_NET},      {u"net", DEVICE_TYPE_NET},
        {u"tzp310", DEVICE_TYPE_NET},
    };
    for (const auto& entry : kTypes)
        if (DevTextEqual(enumerator, entry.text)) return entry.type;
    return DEVICE_TYPE_UNKNOWN;
}

BOOLEAN Dev2AssignDeviceName(PWCHAR Name, PCWSTR Prefix)
{
    // One pass over the class collects the names in use; each candidate left is then put to
    // the name check itself, in order, so the result is the first name the check finds free
    // (as asking it for every number in turn would give) without a class walk per number.
    struct Used {
        PCWSTR prefix;
        bool taken[kDeviceNames];
    } used{Prefix, {}};
    DevEnumerateNamesInUse(
        [](PCWSTR name, PVOID context) -> BOOLEAN {
            auto* u = static_cast<Used*>(context);
            const ULONG number = DeviceNameNumber(name, u->prefix);
            if (number < kDeviceNames) u->taken[number] = true;
            return FALSE;
        },
        &used);
    for (ULONG i = 0; i < kDeviceNames; ++i) {
        if (used.taken[i]) continue;
        WCHAR candidate[kDeviceNameChars];
        FormatDeviceName(candidate, Prefix, i);
        if (DevCheckDeviceNameFree(candidate) == 1) {
            DevTextCopy(Name, kDeviceNameChars, candidate);
            return TRUE;
        }
    }
    return FALSE;
}

NTSTATUS Dev2ReadDeviceProperties(PDEVICE_EXTENSION2 Ext)
{
    WCHAR description[kDescriptionBytes / sizeof(WCHAR)];
    ReadTextProperty(Ext->pdo, DevicePropertyDeviceDescription, description, sizeof description);
    DevTextCopy(Ext->modelName, DevCountOf(Ext->modelName), TextAfter(description, u' '));

    WCHAR keyName[kKeyNameBytes / sizeof(WCHAR)];
    WCHAR hardwareId[kHardwareIdBytes / sizeof(WCHAR)];
    ReadTextProperty(Ext->pdo, DevicePropertyDriverKeyName, keyName, sizeof keyName);
    ReadTextProperty(Ext->pdo, DevicePropertyHardwareID, hardwareId, sizeof hardwareId);
    // The instance part is a short number; a longer text is cut to what the field holds.
    DevTextCopy(Ext->driverKeyInstance, DevCountOf(Ext->driverKeyInstance), TextAfter(keyName, u'\\'));

    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(Ext->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &driverKey))) {
        Ext->initError = DEV2ERR_CONFIG_READ;
        return STATUS_SUCCESS;
    }

    WCHAR symbolicName[256];
    DevTextCopyCounted(symbolicName, DevCountOf(symbolicName), Ext->interfaceName.Buffer,
                       Ext->interfaceName.Length / sizeof(WCHAR));
    SetError(Ext, DevSetRegistryString(driverKey, u"SymbolicName", symbolicName), DEV2ERR_REGISTRY_WRITE);
    SetError(Ext, DevSetRegistryString(driverKey, u"DeviceID", Ext->driverKeyInstance), DEV2ERR_REGISTRY_WRITE);
    Ext->deviceType = Dev2DeviceTypeFromEnumerator(hardwareId);
    SetError(Ext, DevSetRegistryDword(driverKey, u"DeviceType", Ext->deviceType), DEV2ERR_REGISTRY_WRITE);

    const bool named = !DevTextEqual(hardwareId, u"net");
    bool hasName = false;
    if (named) {
        SetError(Ext, DevSetRegistryDword(driverKey, u"CategoryType", 2), DEV2ERR_REGISTRY_WRITE);
        hasName = TakeDeviceName(Ext, driverKey);
        // Every name taken: the device publishes none and answers every request with this.
        if (!hasName) Ext->initError = DEV2ERR_REGISTRY_WRITE;
    }
    const bool published = Ext->deviceType != DEVICE_TYPE_PCI2 || ReadPciConfiguration(Ext, driverKey);
    ZwClose(driverKey);

    if (published && named && hasName) PublishDeviceListEntry(Ext->deviceName);
    return STATUS_SUCCESS;
}

VOID Dev2DeleteDeviceListEntry(PDEVICE_EXTENSION2 Ext)
{
    HANDLE classKey = DevOpenClassKey();
    if (classKey == nullptr) return;
    HANDLE driverKey = Ext->driverKeyInstance[0] != 0 ? DevOpenKey(classKey, Ext->driverKeyInstance) : nullptr;
    ZwClose(classKey);
    if (driverKey == nullptr) return;

    WCHAR name[kNameRemovalLimit / sizeof(WCHAR)];
    const bool hasName = DevQueryRegistryString(driverKey, u"DeviceName", name, sizeof name) && name[0] != 0;
    ZwClose(driverKey);
    if (!hasName) return;

    WCHAR path[kDeviceListPathChars];
    DeviceListPath(path, name);
    HANDLE entry = DevOpenKey(nullptr, path);
    if (entry != nullptr) {
        ZwDeleteKey(entry);
        ZwClose(entry);
    }
}
