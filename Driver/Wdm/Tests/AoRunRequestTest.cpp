// Analog-output data, start, stop and event requests through the host on class-B board models:
// the driver ring's room and sizes, what the start checks and marks, the run cycle of start,
// wait, events, fetch and stop, a driver-ring run put out whole by the board, the memory reset
// and the caller's bus-master buffer. Every AO code with boundary values in its fields answers
// the status of its first failing check and reaches nothing outside the object (the sanitizer
// builds check the accesses).
#include "DeviceRequestFixture.h"

#include "VirtualPacer.h"
#include "BrdB.h"
#include "Hardware/Clock.h"
#include "IoctlTable.h"
#include "Kernel/StandIn.h"
#include "UserBuffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace devreq_test {
namespace {

using hw::BoardBModel;

constexpr ULONG kUnset = 0xDEADBEEF;
constexpr ULONG kRingSamples = 0x40000;

class AoRunRequestTest : public DeviceRequestTest {
public:
    // The process's handle closes before the host goes; the clock runs again for the next test
    // (the removal test runs on virtual time).
    void TearDown() override
    {
        if (a_.Handle() != nullptr) a_.Disconnect();
        DeviceRequestTest::TearDown();
        hw::Clock::UseReal();
    }

    void Start(const Board& board, BootOptions options = {})
    {
        Boot(board, options);
        ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
        block_ = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
        data_ = static_cast<ULONG*>(a_.App().Alloc(kRingSamples * sizeof(ULONG)));
    }

    // The process's handle closes and the board boots again on a new host: a fresh object.
    void Restart(const Board& board)
    {
        if (a_.Handle() != nullptr) a_.Disconnect();
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
        Start(board);
    }

    static AO_REQUEST Block(USHORT setGet = 0)
    {
        AO_REQUEST r{};
        r.setGet = setGet;
        r.status = kUnset;
        r.eventMask = 0xFFFFFFFF;   // a stop leaves the event mask as it is
        return r;
    }

    AO_REQUEST Send(ULONG code, AO_REQUEST in)
    {
        if (in.dataBuffer == 0) in.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data_);
        *block_ = in;
        EXPECT_EQ(a_.App().Control(a_.Handle(), code, block_, sizeof *block_, block_, sizeof *block_), STATUS_SUCCESS);
        return *block_;
    }

    ULONG Set(ULONG code, void (*fill)(AO_REQUEST&, ULONG), ULONG value)
    {
        AO_REQUEST r = Block();
        fill(r, value);
        return Send(code, r).status;
    }
    ULONG Channels(ULONG n) { return Set(IOCTL_AO_CHANNELS, [](AO_REQUEST& r, ULONG v) { r.channelCount = USHORT(v); }, n); }
    ULONG MemoryType(ULONG t) { return Set(IOCTL_AO_MEMORY_TYPE, [](AO_REQUEST& r, ULONG v) { r.memoryType = USHORT(v); }, t); }
    ULONG StartTrigger(ULONG t) { return Set(IOCTL_AO_START_TRIGGER, [](AO_REQUEST& r, ULONG v) { r.startTrigger = USHORT(v); }, t); }
    ULONG Events(ULONG m) { return Set(IOCTL_AO_EVENT, [](AO_REQUEST& r, ULONG v) { r.eventMask = v; }, m); }
    ULONG Clock(ULONG us) { return Set(IOCTL_AO_SAMPLING_CLOCK, [](AO_REQUEST& r, ULONG v) { r.samplingClockUs = v; }, us); }

    // Appends Scans scans whose samples count up from First.
    ULONG Data(ULONG scans, ULONG samples, ULONG first = 0)
    {
        for (ULONG i = 0; i < samples && i < kRingSamples; ++i) data_[i] = first + i;
        AO_REQUEST r = Block();
        r.samplingTimes = scans;
        return Send(IOCTL_AO_SAMPLING_DATA, r).status;
    }
    ULONG Held() { return Send(IOCTL_AO_SAMPLING_DATA, Block(1)).samplingTimes; }
    ULONG Status() { return Send(IOCTL_AO_GET_STATUS, Block()).statusWord; }
    ULONG StartRun() { return Send(IOCTL_AO_START, Block()).status; }
    ULONG Stop(ULONG eventMask = 0xFFFFFFFF)
    {
        AO_REQUEST r = Block();
        r.eventMask = eventMask;
        return Send(IOCTL_AO_STOP, r).status;
    }
    AO_REQUEST Fetch() { return Send(IOCTL_AO_FETCH_EVENT, Block()); }
    static std::vector<ULONG> Codes(const AO_REQUEST& fetched)
    {
        std::vector<ULONG> codes(fetched.eventCount);
        if (!codes.empty()) std::memcpy(codes.data(), fetched.data, codes.size() * sizeof(ULONG));
        return codes;
    }

    std::unique_ptr<kernel::Overlapped> Wait()
    {
        auto* wire = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
        *wire = Block();
        return a_.App().ControlAsync(a_.Handle(), IOCTL_AO_WAIT_EVENT, wire, sizeof *wire, nullptr, 0);
    }

    PBOARD_B_CONTEXT Object() { return Ext()->boardB; }
    static uint64_t Rings() { return kernel::OutstandingPoolWithTag(BRDB_AO_RING_TAG); }

    Client a_;
    AO_REQUEST* block_ = nullptr;
    ULONG* data_ = nullptr;
};

