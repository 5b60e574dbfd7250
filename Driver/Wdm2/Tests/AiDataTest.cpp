// Analog-input sample data end to end: the direct request holds the caller's buffer, a mode-1
// fetch moves the board memory through the input engine into it in passes and ends the held
// request; ring memory's first pass reads the newest scans; the short, empty and stuck cases;
// a buffer that is short, read-only or cancelled is never written past or at all; a second
// direct request and the cancel request end the held one once; every row that holds the buffer
// locks it for writing until the request ends.

#include "RequestFixture.h"

#include <thread>

#include "Ai2.h"
#include "AiModule.h"
#include "AiRequestBlocks2.h"
#include "Hardware/Clock.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using namespace wdm2_test;

class AiDataTest : public RequestTest {
protected:
    size_t Open(const host::DeviceSpec& deviceEntry, bool is32Bit = false)
    {
        callers_.clear();
        if (last_) host_->Remove(*last_);
        kernel::RegistryClear();
        const size_t i = BootAndOpen(deviceEntry, 1, is32Bit);
        last_ = i;
        EXPECT_EQ(At(0).Register(), 0u);
        return i;
    }
    void Samples(size_t i, uint32_t count)
    {
        Block(i, [&](hw::CommandBlock& b) {
            b.Store(0x48, 4, count);
            return 0;
        });
    }
    // Holds Bytes of caller memory (and Guard bytes behind it, outside the request) with a
    // direct request.
    std::unique_ptr<kernel::Overlapped> Hold(ULONG bytes, LONG** buffer, ULONG guard = 64,
                                             kernel::Protection protection = kernel::Protection::ReadWrite)
    {
        auto* memory = static_cast<LONG*>(At(0).Process().Alloc(bytes + guard, protection));
        if (protection == kernel::Protection::ReadWrite) std::memset(memory, 0x5A, bytes + guard);
        *buffer = memory;
        auto* block = static_cast<AI_ST_REQUEST2*>(At(0).Process().Alloc(sizeof(AI_ST_REQUEST2)));
        return At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AI_BM_TRANSFER, block, sizeof *block, memory, bytes);
    }
    AI_SAMPLING_DATA_REQUEST2 Fetch(ULONG scans, const void* buffer, ULONG mode = 1)
    {
        return At(0).Send(IOCTL2_AI_GET_SAMPLING_DATA,
                          AI_SAMPLING_DATA_REQUEST2{scans, 0, ULONGLONG(ULONG_PTR(buffer)), mode, 0xDEAD});
    }
    std::optional<size_t> last_;
};

