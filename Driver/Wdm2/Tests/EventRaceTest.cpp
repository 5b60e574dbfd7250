// Event waits racing the interrupt's DPC: one thread waits, cancels and fetches round after
// round while another latches data-count interrupts on the board; each wait completes once,
// with success (the DPC took it) or cancelled (the cancel routine did), and the events the
// fetches return are never more than the interrupts. Runs under ThreadSanitizer; no step
// depends on timing.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "EventRequestBlocks2.h"

#include <atomic>
#include <random>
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

// A seeded soak: two processes start, stop, wait, cancel, fetch and change their event mask in
// orders fixed seeds draw, while a third thread latches analog-input sources (data count, end,
// errors) on the board; then both exit. Each request completes once (the checking mode would
// stop a second completion), nothing stays pending, and a later start still runs.
TEST_F(EventRaceTest, ProcessesAndTheBoardsInterruptsInAnyOrderEndEveryRequestOnce)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = BootAndOpen(deviceEntry, 2);
    ASSERT_EQ(At(0).Register(), 0u);
    ASSERT_EQ(At(1).Register(), 0u);
    auto& board = BoardOf<hw::PcieBoard>(i);
    std::atomic<bool> done{false};
    std::thread interrupts([&] {
        std::mt19937 draw(37);
        constexpr uint32_t kSources[] = {1u << 25, 1u << 5, 1u << 16, 1u << 25 | 1u << 24, 1u << 0};
        while (!done) (void)board.Interrupt(hw::CommandBlock::Unit::Ai, kSources[draw() % 5]);
    });
    std::vector<std::unique_ptr<kernel::Overlapped>> waits[2];
    auto run = [&](int n, unsigned seed) {
        Caller& caller = At(n);
        std::mt19937 draw(seed);
        for (int step = 0; step < 200; ++step) {
            switch (draw() % 7) {
            case 0: (void)caller.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0}); break;
            case 1: (void)caller.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0}); break;
            case 2:
            case 3: {
                const ULONG code = draw() % 2 != 0 ? IOCTL2_AI_WAIT_EVENT : IOCTL2_AI_WAIT_EVENT_2;
                auto* block = static_cast<EVENT_WAIT_REQUEST2*>(caller.Process().Alloc(sizeof(EVENT_WAIT_REQUEST2)));
                waits[n].push_back(caller.Process().ControlAsync(caller.Handle(), code, block, sizeof *block, block, sizeof *block));
                break;
            }
            case 4:
                if (!waits[n].empty()) (void)waits[n][draw() % waits[n].size()]->Cancel();
                break;
            case 5: {
                auto fetch = std::make_unique<EVENT_FETCH_REQUEST2>();
                (void)caller.Send(IOCTL2_AI_FETCH_EVENT, *fetch);
                break;
            }
            case 6: (void)caller.Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{LONG(draw() % 2 != 0 ? 0x200B2 : 0), 0}); break;
            }
        }
    };
    std::thread first(run, 0, 41u), second(run, 1, 43u);
    first.join();
    second.join();
    done = true;
    interrupts.join();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(At(0).Process().Exit(), 0u);
    EXPECT_EQ(At(1).Process().Exit(), 0u);
    for (auto& list : waits)
        for (auto& w : list) {
            ASSERT_TRUE(w->IsComplete());
            EXPECT_TRUE(w->Status() == STATUS_SUCCESS || w->Status() == STATUS_CANCELLED) << std::hex << w->Status();
        }
    EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, nullptr);
    EXPECT_EQ(Ext(i)->board.ai.aiEndIrp, nullptr);

    // The unit still works: a new caller starts and stops a run.
    Caller& third = AddCaller();
    ASSERT_EQ(third.Register(), 0u);
    (void)third.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0});
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(third.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
}

}  // namespace
