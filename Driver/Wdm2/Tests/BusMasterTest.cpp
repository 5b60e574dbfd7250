// The PCI port board's bus-master module: the transfer mode and packets the registry and the
// granted map registers decide at start; the user-buffer transfer from the direct request
// through the set-up (adapter channel, list, descriptors) to the start, a cancel refused while
// the channel runs and the end that completes the request once; a request cancelled while kept;
// packet mode's copy at the release, never past the caller's buffer; the transfer counter's
// laps; a start of a channel never set up.

#include "RequestFixture.h"

#include "AiModule.h"
#include "AiRequestBlocks2.h"
#include "BusMaster2.h"
#include "EventRequestBlocks2.h"

#include <cstring>

namespace {

using namespace wdm2_test;

constexpr uint32_t kRunControl = 0x20;
constexpr uint32_t kStatus = 0x2C;

// The port board's input word k since its channel started: samples 2k and 2k + 1.
ULONG BoardWord(ULONG k)
{
    return ULONG(hw::CommandBlock::MemoryWord(2ull * k)) | ULONG(hw::CommandBlock::MemoryWord(2ull * k + 1)) << 16;
}

class BusMasterTest : public RequestTest {
protected:
    static void SeedDword(const std::u16string& name, ULONG value)
    {
        kernel::RegistryValue v{name, REG_DWORD, std::vector<uint8_t>(4)};
        std::memcpy(v.data.data(), &value, 4);
        kernel::RegistrySetValue(u"\\Registry\\Machine\\Software\\Marvid\\RYN\\WDM\\" + DeviceNameOf(0), v);
    }
    size_t Open(host::DeviceSpec deviceEntry = PortSpec())
    {
        const size_t i = BootAndOpen(deviceEntry);
        EXPECT_EQ(At(0).Register(), 0u);
        return i;
    }
    BM_CONTEXT2& Bm(size_t i) { return Ext(i)->board.bm; }
    hw::PortBoard& Port(size_t i) { return BoardOf<hw::PortBoard>(i); }
    std::unique_ptr<kernel::Overlapped> Hold(ULONG bytes, ULONG** buffer, ULONG guard = 64)
    {
        auto* memory = static_cast<ULONG*>(At(0).Process().Alloc(bytes + guard));
        std::memset(memory, 0x5A, bytes + guard);
        *buffer = memory;
        auto* block = static_cast<AI_ST_REQUEST2*>(At(0).Process().Alloc(sizeof(AI_ST_REQUEST2)));
        return At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AI_BM_TRANSFER, block, sizeof *block, memory, bytes);
    }
    ULONG SetTransferData(ULONG items, const void* buffer)
    {
        return At(0)
            .Send(IOCTL2_AI_SET_TRANSFER_DATA, AI_TRANSFER_DATA_REQUEST2{items, 0, ULONGLONG(ULONG_PTR(buffer)), 7, 0xDEAD})
            .status;
    }
    ULONG Cancel() { return At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status; }
    // A whole transfer of `items` samples after whatever ended the last one: its first samples
    // reach the program's buffer.
    void ExpectTheNextTransferMovesData(size_t i, ULONG items)
    {
        ULONG* buffer = nullptr;
        auto next = Hold(items * 4, &buffer);
        ASSERT_EQ(SetTransferData(items, buffer), 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
        EXPECT_EQ(Port(i).Acquire(10), 10u) << "the next transfer moves data";
        ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Cancel(), 0u);
        ASSERT_TRUE(next->Wait());
        EXPECT_EQ(buffer[9], BoardWord(9));
    }
};

