// Requests that reach a class-B board (model 10 on its board model) from a user process through
// the host, the I/O manager, DevDispatch and the driver's own handlers to the ports and back:
// the identification register (4 bytes, no open needed), a digital-input byte (24-byte block)
// and a counter read (the converted 1,120-byte counter block), the two requests a control loop
// sends most; and the sampling-data request asking for far more scans than held, with the pool
// bytes it takes per call. Beside each the floor that only copies its bytes in and out. Prints the ratios
// with the kernel's checking mode on (as tests run) and off.
// Exit code: 0 when every benchmark ran; 1 when the board did not start or open or a benchmark
// stopped with an error; 2 for an unknown argument.
#include "BenchmarkSupport.h"
#include "BoardBModel.h"
#include "Dispatch.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Guids.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "Kernel/StandIn.h"
#include "RequestBlocks.h"
#include "UserProcess.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBoardInfo = 0x00140001;   // what the board model answers at +168

struct Caller {
    host::UserProcess* app = nullptr;
    kernel::DeviceHandle handle = nullptr;
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
};
Caller g_caller;

void IdRegister(benchmark::State& state)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status = g_caller.app->Control(g_caller.handle, IOCTL_DEV_GET_ID_REGISTER, g_caller.in,
                                                      ID_REGISTER_REPLY_SIZE, g_caller.out, ID_REGISTER_REPLY_SIZE, &returned);
        ULONG value;
        std::memcpy(&value, g_caller.out, sizeof value);
        if (status != STATUS_SUCCESS || returned != ID_REGISTER_REPLY_SIZE || value != kBoardInfo) {
            state.SkipWithError("request failed or the board's dword did not come back");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void BM_IdRegister(benchmark::State& state) { IdRegister(state); }
void BM_IdRegisterUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    IdRegister(state);
}
void BM_CopyFloor(benchmark::State& state) { bench::CopyFloor(state, g_caller.in, g_caller.out, ID_REGISTER_REPLY_SIZE); }

// A request whose block goes in and comes back whole; the handler's status must be 0.
template <typename Block>
void Whole(benchmark::State& state, ULONG code, Block* block)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        const NTSTATUS status = g_caller.app->Control(g_caller.handle, code, block, sizeof *block, block, sizeof *block, &returned);
        if (status != STATUS_SUCCESS || returned != sizeof *block || block->status != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
DIO_REQUEST* g_dio = nullptr;
CNT_REQUEST* g_cnt = nullptr;
void BM_DiByte(benchmark::State& state) { Whole(state, IOCTL_DIO_BYTE, g_dio); }
void BM_DiByteUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    Whole(state, IOCTL_DIO_BYTE, g_dio);
}
void BM_DiByteFloor(benchmark::State& state)
{
    bench::CopyFloor(state, reinterpret_cast<uint8_t*>(g_dio), g_caller.out, sizeof(DIO_REQUEST));
}
void BM_CntCount(benchmark::State& state) { Whole(state, IOCTL_CNT_GET_COUNT, g_cnt); }
void BM_CntCountUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    Whole(state, IOCTL_CNT_GET_COUNT, g_cnt);
}
void BM_CntCountFloor(benchmark::State& state)
{
    std::vector<uint8_t> out(sizeof(CNT_REQUEST));
    bench::CopyFloor(state, reinterpret_cast<uint8_t*>(g_cnt), out.data(), sizeof(CNT_REQUEST));
}
BENCHMARK(BM_IdRegister);
BENCHMARK(BM_IdRegisterUnchecked);
BENCHMARK(BM_CopyFloor);
BENCHMARK(BM_DiByte);
BENCHMARK(BM_DiByteUnchecked);
BENCHMARK(BM_DiByteFloor);
BENCHMARK(BM_CntCount);
BENCHMARK(BM_CntCountUnchecked);
BENCHMARK(BM_CntCountFloor);

