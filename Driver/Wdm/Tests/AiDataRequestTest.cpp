// Analog-input data and count requests through the host, on board models that sample on the
// real clock and interrupt: a driver-ring run from start to its last repetition with the events
// the caller waits for, the samples it reads back checked against the model's signal, the stop
// position and counts; the same run on a board-memory board; the data request's cuts, warnings
// and refusals; and the transfer-buffer and size requests.
#include "AiRequestFixture.h"

#include "BrdBIsr.h"
#include "Dispatch.h"
#include "Kernel/StandIn.h"
#include "UserBuffer.h"

#include <vector>

namespace ai_test {
namespace {

using hw::BoardBModel;

class AiData : public AiRequestTest, public ::testing::WithParamInterface<bool> {
protected:
    void Configure(AiCaller& caller, USHORT channels, ULONG stopTimes, ULONG delay, ULONG repeats, ULONG events)
    {
        ConfigureRun(caller, channels, stopTimes, delay, repeats, events);
    }
    std::vector<ULONG> RunToTheEnd(AiCaller& caller) { return ai_test::RunToTheEnd(caller, BoardModel()); }
};

TEST_P(AiData, ADriverRingRunReportsItsRepetitionsAndTheSamplesAreTheBoardsSignal)
{
    AiCaller caller(GetParam());
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    Configure(caller, 2, 100, 0, 3, BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END);
    EXPECT_EQ(RunToTheEnd(caller), (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(object->ai.aiStopPosition, 600u) << "three repetitions of 100 scans of 2 channels";
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_REPEAT_COUNT, caller.Block()).repeatCount, 3u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STOP_TRIGGER_COUNT, caller.Block()).stopTriggerCount, 300u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_SAMPLING_COUNT, caller.Block()).samplingCount, 300u);

    const AI_REQUEST data = GetData(caller, 300);
    EXPECT_EQ(data.status, 0u);
    ASSERT_EQ(data.samplingTimes, 300u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 300, 2, kClockUs));
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_SAMPLING_COUNT, caller.Block()).samplingCount, 0u) << "a FIFO-type read takes them";
}

TEST_P(AiData, AStopDelayPutsTheStopTriggerPositionThatManyScansBeforeEachEnd)
{
    AiCaller caller(GetParam());
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    Configure(caller, 2, 50, 10, 2, BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END);
    EXPECT_EQ(RunToTheEnd(caller), (std::vector<ULONG>{0x10, 0x20}));
    // The last repetition ends at 2 x 60 scans; its stop condition came 10 scans before.
    EXPECT_EQ(object->ai.aiStopPosition, 240u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STOP_TRIGGER_COUNT, caller.Block()).stopTriggerCount, 110u);
}

TEST_P(AiData, ABoardMemoryRunEndsByItsEndInterrupt)
{
    AiCaller caller(GetParam());
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    Configure(caller, 2, 100, 0, 3, BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END);
    const std::vector<ULONG> events = RunToTheEnd(caller);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), 0x20u);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
    const AI_REQUEST data = GetData(caller, 300);
    EXPECT_EQ(data.status, 0u);
    ASSERT_EQ(data.samplingTimes, 300u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 300, 2, kClockUs));
}

// A ring-type run on a driver-ring board: the board's FIFO still raises its data interrupt,
// the scans reach the driver ring, the run ends by its repetitions, and a read takes the newest
// scans without consuming them. Every non-zero memory type is the ring, in the interrupt path
// and in the read alike.
TEST_P(AiData, ARingTypeRunOnADriverRingBoardEndsAndReadsTheNewestScans)
{
    for (const USHORT type : {USHORT(1), USHORT(2)}) {
        SCOPED_TRACE(type);
        Fresh();
        AiCaller caller(GetParam());
        PBOARD_B_CONTEXT object = Ready(kModel11, caller);
        AI_REQUEST block = caller.Block();
        block.memoryType = type;
        ASSERT_EQ(caller.Set(IOCTL_AI_MEMORY_TYPE, block).status, 0u);
        EXPECT_EQ(caller.Get(IOCTL_AI_MEMORY_TYPE, caller.Block()).memoryType, type) << "reads back as set";
        Configure(caller, 2, 100, 0, 2, BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END);
        EXPECT_EQ(RunToTheEnd(caller), (std::vector<ULONG>{0x10, 0x20}));
        EXPECT_EQ(object->ai.aiStopPosition, 400u);
        for (int read = 0; read < 2; ++read) {
            const AI_REQUEST data = GetData(caller, 50);
            EXPECT_EQ(data.status, 0u);
            ASSERT_EQ(data.samplingTimes, 50u);
            EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 50, 2, kClockUs));
            EXPECT_EQ(caller.Get(IOCTL_AI_GET_SAMPLING_COUNT, caller.Block()).samplingCount, 200u) << "a ring read keeps them";
        }
        caller.Device().Disconnect();
    }
}