TEST_F(BusMasterTest, TheRegistryAndTheGrantedMapRegistersChooseTheTransferModeAndPackets)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, ULONG>> values;
        ULONG mapRegisters;   // 0: as the machine grants (more than 512)
        ULONG transferMode;
        ULONG inPackets, inSize, outPackets;
    };
    const Case cases[] = {
        {"no key, many map registers", {}, 0, 0, 0, 0, 0},
        {"mode 1, many map registers", {{u"BmTransferMode", 1}}, 0, 0, 0, 0, 0},
        {"mode 1, 513 map registers", {{u"BmTransferMode", 1}}, 513, 0, 0, 0, 0},
        {"mode 2 counts as 0", {{u"BmTransferMode", 2}}, 512, 0, 0, 0, 0},
        {"mode 1, defaults", {{u"BmTransferMode", 1}}, 512, 1, 10, 102'400, 10},
        {"700 packets of the default size", {{u"BmTransferMode", 1}, {u"BmInBufPacketNum", 700}}, 512, 1, 655, 102'400, 10},
        {"a product that wraps 32 bits",
         {{u"BmTransferMode", 1}, {u"BmInBufPacketNum", 65'536}, {u"BmInBufPacketSize", 65'536}}, 512, 1, 655, 102'400, 10},
        {"a size in whole pages", {{u"BmTransferMode", 1}, {u"BmInBufPacketSize", 5'000}, {u"BmOutBufPacketNum", 0}}, 512, 1, 10,
         4'096, 0},
        {"no input packets", {{u"BmTransferMode", 1}, {u"BmInBufPacketNum", 0}}, 512, 1, 0, 0, 10},
        {"size 0 takes the default", {{u"BmTransferMode", 1}, {u"BmInBufPacketSize", 0}}, 512, 1, 10, 102'400, 10},
        {"all ones", {{u"BmTransferMode", 1}, {u"BmInBufPacketNum", 0xFFFFFFFF}, {u"BmInBufPacketSize", 0xFFFFFFFF}}, 512, 1, 655,
         102'400, 10},
        {"one packet of all ones", {{u"BmTransferMode", 1}, {u"BmInBufPacketNum", 1}, {u"BmOutBufPacketSize", 0xFFFFFFFF}}, 512,
         1, 1, 102'400, 655},
        {"a count that wraps a product to a small one",
         {{u"BmTransferMode", 1}, {u"BmInBufPacketNum", 0x100001}, {u"BmInBufPacketSize", 0x1000}}, 512, 1, 655, 102'400, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callers_.clear();
        kernel::RegistryClear();
        for (const auto& [name, value] : c.values) SeedDword(name, value);
        host::DeviceSpec deviceEntry = PortSpec();
        deviceEntry.mapRegisters = c.mapRegisters;
        const size_t i = Open(deviceEntry);
        const BM_CONTEXT2& bm = Bm(i);
        EXPECT_EQ(Ext(i)->initError, 0u);
        EXPECT_EQ(bm.transferMode, c.transferMode);
        EXPECT_EQ(bm.packetModeAllowed, c.mapRegisters != 0 && c.mapRegisters <= 512 ? 1u : 0u);
        EXPECT_EQ(bm.channel1.packetCount, c.inPackets);
        if (c.inPackets != 0) {
            EXPECT_EQ(bm.channel1.packetSize, c.inSize);
        }
        EXPECT_EQ(bm.channel2.packetCount, c.outPackets);
        callers_.clear();
        host_->Remove(i);   // packets, tables and the adapter go: the leak checks see it
        EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().adapters, 0u);
    }
}

// The port board's start when the machine refuses: no adapter for the module, or no pool for
// packet mode's table. The device comes up with the error every request then answers; a
// buffer handed over is not held; the removal leaves nothing, and a start that is granted
// sets the module up as before.
TEST_F(BusMasterTest, AnAdapterOrPacketTableRefusedAtStartGivesTheInitErrorAndHoldsNothing)
{
    struct Case {
        const char* name;
        kernel::Fault fault;
        bool packetMode;
        ULONG initError;
    };
    const Case cases[] = {
        {"no adapter", kernel::Fault::DmaAdapter, false, DEV2ERR_NOT_SUPPORTED},
        {"no pool for the packet table", kernel::Fault::PoolAllocation, true, DEV2ERR_REGISTRY_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callers_.clear();
        kernel::RegistryClear();
        host::DeviceSpec deviceEntry = PortSpec();
        if (c.packetMode) {
            SeedDword(u"BmTransferMode", 1);
            deviceEntry.mapRegisters = 512;
        }
        // The pool refusal is aimed at the table: the packet table's tag only.
        if (c.fault == kernel::Fault::PoolAllocation) kernel::FailNextPoolWithTag(BM_POOL_TAG);
        else kernel::FailNext(c.fault);
        size_t i = Boot(deviceEntry);
        kernel::ClearFaults();
        ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
        EXPECT_EQ(Ext(i)->initError, c.initError);
        callers_.clear();
        link_ = Published(i).symbolicName;
        AddCaller();
        ULONG* buffer = nullptr;
        auto held = Hold(4096, &buffer);
        ASSERT_TRUE(held->Wait(10'000)) << "nothing held on a board that did not start";
        EXPECT_EQ(SetTransferData(1024, buffer), c.initError);
        EXPECT_EQ(Bm(i).channel1.irp, nullptr);
        callers_.clear();
        host_->Remove(i);
        EXPECT_EQ(kernel::OutstandingIoResources().adapters, 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 0u);

        // Granted this time: the module is set up and holds the buffer.
        i = Open(deviceEntry);
        EXPECT_EQ(Ext(i)->initError, 0u);
        EXPECT_EQ(Bm(i).transferMode, c.packetMode ? 1u : 0u);
        auto next = Hold(4096, &buffer);
        EXPECT_FALSE(next->IsComplete());
        EXPECT_EQ(Cancel(), 0u);
        ASSERT_TRUE(next->Wait(10'000));
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(BusMasterTest, AUserBufferTransferIsSetUpStartedKeptWhileItRunsAndEndedOnce)
{
    const size_t i = Open();
    constexpr ULONG kItems = 3000;   // about three pages
    ULONG* buffer = nullptr;
    auto held = Hold(kItems * 4, &buffer);
    EXPECT_FALSE(held->IsComplete());
    EXPECT_EQ(Bm(i).channel1.irp != nullptr, true);

    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiTransferPrepared, 1u);
    const BM_CHANNEL2& channel = Bm(i).channel1;
    ASSERT_EQ(channel.sgCount, ADDRESS_AND_SIZE_TO_SPAN_PAGES(buffer, kItems * 4)) << "one entry per page of the caller's buffer";
    ULONG covered = 0;
    for (ULONG k = 0; k < channel.sgCount; ++k) covered += channel.sgTable[k].length;
    EXPECT_EQ(covered, kItems * 4);
    // The descriptors as loaded: load on, length and flags then address per entry, load off.
    std::vector<std::pair<uint32_t, uint32_t>> writes;   // (offset, value) in the engine's range
    for (const hw::Access& a : hw::IoSpace::Instance().TakeLog())
        if (a.kind == hw::Access::Kind::Write && a.range == 1) writes.emplace_back(a.offset, a.value);
    ASSERT_EQ(writes.size(), 2 + 2 * channel.sgCount);
    EXPECT_EQ(writes.front(), std::make_pair(0x08u, 1u));
    EXPECT_EQ(writes.back(), std::make_pair(0x08u, 0u));
    for (ULONG k = 0; k < channel.sgCount; ++k) {
        const uint32_t flags = k + 1 == channel.sgCount ? 0xC000 : 0;   // device buffer: not FIFO user-buffer
        EXPECT_EQ(writes[1 + 2 * k], std::make_pair(0x04u, channel.sgTable[k].length | flags)) << k;
        EXPECT_EQ(writes[2 + 2 * k], std::make_pair(0x00u, channel.sgTable[k].physicalAddressLow)) << k;
    }
    hw::IoSpace::Instance().EnableLog(false);

    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    EXPECT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 1u) << "channel 1 runs";
    EXPECT_EQ(Port(i).EngineRegister(0x28, 2), 0x7F8Au) << "sources 0, 2, 4, 5 and 6";
    EXPECT_EQ(Cancel(), 20002u) << "the board writes the buffer: stop first";
    EXPECT_FALSE(held->IsComplete());

    // Stopped, but the channel still runs: the module keeps the request (5 inside, status 0).
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    Ext(i)->board.ai.aiStatus &= ~3u;   // the end interrupt's part (no line on this device)
    EXPECT_EQ(Bm2CancelTransfer(&Bm(i), 1, FALSE), BM_CHANNEL_RUNNING);
    EXPECT_EQ(Cancel(), 0u);
    EXPECT_FALSE(held->IsComplete());
    Port(i).SetEngineRegister(kRunControl, 2, 0);
    EXPECT_EQ(Cancel(), 0u);
    ASSERT_TRUE(held->Wait());
    EXPECT_EQ(held->Status(), STATUS_SUCCESS);
    EXPECT_EQ(Bm(i).channel1.irp, nullptr);
    EXPECT_EQ(Bm(i).channel1.sgTable, nullptr);
    EXPECT_EQ(Bm(i).channel1.mapRegisterBase, nullptr);
    EXPECT_EQ(Cancel(), 0u) << "nothing left to end";

    // The next transfer sets up and starts again.
    auto next = Hold(kItems * 4, &buffer);
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    Port(i).SetEngineRegister(kRunControl, 2, 0);
    Ext(i)->board.ai.aiStatus &= ~3u;
    EXPECT_EQ(Cancel(), 0u);
    ASSERT_TRUE(next->Wait());
}

TEST_F(BusMasterTest, ARequestCancelledWhileKeptCompletesOnceAndItsTransferStillEnds)
{
    const size_t i = Open();
    ULONG* buffer = nullptr;
    auto held = Hold(8192, &buffer);
    ASSERT_EQ(SetTransferData(2048, buffer), 0u);
    EXPECT_TRUE(held->Cancel());
    ASSERT_TRUE(held->Wait());
    EXPECT_EQ(held->Status(), STATUS_CANCELLED);
    EXPECT_EQ(Bm(i).channel1.irp, nullptr);
    EXPECT_EQ(Bm(i).channel1.mdl, nullptr) << "no flush reaches its pages";
    EXPECT_NE(Bm(i).channel1.mapRegisterBase, nullptr) << "the map registers wait for the transfer's end";
    EXPECT_EQ(Cancel(), 0u);
    EXPECT_EQ(Bm(i).channel1.mapRegisterBase, nullptr);
    // A set-up without a kept request has nothing to map.
    EXPECT_EQ(SetTransferData(2048, buffer), ULONG(AI2ERR_MODULE_ARGUMENT));
}

// A second set-up over the held request rebuilds the list over the same map registers. The
// words the board wrote through the first list reach the caller's pages, and a rebuild that
// finds no memory for its list still leaves no piece mapped when the registers go.
TEST_F(BusMasterTest, ASecondSetUpFlushesTheFirstListsPiecesBeforeItMapsAgain)
{
    struct Case {
        const char* name;
        bool failList;
        ULONG status;
    };
    const Case cases[] = {{"rebuilt", false, 0u}, {"no memory for the new list", true, ULONG(AI2ERR_MODULE_MEMORY)}};
    const size_t i = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULONG* buffer = nullptr;
        auto held = Hold(4096, &buffer);
        ASSERT_EQ(SetTransferData(1024, buffer), 0u);
        const BM_CHANNEL2& channel = Bm(i).channel1;
        ASSERT_NE(channel.sgCount, 0u);
        const ULONG word = 0x1234ABCD;
        ASSERT_TRUE(hw::BusMemory::Instance().Write(
            (ULONGLONG(channel.sgTable[0].physicalAddressHigh) << 32) | channel.sgTable[0].physicalAddressLow, &word, sizeof word));
        if (c.failList) kernel::FailNextPoolWithTag(BM_POOL_TAG);
        EXPECT_EQ(SetTransferData(1024, buffer), c.status);
        EXPECT_EQ(buffer[0], word) << "the first list's data reached the pages before the registers were mapped again";
        if (!c.failList) {
            EXPECT_EQ(Cancel(), 0u);
        }
        ASSERT_TRUE(held->Wait()) << "the transfer ended";
        EXPECT_EQ(Bm(i).channel1.mapRegisterBase, nullptr);
        EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
    }
    // The device still takes a new transfer.
    ULONG* buffer = nullptr;
    auto next = Hold(4096, &buffer);
    ASSERT_EQ(SetTransferData(1024, buffer), 0u);
    EXPECT_EQ(Cancel(), 0u);
    ASSERT_TRUE(next->Wait());
}

TEST_F(BusMasterTest, PacketModeCopiesThePacketsAtTheReleaseNeverPastTheBuffer)
{
    for (ULONG bufferItems : {ULONG(30'000), ULONG(20'000)}) {
        SCOPED_TRACE(bufferItems);
        callers_.clear();
        kernel::RegistryClear();
        SeedDword(u"BmTransferMode", 1);
        SeedDword(u"BmInBufPacketSize", 8192);
        host::DeviceSpec deviceEntry = PortSpec();
        deviceEntry.mapRegisters = 512;
        const size_t i = Open(deviceEntry);
        BM_CHANNEL2& channel = Bm(i).channel1;
        ASSERT_EQ(channel.packetCount, 10u);
        ULONG* buffer = nullptr;
        auto held = Hold(bufferItems * 4, &buffer);
        constexpr ULONG kItems = 2 * 2048 + 1;   // two packets and 4 bytes
        ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
        EXPECT_EQ(channel.packetsInUse, 3u);
        EXPECT_EQ(channel.sgTable[channel.sgCount - 1].length, 4u) << "the last entry the remainder";
        for (ULONG k = 0; k < 3; ++k) {
            auto* words = static_cast<ULONG*>(channel.packetTable[k].virtualAddress);
            for (ULONG n = 0; n < 2048; ++n) words[n] = 0x10000 * k + n;
        }
        const ULONG copied = std::min(kItems, bufferItems);
        EXPECT_EQ(Cancel(), 0u);
        ASSERT_TRUE(held->Wait());
        for (ULONG n = 0; n < copied; ++n) ASSERT_EQ(buffer[n], 0x10000 * (n / 2048) + n % 2048) << n;
        EXPECT_EQ(buffer[copied], 0x5A5A5A5Au);
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(BusMasterTest, TheTransferCounterCountsItsLapsAndAnUnsetChannelDoesNotStart)
{
    const size_t i = Open();
    struct Case {
        uint32_t counter;
        ULONG lapLow, lapHigh;
        bool wrapPending;
        ULONG count, lap, lapAfter;
    };
    const Case cases[] = {
        {0x000010, 3, 0, true, 0x04000010, 0, 4},
        {0x000010, 3, 0, false, 0x03000010, 0, 3},
        {0x500000, 3, 0, true, 0x03500000, 0, 3},           // far from the start: a wrap is not looked for
        {0xFFFFFF, 0, 0, false, 0xFFFFFF, 0xFF000000, 0},    // wrapping now, none counted yet
        {0xFFFFFF, 0x100, 2, false, 0xFFFFFFFF, 0x2000001, 0x100},
    };
    BM_CONTEXT2& bm = Bm(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        Port(i).SetEngineRegister(0x00, 4, c.counter);
        Port(i).SetEngineRegister(kStatus, 4, c.wrapPending ? 0x4 : 0);
        bm.channel1.lapLow = c.lapLow;
        bm.channel1.lapHigh = c.lapHigh;
        ULONG count = 0, lap = 99;
        ASSERT_EQ(Bm2GetTransferStatus(&bm, 1, &count, &lap), BM_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(lap, c.lap);
        EXPECT_EQ(bm.channel1.lapLow, c.lapAfter);
        const bool looked = c.counter < 20'000 || c.counter == 0xFFFFFF;
        EXPECT_EQ(Port(i).EngineRegister(kStatus, 4) & 0x4, c.wrapPending && !looked ? 0x4u : 0u)
            << "a pending wrap is acknowledged where it is looked for";
    }
    ULONG count = 0, lap = 0;
    EXPECT_EQ(Bm2GetTransferStatus(&bm, 3, &count, &lap), BM_BAD_ARGUMENT);

    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    EXPECT_EQ(Bm2StartTransfer(&bm, 2), BM_CHANNEL_RUNNING);
    EXPECT_EQ(Bm2StartTransfer(&bm, 4), BM_BAD_ARGUMENT);
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty()) << "nothing written";
    hw::IoSpace::Instance().EnableLog(false);
}

TEST_F(BusMasterTest, OnTheLineTheModuleRaisesTheUserBufferEventsAndTheEndStopsChannelOne)
{
    host::DeviceSpec deviceEntry = PortSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Open(deviceEntry);
    constexpr ULONG kItems = 3000;
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{0x10000 | 0x100 | 0x20, 0xDEAD}).status, 0u);
    ULONG* buffer = nullptr;
    auto held = Hold(kItems * 4, &buffer);
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    ASSERT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 1u);

    Port(i).SetEngineRegister(0x00, 4, 4000);   // channel 1's counter: 4,000 items moved
    Port(i).RaiseEngine(0x1);                    // its transfer count reached
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    Port(i).RaiseEngine(0x20);                   // overflow
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    Port(i).RaiseEngine(0x20);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    Port(i).RaiseEngine(0x8);                    // a source the start left masked: not the board's
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Port(i).EngineRegister(kStatus, 4) & 0x21, 0u) << "acknowledged";
    EXPECT_FALSE(BoardOf<hw::PortBoard>(i).Irq().IsAsserted()) << "the masked source raises no line";

    Port(i).SetEngineRegister(0x04, 2, 0);       // the channel's last descriptor done
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 0u) << "the end stopped channel 1";
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 3, 0u);

    auto r = std::make_unique<EVENT_FETCH_REQUEST2>();
    *r = At(0).Send(IOCTL2_AI_FETCH_EVENT, *r);
    ASSERT_EQ(r->count, 3);
    EXPECT_EQ(r->codes[0], 0x100u);
    EXPECT_EQ(r->values[0], 4000u % kItems) << "the position in the caller's buffer";
    EXPECT_EQ(r->codes[1], 0x10000u) << "once";
    EXPECT_EQ(r->values[1], 4000u % kItems);
    EXPECT_EQ(r->codes[2], 0x20u);
    EXPECT_EQ(r->values[2], 4000u) << "the position in the ring of memory size / 4 words";

    EXPECT_EQ(Cancel(), 0u);
    ASSERT_TRUE(held->Wait());
    EXPECT_EQ(held->Status(), STATUS_SUCCESS);
}

TEST_F(BusMasterTest, TheDeviceBufferSamplingCountFollowsChannelOneAndRecordsItsEventsOnce)
{
    const size_t i = Open();
    ULONG* buffer = nullptr;
    auto held = Hold(4096 * 4, &buffer);
    ASSERT_EQ(SetTransferData(4096, buffer), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{0x10000 | 0x80, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);   // ends the memory reset's 0
    auto* waitBlock = static_cast<ULONG*>(At(0).Process().Alloc(4));
    auto wait = At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AI_WAIT_EVENT, waitBlock, 4, waitBlock, 4);
    const auto count = [&] {
        const AI_V32_REQUEST2 r = At(0).Send(IOCTL2_AI_GET_SAMPLING_COUNT, AI_V32_REQUEST2{-1, 0xDEAD});
        EXPECT_EQ(r.status, 0u);
        return ULONG(r.value);
    };
    constexpr ULONG kRing = 0x100000 / 4;   // words of the default memory size
    Port(i).SetEngineRegister(0x00, 4, 100);
    EXPECT_EQ(count(), 200u) << "one channel: two samples a word, below the threshold of 500";
    EXPECT_FALSE(wait->IsComplete());
    Port(i).SetEngineRegister(0x00, 4, 1000);
    EXPECT_EQ(count(), 2000u);
    ASSERT_TRUE(wait->Wait(10'000)) << "the data-count event completed the wait";
    EXPECT_EQ(count(), 2000u);
    // FIFO memory past the ring: the overflow once, the unit stopped, 0 from then on.
    Port(i).SetEngineRegister(0x00, 4, kRing + 10);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(count(), 0u);
    auto r = std::make_unique<EVENT_FETCH_REQUEST2>();
    *r = At(0).Send(IOCTL2_AI_FETCH_EVENT, *r);
    ASSERT_EQ(r->count, 2);
    EXPECT_EQ(r->codes[0], 0x80u);
    EXPECT_EQ(r->values[0], 2000u);
    EXPECT_EQ(r->codes[1], 0x10000u);
    EXPECT_EQ(r->values[1], 0u) << "FIFO memory";
    Port(i).SetEngineRegister(kRunControl, 2, 0);
    Ext(i)->board.ai.aiStatus &= ~3u;   // the end interrupt's part (no line on this device)
    EXPECT_EQ(Cancel(), 0u);
    ASSERT_TRUE(held->Wait());
}

// Samples flowing: with ring memory the module loops its list round the caller's buffer, the
// engine writes the board's words into the caller's pages in order and round again, never past
// the buffer; the engine's count interval (the event transfer times) raises a transfer-count
// event on the line each time, with the position in the caller's buffer; the release ends the
// request once and a later transfer starts from the buffer's first word again.
TEST_F(BusMasterTest, TheEngineWritesTheBoardsWordsIntoTheCallersPagesRoundTheBuffer)
{
    host::DeviceSpec deviceEntry = PortSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Open(deviceEntry);
    constexpr ULONG kItems = 3000;   // about three pages, not page-aligned
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{0x100, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, AI_V32_REQUEST2{1000, 0xDEAD}).status, 0u);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ULONG* buffer = nullptr;
        auto held = Hold(kItems * 4, &buffer);
        ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
        for (ULONG step = 0; step < 3; ++step) {
            ASSERT_EQ(Port(i).Acquire(1000), 1000u);
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
        ASSERT_EQ(Port(i).Acquire(500), 500u) << "the list loops round the buffer";
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());

        auto r = std::make_unique<EVENT_FETCH_REQUEST2>();
        *r = At(0).Send(IOCTL2_AI_FETCH_EVENT, *r);
        ASSERT_EQ(r->count, 3);
        for (LONG k = 0; k < 3; ++k) {
            EXPECT_EQ(r->codes[k], 0x100u);
            EXPECT_EQ(r->values[k], (1000u * ULONG(k + 1)) % kItems) << k;
        }

        ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 0u) << "the end stopped channel 1";
        EXPECT_EQ(Cancel(), 0u);
        ASSERT_TRUE(held->Wait());
        EXPECT_EQ(held->Status(), STATUS_SUCCESS);
        for (ULONG k = 0; k < kItems; ++k) {
            const ULONG expected = k < 500 ? BoardWord(kItems + k) : BoardWord(k);
            if (buffer[k] != expected) {
                ADD_FAILURE() << "word " << k << ": " << std::hex << buffer[k] << " instead of " << expected;
                break;
            }
        }
        EXPECT_EQ(buffer[kItems], 0x5A5A5A5Au) << "nothing past the buffer";
        EXPECT_EQ(Port(i).Acquire(1), 0u) << "nothing moves once the channel stopped";
    }
}

// A start that is refused leaves channel 1 as it was: a second start during another caller's
// run does not begin the run's channel over (its counter and its place in the list stay), and a
// start refused while idle leaves the channel stopped, so the transfer can still be cancelled.
TEST_F(BusMasterTest, ARefusedStartDuringARunLeavesItsChannelWhereItWas)
{
    host::DeviceSpec deviceEntry = PortSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Open(deviceEntry);
    constexpr ULONG kItems = 3000;
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ULONG* buffer = nullptr;
    auto held = Hold(kItems * 4, &buffer);
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    ASSERT_EQ(Port(i).Acquire(1000), 1000u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 20002u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_TRANSFER_COUNT, AI_V32_REQUEST2{0, 0xDEAD}).value, 1000);
    ASSERT_EQ(Port(i).Acquire(500), 500u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Cancel(), 0u);
    ASSERT_TRUE(held->Wait());
    for (ULONG k = 0; k < 1500; ++k) {
        if (buffer[k] != BoardWord(k)) {
            ADD_FAILURE() << "word " << k << ": " << std::hex << buffer[k] << " instead of " << BoardWord(k);
            break;
        }
    }
}

TEST_F(BusMasterTest, AStartRefusedWhileIdleLeavesChannelOneStoppedAndTheTransferCancellable)
{
    host::DeviceSpec deviceEntry = PortSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Open(deviceEntry);
    constexpr ULONG kItems = 2048;
    ULONG* buffer = nullptr;
    auto held = Hold(kItems * 4, &buffer);
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);   // device buffer, FIFO memory
    Ext(i)->board.ai.aiStatus |= 0x10000;              // an overflow not yet reset
    EXPECT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 21469u);
    EXPECT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 0u) << "no run: channel 1 stays stopped";
    EXPECT_EQ(Port(i).Acquire(100), 0u);
    EXPECT_EQ(Cancel(), 0u);
    EXPECT_TRUE(held->IsComplete()) << "the cancel ends the transfer";
    if (!held->IsComplete()) {   // let the test end: the channel stopped by hand
        Port(i).SetEngineRegister(kRunControl, 2, 0);
        EXPECT_EQ(Cancel(), 0u);
    }
    ASSERT_TRUE(held->Wait());
    EXPECT_EQ(held->Status(), STATUS_SUCCESS);
    EXPECT_EQ(Bm(i).channel1.sgTable, nullptr);

    ASSERT_EQ(At(0).Send(IOCTL2_AI_RESET_MEMORY, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ExpectTheNextTransferMovesData(i, kItems);
}

// A request cancelled before the run: its list stays until the transfer's end, but a start
// does not run the channel into its pages (the stand-in reports a write into a released page).
TEST_F(BusMasterTest, AStartAfterTheRequestWasCancelledLeavesItsChannelStopped)
{
    host::DeviceSpec deviceEntry = PortSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Open(deviceEntry);
    constexpr ULONG kItems = 2048;
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ULONG* buffer = nullptr;
    auto held = Hold(kItems * 4, &buffer);
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
    EXPECT_TRUE(held->Cancel());
    ASSERT_TRUE(held->Wait());
    ASSERT_NE(Bm(i).channel1.sgTable, nullptr) << "the list waits for the transfer's end";
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    EXPECT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 0u) << "channel 1 stays stopped";
    EXPECT_EQ(Port(i).Acquire(100), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Cancel(), 0u);

    ExpectTheNextTransferMovesData(i, kItems);
}

// A request cancelled while its channel runs takes its pages with it: the channel stops before
// they go, so the engine writes nothing more into them (the stand-in reports a write into a
// released page); the run still ends, the map registers go with the transfer's end, and the
// next transfer moves data again.
TEST_F(BusMasterTest, ARequestCancelledWhileItsChannelRunsStopsTheChannelFirst)
{
    host::DeviceSpec deviceEntry = PortSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Open(deviceEntry);
    constexpr ULONG kItems = 2048;
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ULONG* buffer = nullptr;
    auto held = Hold(kItems * 4, &buffer);
    ASSERT_EQ(SetTransferData(kItems, buffer), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    ASSERT_EQ(Port(i).Acquire(100), 100u);
    EXPECT_TRUE(held->Cancel());
    ASSERT_TRUE(held->Wait());
    EXPECT_EQ(held->Status(), STATUS_CANCELLED);
    EXPECT_EQ(buffer[99], BoardWord(99)) << "what the engine wrote before reached the pages";
    EXPECT_EQ(Port(i).EngineRegister(kRunControl, 2) & 1, 0u) << "channel 1 stopped";
    EXPECT_EQ(Port(i).Acquire(100), 0u);

    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 3, 0u) << "the run ended";
    EXPECT_EQ(Cancel(), 0u);
    EXPECT_EQ(Bm(i).channel1.mapRegisterBase, nullptr);

    ExpectTheNextTransferMovesData(i, kItems);
}

}  // namespace
