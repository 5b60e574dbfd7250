// A user-side file: the user side's services and everything the drivers publish, with neither
// the kernel stand-in's folder nor a driver's private folder on its include path. It compiles
// only while the public headers need no more than the base types the two sides share.
#include "Win32/Windows.h"

#include "Wdm/BrdAModels.h"
#include "Wdm/BrdBModels.h"
#include "Wdm/Guids.h"
#include "Wdm/IoctlCodes.h"
#include "Wdm/ModelTable.h"
#include "Wdm/RequestBlocks.h"
#include "Wdm2/AiRequestBlocks2.h"
#include "Wdm2/IoctlCodes2.h"
#include "Wdm2/RequestBlocks2.h"

// The codes a program builds come out as the drivers' own.
static_assert(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS) == IOCTL_DEV_PORT_IO);
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(WCHAR) == 2 && sizeof(GUID) == 16);
