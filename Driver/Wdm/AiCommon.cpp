// The runner of the analog-input Set/Get rows.
#include "AiCommon.h"

namespace ai {

namespace {
// Chooses one half of a Set/Get row and refuses in fixed order: capability, `early`, running unit.
// With `setGet` 2, a `getOnlyWhenOne` row takes the set half, other rows the get half. A null step
// still passes these tests, then answers AI_STATUS_OK.
ULONG RunRow(const SettingRow& row, const Call& call)
{
    const AI_REQUEST* block = call.block;
    const bool get = row.getOnlyWhenOne ? block->setGet == 1 : block->setGet != 0;
    const USHORT index = get ? row.getIndex : row.setIndex;
    if (index != kNoIndex && !Supported(call, index)) return AI_STATUS_NOT_SUPPORTED;
    if (row.early != nullptr) {
        if (const ULONG refused = row.early(call)) return refused;
    }
    if ((row.busy & (get ? kBusyGet : kBusySet)) && Running(call)) return AI_STATUS_BUSY;
    const Step step = get ? row.get : row.set;
    return step != nullptr ? step(call) : AI_STATUS_OK;
}
}  // namespace

ULONG RunSetting(const SettingRow& Row, PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    Block->status = WithBoard(Ext, Block, [&](const Call& call) { return RunRow(Row, call); });
    return 0;
}

}  // namespace ai
