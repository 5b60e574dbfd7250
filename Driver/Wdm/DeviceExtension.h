// The per-device state of vanq.sys: the device extension of the functional device object
// that every part of the driver works in, and the device error state it carries.
#pragma once

#include "Kernel/Wdm.h"

#include "BusMaster.h"
#include "CntmTypes.h"
#include "ModelTable.h"

struct BOARD_A_CONTEXT;   // class-A board object
struct BOARD_B_CONTEXT;   // class-B board object

// Device error state (`initError`). Once set, every request that tests it returns it as its
// API status; open, reset and power-up decide when it is cleared.
inline constexpr ULONG DEVERR_NONE = 0;
inline constexpr ULONG DEVERR_NO_RESOURCES = 1;     // start: no resource lists on a model that needs them
inline constexpr ULONG DEVERR_NO_INTERRUPT = 2;     // start: interrupt missing or not connected
inline constexpr ULONG DEVERR_REGISTRY_WRITE = 3;   // AddDevice: a driver-key value could not be written
inline constexpr ULONG DEVERR_CONFIG_READ = 4;      // AddDevice: the PCI configuration read failed
inline constexpr ULONG DEVERR_POWERED_DOWN = 7;     // back in D0 after a power-down: the board lost its state

// Fixed limits of the device model.
inline constexpr ULONG DEV_MAX_PROCESSES = 16;
inline constexpr ULONG DEV_TIMER_CHANNELS = 2;
inline constexpr ULONG DEV_COUNTER_CHANNELS = 2;
inline constexpr ULONG DEV_SYNC_ARGS = 7;
inline constexpr ULONG DEV_MAX_OPEN_FILES = 64;     // opens whose process the close is traced to

// Model codes the frame treats specially (BOARD_CLASS_* and MODEL_UNKNOWN: ModelTable.h).
inline constexpr USHORT MODEL_DEMO = 10000;       // simulated device: no resources, no interrupt
inline constexpr USHORT MODEL_NETWORK = 11000;    // no resources, no device name, no DeviceList key

struct DEVICE_EXTENSION {
    WCHAR modelName[100];             // device description after its first blank

    // Counter-module area (model 38): display name of the bound module row, copies of the two
    // port ranges written at start, the board revision byte written at identification, then
    // the module's lock, context and per-process event slots.
    WCHAR cntmDisplayName[50];
    ULONG cntmPortBase;
    ULONG cntmPortLength;
    ULONG cntmPortBase2;
    ULONG cntmPortLength2;
    UCHAR cntmRevision;
    USHORT cntmOpenCount;             // module opens since the last CntmInitDevice
    KSPIN_LOCK cntmLock;              // module requests and every slot change outside the ISR
    CNTM_CONTEXT cntmContext;
    ULONG cntmPortCopy;               // base of the ISR's interrupt-status reads
    ULONG cntmError;                  // 20001 after a failed binding, until a module reset
    // The 16 event slots (about 2.6 MB) do not fit a device extension: allocated from nonpaged
    // pool when the module binds, freed when it is closed; null while unbound.
    CNTM_EVENT_SLOT* cntmSlots;

    PDEVICE_OBJECT pdo;               // physical device object given to AddDevice
    PDEVICE_OBJECT fdo;               // own functional device object
    PDEVICE_OBJECT lowerDevice;       // every forwarded request goes here
    UNICODE_STRING interfaceName;     // symbolic link of the device interface
    USHORT modelCode;                 // MODEL_UNKNOWN when the description matches no model
    USHORT boardClass;                // BOARD_CLASS_A, BOARD_CLASS_B or BOARD_CLASS_NONE
    ULONG portBase0;                  // board registers
    ULONG portBase1;                  // bus-master registers
    ULONG portLength0;
    ULONG portLength1;
    ULONG interruptLevel;             // after start: the raw (untranslated) values
    ULONG interruptVector;
    ULONG64 interruptAffinity;
    BM_CONTEXT bm;
    UCHAR started;
    UCHAR stopPending;
    UCHAR removed;
    UCHAR removePending;
    UCHAR interruptConnected;
    UCHAR deviceOpen;                 // the ISR claims nothing while 0
    UCHAR surpriseRemoved;
    BOARD_A_CONTEXT* boardA;          // null until the first open
    BOARD_B_CONTEXT* boardB;          // null until the first open or model-information request
    ULONG initError;                  // DEVERR_*; through DevInitError / DevSetInitError
    ULONG processIds[DEV_MAX_PROCESSES];   // 0 = free; the first entry is the owner
    USHORT processCount;
    PKINTERRUPT interruptObject;      // null when no interrupt is connected
    KDPC dpc;                         // queued by the ISR
    KSPIN_LOCK lock;                  // device lock
    KSPIN_LOCK threadLock;            // AI polling thread's arguments
    PVOID syncArg[DEV_SYNC_ARGS];     // synchronised routines' arguments, valid under `lock`
    PVOID threadSyncArg;              // polling thread's synchronised routine argument
    PIRP aiEventIrp;
    PIRP aoEventIrp;
    PIRP cntEventIrp[DEV_COUNTER_CHANNELS];
    PIRP tmEventIrp[DEV_TIMER_CHANNELS];
    volatile ULONG pendingEvents;     // event bits for the DPC (AI 0x1, AO 0x100, ...)
    KDPC aiTimerDpc;                  // demo AI timer's DPC
    KDPC aoTimerDpc;                  // demo AO timer's DPC
    KTIMER aiTimer;
    KTIMER aoTimer;
    volatile SHORT aiEventCountdown;  // class A
    volatile SHORT aoEventCountdown;  // class A
    USHORT aiThreadRunning;           // 1 while the AI polling thread runs
    USHORT aiBmActive;
    USHORT aoBmActive;
    KEVENT aiThreadDone;              // set when the AI polling thread ends
    KEVENT aiThreadWake;              // set by close, reset and removal: the polling thread ends without its cycle's wait
    UCHAR aiThreadEndAsked;           // under `lock`: the polling thread is to end at its next cycle, asked by a
                                      //   last close (1: a start of a process that opened since takes it over)
                                      //   or by a reset or removal (2)
    KEVENT aiThreadLeft;              // set when the polling thread ends, or a start takes it over from a last close
    CHAR boardId[10];                 // "0000"; on PCI boards "%02x" of configuration byte 0x41
    WCHAR deviceId[10];               // device instance number text
    UCHAR pciConfigByte[2];           // configuration bytes 0x42 and 0x44
    DEVICE_CAPABILITIES capabilities; // reported by the lower driver at AddDevice
    ULONG devicePowerState;           // DEVICE_POWER_STATE numbering; 0 until the first transition
    UCHAR waitWakeActive;             // 1 while a wait-wake request is outstanding below
    PIRP powerIrp;                    // system set-power request held for its device request
    WCHAR description[100];           // device description
    WCHAR deviceName[256];            // "RYN%03d"
    USHORT hardwarePresent;           // 1 from START_DEVICE until REMOVE or SURPRISE_REMOVAL
                                      //   (through DevHardwarePresent / DevSetHardwarePresent)

