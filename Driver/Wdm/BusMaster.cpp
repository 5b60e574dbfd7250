// The first driver's bus master: set-up at device start and release at removal, the transfer
// requests with their cancel routine, the transfer set-up over the caller's buffer or the
// packets, descriptor loads, start, cancel and the end of a transfer, and the channel
// registers the unit requests write.
//
// A direction's transfer request is completed only by whoever takes it out of the direction
// under `bmLock` (BmReleaseTransfer), so an end, a cancellation and a release never both
// complete it. Whatever a transfer holds (map registers, list, the driver's MDL, the packet
// mapping) goes with it, whichever way it ends.
#include "BusMaster.h"

#include "DevRegistry.h"
#include "DeviceExtension.h"
#include "SharedServices.h"

#include <initializer_list>

namespace {

constexpr ULONG kRunControl = 32;        // 16-bit: bit 0 channel 1 runs, bit 1 channel 2
constexpr ULONG kModeRegister = 36;      // 16-bit
constexpr ULONG kDisableMask = 40;       // 32-bit: bits 0-15 channel 1, 16-31 channel 2
constexpr ULONG kStatusRegister = 44;    // 32-bit, same halves; a write of 1s acknowledges
constexpr ULONG kAddressRegister = 0;    // during a load: an entry's address
constexpr ULONG kLengthRegister = 4;     // during a load: an entry's length word
constexpr ULONG kLoadRegister = 8;      // 1 opens a descriptor load, 0 closes it
constexpr ULONG kChannelStride = 16;
constexpr ULONG kModes = 32;
constexpr ULONG kFlushLimit = 512;       // map registers up to which the adapter bounces
constexpr ULONG kAllDisabled = 0x7F;
constexpr ULONG kAiSources = 0x7F8A;     // AI start: sources 0, 2, 4, 5, 6 enabled
constexpr ULONG kAoSources = 0x7FB0;     // AO start: sources 0, 1, 2, 3, 6
constexpr ULONG kAoRingSources = 0x7FB2; // AO ring: source 1 stays disabled
constexpr USHORT kLastEntry = 0x8000;
constexpr USHORT kLoopEntry = 0xC000;
constexpr ULONG kMaximumCount = 0xFFFFFF;

BM_DIRECTION* DirectionOf(BM_CONTEXT* bm, USHORT direction)
{
    return direction == 1 ? &bm->ai : direction == 2 ? &bm->ao : nullptr;
}

bool HasEngine(const BM_CONTEXT* bm) { return bm->portBase != 0; }

PUSHORT Port16(const BM_CONTEXT* bm, ULONG offset) { return PORT_ADDRESS(PUSHORT, bm->portBase + offset); }
PULONG Port32(const BM_CONTEXT* bm, ULONG offset) { return PORT_ADDRESS(PULONG, bm->portBase + offset); }

// The port base is read once: a look made outside `bmLock` may meet a restart's clear.
bool ChannelRuns(const BM_CONTEXT* bm, USHORT direction)
{
    const ULONG base = bm->portBase;
    return base != 0 && (READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, base + kRunControl)) & (1u << (direction - 1))) != 0;
}

// Runs Routine with Context synchronised with the device interrupt (directly without one).
BOOLEAN Synchronized(BM_CONTEXT* bm, PKSYNCHRONIZE_ROUTINE routine, PVOID context)
{
    PKINTERRUPT interrupt = bm->interrupt != nullptr ? *bm->interrupt : nullptr;
    return interrupt != nullptr ? KeSynchronizeExecution(interrupt, routine, context) : routine(context);
}

// The lock and the events, made at the first set-up and kept from then on: a request that
// found them before a restart or a removal cleared the context may still spin on the lock or
// wake from an event.
void MakeObjects(BM_CONTEXT* bm)
{
    if (bm->objectsReady) return;
    KeInitializeSpinLock(&bm->bmLock);
    KeInitializeEvent(&bm->ai.channelReady, SynchronizationEvent, FALSE);
    KeInitializeEvent(&bm->ao.channelReady, SynchronizationEvent, FALSE);
    KeInitializeEvent(&bm->ai.setUpsEnded, NotificationEvent, TRUE);
    KeInitializeEvent(&bm->ao.setUpsEnded, NotificationEvent, TRUE);
    bm->objectsReady = 1;
}

// The context as a failed set-up leaves it: no engine, no adapter, no transfer, every source
// disabled. Under `bmLock`, with `releasing` set (whoever takes the lock next finds the release
// mark and looks at nothing else), and synchronised with the interrupt: the service routine and
// the position and register reads that run synchronised with it look at the engine and touch
// its ports in one step, before or after the clear.
BOOLEAN ClearSync(PVOID context)
{
    auto* bm = static_cast<BM_CONTEXT*>(context);
    bm->portBase = 0;
    for (BM_DIRECTION* d : {&bm->ai, &bm->ao}) {
        static_cast<BM_DIRECTION_STATE&>(*d) = {};
        d->intDisable = kAllDisabled;
    }
    bm->dmaAdapter = nullptr;
    bm->mapRegisterLimit = 0;
    bm->flushNeeded = 0;
    bm->packetMode = 0;
    bm->pdo = nullptr;
    return TRUE;
}

