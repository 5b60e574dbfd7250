// The counter module of model 38 through the host, on the real clock, each figure beside its
// floor measured in the same run, in turns, so that the load other programs put on the machine
// meanwhile falls on both alike:
//
//   fetch          the 163,864-byte event fetch with every queue full (the most it copies)
//                  and with one entry, beside a minimal request of the same size (a driver whose
//                  dispatch completes at once with the whole buffer: the I/O manager's copies);
//   ISR hold-off   the fetch copies the slot synchronised with the interrupt service routine:
//                  the whole full-queue fetch's p99 is the bound of how long it can hold an
//                  interrupt off (the synchronised copy is a part of it);
//   count read     a two-channel count read (56 bytes) beside a minimal 56-byte request;
//   match latency  a count reaching its compare value on the board model; the time until the
//                  process's kept wait has completed and its thread runs again (interrupt
//                  thread, ISR, DPC, waiting caller), p50 and p99, beside a bare futex chain
//                  through three threads (the same three wake-ups) and the class-B counter
//                  wait of model 10 (a pulse reaching its comparison, the same road).
//
// The kernel's checking mode is off for the timed loops. The machine's load average is printed.
// Options: --rounds=N (default 4000). Exit code: 0 when every measurement ran, 1 when not, 2
// for an unknown argument.
#include "BoardBModel.h"
#include "CounterModule.h"
#include "CounterModuleBoard.h"
#include "DeviceExtension.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Guids.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "Measure.h"
#include "MinimalDriver.h"
#include "RequestBlocks.h"
#include "UserProcess.h"

#include "Kernel/StandIn.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Of;
using bench::Percentiles;
using bench::Since;

constexpr ULONG kFetchBytes = 163864;
constexpr ULONG kFetchProcess = 163856;
constexpr ULONG kFetchStatus = 163860;
constexpr ULONG kCountReadBytes = 56;
constexpr int kTurn = 200;   // rounds of each measurement per turn

// ---- the machine: model 38, the minimal driver's device, a model-10 board with its counters --------
const char* const kList = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-138 Counter Board\n"
                          "hardware-id = PCI\\VEN_1A2B&DEV_0138\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                          "interrupt = 11 11 level\nboard = classb-command 38\n"
                          "[device]\ndriver = floor.sys\ndescription = RYN Demo Device\nhardware-id = demo\\FLOOR\n"
                          "[device]\ndriver = vanq.sys\ndescription = RYN BRD-114 Analog I/O Board\n"
                          "hardware-id = PCI\\VEN_1A2B&DEV_0114\nport = 0xE000 0x100\nport = 0xE400 0x40\n"
                          "interrupt = 10 10 level\nboard = classb-direct 10\n";

struct CountUpBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG compareValue;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct MatchEventBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG type;
    ULONG status;
};
struct ListBlock {
    USHORT channel[8];
    USHORT count;
    USHORT reserved;
    ULONG status;
};
struct ValuedListBlock {
    USHORT channel[8];
    USHORT count;
    USHORT reserved;
    ULONG value[8];
    ULONG status;
};

class Machine {
public:
    Machine()
    {
        host::HostOptions options;
        options.builtinDrivers["vanq.sys"] = DriverEntry;
        options.builtinDrivers["floor.sys"] = bench::MinimalDriverEntry<GUID_DEVINTERFACE_VANQ>;   // the minimal driver
        host_ = std::make_unique<host::Host>(options);
        ok_ = host_->Boot(host::ParseDeviceList(kList, "benchmark")) &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &module_) == STATUS_SUCCESS &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 1, &floor_) == STATUS_SUCCESS &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 2, &counter_) == STATUS_SUCCESS;
        if (!ok_) return;
        auto* dev = static_cast<DEV_REQUEST*>(app_.Alloc(sizeof(DEV_REQUEST)));
        for (kernel::DeviceHandle h : {module_, counter_}) {
            *dev = {};
            dev->processId = app_.Id();
            app_.Control(h, IOCTL_DEV_OPEN, dev, sizeof *dev, dev, sizeof *dev);
            ok_ = ok_ && dev->status == 0;
        }
        ok_ = ok_ && Ext()->cntmSlots != nullptr;
    }
    ~Machine()
    {
        if (module_) app_.Close(module_);
        if (floor_) app_.Close(floor_);
        if (counter_) app_.Close(counter_);
        if (host_) host_->Shutdown();
    }
    bool Ok() const { return ok_; }
    host::UserProcess& App() { return app_; }
    kernel::DeviceHandle Module() const { return module_; }
    kernel::DeviceHandle Floor() const { return floor_; }
    kernel::DeviceHandle Counter() const { return counter_; }
    hw::BoardBModel& CounterBoard() { return *dynamic_cast<hw::BoardBModel*>(host_->Device(2).board); }
    // A counter-unit request of the class-B counter device (model 10).
    CNT_REQUEST Cnt(ULONG code, const CNT_REQUEST& in)
    {
        auto* block = static_cast<CNT_REQUEST*>(app_.Alloc(sizeof(CNT_REQUEST)));
        *block = in;
        app_.Control(counter_, code, block, sizeof *block, block, sizeof *block);
        return *block;
    }
    hw::CounterModuleBoard& Board() { return *dynamic_cast<hw::CounterModuleBoard*>(host_->Device(0).board); }
    PDEVICE_EXTENSION Ext() { return DevExtension(host_->Device(0).pdo->AttachedDevice); }

    template <typename Block>
    ULONG Send(ULONG code, const Block& in)
    {
        auto* block = static_cast<Block*>(app_.Alloc(sizeof(Block)));
        *block = in;
        app_.Control(module_, code, block, sizeof *block, block, sizeof *block);
        return block->status;
    }

