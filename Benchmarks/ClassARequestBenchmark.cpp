// Device-level requests of class-A boards from a user process through the host, the I/O
// manager, DevDispatch and the driver's handlers to the board models and back: the
// identification register of a board of dialect E (model 16), Q (6), R (200) and O (503), each
// beside the minimal request of the same size (the demo device's, which reads no port) and the
// floor that only copies its 4 bytes; and the first open with the last close of model 6 (the
// longest initialisation), model 0 and the demo device, each split into three shares measured
// side by side:
//   frame   the same pair of requests of the same block with a handler that only answers
//           (dispatch, the block's copies, completion)
//   model   the pair's port traffic, recorded once, replayed through the kernel's port routines
//           to the same board model (none on the demo device)
//   driver  what is left: the handlers, the lock, the process table, the board object's
//           allocation, initialisation and release
// The kernel's checking mode is off (as a released system would run); the shares are processor
// time per pair. Prints the ratios, the shares and each open's port accesses.
// Exit code: 0 when every benchmark ran; 1 when a board did not start or a request failed; 2
// for an unknown argument.
#include "BenchmarkSupport.h"
#include "BoardAModel.h"
#include "DeviceExtension.h"
#include "Dispatch.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Guids.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "RequestBlocks.h"
#include "UserProcess.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kInfo = 0x00C80001;
constexpr size_t kDevices = 5;   // 16, 6, 200, 503, 0, then the demo device at index 5
const char* const kNames[] = {"E16", "Q6", "R200", "O503", "E0", "Demo"};

struct Caller {
    host::UserProcess* app = nullptr;
    kernel::DeviceHandle handles[kDevices + 1] = {};
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    DEV_REQUEST* dev = nullptr;
};
Caller g;

void IdRegister(benchmark::State& state, size_t device)
{
    const bench::CheckingOff off;
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status = g.app->Control(g.handles[device], IOCTL_DEV_GET_ID_REGISTER, g.in, ID_REGISTER_REPLY_SIZE,
                                               g.out, ID_REGISTER_REPLY_SIZE, &returned);
        ULONG value;
        std::memcpy(&value, g.out, sizeof value);
        if (status != STATUS_SUCCESS || returned != ID_REGISTER_REPLY_SIZE || value != kInfo) {
            state.SkipWithError("request failed or the board's register did not come back");
            break;
        }
        benchmark::ClobberMemory();
    }
}
void BM_IdRegisterE16(benchmark::State& state) { IdRegister(state, 0); }
void BM_IdRegisterQ6(benchmark::State& state) { IdRegister(state, 1); }
void BM_IdRegisterR200(benchmark::State& state) { IdRegister(state, 2); }
void BM_IdRegisterO503(benchmark::State& state) { IdRegister(state, 3); }
void BM_CopyFloor(benchmark::State& state) { bench::CopyFloor(state, g.in, g.out, ID_REGISTER_REPLY_SIZE); }

// The minimal request of the same size: the identification register of the demo device, which
// has no register to read and answers 0 from the frame alone.
void BM_MinimalRequest(benchmark::State& state)
{
    const bench::CheckingOff off;
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status = g.app->Control(g.handles[kDevices], IOCTL_DEV_GET_ID_REGISTER, g.in, ID_REGISTER_REPLY_SIZE,
                                               g.out, ID_REGISTER_REPLY_SIZE, &returned);
        if (status != STATUS_SUCCESS || returned != ID_REGISTER_REPLY_SIZE) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

bool Dev(size_t device, ULONG code)
{
    *g.dev = {};
    g.dev->processId = g.app->Id();
    return g.app->Control(g.handles[device], code, g.dev, sizeof *g.dev, g.dev, sizeof *g.dev) == STATUS_SUCCESS &&
           g.dev->status == 0;
}

// The driver's table, with a device-level code of the same block whose handler only answers:
// the frame of an open or a close. Class-A boards refuse the filter request anyway, so nothing
// else here sends it.
constexpr ULONG kFrameCode = IOCTL_DEV_CONTROL_FILTER;
std::vector<IoctlRow> g_rows;

ULONG AnswerOnly(PDEVICE_EXTENSION, DEV_REQUEST* block)
{
    block->status = 0;
    return 0;
}

NTSTATUS RoutedDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    return DevDispatchBy(device, irp, {g_rows.data(), g_rows.data() + g_rows.size()});
}

NTSTATUS RoutedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = RoutedDispatch;
    return status;
}

