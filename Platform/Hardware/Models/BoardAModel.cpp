// Core of the class-A board models: signal source, AI FIFO, conversions, busy bits, the
// latched interrupt status and the line it drives.
#include "BoardAModel.h"

#include <atomic>
#include <map>
#include <stdexcept>

namespace hw {

namespace {

// Lists the codes whose converter is wider than 12 bits; a code not named here counts as 12-bit.
// 503 is not in the list, which is why CableCode has to test for it separately.
bool Is12Bit(uint16_t m)
{
    switch (m) {
    case 2: case 6: case 7: case 9: case 17: case 19: case 33: case 34: case 2002: case 2003: return false;
    default: return true;
    }
}

}  // namespace

BoardAModel::BoardAModel(uint16_t modelCode, Dialect dialect) : model_(modelCode), dialect_(dialect)
{
    // The defaults run from 0x100 to 0x1FF, so they survive SampleOf's 12-bit mask and each
    // channel stays recognisable on every model.
    for (unsigned ch = 0; ch < signal_.size(); ++ch) signal_[ch] = static_cast<uint16_t>(0x100 + ch);
    for (unsigned pos = 0; pos < sequence_.size(); ++pos) sequence_[pos] = static_cast<uint8_t>(pos);
    if (dialect == Dialect::E) {
        const uint16_t m = modelCode;
        const bool large = m == 8 || m == 9 || (m >= 16 && m <= 19) || m == 24 || m == 25 || (m >= 31 && m <= 34);
        memorySize_ = large ? 16'777'216 : 262'144;
        // Only the page table is sized here: 262'144 / 4096 gives 64 entries, the large memory
        // 4096. The entries stay null until MemoryWrite first reaches a page, and MemoryRead gives
        // 0 for a null one.
        memoryPages_.resize(memorySize_ / kMemoryPage);
        aoChannels_ = m == 3 ? 0 : 1;
    }
    if (dialect == Dialect::P) aoChannels_ = 2;
}

uint32_t BoardAModel::PortRead(unsigned range, uint32_t offset, unsigned width)
{
    // A range other than 0 reads as all ones, though the access still lets the run catch up.
    uint32_t value = 0xFFFFFFFF;
    {
        std::lock_guard lock(mutex_);
        CatchupLocked();
        if (range == 0) value = ReadLocked(offset, width);
    }
    // Reads need this too, since popping the last sample can take the data source away. It stands
    // outside the block because UpdateLine locks mutex_ itself and the mutex is not recursive.
    UpdateLine();
    return value;
}

void BoardAModel::PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    {
        std::lock_guard lock(mutex_);
        // Scans already due are taken before the write lands, so they run under the register
        // values that held at their time.
        CatchupLocked();
        if (range == 0) WriteLocked(offset, width, value);
    }
    UpdateLine();
}

uint32_t BoardAModel::ReadLocked(uint32_t offset, unsigned width)
{
    switch (dialect_) {
    case Dialect::E:
    case Dialect::P: return ReadE(offset, width);
    case Dialect::Q:
    case Dialect::O: return ReadCommandBoard(offset, width);
    case Dialect::R: return ReadR(offset, width);
    }
    return 0;
}

void BoardAModel::WriteLocked(uint32_t offset, unsigned width, uint32_t value)
{
    switch (dialect_) {
    case Dialect::E:
    case Dialect::P: WriteE(offset, width, value); break;
    case Dialect::Q:
    case Dialect::O: WriteCommandBoard(offset, width, value); break;
    case Dialect::R: WriteR(offset, width, value); break;
    }
}

// ---------------------------------------------------------------------------------------
// Test controls.

void BoardAModel::SetChannelValue(unsigned channel, uint16_t value)
{
    std::lock_guard lock(mutex_);
    // The value is stored uncut and SampleOf trims it at each conversion; a channel past the array
    // is ignored.
    if (channel < signal_.size()) signal_[channel] = value;
}

void BoardAModel::SetSwitches(uint8_t value)
{
    std::lock_guard lock(mutex_);
    switches_ = value;
}

void BoardAModel::SetInfoRegister(uint32_t value)
{
    std::lock_guard lock(mutex_);
    info_ = value;
}

void BoardAModel::SetDigitalInputs(uint32_t value)
{
    std::lock_guard lock(mutex_);
    di_ = value;
}

void BoardAModel::SetFifoDepth(size_t samples)
{
    std::lock_guard lock(mutex_);
    // Samples already held stay when the depth shrinks below the fill; new ones are refused until
    // enough have been popped.
    fifoDepth_ = samples;
}

void BoardAModel::SetLoopBack(bool on)
{
    std::lock_guard lock(mutex_);
    loopBack_ = on;
}

