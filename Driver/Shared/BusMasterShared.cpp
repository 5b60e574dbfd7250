// The bus-master routines both drivers compile unchanged: the DMA adapter request, the
// channel list builder and the four register routines of the engine's port block.

#include "BusMasterShared.h"

#include <algorithm>

namespace {

constexpr ULONG kChannelStride = 16;     // channel 2's registers lie 16 above channel 1's
constexpr ULONG kLengthRegister = 4;     // 16-bit length/flags
constexpr ULONG kResetRegister = 8;      // 16-bit descriptor load / reset
constexpr ULONG kCountRegister = 12;     // 32-bit transfer-count event interval
constexpr ULONG kRunControl = 32;        // 16-bit: bit 0 channel 1 runs, bit 1 channel 2
constexpr ULONG kMaximumCount = 0xFFFFFF;
constexpr ULONG kMaximumTransfer = 0x8000000;
constexpr ULONG kPage = 0x1000;          // an entry never crosses a boundary of this size

bool IsChannel(ULONG channel) { return channel == 1 || channel == 2; }

// Port of a channel register; any channel number but 1 selects channel 2.
ULONG ChannelPort(const BM_ENGINE* engine, ULONG channel, ULONG reg)
{
    return engine->portBase + reg + (channel == 1 ? 0 : kChannelStride);
}

}  // namespace

USHORT BmGetDmaAdapter(PDEVICE_OBJECT Pdo, DMA_ADAPTER** Adapter, PULONG MapRegisters)
{
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof description);
    description.Version = DEVICE_DESCRIPTION_VERSION;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = kMaximumTransfer;
    ULONG granted = 0;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(Pdo, &description, &granted);
    if (adapter == nullptr) return BM_NO_ADAPTER;
    *Adapter = adapter;
    *MapRegisters = granted;
    return BM_OK;
}

USHORT BmBuildChannelSgList(DMA_ADAPTER* Adapter, BM_SG_LIST* Channel, ULONG ChannelNumber)
{
    if (!IsChannel(ChannelNumber)) return BM_BAD_ARGUMENT;
    return BmBuildSgList(Adapter, Channel, ChannelNumber, BM_SG_LIMIT);
}

USHORT BmBuildSgList(DMA_ADAPTER* Adapter, BM_SG_LIST* Channel, ULONG ChannelNumber, ULONG Limit)
{
    // A list of an earlier set-up that no end of transfer freed goes before a new one is built.
    if (Channel->sgTable != nullptr) ExFreePoolWithTag(Channel->sgTable, BM_POOL_TAG);
    Channel->sgTable = nullptr;
    Channel->sgCount = 0;
    if (Channel->mdl == nullptr) return BM_LIST_MISMATCH;   // no buffer: nothing covers the transfer

    auto* table = static_cast<BM_SG_ENTRY*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(Limit) * sizeof(BM_SG_ENTRY), BM_POOL_TAG));
    if (table == nullptr) return BM_NO_MEMORY;
    Channel->sgTable = table;

    const BOOLEAN toDevice = ChannelNumber == 2 ? TRUE : FALSE;
    auto* at = static_cast<PCHAR>(MmGetMdlVirtualAddress(Channel->mdl));
    ULONG entries = 0;
    ULONGLONG covered = 0;
    for (ULONG left = MmGetMdlByteCount(Channel->mdl); left != 0;) {
        ULONG mapped = left;
        const PHYSICAL_ADDRESS run = Adapter->DmaOperations->MapTransfer(Adapter, Channel->mdl, Channel->mapRegisterBase,
                                                                         at, &mapped, toDevice);
        if (mapped == 0) break;   // the adapter mapped nothing more: the list ends short
        at += mapped;
        left -= mapped;
        // Cut the run so that no entry crosses a 4 KB boundary of its bus address.
        for (ULONGLONG address = ULONGLONG(run.QuadPart); mapped != 0;) {
            if (entries == Limit) {
                Channel->sgCount = Limit + 1;
                return BM_LIST_MISMATCH;
            }
            const ULONG piece = std::min<ULONG>(mapped, kPage - ULONG(address & (kPage - 1)));
            table[entries++] = BM_SG_ENTRY{ULONG(address), ULONG(address >> 32), piece};
            address += piece;
            mapped -= piece;
            covered += piece;
        }
    }
    Channel->sgCount = entries;
    return covered < ULONGLONG(Channel->elementSize) * Channel->count ? BM_LIST_MISMATCH : BM_OK;
}

USHORT BmReadChannelRegister(BM_ENGINE* Engine, ULONG Channel, PUSHORT Value)
{
    if (!IsChannel(Channel)) return BM_BAD_ARGUMENT;
    *Value = READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, ChannelPort(Engine, Channel, kLengthRegister)));
    return BM_OK;
}

USHORT BmResetChannel(BM_ENGINE* Engine, ULONG Channel)
{
    const PUSHORT port = PORT_ADDRESS(PUSHORT, ChannelPort(Engine, Channel, kResetRegister));
    WRITE_PORT_USHORT(port, 1);
    WRITE_PORT_USHORT(port, 0);
    return BM_OK;
}

USHORT BmWriteChannelCount(BM_ENGINE* Engine, ULONG Channel, ULONG Count)
{
    if (!IsChannel(Channel) || Count == 0 || Count > kMaximumCount) return BM_BAD_ARGUMENT;
    WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, ChannelPort(Engine, Channel, kCountRegister)), Count);
    return BM_OK;
}

USHORT BmStopChannels(BM_ENGINE* Engine, ULONG Selector)
{
    static constexpr USHORT kKeep[] = {0, USHORT(~0x1u), USHORT(~0x2u), 0};   // by selector
    if (Selector < 1 || Selector > 3) return BM_BAD_ARGUMENT;
    const PUSHORT port = PORT_ADDRESS(PUSHORT, Engine->portBase + kRunControl);
    WRITE_PORT_USHORT(port, USHORT(READ_PORT_USHORT(port) & kKeep[Selector]));
    return BM_OK;
}
