// Paced runs of the class-A board models: sampling into the AI FIFO at the sampling clock,
// the trigger and error-stop inputs, and the catch-up with hw::Clock.
#include "BoardAModel.h"

#include "Hardware/Clock.h"

namespace hw {

namespace {

// Status bits as the hardware keeps them (see LatchedStatus).
constexpr uint32_t kQOverflow = 0x04, kQ7Overflow = 0x08, kPOverflow = 0x08;
constexpr uint32_t kExternalTrigger = 0x0400, kExternalErrorStop = 0x0800;   // Q and O +7, bits 2 and 3

}  // namespace

bool BoardAModel::Service()
{
    bool runs;
    {
        std::lock_guard lock(mutex_);
        CatchupLocked();
        runs = sampling_ || aoRunning_;
    }
    UpdateLine();
    return runs;
}

void BoardAModel::FireTrigger()
{
    {
        std::lock_guard lock(mutex_);
        CatchupLocked();
        if (dialect_ == Dialect::E) {
            MemoryTrigger();
        } else if (edgeArmed_) {
            status_ |= kExternalTrigger;
            if (awaitingEdge_) BeginSampling();
        }
    }
    UpdateLine();
}

void BoardAModel::FireErrorStop()
{
    {
        std::lock_guard lock(mutex_);
        CatchupLocked();
        status_ |= kExternalErrorStop;
        StopRun();
        aoRunning_ = false;
    }
    UpdateLine();
}

void BoardAModel::SetCountingSignal(bool on)
{
    std::lock_guard lock(mutex_);
    counting_ = on;
}

void BoardAModel::SetPaced(bool on)
{
    std::lock_guard lock(mutex_);
    paced_ = on;
}

bool BoardAModel::Sampling() const
{
    std::lock_guard lock(mutex_);
    return sampling_ || awaitingEdge_;
}

// The AI mode's armed bit: Q command 1 bit 0, P register 1 bit 2.
bool BoardAModel::Armed() const
{
    if (dialect_ == Dialect::Q) return (modeByte_ & 0x1) != 0;
    if (dialect_ == Dialect::P) return (regs_[1] & 0x4) != 0;
    return false;
}

// The scan-length (or channel) write of an armed unit. Unpaced, one scan at once; while the
// unit samples, nothing (the driver writes it again when it re-arms for a next external start).
void BoardAModel::StartRun(unsigned channels, bool block, uint8_t channel)
{
    runChannels_ = block ? channels : 1;
    runBlock_ = block;
    runChannel_ = channel;
    if (!paced_) {
        if (block) ConvertScan(channels, dialect_ == Dialect::E);
        else Convert(channel);
        return;
    }
    if (sampling_) return;   // the run goes on as it is
    runSamples_ = 0;
    if (edgeArmed_) {
        awaitingEdge_ = true;
        sampling_ = false;
        return;
    }
    BeginSampling();
}

// The first scan at the start, the next one sampling clock later.
void BoardAModel::BeginSampling()
{
    awaitingEdge_ = false;
    sampling_ = true;
    nextScanNs_ = Clock::NowNs();
    CatchupLocked();
}

void BoardAModel::StopRun()
{
    sampling_ = false;
    awaitingEdge_ = false;
}

void BoardAModel::RaiseOverflow()
{
    if (dialect_ == Dialect::P) status_ |= kPOverflow;
    else status_ |= model_ == 7 ? kQ7Overflow : kQOverflow;
}

void BoardAModel::PacedScan()
{
    if ((stuck_ & kStuckConversion) != 0) return;
    if (fifo_.size() + runChannels_ > fifoDepth_) {
        RaiseOverflow();   // the scan is dropped whole; its samples were converted all the same
        runSamples_ += runChannels_;
        return;
    }
    for (unsigned i = 0; i < runChannels_; ++i) {
        const unsigned channel = !runBlock_ ? runChannel_ : dialect_ == Dialect::E ? sequence_[i % sequence_.size()] : i;
        const uint16_t counted = static_cast<uint16_t>(runSamples_++);
        fifo_.push_back(counting_ ? (model_ == 6 || model_ == 7 ? counted : uint16_t(counted & 0x0FFF)) : SampleOf(channel));
    }
}

// ---------------------------------------------------------------------------------------
// Dialect O's output.

bool BoardAModel::Outputting() const
{
    std::lock_guard lock(mutex_);
    return aoRunning_;
}

std::vector<std::pair<uint8_t, uint16_t>> BoardAModel::AoRecord() const
{
    std::lock_guard lock(mutex_);
    return aoRecord_;
}

bool BoardAModel::AoClockMode() const { return dialect_ == Dialect::O && modeByte_ > 1; }

void BoardAModel::AoAppend(uint16_t value)
{
    if (aoFifo_.size() >= kAoFifoDepth) return;
    if (model_ == 503) {
        const uint8_t scan = refillCount_ != 0 ? refillCount_ : 1;
        aoFifo_.push_back({aoNextChannel_, value, aoNextChannel_ + 1u >= scan});
        aoNextChannel_ = static_cast<uint8_t>((aoNextChannel_ + 1u) % scan);
    } else {
        aoFifo_.push_back({static_cast<uint8_t>(aoChannel_ & 0x3F), value, (aoChannel_ & 0x40) != 0});
    }
}

bool BoardAModel::AoWholeScan() const
{
    for (const AoEntry& entry : aoFifo_)
        if (entry.last) return true;
    return false;
}

bool BoardAModel::AoWantsData() const { return aoRunning_ && !AoWholeScan(); }

void BoardAModel::AoScan()
{
    if (!AoWholeScan()) {
        aoRunning_ = false;
        status_ |= model_ == 503 ? 0x08 : 0x04;   // underrun
        return;
    }
    for (bool last = false; !last;) {
        const AoEntry entry = aoFifo_.front();
        aoFifo_.pop_front();
        LatchAo(entry.channel, entry.value);
        aoRecord_.emplace_back(entry.channel, entry.value);
        last = entry.last;
    }
}

// Scans up to the board's present (the clock's, or where its pacer holds it). A board far
// behind (the clock moved on while nobody asked) would only drop what does not fit: at most one
// FIFO's worth of scans is made, the older ones are counted as dropped.
void BoardAModel::CatchupLocked()
{
    if (!sampling_ && !aoRunning_) return;
    const uint64_t now = BoardNowNs(Clock::NowNs());
    while (aoRunning_ && nextAoNs_ <= now) {
        AoScan();
        nextAoNs_ += aoPeriodNs_;
    }
    if (!sampling_) return;
    if (now < nextScanNs_) return;
    if (dialect_ == Dialect::E) {   // the memory takes every scan: nothing is dropped for lateness
        while (sampling_ && nextScanNs_ <= now) {
            MemoryScan();
            nextScanNs_ += aiPeriodNs_;
        }
        return;
    }
    const uint64_t due = (now - nextScanNs_) / aiPeriodNs_ + 1;
    const uint64_t keep = fifoDepth_ + 1;
    if (due > keep) {
        nextScanNs_ += (due - keep) * aiPeriodNs_;
        runSamples_ += static_cast<uint32_t>((due - keep) * runChannels_);
        RaiseOverflow();
    }
    while (sampling_ && nextScanNs_ <= now) {
        PacedScan();
        nextScanNs_ += aiPeriodNs_;
    }
}

}  // namespace hw
