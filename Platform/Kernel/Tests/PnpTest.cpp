// The PnP and power managers: loading drivers, the bus driver below every function driver
// (capabilities, PCI configuration, power, wait-wake), start resources, removal, device
// properties, driver keys and device interfaces.
#include "IoTestSupport.h"


#include "Hardware/Hardware.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kernel;
using namespace kernel::testing;

namespace {

// Ends in a backslash, so a class GUID and a key number can be appended directly, as in kClassKey
// + classGuid + "\\0001".
constexpr char16_t kClassKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";

// A board whose ports do nothing: reads give 0 and writes are dropped. It serves tests that need
// just the configuration bytes held by the base class.
struct QuietBoard : hw::Board {
    uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
};

// Takes the length in bytes, as UNICODE_STRING and IoGetDeviceProperty give it, so 30 bytes become
// 15 characters. The length must be even. Terminators inside the length are kept as characters.
std::u16string Text(const void* bytes, size_t length)
{
    std::u16string text(length / 2, u'\0');
    std::memcpy(text.data(), bytes, length);
    return text;
}

// Sends a request the way a driver sends its own synchronous ones: to the top of the PDO's
// stack, with STATUS_NOT_SUPPORTED preset, waiting when it pends.
NTSTATUS SendSynchronous(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(IO_STACK_LOCATION&)>& fill)
{
    // This takes a reference on the top device, which keeps it valid through the call and the
    // wait; the dereference at the end gives it back.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    // A driver that does not know the minor code leaves the status alone, so the preset value is
    // what tells the sender that nobody handled the request.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    // The builder fills in the major code but not the minor code or its parameters, so these must
    // be written before the request is sent.
    stack->MinorFunction = minor;
    fill(*stack);
    NTSTATUS status = IoCallDriver(top, irp);
    // When the call pends, its return value says nothing of the outcome; the final status is in
    // iosb once the event is set. The IRP belongs to the I/O manager after IoCallDriver and is not
    // touched again here.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    return status;
}

// Offset and length go down unchecked, so callers can ask for ranges past the end of the space.
// The lambda may capture by reference because it runs before SendSynchronous returns.
NTSTATUS AccessConfig(PDEVICE_OBJECT pdo, bool write, void* buffer, ULONG offset, ULONG length)
{
    return SendSynchronous(pdo, write ? IRP_MN_WRITE_CONFIG : IRP_MN_READ_CONFIG, [&](IO_STACK_LOCATION& s) {
        s.Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
        s.Parameters.ReadWriteConfig.Buffer = buffer;
        s.Parameters.ReadWriteConfig.Offset = offset;
        s.Parameters.ReadWriteConfig.Length = length;
    });
}

class PnpTest : public IoTest {};

// Sets no dispatch routine at all, which is what the next test depends on; it just checks the
// registry path and the driver extension it was handed.
NTSTATUS EmptyEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    EXPECT_EQ(Text(registryPath->Buffer, registryPath->Length),
              u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Plain");
    EXPECT_NE(driver->DriverExtension, nullptr);
    return STATUS_SUCCESS;
}

TEST_F(PnpTest, LoadedDriverRefusesEveryMajorItLeftUnset)
{
    PDRIVER_OBJECT plain = LoadDriver(EmptyEntry, u"Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Text(plain->DriverName.Buffer, plain->DriverName.Length), u"\\Driver\\Plain");
    EXPECT_TRUE(RegistryKeyExists(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Plain"));
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(plain, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    for (UCHAR major : {UCHAR(IRP_MJ_CREATE), UCHAR(IRP_MJ_DEVICE_CONTROL), UCHAR(IRP_MJ_PNP)}) {
        // Each pass has an IRP of its own, with as many stack locations as the device asks for,
        // and frees it itself because IoAllocateIrp leaves ownership with the caller.
        PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = major;
        EXPECT_EQ(IoCallDriver(device, irp), STATUS_INVALID_DEVICE_REQUEST);
        // The refusal must show in both places: the value returned to the caller and the status a
        // completion routine would read.
        EXPECT_EQ(irp->IoStatus.Status, STATUS_INVALID_DEVICE_REQUEST);
        IoFreeIrp(irp);
    }
    // The device belongs to this driver, so it is deleted before the driver is unloaded.
    IoDeleteDevice(device);
    UnloadDriver(plain);
}

TEST_F(PnpTest, BusDriverReportsCapabilities)
{
    FunctionStack stack(driver);
    DEVICE_CAPABILITIES caps{};
    // The sender fills in Size and Version, and presets Address and UINumber to all ones, the
    // value for "unknown", before the query goes down.
    caps.Size = sizeof caps;
    caps.Version = 1;
    caps.Address = caps.UINumber = 0xFFFFFFFF;
    ASSERT_EQ(SendSynchronous(stack.pdo, IRP_MN_QUERY_CAPABILITIES,
                              [&](IO_STACK_LOCATION& s) { s.Parameters.DeviceCapabilities.Capabilities = &caps; }),
              STATUS_SUCCESS);
    // The bus must leave Size as the sender set it, so this also pins the size of the structure at
    // 64 bytes.
    EXPECT_EQ(caps.Size, 64);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    // The loop covers the sleeping states, hibernation and shutdown; in each of them the device is
    // reported as off.
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) EXPECT_EQ(caps.DeviceState[s], PowerDeviceD3);
    EXPECT_EQ(caps.DeviceWake, PowerDeviceD2);
}

TEST_F(PnpTest, PciConfigurationComesFromTheBoardBytes)
{
    QuietBoard board;
    // One byte inside the standard 64-byte header and one beyond it, so the full read below has to
    // reach past the header.
    board.PciConfig()[8] = 3;
    board.PciConfig()[0x41] = 0x1A;
    PdoDescription withBoard = FunctionStack::Description();
    // The description holds a plain pointer, so the board must outlive the stack built from it.
    // Declared first, it is destroyed last.
    withBoard.board = &board;
    FunctionStack pci(driver, withBoard);
    FunctionStack other(driver);   // no configuration space

    uint8_t bytes[256] = {};
    EXPECT_EQ(AccessConfig(pci.pdo, false, bytes, 0, 256), STATUS_SUCCESS);
    EXPECT_EQ(bytes[8], 3);
    EXPECT_EQ(bytes[0x41], 0x1A);

    const uint8_t value = 0x5C;
    // The request has a single non-const buffer field for both directions; a write just reads from
    // it, which is why the const can be cast away.
    EXPECT_EQ(AccessConfig(pci.pdo, true, const_cast<uint8_t*>(&value), 0x44, 1), STATUS_SUCCESS);
    EXPECT_EQ(board.PciConfig()[0x44], 0x5C);

    // The fault hits one access. The buffer is cleared first, so a 0 at offset 8 afterwards, where
    // the board holds 3, shows that the failed read copied nothing there; the next read succeeds
    // again.
    FailNext(Fault::PciConfigAccess);
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_FALSE(NT_SUCCESS(AccessConfig(pci.pdo, false, bytes, 0, 256)));
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(AccessConfig(pci.pdo, false, bytes, 0, 256), STATUS_SUCCESS);

    // Without a board behind the PDO the sender gets STATUS_NOT_SUPPORTED, the same value
    // SendSynchronous presets.
    EXPECT_EQ(AccessConfig(other.pdo, false, bytes, 0, 256), STATUS_NOT_SUPPORTED);
    // Bytes 250 to 265 are asked for and the space ends at 255, so 6 of the 16 exist.
    EXPECT_EQ(AccessConfig(pci.pdo, false, bytes, 250, 16), STATUS_SUCCESS);   // clipped to the space, no overrun
}

TEST_F(PnpTest, StartHandsRawAndTranslatedResourcesInOrder)
{
    FunctionStack stack(driver);
    PCM_RESOURCE_LIST seenRaw = nullptr, seenTranslated = nullptr;
    std::vector<UCHAR> types;
    ULONG translatedVector = 0, rawVector = 0;
    INTERFACE_TYPE bus = InterfaceTypeUndefined;
    // Reads the lists while the start request is being dispatched. The two pointers are kept
    // afterwards for null checks alone, while the values needed later are copied out here.
    stack.onPnp = [&](PDEVICE_OBJECT, PIRP irp) {
        const auto& start = IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice;
        seenRaw = start.AllocatedResources;
        seenTranslated = start.AllocatedResourcesTranslated;
        if (seenRaw) {
            // The descriptors run past the one the structure declares.
            const CM_PARTIAL_RESOURCE_DESCRIPTOR* raw = seenRaw->List[0].PartialResourceList.PartialDescriptors;
            // Index 2 is the interrupt, because the two port ranges come first.
            rawVector = raw[2].u.Interrupt.Vector;
        }
        if (seenTranslated) {
            const CM_FULL_RESOURCE_DESCRIPTOR& full = seenTranslated->List[0];
            bus = full.InterfaceType;
            for (ULONG i = 0; i < full.PartialResourceList.Count; ++i) {
                const auto& d = full.PartialResourceList.PartialDescriptors[i];
                types.push_back(d.Type);
                if (d.Type == CmResourceTypeInterrupt) translatedVector = d.u.Interrupt.Vector;
            }
        }
        // The start still has to go through the normal path, which completes it and gives
        // StartDevice its status.
        return stack.DefaultPnp(irp);
    };
    ResourceSet raw, translated;
    // Memory is filled in first here but is expected last in the list, so the order comes from the
    // code that builds the list and not from the order of these lines.
    raw.memory = {{0xFE000000, 0x1000}};
    raw.ports = {{0xD000, 0x40}, {0xD400, 0x20}};
    raw.interrupts = {{11, 11, 1, CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE}};
    translated = raw;
    // The vector is the one difference between the two sets: 11 raw and 0x91 translated. If the
    // lists were swapped, both vector checks would fail.
    translated.interrupts[0].vector = 0x91;
    EXPECT_EQ(StartDevice(stack.pdo, raw, translated), STATUS_SUCCESS);
    ASSERT_NE(seenRaw, nullptr);
    EXPECT_EQ(types, (std::vector<UCHAR>{CmResourceTypePort, CmResourceTypePort, CmResourceTypeInterrupt,
                                         CmResourceTypeMemory}));
    EXPECT_EQ(translatedVector, 0x91u);
    EXPECT_EQ(bus, PCIBus);
    EXPECT_EQ(rawVector, 11u);   // the lists themselves are gone once the start has completed

    // The same hook runs again and overwrites both pointers, so the nulls below come from this
    // second start and are not left from the first.
    EXPECT_EQ(StartDevice(stack.pdo, ResourceSet{}, ResourceSet{}), STATUS_SUCCESS);
    EXPECT_EQ(seenRaw, nullptr);   // a device without resources gets neither list
    EXPECT_EQ(seenTranslated, nullptr);
}

// A function driver's power policy: a system request is held while the device request it
// asked for runs; the device request here reaches the bus from another thread, later.
class PnpPowerTest : public PnpTest {
protected:
    // The base fixture is set up first because the stack is built on its driver.
    void SetUp() override
    {
        PnpTest::SetUp();
        stack = std::make_unique<FunctionStack>(driver);
        stack->onPower = [this](PDEVICE_OBJECT, PIRP irp) { return Power(irp); };
    }
    // The threads use the stack, so they are joined before it is destroyed, and the stack goes
    // before the base fixture it was built on.
    void TearDown() override
    {
        for (std::thread& t : threads) t.join();
        stack.reset();
        PnpTest::TearDown();
    }

    // Serves both halves of the chain. A system set request is parked and turned into a device
    // request, which comes back through this same method and is finished from a thread. Other
    // minor codes take the default path.
    NTSTATUS Power(PIRP irp)
    {
        const auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.Power;
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_SET_POWER) return stack->DefaultPower(irp);
        if (p.Type == SystemPowerState) {
            IoMarkIrpPending(irp);
            // Stored before the device request is made, since DevicePowerDone reads it and may run
            // before PoRequestPowerIrp returns. There is one slot, so one system request can be in
            // progress at a time.
            systemIrp = irp;
            POWER_STATE wanted;
            // The working state maps to D0 and every other system state to D3.
            wanted.DeviceState = p.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
            PoRequestPowerIrp(stack->pdo, IRP_MN_SET_POWER, wanted, DevicePowerDone, this, nullptr);
            return STATUS_PENDING;
        }
        // PowerDeviceD0 has the value 1, so subtracting one gives the usual name: PowerDeviceD3 is
        // 4 and is logged as D3.
        Log("device request D" + std::to_string(p.State.DeviceState - 1));
        // Marked before the thread starts, because once the thread passes the IRP down it may
        // complete and must not be touched from here.
        IoMarkIrpPending(irp);
        threads.emplace_back([this, irp] {
            // The delay gives the dispatch routine time to return STATUS_PENDING first, so the
            // sender has to cope with a device request that ends later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stack->DefaultPower(irp);
        });
        return STATUS_PENDING;
    }
    // Static because it is passed as a plain function pointer; the fixture travels in the context
    // argument. It runs when the device request has ended and lets the parked system request go
    // on.
    static VOID DevicePowerDone(PDEVICE_OBJECT, UCHAR minor, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK io)
    {
        auto* self = static_cast<PnpPowerTest*>(context);
        // Minor 2 is IRP_MN_SET_POWER, so going to sleep logs "completion function minor 2 D3
        // status 0".
        self->Log("completion function minor " + std::to_string(minor) + " D" +
                  std::to_string(state.DeviceState - 1) + " status " + std::to_string(io->Status));
        self->stack->DefaultPower(self->systemIrp);   // completes the system request at once
        // The system IRP is complete by now, but this function is still running. A sender that
        // waited for the IRP alone would return during this sleep, and the last log entry would be
        // missing from the test's list.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the chain is not over yet
        self->Log("system request passed down");
    }
    // Locked because entries can come from the sending thread as well as from the threads started
    // in Power.
    void Log(const std::string& entry)
    {
        std::lock_guard lock(mutex);
        log.push_back(entry);
    }
    // Empties the log as it returns it, so each power change in a test is compared by itself.
    std::vector<std::string> TakeLog()
    {
        std::lock_guard lock(mutex);
        return std::exchange(log, {});
    }

    std::unique_ptr<FunctionStack> stack;
    PIRP systemIrp = nullptr;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::thread> threads;
};

TEST_F(PnpPowerTest, SystemRequestReturnsOnlyWhenTheWholeChainHasEnded)
{
    // The log is read straight after the call with no wait in between, so all three entries must
    // have been written by the time it returns.
    EXPECT_EQ(SendSystemPower(stack->pdo, PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"device request D3", "completion function minor 2 D3 status 0",
                                                   "system request passed down"}));
    EXPECT_EQ(SendSystemPower(stack->pdo, PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"device request D0", "completion function minor 2 D0 status 0",
                                                   "system request passed down"}));
}

TEST_F(PnpTest, WaitWakeIsHeldWhilePoweredAndCompletesOnWakeOrRemoval)
{
    FunctionStack stack(driver);
    std::vector<NTSTATUS> completed;
    // Watches wait-wake requests on their way down and records the status each one ends with;
    // other power requests take the default path.
    Dispatch watchWake = [&](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_WAIT_WAKE) {
            // Copied rather than skipped, because a completion routine needs a stack location of
            // its own below this driver's.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(
                irp,
                [](PDEVICE_OBJECT, PIRP done, PVOID context) {
                    static_cast<std::vector<NTSTATUS>*>(context)->push_back(done->IoStatus.Status);
                    // With a completion routine set, passing the pending mark up the stack is this
                    // driver's task; without it the levels above would not learn that the request
                    // had pended.
                    if (done->PendingReturned) IoMarkIrpPending(done);
                    return STATUS_SUCCESS;
                },
                &completed, TRUE, TRUE, TRUE);
            // Called while the IRP still belongs to this driver, before PoCallDriver gives it
            // away.
            PoStartNextPowerIrp(irp);
            return PoCallDriver(stack.Ext().lower, irp);
        }
        return stack.DefaultPower(irp);
    };
    stack.onPower = watchWake;

    EXPECT_EQ(SendWaitWake(stack.pdo, PowerSystemSleeping3), STATUS_PENDING);   // D0: armed
    EXPECT_EQ(SendDevicePower(stack.pdo, PowerDeviceD3), STATUS_SUCCESS);
    // Powering down must leave the armed request pending; it is the return to D0 that ends it.
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(SendDevicePower(stack.pdo, PowerDeviceD0), STATUS_SUCCESS);   // the wake
    EXPECT_EQ(completed, std::vector<NTSTATUS>{STATUS_SUCCESS});

    // D2 is the deepest state the bus reports as able to wake. A wait-wake sent while the device
    // is already there does not pend.
    EXPECT_EQ(SendDevicePower(stack.pdo, PowerDeviceD2), STATUS_SUCCESS);
    EXPECT_EQ(SendWaitWake(stack.pdo, PowerSystemSleeping3), STATUS_SUCCESS);   // low power: at once
    EXPECT_EQ(SendDevicePower(stack.pdo, PowerDeviceD0), STATUS_SUCCESS);

    EXPECT_EQ(SendWaitWake(stack.pdo, PowerSystemSleeping3), STATUS_PENDING);
    EXPECT_EQ(SendPnp(stack.pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);   // nothing left pending on the FDO
    // In order: the request ended by the return to D0, the one completed at once in D2, and the
    // one still armed at removal, which fails because its device is gone.
    EXPECT_EQ(completed, (std::vector<NTSTATUS>{STATUS_SUCCESS, STATUS_SUCCESS, STATUS_NO_SUCH_DEVICE}));
}