// A run stopped by request leaves the ring's write position where it stood; the next run counts
// its repetitions from its own first scan, not from where the last run that ended by itself did.
TEST_P(AiData, ARunAfterAStoppedOneCountsItsRepetitionsFromItsOwnStart)
{
    AiCaller caller(GetParam());
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    Configure(caller, 2, 100, 0, 0, BRDB_AI_EVENT_END);   // endless
    {
        wdm_test::VirtualPacer pacer(BoardModel());
        EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();   // sets the unit going
        for (int i = 0; i < 10000 && caller.Get(IOCTL_AI_GET_SAMPLING_COUNT, caller.Block()).samplingCount < 150; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        EXPECT_TRUE(wait->Wait(10000));
    }
    caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
    const ULONG stoppedAt = object->ai.aiBufferWriteIndex;
    Configure(caller, 2, 100, 0, 2, BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END);
    EXPECT_EQ(RunToTheEnd(caller), (std::vector<ULONG>{0x10, 0x20}));
    EXPECT_EQ(object->ai.aiStopPosition, stoppedAt + 400) << "two repetitions of 100 scans after the stopped run";
}

// A FIFO-type ring read asking for more scans than held, and a ring-type read before and after
// the ring wrapped.
TEST_P(AiData, ReadsAreCutToWhatTheRingHoldsWithTheirWarning)
{
    AiCaller caller(GetParam());
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    Configure(caller, 2, 100, 0, 1, 0);
    RunToTheEnd(caller);
    AI_REQUEST data = GetData(caller, 150);
    EXPECT_EQ(data.status, 21580u);
    EXPECT_EQ(data.samplingTimes, 100u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 100, 2, kClockUs));
    data = GetData(caller, 5);
    EXPECT_EQ(data.status, 21580u);
    EXPECT_EQ(data.samplingTimes, 0u) << "all were taken";

    // Ring type, not wrapped: the scans from the ring's start, 21580; then, once the overflow
    // bit says it wrapped, the newest scans.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Device()->lock);
    object->mem.aiMemoryType = 1;
    object->ai.aiBufferReadIndex = 0;
    object->ai.aiBufferWriteIndex = 200;
    KeReleaseSpinLock(&Device()->lock, irql);
    data = GetData(caller, 150);
    EXPECT_EQ(data.status, 21580u);
    EXPECT_EQ(data.samplingTimes, 100u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 100, 2, kClockUs));
    const ULONG firstUs = caller.Samples()[0];
    irql = KeAcquireSpinLockRaiseToDpc(&Device()->lock);
    object->ai.aiStatus |= BRDB_AI_OVERFLOW;
    object->ai.aiBufferWriteIndex = 20;
    KeReleaseSpinLock(&Device()->lock, irql);
    data = GetData(caller, 20);
    EXPECT_EQ(data.status, 0u);
    EXPECT_EQ(data.samplingTimes, 20u);
    EXPECT_EQ(caller.Samples()[10 * 2], firstUs) << "the newest 20 scans: the ring's last 10, then its first 10";
}

// A read asking for far more scans than held, on each source (driver ring and board memory,
// FIFO and ring type): the held scans with 21580, and staging memory for those alone. The
// request's own pool use, measured on a read of no scans, is set aside.
TEST_P(AiData, AReadAskingForFarMoreThanHeldTakesMemoryForWhatIsHeldOnly)
{
    struct Case {
        const Board* board;
        USHORT memoryType;
        const char* what;
    };
    const Case cases[] = {{&kModel11, 0, "driver ring, FIFO type"},
                          {&kModel11, 1, "driver ring, ring type"},
                          {&kModel10, 0, "board memory, FIFO type"},
                          {&kModel10, 1, "board memory, ring type"}};
    constexpr ULONG kAsked = 50000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        AiCaller caller(GetParam());
        Ready(*c.board, caller);
        AI_REQUEST block = caller.Block();
        block.memoryType = c.memoryType;
        ASSERT_EQ(caller.Set(IOCTL_AI_MEMORY_TYPE, block).status, 0u);
        Configure(caller, 2, 100, 0, 1, BRDB_AI_EVENT_END);
        RunToTheEnd(caller);

        kernel::WatchPoolTag(POOL_TAG_AI_REQUEST);
        EXPECT_EQ(GetData(caller, 0).samplingTimes, 0u);
        const uint64_t ownUse = kernel::WatchedPoolBytes();
        auto* big = static_cast<ULONG*>(caller.Device().App().Alloc(kAsked * 2 * sizeof(ULONG)));
        block = caller.Block();
        block.samplingTimes = kAsked;
        block.dataBuffer = reinterpret_cast<ULONG_PTR>(big);
        kernel::WatchPoolTag(POOL_TAG_AI_REQUEST);
        const AI_REQUEST data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, block);
        const uint64_t used = kernel::WatchedPoolBytes();
        EXPECT_EQ(data.status, 21580u);
        ASSERT_EQ(data.samplingTimes, 100u);
        EXPECT_TRUE(FollowsTheSignal(big, 100, 2, kClockUs));
        EXPECT_EQ(used - ownUse, 100u * 2 * sizeof(ULONG)) << "staging for the held scans, not the asked ones";
        caller.Device().Disconnect();
    }
}

