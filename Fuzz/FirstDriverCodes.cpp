// The routing table of vanq.sys, read from its loaded module.
#include "Codes.h"

#include "Wdm/IoctlCodes.h"
#include "Wdm/IoctlTable.h"
#include "Wdm/RequestBlocks.h"

#include <cstddef>

#include <dlfcn.h>

#include <stdexcept>

namespace fuzz {

void* LoadedSymbol(const std::string& modulePath, const char* symbol)
{
    // RTLD_NOLOAD: the module the host loaded, never a second copy.
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module == nullptr) return nullptr;
    void* address = dlsym(module, symbol);
    dlclose(module);   // drops only the reference RTLD_NOLOAD took
    return address;
}

namespace {

// Where the counter module's blocks that name their caller hold its id (the same in both
// layouts): the notification requests, the wait and the fetch of the events.
ULONG CounterModuleIdOffset(ULONG code)
{
    switch (code) {
    case IOCTL_CNTM_FUNC_14: return 8;    // count-up notification: channel, compare register, value, then the id
    case IOCTL_CNTM_FUNC_15: return 4;    // timer notification: interval, then the id
    case IOCTL_CNTM_FUNC_27:              // counter-error notification
    case IOCTL_CNTM_FUNC_28:              // carry/borrow notification
    case IOCTL_CNTM_WAIT_NOTIFY: return 0;
    case IOCTL_CNTM_FETCH_NOTIFY: return 163856;   // after the queues and their counts
    default: return kNoIdField;
    }
}

}  // namespace

std::vector<Code> FirstDriverCodes(const std::string& modulePath)
{
    // IoctlRows IoctlAllRows(), as the module exports it.
    auto* allRows = reinterpret_cast<IoctlRows (*)()>(LoadedSymbol(modulePath, "_Z12IoctlAllRowsv"));
    if (allRows == nullptr) throw std::runtime_error(modulePath + " is not loaded or exports no IoctlAllRows");
    std::vector<Code> codes;
    const IoctlRows rows = allRows();
    for (const IoctlRow* row = rows.begin; row != rows.end; ++row) {
        bool pends = false;
        switch (row->kind) {
        case IoctlKind::AiWait:
        case IoctlKind::AoWait:
        case IoctlKind::CntWait:
        case IoctlKind::TmWait:
        case IoctlKind::CntmWait:
        case IoctlKind::BmTransfer: pends = true; break;
        default: break;
        }
        // A transfer carries no block: its buffer is the transfer, sized here as a page.
        const ULONG bytes64 = row->kind == IoctlKind::BmTransfer ? 4096 : row->block.For(false);
        const ULONG bytes32 = row->kind == IoctlKind::BmTransfer ? 4096 : row->block.For(true);
        Code code{row->code, {bytes64, bytes32}, pends, {kNoIdField, kNoIdField}};
        switch (row->kind) {
        case IoctlKind::Dev: code.idOffset[0] = code.idOffset[1] = offsetof(DEV_REQUEST, processId); break;
        case IoctlKind::Process: code.idOffset[0] = code.idOffset[1] = offsetof(PROCESS_REQUEST, processId); break;
        case IoctlKind::Ai:
        case IoctlKind::AiWait: code.idOffset[0] = offsetof(AI_REQUEST, processId); code.idOffset[1] = offsetof(AI_REQUEST32, processId); break;
        case IoctlKind::Ao:
        case IoctlKind::AoWait: code.idOffset[0] = offsetof(AO_REQUEST, processId); code.idOffset[1] = offsetof(AO_REQUEST32, processId); break;
        default: code.idOffset[0] = code.idOffset[1] = CounterModuleIdOffset(row->code); break;
        }
        codes.push_back(code);
    }
    return codes;
}

}  // namespace fuzz
