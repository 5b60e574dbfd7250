// START_DEVICE's own part: the translated resources (ports, interrupt, memory windows mapped
// uncached), the start hook that identifies the board, and the board ID it publishes.

#include "Driver2.h"

#include "DevRegistry.h"
#include "DevText.h"

namespace {

const CM_PARTIAL_RESOURCE_LIST* FirstPartialList(const CM_RESOURCE_LIST* list)
{
    return list != nullptr && list->Count > 0 ? &list->List[0].PartialResourceList : nullptr;
}

NTSTATUS ConnectInterrupt(PDEVICE_EXTENSION2 ext, const CM_PARTIAL_RESOURCE_DESCRIPTOR& interrupt)
{
    ext->interruptLevel = interrupt.u.Interrupt.Level;
    ext->interruptVector = interrupt.u.Interrupt.Vector;
    ext->interruptAffinity = interrupt.u.Interrupt.Affinity;
    const bool latched = (interrupt.Flags & CM_RESOURCE_INTERRUPT_LATCHED) != 0;
    const KIRQL irql = static_cast<KIRQL>(ext->interruptLevel);
    PKINTERRUPT object = nullptr;
    const NTSTATUS status =
        IoConnectInterrupt(&object, Dev2InterruptService, ext, nullptr, ext->interruptVector, irql, irql,
                           latched ? Latched : LevelSensitive, latched ? FALSE : TRUE, ext->interruptAffinity, FALSE);
    if (!NT_SUCCESS(status)) {
        ext->initError = DEV2ERR_NO_INTERRUPT;
        return status;
    }
    ext->interruptObject = object;
    ext->interruptConnected = 1;
    return STATUS_SUCCESS;
}

// The first memory range goes to slot 0, every later one to slot 1; a range that replaces
// slot 1's is unmapped first, so no mapping is left without an owner.
bool MapWindow(PDEVICE_EXTENSION2 ext, const CM_PARTIAL_RESOURCE_DESCRIPTOR& memory, ULONG index)
{
    const ULONG slot = index == 0 ? 0 : 1;
    PVOID mapped = MmMapIoSpace(memory.u.Memory.Start, memory.u.Memory.Length, MmNonCached);
    if (mapped == nullptr) return false;
    if (ext->memBase[slot] != nullptr) MmUnmapIoSpace(ext->memBase[slot], ext->memLength[slot]);
    ext->memBase[slot] = mapped;
    ext->memLength[slot] = memory.u.Memory.Length;
    return true;
}

}  // namespace

NTSTATUS Dev2StartDevice(PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    Ext->interruptConnected = 0;
    Ext->interruptEnabled = 0;
    NTSTATUS interruptStatus = STATUS_SUCCESS;

    if (Ext->deviceType != DEVICE_TYPE_NET) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        if (stack->Parameters.StartDevice.AllocatedResources == nullptr &&
            stack->Parameters.StartDevice.AllocatedResourcesTranslated == nullptr) {
            Ext->initError = DEV2ERR_NO_RESOURCES;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        const CM_PARTIAL_RESOURCE_LIST* list = FirstPartialList(stack->Parameters.StartDevice.AllocatedResourcesTranslated);
        ULONG ports = 0;
        ULONG windows = 0;
        for (ULONG i = 0; list != nullptr && i < list->Count; ++i) {
            const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list->PartialDescriptors[i];
            switch (d.Type) {
            case CmResourceTypePort:
                if (ports++ == 0) {
                    Ext->portBase0 = d.u.Port.Start.u.LowPart;
                    Ext->portLength0 = d.u.Port.Length;
                } else {
                    Ext->portBase1 = d.u.Port.Start.u.LowPart;
                    Ext->portLength1 = d.u.Port.Length;
                }
                break;
            case CmResourceTypeInterrupt:
                if (Ext->interruptConnected) break;   // one interrupt per device
                interruptStatus = ConnectInterrupt(Ext, d);
                break;
            case CmResourceTypeMemory:
                if (!MapWindow(Ext, d, windows++)) {
                    Ext->initError = DEV2ERR_NO_RESOURCES;
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                break;
            default:
                break;
            }
        }
    }

    if (Ext->callbacks.start) Ext->callbacks.start(Ext, Ext->pdo);
    if (Ext->board.model == nullptr) {
        Ext->initError = DEV2ERR_NO_RESOURCES;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The start hook clears the error state it found; a failed connection stays known unless
    // the board's own set-up reported something first.
    if (!NT_SUCCESS(interruptStatus) && Ext->initError == DEV2ERR_NONE) Ext->initError = DEV2ERR_NO_INTERRUPT;

    NTSTATUS status = interruptStatus;
    if (Ext->board.model->boardIdSource == BOARD_ID_FROM_BOARD) {
        status = STATUS_SUCCESS;   // also when the key cannot be opened
        HANDLE driverKey = nullptr;
        if (NT_SUCCESS(IoOpenDeviceRegistryKey(Ext->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &driverKey))) {
            WCHAR text[6] = {};
            DevTextAppendDecimal(text, DevCountOf(text), Ext->boardId);
            if (!DevSetRegistryString(driverKey, u"BoardID", text)) Ext->initError = DEV2ERR_REGISTRY_WRITE;
            ZwClose(driverKey);
        } else {
            Ext->initError = DEV2ERR_CONFIG_READ;
        }
    }

    // `lock` was initialised at AddDevice: a request may hold it now.
    if (Ext->interruptConnected == 1) __atomic_store_n(&Ext->interruptEnabled, UCHAR(1), __ATOMIC_RELEASE);
    return status;
}
