// The polled block conversion of dialect Q and the four on-board converters of model 6: their
// queries, commands, dummy conversions and start-up programming.
#include "RegAInternal.h"

using namespace rega;

namespace {

constexpr USHORT kModel6 = 6;
constexpr ULONG kModel6BlockChannels = 4;      // the fifth channel comes through the extra word
constexpr ULONG kConverters = 4;
// The low byte is zero in this base, in kCommandC and in kInitCommand, so a converter number can
// be added without disturbing the command bits.
constexpr ULONG kCommand8 = 0x4800;
constexpr ULONG kCommandC = 0x4C00;
constexpr ULONG kInitCommand = 0x6400;
constexpr ULONG kInitFirst = 0x61F4;
constexpr ULONG kInitSecond = 0x4204;
constexpr ULONG kAllMasked = 0xFF;

// Used by the query and the extra word, which must not read their answer from the command data
// port before the busy bit clears.
bool WaitCommandIdle(USHORT base)
{
    return PollByte(base, port::kQStatus, bit::kCommandBusy, 0, REGA_CONVERTER_LIMIT);
}

// Two conversions whose results are thrown away, so that the converter's new setting is in
// force for the next real one.
bool DummyConversions(USHORT base, ULONG channel)
{
    // Both results have to be read out: a word left in the FIFO would satisfy the next poll at
    // once and pass for a newer conversion.
    for (int i = 0; i < 2; ++i) {
        Out8(base, port::kQChannel, channel);
        if (!PollByte(base, port::kQStatus, bit::kFifoNotEmpty, bit::kFifoNotEmpty, REGA_DUMMY_LIMIT)) return false;
        (void)In16(base, port::kAiData);
    }
    return true;
}

// The command and its first operand go to the same port, +12, one after the other, and the second
// operand to +14, so the three writes must keep this order. Mode 0 is set only once the converter
// is no longer busy, and it stays set on return.
ULONG WriteConverterCommand(USHORT base, ULONG command, USHORT first, USHORT second)
{
    Command(base, cmd::kConverterCommand);
    Out16(base, port::kCommandData, command);
    Out16(base, port::kCommandData, first);
    Out16(base, port::kCommandData + 2, second);
    if (!PollByte(base, port::kQStatus, bit::kConverterBusy, 0, REGA_CONVERTER_LIMIT)) return REGA_TIMEOUT;
    CommandByte(base, cmd::kMode, 0);
    // The low byte of the command doubles as the channel for the dummy conversions: 0x4803
    // converts channel 3.
    const ULONG channel = command & 0xFF;
    return DummyConversions(base, channel) ? REGA_OK : REGA_TIMEOUT;
}

}  // namespace

// Runs one scan under polling and leaves all interrupt sources masked, so a caller that uses
// interrupts must write its mask again. The selector matters on models 4 and 5 only. On a timeout
// the buffer has not been written.
ULONG RegABlockAi(USHORT modelCode, USHORT portBase, ULONG selector, ULONG count, PULONG buffer)
{
    if (RegAGetDialect(modelCode) != REGA_Q || count == 0 || buffer == nullptr) return REGA_OK;
    // Model 6 with a count of 5 scans 4 channels here and fetches the fifth separately; a larger
    // count still fills only five entries.
    const ULONG block = modelCode == kModel6 && count > kModel6BlockChannels ? kModel6BlockChannels : count;
    if (Is45(modelCode)) {
        CommandBytes(portBase, cmd::kQMask, kAllMasked, kAllMasked);
        // The selector sits above the low three bits: selector 2 gives 2 * 8 | 4 = 20.
        CommandByte(portBase, cmd::kMode, (selector * 8) | 4);
        // The count is written less one: 4 channels give 4 * 40 - 1 = 159, against 319 on the
        // other models.
        const ULONG clock = block * 40 - 1;
        CommandWords(portBase, cmd::kQClock, clock & 0xFFFF, clock >> 16);
    } else {
        const ULONG clock = block * 80 - 1;
        CommandWords(portBase, cmd::kQClock, clock & 0xFFFF, clock >> 16);
        CommandBytes(portBase, cmd::kQMask, kAllMasked, kAllMasked);
        CommandByte(portBase, cmd::kMode, 4);
    }
    // This port takes the index of the last channel, so 4 channels are written as 3.
    Out8(portBase, port::kQChannel, block - 1);
    if (!PollByte(portBase, port::kQStatus, bit::kFifoNotEmpty, bit::kFifoNotEmpty, REGA_BUSY_LIMIT)) return REGA_TIMEOUT;
    RegAReadAiDataBlock(modelCode, portBase, block, buffer);
    if (block < count) {
        USHORT fifth = 0;
        (void)RegAReadExtraWord(modelCode, portBase, &fifth);   // a late converter leaves 0
        buffer[block] = fifth;
    }
    return REGA_OK;
}

