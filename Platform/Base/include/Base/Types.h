// The base types both sides share: the kernel stand-in (Kernel/Wdm.h), the user-mode services
// (Win32/Windows.h) and what the drivers publish for callers (Driver/Public). Windows keeps
// these apart from the kernel's and the user side's headers in the same way; device-control
// codes are built alike on both sides, so their macros are here too.
//
// Sizes are those of 64-bit Windows: LONG and ULONG are 32 bits on every build, WCHAR is
// char16_t (two bytes, as the request blocks and registry strings need).
#pragma once

#include <cstdint>

typedef void VOID, *PVOID;
typedef uint8_t UCHAR, *PUCHAR;
typedef char CHAR, *PCHAR;
typedef const char* PCSTR;
typedef uint16_t USHORT, *PUSHORT;
typedef int16_t SHORT, *PSHORT;
typedef uint32_t ULONG, *PULONG, DWORD;
typedef int32_t LONG, *PLONG;
typedef uint64_t ULONGLONG, ULONG64;
typedef int64_t LONGLONG, LONG64;
typedef uintptr_t ULONG_PTR, SIZE_T;
typedef intptr_t LONG_PTR;
typedef char16_t WCHAR, *PWSTR;
typedef const char16_t* PCWSTR;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

union LARGE_INTEGER {
    struct { ULONG LowPart; LONG HighPart; } u;
    __extension__ struct { ULONG LowPart; LONG HighPart; };  // anonymous, as callers expect
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
typedef const GUID* LPCGUID;

// Device-control codes: device type, access, function and transfer method in one 32-bit value.
#define FILE_DEVICE_UNKNOWN     0x00000022
#define METHOD_BUFFERED   0
#define METHOD_IN_DIRECT  1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER    3
#define FILE_ANY_ACCESS   0
#define FILE_READ_ACCESS  0x0001
#define FILE_WRITE_ACCESS 0x0002
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
#define METHOD_FROM_CTL_CODE(ctrlCode) ((ULONG)((ctrlCode) & 3))
