// The second driver's bus-master module (see BusMaster2.h).

#include "BusMaster2.h"

#include "DevRegistry.h"
#include "DevText.h"
#include "Driver2.h"
#include "SharedServices.h"

#include <algorithm>

namespace {

// The defaults give 10 packets of 25 pages each, 1,024,000 bytes per direction.
constexpr ULONG kPacketDefaultCount = 10;
constexpr ULONG kPacketDefaultSize = 102'400;
// With packets of the default size, 655 is the largest count under this limit: 655 x 102,400 is
// 67,072,000 of 67,108,864 bytes, and one more packet would pass it.
constexpr ULONG kPacketMemoryLimit = 0x4000000;   // bytes of packets per direction
constexpr ULONG kPacketFallbackCount = 655;
constexpr ULONG kPage = 0x1000;
// Both flags sit above the length in the same 16-bit word. A packet page's length is at most
// 0x1000, so it never reaches bits 14 and 15.
constexpr USHORT kLastEnd = 0xC000;               // the last descriptor's flags with the end flag
constexpr USHORT kLast = 0x8000;
constexpr ULONG kChannel1Mask = 0x7F8A;           // sources 0, 2, 4, 5 and 6 enabled
// The low seven bits are 0x30, which masks sources 4 and 5 and leaves 0, 1, 2, 3 and 6 enabled.
// The end mask below also masks source 1.
constexpr ULONG kChannel2Mask = 0x7FB0;
constexpr ULONG kChannel2EndMask = 0x7FB2;
// Each is the channel's status bit 2 at its place in the shared 32-bit status word; channel 2's
// half starts at bit 16.
constexpr ULONG kWrapChannel1 = 0x4;
constexpr ULONG kWrapChannel2 = 0x40000;
constexpr ULONG kCounterMask = 0xFFFFFF;
constexpr ULONG kCounterNearStart = 20'000;       // a wrap may still be pending below this count

bool IsChannel(ULONG channel) { return channel == 1 || channel == 2; }

// Runs a routine that touches masks, laps or accumulated status so that the interrupt service
// cannot interleave with it. The context holds pointers to the interrupt object and its flag, so
// both are read afresh at each call.
BOOLEAN SyncWithInterrupt(BM_CONTEXT2* context, PKSYNCHRONIZE_ROUTINE routine, PVOID routineContext)
{
    const UCHAR enabled = context->interruptEnabled != nullptr ? *context->interruptEnabled : 0;
    PKINTERRUPT object = context->interruptObject != nullptr ? *context->interruptObject : nullptr;
    // Without an interrupt object the flag is passed as 0, whatever it holds, so a null object
    // never goes along with an enabled interrupt.
    return DevSyncCall(object != nullptr ? enabled : 0, object, routine, routineContext);
}

// The synchronised routine receives a single pointer, so the context and the channel set of
// Bm2StartTransfer travel together in this frame.
struct StartFrame {
    BM_CONTEXT2* context;
    ULONG set;
};
// Any number other than 1 yields channel 2, here and in ChannelBase, so a caller's number has to
// pass IsChannel first.
BM_CHANNEL2& ChannelOf(BM_CONTEXT2* context, ULONG channel) { return channel == 1 ? context->channel1 : context->channel2; }
ULONG ChannelBase(ULONG channel) { return channel == 1 ? 0 : 0x10; }

ULONG Read32(const BM_CONTEXT2* context, ULONG offset) { return READ_PORT_ULONG(PORT_ADDRESS(PULONG, context->portBase + offset)); }
USHORT Read16(const BM_CONTEXT2* context, ULONG offset) { return READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, context->portBase + offset)); }
VOID Write32(const BM_CONTEXT2* context, ULONG offset, ULONG value)
{
    WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, context->portBase + offset), value);
}
VOID Write16(const BM_CONTEXT2* context, ULONG offset, USHORT value)
{
    WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, context->portBase + offset), value);
}

// The registry's packet count and size for one direction: defaults where a value is missing;
// a size is used in whole pages (one that is not a page multiple is rounded down, and one
// below a page takes the default); more than kPacketMemoryLimit bytes, reckoned without the
// 32-bit wrap of a product, takes 655 packets of the default size.
VOID ReadPackets(HANDLE key, PCWSTR countName, PCWSTR sizeName, PULONG count, PULONG size)
{
    *count = kPacketDefaultCount;
    *size = kPacketDefaultSize;
    if (key != nullptr) {
        (void)DevQueryRegistryDword(key, countName, count);
        (void)DevQueryRegistryDword(key, sizeName, size);
    }
    *size -= *size % kPage;
    // A registry size of 10,000 has become 8,192 by now; 4,000 has become 0 and takes the default.
    // A count of 0 is left as it is and means no packets for that direction.
    if (*size == 0) *size = kPacketDefaultSize;
    // The product is formed in 64 bits: 0x10000 packets of 0x10000 bytes would be 0 in 32 bits and
    // pass the limit.
    if (ULONGLONG(*count) * *size > kPacketMemoryLimit) {
        *count = kPacketFallbackCount;
        *size = kPacketDefaultSize;
    }
}

