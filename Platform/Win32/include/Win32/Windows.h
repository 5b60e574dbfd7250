// The user-mode services of Windows that the programs and the API library call, by their Win32
// names and argument orders, mapped to Linux. Only what those callers use is here.
//
// Differences from the real environment that callers must know about:
// - One folder holds the programs and the API library: the "system directory"
//   (GetSystemDirectoryA). Paths with backslashes below it map into it.
// - Window messages travel through a WindowSink that the window's owner registers (the dialog
//   layer, or a test's plain queue); there is no message queue of the thread itself.
// - Language ids follow the locale (LC_ALL, LC_MESSAGES, LANG) unless a test sets them.
// - The ANSI code page is UTF-8.
// - The base types this side shares with the kernel stand-in come from Base/Types.h, so a
//   file may include both sides' headers in either order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Types.h"

// ---------------------------------------------------------------------------------------
// Base types of the user side (Base/Types.h has those both sides use).
typedef int BOOL, *PBOOL, *LPBOOL;
typedef uint8_t BYTE, *PBYTE, *LPBYTE;
typedef uint16_t WORD, *PWORD, *LPWORD;
typedef uint32_t *PDWORD, *LPDWORD;
typedef unsigned int UINT, *PUINT;
typedef int INT;
typedef uint64_t DWORDLONG;
typedef uintptr_t UINT_PTR, DWORD_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD LANGID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char *LPSTR, *PSTR;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef intptr_t (*FARPROC)();
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

#define WM_NULL 0x0000
#define WM_USER 0x0400
#define WM_APP 0x8000

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_INVALID_HANDLE 6
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_ALREADY_EXISTS 183

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SYNCHRONIZE 0x00100000u

#define CP_ACP 0
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MAKELANGID(primary, sub) (static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))
#define PRIMARYLANGID(lang) (static_cast<WORD>(lang) & 0x3FF)
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11

struct FILETIME {
    DWORD dwLowDateTime;    // 100 ns intervals since 1601-01-01 UTC
    DWORD dwHighDateTime;
};
typedef FILETIME *PFILETIME, *LPFILETIME;
struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// ---------------------------------------------------------------------------------------
// Window messages, from any thread.
extern "C" {
// Queues the message for the window's thread; FALSE (and nothing queued) when hwnd names no
// registered window.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Delivers the message on the window's thread and returns its result; 0 for no such window.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);

// ---------------------------------------------------------------------------------------
// Errors, time
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
// A counter of 10 MHz: the frequency fits 32 bits, as programs that keep only its low half need.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();
// The time of day: the system time in 100-ns units since 1601-01-01 UTC, and the local time
// by fields in this machine's time zone. A test sets and moves it (win32::SetTimeOfDayForTesting,
// win32::SetLocalTimeForTesting).
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);
void GetLocalTime(SYSTEMTIME* lpSystemTime);

// ---------------------------------------------------------------------------------------
// The system directory: the folder of the programs and the API library. Paths below it may
// be written with backslashes and ".exe"; they map to the folder's files.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);   // length without the NUL; the size needed when short
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);   // null module: the running program

// Modules: "vanq.dll" (any letter case) only from the system directory, "KERNEL32.DLL" (any
// case) for GlobalMemoryStatusEx; every other name is refused (ERROR_MOD_NOT_FOUND).
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);   // loaded modules only; KERNEL32.DLL always
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};
typedef MEMORYSTATUSEX* LPMEMORYSTATUSEX;
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);   // dwLength must be set

// ---------------------------------------------------------------------------------------
// Handles: named mutexes (they die with the last process that holds them open), processes,
// file searches.
BOOL CloseHandle(HANDLE hObject);
HANDLE CreateMutexA(LPVOID lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);   // null when none exists

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;
// Starts the program lpApplicationName names (or the command line's first word); the rest of
// the command line after that word and its blanks is the child's command line. hThread is null.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPVOID lpProcessAttributes,
                    LPVOID lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);   // processes
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    DWORD ftCreationTime[2], ftLastAccessTime[2], ftLastWriteTime[2];
    DWORD nFileSizeHigh, nFileSizeLow;
    DWORD dwReserved0, dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
// One named file (no wildcards): INVALID_HANDLE_VALUE when it does not exist.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// ---------------------------------------------------------------------------------------
// Shell: results above 32 mean success. Tests replace both with win32::SetShellHookForTesting.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);
HINSTANCE FindExecutableA(LPCSTR lpFile, LPCSTR lpDirectory, LPSTR lpResult);   // lpResult holds MAX_PATH

