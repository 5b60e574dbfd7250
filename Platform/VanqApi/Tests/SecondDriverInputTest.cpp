// Analog input of the second driver through the library, the real vanq2.sys on a board model
// with its interrupt line: the event mask, the start that arms the event wait, the messages
// 0x1000 + k with each event's value, and user-buffer runs into the program's own buffer on a
// memory row (BRD-152), on BRD-120, whose board writes the caller's pages through map
// registers that only reach them when the transfer ends (the stop), and on BRD-121's module.
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"

#include "CommandBlock.h"
#include "DeviceList.h"
#include "Hardware/Clock.h"
#include "Host.h"
#include "Kernel/StandIn.h"
#include "PcieBoardModel.h"
#include "PortBoardModel.h"
#include "SecondDriverBoard.h"

#include <gtest/gtest.h>

#include "Win32/Windows.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using InputUnit = hw::CommandBlock::Unit;

// A board of the row with its interrupt line.
host::DeviceSpec InputBoardSpec(const char16_t* model, uint8_t deviceLow)
{
    host::DeviceSpec d = secondtest::MemoryRowBoard(model, deviceLow);
    d.interrupt = host::InterruptSpec{11, 11, false};
    return d;
}

using InputWindow = secondtest::PostedWindow;

class SecondDriverInput : public ::testing::TestWithParam<bool> {
protected:
    // Paced: the boards keep their own time on the real clock; else a test moves it.
    void Boot(const host::DeviceSpec& device, bool paced = true)
    {
        vanq::testing::Shutdown();
        vanq::testing::Setup setup;
        setup.devices = {device};
        setup.is32Bit = GetParam();
        setup.options.paceBoards = paced;
        vanq::testing::Restart(setup);
    }
    void TearDown() override
    {
        vanq::testing::Shutdown();
        hw::Clock::UseReal();
    }
    hw::PcieBoard& Board() { return *dynamic_cast<hw::PcieBoard*>(vanq::testing::TheHost()->Device(0).board); }
    void Store(uint32_t offset, uint32_t value)
    {
        Board().WithBlock([&](hw::CommandBlock& b) {
            b.Store(offset, 4, value);
            return 0;
        });
    }
    // Samples waiting on the board, then its data-ready interrupt, served.
    void DataReady(uint32_t fill)
    {
        Store(hw::CommandBlock::kSampleCount, fill);
        (void)Board().Interrupt(InputUnit::Ai, 1u << 26);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    static ULONG Word(uint64_t k)
    {
        return ULONG(hw::CommandBlock::MemoryWord(2 * k)) | ULONG(hw::CommandBlock::MemoryWord(2 * k + 1)) << 16;
    }
};

// BRD-152, ring memory: the board memory is copied into the program's buffer at each data-ready
// interrupt; the transfer-count event reaches the window with the buffer position, and the
// program's buffer holds the signal up to it when the message comes; the stop ends the run.
TEST_P(SecondDriverInput, AMemoryRowsUserBufferRunPostsTransferCountsWithTheBufferFilled)
{
    Boot(InputBoardSpec(u"BRD-152", 0x13));
    InputWindow window;
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    ASSERT_EQ(RynSetAiChannels(id, 4), 0);
    ASSERT_EQ(RynSetAiTransferMode(id, 1), 0);
    ASSERT_EQ(RynSetAiMemoryType(id, 1), 0);
    ASSERT_EQ(RynSetAiEvent(id, window.Handle(), 0x20100), 0);
    ASSERT_EQ(RynSetAiEventTransferTimes(id, 6000), 0);
    std::vector<LONG> data(40'016, LONG(0x5A5A5A5A));
    ASSERT_EQ(RynSetAiTransferData(id, 40'000, data.data()), 0);
    ASSERT_EQ(RynStartAi(id), 0);
    DataReady(10'000);   // 5,000 words: below the 6,000 of an event
    DataReady(4'000);
    const auto posted = window.AwaitPosted(1);
    ASSERT_EQ(posted, (std::vector<InputWindow::Message>{{RYN_AI_EVENT_MESSAGE + 7, WPARAM(id), 7000}}));
    for (ULONG k = 0; k < 7'000; ++k) ASSERT_EQ(ULONG(data[k]), Word(k)) << k;
    EXPECT_EQ(ULONG(data[7'000]), 0x5A5A5A5Au);
    EXPECT_EQ(RynStopAi(id), 0);
    DWORD status = 0;
    EXPECT_EQ(RynGetAiStatus(id, &status), 0);
    EXPECT_EQ(status & 1, 0u);
    EXPECT_EQ(RynExit(id), 0);
}

// The mask is the driver's: one sharing no bit with the row's events is refused and keeps
// nothing, so a start arms no wait and posts nothing.
TEST_P(SecondDriverInput, AMaskTheRowRefusesLeavesTheStartWithoutMessages)
{
    Boot(InputBoardSpec(u"BRD-152", 0x13));
    InputWindow window;
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    EXPECT_EQ(RynSetAiEvent(id, window.Handle(), 0x1), 21380);
    ASSERT_EQ(RynSetAiChannels(id, 4), 0);
    ASSERT_EQ(RynSetAiTransferMode(id, 1), 0);
    ASSERT_EQ(RynSetAiEventTransferTimes(id, 10), 0);
    std::vector<LONG> data(1'000, 0);
    ASSERT_EQ(RynSetAiTransferData(id, 1'000, data.data()), 0);
    ASSERT_EQ(RynStartAi(id), 0);
    DataReady(400);
    EXPECT_EQ(RynStopAi(id), 0);
    EXPECT_EQ(ULONG(data[199]), Word(199)) << "the copy still ran, and the stop handed it over";
    EXPECT_TRUE(window.Posted().empty());
    EXPECT_EQ(RynExit(id), 0);
}

// BRD-120: the board's descriptors write the staged pages through map registers; the stop
// waits for the run's end, releases the buffer (the flush brings the data) and hands the
// program its samples in order. Transfer-count events are posted while it runs. (The flush
// copies the bounce pages whole, so what lies past the moved samples is not the program's.)
TEST_P(SecondDriverInput, BoardTwentysUserBufferRunReachesTheProgramsBufferAtTheStop)
{
    Boot(InputBoardSpec(u"BRD-120", 0x03));
    InputWindow window;
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    ASSERT_EQ(RynSetAiTransferMode(id, 1), 0);
    ASSERT_EQ(RynSetAiMemoryType(id, 1), 0);
    ASSERT_EQ(RynSetAiEvent(id, window.Handle(), 0x100), 0);
    ASSERT_EQ(RynSetAiEventTransferTimes(id, 1000), 0);
    constexpr DWORD kSamples = 4096;   // 32-bit items: 8,192 samples of 16 bits
    std::vector<LONG> data(kSamples + 16, LONG(0x5A5A5A5A));
    ASSERT_EQ(RynSetAiTransferData(id, kSamples, data.data()), 0);
    ASSERT_EQ(RynStartAi(id), 0);
    for (int move = 0; move < 8; ++move) DataReady(512);   // 8 × 256 words: two events
    const auto posted = window.AwaitPosted(2);
    ASSERT_EQ(posted.size(), 2u);
    for (const auto& m : posted) EXPECT_EQ(std::get<0>(m), UINT(RYN_AI_EVENT_MESSAGE + 7));
    Store(hw::CommandBlock::kData, 0);   // 0x6016: nothing more to move at the end
    Store(hw::CommandBlock::kSampleCount, 0);
    EXPECT_EQ(RynStopAi(id), 0);
    const auto* samples = reinterpret_cast<const uint16_t*>(data.data());
    for (ULONG k = 0; k < 8 * 512; ++k) ASSERT_EQ(samples[k], hw::CommandBlock::MemoryWord(k)) << k;
    EXPECT_EQ(ULONG(data[kSamples]), 0x5A5A5A5Au) << "nothing past the program's buffer";
    EXPECT_EQ(RynExit(id), 0);
}

host::DeviceSpec PortInputSpec()
{
    host::DeviceSpec d;
    d.driver = "vanq2.sys";
    d.description = u"RYN BRD-121";
    d.hardwareId = u"PCI\\VEN_1A2B&DEV_C133";
    d.pci[0] = 0x2B;
    d.pci[1] = 0x1A;
    d.pci[2] = 0x33;
    d.pci[3] = 0xC1;
    d.board = "pci-port";
    d.ports = {{0xD000, 0x100}, {0xD400, 0x40}};
    d.interrupt = host::InterruptSpec{11, 11, false};
    return d;
}

// BRD-121: the input unit samples at its clock and the module's engine writes its words round
// the program's ring through channel 1 by itself (on virtual time: two samples a word, one
// every microsecond); its transfer-count events reach the window with the buffer position, and
// the stop hands the program the words in order, the first ones overwritten by the second lap.
TEST_P(SecondDriverInput, ThePortBoardsModuleFillsTheProgramsRingAtItsClockAndPostsItsTransferCounts)
{
    hw::Clock::UseVirtual();
    Boot(PortInputSpec(), false);
    InputWindow window;
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    ASSERT_EQ(RynSetAiTransferMode(id, 1), 0);
    ASSERT_EQ(RynSetAiMemoryType(id, 1), 0);
    ASSERT_EQ(RynSetAiEvent(id, window.Handle(), 0x100), 0);
    ASSERT_EQ(RynSetAiEventTransferTimes(id, 1000), 0);
    constexpr DWORD kItems = 3000;
    std::vector<LONG> data(kItems + 16, LONG(0x5A5A5A5A));
    ASSERT_EQ(RynSetAiTransferData(id, kItems, data.data()), 0);
    ASSERT_EQ(RynSetAiSamplingClock(id, 1), 0);
    ASSERT_EQ(RynStartAi(id), 0);
    auto& port = *dynamic_cast<hw::PortBoard*>(vanq::testing::TheHost()->Device(0).board);
    // Three looks 2 ms apart (1,000 words each), then one a millisecond later.
    for (const uint64_t us : {2000, 2000, 2000, 1000}) {
        hw::Clock::Advance(us * 1000);
        port.Service();
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    EXPECT_EQ(port.AcquiredWords(), 3500u);
    const auto posted = window.AwaitPosted(3);
    ASSERT_EQ(posted.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(posted[k], InputWindow::Message(RYN_AI_EVENT_MESSAGE + 7, WPARAM(id), LPARAM((1000 * (k + 1)) % kItems))) << k;
    EXPECT_EQ(RynStopAi(id), 0);
    for (ULONG k = 0; k < kItems; ++k) ASSERT_EQ(ULONG(data[k]), Word(k < 500 ? kItems + k : k)) << k;
    EXPECT_EQ(ULONG(data[kItems]), 0x5A5A5A5Au);
    EXPECT_EQ(RynExit(id), 0);
}

// BRD-121 looked at late (a pacer a loaded machine did not run for 7 ms): the look moves every
// word the run made meanwhile, in order, as the board's own clock would have; after the stop
// nothing more moves, and the next start begins its words over.
TEST_P(SecondDriverInput, ALateLookAtThePortBoardMovesEveryWordTheRunMadeMeanwhile)
{
    hw::Clock::UseVirtual();
    Boot(PortInputSpec(), false);
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    ASSERT_EQ(RynSetAiTransferMode(id, 1), 0);
    ASSERT_EQ(RynSetAiMemoryType(id, 1), 0);
    constexpr DWORD kItems = 3000;
    std::vector<LONG> data(kItems + 16, LONG(0x5A5A5A5A));
    ASSERT_EQ(RynSetAiTransferData(id, kItems, data.data()), 0);
    ASSERT_EQ(RynSetAiSamplingClock(id, 1), 0);
    ASSERT_EQ(RynStartAi(id), 0);
    auto& port = *dynamic_cast<hw::PortBoard*>(vanq::testing::TheHost()->Device(0).board);
    hw::Clock::Advance(7'000'000);
    port.Service();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(port.AcquiredWords(), 3500u);
    EXPECT_EQ(RynStopAi(id), 0);
    for (ULONG k = 0; k < kItems; ++k) ASSERT_EQ(ULONG(data[k]), Word(k < 500 ? kItems + k : k)) << k;
    hw::Clock::Advance(2'000'000);
    port.Service();
    EXPECT_EQ(port.AcquiredWords(), 3500u) << "nothing moves after the stop";

    ASSERT_EQ(RynSetAiTransferData(id, kItems, data.data()), 0);
    ASSERT_EQ(RynStartAi(id), 0);
    hw::Clock::Advance(200'000);
    port.Service();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(port.AcquiredWords(), 3600u) << "the next run's words, and only those";
    EXPECT_EQ(RynStopAi(id), 0);
    for (ULONG k = 0; k < 100; ++k) ASSERT_EQ(ULONG(data[k]), Word(k)) << k;
    EXPECT_EQ(RynExit(id), 0);
}

std::string InputLayoutName(const ::testing::TestParamInfo<bool>& layout) { return layout.param ? "Program32" : "Program64"; }

INSTANTIATE_TEST_SUITE_P(Layouts, SecondDriverInput, ::testing::Values(false, true), InputLayoutName);

}  // namespace
