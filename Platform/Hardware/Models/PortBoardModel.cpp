/*
 * Simulates a port-mapped board whose engine copies sampled words into host memory along a
 * scatter/gather list. Port accesses go either to the register block or to a sparse byte store
 * that backs the engine's registers, and a few engine offsets have side effects on the list, the
 * counter or the status. Service() turns elapsed clock time into a number of words due, and
 * Acquire() moves a number given by the caller; both end in the same copying loop. State is
 * guarded by one mutex, and methods named Locked expect it to be held. A method that may move the
 * interrupt line computes the level under the mutex and applies it after release.
 */
#include "PortBoardModel.h"

#include "Hardware/BoardFactory.h"
#include "Hardware/Clock.h"
#include "Hardware/MemorySpace.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

namespace hw {

namespace {

// Accepts decimal, or hexadecimal after 0x, and the whole text must be consumed: "12z", a bare
// "0x" and 65536 all throw.
uint16_t ParseWord(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw std::invalid_argument("not a 16-bit number: " + std::string(text));
    return value;
}

const BoardRegistrar kRegistrar("pci-port", [](std::string_view args) {
    uint16_t words[2] = {0, 0};
    while (!args.empty()) {
        const size_t blank = args.find(' ');
        const std::string_view word = args.substr(0, blank);
        // With no blank left the remainder becomes empty, which ends the loop; repeated blanks
        // give empty words that are skipped.
        args = blank == std::string_view::npos ? std::string_view() : args.substr(blank + 1);
        if (word.empty()) continue;
        if (word.starts_with("word0=")) words[0] = ParseWord(word.substr(6));
        else if (word.starts_with("word1=")) words[1] = ParseWord(word.substr(6));
        else throw std::invalid_argument("unknown word \"" + std::string(word) + "\" (word0=, word1=)");
    }
    return std::make_unique<PortBoard>(words[0], words[1]);
});

}  // namespace

PortBoard::PortBoard(uint16_t boardWord0, uint16_t boardWord1) : block_(boardWord0, boardWord1)
{
    block_.Ct().SetClock(80);   // the port board's counter and sampling clocks run at 80 per microsecond
    block_.SetSampling(80, 0);   // no board memory of its own: the engine takes every word
}

// Assembles the value low byte first; a byte never stored reads as 0. The caller holds the mutex
// and passes range 0 or 1, the only two stores there are.
uint32_t PortBoard::Load(unsigned range, uint32_t offset, unsigned width) const
{
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        auto it = bytes_[range].find(offset + i);
        if (it != bytes_[range].end()) value |= uint32_t(it->second) << (8 * i);
    }
    return value;
}

void PortBoard::Store(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    for (unsigned i = 0; i < width; ++i) bytes_[range][offset + i] = uint8_t(value >> (8 * i));
}

uint32_t PortBoard::PortRead(unsigned range, uint32_t offset, unsigned width)
{
    // An absent range reads as all ones, 0xFF for one byte. Width 4 is answered apart because
    // shifting a 32-bit value by 32 is undefined.
    if (range > 1) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t value;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        // An access must lie wholly inside the register block to reach it; one that straddles the
        // end goes to the byte store.
        value = range == 0 && offset + width <= CommandBlock::kBytes ? block_.Read(offset, width) : Load(range, offset, width);
        pending = PendingLocked();
    }
    // Called after the lock's scope has closed, since MoveLine may take the same non-recursive
    // mutex again.
    MoveLine(pending);
    return value;
}

void PortBoard::PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    if (range > 1) return;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        if (range == 0 && offset + width <= CommandBlock::kBytes) {
            block_.Write(offset, width, value);
        } else if (range == 1 && offset == kInterruptStatus && width == 4) {
            // Writing ones clears those bits: status 0x41 written with 0x01 leaves 0x40.
            Store(1, offset, 4, Load(1, offset, 4) & ~value);   // acknowledge
        } else if (range == 1 && offset == kChannel1Address && loadOpen_) {
            // The entry takes the length word written last, so the length has to be written before
            // its address.
            loading_.push_back({value, pendingLength_});         // an entry, not the counter
        } else if (range == 1 && offset == kChannel1Length && loadOpen_) {
            pendingLength_ = uint16_t(value);                    // the channel holds no word: reads stay
        } else {
            Store(range, offset, width, value);
            if (range == 1 && offset == kChannel1Load) LoadRegisterLocked(value);
        }
        pending = PendingLocked();
    }
    MoveLine(pending);
}

