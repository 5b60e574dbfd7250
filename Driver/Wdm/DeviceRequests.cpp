// Device-level requests: the process table with the board object's creation and end, reset,
// idle check, raw ports, control filter, event-controller routing and the information
// requests.
#include "DeviceRequests.h"

#include "AiClassA.h"

#include "ApiStatus.h"
#include "BoardA/BrdA.h"
#include "BoardB/BrdB.h"
#include "BoardB/BrdBIsr.h"
#include "BoardB/RegB.h"
#include "BusMaster.h"
#include "CounterModule.h"
#include "EventRequests.h"

#include <iterator>

namespace {

constexpr USHORT kModelCounterModule = 38;     // counter module instead of counters and timers
constexpr USHORT kModelHwVersion = 30;         // revision text from the hardware-version register
constexpr ULONG kBmChannelCount = 500;         // transfer-count event interval at open and reset
constexpr USHORT kBmAi = 1;
constexpr USHORT kBmAo = 2;
constexpr ULONG kRunning = 0x1;                // bit 0 of every unit's status word

// Capability indexes of the device-level operations.
constexpr USHORT kOpSetControlFilter = 10;
constexpr USHORT kOpGetControlFilter = 11;
constexpr USHORT kOpSetEcuSignal = 12;
constexpr USHORT kOpGetEcuSignal = 13;

// The process that sent the request (the dispatch runs on the caller's thread).
ULONG Sender()
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

// Open, model information and the identification register go on at state 0 and 7 only.
bool OpenableState(ULONG initError) { return initError == DEVERR_NONE || initError == DEVERR_POWERED_DOWN; }

bool IsClassB(PDEVICE_EXTENSION ext) { return ext->boardClass == BOARD_CLASS_B; }

// Runs under `lock`.
bool HasBoardObject(PDEVICE_EXTENSION ext) { return IsClassB(ext) ? ext->boardB != nullptr : ext->boardA != nullptr; }

// ---------------------------------------------------------------------------------------
// Process table. Runs under `lock`.

LONG FindProcess(PDEVICE_EXTENSION ext, ULONG processId)
{
    for (ULONG i = 0; i < DEV_MAX_PROCESSES; ++i) {
        if (ext->processIds[i] == processId) return static_cast<LONG>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// The class-B board object's creation. Runs under `lock`.

BOOLEAN InitializeSync(PVOID context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(context);
    BrdBInitialize(ext->boardB, ext->modelCode, static_cast<USHORT>(ext->portBase0), static_cast<USHORT>(ext->portBase1),
                   ext->boardId);
    return TRUE;
}

// Creates, initialises and stores the object, then prepares the bus-master channels. The
// status to report, 0 when the object is there and ready. A device without a first port range
// gets no object: its registers would be at port 0, which belongs to the machine.
ULONG CreateBoardB(PDEVICE_EXTENSION ext)
{
    if (ext->portLength0 == 0) return DEVERR_NO_RESOURCES;
    auto board = static_cast<PBOARD_B_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(BOARD_B_CONTEXT), BRDB_POOL_TAG));
    if (board == nullptr) return APIERR_NO_MEMORY;
    RtlZeroMemory(board, sizeof *board);
    ext->boardB = board;
    ext->aiArmPending = 0;
    ext->aoArmPending = 0;
    ext->aoStarting = 0;
    for (UCHAR& mark : ext->cntArmPending) mark = 0;
    for (UCHAR& mark : ext->tmArmPending) mark = 0;
    DevSynchronize(ext, InitializeSync);

    USHORT result = BM_OK;
    if (BrdBIsAiTransferModeSupported(board, 0) == 1) {
        ext->aiBmActive = 0;
        result = BmWriteChannelCount(&ext->bm, kBmAi, kBmChannelCount);
    }
    if (result != BM_BAD_ARGUMENT && BrdBIsAoTransferModeSupported(board, 0) == 1) {
        ext->aoBmActive = 0;
        result = BmWriteChannelCount(&ext->bm, kBmAo, kBmChannelCount);
    }
    return result == BM_BAD_ARGUMENT ? APIERR_BM_NOT_READY : APIERR_SUCCESS;
}

// Creates and initialises the class-A object under `lock`. The status to report, 0 when the
// object is there. A board without a first port range gets none, as on class B; the demo
// device has no ports at all and needs none.
ULONG CreateBoardA(PDEVICE_EXTENSION ext)
{
    if (ext->portLength0 == 0 && ext->modelCode != MODEL_DEMO) return DEVERR_NO_RESOURCES;
    auto board = static_cast<PBOARD_A_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(BOARD_A_CONTEXT), BRDA_POOL_TAG));
    if (board == nullptr) return APIERR_NO_MEMORY;
    // Outside the interrupt synchronisation: the unit requests write the interrupt mask, and
    // the service routine claims nothing of class A before they do.
    BrdAInit(board, ext->modelCode, static_cast<USHORT>(ext->portBase0), ext->interruptLevel);
    ext->boardA = board;
    return APIERR_SUCCESS;
}

