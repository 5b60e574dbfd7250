// DMA adapters, their common buffers and map registers. An adapter keeps the description it
// was asked with; a common buffer is real memory that the machine's bus memory exposes at a
// logical address (above 4 GiB for a 64-bit adapter, below it otherwise), so a board model can
// reach what a driver programmed.
//
// Map registers: each is a page of its own at a bus address of its own (two pages apart from
// the next, so no two registers form one run). MapTransfer binds a register to the page piece
// of the buffer it maps and opens the register's page on the bus; data bound for the device is
// copied in then, data from the device is copied to the buffer by FlushAdapterBuffers, which
// closes the page again. FreeMapRegisters withdraws the pages. A 32-bit adapter's bus addresses
// come from below 4 GiB and go back to a free list when freed, so they are reused.

#include "Execution.h"
#include "IoInternal.h"
#include "IoResources.h"

#include "Hardware/MemorySpace.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kernel::internal {

namespace {

// Unit of every logical range, guard and map-register page here. MapTransfer works out offsets
// with PAGE_SIZE and BYTE_OFFSET but allocates and exposes kPage bytes, so the two page sizes have
// to agree.
constexpr ULONG kPage = 4096;
constexpr uint64_t kLogical64 = 0x2'0000'0000;   // first logical address of 64-bit adapters
// Starting above zero matters as well as staying below 4 GiB: TakeLogical returns 0 for "no
// address left", so 0 must never be a range it could hand out.
constexpr uint64_t kLogical32 = 0x1000'0000;     // ... and of the others

struct CommonBuffer {
    void* host;
    uint64_t logical;
    // The length the driver asked for, not rounded to pages. FreeBuffer starts its guard check at
    // this byte, and FreeCommonBuffer compares it with the caller's length.
    ULONG length;
};

struct Adapter;

// One map register: its page, its bus address, and the piece of a buffer it maps, if any.
struct MapRegister {
    // Stays null until the first MapTransfer through this register, then is reused by later
    // transfers until FreeRegisterPages frees it.
    void* page = nullptr;
    // Taken when the set is granted, before there is a page, and kept for the life of the set, so
    // repeated transfers through one register use the same bus page.
    uint64_t logical = 0;
    PMDL mdl = nullptr;           // while mapped
    const char* piece = nullptr;  // the buffer's address the register's page stands for
    ULONG length = 0;             // of the piece (from the page offset of `piece`)
    // The direction MapTransfer was given. FlushAdapterBuffers goes by this and not by its own
    // argument when it decides whether to copy back.
    bool toDevice = false;
    bool mapped = false;          // MapTransfer bound it and its flush is still to come
};

// What a granted set of map registers is: the base an execution routine receives.
struct MapRegisterSet {
    // Back pointer without ownership; the adapter owns the set through Adapter::sets.
    Adapter* adapter;
    std::vector<MapRegister> registers;
};

// An AllocateAdapterChannel waiting for the adapter or for map registers to be freed.
struct ChannelWait {
    PDEVICE_OBJECT device;
    ULONG count;
    PDRIVER_CONTROL routine;
    PVOID context;
};

// Each record lives on the heap behind a unique_ptr, so the DMA_ADAPTER pointer a driver holds
// stays valid when the live vector grows or closes a gap. Apart from description, pdo and granted,
// which are set before the record is published, its state changes under A().mutex while it is in
// that list.
struct Adapter {
    DMA_ADAPTER adapter;   // first: the driver's pointer is the record's
    DEVICE_DESCRIPTION description;
    PDEVICE_OBJECT pdo;
    std::vector<CommonBuffer> buffers;
    ULONG granted = 0;                                   // map registers
    // Never exceeds granted, because GrantWaiting adds a request only when it fits. The unsigned
    // subtraction granted - registersInUse relies on that.
    ULONG registersInUse = 0;
    bool channelHeld = false;                            // an execution routine kept the adapter
    // The address of a set is the map-register base the driver gets, so sets are held by pointer
    // and must not be moved into the vector by value.
    std::vector<std::unique_ptr<MapRegisterSet>> sets;   // granted and not freed
    // Served strictly from the front; see GrantWaiting.
    std::deque<ChannelWait> waiting;
};

struct Adapters {
    std::mutex mutex;
    std::vector<std::unique_ptr<Adapter>> live;
    // Only ever grows. 64-bit ranges are not recycled, not even by ResetIoResources, so a stale
    // 64-bit address never comes to mean a newer buffer.
    uint64_t next64 = kLogical64;
    uint64_t next32 = kLogical32;
    // Keyed by length so that lower_bound finds the smallest range that is long enough. The
    // lengths leave out the guard page behind each range. A multimap, since many ranges share a
    // length, single register pages above all.
    std::multimap<uint64_t, uint64_t> free32;   // freed 32-bit ranges: length -> logical
    // Override for the number of map registers of adapters created later; 0 means no override.
    ULONG grant = 0;
    int failAfter = -1;   // allocations to grant before one fails; -1: none armed
};

// The object is never deleted, so static destruction order cannot take the mutex or the lists away
// from a thread that is still running.
Adapters& A()
{
    static auto* adapters = new Adapters;   // reachable at exit from any thread
    return *adapters;
}

// Compares addresses only and never reads through the argument, so a stale or made-up pointer
// simply yields null. The result is protected only as long as the lock is held or the adapter is
// known to stay alive.
Adapter* Find(PDMA_ADAPTER adapter)   // under A().mutex
{
    for (auto& a : A().live)
        if (&a->adapter == adapter) return a.get();
    return nullptr;
}

bool Is64Bit(const Adapter& a)
{
    return a.description.Dma64BitAddresses != FALSE;
}

// Bus addresses for `bytes` (whole pages) of the adapter, with a free page behind them so that
// a run past the end reaches nothing. Under A().mutex.
uint64_t TakeLogical(const Adapter& a, uint64_t bytes)
{
    if (Is64Bit(a)) {
        const uint64_t logical = A().next64;
        A().next64 += bytes + kPage;
        return logical;
    }
    // Best fit with a split. A free range of 16384 bytes asked for 4096 leaves rest = 12288: the
    // first page is handed out, the second becomes its guard, and 8192 bytes from logical + 8192
    // go back on the list. The old guard page still lies behind that remainder.
    if (auto it = A().free32.lower_bound(bytes); it != A().free32.end()) {
        const uint64_t logical = it->second;
        const uint64_t rest = it->first - bytes;
        A().free32.erase(it);
        // With a rest of one page or less nothing usable would remain once the guard is set aside,
        // so no entry is made.
        if (rest > kPage) A().free32.emplace(rest - kPage, logical + bytes + kPage);
        return logical;
    }
    // The guard page has to fit below 4 GiB too. Callers treat the 0 as failure, and next32 is
    // left unchanged so that a smaller request may still succeed.
    if (A().next32 + bytes + kPage > (uint64_t(1) << 32)) return 0;   // the 4 GiB below are spent
    const uint64_t logical = A().next32;
    A().next32 += bytes + kPage;
    return logical;
}

// The length must be the page-rounded one TakeLogical was given, without the guard page, or later
// splits would overlap live ranges. For 64-bit adapters this does nothing.
void GiveLogical(bool address64, uint64_t logical, uint64_t bytes)   // under A().mutex
{
    if (!address64) A().free32.emplace(bytes, logical);
}

// A common buffer's pages are followed by a guard page; the bytes from its length on hold a
// pattern (poisoned under AddressSanitizer, so the write itself is caught), checked at its free
// as a pool block's guard is.
constexpr unsigned char kGuardFill = 0xB7;

// Rounds up to whole pages and adds one more: 100 gives 8192, 4096 gives 8192, 4097 gives 12288.
// So at least one full page of pattern always follows the buffer. The cast to size_t comes first,
// because a length near the top of ULONG would wrap in 32 bits.
size_t GuardedBytes(ULONG length)
{
    return (size_t(length) + kPage - 1) / kPage * kPage + kPage;
}

// The memory leaves the bus before it is freed, so a board model cannot reach it afterwards. The
// caller must already have taken the record out of its adapter, since this takes no lock.
void FreeBuffer(const CommonBuffer& buffer)
{
    hw::BusMemory::Instance().Withdraw(buffer.logical);
    auto* bytes = static_cast<unsigned char*>(buffer.host);
    const size_t total = GuardedBytes(buffer.length);
    // The guard has to be readable again before the loop below inspects it, or the check itself
    // would trip AddressSanitizer.
    VANQ_UNPOISON(bytes + buffer.length, total - buffer.length);
    for (size_t i = buffer.length; i < total; ++i)
        if (bytes[i] != kGuardFill) {
            // Only the first damaged byte is reported. The offset counts from the requested
            // length, so a write directly behind the buffer shows as byte 0.
            ReportViolation(Violation::PoolOverrun,
                            exec::Format("common buffer at %p (%u byte(s)): byte %zu past its end was written",
                                         buffer.host, buffer.length, i - buffer.length));
            break;
        }
    std::free(buffer.host);
}

// Handler that IoGetDmaAdapter installs on the bus memory, turning a fault there into a kernel
// violation.
void BusFault(const std::string& message)
{
    ReportViolation(Violation::DmaOutsideTransfer, message);
}

// The lock is needed for the free list that GiveLogical fills. Pages go without being copied back,
// so device data that was never flushed is lost here. A register that was never used has a null
// page, which std::free accepts.
void FreeRegisterPages(MapRegisterSet& set, bool address64)   // under A().mutex
{
    for (MapRegister& r : set.registers) {
        hw::BusMemory::Instance().Withdraw(r.logical);
        GiveLogical(address64, r.logical, kPage);
        std::free(r.page);
    }
    set.registers.clear();
}

// Every caller holds A().mutex at this point and that mutex is not recursive, so whatever
// ReportViolation runs must not come back into a function that locks it.
void Misuse(const char* what, PDMA_ADAPTER adapter)
{
    char text[120];
    std::snprintf(text, sizeof text, "%s: %p is no adapter this kernel gave", what, static_cast<void*>(adapter));
    ReportViolation(Violation::IoResourceMisuse, text);
}

// Unlinks the record under the lock first; from then on no lookup finds it and this function is
// its sole owner. Leftover buffers and register sets are reported and then released, so a leaking
// driver does not leak host memory as well.
VOID PutAdapter(PDMA_ADAPTER DmaAdapter)
{
    exec::RequireIrqlAtMost(PASSIVE_LEVEL, "PutDmaAdapter");
    std::unique_ptr<Adapter> record;
    {
        std::lock_guard lock(A().mutex);
        auto it = std::find_if(A().live.begin(), A().live.end(), [&](auto& a) { return &a->adapter == DmaAdapter; });
        if (it == A().live.end()) return Misuse("PutDmaAdapter", DmaAdapter);
        record = std::move(*it);
        A().live.erase(it);
    }
    if (!record->buffers.empty()) {
        ReportViolation(Violation::IoResourceLeakAtRemoval,
                        "PutDmaAdapter with " + std::to_string(record->buffers.size()) + " common buffer(s) not freed");
        for (const auto& buffer : record->buffers) FreeBuffer(buffer);
    }
    if (!record->sets.empty()) {
        ReportViolation(Violation::IoResourceLeakAtRemoval, "PutDmaAdapter with " + std::to_string(record->sets.size()) +
                                                                " set(s) of map registers not freed");
        // The record itself is private by now; the lock is for the shared list of 32-bit
        // addresses.
        std::lock_guard lock(A().mutex);
        for (auto& set : record->sets) FreeRegisterPages(*set, Is64Bit(*record));
    }
}

// Returns zeroed memory and stores its bus address in LogicalAddress. On any failure it returns
// null and leaves LogicalAddress unwritten. The host block is larger than the bus range: the guard
// bytes exist only on the host side.
PVOID AllocateCommonBuffer(PDMA_ADAPTER DmaAdapter, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled)
{
    (void)CacheEnabled;
    exec::RequireIrqlAtMost(PASSIVE_LEVEL, "AllocateCommonBuffer");
    if (Length == 0 || LogicalAddress == nullptr) return nullptr;
    const size_t bytes = (size_t(Length) + kPage - 1) / kPage * kPage;
    std::lock_guard lock(A().mutex);
    Adapter* a = Find(DmaAdapter);
    if (a == nullptr) {
        Misuse("AllocateCommonBuffer", DmaAdapter);
        return nullptr;
    }
    if (ShouldFail(Fault::CommonBuffer)) return nullptr;
    // Armed with 2, the next two calls pass while the counter goes 2, 1, 0; the third finds 0,
    // fails and leaves -1, which disarms it. The test for >= 0 keeps an unarmed counter from being
    // decremented.
    if (A().failAfter >= 0 && A().failAfter-- == 0) return nullptr;
    void* host = std::aligned_alloc(kPage, GuardedBytes(Length));
    if (host == nullptr) return nullptr;
    std::memset(host, 0, Length);
    std::memset(static_cast<char*>(host) + Length, kGuardFill, GuardedBytes(Length) - Length);
    VANQ_POISON(static_cast<char*>(host) + Length, GuardedBytes(Length) - Length);
    const uint64_t logical = TakeLogical(*a, bytes);
    if (logical == 0) {
        std::free(host);
        return nullptr;
    }
    a->buffers.push_back(CommonBuffer{host, logical, Length});
    // Exposes exactly Length bytes, not the rounded pages, so the pattern behind the buffer is not
    // part of what the device is given.
    hw::BusMemory::Instance().Expose(logical, host, Length);
    LogicalAddress->QuadPart = LONGLONG(logical);
    return host;
}

VOID FreeCommonBuffer(PDMA_ADAPTER DmaAdapter, ULONG Length, PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress,
                      BOOLEAN CacheEnabled)
{
    (void)CacheEnabled;
    exec::RequireIrqlAtMost(PASSIVE_LEVEL, "FreeCommonBuffer");
    CommonBuffer buffer{};
    {
        std::lock_guard lock(A().mutex);
        Adapter* a = Find(DmaAdapter);
        if (a == nullptr) return Misuse("FreeCommonBuffer", DmaAdapter);
        // Host address, logical address and length must all match the allocation. A mismatch frees
        // nothing, and the buffer stays with the adapter.
        auto it = std::find_if(a->buffers.begin(), a->buffers.end(), [&](const CommonBuffer& b) {
            return b.host == VirtualAddress && b.logical == uint64_t(LogicalAddress.QuadPart) && b.length == Length;
        });
        if (it == a->buffers.end()) {
            ReportViolation(Violation::IoResourceMisuse, "FreeCommonBuffer of a buffer the adapter does not hold "
                                                         "(address, logical address or length differ)");
            return;
        }
        // Copied out because the erase destroys the element, while FreeBuffer runs after the lock
        // is dropped.
        buffer = *it;
        a->buffers.erase(it);
        GiveLogical(Is64Bit(*a), buffer.logical, (uint64_t(buffer.length) + kPage - 1) / kPage * kPage);
    }
    FreeBuffer(buffer);
}

// Grants the next waiting requests whose registers are free now, in order, and runs their
// execution routines (at DISPATCH_LEVEL, holding no lock of ours). A routine that keeps the
// adapter holds off the rest until FreeAdapterChannel.
void GrantWaiting(Adapter* a)
{
    for (;;) {
        ChannelWait next{};
        MapRegisterSet* set = nullptr;
        {
            std::lock_guard lock(A().mutex);
            if (a->channelHeld || a->waiting.empty() || a->granted - a->registersInUse < a->waiting.front().count) return;
            next = a->waiting.front();
            a->waiting.pop_front();
            auto record = std::make_unique<MapRegisterSet>();
            record->adapter = a;
            record->registers.resize(next.count);
            for (MapRegister& r : record->registers) r.logical = TakeLogical(*a, kPage);   // pages when mapped
            a->registersInUse += next.count;
            // Set before the lock is dropped, so another thread, or a nested call from the routine
            // that queues a request, finds the channel busy and returns instead of starting a
            // second routine.
            a->channelHeld = true;   // until the routine says otherwise
            set = record.get();
            a->sets.push_back(std::move(record));
        }
        KIRQL old;
        // The driver's routine runs with the mutex free because it may call MapTransfer or other
        // operations here, and they lock it themselves.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const int held = internal::HeldSpinLockCount();
        // A request for no registers passes a null base, though a set with an empty register list
        // is still recorded for it.
        const IO_ALLOCATION_ACTION action =
            next.routine(next.device, next.device ? next.device->CurrentIrp : nullptr, next.count ? set : nullptr,
                         next.context);
        exec::CheckCallbackReturn("adapter-channel execution routine", DISPATCH_LEVEL, held);
        KeLowerIrql(old);
        std::lock_guard lock(A().mutex);
        // With KeepObject the flag stays set, so the next turn of the loop returns and the queue
        // waits for FreeAdapterChannel.
        if (action != KeepObject) a->channelHeld = false;
        // Only this action returns the registers here. Otherwise the set stays in a->sets and the
        // driver hands it back with FreeMapRegisters.
        if (action == DeallocateObject) {   // the registers go back with the adapter
            FreeRegisterPages(*set, Is64Bit(*a));
            a->registersInUse -= next.count;
            std::erase_if(a->sets, [set](auto& s) { return s.get() == set; });
        }
    }
}

// STATUS_SUCCESS means the request was queued. If the channel and enough registers are free, and
// nothing is ahead of it, the routine has already run by the time this returns; otherwise it runs
// later, on the thread whose call frees what was missing. A wrong IRQL is reported but does not
// stop the request.
NTSTATUS AllocateAdapterChannel(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject, ULONG NumberOfMapRegisters,
                                PDRIVER_CONTROL ExecutionRoutine, PVOID Context)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        ReportViolation(Violation::WrongIrql,
                        exec::Format("AllocateAdapterChannel at IRQL %u (it runs at DISPATCH_LEVEL)", KeGetCurrentIrql()));
    Adapter* a;
    {
        std::lock_guard lock(A().mutex);
        a = Find(DmaAdapter);
        if (a == nullptr) {
            Misuse("AllocateAdapterChannel", DmaAdapter);
            return STATUS_INVALID_PARAMETER;
        }
        if (ExecutionRoutine == nullptr) return STATUS_INVALID_PARAMETER;
        // A request for more than the adapter's total could never be met and would block the front
        // of the queue for good, so it is refused instead of queued.
        if (NumberOfMapRegisters > a->granted) return STATUS_INSUFFICIENT_RESOURCES;
        a->waiting.push_back(ChannelWait{DeviceObject, NumberOfMapRegisters, ExecutionRoutine, Context});
    }
    GrantWaiting(a);
    return STATUS_SUCCESS;
}

