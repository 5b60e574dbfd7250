// Pool with tags.
//
// Every block carries a header in front of it with its tag, size, pool type and the code
// address that asked for it, so that frees can be checked (wrong tag, double free), leaks can
// be attributed to the driver module that allocated them, and tests can count what is
// outstanding. While the checking mode is on, new blocks are filled with a non-zero pattern
// (pool memory is not zeroed on the real system either) and freed blocks with another, so code
// that relies on zeroed or freed memory shows it.
//
// A block ends exactly at its size, and a guard follows it (as a special pool's guard page
// does): the bytes up to the rounded size and a guard granule after it hold a pattern that a
// free checks, so a write past the end, even by one byte, is reported (PoolOverrun); under
// AddressSanitizer the guard is poisoned, so the write itself is caught.
//
// A freed block goes to a small cache of the freeing thread (its lookaside list) and serves the
// next allocation of the same size there, with no lock. Every block's header carries a magic
// value that says whether it is live: a free reads it (the header of a block never starts on a
// page before the block's own, so the read cannot fault for a pointer into mapped memory) and
// so refuses memory that never came from the pool, or a block freed already, without a search.
// While the checking mode is on, live blocks are also linked into the books (one list per
// shard of threads, each with its own lock, so a thread's allocations and frees meet no other
// thread's), for the leak checks and the counts; a block allocated with checking off is not in
// the books.

#include "Execution.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

namespace kernel {

namespace {

using internal::BookLock;

constexpr unsigned char kAllocatedFill = 0xC5;
constexpr unsigned char kFreedFill = 0xDF;
constexpr unsigned char kGuardFill = 0xB7;
constexpr SIZE_T kLargestBlock = SIZE_T(1) << 30;   // larger requests fail as on a real pool
constexpr SIZE_T kGranule = 16;                      // block sizes are rounded up to this for reuse
constexpr SIZE_T kGuardBytes = kGranule;             // after the rounded size
constexpr int kCachedBlocks = 16;                    // per thread
constexpr SIZE_T kLargestCachedBlock = 64 * 1024;
constexpr ULONG kDefaultTag = 0x656E6F4E;           // "None", the tag of untagged allocations
constexpr ULONG kStringTag = 0x72745355;            // "UStr": strings the kernel hands out

constexpr uint32_t kLiveMagic = 0x4C4F4F50;         // "POOL"
constexpr uint32_t kFreedMagic = 0x45455246;        // "FREE"
constexpr uintptr_t kPageBytes = 4096;
constexpr unsigned kShards = 16;

struct alignas(16) Header {
    Header* previous;      // in its shard's live list, under the shard's lock
    Header* next;
    const void* caller;    // null for kernel-owned blocks
    void* allocation;      // what malloc gave (the header may lie further in)
    SIZE_T size;           // as asked
    SIZE_T capacity;       // bytes after the header
    ULONG tag;
    POOL_TYPE type;
    std::atomic<uint32_t> magic;   // kLiveMagic while live, kFreedMagic once freed
    uint8_t shard;         // of the books that list it
    bool listed;           // in the books (allocated with checking on)
    bool patterned;        // holds the freed pattern since its free in checking mode
};
static_assert(sizeof(Header) % kGranule == 0, "blocks keep the header's alignment");
static_assert(sizeof(Header) <= 64, "a header fits the bytes before a block on its own page");

void* Body(Header* header)
{
    return header + 1;
}

Header* HeaderOf(void* body)
{
    return static_cast<Header*>(body) - 1;
}

// The magic in front of a pointer that may not be a block at all: 0 when the header would start
// on an earlier page than the pointer (never so for a block), otherwise what lies there. The
// read may land in memory AddressSanitizer guards (the pointer is nobody's block): it is
// allowed here, as the check is the point (and so is a read of a header another thread wrote).
__attribute__((no_sanitize("address", "thread"))) uint32_t MagicBefore(const void* p)
{
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (at % kGranule || at % kPageBytes < sizeof(Header)) return 0;
    uint32_t magic;
    std::memcpy(&magic, reinterpret_cast<const char*>(p) - sizeof(Header) + offsetof(Header, magic), sizeof magic);
    return magic;
}

// Books of one shard of threads: its live blocks and counts.
struct alignas(64) Shard {
    BookLock lock;
    Header* live = nullptr;   // newest first
    PoolStats stats{};

