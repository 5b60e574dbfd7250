// Behavioural model of the second driver's PCI port board (BRD-121).
//
// Port range 0 holds the register block (the command interface of CommandBlock.h): board word 0
// (low byte board ID, high byte board revision) at +0 and board word 1 (device revision and
// sub-revision) at +2. Port range 1 holds the scatter/gather bus-master engine: two
// channels of four registers (channel 2 at +0x10), run control (+0x20), mode (+0x24),
// interrupt mask (+0x28) and interrupt status (+0x2C, write 1s to acknowledge); the transfer
// engine itself joins the model with bus-master transfers.
//
// Interrupts: the line is asserted while a unit of the register block has a source latched
// (CommandBlock.h) or the engine's interrupt status holds a source its mask lets through (a set
// mask bit masks it; writing a status bit back acknowledges it). A test latches sources with
// Interrupt() and RaiseEngine().
//
// Board factory name "pci-port"; argument words "word0=N", "word1=N".
#pragma once

#include "CommandBlock.h"
#include "Hardware/Hardware.h"

#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace hw {

class PortBoard : public Board {
public:
    static constexpr uint32_t kRunControl = 0x20;
    static constexpr uint32_t kMode = 0x24;
    static constexpr uint32_t kInterruptMask = 0x28;
    static constexpr uint32_t kInterruptStatus = 0x2C;
    static constexpr uint32_t kEngineBytes = 0x30;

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
    // The counter/timer unit counts what the clock says is due and the line follows; a
    // channel counts Pulses more (each latching what it raises).
    void Service();
    void CountPulses(unsigned channel, uint64_t pulses);
    void RaiseEngine(uint32_t bits);

    // Engine register contents, for tests that preset or inspect them.
    uint32_t EngineRegister(uint32_t offset, unsigned width) const;
    void SetEngineRegister(uint32_t offset, unsigned width, uint32_t value);

private:
    uint32_t Load(unsigned range, uint32_t offset, unsigned width) const;
    bool PendingLocked() const;
    void MoveLine(bool pending);
    void Store(unsigned range, uint32_t offset, unsigned width, uint32_t value);

    mutable std::mutex mutex_;
    CommandBlock block_;
    std::unordered_map<uint32_t, uint8_t> bytes_[2];   // [0] beyond the register block, [1] the engine
};

}  // namespace hw
