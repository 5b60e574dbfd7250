// The counter module's per-process event slots: binding and registration at open, the module
// reset, the interrupt-time collection, the DPC completion, and the wait, fetch and cancel paths.
//
// Locks, in their order: the device `lock` (the open, and the dispatch around the wait), the I/O
// cancel spin lock, `cntmLock`; the interrupt lock inside any of them through DevSyncCall. The
// interrupt service routine appends to the queues without `cntmLock`: whatever else reads or
// clears the queues does so synchronised with it, and the counts and flags the two sides share
// are read and written whole (atomic_ref), so neither side ever sees half a value.
#include "CounterModule.h"

#include "ApiStatus.h"
#include "Interrupt.h"
#include "SharedServices.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

template <typename T>
T Load(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void Store(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The slots, empty while the module has none.
struct Slots {
    CNTM_EVENT_SLOT* first;
    CNTM_EVENT_SLOT* begin() const { return first; }
    CNTM_EVENT_SLOT* end() const { return first ? first + CNTM_SLOTS : nullptr; }
};
Slots SlotsOf(PDEVICE_EXTENSION ext) { return {ext->cntmSlots}; }

ULONG Sender() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())); }

// The slot of a process, under `cntmLock`; a block naming another process than the sender
// finds none.
CNTM_EVENT_SLOT* FindSlot(PDEVICE_EXTENSION ext, ULONG processId)
{
    if (processId == 0 || processId != Sender()) return nullptr;
    for (CNTM_EVENT_SLOT& slot : SlotsOf(ext)) {
        if (slot.processId == processId) return &slot;
    }
    return nullptr;
}

bool HasEvents(const CNTM_EVENT_SLOT& s)
{
    return Load(s.timerCount) != 0 || Load(s.matchCount) != 0 || Load(s.errorACount) != 0 ||
           Load(s.errorBCount) != 0 || Load(s.errorCCount) != 0 || Load(s.carryBorrowCount) != 0;
}

bool NotificationsOn(const CNTM_EVENT_SLOT& s)
{
    return Load(s.notifyMask) != 0xFFFFFFFF || Load(s.timerStop) != 1 || Load(s.errorStop) != 1 ||
           Load(s.carryBorrowStop) != 1;
}

VOID SetNotificationsOff(CNTM_EVENT_SLOT& s)
{
    Store(s.notifyMask, ULONG(0xFFFFFFFF));
    Store(s.timerStop, ULONG(1));
    Store(s.errorStop, ULONG(1));
    Store(s.carryBorrowStop, ULONG(1));
}

// Entries at and beyond a queue's count are always zero, so clearing the used ones clears all.
VOID ClearEventData(CNTM_EVENT_SLOT& s)
{
    RtlZeroMemory(s.matchValues, Load(s.matchCount) * sizeof s.matchValues[0]);
    RtlZeroMemory(s.matchFlags, Load(s.matchCount) * sizeof s.matchFlags[0]);
    RtlZeroMemory(s.errorAQueue, Load(s.errorACount) * sizeof s.errorAQueue[0]);
    RtlZeroMemory(s.errorBQueue, Load(s.errorBCount) * sizeof s.errorBQueue[0]);
    RtlZeroMemory(s.errorCQueue, Load(s.errorCCount) * sizeof s.errorCQueue[0]);
    RtlZeroMemory(s.carryBorrowQueue, Load(s.carryBorrowCount) * sizeof s.carryBorrowQueue[0]);
    for (USHORT* count : {&s.timerCount, &s.matchCount, &s.errorACount, &s.errorBCount, &s.errorCCount,
                          &s.carryBorrowCount})
        Store(*count, USHORT(0));
}

struct ClearSlotsArgs {
    PDEVICE_EXTENSION ext;
    CNTM_EVENT_SLOT* only;   // null: every slot
};
BOOLEAN ClearSlotsSync(PVOID context)
{
    const auto* args = static_cast<const ClearSlotsArgs*>(context);
    for (CNTM_EVENT_SLOT& slot : SlotsOf(args->ext)) {
        if (args->only == nullptr || args->only == &slot) ClearEventData(slot);
    }
    return TRUE;
}

