/*
 * Gives tests a process to act as when they call the simulated kernel. Requests go through Run,
 * which puts the calling thread in the process's scope for just that call, and the resulting
 * status passes through Noted, which keeps a Win32-style error for the thread. Both ways of
 * opening a device end in OpenLink, which records the handle in open_ under mutex_; Close and Exit
 * take it out again. An overlapped request is wrapped so that it can re-enter the same scope
 * later, from whichever thread uses it.
 */
#include "UserProcess.h"

#include "DeviceRegistry.h"
#include "ErrorCode.h"

#include <algorithm>
#include <type_traits>


namespace host {

namespace {

// One value per thread, shared by all UserProcess objects that thread uses, which is why LastError
// can be static.
thread_local DWORD t_lastError = kErrorSuccess;

// A Win32 call fails for any status but a success, and sets the thread's error code then.
NTSTATUS Noted(NTSTATUS status)
{
    // STATUS_PENDING counts as a success for NT_SUCCESS, so it needs its own test to be recorded.
    if (!NT_SUCCESS(status) || status == STATUS_PENDING) t_lastError = ErrorCodeOf(status);
    return status;
}

// Keeps the process identity for everything the caller does with the request later.
class ProcessOverlapped : public kernel::Overlapped {
public:
    ProcessOverlapped(std::shared_ptr<kernel::Process> process, std::unique_ptr<kernel::Overlapped> inner)
        : process_(std::move(process)), inner_(std::move(inner))
    {
    }

    bool Wait(uint32_t timeoutMs) override { return As([&] { return inner_->Wait(timeoutMs); }); }
    bool IsComplete() const override { return As([&] { return inner_->IsComplete(); }); }
    NTSTATUS Status() const override { return As([&] { return inner_->Status(); }); }
    ULONG_PTR Information() const override { return As([&] { return inner_->Information(); }); }
    bool Cancel() override { return As([&] { return inner_->Cancel(); }); }
    bool WhenDone(DoneHook done) override { return inner_->WhenDone(std::move(done)); }

private:
    template <class F>
    std::invoke_result_t<F> As(F f) const
    {
        // The scope lasts until f has returned, so the inner call runs entirely as this process.
        kernel::ProcessScope scope(*process_);
        return f();
    }

    // Shared ownership lets a request outlive its UserProcess. Declared before inner_, so it is
    // destroyed after it.
    std::shared_ptr<kernel::Process> process_;
    std::unique_ptr<kernel::Overlapped> inner_;
};

}  // namespace

UserProcess::UserProcess(bool is32Bit, ULONG id) : process_(kernel::CreateProcess(is32Bit, id)) {}

UserProcess::~UserProcess()
{
    Exit();
}

size_t UserProcess::Exit()
{
    {
        // Released before EndProcess, so the wait for requests does not block other threads on
        // mutex_. A later Close finds open_ empty and returns STATUS_INVALID_HANDLE.
        std::lock_guard lock(mutex_);
        open_.clear();   // the kernel closes them with the process
    }
    return kernel::EndProcess(*process_);
}

size_t UserProcess::ExitThread()
{
    return Run([] { return kernel::EndThreadIo(); });
}

void* UserProcess::Alloc(size_t bytes, kernel::Protection protection)
{
    return process_->Alloc(bytes, protection);
}

NTSTATUS UserProcess::Open(std::u16string_view nameOrLink, kernel::DeviceHandle* handle)
{
    // A symbolic link always holds a backslash; a device name never does.
    if (nameOrLink.find(u'\\') != std::u16string_view::npos) return OpenLink(std::u16string(nameOrLink), handle);
    const auto link = SymbolicLinkOf(nameOrLink);
    if (link.empty()) return Noted(STATUS_OBJECT_NAME_NOT_FOUND);
    return OpenLink(link, handle);
}

NTSTATUS UserProcess::OpenInterface(const GUID& interfaceClass, size_t index, kernel::DeviceHandle* handle)
{
    const auto links = kernel::EnabledInterfaces(interfaceClass);
    // The index counts from zero: with two links, 1 is the last valid index and 2 is refused.
    if (index >= links.size()) return Noted(STATUS_OBJECT_NAME_NOT_FOUND);
    return OpenLink(links[index], handle);
}

DWORD UserProcess::LastError()
{
    return t_lastError;
}

NTSTATUS UserProcess::OpenLink(const std::u16string& link, kernel::DeviceHandle* handle)
{
    const NTSTATUS status = Noted(Run([&] { return kernel::OpenDevice(link, handle); }));
    if (NT_SUCCESS(status)) {
        std::lock_guard lock(mutex_);
        open_.push_back(*handle);
    }
    return status;
}

NTSTATUS UserProcess::Close(kernel::DeviceHandle handle)
{
    {
        // A handle this process does not hold (closed already, or never opened) is refused
        // here, so a stale handle never reaches the I/O manager.
        std::lock_guard lock(mutex_);
        // Erasing before the kernel call means that of two threads closing the same handle, only
        // one reaches CloseDevice.
        if (std::erase(open_, handle) == 0) return Noted(STATUS_INVALID_HANDLE);
    }
    return Noted(Run([&] { return kernel::CloseDevice(handle); }));
}

NTSTATUS UserProcess::Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength,
                              void* output, ULONG outputLength, ULONG_PTR* bytesReturned)
{
    // Takes the byte count when the caller passes no bytesReturned.
    ULONG_PTR ignored = 0;
    return Noted(Run([&] {
        return kernel::DeviceIoControl(handle, code, input, inputLength, output, outputLength,
                                       bytesReturned ? bytesReturned : &ignored);
    }));
}

std::unique_ptr<kernel::Overlapped> UserProcess::ControlAsync(kernel::DeviceHandle handle, ULONG code,
                                                             const void* input, ULONG inputLength, void* output,
                                                             ULONG outputLength)
{
    auto inner = Run([&] { return kernel::DeviceIoControlAsync(handle, code, input, inputLength, output, outputLength); });
    if (!inner) return nullptr;
    // A request that has already succeeded leaves the last error alone; one still under way
    // records the pending error.
    Noted(inner->IsComplete() ? inner->Status() : STATUS_PENDING);
    return std::make_unique<ProcessOverlapped>(process_, std::move(inner));
}

void UserProcess::CancelIo(kernel::DeviceHandle handle)
{
    Run([&] { kernel::CancelIo(handle); });
}

}  // namespace host
