// The road of one request, end to end, before the real driver exists: a tiny WDM driver
// written here starts on a small board with a port range and an interrupt, answers a buffered
// request from the board's registers, holds a request until the board interrupts and its DPC
// completes it, lets the caller cancel a held request, and is removed with nothing left over.
#include "IoTestSupport.h"

#include "Hardware/Hardware.h"

#include <atomic>
#include <mutex>

using namespace kernel;
using kernel::testing::ViolationLog;

namespace {

// Joins a simulated board and a small driver, which meet only at the port range and the interrupt
// line, and runs them from start to removal. An echo request is answered inside Dispatch from the
// registers. A wait request is parked in waitIrp instead, and leaves either through RoadIsr and
// Dpc after an interrupt or through CancelWait; the slot, guarded by the extension's lock, decides
// which of the two completes it. The test maps the ports and binds the vector before the device
// starts, and undoes both only after the driver is gone.
constexpr GUID kRoadInterface = {0x0d3b7c41, 0x5e2a, 0x4f18, {0xa0, 0x6c, 0x31, 0x9b, 0x72, 0xe4, 0x10, 0x5d}};
constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kWait = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t kPortBase = 0x3000;
constexpr ULONG kRoadVector = 0x55;

// Registers: +0 data in, +4 data out (twice the data in), +0xC status (bit 0: interrupt
// pending; writing 1 acknowledges it and lowers the line).
class RoadBoard : public hw::Board {
public:
    // Offsets without a register read as 0. The mutex is needed because the driver's port accesses
    // and the test's Fire can come from different threads.
    uint32_t PortRead(unsigned, uint32_t offset, unsigned) override
    {
        std::lock_guard lock(mutex_);
        if (offset == 4) return data_ * 2;
        if (offset == 0xC) return pending_ ? 1 : 0;
        return 0;
    }
    void PortWrite(unsigned, uint32_t offset, unsigned, uint32_t value) override
    {
        std::lock_guard lock(mutex_);
        if (offset == 0) data_ = value;
        // Only bit 0 acknowledges. The flag and the line drop under one hold of the mutex, so no
        // port read sees one without the other.
        if (offset == 0xC && (value & 1)) {
            pending_ = false;
            Irq().Lower();
        }
    }
    // The flag is set before the line goes up, or the ISR could read status 0 and decline the
    // interrupt. Raise is called outside the mutex because an ISR that runs before Raise returns
    // needs that mutex for its port reads.
    void Fire()   // level-sensitive: the line stays up until the driver acknowledges
    {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        Irq().Raise();
    }

private:
    std::mutex mutex_;
    uint32_t data_ = 0;
    bool pending_ = false;
};

// ---------------------------------------------------------------------------------------
// The driver

struct RoadExtension : kernel::testing::FunctionDevice {
    ULONG portBase;
    // Null means not connected; removal tests this before disconnecting.
    PKINTERRUPT interrupt;
    KDPC dpc;
    KSPIN_LOCK lock;
    PIRP waitIrp;            // under lock
    volatile LONG events;    // interrupts served
};

RoadExtension& Ext(PDEVICE_OBJECT device)
{
    return *static_cast<RoadExtension*>(device->DeviceExtension);
}

// Returns the status from its argument and not from the IRP, which may no longer exist once
// IoCompleteRequest has been called. Callers must not touch the IRP afterwards either.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// STATUS_MORE_PROCESSING_REQUIRED halts the completion here, so the IRP still belongs to
// ForwardAndWait's caller, who has to complete it again.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(RoadExtension& ext, PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The copy has to come before the completion routine is set: the routine and its flags live in
    // the next stack location, and the copy resets those flags.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalCompletion, &event, TRUE, TRUE, TRUE);
    // The event is on this stack, so a pending call must be waited out before returning.
    if (IoCallDriver(ext.lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

BOOLEAN RoadIsr(PKINTERRUPT, PVOID context)
{
    auto& ext = *static_cast<RoadExtension*>(context);
    // The line is connected as shareable, so an interrupt that is not from this board has to be
    // declined with FALSE.
    if (!(READ_PORT_ULONG(PORT_ADDRESS(PULONG, ext.portBase + 0xC)) & 1)) return FALSE;
    // Acknowledged before returning; a level-sensitive line left up would bring the ISR straight
    // back.
    WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, ext.portBase + 0xC), 1);
    InterlockedIncrement(&ext.events);
    // Does nothing when the DPC is already queued. Two quick interrupts may thus share one run,
    // while events still counts both.
    KeInsertQueueDpc(&ext.dpc, nullptr, nullptr);
    return TRUE;
}

// Whoever takes the held request out of its slot under the lock completes it.
VOID Dpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto& ext = *static_cast<RoadExtension*>(context);
    // The plain at-DPC-level form suffices because a DPC already runs at DISPATCH_LEVEL.
    KeAcquireSpinLockAtDpcLevel(&ext.lock);
    PIRP irp = ext.waitIrp;
    ext.waitIrp = nullptr;
    if (irp) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        // The request must not be completed with a cancel routine still attached.
        IoSetCancelRoutine(irp, nullptr);
        IoReleaseCancelSpinLock(cancelIrql);
    }
    KeReleaseSpinLockFromDpcLevel(&ext.lock);
    if (!irp) return;
    *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = ULONG(ext.events);
    // Completed after the lock is released, so that completion code which calls back into the
    // driver can take it.
    Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