// Clears the context in a hold of `bmLock` with the release mark set: a request woken from a
// set-up's wait, or sent meanwhile, may take the lock at any time and then finds the mark.
void ClearMarked(BM_CONTEXT* bm)
{
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    bm->releasing = 1;
    Synchronized(bm, ClearSync, bm);
    KeReleaseSpinLock(&bm->bmLock, irql);
}

// Marks the context as released (no transfer request or set-up taken) or taken up again.
void SetReleasing(BM_CONTEXT* bm, UCHAR releasing)
{
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    bm->releasing = releasing;
    KeReleaseSpinLock(&bm->bmLock, irql);
}

// Flushes and frees what the map registers hold of a direction's buffer. At DISPATCH_LEVEL.
void GiveBackMapRegisters(BM_CONTEXT* bm, BM_DIRECTION* d, USHORT direction)
{
    if (d->mapRegisterBase == nullptr) return;
    DMA_OPERATIONS* dma = bm->dmaAdapter->DmaOperations;
    if (d->mapped && d->mdl != nullptr)
        dma->FlushAdapterBuffers(bm->dmaAdapter, d->mdl, d->mapRegisterBase, MmGetMdlVirtualAddress(d->mdl),
                                 MmGetMdlByteCount(d->mdl), direction == 2 ? TRUE : FALSE);
    dma->FreeMapRegisters(bm->dmaAdapter, d->mapRegisterBase, d->mapRegisterCount);
    d->mapped = 0;
    d->mapRegisterBase = nullptr;
    d->mapRegisterCount = 0;
}

// Maps the buffer again through the direction's map registers (its bus addresses stay those of
// the loaded list): after a flush the pages are no longer the device's until then.
void MapAgain(BM_CONTEXT* bm, BM_DIRECTION* d, USHORT direction)
{
    DMA_OPERATIONS* dma = bm->dmaAdapter->DmaOperations;
    auto* at = static_cast<PCHAR>(MmGetMdlVirtualAddress(d->mdl));
    for (ULONG left = MmGetMdlByteCount(d->mdl); left != 0;) {
        ULONG mapped = left;
        dma->MapTransfer(bm->dmaAdapter, d->mdl, d->mapRegisterBase, at, &mapped, direction == 2 ? TRUE : FALSE);
        if (mapped == 0) break;
        at += mapped;
        left -= mapped;
    }
    d->mapped = 1;
}

struct Attachment {
    PIRP irp;
    PMDL mdl;
    bool ownsMdl;
};

