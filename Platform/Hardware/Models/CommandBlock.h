// The register block of the second driver's boards as the board answers it: the command
// interface (a 16-bit command word, then the command's data and data-high accesses, with a
// per-command record of what was written), the status register's busy bit, and plain storage
// for every other register of the block. Shared by the PCI Express and the PCI port board
// models; the caller serialises accesses.
//
// Commands the block acts on: 0x8000, 0x1000 and 0x6000 (and 0x8002 after its data write)
// make the status register report busy (bit 10) for a set number of reads, or for ever while
// held; 0x3002 keeps the data-high value per selector (the data written first) and reads it
// back; 0x8002 keeps its 32-bit data and reads it back; 0xF001 reads the board's revision
// value; command 3 routes the data-high source to the data destination.
//
// Digital lines, our reading: the input register (kInput) reads the lines the test sets and
// ignores writes; the output register (kOutput) keeps what is written and 0x4000 clears it;
// 0xF000's data read answers the split value the test sets (0 at power-on: the lines are not
// halved); 0x4004 keeps its data-high direction code per selector like 0x3002, whose selector 0
// is the input filter.
//
// Analog input, our reading of the unit: 0x1005, 0x1006 and 0x1008 keep the data last written
// and read it back; 0x1009, 0x1017 and 0x3001 keep the data-high value per selector (the data
// written first) like 0x3002, and a 0x1009 write makes the board busy as the reset commands do;
// 0x1015 reads the impedance mask. A write to the start register converts: c (bit 15 clear)
// puts channel c's word into the FIFO, 0x8000 | (n - 1) the words of channels 0 to n - 1; status
// bit 7 (data ready) shows while the FIFO holds words, unless a test holds it. A channel's word
// is Signal(channel) unless a test set it. 0x1001 sets status bit 0 (sampling runs), or bit 12
// alone when the start is to end at once; 0x1002 clears bit 0. 0x1021 reads and writes the two
// calibration banks (a read word with bit 9 or 13, a write word with bit 8 or 12, as the
// style of the word says); a word without a bank bit enables writing (0x300, 0x3000) or
// disables it (0), and a write outside an enable and its disable changes nothing. 0x1020 keeps
// the live adjust value per address. Their busy bits 9 and 8 show only while a test holds them
// (the calibration memory's also from a chosen 0x1021 transaction on).
//
// Triggers, our reading: the comparator commands 0x100E-0x1011 keep their data-high value per
// selector (the data written first) like 0x1009, and 0x100A-0x100C keep their 32-bit data like
// 0x1005; each reads back what was written last.
//
// The status register shows bit 6 (the board memory ready for a pass) at every read.
//
// Sampling on the machine's clock (virtual or real), once a board gave its tick rate and board
// memory (SetSampling): 0x1001 starts a run at the clock's time, and each sampling-clock period
// ((divider of 0x1003) + 1 ticks) writes one scan of the unit's channels (0x1006's data + 1, or
// the bits of 0x1005's mask) into board memory, the known signal MemoryWord(p) at the position
// p of each sample. The sample-count register (+0x48) reads the samples held: FIFO memory
// (0x6005 data 0) holds what was made less what the engine read, and stops filling when full; ring memory (1) writes on round, the count then being
// the write position with bit 31 (wrapped) set. 0x1002 ends the run and the count stands; the
// next start counts from 0. A count a test stores during a run stands in place of the clock's
// until the next start. The data-count comparator (comparator 0: 0x6010 with data 0 and data-high
// 1 enables it, 0x6011 with data 0 then the threshold loads it) latches the analog-input unit's
// data-count source (bit 25) when a FIFO memory's count passes the threshold, once until it
// falls to it or below again (a read takes the samples).
//
// Interrupts, our reading: each unit interrupt register (analog input kAiInterrupt, analog
// output kAoInterrupt, counter/timer kCtInterrupt) takes a write as the unit's mask (a set bit
// masks that source; every source is masked at power-on) and reads as the unit's latched
// sources, which the read clears. A masked source does not latch. The board interrupt register
// (kBoardInterrupt, read only) shows 0x1, 0x2 or 0x10 while the analog-input, analog-output or
// counter/timer unit has a source latched; the board's line follows InterruptPending(). A test
// latches sources with Interrupt(); 0x1002 during a run latches the end of sampling (bit 5); the
// output unit's sources (AoUnit.h) latch as its play raises them.
//
// Counters and timers (CounterUnit.h): commands 0x5000-0x5007 and the counter ready register
// pass to the unit; the sources it raises latch in the counter/timer interrupt register like
// a test's. After command 1 the command register reads the counter/timer mask's low 16 bits.
// A channel reloads its preset on a match while destination 132 + ch is routed from 288 + ch.
// The unit counts on the clock at every access of the block and at Tick().
#pragma once

