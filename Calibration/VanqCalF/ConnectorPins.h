// The connector-pin table: for each model and channel, the pins that carry each signal and its
// ground, as "Analog Input 00 -- A44", or "none" where the model has no such signal. The Set
// pages of the wizards compose their wiring texts from it.
#pragma once

#include <cstddef>

#pragma pack(push, 1)
struct ConnectorPinRow {
    char szModel[256];        // model text, compared with the device's exactly
    short nChannel;
    char szAiSePlus[64];      // single-ended input: signal
    char szAiSeGnd[64];       // single-ended input: ground
    char szAiDiffPlus[64];    // differential input: +
    char szAiDiffMinus[64];   // differential input: -
    char szAiDiffGnd[64];     // differential input: ground
    char szAoPlus[64];        // output: signal
    char szAoGnd[64];         // output: ground
};
#pragma pack(pop)

static_assert(sizeof(ConnectorPinRow) == 706);
static_assert(offsetof(ConnectorPinRow, nChannel) == 256);
static_assert(offsetof(ConnectorPinRow, szAiSePlus) == 258);
static_assert(offsetof(ConnectorPinRow, szAiSeGnd) == 322);
static_assert(offsetof(ConnectorPinRow, szAiDiffPlus) == 386);
static_assert(offsetof(ConnectorPinRow, szAiDiffMinus) == 450);
static_assert(offsetof(ConnectorPinRow, szAiDiffGnd) == 514);
static_assert(offsetof(ConnectorPinRow, szAoPlus) == 578);
static_assert(offsetof(ConnectorPinRow, szAoGnd) == 642);

constexpr int kConnectorPinRows = 560;   // rows before the closing "END" row

// The table: kConnectorPinRows rows, then a row whose model is "END" and whose other bytes are
// zero. Constant; it lives as long as the program.
const ConnectorPinRow* ConnectorPinTable();
