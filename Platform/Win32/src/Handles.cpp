// Handles: named mutexes, processes, file searches and files opened for their information.
//
// A named mutex is a file of that name in a folder of the user's, held with a shared lock by
// every process that has the mutex open; the system drops the lock when a process ends, so the
// mutex dies with the last process that held it, as on Windows.
#include "Win32/Windows.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Object {
    // Thread: a started process's primary thread, which the programs only close.
    enum class Kind { Mutex, Process, Thread, Find, File } kind;
    int fd = -1;           // mutex: the file held with a shared lock; file: the open file
    pid_t pid = 0;         // process
    bool exited = false;   // process: reaped; under g_lock
    int exitCode = 0;
};

std::mutex g_lock;
std::map<uintptr_t, std::unique_ptr<Object>> g_handles;   // under g_lock
uintptr_t g_nextHandle = 0x1000;                          // under g_lock; steps by 4

HANDLE Insert(std::unique_ptr<Object> object)
{
    std::lock_guard lock(g_lock);
    const uintptr_t handle = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(handle, std::move(object));
    return reinterpret_cast<HANDLE>(handle);
}

// The folder that holds the mutex files of this user.
std::string MutexFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && *runtime != '\0' ? std::string(runtime) + "/vanq-mutex"
                                                                 : "/tmp/vanq-mutex-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

// The mutex file of a name; names may not leave the folder.
bool MutexPath(LPCSTR name, std::string& path)
{
    if (name == nullptr || *name == '\0' || std::strlen(name) > MAX_PATH) return false;
    std::string file;
    for (const char* c = name; *c != '\0'; ++c) file += (*c == '/' || *c == '\\') ? '_' : *c;
    path = MutexFolder() + "/" + file;
    return true;
}

HANDLE HoldMutexFile(int fd)
{
    if (flock(fd, LOCK_SH) != 0) {
        close(fd);
        return nullptr;
    }
    auto object = std::make_unique<Object>();
    object->kind = Object::Kind::Mutex;
    object->fd = fd;
    return Insert(std::move(object));
}

}  // namespace

