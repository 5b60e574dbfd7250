// The user side of the I/O manager: handles, create, cleanup and close, device control
// (synchronous and overlapped), cancellation by the caller and at thread and process exit.
//
// Closing a handle sends IRP_MJ_CLEANUP and cancels nothing; IRP_MJ_CLOSE follows once no
// request of that open is outstanding or still on its way from a caller that found the handle
// before the close (sent by whoever ends the last one: the closing caller, such a caller, an
// exiting process, or the close worker when the last request completes later, acting for the
// opener as the completing thread's context would). Requests are cancelled only by their caller
// (CancelIo, Overlapped::Cancel) or when the thread that sent them, or its process, ends. An
// overlapped caller may have a hook run by the completion itself (Overlapped::WhenDone) instead
// of keeping a thread waiting.
//
// Every request runs its dispatch on the calling thread. For buffered device control the
// system buffer holds exactly max(input, output) bytes; when the request completes, the
// I/O manager copies IoStatus.Information bytes back to the caller's output buffer (never more
// than the buffer holds) and frees the system buffer. For direct I/O the output buffer is
// described by an MDL whose pages stay locked until the request completes, when the I/O
// manager unlocks and frees it. A request keeps its IRP and buffers until it completes, even
// when the caller stopped waiting.
#include "Execution.h"
#include "IoInternal.h"

#include "Hardware/Clock.h"
#include "Hardware/Futex.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kernel {

namespace {

using namespace internal;

// A thread or process that ends waits this long per open for its cancelled requests; a driver
// that keeps one it cannot cancel is reported, and the request's caller memory is let go.
constexpr auto kExitCancelBudget = std::chrono::milliseconds(1000);
constexpr auto kExitCancelRetry = std::chrono::milliseconds(10);
// How long an ending process waits for closes the close worker has queued.
constexpr auto kCloseWorkerBudget = std::chrono::milliseconds(2000);
constexpr uint8_t kUnwrittenFill = 0xCC;   // the output part of a system buffer is not zeroed
// Larger system buffers are refused, as the pool refuses such blocks.
constexpr ULONG kLargestSystemBuffer = 1u << 30;
// A system buffer ends exactly at its size with a guard after it, checked when the request
// completes (and poisoned under AddressSanitizer), as pool blocks are.
constexpr size_t kGuardBytes = 16;
constexpr uint8_t kGuardFill = 0xB7;

std::atomic<BeforeListHook> g_beforeListHook{nullptr};

bool IsError(NTSTATUS status)
{
    return (ULONG(status) >> 30) == 3;
}

// Unlocks and frees the MDLs of a request's buffers (a driver that took them off has freed them).
void FreeMdls(PIRP irp)
{
    for (PMDL mdl = std::exchange(irp->MdlAddress, nullptr); mdl;) {
        PMDL next = std::exchange(mdl->Next, nullptr);
        if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        mdl = next;
    }
}

struct Request;

struct FileRecord {
    PDEVICE_OBJECT device = nullptr;   // top of the stack at open, referenced while the record lives
    PDEVICE_OBJECT pdo = nullptr;      // bottom of that stack, referenced too; counts the open (OpenBegan)
    ULONG opener = kSystemProcessId;
    BookLock books;                    // guards the list and drainWaiters
    Request* outstanding = nullptr;    // requests not yet completed (a list through Request::next)
    int drainWaiters = 0;              // threads waiting on `drained`
    bool cleanedUp = false;            // under books: the handle is closed and CLEANUP was sent
    bool closeClaimed = false;         // under books: IRP_MJ_CLOSE is sent or queued
    // Device controls that found the handle and are not yet listed (nor given up): those found
    // less those settled. They hold the close back as a listed request does, as on Windows a
    // request's reference to the file object holds back the close. Each count is written under
    // one lock only, so a load and a store move it, with no locked instruction: `sendsFound`
    // under the handle table's lock, `sendsSettled` under books. A close reads them after it
    // has taken the handle out under the table's lock (and anyone who sees `cleanedUp` has
    // seen that), so every lookup that found the handle is counted in what it reads.
    std::atomic<uint32_t> sendsFound{0};
    uint32_t sendsSettled = 0;
    std::mutex mutex;                  // for waiting on `drained` only
    std::condition_variable drained;   // a request left the list

