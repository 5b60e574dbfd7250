// Memory descriptor lists: allocation, locking of caller pages and their system-space views.
//
// An MDL of caller memory locks the pages it describes in the calling process; the view that
// MmMapLockedPagesSpecifyCache makes is a second mapping of the same pages, outside every
// process, so a DPC may use it while the MDL stays locked. An MDL of the kernel's own memory
// (pool, a kernel caller's buffer) needs no view: its address is valid everywhere.
#include "Execution.h"
#include "IoInternal.h"
#include "IoResources.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <memory>
#include <new>

namespace kernel::internal {

namespace {

// MDL fields hold what drivers see; this state, reached through KernelPrivate, holds what the
// kernel must release. The two are created and deleted together by IoAllocateMdl and IoFreeMdl. A
// locked MDL whose pages pointer is null describes the kernel's own memory, and the routines below
// rely on that to tell the two kinds of lock apart.
struct MdlState {
    std::unique_ptr<LockedPages> pages;   // caller pages while locked
    void* view = nullptr;                 // page-aligned system-space view of them
    // Made by MdlDmaAddress on first use and kept until MmUnlockPages, so a driver that unmaps its
    // own view does not take this one away.
    void* dmaView = nullptr;              // the adapters' own view of them (not counted)
    std::vector<PFN_NUMBER> frames;       // while the MDL describes pages
    // Not owned: the source MDL has to outlive the partial one, since MdlDmaAddress and
    // MdlLockedForReading follow this pointer.
    PMDL source = nullptr;                // of a partial MDL: whose pages it describes
    bool forReading = false;              // caller pages locked for reading only
};

// Counts for CountMdls only; no other data is published through them, so relaxed updates are
// enough.
std::atomic<uint64_t> g_mdls{0}, g_locked{0}, g_views{0};
std::atomic<PFN_NUMBER> g_nextFrame{0x10000};
// One lock for the dmaView of every MDL, held while such a view is made or unmapped.
std::mutex g_dmaViewMutex;

// Frames for the pages the MDL spans. Two apart, so that no page lies next to its neighbour
// and a transfer that takes a buffer for one run shows.
void AssignFrames(PMDL mdl)
{
    MdlState& state = *static_cast<MdlState*>(mdl->KernelPrivate);
    // The byte offset counts towards the span: with 4 KB pages, 0x20 bytes starting at offset
    // 0xFF0 touch two pages, not one.
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    // Reserves the whole range in one atomic step, so concurrent callers get separate frames. Two
    // pages starting from 0x10000 get 0x10000 and 0x10002, and the next MDL starts at 0x10004.
    const PFN_NUMBER first = g_nextFrame.fetch_add(2 * PFN_NUMBER(pages), std::memory_order_relaxed);
    state.frames.resize(pages);
    for (ULONG i = 0; i < pages; ++i) state.frames[i] = first + 2 * i;
}

// Makes no check, so callers test KernelPrivate or call Ours first.
MdlState& StateOf(PMDL mdl)
{
    return *static_cast<MdlState*>(mdl->KernelPrivate);
}

// True for an MDL this kernel allocated; reports the misuse otherwise.
bool Ours(PMDL mdl, const char* routine)
{
    // A non-null KernelPrivate is the whole test; a null MDL fails it too and is reported.
    if (mdl && mdl->KernelPrivate) return true;
    ReportViolation(Violation::IoResourceMisuse,
                    exec::Format("%s: %p is no MDL IoAllocateMdl gave", routine, static_cast<void*>(mdl)));
    return false;
}

// Must run while state.pages is still set, because the view is unmapped through it. Addresses that
// MdlDmaAddress returned end with the view.
void EndDmaView(PMDL mdl)
{
    MdlState& state = StateOf(mdl);
    std::lock_guard lock(g_dmaViewMutex);
    if (state.dmaView) state.pages->UnmapView(state.dmaView);
    state.dmaView = nullptr;
}

// Does nothing without a view, so MmUnlockPages can call it unconditionally. Clearing the flag and
// the address together lets a later map call make a new view instead of returning the old address.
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

// Turns an address inside the MDL into one an adapter can use outside the calling process. Kernel
// memory is returned unchanged, while locked caller pages are reached through the shared DMA view.
// Null means the range is not covered, the pages are not locked or the view could not be made.
void* MdlDmaAddress(PMDL mdl, const void* address, size_t length)
{
    if (!mdl || !mdl->KernelPrivate) return nullptr;
    const auto within = [](PMDL m, const void* a, size_t n) {
        const auto begin = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(m));
        const auto at = reinterpret_cast<uintptr_t>(a);
        // The order keeps the unsigned arithmetic from wrapping: the offset is taken only once at
        // >= begin, and the length is compared with what remains rather than added to the address.
        // For 0x300 bytes, offset 0x200 leaves room for at most 0x100.
        return at >= begin && at - begin <= m->ByteCount && n <= m->ByteCount - (at - begin);
    };
    if (!within(mdl, address, length)) return nullptr;
    // A partial MDL has no lock or view of its own, so the flags and pages of its source decide,
    // and the range is checked against the source's bounds as well.
    if (PMDL source = StateOf(mdl).source) {
        if (!(mdl->MdlFlags & MDL_PARTIAL)) return nullptr;
        mdl = source;   // its pages
        if (!within(mdl, address, length)) return nullptr;
    }
    if (mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) return const_cast<void*>(address);
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) return nullptr;
    MdlState& state = StateOf(mdl);
    if (!state.pages) return const_cast<void*>(address);   // the kernel's own memory
    std::lock_guard lock(g_dmaViewMutex);
    // Under the lock, so that two transfers starting together share one view. A failure leaves the
    // field null, and the next call tries again.
    if (!state.dmaView) state.dmaView = state.pages->MapView();
    if (!state.dmaView) return nullptr;
    // The view starts at the page boundary StartVa, so the distance is measured from there and not
    // from the buffer's first byte: with StartVa 0x5000, address 0x5234 becomes view + 0x234.
    return static_cast<char*>(state.dmaView) + (reinterpret_cast<uintptr_t>(address) -
                                                reinterpret_cast<uintptr_t>(mdl->StartVa));
}

