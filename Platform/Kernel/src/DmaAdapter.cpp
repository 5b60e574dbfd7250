// DMA adapters and their common buffers. An adapter keeps the description it was asked with;
// a common buffer is real memory that the machine's bus memory exposes at a logical address
// (above 4 GiB for a 64-bit adapter), so a board model can resolve what a driver programmed.

#include "KernelInternal.h"
#include "IoResources.h"

#include "Hardware/MemorySpace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kernel::internal {

namespace {

constexpr ULONG kPage = 4096;
constexpr uint64_t kLogical64 = 0x2'0000'0000;   // first logical address of 64-bit adapters
constexpr uint64_t kLogical32 = 0x1000'0000;     // ... and of the others

struct CommonBuffer {
    void* host;
    uint64_t logical;
    ULONG length;
};

struct Adapter {
    DMA_ADAPTER adapter;   // first: the driver's pointer is the record's
    DEVICE_DESCRIPTION description;
    PDEVICE_OBJECT pdo;
    std::vector<CommonBuffer> buffers;
};

struct Adapters {
    std::mutex mutex;
    std::vector<std::unique_ptr<Adapter>> live;
    uint64_t next64 = kLogical64;
    uint64_t next32 = kLogical32;
    ULONG grant = 0;
    int failAfter = -1;   // allocations to grant before one fails; -1: none armed
};

Adapters& A()
{
    static auto* adapters = new Adapters;   // reachable at exit from any thread
    return *adapters;
}

Adapter* Find(PDMA_ADAPTER adapter)   // under A().mutex
{
    for (auto& a : A().live)
        if (&a->adapter == adapter) return a.get();
    return nullptr;
}

void FreeBuffer(const CommonBuffer& buffer)
{
    hw::BusMemory::Instance().Withdraw(buffer.logical);
    std::free(buffer.host);
}

void Misuse(const char* what, PDMA_ADAPTER adapter)
{
    char text[120];
    std::snprintf(text, sizeof text, "%s: %p is no adapter this kernel gave", what, static_cast<void*>(adapter));
    ReportViolation(Violation::IoResourceMisuse, text);
}

VOID PutAdapter(PDMA_ADAPTER DmaAdapter)
{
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
}

PVOID AllocateCommonBuffer(PDMA_ADAPTER DmaAdapter, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled)
{
    (void)CacheEnabled;
    if (Length == 0 || LogicalAddress == nullptr) return nullptr;
    const size_t bytes = (size_t(Length) + kPage - 1) / kPage * kPage;
    std::lock_guard lock(A().mutex);
    Adapter* a = Find(DmaAdapter);
    if (a == nullptr) {
        Misuse("AllocateCommonBuffer", DmaAdapter);
        return nullptr;
    }
    if (ShouldFail(Fault::CommonBuffer)) return nullptr;
    if (A().failAfter >= 0 && A().failAfter-- == 0) return nullptr;
    void* host = std::aligned_alloc(kPage, bytes);
    if (host == nullptr) return nullptr;
    std::memset(host, 0, bytes);
    uint64_t& next = a->description.Dma64BitAddresses ? A().next64 : A().next32;
    const uint64_t logical = next;
    next += bytes + kPage;   // a gap, so a run past the end resolves to nothing
    a->buffers.push_back(CommonBuffer{host, logical, Length});
    hw::BusMemory::Instance().Expose(logical, host, Length);
    LogicalAddress->QuadPart = LONGLONG(logical);
    return host;
}

VOID FreeCommonBuffer(PDMA_ADAPTER DmaAdapter, ULONG Length, PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress,
                      BOOLEAN CacheEnabled)
{
    (void)CacheEnabled;
    CommonBuffer buffer{};
    {
        std::lock_guard lock(A().mutex);
        Adapter* a = Find(DmaAdapter);
        if (a == nullptr) return Misuse("FreeCommonBuffer", DmaAdapter);
        auto it = std::find_if(a->buffers.begin(), a->buffers.end(), [&](const CommonBuffer& b) {
            return b.host == VirtualAddress && b.logical == uint64_t(LogicalAddress.QuadPart) && b.length == Length;
        });
        if (it == a->buffers.end()) {
            ReportViolation(Violation::IoResourceMisuse, "FreeCommonBuffer of a buffer the adapter does not hold "
                                                         "(address, logical address or length differ)");
            return;
        }
        buffer = *it;
        a->buffers.erase(it);
    }
    FreeBuffer(buffer);
}

DMA_OPERATIONS g_operations = {sizeof(DMA_OPERATIONS), PutAdapter, AllocateCommonBuffer, FreeCommonBuffer};

}  // namespace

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
            gone.push_back(std::move(*it));
            it = A().live.erase(it);
        }
    }
    for (auto& a : gone)
        for (const auto& buffer : a->buffers) FreeBuffer(buffer);
    if (commonBuffers) *commonBuffers = buffers;
    return count;
}

void CheckIoResourcesAtRemoval(PDEVICE_OBJECT pdo, const hw::Board* board)
{
    size_t buffers = 0;
    const size_t adapters = CountAdapters(pdo, &buffers, true);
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
    const size_t adapters = CountAdapters(nullptr, &buffers, true);
    const size_t mappings = CountMappings(nullptr, true);
    {
        std::lock_guard lock(A().mutex);
        A().grant = 0;
        A().failAfter = -1;
    }
    if (adapters + mappings == 0) return;
    ReportViolation(Violation::IoResourceLeakAtRemoval,
                    "at reset: " + std::to_string(mappings) + " memory mapping(s), " + std::to_string(adapters) +
                        " DMA adapter(s) and " + std::to_string(buffers) + " common buffer(s) still held");
}

}  // namespace kernel::internal

namespace kernel {

IoResourceCounts OutstandingIoResources()
{
    size_t buffers = 0;
    const size_t adapters = internal::CountAdapters(nullptr, &buffers, false);
    IoResourceCounts counts{internal::CountMappings(nullptr, false), adapters, buffers};
    internal::CountMdls(&counts);
    return counts;
}

void SetGrantedMapRegisters(ULONG count)
{
    std::lock_guard lock(internal::A().mutex);
    internal::A().grant = count;
}

void FailCommonBufferAfter(unsigned granted)
{
    std::lock_guard lock(internal::A().mutex);
    internal::A().failAfter = int(granted);
}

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
    if (PhysicalDeviceObject == nullptr || DeviceDescription == nullptr || NumberOfMapRegisters == nullptr) return nullptr;
    if (ShouldFail(kernel::Fault::DmaAdapter)) return nullptr;
    auto record = std::make_unique<Adapter>();
    record->adapter.Version = 1;
    record->adapter.Size = sizeof(DMA_ADAPTER);
    record->adapter.DmaOperations = &g_operations;
    record->description = *DeviceDescription;
    record->pdo = PhysicalDeviceObject;
    std::lock_guard lock(A().mutex);
    *NumberOfMapRegisters = A().grant != 0 ? A().grant : DeviceDescription->MaximumLength / kPage + 1;
    A().live.push_back(std::move(record));
    return &A().live.back()->adapter;
}
