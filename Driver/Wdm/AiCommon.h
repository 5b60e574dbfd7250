// What the analog-input handlers of vanq.sys share: the request in hand, the API statuses
// every family uses, the pattern of a Set/Get code as a table row, and the way a synchronised
// routine finds its arguments. Only the Ai*.cpp handler files include this header.
#pragma once

#include "AiRequests.h"
#include "ApiStatus.h"
#include "BrdB.h"
#include "DeviceExtension.h"
#include "DeviceRequests.h"
#include "RequestBlocks.h"
#include "SyncCall.h"

inline constexpr ULONG AI_STATUS_OK = APIERR_SUCCESS;
inline constexpr ULONG AI_STATUS_NOT_SUPPORTED = APIERR_NOT_SUPPORTED;
inline constexpr ULONG AI_STATUS_BUSY = APIERR_BUSY;

namespace ai {

// One request: its device, the class-B board object and the converted block. Valid only
// inside the hold of `lock` in which the board object was found (DevWithBoardB).
struct Call {
    PDEVICE_EXTENSION ext;
    PBOARD_B_CONTEXT board;
    AI_REQUEST* block;
};

// A step of a handler: the API status it ends with (AI_STATUS_OK to go on or to finish).
using Step = ULONG (*)(const Call&);

inline constexpr USHORT kNoIndex = 0xFFFF;
enum Busy : UCHAR { kBusyNone = 0, kBusySet = 1, kBusyGet = 2, kBusyBoth = 3 };

// One Set/Get code: the capability index of each half (kNoIndex: not tested), which halves
// the running test refuses, whether only setGet 1 selects the get half (other non-zero values
// then take the set half), the checks made before the running test, and each half's steps.
struct SettingRow {
    USHORT setIndex;
    USHORT getIndex;
    UCHAR busy;
    bool getOnlyWhenOne;
    Step early;
    Step set;
    Step get;
};

// Runs Work(call) for the request in one hold of `lock`, synchronised with the device
// interrupt, and returns its status: the device error state when one is set, and
// APIERR_NO_BOARD_OBJECT when the device has no class-B board object (nothing runs then).
template <typename Work>
ULONG WithBoard(PDEVICE_EXTENSION Ext, AI_REQUEST* Block, Work&& Routine)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) return devError;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (Ext->boardClass != BOARD_CLASS_B) return status;
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) { status = Routine(Call{Ext, board, Block}); });
    return status;
}

// Runs a Set/Get code as its row says and writes the status; returns 0 for the dispatch.
ULONG RunSetting(const SettingRow& Row, PDEVICE_EXTENSION Ext, AI_REQUEST* Block);

inline bool Running(const Call& call) { return (BrdBGetAiStatus(call.board) & BRDB_AI_RUNNING) != 0; }
inline bool Supported(const Call& call, USHORT index) { return BrdBIsFuncSupported(call.board, index) != 0; }

}  // namespace ai
