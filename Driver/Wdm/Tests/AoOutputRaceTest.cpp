// Output data appended while the interrupt path refills the board and another process asks
// for counts and stops the run, seeded and repeated: whatever the interleaving, what the board
// put out is the appended sequence from its start, in order, nothing lost inside it and nothing
// twice; a run left alone puts out all of it. The board's time is virtual and moves on a thread
// of its own, one sampling clock a step, racing the appender and the other process; it never
// runs further ahead of the appender than a chunk, so a machine too busy to schedule the
// appender cannot run the ring dry (a dry ring is the end of the data to the board).
#include "DeviceRequestFixture.h"

#include "BrdB.h"
#include "VirtualPacer.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace devreq_test {
namespace {

using hw::BoardBModel;

constexpr ULONG kClockUs = 100;         // the board's 1,024 samples last 51 ms on two channels
constexpr USHORT kChannels = 2;
constexpr ULONG kTotal = 4000;          // samples a run is given (200 ms of output)
constexpr ULONG kMaxChunk = 600;
constexpr uint64_t kPeriodNs = kClockUs * 1000;

// One process's requests from its own memory.
class Caller {
public:
    explicit Caller(Client& client) : client_(client)
    {
        block_ = static_cast<AO_REQUEST*>(client.App().Alloc(sizeof(AO_REQUEST)));
        data_ = static_cast<ULONG*>(client.App().Alloc(kMaxChunk * sizeof(ULONG)));
    }

    static AO_REQUEST Block()
    {
        AO_REQUEST r{};
        r.status = 0xFFFFFFFF;
        r.eventMask = 0xFFFFFFFF;
        return r;
    }

    AO_REQUEST Send(ULONG code, AO_REQUEST in)
    {
        in.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data_);
        *block_ = in;
        EXPECT_EQ(client_.App().Control(client_.Handle(), code, block_, sizeof *block_, block_, sizeof *block_), STATUS_SUCCESS);
        return *block_;
    }

    ULONG Append(const USHORT* samples, ULONG n)
    {
        std::copy(samples, samples + n, data_);
        AO_REQUEST r = Block();
        r.samplingTimes = n / kChannels;
        return Send(IOCTL_AO_SAMPLING_DATA, r).status;
    }

    std::unique_ptr<kernel::Overlapped> Wait()
    {
        auto* wire = static_cast<AO_REQUEST*>(client_.App().Alloc(sizeof(AO_REQUEST)));
        *wire = Block();
        return client_.App().ControlAsync(client_.Handle(), IOCTL_AO_WAIT_EVENT, wire, sizeof *wire, nullptr, 0);
    }

private:
    Client& client_;
    AO_REQUEST* block_ = nullptr;
    ULONG* data_ = nullptr;
};

class AoOutputRace : public DeviceRequestTest {
protected:
    void TearDown() override
    {
        for (Client* c : {&a_, &b_}) {
            if (c->Handle() != nullptr) c->Disconnect();
        }
        DeviceRequestTest::TearDown();
    }

    // One run: process A appends the sequence in seeded chunks as the ring takes them, and
    // with stopAfter set, process B polls the counts and stops the run once that many
    // samples have gone out.
    void Run(unsigned seed, std::optional<ULONG> stopAfter)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<USHORT> sequence(kTotal);
        std::mt19937 random(seed);
        for (USHORT& s : sequence) s = USHORT(random());

        Caller a(a_), b(b_);
        AO_REQUEST r = Caller::Block();
        r.channelCount = kChannels;
        ASSERT_EQ(a.Send(IOCTL_AO_CHANNELS, r).status, 0u);
        r = Caller::Block();
        r.samplingClockUs = kClockUs;
        ASSERT_EQ(a.Send(IOCTL_AO_SAMPLING_CLOCK, r).status, 0u);
        r = Caller::Block();
        r.eventMask = BRDB_AO_EVENT_END | BRDB_AO_EVENT_ERROR;
        ASSERT_EQ(a.Send(IOCTL_AO_EVENT, r).status, 0u);
        ASSERT_EQ(a.Send(IOCTL_AO_RESET_MEMORY, Caller::Block()).status, 0u);
        Model().TakeAoRecord();