TEST_F(AoRunRequestTest, TheFifoTypeRingAlwaysKeepsOnePlaceFree)
{
    Start(kModel11);
    ASSERT_EQ(Channels(1), 0u);
    EXPECT_EQ(Data(0x20000, 0x20000), 0u);
    EXPECT_EQ(Data(0x20000, 0x20000), 23220u) << "held + total = 0x40000";
    EXPECT_EQ(Held(), 0x20000u) << "a refused request leaves the ring as it was";
    EXPECT_EQ(Data(0x1FFFF, 0x1FFFF), 0u) << "one fewer";
    EXPECT_EQ(Held(), 0x3FFFFu);
    EXPECT_EQ(BrdBGetAoBufferSize(Object()), kRingSamples);
    EXPECT_EQ(Rings(), 1u);
}

TEST_F(AoRunRequestTest, ARingTypeRequestMakesARingOfExactlyItsWaveform)
{
    Start(kModel11);
    ASSERT_EQ(Channels(2), 0u);
    ASSERT_EQ(MemoryType(1), 0u);
    EXPECT_EQ(Data(1000, 2000, 7), 0u);
    EXPECT_EQ(BrdBGetAoBufferSize(Object()), 2000u);
    EXPECT_EQ(BrdBGetAoSamplingTimes(Object()), 1000u);
    EXPECT_EQ(Held(), 1000u);
    EXPECT_EQ(Object()->ao.aoBuffer[1999], 2006) << "the last sample in its place";

    EXPECT_EQ(Data(0, 0), 23221u) << "a waveform of no samples makes no ring";
    EXPECT_EQ(Data(0x20001, 0), 23220u) << "more than the largest ring";
    AO_REQUEST unreadable = Block();
    unreadable.samplingTimes = 10;
    unreadable.dataBuffer = 0x10;
    EXPECT_EQ(Send(IOCTL_AO_SAMPLING_DATA, unreadable).status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(BrdBGetAoBufferSize(Object()), 2000u) << "refused requests keep the ring";
    EXPECT_EQ(Rings(), 1u);
    EXPECT_EQ(Data(10, 20), 0u);
    EXPECT_EQ(BrdBGetAoBufferSize(Object()), 20u);
    EXPECT_EQ(Rings(), 1u) << "the old ring was freed";
}

TEST_F(AoRunRequestTest, TheStartChecksItsDataAndMarksTheRunByItsTrigger)
{
    Start(kModel11);
    EXPECT_EQ(StartRun(), 23320u) << "no data request yet";
    EXPECT_EQ(Data(0, 0), 0u);
    EXPECT_EQ(StartRun(), 23321u) << "a ring without data";
    EXPECT_EQ(Status(), 0u);

    ASSERT_EQ(Data(4, 4), 0u);
    ASSERT_EQ(StartTrigger(10), 0u);
    EXPECT_EQ(StartRun(), 0u);
    EXPECT_EQ(Status(), BRDB_AO_RUNNING) << "trigger 10: running only";
    EXPECT_EQ(Model().AoSamplesHeld(), 4u) << "the pre-fill";
    EXPECT_EQ(StartRun(), APIERR_BUSY);
    EXPECT_EQ(Data(4, 4), 0u) << "FIFO-type data while the unit runs";
    EXPECT_EQ(Stop(), 0u);
    EXPECT_EQ(Status(), 0u);

    ASSERT_EQ(StartTrigger(0), 0u);
    EXPECT_EQ(StartRun(), 0u) << "the board memory still holds data";
    EXPECT_EQ(Status(), BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
    EXPECT_EQ(Stop(), 0u);

    ASSERT_EQ(MemoryType(1), 0u);
    ASSERT_EQ(Data(2, 2), 0u);
    ASSERT_EQ(StartRun(), 0u);
    EXPECT_EQ(Data(2, 2), APIERR_BUSY) << "ring-type data while the unit runs";
    EXPECT_EQ(Stop(), 0u);
}

// The condition words a driver-ring start programs, by memory type and triggers: the AO
// interrupt word (error, plus the data-count bit for a ring type stopped by count), the signal
// word of the external and controller triggers (ORed into the signal mask), the memory word
// and the system-control word (the stop edge bit for an external stop), and the stop route of a
// ring type started by a trigger. Each case starts from masks of 0 and a marker stop route.
TEST_F(AoRunRequestTest, ADriverRingStartProgramsTheConditionWordsOfItsTriggers)
{
    constexpr USHORT kMarker = 99;
    struct Case {
        const char* what;
        USHORT memoryType, startTrigger, stopTrigger;
        ULONG aoWord, signalWord, memoryWord, control;
        USHORT stopRoute;
    };
    const Case cases[] = {
        {"FIFO, software", 0, 0, 0, 0x1000000, 0, 0x8010000, 0x10001, kMarker},
        {"ring, software, by count", 1, 0, 0, 0x1000002, 0, 0x8010000, 0x10001, kMarker},
        {"ring, edges", 1, 1, 1, 0x1000000, 0x180000, 0x8010000, 0x1010001, 148},
        {"ring, start edge, by count", 1, 2, 0, 0x1000002, 0x80000, 0x8010000, 0x10001, 80},
        {"FIFO, controller", 0, 10, 10, 0x1000000, 0x300, 0x8010000, 0x10001, kMarker},
        {"FIFO, stop edge", 0, 0, 2, 0x1000000, 0x100000, 0x8010000, 0x1010001, kMarker},
    };
    Start(kModel11);
    PBOARD_B_CONTEXT object = Object();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MemoryType(c.memoryType), 0u);
        ASSERT_EQ(StartTrigger(c.startTrigger), 0u);
        ASSERT_EQ(Set(IOCTL_AO_STOP_TRIGGER, [](AO_REQUEST& r, ULONG v) { r.stopTrigger = USHORT(v); }, c.stopTrigger), 0u);
        ASSERT_EQ(Data(8, 8), 0u);
        EXPECT_EQ(Held(), 8u) << "the waveform, also where it fills a ring-type memory";
        BrdBSetAoIntMask(object, 0);
        BrdBSetSigIntMask(object, 0);
        BrdBSetMemIntMask(object, 0);
        BrdBSetEcuSource(object, 34, kMarker);
        ASSERT_EQ(StartRun(), 0u);
        EXPECT_EQ(BrdBGetAoIntMask(object), c.aoWord);
        EXPECT_EQ(BrdBGetSigIntMask(object), c.signalWord);
        EXPECT_EQ(BrdBGetMemIntMask(object), c.memoryWord);
        EXPECT_EQ(object->aoSysControl, c.control);
        EXPECT_EQ(Model().Route(34), c.stopRoute);
        EXPECT_EQ(Stop(), 0u);
        EXPECT_EQ(Send(IOCTL_AO_RESET_MEMORY, Block()).status, 0u);
    }
}

