// System and file information: the operating-system text row by row over platform, version,
// build, suite, product type, architecture and service pack; the platform tests; registry values
// read, missing or too long; an installed file's version and date with their placeholder texts,
// a version text longer than its buffer, and the even seconds of the write date.
#include "OSInfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Tests the functions that name the operating system, read registry values and report a file's
// version and write date. The system tests put made-up versions and processor data into the win32
// layer and compare what the functions return; the file tests write small files to a folder of
// their own and read them back. Both kinds change state that belongs to the whole process, the
// win32 overrides and the TZ variable, so each must undo its change before the next test runs.
struct OsCase {
    DWORD platform, major, minor, build;
    // Goes into szCSDVersion. Where the NT texts end with it, an empty one still leaves the blank
    // before it, as in "5.1.2600 ".
    const char* servicePack;
    // Bits, not a single value: on 5.1, 0x0300 gives Home Edition but 0x0100 Professional, so
    // 0x0200 decides. On a 5.2 server 0x0082 has both the Datacenter and the Enterprise bit, and
    // Datacenter wins.
    WORD suite;
    BYTE product;
    WORD architecture;
    // Compared character by character, so double and trailing blanks count.
    const char* text;
};

constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL, kX64 = PROCESSOR_ARCHITECTURE_AMD64, kIa64 = PROCESSOR_ARCHITECTURE_IA64;
constexpr DWORD k9x = VER_PLATFORM_WIN32_WINDOWS, kNt = VER_PLATFORM_WIN32_NT;
// A domain controller is expected to get the same names as a server; two of the 5.2 rows use kDc
// to hold that.
constexpr BYTE kWork = VER_NT_WORKSTATION, kServer = VER_NT_SERVER, kDc = VER_NT_DOMAIN_CONTROLLER;

