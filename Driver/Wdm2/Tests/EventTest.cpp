// Events of the second driver end to end, with the board's interrupt line connected: the waits
// and fetches of the four units by row and channel; a queued event completes the next wait at
// once, else the DPC completes it; a fetch empties the queue and an empty one leaves the count;
// the 257th event is dropped; a second wait ends the first; the end wait completes at the end
// of every run whatever the mask, with the unit idle and its interrupts masked, and the next
// start works; repetitions restart by the software pulse without a start trigger and wait on
// the board with one; in user-buffer mode the board memory reaches the caller's buffer
// through common buffer 0, with transfer-count events, and a filled buffer overflows once (FIFO
// memory stops, ring memory goes on); the reset empties the queues; the event settings.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "EventRequestBlocks2.h"

#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace wdm2_test;
using Unit = hw::CommandBlock::Unit;

constexpr ULONG kNotSupported = 20001;
constexpr LONG kUnchanged = -7;   // a fetch's count as the caller sends it

class EventTest : public RequestTest {
protected:
    size_t Open(host::DeviceSpec deviceEntry, bool interrupt = true)
    {
        if (interrupt) WithInterrupt(deviceEntry);
        callers_.clear();
        if (last_) host_->Remove(*last_);
        kernel::RegistryClear();
        const size_t i = BootAndOpen(deviceEntry);
        last_ = i;
        EXPECT_EQ(At(0).Register(), 0u);
        if (Device(i).board != nullptr) Commands(i);   // the demo device has none
        return i;
    }

    // A wait of the unit (AI, end, AO) or of a counter or timer channel, its block in this
    // caller's memory until it completes.
    std::unique_ptr<kernel::Overlapped> Wait(ULONG code, SHORT channel = 0)
    {
        const bool channelWait = code == IOCTL2_CNT_WAIT_EVENT || code == IOCTL2_TM_WAIT_EVENT;
        const ULONG bytes = channelWait ? sizeof(CHANNEL_WAIT_REQUEST2) : sizeof(EVENT_WAIT_REQUEST2);
        auto* block = static_cast<UCHAR*>(At(0).Process().Alloc(bytes));
        std::memset(block, 0xEE, bytes);
        if (channelWait) std::memcpy(block, &channel, sizeof channel);
        waitBlocks_.push_back(block);
        return At(0).Process().ControlAsync(At(0).Handle(), code, block, bytes, block, bytes);
    }
    // The status field of the last wait's block.
    ULONG WaitStatus(ULONG code) const
    {
        ULONG status;
        const bool channelWait = code == IOCTL2_CNT_WAIT_EVENT || code == IOCTL2_TM_WAIT_EVENT;
        std::memcpy(&status, waitBlocks_.back() + (channelWait ? 4 : 0), sizeof status);
        return status;
    }
    EVENT_FETCH_REQUEST2 Fetch(ULONG code = IOCTL2_AI_FETCH_EVENT)
    {
        auto r = std::make_unique<EVENT_FETCH_REQUEST2>();
        r->count = kUnchanged;
        r->status = 0xDEAD;
        return At(0).Send(code, *r);
    }
    CHANNEL_FETCH_REQUEST2 FetchChannel(ULONG code, SHORT channel)
    {
        auto r = std::make_unique<CHANNEL_FETCH_REQUEST2>();
        r->channel = channel;
        r->count = kUnchanged;
        r->status = 0xDEAD;
        return At(0).Send(code, *r);
    }
    ULONG Set(ULONG code, LONG value) { return At(0).Send(code, AI_V32_REQUEST2{value, 0xDEAD}).status; }
    ULONG Set16(ULONG code, USHORT value) { return At(0).Send(code, AI_V16_REQUEST2{value, 0, 0xDEAD}).status; }
    ULONG Start() { return At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status; }
    ULONG Stop() { return At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status; }
    ULONG Status()
    {
        const AI_V32_REQUEST2 r = At(0).Send(IOCTL2_AI_GET_STATUS, AI_V32_REQUEST2{0, 0xDEAD});
        EXPECT_EQ(r.status, 0u);
        return ULONG(r.value);
    }
    // Latches analog-input interrupt sources and waits until the interrupt and its DPC are done.
    bool Raise(size_t i, uint32_t bits)
    {
        const bool latched = BoardOf<hw::PcieBoard>(i).Interrupt(Unit::Ai, bits);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        return latched;
    }
    void Settle() { EXPECT_TRUE(kernel::SettleInterruptsAndDpcs()); }
    template <typename F>
    void InBlock(size_t i, F change)
    {
        Block(i, [&](hw::CommandBlock& b) {
            change(b);
            return 0;
        });
    }
    void Fill(size_t i, uint32_t samples)
    {
        InBlock(i, [&](hw::CommandBlock& b) { b.Store(hw::CommandBlock::kSampleCount, 4, samples); });
    }
    uint32_t Stored(size_t i, uint32_t offset)
    {
        return Block(i, [&](hw::CommandBlock& b) { return b.Stored(offset, 4); });
    }

