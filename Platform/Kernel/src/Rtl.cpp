// Memory and counted-string routines, and debug output.
//
// The memory routines are where a driver touches caller memory (inside its guard): a range in
// caller memory is checked against the current process first, and a page it may not access
// that way raises STATUS_ACCESS_VIOLATION as the access would (see MayTouchCallerMemory).
//
// UNICODE_STRING lengths are in bytes; Length never counts a terminator, and routines add one
// only when MaximumLength leaves room for it. Case-insensitive comparison folds ASCII letters
// only (the names compared here are device names, model texts and registry names).

#include "Execution.h"
#include "IoInternal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr USHORT kLongestString = 0xFFFE;   // bytes a UNICODE_STRING can count

WCHAR Fold(WCHAR c, bool caseInsensitive)
{
    return (caseInsensitive && c >= u'a' && c <= u'z') ? WCHAR(c - u'a' + u'A') : c;
}

size_t Chars(PCUNICODE_STRING s)
{
    return s && s->Buffer ? s->Length / sizeof(WCHAR) : 0;
}

// Appends `chars` characters; STATUS_BUFFER_TOO_SMALL and no change when they do not fit.
NTSTATUS Append(PUNICODE_STRING destination, const WCHAR* source, size_t chars)
{
    const size_t bytes = chars * sizeof(WCHAR);
    if (size_t(destination->Length) + bytes > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    if (bytes) std::memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source, bytes);
    destination->Length = USHORT(destination->Length + bytes);
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

}  // namespace

namespace {

using kernel::internal::IsCallerMemory;
using kernel::internal::MayTouchCallerMemory;

// False when a range in caller memory must not be touched (reported already); throws for a
// page that would fault.
bool MayWrite(void* destination, SIZE_T length, const char* routine)
{
    return !IsCallerMemory(destination, length) || MayTouchCallerMemory(destination, length, true, routine);
}
bool MayRead(const void* source, SIZE_T length, const char* routine)
{
    return !IsCallerMemory(source, length) || MayTouchCallerMemory(source, length, false, routine);
}

}  // namespace

VOID RtlZeroMemory(PVOID Destination, SIZE_T Length)
{
    if (Length && MayWrite(Destination, Length, "RtlZeroMemory")) std::memset(Destination, 0, Length);
}

VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill)
{
    if (Length && MayWrite(Destination, Length, "RtlFillMemory")) std::memset(Destination, Fill, Length);
}

VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length)
{
    if (Length && MayRead(Source, Length, "RtlCopyMemory") && MayWrite(Destination, Length, "RtlCopyMemory"))
        std::memcpy(Destination, Source, Length);
}

VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length)
{
    if (Length && MayRead(Source, Length, "RtlMoveMemory") && MayWrite(Destination, Length, "RtlMoveMemory"))
        std::memmove(Destination, Source, Length);
}

SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length)
{
    if (!MayRead(Source1, Length, "RtlCompareMemory") || !MayRead(Source2, Length, "RtlCompareMemory")) return 0;
    const auto* a = static_cast<const unsigned char*>(Source1);
    const auto* b = static_cast<const unsigned char*>(Source2);
    SIZE_T same = 0;
    while (same < Length && a[same] == b[same]) ++same;
    return same;
}

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (!SourceString) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    size_t chars = 0;
    while (SourceString[chars]) ++chars;
    const size_t bytes = chars * sizeof(WCHAR);
    // Longer texts are cut to what the counted string can describe.
    DestinationString->Length = USHORT(bytes < kLongestString - sizeof(WCHAR) ? bytes : kLongestString - sizeof(WCHAR));
    DestinationString->MaximumLength = USHORT(DestinationString->Length + sizeof(WCHAR));
}

VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString)
{
    DestinationString->Length = 0;
    const size_t bytes = Chars(SourceString) * sizeof(WCHAR);
    const size_t fits = bytes < DestinationString->MaximumLength ? bytes : DestinationString->MaximumLength & ~size_t(1);
    if (fits) Append(DestinationString, SourceString->Buffer, fits / sizeof(WCHAR));
    else if (DestinationString->MaximumLength >= sizeof(WCHAR)) DestinationString->Buffer[0] = 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    if (!Source) return STATUS_SUCCESS;
    size_t chars = 0;
    while (Source[chars]) ++chars;
    return Append(Destination, Source, chars);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    return Append(Destination, Source ? Source->Buffer : nullptr, Chars(Source));
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    const size_t n1 = Chars(String1), n2 = Chars(String2);
    for (size_t i = 0; i < n1 && i < n2; ++i) {
        const WCHAR a = Fold(String1->Buffer[i], CaseInSensitive);
        const WCHAR b = Fold(String2->Buffer[i], CaseInSensitive);
        if (a != b) return LONG(a) - LONG(b);
    }
    return LONG(n1) - LONG(n2);
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    const size_t n1 = Chars(String1), n2 = Chars(String2);
    if (n1 > n2) return FALSE;
    for (size_t i = 0; i < n1; ++i)
        if (Fold(String1->Buffer[i], CaseInSensitive) != Fold(String2->Buffer[i], CaseInSensitive)) return FALSE;
    return TRUE;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String)
{
    if (Base == 0) Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
    WCHAR digits[32];
    size_t count = 0;
    do {
        digits[count++] = u"0123456789ABCDEF"[Value % Base];
        Value /= Base;
    } while (Value);
    if (count * sizeof(WCHAR) > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < count; ++i) String->Buffer[i] = digits[count - 1 - i];
    String->Length = USHORT(count * sizeof(WCHAR));
    if (String->Length + sizeof(WCHAR) <= String->MaximumLength) String->Buffer[count] = 0;
    return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    std::vfprintf(stderr, Format, args);
    va_end(args);
    return STATUS_SUCCESS;
}
