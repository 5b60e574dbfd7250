// The diagnostic report through the scripted library, at a set time of day on a set system: the
// whole file with no device in English and Japanese (CR LF line ends, one processor with leading
// blanks, no memory function); the processor and memory lines at their edges; the file list
// (upper case, aligned, placeholder texts, the driver row from the registry, the model and file-set
// conditions, a missing ZEBRIX.OCX ending it, the driver row past 10,000 class subkeys and
// names longer than their buffers); the diagnosis section unit by unit; a DeviceName that fills
// its buffer without a terminator; and a target that cannot be written.
#include "ScriptedFixture.h"

#include "DiagApiTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace diagtest;

namespace fs = std::filesystem;

// The machine registry of the devices' class key, as the library installs one: device key ->
// DeviceName (as stored, terminator or not) and DeviceType.
class DeviceKeys : public win32::MachineRegistry {
public:
    // Kept in lower case on purpose: IsClassKey lowers only the path it is given, and Find puts
    // this text unchanged before the lowered key names, so a capital letter here would make both
    // fail to match.
    const std::string kClass = "system\\currentcontrolset\\control\\class\\{4dd435ac-4147-4e5f-b7a7-845a045d3f9e}";
    struct Entry {
        // The subkey's bare name, such as 0000, as Subkeys hands it out; Find adds the class path
        // in front and ignores case.
        std::string key;
        // Raw bytes rather than a string, so that a test can store a name with no terminating zero
        // or one that exactly fills a reader's buffer.
        std::vector<BYTE> name;
        DWORD type;
    };
    // Subkeys lists the keys in this order, so it decides which of two matching keys a reader
    // meets first. Tests add through Add, or push an entry directly when the name must have no
    // terminator.
    std::vector<Entry> entries;

    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    static std::string Lower(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // Compared character by character: the registry's key names match in any case.
    bool IsClassKey(const std::string& path) const {
        // The form of std::equal with both ends gives false for different lengths, so a device
        // key's longer path is not mistaken for the class key.
        return std::equal(path.begin(), path.end(), kClass.begin(), kClass.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
        });
    }
    // Looks up a device key by its full path and gives null when there is none. The pointer leads
    // into entries, so it holds only until the next entry is added.
    const Entry* Find(const std::string& path) const {
        // Indexed by lower-case path, built again whenever entries were added (the report
        // opens each of 10,000 keys).
        if (indexed_ != entries.size()) {
            // The change is noticed by the number of entries alone: adding is picked up, but
            // renaming a key in place after a lookup would leave the old path in the index.
            index_.clear();
            // emplace keeps an existing element, so of two keys that differ only in case the first
            // one added is the one found.
            for (size_t i = 0; i < entries.size(); ++i) index_.emplace(kClass + "\\" + Lower(entries[i].key), i);
            indexed_ = entries.size();
        }
        const auto it = index_.find(Lower(path));
        return it == index_.end() ? nullptr : &entries[it->second];
    }
    // The class key exists even with no entries, so a reader can open it and find it empty.
    bool KeyExists(const std::string& path) override { return IsClassKey(path) || Find(path) != nullptr; }
    std::vector<std::string> Subkeys(const std::string& path) override {
        std::vector<std::string> keys;
        // Any other path, a device key included, has no subkeys and gives an empty list.
        if (IsClassKey(path))
            for (const auto& e : entries) keys.push_back(e.key);
        return keys;
    }
    // Value names match in any case, like key names. The class key itself holds no values, since
    // Find knows only the keys below it, and an unknown value gives nullopt just as an unknown key
    // does.
    std::optional<win32::RegistryData> Value(const std::string& path, const std::string& name) override {
        const Entry* e = Find(path);
        if (e == nullptr) return std::nullopt;
        // The bytes go out exactly as stored, under the string type, so a missing terminator
        // reaches the reader as it would from a real registry.
        if (Lower(name) == "devicename") return win32::RegistryData{REG_SZ, e->name};
        if (Lower(name) == "devicetype") return win32::DwordData(e->type);
        return std::nullopt;
    }
    // The usual way to add a device: the name is stored with its terminating zero, so "RYN000"
    // takes seven bytes.
    void Add(const std::string& key, const std::string& name, DWORD type) {
        std::vector<BYTE> bytes(name.begin(), name.end());
        bytes.push_back(0);
        entries.push_back({key, bytes, type});
    }

private:
    // Both are mutable because Find is const but builds the index when it is first needed.
    mutable std::map<std::string, size_t> index_;
    mutable size_t indexed_ = 0;
};

std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using Processor = std::vector<std::pair<std::string, win32::RegistryData>>;

// A complete processor: the report gives it three lines, name, identifier and vendor, followed by
// an empty one. The edge cases leave out single values by building their own list.
Processor TestProcessor(const std::string& name) {
    return {{"ProcessorNameString", win32::StringData(name)},
            {"Identifier", win32::StringData("Intel64 Family 6 Model 85 Stepping 7")},
            {"VendorIdentifier", win32::StringData("GenuineIntel")}};
}

