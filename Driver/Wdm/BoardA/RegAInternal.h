// Shared machinery of the class-A register layer: the port map of each dialect, the framing
// of an index register (E, P) and of a command register (Q, O), and the bounded poll. Only the
// RegA*.cpp files include this header.
#pragma once

#include "RegA.h"

namespace rega {

// Fixed ports (offsets from the port base).
namespace port {
constexpr ULONG kAiData = 0;        // E, P, Q, R: AI data word (R: channel select on write)
constexpr ULONG kRStatus = 1;       // R: bit 6 conversion done, bit 7 running
constexpr ULONG kEStatus = 2;       // E, P: status byte; channel select and scan length on write
constexpr ULONG kEDio = 3;          // E, P: digital inputs (low 4 bits) and outputs
constexpr ULONG kEAoData = 4;       // E: AO data word
constexpr ULONG kQChannel = 4;      // Q: channel select and scan length; O: AO channel
constexpr ULONG kRDi = 4;           // R: digital inputs
constexpr ULONG kQDio = 5;          // Q (4, 5): digital lines; R: digital outputs; 503: output enable
constexpr ULONG kIndex = 6;         // E, P: index register
constexpr ULONG kQStatus = 6;       // Q, O: status, and acknowledge bits on write; R: trims
constexpr ULONG kData = 7;          // E, P: data register
constexpr ULONG kQControl = 7;      // Q, O: interrupt status bits, control and acknowledge on write
constexpr ULONG kCommand = 8;       // Q, O: command register
constexpr ULONG kPAoData = 8;       // P: AO data word (+8 low, +9 high)
constexpr ULONG kPAoLatch = 10;     // P: bit n latches AO channel n
constexpr ULONG kCommandData = 12;  // Q, O: command data bytes +12, +13 or words +12, +14
constexpr ULONG kRInfo = 12;        // R: information register
constexpr ULONG kInfo = 28;         // information register of the models that have one
}  // namespace port

// Status bits.
namespace bit {
constexpr ULONG kRunning = 0x01;        // E, P +2; Q +6
constexpr ULONG kFifoNotEmpty = 0x02;   // E, P +2; Q +6
constexpr ULONG kEConvDone = 0x10;      // E +2
constexpr ULONG kEHwBusy = 0x80;        // E +2
constexpr ULONG kPHwBusy = 0x10;        // P +2
constexpr ULONG kQ45HwBusy = 0x10;      // 4, 5 +6
constexpr ULONG kQ67HwBusy = 0x20;      // 6, 7 +6
constexpr ULONG kConverterBusy = 0x40;  // 6 +6
constexpr ULONG kCommandBusy = 0x80;    // 6 +6
constexpr ULONG kRConvDone = 0x40;      // R +1
constexpr ULONG kRRunning = 0x80;       // R +1
constexpr ULONG kAdjustBusy = 0x20;     // R +6
constexpr ULONG kOBusy = 0x01;          // O +6
constexpr ULONG kOReady = 0x04;         // 503 +6
constexpr ULONG kAoHandshake = 0x08;    // E register 37
}  // namespace bit

// Dialect-E index registers (and the few of dialect P).
namespace reg {
constexpr UCHAR kAiMode = 0;
constexpr UCHAR kGain = 1;
constexpr UCHAR kSequence = 2;
constexpr UCHAR kScanClock = 3;
constexpr UCHAR kSamplingClock = 4;
constexpr UCHAR kStartLevelChannel = 5;
constexpr UCHAR kStartLevel = 6;
constexpr UCHAR kStopLevelChannel = 8;
constexpr UCHAR kStopLevel = 9;
constexpr UCHAR kStopTimes = 11;
constexpr UCHAR kStopDelay = 12;
constexpr UCHAR kRepeatTimes = 14;
constexpr UCHAR kFifoReset = 17;
constexpr UCHAR kWritePosition = 18;
constexpr UCHAR kStartPosition = 19;
constexpr UCHAR kStopPosition = 20;
constexpr UCHAR kUnitReset = 22;
constexpr UCHAR kAiStop = 23;
constexpr UCHAR kModeRegister = 25;
constexpr UCHAR kIntMask = 26;
constexpr UCHAR kIntStatus = 27;
constexpr UCHAR kIntAck = 28;
constexpr UCHAR kSwitches = 36;
constexpr UCHAR kAoHandshake = 37;
// Dialect P.
constexpr UCHAR kPUnitReset = 0;
constexpr UCHAR kPAiMode = 1;
constexpr UCHAR kPSamplingClock = 2;
constexpr UCHAR kPStopTimes = 3;
constexpr UCHAR kPAiStop = 4;
constexpr UCHAR kPFifoReset = 5;
}  // namespace reg

// Commands of dialects Q and O.
namespace cmd {
constexpr UCHAR kReset = 0;
constexpr UCHAR kMode = 1;
constexpr UCHAR kRange = 2;
constexpr UCHAR kQClock = 3;
constexpr UCHAR kOOutput = 3;
constexpr UCHAR kQMask = 4;
constexpr UCHAR kOClock = 4;
constexpr UCHAR kOStart = 5;
constexpr UCHAR kOStop = 6;
constexpr UCHAR kOMask = 7;
constexpr UCHAR kQStart = 8;
constexpr UCHAR kQStopPacer = 9;
constexpr UCHAR kAiStop6 = 10;
constexpr UCHAR kAiStop7 = 11;
constexpr UCHAR kOIssueStart = 11;
constexpr UCHAR kOStopPacer = 12;
constexpr UCHAR kConverterCommand = 12;   // model 6
constexpr UCHAR kFifoReset7 = 12;         // model 7
constexpr UCHAR kConverterQuery = 13;     // model 6
constexpr UCHAR kAoMemoryReset = 13;      // model 503
constexpr UCHAR kExtraWord = 14;          // model 6
constexpr UCHAR kRefillCount = 14;        // model 503
}  // namespace cmd

// Plain port accesses at base + offset (16-bit port space).
UCHAR In8(USHORT base, ULONG offset);
USHORT In16(USHORT base, ULONG offset);
ULONG In32(USHORT base, ULONG offset);
VOID Out8(USHORT base, ULONG offset, ULONG value);
VOID Out16(USHORT base, ULONG offset, ULONG value);

// Index-register framing (E, P): the index, then `bytes` data bytes, least significant first.
VOID WriteIndex(USHORT base, UCHAR index);
VOID WriteRegister(USHORT base, UCHAR index, ULONG value, ULONG bytes);
ULONG ReadRegister(USHORT base, UCHAR index, ULONG bytes);

// Command framing (Q, O): the command alone, with one or two data bytes, or with data words.
VOID Command(USHORT base, UCHAR command);
VOID CommandBytes(USHORT base, UCHAR command, ULONG first, ULONG second);
VOID CommandByte(USHORT base, UCHAR command, ULONG value);
VOID CommandWords(USHORT base, UCHAR command, ULONG first, ULONG second);
VOID CommandWord(USHORT base, UCHAR command, ULONG value);

// Reads the byte at `offset` until (byte & bits) equals `until`, at most `limit` reads. True
// when it did; false after exactly `limit` reads.
bool PollByte(USHORT base, ULONG offset, UCHAR bits, UCHAR until, ULONG limit);
// The same with a budget shared by several polls: each read takes one from *budget.
bool PollByteShared(USHORT base, ULONG offset, UCHAR bits, UCHAR until, ULONG* budget);

inline bool IsModel(USHORT modelCode, USHORT a) { return modelCode == a; }
inline bool Is45(USHORT m) { return m == 4 || m == 5; }
inline bool Is500To502(USHORT m) { return m >= 500 && m <= 502; }

}  // namespace rega