private:
    std::unique_ptr<host::Host> host_;
    host::UserProcess app_;
    kernel::DeviceHandle module_ = nullptr;
    kernel::DeviceHandle floor_ = nullptr;
    kernel::DeviceHandle counter_ = nullptr;
    bool ok_ = false;
};

// One request of `bytes` in and out, timed; false when it failed.
bool Timed(Machine& m, kernel::DeviceHandle handle, ULONG code, UCHAR* buffer, ULONG bytes, std::vector<double>& ns)
{
    ULONG_PTR returned = 0;
    const auto t0 = Clock::now();
    const NTSTATUS status = m.App().Control(handle, code, buffer, bytes, buffer, bytes, &returned);
    ns.push_back(Since(t0));
    return status == STATUS_SUCCESS && returned == bytes;
}

void Report(const char* what, const std::vector<double>& ns, const std::vector<double>& floorNs, const char* floorName)
{
    const Percentiles a = Of(ns), f = Of(floorNs);
    std::printf("%-34s p50 %8.1f us  p99 %8.1f us\n", what, a.p50 / 1000, a.p99 / 1000);
    std::printf("%-34s p50 %8.1f us  p99 %8.1f us\n", floorName, f.p50 / 1000, f.p99 / 1000);
    std::printf("%-34s p50 %.2f, p99 %.2f\n", "  ratio", a.p50 / f.p50, a.p99 / f.p99);
}