// Frees a class-A object with its driver rings; the object has left the device already.
VOID FreeBoardA(PBOARD_A_CONTEXT board)
{
    (void)BrdAFreeAiBuffer(board);
    (void)BrdAFreeAoBuffer(board);
    ExFreePoolWithTag(board, BRDA_POOL_TAG);
}

// ---------------------------------------------------------------------------------------
// The end of the device's use.

// What the last close takes away under `lock`: the object, and the registrations to end.
struct EndOfUse {
    PBOARD_B_CONTEXT boardB = nullptr;
    PBOARD_A_CONTEXT boardA = nullptr;
    ULONG processIds[DEV_MAX_PROCESSES] = {};
    bool pollerAsked = false;   // the class-A polling thread was asked to end
};

// Runs under `lock`: deviceOpen changes synchronised with the ISR, which reads it.
VOID SetDeviceOpen(PDEVICE_EXTENSION ext, UCHAR value)
{
    for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) ext->syncArg[i] = nullptr;
    ext->syncArg[0] = &value;
    DevSynchronize(ext, IoctlDevCloseSync);
}

// The last close stops the AI and AO units and the counter channels (which also run the
// timers): no unit may go on once its object is gone, since the next open's object knows of no
// run and its stop would leave the board alone (an output would go on with no request able to
// end it, and a counter's next first wait would find it counting and load nothing). On
// bus-master boards this also comes before the transfers end, so that no channel goes on
// writing into, or reading from, the pages the ended transfers give back. Only while the board
// is present: after a removal its ports may belong to another board.
BOOLEAN StopUnitsSync(PVOID context)
{
    const auto board = static_cast<PBOARD_B_CONTEXT>(static_cast<PDEVICE_EXTENSION>(context)->syncArg[0]);
    RegBStopAi(board->modelCodeCopy, board->ioBase0);
    RegBStopAo(board->modelCodeCopy, board->ioBase0);
    for (USHORT channel = 0; channel < BrdBGetCntChannels(board); ++channel) BrdBStopCounter(board, channel);
    return TRUE;
}

// Runs under `lock`: the ISR stops claiming (synchronised with it), and the object leaves the
// device, so that no request or DPC that takes `lock` afterwards can reach it. What the ending
// use leaves on the board goes in the same hold: the class-B units stop and model 38's counter
// module is unbound. An open that comes once `lock` is free makes an object, binds the module
// and starts units of its own, which nothing of this end may reach.
VOID TakeDeviceUse(PDEVICE_EXTENSION ext, EndOfUse* end)
{
    SetDeviceOpen(ext, 0);
    if (PBOARD_B_CONTEXT board = ext->boardB) {
        if (DevHardwarePresent(ext)) {
            ext->syncArg[0] = board;
            DevSynchronize(ext, StopUnitsSync);
        }
        if (ext->modelCode == kModelCounterModule) CntmClose(ext);
    }
    // A class-A board's unit stopped with the device's open mark just above; its polling thread
    // is asked to end, which the rest of the close waits for. A process that opens and starts a
    // run once `lock` is free takes the thread over instead: the close then waits no longer.
    if (ext->boardA != nullptr && ext->aiThreadRunning == 1) {
        ext->aiThreadEndAsked = 1;
        KeResetEvent(&ext->aiThreadLeft);
        KeSetEvent(&ext->aiThreadWake, IO_NO_INCREMENT, FALSE);
        end->pollerAsked = true;
    }
    end->boardB = ext->boardB;
    ext->boardB = nullptr;
    end->boardA = ext->boardA;
    ext->boardA = nullptr;
}

// The rest of the last close, without `lock`, at PASSIVE_LEVEL.
VOID FinishDeviceUse(PDEVICE_EXTENSION ext, const EndOfUse& end)
{
    if (ext->modelCode == MODEL_DEMO && ext->kernelObjectsReady) {
        KeCancelTimer(&ext->aiTimer);
        KeCancelTimer(&ext->aoTimer);
    }
    // A DPC queued before the ISR stopped claiming may still look at the object.
    if (ext->kernelObjectsReady) KeFlushQueuedDpcs();

    // The polling thread reads the object only under `lock`, where the close took it away.
    if (end.boardA != nullptr) {
        if (end.pollerAsked) KeWaitForSingleObject(&ext->aiThreadLeft, Executive, KernelMode, FALSE, nullptr);
        FreeBoardA(end.boardA);
    }
    if (PBOARD_B_CONTEXT board = end.boardB) {
        if (BrdBIsAiTransferModeSupported(board, 0) == 1) {
            for (ULONG processId : end.processIds) {
                if (processId != 0) BmFinishTransfer(&ext->bm, processId);
            }
        }
        BrdBFreeAiBuffer(board);
        BrdBFreeAoBuffer(board);
        ExFreePoolWithTag(board, BRDB_POOL_TAG);
    }
    EvtCompleteAiIrp(ext);
    EvtCompleteAoIrp(ext);
    for (SHORT channel = 0; channel < SHORT(DEV_COUNTER_CHANNELS); ++channel) EvtCompleteCntIrp(ext, channel);
    for (SHORT channel = 0; channel < SHORT(DEV_TIMER_CHANNELS); ++channel) EvtCompleteTmIrp(ext, channel);
}

