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
#pragma once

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

    // Test controls.
    void SetBusyReads(unsigned reads) { busyReads_ = reads; }   // status reads that show busy
    void HoldBusy(bool held) { held_ = held; }                  // busy for ever while held
    void SetRevisionValue(uint32_t value) { revision_ = value; }   // command 0xF001's answer
    uint64_t StatusReads() const { return statusReads_; }
    std::vector<Transaction> TakeCommands();
    uint16_t RouteOf(uint16_t destination) const;
    uint32_t Stored(uint32_t offset, unsigned width) const { return Load(offset, width); }
    void Store(uint32_t offset, unsigned width, uint32_t value);

private:
    uint32_t Load(uint32_t offset, unsigned width) const;
    void Busy() { busyLeft_ = busyReads_; }

    std::array<uint8_t, kBytes> bytes_{};
    std::vector<Transaction> log_;
    bool open_ = false;                          // a command was written since the last take
    unsigned busyReads_ = 2;
    unsigned busyLeft_ = 0;
    bool held_ = false;
    uint64_t statusReads_ = 0;
    uint32_t revision_ = 0;
    std::map<uint32_t, uint32_t> filters_;       // 0x3002: data-high per selector
    uint32_t setting_ = 0;                       // 0x8002
    std::map<uint16_t, uint16_t> routes_;        // command 3: destination -> source
};

}  // namespace hw