// Has the signature of GlobalMemoryStatusEx, so its address can take that function's place in the
// dialog's table. 3 * 2^50 bytes are 3 * 2^30 = 3221225472 megabytes, above the signed 32-bit
// limit of 2147483647.
BOOL WINAPI_HugeMemory(LPMEMORYSTATUSEX status) {
    status->ullTotalPhys = 3ull << 50;   // 3 PB: its megabytes need more than 31 bits
    return TRUE;
}

class Report : public ScriptedTest {
protected:
    // Fixes everything the report takes from its surroundings: folders, system version,
    // processors, clock and memory. The settings apply to the whole process, so a test that needs
    // other values sets them over these and TearDown undoes them.
    void SetUp() override {
        ScriptedTest::SetUp();
        // A system folder of lower-case letters only, so that the upper-cased paths of the report
        // find it without regard to case and never another folder.
        system_ = (fs::temp_directory_path() / ("vanqdiag-report-" + std::to_string(getpid()))).string();
        // A run that broke off may have left a folder under the same process id, and
        // create_symlink throws when its link already exists.
        fs::remove_all(system_);
        fs::create_directories(system_ + "/win");
        fs::create_symlink(SCRIPTED_DIR "/libvanq.so", system_ + "/libvanq.so");
        win32::SetSystemDirectoryForTesting(system_.c_str());
        win32::SetWindowsDirectoryForTesting((system_ + "/win").c_str());
        // Version 10.0 with a build of 22000 or above on a workstation is Windows 11, which is how
        // the report's OS line names build 22631.
        OSVERSIONINFOEXA version{};
        version.dwPlatformId = VER_PLATFORM_WIN32_NT;
        version.dwMajorVersion = 10;
        version.dwBuildNumber = 22631;
        version.wProductType = VER_NT_WORKSTATION;
        win32::SetVersionForTesting(&version);
        win32::SetProcessorArchitectureForTesting(true, PROCESSOR_ARCHITECTURE_INTEL);
        // The three leading blanks are there to be dropped: the expected line reads "CPU    : Test
        // CPU @ 3.00GHz".
        win32::SetProcessorsForTesting(true, {TestProcessor("   Test CPU @ 3.00GHz")});
        // The third member is the day of the week, 4 for Thursday, and the day of the month comes
        // after it, so this is 2026/12/17 10:15:31.
        const SYSTEMTIME now{2026, 12, 4, 17, 10, 15, 31, 0};
        win32::SetLocalTimeForTesting(&now);
        // With the export hidden the report has only an empty line where the memory size would
        // stand, so whole-file comparisons do not depend on the machine. The memory test makes it
        // visible again.
        win32::SetKernelExportHiddenForTesting("GlobalMemoryStatusEx");
        char program[MAX_PATH] = {};
        // The report lists the running program too, and its path depends on where the tests were
        // built, so the expected row is made from the path found here.
        GetModuleFileNameA(nullptr, program, sizeof program);
        program_ = Upper(program);
    }
    // Runs against the order of SetUp, with the base fixture last. The registry is dropped here as
    // well, although SetUp installs none, because single tests put in their own.
    void TearDown() override {
        win32::SetKernelExportHiddenForTesting(nullptr);
        win32::SetLocalTimeForTesting(nullptr);
        win32::SetProcessorsForTesting(false, {});
        win32::SetProcessorArchitectureForTesting(false, 0);
        win32::SetVersionForTesting(nullptr);
        win32::SetWindowsDirectoryForTesting("");
        win32::SetMachineRegistry(nullptr);
        fs::remove_all(system_);
        ScriptedTest::TearDown();
    }