    // Under the handle table's lock.
    void SendFound() { sendsFound.store(sendsFound.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    // Under books.
    void SendSettled() { ++sendsSettled; }

    // Under books: true once, for the caller that must send IRP_MJ_CLOSE now.
    bool ClaimCloseIfIdle()
    {
        if (!cleanedUp || outstanding || closeClaimed || sendsFound.load(std::memory_order_relaxed) != sendsSettled)
            return false;
        closeClaimed = true;
        return true;
    }

    // The record outlives its handle while requests still hold it, and keeps the device
    // object valid for them.
    ~FileRecord()
    {
        if (device) ObDereferenceObject(device);
        if (pdo) ObDereferenceObject(pdo);
    }
};

// Hands IRP_MJ_CLOSE of an open whose last request completed after its handle was closed to
// the close worker (a completion runs inside a driver's IoCompleteRequest, often at
// DISPATCH_LEVEL, where no new request may be sent).
void QueueClose(std::shared_ptr<FileRecord> file);

// One request of a caller, with the I/O manager's side of its completion. Counted: the caller
// (or its Overlapped), the completion hook and a canceller may each hold it. A caller that waits
// for the completion lends its hold to the hook instead (one atomic add and subtract fewer per
// request): it waits for `finished` as well, and gives the hook a hold of its own if it stops
// waiting. A request whose
// last hold is gone is kept by the thread for its next request (see RequestCache).
struct Request {
    std::atomic<int> references{1};
    std::shared_ptr<FileRecord> file;
    PIRP irp = nullptr;
    ULONG processId = kSystemProcessId;
    uint64_t thread = 0;               // ThreadSerial of the sender, for thread exit
    Request* previous = nullptr;       // in file->outstanding, under file->books
    Request* next = nullptr;
    bool listed = false;

    mutable BookLock books;            // guards the completion state below and `waiters`
    // Set under books, after status and information; 0 or 1, 32 bits wide as waiters sleep on it.
    std::atomic<uint32_t> done{0};
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    bool copyBack = false;             // METHOD_BUFFERED
    void* output = nullptr;            // caller's output buffer; null once nobody waits for it
    ULONG outputLength = 0;
    void* systemBuffer = nullptr;
    bool ownsBuffer = false;           // allocated apart from the IRP
    size_t systemBytes = 0;            // of systemBuffer, which a guard follows
    // A synchronous caller copies the reply itself once it sees the request done: the copy
    // then runs where the caller's buffer is used next, not inside the completion.
    bool callerCopies = false;
    bool hookHolds = false;            // under books: the completion hook holds a reference
    Overlapped::DoneHook whenDone;     // under books: run by the completion, once
    std::atomic<bool> finished{false}; // the hook, holding none, is done with the request
    const void* sender = nullptr;      // thread of the last Send (set before the IRP goes out)
    bool sending = false;              // that thread is inside Send (read by that thread only)
    int waiters = 0;                   // threads asleep (or about to be) on `done`

    ~Request()
    {
        Clear();
        if (irp) ReleaseIrp(irp);
    }

    // Back to a new request's state.
    void Clear()
    {
        if (ownsBuffer) std::free(systemBuffer);
        if (irp && irp->MdlAddress) FreeMdls(irp);   // of a request built but never completed
        file.reset();   // the IRP stays with the request (see RenewIrp)
        processId = kSystemProcessId;
        done.store(0, std::memory_order_relaxed);
        status = STATUS_PENDING;
        information = 0;
        copyBack = false;
        output = nullptr;
        outputLength = 0;
        systemBuffer = nullptr;
        ownsBuffer = false;
        systemBytes = 0;
        callerCopies = false;
        hookHolds = false;
        whenDone = nullptr;
        finished.store(false, std::memory_order_relaxed);
        references.store(1, std::memory_order_relaxed);
    }

    // Sleeps until the request is done, or until the deadline when one is given; true once done.
    bool WaitDone(const std::chrono::steady_clock::time_point* deadline = nullptr)
    {
        if (done.load(std::memory_order_acquire)) return true;
        {
            std::lock_guard guard(books);
            if (done.load(std::memory_order_relaxed)) return true;
            ++waiters;   // from now on the completion wakes the sleepers on `done`
        }
        // The word is checked again as the thread goes to sleep, so a completion in between is
        // never missed.
        while (!done.load(std::memory_order_acquire)) {
            if (!deadline) {
                hw::FutexWait(done, 0);
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) break;
            const auto left = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count());
            hw::FutexWait(done, 0, &left);
        }
        std::lock_guard guard(books);
        --waiters;
        return done.load(std::memory_order_relaxed);
    }

    // A caller that stops waiting gives up its output buffer; the request itself goes on, the
    // hook then holding it. False when the request was done already.
    bool GiveUpOutput()
    {
        std::lock_guard lock(books);
        if (done.load(std::memory_order_relaxed)) return false;
        output = nullptr;
        if (!hookHolds) {
            hookHolds = true;
            Reference();
        }
        return true;
    }

    // A waiting caller, once the request is done: until the hook (which holds no reference
    // then) has let go of the request. Immediate when the completion ran on this thread.
    void WaitFinished() const
    {
        while (!finished.load(std::memory_order_acquire)) std::this_thread::yield();
    }

    static Request* New();
    void Reference() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Reports a driver's write past the end of the system buffer.
    void CheckGuard(PIRP completed) const
    {
        static constexpr auto kIntact = [] {
            std::array<uint8_t, kGuardBytes> bytes{};
            bytes.fill(kGuardFill);
            return bytes;
        }();
        auto* guard = static_cast<uint8_t*>(systemBuffer) + systemBytes;
        VANQ_UNPOISON(guard, kGuardBytes);
        if (std::memcmp(guard, kIntact.data(), kGuardBytes) == 0) return;
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (guard[i] == kGuardFill) continue;
            ReportViolation(Violation::PoolOverrun,
                            exec::Format("IRP %p: system buffer of %zu bytes was written past its end (at byte %zu)",
                                         static_cast<void*>(completed), systemBytes, systemBytes + i));
            return;
        }
    }

