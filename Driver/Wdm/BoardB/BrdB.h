// Class-B board object of vanq.sys: one BOARD_B_CONTEXT per class-B board, holding the port
// bases, the model code, the model's capability table, the interrupt masks, the event-
// controller route table and the state of every unit.
//
// The object is the core below followed by the unit blocks, each declared in its own header:
// memory unit (BrdBMemory.h), analog input (BrdBAi.h), analog output (BrdBAo.h), counters
// (BrdBCounter.h), timers (BrdBTimer.h), digital I/O, signal lines and filters (BrdBDio.h).
//
// Every method takes the object first and reaches the hardware through the class-B register
// layer (RegB.h) with the object's model code and first port base, or, where said, by direct
// port access. A routine handles the model codes it names and does nothing (returns 0, leaves
// the object unchanged) for any other code. The object has no lock and its methods take none
// and never sleep: callers run them inside the routine synchronised with the device interrupt
// (or in the ISR), under the device lock.
#pragma once

#include "Kernel/Wdm.h"

#include "BrdBAi.h"
#include "BrdBAo.h"
#include "BrdBCounter.h"
#include "BrdBDio.h"
#include "BrdBMemory.h"
#include "BrdBTimer.h"

inline constexpr ULONG BRDB_POOL_TAG = 0x494E4930;     // "0INI" in memory order
inline constexpr ULONG BRDB_OPERATIONS = 1000;         // capability entries, API operation 0-999
inline constexpr ULONG BRDB_ECU_DESTINATIONS = 216;    // event-controller destinations 0-215
inline constexpr ULONG BRDB_ECU_SOURCES = 466;         // event-controller sources 0-465
inline constexpr ULONG BRDB_BOARD_ID_CHARS = 10;       // BoardID text with its NUL

struct BOARD_B_CONTEXT {
    USHORT ioBase0;                        // register window 0: every unit register
    USHORT ioBase1;                        // register window 1: bus-master controller
    CHAR boardIdCopy[BRDB_BOARD_ID_CHARS]; // "0000" marks the old revision of 11, 12, 4001, 505
    USHORT funcSupported[BRDB_OPERATIONS]; // 1 supported, 0 not, per API operation number
    USHORT convTimedOut;                   // 1 when the latest polled conversion gave up
    USHORT modelCodeCopy;
    USHORT extSignalLines;                 // 1 on 10, 20, 21, 30, 38
    ULONG memIntMask;                      // interrupt enable masks, common bit layout
    ULONG cntIntMask;
    ULONG outIntMask;
    ULONG sigIntMask;
    ULONG aoIntMask;
    ULONG aiIntMask;
    ULONG auxIntMask;
    USHORT ecuSource[BRDB_ECU_DESTINATIONS];   // source routed to each destination; 0 none
    ULONG aiSysControl;                    // shadow of system command 16
    ULONG aoSysControl;                    // shadow of system command 17

    BOARD_B_MEMORY mem;
    BOARD_B_AI ai;
    BOARD_B_AO ao;
    BOARD_B_COUNTER cnt;
    BOARD_B_TIMER tm;
    BOARD_B_DIO dio;
    ULONG aiStopTriggerTransferCount;
};
typedef BOARD_B_CONTEXT* PBOARD_B_CONTEXT;

// ---------------------------------------------------------------------------------------
// Creation, initialisation and reset.

// Fills the whole object for the model, in fifteen steps: identity, capability table, signal
// lines flag, interrupt masks, default routes, AI and AO control words, memory unit, memory
// sizes and transfer modes, AI limits, AI defaults, AO, counters and timers, lines, the stop-
// trigger transfer count and the clock edges. The object must be zero-filled or previously
// initialised. Returns the object.
PBOARD_B_CONTEXT BrdBInitialize(PBOARD_B_CONTEXT Board, USHORT ModelCode, USHORT IoBase0, USHORT IoBase1,
                                const CHAR* BoardIdText);