    void Link(Header* header)   // under lock
    {
        header->previous = nullptr;
        header->next = live;
        if (live) live->previous = header;
        live = header;
    }
    void Unlink(Header* header)   // under lock
    {
        if (header->previous) header->previous->next = header->next;
        else live = header->next;
        if (header->next) header->next->previous = header->previous;
        header->previous = header->next = nullptr;
    }
};

Shard* Shards()
{
    static auto* shards = new Shard[kShards];   // reachable at exit from any thread
    return shards;
}

unsigned MyShard()
{
    static std::atomic<unsigned> next{0};
    static thread_local unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

// Gives a block's memory back for good.
void Forget(Header* header)
{
    VANQ_UNPOISON(Body(header), header->capacity + kGuardBytes);
    std::free(header->allocation);
}

// Freed blocks of this thread, ready for the next allocation of the same rounded size.
class BlockCache {
public:
    ~BlockCache()
    {
        // The thread may still call the kernel afterwards (an exit hook on the exiting thread
        // does): from now on nothing is kept or handed out. The stores are volatile, as stores
        // to an object in its destructor are otherwise dropped as dead.
        *static_cast<volatile bool*>(&closed_) = true;
        for (int i = 0; i < count_; ++i) Forget(blocks_[i]);
        *static_cast<volatile int*>(&count_) = 0;
    }
    Header* Take(SIZE_T capacity)
    {
        for (int i = count_ - 1; i >= 0; --i)
            if (blocks_[i]->capacity == capacity) {
                Header* header = blocks_[i];
                blocks_[i] = blocks_[--count_];
                VANQ_UNPOISON(Body(header), capacity + kGuardBytes);
                return header;
            }
        return nullptr;
    }
    // False when full (or at thread exit).
    bool Put(Header* header)
    {
        if (closed_ || count_ == kCachedBlocks || header->capacity > kLargestCachedBlock) return false;
        VANQ_POISON(Body(header), header->capacity + kGuardBytes);
        blocks_[count_++] = header;
        return true;
    }

private:
    Header* blocks_[kCachedBlocks];
    int count_ = 0;
    bool closed_ = false;
};

thread_local BlockCache t_blocks;

std::atomic<ULONG> g_watchedTag{0};
std::atomic<uint64_t> g_watchedBytes{0};

std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = char((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

const void* ModuleBase(const void* address)
{
    Dl_info info{};
    return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}

const void* KernelModule()
{
    static const void* base = ModuleBase(reinterpret_cast<const void*>(&ExAllocatePoolWithTag));
    return base;
}

// Pool calls above DISPATCH_LEVEL, and paged pool above APC_LEVEL, are refused by the real
// system's rules (paged memory may need a page fault to reach).
void CheckPoolIrql(POOL_TYPE type, const char* routine)
{
    const KIRQL irql = KeGetCurrentIrql();
    if (type == PagedPool && (irql >= DISPATCH_LEVEL || internal::HeldSpinLockCount() > 0)) {
        // Paged memory may be out on disk; no page fault is served at DISPATCH_LEVEL.
        internal::ReportViolation(Violation::PagedPoolAtDispatch,
                                  exec::Format("%s of paged pool at IRQL %u holding %d spin lock(s)", routine, irql,
                                               internal::HeldSpinLockCount()));
        return;
    }
    if (irql > DISPATCH_LEVEL)
        internal::ReportViolation(Violation::WrongIrql, exec::Format("%s of %s pool at IRQL %u", routine,
                                                                     type == PagedPool ? "paged" : "non-paged", irql));
}

// Reports a block whose guard (from its size to the end of the guard granule) was written.
void CheckGuard(Header* header, SIZE_T size, const char* caller)
{
    auto* body = static_cast<unsigned char*>(Body(header));
    const SIZE_T end = header->capacity + kGuardBytes;
    VANQ_UNPOISON(body + size, end - size);
    // From the size to the end of the guard granule: under two granules, against the pattern.
    static constexpr auto kIntact = [] {
        std::array<unsigned char, 2 * kGuardBytes> bytes{};
        bytes.fill(kGuardFill);
        return bytes;
    }();
    if (std::memcmp(body + size, kIntact.data(), end - size) == 0) return;   // under two granules
    for (SIZE_T i = size; i < end; ++i) {
        if (body[i] == kGuardFill) continue;
        internal::ReportViolation(Violation::PoolOverrun,
                                  exec::Format("%s(%p): '%s' block of %zu bytes was written past its end (at byte %zu)",
                                               caller, static_cast<void*>(body), TagText(header->tag).c_str(),
                                               size_t(size), size_t(i)));
        return;
    }
}

// A fresh block of `capacity` bytes whose header lies on the block's own page. The allocation
// has room for one header more: when a block right after the first header would start within
// a header's length of a page boundary, the header moves one place on, and the block then
// starts at least that far into its page.
Header* NewBlock(SIZE_T capacity)
{
    void* allocation = std::malloc(2 * sizeof(Header) + capacity + kGuardBytes);
    if (!allocation) return nullptr;
    auto* header = static_cast<Header*>(allocation);
    if (reinterpret_cast<uintptr_t>(Body(header)) % kPageBytes < sizeof(Header)) ++header;
    header->allocation = allocation;
    header->capacity = capacity;
    header->patterned = false;
    header->previous = header->next = nullptr;
    return header;
}

PVOID Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag, const void* caller)
{
    if (bytes > kLargestBlock) return nullptr;
    if (tag == g_watchedTag.load(std::memory_order_relaxed) && tag != 0)
        g_watchedBytes.fetch_add(bytes, std::memory_order_relaxed);
    const SIZE_T capacity = (bytes + kGranule - 1) / kGranule * kGranule;
    Header* header = t_blocks.Take(capacity);
    if (!header && !(header = NewBlock(capacity))) return nullptr;
    auto* body = static_cast<unsigned char*>(Body(header));
    const bool checking = internal::CheckingMode();
    // A block freed in the checking mode holds the freed pattern, which serves as well.
    if (checking && !header->patterned) std::memset(body, kAllocatedFill, bytes);
    header->patterned = false;
    // The guard is checked only for blocks allocated in the checking mode (listed ones); under
    // AddressSanitizer it is poisoned always.
    if (checking) std::memset(body + bytes, kGuardFill, capacity + kGuardBytes - bytes);
    VANQ_POISON(body + bytes, capacity + kGuardBytes - bytes);
    header->size = bytes;
    header->tag = tag;
    header->type = type;
    header->caller = caller;
    header->listed = checking;
    header->magic.store(kLiveMagic, std::memory_order_relaxed);
    if (checking) {
        header->shard = uint8_t(MyShard());
        Shard& shard = Shards()[header->shard];
        std::lock_guard lock(shard.lock);
        shard.Link(header);
        ++shard.stats.allocations;
        ++shard.stats.outstandingBlocks;
        shard.stats.outstandingBytes += bytes;
    }
    return body;
}

// Takes the block out of the books; false (after the report) when it is not a live block.
bool Unrecord(void* p, const ULONG* expectedTag, const char* caller)
{
    const uint32_t magic = MagicBefore(p);
    Header* header = HeaderOf(p);
    if (magic != kLiveMagic) {
        internal::ReportViolation(Violation::PoolDoubleFree,
                                  exec::Format("%s(%p): %s", caller, p,
                                               magic == kFreedMagic ? "block already freed"
                                                                    : "not a block allocated from pool"));
        return false;
    }
    if (expectedTag && *expectedTag != header->tag)
        internal::ReportViolation(Violation::PoolWrongTag,
                                  exec::Format("%s(%p, '%s'): block was allocated with tag '%s' (%zu bytes)", caller, p,
                                               TagText(*expectedTag).c_str(), TagText(header->tag).c_str(),
                                               size_t(header->size)));
    if (!header->listed) {   // allocated with checking off: nothing but the magic to change
        header->magic.store(kFreedMagic, std::memory_order_relaxed);
        return true;
    }
    // Under the books' lock, one of two frees racing for the block wins; the other sees it freed.
    Shard& shard = Shards()[header->shard];
    std::unique_lock lock(shard.lock);
    if (header->magic.load(std::memory_order_relaxed) != kLiveMagic) {
        lock.unlock();
        internal::ReportViolation(Violation::PoolDoubleFree, exec::Format("%s(%p): block already freed", caller, p));
        return false;
    }
    header->magic.store(kFreedMagic, std::memory_order_relaxed);
    shard.Unlink(header);
    ++shard.stats.frees;
    --shard.stats.outstandingBlocks;
    shard.stats.outstandingBytes -= header->size;
    return true;
}

void Free(PVOID p, const ULONG* expectedTag, const char* caller)
{
    if (!p) {
        internal::ReportViolation(Violation::PoolDoubleFree, exec::Format("%s(NULL)", caller));
        return;
    }
    if (!Unrecord(p, expectedTag, caller)) return;
    Header* header = HeaderOf(p);
    const SIZE_T size = header->size;
    if (internal::CheckingMode()) CheckPoolIrql(header->type, caller);   // reported only then
    if (header->listed) CheckGuard(header, size, caller);
    internal::CheckMemoryReleased(p, size, caller);
    if (internal::CheckingMode()) {
        std::memset(p, kFreedFill, size);
        header->patterned = true;
    }
    if (!t_blocks.Put(header)) Forget(header);
}

struct LiveBlock {
    void* body;
    SIZE_T size;
    ULONG tag;
    const void* caller;
};

// Driver blocks (not kernel-owned) whose allocating code lies in the module at `module`
// (any module when null).
std::vector<LiveBlock> DriverBlocks(const void* module)
{
    std::vector<LiveBlock> all;
    for (unsigned i = 0; i < kShards; ++i) {
        Shard& shard = Shards()[i];
        std::lock_guard lock(shard.lock);
        for (Header* h = shard.live; h; h = h->next)
            if (h->caller) all.push_back({Body(h), h->size, h->tag, h->caller});
    }
    std::vector<LiveBlock> blocks;
    for (const LiveBlock& block : all) {
        const void* base = ModuleBase(block.caller);
        if (base == KernelModule()) continue;
        if (module && base != module) continue;
        blocks.push_back(block);
    }
    return blocks;
}

size_t ReportLeaks(const void* module, const char* when)
{
    const std::vector<LiveBlock> leaks = DriverBlocks(module);
    if (leaks.empty()) return 0;
    std::string list;
    for (size_t i = 0; i < leaks.size() && i < 16; ++i)
        list += exec::Format("%s'%s' %zu bytes at %p", i ? ", " : "", TagText(leaks[i].tag).c_str(),
                             size_t(leaks[i].size), leaks[i].body);
    if (leaks.size() > 16) list += ", ...";
    internal::ReportViolation(Violation::PoolLeakAtRemoval,
                              exec::Format("%zu pool block(s) still allocated %s: ", leaks.size(), when) + list);
    return leaks.size();
}

}  // namespace

PoolStats GetPoolStats()
{
    PoolStats total{};
    for (unsigned i = 0; i < kShards; ++i) {
        Shard& shard = Shards()[i];
        std::lock_guard lock(shard.lock);
        total.allocations += shard.stats.allocations;
        total.frees += shard.stats.frees;
        total.outstandingBlocks += shard.stats.outstandingBlocks;
        total.outstandingBytes += shard.stats.outstandingBytes;
    }
    return total;
}

void WatchPoolTag(ULONG tag)
{
    g_watchedBytes.store(0, std::memory_order_relaxed);
    g_watchedTag.store(tag, std::memory_order_relaxed);
}

uint64_t WatchedPoolBytes()
{
    return g_watchedBytes.load(std::memory_order_relaxed);
}

uint64_t OutstandingPoolWithTag(ULONG tag)
{
    uint64_t blocks = 0;
    for (unsigned i = 0; i < kShards; ++i) {
        Shard& shard = Shards()[i];
        std::lock_guard lock(shard.lock);
        for (const Header* h = shard.live; h; h = h->next) blocks += h->tag == tag;
    }
    return blocks;
}

namespace internal {

PVOID AllocateKernelPool(POOL_TYPE type, SIZE_T bytes, ULONG tag)
{
    return Allocate(type, bytes, tag, nullptr);
}

size_t CheckPoolLeaks(const void* codeAddress)
{
    return ReportLeaks(ModuleBase(codeAddress), "when the driver was unloaded");
}

void ResetPool()
{
    ReportLeaks(nullptr, "at reset");
    WatchPoolTag(0);
    std::vector<Header*> live;
    for (unsigned i = 0; i < kShards; ++i) {
        Shard& shard = Shards()[i];
        std::lock_guard lock(shard.lock);
        while (Header* header = shard.live) {
            shard.Unlink(header);
            live.push_back(header);
        }
        shard.stats = PoolStats{};
    }
    for (Header* header : live) {
        header->magic.store(kFreedMagic, std::memory_order_relaxed);
        Forget(header);
    }
}

NTSTATUS AllocateUnicodeString(PUNICODE_STRING destination, const char16_t* text, size_t chars)
{
    const size_t bytes = chars * sizeof(WCHAR);
    if (bytes + sizeof(WCHAR) > 0xFFFF) return STATUS_INVALID_PARAMETER;
    auto* buffer = static_cast<PWSTR>(AllocateKernelPool(PagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    if (chars) std::memcpy(buffer, text, bytes);
    buffer[chars] = 0;
    destination->Buffer = buffer;
    destination->Length = USHORT(bytes);
    destination->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    return STATUS_SUCCESS;
}

}  // namespace internal

}  // namespace kernel

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    if (kernel::internal::CheckingMode()) {
        kernel::CheckPoolIrql(PoolType, "ExAllocatePoolWithTag");
        if (NumberOfBytes == 0)
            kernel::internal::ReportViolation(kernel::Violation::ZeroPoolAllocation,
                                              kernel::exec::Format("ExAllocatePoolWithTag of 0 bytes (tag %s)",
                                                                   kernel::TagText(Tag).c_str()));
    }
    if (kernel::internal::ShouldFail(kernel::Fault::PoolAllocation)) return nullptr;
    if (kernel::internal::ShouldFailPoolTag(Tag)) return nullptr;
    return kernel::Allocate(PoolType, NumberOfBytes, Tag, __builtin_return_address(0));
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    kernel::CheckPoolIrql(PoolType, "ExAllocatePool");
    if (NumberOfBytes == 0)
        kernel::internal::ReportViolation(kernel::Violation::ZeroPoolAllocation, "ExAllocatePool of 0 bytes");
    if (kernel::internal::ShouldFail(kernel::Fault::PoolAllocation)) return nullptr;
    return kernel::Allocate(PoolType, NumberOfBytes, kernel::kDefaultTag, __builtin_return_address(0));
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    kernel::Free(P, &Tag, "ExFreePoolWithTag");
}

VOID ExFreePool(PVOID P)
{
    kernel::Free(P, nullptr, "ExFreePool");
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (!UnicodeString || !UnicodeString->Buffer) return;
    ExFreePoolWithTag(UnicodeString->Buffer, kernel::kStringTag);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = 0;
    UnicodeString->MaximumLength = 0;
}