#include "AoUnit.h"
#include "CounterUnit.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace hw {

class CommandBlock {
public:
    // Offsets inside the block.
    static constexpr uint32_t kStatus = 0x14;
    static constexpr uint32_t kCommand = 0x5C;
    static constexpr uint32_t kData = 0x60;
    static constexpr uint32_t kDataHigh = 0x62;
    static constexpr uint32_t kBusy = 0x400;   // status bit 10
    static constexpr uint32_t kBytes = 0x100;  // accesses below this belong to the block

    // One command and what followed it until the next.
    struct Transaction {
        uint16_t command;
        std::vector<uint32_t> data;       // values written to the data register, in order
        std::vector<uint32_t> dataHigh;   // values written to the data-high register
        bool operator==(const Transaction&) const = default;
    };

    CommandBlock(uint16_t boardWord0, uint16_t boardWord1);

    uint32_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint32_t value);
    // Time-driven work as of now (the output unit's play and the sources it raises), without a
    // register access: true while a run plays on the clock.
    bool Service();

    static constexpr uint32_t kFifo = 0x18;
    static constexpr uint32_t kStart = 0x1C;
    static constexpr uint32_t kDataReady = 0x80;   // status bit 7
    static constexpr uint32_t kInput = 0x30;       // digital input lines (16-bit)
    static constexpr uint32_t kOutput = 0x38;      // digital output lines (16-bit)

    // The word a conversion of Channel gives while no test set one: a 12-bit value that
    // differs per channel.
    static uint16_t Signal(unsigned channel) { return uint16_t(0x100 + 0x51 * channel) & 0x0FFF; }

    // Test controls.
    enum class Ready { Normal, NeverSet, NeverClear };
    void SetReady(Ready ready) { ready_ = ready; }
    void SetChannelWord(unsigned channel, uint16_t word) { words_[channel] = word; }
    void SetImpedanceMask(uint16_t mask) { impedance_ = mask; }
    void SetStartEndsAtOnce(bool atOnce) { startEndsAtOnce_ = atOnce; }
    uint32_t Selected(uint16_t command, uint32_t selector) const;   // data-high kept for a selector
    void SetSelected(uint16_t command, uint32_t selector, uint32_t value);
    uint32_t Kept(uint16_t command) const;                          // data kept by 0x1005, 0x1006, 0x1008, ...
    void SetKept(uint16_t command, uint32_t value) { kept_[command] = value; }
    uint16_t CalibrationWord(uint16_t key) const;                   // by the write word without its bits 8-9 / 12-13
    void SetCalibrationWord(uint16_t key, uint16_t word) { banks_[key] = word; }
    uint16_t Adjust(uint16_t address) const;
    size_t FifoWords() const { return fifo_.size(); }
    // Board memory, held as positions: the word at position p is MemoryWord(p). 0x6003 sets the
    // read position (its 32-bit data), 0x6004 and 0x1014 clear it, and each engine pass reads on
    // from it. The sample-count register (+0x48) is the test's to set.
    static uint16_t MemoryWord(uint64_t position) { return uint16_t(position * 5 + 3) & 0x0FFF; }
    uint64_t TakeMemory(uint32_t words);   // the first position of the next Words words
    uint64_t MemoryReadPosition() const { return memoryRead_; }
    // The calibration memory's busy bit (9): held now, or from the start of the N-th further
    // 0x1021 transaction on (0: the next), until released; the live adjust's (8) while held.
    void HoldCalibrationBusy(bool held) { calibrationHeld_ = held, calibrationBusyFrom_ = -1; }
    void HoldCalibrationBusyFrom(unsigned transaction) { calibrationBusyFrom_ = int64_t(transaction); }
    void HoldAdjustBusy(bool held) { adjustHeld_ = held; }
    bool CalibrationWritable() const { return calibrationWritable_; }
    void SetBusyReads(unsigned reads) { busyReads_ = reads; }   // status reads that show busy
    void HoldBusy(bool held) { held_ = held; }                  // busy for ever while held
    void SetRevisionValue(uint32_t value) { revision_ = value; }   // command 0xF001's answer
    void SetInputLines(uint16_t lines) { input_ = lines; }
    uint16_t OutputLines() const { return uint16_t(Load(kOutput, 2)); }
    void SetSplitAnswer(uint32_t value) { split_ = value; }        // command 0xF000's answer
    uint64_t StatusReads() const { return statusReads_; }
    // The transactions since the last take, oldest first: at most the last kLogLimit of them, so
    // that a long run (a benchmark, a served host) keeps a bounded log and allocates nothing once
    // its slots exist.
    std::vector<Transaction> TakeCommands();
    static constexpr size_t kLogLimit = 4096;
    uint16_t RouteOf(uint16_t destination) const;
    uint32_t Stored(uint32_t offset, unsigned width) const { return Load(offset, width); }
    void Store(uint32_t offset, unsigned width, uint32_t value);
    static constexpr uint32_t kSampleCount = 0x48;
    static constexpr uint32_t kWrapped = 0x80000000;
    bool CountOnClock() const { return sampling_ && !countStored_; }   // else the count is the test's
    // A run of the input unit on the clock (SetSampling with a tick rate): whether one runs, which
    // (counted from 1 since the block was made), and the samples it made by `nowNs` (whole scans).
    bool SamplingOnClock() const { return sampling_; }
    uint64_t SamplingRun() const { return samplingRuns_; }
    uint64_t SamplesMadeBy(uint64_t nowNs) const
    {
        if (!sampling_ || periodPs_ == 0 || nowNs < runStartNs_) return 0;
        return (nowNs - runStartNs_) * 1000 / periodPs_ * scanSamples_;
    }
    // The board's tick rate of the sampling clock and its board memory in samples: runs then
    // sample on the clock. 0 ticks: the count is the test's alone.
    void SetSampling(uint32_t ticksPerMicrosecond, uint64_t memorySamples);
    // The analog-output unit (AoUnit.h): its registers and commands pass through the block.
    AoUnit& Ao() { return ao_; }
    // The counter/timer unit; Tick counts what the clock says is due and latches its sources,
    // CountPulses gives a channel pulses.
    CounterUnit& Ct() { return ct_; }
    void Tick()
    {
        if (ct_.Counting()) Interrupt(Unit::Ct, ct_.CatchUp(Reloads()));
    }
    void CountPulses(unsigned channel, uint64_t pulses) { Interrupt(Unit::Ct, ct_.Pulse(channel, pulses, Reloads())); }

    static constexpr uint32_t kBoardInterrupt = 0x68;
    static constexpr uint32_t kAiInterrupt = 0x6C;
    static constexpr uint32_t kAoInterrupt = 0x70;
    static constexpr uint32_t kCtInterrupt = 0x7C;
    static constexpr uint32_t kAiEnd = 1u << 5;
    static constexpr uint32_t kAiDataCount = 1u << 25;
    enum class Unit : unsigned { Ai, Ao, Ct };
    // Latches the sources of Bits the unit's mask lets through: true when any latched.
    bool Interrupt(Unit unit, uint32_t bits);
    bool InterruptPending() const;
    uint32_t InterruptMask(Unit unit) const { return masks_[unsigned(unit)]; }   // also Stored(kAiInterrupt, 4), ...
    uint32_t Latched(Unit unit) const { return latched_[unsigned(unit)]; }

