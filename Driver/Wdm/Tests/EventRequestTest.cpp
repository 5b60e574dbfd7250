// Event wait requests: stored in their unit's slot and pending before the handler runs,
// completed once by an event, at once by their handler, or by a cancel; a second wait on a busy
// slot and a wait for a channel without a slot are refused, never left pending.
#include "DispatchHarness.h"

#include "IoctlCodes.h"

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace dispatch_test;

// What the wait handler does: keep the request pending, or complete it at once as a handler
// does when events are already recorded.
enum class OnWait { Keep, CompleteAtOnce };
// Plain globals, because the handlers are bare functions with no way to reach the fixture. They
// outlive a test, so each SetUp that relies on them sets them again.
OnWait g_onWait = OnWait::Keep;
int g_waitHandlerCalls = 0;

// One parameter row: what to send, which slot it should land in and how to complete it. `complete`
// returns 0 when it took a request out of the slot and completed it, and 1 when the slot was
// empty.
struct Unit {
    const char* name;
    ULONG code;
    USHORT channel;
    ULONG pendingBit;
    // Gives the address of the slot, not the request in it, so that a test can also empty the slot
    // by hand.
    PIRP* (*slot)(PDEVICE_EXTENSION);
    USHORT (*complete)(PDEVICE_EXTENSION);
    IoctlRow row;
    ULONG blockBytes;
};
// Test names and failure messages show the unit, not the bytes of its row.
void PrintTo(const Unit& unit, std::ostream* os) { *os << unit.name; }

// The slot, as the handler sees it when it runs: the request is there and already pending.
void ExpectStoredAndPending(PIRP irp)
{
    // An ASSERT returns from this function only, and needs a void function to do so. That is why
    // the checks are not written inside WaitHandler, which returns ULONG.
    ASSERT_NE(irp, nullptr);
    EXPECT_TRUE(IoGetCurrentIrpStackLocation(irp)->Control & SL_PENDING_RETURNED);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_PENDING);
    EXPECT_EQ(irp->CancelRoutine, EvtCancelIrp);
}

// The slot and the completion function are template arguments, so each instantiation is a plain
// function that fits a routing row without captured state.
template <PIRP* (*Slot)(PDEVICE_EXTENSION), USHORT (*Complete)(PDEVICE_EXTENSION), typename Block>
ULONG WaitHandler(PDEVICE_EXTENSION ext, Block* block)
{
    ++g_waitHandlerCalls;
    // Checked before Complete runs, since a completed request may no longer be touched.
    ExpectStoredAndPending(*Slot(ext));
    block->status = 21999;   // never reaches the caller
    if (g_onWait == OnWait::Keep) return static_cast<ULONG>(STATUS_PENDING);
    // The handler completes the request itself here; the 0 it then returns must not lead to a
    // second completion. The 0 expected from Complete shows that the request was still in the
    // slot.
    EXPECT_EQ(Complete(ext), 0);
    return 0;
}

PIRP* AiSlot(PDEVICE_EXTENSION ext) { return &ext->aiEventIrp; }
PIRP* AoSlot(PDEVICE_EXTENSION ext) { return &ext->aoEventIrp; }
PIRP* Cnt0Slot(PDEVICE_EXTENSION ext) { return &ext->cntEventIrp[0]; }
PIRP* Cnt1Slot(PDEVICE_EXTENSION ext) { return &ext->cntEventIrp[1]; }
// EvtCompleteCntIrp takes a channel. These wrappers fix it, so both counters fit the one-argument
// signature shared with AI and AO.
USHORT Cnt0Complete(PDEVICE_EXTENSION ext) { return EvtCompleteCntIrp(ext, 0); }
USHORT Cnt1Complete(PDEVICE_EXTENSION ext) { return EvtCompleteCntIrp(ext, 1); }

// Both counters share one control code, so a single routed handler has to pick the slot by the
// block's channel. Any channel other than 0 goes to slot 1, which holds only because the dispatch
// refuses channels from 2 up before calling a handler.
ULONG CounterWaitHandler(PDEVICE_EXTENSION ext, CNT_REQUEST* block)
{
    return block->channel == 0 ? WaitHandler<Cnt0Slot, Cnt0Complete>(ext, block)
                               : WaitHandler<Cnt1Slot, Cnt1Complete>(ext, block);
}