// Bit 0 set opens a load and drops entries collected so far; bit 0 clear closes it and restarts
// the channel. A clear without an open load changes nothing, so the running position survives it.
void PortBoard::LoadRegisterLocked(uint32_t value)
{
    if ((value & 1) != 0) {
        loadOpen_ = true;
        loading_.clear();
        return;
    }
    if (!loadOpen_) return;
    loadOpen_ = false;
    // A load that collected no entries keeps the previous list, which then runs again from its
    // first entry.
    if (!loading_.empty()) list_ = std::move(loading_);
    loading_.clear();
    entry_ = 0;
    entryOffset_ = 0;
    listDone_ = false;
    startedWords_ = 0;
    sinceCount_ = 0;
    Store(1, kChannel1Address, 4, 0);
}

size_t PortBoard::Acquire(size_t words)
{
    size_t done;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        done = AcquireLocked(words);
        pending = PendingLocked();
    }
    MoveLine(pending);
    return done;
}

// Moves up to the given number of 32-bit words and returns how many were completed. Engine state
// is checked again before each word, because the word before may have ended the list.
size_t PortBoard::AcquireLocked(size_t words)
{
    size_t done = 0;
    {
        for (; done < words; ++done) {
            if ((Load(1, kRunControl, 2) & 1) == 0 || loadOpen_ || list_.empty() || listDone_) break;
            const uint32_t word = uint32_t(CommandBlock::MemoryWord(2 * startedWords_)) |
                                  uint32_t(CommandBlock::MemoryWord(2 * startedWords_ + 1)) << 16;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
            // One word may span two entries; a refused piece leaves the channel where it was.
            const size_t entryBefore = entry_;
            const uint32_t offsetBefore = entryOffset_;
            bool refused = false;
            // idle counts entries passed without moving a byte. Without that limit, a looping list
            // made only of zero-length entries would spin here forever.
            for (size_t moved = 0, idle = 0; moved < sizeof word && !refused; ++idle) {
                if (listDone_ || idle > list_.size()) {
                    refused = true;
                    break;
                }
                const Entry& e = list_[entry_];
                const uint32_t length = e.lengthWord & kLengthBits;
                if (entryOffset_ < length) {
                    const size_t piece = std::min<size_t>(sizeof word - moved, length - entryOffset_);
                    if (!BusMemory::Instance().Write(uint64_t(e.address) + entryOffset_, bytes + moved, piece)) {
                        refused = true;
                        break;
                    }
                    moved += piece;
                    entryOffset_ += uint32_t(piece);
                    idle = 0;
                }
                // A zero-length entry also gets past this test and is stepped over.
                if (entryOffset_ < length) continue;
                entryOffset_ = 0;
                // The list also ends after its final stored entry when that one lacks the
                // last-entry bit; looping needs both bits.
                if ((e.lengthWord & kLastEntry) == 0 && entry_ + 1 < list_.size()) {
                    ++entry_;
                } else if ((e.lengthWord & (kLastEntry | kLoop)) == (kLastEntry | kLoop)) {
                    entry_ = 0;
                } else {
                    listDone_ = true;
                    Store(1, kInterruptStatus, 4, Load(1, kInterruptStatus, 4) | kSourceListEnd);
                }
            }
            // The position returns to the start of the word, so a later attempt repeats it whole.
            // Bytes already written stay in host memory, and a list end reached midway stays
            // latched.
            if (refused) {
                entry_ = entryBefore;
                entryOffset_ = offsetBefore;
                break;
            }
            ++startedWords_;
            ++moved_;
            // The counter wraps within 24 bits: the wrap source is raised on reaching 0xFFFFFF,
            // and the next word brings it to 0.
            const uint32_t counter = (Load(1, kChannel1Address, 4) + 1) & kCounterMask;
            Store(1, kChannel1Address, 4, counter);
            uint32_t raised = counter == kCounterMask ? kSourceWrap : 0;
            const uint32_t interval = Load(1, kChannel1Interval, 4);
            // An interval of 0 turns this source off and leaves sinceCount_ still; with 3, every
            // third word raises it.
            if (interval != 0 && ++sinceCount_ >= interval) {
                sinceCount_ = 0;
                raised |= kSourceCount;
            }
            Store(1, kInterruptStatus, 4, Load(1, kInterruptStatus, 4) | raised);
        }
    }
    return done;
}