    // A package file of the system folder with a version record (none when null), last written
    // at 2026-12-17 09:08:07 local time.
    void Install(const std::string& name, const char* version) {
        // The name is the one on disk, which need not be the listed one: "vanqcal" is found for
        // the row VANQCAL.EXE, and "VanqCalF" for VANQCALF.EXE in spite of its capitals.
        const std::string path = system_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out << "MZ" << std::string(32, '\0');
        // Put together here, so that this program's own bytes hold no whole record.
        if (version != nullptr)
            out << std::string("VANQ-VERSION-") + "RECORD 1\n" + "Translation=040904b0\n" + "040904b0\\FileVersion=" +
                       version + "\n" + "END\n";
        // Must come before the time is set: closing writes out the buffered bytes, which would
        // move the modification time back to now.
        out.close();
        struct tm local {};
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. The listed
        // date is "2026/12/17 09:08", without the seconds.
        local.tm_year = 126, local.tm_mon = 11, local.tm_mday = 17, local.tm_hour = 9, local.tm_min = 8, local.tm_sec = 7;
        // A negative value lets mktime work out whether daylight saving time applies, so the
        // file's local time is right in any time zone.
        local.tm_isdst = -1;
        const time_t when = mktime(&local);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // The report the dialog writes, as the file holds it.
    std::string Write(CVanqDiagDlg& dialog) {
        // Each call writes to the same path and reads the file back at once, so a test can take
        // several reports from one dialog and compare the returned texts. A failed write is
        // recorded as a test failure, but the call still returns what the file holds.
        const std::string path = system_ + "/VanqRep.txt";
        EXPECT_TRUE(dialog.WriteDiagnosticReport(path.c_str()));
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Its lines, each checked to end in CR LF.
    static std::vector<std::string> Lines(const std::string& disk) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < disk.size()) {
            // "a\r\n\r\nb\r\n" gives "a", an empty line and "b". The search also finds a bare line
            // feed indirectly: it stays inside a line and is caught by the check below.
            const size_t end = disk.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "the last line ends in CR LF";
            // Going on from npos would wrap the start round to 1 and the loop would not end, so a
            // last piece without its CR LF is reported and dropped.
            if (end == std::string::npos) break;
            lines.push_back(disk.substr(start, end - start));
            EXPECT_EQ(lines.back().find('\n'), std::string::npos) << "no line feed without its CR: " << lines.back();
            start = end + 2;
        }
        return lines;
    }
    // The lines of the section that begins with `heading`, up to the next line that starts
    // without blanks.
    static std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& heading) {
        std::vector<std::string> section;
        bool in = false;
        for (const auto& line : lines) {
            // Empty lines do not end a section, so the ones before the next heading belong to the
            // result and the expected lists must hold them. This test stands before the one for
            // the heading, so the heading neither ends its own section nor appears in it. A
            // heading that is missing gives an empty result.
            if (in && !line.empty() && line[0] != ' ') break;
            if (line == heading) in = true;
            else if (in) section.push_back(line);
        }
        return section;
    }
    // The file list's rows as the report lists them, from (path, version, date) with the path
    // as listed (before upper-casing); a null version: not found.
    static std::vector<std::string> FileRows(const std::vector<std::tuple<std::string, const char*, const char*>>& files,
                                             const char* notFound = "Not find the file.") {
        // The column is as wide as the longest path in the list, so callers must pass every row of
        // the report; leaving one out could shift the padding of all the others.
        size_t longest = 0;
        for (const auto& f : files) longest = std::max(longest, std::get<0>(f).size());
        std::vector<std::string> rows;
        for (const auto& [path, version, date] : files) {
            const std::string padded = Upper(path) + std::string(longest - path.size(), ' ');
            char row[1024];
            // A missing file's row has the text directly after the path column, and its date is
            // not looked at, so it may be null as well.
            if (version == nullptr) std::snprintf(row, sizeof row, "    %s  %s", padded.c_str(), notFound);
            else std::snprintf(row, sizeof row, "    %s  %-10s  %s", padded.c_str(), version, date);
            rows.push_back(row);
        }
        return rows;
    }
    // Tests pass the name with its leading backslash, since the report joins the folder and the
    // file in the Windows way even though the folder is a local path.
    std::string Sys(const char* name) const { return system_ + name; }

    std::string system_;
    std::string program_;
};

