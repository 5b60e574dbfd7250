// Counter/timer unit of the class-B board models: the channel commands (reset, start, stop,
// clock, count, preset and comparison registers), counting with its match and carry status, the
// preset reload a channel's own match gives when its preset-load input is routed from it, and
// the count input. A channel counts its own clock (time-driven, BoardBModel::Catchup) when its
// count input (destination 134 + n) is routed from the clock (source 272 + n); any other source
// routed there counts one pulse each time it fires: the external count-input pins (sources
// 150 and 152), another channel's match, a software pulse.
#include "BoardBModel.h"
#include "BoardBModelInternal.h"

#include "Hardware/Clock.h"

#include <algorithm>

namespace hw {

using namespace boardb;

uint64_t BoardBModel::CounterPeriodNs(unsigned channel) const
{
    const uint64_t mhz = model_ == 30 ? 80 : 40;
    return std::max<uint64_t>((uint64_t(counters_[channel].divider) + 1) * 1000 / mhz, 1);
}

void BoardBModel::CounterCommand(uint32_t command, const CommandRecord& r)
{
    auto forChannels = [&](uint32_t mask, auto&& action) {
        for (unsigned ch = 0; ch < counters_.size(); ++ch) {
            if (mask & (1u << ch)) action(counters_[ch], ch);
        }
    };
    if (r.count == 2) {
        const uint32_t mask = r.Value(0);
        switch (command) {
        case kCmdReset:
            forChannels(mask, [](CounterChannel& c, unsigned) { c = CounterChannel{}; });
            return;
        case kCmdStart:
            forChannels(mask, [&](CounterChannel& c, unsigned ch) {
                c.armed = true;
                if (routes_[kDestCounterStart + ch] == 0) {
                    c.running = true;
                    c.lastNs = Clock::NowNs();
                }
            });
            return;
        case kCmdStop:
            forChannels(mask, [&](CounterChannel& c, unsigned ch) {
                c.running = c.armed = false;
                unitIntStatus_[Counter] |= 0x40000000u << ch;
            });
            return;
        default: return;
        }
    }
    if (r.count == 4 && r.Value(0) < counters_.size()) {
        CounterChannel& c = counters_[r.Value(0)];
        switch (command) {
        case kCmdClock: c.divider = r.Value(1); break;
        case kCntLoad: c.count = r.Value(1); break;
        case kCntPreset: c.preset = r.Value(1); break;
        case kCntCompare: c.compare = r.Value(1); break;
        default: break;
        }
    }
}

// Counts pulses: a match raises its status (and fires its source) and, when the channel's
// preset load is routed from its own match, restarts the count from the preset.
void BoardBModel::CounterAdvance(unsigned ch, uint64_t pulses)
{
    CounterChannel& c = counters_[ch];
    const bool reload = routes_[kDestCounterReload + ch] == kSourceCounterMatch + ch;
    bool matched = false;
    while (pulses > 0) {
        const uint64_t toMatch = c.compare > c.count ? uint64_t(c.compare) - c.count : 0;
        if (toMatch == 0 || pulses < toMatch) {
            const uint64_t next = uint64_t(c.count) + pulses;
            if (next > 0xFFFFFFFFull) unitIntStatus_[Counter] |= kCntCarry0 << ch;
            c.count = uint32_t(next);
            break;
        }
        pulses -= toMatch;
        c.count = c.compare;
        matched = true;
        if (!reload || c.compare <= c.preset) {
            // Without a reload the channel counts on past the match, as the hardware does.
            const uint64_t next = uint64_t(c.count) + pulses;
            if (next > 0xFFFFFFFFull) unitIntStatus_[Counter] |= kCntCarry0 << ch;
            c.count = uint32_t(next);
            break;
        }
        c.count = c.preset;
        pulses %= uint64_t(c.compare) - c.preset;   // whole cycles change nothing further
    }
    if (matched) {
        unitIntStatus_[Counter] |= kCntMatch0 << ch;
        Fire(uint16_t(kSourceCounterMatch + ch));
    }
}

uint32_t BoardBModel::CounterRunStatus() const
{
    uint32_t bits = 0;
    for (unsigned ch = 0; ch < counters_.size(); ++ch) {
        if (counters_[ch].running) bits |= 1u << ch;
    }
    return bits;
}

// A pulse at the count input of a channel: counted while the channel runs.
void BoardBModel::CountInput(unsigned ch)
{
    if (ch < counters_.size() && counters_[ch].running) CounterAdvance(ch, 1);
}

void BoardBModel::PulseCountPin(unsigned channel, uint32_t pulses)
{
    {
        std::lock_guard lock(mutex_);
        Catchup();
        const uint16_t pin = uint16_t(kSourceCountPin + 2 * channel);
        for (unsigned dest = 0; dest < routes_.size(); ++dest) {
            if (routes_[dest] != pin) continue;
            const unsigned ch = dest - kDestCounterInput;
            if (dest >= kDestCounterInput && ch < counters_.size()) {
                if (counters_[ch].running) CounterAdvance(ch, pulses);   // in one go: matches and carry as pulse by pulse
            } else {
                for (uint32_t i = 0; i < pulses; ++i) Destination(dest);
            }
        }
    }
    UpdateLine();
}

}  // namespace hw
