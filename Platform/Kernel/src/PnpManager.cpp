// The Plug and Play manager's side: loading drivers, the physical device objects and the bus
// driver that owns them, AddDevice, and the PnP and power requests the host sends to a stack.
//
// The bus driver stands for the PCI (or other) bus driver below every function driver: it
// answers capability queries, PCI configuration reads and writes from the board's bytes,
// power requests, and holds a wait-wake request while the device is powered.
#include "Execution.h"
#include "IoInternal.h"
#include "IoResources.h"


#include "Hardware/Hardware.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <cstring>
#include <optional>
#include <utility>

namespace kernel {

namespace {

using namespace internal;

// The class Windows gives a device whose installation file names none.
constexpr char16_t kUnknownSetupClass[] = u"{4D36E97E-E325-11CE-BFC1-08002BE10318}";

struct DriverRecord {
    std::u16string name;
    std::u16string registryPath;
    DRIVER_EXTENSION extension{};
    PDRIVER_INITIALIZE entry = nullptr;
};

DriverRecord& RecordOf(PDRIVER_OBJECT driver)
{
    return *static_cast<DriverRecord*>(driver->KernelPrivate);
}

UNICODE_STRING View(std::u16string& text)
{
    const auto bytes = USHORT(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, USHORT(bytes + sizeof(WCHAR)), text.data()};
}

PDRIVER_OBJECT NewDriverObject(const std::u16string& serviceName)
{
    auto* record = new DriverRecord;
    record->name = u"\\Driver\\" + serviceName;
    record->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    auto* driver = new DRIVER_OBJECT{};
    driver->Type = kTypeDriver;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &record->extension;
    driver->DriverName = View(record->name);
    record->extension.DriverObject = driver;
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = DefaultDispatch;
    driver->KernelPrivate = record;
    return driver;
}

void FreeDriverObject(PDRIVER_OBJECT driver)
{
    delete &RecordOf(driver);
    delete driver;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Completes a request the bus driver does not handle with the status it already carries.
NTSTATUS CompleteUnhandled(PIRP irp)
{
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// ---------------------------------------------------------------------------------------
// The bus driver

std::vector<PDEVICE_OBJECT>& LivePdos()   // under IoLock
{
    static auto* pdos = new std::vector<PDEVICE_OBJECT>;   // never destroyed: reachable from exit hooks
    return *pdos;
}

// Whoever takes the held wait-wake request out of the record (under IoLock) completes it.
void FinishWaitWake(PIRP irp, NTSTATUS status)
{
    IoSetCancelRoutine(irp, nullptr);
    Complete(irp, status);
}

PIRP TakeWaitWake(PDEVICE_OBJECT pdo)
{
    std::lock_guard lock(IoLock());
    PdoRecord* record = PdoOf(pdo);
    if (!record) return nullptr;
    return std::exchange(record->waitWake, nullptr);
}

VOID BusCancelWaitWake(PDEVICE_OBJECT pdo, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    bool mine = false;
    {
        std::lock_guard lock(IoLock());
        PdoRecord* record = PdoOf(pdo);
        if (record && record->waitWake == irp) {
            record->waitWake = nullptr;
            mine = true;
        }
    }
    if (mine) Complete(irp, STATUS_CANCELLED);
}

// Sent while the device is in a low-power state, the request completes at once (as if the
// device woke); sent in D0 it is held until the device returns to D0 from a low-power state,
// or until it is cancelled or the device removed.
NTSTATUS BusWaitWake(PDEVICE_OBJECT pdo, PIRP irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);   // taken before IoLock, as completion under the cancel lock does
    NTSTATUS immediate = STATUS_PENDING;
    {
        std::lock_guard lock(IoLock());
        PdoRecord* record = PdoOf(pdo);
        if (record->devicePower != PowerDeviceD0) {
            immediate = STATUS_SUCCESS;
        } else if (record->waitWake) {
            immediate = STATUS_INVALID_DEVICE_STATE;   // one wait-wake request at a time
        } else if (irp->Cancel) {
            immediate = STATUS_CANCELLED;
        } else {
            IoMarkIrpPending(irp);
            record->waitWake = irp;
            IoSetCancelRoutine(irp, BusCancelWaitWake);
        }
    }
    IoReleaseCancelSpinLock(irql);
    if (immediate != STATUS_PENDING) return Complete(irp, immediate);
    return STATUS_PENDING;
}

NTSTATUS FillCapabilities(PDEVICE_OBJECT pdo, PDEVICE_CAPABILITIES caps)
{
    if (!caps) return STATUS_INVALID_PARAMETER;
    ULONG address;
    {
        std::lock_guard lock(IoLock());
        address = PdoOf(pdo)->description.address;
    }
    caps->Size = sizeof(DEVICE_CAPABILITIES);
    caps->Version = 1;
    caps->DeviceD1 = 1;
    caps->DeviceD2 = 1;
    caps->WakeFromD2 = 1;
    caps->SurpriseRemovalOK = 1;
    caps->Address = address;
    caps->DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
    caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) caps->DeviceState[s] = PowerDeviceD3;
    caps->SystemWake = PowerSystemSleeping1;
    caps->DeviceWake = PowerDeviceD2;
    return STATUS_SUCCESS;
}

NTSTATUS BusConfigAccess(PDEVICE_OBJECT pdo, PIRP irp, bool write)
{
    hw::Board* board;
    {
        std::lock_guard lock(IoLock());
        board = PdoOf(pdo)->description.board;
    }
    if (!board) return CompleteUnhandled(irp);   // no configuration space on this bus
    auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.ReadWriteConfig;
    if (p.WhichSpace != PCI_WHICHSPACE_CONFIG || (!p.Buffer && p.Length)) return Complete(irp, STATUS_INVALID_PARAMETER);
    if (ShouldFail(Fault::PciConfigAccess)) return Complete(irp, STATUS_UNSUCCESSFUL);
    auto& bytes = board->PciConfig();
    const size_t offset = std::min<size_t>(p.Offset, bytes.size());
    const size_t count = std::min<size_t>(p.Length, bytes.size() - offset);   // as much as the space holds
    if (count) {
        if (write)
            std::memcpy(bytes.data() + offset, p.Buffer, count);
        else
            std::memcpy(p.Buffer, bytes.data() + offset, count);
    }
    return Complete(irp, STATUS_SUCCESS, count);
}

std::atomic<bool> g_busPending{false};

// With the test switch on, the request is answered from another thread a moment later.
NTSTATUS AnswerLaterWhenSwitched(PDEVICE_OBJECT pdo, PIRP irp, PDRIVER_DISPATCH answer)
{
    if (!g_busPending.load()) return answer(pdo, irp);
    IoMarkIrpPending(irp);
    std::thread([pdo, irp, answer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer(pdo, irp);
    }).detach();   // the sender waits for the completion, so for this thread's work
    return STATUS_PENDING;
}

NTSTATUS BusAnswerPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE:
        if (PIRP wake = TakeWaitWake(pdo)) FinishWaitWake(wake, STATUS_NO_SUCH_DEVICE);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES:
        return Complete(irp, FillCapabilities(
                                 pdo, IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities));
    case IRP_MN_READ_CONFIG:
        return BusConfigAccess(pdo, irp, false);
    case IRP_MN_WRITE_CONFIG:
        return BusConfigAccess(pdo, irp, true);
    default:
        return CompleteUnhandled(irp);
    }
}

