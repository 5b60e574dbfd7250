// Accesses in progress, marked per thread, so that removing a board can wait for them without
// every register access paying a locked instruction (two per access when each counted itself
// in and out of a shared counter).
//
// A thread about to enter a board marks it in a cell of its own (a plain store), orders the mark
// before its check that the board is still reachable (AfterMark), and clears the cell when it
// leaves. The side that made the board unreachable calls WaitUntilLeft: a process-wide barrier
// (the kernel's membarrier, or a full fence on both sides where the kernel lacks it) makes sure
// that every thread either sees the board gone or shows its mark, and then it waits for the marks
// to clear. Nested accesses (a board's access that reaches another board) take further cells;
// past kDepth, Mark returns false and the caller counts itself in its shared counter as before.
// Accesses of a thread nest, so Leave always concerns the innermost one.
#pragma once

#include <atomic>

namespace hw::inside {

inline constexpr unsigned kDepth = 4;

// Set once, before any thread has a cell: marks are sequentially consistent stores (no
// membarrier here), and the caller's check of the board a sequentially consistent load.
extern std::atomic<bool> g_readerFence;

// Marks What in the current thread's next cell: true; false when every cell is in use (the
// caller then counts itself in).
bool Mark(const void* what);

// Keeps the compiler from moving the caller's check above its mark (the processor's part is the
// waiter's barrier, or the sequentially consistent mark where the kernel lacks one).
inline void AfterMark()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Ends the thread's innermost access: true when it was marked (its cell is clear now), false
// when it was counted in (the caller counts itself out).
bool Leave();

// For the side that made What unreachable to new accesses: returns once no thread is marked
// inside it. Not to be called from inside an access to What.
void WaitUntilLeft(const void* what);

}  // namespace hw::inside