// Gives up the channel only. The map registers of the routine that kept it stay in use until
// FreeMapRegisters.
VOID FreeAdapterChannel(PDMA_ADAPTER DmaAdapter)
{
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "FreeAdapterChannel");
    Adapter* a;
    {
        std::lock_guard lock(A().mutex);
        a = Find(DmaAdapter);
        if (a == nullptr) return Misuse("FreeAdapterChannel", DmaAdapter);
        if (!a->channelHeld) {
            ReportViolation(Violation::IoResourceMisuse, "FreeAdapterChannel of an adapter no execution routine kept");
            return;
        }
        a->channelHeld = false;
    }
    GrantWaiting(a);
}

// The set at MapRegisterBase, when the adapter granted it. Under A().mutex.
MapRegisterSet* SetOf(Adapter* a, PVOID base)
{
    for (auto& set : a->sets)
        if (set.get() == base) return set.get();
    return nullptr;
}

// Frees a whole set at once: the count must equal the number granted, and a part of a set cannot
// be returned.
VOID FreeMapRegisters(PDMA_ADAPTER DmaAdapter, PVOID MapRegisterBase, ULONG NumberOfMapRegisters)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        ReportViolation(Violation::WrongIrql,
                        exec::Format("FreeMapRegisters at IRQL %u (it runs at DISPATCH_LEVEL)", KeGetCurrentIrql()));
    Adapter* a;
    {
        std::lock_guard lock(A().mutex);
        a = Find(DmaAdapter);
        if (a == nullptr) return Misuse("FreeMapRegisters", DmaAdapter);
        MapRegisterSet* set = SetOf(a, MapRegisterBase);
        if (set == nullptr || set->registers.size() != NumberOfMapRegisters) {
            ReportViolation(Violation::IoResourceMisuse,
                            exec::Format("FreeMapRegisters of %u register(s) at %p, which the adapter did not grant so",
                                         NumberOfMapRegisters, MapRegisterBase));
            return;
        }
        // Must be counted before FreeRegisterPages, which clears the register list.
        const auto unflushed = std::count_if(set->registers.begin(), set->registers.end(),
                                             [](const MapRegister& r) { return r.mapped; });
        if (unflushed != 0)
            ReportViolation(Violation::DmaOutsideTransfer,
                            exec::Format("FreeMapRegisters with %ld mapped transfer piece(s) never flushed", long(unflushed)));
        FreeRegisterPages(*set, Is64Bit(*a));
        a->registersInUse -= NumberOfMapRegisters;
        std::erase_if(a->sets, [set](auto& s) { return s.get() == set; });
    }
    GrantWaiting(a);
}