// Removes the process from the table; when it was the last one, ends the device's use. A
// process that is not registered changes nothing.
VOID CloseProcess(PDEVICE_EXTENSION ext, ULONG processId)
{
    // One end of use at a time: a removal sent meanwhile by another thread waits until this
    // one has finished with the bus-master context and the interrupt, which it releases.
    KeWaitForSingleObject(&ext->useEndGate, Executive, KernelMode, FALSE, nullptr);
    EndOfUse end;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    const LONG entry = processId != 0 ? FindProcess(ext, processId) : -1;
    if (entry < 0) {
        KeReleaseSpinLock(&ext->lock, irql);
        KeSetEvent(&ext->useEndGate, IO_NO_INCREMENT, FALSE);
        return;
    }
    ext->processIds[entry] = 0;
    ext->processCount -= 1;
    // Its counter-module slot ends with its entry, in the same hold: a process that is gone keeps
    // no slot, and one that opens at once keeps the slot its open finds.
    if (ext->modelCode == kModelCounterModule) CntmForgetProcess(ext, processId);
    const bool last = ext->processCount == 0;
    if (last) {
        end.processIds[0] = processId;
        TakeDeviceUse(ext, &end);
    }
    KeReleaseSpinLock(&ext->lock, irql);
    if (last) FinishDeviceUse(ext, end);
    KeSetEvent(&ext->useEndGate, IO_NO_INCREMENT, FALSE);
}

// ---------------------------------------------------------------------------------------
// Unit state the filter and event-controller requests test.

bool AnalogUnitRuns(PBOARD_B_CONTEXT board)
{
    return (BrdBGetAiStatus(board) & kRunning) != 0 || (BrdBGetAoStatus(board) & kRunning) != 0;
}

bool CounterOrTimerRuns(PBOARD_B_CONTEXT board)
{
    for (USHORT channel = 0; channel < BRDB_CNT_CHANNELS; ++channel) {
        if ((BrdBGetCntStatus(board, channel) & kRunning) != 0) return true;
        if ((BrdBGetTmStatus(board, channel) & kRunning) != 0) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Event-controller follow-up of a successful route.

struct SourceSpan {
    USHORT first;
    USHORT last;
};

template <ULONG N>
bool SourceIn(USHORT source, const SourceSpan (&spans)[N])
{
    for (const SourceSpan& s : spans) {
        if (source >= s.first && source <= s.last) return true;
    }
    return false;
}

// Sources that hand a trigger or the clock of a unit to the event controller (code 10).
constexpr SourceSpan kAiTriggerSources[] = {{80, 80}, {136, 138}, {147, 147}, {180, 180}, {288, 289}, {352, 352}, {384, 385}};
constexpr SourceSpan kAiClockSources[] = {{66, 66}, {136, 138}, {149, 149}};
constexpr SourceSpan kAoTriggerSources[] = {{17, 18}, {28, 29}, {136, 138}, {145, 145}, {147, 147}, {288, 289}, {384, 385}};
constexpr SourceSpan kAoClockSources[] = {{4, 4}, {136, 138}, {146, 146}};
constexpr USHORT kEcuCodeController = 10;

// Signal-line enable bit of the external pins 144-153.
constexpr ULONG kPinEnableBits[] = {
    1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 24, 1u << 23, 1u << 25};
constexpr USHORT kFirstPinSource = 144;

VOID EcuFollowUp(PBOARD_B_CONTEXT board, USHORT destination, USHORT source)
{
    switch (destination) {
    case 0:
        if (SourceIn(source, kAiTriggerSources)) BrdBSetAiStartTrigger(board, kEcuCodeController);
        break;
    case 1:
    case 2:
        if (SourceIn(source, kAiTriggerSources)) BrdBSetAiStopTrigger(board, kEcuCodeController);
        break;
    case 4:
        if (SourceIn(source, kAiClockSources)) BrdBSetAiClockType(board, kEcuCodeController);
        break;
    case 32:
        if (SourceIn(source, kAoTriggerSources)) BrdBSetAoStartTrigger(board, kEcuCodeController);
        break;
    case 34:
        if (SourceIn(source, kAoTriggerSources)) BrdBSetAoStopTrigger(board, kEcuCodeController);
        break;
    case 36:
        if (SourceIn(source, kAoClockSources)) BrdBSetAoClockType(board, kEcuCodeController);
        break;
    default: break;
    }

    ULONG signalEnable = BrdBGetSignalEnable(board);
    ULONG extOutput = BrdBGetExtOutput(board);
    if (BrdBGetExtSignalLines(board) == 1) {
        if (destination >= 104 && destination <= 106) {
            extOutput |= 0x100u << (destination - 104);
            BrdBSetExtOutput(board, extOutput);
            BrdBSetOutputLineMode(board, static_cast<USHORT>(16 + destination - 104), 1);
        }
        if (source >= 136 && source <= 138) {
            signalEnable |= 0x100u << (source - 136);
            BrdBSetSignalEnable(board, signalEnable);
        }
    }
    if (source >= kFirstPinSource && source < kFirstPinSource + std::size(kPinEnableBits)) {
        signalEnable |= kPinEnableBits[source - kFirstPinSource];
        BrdBSetSignalEnable(board, signalEnable);
    }
}

ULONG EcuSet(PBOARD_B_CONTEXT board, USHORT destination, USHORT source)
{
    if (!BrdBIsEcuDestinationValid(board, destination)) return APIERR_ECU_BASE;
    if (!BrdBIsEcuSourceValid(board, source)) return APIERR_ECU_BASE + 1;
    if (!BrdBIsEcuRouteAllowed(board, destination, source)) return APIERR_ECU_BASE + 2;
    BrdBSetEcuSource(board, destination, source);
    if (destination == 2) BrdBSetEcuSource(board, 1, source);
    EcuFollowUp(board, destination, source);
    return APIERR_SUCCESS;
}

// Decimal text of a value as a signed 32-bit number; returns the characters written (at most
// 11), terminated.
ULONG FormatDecimal(LONG value, CHAR (&text)[12])
{
    CHAR digits[11];
    ULONG count = 0;
    ULONGLONG magnitude = value < 0 ? ULONGLONG(-LONGLONG(value)) : ULONGLONG(value);
    do {
        digits[count++] = static_cast<CHAR>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    ULONG length = 0;
    if (value < 0) text[length++] = '-';
    while (count != 0) text[length++] = digits[--count];
    text[length] = 0;
    return length;
}

}  // namespace

// Every request reads the state without a lock (through DevInitError), so it is written only
// when it changes: a device without an error keeps an untouched field.
VOID DevClearErrorState(PDEVICE_EXTENSION Ext)
{
    const ULONG power = ULONG(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&Ext->devicePowerState), 0, 0));
    if (power == PowerDeviceD3) return;
    if (DevInitError(Ext) != DEVERR_NONE) DevSetInitError(Ext, DEVERR_NONE);
}

