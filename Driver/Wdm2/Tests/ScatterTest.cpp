// BRD-120 end to end, with its interrupt line: the list over the caller's scattered pages; a
// data-ready interrupt with 511 samples waiting moves nothing, with 512 the driver writes one
// descriptor (board address, host address through an address window, 2k bytes, last) and the
// board's engine follows it; the transfer interrupt's accounting raises the transfer-count
// events and, once the buffer wrapped, the overflow once; the end moves what the board still
// reports; the caller's pages hold the board's signal in order across pages and wraps once the
// transfer ends; a list that does not cover the buffer is refused at start.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "EventRequestBlocks2.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace wdm2_test;
using Unit = hw::CommandBlock::Unit;

constexpr ULONG kWords = 4096;   // four pages: 8,192 samples

class ScatterTest : public RequestTest {
protected:
    size_t Open(USHORT memoryType, LONG events, LONG transferTimes)
    {
        host::DeviceSpec deviceEntry = PcieSpec(u"BRD-120", 0x9603);
        WithInterrupt(deviceEntry);
        const size_t i = BootAndOpen(deviceEntry);
        EXPECT_EQ(At(0).Register(), 0u);
        EXPECT_EQ(Set16(IOCTL2_AI_SET_TRANSFER_MODE, 1), 0u);
        EXPECT_EQ(Set16(IOCTL2_AI_SET_MEMORY_TYPE, memoryType), 0u);
        EXPECT_EQ(Set32(IOCTL2_AI_SET_EVENT, events), 0u);
        EXPECT_EQ(Set32(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, transferTimes), 0u);
        Hold(kWords);
        return i;
    }
    // Holds the transfer request over a new buffer of `words` 32-bit words that starts `offset`
    // bytes past a page start (its pages filled with 0x5A).
    void Hold(ULONG words, ULONG offset = 0)
    {
        auto* base = static_cast<uint8_t*>(At(0).Process().Alloc(words * 4 + 2 * 4096));
        std::memset(base, 0x5A, words * 4 + 2 * 4096);
        auto* block = static_cast<AI_ST_REQUEST2*>(At(0).Process().Alloc(sizeof(AI_ST_REQUEST2)));
        buffer_ = reinterpret_cast<USHORT*>(base + offset);
        held_ = At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AI_BM_TRANSFER, block, sizeof *block, buffer_, words * 4);
        ASSERT_FALSE(held_->IsComplete());
    }
    // Cancels the held transfer request and waits for it.
    void Release()
    {
        ASSERT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(held_->Wait());
    }
    // The words the engine has moved, as the board counts them.
    uint32_t MovedWords(size_t i)
    {
        return Block(i, [](hw::CommandBlock& b) { return b.Stored(hw::PcieBoard::kHardwareCount, 4); });
    }
    ULONG Set16(ULONG code, USHORT value) { return At(0).Send(code, AI_V16_REQUEST2{value, 0, 0xDEAD}).status; }
    ULONG Set32(ULONG code, LONG value) { return At(0).Send(code, AI_V32_REQUEST2{value, 0xDEAD}).status; }
    ULONG SetTransferData(ULONG words)
    {
        return At(0)
            .Send(IOCTL2_AI_SET_TRANSFER_DATA, AI_TRANSFER_DATA_REQUEST2{words, 0, ULONGLONG(ULONG_PTR(buffer_)), 0, 0xDEAD})
            .status;
    }
    ULONG Start() { return At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status; }
    void DataReady(size_t i, uint32_t fill)
    {
        Block(i, [&](hw::CommandBlock& b) {
            b.Store(hw::CommandBlock::kSampleCount, 4, fill);
            return 0;
        });
        (void)BoardOf<hw::PcieBoard>(i).Interrupt(Unit::Ai, 1u << 26);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    // Stops the run with nothing more on the board for its end to move (no data, no count) and
    // lets the held request go.
    void EndTheRunAndRelease(size_t i)
    {
        Block(i, [](hw::CommandBlock& b) {
            b.Store(hw::CommandBlock::kData, 4, 0);
            b.Store(hw::CommandBlock::kSampleCount, 4, 0);
            return 0;
        });
        ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        ASSERT_NO_FATAL_FAILURE(Release());
    }
    uint32_t Engine(size_t i, uint32_t offset) { return BoardOf<hw::PcieBoard>(i).MemRead(1, offset, 4); }
    EVENT_FETCH_REQUEST2 Fetch()
    {
        auto r = std::make_unique<EVENT_FETCH_REQUEST2>();
        r->count = -7;
        return At(0).Send(IOCTL2_AI_FETCH_EVENT, *r);
    }
    USHORT* buffer_ = nullptr;
    std::unique_ptr<kernel::Overlapped> held_;
};

