// Behavioural models of the class-A boards (byte-register boards).
//
// One core holds what every class-A board does behind its ports: an analog-input FIFO fed by
// a signal source (a value per channel that a test sets), polled single, multi-channel and
// block conversions, the on-board memory positions of dialect E (registers 18 to 20) with the
// switches of register 36 from the board arguments, the four converters of model 6, the trim
// logic of dialect R, analog-output latches, digital inputs and outputs, the information
// register, and the interrupt status, mask (all sources masked at power-on) and acknowledge.
// Five front-ends decode each register dialect's ports into core operations:
//
//   dialect E  index +6 / data +7, fixed +0, +2, +3, +4   models 0-3, 8, 9, 16-19, 24, 25, 31-34, 2000-2003
//   dialect Q  command +8 / data +12..+14, fixed ports     models 4-7
//   dialect R  fixed ports, trims at +6                    models 200, 201
//   dialect O  command +8, AO FIFO and latches             models 500-503
//   dialect P  index registers, AI FIFO, AO latch +10      model 1000
//
// A polled conversion happens at once when its trigger write arrives. A run samples on hw::Clock
// (our reading of each dialect, BoardAPacing.cpp):
//   Q  an AI mode with bit 0 (armed) makes the scan-length write (+4) start sampling: a scan
//      (channels 0 to n - 1 of a block, or the one channel selected) every sampling clock
//      (command 3, (count + 1) x 250 ns), the first at the start. After command 8 (issue start)
//      the run waits instead for the first edge of the trigger input (FireTrigger); from command
//      8 to command 9 (stop pacer) every edge is reported as +7 bit 2. The error-stop input
//      (FireErrorStop) reports +7 bit 3 and ends sampling. The AI stop (mode 0 on models 4 and
//      5, command 10 on 6, 11 on 7) and the reset command end it. A scan-length write while
//      the unit samples changes nothing. +6 bit 0 reads 1 while the
//      unit samples or waits for its edge.
//   P  the AI mode register's bit 2 (armed) makes the scan-length write (+2) start sampling at
//      register 2's clock ((count + 1) x 100 ns); index 4 (AI stop) and 0 (reset) end it and
//      disable the interrupt sources until the next AI mode write; +2 bit 0 reads 1 meanwhile.
//   O  values written at +0 while the AO mode (command 1) is a clock mode (neither 0 nor 1) enter
//      the AO FIFO (kAoFifoDepth values; a write into a full one is dropped). Command 5 starts
//      the output: every AO clock (command 4, (count + 1) x 250 ns) one scan leaves the FIFO,
//      the first at the start, each value latched and recorded (AoRecord). A scan ends, on
//      500 to 502, with the value whose channel write carried 0x40; on 503 after its refill
//      count (command 14) of values. While the output runs and the FIFO holds no whole scan the
//      board asks for data: +6 bit 1 (503 also bit 2) reads 1. A clock that finds no whole
//      scan is an underrun: the output ends with +6 bit 2 (503: bit 3). Command 6, the reset
//      command and the error-stop input end the output; 503's command 13 empties the FIFO.
//   E  the board samples into its on-board memory (262,144 samples; 16,777,216 on the models
//      whose code is 8, 9, 16 to 19, 24, 25, 31 to 34), a sample per 16-bit word at the write
//      position (register 18), which wraps at the memory's end. A read of the data port (+0)
//      takes the sample at the start position (register 19) and moves it on: what the memory
//      holds is write - start, and +2 bits 1 and 4 read 1 while it holds any. The scan-length
//      write (+2) starts a run as register 0 says: positions and register 20 back to 0, then a
//      scan (the channels of the sequence, or the one channel written) every sampling clock
//      (register 4, (count + 1) x 25 ns), the first at the start; scans and channels are
//      converted at once (the scan clock is not modelled, nor the external clock). Start code 0
//      samples at once; 1 (level) converts scans on the clock but keeps none until the start-
//      level channel crosses its thresholds (register 6: first, then second; first below second
//      watches a rise, above a fall, equal either way); 2 and 3 wait for an edge on the trigger
//      input. The start raises 0x100, except a software one. The stop trigger of a repetition
//      is its stop times' scan (register 11 + 1, code 0), the stop-level channel's crossing
//      (code 1, register 9), or an edge on the trigger input (codes 2, 3); register 20 then
//      holds the write position after the scan (or at the edge), and the repetition ends
//      after the stop delay's scans (register 12) with 0x10. The run ends with 0x10 and 0x1
//      after its repeat times (register 14 + 1; the endless bit never ends it); a next
//      repetition waits for its start trigger again (a software start samples on). A FIFO-type
//      memory (register 0 bit 8 clear) that cannot take a whole scan (it holds at most its size
//      less one) raises 0x8 alone and stops sampling; a ring-type one (bit 8) raises 0x8 at each wrap and samples on. The memory reset
//      (17) and unit reset (22) set the positions to 0; the AI stop (23) and the unit reset
//      end the run; +2 bits 0 and 7 read 1 while a run samples or waits for its start.
//   loop-back (board argument "loopback", dialects E and P): AI channel c below the board's
//      AO channel count converts what AO channel c holds; the digital inputs read the outputs.
//   cable (board arguments "ao-cable=NAME" and "ai-cable=NAME"): a cable from one board's
//      analog outputs to another board's analog inputs, joined by name, so that an output-only
//      board's output (dialect O) is read back too. While a board with "ao-cable=NAME" exists,
//      AI channel c of a board with "ai-cable=NAME" converts what AO channel c of the first
//      puts out (code 0 until written): the code scaled between the converters' widths (a
//      12-bit output's code 0x800 is a 16-bit input's 0x8000), both boards' ranges taken alike.
//      The board's own loop-back comes first.
// A scan that does not fit the FIFO whole is dropped whole, with the overflow source (+6 bit 2,
// model 7 bit 3; P +2 bit 3). Sampling catches up with the clock on every register access and
// on Service(); a test on virtual time advances the clock and calls Service(). Busy bits
// (model 6's command and converter busy, dialect O's output busy, dialect R's trim busy and
// conversion done) settle after a bounded number of status reads (SetBusyPolls) and can be
// held for tests (SetStuck): a stuck conversion never delivers a sample, a stuck FIFO never
// empties. The interrupt line is asserted while an enabled status bit is set. The unit reset
// (E index 22, P index 0, Q and O command 0) returns the interrupt logic to its power-on state:
// every source masked, no status latched.
//
// Board factory names "classa-e", "classa-q", "classa-r", "classa-o", "classa-p"; the
// argument text is the model code (empty: the dialect's first model), then optional words
// "switches=N" (register 36 of dialect E), "info=N" (the information register),
// "loopback", "ao-cable=NAME" and "ai-cable=NAME".
#pragma once

