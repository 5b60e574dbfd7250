// The I/O port space. Register accesses are the machine's hottest path (a drain of the sample
// memory reads one port per sample), so they take no lock. The map of ranges is immutable once
// published: Map, UnmapBoard and Clear build a new one under the mutex and publish it with a
// new version. Each thread keeps the map it last used and takes the current one only when the
// version moved.
//
// Removal: an access marks its board's entry in a cell of its thread (Inside.h; nested deeper
// than the cells go, it counts itself into the entry instead), then checks that the version it
// routed by is still current, and retries otherwise. An unmapping publishes a map without the
// board and then waits until no thread is marked inside the entry and its count is zero. Either
// the access sees the new version (and leaves) or the unmapping sees the access marked or
// counted (and waits for it): no access reaches a board once UnmapBoard returned.
#include "Hardware/Hardware.h"

#include "Inside.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace hw {

struct IoSpace::Entry {
    explicit Entry(Board* b) : board(b) {}
    Board* const board;
    std::atomic<unsigned> busy{0};         // accesses inside the board
    std::atomic<bool> leaving{false};      // unmapped: the last access to leave wakes the mutex_ waiter
};

struct IoSpace::Routes {
    struct Mapping { uint32_t base; uint32_t length; std::shared_ptr<Entry> entry; unsigned range; };
    std::vector<Mapping> map;              // sorted by base
    uint64_t version = 0;
};