    std::vector<UCHAR*> waitBlocks_;
    std::optional<size_t> last_;
};

// What a wait or fetch answers on a row, for a unit or channel: it pends (and a cancel ends it),
// or it completes at once with its status.
TEST_F(EventTest, EachWaitAndFetchAnswersByRowAndChannel)
{
    struct Case {
        const char* row;
        ULONG wait;
        ULONG fetch;
        SHORT channel;
        bool pends;
    };
    const Case cases[] = {
        {"BRD-152", IOCTL2_AI_WAIT_EVENT, IOCTL2_AI_FETCH_EVENT, 0, true},
        {"BRD-152", IOCTL2_AI_WAIT_EVENT_2, 0, 0, true},
        {"BRD-152", IOCTL2_AO_WAIT_EVENT, IOCTL2_AO_FETCH_EVENT, 0, true},
        {"BRD-152", IOCTL2_CNT_WAIT_EVENT, IOCTL2_CNT_FETCH_EVENT, 1, true},
        {"BRD-152", IOCTL2_CNT_WAIT_EVENT, IOCTL2_CNT_FETCH_EVENT, 2, false},
        {"BRD-152", IOCTL2_CNT_WAIT_EVENT, IOCTL2_CNT_FETCH_EVENT, -1, false},
        {"BRD-152", IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT, 1, true},
        {"BRD-152", IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT, 0x7FFF, false},
        {"BRD-152", IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT, SHORT(-32768), false},
        {"BRD-121", IOCTL2_AI_WAIT_EVENT, IOCTL2_AI_FETCH_EVENT, 0, true},
        {"BRD-121", IOCTL2_AI_WAIT_EVENT_2, 0, 0, true},
        {"BRD-121", IOCTL2_AO_WAIT_EVENT, IOCTL2_AO_FETCH_EVENT, 0, false},
        {"BRD-121", IOCTL2_CNT_WAIT_EVENT, IOCTL2_CNT_FETCH_EVENT, 0, false},
        {"BRD-121", IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT, 0, true},
        {"BRD-121", IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT, 1, false},   // one timer channel
        {"BRD-DEMO", IOCTL2_AI_WAIT_EVENT, IOCTL2_AI_FETCH_EVENT, 0, false},
        {"BRD-DEMO", IOCTL2_AI_WAIT_EVENT_2, 0, 0, false},
        {"BRD-DEMO", IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT, 0, false},
    };
    std::string opened;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " code " + std::to_string(c.wait) + " channel " + std::to_string(c.channel));
        if (opened != c.row) {
            const std::string row = c.row;
            Open(row == "BRD-152" ? PcieSpec() : row == "BRD-121" ? PortSpec() : DemoSpec(), row != "BRD-DEMO");
            opened = c.row;
        }
        const bool channelWait = c.wait == IOCTL2_CNT_WAIT_EVENT || c.wait == IOCTL2_TM_WAIT_EVENT;
        auto wait = Wait(c.wait, c.channel);
        Settle();
        if (c.pends) {
            EXPECT_FALSE(wait->IsComplete());
            EXPECT_TRUE(wait->Cancel());
            ASSERT_TRUE(wait->Wait());
            EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
            EXPECT_EQ(wait->Information(), 0u);
        } else {
            ASSERT_TRUE(wait->IsComplete());
            EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
            EXPECT_EQ(wait->Information(), channelWait ? 8u : 4u);
            EXPECT_EQ(WaitStatus(c.wait), kNotSupported);
        }
        if (c.fetch == 0) continue;
        // A fetch answers as its wait does; an empty queue leaves the count as sent.
        const ULONG expected = c.pends ? 0 : kNotSupported;
        if (channelWait) {
            const CHANNEL_FETCH_REQUEST2 r = FetchChannel(c.fetch, c.channel);
            EXPECT_EQ(r.status, expected);
            EXPECT_EQ(r.count, kUnchanged);
        } else {
            const EVENT_FETCH_REQUEST2 r = Fetch(c.fetch);
            EXPECT_EQ(r.status, expected);
            EXPECT_EQ(r.count, kUnchanged);
        }
    }
}

