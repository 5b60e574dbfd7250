// The counter unit of the second driver: two channels (one on BRD-134) that count, load a
// preset on a comparison match when asked, and walk a list of preset values and a list of
// comparison values, one entry per match, at interrupt time. Board routines take the board
// state and the block's arguments and return an API status code; each runs under `lock` inside
// the synchronised call (the start's ready wait excepted: see Cnt2StartArm). The checks come
// in this order: a row without counters (20001), the channel (the routine's first code), a
// running channel for the setters (20002), a row that is not a memory row (20001).
#pragma once

#include "DeviceExtension2.h"

inline constexpr LONG APIERR2_CNT_MODE = 25000;
inline constexpr LONG APIERR2_CNT_CHANNEL = 25010;      // mode read, status, count, reset status
inline constexpr LONG APIERR2_CNT_PRESET_CHANNEL = 25020;
inline constexpr LONG APIERR2_CNT_PRESET_LIST = 25021;
inline constexpr LONG APIERR2_CNT_COMPARISON_CHANNEL = 25040;
inline constexpr LONG APIERR2_CNT_COMPARISON_LIST = 25041;
inline constexpr LONG APIERR2_CNT_SIGNAL_CHANNEL = 25060;
inline constexpr LONG APIERR2_CNT_SIGNAL = 25061;
inline constexpr LONG APIERR2_CNT_SIGNAL_GET = 25070;
inline constexpr LONG APIERR2_CNT_EVENT = 25080;
inline constexpr LONG APIERR2_CNT_EVENT_GET = 25090;
inline constexpr LONG APIERR2_CNT_FILTER_CHANNEL = 25120;
inline constexpr LONG APIERR2_CNT_FILTER_SIGNAL = 25123;
inline constexpr LONG APIERR2_CNT_START = 25140;
inline constexpr LONG APIERR2_CNT_STOP = 25160;
inline constexpr LONG APIERR2_CNT_PRESET = 25180;

// cntStatus bits.
inline constexpr ULONG CNT2_RUNNING = 0x1;
inline constexpr ULONG CNT2_MATCH = 0x10;              // also the event code CNT_EVENT_MATCH
inline constexpr ULONG CNT2_MATCH_AGAIN = 0x10000;     // CNT_EVENT_MATCH_AGAIN
inline constexpr ULONG CNT2_CARRY = 0x20000;           // CNT_EVENT_CARRY: the channel stopped
// cntComparisonMode bits.
inline constexpr USHORT CNT2_MODE_PRESET = 0x1;        // reload from the preset, walk the preset list
inline constexpr USHORT CNT2_MODE_COMPARISON = 0x2;    // walk the comparison list

// Commands of the counter/timer unit.
inline constexpr USHORT CMD2_SOFTWARE_PULSE = 0x0005;  // source 384
inline constexpr USHORT CMD2_AFTER_STOP = 0x0006;
inline constexpr USHORT CMD2_CT_START = 0x5001;        // data: channel bit
inline constexpr USHORT CMD2_CT_STOP = 0x5002;
inline constexpr USHORT CMD2_CT_CLOCK = 0x5003;        // channel, divider
inline constexpr USHORT CMD2_CT_ENABLE = 0x5004;       // enable bits, read then written
inline constexpr USHORT CMD2_CT_COUNT = 0x5005;        // channel, count
inline constexpr USHORT CMD2_CT_PRESET = 0x5006;       // channel, value
inline constexpr USHORT CMD2_CT_COMPARISON = 0x5007;   // channel, value
inline constexpr ULONG CNT2_FILTER_SELECTOR = 3;       // data of command 0x3002: the counter filter

inline constexpr ULONG REG2_COUNTER_READY = 14;        // 0x40: channel 0 started, 0x80: channel 1
inline constexpr ULONG CNT2_READY_CHANNEL0 = 0x40;

// Event-controller numbers of channel ch.
inline constexpr USHORT ECU2_CT_START = 128;           // + ch
inline constexpr USHORT ECU2_CT_PRESET_LOAD = 132;     // + ch
inline constexpr USHORT ECU2_CT_COUNT_INPUT = 134;     // + ch
inline constexpr USHORT ECU2_CT_CLOCK = 272;           // + ch (source)
inline constexpr USHORT ECU2_CT_MATCH = 288;           // + ch (source)
inline constexpr USHORT ECU2_SOFTWARE_PULSE = 384;

