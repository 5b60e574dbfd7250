// Core of the class-B board models: everything behind the registers that the three dialects
// share. The front-ends (BoardBDialects.cpp) decode ports into the operations here.
#include "BoardBModel.h"
#include "BoardBModelInternal.h"

#include "Hardware/Clock.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

namespace hw {

using namespace boardb;

namespace {

// A unit number from a test, checked as the units' array would: the interrupt words run past
// the units (padding).
unsigned CheckedUnit(unsigned unit)
{
    if (unit >= BoardBModel::kUnits) throw std::out_of_range("no such unit: " + std::to_string(unit));
    return unit;
}

// What the board is, per model code: converter resolution, memory sizes in samples and the
// channels of the counter/timer unit. Only what the register behaviour depends on.
struct ModelTraits {
    uint16_t first;
    uint16_t last;
    unsigned aiBits;
    uint32_t aiMemory;
    uint32_t aoMemory;
    unsigned counters;
};

constexpr ModelTraits kTraits[] = {
    {10, 10, 16, 65536, 65536, 2},   {20, 21, 16, 65536, 65536, 2},   {4000, 4000, 16, 65536, 65536, 1},
    {11, 15, 16, 1024, 1024, 1},     {22, 23, 16, 1024, 1024, 1},     {26, 29, 12, 1024, 1024, 1},
    {30, 30, 12, 1024, 0, 1},        {35, 37, 16, 1024, 1024, 1},     {38, 38, 12, 262144, 262144, 0},
    {505, 512, 16, 1024, 1024, 1},   {4001, 4001, 16, 1024, 1024, 1}, {12000, 12101, 16, 8192, 4096, 0},
};

const ModelTraits& TraitsOf(uint16_t model)
{
    for (const ModelTraits& t : kTraits) {
        if (model >= t.first && model <= t.last) return t;
    }
    throw std::invalid_argument("not a class-B model code: " + std::to_string(model));
}

// Bits of the interrupt group word per unit (index = unit code; Aux last).
constexpr uint16_t kGroupBit[BoardBModel::kUnits] = {0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x100, 0, 0x200};
constexpr uint16_t kGroupExtra = 0x20;

// Nonvolatile-memory addresses: bits 8-10 the operation, bits 0-7 the cell; reads choose the
// bank with bit 15, writes with bit 15 (current) or bit 14 (factory).
constexpr unsigned kEepromOpDisable = 0, kEepromOpWrite = 1, kEepromOpRead = 2, kEepromOpEnable = 3;

// The modular wake-up pattern on the serial line: four pulses, three rounds.
constexpr uint16_t kWakePattern[] = {0x81, 0, 0x41, 0, 0x05, 0, 0x11, 0};
constexpr size_t kWakeLength = 3 * std::size(kWakePattern);

}  // namespace

// ---------------------------------------------------------------------------------------
// Sample memory
void BoardBModel::SampleMemory::Reset()
{
    write = read = count = 0;
    wrapped = false;
}

bool BoardBModel::SampleMemory::Push(uint16_t sample)
{
    if (data.empty()) return false;
    const auto size = uint32_t(data.size());
    if (count == size && !ring) return false;
    data[write] = sample;
    if (++write == size) write = 0;
    if (count == size) {
        read = write;   // ring: the oldest sample is overwritten
        wrapped = true;
    } else {
        ++count;
    }
    return true;
}

// Moving a pointer re-derives the fill from the two pointers (a wrapped ring counts as full
// when they meet).
void BoardBModel::SampleMemory::SetPointers(uint32_t newWrite, uint32_t newRead)
{
    if (data.empty()) return;
    const auto size = uint32_t(data.size());
    write = newWrite % size;
    read = newRead % size;
    count = (write + size - read) % size;
    if (count == 0 && wrapped) count = size;
}

std::optional<uint16_t> BoardBModel::SampleMemory::Pop()
{
    if (count == 0) return std::nullopt;
    const uint16_t sample = data[read];
    if (++read == data.size()) read = 0;   // no division: a drain pops one sample per port read
    --count;
    return sample;
}

// ---------------------------------------------------------------------------------------
BoardBModel::BoardBModel(uint16_t modelCode, Dialect dialect) : model_(modelCode), dialect_(dialect)
{
    const ModelTraits& traits = TraitsOf(modelCode);
    aiBits_ = traits.aiBits;
    aiMemory_.data.assign(traits.aiMemory, 0);
    aoMemory_.data.assign(traits.aoMemory, 0);
    counters_.resize(traits.counters);
    for (unsigned i = 0; i < aiSequence_.size(); ++i) aiSequence_[i] = uint16_t(i);
    // Calibration words: offset byte low, gain byte high; distinct per cell and bank so that
    // a read of the wrong cell shows.
    for (unsigned unit : {unsigned(Ai), unsigned(Ao)}) {
        for (unsigned cell = 0; cell < 256; ++cell) {
            units_[unit].eeprom[size_t(Bank::Current)][cell] = uint16_t(0x8000 | cell);
            units_[unit].eeprom[size_t(Bank::Factory)][cell] = uint16_t(0x7F00 | cell);
        }
    }
    for (unsigned i = 0; i < modularWords_.size(); ++i) modularWords_[i] = uint16_t(0x8000 | i);
    if (model_ == 10 || model_ == 20 || model_ == 21 || model_ == 30 || model_ == 4000)
        engine_ = std::make_unique<BusMasterEngine>();
}

BoardBModel::~BoardBModel() = default;

unsigned BoardBModel::ResolutionBits() const { return aiBits_; }

inline uint32_t BoardBModel::ReadLocked(unsigned range, uint32_t offset, unsigned width)
{
    return range == 1 && engine_ ? engine_->Read(offset, width) : DecodeRead(range, offset, width);
}

uint32_t BoardBModel::PortRead(unsigned range, uint32_t offset, unsigned width)
{
    uint32_t value;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        Catchup();
        value = ReadLocked(range, offset, width);
        pending = LinePendingLocked();
    }
    if (pending != Irq().IsAsserted()) UpdateLine(pending);   // mostly the line stays
    return value;
}

