// Behavioural models of the class-B boards (word/dword-register boards).
//
// One core holds what every class-B board does behind its registers: the units (analog input
// and output, signal and output lines, counter/timer, sample memory), their commands and data,
// interrupt status with acknowledge and mask registers, system commands with the event
// controller's routes and software pulses, the nonvolatile memory with calibration words, and
// a sample memory fed by a deterministic signal source that runs on hw::Clock. Three
// front-ends decode the port map of each register dialect into core operations:
//
//   DirectBoardB   fixed ports per unit             models 10, 20, 21, 4000
//   CommandBoardB  unit-command and index registers models 11-15, 22, 23, 26-30, 35-38, 505-512, 4001
//   WordBoardB     the same in 16-bit words         models 12000, 12001, 12100, 12101
//
// Busy bits clear after a bounded number of status reads (SetBusyPolls) and can be held set
// for tests (SetStuckBusy). Time-driven work (sampling, output, counting) catches up on every
// register access and on Service(); a test on virtual time calls Service() after advancing the
// clock so that the board raises its interrupt line without a register access.
//
// Analog output. Samples leave the AO memory one scan (the channels of AO command 5, or the
// single channel of AO command 12 = 0 / the direct dialect's 0x8000 form) per sampling clock
// (AO command 3 at 40 MHz), the first scan at the start; every sample output is recorded in
// order (AoRecord) so that a test sees loss, doubling and reordering. Memory command 10 gives
// the memory type:
//   FIFO (0)  the output consumes the memory; it runs until a scan finds less than a scan of
//             samples: that is an underrun or the end of the data alike, the board cannot tell
//             them apart. It raises memory status 0x10000, fires source 352 and ends the output.
//             The repetition count does not end a FIFO-type run.
//   ring (1)  memory command 36 sets the ring start: the waveform occupies the memory from the
//             ring start to its top, and the read and write pointers (memory commands and
//             registers 5 and 6) count from the ring start, so the samples written after a
//             memory reset are the waveform's first ones and a waveform of n samples has ring
//             start size - n. The read pointer goes back to the ring start after the last place,
//             and the samples stay: the waveform repeats. A write into a full memory is dropped
//             with memory status 0x20000.
// Every AO command 9 + 1 scans end a repetition: AO status 0x2 and source 80. In ring type the
// repetition that AO command 11 makes the last (0x80000000: none) ends the output; with AO
// command 13 = 1 every other one waits for the start destination (32) again, the count kept.
// An end by itself, by AO command 2 or by destination 34 raises AO status 0x80000000, on the
// direct dialect also the extra interrupt status 0x10000. The AO busy bit (0x80) reads 1 while
// the unit outputs or waits to repeat; after the stop command it settles over a few status
// reads, after any other end it is clear at once.
//
// AO memory event slots 0-3: memory command 32 (slot, mode), memory command 33 (slot, value);
// the driver writes the value as its count + 1. After each scan:
//   mode 1, data count, on the slot of the memory type in use (0 FIFO, 1 ring): FIFO type
//           raises 0x40000 when the scan takes the samples held from at least the value to
//           below it (the held samples fall to the count); ring type raises 0x40000 (direct
//           dialect: 0x10000000) whenever the output position in the waveform reaches the
//           count. The board-memory start arms this mode with the event sampling times x
//           channels.
//   mode 2, FIFO room, on any slot: raises 0x8000000 after every scan that leaves at least the
//           value free (the driver-ring start arms it on slot 1 with one scan: a room
//           interrupt per scan the driver may refill).
// The AO start and stop pins (FireSource 147 and 148) raise signal status 0x80000 and 0x100000
// before their source reaches its routes.
//
// Analog input runs as the event controller routes it. The start command arms the unit; the
// run begins at once when destination 0 is unrouted, else when its source fires. The trigger
// latches the scan's channel list (count, mode and sequence; model 30 its channel mask): every
// scan of the run converts those, whatever is written meanwhile, so no scan takes a command
// whose data has not all arrived, and a FIFO never holds scans of two widths. Every stop
// count of scans (AI command 9 + 1) fires source 17 and nothing else: the run's stop inputs
// are destination 1 (stop condition: AI status 0x2, memory register 18 latches the samples
// held, and a stop delay of AI command 10 + 1 scans begins unless the command holds
// 0xFFFFFFFF) and destination 2 (repetition end). A repetition ends when destination 2 fires
// or the stop delay runs out: AI status 0x4, source 18, and after the last repetition of AI
// command 11 (0x80000000: endless) the unit stops sampling with AI status 0x8 and the end
// 0x80000000. So a board whose stop inputs are left unrouted (a driver-ring run whose stop the
// software decides) samples until the stop command (AI command 2) ends the run; a repetition
// never ends twice for one scan, whichever inputs fire together. The signal unit records the
// external pins as its interrupt status when their sources fire (FireSource): 136-138 as
// 0x100-0x400, 144 as 0x10000 (AI start edge), 145 as 0x20000 (AI stop edge); the AO pins are
// above. Of the extra status (unit 7) the AI bits are what a test raises (RaiseInterrupt(Ext,
// ...): 0x1 overflow warning, 0x2 overflow stop of a user-buffer transfer); a write
// acknowledges, and it never reaches the group word. Model 38 keeps an end dword at port +84:
// bit 0 is set by the stop condition and by the run's end, cleared by the start command, the
// AI reset and a write of the bit back. A FIFO-type sample memory takes whole scans only: a
// scan that does not fit is dropped whole with the overflow (memory status 0x2). On the command
// and word dialects the unit samples on, dropping every scan that does not fit, until the
// driver stops it. On the direct dialect (our reading: its driver masks the overflow of a
// FIFO-type memory and takes it from the end processing, and a full FIFO's scan count reads 0)
// the overflow ends the run: the unit stops sampling with AI status 0x8 and the end
// 0x80000000, and the scans held stay to be read. Its ring-type memory raises the overflow
// each time the write pointer wraps to the ring's start (the driver's newest-scans read adds
// the memory size only once the ring has wrapped) and samples on.
//
// Bus master (models 10, 20, 21, 4000 and 30): the DMA engine of BusMasterEngine.h answers
// port range 1 and its sources join the interrupt line (not the group word). With memory
// command 1 = 0 (user buffer) every AI scan goes to channel 1 as the words the sampling-data
// size counts (samples two to a word, then the attached-data words) instead of the sample
// memory; a scan the channel cannot take is lost and sets extra status 0x1 (overflow warning)
// and 0x2 (overflow stop). With memory command 2 = 0 every AO scan takes its words from channel
// 2; when the channel has too few the output ends as an empty memory ends it.
//
// Sampling clock limit (our reading of the units' clock error; a board argument or
// SetClockLimitNs): a run of AI or AO whose sampling clock (command 3) is shorter than the
// limit does not begin. The unit raises its clock error 0x1000000 together with the run's end
// 0x80000000 (AO on the direct dialect also the extra status 0x10000), takes no sample and
// leaves its running and busy bits clear, so the next start at a slower clock runs. The command
// and word dialects' drivers record the error from the 0x1000000 interrupt; the direct group's
// end processing finds it beside the end. A clock equal to the limit runs; no limit (0) is the
// default.
//
// Board factory names: "classb-direct", "classb-command", "classb-word"; the argument is the
// model code (default 10, 11 and 12000), then optionally the loop-back wiring and
// "clocklimit=NS" (BoardBWiring.cpp).
#pragma once

