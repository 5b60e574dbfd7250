// The host against a small driver of its own (what every WDM function driver does at the
// edges: attach, take resources, connect the interrupt, publish, detach), and against the
// first driver's real module for the default list.
#include "DeviceRegistry.h"
#include "ErrorCode.h"
#include "Host.h"
#include "UserProcess.h"

#include "Hardware/BoardFactory.h"
#include "Kernel/FunctionDevice.h"
#include "Wdm/Guids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------
// Board: port 0 of range 0 answers 0x5A; a write to it pulses the line.
class PulseBoard : public hw::Board {
public:
    // The argument text is copied into args, because a string_view only borrows the characters it
    // was made from.
    explicit PulseBoard(std::string_view text) : args(text) {}
    // Apart from port 0 of range 0, the value tells which range and offset the board was asked
    // for: offset 3 of range 1 gives 1 * 0x10 + 3 = 0x13, which is what the test expects from port
    // 0xD403.
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned) override { return range == 0 && offset == 0 ? 0x5A : range * 0x10 + offset; }
    void PortWrite(unsigned, uint32_t offset, unsigned, uint32_t) override
    {
        // The range is not looked at: a write to offset 0 of either range pulses the line.
        if (offset == 0) Irq().Pulse();
    }
    std::string args;
};
// Registration happens while the program's statics are built, before gtest runs a test, so a list
// can name this model in its board line. The rest of that line reaches the lambda as args.
const hw::BoardRegistrar registrar("host-test-pulse", [](std::string_view args) {
    // The exception's text comes back in the failed device's error, behind the model's name:
    // "board host-test-pulse: cannot use "bad"".
    if (args == "bad") throw std::invalid_argument("cannot use \"bad\"");
    return std::make_unique<PulseBoard>(args);
});

// ---------------------------------------------------------------------------------------
// What the test driver saw.
struct Seen {
    // Guards the vectors, the plain counts and connectStatus, which the driver's routines write
    // while a test may read them. The atomics are used without it, which lets the ISR count
    // without taking a lock.
    std::mutex mutex;
    std::vector<std::pair<UCHAR, UCHAR>> requests;   // major, minor (PnP and power only)
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> raw, translated;
    std::vector<SYSTEM_POWER_STATE> systemPower;
    std::vector<ULONG> controlCodes;
    // Runs in step with controlCodes and controlProcess: entry n of each describes the same
    // control request, as TestDispatch appends to the three under one lock.
    std::vector<bool> controlFrom32Bit;
    std::vector<ULONG_PTR> controlProcess;
    int opens = 0, closes = 0;
    std::atomic<int> isrCalls{0};
    std::atomic<int> unloads{0};
    std::atomic<int> devices{0};
    // Stays at success when a start brings no interrupt, so it shows a failed connect, not that a
    // connect took place.
    NTSTATUS connectStatus = STATUS_SUCCESS;
    // The offset keeps the two kinds apart, since their minors overlap: IRP_MN_QUERY_POWER and
    // IRP_MN_CANCEL_REMOVE_DEVICE are both 3, so a refused power query is written as 0x103. No
    // minor is negative, so -1 refuses nothing.
    std::atomic<int> veto{-1};            // a PnP minor (or 0x100 + a power minor) the driver refuses
    std::atomic<int> lowerPending{0};     // requests the bus driver answered with STATUS_PENDING

    // Also used in the middle of a test to forget earlier requests. It zeroes the device count
    // even when devices exist, and their removal then counts below zero, so a test that checks
    // devices must not reset after booting. The veto is cleared too: set it after the reset.
    void Reset()
    {
        std::lock_guard lock(mutex);
        requests.clear();
        raw.clear();
        translated.clear();
        systemPower.clear();
        controlCodes.clear();
        controlFrom32Bit.clear();
        controlProcess.clear();
        opens = closes = 0;
        isrCalls = 0;
        unloads = 0;
        devices = 0;
        connectStatus = STATUS_SUCCESS;
        veto = -1;
        lowerPending = 0;
    }
    // Returns a copy, so the caller can walk through it without the lock while the driver goes on
    // recording.
    std::vector<std::pair<UCHAR, UCHAR>> Requests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    // Takes the lock itself. A test that already holds g_seen.mutex must not call this, Requests
    // or Reset, because std::mutex cannot be locked twice by one thread.
    bool SawPnp(UCHAR minor)
    {
        std::lock_guard lock(mutex);
        return std::find(requests.begin(), requests.end(), std::make_pair(UCHAR(IRP_MJ_PNP), minor)) != requests.end();
    }
} g_seen;

// Placed in the device extension: TestAddDevice asks for sizeof(TestExtension) bytes, so the
// interrupt pointer has room behind the base part. A null pointer means not connected; TestPnp
// connects only in that state and disconnects only in the other.
struct TestExtension : kernel::testing::FunctionDevice {
    PKINTERRUPT interrupt;
};