TEST_F(ScatterTest, DescriptorsMoveTheBoardMemoryIntoTheCallersPagesInOrder)
{
    const size_t i = Open(1, EVENT2_TRANSFER_COUNT | EVENT2_OVERFLOW | EVENT2_END, 1000);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    ASSERT_EQ(ai.aiSgCount, 4u) << "one entry per page";
    for (ULONG k = 0; k < 4; ++k) EXPECT_EQ(ai.aiSgList[k].length, 4096u);
    ASSERT_EQ(Start(), 0u);

    DataReady(i, 511);
    EXPECT_EQ(Engine(i, 0x6000040 + 0x08), 0u) << "511 samples: no descriptor";
    EXPECT_EQ(MovedWords(i), 0u);

    DataReady(i, 700);   // 512 of them move
    EXPECT_EQ(Engine(i, 0x6000040 + 0x00), 0x7000000u);
    const uint32_t host = Engine(i, 0x6000040 + 0x04);
    EXPECT_EQ(host / 4096, 0u) << "address window 0";
    EXPECT_EQ(host % 4096, ai.aiSgList[0].addressLow % 4096);
    EXPECT_EQ(Engine(i, 0x6000040 + 0x08), 1024u);
    EXPECT_EQ(Engine(i, 0x6000040 + 0x0C), 0x6000000u) << "the last points nowhere";
    EXPECT_EQ(Engine(i, 0x6000040 + 0x3C), 0x40004000u);
    EXPECT_EQ(BoardOf<hw::PcieBoard>(i).AddressWindowTarget(0),
              (ULONGLONG(ai.aiSgList[0].addressHigh) << 32) | (ai.aiSgList[0].addressLow & ~0xFFFu));
    EXPECT_EQ(MovedWords(i), 256u);
    EXPECT_EQ(ai.aiTransferTotal, 512u) << "the transfer interrupt's accounting";

    // Seventeen moves in all: the buffer fills and wraps once (ring memory goes on).
    for (int move = 2; move <= 17; ++move) DataReady(i, 512);
    EXPECT_EQ(ai.aiDescriptorOffset, 0x40u + 17 * 0x40u);
    EXPECT_EQ(ai.aiWindowOffset, 17 * 8u);
    const EVENT_FETCH_REQUEST2 r = Fetch();
    ULONG transferEvents = 0, overflows = 0;
    for (LONG k = 0; k < r.count; ++k) {
        if (r.codes[k] == EVENT2_TRANSFER_COUNT) ++transferEvents;
        if (r.codes[k] == EVENT2_OVERFLOW) ++overflows;
    }
    EXPECT_EQ(transferEvents, 4u) << "every 1,000 words of 17 × 256";
    EXPECT_EQ(overflows, 1u);

    // The end moves what the board still reports, then the transfer ends and the pages hold it.
    Block(i, [](hw::CommandBlock& b) {
        b.Store(hw::CommandBlock::kData, 4, 512);   // 0x6016: samples still to move
        b.Store(hw::CommandBlock::kSampleCount, 4, 512);
        return 0;
    });
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 1, 0u);
    ASSERT_NO_FATAL_FAILURE(Release());
    // 18 moves of 512 samples: positions 0 to 9,215; the second lap overwrote the first 1,024.
    for (ULONG k = 0; k < 2 * kWords; ++k) {
        const uint64_t position = k < 1024 ? 8192 + k : k;
        ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(position)) << k;
    }
    EXPECT_EQ(buffer_[2 * kWords], 0x5A5Au) << "nothing past the buffer";
}