#include "BusMasterEngine.h"
#include "Hardware/Hardware.h"
#include "PacedBoard.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace hw {

class BoardBModel : public Board, public PacedBoard {
public:
    // Unit codes (as the registers use them) and the auxiliary register.
    enum Unit : unsigned { Ai = 1, Ao = 2, Signal = 3, Output = 4, Counter = 5, Memory = 6, Ext = 7, Aux = 8 };
    static constexpr unsigned kUnits = 9;

    // AI and AO status register bits.
    static constexpr uint32_t kRunning = 0x1;
    static constexpr uint32_t kStartPending = 0x10;     // AI: start command not yet taken
    static constexpr uint32_t kBusy = 0x80;             // AI converting (the unit samples) / AO output running
    static constexpr uint32_t kAdjustBusy = 0x100;      // adjustment register busy
    static constexpr uint32_t kEepromBusy = 0x200;      // nonvolatile-memory access busy

    // Interrupt status bits the model raises.
    static constexpr uint32_t kAiStopCondition = 0x2;
    static constexpr uint32_t kAiRepeatEnd = 0x4;
    static constexpr uint32_t kAiConversionEnd = 0x8;
    static constexpr uint32_t kAiClockError = 0x1000000;   // sampling clock below the board's limit
    static constexpr uint32_t kAiEnd = 0x80000000;
    static constexpr uint32_t kAoRepeatEnd = 0x2;
    static constexpr uint32_t kAoClockError = 0x1000000;
    static constexpr uint32_t kAoEnd = 0x80000000;
    static constexpr uint32_t kMemAiOverflow = 0x2;
    static constexpr uint32_t kMemAiDataReady = 0x4;    // FIFO memory type: event slot count reached
    static constexpr uint32_t kMemAiFull = 0x100;
    static constexpr uint32_t kMemAiDataCount = 0x1000; // ring memory type: event slot count reached
    static constexpr uint32_t kMemAoEmpty = 0x10000;    // AO memory ran dry
    static constexpr uint32_t kMemAoOverrun = 0x20000;  // AO sample written into a full memory
    static constexpr uint32_t kMemAoDataCount = 0x40000;
    static constexpr uint32_t kMemAoRoom = 0x8000000;
    static constexpr uint32_t kMemAoDataCountDirect = 0x10000000;
    static constexpr uint32_t kSigAoStartEdge = 0x80000;
    static constexpr uint32_t kSigAoStopEdge = 0x100000;
    static constexpr uint32_t kExtAoEnd = 0x10000;      // direct dialect, extra status
    static constexpr uint32_t kExtOverflowWarning = 0x1;   // extra status: a user-buffer scan was lost
    static constexpr uint32_t kExtOverflowStop = 0x2;
    static constexpr uint32_t kCntMatch0 = 0x10000;     // << channel
    static constexpr uint32_t kCntCarry0 = 0x100;       // << channel

