// DMA adapters and common buffers: the description an adapter was asked with is kept, map
// registers are granted as a test sets them, a common buffer's logical address resolves to its
// memory on the machine's bus (above 4 GiB for a 64-bit adapter, below for the others), and
// putting an adapter that still holds buffers, freeing a buffer twice, refused requests and a
// device removed while holding an adapter are reported.

#include "ExecutionTestSupport.h"

#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kernel::Violation;
using kernel::testing::ViolationLog;

// Exercises DMA adapters and common buffers the way a driver would use them. The fixture gives
// each test a fresh PDO; a test gets an adapter for it with IoGetDmaAdapter and then works through
// the adapter's DmaOperations table. Results are checked from outside that table: memory through
// hw::BusMemory, live objects through OutstandingIoResources, complaints through a ViolationLog.
// Buffers have to be freed before their adapter is put, and the adapter put before the PDO is
// deleted; the last two tests break these rules on purpose.
class DmaAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        kernel::PdoDescription description;
        description.deviceDescription = u"RYN BRD-152";
        description.hardwareId = u"PCI\\VEN_1A2B&DEV_9613";
        pdo_ = kernel::CreatePdo(description);
        ASSERT_NE(pdo_, nullptr);
    }
    void TearDown() override
    {
        // Null when creation failed or when a test has deleted the PDO itself, so it is not
        // deleted twice.
        if (pdo_) kernel::DeletePdo(pdo_);
        kernel::ResetForTest();
    }
    static DEVICE_DESCRIPTION Description(bool address64)
    {
        // The fields not set below stay zero; the first test compares the whole structure byte by
        // byte, not just the fields named here.
        DEVICE_DESCRIPTION d{};
        d.Master = TRUE;
        d.ScatterGather = TRUE;
        d.Dma64BitAddresses = address64 ? TRUE : FALSE;
        d.InterfaceType = PCIBus;
        d.MaximumLength = 0x8000;
        return d;
    }

    PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(DmaAdapterTest, KeepsItsDescriptionAndGrantsTheMapRegistersATestSets)
{
    DEVICE_DESCRIPTION asked = Description(true);
    ULONG granted = 0x8000;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &asked, &granted);
    ASSERT_NE(adapter, nullptr);
    // 0x8000 bytes are 8 pages, and a buffer that starts inside a page touches one more, which
    // gives 9. The 0x8000 that granted held before the call must be overwritten.
    EXPECT_EQ(granted, 0x8000u / 4096 + 1) << "by default what the maximum length needs";
    const DEVICE_DESCRIPTION kept = kernel::DescriptionOfAdapter(adapter);
    EXPECT_EQ(std::memcmp(&kept, &asked, sizeof kept), 0);
    adapter->DmaOperations->PutDmaAdapter(adapter);

    // The same description now yields 512 instead of 9, so the set count replaces the computed
    // one.
    kernel::SetGrantedMapRegisters(512);
    adapter = IoGetDmaAdapter(pdo_, &asked, &granted);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(granted, 512u);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    EXPECT_EQ(kernel::OutstandingIoResources().adapters, 0u);
}

