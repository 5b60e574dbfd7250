// The operating-system text and platform family, registry values, and installed files' versions
// and dates.
#include "OSInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The text for the Windows 9x platform by minor version and build.
CString Win9xName(const OSVERSIONINFOA& v)
{
    // On Windows 9x the high word of the build number repeats the version, so the mask keeps the
    // low word, which is the build itself: 0x040A08AE becomes 0x08AE, or 2222, the Second Edition
    // case below.
    const int M = int(v.dwMajorVersion), m = int(v.dwMinorVersion), b = int(v.dwBuildNumber & 0xFFFF);
    CString text;
    switch (m) {
    case 0:
        if (b == 950) text.Format("Microsoft Windows 95 %d.%d 95/95+SP1/OSR1(Build %d)", M, m, b);
        else if (b == 1111) text.Format("Microsoft Windows 95 %d.%d OSR2/2.1(Build %d)", M, m, b);
        else if (b == 1212) text.Format("Microsoft Windows 95 %d.%d OSR2.5(Build %d)", M, m, b);
        else text.Format("Microsoft Windows 95 family %d.%d (Build %d)", M, m, b);
        break;
    case 10:
        if (b == 1998) text.Format("Microsoft Windows 98 %d.%d.%d", M, m, b);
        else if (b == 2222) text.Format("Microsoft Windows 98 Second Edition %d.%d.%d", M, m, b);
        else text.Format("Microsoft Windows 98 family %d.%d (Build %d)", M, m, b);
        break;
    case 90:
        if (b == 3000) text.Format("Microsoft Windows Me %d.%d.%d", M, m, b);
        else text.Format("Microsoft Windows Me family %d.%d (Build %d)", M, m, b);
        break;
    // A minor version other than 0, 10 or 90 still gets a text, so a 9x system never leaves the
    // name empty.
    default: text.Format("Microsoft Windows 9x %d.%d (Build %d)", M, m, b); break;
    }
    return text;
}

// The Server 2003 edition text of the suite and architecture.
const char* Server2003Format(WORD suite, WORD architecture)
{
    // Rows are the edition and columns the machine, in the order of the two indexes computed
    // below. Each format takes three integers and then the service pack text, which is the
    // argument order NtName passes.
    static const char* const kFormats[3][3] = {
        {"Microsoft Windows Server 2003 Datacenter x64 Edition %d.%d.%d %s",
         "Microsoft Windows Server 2003 Datacenter for Itanium-based Systems %d.%d.%d %s",
         "Microsoft Windows Server 2003 Datacenter Edition %d.%d.%d %s"},
        {"Microsoft Windows Server 2003 Enterprise x64 Edition %d.%d.%d %s",
         "Microsoft Windows Server 2003 Enterprise for Itanium-based Systems %d.%d.%d %s",
         "Microsoft Windows Server 2003 Enterprise Edition %d.%d.%d %s"},
        {"Microsoft Windows Server 2003 Standard x64 Edition %d.%d.%d %s",
         "Microsoft Windows Server 2003 Standard for Itanium-based Systems %d.%d.%d %s",
         "Microsoft Windows Server 2003 Standard Edition %d.%d.%d %s"},
    };
    // The Datacenter bit is tested first, so a suite mask with both bits set counts as Datacenter.
    // With neither bit the edition is Standard.
    const int edition = (suite & VER_SUITE_DATACENTER) ? 0 : (suite & VER_SUITE_ENTERPRISE) ? 1 : 2;
    const int machine = architecture == PROCESSOR_ARCHITECTURE_AMD64 ? 0 : architecture == PROCESSOR_ARCHITECTURE_IA64 ? 1 : 2;
    return kFormats[edition][machine];
}

// The name that begins the text of version 6.m (its trailing blank is part of it).
const char* Version6Name(int m, bool workstation)
{
    switch (m) {
    case 0: return workstation ? "Microsoft Windows Vista " : "Microsoft Windows Server 2008 ";
    case 1: return workstation ? "Microsoft Windows 7 " : "Microsoft Windows Server 2008 R2";
    case 2: return workstation ? "Microsoft Windows 8 " : "Microsoft Windows Server 2012 ";
    case 3: return workstation ? "Microsoft Windows 8.1 " : "Microsoft Windows Server 2012 R2 ";
    default: return "Microsoft Windows  NT family ";
    }
}