bool MdlLockedForReading(PMDL mdl)
{
    if (!mdl || !mdl->KernelPrivate) return false;
    if (PMDL source = StateOf(mdl).source) mdl = source;
    // The lock flag is needed too, because MmUnlockPages leaves forReading as it was.
    return mdl->KernelPrivate && (mdl->MdlFlags & MDL_PAGES_LOCKED) && StateOf(mdl).forReading;
}

// Each count is loaded on its own, so the three need not belong to one instant while other threads
// work.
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
    // Either allocation may have failed alone; deleting the null one does nothing.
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
        // A primary MDL replaces Irp->MdlAddress without looking at what was there; a secondary
        // one goes to the end of the chain.
        if (!SecondaryBuffer) {
            Irp->MdlAddress = mdl;
        } else {
            // Walking the links rather than the MDLs makes an empty chain no special case: the
            // first link is then Irp->MdlAddress itself.
            PMDL* last = &Irp->MdlAddress;
            while (*last) last = &(*last)->Next;
            *last = mdl;
        }
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl)
{
    // Null is tested before Ours, so freeing null is silent and not reported as misuse.
    if (!Mdl || !Ours(Mdl, "IoFreeMdl")) return;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeMdl");
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("IoFreeMdl of MDL %p, whose pages are still locked", static_cast<void*>(Mdl)));
        // After the report the pages are unlocked all the same, so that the views, the pages and
        // the locked count do not outlive the MDL.
        MmUnlockPages(Mdl);
    }
    delete &StateOf(Mdl);
    Mdl->KernelPrivate = nullptr;
    delete Mdl;
    g_mdls.fetch_sub(1, std::memory_order_relaxed);
}

// Failure is raised as a KernelException, since there is no return value; a driver has to call
// this inside an exception handler.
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
        // Every operation other than IoReadAccess asks for write access.
        auto pages = LockCallerPages(address, mdl->ByteCount, Operation != IoReadAccess);
        if (!pages) throw KernelException{STATUS_ACCESS_VIOLATION};
        // Stored only once the lock has succeeded, so a throw leaves the MDL unlocked and the
        // counts unchanged.
        StateOf(mdl).pages = std::move(pages);
        StateOf(mdl).forReading = Operation == IoReadAccess;
    } else {
        exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");   // the kernel's own memory
    }
    // Set for kernel memory as well, where pages stays null, so both kinds need a matching
    // MmUnlockPages.
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    AssignFrames(mdl);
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
    // Both views go before pages.reset(), because they are unmapped through that object.
    EndView(mdl);
    EndDmaView(mdl);
    StateOf(mdl).pages.reset();
    StateOf(mdl).frames.clear();
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
    g_locked.fetch_sub(1, std::memory_order_relaxed);
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmBuildMdlForNonPagedPool")) return;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "MmBuildMdlForNonPagedPool");
    if (IsCallerMemory(MmGetMdlVirtualAddress(mdl), mdl->ByteCount)) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmBuildMdlForNonPagedPool of MDL %p, which describes caller memory",
                                     static_cast<void*>(mdl)));
        return;
    }
    // MDL_MAPPED_TO_SYSTEM_VA stays clear: this address is no view, so MmUnmapLockedPages leaves
    // it alone. Nor is the MDL marked locked, so it needs no unlock.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    AssignFrames(mdl);
}

