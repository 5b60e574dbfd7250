// The counter module of model 38: its model row, binding, register access and the operations on
// its context. The operations take no lock: the requests hold `cntmLock` around them, and every
// index/data access runs synchronised with the interrupt service routine, which reads the
// latches through the same pair.
#include "CounterModule.h"

#include "SharedServices.h"

#include <atomic>

namespace {

// CntmBind and IoctlCntmQueryInfo walk this table until they meet the row whose matchName is
// "End", so a new model goes before that row. A bound context keeps a pointer into the table, and
// the limits in its row decide which channels, compare registers and settings the operations
// accept.
constexpr CNTM_MODEL_ROW kRows[] = {
    {u"BRD-138", u"BRD-138", 0x40000001, 1, MODEL2_VENDOR_ID, 0xA133, 0, 32, 64, 32, 2, 2, 0, 15, 1, 0},
    {u"End", u"End", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Texts that agree through `limit` characters count as equal even without a terminator, so an
// array filled to its end is not read past. A shorter text differs at its terminator and ends the
// loop there.
bool SameText(PCWSTR a, PCWSTR b, size_t limit)
{
    for (size_t i = 0; i < limit; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// The device's model text is its whole description after the first blank ("BRD-138 Board"):
// a row names the model, which the text begins with, followed by a blank or nothing.
bool NamesModel(PCWSTR rowName, PCWSTR modelText)
{
    // For "BRD-138" the loop ends at i = 7: "BRD-138 Board" has a blank there and matches,
    // "BRD-1380" has a digit and does not. A model text shorter than the row name mismatches at
    // its own terminator, so it is not read beyond its end.
    size_t i = 0;
    for (; i < 100 && rowName[i] != 0; ++i) {
        if (modelText[i] != rowName[i]) return false;
    }
    return i == 100 || modelText[i] == 0 || modelText[i] == u' ';
}

bool IsEnd(const CNTM_MODEL_ROW& row) { return SameText(row.matchName, u"End", 100); }

// The result is an I/O port address in pointer form, meant for the READ_PORT and WRITE_PORT
// routines; it is not memory and must not be dereferenced.
PUSHORT WordPort(const CNTM_CONTEXT* c, ULONG offset)
{
    return reinterpret_cast<PUSHORT>(static_cast<ULONG_PTR>(c->port + offset));
}
PULONG DwordPort(const CNTM_CONTEXT* c, ULONG offset)
{
    return reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(c->port + offset));
}

// The null pointer picks the direction: no read target here, no write source in ReadReg.
VOID WriteReg(CNTM_CONTEXT* c, USHORT index, ULONG value) { CntmRegAccessSync(c, index, nullptr, &value); }
ULONG ReadReg(CNTM_CONTEXT* c, USHORT index)
{
    ULONG value = 0;
    CntmRegAccessSync(c, index, &value, nullptr);
    return value;
}
// The mask has a port of its own, so this write does not use the index/data pair and needs no
// synchronised call. A set bit blocks its interrupt. The wanted mask is kept in `intMask` and not
// read back from the board.
VOID WriteMask(CNTM_CONTEXT* c, ULONG mask) { WRITE_PORT_ULONG(DwordPort(c, CNTM_PORT_INT_MASK), mask); }

// Both limits come from modelRow, which is null in a context that CntmBind has cleared but not
// bound, so `bound` has to be tested before either check.
bool ChannelOk(const CNTM_CONTEXT* c, ULONG channel) { return channel < c->modelRow->channelCount; }
bool RegisterOk(const CNTM_CONTEXT* c, ULONG reg) { return reg < c->modelRow->compareCount; }

// List checks in their order: the list present, the count, every entry.
CNTM_RESULT CheckList(const CNTM_CONTEXT* c, const USHORT* channels, USHORT count)
{
    // A count of 0 passes, and so does a repeated channel. The count is tested before the entries
    // are read, so a large one cannot run past the caller's array. CNTM_OK has to stay zero,
    // because the callers return any other value as a refusal.
    if (!c->bound) return CNTM_UNBOUND;
    if (channels == nullptr) return CNTM_NO_ARGUMENT;
    if (count > c->modelRow->channelCount) return CNTM_BAD_COUNT;
    for (USHORT i = 0; i < count; ++i) {
        if (!ChannelOk(c, channels[i])) return CNTM_BAD_CHANNEL;
    }
    return CNTM_OK;
}

ULONG ChannelBits(const USHORT* channels, USHORT count)
{
    // The bits are ORed so that a repeated channel does no harm: {0, 2, 2} gives 0x5, where adding
    // would give 0x9 and name channel 3 instead.
    ULONG bits = 0;
    for (USHORT i = 0; i < count; ++i) bits |= 1u << channels[i];
    return bits;
}

bool ConfigInRange(const CNTM_MODEL_ROW* row, const USHORT* w)
{
    // This test also bounds word 2 before it indexes kCapBit below.
    if (w[0] < 1 || w[0] > 3 || w[1] > 1 || w[2] > 2 || w[3] > 1 || w[4] > 2 || w[5] > 1 || w[6] > 2) return false;
    static constexpr USHORT kCapBit[3] = {0x2, 0x1, 0x4};   // word 2 of 0, 1, 2
    // Each value of word 2 needs its own capability bit in the row: a config2Caps of 0x3 admits 0
    // and 1 but refuses 2, which needs 0x4.
    if ((row->config2Caps & kCapBit[w[2]]) == 0) return false;
    if (w[4] == 0 && w[5] == 0 && w[6] == 1) return false;
    // Word 7 arrives unsigned but is judged as signed: 0xFFFF counts as -1, which a row with a
    // minimum of 0 refuses.
    const SHORT w7 = static_cast<SHORT>(w[7]);
    return w7 >= row->config7Min && w7 <= row->config7Max;
}

ULONG ModeOf(const USHORT* w)
{
    // Words 4, 5 and 6 choose the mode together, for example 1, 0, 2 gives 6. The largest mode,
    // 21, fits in five bits and so stays below bit 5, where CntmMakeCommandWord puts its first
    // flag. A combination without an entry gives 0.
    struct Mode {
        USHORT w4, w5, w6;
        ULONG mode;
    };
    static constexpr Mode kModes[] = {{1, 1, 1, 1},  {1, 1, 2, 2},  {1, 0, 0, 4},  {1, 0, 1, 5},
                                      {1, 0, 2, 6},  {0, 0, 0, 12}, {2, 0, 0, 20}, {2, 0, 1, 21}};
    for (const Mode& m : kModes) {
        if (w[4] == m.w4 && w[5] == m.w5 && w[6] == m.w6) return m.mode;
    }
    return 0;
}

// Bit 1 of the result says that there is a selection and bit 0 tells the two apart: 1 becomes
// binary 10, 2 becomes 11, anything else 00.
ULONG SelectionBits(USHORT selection) { return selection == 1 ? 2u : selection == 2 ? 3u : 0u; }

// The count of a channel, selected by its number as the count read selects it (the latch by
// its bit).
ULONG LatchedCount(CNTM_CONTEXT* c, USHORT channel)
{
    // The two ports name the channel differently: for channel 3 the latch port gets 8 and the
    // count port gets 3. The latch comes first, so that the count read afterwards is the one just
    // captured.
    WRITE_PORT_USHORT(WordPort(c, CNTM_PORT_LATCH), static_cast<USHORT>(1u << channel));
    WRITE_PORT_USHORT(WordPort(c, CNTM_PORT_COUNT), channel);
    return READ_PORT_ULONG(DwordPort(c, CNTM_PORT_COUNT));
}

}  // namespace

// ---------------------------------------------------------------------------------------
BOOLEAN CntmRegAccess(PVOID Record)
{
    // Selecting the index and moving the data belong together: if the interrupt service routine
    // selected another index in between, the data would meet the wrong register. Requests
    // therefore come here through CntmRegAccessSync, while CntmReadIntStatus calls it directly.
    // The record carries the port itself, so no context is needed.
    const auto* r = static_cast<const CNTM_REG_ACCESS*>(Record);
    const auto index = reinterpret_cast<PUSHORT>(static_cast<ULONG_PTR>(r->port + CNTM_PORT_INDEX));
    const auto data = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(r->port + CNTM_PORT_DATA));
    if (r->read != nullptr) {
        WRITE_PORT_USHORT(index, r->index);
        *r->read = READ_PORT_ULONG(data);
    }
    // A record with both pointers set reads first and then writes, selecting the index anew for
    // each.
    if (r->write != nullptr) {
        WRITE_PORT_USHORT(index, r->index);
        WRITE_PORT_ULONG(data, *r->write);
    }
    return TRUE;
}

VOID CntmRegAccessSync(CNTM_CONTEXT* Context, USHORT Index, PULONG Read, const ULONG* Write)
{
    // The record can live on the stack because the access is finished when DevSyncCall returns;
    // ReadReg relies on this for its value. The interrupt object and its connected flag are
    // fetched through pointers at each call, so their state at the time of the access counts, not
    // that at binding.
    CNTM_REG_ACCESS record{Context->port, Index, Read, Write};
    DevSyncCall(*Context->syncConnected, *Context->syncInterrupt, CntmRegAccess, &record);
}

const CNTM_MODEL_ROW* CntmModelRows() { return kRows; }

BOOLEAN CntmBind(CNTM_CONTEXT* Context, PCWSTR ModelName, UCHAR Revision, ULONG Port, PWCHAR DisplayName,
                 PKINTERRUPT* SyncInterrupt, PUCHAR SyncConnected)
{
    if (Context == nullptr || ModelName == nullptr || DisplayName == nullptr || SyncInterrupt == nullptr ||
        SyncConnected == nullptr || Port == 0)
        return FALSE;
    // Clearing also resets `bound`, so a model that is not found below leaves the context unbound.
    // The argument refusals above leave it as it was.
    RtlZeroMemory(Context, sizeof *Context);
    const CNTM_MODEL_ROW* exact = nullptr;
    const CNTM_MODEL_ROW* fallback = nullptr;
    // A row of the board's own revision wins. Otherwise the first matching row is kept, and a
    // later one replaces it only while the kept revision is above the board's: with rows of
    // revision 3 and 1 and a board of revision 2, the 3 gives way to the 1. A lone matching row
    // serves any revision.
    for (const CNTM_MODEL_ROW* row = kRows; !IsEnd(*row); ++row) {
        if (!NamesModel(row->matchName, ModelName)) continue;
        if (row->revision == Revision) {
            exact = row;
            break;
        }
        if (fallback == nullptr || fallback->revision > Revision) fallback = row;
    }
    const CNTM_MODEL_ROW* row = exact ? exact : fallback;
    if (row == nullptr) return FALSE;
    // The whole array is copied, not just the text, so DisplayName needs room for the full size of
    // the row's displayName.
    RtlCopyMemory(DisplayName, row->displayName, sizeof row->displayName);
    Context->modelRow = row;
    Context->syncInterrupt = SyncInterrupt;
    Context->syncConnected = SyncConnected;
    Context->port = Port;
    Context->timerValue = 0;
    // This prepares the stored state only; binding writes no register.
    for (USHORT ch = 0; ch < row->channelCount; ++ch) CntmDefaultChannel(Context, ch);
    // Set last, once the row, the port, the interrupt pointers and the channel defaults that the
    // operations rely on are in place.
    Context->bound = 1;
    return TRUE;
}

VOID CntmDefaultChannel(CNTM_CONTEXT* Context, USHORT Channel)
{
    // The guard is the size of the array and not the row's channel count, so the call does not
    // depend on a bound context.
    if (Channel >= CNTM_MAX_CHANNELS) return;
    CNTM_CHANNEL& ch = Context->channels[Channel];
    // In a freshly cleared context these words give the command word 0x164: mode 4 from words 4 to
    // 6, plus bits 5, 6 and 8 from words 3, 2 and 1.
    static constexpr USHORT kDefaults[CNTM_CONFIG_WORDS] = {1, 1, 1, 1, 1, 0, 0, 0, 0};
    ch.channelNo = Channel;
    for (ULONG i = 0; i < CNTM_CONFIG_WORDS; ++i) ch.config[i] = kDefaults[i];
    for (ULONG& compare : ch.compare) std::atomic_ref<ULONG>(compare).store(0, std::memory_order_relaxed);
    ch.preset = 0;
    ch.started = 0;
    ch.switchOn = 0;
}

ULONG CntmMakeCommandWord(const CNTM_CHANNEL* Channel)
{
    // The word is built from the stored channel alone. Setters that only store a value therefore
    // reach the board when CntmStartCount or CntmStopCount next sends this word. The masks below
    // keep each field from spilling into its neighbour.
    const USHORT* w = Channel->config;
    ULONG word = ModeOf(w);
    if (w[3] == 1) word |= 1u << 5;
    if (w[2] == 1) word |= 1u << 6;
    if (Channel->channelFlag == 1) word |= 1u << 7;
    if (w[1] == 1) word |= 1u << 8;
    // A negative word 7 goes out as four-bit two's complement: 0xFFFF, which is -1, becomes 0xF in
    // bits 12 to 15.
    word |= (w[7] & 0xFu) << 12;
    word |= (Channel->eventSelect2 & 0xFu) << 16;
    word |= (Channel->eventSelect1 & 0xFu) << 20;
    word |= (Channel->inType & 3u) << 26;
    word |= SelectionBits(Channel->inSelB) << 28;
    word |= SelectionBits(Channel->inSelA) << 30;
    return word;
}

// Unbound answers 0 without touching modelRow, so a loop over the channels simply does not run.
USHORT CntmGetChannelCount(const CNTM_CONTEXT* Context) { return Context->bound ? Context->modelRow->channelCount : 0; }
USHORT CntmGetCompareCount(const CNTM_CONTEXT* Context) { return Context->bound ? Context->modelRow->compareCount : 0; }

CNTM_RESULT CntmGetChannelConfig(CNTM_CONTEXT* Context, USHORT Channel, CNTM_CONFIG_BLOCK* Block)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (Block == nullptr) return CNTM_NO_ARGUMENT;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    for (ULONG i = 0; i < CNTM_CONFIG_WORDS; ++i) Block->config[i] = Context->channels[Channel].config[i];
    Block->status = 0;
    return CNTM_OK;
}

CNTM_RESULT CntmSetChannelConfig(CNTM_CONTEXT* Context, USHORT Channel, CNTM_CONFIG_BLOCK* Block)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (Block == nullptr) return CNTM_NO_ARGUMENT;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (!ConfigInRange(Context->modelRow, Block->config)) return CNTM_BAD_VALUE;
    // Nothing is stored unless the whole block has passed. Words 1 to 7 take effect on the board
    // with the next command word, not here.
    for (ULONG i = 0; i < CNTM_CONFIG_WORDS; ++i) Context->channels[Channel].config[i] = Block->config[i];
    Block->status = 0;
    return CNTM_OK;
}

