// The scatter/gather list over a transfer buffer (BmBuildSgList, shared by both drivers):
// - how mapped runs are cut, a table of run shapes from a scripted adapter: scattered pages, two
//   contiguous pages in one run, a start 0x200 before a 4 KB boundary, a run above 4 GiB, a
//   buffer shorter than the transfer, a list longer than its limit;
// - the same over a caller's locked pages through the kernel's adapter: one entry per page
//   piece, 16,384 whole pages accepted and one byte more refused, output data on the bus;
// - what it holds: no buffer, no table memory, a table left by an earlier list.

#include "BusMaster.h"

#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Run {
    ULONGLONG address;
    ULONG length;
};

struct Entry {
    ULONGLONG address;
    ULONG length;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << "{0x" << std::hex << e.address << ", 0x" << e.length << std::dec << "}";
}

std::vector<Entry> Entries(const BM_SG_LIST& list, ULONG count)
{
    std::vector<Entry> entries;
    for (ULONG i = 0; i < count; ++i)
        entries.push_back({ULONGLONG(list.sgTable[i].physicalAddressHigh) << 32 | list.sgTable[i].physicalAddressLow,
                           list.sgTable[i].length});
    return entries;
}

void FreeList(BM_SG_LIST& list)
{
    if (list.sgTable) ExFreePoolWithTag(list.sgTable, BM_POOL_TAG);
    list.sgTable = nullptr;
    list.sgCount = 0;
}

// An adapter whose MapTransfer answers the runs of a script in order, as an adapter that maps
// several pages at once would; what it was asked is kept.
class ScriptedAdapter {
public:
    explicit ScriptedAdapter(std::vector<Run> runs) : runs_(std::move(runs))
    {
        operations_.Size = sizeof operations_;
        operations_.MapTransfer = MapTransfer;
        adapter_.adapter.DmaOperations = &operations_;
        adapter_.self = this;
    }
    DMA_ADAPTER* Adapter() { return &adapter_.adapter; }
    std::vector<PVOID> asked;   // CurrentVa of every call
    std::vector<BOOLEAN> directions;

private:
    struct Record {
        DMA_ADAPTER adapter;   // first: the driver's pointer is the record's
        ScriptedAdapter* self;
    };
    static PHYSICAL_ADDRESS MapTransfer(PDMA_ADAPTER a, PMDL, PVOID, PVOID CurrentVa, PULONG Length, BOOLEAN ToDevice)
    {
        ScriptedAdapter& self = *reinterpret_cast<Record*>(a)->self;
        self.asked.push_back(CurrentVa);
        self.directions.push_back(ToDevice);
        PHYSICAL_ADDRESS at{};
        if (self.next_ == self.runs_.size()) {
            *Length = 0;
            return at;
        }
        const Run run = self.runs_[self.next_++];
        *Length = std::min(*Length, run.length);
        at.QuadPart = LONGLONG(run.address);
        return at;
    }
    std::vector<Run> runs_;
    size_t next_ = 0;
    DMA_OPERATIONS operations_{};
    Record adapter_{};
};

struct ShapeCase {
    const char* name;
    std::vector<Run> runs;        // what the adapter maps, in order
    ULONG bufferBytes;            // the MDL's byte count
    ULONG elements;               // 4-byte elements of the transfer
    ULONG limit;
    USHORT result;
    ULONG sgCount;
    std::vector<Entry> entries;   // the first entries (all of them when the list fits)
};

class BusMasterListTest : public ::testing::Test {
protected:
    void SetUp() override { kernel::ResetForTest(); }
    void TearDown() override
    {
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u) << "every list freed";
        kernel::ResetForTest();
    }
};