TEST_F(Report, WithNoDeviceTheWholeFileInEitherLanguage) {
    Install("vanqcal", "4.20.0.0");
    Install("VanqCalF", "1.0");
    Install("zebrix.ocx", nullptr);
    // The texts that change with the language. 1033 is US English and 1041 is Japanese; the other
    // lines, such as those of the system and the processor, are expected to be the same in both.
    struct Texts {
        LANGID language;
        const char *title, *program, *date, *device, *notSelected, *kit, *files, *notFound;
    } const languages[] = {
        {1033, "Marvid Analog I/O diagnostic report", "** VanqDiag.exe program **", "Date:", "[Device information]",
         "Not selected the device name.", "[RYN-KIT(WDM) Version]", "[File Information]", "Not find the file."},
        {1041, "Marvid アナログ入出力診断レポート", "診断プログラム(VanqDiag.exe)", "作成日：", "■デバイス情報",
         "デバイス名が選択されていません", "■RYN-KIT(WDM)バージョン", "■ファイル情報", "ファイルが見つかりません。"},
    };
    for (const auto& t : languages) {
        SCOPED_TRACE(t.language);
        mfc::testing::SetLanguage(t.language);
        CVanqDiagDlg dialog;
        std::string disk;
        // Nothing is selected before the report is written, which is why the device section says
        // so and no diagnosis section follows the files.
        Run(dialog, [&](Modal& m) { disk = Write(Dlg(m)); });
        // The whole file is compared, so the empty lines count too. The version row is "----"
        // padded to ten places after four blanks, hence its six trailing blanks.
        std::vector<std::string> expected = {
            std::string(50, '-'),
            t.title,
            std::string(50, '-'),
            t.program,
            std::string(t.date) + "2026/12/17 10:15:31",
            "OS     :Microsoft Windows 11  10.0 (Build 22631)",
            "",
            "CPU    : Test CPU @ 3.00GHz",
            "       : Intel64 Family 6 Model 85 Stepping 7",
            "       : GenuineIntel",
            "",
            "",   // no memory function: only its empty line
            t.device,
            std::string("    ") + t.notSelected,
            "",
            "",
            t.kit,
            "    ----      ",
            "",
            "",
            t.files,
        };
        // The rows cover each state of a file: absent, present without a record, with a full
        // version, and with the version "1.0", which is listed as "-, -, -, -" but still has its
        // date.
        for (const auto& row : FileRows({{Sys("\\vanq.dll"), "----", "****/**/**"},
                                         {Sys("\\quillon.ocx"), nullptr, nullptr},
                                         {Sys("\\vanqcal.exe"), "4.20.0.0", "2026/12/17 09:08"},
                                         {Sys("\\vanqcalf.exe"), "-, -, -, -", "2026/12/17 09:08"},
                                         {Sys("\\vanqspec.exe"), nullptr, nullptr},
                                         {Sys("\\vanqpp32.dll"), nullptr, nullptr},
                                         {program_, "----", "****/**/**"},
                                         {Sys("\\zebrix.ocx"), "----", "****/**/**"}},
                                        t.notFound))
            expected.push_back(row);
        expected.push_back("");
        expected.push_back("");
        EXPECT_EQ(Lines(disk), expected);
    }
}

TEST_F(Report, ProcessorsAndMemoryAtTheirEdges) {
    // Each complete processor ends with an empty line, and the hidden memory function adds one
    // more at the end. A processor without a vendor gets no empty line of its own, so that case
    // ends in a single one; a missing identifier only leaves out its line.
    struct Case {
        const char* what;
        std::vector<Processor> processors;
        std::vector<std::string> lines;   // from the first processor line to the device heading
    } cases[] = {
        {"five processors: four listed",
         std::vector<Processor>(5, TestProcessor("CPU")),
         {"CPU    : CPU", "       : Intel64 Family 6 Model 85 Stepping 7", "       : GenuineIntel", "",
          "CPU    : CPU", "       : Intel64 Family 6 Model 85 Stepping 7", "       : GenuineIntel", "",
          "CPU    : CPU", "       : Intel64 Family 6 Model 85 Stepping 7", "       : GenuineIntel", "",
          "CPU    : CPU", "       : Intel64 Family 6 Model 85 Stepping 7", "       : GenuineIntel", "", ""}},
        {"a second processor without a vendor ends the list",
         {TestProcessor(" A"), {{"ProcessorNameString", win32::StringData("B")}}},
         {"CPU    : A", "       : Intel64 Family 6 Model 85 Stepping 7", "       : GenuineIntel", "", "CPU    : B", ""}},
        {"a name of blanks only and no identifier",
         {{{"ProcessorNameString", win32::StringData("   ")}, {"VendorIdentifier", win32::StringData("V")}}},
         {"CPU    : ", "       : V", "", ""}},
        {"no processor keys", {}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        win32::SetProcessorsForTesting(true, c.processors);
        CVanqDiagDlg dialog;
        std::string disk;
        Run(dialog, [&](Modal& m) { disk = Write(Dlg(m)); });
        const auto lines = Lines(disk);
        const auto from = std::find(lines.begin(), lines.end(), "OS     :Microsoft Windows 11  10.0 (Build 22631)");
        const auto to = std::find(lines.begin(), lines.end(), "[Device information]");
        ASSERT_TRUE(from != lines.end() && to != lines.end());
        // The first two lines skipped are the OS line and the empty line after it.
        EXPECT_EQ(std::vector<std::string>(from + 2, to), c.lines);
    }

    // The memory line from the 64-bit size, also where its megabytes need more than 31 bits.
    win32::SetKernelExportHiddenForTesting(nullptr);
    // With no processor lines the memory line has a fixed place: three title lines, program, date,
    // OS and an empty line come before it, which makes it index 7.
    win32::SetProcessorsForTesting(true, {});
    CVanqDiagDlg dialog;
    std::string machine, huge;
    Run(dialog, [&](Modal& m) {
        machine = Write(Dlg(m));
        // The table outlives this dialog, so the real pointer is kept and put back as soon as the
        // second report is written; otherwise later tests in the process would see the 3 PB.
        const FARPROC real = diag::GlobalMemoryStatusEx.proc;
        // The step through a plain void function pointer keeps the compiler from warning about a
        // cast between unlike function types.
        diag::GlobalMemoryStatusEx.proc = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&WINAPI_HugeMemory));
        huge = Write(Dlg(m));
        diag::GlobalMemoryStatusEx.proc = real;
    });
    MEMORYSTATUSEX memory{};
    // GlobalMemoryStatusEx fails unless the caller has first filled in the size of the structure.
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(Lines(machine)[7], "Memory : " + std::to_string(memory.ullTotalPhys >> 20) + " MByte");
    EXPECT_EQ(Lines(huge)[7], "Memory : 3221225472 MByte");
    EXPECT_EQ(Lines(huge)[8], "");
}