// The same for a FIFO-type board-memory start in device-buffer mode (model 10): the AO word (the
// end bit), the stop source of destination 34 (left alone for a stop by the event controller,
// whose sources 136-138 alone give signal bits) and of 165, the memory bits and the
// system-control word (the stop edge bit of the FIFO type).
TEST_F(AoRunRequestTest, ABoardMemoryStartProgramsTheConditionWordsOfItsTriggers)
{
    constexpr USHORT kMarker = 99;
    struct Case {
        const char* what;
        USHORT memoryType, startTrigger, stopTrigger;   // memory type set first, then the triggers
        ULONG aoWord, signalWord, memoryWord, control;
        USHORT stopSource;
        USHORT memorySource;   // of destination 165
    };
    // A ring-type memory holds exactly the waveform of the data request: its write pointer has
    // come round to the read pointer, and the start still finds the data (start 5 sets no
    // retrigger: the memory type was set while the start trigger was 0).
    const Case cases[] = {
        {"FIFO", 0, 0, 0, 0x80000000, 0, 0x50000, 0x800001, 352, 352},
        {"FIFO, stop edge", 0, 0, 2, 0x80000000, 0x100000, 0x50000, 0x1800001, 352, 352},
        {"FIFO, start edge", 0, 1, 0, 0x80000000, 0x80000, 0x50000, 0x800001, 352, 352},
        {"FIFO, controller", 0, 10, 10, 0x80000000, 0, 0x50000, 0x800001, kMarker, 352},
        {"ring", 1, 0, 0, 0x80000002, 0, 0x10000000, 0x800001, 0, 0},
        {"ring, start edge, stop by count", 1, 1, 0, 0x80000002, 0x80000, 0x10000000, 0x800001, 80, 80},
        {"ring, start edge, stop edge", 1, 1, 2, 0x80000000, 0x180000, 0x10000000, 0x800001, 148, 148},
        {"ring, start 5, no retrigger", 1, 5, 0, 0x80000000, 0, 0x10000000, 0x800001, 0, 0},
    };
    Start(kModel10);
    PBOARD_B_CONTEXT object = Object();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(StartTrigger(0), 0u);
        ASSERT_EQ(MemoryType(c.memoryType), 0u);
        ASSERT_EQ(StartTrigger(c.startTrigger), 0u);
        ASSERT_EQ(Set(IOCTL_AO_STOP_TRIGGER, [](AO_REQUEST& r, ULONG v) { r.stopTrigger = USHORT(v); }, c.stopTrigger), 0u);
        ASSERT_EQ(Data(8, 8), 0u);
        BrdBSetAoIntMask(object, 0);
        BrdBSetSigIntMask(object, 0);
        BrdBSetMemIntMask(object, 0);
        BrdBSetEcuSource(object, 34, kMarker);
        BrdBSetEcuSource(object, 165, kMarker);
        ASSERT_EQ(StartRun(), 0u);
        EXPECT_EQ(BrdBGetAoIntMask(object), c.aoWord);
        EXPECT_EQ(BrdBGetSigIntMask(object), c.signalWord);
        EXPECT_EQ(BrdBGetMemIntMask(object), c.memoryWord);
        EXPECT_EQ(object->aoSysControl, c.control);
        EXPECT_EQ(Model().Route(34), c.stopSource);
        EXPECT_EQ(Model().Route(165), c.memorySource);
        EXPECT_EQ(Stop(), 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs()) << "the stop's end interrupt is served";
        EXPECT_EQ(Send(IOCTL_AO_RESET_MEMORY, Block()).status, 0u);
        EXPECT_EQ(Held(), 0u) << "the memory reset empties a ring-type memory as well";
    }
}