// Chooses the text by major version, then by minor version, product type and suite. The edition
// fields are meaningful only if the caller filled the extended part of the structure; the basic
// query leaves them 0.
CString NtName(const OSVERSIONINFOEXA& v, WORD architecture)
{
    const int M = int(v.dwMajorVersion), m = int(v.dwMinorVersion), b = int(v.dwBuildNumber & 0xFFFF);
    const char* s = v.szCSDVersion;
    // These two flags are not opposites. A product type of 0, as after a failed extended query,
    // sets neither: version 5.2 then yields an empty text, while version 6 takes the server name
    // because it tests workstation alone.
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    const bool server = v.wProductType == VER_NT_DOMAIN_CONTROLLER || v.wProductType == VER_NT_SERVER;
    const bool x64 = architecture == PROCESSOR_ARCHITECTURE_AMD64, ia64 = architecture == PROCESSOR_ARCHITECTURE_IA64;
    CString text;
    if (M == 5) {
        if (m == 0) {
            text.Format((v.wSuiteMask & 0x0001) ? "Microsoft Windows 2000 Professional %d.%d.%d %s"
                                                : "Microsoft Windows 2000 Server %d.%d.%d %s",
                        M, m, b, s);
        } else if (m == 1) {
            text.Format((v.wSuiteMask & VER_SUITE_PERSONAL)       ? "Microsoft Windows XP Home Edition %d.%d.%d %s"
                        : (v.wSuiteMask & VER_SUITE_SINGLEUSERTS) ? "Microsoft Windows XP Professional %d.%d.%d %s"
                                                                   : "Microsoft Windows XP %d.%d.%d %s",
                        M, m, b, s);
        } else if (m == 2) {
            // Version 5.2 is shared by Server 2003 and the x64 edition of XP, so the product type
            // has to separate them before a format is chosen.
            if (workstation && x64) text.Format("Microsoft XP Professional x64 Edition %d.%d.%d %s", M, m, b, s);
            else if (server) text.Format(Server2003Format(v.wSuiteMask, architecture), M, m, b, s);
        } else {
            text.Format("Microsoft Windows NT family %d.%d.%d %s", M, m, b, s);
        }
    } else if (M == 6) {
        const char* name = Version6Name(m, workstation);
        // The name goes in as the first %s and the architecture is part of the format. Windows 7
        // with its first service pack on x64 gives "Microsoft Windows 7 ", then " x64 6.1.7601
        // Service Pack 1".
        text.Format(x64 ? "%s x64 %d.%d.%d %s" : ia64 ? "%s IA64 %d.%d.%d %s" : "%s %d.%d.%d %s", name, M, m, b, s);
    } else if (M == 10) {
        // Windows 10 and 11 both report version 10.0, so the build decides: 19045 is named Windows
        // 10 and 22631 Windows 11. The workstation test comes before the build test, so server
        // builds are not given a desktop name.
        const char* name = m != 0       ? "Microsoft Windows  NT family "
                           : !workstation ? ""
                           : b >= 22000   ? "Microsoft Windows 11 "
                                          : "Microsoft Windows 10 ";
        text.Format(x64 ? "%s x64 %d.%d (Build %d)" : ia64 ? "%s IA64 %d.%d (Build %d)" : "%s %d.%d (Build %d)", name, M, m, b);
    } else {
        text.Format("Microsoft Windows NT family %d.%d.%d %s", M, m, b, s);
    }
    return text;
}

}  // namespace

DWORD COSInfo::Platform()
{
    // The structure starts zeroed and its size must be set before the call, because the system
    // uses the size to tell which layout it is given.
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);   // a failed call leaves 0, which is no 9x platform
    return version.dwPlatformId;
}

int COSInfo::IsWin9x() { return Platform() == VER_PLATFORM_WIN32_WINDOWS ? 1 : 0; }

// Tests for "not 9x" instead of the NT platform id, so exactly one of IsWin9x and IsWinNT is 1
// even when the version query fails.
int COSInfo::IsWinNT() { return Platform() != VER_PLATFORM_WIN32_WINDOWS ? 1 : 0; }

void COSInfo::GetOSName(CString& Name)
{
    Name.Empty();
    OSVERSIONINFOEXA version{};
    // The extended structure begins with the fields of the basic one, so it can be passed under
    // the basic size. Old systems refuse the extended size, hence the basic query comes first and
    // works on all of them.
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version));
    // A 32-bit process on x64 Windows is told the x86 architecture here, so its text carries no
    // x64 mark.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        Name = Win9xName(reinterpret_cast<const OSVERSIONINFOA&>(version));
        return;
    }
    // From version 5 on the extended size is accepted, and the second call adds product type and
    // suite mask. If it fails, the version numbers of the first call remain and those two fields
    // stay 0.
    if (version.dwMajorVersion > 4) {
        version.dwOSVersionInfoSize = sizeof version;
        GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version));
    }
    Name = NtName(version, system.wProcessorArchitecture);
}

