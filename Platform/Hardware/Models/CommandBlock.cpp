/*
 * Answers register accesses from stored bytes plus state that commands build up. A write to the
 * command register opens a transaction, and later data and data-high accesses act on the newest
 * one, so the command must come first and the selector before its data-high value. Read and Write
 * wrap ReadRegister and WriteRegister and then collect the output unit's sources. Nothing runs in
 * the background: counters, sampling and play are brought up to the clock when the block is
 * accessed or serviced. Everything that raises an interrupt goes through Interrupt, which applies
 * the unit's mask.
 */
#include "CommandBlock.h"

#include "Hardware/Clock.h"

#include <algorithm>
#include <bit>

#include <utility>

namespace hw {

namespace {

constexpr uint16_t kRoute = 3;
constexpr uint16_t kFilter = 0x3002;
constexpr uint16_t kSetting = 0x8002;
constexpr uint16_t kRevision = 0xF001;
constexpr uint16_t kOutputReset = 0x4000;
constexpr uint16_t kDirection = 0x4004;
constexpr uint16_t kSplit = 0xF000;

constexpr uint16_t kStartSampling = 0x1001;
constexpr uint16_t kStopSampling = 0x1002;
constexpr uint16_t kComparatorEnable = 0x6010;   // data: comparator; data-high: 1 enables
constexpr uint16_t kComparatorLoad = 0x6011;     // data: comparator, then the threshold
constexpr uint32_t kDataCountComparator = 0;
constexpr uint16_t kRange = 0x1009;
constexpr uint16_t kImpedance = 0x1015;
constexpr uint16_t kAdjust = 0x1020;
constexpr uint16_t kCalibration = 0x1021;
constexpr uint32_t kRunning = 0x1;
constexpr uint32_t kStartEnded = 0x1000;
constexpr uint32_t kMemoryReady = 0x40;

// These are busy from the command word alone; kSetting and kRange turn busy only once their value
// is written.
bool MakesBusy(uint16_t command) { return command == 0x8000 || command == 0x1000 || command == 0x6000; }
bool KeepsPerSelector(uint16_t command)
{
    return command == kFilter || command == kRange || command == 0x1017 || command == 0x3001 ||
           (command >= 0x100E && command <= 0x1011);   // trigger comparators
}
bool KeepsData(uint16_t command)
{
    return command == 0x1005 || command == 0x1006 || command == 0x1008 ||
           (command >= 0x100A && command <= 0x100C);   // stop times, stop delay, repeat times
}
constexpr uint32_t kCalibrationBusy = 0x200, kAdjustBusy = 0x100;
constexpr uint16_t kSamplingClock = 0x1003, kEnableMask = 0x1005, kChannelCount = 0x1006, kMemoryType = 0x6005;
// Data the sampling on the clock reads at a start; not read back by the driver.
bool KeepsForSampling(uint16_t command) { return command == kSamplingClock || command == kMemoryType; }
// The command sits above the 32-bit selector, so equal selectors of different commands stay apart:
// 0x1009 with selector 2 gives 0x100900000002.
uint64_t SelectorKey(uint16_t command, uint32_t selector) { return uint64_t(command) << 32 | selector; }

// A calibration word without its read and write bits: style-2 words carry them in bits 12-13,
// style-1 words in bits 8-9. Words without a bank bit enable or disable writing.
bool IsBankWord(uint32_t word) { return (word & 0xC000) != 0; }
// Read and write words for one place share a key: 0x5004 and 0x6004 both give 0x4004, as do 0x4104
// and 0x4204 in the other style.
uint16_t BankKey(uint32_t word) { return uint16_t((word & 0x3000) != 0 ? word & ~0x3000u : word & ~0x300u); }
bool IsReadWord(uint32_t word) { return (word & 0x3000) != 0 ? (word & 0x2000) != 0 : (word & 0x200) != 0; }

}  // namespace

CommandBlock::CommandBlock(uint16_t boardWord0, uint16_t boardWord1)
{
    Store(0, 2, boardWord0);
    Store(2, 2, boardWord1);
}

uint32_t CommandBlock::Load(uint32_t offset, unsigned width) const
{
    uint32_t value = 0;
    // The lowest offset holds the lowest byte, and bytes past the end of the block read as 0.
    for (unsigned i = 0; i < width && offset + i < kBytes; ++i) value |= uint32_t(bytes_[offset + i]) << (8 * i);
    return value;
}

void CommandBlock::Store(uint32_t offset, unsigned width, uint32_t value)
{
    // A store that covers the count's first byte during a run hands the count over to the caller,
    // and CatchUp then leaves it alone. The block's own updates use StoreBytes to avoid this.
    if (sampling_ && offset <= kSampleCount && offset + width > kSampleCount) countStored_ = true;
    StoreBytes(offset, width, value);
}

void CommandBlock::StoreBytes(uint32_t offset, unsigned width, uint32_t value)
{
    for (unsigned i = 0; i < width && offset + i < kBytes; ++i) bytes_[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t CommandBlock::Reloads() const
{
    uint32_t reloads = 0;
    // Channel 2 reloads when destination 134 is routed from 290. An unrouted destination gives 0,
    // which matches no channel.
    for (unsigned ch = 0; ch < CounterUnit::kChannels; ++ch)
        if (RouteOf(uint16_t(132 + ch)) == 288 + ch) reloads |= 1u << ch;
    return reloads;
}

uint32_t CommandBlock::Read(uint32_t offset, unsigned width)
{
    const uint32_t value = ReadRegister(offset, width);
    // The value is settled before the new sources latch, so an output source raised by this very
    // read shows at the next read instead of being cleared unseen.
    CollectAo();
    return value;
}

void CommandBlock::Write(uint32_t offset, unsigned width, uint32_t value)
{
    WriteRegister(offset, width, value);
    CollectAo();
}

bool CommandBlock::Service()
{
    ao_.CatchUp();
    CollectAo();
    // Catching up the input count here lets the data-count source latch without a register access.
    CatchUp();
    return ao_.Playing() || CountOnClock();
}

void CommandBlock::CollectAo()
{
    if (const uint32_t sources = ao_.TakeSources()) Interrupt(Unit::Ao, sources);
}

uint32_t CommandBlock::ReadRegister(uint32_t offset, unsigned width)
{
    // Counter sources already due must latch before an interrupt register is read below.
    Tick();
    if (CounterUnit::Owns(offset)) return ct_.Read(offset) | Load(offset, width);   // the ready bits over what was written
    if (offset == kCommand && open_ && Current().command == 1) return masks_[unsigned(Unit::Ct)] & 0xFFFF;
    // The read clears the whole 32-bit latch, whatever the width.
    if (Unit unit; UnitOf(offset, &unit)) return std::exchange(latched_[unsigned(unit)], 0);
    if (offset == kBoardInterrupt) {
        return (latched_[unsigned(Unit::Ai)] != 0 ? 0x1u : 0) | (latched_[unsigned(Unit::Ao)] != 0 ? 0x2u : 0) |
               (latched_[unsigned(Unit::Ct)] != 0 ? 0x10u : 0);
    }
    if (offset == kInput) return input_;   // the lines as the test drives them
    if (AoUnit::Owns(offset)) return ao_.Read(offset, width);
    if (offset == kStatus) {
        ++statusReads_;
        // The board memory is always ready for a pass (bit 6).
        uint32_t status = (Load(offset, width) & ~(kBusy | kDataReady | kCalibrationBusy | kAdjustBusy)) | kMemoryReady;
        if (calibrationHeld_) status |= kCalibrationBusy;
        if (adjustHeld_) status |= kAdjustBusy;
        const bool ready = ready_ == Ready::NeverClear || (ready_ == Ready::Normal && fifoRead_ < fifo_.size());
        if (ready) status |= kDataReady;
        if (held_ || busyLeft_ > 0) {
            status |= kBusy;
            // With busyReads_ at 2, two status reads show busy and the third does not. The
            // countdown also runs while held_ is set.
            if (busyLeft_ > 0) --busyLeft_;
        }
        return status;
    }
    if (offset == kSampleCount) CatchUp();
    const Transaction* t = open_ ? &Current() : nullptr;
    const uint16_t command = t != nullptr ? t->command : 0xFFFF;
    uint32_t answer = 0;
    // The output unit is asked first, then the counter unit; the block answers itself only when
    // both decline.
    if ((offset == kData || offset == kDataHigh) && t != nullptr && ao_.Answer(command, t->data, offset == kDataHigh, &answer))
        return answer;
    if (offset == kData && t != nullptr && ct_.Answer(command, t->data, &answer)) return answer;
    if (offset == kFifo) {
        if (fifoRead_ >= fifo_.size()) return 0;
        return fifo_[fifoRead_++];
    }
    if (offset == kData && t != nullptr) {
        if (command == kSetting) return setting_;
        if (command == kRevision) return revision_;
        if (command == kSplit) return split_;
        if (command == kImpedance) return impedance_;
        if (KeepsData(command)) return Kept(command);
    }
    if (offset == kDataHigh && t != nullptr && !t->data.empty()) {
        // The selector is the first data word of the transaction, while calibration goes by the
        // latest one. With no data written yet, the read falls through to the stored bytes.
        if (KeepsPerSelector(command)) return Selected(command, t->data.front());
        if (command == kCalibration && IsBankWord(t->data.back()) && IsReadWord(t->data.back()))
            return CalibrationWord(BankKey(t->data.back()));
    }
    return Load(offset, width);
}

void CommandBlock::WriteRegister(uint32_t offset, unsigned width, uint32_t value)
{
    Tick();
    // Only a full-width write changes the mask. Sources already latched stay latched under a new
    // mask, and sources dropped earlier do not come back.
    if (Unit unit; UnitOf(offset, &unit) && width == 4) {
        masks_[unsigned(unit)] = value;
        StoreBytes(offset, width, value);   // what the unit was last told, for tests to read
        return;
    }
    if (offset == kBoardInterrupt) return;   // read only
    if (offset == kStart && width == 2) return Convert(value);
    if (offset == kInput) return;   // input lines: driven from outside
    if (AoUnit::Owns(offset)) return ao_.Write(offset, width, value);
    if (offset == kCommand && width == 2) {
        // The new transaction must be open before any data arrives, because data accesses go to
        // Current().
        Open(uint16_t(value));
        ao_.Command(uint16_t(value));
        Interrupt(Unit::Ct, ct_.Command(uint16_t(value)));
        if (MakesBusy(uint16_t(value))) Busy();
        // Set to 2, the counter lets two transactions pass and holds busy from the third. It then
        // rests at -1, so it fires once.
        if (value == kCalibration && calibrationBusyFrom_ >= 0 && calibrationBusyFrom_-- == 0) calibrationHeld_ = true;
        if (value == kOutputReset) Store(kOutput, 2, 0);
        uint32_t status = Load(kStatus, 4);
        if (value == kStartSampling) status |= startEndsAtOnce_ ? kStartEnded : kRunning;
        // This must look at the running bit before the next line clears it; a second stop
        // therefore latches no further end.
        if (value == kStopSampling && (status & kRunning) != 0) Interrupt(Unit::Ai, kAiEnd);
        if (value == kStopSampling) status &= ~kRunning;
        if (value == kStartSampling && !startEndsAtOnce_ && ticksPerMicrosecond_ != 0) {
            // The scan's channels and period, and the memory type, as the run starts with them.
            const auto mask = uint32_t(Kept(kEnableMask));
            // The register holds the channel count less one, so a kept 0 means one channel; that
            // is why presence is tested rather than the value. The mask's bit count is the
            // fallback, with at least one channel so that a scan is never empty.
            scanSamples_ = kept_.count(kChannelCount) != 0 ? Kept(kChannelCount) + 1 : std::max(1, std::popcount(mask));
            // Picoseconds keep periods that are not whole nanoseconds. A divider of 99 at 100
            // ticks per microsecond gives 100 * 1,000,000 / 100 = 1,000,000 ps, or 1 µs per scan.
            periodPs_ = (uint64_t(Kept(kSamplingClock)) + 1) * 1'000'000 / ticksPerMicrosecond_;
            ring_ = Kept(kMemoryType) == 1;
            runStartNs_ = Clock::NowNs();
            sampling_ = true;
            ++samplingRuns_;
            countStored_ = false;
            dataCountRaised_ = false;
            // sampling_ is already true, so Store would mark this 0 as a test's count and stop the
            // clock's counting.
            StoreBytes(kSampleCount, 4, 0);
        }
        if (value == kStopSampling && sampling_) {
            // The final count has to be taken while sampling_ is still true, as CatchUp does
            // nothing afterwards.
            CatchUp();
            sampling_ = false;
        }
        if (value == 0x6004 || value == 0x1014) memoryRead_ = 0;
        Store(kStatus, 4, status);
        Store(offset, width, value);
        return;
    }
    // After TakeCommands no transaction is open, so data written before the next command reaches
    // plain storage only.
    if ((offset == kData || offset == kDataHigh) && open_) {
        Transaction& t = Current();
        if (offset == kData) {
            // The value joins the transaction before the units are called, so they find it as the
            // last element of the data they are given.
            t.data.push_back(value);
            ao_.Data(t.command, t.data, value);
            // The reloads are two route look-ups: only for the counter unit's own commands.
            if (CounterUnit::OwnsCommand(t.command)) Interrupt(Unit::Ct, ct_.Data(t.command, t.data, Reloads()));
            if (t.command == kSetting) {
                setting_ = value;
                Busy();
            }
            if (KeepsData(t.command) || KeepsForSampling(t.command)) kept_[t.command] = value;
            if (t.command == 0x6003) memoryRead_ = value;
            // The threshold is exactly the second word after comparator 0; further words in the
            // transaction do not change it.
            if (t.command == kComparatorLoad && t.data.size() == 2 && t.data.front() == kDataCountComparator)
                dataCountThreshold_ = value;
            if (t.command == kCalibration && !IsBankWord(value)) calibrationWritable_ = value == 0x300 || value == 0x3000;
        } else {
            t.dataHigh.push_back(value);
            ao_.DataHigh(t.command, t.data, value);
            if ((KeepsPerSelector(t.command) || t.command == kDirection) && !t.data.empty())
                selected_[SelectorKey(t.command, t.data.front())] = value;
            if (t.command == kRange) Busy();
            if (t.command == kAdjust && !t.data.empty()) adjust_[uint16_t(t.data.front())] = uint16_t(value);
            // Going by the latest data word lets one transaction carry several address and value
            // pairs.
            if (t.command == kCalibration && calibrationWritable_ && !t.data.empty() && IsBankWord(t.data.back()) &&
                !IsReadWord(t.data.back()))
                banks_[BankKey(t.data.back())] = uint16_t(value);
            if (t.command == kRoute && !t.data.empty()) routes_[uint16_t(t.data.front())] = uint16_t(value);
            if (t.command == kComparatorEnable && !t.data.empty() && t.data.front() == kDataCountComparator)
                dataCountEnabled_ = value == 1;
        }
    }
    Store(offset, width, value);
}

void CommandBlock::SetSampling(uint32_t ticksPerMicrosecond, uint64_t memorySamples)
{
    // A run fixes its period when it starts, so a new tick rate waits for the next start, whereas
    // a new memory size counts from the next catch-up.
    ticksPerMicrosecond_ = ticksPerMicrosecond;
    memorySamples_ = memorySamples;
}

void CommandBlock::CatchUp()
{
    if (!sampling_ || countStored_ || periodPs_ == 0 || memorySamples_ == 0) return;
    const uint64_t elapsedNs = Clock::NowNs() - runStartNs_;
    // Only whole scans count: 2,500 ns at 1,000,000 ps per scan gives 2 scans, which is 8 samples
    // for 4 channels.
    const uint64_t scans = elapsedNs * 1000 / periodPs_;
    const uint64_t samples = scans * scanSamples_;
    uint32_t count;
    // The comparison keeps the unsigned subtraction from wrapping when the read position is ahead
    // of what was made.
    if (!ring_) count = uint32_t(std::min(samples > memoryRead_ ? samples - memoryRead_ : 0, memorySamples_));   // full: no more
    else if (samples < memorySamples_) count = uint32_t(samples);
    else count = uint32_t(samples % memorySamples_) | kWrapped;
    StoreBytes(kSampleCount, 4, count);
    CompareDataCount();
}

// After the count moved on or a read took samples: the comparator latches on the way up only.
void CommandBlock::CompareDataCount()
{
    if (!sampling_ || !dataCountEnabled_ || ring_) return;
    if (Load(kSampleCount, 4) > dataCountThreshold_) {
        // With a threshold of 100, a count of 101 raises the source, 150 does not repeat it, and
        // 100 rearms it. The flag is set even when the source is masked, so unmasking later does
        // not deliver that crossing.
        if (!std::exchange(dataCountRaised_, true)) Interrupt(Unit::Ai, kAiDataCount);
    } else {
        dataCountRaised_ = false;
    }
}

void CommandBlock::Open(uint16_t command)
{
    size_t slot;
    // Slots left from before the last take are reused first.
    if (logCount_ < log_.size()) {
        slot = (logFirst_ + logCount_++) % log_.size();
    } else if (log_.size() < kLogLimit) {
        // Not yet wrapped (only a full ring moves its first slot): the new slot follows the last.
        log_.emplace_back();
        slot = logCount_++;
    } else {
        slot = logFirst_;   // full: the oldest transaction gives way
        // Moving the first slot on keeps Current() on the slot just taken: with 4096 slots and
        // slot 0 reused, (1 + 4096 - 1) % 4096 is 0.
        logFirst_ = (logFirst_ + 1) % log_.size();
    }
    Transaction& t = log_[slot];
    t.command = command;
    t.data.clear();
    t.dataHigh.clear();
    open_ = true;
}

std::vector<CommandBlock::Transaction> CommandBlock::TakeCommands()
{
    std::vector<Transaction> taken;
    taken.reserve(logCount_);
    // Copying rather than moving leaves each slot its buffers for reuse.
    for (size_t i = 0; i < logCount_; ++i) taken.push_back(log_[(logFirst_ + i) % log_.size()]);
    logFirst_ = 0;
    logCount_ = 0;
    // With logCount_ at 0, Current() has no transaction to return, so data accesses must be kept
    // from it.
    open_ = false;
    return taken;
}

uint32_t CommandBlock::Selected(uint16_t command, uint32_t selector) const
{
    auto it = selected_.find(SelectorKey(command, selector));
    return it == selected_.end() ? 0 : it->second;
}

void CommandBlock::SetSelected(uint16_t command, uint32_t selector, uint32_t value)
{
    selected_[SelectorKey(command, selector)] = value;
}

uint64_t CommandBlock::TakeMemory(uint32_t words)
{
    // The caller gets the position before the advance. Nothing here checks that the samples have
    // been made yet.
    const uint64_t first = memoryRead_;
    memoryRead_ += words;
    CatchUp();   // a FIFO memory holds fewer
    return first;
}

uint32_t CommandBlock::Kept(uint16_t command) const
{
    // A command never written gives 0, the same as one written with 0.
    auto it = kept_.find(command);
    return it == kept_.end() ? 0 : it->second;
}

uint16_t CommandBlock::CalibrationWord(uint16_t key) const
{
    auto it = banks_.find(key);
    return it == banks_.end() ? 0 : it->second;
}

uint16_t CommandBlock::Adjust(uint16_t address) const
{
    auto it = adjust_.find(address);
    return it == adjust_.end() ? 0 : it->second;
}

uint16_t CommandBlock::WordOf(unsigned channel) const
{
    auto it = words_.find(channel);
    return it == words_.end() ? Signal(channel) : it->second;
}

void CommandBlock::Convert(uint32_t start)
{
    Store(kStart, 2, start);
    // A new conversion discards words not yet read. A start of 0x8003 queues channels 0 to 3, and
    // 0x0005 queues channel 5 alone, all at once without a delay.
    fifo_.clear();
    fifoRead_ = 0;
    const unsigned channels = (start & 0x8000) != 0 ? (start & 0x7FFF) + 1 : 1;
    const unsigned first = (start & 0x8000) != 0 ? 0 : start;
    for (unsigned c = 0; c < channels; ++c) fifo_.push_back(WordOf(first + c));
}

uint16_t CommandBlock::RouteOf(uint16_t destination) const
{
    auto it = routes_.find(destination);
    return it == routes_.end() ? 0 : it->second;
}

bool CommandBlock::UnitOf(uint32_t offset, Unit* unit)
{
    switch (offset) {
    case kAiInterrupt: *unit = Unit::Ai; return true;
    case kAoInterrupt: *unit = Unit::Ao; return true;
    case kCtInterrupt: *unit = Unit::Ct; return true;
    default: return false;
    }
}

bool CommandBlock::Interrupt(Unit unit, uint32_t bits)
{
    // Masked bits are lost, not kept for later. The result is true even if the bits that pass were
    // latched already.
    const uint32_t latched = bits & ~masks_[unsigned(unit)];
    latched_[unsigned(unit)] |= latched;
    return latched != 0;
}

bool CommandBlock::InterruptPending() const
{
    return latched_[0] != 0 || latched_[1] != 0 || latched_[2] != 0;
}

}  // namespace hw
