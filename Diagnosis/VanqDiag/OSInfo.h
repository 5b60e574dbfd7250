// What the program asks of the operating system: its name and platform family (the live panel's
// timer compensation depends on the family), registry values, and the version and last-write
// date of an installed file. Every call asks the system afresh.
#pragma once

#include "Mfc/Afx.h"

class COSInfo : public CWnd {
public:
    // The operating-system text of the report: family, edition, architecture, version, build and
    // service pack, as the system reports them. Empty for the versions the program does not name
    // (a 5.2 workstation that is not x64).
    void GetOSName(CString& Name);
    // 1 on the Windows 9x platform (platform id 1), else 0.
    int IsWin9x();
    // 1 on every other platform, else 0.
    int IsWinNT();

private:
    DWORD Platform();
};

// Reads the value Name of Root\SubKey into Buffer (at most *Size bytes; *Size becomes the bytes
// read, or the size needed): 0 when read, 1 when the key cannot be opened, 2 when the value
// cannot be read (missing, or longer than the buffer).
int ReadRegistryValue(HKEY Root, const char* SubKey, const char* Name, BYTE* Buffer, DWORD* Size);

// The buffers GetInstalledFileVersion fills: a longer version text is cut to fit.
constexpr size_t kFileVersionTextSize = 256;
constexpr size_t kFileDateTextSize = 32;

// The FileVersion text of Path's version information into Version and its last-write date
// "yyyy/mm/dd hh:mm" (local time) into Date. 0 when both were read and the version text is
// longer than three characters; 1 when the file does not exist ("----", "****/**/**"); 2 when it
// has no version information ("----", "****/**/**") or a version text of three characters or
// fewer ("-, -, -, -" and its date); 0xFFFF when the version block cannot be allocated. A date
// that cannot be read is "0000/00/00 00:00".
int GetInstalledFileVersion(const char* Path, char* Version, char* Date);

// The last-write time of Path in local time; seconds are even (MS-DOS time). Each output may be
// null and is 0 until read. 0 when read; 1 for a null path or a file that cannot be opened or
// whose time cannot be converted.
int GetFileWriteDate(const char* Path, int* Year, int* Month, int* Day, int* Hour, int* Minute, int* Second);