// A string read (a scan's samples from the data port) takes the lock once: the board is caught
// up to the clock once for all of it, as its reads follow one another with nothing between.
void BoardBModel::PortReadString(unsigned range, uint32_t offset, unsigned width, uint32_t* values, size_t count)
{
    bool pending;
    {
        std::lock_guard lock(mutex_);
        Catchup();
        for (size_t i = 0; i < count; ++i) values[i] = ReadLocked(range, offset, width);
        pending = LinePendingLocked();
    }
    if (pending != Irq().IsAsserted()) UpdateLine(pending);
}

void BoardBModel::PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    bool pending;
    bool saved = false;
    {
        std::lock_guard lock(mutex_);
        Catchup();
        samplesOnlyAdded_ = false;
        if (range == 1 && engine_) {
            engine_->Write(offset, width, value);
        } else {
            DecodeWrite(range, offset, width, value);
        }
        // Samples written into the output's memory only put its events off (the memory runs
        // short later, its room comes later): an append, a word per sample, asks nothing.
        if (!samplesOnlyAdded_) TellPacer();
        pending = LinePendingLocked();
        saved = std::exchange(nonvolatileChanged_, false);
    }
    UpdateLine(pending);
    if (saved) TellNonvolatileObserver();
}

// Outside the board's lock: a host's observer writes a file, which may take milliseconds.
void BoardBModel::TellNonvolatileObserver()
{
    const std::lock_guard saving(savingMutex_);
    NonvolatileImage image;
    std::function<void(const NonvolatileImage&)> observer;
    {
        std::lock_guard lock(mutex_);
        if (!nonvolatileObserver_) return;
        observer = nonvolatileObserver_;
        image = NonvolatileLocked();   // under savingMutex_: no later call has an older image
    }
    observer(image);
}

bool BoardBModel::Service()
{
    bool runs = false;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        Catchup();
        runs = RunsOnClock();
        pending = LinePendingLocked();
    }
    UpdateLine(pending);
    return runs;
}

uint64_t BoardBModel::ServiceNext()
{
    uint64_t due;
    bool pending;
    {
        std::lock_guard lock(mutex_);
        Catchup();
        pending = LinePendingLocked();   // catches the counter module's timer up too
        due = NextDueLocked();
        SleepsTo(due);
    }
    UpdateLine(pending);
    return due;
}

void BoardBModel::AttachPacer(WakeFlag* wake)
{
    std::lock_guard lock(mutex_);
    PacedBoard::AttachPacer(wake);
}

// A write (or a source or pin) may start a run, change an event count or the clock; a read
// only takes samples out or counts a busy poll down, which brings no event closer.
void BoardBModel::TellPacer()
{
    if (Paced()) DueMoved(NextDueLocked());
}

