// The user side of the I/O manager: handles, create and close, device control (synchronous
// and overlapped), cancellation by the caller and at process exit.
//
// Every request runs its dispatch on the calling thread. For buffered device control the
// system buffer holds exactly max(input, output) bytes; when the request completes, the
// I/O manager copies IoStatus.Information bytes back to the caller's output buffer (never more
// than the buffer holds) and frees the system buffer. A request keeps its IRP and buffers until
// it completes, even when the caller stopped waiting.
#include "Execution.h"
#include "IoInternal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace kernel {

namespace {

using namespace internal;

constexpr auto kCloseCancelBudget = std::chrono::milliseconds(1000);   // per handle, at close or exit
constexpr auto kCloseCancelRetry = std::chrono::milliseconds(10);
constexpr uint8_t kUnwrittenFill = 0xCC;   // the output part of a system buffer is not zeroed

bool IsError(NTSTATUS status)
{
    return (ULONG(status) >> 30) == 3;
}

struct Request;

struct FileRecord {
    PDEVICE_OBJECT device = nullptr;   // top of the stack at open, referenced until close
    ULONG opener = kSystemProcessId;
    std::mutex mutex;
    std::condition_variable drained;
    std::set<Request*> outstanding;    // requests not yet completed
};

struct Request : std::enable_shared_from_this<Request> {
    std::shared_ptr<FileRecord> file;
    PIRP irp = nullptr;
    ULONG processId = kSystemProcessId;

    mutable std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    bool copyBack = false;             // METHOD_BUFFERED
    void* output = nullptr;            // caller's output buffer; null once nobody waits for it
    ULONG outputLength = 0;
    void* systemBuffer = nullptr;

    ~Request()
    {
        std::free(systemBuffer);
        if (irp) ReleaseIrp(irp);
    }

    // The I/O manager's side once the completion walk reached the top.
    void Finish(PIRP completed)
    {
        const NTSTATUS final = completed->IoStatus.Status;
        ULONG_PTR info = completed->IoStatus.Information;
        bool overrun = false;
        {
            std::lock_guard lock(mutex);
            if (copyBack) {
                if (info > outputLength) {
                    overrun = true;
                    info = outputLength;
                }
                if (IsError(final)) info = 0;
                if (info && output) std::memcpy(output, systemBuffer, info);
            }
            std::free(systemBuffer);
            systemBuffer = nullptr;
            completed->AssociatedIrp.SystemBuffer = nullptr;
            status = final;
            information = info;
            done = true;
            cv.notify_all();
        }
        {
            std::lock_guard lock(file->mutex);
            file->outstanding.erase(this);
            file->drained.notify_all();
        }
        if (overrun)
            ReportViolation(Violation::OutputOverrun,
                            exec::Format("IRP %p completed with Information %zu for an output buffer of %u bytes",
                                         static_cast<void*>(completed), size_t(completed->IoStatus.Information),
                                         unsigned(outputLength)));
    }

    void Wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }
};

struct Handles {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<FileRecord>> open;
    uintptr_t next = 0x1000;
};

Handles& H()
{
    static Handles handles;
    return handles;
}

// Handles are tokens, not pointers: a stale handle is refused, never followed.
std::shared_ptr<FileRecord> Lookup(DeviceHandle handle)
{
    std::lock_guard lock(H().mutex);
    auto it = H().open.find(reinterpret_cast<uintptr_t>(handle));
    return it == H().open.end() ? nullptr : it->second;
}

bool DeviceDeleted(PDEVICE_OBJECT device)
{
    std::lock_guard lock(IoLock());
    const DeviceState* state = FindDevice(device);
    return !state || state->deleted;
}

std::shared_ptr<Request> NewRequest(const std::shared_ptr<FileRecord>& file, UCHAR major)
{
    auto request = std::make_shared<Request>();
    request->file = file;
    request->irp = NewIrp(file->device->StackSize, IrpOrigin::IoManager);
    if (!request->irp) return nullptr;
    const Process* process = CurrentProcess();
    request->processId = process ? process->Id() : kSystemProcessId;
    IrpState& state = StateOf(request->irp);
    state.processId = request->processId;
    state.is32Bit = process && process->Is32Bit();
    request->irp->RequestorMode = UserMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(request->irp);
    stack->MajorFunction = major;
    stack->FileObject = reinterpret_cast<PFILE_OBJECT>(file.get());   // identifies the open; never dereferenced
    state.onCompleted = [request](PIRP irp) { request->Finish(irp); };   // keeps it until completion
    return request;
}

// Sends the request on the calling thread; returns what the dispatch routine returned.
NTSTATUS Send(const std::shared_ptr<Request>& request)
{
    {
        std::lock_guard lock(request->file->mutex);
        request->file->outstanding.insert(request.get());
    }
    return IoCallDriver(request->file->device, request->irp);
}

