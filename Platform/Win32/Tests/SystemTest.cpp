// The services the programs call below their windows: the system directory and its paths,
// named mutexes that die with their process, started programs with their command line and
// exit code, the shell hook, strings in the ANSI code page, the counter.
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr INT kShow = 5;   // the show command the programs pass

// On success the call returns the length without the NUL (13 here); when the buffer is short it
// returns the size with it (14) and writes nothing.
TEST(SystemDirectory, IsSettableAndReportsTheSizeItNeeds)
{
    win32::SetSystemDirectoryForTesting("/opt/vanq/bin");
    char buffer[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 13u);
    EXPECT_STREQ(buffer, "/opt/vanq/bin");
    char small[5] = "keep";
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), 14u);   // too short: the size with the NUL
    EXPECT_STREQ(small, "keep");
    win32::SetSystemDirectoryForTesting("");
    // The default folder depends on the environment and the build, so the test asks only that
    // there is one and that it is not the folder set above.
    EXPECT_GT(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
    EXPECT_STRNE(buffer, "/opt/vanq/bin");
}

TEST(SystemDirectory, WindowsPathsMapIntoIt)
{
    // Only a trailing ".exe" goes, in any letter case. Other extensions and the case of the
    // remaining name stay, which matters on a case-sensitive file system.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/vanq/bin\\VanqSpec.exe", "/opt/vanq/bin/VanqSpec"},
        {"/opt/vanq/bin\\VANQCALF.EXE", "/opt/vanq/bin/VANQCALF"},
        {"/opt/vanq/bin/VanqRep.txt", "/opt/vanq/bin/VanqRep.txt"},
        {"a\\b\\c", "a/b/c"},
        {".exe", ""},
        {"", ""},
    };
    for (const auto& [windows, mapped] : cases) EXPECT_EQ(win32::MapPath(windows), mapped) << windows;
    // A null path maps to an empty string.
    EXPECT_EQ(win32::MapPath(nullptr), "");
}

// Gives each test an empty folder of its own to put programs and files in, and removes it with its
// contents afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folders.
        folder_ = fs::temp_directory_path() / ("vanq-win32-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

using Processes = TempFolder;

// Runs a script through CreateProcessA and checks the whole life of the child: its handles, the
// wait, the exit code and the command line it received.
TEST_F(Processes, AProgramOfTheFolderRunsWithTheCommandLineTailAndItsExitCode)
{
    const fs::path program = folder_ / "Child";
    {
        std::ofstream script(program);
        // The script writes its first argument, without a newline, to a file beside itself and
        // ends with 7. Only "$1" is written, so the tail must arrive as one argument to be
        // complete.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/argument\"\nexit 7\n";
    }
    // The stream was closed by the end of the block above; Linux refuses to run a file that is
    // still open for writing.
    fs::permissions(program, fs::perms::owner_all);
    // The program is written the Windows way, quoted, with a backslash and ".exe", and must map to
    // the file "Child". The three blanks after it are not part of the child's tail.
    std::string line = "\"" + folder_.string() + "\\Child.exe\"   RYN001 /M";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Counted before the start, so the checks hold whatever handles are already open in the
    // process.
    const size_t handles = win32::OpenHandlesForTesting();
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // The process and its primary thread, each a handle of its own to close.
    EXPECT_EQ(win32::OpenHandlesForTesting(), handles + 2);
    EXPECT_NE(info.hThread, nullptr);
    EXPECT_NE(info.hThread, info.hProcess);
    EXPECT_TRUE(CloseHandle(info.hThread));
    // A closed handle is no longer valid, so closing it again fails.
    EXPECT_FALSE(CloseHandle(info.hThread));
    // Waiting first makes the exit code final and the script's output file complete before either
    // is read.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(win32::OpenHandlesForTesting(), handles);
    std::ifstream argument(folder_ / "argument");
    std::string text((std::istreambuf_iterator<char>(argument)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "RYN001 /M");

    // Here the application name alone names the program; there is no command line to take it from.
    std::string missing = (folder_ / "Missing.exe").string();
    EXPECT_FALSE(CreateProcessA(missing.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Processes, AProgramTheShellStartsIsNotLeftAsAChildOfTheCaller)
{
    // Started by the shell, it runs on its own: nothing is left to reap, whether it still runs or
    // has ended (before, every ended opener stayed a zombie until the program ended).
    const fs::path program = folder_ / "Opener";
    const fs::path ran = folder_ / "ran";
    {
        std::ofstream script(program);
        // The text goes to a temporary name and is then renamed, so once the file "ran" exists it
        // is already complete.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << ran.string() << ".tmp' && mv '" << ran.string() << ".tmp' '"
               << ran.string() << "'\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, program.c_str(), "VanqRep.txt", nullptr, kShow)), 32);
    // -1 with ECHILD means that this process has no children at all. A running child would give 0
    // and an ended one its process id. A child left behind by another test would break this check.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // It did run, with its parameters.
    for (int i = 0; i < 1000 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts up to 1000 steps of 10 ms, ten seconds, since the program runs on its
    // own and can't be waited for as a child.
    std::ifstream in(ran);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "VanqRep.txt");
    // A file with no program to run is not found.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, (folder_ / "missing").c_str(), nullptr, nullptr, kShow)),
              INT_PTR(ERROR_FILE_NOT_FOUND));
}

TEST_F(Processes, FindFirstFileTellsWhetherAFileExists)
{
    std::ofstream(folder_ / "VanqSpec") << "x";
    WIN32_FIND_DATAA data{};
    // The path is mapped before the search, so "VanqSpec.exe" finds the file "VanqSpec", and the
    // name reported is the mapped one.
    HANDLE found = FindFirstFileA((folder_.string() + "\\VanqSpec.exe").c_str(), &data);
    ASSERT_NE(found, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "VanqSpec");
    EXPECT_TRUE(FindClose(found));
    EXPECT_EQ(FindFirstFileA((folder_.string() + "\\VanqCalF.exe").c_str(), &data), INVALID_HANDLE_VALUE);
}

TEST(Mutexes, ANamedMutexExistsWhileAProcessHoldsIt)
{
    // Named mutexes are seen by other processes, so the process id keeps runs at the same time
    // apart.
    const std::string name = "VANQTEST" + std::to_string(getpid());
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    HANDLE created = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(created, nullptr);
    // Success here says the mutex is new; the handle alone would not tell that from opening one
    // that exists.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_TRUE(CloseHandle(created));
    // Both handles are closed, so nothing holds the mutex and the name is free again.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_FALSE(CloseHandle(created));
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, nullptr), nullptr);
}

TEST(Mutexes, AMutexDiesWithTheProcessThatHeldIt)
{
    const std::string name = "VANQDYING" + std::to_string(getpid());
    // The child reports through this pipe once it holds the mutex, so the parent does not look for
    // it too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The handle is deliberately kept open: the process's death must end the mutex, not a
        // close.
        CreateMutexA(nullptr, FALSE, name.c_str());
        char byte = 1;
        (void)!write(ready[1], &byte, 1);
        pause();   // holds it until killed
        // Leaves without running the exit handlers that the child copied from the test program.
        _exit(0);
    }
    char byte;
    // Blocks until the child has written its byte, which it does after creating the mutex.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    HANDLE held = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_NE(held, nullptr) << "another process holds it";
    // Closed before the child is killed; otherwise this process would itself keep the mutex alive.
    if (held != nullptr) CloseHandle(held);
    kill(child, SIGKILL);
    // Waits until the child is really gone before looking again, and reaps it so that no child is
    // left over.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    close(ready[0]);
    close(ready[1]);
}

TEST(Shell, ATestHookAnswersShellExecuteAndFindExecutable)
{
    std::vector<std::string> calls;
    // The hook records each call and answers in place of the shell. It holds a reference to calls,
    // so it must be removed before this test returns.
    win32::SetShellHookForTesting([&](const std::string& op, const std::string& file, const std::string& params,
                                      const std::string&) {
        calls.push_back(op + " " + file + " " + params);
        return file == "missing.txt" ? INT_PTR(2) : INT_PTR(42);
    });
    EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "VanqRep.txt", nullptr, nullptr, kShow)), 32);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "missing.txt", "x", nullptr, kShow)), 2);
    char found[MAX_PATH];
    // FindExecutableA passes the operation "find" to the same hook, and the path it reports is the
    // file name it was given.
    EXPECT_GT(reinterpret_cast<INT_PTR>(FindExecutableA("VanqCalF.exe", nullptr, found)), 31);
    EXPECT_STREQ(found, "VanqCalF.exe");
    // A null operation arrives as "open" and null parameters as an empty string, which leaves the
    // trailing blanks here.
    EXPECT_EQ(calls, (std::vector<std::string>{"open VanqRep.txt ", "open missing.txt x", "find VanqCalF.exe "}));
    win32::SetShellHookForTesting(nullptr);
}

