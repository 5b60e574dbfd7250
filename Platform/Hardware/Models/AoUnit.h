// The analog-output unit of the second driver's PCI Express boards as the board answers it:
// the unit's registers in the register block and its command words, with a record of every
// value the unit put out on each channel. Part of the command block (CommandBlock.h), which
// passes it the unit's register accesses and every transaction; the caller serialises.
//
// Our reading of the unit:
// - Status (kStatus, 32-bit): bit 7, the output handshake, shows while values written to the
//   data register wait for the strobe; bits 8 (adjust register) and 9 (calibration memory)
//   never show busy. A test may hold any status bit set, or keep bit 7 from ever showing.
// - Data (kData, 16-bit) queues a value; the strobe (kStrobe, 16-bit) puts the queue out: c
//   puts the last value on channel c, 0x8000 | (n - 1) the first n values on channels 0 to
//   n - 1. Either empties the queue. Only values put out reach the record.
// - 0x2005 keeps its 32-bit data (channels - 1) and reads it back; 0x7001 and 0x7005 keep
//   their data (transfer mode, memory type) and read it back, data-high reading 0; 0x2009
//   keeps the data-high board range code per channel (the data written first) and reads it
//   back; 0x2012's data switches the output off (0) or on (1); 0x2020 keeps its data-high
//   per adjust address; 0x2021 reads and writes the two calibration banks: an address word
//   with bit 9 reads (its data-high answers the word), one with bit 8 writes (its data-high is
//   the word), 0x8000 marking the current bank and 0x4000 the factory bank; the enable and
//   disable words (0x0300, 0) change nothing. 0x2000 (reset) forgets the channel ranges.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace hw {

class AoUnit {
public:
    static constexpr uint32_t kStatus = 0x24;
    static constexpr uint32_t kData = 0x28;
    static constexpr uint32_t kStrobe = 0x2C;
    static constexpr uint32_t kHandshake = 0x80;
    static constexpr uint32_t kAdjustBusy = 0x100;
    static constexpr uint32_t kCalibrationBusy = 0x200;
    static constexpr unsigned kChannels = 2;

    // Whether an access at Offset of the block is one of the unit's registers.
    static bool Owns(uint32_t offset) { return offset == kStatus || offset == kData || offset == kStrobe; }
    uint32_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint32_t value);

    // The block's transactions: a command word, then its data and data-high writes; Answer
    // gives the unit's reply to a data (High false) or data-high read of the open command,
    // false when the command is not the unit's.
    void Command(uint16_t command);
    void Data(uint16_t command, const std::vector<uint32_t>& data, uint32_t value);
    void DataHigh(uint16_t command, const std::vector<uint32_t>& data, uint32_t value);
    bool Answer(uint16_t command, const std::vector<uint32_t>& data, bool high, uint32_t* value) const;

    // Test controls and what a test reads.
    void HoldStatus(uint32_t bits) { held_ = bits; }            // these bits read set for ever
    void NeverHandshake(bool never) { neverHandshake_ = never; }
    uint64_t StatusReads() const { return statusReads_; }
    const std::vector<uint16_t>& Outputs(unsigned channel) const { return outputs_[channel % kChannels]; }
    bool OutputOn() const { return outputOn_; }
    uint16_t CalibrationWord(uint16_t key) const;               // by the address word without bits 8-9
    void SetCalibrationWord(uint16_t key, uint16_t word) { banks_[key] = word; }
    uint16_t Adjust(uint16_t address) const;
    void SetRange(unsigned channel, uint32_t code) { ranges_[channel] = code; }   // as 0x2009 keeps it

private:
    void Output(unsigned channel, uint16_t value) { outputs_[channel % kChannels].push_back(value); }

    uint32_t held_ = 0;
    bool neverHandshake_ = false;
    uint64_t statusReads_ = 0;
    std::vector<uint16_t> queued_;
    std::vector<uint16_t> outputs_[kChannels];
    bool outputOn_ = false;
    std::map<uint16_t, uint32_t> kept_;          // 0x2005, 0x7001, 0x7005: the data
    std::map<uint32_t, uint32_t> ranges_;        // 0x2009: channel -> board code
    std::map<uint16_t, uint16_t> banks_;
    std::map<uint16_t, uint16_t> adjust_;
};

}  // namespace hw