// A move ends at the end of a page of the caller's list; the board raises data-ready again
// while 512 samples still wait, so one raise moves everything the steps take, page by page, and
// the fill drops by what the engine took.
TEST_F(ScatterTest, OneDataReadyMovesWhatWaitsAcrossPageEnds)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    ASSERT_EQ(Start(), 0u);
    DataReady(i, 8092);   // 2,048 + 2,048 + 2,048 + 1,536 move; 412 stay
    EXPECT_EQ(MovedWords(i), 3840u);
    EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.Stored(hw::CommandBlock::kSampleCount, 4); }), 412u);
    EXPECT_EQ(Ext(i)->board.ai.aiTransferTotal, 7680u);
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    for (ULONG k = 0; k < 7680; ++k) ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(k)) << k;
}

// A run whose end leaves one sample the engine cannot move (less than a scan's descriptor): a
// FIFO run that has not wrapped gets it from the processor's read of the board memory, and it
// must still be in the caller's pages once the transfer's flush copied the bounce pages over
// them; a ring run leaves it. (The flush copies the bounce pages whole: past the moved samples
// the pages hold what the bounce pages held.)
class SingleSampleTest : public ScatterTest {
protected:
    void RunWithOneSampleLeft(USHORT memoryType)
    {
        const size_t i = Open(memoryType, EVENT2_TRANSFER_COUNT | EVENT2_END, 1000);
        ASSERT_EQ(SetTransferData(kWords), 0u);
        ASSERT_EQ(Start(), 0u);
        DataReady(i, 512);
        Block(i, [](hw::CommandBlock& b) {
            b.Store(hw::CommandBlock::kData, 4, 0);          // 0x6016: no pass left for the engine
            b.Store(hw::CommandBlock::kSampleCount, 4, 1);   // and one sample in the board memory
            return 0;
        });
        ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Ext(i)->board.ai.aiTransferTotal, memoryType == 0 ? 513u : 512u) << "the processor's sample counted";
        ASSERT_NO_FATAL_FAILURE(Release());
        for (ULONG k = 0; k < 512; ++k) ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(k)) << k;
        EXPECT_EQ(Ext(i)->board.ai.aiSampleKept, 0) << "stored once";
    }
};

TEST_F(SingleSampleTest, AFifoRunsLastSingleSampleIsStoredAfterTheFlush)
{
    RunWithOneSampleLeft(0);
    EXPECT_EQ(buffer_[512], hw::CommandBlock::MemoryWord(512));
}

TEST_F(SingleSampleTest, ARingRunLeavesTheSingleSampleOnTheBoard)
{
    RunWithOneSampleLeft(1);
    EXPECT_NE(buffer_[512], hw::CommandBlock::MemoryWord(512));
}