TEST_F(BusMasterListTest, MappedRunsAreCutIntoEntriesThatNeverCrossAFourKilobyteBoundary)
{
    const ShapeCase cases[] = {
        {"scattered pages, one run each", {{0x10000, 0x1000}, {0x30000, 0x1000}, {0x52000, 0x800}}, 0x2800, 0xA00,
         BM_SG_LIMIT, BM_OK, 3, {{0x10000, 0x1000}, {0x30000, 0x1000}, {0x52000, 0x800}}},
        {"two contiguous pages in one run", {{0x20000, 0x2000}}, 0x2000, 0x800, BM_SG_LIMIT, BM_OK, 2,
         {{0x20000, 0x1000}, {0x21000, 0x1000}}},
        {"a start 0x200 before a boundary", {{0x20E00, 0x1200}}, 0x1200, 0x480, BM_SG_LIMIT, BM_OK, 2,
         {{0x20E00, 0x200}, {0x21000, 0x1000}}},
        {"a run above 4 GiB keeps its high half", {{0x1'0000'0F00, 0x200}}, 0x200, 0x80, BM_SG_LIMIT, BM_OK, 2,
         {{0x1'0000'0F00, 0x100}, {0x1'0000'1000, 0x100}}},
        {"a buffer shorter than the transfer", {{0x10000, 0x1000}}, 0x1000, 0x401, BM_SG_LIMIT, BM_LIST_MISMATCH, 1,
         {{0x10000, 0x1000}}},
        {"an adapter that maps less than the buffer", {{0x10000, 0x1000}}, 0x2000, 0x400, BM_SG_LIMIT, BM_OK, 1,
         {{0x10000, 0x1000}}},
        {"one entry more than the limit", {{0x10000, 0x3000}}, 0x3000, 0xC00, 2, BM_LIST_MISMATCH, 3,
         {{0x10000, 0x1000}, {0x11000, 0x1000}}},
        {"exactly the limit", {{0x10000, 0x2000}}, 0x2000, 0x800, 2, BM_OK, 2, {{0x10000, 0x1000}, {0x11000, 0x1000}}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAdapter adapter(c.runs);
        static char buffer[0x4000];
        MDL mdl{};
        mdl.StartVa = PAGE_ALIGN(buffer);
        mdl.ByteOffset = BYTE_OFFSET(buffer);
        mdl.ByteCount = c.bufferBytes;
        BM_SG_LIST list{};
        list.mdl = &mdl;
        list.elementSize = 4;
        list.count = c.elements;
        EXPECT_EQ(BmBuildSgList(adapter.Adapter(), &list, 1, c.limit), c.result);
        EXPECT_EQ(list.sgCount, c.sgCount);
        ASSERT_NE(list.sgTable, nullptr);
        EXPECT_EQ(Entries(list, ULONG(c.entries.size())), c.entries);
        ASSERT_FALSE(adapter.asked.empty());
        EXPECT_EQ(adapter.asked[0], static_cast<PVOID>(buffer)) << "mapping starts at the MDL's first byte";
        EXPECT_FALSE(adapter.directions[0]) << "channel 1 maps from the device";
        FreeList(list);
    }
}

TEST_F(BusMasterListTest, ChannelTwoMapsTowardTheDeviceAndOtherChannelNumbersAreRefused)
{
    ScriptedAdapter adapter({{0x10000, 0x1000}});
    static char buffer[0x1000];
    MDL mdl{};
    mdl.StartVa = PAGE_ALIGN(buffer);
    mdl.ByteCount = 0x1000;
    BM_SG_LIST list{};
    list.mdl = &mdl;
    list.elementSize = 4;
    list.count = 0x400;
    EXPECT_EQ(BmBuildChannelSgList(adapter.Adapter(), &list, 3), BM_BAD_ARGUMENT);
    EXPECT_EQ(list.sgTable, nullptr);
    EXPECT_EQ(BmBuildChannelSgList(adapter.Adapter(), &list, 2), BM_OK);
    ASSERT_EQ(adapter.directions.size(), 1u);
    EXPECT_TRUE(adapter.directions[0]);
    FreeList(list);
}

TEST_F(BusMasterListTest, NoBufferNoTableMemoryAndAnEarlierTableEachLeaveNothingBehind)
{
    ScriptedAdapter adapter({{0x10000, 0x1000}, {0x20000, 0x1000}});
    static char buffer[0x1000];
    MDL mdl{};
    mdl.StartVa = PAGE_ALIGN(buffer);
    mdl.ByteCount = 0x1000;

    BM_SG_LIST list{};
    list.elementSize = 4;
    list.count = 1;
    EXPECT_EQ(BmBuildSgList(adapter.Adapter(), &list, 1, BM_SG_LIMIT), BM_LIST_MISMATCH) << "no MDL";
    EXPECT_EQ(list.sgTable, nullptr);
    EXPECT_TRUE(adapter.asked.empty());

    list.mdl = &mdl;
    kernel::FailNext(kernel::Fault::PoolAllocation);
    EXPECT_EQ(BmBuildSgList(adapter.Adapter(), &list, 1, BM_SG_LIMIT), BM_NO_MEMORY);
    EXPECT_EQ(list.sgTable, nullptr);
    EXPECT_EQ(list.sgCount, 0u);

    // A list built twice without the transfer's end between: one table stays, the new one.
    ASSERT_EQ(BmBuildSgList(adapter.Adapter(), &list, 1, BM_SG_LIMIT), BM_OK);
    ASSERT_EQ(BmBuildSgList(adapter.Adapter(), &list, 1, BM_SG_LIMIT), BM_OK);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 1u);
    EXPECT_EQ(Entries(list, 1), (std::vector<Entry>{{0x20000, 0x1000}}));
    FreeList(list);
}