TEST_F(AiDataTest, AModeOneFetchDeliversTheBoardMemoryInPassesAndEndsTheHeldRequest)
{
    struct Case {
        const char* name;
        host::DeviceSpec deviceEntry;
        bool is32Bit;
        uint32_t mask;   // of a stored word
    };
    const Case cases[] = {{"BRD-152, 64-bit", PcieSpec(u"BRD-152", 0x9613), false, 0xFFFF},
                          {"BRD-152, 32-bit", PcieSpec(u"BRD-152", 0x9613), true, 0xFFFF},
                          {"BRD-144, 12-bit", PcieSpec(u"BRD-144", 0x9633), false, 0x0FFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t i = Open(c.deviceEntry, c.is32Bit);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
        Samples(i, 40'000);
        constexpr ULONG kScans = 5000;   // three passes of at most 2048 scans
        LONG* buffer = nullptr;
        auto held = Hold(kScans * 4 * sizeof(LONG), &buffer);
        EXPECT_FALSE(held->IsComplete());
        AI_SAMPLING_DATA_REQUEST2 r{};
        if (c.is32Bit) {
            struct Block32 {
                ULONG scans;
                ULONG buffer;
                ULONG mode;
                ULONG status;
            };
            const Block32 b = At(0).Send(IOCTL2_AI_GET_SAMPLING_DATA, Block32{kScans, ULONG(ULONG_PTR(buffer)), 1, 0xDEAD});
            r.scans = b.scans, r.status = b.status;
        } else {
            r = Fetch(kScans, buffer);
        }
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.scans, kScans);
        ASSERT_TRUE(held->IsComplete()) << "the fetch ends the request holding the buffer";
        EXPECT_EQ(held->Status(), STATUS_SUCCESS);
        for (ULONG k = 0; k < kScans * 4; ++k)
            ASSERT_EQ(ULONG(buffer[k]), hw::CommandBlock::MemoryWord(k) & c.mask) << "sample " << k;
        EXPECT_EQ(ULONG(buffer[kScans * 4]), 0x5A5A5A5Au) << "nothing behind the buffer";
    }
}

// The board samples its known signal on virtual time at the programmed clock: 4 channels at
// 10 us a scan into 4,096 samples of board memory (1,024 scans, 10.24 ms). The count reads
// what the memory holds (FIFO memory stops when full, ring memory writes on with bit 31 set),
// a stop leaves it standing, and a fetch reads the signal at the positions the board wrote.
TEST_F(AiDataTest, TheBoardSamplesItsSignalAtTheProgrammedClockIntoBoardMemory)
{
    hw::Clock::UseVirtual();
    struct Case {
        const char* name;
        USHORT memoryType;
        uint64_t runUs;
        uint32_t count;          // the register
        ULONG firstPosition;     // of the first sample a 100-scan fetch delivers
    };
    const Case cases[] = {
        {"FIFO, 100 scans", 0, 1'000, 400, 0},
        {"FIFO, full", 0, 20'000, 4096, 0},
        {"ring, 1,200 scans: wrapped", 1, 12'000, (1200 * 4) % 4096 | 0x80000000u, (1200 * 4) % 4096 - 400},
        {"ring, 200 scans: newest first", 1, 2'000, 800, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t i = Open(PcieSpec(u"BRD-152", 0x9613, "ticks=40 memory=4096"));
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{c.memoryType, 0, 0}).status, 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_SAMPLING_CLOCK, AI_CLK_REQUEST2{10ull << 32, 0xDEAD, 0}).status, 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
        hw::Clock::Advance(c.runUs * 1000);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        hw::Clock::Advance(5'000'000);
        EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.Read(hw::CommandBlock::kSampleCount, 4); }), c.count)
            << "the count stands after the stop";
        const auto scans = At(0).Send(IOCTL2_AI_GET_SAMPLING_COUNT, AI_V32_REQUEST2{0, 0xDEAD});
        EXPECT_EQ(ULONG(scans.value), (c.count & 0x7FFFFFFF) / 4);

        const ULONG fetched = std::min<ULONG>(100, c.count / 4);
        LONG* buffer = nullptr;
        auto held = Hold(fetched * 4 * sizeof(LONG), &buffer);
        const AI_SAMPLING_DATA_REQUEST2 r = Fetch(fetched, buffer);
        EXPECT_EQ(r.status, 0u);
        ASSERT_EQ(r.scans, fetched);
        for (ULONG k = 0; k < fetched * 4; ++k)
            ASSERT_EQ(ULONG(buffer[k]), hw::CommandBlock::MemoryWord(c.firstPosition + k)) << "sample " << k;
    }
    hw::Clock::UseReal();
}

TEST_F(AiDataTest, RingMemoryReadsTheNewestScansFirst)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0}).status, 0u);
    Samples(i, 1000);
    LONG* buffer = nullptr;
    auto held = Hold(100 * 4 * sizeof(LONG), &buffer);
    Commands(i);
    const AI_SAMPLING_DATA_REQUEST2 r = Fetch(100, buffer);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.scans, 100u);
    EXPECT_EQ(Commands(i).front(), Cmd(0x6003, {600}));
    for (ULONG k = 0; k < 400; ++k) ASSERT_EQ(ULONG(buffer[k]), hw::CommandBlock::MemoryWord(600 + k)) << k;
}

