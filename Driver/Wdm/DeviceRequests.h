// Device-level requests of vanq.sys: registering and unregistering processes (which create and
// free the board object), the owner check and process reset, device reset, idle check, raw
// port access, control filter, event-controller routing, port bases, revision, PCI bytes and
// the two device-information requests. Every handler writes its API status into the block and
// returns 0; the request itself succeeds.
//
// The board object lives from the first open (or, on class B, the first model-information
// request) to the close of the last process. It is created, re-initialised, taken away and
// used only holding `lock`: a request reads `boardB` and works with the object in one hold of
// the lock, so the last close can never free an object another request is using.
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"
#include "SyncCall.h"

#include <type_traits>

ULONG IoctlDevOpen(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevClose(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevCheckIdle(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevResetDevice(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevPortIo(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevControlFilter(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlEcuSignal(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevGetPortBases(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevGetRevision(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevGetPciConfigByte(PDEVICE_EXTENSION Ext, DEV_REQUEST* Block);
ULONG IoctlDevCheckOwner(PDEVICE_EXTENSION Ext, PROCESS_REQUEST* Block);
ULONG IoctlDevResetProcess(PDEVICE_EXTENSION Ext, PROCESS_REQUEST* Block);
ULONG IoctlDevGetModelInfo(PDEVICE_EXTENSION Ext, MODEL_INFO_REQUEST* Block);
ULONG IoctlDevGetIdRegister(PDEVICE_EXTENSION Ext, ID_REGISTER_REQUEST* Block);

// Synchronised routines of the close and the reset: deviceOpen from the byte syncArg[0] points
// to; BrdBInitialize with the model code, port bases and BoardID syncArg[0..3] point to.
BOOLEAN IoctlDevCloseSync(PVOID Context);
BOOLEAN IoctlDevResetDeviceSync(PVOID Context);

// Ends every process's use of the device, as the close of the last process does: the process
// table emptied, the ISR claims nothing any more, the demo timers are cancelled, each
// process's bus-master transfers end, the board object and its driver rings are freed and
// every pending event request completes. Removal calls it so that a device removed while
// processes still hold it leaves nothing behind.
VOID DevEndDeviceUse(PDEVICE_EXTENSION Ext);

// Ends the error state (open, reset, start), except while the device is in D3: its board has
// no power, and a run set going would hold its line with nobody to serve it. A device left in
// D3 by a resume whose power-up could not be requested keeps the state until a later power-up.
VOID DevClearErrorState(PDEVICE_EXTENSION Ext);

// Opens and closes of the device (IRP_MJ_CREATE, IRP_MJ_CLOSE) with their file object: the
// close of a process's last open ends the process's registration as its close request would
// (a process that ended, or closed its handle, without the close request). FALSE when every
// entry of the open table is taken: the open is refused, so that no handle goes untraced.
BOOLEAN DevTrackOpen(PDEVICE_EXTENSION Ext, PVOID FileObject);
VOID DevTrackClose(PDEVICE_EXTENSION Ext, PVOID FileObject);

// Runs Work(boardB) holding `lock`, synchronised with the device interrupt (directly where no
// interrupt is connected), when the class-B board object exists; false, with nothing run,
// when it does not. The object must not be used outside Work.
template <typename Work>
bool DevWithBoardB(PDEVICE_EXTENSION Ext, Work&& Routine)
{
    using WorkType = std::remove_reference_t<Work>;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const bool present = Ext->boardB != nullptr;
    if (present) {
        for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) Ext->syncArg[i] = nullptr;
        Ext->syncArg[0] = &Routine;
        DevSynchronize(Ext, [](PVOID context) -> BOOLEAN {
            const auto ext = static_cast<PDEVICE_EXTENSION>(context);
            (*static_cast<WorkType*>(ext->syncArg[0]))(ext->boardB);
            return TRUE;
        });
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    return present;
}

// The same for the class-A board object: Work(boardA) holding `lock`, synchronised with the
// device interrupt, when the object exists; false, with nothing run, when it does not.
template <typename Work>
bool DevWithBoardA(PDEVICE_EXTENSION Ext, Work&& Routine)
{
    using WorkType = std::remove_reference_t<Work>;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const bool present = Ext->boardA != nullptr;
    if (present) {
        for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) Ext->syncArg[i] = nullptr;
        Ext->syncArg[0] = &Routine;
        DevSynchronize(Ext, [](PVOID context) -> BOOLEAN {
            const auto ext = static_cast<PDEVICE_EXTENSION>(context);
            (*static_cast<WorkType*>(ext->syncArg[0]))(ext->boardA);
            return TRUE;
        });
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    return present;
}