// Clears the queues of one slot or of all, synchronised with the interrupt service routine.
VOID ClearQueues(PDEVICE_EXTENSION ext, CNTM_EVENT_SLOT* only = nullptr)
{
    ClearSlotsArgs args{ext, only};
    DevSyncCall(ext->interruptConnected, ext->interruptObject, ClearSlotsSync, &args);
}

// Under the cancel spin lock: takes the slot's kept wait back from its cancel routine. Null when
// there is none or the cancel routine already owns it (it completes it then).
PIRP TakeKeptWait(CNTM_EVENT_SLOT& slot)
{
    PIRP irp = slot.notifyIrp;
    if (irp == nullptr) return nullptr;
    if (IoSetCancelRoutine(irp, nullptr) != CntmCancelWait) return nullptr;
    slot.notifyIrp = nullptr;
    return irp;
}

struct TakenWaits {
    PIRP irps[CNTM_SLOTS + 1] = {};
    ULONG count = 0;
    void Add(PIRP irp)
    {
        if (irp != nullptr) irps[count++] = irp;
    }
    // After every lock is released: each taken request completes once, with no data.
    void Complete()
    {
        for (ULONG i = 0; i < count; ++i) DevCompleteIrp(irps[i], STATUS_SUCCESS, 0);
        count = 0;
    }
};

// The module's channels and timer to their defaults, as binding and the module reset leave them.
VOID DefaultModule(CNTM_CONTEXT* c)
{
    CntmSetIntMask(c, 0, 0);
    for (USHORT ch = 0; ch < CNTM_MAX_CHANNELS; ++ch) {
        CntmSetCompareValue(c, ch, 0, 0);
        CntmSetCompareValue(c, ch, 1, 0);
        CntmSetMatchEvent(c, ch, 0, 0);
        CntmSetMatchEvent(c, ch, 1, 0);
        if (ch < CntmGetChannelCount(c)) CntmDefaultChannel(c, ch);
        CntmSetChannelSwitch(c, ch, 0);
        CntmSetOutputEvent(c, ch, 0, 0, 0);
        CntmSetInputEvent(c, ch, 0, 0, 0);
        CntmSetDigitalFilter(c, ch, 0);
        CntmSetPresetRegister(c, ch, 0);
        const ULONG zero = 0;
        CntmPreset(c, &ch, 1, &zero);
    }
    CntmSetTimerInterval(c, 0);
}

// Steps 2 to 5 of the set-up: binding, every interrupt masked, every channel and the timer to
// their defaults. A failed binding sets the module error.
bool BindAndDefault(PDEVICE_EXTENSION ext)
{
    if (ext->cntmSlots == nullptr) {
        auto* slots = static_cast<CNTM_EVENT_SLOT*>(
            ExAllocatePoolWithTag(NonPagedPool, CNTM_SLOTS * sizeof(CNTM_EVENT_SLOT), CNTM_POOL_TAG));
        if (slots == nullptr) {
            ext->cntmError = APIERR_NO_MEMORY;
            return false;
        }
        RtlZeroMemory(slots, CNTM_SLOTS * sizeof(CNTM_EVENT_SLOT));
        for (ULONG i = 0; i < CNTM_SLOTS; ++i) SetNotificationsOff(slots[i]);
        ext->cntmSlots = slots;
    }
    if (!CntmBind(&ext->cntmContext, ext->modelName, ext->cntmRevision, ext->cntmPortBase, ext->cntmDisplayName,
                  &ext->interruptObject, &ext->interruptConnected)) {
        ext->cntmError = APIERR_NOT_SUPPORTED;
        return false;
    }
    DefaultModule(&ext->cntmContext);
    return true;
}

bool Unwanted(PDEVICE_EXTENSION ext, bool (*wants)(const CNTM_EVENT_SLOT&, ULONG), ULONG arg)
{
    for (const CNTM_EVENT_SLOT& slot : SlotsOf(ext)) {
        if (slot.processId != 0 && wants(slot, arg)) return false;
    }
    return true;
}

