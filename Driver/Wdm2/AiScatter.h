// BRD-120's analog input: the board writes the samples into the caller's buffer by its own
// input engine, following descriptors the driver builds at interrupt time over the list of the
// held buffer's pieces (each at most 4096 bytes, none across a 4 KB boundary), through its
// address windows. The held buffer is mapped through map registers from the set-up until the
// transfer's end, which flushes the board's data into it before its request completes.
#pragma once

#include "DeviceExtension2.h"

inline constexpr ULONG AI2_SG_ROOM = 1'048'576;           // entries of a list (12 MiB)
inline constexpr ULONG AI2_SCATTER_GRANULARITY = 512;     // samples per data-ready move
inline constexpr ULONG AI2_SCATTER_RING = 8192;           // board memory ring in 16-bit units

// Map registers for the held request's buffer (waited for: PASSIVE_LEVEL, holding the board
// gate, not `lock`), then the list over it. Nothing without a held request; a request that went
// meanwhile gives its registers back. A list that does not cover the buffer is not kept, so a
// start answers 21461.
VOID Ai2PrepareScatterList(PDEVICE_EXTENSION2 Ext);
// The list (Ai2.h): 0; 1 or 2 from the pool (no room: 2); 6 when the pieces pass the room or
// fall short of aiUserBufferSize words, or the buffer starts at an odd address. The list ends
// where those words end. Under `lock` and aiTransferLock, with the map registers held.
// The transfer's end (Release) or its request's cancellation: the board's data flushed into the
// pages while they are still the request's; at the end the map registers are freed too.
// Under aiTransferLock.
VOID Ai2EndScatterMapping(BOARD_STATE2* Board, bool Release);

// Interrupt time. Descriptors for N samples from the next piece of the list: 1 when written
// (*Programmed: the samples they move), 0 when none (an overflow, the list's end, no room). The
// last descriptor written always ends the chain, also when the step stops short of N.
ULONG Ai2BuildInputDescriptors(BOARD_STATE2* Board, ULONG N, PULONG Programmed, PUCHAR RequestDpc);
// The transfer accounting from the board's transfer count; Correction applies the end's
// remainder (the last programmed count modulo 4). Extra: samples the processor moved itself at
// the end (the single last sample), written to the transfer size register and counted.
VOID Ai2ScatterAccounting(BOARD_STATE2* Board, PUCHAR RequestDpc, bool Correction = false, ULONG Extra = 0);
// The engine's idle wait (no error on time-out).
VOID Ai2WaitInputEngine(const BOARD_STATE2* Board);