// Maps at most the rest of one page per call and writes the mapped size back to Length, so the
// driver calls again for what remains. For 9000 bytes starting at page offset 0x800 the pieces are
// 2048, 4096 and 2856 bytes, in registers 0, 1 and 2.
PHYSICAL_ADDRESS MapTransfer(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID MapRegisterBase, PVOID CurrentVa, PULONG Length,
                             BOOLEAN WriteToDevice)
{
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MapTransfer");
    PHYSICAL_ADDRESS none{};
    if (Length == nullptr || Mdl == nullptr) return none;
    std::lock_guard lock(A().mutex);
    Adapter* a = Find(DmaAdapter);
    if (a == nullptr) {
        Misuse("MapTransfer", DmaAdapter);
        return none;
    }
    MapRegisterSet* set = SetOf(a, MapRegisterBase);
    const auto* va = static_cast<const char*>(CurrentVa);
    const auto* first = static_cast<const char*>(PAGE_ALIGN(MmGetMdlVirtualAddress(Mdl)));
    // The register is chosen by page distance from the MDL's first page, not by call order: with
    // an MDL starting at 0x1800, an address of 0x3010 gives (0x3000 - 0x1000) >> 12 = 2. An
    // address below the MDL gets index 0 here, so the shift never sees a negative distance, and
    // the va < first test below rejects it.
    const size_t index = size_t(PAGE_ALIGN(va) > PAGE_ALIGN(first) ? (static_cast<const char*>(PAGE_ALIGN(va)) - first) >> PAGE_SHIFT : 0);
    // Stops at the page end, since neighbouring registers are not contiguous on the bus. At page
    // offset 16 at most 4080 bytes fit.
    const ULONG piece = std::min<ULONG>(*Length, PAGE_SIZE - BYTE_OFFSET(va));
    if (set == nullptr || va < first || index >= set->registers.size()) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MapTransfer at %p with map-register base %p: no register the adapter granted "
                                     "serves that page of the MDL",
                                     CurrentVa, MapRegisterBase));
        *Length = 0;
        return none;
    }
    if (!WriteToDevice && MdlLockedForReading(Mdl)) {
        ReportViolation(Violation::DmaOutsideTransfer,
                        exec::Format("MapTransfer from the device into %u byte(s) at %p, whose pages the MDL locked "
                                     "for reading only",
                                     piece, CurrentVa));
        *Length = 0;
        return none;
    }
    // Finds the host memory behind the piece. Everything up to here leaves the register untouched,
    // so a refused transfer does not disturb its earlier state.
    void* at = MdlDmaAddress(Mdl, va, piece);
    if (at == nullptr) {
        ReportViolation(Violation::DmaOutsideTransfer,
                        exec::Format("MapTransfer of %u byte(s) at %p: the MDL does not hold them in locked pages "
                                     "(DMA into pages that are not locked)",
                                     piece, CurrentVa));
        *Length = 0;
        return none;
    }
    MapRegister& r = set->registers[index];
    // Allocated on first use, so registers that are granted but never mapped cost no page.
    if (r.page == nullptr && (r.page = std::aligned_alloc(kPage, kPage)) == nullptr) {
        *Length = 0;
        return none;
    }
    r.mdl = Mdl;
    r.piece = va;
    r.length = piece;
    r.toDevice = WriteToDevice != FALSE;
    r.mapped = true;
    char* page = static_cast<char*>(r.page);
    // The data sits at the same offset within the register's page as in the buffer's page, which
    // is why the returned bus address adds that offset. The copy comes before Expose, so the page
    // is filled by the time it is opened.
    if (r.toDevice) std::memcpy(page + BYTE_OFFSET(va), at, piece);
    else std::memset(page + BYTE_OFFSET(va), 0, piece);   // nothing of an earlier transfer shows
    hw::BusMemory::Instance().Expose(r.logical, r.page, kPage);
    *Length = piece;
    PHYSICAL_ADDRESS result;
    result.QuadPart = LONGLONG(r.logical + BYTE_OFFSET(va));
    return result;
}