CNTM_RESULT CntmGetSignalType(CNTM_CONTEXT* Context, USHORT Channel, PUSHORT Type)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (Type == nullptr) return CNTM_NO_ARGUMENT;
    *Type = Context->channels[Channel].config[0];
    return CNTM_OK;
}

CNTM_RESULT CntmSetSignalType(CNTM_CONTEXT* Context, USHORT Channel, USHORT Type)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (Type < 1 || Type > 3) return CNTM_BAD_VALUE;
    // Unlike the settings carried in the command word, the signal type has a register per channel
    // and takes effect at once; the stored word 0 follows, so that CntmGetSignalType reports it.
    WriteReg(Context, static_cast<USHORT>(CNTM_REG_SIGNAL_TYPE + Channel), Type);
    Context->channels[Channel].config[0] = Type;
    return CNTM_OK;
}

CNTM_RESULT CntmSetChannelFlag(CNTM_CONTEXT* Context, USHORT Channel, USHORT Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (Value > 1) return CNTM_BAD_VALUE;
    // Only stored here; it becomes bit 7 of the next command word.
    Context->channels[Channel].channelFlag = Value;
    return CNTM_OK;
}

CNTM_RESULT CntmSetChannelSwitch(CNTM_CONTEXT* Context, USHORT Channel, USHORT Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (Value > 1) return CNTM_BAD_VALUE;
    // Asked after the channel and the value, so a bad argument is reported as such even on a model
    // without the switch.
    if (Context->modelRow->switchCaps == 0) return CNTM_NOT_AVAILABLE;
    Context->channels[Channel].switchOn = Value;
    return CNTM_OK;
}