TEST_F(ScatterTest, AListThatDoesNotCoverTheBufferIsRefusedAtStart)
{
    Open(0, 0, 500);
    ASSERT_EQ(SetTransferData(kWords + 1), 0u) << "one word more than the held request";
    EXPECT_EQ(Start(), 21461u);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    EXPECT_EQ(Start(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ASSERT_NO_FATAL_FAILURE(Release());
}

// The list's table cannot be allocated at the set-up: nothing was mapped over the pages, so
// the release flushes nothing (a flush follows a mapped transfer); a start answers that no list
// covers the buffer, and the next hold's set-up builds its list and runs.
TEST_F(ScatterTest, AListWhoseTableCouldNotBeAllocatedLeavesNothingToFlushAndTheNextSetUpRuns)
{
    const size_t i = Open(0, 0, 500);
    const AI_STATE2& ai = Ext(i)->board.ai;
    kernel::FailNext(kernel::Fault::PoolAllocation, 1);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    EXPECT_EQ(ai.aiSgList, nullptr);
    EXPECT_EQ(Start(), 21461u);
    ASSERT_NO_FATAL_FAILURE(Release());
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());

    ASSERT_NO_FATAL_FAILURE(Hold(kWords));
    ASSERT_EQ(SetTransferData(kWords), 0u);
    EXPECT_EQ(ai.aiSgCount, 4u);
    EXPECT_EQ(Start(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ASSERT_NO_FATAL_FAILURE(Release());
}

// A transfer set-up during a run is refused and leaves the run's buffer and list alone: the
// next data-ready still moves into them; after the stop the set-up is taken again.
TEST_F(ScatterTest, ATransferSetUpDuringARunIsRefusedAndTheRunKeepsItsBuffer)
{
    const size_t i = Open(1, 0, 500);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(SetTransferData(kWords / 2), 21983u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    EXPECT_EQ(ai.aiUserBufferSize, kWords);
    EXPECT_NE(ai.aiMapMdl, nullptr);
    DataReady(i, 512);
    EXPECT_EQ(MovedWords(i), 256u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(SetTransferData(kWords / 2), 0u);
    EXPECT_EQ(ai.aiUserBufferSize, kWords / 2);
    ASSERT_NO_FATAL_FAILURE(Release());
    EXPECT_EQ(ai.aiMapMdl, nullptr) << "the release takes the list away from the interrupt";
}

// The list is cut at the buffer size of its set-up and the run's walk wraps at the buffer size:
// a memory size between the set-up and the start, smaller or larger, is refused while the list
// is held, and the run moves into the list's pages at their places, never before or past them.
// Once the transfer is released the size is taken.
class HeldListTest : public ScatterTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(HeldListTest, AMemorySizeIsRefusedAndTheRunStaysInTheList)
{
    const LONG bytes = GetParam();
    const size_t i = Open(1, 0, 1000);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    EXPECT_EQ(Set32(IOCTL2_AI_SET_MEMORY_SIZE, bytes), 20002u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    EXPECT_EQ(ai.aiUserBufferSize, kWords);
    ASSERT_EQ(Start(), 0u);
    for (int move = 0; move < 17; ++move) DataReady(i, 512);   // a lap and one move more
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    for (ULONG k = 0; k < 2 * kWords; ++k) {
        const uint64_t position = k < 512 ? 2 * kWords + k : k;
        ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(position)) << k;
    }
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
    EXPECT_EQ(Set32(IOCTL2_AI_SET_MEMORY_SIZE, bytes), 0u) << "no list held";
    EXPECT_EQ(ai.aiUserBufferSize, ULONG(bytes) / 4);
}

INSTANTIATE_TEST_SUITE_P(SmallerAndLarger, HeldListTest, ::testing::Values(12000, 20000));

// A run whose caller buffer starts two bytes before a page end and scans four channels (two
// words a scan): the first piece of its list holds one sample, less than a scan and not a whole
// 32-bit word, so a data-ready builds no descriptor. The engine is not started then: the
// slot it would follow still holds the previous run's descriptor, whose address window points
// at that run's pages, released with its request.
TEST_F(ScatterTest, ADataReadyThatBuildsNoDescriptorLeavesTheLastRunsDescriptorUnfollowed)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, 4), 0u);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    ASSERT_EQ(Start(), 0u);
    DataReady(i, 512);   // one descriptor at the first slot, through window 0
    ASSERT_EQ(Engine(i, 0x6000040 + 0x08), 1024u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ASSERT_NO_FATAL_FAILURE(Release());
    const std::vector<USHORT> first(buffer_, buffer_ + 2 * kWords);

    // The next hold: two bytes on a first page, then the rest on the pages after it.
    USHORT* const firstBuffer = buffer_;
    ASSERT_NO_FATAL_FAILURE(Hold(kWords, 4094));
    ASSERT_EQ(SetTransferData(kWords), 0u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    ASSERT_GE(ai.aiSgCount, 2u);
    ASSERT_EQ(ai.aiSgList[0].length, 2u);
    ASSERT_EQ(Start(), 0u);
    const uint32_t before = MovedWords(i);
    DataReady(i, 512);
    EXPECT_EQ(MovedWords(i), before) << "no engine pass";
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), firstBuffer)) << "the released pages stay as they were";

    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ASSERT_NO_FATAL_FAILURE(Release());
}

// A held request cancelled during a run, then the board leaves the bus: the list's map
// registers, kept for the transfer's end when the request went, are freed as the board retires,
// before the adapter is put; nothing is written into the pages after the cancel.
TEST_F(ScatterTest, ARequestCancelledDuringARunThenASurpriseRemovalLeavesNothingBehind)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    ASSERT_EQ(Start(), 0u);
    DataReady(i, 512);
    EXPECT_TRUE(held_->Cancel());
    ASSERT_TRUE(held_->Wait());
    EXPECT_EQ(held_->Status(), STATUS_CANCELLED);
    EXPECT_EQ(buffer_[511], hw::CommandBlock::MemoryWord(511)) << "what the board wrote reached the pages";
    const AI_STATE2& ai = Ext(i)->board.ai;
    EXPECT_NE(ai.aiMapRegisterBase, nullptr) << "kept for the transfer's end";
    const std::vector<USHORT> before(buffer_, buffer_ + 2 * kWords);
    DataReady(i, 512);   // the board goes on: no descriptor reaches the released pages
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer_));

    ASSERT_EQ(host_->SurpriseRemove(i), STATUS_SUCCESS);
    EXPECT_EQ(ai.aiMapRegisterBase, nullptr) << "freed as the board retired";
    callers_.clear();
    host_->Remove(i);
    const auto left = kernel::OutstandingIoResources();
    EXPECT_EQ(left.adapters, 0u);
    EXPECT_EQ(left.lockedMdls, 0u);
}

