// The calibration program's engines on the real library and drivers, on the real clock, beside
// the same library calls made bare, alternating in one run so that both see the same load:
//   - an averaged measurement (1,000 samples, sequence mode, 2 us, a BRD-114 board model):
//     p50 and p99 of Measure beside those of the bare reset, start, status wait and data read;
//   - a register step beside its bare read and write: the ratio of the medians;
//   - a register write (RynSetAiAdjustment, a nonvolatile write) through a served host that keeps
//     the board's memory in a file beside one that keeps it in memory only (no state folder):
//     the ratio of the medians, blocks of writes taking turns;
//   - the calibration report of the board (its text built in memory) beside the same register
//     reads made bare; a factory reset of both units beside its reads and writes made bare; an
//     output step with the read that shows the register beside the bare read, write and read.
// Printed with the machine's load average. Nothing is judged: the figures are for the reader
// (targets: Measure p50 at most 1.05x the bare p50, p99 at most the bare p99 + 1 ms; a step at
// most 1.1x its bare calls; a served write with the file at most 1.5x one without; the report
// and the reset at most 1.2x their bare calls, the output step at most 1.1x).
//
// Options: --rounds=N alternations (default 200).
// Exit code: 0 when every call succeeded, 1 otherwise, 2 for an unknown argument.
#include "CalibrationReport.h"
#include "ChildProgram.h"
#include "DeviceList.h"
#include "Globals.h"
#include "Measure.h"
#include "VanqApi/Testing.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::PercentileAt;
using bench::TimeUs;

// A served host on the list, started with these environment additions; null when it gave no
// ready line.
std::unique_ptr<hosttest::Child> Serve(const std::string& socket, const std::string& list, const std::vector<std::string>& env) {
    auto host = std::make_unique<hosttest::Child>(std::vector<std::string>{VANQ_HOST_TOOL, "--serve", socket, "--end-with-parent", list}, env);
    for (;;) {
        const std::string line = host->Line();
        if (line.empty()) return nullptr;
        if (line.rfind("vanqhost: serving", 0) == 0) return host;
    }
}

// Times `writes` adjustment writes through the host at `socket`, each a changed value.
bool ServedWrites(const std::string& socket, int writes, std::vector<double>& times) {
    vanq::testing::Shutdown();
    setenv("VANQ_HOST", socket.c_str(), 1);
    short id = 0;
    if (RynInit("RYN000", &id) != 0) return false;
    bool ok = true;
    for (int i = 0; ok && i < writes; ++i)
        times.push_back(TimeUs([&] { ok = RynSetAiAdjustment(id, 0, 0, 0, static_cast<WORD>(i % 2 == 0 ? 17 : 18)) == 0; }));
    RynExit(id);
    return ok;
}

// The served write with the board's memory in a file beside the same without one.
bool ServedFileBesideMemory(int rounds) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vanq-calf-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string list = (dir / "devices.list").string();
    {
        std::ifstream in(VANQ_SOURCE_DIR "/Calibration/VanqCalF/Examples/calibration.list");
        std::ofstream(list) << in.rdbuf();
    }
    // Without a state folder the served host keeps the memory in the board only.
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    // The host makes each socket's folder, closed to others.
    const std::string withFile = (dir / "file" / "host.sock").string(), without = (dir / "memory" / "host.sock").string();
    auto memoryHost = Serve(without, list, {});
    auto fileHost = Serve(withFile, list, {"XDG_STATE_HOME=" + (dir / "state").string()});
    bool ok = memoryHost != nullptr && fileHost != nullptr;
    std::vector<double> file, memory;
    for (int r = 0; r < rounds && ok; ++r) {
        if (r % 2 == 0) {
            ok = ServedWrites(withFile, 20, file) && ServedWrites(without, 20, memory);
        } else {
            ok = ServedWrites(without, 20, memory) && ServedWrites(withFile, 20, file);
        }
    }
    vanq::testing::Shutdown();
    unsetenv("VANQ_HOST");
    ok = ok && fs::exists(dir / "state" / "vanq");
    fileHost.reset();
    memoryHost.reset();
    fs::remove_all(dir);
    std::printf("served write   p50 %9.1f us with the file, %9.1f us without;  %.3fx  (p99 %.1f / %.1f us)\n",
                PercentileAt(file, 0.5), PercentileAt(memory, 0.5), PercentileAt(file, 0.5) / PercentileAt(memory, 0.5),
                PercentileAt(file, 0.99), PercentileAt(memory, 0.99));
    return ok;
}

}  // namespace

// The range codes of the open device's input or output list.
std::vector<short> Ranges(bool output) {
    short count = 0, defaultIndex = 0, codes[kRangeListEntries] = {};
    CString texts[kRangeListEntries];
    if (output) g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts);
    else g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts);
    return std::vector<short>(codes, codes + count);
}