// Neighbouring rows sit on both sides of a choice: build 22000 is named Windows 11 while 19045 is
// Windows 10, and 2222 is Second Edition while 2000 falls back to the family text. In the OSR2 row
// 0x04000457 keeps 0x0457, which is 1111.
const OsCase kOsCases[] = {
    {k9x, 4, 0, 950, "", 0, 0, kX86, "Microsoft Windows 95 4.0 95/95+SP1/OSR1(Build 950)"},
    {k9x, 4, 0, 0x04000457, "", 0, 0, kX86, "Microsoft Windows 95 4.0 OSR2/2.1(Build 1111)"},   // low 16 bits
    {k9x, 4, 0, 1212, "", 0, 0, kX86, "Microsoft Windows 95 4.0 OSR2.5(Build 1212)"},
    {k9x, 4, 0, 1000, "", 0, 0, kX86, "Microsoft Windows 95 family 4.0 (Build 1000)"},
    {k9x, 4, 10, 1998, "", 0, 0, kX86, "Microsoft Windows 98 4.10.1998"},
    {k9x, 4, 10, 2222, "", 0, 0, kX86, "Microsoft Windows 98 Second Edition 4.10.2222"},
    {k9x, 4, 10, 2000, "", 0, 0, kX86, "Microsoft Windows 98 family 4.10 (Build 2000)"},
    {k9x, 4, 90, 3000, "", 0, 0, kX86, "Microsoft Windows Me 4.90.3000"},
    {k9x, 4, 90, 3001, "", 0, 0, kX86, "Microsoft Windows Me family 4.90 (Build 3001)"},
    {k9x, 4, 50, 7, "", 0, 0, kX86, "Microsoft Windows 9x 4.50 (Build 7)"},
    {kNt, 4, 0, 1381, "Service Pack 6", 0x0001, kWork, kX86, "Microsoft Windows NT family 4.0.1381 Service Pack 6"},
    {kNt, 5, 0, 2195, "Service Pack 4", 0x0001, kWork, kX86, "Microsoft Windows 2000 Professional 5.0.2195 Service Pack 4"},
    {kNt, 5, 0, 2195, "", 0, kServer, kX86, "Microsoft Windows 2000 Server 5.0.2195 "},
    {kNt, 5, 1, 2600, "Service Pack 3", 0x0300, kWork, kX86, "Microsoft Windows XP Home Edition 5.1.2600 Service Pack 3"},
    {kNt, 5, 1, 2600, "", 0x0100, kWork, kX86, "Microsoft Windows XP Professional 5.1.2600 "},
    {kNt, 5, 1, 2600, "", 0, kWork, kX86, "Microsoft Windows XP 5.1.2600 "},
    {kNt, 5, 2, 3790, "Service Pack 2", 0, kWork, kX64, "Microsoft XP Professional x64 Edition 5.2.3790 Service Pack 2"},
    {kNt, 5, 2, 3790, "", 0x0082, kServer, kX64, "Microsoft Windows Server 2003 Datacenter x64 Edition 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0x0080, kDc, kIa64, "Microsoft Windows Server 2003 Datacenter for Itanium-based Systems 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0x0080, kServer, kX86, "Microsoft Windows Server 2003 Datacenter Edition 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0x0002, kServer, kX64, "Microsoft Windows Server 2003 Enterprise x64 Edition 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0x0002, kServer, kIa64, "Microsoft Windows Server 2003 Enterprise for Itanium-based Systems 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0x0002, kDc, kX86, "Microsoft Windows Server 2003 Enterprise Edition 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0, kServer, kX64, "Microsoft Windows Server 2003 Standard x64 Edition 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0, kServer, kIa64, "Microsoft Windows Server 2003 Standard for Itanium-based Systems 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0, kServer, kX86, "Microsoft Windows Server 2003 Standard Edition 5.2.3790 "},
    {kNt, 5, 2, 3790, "", 0, kWork, kX86, ""},
    {kNt, 5, 3, 1, "", 0, kWork, kX86, "Microsoft Windows NT family 5.3.1 "},
    {kNt, 6, 0, 6002, "Service Pack 2", 0, kWork, kX64, "Microsoft Windows Vista  x64 6.0.6002 Service Pack 2"},
    {kNt, 6, 0, 6002, "", 0, kServer, kIa64, "Microsoft Windows Server 2008  IA64 6.0.6002 "},
    {kNt, 6, 1, 7601, "Service Pack 1", 0, kWork, kX86, "Microsoft Windows 7  6.1.7601 Service Pack 1"},
    {kNt, 6, 1, 7601, "", 0, kServer, kX64, "Microsoft Windows Server 2008 R2 x64 6.1.7601 "},
    {kNt, 6, 2, 9200, "", 0, kWork, kX64, "Microsoft Windows 8  x64 6.2.9200 "},
    {kNt, 6, 2, 9200, "", 0, kServer, kX64, "Microsoft Windows Server 2012  x64 6.2.9200 "},
    {kNt, 6, 3, 9600, "", 0, kWork, kX64, "Microsoft Windows 8.1  x64 6.3.9600 "},
    {kNt, 6, 3, 9600, "", 0, kServer, kX64, "Microsoft Windows Server 2012 R2  x64 6.3.9600 "},
    {kNt, 6, 4, 1, "", 0, kWork, kX86, "Microsoft Windows  NT family  6.4.1 "},
    {kNt, 10, 0, 22631, "", 0x0100, kWork, kX64, "Microsoft Windows 11  x64 10.0 (Build 22631)"},
    {kNt, 10, 0, 22000, "", 0, kWork, kX86, "Microsoft Windows 11  10.0 (Build 22000)"},
    {kNt, 10, 0, 19045, "", 0, kWork, kIa64, "Microsoft Windows 10  IA64 10.0 (Build 19045)"},
    {kNt, 10, 0, 20348, "", 0, kServer, kX64, " x64 10.0 (Build 20348)"},
    {kNt, 10, 1, 5, "", 0, kWork, kX64, "Microsoft Windows  NT family  x64 10.1 (Build 5)"},
    {kNt, 11, 0, 1, "SP", 0, kWork, kX64, "Microsoft Windows NT family 11.0.1 SP"},
};

class SystemInformation : public ::testing::Test {
protected:
    // Without this the last row's version 11.0 would still be in force when the test of this
    // machine's own name runs.
    void TearDown() override
    {
        win32::SetVersionForTesting(nullptr);
        win32::SetProcessorArchitectureForTesting(false, 0);
    }
    static void Set(const OsCase& c)
    {
        // Zeroed first, so that fields a row does not give hold no chance values.
        OSVERSIONINFOEXA version{};
        version.dwPlatformId = c.platform;
        version.dwMajorVersion = c.major;
        version.dwMinorVersion = c.minor;
        version.dwBuildNumber = c.build;
        // Bounded by the array's own size and always ended with a NUL.
        std::snprintf(version.szCSDVersion, sizeof version.szCSDVersion, "%s", c.servicePack);
        version.wSuiteMask = c.suite;
        version.wProductType = c.product;
        win32::SetVersionForTesting(&version);
        // The version structure has no field for the architecture, so it is overridden apart, with
        // true switching the override on.
        win32::SetProcessorArchitectureForTesting(true, c.architecture);
    }
};

