// What the system says about itself: the operating-system version, the processors and the
// Windows directory. Tests set each of them. (The time of day is TimeOfDay.cpp's.)
#include "Win32/Windows.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

// Answers version, processor and Windows directory queries from values a test has set, or else
// from fixed defaults, uname, sysconf and the system directory. The setters and the queries meet
// only in the variables below, which this lock guards, so each query sees a complete setting.
// Queries copy what they need and release the lock before doing further work. Clearing a setting
// brings its default back at the next query.
std::mutex g_lock;

// Windows 11, as a program without a compatibility manifest of its own is told on a current
// system: NT 10.0, its build, a workstation, no service pack.
OSVERSIONINFOEXA DefaultVersion()
{
    // Fields not assigned below stay zero, which leaves the service pack text empty.
    OSVERSIONINFOEXA version{};
    version.dwMajorVersion = 10;
    version.dwMinorVersion = 0;
    version.dwBuildNumber = 22631;
    version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    version.wSuiteMask = VER_SUITE_SINGLEUSERTS;
    version.wProductType = VER_NT_WORKSTATION;
    return version;
}

bool g_versionSet = false;              // under g_lock
OSVERSIONINFOEXA g_version{};           // under g_lock, when set
// A flag of its own is needed because 0 is a real architecture code, PROCESSOR_ARCHITECTURE_INTEL.
bool g_architectureSet = false;         // under g_lock
WORD g_architecture = 0;                // under g_lock, when set
std::string g_windowsDirectory;         // under g_lock; empty: the default

WORD MachineArchitecture()
{
    struct utsname name {};
    if (uname(&name) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
    const std::string machine = name.machine;
    if (machine == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
    if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
    if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
    // Matches i386, i486, i586 and i686: the third character from the end may be anything.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return PROCESSOR_ARCHITECTURE_INTEL;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

UINT CopyOut(const std::string& text, LPSTR buffer, UINT size)
{
    // The size must include the terminator: "/usr" with size 4 writes nothing and returns 5, with
    // size 5 it is copied and 4 is returned.
    if (buffer == nullptr || size <= text.size()) return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

}  // namespace

namespace win32 {

void SetVersionForTesting(const OSVERSIONINFOEXA* version)
{
    std::lock_guard lock(g_lock);
    g_versionSet = version != nullptr;
    // The structure is copied, so the caller may discard it; null only clears the flag, and the
    // old value is then ignored.
    if (version != nullptr) g_version = *version;
}

void SetProcessorArchitectureForTesting(bool set, WORD architecture)
{
    std::lock_guard lock(g_lock);
    g_architectureSet = set;
    g_architecture = architecture;
}

void SetWindowsDirectoryForTesting(const char* path)
{
    std::lock_guard lock(g_lock);
    g_windowsDirectory = path != nullptr ? path : "";
}

}  // namespace win32

// GetVersionExA accepts exactly these two sizes and copies that many bytes, so a change in layout
// must stop the build.
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156, "the two version structures");

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
    if (lpVersionInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXA version;
    {
        std::lock_guard lock(g_lock);
        version = g_versionSet ? g_version : DefaultVersion();
    }
    // A version set by a test may fill the whole text array, so the last byte is forced to zero.
    version.szCSDVersion[sizeof version.szCSDVersion - 1] = '\0';
    // The copy below overwrites the caller's size field, so the caller's own value is put back
    // first.
    version.dwOSVersionInfoSize = size;
    std::memcpy(lpVersionInformation, &version, size);   // the short structure is the long one's head
    return TRUE;
}

extern "C" void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo)
{
    if (lpSystemInfo == nullptr) return;
    // Fields not assigned below read as zero.
    std::memset(lpSystemInfo, 0, sizeof *lpSystemInfo);
    {
        std::lock_guard lock(g_lock);
        lpSystemInfo->wProcessorArchitecture = g_architectureSet ? g_architecture : MachineArchitecture();
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    lpSystemInfo->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    lpSystemInfo->dwAllocationGranularity = 65536;
    lpSystemInfo->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x10000));
    // With 64-bit pointers this is 0x7FFFFFFFFFFF, the top of a 47-bit address range.
    lpSystemInfo->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~uintptr_t(0) >> 17);
    lpSystemInfo->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // One bit per processor: 4 give 0xF. Shifting by the full width of the type is undefined, so
    // from 64 processors on a 64-bit build all bits are set directly.
    lpSystemInfo->dwActiveProcessorMask =
        lpSystemInfo->dwNumberOfProcessors >= 8 * sizeof(DWORD_PTR) ? ~DWORD_PTR(0)
                                                                    : (DWORD_PTR(1) << lpSystemInfo->dwNumberOfProcessors) - 1;
}

extern "C" UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    std::string directory;
    {
        std::lock_guard lock(g_lock);
        directory = g_windowsDirectory;
    }
    if (directory.empty()) {
        directory = win32::SystemDirectory();
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        const size_t slash = directory.rfind('/');
        // The default is the system directory's parent: "/opt/vanq/system32/" gives "/opt/vanq",
        // "/system32" gives "/", and a name without a slash gives ".".
        directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    }
    return CopyOut(directory, lpBuffer, uSize);
}

