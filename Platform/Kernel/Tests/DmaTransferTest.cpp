// Bus-master transfers through map registers, as a small test driver makes them: the adapter
// channel (granted count, execution routine at DISPATCH_LEVEL, waiting for registers in use),
// one list entry per page piece of a scattered caller buffer, a board writing through the
// entries, the caller seeing the data only after the flush, and each DMA the checking mode
// refuses: into pages not locked, after the flush, after the registers were freed, at an address
// cut to 32 bits, past a common buffer. Also the page frames and partial MDLs.

#include "ExecutionTestSupport.h"

#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kernel::Violation;
using kernel::testing::ViolationLog;

// Plays both ends of a bus-master transfer: TestDriver is the driver, BoardWrites is the device. A
// transfer runs in a fixed order: lock an MDL, AllocateChannel, Map, let the board use the listed
// addresses, Flush, FreeRegisters, then unlock and free the MDL. ListEntry values carry the mapped
// bus addresses from the driver to the board, which reaches memory through hw::BusMemory and never
// through the caller's pointer. The fixture supplies the PDO, a process and a buffer that starts
// inside a page. The tests run the sequence whole, or leave out or reorder a step and count the
// violations.
struct ListEntry {
    uint64_t address;
    ULONG length;
};

// The test driver: asks for the channel at DISPATCH_LEVEL, keeps the registers its execution
// routine receives, and builds its transfer list with MapTransfer from the MDL's first byte.
class TestDriver {
public:
    TestDriver(PDEVICE_OBJECT pdo, bool address64, ULONG mapRegisters = 0)
    {
        // Has to come before IoGetDmaAdapter, which reports the count in granted. The default 0
        // does not mean an adapter without registers: the six-page transfers below run with it.
        kernel::SetGrantedMapRegisters(mapRegisters);
        DEVICE_DESCRIPTION d{};
        d.Master = TRUE;
        d.ScatterGather = TRUE;
        d.Dma64BitAddresses = address64 ? TRUE : FALSE;
        d.InterfaceType = PCIBus;
        d.MaximumLength = 0x8000000;
        adapter = IoGetDmaAdapter(pdo, &d, &granted);
        device = pdo;
    }
    ~TestDriver()
    {
        // The adapter is null if the request was refused. A test has to free its map registers and
        // common buffers before the driver goes out of scope.
        if (adapter) adapter->DmaOperations->PutDmaAdapter(adapter);
    }

    static IO_ALLOCATION_ACTION ChannelReady(PDEVICE_OBJECT, PIRP, PVOID MapRegisterBase, PVOID Context)
    {
        auto* self = static_cast<TestDriver*>(Context);
        // Every grant overwrites base, so a test that holds one set while another request is
        // queued must save the first base itself.
        self->base = MapRegisterBase;
        self->readyIrql = KeGetCurrentIrql();
        ++self->grants;
        // Gives the channel back but keeps the registers, which is why Map and Flush can still use
        // base after this routine has returned. They stay taken until FreeRegisters.
        return DeallocateObjectKeepRegisters;
    }

