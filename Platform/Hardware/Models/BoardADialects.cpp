// Front-ends of the class-A board models: the port map of each register dialect decoded into
// core operations, and the board factory names.
#include "BoardAModel.h"
#include "Hardware/BoardFactory.h"
#include "Hardware/Clock.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace hw {

namespace {

// Dialect E index registers the model acts on.
constexpr uint8_t kSequence = 2, kFifoReset = 17, kWritePosition = 18, kStartPosition = 19, kStopPosition = 20,
                  kUnitReset = 22, kAiStop = 23, kIntMask = 26, kIntStatus = 27, kIntAck = 28, kSwitches = 36,
                  kAoHandshake = 37;
// Dialect P.
constexpr uint8_t kPUnitReset = 0, kPAiMode = 1, kPSamplingClock = 2, kPAiStop = 4, kPFifoReset = 5;

// One list serves ReadE and ReadCommandBoard, so it mixes model codes of several dialects. Models
// outside it read all ones at offset 28.
bool HasInfoAt28(uint16_t m)
{
    return (m >= 4 && m <= 9) || (m >= 16 && m <= 19) || (m >= 31 && m <= 34) || (m >= 500 && m <= 503);
}

}  // namespace

// The number of bytes a register passes through the byte-wide data port. IndexData uses it to tell
// when the last byte has arrived, and IndexRead to tell when to latch again. 0 marks a register
// without data here: writes to it are dropped and reads of it do not advance the byte position.
unsigned BoardAModel::RegisterWidth(uint8_t index) const
{
    if (dialect_ == Dialect::P) {
        switch (index) {
        case 1: return 2;
        case 2: return 3;
        case 3: return 2;
        default: return 0;
        }
    }
    switch (index) {
    case 0: case 1: case 2: case 3: case 5: case 8: case 26: case 27: case 28: return 2;
    case 4: case 6: case 9: return 4;
    case 11: case 12: case 14: case 18: case 19: case 20: return 3;
    case 25: case 36: case 37: return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Index registers (E, P).

void BoardAModel::IndexAction(uint8_t index)
{
    // Selecting a register is itself the command for resets and stops, so this runs on the index
    // write, before any data. The same number means different things in the two dialects (5 resets
    // P's FIFO but is a plain two-byte register on E), so each test names its dialect.
    const bool p = dialect_ == Dialect::P;
    if ((!p && (index == kFifoReset || index == kUnitReset)) || (p && (index == kPFifoReset || index == kPUnitReset))) {
        fifo_.clear();
        if (!p) ResetMemoryPositions();
        if (p) status_ &= ~0x08u;   // P's overflow stays until its FIFO is reset
    }
    if ((!p && (index == kAiStop || index == kUnitReset)) || (p && (index == kPAiStop || index == kPUnitReset))) StopRun();
    // P keeps its interrupt enables in the AI mode register; its AI stop disables them until
    // the next mode write, so that samples left in the FIFO raise nothing.
    if (p && (index == kPAiStop || index == kPUnitReset)) enabled_ = 0;
    // A unit reset passes through all the steps above as well: it empties the FIFO, stops the run
    // and then clears the interrupt state. A FIFO reset alone leaves the enables as they are.
    if ((!p && index == kUnitReset) || (p && index == kPUnitReset)) ResetInterrupts();
}

// The driver initialises its mask shadow after a unit reset as after power-on, without
// writing the mask: enables kept across the reset would hold the line for a source the driver
// believes masked, and a status latched before it would fire at the next enable.
void BoardAModel::ResetInterrupts()
{
    enabled_ = 0;
    status_ = 0;
}

// Bytes arrive low first, and a register acts only when its last one is in. Writing 0xFE and then
// 0xFF to E's interrupt mask stores 0xFFFE and enables source 0 alone; after the first byte
// nothing has changed yet.
void BoardAModel::IndexData(uint32_t value)
{
    const unsigned width = RegisterWidth(index_);
    if (width == 0 || index_ >= regs_.size()) return;
    const unsigned shift = 8 * dataByte_;
    // Replaces one byte and keeps the others, so until the write is complete the stored register
    // mixes new low bytes with old high ones.
    regs_[index_] = (regs_[index_] & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
    if (++dataByte_ < width) return;
    dataByte_ = 0;
    const uint32_t reg = regs_[index_];
    if (dialect_ == Dialect::P) {
        // The mode register's second byte holds P's interrupt mask, where a set bit disables: mode
        // 0x0601 gives ~6 & 7 = 1, so only source 0 is enabled.
        if (index_ == kPAiMode) enabled_ = ~(reg >> 8) & 0x7;
        // The register counts 100 ns ticks less one: 99 gives a period of 10,000 ns.
        if (index_ == kPSamplingClock) aiPeriodNs_ = (uint64_t(reg & 0xFFFFFF) + 1) * 100;
        return;
    }
    switch (index_) {
    // The low byte picks the entry and the high byte is its content: 0x0502 puts 5 in entry 2.
    case kSequence: sequence_[reg & 0xFF] = static_cast<uint8_t>(reg >> 8); break;
    // The modulo keeps the start inside the memory whatever 24-bit value is written.
    case kStartPosition: startPosition_ = (reg & 0xFFFFFF) % memorySize_; break;
    case kIntMask: enabled_ = ~reg & 0xFFFF; break;
    // Bits written as one are acknowledged; zeros leave their sources latched.
    case kIntAck: status_ &= ~reg; break;
    default: break;
    }
}

// Returns one byte of the selected register, low byte first. The whole value is latched at byte 0,
// so a position that moves between the byte reads cannot give a mix of two values. The byte
// position is shared with IndexData, so a caller should select the index again before changing
// from writing to reading.
uint32_t BoardAModel::IndexRead()
{
    if (dataByte_ == 0) {
        switch (index_) {
        case kWritePosition:
            readLatch_ = writePosition_;
            if (inconsistentReads_ != 0) {
                // Backwards and forwards by 64: no three reads in a row agree.
                readLatch_ = (inconsistentReads_ % 2 != 0 ? writePosition_ + 64 : writePosition_) & 0xFFFFFF;
                --inconsistentReads_;
            }
            break;
        case kStartPosition: readLatch_ = startPosition_; break;
        case kStopPosition: readLatch_ = regs_[kStopPosition] & 0xFFFFFF; break;
        case kIntStatus: readLatch_ = status_ & 0xFFFF; break;
        case kSwitches: readLatch_ = switches_; break;
        case kAoHandshake: readLatch_ = regs_[kAoHandshake]; break;
        default: readLatch_ = 0; break;
        }
    }
    const uint32_t value = (readLatch_ >> (8 * dataByte_)) & 0xFF;
    const unsigned width = RegisterWidth(index_);
    // After the last byte the position wraps to 0, and the next read takes a fresh latch without a
    // new index write.
    if (width != 0 && ++dataByte_ >= width) dataByte_ = 0;
    return value;
}

// ---------------------------------------------------------------------------------------
// Dialects E and P.

uint32_t BoardAModel::ReadE(uint32_t offset, unsigned width)
{
    const bool p = dialect_ == Dialect::P;
    switch (offset) {
    // A read takes a whole sample from the FIFO whatever its width; a byte read gives the low byte
    // and the high one is gone.
    case 0: return width == 1 ? PopFifo() & 0xFF : PopFifo();
    case 2: {
        uint32_t status = FifoNotEmpty() ? 0x02 : 0;
        if (!p && FifoNotEmpty()) status |= 0x10;   // conversion done
        if (!p && (stuck_ & kStuckConversion) != 0) status |= 0x81;   // a hung scan still runs, its memory busy
        if (!p && (sampling_ || awaitingEdge_)) status |= 0x81;
        // P passes on latched bits 1, 3 and 4 of status_; bit 1 also shows whenever the FIFO holds
        // samples.
        if (p) status |= status_ & 0x1A;
        if (p && (sampling_ || awaitingEdge_)) status |= 0x01;
        return status;
    }
    case 3: return DigitalIn() & 0x0F;
    case 7: return IndexRead();
    case 28: return !p && HasInfoAt28(model_) ? info_ : 0xFFFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

void BoardAModel::WriteE(uint32_t offset, unsigned width, uint32_t value)
{
    const bool p = dialect_ == Dialect::P;
    switch (offset) {
    case 2: {
        // One write both selects a channel and starts a scan: the AI mode says which. An
        // armed unit starts its run instead.
        const bool several = p ? (regs_[kPAiMode] & 0x1) != 0 : (regs_[0] & 0x80) != 0;
        // On P the value is a channel or a count less one, depending on the mode: 3 scans channels
        // as a block of four when mode bit 0 is set, and converts channel 3 alone when it is
        // clear.
        if (!p) StartMemoryRun(static_cast<uint8_t>(value));
        else if (Armed()) StartRun((value & 0xFF) + 1, several, static_cast<uint8_t>(value));
        else if (several) ConvertScan((value & 0xFF) + 1, !p);
        else Convert(value & 0xFF);
        break;
    }
    case 3: do_ = value & 0xFF; break;
    case 4:
        // The output write takes effect only while bit 3 of register 37 is set; otherwise the
        // value is dropped.
        if (!p && (regs_[kAoHandshake] & 0x08) != 0) LatchAo(0, static_cast<uint16_t>(value));
        break;
    case 6:
        index_ = static_cast<uint8_t>(value);
        // Restarting at byte 0 drops a half-finished transfer, so the next data access begins with
        // the new register's low byte.
        dataByte_ = 0;
        IndexAction(index_);
        break;
    case 7: IndexData(value); break;
    case 8:
        // P's output word may come as one 16-bit write or as two bytes in either order: 0x34 at
        // offset 8 and 0x12 at offset 9 make 0x1234. Nothing reaches an output until the write to
        // offset 10.
        if (p) aoData_ = width == 1 ? static_cast<uint16_t>((aoData_ & 0xFF00) | (value & 0xFF)) : static_cast<uint16_t>(value);
        break;
    case 9:
        if (p) aoData_ = static_cast<uint16_t>((aoData_ & 0x00FF) | (value & 0xFF) << 8);
        break;
    case 10:
        if (p) {
            // The value is a channel mask, so one write puts the same word on several outputs:
            // 0x05 latches channels 0 and 2.
            for (unsigned ch = 0; ch < 8; ++ch) {
                if ((value & (1u << ch)) != 0) LatchAo(ch, aoData_);
            }
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Dialects Q and O: command +8, data +12..+15.

uint32_t BoardAModel::ReadCommandBoard(uint32_t offset, unsigned width)
{
    const bool o = dialect_ == Dialect::O;
    switch (offset) {
    case 0: return o ? 0xFFFFFFFF : (width == 1 ? PopFifo() & 0xFF : PopFifo());
    case 5: return !o && (model_ == 4 || model_ == 5) ? DigitalIn() & 0x0F : 0xFF;
    case 6: {
        // Only bits 1, 2, 3 and 5 come from the latched status; the busy and FIFO bits added below
        // are worked out anew at each read.
        uint32_t status = status_ & 0x2E;
        if (o) {
            // 503's ready bit (2) is its FIFO's request for data, raised by a test until
            // the output is paced.
            if (outputBusy_.Read((stuck_ & kStuckOutput) != 0)) status |= 0x01;
            if (AoWantsData()) status |= model_ == 503 ? 0x06 : 0x02;
        } else {
            if (FifoNotEmpty()) status |= 0x02;
            if (sampling_ || awaitingEdge_) status |= 0x01;
            if (model_ == 6) {
                if (converterBusy_.Read((stuck_ & kStuckConverter) != 0)) status |= 0x40;
                if (commandBusy_.Read((stuck_ & kStuckCommand) != 0)) status |= 0x80;
            }
        }
        return status;
    }
    // Latched bits 10 and 11 appear here as bits 2 and 3. A write to offset 7 shifts them back up
    // to clear them, so the two masks must stay in step.
    case 7: return (status_ >> 8) & 0x0C;
    case 12: return answer_;
    case 28: return HasInfoAt28(model_) ? info_ : 0xFFFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

// Command boards work in transactions: the byte at offset 8 opens a command, and offsets 12 to 15
// carry its data. Commands without data act in the switch below, while those with data wait for
// CommandData. Some numbers mean different things by dialect or model, so most cases check which
// board this is.
void BoardAModel::WriteCommandBoard(uint32_t offset, unsigned width, uint32_t value)
{
    const bool o = dialect_ == Dialect::O;
    switch (offset) {
    case 0:
        // In clock mode a sample joins the paced output. Otherwise it is staged with the channel
        // chosen through offset 4, so the channel has to be written first, and command 3 puts the
        // staged samples out together.
        if (o && AoClockMode()) {
            AoAppend(static_cast<uint16_t>(value));
        } else if (o) {
            staged_.emplace_back(static_cast<uint8_t>(aoChannel_ & 0x3F), static_cast<uint16_t>(value));
            outputBusy_.polls = busyPolls_;
        }
        break;
    case 4:
        if (o) {
            aoChannel_ = static_cast<uint8_t>(value);
        } else if (Armed()) {
            // The value is the last channel, so 7 asks for eight channels.
            StartRun((value & 0xFF) + 1, (modeByte_ & 0x4) != 0, static_cast<uint8_t>(value));
        } else if ((modeByte_ & 0x4) != 0) {
            ConvertScan((value & 0xFF) + 1, false);   // a block of channels 0 to n - 1
        } else {
            Convert(value & 0xFF);
        }
        break;
    case 5:
        if (!o || model_ == 503) do_ = value & 0xFF;
        break;
    case 6:
        // Acknowledge: 500 to 502 clear every source at once, the others the bits written.
        // Model 6 also resets its FIFO with bit 2.
        if (o && model_ != 503) status_ &= ~0xFFu;
        else status_ &= ~(value & 0x3C);
        if (model_ == 6 && (value & 0x04) != 0) fifo_.clear();
        break;
    case 7: status_ &= ~((value & 0x0C) << 8); break;
    case 8: {
        command_ = static_cast<uint8_t>(value);
        // Clearing the data bytes keeps the previous command's operands out of this one, which
        // matters where ClockCount joins all four.
        commandData_ = {};
        switch (command_) {
        case 0:
            fifo_.clear();
            staged_.clear();
            StopRun();
            ResetInterrupts();
            edgeArmed_ = false;
            aoRunning_ = false;
            aoFifo_.clear();
            // The paced output hands samples to channels in turn, so emptying its FIFO must also
            // restart the turn; otherwise the next sample would land on the channel where the old
            // data broke off.
            aoNextChannel_ = 0;
            break;
        case 5:
            if (o) {
                aoRunning_ = true;
                // The first scan is made due now, before the catch-up call, which would otherwise
                // work from the due time of an earlier run.
                nextAoNs_ = Clock::NowNs();
                CatchupLocked();   // the first scan at the start
            }
            break;
        case 6:
            if (o) aoRunning_ = false;
            break;
        case 8:
            if (!o) edgeArmed_ = true;
            break;
        case 9:
            if (!o) edgeArmed_ = false;
            break;
        case 10:
            if (model_ == 6) StopRun();
            break;
        case 11:
            if (model_ == 7) StopRun();
            break;
        case 3:
            if (o) {
                // Samples are latched in the order they were written, so of two for one channel
                // the later one stays on the output.
                for (const auto& [channel, sample] : staged_) LatchAo(channel, sample);
                staged_.clear();
            }
            break;
        case 12:
            if (model_ == 7) fifo_.clear();
            break;
        case 13:
            if (model_ == 503) {
                staged_.clear();
                aoFifo_.clear();
                aoNextChannel_ = 0;
            }
            break;
        case 14:
            if (model_ == 6) {
                // This command takes no data, so its answer is formed at once; command 13 has to
                // wait for its word in CommandData. Both leave it in answer_, read at offset 12.
                answer_ = SampleOf(4);
                commandBusy_.polls = busyPolls_;
            }
            break;
        default: break;
        }
        break;
    }
    case 12:
    case 13:
    case 14:
    case 15: CommandData(offset, width, value); break;
    default: break;
    }
}

// The two data words of a clock command (+12 low, +14 high).
uint32_t BoardAModel::ClockCount() const
{
    // The bytes are joined low first. The top one is widened to unsigned before the shift, because
    // as an int a value of 0x80 or more would run into the sign bit.
    return commandData_[0] | commandData_[1] << 8 | commandData_[2] << 16 | uint32_t(commandData_[3]) << 24;
}

// One data access after a command; the command acts when its last datum arrives.
void BoardAModel::CommandData(uint32_t offset, unsigned width, uint32_t value)
{
    const unsigned at = offset - 12;
    // An access may cover several bytes: a 16-bit write at offset 14 fills bytes 2 and 3. The
    // second bound stops a wide access near the end from running past the array.
    for (unsigned i = 0; i < width && at + i < commandData_.size(); ++i) commandData_[at + i] = static_cast<uint8_t>(value >> (8 * i));
    const uint32_t word0 = commandData_[0] | commandData_[1] << 8;
    const bool o = dialect_ == Dialect::O;
    switch (command_) {
    case 1:
        if (offset == 12) {
            modeByte_ = static_cast<uint8_t>(value);
            // On Q a mode byte after which the unit is not armed also ends a run in progress.
            if (!o && !Armed()) StopRun();
        }
        break;
    case 3:
        // The write at offset 14 completes the count, so the low word at 12 has to come first.
        // Units are 250 ns: a count of 3999 gives 1,000,000 ns.
        if (!o && offset == 14) aiPeriodNs_ = (uint64_t(ClockCount()) + 1) * 250;
        break;
    case 4:
        // Q's mask takes effect with the write at offset 13, after its low byte at 12, whereas O's
        // under command 7 acts on the write at 12. Set bits disable in both.
        if (!o && offset == 13) enabled_ = ~(commandData_[0] | commandData_[1] << 8) & 0xFFFF;
        if (o && offset == 14) aoPeriodNs_ = (uint64_t(ClockCount()) + 1) * 250;
        break;
    case 7:
        if (o && offset == 12) enabled_ = ~word0 & 0xFFFF;
        break;
    case 14:
        if (model_ == 503 && offset == 12) {
            // A new refill count also restarts the channel order, so the refill begins with
            // channel 0.
            refillCount_ = static_cast<uint8_t>(value);
            aoNextChannel_ = 0;
        }
        break;
    case 12:
        // The write at 12 records the word, and only the one at 14 makes the converter busy.
        if (model_ == 6 && offset == 12) {
            converterCommands_.push_back(static_cast<uint16_t>(value));
        } else if (model_ == 6 && offset == 14) {
            converterBusy_.polls = busyPolls_;
        }
        break;
    case 13:
        if (model_ == 6 && offset == 12) {
            // The answer echoes the query, so a test can tell which register was asked for: 0x0005
            // gives 0x1005.
            answer_ = static_cast<uint16_t>(0x1000 + word0);   // the converter's register, as queried
            commandBusy_.polls = busyPolls_;
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Dialect R.

uint32_t BoardAModel::ReadR(uint32_t offset, unsigned width)
{
    (void)width;
    switch (offset) {
    case 0: return rData_;
    case 1:
        // Conversion done reads clear for a few reads after the select, then set.
        if (!rReady_ || convDone_.Read(false)) return 0;
        return 0x40;
    case 4: return DigitalIn() & 0xFF;
    case 6: return adjustBusy_.Read((stuck_ & kStuckAdjust) != 0) ? 0x20 : 0;
    case 12: return info_;
    default: return 0xFFFFFFFF;
    }
}

void BoardAModel::WriteR(uint32_t offset, unsigned width, uint32_t value)
{
    (void)width;
    switch (offset) {
    case 0:
        // Cleared before the conversion so that an earlier result no longer counts as done. 0x85
        // converts channel 5; a value without bit 7 only clears the flag.
        rReady_ = false;
        if ((value & 0x80) != 0) Convert(value & 0x7F);
        break;
    case 5: do_ = value & 0xFF; break;
    case 6:
        trimSteps_.push_back(static_cast<uint8_t>(value));
        adjustBusy_.polls = busyPolls_;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Models by code.

std::unique_ptr<BoardAModel> MakeBoardA(uint16_t m)
{
    using D = BoardAModel::Dialect;
    // The ranges of the dialects do not overlap, so the order of these tests does not matter. An
    // unknown code gives a null pointer, which Create turns into an exception.
    if (m <= 3 || m == 8 || m == 9 || (m >= 16 && m <= 19) || m == 24 || m == 25 || (m >= 31 && m <= 34) ||
        (m >= 2000 && m <= 2003)) {
        return std::make_unique<BoardAModel>(m, D::E);
    }
    if (m >= 4 && m <= 7) return std::make_unique<BoardAModel>(m, D::Q);
    if (m == 200 || m == 201) return std::make_unique<BoardAModel>(m, D::R);
    if (m >= 500 && m <= 503) return std::make_unique<BoardAModel>(m, D::O);
    if (m == 1000) return std::make_unique<BoardAModel>(m, D::P);
    return nullptr;
}

namespace {

// Accepts decimal or 0x-prefixed hexadecimal and throws unless the whole text is a number that
// fits 32 bits. "12abc" is refused, "010" is ten, and a bare "0x" fails because it is too short to
// count as a prefix.
uint32_t ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw std::invalid_argument("not a number: " + std::string(text));
    }
    return value;
}

// The argument text: the model code (empty gives the dialect's first model), then
// "switches=N", "info=N", "loopback", "ao-cable=NAME" and "ai-cable=NAME".
std::unique_ptr<Board> Create(std::string_view args, uint16_t fallback, BoardAModel::Dialect dialect)
{
    uint16_t model = fallback;
    uint8_t switches = 0;
    uint32_t info = 0;
    bool loopBack = false;
    std::string aoCable, aiCable;
    bool first = true;
    while (!args.empty()) {
        const size_t start = args.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        args.remove_prefix(start);
        const size_t end = args.find_first_of(" \t");
        const std::string_view word = args.substr(0, end);
        // On the last word the end is npos: substr has already taken the rest, and removing the
        // full size ends the loop.
        args.remove_prefix(end == std::string_view::npos ? args.size() : end);
        if (word.starts_with("switches=")) {
            switches = static_cast<uint8_t>(ParseNumber(word.substr(9)));
        } else if (word.starts_with("info=")) {
            info = ParseNumber(word.substr(5));
        } else if (word == "loopback") {
            loopBack = true;
        } else if (word.starts_with("ao-cable=") && word.size() > 9) {
            // A cable option without a name does not match here and falls through to the last
            // branches, where it throws.
            aoCable = word.substr(9);
        } else if (word.starts_with("ai-cable=") && word.size() > 9) {
            aiCable = word.substr(9);
        } else if (first) {
            // The model code is accepted only as the first word: "5 switches=3" works, while
            // "switches=3 5" is refused as an unknown word.
            const uint32_t code = ParseNumber(word);
            if (code > 0xFFFF) throw std::invalid_argument("model code out of range");
            model = static_cast<uint16_t>(code);
        } else {
            throw std::invalid_argument("unknown word: " + std::string(word));
        }
        first = false;
    }
    auto board = MakeBoardA(model);
    // A code that exists but belongs to another dialect is refused too, such as 200 under
    // "classa-q".
    if (!board || board->GetDialect() != dialect) {
        throw std::invalid_argument("model " + std::to_string(model) + " is not of this class-A dialect");
    }
    board->SetSwitches(switches);
    board->SetInfoRegister(info);
    board->SetLoopBack(loopBack);
    board->PlugCables(aoCable, aiCable);
    return board;
}

// The fallback code in each of these lines must be one that MakeBoardA maps to the same dialect;
// otherwise creating a board with no arguments would throw.
const BoardRegistrar kERegistrar("classa-e", [](std::string_view a) { return Create(a, 0, BoardAModel::Dialect::E); });
const BoardRegistrar kQRegistrar("classa-q", [](std::string_view a) { return Create(a, 4, BoardAModel::Dialect::Q); });
const BoardRegistrar kRRegistrar("classa-r", [](std::string_view a) { return Create(a, 200, BoardAModel::Dialect::R); });
const BoardRegistrar kORegistrar("classa-o", [](std::string_view a) { return Create(a, 500, BoardAModel::Dialect::O); });
const BoardRegistrar kPRegistrar("classa-p", [](std::string_view a) { return Create(a, 1000, BoardAModel::Dialect::P); });

}  // namespace

}  // namespace hw