// The index/data register style has no digital filter.
CNTM_RESULT CntmSetDigitalFilter(CNTM_CONTEXT* Context, USHORT Channel, USHORT Position)
{
    (void)Channel, (void)Position;
    return Context->bound ? CNTM_NOT_AVAILABLE : CNTM_UNBOUND;
}

CNTM_RESULT CntmSetCompareValue(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, ULONG Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (!RegisterOk(Context, Register)) return CNTM_BAD_REGISTER;
    // Any register other than 0 goes to the second base, so a model row with more than two compare
    // registers would need more cases here.
    const USHORT base = Register == 0 ? CNTM_REG_COMPARE0 : CNTM_REG_COMPARE1;
    WriteReg(Context, static_cast<USHORT>(base + Channel), Value);
    // The interrupt service routine reads it without `cntmLock`: stored whole.
    std::atomic_ref<ULONG>(Context->channels[Channel].compare[Register]).store(Value, std::memory_order_relaxed);
    return CNTM_OK;
}

CNTM_RESULT CntmGetCompareValue(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, PULONG Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (Value == nullptr) return CNTM_NO_ARGUMENT;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (!RegisterOk(Context, Register)) return CNTM_BAD_REGISTER;
    *Value = Context->channels[Channel].compare[Register];
    return CNTM_OK;
}