// ---------------------------------------------------------------------------------------
// Synchronised routines.

BOOLEAN IoctlDevCloseSync(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    ext->deviceOpen = *static_cast<const UCHAR*>(ext->syncArg[0]);
    // From now on the ISR claims nothing: a board still sampling must not hold its line.
    if (ext->deviceOpen == 0 && ext->boardB != nullptr && DevHardwarePresent(ext)) {
        BrdBDisableInterrupts(ext->boardB);
        // Model 38's counter module raises the line through a group bit of its own: it is masked
        // here too, or an event it gives before the close reaches the module holds the line
        // with nobody claiming it.
        CntmQuietInterrupts(ext);
        // So is the bus-master engine: its count and wrap sources reach the same line.
        BmQuietEngine(&ext->bm);
    }
    // A class-A board is masked and acknowledged, and its units stop, for the same reason.
    if (ext->deviceOpen == 0 && ext->boardA != nullptr && DevHardwarePresent(ext)) {
        BrdASetInterruptMask(ext->boardA, 0);
        BrdAAckInterrupts(ext->boardA, 0xFFFFFFFF);
        BrdAStopAi(ext->boardA);
        BrdAStopPacer(ext->boardA);
    }
    return TRUE;
}

BOOLEAN IoctlDevResetDeviceSync(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    BrdBInitialize(ext->boardB, *static_cast<const USHORT*>(ext->syncArg[0]),
                   static_cast<USHORT>(*static_cast<const ULONG*>(ext->syncArg[1])),
                   static_cast<USHORT>(*static_cast<const ULONG*>(ext->syncArg[2])),
                   static_cast<const CHAR*>(ext->syncArg[3]));
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Open and close.

ULONG IoctlDevOpen(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (Block->processId != Sender()) {
        Block->status = APIERR_PROCESS_TABLE;
        return 0;
    }
    if (const ULONG devError = DevInitError(Ext); !OpenableState(devError)) {
        Block->status = devError;
        return 0;
    }
    // The table is checked and changed in one hold of `lock`: two opens at once can neither
    // both enter the same process nor both take the last free entry.
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    // A process registered by a process reset before any open has no board object yet: its
    // open goes on and makes it, or every request would answer without an object until it closed.
    const bool registered = FindProcess(Ext, Block->processId) >= 0;
    if (registered && HasBoardObject(Ext)) {
        KeReleaseSpinLock(&Ext->lock, irql);
        Block->status = APIERR_SUCCESS;
        return 0;
    }
    if (!registered && Ext->processCount >= DEV_MAX_PROCESSES) {
        KeReleaseSpinLock(&Ext->lock, irql);
        Block->status = APIERR_PROCESS_TABLE_FULL;
        return 0;
    }
    if (IsClassB(Ext) && Ext->boardB == nullptr) {
        const ULONG status = CreateBoardB(Ext);
        if (status != APIERR_SUCCESS) {
            KeReleaseSpinLock(&Ext->lock, irql);
            Block->status = status;
            return 0;
        }
    }
    // The module is bound by the first open that finds it unbound (the model-information request
    // may have made the board object before any open), and every opening process gets a slot;
    // without one the open still succeeds and the module's requests answer 20003.
    if (Ext->modelCode == kModelCounterModule && Ext->boardB != nullptr) {
        if (!CntmIsBound(Ext) && Ext->cntmError == 0) {
            CntmInitDevice(Ext);
            CntmOpen(Ext);
        }
        ULONG slotStatus = 0;
        CntmRegisterProcess(Ext, Block->processId, &slotStatus);
    }
    if (!IsClassB(Ext) && Ext->boardA == nullptr) {
        const ULONG status = CreateBoardA(Ext);
        if (status != APIERR_SUCCESS) {
            KeReleaseSpinLock(&Ext->lock, irql);
            Block->status = status;
            return 0;
        }
    }
    if (!registered) {
        const LONG entry = FindProcess(Ext, 0);
        Ext->processIds[entry] = Block->processId;
        Ext->processCount += 1;
    }
    // Set in the same hold as the entry, so that a last close cannot fall between the two, and
    // synchronised with the interrupt, which reads it (as the close clears it).
    SetDeviceOpen(Ext, 1);
    DevClearErrorState(Ext);
    KeReleaseSpinLock(&Ext->lock, irql);
    Block->status = APIERR_SUCCESS;
    return 0;
}

ULONG IoctlDevClose(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (Block->processId != Sender()) {
        Block->status = APIERR_PROCESS_TABLE;
        return 0;
    }
    CloseProcess(Ext, Block->processId);
    Block->status = APIERR_SUCCESS;
    return 0;
}

VOID DevEndDeviceUse(PDEVICE_EXTENSION Ext)
{
    EndOfUse end;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    for (ULONG i = 0; i < DEV_MAX_PROCESSES; ++i) {
        end.processIds[i] = Ext->processIds[i];
        Ext->processIds[i] = 0;
    }
    Ext->processCount = 0;
    TakeDeviceUse(Ext, &end);
    KeReleaseSpinLock(&Ext->lock, irql);
    FinishDeviceUse(Ext, end);
}

BOOLEAN DevTrackOpen(PDEVICE_EXTENSION Ext, PVOID FileObject)
{
    if (FileObject == nullptr) return TRUE;
    const ULONG processId = Sender();
    BOOLEAN tracked = FALSE;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    for (auto& open : Ext->openFiles) {
        if (open.file == nullptr) {
            open.file = FileObject;
            open.processId = processId;
            tracked = TRUE;
            break;
        }
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    return tracked;
}

VOID DevTrackClose(PDEVICE_EXTENSION Ext, PVOID FileObject)
{
    if (FileObject == nullptr) return;
    ULONG processId = 0;
    bool othersOpen = false;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    for (auto& open : Ext->openFiles) {
        if (open.file == FileObject) {
            processId = open.processId;
            open.file = nullptr;
            open.processId = 0;
        }
    }
    for (const auto& open : Ext->openFiles) othersOpen |= open.file != nullptr && open.processId == processId;
    KeReleaseSpinLock(&Ext->lock, irql);
    if (processId != 0 && !othersOpen) CloseProcess(Ext, processId);
}

// ---------------------------------------------------------------------------------------
// Process table requests.

ULONG IoctlDevCheckOwner(PDEVICE_EXTENSION Ext, PROCESS_REQUEST* Block)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const bool owner = Block->processId == Sender() && Block->processId == Ext->processIds[0];
    KeReleaseSpinLock(&Ext->lock, irql);
    Block->status = owner ? APIERR_SUCCESS : APIERR_PROCESS_TABLE;
    return 0;
}

ULONG IoctlDevResetProcess(PDEVICE_EXTENSION Ext, PROCESS_REQUEST* Block)
{
    if (Block->processId != Sender()) {
        Block->status = APIERR_PROCESS_TABLE;
        return 0;
    }
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    for (ULONG& id : Ext->processIds) {
        // A process the table drops keeps no counter-module slot, as at its close: its kept wait
        // is answered and what only it wanted stops. Within the same hold of `lock`, so that a
        // dropped process opening again at once keeps the slot its open finds.
        if (id != 0 && id != Block->processId && Ext->modelCode == kModelCounterModule) CntmForgetProcess(Ext, id);
        id = 0;
    }
    Ext->processIds[0] = Block->processId;
    Ext->processCount = 1;
    KeReleaseSpinLock(&Ext->lock, irql);
    Block->status = APIERR_SUCCESS;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Reset and idle check.

namespace {

// What the class-A reset's synchronised step is given and gives back.
struct ResetBoardAStep {
    PBOARD_A_CONTEXT board;
    USHORT failed;
    PVOID aiRing;   // the rings the object held: freed once the step is over
    PVOID aoRing;
};

// The board's units reset and the object initialised again in one step with the service
// routine, which reads the object on every interrupt of a unit still draining. The rings are
// only taken out of the object here: pool is not freed at interrupt level.
BOOLEAN ResetBoardASync(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    auto& step = *static_cast<ResetBoardAStep*>(ext->syncArg[0]);
    PBOARD_A_CONTEXT board = step.board;
    step.failed = BrdAResetBoard(board);
    if (step.failed != 0) return TRUE;
    step.aiRing = board->aiRingAllocated != 0 ? board->aiRing : nullptr;
    step.aoRing = board->aoRingAllocated != 0 ? board->aoRing : nullptr;
    BrdAInit(board, ext->modelCode, static_cast<USHORT>(ext->portBase0), ext->interruptLevel);
    return TRUE;
}

// The class-A reset: the demo timers end, the board's units are reset (model 6 also programs
// its converters; a time-out there gives 20160 and leaves the object as it was), then the
// object is initialised again and its rings freed. The status to report.
ULONG ResetBoardA(PDEVICE_EXTENSION Ext)
{
    if (Ext->modelCode == MODEL_DEMO && Ext->kernelObjectsReady) {
        KeCancelTimer(&Ext->aiTimer);
        KeCancelTimer(&Ext->aoTimer);
    }
    // The unit stops and its polling thread ends before the object is initialised again.
    AiClassAEndPolling(Ext, nullptr);
    ULONG status = APIERR_SUCCESS;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    PBOARD_A_CONTEXT board = Ext->boardA;
    if (board == nullptr) {
        status = APIERR_NO_BOARD_OBJECT;
    } else {
        ResetBoardAStep step{board, 0, nullptr, nullptr};
        Ext->syncArg[0] = &step;
        DevSynchronize(Ext, ResetBoardASync);
        if (step.failed != 0) status = APIERR_RESET_DEVICE;
        if (step.aiRing != nullptr) ExFreePoolWithTag(step.aiRing, BRDA_AI_RING_TAG);
        if (step.aoRing != nullptr) ExFreePoolWithTag(step.aoRing, BRDA_AO_RING_TAG);
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    return status;
}

}  // namespace

ULONG IoctlDevResetDevice(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (Block->processId != Sender()) {
        Block->status = APIERR_PROCESS_TABLE;
        return 0;
    }
    if (!IsClassB(Ext)) {
        Block->status = ResetBoardA(Ext);
        // Reset ends any error state, also where there was no object to reset.
        if (Block->status == APIERR_SUCCESS || Block->status == APIERR_NO_BOARD_OBJECT) DevClearErrorState(Ext);
        return 0;
    }

    // The whole reset runs in one hold of `lock`, so the object cannot go away between its steps.
    ULONG status = APIERR_SUCCESS;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    PBOARD_B_CONTEXT board = Ext->boardB;
    if (board == nullptr) {
        status = APIERR_NO_BOARD_OBJECT;
    } else {
        Ext->syncArg[0] = board;
        DevSynchronize(Ext, [](PVOID context) -> BOOLEAN {
            BrdBResetHardware(static_cast<PBOARD_B_CONTEXT>(static_cast<PDEVICE_EXTENSION>(context)->syncArg[0]));
            return TRUE;
        });
        if (BrdBIsAiTransferModeSupported(board, 0) == 1) {
            if (BmSetTransferMode(&Ext->bm, 1, 1) != BM_OK) {
                status = APIERR_RESET_DEVICE + 1;
            } else {
                Ext->aiBmActive = 0;
                Ext->aoBmActive = 0;
                const USHORT ai = BmWriteChannelCount(&Ext->bm, kBmAi, kBmChannelCount);
                const USHORT ao = BmWriteChannelCount(&Ext->bm, kBmAo, kBmChannelCount);
                if (ai == BM_BAD_ARGUMENT || ao == BM_BAD_ARGUMENT) status = APIERR_RESET_DEVICE + 2;
            }
        }
        if (status == APIERR_SUCCESS) {
            // The interrupt path moves AO ring samples to the board: the ring is cleared
            // synchronised with it, as every ring routine but allocation and freeing is.
            if (board->ao.aoDriverBufferMode == 1) {
                Ext->syncArg[0] = board;
                DevSynchronize(Ext, [](PVOID context) -> BOOLEAN {
                    BrdBClearAoBuffer(static_cast<PBOARD_B_CONTEXT>(static_cast<PDEVICE_EXTENSION>(context)->syncArg[0]));
                    return TRUE;
                });
            }
            BrdBFreeAiBuffer(board);
            BrdBFreeAoBuffer(board);
            const USHORT modelCode = Ext->modelCode;
            Ext->syncArg[0] = const_cast<USHORT*>(&modelCode);
            Ext->syncArg[1] = &Ext->portBase0;
            Ext->syncArg[2] = &Ext->portBase1;
            Ext->syncArg[3] = Ext->boardId;
            DevSynchronize(Ext, IoctlDevResetDeviceSync);
        }
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    // Reset ends any error state, also where there was no object to reset.
    if (status == APIERR_SUCCESS || status == APIERR_NO_BOARD_OBJECT) DevClearErrorState(Ext);
    if (status == APIERR_SUCCESS && Ext->modelCode == kModelCounterModule) {
        ULONG moduleStatus = 0;
        CntmReset(Ext, Block->processId, &moduleStatus);
        // The board was reset but the module left as it was: the caller learns so.
        status = moduleStatus;
    }
    Block->status = status;
    return 0;
}

ULONG IoctlDevCheckIdle(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    // Class B is always idle; class A is busy while its analog input runs.
    if (IsClassB(Ext)) {
        Block->status = APIERR_SUCCESS;
        return 0;
    }
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) { status = (BrdAGetAiStatus(board) & kRunning) != 0 ? APIERR_BUSY : APIERR_SUCCESS; });
    Block->status = status;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Raw ports, filter, routes.

namespace {

// Class A: one byte, always in the first port range; another width does nothing. The status.
ULONG PortIoClassA(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    const bool read = Block->setGet == 1;
    const bool served = Block->portWidth == 1 && (Block->setGet == 0 || read);
    NTSTATUS access = STATUS_SUCCESS;
    UCHAR value = static_cast<UCHAR>(Block->portValue);
    const ULONG length = Ext->portLength0;
    const bool present = DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) {
        if (!served) return;
        access = read ? BrdAReadPort(board, Block->portOffset, length, &value)
                      : BrdAWritePort(board, Block->portOffset, length, value);
    });
    if (!present) return APIERR_NO_BOARD_OBJECT;
    if (!NT_SUCCESS(access)) return APIERR_PORT_REFUSED;
    if (served && read) Block->portValue = value;
    return APIERR_SUCCESS;
}

// Class A: the filter and event-controller operations, on none of its models' lists.
ULONG ClassAOperation(PDEVICE_EXTENSION Ext, USHORT operation)
{
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) {
        if (BrdAIsFunctionSupported(board, operation) == 0) status = APIERR_NOT_SUPPORTED;
        else status = (BrdAGetAiStatus(board) & kRunning) != 0 ? APIERR_BUSY : APIERR_SUCCESS;
    });
    return status;
}

}  // namespace

