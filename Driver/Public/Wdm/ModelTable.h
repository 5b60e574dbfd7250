// Model identification of vanq.sys: the model code from the device description, the board
// class and bus-master rules by model code, and the bus kind from the hardware ID.
#pragma once

#include "Base/Types.h"

// Board classes (`boardClass`).
inline constexpr USHORT BOARD_CLASS_A = 0;
inline constexpr USHORT BOARD_CLASS_B = 1;
inline constexpr USHORT BOARD_CLASS_NONE = 0xFFFF;

// Model code of a description that matches no row.
inline constexpr USHORT MODEL_UNKNOWN = 0xFFFF;

// Bus kinds written as DeviceType.
inline constexpr ULONG BUS_KIND_ISA = 0;
inline constexpr ULONG BUS_KIND_PCI = 1;
inline constexpr ULONG BUS_KIND_PCMCIA = 2;
inline constexpr ULONG BUS_KIND_USB = 3;
inline constexpr ULONG BUS_KIND_DEMO = 5;
inline constexpr ULONG BUS_KIND_UNKNOWN = 0xFFFFFFFF;

struct MODEL_TABLE_ROW {
    PCWSTR text;        // beginning of the device description
    USHORT modelCode;
};
inline constexpr ULONG MODEL_TABLE_ROWS = 77;
extern const MODEL_TABLE_ROW g_ModelTable[MODEL_TABLE_ROWS];

// Model code of the first row whose text begins Description; 0xFFFF when none.
USHORT DevModelFromDescription(PCWSTR Description);
// 0 (class A), 1 (class B) or 0xFFFF (none).
USHORT DevBoardClassFromModel(USHORT ModelCode);
// 1 for the bus-master models, else 0.
USHORT BmIsBusMasterModel(USHORT ModelCode);
// Bus kind from the prefix of the first hardware ID.
ULONG DevBusKindFromHardwareId(PCWSTR HardwareId);