// Every channel number a counter or timer wait may carry, 0 to 0xFFFF: the wait pends for the
// row's channels (a cancel ends it) and completes at once with 20001 for every other; a fetch
// answers 0 for the same channels and 20001 around the edges of the range, leaving the count.
// Nothing is held afterwards.
TEST_F(EventTest, WaitsOfEveryChannelNumberAndFetchesAnswerWithoutHoldingAnything)
{
    Open(PcieSpec());
    struct Codes {
        ULONG wait, fetch;
    };
    // One block for every wait, each ended before the next is sent.
    auto* block = static_cast<CHANNEL_WAIT_REQUEST2*>(At(0).Process().Alloc(sizeof(CHANNEL_WAIT_REQUEST2)));
    for (const Codes c : {Codes{IOCTL2_CNT_WAIT_EVENT, IOCTL2_CNT_FETCH_EVENT}, Codes{IOCTL2_TM_WAIT_EVENT, IOCTL2_TM_FETCH_EVENT}}) {
        SCOPED_TRACE(c.wait);
        std::vector<ULONG> valid;
        for (ULONG n = 0; n <= 0xFFFF; ++n) {
            std::memset(block, 0xEE, sizeof *block);
            const auto channel = SHORT(USHORT(n));
            std::memcpy(block, &channel, sizeof channel);
            auto wait = At(0).Process().ControlAsync(At(0).Handle(), c.wait, block, sizeof *block, block, sizeof *block);
            if (!wait->IsComplete()) {
                valid.push_back(n);
                EXPECT_TRUE(wait->Cancel());
                ASSERT_TRUE(wait->Wait());
                EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
                continue;
            }
            ULONG status;
            std::memcpy(&status, reinterpret_cast<const UCHAR*>(block) + 4, sizeof status);
            ASSERT_EQ(status, kNotSupported) << n;
        }
        EXPECT_FALSE(valid.empty());
        EXPECT_LE(valid.size(), 8u);
        std::vector<ULONG> fetched = valid;
        for (ULONG n = 0; n < 16; ++n) fetched.insert(fetched.end(), {n, 0x7FF8 + n, 0xFFF0 + n});
        for (const ULONG n : fetched) {
            const CHANNEL_FETCH_REQUEST2 r = FetchChannel(c.fetch, SHORT(USHORT(n)));
            const bool isValid = std::find(valid.begin(), valid.end(), n) != valid.end();
            EXPECT_EQ(r.status, isValid ? 0u : kNotSupported) << n;
            EXPECT_EQ(r.count, kUnchanged) << n;
        }
    }
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
}

TEST_F(EventTest, AQueuedEventCompletesTheNextWaitAtOnceElseTheDpcCompletesIt)
{
    const size_t i = Open(PcieSpec());
    ASSERT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, 4), 0u);
    ASSERT_EQ(Set(IOCTL2_AI_SET_EVENT, EVENT2_DATA_COUNT), 0u);
    ASSERT_EQ(Start(), 0u);
    Fill(i, 4 * 600);

    // Pending first: the interrupt's DPC completes it.
    auto pending = Wait(IOCTL2_AI_WAIT_EVENT);
    Settle();
    EXPECT_FALSE(pending->IsComplete());
    EXPECT_TRUE(Raise(i, 1u << 25));
    ASSERT_TRUE(pending->Wait());
    EXPECT_EQ(pending->Status(), STATUS_SUCCESS);
    EXPECT_EQ(pending->Information(), 4u);
    EXPECT_EQ(WaitStatus(IOCTL2_AI_WAIT_EVENT), 0u);

    // Events still queued: the next wait completes at once and stores nothing.
    auto atOnce = Wait(IOCTL2_AI_WAIT_EVENT);
    ASSERT_TRUE(atOnce->IsComplete());
    EXPECT_EQ(atOnce->Status(), STATUS_SUCCESS);
    EXPECT_EQ(atOnce->Information(), 4u);
    EXPECT_EQ(Ext(i)->board.ai.aiEventIrp, nullptr);

    const EVENT_FETCH_REQUEST2 r = Fetch();
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.codes[0], EVENT2_DATA_COUNT);
    EXPECT_EQ(r.values[0], 600u) << "the sampling count in scans";
    EXPECT_NE(Status() & 0x10, 0u);
    EXPECT_EQ(Fetch().count, kUnchanged) << "the fetch emptied the queue";

    // A source the mask does not record appends nothing, and the wait stays.
    auto idle = Wait(IOCTL2_AI_WAIT_EVENT);
    EXPECT_TRUE(Raise(i, 1u << 16));
    EXPECT_FALSE(idle->IsComplete());
    EXPECT_NE(Status() & 0x20000, 0u) << "the error status changes without its event";
    EXPECT_TRUE(idle->Cancel());
    ASSERT_TRUE(idle->Wait());
    EXPECT_EQ(idle->Status(), STATUS_CANCELLED);
}