ULONG IoctlDevPortIo(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    if (!IsClassB(Ext)) {
        Block->status = PortIoClassA(Ext, Block);
        return 0;
    }
    const ULONG width = Block->portWidth;
    const bool read = Block->setGet == 1;
    if ((width != 1 && width != 2 && width != 4) || (Block->setGet != 0 && !read)) {
        // No access of that form: nothing is touched.
        Block->status = DevWithBoardB(Ext, [](PBOARD_B_CONTEXT) {}) ? APIERR_SUCCESS : APIERR_NO_BOARD_OBJECT;
        return 0;
    }
    const REGB_PORT_RANGE range = Block->portRange == 0 ? REGB_PORT_RANGE{Ext->portBase0, Ext->portLength0}
                                                        : REGB_PORT_RANGE{Ext->portBase1, Ext->portLength1};
    NTSTATUS access = STATUS_SUCCESS;
    ULONG value = Block->portValue;
    const bool present = DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT) {
        access = read ? RegBRawRead(&range, Block->portOffset, width, &value)
                      : RegBRawWrite(&range, Block->portOffset, width, value);
    });
    if (!present) {
        Block->status = APIERR_NO_BOARD_OBJECT;
    } else if (!NT_SUCCESS(access)) {
        Block->status = APIERR_PORT_REFUSED;
    } else {
        if (read) Block->portValue = value;
        Block->status = APIERR_SUCCESS;
    }
    return 0;
}

