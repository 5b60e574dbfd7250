// The common steps of the analog-output requests: the device's error state, the board class,
// the capability index of the operation's half and the running test, then the request's own
// work on the class-B board object, all in one hold of `lock` synchronised with the device
// interrupt (DevWithBoardB). A class-A device's requests go to the class-A handlers of
// AoClassA.cpp through the dispatch; should one reach these steps (a table of other
// handlers), it is answered as a board without its class-B object, or with 20001 where no
// class-A model lists the code's operations.
#pragma once

#include "ApiStatus.h"
#include "BoardB/BrdB.h"
#include "DeviceRequests.h"

namespace ao_request {

// What a class-A device's request is answered should it reach these steps: a code whose
// operations some class-A model lists gets the status of a board without its class-B object;
// one no class-A model lists gets 20001.
enum class ClassA { Listed, NotListed };

// Which halves of a setting refuse while the unit runs.
enum Busy : UCHAR { kBusyNone = 0, kBusySet = 1, kBusyGet = 2, kBusyBoth = 3 };

// The common steps of an AO request: error state, board class, capability index,
// running test; then Work(board), which gives the status. An operation index of 0 is not
// tested.
template <typename Work>
inline VOID AoRequest(PDEVICE_EXTENSION ext, AO_REQUEST* block, USHORT operation, bool busy, ClassA classA, Work&& work)
{
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) {
        block->status = devError;
        return;
    }
    if (ext->boardClass != BOARD_CLASS_B) {
        block->status = classA == ClassA::NotListed ? APIERR_NOT_SUPPORTED : APIERR_NO_BOARD_OBJECT;
        return;
    }
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(ext, [&](PBOARD_B_CONTEXT board) {
        if (operation != 0 && !BrdBIsFuncSupported(board, operation)) {
            status = APIERR_NOT_SUPPORTED;
        } else if (busy && (BrdBGetAoStatus(board) & BRDB_AO_RUNNING) != 0) {
            status = APIERR_BUSY;
        } else {
            status = work(board);
        }
    });
    block->status = status;
}

// A set/get pair: the set index, the get index one above it.
template <typename Work>
inline VOID AoPair(PDEVICE_EXTENSION ext, AO_REQUEST* block, USHORT setIndex, UCHAR busy, ClassA classA, Work&& work)
{
    const bool get = block->setGet != 0;
    AoRequest(ext, block, USHORT(get ? setIndex + 1 : setIndex), (busy & (get ? kBusyGet : kBusySet)) != 0, classA,
              [&](PBOARD_B_CONTEXT board) { return work(board, get); });
}

// Samples per channel the unit has put out in this run: from the board memory's counts and
// pointers, or from the driver ring's read position less what the board still holds.
// Synchronised with the interrupt.
ULONG IoctlAoGetSamplingCountSync(PBOARD_B_CONTEXT board);

// Samples per channel the unit holds, in the board memory and in the driver ring ahead of it.
// Synchronised with the interrupt.
ULONG IoctlAoSamplingDataSync(PBOARD_B_CONTEXT board);

}  // namespace ao_request
