// Analog-output requests on class-A devices: single and multi-channel output on an output
// board and the value checks, the caller values outside the tables, and the demo device's
// output runs on virtual time (a FIFO-type run ends when the ring is empty, a ring-type run
// repeats its passes, an event the caller has not waited for stops the output).
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "Hardware/Clock.h"
#include "UserBuffer.h"

namespace devreq_test {
namespace {

// A process with an AO block and 1024 values of its own memory.
class AoCaller {
public:
    // The wait gets a block separate from the one Send uses, because a wait stays pending while
    // further requests go out and overwrite theirs.
    AoCaller()
    {
        block_ = static_cast<AO_REQUEST*>(client_.App().Alloc(AO_REQUEST_SIZE));
        waitBlock_ = static_cast<AO_REQUEST*>(client_.App().Alloc(AO_REQUEST_SIZE));
        values_ = static_cast<ULONG*>(client_.App().Alloc(1024 * sizeof(ULONG)));
    }
    ULONG Open(size_t device)
    {
        EXPECT_EQ(client_.Connect(device), STATUS_SUCCESS);
        return client_.Open();
    }
    // Status starts as 0xDEADBEEF, so a reply that never had its status written cannot pass for 0.
    // Each call returns a fresh copy, and the caller changes only the fields its request needs.
    AO_REQUEST Block() const
    {
        AO_REQUEST b{};
        b.status = 0xDEADBEEF;
        b.dataBuffer = reinterpret_cast<ULONG_PTR>(values_);
        return b;
    }
    // The one block serves as input and output, so the reply is read back from it. Only the
    // transport result is checked here; a refusal by the device arrives in the status of the
    // returned copy, which each test compares itself.
    AO_REQUEST Send(ULONG code, AO_REQUEST in, USHORT setGet = 0)
    {
        in.setGet = setGet;
        *block_ = in;
        EXPECT_EQ(client_.App().Control(client_.Handle(), code, block_, AO_REQUEST_SIZE, block_, AO_REQUEST_SIZE), STATUS_SUCCESS);
        return *block_;
    }
    std::unique_ptr<kernel::Overlapped> Wait()
    {
        *waitBlock_ = Block();
        return client_.App().ControlAsync(client_.Handle(), IOCTL_AO_WAIT_EVENT, waitBlock_, AO_REQUEST_SIZE, nullptr, 0);
    }
    ULONG* Values() { return values_; }
    Client& Device() { return client_; }

private:
    Client client_;
    AO_REQUEST* block_ = nullptr;
    AO_REQUEST* waitBlock_ = nullptr;
    ULONG* values_ = nullptr;
};

class AoClassATest : public ClassADeviceTest {
protected:
    // A null board boots the demo device. The index is kept in device_ so that later
    // ModelA(device_) calls reach the device this caller has opened.
    PBOARD_A_CONTEXT Ready(const Board* board, AoCaller& caller)
    {
        device_ = board != nullptr ? BootA(*board) : BootDemo();
        EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        return Ext(device_)->boardA;
    }
    size_t device_ = 0;
};

TEST_F(AoClassATest, SingleAndMultiOutputReachTheLatchesAndValuesAreBoundedByTheResolution)
{
    AoCaller caller;
    Ready(&kModelO, caller);   // model 503: 4 channels, 16 bits
    AO_REQUEST b = caller.Block();
    b.channel = 2;
    caller.Values()[0] = 0x1234;
    EXPECT_EQ(caller.Send(IOCTL_AO_SINGLE, b).status, 0u);
    EXPECT_EQ(ModelA(device_).AoLatch(2), 0x1234);
    // 0x10000 is 65536, one more than the 0xFFFF that 16 bits can hold.
    caller.Values()[0] = 0x10000;
    EXPECT_EQ(caller.Send(IOCTL_AO_SINGLE, b).status, 23003u);
    b.channel = 4;
    caller.Values()[0] = 1;
    EXPECT_EQ(caller.Send(IOCTL_AO_SINGLE, b).status, 23000u);

    // The clamp is reported as 23021, yet the four values still go out, so a non-zero status here
    // does not mean that nothing was written.
    b.channelCount = 5;   // clamped to the 4 channels
    for (ULONG i = 0; i < 4; ++i) caller.Values()[i] = 0x100 + i;
    EXPECT_EQ(caller.Send(IOCTL_AO_MULTI, b).status, 23021u);
    for (unsigned ch = 0; ch < 4; ++ch) EXPECT_EQ(ModelA(device_).AoLatch(ch), 0x100 + ch);
    b.dataBuffer = 0x10;
    EXPECT_EQ(caller.Send(IOCTL_AO_MULTI, b).status, DEVSTATUS_BAD_CALLER_BUFFER);
}

TEST_F(AoClassATest, CallerValuesOutsideTheTablesGetAStatusAndChangeNothing)
{
    AoCaller caller;
    PBOARD_A_CONTEXT board = Ready(&kModelO, caller);
    AO_REQUEST b = caller.Block();
    // 0x40001 is 262145, one past 0x40000. After each refusal a read with setGet 1 must still give
    // BRDA_RING_SAMPLES, which shows the size was left alone.
    for (ULONG size : {0u, 0x40001u, 0xFFFFFFFFu}) {
        b.memorySize = size;
        EXPECT_EQ(caller.Send(IOCTL_AO_MEMORY_SIZE, b).status, 23480u) << size;
        EXPECT_EQ(caller.Send(IOCTL_AO_MEMORY_SIZE, caller.Block(), 1).memorySize, BRDA_RING_SAMPLES);
    }
    for (ULONG channel : {32u, 0xFFFFu}) {
        b.channel = USHORT(channel);
        // An outside channel is answered with status 0, so the enable word staying 0 is the only
        // sign that the request had no effect.
        EXPECT_EQ(caller.Send(IOCTL_AO_ENABLE, b).status, 0u);
        EXPECT_EQ(board->aoOutputEnable, 0u);
    }
    // Both ends are clamped on this four-channel board: 5 becomes 4 and 0 becomes 1. Each time
    // 23060 reports the change, although the count is applied.
    for (auto [sent, applied] : {std::pair<USHORT, USHORT>{5, 4}, {0, 1}}) {
        b.channelCount = sent;
        const AO_REQUEST reply = caller.Send(IOCTL_AO_CHANNELS, b);
        EXPECT_EQ(reply.status, 23060u);
        EXPECT_EQ(BrdAGetAoChannels(board), applied);
    }
    b.rangeCode = 0xFFFF;
    // The loop above left 0xFFFF in channel. Going back to 0 makes the range code the only bad
    // value in the request.
    b.channel = 0;
    EXPECT_EQ(caller.Send(IOCTL_AO_RANGE, b).status, 23101u);
    EXPECT_EQ(caller.Send(IOCTL_AO_ADJUSTMENT, b).status, APIERR_NOT_SUPPORTED);
}

// ---------------------------------------------------------------------------------------
// The demo device on virtual time.

class AoDemoTest : public AoClassATest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the switch still comes before Ready boots the demo
        // device, so its whole run follows virtual time.
        AoClassATest::SetUp();
        hw::Clock::UseVirtual();
    }
    static void Ms(ULONG ms)
    {
        // Time moves in steps of 1,000,000 ns, and interrupts and DPCs are settled once after the
        // last step. A failed ASSERT returns from this helper only; the test itself carries on.
        for (ULONG i = 0; i < ms; ++i) hw::Clock::Advance(1'000'000);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    // Two channels at 1,000 µs, `scans` scans of data, the memory type and passes given.
    static void Load(AoCaller& caller, ULONG scans, USHORT memoryType, ULONG repeats, ULONG events)
    {
        AO_REQUEST b = caller.Block();
        b.channelCount = 2;
        EXPECT_EQ(caller.Send(IOCTL_AO_CHANNELS, b).status, 0u);
        b.memoryType = memoryType;
        EXPECT_EQ(caller.Send(IOCTL_AO_MEMORY_TYPE, b).status, 0u);
        b.repeatTimes = repeats;
        EXPECT_EQ(caller.Send(IOCTL_AO_REPEAT_TIMES, b).status, 0u);
        b.eventMask = events;
        EXPECT_EQ(caller.Send(IOCTL_AO_EVENT, b).status, 0u);
        b.eventSamplingTimes = 0;
        EXPECT_EQ(caller.Send(IOCTL_AO_EVENT_SAMPLING_TIMES, b).status, 0u);
        // The values count up across both channels, so even ones belong to channel 0 and odd ones
        // to channel 1. samplingTimes counts scans: 20 scans take 40 values, and the 1024-value
        // buffer limits a load to 512 scans.
        for (ULONG i = 0; i < 2 * scans; ++i) caller.Values()[i] = i;
        b.samplingTimes = scans;
        EXPECT_EQ(caller.Send(IOCTL_AO_SAMPLING_DATA, b).status, 0u);
    }
    static AO_REQUEST Fetch(AoCaller& caller) { return caller.Send(IOCTL_AO_FETCH_EVENT, caller.Block()); }
};

TEST_F(AoDemoTest, AFifoRunEndsWhenTheRingIsEmpty)
{
    AoCaller caller;
    PBOARD_A_CONTEXT board = Ready(nullptr, caller);
    EXPECT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 23320u) << "no ring before the first data";
    Load(caller, 20, 0, 1, 0);
    ASSERT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    // Ten of the 20 scans are out at this point, so the wait must still be pending.
    Ms(10);
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(BrdAGetAoSamplingCount(board), 10u);
    Ms(10);
    ASSERT_TRUE(wait->Wait(10000));
    const AO_REQUEST fetched = Fetch(caller);
    // Load passed an event mask of 0, so the end of the run is reported even to a caller that
    // asked for no events.
    EXPECT_EQ(fetched.eventBits, 0x20u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(board->aoStatus & 0x1, 0u);
    Ms(20);
    EXPECT_EQ(BrdAGetAoSamplingCount(board), 20u) << "the timer was cancelled";
    EXPECT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 23321u) << "the ring holds nothing to output";
}

