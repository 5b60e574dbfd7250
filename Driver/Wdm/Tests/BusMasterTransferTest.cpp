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

class BusMasterTest : public AiRequestTest {
protected:
    void TearDown() override
    {
        AiRequestTest::TearDown();
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u) << "a list or packet table left behind";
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
        block.stopTimes = 100000;
        ASSERT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, block).status, 0u);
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
        block.processId = caller.Device().Id();   // the transfer's owner, as the library sends it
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
    // The start and the first wait, which arms the unit; the wait stays with the caller.
    std::unique_ptr<kernel::Overlapped> StartRun(AiCaller& caller)
    {
        EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        return caller.Wait();
    }
    // The stop; its end interrupt and DPC served before the next request.
    void Stop(AiCaller& caller)
    {
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    AI_REQUEST Position(AiCaller& caller, ULONG code) { return caller.Send(code, caller.Block()); }
    // An analog-output request of the caller's process, its block filled by `fill`: its status.
    template <class Fill>
    ULONG SendAo(AiCaller& caller, ULONG code, Fill fill)
    {
        auto* block = static_cast<AO_REQUEST*>(caller.Device().App().Alloc(sizeof(AO_REQUEST)));
        *block = AO_REQUEST{};
        block->status = kUnsetStatus;
        fill(*block);
        caller.Device().App().Control(caller.Device().Handle(), code, block, sizeof(AO_REQUEST), block,
                                      sizeof(AO_REQUEST));
        return block->status;
    }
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

class BusMasterTransferTest : public BusMasterTest, public ::testing::WithParamInterface<std::tuple<Board, bool>> {};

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
    Stop(caller);
    caller.Device().App().Control(caller.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
    EXPECT_TRUE(InOrder(buffer, 0, 40, board.model));
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u) << "the input's own lock released";
}


// A ring of 16 words run for 40: the list loops (0xC000), count and lap follow the wraps, and the
// buffer holds the last lap in order from the position on.
TEST_F(BusMasterTest, ARingWrapsAroundTheBufferAndTheLapCounts)
{
    AiCaller caller;
    Ready(kModel10, caller);
    hw::Clock::UseVirtual();
    Configure(caller, 2);
    ULONG* buffer = nullptr;
    auto transfer = Transfer(caller, 16, &buffer);
    ASSERT_EQ(TransferData(caller, buffer, 16, 1), 0u);
    EXPECT_EQ(BoardModel().BmList(1).back().lengthWord & 0xC000, 0xC000);
    auto wait = StartRun(caller);
    Scans(39);
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 8u);
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_LAP).transferLap, 2u);
    EXPECT_TRUE(BoardModel().BmRunning(1)) << "a ring never ends by itself";

    Stop(caller);
    caller.Device().App().CancelIo(caller.Device().Handle());
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(transfer->Status(), STATUS_CANCELLED);
    std::vector<ULONG> lap(buffer + 8, buffer + 16);
    lap.insert(lap.end(), buffer, buffer + 8);
    EXPECT_TRUE(InOrder(lap.data(), 0, 16, 10));
}