// Called by the system once the map registers are available, possibly before
// AllocateAdapterChannel has returned to the waiting set-up.
IO_ALLOCATION_ACTION AdapterChannelReady(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase, PVOID Context)
{
    (void)DeviceObject, (void)Irp;
    auto* channel = static_cast<BM_CHANNEL2*>(Context);
    // The base is stored before the event is set, because the waiter goes on to use it as soon as
    // it wakes.
    channel->mapRegisterBase = MapRegisterBase;
    KeSetEvent(&channel->ready, IO_NO_INCREMENT, FALSE);
    // Gives the adapter channel back at once but keeps the map registers, which stay with this
    // channel until ReleaseTransfer frees them.
    return DeallocateObjectKeepRegisters;
}

// The adapter channel for the kept request's buffer, waited for: 0, or 3 when refused.
USHORT AllocateAdapterChannel(BM_CONTEXT2* context, BM_CHANNEL2& channel, PMDL mdl)
{
    // Counts the pages touched, not bytes divided by the page size: 4,096 bytes starting at offset
    // 0x800 of a page need 2 registers.
    channel.mapRegisterCount = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl));
    // The event must be ready before the request for the channel, since the callback may set it
    // during that call.
    KeInitializeEvent(&channel.ready, SynchronizationEvent, FALSE);
    KIRQL irql;
    // The DMA routine has to be called at DISPATCH_LEVEL, while the wait below needs the lower
    // level again.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    const NTSTATUS status = context->adapter->DmaOperations->AllocateAdapterChannel(
        context->adapter, context->pdo, channel.mapRegisterCount, AdapterChannelReady, &channel);
    KeLowerIrql(irql);
    // After a refusal the callback never runs, so waiting would hang. The count goes back to 0
    // because no registers are held.
    if (!NT_SUCCESS(status)) {
        channel.mapRegisterCount = 0;
        return BM_CHANNEL_REFUSED;
    }
    KeWaitForSingleObject(&channel.ready, Executive, KernelMode, FALSE, nullptr);
    return BM_OK;
}

// Packet mode: the transfer described as whole pages of the packets in table order, the last
// entry the remainder: 0; 6 when the packets cannot hold it; 1 without packets; 2 without
// memory.
USHORT BuildPacketList(BM_CHANNEL2& channel)
{
    // Formed in 64 bits so that a large item count cannot wrap and appear to fit the packets.
    const ULONGLONG total = ULONGLONG(channel.count) * channel.elementSize;
    if (ULONGLONG(channel.packetCount) * channel.packetSize < total) return BM_LIST_MISMATCH;
    // A default packet of 102,400 bytes gives 25 entries, so 10 packets give room for 250. The
    // table is sized for all packets, however short the transfer.
    const ULONG pagesPerPacket = channel.packetSize / kPage;
    const ULONGLONG entries = ULONGLONG(pagesPerPacket) * channel.packetCount;
    if (entries == 0) return BM_BAD_ARGUMENT;
    if (channel.sgTable != nullptr) ExFreePoolWithTag(channel.sgTable, BM_POOL_TAG);
    // Cleared before the allocation, so that a failure leaves an empty list and not a count for
    // the table just freed.
    channel.sgCount = 0;
    channel.sgTable = static_cast<BM_SG_ENTRY*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(entries) * sizeof(BM_SG_ENTRY), BM_POOL_TAG));
    if (channel.sgTable == nullptr) return BM_NO_MEMORY;
    ULONG count = 0;
    ULONG packets = 0;
    // For 120,000 bytes in packets of 102,400, packet 0 gives 25 full pages and packet 1 gives 4
    // full pages and a last piece of 1,216 bytes: 30 entries, 2 packets in use.
    for (ULONGLONG described = 0; described < total; ++packets) {
        const BM_PACKET& packet = channel.packetTable[packets];
        for (ULONG page = 0; page < pagesPerPacket && described < total; ++page) {
            const ULONGLONG address = packet.logicalAddress + ULONGLONG(page) * kPage;
            const ULONG length = ULONG(std::min<ULONGLONG>(kPage, total - described));
            channel.sgTable[count++] = BM_SG_ENTRY{ULONG(address), ULONG(address >> 32), length};
            described += length;
        }
    }
    channel.sgCount = count;
    // ReleaseTransfer copies from no more than this many packets.
    channel.packetsInUse = packets;
    return BM_OK;
}

// Loads the channel's list into the engine: 0, or 3 for more entries than it takes.
USHORT WriteDescriptors(BM_CONTEXT2* context, BM_CHANNEL2& channel, ULONG number)
{
    // Checked before the first register write, so a list that is too long leaves the engine
    // untouched.
    if (channel.sgCount > BM_SG_LIMIT) return BM_CHANNEL_REFUSED;
    const ULONG base = ChannelBase(number);
    Write16(context, base + BM2_LOAD, 1);
    for (ULONG i = 0; i < channel.sgCount; ++i) {
        const bool last = i + 1 == channel.sgCount;
        // Only the final entry carries flags, and a list of one entry is its own last. A final
        // piece of 1,216 (0x4C0) bytes is written as 0x84C0, or as 0xC4C0 when the end flag is 1.
        const USHORT flags = !last ? 0 : channel.endFlag == 1 ? kLastEnd : kLast;
        Write16(context, base + BM2_LENGTH, USHORT(channel.sgTable[i].length | flags));
        Write32(context, base + BM2_ADDRESS, channel.sgTable[i].physicalAddressLow);
    }
    Write16(context, base + BM2_LOAD, 0);
    return BM_OK;
}