TEST_P(AiData, AnEmptyBoardMemoryGivesNoScansAndItsCode)
{
    AiCaller caller(GetParam());
    Ready(kModel10, caller);
    Configure(caller, 2, 100, 0, 1, 0);
    const AI_REQUEST data = GetData(caller, 10);
    EXPECT_EQ(data.status, 21584u);
    EXPECT_EQ(data.samplingTimes, 0u);
}

TEST_P(AiData, ABufferTooLargeForThirtyTwoBitsOrNotWritableGetsNothingWritten)
{
    AiCaller caller(GetParam());
    Ready(kModel11, caller);
    Configure(caller, 2, 100, 0, 1, 0);
    RunToTheEnd(caller);
    caller.Samples()[0] = 0x5A5A5A5A;
    // 0x80000000 scans of 2 channels of 4 bytes wrap to 0 in 32 bits.
    AI_REQUEST data = GetData(caller, 0x80000000);
    EXPECT_EQ(data.status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(caller.Samples()[0], 0x5A5A5A5Au);
    auto* readOnly = static_cast<ULONG*>(caller.Device().App().Alloc(4096, kernel::Protection::Read));
    AI_REQUEST block = caller.Block();
    block.samplingTimes = 10;
    block.dataBuffer = reinterpret_cast<ULONG_PTR>(readOnly);
    data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, block);
    EXPECT_EQ(data.status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(readOnly[0], 0u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_SAMPLING_COUNT, caller.Block()).samplingCount, 100u) << "nothing was taken";
}

// On a bus-master board: the largest transfer buffer passes the size check and reaches the set-up
// (which refuses while no transfer request holds the buffer); one sample more, or a negative
// size, does not. The scan size counts two samples a word and one word per attached-data flag.
TEST_P(AiData, TransferSizesAndScanSizes)
{
    AiCaller caller(GetParam());
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    struct {
        ULONG size;
        ULONG status;
    } const sizes[] = {{16777216, 21984}, {1000, 21984}, {16777217, 21980}, {0xFFFFFFFF, 21980}, {0x80000000, 21980}};
    for (const auto& c : sizes) {
        AI_REQUEST block = caller.Block();
        block.transferSize = c.size;
        block.transferBuffer = caller.SamplesAddress();
        EXPECT_EQ(caller.Send(IOCTL_AI_SET_TRANSFER_DATA, block).status, c.status) << c.size;
    }
    AI_REQUEST block = caller.Block();
    block.channelCount = 3;
    caller.Set(IOCTL_AI_CHANNELS, block);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Device()->lock);
    object->mem.aiAttachedData = 0x1 | 0x100;
    KeReleaseSpinLock(&Device()->lock, irql);
    EXPECT_EQ(caller.Send(IOCTL_AI_GET_SAMPLING_DATA_SIZE, caller.Block()).samplingDataSize, 4);
}

TEST_P(AiData, TransferCountAndLapInDeviceBufferModeAreZero)
{
    AiCaller caller(GetParam());
    Ready(kModel10, caller);
    AI_REQUEST block = caller.Block();
    block.transferCount = 77;
    block.transferLap = 77;
    AI_REQUEST reply = caller.Send(IOCTL_AI_GET_TRANSFER_COUNT, block);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.transferCount, 0u);
    EXPECT_EQ(reply.transferLap, 0u);
    reply = caller.Send(IOCTL_AI_GET_TRANSFER_LAP, block);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.transferLap, 0u);
    reply = caller.Send(IOCTL_AI_GET_STOP_TRIGGER_TRANSFER_COUNT, block);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.transferCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(EachCallerLayout, AiData, ::testing::Values(false, true),
                         [](const auto& instance) { return instance.param ? "Caller32" : "Caller64"; });

}  // namespace
}  // namespace ai_test