CNTM_RESULT CntmSetMatchEvent(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, ULONG Type)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (!RegisterOk(Context, Register)) return CNTM_BAD_REGISTER;
    if (Type > 2) return CNTM_BAD_EVENT;
    CNTM_CHANNEL& ch = Context->channels[Channel];
    // Bits 0 and 1 of the two event words belong to compare registers 0 and 1; bits 2 and 3 belong
    // to CntmSetInputEvent. Type 0 takes the register out of both words, while types 1 and 2 each
    // add it to one and leave the other alone. The board sees the change with the next command
    // word.
    const auto bit = static_cast<USHORT>(1u << Register);
    if (Type == 0) {
        ch.eventSelect1 &= static_cast<USHORT>(~bit);
        ch.eventSelect2 &= static_cast<USHORT>(~bit);
    } else if (Type == 1) {
        ch.eventSelect1 |= bit;
    } else {
        ch.eventSelect2 |= bit;
    }
    return CNTM_OK;
}

CNTM_RESULT CntmSetInputEvent(CNTM_CONTEXT* Context, USHORT Channel, ULONG Type, USHORT SelectionA, USHORT SelectionB)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (Type >= 4) return CNTM_BAD_EVENT;
    if (SelectionA > 2 && SelectionB > 2) return CNTM_BAD_SELECTION;
    CNTM_CHANNEL& ch = Context->channels[Channel];
    ch.inType = Type;
    // Each call replaces the former input event: the selections and bits 2 and 3 of both event
    // words are cleared first, while the mask 3 keeps the compare register bits set by
    // CntmSetMatchEvent. Type 0 therefore just removes the input event.
    ch.inSelA = ch.inSelB = 0;
    ch.eventSelect1 &= 3;
    ch.eventSelect2 &= 3;
    // Only selections 1 and 2 mean something; a single other one is taken as none.
    const auto edges = static_cast<USHORT>(((SelectionA & 1) ? 4 : 0) | ((SelectionA & 2) ? 8 : 0));
    if (Type == 1) {
        if (SelectionA == 1 || SelectionA == 2) ch.inSelA = SelectionA;
        if (SelectionB == 1 || SelectionB == 2) ch.inSelB = SelectionB;
    } else if (Type == 2) {
        ch.eventSelect1 |= edges;
    } else if (Type == 3) {
        ch.eventSelect2 |= edges;
    }
    return CNTM_OK;
}