namespace {

[[noreturn, gnu::noinline]] void BadWidth(unsigned width)
{
    throw std::invalid_argument("I/O access width must be 1, 2 or 4, not " + std::to_string(width));
}

inline uint32_t WidthMask(unsigned width)
{
    if (width != 1 && width != 2 && width != 4) [[unlikely]]
        BadWidth(width);
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Versions are unique across IoSpace objects, so a thread's cached map is never taken for
// another space's.
std::atomic<uint64_t> g_lastVersion{0};

// The map a thread last routed by. Initial-exec and trivially destructible: every port access
// reads it, and the general model (or the guard of a thread-local with a destructor) costs a
// call into the dynamic linker per read. The library is loaded with the program, or early
// enough to take these few bytes of static thread storage.
struct RouteCache {
    const IoSpace* space = nullptr;
    uint64_t version = 0;
    const void* map = nullptr;
    const void* last = nullptr;   // the mapping of the thread's last access (a drain reads one port)
};
[[gnu::tls_model("initial-exec")]] thread_local RouteCache t_routes;

// What keeps t_routes.map alive while the thread may route by it; touched only when the map
// changed. Its end at the thread's end forgets the map too.
struct RoutesKept {
    std::shared_ptr<const void> routes;
    ~RoutesKept() { t_routes = RouteCache{}; }
};
thread_local RoutesKept t_routesKept;

}  // namespace

IoSpace& IoSpace::Instance()
{
    static IoSpace space;
    return space;
}

void IoSpace::Replace(std::unique_lock<std::mutex>& lock, std::shared_ptr<Routes> routes,
                      const std::vector<std::shared_ptr<Entry>>& leaving)
{
    for (const auto& entry : leaving) entry->leaving.store(true);
    routes->version = ++g_lastVersion;
    routes_ = std::move(routes);
    version_.store(routes_->version);
    if (!leaving.empty()) {
        lock.unlock();   // as the wait below does: an access inside may route anew meanwhile
        for (const auto& entry : leaving) inside::WaitUntilLeft(entry.get());
        lock.lock();
    }
    idle_.wait(lock, [&] {
        return std::all_of(leaving.begin(), leaving.end(), [](const auto& entry) { return entry->busy.load() == 0; });
    });
}

void IoSpace::Map(uint32_t base, uint32_t length, Board* board, unsigned rangeIndex)
{
    if (board == nullptr) throw std::invalid_argument("IoSpace::Map: no board");
    if (length == 0) throw std::invalid_argument("IoSpace::Map: empty range");
    const uint64_t end = uint64_t(base) + length;
    if (end > 0x1'0000'0000ull) throw std::invalid_argument("IoSpace::Map: range runs past 0xFFFFFFFF");

    std::unique_lock lock(mutex_);
    auto routes = std::make_shared<Routes>();
    if (routes_) routes->map = routes_->map;
    auto& map = routes->map;
    auto next = std::upper_bound(map.begin(), map.end(), base, [](uint32_t b, const Routes::Mapping& m) { return b < m.base; });
    const bool overlapsNext = next != map.end() && next->base < end;
    const bool overlapsPrevious = next != map.begin() && uint64_t(std::prev(next)->base) + std::prev(next)->length > base;
    if (overlapsNext || overlapsPrevious) throw std::invalid_argument("IoSpace::Map: range overlaps a mapped range");
    // The board's other ranges share its entry, so that its removal waits for all of them.
    auto same = std::find_if(map.begin(), map.end(), [board](const Routes::Mapping& m) { return m.entry->board == board; });
    auto entry = same != map.end() ? same->entry : std::make_shared<Entry>(board);
    map.insert(next, Routes::Mapping{base, length, std::move(entry), rangeIndex});
    Replace(lock, std::move(routes), {});
}

void IoSpace::UnmapBoard(const Board* board)
{
    std::unique_lock lock(mutex_);
    if (!routes_) return;
    auto routes = std::make_shared<Routes>();
    std::vector<std::shared_ptr<Entry>> leaving;
    for (const Routes::Mapping& m : routes_->map) {
        if (m.entry->board != board) routes->map.push_back(m);
        else if (std::find(leaving.begin(), leaving.end(), m.entry) == leaving.end()) leaving.push_back(m.entry);
    }
    if (!leaving.empty()) Replace(lock, std::move(routes), leaving);
}

void IoSpace::Clear()
{
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Entry>> leaving;
    if (routes_) {
        for (const Routes::Mapping& m : routes_->map)
            if (std::find(leaving.begin(), leaving.end(), m.entry) == leaving.end()) leaving.push_back(m.entry);
    }
    Replace(lock, std::make_shared<Routes>(), leaving);
    logOn_ = false;
    log_.clear();
    unclaimed_ = 0;
}

IoSpace::Target IoSpace::Claim(uint32_t port, unsigned width)
{
    RouteCache& cache = t_routes;
    for (;;) {
        if (cache.space != this || cache.version != version_.load()) [[unlikely]] {
            std::lock_guard lock(mutex_);
            cache.space = this;
            t_routesKept.routes = routes_;
            cache.map = routes_.get();
            cache.version = routes_ ? routes_->version : 0;
            cache.last = nullptr;
        }
        const auto holds = [port, width](const Routes::Mapping& m) {
            return port >= m.base && uint64_t(port) - m.base + width <= m.length;
        };
        const auto* hit = static_cast<const Routes::Mapping*>(cache.last);
        if ((hit == nullptr || !holds(*hit)) && cache.map != nullptr) {
            const auto& map = static_cast<const Routes*>(cache.map)->map;
            auto it = std::upper_bound(map.begin(), map.end(), port,
                                       [](uint32_t p, const Routes::Mapping& m) { return p < m.base; });
            hit = it != map.begin() && holds(*std::prev(it)) ? &*std::prev(it) : nullptr;
            cache.last = hit;
        }
        if (hit == nullptr) {
            unclaimed_.fetch_add(1, std::memory_order_relaxed);
            return Target{nullptr, nullptr, 0, 0};
        }
        Entry& entry = *hit->entry;
        if (inside::Mark(&entry)) inside::AfterMark();
        else entry.busy.fetch_add(1);
        if (version_.load() == cache.version) return Target{&entry, entry.board, hit->range, port - hit->base};
        Leave(entry);   // the map changed meanwhile: route again by the current one
    }
}

void IoSpace::Leave(Entry& entry)
{
    if (inside::Leave()) [[likely]]
        return;
    LeaveCounted(entry);
}

void IoSpace::LeaveCounted(Entry& entry)
{
    // An unmapping that saw this access counted waits for it (and holds the entry meanwhile).
    if (entry.busy.fetch_sub(1) == 1 && entry.leaving.load()) {
        std::lock_guard lock(mutex_);
        idle_.notify_all();
    }
}

// The access's end: it leaves the board, and the log (mostly off) gets it. The record is built
// only when the log is on.
inline void IoSpace::Finish(const Target& target, Access::Kind kind, unsigned width, uint32_t port, uint32_t value)
{
    if (target.entry != nullptr) Leave(*target.entry);
    if (logOn_.load(std::memory_order_relaxed)) [[unlikely]] {
        const bool claimed = target.board != nullptr;
        Record(Access{kind, uint8_t(width), port, value, claimed ? int(target.range) : -1, claimed ? target.offset : 0, false});
    }
}

uint32_t IoSpace::Read(uint32_t port, unsigned width)
{
    const uint32_t mask = WidthMask(width);
    const Target target = Claim(port, width);
    uint32_t value = mask;   // an unclaimed read floats high
    if (target.board != nullptr) {
        try {
            value = target.board->PortRead(target.range, target.offset, width) & mask;
        } catch (...) {
            Finish(target, Access::Kind::Read, width, port, value);
            throw;
        }
    }
    Finish(target, Access::Kind::Read, width, port, value);
    return value;
}

void IoSpace::ReadString(uint32_t port, unsigned width, uint32_t* values, size_t count)
{
    const uint32_t mask = WidthMask(width);
    if (count == 0) return;
    const Target target = Claim(port, width);
    // Unclaimed reads float high; a board that throws part-way leaves the rest so too.
    std::fill(values, values + count, mask);
    if (target.board == nullptr) {
        unclaimed_.fetch_add(count - 1, std::memory_order_relaxed);   // Claim counted the first
    } else {
        const auto masked = [&] { for (size_t i = 0; i < count; ++i) values[i] &= mask; };
        try {
            target.board->PortReadString(target.range, target.offset, width, values, count);
        } catch (...) {
            masked();
            FinishString(target, width, port, values, count);
            throw;
        }
        masked();
    }
    FinishString(target, width, port, values, count);
}

void IoSpace::FinishString(const Target& target, unsigned width, uint32_t port, const uint32_t* values, size_t count)
{
    if (target.entry != nullptr) Leave(*target.entry);
    if (logOn_.load(std::memory_order_relaxed)) [[unlikely]] {
        const bool claimed = target.board != nullptr;
        for (size_t i = 0; i < count; ++i)
            Record(Access{Access::Kind::Read, uint8_t(width), port, values[i], claimed ? int(target.range) : -1,
                          claimed ? target.offset : 0, false});
    }
}

void IoSpace::Write(uint32_t port, unsigned width, uint32_t value)
{
    const uint32_t mask = WidthMask(width);
    const Target target = Claim(port, width);
    value &= mask;
    if (target.board != nullptr) {
        try {
            target.board->PortWrite(target.range, target.offset, width, value);
        } catch (...) {
            Finish(target, Access::Kind::Write, width, port, value);
            throw;
        }
    }
    Finish(target, Access::Kind::Write, width, port, value);
}

void IoSpace::EnableLog(bool on)
{
    std::lock_guard lock(mutex_);
    logOn_ = on;
}

void IoSpace::Record(const Access& access)
{
    if (!logOn_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    if (logOn_.load(std::memory_order_relaxed)) log_.push_back(access);
}

std::vector<Access> IoSpace::TakeLog()
{
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
}

uint64_t IoSpace::UnclaimedAccesses() const
{
    return unclaimed_.load();
}

}  // namespace hw
