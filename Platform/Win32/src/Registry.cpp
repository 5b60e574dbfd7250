// Reading the machine registry: the processor keys of this machine, as the Windows kernel writes
// them at boot, and the machine registry the API library installs for everything else.
#include "Win32/Windows.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

using Values = std::vector<std::pair<std::string, win32::RegistryData>>;

// Kept in lower case with single backslashes, because it is compared with paths that went through
// Normalised and Lower.
constexpr char kProcessorRoot[] = "hardware\\description\\system\\centralprocessor";

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A key path without leading, trailing or doubled backslashes.
std::string Normalised(const std::string& path)
{
    std::string out;
    for (char c : path) {
        // Skips a backslash at the start or right after another, so "\A\\B\" leaves this loop as
        // "A\B\" and the trim below makes it "A\B".
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // Text that is empty or all blanks has no first character to keep, and substr would throw on
    // npos. For "  x y " first is 2 and last is 4, so three characters are kept.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// This machine's processors from /proc/cpuinfo, with the values Windows keeps for each.
std::vector<Values> MachineProcessors()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    // Starts with one empty block so that back() is valid from the first line. If the file cannot
    // be read, that block stays empty and the result is an empty list.
    std::vector<std::map<std::string, std::string>> blocks(1);
    for (std::string line; std::getline(cpuinfo, line);) {
        if (Trimmed(line).empty()) {
            // Opens a new block only after a filled one, so several blank lines in a row still
            // separate just two processors.
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        const size_t colon = line.find(':');
        // Splits at the first colon, so a value may contain further colons. A field repeated
        // within a block keeps its last value.
        if (colon != std::string::npos) blocks.back()[Trimmed(line.substr(0, colon))] = Trimmed(line.substr(colon + 1));
    }
    std::vector<Values> processors;
    for (const auto& block : blocks) {
        // Drops blocks that describe no processor, including the empty one a trailing blank line
        // leaves behind.
        if (block.find("processor") == block.end()) continue;
        auto field = [&](const char* name) {
            const auto it = block.find(name);
            return it == block.end() ? std::string() : it->second;
        };
        Values values;
        if (const std::string name = field("model name"); !name.empty())
            values.emplace_back("ProcessorNameString", win32::StringData(name));
        std::string identifier, vendor = field("vendor_id");
        // x86 kernels report "cpu family". Family 6, model 158, stepping 10 from a vendor other
        // than AuthenticAMD gives "Intel64 Family 6 Model 158 Stepping 10".
        if (!field("cpu family").empty()) {
            identifier = (vendor == "AuthenticAMD" ? "AMD64" : "Intel64") + std::string(" Family ") + field("cpu family") +
                         " Model " + field("model") + " Stepping " + field("stepping");
        } else if (!field("CPU implementer").empty()) {
            // ARM kernels report these fields instead. Part and revision are copied as text, so
            // architecture 8, part 0xd08, revision 3 gives "ARMv8 (64-bit) Family 8 Model 0xd08
            // Revision 3".
            identifier = "ARMv" + field("CPU architecture") + " (64-bit) Family " + field("CPU architecture") + " Model " +
                         field("CPU part") + " Revision " + field("CPU revision");
            if (vendor.empty()) vendor = field("CPU implementer") == "0x41" ? "ARM" : "CPU implementer " + field("CPU implementer");
        }
        if (!identifier.empty()) values.emplace_back("Identifier", win32::StringData(identifier));
        if (!vendor.empty()) values.emplace_back("VendorIdentifier", win32::StringData(vendor));
        // Adding 0.5 before the cast rounds to the nearest whole number: "2893.60" becomes 2894.
        if (const std::string mhz = field("cpu MHz"); !mhz.empty())
            values.emplace_back("~MHz", win32::DwordData(static_cast<DWORD>(std::atof(mhz.c_str()) + 0.5)));
        // Added even when no values were found, since the position in this list is the number in
        // the key's name.
        processors.push_back(std::move(values));
    }
    return processors;
}

std::mutex g_lock;
std::shared_ptr<win32::MachineRegistry> g_machine;                 // under g_lock
std::shared_ptr<const std::vector<Values>> g_processors;            // under g_lock; read once, or a test's

// The returned pointer shares ownership, so a key keeps the list it was opened with even if
// SetProcessorsForTesting replaces the current one.
std::shared_ptr<const std::vector<Values>> Processors()
{
    std::lock_guard lock(g_lock);
    if (!g_processors) g_processors = std::make_shared<const std::vector<Values>>(MachineProcessors());
    return g_processors;
}

// An open key: its path below HKEY_LOCAL_MACHINE and the registries it was opened on.
struct Key {
    std::string path;   // as opened, normalised
    // Null when no machine registry was installed at the time of opening; then just the processor
    // keys and those above them can be found.
    std::shared_ptr<win32::MachineRegistry> machine;
    std::shared_ptr<const std::vector<Values>> processors;
    // Kept until the key is closed, so an index means the same name throughout a caller's
    // enumeration.
    std::optional<std::vector<std::string>> listing;   // taken at the first enumeration
};

std::map<uintptr_t, std::unique_ptr<Key>> g_keys;   // under g_lock
uintptr_t g_nextKey = 0x4000;                        // under g_lock; steps by 4

// The processor root or one of the keys above it (lower-case path).
bool IsProcessorAncestor(const std::string& lower)
{
    const std::string root = kProcessorRoot;
    // The character after the match must be a backslash, so "hardware" counts as an ancestor but
    // "hardware\desc", which stops in mid-name, does not. The empty path is the root of the
    // machine registry.
    return lower.empty() || (root.compare(0, lower.size(), lower) == 0 && (root.size() == lower.size() || root[lower.size()] == '\\'));
}

// The processor a key "...\\CentralProcessor\\n" names (lower-case path), when there is one.
std::optional<size_t> ProcessorIndex(const std::string& lower, size_t count)
{
    const std::string prefix = std::string(kProcessorRoot) + "\\";
    if (lower.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = lower.substr(prefix.size());
    // At most three digits reach stoul, so it can neither throw nor overflow. Leading zeros are
    // refused, which leaves each processor a single name: "7" is accepted, "07" is not.
    if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), ::isdigit) || (rest.size() > 1 && rest[0] == '0'))
        return std::nullopt;
    const size_t index = std::stoul(rest);
    return index < count ? std::optional<size_t>(index) : std::nullopt;
}

