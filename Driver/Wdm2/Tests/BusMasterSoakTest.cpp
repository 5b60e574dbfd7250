// Seeded soaks on the two bus-master rows (BRD-120's own engine, BRD-121's module): two
// processes hand buffers over, start, stop, release, cancel, wait and fetch in orders fixed
// seeds draw, while a board thread moves samples and raises the interrupts; then both exit.
// Each request completes once (the checking mode stops a second completion and reports a
// board write into a released page), nothing stays held, and a later caller's run moves data.
// Under ThreadSanitizer it also checks that the start, transfer and release requests touch the
// state the interrupt service shares (the module's channel fields, the running bit, the buffer
// and memory sizes, the mapped list) only synchronised with it.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "BusMaster2.h"
#include "EventRequestBlocks2.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace wdm2_test;

struct SoakRow {
    const char* name;
    bool port;   // BRD-121's module, else BRD-120
};

class BusMasterSoak : public RequestTest, public ::testing::WithParamInterface<SoakRow> {
protected:
    static constexpr ULONG kSoakItems = 2048;   // two pages of 32-bit items
    host::DeviceSpec SoakSpec()
    {
        host::DeviceSpec d = GetParam().port ? PortSpec() : PcieSpec(u"BRD-120", 0x9603);
        WithInterrupt(d);
        return d;
    }
    // A new buffer of the caller held by its direct request, then recorded as the transfer.
    std::unique_ptr<kernel::Overlapped> HoldSoakBuffer(Caller& caller, ULONG** buffer)
    {
        auto* memory = static_cast<ULONG*>(caller.Process().Alloc(kSoakItems * 4));
        std::memset(memory, 0x5A, kSoakItems * 4);
        *buffer = memory;
        auto* block = static_cast<AI_ST_REQUEST2*>(caller.Process().Alloc(sizeof(AI_ST_REQUEST2)));
        auto held = caller.Process().ControlAsync(caller.Handle(), IOCTL2_AI_BM_TRANSFER, block, sizeof *block, memory,
                                                  kSoakItems * 4);
        (void)caller.Send(IOCTL2_AI_SET_TRANSFER_DATA,
                          AI_TRANSFER_DATA_REQUEST2{kSoakItems, 0, ULONGLONG(ULONG_PTR(memory)), 0, 0});
        return held;
    }
    // One step of the board: samples waiting and the data-ready interrupt (BRD-120), or the
    // module's engine moving words while its channel runs (BRD-121).
    void MoveSamples(size_t i, uint32_t samples)
    {
        if (GetParam().port) {
            (void)BoardOf<hw::PortBoard>(i).Acquire(samples);
            return;
        }
        Block(i, [&](hw::CommandBlock& b) {
            b.Store(hw::CommandBlock::kSampleCount, 4, samples);
            return 0;
        });
        (void)BoardOf<hw::PcieBoard>(i).Interrupt(hw::CommandBlock::Unit::Ai, 1u << 26);
    }
};

TEST_P(BusMasterSoak, ProcessesRunsAndTheBoardInAnyOrderEndEveryRequestOnce)
{
    const size_t i = BootAndOpen(SoakSpec(), 2);
    for (size_t n = 0; n < 2; ++n) ASSERT_EQ(At(n).Register(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{0x10120, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, AI_V32_REQUEST2{500, 0xDEAD}).status, 0u);

    std::atomic<bool> done{false};
    std::thread board([&] {
        std::mt19937 draw(371);
        while (!done) MoveSamples(i, 512 * (1 + draw() % 3));
    });
    std::vector<std::unique_ptr<kernel::Overlapped>> requests[2];
    auto run = [&](int n, unsigned seed) {
        Caller& caller = At(n);
        std::mt19937 draw(seed);
        for (int step = 0; step < 150; ++step) {
            switch (draw() % 8) {
            case 0: {
                ULONG* buffer = nullptr;
                requests[n].push_back(HoldSoakBuffer(caller, &buffer));
                break;
            }
            case 1: (void)caller.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0}); break;
            case 2: (void)caller.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0}); break;
            case 3: (void)caller.Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0}); break;
            case 4:
                if (!requests[n].empty()) (void)requests[n][draw() % requests[n].size()]->Cancel();
                break;
            case 5: {
                auto* block = static_cast<EVENT_WAIT_REQUEST2*>(caller.Process().Alloc(sizeof(EVENT_WAIT_REQUEST2)));
                requests[n].push_back(
                    caller.Process().ControlAsync(caller.Handle(), IOCTL2_AI_WAIT_EVENT, block, sizeof *block, block, sizeof *block));
                break;
            }
            case 6: {
                auto fetch = std::make_unique<EVENT_FETCH_REQUEST2>();
                (void)caller.Send(IOCTL2_AI_FETCH_EVENT, *fetch);
                break;
            }
            case 7:   // the same size again: refused while a run goes on
                (void)caller.Send(IOCTL2_AI_SET_MEMORY_SIZE, AI_V32_REQUEST2{LONG(4 * kSoakItems), 0});
                std::this_thread::yield();
                break;
            }
        }
    };
    std::thread first(run, 0, 3701u), second(run, 1, 3703u);
    first.join();
    second.join();
    done = true;
    board.join();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(At(0).Process().Exit(), 0u);
    EXPECT_EQ(At(1).Process().Exit(), 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    for (auto& list : requests)
        for (auto& r : list) EXPECT_TRUE(r->Wait()) << "every request ended by the exit at the latest";
    EXPECT_EQ(Ext(i)->board.ai.aiDirectIrp, nullptr);
    EXPECT_EQ(Ext(i)->board.bm.channel1.irp, nullptr);
    EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, nullptr);

    // A later caller's run still moves the board's samples into its buffer.
    Caller& third = AddCaller();
    ASSERT_EQ(third.Register(), 0u);
    (void)third.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0});
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ULONG* buffer = nullptr;
    auto held = HoldSoakBuffer(third, &buffer);
    ASSERT_FALSE(held->IsComplete());
    ASSERT_EQ(third.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    MoveSamples(i, 512);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(third.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(third.Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(held->Wait());
    EXPECT_EQ(held->Status(), STATUS_SUCCESS);
    EXPECT_NE(buffer[0], 0x5A5A5A5Au) << "the run wrote the new buffer";
}

std::string SoakRowName(const ::testing::TestParamInfo<SoakRow>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, BusMasterSoak, ::testing::Values(SoakRow{"Brd120", false}, SoakRow{"Brd121", true}),
                         SoakRowName);

}  // namespace