// Ends every mapped piece of this MDL whose start lies in [CurrentVa, CurrentVa + Length), so one
// call can finish several MapTransfer calls. A piece that starts before CurrentVa is not matched
// even if it reaches into the range. A length of 0 matches nothing and is reported.
BOOLEAN FlushAdapterBuffers(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID MapRegisterBase, PVOID CurrentVa, ULONG Length,
                            BOOLEAN WriteToDevice)
{
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "FlushAdapterBuffers");
    std::lock_guard lock(A().mutex);
    Adapter* a = Find(DmaAdapter);
    if (a == nullptr) {
        Misuse("FlushAdapterBuffers", DmaAdapter);
        return FALSE;
    }
    MapRegisterSet* set = SetOf(a, MapRegisterBase);
    const auto* begin = static_cast<const char*>(CurrentVa);
    const char* end = begin + Length;
    bool any = false;
    if (set != nullptr) {
        for (MapRegister& r : set->registers) {
            if (!r.mapped || r.mdl != Mdl || r.piece < begin || r.piece >= end) continue;
            any = true;
            // A wrong direction is reported but the piece is still finished, in the direction it
            // was mapped.
            if (r.toDevice != (WriteToDevice != FALSE))
                ReportViolation(Violation::IoResourceMisuse,
                                exec::Format("FlushAdapterBuffers of the piece at %p in the other direction than "
                                             "MapTransfer mapped it", static_cast<const void*>(r.piece)));
            // The page closes before its contents are copied, so the device's access has ended
            // when the buffer receives the data.
            hw::BusMemory::Instance().Close(r.logical);
            r.mapped = false;
            if (r.toDevice) continue;
            // Looked up again rather than remembered from MapTransfer, because the driver may have
            // unlocked the pages in between. In that case the data is dropped and not written to
            // memory the MDL no longer holds.
            void* at = MdlDmaAddress(Mdl, r.piece, r.length);
            if (at == nullptr) {
                ReportViolation(Violation::DmaOutsideTransfer,
                                exec::Format("FlushAdapterBuffers: the pages of the piece at %p were unlocked while "
                                             "the device wrote them", static_cast<const void*>(r.piece)));
                continue;
            }
            std::memcpy(at, static_cast<char*>(r.page) + BYTE_OFFSET(r.piece), r.length);
        }
    }
    if (!any)
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("FlushAdapterBuffers of %u byte(s) at %p: no transfer MapTransfer mapped there "
                                     "with map-register base %p", Length, CurrentVa, MapRegisterBase));
    return any ? TRUE : FALSE;
}

