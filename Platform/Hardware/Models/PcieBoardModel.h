// Behavioural model of the second driver's PCI Express boards (one model serves every row:
// the rows differ in their PCI device ID, which the device list gives in configuration space).
//
// Two memory windows. The register window carries, at kBlock, the board's register block (the
// command interface of CommandBlock.h): its vendor and device ID at kBlock + 4 and + 6
// (answered from configuration space, so the board has one identity), board word 0 (low byte
// board ID, high byte revision) and board word 1 (device revision and sub-revision) at kBlock
// and + 2. The other window carries the
// interrupt-control register (kInterruptControl), eight address-window pairs (kAddressWindows,
// 8 bytes apart: a BAR-like first register whose address bits outside the window mask read
// back as 0, and the high half of the host address) through which the board's engines reach
// host memory, and the engines' descriptor and control areas, kept as plain storage for the
// engines to come. Either window may be listed first ("swap" puts the register window second).
//
// Interrupts: the board's line is asserted while a unit of the register block has a source
// latched (CommandBlock.h) or the transfer interrupt (kTransferInterrupt bit 0, cleared by
// writing the bit back) is pending, and the interrupt-control register's low 16 bits are all
// set (the driver's preset; cleared at its stop, the line then drops). A test latches sources
// with Interrupt() and RaiseTransfer().
//
// Configuration space on creation: Command register 0x0407 (interrupt disable, bit 10, set) and
// dword 0x50 = 0x00010000, both writable; the device list sets the IDs and may change the rest.
//
// Board factory name "pcie"; argument words: "swap", "word0=N", "word1=N", "intctl=N" (the
// interrupt-control register's value at power-on, default 0).
#pragma once

#include "CommandBlock.h"
#include "PacedBoard.h"
#include "Hardware/Hardware.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hw {

class PcieBoard : public Board, public PacedBoard {
public:
    static constexpr uint64_t kBlock = 0xB000000;
    static constexpr uint64_t kVendorId = kBlock + 4;
    static constexpr uint64_t kDeviceId = kBlock + 6;
    static constexpr uint64_t kInterruptControl = 0x50;
    static constexpr uint64_t kAddressWindows = 0x1000;
    static constexpr unsigned kAddressWindowCount = 512;   // the driver's common buffers use 8
    static constexpr uint32_t kAddressWindowMask = 0xFFFFF000;   // 4 KB windows
    static constexpr uint32_t kAddressWindowEnable = 0x1;
    // The input engine (analog input) in the other window: a reset (control bit 2) completes
    // at once; command 1 sets status bit 5, command 2 clears status bit 6.
    static constexpr uint64_t kInputEngineControl = 0x6010000;
    static constexpr uint64_t kInputEngineStatus = 0x6020000;
    static constexpr uint64_t kInputEngineCommand = 0x6020004;
    // A pass (control bit 0) moves the byte count at kInputEngineBytes of board memory, 16-bit
    // words from the block's read position on, through address windows 0 to 3 (4 KB each) into
    // host memory; its status bit 0 clears when it is done, unless a test holds it.
    static constexpr uint64_t kInputEngineBytes = 0x6000048;
    // With a first descriptor written (kInputFirstDescriptor), control bit 0 follows the chain
    // of 64-byte descriptors from it instead (BRD-120): each moves its byte count (+0x08) of
    // board memory, read on from the block's read position, to host address +0x04 (window
    // number x 4 KB + offset in the window), up to the one marked last (+0x3C 0x40004000) or 255;
    // the hardware transfer count (kHardwareCount in the block) grows by the 32-bit words moved
    // and the transfer interrupt is raised. A chain started with control bit 3 as well (9, as
    // the data-ready service starts it; 1 moves once, as the end does) follows on: the board
    // memory's fill (the sample count a test stored, not one counted on the clock) drops by
    // the samples the chain moved, and while kDataReadyStep or more still wait the analog-input
    // unit's data-ready source (bit 26) latches again, as its mask allows, so a move that ended
    // early (at a page end of the caller's list) is followed by the next without anyone raising
    // it.
    static constexpr uint32_t kFollowOn = 0x8;
    static constexpr uint32_t kDataReadyStep = 512;
    static constexpr uint32_t kDataReadySource = 1u << 26;
    static constexpr uint64_t kInputFirstDescriptor = 0x6010004;
    // The board memory as the processor reads it (BRD-120), in the register window: a ring of
    // 8,192 16-bit slots, slot k holding the unread sample at the position that is k modulo
    // 8,192 (the engine's reads move on; a processor read takes nothing).
    static constexpr uint64_t kBoardMemory = 0x7000000;
    static constexpr uint64_t kBoardMemorySlots = 8192;
    static constexpr uint32_t kHardwareCount = 0x80;
    void HoldInputEngine(bool held)
    {
        Guard guard(lock_);
        engineHeld_ = held;
    }

