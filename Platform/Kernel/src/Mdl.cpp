// Memory descriptor lists: allocation, locking of caller pages and their system-space views.
//
// An MDL of caller memory locks the pages it describes in the calling process; the view that
// MmMapLockedPagesSpecifyCache makes is a second mapping of the same pages, outside every
// process, so a DPC may use it while the MDL stays locked. An MDL of the kernel's own memory
// (pool, a kernel caller's buffer) needs no view: its address is valid everywhere.
#include "Execution.h"
#include "IoInternal.h"
#include "IoResources.h"

#include <atomic>
#include <memory>
#include <new>

namespace kernel::internal {

namespace {

struct MdlState {
    std::unique_ptr<LockedPages> pages;   // caller pages while locked
    void* view = nullptr;                 // page-aligned system-space view of them
};

std::atomic<uint64_t> g_mdls{0}, g_locked{0}, g_views{0};

MdlState& StateOf(PMDL mdl)
{
    return *static_cast<MdlState*>(mdl->KernelPrivate);
}

// True for an MDL this kernel allocated; reports the misuse otherwise.
bool Ours(PMDL mdl, const char* routine)
{
    if (mdl && mdl->KernelPrivate) return true;
    ReportViolation(Violation::IoResourceMisuse,
                    exec::Format("%s: %p is no MDL IoAllocateMdl gave", routine, static_cast<void*>(mdl)));
    return false;
}

void EndView(PMDL mdl)
{
    MdlState& state = StateOf(mdl);
    if (!state.view) return;
    state.pages->UnmapView(state.view);
    state.view = nullptr;
    g_views.fetch_sub(1, std::memory_order_relaxed);
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = nullptr;
}

}  // namespace

void CountMdls(IoResourceCounts* counts)
{
    counts->mdls = g_mdls.load();
    counts->lockedMdls = g_locked.load();
    counts->systemViews = g_views.load();
}

}  // namespace kernel::internal

using namespace kernel;
using namespace kernel::internal;

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp)
{
    (void)ChargeQuota;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
    if (Length == 0 || ShouldFail(Fault::MdlAllocation)) return nullptr;
    auto* state = new (std::nothrow) MdlState;
    auto* mdl = new (std::nothrow) MDL{};
    if (!state || !mdl) {
        delete state;
        delete mdl;
        return nullptr;
    }
    mdl->Size = SHORT(sizeof(MDL));
    mdl->StartVa = PAGE_ALIGN(VirtualAddress);
    mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    mdl->ByteCount = Length;
    mdl->KernelPrivate = state;
    g_mdls.fetch_add(1, std::memory_order_relaxed);
    if (Irp) {
        if (!SecondaryBuffer) {
            Irp->MdlAddress = mdl;
        } else {
            PMDL* last = &Irp->MdlAddress;
            while (*last) last = &(*last)->Next;
            *last = mdl;
        }
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl)
{
    if (!Mdl || !Ours(Mdl, "IoFreeMdl")) return;
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("IoFreeMdl of MDL %p, whose pages are still locked", static_cast<void*>(Mdl)));
        MmUnlockPages(Mdl);
    }
    delete &StateOf(Mdl);
    Mdl->KernelPrivate = nullptr;
    delete Mdl;
    g_mdls.fetch_sub(1, std::memory_order_relaxed);
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation)
{
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmProbeAndLockPages")) throw KernelException{STATUS_ACCESS_VIOLATION};
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmProbeAndLockPages of MDL %p, whose pages are locked already",
                                     static_cast<void*>(mdl)));
        return;
    }
    const void* address = MmGetMdlVirtualAddress(mdl);
    // A user-mode request's buffer is caller memory wherever it lies (memory shared with
    // another program lies outside the processes' ranges).
    if (IsCallerMemory(address, mdl->ByteCount) || AccessMode == UserMode) {
        // Caller pages are reachable only in their process, where they may be paged.
        exec::RequireIrqlAtMost(APC_LEVEL, "MmProbeAndLockPages of caller memory");
        auto pages = LockCallerPages(address, mdl->ByteCount, Operation != IoReadAccess);
        if (!pages) throw KernelException{STATUS_ACCESS_VIOLATION};
        StateOf(mdl).pages = std::move(pages);
    } else {
        exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");   // the kernel's own memory
    }
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    g_locked.fetch_add(1, std::memory_order_relaxed);
}

VOID MmUnlockPages(PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmUnlockPages")) return;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages");
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmUnlockPages of MDL %p, whose pages are not locked", static_cast<void*>(mdl)));
        return;
    }
    EndView(mdl);
    StateOf(mdl).pages.reset();
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
    g_locked.fetch_sub(1, std::memory_order_relaxed);
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmBuildMdlForNonPagedPool")) return;
    if (IsCallerMemory(MmGetMdlVirtualAddress(mdl), mdl->ByteCount)) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmBuildMdlForNonPagedPool of MDL %p, which describes caller memory",
                                     static_cast<void*>(mdl)));
        return;
    }
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
                                   PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG Priority)
{
    (void)CacheType;
    (void)RequestedAddress;
    (void)BugCheckOnFailure;
    (void)Priority;
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmMapLockedPagesSpecifyCache")) return nullptr;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache");
    if (AccessMode != KernelMode) return nullptr;   // views into a process are not made here
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmMapLockedPagesSpecifyCache of MDL %p, whose pages are not locked",
                                     static_cast<void*>(mdl)));
        return nullptr;
    }
    if (ShouldFail(Fault::MdlMapping)) return nullptr;
    MdlState& state = StateOf(mdl);
    // Kernel memory locked for a kernel caller is valid everywhere as it is.
    if (!state.pages) return MmGetMdlVirtualAddress(mdl);
    state.view = state.pages->MapView();
    if (!state.view) return nullptr;
    g_views.fetch_add(1, std::memory_order_relaxed);
    mdl->MappedSystemVa = static_cast<char*>(state.view) + mdl->ByteOffset;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmUnmapLockedPages")) return;
    if (!(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) return;   // a kernel buffer's own address
    if (BaseAddress != mdl->MappedSystemVa) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmUnmapLockedPages of %p, which is not MDL %p's view", BaseAddress,
                                     static_cast<void*>(mdl)));
        return;
    }
    EndView(mdl);
}
