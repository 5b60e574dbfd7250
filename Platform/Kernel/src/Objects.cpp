// Device objects: creation and deletion, device stacks, references.
//
// A device object and its extension are one zeroed allocation; its KernelPrivate points at a
// DeviceState. Deletion unlinks the device at once, but the memory stays until the last
// reference (ObReferenceObject, open handles, IoCallDriver frames, IRPs pending on it) is gone,
// so a driver never sees its device object vanish under a request still in its hands.
#include "Execution.h"
#include "IoInternal.h"

#include <cstdlib>
#include <new>
#include <unordered_set>

namespace kernel::internal {

namespace {

std::unordered_set<const void*>& Devices()   // under IoLock
{
    static auto* devices = new std::unordered_set<const void*>;   // never destroyed: reachable from exit hooks
    return *devices;
}

size_t ExtensionOffset()
{
    constexpr size_t align = alignof(std::max_align_t);
    return (sizeof(DEVICE_OBJECT) + align - 1) / align * align;
}

// A deleted device whose last hold is gone leaves the live set (under IoLock); its memory is
// released after unlocking.
void* TakeIfUnused(PDEVICE_OBJECT device)
{
    DeviceState& state = StateOf(device);
    if (!state.deleted || state.references > 0 || !state.pendingIrps.empty()) return nullptr;
    Devices().erase(device);
    return state.memory;
}

void ReleaseDeviceMemory(PDEVICE_OBJECT device, void* memory)
{
    if (!memory) return;
    // A timer or DPC left armed in the extension would fire into freed memory.
    CheckMemoryReleased(device, device->Size, "device object and extension");
    delete &StateOf(device);
    std::free(memory);
}

}  // namespace

std::mutex& IoLock()
{
    static auto* lock = new std::mutex;   // never destroyed: reachable from exit hooks
    return *lock;
}

DeviceState* FindDevice(const void* object)
{
    if (!object || !Devices().count(object)) return nullptr;
    return static_cast<DeviceState*>(static_cast<const DEVICE_OBJECT*>(object)->KernelPrivate);
}

void ReferenceDevice(PDEVICE_OBJECT device)
{
    std::lock_guard lock(IoLock());
    if (DeviceState* state = FindDevice(device)) state->references++;
}

// Drops one hold of an object that may or may not be a device (ObDereferenceObject), or the
// possibly last hold of one: settled under IoLock, where deletion decides too.
void ReleaseObject(const void* object)
{
    void* memory = nullptr;
    PDEVICE_OBJECT device = nullptr;
    {
        std::lock_guard lock(IoLock());
        DeviceState* state = FindDevice(object);
        if (!state) return;
        long count = state->references.load(std::memory_order_relaxed);
        while (count > 0 && !state->references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
        }
        device = static_cast<PDEVICE_OBJECT>(const_cast<void*>(object));
        memory = TakeIfUnused(device);
    }
    ReleaseDeviceMemory(device, memory);
}

void ReleaseDevice(PDEVICE_OBJECT device)
{
    // The common case (the device has other holds) needs neither the lookup nor the lock; the
    // caller's hold keeps the memory valid while the count is read.
    std::atomic<long>& references = StateOf(device).references;
    long count = references.load(std::memory_order_relaxed);
    while (count > 1)
        if (references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return;
    ReleaseObject(device);
}

PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device)
{
    while (DeviceState* state = FindDevice(device)) {
        if (!state->attachedTo) break;
        device = state->attachedTo;
    }
    return device;
}

PdoRecord* PdoOf(PDEVICE_OBJECT device)
{
    DeviceState* state = FindDevice(device);
    return state ? state->pdo.get() : nullptr;
}

}  // namespace kernel::internal