// Claims each interrupt by returning TRUE. It touches nothing but an atomic counter, so it can run
// while another thread holds g_seen.mutex.
BOOLEAN TestIsr(PKINTERRUPT, PVOID)
{
    ++g_seen.isrCalls;
    return TRUE;
}

// Completion routine of ForwardAndWait. STATUS_MORE_PROCESSING_REQUIRED stops the completion at
// this driver, which gives the IRP back to the waiting code; with any other result the I/O manager
// would finish the request, and the later IoCompleteRequest in TestPnp would complete it a second
// time.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns once the lower drivers are done with it. The caller owns the IRP
// again afterwards and has to complete it.
NTSTATUS ForwardAndWait(TestExtension* ext, PIRP irp)
{
    // The event lives on this stack frame, so the function must not return before SignalDone has
    // run. On a pending answer the wait sees to that; otherwise the routine ran before
    // IoCallDriver returned.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied, not skipped: a completion routine needs a stack location of its own below this
    // driver's, and skipping would let it overwrite this one.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    // Only STATUS_PENDING calls for a wait. The counter lets a test prove that this path was
    // really taken.
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING) {
        ++g_seen.lowerPending;
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // Read from the IRP, because after a wait the value IoCallDriver returned was only
    // STATUS_PENDING.
    return irp->IoStatus.Status;
}

// Copies the descriptors, so they can be examined after the request and its list are gone. The
// caller holds g_seen.mutex. With a null or empty list, as for a device without resources, the old
// contents stay.
void Record(std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& into, PCM_RESOURCE_LIST list)
{
    if (list == nullptr || list->Count == 0) return;
    const auto& partial = list->List[0].PartialResourceList;
    // The descriptors follow the header as one array of Count entries. Only the first full list is
    // read.
    into.assign(partial.PartialDescriptors, partial.PartialDescriptors + partial.Count);
}

// Logs the request before acting on it, so a refused request shows up in the log as well.
NTSTATUS TestPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<TestExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard lock(g_seen.mutex);
        g_seen.requests.emplace_back(stack->MajorFunction, stack->MinorFunction);
    }
    // A refused request is completed here and does not reach the bus driver. The minor is widened
    // to int for the comparison, so a power veto such as 0x103 matches no PnP minor.
    if (stack->MinorFunction == g_seen.veto) {
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    }
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The start goes down first: under WDM a function driver may touch its hardware only after
        // the drivers below have started the device.
        ForwardAndWait(ext, irp);
        NTSTATUS status = STATUS_SUCCESS;
        {
            std::lock_guard lock(g_seen.mutex);
            Record(g_seen.raw, stack->Parameters.StartDevice.AllocatedResources);
            Record(g_seen.translated, stack->Parameters.StartDevice.AllocatedResourcesTranslated);
            // The translated list is the one to connect from, as IoConnectInterrupt takes the
            // system's vector and level, not the bus's. For "9 9 latched" these are vector 0x39
            // and level 17. The null check keeps a restart from connecting a second time.
            for (const auto& d : g_seen.translated)
                if (d.Type == CmResourceTypeInterrupt && ext->interrupt == nullptr) {
                    // The trigger mode also decides sharing: a latched interrupt is connected as
                    // exclusive, a level one as shared.
                    const bool latched = d.Flags == CM_RESOURCE_INTERRUPT_LATCHED;
                    // Called with g_seen.mutex held. An interrupt may arrive before this returns,
                    // which is why TestIsr must not take that lock.
                    status = IoConnectInterrupt(&ext->interrupt, TestIsr, ext, nullptr, d.u.Interrupt.Vector,
                                                KIRQL(d.u.Interrupt.Level), KIRQL(d.u.Interrupt.Level),
                                                latched ? Latched : LevelSensitive, !latched, d.u.Interrupt.Affinity, FALSE);
                    g_seen.connectStatus = status;
                }
        }
        // SignalDone held the completion back, so the request is finished here with the driver's
        // own result. A failed connect thus fails the start.
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    case IRP_MN_REMOVE_DEVICE: {
        // The status is set before the IRP goes down, since this driver no longer owns the IRP
        // after IoCallDriver. The result is kept in a local for the same reason.
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(ext->lower, irp);
        // The connection is taken down while the extension is still there: it holds the interrupt
        // pointer and is also the ISR's context. After RemoveFunctionDevice, ext is not used
        // again.
        if (ext->interrupt != nullptr) IoDisconnectInterrupt(ext->interrupt);
        kernel::testing::RemoveFunctionDevice(*ext);
        --g_seen.devices;
        return status;
    }
    default:
        // Everything else passes through untouched. Without a completion routine the stack
        // location can be skipped, and the lower driver's answer, pending or not, has to be
        // returned as it is.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(ext->lower, irp);
    }
}