uint64_t BoardBModel::NextDueLocked() const
{
    uint64_t due = ExtraDueNs();
    if (!RunsOnClock()) return due;
    for (unsigned ch = 0; ch < counters_.size(); ++ch)
        if (counters_[ch].running && routes_[kDestCounterInput + ch] == kSourceCounterClock + ch) return kAskOften;
    if (aoRunning_) due = std::min(due, aoNextScanNs_ + uint64_t(AoScansToNextEvent() - 1) * AoPeriodNs());
    if (aiSampling_) {
        if (aiFirstScanPending_) {
            due = std::min(due, aiNextScanNs_ + AiPeriodNs());   // Catchup takes the first scan then
        } else if (AiToBusMaster()) {
            return kAskOften;   // the engine's counts and wraps are its own
        } else {
            due = std::min(due, aiNextScanNs_ + uint64_t(AiScansToNextEvent() - 1) * AiPeriodNs());
        }
    }
    return due == kNothingDue ? kAskOften : due;   // something runs: never wait for an access
}

bool BoardBModel::RunsOnClock() const
{
    if (aiSampling_ || aoRunning_) return true;
    for (unsigned ch = 0; ch < counters_.size(); ++ch)
        if (counters_[ch].running && routes_[kDestCounterInput + ch] == kSourceCounterClock + ch) return true;
    return false;
}

void BoardBModel::UpdateLine()
{
    bool pending;
    {
        std::lock_guard lock(mutex_);
        pending = LinePendingLocked();
    }
    UpdateLine(pending);
}

// The line follows the group word. Called without the lock, since raising the line may run
// the ISR on this thread; `pending` is the group word's state as the access left it, so an
// access that leaves the line where it is costs no second round of the lock. Another thread
// can move the line between the decision and the action, so the decision is checked again
// against the line itself until they agree.
void BoardBModel::UpdateLine(bool pending)
{
    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            std::lock_guard lock(mutex_);
            pending = LinePendingLocked();
        }
        if (pending == Irq().IsAsserted()) return;
        if (pending) {
            Irq().Raise();
        } else {
            Irq().Lower();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Busy bits: set with a number of polls; each status read counts one down.
void BoardBModel::SetBusy(UnitState& u, uint32_t bits)
{
    if (busyPolls_ == 0) {   // an instant board: the bit is never seen set
        if (&u == &units_[Ai] && (bits & kBusy) && aiFirstScanPending_) AiCompleteFirstScan();
        return;
    }
    u.status |= bits;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (bits & (1u << bit)) u.busyPolls[bit] = busyPolls_;
    }
}

void BoardBModel::PollBusy(UnitState& u)
{
    for (uint32_t bit : {kStartPending, kBusy, kAdjustBusy, kEepromBusy}) {
        unsigned& left = u.busyPolls[std::countr_zero(bit)];
        if ((u.status & bit) == 0 || (u.stuck & bit)) continue;
        if (&u == &units_[Ao] && bit == kBusy && AoHoldsBusy()) continue;   // busy while the output runs
        if (left > 0) --left;
        if (left == 0) {
            u.status &= ~bit;
            if (&u == &units_[Ai] && bit == kBusy && aiFirstScanPending_) AiCompleteFirstScan();
        }
    }
}

uint32_t BoardBModel::ReadUnitStatus(unsigned unit)
{
    UnitState& u = units_[unit];
    const uint32_t value = u.status | u.stuck | AiSamplingBits(unit);
    PollBusy(u);
    return value;
}

// ---------------------------------------------------------------------------------------
// Unit commands and their data.
void BoardBModel::UnitCommand(unsigned unit, uint32_t command)
{
    UnitState& u = units_[unit];
    u.command = command;
    u.hasCommand = true;
    CommandRecord& record = u.records[command];
    record = CommandRecord{};
    ApplyCommand(unit, command, record);
}

void BoardBModel::UnitData(unsigned unit, uint32_t value, unsigned width)
{
    UnitState& u = units_[unit];
    if (!u.hasCommand) return;
    CommandRecord& record = u.records[u.command];
    for (unsigned half = 0; half < (width == 4 ? 2u : 1u); ++half) {
        if (record.count < record.halves.size()) record.halves[record.count++] = uint16_t(value >> (16 * half));
    }
    ApplyCommand(unit, u.command, record);
}