// The end of a channel's transfer, under bmLock: its request completed once (a cancel routine
// that owns it already completes it itself), after the data are flushed to it; map registers
// and list freed.
VOID ReleaseTransfer(BM_CONTEXT2* context, BM_CHANNEL2& channel, ULONG number)
{
    // The adapter is null when device start got none; there is then nothing to flush or free, but
    // the request must still be completed.
    DMA_OPERATIONS* dma = context->adapter != nullptr ? context->adapter->DmaOperations : nullptr;
    // Only channel 1 brings data into the request's buffer. The flush and the copy need the MDL,
    // the map registers and the system address, so they come before all the clearing below.
    if (channel.irp != nullptr && number == 1 && channel.mdl != nullptr && dma != nullptr) {
        // Only a list that mapped pieces has a transfer to flush: a set-up that found no
        // memory for its list mapped nothing.
        if (channel.mapRegisterBase != nullptr && channel.sgCount != 0)
            (void)dma->FlushAdapterBuffers(context->adapter, channel.mdl, channel.mapRegisterBase,
                                           MmGetMdlVirtualAddress(channel.mdl), MmGetMdlByteCount(channel.mdl), FALSE);
        if (context->transferMode == 1 && channel.mappedBuffer != nullptr) {
            // Packet k holds items k x P to k x P + P - 1; never past the request's buffer.
            const ULONG items = std::min(channel.count, channel.mappedBytes / ULONG(sizeof(ULONG)));
            const ULONG perPacket = channel.packetSize / ULONG(sizeof(ULONG));
            auto* to = static_cast<PULONG>(channel.mappedBuffer);
            // With 102,400-byte packets P is 25,600. For 30,000 four-byte items, packet 0 supplies
            // 25,600 and packet 1 the other 4,400; a smaller request buffer lowers the total
            // first.
            for (ULONG k = 0; perPacket != 0 && k < channel.packetsInUse && k * perPacket < items; ++k) {
                const ULONG n = std::min(perPacket, items - k * perPacket);
                RtlCopyMemory(to + k * perPacket, channel.packetTable[k].virtualAddress, SIZE_T(n) * sizeof(ULONG));
            }
        }
    }
    channel.mappedBuffer = nullptr;
    channel.mappedBytes = 0;
    // Packet mode never takes map registers, so only user-buffer mode returns them. The count must
    // be the one they were allocated with.
    if (channel.mapRegisterBase != nullptr && dma != nullptr && context->transferMode == 0)
        dma->FreeMapRegisters(context->adapter, channel.mapRegisterBase, channel.mapRegisterCount);
    channel.mapRegisterBase = nullptr;
    channel.mapRegisterCount = 0;
    // The pages' write lock goes with the slot, whoever completes the request (a cancel
    // routine that owns it finds the slot empty).
    Bm2UnlockForWriting(&channel.mdl);
    // The status is chosen after the request has been taken from the slot. Its Information is
    // passed on as found, so it has to be set before the transfer ends.
    if (PIRP irp = Dev2TakeSlotIrp(&channel.irp))
        DevCompleteIrp(irp, irp->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS, ULONG(irp->IoStatus.Information));
    if (channel.sgTable != nullptr) ExFreePoolWithTag(channel.sgTable, BM_POOL_TAG);
    channel.sgTable = nullptr;
    channel.sgCount = 0;
    channel.endFlag = 0;
    // A null address is what makes Bm2StartTransfer refuse the channel. The packets, their count
    // and their size are kept for the next set-up.
    channel.dataAddress = nullptr;
    channel.count = 0;
    channel.elementSize = 0;
    channel.packetsInUse = 0;
}

}  // namespace