// Counter bits are 0x10000 shifted left by the channel, so channel 1 has 0x20000. Timers are not
// in this table: their handler only returns a decision and does not complete the request itself,
// so they have the TimerWait fixture below.
const Unit kUnits[] = {
    {"AI", IOCTL_AI_WAIT_EVENT, 0, 0x1, AiSlot, EvtCompleteAiIrp,
     ioctl_row::AiWait(IOCTL_AI_WAIT_EVENT, WaitHandler<AiSlot, EvtCompleteAiIrp, AI_REQUEST>), AI_REQUEST_SIZE},
    {"AO", IOCTL_AO_WAIT_EVENT, 0, 0x100, AoSlot, EvtCompleteAoIrp,
     ioctl_row::AoWait(IOCTL_AO_WAIT_EVENT, WaitHandler<AoSlot, EvtCompleteAoIrp, AO_REQUEST>), AO_REQUEST_SIZE},
    {"Counter0", IOCTL_CNT_WAIT_EVENT, 0, 0x10000, Cnt0Slot, Cnt0Complete,
     ioctl_row::CntWait(IOCTL_CNT_WAIT_EVENT, CounterWaitHandler), CNT_REQUEST_SIZE},
    {"Counter1", IOCTL_CNT_WAIT_EVENT, 1, 0x20000, Cnt1Slot, Cnt1Complete,
     ioctl_row::CntWait(IOCTL_CNT_WAIT_EVENT, CounterWaitHandler), CNT_REQUEST_SIZE},
};

class EventWait : public HostedDemo, public ::testing::WithParamInterface<Unit> {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        g_onWait = OnWait::Keep;
        g_waitHandlerCalls = 0;
        Route(GetParam().row);
        app_ = std::make_unique<host::UserProcess>();
        handle_ = Open(*app_);
    }

    void TearDown() override
    {
        // Done before the base class tears down, so that pending waits are cancelled while the
        // device is still there.
        app_.reset();   // cancels what is still pending and closes
        HostedDemo::TearDown();
    }

    // A wait request of this unit, sent overlapped.
    std::unique_ptr<kernel::Overlapped> Wait(USHORT channel)
    {
        auto* block = static_cast<UCHAR*>(app_->Alloc(GetParam().blockBytes));
        // Only the counter block carries a channel here; for AI and AO the argument is ignored.
        // The block is held as bytes, hence the copy of the two bytes of a USHORT to the field's
        // offset.
        if (GetParam().code == IOCTL_CNT_WAIT_EVENT) std::memcpy(block + offsetof(CNT_REQUEST, channel), &channel, 2);
        return app_->ControlAsync(handle_, GetParam().code, block, GetParam().blockBytes, block, GetParam().blockBytes);
    }
    std::unique_ptr<kernel::Overlapped> Wait() { return Wait(GetParam().channel); }

    // Reads the slot without the device lock, so it suits moments when no other thread is working
    // on the request, such as after a join.
    PIRP Slot() const { return *GetParam().slot(ext_); }

    std::unique_ptr<host::UserProcess> app_;
    kernel::DeviceHandle handle_ = nullptr;
};

TEST_P(EventWait, IsStoredAndPendingBeforeItsHandlerAndCompletesOnceWithNoData)
{
    // Bit 31 is a bystander that belongs to no unit in the table. For AI the word starts as
    // 0x80000001 and must end as 0x80000000. The OR is interlocked because interrupt code changes
    // the same word.
    InterlockedOr(reinterpret_cast<LONG volatile*>(&ext_->pendingEvents), static_cast<LONG>(GetParam().pendingBit | 0x80000000));
    auto wait = Wait();
    EXPECT_EQ(g_waitHandlerCalls, 1);
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING);
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_NE(Slot(), nullptr);

    EXPECT_EQ(GetParam().complete(ext_), 0);
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait->Information(), 0u);
    EXPECT_EQ(Slot(), nullptr);
    EXPECT_EQ(ext_->pendingEvents, 0x80000000u) << "only the unit's bit is cleared";
    EXPECT_EQ(GetParam().complete(ext_), 1) << "an empty slot: nothing to complete";
}