    // The I/O manager's side once the completion walk reached the top.
    void Finish(PIRP completed)
    {
        if (systemBuffer) CheckGuard(completed);
        if (completed->MdlAddress) FreeMdls(completed);
        const NTSTATUS final = completed->IoStatus.Status;
        ULONG_PTR info = completed->IoStatus.Information;
        bool overrun = false;
        bool wake;
        bool release;
        Overlapped::DoneHook hook;
        {
            // Completed inside its own Send on the sender's thread (the common case): neither the
            // caller nor an Overlapped can be waiting on or giving up the request yet.
            const bool alone = sender == ThisThread() && sending;
            std::unique_lock lock(books, std::defer_lock);
            if (!alone) lock.lock();
            if (copyBack) {
                if (info > outputLength) {
                    overrun = true;
                    info = outputLength;
                }
                if (IsError(final)) info = 0;
                if (info && output && !callerCopies) std::memcpy(output, systemBuffer, info);
            }
            if (!callerCopies) {   // otherwise the buffer goes with the request
                if (ownsBuffer) std::free(systemBuffer);
                systemBuffer = nullptr;
                ownsBuffer = false;
            }
            completed->AssociatedIrp.SystemBuffer = nullptr;
            status = final;
            information = info;
            done.store(1, std::memory_order_release);
            wake = waiters > 0;
            release = hookHolds;
            if (whenDone) {   // none when alone: no Overlapped exists yet
                hook = std::move(whenDone);
                whenDone = nullptr;
            }
        }
        if (wake) hw::FutexWake(done);   // the request lives on: this hook or the waiter holds it
        if (hook) hook(final, info);
        bool drainWaiters;
        bool closeNow;
        {
            std::lock_guard lock(file->books);
            Unlist();
            drainWaiters = file->drainWaiters > 0;
            closeNow = file->ClaimCloseIfIdle();
        }
        if (drainWaiters) {
            std::lock_guard lock(file->mutex);
            file->drained.notify_all();
        }
        if (closeNow) QueueClose(file);
        if (overrun)
            ReportViolation(Violation::OutputOverrun,
                            exec::Format("IRP %p completed with Information %zu for an output buffer of %u bytes",
                                         static_cast<void*>(completed), size_t(completed->IoStatus.Information),
                                         unsigned(outputLength)));
        if (release) Release();
        else finished.store(true, std::memory_order_release);   // the last touch of the request
    }

    // Under file->books.
    void List()
    {
        next = file->outstanding;
        if (next) next->previous = this;
        file->outstanding = this;
        listed = true;
    }
    void Unlist()
    {
        if (!listed) return;
        if (previous) previous->next = next;
        else file->outstanding = next;
        if (next) next->previous = previous;
        previous = next = nullptr;
        listed = false;
    }
};

// Requests whose last hold is gone, kept by the thread that let them go for its next request.
class RequestCache {
public:
    ~RequestCache()
    {
        // The thread may still call the kernel afterwards (an exit hook on the exiting thread
        // does): from now on nothing is kept or handed out. The stores are volatile, as stores
        // to an object in its destructor are otherwise dropped as dead.
        *static_cast<volatile bool*>(&closed_) = true;
        for (int i = 0; i < count_; ++i) {
            VANQ_UNPOISON(requests_[i], sizeof(Request));
            if (requests_[i]->irp) VANQ_UNPOISON(requests_[i]->irp, bytes_[i]);
            delete requests_[i];
        }
        *static_cast<volatile int*>(&count_) = 0;
    }
    Request* Take()
    {
        if (count_ == 0) return nullptr;
        Request* request = requests_[--count_];
        VANQ_UNPOISON(request, sizeof(Request));
        if (request->irp) VANQ_UNPOISON(request->irp, bytes_[count_]);
        return request;
    }
    bool Put(Request* request)
    {
        if (closed_ || count_ == kSize) return false;
        bytes_[count_] = request->irp ? IrpAllocationBytes(request->irp) : 0;
        owned_[count_] = {request->irp, request->irp ? &StateOf(request->irp) : nullptr};
        if (request->irp) VANQ_POISON(request->irp, bytes_[count_]);
        VANQ_POISON(request, sizeof(Request));
        requests_[count_++] = request;
        return true;
    }