// Holds a transfer request for a direction. A request already held ends first (completes with
// success) unless its channel runs: the newcomer is then refused. A set-up of the held request
// under way is waited for: the newcomer comes after it, as in a serial order. Once the release
// of the bus master has begun, and until its new set-up at a restart has ended, the newcomer
// ends at once as the release ends the requests it finds held (it came before the release);
// with no adapter (a restart found none) it is refused as the request's own test refuses it.
// Both are looked at in the hold that attaches, after any wait. A request cancelled before its
// cancel routine was set completes at once.
void Attach(BM_CONTEXT* bm, USHORT direction, const Attachment& a)
{
    BM_DIRECTION* d = DirectionOf(bm, direction);
    PIRP ended = nullptr;
    NTSTATUS refusal = STATUS_SUCCESS;
    bool answered = false;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&bm->bmLock);
    while (!bm->releasing && d->irp != nullptr && d->settingUp) {
        KeReleaseSpinLockFromDpcLevel(&bm->bmLock);
        IoReleaseCancelSpinLock(cancelIrql);
        KeWaitForSingleObject(&d->setUpsEnded, Executive, KernelMode, FALSE, nullptr);
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLockAtDpcLevel(&bm->bmLock);
    }
    if (bm->releasing) {
        refusal = a.irp->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS;
        answered = true;
    } else if (bm->dmaAdapter == nullptr) {
        refusal = STATUS_INVALID_DEVICE_REQUEST;
    } else if (d->irp != nullptr && ChannelRuns(bm, direction)) {
        refusal = STATUS_INVALID_DEVICE_STATE;
    } else {
        ended = d->irp != nullptr ? BmReleaseTransfer(bm, direction) : nullptr;
        PVOID view = nullptr;
        if (bm->packetMode) {
            view = MmGetSystemAddressForMdlSafe(a.mdl, HighPagePriority);
            if (view == nullptr) refusal = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (refusal == STATUS_SUCCESS) {
            d->irp = a.irp;
            d->mdl = a.mdl;
            d->ownsMdl = a.ownsMdl ? 1 : 0;
            d->systemAddress = view;
            IoSetCancelRoutine(a.irp, BmCancelRoutine);
            // Cancelled before the routine was set: nobody else will complete it.
            if (a.irp->Cancel && IoSetCancelRoutine(a.irp, nullptr) != nullptr) refusal = STATUS_CANCELLED;
            if (refusal != STATUS_SUCCESS) {
                d->irp = nullptr;
                d->mdl = nullptr;
                d->ownsMdl = 0;
                d->systemAddress = nullptr;
            }
        }
    }
    KeReleaseSpinLockFromDpcLevel(&bm->bmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    BmCompleteTransfer(ended);
    if (answered || refusal != STATUS_SUCCESS) {
        if (a.ownsMdl) {
            MmUnlockPages(a.mdl);
            IoFreeMdl(a.mdl);
        }
        DevCompleteIrp(a.irp, refusal, 0);
    }
}

// A bus-master model whose context has its adapter, or is being released or set up again (the
// request then ends in Attach, which looks again in the hold that attaches).
bool BusMasterReady(PDEVICE_EXTENSION ext)
{
    if (ext->boardClass != BOARD_CLASS_B || !BmIsBusMasterModel(ext->modelCode)) return false;
    BM_CONTEXT* bm = &ext->bm;
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    const bool ready = bm->releasing || bm->dmaAdapter != nullptr;
    KeReleaseSpinLock(&bm->bmLock, irql);
    return ready;
}

// The request is pending from here on, whatever becomes of it.
ULONG HoldTransferRequest(PDEVICE_EXTENSION ext, PIRP irp, USHORT direction)
{
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_PENDING;
    if (!BusMasterReady(ext)) {
        DevCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_PENDING;
    }
    if (direction == 2) {
        Attach(&ext->bm, 2, {irp, irp->MdlAddress, false});
        return STATUS_PENDING;
    }
    // The request's pages are locked for reading only (the request's code says "in"), but the
    // board writes them: they are locked again, for writing, and the DMA goes through that
    // lock. A buffer the caller may not write is refused before the device touches it.
    PMDL own = IoAllocateMdl(MmGetMdlVirtualAddress(irp->MdlAddress), MmGetMdlByteCount(irp->MdlAddress), FALSE,
                             FALSE, nullptr);
    if (own == nullptr) {
        DevCompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_PENDING;
    }
    try {
        MmProbeAndLockPages(own, UserMode, IoWriteAccess);
    } catch (const KernelException&) {
        IoFreeMdl(own);
        DevCompleteIrp(irp, STATUS_ACCESS_VIOLATION, 0);
        return STATUS_PENDING;
    }
    Attach(&ext->bm, 1, {irp, own, true});
    return STATUS_PENDING;
}

struct StartArgs {
    BM_CONTEXT* bm;
    USHORT selector;
};

// The resets of a start and the engine's mask, status and run bits, in one step with the ISR,
// which updates the same records.
BOOLEAN StartSync(PVOID context)
{
    const auto& args = *static_cast<StartArgs*>(context);
    BM_CONTEXT* bm = args.bm;
    const bool ai = (args.selector & 1) != 0;
    const bool ao = (args.selector & 2) != 0;
    if (ai) {
        bm->ai.wrapCountLow = bm->ai.wrapCountHigh = 0;
        bm->ai.lastPosition = 0;
        bm->ai.intDisable = kAiSources;
    }
    if (ao) {
        bm->ao.wrapCountLow = bm->ao.wrapCountHigh = 0;
        bm->ao.intDisable = bm->ao.ring == 1 ? kAoRingSources : kAoSources;
    }
    // The recorded status of both directions starts over, the one not started too.
    bm->ai.bmStatus = 0;
    bm->ao.bmStatus = 0;
    const ULONG mask = (bm->ao.intDisable << 16) | (bm->ai.intDisable & 0xFFFF);
    WRITE_PORT_ULONG(Port32(bm, kDisableMask), mask);
    WRITE_PORT_ULONG(Port32(bm, kStatusRegister), ~mask);
    const PUSHORT control = Port16(bm, kRunControl);
    WRITE_PORT_USHORT(control, USHORT(READ_PORT_USHORT(control) | args.selector));
    return TRUE;
}

struct ModeArgs {
    BM_CONTEXT* bm;
    ULONG mode;
};

// The mode register and, for an odd mode, every source disabled and nothing recorded.
BOOLEAN ModeSync(PVOID context)
{
    const auto& args = *static_cast<ModeArgs*>(context);
    BM_CONTEXT* bm = args.bm;
    if (HasEngine(bm)) WRITE_PORT_USHORT(Port16(bm, kModeRegister), USHORT(args.mode));
    if (args.mode & 1) {
        bm->ai.intDisable = kAllDisabled;
        bm->ao.intDisable = kAllDisabled;
        bm->ai.bmStatus = 0;
        bm->ao.bmStatus = 0;
    }
    return TRUE;
}

// Every source disabled, in the records and the engine, and nothing left pending.
BOOLEAN DisableAllSync(PVOID context)
{
    auto* bm = static_cast<BM_CONTEXT*>(context);
    bm->ai.intDisable = kAllDisabled;
    bm->ao.intDisable = kAllDisabled;
    WRITE_PORT_ULONG(Port32(bm, kDisableMask), 0xFFFFFFFF);
    WRITE_PORT_ULONG(Port32(bm, kStatusRegister), 0xFFFFFFFF);
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------------------
namespace {

struct EngineArgs {
    BM_CONTEXT* bm;
    ULONG portBase;
};

// The engine's port base comes in one step with the interrupt, as the clear takes it away: the
// service routine and the synchronised reads look at it and touch its ports in one step.
BOOLEAN SetEngineSync(PVOID context)
{
    const auto& args = *static_cast<EngineArgs*>(context);
    args.bm->portBase = args.portBase;
    return TRUE;
}

USHORT SetUpContext(BM_CONTEXT* bm, ULONG bmPortBase, PDEVICE_OBJECT pdo)
{
    bm->pdo = pdo;
    if (bmPortBase == 0 || bmPortBase == 0xFFFFFFFF) return BM_BAD_ARGUMENT;
    EngineArgs engine{bm, bmPortBase};
    Synchronized(bm, SetEngineSync, &engine);
    WRITE_PORT_ULONG(Port32(bm, kDisableMask), 0xFFFFFFFF);

    DMA_ADAPTER* adapter = nullptr;
    ULONG registers = 0;
    if (BmGetDmaAdapter(pdo, &adapter, &registers) != BM_OK) return BM_NO_ADAPTER;
    bm->dmaAdapter = adapter;
    bm->mapRegisterLimit = registers;
    bm->flushNeeded = registers <= kFlushLimit ? 1 : 0;
    if (bm->flushNeeded == 0) return BM_OK;

    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key))) return BM_OK;
    ULONG mode = 0;
    USHORT result = BM_OK;
    if (DevQueryRegistryDword(key, u"BmTransferMode", &mode) && mode == 1) {
        bm->packetMode = 1;
        result = BmAllocatePackets(bm, key);
    }
    ZwClose(key);
    return result;
}

}  // namespace

