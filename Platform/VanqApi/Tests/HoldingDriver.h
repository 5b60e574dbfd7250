// What the shared-host tests and their holding.sys driver module (HoldingDriver.cpp) share: its
// request codes and the entries of its log.
#pragma once

#include "Kernel/Wdm.h"

namespace holding {

inline constexpr ULONG kHoldWait = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kHoldRun = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kReadLog = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What a run writes into its reply when it completes.
inline constexpr ULONG kRunPattern = 0x600DF00D;

inline constexpr ULONG kLogCapacity = 64;
enum class Log : ULONG { Create = 1, WaitPended, WaitCancelled, RunPended, RunCompleted, Cleanup, Close, WaitCompleted };

}  // namespace holding