USHORT Bm2Initialize(BM_CONTEXT2* Context, ULONG EnginePortBase, ULONG BoardPortBase, PDEVICE_OBJECT Pdo,
                     PCWSTR KeyPart, PCWSTR DeviceName)
{
    (void)BoardPortBase;
    // This also clears the pointers to the interrupt object and its flag, so they have to be
    // filled in after this call. Whatever is obtained from here on is recorded in the context even
    // on an early return, where Bm2Release finds it.
    RtlZeroMemory(Context, sizeof *Context);
    Context->channel1.interruptMask = Context->channel2.interruptMask = BM2_SOURCES;
    KeInitializeSpinLock(&Context->bmLock);
    Context->pdo = Pdo;
    // The port base stays 0 on this path, and that is how the start, mode and set-up calls
    // recognise an engine that must not be touched.
    if (EnginePortBase == 0 || EnginePortBase == 0xFFFFFFFF) return BM_BAD_ARGUMENT;
    Context->portBase = EnginePortBase;
    // A set bit masks a source, so the engine is silenced before anything else is prepared.
    Write32(Context, BM2_INTERRUPT_MASK, 0xFFFFFFFF);
    if (BmGetDmaAdapter(Pdo, &Context->adapter, &Context->mapRegisters) != BM_OK) return BM_NO_ADAPTER;
    if (Context->mapRegisters > BM2_PACKET_MAP_REGISTERS) return BM_OK;   // user-buffer mode, whatever the registry says
    Context->packetModeAllowed = 1;

    WCHAR path[200];
    DevTextCopy(path, DevCountOf(path), u"\\Registry\\Machine\\Software\\Marvid\\");
    DevTextAppend(path, DevCountOf(path), KeyPart);
    DevTextAppend(path, DevCountOf(path), u"\\WDM\\");
    DevTextAppend(path, DevCountOf(path), DeviceName);
    HANDLE key = DevOpenKey(nullptr, path);
    if (key == nullptr) return BM_OK;
    ULONG mode = 0;
    // Any value other than 1 selects user-buffer mode, as does a missing value or key.
    if (DevQueryRegistryDword(key, u"BmTransferMode", &mode)) Context->transferMode = mode == 1 ? 1 : 0;
    if (Context->transferMode != 1) {
        ZwClose(key);
        return BM_OK;
    }
    ULONG inCount, inSize, outCount, outSize;
    ReadPackets(key, u"BmInBufPacketNum", u"BmInBufPacketSize", &inCount, &inSize);
    ReadPackets(key, u"BmOutBufPacketNum", u"BmOutBufPacketSize", &outCount, &outSize);
    ZwClose(key);

    // Input belongs to channel 1 and output to channel 2; the three arrays must keep the same
    // order.
    BM_CHANNEL2* channels[] = {&Context->channel1, &Context->channel2};
    const ULONG counts[] = {inCount, outCount};
    const ULONG sizes[] = {inSize, outSize};
    for (ULONG d = 0; d < 2; ++d) {
        channels[d]->packetSize = sizes[d];
        // A direction without packets is no failure here. A later set-up on it answers
        // BM_LIST_MISMATCH, because its capacity is 0.
        if (counts[d] == 0) continue;
        // ReadPackets keeps the count to 16,384 at most: a packet is at least one page and the
        // total at most 0x4000000 bytes.
        const ULONGLONG tableBytes = ULONGLONG(counts[d]) * sizeof(BM_PACKET);
        channels[d]->packetTable = static_cast<BM_PACKET*>(ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(tableBytes), BM_POOL_TAG));
        if (channels[d]->packetTable == nullptr) return BM_NO_MEMORY;
        RtlZeroMemory(channels[d]->packetTable, SIZE_T(tableBytes));
    }
    // One input packet, one output packet, in turn, each direction until its count or a refusal.
    bool more[2] = {channels[0]->packetTable != nullptr, channels[1]->packetTable != nullptr};
    // Taking turns shares a shortage between the directions. With equal sizes and memory for only
    // 12 of 10 + 10 packets, each direction gets 6 instead of input taking 10.
    while (more[0] || more[1]) {
        for (ULONG d = 0; d < 2; ++d) {
            if (!more[d]) continue;
            BM_CHANNEL2& channel = *channels[d];
            PHYSICAL_ADDRESS logical{};
            PVOID buffer = Context->adapter->DmaOperations->AllocateCommonBuffer(Context->adapter, channel.packetSize,
                                                                                 &logical, FALSE);
            // A refusal ends this direction only and is not an error; the packets already obtained
            // are used.
            if (buffer == nullptr) {
                more[d] = false;
                continue;
            }
            // packetCount counts only the buffers really obtained, which is what BuildPacketList
            // measures a transfer against and Bm2Release frees.
            channel.packetTable[channel.packetCount++] = BM_PACKET{buffer, ULONGLONG(logical.QuadPart)};
            if (channel.packetCount == counts[d]) more[d] = false;
        }
    }
    return BM_OK;
}

VOID Bm2Release(BM_CONTEXT2* Context)
{
    if (Context->portBase != 0) {
        KIRQL cancelIrql;
        // The cancel lock is taken first, in the module's lock order, and raises to
        // DISPATCH_LEVEL, which is why bmLock can be taken with the AtDpcLevel form.
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLockAtDpcLevel(&Context->bmLock);
        ReleaseTransfer(Context, Context->channel1, 1);
        ReleaseTransfer(Context, Context->channel2, 2);
        KeReleaseSpinLockFromDpcLevel(&Context->bmLock);
        IoReleaseCancelSpinLock(cancelIrql);
    }
    // The packets go only after both transfers have ended, since ending channel 1 in packet mode
    // still copies out of them. The locks are dropped by now because common buffers are freed at
    // PASSIVE_LEVEL.
    for (BM_CHANNEL2* channel : {&Context->channel1, &Context->channel2}) {
        for (ULONG k = 0; k < channel->packetCount; ++k) {
            PHYSICAL_ADDRESS logical;
            logical.QuadPart = LONGLONG(channel->packetTable[k].logicalAddress);
            // Size, logical address and the uncached flag must match those of the allocation.
            Context->adapter->DmaOperations->FreeCommonBuffer(Context->adapter, channel->packetSize, logical,
                                                              channel->packetTable[k].virtualAddress, FALSE);
        }
        channel->packetCount = 0;
        if (channel->packetTable != nullptr) ExFreePoolWithTag(channel->packetTable, BM_POOL_TAG);
        channel->packetTable = nullptr;
    }
    // The adapter goes last, because its operations free the buffers above. All that was given
    // back is cleared, so a second call finds nothing to free.
    if (Context->adapter != nullptr) Context->adapter->DmaOperations->PutDmaAdapter(Context->adapter);
    Context->adapter = nullptr;
    Context->portBase = 0;
}

