// The registry: an in-memory tree of keys under "\Registry", the Zw* key routines, the device
// registry keys and properties of the PnP manager's devices, and inspection for tools and tests.
//
// Key names compare case-insensitively and keep the case they were created with; subkeys
// enumerate in name order. A handle keeps its key alive: a deleted key's handle still closes.
// As on the real system, ZwCreateKey creates only the last key of a path; the PnP manager and
// the seeding helpers create every missing key above it.
#include "Execution.h"
#include "IoInternal.h"


#include <cstring>
#include <map>

namespace kernel {

namespace {

constexpr uintptr_t kFirstHandle = 0x40000000;   // registry handles: 0x40000000 + 4n
constexpr char16_t kClassKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kEnumKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";

// Keys every installation has.
const char16_t* const kSkeleton[] = {
    u"\\Registry\\Machine\\Hardware",
    u"\\Registry\\Machine\\Software",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
    u"\\Registry\\User",
};

struct Key {
    std::u16string name;
    Key* parent = nullptr;
    std::map<std::u16string, std::shared_ptr<Key>> subkeys;   // by upper-case name
    std::vector<RegistryValue> values;                        // in the order first written
    bool deleted = false;
    LONGLONG lastWrite = 0;

    // Enumeration by index walks on from the subkey found last, so that a caller stepping
    // through Index 0, 1, 2, ... pays one step per call, not a walk from the start.
    const Key& SubkeyAt(size_t index)
    {
        if (cursorIndex_ > index) {
            cursorIndex_ = 0;
            cursor_ = subkeys.begin();
        }
        cursor_ = std::next(cursor_, std::ptrdiff_t(index - cursorIndex_));
        cursorIndex_ = index;
        return *cursor_->second;
    }
    // Called whenever a subkey is added or removed.
    void SubkeysChanged() { cursorIndex_ = SIZE_MAX; }