NTSTATUS TestPower(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<TestExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard lock(g_seen.mutex);
        g_seen.requests.emplace_back(stack->MajorFunction, stack->MinorFunction);
        // The state is a union of system and device states, so Type is checked before SystemState
        // is read. Queries do not get into this list, only the states that were set.
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == SystemPowerState)
            g_seen.systemPower.push_back(stack->Parameters.Power.State.SystemState);
    }
    // Must come while the IRP's current stack location is still this driver's, so before both the
    // completion and the skip below; until then the system holds back the next power IRP for the
    // device.
    PoStartNextPowerIrp(irp);
    if (0x100 + stack->MinorFunction == g_seen.veto) {
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    }
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = PoCallDriver(ext->lower, irp);
    // Judged by the returned status alone, because the IRP may be gone by now.
    if (status == STATUS_PENDING) ++g_seen.lowerPending;
    return status;
}

// Answers create, close and control requests itself; none of them is sent down the stack.
NTSTATUS TestDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The I/O manager hands Information to the caller as the byte count, so it starts at zero and
    // only a control request raises it.
    irp->IoStatus.Information = 0;
    {
        std::lock_guard lock(g_seen.mutex);
        if (stack->MajorFunction == IRP_MJ_CREATE) ++g_seen.opens;
        if (stack->MajorFunction == IRP_MJ_CLOSE) ++g_seen.closes;
        if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
            g_seen.controlCodes.push_back(stack->Parameters.DeviceIoControl.IoControlCode);
            // The caller's bitness is asked of the IRP, but its process ID of the current thread.
            // The latter works because the dispatch runs in the context of the calling process.
            g_seen.controlFrom32Bit.push_back(IoIs32bitProcess(irp) != FALSE);
            g_seen.controlProcess.push_back(ULONG_PTR(PsGetCurrentProcessId()));
            // Echo: the buffered block goes back as it came, as far as both lengths allow.
            irp->IoStatus.Information = std::min(stack->Parameters.DeviceIoControl.InputBufferLength,
                                                 stack->Parameters.DeviceIoControl.OutputBufferLength);
        }
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Runs for each device of the driver. When the function device cannot be created, nothing is
// published or counted. When only the driver key cannot be opened, the device still comes up, but
// without a published name.
NTSTATUS TestAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS status =
        kernel::testing::AddFunctionDevice(driver, pdo, sizeof(TestExtension), GUID_DEVINTERFACE_VANQ, 0, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* ext = static_cast<TestExtension*>(fdo->DeviceExtension);

    // Publish as the real drivers do, so user processes can open by device name.
    HANDLE key = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
        char16_t name[] = u"TST000";
        // Index 5 is the last digit, so with two devices present the next becomes TST002. One
        // digit suffices for at most ten devices at a time. The count is of present devices, so a
        // number can come round again after a removal.
        name[5] = char16_t(u'0' + g_seen.devices);
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"DeviceName");
        // sizeof name is 14 bytes, six characters and the terminating NUL, which a REG_SZ value
        // includes.
        ZwSetValueKey(key, &valueName, 0, REG_SZ, name, sizeof name);
        RtlInitUnicodeString(&valueName, u"SymbolicName");
        // A UNICODE_STRING's Length is in bytes and leaves out the terminator; the 2 adds it.
        ZwSetValueKey(key, &valueName, 0, REG_SZ, ext->link.Buffer, ext->link.Length + 2);
        ZwClose(key);
    }
    // Raised after the name was built, so the first device is TST000. The REMOVE_DEVICE branch
    // lowers it again.
    ++g_seen.devices;
    return STATUS_SUCCESS;
}

VOID TestUnload(PDRIVER_OBJECT)
{
    ++g_seen.unloads;
}

// Reaches the host through HostOptions::builtinDrivers under the name test.sys, so no module file
// is needed. The same TestDispatch serves three majors and tells them apart by the stack location.
NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = TestAddDevice;
    driver->DriverUnload = TestUnload;
    driver->MajorFunction[IRP_MJ_CREATE] = TestDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = TestDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = TestDispatch;
    driver->MajorFunction[IRP_MJ_PNP] = TestPnp;
    driver->MajorFunction[IRP_MJ_POWER] = TestPower;
    return STATUS_SUCCESS;
}

// Interrupts arrive on their own thread: wait for a condition, at most five seconds.
template <class Condition>
bool WaitFor(Condition condition)
{
    // The condition is tested before the first sleep, so one that already holds costs no time. It
    // runs several times and must not have side effects.
    for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Tested once more, so that a condition that came true during the last sleep still counts.
    return condition();
}

// ---------------------------------------------------------------------------------------
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulated kernel, the port space and g_seen belong to the process, not to a test, so
        // each test starts by clearing what the one before it left there.
        kernel::ResetForTest();
        hw::IoSpace::Instance().Clear();
        g_seen.Reset();
        // A list's "driver = test.sys" line finds this entry point.
        options.builtinDrivers["test.sys"] = TestDriverEntry;
    }
    // The test's Host is a local of the test body, so it has shut down before the port space is
    // cleared here.
    void TearDown() override { hw::IoSpace::Instance().Clear(); }

    static std::vector<host::DeviceSpec> List(const std::string& text) { return host::ParseDeviceList(text, "test list"); }

    host::HostOptions options;
};

