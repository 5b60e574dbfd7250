// Verification of caller buffers, and guarded copies to and from them.
#include "UserBuffer.h"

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

// ProbeForWrite touches every page for writing; ProbeForRead only checks the range, so a check
// for reading touches one byte of every page itself: a range that passes can be read whole.
BOOLEAN DevCheckUserBuffer(CALLER_ADDRESS Address, ULONG64 Count, ULONG ElementSize, UserAccess Access)
{
    return Guarded(Address, Count, ElementSize, Access, [Access](VOID* start, SIZE_T bytes) {
        if (Access != UserAccess::Read) return;
        const auto first = reinterpret_cast<ULONG_PTR>(start);
        UCHAR byte;
        for (ULONG_PTR page = first; page - first < bytes; page = (page & ~ULONG_PTR(PAGE_SIZE - 1)) + PAGE_SIZE)
            RtlCopyMemory(&byte, reinterpret_cast<VOID*>(page), 1);
    });
}

// The copies go through RtlCopyMemory: a page of the range that the probe let through but the
// process may not access faults there, inside the guard.
BOOLEAN DevWriteUserBuffer(CALLER_ADDRESS Address, const VOID* Source, ULONG64 Count, ULONG ElementSize)
{
    return Guarded(Address, Count, ElementSize, UserAccess::Write,
                   [Source](VOID* start, SIZE_T bytes) { RtlCopyMemory(start, Source, bytes); });
}

BOOLEAN DevReadUserBuffer(VOID* Destination, CALLER_ADDRESS Address, ULONG64 Count, ULONG ElementSize)
{
    return Guarded(Address, Count, ElementSize, UserAccess::Read,
                   [Destination](VOID* start, SIZE_T bytes) { RtlCopyMemory(Destination, start, bytes); });
}