CNTM_RESULT CntmSetOutputEvent(CNTM_CONTEXT* Context, USHORT Channel, USHORT Logic, ULONG Events, USHORT Width)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    if (Logic != 0) return CNTM_BAD_LOGIC;   // variant 1 allows logic 0 only
    // Events without a bit among the low five are refused. If some are there, higher bits are
    // dropped: 0x21 is written as 1.
    if (Events != 0 && (Events & 0x1F) == 0) return CNTM_BAD_EVENT;
    if (Width > 4 || (Events == 0 && Width != 0)) return CNTM_BAD_WIDTH;
    // The events fill bits 0 to 4, the width bits 5 to 7 and the logic starts at bit 8: events 3
    // with width 2 give 0x43.
    WriteReg(Context, static_cast<USHORT>(CNTM_REG_OUTPUT_EVENT + Channel),
             (Events & 0x1F) + Width * 32u + Logic * 256u);
    return CNTM_OK;
}

CNTM_RESULT CntmSetPresetRegister(CNTM_CONTEXT* Context, USHORT Channel, ULONG Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    // Remembered because CntmPreset borrows the register and puts this value back. The counter
    // itself is not loaded here.
    Context->channels[Channel].preset = Value;
    WriteReg(Context, static_cast<USHORT>(CNTM_REG_PRESET + Channel), Value);
    return CNTM_OK;
}

CNTM_RESULT CntmStartCount(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count)
{
    if (const CNTM_RESULT refused = CheckList(Context, Channels, Count)) return refused;
    for (USHORT i = 0; i < Count; ++i) Context->channels[Channels[i]].started = 1;
    // The run port holds the channels together, so it is read first and only the listed bits
    // change; channels already running keep theirs.
    ULONG run = READ_PORT_USHORT(WordPort(Context, CNTM_PORT_RUN));
    // Carry and borrow stay masked while the channels start: a start may wrap a counter.
    WriteMask(Context, Context->intMask | CNTM_INT_CARRY_BORROW);
    for (USHORT i = 0; i < Count; ++i) {
        const USHORT ch = Channels[i];
        run |= 1u << ch;
        WriteReg(Context, static_cast<USHORT>(CNTM_REG_COMMAND + ch), CntmMakeCommandWord(&Context->channels[ch]));
    }
    // The latch is cleared before the status bit, and both before the mask is restored, so that a
    // wrap caught during the command writes is not reported when the mask opens.
    WriteReg(Context, CNTM_REG_CARRY_LATCH, 0xFFFFFFFF);
    WRITE_PORT_ULONG(DwordPort(Context, CNTM_PORT_INT_STATUS), CNTM_INT_CARRY_BORROW);
    // The mask as the shadow holds it: hardware and shadow agree again.
    WriteMask(Context, Context->intMask);
    WRITE_PORT_USHORT(WordPort(Context, CNTM_PORT_RUN), static_cast<USHORT>(run));
    return CNTM_OK;
}

CNTM_RESULT CntmStopCount(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count)
{
    if (const CNTM_RESULT refused = CheckList(Context, Channels, Count)) return refused;
    for (USHORT i = 0; i < Count; ++i) Context->channels[Channels[i]].started = 0;
    ULONG run = READ_PORT_USHORT(WordPort(Context, CNTM_PORT_RUN));
    for (USHORT i = 0; i < Count; ++i) {
        const USHORT ch = Channels[i];
        // The other channels' run bits are kept. The command word is sent without bits 28 to 31,
        // which hold the two input selections; the stored selections stay and return with the next
        // start.
        run &= ~(1u << ch);
        WriteReg(Context, static_cast<USHORT>(CNTM_REG_COMMAND + ch),
                 CntmMakeCommandWord(&Context->channels[ch]) & 0x0FFFFFFF);
    }
    WRITE_PORT_USHORT(WordPort(Context, CNTM_PORT_RUN), static_cast<USHORT>(run));
    return CNTM_OK;
}

