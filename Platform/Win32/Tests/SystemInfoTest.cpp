// What the system says about itself: the version GetVersionExA reports and the two structure
// sizes it takes, the processor architecture, the Windows directory beside the system directory,
// and the time of day, each settable by a test.
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstring>
#include <string>

namespace {

// Asks for the version through both structures. The size field tells GetVersionExA which one it
// was given, so it must be set before each call.
TEST(Version, IsADocumentedNtVersionInEitherStructure)
{
    OSVERSIONINFOEXA extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&extended)));
    EXPECT_EQ(extended.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(extended.dwMajorVersion, 10u);
    EXPECT_EQ(extended.dwMinorVersion, 0u);
    EXPECT_GE(extended.dwBuildNumber, 22000u) << "Windows 11";
    EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);
    EXPECT_STREQ(extended.szCSDVersion, "");

    // The short structure gets the common fields and nothing beyond its size.
    unsigned char bytes[sizeof(OSVERSIONINFOEXA)];
    // The short structure is laid over a buffer as large as the extended one; any byte written
    // past its end would no longer be 0xAB.
    std::memset(bytes, 0xAB, sizeof bytes);
    auto* plain = reinterpret_cast<OSVERSIONINFOA*>(bytes);
    plain->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    ASSERT_TRUE(GetVersionExA(plain));
    EXPECT_EQ(plain->dwBuildNumber, extended.dwBuildNumber);
    // With these fields that is 148 bytes for the short structure and 156 for the extended one, so
    // bytes 148 to 155 are checked.
    for (size_t i = sizeof(OSVERSIONINFOA); i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xAB) << i;

    OSVERSIONINFOA wrong{};
    // Matches neither structure's size, so the call must refuse it.
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&wrong));
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(Version, EveryFieldIsSettableAndTheDefaultComesBack)
{
    // Its size field is left at 0: the size is not among the fields a test sets, and the caller's
    // own value must come back below.
    OSVERSIONINFOEXA set{};
    set.dwMajorVersion = 5;
    set.dwMinorVersion = 2;
    set.dwBuildNumber = 0x0A000ECE;   // only the low 16 bits are the build
    set.dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::strcpy(set.szCSDVersion, "Service Pack 2");
    set.wServicePackMajor = 2;
    set.wSuiteMask = VER_SUITE_DATACENTER;
    set.wProductType = VER_NT_SERVER;
    win32::SetVersionForTesting(&set);
    OSVERSIONINFOEXA got{};
    got.dwOSVersionInfoSize = sizeof got;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&got)));
    EXPECT_EQ(got.dwOSVersionInfoSize, sizeof got);
    // The whole 32-bit value comes back; it is not cut to the low 16 bits (0x0ECE, 3790).
    EXPECT_EQ(got.dwBuildNumber, 0x0A000ECEu);
    EXPECT_STREQ(got.szCSDVersion, "Service Pack 2");
    EXPECT_EQ(got.wServicePackMajor, 2);
    EXPECT_EQ(got.wSuiteMask, VER_SUITE_DATACENTER);
    EXPECT_EQ(got.wProductType, VER_NT_SERVER);

    // The setting holds for the whole process, so null puts the default back for later tests. The
    // size field in got is still valid for the next call.
    win32::SetVersionForTesting(nullptr);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&got)));
    EXPECT_EQ(got.dwMajorVersion, 10u);
}

TEST(SystemInfo, GivesThisMachinesArchitectureUnlessATestSetsOne)
{
    struct utsname name {};
    ASSERT_EQ(uname(&name), 0);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::string machine = name.machine;
    // For a machine name other than these two, the reported value is compared with itself, so the
    // architecture check asks nothing there.
    const WORD expected = machine == "x86_64"    ? PROCESSOR_ARCHITECTURE_AMD64
                          : machine == "aarch64" ? PROCESSOR_ARCHITECTURE_ARM64
                                                 : info.wProcessorArchitecture;
    EXPECT_EQ(info.wProcessorArchitecture, expected);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GT(info.dwPageSize, 0u);

    win32::SetProcessorArchitectureForTesting(true, PROCESSOR_ARCHITECTURE_IA64);
    GetSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_IA64);
    // With false the architecture argument does not count; this machine's own is reported again.
    win32::SetProcessorArchitectureForTesting(false, 0);
    SYSTEM_INFO again{};
    GetSystemInfo(&again);
    EXPECT_NE(again.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_IA64);
}

TEST(WindowsDirectory, IsTheSystemDirectorysParentOrWhatATestSets)
{
    // The trailing slash must not count as a level: the parent is "/opt/vanq" (9 characters), not
    // "/opt/vanq/bin".
    win32::SetSystemDirectoryForTesting("/opt/vanq/bin/");
    char buffer[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "/opt/vanq");
    win32::SetSystemDirectoryForTesting("/bin");
    // The parent of a folder directly below the root is the root itself, so the slash stays and
    // the length is 1.
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, "/");

    // A long folder: the size it needs when the buffer is short, the buffer untouched.
    const std::string longFolder = "/" + std::string(280, 'w');
    win32::SetWindowsDirectoryForTesting(longFolder.c_str());
    // The folder has 281 characters against a buffer of 260, so the call returns 282, the size
    // with the NUL, and must leave "keep" in place.
    char small[MAX_PATH] = "keep";
    EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 282u);
    EXPECT_STREQ(small, "keep");
    // No fixture cleans up here, so both settings are emptied by hand. An ASSERT added above could
    // return before this and leave them set for later tests.
    win32::SetWindowsDirectoryForTesting("");
    win32::SetSystemDirectoryForTesting("");
}

TEST(LocalTime, StandsWhereATestSetsItAndFollowsTheClockOtherwise)
{
    // The fields follow the structure's order, with the day of the week before the day: Thursday
    // (4), 17 December 2026, 10:15:31.250.
    const SYSTEMTIME set{2026, 12, 4, 17, 10, 15, 31, 250};
    win32::SetLocalTimeForTesting(&set);
    SYSTEMTIME got{};
    GetLocalTime(&got);
    // The structure is eight WORDs with no padding, so comparing its bytes compares exactly its
    // fields.
    EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
    win32::SetLocalTimeForTesting(nullptr);
    GetLocalTime(&got);
    // The real clock can only be checked by ranges, starting from a year the machine's clock must
    // have reached.
    EXPECT_GE(got.wYear, 2024);
    EXPECT_LE(got.wMonth, 12);
    EXPECT_LE(got.wMilliseconds, 999);
}

}  // namespace
