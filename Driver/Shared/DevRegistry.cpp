// Registry routines and the device-name check shared by both drivers.

#include "DevRegistry.h"

#include "DevText.h"
#include "Guids.h"

namespace {

constexpr ULONG TAG_ENUM_CLASS = 0x314D4F43;    // "COM1": class-key enumeration buffer
constexpr ULONG TAG_ENUM_LIST = 0x324D4F43;     // "COM2": DeviceList enumeration buffer
constexpr ULONG TAG_NAME_DWORD = 0x334D4F43;    // "COM3": value name of a dword write
constexpr ULONG TAG_NAME_STRING = 0x344D4F43;   // "COM4": value name of a string write
constexpr ULONG TAG_VALUE_DWORD = 0x354D4F43;   // "COM5": value read by the dword query
constexpr ULONG TAG_VALUE_STRING = 0x364D4F43;  // "COM6": value read by the string query

constexpr ULONG kEnumBufferSize = 264;
constexpr SIZE_T kSubkeyNameChars = 50;
constexpr ULONG kDeviceNameBytes = 256;
constexpr ULONG kDeviceNameSlots = 8;           // DeviceName0 .. DeviceName7

HANDLE OpenOrCreate(HANDLE root, PCWSTR path, bool create)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status;
    if (create) {
        ULONG disposition = 0;
        status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    } else {
        status = ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
    }
    return NT_SUCCESS(status) ? key : nullptr;
}

// Size of the value's partial information (header and data); 0 when the value is missing.
ULONG PartialInformationSize(HANDLE key, PUNICODE_STRING name)
{
    ULONG size = 0;
    NTSTATUS status = ZwQueryValueKey(key, name, KeyValuePartialInformation, nullptr, 0, &size);
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW || NT_SUCCESS(status)) return size;
    return 0;
}

// The two-step query: size first, then the value into a paged-pool buffer of that size.
// Returns the buffer (to be freed with Tag) or null.
PKEY_VALUE_PARTIAL_INFORMATION QueryPartial(HANDLE key, PCWSTR valueName, ULONG tag, ULONG sizeLimit)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG size = PartialInformationSize(key, &name);
    if (size == 0 || size >= sizeLimit) return nullptr;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, tag));
    if (info == nullptr) return nullptr;
    ULONG result = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, size, &result);
    // The data must lie inside what was asked for (the value may have grown in between).
    if (!NT_SUCCESS(status) || info->DataLength > size - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) {
        ExFreePoolWithTag(info, tag);
        return nullptr;
    }
    return info;
}

BOOLEAN SetValue(HANDLE key, PCWSTR valueName, ULONG type, const VOID* data, ULONG size, ULONG tag)
{
    SIZE_T nameBytes = DevTextLength(valueName) * sizeof(WCHAR);
    if (nameBytes > 0xFFFC) return FALSE;
    auto* nameCopy = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, nameBytes + sizeof(WCHAR), tag));
    if (nameCopy == nullptr) return FALSE;
    RtlCopyMemory(nameCopy, valueName, nameBytes + sizeof(WCHAR));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, nameCopy);
    NTSTATUS status = ZwSetValueKey(key, &name, 0, type, const_cast<PVOID>(data), size);
    ExFreePoolWithTag(nameCopy, tag);
    return NT_SUCCESS(status) ? TRUE : FALSE;
}

// Calls Visit(subkeyName) for each subkey of Key whose name fits kSubkeyNameChars, until it
// returns true (found) or the enumeration ends or fails. Returns whether Visit found it.
template <typename Visitor>
bool ForEachSubkey(HANDLE key, ULONG tag, Visitor visit)
{
    auto* info = static_cast<PKEY_BASIC_INFORMATION>(ExAllocatePoolWithTag(PagedPool, kEnumBufferSize, tag));
    if (info == nullptr) return false;
    bool found = false;
    for (ULONG index = 0; !found; ++index) {
        ULONG result = 0;
        if (!NT_SUCCESS(ZwEnumerateKey(key, index, KeyBasicInformation, info, kEnumBufferSize, &result))) break;
        SIZE_T chars = info->NameLength / sizeof(WCHAR);
        if (chars >= kSubkeyNameChars) continue;
        WCHAR subkey[kSubkeyNameChars];
        DevTextCopyCounted(subkey, kSubkeyNameChars, info->Name, chars);
        found = visit(static_cast<PCWSTR>(subkey));
    }
    ExFreePoolWithTag(info, tag);
    return found;
}

// Visits the device names a driver key holds: its DeviceName, or when it has none the values
// DeviceName0 .. DeviceName7. True when Visit returned true.
bool VisitKeyNames(HANDLE key, DEV_NAME_VISITOR visit, PVOID context)
{
    WCHAR value[kDeviceNameBytes / sizeof(WCHAR)];
    UNICODE_STRING deviceName;
    RtlInitUnicodeString(&deviceName, u"DeviceName");
    if (PartialInformationSize(key, &deviceName) != 0) {
        return DevQueryRegistryString(key, u"DeviceName", value, sizeof value) && visit(value, context);
    }
    for (ULONG slot = 0; slot < kDeviceNameSlots; ++slot) {
        WCHAR valueName[] = u"DeviceName0";
        valueName[10] = static_cast<WCHAR>(u'0' + slot);   // "DeviceName%x" for 0..7
        if (DevQueryRegistryString(key, valueName, value, sizeof value) && visit(value, context)) return true;
    }
    return false;
}

}  // namespace