// Positions around a counter preset near its wrap, read with no interrupt served (the wrap is
// pending on the engine) and with the ISR counting it.
TEST_F(BusMasterTest, APositionNearAWrapCountsTheWrapOnceAndNeverOneLapTooMany)
{
    struct Case {
        const char* name;
        bool interrupt;
        ULONG words;          // transferred after the preset 0xFFFFF0
        ULONG64 total;
    };
    const Case cases[] = {
        {"all ones with the wrap pending: one lap less", false, 15, 0xFFFFFF},
        {"below 20,000 with the wrap pending: counted once", false, 20, 0x1000004},
        {"all ones, the ISR counted the wrap", true, 15, 0xFFFFFF},
        {"past the wrap, the ISR counted it", true, 20, 0x1000004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        AiCaller caller;
        device_ = Boot(kModel10, {.interrupt = c.interrupt});
        Device()->initError = DEVERR_NONE;   // no interrupt: set aside so that the device opens
        ASSERT_EQ(caller.Open(device_), APIERR_SUCCESS);
        hw::Clock::UseVirtual();
        Configure(caller, 2);
        ULONG* buffer = nullptr;
        auto transfer = Transfer(caller, 16, &buffer);
        ASSERT_EQ(TransferData(caller, buffer, 16, 1), 0u);
        BoardModel().PresetBmCounter(1, 0xFFFFF0);
        auto wait = StartRun(caller);
        Scans(c.words - 1);
        for (int read = 0; read < 2; ++read) {
            const ULONG64 count = Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount;
            const ULONG64 laps = Position(caller, IOCTL_AI_GET_TRANSFER_LAP).transferLap;
            EXPECT_EQ(laps * 16 + count, c.total) << "read " << read;
        }
        EXPECT_EQ(BoardModel().PortRead(1, 44, 4) & 0x4, 0u) << "the wrap acknowledged";
        Stop(caller);
        caller.Device().App().CancelIo(caller.Device().Handle());
        ASSERT_TRUE(transfer->Wait(5000));
    }
}

// Each refused set-up ends the held transfer request (success) and keeps nothing, in both
// directions; the direction can start nothing afterwards.
TEST_F(BusMasterTest, ARefusedSetUpCompletesTheHeldRequestAndReservesNothing)
{
    struct Case {
        const char* name;
        USHORT direction;
        ULONG grantedRegisters;   // 0: as the adapter's length needs
        bool attach;
        bool failList;            // the list's table cannot be had
        ULONG bufferWords;
        ULONG transferWords;
        ULONG status;
    };
    const Case cases[] = {
        {"more pages than map registers", 1, 4, true, false, 8 * 1024, 8 * 1024, 21985},
        {"a buffer shorter than the transfer", 1, 0, true, false, 1024, 1025, 21981},
        {"no transfer request holds the buffer", 1, 0, false, false, 1024, 1024, 21984},
        {"no table memory", 1, 0, true, true, 1024, 1024, 21982},
        {"output: more pages than map registers", 2, 4, true, false, 8 * 1024, 8 * 1024, 23605},
        {"output: a buffer shorter than the transfer", 2, 0, true, false, 1024, 1025, 23601},
        {"output: no transfer request holds the buffer", 2, 0, false, false, 1024, 1024, 23604},
        {"output: no table memory", 2, 0, true, true, 1024, 1024, 23602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        kernel::SetGrantedMapRegisters(c.grantedRegisters);
        AiCaller caller;
        Ready(kModel10, caller);
        Configure(caller, 2);
        host::UserProcess& app = caller.Device().App();
        if (c.direction == 2) {
            ASSERT_EQ(SendAo(caller, IOCTL_AO_TRANSFER_MODE, [](AO_REQUEST& b) { b.transferMode = 1; }), 0u);
        }
        ULONG* buffer = static_cast<ULONG*>(app.Alloc(c.bufferWords * sizeof(ULONG)));
        std::unique_ptr<kernel::Overlapped> transfer;
        if (c.attach)
            transfer = app.ControlAsync(caller.Device().Handle(), c.direction == 1 ? IOCTL_AI_BM_TRANSFER : IOCTL_AO_BM_TRANSFER,
                                        nullptr, 0, buffer, c.bufferWords * sizeof(ULONG));
        if (c.failList) kernel::FailNextPoolWithTag(BM_POOL_TAG);
        if (c.direction == 1) {
            EXPECT_EQ(TransferData(caller, buffer, c.transferWords, 0), c.status);
        } else {
            EXPECT_EQ(SendAo(caller, IOCTL_AO_SET_TRANSFER_DATA, [&](AO_REQUEST& b) {
                          b.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(buffer);
                          b.transferSize = c.transferWords;
                          b.processId = caller.Device().Id();
                      }),
                      c.status);
        }
        kernel::ClearFaults();
        if (transfer) {
            ASSERT_TRUE(transfer->Wait(5000));
            EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
        }
        const BM_DIRECTION& d = c.direction == 1 ? Device()->bm.ai : Device()->bm.ao;
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
        EXPECT_EQ(d.mapRegisterBase, nullptr);
        EXPECT_EQ(d.irp, nullptr);
        if (c.direction == 1) {
            EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21466u) << "nothing to start";
        } else {
            EXPECT_EQ(SendAo(caller, IOCTL_AO_START, [](AO_REQUEST&) {}), 23326u) << "nothing to start";
        }
        EXPECT_FALSE(BoardModel().BmRunning(c.direction));
        kernel::SetGrantedMapRegisters(0);
    }
}

// How a held transfer ends, and what the device can do afterwards.
TEST_F(BusMasterTest, EveryEndOfAHeldTransferStopsTheChannelAndLeavesNothingHeld)
{
    enum class End { CancelRequestWhileRunning, CancelIo, ProcessExit, LastClose, Removal };
    struct Case {
        const char* name;
        End end;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"CancelIo", End::CancelIo, STATUS_CANCELLED},
        {"process exit", End::ProcessExit, STATUS_CANCELLED},
        {"last close", End::LastClose, STATUS_SUCCESS},
        {"removal", End::Removal, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        AiCaller caller;
        Ready(kModel10, caller);
        hw::Clock::UseVirtual();
        Configure(caller, 2);
        ULONG* buffer = nullptr;
        auto transfer = Transfer(caller, 64, &buffer);
        ASSERT_EQ(TransferData(caller, buffer, 64, 1), 0u);
        auto wait = StartRun(caller);
        Scans(9);

        // A cancel request while the channel runs succeeds and changes nothing.
        ASSERT_EQ(caller.Device().App().Control(caller.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0),
                  STATUS_SUCCESS);
        EXPECT_FALSE(transfer->IsComplete());
        EXPECT_TRUE(BoardModel().BmRunning(1));

        switch (c.end) {
        case End::CancelIo: caller.Device().App().CancelIo(caller.Device().Handle()); break;
        case End::ProcessExit: caller.Device().App().Exit(); break;
        case End::LastClose: EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS); break;
        case End::Removal: EXPECT_EQ(host_->Remove(device_), STATUS_SUCCESS); break;
        default: break;
        }
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(transfer->Status(), c.status);
        EXPECT_FALSE(BoardModel().BmRunning(1)) << "the channel stopped";
        if (c.end == End::CancelIo) Stop(caller);
        const uint64_t moved = BoardModel().BmTransfers(1);
        Scans(5);
        EXPECT_EQ(BoardModel().BmTransfers(1), moved) << "no DMA after the end";
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
        if (c.end == End::CancelIo) {
            // The next transfer works, and nothing started by itself.
            auto next = Transfer(caller, 32, &buffer);
            ASSERT_EQ(TransferData(caller, buffer, 32, 0), 0u);
            EXPECT_FALSE(BoardModel().BmRunning(1));
            auto again = StartRun(caller);
            Scans(3);
            EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 4u);
            Stop(caller);
            caller.Device().App().CancelIo(caller.Device().Handle());
            ASSERT_TRUE(next->Wait(5000));
        }
    }
}