ULONG IoctlDevControlFilter(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    const bool get = Block->setGet != 0;
    const auto target = static_cast<SHORT>(Block->filterTarget);
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (!IsClassB(Ext)) status = ClassAOperation(Ext, get ? kOpGetControlFilter : kOpSetControlFilter);
    if (IsClassB(Ext)) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            if (!BrdBIsFuncSupported(board, get ? kOpGetControlFilter : kOpSetControlFilter)) {
                status = APIERR_NOT_SUPPORTED;
            } else if (!BrdBIsFilterIndexValid(board, 0, target)) {
                status = get ? APIERR_CONTROL_FILTER + 10 : APIERR_CONTROL_FILTER;
            } else if (AnalogUnitRuns(board) || CounterOrTimerRuns(board)) {
                status = APIERR_BUSY;
            } else if (get) {
                Block->filterValue = BrdBGetFilter(board, 0, target);
                status = APIERR_SUCCESS;
            } else if (!BrdBIsFilterValueValid(board, Block->filterValue)) {
                status = APIERR_CONTROL_FILTER + 1;
            } else {
                BrdBSetFilter(board, 0, target, Block->filterValue);
                status = APIERR_SUCCESS;
            }
        });
    }
    Block->status = status;
    return 0;
}

ULONG IoctlEcuSignal(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    const bool get = Block->setGet != 0;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (!IsClassB(Ext)) status = ClassAOperation(Ext, get ? kOpGetEcuSignal : kOpSetEcuSignal);
    if (IsClassB(Ext)) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            if (!BrdBIsFuncSupported(board, get ? kOpGetEcuSignal : kOpSetEcuSignal)) {
                status = APIERR_NOT_SUPPORTED;
            } else if (AnalogUnitRuns(board) ||
                       (board->modelCodeCopy != kModelCounterModule && CounterOrTimerRuns(board))) {
                status = APIERR_BUSY;
            } else if (get) {
                if (BrdBIsEcuDestinationValid(board, Block->ecuDestination)) {
                    Block->ecuSource = BrdBGetEcuSource(board, Block->ecuDestination);
                    status = APIERR_SUCCESS;
                } else {
                    status = APIERR_ECU_BASE + 10;
                }
            } else {
                status = EcuSet(board, Block->ecuDestination, Block->ecuSource);
            }
        });
    }
    Block->status = status;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Information.

