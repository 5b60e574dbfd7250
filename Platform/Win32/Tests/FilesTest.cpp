// Files through Windows paths: names found without regard to case and the package's modules by
// their Windows names, a file's last-write time through local time into MS-DOS words, and the
// version record read back through the three version-information calls.
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exercises the Win32 file calls against real files in a temporary folder. The fixture makes that
// folder with a subfolder for each test and removes it afterwards, and Write puts the bytes there
// and gives back the path the calls are tried on. The version tests build their files with Record
// and read them through QueryFileVersion, which turns the failure of each stage into its own
// marker text.
class FilesFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folders.
        folder_ = fs::temp_directory_path() / ("vanq-win32-files-" + std::to_string(getpid()));
        fs::create_directories(folder_ / "Sub");
    }
    void TearDown() override
    {
        fs::remove_all(folder_);
        win32::SetSystemDirectoryForTesting("");
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = folder_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path folder_;
};

TEST_F(FilesFolder, APathResolvesWithoutRegardToCaseAndThePackagesFilesByTheirWindowsNames)
{
    const std::string file = Write("Sub/VanqCal", "x");
    std::string upper = folder_.string() + "\\SUB\\VANQCAL.EXE";
    // The whole path is raised, temporary folder included, so every component has to be matched
    // without case. The inner cast is needed because toupper is undefined for negative char
    // values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(win32::ResolvePath(upper.c_str()), file);
    const std::string missing = folder_.string() + "\\SUB\\NONE.DLL";
    // Sub exists, yet the result says SUB: a path that is not found keeps the case it was written
    // in, and only its separators change.
    EXPECT_EQ(win32::ResolvePath(missing.c_str()), folder_.string() + "/SUB/NONE.DLL");

    win32::SetSystemDirectoryForTesting(folder_.c_str());
    const std::string dll = Write("libvanq.so", "library");
    std::string listed = folder_.string() + "\\VANQ.DLL";
    EXPECT_EQ(win32::ResolvePath(listed.c_str()), dll);
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(listed.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The search reports the name on disk, not the Windows name it was asked for.
    EXPECT_STREQ(found.cFileName, "libvanq.so");
    FindClose(search);
}

TEST_F(FilesFolder, TheLastWriteTimeComesThroughLocalTimeIntoDosWords)
{
    // 2026-12-17 10:15:31 local time, in a zone nine hours east of UTC.
    const char* zone = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedZone = zone != nullptr ? zone : "";
    // POSIX zones count hours west of UTC, so the minus sign means nine hours east.
    setenv("TZ", "JST-9", 1);
    tzset();
    struct tm local {};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 are December 2026.
    local.tm_year = 126, local.tm_mon = 11, local.tm_mday = 17, local.tm_hour = 10, local.tm_min = 15, local.tm_sec = 31;
    local.tm_isdst = 0;
    const time_t when = mktime(&local);
    const std::string path = Write("dated.txt", "d");
    // The second entry is the modification time; its half second must not disturb the DOS time.
    const struct timespec times[2] = {{when, 0}, {when, 500'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(GetFileInformationByHandle(file, &info)) << "closed";
    FILETIME localTime{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&info.ftLastWriteTime, &localTime));
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&localTime, &date, &time));
    // The date word holds the years since 1980 from bit 9, the month in four bits from bit 5 and
    // the day in the low five: 46, 12 and 17 here.
    EXPECT_EQ((date >> 9) + 1980, 2026);
    EXPECT_EQ((date >> 5) & 15, 12);
    EXPECT_EQ(date & 31, 17);
    EXPECT_EQ((time >> 11) & 31, 10);
    EXPECT_EQ((time >> 5) & 63, 15);
    // Five bits hold the seconds in steps of two, so 31 is stored as 15 and reads back as 30.
    EXPECT_EQ((time & 31) * 2, 30) << "seconds are halved";
    // In UTC the same moment is 01:15.
    ASSERT_TRUE(FileTimeToDosDateTime(&info.ftLastWriteTime, &date, &time));
    EXPECT_EQ((time >> 11) & 31, 1);

    // A zone that was not set before is removed rather than set to an empty text, which would be a
    // different state.
    if (zone != nullptr) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();

    // Times MS-DOS words cannot hold.
    const FILETIME before1980{0, 0};
    EXPECT_FALSE(FileTimeToDosDateTime(&before1980, &date, &time));
    // The first number is 1970 counted in 100 ns steps from 1601, the second the seconds from 1970
    // to the start of 2110. The year field has seven bits, so it ends at 1980 + 127 = 2107.
    const uint64_t in2110 = 116444736000000000ull + 4417977600ull * 10'000'000ull;
    const FILETIME after2107{DWORD(in2110), DWORD(in2110 >> 32)};
    EXPECT_FALSE(FileTimeToDosDateTime(&after2107, &date, &time));

    const std::string missing = (folder_ / "missing.txt").string();
    EXPECT_EQ(CreateFileA(missing.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The file exists, so this refusal cannot come from a missing path.
    EXPECT_EQ(CreateFileA(path.c_str(), 0, 0, nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr), INVALID_HANDLE_VALUE);
}

// Frames the lines between the record's first line and END; the caller ends each line with its own
// newline.
std::string Record(const std::string& lines)
{
    return "VANQ-VERSION-RECORD 1\n" + lines + "END\n";
}

std::string QueryFileVersion(const std::string& path, UINT* length = nullptr)
{
    // Starts at a value other than zero to show that the size call clears it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) return "<none>";
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return "<failed>";
    LPVOID pairs = nullptr;
    UINT bytes = 0;
    // A translation is two WORDs, language then code page, hence at least four bytes.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &pairs, &bytes) || bytes < 4) return "<no translation>";
    const WORD* words = static_cast<const WORD*>(pairs);
    char query[64];
    // 041104b0 is read as 0x0411 and 0x04b0 and printed again in lower case, so a record whose key
    // is written 041104B0 is found only if the lookup ignores case.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", words[0], words[1]);
    LPVOID text = nullptr;
    UINT characters = 0;
    if (!VerQueryValueA(block.data(), query, &text, &characters)) return "<no value>";
    if (length != nullptr) *length = characters;
    // Building the string copies the text out before the block is freed.
    return static_cast<const char*>(text);
}

TEST_F(FilesFolder, TheVersionRecordAnywhereInAFileIsItsVersionInformation)
{
    // The length is given because the bytes contain NULs, and the literal is split so that the E
    // is not taken as part of the hex escape.
    const std::string binary("\x7f" "ELF\0\0garbage\0", 14);
    struct Case {
        const char* what;
        std::string bytes;
        std::string version;
    } cases[] = {
        {"a record among other bytes", binary + Record("Translation=041104b0\n041104B0\\FileVersion=4.20.0.0\n") + binary,
         "4.20.0.0"},
        {"a broken start before the record",
         binary + "VANQ-VERSION-RECORD 1\n" + std::string(1, '\0') + Record("Translation=040904b0\n040904b0\\FileVersion=1.0\n"),
         "1.0"},
        {"no record", binary, "<none>"},
        {"a record without its end", "VANQ-VERSION-RECORD 1\nTranslation=040904b0\n", "<none>"},
        {"a record with a line that is no value", Record("Translation=040904b0\nFileVersion 1\n"), "<none>"},
        {"no translation", Record("040904b0\\FileVersion=1.0\n"), "<no translation>"},
        {"no FileVersion", Record("Translation=040904b0\n040904b0\\ProductVersion=1.0\n"), "<no value>"},
        {"a value of another translation", Record("Translation=040904b0\n041104b0\\FileVersion=1.0\n"), "<no value>"},
    };
    // Each case overwrites the same file, since opening the stream truncates it.
    for (const auto& c : cases) EXPECT_EQ(QueryFileVersion(Write("module.bin", c.bytes)), c.version) << c.what;

    UINT length = 0;
    const std::string longText(300, '9');
    EXPECT_EQ(QueryFileVersion(Write("long.bin", Record("Translation=040904b0\n040904b0\\FileVersion=" + longText + "\n")),
                               &length),
              longText);
    EXPECT_EQ(length, 301u) << "characters with the NUL";

    const std::string path = Write("short.bin", Record("Translation=040904b0\n040904b0\\FileVersion=1.0\n"));
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    std::vector<BYTE> block(size);
    // One byte less than the reported size is enough for a refusal.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetFileVersionInfoSizeA((folder_ / "missing").c_str(), nullptr), 0u);
    LPVOID value = nullptr;
    // Starts at 5 so that the zero checked below must come from the failed query.
    UINT characters = 5;
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &characters)) << "not a block";
    EXPECT_EQ(characters, 0u);
}

}  // namespace
