// The time of day the programs read: the system's clock, or one a test set and moves.
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

// Joins the two 32-bit halves into one count of 100 ns units. The high half is widened before the
// shift, which would otherwise lose it.
unsigned long long FileTime()
{
    FILETIME t{};
    GetSystemTimeAsFileTime(&t);
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

class TimeOfDay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GetLocalTime uses the machine's time zone; with UTC the expected fields below hold
        // everywhere. tzset makes the change take effect.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { win32::ClearTimeOfDayForTesting(); }
};

TEST_F(TimeOfDay, SystemClockCountsFrom1601InHundredNanoseconds)
{
    const long long unixMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 10,000 units make a millisecond, and 11,644,473,600,000 ms lie between 1601 and 1970.
    const long long fileMs = static_cast<long long>(FileTime() / 10000) - 11644473600000LL;
    // A minute of tolerance covers the time between the two readings.
    EXPECT_LT(std::llabs(fileMs - unixMs), 60000) << "the same instant on both clocks";
}

TEST_F(TimeOfDay, SetClockStandsStillUntilMovedAndGivesItsFields)
{
    // 2026-12-17 01:02:03.456 UTC, a Thursday.
    const long long at = 1797469323456LL;
    win32::SetTimeOfDayForTesting(at);
    EXPECT_EQ(FileTime(), static_cast<unsigned long long>(at + 11644473600000LL) * 10000);
    EXPECT_EQ(FileTime(), static_cast<unsigned long long>(at + 11644473600000LL) * 10000) << "it stands still";
    SYSTEMTIME st{};
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 17);
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 2);
    EXPECT_EQ(st.wSecond, 3);
    EXPECT_EQ(st.wMilliseconds, 456);

    win32::MoveTimeOfDayForTesting(20000);
    GetLocalTime(&st);
    EXPECT_EQ(st.wSecond, 23);
    // From 23.456 seconds back by 20.457 gives 2.999, so the move must borrow from the seconds.
    win32::MoveTimeOfDayForTesting(-20457);
    GetLocalTime(&st);
    EXPECT_EQ(st.wSecond, 2);
    EXPECT_EQ(st.wMilliseconds, 999);
}

// There is nothing to compare; the test passes when both calls return.
TEST_F(TimeOfDay, NullOutputsAreIgnored)
{
    GetSystemTimeAsFileTime(nullptr);
    GetLocalTime(nullptr);
}

}  // namespace