TEST_P(EventWait, WithEventsQueuedCompletesBeforeTheDispatchReturns)
{
    g_onWait = OnWait::CompleteAtOnce;
    auto wait = Wait();
    // Checked without waiting first: a wait would hide a completion that came only after the
    // dispatch had returned.
    EXPECT_TRUE(wait->IsComplete());
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING) << "it was marked pending before the handler ran";
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait->Information(), 0u);
    EXPECT_EQ(Slot(), nullptr);
}

TEST_P(EventWait, CancelledWaitCompletesOnceAsCancelled)
{
    // The event bit is set beforehand so the test can see that the cancel does not consume it; the
    // event stays recorded for a later wait.
    InterlockedOr(reinterpret_cast<LONG volatile*>(&ext_->pendingEvents), static_cast<LONG>(GetParam().pendingBit));
    auto wait = Wait();
    ASSERT_FALSE(wait->IsComplete());
    wait->Cancel();
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
    EXPECT_EQ(wait->Information(), 0u);
    EXPECT_EQ(Slot(), nullptr);
    EXPECT_EQ(ext_->pendingEvents, GetParam().pendingBit) << "a cancel leaves the event bits alone";
    // The cancel emptied the slot, so a late event finds nothing and cannot complete the request
    // again.
    EXPECT_EQ(GetParam().complete(ext_), 1);
}

TEST_P(EventWait, CancelledBeforeItsCancelRoutineWasSetIsNotLeftPending)
{
    g_cancelBeforeDispatch = true;
    auto wait = Wait();
    // Cleared at once so that later requests, including those of the teardown, are not cancelled
    // too.
    g_cancelBeforeDispatch = false;
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
    EXPECT_EQ(g_waitHandlerCalls, 0);
    EXPECT_EQ(Slot(), nullptr);
    // A request once marked pending obliges the dispatch to return STATUS_PENDING, even when it
    // has already been completed as cancelled.
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING);
}

TEST_P(EventWait, SecondWaitOnABusySlotIsRefusedAndTheFirstKeepsWaiting)
{
    auto first = Wait();
    auto second = Wait();
    ASSERT_TRUE(second->IsComplete());
    EXPECT_EQ(second->Status(), DEV_STATUS_WAIT_BUSY);
    // Still one call: the second request is turned away before its handler could touch the first
    // one's slot.
    EXPECT_EQ(g_waitHandlerCalls, 1);
    EXPECT_FALSE(first->IsComplete());
    EXPECT_EQ(GetParam().complete(ext_), 0);
    ASSERT_TRUE(first->Wait(5000));
    EXPECT_EQ(first->Status(), STATUS_SUCCESS);
}

TEST_P(EventWait, CompletionRacingACancelCompletesExactlyOnce)
{
    // Which side wins depends on timing, so the race is repeated. Each round needs an empty slot,
    // or its wait would be refused as busy.
    for (int round = 0; round < 200; ++round) {
        auto wait = Wait();
        ASSERT_FALSE(wait->IsComplete());
        std::thread canceller([&] { wait->Cancel(); });
        const USHORT completed = GetParam().complete(ext_);
        canceller.join();
        ASSERT_TRUE(wait->Wait(5000));
        // The return value names the winner: 0 means the event took the request, so its status
        // must be success; 1 means the cancel had it first.
        EXPECT_EQ(wait->Status(), completed == 0 ? STATUS_SUCCESS : STATUS_CANCELLED);
        ASSERT_EQ(Slot(), nullptr);
    }
}

