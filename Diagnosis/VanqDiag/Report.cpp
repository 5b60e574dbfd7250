// The diagnostic report: the system, the selected device, the package's installed files and a
// diagnosis of each unit of the device, built in memory and written with one write.
#include "VanqDiagDlg.h"

#include "DiagApiTable.h"
#include "OSInfo.h"
#include "RangeCodes.h"
#include "Resource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace diag;

namespace {

// The entry id of the string table in the active language.
CString ReportText(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

// The setup class of the package's devices, under which both drivers keep their device keys.
constexpr char kDeviceClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4DD435AC-4147-4E5F-B7A7-845A045D3F9E}";
// A bound on the list; names added beyond it are dropped without a message.
constexpr size_t kMaxListedFiles = 50;
constexpr DWORD kDeviceTypeFirstDriver = 1;
constexpr DWORD kDeviceTypeSecondDriver = 7;
constexpr int kMaxListedProcessors = 4;
constexpr WORD kAltFileSetInfo = 100;   // device-information code of the file-set flags
constexpr WORD kImpedanceUnitMilliohm = 4;

// A growing report text; every line ends with a line feed.
class Text {
public:
    // Called without an argument it writes an empty line, which is how the report separates its
    // sections.
    void Line(const CString& line = CString()) { text_ += static_cast<const char*>(line); text_ += '\n'; }
    void Line(const char* line) { text_ += line; text_ += '\n'; }
    // The arguments pass unchecked to printf-style formatting, so each must match its conversion.
    // Callers therefore cast CString to const char* and the short counts to int.
    template <typename... Args>
    void Format(const char* format, Args... args)
    {
        CString line;
        line.Format(format, args...);
        Line(line);
    }
    // The text as the file holds it: each line feed as CR LF.
    std::string OnDisk() const
    {
        std::string disk;
        // Reserves room for one added CR per 16 characters. This is an estimate to save
        // reallocations; the string still grows if lines are shorter.
        disk.reserve(text_.size() + text_.size() / 16);
        for (char c : text_) {
            if (c == '\n') disk += '\r';
            disk += c;
        }
        return disk;
    }

private:
    std::string text_;
};

// Upper case in the ANSI code page: ASCII letters change, the bytes of multibyte characters stay.
void UpperCase(std::string& path)
{
    for (auto& c : path)
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// "        CH%02d  v[unit]" of a resistance in milliohms, in the largest unit below its value;
// values of 10^12 milliohms or more stay in megohms.
CString ResistanceLine(int channel, unsigned long long milliohms)
{
    static const char* const kFormats[] = {"        CH%02d  %llu[miri ohm]", "        CH%02d  %llu[ohm]",
                                           "        CH%02d  %llu[k ohm]", "        CH%02d  %llu[M ohm]"};
    unsigned long long divisor = 1;
    int k = 0;
    // Climbs one unit while the next still fits into the value. 1500000 milliohms raises the
    // divisor to 1000 and then 1000000, stops before 10^9 and prints 1[k ohm], since the division
    // drops the remainder. The limit of 3 keeps k inside the format table.
    while (k < 3 && divisor * 1000 <= milliohms) {
        divisor *= 1000;
        ++k;
    }
    CString line;
    line.Format(kFormats[k], channel, milliohms / divisor);
    return line;
}

// Serves both folder queries, which share one contract: the length without the terminator when the
// path fits, the needed size including it when it does not, and 0 on failure.
std::string DirectoryOf(UINT (*query)(LPSTR, UINT))
{
    char buffer[MAX_PATH] = {};
    const UINT length = query(buffer, sizeof buffer);
    // A failed query returns 0 and takes this path too; the zeroed buffer then yields an empty
    // string.
    if (length < sizeof buffer) return buffer;
    std::string longer(length, '\0');   // a folder longer than MAX_PATH: asked again with room for it
    const UINT again = query(longer.data(), length);
    // On success the second result excludes the terminator and is thus smaller than the size
    // given. A result that is not smaller means the path still did not fit, and the string becomes
    // empty.
    longer.resize(again < length ? again : 0);
    return longer;
}

}  // namespace

int CVanqDiagDlg::IsAltFileSetDevice()
{
    // The device query belongs to the bound API, so without a binding the answer is 0 and the
    // report lists the ordinary file set.
    if (!m_bApiBound) return 0;
    // Starts at 0 and the call's result is not tested, so a query that writes nothing counts as
    // the ordinary file set. Bit 0 alone decides.
    WORD flags = 0;
    CString model = m_strModel;
    RynGetDeviceInfo(model, kAltFileSetInfo, &flags, nullptr, nullptr);
    return flags & 1;
}

// The driver row of the selected device: the driver that published its name, from its device
// type; empty when the class key cannot be opened or no device of that name has type 1 or 7.
static std::string DriverFileOf(const CString& deviceName, const std::string& system)
{
    HKEY classKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return {};
    std::string file;
    // Walks the device keys by index until a driver is found or the enumeration ends. A matching
    // name with another type leaves the file empty, so the search goes on to later keys.
    for (DWORD index = 0; file.empty(); ++index) {
        char subkey[256];
        // Must be set anew on each pass, because the enumeration overwrites it with the length of
        // the name it returned.
        DWORD subkeySize = sizeof subkey;
        const LSTATUS status = RegEnumKeyExA(classKey, index, subkey, &subkeySize, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;   // a name no device key has
        if (status != ERROR_SUCCESS) break;
        char name[256] = {};
        DWORD nameSize = sizeof name;
        HKEY deviceKey = nullptr;
        if (RegOpenKeyExA(classKey, subkey, 0, KEY_READ, &deviceKey) != ERROR_SUCCESS) continue;
        const bool named = RegQueryValueExA(deviceKey, "DeviceName", nullptr, nullptr, reinterpret_cast<LPBYTE>(name), &nameSize) ==
                           ERROR_SUCCESS;
        // The value fills the buffer when it is stored without its terminator: it is compared
        // within the bytes read.
        if (named && std::string(name, strnlen(name, std::min<size_t>(nameSize, sizeof name))) == static_cast<const char*>(deviceName)) {
            // The type is read as four bytes into a zeroed number; if it cannot be read, the file
            // stays empty and the search continues.
            DWORD type = 0, typeSize = sizeof type;
            if (RegQueryValueExA(deviceKey, "DeviceType", nullptr, nullptr, reinterpret_cast<LPBYTE>(&type), &typeSize) ==
                ERROR_SUCCESS) {
                if (type == kDeviceTypeSecondDriver) file = system + "\\drivers\\vanq2.sys";
                if (type == kDeviceTypeFirstDriver) file = system + "\\drivers\\vanq.sys";
            }
        }
        // Reached on each pass that opened a device key, with or without a match; the passes that
        // continue earlier have opened none.
        RegCloseKey(deviceKey);
    }
    RegCloseKey(classKey);
    return file;
}

// The diagnosis of each unit of the open device; every call's result goes on its line and into
// m_lResult, and none stops the report.
static void WriteDiagnosis(CVanqDiagDlg& dlg, Text& text)
{
    // One buffer serves all the error texts. The pointer that errorText returns is overwritten by
    // its next call, so each text must be written to the report before another is requested.
    char error[256];
    auto errorText = [&](long result) {
        std::memset(error, 0, sizeof error);
        RynGetErrorString(result, error);
        return static_cast<const char*>(error);
    };
    text.Line(ReportText(IDS_REP_DIAGNOSIS));
    text.Format("    %s    [%ld] %s", static_cast<const char*>(ReportText(IDS_REP_INIT_RESULT)), dlg.m_lInitResult, dlg.m_szInitError);
    text.Line();

    // Each unit section depends on its count, so a unit the device lacks leaves neither a heading
    // nor an empty block.
    if (dlg.m_nAiChannels > 0) {
        text.Format("    %s %dCH", static_cast<const char*>(ReportText(IDS_REP_AI)), int(dlg.m_nAiChannels));
        WORD method = 0;
        dlg.m_lResult = RynGetAiInputMethod(dlg.m_sId, &method);
        const int selected = dlg.m_cbAiMethod.GetCurSel();
        // The list index is compared with the method code directly, so the method is named only
        // when the device's setting agrees with the entry selected in the dialog. With no
        // selection the index is negative and the line is left out.
        if (dlg.m_lResult == 0 && selected >= 0 && int(method) == selected) {
            CString shown;
            dlg.m_cbAiMethod.GetLBText(selected, shown);
            text.Line("        " + ReportText(IDS_REP_INPUT_METHOD) + ":" + shown);
        }
        // When input has stopped, the stored error is printed once for the unit and no channel is
        // read.
        if (dlg.m_bAiStopped == 1) {
            text.Format("        [%ld] %s", dlg.m_lAiError, dlg.m_szAiError);
        } else {
            for (short ch = 0; ch < dlg.m_nAiChannels; ++ch) {
                float volts = 0;
                long raw = 0;
                const long result = dlg.ReadAiValue(ch, &volts, &raw);
                const char* shown = errorText(result);
                if (result == 0) {
                    WORD range = 0;
                    dlg.m_lResult = RynGetAiRange(dlg.m_sId, static_cast<WORD>(ch), &range);
                    // A range that cannot be read becomes -1, which is not in the range table, so
                    // RangeCodeText returns an empty text and the line still prints.
                    const short code = dlg.m_lResult == 0 ? static_cast<short>(range) : short(-1);
                    text.Format("        CH%02d  [%ld] %s DATA:%7.2f(%lXhex) RANGE:%s", int(ch), dlg.m_lResult, shown,
                                double(volts), static_cast<unsigned long>(raw), static_cast<const char*>(RangeCodeText(code)));
                } else {
                    text.Format("        CH%02d  [%ld] %s", int(ch), result, shown);
                }
            }
        }
        text.Line();
    }

    if (dlg.m_nAoChannels > 0) {
        text.Format("    %s %dCH", static_cast<const char*>(ReportText(IDS_REP_AO)), int(dlg.m_nAoChannels));
        for (short ch = 0; ch < dlg.m_nAoChannels; ++ch) {
            WORD range = 0;
            dlg.m_lResult = RynGetAoRange(dlg.m_sId, static_cast<WORD>(ch), &range);
            const short code = dlg.m_lResult == 0 ? static_cast<short>(range) : short(-1);
            text.Format("        CH%02d  RANGE:%s", int(ch), static_cast<const char*>(RangeCodeText(code)));
        }
        text.Line();
    }

    if (dlg.m_nDiBits > 0) {
        text.Format("    %s %dBIT", static_cast<const char*>(ReportText(IDS_REP_DI)), int(dlg.m_nDiBits));
        for (short bit = 0; bit < dlg.m_nDiBits; ++bit) {
            BYTE value = 0;
            dlg.m_lResult = RynInputDiBit(dlg.m_sId, static_cast<WORD>(bit), &value);
            const char* shown = errorText(dlg.m_lResult);
            if (dlg.m_lResult == 0) text.Format("        BIT%02d [%ld] %s DATA:%01d", int(bit), dlg.m_lResult, shown, int(value));
            else text.Format("        BIT%02d [%ld] %s", int(bit), dlg.m_lResult, shown);
        }
        text.Line();
    }

    if (dlg.m_nDoBits > 0) {
        text.Format("    %s %dBIT", static_cast<const char*>(ReportText(IDS_REP_DO)), int(dlg.m_nDoBits));
        text.Line();
    }

    if (dlg.m_nCntChannels > 0) {
        text.Format("    %s %dCH", static_cast<const char*>(ReportText(IDS_REP_COUNTER)), int(dlg.m_nCntChannels));
        // Compares the first seven characters, so model names with a suffix match as well. The
        // choice decides which of the two count calls is used for the channels.
        const bool counterModule = std::strncmp(dlg.m_strModel, "BRD-138", 7) == 0;
        for (short ch = 0; ch < dlg.m_nCntChannels; ++ch) {
            DWORD count = 0;
            WORD channel = static_cast<WORD>(ch);
            // The module call takes a list of channels and its length; here the list is the single
            // variable whose address is passed, with a length of 1.
            dlg.m_lResult = counterModule ? RynCntmReadCount(dlg.m_sId, &channel, 1, &count)
                                          : RynGetCntCount(dlg.m_sId, channel, &count);
            const char* shown = errorText(dlg.m_lResult);
            if (dlg.m_lResult == 0) text.Format("        CH%02d  [%ld] %s DATA:%01lu", int(ch), dlg.m_lResult, shown, static_cast<unsigned long>(count));
            else text.Format("        CH%02d  [%ld] %s", int(ch), dlg.m_lResult, shown);
        }
        text.Line();
        text.Line();
    }

    // A zero or negative channel count becomes 0, because it sizes the vectors below.
    const int n = dlg.m_nAiChannels > 0 ? dlg.m_nAiChannels : 0;
    // One element more than needed, so the vectors have storage to point at even when there are no
    // channels, as the call below is made in that case too. Each unit is preset to milliohms,
    // which is what ResistanceLine expects.
    std::vector<WORD> channels(size_t(n) + 1), units(size_t(n) + 1, kImpedanceUnitMilliohm);
    std::vector<ULONGLONG> milliohms(size_t(n) + 1);
    for (int i = 0; i < n; ++i) channels[size_t(i)] = static_cast<WORD>(i);
    dlg.m_lResult = RynGetAiImpedance(dlg.m_sId, channels.data(), static_cast<WORD>(n), milliohms.data(), units.data());
    // A device that does not answer the impedance query simply gets no termination section; the
    // result is not printed.
    if (dlg.m_lResult == 0) {
        text.Format("    %s %dCH", static_cast<const char*>(ReportText(IDS_REP_TERMINATION)), n);
        for (int i = 0; i < n; ++i) text.Line(ResistanceLine(i, milliohms[size_t(i)]));
        text.Line();
    }
}

BOOL CVanqDiagDlg::WriteDiagnosticReport(const char* Path)
{
    // Opened before the report is built, so a path that cannot be written is reported at once.
    // Opening also empties an existing file. Binary mode keeps the line ends that OnDisk makes
    // from being converted again.
    FILE* file = std::fopen(Path, "wb");
    if (file == nullptr) {
        AfxMessageBox("Open error!", MB_OK);
        return FALSE;
    }
    Text text;
    COSInfo os;

    // Heading and date.
    const std::string rule(50, '-');
    text.Line(rule.c_str());
    text.Line(ReportText(IDS_REP_TITLE));
    text.Line(rule.c_str());
    text.Line(ReportText(IDS_REP_PROGRAM));
    SYSTEMTIME now{};
    GetLocalTime(&now);
    struct tm local {};
    // The two structures count differently: tm has years since 1900 and months from 0, so 2024 and
    // 6 become 124 and 5. The weekday needs no change, as both count from Sunday as 0.
    local.tm_year = now.wYear - 1900, local.tm_mon = now.wMonth - 1, local.tm_mday = now.wDay;
    local.tm_hour = now.wHour, local.tm_min = now.wMinute, local.tm_sec = now.wSecond, local.tm_wday = now.wDayOfWeek;
    char date[64] = {};
    // When strftime returns 0 the buffer's contents are unspecified, so it is emptied before use.
    if (std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &local) == 0) date[0] = '\0';
    text.Line(ReportText(IDS_REP_DATE) + date);

    // Operating system, processors, memory.
    CString osName;
    os.GetOSName(osName);
    text.Line("OS     :" + osName);
    text.Line();
    static const struct {
        const char* value;
        const char* label;
    } kProcessorLines[] = {{"ProcessorNameString", "CPU "}, {"Identifier", "    "}, {"VendorIdentifier", "    "}};
    for (int k = 0; k < kMaxListedProcessors; ++k) {
        char key[80];
        std::snprintf(key, sizeof key, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%d", k);
        bool vendorEmpty = false;
        for (const auto& line : kProcessorLines) {
            BYTE value[256] = {};
            // One byte less than the buffer, so the last byte stays 0 and the text ends even if
            // the value was stored without a terminator.
            DWORD size = 255;
            ReadRegistryValue(HKEY_LOCAL_MACHINE, key, line.value, value, &size);
            const char* shown = reinterpret_cast<const char*>(value);
            // Overwritten for each value, so after the loop it speaks for the vendor alone. A
            // missing value leaves the zeroed buffer empty and its line is skipped.
            vendorEmpty = *shown == '\0';
            if (vendorEmpty) continue;
            while (*shown == ' ' && shown < reinterpret_cast<const char*>(value) + 255) ++shown;
            text.Format("%s   : %s", line.label, shown);
        }
        // A processor number without a vendor text marks the end of the list: with two processors,
        // numbers 0 and 1 are printed and number 2 stops the loop.
        if (vendorEmpty) break;
        text.Line();
    }
    // The function is held as a pointer, tested here before the call; when it is null the memory
    // line is left out.
    if (diag::GlobalMemoryStatusEx) {
        MEMORYSTATUSEX memory{};
        // The length must be set before the call, which fails without it. The shift by 20 below
        // turns bytes into megabytes: 17179869184 prints as 16384.
        memory.dwLength = sizeof memory;
        // The size is printed from its 64 bits: a machine with 2 TB or more still reads right.
        if (diag::GlobalMemoryStatusEx(&memory)) text.Format("Memory : %llu MByte", static_cast<unsigned long long>(memory.ullTotalPhys >> 20));
    }
    text.Line();

    // Device.
    text.Line(ReportText(IDS_REP_DEVICE_INFO));
    if (!m_strDeviceName.IsEmpty()) {
        text.Format("    %s%s", static_cast<const char*>(ReportText(IDS_REP_DEVICE_NAME)), static_cast<const char*>(m_strDeviceName));
        text.Format("    %s%s", static_cast<const char*>(ReportText(IDS_REP_DEVICE)), static_cast<const char*>(m_strModel));
        text.Format("    %s%s", static_cast<const char*>(ReportText(IDS_REP_REVISION)), static_cast<const char*>(m_strRevision));
    } else {
        text.Line("    " + ReportText(IDS_REP_NOT_SELECTED));
    }
    text.Line();
    text.Line();

    // The package's files.
    const std::string sys = DirectoryOf(GetSystemDirectoryA);
    const std::string win = DirectoryOf(GetWindowsDirectoryA);
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const bool x64 = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    const bool win9x = os.IsWin9x() == 1, nt = os.IsWinNT() == 1;
    const bool alternative = IsAltFileSetDevice() != 0;
    const bool brd205 = std::strncmp(m_strModel, "BRD-205", 7) == 0;
    std::vector<std::string> files;
    auto add = [&](const std::string& folder, const char* name) {
        if (files.size() < kMaxListedFiles) files.push_back(folder + name);
    };
    // Has to be the first entry, since the kit version further down is taken from the front of the
    // list.
    add(sys, "\\vanq.dll");
    if (x64) {
        add(win, "\\SysWOW64\\vanq.dll");
        add(win, "\\SysWOW64\\Quillon.ocx");
    } else {
        add(sys, "\\quillon.ocx");
    }
    if (!alternative) {
        if (!brd205) {
            add(sys, "\\vanqcal.exe");
            add(sys, "\\vanqcalf.exe");
            add(sys, "\\vanqspec.exe");
            if (win9x) {
                add(sys, "\\vanqpp16.dll");
                // The name continues the folder itself, without a backslash: "C:\WINDOWS\SYSTEM"
                // becomes "C:\WINDOWS\SYSTEM32\drivers\vanq.sys". The other 9x driver entries are
                // built the same way.
                if (m_sDeviceType != 3) add(sys, "32\\drivers\\vanq.sys");
            }
            if (nt) {
                add(sys, "\\vanqpp32.dll");
                // DriverFileOf gives a full path, so it is added with an empty name. An empty
                // result means the driver is unknown and no row is listed.
                if (const std::string driver = DriverFileOf(m_strDeviceName, sys); !driver.empty()) add(driver, "");
            }
        }
        if (m_sDeviceType == 3) {
            add(sys, "\\HARVEL.DLL");
            add(sys, "\\PELNIX.DLL");
            add(sys, "\\vanqvm.DLL");
            if (brd205) add(sys, "\\dorvepp.dll");
            if (win9x) add(sys, "32\\drivers\\pelnix.sys");
            if (nt) add(sys, "\\drivers\\pelnix.sys");
            if (x64) {
                add(win, "\\SysWOW64\\VanqVm.dll");
                add(win, "\\SysWOW64\\Harvel.dll");
                add(win, "\\SysWOW64\\pelnix.dll");
            }
        }
    } else {
        add(sys, "\\PELNIX.DLL");
        if (win9x) {
            add(sys, "\\wenlipp16.dll");
            add(sys, "32\\drivers\\pelnix.sys");
        }
        if (nt) {
            add(sys, "\\wenlipp32.dll");
            add(sys, "\\drivers\\pelnix.sys");
        }
        add(sys, "\\wenlidel.exe");
    }
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    add(program, "");
    // Has to be the last entry, because the listing below stops when this file is missing.
    add(sys, "\\zebrix.ocx");

    char version[kFileVersionTextSize], fileDate[kFileDateTextSize];
    GetInstalledFileVersion(files.front().c_str(), version, fileDate);
    text.Line(ReportText(IDS_REP_KIT_VERSION));
    text.Format("    %-10s", version);
    text.Line();
    text.Line();

    text.Line(ReportText(IDS_REP_FILE_INFO));
    size_t longest = 0;
    for (auto& path : files) {
        // Done before the listing because the search for ZEBRIX.OCX below is case-sensitive. The
        // same pass finds the longest path, which sets the column width.
        UpperCase(path);
        longest = std::max(longest, path.size());
    }
    const CString notFound = ReportText(IDS_REP_NOT_FOUND);
    for (const auto& path : files) {
        const int result = GetInstalledFileVersion(path.c_str(), version, fileDate);
        // No path is longer than the longest, so the subtraction cannot wrap around. The padding
        // aligns the version column.
        const std::string padded = path + std::string(longest - path.size(), ' ');
        if (result == 1) {
            // A missing ZEBRIX.OCX is not reported as not found; the loop just ends, which skips
            // no other row because it is the last.
            if (path.find("ZEBRIX.OCX") != std::string::npos) break;
            text.Format("    %s  %s", padded.c_str(), static_cast<const char*>(notFound));
        } else {
            // Also reached for files without a usable version text, which show the placeholders
            // the version call left in the buffers.
            text.Format("    %s  %-10s  %s", padded.c_str(), version, fileDate);
        }
    }
    text.Line();
    text.Line();

    // The diagnosis calls the device, so it needs a selected device and a bound API; without them
    // the report ends after the file list.
    if (!m_strDeviceName.IsEmpty() && m_bApiBound == 1) WriteDiagnosis(*this, text);

    const std::string disk = text.OnDisk();
    const bool written = std::fwrite(disk.data(), 1, disk.size(), file) == disk.size();
    // Closing is checked as well, because buffered data may reach the disk only then. It happens
    // before the test below, so the file is closed even when the write failed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        AfxMessageBox("Write error!", MB_OK);
        return FALSE;
    }
    return TRUE;
}
