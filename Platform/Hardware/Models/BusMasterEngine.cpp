// The bus-master class-B boards' DMA engine (BusMasterEngine.h). The owning board calls it
// with its lock held; host memory goes through hw::BusMemory, which has a lock of its own.
#include "BusMasterEngine.h"

#include "Hardware/MemorySpace.h"

#include <algorithm>

namespace hw {

namespace {
// Offsets 0 to 15 belong to channel 1 and 16 to 31 to channel 2; the remainder by the stride picks
// the register, so offset 20 is channel 2's length register (20 % 16 = 4).
constexpr uint32_t kAddressRegister = 0, kLengthRegister = 4, kResetRegister = 8, kIntervalRegister = 12;
constexpr uint32_t kChannelStride = 16;
constexpr uint32_t kRunControl = 32, kModeRegister = 36, kDisableMask = 40, kStatusRegister = 44;
}  // namespace

uint32_t BusMasterEngine::Read(uint32_t offset, unsigned)
{
    if (offset < kRunControl) {
        const unsigned channel = offset < kChannelStride ? 1 : 2;
        const Channel& c = Ch(channel);
        switch (offset % kChannelStride) {
        case kAddressRegister: return c.counter;
        case kLengthRegister: return uint32_t(c.ahead.size() * 2);
        case kIntervalRegister: return c.interval;
        default: return 0;
        }
    }
    switch (offset) {
    case kRunControl: return control_;
    case kModeRegister: return mode_;
    case kDisableMask: return disable_;
    case kStatusRegister: return status_;
    default: return 0;
    }
}

void BusMasterEngine::Write(uint32_t offset, unsigned, uint32_t value)
{
    if (offset < kRunControl) {
        const unsigned channel = offset < kChannelStride ? 1 : 2;
        Channel& c = Ch(channel);
        switch (offset % kChannelStride) {
        case kAddressRegister:
            // The address write is what completes an entry, so the length word must be written
            // before it. The length stays in place afterwards: a second address without a new
            // length gets the same one.
            if (c.loadOpen) c.loading.push_back({value, c.pendingLength});
            break;
        case kLengthRegister:
            if (c.loadOpen) c.pendingLength = uint16_t(value);
            break;
        case kResetRegister:
            if (value & 1) {
                c.loadOpen = true;
                c.loading.clear();
            } else if (c.loadOpen) {
                c.loadOpen = false;
                if (!c.loading.empty()) c.list = std::move(c.loading);
                c.loading.clear();
                // Also runs when the list is kept, and drops the words fetched ahead, which would
                // otherwise go out before the list's first bytes.
                StartOver(c);
            }
            break;
        case kIntervalRegister: c.interval = value; break;
        default: break;
        }
        // Closing a load can make channel 2 able to move again, so its queue is filled here rather
        // than at the next scan.
        FetchAhead();
        return;
    }
    switch (offset) {
    case kRunControl:
        control_ = uint16_t(value & 0x3);
        FetchAhead();
        break;
    case kModeRegister: mode_ = uint16_t(value); break;
    case kDisableMask: disable_ = value; break;
    // Clears just the bits written as 1: with 0x410000 pending, writing 0x400000 leaves 0x10000.
    case kStatusRegister: status_ &= ~value; break;
    default: break;
    }
}

// Rewinds the channel's place but keeps its list, interval and total of transfers; pending status
// bits also stay until they are acknowledged.
void BusMasterEngine::StartOver(Channel& c)
{
    c.entry = 0;
    c.offset = 0;
    c.done = false;
    c.counter = 0;
    c.sinceEvent = 0;
    c.ahead.clear();
}

bool BusMasterEngine::CanMove(unsigned channel) const
{
    const Channel& c = Ch(channel);
    return Running(channel) && !c.loadOpen && !c.list.empty() && !c.done;
}

bool BusMasterEngine::Move(unsigned channel, uint32_t& word, bool toMemory)
{
    Channel& c = Ch(channel);
    const size_t entryBefore = c.entry;
    const uint32_t offsetBefore = c.offset;
    const bool doneBefore = c.done;
    const auto restore = [&] {   // a refused word leaves the channel where it was
        c.entry = entryBefore;
        c.offset = offsetBefore;
        c.done = doneBefore;
        return false;
    };
    auto* bytes = reinterpret_cast<uint8_t*>(&word);
    size_t moved = 0;
    // Entries of length 0 are passed over; a list of nothing but those moves nothing.
    for (size_t idle = 0; moved < sizeof word; ++idle) {
        // The idle count restarts at each piece moved, so it grows only over empty entries.
        // Without this limit a looping list of empty entries would spin forever: with two of them,
        // the fourth pass gives up.
        if (c.done || idle > c.list.size()) return restore();
        const Descriptor& d = c.list[c.entry];
        const uint32_t length = d.lengthWord & kLengthBits;
        if (c.offset < length) {
            // A word may straddle entries: after one word of a 6-byte entry, the next takes its
            // last 2 bytes and 2 from the entry that follows.
            const size_t piece = std::min<size_t>(sizeof word - moved, length - c.offset);
            const uint64_t at = uint64_t(d.address) + c.offset;
            const bool taken = toMemory ? BusMemory::Instance().Write(at, bytes + moved, piece)
                                        : BusMemory::Instance().Read(at, bytes + moved, piece);
            if (!taken) return restore();
            moved += piece;
            c.offset += uint32_t(piece);
            idle = 0;
        }
        if (c.offset < length) continue;
        // The entry is done: the next one, the first again after a loop, or the list's end.
        c.offset = 0;
        // Running off the loaded entries without a last-entry bit also ends the list; the loop bit
        // alone does not wrap it.
        if ((d.lengthWord & kLastEntry) == 0 && c.entry + 1 < c.list.size()) {
            ++c.entry;
        } else if ((d.lengthWord & (kLastEntry | kLoop)) == (kLastEntry | kLoop)) {
            c.entry = 0;
        } else {
            c.done = true;
            status_ |= kSourceListEnd << Shift(channel);
        }
    }
    Counted(channel);
    return true;
}

void BusMasterEngine::Counted(unsigned channel)
{
    Channel& c = Ch(channel);
    ++c.transfers;
    c.counter = (c.counter + 1) & kCounterMask;
    if (c.counter == kCounterMask) status_ |= kSourceWrap << Shift(channel);
    // The comparison is >= because the interval can be rewritten mid-count: with 5 transfers
    // counted and the interval lowered to 3, the next transfer raises the event. Interval 0 raises
    // none and freezes the count.
    if (c.interval != 0 && ++c.sinceEvent >= c.interval) {
        c.sinceEvent = 0;
        status_ |= kSourceCount << Shift(channel);
    }
}

bool BusMasterEngine::Input(const std::vector<uint32_t>& words)
{
    if (!CanMove(1)) return false;
    for (uint32_t word : words) {
        if (!Move(1, word, true)) return false;
    }
    return true;
}

// Channel 2's counter and events advance here, as words are fetched, so they run ahead of what the
// output unit has taken by up to kAheadWords.
void BusMasterEngine::FetchAhead()
{
    Channel& c = Ch(2);
    while (c.ahead.size() < kAheadWords && CanMove(2)) {
        uint32_t word = 0;
        if (!Move(2, word, false)) return;
        c.ahead.push_back(word);
    }
}

bool BusMasterEngine::Output(size_t count, std::vector<uint32_t>& words)
{
    Channel& c = Ch(2);
    // Retries a fetch that stopped short earlier, before judging whether the scan can be served
    // whole. A count above kAheadWords always fails, as the queue never holds more.
    FetchAhead();
    if (c.ahead.size() < count) return false;
    words.assign(c.ahead.begin(), c.ahead.begin() + std::ptrdiff_t(count));
    c.ahead.erase(c.ahead.begin(), c.ahead.begin() + std::ptrdiff_t(count));
    FetchAhead();
    return true;
}

}  // namespace hw