// A suspend stops the running transfer; its request stays held over the sleep (the transfer
// requests do not look at the device's powered-down state) and ends as any other; after the
// reset that the powered-down state asks for, the next transfer works.
TEST_F(BusMasterTest, ASuspendStopsTheRunningTransferWhoseRequestThenEndsAsAnyOther)
{
    struct Case {
        const char* name;
        bool lastClose;   // else the cancel request
        NTSTATUS status;
    };
    for (const Case& c : {Case{"cancel request after the resume", false, STATUS_SUCCESS},
                          Case{"last close after the resume", true, STATUS_SUCCESS}}) {
        SCOPED_TRACE(c.name);
        Fresh();
        AiCaller caller;
        Ready(kModel10, caller);
        hw::Clock::UseVirtual();
        Configure(caller, 2);
        ULONG* buffer = nullptr;
        auto transfer = Transfer(caller, 64, &buffer);
        ASSERT_EQ(TransferData(caller, buffer, 64, 1), 0u);
        auto wait = StartRun(caller);
        Scans(9);

        ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_FALSE(BoardModel().BmRunning(1)) << "the suspend's stop stopped the channel";
        const uint64_t moved = BoardModel().BmTransfers(1);
        Scans(5);
        EXPECT_EQ(BoardModel().BmTransfers(1), moved) << "no DMA while asleep";
        EXPECT_FALSE(transfer->IsComplete()) << "the request stays held";
        ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
        EXPECT_FALSE(BoardModel().BmRunning(1)) << "nothing starts by itself";

        if (c.lastClose) {
            EXPECT_EQ(caller.Device().Close(), APIERR_SUCCESS);
        } else {
            ASSERT_EQ(caller.Device().App().Control(caller.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0),
                      STATUS_SUCCESS);
        }
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(transfer->Status(), c.status);
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
        EXPECT_EQ(Device()->bm.ai.mapRegisterBase, nullptr);
        EXPECT_TRUE(InOrder(buffer, 0, ULONG(moved), 10)) << "the words before the sleep reached the buffer";

        if (!c.lastClose) {
            // The unit's end came while asleep and completed no wait: the caller gives its wait
            // up. The powered-down state asks the process, still in the table, for a reset; then
            // the next transfer runs.
            wait->Cancel();
            ASSERT_TRUE(wait->Wait(5000));
            ASSERT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
            Configure(caller, 2);
            auto next = Transfer(caller, 32, &buffer);
            ASSERT_EQ(TransferData(caller, buffer, 32, 0), 0u);
            auto again = StartRun(caller);
            Scans(3);
            EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 4u);
            Stop(caller);
            caller.Device().App().CancelIo(caller.Device().Handle());
            ASSERT_TRUE(next->Wait(5000));
        }
    }
}