extern "C" HANDLE CreateMutexA(LPVOID, BOOL, LPCSTR lpName)
{
    std::string path;
    if (!MutexPath(lpName, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Someone else holding it means it existed already.
    const bool existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!existed) flock(fd, LOCK_UN);
    HANDLE handle = HoldMutexFile(fd);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName)
{
    std::string path;
    if (!MutexPath(lpName, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Nobody holds it: the file is a leftover of ended processes, not a mutex.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return HoldMutexFile(fd);
}

extern "C" BOOL CloseHandle(HANDLE hObject)
{
    std::unique_ptr<Object> object;
    {
        std::lock_guard lock(g_lock);
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        g_handles.erase(it);
    }
    if (object->fd >= 0) close(object->fd);   // also drops the mutex file's lock
    return TRUE;
}

namespace win32 {

size_t OpenHandlesForTesting()
{
    std::lock_guard lock(g_lock);
    return g_handles.size();
}

}  // namespace win32

extern "C" BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPVOID, LPVOID, BOOL, DWORD, LPVOID,
                               LPCSTR lpCurrentDirectory, LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation)
{
    if (lpProcessInformation == nullptr || (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line = lpCommandLine != nullptr ? lpCommandLine : "";
    std::string program;
    std::string tail;
    // The command line's first word (quoted or up to a blank) names the program when no
    // application name is given; the tail after it and its blanks is the child's command line.
    size_t at = 0;
    std::string first;
    if (!line.empty() && line[0] == '"') {
        const size_t end = line.find('"', 1);
        first = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        at = end == std::string::npos ? line.size() : end + 1;
    } else {
        at = line.find(' ');
        if (at == std::string::npos) at = line.size();
        first = line.substr(0, at);
    }
    while (at < line.size() && line[at] == ' ') ++at;
    tail = line.substr(at);
    program = win32::MapPath(lpApplicationName != nullptr ? lpApplicationName : first.c_str());
    if (access(program.c_str(), X_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (lpCurrentDirectory != nullptr) {
        const std::string directory = win32::MapPath(lpCurrentDirectory);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    std::vector<char*> argv{program.data()};
    if (!tail.empty()) argv.push_back(tail.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    auto object = std::make_unique<Object>();
    object->kind = Object::Kind::Process;
    object->pid = pid;
    auto thread = std::make_unique<Object>();
    thread->kind = Object::Kind::Thread;
    thread->pid = pid;
    // Two handles, as on Windows: the caller closes both.
    lpProcessInformation->hProcess = Insert(std::move(object));
    lpProcessInformation->hThread = Insert(std::move(thread));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

namespace {

// Reaps the process if it has ended; true when it has.
bool Reap(Object& process, bool block)
{
    {
        std::lock_guard lock(g_lock);
        if (process.exited) return true;
    }
    int status = 0;
    const pid_t r = waitpid(process.pid, &status, block ? 0 : WNOHANG);
    std::lock_guard lock(g_lock);
    if (process.exited) return true;   // another waiter reaped it meanwhile
    if (r != process.pid) return false;
    process.exited = true;
    process.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

Object* ProcessOf(HANDLE handle)
{
    std::lock_guard lock(g_lock);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it != g_handles.end() && it->second->kind == Object::Kind::Process ? it->second.get() : nullptr;
}

}  // namespace

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    Object* process = ProcessOf(hHandle);
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (dwMilliseconds == INFINITE) return Reap(*process, true) ? WAIT_OBJECT_0 : WAIT_FAILED;
    // A bounded wait checks the child at short intervals until its time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        if (Reap(*process, false)) return WAIT_OBJECT_0;
        if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

extern "C" BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    Object* process = ProcessOf(hProcess);
    if (process == nullptr || lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = Reap(*process, false) ? static_cast<DWORD>(process->exitCode) : STILL_ACTIVE;
    return TRUE;
}

extern "C" HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = win32::ResolvePath(lpFileName);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::memset(lpFindFileData, 0, sizeof *lpFindFileData);
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::snprintf(lpFindFileData->cFileName, sizeof lpFindFileData->cFileName, "%s", file.c_str());
    lpFindFileData->nFileSizeLow = static_cast<DWORD>(info.st_size);
    lpFindFileData->nFileSizeHigh = static_cast<DWORD>(uint64_t(info.st_size) >> 32);
    lpFindFileData->dwFileAttributes = S_ISDIR(info.st_mode) ? 0x10 : 0x80;
    auto object = std::make_unique<Object>();
    object->kind = Object::Kind::Find;
    return Insert(std::move(object));
}

extern "C" BOOL FindClose(HANDLE hFindFile)
{
    return CloseHandle(hFindFile);
}

extern "C" HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                              DWORD, HANDLE)
{
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Opened for reading only: the callers ask a file for its information, never its data.
    const std::string path = win32::ResolvePath(lpFileName);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_unique<Object>();
    object->kind = Object::Kind::File;
    object->fd = fd;
    return Insert(std::move(object));
}

namespace {

FILETIME FileTimeOf(const struct timespec& time)
{
    constexpr int64_t kUnixEpoch = 116444736000000000;   // 1970 in 100 ns intervals since 1601
    const uint64_t ticks = uint64_t(kUnixEpoch + int64_t(time.tv_sec) * 10'000'000 + time.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

extern "C" BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation)
{
    bool read = false;
    struct stat info {};
    {
        std::lock_guard lock(g_lock);   // a CloseHandle on another thread cannot close it meanwhile
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(hFile));
        read = it != g_handles.end() && it->second->kind == Object::Kind::File && fstat(it->second->fd, &info) == 0;
    }
    if (!read || lpFileInformation == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::memset(lpFileInformation, 0, sizeof *lpFileInformation);
    lpFileInformation->dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    lpFileInformation->ftCreationTime = FileTimeOf(info.st_ctim);
    lpFileInformation->ftLastAccessTime = FileTimeOf(info.st_atim);
    lpFileInformation->ftLastWriteTime = FileTimeOf(info.st_mtim);
    lpFileInformation->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
    lpFileInformation->nFileSizeHigh = static_cast<DWORD>(uint64_t(info.st_size) >> 32);
    lpFileInformation->nFileSizeLow = static_cast<DWORD>(info.st_size);
    lpFileInformation->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    lpFileInformation->nFileIndexHigh = static_cast<DWORD>(uint64_t(info.st_ino) >> 32);
    lpFileInformation->nFileIndexLow = static_cast<DWORD>(info.st_ino);
    return TRUE;
}
