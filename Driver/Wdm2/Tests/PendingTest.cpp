// What the frame gives the units for requests that stay pending or carry a direct buffer, with
// handlers of the test's own in the driver's dispatch: a wait row keeps its request (marked
// pending, its cancel routine set, stored in its slot) and gets the caller's own block, also
// from a 32-bit caller; a request cancelled before it could be stored completes cancelled with no
// bytes; cancellation forgets the request in its slot and completes it once, also when a
// completer took it out of the slot first (the cancel routine owns it then), and a completer
// that clears the cancel routine first owns it; a direct row gets the caller's data buffer as
// its output and sets the count; the real DPC hook runs under both locks and completes nothing
// that has no events; a restart keeps the pending request for its completion.

#include "RequestFixture.h"

#include "DeviceRequests.h"
#include "Driver2.h"
#include "SharedServices.h"

#include <atomic>
#include <cstring>

namespace {

using namespace wdm2_test;

constexpr ULONG kWaitCode = 0x2222F0;     // the analog-input event wait's code
constexpr ULONG kDirectCode = IOCTL2_AI_BM_TRANSFER;

struct Seen {
    PIRP irp = nullptr;
    PVOID block = nullptr;
    ULONG firstData = 0;
    ULONG dataBytes = 0;
    bool cancelFirst = false;   // the handler cancels its own request before storing it
    bool pendDirect = false;
};
Seen g_seen;

// An event wait as the units will write it: under the cancel spin lock and `lock`, stored in
// its slot unless its queue (here: never) holds events.
NTSTATUS WaitHandler(PDEVICE_EXTENSION2 ext, PVOID block, PIRP irp)
{
    g_seen.irp = irp;
    g_seen.block = block;
    if (g_seen.cancelFirst) IoCancelIrp(irp);   // no cancel routine yet: IoCancelIrp only marks it
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&ext->lock);
    static_cast<STATUS_REQUEST2*>(block)->status = 0;
    const NTSTATUS status = Dev2PendIrp(irp, &ext->board.ai.aiEventIrp);
    KeReleaseSpinLockFromDpcLevel(&ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);
    return status;
}

// A direct transfer: reads the caller's data through the MDL and reports what it took, or keeps
// the request in the analog-input direct slot.
NTSTATUS DirectHandler(PDEVICE_EXTENSION2 ext, PVOID block, PIRP irp)
{
    g_seen.irp = irp;
    g_seen.block = block;
    if (irp->MdlAddress == nullptr) return STATUS_INVALID_PARAMETER;
    g_seen.dataBytes = MmGetMdlByteCount(irp->MdlAddress);
    std::memcpy(&g_seen.firstData, MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority), 4);
    if (g_seen.pendDirect) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLockAtDpcLevel(&ext->lock);
        const NTSTATUS status = Dev2PendIrp(irp, &ext->board.ai.aiDirectIrp);
        KeReleaseSpinLockFromDpcLevel(&ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
        return status;
    }
    irp->IoStatus.Information = g_seen.dataBytes / 2;   // the count is the handler's
    return STATUS_SUCCESS;
}

NTSTATUS TestDispatch(ULONG code, PVOID buffer, PULONG_PTR information, PDEVICE_EXTENSION2 ext, PIRP irp)
{
    static const IOCTL2_ROW rows[] = {
        {kWaitCode, sizeof(STATUS_REQUEST2), nullptr, IOCTL2_WAIT, WaitHandler},
        {kDirectCode, 8, nullptr, IOCTL2_DIRECT, DirectHandler},
    };
    if (code == kWaitCode || code == kDirectCode)
        return Dev2DispatchWithTable(IOCTL2_TABLE{rows, 2}, code, buffer, information, ext, irp);
    return Dev2DispatchDeviceControl(code, buffer, information, ext, irp);
}