// Where the caller's buffer starts, from a page's start: the engine moves 16-bit samples, so a
// buffer at an odd address (its pieces of odd length) gets no list and a start refuses it; the
// run that follows with a new hold moves data. Any even start runs as before.
struct ScatterStart {
    ULONG offset;
    bool refused;
};

class ScatterStartTest : public ScatterTest, public ::testing::WithParamInterface<ScatterStart> {
protected:
    USHORT Word(ULONG k) const
    {
        USHORT word;   // the buffer may start at an odd address
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(buffer_) + 2 * k, sizeof word);
        return word;
    }
};

TEST_P(ScatterStartTest, AnOddStartIsRefusedAtStartAndAnEvenOneRuns)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_NO_FATAL_FAILURE(Release());   // the fixture's own hold
    const AI_STATE2& ai = Ext(i)->board.ai;
    ASSERT_NO_FATAL_FAILURE(Hold(kWords, GetParam().offset));
    ASSERT_EQ(SetTransferData(kWords), 0u) << "the set-up reports no list failure";
    if (GetParam().refused) {
        EXPECT_EQ(ai.aiSgList, nullptr);
        EXPECT_EQ(Start(), 21461u);
        ASSERT_NO_FATAL_FAILURE(Release());
        ASSERT_NO_FATAL_FAILURE(Hold(kWords));   // the next hold runs
        ASSERT_EQ(SetTransferData(kWords), 0u);
    }
    ASSERT_EQ(Start(), 0u);
    DataReady(i, 1024);
    EXPECT_EQ(MovedWords(i), 512u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ASSERT_NO_FATAL_FAILURE(Release());
    for (ULONG k = 0; k < 1024; ++k) ASSERT_EQ(Word(k), hw::CommandBlock::MemoryWord(k)) << k;
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
}

INSTANTIATE_TEST_SUITE_P(Offsets, ScatterStartTest,
                         ::testing::Values(ScatterStart{4095, true}, ScatterStart{4093, true}, ScatterStart{1, true},
                                           ScatterStart{0, false}, ScatterStart{2, false}, ScatterStart{4, false}));

// A step cut at the board memory's ring end whose rest is less than a scan (four channels: two
// words a scan) stops after one descriptor. That descriptor ends the chain: the next slot still
// holds the previous run's descriptor, through an address window at that run's released pages.
// The next step goes on from the next slot and the caller's buffer holds the board's signal in
// order.
TEST_F(ScatterTest, AStepStoppedShortOfItsCountEndsItsChainAtItsLastDescriptor)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, 4), 0u);
    ASSERT_EQ(SetTransferData(kWords), 0u);
    ASSERT_EQ(Start(), 0u);
    for (int move = 0; move < 20; ++move) DataReady(i, 512);   // slots 0x40 … 0x500
    ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    ASSERT_NO_FATAL_FAILURE(Release());
    USHORT* const firstBuffer = buffer_;
    const std::vector<USHORT> first(buffer_, buffer_ + 2 * kWords);

    // The next hold starts 514 samples before a page end: its pieces end at 514, 2,562, ...
    // 8,706, so after the first move every position is 514 past a multiple of 512.
    constexpr ULONG kSecondWords = 5120;
    ASSERT_NO_FATAL_FAILURE(Hold(kSecondWords, 4096 - 2 * 514));
    ASSERT_EQ(SetTransferData(kSecondWords), 0u);
    ASSERT_EQ(Start(), 0u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    DataReady(i, 1024);   // the first piece, 514 samples
    for (int move = 0; move < 14; ++move) DataReady(i, 512);
    ASSERT_EQ(ai.aiBoardReadPosition, 7682u);
    ASSERT_EQ(ai.aiDescriptorOffset, 0x400u);

    const uint32_t before = MovedWords(i);
    DataReady(i, 512);   // 510 to the ring's end, then 2: less than a scan
    EXPECT_EQ(Engine(i, 0x6000400 + 0x08), 1020u);
    EXPECT_EQ(Engine(i, 0x6000400 + 0x0C), 0x6000000u) << "the chain ends here";
    EXPECT_EQ(Engine(i, 0x6000400 + 0x3C), 0x40004000u);
    EXPECT_EQ(MovedWords(i) - before, 255u) << "the engine moved what was programmed, nothing more";
    EXPECT_EQ(ai.aiDescriptorOffset, 0x440u);
    EXPECT_EQ(ai.aiBoardReadPosition, 0u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), firstBuffer)) << "the released pages stay as they were";

    DataReady(i, 512);   // the next step: from the next slot, the two left first
    EXPECT_EQ(Engine(i, 0x6000440 + 0x08), 1024u);
    EXPECT_EQ(Engine(i, 0x6000440 + 0x3C), 0x40004000u);
    EXPECT_EQ(MovedWords(i) - before, 511u);
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    for (ULONG k = 0; k < 8192 + 512; ++k) ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(k)) << k;
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
}

