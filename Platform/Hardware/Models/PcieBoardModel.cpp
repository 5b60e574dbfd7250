/*
 * Models a PCIe board as two memory windows of sparse dword cells: one holds the command block,
 * the identity and the board memory, the other the interrupt control, the address windows and the
 * transfer engines. An access does its work and decides the interrupt state under lock_, then
 * passes that decision to MoveLine once the lock is released. Writing an engine's start bit runs
 * the whole transfer inside that write, between the block and BusMemory. Changes to the second
 * window go through Store, which keeps the copies PendingLocked decides from in step with the
 * cells.
 */
#include "PcieBoardModel.h"

#include "Hardware/BoardFactory.h"
#include "Hardware/MemorySpace.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace hw {

namespace {

constexpr size_t kCommand = 0x04;
constexpr size_t kConfigDword50 = 0x50;

// The whole text must be one number that fits 32 bits; a sign, trailing characters, an empty text
// or an overflow throws. A bare "0x" is too short for the prefix test, is read as decimal, stops
// at the x and throws too.
uint32_t ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("not a number: " + std::string(text));
    return value;
}

// Registers the factory during static initialisation; a bad option word makes the factory throw
// instead of giving a board.
const BoardRegistrar kRegistrar("pcie", [](std::string_view args) {
    return std::make_unique<PcieBoard>(PcieBoard::ParseOptions(args));
});

}  // namespace


// Words are split at blanks, and repeated blanks are skipped. A later word overrides an earlier
// one with the same key, and a key with an empty value is refused like an unknown word. The two
// board words keep the low 16 bits of their number.
PcieBoard::Options PcieBoard::ParseOptions(std::string_view args)
{
    Options options;
    while (!args.empty()) {
        const size_t blank = args.find(' ');
        std::string_view word = args.substr(0, blank);
        args = blank == std::string_view::npos ? std::string_view() : args.substr(blank + 1);
        if (word.empty()) continue;
        const size_t equals = word.find('=');
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
        if (word == "swap") options.registerWindowSecond = true;
        else if (key == "word0" && !value.empty()) options.boardWord0 = uint16_t(ParseNumber(value));
        else if (key == "word1" && !value.empty()) options.boardWord1 = uint16_t(ParseNumber(value));
        else if (key == "intctl" && !value.empty()) options.interruptControl = ParseNumber(value);
        else if (key == "ticks" && !value.empty()) options.ticksPerMicrosecond = ParseNumber(value);
        else if (key == "memory" && !value.empty()) options.memorySamples = ParseNumber(value);
        else throw std::invalid_argument("unknown word \"" + std::string(word) + "\" (swap, word0=, word1=, intctl=, ticks=, memory=)");
    }
    return options;
}

PcieBoard::PcieBoard(const Options& options)
    : registerWindow_(options.registerWindowSecond ? 1 : 0), block_(options.boardWord0, options.boardWord1)
{
    block_.SetSampling(options.ticksPerMicrosecond, options.memorySamples);
    // Configuration space is held as bytes, low byte first, so the word at 0x04 reads 0x0407.
    PciConfig()[kCommand] = 0x07;
    PciConfig()[kCommand + 1] = 0x04;
    PciConfig()[kConfigDword50 + 2] = 0x01;
    // Goes through Store, not StoreCells, so that lineControl_ starts with the same value as the
    // cell.
    Store(1 - registerWindow_, kInterruptControl, 4, options.interruptControl);
}