    void Close() { closed_ = true; }

private:
    static constexpr int kSize = 8;
    Request* requests_[kSize];
    size_t bytes_[kSize];   // of each one's IRP
    // The leak checker does not look inside poisoned memory: what a cached request owns is
    // named here as well, so a request cached by a thread still running at exit (a DPC
    // thread) does not have its IRP reported lost.
    struct Owned {
        PIRP irp;
        IrpState* state;
    };
    Owned owned_[kSize];
    int count_ = 0;
    bool closed_ = false;
};

thread_local RequestCache t_requests;

Request* Request::New()
{
    Request* request = t_requests.Take();
    return request ? request : new Request;
}

void Request::Release()
{
    // A sole holder needs no atomic decrement: nobody can take a new hold of a request that
    // has left its file's list, and it leaves the list before the hook lets its hold go.
    if (references.load(std::memory_order_acquire) != 1 && references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    Clear();
    if (!t_requests.Put(this)) delete this;
}

// A counted hold on a request.
class RequestRef {
public:
    RequestRef() = default;
    explicit RequestRef(Request* adopted) : request_(adopted) {}
    RequestRef(const RequestRef& other) : request_(other.request_)
    {
        if (request_) request_->Reference();
    }
    RequestRef(RequestRef&& other) noexcept : request_(std::exchange(other.request_, nullptr)) {}
    RequestRef& operator=(RequestRef other) noexcept
    {
        std::swap(request_, other.request_);
        return *this;
    }
    ~RequestRef()
    {
        if (request_) request_->Release();
    }
    static RequestRef Share(Request* request)
    {
        request->Reference();
        return RequestRef(request);
    }

    Request* operator->() const { return request_; }
    Request& operator*() const { return *request_; }
    explicit operator bool() const { return request_ != nullptr; }

private:
    Request* request_ = nullptr;
};

// Handles are tokens, not pointers: a stale handle is refused, never followed. A token names a
// slot of the table and the slot's generation, so it resolves without a search and a slot used
// again by a later open does not answer to the old token.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr unsigned kSlotBits = 16;

struct Handles {
    struct Slot {
        std::shared_ptr<FileRecord> file;
        uintptr_t generation = 0;
    };
    BookLock mutex;
    std::vector<Slot> slots;
    std::vector<size_t> unused;        // free slot indices

    static uintptr_t Token(size_t index, uintptr_t generation)
    {
        return kFirstHandle + ((generation << kSlotBits) | index) * 4;
    }
    // Under mutex: the slot a token names, or null.
    Slot* Find(DeviceHandle handle)
    {
        const auto token = reinterpret_cast<uintptr_t>(handle);
        if (token < kFirstHandle || (token - kFirstHandle) % 4) return nullptr;
        const uintptr_t value = (token - kFirstHandle) / 4;
        const size_t index = value & ((uintptr_t(1) << kSlotBits) - 1);
        if (index >= slots.size() || !slots[index].file || slots[index].generation != value >> kSlotBits)
            return nullptr;
        return &slots[index];
    }
    // Under mutex: a token for the file, or 0 when the table is full.
    uintptr_t Add(std::shared_ptr<FileRecord> file)
    {
        size_t index;
        if (!unused.empty()) {
            index = unused.back();
            unused.pop_back();
        } else if (slots.size() < (size_t(1) << kSlotBits)) {
            index = slots.size();
            slots.emplace_back();
        } else {
            return 0;
        }
        slots[index].file = std::move(file);
        return Token(index, slots[index].generation);
    }
    // Under mutex: empties the slot; the next file there gets another token.
    std::shared_ptr<FileRecord> Remove(Slot& slot)
    {
        slot.generation++;
        unused.push_back(size_t(&slot - slots.data()));
        return std::move(slot.file);
    }
};

Handles& H()
{
    static auto* handles = new Handles;   // never destroyed: exit hooks registered earlier still close
    return *handles;
}

// Every open still alive, with or without a handle: an open whose handle is closed lives on
// while requests of it are outstanding, and thread and process exit must find those.
struct OpenFiles {
    BookLock mutex;
    std::vector<std::weak_ptr<FileRecord>> files;

    void Add(const std::shared_ptr<FileRecord>& file)
    {
        std::lock_guard lock(mutex);
        std::erase_if(files, [](const auto& f) { return f.expired(); });
        files.push_back(file);
    }
    std::vector<std::shared_ptr<FileRecord>> All()
    {
        std::vector<std::shared_ptr<FileRecord>> all;
        std::lock_guard lock(mutex);
        for (const auto& f : files)
            if (auto file = f.lock()) all.push_back(std::move(file));
        return all;
    }
};

OpenFiles& Opens()
{
    static auto* opens = new OpenFiles;   // never destroyed, as the handle table
    return *opens;
}

std::shared_ptr<FileRecord> Lookup(DeviceHandle handle)
{
    std::lock_guard lock(H().mutex);
    Handles::Slot* slot = H().Find(handle);
    return slot ? slot->file : nullptr;
}

// Lookup for a device control: the open's close waits until Send lists the request or
// GiveUpSend says it will not be sent. Counted under the table's lock, so a close that
// removes the handle afterwards sees it.
std::shared_ptr<FileRecord> LookupToSend(DeviceHandle handle)
{
    std::lock_guard lock(H().mutex);
    Handles::Slot* slot = H().Find(handle);
    if (!slot) return nullptr;
    slot->file->SendFound();
    return slot->file;
}

// The file's record holds the device, so its state can be read without a lookup.
bool DeviceDeleted(PDEVICE_OBJECT device)
{
    return StateOf(device).deleted.load(std::memory_order_acquire);
}

void FinishRequest(PIRP irp, void* context)
{
    auto* request = static_cast<Request*>(context);
    request->Finish(irp);   // lets go of the request
}

// The IRP went without completing: only a hook that holds the request has a hold to release (a
// caller that lent its hold is still waiting, and keeps the IRP meanwhile).
void DropRequest(void* context)
{
    auto* request = static_cast<Request*>(context);
    bool holds;
    {
        std::lock_guard lock(request->books);
        holds = request->hookHolds;
    }
    if (holds) request->Release();
}

// Takes the caller's hold on the open once the request has its IRP; without one, the hold
// stays with the caller.
RequestRef NewRequest(std::shared_ptr<FileRecord>&& file, UCHAR major, size_t bufferBytes = 0)
{
    RequestRef request(Request::New());
    request->irp = RenewIrp(request->irp, file->device->StackSize, IrpOrigin::IoManager, bufferBytes);
    if (!request->irp) return {};
    request->file = std::move(file);
    const Process* process = CurrentProcess();
    request->processId = CurrentProcessId();
    IrpState& state = StateOf(request->irp);
    state.processId = request->processId;
    state.is32Bit = process && process->Is32Bit();
    request->irp->RequestorMode = UserMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(request->irp);
    stack->MajorFunction = major;
    stack->FileObject = reinterpret_cast<PFILE_OBJECT>(request->file.get());   // identifies the open; never dereferenced
    return request;
}

RequestRef NewRequest(const std::shared_ptr<FileRecord>& file, UCHAR major)
{
    return NewRequest(std::shared_ptr<FileRecord>(file), major);
}

void SendClose(const std::shared_ptr<FileRecord>& file);

// A device control looked up by LookupToSend that will not be sent: the close it held back
// goes now if nothing else holds it.
void GiveUpSend(const std::shared_ptr<FileRecord>& file)
{
    bool closeNow;
    {
        std::lock_guard lock(file->books);
        file->SendSettled();
        closeNow = file->ClaimCloseIfIdle();
    }
    if (closeNow) SendClose(file);
}

// Sends the request on the calling thread; returns what the dispatch routine returned. A caller
// that waits for the completion (SendAndWaitRequest) lends the hook its hold; otherwise the hook
// takes one of its own.
NTSTATUS Send(Request& request, bool callerWaits = false)
{
    request.sender = ThisThread();
    request.thread = ThreadSerial();   // before the request is listed: thread exit matches it
    const bool control = IoGetNextIrpStackLocation(request.irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL;
    {
        // A thread of a process sends nothing once its process's exit has begun: on Windows its
        // exit ends the thread, which cancels what it sent. The exit marks the process ended
        // before it looks for requests under this lock, so a device control listed here is
        // either seen (and cancelled) by it, or sees the mark and ends cancelled without
        // reaching the driver; otherwise it would stay pending for good, holding its open.
        // Cleanup and close of its handles still go out.
        std::unique_lock lock(request.file->books);
        if (control) request.file->SendSettled();
        if (control && CallerProcessEnded()) {   // nobody else knows the request yet
            request.status = STATUS_CANCELLED;
            request.information = 0;
            request.done.store(1, std::memory_order_release);
            request.finished.store(true, std::memory_order_release);
            const bool closeNow = request.file->ClaimCloseIfIdle();   // the close held back for it
            lock.unlock();
            if (closeNow) SendClose(request.file);
            return STATUS_CANCELLED;
        }
        request.callerCopies = callerWaits;
        request.hookHolds = !callerWaits;
        if (!callerWaits) request.Reference();   // kept by the hook until completion
        request.List();
    }
    // Only the driver completes the request, and it has not got it yet.
    OnCompleted(request.irp, FinishRequest, &request, DropRequest);
    request.sending = true;
    const NTSTATUS status = CallHeldDevice(request.file->device, request.irp);
    request.sending = false;
    return status;
}

// Sends and waits for completion; *information gets what came back. A dispatch routine that
// returns a final status without having completed the request breaks the rules; the caller
// does not wait for it then. The caller gets what the dispatch routine returned unless that was
// STATUS_PENDING (as the real I/O manager hands back a synchronous call's dispatch status); a
// final status that differs from it is reported.
NTSTATUS SendAndWaitRequest(Request& request, ULONG_PTR* information = nullptr)
{
    const NTSTATUS returned = Send(request, true);
    // Most requests are done when the call returns: no lock is needed to see it.
    if (!request.done.load(std::memory_order_acquire)) {
        if (returned != STATUS_PENDING && request.GiveUpOutput()) {
            ReportViolation(Violation::IrpMisuse,
                            exec::Format("dispatch returned 0x%08X without completing IRP %p or marking it pending",
                                         unsigned(returned), static_cast<void*>(request.irp)));
            return returned;
        }
        request.WaitDone();
    }
    request.WaitFinished();
    if (request.copyBack && request.information && request.output)
        std::memcpy(request.output, request.systemBuffer, request.information);
    if (information) *information = request.information;
    if (returned == STATUS_PENDING || returned == request.status) return request.status;
    ReportViolation(Violation::StatusMismatch,
                    exec::Format("dispatch returned 0x%08X for IRP %p, which completed with 0x%08X", unsigned(returned),
                                 static_cast<void*>(request.irp), unsigned(request.status)));
    return returned;
}

// What the I/O manager checks of a device-control call before it builds the request: the
// buffers' presence and, for a caller in a user process, that the process may read its input
// buffer and use its output buffer as the transfer method needs (write for buffered and
// out-direct, read for in-direct; the driver itself checks what METHOD_NEITHER hands it).
NTSTATUS CheckCallerBuffers(ULONG code, const void* input, ULONG inputLength, const void* output, ULONG outputLength)
{
    if ((!input && inputLength) || (!output && outputLength)) return STATUS_INVALID_PARAMETER;
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    if (method == METHOD_NEITHER) return STATUS_SUCCESS;
    if (inputLength > kLargestSystemBuffer || (method == METHOD_BUFFERED && outputLength > kLargestSystemBuffer))
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!CurrentProcess()) return STATUS_SUCCESS;   // a kernel-mode caller's buffers are its own affair
    if (!CallerMayAccess(input, inputLength, false)) return STATUS_ACCESS_VIOLATION;
    if (!CallerMayAccess(output, outputLength, method != METHOD_IN_DIRECT)) return STATUS_ACCESS_VIOLATION;
    return STATUS_SUCCESS;
}

// Describes a direct-I/O request's output buffer by an MDL in Irp->MdlAddress, its pages locked
// for the request's life: read access for METHOD_IN_DIRECT, write access for METHOD_OUT_DIRECT.
NTSTATUS LockOutputBuffer(PIRP irp, ULONG method, void* output, ULONG outputLength)
{
    if (!IoAllocateMdl(output, outputLength, FALSE, FALSE, irp)) return STATUS_INSUFFICIENT_RESOURCES;
    try {
        MmProbeAndLockPages(irp->MdlAddress, CurrentProcess() ? UserMode : KernelMode,
                            method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
    } catch (const KernelException& fault) {
        FreeMdls(irp);
        return fault.Status;
    }
    return STATUS_SUCCESS;
}

// A device-control request ready to send; null with *status why when it cannot be built.
// Takes the caller's hold on the open when it returns the request; otherwise the hold stays
// with the caller.
RequestRef BuildDeviceControl(std::shared_ptr<FileRecord>& file, ULONG code, const void* input, ULONG inputLength,
                              void* output, ULONG outputLength, NTSTATUS* status)
{
    *status = STATUS_INSUFFICIENT_RESOURCES;
    size_t systemBytes = 0;
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    switch (method) {
    case METHOD_BUFFERED: systemBytes = std::max(inputLength, outputLength); break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT: systemBytes = inputLength; break;   // the output buffer goes by MDL
    default:   // METHOD_NEITHER: the driver gets the caller's addresses as they are
        break;
    }

    RequestRef request = NewRequest(std::move(file), IRP_MJ_DEVICE_CONTROL, systemBytes ? systemBytes + kGuardBytes : 0);
    if (!request) return {};
    const auto giveBack = [&] {
        file = std::move(request->file);
        return RequestRef();
    };
    PIRP irp = request->irp;
    if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && outputLength) {
        *status = LockOutputBuffer(irp, method, output, outputLength);
        if (*status != STATUS_SUCCESS) return giveBack();
    }
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    irp->UserBuffer = output;
    if (method == METHOD_BUFFERED) {
        request->copyBack = true;
        request->output = output;
        request->outputLength = outputLength;
    }
    if (systemBytes) {
        void* buffer = InlineBuffer(irp, systemBytes + kGuardBytes);
        if (!buffer) {
            buffer = std::malloc(systemBytes + kGuardBytes);
            if (!buffer) {
                FreeMdls(irp);
                return giveBack();
            }
            request->ownsBuffer = true;
        }
        request->systemBuffer = buffer;
        if (inputLength) std::memcpy(buffer, input, inputLength);
        std::memset(static_cast<char*>(buffer) + inputLength, kUnwrittenFill, systemBytes - inputLength);
        std::memset(static_cast<char*>(buffer) + systemBytes, kGuardFill, kGuardBytes);
        VANQ_POISON(static_cast<char*>(buffer) + systemBytes, kGuardBytes);
        request->systemBytes = systemBytes;
        irp->AssociatedIrp.SystemBuffer = buffer;
    }
    *status = STATUS_SUCCESS;
    return request;
}

// Cancels the matching outstanding requests of a file and waits, within a budget, until they
// have completed. Returns how many never did: their callers' output buffers are let go (the
// memory of an ending thread or process must not be written later), and the requests stay
// outstanding, so their open is never closed.
template <typename Match>
size_t CancelAndDrain(FileRecord& file, Match match)
{
    const auto deadline = std::chrono::steady_clock::now() + kExitCancelBudget;
    for (;;) {
        std::vector<RequestRef> pending;
        {
            std::lock_guard lock(file.books);
            for (Request* r = file.outstanding; r; r = r->next)
                if (match(*r)) pending.push_back(RequestRef::Share(r));
        }
        if (pending.empty()) return 0;
        for (const auto& r : pending) IoCancelIrp(r->irp);
        std::unique_lock lock(file.mutex);
        {
            std::lock_guard books(file.books);
            file.drainWaiters++;
        }
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + kExitCancelRetry);
        file.drained.wait_until(lock, until, [&] {
            std::lock_guard books(file.books);
            for (const auto& r : pending)
                if (r->listed) return false;
            return true;
        });
        {
            std::lock_guard books(file.books);
            file.drainWaiters--;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            size_t left = 0;
            for (const auto& r : pending)
                if (r->GiveUpOutput()) ++left;
            if (left)
                std::fprintf(stderr, "kernel: %zu request(s) still pending %lld ms after cancel; the caller is let go\n",
                             left, static_cast<long long>(kExitCancelBudget.count()));
            return left;
        }
    }
}

void SendClose(const std::shared_ptr<FileRecord>& file)
{
    if (!DeviceDeleted(file->device))
        if (RequestRef request = NewRequest(file, IRP_MJ_CLOSE)) SendAndWaitRequest(*request);
    OpenEnded(file->pdo);   // may send the removal that waited for it
}

// The last handle to an open is closed: cleanup (when the driver handles it) goes to the
// device at once, pending requests stay as they are, and close follows when none is left.
void CloseFile(const std::shared_ptr<FileRecord>& file)
{
    PDEVICE_OBJECT device = file->device;
    const PDRIVER_DISPATCH cleanup = device->DriverObject->MajorFunction[IRP_MJ_CLEANUP];
    if (!DeviceDeleted(device) && cleanup && cleanup != DefaultDispatch) {
        if (RequestRef request = NewRequest(file, IRP_MJ_CLEANUP)) SendAndWaitRequest(*request);
    }
    bool closeNow;
    {
        std::lock_guard lock(file->books);
        file->cleanedUp = true;
        closeNow = file->ClaimCloseIfIdle();
    }
    if (closeNow) SendClose(file);
}

// The close worker: one system thread, started when first needed, that sends the closes
// QueueClose hands it, each acting for the open's opener. It waits for work through the clock:
// a driver's close may wait on virtual time, which leaves this thread counted busy until it
// waits on the clock again, and a wait of its own would hold every later step of virtual time
// for the clock's whole quiet bound.
class CloseWorker {
public:
    void Queue(std::shared_ptr<FileRecord> file)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(file));
            queued_.fetch_add(1, std::memory_order_release);
            if (!started_) {
                started_ = true;
                std::thread([this] { Run(); }).detach();   // lives as long as the program
            }
        }
        hw::Clock::Notify();
    }
    // Waits until every queued close was sent; false when the budget ran out first.
    bool Flush(std::chrono::milliseconds budget)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, budget, [&] { return queue_.empty() && !busy_; });
    }