// A second transfer request of a direction ends the first (success) while its channel is idle,
// and is refused while the channel runs; a request cancelled on its way is completed once.
TEST_F(BusMasterTest, ANewerTransferRequestEndsAnIdleOneAndIsRefusedByARunningOne)
{
    AiCaller caller;
    Ready(kModel10, caller);
    hw::Clock::UseVirtual();
    Configure(caller, 2);
    ULONG* first = nullptr;
    ULONG* second = nullptr;
    ULONG* third = nullptr;
    auto a = Transfer(caller, 32, &first);
    auto b = Transfer(caller, 32, &second);
    ASSERT_TRUE(a->Wait(5000)) << "the older request ends";
    EXPECT_EQ(a->Status(), STATUS_SUCCESS);
    EXPECT_FALSE(b->IsComplete());
    ASSERT_EQ(TransferData(caller, second, 32, 1), 0u);
    auto wait = StartRun(caller);
    Scans(3);
    auto c = Transfer(caller, 32, &third);
    ASSERT_TRUE(c->Wait(5000));
    EXPECT_EQ(c->Status(), STATUS_INVALID_DEVICE_STATE) << "the running transfer keeps its buffer";
    EXPECT_FALSE(b->IsComplete());
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 4u);
    Stop(caller);
    caller.Device().App().CancelIo(caller.Device().Handle());
    ASSERT_TRUE(b->Wait(5000));
    EXPECT_EQ(b->Status(), STATUS_CANCELLED);
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
}

// A buffer the caller may only read, and an empty one, never reach the device.
TEST_F(BusMasterTest, AReadOnlyBufferIsRefusedAndNothingIsWrittenThere)
{
    AiCaller caller;
    Ready(kModel10, caller);
    auto* readOnly = static_cast<ULONG*>(caller.Device().App().Alloc(4096, kernel::Protection::Read));
    auto transfer =
        caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, readOnly, 4096);
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(transfer->Status(), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(TransferData(caller, readOnly, 1024, 0), 21984u) << "nothing held";
    EXPECT_EQ(readOnly[0], 0u);
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
}