TEST_P(EventWait, CancelWithoutADeviceExtensionStillCompletesTheRequest)
{
    auto wait = Wait();
    ASSERT_FALSE(wait->IsComplete());
    PIRP irp = Slot();
    ASSERT_NE(irp, nullptr);
    // As the I/O manager would call it for a device that has lost its extension: the request
    // is in no slot this routine can see, and must not stay pending for good.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext_->lock);
    *GetParam().slot(ext_) = nullptr;
    KeReleaseSpinLock(&ext_->lock, irql);
    // Takes the cancel routine out of the request, as the I/O manager does before calling it.
    // Getting EvtCancelIrp back shows that nobody else has claimed the request.
    ASSERT_EQ(IoSetCancelRoutine(irp, nullptr), EvtCancelIrp);
    // A cancel routine is entered with the cancel spin lock held and releases it itself, using the
    // IRQL saved in CancelIrql. This is why no release follows here.
    IoAcquireCancelSpinLock(&irp->CancelIrql);
    EvtCancelIrp(nullptr, irp);
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
}

// Closing the handle leaves the wait pending (the driver gets cleanup, not a cancel); the
// process's end cancels it.
TEST_P(EventWait, StaysPendingAfterItsHandleClosesAndIsCancelledWhenTheProcessEnds)
{
    auto wait = Wait();
    ASSERT_FALSE(wait->IsComplete());
    EXPECT_EQ(app_->Close(handle_), STATUS_SUCCESS);
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_NE(Slot(), nullptr);
    EXPECT_EQ(app_->Exit(), 0u);
    // No wait before this check: the cancellation must be finished by the time Exit returns.
    ASSERT_TRUE(wait->IsComplete());
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
    EXPECT_EQ(Slot(), nullptr);
}

// The unit's name becomes the test's suffix, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Units, EventWait, ::testing::ValuesIn(kUnits),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Channels without a slot, and the slots of the two counter channels.

class EventWaitChannels : public HostedDemo {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        g_onWait = OnWait::Keep;
        g_waitHandlerCalls = 0;
        Route(ioctl_row::CntWait(IOCTL_CNT_WAIT_EVENT, CounterWaitHandler));
        // Not expected to run. It counts its calls so that the zero checked below covers timers as
        // well as counters.
        Route(ioctl_row::TmWait(IOCTL_TM_WAIT_EVENT, [](PDEVICE_EXTENSION, TM_REQUEST*) -> ULONG {
            ++g_waitHandlerCalls;
            return static_cast<ULONG>(STATUS_PENDING);
        }));
    }
};

TEST_F(EventWaitChannels, WaitForAChannelWithoutSlotIsRefusedAtOnce)
{
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    // 2 is the first channel past the two slots. 0x8000 and 0xFFFF would be -32768 and -1 as
    // signed 16-bit values, so they would pass a signed "less than 2" check and index in front of
    // the array.
    for (const USHORT channel : {USHORT(2), USHORT(0x8000), USHORT(0xFFFF)}) {
        auto* cnt = static_cast<CNT_REQUEST*>(app.Alloc(sizeof(CNT_REQUEST)));
        cnt->channel = channel;
        EXPECT_EQ(app.Control(handle, IOCTL_CNT_WAIT_EVENT, cnt, sizeof *cnt, cnt, sizeof *cnt), DEV_STATUS_NO_SUCH_CHANNEL);
        auto* tm = static_cast<TM_REQUEST*>(app.Alloc(sizeof(TM_REQUEST)));
        tm->channel = channel;
        EXPECT_EQ(app.Control(handle, IOCTL_TM_WAIT_EVENT, tm, sizeof *tm, tm, sizeof *tm), DEV_STATUS_NO_SUCH_CHANNEL);
    }
    EXPECT_EQ(g_waitHandlerCalls, 0);
    for (PIRP slot : {ext_->cntEventIrp[0], ext_->cntEventIrp[1], ext_->tmEventIrp[0], ext_->tmEventIrp[1]})
        EXPECT_EQ(slot, nullptr);
    app.Close(handle);
}