TEST_F(DmaAdapterTest, CommonBuffersLieAboveOrBelowFourGibibytesAndResolveOnTheBus)
{
    for (bool address64 : {true, false}) {
        SCOPED_TRACE(address64 ? "64-bit" : "32-bit");
        DEVICE_DESCRIPTION asked = Description(address64);
        ULONG granted = 0;
        PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &asked, &granted);
        ASSERT_NE(adapter, nullptr);
        PHYSICAL_ADDRESS logical[2];
        PVOID buffer[2];
        // Both buffers are held at once; otherwise the second could get the first one's address
        // and the comparison below would mean nothing.
        for (int i = 0; i < 2; ++i) {
            buffer[i] = adapter->DmaOperations->AllocateCommonBuffer(adapter, 0x4000, &logical[i], FALSE);
            ASSERT_NE(buffer[i], nullptr);
            EXPECT_EQ(logical[i].QuadPart % 4096, 0);
            // HighPart is the upper half of the address, so it is nonzero exactly from 4 GiB up.
            EXPECT_EQ(logical[i].HighPart != 0, address64);
        }
        EXPECT_NE(logical[0].QuadPart, logical[1].QuadPart);
        EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 2u);

        // Stored through the driver's pointer at the last byte of 0x4000, then read through the
        // bus address: both must name the same memory.
        static_cast<PUCHAR>(buffer[1])[0x3FFF] = 0x77;
        auto* seen = static_cast<uint8_t*>(hw::BusMemory::Instance().Resolve(uint64_t(logical[1].QuadPart) + 0x3FFF, 1));
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(*seen, 0x77);
        // Two bytes from offset 0x3FFF would end at 0x4001, so the whole range is refused although
        // its first byte is valid.
        EXPECT_EQ(hw::BusMemory::Instance().Resolve(uint64_t(logical[1].QuadPart) + 0x3FFF, 2), nullptr)
            << "past the buffer's end";

        for (int i = 0; i < 2; ++i)
            adapter->DmaOperations->FreeCommonBuffer(adapter, 0x4000, logical[i], buffer[i], FALSE);
        EXPECT_EQ(hw::BusMemory::Instance().Resolve(uint64_t(logical[0].QuadPart), 1), nullptr) << "freed";
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
    EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 0u);
}

TEST_F(DmaAdapterTest, RefusalsAndMisuseAreReported)
{
    ViolationLog violations;
    DEVICE_DESCRIPTION asked = Description(true);
    ULONG granted = 0;
    // The armed fault is used up by one request: the next call returns null and the same call
    // after it succeeds.
    kernel::FailNext(kernel::Fault::DmaAdapter);
    EXPECT_EQ(IoGetDmaAdapter(pdo_, &asked, &granted), nullptr);

    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &asked, &granted);
    ASSERT_NE(adapter, nullptr);
    PHYSICAL_ADDRESS logical;
    kernel::FailNext(kernel::Fault::CommonBuffer);
    EXPECT_EQ(adapter->DmaOperations->AllocateCommonBuffer(adapter, 0x4000, &logical, FALSE), nullptr);

    PVOID buffer = adapter->DmaOperations->AllocateCommonBuffer(adapter, 0x4000, &logical, FALSE);
    ASSERT_NE(buffer, nullptr);
    adapter->DmaOperations->FreeCommonBuffer(adapter, 0x4000, logical, buffer, FALSE);
    adapter->DmaOperations->FreeCommonBuffer(adapter, 0x4000, logical, buffer, FALSE);
    EXPECT_EQ(violations.Count(Violation::IoResourceMisuse), 1u) << "freed twice";

    // Left allocated on purpose, so that putting the adapter finds it. The put releases the buffer
    // as well, and the pointer is dead afterwards.
    buffer = adapter->DmaOperations->AllocateCommonBuffer(adapter, 0x4000, &logical, FALSE);
    ASSERT_NE(buffer, nullptr);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    EXPECT_EQ(violations.Count(Violation::IoResourceLeakAtRemoval), 1u) << "put while holding a buffer";
    EXPECT_EQ(kernel::OutstandingIoResources().commonBuffers, 0u) << "released with the adapter";
}

TEST_F(DmaAdapterTest, ADeviceRemovedWhileHoldingAnAdapterIsReported)
{
    ViolationLog violations;
    DEVICE_DESCRIPTION asked = Description(true);
    ULONG granted = 0;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo_, &asked, &granted);
    ASSERT_NE(adapter, nullptr);
    PHYSICAL_ADDRESS logical;
    ASSERT_NE(adapter->DmaOperations->AllocateCommonBuffer(adapter, 0x4000, &logical, FALSE), nullptr);
    // The adapter and its buffer are both outstanding here, yet a single violation is expected.
    // The adapter goes with the device, so it must not be put afterwards.
    kernel::DeletePdo(pdo_);
    pdo_ = nullptr;
    EXPECT_EQ(violations.Count(Violation::IoResourceLeakAtRemoval), 1u) << violations.Messages();
    EXPECT_EQ(kernel::OutstandingIoResources().adapters, 0u);
}

}  // namespace