// Both values are stored only after both queries succeed, so a timeout never leaves half a pair.
// Either pointer may be null. Other models get REGA_OK with the outputs untouched.
ULONG RegAQueryConverterPair(USHORT modelCode, USHORT portBase, ULONG channel, ULONG code, ULONG select,
                             PUSHORT first, PUSHORT second)
{
    if (modelCode != kModel6) return REGA_OK;
    // Bit 0 stays clear to pick the first value, and word + 1 picks the second: channel 3, code 1,
    // select 1 give 54, then 55.
    const ULONG word = ((((channel * 4) | code) * 2) | select) * 2;
    CommandWord(portBase, cmd::kConverterQuery, word);
    if (!WaitCommandIdle(portBase)) return REGA_TIMEOUT;
    const USHORT a = In16(portBase, port::kCommandData);
    CommandWord(portBase, cmd::kConverterQuery, word + 1);
    if (!WaitCommandIdle(portBase)) return REGA_TIMEOUT;
    const USHORT b = In16(portBase, port::kCommandData);
    if (first != nullptr) *first = a;
    if (second != nullptr) *second = b;
    return REGA_OK;
}

ULONG RegAWriteConverterCmd8(USHORT modelCode, USHORT portBase, ULONG channel, USHORT first, USHORT second)
{
    if (modelCode != kModel6) return REGA_OK;
    // The mask keeps a large channel from carrying into the command bits.
    return WriteConverterCommand(portBase, kCommand8 + (channel & 0xFF), first, second);
}

ULONG RegAWriteConverterCmdC(USHORT modelCode, USHORT portBase, ULONG channel, USHORT first, USHORT second)
{
    if (modelCode != kModel6) return REGA_OK;
    return WriteConverterCommand(portBase, kCommandC + (channel & 0xFF), first, second);
}

// On a timeout or another model the word is left as it was, so callers preset it, as RegABlockAi
// does with 0.
ULONG RegAReadExtraWord(USHORT modelCode, USHORT portBase, PUSHORT word)
{
    if (modelCode != kModel6) return REGA_OK;
    Command(portBase, cmd::kExtraWord);
    if (!WaitCommandIdle(portBase)) return REGA_TIMEOUT;
    const USHORT value = In16(portBase, port::kCommandData);
    if (word != nullptr) *word = value;
    return REGA_OK;
}

ULONG RegAInitConverters(USHORT modelCode, USHORT portBase)
{
    if (modelCode != kModel6) return REGA_OK;
    // A slow converter leaves fewer reads for those after it; once the budget is spent, the
    // remaining ones are not programmed.
    ULONG budget = REGA_CONVERTER_LIMIT;   // one limit for all four
    for (ULONG j = 0; j < kConverters; ++j) {
        Command(portBase, cmd::kConverterCommand);
        Out16(portBase, port::kCommandData, kInitCommand + j);
        Out16(portBase, port::kCommandData, kInitFirst);
        Out16(portBase, port::kCommandData + 2, kInitSecond);
        if (!PollByteShared(portBase, port::kQStatus, bit::kConverterBusy, 0, &budget)) return REGA_TIMEOUT;
    }
    return REGA_OK;
}