#include "Hardware/Hardware.h"
#include "PacedBoard.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hw {

class BoardAModel : public Board, public PacedBoard {
public:
    enum class Dialect { E, Q, R, O, P };

    // Register 36 of dialect E.
    static constexpr uint8_t kSwitchDifferential = 0x01;
    static constexpr uint8_t kSwitchExpansion = 0x02;
    static constexpr uint8_t kSwitchPolarity = 0x04;
    static constexpr uint8_t kSwitchLatched = 0x80;

    // What SetStuck holds.
    enum Stuck : unsigned {
        kStuckNone = 0,
        kStuckConversion = 1u << 0,   // no conversion delivers a sample (FIFO, conversion done; E keeps running)
        kStuckFifoFull = 1u << 1,     // the AI FIFO reads not empty for ever
        kStuckOutput = 1u << 2,       // dialect O output busy
        kStuckCommand = 1u << 3,      // model 6 command busy (queries, extra word)
        kStuckConverter = 1u << 4,    // model 6 converter busy (converter commands)
        kStuckAdjust = 1u << 5,       // dialect R trim busy
    };

    static constexpr unsigned kFifoDepth = 1024;
    // A FIFO of another depth than kFifoDepth (samples), for a test of a driver's drain.
    void SetFifoDepth(size_t samples);
    static constexpr uint32_t kRangeLength = 32;

    BoardAModel(uint16_t modelCode, Dialect dialect);

    uint16_t ModelCode() const { return model_; }
    Dialect GetDialect() const { return dialect_; }

    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override;
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override;

    // The signal source: what a conversion of the channel gives (default 0x100 + channel,
    // cut to the converter's width).
    void SetChannelValue(unsigned channel, uint16_t value);
    void SetSwitches(uint8_t value);
    void SetInfoRegister(uint32_t value);
    void SetDigitalInputs(uint32_t value);
    // Wires AO back to AI and DO back to DI (see the head of this file).
    void SetLoopBack(bool on);
    // Plugs the board's analog outputs into the cable `aoCable` and its analog inputs into
    // `aiCable` (see the head of this file); an empty name plugs nothing. A second board
    // plugging its outputs into a cable already driven is refused (std::invalid_argument).
    void PlugCables(const std::string& aoCable, const std::string& aiCable);
    ~BoardAModel() override;
    // Dialect E: the on-board memory's size in samples (0 on the other dialects).
    uint32_t MemorySize() const { return memorySize_; }
    uint32_t DigitalOutputs() const;
    void SetBusyPolls(unsigned polls);     // status reads a busy bit stays set (default 2)
    void SetStuck(unsigned stuck);