CNTM_RESULT CntmPreset(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count, const ULONG* Values)
{
    // Tested only for a bound context, so that an unbound one still answers CNTM_UNBOUND from
    // CheckList.
    if (Context->bound && Values == nullptr) return CNTM_NO_ARGUMENT;
    if (const CNTM_RESULT refused = CheckList(Context, Channels, Count)) return refused;
    // The values pass through the preset registers, and one write then loads the listed counters
    // together. For a channel listed twice the later value wins, since it overwrites the register
    // before the load.
    for (USHORT i = 0; i < Count; ++i) WriteReg(Context, static_cast<USHORT>(CNTM_REG_PRESET + Channels[i]), Values[i]);
    WriteReg(Context, CNTM_REG_PRESET_LOAD, ChannelBits(Channels, Count));
    // The preset registers go back to what the preset-register operation put there.
    for (USHORT i = 0; i < Count; ++i) {
        const USHORT ch = Channels[i];
        WriteReg(Context, static_cast<USHORT>(CNTM_REG_PRESET + ch), Context->channels[ch].preset);
    }
    return CNTM_OK;
}

CNTM_RESULT CntmZeroClear(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count)
{
    if (const CNTM_RESULT refused = CheckList(Context, Channels, Count)) return refused;
    WriteReg(Context, CNTM_REG_ZERO_CLEAR, ChannelBits(Channels, Count));
    return CNTM_OK;
}

CNTM_RESULT CntmReadCounts(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count, PULONG Values)
{
    if (Context->bound && Values == nullptr) return CNTM_NO_ARGUMENT;
    if (const CNTM_RESULT refused = CheckList(Context, Channels, Count)) return refused;
    // One write latches the listed channels together, so the counts of one call belong to the same
    // moment; latching inside the loop would spread them out. The values come back in the order of
    // the list.
    WRITE_PORT_USHORT(WordPort(Context, CNTM_PORT_LATCH), static_cast<USHORT>(ChannelBits(Channels, Count)));
    for (USHORT i = 0; i < Count; ++i) {
        WRITE_PORT_USHORT(WordPort(Context, CNTM_PORT_COUNT), Channels[i]);
        Values[i] = READ_PORT_ULONG(DwordPort(Context, CNTM_PORT_COUNT));
    }
    return CNTM_OK;
}

CNTM_RESULT CntmReadChannelStatus(CNTM_CONTEXT* Context, USHORT Channel, PUSHORT Status)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (Status == nullptr) return CNTM_NO_ARGUMENT;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    const CNTM_CHANNEL& ch = Context->channels[Channel];
    const ULONG nibble = (ReadReg(Context, CNTM_REG_STATUS_NIBBLES) >> (4 * Channel)) & 0xF;
    const ULONG count = LatchedCount(Context, Channel);
    ULONG errorA = 0;
    // A set bit means that the error interrupt is masked: the latch is then read and cleared here,
    // by polling. With the interrupt open the latch is left to CntmReadIntStatus and bit 7 stays
    // 0.
    if (Context->intMask & CNTM_INT_ERROR_A) {
        errorA = (ReadReg(Context, CNTM_REG_ERROR_LATCH) >> Channel) & 1;
        WriteReg(Context, CNTM_REG_ERROR_LATCH, 1u << Channel);
    }
    // The word holds the input in bit 0, "count differs from compare 0" in bit 1, the nibble in
    // bits 3 to 6 and the error in bit 7: input 1, a differing count, nibble 5 and no error give
    // 0x2B.
    const ULONG input = (ReadReg(Context, CNTM_REG_INPUT_BITS) >> Channel) & 1;
    *Status = static_cast<USHORT>(input | (count != ch.compare[0] ? 2u : 0u) | nibble << 3 | errorA << 7);
    return CNTM_OK;
}

CNTM_RESULT CntmReadChannelStatusEx(CNTM_CONTEXT* Context, USHORT Channel, PULONG Status)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (Status == nullptr) return CNTM_NO_ARGUMENT;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    const CNTM_CHANNEL& ch = Context->channels[Channel];
    const ULONG nibble = (ReadReg(Context, CNTM_REG_STATUS_NIBBLES) >> (4 * Channel)) & 0xF;
    const ULONG count = LatchedCount(Context, Channel);
    ULONG word = (count != ch.compare[0] ? 1u << 1 : 0u) | (count != ch.compare[1] ? 1u << 2 : 0u) | nibble << 3;
    // Read once, ahead of the clears below, so that the bits come from one reading. As in
    // CntmReadChannelStatus, a latch is reported and cleared for the first two error groups only
    // while its interrupt is masked.
    const ULONG errors = ReadReg(Context, CNTM_REG_ERROR_LATCH);
    if (Context->intMask & CNTM_INT_ERROR_A) {
        WriteReg(Context, CNTM_REG_ERROR_LATCH, 1u << Channel);
        word |= ((errors >> Channel) & 1) << 10;
    }
    if (Context->intMask & CNTM_INT_ERROR_B) {
        WriteReg(Context, CNTM_REG_ERROR_LATCH, 1u << (Channel + 8));
        word |= ((errors >> (Channel + 8)) & 1) << 9;
    }
    // The third error group is reported whatever the mask says, and this call does not clear it.
    word |= ((errors >> (Channel + 16)) & 1) << 11;
    if (Context->intMask & CNTM_INT_CARRY_BORROW) {
        const ULONG carry = ReadReg(Context, CNTM_REG_CARRY_LATCH);
        // Writing a 1 clears that latch bit, so only this channel's two bits go and the other
        // channels keep theirs. The two end up swapped in the status word: latch bit Channel in
        // bit 8, latch bit Channel + 8 in bit 7.
        WriteReg(Context, CNTM_REG_CARRY_LATCH, (1u << Channel) + (1u << (Channel + 8)));
        word |= ((carry >> Channel) & 1) << 8;
        word |= ((carry >> (Channel + 8)) & 1) << 7;
    }
    word |= (ReadReg(Context, CNTM_REG_INPUT_BITS) >> Channel) & 1;
    *Status = word;
    return CNTM_OK;
}

