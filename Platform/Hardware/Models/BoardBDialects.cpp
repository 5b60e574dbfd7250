// The three register dialects of the class-B boards: each decodes its port map into the
// core's operations (BoardBModel.cpp) and registers itself with the board factory.
#include "BoardBModel.h"
#include "CounterModuleBoard.h"
#include "BoardBModelInternal.h"

#include "Hardware/BoardFactory.h"

#include <stdexcept>
#include <type_traits>
#include <string>

namespace hw {

namespace {

// Both ends of a range are inclusive, so a single code is written as a pair of equal numbers such
// as {10, 10}.
bool InSet(uint16_t code, std::initializer_list<std::pair<uint16_t, uint16_t>> ranges)
{
    for (const auto& [first, last] : ranges) {
        if (code >= first && code <= last) return true;
    }
    return false;
}

bool IsDirectModel(uint16_t code) { return InSet(code, {{10, 10}, {20, 21}, {4000, 4000}}); }
bool IsCommandModel(uint16_t code)
{
    // This set includes 38, so callers that want the counter-module board for that code have to
    // test for 38 before they ask here.
    return InSet(code, {{11, 15}, {22, 23}, {26, 30}, {35, 38}, {505, 512}, {4001, 4001}});
}
bool IsWordModel(uint16_t code) { return InSet(code, {{12000, 12001}, {12100, 12101}}); }

uint16_t CheckedModel(uint16_t code, bool (*belongs)(uint16_t), const char* dialect)
{
    // Runs while the base-class arguments are evaluated, so a wrong code throws before any of the
    // board is built. The core's own model table can't catch this: it would accept 11 for a direct
    // board, because 11 is a valid class-B code of another dialect.
    if (!belongs(code)) throw std::invalid_argument("model " + std::to_string(code) + " is not a " + dialect + " class-B board");
    return code;
}

// Unit selector written to the index register: a unit code in the top nibble (dword) or in
// bits 12-15 (word) with nothing below it; anything else is a system command.
unsigned SelectedUnit(uint32_t value, unsigned shift)
{
    // With shift 28, 0x30000000 gives unit 3, while 0x30000001 (low bits set) and 0x80000000 (unit
    // 8) both give 0. With shift 12 the selector for unit 3 is 0x3000.
    const uint32_t unit = value >> shift;
    return unit >= 1 && unit <= 7 && (value & ((1u << shift) - 1)) == 0 ? unsigned(unit) : 0;
}

}  // namespace

// =======================================================================================
// Direct dialect: every unit at its own ports.
DirectBoardB::DirectBoardB(uint16_t modelCode)
    : BoardBModel(CheckedModel(modelCode, IsDirectModel, "direct-dialect"), Dialect::Direct)
{
}

namespace {
// Interrupt registers of the direct dialect by offset.
unsigned DirectInterruptUnit(uint32_t offset)
{
    // 0 means that the offset is no interrupt register. Both decoders use the result directly as a
    // condition, so a unit listed here must have a nonzero code.
    switch (offset) {
    case 140: return BoardBModel::Aux;
    case 144: return BoardBModel::Memory;
    case 148: return BoardBModel::Counter;
    case 152: return BoardBModel::Output;
    case 156: return BoardBModel::Signal;
    case 160: return BoardBModel::Ao;
    case 164: return BoardBModel::Ai;
    case 192: return BoardBModel::Ext;
    default: return 0;
    }
}

// Command register and the data ports (first and second word) of each unit.
struct DirectCommandPorts {
    // Port offset of the command register, not a command value; the unit's data ports follow at +4
    // and +6.
    uint32_t command;
    unsigned unit;
};
constexpr DirectCommandPorts kDirectCommands[] = {
    {8, BoardBModel::Ai}, {24, BoardBModel::Ao}, {40, BoardBModel::Signal},
    {56, BoardBModel::Output}, {72, BoardBModel::Counter}, {88, BoardBModel::Memory},
};
}  // namespace

uint32_t DirectBoardB::DecodeRead(unsigned range, uint32_t offset, unsigned)
{
    // PortRead and PortReadString call this with the board's lock held and the board caught up to
    // the clock, so the operations used here must not take the lock again.
    if (range != 0) return 0;   // window 1 (bus-master block) is not modelled here
    if (const unsigned unit = DirectInterruptUnit(offset)) return ReadInterruptRegister(unit);
    switch (offset) {
    case 0: return ReadAiFifo();
    case 4: return ReadUnitStatus(Ai);
    case 14: return EepromReadBack(Ai);
    case 20: return ReadUnitStatus(Ao);
    case 30: return EepromReadBack(Ao);
    case 32: return DigitalInputRegister();
    case 68: return CounterRunStatus();
    // What comes back depends on the last command written to the unit. To read a count, the driver
    // writes the read-count command at 72 and the channel number as data at 76, then reads 76.
    case 76: return UnitReadBack(Counter);
    case 92: return UnitReadBack(Memory);
    case 136: return GroupWordLocked();
    case 168: return BoardInfoRegister();
    default: return 0;
    }
}

void DirectBoardB::DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    if (range != 0) return;
    // Whether the write acknowledges status bits or loads the mask is decided in the core, by
    // whether system command 1 has opened the mask write.
    if (const unsigned unit = DirectInterruptUnit(offset)) {
        WriteInterruptRegister(unit, value);
        return;
    }
    for (const DirectCommandPorts& p : kDirectCommands) {
        if (offset == p.command) {
            UnitCommand(p.unit, value);
            return;
        }
        // Offset 44 is 40 + 4, the signal unit's first data word, and 46 its second. The core
        // appends words in order of arrival and ignores which port they came through, so word
        // writes must go to +4 first and +6 second; a dword at +4 delivers both, low half first.
        if (offset == p.command + 4 || offset == p.command + 6) {
            UnitData(p.unit, value, width);
            return;
        }
    }
    switch (offset) {
    case 16: WriteAoFifo(uint16_t(value)); break;
    case 36: WriteSignalEnable(value); break;
    case 48: WriteDigitalOutput(value); break;
    case 52: WriteExternalOutput(value); break;
    case 128: SystemCommand(value); break;
    case 132:
    // Data belongs to the last system command, which also emptied its record. After command 3, the
    // dword 0x01100086 is split into destination 0x86 (134) and source 0x110 (272), which routes
    // counter 0's count input from its clock.
    case 134: SystemData(value, width); break;
    default: break;
    }
}