TEST_F(EventTest, TheQueueHoldsTwoHundredFiftySixEventsAndDropsTheNext)
{
    const size_t i = Open(PcieSpec());
    ASSERT_EQ(Set(IOCTL2_AI_SET_EVENT, EVENT2_DATA_COUNT), 0u);
    ASSERT_EQ(Start(), 0u);
    for (ULONG n = 1; n <= 257; ++n) {
        Fill(i, n);
        Raise(i, 1u << 25);
    }
    const EVENT_FETCH_REQUEST2 r = Fetch();
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.count, 256);
    EXPECT_EQ(r.values[0], 1u);
    EXPECT_EQ(r.values[255], 256u) << "the 257th was not recorded";
    Raise(i, 1u << 25);
    EXPECT_EQ(Fetch().count, 1) << "the emptied queue records again";
}

TEST_F(EventTest, ASecondWaitEndsTheFirstAndAnExitEndsTheSecond)
{
    Open(PcieSpec());
    for (ULONG code : {IOCTL2_AI_WAIT_EVENT, IOCTL2_AI_WAIT_EVENT_2, IOCTL2_TM_WAIT_EVENT}) {
        SCOPED_TRACE(code);
        auto first = Wait(code);
        auto second = Wait(code);
        ASSERT_TRUE(first->Wait());
        EXPECT_EQ(first->Status(), STATUS_CANCELLED);
        Settle();
        EXPECT_FALSE(second->IsComplete());
        EXPECT_TRUE(second->Cancel());
        ASSERT_TRUE(second->Wait());
        EXPECT_EQ(second->Status(), STATUS_CANCELLED);
    }
    // The process's end cancels what it left waiting; its handle closes after.
    auto left = Wait(IOCTL2_AI_WAIT_EVENT);
    EXPECT_EQ(At(0).Process().Exit(), 0u);
    ASSERT_TRUE(left->IsComplete());
    EXPECT_EQ(left->Status(), STATUS_CANCELLED);
}

TEST_F(EventTest, TheEndWaitCompletesAtTheEndOfEveryRunWhateverTheMask)
{
    for (ULONG mask : {0u, EVENT2_END}) {
        SCOPED_TRACE(mask);
        const size_t i = Open(PcieSpec());
        ASSERT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, 2), 0u);
        ASSERT_EQ(Set(IOCTL2_AI_SET_EVENT, LONG(mask)), 0u);
        Fill(i, 2 * 300);
        auto end = Wait(IOCTL2_AI_WAIT_EVENT_2);
        auto events = Wait(IOCTL2_AI_WAIT_EVENT);
        ASSERT_EQ(Start(), 0u);
        Commands(i);
        EXPECT_TRUE(Raise(i, 1u << 25));
        EXPECT_FALSE(end->IsComplete()) << "events do not end the end wait";

        // The stop ends the run on the board: its end interrupt.
        ASSERT_EQ(Stop(), 0u);
        Settle();
        ASSERT_TRUE(end->IsComplete());
        EXPECT_EQ(end->Status(), STATUS_SUCCESS);
        EXPECT_EQ(end->Information(), 4u);
        EXPECT_EQ(Status() & 3, 0u) << "neither running nor waiting for the trigger";
        const std::vector<Transaction> commands = Commands(i);
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands.front(), Cmd(0x1002));
        EXPECT_EQ(std::vector<Transaction>(commands.end() - 2, commands.end()), (std::vector<Transaction>{Cmd(1), Cmd(2)}))
            << "the unit's interrupts masked between commands 1 and 2";
        EXPECT_EQ(Stored(i, 0x6C), 0xFFFFFFFFu);
        EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.InterruptMask(Unit::Ai); }), 0xFFFFFFFFu);
        EXPECT_EQ(BoardOf<hw::PcieBoard>(i).MemRead(1, hw::PcieBoard::kInputEngineCommand, 2), 0u);
        if (mask == 0) {
            EXPECT_FALSE(events->IsComplete());
            EXPECT_EQ(Fetch().count, kUnchanged);
            EXPECT_TRUE(events->Cancel());
        } else {
            ASSERT_TRUE(events->Wait());
            const EVENT_FETCH_REQUEST2 r = Fetch();
            ASSERT_EQ(r.count, 1);
            EXPECT_EQ(r.codes[0], EVENT2_END);
            EXPECT_EQ(r.values[0], 300u);
        }
        ASSERT_TRUE(events->Wait());

        // Idle again: nothing starts by itself, and the next start works.
        EXPECT_FALSE(Raise(i, 1u << 25)) << "every source masked";
        EXPECT_EQ(Start(), 0u);
        EXPECT_EQ(Status() & 1, 1u);
        EXPECT_EQ(Stop(), 0u);
        Settle();
        EXPECT_EQ(Status() & 1, 0u);
    }
}

