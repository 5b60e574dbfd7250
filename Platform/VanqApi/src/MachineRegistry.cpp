// The machine registry of the program's Win32 calls (see MachineRegistry.h).
#include "MachineRegistry.h"

#include "Kernel/StandIn.h"

#include <mutex>

namespace {

const std::u16string kMachineRoot = u"\\Registry\\Machine\\";

std::u16string Wide(const std::string& text)
{
    // UTF-16 needs no more units than UTF-8 has bytes, so the text's size plus a terminator is
    // enough.
    std::u16string wide(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, reinterpret_cast<LPWSTR>(wide.data()),
                                      static_cast<int>(wide.size()));
    // With length -1 the count includes the terminator: "abc" gives 4 and is cut to 3. A failed
    // conversion gives 0 and an empty string.
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

std::string Narrow(const char16_t* text, size_t length)
{
    // WideCharToMultiByte fails on a length of zero, so empty text is answered first.
    if (length == 0) return {};
    // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units. The explicit length keeps embedded nulls, which REG_MULTI_SZ needs between its
    // strings.
    std::string narrow(length * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), static_cast<int>(length), narrow.data(),
                                      static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return narrow;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only: "Path" matches "PATH", while accented letters must match
        // exactly.
        const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

class KernelRegistry : public win32::MachineRegistry {
public:
    bool KeyExists(const std::string& path) override { return kernel::RegistryKeyExists(kMachineRoot + Wide(path)); }

    std::vector<std::string> Subkeys(const std::string& path) override
    {
        std::vector<std::string> names;
        for (const auto& name : kernel::RegistrySubkeys(kMachineRoot + Wide(path))) names.push_back(Narrow(name.data(), name.size()));
        return names;
    }

    std::optional<win32::RegistryData> Value(const std::string& path, const std::string& name) override
    {
        const std::u16string wanted = Wide(name);
        for (const auto& value : kernel::RegistryValues(kMachineRoot + Wide(path)))
            if (EqualNoCase(value.name, wanted)) return vanq::ProgramData(value.type, value.data);
        return std::nullopt;
    }
};

std::mutex g_lock;
// Kept only to compare identity, never dereferenced; the shared pointer goes to
// win32::SetMachineRegistry.
const win32::MachineRegistry* g_installed = nullptr;   // under g_lock

}  // namespace

namespace vanq {

std::shared_ptr<win32::MachineRegistry> KernelMachineRegistry()
{
    return std::make_shared<KernelRegistry>();
}

void InstallMachineRegistry(std::shared_ptr<win32::MachineRegistry> registry)
{
    std::lock_guard lock(g_lock);
    // Read before the move below, which leaves `registry` empty.
    g_installed = registry.get();
    win32::SetMachineRegistry(std::move(registry));
}

void RemoveMachineRegistry(const win32::MachineRegistry* registry)
{
    std::lock_guard lock(g_lock);
    // The null test matters when nothing is installed: g_installed is then null too and would
    // match.
    if (registry == nullptr || g_installed != registry) return;
    win32::SetMachineRegistry(nullptr);
    g_installed = nullptr;
}

win32::RegistryData ProgramData(ULONG type, const std::vector<uint8_t>& stored)
{
    win32::RegistryData data{type, {}};
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // UTF-16 as stored (its terminator, if stored, included) into the ANSI code page.
        std::u16string text(stored.size() / 2, u'\0');
        // Units are stored low byte first: 0x41 0x00 becomes 0x0041, "A". An odd last byte is left
        // out, so 5 bytes give 2 units.
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(stored[2 * i] | stored[2 * i + 1] << 8);
        const std::string narrow = Narrow(text.data(), text.size());
        data.bytes.assign(narrow.begin(), narrow.end());
    } else {
        data.bytes = stored;
    }
    return data;
}

}  // namespace vanq