    NTSTATUS AllocateChannel(ULONG count)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // Success means the request was accepted, not that the registers are there: it may be
        // queued, and grants tells whether ChannelReady has run. Since this is the context, the
        // driver must outlive a queued request.
        const NTSTATUS status = adapter->DmaOperations->AllocateAdapterChannel(adapter, device, count, ChannelReady, this);
        KeLowerIrql(old);
        return status;
    }

    std::vector<ListEntry> Map(PMDL mdl, bool toDevice)
    {
        std::vector<ListEntry> list;
        // Tells MapTransfer the position within the MDL; the memory is not touched through it
        // here.
        auto* va = static_cast<char*>(MmGetMdlVirtualAddress(mdl));
        for (ULONG left = MmGetMdlByteCount(mdl); left != 0;) {
            // Goes in as all the bytes left and comes back as the size of the piece mapped. For
            // the fixture's buffer 0x5000 goes in, 0x200 comes back, and 0x4E00 is left for the
            // next round.
            ULONG length = left;
            const PHYSICAL_ADDRESS at = adapter->DmaOperations->MapTransfer(adapter, mdl, base, va, &length, toDevice);
            // A refused mapping comes back with length zero. Without this exit the loop would
            // never end, as left would stop shrinking; the caller sees a short or empty list.
            if (length == 0) break;
            list.push_back({uint64_t(at.QuadPart), length});
            va += length;
            left -= length;
        }
        return list;
    }

    BOOLEAN Flush(PMDL mdl, bool toDevice)
    {
        // Covers the whole MDL in one call, with the base and direction Map used, and has to run
        // before FreeRegisters.
        return adapter->DmaOperations->FlushAdapterBuffers(adapter, mdl, base, MmGetMdlVirtualAddress(mdl),
                                                           MmGetMdlByteCount(mdl), toDevice);
    }

    void FreeRegisters(ULONG count)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // The count must be that of the grant being returned. A queued request may be granted
        // inside this call, and base then already belongs to the new set.
        adapter->DmaOperations->FreeMapRegisters(adapter, base, count);
        KeLowerIrql(old);
    }

    PDEVICE_OBJECT device = nullptr;
    PDMA_ADAPTER adapter = nullptr;
    ULONG granted = 0;
    PVOID base = nullptr;
    KIRQL readyIrql = PASSIVE_LEVEL;
    int grants = 0;
};

// The board's side: writes a pattern through each list entry, as its engine would.
std::vector<uint8_t> BoardWrites(const std::vector<ListEntry>& list, bool* allTaken = nullptr)
{
    std::vector<uint8_t> sent;
    bool taken = true;
    for (const ListEntry& entry : list) {
        std::vector<uint8_t> piece(entry.length);
        // The pattern runs on across entries with values from 0x40 to 0xFE, so it never contains
        // the 0x11 the buffer is filled with. Its period of 191 does not divide a page, so
        // neighbouring pages differ and a swapped piece shows up.
        for (auto& byte : piece) byte = uint8_t(0x40 + sent.size() % 191), sent.push_back(byte);
        // The write stands before the && so that later entries are still written after one was
        // refused.
        taken = hw::BusMemory::Instance().Write(entry.address, piece.data(), piece.size()) && taken;
    }
    if (allTaken) *allTaken = taken;
    return sent;
}

class DmaTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        kernel::PdoDescription description;
        description.deviceDescription = u"RYN Test Board";
        description.hardwareId = u"PCI\\VEN_1234&DEV_0001";
        pdo_ = kernel::CreatePdo(description);
        ASSERT_NE(pdo_, nullptr);
        process_ = kernel::CreateProcess();
        scope_ = std::make_unique<kernel::ProcessScope>(*process_);
        // Five pages that start 0x200 before a page's end: six page pieces.
        region_ = static_cast<char*>(process_->Alloc(8 * PAGE_SIZE));
        // The buffer runs from offset 0xE00 to 0x5E00, inside the 0x8000 bytes allocated.
        buffer_ = region_ + PAGE_SIZE - 0x200;
        std::memset(buffer_, 0x11, kBytes);
    }
    void TearDown() override
    {
        // The scope was built on a reference to the process, so it has to end first.
        scope_.reset();
        process_.reset();
        if (pdo_) kernel::DeletePdo(pdo_);
        kernel::ResetForTest();
    }
    PMDL LockedMdl(char* at, ULONG bytes)
    {
        PMDL mdl = IoAllocateMdl(at, bytes, FALSE, FALSE, nullptr);
        EXPECT_NE(mdl, nullptr);
        // Write access means the device may write these pages; a test that needs a read-only lock
        // builds its MDL by hand.
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
        return mdl;
    }
    static void Release(PMDL mdl)
    {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }

    static constexpr ULONG kBytes = 5 * PAGE_SIZE;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::shared_ptr<kernel::Process> process_;
    std::unique_ptr<kernel::ProcessScope> scope_;
    char* region_ = nullptr;
    char* buffer_ = nullptr;
};

