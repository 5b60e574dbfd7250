// Analog-input adjustment store of the class-B board object: the calibration pairs (offset and
// gain byte) in the board's nonvolatile memory, the adjustment register they are loaded into,
// and the cache of what was loaded.
//
// Address of a pair: the range index of its range code, + 0x10 for set 1, + 32 per channel on
// model 30 (the only model whose channels have their own pairs), and the bank and operation
// bits of the memory: reads 0x200 with bank x 0x8000, writes 0x8100 (user bank) or 0x4100
// (factory bank).
#include "BrdB.h"
#include "RegB.h"

namespace {

constexpr ULONG kCmdAdjust = 32;
constexpr ULONG kStatusAdjustBusy = 0x100;
constexpr USHORT kSetOffset = 0x10;
constexpr USHORT kChannelStride = 32;
constexpr USHORT kReadBase = 0x200;
constexpr USHORT kReadBankBit = 0x8000;
constexpr USHORT kWriteUser = 0x8100;
constexpr USHORT kWriteFactory = 0x4100;
constexpr USHORT kWriteEnable = 0x300;
constexpr USHORT kWriteDisable = 0;

struct RangeIndex {
    USHORT code;
    USHORT index;
};
constexpr RangeIndex kIndexCommon[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {50, 2}, {51, 6}, {53, 10}};
constexpr RangeIndex kIndex27[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {50, 2}, {51, 6}, {53, 10}, {54, 14}};
constexpr RangeIndex kIndex26[] = {{0, 0}, {4, 4}, {10, 8}, {14, 12}, {50, 2}, {55, 6}, {58, 10}, {62, 14}};
constexpr RangeIndex kIndex12000[] = {{0, 0}};
constexpr RangeIndex kIndex12001[] = {{100, 14}};

bool Within(USHORT model, USHORT first, USHORT last) { return model >= first && model <= last; }

// Models whose pairs sit in the direct and command dialects' memory (and can be written).
bool HasAdjustMemory(USHORT model)
{
    return Within(model, 10, 15) || Within(model, 20, 23) || Within(model, 26, 30) || Within(model, 35, 38) ||
           model == 4000 || model == 4001;
}

template <size_t N>
bool Find(const RangeIndex (&table)[N], USHORT code, USHORT* index)
{
    for (const RangeIndex& row : table) {
        if (row.code == code) {
            *index = row.index;
            return true;
        }
    }
    return false;
}

// The range index of a code on the model; false when the model's mapping lacks the code.
bool IndexOf(USHORT model, USHORT code, USHORT* index)
{
    *index = 0;
    if (model == 26 || model == 28) return Find(kIndex26, code, index);
    if (model == 27 || model == 29) return Find(kIndex27, code, index);
    if (model == 12000) return Find(kIndex12000, code, index);
    if (model == 12001) return Find(kIndex12001, code, index);
    if (HasAdjustMemory(model)) return Find(kIndexCommon, code, index);
    return false;
}

bool IsModel30(PBOARD_B_CONTEXT b) { return b->modelCodeCopy == 30; }

// Channel part of an address and cache row: model 30 keeps one pair per channel (0-3); the
// other models one per range, whatever channel a request names. False for a model-30 channel
// the board does not have.
bool ChannelSlot(PBOARD_B_CONTEXT b, USHORT channel, USHORT* offset, USHORT* row)
{
    if (!IsModel30(b)) {
        *offset = 0;
        *row = 0;
        return true;
    }
    if (channel >= BRDB_AI_ADJUST_CHANNELS) return false;
    *offset = USHORT(channel * kChannelStride);
    *row = channel;
    return true;
}

// Polls AI status bit 8 (adjustment register busy): true once it reads clear.
bool WaitAdjustIdle(PBOARD_B_CONTEXT b)
{
    for (ULONG poll = 0; poll < BRDB_AI_ADJUST_LIMIT; ++poll) {
        if ((RegBReadAiStatus(b->modelCodeCopy, b->ioBase0) & kStatusAdjustBusy) == 0) return true;
    }
    return false;
}

}  // namespace

