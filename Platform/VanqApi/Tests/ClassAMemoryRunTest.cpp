// A board-memory board of the class-A example list (BRD-101, dialect E) through the library, on
// virtual time: the board samples into its memory at its clock, the driver's polling thread
// fetches what it made, and the run ends by its stop count with every sample in order.
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"

#include "BoardAModel.h"
#include "DeviceList.h"
#include "Hardware/Clock.h"
#include "Host.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ClassAMemoryRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        hw::Clock::UseVirtual();
        vanq::testing::Setup setup;
        setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-a.list");
        setup.options.paceBoards = false;   // the board catches up only when the test says so
        vanq::testing::Restart(setup);
        board_ = dynamic_cast<hw::BoardAModel*>(vanq::testing::TheHost()->Device(0).board);
        ASSERT_NE(board_, nullptr);
        ASSERT_EQ(board_->GetDialect(), hw::BoardAModel::Dialect::E) << "the list's first board is BRD-101";
        board_->SetCountingSignal(true);   // the k-th sample of the run is k
        ASSERT_EQ(RynInit("RYN000", &id_), 0);
    }
    void TearDown() override
    {
        if (id_ != 0) {
            EXPECT_EQ(RynExit(id_), 0);
        }
        vanq::testing::Shutdown();
        hw::Clock::UseReal();
    }
    // Milliseconds of the board's time, the polling thread's cycles among them.
    void Milliseconds(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            hw::Clock::Advance(1'000'000);
            board_->Service();
        }
        hw::Clock::Advance(0);
    }

    short id_ = 0;
    hw::BoardAModel* board_ = nullptr;
};

TEST_F(ClassAMemoryRun, ARunEndsByItsStopCountAndTheProgramReadsEverySampleInOrder)
{
    constexpr DWORD kScans = 250;   // 2.5 ms at 10 us
    ASSERT_EQ(RynSetAiSamplingClock(id_, 10), 0);
    ASSERT_EQ(RynSetAiStopTimes(id_, kScans), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    Milliseconds(1);
    DWORD status = 0;
    ASSERT_EQ(RynGetAiStatus(id_, &status), 0);
    EXPECT_NE(status & 0x1, 0u) << "running after a millisecond";
    Milliseconds(9);
    ASSERT_EQ(RynGetAiStatus(id_, &status), 0);
    EXPECT_EQ(status & 0x1, 0u) << "ended by its stop count";
    DWORD count = 0;
    ASSERT_EQ(RynGetAiSamplingCount(id_, &count), 0);
    EXPECT_EQ(count, kScans);
    DWORD scans = kScans;
    std::vector<DWORD> data(kScans + 10, 0xEEEEEEEE);
    ASSERT_EQ(RynGetAiSamplingData(id_, &scans, data.data()), 0);
    ASSERT_EQ(scans, kScans);
    for (DWORD k = 0; k < kScans; ++k) ASSERT_EQ(data[k], k) << k;
    EXPECT_EQ(data[kScans], 0xEEEEEEEEu) << "nothing past the run's samples";
    Milliseconds(5);
    ASSERT_EQ(RynGetAiSamplingCount(id_, &count), 0);
    EXPECT_EQ(count, 0u) << "nothing sampled after the end";
}

}  // namespace