uint32_t PcieBoard::PortRead(unsigned, uint32_t, unsigned width)
{
    // Gives all ones in the width asked for, 0xFF for a byte and 0xFFFF for a word. Width 4 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void PcieBoard::PortWrite(unsigned, uint32_t, unsigned, uint32_t) {}

// Reads a cell without creating it: a page or far cell never written reads 0. The address must be
// a multiple of 4.
uint32_t PcieBoard::Cells::Get(uint64_t aligned) const
{
    if (aligned >= kPagedBytes) {
        auto it = far.find(aligned);
        return it == far.end() ? 0 : it->second;
    }
    const uint64_t page = aligned / kPageBytes;
    return page < pages.size() && pages[page] ? (*pages[page])[aligned % kPageBytes / 4] : 0;
}

// Creates the cell on first use, so only writes should come through here; a read would allocate a
// page for each address it probes. Growing the page table moves only the pointers, not the pages
// themselves.
uint32_t& PcieBoard::Cells::At(uint64_t aligned)
{
    if (aligned >= kPagedBytes) return far[aligned];
    const uint64_t page = aligned / kPageBytes;
    if (page >= pages.size()) pages.resize(page + 1);
    if (!pages[page]) pages[page] = std::make_unique<Page>();   // zeroed
    return (*pages[page])[aligned % kPageBytes / 4];
}

// Values are little-endian: width 2 at offset 0x12 takes the cell at 0x10, shifts it right by 16
// and masks it with 0xFFFF. An access across a dword boundary is put together from single bytes,
// which always lie inside one dword, so the recursion ends after one level.
uint32_t PcieBoard::Load(unsigned window, uint64_t offset, unsigned width) const
{
    const Cells& cells = cells_[window & 1];
    if ((offset & 3) + width <= 4) {   // inside one dword: one lookup
        const uint32_t cell = cells.Get(offset & ~uint64_t(3));
        const uint32_t value = cell >> (8 * (offset & 3));
        return width == 4 ? value : value & ((1u << (8 * width)) - 1);
    }
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= Load(window, offset + i, 1) << (8 * i);
    return value;
}

void PcieBoard::Store(unsigned window, uint64_t offset, unsigned width, uint32_t value)
{
    StoreCells(window, offset, width, value);
    if (window == registerWindow_) return;
    // Tests for overlap, so a single byte written into either register refreshes its copy as well.
    // The copy is loaded again as a whole dword, because the write may have changed only part of
    // it.
    const auto touches = [&](uint64_t dword) { return offset < dword + 4 && dword < offset + width; };
    if (touches(kInterruptControl)) lineControl_ = Load(window, kInterruptControl, 4);
    if (touches(kTransferInterrupt)) transferBits_ = Load(window, kTransferInterrupt, 4);
}

void PcieBoard::StoreCells(unsigned window, uint64_t offset, unsigned width, uint32_t value)
{
    Cells& cells = cells_[window & 1];
    if ((offset & 3) + width <= 4) {
        const unsigned shift = 8 * unsigned(offset & 3);
        const uint32_t mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
        uint32_t& cell = cells.At(offset & ~uint64_t(3));
        cell = (cell & ~mask) | ((value << shift) & mask);
        return;
    }
    // Calls itself rather than Store, so that the copies are refreshed once, after the last byte
    // is in place.
    for (unsigned i = 0; i < width; ++i) StoreCells(window, offset + i, 1, value >> (8 * i));
}

uint32_t PcieBoard::MemRead(unsigned window, uint64_t offset, unsigned width)
{
    if (window == registerWindow_ && offset >= kVendorId && offset + width <= kDeviceId + 2) {
        // The identity in the register block is the one configuration space carries.
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) value |= uint32_t(PciConfig()[offset - kVendorId + i]) << (8 * i);
        return value;
    }
    uint32_t value;
    bool pending;
    {
        Guard guard(lock_);
        // An access has to lie wholly inside the command block or the board memory to be answered
        // by it; one that reaches over an edge reads the plain cells.
        if (window == registerWindow_ && offset >= kBlock && offset + width <= kBlock + CommandBlock::kBytes)
            value = block_.Read(uint32_t(offset - kBlock), width);
        else if (window == registerWindow_ && offset >= kBoardMemory && offset + width <= kBoardMemory + 2 * kBoardMemorySlots)
            value = BoardMemoryLocked(offset - kBoardMemory, width);
        else
            value = Load(window, offset, width);
        // Decided under the same lock as the read, so a change the read itself makes in the block
        // counts. MoveLine has to wait until the guard is gone, since it may take lock_ itself.
        pending = PendingLocked();
    }
    MoveLine(pending);
    return value;
}

void PcieBoard::MemWrite(unsigned window, uint64_t offset, unsigned width, uint32_t value)
{
    // A write that touches even one byte from kBlock up to the end of the device id is dropped
    // whole.
    if (window == registerWindow_ && offset < kDeviceId + 2 && offset + width > kBlock) return;   // read only
    // Address windows are pairs of dwords, 8 bytes apart; only the low dword of a pair is masked,
    // and the high one at +4 is stored as written.
    const bool addressWindow = window != registerWindow_ && offset >= kAddressWindows &&
                               offset < kAddressWindows + 8 * kAddressWindowCount && (offset - kAddressWindows) % 8 == 0;
    // The first register of an address window keeps only the address bits of its size and
    // the enable bit: writing all ones reads back the window's mask.
    if (addressWindow && width == 4) value &= kAddressWindowMask | kAddressWindowEnable;
    bool pending;
    {
        Guard guard(lock_);
        WriteLocked(window, offset, width, value);
        pending = PendingLocked();
    }
    MoveLine(pending);
}

