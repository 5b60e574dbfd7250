// A digital-input byte of the second driver on a memory-row board (BRD-152, an 8-byte block)
// and a counter count read (a 12-byte block) from a user process through the host, each beside
// a request of the same block size to a minimal driver whose dispatch completes it at once, in
// the same run. Also the board routines alone (the split check's command and data read and the
// input register read; the count's command, channel write and data read; straight on the board
// model): the share of a request spent in register accesses. Prints the ratios with the
// kernel's checking mode on (as tests run) and off. Aim: the request under 3x the minimal one.
// Exit code: 0 when every benchmark ran; 1 when a device did not start or open or a benchmark
// stopped with an error; 2 for an unknown argument.
#include "BenchmarkSupport.h"

#include "Cnt2.h"
#include "CounterRequestBlocks2.h"
#include "Dio2.h"
#include "DioRequests.h"
#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"

#include "Host.h"
#include "Kernel/FunctionDevice.h"
#include "PcieBoardModel.h"
#include "UserProcess.h"

#include <algorithm>
#include <cstdio>

namespace {

// The minimal driver's own interface, so that its device is told apart from the board.
constexpr GUID kMinimalInterface = {0x6d1f3a52, 0x0c2e, 0x4f7b, {0x9a, 0x51, 0x2b, 0x7e, 0x40, 0x13, 0x88, 0xc4}};

using kernel::testing::FunctionDevice;

NTSTATUS MinimalComplete(PIRP irp, ULONG_PTR information)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS MinimalDispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return MinimalComplete(irp, 0);
    return MinimalComplete(irp, stack->Parameters.DeviceIoControl.OutputBufferLength);
}

NTSTATUS MinimalPassDown(PDEVICE_OBJECT device, PIRP irp)
{
    auto* fdo = static_cast<FunctionDevice*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(*fdo, irp);
}

NTSTATUS MinimalAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return kernel::testing::AddFunctionDevice(driver, pdo, sizeof(FunctionDevice), kMinimalInterface);
}

NTSTATUS MinimalDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = MinimalAddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = MinimalDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = MinimalDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = MinimalDispatch;
    driver->MajorFunction[IRP_MJ_PNP] = MinimalPassDown;
    driver->MajorFunction[IRP_MJ_POWER] = MinimalPassDown;
    return STATUS_SUCCESS;
}

struct Target {
    kernel::DeviceHandle handle = nullptr;
    DIO_REQUEST2* block = nullptr;
};
host::UserProcess* g_app = nullptr;
Target g_board, g_minimal;
BOARD_STATE2* g_boardState = nullptr;
constexpr USHORT kLines = 0x5AC3;

