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

// A thread's cells, and what it holds of them. Trivially initialised and destroyed, of the
// initial-exec model, and the fast paths below inline: every register access marks and clears
// a cell, and a call or a look-up through the dynamic linker would cost more than the mark.
struct Cells {
    std::atomic<const void*> cell[kDepth] = {};
};
struct Mine {
    Cells* cells = nullptr;
    unsigned depth = 0;      // cells in use
    unsigned overflow = 0;   // accesses nested deeper, counted in by their callers
    bool gone = false;       // the thread is ending: its accesses count themselves in instead
};
[[gnu::tls_model("initial-exec")]] extern thread_local constinit Mine t_mine;

// The order is spelled out in two stores: given as a value known only at run time, the compiler
// takes the strongest (a locked exchange on every access, where a plain store is enough).
inline void StoreMark(std::atomic<const void*>& cell, const void* what)
{
    if (g_readerFence.load(std::memory_order_relaxed)) [[unlikely]]
        cell.store(what, std::memory_order_seq_cst);
    else
        cell.store(what, std::memory_order_relaxed);
}

// The first access of a thread (its cells are made), one nested past them, or one at the
// thread's end.
bool MarkSlow(const void* what);

// Marks What in the current thread's next cell: true; false when every cell is in use (the
// caller then counts itself in).
inline bool Mark(const void* what)
{
    Mine& mine = t_mine;
    if (mine.cells == nullptr || mine.depth == kDepth || mine.overflow != 0) [[unlikely]]
        return MarkSlow(what);
    StoreMark(mine.cells->cell[mine.depth++], what);
    return true;
}

// Keeps the compiler from moving the caller's check above its mark (the processor's part is the
// waiter's barrier, or the sequentially consistent mark where the kernel lacks one).
inline void AfterMark()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Ends the thread's innermost access: true when it was marked (its cell is clear now), false
// when it was counted in (the caller counts itself out).
inline bool Leave()
{
    Mine& mine = t_mine;
    if (mine.overflow != 0) {
        --mine.overflow;
        return false;
    }
    if (mine.depth == 0) return false;   // entered after the thread's cells were given up
    mine.cells->cell[--mine.depth].store(nullptr, std::memory_order_release);
    return true;
}

// For the side that made What unreachable to new accesses: returns once no thread is marked
// inside it. Not to be called from inside an access to What.
void WaitUntilLeft(const void* what);

}  // namespace hw::inside
