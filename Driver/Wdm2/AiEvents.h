// Analog-input event settings: the event mask and the data-count and transfer-count thresholds,
// and their request handlers (rows of DeviceControl.cpp). The board routines run under `lock`,
// synchronised with the interrupt, and answer an API status code.
#pragma once

#include "DeviceExtension2.h"

inline constexpr LONG AI2ERR_EVENT_MASK = 21380;

// Set: a row without channels 20001; a non-zero mask sharing no bit with the row's allowed
// events 21380 (other bits stay in the stored mask when one allowed bit is there); running
// 20002. Get: the stored mask.
LONG Ai2SetEvent(BOARD_STATE2* Board, ULONG Mask);
LONG Ai2GetEvent(BOARD_STATE2* Board, PULONG Mask);
// Scans per data-count event: 20001, 20002 while running; loads the data-count comparator
// (0) with the channel count × (Times − 1), no range check.
LONG Ai2SetEventSamplingTimes(BOARD_STATE2* Board, LONG Times);
LONG Ai2GetEventSamplingTimes(BOARD_STATE2* Board, PLONG Times);
// Ai2SetEventTransferTimes (Units2.h): scans per transfer-count event; 20001 where the row does
// not offer it, 20002 while running; the port board also writes it to its bus-master channel 1
// count register when it lies in 1 to 0xFFFFFF (silently not otherwise).
LONG Ai2GetEventTransferTimes(BOARD_STATE2* Board, PLONG Times);

NTSTATUS IoctlAiSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block);