TEST_F(AoDemoTest, ARingRunRepeatsItsPassesAndEndsAfterTheLast)
{
    AoCaller caller;
    PBOARD_A_CONTEXT board = Ready(nullptr, caller);
    Load(caller, 10, 1, 2, 0);
    ASSERT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 0u);
    auto first = caller.Wait();
    Ms(10);
    ASSERT_TRUE(first->Wait(10000));
    AO_REQUEST fetched = Fetch(caller);
    // The first of the two passes ends with 0x10 while the run goes on. The last pass gives 0x20
    // instead, together with ended. Each event takes a wait of its own, followed by a fetch.
    EXPECT_EQ(fetched.eventBits, 0x10u);
    EXPECT_EQ(board->aoStatus & 0x3, 0x3u);
    auto second = caller.Wait();
    Ms(10);
    ASSERT_TRUE(second->Wait(10000));
    fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(caller.Send(IOCTL_AO_GET_REPEAT_COUNT, caller.Block()).repeatCount, 2u);
}

TEST_F(AoDemoTest, ASecondEventBeforeTheNextWaitStopsTheOutput)
{
    AoCaller caller;
    PBOARD_A_CONTEXT board = Ready(nullptr, caller);
    Load(caller, 10, 1, 3, 0x80);   // a data-count event at the first scan, the pass's end later
    ASSERT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 0u);
    auto first = caller.Wait();
    // The event at the first scan completes the only wait. The pass then ends at scan 10 with no
    // new wait queued, and that stops the output with two of the three passes still to come.
    Ms(10);
    ASSERT_TRUE(first->Wait(10000));
    // This wait is sent after the output has stopped and must still complete, so a caller that
    // comes late is not left hanging.
    auto late = caller.Wait();
    ASSERT_TRUE(late->Wait(10000));
    const AO_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits & 0x20000, 0x20000u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(board->aoStatus & 0xA0001, 0xA0000u);
}