TEST_F(DmaTransferTest, AScatteredFivePageBufferMapsToSixPiecesAndTheCallerSeesTheDataAfterTheFlush)
{
    for (bool address64 : {false, true}) {
        SCOPED_TRACE(address64 ? "64-bit adapter" : "32-bit adapter");
        // The previous round left the board's pattern here, which would spoil the check made
        // before the flush.
        std::memset(buffer_, 0x11, kBytes);
        TestDriver driver(pdo_, address64);
        ASSERT_NE(driver.adapter, nullptr);
        PMDL mdl = LockedMdl(buffer_, kBytes);
        // The in-page offset 0xE00 plus 0x5000 bytes is 0x5E00, which rounds up to six pages.
        const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(buffer_, kBytes);
        ASSERT_EQ(pages, 6u);
        ASSERT_EQ(driver.AllocateChannel(pages), STATUS_SUCCESS);
        ASSERT_EQ(driver.grants, 1);
        EXPECT_EQ(driver.readyIrql, DISPATCH_LEVEL);

        const std::vector<ListEntry> list = driver.Map(mdl, false);
        // The 0x200 bytes up to the first page end, four whole pages, and the remaining 0xE00 add
        // up to 0x5000.
        const ULONG kLengths[] = {0x200, 0x1000, 0x1000, 0x1000, 0x1000, 0xE00};
        ASSERT_EQ(list.size(), 6u);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].length, kLengths[i]) << "entry " << i;
            // The first address keeps the buffer's offset within its page; the later pieces start
            // on a page boundary.
            EXPECT_EQ(list[i].address % PAGE_SIZE, i == 0 ? 0xE00u : 0u) << "entry " << i;
            EXPECT_EQ(list[i].address >> 32 != 0, address64) << "entry " << i;
            if (i > 0) {
                EXPECT_NE(list[i - 1].address + list[i - 1].length, list[i].address) << "pages lie apart";
            }
        }

        bool taken = false;
        const std::vector<uint8_t> sent = BoardWrites(list, &taken);
        EXPECT_TRUE(taken);
        EXPECT_EQ(std::count(buffer_, buffer_ + kBytes, 0x11), long(kBytes)) << "nothing reaches the caller before the flush";
        EXPECT_TRUE(driver.Flush(mdl, false));
        EXPECT_EQ(std::memcmp(buffer_, sent.data(), kBytes), 0);
        driver.FreeRegisters(pages);
        Release(mdl);
    }
    EXPECT_EQ(kernel::OutstandingIoResources().adapters, 0u);
}