int ReadRegistryValue(HKEY Root, const char* SubKey, const char* Name, BYTE* Buffer, DWORD* Size)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(Root, SubKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
    // The value's type is not asked for, so the caller must know what it reads. Text may also
    // arrive without a terminating zero; a caller that needs one has to keep a zero byte after the
    // data.
    const LSTATUS status = RegQueryValueExA(key, Name, nullptr, nullptr, Buffer, Size);
    // The status is kept and the key closed before the result is chosen, so the handle is released
    // on success and failure alike.
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : 2;
}

int GetFileWriteDate(const char* Path, int* Year, int* Month, int* Day, int* Hour, int* Minute, int* Second)
{
    for (int* out : {Year, Month, Day, Hour, Minute, Second})
        if (out != nullptr) *out = 0;
    if (Path == nullptr) return 1;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    // Access 0 asks for the file's attributes and times without the right to read its contents.
    const HANDLE file = CreateFileA(Path, 0, FILE_SHARE_READ, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL read = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    FILETIME local{};
    WORD date = 0, time = 0;
    // The conversions depend on each other: the stored UTC time is made local first, then packed
    // into MS-DOS form. That form starts in 1980, so an earlier time fails here and the outputs
    // stay 0.
    if (!read || !FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        return 1;
    // The date packs the year since 1980 in 7 bits, the month in 4 and the day in 5. 22735 gives
    // 44 + 1980 = 2024, month 6, day 15.
    if (Year != nullptr) *Year = (date >> 9) + 1980;
    if (Month != nullptr) *Month = (date >> 5) & 15;
    if (Day != nullptr) *Day = date & 31;
    // The time packs the hour in 5 bits, the minute in 6 and half the seconds in 5. 28079 gives
    // hour 13, minute 45 and 15 * 2 = 30 seconds.
    if (Hour != nullptr) *Hour = (time >> 11) & 31;
    if (Minute != nullptr) *Minute = (time >> 5) & 63;
    if (Second != nullptr) *Second = (time & 31) * 2;
    return 0;
}

int GetInstalledFileVersion(const char* Path, char* Version, char* Date)
{
    // Both placeholders are written first so that the early returns below leave readable text in
    // the caller's buffers.
    std::snprintf(Version, kFileVersionTextSize, "%s", "----");
    std::snprintf(Date, kFileDateTextSize, "%s", "****/**/**");
    WIN32_FIND_DATAA found{};
    // Existence is tested apart from the version query, because that query returns 0 both for a
    // missing file and for one without version information.
    const HANDLE search = FindFirstFileA(Path, &found);
    if (search == INVALID_HANDLE_VALUE) return 1;
    FindClose(search);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(Path, &handle);
    if (size == 0) return 2;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block) return 0xFFFF;
    UINT length = 0;
    if (GetFileVersionInfoA(Path, handle, size, block.get())) {
        LPVOID pairs = nullptr;
        UINT pairBytes = 0;
        // The table holds pairs of language and code page, 4 bytes each. The first pair is used,
        // and a shorter table is treated as no version text.
        if (VerQueryValueA(block.get(), "\\VarFileInfo\\Translation", &pairs, &pairBytes) && pairBytes >= 4) {
            WORD pair[2];
            std::memcpy(pair, pairs, sizeof pair);
            char query[64];
            // The string block is named by the pair in hexadecimal: language 0x0409 and code page
            // 0x04B0 give "\StringFileInfo\040904b0\FileVersion".
            std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", pair[0], pair[1]);
            LPVOID text = nullptr;
            if (!VerQueryValueA(block.get(), query, &text, &length)) length = 0;
            // The text is copied as far as the caller's buffer holds it: the length the query
            // reports is that of the record, which the caller's buffer need not match.
            if (length > 0) {
                // The reported length counts the terminating zero: "1.2.3" has length 6, so 5
                // bytes are copied and the zero is added after them. At most 255 bytes are taken,
                // which leaves room for it.
                const size_t copied = std::min<size_t>(length - 1, kFileVersionTextSize - 1);
                std::memcpy(Version, text, copied);
                Version[copied] = '\0';
            }
        }
    }
    // The text found by the query lies inside this block, so the block may go only now that the
    // text has been copied. The length stays for the test at the end.
    block.reset();

    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    GetFileWriteDate(Path, &year, &month, &day, &hour, &minute, nullptr);
    std::snprintf(Date, kFileDateTextSize, "%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
    // Length includes the terminator, so 5 means four characters. "1.0" has length 4 and is
    // replaced by dashes, as is a text that was not found, whose length is 0.
    if (length >= 5) return 0;
    std::snprintf(Version, kFileVersionTextSize, "%s", "-, -, -, -");
    return 2;
}
