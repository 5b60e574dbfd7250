// The diagnosis program's report on the real library and drivers, offscreen: a class-B board of
// the shipped example list selected, WriteDiagnosticReport beside the same library and Win32
// calls made bare (the system and version queries, the registry reads of the processors and of
// the driver row, the memory query, each listed file's search, version record and write date,
// every unit's readings with their error texts, and one write of the report's bytes), taking
// turns in one run so that both see the same load. Printed: p50 and p99 of each in milliseconds
// and the ratio of the p50s (the report should stay within 1.2 times its bare calls), with the
// machine's load average before and after. Nothing is judged.
//
// Options: --rounds=N reports of each kind (default 60); --served: the library reaches the
// board through a host served from within this program (its socket, its registry message).
// Exit code: 0 when measured, 1 when the board was not selected or a report not written, 2 for
// an unknown argument.
#include "Mfc/Testing.h"

#include "Measure.h"
#include "DeviceList.h"
#include "DiagApiTable.h"
#include "Resource.h"
#include "VanqApi/Testing.h"
#include "VanqDiag.h"
#include "VanqDiagDlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mfc::testing::Modal;
using bench::Clock;
using bench::Percentile;
using bench::PrintLoad;

constexpr char kClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4DD435AC-4147-4E5F-B7A7-845A045D3F9E}";

template <class F>
double TimeMs(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The paths of the report's file information, as it printed them (upper case; the file
// services find them without regard to case).
std::vector<std::string> ListedFiles(const std::string& report)
{
    std::vector<std::string> files;
    std::istringstream lines(report);
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "[File Information]") {
            inList = true;
            continue;
        }
        if (!inList) continue;
        if (line.empty()) break;
        files.push_back(line.substr(4, line.find("  ", 4) - 4));
    }
    return files;
}

void BareRegistryValue(const char* key, const char* name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    BYTE value[256] = {};
    DWORD size = 255;
    RegQueryValueExA(opened, name, nullptr, nullptr, value, &size);
    RegCloseKey(opened);
}

void BareFile(const std::string& path)
{
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return;
    std::vector<BYTE> block(size);
    if (GetFileVersionInfoA(path.c_str(), handle, size, block.data())) {
        LPVOID pairs = nullptr, text = nullptr;
        UINT bytes = 0;
        if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &pairs, &bytes) && bytes >= 4) {
            WORD pair[2];
            std::memcpy(pair, pairs, sizeof pair);
            char query[64];
            std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", pair[0], pair[1]);
            VerQueryValueA(block.data(), query, &text, &bytes);
        }
    }
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    FILETIME local{};
    WORD date = 0, time = 0;
    FileTimeToLocalFileTime(&info.ftLastWriteTime, &local);
    FileTimeToDosDateTime(&local, &date, &time);
}

