// Strings in the ANSI code page, which is UTF-8 here.
#include "Win32/Windows.h"

#include <cctype>
#include <string>

// Compares and converts strings byte by byte, with UTF-8 as the narrow encoding whatever code page
// the caller passes. Both converters work the same way: they check the arguments, build the whole
// result in a temporary string, then either report its size or copy it out. A short buffer is
// therefore left untouched, and the size query counts exactly what a real call writes. Text that
// cannot be decoded turns into U+FFFD and does not end the conversion.
extern "C" int _mbsicmp(const unsigned char* string1, const unsigned char* string2)
{
    if (string1 == nullptr || string2 == nullptr) return 0x7FFFFFFF;   // _NLSCMPERROR
    for (;; ++string1, ++string2) {
        // Bytes of multibyte characters (0x80 and up) compare as they are.
        const int a = *string1 < 0x80 ? std::tolower(*string1) : *string1;
        const int b = *string2 < 0x80 ? std::tolower(*string2) : *string2;
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

namespace {

// Decodes one UTF-8 sequence at text[i]; a malformed byte decodes as U+FFFD.
char32_t Decode(const unsigned char* text, size_t length, size_t& i)
{
    const unsigned char lead = text[i++];
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || lead >= 0xF8) return 0xFFFD;
    // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so the next call decodes it as a lead: C3 41 gives
        // U+FFFD and then 'A'.
        if (i >= length || (text[i] & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (text[i++] & 0x3F);
    }
    return c;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                                   int cchWideChar)
{
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // -1: the text and its terminator.
    const size_t length = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    std::u16string wide;
    for (size_t i = 0; i < length;) {
        const char32_t c = Decode(text, length, i);
        if (c >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            wide.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(char16_t(c));
        }
    }
    if (cchWideChar == 0) return static_cast<int>(wide.size());
    if (lpWideCharStr == nullptr || size_t(cchWideChar) < wide.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    wide.copy(lpWideCharStr, wide.size());
    return static_cast<int>(wide.size());
}

extern "C" int WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                                   int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar)
{
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
    const size_t length =
        cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1 : size_t(cchWideChar);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char32_t c = lpWideCharStr[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00 &&
            lpWideCharStr[i + 1] < 0xE000) {
            // Joins a pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (lpWideCharStr[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate half without its partner has no UTF-8 form.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            text.push_back(char(c));
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9.
            text.push_back(char(0xC0 | (c >> 6)));
            text.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+3042 becomes E3 81 82.
            text.push_back(char(0xE0 | (c >> 12)));
            text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(char(0x80 | (c & 0x3F)));
        } else {
            text.push_back(char(0xF0 | (c >> 18)));
            text.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    if (cbMultiByte == 0) return static_cast<int>(text.size());
    if (lpMultiByteStr == nullptr || size_t(cbMultiByte) < text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(lpMultiByteStr, text.size());
    return static_cast<int>(text.size());
}
