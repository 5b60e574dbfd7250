// Shell execution and executable lookup: the system's opener starts a file's program; a test
// puts its own hook in place. A started program is nobody's child here, as on Windows, where
// ShellExecute hands back no process to wait for: it is started through a shell that leaves it
// running on its own and ends at once, so no ended opener stays behind as a zombie.
#include "Win32/Windows.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace {

constexpr INT_PTR kStarted = 42;          // any value above 32 means success
constexpr INT_PTR kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr INT_PTR kNoAssociation = 31;    // FindExecutableA: no program for the file

std::mutex g_lock;
win32::ShellHook g_hook;   // under g_lock

win32::ShellHook Hook()
{
    std::lock_guard lock(g_lock);
    return g_hook;
}

std::string Text(LPCSTR text)
{
    return text != nullptr ? text : "";
}

constexpr char kOpener[] = "/usr/bin/xdg-open";
constexpr char kShell[] = "/bin/sh";
// The shell's script: the program ($0) with its arguments, in the background; the shell ends.
constexpr char kDetach[] = "\"$0\" \"$@\" &";

// Starts a program with its one argument (none when null) on its own; false when it could not
// be started.
bool StartDetached(char* program, char* argument)
{
    std::string shell = kShell, option = "-c", script = kDetach;
    char* argv[] = {shell.data(), option.data(), script.data(), program, argument, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kShell, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

namespace win32 {

void SetShellHookForTesting(ShellHook hook)
{
    std::lock_guard lock(g_lock);
    g_hook = std::move(hook);
}

}  // namespace win32

extern "C" HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                                   INT)
{
    const std::string operation = lpOperation != nullptr ? lpOperation : "open";
    if (auto hook = Hook()) {
        return reinterpret_cast<HINSTANCE>(hook(operation, Text(lpFile), Text(lpParameters), Text(lpDirectory)));
    }
    std::string file = win32::MapPath(lpFile);
    if (file.empty() || access(file.c_str(), F_OK) != 0) return reinterpret_cast<HINSTANCE>(kFileNotFound);
    // A program of the system directory runs itself; other files go to the system's opener.
    std::string parameters = Text(lpParameters);
    std::string opener = kOpener;
    char* program = opener.data();
    char* argument = file.data();
    if (access(file.c_str(), X_OK) == 0) {
        program = file.data();
        argument = parameters.empty() ? nullptr : parameters.data();
    }
    // The shell cannot tell whether its background program started: it must be there to run.
    if (access(program, X_OK) != 0 || !StartDetached(program, argument)) return reinterpret_cast<HINSTANCE>(kFileNotFound);
    return reinterpret_cast<HINSTANCE>(kStarted);
}

extern "C" HINSTANCE FindExecutableA(LPCSTR lpFile, LPCSTR lpDirectory, LPSTR lpResult)
{
    if (lpResult == nullptr) return reinterpret_cast<HINSTANCE>(kFileNotFound);
    lpResult[0] = '\0';
    if (auto hook = Hook()) {
        const INT_PTR result = hook("find", Text(lpFile), "", Text(lpDirectory));
        if (result > 32) std::snprintf(lpResult, MAX_PATH, "%s", Text(lpFile).c_str());
        return reinterpret_cast<HINSTANCE>(result);
    }
    const std::string file = win32::MapPath(lpFile);
    if (file.empty() || access(file.c_str(), F_OK) != 0) return reinterpret_cast<HINSTANCE>(kFileNotFound);
    if (access(kOpener, X_OK) != 0) return reinterpret_cast<HINSTANCE>(kNoAssociation);
    std::snprintf(lpResult, MAX_PATH, "%s", kOpener);
    return reinterpret_cast<HINSTANCE>(kStarted);
}
