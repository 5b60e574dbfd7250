// PCI Express set-up at start, against the register list the set-up owes the board: the
// interrupt-control preset, eight address windows over the two common buffers (sized with the
// mask the board reads back, high halves non-zero as the buffers lie above 4 GiB), then the
// unit registers in order and width; the preset skipped when the low 16 bits are already ones;
// no adapter (4) and a refused second buffer (1) without a leak. Also the four bus-master
// engine routines on BRD-121 and the adapter the shared routine asks for.

#include "Wdm2Fixture.h"

#include "BusMasterShared.h"

namespace {

using namespace wdm2_test;
using Kind = hw::Access::Kind;

// One register access cut down to the fields the tests compare. The defaulted equality lets a
// whole sequence be checked with one EXPECT_EQ, so a wrong order, width, offset or value fails,
// and so does a missing or extra access.
struct Io {
    Kind kind;
    unsigned width;
    uint32_t offset;
    uint32_t value;
    bool operator==(const Io&) const = default;
};
Io W(unsigned width, uint32_t offset, uint32_t value) { return {Kind::Write, width, offset, value}; }
Io R(unsigned width, uint32_t offset, uint32_t value) { return {Kind::Read, width, offset, value}; }

// Lets the test framework print a readable list when two sequences differ. W(4, 0x50, 0xFFFF)
// comes out as "W4 0x50 = 0xffff"; the stream is set back to decimal so that later numbers print
// as usual.
std::ostream& operator<<(std::ostream& out, const Io& io)
{
    return out << (io.kind == Kind::Write ? "W" : "R") << io.width << " 0x" << std::hex << io.offset << " = 0x" << io.value
               << std::dec;
}

// The traffic of one window, in order.
std::vector<Io> WindowTraffic(const std::vector<hw::Access>& log, int window)
{
    std::vector<Io> traffic;
    // Port accesses and other memory windows are dropped, so unrelated traffic during start does
    // not disturb the comparison. Offsets stay relative to the window.
    for (const auto& a : log)
        if (a.memory && a.range == window) traffic.push_back({a.kind, a.width, a.offset, a.value});
    return traffic;
}

// Bits 1 to 11 are clear, so ANDing with the mask keeps the 4 KiB page of an address, and ANDing
// with its complement, 0xFFE, keeps the offset inside the page. That offset is 0 for a
// page-aligned buffer.
constexpr uint32_t kMask = 0xFFFFF001;   // what the board's address windows read back after sizing

// What the set-up writes to the second window after the address windows, buffer 0 at b0 and
// buffer 1 at b1 (logical addresses).
std::vector<Io> UnitRegisters(uint64_t b0, uint64_t b1)
{
    const auto low = [](uint64_t a) { return uint32_t(a); };
    const auto high = [](uint64_t a) { return uint32_t(a >> 32); };
    std::vector<Io> io;
    // Two passes with the same layout: the area at 0x6000000 works with buffer 0, the one at
    // 0x8000000 with buffer 1. The passes differ only in the two address pairs chosen by `in`.
    for (uint32_t area : {0x6000000u, 0x8000000u}) {
        const bool in = area == 0x6000000;
        for (uint32_t o : {0x0u, 0x4u, 0x8u, 0xCu}) io.push_back(W(4, area + o, 0));
        // The four bytes from 0x1C are written as one 16-bit and two 8-bit accesses. A single
        // 32-bit write of zero would leave the same contents but fail the comparison.
        io.push_back(W(2, area + 0x1C, 0));
        io.push_back(W(1, area + 0x1E, 0));
        io.push_back(W(1, area + 0x1F, 0));
        io.push_back(W(2, area + 0x20, 0));
        io.push_back(W(2, area + 0x22, 0));
        for (uint32_t o : {0x24u, 0x28u, 0x2Cu, 0x3Cu}) io.push_back(W(4, area + o, 0));
        if (in) {
            io.push_back(W(4, area + 0x40, 0x7000000));
            io.push_back(W(4, area + 0x44, low(b0) & ~kMask));
        } else {
            // The buffer address now goes to 0x40 and the fixed one to 0x44, the reverse of the
            // first area. The added 0x4000 is four windows of 0x1000, the share that buffer 0
            // takes before buffer 1 begins.
            io.push_back(W(4, area + 0x40, (low(b1) & ~kMask) + 0x4000));
            io.push_back(W(4, area + 0x44, 0x9000000));
        }
        io.push_back(W(4, area + 0x48, 0));
        io.push_back(W(4, area + 0x4C, area));
        io.push_back(W(2, area + 0x5C, 0));
        io.push_back(W(1, area + 0x5E, 1));
        io.push_back(W(1, area + 0x5F, 1));
        io.push_back(W(2, area + 0x60, 0));
        io.push_back(W(2, area + 0x62, 0));
        if (in) {
            io.push_back(W(4, area + 0x64, 0));
            // A high half sits 0x24 above its low half: 0x44 pairs with 0x68 here, and 0x40 with
            // 0x64 in the other area.
            io.push_back(W(4, area + 0x68, high(b0)));
            io.push_back(W(4, area + 0x6C, 0));
        } else {
            io.push_back(W(4, area + 0x64, high(b1)));
            io.push_back(W(4, area + 0x68, 0));
            io.push_back(W(4, area + 0x6C, 0));
        }
        io.push_back(W(4, area + 0x7C, 0x40000000));
        // Holds the address of the register group starting at 0x40, and is written only after that
        // group has been filled.
        io.push_back(W(4, area + 0x10004, area + 0x40));
        io.push_back(W(4, area + 0x10008, 0));
    }
    return io;
}

TEST_F(Wdm2Test, PcieSetUpWritesTheWindowsAndUnitRegistersInOrderAndWidth)
{
    // The log must be on before Boot, because the set-up traffic happens during the start.
    hw::IoSpace::Instance().EnableLog(true);
    const size_t i = Boot(PcieSpec());
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    const BOARD_STATE2& board = Ext(i)->board;
    ASSERT_EQ(board.commonBuffersReady, 1);
    // The buffers get their addresses at run time, so the expected list is built afterwards from
    // what the driver recorded.
    const uint64_t b0 = uint64_t(board.ai.commonBuffer0.logicalAddress.QuadPart);
    const uint64_t b1 = uint64_t(board.ao.commonBuffer1.logicalAddress.QuadPart);
    EXPECT_NE(b0 >> 32, 0u) << "64-bit addressing: above 4 GiB";
    EXPECT_NE(b1 >> 32, 0u);
    EXPECT_EQ(kernel::DescriptionOfAdapter(board.dmaAdapter).Dma64BitAddresses, TRUE);
    EXPECT_EQ(kernel::DescriptionOfAdapter(board.dmaAdapter).MaximumLength, 0x8000u);

    // The register reads 0, so its low 16 bits are not all ones and the preset has to be written.
    std::vector<Io> expected = {R(4, 0x50, 0), W(4, 0x50, 0xFFFF)};
    for (uint32_t k = 0; k < 8; ++k) {
        // Windows 0 to 3 cover buffer 0 and 4 to 7 buffer 1, one page each. For k = 5 the address
        // is b1 + 0x1000, with its low half at 0x1028 and its high half at 0x102C.
        const uint64_t address = (k < 4 ? b0 : b1) + 0x1000 * (k % 4);
        expected.push_back(W(4, 0x1000 + 8 * k, 0xFFFFFFFD));
        expected.push_back(R(4, 0x1000 + 8 * k, kMask));
        // The sizing write has overwritten the low half, so the real address must follow the
        // read-back. For address 0x123456000 this gives 0x23456001 in the low half and 1 in the
        // high half.
        expected.push_back(W(4, 0x1000 + 8 * k, (kMask & uint32_t(address)) | 1));
        expected.push_back(W(4, 0x1004 + 8 * k, uint32_t(address >> 32)));
    }
    const auto units = UnitRegisters(b0, b1);
    expected.insert(expected.end(), units.begin(), units.end());
    EXPECT_EQ(WindowTraffic(hw::IoSpace::Instance().TakeLog(), 1), expected);

    // Each window leads the board's engines to the page of the buffer it covers.
    auto& pcie = BoardOf<hw::PcieBoard>(i);
    // Matching register values alone would not show that the translation works, so each window's
    // target is resolved through the bus and compared with the driver's own pointer to that page.
    for (unsigned k = 0; k < 8; ++k) {
        const COMMON_BUFFER2& buffer = k < 4 ? board.ai.commonBuffer0 : board.ao.commonBuffer1;
        EXPECT_EQ(hw::BusMemory::Instance().Resolve(pcie.AddressWindowTarget(k), 0x1000),
                  static_cast<PUCHAR>(buffer.virtualAddress) + 0x1000 * (k % 4))
            << "window " << k;
    }
}

TEST_F(Wdm2Test, ThePresetIsSkippedWhenTheLowBitsAreAlreadyOnes)
{
    hw::IoSpace::Instance().EnableLog(true);
    // The upper half is 0x1234 rather than ones, which shows that only the low 16 bits decide
    // whether the preset is written.
    const size_t i = Boot(PcieSpec(u"BRD-152", 0x9613, "intctl=0x1234FFFF"));
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    const auto traffic = WindowTraffic(hw::IoSpace::Instance().TakeLog(), 1);
    ASSERT_GE(traffic.size(), 2u);
    EXPECT_EQ(traffic[0], R(4, 0x50, 0x1234FFFF));
    EXPECT_EQ(traffic[1], W(4, 0x1000, 0xFFFFFFFD)) << "straight on to the address windows";
}

TEST_F(Wdm2Test, WithoutAnAdapterOrASecondBufferTheSetUpStopsAndLeavesNothingBehind)
{
    struct Case {
        const char* what;
        kernel::Fault fault;
        unsigned grantedBuffers;   // common buffers allocated before the refusal
        ULONG initError;
    };
    const Case cases[] = {
        {"no adapter", kernel::Fault::DmaAdapter, 0, DEV2ERR_CONFIG_READ},
        {"first buffer refused", kernel::Fault::CommonBuffer, 0, DEV2ERR_NO_RESOURCES},
        {"second buffer refused", kernel::Fault::CommonBuffer, 1, DEV2ERR_NO_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault == kernel::Fault::CommonBuffer) {
            kernel::FailCommonBufferAfter(c.grantedBuffers);
        } else {
            kernel::FailNext(c.fault);
        }
        const size_t i = Boot(PcieSpec());
        // A fault that was not used up must not carry over into removal or the next case.
        kernel::ClearFaults();
        // A failed set-up does not fail the start: the device still reaches Started, and the
        // reason is kept in initError.
        ASSERT_EQ(Device(i).state, host::DeviceState::Started) << "a model row was selected";
        EXPECT_EQ(Ext(i)->initError, c.initError);
        EXPECT_EQ(Ext(i)->board.commonBuffersReady, 0);
        // A first buffer granted before the refusal stays allocated while the device exists; it is
        // removal that gives it back, as the totals below check.
        EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, c.grantedBuffers);
        host_->Remove(i);
        const auto left = kernel::OutstandingIoResources();
        EXPECT_EQ(left.mappings + left.adapters + left.commonBuffers, 0u);
    }
}