    // Event-controller sources the model fires by itself.
    static constexpr uint16_t kSourceSoftStart = 384;
    static constexpr uint16_t kSourceSoftStop = 385;
    static constexpr uint16_t kSourceAiSamplingEnd = 17;   // every stop count of scans
    static constexpr uint16_t kSourceAiRepeatEnd = 18;
    static constexpr uint16_t kSourceAoRepeatEnd = 80;
    static constexpr uint16_t kSourceAoStartPin = 147;
    static constexpr uint16_t kSourceAoStopPin = 148;
    static constexpr uint16_t kSourceAoMemoryEmpty = 352;

    enum class Bank { Factory = 0, Current = 1 };
    enum class Dialect { Direct, Command, Word };

    BoardBModel(uint16_t modelCode, Dialect dialect);
    ~BoardBModel() override;

    uint16_t ModelCode() const { return model_; }
    Dialect RegisterDialect() const { return dialect_; }

    // Board
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) final;
    void PortReadString(unsigned range, uint32_t offset, unsigned width, uint32_t* values, size_t count) final;
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) final;

    // ---- what tests set -------------------------------------------------------------------
    void SetBusyPolls(unsigned polls);                    // status reads a busy bit stays set (default 2; 0 never set)
    void SetStuckBusy(unsigned unit, uint32_t bits);      // AI or AO status bits that never clear
    void SetInputValue(unsigned channel, std::optional<uint16_t> value);   // fixed sample, or the ramp
    void SetClockLimitNs(uint64_t ns);                    // shortest sampling clock taken (0: any)
    void SetEeprom(unsigned unit, Bank bank, uint8_t cell, uint16_t value);
    // The nonvolatile memory of the analog input and output units whole: [0 input, 1 output]
    // [Bank][cell]. A host that keeps it across runs loads it before the driver starts and
    // hears of every completed write: the observer runs on the writing thread before its port
    // write returns, without the board's lock (the board's threads go on meanwhile), one call at
    // a time, and gets the memory as it stands then, never older than a call before it had.
    using NonvolatileImage = std::array<std::array<std::array<uint16_t, 256>, 2>, 2>;
    NonvolatileImage Nonvolatile() const;
    void LoadNonvolatile(const NonvolatileImage& image);
    void SetNonvolatileObserver(std::function<void(const NonvolatileImage&)> observer);
    // The generator on an input channel: volts at the connector (nullopt: the fixed value or
    // ramp of SetInputValue again). The converter reads them through the range in force and the
    // offset and gain trims applied to it (AI command 32), as the output level leaves through
    // its own: see AiCode.
    void SetInputVolts(unsigned channel, std::optional<double> volts);
    // The multimeter on an output channel: the volts the last output code gives through the
    // channel's range and its offset and gain trims.
    double AoVolts(unsigned channel) const;
    void SetModularWord(unsigned index, uint16_t value);  // modular units' read-back words 0-15
    void SetDigitalInput(uint32_t value);
    void SetBoardInfo(uint32_t value);                    // identification dword
    void SetHwVersion(uint32_t value);                    // model 30: system command 15 register
    void RaiseInterrupt(unsigned unit, uint32_t bits);    // as if the unit had an event
    void FireSource(uint16_t source);                     // an event-controller source (e.g. a pin)
    // Pulses on a channel's external count-input pin (source 150 + 2 x channel): they reach
    // what the event controller routes from the pin, the channel counting them only while its
    // count input (destination 134 + channel) is routed from there and it runs.
    void PulseCountPin(unsigned channel, uint32_t pulses);
    // Catches up with the clock now; true while something on the board runs on the clock
    // (sampling, output, a counter counting its clock), so that a pacer may ask less often
    // while nothing does.
    bool Service() override;
    // Service(), and the next scan that reaches an event count, fills the memory or ends a count
    // of scans (an output's next scan; kAskOften for a counter on its clock or a bus-master run).
    uint64_t ServiceNext() override;
    void AttachPacer(WakeFlag* wake) override;
    bool Raising() override { return Irq().IsAsserted(); }
    // The wires a loop-back plug makes on the connector: every digital output to the digital
    // input of the same number (the input register reads what the outputs hold), and one
    // analog-output channel to one analog-input channel. The wire carries a voltage: the code
    // last put out there becomes volts by the output channel's range, and the input's
    // conversions give the code of those volts in the input range in force, clipped at its ends.
    struct AnalogWire {
        unsigned aoChannel;
        unsigned aiChannel;
    };
    struct Wiring {
        bool digital = false;
        std::optional<AnalogWire> analog;
    };
    void SetWiring(const Wiring& wiring);

    // ---- what tests read ------------------------------------------------------------------
    bool HasCommand(unsigned unit, uint32_t command) const;
    uint32_t CommandValue(unsigned unit, uint32_t command, unsigned index = 0) const;   // 32-bit value n
    std::pair<uint16_t, uint16_t> CommandWords(unsigned unit, uint32_t command) const;
    uint32_t StatusRegister(unsigned unit) const;         // AI or AO status, without counting a poll
    uint32_t InterruptStatus(unsigned unit) const;
    uint32_t InterruptMaskRegister(unsigned unit) const;  // as loaded: 1 = masked
    uint16_t GroupWord() const;
    uint16_t Route(unsigned destination) const;
    uint32_t SystemControl(unsigned command) const;       // last data of system command 16 or 17
    uint16_t Eeprom(unsigned unit, Bank bank, uint8_t cell) const;
    uint16_t Adjustment(unsigned unit, uint16_t address) const;   // AI/AO command 32 by address
    uint16_t AiSequence(unsigned index) const;
    size_t AiSamplesHeld() const;
    uint64_t AiGaps() const;                              // places where sampling dropped scans (FIFO full)
    uint16_t AoOutput(unsigned channel) const;            // last value output on the channel
    uint64_t AoOutputs() const;                           // samples output so far
    size_t AoSamplesHeld() const;
    std::vector<uint16_t> AoRecord() const;               // every sample output, in order
    std::vector<uint16_t> TakeAoRecord();                 // the same, emptying the record
    bool AoRunning() const;                               // outputting, or waiting to repeat
    uint32_t DigitalOutput() const;
    uint32_t SignalEnable() const;
    uint32_t ExternalOutput() const;
    uint32_t CounterValue(unsigned channel) const;
    bool CounterRunning(unsigned channel) const;
    uint64_t WakeupSequences() const;                     // completed modular wake-up sequences
    // The DMA engine of the bus-master models (nothing on the others): a channel's counter
    // preset (before its start), the list it holds, the words it moved, its run bit.
    bool HasBusMaster() const { return engine_ != nullptr; }
    void PresetBmCounter(unsigned channel, uint32_t value);
    std::vector<BusMasterEngine::Descriptor> BmList(unsigned channel) const;
    uint64_t BmTransfers(unsigned channel) const;
    bool BmRunning(unsigned channel) const;

