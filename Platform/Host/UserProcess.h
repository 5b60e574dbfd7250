// A simulated user process for tests and tools: opens devices, sends device-control requests
// (synchronous or overlapped), cancels and closes, always acting as this process, with its
// id and its 32- or 64-bit layout. Closing a handle cancels nothing (the driver sees cleanup, and
// close once no request of the handle pends); a thread's end cancels what that thread sent, and
// the process's end cancels everything it sent and closes its handles. A process object that
// goes away without Exit exits then.
//
//   host::UserProcess app(/*is32Bit=*/true);
//   kernel::DeviceHandle handle;
//   if (app.Open(u"RYN000", &handle) == STATUS_SUCCESS) {
//       auto* block = static_cast<AI_REQUEST32*>(app.Alloc(sizeof(AI_REQUEST32)));
//       app.Control(handle, IOCTL_AI_RANGE, block, sizeof *block, block, sizeof *block);
//   }
#pragma once

#include "Kernel/StandIn.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

class UserProcess {
public:
    explicit UserProcess(bool is32Bit = false, ULONG id = 0);   // id 0: next free id
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    ULONG Id() const { return process_->Id(); }
    bool Is32Bit() const { return process_->Is32Bit(); }
    kernel::Process& Process() { return *process_; }

    // Memory of this process (what request blocks point into).
    void* Alloc(size_t bytes, kernel::Protection protection = kernel::Protection::ReadWrite);

    // By device name ("RYN000", looked up in the registry as the API library does) or by
    // symbolic link name. STATUS_OBJECT_NAME_NOT_FOUND when no such device is published.
    NTSTATUS Open(std::u16string_view nameOrLink, kernel::DeviceHandle* handle);
    // The index-th enabled interface of the class (STATUS_OBJECT_NAME_NOT_FOUND past the end).
    NTSTATUS OpenInterface(const GUID& interfaceClass, size_t index, kernel::DeviceHandle* handle);
    NTSTATUS Close(kernel::DeviceHandle handle);   // STATUS_INVALID_HANDLE for one it does not hold

    NTSTATUS Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG_PTR* bytesReturned = nullptr);
    // The request's Wait, Cancel and queries also act as this process.
    std::unique_ptr<kernel::Overlapped> ControlAsync(kernel::DeviceHandle handle, ULONG code, const void* input,
                                                     ULONG inputLength, void* output, ULONG outputLength);
    void CancelIo(kernel::DeviceHandle handle);

    // What GetLastError gives the calling thread after its last call of Open, Close, Control or
    // ControlAsync that a Win32 program would see fail (ErrorCode.h): e.g. ERROR_NOACCESS for
    // a buffer the I/O manager refused, ERROR_IO_PENDING for an overlapped request under way.
    // Calls that succeed leave it as it was, as Win32 calls do.
    static DWORD LastError();

    // The calling thread, acting for this process, ends: its requests are cancelled. Returns
    // how many never completed within the wait (the host reports those).
    size_t ExitThread();
    // The process ends: its requests are cancelled, then its handles closed. Returns how many
    // requests never completed. Once only (later calls return 0); the memory stays until the
    // object goes.
    size_t Exit();

    // Runs f with the calling thread acting for this process.
    template <class F>
    decltype(auto) Run(F&& f)
    {
        kernel::ProcessScope scope(*process_);
        return std::forward<F>(f)();
    }

private:
    NTSTATUS OpenLink(const std::u16string& link, kernel::DeviceHandle* handle);

    std::shared_ptr<kernel::Process> process_;
    std::mutex mutex_;
    std::vector<kernel::DeviceHandle> open_;   // closed at destruction if still open
};

}  // namespace host