// The paths of the file list, upper case, in order.
std::vector<std::string> ListedPaths(const std::vector<std::string>& rows) {
    std::vector<std::string> paths;
    for (const auto& row : rows) {
        if (row.empty()) continue;
        // A row starts with four blanks and has at least two after the path, so the path runs from
        // index 4 to the first double blank; the padding of shorter paths is cut off with it. A
        // path that itself held two blanks in a row would be cut short.
        paths.push_back(row.substr(4, row.find("  ", 4) - 4));
    }
    return paths;
}

TEST_F(Report, TheFileListOfEachDeviceKindAndSystem) {
    Install("zebrix.ocx", nullptr);
    const std::string sys = Upper(system_), win = Upper(system_ + "/win");
    struct Case {
        const char* what;
        int entry;                      // device list entry selected
        std::string model;              // replaces the entry's model text when not empty
        WORD architecture;
        DWORD platform;
        short deviceType;               // replaces the type the library gave when not 0
        unsigned short fileSetFlags;
        // They become subkeys 0000, 0001 and so on. For the selected device RYN000 the type picks
        // the driver row: 1 gives VANQ.SYS, 7 gives VANQ2.SYS and 5, the demo device, gives none.
        // In the first case the key of RYN001 comes earlier and has to be passed over.
        std::vector<std::pair<std::string, DWORD>> keys;   // DeviceName and DeviceType per class subkey
        std::vector<std::string> paths;                    // after the library's two rows, before the program's
    } cases[] = {
        {"first driver", 0, "", PROCESSOR_ARCHITECTURE_INTEL, VER_PLATFORM_WIN32_NT, 0, 0,
         {{"RYN001", 7}, {"RYN000", 1}},
         {sys + "\\VANQCAL.EXE", sys + "\\VANQCALF.EXE", sys + "\\VANQSPEC.EXE", sys + "\\VANQPP32.DLL",
          sys + "\\DRIVERS\\VANQ.SYS"}},
        {"second driver", 0, "", PROCESSOR_ARCHITECTURE_INTEL, VER_PLATFORM_WIN32_NT, 0, 0, {{"RYN000", 7}},
         {sys + "\\VANQCAL.EXE", sys + "\\VANQCALF.EXE", sys + "\\VANQSPEC.EXE", sys + "\\VANQPP32.DLL",
          sys + "\\DRIVERS\\VANQ2.SYS"}},
        {"the demo device: no driver row, the next key of that name still looked at", 0, "", PROCESSOR_ARCHITECTURE_INTEL,
         VER_PLATFORM_WIN32_NT, 0, 0, {{"RYN000", 5}},
         {sys + "\\VANQCAL.EXE", sys + "\\VANQCALF.EXE", sys + "\\VANQSPEC.EXE", sys + "\\VANQPP32.DLL"}},
        {"a model BRD-205", 0, "BRD-205 Board", PROCESSOR_ARCHITECTURE_INTEL, VER_PLATFORM_WIN32_NT, 0, 0, {{"RYN000", 1}},
         {}},
        {"a USB device of a model BRD-205 on x64", 0, "BRD-205 Board", PROCESSOR_ARCHITECTURE_AMD64, VER_PLATFORM_WIN32_NT, 3,
         0, {{"RYN000", 1}},
         {sys + "\\HARVEL.DLL", sys + "\\PELNIX.DLL", sys + "\\VANQVM.DLL", sys + "\\DORVEPP.DLL",
          sys + "\\DRIVERS\\PELNIX.SYS", win + "\\SYSWOW64\\VANQVM.DLL", win + "\\SYSWOW64\\HARVEL.DLL",
          win + "\\SYSWOW64\\PELNIX.DLL"}},
        {"the alternative file set", 0, "", PROCESSOR_ARCHITECTURE_INTEL, VER_PLATFORM_WIN32_NT, 0, 1, {{"RYN000", 1}},
         {sys + "\\PELNIX.DLL", sys + "\\WENLIPP32.DLL", sys + "\\DRIVERS\\PELNIX.SYS", sys + "\\WENLIDEL.EXE"}},
        {"Windows 98", 0, "", PROCESSOR_ARCHITECTURE_INTEL, VER_PLATFORM_WIN32_WINDOWS, 0, 0, {{"RYN000", 1}},
         {sys + "\\VANQCAL.EXE", sys + "\\VANQCALF.EXE", sys + "\\VANQSPEC.EXE", sys + "\\VANQPP16.DLL",
          sys + "32\\DRIVERS\\VANQ.SYS"}},
        {"Windows 98, the alternative file set", 0, "", PROCESSOR_ARCHITECTURE_INTEL, VER_PLATFORM_WIN32_WINDOWS, 0, 1, {},
         {sys + "\\PELNIX.DLL", sys + "\\WENLIPP16.DLL", sys + "32\\DRIVERS\\PELNIX.SYS", sys + "\\WENLIDEL.EXE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto keys = std::make_shared<DeviceKeys>();
        for (size_t k = 0; k < c.keys.size(); ++k) keys->Add("000" + std::to_string(k), c.keys[k].first, c.keys[k].second);
        win32::SetMachineRegistry(keys);
        win32::SetProcessorArchitectureForTesting(true, c.architecture);
        OSVERSIONINFOEXA version{};
        version.dwPlatformId = c.platform;
        // 4.10 is the version of Windows 98, used for the cases whose platform is not NT.
        version.dwMajorVersion = c.platform == VER_PLATFORM_WIN32_NT ? 10 : 4;
        version.dwMinorVersion = c.platform == VER_PLATFORM_WIN32_NT ? 0 : 10;
        version.dwBuildNumber = c.platform == VER_PLATFORM_WIN32_NT ? 22631 : 2222;
        version.wProductType = VER_NT_WORKSTATION;
        win32::SetVersionForTesting(&version);
        // Set in every round, zero included, as are the registry, architecture and version, so
        // that no case inherits the settings of the one before.
        lib->devices[0].fileSetFlags = c.fileSetFlags;
        CVanqDiagDlg dialog;
        std::string disk;
        Run(dialog, [&](Modal& m) {
            SelectEntry(m, c.entry);
            // Selecting the entry fills in the model and the type, so the replacements have to
            // follow it; set earlier, they would be overwritten.
            if (!c.model.empty()) Dlg(m).m_strModel = c.model.c_str();
            if (c.deviceType != 0) Dlg(m).m_sDeviceType = c.deviceType;
            disk = Write(Dlg(m));
        });
        std::vector<std::string> expected = {sys + "\\VANQ.DLL"};
        // On x64 the library is listed a second time from SYSWOW64, and the control is listed from
        // there only.
        if (c.architecture == PROCESSOR_ARCHITECTURE_AMD64) {
            expected.push_back(win + "\\SYSWOW64\\VANQ.DLL");
            expected.push_back(win + "\\SYSWOW64\\QUILLON.OCX");
        } else {
            expected.push_back(sys + "\\QUILLON.OCX");
        }
        expected.insert(expected.end(), c.paths.begin(), c.paths.end());
        // The program and ZEBRIX.OCX close every list; the latter has a row only because the test
        // installed it at the start.
        expected.push_back(program_);
        expected.push_back(sys + "\\ZEBRIX.OCX");
        EXPECT_EQ(ListedPaths(Section(Lines(disk), "[File Information]")), expected);
    }
}

TEST_F(Report, AMissingZebrixEndsTheListAndTheDriverKeysNameIsComparedWithinItsBytes) {
    auto keys = std::make_shared<DeviceKeys>();
    // A name that fills the whole 256-byte buffer without a terminator, then the device's own.
    keys->entries.push_back({"0000", std::vector<BYTE>(256, 'R'), 1});
    keys->entries.push_back({"0001", std::vector<BYTE>{'R', 'Y', 'N', '0', '0', '0'}, 7});   // stored without one
    win32::SetMachineRegistry(keys);
    CVanqDiagDlg dialog;
    std::string disk;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        disk = Write(Dlg(m));
    });
    const auto paths = ListedPaths(Section(Lines(disk), "[File Information]"));
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), program_) << "no line for the missing ZEBRIX.OCX";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), Upper(system_) + "\\DRIVERS\\VANQ2.SYS"), 1);
}