// One table shared by every adapter. The entries are positional and must follow the member order
// of DMA_OPERATIONS.
DMA_OPERATIONS g_operations = {sizeof(DMA_OPERATIONS), PutAdapter,           AllocateCommonBuffer,
                               FreeCommonBuffer,         AllocateAdapterChannel, FlushAdapterBuffers,
                               FreeAdapterChannel,       FreeMapRegisters,     MapTransfer};

}  // namespace

// A null pdo selects every adapter. With release set, the matches are also destroyed, and the
// counts describe what was held before that.
size_t CountAdapters(PDEVICE_OBJECT pdo, size_t* commonBuffers, bool release)
{
    std::vector<std::unique_ptr<Adapter>> gone;
    size_t count = 0;
    size_t buffers = 0;
    {
        std::lock_guard lock(A().mutex);
        for (auto it = A().live.begin(); it != A().live.end();) {
            if (pdo != nullptr && (*it)->pdo != pdo) {
                ++it;
                continue;
            }
            ++count;
            buffers += (*it)->buffers.size();
            if (!release) {
                ++it;
                continue;
            }
            // Moved out under the lock and freed after it, so FreeBuffer can report a damaged
            // guard without the mutex held.
            gone.push_back(std::move(*it));
            it = A().live.erase(it);
        }
    }
    for (auto& a : gone) {
        for (const auto& buffer : a->buffers) FreeBuffer(buffer);
        std::lock_guard lock(A().mutex);
        for (auto& set : a->sets) FreeRegisterPages(*set, Is64Bit(*a));
    }
    if (commonBuffers) *commonBuffers = buffers;
    return count;
}

