// The platform family from GetVersionExA.
#include "OSInfo.h"

DWORD COSInfo::Platform() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);   // a failed call leaves 0, which is no 9x platform
    return version.dwPlatformId;
}

int COSInfo::IsWin9x() { return Platform() == VER_PLATFORM_WIN32_WINDOWS ? 1 : 0; }

int COSInfo::IsWinNT() { return Platform() != VER_PLATFORM_WIN32_WINDOWS ? 1 : 0; }