TEST_F(DmaTransferTest, DataBoundForTheDeviceIsOnTheBusOnceMapped)
{
    TestDriver driver(pdo_, false);
    for (ULONG i = 0; i < kBytes; ++i) buffer_[i] = char(i * 7);
    PMDL mdl = LockedMdl(buffer_, kBytes);
    ASSERT_EQ(driver.AllocateChannel(6), STATUS_SUCCESS);
    const std::vector<ListEntry> list = driver.Map(mdl, true);
    std::vector<char> read;
    for (const ListEntry& entry : list) {
        std::vector<char> piece(entry.length);
        // Read before the flush: toward the device, MapTransfer alone must have made the data
        // visible on the bus.
        ASSERT_TRUE(hw::BusMemory::Instance().Read(entry.address, piece.data(), piece.size()));
        read.insert(read.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(std::memcmp(read.data(), buffer_, kBytes), 0);
    EXPECT_TRUE(driver.Flush(mdl, true));
    driver.FreeRegisters(6);
    Release(mdl);
}

TEST_F(DmaTransferTest, TheChannelGrantsAtMostTheAdaptersMapRegistersAndQueuesForRegistersInUse)
{
    ViolationLog violations;
    TestDriver driver(pdo_, true, 16384);
    ASSERT_EQ(driver.granted, 16384u);
    // The start is page-aligned, so the span is exactly 16385 pages, one more than the adapter was
    // granted.
    const ULONG tooMany = ADDRESS_AND_SIZE_TO_SPAN_PAGES(PAGE_SIZE * 16, 16385 * ULONG_PTR(PAGE_SIZE));
    ASSERT_EQ(tooMany, 16385u);
    EXPECT_EQ(driver.AllocateChannel(tooMany), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(driver.grants, 0) << "a refused request never reaches its execution routine";

    ASSERT_EQ(driver.AllocateChannel(16000), STATUS_SUCCESS);
    ASSERT_EQ(driver.grants, 1);
    PVOID first = driver.base;
    ASSERT_EQ(driver.AllocateChannel(1000), STATUS_SUCCESS) << "queued: only 384 registers are free";
    EXPECT_EQ(driver.grants, 1);
    // The queued request has not run yet, so base must still name the first set when it is
    // returned.
    driver.base = first;
    // With all 16384 registers free again the waiting request for 1000 is granted within this
    // call, and base now names its set, the one the next call frees.
    driver.FreeRegisters(16000);
    EXPECT_EQ(driver.grants, 2) << "granted once the first set was freed";
    driver.FreeRegisters(1000);

    // The execution routine runs at DISPATCH_LEVEL, and the channel is asked for there.
    ASSERT_EQ(driver.adapter->DmaOperations->AllocateAdapterChannel(driver.adapter, pdo_, 1, TestDriver::ChannelReady,
                                                                    &driver),
              STATUS_SUCCESS);
    // The direct call above skips AllocateChannel's raise to DISPATCH_LEVEL. It is reported, yet
    // still granted, so its register has to be freed too.
    EXPECT_EQ(violations.Count(Violation::WrongIrql), 1u) << violations.Messages();
    EXPECT_EQ(driver.readyIrql, DISPATCH_LEVEL);
    driver.FreeRegisters(1);
    EXPECT_EQ(violations.Total(), 1u) << violations.Messages();
}

TEST_F(DmaTransferTest, AThirtyTwoBitAdaptersAddressesStayBelowFourGibibytesAndAreReused)
{
    TestDriver driver(pdo_, false);
    PMDL mdl = LockedMdl(buffer_, kBytes);
    std::vector<ListEntry> lists[2];
    for (auto& list : lists) {
        ASSERT_EQ(driver.AllocateChannel(6), STATUS_SUCCESS);
        list = driver.Map(mdl, false);
        EXPECT_TRUE(driver.Flush(mdl, false));
        driver.FreeRegisters(6);
    }
    ASSERT_EQ(lists[0].size(), 6u);
    ASSERT_EQ(lists[1].size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_LT(lists[0][i].address, uint64_t(1) << 32);
        // Compares page numbers with the in-page offset shifted away: the second round must get
        // the pages the first one gave back.
        EXPECT_EQ(lists[1][i].address >> PAGE_SHIFT, lists[0][i].address >> PAGE_SHIFT) << "entry " << i;
    }
    Release(mdl);
}

// Each DMA the checking mode refuses, beside the correct form that stays silent.
TEST_F(DmaTransferTest, DmaOutsideAMappedTransferIsAViolation)
{
    ViolationLog violations;
    TestDriver driver(pdo_, true);
    PMDL mdl = LockedMdl(buffer_, kBytes);
    ASSERT_EQ(driver.AllocateChannel(6), STATUS_SUCCESS);
    const std::vector<ListEntry> list = driver.Map(mdl, false);
    ASSERT_EQ(list.size(), 6u);
    bool taken = false;
    BoardWrites(list, &taken);
    EXPECT_TRUE(taken);
    // The complete, correct transfer comes first and must be silent, so the counts below belong to
    // the deliberate mistakes alone.
    EXPECT_EQ(violations.Total(), 0u) << violations.Messages();

    const uint8_t byte = 0x01;   // not in the board's pattern
    // Keeps the low half of an address above 4 GiB, as a 32-bit register would: 0x123456000
    // becomes 0x23456000.
    const uint64_t cut = list[1].address & 0xFFFFFFFF;
    EXPECT_FALSE(hw::BusMemory::Instance().Write(cut, &byte, 1));
    EXPECT_EQ(violations.Count(Violation::DmaOutsideTransfer), 1u);
    EXPECT_NE(violations.Messages().find("cut to 32 bits"), std::string::npos) << violations.Messages();

    EXPECT_TRUE(driver.Flush(mdl, false));
    // The registers are still held here, but the flush has ended the transfer, and that alone
    // makes the address invalid.
    EXPECT_FALSE(hw::BusMemory::Instance().Write(list[2].address, &byte, 1));
    EXPECT_NE(violations.Messages().find("flushed already"), std::string::npos) << violations.Messages();
    driver.FreeRegisters(6);
    EXPECT_FALSE(hw::BusMemory::Instance().Write(list[3].address, &byte, 1)) << "after the registers were freed";
    EXPECT_EQ(violations.Count(Violation::DmaOutsideTransfer), 3u) << violations.Messages();
    EXPECT_EQ(std::count(buffer_ + 0x2000, buffer_ + 0x3000, char(byte)), 0) << "no refused write reached the buffer";

    // A transfer over pages nobody locked is refused when it is mapped.
    PMDL unlocked = IoAllocateMdl(buffer_, kBytes, FALSE, FALSE, nullptr);
    ASSERT_EQ(driver.AllocateChannel(6), STATUS_SUCCESS);
    // The channel was granted as usual; it is MapTransfer that looks at the pages, and it refuses
    // the first piece, so the list is empty.
    EXPECT_TRUE(driver.Map(unlocked, false).empty());
    EXPECT_EQ(violations.Count(Violation::DmaOutsideTransfer), 4u) << violations.Messages();
    driver.FreeRegisters(6);
    IoFreeMdl(unlocked);

    // Registers freed while a mapped piece was never flushed.
    ASSERT_EQ(driver.AllocateChannel(6), STATUS_SUCCESS);
    driver.Map(mdl, false);
    // Six pieces are left unflushed, but freeing the registers adds one violation, not six.
    driver.FreeRegisters(6);
    EXPECT_EQ(violations.Count(Violation::DmaOutsideTransfer), 5u) << violations.Messages();
    Release(mdl);
}

TEST_F(DmaTransferTest, AWritePastACommonBufferIsCaughtOnTheBusAndByTheGuard)
{
    ViolationLog violations;
    TestDriver driver(pdo_, false);
    PHYSICAL_ADDRESS logical;
    // One and a half pages, so the end lies inside a page and a check by whole pages would miss
    // the overrun.
    auto* buffer = static_cast<uint8_t*>(driver.adapter->DmaOperations->AllocateCommonBuffer(driver.adapter, 0x1800, &logical, FALSE));
    ASSERT_NE(buffer, nullptr);
    const uint8_t bytes[2] = {1, 2};
    EXPECT_TRUE(hw::BusMemory::Instance().Write(uint64_t(logical.QuadPart) + 0x17FE, bytes, 2));
    // Two bytes from 0x17FF end at 0x1801, one past the buffer, so the write is refused; the one
    // above ends exactly at 0x1800.
    EXPECT_FALSE(hw::BusMemory::Instance().Write(uint64_t(logical.QuadPart) + 0x17FF, bytes, 2));
    EXPECT_EQ(violations.Count(Violation::DmaOutsideTransfer), 1u) << violations.Messages();
    EXPECT_NE(violations.Messages().find("past the end"), std::string::npos) << violations.Messages();
#if !defined(__SANITIZE_ADDRESS__)   // there the store itself is reported
    // A store by the processor does not pass over the bus, so the bus check cannot see it; the
    // overrun is expected in the log once the buffer has been freed.
    buffer[0x1800] = 0xEE;
#endif
    driver.adapter->DmaOperations->FreeCommonBuffer(driver.adapter, 0x1800, logical, buffer, FALSE);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(violations.Count(Violation::PoolOverrun), 1u) << violations.Messages();
#endif
}

TEST_F(DmaTransferTest, PageFramesLieApartAndAPartialMdlDescribesPartOfItsSource)
{
    PMDL mdl = LockedMdl(buffer_, kBytes);
    PPFN_NUMBER frames = MmGetMdlPfnArray(mdl);
    ASSERT_NE(frames, nullptr);
    // Neighbouring pages must not have neighbouring frames, so a driver that takes the buffer for
    // one contiguous block fails here.
    for (int i = 1; i < 6; ++i) EXPECT_NE(frames[i], frames[i - 1] + 1) << "page " << i;

    // Pages 2 to 4 of the buffer.
    char* part = static_cast<char*>(PAGE_ALIGN(buffer_)) + 2 * PAGE_SIZE + 0x10;
    // Starting 0x10 into a page, two pages' worth of bytes touches three pages, hence the three
    // frames and three registers below.
    PMDL partial = IoAllocateMdl(part, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    // The partial MDL borrows the pages locked through the source, so it is freed without being
    // unlocked, and before the source is released.
    IoBuildPartialMdl(mdl, partial, part, 2 * PAGE_SIZE);
    EXPECT_EQ(MmGetMdlVirtualAddress(partial), part);
    EXPECT_EQ(MmGetMdlByteCount(partial), 2u * PAGE_SIZE);
    PPFN_NUMBER partFrames = MmGetMdlPfnArray(partial);
    ASSERT_NE(partFrames, nullptr);
    // PAGE_ALIGN(buffer_) is page 0 of the source and part lies two pages on, so its frame i is
    // the source's frame 2 + i.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(partFrames[i], frames[2 + i]);

    // A transfer over the partial MDL reaches the source's pages.
    TestDriver driver(pdo_, false);
    ASSERT_EQ(driver.AllocateChannel(3), STATUS_SUCCESS);
    const std::vector<ListEntry> list = driver.Map(partial, false);
    ASSERT_EQ(list.size(), 3u);
    const std::vector<uint8_t> sent = BoardWrites(list);
    EXPECT_TRUE(driver.Flush(partial, false));
    EXPECT_EQ(std::memcmp(part, sent.data(), sent.size()), 0);
    driver.FreeRegisters(3);
    IoFreeMdl(partial);
    Release(mdl);
    EXPECT_EQ(kernel::OutstandingIoResources().mdls, 0u);
}

// A METHOD_IN_DIRECT request's pages are locked for reading: the device may read them, never
// write them.
TEST_F(DmaTransferTest, TheDeviceWritesNoPagesLockedForReading)
{
    ViolationLog violations;
    TestDriver driver(pdo_, false);
    PMDL mdl = IoAllocateMdl(buffer_, kBytes, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    // The lock names what the device may do with the pages: read access allows transfers toward
    // the device only.
    MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
    ASSERT_EQ(driver.AllocateChannel(6), STATUS_SUCCESS);
    EXPECT_TRUE(driver.Map(mdl, false).empty());
    EXPECT_EQ(violations.Count(Violation::DmaOutsideTransfer), 1u) << violations.Messages();
    // The refused attempt used up nothing: the same registers serve the allowed direction without
    // a new channel request.
    EXPECT_EQ(driver.Map(mdl, true).size(), 6u) << "toward the device is what the lock allows";
    EXPECT_TRUE(driver.Flush(mdl, true));
    driver.FreeRegisters(6);
    Release(mdl);
    EXPECT_EQ(violations.Total(), 1u) << violations.Messages();
}

}  // namespace