TEST_F(AiDataTest, ShortEmptyAndStuckFetchesSayWhatTheyDelivered)
{
    hw::Clock::UseVirtual();
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
    struct Case {
        const char* name;
        uint32_t samples;
        ULONG asked;
        ULONG bufferScans;
        ULONG status;
        ULONG delivered;
    };
    const Case cases[] = {
        {"fewer held than asked", 400, 150, 150, 21580, 100},
        {"more asked than the board holds", 400, 200'000'000, 150, 21585, 100},
        {"less than one scan", 3, 10, 10, 21584, 0},
        {"a buffer shorter than the count", 4000, 100, 10, 21580, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Samples(i, c.samples);
        LONG* buffer = nullptr;
        auto held = Hold(c.bufferScans * 4 * sizeof(LONG), &buffer);
        const AI_SAMPLING_DATA_REQUEST2 r = Fetch(c.asked, buffer);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.scans, c.delivered);
        EXPECT_TRUE(held->IsComplete());
        EXPECT_EQ(ULONG(buffer[c.bufferScans * 4]), 0x5A5A5A5Au) << "nothing past the held buffer";
    }

    const AI_SAMPLING_DATA_REQUEST2 none = Fetch(10, reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(none.status, 21500u) << "no buffer held";
    EXPECT_EQ(Fetch(10, nullptr, 7).status, 20001u);
    EXPECT_EQ(Fetch(10, nullptr, 7).scans, 10u) << "another mode leaves the count as sent";

    Samples(i, 400);
    BoardOf<hw::PcieBoard>(i).HoldInputEngine(true);
    LONG* buffer = nullptr;
    auto held = Hold(100 * 4 * sizeof(LONG), &buffer);
    const AI_SAMPLING_DATA_REQUEST2 stuck = Fetch(100, buffer);
    EXPECT_EQ(stuck.status, 21426u);
    EXPECT_EQ(stuck.scans, 0u);
    BoardOf<hw::PcieBoard>(i).HoldInputEngine(false);
    hw::Clock::UseReal();
}

TEST_F(AiDataTest, TheHeldRequestEndsOnceBySecondRequestCancelOrItsOwnCancel)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    LONG* buffer = nullptr;
    auto first = Hold(64, &buffer);
    auto second = Hold(64, &buffer);
    ASSERT_TRUE(first->IsComplete()) << "a second request ends the held one";
    EXPECT_EQ(first->Status(), STATUS_SUCCESS);
    EXPECT_FALSE(second->IsComplete());

    // The cancel request works under a device error state.
    Ext(i)->initError = DEV2ERR_REGISTRY_WRITE;
    EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(second->IsComplete());
    EXPECT_EQ(second->Status(), STATUS_SUCCESS);
    Ext(i)->initError = DEV2ERR_NONE;

    // A cancelled request takes its buffer with it: no later fetch writes there.
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
    Samples(i, 400);
    auto third = Hold(400 * sizeof(LONG), &buffer);
    EXPECT_TRUE(third->Cancel());
    ASSERT_TRUE(third->Wait(UINT32_MAX));
    EXPECT_EQ(third->Status(), STATUS_CANCELLED);
    EXPECT_EQ(Ext(i)->board.ai.aiMappedBuffer, nullptr);
    EXPECT_EQ(Fetch(100, buffer).status, 21500u);
    EXPECT_EQ(ULONG(buffer[0]), 0x5A5A5A5Au);

    // While a run writes the held buffer it stays held.
    auto fourth = Hold(64, &buffer);
    Ext(i)->board.ai.aiTransferMode = 1;
    Ext(i)->board.ai.aiStatus |= 1;
    EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 20002u);
    auto fifth = Hold(64, &buffer);
    ASSERT_TRUE(fifth->IsComplete());
    EXPECT_EQ(fifth->Status(), NTSTATUS(0x80000011)) << "a new request while the run writes: busy";
    EXPECT_FALSE(fourth->IsComplete());
    Ext(i)->board.ai.aiStatus &= ~1u;
    EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
    EXPECT_TRUE(fourth->IsComplete());
}

TEST_F(AiDataTest, TheExtendedFetchAddsResolutionAndRangesAndItsOwnCodes)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{2, 0, 0}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_RANGE, AI_CR_REQUEST2{0, 53, 0, 0}).status, 0u);
    Samples(i, 40);
    LONG* buffer = nullptr;
    auto held = Hold(30 * 2 * sizeof(LONG), &buffer);
    auto ex = std::make_unique<AI_SAMPLING_DATA_EX_REQUEST2>();
    ex->scans = 30;
    ex->mode = 1;
    ex->buffer = ULONGLONG(ULONG_PTR(buffer));
    ex->status = 0xDEAD;
    const AI_SAMPLING_DATA_EX_REQUEST2 r = At(0).Send(IOCTL2_AI_GET_SAMPLING_DATA_EX, *ex);
    EXPECT_EQ(r.status, 21881u) << "20 scans held, 30 asked";
    EXPECT_EQ(r.scans, 20u);
    EXPECT_EQ(r.resolution, 16);
    EXPECT_EQ(r.ranges[0], 53) << "a range on an all-channel row reaches every channel";
    EXPECT_EQ(r.ranges[1], 53);
    EXPECT_TRUE(held->IsComplete());

    Samples(i, 1);
    held = Hold(64, &buffer);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_SAMPLING_DATA_EX, *ex).status, 21885u) << "less than a scan";
    EXPECT_TRUE(held->IsComplete());
}

