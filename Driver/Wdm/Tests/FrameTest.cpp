// The driver frame through the host: start with and without resources, the interrupt, the
// bus-master set-up result, Plug and Play state, surprise removal and removal.

#include "FrameFixture.h"

#include "Dispatch.h"
#include "IoctlCodes.h"
#include "IoctlTable.h"
#include "ModelTable.h"

#include <iterator>

namespace frame_test {
namespace {

using Frame = FrameTest;

struct StartCase {
    const char* name;
    DeviceOptions device;
    bool failConnect;
    ULONG initError;
    bool started;               // START_DEVICE succeeded
    UCHAR interruptConnected;
    bool noAdapter = false;     // the bus master gets no DMA adapter
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FrameStart : public FrameTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FrameStart, LeavesTheErrorStateAndStatusOfItsResources)
{
    const StartCase& c = GetParam();
    if (c.failConnect) kernel::FailNext(kernel::Fault::InterruptConnection);
    if (c.noAdapter) kernel::FailNext(kernel::Fault::DmaAdapter);
    size_t device = Boot(c.device);
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_NE(ext, nullptr) << "AddDevice must succeed";
    EXPECT_EQ(ext->initError, c.initError);
    EXPECT_EQ(Device(device).state == host::DeviceState::Started, c.started) << Device(device).error;
    EXPECT_EQ(ext->interruptConnected, c.interruptConnected);
    EXPECT_EQ(ext->interruptObject != nullptr, c.interruptConnected == 1);
    EXPECT_EQ(ext->started, 1);
    EXPECT_EQ(ext->hardwarePresent, 1);
    if (!c.started && c.device.ports == 0) {
        EXPECT_EQ(Device(device).status, STATUS_INSUFFICIENT_RESOURCES);
    }
}

DeviceOptions Board(const char16_t* description, int ports, bool interrupt)
{
    DeviceOptions o;
    o.description = description;
    o.hardwareId = u"PCI\\VEN_1A2B&DEV_0001";
    o.ports = ports;
    o.interrupt = interrupt;
    o.board = true;
    return o;
}

const StartCase kStartCases[] = {
    {"Demo", {}, false, DEVERR_NONE, true, 0},
    {"NetworkUnit", {u"RYN BRD-184 Unit", u"ROOT\\RYN", 0, false, false, {}}, false, DEVERR_NONE, true, 0},
    {"ClassANoResources", {u"RYN BRD-101", u"PCI\\VEN_1A2B", 0, false, false, {}}, false, DEVERR_NO_RESOURCES, false, 0},
    {"ClassBNoResources", {u"RYN BRD-116", u"PCI\\VEN_1A2B", 0, false, false, {}}, false, DEVERR_NO_RESOURCES, false, 0},
    {"UnknownNoResources", {u"RYN BRD-999", u"PCI\\VEN_1A2B", 0, false, false, {}}, false, DEVERR_NO_RESOURCES, false, 0},
    {"ClassBConnected", Board(u"RYN BRD-116", 1, true), false, DEVERR_NONE, true, 1},
    {"ClassAConnected", Board(u"RYN BRD-101", 1, true), false, DEVERR_NONE, true, 1},
    {"PortsWithoutInterrupt", Board(u"RYN BRD-116", 1, false), false, DEVERR_NO_INTERRUPT, true, 0},
    {"ConnectionFails", Board(u"RYN BRD-116", 1, true), true, DEVERR_NO_INTERRUPT, false, 0},
    // Bus-master models: a set-up result of 1 (no second range) or 4 (no DMA adapter) clears
    // whatever the start had set.
    {"BusMasterNoResources", {u"RYN BRD-114", u"PCI\\VEN_1A2B", 0, false, false, {}}, false, DEVERR_NONE, false, 0},
    {"BusMasterOneRangeConnectFails", Board(u"RYN BRD-114", 1, true), true, DEVERR_NONE, false, 0},
    {"BusMasterNoAdapterNoInterrupt", Board(u"RYN BRD-173", 2, false), false, DEVERR_NONE, true, 0, true},
    {"BusMasterNoAdapter", Board(u"RYN BRD-113", 2, true), false, DEVERR_NONE, true, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Frame, FrameStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Frame, StartTakesPortRangesAndKeepsTheRawInterruptValues)
{
    DeviceOptions o = Board(u"RYN BRD-116", 2, true);
    size_t device = Boot(o);
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_EQ(Device(device).state, host::DeviceState::Started) << Device(device).error;
    EXPECT_EQ(ext->portBase0, 0xD000u);
    EXPECT_EQ(ext->portLength0, 0x40u);
    EXPECT_EQ(ext->portBase1, 0xD100u);
    EXPECT_EQ(ext->portLength1, 0x40u);
    EXPECT_EQ(ext->cntmPortBase, 0xD000u);
    EXPECT_EQ(ext->cntmPortLength, 0x40u);
    EXPECT_EQ(ext->cntmPortBase2, 0xD100u);
    EXPECT_EQ(ext->cntmPortLength2, 0x40u);
    // The translated interrupt was connected; the raw one is what the extension keeps.
    const auto& raw = Device(device).raw.interrupts.at(0);
    EXPECT_EQ(ext->interruptLevel, raw.level);
    EXPECT_EQ(ext->interruptVector, raw.vector);
    EXPECT_EQ(ext->interruptAffinity, raw.affinity);
    EXPECT_EQ(ext->modelCode, 11);
    EXPECT_EQ(ext->boardClass, BOARD_CLASS_B);
}

// Resource lists as a bus may hand them over, put in place by a filter above the driver. Only
// the absence of both lists means the device was given nothing; a list without descriptors,
// or the raw list alone, is walked and yields no interrupt.
enum class Lists { EmptyTranslated, TranslatedWithoutFullDescriptor, RawInterruptOnly };

struct ListCase {
    const char* name;
    const char16_t* description;
    Lists lists;
    ULONG initError;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class FrameStartLists : public FrameTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(FrameStartLists, ListsWithoutAnInterruptStartWithTheNoInterruptState)
{
    const ListCase& c = GetParam();
    HandStack stack(c.description, HandStack::FilterAt::Above);
    CM_RESOURCE_LIST translated{};
    CM_RESOURCE_LIST raw{};
    translated.Count = c.lists == Lists::TranslatedWithoutFullDescriptor ? 0 : 1;
    raw.Count = 1;
    raw.List[0].PartialResourceList.Count = 1;
    CM_PARTIAL_RESOURCE_DESCRIPTOR& interrupt = raw.List[0].PartialResourceList.PartialDescriptors[0];
    interrupt.Type = CmResourceTypeInterrupt;
    interrupt.u.Interrupt.Level = 11;
    interrupt.u.Interrupt.Vector = 11;
    interrupt.u.Interrupt.Affinity = 1;
    const bool rawOnly = c.lists == Lists::RawInterruptOnly;
    HookFilter::pnp = [&](PDEVICE_OBJECT lower, PIRP irp, NTSTATUS* result) {
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_START_DEVICE) return false;
        IoCopyCurrentIrpStackLocationToNext(irp);
        auto& start = IoGetNextIrpStackLocation(irp)->Parameters.StartDevice;
        start.AllocatedResources = rawOnly ? &raw : nullptr;
        start.AllocatedResourcesTranslated = rawOnly ? nullptr : &translated;
        *result = IoCallDriver(lower, irp);
        return true;
    };

    EXPECT_EQ(kernel::StartDevice(stack.Pdo(), {}, {}), STATUS_SUCCESS);
    PDEVICE_EXTENSION ext = stack.Ext();
    EXPECT_EQ(ext->initError, c.initError);
    EXPECT_EQ(ext->started, 1);
    EXPECT_EQ(ext->interruptConnected, 0);
    EXPECT_EQ(ext->portLength0, 0u);
    EXPECT_EQ(ext->interruptLevel, rawOnly ? 11u : 0u) << "the raw list's interrupt is kept";
}

const ListCase kListCases[] = {
    {"ClassBEmptyTranslatedList", u"RYN BRD-116", Lists::EmptyTranslated, DEVERR_NO_INTERRUPT},
    {"ClassBTranslatedListWithoutFullDescriptor", u"RYN BRD-116", Lists::TranslatedWithoutFullDescriptor,
     DEVERR_NO_INTERRUPT},
    {"ClassBRawListOnly", u"RYN BRD-116", Lists::RawInterruptOnly, DEVERR_NO_INTERRUPT},
    {"ClassAEmptyTranslatedList", u"RYN BRD-101", Lists::EmptyTranslated, DEVERR_NO_INTERRUPT},
    {"DemoEmptyTranslatedList", u"RYN Demo Device", Lists::EmptyTranslated, DEVERR_NONE},
};
INSTANTIATE_TEST_SUITE_P(Frame, FrameStartLists, ::testing::ValuesIn(kListCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The interrupt is connected as its translated descriptor says: its flags give the mode and
// the sharing, the low 8 bits of its level give both IRQLs.
struct InterruptCase {
    const char* name;
    USHORT flags;
    KINTERRUPT_MODE mode;
    bool shared;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class FrameInterrupt : public FrameTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(FrameInterrupt, ModeAndSharingComeFromTheDescriptorFlags)
{
    const InterruptCase& c = GetParam();
    constexpr ULONG kVector = 0x51;
    hw::InterruptLine line;
    kernel::BindInterruptVector(kVector, &line);
    {
        HandStack stack(u"RYN BRD-116", HandStack::FilterAt::Below);
        kernel::ResourceSet raw, translated;
        raw.interrupts.push_back({11, 11, 1, c.flags});
        translated.interrupts.push_back({0x105, kVector, 1, c.flags});
        ASSERT_EQ(kernel::StartDevice(stack.Pdo(), raw, translated), STATUS_SUCCESS);
        PDEVICE_EXTENSION ext = stack.Ext();
        ASSERT_EQ(ext->interruptConnected, 1);
        EXPECT_EQ(ext->initError, DEVERR_NONE);
        const kernel::InterruptConnection connection = kernel::DescribeInterrupt(ext->interruptObject);
        EXPECT_EQ(connection.mode, c.mode);
        EXPECT_EQ(connection.shared, c.shared);
        EXPECT_EQ(connection.vector, kVector);
        EXPECT_EQ(connection.irql, 5) << "the low 8 bits of the level";
        EXPECT_EQ(connection.synchronizeIrql, 5);
        EXPECT_EQ(ext->interruptLevel, 11u) << "the raw level is what the extension keeps";
    }
    kernel::UnbindInterruptVector(kVector);
}

const InterruptCase kInterruptCases[] = {
    {"LevelSensitiveIsShared", CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE, LevelSensitive, true},
    {"LatchedIsNotShared", CM_RESOURCE_INTERRUPT_LATCHED, Latched, false},
    {"OtherFlagsAreLevelSensitiveNotShared", 2, LevelSensitive, false},
};
INSTANTIATE_TEST_SUITE_P(Frame, FrameInterrupt, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The capability query starts from Address and UINumber 0xFFFFFFFF: what the lower driver does
// not fill in keeps that value, and a lower driver that does not answer leaves both.
TEST_F(Frame, CapabilitiesKeepThePresetsTheLowerDriverDoesNotFill)
{
    {
        HandStack stack(u"RYN Demo Device", HandStack::FilterAt::Below);
        const DEVICE_CAPABILITIES& caps = stack.Ext()->capabilities;
        EXPECT_EQ(caps.Size, 64);
        EXPECT_EQ(caps.Version, 1);
        EXPECT_EQ(caps.Address, 0u) << "the bus gives the address";
        EXPECT_EQ(caps.UINumber, 0xFFFFFFFFu) << "the bus gives no UI number";
        EXPECT_EQ(caps.DeviceWake, PowerDeviceD2);
    }
    // A filter below that completes the query untouched, as a driver that does not know it.
    HookFilter::pnp = [](PDEVICE_OBJECT, PIRP irp, NTSTATUS* result) {
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_QUERY_CAPABILITIES) return false;
        *result = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return true;
    };
    HandStack stack(u"RYN Demo Device", HandStack::FilterAt::Below);
    const DEVICE_CAPABILITIES& caps = stack.Ext()->capabilities;
    EXPECT_EQ(caps.Size, 64);
    EXPECT_EQ(caps.Version, 1);
    EXPECT_EQ(caps.Address, 0xFFFFFFFFu);
    EXPECT_EQ(caps.UINumber, 0xFFFFFFFFu);
    EXPECT_EQ(caps.DeviceWake, PowerDeviceUnspecified);
}

// A stack the driver cannot attach to: AddDevice says so once, deletes its device object and
// leaves no interface, registry entry or pool behind.
TEST_F(Frame, AnAttachFailureDeletesTheDeviceAndPublishesNothing)
{
    PDRIVER_OBJECT driver = kernel::LoadDriver(&DriverEntry, u"vanq");
    kernel::PdoDescription d;
    d.setupClass = VANQ_CLASS_GUID_TEXT;
    d.deviceDescription = u"RYN Demo Device";
    d.hardwareId = u"demo\\RYN_DEMO";
    PDEVICE_OBJECT pdo = kernel::CreatePdo(d);
    ObReferenceObject(pdo);   // the object outlives its deletion: a stack nothing attaches to
    kernel::DeletePdo(pdo);

    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel::AddDevice(driver, pdo), STATUS_NO_SUCH_DEVICE);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "RYN WDM: IoAttachDeviceToDeviceStack Failed. Status = 0\n");
    EXPECT_EQ(driver->DeviceObject, nullptr) << "the device object is deleted";
    EXPECT_TRUE(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).empty());
    EXPECT_FALSE(kernel::RegistryKeyExists(kDeviceList));

    ObDereferenceObject(pdo);
    kernel::UnloadDriver(driver);   // the checking mode sees pool the failed AddDevice left
}

TEST_F(Frame, PlugAndPlayFlagsFollowQueriesAndCancels)
{
    size_t device = Boot();
    PDEVICE_EXTENSION ext = Ext(device);
    PDEVICE_OBJECT pdo = Device(device).pdo;
    struct Step {
        UCHAR minor;
        UCHAR started, stopPending, removePending;
    };
    const Step steps[] = {
        {IRP_MN_QUERY_STOP_DEVICE, 1, 1, 0},   {IRP_MN_CANCEL_STOP_DEVICE, 1, 0, 0},
        {IRP_MN_QUERY_REMOVE_DEVICE, 1, 0, 1}, {IRP_MN_CANCEL_REMOVE_DEVICE, 1, 0, 0},
        {IRP_MN_QUERY_STOP_DEVICE, 1, 1, 0},   {IRP_MN_STOP_DEVICE, 0, 0, 0},
        // Not started: queries leave the flags alone.
        {IRP_MN_QUERY_STOP_DEVICE, 0, 0, 0},   {IRP_MN_QUERY_REMOVE_DEVICE, 0, 0, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(kernel::SendPnp(pdo, s.minor), STATUS_SUCCESS) << int(s.minor);
        EXPECT_EQ(ext->started, s.started) << int(s.minor);
        EXPECT_EQ(ext->stopPending, s.stopPending) << int(s.minor);
        EXPECT_EQ(ext->removePending, s.removePending) << int(s.minor);
    }
    EXPECT_EQ(kernel::SendPnp(pdo, IRP_MN_QUERY_CAPABILITIES), STATUS_SUCCESS);
}

class FrameRestart : public FrameTest, public ::testing::WithParamInterface<const char16_t*> {};

// STOP_DEVICE releases nothing; the next START_DEVICE takes the interrupt and the bus-master
// set-up anew without leaving the first ones behind, and so does a removal after a stop (the
// checking mode sees any pool or connection left at the end).
TEST_P(FrameRestart, ConnectsOnceAndRemovalAfterAStopReleasesEverything)
{
    size_t device = Boot(Board(GetParam(), 2, true));
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_EQ(ext->interruptConnected, 1);
    ASSERT_EQ(Host().Stop(device), STATUS_SUCCESS);
    EXPECT_EQ(ext->started, 0);
    EXPECT_EQ(ext->interruptConnected, 1) << "STOP_DEVICE releases nothing";
    ASSERT_EQ(Host().Start(device), STATUS_SUCCESS);
    EXPECT_EQ(ext->started, 1);
    EXPECT_EQ(ext->interruptConnected, 1);
    EXPECT_EQ(ext->initError, DEVERR_NONE);

    ASSERT_EQ(Host().Stop(device), STATUS_SUCCESS);
    EXPECT_EQ(Host().Remove(device), STATUS_SUCCESS);
    EXPECT_EQ(Device(device).state, host::DeviceState::Removed);
}

INSTANTIATE_TEST_SUITE_P(Frame, FrameRestart, ::testing::Values(u"RYN BRD-116", u"RYN BRD-113"),
                         [](const auto& p) { return std::u16string(p.param) == u"RYN BRD-116" ? "ClassB" : "BusMaster"; });

TEST_F(Frame, AStartTheBusFailsIsNotReportedAsSuccess)
{
    HandStack stack(u"RYN BRD-116", HandStack::FilterAt::Below);
    PDEVICE_EXTENSION ext = stack.Ext();
    // The filter below fails START_DEVICE, as a bus that cannot start the board.
    HookFilter::pnp = [](PDEVICE_OBJECT, PIRP irp, NTSTATUS* result) {
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_START_DEVICE) return false;
        irp->IoStatus.Status = *result = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return true;
    };

    // Without resources the driver's own start would report STATUS_INSUFFICIENT_RESOURCES and
    // error state 1; the bus's failure comes first and the driver starts nothing.
    EXPECT_EQ(kernel::StartDevice(stack.Pdo(), {}, {}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ext->started, 0);
    EXPECT_EQ(ext->hardwarePresent, 0);
    EXPECT_EQ(ext->initError, DEVERR_NONE);
}

struct RemovalCase {
    const char* name;
    DeviceOptions device;
    bool surprise;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class FrameRemoval : public FrameTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(FrameRemoval, LeavesNoInterfaceEntryOrInterruptBehind)
{
    const RemovalCase& c = GetParam();
    size_t device = Boot(c.device);
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_NE(ext, nullptr);
    const std::u16string name = DeviceName(device).value_or(u"");
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\" + name));
    ASSERT_EQ(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).size(), 1u);

    if (c.surprise) {
        ASSERT_EQ(Host().SurpriseRemove(device), STATUS_SUCCESS);
        EXPECT_EQ(ext->surpriseRemoved, 1);
        EXPECT_EQ(ext->hardwarePresent, 0);
        EXPECT_EQ(ext->removed, 0);
        EXPECT_TRUE(kernel::RegistryKeyExists(kDeviceList + u"\\" + name)) << "only REMOVE_DEVICE deletes the entry";
    }
    const uint64_t unclaimed = hw::IoSpace::Instance().UnclaimedAccesses();
    EXPECT_EQ(Host().Remove(device), STATUS_SUCCESS);
    EXPECT_EQ(Device(device).state, host::DeviceState::Removed);
    EXPECT_EQ(hw::IoSpace::Instance().UnclaimedAccesses(), unclaimed) << "no access to ports the device lost";
    EXPECT_FALSE(kernel::RegistryKeyExists(kDeviceList + u"\\" + name));
    EXPECT_TRUE(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).empty());
    // The driver key keeps the name: the device gets it back when it returns.
    EXPECT_EQ(DeviceName(device), name);
}

const RemovalCase kRemovalCases[] = {
    {"Started", {}, false},
    {"StartedSurprise", {}, true},
    {"NotStarted", {u"RYN BRD-116", u"PCI\\VEN_1A2B", 0, false, false, {}}, false},
    {"NotStartedSurprise", {u"RYN BRD-116", u"PCI\\VEN_1A2B", 0, false, false, {}}, true},
    {"ClassBConnected", Board(u"RYN BRD-116", 1, true), false},
    {"ClassBConnectedSurprise", Board(u"RYN BRD-116", 1, true), true},
    {"BusMasterConnected", Board(u"RYN BRD-113", 2, true), false},
};
INSTANTIATE_TEST_SUITE_P(Frame, FrameRemoval, ::testing::ValuesIn(kRemovalCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Frame, RemovalStopsTheClassBAnalogInputUnitOnItsOwnPorts)
{
    size_t device = Boot(Board(u"RYN BRD-116", 1, true));   // model 11: command dialect
    auto* board = static_cast<QuietBoard*>(Device(device).board);
    board->writes.clear();
    ASSERT_EQ(Host().Remove(device), STATUS_SUCCESS);
    ASSERT_EQ(board->writes.size(), 1u);
    EXPECT_EQ(board->writes[0].range, 0);
    EXPECT_EQ(board->writes[0].offset, 48u);
    EXPECT_EQ(board->writes[0].value, 0x10000000u);
}

// A driver whose event waits have handlers that keep the requests waiting, as running units
// would, so that a process can hold waiting requests when the device goes.
template <typename Block>
ULONG KeepWaiting(PDEVICE_EXTENSION, Block*)
{
    return ULONG(STATUS_PENDING);
}
const IoctlRow kWaitingRows[] = {
    ioctl_row::AiWait(IOCTL_AI_WAIT_EVENT, KeepWaiting<AI_REQUEST>),
    ioctl_row::AoWait(IOCTL_AO_WAIT_EVENT, KeepWaiting<AO_REQUEST>),
    ioctl_row::CntWait(IOCTL_CNT_WAIT_EVENT, KeepWaiting<CNT_REQUEST>),
    ioctl_row::TmWait(IOCTL_TM_WAIT_EVENT, KeepWaiting<TM_REQUEST>),
};

NTSTATUS WaitingDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    return DevDispatchBy(DeviceObject, Irp, IoctlRows{std::begin(kWaitingRows), std::end(kWaitingRows)});
}

NTSTATUS WaitingDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    NTSTATUS status = DriverEntry(DriverObject, RegistryPath);
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = WaitingDispatch;
    return status;
}

// The held waits saw no event: removal completes them as cancelled, so that the library does
// not go on to fetch events that never came.
TEST_F(Frame, RemovalWhileAProcessHoldsTheDeviceCancelsItsWaitsAndLeavesNothingRunning)
{
    host::HostOptions options;
    options.builtinDrivers.emplace("vanq.sys", &WaitingDriverEntry);
    host_ = std::make_unique<host::Host>(options);
    size_t device = Boot();
    const std::u16string name = DeviceName(device).value_or(u"");
    PDEVICE_EXTENSION ext = Ext(device);

    host::UserProcess app;
    kernel::DeviceHandle handle = nullptr;
    ASSERT_EQ(app.Open(name, &handle), STATUS_SUCCESS);
    auto* ai = static_cast<AI_REQUEST*>(app.Alloc(AI_REQUEST_SIZE));
    auto* ao = static_cast<AO_REQUEST*>(app.Alloc(AO_REQUEST_SIZE));
    auto* cnt = static_cast<CNT_REQUEST*>(app.Alloc(CNT_REQUEST_SIZE));
    auto* tm = static_cast<TM_REQUEST*>(app.Alloc(TM_REQUEST_SIZE));
    cnt->channel = 1;
    tm->channel = 0;
    std::vector<std::unique_ptr<kernel::Overlapped>> waits;
    waits.push_back(app.ControlAsync(handle, IOCTL_AI_WAIT_EVENT, ai, AI_REQUEST_SIZE, nullptr, 0));
    waits.push_back(app.ControlAsync(handle, IOCTL_AO_WAIT_EVENT, ao, AO_REQUEST_SIZE, nullptr, 0));
    waits.push_back(app.ControlAsync(handle, IOCTL_CNT_WAIT_EVENT, cnt, CNT_REQUEST_SIZE, nullptr, 0));
    waits.push_back(app.ControlAsync(handle, IOCTL_TM_WAIT_EVENT, tm, TM_REQUEST_SIZE, nullptr, 0));
    for (const auto& wait : waits) ASSERT_FALSE(wait->IsComplete()) << "the wait is held by the device";
    ASSERT_NE(ext->aiEventIrp, nullptr);
    ASSERT_NE(ext->aoEventIrp, nullptr);
    ASSERT_NE(ext->cntEventIrp[1], nullptr);
    ASSERT_NE(ext->tmEventIrp[0], nullptr);

    // The checking mode stops the test if the device goes with a request still pending or
    // with pool of its own left.
    ASSERT_EQ(Host().Remove(device), STATUS_SUCCESS);
    for (const auto& wait : waits) {
        ASSERT_TRUE(wait->Wait(1000));
        EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
        EXPECT_EQ(wait->Information(), 0u);
    }
    EXPECT_FALSE(kernel::RegistryKeyExists(kDeviceList + u"\\" + name));
    EXPECT_TRUE(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).empty());
    // The process ends after its device: its handle closes on a device that is gone.
    EXPECT_EQ(app.Close(handle), STATUS_SUCCESS);
}

}  // namespace
}  // namespace frame_test