// Releases what the driver left behind as well as reporting it. Buffers need no test of their own,
// because each belongs to a counted adapter.
void CheckIoResourcesAtRemoval(PDEVICE_OBJECT pdo, const hw::Board* board)
{
    size_t buffers = 0;
    const size_t adapters = CountAdapters(pdo, &buffers, true);
    // Without a board the count is simply 0. Null is not passed on, since that is the argument
    // ResetIoResources uses for its count over the whole machine.
    const size_t mappings = board != nullptr ? CountMappings(board, true) : 0;
    if (adapters + mappings == 0) return;
    ReportViolation(Violation::IoResourceLeakAtRemoval,
                    "device removed with " + std::to_string(mappings) + " memory mapping(s), " +
                        std::to_string(adapters) + " DMA adapter(s) and " + std::to_string(buffers) +
                        " common buffer(s) still held");
}

void ResetIoResources()
{
    size_t buffers = 0;
    // The adapters go first: their registers still return addresses to free32, which is cleared
    // below.
    const size_t adapters = CountAdapters(nullptr, &buffers, true);
    const size_t mappings = CountMappings(nullptr, true);
    {
        std::lock_guard lock(A().mutex);
        A().grant = 0;
        A().failAfter = -1;
        // Restarting next32 requires the free list to be emptied with it; an old entry would
        // otherwise be handed out a second time once next32 passed over the same addresses.
        A().next32 = kLogical32;
        A().free32.clear();
    }
    if (adapters + mappings == 0) return;
    ReportViolation(Violation::IoResourceLeakAtRemoval,
                    "at reset: " + std::to_string(mappings) + " memory mapping(s), " + std::to_string(adapters) +
                        " DMA adapter(s) and " + std::to_string(buffers) + " common buffer(s) still held");
}

}  // namespace kernel::internal