class PendingTest : public RequestTest {
protected:
    size_t Start(const host::DeviceSpec& deviceEntry, bool is32Bit = false)
    {
        g_seen = Seen{};
        const size_t i = BootAndOpen(deviceEntry, 1, is32Bit);
        Ext(i)->callbacks.deviceControl = TestDispatch;
        return i;
    }
    std::unique_ptr<kernel::Overlapped> Wait(Caller& caller)
    {
        auto* block = static_cast<STATUS_REQUEST2*>(caller.Process().Alloc(sizeof(STATUS_REQUEST2)));
        block->status = 0xDEADBEEF;
        waitBlock_ = block;
        return caller.Process().ControlAsync(caller.Handle(), kWaitCode, block, sizeof *block, block, sizeof *block);
    }
    // Under both locks, as the DPC runs: the completer's take of the wait slot.
    PIRP TakeWait(PDEVICE_EXTENSION2 ext)
    {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLockAtDpcLevel(&ext->lock);
        PIRP irp = Dev2TakeSlotIrp(&ext->board.ai.aiEventIrp);
        if (irp != nullptr) DevCompleteIrp(irp, STATUS_SUCCESS, sizeof(STATUS_REQUEST2));
        KeReleaseSpinLockFromDpcLevel(&ext->lock);
        IoReleaseCancelSpinLock(cancelIrql);
        return irp;
    }
    STATUS_REQUEST2* waitBlock_ = nullptr;
};