TEST_F(AoDemoTest, AStopCompletesTheWaitAndTheNextRunWorks)
{
    AoCaller caller;
    PBOARD_A_CONTEXT board = Ready(nullptr, caller);
    // 100 scans last 100 ms, so a stop after 10 ms leaves most of the data in the ring. That is
    // why the second start below succeeds without another Load.
    Load(caller, 100, 0, 1, 0);
    ASSERT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Ms(10);
    EXPECT_EQ(caller.Send(IOCTL_AO_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x20u);
    const ULONG count = BrdAGetAoSamplingCount(board);
    Ms(20);
    EXPECT_EQ(BrdAGetAoSamplingCount(board), count) << "nothing runs after the stop";
    ASSERT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 0u);
    auto again = caller.Wait();
    Ms(10);
    // The count carries on across the stop. Had it begun again at 0, another 10 ms would only
    // bring it back to about the same number.
    EXPECT_GT(BrdAGetAoSamplingCount(board), count);
    EXPECT_EQ(caller.Send(IOCTL_AO_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(again->Wait(10000));
}

}  // namespace
}  // namespace devreq_test

// ---------------------------------------------------------------------------------------
// The output boards on virtual time: the board asks for data at its clock, the interrupt path
// refills it a scan at a time from the ring, and the output ends when the ring is empty.

