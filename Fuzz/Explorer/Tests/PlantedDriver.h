// planted.sys, linked into the explorer's tests: one slot two callers may take. Its take
// request checks the slot in one hold of its lock and takes it in another (the fault the
// explorer must find); its twin checks and takes in one hold. A give-back frees the slot.
#pragma once

#include "Kernel/Wdm.h"

#include <string_view>

namespace planted {

inline constexpr ULONG kTakeFunction = 0xF70;         // check, release, take: the planted fault
inline constexpr ULONG kTakeInOneHoldFunction = 0xF71;
inline constexpr ULONG kGiveBackFunction = 0xF72;

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

inline constexpr std::string_view kDeviceList = R"(
[device]
driver      = planted.sys
description = RYN Planted Device
hardware-id = test\RYN_PLANTED
)";

}  // namespace planted