USHORT BmInitialize(BM_CONTEXT* bm, ULONG bmPortBase, ULONG portBase0, PDEVICE_OBJECT pdo)
{
    (void)portBase0;
    // The context is filled outside the lock: no transfer request or set-up may look at it
    // meanwhile (a restart's release has already barred them).
    MakeObjects(bm);
    ClearMarked(bm);
    const USHORT result = SetUpContext(bm, bmPortBase, pdo);
    SetReleasing(bm, 0);
    return result;
}

VOID BmRelease(BM_CONTEXT* bm)
{
    if (HasEngine(bm)) BmStopChannels(bm, 3);
    // Held transfer requests end before anything they lean on goes.
    for (USHORT direction : {USHORT(1), USHORT(2)}) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLockAtDpcLevel(&bm->bmLock);
        bm->releasing = 1;
        PIRP irp = BmReleaseTransfer(bm, direction);
        KeReleaseSpinLockFromDpcLevel(&bm->bmLock);
        IoReleaseCancelSpinLock(cancelIrql);
        BmCompleteTransfer(irp);
    }
    // A set-up waiting for its adapter channel is granted it once the transfers above gave their
    // map registers back; it then finds its transfer ended and gives the new ones back. Until it
    // has, the adapter holds them and the set-up waits on the direction's event: neither may go.
    for (BM_DIRECTION* d : {&bm->ai, &bm->ao}) KeWaitForSingleObject(&d->setUpsEnded, Executive, KernelMode, FALSE, nullptr);
    // The last set-up signals holding `bmLock`: once the lock is had here, it has let go of it
    // and touches the context no more.
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    KeReleaseSpinLock(&bm->bmLock, irql);
    if (bm->dmaAdapter != nullptr) {
        BmFreePackets(bm);
        bm->dmaAdapter->DmaOperations->PutDmaAdapter(bm->dmaAdapter);
    }
    if (HasEngine(bm)) {
        WRITE_PORT_ULONG(Port32(bm, kDisableMask), 0xFFFFFFFF);
        WRITE_PORT_ULONG(Port32(bm, kStatusRegister), 0xFFFFFFFF);
    }
    ClearMarked(bm);
}