// ---------------------------------------------------------------------------------------
// The shared bus-master routines on BRD-121's engine (its second port range).

class BusMasterEngineTest : public Wdm2Test {
protected:
    void SetUp() override
    {
        Wdm2Test::SetUp();
        const size_t i = Boot(PortSpec());
        ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
        engine_.portBase = Ext(i)->board.bm.portBase;
        board_ = &BoardOf<hw::PortBoard>(i);
        hw::IoSpace::Instance().EnableLog(true);
        // Throws away anything logged so far, so each test's first Traffic() holds only its own
        // accesses.
        hw::IoSpace::Instance().TakeLog();
    }
    std::vector<Io> Traffic()
    {
        std::vector<Io> io;
        // Nothing is filtered here, unlike in WindowTraffic: an access outside the engine's range
        // shows up with an unexpected offset and fails the test.
        for (const auto& a : hw::IoSpace::Instance().TakeLog()) io.push_back({a.kind, a.width, a.port - kPortRange1, a.value});
        return io;
    }

    BM_ENGINE engine_{};
    hw::PortBoard* board_ = nullptr;
};

TEST_F(BusMasterEngineTest, ChannelRegistersAnswerOnlyChannelsOneAndTwo)
{
    board_->SetEngineRegister(0x04, 2, 0x8123);
    board_->SetEngineRegister(0x14, 2, 0xC004);
    USHORT value = 0xAAAA;
    EXPECT_EQ(BmReadChannelRegister(&engine_, 1, &value), BM_OK);
    EXPECT_EQ(value, 0x8123);
    EXPECT_EQ(BmReadChannelRegister(&engine_, 2, &value), BM_OK);
    EXPECT_EQ(value, 0xC004);
    EXPECT_EQ(BmReadChannelRegister(&engine_, 3, &value), BM_BAD_ARGUMENT);
    EXPECT_EQ(value, 0xC004) << "untouched";

    EXPECT_EQ(BmResetChannel(&engine_, 1), BM_OK);
    EXPECT_EQ(BmResetChannel(&engine_, 7), BM_OK) << "any other number is channel 2";
    // Channel 2's registers lie 0x10 above channel 1's. Only two reads appear, so the refused
    // channel 3 never reached the port, and each reset is a 1 followed by a 0.
    EXPECT_EQ(Traffic(), (std::vector<Io>{R(2, 0x04, 0x8123), R(2, 0x14, 0xC004), W(2, 0x08, 1), W(2, 0x08, 0),
                                          W(2, 0x18, 1), W(2, 0x18, 0)}));
}

