// The acquisition a new user runs first, on the boards of the example device list shipped with
// the host (a direct-dialect board-memory board and a command-dialect driver-ring board), with
// callers of both layouts: a driver-ring run with its repetitions, events, stop positions and
// samples; the same run on the board-memory board ending by its end interrupt; and pins routed
// by the event-controller request, served by the driver's software dispatch.
#include "AiRequestFixture.h"

#include "DeviceList.h"

#include "Kernel/StandIn.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ai_test {
namespace {

using hw::BoardBModel;

// The source folder comes from the build (a compiler cache may rewrite __FILE__).
const std::string kExampleList =
    (std::filesystem::path(VANQ_SOURCE_DIR) / "Platform" / "Host" / "Examples" / "class-b.list").string();

constexpr size_t kMemoryBoard = 0;   // model 10
constexpr size_t kRingBoard = 1;     // model 11
constexpr ULONG kRunEvents = BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END;
constexpr ULONG kSlowClockUs = 1000;

class ExampleList : public AiRequestTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        AiRequestTest::SetUp();
        BootList();
    }
    void BootList()
    {
        const auto devices = host::LoadDeviceList(kExampleList);
        ASSERT_EQ(devices.size(), 2u);
        ASSERT_TRUE(host_->Boot(devices)) << host_->Device(0).error << host_->Device(1).error;
        ASSERT_EQ(Model(kMemoryBoard).ModelCode(), 10);
        ASSERT_EQ(Model(kRingBoard).ModelCode(), 11);
    }
    // The board's AI unit neither runs nor converts.
    bool UnitIdle(size_t device)
    {
        return (Model(device).StatusRegister(BoardBModel::Ai) & (BoardBModel::kRunning | BoardBModel::kBusy)) == 0;
    }
};

TEST_P(ExampleList, TheDriverRingBoardRunsItsRepetitionsToTheEnd)
{
    AiCaller caller(GetParam());
    ASSERT_EQ(caller.Open(kRingBoard), APIERR_SUCCESS);
    PBOARD_B_CONTEXT object = Ext(kRingBoard)->boardB;

    ConfigureRun(caller, 2, 100, 0, 3, kRunEvents);
    EXPECT_EQ(RunToTheEnd(caller, Model(kRingBoard)), (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(object->ai.aiStopPosition, 600u) << "three repetitions of 100 scans of 2 channels";
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
    EXPECT_TRUE(UnitIdle(kRingBoard)) << "the driver stopped the board at its last repetition";
    AI_REQUEST data = GetData(caller, 300);
    EXPECT_EQ(data.status, 0u);
    ASSERT_EQ(data.samplingTimes, 300u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 300, 2, kClockUs));

    // With a stop delay of 10 each repetition is 110 scans and its stop trigger 10 scans before
    // its end; the run goes on in the ring from where the last one stopped.
    ConfigureRun(caller, 2, 100, 10, 3, kRunEvents);
    EXPECT_EQ(RunToTheEnd(caller, Model(kRingBoard)), (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(object->ai.aiStopPosition, 600u + 3 * 110 * 2);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STOP_TRIGGER_COUNT, caller.Block()).stopTriggerCount, 3 * 110 - 10u);
    EXPECT_TRUE(UnitIdle(kRingBoard));
    data = GetData(caller, 330);
    EXPECT_EQ(data.status, 0u);
    ASSERT_EQ(data.samplingTimes, 330u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 330, 2, kClockUs));
}

TEST_P(ExampleList, TheBoardMemoryBoardEndsByItsEndInterrupt)
{
    AiCaller caller(GetParam());
    ASSERT_EQ(caller.Open(kMemoryBoard), APIERR_SUCCESS);
    PBOARD_B_CONTEXT object = Ext(kMemoryBoard)->boardB;
    ConfigureRun(caller, 2, 100, 0, 3, kRunEvents);
    // The board counts its repetitions by its stop-condition bit: repetitions of 100 ms keep
    // two of them from merging into one bit on a loaded machine, as they would on the hardware
    // if the interrupt came that late.
    AI_REQUEST clock = caller.Block();
    clock.samplingClockUs = kSlowClockUs;
    ASSERT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, clock).status, 0u);
    EXPECT_EQ(RunToTheEnd(caller, Model(kMemoryBoard)), (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
    EXPECT_TRUE(UnitIdle(kMemoryBoard)) << "the board stopped by itself";
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_REPEAT_COUNT, caller.Block()).repeatCount, 3u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STOP_TRIGGER_COUNT, caller.Block()).stopTriggerCount, 300u);
    const AI_REQUEST data = GetData(caller, 300);
    EXPECT_EQ(data.status, 0u);
    ASSERT_EQ(data.samplingTimes, 300u);
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 300, 2, kSlowClockUs));
}