private:
    void Run()
    {
        // This thread never ends, so nothing it frees is kept for its reuse.
        t_requests.Close();
        KeepNoCachedIrps();
        std::unique_lock lock(mutex_);
        for (;;) {
            lock.unlock();
            hw::Clock::WaitUntil(hw::Clock::kForever, [this] { return queued_.load(std::memory_order_acquire) > 0; });
            lock.lock();
            std::shared_ptr<FileRecord> file = std::move(queue_.front());
            queue_.erase(queue_.begin());
            queued_.fetch_sub(1, std::memory_order_relaxed);
            busy_ = true;
            lock.unlock();
            {
                const ActingProcessScope acting(file->opener);
                SendClose(file);
            }
            file.reset();
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<FileRecord>> queue_;
    std::atomic<size_t> queued_{0};   // queue_'s length, for the clock's wake-up test (which takes no lock)
    bool started_ = false;
    bool busy_ = false;
};

CloseWorker& Closer()
{
    static auto* worker = new CloseWorker;   // never destroyed: its thread may still run at exit
    return *worker;
}

void QueueClose(std::shared_ptr<FileRecord> file)
{
    Closer().Queue(std::move(file));
}

class OverlappedRequest final : public Overlapped {
public:
    explicit OverlappedRequest(RequestRef request) : request_(std::move(request)) {}

    ~OverlappedRequest() override { request_->GiveUpOutput(); }

    bool Wait(uint32_t timeoutMs) override
    {
        if (timeoutMs == UINT32_MAX) return request_->WaitDone();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        return request_->WaitDone(&deadline);
    }
    bool IsComplete() const override { return request_->done.load(std::memory_order_acquire); }
    NTSTATUS Status() const override
    {
        std::lock_guard lock(request_->books);
        return request_->status;
    }
    ULONG_PTR Information() const override
    {
        std::lock_guard lock(request_->books);
        return request_->information;
    }
    bool Cancel() override
    {
        if (IsComplete() || !request_->irp) return false;
        return IoCancelIrp(request_->irp) != FALSE;
    }
    bool WhenDone(DoneHook done) override
    {
        std::lock_guard lock(request_->books);
        if (request_->done.load(std::memory_order_relaxed)) return false;
        request_->whenDone = std::move(done);
        return true;
    }

private:
    RequestRef request_;
};

std::unique_ptr<Overlapped> FailedRequest(NTSTATUS status)
{
    RequestRef request(Request::New());
    request->status = status;
    request->done = 1;
    return std::make_unique<OverlappedRequest>(std::move(request));
}

}  // namespace

