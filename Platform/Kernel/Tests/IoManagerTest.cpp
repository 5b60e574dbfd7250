// The user side of the I/O manager: open and close, buffered device control (synchronous and
// overlapped), the requester's process, cancellation by the caller, at close and at exit.
#include "IoTestSupport.h"
#include "../src/IoInternal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kernel;
using namespace kernel::testing;

namespace {

constexpr ULONG kBuffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

class IoManagerTest : public IoTest {
protected:
    void SetUp() override
    {
        IoTest::SetUp();
        stack = std::make_unique<FunctionStack>(driver);
        ASSERT_EQ(OpenDevice(stack->Link(), &handle), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        stack->onRequest = nullptr;   // handlers of a test may refer to its locals
        if (handle) CloseDevice(handle);
        stack.reset();
        IoTest::TearDown();
    }

    // Device control requests are held pending (marked, with a cancel routine) and kept here.
    // HoldRequests, and the major function of every request the driver gets recorded in order.
    void HoldRequestsAndRecord()
    {
        HoldRequests();
        const auto holding = stack->onRequest;
        stack->onRequest = [this, holding](PDEVICE_OBJECT device, PIRP irp) {
            {
                std::lock_guard lock(seenMutex);
                seenMajors.push_back(IoGetCurrentIrpStackLocation(irp)->MajorFunction);
            }
            return holding(device, irp);
        };
    }
    std::vector<UCHAR> Seen()
    {
        std::lock_guard lock(seenMutex);
        return seenMajors;
    }
    void ClearSeen()
    {
        std::lock_guard lock(seenMutex);
        seenMajors.clear();
    }
    void HoldRequests()
    {
        stack->onRequest = [this](PDEVICE_OBJECT, PIRP irp) {
            if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
                return CompleteWith(irp, STATUS_SUCCESS);
            IoMarkIrpPending(irp);
            {
                // The cancel routine is set before another thread can take the request, or a
                // taker that clears it first would complete it with the routine set again.
                std::lock_guard lock(heldMutex);
                held.push_back(irp);
                IoSetCancelRoutine(irp, CancelHeld);
            }
            return STATUS_PENDING;
        };
        current = this;
    }
    static VOID CancelHeld(PDEVICE_OBJECT, PIRP irp)
    {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        {
            std::lock_guard lock(current->heldMutex);
            auto& h = current->held;
            h.erase(std::remove(h.begin(), h.end(), irp), h.end());
        }
        CompleteWith(irp, STATUS_CANCELLED);
    }
    PIRP TakeHeld()
    {
        std::lock_guard lock(heldMutex);
        if (held.empty()) return nullptr;
        PIRP irp = held.front();
        held.erase(held.begin());
        IoSetCancelRoutine(irp, nullptr);
        return irp;
    }

    std::unique_ptr<FunctionStack> stack;
    DeviceHandle handle = nullptr;
    std::mutex heldMutex;
    std::mutex seenMutex;
    std::vector<UCHAR> seenMajors;   // see HoldRequestsAndRecord
    std::vector<PIRP> held;
    static inline IoManagerTest* current = nullptr;
};

TEST_F(IoManagerTest, BufferedControlGetsAnExactSystemBufferAndReturnsInformationBytes)
{
    struct Case {
        ULONG in, out, information;
    };
    for (const Case c : {Case{8, 16, 12}, Case{16, 8, 8}, Case{0, 4, 4}, Case{6, 0, 0}, Case{0, 0, 0}}) {
        stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
            const auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
            EXPECT_EQ(p.IoControlCode, kBuffered);
            EXPECT_EQ(p.InputBufferLength, c.in);
            EXPECT_EQ(p.OutputBufferLength, c.out);
            EXPECT_EQ(irp->RequestorMode, UserMode);
            auto* system = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
            if (c.in == 0 && c.out == 0) {
                EXPECT_EQ(system, nullptr);
            } else {
                for (ULONG i = 0; i < c.in; ++i) EXPECT_EQ(system[i], uint8_t(0x10 + i)) << "input copy";
                for (ULONG i = 0; i < std::max(c.in, c.out); ++i) system[i] = uint8_t(0x80 + i);   // the whole buffer
            }
            return CompleteWith(irp, STATUS_SUCCESS, c.information);
        };
        std::array<uint8_t, 32> input{}, output{};
        for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(0x10 + i);
        ULONG_PTR returned = 99;
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, input.data(), c.in, output.data(), c.out, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, c.information);
        for (size_t i = 0; i < output.size(); ++i)
            EXPECT_EQ(output[i], i < c.information ? uint8_t(0x80 + i) : 0) << "byte " << i << " in " << c.in
                                                                           << " out " << c.out;
    }
}

TEST_F(IoManagerTest, InformationBeyondTheOutputBufferIsReportedAndNeverCopied)
{
    stack->onRequest = [](PDEVICE_OBJECT, PIRP irp) {
        std::fill_n(static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer), 32, 0xAB);
        return CompleteWith(irp, STATUS_SUCCESS, 24);
    };
    std::array<uint8_t, 32> input{}, output{};
    ULONG_PTR returned = 0;
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, input.data(), 32, output.data(), 8, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(output[7], 0xAB);
    EXPECT_EQ(output[8], 0);
    EXPECT_EQ(violations.Count(Violation::OutputOverrun), 1u);
    violations.Clear();
}

TEST_F(IoManagerTest, RequestsCarryTheCallersProcessAndLayout)
{
    for (const bool is32Bit : {true, false}) {
        auto process = CreateProcess(is32Bit);
        BOOLEAN seen32 = !is32Bit;
        HANDLE seenId = nullptr;
        stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
            seen32 = IoIs32bitProcess(irp);
            seenId = PsGetCurrentProcessId();
            return CompleteWith(irp, STATUS_SUCCESS);
        };
        ProcessScope scope(*process);
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(seen32, is32Bit);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(seenId), process->Id());
    }
}

TEST_F(IoManagerTest, OverlappedRequestKeepsItsBuffersUntilTheDriverCompletesIt)
{
    HoldRequests();
    std::array<uint8_t, 16> output{};
    const uint32_t input = 0x11223344;
    auto request = DeviceIoControlAsync(handle, kBuffered, &input, 4, output.data(), 16);
    EXPECT_FALSE(request->IsComplete());
    EXPECT_EQ(request->Status(), STATUS_PENDING);
    EXPECT_FALSE(request->Wait(1));

    PIRP irp = TakeHeld();
    ASSERT_NE(irp, nullptr);
    std::thread([irp] {
        auto* system = static_cast<uint32_t*>(irp->AssociatedIrp.SystemBuffer);
        system[1] = system[0] + 1;   // the input copy is still there
        CompleteWith(irp, STATUS_SUCCESS, 8);
    }).join();
    EXPECT_TRUE(request->Wait());
    EXPECT_EQ(request->Status(), STATUS_SUCCESS);
    EXPECT_EQ(request->Information(), 8u);
    uint32_t words[2];
    std::memcpy(words, output.data(), 8);
    EXPECT_EQ(words[1], 0x11223345u);
}

TEST_F(IoManagerTest, CancelledRequestCompletesOnceAsCancelled)
{
    HoldRequests();
    std::array<uint8_t, 8> output{};
    auto request = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, output.data(), 8);
    EXPECT_TRUE(request->Cancel());
    EXPECT_TRUE(request->IsComplete());
    EXPECT_EQ(request->Status(), STATUS_CANCELLED);
    EXPECT_EQ(request->Information(), 0u);
    EXPECT_FALSE(request->Cancel());
}

// A caller that keeps no thread waiting has its hook run by the completion: once, on the
// completing thread, with the status and information a waiter would see and the reply already
// in its buffer; a request complete already keeps no hook. Cancellation racing the driver's own
// completion still runs the hook once, with the way the request did end.
TEST_F(IoManagerTest, ADoneHookRunsOnceOnTheCompletingThread)
{
    HoldRequests();
    std::array<uint8_t, 8> output{};
    auto request = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, output.data(), 8);
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    uint8_t seen = 0;
    ASSERT_TRUE(request->WhenDone([&](NTSTATUS status, ULONG_PTR information) {
        ++runs;
        ranOn = std::this_thread::get_id();
        seen = output[7];
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(information, 8u);
    }));
    PIRP irp = TakeHeld();
    ASSERT_NE(irp, nullptr);
    std::thread::id completer;
    std::thread([&] {
        completer = std::this_thread::get_id();
        static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer)[7] = 0x5A;
        CompleteWith(irp, STATUS_SUCCESS, 8);
    }).join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn, completer);
    EXPECT_EQ(seen, 0x5A) << "the reply is in the caller's buffer before the hook runs";
    EXPECT_FALSE(request->WhenDone([&](NTSTATUS, ULONG_PTR) { ++runs; })) << "complete already";
    EXPECT_EQ(runs.load(), 1);

    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto raced = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0);
        std::atomic<int> hooks{0};
        std::atomic<NTSTATUS> hooked{STATUS_PENDING};
        ASSERT_TRUE(raced->WhenDone([&](NTSTATUS status, ULONG_PTR) {
            hooked = status;
            ++hooks;
        }));
        std::thread completer2([&] {
            // The driver's side of the race: it completes only a request whose cancel routine
            // it took back; otherwise the routine runs (or ran) and completes it.
            PIRP taken = nullptr;
            {
                std::lock_guard lock(heldMutex);
                if (!held.empty() && IoSetCancelRoutine(held.front(), nullptr) != nullptr) {
                    taken = held.front();
                    held.erase(held.begin());
                }
            }
            if (taken != nullptr) CompleteWith(taken, STATUS_SUCCESS);
        });
        raced->Cancel();
        completer2.join();
        ASSERT_TRUE(raced->Wait(10000));
        EXPECT_EQ(hooks.load(), 1) << "round " << round;
        EXPECT_EQ(hooked.load(), raced->Status()) << "round " << round;
    }
}

TEST_F(IoManagerTest, CancelIoCancelsOnlyTheCallingProcessesRequests)
{
    HoldRequests();
    auto first = CreateProcess(), second = CreateProcess();
    std::unique_ptr<Overlapped> mine, theirs;
    {
        ProcessScope scope(*first);
        mine = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0);
    }
    {
        ProcessScope scope(*second);
        theirs = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0);
    }
    {
        ProcessScope scope(*first);
        CancelIo(handle);
    }
    EXPECT_EQ(mine->Status(), STATUS_CANCELLED);
    EXPECT_FALSE(theirs->IsComplete());
    CompleteWith(TakeHeld(), STATUS_SUCCESS);
    EXPECT_EQ(theirs->Status(), STATUS_SUCCESS);
}

// Closing the handle cancels nothing: cleanup comes at once, close only once the last request of
// the open has ended, whichever way it ends (the driver completes it later, or the process
// exits and its requests are cancelled), and always in the opener's context.
TEST_F(IoManagerTest, CloseSendsCleanupAtOnceAndCloseAfterTheLastPendingRequest)
{
    enum class End { DriverCompletesLater, ProcessExits };
    for (const bool driverHasCleanup : {true, false}) {
        for (const End end : {End::DriverCompletesLater, End::ProcessExits}) {
            SCOPED_TRACE(std::string(driverHasCleanup ? "with" : "without") + " cleanup, " +
                         (end == End::ProcessExits ? "process exits" : "driver completes later"));
            HoldRequests();
            std::mutex orderMutex;
            std::vector<std::string> order;
            ULONG closeProcess = 0;
            const Dispatch holding = stack->onRequest;
            stack->onRequest = [&](PDEVICE_OBJECT device, PIRP irp) {
                std::lock_guard lock(orderMutex);
                switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
                case IRP_MJ_CLEANUP: order.push_back("cleanup"); break;
                case IRP_MJ_CLOSE:
                    order.push_back("close");
                    closeProcess = ULONG(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
                    break;
                default: break;
                }
                return holding(device, irp);
            };
            const auto Seen = [&] {
                std::lock_guard lock(orderMutex);
                return order;
            };
            driver->MajorFunction[IRP_MJ_CLEANUP] = driverHasCleanup ? RoutedDispatch : nullptr;
            auto process = CreateProcess();
            DeviceHandle own = nullptr;
            std::unique_ptr<Overlapped> request;
            {
                ProcessScope scope(*process);
                ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
                request = DeviceIoControlAsync(own, kBuffered, nullptr, 0, nullptr, 0);
                EXPECT_EQ(CloseDevice(own), STATUS_SUCCESS);
            }
            EXPECT_FALSE(request->IsComplete()) << "closing a handle cancels nothing";
            const std::vector<std::string> cleanupOnly = driverHasCleanup ? std::vector<std::string>{"cleanup"}
                                                                          : std::vector<std::string>{};
            EXPECT_EQ(Seen(), cleanupOnly);

            const ULONG opener = process->Id();
            if (end == End::DriverCompletesLater) {
                PIRP irp = TakeHeld();
                ASSERT_NE(irp, nullptr);
                std::thread([irp] {
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);   // as a DPC would
                    CompleteWith(irp, STATUS_SUCCESS);
                    KeLowerIrql(old);
                }).join();
                EXPECT_EQ(request->Status(), STATUS_SUCCESS);
                for (int i = 0; i < 500 && Seen().size() < (driverHasCleanup ? 2u : 1u); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_EQ(EndProcess(*process), 0u);
            EXPECT_EQ(request->Status(), end == End::ProcessExits ? STATUS_CANCELLED : STATUS_SUCCESS);
            std::vector<std::string> closed = cleanupOnly;
            closed.push_back("close");
            EXPECT_EQ(Seen(), closed);
            EXPECT_EQ(closeProcess, opener);
        }
    }
}

// A thread's end cancels what that thread sent, and nothing its process's other threads sent.
TEST_F(IoManagerTest, ThreadExitCancelsOnlyThatThreadsRequests)
{
    HoldRequests();
    auto process = CreateProcess();
    std::unique_ptr<Overlapped> first, second;
    std::thread([&] {
        ProcessScope scope(*process);
        second = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0);
    }).join();
    std::thread([&] {
        ProcessScope scope(*process);
        first = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0);
        EXPECT_EQ(EndThreadIo(), 0u);
    }).join();
    EXPECT_EQ(first->Status(), STATUS_CANCELLED);
    EXPECT_FALSE(second->IsComplete());
    CompleteWith(TakeHeld(), STATUS_SUCCESS);
    EXPECT_EQ(second->Status(), STATUS_SUCCESS);
}

// A driver that keeps a request it cannot cancel: the process's exit reports it after its wait,
// the open is never closed, and the late completion writes nothing into the gone caller's memory.
TEST_F(IoManagerTest, RequestThatNeverCompletesIsReportedAtExitAndKeepsItsOpen)
{
    PIRP kept = nullptr;
    std::atomic<int> closes{0};   // the last close comes from the close worker
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_DEVICE_CONTROL: IoMarkIrpPending(irp); kept = irp; return STATUS_PENDING;   // no cancel routine
        case IRP_MJ_CLOSE: closes++; break;
        default: break;
        }
        return CompleteWith(irp, STATUS_SUCCESS);
    };
    auto process = CreateProcess();
    auto* output = static_cast<uint8_t*>(process->Alloc(4));
    DeviceHandle own = nullptr;
    std::unique_ptr<Overlapped> request;
    {
        ProcessScope scope(*process);
        ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
        request = DeviceIoControlAsync(own, kBuffered, nullptr, 0, output, 4);
    }
    EXPECT_EQ(EndProcess(*process), 1u);
    EXPECT_EQ(EndProcess(*process), 0u) << "a process exits once";
    EXPECT_EQ(closes, 0);
    ASSERT_NE(kept, nullptr);
    std::memset(kept->AssociatedIrp.SystemBuffer, 0xEE, 4);
    CompleteWith(kept, STATUS_SUCCESS, 4);
    EXPECT_EQ(output[0], 0) << "the ended process's memory is not written";
    EXPECT_TRUE(request->IsComplete());
    for (int i = 0; i < 500 && closes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(closes, 1) << "the open closes once its last request is done";
}

// A driver's close that waits on virtual time, sent by the close worker after the open's last
// request completed: once the close is done the worker counts as idle again, so the next step
// of virtual time does not wait for it.
TEST_F(IoManagerTest, CloseWorkerWaitingOnVirtualTimeLeavesTheClockQuiet)
{
    hw::Clock::UseVirtual();
    struct RealTimeAgain {
        ~RealTimeAgain() { hw::Clock::UseReal(); }
    } realTimeAgain;
    PIRP kept = nullptr;
    std::atomic<bool> closing{false};
    std::atomic<int> closes{0};
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_DEVICE_CONTROL: IoMarkIrpPending(irp); kept = irp; return STATUS_PENDING;
        case IRP_MJ_CLOSE: {
            closing = true;
            LARGE_INTEGER millisecond{.QuadPart = -10'000};
            KeDelayExecutionThread(KernelMode, FALSE, &millisecond);
            closes++;
            break;
        }
        default: break;
        }
        return CompleteWith(irp, STATUS_SUCCESS);
    };
    DeviceHandle own = nullptr;
    ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
    auto request = DeviceIoControlAsync(own, kBuffered, nullptr, 0, nullptr, 0);
    CloseDevice(own);
    ASSERT_NE(kept, nullptr);
    CompleteWith(kept, STATUS_SUCCESS);   // the close now goes to the close worker
    for (int i = 0; i < 5000 && !closing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(closing);
    // The close may not have reached its wait yet when the first step comes (it then finds its
    // millisecond already gone, or waits for the next step).
    for (int i = 0; i < 2000 && closes == 0; ++i) {
        hw::Clock::Advance(1'000'000);
        if (closes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(hw::Clock::WaitQuiet(2000)) << "the close worker stayed busy after its close";
}

// The I/O manager probes a user caller's buffers in its process before it builds the request:
// a buffer the process may not use as the method needs fails the call, synchronous or not, and
// the driver never sees it. METHOD_NEITHER buffers go to the driver as they are.
TEST_F(IoManagerTest, CallerBuffersAreProbedBeforeTheRequestReachesTheDriver)
{
    constexpr ULONG kInDirect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
    constexpr ULONG kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);
    int reached = 0;
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) reached++;
        return CompleteWith(irp, STATUS_SUCCESS);
    };
    auto process = CreateProcess();
    auto other = CreateProcess();
    auto* page = static_cast<uint8_t*>(process->Alloc(4096));
    auto* readOnly = static_cast<uint8_t*>(process->Alloc(4096, Protection::Read));
    auto* noAccess = static_cast<uint8_t*>(process->Alloc(4096, Protection::None));
    auto* unmapped = static_cast<uint8_t*>(process->Alloc(4096));
    process->Free(unmapped);
    auto* foreign = static_cast<uint8_t*>(other->Alloc(4096));
    auto* kernelRange = reinterpret_cast<uint8_t*>(uintptr_t(0xFFFF800000001000));

    struct Case {
        const char* name;
        ULONG code;
        const void* input;
        ULONG inputLength;
        void* output;
        ULONG outputLength;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"fine", kBuffered, page, 64, page + 64, 64, STATUS_SUCCESS},
        {"unmapped input", kBuffered, unmapped, 16, page, 16, STATUS_ACCESS_VIOLATION},
        {"no-access input", kBuffered, noAccess, 16, page, 16, STATUS_ACCESS_VIOLATION},
        {"input length past its page", kBuffered, page, 1u << 30, page, 16, STATUS_ACCESS_VIOLATION},
        {"input of another process", kBuffered, foreign, 16, page, 16, STATUS_ACCESS_VIOLATION},
        {"read-only output", kBuffered, page, 16, readOnly, 16, STATUS_ACCESS_VIOLATION},
        {"kernel-range output", kBuffered, page, 16, kernelRange, 16, STATUS_ACCESS_VIOLATION},
        {"read-only input", kBuffered, readOnly, 16, page, 16, STATUS_SUCCESS},
        {"in-direct reads its output buffer", kInDirect, page, 16, readOnly, 16, STATUS_SUCCESS},
        {"in-direct no-access output", kInDirect, page, 16, noAccess, 16, STATUS_ACCESS_VIOLATION},
        {"system buffer beyond what the pool gives", kBuffered, page, 16, page, 0x80000000u,
         STATUS_INSUFFICIENT_RESOURCES},
        {"neither: the driver probes", kNeither, noAccess, 16, readOnly, 16, STATUS_SUCCESS},
    };
    ProcessScope scope(*process);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool overlapped : {false, true}) {
            reached = 0;
            if (overlapped) {
                auto request = DeviceIoControlAsync(handle, c.code, c.input, c.inputLength, c.output, c.outputLength);
                ASSERT_TRUE(request->IsComplete());
                EXPECT_EQ(request->Status(), c.expected);
            } else {
                EXPECT_EQ(DeviceIoControl(handle, c.code, c.input, c.inputLength, c.output, c.outputLength, nullptr),
                          c.expected);
            }
            EXPECT_EQ(reached, c.expected == STATUS_SUCCESS ? 1 : 0);
        }
    }
}

// On a synchronous call the caller gets what the dispatch routine returned (unless it was
// STATUS_PENDING); a final status that differs from it is a driver fault and is reported.
TEST_F(IoManagerTest, DispatchStatusThatDiffersFromTheFinalOneIsReportedAndReturned)
{
    struct Case {
        const char* name;
        NTSTATUS completed, returned, caller;
        size_t violations;
    };
    const Case cases[] = {
        {"both agree", STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, 0},
        {"success returned for a failed request", STATUS_UNSUCCESSFUL, STATUS_SUCCESS, STATUS_SUCCESS, 1},
        {"failure returned for a request completed successfully", STATUS_SUCCESS, STATUS_INVALID_PARAMETER,
         STATUS_INVALID_PARAMETER, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
            CompleteWith(irp, c.completed);
            return c.returned;
        };
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, nullptr), c.caller);
        EXPECT_EQ(violations.Count(Violation::StatusMismatch), c.violations) << violations.Messages();
        violations.Clear();
    }
    HoldRequests();   // marked pending and returned STATUS_PENDING: the caller gets the final status
    std::thread completer([this] {
        PIRP irp = nullptr;
        while (!(irp = TakeHeld())) std::this_thread::yield();
        CompleteWith(irp, STATUS_DEVICE_NOT_READY);
    });
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, nullptr, 0, nullptr), STATUS_DEVICE_NOT_READY);
    completer.join();
    EXPECT_EQ(violations.Total(), 0u) << violations.Messages();
}

// A buffered request's system buffer ends exactly at its size, kept in the IRP or allocated
// apart: a driver's write one byte past it is reported when the request completes, and under
// AddressSanitizer the write itself is caught.
TEST_F(IoManagerTest, OneByteWrittenPastTheSystemBufferIsCaught)
{
    ULONG size = 0;
    bool overrun = false;
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        auto* system = static_cast<volatile uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        system[size - 1] = 1;
        if (overrun) system[size] = 2;
        return CompleteWith(irp, STATUS_SUCCESS, size);
    };
    std::vector<uint8_t> input(8192), output(8192);
    for (const ULONG s : {ULONG(1), ULONG(24), ULONG(8192)}) {   // the last one is allocated apart
        SCOPED_TRACE(s);
        size = s;
        overrun = false;
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, input.data(), s, output.data(), s, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(violations.Total(), 0u) << violations.Messages();
        overrun = true;
#if defined(__SANITIZE_ADDRESS__)
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(DeviceIoControl(handle, kBuffered, input.data(), s, output.data(), s, nullptr), "use-after-poison");
#else
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, input.data(), s, output.data(), s, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(violations.Count(Violation::PoolOverrun), 1u) << violations.Messages();
        violations.Clear();
#endif
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A thread keeps its last requests and IRPs for reuse, poisoned while they wait. The leak
// checker does not look inside poisoned memory, so a thread still running when the process
// ends (a DPC thread, a board's pacing thread) must not make what it keeps look lost.
TEST_F(IoManagerTest, WhatARunningThreadKeepsForReuseIsNotReportedLost)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool sent = false, done = false;
    std::thread keeper([&] {
        uint8_t output[4] = {};
        EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, output, 4, nullptr), STATUS_SUCCESS);
        std::unique_lock lock(mutex);
        sent = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return sent; });
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    keeper.join();
}
#endif

TEST_F(IoManagerTest, HandlesAreCheckedNeverFollowed)
{
    const auto bogus = reinterpret_cast<DeviceHandle>(uintptr_t(0xdead0));
    EXPECT_EQ(DeviceIoControl(bogus, kBuffered, nullptr, 0, nullptr, 0, nullptr), STATUS_INVALID_HANDLE);
    EXPECT_EQ(CloseDevice(bogus), STATUS_INVALID_HANDLE);
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 4, nullptr, 0, nullptr), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(CloseDevice(handle), STATUS_SUCCESS);
    EXPECT_EQ(CloseDevice(handle), STATUS_INVALID_HANDLE);
    EXPECT_EQ(DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0)->Status(), STATUS_INVALID_HANDLE);
    handle = nullptr;
}

TEST_F(IoManagerTest, OpenNeedsAnEnabledInterfaceAndASuccessfulCreate)
{
    DeviceHandle other = nullptr;
    EXPECT_EQ(OpenDevice(u"\\??\\NoSuchDevice", &other), STATUS_OBJECT_NAME_NOT_FOUND);

    stack->onRequest = [](PDEVICE_OBJECT, PIRP irp) {
        EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->MajorFunction, IRP_MJ_CREATE);
        return CompleteWith(irp, STATUS_ACCESS_DENIED);
    };
    EXPECT_EQ(OpenDevice(stack->Link(), &other), STATUS_ACCESS_DENIED);
    EXPECT_EQ(other, nullptr);

    IoSetDeviceInterfaceState(&stack->Ext().link, FALSE);
    EXPECT_EQ(OpenDevice(stack->Link(), &other), STATUS_OBJECT_NAME_NOT_FOUND);
    stack->onRequest = nullptr;
}