// Runs with lock_ held. Registers with a side effect are matched by their exact offset, and the
// order matters: an engine's control value is stored before its pass starts, and the pass then
// updates the status itself.
void PcieBoard::WriteLocked(unsigned window, uint64_t offset, unsigned width, uint32_t value)
{
    if (window == registerWindow_ && offset >= kBlock && offset + width <= kBlock + CommandBlock::kBytes)
        return block_.Write(uint32_t(offset - kBlock), width, value);
    if (window != registerWindow_ && offset == kTransferInterrupt) {   // written back: acknowledged
        // Clears just the bits written as 1: with 0x5 stored, writing 0x1 leaves 0x4. Using Store
        // keeps transferBits_ right, so the line can drop in this same access.
        Store(window, offset, width, Load(window, offset, 4) & ~value);
        return;
    }
    if (window != registerWindow_ && offset == kInputEngineControl) {
        // Bit 2 is removed before the value is kept, so it never reads back as set. Without bit 0
        // nothing starts, and the value goes to the plain store at the end.
        value &= ~0x4u;
        if ((value & 1) != 0) {
            Store(window, offset, width, value);
            const uint32_t first = Load(window, kInputFirstDescriptor, 4);
            if (first == 0) return InputPass();
            // The descriptor is used up by this start: unless the driver writes a new one, the
            // next start finds 0 and runs the plain InputPass.
            Store(window, kInputFirstDescriptor, 4, 0);
            return ChainPass(first, (value & kFollowOn) != 0);
        }
    }
    if (window != registerWindow_ && offset == kOutputEngineControl) {
        value &= ~0x4u;
        if ((value & 1) != 0) {
            Store(window, offset, width, value);
            return OutputPass();
        }
    }
    // The status changes at once, while the command value itself still reaches the last Store and
    // can be read back. Values other than 1 and 2 leave the status as it is.
    if (window != registerWindow_ && offset == kOutputEngineCommand) {
        uint32_t status = Load(window, kOutputEngineStatus, 4);
        if (value == 1) status |= 0x20;
        if (value == 2) status &= ~0x40u;
        Store(window, kOutputEngineStatus, 4, status);
    }
    if (window != registerWindow_ && offset == kInputEngineCommand) {
        uint32_t status = Load(window, kInputEngineStatus, 4);
        if (value == 1) status |= 0x20;
        if (value == 2) status &= ~0x40u;
        Store(window, kInputEngineStatus, 4, status);
    }
    Store(window, offset, width, value);
}

// Copies up to four pages of samples to the host through address windows 0 to 3, one window per
// 4096 bytes: byte 4098 goes to the base of window 1 plus 2. A disabled window or a failed bus
// write ends the copy, and an odd last byte is not sent.
void PcieBoard::InputPass()
{
    const unsigned other = 1 - registerWindow_;
    const uint32_t bytes = std::min<uint32_t>(Load(other, kInputEngineBytes, 4), 4 * 4096);
    const uint64_t first = block_.TakeMemory(bytes / 2);
    for (uint32_t offset = 0; offset + 1 < bytes; offset += 2) {
        const unsigned k = offset / 4096;
        const uint32_t low = Load(other, kAddressWindows + 8 * k, 4);
        if ((low & kAddressWindowEnable) == 0) break;
        const uint64_t target = (uint64_t(Load(other, kAddressWindows + 8 * k + 4, 4)) << 32 | (low & kAddressWindowMask)) +
                                offset % 4096;
        const uint16_t word = CommandBlock::MemoryWord(first + offset / 2);
        if (!BusMemory::Instance().Write(target, &word, sizeof word)) break;
    }
    uint32_t status = Load(other, kInputEngineStatus, 4) & ~1u;
    // The samples have been moved either way; a held engine merely goes on showing bit 0 in its
    // status.
    if (engineHeld_) status |= 1;
    Store(other, kInputEngineStatus, 4, status);
}

