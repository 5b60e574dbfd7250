// The scatter/gather DMA engine in port range 1 of the bus-master class-B boards (models 10,
// 20, 21, 4000 of the direct dialect and model 30). Two channels: channel 1 carries the analog
// input's words into host memory, channel 2 the analog output's words out of it. Host memory is
// reached only through bus addresses the kernel stand-in handed out (hw::BusMemory), so a DMA
// to a page the driver never mapped, or already flushed or freed, is refused and reported.
//
// Register block (offsets in the range; channel 2's four registers are channel 1's plus 16):
//   +0  32  write while a load is open: the bus address of one entry (after its length word);
//           read: the channel's transfer counter, 24 bits
//   +4  16  write while a load is open: the entry's length word, bits 0-12 the length in
//           bytes, bit 15 the last entry, bit 14 (with 15) loop back to the first entry;
//           read: the length register (below)
//   +8  16  1 opens a descriptor load (or a reset), 0 closes it: the entries written between
//           replace the list (none written: the list stays); either way the channel starts over
//           at the list's first byte with its counter at 0
//   +12 32  transfer-count event interval, in transfers
//   +32 16  run control: bit 0 channel 1 runs, bit 1 channel 2
//   +36 16  mode register (kept; the driver writes 1 at a reset, 2 at the AI start, 4 for AO)
//   +40 32  interrupt disable mask: bits 0-15 channel 1, 16-31 channel 2; 1 = disabled
//   +44 32  interrupt status, same halves: reads the pending sources, a write of 1s acknowledges
//
// A transfer is one 32-bit word. Per channel the sources are bit 0, every `interval` transfers;
// bit 2, the counter wrapped: it reads 0xFFFFFF from the transfer that completes 2^24 - 1 of
// the lap until the next one takes it to 0, and the bit is raised as it reaches 0xFFFFFF (so
// that the count read with the bit counted is one lap less); bit 6, the list's last entry was
// done without a loop: the channel takes nothing more until it is loaded or reset. The line is
// asserted while a source is pending that the mask does not disable.
//
// The length register, as this model reads it: channel 1 holds no word (it writes each at
// once), so it reads 0; channel 2 reads the 16-bit samples it has fetched ahead for the output
// unit (two per word), up to kAheadWords words fetched as soon as it runs and after every scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace hw {

class BusMasterEngine {
public:
    static constexpr unsigned kChannels = 2;
    static constexpr uint32_t kCounterMask = 0xFFFFFF;
    static constexpr uint32_t kSourceCount = 0x1;
    static constexpr uint32_t kSourceWrap = 0x4;
    static constexpr uint32_t kSourceListEnd = 0x40;
    static constexpr uint16_t kLastEntry = 0x8000;
    static constexpr uint16_t kLoop = 0x4000;
    static constexpr uint16_t kLengthBits = 0x1FFF;
    static constexpr size_t kAheadWords = 64;

    struct Descriptor {
        uint32_t address;
        uint16_t lengthWord;
        bool operator==(const Descriptor&) const = default;
    };

    uint32_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint32_t value);
    // A source pending that the mask lets through.
    bool InterruptPending() const { return (status_ & ~disable_) != 0; }

    // Channel 1: the analog input's words of one scan, in order. False, with nothing written,
    // when the channel cannot take them all: not running, no list, its list done, or a refused
    // bus address (the words before it stay written).
    bool Input(const std::vector<uint32_t>& words);
    // Channel 2: the next `count` words for the output unit. False, with nothing taken, when
    // the channel cannot give them all.
    bool Output(size_t count, std::vector<uint32_t>& words);

    // For tests: the counter a channel (1 or 2) starts from, as if so many transfers were done;
    // its list; the words it moved since the model was made; what the mode register holds.
    void PresetCounter(unsigned channel, uint32_t value) { Ch(channel).counter = value & kCounterMask; }
    std::vector<Descriptor> List(unsigned channel) const { return Ch(channel).list; }
    uint64_t Transfers(unsigned channel) const { return Ch(channel).transfers; }
    uint16_t Mode() const { return mode_; }
    bool Running(unsigned channel) const { return (control_ >> (channel - 1) & 1) != 0; }

private:
    struct Channel {
        std::vector<Descriptor> list;
        std::vector<Descriptor> loading;
        bool loadOpen = false;
        uint16_t pendingLength = 0;
        size_t entry = 0;          // the entry in progress
        uint32_t offset = 0;       // bytes of it done
        bool done = false;         // the last entry without a loop was done
        uint32_t counter = 0;
        uint32_t interval = 0;
        uint32_t sinceEvent = 0;
        uint64_t transfers = 0;
        std::deque<uint32_t> ahead;   // channel 2: words fetched for the output unit
    };
    Channel& Ch(unsigned channel) { return channels_[channel == 1 ? 0 : 1]; }
    const Channel& Ch(unsigned channel) const { return channels_[channel == 1 ? 0 : 1]; }
    unsigned Shift(unsigned channel) const { return channel == 1 ? 0 : 16; }
    bool CanMove(unsigned channel) const;
    // Moves one word between host memory and `word` at the channel's place: false when the bus
    // refused an address (the channel then stays where it was).
    bool Move(unsigned channel, uint32_t& word, bool toMemory);
    void Counted(unsigned channel);
    void StartOver(Channel& c);
    void FetchAhead();

    Channel channels_[kChannels];
    uint16_t control_ = 0;
    uint16_t mode_ = 0;
    uint32_t disable_ = 0xFFFFFFFF;
    uint32_t status_ = 0;
};

}  // namespace hw
