// Requests to the second driver from simulated processes: a caller with its own process, a
// handle and block memory of its own, and the board's command log.
#pragma once

#include "Wdm2Fixture.h"

#include "DeviceControl.h"
#include "DeviceServices.h"
#include "IoctlCodes2.h"
#include "RequestBlocks2.h"
#include "UserProcess.h"

#include <cstring>

namespace wdm2_test {

using Transaction = hw::CommandBlock::Transaction;

inline Transaction Cmd(uint16_t command, std::vector<uint32_t> data = {}, std::vector<uint32_t> dataHigh = {})
{
    return Transaction{command, std::move(data), std::move(dataHigh)};
}

class Caller {
public:
    explicit Caller(bool is32Bit = false) : process_(is32Bit) {}

    NTSTATUS Open(const std::u16string& link) { return process_.Open(link, &handle_); }
    NTSTATUS Close() { return process_.Close(handle_); }
    ULONG Id() const { return process_.Id(); }
    host::UserProcess& Process() { return process_; }
    kernel::DeviceHandle Handle() const { return handle_; }

    // Sends Block in and out through this process's memory; the block that came back.
    template <typename Block>
    Block Send(ULONG code, const Block& in, NTSTATUS* status = nullptr, ULONG_PTR* bytes = nullptr)
    {
        auto* memory = static_cast<Block*>(process_.Alloc(sizeof(Block)));
        std::memcpy(memory, &in, sizeof(Block));
        ULONG_PTR returned = 0;
        const NTSTATUS result = process_.Control(handle_, code, memory, sizeof(Block), memory, sizeof(Block), &returned);
        if (status) *status = result;
        if (bytes) *bytes = returned;
        Block out;
        std::memcpy(&out, memory, sizeof(Block));
        return out;
    }

    // A process request naming Id (this process's own unless given); its status.
    ULONG Process(ULONG code, ULONG id = 0)
    {
        return Send(code, PROCESS_REQUEST2{id != 0 ? id : Id(), 0xDEADBEEF}).status;
    }
    ULONG Register() { return Process(IOCTL2_DEV_OPEN); }
    ULONG Release() { return Process(IOCTL2_DEV_CLOSE); }

private:
    host::UserProcess process_;
    kernel::DeviceHandle handle_ = nullptr;
};

class RequestTest : public Wdm2Test {
protected:
    // Boots the device and opens it from Callers new callers.
    size_t BootAndOpen(const host::DeviceSpec& deviceEntry, size_t callers = 1, bool is32Bit = false)
    {
        const size_t i = Boot(deviceEntry);
        EXPECT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
        link_ = Published(i).symbolicName;
        for (size_t n = 0; n < callers; ++n) AddCaller(is32Bit);
        return i;
    }
    Caller& AddCaller(bool is32Bit = false)
    {
        callers_.push_back(std::make_unique<Caller>(is32Bit));
        EXPECT_EQ(callers_.back()->Open(link_), STATUS_SUCCESS);
        return *callers_.back();
    }
    Caller& At(size_t n) { return *callers_.at(n); }

    // What the board's command interface saw since the last call.
    std::vector<Transaction> Commands(size_t i)
    {
        if (auto* pcie = dynamic_cast<hw::PcieBoard*>(Device(i).board))
            return pcie->WithBlock([](hw::CommandBlock& b) { return b.TakeCommands(); });
        return dynamic_cast<hw::PortBoard*>(Device(i).board)->WithBlock([](hw::CommandBlock& b) { return b.TakeCommands(); });
    }
    template <typename F>
    auto Block(size_t i, F use)
    {
        if (auto* pcie = dynamic_cast<hw::PcieBoard*>(Device(i).board)) return pcie->WithBlock(use);
        return dynamic_cast<hw::PortBoard*>(Device(i).board)->WithBlock(use);
    }

    // What the board's time since its last service brings (its timers' matches): a test on
    // virtual time calls it after advancing the clock.
    void ServiceBoard(size_t i)
    {
        if (auto* pcie = dynamic_cast<hw::PcieBoard*>(Device(i).board)) pcie->Service();
        else dynamic_cast<hw::PortBoard*>(Device(i).board)->Service();
    }

    void TearDown() override
    {
        callers_.clear();   // their handles close before the devices go
        Wdm2Test::TearDown();
    }

    std::u16string link_;
    std::vector<std::unique_ptr<Caller>> callers_;
};

inline std::ostream& operator<<(std::ostream& out, const Transaction& t)
{
    out << "{0x" << std::hex << t.command;
    for (auto d : t.data) out << " d=0x" << d;
    for (auto d : t.dataHigh) out << " dh=0x" << d;
    return out << "}" << std::dec;
}

}  // namespace wdm2_test

namespace hw {
inline std::ostream& operator<<(std::ostream& out, const CommandBlock::Transaction& t) { return wdm2_test::operator<<(out, t); }
}  // namespace hw
