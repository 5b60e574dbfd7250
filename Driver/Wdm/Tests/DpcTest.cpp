// The DPC of the interrupt path on the demo device, with wait handlers that keep every wait
// pending: it completes each unit whose bit is set (counter and timer channels included), a bit
// set while no wait is stored completes the next wait at the next run, a bit the ISR sets while
// the DPC clears another is never lost, and a cancel racing the DPC's completion completes the
// request once.
#include "DispatchHarness.h"

#include "Interrupt.h"
#include "IoctlCodes.h"

#include <cstring>
#include <thread>

namespace {

using namespace dispatch_test;

template <typename Block>
ULONG KeepPending(PDEVICE_EXTENSION, Block*)
{
    return static_cast<ULONG>(STATUS_PENDING);
}

struct Slot {
    const char* name;
    ULONG code;
    USHORT channel;
    ULONG bit;
    ULONG blockBytes;
    size_t channelOffset;   // 0: the block has no channel
};

const Slot kSlots[] = {
    {"AI", IOCTL_AI_WAIT_EVENT, 0, 0x1, AI_REQUEST_SIZE, 0},
    {"AO", IOCTL_AO_WAIT_EVENT, 0, 0x100, AO_REQUEST_SIZE, 0},
    {"Counter0", IOCTL_CNT_WAIT_EVENT, 0, 0x10000, CNT_REQUEST_SIZE, offsetof(CNT_REQUEST, channel)},
    {"Counter1", IOCTL_CNT_WAIT_EVENT, 1, 0x20000, CNT_REQUEST_SIZE, offsetof(CNT_REQUEST, channel)},
    {"Timer0", IOCTL_TM_WAIT_EVENT, 0, 0x1000000, TM_REQUEST_SIZE, offsetof(TM_REQUEST, channel)},
    {"Timer1", IOCTL_TM_WAIT_EVENT, 1, 0x2000000, TM_REQUEST_SIZE, offsetof(TM_REQUEST, channel)},
};

class Dpc : public HostedDemo {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        Route(ioctl_row::AiWait(IOCTL_AI_WAIT_EVENT, KeepPending<AI_REQUEST>));
        Route(ioctl_row::AoWait(IOCTL_AO_WAIT_EVENT, KeepPending<AO_REQUEST>));
        Route(ioctl_row::CntWait(IOCTL_CNT_WAIT_EVENT, KeepPending<CNT_REQUEST>));
        Route(ioctl_row::TmWait(IOCTL_TM_WAIT_EVENT, KeepPending<TM_REQUEST>));
        app_ = std::make_unique<host::UserProcess>();
        handle_ = Open(*app_);
    }

    void TearDown() override
    {
        app_.reset();
        HostedDemo::TearDown();
    }

    std::unique_ptr<kernel::Overlapped> Wait(const Slot& slot)
    {
        auto* block = static_cast<UCHAR*>(app_->Alloc(slot.blockBytes));
        if (slot.channelOffset != 0) std::memcpy(block + slot.channelOffset, &slot.channel, 2);
        return app_->ControlAsync(handle_, slot.code, block, slot.blockBytes, block, slot.blockBytes);
    }

    void SetBits(ULONG bits) { InterlockedOr(reinterpret_cast<LONG volatile*>(&ext_->pendingEvents), LONG(bits)); }

    // The ISR's queuing of the DPC, and the wait until it has run.
    void RunDpc()
    {
        KeInsertQueueDpc(&ext_->dpc, nullptr, ext_);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }

    std::unique_ptr<host::UserProcess> app_;
    kernel::DeviceHandle handle_ = nullptr;
};

TEST_F(Dpc, CompletesEveryUnitWhoseBitIsSetAndLeavesTheOthersWaiting)
{
    std::vector<std::unique_ptr<kernel::Overlapped>> waits;
    for (const Slot& slot : kSlots) waits.push_back(Wait(slot));
    // Every other unit: AI, counter 0, timer 0.
    SetBits(kSlots[0].bit | kSlots[2].bit | kSlots[4].bit);
    RunDpc();
    for (size_t i = 0; i < std::size(kSlots); ++i) {
        EXPECT_EQ(waits[i]->IsComplete(), i % 2 == 0) << kSlots[i].name;
        if (i % 2 == 0) {
            EXPECT_EQ(waits[i]->Status(), STATUS_SUCCESS) << kSlots[i].name;
            EXPECT_EQ(waits[i]->Information(), 0u) << kSlots[i].name;
        }
    }
    EXPECT_EQ(ext_->pendingEvents, 0u);
    SetBits(kSlots[1].bit | kSlots[3].bit | kSlots[5].bit);
    RunDpc();
    for (size_t i = 0; i < std::size(kSlots); ++i) EXPECT_TRUE(waits[i]->Wait(5000)) << kSlots[i].name;
}

TEST_F(Dpc, ABitSetWhileNoWaitIsStoredCompletesTheNextWaitAtTheNextRun)
{
    for (const Slot& slot : kSlots) {
        SetBits(slot.bit);
        RunDpc();
        EXPECT_EQ(ext_->pendingEvents, slot.bit) << slot.name << ": kept for the next wait";
        auto wait = Wait(slot);
        EXPECT_FALSE(wait->IsComplete()) << slot.name;
        RunDpc();
        ASSERT_TRUE(wait->Wait(5000)) << slot.name;
        EXPECT_EQ(wait->Status(), STATUS_SUCCESS) << slot.name;
        EXPECT_EQ(ext_->pendingEvents, 0u) << slot.name;
    }
}

// The ISR sets the AO bit (as it would at device level) while the DPC completes the AI wait and
// clears the AI bit: the AO bit survives every round.
TEST_F(Dpc, ABitSetByTheIsrWhileTheDpcClearsAnotherIsNotLost)
{
    for (int round = 0; round < 300; ++round) {
        auto wait = Wait(kSlots[0]);
        SetBits(kSlots[0].bit);
        std::thread isr([&] { SetBits(kSlots[1].bit); });
        RunDpc();
        isr.join();
        ASSERT_TRUE(wait->Wait(5000));
        ASSERT_EQ(ext_->pendingEvents, kSlots[1].bit) << "round " << round;
        InterlockedAnd(reinterpret_cast<LONG volatile*>(&ext_->pendingEvents), ~LONG(kSlots[1].bit));
    }
}

TEST_F(Dpc, ACancelRacingTheDpcsCompletionCompletesTheWaitOnce)
{
    for (int round = 0; round < 200; ++round) {
        auto wait = Wait(kSlots[2]);
        SetBits(kSlots[2].bit);
        std::thread canceller([&] { wait->Cancel(); });
        RunDpc();
        canceller.join();
        ASSERT_TRUE(wait->Wait(5000));
        const NTSTATUS status = wait->Status();
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED) << status;
        ASSERT_EQ(ext_->cntEventIrp[0], nullptr);
        // A cancel leaves the bit; a completion cleared it.
        EXPECT_EQ(ext_->pendingEvents, status == STATUS_SUCCESS ? 0u : kSlots[2].bit);
        InterlockedAnd(reinterpret_cast<LONG volatile*>(&ext_->pendingEvents), 0);
    }
}

}  // namespace
