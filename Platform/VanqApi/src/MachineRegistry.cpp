// The kernel stand-in's registry as the machine registry of the program's Win32 calls.
#include "MachineRegistry.h"

#include "Kernel/StandIn.h"
#include "Win32/Windows.h"

#include <memory>
#include <mutex>

namespace {

const std::u16string kMachineRoot = u"\\Registry\\Machine\\";

std::u16string Wide(const std::string& text)
{
    std::u16string wide(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, reinterpret_cast<LPWSTR>(wide.data()),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

std::string Narrow(const char16_t* text, size_t length)
{
    if (length == 0) return {};
    std::string narrow(length * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), static_cast<int>(length), narrow.data(),
                                      static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return narrow;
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
        for (const auto& value : kernel::RegistryValues(kMachineRoot + Wide(path))) {
            if (!EqualNoCase(value.name, wanted)) continue;
            win32::RegistryData data{value.type, {}};
            if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
                // UTF-16 as stored (its terminator, if stored, included) into the ANSI code page.
                std::u16string text(value.data.size() / 2, u'\0');
                for (size_t i = 0; i < text.size(); ++i)
                    text[i] = static_cast<char16_t>(value.data[2 * i] | value.data[2 * i + 1] << 8);
                const std::string narrow = Narrow(text.data(), text.size());
                data.bytes.assign(narrow.begin(), narrow.end());
            } else {
                data.bytes = value.data;
            }
            return data;
        }
        return std::nullopt;
    }

private:
    static bool EqualNoCase(const std::u16string& a, const std::u16string& b)
    {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
            if (fold(a[i]) != fold(b[i])) return false;
        }
        return true;
    }
};

std::mutex g_lock;
std::shared_ptr<KernelRegistry> g_installed;   // under g_lock

}  // namespace

namespace vanq {

void InstallMachineRegistry()
{
    std::lock_guard lock(g_lock);
    g_installed = std::make_shared<KernelRegistry>();
    win32::SetMachineRegistry(g_installed);
}

void RemoveMachineRegistry()
{
    std::lock_guard lock(g_lock);
    if (!g_installed) return;
    // The library runs one in-process host at a time: its registry goes with it.
    win32::SetMachineRegistry(nullptr);
    g_installed.reset();
}

}  // namespace vanq
