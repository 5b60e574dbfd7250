// Simulated user processes and the probing of caller memory.
//
// A process owns real mappings (mmap) so that a driver can read and write the addresses a
// request block carries; each mapping's protection is also recorded, and the probes check a
// range against those records: the whole range must lie in mappings of the calling process
// with the asked access, below the process's user limit.
#include "Execution.h"
#include "IoInternal.h"

#include <algorithm>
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
    static Ids ids;
    return ids;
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
        for (const auto& [start, region] : regions_) munmap(reinterpret_cast<void*>(start), region.length);
        Ids& ids = ProcessIds();
        std::lock_guard lock(ids.mutex);
        ids.live.erase(ids.live.find(id_));
    }

    ULONG Id() const override { return id_; }
    bool Is32Bit() const override { return is32Bit_; }

    // Process exit, once: every request of its threads is cancelled and its handles closed.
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
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (is32Bit_ ? MAP_32BIT : 0);
        void* p = mmap(nullptr, length, ProtectionFlags(protection), flags, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (reinterpret_cast<uintptr_t>(p) + length > Limit()) {
            munmap(p, length);
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        regions_[reinterpret_cast<uintptr_t>(p)] = Region{length, protection};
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
        auto it = regions_.find(reinterpret_cast<uintptr_t>(address));
        if (it == regions_.end()) return;
        munmap(address, it->second.length);
        regions_.erase(it);
        version_.store(NextVersion(), std::memory_order_release);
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
        regions_[begin] = Region{bytes, protection};
        version_.store(NextVersion(), std::memory_order_release);
        return true;
    }

    ULONG_PTR Limit() const { return is32Bit_ ? kUserLimit32 : MmUserProbeAddress; }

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
    };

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
};

thread_local UserProcess::Seen UserProcess::t_seen[UserProcess::kSeen] = {};
thread_local unsigned UserProcess::t_nextSeen = 0;

// Throws unless the current process may access the whole range.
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
    if (!process || end < begin || end > process->Limit() || !process->Allows(begin, end, write))
        throw KernelException{STATUS_ACCESS_VIOLATION};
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

bool CallerMayAccess(const void* address, size_t length, bool write)
{
    if (length == 0) return true;
    const auto* process = static_cast<const UserProcess*>(CurrentProcess());   // the only kind there is
    const auto begin = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = begin + length;
    return process && end > begin && end <= process->Limit() && process->Allows(begin, end, write);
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