// ---------------------------------------------------------------------------------------
// Strings in the ANSI code page (UTF-8 here).
int _mbsicmp(const unsigned char* string1, const unsigned char* string2);   // ASCII letters without case
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---------------------------------------------------------------------------------------
// Operating-system version and system information. GetVersionExA reports a documented NT
// version, Windows 11 (10.0, build 22631, workstation, no service pack), and GetSystemInfo this
// machine's processor architecture and count; tests set every field
// (win32::SetVersionForTesting, win32::SetProcessorArchitectureForTesting). The size field
// must hold the size of either version structure; the shorter one gets the common fields.
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3
#define VER_SUITE_ENTERPRISE 0x0002
#define VER_SUITE_DATACENTER 0x0080
#define VER_SUITE_PERSONAL 0x0200
#define VER_SUITE_SINGLEUSERTS 0x0100
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
typedef OSVERSIONINFOEXA* LPOSVERSIONINFOEXA;
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
struct SYSTEM_INFO {
    union {
        DWORD dwOemId;
        __extension__ struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

// The Windows directory: the folder above the system directory (as the system folder lies in
// the Windows folder); a test sets its own. Length without the NUL; the size needed when short.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

// ---------------------------------------------------------------------------------------
// Files: opened for their information only. Paths resolve as win32::ResolvePath says.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// Only OPEN_EXISTING: other dispositions fail with ERROR_INVALID_PARAMETER. A missing file gives
// INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND. Close the handle with CloseHandle.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
// By the offset of the local time zone at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
// FALSE for a time before 1980 or after 2107; seconds are halved into the time word.
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);

// ---------------------------------------------------------------------------------------
// File-version information. The build embeds a version record in the package's programs,
// library and driver modules (VANQ_VERSION_RECORD in Base/VersionRecord.h); any file holding
// one has version information. The record is plain text anywhere in the file's bytes:
//
//     "VANQ-VERSION-RECORD 1\n"
//     "Translation=040904b0\n"              one or more: language and code page, hexadecimal
//     "040904b0\\FileVersion=4.20.0.0\n"    values of a translation: its eight digits, a
//     ...                                     backslash, the value's name, '=' and its text
//     "END\n"
//
// The first well-formed record of at most 4,096 bytes counts. GetFileVersionInfoSizeA gives 0
// (ERROR_RESOURCE_DATA_NOT_FOUND) for a file without one; VerQueryValueA answers
// "\\VarFileInfo\\Translation" (the pairs as WORD language, WORD code page; length in bytes)
// and "\\StringFileInfo\\llllcccc\\Name" (the text; length in characters with the NUL,
// hexadecimal digits without regard to case).
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// ---------------------------------------------------------------------------------------
// Registry: reading the machine registry (HKEY_LOCAL_MACHINE) as the API library sees it. The
// processor keys HARDWARE\DESCRIPTION\System\CentralProcessor\<index> hold this machine's
// processors (ProcessorNameString, Identifier, VendorIdentifier, ~MHz), as the Windows kernel
// writes them at boot; the rest comes from the machine registry the library installs
// (win32::SetMachineRegistry). Key and value names compare without regard to case.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define KEY_QUERY_VALUE 0x0001
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_ACCESS_DENIED 5
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// A value longer than *lpcbData: ERROR_MORE_DATA, the size it needs in *lpcbData and the buffer
// untouched. Strings are returned as stored (with their NUL when stored with one).
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// The index-th subkey in the order of a listing taken when the key is first enumerated; past
// the last, ERROR_NO_MORE_ITEMS; a name longer than *lpcchName - 1, ERROR_MORE_DATA.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegCloseKey(HKEY hKey);

// ---------------------------------------------------------------------------------------
// Language ids (1033 English, 1041 Japanese, ...).
LANGID GetUserDefaultUILanguage();
LANGID GetSystemDefaultUILanguage();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
}

#define PostMessage PostMessageA
#define SendMessage SendMessageA