// A pin the event-controller request routes to AI inputs of the board-memory board: its edge
// reaches the driver through the signal unit, and the route scan serves each destination it is
// routed to, in ascending order, apart from the one the signal handler served itself.
TEST_P(ExampleList, PinsRoutedByTheRequestAreServedByTheSoftwareDispatch)
{
    struct Case {
        const char* what;
        std::vector<USHORT> destinations;
        USHORT pin;
        ULONG signalBit;
        std::vector<ULONG> events;   // empty: the wait stays pending
        ULONG repeatCount;
    };
    const Case cases[] = {
        {"pin 136 to the start and the repetition end (the stop condition follows)", {0, 2}, 136, 0x100, {0x2, 0x10}, 1},
        {"pin 144 to the start, served once", {0}, 144, 0x10000, {0x2}, 0},
        {"pin 136 to a counter start", {128}, 136, 0x100, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        BootList();
        AiCaller caller(GetParam());
        ASSERT_EQ(caller.Open(kMemoryBoard), APIERR_SUCCESS);
        PDEVICE_EXTENSION ext = Ext(kMemoryBoard);
        for (USHORT destination : c.destinations) {
            DEV_REQUEST route{};
            route.ecuDestination = destination;
            route.ecuSource = c.pin;
            ASSERT_EQ(caller.Device().Dev(IOCTL_ECU_SIGNAL, route).status, APIERR_SUCCESS) << destination;
        }
        EXPECT_EQ(Model(kMemoryBoard).Route(1), c.destinations.back() == 2 ? c.pin : 17) << "1 follows 2";
        // A slow run, so that only the pin interrupts while the case lasts.
        ConfigureRun(caller, 1, 1000000, 0, 1, BRDB_AI_EVENT_START | BRDB_AI_EVENT_REPEAT_END);
        AI_REQUEST block = caller.Block();
        block.samplingClockUs = 10000;
        ASSERT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, block).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        KeSynchronizeExecution(
            ext->interruptObject,
            [](PVOID context) -> BOOLEAN {
                PBOARD_B_CONTEXT b = static_cast<PDEVICE_EXTENSION>(context)->boardB;
                BrdBSetSigIntMask(b, BrdBGetSigIntMask(b) | 0x100 | 0x10000);
                return TRUE;
            },
            ext);
        const ULONG statusBefore = BrdBGetAiStatus(ext->boardB);

        Model(kMemoryBoard).FireSource(c.pin);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Model(kMemoryBoard).InterruptStatus(BoardBModel::Signal) & c.signalBit, 0u) << "acknowledged";
        EXPECT_EQ(caller.Get(IOCTL_AI_GET_REPEAT_COUNT, caller.Block()).repeatCount, c.repeatCount);
        if (c.events.empty()) {
            EXPECT_FALSE(wait->IsComplete());
            EXPECT_EQ(BrdBGetAiStatus(ext->boardB), statusBefore) << "nothing changed";
            EXPECT_TRUE(wait->Cancel());
            ASSERT_TRUE(wait->Wait(5000));
            EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
        } else {
            ASSERT_TRUE(wait->Wait(5000));
            EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
            const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
            std::vector<ULONG> events(fetched.eventCount);
            std::memcpy(events.data(), fetched.data, events.size() * sizeof(ULONG));
            EXPECT_EQ(events, c.events);
        }
        caller.Send(IOCTL_AI_STOP, caller.Block());
    }
}

INSTANTIATE_TEST_SUITE_P(EachCallerLayout, ExampleList, ::testing::Values(false, true),
                         [](const auto& layout) { return layout.param ? "Caller32" : "Caller64"; });

}  // namespace
}  // namespace ai_test
