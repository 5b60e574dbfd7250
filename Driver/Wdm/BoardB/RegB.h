// Class-B register layer of vanq.sys: every unit operation of a class-B board turned into
// I/O-port accesses.
//
// Every routine takes the board's model code and the port base of its register window 0,
// picks the register dialect of that model and performs a fixed sequence of port reads and
// writes. The layer keeps no state and takes no lock: callers run inside the routine
// synchronised with the device interrupt (or in the ISR), so that an index write and its data
// access are never interleaved with another access of the same board.
//
// A model code outside a routine's set (class-A codes included) is not an error: readers
// return 0 and touch no port, writers touch no port, the nonvolatile-memory routines return 0
// and leave their out word alone.
#pragma once

#include "Kernel/Wdm.h"

// ---------------------------------------------------------------------------------------
// Register dialects.
typedef enum _REGB_DIALECT {
    REGB_NONE = 0,      // not a class-B model
    REGB_DIRECT,        // every unit has its own fixed ports (10, 20, 21, 4000)
    REGB_COMMAND,       // one unit-command register, one data register, one index register
    REGB_WORD           // as REGB_COMMAND in 16-bit words (modular units 12000-12101)
} REGB_DIALECT;

// Unit codes: top nibble of a command dword, bits 12-15 of a command word, and the selector
// of a unit's interrupt register.
#define REGB_UNIT_AI      1
#define REGB_UNIT_AO      2
#define REGB_UNIT_SIGNAL  3
#define REGB_UNIT_OUTPUT  4
#define REGB_UNIT_COUNTER 5
#define REGB_UNIT_MEMORY  6
#define REGB_UNIT_EXT     7

// Unit commands common to all units.
#define REGB_CMD_RESET  0x00
#define REGB_CMD_START  0x01
#define REGB_CMD_STOP   0x02
#define REGB_CMD_EEPROM 0x21    // nonvolatile-memory access, AI and AO units only

// System commands the layer itself treats specially.
#define REGB_SYS_ECU_RESET      0
#define REGB_SYS_MASK_OPEN      1
#define REGB_SYS_MASK_CLOSE     2
#define REGB_SYS_ROUTE          3
#define REGB_SYS_SOFT_START     5
#define REGB_SYS_SOFT_STOP      6
#define REGB_SYS_AI_CONTROL     16
#define REGB_SYS_AO_CONTROL     17

// Status bits the layer tests (AI and AO status registers).
#define REGB_STATUS_EEPROM_BUSY 0x200

// Nonvolatile-memory access: status polls before giving up, and the time-out result.
#define REGB_BUSY_LIMIT       99999
#define REGB_EEPROM_OK        0
#define REGB_EEPROM_TIMEOUT   0xFFFF

// Which register dialect serves a model code (REGB_NONE for anything not class B).
REGB_DIALECT RegBGetDialect(USHORT modelCode);

// ---------------------------------------------------------------------------------------
// Unit control (no further arguments).
VOID RegBResetAi(USHORT modelCode, USHORT portBase);
VOID RegBStartAi(USHORT modelCode, USHORT portBase);
VOID RegBStopAi(USHORT modelCode, USHORT portBase);
VOID RegBResetAo(USHORT modelCode, USHORT portBase);
VOID RegBStartAo(USHORT modelCode, USHORT portBase);
VOID RegBStopAo(USHORT modelCode, USHORT portBase);
VOID RegBResetSignalUnit(USHORT modelCode, USHORT portBase);
VOID RegBResetOutputUnit(USHORT modelCode, USHORT portBase);
VOID RegBResetMemory(USHORT modelCode, USHORT portBase);
VOID RegBClearSystemCommand(USHORT modelCode, USHORT portBase);

// Unit commands with data: command number, then the data.
VOID RegBWriteAiCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value);
VOID RegBWriteAiCommand2(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b);
VOID RegBWriteAoCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value);
VOID RegBWriteAoCommand2(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b);
VOID RegBWriteCounterCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value);
VOID RegBWriteCounterCommand2(USHORT modelCode, USHORT portBase, ULONG command, ULONG a, ULONG b);
VOID RegBWriteSignalCommand(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b);
VOID RegBWriteOutputCommand(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b);
VOID RegBWriteMemoryCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value);   // no data for 7, 8
VOID RegBWriteMemoryCommand2(USHORT modelCode, USHORT portBase, ULONG command, ULONG a, ULONG b);
VOID RegBWriteMemoryCommand2W(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b);
VOID RegBWriteSystemCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value);   // no data for 1, 2, 5-8
VOID RegBWriteSystemCommand2(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b);

