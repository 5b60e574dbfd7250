// Get-data requests racing the ISR that fills the driver ring, on a board whose time runs on a
// thread of its own: a reader taking scans while the run goes on receives every scan once, whole and in
// order; two readers at once each receive whole scans, and between them every scan once; a
// board-memory read racing another process's channel setting never writes past its memory.
#include "AiRequestFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ai_test {
namespace {

constexpr ULONG kScans = 600;           // 60 ms of two channels; the ramp climbs 60,000 meanwhile
constexpr ULONG kChannels = 2;

class AiDataRace : public AiRequestTest {
protected:
    void Configure(AiCaller& caller)
    {
        AI_REQUEST block = caller.Block();
        block.channelCount = kChannels;
        caller.Set(IOCTL_AI_CHANNELS, block);
        block.samplingClockUs = kClockUs;
        caller.Set(IOCTL_AI_SAMPLING_CLOCK, block);
        block.stopTimes = kScans;
        caller.Set(IOCTL_AI_STOP_TIMES, block);
        block.repeatTimes = 1;
        caller.Set(IOCTL_AI_REPEAT_TIMES, block);
        block.eventMask = BRDB_AI_EVENT_END;
        caller.Set(IOCTL_AI_EVENT, block);
    }

    // Reads until the run has ended and the ring is empty; each read's scans as one chunk.
    static void ReadAll(AiCaller& reader, const std::atomic<bool>& ended, std::vector<std::vector<ULONG>>* chunks,
                        ULONG batch)
    {
        for (;;) {
            const bool last = ended.load();
            AI_REQUEST block = reader.Block();
            block.samplingTimes = batch;
            const AI_REQUEST reply = reader.Send(IOCTL_AI_GET_SAMPLING_DATA, block);
            ASSERT_TRUE(reply.status == 0 || reply.status == 21580) << reply.status;
            if (reply.samplingTimes != 0)
                chunks->emplace_back(reader.Samples(), reader.Samples() + reply.samplingTimes * kChannels);
            if (last && reply.samplingTimes == 0) return;
        }
    }

    // Every chunk whole and continuous; between them each of the run's first `scans` scans
    // exactly once.
    static void ExpectEveryScanOnce(const std::vector<std::vector<ULONG>>& chunks, ULONG scans = kScans)
    {
        std::vector<ULONG> offsets;
        if (scans == 0 && chunks.empty()) return;   // cut short before a scan reached the ring
        ASSERT_FALSE(chunks.empty());
        for (const auto& chunk : chunks) {
            ASSERT_EQ(chunk.size() % kChannels, 0u);
            for (size_t k = 0; k < chunk.size() / kChannels; ++k) {
                ASSERT_EQ(chunk[k * kChannels], (chunk[0] + k * kClockUs) & 0xFFFF) << "a scan lost or doubled inside a read";
                ASSERT_EQ(chunk[k * kChannels + 1], (chunk[k * kChannels] + 0x100) & 0xFFFF) << "a torn scan";
            }
        }
        // The run's first scan: the chunk start that every other one follows within the run.
        for (const auto& candidate : chunks) {
            const ULONG first = candidate[0];
            offsets.clear();
            for (const auto& chunk : chunks) {
                for (size_t k = 0; k < chunk.size() / kChannels; ++k)
                    offsets.push_back(((chunk[k * kChannels] - first) & 0xFFFF) / kClockUs);
            }
            if (*std::max_element(offsets.begin(), offsets.end()) < kScans) break;
        }
        std::sort(offsets.begin(), offsets.end());
        if (scans == 0) scans = ULONG(offsets.size());   // a run cut short: what it sampled
        ASSERT_EQ(offsets.size(), size_t(scans));
        for (ULONG i = 0; i < scans; ++i) ASSERT_EQ(offsets[i], i) << "scan " << i;
    }

