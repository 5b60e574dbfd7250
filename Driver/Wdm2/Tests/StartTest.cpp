// START_DEVICE: a PCI Express board with its register window first or second, the PCI port
// board BRD-121 and the demo device without resources are identified from the model table and
// publish their board ID; without resources, with a window that cannot be mapped or is too
// short, without a matching ID or with an unknown model text the device takes the error state
// and START status of its case, touching nothing outside its windows; a failed interrupt
// connection stays known; memory ranges beyond the second replace it without a leak.

#include "Wdm2Fixture.h"

namespace {

using namespace wdm2_test;

TEST_F(Wdm2Test, AMemoryBoardIsIdentifiedWithItsRegisterWindowFirstOrSecond)
{
    // Both orders must give identical results, so the expectations below never refer to the order.
    // They describe slots 0 and 1 after the driver has sorted the windows.
    for (bool registerWindowSecond : {false, true}) {
        SCOPED_TRACE(registerWindowSecond ? "register window second" : "register window first");
        // Both passes expect the same board ID, so a value left by the first boot would hide a
        // second boot that published nothing.
        kernel::RegistryClear();
        const size_t i = Boot(PcieSpec(u"BRD-152", 0x9613, "word0=0x012A word1=0x0304", registerWindowSecond));
        ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
        // The extension belongs to the device, so this pointer must not be used after the Remove
        // at the end of the pass.
        const PDEVICE_EXTENSION2 ext = Ext(i);
        EXPECT_EQ(ext->initError, 0u);
        ASSERT_NE(ext->board.model, nullptr);
        EXPECT_EQ(std::u16string(ext->rowModelName), u"BRD-152");
        // Each ID word packs two bytes. Of word0 = 0x012A, the low byte 0x2A is the board ID and
        // the high byte 0x01 the board revision; of word1 = 0x0304, the low byte 0x04 is the
        // device revision and the high byte 0x03 the sub-revision.
        EXPECT_EQ(ext->boardId, 0x2A);
        EXPECT_EQ(ext->boardRevision, 0x01);
        EXPECT_EQ(ext->board.deviceRevision, 0x04);
        EXPECT_EQ(ext->board.deviceSubRevision, 0x03);
        // The ID is published as decimal text, so 0x2A reads back as "42".
        EXPECT_EQ(Text(Published(i).driverKeyValues, u"BoardID"), u"42");
        // Slot 0 holds the register window, with its own length.
        EXPECT_EQ(ext->memLength[0], kRegisterWindowLength);
        EXPECT_EQ(ext->memLength[1], kSecondWindowLength);
        EXPECT_EQ(ext->board.window0, reinterpret_cast<ULONG_PTR>(ext->memBase[0]));
        EXPECT_EQ(ext->board.registerBase, ext->board.window0 + DEV2_REGISTER_BLOCK);
        // The register table holds absolute addresses, and its entries do not share one base: the
        // command register counts from registerBase in the first window, the interrupt control
        // register from the start of the second.
        EXPECT_EQ(ext->board.registers[REG2_COMMAND], ext->board.registerBase + 0x5C);
        EXPECT_EQ(ext->board.registers[REG2_INTERRUPT_CONTROL], ext->board.window1 + 0x50);
        EXPECT_EQ(ext->board.registers[10], 0u) << "an unused entry";
        EXPECT_EQ(ext->board.registers[127], ext->board.window1 + 0x8020012);
        host_->Remove(i);
    }
}

TEST_F(Wdm2Test, ThePortBoardAndTheDemoDeviceStart)
{
    // The low byte of word0 = 0x0207 is the board ID, which is why "7" is expected below.
    const size_t port = Boot(PortSpec("word0=0x0207 word1=0x0001"));
    ASSERT_EQ(Device(port).state, host::DeviceState::Started) << Device(port).error;
    EXPECT_EQ(Ext(port)->initError, 0u);
    EXPECT_EQ(std::u16string(Ext(port)->rowModelName), u"BRD-121");
    // The register block starts right at the first port range, whereas the memory board adds
    // DEV2_REGISTER_BLOCK to its window.
    EXPECT_EQ(Ext(port)->board.registerBase, kPortRange0);
    // Three fields carry the start of the second port range and have to agree, so a change to one
    // must reach the others.
    EXPECT_EQ(Ext(port)->board.window1, kPortRange1);
    EXPECT_EQ(Ext(port)->board.portBase1Copy, kPortRange1);
    EXPECT_EQ(Ext(port)->board.bm.portBase, kPortRange1);
    EXPECT_EQ(Ext(port)->board.registers[REG2_STATUS], kPortRange0 + 0x14);
    EXPECT_EQ(Ext(port)->board.registers[40], 0u) << "a port board reaches no second window";
    EXPECT_EQ(Text(Published(port).driverKeyValues, u"BoardID"), u"7");

    // The port board has not been removed, so the demo device starts beside it.
    const size_t demo = Boot(DemoSpec());
    ASSERT_EQ(Device(demo).state, host::DeviceState::Started) << Device(demo).error;
    EXPECT_EQ(Ext(demo)->initError, 0u) << "the demo's board routines answer for themselves";
    EXPECT_EQ(std::u16string(Ext(demo)->rowModelName), u"BRD-DEMO");
    EXPECT_EQ(Ext(demo)->interruptEnabled, 0) << "synchronised calls run directly";
    // No BoardID value may exist at all for the demo; an empty or zero one would not do.
    EXPECT_FALSE(Text(Published(demo).driverKeyValues, u"BoardID"));
}

TEST_F(Wdm2Test, EachStartFailureLeavesItsStateAndStatusAndTouchesNothingOutsideItsWindows)
{
    struct Case {
        const char* what;
        host::DeviceSpec deviceEntry;
        // PoolAllocation doubles as "no fault" in this table, so a case that really fails a pool
        // allocation cannot be added without another marker.
        kernel::Fault fault;   // armed before the boot when not PoolAllocation
        ULONG initError;
    };
    host::DeviceSpec noResources = PcieSpec();
    noResources.memory.clear();
    host::DeviceSpec oneWindow = PcieSpec();
    oneWindow.memory.pop_back();
    host::DeviceSpec shortRegisterWindow = PcieSpec();
    shortRegisterWindow.memory[0].length = 0xB000004;
    host::DeviceSpec shortSecondWindow = PcieSpec();
    // The register table reaches offset 0x8020012 in this window, far beyond a length of 0x1000.
    shortSecondWindow.memory[1].length = 0x1000;
    host::DeviceSpec otherVendor = PcieSpec();
    // PCI configuration space begins with the vendor ID, low byte first, so changing byte 0 alone
    // is enough to alter it.
    otherVendor.pci[0] = 0x34;   // the windows show another maker's vendor ID
    host::DeviceSpec portWithoutEngine = PortSpec();
    portWithoutEngine.ports.pop_back();
    const Case cases[] = {
        {"no resources", noResources, kernel::Fault::PoolAllocation, DEV2ERR_NO_RESOURCES},
        {"a window not mappable", PcieSpec(), kernel::Fault::IoSpaceMapping, DEV2ERR_NO_RESOURCES},
        {"one window only", oneWindow, kernel::Fault::PoolAllocation, DEV2ERR_NO_RESOURCES},
        {"register window too short", shortRegisterWindow, kernel::Fault::PoolAllocation, DEV2ERR_NO_RESOURCES},
        {"second window too short", shortSecondWindow, kernel::Fault::PoolAllocation, DEV2ERR_NO_RESOURCES},
        {"no window shows the maker's vendor ID", otherVendor, kernel::Fault::PoolAllocation, DEV2ERR_NO_RESOURCES},
        {"a model text no row carries", PcieSpec(u"BRD-999"), kernel::Fault::PoolAllocation, DEV2ERR_NO_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Logging has to be on before the boot, because the accesses of interest happen during
        // start.
        hw::IoSpace::Instance().EnableLog(true);
        if (c.fault != kernel::Fault::PoolAllocation) kernel::FailNext(c.fault);
        const size_t i = Boot(c.deviceEntry);
        // A fault the boot did not use up would otherwise strike in a later case.
        kernel::ClearFaults();
        EXPECT_EQ(Device(i).status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_NE(Device(i).state, host::DeviceState::Started);
        // The extension must outlive a failed start, since the error state is read from it. The
        // assertion guards the dereferences below.
        ASSERT_NE(Ext(i), nullptr);
        EXPECT_EQ(Ext(i)->initError, c.initError);
        // No model may stay selected after a failure, even when the model text itself was valid.
        EXPECT_EQ(Ext(i)->board.model, nullptr);
        for (const auto& access : hw::IoSpace::Instance().TakeLog()) {
            EXPECT_EQ(access.kind, hw::Access::Kind::Read) << "nothing written to the board";
            EXPECT_NE(access.range, -1) << "nothing outside the board's windows";
        }
        host_->Remove(i);
        // Counted after removal, this also covers starts that fail with one window already mapped.
        EXPECT_EQ(kernel::OutstandingIoResources().mappings, 0u);
    }
    // The port board without its engine's range starts, but answers "no resources".
    const size_t port = Boot(portWithoutEngine);
    // The same initError goes with a failed START in the table above but with a started device
    // here, so initError alone does not decide the START status.
    EXPECT_EQ(Device(port).state, host::DeviceState::Started);
    EXPECT_EQ(Ext(port)->initError, DEV2ERR_NO_RESOURCES);
}

TEST_F(Wdm2Test, AFailedInterruptConnectionStaysKnownAndStartStillSucceeds)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    // The fault hits one connection only. It is used up by this boot, so the second device below
    // connects without a ClearFaults.
    kernel::FailNext(kernel::Fault::InterruptConnection);
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    // A started device can still carry an error: START succeeds, and initError is the place where
    // the lost interrupt shows.
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_NO_INTERRUPT);
    EXPECT_EQ(Ext(i)->interruptConnected, 0);
    EXPECT_EQ(Ext(i)->interruptEnabled, 0);

    host::DeviceSpec connected = PortSpec();
    WithInterrupt(connected);
    connected.interrupt->vector = 12;
    const size_t j = Boot(connected);
    EXPECT_EQ(Ext(j)->initError, 0u);
    EXPECT_EQ(Ext(j)->interruptEnabled, 1) << "enabled once start has finished";
}

TEST_F(Wdm2Test, MemoryRangesBeyondTheSecondReplaceItWithoutLeavingAMapping)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    // Four ranges compete for two slots. The three after the register window have different
    // lengths, so the length found in slot 1 tells which of them was kept.
    deviceEntry.memory = {{kRegisterWindowStart, kRegisterWindowLength},
                   {0x5'0000'0000, 0x1000},
                   {0x4'0000'0000, 0x2000},
                   {kSecondWindowStart, kSecondWindowLength}};   // the last one stays in slot 1
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    EXPECT_EQ(Ext(i)->memLength[1], kSecondWindowLength);
    // Two mappings for four ranges show that each replaced range was unmapped when the next took
    // its slot, not merely at removal.
    EXPECT_EQ(kernel::OutstandingIoResources().mappings, 2u);
    host_->Remove(i);
    EXPECT_EQ(kernel::OutstandingIoResources().mappings, 0u);
}

}  // namespace
