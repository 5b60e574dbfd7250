// Memory windows bound to boards, and the host memory boards reach by DMA.
#include "Hardware/MemorySpace.h"

#include "Inside.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace hw {

namespace {

// Slots are entered by marking them in a cell of the thread (Inside.h) or, nested deeper than
// the cells go, by counting in `users`; unbinding waits for both.
template <typename Slot>
void LeaveSlot(Slot& slot)
{
    // Leave answers false when the thread's innermost access was counted instead of marked, so
    // users goes down only for an access that Enter had counted.
    if (!inside::Leave()) slot.users.fetch_sub(1, std::memory_order_release);
}

// An access that marks the slot after end went to 0 fails Enter's second check and leaves again,
// so both waits depend only on accesses that were inside before.
template <typename Slot>
void WaitForAccesses(Slot& slot)   // after `end` went to 0
{
    inside::WaitUntilLeft(&slot);
    while (slot.users.load() != 0) std::this_thread::yield();   // accesses already inside end soon
}

// Read and Write call this before Enter, so a bad width throws while there is no mark or count to
// take back.
uint32_t WidthMask(unsigned width)
{
    switch (width) {
    case 1: return 0xFFu;
    case 2: return 0xFFFFu;
    case 4: return 0xFFFFFFFFu;
    default: throw std::invalid_argument("memory access width must be 1, 2 or 4, not " + std::to_string(width));
    }
}

}  // namespace

MemorySpace& MemorySpace::Instance()
{
    static MemorySpace space;
    return space;
}

// Puts the half-open window from base to base + length into the first free slot; a slot is free
// when its end is 0. Every check comes before the first store, so a Bind that throws leaves the
// table as it was.
void MemorySpace::Bind(uint64_t base, uint32_t length, Board* board, unsigned windowIndex)
{
    if (board == nullptr) throw std::invalid_argument("MemorySpace::Bind: no board");
    if (length == 0) throw std::invalid_argument("MemorySpace::Bind: empty window");
    // A window ending exactly at 2^64 is refused too: its end would wrap to 0, which stands for a
    // free slot.
    if (base + length < base) throw std::invalid_argument("MemorySpace::Bind: window runs past 2^64");
    const uint64_t end = base + length;

    std::lock_guard lock(mutex_);
    Slot* free = nullptr;
    // The scan goes on past the first free slot, since an overlapping window may sit in a later
    // one. Windows that only touch are allowed: with 0x1000 to 0x2000 bound, a base of 0x2000
    // passes because base < e is false.
    for (Slot& slot : slots_) {
        const uint64_t e = slot.end.load();
        if (e == 0) {
            if (free == nullptr) free = &slot;
        } else if (slot.begin.load() < end && base < e) {
            throw std::invalid_argument("MemorySpace::Bind: window overlaps a bound window");
        }
    }
    if (free == nullptr) throw std::length_error("MemorySpace::Bind: every window slot is taken");
    // These relaxed stores must come before the release store of end: Enter's acquire load of end
    // pairs with it, so a reader that finds end set also finds the board, window and begin that
    // belong to it.
    free->board.store(board, std::memory_order_relaxed);
    free->window.store(windowIndex, std::memory_order_relaxed);
    free->begin.store(base, std::memory_order_relaxed);
    free->end.store(end, std::memory_order_release);   // readers see the slot from here on
}

void MemorySpace::UnbindBoard(const Board* board)
{
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.end.load() == 0 || slot.board.load() != board) continue;
        // begin and board keep their values until the wait is over, because an access that passed
        // Enter's check just before still loads board from the slot. The mutex stays held
        // meanwhile, so no Bind can reuse the slot early.
        slot.end.store(0);
        WaitForAccesses(slot);
        slot.begin.store(0);
        slot.board.store(nullptr);
    }
}

void MemorySpace::Clear()
{
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.end.exchange(0) != 0) WaitForAccesses(slot);
        slot.begin.store(0);
        slot.board.store(nullptr);
    }
    unclaimed_.store(0);
}

// Finds the window of an access and enters it without taking the mutex. A Target with a slot must
// be given back through LeaveSlot, also when the board throws; one without a slot is already
// counted as unclaimed. An access that crosses a window's end is unclaimed as a whole: 4 bytes at
// 0x10FE would reach 0x1102 in a window ending at 0x1100.
MemorySpace::Target MemorySpace::Enter(uint64_t address, unsigned width)
{
    for (Slot& slot : slots_) {
        const uint64_t end = slot.end.load(std::memory_order_acquire);
        if (end == 0) continue;
        const uint64_t begin = slot.begin.load(std::memory_order_relaxed);
        if (address < begin || address >= end) continue;
        // Windows do not overlap: this is the only slot the address can be in.
        if (address + width > end) break;
        if (inside::Mark(&slot)) inside::AfterMark();
        else slot.users.fetch_add(1);
        // The check is repeated after the mark: either it sees the slot unbound or changed, or the
        // unbinding sees the mark and waits. Only then is board loaded, so it belongs to the
        // binding just checked.
        if (slot.end.load() == end && slot.begin.load() == begin) {
            return Target{&slot, slot.board.load(std::memory_order_relaxed), slot.window.load(std::memory_order_relaxed),
                          address - begin};
        }
        LeaveSlot(slot);   // unbound meanwhile
        // Unlike IoSpace::Claim, which routes again, this answers the access as unclaimed.
        break;
    }
    unclaimed_.fetch_add(1, std::memory_order_relaxed);
    return Target{nullptr, nullptr, 0, 0};
}

// Looks the board up without entering its slot, so nothing keeps the board bound once the lock is
// released. A miss does not count as an unclaimed access.
Board* MemorySpace::BoardAt(uint64_t address)
{
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.end.load() != 0 && address >= slot.begin.load() && address < slot.end.load()) return slot.board.load();
    }
    return nullptr;
}

