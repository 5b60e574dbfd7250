// Small text helpers of the I/O half: GUID text, instance numbers, case-insensitive names.
#include "IoInternal.h"

#include <cstdio>

namespace kernel::internal {

namespace {

// The cast through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
// 0x00E9, not 0xFFE9.
std::u16string Widen(const char* text)
{
    std::u16string out;
    while (*text) out += char16_t(static_cast<unsigned char>(*text++));
    return out;
}

// Folds a to z only, so accented letters that differ in case still compare as different.
char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

}  // namespace

std::u16string GuidText(const GUID& g, bool upperCase)
{
    // 32 hex digits, 4 hyphens, 2 braces and the terminator take 39 bytes.
    char text[40];
    std::snprintf(text, sizeof text,
                  upperCase ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                            : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return Widen(text);
}

// Pads but never cuts: 7 gives 0007, 12345 stays 12345.
std::u16string FourDigits(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04u", value);
    return Widen(text);
}

std::u16string UpperCase(std::u16string text)
{
    for (char16_t& c : text) c = Upper(c);
    return text;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b)
{
    // Equal sizes keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    // Works per UTF-16 unit, so a surrogate pair becomes two question marks.
    for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
    return out;
}

bool ValidUnicodeString(PCUNICODE_STRING s)
{
    // Length counts bytes; a null Buffer passes only with Length 0.
    return s && s->Length % sizeof(WCHAR) == 0 && (s->Buffer || s->Length == 0);
}

std::u16string TextOf(PCUNICODE_STRING s)
{
    // Needs no terminator; an odd Length rounds down, so 7 bytes give 3 characters.
    return s && s->Buffer ? std::u16string(s->Buffer, s->Length / sizeof(WCHAR)) : std::u16string();
}

}  // namespace kernel::internal
