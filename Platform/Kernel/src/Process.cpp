// Simulated user processes and the probing of caller memory.
//
// A process owns real mappings so that a driver can read and write the addresses a request
// block carries; each mapping's protection is also recorded, and the checks of caller memory
// read those records. Every process's memory lies in one of two ranges reserved at first use
// (one below 2 GiB for 32-bit processes), so that one comparison per range tells caller memory
// from the kernel's own. A process's pages are backed by a memory file of its own, so that the
// pages an MDL locks can be given a second, system-space view that stays valid after the
// process unmaps them or ends.
#include "Execution.h"
#include "IoInternal.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

ULONG_PTR MmUserProbeAddress = 0x7FFFFFFF0000;   // user limit of a 64-bit process

namespace kernel {

namespace {

constexpr ULONG_PTR kUserLimit32 = 0x7FFF0000;   // user limit of a 32-bit process
constexpr ULONG kFirstProcessId = 1000;

thread_local Process* t_current = nullptr;
thread_local ULONG t_acting = 0;   // ActingProcessScope

struct Ids {
    std::mutex mutex;
    std::multiset<ULONG> live;
    ULONG next = kFirstProcessId;
};
Ids& ProcessIds()
{
    static auto* ids = new Ids;   // never destroyed: reachable from exit hooks
    return *ids;
}

size_t PageSize()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

int ProtectionFlags(Protection protection)
{
    switch (protection) {
    case Protection::Read: return PROT_READ;
    case Protection::ReadWrite: return PROT_READ | PROT_WRITE;
    case Protection::None: break;
    }
    return PROT_NONE;
}

// One reserved range of the address space that processes' mappings are carved from, first fit.
class Arena {
public:
    Arena(size_t bytes, bool low)
    {
        // Shrinks the reservation until it fits (the range below 2 GiB is small and shared).
        for (; bytes >= (size_t(1) << 24); bytes /= 2) {
            void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (low ? MAP_32BIT : 0),
                           -1, 0);
            if (p == MAP_FAILED) continue;
            begin_ = reinterpret_cast<uintptr_t>(p);
            end_ = begin_ + bytes;
            free_[begin_] = bytes;
            return;
        }
    }
    uintptr_t Begin() const { return begin_; }
    uintptr_t End() const { return end_; }

    // A page-aligned range of `bytes` (a multiple of the page size); 0 when none is left.
    uintptr_t Take(size_t bytes)
    {
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second < bytes) continue;
            const uintptr_t at = it->first;
            const size_t rest = it->second - bytes;
            free_.erase(it);
            if (rest) free_[at + bytes] = rest;
            return at;
        }
        return 0;
    }
    // Gives a range back, reserved again with no access.
    void Give(uintptr_t at, size_t bytes)
    {
        mmap(reinterpret_cast<void*>(at), bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0);
        std::lock_guard lock(mutex_);
        auto next = free_.lower_bound(at);
        if (next != free_.end() && next->first == at + bytes) {
            bytes += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto previous = std::prev(next);
            if (previous->first + previous->second == at) {
                previous->second += bytes;
                return;
            }
        }
        free_[at] = bytes;
    }

private:
    std::mutex mutex_;
    std::map<uintptr_t, size_t> free_;   // start -> length
    uintptr_t begin_ = 0, end_ = 0;
};

// Bounds of the two ranges, for the checks that run on every copy (0 until reserved).
std::atomic<uintptr_t> g_lowBegin{0}, g_lowEnd{0}, g_highBegin{0}, g_highEnd{0};

struct Arenas {
    Arena low{size_t(1) << 28, true};    // 32-bit processes: below 2 GiB
    Arena high{size_t(1) << 36, false};  // 64-bit processes
    Arenas()
    {
        g_lowBegin.store(low.Begin());
        g_lowEnd.store(low.End());
        g_highBegin.store(high.Begin());
        g_highEnd.store(high.End());
    }
};
Arenas& TheArenas()
{
    static auto* arenas = new Arenas;   // processes may end at exit, after other statics
    return *arenas;
}

// The memory file behind one process's pages. Shared with the locks of its pages: a view of
// locked pages keeps working after the process unmapped them or ended.
struct Backing {
    int fd = -1;
    std::atomic<int> locks{0};   // locked ranges not yet unlocked: freed pages keep their content
    ~Backing()
    {
        if (fd >= 0) close(fd);
    }
};