protected:
    // The core's lock, for a front-end's own state that its decoding (below) also reaches.
    std::mutex& CoreLock() const { return mutex_; }
    // Decoding of the dialect's port map; the core's lock is held.
    virtual uint32_t DecodeRead(unsigned range, uint32_t offset, unsigned width) = 0;
    virtual void DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) = 0;
    // Interrupt pending outside the core's units (model 38's counter module, group bit 0x20).
    virtual bool ExtraInterruptPending() const { return false; }
    // When that part next raises something by itself (PacedBoard's kNothingDue: never).
    virtual uint64_t ExtraDueNs() const { return kNothingDue; }
    // Status bits of a unit that its interrupt register can show (and so acknowledge); the
    // group word reports only these.
    virtual uint32_t VisibleInterruptBits(unsigned /*unit*/) const { return 0xFFFFFFFF; }

    // ---- core operations for the front-ends (lock held) -----------------------------------
    uint32_t ReadUnitStatus(unsigned unit);               // AI or AO status register (a poll)
    void UnitCommand(unsigned unit, uint32_t command);
    void UnitData(unsigned unit, uint32_t value, unsigned width);
    uint32_t UnitReadBack(unsigned unit);                 // counter or memory register of the last index
    uint16_t EepromReadBack(unsigned unit) const;
    uint32_t ReadInterruptRegister(unsigned unit);
    void WriteInterruptRegister(unsigned unit, uint32_t value);
    void SystemCommand(uint32_t command);
    void SystemData(uint32_t value, unsigned width);
    uint32_t HwVersionRegister() const;
    uint16_t GroupWordLocked() const;
    [[gnu::noinline]] uint16_t RaisedGroupBits() const;   // GroupWordLocked's units, a bit being up
    uint32_t BoardInterruptStatus() const;                // bit 1: AI FIFO holds data
    uint16_t ReadAiFifo();
    void WriteAoFifo(uint16_t value);
    uint32_t CounterRunStatus() const;
    uint32_t DigitalInputRegister() const;
    void WriteDigitalOutput(uint32_t value);
    void WriteSignalEnable(uint32_t value);
    void WriteExternalOutput(uint32_t value);
    uint32_t BoardInfoRegister() const;
    uint16_t ModularReadWord(unsigned index) const;
    void WakeLine(uint16_t value);                        // modular units' serial wake-up line
    void ModularControl(uint16_t value);                  // 0x100 / 0x200 opens, 0 closes
    bool ModularReadOpen() const { return modularOpen_ != 0; }
    uint32_t AiEndDword() const { return aiEndDword_; }   // model 38's +84
    void AckAiEndDword(uint32_t bits) { aiEndDword_ &= ~bits; }
    unsigned ResolutionBits() const;