// Mode 0 of the extended fetch fills the range codes of the enabled channels, in channel order
// (a mask row skips the channels that are off), and the resolution; it moves no sample and
// leaves the count as sent. A 64-bit caller keeps the codes past the enabled channels as they
// came; a 32-bit caller gets the converted block's whole area back, 0 there.
TEST_F(AiDataTest, TheExtendedFetchInModeZeroFillsTheRangesOfTheEnabledChannelsOnly)
{
    struct Block32 {
        ULONG scans;
        USHORT ranges[256];
        USHORT resolution;
        USHORT reserved;
        ULONG mode;
        ULONG buffer;
        ULONG status;
    };
    static_assert(sizeof(Block32) == 532 && offsetof(Block32, mode) == 520 && offsetof(Block32, status) == 528);
    struct Case {
        const char* name;
        host::DeviceSpec deviceEntry;
        bool is32Bit;
        std::vector<USHORT> enabled;   // beyond channel 0 (mask row); empty: a count of 3
        std::vector<USHORT> ranges;    // expected, in order
        USHORT resolution;
        USHORT rest;                   // the next code: as it came (64-bit), or the converted
                                       // block's 0 (the whole area goes back to a 32-bit caller)
    };
    const Case cases[] = {
        {"BRD-120, mask row", PcieSpec(u"BRD-120", 0x9603), false, {2, 3}, {50, 53, 3}, 12, 0xEEEE},
        {"BRD-120, 32-bit", PcieSpec(u"BRD-120", 0x9603), true, {2, 3}, {50, 53, 3}, 12, 0},
        {"BRD-152, first channels", PcieSpec(u"BRD-152", 0x9613), false, {}, {51, 51, 51}, 16, 0xEEEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.deviceEntry, c.is32Bit);
        if (!c.enabled.empty()) {
            ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{1, 0, 0}).status, 0u);
            for (USHORT channel : c.enabled)
                ASSERT_EQ(At(0).Send(IOCTL2_AI_FUNC_112, AI_CH_REQUEST2{channel, 1, 0}).status, 0u);
            // Channel 1 is off: its range must not show.
            const std::pair<USHORT, USHORT> ranges[] = {{0, 50}, {1, 51}, {2, 53}, {3, 3}};
            for (auto [channel, range] : ranges)
                ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_RANGE, AI_CR_REQUEST2{channel, range, 0, 0}).status, 0u);
        } else {
            ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{3, 0, 0}).status, 0u);
            ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_RANGE, AI_CR_REQUEST2{0, 51, 0, 0}).status, 0u);
        }
        auto* guard = static_cast<LONG*>(At(0).Process().Alloc(64));
        std::memset(guard, 0x5A, 64);
        constexpr USHORT kUntouched = 0xEEEE;
        ULONG scans, status;
        std::vector<USHORT> got;
        USHORT resolution, next;
        if (c.is32Bit) {
            auto b = std::make_unique<Block32>();
            b->scans = 7, b->mode = 0, b->buffer = ULONG(ULONG_PTR(guard)), b->status = 0xDEAD;
            std::fill(std::begin(b->ranges), std::end(b->ranges), kUntouched);
            *b = At(0).Send(IOCTL2_AI_GET_SAMPLING_DATA_EX, *b);
            scans = b->scans, status = b->status, resolution = b->resolution, next = b->ranges[c.ranges.size()];
            got.assign(b->ranges, b->ranges + c.ranges.size());
        } else {
            auto b = std::make_unique<AI_SAMPLING_DATA_EX_REQUEST2>();
            b->scans = 7, b->mode = 0, b->buffer = ULONGLONG(ULONG_PTR(guard)), b->status = 0xDEAD;
            std::fill(std::begin(b->ranges), std::end(b->ranges), kUntouched);
            *b = At(0).Send(IOCTL2_AI_GET_SAMPLING_DATA_EX, *b);
            scans = b->scans, status = b->status, resolution = b->resolution, next = b->ranges[c.ranges.size()];
            got.assign(b->ranges, b->ranges + c.ranges.size());
        }
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(got, c.ranges);
        EXPECT_EQ(next, c.rest) << "no code past the enabled channels";
        EXPECT_EQ(resolution, c.resolution);
        EXPECT_EQ(scans, 7u) << "the count stays as sent";
        EXPECT_TRUE(std::all_of(guard, guard + 16, [](LONG w) { return ULONG(w) == 0x5A5A5A5Au; })) << "no sample moved";
    }
}

