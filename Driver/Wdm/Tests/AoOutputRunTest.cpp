// Driver-ring output runs through the host on virtual time, the board model putting out one
// scan per step and the interrupt path refilling it: a FIFO-type run longer than the board's
// memory ends with every sample out once and in order; a ring-type run repeats its waveform
// with an event per repetition; an endless run goes on until the stop; an underrun stops the
// run whatever the event mask; a wait pends while the output runs and completes at once when
// events are already recorded.
#include "DeviceRequestFixture.h"

#include "BrdB.h"
#include "Hardware/Clock.h"

#include <numeric>

namespace devreq_test {
namespace {

using hw::BoardBModel;

constexpr ULONG kClockUs = 10;
constexpr uint64_t kPeriodNs = kClockUs * 1000;
constexpr USHORT kChannels = 2;
constexpr ULONG kMaxSamples = 0x10000;
constexpr unsigned kStepLimit = 20000;   // scans any run here needs, with room to spare

class AoOutputRunTest : public DeviceRequestTest {
public:
    // The process's handle closes before the host goes; the clock runs again for the next test.
    void TearDown() override
    {
        if (a_.Handle() != nullptr) a_.Disconnect();
        DeviceRequestTest::TearDown();
        hw::Clock::UseReal();
    }

    // Model 11 (a 1,024-sample FIFO) on virtual time, two channels every 10 us.
    void Start(ULONG memoryType, ULONG repeatTimes, ULONG events)
    {
        hw::Clock::UseVirtual();
        Boot(kModel11);
        ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
        block_ = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
        data_ = static_cast<ULONG*>(a_.App().Alloc(kMaxSamples * sizeof(ULONG)));
        AO_REQUEST r = Block();
        r.channelCount = kChannels;
        ASSERT_EQ(Send(IOCTL_AO_CHANNELS, r).status, 0u);
        r = Block();
        r.samplingClockUs = kClockUs;
        ASSERT_EQ(Send(IOCTL_AO_SAMPLING_CLOCK, r).status, 0u);
        r = Block();
        r.memoryType = USHORT(memoryType);
        ASSERT_EQ(Send(IOCTL_AO_MEMORY_TYPE, r).status, 0u);
        r = Block();
        r.repeatTimes = repeatTimes;
        ASSERT_EQ(Send(IOCTL_AO_REPEAT_TIMES, r).status, 0u);
        r = Block();
        r.eventMask = events;
        ASSERT_EQ(Send(IOCTL_AO_EVENT, r).status, 0u);
    }

    static AO_REQUEST Block()
    {
        AO_REQUEST r{};
        r.status = 0xFFFFFFFF;
        r.eventMask = 0xFFFFFFFF;   // a stop leaves the event mask as it is
        return r;
    }

    AO_REQUEST Send(ULONG code, AO_REQUEST in)
    {
        in.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data_);
        *block_ = in;
        EXPECT_EQ(a_.App().Control(a_.Handle(), code, block_, sizeof *block_, block_, sizeof *block_), STATUS_SUCCESS);
        return *block_;
    }

    // Appends the samples (whole scans); they join what the test expects out of the board.
    ULONG Append(const std::vector<USHORT>& samples)
    {
        std::copy(samples.begin(), samples.end(), data_);
        AO_REQUEST r = Block();
        r.samplingTimes = ULONG(samples.size() / kChannels);
        return Send(IOCTL_AO_SAMPLING_DATA, r).status;
    }

    ULONG Status() { return Send(IOCTL_AO_GET_STATUS, Block()).statusWord; }

    std::unique_ptr<kernel::Overlapped> Wait()
    {
        auto* wire = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
        *wire = Block();
        auto wait = a_.App().ControlAsync(a_.Handle(), IOCTL_AO_WAIT_EVENT, wire, sizeof *wire, nullptr, 0);
        hw::Clock::Advance(0);
        return wait;
    }

    // The recorded codes and the end flag, cleared by the fetch.
    std::pair<std::vector<ULONG>, USHORT> Fetch()
    {
        const AO_REQUEST f = Send(IOCTL_AO_FETCH_EVENT, Block());
        return {std::vector<ULONG>(f.data, f.data + f.eventCount), f.ended};
    }

    // One sampling clock: the board puts out its scan and the interrupt path has run.
    void Step(uint64_t periods = 1)
    {
        hw::Clock::Advance(periods * kPeriodNs);
        Model().Service();
        hw::Clock::Advance(0);
    }