TEST(Strings, CaseInsensitiveCompareAndCodePageConversions)
{
    const auto cmp = [](const char* a, const char* b) {
        return _mbsicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b));
    };
    EXPECT_EQ(cmp("ryn000", "RYN000"), 0);
    // The letters are equal without case, so the last digit decides: '0' comes before '1'.
    EXPECT_LT(cmp("RYN000", "ryn001"), 0);
    EXPECT_GT(cmp("RYN0001", "RYN000"), 0);
    EXPECT_NE(cmp("\xE3\x83\x87", "\xE3\x83\x86"), 0);   // multibyte characters compare as they are

    const char* japanese = "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9";   // 4 characters
    // With no output buffer the call only counts: four characters and the NUL, which a length of
    // -1 includes.
    EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, japanese, -1, nullptr, 0), 5);
    WCHAR wide[5];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, japanese, -1, wide, 5), 5);
    // E3 83 87 carries the bits 3, 03 and 07, which make 0x30C7.
    EXPECT_EQ(wide[0], u'\u30C7');
    WCHAR tooSmall[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, japanese, -1, tooSmall, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    char back[16];
    // Each of the four characters takes three bytes in UTF-8: 12 and the NUL.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof back, nullptr, nullptr), 13);
    EXPECT_STREQ(back, japanese);
}

TEST(Counter, FrequencyFitsThirtyTwoBitsAndTheCounterAdvances)
{
    LARGE_INTEGER frequency, first, second;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_EQ(frequency.u.HighPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // At 10 MHz one count is 100 ns, so the 2 ms sleep is at least 20,000 counts.
    EXPECT_GE(second.QuadPart - first.QuadPart, 20000);
}

TEST(Counter, AMachineWithoutTheCounterFailsBothCallsUntilTheTestGivesItBack)
{
    LARGE_INTEGER frequency{}, count{};
    // The setting stays for the whole process, so the test must give the counter back before it
    // ends.
    win32::SetPerformanceCounterMissingForTesting(true);
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    EXPECT_FALSE(QueryPerformanceCounter(&count));
    EXPECT_EQ(frequency.QuadPart, 0);
    win32::SetPerformanceCounterMissingForTesting(false);
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
}

}  // namespace

namespace {

}  // namespace