TEST_F(PendingTest, AWaitKeepsItsRequestAndTheCallersOwnBlockUntilCancelledOnce)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit caller" : "64-bit caller");
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = Start(PcieSpec(), is32Bit);
        auto wait = Wait(At(0));
        ASSERT_NE(wait, nullptr);
        EXPECT_FALSE(wait->IsComplete()) << "kept pending";
        EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, g_seen.irp);
        EXPECT_EQ(g_seen.block, g_seen.irp->AssociatedIrp.SystemBuffer) << "the request's own block, not a copy";
        EXPECT_TRUE(wait->Cancel());
        ASSERT_TRUE(wait->Wait(20000));
        EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
        EXPECT_EQ(wait->Information(), 0u);
        EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, nullptr) << "forgotten in its slot";
        EXPECT_EQ(At(0).Register(), 0u) << "the device serves requests after it";
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(PendingTest, ARequestCancelledBeforeItIsStoredCompletesCancelledWithNoBytes)
{
    const size_t i = Start(PcieSpec());
    g_seen.cancelFirst = true;
    auto wait = Wait(At(0));
    ASSERT_TRUE(wait->Wait(20000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
    EXPECT_EQ(wait->Information(), 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, nullptr) << "never stored";
}

// A completer and a cancellation meet: whoever clears the cancel routine first owns the request
// and completes it; the other only forgets it. Either way it completes once (checking mode).
NTSTATUS CompleterFirstThenHook(PDEVICE_EXTENSION2 ext, PIRP irp);
std::atomic<bool> g_completerOwned{true};
NTSTATUS g_hookAnswer = STATUS_SUCCESS;
NTSTATUS CompleterFirstThenHook(PDEVICE_EXTENSION2 ext, PIRP irp)
{
    // The DPC took `lock` while the cancel routine waited for it: it empties the slot.
    g_completerOwned = Dev2TakeSlotIrp(&ext->board.ai.aiEventIrp) != nullptr;
    g_hookAnswer = Dev2OnCancel(ext, irp);
    return g_hookAnswer;
}

TEST_F(PendingTest, ACompleterAndACancellationCompleteTheRequestOnce)
{
    const size_t i = Start(PcieSpec());
    {
        SCOPED_TRACE("the cancel routine called first: it completes, the completer only empties the slot");
        Ext(i)->callbacks.cancel = CompleterFirstThenHook;
        auto wait = Wait(At(0));
        EXPECT_TRUE(wait->Cancel());
        ASSERT_TRUE(wait->Wait(20000));
        EXPECT_FALSE(g_completerOwned.load());
        EXPECT_EQ(g_hookAnswer, DEV2_NOT_HELD) << "no slot held it any more";
        EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
        Ext(i)->callbacks.cancel = Dev2OnCancel;
    }
    {
        SCOPED_TRACE("the completer first: it completes, the cancellation finds no routine");
        auto wait = Wait(At(0));
        EXPECT_NE(TakeWait(Ext(i)), nullptr);
        ASSERT_TRUE(wait->Wait(20000));
        EXPECT_FALSE(wait->Cancel());
        EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
        EXPECT_EQ(wait->Information(), sizeof(STATUS_REQUEST2));
        EXPECT_EQ(TakeWait(Ext(i)), nullptr) << "an empty slot gives nothing";
    }
}

TEST_F(PendingTest, ADirectRowGetsTheCallersDataBufferAndSetsTheCount)
{
    const size_t i = Start(PcieSpec());
    Caller& caller = At(0);
    auto* block = static_cast<ULONG*>(caller.Process().Alloc(8));
    auto* data = static_cast<ULONG*>(caller.Process().Alloc(4096));
    data[0] = 0x5A5A1234;
    ULONG_PTR bytes = 0;
    EXPECT_EQ(caller.Process().Control(caller.Handle(), kDirectCode, block, 8, data, 4096, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(g_seen.dataBytes, 4096u) << "the output buffer is the data buffer, of any length";
    EXPECT_EQ(g_seen.firstData, 0x5A5A1234u);
    EXPECT_EQ(bytes, 2048u) << "the handler's count";
    EXPECT_EQ(caller.Process().Control(caller.Handle(), kDirectCode, block, 7, data, 4096, &bytes), STATUS_BUFFER_TOO_SMALL)
        << "the block must be there";

    g_seen.pendDirect = true;
    auto transfer = caller.Process().ControlAsync(caller.Handle(), kDirectCode, block, 8, data, 4096);
    EXPECT_FALSE(transfer->IsComplete());
    EXPECT_EQ(Ext(i)->board.ai.aiDirectIrp, g_seen.irp);
    EXPECT_TRUE(transfer->Cancel());
    ASSERT_TRUE(transfer->Wait(20000));
    EXPECT_EQ(transfer->Status(), STATUS_CANCELLED);
    EXPECT_EQ(Ext(i)->board.ai.aiDirectIrp, nullptr);
}

std::atomic<int> g_dpcRuns{0};
BOOLEAN AskForTheDpc(PDEVICE_EXTENSION2, PUCHAR requestDpc)
{
    *requestDpc = 1;
    return TRUE;
}
VOID CountedRealDpc(PDEVICE_EXTENSION2 ext)
{
    Dev2OnDpc(ext);
    ++g_dpcRuns;
}

TEST_F(PendingTest, TheRealDpcHookRunsUnderBothLocksAndCompletesNoWaitWithoutEvents)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    deviceEntry.interrupt = host::InterruptSpec{11, 11, true};
    const size_t i = Start(deviceEntry);
    auto wait = Wait(At(0));
    Ext(i)->callbacks.interrupt = AskForTheDpc;
    Ext(i)->callbacks.dpc = CountedRealDpc;
    g_dpcRuns = 0;
    Device(i).board->Irq().Pulse();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs(20000));
    EXPECT_EQ(g_dpcRuns.load(), 1);
    EXPECT_FALSE(wait->IsComplete()) << "an empty queue completes nothing";
    EXPECT_TRUE(wait->Cancel());
    ASSERT_TRUE(wait->Wait(20000));
}

TEST_F(PendingTest, ARestartKeepsThePendingRequestForItsCompletion)
{
    for (bool pcie : {true, false}) {
        SCOPED_TRACE(pcie ? "PCI Express" : "BRD-121");
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = Start(pcie ? PcieSpec() : PortSpec());
        auto wait = Wait(At(0));
        ASSERT_EQ(host_->Stop(i), STATUS_SUCCESS);
        ASSERT_EQ(host_->Start(i), STATUS_SUCCESS);
        EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, g_seen.irp) << "still in its slot";
        EXPECT_NE(TakeWait(Ext(i)), nullptr) << "its completer finds it";
        ASSERT_TRUE(wait->Wait(20000));
        EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
        callers_.clear();
        host_->Remove(i);
    }
}

}  // namespace