// A direct request whose MDL or its mapping cannot be had gets a status
// and leaves nothing held that a fetch could write; the release ends whatever was kept, and
// with the faults gone the next request holds and fills its buffer.
TEST_F(AiDataTest, FaultsOnTheDirectRequestGiveAStatusAndHoldNothingAFetchWrites)
{
    const kernel::Fault faults[] = {kernel::Fault::MdlAllocation, kernel::Fault::MdlMapping};
    for (kernel::Fault fault : faults) {
        SCOPED_TRACE(int(fault));
        const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
        Samples(i, 400);
        LONG* buffer = nullptr;
        kernel::FailNext(fault);
        auto held = Hold(100 * 4 * sizeof(LONG), &buffer);
        kernel::ClearFaults();
        if (held != nullptr) {
            EXPECT_EQ(Fetch(100, buffer).status, 21500u);
            for (ULONG k = 0; k < 400 + 16; ++k) ASSERT_EQ(ULONG(buffer[k]), 0x5A5A5A5Au) << k;
            EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
            EXPECT_TRUE(held->IsComplete());
        }
        auto next = Hold(100 * 4 * sizeof(LONG), &buffer);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(Fetch(100, buffer).status, 0u);
        EXPECT_TRUE(next->IsComplete());
        EXPECT_EQ(ULONG(buffer[0]), hw::CommandBlock::MemoryWord(0));
    }
}

// The buffer is locked for reading only: one the caller cannot write is not held.
TEST_F(AiDataTest, AReadOnlyBufferIsNeverHeld)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{4, 0, 0}).status, 0u);
    Samples(i, 400);
    LONG* buffer = nullptr;
    auto held = Hold(400 * sizeof(LONG), &buffer, 0, kernel::Protection::Read);
    ASSERT_TRUE(held->IsComplete());
    EXPECT_EQ(held->Status(), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(Fetch(100, buffer).status, 21500u);
}

// The request locks its pages for reading only, yet the board or the driver writes them: each
// row that holds the buffer locks it again for writing, refuses at once a buffer the caller may
// not write, and lets the second lock go with the request, however it ends.
TEST_F(AiDataTest, EachRowThatHoldsTheBufferLocksItForWritingUntilTheRequestEnds)
{
    struct Row {
        const char* name;
        host::DeviceSpec board;
    };
    const Row rows[] = {
        {"board memory", PcieSpec(u"BRD-152", 0x9613)},
        {"scatter list", PcieSpec(u"BRD-120", 0x9603)},
        {"port board's module", PortSpec()},
    };
    enum class End { CancelRequest, IrpCancel, NextRequest };
    for (const Row& row : rows) {
        for (End end : {End::CancelRequest, End::IrpCancel, End::NextRequest}) {
            SCOPED_TRACE(testing::Message() << row.name << ", end " << int(end));
            Open(row.board);
            const uint64_t before = kernel::OutstandingIoResources().lockedMdls;
            LONG* buffer = nullptr;
            auto readOnly = Hold(4096, &buffer, 64, kernel::Protection::Read);
            ASSERT_TRUE(readOnly->IsComplete()) << "never held";
            EXPECT_EQ(readOnly->Status(), STATUS_ACCESS_VIOLATION);
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, before);

            auto held = Hold(4096, &buffer);
            ASSERT_FALSE(held->IsComplete());
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, before + 2) << "the request's lock and the driver's";
            std::unique_ptr<kernel::Overlapped> next;
            switch (end) {
            case End::CancelRequest: EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u); break;
            case End::IrpCancel: EXPECT_TRUE(held->Cancel()); break;
            case End::NextRequest: next = Hold(4096, &buffer); break;
            }
            ASSERT_TRUE(held->Wait(10'000));
            EXPECT_EQ(held->Status(), end == End::IrpCancel ? STATUS_CANCELLED : STATUS_SUCCESS);
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, next ? before + 2 : before);
            if (next) {
                EXPECT_TRUE(next->Cancel());
                ASSERT_TRUE(next->Wait(10'000));
                EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, before);
            }
        }
    }
}

