// Every other function of the binding table: bound by name, never called by the program. Weak,
// so that the typed functions of ScriptedLibrary.cpp stand in their place.
#include "DiagApiTable.h"

#define SCRIPTED_STUB(name, version, signature) \
    extern "C" __attribute__((weak)) int name() { return 20099; }
DIAG_API_ROWS(SCRIPTED_STUB)