TEST_F(SystemInformation, TheOperatingSystemTextOfEveryRow)
{
    // Built before the first Set and used for all rows, so a version read only at construction
    // would fail at the first row.
    COSInfo os;
    for (const auto& c : kOsCases) {
        Set(c);
        // Text already in the string shows that GetOSName replaces it; the row that expects an
        // empty text passes only if the old one is cleared.
        CString name = "stale";
        os.GetOSName(name);
        EXPECT_EQ(std::string(name), c.text) << c.major << "." << c.minor << "." << c.build;
        // The two platform tests must be exact opposites on each row, whatever the version numbers
        // say.
        EXPECT_EQ(os.IsWin9x(), c.platform == k9x ? 1 : 0);
        EXPECT_EQ(os.IsWinNT(), c.platform == k9x ? 0 : 1);
    }
}

TEST_F(SystemInformation, ThisMachineIsNamedAsWindows11)
{
    // No Set here: the answer comes from the win32 layer's own version.
    COSInfo os;
    CString name;
    os.GetOSName(name);
    // rfind from position 0 matches only at the start, so the architecture and build that follow
    // may differ between machines.
    EXPECT_EQ(std::string(name).rfind("Microsoft Windows 11  ", 0), 0u) << name;
    EXPECT_EQ(os.IsWinNT(), 1);
}

TEST_F(SystemInformation, RegistryValuesReadMissingOrTooLong)
{
    // One processor, index 0, with two values: one that fits and one of 300 characters, too long
    // for the buffer below.
    win32::SetProcessorsForTesting(true, {{{"VendorIdentifier", win32::StringData("GenuineIntel")},
                                           {"Identifier", win32::StringData(std::string(300, 'i'))}}});
    const char* key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    BYTE buffer[256] = {};
    // One less than the buffer, so its last byte stays zero and the text is ended in any case.
    DWORD size = 255;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, key, "VendorIdentifier", buffer, &size), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "GenuineIntel");
    // Clears the earlier text, or the check that the buffer is untouched would find the G of
    // GenuineIntel.
    std::memset(buffer, 0, sizeof buffer);
    // The size is passed by address and a call may change it, so it is set again.
    size = 255;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, key, "Identifier", buffer, &size), 2);
    EXPECT_EQ(buffer[0], 0) << "a value longer than the buffer leaves it as it was";
    // A missing value gives the same 2 as one that is too long; a missing key, below, gives 1.
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, key, "ProcessorNameString", buffer, &size), 2);
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1", "Identifier",
                                buffer, &size),
              1);
    // The fixture's TearDown does not reset the processors, so the test does it itself.
    win32::SetProcessorsForTesting(false, {});
}

class InstalledFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test runs going on at the same time out of each other's files.
        folder_ = std::filesystem::temp_directory_path() / ("vanqdiag-files-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        const char* zone = std::getenv("TZ");
        // Copied, because setenv may invalidate the pointer from getenv; nullopt records that TZ
        // was not set, so that TearDown removes it instead of leaving it empty.
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "JST-9", 1);   // a zone away from UTC, so that local time is seen to be used
        // Makes the C library take up the new zone; localtime_r is not required to look at TZ by
        // itself.
        tzset();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder_);
        if (savedZone_) setenv("TZ", savedZone_->c_str(), 1); else unsetenv("TZ");
        tzset();
    }
    // A file with the version record `version` (none when null), last written at 2026-12-17
    // 10:15:31 local time.
    std::string File(const char* name, const char* version)
    {
        const std::string path = (folder_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out << "MZ\x90" << std::string(64, '\0');
        // An empty version still writes a record, with nothing after the equals sign; only null
        // leaves the record out. The two cases give different placeholder texts.
        if (version != nullptr)
            out << "VANQ-VERSION-RECORD 1\nTranslation=041104b0\n041104b0\\FileVersion=" << version << "\nEND\n";
        // Closed before the time is set, since a later flush would move the write time to now.
        out.close();
        struct tm local {};
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
        local.tm_year = 126, local.tm_mon = 11, local.tm_mday = 17, local.tm_hour = 10, local.tm_min = 15, local.tm_sec = 31;
        // Read in the zone from SetUp: 10:15:31 there is 01:15:31 UTC, so a date formatted in UTC
        // would show 01:15.
        const time_t when = mktime(&local);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    std::filesystem::path folder_;
    std::optional<std::string> savedZone_;
};

TEST_F(InstalledFiles, VersionAndDateWithTheirPlaceholderTexts)
{
    struct Case {
        const char* version;   // null: no record
        // 0 when a version was read, 2 when the file exists but gives no usable version, 1 when
        // there is no file.
        int result;
        const char* versionText;
        const char* dateText;
    } cases[] = {
        {"4.20.0.0", 0, "4.20.0.0", "2026/12/17 10:15"},
        {"1.00", 0, "1.00", "2026/12/17 10:15"},   // five characters with the NUL
        {"1.0", 2, "-, -, -, -", "2026/12/17 10:15"},
        {"", 2, "-, -, -, -", "2026/12/17 10:15"},
        {nullptr, 2, "----", "****/**/**"},
    };
    for (const auto& c : cases) {
        // Left unset on purpose of the check: both texts must be written on every outcome,
        // failures included.
        char version[kFileVersionTextSize], date[kFileDateTextSize];
        // Each row rewrites the same file, and opening it truncates it, so no record of an earlier
        // row is left for the null one.
        const std::string path = File("vanq.dll", c.version);
        EXPECT_EQ(GetInstalledFileVersion(path.c_str(), version, date), c.result) << (c.version ? c.version : "none");
        EXPECT_STREQ(version, c.versionText);
        EXPECT_STREQ(date, c.dateText);
    }
    char version[kFileVersionTextSize], date[kFileDateTextSize];
    const std::string missing = (folder_ / "zebrix.ocx").string();
    EXPECT_EQ(GetInstalledFileVersion(missing.c_str(), version, date), 1);
    EXPECT_STREQ(version, "----");
    EXPECT_STREQ(date, "****/**/**");
}

TEST_F(InstalledFiles, AVersionTextLongerThanItsBufferStaysInIt)
{
    // The caller's buffer on the heap, exactly its size, so that a sanitizer build sees a byte
    // written past it.
    auto version = std::make_unique<char[]>(kFileVersionTextSize);
    auto date = std::make_unique<char[]>(kFileDateTextSize);
    const std::string text(300, '7');
    const std::string path = File("long.dll", text.c_str());
    // A version that had to be cut still counts as read.
    EXPECT_EQ(GetInstalledFileVersion(path.c_str(), version.get(), date.get()), 0);
    // The last byte of the buffer is kept for the NUL.
    EXPECT_EQ(std::string(version.get()), text.substr(0, kFileVersionTextSize - 1));
}

TEST_F(InstalledFiles, TheWriteDateIsLocalWithEvenSeconds)
{
    // No version record: the write date does not depend on one.
    const std::string path = File("dated.sys", nullptr);
    int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
    EXPECT_EQ(GetFileWriteDate(path.c_str(), &year, &month, &day, &hour, &minute, &second), 0);
    // The odd second 31 comes back as 30, rounded down to an even number.
    EXPECT_EQ((std::vector<int>{year, month, day, hour, minute, second}), (std::vector<int>{2026, 12, 17, 10, 15, 30}));
    // Null marks a part the caller does not want; the call still succeeds.
    EXPECT_EQ(GetFileWriteDate(path.c_str(), nullptr, nullptr, nullptr, &hour, nullptr, nullptr), 0);

    const std::string missing = (folder_ / "none").string();
    EXPECT_EQ(GetFileWriteDate(missing.c_str(), &year, &month, &day, &hour, &minute, &second), 1);
    // On failure all six parts are set to 0, so the values of the earlier call do not remain.
    EXPECT_EQ((std::vector<int>{year, month, day, hour, minute, second}), (std::vector<int>(6, 0)));
    // A null path is answered like a missing file.
    EXPECT_EQ(GetFileWriteDate(nullptr, &year, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace
