// Direct I/O: the MDL of a request's output buffer (its length, offset and locked pages), the
// system-space view MmGetSystemAddressForMdlSafe gives, the unlock when the request completes,
// the failure paths, and the misuse of MDL routines.
#include "IoTestSupport.h"

#include <cstring>
#include <thread>
#include <vector>

using namespace kernel;
using namespace kernel::testing;

namespace {

// Sends in-direct and out-direct control requests to a test driver and checks the MDL built for
// the output buffer from lock to release. The fixture opens the device inside a simulated process,
// and each test that sends requests installs its own handler in stack->onRequest, which sees the
// IRP as a driver would. Other tests skip the device and call the MDL routines directly. TearDown
// then requires that no MDL, lock or system view is left, so a test has to complete or free
// whatever it started.
constexpr ULONG kInDirect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kOutDirect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x811, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kMdlTag = 0x7473654D;   // "Mest"

class IoMdlTest : public IoTest {
protected:
    // The order matters: the base fixture loads the driver the stack is built on, and the stack
    // supplies the link that is opened. The open runs inside the process because the handle is
    // used and closed there later.
    void SetUp() override
    {
        IoTest::SetUp();
        stack = std::make_unique<FunctionStack>(driver);
        process = CreateProcess();
        ProcessScope scope(*process);
        ASSERT_EQ(OpenDevice(stack->Link(), &handle), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The handlers capture locals of a test body that has already returned. Closing the device
        // sends further requests, so the handler has to go first; without one, the stack completes
        // them with success.
        stack->onRequest = nullptr;
        {
            ProcessScope scope(*process);
            if (handle) CloseDevice(handle);
        }
        process.reset();
        stack.reset();
        // Counted only after the process and the device stack are gone, so anything their removal
        // should release is included. The base TearDown comes last because it deletes the driver's
        // remaining devices and unloads it.
        const IoResourceCounts left = OutstandingIoResources();
        EXPECT_EQ(left.mdls, 0u);
        EXPECT_EQ(left.lockedMdls, 0u);
        EXPECT_EQ(left.systemViews, 0u);
        IoTest::TearDown();
    }

    // Enters the process for the duration of the call, since the buffer addresses mean something
    // only there. The returned byte count is dropped; callers check the status and the buffer
    // contents.
    NTSTATUS Control(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength)
    {
        ProcessScope scope(*process);
        return DeviceIoControl(handle, code, input, inputLength, output, outputLength, nullptr);
    }

    std::unique_ptr<FunctionStack> stack;
    std::shared_ptr<Process> process;
    DeviceHandle handle = nullptr;
};

// The MDL describes exactly the caller's output buffer wherever it starts in its page, the input
// still comes as a system copy, and the view writes the caller's own bytes.
TEST_F(IoMdlTest, DirectRequestCarriesTheOutputBufferLockedAndMappedIntoSystemSpace)
{
    struct Case {
        const char* name;
        ULONG code;
        size_t offset;        // of the output buffer in its first page
        ULONG length;
        Protection protection;
        ULONG pages;
    };
    // The page count follows from offset plus length: 4000 + 200 = 4200 passes 4096 and touches 2
    // pages, while 1 + 8192 = 8193 touches 3 although the length alone would fit in 2. The
    // read-only buffer is paired with in-direct because that method asks only for read access;
    // out-direct needs a writable buffer.
    const Case cases[] = {
        {"in-direct, one page", kInDirect, 0, 4096, Protection::ReadWrite, 1},
        {"in-direct, read-only buffer", kInDirect, 16, 64, Protection::Read, 1},
        {"out-direct across a page boundary", kOutDirect, 4000, 200, Protection::ReadWrite, 2},
        {"out-direct over three pages", kOutDirect, 1, 8192, Protection::ReadWrite, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* buffer = static_cast<uint8_t*>(process->Alloc(3 * 4096, c.protection));
        uint8_t* output = buffer + c.offset;
        auto* input = static_cast<uint8_t*>(process->Alloc(8));
        for (uint8_t i = 0; i < 8; ++i) input[i] = uint8_t(i + 1);
        void* view = nullptr;
        stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
            PMDL mdl = irp->MdlAddress;
            EXPECT_NE(mdl, nullptr);
            // The handler returns a status, so a fatal assertion cannot be used here. It completes
            // the request itself to keep the caller from waiting on it.
            if (!mdl) return CompleteWith(irp, STATUS_UNSUCCESSFUL);
            EXPECT_EQ(mdl->Next, nullptr);
            EXPECT_EQ(MmGetMdlVirtualAddress(mdl), output);
            EXPECT_EQ(MmGetMdlByteCount(mdl), c.length);
            EXPECT_EQ(MmGetMdlByteOffset(mdl), c.offset % PAGE_SIZE);
            EXPECT_EQ(ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl)), c.pages);
            EXPECT_TRUE(mdl->MdlFlags & MDL_PAGES_LOCKED);
            EXPECT_EQ(std::memcmp(irp->AssociatedIrp.SystemBuffer, input, 8), 0) << "input as a copy";
            view = MmGetSystemAddressForMdlSafe(mdl, HighPagePriority);
            EXPECT_NE(view, nullptr);
            if (!view) return CompleteWith(irp, STATUS_UNSUCCESSFUL);
            EXPECT_NE(view, static_cast<void*>(output)) << "a view of its own, outside the process";
            EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority), view) << "the existing view again";
            // Still one view after two calls, so asking again neither maps the pages a second time
            // nor needs a second release.
            EXPECT_EQ(OutstandingIoResources().systemViews, 1u);
            auto* bytes = static_cast<uint8_t*>(view);
            bytes[0] = 0xA1;
            // The last byte proves the view is contiguous over all pages: at offset 4000 with
            // length 200 it is byte 4199, in the second page, and at offset 1 with length 8192 it
            // is byte 8192, the first of the third page.
            bytes[c.length - 1] = 0xA2;
            // Information is 0, yet the bytes must show up in the buffer: direct I/O writes the
            // caller's pages in place and copies nothing back at completion.
            return CompleteWith(irp, STATUS_SUCCESS, 0);
        };
        EXPECT_EQ(Control(c.code, input, 8, output, c.length), STATUS_SUCCESS);
        EXPECT_EQ(output[0], 0xA1);
        EXPECT_EQ(output[c.length - 1], 0xA2);
        const IoResourceCounts left = OutstandingIoResources();
        EXPECT_EQ(left.mdls, 0u) << "freed at completion";
        EXPECT_EQ(left.systemViews, 0u) << "the view ends with the lock";
    }
}

// The pages stay locked while the request pends: a thread of no process (as a DPC) writes them
// through the view, even after the caller unmapped them; completion unlocks them.
TEST_F(IoMdlTest, PagesStayLockedForTheRequestsLifeAndAreUnlockedAtCompletion)
{
    std::vector<PIRP> kept;
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return CompleteWith(irp, STATUS_SUCCESS);
        // Marking the IRP pending and returning STATUS_PENDING belong together; from here the IRP
        // stays valid until the thread below completes it.
        IoMarkIrpPending(irp);
        kept.push_back(irp);
        return STATUS_PENDING;
    };
    auto* output = static_cast<uint8_t*>(process->Alloc(4096));
    auto* unmappedLater = static_cast<uint8_t*>(process->Alloc(4096));
    std::unique_ptr<Overlapped> first, second;
    {
        ProcessScope scope(*process);
        first = DeviceIoControlAsync(handle, kOutDirect, nullptr, 0, output, 4096);
        second = DeviceIoControlAsync(handle, kOutDirect, nullptr, 0, unmappedLater, 4096);
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(OutstandingIoResources().lockedMdls, 2u);
    // Freed while the second request still holds its lock, so the later write has only the locked
    // pages to go to.
    process->Free(unmappedLater);

    std::thread system([&] {
        for (PIRP irp : kept) {
            auto* view = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority));
            EXPECT_NE(view, nullptr);
            if (view) std::memset(view, 0x5C, 4096);
            // Completion has to follow the last write, because it unlocks the pages and ends the
            // view; the IRP must not be touched afterwards.
            CompleteWith(irp, STATUS_SUCCESS);
        }
    });
    system.join();
    ASSERT_TRUE(first->Wait(5000));
    ASSERT_TRUE(second->Wait(5000));
    // Only the first buffer is read back, as the second one's address range no longer belongs to
    // the caller.
    EXPECT_EQ(output[0], 0x5C);
    EXPECT_EQ(output[4095], 0x5C);
    EXPECT_EQ(OutstandingIoResources().lockedMdls, 0u);
}

// What cannot be locked or mapped fails cleanly: the request never reaches the driver when its
// buffer cannot be described, and a driver whose view cannot be made gets NULL.
TEST_F(IoMdlTest, FailuresToDescribeOrMapTheBufferAreReportedNotFatal)
{
    int reached = 0;
    // Starts as a non-null marker, so the first null check passes only if the handler really ran
    // and stored a failed mapping.
    PVOID view = reinterpret_cast<PVOID>(1);
    stack->onRequest = [&](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return CompleteWith(irp, STATUS_SUCCESS);
        ++reached;
        // An output length of 0 leaves MdlAddress null, and the mapping routine reads the MDL's
        // flags, so null must not be passed to it.
        view = irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority) : nullptr;
        return CompleteWith(irp, STATUS_SUCCESS);
    };
    auto* output = static_cast<uint8_t*>(process->Alloc(4096));

    FailNext(Fault::MdlAllocation);
    EXPECT_EQ(Control(kOutDirect, nullptr, 0, output, 64), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(reached, 0);

    // This fault strikes later than the one above: the MDL is already allocated and locked, so the
    // request reaches the driver, and its status is whatever the driver chooses despite the null
    // view.
    FailNext(Fault::MdlMapping);
    EXPECT_EQ(Control(kOutDirect, nullptr, 0, output, 64), STATUS_SUCCESS);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(view, nullptr);

    EXPECT_EQ(Control(kOutDirect, nullptr, 0, output, 0), STATUS_SUCCESS);
    EXPECT_EQ(view, nullptr) << "no buffer, no MDL";
    EXPECT_EQ(OutstandingIoResources().lockedMdls, 0u);
}

// Locking checks the access in the calling process; kernel memory is described as it is.
TEST_F(IoMdlTest, LockingChecksTheAccessInTheCallersProcess)
{
    auto* readOnly = static_cast<uint8_t*>(process->Alloc(4096, Protection::Read));
    auto* noAccess = static_cast<uint8_t*>(process->Alloc(4096, Protection::None));
    auto* page = static_cast<uint8_t*>(process->Alloc(4096));
    auto other = CreateProcess();
    auto* foreign = static_cast<uint8_t*>(other->Alloc(4096));
    static uint8_t kernelBuffer[256];

    struct Case {
        const char* name;
        void* address;
        bool inProcess;
        KPROCESSOR_MODE mode;
        LOCK_OPERATION operation;
        bool locks;
    };
    // Both the current process and the mode decide. KernelMode does not help a thread of no
    // process reach a process page, and UserMode refuses a kernel address even for reading.
    const Case cases[] = {
        {"read of a read-only page", readOnly, true, UserMode, IoReadAccess, true},
        {"write of a read-only page", readOnly, true, UserMode, IoWriteAccess, false},
        {"read of a no-access page", noAccess, true, UserMode, IoReadAccess, false},
        {"another process's page", foreign, true, UserMode, IoReadAccess, false},
        {"a page of the process from a thread of none", page, false, KernelMode, IoReadAccess, false},
        {"kernel memory for a user-mode request", kernelBuffer, true, UserMode, IoReadAccess, false},
        {"kernel memory for the kernel", kernelBuffer, false, KernelMode, IoWriteAccess, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Allocation only records the address range, so it succeeds for the inaccessible addresses
        // too; the check comes with the lock.
        PMDL mdl = IoAllocateMdl(c.address, 64, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        NTSTATUS status = STATUS_SUCCESS;
        // A refused lock is raised as an exception rather than returned. The status keeps its
        // initial STATUS_SUCCESS when nothing is thrown.
        auto lock = [&] {
            try {
                MmProbeAndLockPages(mdl, c.mode, c.operation);
            } catch (const KernelException& e) {
                status = e.Status;
            }
        };
        if (c.inProcess) {
            ProcessScope scope(*process);
            lock();
        } else {
            lock();
        }
        EXPECT_EQ(status, c.locks ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION);
        EXPECT_EQ(bool(mdl->MdlFlags & MDL_PAGES_LOCKED), c.locks);
        // Unlocking an MDL that was never locked and freeing one that still is both count as
        // violations, which would fail the test in TearDown.
        if (c.locks) MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }

    // Nonpaged pool is its own system address.
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, 100, kMdlTag);
    PMDL pool = IoAllocateMdl(block, 100, FALSE, FALSE, nullptr);
    // Takes the place of the lock for pool memory, so there is no unlock before the free and no
    // separate view to release.
    MmBuildMdlForNonPagedPool(pool);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(pool, NormalPagePriority), block);
    IoFreeMdl(pool);
    ExFreePoolWithTag(block, kMdlTag);
}

// Violation counts add up through the test: 1 for the second lock, 2 after the early free, then 4
// once the unlocked MDL has been both mapped and unlocked.
TEST_F(IoMdlTest, MisusedMdlsAreReported)
{
    auto* page = static_cast<uint8_t*>(process->Alloc(4096));
    PMDL mdl = IoAllocateMdl(page, 64, FALSE, FALSE, nullptr);
    {
        ProcessScope scope(*process);
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    }
    EXPECT_EQ(violations.Count(Violation::IoResourceMisuse), 1u) << "locked twice";
    // Makes a view first, so that freeing the locked MDL has to give up the view as well as the
    // lock; TearDown checks that no view is left.
    ASSERT_NE(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority), nullptr);
    IoFreeMdl(mdl);
    EXPECT_EQ(violations.Count(Violation::IoResourceMisuse), 2u) << "freed while locked (and unlocked then)";
    EXPECT_EQ(OutstandingIoResources().lockedMdls, 0u);

    PMDL unlocked = IoAllocateMdl(page, 64, FALSE, FALSE, nullptr);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(unlocked, KernelMode, MmCached, nullptr, FALSE, HighPagePriority), nullptr);
    MmUnlockPages(unlocked);
    EXPECT_EQ(violations.Count(Violation::IoResourceMisuse), 4u) << "a view or an unlock of pages never locked";
    IoFreeMdl(unlocked);
    // The violations were provoked on purpose; left in the log, they would fail the base TearDown,
    // which expects a total of 0.
    violations.Clear();
}

}  // namespace
