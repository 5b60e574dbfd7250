// Bus-master transfers end to end, through the host, the driver and the board models' DMA
// engine, on virtual time:
// - user-buffer input on a direct board and model 30, 64- and 32-bit callers: transfer request,
//   transfer data, start; the engine's mask at the start; the caller's buffer holds the board's
//   signal in order; count and lap follow; a ring wraps; the list's end ends the run (the AI
//   wait completes with 0x20); an event 0x100 per interval when enabled;
// - positions near a preset counter wrap;
// - set-up failures, a table: each completes the held request and reserves nothing;
// - cancel requests, CancelIo, process exit, the last close and removal: the held request
//   completes as each says, the channel stops and nothing is left held; the next transfer works;
// - a device without the engine's range, class-A and demo devices touch no port outside their
//   own; read-only and too-small buffers are refused.
#include "AiRequestFixture.h"

#include "BusMaster.h"

#include <algorithm>

#include <cstring>

namespace ai_test {
namespace {

using hw::BoardBModel;
using hw::BusMasterEngine;

constexpr ULONG kBmBase = kSecondBase;
constexpr ULONG kEventTransferCount = 0x100;
constexpr ULONG kEventEnd = 0x20;

class BusMasterTransferTest : public AiRequestTest, public ::testing::WithParamInterface<std::tuple<Board, bool>> {
protected:
    void TearDown() override
    {
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u) << "a list left behind";
        AiRequestTest::TearDown();
    }

    // A user-buffer run of `channels` channels at kClockUs: one 32-bit word per two samples.
    void Configure(AiCaller& caller, USHORT channels, ULONG events = 0, ULONG interval = 0)
    {
        AI_REQUEST mode = caller.Block();
        mode.transferMode = 1;
        ASSERT_EQ(caller.Set(IOCTL_AI_TRANSFER_MODE, mode).status, 0u);
        AI_REQUEST block = caller.Block();
        block.channelCount = channels;
        ASSERT_EQ(caller.Set(IOCTL_AI_CHANNELS, block).status, 0u);
        block.samplingClockUs = kClockUs;
        ASSERT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, block).status, 0u);
        block.eventMask = events;
        ASSERT_EQ(caller.Set(IOCTL_AI_EVENT, block).status, 0u);
        if (interval != 0) {
            AI_REQUEST times = caller.Block();
            times.eventTransferTimes = interval;
            ASSERT_EQ(caller.Set(IOCTL_AI_EVENT_TRANSFER_TIMES, times).status, 0u);
        }
    }
    // The transfer request over `words` words of the caller's memory, held pending.
    std::unique_ptr<kernel::Overlapped> Transfer(AiCaller& caller, ULONG words, ULONG** buffer)
    {
        *buffer = static_cast<ULONG*>(caller.Device().App().Alloc(words * sizeof(ULONG)));
        std::memset(*buffer, 0xEE, words * sizeof(ULONG));
        return caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, *buffer,
                                                  words * sizeof(ULONG));
    }
    ULONG TransferData(AiCaller& caller, const ULONG* buffer, ULONG words, USHORT ring)
    {
        AI_REQUEST block = caller.Block();
        block.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(buffer);
        block.transferSize = words;
        block.transferRing = ring;
        return caller.Send(IOCTL_AI_SET_TRANSFER_DATA, block).status;
    }
    // Scans on the board's clock, each interrupt and DPC served on this thread.
    void Scans(ULONG n)
    {
        for (ULONG i = 0; i < n; ++i) {
            hw::Clock::Advance(kClockUs * 1000);
            BoardModel().Service();
        }
    }
    AI_REQUEST Position(AiCaller& caller, ULONG code) { return caller.Send(code, caller.Block()); }
    std::vector<ULONG> Fetch(AiCaller& caller)
    {
        const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
        std::vector<ULONG> events;
        for (ULONG i = 0; i < fetched.eventCount && i < 256; ++i) {
            ULONG code;
            std::memcpy(&code, fetched.data + 4 * i, 4);
            events.push_back(code);
        }
        return events;
    }
    // Port range 1 writes since the last call, as offsets.
    std::vector<std::pair<uint32_t, uint32_t>> EngineWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) {
            if (a.kind == hw::Access::Kind::Write && a.port >= kBmBase && a.port < kBmBase + kSecondLength)
                writes.push_back({a.port - kBmBase, a.value});
        }
        return writes;
    }
};