TEST_F(Report, TheDriverRowIsFoundPastTenThousandClassSubkeysAndNamesLongerThanTheirBuffers) {
    auto keys = std::make_shared<DeviceKeys>();
    char key[8];
    // Even keys belong to another device. Odd ones carry the right name with the demo type, which
    // gives no row, so the search has to go on past 5,000 matches to reach the key named 10000.
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(key, sizeof key, "%04d", i);
        keys->Add(key, i % 2 == 0 ? "RYN001" : "RYN000", 5);   // another device's, and this one's demo rows
    }
    // A key whose name is longer than the writer's buffer, and a DeviceName longer than its own
    // buffer that begins with the device's name: neither is taken for the device.
    keys->Add(std::string(300, 'K'), "RYN000", 1);
    keys->Add("long-name", "RYN000" + std::string(300, ' '), 1);
    keys->Add("10000", "RYN000", 7);
    win32::SetMachineRegistry(keys);
    CVanqDiagDlg dialog;
    std::string disk;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        disk = Write(Dlg(m));
    });
    const auto paths = ListedPaths(Section(Lines(disk), "[File Information]"));
    // The two overlong entries have type 1 and would give VANQ.SYS; only the last key has type 7.
    // One VANQ2.SYS and no VANQ.SYS therefore show that neither of the two was taken.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), Upper(system_) + "\\DRIVERS\\VANQ2.SYS"), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), Upper(system_) + "\\DRIVERS\\VANQ.SYS"), 0);
}