struct TakeModuleArgs {
    PDEVICE_EXTENSION ext;
    CNTM_EVENT_SLOT* slots;
};
BOOLEAN TakeModuleSync(PVOID context)
{
    auto* args = static_cast<TakeModuleArgs*>(context);
    RtlZeroMemory(&args->ext->cntmContext, sizeof args->ext->cntmContext);
    args->slots = args->ext->cntmSlots;
    args->ext->cntmSlots = nullptr;
    return TRUE;
}

}  // namespace

// No registered slot still wants the notification (under `cntmLock`).
bool CntmMatchUnwanted(PDEVICE_EXTENSION ext, USHORT channel)
{
    return Unwanted(ext, [](const CNTM_EVENT_SLOT& s, ULONG ch) { return ((Load(s.notifyMask) >> ch) & 1) == 0; },
                    channel);
}
bool CntmTimerUnwanted(PDEVICE_EXTENSION ext)
{
    return Unwanted(ext, [](const CNTM_EVENT_SLOT& s, ULONG) { return Load(s.timerStop) == 0; }, 0);
}
bool CntmCounterErrorUnwanted(PDEVICE_EXTENSION ext)
{
    return Unwanted(ext, [](const CNTM_EVENT_SLOT& s, ULONG) { return Load(s.errorStop) == 0; }, 0);
}
bool CntmCarryBorrowUnwanted(PDEVICE_EXTENSION ext)
{
    return Unwanted(ext, [](const CNTM_EVENT_SLOT& s, ULONG) { return Load(s.carryBorrowStop) == 0; }, 0);
}

// ---------------------------------------------------------------------------------------
// Device-level hooks.

VOID CntmInitDevice(PDEVICE_EXTENSION Ext)
{
    Ext->cntmOpenCount = 0;
    if (!BindAndDefault(Ext)) return;
    Ext->cntmPortCopy = Ext->cntmPortBase;
}

VOID CntmOpen(PDEVICE_EXTENSION Ext)
{
    if (Ext->cntmError != 0) return;
    if (!BindAndDefault(Ext)) return;
    TakenWaits taken;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->cntmLock);
    if (Ext->cntmOpenCount == 0) {
        // A wait a process left behind is answered before its slot goes.
        for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
            taken.Add(TakeKeptWait(slot));
            slot.notifyIrp = nullptr;   // one the cancel routine owns: it finds no slot and completes it
            Store(slot.processId, ULONG(0));
            SetNotificationsOff(slot);
        }
        ClearQueues(Ext);
        for (USHORT ch = 0; ch < CntmGetChannelCount(&Ext->cntmContext); ++ch) CntmDefaultChannel(&Ext->cntmContext, ch);
        CntmSetIntMask(&Ext->cntmContext, 0, 0);
    }
    Ext->cntmOpenCount += 1;
    KeReleaseSpinLockFromDpcLevel(&Ext->cntmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    taken.Complete();
}

BOOLEAN CntmIsBound(PDEVICE_EXTENSION Ext) { return Ext->cntmContext.bound != 0; }

VOID CntmRegisterProcess(PDEVICE_EXTENSION Ext, ULONG ProcessId, PULONG Status)
{
    if (Ext->cntmError != 0) {
        *Status = Ext->cntmError;
        return;
    }
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->cntmLock);
    ULONG status = APIERR_PROCESS_TABLE;
    CNTM_EVENT_SLOT* free = nullptr;
    for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        if (ProcessId != 0 && slot.processId == ProcessId) {
            status = APIERR_SUCCESS;
            free = nullptr;
            break;
        }
        if (free == nullptr && slot.processId == 0) free = &slot;
    }
    if (free != nullptr && ProcessId != 0) {
        SetNotificationsOff(*free);
        Store(free->processId, ProcessId);
        status = APIERR_SUCCESS;
    }
    KeReleaseSpinLock(&Ext->cntmLock, irql);
    *Status = status;
}