// A buffer of 4,098 words four bytes past a page start: its last piece, 6 samples, begins two
// samples before the board memory's ring end. The step over it is cut at the ring end; the rest of
// the piece follows in the same step from the ring's start, and only then does the walk start over
// at the first piece: every sample lands at its place in the caller's buffer and nothing outside.
TEST_F(ScatterTest, ALastPieceCutAtTheRingEndIsFinishedBeforeTheWalkStartsOver)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_NO_FATAL_FAILURE(Release());
    constexpr ULONG kOddWords = 4098;
    ASSERT_NO_FATAL_FAILURE(Hold(kOddWords, 4));
    ASSERT_EQ(SetTransferData(kOddWords), 0u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    ASSERT_EQ(ai.aiSgCount, 5u);
    ASSERT_EQ(ai.aiSgList[4].length, 12u);
    ASSERT_EQ(Start(), 0u);
    for (int move = 0; move < 16; ++move) DataReady(i, 512);
    ASSERT_EQ(ai.aiDmaPosition, 8190u);
    DataReady(i, 512);   // 2 to the ring's end, 4 from its start: the buffer's end
    EXPECT_EQ(ai.aiDmaPosition, 0u);
    EXPECT_EQ(ai.aiDmaLaps, 1u);
    EXPECT_EQ(ai.aiSgIndex, 0u);
    EXPECT_EQ(ai.aiSgEnd, ai.aiSgList[0].length);
    DataReady(i, 512);   // the next lap from the buffer's start
    EXPECT_EQ(ai.aiDmaPosition, 512u);
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    // 8,196 + 512 samples: the second lap overwrote the first 512.
    for (ULONG k = 0; k < 2 * kOddWords; ++k) {
        const uint64_t position = k < 512 ? 2 * kOddWords + k : k;
        ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(position)) << k;
    }
    EXPECT_EQ(buffer_[2 * kOddWords], 0x5A5Au) << "nothing past the buffer";
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
}