// Pages of a process locked for an MDL: the pieces of its memory file they are, in order.
class ProcessPages final : public internal::LockedPages {
public:
    struct Piece {
        off_t offset;
        size_t length;
    };
    ProcessPages(std::shared_ptr<Backing> backing, std::vector<Piece> pieces)
        : backing_(std::move(backing)), pieces_(std::move(pieces))
    {
        for (const Piece& piece : pieces_) bytes_ += piece.length;
        backing_->locks.fetch_add(1);
    }
    ~ProcessPages() override { backing_->locks.fetch_sub(1); }

    void* MapView() override
    {
        if (pieces_.size() == 1)
            return Checked(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, backing_->fd, pieces_[0].offset));
        void* base = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        auto* at = static_cast<char*>(base);
        for (const Piece& piece : pieces_) {
            if (mmap(at, piece.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, backing_->fd, piece.offset) ==
                MAP_FAILED) {
                munmap(base, bytes_);
                return nullptr;
            }
            at += piece.length;
        }
        return base;
    }
    void UnmapView(void* view) override { munmap(view, bytes_); }

private:
    static void* Checked(void* p) { return p == MAP_FAILED ? nullptr : p; }

    std::shared_ptr<Backing> backing_;
    std::vector<Piece> pieces_;
    size_t bytes_ = 0;
};

uint64_t NextVersion()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

class UserProcess final : public Process {
public:
    UserProcess(bool is32Bit, ULONG id) : id_(id), is32Bit_(is32Bit) {}

    ~UserProcess() override
    {
        // A process that did not exit explicitly exits now, before its memory goes away.
        End();
        if (t_current == this) t_current = nullptr;
        for (const auto& [start, region] : regions_) Unmap(start, region);
        Ids& ids = ProcessIds();
        std::lock_guard lock(ids.mutex);
        ids.live.erase(ids.live.find(id_));
    }

    ULONG Id() const override { return id_; }
    bool Is32Bit() const override { return is32Bit_; }

    // Process exit, once: every request of its threads is cancelled and its handles closed.
    bool Ended() const { return ended_.load(); }
    size_t End()
    {
        if (ended_.exchange(true)) return 0;
        return internal::EndProcessIo(id_);
    }