// Sends and waits for completion. A dispatch routine that returns a final status without
// having completed the request breaks the rules; the caller does not wait for it then.
NTSTATUS SendAndWaitRequest(const std::shared_ptr<Request>& request)
{
    const NTSTATUS returned = Send(request);
    if (returned != STATUS_PENDING) {
        std::lock_guard lock(request->mutex);
        if (!request->done) {
            request->output = nullptr;
            ReportViolation(Violation::IrpMisuse,
                            exec::Format("dispatch returned 0x%08X without completing IRP %p or marking it pending",
                                         unsigned(returned), static_cast<void*>(request->irp)));
            return returned;
        }
    }
    request->Wait();
    return request->status;
}

std::shared_ptr<Request> BuildDeviceControl(const std::shared_ptr<FileRecord>& file, ULONG code, const void* input,
                                            ULONG inputLength, void* output, ULONG outputLength)
{
    auto request = NewRequest(file, IRP_MJ_DEVICE_CONTROL);
    if (!request) return nullptr;
    PIRP irp = request->irp;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    irp->UserBuffer = output;

    size_t systemBytes = 0;
    switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED:
        systemBytes = std::max(inputLength, outputLength);
        request->copyBack = true;
        request->output = output;
        request->outputLength = outputLength;
        break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        // TODO(bus-master transfers): probe and lock the output buffer (read access for
        // IN_DIRECT, write access for OUT_DIRECT) into an MDL in Irp->MdlAddress. Until MDLs
        // exist the request carries only the input copy and MdlAddress stays NULL.
        systemBytes = inputLength;
        break;
    default:   // METHOD_NEITHER: the driver gets the caller's addresses as they are
        break;
    }
    if (systemBytes) {
        request->systemBuffer = std::malloc(systemBytes);
        if (!request->systemBuffer) return nullptr;
        std::memset(request->systemBuffer, kUnwrittenFill, systemBytes);
        if (inputLength) std::memcpy(request->systemBuffer, input, inputLength);
        irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
    }
    return request;
}

// Cancels the matching outstanding requests of a file and waits, within a budget, until they
// have completed; a driver that keeps a request it cannot cancel only delays the caller.
template <typename Match>
void CancelAndDrain(FileRecord& file, Match match)
{
    const auto deadline = std::chrono::steady_clock::now() + kCloseCancelBudget;
    for (;;) {
        std::vector<std::shared_ptr<Request>> pending;
        {
            std::lock_guard lock(file.mutex);
            for (Request* r : file.outstanding)
                if (match(*r)) pending.push_back(r->shared_from_this());
        }
        if (pending.empty()) return;
        for (const auto& r : pending) IoCancelIrp(r->irp);
        std::unique_lock lock(file.mutex);
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + kCloseCancelRetry);
        file.drained.wait_until(lock, until, [&] {
            for (const auto& r : pending)
                if (file.outstanding.count(r.get())) return false;
            return true;
        });
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "kernel: %zu request(s) still pending after cancel; handle closed anyway\n",
                         file.outstanding.size());
            return;
        }
    }
}

// Close of the last handle to an open: its requests are cancelled first, then cleanup (when
// the driver handles it) and close go to the device.
void CloseFile(const std::shared_ptr<FileRecord>& file)
{
    CancelAndDrain(*file, [](const Request&) { return true; });
    PDEVICE_OBJECT device = file->device;
    if (!DeviceDeleted(device)) {
        const PDRIVER_DISPATCH cleanup = device->DriverObject->MajorFunction[IRP_MJ_CLEANUP];
        for (UCHAR major : {UCHAR(IRP_MJ_CLEANUP), UCHAR(IRP_MJ_CLOSE)}) {
            if (major == IRP_MJ_CLEANUP && (!cleanup || cleanup == DefaultDispatch)) continue;
            if (auto request = NewRequest(file, major)) SendAndWaitRequest(request);
        }
    }
    ObDereferenceObject(device);
}

class OverlappedRequest final : public Overlapped {
public:
    explicit OverlappedRequest(std::shared_ptr<Request> request) : request_(std::move(request)) {}

    // A caller that stops waiting gives up its output buffer; the request itself goes on.
    ~OverlappedRequest() override
    {
        std::lock_guard lock(request_->mutex);
        if (!request_->done) request_->output = nullptr;
    }