// Bits of the counter/timer interrupt register and the mask written to it.
inline constexpr ULONG CT2_INT_MATCH = 0x1;            // << ch; also the timer's interval
inline constexpr ULONG CT2_INT_CARRY = 0x100;          // << ch
inline constexpr ULONG CT2_INT_STOPPED = 0x10000;      // << ch

// The channel bit of the start, stop and enable commands: 1 for channel 0, 2 for channel 1.
inline ULONG Ct2ChannelBit(USHORT Channel) { return 1u << Channel; }
// One route of the event controller (command 3).
VOID Ct2Route(const BOARD_STATE2* Board, USHORT Destination, USHORT Source);
// Command, channel (32 bits), value (32 bits).
VOID Ct2Register(const BOARD_STATE2* Board, USHORT Command, USHORT Channel, ULONG Value);
// The count register of Channel: command 0x5005, the channel (16 or 32 bits), the count read.
ULONG Ct2ReadCount(const BOARD_STATE2* Board, USHORT Channel, ULONG ChannelWidth);
// The interrupt mask between commands 1 and 2: the mask the command register reads back
// (16 bits, so the upper half reads as 0), with Clear cleared and Set set, written as 32 bits.
VOID Ct2WriteMask(const BOARD_STATE2* Board, ULONG Clear, ULONG Set);

LONG Cnt2QueryChannels(BOARD_STATE2* Board, PSHORT Channels);
LONG Cnt2SetComparisonMode(BOARD_STATE2* Board, SHORT Channel, SHORT Mode);
LONG Cnt2GetComparisonMode(BOARD_STATE2* Board, SHORT Channel, PSHORT Mode);
// The lists: Values holds Count values already copied from the caller into driver memory, or
// is null when the caller's memory could not be read (then the list's code, 25021 or 25041, as
// for a count out of range; nothing stored).
LONG Cnt2SetPresetList(BOARD_STATE2* Board, SHORT Channel, ULONG Count, const ULONG* Values, SHORT Repeat);
LONG Cnt2SetComparisonList(BOARD_STATE2* Board, SHORT Channel, ULONG Count, const ULONG* Values, SHORT Repeat);
LONG Cnt2SetInputSignal(BOARD_STATE2* Board, SHORT Channel, SHORT Signal);
LONG Cnt2GetInputSignal(BOARD_STATE2* Board, SHORT Channel, PSHORT Signal);
LONG Cnt2SetEventMask(BOARD_STATE2* Board, SHORT Channel, ULONG Mask);
LONG Cnt2GetEventMask(BOARD_STATE2* Board, SHORT Channel, PULONG Mask);
LONG Cnt2SetFilter(BOARD_STATE2* Board, SHORT Channel, SHORT Signal, ULONGLONG Value);
LONG Cnt2GetFilter(BOARD_STATE2* Board, SHORT Channel, SHORT Signal, PULONGLONG Value);
// The start in three parts, so that no lock is held while the board makes the channel ready:
// Arm runs the checks, the mask, the preset and comparison registers, marks the channel
// running and writes command 0x5001; the caller then reads the ready bit (Cnt2IsReady) in
// short synchronised reads at PASSIVE_LEVEL, at most DEV2_READY_POLLS of them; Fire sends the
// start pulse once it is set. A channel whose bit never sets stays marked running (-16).
LONG Cnt2StartArm(BOARD_STATE2* Board, SHORT Channel);
bool Cnt2IsReady(const BOARD_STATE2* Board, USHORT Channel);
VOID Cnt2StartFire(BOARD_STATE2* Board, USHORT Channel);
// The stop request: the checks, then Cnt2Stop (Units2.h). The running bit stays until the
// channel-stopped interrupt.
LONG Cnt2StopChannel(BOARD_STATE2* Board, SHORT Channel);
LONG Cnt2Preset(BOARD_STATE2* Board, SHORT Channel, ULONG Value);
LONG Cnt2GetStatus(BOARD_STATE2* Board, SHORT Channel, PULONG Status);
LONG Cnt2GetCount(BOARD_STATE2* Board, SHORT Channel, PULONG Count);
LONG Cnt2ResetStatus(BOARD_STATE2* Board, SHORT Channel, ULONG Bits);

// The unit's start values after a board reset: every field 0 (lists emptied, modes 0).
VOID Cnt2SetStartValues(BOARD_STATE2* Board);