ULONG IoctlDevGetPortBases(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (IsClassB(Ext)) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            Block->ioBase0 = BrdBGetIoBase(board, 0);
            Block->ioBase1 = BrdBGetIoBase(board, 1);
            status = APIERR_SUCCESS;
        });
    } else {
        // The class-A board has one port range: ioBase1 is left as the caller sent it.
        DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) {
            Block->ioBase0 = BrdAGetPortBase(board);
            status = APIERR_SUCCESS;
        });
    }
    Block->status = status;
    return 0;
}

ULONG IoctlDevGetRevision(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    // The text is written from the start of revisionText; the decimal form of a large version
    // runs on into the fields behind it, inside the block.
    const auto out = reinterpret_cast<UCHAR*>(Block) + offsetof(DEV_REQUEST, revisionText);
    if (IsClassB(Ext) && Ext->modelCode == kModelHwVersion) {
        ULONG version = 0;
        if (!DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) { version = BrdBReadHwVersion(board); })) {
            Block->status = APIERR_NO_BOARD_OBJECT;
            return 0;
        }
        CHAR text[12];
        const ULONG length = FormatDecimal(static_cast<LONG>(version), text);
        RtlCopyMemory(out, text, length + 1);
    } else {
        RtlCopyMemory(out, Ext->boardId, sizeof Block->revisionText);
        out[sizeof Block->revisionText - 1] = 0;
    }
    Block->status = APIERR_SUCCESS;
    return 0;
}