VOID CntmForgetProcess(PDEVICE_EXTENSION Ext, ULONG ProcessId)
{
    if (ProcessId == 0) return;
    TakenWaits taken;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->cntmLock);
    CNTM_CONTEXT* c = &Ext->cntmContext;
    for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        if (slot.processId != ProcessId) continue;
        taken.Add(TakeKeptWait(slot));
        slot.notifyIrp = nullptr;
        Store(slot.processId, ULONG(0));
        SetNotificationsOff(slot);
        ClearQueues(Ext, &slot);
        // What only this process wanted stops.
        if (c->bound) {
            for (USHORT ch = 0; ch < CntmGetChannelCount(c); ++ch) {
                if (!CntmMatchUnwanted(Ext, ch)) continue;
                for (USHORT reg = 0; reg < CntmGetCompareCount(c); ++reg) {
                    if ((c->intMask & (1u << (ch + 8 * (reg + 1)))) == 0) CntmSetMatchInterrupt(c, ch, reg, 1);
                }
            }
            if (CntmTimerUnwanted(Ext) && (c->intMask & CNTM_INT_TIMER) == 0) {
                CntmStopTimer(c);
                CntmEnableTimerInterrupt(c, 1);
            }
            if (CntmCounterErrorUnwanted(Ext)) CntmMaskCounterError(c, 1);
            if (CntmCarryBorrowUnwanted(Ext)) CntmMaskCarryBorrow(c, 1);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&Ext->cntmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    taken.Complete();
}

VOID CntmClose(PDEVICE_EXTENSION Ext)
{
    TakenWaits taken;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->cntmLock);
    if (Ext->cntmContext.bound) CntmSetIntMask(&Ext->cntmContext, 1, 0xFFFFFFFF);
    // No process uses the device any more: kept waits are answered, the slots freed.
    for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        taken.Add(TakeKeptWait(slot));
        slot.notifyIrp = nullptr;
        Store(slot.processId, ULONG(0));
        SetNotificationsOff(slot);
    }
    // The interrupt service routine finds neither the context nor the slots once they are taken.
    TakeModuleArgs args{Ext, nullptr};
    DevSyncCall(Ext->interruptConnected, Ext->interruptObject, TakeModuleSync, &args);
    CNTM_EVENT_SLOT* slots = args.slots;
    KeReleaseSpinLockFromDpcLevel(&Ext->cntmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    taken.Complete();
    if (slots != nullptr) ExFreePoolWithTag(slots, CNTM_POOL_TAG);
}

VOID CntmReset(PDEVICE_EXTENSION Ext, ULONG ProcessId, PULONG Status)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->cntmLock);
    const ULONG caller = ProcessId == Sender() ? ProcessId : 0;
    for (const CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        if (slot.processId != 0 && slot.processId != caller && NotificationsOn(slot)) {
            KeReleaseSpinLock(&Ext->cntmLock, irql);
            *Status = APIERR_PROCESS_TABLE;
            return;
        }
    }
    CNTM_CONTEXT* c = &Ext->cntmContext;
    CntmStopTimer(c);
    CntmSetIntMask(c, 0, 0);
    for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        if (slot.processId != 0) SetNotificationsOff(slot);
    }
    ClearQueues(Ext);   // free slots hold nothing: the interrupt skips them and freeing clears them
    DefaultModule(c);
    Ext->cntmError = 0;
    KeReleaseSpinLock(&Ext->cntmLock, irql);
    *Status = APIERR_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Interrupt time.