    // The output engine (analog output), the input engine's twin: a pass (control bit 0) moves
    // the byte count at kOutputEngineBytes from host memory through address windows 4 to 7 into
    // the output memory (AoUnit::Take); its status bit 0 clears when done, unless a test holds
    // it. Abort, command 1 and command 2 answer as the input engine's do.
    static constexpr uint64_t kOutputEngineBytes = 0x8000048;
    static constexpr uint64_t kOutputEngineControl = 0x8010000;
    static constexpr uint64_t kOutputEngineStatus = 0x8020000;
    static constexpr uint64_t kOutputEngineCommand = 0x8020004;
    void HoldOutputEngine(bool held, unsigned after = 0)   // held once After more passes are done
    {
        Guard guard(lock_);
        outputHeld_ = held;
        outputPassesBeforeHold_ = after;
    }
    static constexpr uint64_t kTransferInterrupt = 0x6010010;
    // Latches the unit's sources its mask lets through, or the transfer interrupt, and moves the
    // line: true when anything latched.
    bool Interrupt(CommandBlock::Unit unit, uint32_t bits);
    // A channel of the counter/timer unit counts Pulses more (each latching what it raises).
    void CountPulses(unsigned channel, uint64_t pulses);
    void RaiseTransfer();
    // The board's time-driven work as of the clock (the counter/timer unit's counts, the output
    // unit's play, the input unit's count on its clock and their interrupt sources) without a
    // register access, the line following: true while a run plays or samples on the clock. A
    // test on virtual time calls it after advancing the clock; on the real clock a pacer does.
    bool Service() override;

    struct Options {
        bool registerWindowSecond = false;
        uint16_t boardWord0 = 0;
        uint16_t boardWord1 = 0;
        uint32_t interruptControl = 0;
        // Sampling on the clock (CommandBlock::SetSampling): the row's sampling ticks per
        // microsecond and its board memory in samples; 0 ticks leaves the count to the test.
        uint32_t ticksPerMicrosecond = 0;
        uint32_t memorySamples = 134'217'728;
    };
    explicit PcieBoard(const Options& options);
    static Options ParseOptions(std::string_view args);   // std::invalid_argument on unknown words

    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override;
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override;
    uint32_t MemRead(unsigned window, uint64_t offset, unsigned width) override;
    void MemWrite(unsigned window, uint64_t offset, unsigned width, uint32_t value) override;

    unsigned RegisterWindow() const { return registerWindow_; }
    // The register block, under the board's lock: Use(block) runs with it.
    template <typename F>
    auto WithBlock(F use)
    {
        Guard guard(lock_);
        return use(block_);
    }
    uint32_t InterruptControl() const;
    // Host (logical) address window k leads to; 0 while it is not enabled.
    uint64_t AddressWindowTarget(unsigned k) const;

private:
    // Register accesses come from request threads and the interrupt path; each is short.
    class Guard {
    public:
        explicit Guard(std::atomic_flag& flag) : flag_(flag)
        {
            while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
        }
        ~Guard() { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag& flag_;
    };
    uint32_t BoardMemoryLocked(uint64_t byteOffset, unsigned width) const;   // under lock_
    uint32_t Load(unsigned window, uint64_t offset, unsigned width) const;   // under lock_
    void Store(unsigned window, uint64_t offset, unsigned width, uint32_t value);   // under lock_
    void StoreCells(unsigned window, uint64_t offset, unsigned width, uint32_t value);
    // The other window's interrupt-control and transfer-interrupt registers as Store left them:
    // the line's level is read at every access, and the cells are a page lookup each.
    uint32_t lineControl_ = 0;
    uint32_t transferBits_ = 0;

    void InputPass();   // under lock_
    void OutputPass();  // under lock_
    std::array<uint16_t, 4 * 4096 / 2> passWords_;   // an output pass's words (four 4 KB windows), under lock_
    bool outputHeld_ = false;
    unsigned outputPassesBeforeHold_ = 0;
    void ChainPass(uint32_t first, bool followOn);   // under lock_
    void WriteLocked(unsigned window, uint64_t offset, unsigned width, uint32_t value);
    bool PendingLocked() const;   // the line's level, under lock_
    void MoveLine(bool pending);  // without lock_: the line follows the board
    mutable std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
    bool engineHeld_ = false;
    unsigned registerWindow_;
    CommandBlock block_;
    // A window's registers: 4 KB pages of dwords made at the first store into them and found by
    // their number, for the offsets the board's registers lie at (up to kPagedBytes; a hashed
    // lookup per access cost more than the rest of the model's access). Offsets above: a map.
    struct Cells {
        static constexpr uint64_t kPageBytes = 4096;
        static constexpr uint64_t kPagedBytes = uint64_t(1) << 28;
        using Page = std::array<uint32_t, kPageBytes / 4>;
        std::vector<std::unique_ptr<Page>> pages;
        std::unordered_map<uint64_t, uint32_t> far;   // by dword-aligned offset
        uint32_t Get(uint64_t aligned) const;          // 0 where nothing was stored
        uint32_t& At(uint64_t aligned);
    };
    Cells cells_[2];
};

}  // namespace hw
