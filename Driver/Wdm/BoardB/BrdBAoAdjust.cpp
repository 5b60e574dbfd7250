// Analog-output adjustment store of the class-B board object: the offset and gain of each
// channel and range, loaded into the AO adjustment register (AO command 32) and cached, and
// kept as pairs in the board's nonvolatile memory (offset in the low byte, gain in the high).
//
// Address of a pair: channel x 16 + the range bits of its range code, on reads 0x8200 (current
// bank) or 0x0200 (factory bank), on writes 0x8100 (current) or 0x4100 (factory). A channel
// from 16 up would reach into the next block of addresses, so it is refused before any access.
#include "BrdB.h"
#include "RegB.h"

namespace {

constexpr ULONG kCmdAdjust = 32;
constexpr ULONG kStatusAdjustBusy = 0x100;
constexpr USHORT kChannelStride = 16;
constexpr USHORT kReadCurrent = 0x8200;
constexpr USHORT kReadFactory = 0x0200;
constexpr USHORT kWriteCurrent = 0x8100;
constexpr USHORT kWriteFactory = 0x4100;
constexpr USHORT kWriteEnable = 0x300;
constexpr USHORT kWriteDisable = 0;
constexpr USHORT kRangeBits12100 = 14;
constexpr USHORT kRangeBits12101 = 0;
constexpr USHORT kLoadRangeLimit = 150;

// Range bits of a range code; false for a code the AO unit does not know.
bool TableRangeBits(USHORT code, PUSHORT bits)
{
    struct Row {
        USHORT code;
        USHORT bits;
    };
    static constexpr Row kRows[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {50, 2}, {51, 6}, {53, 10}};
    for (const Row& row : kRows) {
        if (row.code == code) {
            *bits = row.bits;
            return true;
        }
    }
    return false;
}

// The modular units have fixed range bits whatever the code.
bool ModelRangeBits(USHORT model, USHORT code, PUSHORT bits)
{
    if (model == 12100) {
        *bits = kRangeBits12100;
        return true;
    }
    if (model == 12101) {
        *bits = kRangeBits12101;
        return true;
    }
    return TableRangeBits(code, bits);
}

bool ChannelInStore(USHORT channel) { return channel < BRDB_AO_ADJUST_CHANNELS; }
bool RangeInCache(USHORT code) { return code < BRDB_AO_RANGE_SLOTS; }

// Polls AO status bit 8 (adjustment register busy): true once it reads clear.
bool WaitAdjustIdle(PBOARD_B_CONTEXT b)
{
    for (ULONG poll = 0; poll < BRDB_AO_ADJUST_LIMIT; ++poll) {
        if ((RegBReadAoStatus(b->modelCodeCopy, b->ioBase0) & kStatusAdjustBusy) == 0) return true;
    }
    return false;
}

}  // namespace

VOID BrdBSetAoAdjustment(PBOARD_B_CONTEXT Board, USHORT Item, USHORT RangeCode, USHORT Channel, USHORT Value)
{
    if (!ChannelInStore(Channel) || !RangeInCache(RangeCode)) return;
    USHORT bits;
    if (!ModelRangeBits(Board->modelCodeCopy, RangeCode, &bits)) return;
    const USHORT first = USHORT((Item != 0 ? 1 : 0) + Channel * kChannelStride + bits);
    if (!WaitAdjustIdle(Board)) return;
    RegBWriteAoCommand2(Board->modelCodeCopy, Board->ioBase0, kCmdAdjust, first, Value);
    if (!WaitAdjustIdle(Board)) return;
    (Item != 0 ? Board->ao.aoGainAdjust : Board->ao.aoOffsetAdjust)[Channel][RangeCode] = Value;
}

USHORT BrdBGetAoAdjustment(PBOARD_B_CONTEXT Board, USHORT Item, USHORT RangeCode, USHORT Channel)
{
    if (!ChannelInStore(Channel) || !RangeInCache(RangeCode)) return 0;
    return (Item != 0 ? Board->ao.aoGainAdjust : Board->ao.aoOffsetAdjust)[Channel][RangeCode];
}

USHORT BrdBReadAoAdjustment(PBOARD_B_CONTEXT Board, USHORT RangeCode, USHORT Channel, USHORT Bank, PUSHORT Offset,
                            PUSHORT Gain)
{
    if (!ChannelInStore(Channel)) return BRDB_AO_ADJUST_FAILED;
    USHORT bits = 0;
    if (!ModelRangeBits(Board->modelCodeCopy, RangeCode, &bits)) bits = 0;   // an unknown code reads the first pair
    const USHORT address = USHORT((Bank == BRDB_AO_BANK_CURRENT ? kReadCurrent : kReadFactory) +
                                  Channel * kChannelStride + bits);
    USHORT word = 0;
    if (RegBReadAoEeprom(Board->modelCodeCopy, Board->ioBase0, address, &word) != REGB_EEPROM_OK)
        return BRDB_AO_ADJUST_FAILED;
    *Offset = USHORT(word & 0xFF);
    *Gain = USHORT(word >> 8);
    return BRDB_AO_ADJUST_OK;
}

USHORT BrdBWriteAoAdjustment(PBOARD_B_CONTEXT Board, USHORT RangeCode, USHORT Channel, USHORT Bank, USHORT Offset,
                             USHORT Gain)
{
    if (!ChannelInStore(Channel)) return BRDB_AO_ADJUST_FAILED;
    USHORT bits = 0;
    if (!TableRangeBits(RangeCode, &bits)) bits = 0;
    const USHORT address = USHORT((Bank == BRDB_AO_BANK_CURRENT ? kWriteCurrent : kWriteFactory) +
                                  Channel * kChannelStride + bits);
    const USHORT model = Board->modelCodeCopy;
    const USHORT base = Board->ioBase0;
    const bool written = RegBWriteAoEeprom(model, base, kWriteEnable, 0) == REGB_EEPROM_OK &&
                         RegBWriteAoEeprom(model, base, address, USHORT(Gain * 256 + (Offset & 0xFF))) == REGB_EEPROM_OK &&
                         RegBWriteAoEeprom(model, base, kWriteDisable, 0) == REGB_EEPROM_OK;
    return written ? BRDB_AO_ADJUST_OK : BRDB_AO_ADJUST_FAILED;
}

VOID BrdBLoadAoAdjustment(PBOARD_B_CONTEXT Board)
{
    USHORT code = 0;
    while (code <= kLoadRangeLimit && !BrdBIsAoRangeSupported(Board, code)) ++code;
    if (code > kLoadRangeLimit) return;
    for (USHORT channel = 0; channel < Board->ao.aoMaxChannels; ++channel) {
        USHORT offset = 0, gain = 0;
        if (BrdBReadAoAdjustment(Board, code, channel, BRDB_AO_BANK_CURRENT, &offset, &gain) != BRDB_AO_ADJUST_OK) return;
        BrdBSetAoAdjustment(Board, 0, code, channel, offset);
        BrdBSetAoAdjustment(Board, 1, code, channel, gain);
    }
}