NTSTATUS OpenDevice(const std::u16string& symbolicLink, DeviceHandle* handle)
{
    if (!handle) return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT pdo = ReferenceInterfaceDevice(symbolicLink);
    if (!pdo) return STATUS_OBJECT_NAME_NOT_FOUND;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    if (!top) {
        ObDereferenceObject(pdo);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }

    auto file = std::make_shared<FileRecord>();
    file->device = top;
    file->pdo = pdo;
    if (const Process* process = CurrentProcess()) file->opener = process->Id();
    RequestRef request = NewRequest(file, IRP_MJ_CREATE);
    const NTSTATUS status = request ? SendAndWaitRequest(*request) : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) return status;
    OpenBegan(pdo);
    uintptr_t token;
    bool ended;
    {
        // A process whose exit began meanwhile gets no handle: its exit has collected the ones
        // it closes (under this lock, after marking the process ended), and would miss this one.
        std::lock_guard lock(H().mutex);
        ended = CallerProcessEnded();
        token = ended ? 0 : H().Add(file);
    }
    if (!token) {   // the process is going, or every slot of the table is open
        CloseFile(file);
        constexpr NTSTATUS kProcessIsTerminating = NTSTATUS(0xC000010A);   // STATUS_PROCESS_IS_TERMINATING
        return ended ? kProcessIsTerminating : STATUS_INSUFFICIENT_RESOURCES;
    }
    Opens().Add(file);
    *handle = reinterpret_cast<DeviceHandle>(token);
    return STATUS_SUCCESS;
}

