// Class-A register layer of vanq.sys: every unit operation of a byte-register board turned
// into I/O-port accesses.
//
// Every routine takes the board's model code and the port base of its port range 0, picks the
// register dialect of that model and performs a fixed sequence of port reads and writes at
// port base + offset. The layer keeps no state and takes no lock: callers run inside the
// routine synchronised with the device interrupt (or in the ISR), so that an index or command
// write and its data bytes are never split by another access of the same board.
//
// A model code outside a routine's dialects (class-B codes and the demo device included) is
// not an error: the routine touches no port and returns 0. Bounded polls return REGA_TIMEOUT
// when the bit never settled, and nothing is read after giving up.
#pragma once

#include "Kernel/Wdm.h"

// ---------------------------------------------------------------------------------------
// Register dialects.
typedef enum _REGA_DIALECT {
    REGA_NONE = 0,      // not a class-A model with registers
    REGA_E,             // index register +6, data +7; on-board sample memory
    REGA_Q,             // command register +8, data +12..+14; AI FIFO
    REGA_R,             // fixed ports only; polled AI and trims
    REGA_O,             // command register as Q; analog output only
    REGA_P,             // a few index registers as E, fixed AI FIFO and AO latch ports
    REGA_DEMO           // the demo device: no registers at all
} REGA_DIALECT;

// Results of the routines that wait.
#define REGA_OK       0
#define REGA_TIMEOUT  1

// Poll bounds: conversions and outputs, the model-6 converters (one limit shared by the four
// converters of RegAInitConverters), the converters' dummy conversions, and the model-4/5
// FIFO drain, which gives up after more words than any FIFO of these boards holds, so that a
// not-empty bit that never clears cannot hold the processor at interrupt level.
#define REGA_BUSY_LIMIT        99999
#define REGA_CONVERTER_LIMIT   65535
#define REGA_DUMMY_LIMIT       36863
#define REGA_FIFO_DRAIN_LIMIT  65536

// Which register dialect serves a model code.
REGA_DIALECT RegAGetDialect(USHORT modelCode);

// Sub-sets of the models: converter width, and the dialect-E models with an analog output.
BOOLEAN RegAIs12BitAi(USHORT modelCode);
BOOLEAN RegAIs16BitAi(USHORT modelCode);
BOOLEAN RegAHasEAo(USHORT modelCode);

// ---------------------------------------------------------------------------------------
// Analog input: data, channel selection and status bits.
ULONG RegAReadAiData(USHORT modelCode, USHORT portBase);
VOID RegAReadAiDataBlock(USHORT modelCode, USHORT portBase, ULONG count, PULONG buffer);
VOID RegASelectAiChannel(USHORT modelCode, USHORT portBase, ULONG channel);
VOID RegAWriteScanLength(USHORT modelCode, USHORT portBase, ULONG channels);
ULONG RegAReadRunStatus(USHORT modelCode, USHORT portBase);
ULONG RegAReadFifoNotEmpty(USHORT modelCode, USHORT portBase);
ULONG RegAReadHwBusy(USHORT modelCode, USHORT portBase);
ULONG RegAReadConvDone(USHORT modelCode, USHORT portBase);
ULONG RegAReadInputMethodSwitch(USHORT modelCode, USHORT portBase);
ULONG RegAReadStatus36(USHORT modelCode, USHORT portBase);

// Dialect E on-board memory counters (24 bits).
ULONG RegAReadCounter18(USHORT modelCode, USHORT portBase);
ULONG RegAReadCounter19(USHORT modelCode, USHORT portBase);
ULONG RegAReadStopPosition(USHORT modelCode, USHORT portBase);
VOID RegAWriteStartPosition(USHORT modelCode, USHORT portBase, ULONG position);

// Unit control.
VOID RegAResetAiFifo(USHORT modelCode, USHORT portBase);
VOID RegAResetUnits(USHORT modelCode, USHORT portBase);
VOID RegAStopAi(USHORT modelCode, USHORT portBase);
VOID RegAIssueStart(USHORT modelCode, USHORT portBase);
VOID RegAStopPacer(USHORT modelCode, USHORT portBase);
VOID RegAWriteControl8(USHORT modelCode, USHORT portBase);
VOID RegAWriteControl4(USHORT modelCode, USHORT portBase);

// Analog-input settings.
VOID RegAWriteScanClock(USHORT modelCode, USHORT portBase, ULONG us);
VOID RegAWriteScanClockNs(USHORT modelCode, USHORT portBase, ULONG us, ULONG ns);
VOID RegAWriteSamplingClock(USHORT modelCode, USHORT portBase, ULONG us, ULONG ns);
VOID RegAWriteSamplingClockUs(USHORT modelCode, USHORT portBase, ULONG us);
VOID RegAWriteStopTimes(USHORT modelCode, USHORT portBase, ULONG times);
VOID RegAWriteRepeatTimes(USHORT modelCode, USHORT portBase, ULONG times);
VOID RegAWriteStopDelayTimes(USHORT modelCode, USHORT portBase, ULONG times);
VOID RegAWriteSequenceEntry(USHORT modelCode, USHORT portBase, ULONG channel, ULONG position);
VOID RegAWriteGain(USHORT modelCode, USHORT portBase, ULONG channel, ULONG factor);
VOID RegAWriteRangeQ(USHORT modelCode, USHORT portBase, ULONG channel, ULONG rangeCode);
VOID RegAWriteStartLevel(USHORT modelCode, USHORT portBase, ULONG first, ULONG second);
VOID RegAWriteStopLevel(USHORT modelCode, USHORT portBase, ULONG first, ULONG second);
VOID RegAWriteStartLevelChannel(USHORT modelCode, USHORT portBase, ULONG channel);
VOID RegAWriteStopLevelChannel(USHORT modelCode, USHORT portBase, ULONG channel);