bool PortBoard::MoveSampledLocked()
{
    if (!block_.SamplingOnClock()) return false;
    if (block_.SamplingRun() != sampledRun_) {
        sampledRun_ = block_.SamplingRun();   // a new run: its samples start at word 0
        sampledWords_ = 0;
    }
    // Returns before sampledWords_ advances, so the backlog is still due once the engine runs.
    if ((Load(1, kRunControl, 2) & 1) == 0) return true;   // they wait for the engine
    // Two samples make a word: 7 samples give 3 words, and the odd one waits for its partner.
    const uint64_t due = block_.SamplesMadeBy(Clock::NowNs()) / 2;
    if (due > sampledWords_) {
        // Words past the list's end or a refused address are not taken again: the run goes on.
        (void)AcquireLocked(size_t(due - sampledWords_));
        sampledWords_ = due;
    }
    return true;
}

bool PortBoard::PendingLocked() const
{
    return block_.InterruptPending() || (Load(1, kInterruptStatus, 4) & ~Load(1, kInterruptMask, 4)) != 0;
}

// Another thread can move the line between the decision and the action: decided again until
// the line agrees.
void PortBoard::MoveLine(bool pending)
{
    // The line is changed without the mutex, so each further round recomputes the level from
    // current state. Four rounds bound the effort if other threads keep changing it.
    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            std::lock_guard lock(mutex_);
            pending = PendingLocked();
        }
        if (pending == Irq().IsAsserted()) return;
        if (pending) Irq().Raise();
        else Irq().Lower();
    }
}

bool PortBoard::Interrupt(CommandBlock::Unit unit, uint32_t bits)
{
    bool latched, pending;
    {
        std::lock_guard lock(mutex_);
        latched = block_.Interrupt(unit, bits);
        pending = PendingLocked();
    }
    MoveLine(pending);
    return latched;
}

void PortBoard::RaiseEngine(uint32_t bits)
{
    bool pending;
    {
        std::lock_guard lock(mutex_);
        Store(1, kInterruptStatus, 4, Load(1, kInterruptStatus, 4) | bits);
        pending = PendingLocked();
    }
    MoveLine(pending);
}

uint32_t PortBoard::EngineRegister(uint32_t offset, unsigned width) const
{
    std::lock_guard lock(mutex_);
    return Load(1, offset, width);
}

// Stores the raw value with none of PortWrite's side effects: no acknowledge, no list load, and
// the line is not re-evaluated until another call does so.
void PortBoard::SetEngineRegister(uint32_t offset, unsigned width, uint32_t value)
{
    std::lock_guard lock(mutex_);
    Store(1, offset, width, value);
}

}  // namespace hw

namespace hw {

bool PortBoard::Service()
{
    bool runs;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        block_.Tick();
        runs = MoveSampledLocked();
        // Read after both steps, so sources latched by either one reach the line in this call.
        pending = PendingLocked();
    }
    MoveLine(pending);
    return runs;
}

void PortBoard::CountPulses(unsigned channel, uint64_t pulses)
{
    bool pending;
    {
        std::lock_guard lock(mutex_);
        block_.CountPulses(channel, pulses);
        pending = PendingLocked();
    }
    MoveLine(pending);
}

}  // namespace hw