USHORT BmAttachAiBuffer(BM_CONTEXT* bm, PIRP Irp)
{
    if (Irp == nullptr) return 1;
    Attach(bm, 1, {Irp, Irp->MdlAddress, false});
    return 16;
}

USHORT BmAttachAoBuffer(BM_CONTEXT* bm, PIRP Irp)
{
    if (Irp == nullptr) return 1;
    Attach(bm, 2, {Irp, Irp->MdlAddress, false});
    return 16;
}

ULONG IoctlAiBmTransfer(DEVICE_EXTENSION* Ext, PIRP Irp) { return HoldTransferRequest(Ext, Irp, 1); }
ULONG IoctlAoBmTransfer(DEVICE_EXTENSION* Ext, PIRP Irp) { return HoldTransferRequest(Ext, Irp, 2); }

IO_ALLOCATION_ACTION BmAdapterChannelReady(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase,
                                           PVOID Context)
{
    (void)DeviceObject, (void)Irp;
    auto* d = static_cast<BM_DIRECTION*>(Context);
    d->mapRegisterBase = MapRegisterBase;
    KeSetEvent(&d->channelReady, IO_NO_INCREMENT, FALSE);
    return DeallocateObjectKeepRegisters;
}

namespace {

// What a set-up claimed of its direction: the request the transfer belongs to and what its
// buffer spans.
struct SetUpClaim {
    PIRP irp;
    ULONG pages;
    ULONG64 bufferBytes;
};

enum class ClaimResult { Taken, Refused, NoAdapter, SetUpUnderWay };

// Claims the direction for a set-up: no release begun (nor a restart's new set-up under way: the
// transfer is then as good as ended), an adapter (NoAdapter), its transfer request attached, its
// channel not running (looked at again here, under the lock a start sets the run bit under: the
// registers of a transfer that began to run since the caller's look stay its own), and no other
// set-up of it between its claim and its list (SetUpUnderWay: the caller waits for it). The
// earlier map registers of a repeated set-up go back.
ClaimResult ClaimForSetUp(BM_CONTEXT* bm, BM_DIRECTION* d, USHORT direction, SetUpClaim* claim)
{
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    const bool noAdapter = !bm->releasing && bm->dmaAdapter == nullptr;
    const bool refused = bm->releasing || noAdapter || d->irp == nullptr || ChannelRuns(bm, direction);
    const bool free = !refused && !d->settingUp;
    PVOID earlierRegisters = nullptr;
    ULONG earlierCount = 0;
    if (free) {
        d->settingUp = 1;
        if (d->setUps++ == 0) KeClearEvent(&d->setUpsEnded);
        *claim = {d->irp, ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(d->mdl), MmGetMdlByteCount(d->mdl)),
                  MmGetMdlByteCount(d->mdl)};
        if (d->mapRegisterBase != nullptr) {
            // A set-up repeated without an end between: the earlier registers go first.
            if (d->mapped)
                bm->dmaAdapter->DmaOperations->FlushAdapterBuffers(bm->dmaAdapter, d->mdl, d->mapRegisterBase,
                                                                   MmGetMdlVirtualAddress(d->mdl), MmGetMdlByteCount(d->mdl),
                                                                   direction == 2 ? TRUE : FALSE);
            d->mapped = 0;
            earlierRegisters = d->mapRegisterBase;
            earlierCount = d->mapRegisterCount;
            d->mapRegisterBase = nullptr;
            d->mapRegisterCount = 0;
        }
    }
    if (earlierRegisters != nullptr) bm->dmaAdapter->DmaOperations->FreeMapRegisters(bm->dmaAdapter, earlierRegisters, earlierCount);
    KeReleaseSpinLock(&bm->bmLock, irql);
    if (noAdapter) return ClaimResult::NoAdapter;
    return refused ? ClaimResult::Refused : free ? ClaimResult::Taken : ClaimResult::SetUpUnderWay;
}