    // Steps until the wait completes; false when it never does.
    bool StepUntil(kernel::Overlapped& wait)
    {
        for (unsigned i = 0; i < kStepLimit && !wait.IsComplete(); ++i) Step();
        return wait.IsComplete();
    }

    PBOARD_B_CONTEXT Object() { return Ext()->boardB; }

    Client a_;
    AO_REQUEST* block_ = nullptr;
    ULONG* data_ = nullptr;
};

std::vector<USHORT> Ramp(size_t n, USHORT first)
{
    std::vector<USHORT> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Longer than the board's memory: the start pre-fills it, the room interrupts refill it until
// the ring is empty, more data appended during the run join the end, and the board running
// dry at the end of the data ends the run. A wait in between pends; one after the end with
// events recorded completes at once.
TEST_F(AoOutputRunTest, FifoTypeRunPutsOutEverySampleOnceAndInOrder)
{
    Start(0, 1, BRDB_AO_EVENT_END);
    const std::vector<USHORT> first = Ramp(3000, 1), second = Ramp(2000, 5001);
    ASSERT_EQ(Append(first), 0u);
    ASSERT_EQ(Send(IOCTL_AO_START, Block()).status, 0u);
    EXPECT_EQ(Model().AoSamplesHeld(), 1024u) << "the pre-fill";
    EXPECT_EQ(Status(), BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);

    auto wait = Wait();
    EXPECT_EQ(Status() & BRDB_AO_WAIT_TRIGGER, 0u) << "the first wait starts the output";
    for (int i = 0; i < 200; ++i) Step();
    EXPECT_FALSE(wait->IsComplete()) << "outputting, nothing recorded";
    EXPECT_EQ(Model().AoSamplesHeld(), 1024u) << "topped up on every room interrupt";
    ASSERT_EQ(Append(second), 0u) << "FIFO type takes data while it runs";

    ASSERT_TRUE(StepUntil(*wait));
    auto late = Wait();
    EXPECT_TRUE(late->IsComplete()) << "after the end, with the end event recorded: at once";
    const auto [codes, ended] = Fetch();
    EXPECT_EQ(codes, std::vector<ULONG>{BRDB_AO_EVENT_END});
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(BrdBGetAoEndFlag(Object()), 0) << "the fetch clears it";
    EXPECT_EQ(Status() & BRDB_AO_RUNNING, 0u);
    std::vector<USHORT> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(Model().AoRecord(), all);
    EXPECT_FALSE(Model().AoRunning());
}

// Ring type, three repetitions, software start: an event at the end of each repetition but
// the last, the end at the last, the waveform out three times.
TEST_F(AoOutputRunTest, RingTypeRepeatsTheWaveformWithAnEventPerRepetition)
{
    Start(1, 3, BRDB_AO_EVENT_REPEAT_END | BRDB_AO_EVENT_END);
    const std::vector<USHORT> wave = Ramp(200, 0x100);
    ASSERT_EQ(Append(wave), 0u);
    ASSERT_EQ(Send(IOCTL_AO_START, Block()).status, 0u);
    std::vector<ULONG> codes;
    USHORT ended = 0;
    for (int round = 0; round < 5 && !ended; ++round) {
        auto wait = Wait();
        ASSERT_TRUE(StepUntil(*wait)) << "round " << round;
        const auto [more, end] = Fetch();
        codes.insert(codes.end(), more.begin(), more.end());
        ended = end;
    }
    EXPECT_EQ(codes, (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(Status() & BRDB_AO_RUNNING, 0u);
    std::vector<USHORT> thrice;
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), wave.begin(), wave.end());
    for (int i = 0; i < 50; ++i) Step();
    EXPECT_EQ(Model().AoRecord(), thrice);
    EXPECT_EQ(Send(IOCTL_AO_GET_REPEAT_COUNT, Block()).repeatCount, 3u);
}

// Endless repetition runs until the stop, which ends it, completes the wait and leaves whole
// passes of the waveform behind it in order.
TEST_F(AoOutputRunTest, EndlessRingRunsUntilTheStop)
{
    Start(1, 0, BRDB_AO_EVENT_END);
    const std::vector<USHORT> wave = Ramp(64, 0x40);
    ASSERT_EQ(Append(wave), 0u);
    ASSERT_EQ(Send(IOCTL_AO_START, Block()).status, 0u);
    auto wait = Wait();
    for (int i = 0; i < 3000; ++i) Step();
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_TRUE(Model().AoRunning());
    EXPECT_EQ(Status() & BRDB_AO_RUNNING, BRDB_AO_RUNNING);

    EXPECT_EQ(Send(IOCTL_AO_STOP, Block()).status, 0u);
    hw::Clock::Advance(0);
    ASSERT_TRUE(wait->IsComplete());
    EXPECT_FALSE(Model().AoRunning());
    const auto [codes, ended] = Fetch();
    EXPECT_EQ(codes, std::vector<ULONG>{BRDB_AO_EVENT_END});
    EXPECT_EQ(ended, 1);
    const std::vector<USHORT> out = Model().AoRecord();
    ASSERT_GE(out.size(), 3000u * kChannels);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], wave[i % wave.size()]) << "sample " << i;
}