NTSTATUS CloseDevice(DeviceHandle handle)
{
    std::shared_ptr<FileRecord> file;
    {
        std::lock_guard lock(H().mutex);
        Handles::Slot* slot = H().Find(handle);
        if (!slot) return STATUS_INVALID_HANDLE;
        file = H().Remove(*slot);
    }
    CloseFile(file);
    return STATUS_SUCCESS;
}

namespace {

// A device control on the handle, ready for Send; null with *status why it is not sent.
RequestRef PrepareControl(DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                          ULONG outputLength, NTSTATUS* status)
{
    auto file = LookupToSend(handle);
    if (!file) {
        *status = STATUS_INVALID_HANDLE;
        return {};
    }
    if (const auto hook = g_beforeListHook.load(std::memory_order_acquire)) hook();
    *status = CheckCallerBuffers(code, input, inputLength, output, outputLength);
    if (*status == STATUS_SUCCESS && DeviceDeleted(file->device)) *status = STATUS_DELETE_PENDING;
    RequestRef request;
    if (*status == STATUS_SUCCESS)
        request = BuildDeviceControl(file, code, input, inputLength, output, outputLength, status);
    if (!request) GiveUpSend(file);
    return request;
}

}  // namespace

NTSTATUS DeviceIoControl(DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG_PTR* bytesReturned)
{
    if (bytesReturned) *bytesReturned = 0;
    NTSTATUS status;
    RequestRef request = PrepareControl(handle, code, input, inputLength, output, outputLength, &status);
    if (!request) return status;
    return SendAndWaitRequest(*request, bytesReturned);
}