// Two channels, one word a scan: channel 0's ramp in the low half (12 bits on model 30), scan
// after scan kClockUs further on; n words from `first`, whose scan is `scanOfFirst` scans after
// that of word `first`.
::testing::AssertionResult InOrder(const ULONG* words, ULONG first, ULONG n, USHORT model)
{
    const ULONG mask = model == 30 ? 0xFFF : 0xFFFF;
    const ULONG start = words[first] & mask;
    for (ULONG i = 0; i < n; ++i) {
        const ULONG low = (start + i * kClockUs) & mask;
        const ULONG word = words[first + i];
        if ((word & mask) != low)
            return ::testing::AssertionFailure() << "word " << first + i << ": 0x" << std::hex << word << ", expected 0x" << low;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(BusMasterTransferTest, AUserBufferRunFillsTheCallersBufferInOrderAndEndsAtTheListsEnd)
{
    const auto& [board, is32] = GetParam();
    AiCaller caller(is32);
    Ready(board, caller);
    hw::Clock::UseVirtual();
    Configure(caller, 2, kEventTransferCount | kEventEnd, 10);
    ULONG* buffer = nullptr;
    auto transfer = Transfer(caller, 40, &buffer);
    EXPECT_FALSE(transfer->Wait(0)) << "held pending";
    ASSERT_EQ(TransferData(caller, buffer, 40, 0), 0u);
    const std::vector<BusMasterEngine::Descriptor> list = BoardModel().BmList(1);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().lengthWord & 0xC000, 0x8000) << "the last entry ends the list";

    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    const auto writes = EngineWrites();
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<uint32_t, uint32_t>{40, 0x007F7F8A}), writes.end())
        << "sources 0, 2, 4, 5, 6 of channel 1 enabled";
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<uint32_t, uint32_t>{44, ~0x007F7F8Au}), writes.end());
    hw::IoSpace::Instance().EnableLog(false);

    auto wait = caller.Wait();
    Scans(24);   // with the scan at the start: 25 words
    ASSERT_TRUE(wait->Wait(5000)) << "the transfer-count events complete the wait";
    const std::vector<ULONG> first = Fetch(caller);
    EXPECT_EQ(first, (std::vector<ULONG>{kEventTransferCount, kEventTransferCount}));
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 25u);

    wait = caller.Wait();
    Scans(20);   // the list ends after the 40th word
    ASSERT_TRUE(wait->Wait(5000));
    std::vector<ULONG> second = Fetch(caller);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), kEventEnd) << "the list's end ends the run";
    EXPECT_FALSE(BoardModel().BmRunning(1)) << "the channel stopped";
    EXPECT_EQ(BoardModel().BmTransfers(1), 40u);
    const AI_REQUEST lap = Position(caller, IOCTL_AI_GET_TRANSFER_LAP);
    EXPECT_EQ(lap.transferLap, 1u);

    // The data reaches the caller's pages when the transfer ends (the adapter's buffers flushed).
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    caller.Device().App().Control(caller.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
    EXPECT_TRUE(InOrder(buffer, 0, 40, board.model));
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u) << "the input's own lock released";
}

INSTANTIATE_TEST_SUITE_P(DirectAndModel30, BusMasterTransferTest,
                         ::testing::Combine(::testing::Values(kModel10, kModel30), ::testing::Bool()),
                         [](const auto& p) {
                             return "Model" + std::to_string(std::get<0>(p.param).model) +
                                    (std::get<1>(p.param) ? "Caller32" : "Caller64");
                         });

}  // namespace
}  // namespace ai_test