// Puts every unit into its reset state: the event controller (route table emptied), memory,
// AI, AO, signal and output units, both counter channels. Changes no other field.
VOID BrdBResetHardware(PBOARD_B_CONTEXT Board);
// Fills funcSupported from modelCodeCopy: the numbered ranges 0-13, 100-209, 300-359,
// 500-505, 600-616, 700-710 and 800-839 are written, everything else stays as it is.
VOID BrdBInitSupportTable(PBOARD_B_CONTEXT Board);

// Steps of BrdBInitialize that belong to the object's core (the unit steps are declared in
// the unit headers).
VOID BrdBInitIdentity(PBOARD_B_CONTEXT Board, USHORT ModelCode, USHORT IoBase0, USHORT IoBase1,
                      const CHAR* BoardIdText);
VOID BrdBInitExtSignalLines(PBOARD_B_CONTEXT Board);
VOID BrdBInitIntMasks(PBOARD_B_CONTEXT Board);
VOID BrdBInitSysControl(PBOARD_B_CONTEXT Board);
VOID BrdBInitMemoryUnit(PBOARD_B_CONTEXT Board);
VOID BrdBInitMemoryLimits(PBOARD_B_CONTEXT Board);
VOID BrdBInitClockEdges(PBOARD_B_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// Capabilities and model facts.

// The capability entry of an API operation; 0 for operations above 999.
USHORT BrdBIsFuncSupported(PBOARD_B_CONTEXT Board, USHORT Operation);
USHORT BrdBGetConvTimedOut(PBOARD_B_CONTEXT Board);
USHORT BrdBGetExtSignalLines(PBOARD_B_CONTEXT Board);
// The entry of the AI or AO transfer-mode table for an internal mode (0 user buffer / bus
// master, 1 device buffer); 0 for any other mode.
USHORT BrdBIsAiTransferModeSupported(PBOARD_B_CONTEXT Board, USHORT Mode);
USHORT BrdBIsAoTransferModeSupported(PBOARD_B_CONTEXT Board, USHORT Mode);
// 0x1000000: the largest user transfer buffer in samples.
ULONG BrdBGetMaxTransferDataSize();
// 1 for counter input signal 0 (external) or 10 (event controller), else 0.
USHORT BrdBIsCntInputSignalValid(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Signal);
// 250 for the direct and command dialects' model codes, 0 for every other code. The object
// is not used and may be null.
ULONG BrdBGetDeviceInfoCode(PBOARD_B_CONTEXT Board, USHORT ModelCode);
// The board's identification dword by direct port access (+168 direct, +48 command, model 30
// shifted right by one); 0 for every other code, with no port touched. The object is not used
// and may be null.
ULONG BrdBReadBoardInfo(PBOARD_B_CONTEXT Board, USHORT ModelCode, USHORT PortBase);

// ---------------------------------------------------------------------------------------
// Interrupt status, one read and one acknowledge per unit (common bit layout; translated on
// the modular units). A unit the model lacks reads 0 and is not written.
ULONG BrdBReadAiIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckAiIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
ULONG BrdBReadAoIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckAoIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
ULONG BrdBReadCntIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckCntIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
ULONG BrdBReadSigIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckSigIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
ULONG BrdBReadOutIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckOutIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
ULONG BrdBReadMemIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckMemIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
ULONG BrdBReadAuxIntStatus(PBOARD_B_CONTEXT Board);
VOID BrdBAckAuxIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits);
// The board's interrupt group word (0x1 AI, 0x2 AO, 0x4 signal, 0x8 output lines, 0x10
// counter/timer, 0x20 counter module, 0x100 memory, 0x200 auxiliary); 0 on other codes.
USHORT BrdBReadIntGroupStatus(PBOARD_B_CONTEXT Board);