// A process that goes without exiting first exits then.
TEST_F(IoManagerTest, ProcessExitCancelsItsRequestsAndClosesItsHandles)
{
    HoldRequests();
    int closes = 0;
    const Dispatch holding = stack->onRequest;
    stack->onRequest = [&](PDEVICE_OBJECT device, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CLOSE) closes++;
        return holding(device, irp);
    };
    auto process = CreateProcess();
    DeviceHandle own = nullptr;
    std::unique_ptr<Overlapped> request;
    {
        ProcessScope scope(*process);
        ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
        request = DeviceIoControlAsync(own, kBuffered, nullptr, 0, nullptr, 0);
    }
    process.reset();
    EXPECT_EQ(request->Status(), STATUS_CANCELLED);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(CloseDevice(own), STATUS_INVALID_HANDLE);
}

// A process whose exit begins while an open of it is still with the driver gets no handle: the
// exit closed the handles it found, and one entered after that would stay open for good (the
// device's removal waits for it). The driver's open is closed again.
TEST_F(IoManagerTest, AnOpenThatReturnsAfterItsProcessBeganToExitGetsNoHandleAndIsClosed)
{
    auto process = CreateProcess();
    int creates = 0, closes = 0;
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
        if (major == IRP_MJ_CREATE && creates++ == 0) EndProcess(*process);   // as from another thread of it
        if (major == IRP_MJ_CLOSE) closes++;
        return CompleteWith(irp, STATUS_SUCCESS);
    };
    DeviceHandle own = nullptr;
    {
        ProcessScope scope(*process);
        EXPECT_EQ(OpenDevice(stack->Link(), &own), NTSTATUS(0xC000010A));   // STATUS_PROCESS_IS_TERMINATING
    }
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(closes, 1);
    process.reset();
    EXPECT_EQ(closes, 1);
}

// What the next device control runs, once, between its handle's lookup and its listing, as
// another thread of its caller would. A BeforeListing puts the hook in place for its scope.
std::function<void()> g_beforeListing;

void RunBeforeListing()
{
    if (const auto action = std::exchange(g_beforeListing, nullptr)) action();
}

struct BeforeListing {
    BeforeListing() { internal::SetBeforeListHook(RunBeforeListing); }
    ~BeforeListing()
    {
        internal::SetBeforeListHook(nullptr);
        g_beforeListing = nullptr;
    }
    BeforeListing(const BeforeListing&) = delete;
    BeforeListing& operator=(const BeforeListing&) = delete;
    void Next(std::function<void()> action) { g_beforeListing = std::move(action); }
    static bool Ran() { return !g_beforeListing; }
};

// A device control whose process begins to exit after its handle was looked up, but before the
// request was listed where the exit looks: the exit cannot see it, so it must end cancelled
// without reaching the driver, which has had the open's close by then. Otherwise it stays
// pending for good and holds its open.
TEST_F(IoManagerTest, AControlSentAsItsProcessBeginsToExitEndsCancelledWithoutReachingTheDriver)
{
    HoldRequestsAndRecord();
    std::optional<BeforeListing> hook{std::in_place};
    for (const bool overlapped : {true, false}) {
        SCOPED_TRACE(overlapped ? "overlapped" : "synchronous");
        auto process = CreateProcess();
        auto* output = static_cast<uint8_t*>(process->Alloc(4));
        DeviceHandle own = nullptr;
        NTSTATUS status = STATUS_PENDING;
        {
            ProcessScope scope(*process);
            ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
            ClearSeen();
            hook->Next([&] { EndProcess(*process); });
            if (overlapped) {
                auto request = DeviceIoControlAsync(own, kBuffered, nullptr, 0, output, 4);
                ASSERT_TRUE(request->IsComplete()) << "left pending after its process exited";
                status = request->Status();
            } else {
                // Left with the driver, where nobody would cancel it, the call would wait for good.
                status = DeviceIoControl(own, kBuffered, nullptr, 0, output, 4, nullptr);
            }
        }
        EXPECT_TRUE(BeforeListing::Ran());
        EXPECT_EQ(status, STATUS_CANCELLED);
        EXPECT_EQ(Seen(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE})) << "the open was closed, and no request came after";
        EXPECT_EQ(EndProcess(*process), 0u);
        EXPECT_EQ(CloseDevice(own), STATUS_INVALID_HANDLE);
    }
    hook.reset();

    // The open of a live process still sends its requests.
    const auto request = DeviceIoControlAsync(handle, kBuffered, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(request->IsComplete());
    CompleteWith(TakeHeld(), STATUS_SUCCESS);
    EXPECT_EQ(request->Status(), STATUS_SUCCESS);
}