// Unit reads by index.
ULONG RegBReadCounter(USHORT modelCode, USHORT portBase, ULONG index, ULONG value);
ULONG RegBReadMemory(USHORT modelCode, USHORT portBase, ULONG index);

// Status registers.
ULONG RegBReadAiStatus(USHORT modelCode, USHORT portBase);
ULONG RegBReadAoStatus(USHORT modelCode, USHORT portBase);
ULONG RegBReadCounterRunStatus(USHORT modelCode, USHORT portBase);
ULONG RegBReadBoardIntStatus(USHORT modelCode, USHORT portBase);
ULONG RegBReadIntGroupStatus(USHORT modelCode, USHORT portBase);

// Unit interrupt registers: a read returns the status; a write acknowledges the written bits
// (or, between system commands 1 and 2, loads the unit's interrupt mask).
ULONG RegBReadAiIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteAiIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadAoIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteAoIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadSignalIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteSignalIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadOutputIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteOutputIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadCounterIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteCounterIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadMemoryIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteMemoryIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadExtIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteExtIntStatus(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegBReadAuxIntStatus(USHORT modelCode, USHORT portBase);
VOID RegBWriteAuxMask(USHORT modelCode, USHORT portBase, ULONG value);

// Data ports and lines.
ULONG RegBReadAiData(USHORT modelCode, USHORT portBase);
// `count` words of the AI data port read as one string, each zero-extended (0 where the model
// has no AI unit): the same reads as `count` RegBReadAiData calls.
VOID RegBReadAiDataString(USHORT modelCode, USHORT portBase, ULONG count, PULONG samples);
VOID RegBWriteAoData(USHORT modelCode, USHORT portBase, USHORT value);
ULONG RegBReadDi(USHORT modelCode, USHORT portBase);
VOID RegBWriteDo(USHORT modelCode, USHORT portBase, ULONG value);
VOID RegBWriteSignalEnable(USHORT modelCode, USHORT portBase, ULONG value);
VOID RegBWriteExtOutput(USHORT modelCode, USHORT portBase, ULONG value);

// Nonvolatile memory (EEPROM) of the AI and AO units: REGB_EEPROM_OK, or REGB_EEPROM_TIMEOUT
// when the busy bit never cleared (a read then leaves *value unchanged).
USHORT RegBReadAiEeprom(USHORT modelCode, USHORT portBase, USHORT address, PUSHORT value);
USHORT RegBWriteAiEeprom(USHORT modelCode, USHORT portBase, USHORT address, USHORT value);
USHORT RegBReadAoEeprom(USHORT modelCode, USHORT portBase, USHORT address, PUSHORT value);
USHORT RegBWriteAoEeprom(USHORT modelCode, USHORT portBase, USHORT address, USHORT value);

// Stall used by the modular units' wake-up sequence: passes straight to
// KeStallExecutionProcessor.
VOID DevStallMicroseconds(ULONG microseconds);

// ---------------------------------------------------------------------------------------
// Primitive port routines: the argument is the full port address (taken modulo 65536). For
// the board object's own fixed registers (identification dword, counter-module status).
ULONG RegBInDword(ULONG port);
ULONG RegBInWord(ULONG port);
VOID RegBOutDword(ULONG port, ULONG value);
VOID RegBOutWord(ULONG port, USHORT value);

// Raw access on behalf of a caller (the port-I/O request): the offset comes from outside the
// driver, so the access is made only when all of its bytes lie inside the device's port
// range. Width is 1, 2 or 4 bytes.
typedef struct _REGB_PORT_RANGE {
    ULONG base;         // first port of the range
    ULONG length;       // bytes; 0 for a range the device does not have
} REGB_PORT_RANGE, *PREGB_PORT_RANGE;

// STATUS_SUCCESS, STATUS_INVALID_PARAMETER (width not 1, 2 or 4, or no value pointer), or
// STATUS_ACCESS_DENIED (the access would leave the range or the 16-bit port space); a refused
// access touches no port and leaves *value unchanged.
NTSTATUS RegBRawRead(const REGB_PORT_RANGE* range, ULONG offset, ULONG width, PULONG value);
NTSTATUS RegBRawWrite(const REGB_PORT_RANGE* range, ULONG offset, ULONG width, ULONG value);