NTSTATUS Bm2LockForWriting(PMDL RequestMdl, PMDL* WriteMdl)
{
    *WriteMdl = nullptr;
    // A second MDL over the same virtual range; the request's own MDL and its lock are left as
    // they are.
    PMDL own = IoAllocateMdl(MmGetMdlVirtualAddress(RequestMdl), MmGetMdlByteCount(RequestMdl), FALSE, FALSE, nullptr);
    if (own == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    try {
        // Reports failure by raising, not by a return value. The UserMode probe checks the address
        // range in the current process, hence the need for the caller's thread.
        MmProbeAndLockPages(own, UserMode, IoWriteAccess);
    } catch (const KernelException& e) {
        // The pages were not locked when the call raised, so the MDL is only freed, not unlocked.
        IoFreeMdl(own);
        return e.Status;
    }
    *WriteMdl = own;
    return STATUS_SUCCESS;
}

VOID Bm2UnlockForWriting(PMDL* Slot)
{
    if (*Slot == nullptr) return;
    // The pages must be unlocked while the MDL still describes them, so the order of these two
    // calls is fixed.
    MmUnlockPages(*Slot);
    IoFreeMdl(*Slot);
    *Slot = nullptr;
}

USHORT Bm2AttachUserBuffer(BM_CONTEXT2* Context, PIRP Irp, PMDL WriteMdl, PBOOLEAN Cancelled)
{
    *Cancelled = FALSE;
    // WriteMdl belongs to this method from the start, so the paths that do not keep the request
    // must unlock it themselves.
    if (Irp == nullptr) {
        Bm2UnlockForWriting(&WriteMdl);
        return BM_BAD_ARGUMENT;
    }
    BM_CHANNEL2& channel = Context->channel1;
    // The caller holds the cancel spin lock and so already runs at DISPATCH_LEVEL.
    KeAcquireSpinLockAtDpcLevel(&Context->bmLock);
    // Without this the slot would be overwritten and the earlier request would never be completed.
    if (channel.irp != nullptr) ReleaseTransfer(Context, channel, 1);   // an earlier request ends with its transfer
    if (Dev2PendIrp(Irp, &channel.irp) != STATUS_PENDING) {
        KeReleaseSpinLockFromDpcLevel(&Context->bmLock);
        Bm2UnlockForWriting(&WriteMdl);
        *Cancelled = TRUE;
        return BM_BAD_ARGUMENT;
    }
    // Stored under the same hold of bmLock as the slot, so Bm2ForgetIrp never finds the request
    // without its MDL.
    channel.mdl = WriteMdl;
    if (WriteMdl != nullptr) {   // packet mode copies into it; the sampling count reads it
        channel.mappedBuffer = MmGetSystemAddressForMdlSafe(WriteMdl, HighPagePriority);
        // The mapping can fail and give null. The length is then 0, and ReleaseTransfer skips the
        // packet copy.
        channel.mappedBytes = channel.mappedBuffer != nullptr ? MmGetMdlByteCount(WriteMdl) : 0;
    }
    KeReleaseSpinLockFromDpcLevel(&Context->bmLock);
    return BM2_PENDED;
}

USHORT Bm2SetupTransfer(BM_CONTEXT2* Context, ULONG CallerValue, ULONG Channel, ULONG ItemSize, PVOID DataAddress,
                        ULONG ItemCount, ULONG EndFlag)
{
    // Refused here, the call changes nothing: an earlier set-up and the kept request stay as they
    // were.
    if (!IsChannel(Channel) || DataAddress == nullptr || ItemCount == 0 || (ItemSize != 2 && ItemSize != 4) ||
        Context->portBase == 0 || Context->adapter == nullptr)
        return BM_BAD_ARGUMENT;
    BM_CHANNEL2& channel = ChannelOf(Context, Channel);
    const bool userBuffer = Context->transferMode == 0;
    if (userBuffer) {
        // The set-up needs the kept request's buffer (its MDL): without one, nothing to map.
        KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Context->bmLock);
        // The state is read under the lock, which is then dropped, because AllocateAdapterChannel
        // waits and that is not allowed with a spin lock held.
        PMDL mdl = channel.irp != nullptr ? channel.mdl : nullptr;
        const bool mapped = channel.mapRegisterBase != nullptr;
        KeReleaseSpinLock(&Context->bmLock, irql);
        if (mdl == nullptr) return BM_BAD_ARGUMENT;
        // Registers held from an earlier set-up are used again. A refusal ends the channel, so the
        // kept request is completed and not left pending.
        if (!mapped && AllocateAdapterChannel(Context, channel, mdl) != BM_OK) {
            (void)Bm2CancelTransfer(Context, Channel, TRUE);
            return BM_CHANNEL_REFUSED;
        }
    }
    KIRQL cancelIrql;
    // Both locks are needed from here, since the failure path completes the request through
    // ReleaseTransfer.
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Context->bmLock);
    channel.callerValue = CallerValue;
    channel.count = ItemCount;
    channel.elementSize = ItemSize;
    channel.dataAddress = DataAddress;
    channel.endFlag = EndFlag;
    // A second set-up maps the held map registers again: what the board wrote through the
    // earlier list reaches the pages first, and no piece stays mapped once that list goes (a
    // new list that finds no memory maps nothing, so the end would flush nothing).
    if (userBuffer && Channel == 1 && channel.mapRegisterBase != nullptr && channel.sgCount != 0 && channel.mdl != nullptr)
        (void)Context->adapter->DmaOperations->FlushAdapterBuffers(Context->adapter, channel.mdl, channel.mapRegisterBase,
                                                                   MmGetMdlVirtualAddress(channel.mdl),
                                                                   MmGetMdlByteCount(channel.mdl), FALSE);
    USHORT result = userBuffer ? BmBuildChannelSgList(Context->adapter, &channel, Channel) : BuildPacketList(channel);
    // In packet mode a list that cannot be built leaves the request attached, so a smaller set-up
    // can follow; in user-buffer mode the channel ends. A failed descriptor load ends it in both
    // modes.
    bool cancel = userBuffer && result != BM_OK;
    if (result == BM_OK) {
        result = WriteDescriptors(Context, channel, Channel);
        cancel = result != BM_OK;
    }
    // TRUE gives the direction memory to device, the opposite of channel 1's flushes.
    if (result == BM_OK && Channel == 2 && userBuffer)
        (void)Context->adapter->DmaOperations->FlushAdapterBuffers(Context->adapter, channel.mdl, channel.mapRegisterBase,
                                                                   MmGetMdlVirtualAddress(channel.mdl),
                                                                   MmGetMdlByteCount(channel.mdl), TRUE);
    // Called directly because Bm2CancelTransfer would take the two locks already held here, and
    // spin locks cannot be taken twice.
    if (cancel) ReleaseTransfer(Context, channel, Channel);
    KeReleaseSpinLockFromDpcLevel(&Context->bmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    return result;
}