TEST_F(EventTest, RepetitionsRestartByThePulseWithoutAStartTriggerAndWaitOnTheBoardWithOne)
{
    for (bool trigger : {false, true}) {
        SCOPED_TRACE(trigger ? "start trigger" : "no start trigger");
        const size_t i = Open(PcieSpec());
        ASSERT_EQ(Set(IOCTL2_AI_SET_EVENT, EVENT2_REPEAT_END), 0u);   // also lets the repeat end through
        if (trigger) Ext(i)->board.ai.aiStartTrigger = 1;
        ASSERT_EQ(Start(), 0u);
        Commands(i);
        for (ULONG repetition = 1; repetition <= 3; ++repetition) {
            SCOPED_TRACE(repetition);
            InBlock(i, [&](hw::CommandBlock& b) {
                b.Store(hw::CommandBlock::kData, 4, repetition);   // 0x100D's answer
                b.Store(hw::CommandBlock::kStatus, 4, (b.Stored(hw::CommandBlock::kStatus, 4) & ~0x8u) |
                                                          (repetition == 2 ? 0x8u : 0));
            });
            if (trigger) {
                EXPECT_TRUE(Raise(i, 1u << 0));   // the trigger came: no longer waiting
                EXPECT_EQ(Status() & 2, 0u);
            }
            EXPECT_TRUE(Raise(i, 1u << 4));
            std::vector<Transaction> expected = {Cmd(0x100D)};
            if (!trigger) expected.insert(expected.end(), {Cmd(3, {0}, {384}), Cmd(5), Cmd(3, {0}, {0})});
            EXPECT_EQ(Commands(i), expected);
            // With a trigger the unit waits again only when the board says so (status bit 0x8).
            EXPECT_EQ(Status() & 2, trigger && repetition == 2 ? 2u : 0u);
        }
        const EVENT_FETCH_REQUEST2 r = Fetch();
        ASSERT_EQ(r.count, 3);
        for (ULONG k = 0; k < 3; ++k) {
            EXPECT_EQ(r.codes[k], EVENT2_REPEAT_END);
            EXPECT_EQ(r.values[k], k + 1);
        }
    }
}

// User-buffer mode on a memory row: the caller's buffer of Words 32-bit words, held by the
// direct request, filled from the board memory at each data-ready interrupt.
class UserBufferTest : public EventTest {
protected:
    size_t StartUserBuffer(ULONG words, USHORT memoryType, LONG events, LONG transferTimes = 500)
    {
        const size_t i = Open(PcieSpec());
        EXPECT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, 4), 0u);
        EXPECT_EQ(Set16(IOCTL2_AI_SET_TRANSFER_MODE, 1), 0u);
        EXPECT_EQ(Set16(IOCTL2_AI_SET_MEMORY_TYPE, memoryType), 0u);
        EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, events), 0u);
        EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, transferTimes), 0u);
        buffer_ = static_cast<ULONG*>(At(0).Process().Alloc((words + 16) * sizeof(ULONG)));
        std::memset(buffer_, 0x5A, (words + 16) * sizeof(ULONG));
        auto* block = static_cast<AI_ST_REQUEST2*>(At(0).Process().Alloc(sizeof(AI_ST_REQUEST2)));
        held_ = At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AI_BM_TRANSFER, block, sizeof *block, buffer_,
                                             words * sizeof(ULONG));
        EXPECT_FALSE(held_->IsComplete());
        EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_DATA, AI_TRANSFER_DATA_REQUEST2{words, 0, ULONGLONG(ULONG_PTR(buffer_)), 0, 0xDEAD})
                      .status,
                  0u);
        EXPECT_EQ(Start(), 0u);
        Commands(i);
        return i;
    }
    // The word the board memory's positions 2k and 2k + 1 make.
    static ULONG Word(uint64_t k)
    {
        return ULONG(hw::CommandBlock::MemoryWord(2 * k)) | ULONG(hw::CommandBlock::MemoryWord(2 * k + 1)) << 16;
    }
    void EndHeld()
    {
        Stop();
        Settle();
        EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(held_->Wait());
    }
    ULONG* buffer_ = nullptr;
    std::unique_ptr<kernel::Overlapped> held_;
};