// =======================================================================================
// Command dialect: one unit-command register (+48) with its data (+52, +54), one index
// register (+56) with its data (+60, +62).
namespace {
constexpr uint32_t kModel38EndDword = 84;   // model 38: AI end dword, inside the extension ports
}  // namespace

CommandBoardB::CommandBoardB(uint16_t modelCode)
    : BoardBModel(CheckedModel(modelCode, IsCommandModel, "command-dialect"), Dialect::Command)
{
}

// Default for the extension ports 64 to 87: reads give 0 and writes are dropped.
uint32_t CommandBoardB::ExtensionRead(uint32_t, unsigned) { return 0; }
void CommandBoardB::ExtensionWrite(uint32_t, unsigned, uint32_t) {}

uint32_t CommandBoardB::DecodeRead(unsigned range, uint32_t offset, unsigned width)
{
    if (range != 0) return 0;
    // One dword for both: the AI end in bit 0, the counter module's status in bits 6-28.
    if (ModelCode() == 38 && offset == kModel38EndDword && width == 4) return AiEndDword() | ExtensionRead(offset, width);
    if (offset >= 64 && offset < 88) return ExtensionRead(offset, width);
    switch (offset) {
    case 0: return ReadAiFifo();
    case 4: return ReadUnitStatus(Ai);
    case 12: return ReadUnitStatus(Ao);
    case 16: return DigitalInputRegister();
    case 36: return CounterRunStatus();
    case 44: return BoardInterruptStatus();
    case 48: return BoardInfoRegister();
    case 52: return UnitReadBack(unit_);
    case 54: return EepromReadBack(unit_);
    case 56: return GroupWordLocked();
    case 60: {
        // The last write to the index register decides what this port shows. After a unit selector
        // it is that unit's interrupt register; after system command 15 it is the hardware
        // version, which reads 0 after any other system command.
        const unsigned unit = SelectedUnit(index_, 28);
        return unit != 0 ? ReadInterruptRegister(unit) : HwVersionRegister();
    }
    default: return 0;
    }
}

void CommandBoardB::DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    if (range != 0) return;
    // No return here: the same dword goes on to the extension write below, so both the AI end and
    // the extension get it.
    if (ModelCode() == 38 && offset == kModel38EndDword && width == 4) AckAiEndDword(value);
    if (offset >= 64 && offset < 88) {
        ExtensionWrite(offset, width, value);
        return;
    }
    switch (offset) {
    case 8: WriteAoFifo(uint16_t(value)); break;
    case 20: WriteSignalEnable(value); break;
    case 24: WriteDigitalOutput(value); break;
    case 28: WriteExternalOutput(value); break;
    case 48:
        unit_ = value >> 28;
        // The top nibble is the unit and the other 28 bits are the command: 0x50000001 sends
        // command 1 to unit 5.
        if (unit_ >= 1 && unit_ <= 7) UnitCommand(unit_, value & 0x0FFFFFFF);
        break;
    case 52:
    case 54:
        if (unit_ >= 1 && unit_ <= 7) UnitData(unit_, value, width);
        break;
    case 56:
        index_ = value;
        // A unit selector only redirects ports 60 and 62. It leaves the current system command and
        // its collected data as they were.
        if (SelectedUnit(value, 28) == 0) SystemCommand(value);
        break;
    case 60:
    case 62:
        if (const unsigned unit = SelectedUnit(index_, 28)) {
            // Interrupt registers are written whole through port 60; with a unit selected, a write
            // to 62 has no effect.
            if (offset == 60) WriteInterruptRegister(unit, value);
        } else {
            SystemData(value, width);
        }
        break;
    default: break;
    }
}

