// The user-mode services of Windows that the programs and the API library call, by their Win32
// names and argument orders, mapped to Linux. Only what those callers use is here.
//
// Differences from the real environment that callers must know about:
// - One folder holds the programs and the API library: the "system directory"
//   (GetSystemDirectoryA). Paths with backslashes below it map into it.
// - Window messages travel through a WindowSink that the window's owner registers (the dialog
//   layer, or a test's plain queue); there is no message queue of the thread itself.
// - Language ids follow the locale (LC_ALL, LC_MESSAGES, LANG) unless a test sets them.
#pragma once

#include <cstddef>
#include <cstdint>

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

#define MAKELANGID(primary, sub) (static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))
#define PRIMARYLANGID(lang) (static_cast<WORD>(lang) & 0x3FF)
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11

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

}  // namespace win32
