// Memory-window mappings and register access. MmMapIoSpace reserves address space that is
// never readable, so a driver that dereferences a mapping faults at once; the register
// routines translate an address inside a mapping back to its physical address and let the
// machine's memory space route the access to the board (and log it). An unmapped range stays
// reserved for a while (the last kRetired ranges), so a window mapped again gets a new address,
// as on the real system it may: a pointer kept from the old mapping reaches no board and is
// reported, instead of landing in the new mapping by chance.

#include "Execution.h"
#include "IoResources.h"
#include "Preemption.h"

#include "Hardware/MemorySpace.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kernel::internal {

namespace {

// A slot is free while `end` is 0. Readers find it without a lock and without writing to it
// (every register access translates, so a shared counter would cost each two locked
// instructions): `sequence` is odd while a mapping or an unmapping changes the slot, and a
// reader keeps what it read only when the sequence was even and unchanged around its reads.
struct Mapping {
    std::atomic<uint64_t> sequence{0};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<uint64_t> physical{0};
    std::atomic<size_t> reserved{0};              // bytes of address space reserved
    std::atomic<const hw::Board*> board{nullptr};  // whose window it was when mapped
};

// Under the mutex: the slot's fields change between the two. Every store and load of a slot is
// sequentially consistent (plain loads on this machine's processors; stores only here), so a
// reader that saw any field of a change sees the sequence moved, with no fence to order them.
void BeginChange(Mapping& slot)
{
    slot.sequence.store(slot.sequence.load() + 1);
}
void EndChange(Mapping& slot)
{
    slot.sequence.store(slot.sequence.load() + 1);
}

constexpr size_t kMappings = 64;
constexpr size_t kRetired = 16;

struct Retired {
    uintptr_t begin = 0;
    size_t reserved = 0;
};

struct Mappings {
    std::mutex mutex;   // map and unmap among themselves
    std::array<Mapping, kMappings> slots;
    std::array<Retired, kRetired> retired;   // under mutex: ranges unmapped lately, still reserved
    size_t nextRetired = 0;
};

Mappings& M()
{
    static auto* mappings = new Mappings;   // reachable at exit from any thread
    return *mappings;
}

size_t PageRound(size_t bytes)
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Under the mutex: the range stays reserved (no access) in place of the oldest retired one.
void Retire(uintptr_t begin, size_t reserved)
{
    Retired& oldest = M().retired[M().nextRetired];
    if (oldest.begin != 0) munmap(reinterpret_cast<void*>(oldest.begin), oldest.reserved);
    oldest = Retired{begin, reserved};
    M().nextRetired = (M().nextRetired + 1) % kRetired;
}

void Release(Mapping& slot)
{
    const uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    BeginChange(slot);
    slot.end.store(0);
    slot.begin.store(0);
    slot.board.store(nullptr);
    EndChange(slot);
    Retire(begin, slot.reserved.load(std::memory_order_relaxed));
}

// The physical address of [address, address + width), or false when no mapping holds it all.
bool Translate(const volatile void* address, unsigned width, uint64_t* physical)
{
    const auto a = reinterpret_cast<uintptr_t>(address);
    for (Mapping& slot : M().slots) {
        for (;;) {
            const uint64_t sequence = slot.sequence.load();
            if ((sequence & 1) != 0) {   // a mapping or unmapping under way: a few stores
                std::this_thread::yield();
                continue;
            }
            const uintptr_t end = slot.end.load();
            const uintptr_t begin = slot.begin.load();
            const uint64_t base = slot.physical.load();
            if (slot.sequence.load() != sequence) continue;   // torn: read again
            if (end == 0 || a < begin || a >= end) break;   // not this slot
            if (a + width > end) return false;
            *physical = base + (a - begin);
            return true;
        }
    }
    return false;
}

[[gnu::noinline]] void OutsideMapping(const volatile void* address, unsigned width, const char* what)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s of %u bytes at %p lies outside every memory mapping (or runs past its end)",
                  what, width, const_cast<const void*>(address));
    ReportViolation(Violation::RegisterOutsideMapping, text);
}

uint32_t ReadRegister(const volatile void* address, unsigned width)
{
    kernel::internal::Preempt(kernel::PreemptionPoint::RegisterRead, address);
    uint64_t physical;
    if (!Translate(address, width, &physical)) {
        OutsideMapping(address, width, "register read");
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    }
    return hw::MemorySpace::Instance().Read(physical, width);
}

void WriteRegister(volatile void* address, unsigned width, uint32_t value)
{
    kernel::internal::Preempt(kernel::PreemptionPoint::RegisterWrite, address, value);
    uint64_t physical;
    if (!Translate(address, width, &physical)) return OutsideMapping(address, width, "register write");
    hw::MemorySpace::Instance().Write(physical, width, value);
}

}  // namespace

size_t CountMappings(const hw::Board* board, bool release)
{
    std::lock_guard lock(M().mutex);
    size_t count = 0;
    for (Mapping& slot : M().slots) {
        if (slot.end.load() == 0 || (board != nullptr && slot.board.load() != board)) continue;
        ++count;
        if (release) Release(slot);
    }
    return count;
}

}  // namespace kernel::internal

using namespace kernel;
using namespace kernel::internal;

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType)
{
    (void)CacheType;
    kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapIoSpace");
    if (NumberOfBytes == 0 || ShouldFail(Fault::IoSpaceMapping)) return nullptr;
    const size_t reserved = PageRound(NumberOfBytes) + PageRound(1);   // a guard page behind it
    void* base = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;

    std::lock_guard lock(M().mutex);
    for (Mapping& slot : M().slots) {
        if (slot.end.load() != 0) continue;
        const hw::Board* board = hw::MemorySpace::Instance().BoardAt(uint64_t(PhysicalAddress.QuadPart));
        BeginChange(slot);
        slot.physical.store(uint64_t(PhysicalAddress.QuadPart));
        slot.reserved.store(reserved);
        slot.board.store(board);
        slot.begin.store(reinterpret_cast<uintptr_t>(base));
        slot.end.store(reinterpret_cast<uintptr_t>(base) + NumberOfBytes);
        EndChange(slot);
        return base;
    }
    munmap(base, reserved);   // every slot in use
    return nullptr;
}

VOID MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnmapIoSpace");
    std::lock_guard lock(M().mutex);
    for (Mapping& slot : M().slots) {
        if (slot.end.load() == 0 || slot.begin.load() != reinterpret_cast<uintptr_t>(BaseAddress)) continue;
        if (slot.end.load() - slot.begin.load() != NumberOfBytes) {
            char text[160];
            std::snprintf(text, sizeof text, "MmUnmapIoSpace(%p) with %zu bytes; the mapping has %zu", BaseAddress,
                          size_t(NumberOfBytes), size_t(slot.end.load() - slot.begin.load()));
            ReportViolation(Violation::IoResourceMisuse, text);
        }
        return Release(slot);
    }
    char text[120];
    std::snprintf(text, sizeof text, "MmUnmapIoSpace(%p): no such mapping", BaseAddress);
    ReportViolation(Violation::IoResourceMisuse, text);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register) { return UCHAR(ReadRegister(Register, 1)); }
USHORT READ_REGISTER_USHORT(volatile USHORT* Register) { return USHORT(ReadRegister(Register, 2)); }
ULONG READ_REGISTER_ULONG(volatile ULONG* Register) { return ReadRegister(Register, 4); }
VOID WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value) { WriteRegister(Register, 1, Value); }
VOID WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value) { WriteRegister(Register, 2, Value); }
VOID WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value) { WriteRegister(Register, 4, Value); }