BOOLEAN CntmIsrCollect(PDEVICE_EXTENSION Ext, PUCHAR WantDpc)
{
    *WantDpc = 0;
    const CNTM_CONTEXT* c = &Ext->cntmContext;
    if (!c->bound) return FALSE;
    CNTM_INT_EVENTS ev{};
    const ULONG result = CntmReadIntStatus(Ext, &ev);
    if (result == 0) return FALSE;
    if (result == 2) return TRUE;
    const ULONG channels = c->modelRow->channelCount;
    const ULONG compares = c->modelRow->compareCount;
    for (CNTM_EVENT_SLOT& s : SlotsOf(Ext)) {
        if (Load(s.processId) == 0) continue;
        if (Load(s.timerStop) == 0 && ev.timer != 0 && Load(s.timerCount) != 0xFFFF)
            Store(s.timerCount, USHORT(Load(s.timerCount) + 1));
        // A full queue takes no more entries until the process fetches.
        const USHORT match = Load(s.matchCount), errA = Load(s.errorACount), errB = Load(s.errorBCount),
                     errC = Load(s.errorCCount), carry = Load(s.carryBorrowCount);
        bool gotMatch = false, gotA = false, gotB = false, gotC = false, gotCarry = false;
        const ULONG notifyMask = Load(s.notifyMask);
        const bool errors = Load(s.errorStop) == 0, carries = Load(s.carryBorrowStop) == 0;
        for (ULONG ch = 0; ch < channels; ++ch) {
            for (ULONG j = 0; j < compares; ++j) {
                if (((notifyMask >> ch) & 1) == 0 && ev.match[j][ch] != 0 && match < CNTM_QUEUE_ENTRIES) {
                    s.matchFlags[match][j][ch] = ev.match[j][ch];
                    s.matchValues[match][j][ch] = Load(c->channels[ch].compare[j]);
                    gotMatch = true;
                }
            }
            if (errors) {
                if (ev.errorA[ch] != 0 && errA < CNTM_QUEUE_ENTRIES) s.errorAQueue[errA][ch] = ev.errorA[ch], gotA = true;
                if (ev.errorB[ch] != 0 && errB < CNTM_QUEUE_ENTRIES) s.errorBQueue[errB][ch] = ev.errorB[ch], gotB = true;
                if (ev.errorC[ch] != 0 && errC < CNTM_QUEUE_ENTRIES) s.errorCQueue[errC][ch] = ev.errorC[ch], gotC = true;
            }
            if (carries && ev.carryBorrow[ch] != 0 && carry < CNTM_QUEUE_ENTRIES) {
                s.carryBorrowQueue[carry][ch] = ev.carryBorrow[ch];
                gotCarry = true;
            }
        }
        if (gotMatch) Store(s.matchCount, USHORT(match + 1));
        if (gotA) Store(s.errorACount, USHORT(errA + 1));
        if (gotB) Store(s.errorBCount, USHORT(errB + 1));
        if (gotC) Store(s.errorCCount, USHORT(errC + 1));
        if (gotCarry) Store(s.carryBorrowCount, USHORT(carry + 1));
    }
    *WantDpc = 1;
    return TRUE;
}

VOID CntmCompleteNotifications(PDEVICE_EXTENSION Ext)
{
    // Every device's DPC calls here; only model 38 has slots (and the cancel lock is global).
    if (Ext->modelCode != CNTM_MODEL_CODE) return;
    TakenWaits taken;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->cntmLock);
    for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        if (slot.processId != 0 && slot.notifyIrp != nullptr && HasEvents(slot)) taken.Add(TakeKeptWait(slot));
    }
    KeReleaseSpinLockFromDpcLevel(&Ext->cntmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    taken.Complete();
}

// ---------------------------------------------------------------------------------------
// Wait, fetch and cancel.

namespace {
struct CNTM_WAIT_BLOCK {
    ULONG processId;
    ULONG status;
};
}  // namespace

ULONG IoctlCntmWaitEvents(PDEVICE_EXTENSION Ext, PVOID Block, PIRP Irp)
{
    auto* block = static_cast<CNTM_WAIT_BLOCK*>(Block);
    // Written while the request is still this routine's: once kept, it may complete (and its
    // buffer go) as soon as the locks are released.
    const ULONG processId = block->processId;
    block->status = 0;
    TakenWaits replaced;
    ULONG result = 0;
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->cntmLock);
    CNTM_EVENT_SLOT* slot = FindSlot(Ext, processId);
    if (slot != nullptr && !HasEvents(*slot) && !Irp->Cancel) {
        // A wait kept before is answered (no data) rather than left for its cancel alone.
        replaced.Add(TakeKeptWait(*slot));
        IoMarkIrpPending(Irp);
        IoSetCancelRoutine(Irp, CntmCancelWait);
        slot->notifyIrp = Irp;
        result = static_cast<ULONG>(STATUS_PENDING);
    }
    KeReleaseSpinLockFromDpcLevel(&Ext->cntmLock);
    IoReleaseCancelSpinLock(cancelIrql);
    replaced.Complete();
    return result;
}