// The same builder over a caller's pages, through the kernel's adapter and map registers.
class BusMasterCallerListTest : public BusMasterListTest {
protected:
    void SetUp() override
    {
        BusMasterListTest::SetUp();
        kernel::PdoDescription description;
        description.deviceDescription = u"RYN Test Board";
        description.hardwareId = u"PCI\\VEN_1234&DEV_0001";
        pdo_ = kernel::CreatePdo(description);
        ASSERT_NE(pdo_, nullptr);
        ULONG granted = 0;
        ASSERT_EQ(BmGetDmaAdapter(pdo_, &adapter_, &granted), BM_OK);
        ASSERT_GT(granted, 16385u);
        process_ = kernel::CreateProcess();
        scope_ = std::make_unique<kernel::ProcessScope>(*process_);
    }
    void TearDown() override
    {
        if (adapter_) adapter_->DmaOperations->PutDmaAdapter(adapter_);
        scope_.reset();
        process_.reset();
        if (pdo_) kernel::DeletePdo(pdo_);
        BusMasterListTest::TearDown();
    }
    static IO_ALLOCATION_ACTION Granted(PDEVICE_OBJECT, PIRP, PVOID MapRegisterBase, PVOID Context)
    {
        *static_cast<PVOID*>(Context) = MapRegisterBase;
        return DeallocateObjectKeepRegisters;
    }
    // Locks Bytes at At, reserves a map register per page and prepares the channel record.
    void Prepare(char* at, ULONG bytes, ULONG elements)
    {
        mdl_ = IoAllocateMdl(at, bytes, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl_, nullptr);
        MmProbeAndLockPages(mdl_, UserMode, IoWriteAccess);
        pages_ = ADDRESS_AND_SIZE_TO_SPAN_PAGES(at, bytes);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ASSERT_EQ(adapter_->DmaOperations->AllocateAdapterChannel(adapter_, pdo_, pages_, Granted, &list_.mapRegisterBase),
                  STATUS_SUCCESS);
        KeLowerIrql(old);
        list_.mdl = mdl_;
        list_.elementSize = 4;
        list_.count = elements;
    }
    void Finish(BOOLEAN toDevice)
    {
        adapter_->DmaOperations->FlushAdapterBuffers(adapter_, mdl_, list_.mapRegisterBase, MmGetMdlVirtualAddress(mdl_),
                                                     MmGetMdlByteCount(mdl_), toDevice);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        adapter_->DmaOperations->FreeMapRegisters(adapter_, list_.mapRegisterBase, pages_);
        KeLowerIrql(old);
        MmUnlockPages(mdl_);
        IoFreeMdl(mdl_);
        FreeList(list_);
    }

    PDEVICE_OBJECT pdo_ = nullptr;
    DMA_ADAPTER* adapter_ = nullptr;
    std::shared_ptr<kernel::Process> process_;
    std::unique_ptr<kernel::ProcessScope> scope_;
    PMDL mdl_ = nullptr;
    ULONG pages_ = 0;
    BM_SG_LIST list_{};
};

TEST_F(BusMasterCallerListTest, AScatteredBufferGivesOneEntryPerPagePieceAndOutputDataIsOnTheBus)
{
    // Three pages that start 0x200 before a page's end: four pieces at scattered bus addresses.
    char* region = static_cast<char*>(process_->Alloc(5 * PAGE_SIZE));
    char* at = region + PAGE_SIZE - 0x200;
    const ULONG bytes = 3 * PAGE_SIZE;
    for (ULONG i = 0; i < bytes; ++i) at[i] = char(i * 13);
    Prepare(at, bytes, bytes / 4);
    ASSERT_EQ(BmBuildChannelSgList(adapter_, &list_, 2), BM_OK);
    ASSERT_EQ(list_.sgCount, 4u);
    const std::vector<Entry> entries = Entries(list_, 4);
    const ULONG kLengths[] = {0x200, 0x1000, 0x1000, 0xE00};
    std::vector<char> onBus;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].length, kLengths[i]) << "entry " << i;
        if (i > 0) {
            EXPECT_NE(entries[i - 1].address + entries[i - 1].length, entries[i].address) << "pages lie apart";
        }
        std::vector<char> piece(entries[i].length);
        ASSERT_TRUE(hw::BusMemory::Instance().Read(entries[i].address, piece.data(), piece.size()));
        onBus.insert(onBus.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(std::memcmp(onBus.data(), at, bytes), 0) << "the caller's words in order";
    Finish(TRUE);
}

TEST_F(BusMasterCallerListTest, SixteenThousandThreeHundredEightyFourWholePagesFitAndOneByteMoreDoesNot)
{
    const ULONG pages = BM_SG_LIMIT;
    char* region = static_cast<char*>(process_->Alloc(size_t(pages + 1) * PAGE_SIZE));
    struct { ULONG bytes; USHORT result; ULONG sgCount; } cases[] = {
        {pages * PAGE_SIZE, BM_OK, BM_SG_LIMIT},
        {pages * PAGE_SIZE + 1, BM_LIST_MISMATCH, BM_SG_LIMIT + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Prepare(region, c.bytes, pages * PAGE_SIZE / 4);
        EXPECT_EQ(BmBuildChannelSgList(adapter_, &list_, 1), c.result);
        EXPECT_EQ(list_.sgCount, c.sgCount);
        Finish(FALSE);
    }
}

}  // namespace