bool KeyExists(const Key& key)
{
    const std::string lower = Lower(key.path);
    // The ancestors exist even with no machine registry and an empty processor list. Anything else
    // is left to the machine registry.
    if (IsProcessorAncestor(lower) || ProcessorIndex(lower, key.processors->size())) return true;
    return key.machine && key.machine->KeyExists(key.path);
}

std::vector<std::string> Subkeys(const Key& key)
{
    const std::string lower = Lower(key.path);
    std::vector<std::string> names;
    if (lower == kProcessorRoot) {
        for (size_t i = 0; i < key.processors->size(); ++i) names.push_back(std::to_string(i));
    } else if (IsProcessorAncestor(lower)) {
        const std::string root = kProcessorRoot;
        const size_t start = lower.empty() ? 0 : lower.size() + 1;
        // Cuts out the component that follows the path. For "hardware\description" start is 21 and
        // the next backslash is at 27, giving "system". At the last component find returns npos,
        // and substr stops at the end of the root.
        const std::string next = root.substr(start, root.find('\\', start) - start);
        static const char* const kNames[] = {"HARDWARE", "DESCRIPTION", "System", "CentralProcessor"};
        // The root is held in lower case, so the spelling shown to callers comes from this table.
        for (const char* name : kNames)
            if (Lower(name) == next) names.push_back(name);
    }
    if (key.machine) {
        for (auto& name : key.machine->Subkeys(key.path)) {
            // Key names ignore case, so a name both sources know is listed once, in the spelling
            // added first.
            const bool listed = std::any_of(names.begin(), names.end(),
                                            [&](const std::string& n) { return strcasecmp(n.c_str(), name.c_str()) == 0; });
            if (!listed) names.push_back(std::move(name));
        }
    }
    return names;
}

std::optional<win32::RegistryData> Value(const Key& key, const std::string& name)
{
    // A processor key answers from the processor list alone: a value missing there is not looked
    // up in the machine registry.
    if (const auto index = ProcessorIndex(Lower(key.path), key.processors->size())) {
        for (const auto& [valueName, data] : (*key.processors)[*index])
            if (strcasecmp(valueName.c_str(), name.c_str()) == 0) return data;
        return std::nullopt;
    }
    return key.machine ? key.machine->Value(key.path, name) : std::nullopt;
}

HKEY Insert(std::unique_ptr<Key> key)
{
    std::lock_guard lock(g_lock);
    const uintptr_t handle = g_nextKey;
    // The counter only moves forward, so a closed handle is not handed straight to another key.
    g_nextKey += 4;
    g_keys.emplace(handle, std::move(key));
    return reinterpret_cast<HKEY>(handle);
}