// Runs a command's effect with the data that has arrived so far; effects that need all their
// data wait for it (the board latches a command's data as it comes).
void BoardBModel::ApplyCommand(unsigned unit, uint32_t command, const CommandRecord& r)
{
    UnitState& u = units_[unit];
    if ((unit == Ai || unit == Ao) && command == kCmdEeprom) {
        EepromAccess(unit, r);
        return;
    }
    if ((unit == Ai || unit == Ao) && command == kCmdRange) {
        if (r.count == 2) SetRange(unit, r);
        return;
    }
    if ((unit == Ai || unit == Ao) && command == kCmdAdjust) {
        if (r.count == 2) {
            u.adjustments[r.halves[0]] = r.halves[1];
            SetBusy(u, kAdjustBusy);
        }
        return;
    }
    switch (unit) {
    case Ai:
        if (command == kCmdReset && r.count == 0) {
            AiStop(false);
            aiArmed_ = false;
            aiEndDword_ = 0;
            u.status = 0;
            aiMemory_.Reset();
        } else if (command == kCmdStart && r.count == 0) {
            aiArmed_ = true;
            aiEndDword_ = 0;
            SetBusy(u, kStartPending);
            if (routes_[kDestAiStart] == 0) AiTrigger();
        } else if (command == kCmdStop && r.count == 0) {
            aiArmed_ = false;
            AiStop(true);
        } else if (command == kCmdSequence && r.count == 2) {
            aiSequence_[r.halves[0] & 0xFF] = r.halves[1];
        }
        break;
    case Ao:
        AoCommand(command, r);
        break;
    case Counter:
        CounterCommand(command, r);
        break;
    case Memory:
        if (command == kCmdReset && r.count == 0) {
            aiMemory_.Reset();
            aoMemory_.Reset();
            aiSlotSamples_ = 0;
        } else if (command == kMemResetAi) {
            aiMemory_.Reset();
            aiSlotSamples_ = 0;
        } else if (AoMemoryCommand(command, r)) {
            // the AO side of the memory unit
        } else if (r.count >= 2) {
            const uint32_t v = r.Value(0);
            switch (command) {
            case kMemAiWritePtr: aiMemory_.SetPointers(v, aiMemory_.read); break;
            case kMemAiReadPtr: aiMemory_.SetPointers(aiMemory_.write, v); break;
            // Only the large sample memory of the direct models and model 30 can be a ring; the
            // small FIFO of the other models stays a FIFO whatever type is written (their driver
            // keeps the ring in its own memory).
            case kMemAiType: aiMemory_.ring = v == 1 && (dialect_ == Dialect::Direct || model_ == 30); break;
            default: break;
            }
        }
        break;
    default:
        break;
    }
}

