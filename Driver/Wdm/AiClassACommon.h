// What the class-A analog-input handlers share: the request in hand on the class-A board
// object, the Set/Get row and its runner. Only the Ai*ClassA.cpp files include this header.
#pragma once

#include "AiClassA.h"
#include "ApiStatus.h"
#include "BrdA.h"
#include "DeviceRequests.h"

namespace ai_a {

inline constexpr ULONG kRunning = 0x1;

// One request on the class-A board object; valid only inside the hold of `lock` in which the
// object was found (DevWithBoardA).
struct Call {
    PDEVICE_EXTENSION ext;
    PBOARD_A_CONTEXT board;
    AI_REQUEST* block;
};

using Step = ULONG (*)(const Call&);

inline constexpr USHORT kNoIndex = 0xFFFF;
enum Busy : UCHAR { kBusyNone = 0, kBusySet = 1, kBusyGet = 2, kBusyBoth = 3 };

// One Set/Get code: the capability index of each half (kNoIndex: not tested), the halves the
// running test refuses, whether only setGet 1 selects the get half, and each half's steps.
struct SettingRow {
    USHORT setIndex;
    USHORT getIndex;
    UCHAR busy;
    bool getOnlyWhenOne;
    Step set;
    Step get;
};

// Runs Work(call) in one hold of `lock`, synchronised with the device interrupt (called
// directly where none is connected), and returns its status: the device error state when
// one is set, APIERR_NO_BOARD_OBJECT when the device has no class-A board object.
template <typename Work>
ULONG WithBoard(PDEVICE_EXTENSION Ext, AI_REQUEST* Block, Work&& Routine)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) return devError;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) { status = Routine(Call{Ext, board, Block}); });
    return status;
}

inline bool Running(const Call& call) { return (BrdAGetAiStatus(call.board) & kRunning) != 0; }
inline bool Supported(const Call& call, USHORT index) { return BrdAIsFunctionSupported(call.board, index) != 0; }

// Runs a Set/Get code as its row says and writes the status; returns 0 for the dispatch.
ULONG RunSetting(const SettingRow& Row, PDEVICE_EXTENSION Ext, AI_REQUEST* Block);

}  // namespace ai_a
