// vanq.sys as a loadable module. The loader finds the entry point by its name, as the system
// does with a driver image; the rest of the module stays internal to it.

#include "Driver.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "Device driver");

// The one export, declared with default visibility (Driver.h) so that it stays visible while
// the module is compiled with hidden visibility; referencing it here keeps it in the link.
[[gnu::used]] static const PDRIVER_INITIALIZE g_ModuleEntry = &DriverEntry;