// The bus-master rows when the machine runs short: no MDL for the write lock, too few map
// registers for the caller's pages, no system view of them, no pool for the list at the set-up.
// Each answers a status at once and keeps nothing it could not use; whatever was held ends with
// the request.
TEST_F(AiDataTest, ShortResourcesGiveAStatusAndKeepNothing)
{
    using kernel::Fault;
    constexpr ULONG kItems = 3 * 1024;   // three pages
    struct Case {
        const char* name;
        host::DeviceSpec board;
        ULONG mapRegisters;            // 0: as the machine grants
        std::optional<Fault> atHold;   // the next of these fails as the buffer is held
        NTSTATUS hold;                 // STATUS_PENDING: held
        ULONG setUp, start;            // statuses while held
        bool endedBySetUp;             // the set-up's failure ended the request
        bool listPoolAtSetUp = false;  // the list's pool allocation fails at the set-up
    };
    const Case cases[] = {
        {"port board, no MDL", PortSpec(), 0, Fault::MdlAllocation, STATUS_INSUFFICIENT_RESOURCES, 0, 0, false},
        {"list, no MDL", PcieSpec(u"BRD-120", 0x9603), 0, Fault::MdlAllocation, STATUS_INSUFFICIENT_RESOURCES, 0, 0, false},
        {"port board, two map registers", PortSpec(), 2, {}, STATUS_PENDING, ULONG(AI2ERR_MODULE_ADAPTER), 0, true},
        {"list, two map registers", PcieSpec(u"BRD-120", 0x9603), 2, {}, STATUS_PENDING, 0, ULONG(AI2ERR_START_LIST), false},
        {"list, no system view", PcieSpec(u"BRD-120", 0x9603), 0, Fault::MdlMapping, STATUS_PENDING, 0,
         ULONG(AI2ERR_START_BUFFER), false},
        {"port board, no pool for the list", PortSpec(), 0, {}, STATUS_PENDING, ULONG(AI2ERR_MODULE_MEMORY), 0, true, true},
        {"list, no pool for the list", PcieSpec(u"BRD-120", 0x9603), 0, {}, STATUS_PENDING, 0, ULONG(AI2ERR_START_LIST), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::DeviceSpec board = c.board;
        board.mapRegisters = c.mapRegisters;
        Open(board);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status, 0u);
        const uint64_t before = kernel::OutstandingIoResources().lockedMdls;
        const uint64_t listsBefore = kernel::OutstandingPoolWithTag(BM_POOL_TAG);
        if (c.atHold) kernel::FailNext(*c.atHold);
        LONG* buffer = nullptr;
        auto held = Hold(kItems * 4, &buffer);
        kernel::ClearFaults();
        if (c.hold != STATUS_PENDING) {
            ASSERT_TRUE(held->IsComplete());
            EXPECT_EQ(held->Status(), c.hold);
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, before);
            continue;
        }
        ASSERT_FALSE(held->IsComplete());
        if (c.listPoolAtSetUp) kernel::FailNextPoolWithTag(BM_POOL_TAG);
        const ULONG setUp = At(0)
                                .Send(IOCTL2_AI_SET_TRANSFER_DATA,
                                      AI_TRANSFER_DATA_REQUEST2{kItems, 0, ULONGLONG(ULONG_PTR(buffer)), 0, 0xDEAD})
                                .status;
        kernel::ClearFaults();
        EXPECT_EQ(setUp, c.setUp);
        if (c.endedBySetUp) {
            ASSERT_TRUE(held->Wait(10'000));
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, before);
            EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), listsBefore);
            continue;
        }
        EXPECT_FALSE(held->IsComplete());
        EXPECT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, c.start);
        EXPECT_EQ(At(0).Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(held->Wait(10'000));
        EXPECT_EQ(held->Status(), STATUS_SUCCESS);
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, before);
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), listsBefore);
    }
}

// A removal with the buffer still held: the held request completes as the board retires, so
// the handle can close and the removal end (the removal waits for the last close).
TEST_F(AiDataTest, ARemovalEndsTheHeldRequestSoTheHandleCanClose)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    LONG* buffer = nullptr;
    auto held = Hold(64, &buffer);
    ASSERT_FALSE(held->IsComplete());
    std::thread removal([&] { host_->Remove(i); });
    const bool ended = held->Wait(10'000);
    EXPECT_TRUE(ended) << "the held request ends with the board";
    if (!ended) held->Cancel();   // let the removal end all the same
    EXPECT_TRUE(held->Wait(10'000));
    EXPECT_EQ(At(0).Close(), STATUS_SUCCESS);
    removal.join();
    last_.reset();
    callers_.clear();
}

}  // namespace
