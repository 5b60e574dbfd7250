// Errors, time, the system directory, modules and memory status.
#include "Win32/Windows.h"

#include <dlfcn.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#ifndef VANQ_SYSTEM_DIR
// Implements a small part of the Win32 system API on Linux calls: last error, clocks, system
// directory, module lookup and memory status. LoadLibraryA and GetModuleHandleA sort a name with
// Classify into one of two known modules, and GetProcAddress then searches the kernel table or the
// loaded library. GetModuleHandleA finds the API library only after LoadLibraryA has loaded it.
// The directory, the hidden export and the library handle share g_lock, which is not recursive, so
// SystemDirectory must not be called while it is held.
#define VANQ_SYSTEM_DIR "."
#endif

namespace {

// One value per thread, so a failure on one thread cannot overwrite the code another is about to
// read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

constexpr int64_t kCounterFrequency = 10'000'000;   // 100 ns ticks
std::atomic<bool> g_noCounter{false};                // a test plays a machine without the counter

std::mutex g_lock;
// Empty means not set, and SystemDirectory then falls through to its other sources.
std::string g_systemDirectory;   // set by a test; under g_lock

std::string Lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes from 0x80 up can be in a signed char.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The API library's file in the system directory.
constexpr char kApiLibraryName[] = "vanq.dll";
constexpr char kApiLibraryFile[] = "libvanq.so";
// Must stay in lower case, like kApiLibraryName, because Classify compares both with a lowered
// file name.
constexpr char kKernelName[] = "kernel32.dll";

// The pseudo module of KERNEL32.DLL: GetProcAddress finds its functions in this table.
int g_kernelModule;
HMODULE KernelModule()
{
    // The variable's address serves as the handle; it is never null and its value is never read.
    return reinterpret_cast<HMODULE>(&g_kernelModule);
}

struct KernelExport {
    const char* name;
    FARPROC proc;
};

std::string g_hiddenKernelExport;   // set by a test; under g_lock

FARPROC KernelProc(const char* name)
{
    {
        std::lock_guard lock(g_lock);
        // Checked ahead of the table, so a hidden function looks to GetProcAddress as if it did
        // not exist.
        if (!g_hiddenKernelExport.empty() && g_hiddenKernelExport == name) return nullptr;
    }
    // The entries lose their real signature here, so a caller must cast the pointer back to the
    // function's own type before calling it.
    static const KernelExport exports[] = {
        {"GlobalMemoryStatusEx", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GlobalMemoryStatusEx))},
    };
    for (const auto& e : exports)
        if (std::strcmp(e.name, name) == 0) return e.proc;
    return nullptr;
}

void* g_apiLibrary = nullptr;   // dlopen handle once loaded; under g_lock

}  // namespace

namespace win32 {

void SetKernelExportHiddenForTesting(const char* name)
{
    std::lock_guard lock(g_lock);
    // The name is copied, so the caller's string need not outlive the call; null or an empty
    // string hides nothing.
    g_hiddenKernelExport = name != nullptr ? name : "";
}

void SetSystemDirectoryForTesting(const char* path)
{
    std::lock_guard lock(g_lock);
    g_systemDirectory = path != nullptr ? path : "";
}

// Turns a Windows path into a local one: "Tools\Run.EXE" becomes "Tools/Run". Null gives an empty
// path, and the letter case of what remains is kept.
std::string MapPath(const char* windowsPath)
{
    std::string path = windowsPath != nullptr ? windowsPath : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 4 && Lower(path.substr(path.size() - 4)) == ".exe") path.resize(path.size() - 4);
    return path;
}

// Takes the test's directory first, then a non-empty VANQ_SYSTEM_DIR from the environment, then
// the built-in default. The environment is read again on each call that gets that far, so nothing
// is cached.
std::string SystemDirectory()
{
    {
        std::lock_guard lock(g_lock);
        if (!g_systemDirectory.empty()) return g_systemDirectory;
    }
    const char* fromEnvironment = std::getenv("VANQ_SYSTEM_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : VANQ_SYSTEM_DIR;
}

}  // namespace win32

namespace win32 {

void SetPerformanceCounterMissingForTesting(bool missing)
{
    // While set, both performance counter functions write 0 and return FALSE.
    g_noCounter.store(missing);
}

}  // namespace win32

extern "C" DWORD GetLastError()
{
    return t_lastError;
}

extern "C" void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (lpFrequency == nullptr) return FALSE;
    if (g_noCounter.load()) {
        lpFrequency->QuadPart = 0;
        return FALSE;
    }
    lpFrequency->QuadPart = kCounterFrequency;
    return TRUE;
}

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (lpPerformanceCount == nullptr) return FALSE;
    if (g_noCounter.load()) {
        lpPerformanceCount->QuadPart = 0;
        return FALSE;
    }
    const auto ns = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    // One tick is 1'000'000'000 / 10'000'000 = 100 ns, so 1,234,567 ns gives 12,345 ticks. The
    // frequency must divide a second's nanoseconds evenly, or the two functions would disagree.
    lpPerformanceCount->QuadPart = ns / (1'000'000'000 / kCounterFrequency);
    return TRUE;
}