// A cable by name lives while a board is plugged into it. Its cells hold the driving board's
// output codes; `driven` says whether a board's outputs are plugged in.
struct BoardAModel::Cable {
    std::array<std::atomic<uint16_t>, 256> cells{};
    std::atomic<bool> driven{false};

    // The map holds weak pointers, so the boards alone keep a cable alive. Once the last one lets
    // go, the next call with that name finds an expired entry and makes a new cable with all cells
    // 0 and no driver.
    static std::shared_ptr<Cable> Named(const std::string& name)
    {
        static std::mutex mutex;
        static std::map<std::string, std::weak_ptr<Cable>> cables;
        std::lock_guard lock(mutex);
        std::shared_ptr<Cable> cable = cables[name].lock();
        if (!cable) cables[name] = cable = std::make_shared<Cable>();
        return cable;
    }
};

void BoardAModel::PlugCables(const std::string& aoCable, const std::string& aiCable)
{
    std::shared_ptr<Cable> ao = aoCable.empty() ? nullptr : Cable::Named(aoCable);
    // The exchange tests and claims in one step, so of two boards plugging at the same moment only
    // one succeeds. It runs before any member changes, so a refusal leaves this board's present
    // cables plugged.
    if (ao && ao->driven.exchange(true)) throw std::invalid_argument("cable " + aoCable + " is driven by another board already");
    std::lock_guard lock(mutex_);
    if (aoCable_) aoCable_->driven = false;
    aoCable_ = std::move(ao);
    // LatchAo publishes only later writes, so what the outputs already hold has to be copied into
    // the new cable here.
    if (aoCable_)
        for (unsigned ch = 0; ch < aoLatch_.size(); ++ch) aoCable_->cells[ch].store(CableCode(aoLatch_[ch]));
    aiCable_ = aiCable.empty() ? nullptr : Cable::Named(aiCable);
}

BoardAModel::~BoardAModel()
{
    if (aoCable_) aoCable_->driven = false;   // the other end converts its own signal again
}

// The cable's cells hold 16-bit codes: a 12-bit output's code goes four bits up.
void BoardAModel::LatchAo(unsigned channel, uint16_t value)
{
    // The caller must keep the channel below 256, as neither array access is checked.
    aoLatch_[channel] = value;
    if (aoCable_) aoCable_->cells[channel].store(CableCode(value), std::memory_order_relaxed);
}

// A 12-bit 0xABC goes out as 0xABC0, and a 12-bit input's SampleOf shifts it back to 0xABC. A code
// from 503 goes out unchanged.
uint16_t BoardAModel::CableCode(uint16_t aoCode) const
{
    const bool twelveBits = model_ != 503 && Is12Bit(model_);   // the output's width: the inputs' but on 503
    return twelveBits ? uint16_t(aoCode << 4) : aoCode;
}

uint32_t BoardAModel::DigitalOutputs() const
{
    std::lock_guard lock(mutex_);
    return do_;
}

void BoardAModel::SetBusyPolls(unsigned polls)
{
    std::lock_guard lock(mutex_);
    busyPolls_ = polls;
}

void BoardAModel::SetStuck(unsigned stuck)
{
    {
        std::lock_guard lock(mutex_);
        stuck_ = stuck;
    }
    // A stuck FIFO counts as not empty in LinePending, so this setting alone can move the line.
    UpdateLine();
}

void BoardAModel::SetWritePosition(uint32_t value)
{
    std::lock_guard lock(mutex_);
    // Positions must stay below the memory size, because they index the page table directly:
    // 262'145 becomes 1 on the small memory. Dialects without memory just keep 24 bits.
    writePosition_ = memorySize_ != 0 ? value % memorySize_ : value & 0xFFFFFF;
}

uint32_t BoardAModel::StartPosition() const
{
    std::lock_guard lock(mutex_);
    return startPosition_;
}

void BoardAModel::SetInconsistentPositionReads(unsigned reads)
{
    std::lock_guard lock(mutex_);
    inconsistentReads_ = reads;
}

void BoardAModel::RaiseStatus(uint32_t hardwareBits)
{
    {
        std::lock_guard lock(mutex_);
        status_ |= hardwareBits;
    }
    UpdateLine();
}

size_t BoardAModel::PushSamples(const std::vector<uint16_t>& samples)
{
    size_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        for (uint16_t sample : samples) {
            if (dialect_ == Dialect::E) {   // into the on-board memory, which takes what fits
                // One place always stays free, because equal positions mean empty. The small
                // memory therefore takes at most 262'143 samples, and the first that does not fit
                // ends the push.
                if (MemoryHeld() + 1 >= memorySize_) break;
                MemoryWrite(sample);
                ++taken;
                continue;
            }
            if (fifo_.size() >= fifoDepth_) break;
            fifo_.push_back(sample);
            ++taken;
        }
    }
    UpdateLine();
    return taken;
}

uint32_t BoardAModel::LatchedStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