    // Changes whenever a mapping is added, removed or changes its protection; no two processes
    // (even one made where another was) ever share a value.
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }

    void* Alloc(size_t bytes, Protection protection) override
    {
        const size_t length = (std::max<size_t>(bytes, 1) + PageSize() - 1) / PageSize() * PageSize();
        std::lock_guard lock(mutex_);
        if (!backing_) {
            auto backing = std::make_shared<Backing>();
            backing->fd = memfd_create("vanq-process", MFD_CLOEXEC);
            if (backing->fd < 0) return nullptr;
            backing_ = std::move(backing);
        }
        const off_t offset = fileBytes_;
        if (ftruncate(backing_->fd, offset + off_t(length)) != 0) return nullptr;
        const uintptr_t at = MyArena().Take(length);
        if (at == 0) return nullptr;
        void* p = mmap(reinterpret_cast<void*>(at), length, ProtectionFlags(protection), MAP_SHARED | MAP_FIXED,
                       backing_->fd, offset);
        if (p == MAP_FAILED || at + length > Limit()) {
            MyArena().Give(at, length);
            return nullptr;
        }
        fileBytes_ += off_t(length);
        regions_[at] = Region{length, protection, offset, at};
        version_.store(NextVersion(), std::memory_order_release);
        return p;
    }

    void Protect(void* address, Protection protection) override
    {
        std::lock_guard lock(mutex_);
        auto it = Containing(reinterpret_cast<uintptr_t>(address));
        if (it == regions_.end()) return;
        mprotect(reinterpret_cast<void*>(it->first), it->second.length, ProtectionFlags(protection));
        it->second.protection = protection;
        version_.store(NextVersion(), std::memory_order_release);
    }

    void Free(void* address) override
    {
        std::lock_guard lock(mutex_);
        const auto start = reinterpret_cast<uintptr_t>(address);
        auto it = regions_.find(start);
        if (it == regions_.end() || it->second.allocation != start) return;
        // The allocation's pieces, where its pages were given accesses of their own, follow it.
        while (it != regions_.end() && it->second.allocation == start) {
            Unmap(it->first, it->second);
            // Pages an MDL still locks keep their content for its system-space view; others go.
            if (it->second.offset >= 0 && backing_->locks.load() == 0)
                fallocate(backing_->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, it->second.offset,
                          off_t(it->second.length));
            it = regions_.erase(it);
        }
        version_.store(NextVersion(), std::memory_order_release);
    }

    bool ProtectPages(void* address, size_t bytes, Protection protection) override
    {
        const auto begin = reinterpret_cast<uintptr_t>(address);
        if (bytes == 0 || begin % PageSize() != 0 || bytes % PageSize() != 0 || begin + bytes < begin) return false;
        const uintptr_t end = begin + bytes;
        std::lock_guard lock(mutex_);
        for (uintptr_t at = begin; at < end;) {
            auto it = Containing(at);
            if (it == regions_.end()) return false;
            at = it->first + it->second.length;
        }
        SplitAt(begin);
        SplitAt(end);
        for (auto it = regions_.find(begin); it != regions_.end() && it->first < end; ++it) {
            if (it->second.offset >= 0)
                mprotect(reinterpret_cast<void*>(it->first), it->second.length, ProtectionFlags(protection));
            it->second.protection = protection;
        }
        version_.store(NextVersion(), std::memory_order_release);
        return true;
    }

    bool Adopt(void* address, size_t bytes, Protection protection) override
    {
        const auto begin = reinterpret_cast<uintptr_t>(address);
        if (bytes == 0 || begin % PageSize() != 0 || bytes % PageSize() != 0 || begin + bytes < begin ||
            begin + bytes > Limit())
            return false;
        std::lock_guard lock(mutex_);
        auto next = regions_.lower_bound(begin);
        if (next != regions_.end() && next->first < begin + bytes) return false;
        if (Containing(begin) != regions_.end()) return false;
        regions_[begin] = Region{bytes, protection, -1, begin};   // no memory file of ours behind it
        version_.store(NextVersion(), std::memory_order_release);
        return true;
    }

    // The pages of [begin, end) locked, when the whole range is mapped with the access; null
    // otherwise.
    std::unique_ptr<internal::LockedPages> Lock(uintptr_t begin, uintptr_t end, bool write) const
    {
        if (end <= begin || end > Limit()) return nullptr;
        const uintptr_t first = begin / PageSize() * PageSize();
        const uintptr_t last = (end + PageSize() - 1) / PageSize() * PageSize();
        std::lock_guard lock(mutex_);
        std::vector<ProcessPages::Piece> pieces;
        bool shared = false;   // memory shared with another program, which has no file of ours
        auto it = Containing(first);
        for (uintptr_t at = first; at < last;) {
            if (it == regions_.end() || it->first > at) return nullptr;
            const Protection p = it->second.protection;
            if (p == Protection::None || (write && p != Protection::ReadWrite)) return nullptr;
            const uintptr_t stop = std::min<uintptr_t>(last, it->first + it->second.length);
            if (it->second.offset < 0)
                shared = true;
            else
                pieces.push_back({it->second.offset + off_t(at - it->first), size_t(stop - at)});
            at = stop;
            ++it;
        }
        // One view covers the range: all of it shared memory, or all of it ours.
        if (shared) return pieces.empty() ? AdoptedPages(first, last) : nullptr;
        return std::make_unique<ProcessPages>(backing_, std::move(pieces));
    }

    ULONG_PTR Limit() const { return is32Bit_ ? kUserLimit32 : MmUserProbeAddress; }

    // True when [begin, end) lies in the process's user space: the range its mappings come from,
    // below its user limit. Whether the pages there are mapped is another matter.
    bool InUserSpace(uintptr_t begin, uintptr_t end) const
    {
        const Arena& arena = MyArena();
        if (begin >= end || end > Limit()) return false;
        if (begin >= arena.Begin() && end <= arena.End()) return true;
        // Memory shared with another program lies where that program mapped it.
        std::lock_guard lock(mutex_);
        auto it = Containing(begin);
        while (begin < end) {
            if (it == regions_.end() || it->first > begin || it->second.offset >= 0) return false;
            begin = it->first + it->second.length;
            ++it;
        }
        return true;
    }

    // True when [begin, end) lies in consecutive regions that all allow the access. The
    // mapping that served the thread's last checks answers without the lock while the
    // mappings have not changed since (a request checks the same blocks over and over).
    bool Allows(uintptr_t begin, uintptr_t end, bool write) const
    {
        const uint64_t version = Version();
        for (const Seen& seen : t_seen)
            if (seen.process == this && seen.version == version && begin >= seen.begin && end <= seen.end &&
                (!write || seen.writable))
                return true;
        std::lock_guard lock(mutex_);
        const auto first = Containing(begin);
        if (first != regions_.end() && end <= first->first + first->second.length &&
            first->second.protection != Protection::None) {
            Seen& slot = t_seen[t_nextSeen++ % kSeen];
            slot = Seen{this, version_.load(std::memory_order_relaxed), first->first,
                        first->first + first->second.length, first->second.protection == Protection::ReadWrite};
        }
        auto it = Containing(begin);
        while (begin < end) {
            if (it == regions_.end() || it->first > begin) return false;
            const Protection p = it->second.protection;
            if (p == Protection::None || (write && p != Protection::ReadWrite)) return false;
            begin = it->first + it->second.length;
            ++it;
        }
        return true;
    }