// A device whose engine has no port range, and the class-A demo device: the bus-master requests
// touch no port outside the device's own, and open and reset are not refused for it.
TEST_F(BusMasterTest, WithoutTheEnginesRangeNoPortOutsideTheDeviceIsTouched)
{
    AiCaller caller;
    device_ = Boot(kModel10, {.secondRange = false});
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
    EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
    auto transfer = caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                       caller.Samples(), 4096);
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(transfer->Status(), STATUS_INVALID_DEVICE_REQUEST) << "no bus master to hold it";
    for (ULONG code : {IOCTL_AI_BM_CANCEL, IOCTL_AO_BM_CANCEL})
        EXPECT_EQ(caller.Device().App().Control(caller.Device().Handle(), code, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u) << "a device-buffer run";
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    for (const hw::Access& a : hw::IoSpace::Instance().TakeLog())
        EXPECT_TRUE(a.port >= kFirstBase && a.port < kFirstBase + kFirstLength) << "port 0x" << std::hex << a.port;
    caller.Device().Disconnect();   // before its host goes

    Fresh();
    BootDemo();
    hw::IoSpace::Instance().TakeLog();
    Client demo;
    ASSERT_EQ(demo.Connect(0), STATUS_SUCCESS);
    for (ULONG code : {IOCTL_AI_BM_CANCEL, IOCTL_AO_BM_CANCEL})
        EXPECT_EQ(demo.App().Control(demo.Handle(), code, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) ADD_FAILURE() << "port 0x" << std::hex << a.port;
    hw::IoSpace::Instance().EnableLog(false);
}

// ---------------------------------------------------------------------------------------
// Packet mode: chosen by the driver key when the adapter offers at most 512 map registers.
class BusMasterPacketTest : public BusMasterTest {
protected:
    void TearDown() override
    {
        BusMasterTest::TearDown();
        EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 0u);
        kernel::SetGrantedMapRegisters(0);
    }
    // Boots model 10 in packet mode with the given driver-key values and opens it.
    void BootPacketMode(AiCaller& caller, std::vector<std::pair<std::u16string, ULONG>> values = {})
    {
        Fresh();
        kernel::RegistryClear();   // no value of an earlier boot stays
        kernel::SetGrantedMapRegisters(512);
        const std::u16string key = std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") +
                                   VANQ_CLASS_GUID_TEXT + u"\\0000";
        values.insert(values.begin(), {u"BmTransferMode", 1});
        for (const auto& [name, value] : values) {
            kernel::RegistryValue v{name, REG_DWORD, std::vector<uint8_t>(4)};
            std::memcpy(v.data.data(), &value, 4);
            kernel::RegistrySetValue(key, v);
        }
        Ready(kModel10, caller);
        ASSERT_EQ(host_->Device(device_).driverKey, key);
        ASSERT_EQ(Device()->bm.packetMode, 1u);
    }
};

TEST_F(BusMasterPacketTest, PacketValuesFromTheDriverKeyAndTheirLimits)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, ULONG>> values;
        ULONG inCount, inSize, outCount, outSize;
    };
    const Case cases[] = {
        {"defaults", {}, 10, 102400, 10, 102400},
        {"1000 x 102400 is more than 64 MiB", {{u"BmInBufPacketNum", 1000}}, 655, 102400, 10, 102400},
        {"a size below a page takes the default", {{u"BmInBufPacketSize", 4095}, {u"BmOutBufPacketSize", 1}}, 10, 102400, 10, 102400},
        {"a size cut to whole pages", {{u"BmOutBufPacketSize", 10000}}, 10, 102400, 10, 8192},
        {"size 0xFFFFFFFF", {{u"BmInBufPacketSize", 0xFFFFFFFF}}, 655, 102400, 10, 102400},
        {"no packets", {{u"BmOutBufPacketNum", 0}}, 10, 102400, 0, 102400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiCaller caller;
        BootPacketMode(caller, c.values);
        const BM_CONTEXT& bm = Device()->bm;
        EXPECT_EQ(bm.ai.packetCount, c.inCount);
        EXPECT_EQ(bm.ai.packetSize, c.inSize);
        EXPECT_EQ(bm.ao.packetCount, c.outCount);
        EXPECT_EQ(bm.ao.packetSize, c.outSize);
    }
    // A direction without packets refuses every transfer.
    AiCaller caller;
    BootPacketMode(caller, {{u"BmInBufPacketNum", 0}});
    Configure(caller, 2);
    ULONG* buffer = nullptr;
    auto transfer = Transfer(caller, 64, &buffer);
    EXPECT_EQ(TransferData(caller, buffer, 64, 1), 21981u);
    ASSERT_TRUE(transfer->Wait(5000));
}

TEST_F(BusMasterPacketTest, AnInputRingOverThePacketsAndItsListShapes)
{
    AiCaller caller;
    BootPacketMode(caller);
    Configure(caller, 2);
    const ULONG words = (102400 + 2048) / 4;
    ULONG* buffer = nullptr;
    auto transfer = Transfer(caller, words, &buffer);
    ASSERT_EQ(TransferData(caller, buffer, words, 1), 0u);
    const std::vector<BusMasterEngine::Descriptor> list = BoardModel().BmList(1);
    ASSERT_EQ(list.size(), 26u);
    EXPECT_EQ(list.back().lengthWord, 0xC000 | 2048);
    EXPECT_EQ(Device()->bm.ai.packetsUsed, 2u);
    EXPECT_EQ(TransferData(caller, buffer, words + 1, 1), 21981u) << "more than the request's buffer";
    ASSERT_TRUE(transfer->Wait(5000));
}