    // Frame bookkeeping beyond the fields above.
    UCHAR kernelObjectsReady;         // DPCs, locks, timers and aiThreadDone initialised (first start)
    // Held by the end of use of a last close and by the removal's, one at a time: the removal
    // releases the bus-master context and disconnects the interrupt that a close's end of use,
    // sent meanwhile by another thread, still works with. Initialised at AddDevice, signalled.
    KEVENT useEndGate;
    UCHAR bmInitialized;              // BmInitialize ran on `bm`: a BmRelease is owed before the next one
    // Units a start request configured that no event request has fired yet (valid under
    // `lock`): the event request fires only these, once, and a stop takes the mark back, so
    // that a wait never starts a unit nobody started or one a stop has ended. Cleared with
    // each new class-B object.
    UCHAR aiArmPending;
    UCHAR aoArmPending;
    // An AO start in user-buffer mode between its running test and its running mark, which
    // comes only once its channel runs (valid under `lock`): another start finds the unit
    // taken. Cleared with each new class-B object.
    UCHAR aoStarting;
    // A power-down is stopping the units (valid under `lock`): set before the first stop and
    // cleared in the hold that sets the error state, so that no start programs a unit in between.
    UCHAR powerDownPending;
    UCHAR cntArmPending[DEV_COUNTER_CHANNELS];
    UCHAR tmArmPending[DEV_TIMER_CHANNELS];
    // Each open of the device and the process that made it, so that the close of a process's
    // last open ends a registration the process never ended itself (valid under `lock`).
    struct {
        PVOID file;                   // the open's file object; null = free
        ULONG processId;
    } openFiles[DEV_MAX_OPEN_FILES];
};
typedef DEVICE_EXTENSION* PDEVICE_EXTENSION;

// The removal writes the flag while the service routine, still connected, reads it: both go
// through these, so neither sees a torn or stale value.
inline bool DevHardwarePresent(const DEVICE_EXTENSION* ext)
{
    return __atomic_load_n(&ext->hardwarePresent, __ATOMIC_ACQUIRE) != 0;
}

inline void DevSetHardwarePresent(PDEVICE_EXTENSION ext, bool present)
{
    __atomic_store_n(&ext->hardwarePresent, USHORT(present ? 1 : 0), __ATOMIC_RELEASE);
}

// Every request tests the error state while a power change, an open, a reset or a start may
// write it on another thread: both sides go through these, as with the hardware flag.
inline ULONG DevInitError(const DEVICE_EXTENSION* ext)
{
    return __atomic_load_n(&ext->initError, __ATOMIC_ACQUIRE);
}

inline void DevSetInitError(PDEVICE_EXTENSION ext, ULONG error)
{
    __atomic_store_n(&ext->initError, error, __ATOMIC_RELEASE);
}

// Under `lock`, in the hold that programs a unit: the error state a start answers with, or a
// power-down that has begun (DEVERR_POWERED_DOWN). The test before the hold does not do: a
// power-down and resume in between would leave the unit programmed on a board that lost power.
inline ULONG DevStartRefusal(const DEVICE_EXTENSION* ext)
{
    if (const ULONG error = DevInitError(ext); error != DEVERR_NONE) return error;
    return ext->powerDownPending != 0 ? DEVERR_POWERED_DOWN : DEVERR_NONE;
}

inline PDEVICE_EXTENSION DevExtension(PDEVICE_OBJECT deviceObject)
{
    return static_cast<PDEVICE_EXTENSION>(deviceObject->DeviceExtension);
}