uint32_t BoardBModel::UnitReadBack(unsigned unit)
{
    const UnitState& u = units_[unit];
    if (!u.hasCommand) return 0;
    if (unit == Counter) {
        const auto it = u.records.find(u.command);
        const uint32_t channel = it != u.records.end() && it->second.count >= 2 ? it->second.Value(0) : 0;
        return u.command == kCntReadCount && channel < counters_.size() ? counters_[channel].count : 0;
    }
    if (unit == Memory) {
        switch (u.command) {
        case kMemAiWritePtr: return aiMemory_.write;
        case kMemAiReadPtr: return aiMemory_.read;
        case kMemAoWritePtr: return aoMemory_.write;
        case kMemAoReadPtr: return aoMemory_.read;
        case kMemAiCount: return aiMemory_.count;
        case kMemAoUsed: return aoMemory_.count;
        case kMemAiStopCount: return aiStopTriggerCount_;
        default: return 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Nonvolatile memory: the address word selects the operation; a write needs its value word.
void BoardBModel::EepromAccess(unsigned unit, const CommandRecord& r)
{
    UnitState& u = units_[unit];
    if (r.count == 0) return;
    const uint16_t address = r.halves[0];
    const unsigned op = (address >> 8) & 7;
    const uint8_t cell = uint8_t(address);
    if (r.count == 1) {
        switch (op) {
        case kEepromOpRead:
            u.eepromReadBack = u.eeprom[size_t((address & 0x8000) ? Bank::Current : Bank::Factory)][cell];
            break;
        case kEepromOpEnable: u.eepromWriteEnabled = true; break;
        case kEepromOpDisable: u.eepromWriteEnabled = false; break;
        default: break;
        }
        SetBusy(u, kEepromBusy);
        return;
    }
    if (r.count == 2 && op == kEepromOpWrite && u.eepromWriteEnabled) {
        const bool written = (address & 0xC000) != 0;
        if (address & 0x8000) {
            u.eeprom[size_t(Bank::Current)][cell] = r.halves[1];
        } else if (address & 0x4000) {
            u.eeprom[size_t(Bank::Factory)][cell] = r.halves[1];
        }
        SetBusy(u, kEepromBusy);
        if (written) nonvolatileChanged_ = true;   // told once the port write lets go of the lock
    }
}

uint16_t BoardBModel::EepromReadBack(unsigned unit) const { return units_[unit].eepromReadBack; }

// ---------------------------------------------------------------------------------------
// Interrupt registers: read the status; a write acknowledges, or loads the mask while the
// mask write is open (between system commands 1 and 2).
uint32_t BoardBModel::ReadInterruptRegister(unsigned unit)
{
    const uint32_t value = unitIntStatus_[unit];
    if (unit == Ai) PollBusy(units_[unit]);   // the direct dialect waits for a conversion here
    return value;
}

void BoardBModel::WriteInterruptRegister(unsigned unit, uint32_t value)
{
    if (maskWriteOpen_) {
        unitIntMask_[unit] = value;
    } else {
        unitIntStatus_[unit] &= ~value;
    }
}

uint16_t BoardBModel::GroupWordLocked() const
{
    // Every register access asks (the line follows the word), and mostly nothing is raised: the
    // statuses and masks sit side by side, and the units are looked at one by one (the
    // dialect's visible bits) only when a bit is up.
    uint32_t any = 0;
    for (unsigned word = 0; word < kIntWords; ++word) any |= unitIntStatus_[word] & ~unitIntMask_[word];
    uint16_t group = any != 0 ? RaisedGroupBits() : 0;
    if (ExtraInterruptPending()) group |= kGroupExtra;
    return group;
}

uint16_t BoardBModel::RaisedGroupBits() const
{
    uint16_t group = 0;
    for (unsigned unit = 0; unit < kUnits; ++unit) {
        const uint32_t raised = unitIntStatus_[unit] & ~unitIntMask_[unit];
        if (raised != 0 && (raised & VisibleInterruptBits(unit)) != 0) group |= kGroupBit[unit];
    }
    return group;
}

bool BoardBModel::LinePendingLocked() const
{
    return GroupWordLocked() != 0 || (engine_ && engine_->InterruptPending());
}

bool BoardBModel::MemoryCommandIs(uint32_t command, uint32_t value) const
{
    const auto& records = units_[Memory].records;
    const auto it = records.find(command);
    return it != records.end() && it->second.count >= 2 && it->second.Value(0) == value;
}

bool BoardBModel::AiToBusMaster() const { return engine_ && MemoryCommandIs(kMemAiTransferMode, 0); }
bool BoardBModel::AiEndsOnOverflow() const { return dialect_ == Dialect::Direct && !aiMemory_.ring; }
bool BoardBModel::AoFromBusMaster() const { return engine_ && MemoryCommandIs(kMemAoTransferMode, 0); }

// Samples two to a word, the first in the low half (an odd count leaves the last high half 0),
// then a word per attached-data flag the memory unit's command 21 sets (bits 0, 8, 16, 24, 25).
std::vector<uint32_t> BoardBModel::PackWords(const std::vector<uint16_t>& samples) const
{
    std::vector<uint32_t> words((samples.size() + 1) / 2, 0);
    for (size_t i = 0; i < samples.size(); ++i) words[i / 2] |= uint32_t(samples[i]) << (i % 2 * 16);
    const auto& records = units_[Memory].records;
    const auto it = records.find(kMemAiAttached);
    const uint32_t flags = it != records.end() && it->second.count >= 2 ? it->second.Value(0) : 0;
    for (uint32_t bit : {0u, 8u, 16u, 24u, 25u})
        if (flags >> bit & 1) words.push_back(0);
    return words;
}

void BoardBModel::PresetBmCounter(unsigned channel, uint32_t value)
{
    std::lock_guard lock(mutex_);
    if (engine_) engine_->PresetCounter(channel, value);
}

std::vector<BusMasterEngine::Descriptor> BoardBModel::BmList(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return engine_ ? engine_->List(channel) : std::vector<BusMasterEngine::Descriptor>{};
}

uint64_t BoardBModel::BmTransfers(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return engine_ ? engine_->Transfers(channel) : 0;
}

bool BoardBModel::BmRunning(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return engine_ && engine_->Running(channel);
}

uint32_t BoardBModel::BoardInterruptStatus() const { return aiMemory_.count != 0 ? 0x2u : 0u; }

// ---------------------------------------------------------------------------------------
// System commands and the event controller.
void BoardBModel::SystemCommand(uint32_t command)
{
    systemCommand_ = command;
    systemRecord_ = CommandRecord{};
    switch (command) {
    case 0: routes_.fill(0); break;
    case 1: maskWriteOpen_ = true; break;
    case 2: maskWriteOpen_ = false; break;
    case 5: Fire(kSourceSoftStart); break;
    case 6: Fire(kSourceSoftStop); break;
    default: break;
    }
}

void BoardBModel::SystemData(uint32_t value, unsigned width)
{
    CommandRecord& r = systemRecord_;
    for (unsigned half = 0; half < (width == 4 ? 2u : 1u); ++half) {
        if (r.count < r.halves.size()) r.halves[r.count++] = uint16_t(value >> (16 * half));
    }
    if (systemCommand_ == 3 && r.count == 2 && r.halves[0] < routes_.size()) routes_[r.halves[0]] = r.halves[1];
    if ((systemCommand_ == 16 || systemCommand_ == 17) && r.count >= 2) systemControl_[systemCommand_] = r.Value(0);
}

uint32_t BoardBModel::HwVersionRegister() const { return systemCommand_ == 15 ? hwVersion_ : 0; }

void BoardBModel::Fire(uint16_t source)
{
    for (unsigned dest = 0; dest < routes_.size(); ++dest) {
        if (routes_[dest] == source && source != 0) Destination(dest);
    }
}

void BoardBModel::Destination(unsigned dest)
{
    if (dest == kDestAiStart && aiArmed_) {
        AiTrigger();
    } else if (dest == kDestAiStop1) {
        AiStopCondition();
    } else if (dest == kDestAiStop2) {
        AiEndOfRepetition();
    } else if (dest == kDestAoStart && aoArmed_) {
        AoTrigger();
    } else if (dest == kDestAoStop) {
        AoStop(false);
    } else if (dest >= kDestCounterStart && dest < kDestCounterStart + counters_.size()) {
        CounterChannel& c = counters_[dest - kDestCounterStart];
        if (c.armed) {
            c.running = true;
            c.lastNs = Clock::NowNs();
        }
    } else if (dest >= kDestCounterStop && dest < kDestCounterStop + counters_.size()) {
        counters_[dest - kDestCounterStop].running = false;
    } else if (dest >= kDestCounterInput && dest < kDestCounterInput + counters_.size()) {
        CountInput(dest - kDestCounterInput);
    }
}

// ---------------------------------------------------------------------------------------
// Time-driven work up to the board's present (the clock's, or where its pacer holds it).
void BoardBModel::Catchup()
{
    // A board with nothing on the clock has nothing to catch up with: no clock read.
    if (!RunsOnClock()) return;
    const uint64_t now = BoardNowNs(Clock::AccessNowNs());
    if (aiSampling_ && aiFirstScanPending_ && (units_[Ai].stuck & kBusy) == 0 && now >= aiNextScanNs_ + AiPeriodNs()) {
        units_[Ai].status &= ~kBusy;
        AiCompleteFirstScan();
    }
    if (aiSampling_ && !aiFirstScanPending_) {
        // At most one memory's worth of scans: older ones would only be overwritten or dropped.
        if (now >= aiNextScanNs_) {
            const uint64_t period = AiPeriodNs();
            const uint64_t due = (now - aiNextScanNs_) / period + 1;
            const uint64_t keep = aiMemory_.data.size() + 1;
            if (due > keep && !AiEndsOnOverflow()) {
                aiNextScanNs_ += (due - keep) * period;
                ++aiGaps_;
                unitIntStatus_[Memory] |= aiMemory_.ring ? 0 : kMemAiOverflow;
            }
            while (aiSampling_ && aiNextScanNs_ <= now) AiScan(aiNextScanNs_);
        }
    }
    while (aoRunning_ && aoNextScanNs_ <= now) AoScan();
    for (unsigned ch = 0; ch < counters_.size(); ++ch) {
        CounterChannel& c = counters_[ch];
        if (!c.running || routes_[kDestCounterInput + ch] != kSourceCounterClock + ch) continue;
        if (now <= c.lastNs) continue;   // a burst's reading older than the channel's start
        const uint64_t elapsed = now - c.lastNs + c.residueNs;
        const uint64_t period = CounterPeriodNs(ch);
        c.lastNs = now;
        c.residueNs = elapsed % period;
        if (elapsed >= period) CounterAdvance(ch, elapsed / period);
    }
}

// ---------------------------------------------------------------------------------------
// Lines and identification.
uint32_t BoardBModel::DigitalInputRegister() const { return wiring_.digital ? digitalOutput_ : digitalInput_; }
void BoardBModel::WriteDigitalOutput(uint32_t value) { digitalOutput_ = value; }
void BoardBModel::WriteSignalEnable(uint32_t value) { signalEnable_ = value; }
void BoardBModel::WriteExternalOutput(uint32_t value) { externalOutput_ = value; }
uint32_t BoardBModel::BoardInfoRegister() const { return boardInfo_; }

// ---------------------------------------------------------------------------------------
// Modular units: serial wake-up, then read-back words opened by the control word of the
// board's own unit (0x100 AI, 0x200 AO).
void BoardBModel::WakeLine(uint16_t value)
{
    if (value != kWakePattern[wakeTrail_.size() % std::size(kWakePattern)]) wakeTrail_.clear();
    if (value == kWakePattern[wakeTrail_.size() % std::size(kWakePattern)]) wakeTrail_.push_back(value);
    if (wakeTrail_.size() == kWakeLength) {
        wakeTrail_.clear();
        awake_ = true;
        ++wakeups_;
    }
}

void BoardBModel::ModularControl(uint16_t value)
{
    const uint16_t own = model_ < 12100 ? 0x100 : 0x200;
    if (value == 0) {
        modularOpen_ = 0;
        awake_ = false;
    } else if (value == own && awake_) {
        modularOpen_ = value;
    }
}

uint16_t BoardBModel::ModularReadWord(unsigned index) const
{
    if (!modularOpen_ || index >= modularWords_.size()) return 0xFFFF;
    return modularWords_[index];
}

// ---------------------------------------------------------------------------------------
// Test controls and views.
void BoardBModel::SetBusyPolls(unsigned polls)
{
    std::lock_guard lock(mutex_);
    busyPolls_ = polls;
}

void BoardBModel::SetStuckBusy(unsigned unit, uint32_t bits)
{
    std::lock_guard lock(mutex_);
    units_.at(unit).stuck = bits;
}

void BoardBModel::SetInputValue(unsigned channel, std::optional<uint16_t> value)
{
    std::lock_guard lock(mutex_);
    inputValue_.at(channel) = value;
}

void BoardBModel::SetClockLimitNs(uint64_t ns)
{
    std::lock_guard lock(mutex_);
    clockLimitNs_ = ns;
}

void BoardBModel::SetEeprom(unsigned unit, Bank bank, uint8_t cell, uint16_t value)
{
    std::lock_guard lock(mutex_);
    units_.at(unit).eeprom[size_t(bank)][cell] = value;
}

BoardBModel::NonvolatileImage BoardBModel::NonvolatileLocked() const
{
    NonvolatileImage image;
    image[0] = units_[Ai].eeprom;
    image[1] = units_[Ao].eeprom;
    return image;
}

BoardBModel::NonvolatileImage BoardBModel::Nonvolatile() const
{
    std::lock_guard lock(mutex_);
    return NonvolatileLocked();
}

void BoardBModel::LoadNonvolatile(const NonvolatileImage& image)
{
    std::lock_guard lock(mutex_);
    units_[Ai].eeprom = image[0];
    units_[Ao].eeprom = image[1];
}

void BoardBModel::SetNonvolatileObserver(std::function<void(const NonvolatileImage&)> observer)
{
    std::lock_guard lock(mutex_);
    nonvolatileObserver_ = std::move(observer);
}

void BoardBModel::SetInputVolts(unsigned channel, std::optional<double> volts)
{
    std::lock_guard lock(mutex_);
    inputVolts_.at(channel) = volts;
}

double BoardBModel::AoVolts(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return AoLevel(channel & 0xFF);
}

void BoardBModel::SetModularWord(unsigned index, uint16_t value)
{
    std::lock_guard lock(mutex_);
    modularWords_.at(index) = value;
}

void BoardBModel::SetDigitalInput(uint32_t value)
{
    std::lock_guard lock(mutex_);
    digitalInput_ = value;
}

void BoardBModel::SetBoardInfo(uint32_t value)
{
    std::lock_guard lock(mutex_);
    boardInfo_ = value;
}

void BoardBModel::SetHwVersion(uint32_t value)
{
    std::lock_guard lock(mutex_);
    hwVersion_ = value;
}

void BoardBModel::RaiseInterrupt(unsigned unit, uint32_t bits)
{
    {
        std::lock_guard lock(mutex_);
        unitIntStatus_[CheckedUnit(unit)] |= bits;
    }
    UpdateLine();
}

void BoardBModel::FireSource(uint16_t source)
{
    {
        std::lock_guard lock(mutex_);
        Catchup();
        AoPinEdge(source);
        AiPin(source);
        Fire(source);
        TellPacer();
    }
    UpdateLine();
}

bool BoardBModel::HasCommand(unsigned unit, uint32_t command) const
{
    std::lock_guard lock(mutex_);
    return units_.at(unit).records.count(command) != 0;
}

uint32_t BoardBModel::CommandValue(unsigned unit, uint32_t command, unsigned index) const
{
    std::lock_guard lock(mutex_);
    const auto& records = units_.at(unit).records;
    const auto it = records.find(command);
    return it != records.end() && index < 2 ? it->second.Value(index) : 0;
}

std::pair<uint16_t, uint16_t> BoardBModel::CommandWords(unsigned unit, uint32_t command) const
{
    std::lock_guard lock(mutex_);
    const auto& records = units_.at(unit).records;
    const auto it = records.find(command);
    return it != records.end() ? std::pair{it->second.halves[0], it->second.halves[1]} : std::pair<uint16_t, uint16_t>{};
}

uint32_t BoardBModel::StatusRegister(unsigned unit) const
{
    std::lock_guard lock(mutex_);
    return units_.at(unit).status | units_.at(unit).stuck | AiSamplingBits(unit);
}

uint32_t BoardBModel::InterruptStatus(unsigned unit) const
{
    std::lock_guard lock(mutex_);
    return unitIntStatus_[CheckedUnit(unit)];
}

uint32_t BoardBModel::InterruptMaskRegister(unsigned unit) const
{
    std::lock_guard lock(mutex_);
    return unitIntMask_[CheckedUnit(unit)];
}

uint16_t BoardBModel::GroupWord() const
{
    std::lock_guard lock(mutex_);
    return GroupWordLocked();
}

uint16_t BoardBModel::Route(unsigned destination) const
{
    std::lock_guard lock(mutex_);
    return routes_.at(destination);
}

uint32_t BoardBModel::SystemControl(unsigned command) const
{
    std::lock_guard lock(mutex_);
    const auto it = systemControl_.find(command);
    return it != systemControl_.end() ? it->second : 0;
}

uint16_t BoardBModel::Eeprom(unsigned unit, Bank bank, uint8_t cell) const
{
    std::lock_guard lock(mutex_);
    return units_.at(unit).eeprom[size_t(bank)][cell];
}

uint16_t BoardBModel::Adjustment(unsigned unit, uint16_t address) const
{
    std::lock_guard lock(mutex_);
    const auto& adjustments = units_.at(unit).adjustments;
    const auto it = adjustments.find(address);
    return it != adjustments.end() ? it->second : 0;
}

uint16_t BoardBModel::AiSequence(unsigned index) const
{
    std::lock_guard lock(mutex_);
    return aiSequence_.at(index);
}

size_t BoardBModel::AiSamplesHeld() const
{
    std::lock_guard lock(mutex_);
    return aiMemory_.count;
}

uint64_t BoardBModel::AiGaps() const
{
    std::lock_guard lock(mutex_);
    return aiGaps_;
}

uint16_t BoardBModel::AoOutput(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return aoOutput_.at(channel);
}

uint64_t BoardBModel::AoOutputs() const
{
    std::lock_guard lock(mutex_);
    return aoOutputs_;
}

size_t BoardBModel::AoSamplesHeld() const
{
    std::lock_guard lock(mutex_);
    return aoMemory_.count;
}

uint32_t BoardBModel::DigitalOutput() const
{
    std::lock_guard lock(mutex_);
    return digitalOutput_;
}

uint32_t BoardBModel::SignalEnable() const
{
    std::lock_guard lock(mutex_);
    return signalEnable_;
}

uint32_t BoardBModel::ExternalOutput() const
{
    std::lock_guard lock(mutex_);
    return externalOutput_;
}

uint32_t BoardBModel::CounterValue(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return counters_.at(channel).count;
}

bool BoardBModel::CounterRunning(unsigned channel) const
{
    std::lock_guard lock(mutex_);
    return counters_.at(channel).running;
}

uint64_t BoardBModel::WakeupSequences() const
{
    std::lock_guard lock(mutex_);
    return wakeups_;
}

}  // namespace hw
