// Verification of caller buffers, and guarded copies to and from them.
#include "UserBuffer.h"

#include <cstring>

namespace {

// Checks the range Count × ElementSize at Address for the access and, when it passes, calls
// touch(start, bytes) under the exception guard. FALSE when the range fails or a touch faults.
template <typename Touch>
BOOLEAN Guarded(CALLER_ADDRESS address, ULONG64 count, ULONG elementSize, UserAccess access, Touch touch)
{
    ULONG64 total;
    if (__builtin_mul_overflow(count, static_cast<ULONG64>(elementSize), &total)) return FALSE;
    if (total > static_cast<ULONG64>(SIZE_MAX)) return FALSE;
    const auto bytes = static_cast<SIZE_T>(total);
    if (bytes == 0) return TRUE;
    if (address == 0) return FALSE;
    auto* start = reinterpret_cast<VOID*>(static_cast<ULONG_PTR>(address));
    try {
        if (access == UserAccess::Write)
            ProbeForWrite(start, bytes, 1);
        else
            ProbeForRead(start, bytes, 1);
        touch(start, bytes);
    } catch (const KernelException&) {
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOLEAN DevCheckUserBuffer(CALLER_ADDRESS Address, ULONG64 Count, ULONG ElementSize, UserAccess Access)
{
    return Guarded(Address, Count, ElementSize, Access, [](VOID*, SIZE_T) {});
}

BOOLEAN DevWriteUserBuffer(CALLER_ADDRESS Address, const VOID* Source, ULONG64 Count, ULONG ElementSize)
{
    return Guarded(Address, Count, ElementSize, UserAccess::Write,
                   [Source](VOID* start, SIZE_T bytes) { std::memcpy(start, Source, bytes); });
}

BOOLEAN DevReadUserBuffer(VOID* Destination, CALLER_ADDRESS Address, ULONG64 Count, ULONG ElementSize)
{
    return Guarded(Address, Count, ElementSize, UserAccess::Read,
                   [Destination](VOID* start, SIZE_T bytes) { std::memcpy(Destination, start, bytes); });
}