private:
    struct CommandRecord {
        std::array<uint16_t, 4> halves{};
        unsigned count = 0;
        uint32_t Value(unsigned n) const { return uint32_t(halves[2 * n]) | uint32_t(halves[2 * n + 1]) << 16; }
    };
    struct UnitState {
        uint32_t command = 0;
        bool hasCommand = false;
        std::map<uint32_t, CommandRecord> records;        // last data per command number
        uint32_t status = 0;                              // AI / AO status register
        uint32_t stuck = 0;
        std::array<unsigned, 32> busyPolls{};             // polls left per status bit
        uint16_t eepromReadBack = 0xFFFF;
        bool eepromWriteEnabled = false;
        std::array<std::array<uint16_t, 256>, 2> eeprom{};
        std::map<uint16_t, uint16_t> adjustments;
    };
    // A sample memory: FIFO or ring of 16-bit samples with write and read pointers.
    struct SampleMemory {
        std::vector<uint16_t> data;
        uint32_t write = 0;
        uint32_t read = 0;
        uint32_t count = 0;
        bool ring = false;
        bool wrapped = false;
        void Reset();
        void SetPointers(uint32_t newWrite, uint32_t newRead);
        bool Push(uint16_t sample);                       // false: FIFO full, sample dropped
        std::optional<uint16_t> Pop();
    };
    struct CounterChannel {
        uint32_t count = 0;
        uint32_t preset = 0;
        uint32_t compare = 0;
        uint32_t divider = 0;
        bool armed = false;
        bool running = false;
        uint64_t lastNs = 0;
        uint64_t residueNs = 0;
    };

    void Catchup();                                       // time-driven work up to now
    uint32_t ReadLocked(unsigned range, uint32_t offset, unsigned width);   // one read, the lock held
    void UpdateLine();                                    // after the lock is released
    void UpdateLine(bool pending);                        // the same, with the line as the lock left it
    bool LinePendingLocked() const;                       // the group word or the DMA engine
    bool MemoryCommandIs(uint32_t command, uint32_t value) const;
    bool AiToBusMaster() const;                           // memory command 1 = 0: scans go to channel 1
    bool AiEndsOnOverflow() const;                        // direct dialect, FIFO memory type
    bool AoFromBusMaster() const;                         // memory command 2 = 0: channel 2 feeds the output
    std::vector<uint32_t> PackWords(const std::vector<uint16_t>& samples) const;
    bool RunsOnClock() const;                             // sampling, output or a counter on its clock
    uint64_t NextDueLocked() const;                       // ServiceNext's time
    uint32_t AiScansToNextEvent() const;                  // 1 = the next scan
    uint32_t AoScansToNextEvent() const;                  // the same for the output
    uint32_t AoScanWidth() const;                         // samples per output scan
    void TellPacer();                                     // after an access that may set something going
    void SetBusy(UnitState& u, uint32_t bits);
    void PollBusy(UnitState& u);
    void ApplyCommand(unsigned unit, uint32_t command, const CommandRecord& record);
    void EepromAccess(unsigned unit, const CommandRecord& record);
    void Fire(uint16_t source);
    void Destination(unsigned destination);

    // Analog input
    std::vector<uint16_t> AiScanChannels() const;
    uint16_t Sample(unsigned channel, uint64_t ns) const;
    void AiTrigger();
    void AiScan(uint64_t ns);
    void AiScanDone(uint64_t ns);                         // the run's count of a scan
    void AiCompleteFirstScan();
    void AiStopCondition();                               // destination 1
    void AiEndOfRepetition();                             // destination 2 or the stop delay's end
    void AiStop(bool command);   // command: the stop command (ends a sampling run as its models do), not a reset
    uint64_t AiPeriodNs() const;
    uint32_t AiScansPerRepetition() const;
    void AiSlotEvent(uint32_t samples);
    uint32_t AiSamplingBits(unsigned unit) const;          // AI status bit 7 while the unit samples
    void AiPin(uint16_t source);                           // a pin's signal-unit status bit
    void SetRange(unsigned unit, const CommandRecord& record);   // AI or AO command 8
    uint16_t WiredSample(unsigned aiChannel) const;        // the input code of the wired output's volts
    uint16_t AiCode(unsigned aiChannel, double volts) const;   // the converter, trims applied
    double AoLevel(unsigned aoChannel) const;              // the output's volts, trims applied
    double Trim(unsigned unit, unsigned cellIndex, unsigned item) const;   // applied minus shipped, in steps
    NonvolatileImage NonvolatileLocked() const;
    void TellNonvolatileObserver();

    // Analog output
    void AoCommand(uint32_t command, const CommandRecord& record);
    bool AoMemoryCommand(uint32_t command, const CommandRecord& record);   // false: not the AO side's
    void AoPinEdge(uint16_t source);
    bool AoHoldsBusy() const { return aoRunning_ || aoPaused_; }
    uint32_t AoCommandValue(uint32_t command, uint32_t fallback) const;
    std::vector<uint16_t> AoScanChannels() const;
    uint32_t AoMemoryLength() const;
    void KeepHeldSamples();
    void AoTrigger();
    void AoScan();
    void AoScanFromChannel(const std::vector<uint16_t>& channels);
    void AoScanDone();
    void AoSlotEvents(uint32_t heldBefore, uint32_t positionBefore, uint32_t taken);
    void AoStop(bool settle);   // settle: the busy bit clears over a few status reads
    uint64_t AoPeriodNs() const;

    // Counter
    void CounterCommand(uint32_t command, const CommandRecord& record);
    void CounterAdvance(unsigned channel, uint64_t pulses);
    void CountInput(unsigned channel);                    // one pulse at the count input
    uint64_t CounterPeriodNs(unsigned channel) const;

    uint32_t& Status(unsigned unit) { return units_[unit].status; }
    bool ClockTooFast(uint64_t periodNs) const { return periodNs < clockLimitNs_; }

    const uint16_t model_;
    const Dialect dialect_;
    unsigned aiBits_ = 16;                                // converter resolution (every sample asks)
    mutable std::mutex mutex_;
    unsigned busyPolls_ = 2;
    std::array<UnitState, kUnits> units_;
    // Interrupt status and mask per unit (1 = masked), apart from the rest of the unit: every
    // register access reads them all for the group word. Padded to whole vectors (the words
    // past the units are never raised and always masked), so that the pass is a few vector
    // operations instead of a loop of nine.
    static constexpr unsigned kIntWords = (kUnits + 3) / 4 * 4;
    std::array<uint32_t, kIntWords> unitIntStatus_{};
    std::array<uint32_t, kIntWords> unitIntMask_ = [] {
        std::array<uint32_t, kIntWords> all;
        all.fill(0xFFFFFFFF);
        return all;
    }();
    std::array<uint16_t, 216> routes_{};
    uint32_t systemCommand_ = 0;
    bool systemSelectsUnit_ = false;
    unsigned selectedUnit_ = 0;
    CommandRecord systemRecord_;
    uint64_t clockLimitNs_ = 0;                           // shortest sampling clock the units take
    bool maskWriteOpen_ = false;
    std::map<unsigned, uint32_t> systemControl_;
    uint32_t hwVersion_ = 0x100;
    uint32_t boardInfo_ = 0;

    // Analog input
    SampleMemory aiMemory_;
    std::array<std::optional<uint16_t>, 256> inputValue_{};
    std::array<std::optional<double>, 256> inputVolts_{};
    std::function<void(const NonvolatileImage&)> nonvolatileObserver_;
    bool nonvolatileChanged_ = false;       // a write since the observer last heard
    std::mutex savingMutex_;                // one observer call at a time; taken before mutex_
    std::array<uint16_t, 256> aiSequence_{};
    // Range codes of AI and AO command 8 in force per channel (bit 0 unipolar, bits 1-2 the gain
    // step); 0, -10 to +10 V, until the driver sets one.
    std::array<uint16_t, 256> aiRange_{};
    std::array<uint16_t, 256> aoRange_{};
    bool aiArmed_ = false;
    bool aiSampling_ = false;
    bool aiFirstScanPending_ = false;
    std::vector<uint16_t> aiRunChannels_;                 // latched at the trigger for the whole run
    uint64_t aiNextScanNs_ = 0;
    uint32_t aiScansInRepetition_ = 0;
    uint32_t aiRepetitions_ = 0;
    uint32_t aiSlotSamples_ = 0;
    uint32_t aiStopTriggerCount_ = 0;
    uint32_t aiScansToStopCount_ = 0;                     // scans since source 17 last fired
    uint32_t aiDelayLeft_ = 0;                            // scans of a running stop delay; 0 none
    bool aiStopConditionMet_ = false;                     // in this repetition
    uint32_t aiEndDword_ = 0;                             // model 38's +84
    uint64_t aiGaps_ = 0;
    bool aiDropping_ = false;                             // the last scan was dropped

    // Analog output
    SampleMemory aoMemory_;
    std::array<uint16_t, 256> aoOutput_{};
    uint64_t aoOutputs_ = 0;
    bool aoArmed_ = false;
    bool aoRunning_ = false;
    uint64_t aoNextScanNs_ = 0;
    bool aoPaused_ = false;                               // between repetitions, waiting for the start
    uint32_t aoScansDone_ = 0;
    bool samplesOnlyAdded_ = false;                       // the access only wrote output samples
    uint32_t aoRepetitions_ = 0;
    uint32_t aoRingStart_ = 0;
    std::array<uint16_t, 4> aoSlotMode_{};
    std::array<uint32_t, 4> aoSlotValue_{};
    std::vector<uint16_t> aoRecord_;

    std::unique_ptr<BusMasterEngine> engine_;             // port range 1 of the bus-master models

    // Counter/timer
    std::vector<CounterChannel> counters_;                // the channels the model has (0-2)

    // Lines
    uint32_t digitalInput_ = 0;
    uint32_t digitalOutput_ = 0;
    uint32_t signalEnable_ = 0;
    uint32_t externalOutput_ = 0;
    Wiring wiring_;

    // Modular units' nonvolatile memory
    std::array<uint16_t, 16> modularWords_{};
    uint16_t modularOpen_ = 0;
    std::vector<uint16_t> wakeTrail_;
    uint64_t wakeups_ = 0;
    bool awake_ = false;
};