// Two port ranges and one interrupt make three descriptors, in this order. A pci line gives an
// offset and the bytes from there on, so "0x40 07 1a" puts 0x1a at 0x41. The word after the
// board's model is its argument.
constexpr char kBoardDevice[] = R"(
[device]
driver      = test.sys
description = Marvid RYN BRD-114 Test Board
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x40
port        = 0xD400 0x10
interrupt   = 9 9 latched
pci         = 0x08 03
pci         = 0x40 07 1a
board       = host-test-pulse fast
)";

// Follows one device from the list through the start to the shutdown: first the resources the
// driver was given, then the way from a port to the board and back through the interrupt, then
// what the driver published.
TEST_F(HostTest, StartsWithRawAndTranslatedResourcesAndWiresTheBoard)
{
    host::Host machine(options);
    ASSERT_TRUE(machine.Boot(List(kBoardDevice)));
    const auto& device = machine.Device(0);
    EXPECT_EQ(device.state, host::DeviceState::Started);
    EXPECT_TRUE(device.error.empty());
    ASSERT_NE(device.board, nullptr);
    // The cast holds because the list names host-test-pulse, whose factory makes a PulseBoard.
    EXPECT_EQ(static_cast<PulseBoard*>(device.board)->args, "fast");

    {
        std::lock_guard lock(g_seen.mutex);
        ASSERT_EQ(g_seen.raw.size(), 3u);
        ASSERT_EQ(g_seen.translated.size(), 3u);
        for (const auto* list : {&g_seen.raw, &g_seen.translated}) {
            EXPECT_EQ((*list)[0].Type, CmResourceTypePort);
            // Descriptors are packed to four bytes: compare copies, not references into them.
            EXPECT_EQ(LONGLONG{(*list)[0].u.Port.Start.QuadPart}, 0xD000);
            EXPECT_EQ((*list)[0].u.Port.Length, 0x40u);
            EXPECT_EQ(LONGLONG{(*list)[1].u.Port.Start.QuadPart}, 0xD400);
            EXPECT_EQ((*list)[2].Type, CmResourceTypeInterrupt);
            EXPECT_EQ((*list)[2].Flags, CM_RESOURCE_INTERRUPT_LATCHED);
        }
        // The raw list keeps the numbers as written in the device list; the translated one carries
        // what the driver connects with. Both have the same descriptors in the same order.
        EXPECT_EQ(g_seen.raw[2].u.Interrupt.Level, 9u);
        EXPECT_EQ(g_seen.raw[2].u.Interrupt.Vector, 9u);
        EXPECT_EQ(g_seen.translated[2].u.Interrupt.Level, 17u);
        EXPECT_EQ(g_seen.translated[2].u.Interrupt.Vector, 0x39u);
        EXPECT_EQ(KAFFINITY{g_seen.translated[2].u.Interrupt.Affinity}, 1u);
        EXPECT_EQ(g_seen.connectStatus, STATUS_SUCCESS);
    }

    // Ports reach the board by range; a write to port 0 pulses the line into the driver's ISR.
    EXPECT_EQ(READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, 0xD000)), 0x5A);
    EXPECT_EQ(READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, 0xD403)), 0x13);
    WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, 0xD000), 1);
    EXPECT_TRUE(WaitFor([] { return g_seen.isrCalls.load() == 1; }));   // delivered on the interrupt thread
    EXPECT_EQ(device.board->PciConfig()[0x08], 3);
    EXPECT_EQ(device.board->PciConfig()[0x41], 0x1a);

    // The driver key is known and holds what the driver published.
    const auto published = host::ReadPublished(device.driverKey);
    // The first device of a freshly reset g_seen, hence number 000.
    EXPECT_EQ(published.deviceName, u"TST000");
    EXPECT_FALSE(published.symbolicName.empty());

    machine.Shutdown();
    // The device's entry can still be read after the shutdown; only its state has changed.
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::Removed);
    EXPECT_EQ(READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, 0xD000)), 0xFF);   // unmapped
    EXPECT_EQ(g_seen.unloads.load(), 1);
    EXPECT_EQ(g_seen.devices.load(), 0);
}

