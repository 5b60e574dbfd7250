// The second driver's model table and its lookups.

#include "ModelTable2.h"

#include "DevText.h"

// clang-format off
const ULONG g_BoardRegisterOffsets2[MODEL2_REGISTERS] = {
    // 0-31: from the register base (entries 0, 10, 19 and 29 unused)
    0x00, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28,
    0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x48,
    0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60, 0x62, 0x68,
    0x6C, 0x70, 0x74, 0x78, 0x7C, 0x80, 0x80, 0xA4,
    // 32-35: window 1, interrupt control and the first address-window pair
    0x0, 0x50, 0x1000, 0x1004,
    // 36-67: input descriptor area
    0x6000000, 0x6000000, 0x6000004, 0x6000008, 0x600000C, 0x6000010, 0x6000014, 0x600001C,
    0x600001E, 0x600001F, 0x6000020, 0x6000022, 0x6000024, 0x6000028, 0x600002C, 0x600003C,
    0x6000040, 0x6000040, 0x6000044, 0x6000048, 0x600004C, 0x6000050, 0x6000054, 0x600005C,
    0x600005E, 0x600005F, 0x6000060, 0x6000062, 0x6000064, 0x6000068, 0x600006C, 0x600007C,
    // 68-73: input engine control; 74-81: input engine status and command
    0x6010000, 0x6010000, 0x6010004, 0x6010008, 0x601000C, 0x6010010,
    0x6020000, 0x6020000, 0x6020004, 0x6020008, 0x602000A, 0x602000C, 0x6020010, 0x6020012,
    // 82-113: output descriptor area
    0x8000000, 0x8000000, 0x8000004, 0x8000008, 0x800000C, 0x8000010, 0x8000014, 0x800001C,
    0x800001E, 0x800001F, 0x8000020, 0x8000022, 0x8000024, 0x8000028, 0x800002C, 0x800003C,
    0x8000040, 0x8000040, 0x8000044, 0x8000048, 0x800004C, 0x8000050, 0x8000054, 0x800005C,
    0x800005E, 0x800005F, 0x8000060, 0x8000062, 0x8000064, 0x8000068, 0x800006C, 0x800007C,
    // 114-119: output engine control; 120-127: output engine status and command
    0x8010000, 0x8010000, 0x8010004, 0x8010008, 0x801000C, 0x8010010,
    0x8020000, 0x8020000, 0x8020004, 0x8020008, 0x802000A, 0x802000C, 0x8020010, 0x8020012,
};

namespace {

// The demo row reaches no register.
const ULONG kNoRegisters[MODEL2_REGISTERS] = {};

constexpr const ULONG* kBoard = g_BoardRegisterOffsets2;

}  // namespace

// Device-level tables (filters, routing, settings, reset units, revision minimum) and the unit
// tables join each row with the parts of the driver that use them.
const MODEL_TABLE2 g_ModelTable2[] = {
    {.name = u"BRD-120", .tableName = u"BRD-120", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9603,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 4, .aiBits = 12, .aoChannels = 0, .aoBits = 12, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 0, .timers = 1},
    {.name = u"BRD-152", .tableName = u"BRD-152", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9613,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 16, .aoChannels = 2, .aoBits = 16, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2},
    {.name = u"BRD-151", .tableName = u"BRD-151", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9623,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 16, .aoChannels = 2, .aoBits = 16, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2},
    {.name = u"BRD-144", .tableName = u"BRD-144", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9633,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 12, .aoChannels = 2, .aoBits = 12, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2},
    {.name = u"BRD-143", .tableName = u"BRD-143", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9643,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 32, .aiBits = 12, .aoChannels = 2, .aoBits = 12, .diBits = 16, .diBytes = 2, .doBits = 16, .doBytes = 2,
     .counters = 2, .timers = 2},
    {.name = u"BRD-134", .tableName = u"BRD-134", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9653,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 64, .aiBits = 16, .aoChannels = 0, .aoBits = 16, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 1, .timers = 1},
    {.name = u"BRD-135", .tableName = u"BRD-135", .busKind = BUS_KIND_PCIE, .configFixup = 2, .deviceId = 0x9663,
     .revision = 0, .boardIdSource = 3, .accessMethod = 3, .registerOffsets = kBoard,
     .aiChannels = 2, .aiBits = 12, .aoChannels = 0, .aoBits = 12, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 0, .timers = 0},
    {.name = u"BRD-121", .tableName = u"BRD-121", .busKind = BUS_KIND_PCI_PORT, .configFixup = 1, .deviceId = 0xC133,
     .revision = 0, .boardIdSource = 3, .accessMethod = 2, .registerOffsets = kBoard,
     .aiChannels = 4, .aiBits = 12, .aoChannels = 0, .aoBits = 12, .diBits = 4, .diBytes = 1, .doBits = 4, .doBytes = 1,
     .counters = 0, .timers = 1},
    {.name = u"BRD-DEMO", .tableName = u"BRD-DEMO", .busKind = BUS_KIND_DEMO, .configFixup = 0, .deviceId = 0,
     .revision = 0, .boardIdSource = 1, .accessMethod = 1, .registerOffsets = kNoRegisters,
     .aiChannels = 8, .aiBits = 0, .aoChannels = 0, .aoBits = 12, .diBits = 8, .diBytes = 1, .doBits = 8, .doBytes = 1,
     .counters = 0, .timers = 0},
    {.name = u"End", .tableName = u"End", .busKind = 0, .configFixup = 0, .deviceId = 0, .revision = 0, .boardIdSource = 1,
     .accessMethod = 1, .registerOffsets = kNoRegisters},
};
// clang-format on

namespace {

bool IsEnd(const MODEL_TABLE2& row) { return DevTextEqual(row.name, u"End"); }

const MODEL_TABLE2* RowByDeviceId(USHORT deviceId)
{
    for (const MODEL_TABLE2* row = g_ModelTable2; !IsEnd(*row); ++row)
        if (row->deviceId == deviceId) return row;
    return nullptr;
}

}  // namespace

LONG Dev2LookupBusKind(USHORT DeviceId, PULONG Value)
{
    const MODEL_TABLE2* row = RowByDeviceId(DeviceId);
    if (row == nullptr || Value == nullptr) return -1;
    *Value = row->busKind;
    return 0;
}

LONG Dev2LookupConfigFixup(USHORT DeviceId, PUSHORT Value)
{
    const MODEL_TABLE2* row = RowByDeviceId(DeviceId);
    if (row == nullptr || Value == nullptr) return -1;
    *Value = row->configFixup;
    return 0;
}

LONG Dev2LookupBoardIdSource(USHORT DeviceId, PUCHAR Value)
{
    const MODEL_TABLE2* row = RowByDeviceId(DeviceId);
    if (row == nullptr || Value == nullptr) return -1;
    *Value = row->boardIdSource;
    return 0;
}

const MODEL_TABLE2* Dev2SelectModelRow(const MODEL_TABLE2* Table, PCWSTR ModelName, UCHAR Revision)
{
    const MODEL_TABLE2* candidate = nullptr;
    for (const MODEL_TABLE2* row = Table; !IsEnd(*row); ++row) {
        if (!DevTextEqual(row->name, ModelName)) continue;
        if (row->revision == Revision || (row->busKind & BUS_KIND_DEMO) != 0) return row;
        // The first row of the name, replaced while the one kept describes a later revision.
        if (candidate == nullptr || candidate->revision > Revision) candidate = row;
    }
    return candidate;
}
