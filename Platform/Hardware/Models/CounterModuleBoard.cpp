/*
 * Models a counter module whose registers are reached by writing an index at offset 72 and then
 * using offset 76. Pulses come from tests and change the count, the latches and the status word at
 * once. The timer has no thread: CatchupTimer adds the periods that have passed whenever status,
 * events or an extension offset are accessed. The test methods take the core lock themselves,
 * while the Extension and Extra methods work on the same state without taking it.
 */
#include "CounterModuleBoard.h"

#include "Hardware/Clock.h"

namespace hw {

namespace {
constexpr unsigned kTimer = 7, kCommand = 8, kPreset = 16, kCompare0 = 24, kCompare1 = 32;
constexpr unsigned kMatchLatch = 0x38, kErrorLatch = 0x39, kCarryLatch = 0x3A, kPresetLoad = 0x3C,
                   kZeroClear = 0x3D;
constexpr uint32_t kTimerRuns = 0x10000;
constexpr uint64_t kTimerUnitNs = 10'000;
constexpr uint32_t kCarryBorrow = 1u << 26, kTimerBit = 1u << 27;
constexpr uint32_t kModuleEvents = 0x1FFFFFC0;
}  // namespace

CounterModuleBoard::CounterModuleBoard() : CommandBoardB(38) {}

// ---- what tests do --------------------------------------------------------------------------
void CounterModuleBoard::PulseCounter(unsigned channel, int64_t pulses)
{
    {
        // Pulses for a channel whose run bit is clear are dropped. The inner scope releases the
        // lock before Service is called.
        std::lock_guard lock(CoreLock());
        if (channel < kChannels && (run_ >> channel & 1)) Count(channel, pulses);
    }
    Service();   // the line follows
}

void CounterModuleBoard::InjectCounterError(unsigned channel, CounterError error)
{
    {
        std::lock_guard lock(CoreLock());
        if (channel < kChannels) {
            // Both tables are indexed by the CounterError value. The latch keeps one bit per
            // channel and kind, so the second kind on channel 2 sets bit 10, while the status bit
            // is shared by all channels.
            static constexpr unsigned kLatchShift[] = {0, 8, 16};
            static constexpr uint32_t kStatus[] = {1u << 25, 1u << 24, 1u << 28};
            regs_[kErrorLatch] |= 1u << (channel + kLatchShift[unsigned(error)]);
            intStatus_ |= kStatus[unsigned(error)];
        }
    }
    Service();
}

void CounterModuleBoard::SetModuleInputBits(uint32_t bits)
{
    std::lock_guard lock(CoreLock());
    regs_[0x40] = bits;
}

void CounterModuleBoard::SetStatusNibbles(uint32_t nibbles)
{
    std::lock_guard lock(CoreLock());
    regs_[0x3F] = nibbles;
}

void CounterModuleBoard::SetCount(unsigned channel, uint32_t count)
{
    std::lock_guard lock(CoreLock());
    // Setting the count directly raises no match, carry or borrow.
    if (channel < kChannels) counts_[channel] = count;
}

uint32_t CounterModuleBoard::ModuleRegister(unsigned index) const
{
    std::lock_guard lock(CoreLock());
    return index < regs_.size() ? regs_[index] : 0;
}
uint32_t CounterModuleBoard::Count(unsigned channel) const
{
    std::lock_guard lock(CoreLock());
    return channel < kChannels ? counts_[channel] : 0;
}
uint16_t CounterModuleBoard::RunMask() const
{
    std::lock_guard lock(CoreLock());
    return run_;
}
uint32_t CounterModuleBoard::ModuleIntMask() const
{
    std::lock_guard lock(CoreLock());
    return intMask_;
}
uint32_t CounterModuleBoard::ModuleIntStatus() const
{
    std::lock_guard lock(CoreLock());
    CatchupTimer();
    return intStatus_;
}
uint64_t CounterModuleBoard::TimerEvents() const
{
    std::lock_guard lock(CoreLock());
    CatchupTimer();
    return timerEvents_;
}

// ---- the module ------------------------------------------------------------------------------
void CounterModuleBoard::CatchupTimer() const
{
    const uint32_t timer = regs_[kTimer];
    const uint64_t period = uint64_t(timer & 0xFFFF) * kTimerUnitNs;
    // The zero check also protects the division below.
    if ((timer & kTimerRuns) == 0 || period == 0) return;
    const uint64_t now = Clock::AccessNowNs();
    if (now < timerNextNs_) return;
    // Counts every period missed and keeps the phase: with a 1 ms period due at 5 ms, a call at
    // 7.5 ms adds 3 events and sets the next to 8 ms. The status bit is set once however many
    // passed.
    const uint64_t periods = (now - timerNextNs_) / period + 1;
    timerEvents_ += periods;
    timerNextNs_ += periods * period;
    intStatus_ |= kTimerBit;
}

// The pulses move the count at once; a compare value the count reaches on the way matches.
void CounterModuleBoard::Count(unsigned channel, int64_t pulses)
{
    if (pulses == 0) return;
    const uint32_t command = regs_[kCommand + channel];
    const uint32_t kind1 = command >> 20 & 3, kind2 = command >> 16 & 3;
    const bool up = pulses > 0;
    const uint64_t n = up ? uint64_t(pulses) : uint64_t(-pulses);
    const uint32_t before = counts_[channel];
    // The count wraps at 32 bits, so the carry test below works from the old value in 64 bits.
    counts_[channel] = up ? before + uint32_t(n) : before - uint32_t(n);
    // Going up from 0xFFFFFFFE by 2 carries. Going down from 3 by 3 ends at 0 without a borrow; by
    // 4 it borrows.
    if (up ? uint64_t(before) + n > 0xFFFFFFFFull : n > before) {
        regs_[kCarryLatch] |= 1u << (up ? channel : channel + 8);
        intStatus_ |= kCarryBorrow;
    }
    for (unsigned reg = 0; reg < 2; ++reg) {
        const uint32_t compare = regs_[(reg == 0 ? kCompare0 : kCompare1) + channel];
        // Unsigned subtraction includes the wrap: going up from 10, compare 15 is 5 pulses away,
        // and compare 8 is 0xFFFFFFFE away.
        const uint32_t distance = up ? compare - before : before - compare;   // pulses until it is reached
        // Starting on the compare value is no match; the count must come all the way round, 2^32
        // pulses, to reach it again.
        if (distance == 0 ? n < (1ull << 32) : distance > n) continue;
        // The status bit is set on every match, whatever the command register holds; its two
        // fields only choose which match latch bits follow.
        intStatus_ |= (reg == 0 ? 0x100u : 0x10000u) << channel;
        if (kind1 >> reg & 1) regs_[kMatchLatch] |= 1u << (channel + 8 * reg);
        if (kind2 >> reg & 1) regs_[kMatchLatch] |= 1u << (channel + 16 + 8 * reg);
    }
}

uint32_t CounterModuleBoard::ReadRegister(unsigned index) const
{
    return index < regs_.size() ? regs_[index] : 0;
}

void CounterModuleBoard::WriteRegister(unsigned index, uint32_t value)
{
    if (index >= regs_.size()) return;
    switch (index) {
    case kMatchLatch:
    case kErrorLatch:
    // Writing a 1 clears that latch bit, and the return keeps the value itself from being stored.
    case kCarryLatch: regs_[index] &= ~value; return;
    case kPresetLoad:
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            // Loads the presets of all chosen channels without checking compares or carries.
            if (value >> ch & 1) counts_[ch] = regs_[kPreset + ch];
        }
        break;
    case kZeroClear:
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            if (value >> ch & 1) counts_[ch] = 0;
        }
        break;
    case kTimer:
        // A write that runs the timer restarts it, with the first event one full period away: 100
        // gives 1 ms. Periods due under the old setting were already counted by ExtensionWrite.
        if ((value & kTimerRuns) && (value & 0xFFFF)) timerNextNs_ = Clock::NowNs() + uint64_t(value & 0xFFFF) * kTimerUnitNs;
        break;
    default: break;
    }
    regs_[index] = value;
}