TEST_F(PnpTest, RemovalTakesTheFunctionDeviceThenThePdoCanGo)
{
    PDEVICE_OBJECT pdo;
    std::u16string link;
    {
        FunctionStack stack(driver);
        pdo = stack.pdo;
        // Copied while the interface is registered, for the attempt to open it after the stack has
        // gone.
        link = stack.Link();
        ASSERT_EQ(EnabledInterfaces(kTestInterface), std::vector<std::u16string>{link});
        // The call has to leave the PDO intact: the checks that follow still read it and send it
        // the removal.
        DeletePdo(pdo);   // refused: the function driver is still attached
        EXPECT_EQ(pdo->AttachedDevice, stack.fdo);
        EXPECT_EQ(SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
        EXPECT_EQ(pdo->AttachedDevice, nullptr);
        EXPECT_EQ(driver->DeviceObject, nullptr);   // the FDO deleted itself
        EXPECT_TRUE(EnabledInterfaces(kTestInterface).empty());
    }
    DeviceHandle handle = nullptr;
    // The old link name must no longer lead to a device once removal has disabled the interface
    // and the stack is gone.
    EXPECT_EQ(OpenDevice(link, &handle), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(PnpTest, DevicePropertiesAndTheDriverKey)
{
    // The setup class comes with the device, as an installation file gives it; each class
    // numbers its driver keys on its own.
    const std::u16string classGuid = u"{0B4E6A61-5C3D-4F2E-9A17-2D8C1E5F7A90}";
    const std::u16string otherClass = u"{7C2D9E40-1B8A-4D6F-A3C5-96E1F0B2D478}";
    PdoDescription inClass = FunctionStack::Description();
    // The same GUID as classGuid but in lower case; the property and the key name are expected in
    // upper case, so both spellings must lead to one class.
    inClass.setupClass = u"{0b4e6a61-5c3d-4f2e-9a17-2d8c1e5f7a90}";   // written in either case
    PdoDescription named = FunctionStack::Description();
    // No setup class is given here, just a full key name, from which the class has to be taken.
    named.driverKeyName = classGuid + u"\\0007";
    PdoDescription inOther = FunctionStack::Description();
    inOther.setupClass = otherClass;
    // The order of creation matters: first and second share a class and receive the numbers 0000
    // and 0001 in turn.
    FunctionStack first(driver, inClass), second(driver, inClass), third(driver, named), fourth(driver, inOther),
        unnamed(driver);

    ULONG length = 0;
    // A call with no buffer asks for the size. The answer is in bytes with the terminator: 14
    // characters and one more make 15, so 30 bytes.
    EXPECT_EQ(IoGetDeviceProperty(first.pdo, DevicePropertyDeviceDescription, 0, nullptr, &length),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, sizeof(u"RYN Test Board"));
    WCHAR buffer[100];
    ASSERT_EQ(IoGetDeviceProperty(first.pdo, DevicePropertyDeviceDescription, sizeof buffer, buffer, &length),
              STATUS_SUCCESS);
    EXPECT_EQ(Text(buffer, length), std::u16string(u"RYN Test Board", 15));   // with its terminator

    ASSERT_EQ(IoGetDeviceProperty(first.pdo, DevicePropertyHardwareID, sizeof buffer, buffer, &length), STATUS_SUCCESS);
    // The length of 23 is given explicitly, since the string would otherwise be cut at its first
    // terminator: 21 characters of ID, one terminator for the string and one for the list.
    EXPECT_EQ(Text(buffer, length), std::u16string(u"PCI\\VEN_1234&DEV_0001\0\0", 23));   // REG_MULTI_SZ

    // Shares buffer and length with the calls above, and takes off the two bytes of the terminator
    // so the result compares with an ordinary string.
    const auto property = [&](PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY which) {
        EXPECT_EQ(IoGetDeviceProperty(pdo, which, sizeof buffer, buffer, &length), STATUS_SUCCESS);
        return Text(buffer, length - 2);
    };
    const std::u16string unknownClass = u"{4D36E97E-E325-11CE-BFC1-08002BE10318}";
    const struct {
        PDEVICE_OBJECT pdo;
        std::u16string setupClass;
        std::u16string driverKey;
    } kCases[] = {
        {first.pdo, classGuid, classGuid + u"\\0000"},
        {second.pdo, classGuid, classGuid + u"\\0001"},
        {third.pdo, classGuid, classGuid + u"\\0007"},          // the key given names the class
        {fourth.pdo, otherClass, otherClass + u"\\0000"},       // numbered apart from the first class
        {unnamed.pdo, unknownClass, unknownClass + u"\\0000"},  // no installation file named one
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(property(c.pdo, DevicePropertyClassGuid), c.setupClass);
        EXPECT_EQ(property(c.pdo, DevicePropertyDriverKeyName), c.driverKey);
    }
    EXPECT_EQ(IoGetDeviceProperty(first.fdo, DevicePropertyDriverKeyName, sizeof buffer, buffer, &length),
              STATUS_INVALID_DEVICE_REQUEST);   // properties belong to the PDO

    HANDLE key = nullptr;
    // The second device is used because its key number is 0001; opening the key of the wrong
    // device would leave the value outside the place checked below.
    ASSERT_EQ(IoOpenDeviceRegistryKey(second.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"CategoryType");
    ULONG two = 2;
    ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &two, 4), STATUS_SUCCESS);
    ZwClose(key);
    // Looks the value up by its full path, which shows that the handle opened the key named by the
    // driver key property. Exactly one value means that the key held nothing else.
    EXPECT_EQ(RegistryValues(kClassKey + classGuid + u"\\0001").size(), 1u);

    // The handle from the first open is already closed, and this open fails, so there is nothing
    // to close afterwards.
    FailNext(Fault::RegistryOpen);
    EXPECT_FALSE(NT_SUCCESS(IoOpenDeviceRegistryKey(second.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key)));
}

TEST_F(PnpTest, InterfaceNamesAreKernelStringsTheDriverFrees)
{
    // The counts below are compared with this baseline, so blocks that the fixture already holds
    // do not matter.
    const uint64_t blocksBefore = GetPoolStats().outstandingBlocks;
    {
        FunctionStack stack(driver);
        EXPECT_EQ(GetPoolStats().outstandingBlocks, blocksBefore + 1);   // the link name
        const std::u16string link = stack.Link();
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(link.rfind(u"\\??\\PCI#VEN_1234&DEV_0001#", 0), 0u);
        EXPECT_NE(link.find(u"#{6a1d0f52-33c4-4e0b-9d21-7015e24ba308}"), std::u16string::npos);
        // Disabling hides the interface but keeps the name string, so the same string can enable
        // it again.
        IoSetDeviceInterfaceState(&stack.Ext().link, FALSE);
        EXPECT_TRUE(EnabledInterfaces(kTestInterface).empty());
        IoSetDeviceInterfaceState(&stack.Ext().link, TRUE);
        EXPECT_EQ(EnabledInterfaces(kTestInterface).size(), 1u);
    }
    // Read after the inner scope has closed, since it is the end of the stack that removes the
    // device and gives the name back.
    EXPECT_EQ(GetPoolStats().outstandingBlocks, blocksBefore);   // freed with RtlFreeUnicodeString at removal
}

}  // namespace
