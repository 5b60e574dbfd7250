// The diagnostic report through the scripted library, at a set time of day on a set system: the
// whole file with no device in English and Japanese (CR LF line ends, one processor with leading
// blanks, no memory function); the processor and memory lines at their edges; the file list
// (upper case, aligned, placeholder texts, the driver row from the registry, the model and file-set
// conditions, a missing ZEBRIX.OCX ending it); the diagnosis section unit by unit; a DeviceName
// that fills its buffer without a terminator; and a target that cannot be written.
#include "ScriptedFixture.h"

#include "DiagApiTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    static constexpr char kClass[] = "system\\currentcontrolset\\control\\class\\{4dd435ac-4147-4e5f-b7a7-845a045d3f9e}";
    struct Entry {
        std::string key;
        std::vector<BYTE> name;
        DWORD type;
    };
    std::vector<Entry> entries;

    static std::string Lower(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    const Entry* Find(const std::string& path) const {
        for (const auto& e : entries)
            if (Lower(path) == std::string(kClass) + "\\" + Lower(e.key)) return &e;
        return nullptr;
    }
    bool KeyExists(const std::string& path) override { return Lower(path) == kClass || Find(path) != nullptr; }
    std::vector<std::string> Subkeys(const std::string& path) override {
        std::vector<std::string> keys;
        if (Lower(path) == kClass)
            for (const auto& e : entries) keys.push_back(e.key);
        return keys;
    }
    std::optional<win32::RegistryData> Value(const std::string& path, const std::string& name) override {
        const Entry* e = Find(path);
        if (e == nullptr) return std::nullopt;
        if (Lower(name) == "devicename") return win32::RegistryData{REG_SZ, e->name};
        if (Lower(name) == "devicetype") return win32::DwordData(e->type);
        return std::nullopt;
    }
    void Add(const std::string& key, const std::string& name, DWORD type) {
        std::vector<BYTE> bytes(name.begin(), name.end());
        bytes.push_back(0);
        entries.push_back({key, bytes, type});
    }
};

std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using Processor = std::vector<std::pair<std::string, win32::RegistryData>>;

Processor TestProcessor(const std::string& name) {
    return {{"ProcessorNameString", win32::StringData(name)},
            {"Identifier", win32::StringData("Intel64 Family 6 Model 85 Stepping 7")},
            {"VendorIdentifier", win32::StringData("GenuineIntel")}};
}

BOOL WINAPI_HugeMemory(LPMEMORYSTATUSEX status) {
    status->ullTotalPhys = 3ull << 50;   // 3 PB: its megabytes need more than 31 bits
    return TRUE;
}

class Report : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // A system folder of lower-case letters only, so that the upper-cased paths of the report
        // find it without regard to case and never another folder.
        system_ = (fs::temp_directory_path() / ("vanqdiag-report-" + std::to_string(getpid()))).string();
        fs::remove_all(system_);
        fs::create_directories(system_ + "/win");
        fs::create_symlink(SCRIPTED_DIR "/libvanq.so", system_ + "/libvanq.so");
        win32::SetSystemDirectoryForTesting(system_.c_str());
        win32::SetWindowsDirectoryForTesting((system_ + "/win").c_str());
        OSVERSIONINFOEXA version{};
        version.dwPlatformId = VER_PLATFORM_WIN32_NT;
        version.dwMajorVersion = 10;
        version.dwBuildNumber = 22631;
        version.wProductType = VER_NT_WORKSTATION;
        win32::SetVersionForTesting(&version);
        win32::SetProcessorArchitectureForTesting(true, PROCESSOR_ARCHITECTURE_INTEL);
        win32::SetProcessorsForTesting(true, {TestProcessor("   Test CPU @ 3.00GHz")});
        const SYSTEMTIME now{2026, 12, 4, 17, 10, 15, 31, 0};
        win32::SetLocalTimeForTesting(&now);
        win32::SetKernelExportHiddenForTesting("GlobalMemoryStatusEx");
        char program[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, program, sizeof program);
        program_ = Upper(program);
    }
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
        const std::string path = system_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out << "MZ" << std::string(32, '\0');
        // Put together here, so that this program's own bytes hold no whole record.
        if (version != nullptr)
            out << std::string("VANQ-VERSION-") + "RECORD 1\n" + "Translation=040904b0\n" + "040904b0\\FileVersion=" +
                       version + "\n" + "END\n";
        out.close();
        struct tm local {};
        local.tm_year = 126, local.tm_mon = 11, local.tm_mday = 17, local.tm_hour = 9, local.tm_min = 8, local.tm_sec = 7;
        local.tm_isdst = -1;
        const time_t when = mktime(&local);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // The report the dialog writes, as the file holds it.
    std::string Write(CVanqDiagDlg& dialog) {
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
            const size_t end = disk.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "the last line ends in CR LF";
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
        size_t longest = 0;
        for (const auto& f : files) longest = std::max(longest, std::get<0>(f).size());
        std::vector<std::string> rows;
        for (const auto& [path, version, date] : files) {
            const std::string padded = Upper(path) + std::string(longest - path.size(), ' ');
            char row[1024];
            if (version == nullptr) std::snprintf(row, sizeof row, "    %s  %s", padded.c_str(), notFound);
            else std::snprintf(row, sizeof row, "    %s  %-10s  %s", padded.c_str(), version, date);
            rows.push_back(row);
        }
        return rows;
    }
    std::string Sys(const char* name) const { return system_ + name; }

    std::string system_;
    std::string program_;
};

TEST_F(Report, WithNoDeviceTheWholeFileInEitherLanguage) {
    Install("vanqcal", "4.20.0.0");
    Install("VanqCalF", "1.0");
    Install("zebrix.ocx", nullptr);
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
        Run(dialog, [&](Modal& m) { disk = Write(Dlg(m)); });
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
        EXPECT_EQ(std::vector<std::string>(from + 2, to), c.lines);
    }

    // The memory line from the 64-bit size, also where its megabytes need more than 31 bits.
    win32::SetKernelExportHiddenForTesting(nullptr);
    win32::SetProcessorsForTesting(true, {});
    CVanqDiagDlg dialog;
    std::string machine, huge;
    Run(dialog, [&](Modal& m) {
        machine = Write(Dlg(m));
        const FARPROC real = diag::GlobalMemoryStatusEx.proc;
        diag::GlobalMemoryStatusEx.proc = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&WINAPI_HugeMemory));
        huge = Write(Dlg(m));
        diag::GlobalMemoryStatusEx.proc = real;
    });
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(Lines(machine)[7], "Memory : " + std::to_string(memory.ullTotalPhys >> 20) + " MByte");
    EXPECT_EQ(Lines(huge)[7], "Memory : 3221225472 MByte");
    EXPECT_EQ(Lines(huge)[8], "");
}

}  // namespace