// The report, the reset and the output step of the open BRD-114 (input scheme 1, output
// scheme 2) beside their library calls made bare, taking turns at going first.
bool ReportResetAndStep(int rounds) {
    const short id = g_Calib.m_Id;
    const std::vector<short> aiRanges = Ranges(false), aoRanges = Ranges(true);
    const WORD aoChannels = static_cast<WORD>(std::max<short>(g_DevInfo.GetAoChannels(), 0));
    bool ok = true;
    std::vector<double> report, reportBare, reportQueries, reset, resetBare, step, stepBare;
    auto bareReads = [&] {
        WORD v = 0;
        for (auto read : {&RynGetAiAdjustment, &RynGetAiDefaultAdjustment})
            for (short r : aiRanges)
                for (WORD item : {0, 1}) ok = ok && read(id, 0, static_cast<WORD>(r), item, &v) == 0;
        for (auto read : {&RynGetAoAdjustment, &RynGetAoDefaultAdjustment})
            for (WORD c = 0; c < aoChannels; ++c)
                for (short r : aoRanges)
                    for (WORD item : {0, 1}) ok = ok && read(id, c, static_cast<WORD>(r), item, &v) == 0;
    };
    auto bareReset = [&] {
        WORD v = 0;
        for (short r : aiRanges)
            for (WORD item : {0, 1})
                ok = ok && RynGetAiDefaultAdjustment(id, 0, static_cast<WORD>(r), item, &v) == 0 &&
                     RynSetAiAdjustment(id, 0, static_cast<WORD>(r), item, v) == 0;
        std::vector<WORD> values;
        for (short r : aoRanges)
            for (WORD c = 0; c < aoChannels; ++c)
                for (WORD item : {0, 1}) {
                    ok = ok && RynGetAoDefaultAdjustment(id, c, static_cast<WORD>(r), item, &v) == 0;
                    values.push_back(v);
                }
        size_t k = 0;
        for (short r : aoRanges)
            for (WORD c = 0; c < aoChannels; ++c)
                for (WORD item : {0, 1}) ok = ok && RynSetAoAdjustment(id, c, static_cast<WORD>(r), item, values[k++]) == 0;
    };
    CAoCalib& ao = g_Calib.m_AoCalib;
    ao.m_Channel = 0;
    ao.m_Range = aoRanges.empty() ? 0 : aoRanges.front();
    for (int r = 0; r < rounds && ok; ++r) {
        const bool engineFirst = r % 2 == 0;
        const short delta = engineFirst ? 1 : -1;
        auto engineReport = [&] {
            std::string text;
            report.push_back(TimeUs([&] { ok = ok && BuildCalibrationReport(text); }));
        };
        auto plainReport = [&] {
            reportBare.push_back(TimeUs(bareReads));
            // The layout's own questions: schemes, channel counts and both range lists.
            reportQueries.push_back(TimeUs([&] {
                short scheme = 0;
                g_DevInfo.GetAiAdjustScheme(&scheme);
                g_DevInfo.GetAoAdjustScheme(&scheme);
                g_DevInfo.GetAiChannels();
                g_DevInfo.GetAoChannels();
                Ranges(false);
                Ranges(true);
            }));
        };
        auto engineReset = [&] {
            reset.push_back(TimeUs([&] { ok = ok && g_Calib.m_AiCalib.ResetAllToFactory() == 0 && ao.ResetAllToFactory() == 0; }));
        };
        auto plainReset = [&] { resetBare.push_back(TimeUs(bareReset)); };
        // The page's step: the engine's step, then the read that shows the register.
        auto engineStep = [&] {
            step.push_back(TimeUs([&] {
                WORD shown = 0;
                ok = ok && ao.StepOffset(delta) == 0 && RynGetAoAdjustment(id, 0, static_cast<WORD>(ao.m_Range), 0, &shown) == 0;
            }));
        };
        auto plainStep = [&] {
            stepBare.push_back(TimeUs([&] {
                WORD value = 0;
                ok = ok && RynGetAoAdjustment(id, 0, static_cast<WORD>(ao.m_Range), 0, &value) == 0 &&
                     RynSetAoAdjustment(id, 0, static_cast<WORD>(ao.m_Range), 0, static_cast<WORD>(std::clamp(value - delta, 0, 255))) == 0 &&
                     RynGetAoAdjustment(id, 0, static_cast<WORD>(ao.m_Range), 0, &value) == 0;
            }));
        };
        if (engineFirst) {
            engineReport();
            plainReport();
            engineReset();
            plainReset();
            engineStep();
            plainStep();
        } else {
            plainReport();
            engineReport();
            plainReset();
            engineReset();
            plainStep();
            engineStep();
        }
    }
    std::printf("report         p50 %9.1f us;  bare reads p50 %9.1f us;  %.3fx\n", PercentileAt(report, 0.5), PercentileAt(reportBare, 0.5),
                PercentileAt(report, 0.5) / PercentileAt(reportBare, 0.5));
    std::printf("               the layout's device-information queries p50 %9.1f us; report / (bare reads + queries) %.3fx\n",
                PercentileAt(reportQueries, 0.5), PercentileAt(report, 0.5) / (PercentileAt(reportBare, 0.5) + PercentileAt(reportQueries, 0.5)));
    std::printf("factory reset  p50 %9.1f us;  bare reads and writes p50 %9.1f us;  %.3fx\n", PercentileAt(reset, 0.5),
                PercentileAt(resetBare, 0.5), PercentileAt(reset, 0.5) / PercentileAt(resetBare, 0.5));
    std::printf("output step    p50 %9.1f us;  bare read, write, read p50 %9.1f us;  %.3fx\n", PercentileAt(step, 0.5),
                PercentileAt(stepBare, 0.5), PercentileAt(step, 0.5) / PercentileAt(stepBare, 0.5));
    return ok;
}

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Calibration/VanqCalF/Examples/calibration.list");
    setup.options.paceBoards = true;
    vanq::testing::Restart(setup);
    if (g_Calib.Open("RYN000") != 0) {
        std::fprintf(stderr, "RYN000 does not open\n");
        return 1;
    }
    g_DevInfo.SetDevice(g_Calib.m_szDevice, g_Calib.m_Id);
    CAiCalib& ai = g_Calib.m_AiCalib;
    ai.LoadModelDefaults();   // BRD-114: 1,000 samples, sequence mode, 2 us
    ai.ApplyConditions();
    const short id = g_Calib.m_Id;
    bool ok = ai.m_lRet == 0;

    std::vector<DWORD> bare(1000);
    std::vector<double> measure, measureBare, step, stepBare;
    for (int r = 0; r < rounds && ok; ++r) {
        LONG code = 0;
        double volts = 0;
        measure.push_back(TimeUs([&] { ok = ok && ai.Measure(&code, &volts) == 0; }));
        measureBare.push_back(TimeUs([&] {
            WORD channels = 0;
            ok = ok && RynGetAiMaxChannels(id, &channels) == 0 && RynResetAiMemory(id) == 0 && RynStartAi(id) == 0;
            for (DWORD status = 1; ok && (status & 1) != 0;) {
                ok = RynGetAiStatus(id, &status) == 0;
                if ((status & 1) != 0) Sleep(1);
            }
            DWORD count = 1000;
            ok = ok && RynGetAiSamplingData(id, &count, bare.data()) == 0;
        }));
        // The two steps take turns at going first: the board's adjustment register is still busy
        // a while after a write, and whichever comes second would wait for the other's.
        const short delta = r % 2 == 0 ? 1 : -1;
        auto engine = [&] { step.push_back(TimeUs([&] { ok = ok && ai.StepOffset(delta) == 0; })); };
        auto plain = [&] {
            stepBare.push_back(TimeUs([&] {
                WORD value = 0;
                ok = ok && RynGetAiAdjustment(id, 0, static_cast<WORD>(ai.m_Range), 0, &value) == 0 &&
                     RynSetAiAdjustment(id, 0, static_cast<WORD>(ai.m_Range), 0, static_cast<WORD>(std::clamp(value - delta, 0, 255))) == 0;
            }));
        };
        if (r % 2 == 0) {
            engine();
            plain();
        } else {
            plain();
            engine();
        }
    }
    if (ok && !ReportResetAndStep(rounds)) {
        std::fprintf(stderr, "the report, reset or output step failed\n");
        ok = false;
    }
    g_Calib.Close();
    vanq::testing::Shutdown();

    double load[3] = {};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average %.2f, %zu rounds\n", load[0], measure.size());
    std::printf("Measure        p50 %9.1f us  p99 %9.1f us\n", PercentileAt(measure, 0.5), PercentileAt(measure, 0.99));
    std::printf("bare calls     p50 %9.1f us  p99 %9.1f us\n", PercentileAt(measureBare, 0.5), PercentileAt(measureBare, 0.99));
    std::printf("Measure/bare   p50 %.3fx  p99 difference %.1f us\n", PercentileAt(measure, 0.5) / PercentileAt(measureBare, 0.5),
                PercentileAt(measure, 0.99) - PercentileAt(measureBare, 0.99));
    std::printf("step           p50 %9.1f us;  bare read and write p50 %9.1f us;  %.3fx\n", PercentileAt(step, 0.5),
                PercentileAt(stepBare, 0.5), PercentileAt(step, 0.5) / PercentileAt(stepBare, 0.5));
    if (ok && !ServedFileBesideMemory(std::max(2, rounds / 4))) {
        std::fprintf(stderr, "the served writes failed\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