        std::uniform_int_distribution<ULONG> chunkScans(1, kMaxChunk / kChannels);
        ULONG appended = ULONG(kMaxChunk);
        ASSERT_EQ(a.Append(sequence.data(), appended), 0u);
        // The board's time stands from the start on: until the pacer below runs, a real clock
        // would let a busy machine put out the first chunk before the appender got a turn.
        hw::Clock::UseVirtual();
        ASSERT_EQ(a.Send(IOCTL_AO_START, Caller::Block()).status, 0u);
        {
            auto wait = a.Wait();
            std::atomic<ULONG> appendedSoFar{appended};
            std::atomic<bool> appenderDone{false};
            // The board's time stands once the run has ended: what a stopped board does with
            // more time is not this test's question.
            wdm_test::VirtualPacer board(Model(), kPeriodNs, [&](uint64_t scans) {
                if (wait->IsComplete()) return false;
                return appenderDone.load() || appendedSoFar.load() >= (scans + 1) * kChannels + kMaxChunk / 2;
            });
            std::thread stopper([&] {
                if (!stopAfter) return;
                for (;;) {
                    const AO_REQUEST count = b.Send(IOCTL_AO_GET_SAMPLING_COUNT, Caller::Block());
                    if (count.samplingCount * kChannels >= *stopAfter || wait->IsComplete()) break;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                EXPECT_EQ(b.Send(IOCTL_AO_STOP, Caller::Block()).status, 0u);
            });
            while (appended < kTotal && !wait->IsComplete()) {
                const ULONG n = std::min(chunkScans(random) * kChannels, kTotal - appended);
                const ULONG status = a.Append(sequence.data() + appended, n);
                if (status == 0) {
                    appended += n;
                    appendedSoFar = appended;
                } else {
                    std::this_thread::yield();
                }
            }
            appenderDone = true;
            EXPECT_TRUE(wait->Wait(20000)) << "the run never ended";
            stopper.join();
        }
        const std::vector<USHORT> out = Model().TakeAoRecord();
        ASSERT_LE(out.size(), appended);
        EXPECT_EQ(out, std::vector<USHORT>(sequence.begin(), sequence.begin() + ptrdiff_t(out.size())))
            << "the output is the appended sequence from its start";
        const AO_REQUEST fetched = a.Send(IOCTL_AO_FETCH_EVENT, Caller::Block());
        EXPECT_EQ(fetched.ended, 1);
        const ULONG status = a.Send(IOCTL_AO_GET_STATUS, Caller::Block()).statusWord;
        EXPECT_EQ(status & BRDB_AO_RUNNING, 0u);
        EXPECT_EQ(status & BRDB_AO_UNDERRUN, 0u) << "the board ran dry while the ring held samples";
        if (!stopAfter) {
            EXPECT_EQ(out.size(), size_t(kTotal)) << "a run left alone puts out all its data";
        }
        ASSERT_EQ(a.Send(IOCTL_AO_RESET_STATUS, Caller::Block()).status, 0u);
    }

    void Open()
    {
        Boot(kModel11);
        for (Client* c : {&a_, &b_}) {
            ASSERT_EQ(c->Connect(), STATUS_SUCCESS);
            ASSERT_EQ(c->Open(), APIERR_SUCCESS);
        }
    }

    Client a_, b_;
};

TEST_F(AoOutputRace, AppendsRacingRefillsPutOutTheSequenceInOrder)
{
    Open();
    for (unsigned seed : {1u, 2u, 3u}) Run(seed, std::nullopt);
}

TEST_F(AoOutputRace, AStopFromAnotherProcessLeavesAPrefixOfTheSequence)
{
    Open();
    std::mt19937 random(7);
    for (unsigned seed : {11u, 12u, 13u}) Run(seed, std::uniform_int_distribution<ULONG>(0, kTotal - 1)(random));
}

}  // namespace
}  // namespace devreq_test