NTSTATUS BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    return AnswerLaterWhenSwitched(pdo, irp, BusAnswerPnp);
}

NTSTATUS BusAnswerPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState) {
            PIRP wake = nullptr;
            {
                std::lock_guard lock(IoLock());
                PdoRecord* record = PdoOf(pdo);
                const DEVICE_POWER_STATE next = stack->Parameters.Power.State.DeviceState;
                if (next == PowerDeviceD0 && record->devicePower != PowerDeviceD0)
                    wake = std::exchange(record->waitWake, nullptr);
                record->devicePower = next;
            }
            if (wake) FinishWaitWake(wake, STATUS_SUCCESS);
        }
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_POWER:
        return Complete(irp, STATUS_SUCCESS);
    default:
        return CompleteUnhandled(irp);
    }
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_WAIT_WAKE) return BusWaitWake(pdo, irp);
    return AnswerLaterWhenSwitched(pdo, irp, BusAnswerPower);
}

PDRIVER_OBJECT BusDriver()
{
    static PDRIVER_OBJECT driver = [] {
        PDRIVER_OBJECT d = NewDriverObject(u"BoardBus");
        d->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
        d->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
        return d;
    }();
    return driver;
}

// ---------------------------------------------------------------------------------------
// Requests to a stack

// Waits until the power requests the stack's drivers asked for have ended.
void WaitForPowerRequests(PDEVICE_OBJECT pdo)
{
    std::unique_lock lock(IoLock());
    PowerRequestsChanged().wait(lock, [&] {
        const PdoRecord* record = PdoOf(pdo);
        return !record || record->outstandingPowerRequests == 0;
    });
}

