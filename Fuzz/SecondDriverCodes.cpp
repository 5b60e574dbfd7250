// The routing table of vanq2.sys, read from its loaded module, with the shorter blocks of
// 32-bit callers.
#include "Codes.h"

#include "Wdm2/DeviceControl.h"
#include "Wdm2/IoctlCodes2.h"
#include "Wdm2/RequestBlocks2.h"

#include <algorithm>
#include <stdexcept>

namespace fuzz {

std::vector<Code> SecondDriverCodes(const std::string& modulePath)
{
    // IOCTL2_TABLE Dev2IoctlTable() and const BLOCK_LAYOUT32* Dev2Layout32(ULONG), as exported.
    auto* table = reinterpret_cast<IOCTL2_TABLE (*)()>(LoadedSymbol(modulePath, "_Z14Dev2IoctlTablev"));
    auto* layout32 = reinterpret_cast<const BLOCK_LAYOUT32* (*)(ULONG)>(LoadedSymbol(modulePath, "_Z12Dev2Layout32j"));
    if (table == nullptr || layout32 == nullptr)
        throw std::runtime_error(modulePath + " is not loaded or exports no Dev2IoctlTable and Dev2Layout32");
    std::vector<Code> codes;
    const IOCTL2_TABLE rows = table();
    for (ULONG i = 0; i < rows.count; ++i) {
        const BLOCK_LAYOUT32* layout = layout32(rows.rows[i].code);
        // A row that may keep its request (a wait, a transfer) says so; the process requests name
        // the caller first; so may other blocks, which the edits find.
        const bool pends = rows.rows[i].kind != IOCTL2_BUFFERED;
        codes.push_back(Code{rows.rows[i].code, {rows.rows[i].bytes, layout ? layout->bytes32 : rows.rows[i].bytes}, pends, {0, 0}});
    }
    // The codes whose 32-bit blocks are converted are sent too, listed in the table or not yet.
    for (ULONG code : {IOCTL2_AI_SET_TRANSFER_DATA, IOCTL2_AI_GET_SAMPLING_DATA, IOCTL2_AI_GET_SAMPLING_DATA_EX,
                       IOCTL2_AO_SET_TRANSFER_DATA, IOCTL2_AO_SET_SAMPLING_DATA, IOCTL2_AO_SET_SAMPLING_DATA_EX,
                       IOCTL2_CNT_SET_PRESET_REG, IOCTL2_CNT_SET_COMPARISON_REG}) {
        if (std::any_of(codes.begin(), codes.end(), [code](const Code& c) { return c.code == code; })) continue;
        if (const BLOCK_LAYOUT32* layout = layout32(code))
            codes.push_back(Code{code, {layout->bytes64, layout->bytes32}, false, {kNoIdField, kNoIdField}});
    }
    return codes;
}

}  // namespace fuzz
