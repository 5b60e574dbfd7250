// Seeded race over the held buffer of the analog-input unit: one process fetches in mode 1
// round after round, each time through a buffer of its own that a direct request holds, while a
// second process, in an order a fixed seed draws, holds buffers of its own, releases the held
// one, cancels its own request, changes the transfer mode and resets the device; then the first
// exits and the second closes. Whatever the interleaving, each request completes once, no word
// lands outside a held buffer or is anything but the board's signal, and a buffer whose request
// has ended is never written again (a later fetch of a third process leaves every one as it was).
// Runs under ThreadSanitizer; no step depends on timing.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

namespace {

using namespace wdm2_test;

constexpr ULONG kScans = 64;                          // per fetch, 4 channels
constexpr ULONG kBytes = kScans * 4 * sizeof(LONG);
constexpr ULONG kGuard = 64;                          // bytes behind each buffer, never held
constexpr uint32_t kUntouched = 0x5A5A5A5A;

class AiRaceTest : public RequestTest {
protected:
    struct Held {
        LONG* buffer;
        std::unique_ptr<kernel::Overlapped> request;
    };
    static Held Hold(Caller& caller)
    {
        auto* memory = static_cast<LONG*>(caller.Process().Alloc(kBytes + kGuard));
        std::memset(memory, 0x5A, kBytes + kGuard);
        auto* block = static_cast<AI_ST_REQUEST2*>(caller.Process().Alloc(sizeof(AI_ST_REQUEST2)));
        return {memory, caller.Process().ControlAsync(caller.Handle(), IOCTL2_AI_BM_TRANSFER, block, sizeof *block,
                                                       memory, kBytes)};
    }
    static ULONG Fetch(Caller& caller, const void* buffer)
    {
        return caller.Send(IOCTL2_AI_GET_SAMPLING_DATA,
                           AI_SAMPLING_DATA_REQUEST2{kScans, 0, ULONGLONG(ULONG_PTR(buffer)), 1, 0xDEAD})
            .status;
    }
};

TEST_F(AiRaceTest, FetchesRaceDirectRequestsReleasesModeChangesResetsAndExits)
{
    const size_t i = BootAndOpen(PcieSpec(u"BRD-152", 0x9613), 2);
    ASSERT_EQ(At(0).Register(), 0u);
    ASSERT_EQ(At(1).Register(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
    Block(i, [](hw::CommandBlock& b) {
        b.Store(hw::CommandBlock::kSampleCount, 4, 0x7FFFFFF0);
        return 0;
    });

    std::vector<Held> fetcher, other;
    std::thread first([&] {
        for (int round = 0; round < 150; ++round) {
            fetcher.push_back(Hold(At(0)));
            (void)Fetch(At(0), fetcher.back().buffer);
        }
    });
    std::thread second([&] {
        std::mt19937 draw(35);
        for (int step = 0; step < 300; ++step) {
            switch (draw() % 6) {
            case 0:
            case 1: other.push_back(Hold(At(1))); break;
            case 2: (void)At(1).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}); break;
            case 3:
                if (!other.empty()) other.back().request->Cancel();
                break;
            case 4: (void)At(1).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{USHORT(draw() % 2), 0, 0}); break;
            case 5: (void)At(1).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{0xDEAD}); break;
            }
        }
    });
    first.join();
    second.join();

    // The second lets its last buffer go (a closed handle ends no request of the driver's: a
    // buffer held last, after the first's last fetch, would stay held), then both close:
    // nothing stays held.
    (void)At(1).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD});
    EXPECT_EQ(At(0).Close(), STATUS_SUCCESS);
    EXPECT_EQ(At(1).Close(), STATUS_SUCCESS);
    std::vector<std::vector<LONG>> before;
    for (auto* list : {&fetcher, &other}) {
        for (Held& h : *list) {
            ASSERT_TRUE(h.request->Wait(10'000)) << "every request completes";
            const LONG* words = h.buffer;
            for (ULONG k = 0; k < kGuard / sizeof(LONG); ++k)
                ASSERT_EQ(ULONG(words[kBytes / sizeof(LONG) + k]), kUntouched) << "nothing behind a held buffer";
            for (ULONG k = 0; k < kBytes / sizeof(LONG); ++k)
                ASSERT_TRUE(ULONG(words[k]) == kUntouched || ULONG(words[k]) <= 0xFFF) << "word " << k;
            before.emplace_back(words, words + kBytes / sizeof(LONG));
        }
    }

    // A third process fetches through a buffer of its own: no ended request's buffer changes.
    Caller& third = AddCaller();
    ASSERT_EQ(third.Register(), 0u);
    ASSERT_EQ(third.Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
    Held last = Hold(third);
    EXPECT_EQ(Fetch(third, last.buffer), 0u);
    EXPECT_TRUE(last.request->Wait(10'000));
    size_t n = 0;
    for (auto* list : {&fetcher, &other}) {
        for (Held& h : *list) {
            ASSERT_TRUE(std::equal(before[n].begin(), before[n].end(), h.buffer)) << "buffer " << n;
            ++n;
        }
    }
    EXPECT_EQ(third.Close(), STATUS_SUCCESS);
}

// Seeded race over BRD-135's gain coefficient: one process converts a raw word and sets a start
// level on channel 0, another changes its range (each change reloads the coefficient from the
// calibration memory), a third sets the gain item; the banks and the requests only ever hold
// one of two coefficients. Every conversion and every level comes out of one whole coefficient,
// the old or the new.
TEST_F(AiRaceTest, ConversionsAndLevelsUseOneWholeGainCoefficient)
{
    constexpr USHORT kCoefficients[] = {100, 2000};
    constexpr LONG kConverted[] = {3046, 3930};   // raw 3000 through each coefficient
    constexpr uint32_t kUpper[] = {2958, 2532};   // a start level of 3000: its band's upper edge
    const size_t i = BootAndOpen(PcieSpec(u"BRD-135", 0x9663), 3);
    Block(i, [&](hw::CommandBlock& b) {
        b.SetCalibrationWord(0x8102, kCoefficients[0]);   // channel 0, gain, range codes 0 and 1
        b.SetCalibrationWord(0x8103, kCoefficients[0]);
        b.SetChannelWord(0, 3000);
        return 0;
    });
    for (size_t n = 0; n < 3; ++n) ASSERT_EQ(At(n).Register(), 0u);

    constexpr int kRounds = 150;
    std::vector<std::string> faults[3];
    std::thread converter([&] {
        for (int round = 0; round < kRounds; ++round) {
            const AI_SINGLE_REQUEST2 r = At(0).Send(IOCTL2_AI_SINGLE, AI_SINGLE_REQUEST2{0, 0, -1, 0xDEAD});
            if (r.status != 0 || (r.value != kConverted[0] && r.value != kConverted[1]))
                faults[0].push_back("conversion " + std::to_string(r.status) + " " + std::to_string(r.value));
            const ULONG status = At(0).Send(IOCTL2_AI_SET_START_LEVEL, AI_LVL_REQUEST2{0, 3000, 0, 0, 0xDEAD}).status;
            const uint32_t upper = Block(i, [](hw::CommandBlock& b) { return b.Selected(0x1011, 0); });
            if (status != 0 || (upper != kUpper[0] && upper != kUpper[1]))
                faults[0].push_back("level " + std::to_string(status) + " " + std::to_string(upper));
        }
    });
    std::thread ranger([&] {
        std::mt19937 random(3601);
        for (int round = 0; round < kRounds; ++round) {
            const ULONG status = At(1).Send(IOCTL2_AI_SET_RANGE, AI_CR_REQUEST2{0, USHORT(random() % 2), 0, 0xDEAD}).status;
            if (status != 0) faults[1].push_back("range " + std::to_string(status));
        }
    });
    std::thread gainer([&] {
        std::mt19937 random(3602);
        for (int round = 0; round < kRounds; ++round) {
            const AI_ADJ_REQUEST2 r = At(2).Send(IOCTL2_AI_SET_ADJUSTMENT,
                                                 AI_ADJ_REQUEST2{0, USHORT(random() % 2), 1, kCoefficients[random() % 2], 0, 0, 0xDEAD});
            if (r.status != 0) faults[2].push_back("gain " + std::to_string(r.status));
        }
    });
    converter.join();
    ranger.join();
    gainer.join();
    for (const auto& list : faults) EXPECT_EQ(list, std::vector<std::string>{});
}

}  // namespace