// Sends a PnP or power request to the top of the PDO's stack and waits for it and for the
// power requests it caused. The request starts with STATUS_NOT_SUPPORTED, as the real managers
// send theirs.
template <typename Fill>
NTSTATUS SendToStack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, Fill fill)
{
    PIRP irp;
    PDEVICE_OBJECT top;
    const NTSTATUS built = NewStackIrp(pdo, major, minor, &irp, &top);
    if (!NT_SUCCESS(built)) return built;
    fill(*IoGetNextIrpStackLocation(irp));
    const NTSTATUS status = SendAndWait(top, irp);
    ReleaseIrp(irp);
    ObDereferenceObject(top);
    WaitForPowerRequests(pdo);
    return status;
}

// One full resource descriptor: ports, then interrupts, then memory ranges.
class ResourceList {
public:
    ResourceList(const ResourceSet& set, INTERFACE_TYPE bus, ULONG busNumber)
    {
        if (set.empty()) return;
        const size_t count = set.ports.size() + set.interrupts.size() + set.memory.size();
        const size_t bytes = offsetof(CM_RESOURCE_LIST, List[0].PartialResourceList.PartialDescriptors) +
                             count * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
        storage_.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
        auto* list = reinterpret_cast<PCM_RESOURCE_LIST>(storage_.data());
        list->Count = 1;
        CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
        full.InterfaceType = bus;
        full.BusNumber = busNumber;
        full.PartialResourceList.Version = 1;
        full.PartialResourceList.Revision = 1;
        full.PartialResourceList.Count = ULONG(count);
        CM_PARTIAL_RESOURCE_DESCRIPTOR* d = full.PartialResourceList.PartialDescriptors;
        for (const auto& port : set.ports) {
            d->Type = CmResourceTypePort;
            d->ShareDisposition = CmResourceShareDeviceExclusive;
            d->Flags = CM_RESOURCE_PORT_IO;
            d->u.Port.Start.QuadPart = port.start;
            d->u.Port.Length = port.length;
            ++d;
        }
        for (const auto& irq : set.interrupts) {
            d->Type = CmResourceTypeInterrupt;
            d->ShareDisposition = irq.flags == CM_RESOURCE_INTERRUPT_LATCHED ? CmResourceShareDeviceExclusive
                                                                             : CmResourceShareShared;
            d->Flags = irq.flags;
            d->u.Interrupt.Level = irq.level;
            d->u.Interrupt.Vector = irq.vector;
            d->u.Interrupt.Affinity = irq.affinity;
            ++d;
        }
        for (const auto& window : set.memory) {
            d->Type = CmResourceTypeMemory;
            d->ShareDisposition = CmResourceShareDeviceExclusive;
            d->u.Memory.Start.QuadPart = LONGLONG(window.start);
            d->u.Memory.Length = window.length;
            ++d;
        }
    }
    PCM_RESOURCE_LIST Get() { return storage_.empty() ? nullptr : reinterpret_cast<PCM_RESOURCE_LIST>(storage_.data()); }

private:
    std::vector<uint64_t> storage_;
};

INTERFACE_TYPE BusKind(const std::u16string& hardwareId)
{
    const auto startsWith = [&](const std::u16string& prefix) {
        return hardwareId.size() > prefix.size() && hardwareId.compare(0, prefix.size(), prefix) == 0 &&
               hardwareId[prefix.size()] == u'\\';
    };
    if (startsWith(u"PCI")) return PCIBus;
    if (startsWith(u"PCMCIA")) return PCMCIABus;
    return Internal;
}

