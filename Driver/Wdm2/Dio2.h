// The digital I/O unit of the second driver: one input bit or byte, one output bit or byte
// (read-modify-write of the whole 16-bit output register), the input filter and, on the
// 32-channel boards, the direction of the shared lines. Board routines take the board state and
// return an API status code; they run under `lock` inside the synchronised call, which is what
// makes an output's read-modify-write atomic against other requests and the interrupt service.
#pragma once

#include "DeviceExtension2.h"

inline constexpr LONG APIERR2_DI_BIT = 24000;
inline constexpr LONG APIERR2_DI_BYTE = 24010;
inline constexpr LONG APIERR2_DO_BIT = 24020;
inline constexpr LONG APIERR2_DO_BYTE = 24030;
inline constexpr LONG APIERR2_DI_FILTER_SIGNAL = 24040;
inline constexpr LONG APIERR2_DI_FILTER_VALUE = 24041;
inline constexpr LONG APIERR2_DI_FILTER_SIGNAL_GET = 24050;
inline constexpr LONG APIERR2_DI_FILTER_CODE_GET = 24051;
inline constexpr LONG APIERR2_DIO_DIRECTION = 24060;
inline constexpr LONG APIERR2_DIO_SPLIT = 24062;

inline constexpr SHORT DIO2_FILTER_SIGNAL = -1;     // the one signal of the input filter

inline constexpr USHORT CMD2_DO_DIRECTION = 0x4004;
inline constexpr USHORT CMD2_DIO_SPLIT = 0xF000;    // data (32-bit): 1 while the lines are halved
inline constexpr ULONG DIO2_FILTER_SELECTOR = 0;    // data of command 0x3002: the input filter

inline constexpr ULONG REG2_DI_INPUT = 9;           // 16-bit input register
inline constexpr ULONG REG2_DO_OUTPUT = 11;         // 16-bit output register

LONG Dio2InputBit(BOARD_STATE2* Board, SHORT Bit, PUSHORT Value);
LONG Dio2InputByte(BOARD_STATE2* Board, SHORT Byte, PUSHORT Value);
// Only bit 0 of Value (a bit) or its low byte (a byte) reaches the register: a wider value
// would change other lines. In split mode a bit or byte that falls outside the output byte is
// refused (24020, 24030) rather than written nowhere or onto another byte's lines.
LONG Dio2OutputBit(BOARD_STATE2* Board, SHORT Bit, USHORT Value);
LONG Dio2OutputByte(BOARD_STATE2* Board, SHORT Byte, USHORT Value);
LONG Dio2SetFilter(BOARD_STATE2* Board, SHORT Signal, ULONGLONG Value);
LONG Dio2GetFilter(BOARD_STATE2* Board, SHORT Signal, PULONGLONG Value);
LONG Dio2SetDirection(BOARD_STATE2* Board, ULONG Direction);
LONG Dio2GetDirection(BOARD_STATE2* Board, PULONG Direction);

// The unit's start values after a board reset: direction 0, split mode from the row.
VOID Dio2SetStartValues(BOARD_STATE2* Board);