    // Dialect E on-board memory: the write position (register 18) and start position
    // (register 19); the next `reads` whole reads of register 18 go backwards and forwards by
    // 64, so that no three in a row agree.
    void SetWritePosition(uint32_t value);
    uint32_t StartPosition() const;
    void SetInconsistentPositionReads(unsigned reads);

    // A test's stand-in for sampling at the clock: the samples enter the AI FIFO as converted
    // ones would, as many as it has room for (that count is returned), and raise the FIFO's
    // data source while it holds any.
    size_t PushSamples(const std::vector<uint16_t>& samples);

    // Paced runs (see the head of this file).
    bool Service() override;
    bool Raising() override { return Irq().IsAsserted(); }
    void FireTrigger();            // an edge on the external trigger input
    void FireErrorStop();          // the external error-stop input
    // The samples of a paced run: each channel's value (default), or a count of the run's
    // samples (k for the k-th, cut to the converter's width), so that loss and doubling show.
    void SetCountingSignal(bool on);
    // Off: no run samples on the clock; a run's start converts one scan at once and the test
    // pushes the rest (PushSamples). On by default.
    void SetPaced(bool on);
    bool Sampling() const;         // a run samples, or waits for its trigger edge
    bool Outputting() const;       // dialect O's output runs
    // Every value the output put out, in order, with its channel.
    std::vector<std::pair<uint8_t, uint16_t>> AoRecord() const;
    static constexpr size_t kAoFifoDepth = 1024;

    // Status bits as the hardware keeps them: E the 16 bits of register 27; Q and O byte +6
    // in bits 0-7 and byte +7 in bits 8-15; P byte +2. Raised bits stay until acknowledged.
    void RaiseStatus(uint32_t hardwareBits);
    uint32_t LatchedStatus() const;
    // The enabled sources as the hardware sees them (the complement of what was written).
    uint32_t EnabledSources() const;

    // What was written: the register file of dialects E and P by index, a command's last
    // data, the analog outputs latched per channel, the AI FIFO's fill, model 6's converter
    // commands and R's trim steps.
    uint32_t Register(uint8_t index) const;
    uint16_t AoLatch(unsigned channel) const;
    size_t FifoCount() const;
    std::vector<uint16_t> ConverterCommands() const;
    std::vector<uint8_t> TrimSteps() const;

private:
    struct Busy {
        unsigned polls = 0;
        bool Read(bool stuck)
        {
            if (stuck) return true;
            if (polls == 0) return false;
            --polls;
            return true;
        }
    };

    uint32_t ReadLocked(uint32_t offset, unsigned width);
    void WriteLocked(uint32_t offset, unsigned width, uint32_t value);
    // Front-ends (BoardADialects.cpp).
    uint32_t ReadE(uint32_t offset, unsigned width);
    void WriteE(uint32_t offset, unsigned width, uint32_t value);
    uint32_t ReadCommandBoard(uint32_t offset, unsigned width);
    void WriteCommandBoard(uint32_t offset, unsigned width, uint32_t value);
    void CommandData(uint32_t offset, unsigned width, uint32_t value);
    uint32_t ClockCount() const;
    uint32_t ReadR(uint32_t offset, unsigned width);
    void WriteR(uint32_t offset, unsigned width, uint32_t value);
    void IndexData(uint32_t value);
    uint32_t IndexRead();
    void IndexAction(uint8_t index);

    // Pacing (BoardAPacing.cpp).
    void StartRun(unsigned channels, bool block, uint8_t channel);
    void BeginSampling();
    void StopRun();
    void ResetInterrupts();
    void CatchupLocked();
    void PacedScan();
    void RaiseOverflow();
    bool Armed() const;
    bool AoClockMode() const;
    void AoAppend(uint16_t value);
    bool AoWholeScan() const;
    bool AoWantsData() const;
    void AoScan();

    // Dialect E's on-board memory (BoardAMemory.cpp).
    void StartMemoryRun(uint8_t value);
    void BeginRepetition();
    void MemoryScan();
    void MemoryStopHit();
    void EndRepetition();
    void MemoryTrigger();
    void ResetMemoryPositions();
    uint32_t MemoryHeld() const;
    uint16_t MemoryRead();
    void MemoryWrite(uint16_t sample);
    static bool LevelMet(uint16_t sample, uint32_t thresholds, uint8_t& armedLow, uint8_t& armedHigh);

    // Core.
    uint16_t SampleOf(unsigned channel) const;
    bool Is12BitAi() const;
    void Convert(unsigned channel);
    void ConvertScan(unsigned channels, bool bySequence);
    uint16_t PopFifo();
    bool FifoNotEmpty() const;
    uint32_t DigitalIn() const;
    bool LinePending() const;
    void UpdateLine();
    unsigned RegisterWidth(uint8_t index) const;

    const uint16_t model_;
    const Dialect dialect_;
    mutable std::mutex mutex_;

