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
// - Code that also includes the kernel stand-in's declarations defines
//   VANQ_WIN32_WITH_KERNEL_TYPES: LARGE_INTEGER and WCHAR then come from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#if defined(VANQ_WIN32_WITH_KERNEL_TYPES)
#include "Kernel/Wdm.h"
#endif

// ---------------------------------------------------------------------------------------
// Base types. Sizes are those of 64-bit Windows: LONG and DWORD are 32 bits on every build.
typedef int BOOL, *PBOOL, *LPBOOL;
typedef uint8_t BYTE, *PBYTE, *LPBYTE;
typedef uint8_t UCHAR, *PUCHAR;
typedef char CHAR, *PCHAR;
typedef uint16_t WORD, *PWORD, *LPWORD;
typedef uint16_t USHORT, *PUSHORT;
typedef int16_t SHORT, *PSHORT;
typedef uint32_t DWORD, *PDWORD, *LPDWORD;
typedef uint32_t ULONG, *PULONG;
typedef int32_t LONG, *PLONG;
typedef unsigned int UINT;
typedef int INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG, DWORDLONG;
typedef uintptr_t ULONG_PTR, UINT_PTR, DWORD_PTR, SIZE_T;
typedef intptr_t LONG_PTR, INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD LANGID;
typedef void VOID, *PVOID, *LPVOID;
typedef const void* LPCVOID;
typedef const char *LPCSTR, *PCSTR;
typedef char *LPSTR, *PSTR;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef intptr_t (*FARPROC)();
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

#if !defined(VANQ_WIN32_WITH_KERNEL_TYPES)
union LARGE_INTEGER {
    struct { DWORD LowPart; LONG HighPart; } u;
    __extension__ struct { DWORD LowPart; LONG HighPart; };
    LONGLONG QuadPart;
};
#endif
typedef LARGE_INTEGER* PLARGE_INTEGER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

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
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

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
// by fields. A test sets and moves it (win32::SetTimeOfDayForTesting).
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
// Operating-system version. Only the platform is given: VER_PLATFORM_WIN32_NT, as on every
// system the programs run on; the version numbers and texts read 0 and empty. The size field
// must hold the size of either structure.
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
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
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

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

}  // namespace win32