TEST_F(AoRunRequestTest, AStartPreFillsWholeScansOfTheBoardsFreeMemory)
{
    struct Case {
        USHORT channels;
        ULONG expected;
    };
    for (const Case c : {Case{8, 512}, Case{3, 255}}) {
        Start(Board{508, u"BRD-164", "classb-command"});
        ASSERT_EQ(Channels(c.channels), 0u);
        ASSERT_EQ(Data(1000, 1000 * c.channels), 0u);
        EXPECT_EQ(StartRun(), 0u);
        EXPECT_EQ(Model().AoSamplesHeld(), c.expected) << c.channels << " channels";
        EXPECT_EQ(Stop(), 0u);
        a_.Disconnect();
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }
}

TEST_F(AoRunRequestTest, TheRunCycleOfWaitsEventsFetchesAndStops)
{
    Start(kModel11);
    ASSERT_EQ(Data(100, 100), 0u);
    ASSERT_EQ(StartTrigger(1), 0u);
    ASSERT_EQ(Events(BRDB_AO_EVENT_START | BRDB_AO_EVENT_END | BRDB_AO_EVENT_ERROR), 0u);
    ASSERT_EQ(StartRun(), 0u);

    auto first = Wait();
    EXPECT_FALSE(first->Wait(50)) << "armed, waiting for the start edge";
    Model().RaiseInterrupt(BoardBModel::Signal, 0x80000);
    ASSERT_TRUE(first->Wait(10000));
    EXPECT_EQ(Status(), BRDB_AO_RUNNING) << "0x100 is not reported";
    EXPECT_EQ(BrdBGetAoStatus(Object()) & 0x100, 0x100u);

    Model().RaiseInterrupt(BoardBModel::Ao, 0x1000000);   // clock error: the run ends
    for (int i = 0; i < 1000 && BrdBGetAoEndFlag(Object()) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto second = Wait();
    EXPECT_TRUE(second->Wait(10000)) << "events recorded after the end: at once";

    const AO_REQUEST fetched = Fetch();
    EXPECT_EQ(fetched.status, 0u);
    EXPECT_EQ(fetched.eventListKind, 1u);
    EXPECT_EQ(Codes(fetched), (std::vector<ULONG>{0x2, 0x20000}));
    EXPECT_EQ(fetched.ended, 1u);
    EXPECT_EQ(fetched.eventMask, 0x20022u);
    const AO_REQUEST again = Fetch();
    EXPECT_EQ(again.eventCount, 0u);
    EXPECT_EQ(again.ended, 0u);
    EXPECT_EQ(Status() & ~0xF00FFu, 0u);
    EXPECT_EQ(Status(), 0x20000u);

    auto third = Wait();
    EXPECT_FALSE(third->Wait(50)) << "nothing runs and nothing is recorded";
    EXPECT_EQ(Stop(), 0u) << "an idle stop";
    EXPECT_FALSE(third->Wait(50)) << "leaves the wait pending";
    a_.App().CancelIo(a_.Handle());
    EXPECT_TRUE(third->Wait(10000));
}

TEST_F(AoRunRequestTest, TheFirstWaitFiresTheSoftwareStartAndTheBoardPutsOutEverySampleInOrder)
{
    // Twice what the board memory holds: the rest goes in by refills as the FIFO makes room.
    Start(kModel11);
    ASSERT_EQ(Channels(2), 0u);
    ASSERT_EQ(Clock(100), 0u);
    ASSERT_EQ(Events(BRDB_AO_EVENT_END), 0u);
    ASSERT_EQ(Data(1000, 2000, 0x100), 0u);
    ASSERT_EQ(StartRun(), 0u);
    EXPECT_EQ(Status(), BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);

    wdm_test::VirtualPacer pacer(Model());
    auto wait = Wait();
    ASSERT_TRUE(wait->Wait(20000)) << "the board ran dry at the end of the data";
    EXPECT_EQ(Model().Route(32), 0u) << "the start destination follows the pulse only";
    const AO_REQUEST fetched = Fetch();
    EXPECT_EQ(Codes(fetched), (std::vector<ULONG>{0x20}));
    EXPECT_EQ(fetched.ended, 1u);
    EXPECT_EQ(Status() & BRDB_AO_RUNNING, 0u);
    std::vector<uint16_t> expected(2000);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint16_t(0x100 + i);
    EXPECT_EQ(Model().AoRecord(), expected) << "every sample once and in order";
    EXPECT_EQ(Send(IOCTL_AO_GET_SAMPLING_COUNT, Block()).samplingCount, 1000u);
    EXPECT_EQ(Send(IOCTL_AO_GET_REPEAT_COUNT, Block()).repeatCount, 1u);

    EXPECT_EQ(Send(IOCTL_AO_RESET_MEMORY, Block()).status, 0u);
    EXPECT_EQ(Send(IOCTL_AO_GET_REPEAT_COUNT, Block()).repeatCount, 0u);
    EXPECT_EQ(BrdBGetAoBufferReadIndex(Object()), 0u);
    EXPECT_EQ(StartRun(), 23321u) << "the memory reset emptied the ring";
}

TEST_F(AoRunRequestTest, AStopEndsTheRunAndCompletesTheWaitOnADriverRingModel)
{
    Start(kModel11);
    ASSERT_EQ(Data(1000, 1000), 0u);
    ASSERT_EQ(StartTrigger(1), 0u);
    ASSERT_EQ(Events(BRDB_AO_EVENT_END), 0u);
    ASSERT_EQ(StartRun(), 0u);
    auto wait = Wait();
    EXPECT_FALSE(wait->Wait(50));
    EXPECT_EQ(Stop(), 0u);
    ASSERT_TRUE(wait->Wait(10000));
    const AO_REQUEST fetched = Fetch();
    EXPECT_EQ(Codes(fetched), (std::vector<ULONG>{0x20}));
    EXPECT_EQ(fetched.ended, 1u);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(Send(IOCTL_AO_GET_REPEAT_COUNT, Block()).repeatCount, 1u);
    EXPECT_EQ(Stop(0), 0u);
    EXPECT_EQ(BrdBGetAoEvent(Object()), 0u) << "an event mask of 0 in the stop clears the unit's";
}

TEST_F(AoRunRequestTest, APowerDownStopsAnOutputAndTheDeviceThenReportsItsState)
{
    Start(kModel11);
    ASSERT_EQ(Data(1000, 1000), 0u);
    ASSERT_EQ(StartRun(), 0u);
    auto wait = Wait();
    ASSERT_NE(Model().StatusRegister(BoardBModel::Ao) & BoardBModel::kBusy, 0u) << "outputting";
    ASSERT_EQ(host_->Suspend(0), STATUS_SUCCESS);
    EXPECT_EQ(Model().StatusRegister(BoardBModel::Ao) & BoardBModel::kRunning, 0u);
    EXPECT_EQ(BrdBGetAoStatus(Object()) & BRDB_AO_RUNNING, 0u);
    ASSERT_TRUE(wait->Wait(5000));
    ASSERT_EQ(host_->Resume(0), STATUS_SUCCESS);
    EXPECT_EQ(Send(IOCTL_AO_GET_STATUS, Block()).status, 7u);
}

TEST_F(AoRunRequestTest, ABoardMemoryRunStoppedWhileOutputtingEndsByItsEndInterrupt)
{
    Start(kModel10);
    AO_REQUEST mode = Block();
    mode.transferMode = 0;   // the API's device buffer
    ASSERT_EQ(Send(IOCTL_AO_TRANSFER_MODE, mode).status, 0u);
    ASSERT_EQ(Channels(1), 0u);
    ASSERT_EQ(Clock(100), 0u);
    ASSERT_EQ(Events(BRDB_AO_EVENT_END), 0u);
    ASSERT_EQ(Data(1000, 1000, 0x200), 0u);
    EXPECT_EQ(Held(), 1000u) << "in the board memory";
    EXPECT_EQ(Data(64536, 0), 23220u) << "a full memory would read as empty: one place stays free";
    EXPECT_EQ(Held(), 1000u);
    ASSERT_EQ(StartRun(), 0u);

    // The board's time stands once ten samples are out, until the stop has been sent: a busy
    // machine cannot let the run reach the end of its data before the stop.
    std::atomic<bool> stopped{false};
    wdm_test::VirtualPacer pacer(Model(), wdm_test::VirtualPacer::kStepNs,
                                 [&](uint64_t) { return stopped.load() || Model().AoRecord().size() < 10; });
    auto wait = Wait();
    for (int i = 0; i < 10000 && Model().AoRecord().size() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(Model().AoRecord().size(), 10u) << "outputting";
    EXPECT_EQ(Stop(), 0u);
    stopped = true;
    ASSERT_TRUE(wait->Wait(10000)) << "the end interrupt completes the wait";
    const AO_REQUEST fetched = Fetch();
    EXPECT_EQ(Codes(fetched), (std::vector<ULONG>{0x20}));
    EXPECT_EQ(fetched.ended, 1u);
    EXPECT_EQ(Status() & (BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER), 0u);
    const std::vector<uint16_t> record = Model().AoRecord();
    EXPECT_LT(record.size(), 1000u) << "stopped before the end of the data";
    for (size_t i = 0; i < record.size(); ++i) ASSERT_EQ(record[i], 0x200 + i) << i;
}

// A stop leaves the run of a board-memory model to its end interrupt. A wait that comes before
// that interrupt is served (here: never, the device has no line) finds the unit "not busy, not
// ended, marked running"; it must not start the output again, and a second stop then ends it.
TEST_F(AoRunRequestTest, AWaitAfterAStopNeverStartsTheOutputAgain)
{
    // No interrupt: the stop's end is never served. The start's error state is set aside so that
    // the device opens.
    Boot(kModel10, {.interrupt = false});
    Ext()->initError = DEVERR_NONE;
    ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    block_ = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
    data_ = static_cast<ULONG*>(a_.App().Alloc(kRingSamples * sizeof(ULONG)));
    AO_REQUEST mode = Block();
    mode.transferMode = 0;
    ASSERT_EQ(Send(IOCTL_AO_TRANSFER_MODE, mode).status, 0u);
    ASSERT_EQ(Channels(1), 0u);
    ASSERT_EQ(Clock(100), 0u);
    ASSERT_EQ(Data(1000, 1000, 0x200), 0u);
    ASSERT_EQ(StartRun(), 0u);
    auto first = Wait();
    ASSERT_NE(Model().StatusRegister(BoardBModel::Ao) & BoardBModel::kRunning, 0u) << "outputting";
    EXPECT_EQ(Stop(), 0u);
    ASSERT_EQ(Model().StatusRegister(BoardBModel::Ao) & BoardBModel::kRunning, 0u);
    EXPECT_NE(Status() & BRDB_AO_RUNNING, 0u) << "left to the end interrupt";

    first->Cancel();   // the caller gives up its wait, and waits again
    ASSERT_TRUE(first->Wait(5000));
    auto second = Wait();
    EXPECT_EQ(Model().StatusRegister(BoardBModel::Ao) & BoardBModel::kRunning, 0u) << "the wait started it again";
    EXPECT_EQ(Stop(), 0u);
    EXPECT_EQ(Model().StatusRegister(BoardBModel::Ao) & BoardBModel::kRunning, 0u);
    second->Cancel();
    ASSERT_TRUE(second->Wait(5000));
}

// A removal while a unit's end is still to be raised: the board, still on the bus, raises it at
// the removal's first register access. It is quieted while the service routine still serves it,
// so the end neither holds the level line with nobody claiming it nor outlives the removal.
TEST_F(AoRunRequestTest, ARemovalQuietsTheBoardBeforeItStopsServingIt)
{
    hw::Clock::UseVirtual();   // the run ends in the board's time; the board catches up when accessed
    Start(kModel10);
    ASSERT_EQ(Channels(1), 0u);
    ASSERT_EQ(Clock(100), 0u);
    ASSERT_EQ(Events(BRDB_AO_EVENT_END), 0u);
    ASSERT_EQ(Data(100, 100), 0u);
    ASSERT_EQ(StartRun(), 0u);
    auto wait = Wait();   // fires the software start
    hw::Clock::Advance(50'000'000);   // the hundred scans are out; the board has not said so yet
    ASSERT_FALSE(Model().Irq().IsAsserted());

    ASSERT_EQ(host_->Remove(0), STATUS_SUCCESS);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_FALSE(Model().Irq().IsAsserted());
    EXPECT_EQ(kernel::GetInterruptLineCounts(&Model().Irq()).storms, 0u);
    EXPECT_TRUE(wait->Wait(5000)) << "the removal ends the wait";
    hw::Clock::UseReal();
}

TEST_F(AoRunRequestTest, AStopOfAnUnarmedUnitEndsItOnModelsWhoseEndInterruptWouldNot)
{
    Start(kModel10);
    ASSERT_EQ(StartTrigger(1), 0u);
    AO_REQUEST mode = Block();
    mode.transferMode = 0;   // the API's device buffer
    ASSERT_EQ(Send(IOCTL_AO_TRANSFER_MODE, mode).status, 0u);
    for (ULONG i = 0; i < 4; ++i) BrdBWriteAoFifo(Object(), i);   // data in the board memory
    ASSERT_EQ(StartRun(), 0u);
    EXPECT_EQ(Status(), BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
    EXPECT_EQ(Stop(), 0u);
    EXPECT_EQ(Status(), 0u) << "started, never armed: no end interrupt will come";
    EXPECT_EQ(StartRun(), 0u) << "the unit can start again";
    EXPECT_EQ(Stop(), 0u);
}

TEST_F(AoRunRequestTest, AnAnalogInputSoftwareStartAlsoStartsTheOutputRoutedToIt)
{
    Start(kModel10);
    AO_REQUEST mode = Block();
    mode.transferMode = 0;   // the API's device buffer
    ASSERT_EQ(Send(IOCTL_AO_TRANSFER_MODE, mode).status, 0u);
    for (ULONG i = 0; i < 4; ++i) BrdBWriteAoFifo(Object(), i);   // data in the board memory
    DEV_REQUEST route{};
    route.ecuDestination = 32;
    route.ecuSource = 384;
    ASSERT_EQ(a_.Dev(IOCTL_ECU_SIGNAL, route).status, 0u);
    ASSERT_EQ(Events(BRDB_AO_EVENT_START), 0u);
    ASSERT_EQ(StartRun(), 0u);
    EXPECT_EQ(Status(), BRDB_AO_RUNNING) << "the event controller starts it";
    auto aoWait = Wait();
    EXPECT_FALSE(aoWait->Wait(50));

    auto* ai = static_cast<AI_REQUEST*>(a_.App().Alloc(sizeof(AI_REQUEST)));
    *ai = AI_REQUEST{};
    ASSERT_EQ(a_.App().Control(a_.Handle(), IOCTL_AI_START, ai, sizeof *ai, ai, sizeof *ai), STATUS_SUCCESS);
    ASSERT_EQ(ai->status, 0u);
    auto aiWait = a_.App().ControlAsync(a_.Handle(), IOCTL_AI_WAIT_EVENT, ai, sizeof *ai, nullptr, 0);
    ASSERT_TRUE(aoWait->Wait(10000)) << "the AO start event completes the AO wait";
    EXPECT_EQ(Codes(Fetch()), (std::vector<ULONG>{BRDB_AO_EVENT_START}));
    a_.App().CancelIo(a_.Handle());
    aiWait->Wait(10000);
}

TEST_F(AoRunRequestTest, TheCallersBusMasterBufferIsCheckedAndARefusedSetUpIsNoSuccess)
{
    Start(kModel10);   // a bus-master board
    AO_REQUEST r = Block();
    r.transferSize = 0x1000001;
    EXPECT_EQ(Send(IOCTL_AO_SET_TRANSFER_DATA, r).status, 23600u);
    r.transferSize = 0x80000000;
    EXPECT_EQ(Send(IOCTL_AO_SET_TRANSFER_DATA, r).status, 23600u) << "negative";
    r.transferSize = 1000;
    r.transferBuffer = reinterpret_cast<ULONG_PTR>(data_);
    EXPECT_EQ(Send(IOCTL_AO_SET_TRANSFER_DATA, r).status, 23604u) << "no transfer request holds the buffer";
    EXPECT_EQ(BrdBGetAoTransferDataSize(Object()), 0u) << "nothing stored";

    AO_REQUEST mode = Block();
    mode.transferMode = 0;   // the API's device buffer
    ASSERT_EQ(Send(IOCTL_AO_TRANSFER_MODE, mode).status, 0u);
    AO_REQUEST count = Block();
    count.transferCount = 77;
    const AO_REQUEST counted = Send(IOCTL_AO_GET_TRANSFER_COUNT, count);
    EXPECT_EQ(counted.status, 0u);
    EXPECT_EQ(counted.transferCount, 0u) << "device-buffer mode";
    count.transferLap = 77;
    EXPECT_EQ(Send(IOCTL_AO_GET_TRANSFER_LAP, count).transferLap, 0u);
}

// Every AO code with boundary values in every field (a 16-bit field takes the low half: 0,
// 0xFFFF, 0xFFFF, 0, 0xFFFF, 0, 255, 256, 199, 200, 15, 16), on a fresh model 11 per code (2
// channels, 16 bits, range 0 only, clock 10 .. 107,374,182 us, device-buffer mode only, FIFO
// memory, no operations 329, 330, 345-348, 350-353 on its list): each value is sent as a set
// and then as a get and answers the status of the first check it fails; every AO code the
// table serves has its row, and nothing reaches outside the object (the sanitizer builds
// check the accesses). The data buffer is the caller's, all zero.
TEST_F(AoRunRequestTest, EveryAoCodeAnswersBoundaryValuesWithItsChecksStatus)
{
    const ULONG values[] = {0, 0xFFFFFFFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 255, 256, 199, 200, 15, 16};
    struct Row {
        ULONG code;
        ULONG set[12];   // per value: the status with setGet 0
        ULONG get[12];   // per value: the status with setGet 1
    };
    constexpr ULONG ok = APIERR_SUCCESS;
#define VANQ_ALL(c) {c, c, c, c, c, c, c, c, c, c, c, c}
    // Channel 0 (values 0, 0x10000, 0x80000000) passes, every other channel of the sweep fails.
#define VANQ_CHANNEL(c) {ok, c, c, ok, c, ok, c, c, c, c, c, c}
    const Row rows[] = {
        // A count of 0 is clamped to 1 with the warning of a count above the 2 channels.
        {IOCTL_AO_CHANNELS, VANQ_ALL(23060), VANQ_ALL(ok)},
        {IOCTL_AO_RANGE, VANQ_CHANNEL(23100), VANQ_CHANNEL(23100)},      // channel, then range 0 (the one range)
        {IOCTL_AO_SET_RANGE_ALL, VANQ_CHANNEL(23120), VANQ_CHANNEL(23120)},   // range 0 only
        {IOCTL_AO_MEMORY_TYPE, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_REPEAT_TIMES, VANQ_ALL(23161), VANQ_ALL(ok)},           // FIFO memory takes 1 only
        {IOCTL_AO_CLOCK_TYPE, VANQ_ALL(ok), VANQ_ALL(ok)},                // none of 20-31 in the sweep
        {IOCTL_AO_SAMPLING_CLOCK, {23200, 23200, ok, ok, 23200, 23200, ok, ok, ok, ok, ok, ok}, VANQ_ALL(ok)},
        {IOCTL_AO_START_TRIGGER, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_STOP_TRIGGER, VANQ_ALL(ok), VANQ_ALL(ok)},
        // FIFO memory appends: the ring keeps one place free of its 0x40000 (65,535 and 65,536
        // scans fit one after the other).
        {IOCTL_AO_SAMPLING_DATA, {ok, 23220, ok, ok, 23220, 23220, ok, ok, ok, ok, ok, ok}, VANQ_ALL(ok)},
        {IOCTL_AO_EVENT, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_EVENT_SAMPLING_TIMES, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_START, VANQ_ALL(23320), VANQ_ALL(23320)},              // no data request: no ring
        {IOCTL_AO_SINGLE, VANQ_CHANNEL(23000), VANQ_CHANNEL(23000)},
        // Clamped to the 2 channels and put out; a count of 0 puts out nothing, with the warning.
        {IOCTL_AO_MULTI, VANQ_ALL(23021), VANQ_ALL(23021)},
        {IOCTL_AO_STOP, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_ENABLE, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        {IOCTL_AO_GET_STATUS, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_GET_SAMPLING_COUNT, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_GET_REPEAT_COUNT, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_RESET_STATUS, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_RESET_MEMORY, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_QUERY_CHANNELS, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_GET_RESOLUTION, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_MEMORY_SIZE, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_EX_CONVERSION, VANQ_CHANNEL(23500), VANQ_CHANNEL(23500)},   // count 0 .. 2
        {IOCTL_AO_SET_CALLBACK_PROC, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_TRANSFER_MODE, VANQ_CHANNEL(23580), VANQ_ALL(ok)},     // only API mode 0 (device buffer)
        {IOCTL_AO_SET_TRANSFER_DATA, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        {IOCTL_AO_ATTACHED_DATA, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        {IOCTL_AO_GET_SAMPLING_DATA_SIZE, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        {IOCTL_AO_EVENT_TRANSFER_TIMES, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        {IOCTL_AO_GET_TRANSFER_COUNT, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        {IOCTL_AO_GET_TRANSFER_LAP, VANQ_ALL(APIERR_NOT_SUPPORTED), VANQ_ALL(APIERR_NOT_SUPPORTED)},
        // A channel or range the board lacks would index past the adjustment cache and address
        // another cell of the nonvolatile memory: refused with the code's failure (the factory
        // write with 23743).
        {IOCTL_AO_ADJUSTMENT, VANQ_CHANNEL(23720), VANQ_CHANNEL(23730)},
        {IOCTL_AO_DEFAULT_ADJUSTMENT, VANQ_CHANNEL(23743), VANQ_CHANNEL(23740)},
        {IOCTL_AO_FUNC_357, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_FUNC_358, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_QUERY_MEMORY_TYPE, VANQ_ALL(ok), VANQ_ALL(ok)},
        {IOCTL_AO_FETCH_EVENT, VANQ_ALL(ok), VANQ_ALL(ok)},
    };
#undef VANQ_ALL
#undef VANQ_CHANNEL
    const IoctlRows table = IoctlAllRows();
    for (const IoctlRow* served = table.begin; served != table.end; ++served) {
        if (served->kind != IoctlKind::Ao || !served->HasHandler() || served->code == IOCTL_AO_WAIT_EVENT) continue;
        EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows), [&](const Row& r) { return r.code == served->code; }))
            << "no row for AO code 0x" << std::hex << served->code;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << row.code);
        Restart(kModel11);
        for (size_t v = 0; v < std::size(values); ++v) {
            for (USHORT setGet : {0, 1}) {
                const ULONG value = values[v];
                AO_REQUEST r{};
                r.status = kUnset;
                r.setGet = setGet;
                r.transferMode = r.channelCount = r.channel = r.rangeCode = USHORT(value);
                r.startTrigger = r.stopTrigger = r.clockType = r.clockEdge = r.memoryType = USHORT(value);
                r.adjustItem = r.adjustValue = r.samplingDataSize = r.resolution = USHORT(value);
                r.transferSize = r.attachedData = r.eventTransferTimes = r.samplingClockUs = value;
                r.samplingClockNs = r.repeatTimes = r.eventMask = r.samplingTimes = r.memorySize = value;
                r.eventSamplingTimes = value;
                for (USHORT& range : r.rangeList) range = USHORT(value);
                const AO_REQUEST out = Send(row.code, r);
                EXPECT_EQ(out.status, setGet == 0 ? row.set[v] : row.get[v])
                    << (setGet == 0 ? "set" : "get") << " value 0x" << std::hex << value;
            }
        }
    }
}

// User buffer on a bus-master board, a FIFO type and a ring: the transfer request holds the
// caller's words, the transfer data sets them up, the start enables the channel's sources (1
// stays disabled in a ring) and finds a scan in the channel, and the board puts out the
// caller's words in order, the list looping in a ring.
TEST_F(AoRunRequestTest, AUserBufferOutputPutsOutTheCallersWordsInOrder)
{
    struct Case {
        USHORT memoryType;
        ULONG mask;
        USHORT lastEntry;
    };
    for (const Case c : {Case{0, 0x7FB0, 0x8000}, Case{1, 0x7FB2, 0xC000}}) {
        SCOPED_TRACE(c.memoryType);
        Restart(kModel10);
        hw::Clock::UseVirtual();
        AO_REQUEST mode = Block();
        mode.transferMode = 1;
        ASSERT_EQ(Send(IOCTL_AO_TRANSFER_MODE, mode).status, 0u);
        ASSERT_EQ(Channels(2), 0u);
        ASSERT_EQ(Clock(10), 0u);
        ASSERT_EQ(MemoryType(c.memoryType), 0u);
        auto* words = static_cast<ULONG*>(a_.App().Alloc(16 * sizeof(ULONG)));
        for (ULONG i = 0; i < 16; ++i) words[i] = (2 * i + 2) << 16 | (2 * i + 1);
        auto transfer = a_.App().ControlAsync(a_.Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0, words, 16 * sizeof(ULONG));
        AO_REQUEST data = Block();
        data.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(words);
        data.transferSize = 16;
        data.processId = a_.Id();
        ASSERT_EQ(Send(IOCTL_AO_SET_TRANSFER_DATA, data).status, 0u);
        EXPECT_EQ(Model().BmList(2).back().lengthWord & 0xC000, c.lastEntry);
        ASSERT_EQ(StartRun(), 0u);
        EXPECT_EQ(Model().PortRead(1, 40, 4), c.mask << 16 | 0x7F);
        auto wait = Wait();
        for (int scan = 0; scan < 40; ++scan) {
            hw::Clock::Advance(10'000);
            Model().Service();
        }
        std::vector<uint16_t> expected(32);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint16_t(i + 1);
        EXPECT_EQ(Model().AoRecord(), expected) << "one repetition of the caller's 16 scans";
        EXPECT_EQ(Stop(), 0u);
        kernel::SettleInterruptsAndDpcs();
        a_.App().CancelIo(a_.Handle());
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(transfer->Status(), STATUS_CANCELLED);
        ASSERT_TRUE(wait->Wait(5000));
    }
}

}  // namespace
}  // namespace devreq_test