// =======================================================================================
// Word dialect (modular units): the command dialect in 16-bit words, with the nonvolatile
// memory behind a serial wake-up line and read-back words.
WordBoardB::WordBoardB(uint16_t modelCode)
    : BoardBModel(CheckedModel(modelCode, IsWordModel, "word-dialect"), Dialect::Word)
{
}

namespace {
// The modular units' interrupt registers keep a few common bits at their own positions.
struct BitPair {
    // Position in the core's 32-bit interrupt registers; `modular` is the position of the same bit
    // in the 16-bit register.
    uint32_t common;
    uint16_t modular;
};
constexpr BitPair kUnitBits[] = {{0x1000000, 0x100}, {0x80000000, 0x8000}};
constexpr BitPair kMemoryBits[] = {{0x10000, 0x100}, {0x40000, 0x400}, {0x8000000, 0x4000}};

template <size_t N>
uint16_t ToModular(uint32_t common, const BitPair (&pairs)[N])
{
    // The modular positions are cleared first, so that unrelated common bits at those places don't
    // show through. With kUnitBits, 0x80000101 becomes 0x0101, then 0x0001, and bit 31 adds
    // 0x8000: the result is 0x8001.
    uint16_t value = uint16_t(common);
    for (const BitPair& p : pairs) value = uint16_t(value & ~p.modular);
    for (const BitPair& p : pairs) {
        if (common & p.common) value |= p.modular;
    }
    return value;
}

template <size_t N>
uint32_t FromModular(uint16_t modular, const BitPair (&pairs)[N])
{
    // The reverse mapping, used for acknowledge and mask writes: with kUnitBits, 0x8101 becomes
    // 0x81000001. The common bits at the modular positions can't be reached this way and stay 0 in
    // the result.
    uint32_t value = modular;
    for (const BitPair& p : pairs) {
        value &= ~uint32_t(p.modular);
        if (modular & p.modular) value |= p.common;
    }
    return value;
}

uint16_t UnitToModular(unsigned unit, uint32_t common)
{
    return unit == BoardBModel::Memory ? ToModular(common, kMemoryBits) : ToModular(common, kUnitBits);
}

uint32_t UnitFromModular(unsigned unit, uint16_t modular)
{
    return unit == BoardBModel::Memory ? FromModular(modular, kMemoryBits) : FromModular(modular, kUnitBits);
}

// Common-layout bits a 16-bit register shows: the low word without the modular positions,
// plus the common bits those positions stand for.
template <size_t N>
constexpr uint32_t Visible(const BitPair (&pairs)[N])
{
    // Gives 0x81007EFF for kUnitBits and 0x0805BAFF for kMemoryBits. Clearing a modular position
    // can't remove a common bit added earlier, since those all lie above bit 15.
    uint32_t bits = 0xFFFF;
    for (const BitPair& p : pairs) bits = (bits & ~uint32_t(p.modular)) | p.common;
    return bits;
}

constexpr uint32_t kFirstReadBackWord = 2;
// Offsets 2 to 32 in steps of two give word indexes 0 to 15.
constexpr uint32_t kLastReadBackWord = 32;
}  // namespace

// The modular units have interrupt registers for AI, AO and the memory only.
uint32_t WordBoardB::VisibleInterruptBits(unsigned unit) const
{
    // The core ignores raised bits outside this set when it builds the group word. Without that, a
    // status bit the 16-bit registers can't show could hold the interrupt line up, and the driver
    // could neither acknowledge nor mask it.
    switch (unit) {
    case Ai:
    case Ao: return Visible(kUnitBits);
    case Memory: return Visible(kMemoryBits);
    default: return 0;
    }
}