ULONG IoctlDevGetPciConfigByte(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    if (Block->pciByteSelector > 1) {
        Block->status = APIERR_DEVICE_REVISION;
        return 0;
    }
    Block->pciByteValue = Ext->pciConfigByte[Block->pciByteSelector];
    Block->status = APIERR_SUCCESS;
    return 0;
}

ULONG IoctlDevGetModelInfo(PDEVICE_EXTENSION Ext, MODEL_INFO_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); !OpenableState(devError)) {
        Block->status = devError;
        return 0;
    }
    ULONG infoCode = 0;
    if (IsClassB(Ext)) {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        const bool made = Ext->boardB == nullptr;
        const ULONG status = made ? CreateBoardB(Ext) : APIERR_SUCCESS;
        // The object takes requests that set units running before any open: the service
        // routine must claim their interrupts, or a level line stays asserted with nobody to
        // lower it. The last close clears this again, with the object.
        if (made && status == APIERR_SUCCESS) SetDeviceOpen(Ext, 1);
        if (status == APIERR_SUCCESS) infoCode = BrdBGetDeviceInfoCode(Ext->boardB, Ext->modelCode);
        KeReleaseSpinLock(&Ext->lock, irql);
        if (status != APIERR_SUCCESS) {
            Block->status = status;
            return 0;
        }
    } else {
        infoCode = BrdAGetInfoCode(nullptr, Ext->modelCode);   // from the model code alone
    }
    Block->infoCode = infoCode;
    if (infoCode == 0) {
        Block->status = APIERR_NOT_SUPPORTED;
        return 0;
    }
    RtlCopyMemory(Block->modelText, Ext->description, sizeof Block->modelText);
    Block->modelText[std::size(Block->modelText) - 1] = 0;
    Block->status = APIERR_SUCCESS;
    return 0;
}

ULONG IoctlDevGetIdRegister(PDEVICE_EXTENSION Ext, ID_REGISTER_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); !OpenableState(devError)) {
        Block->status = devError;
        return 0;
    }
    // The identification dword needs no board object, only the board's ports: a device
    // without a first port range has none to read.
    const bool ports = Ext->portLength0 != 0;
    const auto base = static_cast<USHORT>(Ext->portBase0);
    if (!ports) Block->idValue = 0;
    else if (IsClassB(Ext)) Block->idValue = BrdBReadBoardInfo(nullptr, Ext->modelCode, base);
    else Block->idValue = BrdAReadInfoRegister(nullptr, Ext->modelCode, base);
    Block->status = APIERR_SUCCESS;
    return 0;
}