// The set-up of a claimed direction, from its adapter channel to its loaded list. The
// direction is no longer marked as setting up when it returns; the claim's count still holds.
USHORT SetUpClaimed(BM_CONTEXT* bm, BM_DIRECTION* d, USHORT direction, const SetUpClaim& claim, ULONG processId,
                    ULONG elementSize, ULONG64 buffer, ULONG count, USHORT ring)
{
    KIRQL irql;
    const auto fail = [&](USHORT code) {
        KeAcquireSpinLock(&bm->bmLock, &irql);
        d->settingUp = 0;
        KeReleaseSpinLock(&bm->bmLock, irql);
        BmCancelTransfer(bm, direction);
        return code;
    };
    // In packet mode the words are copied through the request's buffer: never more than it holds.
    if (bm->packetMode && ULONG64(elementSize) * count > claim.bufferBytes) return fail(BM_LIST_MISMATCH);

    PVOID registers = nullptr;
    if (!bm->packetMode) {
        KeClearEvent(&d->channelReady);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NTSTATUS status = bm->dmaAdapter->DmaOperations->AllocateAdapterChannel(bm->dmaAdapter, bm->pdo, claim.pages,
                                                                                      BmAdapterChannelReady, d);
        KeLowerIrql(old);
        if (!NT_SUCCESS(status)) return fail(BM_CHANNEL_REFUSED);
        // Granted at once when the registers are free, else when the other direction's transfer
        // gives its registers back: its end guarantees that this wait ends.
        KeWaitForSingleObject(&d->channelReady, Executive, KernelMode, FALSE, nullptr);
        registers = d->mapRegisterBase;
    }

    KeAcquireSpinLock(&bm->bmLock, &irql);
    d->settingUp = 0;
    if (d->irp != claim.irp) {
        // The transfer ended while the channel was granted: the registers are this set-up's.
        d->mapRegisterBase = nullptr;
        KeReleaseSpinLock(&bm->bmLock, irql);
        if (registers != nullptr) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            bm->dmaAdapter->DmaOperations->FreeMapRegisters(bm->dmaAdapter, registers, claim.pages);
            KeLowerIrql(old);
        }
        return BM_CHANNEL_RUNNING;
    }
    d->mapRegisterCount = registers != nullptr ? claim.pages : 0;
    d->count = count;
    d->ring = ring;
    d->buffer = buffer;
    d->elementSize = elementSize;
    USHORT result;
    if (bm->packetMode) {
        result = BmBuildCommonBufferSgList(d);
    } else {
        result = BmBuildChannelSgList(bm->dmaAdapter, d, direction);
        d->mapped = result != BM_NO_MEMORY ? 1 : 0;
    }
    if (result == BM_OK) result = BmWriteDescriptors(bm, direction);
    if (result == BM_OK) {
        // Output in packet mode goes into the packets now. In user-buffer mode mapping the
        // buffer put it on the bus; its flush comes at the transfer's end, since a flush ends
        // the device's access to the pages.
        if (direction == 2 && bm->packetMode) BmFillOutputPackets(bm);
        d->owner = processId;
    }
    KeReleaseSpinLock(&bm->bmLock, irql);
    if (result != BM_OK) BmCancelTransfer(bm, direction);
    return result;
}

}  // namespace

USHORT BmSetupTransfer(BM_CONTEXT* bm, ULONG ProcessId, USHORT Direction, ULONG ElementSize, ULONG64 Buffer,
                       ULONG Count, USHORT Ring)
{
    BM_DIRECTION* d = DirectionOf(bm, Direction);
    if (d == nullptr || Buffer == 0 || Count == 0 || (ElementSize != 2 && ElementSize != 4)) return BM_BAD_ARGUMENT;
    if (ChannelRuns(bm, Direction)) return BM_CHANNEL_RUNNING;

    // The set-up is the direction's own from its claim until it ends, and the context's adapter
    // and records stay until it has returned. A second one comes after it, as in a serial order:
    // refused only for what it then finds. Whether there is an adapter is looked at there too:
    // a restart clears the context before it sets it up again.
    SetUpClaim claim{};
    for (ClaimResult r; (r = ClaimForSetUp(bm, d, Direction, &claim)) != ClaimResult::Taken;) {
        if (r == ClaimResult::NoAdapter) return BM_CHANNEL_REFUSED;
        if (r == ClaimResult::Refused) return BM_CHANNEL_RUNNING;
        KeWaitForSingleObject(&d->setUpsEnded, Executive, KernelMode, FALSE, nullptr);
    }
    const USHORT result = SetUpClaimed(bm, d, Direction, claim, ProcessId, ElementSize, Buffer, Count, Ring);
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    if (--d->setUps == 0) KeSetEvent(&d->setUpsEnded, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&bm->bmLock, irql);
    return result;
}

USHORT BmWriteDescriptors(BM_CONTEXT* bm, USHORT Direction)
{
    BM_DIRECTION* d = DirectionOf(bm, Direction);
    if (d == nullptr || !HasEngine(bm)) return BM_BAD_ARGUMENT;
    if (d->sgCount > BM_SG_LIMIT) return BM_CHANNEL_REFUSED;
    const ULONG channel = ULONG(Direction - 1) * kChannelStride;
    const PUSHORT load = Port16(bm, channel + kLoadRegister);
    WRITE_PORT_USHORT(load, 1);
    for (ULONG i = 0; i < d->sgCount; ++i) {
        USHORT length = USHORT(d->sgTable[i].length);
        if (i + 1 == d->sgCount) length |= d->ring == 1 ? kLoopEntry : kLastEntry;
        WRITE_PORT_USHORT(Port16(bm, channel + kLengthRegister), length);
        WRITE_PORT_ULONG(Port32(bm, channel + kAddressRegister), d->sgTable[i].physicalAddressLow);
    }
    WRITE_PORT_USHORT(load, 0);
    return BM_OK;
}