uint32_t WordBoardB::DecodeRead(unsigned range, uint32_t offset, unsigned)
{
    if (range != 0) return 0;
    // While the read-back is open its words cover the ports below: offset 20 then gives word 9
    // instead of the AI status. Writing 0 to the control port at offset 0 closes it.
    if (ModularReadOpen() && offset >= kFirstReadBackWord && offset <= kLastReadBackWord) {
        return ModularReadWord((offset - kFirstReadBackWord) / 2);
    }
    switch (offset) {
    case 16: return ReadAiFifo();
    case 20: return ReadUnitStatus(Ai) & 0xFFFF;
    case 28: return ReadUnitStatus(Ao) & 0xFFFF;
    case 44: return BoardInterruptStatus();
    case 52: return UnitReadBack(unit_) & 0xFFFF;
    case 56: return GroupWordLocked();
    case 60: {
        const unsigned unit = SelectedUnit(index_, 12);
        // The core keeps the status in the common layout, so it is converted on the way out.
        // Unlike the command dialect, this port reads 0 when no unit is selected.
        return unit != 0 ? UnitToModular(unit, ReadInterruptRegister(unit)) : 0;
    }
    default: return 0;
    }
}

void WordBoardB::DecodeWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value)
{
    if (range != 0) return;
    switch (offset) {
    case 0: ModularControl(uint16_t(value)); break;
    // The wake-up takes 24 matching writes in a row (8 values, three rounds). A wrong value starts
    // the sequence over, though it counts as the first step if it is the pattern's first value.
    // Only then does the control port accept the board's own unit word.
    case 12: WakeLine(uint16_t(value)); break;
    case 24: WriteAoFifo(uint16_t(value)); break;
    case 48:
        unit_ = (value >> 12) & 0xF;
        // Here the unit sits in bits 12-15 and the command has 12 bits: 0x5003 is command 3 for
        // unit 5.
        if (unit_ >= 1 && unit_ <= 7) UnitCommand(unit_, value & 0xFFF);
        break;
    case 52:
    case 54:
        if (unit_ >= 1 && unit_ <= 7) UnitData(unit_, value, width);
        break;
    case 56:
        // The mask keeps stray upper bits out of the selector test: 0x13000 would otherwise shift
        // down to 0x13 and be taken for a system command instead of unit 3.
        index_ = value & 0xFFFF;
        if (SelectedUnit(index_, 12) == 0) SystemCommand(index_);
        break;
    case 60:
    case 62:
        if (const unsigned unit = SelectedUnit(index_, 12)) {
            // Converted to the common layout first, so that writing 0x8000 for AI acknowledges
            // common bit 31 and not bit 15.
            if (offset == 60) WriteInterruptRegister(unit, UnitFromModular(unit, uint16_t(value)));
        } else {
            SystemData(value, width);
        }
        break;
    default: break;
    }
}

// =======================================================================================
std::unique_ptr<BoardBModel> MakeBoardB(uint16_t modelCode)
{
    if (IsDirectModel(modelCode)) return std::make_unique<DirectBoardB>(modelCode);
    // Must precede the command-model test, which also accepts 38 and would build the board without
    // its counter module.
    if (modelCode == 38) return std::make_unique<CounterModuleBoard>();
    if (IsCommandModel(modelCode)) return std::make_unique<CommandBoardB>(modelCode);
    if (IsWordModel(modelCode)) return std::make_unique<WordBoardB>(modelCode);
    // An unknown code gives null here, whereas the factory path below throws from the board's
    // constructor.
    return nullptr;
}

namespace {

// The argument text: the model code (empty gives the dialect's first model), then the wiring
// and the clock limit.
template <typename Front>
std::unique_ptr<Board> Create(std::string_view args, uint16_t fallbackModel)
{
    const boardb::BoardArguments parsed = boardb::ParseBoardArguments(args, fallbackModel);
    std::unique_ptr<BoardBModel> board;
    // Only the command front-end treats 38 specially. For the other two the code reaches their
    // constructor, which rejects it with an exception.
    if constexpr (std::is_same_v<Front, CommandBoardB>) {
        if (parsed.model == 38) board = std::make_unique<CounterModuleBoard>();   // with its counter module
    }
    if (!board) board = std::make_unique<Front>(parsed.model);
    board->SetWiring(parsed.wiring);
    board->SetClockLimitNs(parsed.clockLimitNs);
    return board;
}

// The registrars are namespace-scope constants, so they are constructed during static
// initialization without an explicit call. Each fallback model must belong to its own dialect's
// set, or creating a board with empty arguments would throw.
const BoardRegistrar kDirectRegistrar("classb-direct", [](std::string_view args) -> std::unique_ptr<Board> {
    return Create<DirectBoardB>(args, 10);
});
const BoardRegistrar kCommandRegistrar("classb-command", [](std::string_view args) -> std::unique_ptr<Board> {
    return Create<CommandBoardB>(args, 11);
});
const BoardRegistrar kWordRegistrar("classb-word", [](std::string_view args) -> std::unique_ptr<Board> {
    return Create<WordBoardB>(args, 12000);
});

}  // namespace

}  // namespace hw