uint32_t CounterModuleBoard::ExtensionRead(uint32_t offset, unsigned width)
{
    CatchupTimer();
    switch (offset) {
    // Reads the snapshot taken through offset 66, not the live count.
    case 64: return select_ < kChannels ? latched_[select_] : 0;
    case 68: return run_;
    case 76: return ReadRegister(index_);
    case 84: return width == 4 ? intStatus_ : 0;
    default: return 0;
    }
}

void CounterModuleBoard::ExtensionWrite(uint32_t offset, unsigned width, uint32_t value)
{
    CatchupTimer();
    switch (offset) {
    case 64: select_ = uint16_t(value); break;
    case 66:
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            // All chosen channels are copied in one write, so their counts belong to the same
            // moment and can then be read one by one.
            if (value >> ch & 1) latched_[ch] = counts_[ch];
        }
        break;
    case 68: run_ = uint16_t(value); break;
    case 72: index_ = uint16_t(value); break;
    case 76: WriteRegister(index_, value); break;
    case 80: intMask_ = value; break;
    case 84:
        // The catch-up above comes first, so a timer event already due is cleared here too rather
        // than appearing just after.
        if (width == 4) intStatus_ &= ~value;
        break;
    default: break;
    }
}

bool CounterModuleBoard::ExtraInterruptPending() const
{
    CatchupTimer();
    // Masked events still stand in the status word, so clearing a mask bit can raise the interrupt
    // at once.
    return (intStatus_ & ~intMask_ & kModuleEvents) != 0;
}

uint64_t CounterModuleBoard::ExtraDueNs() const
{
    const uint32_t timer = regs_[kTimer];
    if ((timer & kTimerRuns) == 0 || (timer & 0xFFFF) == 0) return kNothingDue;
    // This may lie in the past until the next CatchupTimer call moves it on.
    return timerNextNs_;
}

}  // namespace hw