namespace {

struct CNTM_FETCH_REPLY {
    USHORT channelCount;
    USHORT compareCount;
    ULONG matchValues[CNTM_QUEUE_ENTRIES][CNTM_MAX_COMPARES][CNTM_MAX_CHANNELS];
    USHORT matchFlags[CNTM_QUEUE_ENTRIES][CNTM_MAX_COMPARES][CNTM_MAX_CHANNELS];
    USHORT errorAQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT errorBQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT errorCQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT carryBorrowQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT timerCount;
    USHORT matchCount;
    USHORT errorACount;
    USHORT errorBCount;
    USHORT errorCCount;
    USHORT carryBorrowCount;
    ULONG processId;
    ULONG status;
};
static_assert(offsetof(CNTM_FETCH_REPLY, matchValues) == 4);
static_assert(offsetof(CNTM_FETCH_REPLY, matchFlags) == 65540);
static_assert(offsetof(CNTM_FETCH_REPLY, errorAQueue) == 98308);
static_assert(offsetof(CNTM_FETCH_REPLY, errorBQueue) == 114692);
static_assert(offsetof(CNTM_FETCH_REPLY, errorCQueue) == 131076);
static_assert(offsetof(CNTM_FETCH_REPLY, carryBorrowQueue) == 147460);
static_assert(offsetof(CNTM_FETCH_REPLY, timerCount) == 163844);
static_assert(offsetof(CNTM_FETCH_REPLY, matchCount) == 163846);
static_assert(offsetof(CNTM_FETCH_REPLY, carryBorrowCount) == 163854);
static_assert(offsetof(CNTM_FETCH_REPLY, processId) == 163856);
static_assert(offsetof(CNTM_FETCH_REPLY, status) == 163860);
static_assert(sizeof(CNTM_FETCH_REPLY) == 163864);

// Which places of a queue entry the reply carries: those of the model's channels (and, in a
// match entry, of its compare values); the others go out zero.
template <typename Value>
struct EntryMask {
    Value match[CNTM_MAX_COMPARES][CNTM_MAX_CHANNELS];
    Value row[CNTM_MAX_CHANNELS];

    EntryMask(ULONG compares, ULONG channels)
    {
        for (ULONG ch = 0; ch < CNTM_MAX_CHANNELS; ++ch) {
            row[ch] = ch < channels ? Value(~Value(0)) : Value(0);
            for (ULONG j = 0; j < CNTM_MAX_COMPARES; ++j) match[j][ch] = j < compares ? row[ch] : Value(0);
        }
    }
};

struct FetchArgs {
    CNTM_EVENT_SLOT* slot;
    CNTM_FETCH_REPLY* reply;
    EntryMask<ULONG> values;
    EntryMask<USHORT> words;
};

// The entries in use, masked to the model's places a whole entry at a time, 16 bytes a step
// (a vector of the compiler's, as the plain loop stays scalar in an optimised build): the
// interrupt is held off only for these.
using Lane = uint64_t __attribute__((vector_size(16)));

template <typename Row>
void CopyRows(Row* to, const Row* from, USHORT count, const Row& mask)
{
    static_assert(sizeof(Row) % sizeof(Lane) == 0, "an entry is a whole number of steps");
    constexpr size_t kLaneBytes = sizeof(Lane);
    constexpr size_t kLanes = sizeof(Row) / kLaneBytes;
    Lane keep[kLanes];
    std::memcpy(keep, &mask, sizeof keep);
    const auto* in = reinterpret_cast<const UCHAR*>(from);
    auto* out = reinterpret_cast<UCHAR*>(to);
    for (size_t at = 0; at < size_t(count) * sizeof(Row); at += sizeof(Row)) {
        for (size_t l = 0; l < kLanes; ++l) {
            Lane value;   // loaded and stored as bytes: the rows are not aligned to a step
            std::memcpy(&value, in + at + l * kLaneBytes, sizeof value);
            value &= keep[l];
            std::memcpy(out + at + l * kLaneBytes, &value, sizeof value);
        }
    }
}

BOOLEAN FetchSync(PVOID context)
{
    const auto* a = static_cast<const FetchArgs*>(context);
    CNTM_EVENT_SLOT& s = *a->slot;
    CNTM_FETCH_REPLY& r = *a->reply;
    r.timerCount = Load(s.timerCount);
    r.matchCount = Load(s.matchCount);
    r.errorACount = Load(s.errorACount);
    r.errorBCount = Load(s.errorBCount);
    r.errorCCount = Load(s.errorCCount);
    r.carryBorrowCount = Load(s.carryBorrowCount);
    CopyRows(r.matchValues, s.matchValues, r.matchCount, a->values.match);
    CopyRows(r.matchFlags, s.matchFlags, r.matchCount, a->words.match);
    CopyRows(r.errorAQueue, s.errorAQueue, r.errorACount, a->words.row);
    CopyRows(r.errorBQueue, s.errorBQueue, r.errorBCount, a->words.row);
    CopyRows(r.errorCQueue, s.errorCQueue, r.errorCCount, a->words.row);
    CopyRows(r.carryBorrowQueue, s.carryBorrowQueue, r.carryBorrowCount, a->words.row);
    ClearEventData(s);
    return TRUE;
}

// The entries past the count go out zero.
template <typename Row>
void ZeroRowsPast(Row* rows, USHORT count)
{
    RtlZeroMemory(rows + count, (CNTM_QUEUE_ENTRIES - count) * sizeof(Row));
}

}  // namespace