// N when Key is Prefix followed by FourDigits(N), the prefix in any case; nothing otherwise.
std::optional<size_t> DefaultKeyNumber(const std::u16string& key, const std::u16string& prefix)
{
    if (key.size() < prefix.size() + 4 || !EqualNoCase(key.substr(0, prefix.size()), prefix)) return std::nullopt;
    size_t number = 0;
    for (size_t i = prefix.size(); i < key.size(); ++i) {
        if (key[i] < u'0' || key[i] > u'9' || number > 0xFFFFFFF) return std::nullopt;
        number = number * 10 + size_t(key[i] - u'0');
    }
    if (key.compare(prefix.size(), std::u16string::npos, FourDigits(unsigned(number))) != 0) return std::nullopt;
    return number;
}

// The class a device's installation file gives; a driver key given names its class first.
std::u16string SetupClassOf(const PdoDescription& description)
{
    if (!description.setupClass.empty()) return UpperCase(description.setupClass);
    const size_t cut = description.driverKeyName.find(u'\\');
    if (description.driverKeyName.starts_with(u'{') && cut != std::u16string::npos)
        return UpperCase(description.driverKeyName.substr(0, cut));
    return kUnknownSetupClass;
}

}  // namespace

// ---------------------------------------------------------------------------------------

PDRIVER_OBJECT LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& serviceName)
{
    if (!entry) return nullptr;
    PDRIVER_OBJECT driver = NewDriverObject(serviceName);
    DriverRecord& record = RecordOf(driver);
    record.entry = entry;
    RegistryCreateKey(record.registryPath);
    UNICODE_STRING registryPath = View(record.registryPath);
    const int held = HeldSpinLockCount();
    const NTSTATUS status = entry(driver, &registryPath);
    exec::CheckCallbackReturn("DriverEntry", PASSIVE_LEVEL, held);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "kernel: DriverEntry of %s failed with 0x%08X\n", Narrow(serviceName).c_str(),
                     unsigned(status));
        if (!driver->DeviceObject) FreeDriverObject(driver);
        return nullptr;
    }
    return driver;
}

void UnloadDriver(PDRIVER_OBJECT driver)
{
    if (!driver || driver == BusDriver()) return;
    // A close the worker still sends (the last request of an open completed just before) calls
    // into this driver: it goes first.
    internal::FlushQueuedCloses();
    if (driver->DriverUnload) driver->DriverUnload(driver);
    CheckModuleUnloaded(reinterpret_cast<const void*>(RecordOf(driver).entry), Narrow(RecordOf(driver).name).c_str());
    CheckPoolLeaks(reinterpret_cast<const void*>(RecordOf(driver).entry));
    if (driver->DeviceObject) {
        // The driver object stays: device objects still point at it.
        std::fprintf(stderr, "kernel: %s unloaded with device objects left\n", Narrow(RecordOf(driver).name).c_str());
        return;
    }
    FreeDriverObject(driver);
}

PDEVICE_OBJECT CreatePdo(const PdoDescription& description)
{
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(BusDriver(), 0, nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &pdo)))
        return nullptr;
    pdo->Flags = (pdo->Flags & ~ULONG(DO_DEVICE_INITIALIZING)) | DO_POWER_PAGABLE;

    std::lock_guard lock(IoLock());
    auto record = std::make_unique<PdoRecord>();
    record->description = description;
    // The first instance number no present device uses, and the first driver-key number of the
    // class that no present device's key uses: one pass over the present devices marks both (a
    // machine with hundreds of devices would otherwise pay a pass per candidate number).
    record->setupClass = SetupClassOf(description);
    const std::u16string keyPrefix = record->setupClass + u"\\";
    std::vector<bool> taken(LivePdos().size() + 1);   // one more than present: one stays free
    std::vector<bool> keyTaken(LivePdos().size() + 1);
    for (PDEVICE_OBJECT other : LivePdos()) {
        const PdoRecord& o = *PdoOf(other);
        if (o.instance < taken.size()) taken[o.instance] = true;
        if (const auto number = DefaultKeyNumber(o.driverKeyName, keyPrefix); number && *number < keyTaken.size())
            keyTaken[*number] = true;
    }
    const unsigned instance = unsigned(std::find(taken.begin(), taken.end(), false) - taken.begin());
    const unsigned keyNumber = unsigned(std::find(keyTaken.begin(), keyTaken.end(), false) - keyTaken.begin());
    record->instance = instance;
    record->driverKeyName = description.driverKeyName.empty() ? keyPrefix + FourDigits(keyNumber) : description.driverKeyName;
    record->instancePath =
        (description.hardwareId.empty() ? std::u16string(u"ROOT\\UNKNOWN") : description.hardwareId) + u"\\" +
        FourDigits(instance);
    StateOf(pdo).pdo = std::move(record);
    LivePdos().push_back(pdo);
    return pdo;
}

