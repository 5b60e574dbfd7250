// The device-control codes the fuzz target sends: each driver's routing table as the loaded
// driver module holds it, so a row added to either table is sent without an edit here.
#pragma once

#include "Kernel/Wdm.h"

#include <string>
#include <vector>

namespace fuzz {

struct Code {
    ULONG code;
    ULONG block[2];     // bytes the request carries: [0] 64-bit caller, [1] 32-bit caller
    bool pends;         // the driver may hold it pending (an event wait or a transfer)
    ULONG idOffset[2];  // where the block names the caller's process, per layout; kNoIdField when it does not
};
inline constexpr ULONG kNoIdField = ~0u;

// The rows of vanq.sys and of vanq2.sys, read from the modules the host loaded (found by
// path). Throws std::runtime_error when a module is not loaded or exports no table.
std::vector<Code> FirstDriverCodes(const std::string& modulePath);
std::vector<Code> SecondDriverCodes(const std::string& modulePath);

// Looks a symbol up in a module the process has already loaded; nullptr when there is none.
void* LoadedSymbol(const std::string& modulePath, const char* symbol);

}  // namespace fuzz
