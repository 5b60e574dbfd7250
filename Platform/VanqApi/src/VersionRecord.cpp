// The library's version record, read back by the diagnosis report's file list.
#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "API library");