TEST_F(EventWaitChannels, CancellingChannelOneLeavesChannelZeroWaiting)
{
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* block0 = static_cast<CNT_REQUEST*>(app.Alloc(sizeof(CNT_REQUEST)));
    auto* block1 = static_cast<CNT_REQUEST*>(app.Alloc(sizeof(CNT_REQUEST)));
    // block0 keeps the channel it was allocated with, so the test relies on Alloc returning zeroed
    // memory for channel 0.
    block1->channel = 1;
    auto wait0 = app.ControlAsync(handle, IOCTL_CNT_WAIT_EVENT, block0, sizeof *block0, block0, sizeof *block0);
    auto wait1 = app.ControlAsync(handle, IOCTL_CNT_WAIT_EVENT, block1, sizeof *block1, block1, sizeof *block1);
    wait1->Cancel();
    ASSERT_TRUE(wait1->Wait(5000));
    EXPECT_EQ(wait1->Status(), STATUS_CANCELLED);
    EXPECT_FALSE(wait0->IsComplete());
    EXPECT_NE(ext_->cntEventIrp[0], nullptr);
    EXPECT_EQ(EvtCompleteCntIrp(ext_, 0), 0);
    ASSERT_TRUE(wait0->Wait(5000));
    EXPECT_EQ(wait0->Status(), STATUS_SUCCESS);
    // Channels outside the array, below or above, report 1 just as an empty slot does.
    EXPECT_EQ(EvtCompleteCntIrp(ext_, -1), 1);
    EXPECT_EQ(EvtCompleteTmIrp(ext_, 2), 1);
    app.Close(handle);
}

// ---------------------------------------------------------------------------------------------
// Timer waits: the handler decides under the device lock.

ULONG g_timerAnswer = 0;
KIRQL g_timerHandlerIrql = 0;
bool g_timerSlotHeldIt = false;

// Unlike WaitHandler, this one only answers: 0 has the dispatch complete the request,
// STATUS_PENDING has it kept. It runs with the device lock held, so it must not take that lock
// again. Indexing by channel relies on the dispatch having refused channels without a slot.
ULONG TimerWaitHandler(PDEVICE_EXTENSION ext, TM_REQUEST* block)
{
    ++g_waitHandlerCalls;
    g_timerHandlerIrql = KeGetCurrentIrql();
    g_timerSlotHeldIt = ext->tmEventIrp[block->channel] != nullptr;
    return g_timerAnswer;
}

// g_timerAnswer is not reset in SetUp, so each test has to set it before sending a wait.
class TimerWait : public HostedDemo {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        g_waitHandlerCalls = 0;
        Route(ioctl_row::TmWait(IOCTL_TM_WAIT_EVENT, TimerWaitHandler));
        app_ = std::make_unique<host::UserProcess>();
        handle_ = Open(*app_);
    }
    void TearDown() override
    {
        app_.reset();
        HostedDemo::TearDown();
    }
    std::unique_ptr<kernel::Overlapped> Wait(USHORT channel)
    {
        auto* block = static_cast<TM_REQUEST*>(app_->Alloc(sizeof(TM_REQUEST)));
        block->channel = channel;
        return app_->ControlAsync(handle_, IOCTL_TM_WAIT_EVENT, block, sizeof *block, block, sizeof *block);
    }
    std::unique_ptr<host::UserProcess> app_;
    kernel::DeviceHandle handle_ = nullptr;
};

TEST_F(TimerWait, WithEventsRecordedCompletesAtOnceWithoutACancelRoutine)
{
    g_timerAnswer = 0;
    auto wait = Wait(1);
    ASSERT_TRUE(wait->IsComplete());
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait->Information(), 0u);
    // The decision comes before the request is marked pending, so the dispatch returns the final
    // status here, where the other units return STATUS_PENDING.
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_SUCCESS);
    EXPECT_EQ(g_timerHandlerIrql, DISPATCH_LEVEL) << "decided under the device lock";
    EXPECT_TRUE(g_timerSlotHeldIt);
    // The request was in the slot while the handler ran and must be out again once completed, or
    // the next wait would be refused as busy.
    EXPECT_EQ(ext_->tmEventIrp[1], nullptr);
}