    RegistryValue* FindValue(const std::u16string& valueName)
    {
        for (RegistryValue& v : values)
            if (internal::EqualNoCase(v.name, valueName)) return &v;
        return nullptr;
    }

private:
    size_t cursorIndex_ = SIZE_MAX;   // SIZE_MAX: cursor_ is not valid
    std::map<std::u16string, std::shared_ptr<Key>>::const_iterator cursor_;
};
using KeyPtr = std::shared_ptr<Key>;

struct Registry {
    std::mutex mutex;
    KeyPtr root;
    std::map<uintptr_t, KeyPtr> handles;
    uintptr_t nextHandle = kFirstHandle;
};

LONGLONG Now()
{
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
}

void MarkDeleted(Key& key)
{
    key.deleted = true;
    key.parent = nullptr;
    for (auto& [name, sub] : key.subkeys) MarkDeleted(*sub);
    key.subkeys.clear();
    key.SubkeysChanged();
}

// Splits a relative path; false when a component is empty ("a\\b", "a\", "\a").
bool SplitPath(const std::u16string& path, std::vector<std::u16string>& parts)
{
    parts.clear();
    if (path.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(u'\\', start);
        parts.push_back(path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (parts.back().empty()) return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

// Blobs of the variable-length information structures: a fixed part and a tail.
class Blob {
public:
    template <typename T>
    void Put(const T& value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    void Put(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void Align(size_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment); }
    size_t Size() const { return bytes_.size(); }

    // STATUS_BUFFER_TOO_SMALL when not even the fixed part fits, STATUS_BUFFER_OVERFLOW (fixed
    // part filled) when the tail does not; the needed size in *result either way.
    NTSTATUS Deliver(size_t fixedSize, PVOID buffer, ULONG length, PULONG result) const
    {
        if (!result || (!buffer && length)) return STATUS_INVALID_PARAMETER;
        *result = ULONG(bytes_.size());
        if (length < fixedSize) return STATUS_BUFFER_TOO_SMALL;
        if (length < bytes_.size()) {
            std::memcpy(buffer, bytes_.data(), fixedSize);
            return STATUS_BUFFER_OVERFLOW;
        }
        std::memcpy(buffer, bytes_.data(), bytes_.size());
        return STATUS_SUCCESS;
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

namespace internal {

namespace {

KeyPtr NewRoot();

Registry& R()
{
    static Registry* registry = [] {
        auto* r = new Registry;
        r->root = NewRoot();
        return r;
    }();
    return *registry;
}

// Under the registry lock: the key a handle names, or the status for a bad or deleted one.
NTSTATUS KeyOf(HANDLE handle, KeyPtr& key)
{
    auto it = R().handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == R().handles.end()) return STATUS_INVALID_HANDLE;
    key = it->second;
    return key->deleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

HANDLE NewHandle(const KeyPtr& key)
{
    const uintptr_t value = R().nextHandle;
    R().nextHandle += 4;
    R().handles[value] = key;
    return reinterpret_cast<HANDLE>(value);
}

// Under the registry lock: resolves an absolute path into the root and its components.
NTSTATUS SplitAbsolute(const std::u16string& path, std::vector<std::u16string>& parts)
{
    if (path.empty() || path[0] != u'\\' || !SplitPath(path.substr(1), parts)) return STATUS_OBJECT_NAME_INVALID;
    if (parts.empty() || !EqualNoCase(parts[0], u"REGISTRY")) return STATUS_OBJECT_PATH_NOT_FOUND;
    parts.erase(parts.begin());
    return STATUS_SUCCESS;
}

// Under the registry lock: the start key and the components an OBJECT_ATTRIBUTES names.
NTSTATUS Locate(POBJECT_ATTRIBUTES attributes, KeyPtr& base, std::vector<std::u16string>& parts)
{
    if (!attributes) return STATUS_INVALID_PARAMETER;
    if (attributes->ObjectName && !ValidUnicodeString(attributes->ObjectName)) return STATUS_INVALID_PARAMETER;
    const std::u16string name = TextOf(attributes->ObjectName);
    if (attributes->RootDirectory) {
        if (NTSTATUS status = KeyOf(attributes->RootDirectory, base); !NT_SUCCESS(status)) return status;
        return SplitPath(name, parts) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
    }
    base = R().root;
    return SplitAbsolute(name, parts);
}

// Under the registry lock: walks down from base; creates missing keys when asked (all of them,
// or only the last one as ZwCreateKey does).
enum class Create { None, Last, All };
NTSTATUS Walk(KeyPtr key, const std::vector<std::u16string>& parts, Create create, KeyPtr& found, bool* created)
{
    if (created) *created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::u16string upper = UpperCase(parts[i]);
        auto it = key->subkeys.find(upper);
        if (it != key->subkeys.end()) {
            key = it->second;
            continue;
        }
        const bool last = i + 1 == parts.size();
        if (create == Create::None || (create == Create::Last && !last)) return STATUS_OBJECT_NAME_NOT_FOUND;
        auto sub = std::make_shared<Key>();
        sub->name = parts[i];
        sub->parent = key.get();
        sub->lastWrite = Now();
        key->subkeys[upper] = sub;
        key->SubkeysChanged();
        key = sub;
        if (created) *created = true;
    }
    found = key;
    return STATUS_SUCCESS;
}

KeyPtr AtAbsolute(const std::u16string& path, Create create)   // under the registry lock
{
    std::vector<std::u16string> parts;
    KeyPtr key;
    if (!NT_SUCCESS(SplitAbsolute(path, parts)) || !NT_SUCCESS(Walk(R().root, parts, create, key, nullptr)))
        return nullptr;
    return key;
}

KeyPtr FindAbsolute(const std::u16string& path)   // under the registry lock
{
    return AtAbsolute(path, Create::None);
}

KeyPtr CreateAbsolute(const std::u16string& path)   // under the registry lock
{
    return AtAbsolute(path, Create::All);
}

void SetValue(Key& key, const RegistryValue& value)   // under the registry lock
{
    if (RegistryValue* existing = key.FindValue(value.name)) {
        existing->type = value.type;
        existing->data = value.data;
    } else {
        key.values.push_back(value);
    }
    key.lastWrite = Now();
}

// A fresh installation: the root and the standard keys.
KeyPtr NewRoot()
{
    auto root = std::make_shared<Key>();
    root->name = u"REGISTRY";
    for (const char16_t* path : kSkeleton) {
        std::vector<std::u16string> parts;
        KeyPtr key;
        SplitAbsolute(path, parts);
        Walk(root, parts, Create::All, key, nullptr);
    }
    return root;
}

std::u16string Sz(const std::u16string& s)
{
    return s + u'\0';
}

NTSTATUS CreateKeyPath(const std::u16string& path, PHANDLE handle)
{
    std::lock_guard lock(R().mutex);
    KeyPtr key = CreateAbsolute(path);
    if (!key) return STATUS_OBJECT_NAME_INVALID;
    *handle = NewHandle(key);
    return STATUS_SUCCESS;
}

}  // namespace

}  // namespace internal

using namespace internal;

std::vector<std::u16string> RegistrySubkeys(const std::u16string& path)
{
    std::lock_guard lock(R().mutex);
    std::vector<std::u16string> names;
    if (KeyPtr key = FindAbsolute(path))
        for (const auto& [upper, sub] : key->subkeys) names.push_back(sub->name);
    return names;
}

std::vector<RegistryValue> RegistryValues(const std::u16string& path)
{
    std::lock_guard lock(R().mutex);
    KeyPtr key = FindAbsolute(path);
    return key ? key->values : std::vector<RegistryValue>{};
}

bool RegistryKeyExists(const std::u16string& path)
{
    std::lock_guard lock(R().mutex);
    return FindAbsolute(path) != nullptr;
}

void RegistryCreateKey(const std::u16string& path)
{
    std::lock_guard lock(R().mutex);
    CreateAbsolute(path);
}

void RegistrySetValue(const std::u16string& path, const RegistryValue& value)
{
    std::lock_guard lock(R().mutex);
    if (KeyPtr key = CreateAbsolute(path)) SetValue(*key, value);
}

// Back to a fresh installation: only the standard keys. Open handles keep working as handles
// of deleted keys.
void RegistryClear()
{
    std::lock_guard lock(R().mutex);
    MarkDeleted(*R().root);
    R().root = NewRoot();
}

}  // namespace kernel

using namespace kernel;
using namespace kernel::internal;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
    if (!KeyHandle) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(R().mutex);
    KeyPtr base, key;
    std::vector<std::u16string> parts;
    if (NTSTATUS status = Locate(ObjectAttributes, base, parts); !NT_SUCCESS(status)) return status;
    if (ShouldFail(Fault::RegistryOpen)) return STATUS_INSUFFICIENT_RESOURCES;
    if (NTSTATUS status = Walk(base, parts, Create::None, key, nullptr); !NT_SUCCESS(status)) return status;
    *KeyHandle = NewHandle(key);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes, ULONG, PUNICODE_STRING,
                     ULONG, PULONG Disposition)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey");
    if (!KeyHandle) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(R().mutex);
    KeyPtr base, key;
    std::vector<std::u16string> parts;
    if (NTSTATUS status = Locate(ObjectAttributes, base, parts); !NT_SUCCESS(status)) return status;
    if (ShouldFail(Fault::RegistryOpen)) return STATUS_INSUFFICIENT_RESOURCES;
    bool created = false;
    if (NTSTATUS status = Walk(base, parts, Create::Last, key, &created); !NT_SUCCESS(status)) return status;
    *KeyHandle = NewHandle(key);
    if (Disposition) *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteKey");
    std::lock_guard lock(R().mutex);
    KeyPtr key;
    if (NTSTATUS status = KeyOf(KeyHandle, key); !NT_SUCCESS(status)) return status;
    if (!key->parent) return STATUS_ACCESS_DENIED;   // \Registry itself
    if (!key->subkeys.empty()) return STATUS_CANNOT_DELETE;
    key->parent->subkeys.erase(UpperCase(key->name));
    key->parent->SubkeysChanged();
    MarkDeleted(*key);
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
    if (!ValidUnicodeString(ValueName) || (!Data && DataSize)) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(R().mutex);
    KeyPtr key;
    if (NTSTATUS status = KeyOf(KeyHandle, key); !NT_SUCCESS(status)) return status;
    if (ShouldFail(Fault::RegistryWrite)) return STATUS_INSUFFICIENT_RESOURCES;
    const auto* bytes = static_cast<const uint8_t*>(Data);
    SetValue(*key, RegistryValue{TextOf(ValueName), Type, std::vector<uint8_t>(bytes, bytes + DataSize)});
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS Class,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
    if (!ValidUnicodeString(ValueName) || !ResultLength) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(R().mutex);
    KeyPtr key;
    if (NTSTATUS status = KeyOf(KeyHandle, key); !NT_SUCCESS(status)) return status;
    const RegistryValue* value = key->FindValue(TextOf(ValueName));
    if (!value) {
        *ResultLength = 0;
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const ULONG nameBytes = ULONG(value->name.size() * sizeof(WCHAR));
    const ULONG dataBytes = ULONG(value->data.size());
    Blob blob;
    blob.Put(ULONG(0));   // TitleIndex
    blob.Put(value->type);
    size_t fixed;
    switch (Class) {
    case KeyValuePartialInformation:   // TitleIndex, Type, DataLength, Data
        blob.Put(dataBytes);
        fixed = blob.Size();
        blob.Put(value->data.data(), dataBytes);
        break;
    case KeyValueBasicInformation:   // TitleIndex, Type, NameLength, Name
        blob.Put(nameBytes);
        fixed = blob.Size();
        blob.Put(value->name.data(), nameBytes);
        break;
    case KeyValueFullInformation: {   // TitleIndex, Type, DataOffset, DataLength, NameLength, Name, Data
        fixed = blob.Size() + 3 * sizeof(ULONG);
        const ULONG dataOffset = ULONG((fixed + nameBytes + sizeof(ULONG) - 1) / sizeof(ULONG) * sizeof(ULONG));
        blob.Put(dataOffset);
        blob.Put(dataBytes);
        blob.Put(nameBytes);
        blob.Put(value->name.data(), nameBytes);
        blob.Align(sizeof(ULONG));
        blob.Put(value->data.data(), dataBytes);
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return blob.Deliver(fixed, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS Class, PVOID KeyInformation, ULONG Length,
                        PULONG ResultLength)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateKey");
    if (!ResultLength) return STATUS_INVALID_PARAMETER;
    if (Class != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(R().mutex);
    KeyPtr key;
    if (NTSTATUS status = KeyOf(KeyHandle, key); !NT_SUCCESS(status)) return status;
    if (Index >= key->subkeys.size()) return STATUS_NO_MORE_ENTRIES;
    const Key& sub = key->SubkeyAt(Index);
    const ULONG nameBytes = ULONG(sub.name.size() * sizeof(WCHAR));
    Blob blob;   // LastWriteTime, TitleIndex, NameLength, Name
    blob.Put(sub.lastWrite);
    blob.Put(ULONG(0));
    blob.Put(nameBytes);
    const size_t fixed = blob.Size();
    blob.Put(sub.name.data(), nameBytes);
    return blob.Deliver(fixed, KeyInformation, Length, ResultLength);
}

// Registry handles first, then the execution half's thread handles.
NTSTATUS ZwClose(HANDLE Handle)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
    {
        std::lock_guard lock(R().mutex);
        if (R().handles.erase(reinterpret_cast<uintptr_t>(Handle))) return STATUS_SUCCESS;
    }
    return CloseThreadHandle(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK, PHANDLE DevInstRegKey)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
    if (!DevInstRegKey) return STATUS_INVALID_PARAMETER;
    std::u16string path;
    {
        std::lock_guard lock(IoLock());
        const PdoRecord* pdo = PdoOf(DeviceObject);
        if (!pdo) return STATUS_INVALID_DEVICE_REQUEST;
        switch (DevInstKeyType) {
        case PLUGPLAY_REGKEY_DRIVER: path = kClassKey + pdo->driverKeyName; break;
        case PLUGPLAY_REGKEY_DEVICE: path = kEnumKey + pdo->instancePath + u"\\Device Parameters"; break;
        default: return STATUS_INVALID_PARAMETER;
        }
    }
    if (ShouldFail(Fault::RegistryOpen)) return STATUS_INSUFFICIENT_RESOURCES;
    return CreateKeyPath(path, DevInstRegKey);
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    if (!ResultLength) return STATUS_INVALID_PARAMETER;
    *ResultLength = 0;
    Blob blob;
    {
        std::lock_guard lock(IoLock());
        const PdoRecord* pdo = PdoOf(DeviceObject);
        if (!pdo) return STATUS_INVALID_DEVICE_REQUEST;
        const auto putText = [&blob](const std::u16string& text) {
            blob.Put(text.data(), text.size() * sizeof(WCHAR));
        };
        switch (DeviceProperty) {
        case DevicePropertyDeviceDescription: putText(Sz(pdo->description.deviceDescription)); break;
        case DevicePropertyHardwareID: putText(Sz(Sz(pdo->description.hardwareId))); break;   // REG_MULTI_SZ
        case DevicePropertyDriverKeyName: putText(Sz(pdo->driverKeyName)); break;
        case DevicePropertyClassGuid: putText(Sz(pdo->setupClass)); break;
        case DevicePropertyBusNumber: blob.Put(pdo->description.busNumber); break;
        case DevicePropertyAddress: blob.Put(pdo->description.address); break;
        case DevicePropertyCompatibleIDs:
        case DevicePropertyClassName:
        case DevicePropertyManufacturer:
        case DevicePropertyFriendlyName: return STATUS_OBJECT_NAME_NOT_FOUND;   // not set for these devices
        default: return STATUS_INVALID_PARAMETER;
        }
    }
    *ResultLength = ULONG(blob.Size());
    if (BufferLength < blob.Size()) return STATUS_BUFFER_TOO_SMALL;
    if (!PropertyBuffer) return STATUS_INVALID_PARAMETER;
    return blob.Deliver(blob.Size(), PropertyBuffer, BufferLength, ResultLength);
}
