// Identification and registry publication at AddDevice: device names and their DeviceList
// entries, the driver-key values, PCI configuration bytes, and failures that end in the
// device error state.

#include "FrameFixture.h"

#include "ModelTable.h"

#include <atomic>
#include <set>
#include <thread>

namespace frame_test {
namespace {

using Identify = FrameTest;

// Builds the expected name for index i, padded to three digits: 7 gives RYN007. The copy takes
// exactly six characters, so i must lie between 0 and 999; 1000 would be cut to RYN100.
std::u16string RynName(int i)
{
    char text[8];
    std::snprintf(text, sizeof text, "RYN%03d", i);
    return std::u16string(text, text + 6);
}

// One demo device is booted with default options, and the same facts are then read from three
// places: its driver key, its DeviceList entry and the device extension. The registry and the
// extension must agree on the name and the instance.
TEST_F(Identify, PublishesTheDriverKeyValuesAndTheDeviceListEntry)
{
    size_t device = Boot();
    PDEVICE_EXTENSION ext = Ext(device);
    const std::u16string& key = Device(device).driverKey;

    // The link found through the interface class must be the text stored as SymbolicName, since a
    // program may reach the device by either route.
    auto links = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(Text(key, u"SymbolicName"), links[0]);
    // The instance is whatever follows the last backslash of the driver key path, so a key ending
    // in \0000 gives 0000. The driver must arrive at the same text for both DeviceID and
    // ext->deviceId.
    const std::u16string instance = key.substr(key.rfind(u'\\') + 1);
    EXPECT_EQ(Text(key, u"DeviceID"), instance);
    EXPECT_EQ(std::u16string(ext->deviceId), instance);
    EXPECT_EQ(Dword(key, u"DeviceType"), BUS_KIND_DEMO);
    EXPECT_EQ(Dword(key, u"CategoryType"), 2u);
    EXPECT_EQ(Text(key, u"DeviceName"), u"RYN000");
    EXPECT_FALSE(Value(key, u"BoardID")) << "only PCI boards";
    EXPECT_EQ(std::u16string(ext->deviceName), u"RYN000");
    EXPECT_EQ(Dword(kDeviceList + u"\\RYN000", u"DriverType"), 1u);
    EXPECT_EQ(Dword(kDeviceList + u"\\RYN000", u"Category"), 2u);

    EXPECT_EQ(ext->modelCode, MODEL_DEMO);
    EXPECT_EQ(ext->boardClass, BOARD_CLASS_A);
    EXPECT_EQ(std::u16string(ext->description), u"RYN Demo Device");
    EXPECT_EQ(std::u16string(ext->modelName), u"Demo Device");
    EXPECT_STREQ(ext->boardId, "0000");
    EXPECT_EQ(ext->initError, DEVERR_NONE);
    EXPECT_EQ(ext->capabilities.Size, sizeof(DEVICE_CAPABILITIES));
    EXPECT_EQ(ext->capabilities.Version, 1);
}

// The order of the two boots is the point. The first device is added while the legacy key is
// absent and must not create it; the second finds the key and writes the icon into it.
TEST_F(Identify, TheLegacyClassKeyGetsItsIconOnlyWhenItExists)
{
    const std::u16string legacy = DEV_LEGACY_CLASS_KEY;
    Boot();
    EXPECT_FALSE(kernel::RegistryKeyExists(legacy));
    kernel::RegistryCreateKey(legacy);
    Boot();
    EXPECT_EQ(Text(legacy, u"Icon"), u"-5");
}

// Removing device 0 must delete its own DeviceList entry and leave that of its neighbour. The name
// stays readable afterwards because DeviceName looks in the driver key, which removal does not
// clear.
TEST_F(Identify, NamesAreTakenInOrderAndTheEntryGoesWithTheDevice)
{
    for (int i = 0; i < 2; ++i) Boot();
    EXPECT_EQ(DeviceName(0), u"RYN000");
    EXPECT_EQ(DeviceName(1), u"RYN001");
    EXPECT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\RYN001"));

    ASSERT_EQ(Host().Remove(0), STATUS_SUCCESS);
    EXPECT_FALSE(kernel::RegistryKeyExists(kDeviceList + u"\\RYN000"));
    EXPECT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\RYN001"));
    EXPECT_EQ(DeviceName(0), u"RYN000") << "the driver key keeps the name for the device's return";
}

TEST_F(Identify, NamesInUseAreFoundInDeviceNameOrItsNumberedSlots)
{
    // Keys of other devices of the class: one with DeviceName, one with numbered slots only,
    // one whose DeviceName hides its numbered slots.
    SeedText(kClassKey + u"\\0100", u"DeviceName", u"RYN000");
    // Slots 0 and 7 are filled with a gap between them, so a search that stopped at the first
    // missing slot would wrongly report RYN001 as free.
    SeedText(kClassKey + u"\\0101", u"DeviceName0", u"RYN003");
    SeedText(kClassKey + u"\\0101", u"DeviceName7", u"RYN001");
    SeedText(kClassKey + u"\\0102", u"DeviceName", u"RYN009");
    // This slot must be ignored because the same key has a DeviceName. RYN000 and RYN001 are
    // taken, so RYN002 is the first free name.
    SeedText(kClassKey + u"\\0102", u"DeviceName0", u"RYN002");
    // A stale DeviceList entry for the name the next device gets.
    SeedText(kDeviceList + u"\\RYN002", u"Stale", u"yes");

    size_t device = Boot();
    EXPECT_EQ(DeviceName(device), u"RYN002");
    EXPECT_FALSE(Value(kDeviceList + u"\\RYN002", u"Stale")) << "the stale entry is deleted first";
    EXPECT_EQ(Dword(kDeviceList + u"\\RYN002", u"DriverType"), 1u);
    EXPECT_EQ(Boot(), 1u);
    // By now RYN002 belongs to the device just booted and RYN003 is held by slot 0 of key 0101, so
    // the search moves on to RYN004.
    EXPECT_EQ(DeviceName(1), u"RYN004");
}

// Demo devices added straight to the driver, with the driver key instance a test chooses.
class IdentifyAdded : public FrameTest {
protected:
    // The driver is loaded here directly, without the host, so that a test can choose the driver
    // key and call AddDevice itself, from several threads if need be.
    void SetUp() override
    {
        FrameTest::SetUp();
        driver_ = kernel::LoadDriver(&DriverEntry, u"vanq");
        ASSERT_NE(driver_, nullptr);
    }
    // Devices must go before the driver is unloaded, and the base fixture is torn down last. A PDO
    // with nothing attached has no driver to send REMOVE_DEVICE to, so it is just deleted.
    void TearDown() override
    {
        for (PDEVICE_OBJECT pdo : pdos_) {
            if (pdo->AttachedDevice != nullptr) {
                EXPECT_EQ(kernel::SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
            }
            kernel::DeletePdo(pdo);
        }
        kernel::UnloadDriver(driver_);
        FrameTest::TearDown();
    }
    // A demo PDO; its driver key is "{class}\Instance" (the stand-in picks one when empty).
    PDEVICE_OBJECT NewPdo(const std::u16string& instance = u"")
    {
        kernel::PdoDescription d;
        d.setupClass = VANQ_CLASS_GUID_TEXT;
        d.deviceDescription = u"RYN Demo Device";
        d.hardwareId = u"demo\\RYN_DEMO";
        if (!instance.empty()) d.driverKeyName = std::u16string(VANQ_CLASS_GUID_TEXT) + u"\\" + instance;
        // The PDO is recorded before AddDevice is called on it, so TearDown deletes it even when a
        // test stops early.
        pdos_.push_back(kernel::CreatePdo(d));
        return pdos_.back();
    }
    // Returns the extension of the device object attached to the PDO, or null when nothing is
    // attached, which callers must check. The status is tested with EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    PDEVICE_EXTENSION Added(PDEVICE_OBJECT pdo)
    {
        EXPECT_EQ(kernel::AddDevice(driver_, pdo), STATUS_SUCCESS);
        return pdo->AttachedDevice != nullptr ? DevExtension(pdo->AttachedDevice) : nullptr;
    }

    PDRIVER_OBJECT driver_ = nullptr;
    std::vector<PDEVICE_OBJECT> pdos_;
};

// A name already in the driver key is taken as it stands, with no check that another device uses
// it. The second device therefore also becomes RYN003, and the two share one DeviceList entry.
TEST_F(IdentifyAdded, ADeviceKeepsTheNameItsDriverKeyHolds)
{
    // Two devices whose keys both already name RYN003 (as after a copied configuration).
    for (const char16_t* instance : {u"0040", u"0041"}) {
        SeedText(kClassKey + u"\\" + instance, u"DeviceName", u"RYN003");
        PDEVICE_EXTENSION ext = Added(NewPdo(instance));
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(std::u16string(ext->deviceName), u"RYN003");
        EXPECT_EQ(std::u16string(ext->deviceId), instance);
    }
    EXPECT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\RYN003"));
}

TEST_F(IdentifyAdded, AnEmptyDeviceNameIsReplacedAndNeverNamesTheDeviceListItself)
{
    // The value exists but holds no text, which differs from a missing value. Were the empty name
    // accepted, the entry path would end right after DeviceList, and DriverType would be written
    // into the list key; the last check rules that out.
    SeedText(kClassKey + u"\\0042", u"DeviceName", u"");
    PDEVICE_EXTENSION ext = Added(NewPdo(u"0042"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(std::u16string(ext->deviceName), u"RYN000");
    EXPECT_EQ(Text(kClassKey + u"\\0042", u"DeviceName"), u"RYN000");
    EXPECT_EQ(Dword(kDeviceList + u"\\RYN000", u"DriverType"), 1u);
    EXPECT_FALSE(Value(kDeviceList, u"DriverType"));
}

// A name kept in the driver key must fit the 100 bytes the driver reads back (the value's
// header of 12 bytes included): 42 characters and the terminating zero do, 43 do not, and a
// device with a name that does not fit gets the first free one written over it.
TEST_F(IdentifyAdded, ADeviceNameTooLongToReadIsReplaced)
{
    // Three letters plus 39 or 40 fillers make 42 and 43 characters, one on either side of the
    // limit.
    const std::u16string fits = u"RYN" + std::u16string(39, u'x');
    const std::u16string tooLong = u"RYN" + std::u16string(40, u'y');
    const struct {
        const char16_t* instance;
        std::u16string stored;
        std::u16string name;
    } cases[] = {
        {u"0050", fits, fits},
        {u"0051", tooLong, u"RYN000"},
    };
    // Both devices stay present through the loop. The first holds a name outside the numbered
    // series, so RYN000 is still free when the second one needs a replacement.
    for (const auto& c : cases) {
        SeedText(kClassKey + u"\\" + c.instance, u"DeviceName", c.stored);
        PDEVICE_EXTENSION ext = Added(NewPdo(c.instance));
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(std::u16string(ext->deviceName), c.name) << Narrow(c.stored);
        EXPECT_EQ(Text(kClassKey + u"\\" + c.instance, u"DeviceName"), c.name);
        EXPECT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\" + c.name));
        EXPECT_EQ(ext->initError, DEVERR_NONE);
    }
}

// Two descriptions with different first words must both be recognised as network units. They still
// publish the interface link and the instance, but CategoryType and DeviceName must be absent from
// the key, not merely empty.
TEST_F(Identify, NetworkUnitsGetNoNameAndNoDeviceListEntry)
{
    for (const char16_t* description : {u"NET BRD-183", u"RYN BRD-184"}) {
        DeviceOptions o;
        o.description = description;
        o.hardwareId = u"ROOT\\RYN_NET";
        size_t device = Boot(o);
        PDEVICE_EXTENSION ext = Ext(device);
        const std::u16string& key = Device(device).driverKey;
        EXPECT_EQ(ext->modelCode, MODEL_NETWORK);
        EXPECT_EQ(ext->boardClass, BOARD_CLASS_NONE);
        EXPECT_EQ(Dword(key, u"DeviceType"), BUS_KIND_UNKNOWN);
        EXPECT_TRUE(Text(key, u"SymbolicName"));
        EXPECT_TRUE(Text(key, u"DeviceID"));
        EXPECT_FALSE(Value(key, u"CategoryType"));
        EXPECT_FALSE(Value(key, u"DeviceName"));
        EXPECT_EQ(ext->deviceName[0], 0);
        EXPECT_EQ(ext->initError, DEVERR_NONE);
    }
    // Checked after both units have been booted, so neither may have added a subkey.
    EXPECT_TRUE(kernel::RegistrySubkeys(kDeviceList).empty());
}

// A description that matches no model is not an error: the device still gets a numbered name. The
// model name is the description without its first word, and the bus kind comes from the USB prefix
// of the hardware ID.
TEST_F(Identify, UnknownDescriptionsArePublishedWithoutAModel)
{
    DeviceOptions o;
    o.description = u"Marvid Analog Board";
    o.hardwareId = u"USB\\VID_1A2B";
    size_t device = Boot(o);
    PDEVICE_EXTENSION ext = Ext(device);
    EXPECT_EQ(ext->modelCode, MODEL_UNKNOWN);
    EXPECT_EQ(ext->boardClass, BOARD_CLASS_NONE);
    EXPECT_EQ(std::u16string(ext->modelName), u"Analog Board");
    EXPECT_EQ(Dword(Device(device).driverKey, u"DeviceType"), BUS_KIND_USB);
    EXPECT_EQ(DeviceName(device), u"RYN000");
}

TEST_F(Identify, PciBoardsPublishTheirRevisionAndKeepConfigurationBytes)
{
    DeviceOptions o;
    o.description = u"RYN BRD-138";
    o.hardwareId = u"PCI\\VEN_1A2B&DEV_A133";
    // Pairs of configuration offset and value. Offset 8, the PCI revision ID, becomes the BoardID
    // text; 0x40 goes to cntmRevision, 0x41 to boardId as hex text (0x1A gives 1a), and 0x42 and
    // 0x44 to the two pciConfigByte entries. The values differ so that a mixed-up offset shows.
    o.pci = {{8, 3}, {0x40, 0x07}, {0x41, 0x1A}, {0x42, 0x55}, {0x44, 0x66}};
    size_t device = Boot(o);   // no resources: the start fails, identification stands
    PDEVICE_EXTENSION ext = Ext(device);
    EXPECT_EQ(Dword(Device(device).driverKey, u"DeviceType"), BUS_KIND_PCI);
    EXPECT_EQ(Text(Device(device).driverKey, u"BoardID"), u"3");
    EXPECT_STREQ(ext->boardId, "1a");
    EXPECT_EQ(ext->pciConfigByte[0], 0x55);
    EXPECT_EQ(ext->pciConfigByte[1], 0x66);
    EXPECT_EQ(ext->cntmRevision, 0x07);
    EXPECT_EQ(std::u16string(ext->modelName), u"BRD-138");
    EXPECT_EQ(ext->modelCode, 38);
}

// One injected fault and the error state it must leave in the extension.
struct FailureCase {
    const char* name;
    kernel::Fault fault;
    ULONG initError;
};

// Lets GoogleTest print the case by its name in failure messages instead of dumping the bytes of
// the structure.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class IdentifyFailure : public FrameTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IdentifyFailure, EndsInTheErrorStateAndAddDeviceStillSucceeds)
{
    const FailureCase& c = GetParam();
    DeviceOptions o;
    // The description keeps its default, so the model is still the demo one and can start without
    // resources, while the PCI hardware ID makes the driver read configuration space and gives
    // that fault something to hit.
    o.hardwareId = u"PCI\\VEN_1A2B&DEV_0001";
    o.pci = {{8, 2}};
    // The failure is armed once the driver is loaded and the PDO exists, so that it hits the
    // driver's own step.
    kernel::FailNext(c.fault, 1);
    size_t device = Boot(o);
    ASSERT_NE(Ext(device), nullptr);
    EXPECT_EQ(Ext(device)->initError, c.initError);
    EXPECT_EQ(Device(device).state, host::DeviceState::Started) << "the demo model starts without resources";
    // The DeviceList entry must exist in both cases, so a failed step records its error without
    // stopping the rest of the publication.
    EXPECT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\RYN000"));
}

const FailureCase kFailures[] = {
    {"RegistryWrite", kernel::Fault::RegistryWrite, DEVERR_REGISTRY_WRITE},
    {"PciConfiguration", kernel::Fault::PciConfigAccess, DEVERR_CONFIG_READ},
};
INSTANTIATE_TEST_SUITE_P(Identify, IdentifyFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

// Unlike a failed write, a driver key that cannot be opened leaves the error state at DEVERR_NONE.
// Publication is skipped as a whole, so neither driver-key values nor the DeviceList key may
// appear.
TEST_F(Identify, ADriverKeyThatDoesNotOpenPublishesNothingAndSetsNoError)
{
    kernel::FailNext(kernel::Fault::RegistryOpen, 1);
    size_t device = Boot();
    ASSERT_NE(Ext(device), nullptr);
    EXPECT_EQ(Ext(device)->initError, DEVERR_NONE);
    EXPECT_EQ(Ext(device)->modelCode, MODEL_DEMO) << "identification does not need the key";
    EXPECT_TRUE(kernel::RegistryValues(Device(device).driverKey).empty());
    EXPECT_FALSE(kernel::RegistryKeyExists(kDeviceList));
}

TEST_F(Identify, EveryNameTakenLeavesTheNextDeviceWithoutOne)
{
    // 256 devices take RYN000 to RYN255 in order ...
    std::vector<host::DeviceSpec> specs(256, Spec({}));
    EXPECT_TRUE(Host().Boot(specs));
    // Steps of 51 sample the indexes 0, 51, 102, 153, 204 and 255, so both ends of the range are
    // covered without reading 256 names.
    for (int i = 0; i < 256; i += 51) EXPECT_EQ(DeviceName(size_t(i)), RynName(i));
    EXPECT_EQ(DeviceName(255), u"RYN255");
    EXPECT_EQ(kernel::RegistrySubkeys(kDeviceList).size(), 256u);

    // ... and the 257th is added and started, but no name is written for it.
    size_t last = Boot();
    PDEVICE_EXTENSION ext = Ext(last);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(Device(last).state, host::DeviceState::Started);
    EXPECT_FALSE(Value(Device(last).driverKey, u"DeviceName"));
    // Running out of names must leave an empty string in the extension, and the subkey count must
    // stay at 256, so no existing entry is reused or added to.
    EXPECT_EQ(ext->deviceName[0], 0);
    EXPECT_EQ(kernel::RegistrySubkeys(kDeviceList).size(), 256u);
    EXPECT_TRUE(Value(kDeviceList, u"DriverType") == std::nullopt) << "nothing written into DeviceList itself";
}

TEST_F(IdentifyAdded, DevicesAddedAtTheSameTimeGetDistinctNames)
{
    constexpr size_t kDevices = 8;
    // The PDOs are created before any thread starts, because NewPdo appends to pdos_, which the
    // loops below walk.
    for (size_t i = 0; i < kDevices; ++i) NewPdo();
    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (PDEVICE_OBJECT pdo : pdos_) {
        // The PDO is captured by value since the loop variable changes with each pass. The counter
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, pdo] {
            // A simple barrier: a thread counts itself in and then yields until all eight have
            // arrived, so the AddDevice calls overlap as much as possible. Without it the first
            // could finish before the last begins, and a race over names would go unseen.
            ++ready;
            while (ready.load() < kDevices) std::this_thread::yield();
            EXPECT_EQ(kernel::AddDevice(driver_, pdo), STATUS_SUCCESS);
        });
    }
    for (std::thread& t : threads) t.join();

    std::set<std::u16string> names;
    for (PDEVICE_OBJECT pdo : pdos_) names.insert(DevExtension(pdo->AttachedDevice)->deviceName);
    EXPECT_EQ(names.size(), kDevices);
    // The set is sorted, so its last element is the highest name. Eight distinct names ending at
    // RYN007 can only be RYN000 to RYN007, which shows that no number was skipped.
    EXPECT_EQ(*names.rbegin(), RynName(int(kDevices) - 1)) << "the first names, each once";
    EXPECT_EQ(kernel::RegistrySubkeys(kDeviceList).size(), kDevices);
}

// Without the device setup class key the name check reads the maker's legacy class key; once
// the setup class key is there, the legacy key is not read. Subkeys whose names do not fit the
// check's 50-character buffer are passed over.
TEST_F(Identify, NameCheckFallsBackToTheLegacyClassKeyAndSkipsLongSubkeyNames)
{
    const std::u16string legacy = DEV_LEGACY_CLASS_KEY;
    // The fallback applies only while the setup class key is absent, so the test would prove
    // nothing if the fixture had already created it.
    ASSERT_FALSE(kernel::RegistryKeyExists(kClassKey));
    SeedText(legacy + u"\\0000", u"DeviceName", u"RYN000");
    SeedText(legacy + u"\\0001", u"DeviceName5", u"RYN001");
    // With its terminating zero a 49-character subkey name fills the 50-character buffer exactly,
    // so RYN002 counts as taken. The 50-character name below needs 51, is passed over, and leaves
    // RYN003 free.
    SeedText(legacy + u"\\" + std::u16string(49, u'k'), u"DeviceName", u"RYN002");
    SeedText(legacy + u"\\" + std::u16string(50, u'k'), u"DeviceName", u"RYN003");
    const struct {
        const char16_t* name;
        ULONG free;
    } legacyCases[] = {{u"RYN000", 0}, {u"RYN001", 0}, {u"RYN002", 0}, {u"RYN003", 1}, {u"RYN004", 1}};
    for (const auto& c : legacyCases) EXPECT_EQ(DevCheckDeviceNameFree(c.name), c.free) << Narrow(c.name);

    // Seeding this value also creates the setup class key, which switches the check away from the
    // legacy one: RYN000 becomes free although the legacy key still holds it, and RYN004 becomes
    // taken.
    SeedText(kClassKey + u"\\0000", u"DeviceName", u"RYN004");
    for (const auto& c : {std::pair<const char16_t*, ULONG>{u"RYN000", 1}, {u"RYN004", 0}})
        EXPECT_EQ(DevCheckDeviceNameFree(c.first), c.second) << Narrow(c.first);
}

// The registry routines both drivers use, on a key of their own.
class Registry : public FrameTest {
protected:
    static constexpr const char16_t* kKey = u"\\Registry\\Machine\\Software\\Marvid\\RegistryTest";

    void SetUp() override
    {
        FrameTest::SetUp();
        kernel::RegistryCreateKey(kKey);
        key_ = DevOpenKey(nullptr, kKey);
        ASSERT_NE(key_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp has failed, and key_ is then null.
        if (key_ != nullptr) ZwClose(key_);
        FrameTest::TearDown();
    }
    // Stores raw bytes under any type without going through the driver's own write routines, so
    // that a test can plant values those routines would not produce, such as short or unterminated
    // ones.
    static void Seed(const char16_t* name, ULONG type, std::vector<uint8_t> data)
    {
        kernel::RegistrySetValue(kKey, {name, type, std::move(data)});
    }
    static std::vector<uint8_t> Bytes(const std::u16string& text, bool terminated = true)
    {
        // Two bytes per UTF-16 character. The vector starts out zeroed, so the terminator is
        // simply the last two bytes left uncopied: -5 gives six bytes, or four when unterminated.
        std::vector<uint8_t> data((text.size() + (terminated ? 1 : 0)) * 2, 0);
        std::memcpy(data.data(), text.data(), text.size() * 2);
        return data;
    }

    HANDLE key_ = nullptr;
};

TEST_F(Registry, DwordQueryTakesTheFirstFourBytesOfAnyTypeButNoShorterValue)
{
    struct Case {
        const char* name;
        ULONG type;
        std::vector<uint8_t> data;
        bool read;
        ULONG value;
    };
    const Case cases[] = {
        {"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {"Binary", REG_BINARY, {1, 0, 0, 0}, true, 1},
        {"Longer", REG_BINARY, {2, 0, 0, 0, 9, 9, 9, 9}, true, 2},
        {"Short", REG_DWORD, {5, 0}, false, 0},
        {"Empty", REG_DWORD, {}, false, 0},
    };
    for (const Case& c : cases) {
        Seed(u"Value", c.type, c.data);
        // A marker that none of the cases stores, so a refused read can be shown to leave the
        // caller's variable untouched. Bytes are taken in little-endian order: 78 56 34 12 reads
        // as 0x12345678.
        ULONG value = 0xAAAAAAAA;
        EXPECT_EQ(DevQueryRegistryDword(key_, u"Value", &value), c.read ? TRUE : FALSE) << c.name;
        EXPECT_EQ(value, c.read ? c.value : 0xAAAAAAAAu) << c.name;
    }
    ULONG value = 7;
    EXPECT_FALSE(DevQueryRegistryDword(key_, u"Missing", &value));
    EXPECT_EQ(value, 7u);
}

TEST_F(Registry, StringQueryRefusesWhatDoesNotFitAndAlwaysTerminates)
{
    // A 100-byte buffer takes values whose partial information (12 bytes and the data) stays
    // below 100 bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool read;
        std::u16string text;
    };
    // 42 characters and the zero take 86 bytes, 98 with the header, and are read. 43 take 88,
    // which makes exactly 100 and is refused, so the limit is strict.
    const std::u16string fits(42, u'x'), tooLong(43, u'x');
    std::vector<uint8_t> odd = Bytes(u"RYN00", false);
    // Ten bytes of text and this one make eleven. The missing high byte must come out as zero, so
    // the last character reads as A.
    odd.push_back(0x41);   // an odd byte count: the last character has only its low byte
    const Case cases[] = {
        {"Name", Bytes(u"RYN000"), true, u"RYN000"},
        {"Largest", Bytes(fits), true, fits},
        {"OneCharacterTooLong", Bytes(tooLong), false, u""},
        {"Unterminated", Bytes(u"RYN001", false), true, u"RYN001"},
        {"OddByteCount", odd, true, u"RYN00A"},
        {"Empty", {}, true, u""},
    };
    for (const Case& c : cases) {
        Seed(u"Text", REG_SZ, c.data);
        WCHAR buffer[50];
        // Filling the buffer with 0xFF means that a zero found later was written by the query and
        // was not there by chance.
        std::memset(buffer, 0xFF, sizeof buffer);
        ASSERT_EQ(DevQueryRegistryString(key_, u"Text", buffer, sizeof buffer), c.read ? TRUE : FALSE) << c.name;
        if (!c.read) continue;
        // The search is bounded by the buffer, so a missing terminator shows up as a failed
        // assertion and not as a read past the end.
        const WCHAR* end = std::find(buffer, buffer + 50, WCHAR(0));
        ASSERT_NE(end, buffer + 50) << c.name << ": not terminated";
        EXPECT_EQ(std::u16string(buffer, size_t(end - buffer)), c.text) << c.name;
    }
    WCHAR buffer[8] = {u'z', 0};
    EXPECT_FALSE(DevQueryRegistryString(key_, u"Missing", buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], u'z');
}

TEST_F(Registry, WritesStoreTypesAndTerminatedTextAndReportFailures)
{
    EXPECT_TRUE(DevSetRegistryDword(key_, u"Count", 0x01020304));
    EXPECT_TRUE(DevSetRegistryString(key_, u"Icon", u"-5"));
    EXPECT_EQ(Dword(kKey, u"Count"), 0x01020304u);
    auto icon = Value(kKey, u"Icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->type, ULONG(REG_SZ));
    EXPECT_EQ(icon->data, Bytes(u"-5"));

    kernel::FailNext(kernel::Fault::RegistryWrite);
    EXPECT_FALSE(DevSetRegistryDword(key_, u"Failed", 1));
    kernel::FailNext(kernel::Fault::PoolAllocation);
    EXPECT_FALSE(DevSetRegistryString(key_, u"Failed", u"x")) << "no pool for the value name";
    // Both failed writes used the same value name, so this one check shows that neither the failed
    // registry write nor the failed allocation left a value behind.
    EXPECT_FALSE(Value(kKey, u"Failed"));
}

TEST_F(Registry, KeysOpenOnlyWhenTheyExistAndAreCreatedBelowAnOpenKey)
{
    EXPECT_EQ(DevOpenKey(nullptr, u"\\Registry\\Machine\\Software\\Marvid\\Missing"), nullptr);
    HANDLE created = DevCreateKey(key_, u"Sub");
    ASSERT_NE(created, nullptr);
    // Closing the handle does not delete the key, so it can be looked up by path and opened again
    // below.
    ZwClose(created);
    EXPECT_TRUE(kernel::RegistryKeyExists(std::u16string(kKey) + u"\\Sub"));
    HANDLE opened = DevOpenKey(key_, u"sub");
    EXPECT_NE(opened, nullptr) << "key names are case-insensitive";
    if (opened != nullptr) ZwClose(opened);
}

}  // namespace
}  // namespace frame_test
