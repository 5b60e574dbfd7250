// Model 38 (BRD-138): the command-dialect class-B board with its counter module at +64..+87 of
// port range 0, reached through an index/data pair and a few direct ports.
//
//   +64  word write: count select (a channel number); dword read: that channel's latched count
//   +66  word write: count latch, a bit per channel (the counts of those channels are latched)
//   +68  word: run mask, a bit per counting channel
//   +72  word write: register index       +76  dword: data of the selected register
//   +80  dword write: interrupt mask (a set bit masks; all set at power-up)
//   +84  dword: interrupt status, shared with the AI end dword (bit 0) of the board's analog
//        input; writing bits back acknowledges exactly those bits, so an event that arrives
//        between the read and the write-back stays pending
//
// Index registers: 7 timer (bit 16 runs it; bits 0-15 its period in units of 10 us, so the
// driver's interval x 10 reads as milliseconds), 8+ch command word, 16+ch preset, 24+ch and
// 32+ch compare registers 0 and 1, 40+ch output event, 48+ch signal type, 0x38-0x3A latches of
// matches, counter errors and carry/borrow (a written 1 clears), 0x3B output bits, 0x3C preset
// load, 0x3D zero clear, 0x3E test pulse, 0x3F status nibbles, 0x40 input bits.
//
// A channel counts the pulses a test gives it (PulseCounter) while its run bit is set, up for a
// positive number, down for a negative one. Reaching a compare value sets interrupt status bit
// 8+ch (compare 0) or 16+ch (compare 1) and the match latches the command word selects (bits
// 20-23 kind 1, bits 16-19 kind 2). Passing 0xFFFFFFFF upwards latches a carry (0x3A bit ch),
// below 0 a borrow (bit ch+8), both with status bit 26. InjectCounterError latches error A, B
// or C (0x39 bit ch, ch+8, ch+16) with status bit 25, 24 or 28. The running timer sets status
// bit 27 once per period on the clock. The module raises the board's group bit 0x20 while an
// unmasked status bit (6-28) is set.
#pragma once

#include "BoardBModel.h"

namespace hw {

class CounterModuleBoard : public CommandBoardB {
public:
    CounterModuleBoard();

    enum class CounterError { A, B, C };
    void PulseCounter(unsigned channel, int64_t pulses);
    void InjectCounterError(unsigned channel, CounterError error);
    void SetModuleInputBits(uint32_t bits);        // register 0x40
    void SetStatusNibbles(uint32_t nibbles);       // register 0x3F
    void SetCount(unsigned channel, uint32_t count);

    uint32_t ModuleRegister(unsigned index) const; // as last written (or as the module holds it)
    uint32_t Count(unsigned channel) const;
    uint16_t RunMask() const;
    uint32_t ModuleIntMask() const;
    uint32_t ModuleIntStatus() const;
    uint64_t TimerEvents() const;                  // timer periods completed so far

protected:
    uint32_t ExtensionRead(uint32_t offset, unsigned width) override;
    void ExtensionWrite(uint32_t offset, unsigned width, uint32_t value) override;
    bool ExtraInterruptPending() const override;
    uint64_t ExtraDueNs() const override;   // the timer's next event

private:
    static constexpr unsigned kChannels = 8;
    // The module's state is under the core's lock: every register access of the board asks the
    // module for its interrupt, and a lock of its own would be a second lock round per access.
    void CatchupTimer() const;                     // core's lock held
    void Count(unsigned channel, int64_t pulses);  // core's lock held
    void WriteRegister(unsigned index, uint32_t value);
    uint32_t ReadRegister(unsigned index) const;

    std::array<uint32_t, 0x41> regs_{};
    std::array<uint32_t, kChannels> counts_{};
    std::array<uint32_t, kChannels> latched_{};
    uint16_t index_ = 0;
    uint16_t select_ = 0;
    uint16_t run_ = 0;
    uint32_t intMask_ = 0xFFFFFFFF;
    mutable uint32_t intStatus_ = 0;
    mutable uint64_t timerNextNs_ = 0;
    mutable uint64_t timerEvents_ = 0;
};

}  // namespace hw