void DeletePdo(PDEVICE_OBJECT pdo)
{
    const hw::Board* board;
    {
        std::lock_guard lock(IoLock());
        if (!PdoOf(pdo) || std::find(LivePdos().begin(), LivePdos().end(), pdo) == LivePdos().end()) return;
        board = PdoOf(pdo)->description.board;
        if (pdo->AttachedDevice) {
            std::fprintf(stderr, "kernel: DeletePdo refused: a driver is still attached (send IRP_MN_REMOVE_DEVICE)\n");
            return;
        }
        LivePdos().erase(std::find(LivePdos().begin(), LivePdos().end(), pdo));
    }
    if (PIRP wake = TakeWaitWake(pdo)) FinishWaitWake(wake, STATUS_NO_SUCH_DEVICE);
    ForgetInterfacesOf(pdo);
    CheckIoResourcesAtRemoval(pdo, board);
    IoDeleteDevice(pdo);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    if (!driver || !pdo) return STATUS_INVALID_PARAMETER;
    PDRIVER_ADD_DEVICE add = driver->DriverExtension->AddDevice;
    if (!add) return STATUS_INVALID_DEVICE_REQUEST;
    const int held = HeldSpinLockCount();
    const NTSTATUS status = add(driver, pdo);
    exec::CheckCallbackReturn("AddDevice", PASSIVE_LEVEL, held);
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT pdo, const ResourceSet& raw, const ResourceSet& translated)
{
    INTERFACE_TYPE bus;
    ULONG busNumber;
    {
        std::lock_guard lock(IoLock());
        const PdoRecord* record = PdoOf(pdo);
        if (!record) return STATUS_NO_SUCH_DEVICE;
        bus = BusKind(record->description.hardwareId);
        busNumber = record->description.busNumber;
    }
    ResourceList rawList(raw, bus, busNumber);
    ResourceList translatedList(translated, bus, busNumber);
    return SendToStack(pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, [&](IO_STACK_LOCATION& stack) {
        stack.Parameters.StartDevice.AllocatedResources = rawList.Get();
        stack.Parameters.StartDevice.AllocatedResourcesTranslated = translatedList.Get();
    });
}

namespace {
// Wakes the threads waiting for a removal another thread sent (WaitRemoveDone).
std::condition_variable& RemoveDoneSignal()
{
    static std::condition_variable signal;
    return signal;
}
}  // namespace

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minorFunction)
{
    if (minorFunction == IRP_MN_REMOVE_DEVICE) {
        std::lock_guard lock(IoLock());
        if (PdoRecord* record = PdoOf(pdo)) record->removeSent = true;
    }
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    capabilities.Address = capabilities.UINumber = 0xFFFFFFFF;
    const NTSTATUS status = SendToStack(pdo, IRP_MJ_PNP, minorFunction, [&](IO_STACK_LOCATION& stack) {
        if (minorFunction == IRP_MN_QUERY_CAPABILITIES) stack.Parameters.DeviceCapabilities.Capabilities = &capabilities;
    });
    if (minorFunction == IRP_MN_REMOVE_DEVICE) {
        {
            std::lock_guard lock(IoLock());
            if (PdoRecord* record = PdoOf(pdo)) record->removeDone = true;
        }
        RemoveDoneSignal().notify_all();
    }
    return status;
}

void WaitRemoveDone(PDEVICE_OBJECT pdo)
{
    std::unique_lock lock(IoLock());
    RemoveDoneSignal().wait(lock, [&] {
        const PdoRecord* record = PdoOf(pdo);
        return !record || !record->removeSent || record->removeDone;
    });
}

