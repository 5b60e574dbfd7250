// The counter/timer unit of the second driver's boards as the board answers it: two channels
// of 32-bit counts with their preset, comparison and clock registers, behind the command
// interface of the command block (CommandBlock.h), which passes it every transaction; the
// caller serialises.
//
// Our reading of the unit:
// - 0x5005 (channel, then a count written or read), 0x5006 (channel, preset), 0x5007 (channel,
//   comparison) and 0x5003 (channel, clock divider) address a channel by their first data
//   write; 0x5004 reads or writes the enable bits (bit ch). 0x5000 resets every channel.
// - 0x5001 starts the channels of its data's bits (1 channel 0, 2 channel 1) and sets their
//   ready bits (0x40, 0x80 of kReady) unless a test holds them off; 0x5002 stops them, clears
//   their ready bits and raises their stopped sources (bits 16 and 17).
// - A started channel counts the pulses a test gives it (Pulse), and, while enabled, its clock:
//   ticksPerMicrosecond / (divider + 1) counts per microsecond of the machine's clock (virtual
//   or real), unless a test holds it. Reaching the comparison value raises the match source
//   (bit ch) and, when the block says the channel's preset load is routed from its match,
//   reloads the preset; passing 0xFFFFFFFF raises the carry source (bit 8 + ch).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hw {

class CounterUnit {
public:
    static constexpr uint32_t kReady = 0x44;
    static constexpr unsigned kChannels = 2;
    static constexpr uint32_t kMatch = 0x1, kCarry = 0x100, kStopped = 0x10000;   // << channel

    static bool Owns(uint32_t offset) { return offset == kReady; }
    // Whether a command word is one of the unit's (the others' data changes nothing here).
    static bool OwnsCommand(uint16_t command) { return command >= 0x5000 && command <= 0x5007; }
    void SetClock(uint32_t ticksPerMicrosecond) { ticksPerMicrosecond_ = ticksPerMicrosecond; }

    // Counts what the clock says is due, by the reloads Reload says are routed (bit ch); the
    // sources raised meanwhile.
    uint32_t CatchUp(uint32_t reload);
    // Whether a channel counts its clock now: without one a catch-up has nothing to count and
    // need not read the clock.
    bool Counting() const
    {
        for (unsigned ch = 0; ch < kChannels; ++ch)
            if (OnClock(channels_[ch], ch)) return true;
        return false;
    }
    uint32_t Read(uint32_t offset) const;
    // The block's transactions (a command word, then the data written so far); each returns
    // the sources it raised. Answer gives a data read of the open command: false when the
    // command is not the unit's.
    uint32_t Command(uint16_t command);
    uint32_t Data(uint16_t command, const std::vector<uint32_t>& data, uint32_t reload);
    bool Answer(uint16_t command, const std::vector<uint32_t>& data, uint32_t* value) const;

    // Test controls and reads.
    uint32_t Pulse(unsigned channel, uint64_t pulses, uint32_t reload);   // the sources raised
    void NeverReady(bool never) { neverReady_ = never; }
    void HoldClock(unsigned channel, bool held) { channels_[channel % kChannels].held = held; }
    uint32_t Count(unsigned channel) const { return channels_[channel % kChannels].count; }
    void SetCount(unsigned channel, uint32_t count) { channels_[channel % kChannels].count = count; }
    uint32_t Preset(unsigned channel) const { return channels_[channel % kChannels].preset; }
    uint32_t Comparison(unsigned channel) const { return channels_[channel % kChannels].comparison; }
    uint32_t Divider(unsigned channel) const { return channels_[channel % kChannels].divider; }
    bool Running(unsigned channel) const { return channels_[channel % kChannels].running; }
    uint32_t Enabled() const { return enabled_; }

private:
    struct Channel {
        uint32_t count = 0, preset = 0, comparison = 0, divider = 0;
        bool running = false, held = false;
        uint64_t sinceNs = 0;    // the clock's counting restarted here
        uint64_t counted = 0;    // clock counts taken since then
    };
    bool OnClock(const Channel& c, unsigned ch) const { return c.running && !c.held && (enabled_ & (1u << ch)) != 0; }
    void Restart(unsigned ch);   // after CatchUp: the clock's counting from now
    uint32_t Advance(unsigned ch, uint64_t counts, bool reload);

    std::array<Channel, kChannels> channels_{};
    uint32_t enabled_ = 0;
    uint32_t ready_ = 0;
    bool neverReady_ = false;
    uint32_t ticksPerMicrosecond_ = 40;
};

}  // namespace hw