USHORT BrdBReadAiAdjustment(PBOARD_B_CONTEXT Board, USHORT Code, USHORT Channel, USHORT Set, USHORT Bank, PUSHORT Item0,
                            PUSHORT Item1)
{
    USHORT index;
    IndexOf(Board->modelCodeCopy, Code, &index);   // an unlisted code reads index 0
    USHORT channelOffset, row;
    if (!ChannelSlot(Board, Channel, &channelOffset, &row)) return BRDB_AI_ADJUST_FAILED;
    const USHORT address = USHORT(index + (Set == 1 ? kSetOffset : 0) + (Bank != 0 ? kReadBankBit : 0) + kReadBase +
                                  channelOffset);
    USHORT word = 0;
    if (RegBReadAiEeprom(Board->modelCodeCopy, Board->ioBase0, address, &word) != REGB_EEPROM_OK)
        return BRDB_AI_ADJUST_FAILED;
    *Item0 = USHORT(word & 0xFF);
    *Item1 = USHORT(word >> 8);
    return BRDB_AI_ADJUST_OK;
}

USHORT BrdBWriteAiAdjustment(PBOARD_B_CONTEXT Board, USHORT Code, USHORT Channel, USHORT Set, USHORT Bank, USHORT Item0,
                             USHORT Item1)
{
    const USHORT model = Board->modelCodeCopy;
    if (!HasAdjustMemory(model)) return BRDB_AI_ADJUST_FAILED;
    USHORT index;
    IndexOf(model, Code, &index);
    USHORT channelOffset, row;
    if (!ChannelSlot(Board, Channel, &channelOffset, &row)) return BRDB_AI_ADJUST_FAILED;
    const USHORT address =
        USHORT((Bank == BRDB_AI_BANK_USER ? kWriteUser : kWriteFactory) + index + (Set == 1 ? kSetOffset : 0) + channelOffset);
    const USHORT base = Board->ioBase0;
    const bool written = RegBWriteAiEeprom(model, base, kWriteEnable, 0) == REGB_EEPROM_OK &&
                         RegBWriteAiEeprom(model, base, address, USHORT(Item0 + Item1 * 256)) == REGB_EEPROM_OK &&
                         RegBWriteAiEeprom(model, base, kWriteDisable, 0) == REGB_EEPROM_OK;
    return written ? BRDB_AI_ADJUST_OK : BRDB_AI_ADJUST_FAILED;
}

VOID BrdBApplyAiAdjustment(PBOARD_B_CONTEXT Board, USHORT Item, USHORT Set, USHORT Code, USHORT Channel, USHORT Value)
{
    const USHORT model = Board->modelCodeCopy;
    USHORT index;
    if (!IndexOf(model, Code, &index)) return;
    if (Set == 1 && (model == 12000 || model == 12001)) return;
    USHORT channelOffset, row;
    if (!ChannelSlot(Board, Channel, &channelOffset, &row)) return;
    if (!WaitAdjustIdle(Board)) return;
    const USHORT address = USHORT(Item + index + (Set == 1 ? kSetOffset : 0) + channelOffset);
    RegBWriteAiCommand2(model, Board->ioBase0, kCmdAdjust, address, Value);
    // Mapped codes stay below 256, so the row and code are inside the caches.
    (Item == 0 ? Board->ai.aiOffsetAdjust : Board->ai.aiGainAdjust)[row][Code] = Value;
}

USHORT BrdBGetAiAdjustCache(PBOARD_B_CONTEXT Board, USHORT Item, USHORT Code, USHORT Channel)
{
    USHORT channelOffset, row;
    if (Code >= BRDB_AI_SEQUENCE_LENGTH || !ChannelSlot(Board, Channel, &channelOffset, &row)) return 0;
    return (Item == 0 ? Board->ai.aiOffsetAdjust : Board->ai.aiGainAdjust)[row][Code];
}

namespace {
// Reads one set of the user bank and applies both items to the same set; false when the read
// failed.
bool LoadSet(PBOARD_B_CONTEXT b, USHORT code, USHORT channel, USHORT set)
{
    USHORT offset = 0, gain = 0;
    if (BrdBReadAiAdjustment(b, code, channel, set, BRDB_AI_BANK_USER, &offset, &gain) != BRDB_AI_ADJUST_OK) return false;
    BrdBApplyAiAdjustment(b, 0, set, code, channel, offset);
    BrdBApplyAiAdjustment(b, 1, set, code, channel, gain);
    return true;
}
}  // namespace

VOID BrdBLoadAiAdjustment(PBOARD_B_CONTEXT Board)
{
    USHORT code = 0;
    while (code <= 150 && !BrdBIsAiRangeSupported(Board, code)) ++code;
    if (code > 150) return;
    if (IsModel30(Board)) {
        for (USHORT channel = 0; channel < Board->ai.aiMaxChannels; ++channel) {
            if (!LoadSet(Board, code, channel, 0)) return;
        }
        return;
    }
    if (!LoadSet(Board, code, 0, 1)) return;
    LoadSet(Board, code, 0, 0);
}
