// Fault injection: a test arms a count per kind of operation; each such operation consumes
// one and fails while the count lasts.

#include "KernelInternal.h"

#include <array>
#include <atomic>

namespace kernel {

namespace {

constexpr size_t kFaultKinds = 16;
static_assert(size_t(Fault::MdlMapping) < kFaultKinds);

std::array<std::atomic<int>, kFaultKinds>& Counts()
{
    static std::array<std::atomic<int>, kFaultKinds> counts{};
    return counts;
}

std::atomic<ULONG> g_failTag{0};
std::atomic<int> g_failTagCount{0};

}  // namespace

void FailNextPoolWithTag(ULONG tag, int count)
{
    g_failTagCount.store(0);
    g_failTag.store(tag);
    g_failTagCount.store(count > 0 ? count : 0);
}

void FailNext(Fault fault, int count)
{
    Counts()[size_t(fault)].store(count > 0 ? count : 0);
}

void ClearFaults()
{
    for (auto& count : Counts()) count.store(0);
    g_failTagCount.store(0);
}

namespace internal {

bool ShouldFail(Fault fault)
{
    auto& count = Counts()[size_t(fault)];
    int left = count.load();
    while (left > 0)
        if (count.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

bool ShouldFailPoolTag(ULONG tag)
{
    if (g_failTag.load() != tag) return false;
    int left = g_failTagCount.load();
    while (left > 0)
        if (g_failTagCount.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace internal

}  // namespace kernel
