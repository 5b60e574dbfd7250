// The first driver's demo device through the library, on the default device list and the real
// clock, as the README walks through it: four channels sampled at 1,000 µs follow the demo
// waveforms (channel n the waveform of slot n mod 8: sine, cosine, triangle, square, again);
// a FIFO output run of 50 scans puts them out and ends; the digital inputs read back what the
// outputs wrote. Then the same Id samples again, and a second Id after the first one's exit.
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"

#include "Host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The first points of the four demo shapes: sine, cosine, triangle and square from mid-scale
// or the top, on a 12-bit board.
constexpr DWORD kDemoFirstPoints[4][3] = {{2048, 2112, 2176}, {4095, 4094, 4091}, {2048, 2088, 2129}, {4095, 4095, 4095}};

class DemoDeviceWalkThrough : public ::testing::Test {
protected:
    void SetUp() override
    {
        vanq::testing::Shutdown();
        vanq::testing::Setup setup;
        setup.devices = host::DefaultDeviceList();
        vanq::testing::Restart(setup);
    }
    void TearDown() override { vanq::testing::Shutdown(); }

    // Polls the unit's status until its running bit clears; false after `seconds`.
    template <typename Status>
    static bool AwaitIdle(Status status, int seconds = 10)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        DWORD bits = 1;
        while (std::chrono::steady_clock::now() < until) {
            if (status(&bits) != 0) return false;
            if ((bits & 0x1) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The README's analog-input run: 4 channels, 1,000 µs, 100 scans. A first run after the
    // boot starts each waveform at its first point; a later one goes on where the last ended.
    static void SampleFourChannels(short id, bool firstRun)
    {
        ASSERT_EQ(RynSetAiChannels(id, 4), 0);
        ASSERT_EQ(RynSetAiSamplingClock(id, 1000), 0);
        ASSERT_EQ(RynSetAiStopTimes(id, 100), 0);
        ASSERT_EQ(RynStartAi(id), 0);
        ASSERT_TRUE(AwaitIdle([id](DWORD* s) { return RynGetAiStatus(id, s); })) << "the run ends by itself";
        DWORD count = 0;
        ASSERT_EQ(RynGetAiSamplingCount(id, &count), 0);
        EXPECT_EQ(count, 100u);
        DWORD scans = 100;
        std::vector<DWORD> data(4 * 100 + 1, 0xA5A5A5A5u);
        ASSERT_EQ(RynGetAiSamplingData(id, &scans, data.data()), 0);
        ASSERT_EQ(scans, 100u);
        EXPECT_EQ(data[400], 0xA5A5A5A5u) << "nothing past the scans asked for";
        for (DWORD k = 0; k < 400; ++k) EXPECT_LE(data[k], 4095u) << "sample " << k;
        if (!firstRun) return;
        for (DWORD channel = 0; channel < 4; ++channel) {
            for (DWORD k = 0; k < 3; ++k)
                EXPECT_EQ(data[4 * k + channel], kDemoFirstPoints[channel][k]) << "channel " << channel << " scan " << k;
        }
        // The square wave holds its top for 50 points, then its bottom.
        EXPECT_EQ(data[4 * 49 + 3], 4095u);
        EXPECT_EQ(data[4 * 50 + 3], 0u);
    }
};

TEST_F(DemoDeviceWalkThrough, ItSamplesOutputsAndReadsBackItsDigitalLines)
{
    char name[256] = {}, model[256] = {};
    ASSERT_EQ(RynQueryDeviceName(0, name, model), 0);
    EXPECT_STREQ(name, "RYN000");
    EXPECT_STREQ(model, "Demo Device");
    short id = -1;
    ASSERT_EQ(RynInit("RYN000", &id), 0);

    SampleFourChannels(id, true);

    // Output: one channel, 50 codes of a ramp at 1,000 µs; the run ends when the ring is empty.
    ASSERT_EQ(RynSetAoChannels(id, 1), 0);
    ASSERT_EQ(RynSetAoSamplingClock(id, 1000), 0);
    std::vector<LONG> ramp(50);
    for (LONG i = 0; i < 50; ++i) ramp[i] = i * 80;
    ASSERT_EQ(RynSetAoSamplingData(id, 50, ramp.data()), 0);
    ASSERT_EQ(RynStartAo(id), 0);
    ASSERT_TRUE(AwaitIdle([id](DWORD* s) { return RynGetAoStatus(id, s); })) << "the output ends by itself";

    // Digital lines: what the outputs are set to, the inputs read back.
    ASSERT_EQ(RynOutputDoByte(id, 0, 0xA5), 0);
    BYTE value = 0;
    ASSERT_EQ(RynInputDiByte(id, 0, &value), 0);
    EXPECT_EQ(value, 0xA5);
    ASSERT_EQ(RynOutputDoBit(id, 9, 1), 0);
    ASSERT_EQ(RynInputDiBit(id, 9, &value), 0);
    EXPECT_EQ(value, 1);

    // The unit starts again after its end, and a second Id after the first one's exit.
    SampleFourChannels(id, false);
    EXPECT_EQ(RynExit(id), 0);
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    DWORD status = 0xFFFFFFFF;
    ASSERT_EQ(RynGetAiStatus(id, &status), 0);
    EXPECT_EQ(status & 0x1, 0u) << "nothing runs by itself";
    EXPECT_EQ(RynExit(id), 0);
}

}  // namespace