private:
    uint32_t ReadRegister(uint32_t offset, unsigned width);
    void WriteRegister(uint32_t offset, unsigned width, uint32_t value);
    void CollectAo();   // latches the sources the output unit raised
    void CatchUp();   // the count of a run on the clock, as of now
    uint32_t Load(uint32_t offset, unsigned width) const;
    void StoreBytes(uint32_t offset, unsigned width, uint32_t value);
    void Busy() { busyLeft_ = busyReads_; }

    std::array<uint8_t, kBytes> bytes_{};
    std::vector<Transaction> log_;               // ring of slots, reused with their capacity
    size_t logFirst_ = 0;                        // the oldest transaction's slot
    size_t logCount_ = 0;                        // transactions held since the last take
    bool open_ = false;                          // a command was written since the last take
    void Open(uint16_t command);                 // starts the next transaction
    Transaction& Current() { return log_[(logFirst_ + logCount_ - 1) % log_.size()]; }
    unsigned busyReads_ = 2;
    unsigned busyLeft_ = 0;
    bool held_ = false;
    uint64_t statusReads_ = 0;
    uint32_t revision_ = 0;
    uint16_t input_ = 0;
    uint32_t split_ = 0;
    std::map<uint64_t, uint32_t> selected_;      // 0x3002, 0x1009, 0x1017, 0x3001: data-high per selector
    std::map<uint16_t, uint32_t> kept_;          // 0x1005, 0x1006, 0x1008: the data
    std::map<unsigned, uint16_t> words_;         // conversion words set by a test
    std::vector<uint16_t> fifo_;
    size_t fifoRead_ = 0;
    Ready ready_ = Ready::Normal;
    uint16_t impedance_ = 0;
    bool startEndsAtOnce_ = false;
    uint64_t memoryRead_ = 0;
    std::map<uint16_t, uint16_t> banks_;         // calibration memory
    bool calibrationWritable_ = false;           // between a write enable and its disable
    bool calibrationHeld_ = false;
    int64_t calibrationBusyFrom_ = -1;           // transactions before the bit is held; -1: none
    bool adjustHeld_ = false;
    std::map<uint16_t, uint16_t> adjust_;        // live adjust
    void Convert(uint32_t start);
    uint16_t WordOf(unsigned channel) const;
    uint32_t setting_ = 0;                       // 0x8002
    std::map<uint16_t, uint16_t> routes_;        // command 3: destination -> source
    uint32_t ticksPerMicrosecond_ = 0;           // sampling on the clock when non-zero
    uint64_t memorySamples_ = 0;
    bool sampling_ = false;                      // a run on the clock
    uint64_t samplingRuns_ = 0;
    bool countStored_ = false;                   // a test stored the count during the run
    uint64_t runStartNs_ = 0;
    uint64_t periodPs_ = 0;                      // one scan
    uint32_t scanSamples_ = 1;
    bool ring_ = false;
    bool dataCountEnabled_ = false;              // comparator 0
    uint32_t dataCountThreshold_ = 0;
    bool dataCountRaised_ = false;               // until the unread samples fall to the threshold
    void CompareDataCount();
    AoUnit ao_;
    CounterUnit ct_;
    uint32_t Reloads() const;   // bit ch: the channel's preset load follows its match
    static bool UnitOf(uint32_t offset, Unit* unit);
    std::array<uint32_t, 3> masks_{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::array<uint32_t, 3> latched_{};
};

}  // namespace hw