CNTM_RESULT CntmWriteDoBit(CNTM_CONTEXT* Context, USHORT Bit, USHORT Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (!ChannelOk(Context, Bit)) return CNTM_BAD_CHANNEL;
    if (Value > 1) return CNTM_BAD_OUTPUT_VALUE;
    // The outputs share one register, so the others are read and written back unchanged: 0x5 with
    // bit 1 set becomes 0x7. The read and the write are separate synchronised accesses; it is
    // `cntmLock` that keeps another request from slipping in between.
    ULONG bits = ReadReg(Context, CNTM_REG_OUTPUT_BITS);
    bits = (bits & ~(1u << Bit)) | static_cast<ULONG>(Value) << Bit;
    WriteReg(Context, CNTM_REG_OUTPUT_BITS, bits);
    return CNTM_OK;
}

CNTM_RESULT CntmSetTestPulse(CNTM_CONTEXT* Context, USHORT A, USHORT B)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (A > 1 || B > 1) return CNTM_BAD_VALUE;
    WriteReg(Context, CNTM_REG_TEST_PULSE, B * 2u + A);
    return CNTM_OK;
}

// The timer register takes the interval x 10 in 16 bits: a longer interval would run as a far
// shorter one, so it is refused as too long.
CNTM_RESULT CntmSetTimerInterval(CNTM_CONTEXT* Context, ULONG Interval)
{
    if (!Context->bound) return CNTM_UNBOUND;
    // 6553 is the longest interval accepted and gives 65530; 6554 would give 65540, which is 4 in
    // 16 bits. The value is only stored until CntmStartTimer sends it.
    if (Interval > 0xFFFF / 10) return CNTM_BAD_INTERVAL;
    Context->timerValue = Interval * 10;
    return CNTM_OK;
}

CNTM_RESULT CntmStartTimer(CNTM_CONTEXT* Context)
{
    if (!Context->bound) return CNTM_UNBOUND;
    // Bit 16 runs the timer above the 16-bit value: a stored 1000 is written as 0x103E8.
    // CntmStopTimer writes 0 but leaves timerValue, so a later start can use it again.
    WriteReg(Context, CNTM_REG_TIMER, (Context->timerValue & 0xFFFF) + 0x10000);
    return CNTM_OK;
}

CNTM_RESULT CntmStopTimer(CNTM_CONTEXT* Context)
{
    if (!Context->bound) return CNTM_UNBOUND;
    WriteReg(Context, CNTM_REG_TIMER, 0);
    return CNTM_OK;
}

namespace {
CNTM_RESULT MaskBits(CNTM_CONTEXT* c, USHORT mode, ULONG bits)
{
    if (!c->bound) return CNTM_UNBOUND;
    if (mode > 1) return CNTM_BAD_VALUE;
    // Mode 0 opens the interrupts and mode 1 masks them. The stored mask changes first and is then
    // written whole, so the other sources keep their state.
    c->intMask = mode == 0 ? c->intMask & ~bits : c->intMask | bits;
    WriteMask(c, c->intMask);
    return CNTM_OK;
}
}  // namespace

CNTM_RESULT CntmEnableTimerInterrupt(CNTM_CONTEXT* Context, USHORT Mode)
{
    // Any mode other than 0 is folded to 1 and masks the timer, so this call does not answer
    // CNTM_BAD_VALUE.
    return MaskBits(Context, Mode != 0 ? 1 : 0, CNTM_INT_TIMER);
}
CNTM_RESULT CntmMaskCarryBorrow(CNTM_CONTEXT* Context, USHORT Mode) { return MaskBits(Context, Mode, CNTM_INT_CARRY_BORROW); }
CNTM_RESULT CntmMaskCounterError(CNTM_CONTEXT* Context, USHORT Mode) { return MaskBits(Context, Mode, CNTM_INT_ERRORS); }