TEST_F(Report, TheDiagnosisOfEachUnit) {
    scripted::Device& d = lib->devices[0];
    d.aiChannels = 2;
    d.aoChannels = 1;
    d.diBits = 4;
    d.doBits = 8;
    d.cntChannels = 1;
    // The expected readings place 800hex at 0.00 and C00hex, 1024 steps higher, at 5.00.
    d.aiData = {{0, 0xC00}, {1, 0x800}};
    // Binary 0101: bits 0 and 2 are on, so the four rows read 1, 0, 1, 0.
    d.diBitsOn = 0x5;
    d.counts = 1234;
    d.impedance = {999, 1500};
    const std::string ranges = std::string(RangeCodeText(0));
    CVanqDiagDlg dialog;
    std::string disk, stopped, failing;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        disk = Write(Dlg(m));
        // The failures and the stopped state are set between the two reports of one dialog, so the
        // first shows the full diagnosis and the second shows only what these change.
        lib->fail["RynGetAiImpedance"] = 20001;
        lib->fail["RynInputDiBit"] = 24001;
        Dlg(m).m_bAiStopped = 1;
        Dlg(m).m_lAiError = 21003;
        std::snprintf(Dlg(m).m_szAiError, sizeof Dlg(m).m_szAiError, "%s", "stopped by the user");
        stopped = Write(Dlg(m));
    });
    const std::vector<std::string> expected = {
        "    Initial result    [0] error text 0",
        "",
        "    Analog input 2CH",
        "        Input mothod:Singleend",
        "        CH00  [0] error text 0 DATA:   5.00(C00hex) RANGE:" + ranges,
        "        CH01  [0] error text 0 DATA:   0.00(800hex) RANGE:" + ranges,
        "",
        "    Analog output 1CH",
        "        CH00  RANGE:" + ranges,
        "",
        "    Digital input 4BIT",
        "        BIT00 [0] error text 0 DATA:1",
        "        BIT01 [0] error text 0 DATA:0",
        "        BIT02 [0] error text 0 DATA:1",
        "        BIT03 [0] error text 0 DATA:0",
        "",
        "    Digital output 8BIT",
        "",
        "    Counter 1CH",
        "        CH00  [0] error text 0 DATA:1234",
        "",
        "",
        "    Termination resistor 2CH",
        "        CH00  999[miri ohm]",
        "        CH01  1[ohm]",
        "",
    };
    EXPECT_EQ(Section(Lines(disk), "[Diagnosis]"), expected);
    const auto impedance = lib->Of("RynGetAiImpedance");
    ASSERT_FALSE(impedance.empty());
    EXPECT_EQ(impedance[0].args, (std::vector<long>{1, 2, 0, 4})) << "id, two channels from 0, unit code 4";

    const auto stoppedLines = Section(Lines(stopped), "[Diagnosis]");
    ASSERT_GE(stoppedLines.size(), 6u);
    // Index 4 is where CH00 stood in the first report: the saved error number and text replace all
    // the channel rows, and the empty line follows at once.
    EXPECT_EQ(stoppedLines[4], "        [21003] stopped by the user");
    EXPECT_EQ(stoppedLines[5], "");
    // A failed resistance call leaves out the whole block with its heading, while a failed digital
    // input keeps its row and shows the error with no DATA part.
    EXPECT_EQ(std::find(stoppedLines.begin(), stoppedLines.end(), "    Termination resistor 2CH"), stoppedLines.end());
    EXPECT_NE(std::find(stoppedLines.begin(), stoppedLines.end(), "        BIT00 [24001] error text 24001"), stoppedLines.end());
}

