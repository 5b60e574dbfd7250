// Board identification and the board's frame: register access by the row's access method,
// the model selections, the start and stop hooks, the PCI Express initialisation with its two
// common buffers behind eight address windows, and the power hooks. Context: the start and
// stop hooks run at PASSIVE_LEVEL before any request reaches the board and after the last.
#pragma once

#include "DeviceExtension2.h"

// Where a PCI Express board's register block lies in its register window, and its ID words.
inline constexpr ULONG DEV2_REGISTER_BLOCK = 0xB000000;
inline constexpr ULONG DEV2_BLOCK_VENDOR_ID = 4;
inline constexpr ULONG DEV2_BLOCK_DEVICE_ID = 6;
inline constexpr ULONG DEV2_ADDRESS_WINDOWS = 8;
inline constexpr ULONG DEV2_ADDRESS_WINDOW_BYTES = 0x1000;
inline constexpr ULONG DEV2_ADDRESS_WINDOW_SIZING = 0xFFFFFFFD;
inline constexpr ULONG DEV2_INTERRUPT_PRESET = 0x0000FFFF;   // low 16 bits of interrupt control

// A register of the offset table, Width 1, 2 or 4 bytes, by the row's access method: port I/O
// (2) or a volatile memory access followed on writes by a full barrier (3); with any other
// method writes do nothing and reads give 0. Entries the row does not use read 0.
ULONG Dev2ReadRegister(const BOARD_STATE2* Board, ULONG Entry, ULONG Width);
VOID Dev2WriteRegister(const BOARD_STATE2* Board, ULONG Entry, ULONG Width, ULONG Value);

// An access of Width bytes at Address by access method Method (as Dev2ReadRegister does).
ULONG Dev2ReadAt(UCHAR Method, ULONG_PTR Address, ULONG Width);
VOID Dev2WriteAt(UCHAR Method, ULONG_PTR Address, ULONG Width, ULONG Value);
// The length of the register block a board decodes (memory boards; a port board's is its
// first port range).
inline constexpr ULONG DEV2_REGISTER_BLOCK_BYTES = 0x100;

// Model selection for the device's model text and Revision: 0, or -1 when an argument is
// missing, no row carries the text, or RegisterBase is 0 for a row other than the demo.
// The port variant zero-fills the board state first, the memory variant clears only
// `initialised` and `model` (and also fills the entries of window 1).
LONG Dev2InitBoardByModelPort(BOARD_STATE2* Board, PDEVICE_EXTENSION2 Ext, UCHAR Revision, ULONG_PTR RegisterBase,
                              PWCHAR RowModelName, PKINTERRUPT InterruptObject, PUCHAR InterruptEnabled);
LONG Dev2InitBoardByModelMemory(BOARD_STATE2* Board, PDEVICE_EXTENSION2 Ext, UCHAR Revision, ULONG_PTR RegisterBase,
                                PWCHAR RowModelName, PKINTERRUPT InterruptObject, PUCHAR InterruptEnabled);

// The start hook: identifies the board and sets it up; the outcome is in initError.
NTSTATUS Dev2StartHardware(PDEVICE_EXTENSION2 Ext, PDEVICE_OBJECT Pdo);
// PCI Express set-up: 0; 20001 for a bus kind other than a board's; STATUS_INSUFFICIENT_RESOURCES
// without a second window; 4 without a DMA adapter; 1 when a common buffer is refused.
ULONG Dev2InitPcieBoard(BOARD_STATE2* Board, PDEVICE_OBJECT Pdo);
// The stop hook: interrupt control cleared (unless the board has left the bus), the common
// buffers freed and the adapter put (PCI Express boards): 0; the port board's bus-master
// resources released: 20001; STATUS_INSUFFICIENT_RESOURCES without a row or second window;
// 20001 for another bus kind. Safe to call again: what it released it forgets.
NTSTATUS Dev2StopHardware(PDEVICE_EXTENSION2 Ext);
NTSTATUS Dev2StopBoardHardware(BOARD_STATE2* Board, BOOLEAN BoardPresent);
// Power hooks: up presets the interrupt control of a PCI Express board; down waits for a
// request inside the board gate or `lock`, then runs the unit stop sequence of every unit the
// row has (not on a board that has left the bus).
VOID Dev2OnPowerUp(PDEVICE_EXTENSION2 Ext);
VOID Dev2PresetInterruptControl(BOARD_STATE2* Board);
VOID Dev2OnPowerDown(PDEVICE_EXTENSION2 Ext);
// The unit stop sequence of every unit the row has, on a board still reachable; nothing
// otherwise. Each unit's interrupt sources are masked first, under the interrupt's spin lock,
// so that nothing of the unit holds the line once the interrupt entry stops serving the board.
// A request inside its locked section (`lock`) finishes first; with `AfterGate` one reaching
// the board in steps (inside the board gate) too. A removal does not wait for the gate: a timer
// wait may hold it for as long as its caller asked, and the retirement that follows ends it.
VOID Dev2StopBoardUnits(PDEVICE_EXTENSION2 Ext, bool AfterGate);

// The row's bus kind by pciDeviceId: 0, or -1 (initError then 1).
LONG Dev2GetBusKind(PDEVICE_EXTENSION2 Ext, PULONG BusKind);
// The PCI-configuration hooks: the row's fix-up and board-ID source by pciDeviceId; -1 and
// initError 1 for a device ID no row carries.
LONG Dev2OnQueryConfigFixup(PDEVICE_EXTENSION2 Ext, PUSHORT Fixup);
LONG Dev2OnQueryBoardIdSource(PDEVICE_EXTENSION2 Ext, PUCHAR Source);