// A close of the handle while a device control that found it is still on its way to the driver
// (as from another thread): the driver gets cleanup, then the request, and the close only once
// the request is done, never a request of an open it has closed. The same when the request is
// not sent after all (a buffer the caller may not use): the close still comes.
TEST_F(IoManagerTest, ACloseWhileAControlIsOnItsWayComesAfterThatRequest)
{
    HoldRequestsAndRecord();
    BeforeListing hook;

    DeviceHandle own = nullptr;
    ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
    ClearSeen();
    hook.Next([own] { CloseDevice(own); });
    const auto request = DeviceIoControlAsync(own, kBuffered, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(BeforeListing::Ran());
    EXPECT_FALSE(request->IsComplete());
    EXPECT_EQ(Seen(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL}));
    CompleteWith(TakeHeld(), STATUS_SUCCESS);
    EXPECT_EQ(request->Status(), STATUS_SUCCESS);
    for (int i = 0; i < 500 && Seen().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Seen(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLOSE}));

    // Refused after the close (an output buffer its process does not have): the close it held
    // back is sent by the refused caller.
    auto process = CreateProcess();
    {
        ProcessScope scope(*process);
        ASSERT_EQ(OpenDevice(stack->Link(), &own), STATUS_SUCCESS);
        ClearSeen();
        hook.Next([own] { CloseDevice(own); });
        void* unmapped = reinterpret_cast<void*>(uintptr_t(0x10000));
        EXPECT_EQ(DeviceIoControl(own, kBuffered, nullptr, 0, unmapped, 4, nullptr), STATUS_ACCESS_VIOLATION);
    }
    EXPECT_TRUE(BeforeListing::Ran());
    EXPECT_EQ(Seen(), (std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

// A synchronous caller waits while another thread completes its request (the completion then
// finishes with the request before the caller lets it go), and its request is used again.
TEST_F(IoManagerTest, SynchronousRequestCompletedOnAnotherThreadReturnsItsReply)
{
    HoldRequests();
    std::thread completer([this] {
        PIRP irp = nullptr;
        for (int i = 0; i < 5000 && !irp; ++i) {
            irp = TakeHeld();
            if (!irp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(irp, nullptr);
        static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer)[0] = 0x5A;
        CompleteWith(irp, STATUS_SUCCESS, 1);
    });
    uint8_t output[4] = {};
    ULONG_PTR returned = 0;
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, output, 4, &returned), STATUS_SUCCESS);
    completer.join();
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(output[0], 0x5A);

    stack->onRequest = [](PDEVICE_OBJECT, PIRP irp) { return CompleteWith(irp, STATUS_SUCCESS, 2); };
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, output, 4, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 2u);
}

// A dispatch routine that returns a final status without completing the request breaks the
// rules: the caller returns at once, and the late completion neither writes its buffer nor
// touches a request the caller has let go.
TEST_F(IoManagerTest, LateCompletionAfterTheCallerReturnedLeavesItsBufferAlone)
{
    PIRP kept = nullptr;
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return CompleteWith(irp, STATUS_SUCCESS);
        kept = irp;
        return STATUS_SUCCESS;
    };
    uint8_t output[4] = {1, 2, 3, 4};
    ULONG_PTR returned = 0;
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, output, 4, &returned), STATUS_SUCCESS);
    EXPECT_EQ(violations.Count(Violation::IrpMisuse), 1u);
    violations.Clear();
    ASSERT_NE(kept, nullptr);
    std::thread([kept] {
        std::memset(kept->AssociatedIrp.SystemBuffer, 0xEE, 4);
        CompleteWith(kept, STATUS_SUCCESS, 4);
    }).join();
    EXPECT_EQ(output[0], 1);
    EXPECT_EQ(output[3], 4);
    stack->onRequest = [](PDEVICE_OBJECT, PIRP irp) { return CompleteWith(irp, STATUS_SUCCESS, 4); };
    EXPECT_EQ(DeviceIoControl(handle, kBuffered, nullptr, 0, output, 4, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 4u);
}

}  // namespace