TEST_F(BusMasterEngineTest, CountsOutsideOneToFFFFFFAndOtherChannelsWriteNothing)
{
    struct Case {
        ULONG channel;
        ULONG count;
        USHORT result;
    };
    // The count limit is 24 bits: 0xFFFFFF passes and 0x1000000, one more, is refused. Four of the
    // six calls fail and must leave no write in the log.
    const Case cases[] = {{1, 1, BM_OK},         {2, 0xFFFFFF, BM_OK},         {1, 0, BM_BAD_ARGUMENT},
                          {2, 0x1000000, BM_BAD_ARGUMENT}, {0, 5, BM_BAD_ARGUMENT}, {3, 5, BM_BAD_ARGUMENT}};
    for (const Case& c : cases) EXPECT_EQ(BmWriteChannelCount(&engine_, c.channel, c.count), c.result);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 0x0C, 1), W(4, 0x1C, 0xFFFFFF)}));
}

TEST_F(BusMasterEngineTest, StopClearsTheSelectedRunBitsAndRefusesSelectorFour)
{
    struct Case {
        ULONG selector;
        USHORT result;
        USHORT after;
    };
    // Selectors 1 and 2 clear one bit and keep the rest, while 3 writes zero to the whole register
    // rather than 0xFFFC, although it reads the register first too.
    const Case cases[] = {{1, BM_OK, 0xFFFE}, {2, BM_OK, 0xFFFD}, {3, BM_OK, 0x0000}, {4, BM_BAD_ARGUMENT, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        board_->SetEngineRegister(hw::PortBoard::kRunControl, 2, 0xFFFF);
        Traffic();
        EXPECT_EQ(BmStopChannels(&engine_, c.selector), c.result);
        EXPECT_EQ(board_->EngineRegister(hw::PortBoard::kRunControl, 2), c.after);
        if (c.result == BM_OK) {
            EXPECT_EQ(Traffic(), (std::vector<Io>{R(2, 0x20, 0xFFFF), W(2, 0x20, c.after)}));
        } else {
            EXPECT_TRUE(Traffic().empty());
        }
    }
}

TEST_F(BusMasterEngineTest, TheAdapterIsAPciScatterGatherMasterWithoutAddressWidthFlags)
{
    DMA_ADAPTER* adapter = nullptr;
    ULONG mapRegisters = 0;
    kernel::SetGrantedMapRegisters(512);
    ASSERT_EQ(BmGetDmaAdapter(Device(0).pdo, &adapter, &mapRegisters), BM_OK);
    EXPECT_EQ(mapRegisters, 512u);
    const DEVICE_DESCRIPTION d = kernel::DescriptionOfAdapter(adapter);
    EXPECT_EQ(d.Version, 0u);
    EXPECT_TRUE(d.Master && d.ScatterGather);
    EXPECT_FALSE(d.Dma32BitAddresses || d.Dma64BitAddresses);
    EXPECT_EQ(d.InterfaceType, PCIBus);
    EXPECT_EQ(d.MaximumLength, 0x8000000u);
    adapter->DmaOperations->PutDmaAdapter(adapter);

    kernel::FailNext(kernel::Fault::DmaAdapter);
    // Cleared because it still holds the adapter just released; the check after the failed call
    // then shows that no adapter was handed out.
    adapter = nullptr;
    EXPECT_EQ(BmGetDmaAdapter(Device(0).pdo, &adapter, &mapRegisters), BM_NO_ADAPTER);
    EXPECT_EQ(adapter, nullptr);

    // The count of 7 is a marker: a refused channel leaves it alone, while an accepted one sets it
    // to 0 even though the call reports a mismatch.
    BM_SG_LIST list{nullptr, 7};
    EXPECT_EQ(BmBuildChannelSgList(nullptr, &list, 3), BM_BAD_ARGUMENT);
    EXPECT_EQ(list.sgCount, 7u);
    EXPECT_EQ(BmBuildChannelSgList(nullptr, &list, 1), BM_LIST_MISMATCH) << "builds nothing yet";
    EXPECT_EQ(list.sgCount, 0u);
}

}  // namespace
