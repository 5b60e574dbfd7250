// Small helpers for the zero-terminated wide texts of the registry and device properties.
// Every writer takes the destination's capacity in characters and always terminates.
#pragma once

#include "Kernel/Wdm.h"

template <typename T, SIZE_T N>
constexpr SIZE_T DevCountOf(const T (&)[N])
{
    return N;
}

inline SIZE_T DevTextLength(PCWSTR text)
{
    SIZE_T n = 0;
    while (text[n] != 0) ++n;
    return n;
}

inline bool DevTextEqual(PCWSTR a, PCWSTR b)
{
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// Appends at most what fits; returns false when Source was cut.
inline bool DevTextAppend(PWCHAR destination, SIZE_T capacity, PCWSTR source)
{
    if (capacity == 0) return false;
    SIZE_T n = DevTextLength(destination);
    while (*source != 0 && n + 1 < capacity) destination[n++] = *source++;
    destination[n] = 0;
    return *source == 0;
}

inline bool DevTextCopy(PWCHAR destination, SIZE_T capacity, PCWSTR source)
{
    if (capacity == 0) return false;
    destination[0] = 0;
    return DevTextAppend(destination, capacity, source);
}

// Copies Count characters of Source (which need not be terminated).
inline bool DevTextCopyCounted(PWCHAR destination, SIZE_T capacity, const WCHAR* source, SIZE_T count)
{
    if (capacity == 0) return false;
    SIZE_T n = 0;
    while (n < count && n + 1 < capacity) {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = 0;
    return n == count;
}

// Decimal digits of Value, at least MinDigits of them (zero-padded), appended to Destination.
inline bool DevTextAppendDecimal(PWCHAR destination, SIZE_T capacity, ULONG value, int minDigits = 1)
{
    WCHAR digits[11];
    int n = 0;
    do {
        digits[n++] = static_cast<WCHAR>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minDigits && n < 10) digits[n++] = u'0';
    WCHAR text[12];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = 0;
    return DevTextAppend(destination, capacity, text);
}