CNTM_RESULT CntmSetMatchInterrupt(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, USHORT Mode)
{
    if (!Context->bound) return CNTM_UNBOUND;
    if (Mode > 1) return CNTM_BAD_VALUE;
    if (!RegisterOk(Context, Register)) return CNTM_BAD_REGISTER;
    if (!ChannelOk(Context, Channel)) return CNTM_BAD_CHANNEL;
    // Register 0 uses mask bits 8 to 15 and register 1 bits 16 to 23, one per channel: channel 3
    // of register 1 is bit 19. CntmReadIntStatus finds the same positions in the status.
    const ULONG bit = 1u << (Channel + 8 * (Register + 1));
    if (Mode == 0) {
        // Latched events of before would raise the interrupt at once: every one is cleared.
        WriteReg(Context, CNTM_REG_MATCH_LATCH, 0xFFFFFFFF);
        WriteReg(Context, CNTM_REG_ERROR_LATCH, 0xFFFFFFFF);
        WriteReg(Context, CNTM_REG_CARRY_LATCH, 0xFFFFFFFF);
        Context->intMask &= ~bit;
    } else {
        Context->intMask |= bit;
    }
    WriteMask(Context, Context->intMask);
    return CNTM_OK;
}

CNTM_RESULT CntmSetIntMask(CNTM_CONTEXT* Context, USHORT Mode, ULONG Value)
{
    if (!Context->bound) return CNTM_UNBOUND;
    // Mode 0 masks everything and ignores Value; any other mode takes Value as the complete mask,
    // replacing what the single mask operations had set.
    Context->intMask = Mode == 0 ? 0xFFFFFFFF : Value;
    WriteMask(Context, Context->intMask);
    return CNTM_OK;
}

// ---------------------------------------------------------------------------------------
ULONG CntmReadIntStatus(PDEVICE_EXTENSION Ext, CNTM_INT_EVENTS* Events)
{
    const auto statusPort = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(Ext->cntmPortCopy + CNTM_PORT_INT_STATUS));
    // Writing back exactly what was read acknowledges those bits only, so an event arriving
    // between the read and the write stays pending. The latches below are treated the same way.
    // The status is acknowledged even when the context is not bound; Events is then left as the
    // caller passed it.
    const ULONG s = READ_PORT_ULONG(statusPort);
    WRITE_PORT_ULONG(statusPort, s);
    CNTM_CONTEXT* c = &Ext->cntmContext;
    if (c->bound) {
        ULONG m = 0, e = 0, w = 0;
        // This is the interrupt side, which the synchronised call keeps out, so it uses
        // CntmRegAccess directly.
        CNTM_REG_ACCESS access{c->port, CNTM_REG_MATCH_LATCH, &m, nullptr};
        CntmRegAccess(&access);
        access = {c->port, CNTM_REG_MATCH_LATCH, nullptr, &m};
        CntmRegAccess(&access);
        access = {c->port, CNTM_REG_ERROR_LATCH, &e, nullptr};
        CntmRegAccess(&access);
        access = {c->port, CNTM_REG_ERROR_LATCH, nullptr, &e};
        CntmRegAccess(&access);
        access = {c->port, CNTM_REG_CARRY_LATCH, &w, nullptr};
        CntmRegAccess(&access);
        access = {c->port, CNTM_REG_CARRY_LATCH, nullptr, &w};
        CntmRegAccess(&access);
        const auto bit = [](ULONG v, ULONG n) { return (v >> n) & 1u; };
        for (ULONG ch = 0; ch < c->modelRow->channelCount; ++ch) {
            // A latch bit counts only together with its status bit. Register 0 takes latch groups
            // 0 and 16, register 1 groups 8 and 24, giving a two-bit value: for channel 2, status
            // bit 10 with latch bits 2 and 18 gives match[0][2] = 3.
            const ULONG s0 = bit(s, 8 + ch), s1 = bit(s, 16 + ch);
            Events->match[0][ch] = static_cast<USHORT>((bit(m, ch) & s0) | (bit(m, ch + 16) & s0) << 1);
            Events->match[1][ch] = static_cast<USHORT>((bit(m, ch + 8) & s1) | (bit(m, ch + 24) & s1) << 1);
            Events->errorA[ch] = static_cast<USHORT>(bit(e, ch) & bit(s, 25));
            Events->errorB[ch] = static_cast<USHORT>(bit(e, ch + 8) & bit(s, 24));
            Events->errorC[ch] = static_cast<USHORT>(bit(e, ch + 16) & bit(s, 28));
            // The product makes the value 0 unless status bit 26 is set; otherwise 1, 2 or 3 tells
            // which of the channel's two latch bits were on.
            Events->carryBorrow[ch] = static_cast<USHORT>((bit(w, ch) | bit(w, ch + 8) << 1) * bit(s, 26));
        }
        Events->timer = static_cast<USHORT>(bit(s, 27));
    }
    // 1 means that there is an event to handle, 2 that only acknowledge-only bits were on, 0 that
    // neither kind was. An event wins when both are present.
    if (s & CNTM_INT_EVENT_BITS) return 1;
    return (s & CNTM_INT_ACK_ONLY) ? 2 : 0;
}