USHORT BmStartTransfer(BM_CONTEXT* bm, USHORT direction)
{
    if (direction < 1 || direction > 3) return BM_BAD_ARGUMENT;
    if (!HasEngine(bm)) return BM_CHANNEL_RUNNING;
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    for (USHORT one : {USHORT(1), USHORT(2)}) {
        if ((direction & one) == 0) continue;
        BM_DIRECTION* d = DirectionOf(bm, one);
        // A set-up under way has given the earlier map registers back while the earlier list is
        // still loaded: the channel would run over bus addresses no longer the buffer's.
        if (d->buffer == 0 || d->sgCount == 0 || d->settingUp) {
            KeReleaseSpinLock(&bm->bmLock, irql);
            return BM_CHANNEL_RUNNING;
        }
    }
    for (USHORT one : {USHORT(1), USHORT(2)}) {
        BM_DIRECTION* d = DirectionOf(bm, one);
        if ((direction & one) != 0 && !bm->packetMode && !d->mapped && d->mapRegisterBase != nullptr) MapAgain(bm, d, one);
    }
    StartArgs args{bm, direction};
    Synchronized(bm, StartSync, &args);
    KeReleaseSpinLock(&bm->bmLock, irql);
    return BM_OK;
}

BOOLEAN BmStartWith(BM_CONTEXT* bm, USHORT Direction, bool Reset, BM_START_PROGRAM Program, PVOID Context)
{
    BM_DIRECTION* d = DirectionOf(bm, Direction);
    if (d == nullptr) return FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    // The test, the map registers mapped again and the start that BmStartTransfer makes.
    const bool ready = HasEngine(bm) && d->buffer != 0 && d->sgCount != 0 && !d->settingUp;
    const bool start = Program(Context, ready) && ready;
    if (start) {
        if (Reset) BmResetChannel(static_cast<BM_ENGINE*>(bm), Direction);
        if (Direction == 1) d->aiEndPending = 0;
        ModeArgs mode{bm, Direction == 1 ? 2u : 4u};
        Synchronized(bm, ModeSync, &mode);
        if (!bm->packetMode && !d->mapped && d->mapRegisterBase != nullptr) MapAgain(bm, d, Direction);
        StartArgs args{bm, Direction};
        Synchronized(bm, StartSync, &args);
    }
    KeReleaseSpinLock(&bm->bmLock, irql);
    return start ? TRUE : FALSE;
}

PIRP BmReleaseTransfer(BM_CONTEXT* bm, USHORT Direction)
{
    BM_DIRECTION* d = DirectionOf(bm, Direction);
    if (d == nullptr) return nullptr;
    PIRP irp = d->irp;
    if (bm->packetMode && Direction == 1 && d->systemAddress != nullptr) {
        UCHAR half = 0;
        BmPacketUpdate(bm, 0, &half);   // position 0: the whole ring
    }
    // A set-up waiting for its adapter channel owns the registers it is granted.
    if (!d->settingUp) GiveBackMapRegisters(bm, d, Direction);
    if (d->mdl != nullptr && d->ownsMdl) {
        MmUnlockPages(d->mdl);
        IoFreeMdl(d->mdl);
    }
    if (d->sgTable != nullptr) ExFreePoolWithTag(d->sgTable, BM_POOL_TAG);
    d->sgTable = nullptr;
    d->sgCount = 0;
    d->mdl = nullptr;
    d->ownsMdl = 0;
    d->systemAddress = nullptr;
    d->packetsUsed = 0;
    d->ring = 0;
    d->buffer = 0;
    d->count = 0;
    d->elementSize = 0;
    d->owner = 0;
    d->irp = nullptr;
    if (irp != nullptr) IoSetCancelRoutine(irp, nullptr);
    return irp;
}

VOID BmCompleteTransfer(PIRP Irp)
{
    if (Irp != nullptr) DevCompleteIrp(Irp, Irp->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS, 0);
}

USHORT BmCancelTransfer(BM_CONTEXT* bm, USHORT Direction)
{
    if (Direction != 1 && Direction != 2) return BM_BAD_ARGUMENT;
    if (ChannelRuns(bm, Direction)) return BM_CHANNEL_RUNNING;
    if (!HasEngine(bm)) return BM_OK;   // nothing can be attached without an engine
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&bm->bmLock);
    // A start (which sets the run bit under `bmLock`) may have come since the look above: the
    // transfer of a channel that runs keeps everything it holds.
    const bool runs = ChannelRuns(bm, Direction);
    PIRP irp = runs ? nullptr : BmReleaseTransfer(bm, Direction);
    KeReleaseSpinLockFromDpcLevel(&bm->bmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    BmCompleteTransfer(irp);
    return runs ? BM_CHANNEL_RUNNING : BM_OK;
}