namespace devreq_test {
namespace {

class AoOutputBoardTest : public AoDemoTest {
protected:
    // One step is 100,000 ns, the 100 µs sampling clock the test sets. Settling after every clock
    // lets the refill run before the board needs its next scan.
    void Clocks(ULONG n)
    {
        for (ULONG i = 0; i < n; ++i) {
            hw::Clock::Advance(100'000);
            ModelA(device_).Service();
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
    }
};

TEST_F(AoOutputBoardTest, EveryAppendedValueLeavesTheBoardOnceAndInOrder)
{
    for (const Board& board : {Board{500, u"BRD-189", "classa-o"}, kModelO}) {
        if (board.model != 500) {   // a host of its own
            // The assignment below builds the new host before it destroys the old one, so the old
            // one has to be shut down first.
            host_->Shutdown();
            host::HostOptions options;
            options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
            host_ = std::make_unique<host::Host>(options);
        }
        AoCaller caller;
        PBOARD_A_CONTEXT context = Ready(&board, caller);
        AO_REQUEST b = caller.Block();
        // The clock is set before Load, which leaves it alone, and it must match the step used by
        // Clocks.
        b.samplingClockUs = 100;
        ASSERT_EQ(caller.Send(IOCTL_AO_SAMPLING_CLOCK, b).status, 0u) << board.model;
        Load(caller, 300, 0, 1, 0);   // two channels, values 0 to 599
        ASSERT_EQ(caller.Send(IOCTL_AO_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_TRUE(ModelA(device_).Outputting()) << board.model;
        Clocks(150);
        EXPECT_FALSE(wait->IsComplete()) << board.model;
        // 150 and 160 clocks make 310, ten more than the 300 scans need.
        Clocks(160);
        ASSERT_TRUE(wait->Wait(10000)) << board.model;
        const AO_REQUEST fetched = Fetch(caller);
        EXPECT_EQ(fetched.eventBits, 0x20u) << board.model;
        EXPECT_EQ(fetched.ended, 1);
        EXPECT_EQ(context->aoStatus & 0x1, 0u);
        EXPECT_FALSE(ModelA(device_).Outputting()) << "the end stops the board";

        std::vector<std::pair<uint8_t, uint16_t>> expected;
        // Value 5, for example, is expected on channel 1 as the sixth entry. Comparing whole
        // vectors also catches a lost, repeated or extra value.
        for (ULONG i = 0; i < 600; ++i) expected.emplace_back(uint8_t(i % 2), uint16_t(i));
        EXPECT_EQ(ModelA(device_).AoRecord(), expected) << board.model;
    }
}

}  // namespace
}  // namespace devreq_test