// The last close ends the device's use: an output still running stops with it, so that no
// output goes on that no open can reach (the next open's object knows of no run, and its stop
// would answer 0 without touching the board); the next open runs the unit again.
TEST_F(AoOutputRunTest, TheLastCloseStopsARunningOutputAndTheNextOpenRunsAgain)
{
    Start(1, 0, BRDB_AO_EVENT_END);
    const std::vector<USHORT> wave = Ramp(64, 0x40);
    ASSERT_EQ(Append(wave), 0u);
    ASSERT_EQ(Send(IOCTL_AO_START, Block()).status, 0u);
    auto wait = Wait();
    for (int i = 0; i < 100; ++i) Step();
    ASSERT_TRUE(Model().AoRunning());

    ASSERT_EQ(a_.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(wait->Wait(5000)) << "the close completes the pending wait";
    EXPECT_FALSE(Model().AoRunning()) << "stopped with the close";
    const uint64_t outputs = Model().AoOutputs();
    for (int i = 0; i < 3000; ++i) Step();
    EXPECT_EQ(Model().AoOutputs(), outputs) << "nothing is put out after the close";

    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Status() & BRDB_AO_RUNNING, 0u);
    AO_REQUEST r = Block();
    r.channelCount = kChannels;
    ASSERT_EQ(Send(IOCTL_AO_CHANNELS, r).status, 0u);
    r = Block();
    r.samplingClockUs = kClockUs;
    ASSERT_EQ(Send(IOCTL_AO_SAMPLING_CLOCK, r).status, 0u);
    ASSERT_EQ(Append(wave), 0u);
    ASSERT_EQ(Send(IOCTL_AO_START, Block()).status, 0u);
    auto again = Wait();
    for (int i = 0; i < 100; ++i) Step();
    EXPECT_TRUE(Model().AoRunning());
    EXPECT_GT(Model().AoOutputs(), outputs);
    EXPECT_EQ(Send(IOCTL_AO_STOP, Block()).status, 0u);
    hw::Clock::Advance(0);
    ASSERT_TRUE(again->Wait(5000));
    EXPECT_FALSE(Model().AoRunning());
}

// The board runs dry while the ring still holds samples (the interrupt path had no time to
// refill): the run stops with the error bits and completes the wait although the event mask
// lacks the error event; what went out is the data's beginning, nothing twice.
TEST_F(AoOutputRunTest, AnUnderrunStopsTheRunWhateverTheEventMask)
{
    Start(0, 1, BRDB_AO_EVENT_END);
    const std::vector<USHORT> data = Ramp(6000, 1);
    ASSERT_EQ(Append(data), 0u);
    ASSERT_EQ(Send(IOCTL_AO_START, Block()).status, 0u);
    auto wait = Wait();
    Step(1024 / kChannels + 10);   // one late catch-up: the whole FIFO and more at once
    ASSERT_TRUE(StepUntil(*wait));
    EXPECT_EQ(Status() & 0xA0001, 0xA0000u);
    const auto [codes, ended] = Fetch();
    EXPECT_TRUE(codes.empty()) << "the error event is not enabled";
    EXPECT_EQ(ended, 1);
    const std::vector<USHORT> out = Model().AoRecord();
    ASSERT_LT(out.size(), data.size());
    EXPECT_EQ(out, std::vector<USHORT>(data.begin(), data.begin() + ptrdiff_t(out.size())));
    EXPECT_FALSE(Model().AoRunning());
}

}  // namespace
}  // namespace devreq_test
