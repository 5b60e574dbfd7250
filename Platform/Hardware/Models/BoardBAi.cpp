// Analog input of the class-B board models: the channels a scan converts (latched by the
// trigger for the whole run), the signal source,
// the trigger, the scans into the sample memory with its event slots and full flag, the stop
// count that fires source 17, the stop inputs (stop condition with the stop-trigger count of
// memory register 18 and the stop delay, repetition end), the stop, and the external pins the
// signal unit records. The conversion-busy bit (AI status bit 7) reads 1 from the trigger
// until the unit stops sampling, by its last repetition or a stop command; on models 10, 21 and
// 30 the stop command of a sampling unit raises the end interrupt, as the last repetition does.
#include "BoardBModel.h"
#include "BoardBModelInternal.h"

#include "Hardware/Clock.h"

#include <algorithm>

namespace hw {

using namespace boardb;

std::vector<uint16_t> BoardBModel::AiScanChannels() const
{
    const auto& records = units_[Ai].records;
    auto value = [&](uint32_t cmd, uint32_t fallback) {
        const auto it = records.find(cmd);
        return it != records.end() && it->second.count >= 1 ? it->second.Value(0) : fallback;
    };
    std::vector<uint16_t> channels;
    if (model_ == 30) {   // per-channel enable mask
        const uint32_t mask = value(kCmdChannels, 1);
        for (uint16_t ch = 0; ch < 4; ++ch) {
            if (mask & (1u << ch)) channels.push_back(ch);
        }
        return channels;
    }
    const uint32_t last = std::min<uint32_t>(value(kCmdChannels, 0), 255);
    if (dialect_ == Dialect::Direct) {
        for (uint32_t i = 0; i <= last; ++i) channels.push_back(aiSequence_[i]);
    } else if (value(kCmdChannelMode, 1) == 0) {
        channels.push_back(uint16_t(last));   // single-channel mode converts the last channel
    } else {
        for (uint32_t ch = 0; ch <= last; ++ch) channels.push_back(uint16_t(ch));
    }
    return channels;
}

// The signal source: a fixed value where a test set one, else a slow ramp per channel; the
// generator's volts where a test set them; on the channel wired to an analog output, what that
// output holds.
uint16_t BoardBModel::Sample(unsigned channel, uint64_t ns) const
{
    const uint32_t full = (1u << ResolutionBits()) - 1;
    uint32_t v = inputValue_[channel & 0xFF].value_or(uint16_t(channel * 0x100 + ns / 1000));
    if (inputVolts_[channel & 0xFF]) v = AiCode(channel & 0xFF, *inputVolts_[channel & 0xFF]);
    if (wiring_.analog && wiring_.analog->aiChannel == (channel & 0xFF)) v = WiredSample(channel & 0xFF);
    v &= full;
    if (model_ == 30) v |= (channel & 0xF) << 12;   // the 12-bit board tags its samples
    return uint16_t(v);
}

uint64_t BoardBModel::AiPeriodNs() const
{
    const auto& records = units_[Ai].records;
    const auto it = records.find(kCmdClock);
    const uint64_t divider = it != records.end() && it->second.count >= 2 ? it->second.Value(0) : 39999;
    const uint64_t mhz = model_ == 30 ? 80 : 40;
    return std::max<uint64_t>((divider + 1) * 1000 / mhz, 1);
}

uint32_t BoardBModel::AiScansPerRepetition() const
{
    const auto& records = units_[Ai].records;
    const auto it = records.find(kCmdStopTimes);
    return it != records.end() && it->second.count >= 2 ? it->second.Value(0) + 1 : 1000;
}

void BoardBModel::AiTrigger()
{
    aiArmed_ = false;
    if (ClockTooFast(AiPeriodNs())) {
        // The run never begins: the clock error comes with the end, the unit idle at once.
        aiSampling_ = false;
        aiFirstScanPending_ = false;
        units_[Ai].status &= ~(kRunning | kBusy);
        unitIntStatus_[Ai] |= kAiClockError | kAiConversionEnd | kAiEnd;
        return;
    }
    aiSampling_ = true;
    aiScansInRepetition_ = 0;
    aiScansToStopCount_ = 0;
    aiDelayLeft_ = 0;
    aiStopConditionMet_ = false;
    aiRepetitions_ = 0;
    units_[Ai].status |= kRunning;
    aiNextScanNs_ = Clock::NowNs();
    aiFirstScanPending_ = true;
    aiRunChannels_ = AiScanChannels();
    SetBusy(units_[Ai], kBusy);   // the first scan lands when the conversion-busy bit clears
}

void BoardBModel::AiCompleteFirstScan()
{
    aiFirstScanPending_ = false;
    AiScan(aiNextScanNs_);
}

void BoardBModel::AiScan(uint64_t ns)
{
    if (!aiSampling_) return;
    const std::vector<uint16_t>& channels = aiRunChannels_;
    if (AiToBusMaster()) {
        std::vector<uint16_t> samples;
        samples.reserve(channels.size());
        for (uint16_t ch : channels) samples.push_back(Sample(ch, ns));
        if (!engine_->Input(PackWords(samples))) unitIntStatus_[Ext] |= kExtOverflowWarning | kExtOverflowStop;
        AiScanDone(ns);
        return;
    }
    // A FIFO keeps whole scans: one that does not fit is dropped whole, so that what follows
    // an overflow still starts on a scan's first channel.
    const bool fits = aiMemory_.ring || aiMemory_.data.size() - aiMemory_.count >= channels.size();
    if (!fits && AiEndsOnOverflow()) {
        // The direct dialect's FIFO-type memory ends the run at its overflow: the scans held
        // stay to be read, and the end comes with the overflow for the driver's end processing.
        unitIntStatus_[Memory] |= kMemAiOverflow;
        ++aiGaps_;
        aiSampling_ = false;
        units_[Ai].status &= ~(kRunning | kBusy);
        unitIntStatus_[Ai] |= kAiConversionEnd | kAiEnd;
        return;
    }
    for (uint16_t ch : channels) {
        if (!fits || !aiMemory_.Push(Sample(ch, ns))) {
            unitIntStatus_[Memory] |= kMemAiOverflow;
        } else if (aiMemory_.ring && aiMemory_.write == 0 && dialect_ == Dialect::Direct) {
            unitIntStatus_[Memory] |= kMemAiOverflow;   // the ring wrapped
        }
    }
    if (!fits && !aiDropping_) ++aiGaps_;
    aiDropping_ = !fits;
    if (aiMemory_.count == aiMemory_.data.size()) unitIntStatus_[Memory] |= kMemAiFull;
    AiSlotEvent(uint32_t(channels.size()));
    AiScanDone(ns);
}

// The run's count of a scan, wherever its samples went.
void BoardBModel::AiScanDone(uint64_t ns)
{
    aiNextScanNs_ = ns + AiPeriodNs();
    ++aiScansInRepetition_;
    if (aiDelayLeft_ != 0) {   // the stop count rests while the stop delay runs
        if (--aiDelayLeft_ == 0) AiEndOfRepetition();
    } else if (++aiScansToStopCount_ >= AiScansPerRepetition()) {
        aiScansToStopCount_ = 0;
        Fire(kSourceAiSamplingEnd);
    }
}

// Scans from the next one on until one of them may raise something: reaches the event slot's
// count, fills the memory or overflows it, or ends a count of scans or the stop delay. Early
// rather than late: the pacer asks then, and the scan itself decides.
uint32_t BoardBModel::AiScansToNextEvent() const
{
    const auto per = uint32_t(std::max<size_t>(aiRunChannels_.size(), 1));
    uint32_t scans = aiDelayLeft_ != 0 ? aiDelayLeft_ : AiScansPerRepetition() - std::min(aiScansToStopCount_, AiScansPerRepetition() - 1);
    const auto& records = units_[Memory].records;
    const unsigned slot = aiMemory_.ring ? 1 : 0;
    const auto mode = records.find(kMemAiSlotMode);
    const auto count = records.find(kMemAiSlotCount);
    if (mode != records.end() && mode->second.count >= 2 && mode->second.halves[0] == slot && mode->second.halves[1] != 0) {
        const uint32_t every = count != records.end() && count->second.count >= 4 ? count->second.Value(1) + 1 : 1;
        const uint32_t need = every > aiSlotSamples_ ? every - aiSlotSamples_ : 1;
        scans = std::min(scans, (need + per - 1) / per);
    }
    const auto size = uint32_t(aiMemory_.data.size());
    const uint32_t room = size > aiMemory_.count ? size - aiMemory_.count : 0;
    scans = std::min(scans, (room + per - 1) / per);   // the scan that fills the memory, or the first that does not fit
    return std::max<uint32_t>(scans, 1);
}

// Memory event slot of the memory type in use (0 FIFO, 1 ring): every `count` samples.
void BoardBModel::AiSlotEvent(uint32_t samples)
{
    const auto& records = units_[Memory].records;
    const unsigned slot = aiMemory_.ring ? 1 : 0;
    const auto mode = records.find(kMemAiSlotMode);
    const auto count = records.find(kMemAiSlotCount);
    if (mode == records.end() || mode->second.count < 2 || mode->second.halves[0] != slot || mode->second.halves[1] == 0) return;
    const uint32_t every = count != records.end() && count->second.count >= 4 ? count->second.Value(1) + 1 : 1;
    aiSlotSamples_ += samples;
    if (aiSlotSamples_ >= every) {
        aiSlotSamples_ %= std::max<uint32_t>(every, 1);
        unitIntStatus_[Memory] |= aiMemory_.ring ? kMemAiDataCount : kMemAiDataReady;
    }
}

// Destination 1: the stop condition of this repetition, once; the stop delay then runs.
void BoardBModel::AiStopCondition()
{
    if (!aiSampling_ || aiStopConditionMet_ || aiScansInRepetition_ == 0) return;
    aiStopConditionMet_ = true;
    aiStopTriggerCount_ = aiMemory_.count;
    aiEndDword_ |= 1;
    unitIntStatus_[Ai] |= kAiStopCondition;
    const auto& records = units_[Ai].records;
    const auto it = records.find(kCmdStopDelay);
    const uint32_t delay = it != records.end() && it->second.count >= 2 ? it->second.Value(0) : kNoStopDelay;
    if (delay != kNoStopDelay) aiDelayLeft_ = delay + 1;
}

// Destination 2 or the end of the stop delay. A repetition with no scan yet has just ended
// (inputs that fire together end it once).
void BoardBModel::AiEndOfRepetition()
{
    if (!aiSampling_ || aiScansInRepetition_ == 0) return;
    if (!aiStopConditionMet_) aiStopTriggerCount_ = aiMemory_.count;
    aiScansInRepetition_ = 0;
    aiScansToStopCount_ = 0;
    aiDelayLeft_ = 0;
    aiStopConditionMet_ = false;
    unitIntStatus_[Ai] |= kAiRepeatEnd;
    const auto& records = units_[Ai].records;
    const auto it = records.find(kCmdRepeat);
    const uint32_t repeat = it != records.end() && it->second.count >= 2 ? it->second.Value(0) : 0;
    ++aiRepetitions_;
    if (repeat != kRepeatEndless && aiRepetitions_ >= repeat + 1) {
        aiSampling_ = false;
        aiEndDword_ |= 1;
        units_[Ai].status &= ~(kRunning | kBusy);
        unitIntStatus_[Ai] |= kAiConversionEnd | kAiEnd;
    }
    Fire(kSourceAiRepeatEnd);
}

// The trigger and AI pins as the signal unit records them (the AO pins are the AO side's).
void BoardBModel::AiPin(uint16_t source)
{
    struct Pin {
        uint16_t source;
        uint32_t bit;
    };
    static constexpr Pin kPins[] = {{136, 0x100}, {137, 0x200}, {138, 0x400}, {144, 0x10000}, {145, 0x20000}};
    for (const Pin& pin : kPins) {
        if (pin.source == source) unitIntStatus_[Signal] |= pin.bit;
    }
}

uint32_t BoardBModel::AiSamplingBits(unsigned unit) const { return unit == Ai && aiSampling_ ? kBusy : 0; }

// The direct-dialect models 10 and 21 and model 30 end a run that the stop command cuts short
// as its last repetition ends it: the conversion end and the end interrupt. The others end it
// silently, and their driver ends the run itself.
void BoardBModel::AiStop(bool command)
{
    const bool endInterrupt = command && aiSampling_ && (model_ == 10 || model_ == 21 || model_ == 30);
    if (endInterrupt) {
        aiEndDword_ |= 1;
        unitIntStatus_[Ai] |= kAiConversionEnd | kAiEnd;
    }
    aiSampling_ = false;
    aiFirstScanPending_ = false;
    units_[Ai].status &= ~(kRunning | kBusy);
}

uint16_t BoardBModel::ReadAiFifo() { return aiMemory_.Pop().value_or(0); }

}  // namespace hw
