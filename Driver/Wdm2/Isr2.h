// The interrupt service's parts (the body Isr2ServiceInterrupt is declared in Units2.h): one
// handler per unit, each reading its unit's interrupt register once and recording the events
// its bits ask for, and the transfer interrupt of the PCI Express boards. Context: device IRQL
// under the interrupt spin lock. Each returns 0, or 20001 when the row has no such unit (the
// result is not used); *RequestDpc becomes 1 when an event was recorded or a wait is to end.
#pragma once

#include "DeviceExtension2.h"

// Register-offset table entries of the interrupt path.
inline constexpr ULONG REG2_BOARD_INTERRUPT = 23;        // 16-bit: 0x1 AI, 0x2 AO, 0x10 counter/timer
inline constexpr ULONG REG2_TRANSFER_INTERRUPT = 73;     // PCI Express: bit 0, written back to acknowledge
inline constexpr ULONG ISR2_UNIT_AI = 0x1;
inline constexpr ULONG ISR2_UNIT_AO = 0x2;
inline constexpr ULONG ISR2_UNIT_CT = 0x10;
inline constexpr ULONG ISR2_TRANSFER = 0x1;

// Bits of the analog-input interrupt register.
inline constexpr ULONG AI2_INT_START_TRIGGER = 1u << 0;
inline constexpr ULONG AI2_INT_STOP_TRIGGER = 1u << 1;
inline constexpr ULONG AI2_INT_REPEAT_END = 1u << 4;
inline constexpr ULONG AI2_INT_END = 1u << 5;
inline constexpr ULONG AI2_INT_ERROR3 = 1u << 15;
inline constexpr ULONG AI2_INT_ERROR = 1u << 16;
inline constexpr ULONG AI2_INT_OVERFLOW = 1u << 24;
inline constexpr ULONG AI2_INT_DATA_COUNT = 1u << 25;
inline constexpr ULONG AI2_INT_DATA_READY = 1u << 26;

ULONG Isr2ServiceAi(BOARD_STATE2* Board, PUCHAR RequestDpc);
// Analog output: the unit's events, refills from the caller's buffer, end and repetition end.
ULONG Isr2ServiceAo(BOARD_STATE2* Board, PUCHAR RequestDpc);
// Counter and timer (Isr2CounterTimer.cpp): one read of the counter/timer interrupt register;
// matches record the timer's interval and the counter's match events and walk its lists,
// carries record the carry once and stop the channel, stopped sources end the running bit.
ULONG Isr2ServiceCounterTimer(BOARD_STATE2* Board, PUCHAR RequestDpc);
// The transfer interrupt (memory rows): Transfer written back, then the input accounting.
ULONG Isr2ServiceTransfer(BOARD_STATE2* Board, ULONG Transfer, PUCHAR RequestDpc);