    std::array<uint16_t, 256> signal_{};
    std::deque<uint16_t> fifo_;
    size_t fifoDepth_ = kFifoDepth;
    uint16_t rData_ = 0;                       // R: the one data register
    bool rReady_ = false;                      // R: a conversion since the last select
    std::array<uint32_t, 64> regs_{};          // E, P index registers as written
    std::array<uint8_t, 256> sequence_{};      // E: channel at each scan position
    uint8_t index_ = 0;
    unsigned dataByte_ = 0;
    uint32_t readLatch_ = 0;                   // E: the register value a multi-byte read returns
    uint8_t switches_ = 0;
    uint32_t info_ = 0;
    uint32_t di_ = 0;
    uint32_t do_ = 0;
    uint32_t writePosition_ = 0;
    uint32_t startPosition_ = 0;
    unsigned inconsistentReads_ = 0;
    unsigned busyPolls_ = 2;
    unsigned stuck_ = kStuckNone;
    Busy convDone_, outputBusy_, commandBusy_, converterBusy_, adjustBusy_;

    uint32_t status_ = 0;                      // latched hardware bits
    uint32_t enabled_ = 0;                     // all masked at power-on
    uint8_t command_ = 0;
    std::array<uint8_t, 4> commandData_{};     // +12..+15 since the command
    uint16_t answer_ = 0;                      // +12 read: query answer or extra word
    uint8_t modeByte_ = 0;                     // Q/O command 1
    uint16_t aoData_ = 0;                      // P: +8/+9
    uint8_t aoChannel_ = 0;                    // O: +4
    std::vector<std::pair<uint8_t, uint16_t>> staged_;   // O: values awaiting command 3
    std::array<uint16_t, 256> aoLatch_{};
    std::vector<uint16_t> converterCommands_;

    // A paced run.
    bool paced_ = true;
    bool counting_ = false;
    bool sampling_ = false;                    // scans on the clock
    bool awaitingEdge_ = false;                // armed by command 8: begins at the first edge
    bool edgeArmed_ = false;                   // edges reported (command 8 to command 9)
    unsigned runChannels_ = 1;
    bool runBlock_ = false;                    // channels 0 to n - 1 (E: by the sequence)
    uint8_t runChannel_ = 0;                   // the one channel of a single-channel run
    uint64_t aiPeriodNs_ = 10'000;
    uint64_t nextScanNs_ = 0;
    uint32_t runSamples_ = 0;

    // Dialect O's paced output.
    struct AoEntry {
        uint8_t channel;
        uint16_t value;
        bool last;                             // the scan's last value
    };
    std::deque<AoEntry> aoFifo_;
    bool aoRunning_ = false;
    uint64_t aoPeriodNs_ = 10'000;
    uint64_t nextAoNs_ = 0;
    uint8_t refillCount_ = 1;                  // 503: command 14, values a scan
    uint8_t aoNextChannel_ = 0;                // 503: channel of the next value appended
    std::vector<std::pair<uint8_t, uint16_t>> aoRecord_;
    std::vector<uint8_t> trimSteps_;

    // Dialect E's on-board memory, in pages written as the run reaches them.
    static constexpr uint32_t kMemoryPage = 4096;
    uint32_t memorySize_ = 0;
    std::vector<std::unique_ptr<uint16_t[]>> memoryPages_;
    // Its run, as register 0 said at the start.
    uint8_t eStartCode_ = 0;
    uint8_t eStopCode_ = 0;
    bool eRing_ = false;
    bool eEndless_ = false;
    bool eAwaitLevel_ = false;                 // scans are converted, none kept, until the start level
    bool eStopHit_ = false;
    uint32_t eStopTimes_ = 1;
    uint32_t eDelay_ = 0;
    uint32_t eDelayLeft_ = 0;
    uint32_t eRepeats_ = 1;
    uint32_t eRepetitionsDone_ = 0;
    uint32_t eScans_ = 0;                      // kept in this repetition
    uint8_t startArmed_[2] = {0, 0};           // level detectors: seen below, above the first threshold
    uint8_t stopArmed_[2] = {0, 0};

    bool loopBack_ = false;
    unsigned aoChannels_ = 0;                  // the AO channels that loop back
    // Cables to other boards: what the outputs put out is published in the cable's cells, which
    // the other board reads without this board's lock.
    struct Cable;
    std::shared_ptr<Cable> aoCable_;
    std::shared_ptr<Cable> aiCable_;
    void LatchAo(unsigned channel, uint16_t value);
    uint16_t CableCode(uint16_t aoCode) const;
};

// A model for the class-A model code, or nullptr for a code of no class-A dialect with
// registers.
std::unique_ptr<BoardAModel> MakeBoardA(uint16_t modelCode);

}  // namespace hw