PPFN_NUMBER MmGetMdlPfnArray(PMDL Mdl)
{
    if (!Ours(Mdl, "MmGetMdlPfnArray")) return nullptr;
    MdlState& state = StateOf(Mdl);
    // Points into the MDL's own vector, so it is valid only until the pages are unlocked, the
    // frames are assigned anew or the MDL is freed.
    return state.frames.empty() ? nullptr : state.frames.data();
}

VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length)
{
    if (!Ours(SourceMdl, "IoBuildPartialMdl") || !Ours(TargetMdl, "IoBuildPartialMdl")) return;
    const auto begin = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(SourceMdl));
    const auto at = reinterpret_cast<uintptr_t>(VirtualAddress);
    // Zero means the rest of the source: for a source of 0x300 bytes, a start at offset 0x100
    // gives 0x200. A start past the end gives 0 through std::min instead of wrapping, and the next
    // check rejects it.
    if (Length == 0 && at >= begin) Length = ULONG(begin + SourceMdl->ByteCount - std::min(at, begin + SourceMdl->ByteCount));
    if (at < begin || at - begin > SourceMdl->ByteCount || Length > SourceMdl->ByteCount - (at - begin) ||
        ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length) >
            ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(TargetMdl), TargetMdl->ByteCount)) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("IoBuildPartialMdl: %u byte(s) at %p lie outside source MDL %p or exceed "
                                     "what target MDL %p was allocated for",
                                     Length, VirtualAddress, static_cast<void*>(SourceMdl), static_cast<void*>(TargetMdl)));
        return;
    }
    MdlState& source = StateOf(SourceMdl);
    MdlState& target = StateOf(TargetMdl);
    TargetMdl->StartVa = PAGE_ALIGN(VirtualAddress);
    TargetMdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    TargetMdl->ByteCount = Length;
    // Replaces the target's flags as a whole. The lock flag is not carried over: the source keeps
    // the lock and is the one to unlock.
    TargetMdl->MdlFlags = SHORT(MDL_PARTIAL | (SourceMdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL));
    target.source = SourceMdl;
    // Index of the range's first page among the source's frames: with 4 KB pages, StartVa 0x10000
    // and address 0x12340 give 2.
    const size_t firstPage = (at >> PAGE_SHIFT) - (reinterpret_cast<uintptr_t>(SourceMdl->StartVa) >> PAGE_SHIFT);
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
    target.frames.clear();
    for (ULONG i = 0; i < pages && firstPage + i < source.frames.size(); ++i)
        target.frames.push_back(source.frames[firstPage + i]);
    if (SourceMdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) TargetMdl->MappedSystemVa = VirtualAddress;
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
    // Mapping again returns the same address and makes no second view, so a single unmap ends it
    // for every user.
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmMapLockedPagesSpecifyCache of MDL %p, whose pages are not locked",
                                     static_cast<void*>(mdl)));
        return nullptr;
    }
    // Comes after the checks, so misuse is still reported, and an existing view still returned,
    // when a failure is being simulated.
    if (ShouldFail(Fault::MdlMapping)) return nullptr;
    MdlState& state = StateOf(mdl);
    // Kernel memory locked for a kernel caller is valid everywhere as it is.
    if (!state.pages) return MmGetMdlVirtualAddress(mdl);
    state.view = state.pages->MapView();
    if (!state.view) return nullptr;
    g_views.fetch_add(1, std::memory_order_relaxed);
    // The view is page-aligned; adding ByteOffset leads to the buffer's first byte, so offset
    // 0x234 gives view + 0x234.
    mdl->MappedSystemVa = static_cast<char*>(state.view) + mdl->ByteOffset;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!Ours(mdl, "MmUnmapLockedPages")) return;
    if (!(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) return;   // a kernel buffer's own address
    // The address must be exactly the one the map call returned, including the byte offset; on a
    // mismatch the view stays.
    if (BaseAddress != mdl->MappedSystemVa) {
        ReportViolation(Violation::IoResourceMisuse,
                        exec::Format("MmUnmapLockedPages of %p, which is not MDL %p's view", BaseAddress,
                                     static_cast<void*>(mdl)));
        return;
    }
    EndView(mdl);
}
