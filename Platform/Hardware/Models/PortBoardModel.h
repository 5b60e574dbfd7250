// Behavioural model of the second driver's PCI port board (BRD-121).
//
// Port range 0 holds the register block (the command interface of CommandBlock.h): board word 0
// (low byte board ID, high byte board revision) at +0 and board word 1 (device revision and
// sub-revision) at +2. Port range 1 holds the scatter/gather bus-master engine: two
// channels of four registers (channel 2 at +0x10), run control (+0x20), mode (+0x24),
// interrupt mask (+0x28) and interrupt status (+0x2C, write 1s to acknowledge).
//
// The engine's input channel (channel 1), our reading: entries written while its load
// register (+0x08) holds 1 (a length word at +0x04, bits 0-12 the bytes, bit 15 the last entry,
// bits 14 and 15 loop back to the first; then the entry's bus address at +0x00) replace its
// list when the register returns to 0, which also starts the channel over with its 24-bit
// counter (+0x00 read) at 0. While run control bit 0 is set, the engine moves the input unit's
// words through the bus into host memory along the list: word k since the start over holds
// samples 2k (low half) and 2k + 1 (high half), sample p being CommandBlock::MemoryWord(p). The
// input unit samples at its sampling clock (80 ticks a microsecond) from its start command to
// its stop; Service() moves every whole word its samples made since the last look (a pacer on
// the real clock, a test on virtual time calls it), so a late look moves all it missed. Samples
// made while the engine does not run wait on the board for it. Acquire(n) moves n words at once,
// for tests that step the engine by hand.
// Each word counts: every +0x0C words status bit 0, the counter reaching 0xFFFFFF bit 2, the
// last entry without a loop bit 6 (the channel then takes nothing more until it is loaded
// again). A bus address the stand-in does not hold open stops the move (the stand-in reports
// it). The channel holds no word, so its length register reads what a test stored, not the
// entries' lengths. Every other engine register keeps what is written.
//
// Interrupts: the line is asserted while a unit of the register block has a source latched
// (CommandBlock.h) or the engine's interrupt status holds a source its mask lets through (a set
// mask bit masks it; writing a status bit back acknowledges it). A test latches sources with
// Interrupt() and RaiseEngine().
//
// Board factory name "pci-port"; argument words "word0=N", "word1=N".
#pragma once

#include "CommandBlock.h"
#include "PacedBoard.h"
#include "Hardware/Hardware.h"

#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hw {

class PortBoard : public Board, public PacedBoard {
public:
    static constexpr uint32_t kRunControl = 0x20;
    static constexpr uint32_t kMode = 0x24;
    static constexpr uint32_t kInterruptMask = 0x28;
    static constexpr uint32_t kInterruptStatus = 0x2C;
    static constexpr uint32_t kEngineBytes = 0x30;
    static constexpr uint32_t kChannel1Address = 0x00;    // write: an entry's address; read: the counter
    static constexpr uint32_t kChannel1Length = 0x04;
    static constexpr uint32_t kChannel1Load = 0x08;
    static constexpr uint32_t kChannel1Interval = 0x0C;
    static constexpr uint32_t kSourceCount = 0x1;
    static constexpr uint32_t kSourceWrap = 0x4;
    static constexpr uint32_t kSourceListEnd = 0x40;
    static constexpr uint32_t kCounterMask = 0xFFFFFF;
    static constexpr uint16_t kLastEntry = 0x8000;
    static constexpr uint16_t kLoop = 0x4000;
    static constexpr uint16_t kLengthBits = 0x1FFF;

    PortBoard(uint16_t boardWord0, uint16_t boardWord1);

    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override;
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override;

    // The register block, under the board's lock: Use(block) runs with it.
    template <typename F>
    auto WithBlock(F use)
    {
        std::lock_guard lock(mutex_);
        return use(block_);
    }

    // Latches the unit's sources its mask lets through, or engine status bits, and moves the line.
    bool Interrupt(CommandBlock::Unit unit, uint32_t bits);
    // The counter/timer unit counts what the clock says is due, the engine moves what the input
    // unit sampled meanwhile, and the line follows; true while the input unit samples. A channel
    // counts Pulses more (each latching what it raises).
    bool Service() override;
    void CountPulses(unsigned channel, uint64_t pulses);
    void RaiseEngine(uint32_t bits);

    // The input channel's next Words words, as the engine moves them while channel 1 runs:
    // how many were moved (fewer when the channel stops, its list ends or the bus refuses).
    size_t Acquire(size_t words);
    // Words the input channel moved since the model was made.
    uint64_t AcquiredWords() const
    {
        std::lock_guard lock(mutex_);
        return moved_;
    }

    // Engine register contents, for tests that preset or inspect them.
    uint32_t EngineRegister(uint32_t offset, unsigned width) const;
    void SetEngineRegister(uint32_t offset, unsigned width, uint32_t value);

private:
    uint32_t Load(unsigned range, uint32_t offset, unsigned width) const;
    bool PendingLocked() const;
    void MoveLine(bool pending);
    void Store(unsigned range, uint32_t offset, unsigned width, uint32_t value);

    struct Entry {
        uint32_t address;
        uint16_t lengthWord;
    };
    void LoadRegisterLocked(uint32_t value);
    size_t AcquireLocked(size_t words);
    bool MoveSampledLocked();

    mutable std::mutex mutex_;
    CommandBlock block_;
    std::vector<Entry> list_;       // channel 1's loaded entries
    std::vector<Entry> loading_;
    bool loadOpen_ = false;
    uint16_t pendingLength_ = 0;
    size_t entry_ = 0;              // the entry in progress and its bytes done
    uint32_t entryOffset_ = 0;
    bool listDone_ = false;
    uint64_t startedWords_ = 0;     // words since the channel started over
    uint32_t sinceCount_ = 0;       // words since the last count source
    uint64_t moved_ = 0;
    uint64_t sampledRun_ = 0;       // the input run whose samples the engine takes
    uint64_t sampledWords_ = 0;     // its words taken so far
    std::unordered_map<uint32_t, uint8_t> bytes_[2];   // [0] beyond the register block, [1] the engine
};

}  // namespace hw