// First open and last close: the board object made, initialised for its model and freed.
void OpenClose(benchmark::State& state, size_t device)
{
    const bench::CheckingOff off;
    for (auto _ : state) {
        if (!Dev(device, IOCTL_DEV_OPEN) || !Dev(device, IOCTL_DEV_CLOSE)) {
            state.SkipWithError("open or close failed");
            break;
        }
    }
}
void BM_OpenCloseQ6(benchmark::State& state) { OpenClose(state, 1); }
void BM_OpenCloseE0(benchmark::State& state) { OpenClose(state, 4); }
void BM_OpenCloseDemo(benchmark::State& state) { OpenClose(state, 5); }

// The frame's share of such a pair: two requests of the same block on the same device that only
// answer.
void Frame(benchmark::State& state, size_t device)
{
    const bench::CheckingOff off;
    for (auto _ : state) {
        if (!Dev(device, kFrameCode) || !Dev(device, kFrameCode)) {
            state.SkipWithError("the frame request failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
void BM_FrameQ6(benchmark::State& state) { Frame(state, 1); }
void BM_FrameE0(benchmark::State& state) { Frame(state, 4); }
void BM_FrameDemo(benchmark::State& state) { Frame(state, 5); }

// The board model's share: one pair's port traffic, replayed through the kernel's port routines
// (the same reads and writes reach the same board model by the same road). The replays run
// after the pairs they stand for: they leave the board as a close does.
std::vector<hw::Access> g_traffic[kDevices + 1];
void Replay(benchmark::State& state, size_t device)
{
    const bench::CheckingOff off;
    for (auto _ : state) {
        for (const hw::Access& a : g_traffic[device]) {
            const auto port = static_cast<ULONG_PTR>(a.port);
            if (a.kind == hw::Access::Kind::Read) {
                if (a.width == 1) benchmark::DoNotOptimize(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(port)));
                else if (a.width == 2) benchmark::DoNotOptimize(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(port)));
                else benchmark::DoNotOptimize(READ_PORT_ULONG(reinterpret_cast<PULONG>(port)));
            } else if (a.width == 1) {
                WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(port), UCHAR(a.value));
            } else if (a.width == 2) {
                WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(port), USHORT(a.value));
            } else {
                WRITE_PORT_ULONG(reinterpret_cast<PULONG>(port), a.value);
            }
        }
    }
}
void BM_ModelQ6(benchmark::State& state) { Replay(state, 1); }
void BM_ModelE0(benchmark::State& state) { Replay(state, 4); }

// The frame's own part of such a pair on the real table: two device-level requests of the same
// block that take the lock and the process table but make no object.
void BM_FramePair(benchmark::State& state)
{
    const bench::CheckingOff off;
    for (auto _ : state) {
        *g.dev = {};
        g.dev->processId = g.app->Id();
        g.app->Control(g.handles[kDevices], IOCTL_DEV_CHECK_IDLE, g.dev, sizeof *g.dev, g.dev, sizeof *g.dev);
        g.app->Control(g.handles[kDevices], IOCTL_DEV_GET_REVISION, g.dev, sizeof *g.dev, g.dev, sizeof *g.dev);
        benchmark::ClobberMemory();
    }
}

// Prints a pair's shares: frame, board model (none given: the demo device) and the driver's rest.
void PrintShares(const bench::RatioReporter& reporter, const char* pair, const char* frameName, const char* model)
{
    const double total = reporter.CpuNanoseconds(pair);
    const double frame = reporter.CpuNanoseconds(frameName);
    const double board = model ? reporter.CpuNanoseconds(model) : 0;
    if (total <= 0 || frame <= 0 || (model && board <= 0)) return;
    const double driver = total - frame - board;
    std::printf("%s: %.0f ns per open and close = frame %.0f ns (%.0f%%) + board model %.0f ns (%.0f%%) + driver %.0f ns "
                "(%.0f%%); driver / frame = %.2f\n",
                pair, total, frame, 100 * frame / total, board, 100 * board / total, driver, 100 * driver / total,
                driver / frame);
}

BENCHMARK(BM_IdRegisterE16);
BENCHMARK(BM_IdRegisterQ6);
BENCHMARK(BM_IdRegisterR200);
BENCHMARK(BM_IdRegisterO503);
BENCHMARK(BM_CopyFloor);
BENCHMARK(BM_MinimalRequest);
BENCHMARK(BM_OpenCloseQ6);
BENCHMARK(BM_OpenCloseE0);
BENCHMARK(BM_OpenCloseDemo);
BENCHMARK(BM_FramePair);
BENCHMARK(BM_FrameQ6);
BENCHMARK(BM_FrameE0);
BENCHMARK(BM_FrameDemo);
BENCHMARK(BM_ModelQ6);
BENCHMARK(BM_ModelE0);