VOID BmFinishTransfer(BM_CONTEXT* bm, ULONG processId)
{
    PIRP ended[2] = {};
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&bm->bmLock);
    // The engine is looked at in the hold that touches it: a restart clears the context under
    // the lock, and a context without an engine holds no transfer.
    const bool engine = HasEngine(bm);
    for (USHORT direction : {USHORT(1), USHORT(2)}) {
        BM_DIRECTION* d = DirectionOf(bm, direction);
        if (!engine || d->owner != processId) continue;
        // The channel stops first, in the hold that ends the transfer (a start sets the run bit
        // under `bmLock`): nothing reaches the pages once their request completes.
        if (d->irp != nullptr) {
            if (ChannelRuns(bm, direction)) BmStopChannels(bm, direction);
            ended[direction - 1] = BmReleaseTransfer(bm, direction);
        }
        // Only the closing process's: a process that opened since the close took the device's
        // use may have set up a transfer of its own, which its own last close ends.
        d->owner = 0;
    }
    // With the last close nobody serves the device's interrupt: an engine that has nothing
    // running is left with every source disabled and nothing pending. A process that opens
    // meanwhile has the service routine reading the sources again: in one step with it.
    if (engine && !ChannelRuns(bm, 1) && !ChannelRuns(bm, 2)) Synchronized(bm, DisableAllSync, bm);
    KeReleaseSpinLockFromDpcLevel(&bm->bmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    for (PIRP irp : ended) {
        if (irp != nullptr) DevCompleteIrp(irp, STATUS_SUCCESS, 0);
    }
}

VOID BmCancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    IoSetCancelRoutine(Irp, nullptr);
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
    BM_CONTEXT* bm = &ext->bm;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    KeAcquireSpinLockAtDpcLevel(&bm->bmLock);
    PIRP found = nullptr;
    for (USHORT direction : {USHORT(1), USHORT(2)}) {
        if (DirectionOf(bm, direction)->irp != Irp) continue;
        if (ChannelRuns(bm, direction)) BmStopChannels(bm, direction);
        found = BmReleaseTransfer(bm, direction);
    }
    KeReleaseSpinLockFromDpcLevel(&bm->bmLock);
    KeReleaseSpinLock(&ext->lock, irql);
    if (found != nullptr) DevCompleteIrp(found, STATUS_CANCELLED, 0);
}

USHORT BmWriteChannelCount(BM_CONTEXT* bm, USHORT direction, ULONG value)
{
    if ((direction != 1 && direction != 2) || value == 0 || value > kMaximumCount) return BM_BAD_ARGUMENT;
    // One look at the port base, for the test and the write: the unit requests write the count
    // holding no lock, and may meet a restart's clear between two.
    BM_ENGINE engine{bm->portBase};
    if (engine.portBase == 0) return BM_OK;
    return BmWriteChannelCount(&engine, ULONG(direction), value);
}

USHORT BmSetTransferMode(BM_CONTEXT* bm, ULONG mode, USHORT cancelFlag)
{
    if (mode >= kModes) return BM_BAD_ARGUMENT;
    // A reset comes while a channel may still run and raise interrupts: the mode and the
    // records the ISR reads and updates change in one step with it, under `bmLock` as a start
    // changes them.
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    ModeArgs args{bm, mode};
    Synchronized(bm, ModeSync, &args);
    KeReleaseSpinLock(&bm->bmLock, irql);
    if ((mode & 1) && cancelFlag) {
        BmCancelTransfer(bm, 1);
        BmCancelTransfer(bm, 2);
    }
    return BM_OK;
}

VOID BmQuietEngine(BM_CONTEXT* bm)
{
    if (!HasEngine(bm)) return;
    const PUSHORT control = Port16(bm, kRunControl);
    WRITE_PORT_USHORT(control, USHORT(READ_PORT_USHORT(control) & ~3u));
    bm->ai.intDisable = kAllDisabled;
    bm->ao.intDisable = kAllDisabled;
    WRITE_PORT_ULONG(Port32(bm, kDisableMask), 0xFFFFFFFF);
    WRITE_PORT_ULONG(Port32(bm, kStatusRegister), 0xFFFFFFFF);
}

USHORT BmResetChannel(BM_CONTEXT* bm, USHORT direction)
{
    if (!HasEngine(bm)) return BM_OK;
    return BmResetChannel(static_cast<BM_ENGINE*>(bm), ULONG(direction));
}