// The sampling-data request asking for a whole memory of scans while the board memory holds
// none (the answer is 21584, nothing delivered): what it costs, and the pool bytes it takes
// per call under the request tag (the request's block and its staging memory).
AI_REQUEST* g_ai = nullptr;
constexpr ULONG kAskedScans = 131072;
void SamplingData(benchmark::State& state)
{
    ULONG_PTR returned = 0;
    kernel::WatchPoolTag(POOL_TAG_AI_REQUEST);
    for (auto _ : state) {
        g_ai->samplingTimes = kAskedScans;
        g_ai->status = 0;
        const NTSTATUS status =
            g_caller.app->Control(g_caller.handle, IOCTL_AI_GET_SAMPLING_DATA, g_ai, sizeof *g_ai, g_ai, sizeof *g_ai, &returned);
        if (status != STATUS_SUCCESS || returned != sizeof *g_ai || g_ai->status != 21584) {
            state.SkipWithError("request failed or the memory was not empty");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.counters["poolBytesPerCall"] = double(kernel::WatchedPoolBytes()) / double(state.iterations() ? state.iterations() : 1);
    kernel::WatchPoolTag(0);
}
void BM_AiSamplingData(benchmark::State& state) { SamplingData(state); }
void BM_AiSamplingDataUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    SamplingData(state);
}
void BM_AiSamplingDataFloor(benchmark::State& state)
{
    std::vector<uint8_t> out(sizeof(AI_REQUEST));
    bench::CopyFloor(state, reinterpret_cast<uint8_t*>(g_ai), out.data(), sizeof(AI_REQUEST));
}
BENCHMARK(BM_AiSamplingData);
BENCHMARK(BM_AiSamplingDataUnchecked);
BENCHMARK(BM_AiSamplingDataFloor);

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    host::HostOptions options;
    options.builtinDrivers["vanq.sys"] = DriverEntry;
    host::Host machine(options);
    const auto devices = host::ParseDeviceList("[device]\n"
                                               "driver      = vanq.sys\n"
                                               "description = RYN BRD-114 Analog I/O Board\n"
                                               "hardware-id = PCI\\VEN_1A2B&DEV_0114\n"
                                               "port        = 0xD000 0x100\n"
                                               "port        = 0xD400 0x40\n"
                                               "interrupt   = 11 11 level\n"
                                               "board       = classb-direct 10\n",
                                               "benchmark");
    if (!machine.Boot(devices)) {
        std::fprintf(stderr, "the class-B board did not start: %s\n", machine.Device(0).error.c_str());
        return 1;
    }
    if (auto* board = dynamic_cast<hw::BoardBModel*>(machine.Device(0).board)) board->SetBoardInfo(kBoardInfo);
    {
        host::UserProcess app;
        if (app.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &g_caller.handle) != STATUS_SUCCESS) {
            std::fprintf(stderr, "the class-B board could not be opened\n");
            return 1;
        }
        g_caller.app = &app;
        g_caller.in = static_cast<uint8_t*>(app.Alloc(ID_REGISTER_REPLY_SIZE));
        g_caller.out = static_cast<uint8_t*>(app.Alloc(sizeof(CNT_REQUEST)));
        auto* open = static_cast<DEV_REQUEST*>(app.Alloc(sizeof(DEV_REQUEST)));
        *open = {};
        open->processId = app.Id();
        if (app.Control(g_caller.handle, IOCTL_DEV_OPEN, open, sizeof *open, open, sizeof *open) != STATUS_SUCCESS ||
            open->status != 0) {
            std::fprintf(stderr, "the class-B board could not be registered\n");
            return 1;
        }
        g_dio = static_cast<DIO_REQUEST*>(app.Alloc(sizeof(DIO_REQUEST)));
        *g_dio = {};
        g_dio->setGet = 1;
        g_cnt = static_cast<CNT_REQUEST*>(app.Alloc(sizeof(CNT_REQUEST)));
        *g_cnt = {};
        g_ai = static_cast<AI_REQUEST*>(app.Alloc(sizeof(AI_REQUEST)));
        *g_ai = {};
        g_ai->dataBuffer = reinterpret_cast<ULONG_PTR>(app.Alloc(kAskedScans * sizeof(ULONG)));
        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_IdRegister", "BM_CopyFloor", " checking on");
        reporter.PrintRatio("BM_IdRegisterUnchecked", "BM_CopyFloor", " checking off");
        reporter.PrintRatio("BM_DiByte", "BM_DiByteFloor", " checking on");
        reporter.PrintRatio("BM_DiByteUnchecked", "BM_DiByteFloor", " checking off");
        reporter.PrintRatio("BM_CntCount", "BM_CntCountFloor", " checking on");
        reporter.PrintRatio("BM_CntCountUnchecked", "BM_CntCountFloor", " checking off");
        reporter.PrintRatio("BM_AiSamplingData", "BM_AiSamplingDataFloor", " checking on");
        reporter.PrintRatio("BM_AiSamplingDataUnchecked", "BM_AiSamplingDataFloor", " checking off");
        app.Close(g_caller.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