std::unique_ptr<Overlapped> DeviceIoControlAsync(DeviceHandle handle, ULONG code, const void* input,
                                                 ULONG inputLength, void* output, ULONG outputLength)
{
    NTSTATUS status;
    RequestRef request = PrepareControl(handle, code, input, inputLength, output, outputLength, &status);
    if (!request) return FailedRequest(status);
    Send(*request);
    return std::make_unique<OverlappedRequest>(std::move(request));
}

void CancelIo(DeviceHandle handle)
{
    const auto file = Lookup(handle);
    if (!file) return;
    const Process* process = CurrentProcess();
    const ULONG caller = process ? process->Id() : kSystemProcessId;
    std::vector<RequestRef> mine;
    {
        std::lock_guard lock(file->books);
        for (Request* r = file->outstanding; r; r = r->next)
            if (r->processId == caller) mine.push_back(RequestRef::Share(r));
    }
    for (const auto& r : mine) IoCancelIrp(r->irp);
}

size_t EndThreadIo()
{
    const Process* process = CurrentProcess();
    const ULONG caller = process ? process->Id() : kSystemProcessId;
    const uint64_t self = ThreadSerial();
    const auto all = Opens().All();
    size_t left = 0;
    for (const auto& file : all)
        left += CancelAndDrain(*file, [&](const Request& r) { return r.processId == caller && r.thread == self; });
    return left;
}

namespace internal {

size_t EndProcessIo(ULONG processId)
{
    std::vector<std::shared_ptr<FileRecord>> opened;
    {
        std::lock_guard lock(H().mutex);
        for (Handles::Slot& slot : H().slots)
            if (slot.file && slot.file->opener == processId) opened.push_back(H().Remove(slot));
    }
    const auto all = Opens().All();
    // Its threads end first (their requests are cancelled), then its handle table goes.
    size_t left = 0;
    for (const auto& file : all) left += CancelAndDrain(*file, [&](const Request& r) { return r.processId == processId; });
    for (const auto& file : opened) CloseFile(file);
    if (!Closer().Flush(kCloseWorkerBudget))
        std::fprintf(stderr, "kernel: a close queued at process exit is still running\n");
    return left;
}

void SetBeforeListHook(BeforeListHook hook)
{
    g_beforeListHook.store(hook, std::memory_order_release);
}

void FlushQueuedCloses()
{
    if (!Closer().Flush(kCloseWorkerBudget)) std::fprintf(stderr, "kernel: a queued close is still running\n");
}

}  // namespace internal

}  // namespace kernel