// Interrupt masks: the setter stores the caller's value and programs it between system
// commands 1 and 2; the getter returns the stored (untranslated) value.
VOID BrdBSetMemIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
VOID BrdBSetCntIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
VOID BrdBSetOutIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
VOID BrdBSetSigIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
VOID BrdBSetAoIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
VOID BrdBSetAiIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
VOID BrdBSetAuxIntMask(PBOARD_B_CONTEXT Board, ULONG Mask);
ULONG BrdBGetMemIntMask(PBOARD_B_CONTEXT Board);
ULONG BrdBGetCntIntMask(PBOARD_B_CONTEXT Board);
ULONG BrdBGetOutIntMask(PBOARD_B_CONTEXT Board);
ULONG BrdBGetSigIntMask(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAoIntMask(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAiIntMask(PBOARD_B_CONTEXT Board);
ULONG BrdBGetAuxIntMask(PBOARD_B_CONTEXT Board);

// ---------------------------------------------------------------------------------------
// System commands and the event controller.

// Software start and stop pulses (event-controller sources 384 and 385).
VOID BrdBSoftwareStart(PBOARD_B_CONTEXT Board);
VOID BrdBSoftwareStop(PBOARD_B_CONTEXT Board);
// AI and AO operation control words: stored, then system command 16 or 17.
VOID BrdBSetAiSysControl(PBOARD_B_CONTEXT Board, ULONG Value);
VOID BrdBSetAoSysControl(PBOARD_B_CONTEXT Board, ULONG Value);
// Routes a source to a destination (system command 3) and records it. Destination 0-215:
// a larger one is written to the board but not recorded.
VOID BrdBSetEcuSource(PBOARD_B_CONTEXT Board, USHORT Destination, USHORT Source);
// The source routed to a destination; 0 for a destination above 215.
USHORT BrdBGetEcuSource(PBOARD_B_CONTEXT Board, USHORT Destination);
// The model group's default routes, written in their order and recorded.
VOID BrdBInitEcuRoutes(PBOARD_B_CONTEXT Board);
// Event-controller reset (system command 0); every route entry then reads 0.
VOID BrdBResetEcu(PBOARD_B_CONTEXT Board);
// Route checks of the event-controller request: a destination below 216, a source below 466,
// and the model's rule for the pair. 1 accepted, 0 refused.
USHORT BrdBIsEcuDestinationValid(PBOARD_B_CONTEXT Board, USHORT Destination);
USHORT BrdBIsEcuSourceValid(PBOARD_B_CONTEXT Board, USHORT Source);
USHORT BrdBIsEcuRouteAllowed(PBOARD_B_CONTEXT Board, USHORT Destination, USHORT Source);

// ---------------------------------------------------------------------------------------
// Port bases, hardware version and raw ports.

// ioBase0 for selector 0, ioBase1 for any other selector.
USHORT BrdBGetIoBase(PBOARD_B_CONTEXT Board, USHORT Selector);
// Model 30: the hardware-version dword (system command 15, then the data port); 0 on every
// other model without touching the board.
ULONG BrdBReadHwVersion(PBOARD_B_CONTEXT Board);

// Raw port access at ioBase0 (…0) or ioBase1 (…1) + offset, modulo 65536; no check of the
// offset here: the port-I/O request admits only accesses inside the device's port ranges.
UCHAR BrdBInPortByte0(PBOARD_B_CONTEXT Board, USHORT Offset);
USHORT BrdBInPortWord0(PBOARD_B_CONTEXT Board, USHORT Offset);
ULONG BrdBInPortDword0(PBOARD_B_CONTEXT Board, USHORT Offset);
UCHAR BrdBInPortByte1(PBOARD_B_CONTEXT Board, USHORT Offset);
USHORT BrdBInPortWord1(PBOARD_B_CONTEXT Board, USHORT Offset);
ULONG BrdBInPortDword1(PBOARD_B_CONTEXT Board, USHORT Offset);
VOID BrdBOutPortByte0(PBOARD_B_CONTEXT Board, USHORT Offset, UCHAR Value);
VOID BrdBOutPortWord0(PBOARD_B_CONTEXT Board, USHORT Offset, USHORT Value);
VOID BrdBOutPortDword0(PBOARD_B_CONTEXT Board, USHORT Offset, ULONG Value);
VOID BrdBOutPortByte1(PBOARD_B_CONTEXT Board, USHORT Offset, UCHAR Value);
VOID BrdBOutPortWord1(PBOARD_B_CONTEXT Board, USHORT Offset, USHORT Value);
VOID BrdBOutPortDword1(PBOARD_B_CONTEXT Board, USHORT Offset, ULONG Value);