    // `batch` scans a read: an odd one (scans must never be split), or more than the ring
    // holds, so that the read's memory, sized by what is held, meets a ring grown since.
    void RaceWith(int readers, ULONG batch = 7)
    {
        AiCaller owner;
        Ready(kModel11, owner);
        Configure(owner);
        std::vector<std::unique_ptr<AiCaller>> callers;
        for (int i = 0; i < readers; ++i) {
            callers.push_back(std::make_unique<AiCaller>(i % 2 == 1));
            ASSERT_EQ(callers.back()->Open(device_), 0u);
        }
        std::atomic<bool> ended{false};
        std::vector<std::vector<std::vector<ULONG>>> chunks(readers);
        {
            wdm_test::VirtualPacer pacer(BoardModel());
            ASSERT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
            auto wait = owner.Wait();
            std::vector<std::thread> threads;
            for (int i = 0; i < readers; ++i) threads.emplace_back([&, i] { ReadAll(*callers[i], ended, &chunks[i], batch); });
            ASSERT_TRUE(wait->Wait(10000));
            ended = true;
            for (auto& t : threads) t.join();
        }
        // On a loaded machine the interrupt may come too late to drain the board's FIFO before
        // it overflows, which ends the run early: then the readers must still have every scan
        // the run sampled, once, whole and in order, only fewer of them.
        const ULONG statusWord = owner.Get(IOCTL_AI_GET_STATUS, owner.Block()).statusWord;
        const ULONG scans = (statusWord & (BRDB_AI_OVERFLOW | BRDB_AI_OVERFLOW_STOP)) != 0 ? 0 : kScans;
        std::vector<std::vector<ULONG>> all;
        for (auto& perReader : chunks) all.insert(all.end(), perReader.begin(), perReader.end());
        ExpectEveryScanOnce(all, scans);
        if (readers == 1) {
            // One reader: its reads, one after the other, are the run in order.
            std::vector<ULONG> run;
            for (const auto& chunk : chunks[0]) run.insert(run.end(), chunk.begin(), chunk.end());
            if (!run.empty()) ExpectEveryScanOnce({run}, scans);
        }
    }
};

TEST_F(AiDataRace, AReaderRacingTheIsrGetsEveryScanOnceWholeAndInOrder) { RaceWith(1); }

TEST_F(AiDataRace, TwoReadersGetWholeScansAndBetweenThemEveryScanOnce) { RaceWith(2); }

// Each read asks for more than the ring ever holds here (the caller's buffer takes 512 scans):
// the memory sized by the scans held meets the ring grown meanwhile, and the kernel's checking
// mode stops the test on a write past its end.
TEST_F(AiDataRace, ReadsAskingForMoreThanHeldWhileTheRingFillsGetEveryScanOnce) { RaceWith(2, 500); }

// The read sizes its memory by the channel count; another process switching the count between
// 1 and 32 meanwhile must not make the board-memory read deliver 32-channel scans into memory
// sized for one (the kernel's checking mode stops the test on such a write). Each read answers
// with whole scans of the count it was sized for, or refuses (21583) when the count changed.
TEST_F(AiDataRace, ABoardMemoryReadRacingAChannelSwitchNeverOverrunsItsMemory)
{
    AiCaller owner;
    Ready(kModel10, owner);
    AI_REQUEST block = owner.Block();
    block.memoryType = 1;   // ring: a read leaves the samples for the next
    ASSERT_EQ(owner.Set(IOCTL_AI_MEMORY_TYPE, block).status, 0u);
    ConfigureRun(owner, 1, 1200, 0, 1, BRDB_AI_EVENT_END);
    const std::vector<ULONG> events = RunToTheEnd(owner, BoardModel());
    ASSERT_FALSE(events.empty());

    AiCaller switcher(true);
    ASSERT_EQ(switcher.Open(device_), 0u);
    std::atomic<bool> done{false};
    std::thread toggle([&] {
        AI_REQUEST b = switcher.Block();
        for (USHORT n = 0; !done.load(); n ^= 1) {
            b.channelCount = n != 0 ? 32 : 1;
            switcher.Set(IOCTL_AI_CHANNELS, b);
        }
    });
    constexpr int kReads = 20000;
    int refused = 0;
    for (int round = 0; round < kReads; ++round) {
        const AI_REQUEST reply = GetData(owner, 30);
        refused += reply.status == 21583;
        const bool answered = reply.status == 0 || reply.status == 21580 || reply.status == 21583;
        EXPECT_TRUE(answered) << reply.status;
        EXPECT_LE(reply.samplingTimes, 30u);
        if (!answered || reply.samplingTimes > 30) break;
    }
    done = true;
    toggle.join();
    RecordProperty("readsRefusedForAChangedChannelCount", refused);
}

}  // namespace
}  // namespace ai_test