TEST_F(HostTest, ADeviceThatCannotComeUpFailsAloneWithAReason)
{
    const std::string good = R"(
[device]
driver = test.sys
description = Marvid good
hardware-id = PCI\GOOD
port = 0x300 0x10
interrupt = 4 4 latched
board = host-test-pulse
)";
    struct Case { std::string block; std::string error; };
    // Each clash is kept to one cause. 0x308 lies inside 0x300 to 0x30F, and 0x504 inside the
    // block's own 0x500 to 0x507, while the interrupt case uses the free port 0x400, so that only
    // vector 4 collides.
    const Case cases[] = {
        {"[device]\ndriver = missing.sys\ndescription = Marvid x\nhardware-id = PCI\\X\n", "driver module missing.sys not found"},
        {"[device]\ndriver = test.sys\ndescription = Marvid x\nhardware-id = PCI\\X\nboard = no-such-model\n",
         "no board model named \"no-such-model\""},
        {"[device]\ndriver = test.sys\ndescription = Marvid x\nhardware-id = PCI\\X\nboard = host-test-pulse bad\n",
         "board host-test-pulse: cannot use \"bad\""},
        {"[device]\ndriver = test.sys\ndescription = Marvid x\nhardware-id = PCI\\X\nport = 0x308 8\nboard = host-test-pulse\n",
         "port range 0x308 0x8 (line 13) overlaps port range 0x300 0x10 of device 1 (line 6)"},
        {"[device]\ndriver = test.sys\ndescription = Marvid x\nhardware-id = PCI\\X\nport = 0x500 8\nport = 0x504 8\n"
         "board = host-test-pulse\n",
         "port range 0x504 0x8 (line 14) overlaps its own range 0x500 0x8 (line 13)"},
        {"[device]\ndriver = test.sys\ndescription = Marvid x\nhardware-id = PCI\\X\nport = 0x400 8\ninterrupt = 4 4 level\n"
         "board = host-test-pulse\n",
         "interrupt 4 4 level (line 14): vector 4 is already used by device 1 (line 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        g_seen.Reset();
        host::Host machine(options);
        // Boot reports false as soon as one device fails, yet still goes through the whole list,
        // as the states below show.
        EXPECT_FALSE(machine.Boot(List(good + c.block + good)));
        ASSERT_EQ(machine.DeviceCount(), 3u);
        EXPECT_EQ(machine.Device(0).state, host::DeviceState::Started);
        EXPECT_EQ(machine.Device(1).state, host::DeviceState::Failed);
        EXPECT_NE(machine.Device(1).error.find(c.error), std::string::npos) << machine.Device(1).error;
        // The third overlaps the first (same ports): it fails too, and the first keeps its board.
        EXPECT_EQ(machine.Device(2).state, host::DeviceState::Failed);
        EXPECT_EQ(READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, 0x300)), 0x5A);
    }
}

// Walks one device through its states. Requests that do not fit the current state are answered
// with STATUS_INVALID_DEVICE_STATE: a second stop, a suspend while stopped, a start after removal.
TEST_F(HostTest, PnpAndPowerOnDemand)
{
    host::Host machine(options);
    ASSERT_TRUE(machine.Boot(List(kBoardDevice)));

    EXPECT_EQ(machine.Stop(0), STATUS_SUCCESS);
    EXPECT_TRUE(g_seen.SawPnp(IRP_MN_QUERY_STOP_DEVICE));
    EXPECT_TRUE(g_seen.SawPnp(IRP_MN_STOP_DEVICE));
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::Stopped);
    EXPECT_EQ(machine.Stop(0), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(machine.Suspend(0), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(machine.Start(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::Started);

    EXPECT_EQ(machine.Suspend(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Resume(0), STATUS_SUCCESS);
    {
        std::lock_guard lock(g_seen.mutex);
        // Only the states set are compared: the sleep from Suspend, then the working state from
        // Resume.
        EXPECT_EQ(g_seen.systemPower, (std::vector<SYSTEM_POWER_STATE>{PowerSystemSleeping3, PowerSystemWorking}));
    }

    // Surprise removal: the board is gone before the driver hears of it; REMOVE follows alone.
    EXPECT_EQ(machine.SurpriseRemove(0), STATUS_SUCCESS);
    EXPECT_EQ(READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, 0xD000)), 0xFF);
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::SurpriseRemoved);
    // Empties the log, so that the checks below see just what Remove sends.
    g_seen.Reset();
    EXPECT_EQ(machine.Remove(0), STATUS_SUCCESS);
    EXPECT_FALSE(g_seen.SawPnp(IRP_MN_QUERY_REMOVE_DEVICE));
    EXPECT_TRUE(g_seen.SawPnp(IRP_MN_REMOVE_DEVICE));
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::Removed);
    // The physical device object is gone too, which is why the entry cannot be started again.
    EXPECT_EQ(machine.Device(0).pdo, nullptr);
    EXPECT_EQ(machine.Remove(0), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(machine.Start(0), STATUS_INVALID_DEVICE_STATE);
    // The list has one device, so index 1 does not exist; a wrong index is an exception, not a
    // status.
    EXPECT_THROW(machine.Remove(1), std::out_of_range);
}

