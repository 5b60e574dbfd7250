/*
 * Keeps two 32-bit up-counters that advance by pulses and by the clock, and hands the events of
 * each step back to the caller as source bits. Data and Pulse let CatchUp bring the clocked
 * channels to the present before they act, so a new setting applies only from now on. Advance does
 * the counting for both inputs. Restart has to follow CatchUp, because it drops clock time not yet
 * counted.
 */
#include "CounterUnit.h"

#include "Hardware/Clock.h"

#include <algorithm>

namespace hw {

namespace {

constexpr uint16_t kReset = 0x5000, kStart = 0x5001, kStop = 0x5002, kClock = 0x5003, kEnable = 0x5004, kCount = 0x5005,
                   kPreset = 0x5006, kComparison = 0x5007;
constexpr uint32_t kReadyChannel0 = 0x40;
constexpr uint64_t kWrap = uint64_t(1) << 32;
static_assert(kReset == 0x5000 && kComparison == 0x5007, "OwnsCommand covers the unit's commands");

}  // namespace

// Steps from event to event, not count by count: each round goes to the nearest of match, carry
// and end of the counts. With comparison 0 match and carry fall on one step, and both are raised.
uint32_t CounterUnit::Advance(unsigned ch, uint64_t counts, bool reload)
{
    Channel& c = channels_[ch];
    uint32_t raised = 0;
    while (counts > 0) {
        uint64_t toMatch = (uint64_t(c.comparison) - c.count) & (kWrap - 1);
        // A count that already equals the comparison matches again only after a full round of
        // 2^32.
        if (toMatch == 0) toMatch = kWrap;
        const uint64_t toCarry = kWrap - c.count;
        const uint64_t step = std::min({toMatch, toCarry, counts});
        c.count = uint32_t(c.count + step);
        counts -= step;
        if (step == toCarry) raised |= kCarry << ch;
        if (step == toMatch) {
            raised |= kMatch << ch;
            if (reload) {
                // With count 0, preset 2, comparison 5 and 21 counts, 5 reach the match and 16 % 3
                // = 1 remains, so the count ends at 3. A preset above the comparison must pass the
                // wrap and raise its carry, so its counts are not shortened.
                c.count = c.preset;
                // A periodic reload: whole periods more change nothing but the count of matches.
                if (c.preset < c.comparison) counts %= uint64_t(c.comparison - c.preset);
            }
        }
    }
    return raised;
}

uint32_t CounterUnit::CatchUp(uint32_t reload)
{
    if (!Counting()) return 0;
    uint32_t raised = 0;
    const uint64_t now = Clock::NowNs();
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        Channel& c = channels_[ch];
        if (!OnClock(c, ch)) continue;
        // Worked out from sinceNs each time, so rounding down does not add up: 1000 ns at 40 ticks
        // and divider 3 give 40000 / 4000 = 10 counts.
        const uint64_t total = (now - c.sinceNs) * ticksPerMicrosecond_ / (1000 * (uint64_t(c.divider) + 1));
        if (total <= c.counted) continue;
        raised |= Advance(ch, total - c.counted, (reload >> ch & 1) != 0);
        c.counted = total;
    }
    return raised;
}

void CounterUnit::Restart(unsigned ch)
{
    channels_[ch].sinceNs = Clock::NowNs();
    channels_[ch].counted = 0;
}

uint32_t CounterUnit::Read(uint32_t offset) const { return offset == kReady ? ready_ : 0; }

uint32_t CounterUnit::Command(uint16_t command)
{
    if (command == kReset) {
        channels_ = {};
        enabled_ = ready_ = 0;
    }
    return 0;
}

uint32_t CounterUnit::Data(uint16_t command, const std::vector<uint32_t>& data, uint32_t reload)
{
    if (!OwnsCommand(command) || data.empty()) return 0;
    uint32_t raised = CatchUp(reload);
    const uint32_t value = data.back();
    switch (command) {
    case kStart:
    case kStop:
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            if ((value & (1u << ch)) == 0) continue;
            const bool start = command == kStart;
            channels_[ch].running = start;
            Restart(ch);
            if (start && !neverReady_) ready_ |= kReadyChannel0 << ch;
            if (!start) {
                ready_ &= ~(kReadyChannel0 << ch);
                raised |= kStopped << ch;
            }
        }
        break;
    case kEnable:
        enabled_ = value & 3;
        for (unsigned ch = 0; ch < kChannels; ++ch) Restart(ch);
        break;
    default:
        // The first data word only picks the channel; nothing changes until the second arrives,
        // and a channel out of range is ignored.
        if (data.size() != 2 || data[0] >= kChannels) break;
        Channel& c = channels_[data[0]];
        if (command == kCount) c.count = value;
        if (command == kPreset) c.preset = value;
        if (command == kComparison) c.comparison = value;
        if (command == kClock) c.divider = value, Restart(data[0]);
        break;
    }
    return raised;
}

bool CounterUnit::Answer(uint16_t command, const std::vector<uint32_t>& data, uint32_t* value) const
{
    if (command == kEnable && data.empty()) return *value = enabled_, true;
    if (command == kCount && data.size() == 1 && data[0] < kChannels) return *value = channels_[data[0]].count, true;
    return false;
}

uint32_t CounterUnit::Pulse(unsigned channel, uint64_t pulses, uint32_t reload)
{
    uint32_t raised = CatchUp(reload);
    const unsigned ch = channel % kChannels;
    // Pulses need a started channel but, unlike the clock, not its enable bit.
    if (channels_[ch].running) raised |= Advance(ch, pulses, (reload >> ch & 1) != 0);
    return raised;
}

}  // namespace hw