// Fetches output words through address windows 4 to 7. For 5000 bytes the first window gives 2048
// words and the second 904 / 2 = 452. Only whole windows count: what was read before a disabled
// window or a failed read is still played. The cap of 16384 bytes means passWords_ must have room
// for 8192 words.
void PcieBoard::OutputPass()
{
    const unsigned other = 1 - registerWindow_;
    const uint32_t bytes = std::min<uint32_t>(Load(other, kOutputEngineBytes, 4), 4 * 4096);
    uint16_t* words = passWords_.data();
    size_t taken = 0;   // words read so far: a window at a time, up to the first that fails
    for (uint32_t offset = 0; offset + 1 < bytes; offset += 4096) {
        const unsigned k = 4 + offset / 4096;
        const uint32_t low = Load(other, kAddressWindows + 8 * k, 4);
        if ((low & kAddressWindowEnable) == 0) break;
        const uint64_t source = uint64_t(Load(other, kAddressWindows + 8 * k + 4, 4)) << 32 | (low & kAddressWindowMask);
        const size_t n = std::min<size_t>(4096, bytes - offset) / 2;
        if (!BusMemory::Instance().Read(source, words + taken, 2 * n)) break;
        taken += n;
    }
    // With outputPassesBeforeHold_ at 2, two more passes go through and the third is held: its
    // words are not handed to the output, and status bit 0 stays set.
    const bool held = outputHeld_ && outputPassesBeforeHold_ == 0;
    if (outputHeld_ && outputPassesBeforeHold_ != 0) --outputPassesBeforeHold_;
    if (!held) block_.Ao().Take(words, taken);
    uint32_t status = Load(other, kOutputEngineStatus, 4) & ~1u;
    if (held) status |= 1;
    Store(other, kOutputEngineStatus, 4, status);
}

// All 16 low bits of the interrupt control must be set for the line to be asserted. Sources stay
// pending while it is off, so the write that sets those bits raises the line at once. The caller
// holds lock_.
bool PcieBoard::PendingLocked() const
{
    if ((lineControl_ & 0xFFFF) != 0xFFFF) return false;
    return block_.InterruptPending() || (transferBits_ & 1) != 0;
}

// Another thread can move the line between the decision and the action, so the decision is
// checked again against the line until they agree.
void PcieBoard::MoveLine(bool pending)
{
    // The first round trusts the caller's decision and later ones work it out again under lock_.
    // The line is moved without the lock, and the bound keeps threads that disagree from holding a
    // caller here.
    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            Guard guard(lock_);
            pending = PendingLocked();
        }
        if (pending == Irq().IsAsserted()) return;
        if (pending) Irq().Raise();
        else Irq().Lower();
    }
}

bool PcieBoard::Interrupt(CommandBlock::Unit unit, uint32_t bits)
{
    bool latched;
    bool pending;
    {
        Guard guard(lock_);
        latched = block_.Interrupt(unit, bits);
        pending = PendingLocked();
    }
    MoveLine(pending);
    return latched;
}

uint32_t PcieBoard::BoardMemoryLocked(uint64_t byteOffset, unsigned width) const
{
    // Slot k holds the unread sample whose position is k modulo the ring, at or after the
    // read position.
    const uint64_t read = block_.MemoryReadPosition();
    uint32_t value = 0;
    for (unsigned i = 0; i < width; i += 2) {
        const uint64_t slot = ((byteOffset + i) / 2) % kBoardMemorySlots;
        // Adding the ring size first keeps the unsigned subtraction from going below zero. With a
        // ring of 8 and the read position at 10, slot 2 gives position 10 and slot 1 gives 10 + 7
        // = 17, the next position with remainder 1.
        const uint64_t position = read + (slot + kBoardMemorySlots - read % kBoardMemorySlots) % kBoardMemorySlots;
        value |= uint32_t(CommandBlock::MemoryWord(position)) << (8 * i);
    }
    return width == 1 ? value & 0xFF : value;
}

bool PcieBoard::Service()
{
    bool plays;
    bool pending;
    {
        Guard guard(lock_);
        block_.Tick();
        plays = block_.Service();
        // Taken after both calls, so an event they raise moves the line without waiting for a
        // register access.
        pending = PendingLocked();
    }
    MoveLine(pending);
    return plays;
}

void PcieBoard::RaiseTransfer()
{
    bool pending;
    {
        Guard guard(lock_);
        const unsigned other = 1 - registerWindow_;
        // Sets bit 0 and keeps the others; it stays set until the driver writes it back to
        // kTransferInterrupt.
        Store(other, kTransferInterrupt, 4, Load(other, kTransferInterrupt, 4) | 1);
        pending = PendingLocked();
    }
    MoveLine(pending);
}