uint32_t MemorySpace::Read(uint64_t address, unsigned width)
{
    const uint32_t mask = WidthMask(width);
    const Target target = Enter(address, width);
    // Starts out as the record of an unclaimed read: range -1 and all bits set, so 2 bytes read as
    // 0xFFFF. The record keeps only the low 32 bits of the address.
    Access access{Access::Kind::Read, uint8_t(width), uint32_t(address), mask, -1, 0, true};
    if (target.slot != nullptr) {
        access.range = int(target.window);
        access.offset = uint32_t(target.offset);
        try {
            access.value = target.board->MemRead(target.window, target.offset, width) & mask;
        } catch (...) {
            // The slot must be left before the exception goes on, or a later unbinding would wait
            // forever. Such an access gets no log record.
            LeaveSlot(*target.slot);
            throw;
        }
        LeaveSlot(*target.slot);
    }
    IoSpace::Instance().Record(access);
    return access.value;
}

void MemorySpace::Write(uint64_t address, unsigned width, uint32_t value)
{
    const uint32_t mask = WidthMask(width);
    const Target target = Enter(address, width);
    Access access{Access::Kind::Write, uint8_t(width), uint32_t(address), value & mask, -1, 0, true};
    if (target.slot != nullptr) {
        access.range = int(target.window);
        access.offset = uint32_t(target.offset);
        try {
            target.board->MemWrite(target.window, target.offset, width, access.value);
        } catch (...) {
            LeaveSlot(*target.slot);
            throw;
        }
        LeaveSlot(*target.slot);
    }
    IoSpace::Instance().Record(access);
}

BusMemory& BusMemory::Instance()
{
    static BusMemory memory;
    return memory;
}

// A second Expose at the same logical address replaces the first, and the new buffer starts open
// even if the old one was closed.
void BusMemory::Expose(uint64_t logical, void* host, size_t length)
{
    std::lock_guard lock(mutex_);
    std::erase_if(buffers_, [logical](const Buffer& b) { return b.logical == logical; });
    buffers_.push_back(Buffer{logical, host, length, true});
}

void BusMemory::Withdraw(uint64_t logical)
{
    std::lock_guard lock(mutex_);
    std::erase_if(buffers_, [logical](const Buffer& b) { return b.logical == logical; });
}

// The closed buffer stays in the list, so that Find can tell a transfer already flushed from an
// address that was never exposed. Withdraw forgets it altogether.
void BusMemory::Close(uint64_t logical)
{
    std::lock_guard lock(mutex_);
    for (Buffer& b : buffers_)
        if (b.logical == logical) b.open = false;
}

void BusMemory::Clear()
{
    std::lock_guard lock(mutex_);
    buffers_.clear();
}

// Expects the caller to hold mutex_. Returns the host address only if one open buffer holds the
// whole range; a null what asks for a silent answer, without the fault handler.
void* BusMemory::Find(uint64_t logical, size_t length, const char* what) const
{
    const auto inside = [&](const Buffer& b) {
        // Compares by subtraction so that no sum can wrap. For a buffer at 0x1000 of 0x100 bytes,
        // a request at 0x10F0 for 0x20 has offset 0xF0 and only 0x10 bytes left, and fails.
        return logical >= b.logical && logical - b.logical <= b.length && length <= b.length - (logical - b.logical);
    };
    for (const Buffer& b : buffers_)
        if (b.open && inside(b)) return static_cast<uint8_t*>(b.host) + (logical - b.logical);
    const FaultHandler fault = fault_.load();
    if (what == nullptr || fault == nullptr) return nullptr;
    char text[200];
    const char* why = "no buffer or mapped transfer the kernel handed out holds it";
    // Looks for the likeliest reason; the last buffer that matches a case decides the text. For
    // the cut address, a buffer at 0x123450000 and a request at 0x23450010 agree in the low 32
    // bits, at offset 0x10.
    for (const Buffer& b : buffers_) {
        if (!b.open && inside(b)) why = "the transfer there was flushed already";
        else if (logical < b.logical + b.length && b.logical < logical + length)
            why = "it runs past the end of the buffer handed out there";
        else if (logical < (uint64_t(1) << 32) && b.logical >= (uint64_t(1) << 32) &&
                 uint32_t(b.logical) <= logical && logical - uint32_t(b.logical) < b.length)
            why = "it is a bus address above 4 GiB cut to 32 bits";
    }
    std::snprintf(text, sizeof text, "board DMA %s of %zu byte(s) at bus address 0x%llx: %s", what, length,
                  static_cast<unsigned long long>(logical), why);
    // The handler runs with mutex_ still held by Read or Write.
    fault(text);
    return nullptr;
}

bool BusMemory::Read(uint64_t logical, void* into, size_t length)
{
    std::lock_guard lock(mutex_);
    const void* host = Find(logical, length, "read");
    if (host == nullptr) return false;
    // Copied under the lock, so a Withdraw or Close on another thread cannot finish in the middle
    // of the copy.
    std::memcpy(into, host, length);
    return true;
}

bool BusMemory::Write(uint64_t logical, const void* from, size_t length)
{
    std::lock_guard lock(mutex_);
    void* host = Find(logical, length, "write");
    if (host == nullptr) return false;
    std::memcpy(host, from, length);
    return true;
}

// The pointer is used after the lock is gone, so a later Withdraw does not wait for its user. A
// miss gives null and raises no fault.
void* BusMemory::Resolve(uint64_t logical, size_t length) const
{
    std::lock_guard lock(mutex_);
    return Find(logical, length, nullptr);
}

}  // namespace hw
