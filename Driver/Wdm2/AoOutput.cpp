// Analog-output values (see Ao2.h): one value on one channel, or one on each of the first
// channels, through the data register and the strobe with the handshake bit.

#include "AoUnit2.h"

using namespace ao2;

// Puts the low 16 bits of the value in the data register, waits for the handshake bit to rise,
// then names the channel in the strobe and waits for the bit to fall. It tests neither the unit
// nor a running output; Single does that before calling.
LONG ao2::WriteSingle(const BOARD_STATE2* board, USHORT channel, ULONG value, LONG setTimeout, LONG clearTimeout)
{
    Dev2WriteRegister(board, REG2_AO_DATA, 2, value & 0xFFFF);
    if (!Poll(board, REG2_AO_STATUS, AO2_STATUS_HANDSHAKE, AO2_STATUS_HANDSHAKE)) return setTimeout;
    Dev2WriteRegister(board, REG2_AO_STROBE, 2, channel);
    return Poll(board, REG2_AO_STATUS, AO2_STATUS_HANDSHAKE, 0) ? 0 : clearTimeout;
}

namespace {

// Lets Single and Multi serve both the plain and the Ex requests, which differ only in the codes
// for a bad channel or count, for a handshake that does not rise and for one that does not fall.
struct OutputCodes {
    LONG channel;       // single: channel out of range; multi: count above the channels
    LONG set;
    LONG clear;
};
constexpr OutputCodes kSingle = {AO2ERR_SINGLE_CHANNEL, AO2ERR_HANDSHAKE_SET, AO2ERR_HANDSHAKE_CLEAR};
constexpr OutputCodes kSingleEx = {AO2ERR_SINGLE_EX_CHANNEL, AO2ERR_SINGLE_EX_SET, AO2ERR_SINGLE_EX_CLEAR};
constexpr OutputCodes kMulti = {AO2ERR_MULTI_COUNT, AO2ERR_MULTI_SET, AO2ERR_MULTI_CLEAR};
constexpr OutputCodes kMultiEx = {AO2ERR_MULTI_EX_COUNT, AO2ERR_MULTI_EX_SET, AO2ERR_MULTI_EX_CLEAR};
constexpr USHORT kMultiStrobe = 0x8000;

LONG Single(BOARD_STATE2* board, SHORT channel, LONG value, const OutputCodes& codes)
{
    if (!HasUnit(board)) return APIERR2_NOT_SUPPORTED;
    if (Running(board)) return APIERR2_BUSY;
    if (channel < 0 || channel >= SHORT(board->model->aoChannels)) return codes.channel;
    if (!IsPcie(board)) return APIERR2_NOT_SUPPORTED;
    return WriteSingle(board, USHORT(channel), ULONG(value), codes.set, codes.clear);
}

LONG Multi(BOARD_STATE2* board, SHORT count, const LONG* values, const OutputCodes& codes)
{
    if (!HasUnit(board)) return APIERR2_NOT_SUPPORTED;
    if (Running(board)) return APIERR2_BUSY;
    // Both multi requests share this code. The test also keeps count - 1 in the strobe from going
    // negative.
    if (count < 1) return AO2ERR_MULTI_LOW;
    if (count > SHORT(board->model->aoChannels)) return codes.channel;   // nothing is written
    if (!IsPcie(board)) return APIERR2_NOT_SUPPORTED;
    // The values go in channel order into the one data register; the strobe follows once all are
    // written and the handshake bit is up.
    for (SHORT j = 0; j < count; ++j) Dev2WriteRegister(board, REG2_AO_DATA, 2, ULONG(values[j]) & 0xFFFF);
    if (!Poll(board, REG2_AO_STATUS, AO2_STATUS_HANDSHAKE, AO2_STATUS_HANDSHAKE)) return codes.set;
    // The strobe holds the last channel's index beside the multi bit: a count of 4 gives 0x8003.
    Dev2WriteRegister(board, REG2_AO_STROBE, 2, kMultiStrobe | ULONG(count - 1));
    return Poll(board, REG2_AO_STATUS, AO2_STATUS_HANDSHAKE, 0) ? 0 : codes.clear;
}

}  // namespace

LONG Ao2SingleOutput(BOARD_STATE2* Board, SHORT Channel, LONG Value) { return Single(Board, Channel, Value, kSingle); }
LONG Ao2SingleOutputEx(BOARD_STATE2* Board, SHORT Channel, LONG Value) { return Single(Board, Channel, Value, kSingleEx); }
LONG Ao2MultiOutput(BOARD_STATE2* Board, SHORT Count, const LONG* Values) { return Multi(Board, Count, Values, kMulti); }
LONG Ao2MultiOutputEx(BOARD_STATE2* Board, SHORT Count, const LONG* Values) { return Multi(Board, Count, Values, kMultiEx); }
