// The class-A branches of the analog-output requests of vanq.sys: the dispatch hands an AO
// request of a device whose board class is not B to the handler this table gives for its code.
#pragma once

#include "IoctlTable.h"

// The class-A handler of an AO code (every AO code has one; nullptr for codes of no AO kind).
AoHandler IoctlAoClassAFor(ULONG Code);
