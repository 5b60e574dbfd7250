// One device-level request of the second driver through the host (the revision request of a
// PCI Express board, 3,080 bytes in and out) beside the floor that only copies the block in
// and out.

#include "BenchmarkSupport.h"
#include "Vanq2Board.h"

#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"
#include "RequestBlocks2.h"

#include "Host.h"
#include "UserProcess.h"

#include <cstdio>
#include <vector>

namespace {

// Times a device request on an opened board against a plain block copy, then prints the ratios of
// the two. main boots the host, opens the device and fills these three variables before the run,
// because a registered benchmark function receives nothing but its state.
host::UserProcess* g_app = nullptr;
kernel::DeviceHandle g_handle = nullptr;
REVISION_REQUEST2* g_block = nullptr;

void BM_CopyFloor(benchmark::State& state)
{
    // Both buffers have the size of the request block, so the ratio compares equal amounts of
    // data.
    std::vector<uint8_t> in(sizeof(REVISION_REQUEST2)), out(sizeof(REVISION_REQUEST2));
    bench::CopyFloor(state, in.data(), out.data(), in.size());
}
BENCHMARK(BM_CopyFloor)->Repetitions(3);

void BM_RevisionRequest(benchmark::State& state)
{
    for (auto _ : state) {
        // The same block receives the reply, so the input field is set again before each request.
        g_block->type = 0;
        g_app->Control(g_handle, IOCTL2_DEV_GET_REVISION_INFO, g_block, sizeof *g_block, g_block, sizeof *g_block);
    }
    // This is read once after the loop, so it reflects the last request.
    if (g_block->status != 0) state.SkipWithError("the request failed");
}
BENCHMARK(BM_RevisionRequest)->Repetitions(3);

BENCHMARK_UNCHECKED(BM_RevisionRequest)->Repetitions(3);

}  // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags it recognises from argv, so the console options are taken
    // first.
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    host::HostOptions options;
    options.builtinDrivers["vanq2.sys"] = DriverEntry;
    host::Host machine(options);
    if (!machine.Boot({bench::MemoryRowBoard()})) {
        std::fprintf(stderr, "the board did not start: %s\n", machine.Device(0).error.c_str());
        return 1;
    }
    {
        // app is destroyed at the end of this scope, while machine still exists.
        host::UserProcess app;
        if (app.Open(u"RYN000", &g_handle) != STATUS_SUCCESS) {
            std::fprintf(stderr, "the board could not be opened\n");
            return 1;
        }
        g_app = &app;
        g_block = static_cast<REVISION_REQUEST2*>(app.Alloc(sizeof(REVISION_REQUEST2)));
        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_RevisionRequest", "BM_CopyFloor", " checking on");
        reporter.PrintRatio("BM_RevisionRequestUnchecked", "BM_CopyFloor", " checking off");
        app.Close(g_handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