VOID CancelWait(PDEVICE_OBJECT device, PIRP irp)
{
    // Called with the cancel lock held. It is given up before the extension's lock is taken,
    // because Dpc and Dispatch take the two in the opposite order and holding both here could
    // deadlock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    RoadExtension& ext = Ext(device);
    KIRQL irql;
    KeAcquireSpinLock(&ext.lock, &irql);
    // If the DPC emptied the slot first, the request is no longer this routine's to complete.
    const bool mine = ext.waitIrp == irp;
    if (mine) ext.waitIrp = nullptr;
    KeReleaseSpinLock(&ext.lock, irql);
    if (mine) Complete(irp, STATUS_CANCELLED);
}

NTSTATUS Start(RoadExtension& ext, PIO_STACK_LOCATION stack)
{
    // The translated list holds the vector to connect to, here 0x55; the raw list still says 5.
    const PCM_RESOURCE_LIST list = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
    if (!list) return STATUS_INSUFFICIENT_RESOURCES;
    const CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
    // Reads only the first full descriptor and skips resource types other than port and interrupt.
    // If several ports were listed, the last would win.
    for (ULONG i = 0; i < partial.Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
        if (d.Type == CmResourceTypePort) ext.portBase = d.u.Port.Start.u.LowPart;
        if (d.Type == CmResourceTypeInterrupt) {
            const auto irql = KIRQL(d.u.Interrupt.Level);
            const NTSTATUS status = IoConnectInterrupt(&ext.interrupt, RoadIsr, &ext, nullptr, d.u.Interrupt.Vector, irql,
                                                       irql, LevelSensitive, TRUE, d.u.Interrupt.Affinity, FALSE);
            if (!NT_SUCCESS(status)) return status;
        }
    }
    KeInitializeSpinLock(&ext.lock);
    KeInitializeDpc(&ext.dpc, Dpc, &ext);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    RoadExtension& ext = Ext(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // The start goes down first, because the bus below has to start the device before this
        // driver uses its resources.
        ForwardAndWait(ext, irp);
        return Complete(irp, Start(ext, stack));
    case IRP_MN_REMOVE_DEVICE: {
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(ext.lower, irp);
        // Order matters: disconnecting stops the ISR from queueing more DPCs, the flush waits for
        // those already queued, and only then may the extension they use go away. The status was
        // saved because the IRP is gone after the call down.
        if (ext.interrupt) IoDisconnectInterrupt(ext.interrupt);
        KeFlushQueuedDpcs();
        kernel::testing::RemoveFunctionDevice(ext);
        return status;
    }
    default:
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(ext.lower, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    // Has to come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device).lower, irp);
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    RoadExtension& ext = Ext(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_SUCCESS);
    const auto& p = stack->Parameters.DeviceIoControl;
    // Checked before the control code, so even an unknown code gets "buffer too small" when its
    // output is short.
    if (p.OutputBufferLength < sizeof(ULONG)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    // Buffered transfer uses one system buffer for input and output: the echo reads 21 from
    // buffer[0] and puts 42 in the same place.
    auto* buffer = static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
    switch (p.IoControlCode) {
    case kEcho:
        if (p.InputBufferLength < sizeof(ULONG)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, ext.portBase), buffer[0]);
        buffer[0] = READ_PORT_ULONG(PORT_ADDRESS(PULONG, ext.portBase + 4));
        return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    case kWait: {
        KIRQL irql;
        KeAcquireSpinLock(&ext.lock, &irql);
        // There is a single slot; a second wait is refused while one is held.
        if (ext.waitIrp) {
            KeReleaseSpinLock(&ext.lock, irql);
            return Complete(irp, STATUS_INVALID_DEVICE_STATE);
        }
        // Parking, marking pending and setting the cancel routine happen under one hold of the
        // lock, so the DPC cannot take and complete the request halfway through. Once the lock is
        // released the IRP may be finished at any moment and must not be touched.
        ext.waitIrp = irp;
        IoMarkIrpPending(irp);
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        IoSetCancelRoutine(irp, CancelWait);
        IoReleaseCancelSpinLock(cancelIrql);
        KeReleaseSpinLock(&ext.lock, irql);
        return STATUS_PENDING;
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS AddRoadDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return kernel::testing::AddFunctionDevice(driver, pdo, sizeof(RoadExtension), kRoadInterface, DO_POWER_PAGABLE);
}

NTSTATUS RoadEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddRoadDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------

TEST(RoadTest, OneDeviceFromStartToRemoval)
{
    ResetForTest();
    ViolationLog violations;
    RoadBoard board;
    hw::IoSpace::Instance().Map(kPortBase, 0x10, &board, 0);
    BindInterruptVector(kRoadVector, &board.Irq());

    PDRIVER_OBJECT driver = LoadDriver(RoadEntry, u"Road");
    ASSERT_NE(driver, nullptr);
    PdoDescription description;
    description.deviceDescription = u"RYN Road Board";
    description.hardwareId = u"PCI\\VEN_1234&DEV_00AA";
    description.board = &board;
    PDEVICE_OBJECT pdo = CreatePdo(description);
    ASSERT_EQ(AddDevice(driver, pdo), STATUS_SUCCESS);
    ResourceSet raw, translated;
    raw.ports = {{kPortBase, 0x10}};
    raw.interrupts = {{5, 5, 1, CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE}};
    translated = raw;
    // Must equal the vector bound to the board's line above, or the ISR would never see the board.
    translated.interrupts[0].vector = kRoadVector;
    ASSERT_EQ(StartDevice(pdo, raw, translated), STATUS_SUCCESS);

    const std::vector<std::u16string> links = EnabledInterfaces(kRoadInterface);
    ASSERT_EQ(links.size(), 1u);
    auto process = CreateProcess();
    ProcessScope scope(*process);
    DeviceHandle handle = nullptr;
    ASSERT_EQ(OpenDevice(links[0], &handle), STATUS_SUCCESS);

    // A buffered request answered from the board's registers and copied back; the buffers are
    // the process's memory.
    auto* words = static_cast<ULONG*>(process->Alloc(4 * sizeof(ULONG)));
    ULONG &in = words[0], &out = words[1], &events = words[2], &untouched = words[3];
    in = 21;
    ULONG_PTR returned = 0;
    EXPECT_EQ(DeviceIoControl(handle, kEcho, &in, sizeof in, &out, sizeof out, &returned), STATUS_SUCCESS);
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(returned, sizeof out);

    // A request held until the board interrupts; the DPC completes it.
    auto wait = DeviceIoControlAsync(handle, kWait, nullptr, 0, &events, sizeof events);
    EXPECT_FALSE(wait->Wait(20));
    board.Fire();
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait->Information(), sizeof events);
    EXPECT_EQ(events, 1u);
    EXPECT_FALSE(board.Irq().IsAsserted());   // the ISR acknowledged the board

    // A held request the caller cancels completes once, cancelled; a later interrupt finds
    // nothing to complete.
    untouched = 0xFEEDu;
    auto cancelled = DeviceIoControlAsync(handle, kWait, nullptr, 0, &untouched, sizeof untouched);
    EXPECT_TRUE(cancelled->Cancel());
    EXPECT_EQ(cancelled->Status(), STATUS_CANCELLED);
    board.Fire();
    // Lets a DPC queued by this interrupt finish before the status is looked at again.
    KeFlushQueuedDpcs();
    EXPECT_EQ(cancelled->Status(), STATUS_CANCELLED);
    EXPECT_EQ(untouched, 0xFEEDu);

    // Removal: nothing pending, nothing leaked.
    EXPECT_EQ(CloseDevice(handle), STATUS_SUCCESS);
    EXPECT_EQ(SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(driver->DeviceObject, nullptr);
    DeletePdo(pdo);
    UnloadDriver(driver);
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 0u);
    EXPECT_EQ(violations.Total(), 0u) << violations.Messages();
    UnbindInterruptVector(kRoadVector);
    // The board is a local object, so its port mapping must be gone before the test returns.
    hw::IoSpace::Instance().UnmapBoard(&board);
}

}  // namespace