// A vetoed query is followed by its cancel to the whole stack and nothing else; a sleep is
// asked before it is set.
TEST_F(HostTest, VetoedQueriesAreCancelledAndASleepIsAskedFirst)
{
    using Request = std::pair<UCHAR, UCHAR>;
    const auto pnp = [](UCHAR minor) { return Request{IRP_MJ_PNP, minor}; };
    const auto power = [](UCHAR minor) { return Request{IRP_MJ_POWER, minor}; };
    // One action with the request to refuse, -1 for none, and the requests the driver must then
    // see, in order.
    struct Case {
        const char* name;
        int veto;
        std::function<NTSTATUS(host::Host&)> act;
        std::vector<Request> expected;
    };
    // After a refused sleep the query stands alone: unlike stop and removal, no further request is
    // expected.
    const Case cases[] = {
        {"stop vetoed", IRP_MN_QUERY_STOP_DEVICE, [](host::Host& m) { return m.Stop(0); },
         {pnp(IRP_MN_QUERY_STOP_DEVICE), pnp(IRP_MN_CANCEL_STOP_DEVICE)}},
        {"removal vetoed", IRP_MN_QUERY_REMOVE_DEVICE, [](host::Host& m) { return m.Remove(0); },
         {pnp(IRP_MN_QUERY_REMOVE_DEVICE), pnp(IRP_MN_CANCEL_REMOVE_DEVICE)}},
        {"sleep vetoed", 0x100 + IRP_MN_QUERY_POWER, [](host::Host& m) { return m.Suspend(0); },
         {power(IRP_MN_QUERY_POWER)}},
        {"sleep", -1, [](host::Host& m) { return m.Suspend(0); },
         {power(IRP_MN_QUERY_POWER), power(IRP_MN_SET_POWER)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Host machine(options);
        ASSERT_TRUE(machine.Boot(List(kBoardDevice)));
        // Drops the requests of the boot, so that seen starts with the action's own. It also
        // clears the veto, so the next line has to come after it.
        g_seen.Reset();
        g_seen.veto = c.veto;
        const NTSTATUS status = c.act(machine);
        // Refusing the query must make the whole action fail; without a veto it must succeed.
        EXPECT_EQ(NT_SUCCESS(status), c.veto < 0);
        // The system request may bring a device request along: only the first of each kind counts.
        std::vector<Request> seen;
        // Keeps the first occurrence of each pair and thereby the order: query, query, set, set
        // becomes query, set.
        for (const Request& r : g_seen.Requests())
            if (std::find(seen.begin(), seen.end(), r) == seen.end()) seen.push_back(r);
        EXPECT_EQ(seen, c.expected);
        // Holds for the granted sleep as well: suspending leaves the device's state at Started.
        EXPECT_EQ(machine.Device(0).state, host::DeviceState::Started);
        // The machine shuts down at the end of this round, and a veto still in force would refuse
        // the removal query.
        g_seen.veto = -1;
    }
}

// After a surprise removal REMOVE waits for the last handle: the close sends it.
TEST_F(HostTest, RemovalAfterSurpriseRemovalWaitsForTheLastHandle)
{
    host::Host machine(options);
    ASSERT_TRUE(machine.Boot(List(kBoardDevice)));
    host::UserProcess app;
    kernel::DeviceHandle handle = nullptr;
    ASSERT_EQ(app.Open(u"TST000", &handle), STATUS_SUCCESS);
    EXPECT_EQ(machine.SurpriseRemove(0), STATUS_SUCCESS);
    g_seen.Reset();
    // With the handle open, Remove answers STATUS_PENDING, and the state does not move on.
    EXPECT_EQ(machine.Remove(0), STATUS_PENDING);
    EXPECT_FALSE(g_seen.SawPnp(IRP_MN_REMOVE_DEVICE));
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::SurpriseRemoved);
    EXPECT_EQ(app.Close(handle), STATUS_SUCCESS);
    EXPECT_TRUE(g_seen.SawPnp(IRP_MN_REMOVE_DEVICE)) << "sent by the last close";
    // The driver was already removed by the close; this call reports success and sends nothing
    // more, as the count of one below confirms.
    EXPECT_EQ(machine.Remove(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Device(0).state, host::DeviceState::Removed);
    const auto requests = g_seen.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), std::make_pair(UCHAR(IRP_MJ_PNP), UCHAR(IRP_MN_REMOVE_DEVICE))),
              1);
}