private:
    struct Region {
        size_t length;
        Protection protection;
        off_t offset;            // in the memory file; -1 for memory shared with another program
        uintptr_t allocation;    // where the Alloc or Adopt it came from begins
    };

    // Under mutex_: the mapping that holds `at` becomes two, split there (pages of one mapping
    // may then have accesses of their own).
    void SplitAt(uintptr_t at)
    {
        auto it = Containing(at);
        if (it == regions_.end() || it->first == at) return;
        Region tail = it->second;
        const size_t head = at - it->first;
        tail.length -= head;
        if (tail.offset >= 0) tail.offset += off_t(head);
        it->second.length = head;
        regions_[at] = tail;
    }

    Arena& MyArena() const { return is32Bit_ ? TheArenas().low : TheArenas().high; }

    // A region's mapping goes: back to the arena, or (memory shared with another program)
    // unmapped where it lies.
    void Unmap(uintptr_t start, const Region& region) const
    {
        if (region.offset >= 0)
            MyArena().Give(start, region.length);
        else
            munmap(reinterpret_cast<void*>(start), region.length);
    }

    // Memory shared with another program is mapped in this program already, outside every
    // process's range: its own address serves as the system-space view.
    static std::unique_ptr<internal::LockedPages> AdoptedPages(uintptr_t first, uintptr_t last)
    {
        class Shared final : public internal::LockedPages {
        public:
            explicit Shared(void* start) : start_(start) {}
            void* MapView() override { return start_; }
            void UnmapView(void*) override {}

        private:
            void* start_;
        };
        (void)last;
        return std::make_unique<Shared>(reinterpret_cast<void*>(first));
    }

    std::map<uintptr_t, Region>::const_iterator Containing(uintptr_t address) const
    {
        auto it = regions_.upper_bound(address);
        if (it == regions_.begin()) return regions_.end();
        --it;
        return address < it->first + it->second.length ? it : regions_.end();
    }
    std::map<uintptr_t, Region>::iterator Containing(uintptr_t address)
    {
        auto c = std::as_const(*this).Containing(address);
        return c == regions_.cend() ? regions_.end() : regions_.find(c->first);
    }

    // One mapping a thread found readable, and whether it is writable too, as of `version`.
    struct Seen {
        const UserProcess* process;
        uint64_t version;
        uintptr_t begin, end;
        bool writable;
    };
    static constexpr unsigned kSeen = 4;
    static thread_local Seen t_seen[kSeen];
    static thread_local unsigned t_nextSeen;

    const ULONG id_;
    const bool is32Bit_;
    std::atomic<bool> ended_{false};
    std::atomic<uint64_t> version_{NextVersion()};
    mutable std::mutex mutex_;
    std::map<uintptr_t, Region> regions_;
    std::shared_ptr<Backing> backing_;   // made at the first mapping
    off_t fileBytes_ = 0;                // of the memory file, which only grows (freed pages are holes)
};

thread_local UserProcess::Seen UserProcess::t_seen[UserProcess::kSeen] = {};
thread_local unsigned UserProcess::t_nextSeen = 0;

// The documented checks of a probe: alignment, then the range against the process's user
// space (the kernel's own memory lies outside it). A write probe also touches each page for
// writing.
void Probe(const volatile void* address, SIZE_T length, ULONG alignment, bool write)
{
    if (length == 0) return;
    if (KeGetCurrentIrql() > APC_LEVEL)
        internal::ReportViolation(Violation::WrongIrql,
                                  exec::Format("%s at IRQL %u: caller memory is reachable only at PASSIVE_LEVEL",
                                               write ? "ProbeForWrite" : "ProbeForRead", KeGetCurrentIrql()));
    const auto begin = reinterpret_cast<uintptr_t>(address);
    if (alignment > 1 && begin % alignment) throw KernelException{STATUS_DATATYPE_MISALIGNMENT};
    const uintptr_t end = begin + length;
    const auto* process = static_cast<const UserProcess*>(CurrentProcess());   // the only kind there is
    if (!process || !process->InUserSpace(begin, end)) throw KernelException{STATUS_ACCESS_VIOLATION};
    if (write && !process->Allows(begin, end, true)) throw KernelException{STATUS_ACCESS_VIOLATION};
}

}  // namespace