using namespace kernel;
using namespace kernel::internal;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        ULONG DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    if (!DriverObject || !DeviceObject) return STATUS_INVALID_PARAMETER;
    const std::u16string name = TextOf(DeviceName);
    const size_t bytes = ExtensionOffset() + DeviceExtensionSize;
    if (bytes > 0xFFFF) return STATUS_INVALID_PARAMETER;   // Size is 16 bits, as on the real system

    std::lock_guard lock(IoLock());
    if (!name.empty())
        for (const void* other : Devices())
            if (EqualNoCase(FindDevice(other)->name, name)) return STATUS_OBJECT_NAME_COLLISION;

    void* memory = std::calloc(1, bytes);
    if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
    auto* device = new (memory) DEVICE_OBJECT{};
    device->Type = kTypeDevice;
    device->Size = USHORT(bytes);
    device->DriverObject = DriverObject;
    device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    device->Characteristics = DeviceCharacteristics;
    device->DeviceType = DeviceType;
    device->StackSize = 1;
    device->DeviceExtension = DeviceExtensionSize ? static_cast<char*>(memory) + ExtensionOffset() : nullptr;
    auto* state = new DeviceState;
    state->memory = memory;
    state->name = name;
    device->KernelPrivate = state;

    Devices().insert(device);
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    size_t pending = 0;
    void* memory = nullptr;
    {
        std::lock_guard lock(IoLock());
        DeviceState* state = FindDevice(DeviceObject);
        if (!state || state->deleted) {
            ReportViolation(Violation::IrpMisuse, exec::Format("IoDeleteDevice of %p, which is no live device object",
                                                               static_cast<void*>(DeviceObject)));
            return;
        }
        pending = state->pendingIrps.size();
        state->deleted = true;
        state->name.clear();

        // Unlink from the driver's list and from both neighbours in the stack, so that no
        // chain leads to a device that is gone.
        for (PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject; *link; link = &(*link)->NextDevice)
            if (*link == DeviceObject) {
                *link = DeviceObject->NextDevice;
                break;
            }
        DeviceObject->NextDevice = nullptr;
        if (PDEVICE_OBJECT lower = state->attachedTo) {
            if (lower->AttachedDevice == DeviceObject) lower->AttachedDevice = nullptr;
            state->attachedTo = nullptr;
        }
        if (PDEVICE_OBJECT upper = DeviceObject->AttachedDevice) {
            StateOf(upper).attachedTo = nullptr;
            DeviceObject->AttachedDevice = nullptr;
        }
        memory = TakeIfUnused(DeviceObject);
    }
    if (pending)
        ReportViolation(Violation::IrpPendingAtRemoval,
                        exec::Format("device %p deleted with %zu IRP(s) still pending on it",
                                     static_cast<void*>(DeviceObject), pending));
    ReleaseDeviceMemory(DeviceObject, memory);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAttachDeviceToDeviceStack");
    std::lock_guard lock(IoLock());
    DeviceState* source = FindDevice(SourceDevice);
    if (!source || source->deleted || source->attachedTo || !FindDevice(TargetDevice)) return nullptr;
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice) top = top->AttachedDevice;
    if (StateOf(top).deleted) return nullptr;
    top->AttachedDevice = SourceDevice;
    source->attachedTo = top;
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    if (top->AlignmentRequirement > SourceDevice->AlignmentRequirement)
        SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDetachDevice");
    std::lock_guard lock(IoLock());
    if (!FindDevice(TargetDevice)) return;
    if (PDEVICE_OBJECT upper = TargetDevice->AttachedDevice) {
        StateOf(upper).attachedTo = nullptr;
        TargetDevice->AttachedDevice = nullptr;
    }
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    kernel::exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoGetAttachedDeviceReference");
    std::lock_guard lock(IoLock());
    if (!FindDevice(DeviceObject)) return nullptr;
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice) top = top->AttachedDevice;
    StateOf(top).references++;
    return top;
}

// Only device objects are counted; other objects (events, threads) live as long as their
// owners keep them, so referencing them changes nothing.
VOID ObReferenceObject(PVOID Object)
{
    ReferenceDevice(static_cast<PDEVICE_OBJECT>(Object));
}

VOID ObDereferenceObject(PVOID Object)
{
    ReleaseObject(Object);
}
