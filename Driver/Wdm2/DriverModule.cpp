// vanq2.sys as a loadable module. The loader finds the entry point by its name, as the system
// does with a driver image; the rest of the module stays internal to it.

#include "Driver2.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "Device driver 2");

[[gnu::used]] static const PDRIVER_INITIALIZE g_ModuleEntry = &DriverEntry;
