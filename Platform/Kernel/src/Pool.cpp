// Pool with tags.
//
// Every block is recorded with its tag, size, pool type and the code address that asked for
// it, so that frees can be checked (wrong tag, double free), leaks can be attributed to the
// driver module that allocated them, and tests can count what is outstanding. New blocks are
// filled with a non-zero pattern (pool memory is not zeroed on the real system either) and
// freed blocks with another, so code that relies on zeroed or freed memory shows it.

#include "Execution.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kernel {

namespace {

constexpr unsigned char kAllocatedFill = 0xC5;
constexpr unsigned char kFreedFill = 0xDF;
constexpr SIZE_T kLargestBlock = SIZE_T(1) << 30;   // larger requests fail as on a real pool
constexpr size_t kFreedMemory = 4096;               // recently freed addresses kept for double-free checks
constexpr ULONG kDefaultTag = 0x656E6F4E;           // "None", the tag of untagged allocations
constexpr ULONG kStringTag = 0x72745355;            // "UStr": strings the kernel hands out

struct Block {
    SIZE_T size;
    ULONG tag;
    POOL_TYPE type;
    const void* caller;   // null for kernel-owned blocks
};

struct PoolState {
    std::mutex mutex;
    std::unordered_map<void*, Block> live;
    std::unordered_set<void*> freed;
    std::deque<void*> freedOrder;
    PoolStats stats{};
};

PoolState& P()
{
    static PoolState* state = new PoolState;
    return *state;
}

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

PVOID Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag, const void* caller)
{
    if (bytes > kLargestBlock) return nullptr;
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    std::memset(p, kAllocatedFill, bytes);
    PoolState& s = P();
    std::lock_guard lock(s.mutex);
    if (s.freed.erase(p)) s.freedOrder.erase(std::find(s.freedOrder.begin(), s.freedOrder.end(), p));
    s.live.emplace(p, Block{bytes, tag, type, caller});
    ++s.stats.allocations;
    ++s.stats.outstandingBlocks;
    s.stats.outstandingBytes += bytes;
    return p;
}

// Takes the block out of the books; false (after the report) when it is not a live block.
bool Unrecord(void* p, const ULONG* expectedTag, SIZE_T* size, const char* caller)
{
    PoolState& s = P();
    std::unique_lock lock(s.mutex);
    const auto it = s.live.find(p);
    if (it == s.live.end()) {
        const bool twice = s.freed.count(p) != 0;
        lock.unlock();
        internal::ReportViolation(Violation::PoolDoubleFree,
                                  exec::Format("%s(%p): %s", caller, p,
                                               twice ? "block already freed" : "not a block allocated from pool"));
        return false;
    }
    const Block block = it->second;
    if (expectedTag && *expectedTag != block.tag) {
        lock.unlock();
        internal::ReportViolation(Violation::PoolWrongTag,
                                  exec::Format("%s(%p, '%s'): block was allocated with tag '%s' (%zu bytes)", caller, p,
                                               TagText(*expectedTag).c_str(), TagText(block.tag).c_str(),
                                               size_t(block.size)));
        lock.lock();
        if (s.live.find(p) == s.live.end()) return false;   // freed meanwhile by the handler's caller
    }
    s.live.erase(p);
    ++s.stats.frees;
    --s.stats.outstandingBlocks;
    s.stats.outstandingBytes -= block.size;
    s.freed.insert(p);
    s.freedOrder.push_back(p);
    if (s.freedOrder.size() > kFreedMemory) {
        s.freed.erase(s.freedOrder.front());
        s.freedOrder.pop_front();
    }
    *size = block.size;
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
    internal::CheckMemoryReleased(p, size, caller);
    std::memset(p, kFreedFill, size);
    std::free(p);
}

// Driver blocks (not kernel-owned) whose allocating code lies in the module at `module`
// (any module when null). Caller holds the mutex.
std::vector<std::pair<void*, Block>> DriverBlocksLocked(PoolState& s, const void* module)
{
    std::vector<std::pair<void*, Block>> blocks;
    for (const auto& [p, block] : s.live) {
        if (!block.caller) continue;
        const void* base = ModuleBase(block.caller);
        if (base == KernelModule()) continue;
        if (module && base != module) continue;
        blocks.emplace_back(p, block);
    }
    return blocks;
}

size_t ReportLeaks(const void* module, const char* when)
{
    PoolState& s = P();
    std::vector<std::pair<void*, Block>> leaks;
    {
        std::lock_guard lock(s.mutex);
        leaks = DriverBlocksLocked(s, module);
    }
    if (leaks.empty()) return 0;
    std::string list;
    for (size_t i = 0; i < leaks.size() && i < 16; ++i)
        list += exec::Format("%s'%s' %zu bytes at %p", i ? ", " : "", TagText(leaks[i].second.tag).c_str(),
                             size_t(leaks[i].second.size), leaks[i].first);
    if (leaks.size() > 16) list += ", ...";
    internal::ReportViolation(Violation::PoolLeakAtRemoval,
                              exec::Format("%zu pool block(s) still allocated %s: ", leaks.size(), when) + list);
    return leaks.size();
}

}  // namespace

PoolStats GetPoolStats()
{
    std::lock_guard lock(P().mutex);
    return P().stats;
}

uint64_t OutstandingPoolWithTag(ULONG tag)
{
    std::lock_guard lock(P().mutex);
    uint64_t blocks = 0;
    for (const auto& entry : P().live) blocks += entry.second.tag == tag;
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
    std::unordered_map<void*, Block> live;
    {
        std::lock_guard lock(s.mutex);
        live.swap(s.live);
        s.freed.clear();
        s.freedOrder.clear();
        s.stats = PoolStats{};
    }
    for (const auto& entry : live) std::free(entry.first);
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
    if (kernel::internal::ShouldFail(kernel::Fault::PoolAllocation)) return nullptr;
    return kernel::Allocate(PoolType, NumberOfBytes, Tag, __builtin_return_address(0));
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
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
