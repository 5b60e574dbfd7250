// Publication at AddDevice: the device type by the hardware ID's enumerator, the driver-key
// values, the device name (kept when present, free across both drivers' devices, none when
// every name is taken), the DeviceList entry and its removal, the PCI configuration fix-up,
// and the error state each failing step leaves.

#include "Wdm2Fixture.h"

namespace {

using namespace wdm2_test;

// Each case boots one device and checks the type twice, in the published values and in the device
// extension. A short ID shows where the enumerator ends: "net" alone still gives type 6 but
// publishes no name, while "ABCDEFGHIJ\X" has its backslash at index 10 and ends up with
// 0xFFFFFFFF like the unknown enumerator.
TEST_F(Wdm2Test, TheDeviceTypeAndNameFollowTheHardwareIdsEnumerator)
{
    struct Case {
        std::u16string hardwareId;
        ULONG deviceType;
        bool named;   // CategoryType, DeviceName and a DeviceList entry
    };
    const Case cases[] = {
        {u"demo\\RYN_BRD_DEMO", 6, true},
        {u"tzp310\\UNIT_7", 6, true},
        {u"net\\RYN_NET_4", 6, true},
        {u"net", 6, false},
        {u"USB\\VID_1A2B", 3, true},
        {u"ROOT\\UNKNOWN", 0xFFFFFFFF, true},
        {u"ABCDEFGHIJ\\X", 0xFFFFFFFF, true},   // no backslash in the first ten characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(host::ToUtf8(c.hardwareId));
        kernel::RegistryClear();   // a fresh machine: no driver key of an earlier case
        const size_t i = Boot(DemoSpec(c.hardwareId));
        const auto published = Published(i);
        EXPECT_EQ(published.deviceType, c.deviceType);
        EXPECT_EQ(Ext(i)->deviceType, c.deviceType);
        // Expected in every case: the interface link does not depend on the device having a name.
        EXPECT_FALSE(published.symbolicName.empty());
        EXPECT_EQ(Text(published.driverKeyValues, u"DeviceID"), std::u16string(Ext(i)->driverKeyInstance));
        EXPECT_EQ(host::DwordValue(published.driverKeyValues, u"CategoryType").has_value(), c.named);
        EXPECT_EQ(published.deviceName.empty(), !c.named);
        EXPECT_EQ(published.inDeviceList, c.named);
        const auto name = published.deviceName;
        host_->Remove(i);
        // An unnamed device leaves `name` empty, and the path would then end in a bare backslash
        // instead of naming an entry.
        if (c.named) {
            EXPECT_FALSE(kernel::RegistryKeyExists(kDeviceList + u"\\" + name)) << "deleted at removal";
        }
    }
}

TEST_F(Wdm2Test, APciBoardIsType7AndItsFixupClearsInterruptDisableAndBit16OfDword50)
{
    const size_t i = Boot(PcieSpec());
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    EXPECT_EQ(Published(i).deviceType, 7u);
    EXPECT_EQ(Ext(i)->pciDeviceId, 0x9613);
    const auto& config = Device(i).board->PciConfig();
    // Configuration bytes are little-endian, so bit 10 is bit 2 of byte 5: 07 04 would read
    // 0x0407, and 07 00 reads 0x0007.
    EXPECT_EQ(config[4] | config[5] << 8, 0x0007) << "Command bit 10 cleared, the rest kept";
    // Bit 16 is the lowest bit of byte 0x52. The bytes promote to int, so the cast makes the
    // comparison unsigned.
    EXPECT_EQ(ULONG(config[0x50] | config[0x51] << 8 | config[0x52] << 16 | config[0x53] << 24), 0u);
    EXPECT_EQ(config[0] | config[1] << 8, MODEL2_VENDOR_ID) << "the rest written back unchanged";
}

TEST_F(Wdm2Test, AnExistingDeviceNameIsKeptAndANewNameIsFreeAcrossBothDrivers)
{
    // Both names must be in the registry before the first Boot, since publication looks for them
    // at AddDevice.
    SeedText(kClassKey + u"\\0000", u"DeviceName", u"RYN123");   // this device's own, from an earlier install
    SeedText(kClassKey + u"\\0042", u"DeviceName", u"RYN000");   // a device of the first driver
    const size_t kept = Boot(DemoSpec());
    // The seeded name counts as this device's own only if the device was given key 0000.
    ASSERT_TRUE(Device(kept).driverKey.ends_with(u"\\0000"));
    EXPECT_EQ(Published(kept).deviceName, u"RYN123");
    const size_t fresh = Boot(DemoSpec(u"demo\\RYN_BRD_DEMO_2"));
    // RYN000 is held only by a seeded key with no booted device behind it, so the search has to
    // read the class keys; the next name, RYN001, is free.
    EXPECT_EQ(Published(fresh).deviceName, u"RYN001");
    EXPECT_TRUE(Published(fresh).inDeviceList);
}

TEST_F(Wdm2Test, WithEveryNameTakenADevicePublishesNoName)
{
    // Dropping the name's first three characters leaves its number, so each name gets a key of its
    // own; the leading 9 keeps these keys apart from 0000, which the added device uses.
    for (int n = 0; n < 256; ++n) SeedText(kClassKey + u"\\9" + DeviceNameOf(n).substr(3), u"DeviceName", DeviceNameOf(n));
    auto added = AddOnly(DemoSpec());
    ASSERT_NE(added->ext, nullptr);
    EXPECT_EQ(added->ext->deviceName[0], 0);
    EXPECT_EQ(added->ext->initError, DEV2ERR_REGISTRY_WRITE);
    const auto published = host::ReadPublished(kClassKey + u"\\0000");
    EXPECT_TRUE(published.deviceName.empty());
    EXPECT_TRUE(kernel::RegistrySubkeys(kDeviceList).empty());
    RemoveAdded(*added);
}

TEST_F(Wdm2Test, EachFailingPublicationStepLeavesItsErrorState)
{
    struct Case {
        const char* what;
        kernel::Fault fault;
        ULONG initError;
        bool inDeviceList;   // publication went on to the end
    };
    const Case cases[] = {
        {"driver key not opened", kernel::Fault::RegistryOpen, DEV2ERR_CONFIG_READ, false},
        {"a value not written", kernel::Fault::RegistryWrite, DEV2ERR_REGISTRY_WRITE, true},
        {"PCI configuration not read", kernel::Fault::PciConfigAccess, DEV2ERR_NO_RESOURCES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Armed just before AddOnly so that the fault strikes inside AddDevice, and cleared right
        // after it so that an unused one cannot hit the removal or a later case.
        kernel::FailNext(c.fault);
        auto added = AddOnly(PcieSpec());
        kernel::ClearFaults();
        ASSERT_EQ(added->status, STATUS_SUCCESS) << "AddDevice succeeds all the same";
        ASSERT_NE(added->ext, nullptr);
        EXPECT_EQ(added->ext->initError, c.initError);
        // A failed value write does not stop publication: the entry still appears while
        // `initError` keeps the failure.
        EXPECT_EQ(!kernel::RegistrySubkeys(kDeviceList).empty(), c.inDeviceList);
        RemoveAdded(*added);
        // The check above counts any entry, so one left behind would spoil the next case.
        EXPECT_TRUE(kernel::RegistrySubkeys(kDeviceList).empty());
    }
    auto unknown = AddOnly(PcieSpec(u"BRD-152", 0x1234));
    EXPECT_EQ(unknown->ext->initError, DEV2ERR_NO_RESOURCES) << "a PCI device ID no row carries";
    RemoveAdded(*unknown);
}

// The PDO is built by hand so that the test can choose the driver key name, here with a
// 16-character instance part.
TEST_F(Wdm2Test, ALongDriverKeyNameIsCutToTheInstanceFieldWithoutRunningPastIt)
{
    if (driver_ == nullptr) driver_ = kernel::LoadDriver(&DriverEntry, u"vanq2-added");
    kernel::PdoDescription description;
    description.deviceDescription = u"RYN BRD-DEMO";
    description.hardwareId = u"demo\\RYN_BRD_DEMO";
    description.driverKeyName = std::u16string(VANQ_CLASS_GUID_TEXT) + u"\\0123456789ABCDEF";
    PDEVICE_OBJECT pdo = kernel::CreatePdo(description);
    ASSERT_EQ(kernel::AddDevice(driver_, pdo), STATUS_SUCCESS);
    const PDEVICE_EXTENSION2 ext = Dev2Extension(pdo->AttachedDevice);
    // The first nine of the sixteen characters remain. The string is read up to its terminator, so
    // a missing one would show up as extra text.
    EXPECT_EQ(std::u16string(ext->driverKeyInstance), u"012345678");
    EXPECT_EQ(std::u16string(ext->modelName), u"BRD-DEMO");
    // REMOVE comes first so that the driver's device is gone from the stack before the PDO under
    // it is deleted.
    kernel::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    kernel::DeletePdo(pdo);
}

}  // namespace