TEST_F(UserBufferTest, DataReadyCopiesTheBoardMemoryIntoTheCallersBufferWithTransferCountEvents)
{
    const size_t i = StartUserBuffer(40'000, 1, EVENT2_TRANSFER_COUNT, 6'000);
    Fill(i, 10'000);   // two passes: 8,192 and 1,808 samples, whole scans of 4
    EXPECT_TRUE(Raise(i, 1u << 26));
    for (ULONG k = 0; k < 5'000; ++k) ASSERT_EQ(buffer_[k], Word(k)) << k;
    EXPECT_EQ(buffer_[5'000], 0x5A5A5A5Au);
    EXPECT_EQ(Fetch().count, kUnchanged) << "5,000 words counted, below 6,000";
    Fill(i, 4'000);
    EXPECT_TRUE(Raise(i, 1u << 26));
    for (ULONG k = 5'000; k < 7'000; ++k) ASSERT_EQ(buffer_[k], Word(k)) << k;
    const EVENT_FETCH_REQUEST2 r = Fetch();
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.codes[0], EVENT2_TRANSFER_COUNT);
    EXPECT_EQ(r.values[0], 7'000u) << "the buffer position";
    EXPECT_EQ(Ext(i)->board.ai.aiTransferEventCount, 1'000u) << "the remainder stays";
    // A fill that is not a whole scan moves the whole scans only.
    Fill(i, 6);
    EXPECT_TRUE(Raise(i, 1u << 26));
    EXPECT_EQ(buffer_[7'002], 0x5A5A5A5Au);
    EXPECT_EQ(buffer_[7'001], Word(7'001));
    EndHeld();
}

TEST_F(UserBufferTest, AFilledBufferOverflowsOnceFifoMemoryStopsAndRingMemoryGoesOn)
{
    for (USHORT memoryType : {USHORT(0), USHORT(1)}) {
        SCOPED_TRACE(memoryType == 0 ? "FIFO" : "ring");
        const size_t i = StartUserBuffer(1'000, memoryType, EVENT2_OVERFLOW);
        Fill(i, 2'400);   // 1,200 words into a buffer of 1,000
        EXPECT_TRUE(Raise(i, 1u << 26));
        const std::vector<Transaction> commands = Commands(i);
        const bool stopped = std::find(commands.begin(), commands.end(), Cmd(0x1002)) != commands.end();
        EXPECT_EQ(stopped, memoryType == 0);
        if (memoryType == 0) {
            for (ULONG k = 0; k < 1'000; ++k) ASSERT_EQ(buffer_[k], Word(k)) << k;
            EXPECT_EQ(Status() & 1, 0u) << "the stop ended the run";
        } else {
            for (ULONG k = 0; k < 200; ++k) ASSERT_EQ(buffer_[k], Word(1'000 + k)) << k;
            for (ULONG k = 200; k < 1'000; ++k) ASSERT_EQ(buffer_[k], Word(k)) << k;
        }
        EXPECT_EQ(buffer_[1'000], 0x5A5A5A5Au) << "never past the held buffer";
        if (memoryType == 1) {
            Fill(i, 800);
            EXPECT_TRUE(Raise(i, 1u << 26));
        }
        const EVENT_FETCH_REQUEST2 r = Fetch();
        ASSERT_EQ(r.count, 1) << "recorded once";
        EXPECT_EQ(r.codes[0], EVENT2_OVERFLOW);
        EXPECT_EQ(r.values[0], 0u) << "the buffer position as it wrapped";
        EXPECT_NE(Status() & 0x10000, 0u);
        EndHeld();
    }
}

TEST_F(UserBufferTest, AHeldBufferCancelledDuringARunIsNeverWrittenAgain)
{
    const size_t i = StartUserBuffer(4'000, 1, 0);
    Fill(i, 400);
    EXPECT_TRUE(Raise(i, 1u << 26));
    EXPECT_EQ(buffer_[199], Word(199));
    EXPECT_TRUE(held_->Cancel());
    ASSERT_TRUE(held_->Wait());
    EXPECT_EQ(held_->Status(), STATUS_CANCELLED);
    Fill(i, 400);
    EXPECT_TRUE(Raise(i, 1u << 26)) << "the run goes on";
    EXPECT_EQ(buffer_[200], 0x5A5A5A5Au) << "no copy reaches the released pages";
    ASSERT_EQ(Stop(), 0u);
    Settle();
    EXPECT_EQ(Start(), 21466u) << "no buffer held: the next user-buffer start refuses";
}

// The device's ends during a run with waits and the held buffer pending: every request
// completes once, and no source raises the line afterwards.
// Nothing a wait of a removed device waits for can come, and the removal waits for its handle's
// close, which comes only once no request of it pends: the removal ends every wait (it used to
// wait for ever), a surprise removal as well.
TEST_F(EventTest, ARemovalEndsEveryWaitSoTheHandleCanClose)
{
    for (const bool surprise : {false, true}) {
        SCOPED_TRACE(surprise ? "surprise removal" : "removal");
        const size_t i = Open(PcieSpec());
        std::vector<std::unique_ptr<kernel::Overlapped>> waits;
        for (ULONG code : {IOCTL2_AI_WAIT_EVENT, IOCTL2_AI_WAIT_EVENT_2, IOCTL2_AO_WAIT_EVENT, IOCTL2_CNT_WAIT_EVENT, IOCTL2_TM_WAIT_EVENT}) {
            waits.push_back(Wait(code));
            ASSERT_TRUE(waits.back() && !waits.back()->IsComplete()) << std::hex << code;
        }
        std::thread removal([&] {
            if (surprise) host_->SurpriseRemove(i);
            host_->Remove(i);
        });
        for (auto& wait : waits) {
            const bool ended = wait->Wait(10'000);
            if (!ended) wait->Cancel();   // so that the close, and the removal, can finish all the same
            EXPECT_TRUE(ended) << "the removal ended it";
            EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
        }
        EXPECT_EQ(At(0).Close(), STATUS_SUCCESS);
        removal.join();
        // After a surprise removal the last close sends the removal, from the thread that drops
        // the handle's last reference: that may be a moment after Close returns.
        for (int tries = 0; surprise && Device(i).state != host::DeviceState::Removed && tries < 5'000; ++tries) {
            if (host_->Remove(i) == STATUS_PENDING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(Device(i).state, host::DeviceState::Removed);
    }
}

TEST_F(UserBufferTest, SuspendRemovalAndTheLastCloseDuringARunEndEveryRequestOnce)
{
    for (const char* end : {"suspend", "surprise removal", "exit"}) {
        SCOPED_TRACE(end);
        callers_.clear();
        const size_t i = StartUserBuffer(2'000, 0, EVENT2_DATA_COUNT);
        auto wait = Wait(IOCTL2_AI_WAIT_EVENT);
        auto endWait = Wait(IOCTL2_AI_WAIT_EVENT_2);
        auto timer = Wait(IOCTL2_TM_WAIT_EVENT, 0);
        Settle();
        auto& board = BoardOf<hw::PcieBoard>(i);
        const std::string what = end;
        if (what == "suspend") {
            ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
            EXPECT_FALSE(board.Interrupt(Unit::Ai, 1u << 26)) << "the unit's sources masked in D3";
            EXPECT_FALSE(board.Irq().IsAsserted());
            ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
        } else if (what == "surprise removal") {
            ASSERT_EQ(host_->SurpriseRemove(i), STATUS_SUCCESS);
        }
        EXPECT_EQ(At(0).Process().Exit(), 0u) << "every request completed";
        for (auto* request : {&wait, &endWait, &timer, &held_}) {
            ASSERT_TRUE((*request)->IsComplete());
            EXPECT_TRUE((*request)->Status() == STATUS_CANCELLED || (*request)->Status() == STATUS_SUCCESS);
        }
        Settle();
        if (what != "surprise removal") {
            EXPECT_FALSE(board.Interrupt(Unit::Ai, 1u << 26)) << "the last close masked the unit";
            EXPECT_FALSE(board.Irq().IsAsserted());
        }
        EXPECT_EQ(buffer_[0], 0x5A5A5A5Au) << "nothing was copied";
        callers_.clear();
        last_.reset();
        host_->Remove(i);
    }
}

TEST_F(EventTest, TheResetEmptiesEveryQueueMaskAndStatusAndLeavesTheWaits)
{
    const size_t i = Open(PcieSpec());
    ASSERT_EQ(Set(IOCTL2_AI_SET_EVENT, EVENT2_DATA_COUNT | EVENT2_END), 0u);
    ASSERT_EQ(Start(), 0u);
    Raise(i, 1u << 25);
    ASSERT_EQ(Stop(), 0u);
    Settle();   // the run's end: its event queued too
    auto end = Wait(IOCTL2_AI_WAIT_EVENT_2);
    auto timer = Wait(IOCTL2_TM_WAIT_EVENT, 1);
    EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{0xDEAD}).status, 0u);
    EXPECT_EQ(Fetch().count, kUnchanged);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_EVENT, AI_V32_REQUEST2{-1, 0xDEAD}).value, 0);
    const BOARD_STATE2& b = Ext(i)->board;
    EXPECT_EQ(b.ao.aoEventMask | b.cnt.cntEventMask[0] | b.cnt.cntEventMask[1] | b.tm.tmEventMask[0] | b.tm.tmEventMask[1], 0u);
    EXPECT_EQ(b.ai.aiStatus, 0u);
    EXPECT_EQ(b.ai.aiEndIrp != nullptr && b.tm.tmEventIrp[1] != nullptr, true) << "the waits stay";
    EXPECT_TRUE(end->Cancel());
    EXPECT_TRUE(timer->Cancel());
    ASSERT_TRUE(end->Wait());
    ASSERT_TRUE(timer->Wait());
}

TEST_F(EventTest, TheEventSettingsCheckTheirRowStateAndValue)
{
    const size_t i = Open(PcieSpec(), false);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, 0x1), 21380u) << "no allowed bit";
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, 0x21), 0u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_EVENT, AI_V32_REQUEST2{0, 0xDEAD}).value, 0x21) << "other bits kept with an allowed one";
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, 0), 0u);

    ASSERT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, 3), 0u);
    Commands(i);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, 1), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x6010, {0}, {1}), Cmd(0x6011, {0, 0})}));
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, 10), 0u);
    EXPECT_EQ(Commands(i).back(), Cmd(0x6011, {0, 27}));
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_EVENT_SAMPLING_TIMES, AI_V32_REQUEST2{0, 0xDEAD}).value, 10);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, 77), 0u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_EVENT_TRANSFER_TIMES, AI_V32_REQUEST2{0, 0xDEAD}).value, 77);

    ASSERT_EQ(Start(), 0u);
    for (ULONG code : {IOCTL2_AI_SET_EVENT, IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, IOCTL2_AI_SET_EVENT_TRANSFER_TIMES})
        EXPECT_EQ(Set(code, 0x20), 20002u) << code;

    // BRD-135 records a third error condition and has no transfer-count threshold.
    Open(PcieSpec(u"BRD-135", 0x9663), false);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, 0x80000), 0u);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, 5), kNotSupported);
    Open(PcieSpec(), false);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, 0x80000), 21380u);

    // The port board writes the threshold to its bus-master channel 1, when the register takes it.
    const size_t port = Open(PortSpec(), false);
    auto& board = BoardOf<hw::PortBoard>(port);
    EXPECT_EQ(board.EngineRegister(0x0C, 4), 500u) << "the reset's default";
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, 1234), 0u);
    EXPECT_EQ(board.EngineRegister(0x0C, 4), 1234u);
    for (LONG ignored : {0, 0x1000000, -1}) {
        EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, ignored), 0u);
        EXPECT_EQ(board.EngineRegister(0x0C, 4), 1234u);
        EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_EVENT_TRANSFER_TIMES, AI_V32_REQUEST2{0, 0xDEAD}).value, ignored);
    }
    Open(DemoSpec(), false);
    EXPECT_EQ(Set(IOCTL2_AI_SET_EVENT, 0x20), kNotSupported);
}

}  // namespace