bool RemoveWhenClosed(PDEVICE_OBJECT pdo, NTSTATUS* status)
{
    {
        std::lock_guard lock(IoLock());
        PdoRecord* record = PdoOf(pdo);
        if (!record || record->removeSent) return true;
        if (record->opens > 0) {
            record->removeWhenClosed = true;
            return false;
        }
    }
    const NTSTATUS sent = SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    if (status) *status = sent;
    return true;
}

bool RemoveSent(PDEVICE_OBJECT pdo)
{
    std::lock_guard lock(IoLock());
    const PdoRecord* record = PdoOf(pdo);
    return record && record->removeSent;
}

void SetBusPending(bool on)
{
    g_busPending.store(on);
}

NTSTATUS QuerySystemPower(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state)
{
    return SendToStack(pdo, IRP_MJ_POWER, IRP_MN_QUERY_POWER, [&](IO_STACK_LOCATION& stack) {
        stack.Parameters.Power.Type = SystemPowerState;
        stack.Parameters.Power.State.SystemState = state;
        stack.Parameters.Power.ShutdownType = PowerActionNone;
    });
}

namespace internal {

void OpenBegan(PDEVICE_OBJECT pdo)
{
    std::lock_guard lock(IoLock());
    if (PdoRecord* record = PdoOf(pdo)) record->opens++;
}

void OpenEnded(PDEVICE_OBJECT pdo)
{
    {
        std::lock_guard lock(IoLock());
        PdoRecord* record = PdoOf(pdo);
        if (!record || --record->opens > 0 || !record->removeWhenClosed || record->removeSent) return;
        record->removeWhenClosed = false;
    }
    SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
}

}  // namespace internal

NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state)
{
    return SendToStack(pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, [&](IO_STACK_LOCATION& stack) {
        stack.Parameters.Power.Type = SystemPowerState;
        stack.Parameters.Power.State.SystemState = state;
        stack.Parameters.Power.ShutdownType = PowerActionNone;
    });
}

// A device power request as the power policy owner would ask for it.
NTSTATUS SendDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state)
{
    struct Result {
        NTSTATUS status = STATUS_PENDING;
    } result;
    POWER_STATE power;
    power.DeviceState = state;
    const NTSTATUS status = PoRequestPowerIrp(
        pdo, IRP_MN_SET_POWER, power,
        [](PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK io) {
            static_cast<Result*>(context)->status = io->Status;
        },
        &result, nullptr);
    if (status != STATUS_PENDING) return status;
    WaitForPowerRequests(pdo);   // the completion function has run once the count drops
    std::lock_guard lock(IoLock());
    return result.status;
}

// Arms wake: the final status when the request completed at once, STATUS_PENDING while it is
// held (it completes when the device wakes, is cancelled or removed, and frees itself then).
NTSTATUS SendWaitWake(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state)
{
    PIRP irp;
    PDEVICE_OBJECT top;
    const NTSTATUS built = NewStackIrp(pdo, IRP_MJ_POWER, IRP_MN_WAIT_WAKE, &irp, &top);
    if (!NT_SUCCESS(built)) return built;
    IoGetNextIrpStackLocation(irp)->Parameters.WaitWake.PowerState = state;

    struct Outcome {
        bool done = false;
        bool abandoned = false;   // the sender returned before completion
        NTSTATUS status = STATUS_PENDING;
    };
    auto outcome = std::make_shared<Outcome>();
    OnCompleted(irp, [outcome](PIRP done) {
        bool abandoned;
        {
            std::lock_guard lock(IoLock());
            outcome->done = true;
            outcome->status = done->IoStatus.Status;
            abandoned = outcome->abandoned;
        }
        if (abandoned) ReleaseIrp(done);
    });
    IoCallDriver(top, irp);
    ObDereferenceObject(top);
    bool done;
    NTSTATUS status;
    {
        std::lock_guard lock(IoLock());
        done = outcome->done;
        outcome->abandoned = !done;
        status = outcome->status;
    }
    if (!done) return STATUS_PENDING;
    ReleaseIrp(irp);
    return status;
}

}  // namespace kernel