std::shared_ptr<Process> CreateProcess(bool is32Bit, ULONG id)
{
    Ids& ids = ProcessIds();
    {
        std::lock_guard lock(ids.mutex);
        if (id == 0) {
            while (ids.live.count(ids.next)) ids.next += 4;
            id = ids.next;
            ids.next += 4;
        }
        ids.live.insert(id);
    }
    return std::make_shared<UserProcess>(is32Bit, id);
}

ProcessScope::ProcessScope(Process& process) : previous_(t_current)
{
    t_current = &process;
}

ProcessScope::~ProcessScope()
{
    t_current = previous_;
}

Process* CurrentProcess()
{
    return t_current;
}

size_t EndProcess(Process& process)
{
    auto* user = dynamic_cast<UserProcess*>(&process);
    return user ? user->End() : 0;
}

namespace internal {

bool CallerProcessEnded()
{
    const auto* process = static_cast<const UserProcess*>(CurrentProcess());
    return process != nullptr && process->Ended();
}

bool CallerMayAccess(const void* address, size_t length, bool write)
{
    if (length == 0) return true;
    const auto* process = static_cast<const UserProcess*>(CurrentProcess());   // the only kind there is
    const auto begin = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = begin + length;
    return process && end > begin && end <= process->Limit() && process->Allows(begin, end, write);
}

bool IsCallerMemory(const void* address, size_t length)
{
    const auto begin = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = begin + length;
    const auto overlaps = [&](const std::atomic<uintptr_t>& low, const std::atomic<uintptr_t>& high) {
        return begin < high.load(std::memory_order_relaxed) && end > low.load(std::memory_order_relaxed);
    };
    return length && (overlaps(g_highBegin, g_highEnd) || overlaps(g_lowBegin, g_lowEnd));
}

bool MayTouchCallerMemory(const void* address, size_t length, bool write, const char* routine)
{
    const auto* process = static_cast<const UserProcess*>(CurrentProcess());   // the only kind there is
    const KIRQL irql = KeGetCurrentIrql();
    if (!process || irql > APC_LEVEL) {
        ReportViolation(Violation::CallerMemoryOutOfContext,
                        exec::Format("%s of caller memory at %p (%zu bytes) %s: it is reachable only in its "
                                     "process's context at or below APC_LEVEL",
                                     routine, address, length,
                                     irql > APC_LEVEL ? exec::Format("at IRQL %u", irql).c_str() : "on a thread of no process"));
        return false;
    }
    const auto begin = reinterpret_cast<uintptr_t>(address);
    if (begin + length < begin || begin + length > process->Limit() || !process->Allows(begin, begin + length, write))
        throw KernelException{STATUS_ACCESS_VIOLATION};
    return true;
}

std::unique_ptr<LockedPages> LockCallerPages(const void* address, size_t length, bool write)
{
    const auto* process = static_cast<const UserProcess*>(CurrentProcess());   // the only kind there is
    const auto begin = reinterpret_cast<uintptr_t>(address);
    if (!process || length == 0) return nullptr;
    return process->Lock(begin, begin + length, write);
}

ActingProcessScope::ActingProcessScope(ULONG processId) : previous_(t_acting)
{
    t_acting = processId;
}

ActingProcessScope::~ActingProcessScope()
{
    t_acting = previous_;
}

ULONG CurrentProcessId()
{
    if (t_current) return t_current->Id();
    return t_acting ? t_acting : kSystemProcessId;
}

void ResetProcesses()
{
    Ids& ids = ProcessIds();
    std::lock_guard lock(ids.mutex);
    ids.next = kFirstProcessId;
}

}  // namespace internal

}  // namespace kernel

VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    kernel::Probe(Address, Length, Alignment, false);
}

VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    kernel::Probe(Address, Length, Alignment, true);
}

HANDLE PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(ULONG_PTR(kernel::internal::CurrentProcessId()));
}
