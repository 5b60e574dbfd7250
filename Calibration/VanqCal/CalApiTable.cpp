// The calibration launcher's binding table and its entry-point variables.
#include "CalApiTable.h"

namespace cal {

#define CAL_DEFINE_ENTRY(name, version) FARPROC name = nullptr;
CAL_API_ROWS(CAL_DEFINE_ENTRY)
#undef CAL_DEFINE_ENTRY

}  // namespace cal

namespace {
constexpr char kLibrary[] = "VANQ.DLL";
}

// The end row is not part of kCalApiRows, hence the + 1; its null pointer refers to no variable.
const ApiBindRow CalApiTable[kCalApiRows + 1] = {
#define CAL_ROW(name, version) {kLibrary, #name, &cal::name, version},
    CAL_API_ROWS(CAL_ROW)
#undef CAL_ROW
    {"", "", nullptr, ""},
};

#define CAL_COUNT_ROW(name, version) +1
// Each row adds +1 to the leading 0; one row too few gives 164 and stops the build.
static_assert(0 CAL_API_ROWS(CAL_COUNT_ROW) == kCalApiRows, "the binding table holds 165 rows");
#undef CAL_COUNT_ROW
