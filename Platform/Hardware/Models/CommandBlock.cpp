#include "CommandBlock.h"

#include <utility>

namespace hw {

namespace {

constexpr uint16_t kRoute = 3;
constexpr uint16_t kFilter = 0x3002;
constexpr uint16_t kSetting = 0x8002;
constexpr uint16_t kRevision = 0xF001;

bool MakesBusy(uint16_t command) { return command == 0x8000 || command == 0x1000 || command == 0x6000; }

}  // namespace

CommandBlock::CommandBlock(uint16_t boardWord0, uint16_t boardWord1)
{
    Store(0, 2, boardWord0);
    Store(2, 2, boardWord1);
}

uint32_t CommandBlock::Load(uint32_t offset, unsigned width) const
{
    uint32_t value = 0;
    for (unsigned i = 0; i < width && offset + i < kBytes; ++i) value |= uint32_t(bytes_[offset + i]) << (8 * i);
    return value;
}

void CommandBlock::Store(uint32_t offset, unsigned width, uint32_t value)
{
    for (unsigned i = 0; i < width && offset + i < kBytes; ++i) bytes_[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t CommandBlock::Read(uint32_t offset, unsigned width)
{
    if (offset == kStatus) {
        ++statusReads_;
        uint32_t status = Load(offset, width) & ~kBusy;
        if (held_ || busyLeft_ > 0) {
            status |= kBusy;
            if (busyLeft_ > 0) --busyLeft_;
        }
        return status;
    }
    const uint16_t command = open_ ? log_.back().command : 0xFFFF;
    const Transaction* t = open_ ? &log_.back() : nullptr;
    if (offset == kData && t != nullptr) {
        if (command == kSetting) return setting_;
        if (command == kRevision) return revision_;
    }
    if (offset == kDataHigh && t != nullptr && command == kFilter && !t->data.empty()) {
        auto it = filters_.find(t->data.front());
        return it == filters_.end() ? 0 : it->second;
    }
    return Load(offset, width);
}

void CommandBlock::Write(uint32_t offset, unsigned width, uint32_t value)
{
    if (offset == kCommand && width == 2) {
        log_.push_back(Transaction{uint16_t(value), {}, {}});
        open_ = true;
        if (MakesBusy(uint16_t(value))) Busy();
        Store(offset, width, value);
        return;
    }
    if ((offset == kData || offset == kDataHigh) && open_) {
        Transaction& t = log_.back();
        if (offset == kData) {
            t.data.push_back(value);
            if (t.command == kSetting) {
                setting_ = value;
                Busy();
            }
        } else {
            t.dataHigh.push_back(value);
            if (t.command == kFilter && !t.data.empty()) filters_[t.data.front()] = value;
            if (t.command == kRoute && !t.data.empty()) routes_[uint16_t(t.data.front())] = uint16_t(value);
        }
    }
    Store(offset, width, value);
}

std::vector<CommandBlock::Transaction> CommandBlock::TakeCommands()
{
    std::vector<Transaction> taken = std::move(log_);
    log_.clear();
    open_ = false;
    return taken;
}

uint16_t CommandBlock::RouteOf(uint16_t destination) const
{
    auto it = routes_.find(destination);
    return it == routes_.end() ? 0 : it->second;
}

}  // namespace hw
