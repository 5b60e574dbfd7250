// The binding tables of the diagnosis program and their entry-point variables.
#include "DiagApiTable.h"

namespace diag {

#define DIAG_DEFINE_ENTRY(name, version, signature) ApiEntry<signature> name;
DIAG_API_ROWS(DIAG_DEFINE_ENTRY)
#undef DIAG_DEFINE_ENTRY

ApiEntry<BOOL(LPMEMORYSTATUSEX)> GlobalMemoryStatusEx;

}  // namespace diag

namespace {
constexpr char kLibrary[] = "vanq.dll";
}

// The extern declaration in the header gives this const array external linkage. `#name` makes the
// looked-up name match its variable, and binding fills that variable's `proc` in place.
const ApiBindRow DiagApiTable[kDiagApiRows + 1] = {
#define DIAG_ROW(name, version, signature) {kLibrary, #name, &diag::name.proc, version},
    DIAG_API_ROWS(DIAG_ROW)
#undef DIAG_ROW
    {"", "", nullptr, ""},
};

const ApiBindRow DiagKernelTable[2] = {
    {"KERNEL32.DLL", "GlobalMemoryStatusEx", &diag::GlobalMemoryStatusEx.proc, "1.00"},
    {"", "", nullptr, ""},
};

// Each row becomes +1, so three rows would give 0 +1 +1 +1 == 3.
#define DIAG_COUNT_ROW(name, version, signature) +1
static_assert(0 DIAG_API_ROWS(DIAG_COUNT_ROW) == kDiagApiRows, "the binding table holds 212 rows");
#undef DIAG_COUNT_ROW