namespace kernel {

// Pure count: both calls pass false for release, so nothing is freed and no leak is reported.
IoResourceCounts OutstandingIoResources()
{
    size_t buffers = 0;
    const size_t adapters = internal::CountAdapters(nullptr, &buffers, false);
    IoResourceCounts counts{internal::CountMappings(nullptr, false), adapters, buffers};
    internal::CountMdls(&counts);
    return counts;
}

// Affects only adapters obtained afterwards, because each one fixes its number in IoGetDmaAdapter.
// Passing 0 restores the usual choice.
void SetGrantedMapRegisters(ULONG count)
{
    std::lock_guard lock(internal::A().mutex);
    internal::A().grant = count;
}

// Lets that many allocations through and fails the one after, once. Passing 0 fails the very next
// one.
void FailCommonBufferAfter(unsigned granted)
{
    std::lock_guard lock(internal::A().mutex);
    internal::A().failAfter = int(granted);
}

// Returns a copy, so it stays usable after the adapter is put. An unknown adapter gives a zeroed
// description.
DEVICE_DESCRIPTION DescriptionOfAdapter(PDMA_ADAPTER adapter)
{
    std::lock_guard lock(internal::A().mutex);
    const internal::Adapter* a = internal::Find(adapter);
    return a ? a->description : DEVICE_DESCRIPTION{};
}

}  // namespace kernel