// A ring of three packets of a page and a quarter of one: the count request copies the whole
// ring the first time (half of it or more has come), then, a quarter later across the ring's
// end, the tail and then the head, then a few words of the second lap at their places; the
// output's count request leaves the input's position alone.
TEST_F(BusMasterPacketTest, PositionRequestsCopyTheNewInputWordsAcrossTheRingsEnd)
{
    AiCaller caller;
    BootPacketMode(caller, {{u"BmInBufPacketSize", 4096}, {u"BmInBufPacketNum", 4}});
    hw::Clock::UseVirtual();
    Configure(caller, 2);
    const ULONG words = 3 * 1024 + 256;
    ULONG* buffer = nullptr;
    auto transfer = Transfer(caller, words, &buffer);
    ASSERT_EQ(TransferData(caller, buffer, words, 1), 0u);
    auto wait = StartRun(caller);
    Scans(2999);
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 3000u);
    EXPECT_TRUE(InOrder(buffer, 0, 3000, 10)) << "copied at the count request, no flush needed";
    EXPECT_EQ(buffer[3000], 0u) << "half a ring or more: the whole ring copied, beyond the position too";
    Scans(words / 4);
    const ULONG at = (3000 + words / 4) % words;
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, at);
    std::vector<ULONG> ring(buffer + at, buffer + words);
    ring.insert(ring.end(), buffer, buffer + at);
    EXPECT_TRUE(InOrder(ring.data(), 0, words, 10)) << "the ring in order up to the position";
    Scans(100);   // a few words more in the second lap: only they are copied
    EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, at + 100);
    ring.assign(buffer + at + 100, buffer + words);
    ring.insert(ring.end(), buffer, buffer + at + 100);
    EXPECT_TRUE(InOrder(ring.data(), 0, words, 10)) << "the new words at their places";

    const ULONG64 position = Device()->bm.ai.lastPosition;
    AO_REQUEST ao{};
    ao.status = kUnsetStatus;
    auto* wire = static_cast<AO_REQUEST*>(caller.Device().App().Alloc(sizeof ao));
    *wire = ao;
    caller.Device().App().Control(caller.Device().Handle(), IOCTL_AO_GET_TRANSFER_COUNT, wire, sizeof ao, wire, sizeof ao);
    EXPECT_EQ(Device()->bm.ai.lastPosition, position);
    Stop(caller);
    caller.Device().App().CancelIo(caller.Device().Handle());
    ASSERT_TRUE(transfer->Wait(5000));
}

TEST_F(BusMasterPacketTest, OneOutputPacketOfWordsFillsTheFirstPacket)
{
    AiCaller caller;
    BootPacketMode(caller);
    const ULONG words = 102400 / 4;
    auto* buffer = static_cast<ULONG*>(caller.Device().App().Alloc(words * sizeof(ULONG)));
    for (ULONG i = 0; i < words; ++i) buffer[i] = i * 3 + 1;
    auto transfer = caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0,
                                                       buffer, words * sizeof(ULONG));
    auto* block = static_cast<AO_REQUEST*>(caller.Device().App().Alloc(sizeof(AO_REQUEST)));
    *block = AO_REQUEST{};
    AO_REQUEST mode{};
    mode.transferMode = 1;
    *block = mode;
    caller.Device().App().Control(caller.Device().Handle(), IOCTL_AO_TRANSFER_MODE, block, sizeof mode, block, sizeof mode);
    AO_REQUEST data{};
    data.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(buffer);
    data.transferSize = words;
    data.processId = caller.Device().Id();
    *block = data;
    caller.Device().App().Control(caller.Device().Handle(), IOCTL_AO_SET_TRANSFER_DATA, block, sizeof data, block,
                                  sizeof data);
    EXPECT_EQ(block->status, 0u);
    const BM_DIRECTION& ao = Device()->bm.ao;
    ASSERT_EQ(ao.packetsUsed, 1u);
    EXPECT_EQ(std::memcmp(ao.packetTable[0].virtualAddress, buffer, 102400), 0);
    EXPECT_EQ(static_cast<const ULONG*>(ao.packetTable[1].virtualAddress)[0], 0u) << "the next packet untouched";
    caller.Device().App().CancelIo(caller.Device().Handle());
    ASSERT_TRUE(transfer->Wait(5000));
}

