// Handlers of the digital I/O requests and their blocks (the same layout for 32- and 64-bit
// callers). Each follows the common pattern: the error state, else the board routine under
// `lock` inside the synchronised call, its result into the block's status field.
#pragma once

#include "DeviceExtension2.h"

#include <cstddef>

#pragma pack(push, 4)

struct DIO_REQUEST2 {           // IOCTL2_DIO_INPUT_DI_BIT / _BYTE, _OUTPUT_DO_BIT / _BYTE
    SHORT number;               // bit or byte
    USHORT value;               // out for the inputs, in for the outputs
    ULONG status;
};

struct DIO_DIRECTION_REQUEST2 { // IOCTL2_DIO_SET_DIRECTION, _GET_DIRECTION
    ULONG direction;            // in for set, out for get
    ULONG status;
};

#pragma pack(pop)

static_assert(offsetof(DIO_REQUEST2, value) == 2 && offsetof(DIO_REQUEST2, status) == 4 && sizeof(DIO_REQUEST2) == 8);
static_assert(offsetof(DIO_DIRECTION_REQUEST2, status) == 4 && sizeof(DIO_DIRECTION_REQUEST2) == 8);
// The filter requests use FILTER_REQUEST2 of the control filter, with the signal -1.

NTSTATUS IoctlDioInputDiBit(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioInputDiByte(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioSetDiFilter(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioGetDiFilter(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioOutputDoBit(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioOutputDoByte(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioSetDirection(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDioGetDirection(PDEVICE_EXTENSION2 Ext, PVOID Block);
