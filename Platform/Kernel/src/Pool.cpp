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
// A freed block goes to a small cache of the freeing thread and serves the next allocation of
// the same size there; it stays known to the pool meanwhile, so a second free of it is still
// reported as such. The books (the set of known blocks, the list of live ones, the counts)
// take one short lock per allocation and per free; a pointer is looked up in the known set
// before its header is read, so a free of memory that never came from the pool is reported,
// not followed.

#include "Execution.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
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

struct alignas(16) Header {
    Header* previous;      // in the live list, under the books' lock
    Header* next;
    const void* caller;    // null for kernel-owned blocks
    SIZE_T size;           // as asked
    SIZE_T capacity;       // bytes after the header
    ULONG tag;
    POOL_TYPE type;
    bool live;
};
static_assert(sizeof(Header) % kGranule == 0, "blocks keep the header's alignment");

void* Body(Header* header)
{
    return header + 1;
}

Header* HeaderOf(void* body)
{
    return static_cast<Header*>(body) - 1;
}

struct PoolState {
    BookLock lock;
    std::unordered_set<const void*> known;   // bodies of the blocks held, live or cached
    Header* live = nullptr;                  // list of live blocks, newest first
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

PoolState& P()
{
    static PoolState* state = new PoolState;   // reachable at exit from any thread
    return *state;
}

// Gives a block's memory back for good.
void Forget(Header* header)
{
    PoolState& s = P();
    {
        std::lock_guard lock(s.lock);
        s.known.erase(Body(header));
    }
    VANQ_UNPOISON(Body(header), header->capacity + kGuardBytes);
    std::free(header);
}

// Freed blocks of this thread, ready for the next allocation of the same rounded size.
class BlockCache {
public:
    ~BlockCache()
    {
        closed_ = true;
        for (int i = 0; i < count_; ++i) Forget(blocks_[i]);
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
    if (irql > DISPATCH_LEVEL || (type == PagedPool && irql > APC_LEVEL))
        internal::ReportViolation(Violation::WrongIrql, exec::Format("%s of %s pool at IRQL %u", routine,
                                                                     type == PagedPool ? "paged" : "non-paged", irql));
}

// Reports a block whose guard (from its size to the end of the guard granule) was written.
void CheckGuard(Header* header, SIZE_T size, const char* caller)
{
    auto* body = static_cast<unsigned char*>(Body(header));
    const SIZE_T end = header->capacity + kGuardBytes;
    VANQ_UNPOISON(body + size, end - size);
    // The guard granule is whole and aligned: a word at a time, then the bytes before it.
    uint64_t words[kGuardBytes / 8];
    std::memcpy(words, body + header->capacity, kGuardBytes);
    bool intact = true;
    for (uint64_t word : words) intact &= word == 0x0101010101010101ull * kGuardFill;
    for (SIZE_T i = size; i < header->capacity; ++i) intact &= body[i] == kGuardFill;
    if (intact) return;
    for (SIZE_T i = size; i < end; ++i) {
        if (body[i] == kGuardFill) continue;
        internal::ReportViolation(Violation::PoolOverrun,
                                  exec::Format("%s(%p): '%s' block of %zu bytes was written past its end (at byte %zu)",
                                               caller, static_cast<void*>(body), TagText(header->tag).c_str(),
                                               size_t(size), size_t(i)));
        return;
    }
}

PVOID Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag, const void* caller)
{
    if (bytes > kLargestBlock) return nullptr;
    const SIZE_T capacity = (bytes + kGranule - 1) / kGranule * kGranule;
    Header* header = t_blocks.Take(capacity);
    const bool fresh = header == nullptr;
    if (fresh) {
        header = static_cast<Header*>(std::malloc(sizeof(Header) + capacity + kGuardBytes));
        if (!header) return nullptr;
        header->capacity = capacity;
    }
    auto* body = static_cast<unsigned char*>(Body(header));
    if (internal::CheckingMode()) std::memset(body, kAllocatedFill, bytes);
    std::memset(body + bytes, kGuardFill, capacity + kGuardBytes - bytes);
    VANQ_POISON(body + bytes, capacity + kGuardBytes - bytes);
    PoolState& s = P();
    std::lock_guard lock(s.lock);
    if (fresh) s.known.insert(body);
    header->size = bytes;
    header->tag = tag;
    header->type = type;
    header->caller = caller;
    header->live = true;
    s.Link(header);
    ++s.stats.allocations;
    ++s.stats.outstandingBlocks;
    s.stats.outstandingBytes += bytes;
    return body;
}

// Takes the block out of the books; false (after the report) when it is not a live block.
bool Unrecord(void* p, const ULONG* expectedTag, SIZE_T* size, const char* caller)
{
    PoolState& s = P();
    std::unique_lock lock(s.lock);
    const bool known = s.known.count(p) != 0;
    Header* header = known ? HeaderOf(p) : nullptr;
    if (!header || !header->live) {
        lock.unlock();
        internal::ReportViolation(Violation::PoolDoubleFree,
                                  exec::Format("%s(%p): %s", caller, p,
                                               known ? "block already freed" : "not a block allocated from pool"));
        return false;
    }
    if (expectedTag && *expectedTag != header->tag) {
        const ULONG tag = header->tag;
        const SIZE_T bytes = header->size;
        lock.unlock();
        internal::ReportViolation(Violation::PoolWrongTag,
                                  exec::Format("%s(%p, '%s'): block was allocated with tag '%s' (%zu bytes)", caller, p,
                                               TagText(*expectedTag).c_str(), TagText(tag).c_str(), size_t(bytes)));
        lock.lock();
        if (!s.known.count(p) || !header->live) return false;   // freed meanwhile by the handler's caller
    }
    header->live = false;
    s.Unlink(header);
    ++s.stats.frees;
    --s.stats.outstandingBlocks;
    s.stats.outstandingBytes -= header->size;
    *size = header->size;
    return true;
}

void Free(PVOID p, const ULONG* expectedTag, const char* caller)
{
    if (!p) {
        internal::ReportViolation(Violation::PoolDoubleFree, exec::Format("%s(NULL)", caller));
        return;
    }
    SIZE_T size = 0;
    if (!Unrecord(p, expectedTag, &size, caller)) return;
    CheckPoolIrql(HeaderOf(p)->type, caller);
    CheckGuard(HeaderOf(p), size, caller);
    internal::CheckMemoryReleased(p, size, caller);
    if (internal::CheckingMode()) std::memset(p, kFreedFill, size);
    Header* header = HeaderOf(p);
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
    {
        PoolState& s = P();
        std::lock_guard lock(s.lock);
        for (Header* h = s.live; h; h = h->next)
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
    std::lock_guard lock(P().lock);
    return P().stats;
}

uint64_t OutstandingPoolWithTag(ULONG tag)
{
    std::lock_guard lock(P().lock);
    uint64_t blocks = 0;
    for (const Header* h = P().live; h; h = h->next) blocks += h->tag == tag;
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
    PoolState& s = P();
    std::vector<Header*> live;
    {
        std::lock_guard lock(s.lock);
        while (Header* header = s.live) {
            s.Unlink(header);
            s.known.erase(Body(header));
            live.push_back(header);
        }
        s.stats = PoolStats{};
    }
    for (Header* header : live) std::free(header);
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
    kernel::CheckPoolIrql(PoolType, "ExAllocatePoolWithTag");
    if (kernel::internal::ShouldFail(kernel::Fault::PoolAllocation)) return nullptr;
    return kernel::Allocate(PoolType, NumberOfBytes, Tag, __builtin_return_address(0));
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    kernel::CheckPoolIrql(PoolType, "ExAllocatePool");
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