TEST_F(TimerWait, KeptWaitIsPendingWithItsCancelRoutineAndCompletesOnce)
{
    g_timerAnswer = static_cast<ULONG>(STATUS_PENDING);
    auto wait0 = Wait(0);
    auto wait1 = Wait(1);
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING);
    ASSERT_FALSE(wait0->IsComplete());
    ASSERT_NE(ext_->tmEventIrp[0], nullptr);
    EXPECT_EQ(ext_->tmEventIrp[0]->CancelRoutine, EvtCancelIrp);

    EXPECT_EQ(EvtCompleteTmIrp(ext_, 0), 0);
    ASSERT_TRUE(wait0->Wait(5000));
    EXPECT_EQ(wait0->Status(), STATUS_SUCCESS);
    EXPECT_EQ(EvtCompleteTmIrp(ext_, 0), 1);

    // Slot 0 has just been emptied while slot 1 still holds wait1, so the refusal shows that busy
    // is judged per channel.
    auto busy = Wait(1);
    ASSERT_TRUE(busy->IsComplete());
    EXPECT_EQ(busy->Status(), DEV_STATUS_WAIT_BUSY);
    wait1->Cancel();
    ASSERT_TRUE(wait1->Wait(5000));
    EXPECT_EQ(wait1->Status(), STATUS_CANCELLED);
    EXPECT_EQ(ext_->tmEventIrp[1], nullptr);
}

TEST_F(TimerWait, CancelledBeforeItsCancelRoutineWasSetIsNotLeftPending)
{
    // The handler asks to keep the request, so only noticing the earlier cancel saves it from
    // staying in the slot for good.
    g_timerAnswer = static_cast<ULONG>(STATUS_PENDING);
    g_cancelBeforeDispatch = true;
    auto wait = Wait(0);
    g_cancelBeforeDispatch = false;
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
    EXPECT_EQ(ext_->tmEventIrp[0], nullptr);
}

// ---------------------------------------------------------------------------------------------
// The counter module's wait: kept by the module, or completed by the dispatch at once.

PIRP g_cntmKept = nullptr;
ULONG_PTR g_cntmInformationSeen = 0;

// This handler receives the request itself and decides who completes it. On 0 the dispatch does;
// on STATUS_PENDING the keeper of the pointer does, later.
ULONG CntmWaitHandler(PDEVICE_EXTENSION, PVOID block, PIRP irp)
{
    g_cntmInformationSeen = irp->IoStatus.Information;
    static_cast<ULONG*>(block)[1] = 0;
    if (static_cast<ULONG*>(block)[0] == 0) return 0;   // no slot for process 0: completes at once
    // Marked before the pointer is stored, because whoever holds the pointer may complete the
    // request from then on.
    IoMarkIrpPending(irp);
    g_cntmKept = irp;
    return static_cast<ULONG>(STATUS_PENDING);
}

class CounterModuleWait : public HostedDemo {};

TEST_F(CounterModuleWait, CompletesAtOnceWithNoDataOrStaysWithTheModule)
{
    Route(ioctl_row::CntmWait(IOCTL_CNTM_WAIT_NOTIFY, 8, CntmWaitHandler));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* block = static_cast<ULONG*>(app.Alloc(8));

    // A value the call would not produce, so the 0 expected below proves that the count was
    // written.
    ULONG_PTR returned = 99;
    EXPECT_EQ(app.Control(handle, IOCTL_CNTM_WAIT_NOTIFY, block, 8, block, 8, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 0u);
    // The handler saw 8, the size of the block, in Information, yet the caller got 0: the dispatch
    // has to reset it when it completes the request.
    EXPECT_EQ(g_cntmInformationSeen, 8u);

    // A nonzero first word sends the handler down its keeping branch; the call above took the
    // other one with the word still zero.
    block[0] = app.Id();
    auto wait = app.ControlAsync(handle, IOCTL_CNTM_WAIT_NOTIFY, block, 8, block, 8);
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING);
    ASSERT_NE(g_cntmKept, nullptr);
    // The test plays the module's part and completes the kept request, which the dispatch has left
    // alone.
    DevCompleteIrp(g_cntmKept, STATUS_SUCCESS, 0);
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    app.Close(handle);
}

}  // namespace