extern "C" void Sleep(DWORD dwMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

extern "C" DWORD GetTickCount()
{
    const auto ms = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
    // The cast keeps the low 32 bits, so the count wraps to 0 about every 49.7 days; unsigned
    // subtraction of two readings still gives the right interval across one wrap.
    return static_cast<DWORD>(ms);
}

extern "C" UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    const std::string directory = win32::SystemDirectory();
    // The size must cover the terminator. For a six-character directory, a size of 6 writes
    // nothing and returns 7, while a size of 7 copies everything and returns 6.
    if (lpBuffer == nullptr || uSize <= directory.size()) return static_cast<UINT>(directory.size() + 1);
    std::memcpy(lpBuffer, directory.c_str(), directory.size() + 1);
    return static_cast<UINT>(directory.size());
}

extern "C" DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if (hModule != nullptr || lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[4096];
    // readlink adds no terminator, hence the explicit one below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 0;
    // Leaves room for the terminator: with nSize 10 and a 25-byte path, 9 bytes are copied, 9 is
    // returned and the error is set.
    const size_t copied = std::min<size_t>(size_t(n), nSize - 1);
    std::memcpy(lpFilename, path, copied);
    lpFilename[copied] = '\0';
    if (copied < size_t(n)) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(copied);
}

namespace {

// Which module a name asks for: the API library (only by its own name, from the system
// directory), KERNEL32.DLL, or nothing.
enum class Module { None, Api, Kernel };

Module Classify(LPCSTR name)
{
    if (name == nullptr) return Module::None;
    const std::string path = win32::MapPath(name);
    const size_t slash = path.rfind('/');
    const std::string file = Lower(slash == std::string::npos ? path : path.substr(slash + 1));
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    // KERNEL32.DLL is matched only without a folder, in any letter case.
    if (file == kKernelName && directory.empty()) return Module::Kernel;
    if (file != kApiLibraryName) return Module::None;
    // A bare name or the system directory itself; no search order, no other folder.
    return directory.empty() || directory == win32::SystemDirectory() ? Module::Api : Module::None;
}

}  // namespace

extern "C" HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    switch (Classify(lpLibFileName)) {
    case Module::Kernel: return KernelModule();
    case Module::Api: {
        const std::string file = win32::SystemDirectory() + "/" + kApiLibraryFile;
        // Loading happens before g_lock is taken, so initializers in the library can call
        // functions here that need the lock.
        void* handle = dlopen(file.c_str(), RTLD_NOW);
        if (handle == nullptr) break;
        std::lock_guard lock(g_lock);
        // The first handle wins, even when two threads load at once or the system directory has
        // changed since.
        if (g_apiLibrary == nullptr) {
            g_apiLibrary = handle;
        } else {
            dlclose(handle);   // already loaded: one reference is kept, as the library is never freed
        }
        return reinterpret_cast<HMODULE>(g_apiLibrary);
    }
    case Module::None: break;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    switch (Classify(lpModuleName)) {
    case Module::Kernel: return KernelModule();
    case Module::Api: {
        std::lock_guard lock(g_lock);
        if (g_apiLibrary != nullptr) return reinterpret_cast<HMODULE>(g_apiLibrary);
        break;
    }
    case Module::None: break;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    FARPROC proc = nullptr;
    if (hModule == KernelModule()) {
        proc = lpProcName != nullptr ? KernelProc(lpProcName) : nullptr;
    } else if (hModule != nullptr && lpProcName != nullptr) {
        std::lock_guard lock(g_lock);
        // Only the handle that LoadLibraryA gave out reaches dlsym; any other value ends as
        // ERROR_PROC_NOT_FOUND.
        if (reinterpret_cast<void*>(hModule) == g_apiLibrary)
            proc = reinterpret_cast<FARPROC>(dlsym(g_apiLibrary, lpProcName));
    }
    if (proc == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}

extern "C" BOOL FreeLibrary(HMODULE)
{
    return TRUE;   // modules stay loaded until the process ends
}

extern "C" BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer)
{
    // The caller must fill in dwLength before the call.
    if (lpBuffer == nullptr || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return FALSE;
    // The kernel counts memory in blocks of mem_unit bytes. Widening to 64 bits before multiplying
    // keeps large sizes from overflowing where long is 32 bits.
    const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    lpBuffer->ullTotalPhys = uint64_t(info.totalram) * unit;
    lpBuffer->ullAvailPhys = uint64_t(info.freeram) * unit;
    // The page file figures are physical memory plus swap.
    lpBuffer->ullTotalPageFile = (uint64_t(info.totalram) + info.totalswap) * unit;
    lpBuffer->ullAvailPageFile = (uint64_t(info.freeram) + info.freeswap) * unit;
    lpBuffer->ullTotalVirtual = uint64_t(1) << 47;
    lpBuffer->ullAvailVirtual = lpBuffer->ullTotalVirtual;
    lpBuffer->ullAvailExtendedVirtual = 0;
    // The percentage in use: 4 GiB available of 16 GiB gives 100 - 25 = 75. The check for zero
    // avoids a division by zero.
    lpBuffer->dwMemoryLoad = lpBuffer->ullTotalPhys == 0
                                 ? 0
                                 : DWORD(100 - lpBuffer->ullAvailPhys * 100 / lpBuffer->ullTotalPhys);
    return TRUE;
}