USHORT Bm2StartTransfer(BM_CONTEXT2* Context, ULONG Set)
{
    // Set is a bit mask: 1 is channel 1, 2 is channel 2 and 3 is both, matching the bits of the
    // run register.
    if (Set < 1 || Set > 3 || Context->portBase == 0) return BM_BAD_ARGUMENT;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Context->bmLock);
    // A user-buffer channel whose request was cancelled keeps its list until the transfer's end,
    // but its pages are no longer the request's: it counts as not set up.
    const auto unset = [Context](const BM_CHANNEL2& channel) {
        return channel.dataAddress == nullptr || (Context->transferMode == 0 && channel.irp == nullptr);
    };
    // The set starts as a whole or not at all: with set 3, one channel that is not ready keeps the
    // other from starting too.
    if (((Set & 1) != 0 && unset(Context->channel1)) || ((Set & 2) != 0 && unset(Context->channel2))) {
        KeReleaseSpinLock(&Context->bmLock, irql);
        return BM_CHANNEL_RUNNING;
    }
    // The masks, laps and status are the interrupt's too: reset and started synchronised with it.
    StartFrame frame{Context, Set};
    (void)SyncWithInterrupt(Context, [](PVOID routineContext) -> BOOLEAN {
        auto* f = static_cast<StartFrame*>(routineContext);
        BM_CONTEXT2* c = f->context;
        // Only the channels in the set get fresh laps and masks; the other keeps its mask and lap
        // count.
        if ((f->set & 1) != 0) {
            c->channel1.lapLow = c->channel1.lapHigh = c->channel1.accumulatedStatus = 0;
            c->channel1.interruptMask = kChannel1Mask;
        }
        if ((f->set & 2) != 0) {
            c->channel2.lapLow = c->channel2.lapHigh = c->channel2.accumulatedStatus = 0;
            c->channel2.interruptMask = c->channel2.endFlag != 0 ? kChannel2EndMask : kChannel2Mask;
        }
        const ULONG w = (c->channel2.interruptMask << 16) | (c->channel1.interruptMask & 0xFFFF);
        Write16(c, BM2_INTERRUPT_MASK, USHORT(w));
        // The inverse has the enabled sources' bits set, and a written bit is acknowledged, so
        // status left from before cannot count in this run. For kChannel2Mask and kChannel1Mask
        // the value is 0x804F8075.
        Write32(c, BM2_INTERRUPT_STATUS, ~w);
        // The present run bits are merged in, so starting one channel does not stop the other.
        const USHORT run = USHORT(Read16(c, BM2_RUN_CONTROL) | f->set);
        if ((f->set & 1) == 0) c->channel1.accumulatedStatus = 0;
        if ((f->set & 2) == 0) c->channel2.accumulatedStatus = 0;
        // The run bits are written last, when laps and masks are reset and old status is
        // acknowledged.
        Write16(c, BM2_RUN_CONTROL, run);
        return TRUE;
    }, &frame);
    KeReleaseSpinLock(&Context->bmLock, irql);
    return BM_OK;
}