// The bus driver may answer later (a test switch): the function driver's waits for it run, and
// every step still ends as it should.
TEST_F(HostTest, BusDriverAnsweringLaterStillBringsTheDeviceUpAndDown)
{
    // Switched on before the boot, so that the first start already goes through the wait in
    // ForwardAndWait. The switch is process-wide and is turned off again at the end.
    kernel::SetBusPending(true);
    host::Host machine(options);
    ASSERT_TRUE(machine.Boot(List(kBoardDevice)));
    EXPECT_EQ(machine.Suspend(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Resume(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Stop(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Start(0), STATUS_SUCCESS);
    EXPECT_EQ(machine.Remove(0), STATUS_SUCCESS);
    // The driver counts pending answers to starts and power requests, not to stop or remove. Two
    // starts, the query and set of the sleep and the set of the resume make five.
    EXPECT_GT(g_seen.lowerPending.load(), 4);
    kernel::SetBusPending(false);
}

TEST_F(HostTest, ShutdownRemovesLastFirstUnloadsOnceAndLeavesNothing)
{
    // No port, interrupt or board line: the driver starts without resources and connects nothing.
    const std::string demo = "[device]\ndriver = test.sys\ndescription = Marvid d\nhardware-id = demo\\D\n";
    {
        host::Host machine(options);
        ASSERT_TRUE(machine.Boot(List(demo + demo + demo)));
        EXPECT_EQ(g_seen.devices.load(), 3);
        EXPECT_EQ(machine.Remove(1), STATUS_SUCCESS);
        EXPECT_TRUE(g_seen.SawPnp(IRP_MN_QUERY_REMOVE_DEVICE));
        // The removed device's interface is disabled at once, while the other two stay.
        EXPECT_EQ(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).size(), 2u);
    }   // the destructor shuts down
    EXPECT_EQ(g_seen.devices.load(), 0);
    // Three devices share one driver, which is unloaded once, not once for each device.
    EXPECT_EQ(g_seen.unloads.load(), 1);
    EXPECT_TRUE(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).empty());
    EXPECT_EQ(kernel::GetPoolStats().outstandingBlocks, 0u);
}

// Two processes, one of 64 and one of 32 bits, reach the same device in different ways, and the
// driver must see each request as coming from its own caller.
TEST_F(HostTest, UserProcessOpensByNameOrInterfaceAndActsAsItself)
{
    host::Host machine(options);
    ASSERT_TRUE(machine.Boot(List("[device]\ndriver = test.sys\ndescription = Marvid d\nhardware-id = demo\\D\n")));

    host::UserProcess app64;
    host::UserProcess app32(true);
    kernel::DeviceHandle byName = nullptr, byInterface = nullptr, none = nullptr;
    ASSERT_EQ(app64.Open(u"TST000", &byName), STATUS_SUCCESS);
    ASSERT_EQ(app32.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &byInterface), STATUS_SUCCESS);
    EXPECT_EQ(app32.Open(u"TST009", &none), STATUS_OBJECT_NAME_NOT_FOUND);
    // The index counts enabled interfaces from zero, and with one device there is no second.
    EXPECT_EQ(app32.OpenInterface(GUID_DEVINTERFACE_VANQ, 1, &none), STATUS_OBJECT_NAME_NOT_FOUND);

    // Each process's buffers lie in its own memory.
    auto* in = static_cast<uint8_t*>(app64.Alloc(64));
    auto* out = static_cast<uint8_t*>(app64.Alloc(64));
    // Gives 64 different bytes, since 63 * 3 = 189 still fits in one byte; a shifted or partial
    // copy would show.
    for (size_t i = 0; i < 64; ++i) in[i] = uint8_t(i * 3);
    ULONG_PTR returned = 0;
    // The low two bits of the code are zero, which is METHOD_BUFFERED: input and output share one
    // system buffer, so the driver echoes by setting Information alone.
    EXPECT_EQ(app64.Control(byName, 0x222004, in, 64, out, 64, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(std::memcmp(in, out, 64), 0);

    auto* block32 = static_cast<uint8_t*>(app32.Alloc(16));
    auto pending = app32.ControlAsync(byInterface, 0x222008, block32, 16, block32, 16);
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(pending->Wait(5000));
    EXPECT_EQ(pending->Status(), STATUS_SUCCESS);
    EXPECT_EQ(pending->Information(), 16u);
    {
        std::lock_guard lock(g_seen.mutex);
        EXPECT_EQ(g_seen.controlCodes, (std::vector<ULONG>{0x222004, 0x222008}));
        EXPECT_EQ(g_seen.controlFrom32Bit, (std::vector<bool>{false, true}));
        EXPECT_EQ(g_seen.controlProcess, (std::vector<ULONG_PTR>{app64.Id(), app32.Id()}));
    }

    EXPECT_EQ(app64.Close(byName), STATUS_SUCCESS);
    EXPECT_EQ(app64.Close(byName), STATUS_INVALID_HANDLE);     // already closed: never reaches the kernel
    EXPECT_EQ(app64.Close(byInterface), STATUS_INVALID_HANDLE);   // another process's handle
    {
        host::UserProcess leaving;
        kernel::DeviceHandle forgotten = nullptr;
        ASSERT_EQ(leaving.Open(u"TST000", &forgotten), STATUS_SUCCESS);
    }   // process exit closes what it left open
    // Taken only after the inner scope, because the closing of the forgotten handle runs
    // TestDispatch, which needs this lock. As the last local it is also released before app32 goes
    // and closes its own handle.
    std::lock_guard lock(g_seen.mutex);
    // The three successful opens count; the two that found no name or interface never got to the
    // driver. The closes are byName and the forgotten handle, as app32 still holds its own.
    EXPECT_EQ(g_seen.opens, 3);
    EXPECT_EQ(g_seen.closes, 2);
}

// A failed call leaves the error code a Win32 program would read; a call that succeeds leaves it.
TEST_F(HostTest, UserProcessFailuresLeaveTheWin32ErrorCode)
{
    host::Host machine(options);
    ASSERT_TRUE(machine.Boot(List("[device]\ndriver = test.sys\ndescription = Marvid d\nhardware-id = demo\\D\n")));
    host::UserProcess app;
    kernel::DeviceHandle handle = nullptr, none = nullptr;
    ASSERT_EQ(app.Open(u"TST000", &handle), STATUS_SUCCESS);
    auto* page = static_cast<uint8_t*>(app.Alloc(64));
    // Memory the process may not access, to make the call fail on its input buffer.
    auto* noAccess = static_cast<uint8_t*>(app.Alloc(64, kernel::Protection::None));

    EXPECT_EQ(app.Open(u"TST009", &none), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(host::UserProcess::LastError(), host::kErrorFileNotFound);
    EXPECT_EQ(app.Control(handle, 0x222004, noAccess, 16, page, 16), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(host::UserProcess::LastError(), host::kErrorNoAccess);
    EXPECT_EQ(app.Control(handle, 0x222004, page, 16, page, 16), STATUS_SUCCESS);
    EXPECT_EQ(host::UserProcess::LastError(), host::kErrorNoAccess) << "success leaves the code";
    // Even a request refused for its length of 0x80000000 gives back an object, which carries the
    // status.
    auto refused = app.ControlAsync(handle, 0x222004, page, 0x80000000u, page, 16);
    EXPECT_EQ(refused->Status(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(host::UserProcess::LastError(), host::kErrorNoSystemResources);
    EXPECT_EQ(app.Close(none), STATUS_INVALID_HANDLE);
    EXPECT_EQ(host::UserProcess::LastError(), host::kErrorInvalidHandle);

    // A driver's own status has no code of its own; a warning fails the call too.
    EXPECT_EQ(host::ErrorCodeOf(NTSTATUS(0xE0000123)), host::kErrorMessageNotFound);
    // STATUS_BUFFER_OVERFLOW is a warning, not an error, but NT_SUCCESS is false for it.
    EXPECT_EQ(host::ErrorCodeOf(STATUS_BUFFER_OVERFLOW), host::kErrorMoreData);
    EXPECT_EQ(host::ErrorCodeOf(STATUS_CANCELLED), host::kErrorOperationAborted);
    EXPECT_EQ(app.Close(handle), STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------
// The drivers' own modules on the default list: each demo device under its own name.
TEST(HostDemoTest, DefaultListStartsAndPublishesBothDemoDevices)
{
    // This test stands outside the HostTest fixture, so it resets the kernel itself. The default
    // options leave test.sys out, and the drivers come from their module files.
    kernel::ResetForTest();
    host::Host machine;
    ASSERT_FALSE(machine.FindModule("vanq.sys").empty()) << "the build makes vanq.sys before this test";
    ASSERT_FALSE(machine.FindModule("vanq2.sys").empty()) << "the build makes vanq2.sys before this test";
    ASSERT_TRUE(machine.Boot(host::DefaultDeviceList())) << machine.Device(0).error << machine.Device(1).error;

    EXPECT_EQ(host::ModelText(machine.Device(0).listed.description), u"Demo Device");
    EXPECT_EQ(host::ModelText(machine.Device(1).listed.description), u"BRD-DEMO");
    const auto first = host::ReadPublished(machine.Device(0).driverKey);
    const auto second = host::ReadPublished(machine.Device(1).driverKey);
    EXPECT_EQ(first.deviceName, u"RYN000");
    EXPECT_EQ(second.deviceName, u"RYN001");
    EXPECT_EQ(first.deviceType, 5u);    // the first driver's demo
    EXPECT_EQ(second.deviceType, 6u);   // the second driver's demo, network or expansion unit
    for (const auto* published : {&first, &second}) {
        EXPECT_EQ(host::DwordValue(published->driverKeyValues, u"CategoryType"), 2u);
        EXPECT_TRUE(host::StringValue(published->driverKeyValues, u"DeviceID"));
        EXPECT_FALSE(host::StringValue(published->driverKeyValues, u"BoardID"));   // not a PCI board
        ASSERT_TRUE(published->inDeviceList);
        EXPECT_EQ(host::DwordValue(published->deviceListValues, u"DriverType"), 1u);
        EXPECT_EQ(host::DwordValue(published->deviceListValues, u"Category"), 2u);
    }
    auto interfaces = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
    // Both lists are sorted, so the comparison does not depend on the order in which the
    // interfaces are reported.
    std::sort(interfaces.begin(), interfaces.end());
    auto expected = std::vector<std::u16string>{first.symbolicName, second.symbolicName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(interfaces, expected);
    EXPECT_EQ(host::SymbolicLinkOf(u"RYN000"), first.symbolicName);
    EXPECT_EQ(host::SymbolicLinkOf(u"RYN001"), second.symbolicName);

    machine.Shutdown();
    // The entries the drivers made in the device list must go with the devices, as must the
    // interfaces and the pool blocks.
    EXPECT_FALSE(kernel::RegistryKeyExists(host::DeviceListKey(u"RYN000")));
    EXPECT_FALSE(kernel::RegistryKeyExists(host::DeviceListKey(u"RYN001")));
    EXPECT_TRUE(kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ).empty());
    EXPECT_EQ(kernel::GetPoolStats().outstandingBlocks, 0u);
}

}  // namespace
