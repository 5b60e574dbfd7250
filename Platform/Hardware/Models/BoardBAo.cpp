// Analog output of the class-B board models: the unit's start and stop, the scans out of the
// AO memory in FIFO or ring type, repetitions with their re-arm, the end, the memory event
// slots (data count, FIFO room), the start and stop pins, and the record of every sample
// output. BoardBModel.h says what a driver sees of it.
#include "BoardBModel.h"
#include "BoardBModelInternal.h"

#include "Hardware/Clock.h"

#include <algorithm>

namespace hw {

using namespace boardb;

uint32_t BoardBModel::AoCommandValue(uint32_t command, uint32_t fallback) const
{
    const auto& records = units_[Ao].records;
    const auto it = records.find(command);
    return it != records.end() && it->second.count >= 2 ? it->second.Value(0) : fallback;
}

void BoardBModel::AoCommand(uint32_t command, const CommandRecord& r)
{
    if (r.count != 0) return;   // start, stop and reset carry no data
    switch (command) {
    case kCmdReset:
        AoStop(false);
        aoArmed_ = false;
        units_[Ao].status = 0;
        aoMemory_.Reset();
        break;
    case kCmdStart:
        aoPaused_ = false;   // a start begins a new run: repetitions count from 0 again
        aoArmed_ = true;
        if (routes_[kDestAoStart] == 0) AoTrigger();
        break;
    case kCmdStop:
        aoArmed_ = false;
        AoStop(true);
        break;
    default:
        break;
    }
}

// The AO half of the memory unit. Pointers and the fill count are kept within the length the
// memory type gives (AoMemoryLength).
bool BoardBModel::AoMemoryCommand(uint32_t command, const CommandRecord& r)
{
    const uint32_t length = AoMemoryLength();
    auto setPointers = [&](uint32_t write, uint32_t read) {
        if (length == 0) return;
        aoMemory_.write = write % length;
        aoMemory_.read = read % length;
        aoMemory_.count = (aoMemory_.write + length - aoMemory_.read) % length;
    };
    switch (command) {
    case kMemResetAo:
        aoMemory_.Reset();
        return true;
    case kMemAoWritePtr:
        if (r.count >= 2) setPointers(r.Value(0), aoMemory_.read);
        return true;
    case kMemAoReadPtr:
        if (r.count >= 2) setPointers(aoMemory_.write, r.Value(0));
        return true;
    case kMemAoType:
        if (r.count >= 2) {
            aoMemory_.ring = r.Value(0) == 1;
            KeepHeldSamples();
        }
        return true;
    case kMemAoRingStart:
        if (r.count >= 2) {
            aoRingStart_ = r.Value(0);
            KeepHeldSamples();
        }
        return true;
    case kMemAoSlotMode:
        if (r.count == 2 && r.halves[0] < kAoSlots) aoSlotMode_[r.halves[0]] = r.halves[1];
        return true;
    case kMemAoSlotValue:
        if (r.count == 4 && r.Value(0) < kAoSlots) aoSlotValue_[r.Value(0)] = r.Value(1);
        return true;
    default:
        return false;
    }
}

// A new length keeps the samples held from the read pointer on (as many as fit).
void BoardBModel::KeepHeldSamples()
{
    const uint32_t length = AoMemoryLength();
    if (length == 0) return;
    aoMemory_.read %= length;
    aoMemory_.count = std::min(aoMemory_.count, length);
    aoMemory_.write = (aoMemory_.read + aoMemory_.count) % length;
}

// FIFO type uses the whole memory; ring type the part from the ring start to the top (a ring
// start at or beyond the top leaves the whole memory, as a start of 0 does).
uint32_t BoardBModel::AoMemoryLength() const
{
    const auto size = uint32_t(aoMemory_.data.size());
    return aoMemory_.ring && aoRingStart_ < size ? size - aoRingStart_ : size;
}

void BoardBModel::WriteAoFifo(uint16_t value)
{
    SampleMemory& m = aoMemory_;
    const uint32_t length = AoMemoryLength();
    if (length == 0 || m.count >= length) {
        unitIntStatus_[Memory] |= kMemAoOverrun;
        return;
    }
    m.data[m.write] = value;
    m.write = (m.write + 1) % length;
    ++m.count;
    samplesOnlyAdded_ = true;
}

// AoScanChannels' count, without making the list.
uint32_t BoardBModel::AoScanWidth() const
{
    const uint32_t channelWord = AoCommandValue(kCmdChannels, 0);
    if (dialect_ == Dialect::Direct && (channelWord & 0x8000)) return 1;
    if (dialect_ != Dialect::Direct && AoCommandValue(kCmdChannelMode, 1) == 0) return 1;
    return std::min<uint32_t>(channelWord, 255) + 1;
}

std::vector<uint16_t> BoardBModel::AoScanChannels() const
{
    const uint32_t channelWord = AoCommandValue(kCmdChannels, 0);
    if (dialect_ == Dialect::Direct && (channelWord & 0x8000)) return {uint16_t(channelWord & 0xFF)};
    if (dialect_ != Dialect::Direct && AoCommandValue(kCmdChannelMode, 1) == 0) return {uint16_t(channelWord & 0xFF)};
    std::vector<uint16_t> channels;
    for (uint32_t ch = 0; ch <= std::min<uint32_t>(channelWord, 255); ++ch) channels.push_back(uint16_t(ch));
    return channels;
}

uint64_t BoardBModel::AoPeriodNs() const
{
    const uint64_t divider = AoCommandValue(kCmdClock, 39999);
    return std::max<uint64_t>((divider + 1) * 1000 / 40, 1);
}

// The start destination: a new run, or the next repetition of a run that waits for it.
void BoardBModel::AoTrigger()
{
    aoArmed_ = false;
    if (!aoPaused_) {
        aoScansDone_ = 0;
        aoRepetitions_ = 0;
    }
    aoPaused_ = false;
    aoRunning_ = true;
    if (ClockTooFast(AoPeriodNs())) {
        // Nothing is put out: the clock error comes with the end, the unit idle at once.
        unitIntStatus_[Ao] |= kAoClockError;
        AoStop(false);
        return;
    }
    units_[Ao].status |= kRunning | kBusy;
    aoNextScanNs_ = Clock::NowNs();
    AoScan();
}

void BoardBModel::AoScan()
{
    SampleMemory& m = aoMemory_;
    const std::vector<uint16_t> channels = AoScanChannels();
    const auto n = uint32_t(channels.size());
    const uint32_t length = AoMemoryLength();
    if (AoFromBusMaster()) {
        AoScanFromChannel(channels);
        return;
    }
    if (length == 0 || (!m.ring && m.count < n)) {
        unitIntStatus_[Memory] |= kMemAoEmpty;
        Fire(kSourceAoMemoryEmpty);
        AoStop(false);
        return;
    }
    const uint32_t heldBefore = m.count;
    const uint32_t positionBefore = m.read;
    for (uint16_t ch : channels) {
        const uint16_t sample = m.data[m.read];
        m.read = (m.read + 1) % length;
        if (m.count > 0) --m.count;   // a ring keeps its samples: the read pointer comes round again
        aoOutput_[ch] = sample;
        aoRecord_.push_back(sample);
        ++aoOutputs_;
    }
    AoSlotEvents(heldBefore, positionBefore, n);
    AoScanDone();
}

// Channel 2 gives the scan's words: samples two to a word, then the attached-data words (AO
// memory command 37, its low two bits). Too few words end the output as an empty memory does.
void BoardBModel::AoScanFromChannel(const std::vector<uint16_t>& channels)
{
    const auto& records = units_[Memory].records;
    const auto it = records.find(kMemAoAttached);
    const uint32_t attached = it != records.end() && it->second.count >= 2 ? it->second.Value(0) & 0x3 : 0;
    std::vector<uint32_t> words;
    if (!engine_->Output((channels.size() + 1) / 2 + attached, words)) {
        unitIntStatus_[Memory] |= kMemAoEmpty;
        Fire(kSourceAoMemoryEmpty);
        AoStop(false);
        return;
    }
    for (size_t i = 0; i < channels.size(); ++i) {
        const auto sample = uint16_t(words[i / 2] >> (i % 2 * 16));
        aoOutput_[channels[i]] = sample;
        aoRecord_.push_back(sample);
        ++aoOutputs_;
    }
    AoScanDone();
}

// The scan's share of the repetition, wherever its samples came from.
void BoardBModel::AoScanDone()
{
    SampleMemory& m = aoMemory_;
    aoNextScanNs_ += AoPeriodNs();
    if (++aoScansDone_ < AoCommandValue(kCmdStopTimes, 0) + 1) return;

    aoScansDone_ = 0;
    ++aoRepetitions_;
    unitIntStatus_[Ao] |= kAoRepeatEnd;
    Fire(kSourceAoRepeatEnd);   // may stop the output through destination 34
    if (!aoRunning_ || !m.ring) return;
    const uint32_t repeat = AoCommandValue(kCmdRepeat, 0);
    if (repeat != kRepeatEndless && aoRepetitions_ >= repeat + 1) {
        AoStop(false);
    } else if (AoCommandValue(kCmdRetrigger, 0) == 1) {
        aoRunning_ = false;   // the next repetition waits for the start destination
        aoPaused_ = true;
        aoArmed_ = true;
    }
}

void BoardBModel::AoSlotEvents(uint32_t heldBefore, uint32_t positionBefore, uint32_t taken)
{
    const SampleMemory& m = aoMemory_;
    const uint32_t length = AoMemoryLength();
    const unsigned typeSlot = m.ring ? 1 : 0;
    for (unsigned slot = 0; slot < kAoSlots; ++slot) {
        const uint32_t value = aoSlotValue_[slot];
        if (aoSlotMode_[slot] == 2 && length - m.count >= std::max<uint32_t>(value, 1)) {
            unitIntStatus_[Memory] |= kMemAoRoom;
        }
        if (aoSlotMode_[slot] != 1 || slot != typeSlot || value == 0) continue;
        if (!m.ring) {
            if (heldBefore >= value && m.count < value) unitIntStatus_[Memory] |= kMemAoDataCount;
            continue;
        }
        // Samples from the position before the scan to the place of the count, within a pass.
        const uint32_t target = (value - 1) % length;
        uint32_t distance = (target + length - positionBefore) % length;
        if (distance == 0) distance = length;
        if (value - 1 != 0 && value - 1 <= length && distance <= taken) {
            unitIntStatus_[Memory] |= dialect_ == Dialect::Direct ? kMemAoDataCountDirect : kMemAoDataCount;
        }
    }
}

// Scans from the next one on until one of them may raise something: the memory running short,
// the room or held count of an event slot, the end of a repetition. Early rather than late, as
// for the input: the scan itself decides. A room bit still raised counts as any other: were its
// scan put off until the acknowledgement, each acknowledgement would wake the pacer (a system
// call on the interrupt thread), which costs more than the pacer's ask it saves.
uint32_t BoardBModel::AoScansToNextEvent() const
{
    const SampleMemory& m = aoMemory_;
    const uint32_t length = AoMemoryLength();
    if (AoFromBusMaster() || length == 0) return 1;   // the engine's words are its own
    const uint32_t n = AoScanWidth();
    const uint32_t perRepetition = AoCommandValue(kCmdStopTimes, 0) + 1;
    uint32_t scans = perRepetition > aoScansDone_ ? perRepetition - aoScansDone_ : 1;
    if (!m.ring) scans = std::min(scans, m.count / n + 1);   // the scan that finds too few samples
    const uint32_t held = std::min(m.count, length);         // a scan takes n of them (down to none)
    for (unsigned slot = 0; slot < kAoSlots; ++slot) {
        const uint32_t value = aoSlotValue_[slot];
        if (aoSlotMode_[slot] == 2) {
            const uint32_t want = std::max<uint32_t>(value, 1);
            const uint32_t room = length - held;
            scans = std::min(scans, room >= want ? 1 : (want - room + n - 1) / n);
        }
        if (aoSlotMode_[slot] != 1 || slot != (m.ring ? 1u : 0u) || value == 0) continue;
        if (m.ring) return 1;   // a ring's position reaching the count: asked at every scan
        if (held >= value) scans = std::min(scans, (held - value) / n + 1);
    }
    return std::max<uint32_t>(scans, 1);
}

// Ends the output under way or the run waiting to repeat; idle, it only clears the running bit.
// Stopped by the stop command, the last sample settles over a few status reads (the stop
// request waits for it); any other end leaves the unit idle at once, since nothing may poll it
// before the next start looks at the busy bit.
void BoardBModel::AoStop(bool settle)
{
    units_[Ao].status &= ~kRunning;
    if (!aoRunning_ && !aoPaused_) return;
    aoRunning_ = false;
    aoPaused_ = false;
    aoArmed_ = false;
    unitIntStatus_[Ao] |= kAoEnd;
    if (dialect_ == Dialect::Direct) unitIntStatus_[Ext] |= kExtAoEnd;
    if (settle) {
        SetBusy(units_[Ao], kBusy);
    } else {
        units_[Ao].status &= ~kBusy;
    }
}

void BoardBModel::AoPinEdge(uint16_t source)
{
    if (source == kSourceAoStartPin) unitIntStatus_[Signal] |= kSigAoStartEdge;
    if (source == kSourceAoStopPin) unitIntStatus_[Signal] |= kSigAoStopEdge;
}

std::vector<uint16_t> BoardBModel::AoRecord() const
{
    std::lock_guard lock(mutex_);
    return aoRecord_;
}

std::vector<uint16_t> BoardBModel::TakeAoRecord()
{
    std::lock_guard lock(mutex_);
    return std::exchange(aoRecord_, {});
}

bool BoardBModel::AoRunning() const
{
    std::lock_guard lock(mutex_);
    return aoRunning_ || aoPaused_;
}

}  // namespace hw
