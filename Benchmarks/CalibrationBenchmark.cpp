// The calibration program's engines on the real library and drivers, on the real clock, beside
// the same library calls made bare, alternating in one run so that both see the same load:
//   - an averaged measurement (1,000 samples, sequence mode, 2 us, a BRD-114 board model):
//     p50 and p99 of Measure beside those of the bare reset, start, status wait and data read;
//   - a register step beside its bare read and write: the ratio of the medians.
// Printed with the machine's load average. Nothing is judged: the figures are for the reader
// (targets: Measure p50 at most 1.05x the bare p50, p99 at most the bare p99 + 1 ms; a step at
// most 1.1x its bare calls).
//
// Options: --rounds=N alternations (default 200).
// Exit code: 0 when every call succeeded, 1 otherwise, 2 for an unknown argument.
#include "DeviceList.h"
#include "Globals.h"
#include "VanqApi/Testing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

template <class F>
double TimeUs(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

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
    g_Calib.Close();
    vanq::testing::Shutdown();

    double load[3] = {};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average %.2f, %zu rounds\n", load[0], measure.size());
    std::printf("Measure        p50 %9.1f us  p99 %9.1f us\n", Percentile(measure, 0.5), Percentile(measure, 0.99));
    std::printf("bare calls     p50 %9.1f us  p99 %9.1f us\n", Percentile(measureBare, 0.5), Percentile(measureBare, 0.99));
    std::printf("Measure/bare   p50 %.3fx  p99 difference %.1f us\n", Percentile(measure, 0.5) / Percentile(measureBare, 0.5),
                Percentile(measure, 0.99) - Percentile(measureBare, 0.99));
    std::printf("step           p50 %9.1f us;  bare read and write p50 %9.1f us;  %.3fx\n", Percentile(step, 0.5),
                Percentile(stepBare, 0.5), Percentile(step, 0.5) / Percentile(stepBare, 0.5));
    return ok ? 0 : 1;
}