// ---------------------------------------------------------------------------------------
// The three dialect front-ends.
class DirectBoardB : public BoardBModel {
public:
    explicit DirectBoardB(uint16_t modelCode = 10);

protected:
    uint32_t DecodeRead(unsigned range, uint32_t offset, unsigned width) override;
    void DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override;
};

class CommandBoardB : public BoardBModel {
public:
    explicit CommandBoardB(uint16_t modelCode = 11);

protected:
    uint32_t DecodeRead(unsigned range, uint32_t offset, unsigned width) override;
    void DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override;
    // Model 38 keeps its counter module at +64..+87 of window 0; a subclass answers there.
    virtual uint32_t ExtensionRead(uint32_t offset, unsigned width);
    virtual void ExtensionWrite(uint32_t offset, unsigned width, uint32_t value);

private:
    uint32_t index_ = 0;    // last index-register write: a unit selector or a system command
    unsigned unit_ = 0;     // unit of the last unit command: owner of the data register
};

class WordBoardB : public BoardBModel {
public:
    explicit WordBoardB(uint16_t modelCode = 12000);

protected:
    uint32_t DecodeRead(unsigned range, uint32_t offset, unsigned width) override;
    void DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override;
    uint32_t VisibleInterruptBits(unsigned unit) const override;

private:
    uint32_t index_ = 0;    // last index-register write: a unit selector or a system command
    unsigned unit_ = 0;     // unit of the last unit command: owner of the data register
};

// The front-end for a model code (nullptr when the code is not a class-B model).
std::unique_ptr<BoardBModel> MakeBoardB(uint16_t modelCode);

}  // namespace hw