// What the AI mode register or command is built from (the board object fills it).
typedef struct _REGA_AI_CONFIG {
    ULONG channels;         // channels in use
    ULONG startTrigger;
    ULONG stopTrigger;
    ULONG clockType;
    ULONG memoryType;
    ULONG repeat;           // 1 when the repeat times are not 0
    ULONG armed;
    ULONG interruptMask;    // normalised
    ULONG inputMethod;
    ULONG stopTimes;
} REGA_AI_CONFIG, *PREGA_AI_CONFIG;

VOID RegAWriteAiMode(USHORT modelCode, USHORT portBase, const REGA_AI_CONFIG* config);
VOID RegAWriteModeRegister(USHORT modelCode, USHORT portBase, ULONG value);

// ---------------------------------------------------------------------------------------
// Interrupts, in the normalised bit plan of the board object.
VOID RegAWriteInterruptMask(USHORT modelCode, USHORT portBase, ULONG mask);
ULONG RegAReadInterruptStatus(USHORT modelCode, USHORT portBase);
VOID RegAWriteAck(USHORT modelCode, USHORT portBase, ULONG bits);

// ---------------------------------------------------------------------------------------
// Dialect Q block conversion and the converters of model 6. REGA_OK or REGA_TIMEOUT.
ULONG RegABlockAi(USHORT modelCode, USHORT portBase, ULONG selector, ULONG count, PULONG buffer);
ULONG RegAQueryConverterPair(USHORT modelCode, USHORT portBase, ULONG channel, ULONG code, ULONG select,
                             PUSHORT first, PUSHORT second);
ULONG RegAWriteConverterCmd8(USHORT modelCode, USHORT portBase, ULONG channel, USHORT first, USHORT second);
ULONG RegAWriteConverterCmdC(USHORT modelCode, USHORT portBase, ULONG channel, USHORT first, USHORT second);
ULONG RegAReadExtraWord(USHORT modelCode, USHORT portBase, PUSHORT word);
ULONG RegAInitConverters(USHORT modelCode, USHORT portBase);

// ---------------------------------------------------------------------------------------
// Digital lines and the trims of dialect R.
VOID RegAWriteDo(USHORT modelCode, USHORT portBase, ULONG value);
ULONG RegAReadDi(USHORT modelCode, USHORT portBase);
ULONG RegAReadAdjustBusy(USHORT modelCode, USHORT portBase);
VOID RegAStepAdjust(USHORT modelCode, USHORT portBase, ULONG item, ULONG direction);
VOID RegAResetAdjust(USHORT modelCode, USHORT portBase);

// Trim items of RegAStepAdjust.
#define REGA_ADJUST_OFFSET 0
#define REGA_ADJUST_GAIN   1

// ---------------------------------------------------------------------------------------
// Analog output. The writes that wait return REGA_OK or REGA_TIMEOUT.
ULONG RegAWriteAoValue(USHORT modelCode, USHORT portBase, ULONG channel, ULONG value);
ULONG RegAWriteAoAll(USHORT modelCode, USHORT portBase, ULONG count, const ULONG* values);
VOID RegAWriteAoScan(USHORT modelCode, USHORT portBase, ULONG count, const ULONG* values);
VOID RegAWriteAoScans(USHORT modelCode, USHORT portBase, ULONG count, ULONG scans, const ULONG* values);
VOID RegAWriteAoMode(USHORT modelCode, USHORT portBase, ULONG clockType);
VOID RegAWriteAoRange(USHORT modelCode, USHORT portBase, ULONG channel, ULONG rangeCode);
VOID RegAWriteAoClock(USHORT modelCode, USHORT portBase, ULONG us, ULONG ns);
VOID RegAWriteAoClockUs(USHORT modelCode, USHORT portBase, ULONG us);
VOID RegAStartAo(USHORT modelCode, USHORT portBase);
VOID RegAStopAo(USHORT modelCode, USHORT portBase);
VOID RegAWriteAoChannels(USHORT modelCode, USHORT portBase, ULONG channels);
VOID RegAWriteRefillCount(USHORT modelCode, USHORT portBase, ULONG count);
VOID RegAWriteOutputEnable(USHORT modelCode, USHORT portBase, ULONG bits);
VOID RegAResetAoMemory(USHORT modelCode, USHORT portBase);
ULONG RegAReadAoReady(USHORT modelCode, USHORT portBase);

// ---------------------------------------------------------------------------------------
// One byte at port base + offset on behalf of a caller (the port-I/O request). The offset
// comes from outside the driver, so the access is made only when the byte lies inside the
// device's port range 0 (`rangeLength` bytes from the port base) and inside the 16-bit port
// space. STATUS_SUCCESS, STATUS_INVALID_PARAMETER (no value pointer) or STATUS_ACCESS_DENIED;
// a refused access touches no port and leaves *value unchanged.
NTSTATUS RegAReadPort(USHORT modelCode, USHORT portBase, ULONG rangeLength, ULONG offset, PUCHAR value);
NTSTATUS RegAWritePort(USHORT modelCode, USHORT portBase, ULONG rangeLength, ULONG offset, UCHAR value);

// The 32-bit information register of the models that have one (+28, or +12 on dialect R);
// 0 on the others, touching no port.
ULONG RegAReadInfoRegister(USHORT modelCode, USHORT portBase);
