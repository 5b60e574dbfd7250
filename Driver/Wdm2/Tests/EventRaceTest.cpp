// Event waits racing the interrupt's DPC: one thread waits, cancels and fetches round after
// round while another latches data-count interrupts on the board; each wait completes once,
// with success (the DPC took it) or cancelled (the cancel routine did), and the events the
// fetches return are never more than the interrupts. Runs under ThreadSanitizer; no step
// depends on timing.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "EventRequestBlocks2.h"

#include <atomic>
#include <thread>

namespace {

using namespace wdm2_test;

class EventRaceTest : public RequestTest {};

TEST_F(EventRaceTest, AWaitCancelledWhileTheDpcCompletesItCompletesOnce)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = BootAndOpen(deviceEntry);
    Caller& caller = At(0);
    ASSERT_EQ(caller.Register(), 0u);
    ASSERT_EQ(caller.Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{LONG(EVENT2_DATA_COUNT), 0}).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0}).status, 0u);
    auto& board = BoardOf<hw::PcieBoard>(i);

    constexpr int kRounds = 300;
    constexpr int kInterrupts = 600;
    std::atomic<bool> done{false};
    std::thread interrupts([&] {
        for (int n = 0; n < kInterrupts; ++n) (void)board.Interrupt(hw::CommandBlock::Unit::Ai, 1u << 25);
        done = true;
    });
    int succeeded = 0, cancelled = 0;
    LONG fetched = 0;
    auto* waitBlock = static_cast<EVENT_WAIT_REQUEST2*>(caller.Process().Alloc(sizeof(EVENT_WAIT_REQUEST2)));
    for (int round = 0; round < kRounds || !done; ++round) {
        auto wait = caller.Process().ControlAsync(caller.Handle(), IOCTL2_AI_WAIT_EVENT, waitBlock, sizeof *waitBlock,
                                                  waitBlock, sizeof *waitBlock);
        (void)wait->Cancel();
        ASSERT_TRUE(wait->Wait());
        if (wait->Status() == STATUS_SUCCESS) ++succeeded;
        else if (wait->Status() == STATUS_CANCELLED) ++cancelled;
        else ADD_FAILURE() << "status " << std::hex << wait->Status();
        auto fetch = std::make_unique<EVENT_FETCH_REQUEST2>();
        *fetch = caller.Send(IOCTL2_AI_FETCH_EVENT, *fetch);
        EXPECT_EQ(fetch->status, 0u);
        fetched += fetch->count;
    }
    interrupts.join();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    auto last = std::make_unique<EVENT_FETCH_REQUEST2>();
    *last = caller.Send(IOCTL2_AI_FETCH_EVENT, *last);
    fetched += last->count;
    EXPECT_GE(succeeded + cancelled, kRounds) << "every wait ended, each once";
    EXPECT_GE(fetched, 1);
    EXPECT_LE(fetched, kInterrupts) << "no event recorded twice";
    EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, nullptr);
}

}  // namespace
