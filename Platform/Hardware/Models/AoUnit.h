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
// - The output memory holds the words the output engine moved in (Take, from the board's
//   second window); the memory level (kMemoryLevel) reads how many it holds. Writing the
//   transfer size (kTransferSize) shows status bit 6 (memory ready) until the next move, unless
//   a test keeps it from showing. 0x7004 empties the memory. 0x2001 shows status bit 0 (runs)
//   and 0x2002 clears it. 0x200F's two data reads answer the output count, low word then high
//   word; 0x200D's the repeat count. 0x2003, 0x200A and 0x200C keep their data and read it
//   back.
// - Playing on the machine's clock: a run starts with the software trigger (command 5) after
//   0x2001 and puts one sample (0x2005's channels, word j of a sample on channel j) out every
//   (0x2003's divider + 1) ticks of 40 per microsecond, into the record. FIFO memory (0x7005
//   data 0) gives each word once and the run ends when it is empty (bit 0 clears); ring memory
//   plays its words round, 0x200C's data + 1 times (0x80000000 or all ones: for ever), then
//   ends. The output count is the words played since the start, unless a test set one.
// - A run from the caller's buffer (0x7001 data 1) streams: every word leaves the memory as it
//   is played, FIFO and ring alike. A sample takes 2 x (ceil(channels / 2) + the set bits 0-30
//   of 0x7015's mask) words, of which the first `channels` go out and the rest (padding and
//   attached data) are passed over. A repetition is 0x200A's data + 1 samples; the run plays
//   0x200C's data + 1 of them (0x80000000 or all ones: for ever). A stream that runs dry before
//   its last sample stops there and reports the error source, then the end.
// - Interrupt sources (TakeSources; the command block latches them through the unit's mask):
//   4 at the end of every repetition (a ring's lap of its words, a stream's repetition, the
//   last included; 0x200D then reads the repetitions done since the start), 5 when a run ends
//   by itself or by 0x2002, 16 when a stream runs dry, and 26 while a stream's memory holds
//   kRoomLevel words or fewer, once each kRoomStep words played (so a late refill is asked
//   for again, and a memory the driver no longer fills asks only as fast as it plays). The
//   start trigger (0), the counts (25) and source 24 are a test's to raise.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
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
    static constexpr uint32_t kMemoryLevel = 0x50;
    static constexpr uint32_t kTransferSize = 0x54;
    static constexpr uint32_t kRunning = 0x1;
    static constexpr uint32_t kMemoryReady = 0x40;
    static constexpr unsigned kChannels = 2;
    static constexpr uint32_t kMemoryWords = 262'143;
    static constexpr uint32_t kRoomLevel = kMemoryWords / 2;
    static constexpr uint32_t kRoomStep = 2048;
    static constexpr uint32_t kSourceRepeatEnd = 1u << 4;
    static constexpr uint32_t kSourceEnd = 1u << 5;
    static constexpr uint32_t kSourceError = 1u << 16;
    static constexpr uint32_t kSourceRoom = 1u << 26;

    // Whether an access at Offset of the block is one of the unit's registers.
    static bool Owns(uint32_t offset)
    {
        return offset == kStatus || offset == kData || offset == kStrobe || offset == kMemoryLevel || offset == kTransferSize;
    }
    // Words the output engine moved into the output memory.
    void Take(const uint16_t* words, size_t count);
    // Plays what the clock says is due (also done by every read of the unit).
    void CatchUp();
    // The sources raised since the last call (see above), for the command block to latch.
    uint32_t TakeSources() { return std::exchange(raised_, 0); }
    // Whether a run plays on the clock now (for the board's pacer).
    bool Playing() const { return playing_; }
    uint32_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint32_t value);

    // The block's transactions: a command word, then its data and data-high writes; Answer
    // gives the unit's reply to a data (High false) or data-high read of the open command,
    // false when the command is not the unit's.
    void Command(uint16_t command);
    void Data(uint16_t command, const std::vector<uint32_t>& data, uint32_t value);
    void DataHigh(uint16_t command, const std::vector<uint32_t>& data, uint32_t value);
    bool Answer(uint16_t command, const std::vector<uint32_t>& data, bool high, uint32_t* value);

    // Test controls and what a test reads.
    void HoldStatus(uint32_t bits) { held_ = bits; }            // these bits read set for ever
    void NeverHandshake(bool never) { neverHandshake_ = never; }
    uint64_t StatusReads() const { return statusReads_; }
    const std::vector<uint16_t>& Outputs(unsigned channel)
    {
        CatchUp();
        return outputs_[channel % kChannels];
    }
    // Room for Values more values per channel in the record, so that a long run's record does
    // not grow while it plays (a benchmark's measured stretch).
    void ReserveOutputs(size_t values)
    {
        for (auto& record : outputs_) record.reserve(record.size() + values);
    }
    bool OutputOn() const { return outputOn_; }
    uint16_t CalibrationWord(uint16_t key) const;               // by the address word without bits 8-9
    void SetCalibrationWord(uint16_t key, uint16_t word) { banks_[key] = word; }
    uint16_t Adjust(uint16_t address) const;
    void SetRange(unsigned channel, uint32_t code) { ranges_[channel] = code; }   // as 0x2009 keeps it
    std::vector<uint16_t> Memory()
    {
        CatchUp();
        return {memory_.begin() + ptrdiff_t(head_), memory_.end()};
    }
    const std::vector<uint32_t>& Moves() const { return moves_; }   // words of each engine move
    void SetMemoryLevel(uint32_t words) { levelSet_ = true, level_ = words; }   // in place of the memory's
    void NeverMemoryReady(bool never) { neverReady_ = never; }
    void SetOutputCount(uint64_t count) { countSet_ = true, outputCount_ = count; }
    void SetRepeatCount(uint32_t count) { repeatCount_ = count; }
    bool Running()
    {
        CatchUp();
        return running_;
    }
    void NeverRun(bool never) { neverRun_ = never; }             // 0x2001 does not show bit 0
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
    // The output memory, played from the front: the words from head_ on. A vector, not a deque:
    // a move appends into room a cleared memory kept, and playing moves head_ only.
    std::vector<uint16_t> memory_;
    size_t head_ = 0;
    size_t Held() const { return memory_.size() - head_; }
    uint16_t Word(size_t k) const { return memory_[head_ + k]; }
    void Drop(size_t words);                     // the front's words played
    void Empty() { memory_.clear(), head_ = 0; }
    std::vector<uint32_t> moves_;
    bool levelSet_ = false;
    uint32_t level_ = 0;
    bool ready_ = false;
    bool neverReady_ = false;
    bool running_ = false;
    bool neverRun_ = false;
    uint64_t outputCount_ = 0;
    uint32_t repeatCount_ = 0;
    mutable unsigned countReads_ = 0;            // 0x200F: low word first
    bool playing_ = false;
    bool countSet_ = false;
    uint64_t startNs_ = 0;
    uint64_t played_ = 0;                        // words since the start
    uint32_t Kept(uint16_t command) const;
    void PlayStream(uint64_t dueSamples, unsigned channels);
    void EndRun(uint32_t sources) { playing_ = running_ = false, raised_ |= sources; }
    uint32_t raised_ = 0;
    uint64_t samples_ = 0;                       // samples played since the start
    uint64_t sinceRoom_ = 0;                     // words played since source 26 was raised
};

}  // namespace hw