USHORT Bm2SetTransferMode(BM_CONTEXT2* Context, ULONG Mode, BOOLEAN Cancel, BOOLEAN TakeCancelLock)
{
    if (Mode >= BM2_MODES || Context->portBase == 0) return BM_BAD_ARGUMENT;   // never an engine not set up
    Write16(Context, BM2_MODE_REGISTER, USHORT(Mode));
    // With bit 0 clear only the register changes; masks, status and transfers stay.
    if ((Mode & 1) == 0) return BM_OK;
    (void)SyncWithInterrupt(Context, [](PVOID routineContext) -> BOOLEAN {
        auto* c = static_cast<BM_CONTEXT2*>(routineContext);
        // Bm2ReadInterruptStatus filters by these fields, so both channels report nothing until
        // the next start. The lap counts are left alone.
        c->channel1.interruptMask = c->channel2.interruptMask = BM2_SOURCES;
        c->channel1.accumulatedStatus = c->channel2.accumulatedStatus = 0;
        return TRUE;
    }, Context);
    // The results are ignored: a channel whose run bit is still set keeps its transfer and its
    // request.
    if (Cancel) {
        (void)Bm2CancelTransfer(Context, 1, TakeCancelLock);
        (void)Bm2CancelTransfer(Context, 2, TakeCancelLock);
    }
    return BM_OK;
}

USHORT Bm2CancelTransfer(BM_CONTEXT2* Context, ULONG Channel, BOOLEAN TakeCancelLock)
{
    if (!IsChannel(Channel)) return BM_BAD_ARGUMENT;
    // A channel's number equals its bit in the run register, 1 for bit 0 and 2 for bit 1, so it
    // serves as the mask.
    if (Context->portBase != 0 && (Read16(Context, BM2_RUN_CONTROL) & Channel) != 0) return BM_CHANNEL_RUNNING;
    KIRQL cancelIrql = PASSIVE_LEVEL;
    // A caller that already holds the cancel spin lock must pass FALSE, since taking it again
    // would deadlock.
    if (TakeCancelLock) IoAcquireCancelSpinLock(&cancelIrql);
    KIRQL irql;
    KeAcquireSpinLock(&Context->bmLock, &irql);
    ReleaseTransfer(Context, ChannelOf(Context, Channel), Channel);
    KeReleaseSpinLock(&Context->bmLock, irql);
    if (TakeCancelLock) IoReleaseCancelSpinLock(cancelIrql);
    return BM_OK;
}

USHORT Bm2GetTransferStatus(BM_CONTEXT2* Context, ULONG Channel, PULONG Count, PULONG Lap)
{
    if (!IsChannel(Channel)) return BM_BAD_ARGUMENT;
    *Lap = 0;
    BM_CHANNEL2& channel = ChannelOf(Context, Channel);
    const ULONG counter = Read32(Context, ChannelBase(Channel) + BM2_ADDRESS);
    const ULONG c = counter & kCounterMask;
    // A wrap that the interrupt has not yet counted shows itself only near the counter's ends, so
    // the status register is read just then.
    if (c < kCounterNearStart || c == kCounterMask) {
        const ULONG wrap = Channel == 1 ? kWrapChannel1 : kWrapChannel2;
        if ((Read32(Context, BM2_INTERRUPT_STATUS) & wrap) != 0) {
            // Acknowledging the wrap here keeps the interrupt service from counting it a second
            // time.
            Write32(Context, BM2_INTERRUPT_STATUS, wrap);
            if (++channel.lapLow == 0) ++channel.lapHigh;
        }
    }
    const ULONG low = channel.lapLow, high = channel.lapHigh;
    // The lap count stands above the 24-bit counter. With 1 lap and a counter of 100, Count is
    // 0x01000064; with 0x100 laps the low byte is 0, so Count is the bare counter and Lap is 1.
    if (c != kCounterMask) {
        *Count = (low << 24) | c;
        *Lap = (high << 24) | (low >> 8);
    } else if (low != 0) {
        *Count = ((low - 1) << 24) | kCounterMask;
        *Lap = (high << 24) | (low >> 8);
    } else {
        *Count = kCounterMask;
        *Lap = (high - 1) << 24;
    }
    return BM_OK;
}