namespace win32 {

// What a window's owner gives the message service: the dialog layer delivers on its Qt
// thread, a test into a plain queue.
struct WindowSink {
    // Any thread; delivered later on the window's thread, in the order posted.
    virtual void Post(UINT msg, WPARAM w, LPARAM l) = 0;
    // Delivers and waits for the result. A sink whose window thread may unregister it while a
    // Send waits must let that Send return first (UnregisterWindow waits for calls in flight).
    virtual LRESULT Send(UINT msg, WPARAM w, LPARAM l) = 0;
    virtual ~WindowSink() = default;
};

// A fresh handle for the sink, never reused while the process runs. Never null.
HWND RegisterWindow(WindowSink* sink);
// After it returns no call reaches the sink and later posts return FALSE. Calls already inside
// the sink on other threads finish first; one on the calling thread itself is not waited for.
// Unknown handles are ignored.
void UnregisterWindow(HWND hwnd);

// Which language id a test overrides; 0 as the id returns it to the locale.
enum class LanguageKind { UserUi, SystemUi, UserDefault, SystemDefault };
void SetLanguageForTesting(LanguageKind kind, LANGID id);
// All four at once.
void SetUserLanguageForTesting(LANGID id);
// The language id a locale name stands for ("ja_JP.UTF-8" -> 1041); 1033 for C, POSIX,
// empty or unknown names.
LANGID LanguageOfLocale(const char* locale);

// The time of day the programs read: set to `msSince1970` (UTC), it stands still until a test
// moves it by `ms` (negative moves it back); ClearTimeOfDayForTesting returns it to the system's.
void SetTimeOfDayForTesting(long long msSince1970);
void MoveTimeOfDayForTesting(long long ms);
void ClearTimeOfDayForTesting();

// Makes QueryPerformanceFrequency and QueryPerformanceCounter fail (FALSE, 0), as on a machine
// without a high-resolution counter; false gives the counter back.
void SetPerformanceCounterMissingForTesting(bool missing);

// Handles of this process not closed yet (mutexes, processes and their threads, file searches).
size_t OpenHandlesForTesting();

// Makes GetProcAddress on KERNEL32.DLL find no function of that name, as on a system too old to
// have it; null finds every one again.
void SetKernelExportHiddenForTesting(const char* name);

// The system directory: VANQ_SYSTEM_DIR from the environment, else the build's folder of the
// programs; a test sets its own (empty restores the default).
void SetSystemDirectoryForTesting(const char* path);
std::string SystemDirectory();
// A Windows path as this machine's path: backslashes become slashes and a trailing ".exe"
// (any case) goes.
std::string MapPath(const char* windowsPath);

// What ShellExecuteA and FindExecutableA do in a test: the hook gets the operation ("open",
// "find"), the file, the parameters and the directory and returns the call's result (above 32
// for success); FindExecutableA's result text is the file itself. Null restores the default,
// which starts the file's program with the system's opener.
using ShellHook = std::function<INT_PTR(const std::string& operation, const std::string& file,
                                        const std::string& parameters, const std::string& directory)>;
void SetShellHookForTesting(ShellHook hook);

// A Windows path as an existing file of this machine, for the services that look at files:
// MapPath, then each folder and file name found without regard to case (the report upper-cases
// its paths); in the system directory "vanq.dll" is the API library's file and
// drivers\vanq.sys and drivers\vanq2.sys the built driver modules. A path that names
// nothing comes back mapped only.
std::string ResolvePath(const char* windowsPath);

// The Windows directory; empty restores the default (the system directory's parent).
void SetWindowsDirectoryForTesting(const char* path);

// What GetVersionExA reports (every field of the extended structure but its size); null
// restores the default. The processor architecture GetSystemInfo reports; 0xFFFF as `set`
// false restores this machine's.
void SetVersionForTesting(const OSVERSIONINFOEXA* version);
void SetProcessorArchitectureForTesting(bool set, WORD architecture);

// The local time GetLocalTime reports from now on (it stands still until a test moves it, as
// SetTimeOfDayForTesting sets it); null returns to the clock.
void SetLocalTimeForTesting(const SYSTEMTIME* time);

// The machine registry below HKEY_LOCAL_MACHINE beside the processor keys: the API library
// installs the one its devices publish into. Paths are relative to HKEY_LOCAL_MACHINE with
// backslashes; callers compare names without regard to case. Called on any thread.
struct RegistryData {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
class MachineRegistry {
public:
    virtual ~MachineRegistry() = default;
    virtual bool KeyExists(const std::string& path) = 0;
    virtual std::vector<std::string> Subkeys(const std::string& path) = 0;
    virtual std::optional<RegistryData> Value(const std::string& path, const std::string& name) = 0;
};
// Null removes it. Keys already open keep the registry they were opened on.
void SetMachineRegistry(std::shared_ptr<MachineRegistry> registry);
// The processor keys: replaced by a test (each entry one processor's values by name), or, with
// `set` false, read again from this machine.
void SetProcessorsForTesting(bool set, const std::vector<std::vector<std::pair<std::string, RegistryData>>>& processors);
// A registry value as stored: a string with its NUL, a DWORD in four bytes.
RegistryData StringData(const std::string& text);
RegistryData DwordData(DWORD value);

}  // namespace win32