    bool Wait(uint32_t timeoutMs) override
    {
        std::unique_lock lock(request_->mutex);
        const auto isDone = [&] { return request_->done; };
        if (timeoutMs == UINT32_MAX)
            request_->cv.wait(lock, isDone);
        else
            request_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone);
        return request_->done;
    }
    bool IsComplete() const override
    {
        std::lock_guard lock(request_->mutex);
        return request_->done;
    }
    NTSTATUS Status() const override
    {
        std::lock_guard lock(request_->mutex);
        return request_->status;
    }
    ULONG_PTR Information() const override
    {
        std::lock_guard lock(request_->mutex);
        return request_->information;
    }
    bool Cancel() override
    {
        if (IsComplete() || !request_->irp) return false;
        return IoCancelIrp(request_->irp) != FALSE;
    }

private:
    std::shared_ptr<Request> request_;
};

std::unique_ptr<Overlapped> FailedRequest(NTSTATUS status)
{
    auto request = std::make_shared<Request>();
    request->status = status;
    request->done = true;
    return std::make_unique<OverlappedRequest>(std::move(request));
}

}  // namespace

NTSTATUS OpenDevice(const std::u16string& symbolicLink, DeviceHandle* handle)
{
    if (!handle) return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT pdo = ReferenceInterfaceDevice(symbolicLink);
    if (!pdo) return STATUS_OBJECT_NAME_NOT_FOUND;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(pdo);
    if (!top) return STATUS_OBJECT_NAME_NOT_FOUND;

    auto file = std::make_shared<FileRecord>();
    file->device = top;
    if (const Process* process = CurrentProcess()) file->opener = process->Id();
    auto request = NewRequest(file, IRP_MJ_CREATE);
    const NTSTATUS status = request ? SendAndWaitRequest(request) : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(top);
        return status;
    }
    std::lock_guard lock(H().mutex);
    const uintptr_t token = H().next;
    H().next += 4;
    H().open[token] = file;
    *handle = reinterpret_cast<DeviceHandle>(token);
    return STATUS_SUCCESS;
}

NTSTATUS CloseDevice(DeviceHandle handle)
{
    std::shared_ptr<FileRecord> file;
    {
        std::lock_guard lock(H().mutex);
        auto it = H().open.find(reinterpret_cast<uintptr_t>(handle));
        if (it == H().open.end()) return STATUS_INVALID_HANDLE;
        file = std::move(it->second);
        H().open.erase(it);
    }
    CloseFile(file);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceIoControl(DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG_PTR* bytesReturned)
{
    if (bytesReturned) *bytesReturned = 0;
    auto file = Lookup(handle);
    if (!file) return STATUS_INVALID_HANDLE;
    if ((!input && inputLength) || (!output && outputLength)) return STATUS_INVALID_PARAMETER;
    if (DeviceDeleted(file->device)) return STATUS_DELETE_PENDING;
    auto request = BuildDeviceControl(file, code, input, inputLength, output, outputLength);
    if (!request) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = SendAndWaitRequest(request);
    if (bytesReturned) {
        std::lock_guard lock(request->mutex);
        *bytesReturned = request->information;
    }
    return status;
}

std::unique_ptr<Overlapped> DeviceIoControlAsync(DeviceHandle handle, ULONG code, const void* input,
                                                 ULONG inputLength, void* output, ULONG outputLength)
{
    auto file = Lookup(handle);
    if (!file) return FailedRequest(STATUS_INVALID_HANDLE);
    if ((!input && inputLength) || (!output && outputLength)) return FailedRequest(STATUS_INVALID_PARAMETER);
    if (DeviceDeleted(file->device)) return FailedRequest(STATUS_DELETE_PENDING);
    auto request = BuildDeviceControl(file, code, input, inputLength, output, outputLength);
    if (!request) return FailedRequest(STATUS_INSUFFICIENT_RESOURCES);
    Send(request);
    return std::make_unique<OverlappedRequest>(std::move(request));
}

void CancelIo(DeviceHandle handle)
{
    auto file = Lookup(handle);
    if (!file) return;
    const Process* process = CurrentProcess();
    const ULONG caller = process ? process->Id() : kSystemProcessId;
    std::vector<std::shared_ptr<Request>> mine;
    {
        std::lock_guard lock(file->mutex);
        for (Request* r : file->outstanding)
            if (r->processId == caller) mine.push_back(r->shared_from_this());
    }
    for (const auto& r : mine) IoCancelIrp(r->irp);
}

namespace internal {

void EndProcessIo(ULONG processId)
{
    std::vector<std::shared_ptr<FileRecord>> all, opened;
    {
        std::lock_guard lock(H().mutex);
        for (auto it = H().open.begin(); it != H().open.end();) {
            all.push_back(it->second);
            if (it->second->opener == processId) {
                opened.push_back(it->second);
                it = H().open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& file : all) CancelAndDrain(*file, [&](const Request& r) { return r.processId == processId; });
    for (const auto& file : opened) CloseFile(file);
}

}  // namespace internal

}  // namespace kernel