// A failure at each step a transfer leans on, in user-buffer and packet mode: the step's status
// (at the device's start none: the direction then refuses its transfers), the held request
// completed, nothing reserved, locked or left allocated; where the fault was one request's, the
// next transfer works.
TEST_F(BusMasterPacketTest, AFailureAtEachStepGivesItsStatusAndLeavesNothingHeld)
{
    enum class Step { Adapter, MapRegisters, PacketTable, CommonBuffer, SystemView, ListPool };
    struct Case {
        const char* name;
        Step step;
        bool packetMode;
        USHORT direction;
        ULONG n;                // map registers granted; common buffers granted before the failure
        ULONG words;            // the transfer's words (the buffer holds as many)
        NTSTATUS request;       // the transfer request's end before the transfer data, or pending
        ULONG status;           // the transfer data's answer
        ULONG aiPackets, aoPackets;
    };
    constexpr ULONG kPages8 = 8 * 1024;      // eight pages of words
    constexpr ULONG kPacketWords = 102400 / 4;
    const Case cases[] = {
        {"no adapter", Step::Adapter, false, 1, 0, 1024, STATUS_INVALID_DEVICE_REQUEST, 21985, 0, 0},
        {"output: no adapter", Step::Adapter, false, 2, 0, 1024, STATUS_INVALID_DEVICE_REQUEST, 23605, 0, 0},
        {"one map register below the pages", Step::MapRegisters, false, 1, 7, kPages8, STATUS_PENDING, 21985, 0, 0},
        {"map registers for every page", Step::MapRegisters, false, 1, 8, kPages8, STATUS_PENDING, 0, 0, 0},
        {"output: one map register below the pages", Step::MapRegisters, false, 2, 7, kPages8, STATUS_PENDING, 23605, 0, 0},
        {"output: map registers for every page", Step::MapRegisters, false, 2, 8, kPages8, STATUS_PENDING, 0, 0, 0},
        {"no packet table", Step::PacketTable, true, 1, 0, 1024, STATUS_PENDING, 21981, 0, 0},
        {"output: no packet table", Step::PacketTable, true, 2, 0, 1024, STATUS_PENDING, 23601, 0, 0},
        {"the first common buffer", Step::CommonBuffer, true, 1, 0, 1024, STATUS_PENDING, 21981, 0, 10},
        {"the second common buffer", Step::CommonBuffer, true, 2, 1, 1024, STATUS_PENDING, 23601, 10, 0},
        {"the sixth common buffer: two output packets", Step::CommonBuffer, true, 2, 5, 3 * kPacketWords, STATUS_PENDING,
         23601, 10, 2},
        {"the sixth common buffer: two output packets suffice", Step::CommonBuffer, true, 2, 5, 2 * kPacketWords,
         STATUS_PENDING, 0, 10, 2},
        {"the twentieth common buffer", Step::CommonBuffer, true, 2, 19, 1024, STATUS_PENDING, 0, 10, 9},
        {"no system view of the buffer", Step::SystemView, true, 1, 0, 1024, STATUS_INSUFFICIENT_RESOURCES, 21984, 10, 10},
        {"output: no system view of the buffer", Step::SystemView, true, 2, 0, 1024, STATUS_INSUFFICIENT_RESOURCES, 23604,
         10, 10},
        {"packet mode: no list memory", Step::ListPool, true, 1, 0, 1024, STATUS_PENDING, 21982, 10, 10},
        {"packet mode, output: no list memory", Step::ListPool, true, 2, 0, 1024, STATUS_PENDING, 23602, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        kernel::RegistryClear();
        if (c.packetMode) {
            kernel::SetGrantedMapRegisters(512);
            kernel::RegistryValue v{u"BmTransferMode", REG_DWORD, std::vector<uint8_t>(4)};
            v.data[0] = 1;
            kernel::RegistrySetValue(std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") +
                                         VANQ_CLASS_GUID_TEXT + u"\\0000",
                                     v);
        }
        if (c.step == Step::MapRegisters) kernel::SetGrantedMapRegisters(c.n);
        if (c.step == Step::Adapter) kernel::FailNext(kernel::Fault::DmaAdapter);
        if (c.step == Step::PacketTable) kernel::FailNextPoolWithTag(BM_POOL_TAG);
        if (c.step == Step::CommonBuffer) kernel::FailCommonBufferAfter(c.n);
        AiCaller caller;
        Ready(kModel10, caller);
        kernel::ClearFaults();
        ASSERT_EQ(Device()->bm.packetMode, c.packetMode ? 1u : 0u);
        if (c.packetMode) {
            EXPECT_EQ(Device()->bm.ai.packetCount, c.aiPackets);
            EXPECT_EQ(Device()->bm.ao.packetCount, c.aoPackets);
        }
        hw::Clock::UseVirtual();
        Configure(caller, 2);
        if (c.direction == 2) {
            ASSERT_EQ(SendAo(caller, IOCTL_AO_TRANSFER_MODE, [](AO_REQUEST& b) { b.transferMode = 1; }), 0u);
        }
        host::UserProcess& app = caller.Device().App();
        const auto transferOf = [&](ULONG words, ULONG** buffer) {
            *buffer = static_cast<ULONG*>(app.Alloc(words * sizeof(ULONG)));
            for (ULONG i = 0; i < words; ++i) (*buffer)[i] = i;
            return app.ControlAsync(caller.Device().Handle(), c.direction == 1 ? IOCTL_AI_BM_TRANSFER : IOCTL_AO_BM_TRANSFER,
                                    nullptr, 0, *buffer, words * sizeof(ULONG));
        };
        const auto dataOf = [&](const ULONG* buffer, ULONG words) {
            if (c.direction == 1) return TransferData(caller, buffer, words, 1);
            return SendAo(caller, IOCTL_AO_SET_TRANSFER_DATA, [&](AO_REQUEST& b) {
                b.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(buffer);
                b.transferSize = words;
                b.processId = caller.Device().Id();
            });
        };

        if (c.step == Step::SystemView) kernel::FailNext(kernel::Fault::MdlMapping);
        ULONG* buffer = nullptr;
        auto transfer = transferOf(c.words, &buffer);
        kernel::ClearFaults();
        if (c.request != STATUS_PENDING) {
            ASSERT_TRUE(transfer->Wait(5000));
            EXPECT_EQ(transfer->Status(), c.request);
        } else {
            EXPECT_FALSE(transfer->IsComplete()) << "held";
        }
        if (c.step == Step::ListPool) kernel::FailNextPoolWithTag(BM_POOL_TAG);
        EXPECT_EQ(dataOf(buffer, c.words), c.status);
        kernel::ClearFaults();
        if (c.status != 0) {
            ASSERT_TRUE(transfer->Wait(5000)) << "a refused set-up ends the held request";
            if (c.request == STATUS_PENDING) {
                EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
            }
        } else if (c.direction == 1) {
            // The accepted transfer runs.
            auto wait = StartRun(caller);
            Scans(3);
            EXPECT_EQ(Position(caller, IOCTL_AI_GET_TRANSFER_COUNT).transferCount, 4u);
            Stop(caller);
        }
        app.CancelIo(caller.Device().Handle());
        ASSERT_TRUE(transfer->Wait(5000));

        const BM_DIRECTION& d = c.direction == 1 ? Device()->bm.ai : Device()->bm.ao;
        EXPECT_EQ(d.irp, nullptr);
        EXPECT_EQ(d.mapRegisterBase, nullptr);
        EXPECT_EQ(d.sgTable, nullptr);
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().systemViews, 0u);
        EXPECT_FALSE(BoardModel().BmRunning(c.direction));

        // A fault of one request's: with it gone, the next transfer of the same shape works.
        if (c.step == Step::SystemView || c.step == Step::ListPool) {
            auto next = transferOf(c.words, &buffer);
            EXPECT_EQ(dataOf(buffer, c.words), 0u);
            app.CancelIo(caller.Device().Handle());
            ASSERT_TRUE(next->Wait(5000));
        }
        kernel::SetGrantedMapRegisters(0);
        caller.Device().Disconnect();
        host_->Shutdown();   // the packets and the adapter go at the removal: nothing left after it
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().adapters, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(DirectAndModel30, BusMasterTransferTest,
                         ::testing::Combine(::testing::Values(kModel10, kModel30), ::testing::Bool()),
                         [](const auto& p) {
                             return "Model" + std::to_string(std::get<0>(p.param).model) +
                                    (std::get<1>(p.param) ? "Caller32" : "Caller64");
                         });

}  // namespace
}  // namespace ai_test
