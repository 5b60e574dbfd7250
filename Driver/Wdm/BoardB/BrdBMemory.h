// Memory-unit block of the class-B board object: the shadows of the sample memory / FIFO
// controller (register unit 6) that the analog input and the analog output share. It follows
// the object's core and comes before the AI block.
#pragma once

#include "Kernel/Wdm.h"

// Memory event slots of the AI side (slot 0 FIFO, slot 1 ring; 2 and 3 reserved).
inline constexpr ULONG BRDB_MEMORY_EVENT_SLOTS = 4;

// Internal transfer modes (the API's value is the inverse): index of the supported flags too.
inline constexpr USHORT BRDB_TRANSFER_USER_BUFFER = 0;     // bus master into the caller's buffer
inline constexpr USHORT BRDB_TRANSFER_DEVICE_BUFFER = 1;   // board memory (or FIFO and driver ring)
inline constexpr USHORT BRDB_TRANSFER_POLLED = 2;          // set for the duration of a polled conversion

struct BOARD_B_MEMORY {
    USHORT aiTransferMode;                 // shadow of memory command 1 (BRDB_TRANSFER_*)
    USHORT aiMemoryType;                   // shadow of memory command 9: 0 FIFO, 1 ring
    USHORT aiTransferModeAux;              // second value of the transfer-mode request; 1 on model 30 at start
    USHORT aiTransferModeSupported[2];     // per internal mode; [0] also says "bus-master capable"
    USHORT aoTransferMode;                 // shadow of memory command 2
    USHORT aoMemoryType;                   // shadow of memory command 10
    USHORT aoTransferModeSupported[2];     // per internal mode; [0] also says "AO bus-master capable"
    USHORT aiMemoryEventMode[BRDB_MEMORY_EVENT_SLOTS];    // shadows of memory command 16
    ULONG aiMemoryEventCount[BRDB_MEMORY_EVENT_SLOTS];    // shadows of memory command 17
    ULONG aiAttachedData;                  // flags at bits 0, 8, 16, 24, 25; shadow of memory command 21
    ULONG aoAttachedData;                  // bit 0 the flag, bit 2 the second flag; shadow of memory command 37
    ULONG aoRingStart;                     // start of the output data in a ring-type memory (memory command 36)
    ULONG aiMemorySize;                    // samples
    ULONG aoMemorySize;                    // samples
    ULONG aoWrittenCount;                  // samples the caller wrote into the AO memory since its last reset
};

struct BOARD_B_CONTEXT;

// Memory-unit setters: each stores its shadow (where it has one) and writes its memory
// command. Transfer modes and memory types are written first and stored after.
VOID BrdBSetAiTransferMode(BOARD_B_CONTEXT* Board, USHORT Mode);          // memory command 1
VOID BrdBSetAiMemoryType(BOARD_B_CONTEXT* Board, USHORT Type);            // memory command 9
VOID BrdBSetAoTransferMode(BOARD_B_CONTEXT* Board, USHORT Mode);          // memory command 2
VOID BrdBSetAoMemoryType(BOARD_B_CONTEXT* Board, USHORT Type);            // memory command 10
// AI memory event slot 0-3: mode (memory command 16, two words) and count (memory command 17,
// slot and count - 1 as two dwords; a count of 0 writes the AI memory size - 1). A slot above
// 3 is written to the board but not kept.
VOID BrdBSetAiMemoryEventMode(BOARD_B_CONTEXT* Board, USHORT Slot, USHORT Mode);
VOID BrdBSetAiMemoryEventCount(BOARD_B_CONTEXT* Board, USHORT Slot, ULONG Count);
// Attached data: AI flags at bits 0, 8, 16, 24 and 25 (memory command 21); AO a + 4 x b
// (memory command 37).
VOID BrdBSetAiAttachedData(BOARD_B_CONTEXT* Board, USHORT A, USHORT B, USHORT C, USHORT D, USHORT E);
VOID BrdBSetAoAttachedData(BOARD_B_CONTEXT* Board, USHORT A, USHORT B);
// AO memory event slot: mode (memory command 32, two words) and count (memory command 33,
// slot and count + 1 as two dwords); nothing is kept.
VOID BrdBSetAoMemoryEventMode(BOARD_B_CONTEXT* Board, USHORT Slot, USHORT Mode);
VOID BrdBSetAoMemoryEventCount(BOARD_B_CONTEXT* Board, USHORT Slot, ULONG Count);
// Start of the output data in a ring-type AO memory (memory command 36).
VOID BrdBSetAoMemoryStart(BOARD_B_CONTEXT* Board, ULONG Offset);