ULONG Bm2ReadInterruptStatus(BM_CONTEXT2* Context, PUSHORT Channel1, PUSHORT Channel2)
{
    *Channel1 = *Channel2 = 0;
    if (Context->portBase == 0) return 0;
    const ULONG status = Read32(Context, BM2_INTERRUPT_STATUS);
    // Writing back exactly the value read leaves a source raised between the two accesses pending
    // for the next interrupt.
    Write32(Context, BM2_INTERRUPT_STATUS, status);
    // The masks are inverted and cut to seven bits: kChannel1Mask gives 0x75. Sources masked here
    // were acknowledged above but are not recorded.
    const ULONG enabled = ((~Context->channel2.interruptMask & BM2_SOURCES) << 16) |
                          (~Context->channel1.interruptMask & BM2_SOURCES);
    const ULONG pending = status & enabled;
    Context->channel1.accumulatedStatus |= pending & BM2_SOURCES;
    Context->channel2.accumulatedStatus |= (pending >> 16) & BM2_SOURCES;
    BM_CHANNEL2* const channels[] = {&Context->channel1, &Context->channel2};
    for (BM_CHANNEL2* channel : channels) {
        // A wrap is turned into a lap and removed, so it never appears in the returned words.
        if ((channel->accumulatedStatus & BM2_COUNTER_WRAP) == 0) continue;
        channel->accumulatedStatus &= ~BM2_COUNTER_WRAP;
        if (++channel->lapLow == 0) ++channel->lapHigh;
    }
    *Channel1 = USHORT(Context->channel1.accumulatedStatus);
    *Channel2 = USHORT(Context->channel2.accumulatedStatus);
    // Decided from the pending bits, not the words: an interrupt with only a wrap returns 1
    // although both words may be 0.
    return pending != 0 ? 1 : 0;
}

USHORT Bm2FlushInput(BM_CONTEXT2* Context)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Context->bmLock);
    BM_CHANNEL2& channel = Context->channel1;
    // Only flushes: the request, list and map registers stay, so the transfer can go on and be
    // flushed again.
    if (Context->packetModeAllowed == 1 && Context->transferMode == 0 && channel.irp != nullptr && channel.mdl != nullptr &&
        channel.mapRegisterBase != nullptr) {
        // Limited to the transfer or the buffer, whichever is shorter; a channel not set up has a
        // count of 0.
        const ULONG bytes = std::min(channel.count * channel.elementSize, MmGetMdlByteCount(channel.mdl));
        (void)Context->adapter->DmaOperations->FlushAdapterBuffers(Context->adapter, channel.mdl, channel.mapRegisterBase,
                                                                   MmGetMdlVirtualAddress(channel.mdl), bytes, FALSE);
    }
    KeReleaseSpinLock(&Context->bmLock, irql);
    return BM_OK;
}

bool Bm2ForgetIrp(BM_CONTEXT2* Context, PIRP Irp)
{
    bool held = false;
    KeAcquireSpinLockAtDpcLevel(&Context->bmLock);
    for (BM_CHANNEL2* channel : {&Context->channel1, &Context->channel2}) {
        // A null Irp is skipped because it would otherwise match every empty slot.
        if (Irp == nullptr || channel->irp != Irp) continue;
        // A running channel stops first: its engine would write on into pages that are no
        // longer the request's. What it wrote reaches the pages now, while they are still the
        // request's; after this no flush touches them.
        const ULONG number = channel == &Context->channel1 ? 1 : 2;
        if (Context->portBase != 0 && (Read16(Context, BM2_RUN_CONTROL) & number) != 0) (void)BmStopChannels(Context, number);
        // The flush needs the pages still locked, so it stands between stopping the engine and the
        // unlock. The last argument is TRUE for channel 2, whose direction is memory to device.
        if (channel->mapRegisterBase != nullptr && channel->mdl != nullptr && Context->adapter != nullptr)
            (void)Context->adapter->DmaOperations->FlushAdapterBuffers(Context->adapter, channel->mdl, channel->mapRegisterBase,
                                                                       MmGetMdlVirtualAddress(channel->mdl),
                                                                       MmGetMdlByteCount(channel->mdl), channel == &Context->channel2);
        // The slot is emptied without completing the request, which is left to the caller. In
        // user-buffer mode an empty slot also makes Bm2StartTransfer refuse the channel.
        channel->irp = nullptr;
        Bm2UnlockForWriting(&channel->mdl);   // no flush reaches its pages after this
        channel->mappedBuffer = nullptr;
        channel->mappedBytes = 0;
        held = true;
    }
    KeReleaseSpinLockFromDpcLevel(&Context->bmLock);
    return held;
}

USHORT Bm2AllocatePool(ULONG Kind, SIZE_T Size, PVOID* Pointer)
{
    // Rejected arguments leave the caller's pointer as it was; a failed allocation sets it to
    // null.
    if (Kind > 1 || Size == 0 || Pointer == nullptr) return BM_BAD_ARGUMENT;
    *Pointer = ExAllocatePoolWithTag(Kind == 0 ? NonPagedPoolNx : PagedPool, Size, Kind == 0 ? BM_POOL_TAG : BM2_PAGED_POOL_TAG);
    return *Pointer != nullptr ? BM_OK : BM_NO_MEMORY;
}

VOID Bm2FreePool(PVOID* Slot)
{
    if (Slot == nullptr || *Slot == nullptr) return;
    // Freed without naming a tag, so one routine serves both kinds, which carry different tags.
    ExFreePool(*Slot);
    *Slot = nullptr;
}
