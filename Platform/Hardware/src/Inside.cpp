#include "Inside.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hw::inside {

std::atomic<bool> g_readerFence{false};
[[gnu::tls_model("initial-exec")]] constinit thread_local Mine t_mine;

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Cells>> threads;
};
Registry& TheRegistry()
{
    static auto* registry = new Registry;   // threads may end after static destruction began
    return *registry;
}

// Decided once, before the first cell exists.
bool Expedited()
{
    static const bool expedited = [] {
        const bool ok = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        g_readerFence.store(!ok);
        return ok;
    }();
    return expedited;
}

// The thread's cells: registered at its first access, given up at its end (a waiter still
// scanning holds them meanwhile).
struct Owner {
    std::shared_ptr<Cells> cells;
    Owner()
    {
        Expedited();
        cells = std::make_shared<Cells>();
        std::lock_guard lock(TheRegistry().mutex);
        TheRegistry().threads.push_back(cells);
    }
    ~Owner()
    {
        t_mine.cells = nullptr;
        t_mine.gone = true;
        std::lock_guard lock(TheRegistry().mutex);
        std::erase(TheRegistry().threads, cells);
    }
};

}  // namespace

bool MarkSlow(const void* what)
{
    Mine& mine = t_mine;
    if (mine.cells == nullptr) {
        if (mine.gone) return false;   // never counted as overflow: Leave finds no cell in use
        thread_local Owner owner;
        mine.cells = owner.cells.get();
    }
    if (mine.depth == kDepth || mine.overflow != 0) {
        ++mine.overflow;
        return false;
    }
    StoreMark(mine.cells->cell[mine.depth++], what);
    return true;
}

void WaitUntilLeft(const void* what)
{
    // Without the barrier, the caller's store that made What unreachable and the loads below are
    // sequentially consistent, as the marks and the accesses' checks are.
    if (Expedited()) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    std::vector<std::shared_ptr<Cells>> threads;
    {
        std::lock_guard lock(TheRegistry().mutex);
        threads = TheRegistry().threads;
    }
    for (const auto& cells : threads)
        for (auto& cell : cells->cell)
            while (cell.load() == what) std::this_thread::yield();
}

}  // namespace hw::inside
