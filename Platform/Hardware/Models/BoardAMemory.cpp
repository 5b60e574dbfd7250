// Dialect E's on-board memory: a run that samples into it at its clock, its positions, start
// and stop triggers, repetitions and the interrupt sources they raise (our reading, see the
// head of BoardAModel.h).
#include "BoardAModel.h"

#include "Hardware/Clock.h"

namespace hw {

namespace {

// Register 27's sources.
constexpr uint32_t kEnded = 0x1, kMemoryOverflow = 0x8, kRepetitionEnded = 0x10, kStartArrived = 0x100;
// Registers.
constexpr uint8_t kMode = 0, kSamplingClock = 4, kStartLevelChannel = 5, kStartLevel = 6, kStopLevelChannel = 8,
                  kStopLevel = 9, kStopTimes = 11, kStopDelay = 12, kRepeatTimes = 14, kStopPosition = 20;
// Start and stop codes of register 0.
constexpr uint8_t kSoftwareStart = 0, kLevelStart = 1;
constexpr uint8_t kStopByTimes = 0, kLevelStop = 1;

}  // namespace

void BoardAModel::ResetMemoryPositions()
{
    writePosition_ = 0;
    startPosition_ = 0;
    regs_[kStopPosition] = 0;
}

uint32_t BoardAModel::MemoryHeld() const
{
    return writePosition_ >= startPosition_ ? writePosition_ - startPosition_ : writePosition_ + memorySize_ - startPosition_;
}

uint16_t BoardAModel::MemoryRead()
{
    const auto& page = memoryPages_[startPosition_ / kMemoryPage];
    const uint16_t value = page ? page[startPosition_ % kMemoryPage] : 0;
    startPosition_ = (startPosition_ + 1) % memorySize_;
    return value;
}

void BoardAModel::MemoryWrite(uint16_t sample)
{
    auto& page = memoryPages_[writePosition_ / kMemoryPage];
    if (!page) page = std::make_unique<uint16_t[]>(kMemoryPage);
    page[writePosition_ % kMemoryPage] = sample;
    writePosition_ = (writePosition_ + 1) % memorySize_;
}

// The scan-length write: a run as register 0 says, unless one samples or waits already.
void BoardAModel::StartMemoryRun(uint8_t value)
{
    if (sampling_ || awaitingEdge_) return;   // the run goes on as it is
    const uint32_t mode = regs_[kMode];
    runBlock_ = (mode & 0x80) != 0;
    runChannels_ = runBlock_ ? value + 1u : 1u;
    runChannel_ = value;
    ResetMemoryPositions();
    eStartCode_ = static_cast<uint8_t>(mode & 0x3);
    eStopCode_ = static_cast<uint8_t>((mode >> 2) & 0x3);
    eRing_ = (mode & 0x100) != 0;
    eEndless_ = (mode & 0x200) != 0;
    eStopTimes_ = (regs_[kStopTimes] & 0xFFFFFF) + 1;
    eDelay_ = regs_[kStopDelay] & 0xFFFFFF;
    eRepeats_ = (regs_[kRepeatTimes] & 0xFFFFFF) + 1;
    eRepetitionsDone_ = 0;
    aiPeriodNs_ = (uint64_t(regs_[kSamplingClock]) + 1) * 25;
    runSamples_ = 0;
    if (!paced_) {   // one scan at once; the test writes the rest
        ConvertScan(runChannels_, true);
        return;
    }
    BeginRepetition();
}

// A repetition waits for its start trigger: a software start samples at once, a level start
// converts scans on the clock until the level, an external one waits for the edge.
void BoardAModel::BeginRepetition()
{
    eScans_ = 0;
    eStopHit_ = false;
    startArmed_[0] = startArmed_[1] = 0;
    stopArmed_[0] = stopArmed_[1] = 0;
    eAwaitLevel_ = eStartCode_ == kLevelStart;
    if (eStartCode_ == kSoftwareStart || eStartCode_ == kLevelStart) {
        if (!sampling_) BeginSampling();
        return;
    }
    sampling_ = false;
    awaitingEdge_ = true;
}

bool BoardAModel::LevelMet(uint16_t sample, uint32_t thresholds, uint8_t& armedLow, uint8_t& armedHigh)
{
    const uint32_t first = thresholds & 0xFFFF, second = thresholds >> 16;
    if (first < second) {   // a rise: below the first, then at the second
        if (armedLow != 0) return sample >= second;
        if (sample <= first) armedLow = 1;
        return false;
    }
    if (first > second) {   // a fall
        if (armedHigh != 0) return sample <= second;
        if (sample >= first) armedHigh = 1;
        return false;
    }
    if ((armedLow != 0 && sample >= first) || (armedHigh != 0 && sample <= first)) return true;   // a crossing
    if (sample < first) armedLow = 1;
    if (sample > first) armedHigh = 1;
    return false;
}

// One scan at the sampling clock.
void BoardAModel::MemoryScan()
{
    if ((stuck_ & kStuckConversion) != 0) return;
    uint16_t scan[256];
    const unsigned n = runChannels_ < 256 ? runChannels_ : 256;
    const auto channelAt = [&](unsigned i) -> unsigned { return runBlock_ ? sequence_[i] : runChannel_; };
    for (unsigned i = 0; i < n; ++i) {
        const uint16_t counted = static_cast<uint16_t>(runSamples_ + i);
        scan[i] = counting_ ? uint16_t(Is12BitAi() ? counted & 0x0FFF : counted) : SampleOf(channelAt(i));
    }
    // The level channel's sample: from the scan when it is in it.
    const auto levelSample = [&](uint8_t reg) {
        const unsigned channel = (regs_[reg] >> 8) & 0xFF;
        for (unsigned i = 0; i < n; ++i)
            if (channelAt(i) == channel) return scan[i];
        return SampleOf(channel);
    };
    if (eAwaitLevel_) {
        if (!LevelMet(levelSample(kStartLevelChannel), regs_[kStartLevel], startArmed_[0], startArmed_[1])) return;
        eAwaitLevel_ = false;
        status_ |= kStartArrived;
    }
    if (!eRing_ && MemoryHeld() + n >= memorySize_) {   // a FIFO-type memory that cannot take the scan
        status_ |= kMemoryOverflow;   // the driver ends the run on it
        StopRun();
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t before = writePosition_;
        MemoryWrite(scan[i]);
        if (eRing_ && writePosition_ < before) status_ |= kMemoryOverflow;   // a ring wrapped
    }
    runSamples_ += n;
    ++eScans_;
    if (eStopHit_) {
        if (eDelayLeft_ > 0) --eDelayLeft_;
        if (eDelayLeft_ == 0) EndRepetition();
        return;
    }
    if ((eStopCode_ == kStopByTimes && eScans_ >= eStopTimes_) ||
        (eStopCode_ == kLevelStop && LevelMet(levelSample(kStopLevelChannel), regs_[kStopLevel], stopArmed_[0], stopArmed_[1]))) {
        MemoryStopHit();
    }
}

void BoardAModel::MemoryStopHit()
{
    eStopHit_ = true;
    regs_[kStopPosition] = writePosition_;
    eDelayLeft_ = eDelay_;
    if (eDelayLeft_ == 0) EndRepetition();
}

void BoardAModel::EndRepetition()
{
    status_ |= kRepetitionEnded;
    ++eRepetitionsDone_;
    if (!eEndless_ && eRepetitionsDone_ >= eRepeats_) {
        status_ |= kEnded;
        StopRun();
        return;
    }
    BeginRepetition();
}

// An edge on the trigger input: the start of a repetition that waits for it, or the stop
// trigger of one that samples.
void BoardAModel::MemoryTrigger()
{
    if (awaitingEdge_) {
        status_ |= kStartArrived;
        BeginSampling();
        return;
    }
    if (sampling_ && !eAwaitLevel_ && !eStopHit_ && eStopCode_ >= 2) MemoryStopHit();
}

}  // namespace hw