// Follows a chain of descriptors held in the engine window, each with a host address at +0x04, a
// byte count at +0x08, the next descriptor at +0x0C and an end mark at +0x3C. The walk also ends
// at an address outside the descriptor range or a disabled window, and after 255 descriptors, so a
// chain that loops back cannot run for ever. Called with lock_ held; the line is moved by the
// MemWrite that started it.
void PcieBoard::ChainPass(uint32_t first, bool followOn)
{
    constexpr uint32_t kDescriptors = 0x6000000, kSlots = 0x4000, kLast = 0x40004000;
    const unsigned other = 1 - registerWindow_;
    uint64_t moved = 0;
    uint32_t at = first;
    for (int n = 0; n < 255 && at >= kDescriptors && at < kDescriptors + kSlots; ++n) {
        const uint32_t bytes = Load(other, at + 0x08, 4);
        const uint32_t host = Load(other, at + 0x04, 4);
        // The host address is split into window and offset: 0x2010 is offset 0x10 in window 2.
        const unsigned k = host / 4096;
        const uint32_t low = k < kAddressWindowCount ? Load(other, kAddressWindows + 8 * k, 4) : 0;
        if ((low & kAddressWindowEnable) == 0) break;
        const uint64_t target =
            ((uint64_t(Load(other, kAddressWindows + 8 * k + 4, 4)) << 32) | (low & kAddressWindowMask)) + host % 4096;
        const uint64_t position = block_.TakeMemory(bytes / 2);
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            const uint16_t word = CommandBlock::MemoryWord(position + i / 2);
            if (!BusMemory::Instance().Write(target + i, &word, sizeof word)) break;
        }
        moved += bytes;
        if (Load(other, at + 0x3C, 4) == kLast) break;
        at = Load(other, at + 0x0C, 4);
    }
    // The hardware count is kept in dwords, so 4096 bytes moved add 1024.
    block_.Store(kHardwareCount, 4, block_.Stored(kHardwareCount, 4) + uint32_t(moved / 4));
    Store(other, kTransferInterrupt, 4, Load(other, kTransferInterrupt, 4) | 1);
    Store(other, kInputEngineStatus, 4, Load(other, kInputEngineStatus, 4) & ~1u);
    const auto samples = uint32_t(moved / 2);
    if (!followOn || samples == 0 || block_.CountOnClock()) return;   // once, or nothing taken: nothing follows
    // The samples the engine took leave the board memory.
    const uint32_t count = block_.Stored(CommandBlock::kSampleCount, 4);
    // The wrapped flag shares the register with the count, so it is taken off for the arithmetic
    // and put back afterwards. With 3000 samples held and 2048 moved, 952 are left; moving more
    // than were held leaves 0.
    const uint32_t held = count & ~CommandBlock::kWrapped;
    const uint32_t left = held > samples ? held - samples : 0;
    block_.Store(CommandBlock::kSampleCount, 4, (count & CommandBlock::kWrapped) | left);
    // Raised again when enough samples remain, so that a driver waiting for data ready is told of
    // those already there. The new count is stored first, so the handler sees it.
    if (left >= kDataReadyStep) (void)block_.Interrupt(CommandBlock::Unit::Ai, kDataReadySource);
}

uint32_t PcieBoard::InterruptControl() const
{
    Guard guard(lock_);
    return lineControl_;
}

// Gives 0 for an index out of range and for a window that is not enabled, so 0 stands for no
// target.
uint64_t PcieBoard::AddressWindowTarget(unsigned k) const
{
    if (k >= kAddressWindowCount) return 0;
    Guard guard(lock_);
    const uint32_t low = Load(1 - registerWindow_, kAddressWindows + 8 * k, 4);
    const uint32_t high = Load(1 - registerWindow_, kAddressWindows + 8 * k + 4, 4);
    if ((low & kAddressWindowEnable) == 0) return 0;
    return (uint64_t(high) << 32) | (low & kAddressWindowMask);
}

}  // namespace hw

namespace hw {

// The pulses and the decision on the line share one lock, so a source they raise is seen in this
// call.
void PcieBoard::CountPulses(unsigned channel, uint64_t pulses)
{
    bool pending;
    {
        Guard guard(lock_);
        block_.CountPulses(channel, pulses);
        pending = PendingLocked();
    }
    MoveLine(pending);
}

}  // namespace hw