// What the report asks of the library and the system, without building its text.
bool BareCalls(CVanqDiagDlg& dlg, const std::vector<std::string>& files, const std::string& path, size_t bytes)
{
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version));
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    for (int k = 0; k < 4; ++k) {
        char key[80];
        std::snprintf(key, sizeof key, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%d", k);
        for (const char* name : {"ProcessorNameString", "Identifier", "VendorIdentifier"}) BareRegistryValue(key, name);
    }
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (diag::GlobalMemoryStatusEx) diag::GlobalMemoryStatusEx(&memory);
    char folder[MAX_PATH];
    GetSystemDirectoryA(folder, sizeof folder);
    GetWindowsDirectoryA(folder, sizeof folder);
    GetSystemInfo(&system);
    WORD flags = 0;
    diag::RynGetDeviceInfo(dlg.m_strModel, 100, &flags, nullptr, nullptr);
    HKEY classKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char subkey[256];
            DWORD length = sizeof subkey;
            if (RegEnumKeyExA(classKey, index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            HKEY device = nullptr;
            if (RegOpenKeyExA(classKey, subkey, 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
            char name[256] = {};
            DWORD nameSize = sizeof name;
            const bool match = RegQueryValueExA(device, "DeviceName", nullptr, nullptr, reinterpret_cast<LPBYTE>(name), &nameSize) ==
                                   ERROR_SUCCESS &&
                               dlg.m_strDeviceName == name;
            DWORD type = 0, typeSize = sizeof type;
            if (match) RegQueryValueExA(device, "DeviceType", nullptr, nullptr, reinterpret_cast<LPBYTE>(&type), &typeSize);
            RegCloseKey(device);
            if (match) break;
        }
        RegCloseKey(classKey);
    }
    GetModuleFileNameA(nullptr, folder, sizeof folder);
    BareFile(files.front());
    for (const auto& file : files) BareFile(file);

    // The diagnosis: each unit's calls with their error texts.
    char error[256];
    const short id = dlg.m_sId;
    WORD method = 0;
    diag::RynGetAiInputMethod(id, &method);
    for (WORD ch = 0; ch < WORD(dlg.m_nAiChannels); ++ch) {
        DWORD data = 0;
        WORD range = 0, bits = 0;
        const long result = diag::RynSingleAi(id, ch, &data);
        diag::RynGetAiRange(id, ch, &range);
        diag::RynGetAiResolution(id, &bits);
        diag::RynGetErrorString(result, error);
        diag::RynGetAiRange(id, ch, &range);
    }
    for (WORD ch = 0; ch < WORD(dlg.m_nAoChannels); ++ch) {
        WORD range = 0;
        diag::RynGetAoRange(id, ch, &range);
    }
    for (WORD bit = 0; bit < WORD(dlg.m_nDiBits); ++bit) {
        BYTE value = 0;
        diag::RynGetErrorString(diag::RynInputDiBit(id, bit, &value), error);
    }
    for (WORD ch = 0; ch < WORD(dlg.m_nCntChannels); ++ch) {
        DWORD count = 0;
        diag::RynGetErrorString(diag::RynGetCntCount(id, ch, &count), error);
    }
    const WORD n = WORD(std::max<short>(dlg.m_nAiChannels, 0));
    std::vector<WORD> channels(n + 1u), units(n + 1u, 4);
    std::vector<ULONGLONG> milliohms(n + 1u);
    for (WORD i = 0; i < n; ++i) channels[i] = i;
    diag::RynGetAiImpedance(id, channels.data(), n, milliohms.data(), units.data());

    const std::string text(bytes, 'x');
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 60;
    bool served = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(2, std::atoi(arg.c_str() + 9));
        } else if (arg == "--served") {
            served = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vanqdiag-report-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    // The program's mutex and a served host's board memory stay in this run's own folder.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    static CVanqDiagApp app;   // the program's application object, as the program has one
    app.SetCommandLine("");
    mfc::testing::UseOffscreenPlatform();
    mfc::testing::SetLanguage(mfc::kEnglish);
    vanq::testing::ServeThroughHost(served);
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
    vanq::testing::Restart(setup);

    PrintLoad();
    const std::string reportPath = folder + "/VanqRep.txt", barePath = folder + "/Bare.txt";
    CVanqDiagDlg dialog;
    std::vector<double> report, bare;
    std::string sample;
    bool selected = false, ok = true;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Choose(IDC_DEVICE_LIST, 0);
        m.Click(IDC_SELECT);
        selected = dialog.m_bOpen == 1;
        if (selected) {
            // One report first: its size and file list are what the bare calls repeat.
            ok = dialog.WriteDiagnosticReport(reportPath.c_str()) == TRUE;
            std::ostringstream text;
            text << std::ifstream(reportPath, std::ios::binary).rdbuf();
            sample = text.str();
            const auto files = ListedFiles(sample);
            ok = ok && !files.empty();
            for (int r = 0; r < rounds && ok; ++r) {
                const auto timeReport = [&] { report.push_back(TimeMs([&] { ok = ok && dialog.WriteDiagnosticReport(reportPath.c_str()); })); };
                const auto timeBare = [&] { bare.push_back(TimeMs([&] { ok = ok && BareCalls(dialog, files, barePath, sample.size()); })); };
                if (r % 2 == 0) {
                    timeReport();
                    timeBare();
                } else {
                    timeBare();
                    timeReport();
                }
            }
            m.Click(IDC_SELECT);
        }
        m.Click(IDC_EXIT);
    });
    dialog.DoModal();
    vanq::testing::Shutdown();
    fs::remove_all(folder);
    if (!selected || !ok || report.empty()) {
        std::printf("report on a class-B board: %s\n", selected ? "a report was not written" : "the board was not selected");
        return 1;
    }
    const double reportP50 = Percentile(report, 50), bareP50 = Percentile(bare, 50);
    std::printf("report on a class-B board (%s, %zu bytes, AI %d ch, AO %d ch, DI %d bits, counters %d), %zu of each: "
                "report p50 %.3f ms, p99 %.3f ms; bare calls p50 %.3f ms, p99 %.3f ms; ratio of p50s %.3f\n",
                served ? "through a served host" : "in-process", sample.size(), dialog.m_nAiChannels, dialog.m_nAoChannels,
                dialog.m_nDiBits, dialog.m_nCntChannels, report.size(), reportP50, Percentile(report, 99), bareP50,
                Percentile(bare, 99), reportP50 / bareP50);
    PrintLoad();
    return 0;
}