HANDLE DevOpenKey(HANDLE Root, PCWSTR Path) { return OpenOrCreate(Root, Path, false); }

HANDLE DevCreateKey(HANDLE Root, PCWSTR Path) { return OpenOrCreate(Root, Path, true); }

BOOLEAN DevQueryRegistryDword(HANDLE Key, PCWSTR ValueName, PULONG Value)
{
    PKEY_VALUE_PARTIAL_INFORMATION info = QueryPartial(Key, ValueName, TAG_VALUE_DWORD, 0xFFFFFFFF);
    if (info == nullptr) return FALSE;
    // The type is not examined, but a value shorter than a dword is not one.
    BOOLEAN ok = info->DataLength >= sizeof(ULONG) ? TRUE : FALSE;
    if (ok) RtlCopyMemory(Value, info->Data, sizeof(ULONG));
    ExFreePoolWithTag(info, TAG_VALUE_DWORD);
    return ok;
}

BOOLEAN DevQueryRegistryString(HANDLE Key, PCWSTR ValueName, PWCHAR Buffer, ULONG BufferSize)
{
    // The partial-information size (header and data) is below BufferSize, so the data and a
    // terminating zero character always fit, also behind data of an odd byte count: the zero
    // then fills the rest of the last character and the whole next one.
    PKEY_VALUE_PARTIAL_INFORMATION info = QueryPartial(Key, ValueName, TAG_VALUE_STRING, BufferSize);
    if (info == nullptr) return FALSE;
    auto* bytes = reinterpret_cast<PUCHAR>(Buffer);
    RtlCopyMemory(bytes, info->Data, info->DataLength);
    const ULONG end = (info->DataLength + 1) / sizeof(WCHAR) * sizeof(WCHAR) + sizeof(WCHAR);
    RtlZeroMemory(bytes + info->DataLength, end - info->DataLength);
    ExFreePoolWithTag(info, TAG_VALUE_STRING);
    return TRUE;
}

BOOLEAN DevSetRegistryDword(HANDLE Key, PCWSTR ValueName, ULONG Value)
{
    return SetValue(Key, ValueName, REG_DWORD, &Value, sizeof Value, TAG_NAME_DWORD);
}

BOOLEAN DevSetRegistryString(HANDLE Key, PCWSTR ValueName, PCWSTR Text)
{
    SIZE_T bytes = (DevTextLength(Text) + 1) * sizeof(WCHAR);
    if (bytes > 0xFFFFFFFF) return FALSE;
    return SetValue(Key, ValueName, REG_SZ, Text, static_cast<ULONG>(bytes), TAG_NAME_STRING);
}

HANDLE DevOpenClassKey()
{
    WCHAR path[160];
    DevTextCopy(path, 160, DEV_CLASS_ROOT_KEY);
    DevTextAppend(path, 160, VANQ_CLASS_GUID_TEXT);
    HANDLE key = DevOpenKey(nullptr, path);
    return key != nullptr ? key : DevOpenKey(nullptr, DEV_LEGACY_CLASS_KEY);
}

VOID DevEnumerateNamesInUse(DEV_NAME_VISITOR Visit, PVOID Context)
{
    HANDLE classKey = DevOpenClassKey();
    if (classKey == nullptr) return;
    ForEachSubkey(classKey, TAG_ENUM_CLASS, [&](PCWSTR subkeyName) {
        HANDLE subkey = DevOpenKey(classKey, subkeyName);
        if (subkey == nullptr) return false;
        bool stop = VisitKeyNames(subkey, Visit, Context);
        ZwClose(subkey);
        return stop;
    });
    ZwClose(classKey);
}

ULONG DevCheckDeviceNameFree(PCWSTR Name)
{
    bool inUse = false;
    struct Search {
        PCWSTR name;
        bool* found;
    } search{Name, &inUse};
    DevEnumerateNamesInUse(
        [](PCWSTR used, PVOID context) -> BOOLEAN {
            auto* s = static_cast<Search*>(context);
            *s->found = DevTextEqual(used, s->name);
            return *s->found ? TRUE : FALSE;
        },
        &search);
    if (inUse) return 0;

    // Free: a DeviceList entry of that name belongs to no device any more.
    HANDLE listKey = DevOpenKey(nullptr, DEV_DEVICE_LIST_KEY);
    if (listKey != nullptr) {
        ForEachSubkey(listKey, TAG_ENUM_LIST, [&](PCWSTR subkeyName) {
            if (!DevTextEqual(subkeyName, Name)) return false;
            HANDLE stale = DevOpenKey(listKey, subkeyName);
            if (stale != nullptr) {
                ZwDeleteKey(stale);
                ZwClose(stale);
            }
            return true;
        });
        ZwClose(listKey);
    }
    return 1;
}
