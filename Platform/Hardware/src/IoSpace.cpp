#include "Hardware/Hardware.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace hw {

namespace {

uint32_t WidthMask(unsigned width)
{
    switch (width) {
    case 1: return 0xFFu;
    case 2: return 0xFFFFu;
    case 4: return 0xFFFFFFFFu;
    default: throw std::invalid_argument("I/O access width must be 1, 2 or 4, not " + std::to_string(width));
    }
}

}  // namespace

IoSpace& IoSpace::Instance()
{
    static IoSpace space;
    return space;
}

void IoSpace::Map(uint32_t base, uint32_t length, Board* board, unsigned rangeIndex)
{
    if (board == nullptr) throw std::invalid_argument("IoSpace::Map: no board");
    if (length == 0) throw std::invalid_argument("IoSpace::Map: empty range");
    const uint64_t end = uint64_t(base) + length;
    if (end > 0x1'0000'0000ull) throw std::invalid_argument("IoSpace::Map: range runs past 0xFFFFFFFF");

    std::lock_guard lock(mutex_);
    auto next = std::upper_bound(map_.begin(), map_.end(), base,
                                 [](uint32_t b, const Mapping& m) { return b < m.base; });
    const bool overlapsNext = next != map_.end() && next->base < end;
    const bool overlapsPrevious = next != map_.begin() && uint64_t(std::prev(next)->base) + std::prev(next)->length > base;
    if (overlapsNext || overlapsPrevious) throw std::invalid_argument("IoSpace::Map: range overlaps a mapped range");
    map_.insert(next, Mapping{base, length, board, rangeIndex});
}

void IoSpace::UnmapBoard(const Board* board)
{
    std::unique_lock lock(mutex_);
    std::erase_if(map_, [board](const Mapping& m) { return m.board == board; });
    WaitIdle(lock, board);
}

void IoSpace::Clear()
{
    std::unique_lock lock(mutex_);
    map_.clear();
    WaitIdle(lock, nullptr);
    logOn_ = false;
    log_.clear();
    unclaimed_ = 0;
}

void IoSpace::WaitIdle(std::unique_lock<std::mutex>& lock, const Board* board)
{
    idle_.wait(lock, [&] {
        return std::none_of(busy_.begin(), busy_.end(),
                            [board](const auto& entry) { return board == nullptr || entry.first == board; });
    });
}

IoSpace::Target IoSpace::Claim(uint32_t port, unsigned width)
{
    WidthMask(width);   // rejects bad widths before anything is counted
    std::lock_guard lock(mutex_);
    auto it = std::upper_bound(map_.begin(), map_.end(), port,
                               [](uint32_t p, const Mapping& m) { return p < m.base; });
    if (it != map_.begin()) {
        const Mapping& m = *std::prev(it);
        const uint64_t offset = uint64_t(port) - m.base;
        if (offset + width <= m.length) {
            auto busy = std::find_if(busy_.begin(), busy_.end(), [&](const auto& e) { return e.first == m.board; });
            if (busy == busy_.end()) busy_.emplace_back(m.board, 1u);
            else ++busy->second;
            return Target{m.board, m.range, uint32_t(offset)};
        }
    }
    ++unclaimed_;
    return Target{nullptr, 0, 0};
}

void IoSpace::Release(const Target& target, const Access& access)
{
    std::lock_guard lock(mutex_);
    if (target.board != nullptr) {
        auto busy = std::find_if(busy_.begin(), busy_.end(), [&](const auto& e) { return e.first == target.board; });
        if (--busy->second == 0) {
            busy_.erase(busy);
            idle_.notify_all();
        }
    }
    if (logOn_) log_.push_back(access);
}

uint32_t IoSpace::Read(uint32_t port, unsigned width)
{
    const uint32_t mask = WidthMask(width);
    const Target target = Claim(port, width);
    Access access{Access::Kind::Read, uint8_t(width), port, mask, -1, 0, false};
    if (target.board != nullptr) {
        access.range = int(target.range);
        access.offset = target.offset;
        try {
            access.value = target.board->PortRead(target.range, target.offset, width) & mask;
        } catch (...) {
            Release(target, access);
            throw;
        }
    }
    Release(target, access);
    return access.value;
}

void IoSpace::Write(uint32_t port, unsigned width, uint32_t value)
{
    const uint32_t mask = WidthMask(width);
    const Target target = Claim(port, width);
    Access access{Access::Kind::Write, uint8_t(width), port, value & mask, -1, 0, false};
    if (target.board != nullptr) {
        access.range = int(target.range);
        access.offset = target.offset;
        try {
            target.board->PortWrite(target.range, target.offset, width, access.value);
        } catch (...) {
            Release(target, access);
            throw;
        }
    }
    Release(target, access);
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
    std::lock_guard lock(mutex_);
    return unclaimed_;
}

}  // namespace hw