const char* kList = "[device]\ndescription = RYN BRD-102 Board\nhardware-id = PCI\\VEN_1A2B&DEV_0102\n"
                    "port = 0xC000 0x20\ninterrupt = 5 5 level\nboard = classa-e 16 info=0x00C80001\n"
                    "[device]\ndescription = RYN BRD-176 Board\nhardware-id = PCI\\VEN_1A2B&DEV_0176\n"
                    "port = 0xC100 0x20\ninterrupt = 6 6 level\nboard = classa-q 6 info=0x00C80001\n"
                    "[device]\ndescription = RYN BRD-177 Board\nhardware-id = PCI\\VEN_1A2B&DEV_0177\n"
                    "port = 0xC200 0x20\ninterrupt = 7 7 level\nboard = classa-r 200 info=0x00C80001\n"
                    "[device]\ndescription = RYN BRD-192 Board\nhardware-id = PCI\\VEN_1A2B&DEV_0192\n"
                    "port = 0xC300 0x20\ninterrupt = 9 9 level\nboard = classa-o 503 info=0x00C80001\n"
                    "[device]\ndescription = RYN BRD-101 Board\nhardware-id = PCI\\VEN_1A2B&DEV_0101\n"
                    "port = 0xC400 0x20\ninterrupt = 10 10 level\nboard = classa-e 0\n"
                    "[device]\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n";

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const IoctlRows all = IoctlAllRows();
    g_rows.assign(all.begin, all.end);
    for (IoctlRow& row : g_rows)
        if (row.code == kFrameCode) row.handler = AnswerOnly;
    host::HostOptions options;
    options.builtinDrivers["vanq.sys"] = RoutedDriverEntry;
    host::Host machine(options);
    if (!machine.Boot(host::ParseDeviceList(kList, "benchmark"))) {
        std::fprintf(stderr, "a class-A board did not start\n");
        return 1;
    }
    {
        host::UserProcess app;
        g.app = &app;
        for (size_t i = 0; i <= kDevices; ++i) {
            if (app.OpenInterface(GUID_DEVINTERFACE_VANQ, i, &g.handles[i]) != STATUS_SUCCESS) {
                std::fprintf(stderr, "device %zu could not be opened\n", i);
                return 1;
            }
        }
        g.in = static_cast<uint8_t*>(app.Alloc(ID_REGISTER_REPLY_SIZE));
        g.out = static_cast<uint8_t*>(app.Alloc(ID_REGISTER_REPLY_SIZE));
        g.dev = static_cast<DEV_REQUEST*>(app.Alloc(sizeof(DEV_REQUEST)));

        // Port accesses of one first open and last close of each board.
        for (size_t device : {size_t(1), size_t(4), kDevices}) {
            hw::IoSpace::Instance().EnableLog(true);
            hw::IoSpace::Instance().TakeLog();
            const bool ok = Dev(device, IOCTL_DEV_OPEN) && Dev(device, IOCTL_DEV_CLOSE);
            g_traffic[device] = hw::IoSpace::Instance().TakeLog();
            const size_t accesses = g_traffic[device].size();
            hw::IoSpace::Instance().EnableLog(false);
            if (!ok) {
                std::fprintf(stderr, "%s could not be opened and closed\n", kNames[device]);
                return 1;
            }
            std::printf("%s: %zu port accesses in a first open and last close\n", kNames[device], accesses);
        }

        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (const char* name : {"BM_IdRegisterE16", "BM_IdRegisterQ6", "BM_IdRegisterR200", "BM_IdRegisterO503"}) {
            reporter.PrintRatio(name, "BM_MinimalRequest");
            reporter.PrintRatio(name, "BM_CopyFloor");
        }
        for (const char* name : {"BM_OpenCloseQ6", "BM_OpenCloseE0", "BM_OpenCloseDemo"}) reporter.PrintRatio(name, "BM_FramePair");
        PrintShares(reporter, "BM_OpenCloseQ6", "BM_FrameQ6", "BM_ModelQ6");
        PrintShares(reporter, "BM_OpenCloseE0", "BM_FrameE0", "BM_ModelE0");
        PrintShares(reporter, "BM_OpenCloseDemo", "BM_FrameDemo", nullptr);
        for (size_t i = 0; i <= kDevices; ++i) app.Close(g.handles[i]);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