using namespace kernel::internal;

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_DESCRIPTION DeviceDescription,
                             PULONG NumberOfMapRegisters)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDmaAdapter");
    if (PhysicalDeviceObject == nullptr || DeviceDescription == nullptr || NumberOfMapRegisters == nullptr) return nullptr;
    if (ShouldFail(kernel::Fault::DmaAdapter)) return nullptr;
    // The static initialiser installs the handler once, on the first call that gets this far, even
    // with several threads calling.
    static const bool hooked = (hw::BusMemory::Instance().SetFaultHandler(BusFault), true);
    (void)hooked;
    ULONG listed = 0;   // the device's own setting
    {
        // IoLock is released again before A().mutex is taken, so the two are never nested here and
        // set no lock order.
        std::lock_guard lock(IoLock());
        if (const PdoRecord* pdo = PdoOf(PhysicalDeviceObject)) listed = pdo->description.mapRegisters;
    }
    auto record = std::make_unique<Adapter>();
    record->adapter.Version = 1;
    record->adapter.Size = sizeof(DMA_ADAPTER);
    record->adapter.DmaOperations = &g_operations;
    record->description = *DeviceDescription;
    record->pdo = PhysicalDeviceObject;
    std::lock_guard lock(A().mutex);
    // The first non-zero setting wins: the global override, then the device's own, then enough for
    // the largest transfer. For a MaximumLength of 65536 that last one gives 65536 / 4096 + 1 =
    // 17, since a 64 KiB buffer that starts in mid-page touches 17 pages. The result is at least 1
    // even for a length of 0.
    record->granted = A().grant != 0 ? A().grant : listed != 0 ? listed : DeviceDescription->MaximumLength / kPage + 1;
    *NumberOfMapRegisters = record->granted;
    A().live.push_back(std::move(record));
    return &A().live.back()->adapter;
}