uint32_t BoardAModel::EnabledSources() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

uint32_t BoardAModel::Register(uint8_t index) const
{
    std::lock_guard lock(mutex_);
    return index < regs_.size() ? regs_[index] : 0;
}

uint16_t BoardAModel::AoLatch(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return channel < aoLatch_.size() ? aoLatch_[channel] : 0;
}

size_t BoardAModel::FifoCount() const
{
    std::lock_guard lock(mutex_);
    return dialect_ == Dialect::E ? MemoryHeld() : fifo_.size();
}

std::vector<uint16_t> BoardAModel::ConverterCommands() const
{
    std::lock_guard lock(mutex_);
    return converterCommands_;
}

std::vector<uint8_t> BoardAModel::TrimSteps() const
{
    std::lock_guard lock(mutex_);
    return trimSteps_;
}

// ---------------------------------------------------------------------------------------
// Conversions.

bool BoardAModel::Is12BitAi() const { return Is12Bit(model_); }

uint16_t BoardAModel::SampleOf(unsigned channel) const
{
    uint16_t value = signal_[channel % signal_.size()];
    // Loop-back copies the latch without shifting, unlike the cable's 16-bit codes; the mask at
    // the end still applies to it.
    if (loopBack_ && channel < aoChannels_) value = aoLatch_[channel];
    else if (aiCable_ && aiCable_->driven.load(std::memory_order_relaxed) && channel < aiCable_->cells.size())
        value = uint16_t(aiCable_->cells[channel].load(std::memory_order_relaxed) >> (Is12BitAi() ? 4 : 0));
    return Is12BitAi() ? value & 0x0FFF : value;
}

void BoardAModel::Convert(unsigned channel)
{
    if ((stuck_ & kStuckConversion) != 0) return;
    if (dialect_ == Dialect::R) {
        rData_ = SampleOf(channel);
        rReady_ = true;
        // With the default of 2, Busy::Read answers true twice and false from the third read on.
        convDone_.polls = busyPolls_;   // reads clear until the conversion is done
        return;
    }
    if (dialect_ == Dialect::E) {
        MemoryWrite(SampleOf(channel));
        return;
    }
    // A sample that meets a full FIFO is dropped here without setting a status bit.
    if (fifo_.size() < fifoDepth_) fifo_.push_back(SampleOf(channel));
}

void BoardAModel::ConvertScan(unsigned channels, bool bySequence)
{
    // With a sequence starting 5, 2, two channels convert 5 and then 2; without it they are 0 and
    // then 1.
    for (unsigned i = 0; i < channels; ++i) Convert(bySequence ? sequence_[i % sequence_.size()] : i);
}

uint16_t BoardAModel::PopFifo()
{
    // Nothing is removed, in step with FifoNotEmpty, which stays true while this bit is set.
    if ((stuck_ & kStuckFifoFull) != 0) return 0x0FFF;
    if (dialect_ == Dialect::E) return MemoryRead();
    if (fifo_.empty()) return 0;
    const uint16_t value = fifo_.front();
    fifo_.pop_front();
    return value;
}

bool BoardAModel::FifoNotEmpty() const
{
    return (stuck_ & kStuckFifoFull) != 0 || (dialect_ == Dialect::E ? MemoryHeld() != 0 : !fifo_.empty());
}

uint32_t BoardAModel::DigitalIn() const { return loopBack_ ? do_ : di_; }

// ---------------------------------------------------------------------------------------
// Interrupt line: asserted while an enabled source is set. The FIFO boards' data source
// (bit 1) follows the FIFO itself.
bool BoardAModel::LinePending() const
{
    // The data sources are added to a copy, so they vanish once the FIFO is drained, whereas bits
    // in status_ stay latched.
    uint32_t status = status_;
    if ((dialect_ == Dialect::Q || dialect_ == Dialect::P) && FifoNotEmpty()) status |= 0x02;
    // If only 0x04 is enabled, a 503 that wants data asserts the line (0x06 & 0x04), while another
    // model does not (0x02 & 0x04 is 0).
    if (AoWantsData()) status |= model_ == 503 ? 0x06 : 0x02;
    return (status & enabled_) != 0;
}

// Called without the lock, since raising the line may run the ISR on this thread; checked
// again against the line until the two agree.
void BoardAModel::UpdateLine()
{
    // Raise may run a handler whose port accesses change the sources, so the state is computed
    // afresh each round. The limit of four keeps a source that returns each time from holding this
    // thread for ever.
    for (int round = 0; round < 4; ++round) {
        bool pending;
        {
            std::lock_guard lock(mutex_);
            pending = LinePending();
        }
        if (pending == Irq().IsAsserted()) return;
        if (pending) {
            Irq().Raise();
        } else {
            Irq().Lower();
        }
    }
}

}  // namespace hw