// The open key, or the root, without its listing; null for an unknown handle.
std::unique_ptr<Key> Lookup(HKEY hKey)
{
    if (hKey == HKEY_LOCAL_MACHINE) {
        auto key = std::make_unique<Key>();
        // Must come before the lock below: Processors takes g_lock itself, and a std::mutex cannot
        // be locked twice by one thread.
        key->processors = Processors();
        std::lock_guard lock(g_lock);
        key->machine = g_machine;
        return key;
    }
    std::lock_guard lock(g_lock);
    const auto it = g_keys.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == g_keys.end()) return nullptr;
    // Hands back a copy, so callers can read values and call the machine registry without g_lock,
    // even if another thread closes the handle meanwhile.
    auto key = std::make_unique<Key>();
    key->path = it->second->path;
    key->machine = it->second->machine;
    key->processors = it->second->processors;
    return key;
}

}  // namespace

namespace win32 {

void SetMachineRegistry(std::shared_ptr<MachineRegistry> registry)
{
    std::lock_guard lock(g_lock);
    // Affects keys opened from the root afterwards; open keys, and keys opened below them, stay on
    // the registry they hold.
    g_machine = std::move(registry);
}

void SetProcessorsForTesting(bool set, const std::vector<std::vector<std::pair<std::string, RegistryData>>>& processors)
{
    std::lock_guard lock(g_lock);
    // With set false the list is cleared and the next Processors call reads the machine again. An
    // empty list with set true is not null, so it stands for a machine without processors.
    g_processors = set ? std::make_shared<const std::vector<Values>>(processors) : nullptr;
}

RegistryData StringData(const std::string& text)
{
    RegistryData data{REG_SZ, std::vector<BYTE>(text.begin(), text.end())};
    // The terminating zero is part of the data and counts in its size: "ARM" takes 4 bytes.
    data.bytes.push_back(0);
    return data;
}

RegistryData DwordData(DWORD value)
{
    RegistryData data{REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(data.bytes.data(), &value, 4);
    return data;
}

}  // namespace win32

extern "C" LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto key = Lookup(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    // A null or empty subkey opens the same path again under a new handle. Below the root the
    // joined path starts with a backslash, which Normalised removes.
    if (lpSubKey != nullptr && *lpSubKey != '\0') key->path = Normalised(key->path + "\\" + lpSubKey);
    if (!KeyExists(*key)) return ERROR_FILE_NOT_FOUND;
    *phkResult = Insert(std::move(key));
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData)
{
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    const auto key = Lookup(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    // A null name asks for the value whose name is empty.
    const auto value = Value(*key, lpValueName != nullptr ? lpValueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (lpType != nullptr) *lpType = value->type;
    const DWORD size = static_cast<DWORD>(value->bytes.size());
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    // Without a buffer the call reports the size needed, so a caller can allocate and ask again.
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // The buffer stays untouched and the needed size is returned: 4 bytes of data against a size
    // of 3 gives ERROR_MORE_DATA and 4.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size != 0) std::memcpy(lpData, value->bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                                 LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    std::string name;
    {
        // Works on the stored key rather than a copy from Lookup, because the listing has to last
        // until the next call.
        std::unique_lock lock(g_lock);
        const auto it = g_keys.find(reinterpret_cast<uintptr_t>(hKey));
        if (it == g_keys.end()) return ERROR_INVALID_HANDLE;   // the root is not enumerated
        Key& key = *it->second;
        if (!key.listing) {
            Key copy;
            copy.path = key.path;
            copy.machine = key.machine;
            copy.processors = key.processors;
            lock.unlock();   // the machine registry may take its own locks
            auto listing = Subkeys(copy);
            lock.lock();
            // The key may have been closed while the lock was released, which would leave the
            // reference above dangling, so the handle is looked up afresh.
            const auto again = g_keys.find(reinterpret_cast<uintptr_t>(hKey));
            if (again == g_keys.end()) return ERROR_INVALID_HANDLE;
            // If another thread finished its listing first, that one is kept and both threads
            // index the same names.
            if (!again->second->listing) again->second->listing = std::move(listing);
            if (dwIndex >= again->second->listing->size()) return ERROR_NO_MORE_ITEMS;
            name = (*again->second->listing)[dwIndex];
        } else {
            if (dwIndex >= key.listing->size()) return ERROR_NO_MORE_ITEMS;
            name = (*key.listing)[dwIndex];
        }
    }
    // The size must also cover the terminating zero: "System" needs 7. On failure the caller's
    // size is left as it was.
    if (name.size() >= *lpcchName) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
    if (lpcchClass != nullptr) *lpcchClass = 0;
    if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegCloseKey(HKEY hKey)
{
    // The root has no entry in g_keys, so closing it succeeds and changes nothing.
    if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    // Declared before the lock so that it is destroyed after the unlock: the key may be the last
    // owner of a machine registry, whose destructor then runs without g_lock held.
    std::unique_ptr<Key> key;
    std::lock_guard lock(g_lock);
    const auto it = g_keys.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == g_keys.end()) return ERROR_INVALID_HANDLE;
    key = std::move(it->second);
    g_keys.erase(it);
    return ERROR_SUCCESS;
}