// A held request one page longer than the transfer's size: the list ends where the buffer ends,
// so the walk wraps with the buffer and the second lap fills its start; the tail past the buffer
// is never the engine's.
TEST_F(ScatterTest, AHeldRequestLongerThanTheTransferWrapsAtTheTransfersEnd)
{
    const size_t i = Open(1, 0, 1000);
    ASSERT_NO_FATAL_FAILURE(Release());
    constexpr ULONG kTransferWords = 4000;   // the held request has 4,096 + 1,024 words
    ASSERT_NO_FATAL_FAILURE(Hold(kWords + 1024));
    ASSERT_EQ(SetTransferData(kTransferWords), 0u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    EXPECT_EQ(ai.aiSgCount, 4u) << "the list ends with the transfer";
    EXPECT_EQ(ai.aiSgList[3].length, 4 * kTransferWords - 3 * 4096);
    ASSERT_EQ(Start(), 0u);
    for (int move = 0; move < 17; ++move) DataReady(i, 512);   // the 16th ends the lap, at 8,000
    EXPECT_EQ(ai.aiDmaLaps, 1u);
    EXPECT_EQ(ai.aiDmaPosition, 512u);
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    for (ULONG k = 0; k < 2 * kTransferWords; ++k) {
        const uint64_t position = k < 512 ? 2 * kTransferWords + k : k;
        ASSERT_EQ(buffer_[k], hw::CommandBlock::MemoryWord(position)) << k;
    }
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
}

// A piece cut by the board memory's ring end or by its list entry's end to less than a scan, in
// whole 32-bit words: it is programmed as it stands, so the run goes on past it. Unprogrammed,
// every later data-ready stopped at the same piece and the run moved nothing more. Each run goes
// past the board memory's ring end and the buffer's wrap; the caller's buffer then holds the
// board's signal at its places, and a next run over a new hold moves from its start.
struct CutPiece {
    ULONG words;
    ULONG offset;   // of the buffer, from a page's start
    USHORT channels;
};

class CutPieceTest : public ScatterTest, public ::testing::WithParamInterface<CutPiece> {
protected:
};

TEST_P(CutPieceTest, APieceCutToLessThanAScanIsMovedAndTheRunGoesOn)
{
    const CutPiece c = GetParam();
    const size_t i = Open(1, 0, 1000);
    ASSERT_NO_FATAL_FAILURE(Release());   // the fixture's hold
    ASSERT_EQ(Set16(IOCTL2_AI_SET_CHANNELS, c.channels), 0u);
    ASSERT_NO_FATAL_FAILURE(Hold(c.words, c.offset));
    ASSERT_EQ(SetTransferData(c.words), 0u);
    ASSERT_EQ(Start(), 0u);
    const AI_STATE2& ai = Ext(i)->board.ai;
    const ULONG samples = 2 * c.words;
    const ULONG target = samples + 8192 + 1024;   // past the board memory's ring end and the buffer's wrap
    const uint32_t before = MovedWords(i);
    for (int move = 0; move < 200 && 2 * (MovedWords(i) - before) < target; ++move) DataReady(i, 512);
    const ULONG total = 2 * (MovedWords(i) - before);
    ASSERT_GE(total, target) << "the run stopped at board position " << ai.aiBoardReadPosition << ", buffer position "
                             << ai.aiDmaPosition;
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    const auto word = [&](ULONG k) {
        USHORT value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(buffer_) + 2 * k, sizeof value);
        return value;
    };
    for (ULONG k = 0; k < samples; ++k) {
        const uint64_t position = k + uint64_t((total - 1 - k) / samples) * samples;   // the last lap's sample there
        ASSERT_EQ(word(k), hw::CommandBlock::MemoryWord(position)) << k;
    }
    EXPECT_EQ(word(samples), 0x5A5Au) << "nothing past the buffer";
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());

    // The next run over a new hold of the same shape moves from its start.
    ASSERT_NO_FATAL_FAILURE(Hold(c.words, c.offset));
    ASSERT_EQ(SetTransferData(c.words), 0u);
    ASSERT_EQ(Start(), 0u);
    const uint32_t next = MovedWords(i);
    for (int move = 0; move < 3 && MovedWords(i) - next < 256; ++move) DataReady(i, 512);   // a short first piece takes a step
    EXPECT_GE(MovedWords(i) - next, 256u);
    ASSERT_NO_FATAL_FAILURE(EndTheRunAndRelease(i));
    for (ULONG k = 0; k < 512; ++k) ASSERT_EQ(word(k), hw::CommandBlock::MemoryWord(k)) << k;
    EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
}

// Three or four channels: two words a scan. The first three end a list entry with 2 samples:
// the last piece at board position 8,190, the last piece of a page-aligned buffer, the first
// piece of a buffer four bytes before a page end. The others are cut at the ring's end with 2
// samples left, in mid-list and on the last piece.
INSTANTIATE_TEST_SUITE_P(Cuts, CutPieceTest,
                         ::testing::Values(CutPiece{4096, 4, 4}, CutPiece{1025, 0, 4}, CutPiece{2050, 4092, 3},
                                           CutPiece{2303, 0, 3}, CutPiece{4098, 4, 4}));

}  // namespace