TEST_F(Report, ResistancesScaleToTheirUnit) {
    // Each factor of 1000 moves to the next unit and the rest is cut off, not rounded: 2,500,000
    // milliohms give 2 k ohm. Mega is the largest unit, so 10^12 stays at 1000 M ohm, and the
    // largest 64-bit value, 18446744073709551615, divided by 10^9 gives 18446744073.
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0[miri ohm]"},          {999, "999[miri ohm]"},          {1000, "1[ohm]"},
        {1500, "1[ohm]"},            {2'500'000, "2[k ohm]"},         {999'999'999, "999[k ohm]"},
        {1'000'000'000, "1[M ohm]"}, {999'999'999'999, "999[M ohm]"}, {1'000'000'000'000, "1000[M ohm]"},
        {~0ull, "18446744073[M ohm]"},
    };
    scripted::Device& d = lib->devices[0];
    // One channel per case, so the row number is the index of the case. The heading looked for
    // below names 10 channels and has to follow when a case is added.
    d.aiChannels = static_cast<unsigned short>(std::size(cases));
    for (const auto& [milliohms, text] : cases) d.impedance.push_back(milliohms);
    CVanqDiagDlg dialog;
    std::string disk;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 0);
        disk = Write(Dlg(m));
    });
    const auto lines = Section(Lines(disk), "[Diagnosis]");
    const auto block = std::find(lines.begin(), lines.end(), "    Termination resistor 10CH");
    ASSERT_NE(block, lines.end());
    for (size_t i = 0; i < std::size(cases); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "        CH%02zu  %s", i, cases[i].second);
        EXPECT_EQ(*(block + 1 + long(i)), expected);
    }
}

TEST_F(Report, ACounterModuleBoardIsCountedThroughItsModule) {
    CVanqDiagDlg dialog;
    std::string disk;
    Run(dialog, [&](Modal& m) {
        SelectEntry(m, 2);   // BRD-138
        // Cleared after the selection, so that only calls made from here on are looked at.
        lib->calls.clear();
        disk = Write(Dlg(m));
    });
    // Each channel by the module (a tick of the panel may read one more meanwhile).
    const auto read = lib->Of("RynCntmReadCount");
    for (long channel : {0L, 1L})
        EXPECT_NE(std::find(read.begin(), read.end(), scripted::Call{"RynCntmReadCount", {1, 1, channel}}), read.end())
            << "id, one channel, channel " << channel;
    // The ordinary counter function must not be used at all on such a board.
    EXPECT_TRUE(lib->Of("RynGetCntCount").empty());
    const auto lines = Section(Lines(disk), "[Diagnosis]");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Counter 2CH"), lines.end());
}

TEST_F(Report, WithoutTheLibraryTheDeviceIsNamedButNotDiagnosed) {
    // The dialog is not run here: its fields are filled in by hand and the library marked as not
    // bound, so the report has only these texts to go on.
    CVanqDiagDlg dialog;
    dialog.m_strDeviceName = "RYN000";
    dialog.m_strModel = "BRD-114 Analog I/O Board";
    dialog.m_strRevision = "1.0";
    dialog.m_bApiBound = 0;
    const auto lines = Lines(Write(dialog));
    EXPECT_EQ(Section(lines, "[Device information]"),
              (std::vector<std::string>{"    Device Name  RYN000", "    Device       BRD-114 Analog I/O Board",
                                        "    Revision     1.0", "", ""}));
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "[Diagnosis]"), lines.end());
}

TEST_F(Report, ATargetThatCannotBeWrittenSaysSoAndLeavesNoReport) {
    CVanqDiagDlg dialog;
    CString text;
    // The answer has to be arranged before the call, because the message box comes up inside it;
    // the box's text is then left in text.
    mfc::testing::AnswerNextBox(IDOK, &text);
    EXPECT_FALSE(dialog.WriteDiagnosticReport((system_ + "/missing/VanqRep.txt").c_str()));
    EXPECT_EQ(text, "Open error!");
    // The writer must not create the folder that is missing.
    EXPECT_FALSE(fs::exists(system_ + "/missing"));
    // A full disk: the file opens, its write fails.
    if (fs::exists("/dev/full")) {
        mfc::testing::AnswerNextBox(IDOK, &text);
        EXPECT_FALSE(dialog.WriteDiagnosticReport("/dev/full"));
        EXPECT_EQ(text, "Write error!");
    }
}

TEST_F(Report, ALongSystemFolderIsListedWhole) {
    // 200 to 300 characters: longer than MAX_PATH at the top, so asked for with room for it.
    for (size_t length : {200u, 259u, 260u, 300u}) {
        SCOPED_TRACE(length);
        // The slash counts, so the path has exactly the wanted length. 259 characters are the most
        // that fit in MAX_PATH with a terminator, and 260 is the first length that does not.
        const std::string folder = "/" + std::string(length - 1, 's');
        CVanqDiagDlg dialog;
        std::string disk;
        Run(dialog, [&](Modal& m) {
            // The folder does not exist and does not need to: only the listed path is checked. The
            // usual folder is put back before the dialog ends.
            win32::SetSystemDirectoryForTesting(folder.c_str());
            disk = Write(Dlg(m));
            win32::SetSystemDirectoryForTesting(system_.c_str());
        });
        const auto paths = ListedPaths(Section(Lines(disk), "[File Information]"));
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.front(), Upper(folder) + "\\VANQ.DLL");
    }
}

}  // namespace
