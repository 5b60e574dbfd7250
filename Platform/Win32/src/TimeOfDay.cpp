// The time of day: the system's clock, or the one a test set, which stands still until the test
// moves it.
#include "Win32/Windows.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

std::atomic<bool> g_set{false};
std::atomic<long long> g_ms{0};   // milliseconds since 1970 (UTC) while set

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr long long kEpochDifference = 116444736000000000LL;

// The time of day in 100-ns units since 1970 (UTC).
long long Now100ns()
{
    if (g_set.load()) return g_ms.load() * 10000;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() / 100;
}

}  // namespace

extern "C" void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime)
{
    if (lpSystemTimeAsFileTime == nullptr) return;
    const unsigned long long t = static_cast<unsigned long long>(Now100ns() + kEpochDifference);
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

extern "C" void GetLocalTime(SYSTEMTIME* lpSystemTime)
{
    if (lpSystemTime == nullptr) return;
    const long long t = Now100ns();
    long long seconds = t / 10000000;
    long long rest = t % 10000000;
    if (rest < 0) {   // before 1970: the fields still count forward within their second
        rest += 10000000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&whole, &local);
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(rest / 10000);
}

namespace win32 {

void SetTimeOfDayForTesting(long long msSince1970)
{
    g_ms.store(msSince1970);
    g_set.store(true);
}

void MoveTimeOfDayForTesting(long long ms)
{
    if (!g_set.load()) SetTimeOfDayForTesting(Now100ns() / 10000);
    g_ms.fetch_add(ms);
}

void ClearTimeOfDayForTesting() { g_set.store(false); }

void SetLocalTimeForTesting(const SYSTEMTIME* time)
{
    if (time == nullptr) {
        ClearTimeOfDayForTesting();
        return;
    }
    std::tm local{};
    local.tm_year = time->wYear - 1900;
    local.tm_mon = time->wMonth - 1;
    local.tm_mday = time->wDay;
    local.tm_hour = time->wHour;
    local.tm_min = time->wMinute;
    local.tm_sec = time->wSecond;
    local.tm_isdst = -1;   // the zone's own rule for that day
    SetTimeOfDayForTesting(static_cast<long long>(std::mktime(&local)) * 1000 + time->wMilliseconds);
}

}  // namespace win32