void Send(benchmark::State& state, const Target& target, ULONG code, bool check)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        target.block->number = 0;
        const NTSTATUS status = g_app->Control(target.handle, code, target.block, sizeof *target.block, target.block,
                                               sizeof *target.block, &returned);
        if (status != STATUS_SUCCESS || returned != sizeof *target.block ||
            (check && (target.block->status != 0 || target.block->value != (kLines & 0xFF)))) {
            state.SkipWithError("the request failed or the lines did not come back");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void BM_DiByte(benchmark::State& state) { Send(state, g_board, IOCTL2_DIO_INPUT_DI_BYTE, true); }
void BM_DiByteUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    Send(state, g_board, IOCTL2_DIO_INPUT_DI_BYTE, true);
}
void BM_Minimal(benchmark::State& state) { Send(state, g_minimal, IOCTL2_DIO_INPUT_DI_BYTE, false); }
void BM_MinimalUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    Send(state, g_minimal, IOCTL2_DIO_INPUT_DI_BYTE, false);
}
// The board routine alone: what the request spends in register accesses (one thread, nothing
// else reaches the board meanwhile).
void Registers(benchmark::State& state)
{
    USHORT value = 0;
    for (auto _ : state) {
        if (Dio2InputByte(g_boardState, 0, &value) != 0) {
            state.SkipWithError("the board routine failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
void BM_DiByteRegisters(benchmark::State& state) { Registers(state); }
void BM_DiByteRegistersUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    Registers(state);
}
// The counter count: channel 1 of the board, counting nothing, reads 0.
struct CountTarget {
    kernel::DeviceHandle handle = nullptr;
    COUNTER_LONG_REQUEST2* block = nullptr;
};
CountTarget g_counter, g_minimalCount;
void SendCount(benchmark::State& state, const CountTarget& target, bool check)
{
    ULONG_PTR returned = 0;
    for (auto _ : state) {
        target.block->channel = 1;
        const NTSTATUS status = g_app->Control(target.handle, IOCTL2_CNT_GET_COUNT, target.block, sizeof *target.block,
                                               target.block, sizeof *target.block, &returned);
        if (status != STATUS_SUCCESS || returned != sizeof *target.block || (check && target.block->status != 0)) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
void BM_CntCount(benchmark::State& state) { SendCount(state, g_counter, true); }
void BM_CntCountUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    SendCount(state, g_counter, true);
}
void BM_MinimalCount(benchmark::State& state) { SendCount(state, g_minimalCount, false); }
void BM_MinimalCountUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    SendCount(state, g_minimalCount, false);
}
void CountRegisters(benchmark::State& state)
{
    ULONG count = 0;
    for (auto _ : state) {
        if (Cnt2GetCount(g_boardState, 1, &count) != 0) {
            state.SkipWithError("the board routine failed");
            break;
        }
        benchmark::DoNotOptimize(count);
    }
}
void BM_CntCountRegisters(benchmark::State& state) { CountRegisters(state); }
void BM_CntCountRegistersUnchecked(benchmark::State& state)
{
    const bench::CheckingOff off;
    CountRegisters(state);
}
BENCHMARK(BM_CntCount);
BENCHMARK(BM_MinimalCount);
BENCHMARK(BM_CntCountRegisters);
BENCHMARK(BM_CntCountUnchecked);
BENCHMARK(BM_MinimalCountUnchecked);
BENCHMARK(BM_CntCountRegistersUnchecked);
BENCHMARK(BM_DiByte);
BENCHMARK(BM_Minimal);
BENCHMARK(BM_DiByteRegisters);
BENCHMARK(BM_DiByteUnchecked);
BENCHMARK(BM_MinimalUnchecked);
BENCHMARK(BM_DiByteRegistersUnchecked);

void PrintShare(const bench::RatioReporter& reporter, const char* request, const char* registers, const char* label)
{
    const double whole = reporter.CpuNanoseconds(request);
    const double part = reporter.CpuNanoseconds(registers);
    if (whole <= 0) return;
    std::printf("%s: %.0f ns per request, register accesses %.0f ns (%.0f%%)%s\n", request, whole, part,
                100.0 * part / whole, label);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto consoleOptions = bench::ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    host::HostOptions options;
    options.builtinDrivers["vanq2.sys"] = DriverEntry;
    options.builtinDrivers["minimal.sys"] = MinimalDriverEntry;
    host::Host machine(options);
    host::DeviceSpec board;
    board.driver = "vanq2.sys";
    board.description = u"RYN BRD-152";
    board.hardwareId = u"PCI\\VEN_1A2B&DEV_9613";
    board.pci[0] = MODEL2_VENDOR_ID & 0xFF;
    board.pci[1] = MODEL2_VENDOR_ID >> 8;
    board.pci[2] = 0x13;
    board.pci[3] = 0x96;
    board.board = "pcie";
    board.memory = {{0xE0000000, 0xB000100}, {0x3'0000'0000, 0x8020100}};
    host::DeviceSpec minimal;
    minimal.driver = "minimal.sys";
    minimal.description = u"minimal device";
    minimal.hardwareId = u"demo\\MINIMAL";
    if (!machine.Boot({board, minimal})) {
        std::fprintf(stderr, "a device did not start: %s %s\n", machine.Device(0).error.c_str(),
                     machine.Device(machine.DeviceCount() - 1).error.c_str());
        return 1;
    }
    auto* model = dynamic_cast<hw::PcieBoard*>(machine.Device(0).board);
    PDEVICE_OBJECT pdo = machine.Device(0).pdo;
    if (model == nullptr || pdo == nullptr || pdo->AttachedDevice == nullptr) {
        std::fprintf(stderr, "the board has no model or no device\n");
        return 1;
    }
    model->WithBlock([](hw::CommandBlock& b) {
        b.SetInputLines(kLines);
        return 0;
    });
    g_boardState = &Dev2Extension(pdo->AttachedDevice)->board;
    {
        host::UserProcess app;
        g_app = &app;
        if (app.Open(u"RYN000", &g_board.handle) != STATUS_SUCCESS ||
            app.OpenInterface(kMinimalInterface, 0, &g_minimal.handle) != STATUS_SUCCESS) {
            std::fprintf(stderr, "a device could not be opened\n");
            return 1;
        }
        // Registration resets the board: the row's split mode, so each input asks the board.
        auto* open = static_cast<ULONG*>(app.Alloc(2 * sizeof(ULONG)));
        open[0] = app.Id();
        open[1] = 0xFFFFFFFF;
        app.Control(g_board.handle, IOCTL2_DEV_OPEN, open, 8, open, 8);
        if (open[1] != 0) {
            std::fprintf(stderr, "the board could not be registered: %lu\n", (unsigned long)open[1]);
            return 1;
        }
        g_board.block = static_cast<DIO_REQUEST2*>(app.Alloc(sizeof(DIO_REQUEST2)));
        g_minimal.block = static_cast<DIO_REQUEST2*>(app.Alloc(sizeof(DIO_REQUEST2)));
        *g_board.block = {};
        *g_minimal.block = {};
        g_counter.handle = g_board.handle;
        g_minimalCount.handle = g_minimal.handle;
        g_counter.block = static_cast<COUNTER_LONG_REQUEST2*>(app.Alloc(sizeof(COUNTER_LONG_REQUEST2)));
        g_minimalCount.block = static_cast<COUNTER_LONG_REQUEST2*>(app.Alloc(sizeof(COUNTER_LONG_REQUEST2)));
        *g_counter.block = {};
        *g_minimalCount.block = {};

        bench::RatioReporter reporter(consoleOptions);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_DiByte", "BM_Minimal", " checking on (aim: under 3)");
        reporter.PrintRatio("BM_DiByteUnchecked", "BM_MinimalUnchecked", " checking off (aim: under 3)");
        PrintShare(reporter, "BM_DiByte", "BM_DiByteRegisters", " checking on");
        PrintShare(reporter, "BM_DiByteUnchecked", "BM_DiByteRegistersUnchecked", " checking off");
        reporter.PrintRatio("BM_CntCount", "BM_MinimalCount", " checking on (aim: under 3)");
        reporter.PrintRatio("BM_CntCountUnchecked", "BM_MinimalCountUnchecked", " checking off (aim: under 3)");
        PrintShare(reporter, "BM_CntCount", "BM_CntCountRegisters", " checking on");
        PrintShare(reporter, "BM_CntCountUnchecked", "BM_CntCountRegistersUnchecked", " checking off");
        app.Close(g_board.handle);
        app.Close(g_minimal.handle);
        if (reporter.Failed()) return 1;
    }
    benchmark::Shutdown();
    return 0;
}