bool Run(int rounds)
{
    Machine m;
    if (!m.Ok()) {
        std::fprintf(stderr, "the model-38 board or the minimal device did not start or open\n");
        return false;
    }
    const ULONG me = m.App().Id();
    if (m.Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}) != 0 ||
        m.Send(IOCTL_CNTM_FUNC_14, CountUpBlock{0, 0, 1, me, 1, 0, 0xFFFF}) != 0) {
        std::fprintf(stderr, "the module refused its set-up\n");
        return false;
    }
    ListBlock start{};
    start.channel[1] = 1;
    start.count = 2;
    if (m.Send(IOCTL_CNTM_FUNC_9, start) != 0) return false;

    // The class-B counter wait: channel 0 of model 10 counts its input pin, compares at 1 and
    // reloads 0, so every pulse is a match that completes the channel's wait.
    CNT_REQUEST cnt{};
    cnt.filterSignal = 0xFFFF;
    cnt.inputSignal = 0;
    bool counterOk = m.Cnt(IOCTL_CNT_INPUT_SIGNAL, cnt).status == 0;
    cnt.comparisonMode = 3;
    counterOk &= m.Cnt(IOCTL_CNT_COMPARISON_MODE, cnt).status == 0;
    auto* lists = static_cast<ULONG*>(m.App().Alloc(8));
    lists[0] = 0;
    lists[1] = 1;
    cnt.presetRegCount = 1;
    cnt.presetRegData = reinterpret_cast<CALLER_ADDRESS>(&lists[0]);
    counterOk &= m.Cnt(IOCTL_CNT_SET_PRESET_REG, cnt).status == 0;
    cnt.comparisonRegCount = 1;
    cnt.comparisonRegData = reinterpret_cast<CALLER_ADDRESS>(&lists[1]);
    counterOk &= m.Cnt(IOCTL_CNT_SET_COMPARISON_REG, cnt).status == 0;
    cnt.eventMask = 0x10 | 0x10000;   // match, further match
    counterOk &= m.Cnt(IOCTL_CNT_EVENT, cnt).status == 0;
    counterOk &= m.Cnt(IOCTL_CNT_START, cnt).status == 0;
    if (!counterOk) {
        std::fprintf(stderr, "the class-B counter refused its set-up\n");
        return false;
    }
    auto* cntWait = static_cast<CNT_REQUEST*>(m.App().Alloc(sizeof(CNT_REQUEST)));

    auto* fetch = static_cast<UCHAR*>(m.App().Alloc(kFetchBytes));
    auto* floorBig = static_cast<UCHAR*>(m.App().Alloc(kFetchBytes));
    auto* read = static_cast<UCHAR*>(m.App().Alloc(kCountReadBytes));
    auto* floorSmall = static_cast<UCHAR*>(m.App().Alloc(kCountReadBytes));
    auto* wait = static_cast<ULONG*>(m.App().Alloc(8));
    CNTM_EVENT_SLOT& slot = m.Ext()->cntmSlots[0];
    const auto prepareFetch = [&] {
        std::memset(fetch + kFetchProcess, 0, 8);
        std::memcpy(fetch + kFetchProcess, &me, 4);
    };
    ValuedListBlock countRead{};
    countRead.channel[1] = 1;
    countRead.count = 2;

    std::vector<double> fullNs, oneNs, floorBigNs, readNs, floorSmallNs, matchNs, chainNs, counterNs;
    kernel::SetCheckingMode(false);
    bool ok = true;
    for (int done = 0; done < rounds && ok; done += kTurn) {
        const int n = std::min(kTurn, rounds - done);
        for (int i = 0; i < n && ok; ++i) {
            // Every queue full: nothing interrupts meanwhile (no event is armed to), so the counts
            // are set directly, as the interrupt service would have left them.
            slot.timerCount = 0xFFFF;
            slot.matchCount = slot.errorACount = slot.errorBCount = slot.errorCCount = slot.carryBorrowCount =
                USHORT(CNTM_QUEUE_ENTRIES);
            prepareFetch();
            ok &= Timed(m, m.Module(), IOCTL_CNTM_FETCH_NOTIFY, fetch, kFetchBytes, fullNs);
            slot.matchCount = 1;
            prepareFetch();
            ok &= Timed(m, m.Module(), IOCTL_CNTM_FETCH_NOTIFY, fetch, kFetchBytes, oneNs);
            ok &= Timed(m, m.Floor(), IOCTL_CNTM_FETCH_NOTIFY, floorBig, kFetchBytes, floorBigNs);
            std::memcpy(read, &countRead, kCountReadBytes);
            ok &= Timed(m, m.Module(), IOCTL_CNTM_FUNC_12, read, kCountReadBytes, readNs);
            ok &= Timed(m, m.Floor(), IOCTL_CNTM_FUNC_12, floorSmall, kCountReadBytes, floorSmallNs);
        }
        for (int i = 0; i < n && ok; ++i) {
            wait[0] = me;
            wait[1] = 0xFFFF;
            auto request = m.App().ControlAsync(m.Module(), IOCTL_CNTM_WAIT_NOTIFY, wait, 8, wait, 8);
            if (request->IsComplete()) {
                std::fprintf(stderr, "match %zu: the wait completed before the match\n", matchNs.size());
                ok = false;
                break;
            }
            m.Board().SetCount(0, 0);
            const auto t0 = Clock::now();
            m.Board().PulseCounter(0, 1);
            if (!request->Wait(5000)) {
                std::fprintf(stderr, "match %zu: the wait never completed\n", matchNs.size());
                request->Cancel();
                request->Wait(5000);
                ok = false;
                break;
            }
            matchNs.push_back(Since(t0));
            prepareFetch();
            ULONG_PTR returned = 0;
            m.App().Control(m.Module(), IOCTL_CNTM_FETCH_NOTIFY, fetch, kFetchBytes, fetch, kFetchBytes, &returned);
            ULONG status;
            std::memcpy(&status, fetch + kFetchStatus, 4);
            ok &= status == 0;
        }
        for (int i = 0; i < n && ok; ++i) {
            *cntWait = cnt;
            auto request = m.App().ControlAsync(m.Counter(), IOCTL_CNT_WAIT_EVENT, cntWait, sizeof *cntWait, cntWait,
                                                sizeof *cntWait);
            if (request->IsComplete()) {
                std::fprintf(stderr, "counter event %zu: the wait completed before the match\n", counterNs.size());
                ok = false;
                break;
            }
            const auto t0 = Clock::now();
            m.CounterBoard().PulseCountPin(0, 1);
            if (!request->Wait(5000)) {
                std::fprintf(stderr, "counter event %zu: the wait never completed\n", counterNs.size());
                request->Cancel();
                request->Wait(5000);
                ok = false;
                break;
            }
            counterNs.push_back(Since(t0));
            ok &= m.Cnt(IOCTL_CNT_FETCH_EVENT, cnt).status == 0;
        }
        const std::vector<double> chain = bench::WakeChain(n);
        chainNs.insert(chainNs.end(), chain.begin(), chain.end());
    }
    kernel::SetCheckingMode(true);
    if (!ok) {
        std::fprintf(stderr, "a request failed\n");
        return false;
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("counter module of model 38, %d rounds, checking off, build %s, load average %.2f %.2f %.2f\n", rounds,
                VANQ_BUILD_TYPE, load[0], load[1], load[2]);
    Report("fetch, every queue full", fullNs, floorBigNs, "minimal request of 163,864 bytes");
    Report("fetch, one entry", oneNs, floorBigNs, "minimal request of 163,864 bytes");
    std::printf("%-34s p99 %8.1f us (bound of the ISR hold-off)\n", "fetch, every queue full", Of(fullNs).p99 / 1000);
    Report("two-channel count read", readNs, floorSmallNs, "minimal request of 56 bytes");
    Report("match: interrupt to completed wait", matchNs, chainNs, "futex chain of three threads");
    Report("match: interrupt to completed wait", matchNs, counterNs, "class-B counter wait (model 10)");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 4000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    return Run(rounds) ? 0 : 1;
}
