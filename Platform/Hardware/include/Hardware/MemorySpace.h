// The machine's physical memory windows and the host memory its boards reach by DMA.
//
// MemorySpace: a board's memory windows (its memory BARs) are bound at physical addresses;
// the kernel stand-in routes READ_REGISTER_*/WRITE_REGISTER_* on a mapping to Read and Write
// here, which hand the access to the board's MemRead/MemWrite with the window index and the
// offset inside it, and log it in IoSpace's traffic log (Access::memory set, `port` the low 32
// bits of the physical address). An access that falls into no window, or runs past the end of
// one, reads all ones, is dropped on write and counts as unclaimed.
//
// BusMemory: host memory a driver gave a board for DMA (common buffers, mapped map registers),
// by logical (bus) address. A board model reads and writes host memory only here, through the
// addresses it was programmed with; an access to an address the stand-in did not hand out, or
// no longer holds open, is refused and reported.
#pragma once

#include "Hardware/Hardware.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace hw {

class MemorySpace {
public:
    static MemorySpace& Instance();

    // Binds [base, base + length) to the board's window windowIndex. Throws
    // std::invalid_argument for an empty window, a null board, a window past 2^64 or one
    // overlapping a bound window, and std::length_error when every slot is taken.
    void Bind(uint64_t base, uint32_t length, Board* board, unsigned windowIndex);
    // Returns once no access to the board is still running, so it may be destroyed afterwards.
    // Not to be called from inside the board's own access.
    void UnbindBoard(const Board* board);
    void Clear();                                  // every window and the unclaimed count

    uint32_t Read(uint64_t address, unsigned width);
    void Write(uint64_t address, unsigned width, uint32_t value);
    uint64_t UnclaimedAccesses() const { return unclaimed_.load(); }
    // The board whose window holds Address; nullptr when none does.
    Board* BoardAt(uint64_t address);

    static constexpr size_t kSlots = 64;

private:
    // A slot is free while `end` is 0. Readers find a slot without a lock and enter it by
    // marking it in a cell of their thread, or nested deeper than the cells go by counting
    // themselves in `users`; Unbind frees a slot only after both let it go (src/Inside.h).
    struct Slot {
        std::atomic<uint64_t> begin{0};
        std::atomic<uint64_t> end{0};
        std::atomic<Board*> board{nullptr};
        std::atomic<unsigned> window{0};
        std::atomic<int> users{0};
    };
    struct Target { Slot* slot; Board* board; unsigned window; uint64_t offset; };
    Target Enter(uint64_t address, unsigned width);

    std::mutex mutex_;                             // Bind, Unbind and Clear among themselves
    std::array<Slot, kSlots> slots_;
    std::atomic<uint64_t> unclaimed_{0};
};

class BusMemory {
public:
    static BusMemory& Instance();

    // Makes Length bytes at Host reachable at bus address Logical (the kernel stand-in does
    // this for each common buffer and each mapped map register, and withdraws it when the
    // buffer or register is freed).
    void Expose(uint64_t logical, void* host, size_t length);
    void Withdraw(uint64_t logical);
    // The device's part of a transfer is over (the driver flushed it): the range stays known,
    // so a later access is told apart from one to an address never handed out, but it is no
    // longer reachable. Expose again opens it anew.
    void Close(uint64_t logical);
    void Clear();

    // What a board model's DMA does: copies between [logical, logical + length) and the board's
    // own bytes. False, with nothing copied and the fault handler told why, when the whole range
    // does not lie in one open range the stand-in handed out.
    bool Read(uint64_t logical, void* into, size_t length);
    bool Write(uint64_t logical, const void* from, size_t length);
    // Told of each refused access (the kernel stand-in reports it as a violation of its
    // checking mode); null: refused accesses are only refused.
    using FaultHandler = void (*)(const std::string& message);
    void SetFaultHandler(FaultHandler handler) { fault_.store(handler); }

    // Host memory behind [logical, logical + length), or nullptr when no open range holds the
    // whole of it. The pointer is not watched: a board model uses Read and Write.
    void* Resolve(uint64_t logical, size_t length) const;

private:
    struct Buffer { uint64_t logical; void* host; size_t length; bool open; };
    void* Find(uint64_t logical, size_t length, const char* what) const;   // under mutex_
    mutable std::mutex mutex_;
    std::vector<Buffer> buffers_;
    std::atomic<FaultHandler> fault_{nullptr};
};

}  // namespace hw