ULONG IoctlCntmGetEvents(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* reply = static_cast<CNTM_FETCH_REPLY*>(Block);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->cntmLock);
    CNTM_EVENT_SLOT* slot = FindSlot(Ext, reply->processId);
    if (slot == nullptr) {
        KeReleaseSpinLock(&Ext->cntmLock, irql);
        reply->status = APIERR_PROCESS_TABLE;
        return 0;
    }
    // The reply is written whole: the rows in use by the synchronised copy, the rest zeroed
    // after it, so that the interrupt is held off only for the entries in use.
    reply->channelCount = CntmGetChannelCount(&Ext->cntmContext);
    reply->compareCount = CntmGetCompareCount(&Ext->cntmContext);
    FetchArgs args{slot, reply, {reply->compareCount, reply->channelCount}, {reply->compareCount, reply->channelCount}};
    DevSyncCall(Ext->interruptConnected, Ext->interruptObject, FetchSync, &args);
    ZeroRowsPast(reply->matchValues, reply->matchCount);
    ZeroRowsPast(reply->matchFlags, reply->matchCount);
    ZeroRowsPast(reply->errorAQueue, reply->errorACount);
    ZeroRowsPast(reply->errorBQueue, reply->errorBCount);
    ZeroRowsPast(reply->errorCQueue, reply->errorCCount);
    ZeroRowsPast(reply->carryBorrowQueue, reply->carryBorrowCount);
    reply->processId = 0;
    KeReleaseSpinLock(&Ext->cntmLock, irql);
    reply->status = 0;
    return 0;
}

VOID CntmForgetIrp(PDEVICE_EXTENSION Ext, PIRP Irp)
{
    for (CNTM_EVENT_SLOT& slot : SlotsOf(Ext)) {
        if (slot.notifyIrp == Irp) slot.notifyIrp = nullptr;
    }
}

VOID CntmCancelWait(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    IoSetCancelRoutine(Irp, nullptr);
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    if (DeviceObject != nullptr && DeviceObject->DeviceExtension != nullptr) {
        const PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->cntmLock);
        CntmForgetIrp(ext, Irp);
        KeReleaseSpinLock(&ext->cntmLock, irql);
    }
    DevCompleteIrp(Irp, STATUS_CANCELLED, 0);
}

VOID CntmQuietInterrupts(PDEVICE_EXTENSION Ext)
{
    if (Ext->cntmContext.bound == 0) return;
    // The copy goes with the board: a closing process's "what only it wanted stops" writes the
    // mask back from the copy, and a copy still showing the timer open would open it again at
    // the board after the device stopped claiming (a storm nobody serves).
    Ext->cntmContext.intMask = 0xFFFFFFFF;
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(Ext->cntmPortCopy + CNTM_PORT_INT_MASK)), 0xFFFFFFFF);
}
