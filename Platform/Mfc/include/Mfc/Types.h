// The types the dialog layer and its programs are written with: the Windows base types of the
// Win32 stand-in, and the handles of the drawing objects, opaque pointers to the layer's own
// objects. A window handle is the one the Win32 window registry hands out.
//
// The Win32 header names PostMessageA and SendMessageA PostMessage and SendMessage, so the
// members of CWnd of those names take the A names wherever this header comes first, as on
// Windows.
#pragma once

#include <Win32/Windows.h>

#include <cstdint>
#include <cstdio>

// Beside the Windows base types: the drawing handles and the generic-text names. Every program
// is built with narrow texts in UTF-8, the code page of this system, also one written for wide
// characters: TCHAR is char and _T and TEXT leave a literal as it is, so every text (Japanese
// included) reaches the layer unchanged. What such a program formats with "%S" (a narrow text in
// a wide format) it writes "%s" here; CString::Format carries the printf format check, so
// -Wformat (in -Wall) reports a "%S" that is given a narrow text instead of printing garbage.
#define _T(x) x
#define TEXT(x) x
#define _stscanf std::sscanf
using LPCTSTR = const char*;
using LPTSTR = char*;
using TCHAR = char;
using COLORREF = DWORD;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HDC = struct HDC__*;
using HGDIOBJ = struct HGDIOBJ__*;
using HBRUSH = struct HBRUSH__*;
using HPEN = struct HPEN__*;
using HFONT = struct HFONT__*;
using HBITMAP = struct HBITMAP__*;
using HMENU = struct HMENU__*;

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16); }
constexpr LONG MAKELONG(WORD lo, WORD hi) { return static_cast<LONG>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
