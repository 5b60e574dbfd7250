// What a data-acquisition driver exists for, on the real clock:
//
//   event latency   the board model raises its AI interrupt; the time until the caller's
//                   overlapped event wait has completed and its thread runs again (interrupt
//                   thread, DPC, waiting caller), p50 and p99, beside a bare futex ping-pong
//                   between two threads (one round trip) and a bare futex chain through three
//                   threads (the same three wake-ups the road makes), measured in the same run
//                   in turns of a few hundred rounds each, so that the load other programs put
//                   on the machine meanwhile falls on all three alike;
//   sustained rate  a driver-ring run on the fastest class-B model (16 channels every 10 us),
//                   the caller fetching with the sampling-data request as fast as it can:
//                   samples per second moved from the board's FIFO to the caller's buffer,
//                   every sample checked against the model's signal, beside a memcpy of the
//                   same bytes in the same run;
//   driver path     the same run on virtual time, so the board's clock sets no pace: the board
//                   fills its FIFO at once, and the real time from there until the caller holds
//                   every sample (the service routine's drain into the driver ring, then the
//                   sampling-data requests) gives the rate of the driver path alone, beside the
//                   same memcpy.
//
// The machine's load average is printed with the figures, as what other programs did meanwhile.
//
// Options: --events=N (default 10000), --seconds=S of sustained acquisition (default 1),
// --fills=N of the driver path (default 20).
// Exit code: 0 when every event latency was measured and the driver path's run on virtual time
// delivered every sample, each following the signal (the sustained rate's real-clock run is a
// figure, its signal check printed), 1 when not, 2 for an unknown argument.
#include "BoardBModel.h"
#include "BoardPacer.h"
#include "BrdB.h"
#include "DeviceExtension.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Guids.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "Measure.h"
#include "RequestBlocks.h"
#include "ThreadShare.h"
#include "UserProcess.h"

#include "Hardware/Clock.h"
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
using bench::Since;

class Device {
public:
    Device(const char* list)
    {
        host::HostOptions options;
        options.builtinDrivers["vanq.sys"] = DriverEntry;
        machine_ = std::make_unique<host::Host>(options);
        ok_ = machine_->Boot(host::ParseDeviceList(list, "benchmark")) &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle_) == STATUS_SUCCESS;
        if (!ok_) return;
        block_ = static_cast<AI_REQUEST*>(app_.Alloc(AI_REQUEST_SIZE));
        auto* dev = static_cast<DEV_REQUEST*>(app_.Alloc(sizeof(DEV_REQUEST)));
        dev->processId = app_.Id();
        app_.Control(handle_, IOCTL_DEV_OPEN, dev, sizeof *dev, dev, sizeof *dev);
        ok_ = dev->status == 0;
    }
    ~Device()
    {
        if (handle_) app_.Close(handle_);
        if (machine_) machine_->Shutdown();
    }

    bool Ok() const { return ok_; }
    host::UserProcess& App() { return app_; }
    hw::BoardBModel& Model() { return *dynamic_cast<hw::BoardBModel*>(machine_->Device(0).board); }
    PDEVICE_EXTENSION Ext() { return DevExtension(machine_->Device(0).pdo->AttachedDevice); }

    AI_REQUEST Send(ULONG code, const AI_REQUEST& in)
    {
        *block_ = in;
        app_.Control(handle_, code, block_, AI_REQUEST_SIZE, block_, AI_REQUEST_SIZE);
        return *block_;
    }
    std::unique_ptr<kernel::Overlapped> Wait()
    {
        return app_.ControlAsync(handle_, IOCTL_AI_WAIT_EVENT, block_, AI_REQUEST_SIZE, nullptr, 0);
    }

private:
    std::unique_ptr<host::Host> machine_;
    host::UserProcess app_;
    kernel::DeviceHandle handle_ = nullptr;
    AI_REQUEST* block_ = nullptr;
    bool ok_ = false;
};

const char* const kModel11 = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-116 Analog I/O Board\n"
                             "hardware-id = PCI\\VEN_1A2B&DEV_0116\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                             "interrupt = 11 11 level\nboard = classb-command 11\n";
// The fastest driver-ring model whose FIFO outlasts a late interrupt: 16 channels every 10 us
// into a FIFO of 262,144 samples (12-bit samples).
const char* const kModel38 = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-138 Analog I/O Board\n"
                             "hardware-id = PCI\\VEN_1A2B&DEV_0138\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                             "interrupt = 11 11 level\nboard = classb-command 38\n";

// Rounds of each measurement per turn: short enough that the three take many turns in a run,
// long enough that starting the comparison threads of a turn costs nothing measured.
constexpr int kRoundsPerTurn = 250;

// Start-trigger interrupts of the AI unit, each recorded as an event and completing the wait:
// `events` more latencies appended to `ns`; false (with the reason on stderr) when a wait did
// not complete as it should.
bool MeasureEvents(Device& device, int events, std::vector<double>& ns)
{
    for (int i = 0; i < events; ++i) {
        auto wait = device.Wait();
        if (wait->IsComplete()) {
            std::fprintf(stderr, "event %zu: the wait completed before the interrupt\n", ns.size());
            return false;
        }
        const auto t0 = Clock::now();
        device.Model().RaiseInterrupt(hw::BoardBModel::Ai, 0x10000);
        if (!wait->Wait(5000)) {
            std::fprintf(stderr, "event %zu: the wait never completed\n", ns.size());
            wait->Cancel();
            wait->Wait(5000);
            return false;
        }
        ns.push_back(Since(t0));
        device.Send(IOCTL_AI_FETCH_EVENT, AI_REQUEST{});
    }
    return true;
}

void Append(std::vector<double>& to, const std::vector<double>& more) { to.insert(to.end(), more.begin(), more.end()); }

bool EventLatency(int events)
{
    Device device(kModel11);
    if (!device.Ok()) {
        std::fprintf(stderr, "the class-B board did not start or open\n");
        return false;
    }
    AI_REQUEST block{};
    block.eventMask = 0x2;
    device.Send(IOCTL_AI_EVENT, block);
    PDEVICE_EXTENSION ext = device.Ext();
    KeSynchronizeExecution(
        ext->interruptObject,
        [](PVOID context) -> BOOLEAN {
            BrdBSetAiIntMask(static_cast<PDEVICE_EXTENSION>(context)->boardB, 0x10000);
            return TRUE;
        },
        ext);
    std::vector<double> ns, pingPongNs, chainNs;
    ns.reserve(events);
    pingPongNs.reserve(events);
    chainNs.reserve(events);
    for (int done = 0; done < events; done += kRoundsPerTurn) {
        const int rounds = std::min(kRoundsPerTurn, events - done);
        if (!MeasureEvents(device, rounds, ns)) return false;
        Append(pingPongNs, bench::PingPong(rounds));
        Append(chainNs, bench::WakeChain(rounds));
    }
    const bench::Percentiles event = bench::Of(ns);
    const bench::Percentiles pingPong = bench::Of(pingPongNs);
    const bench::Percentiles chain = bench::Of(chainNs);
    std::printf("event latency over %d events: p50 %.1f us, p99 %.1f us\n", events, event.p50 / 1000, event.p99 / 1000);
    std::printf("futex ping-pong round trip:   p50 %.1f us, p99 %.1f us\n", pingPong.p50 / 1000, pingPong.p99 / 1000);
    std::printf("futex chain of three threads: p50 %.1f us, p99 %.1f us\n", chain.p50 / 1000, chain.p99 / 1000);
    std::printf("event latency / ping-pong (p50) = %.2f, (p99) = %.2f\n", event.p50 / pingPong.p50, event.p99 / pingPong.p99);
    std::printf("event latency / three-thread chain (p50) = %.2f, (p99) = %.2f\n", event.p50 / chain.p50,
                event.p99 / chain.p99);
    return true;
}

// The driver-ring run both rate measurements make: 16 channels every 10 us into the ring.
constexpr USHORT kChannels = 16;
constexpr ULONG kMask = 0xFFF;       // 12-bit samples
constexpr ULONG kClockUs = 10;
constexpr ULONG kBatchScans = 4096;  // scans one sampling-data request asks for

// Every scan as the board's signal makes it: channel k reads channel 0 + k x 0x100, and
// channel 0 goes up by the sampling clock in microseconds from one scan to the next.
class SignalCheck {
public:
    void Scans(const ULONG* samples, ULONG scans)
    {
        for (ULONG k = 0; k < scans && intact_; ++k) {
            const ULONG ch0 = samples[size_t(k) * kChannels];
            if (!first_ && ch0 != expectedNext_) intact_ = false;
            for (ULONG ch = 1; ch < kChannels && intact_; ++ch)
                intact_ = samples[size_t(k) * kChannels + ch] == ((ch0 + ch * 0x100) & kMask);
            expectedNext_ = (ch0 + kClockUs) & kMask;
            first_ = false;
        }
    }
    bool Intact() const { return intact_; }

private:
    bool intact_ = true;
    bool first_ = true;
    ULONG expectedNext_ = 0;
};

// Sets the board up for the run and starts it (the event wait sets the unit going); null when
// the board refused.
std::unique_ptr<kernel::Overlapped> StartRun(Device& device)
{
    AI_REQUEST block{};
    block.channelCount = kChannels;
    device.Send(IOCTL_AI_CHANNELS, block);
    block.samplingClockUs = kClockUs;
    device.Send(IOCTL_AI_SAMPLING_CLOCK, block);
    block.stopTimes = 100000000;
    device.Send(IOCTL_AI_STOP_TIMES, block);
    block.repeatTimes = 1;
    device.Send(IOCTL_AI_REPEAT_TIMES, block);
    const ULONG started = device.Send(IOCTL_AI_START, AI_REQUEST{}).status;
    if (started != 0) {
        std::fprintf(stderr, "the start was refused: %lu\n", static_cast<unsigned long>(started));
        return nullptr;
    }
    return device.Wait();
}

// One sampling-data request into `samples`: the scans it returned, checked against the signal.
ULONG GetScans(Device& device, ULONG* samples, SignalCheck& check)
{
    AI_REQUEST request{};
    request.samplingTimes = kBatchScans;
    request.dataBuffer = reinterpret_cast<ULONG_PTR>(samples);
    const ULONG scans = device.Send(IOCTL_AI_GET_SAMPLING_DATA, request).samplingTimes;
    check.Scans(samples, scans);
    return scans;
}

// Samples per second of a memcpy of one request's bytes, over at least `samples` samples and at
// least as long as the measurement beside it took: a copy of a few milliseconds on a loaded
// machine is a copy that one preemption halves.
double MemcpyRate(uint64_t samples, double seconds)
{
    const size_t count = size_t(kBatchScans) * kChannels;
    std::vector<ULONG> source(count, 0x1234), copy(count);
    uint64_t copied = 0;
    const auto c0 = Clock::now();
    while (copied < std::max<uint64_t>(samples, 1u << 24) || Since(c0) / 1e9 < seconds) {
        std::memcpy(copy.data(), source.data(), count * sizeof(ULONG));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        copied += count;
    }
    return copied / (Since(c0) / 1e9);
}

bool SustainedAcquisition(double seconds)
{
    Device device(kModel38);
    if (!device.Ok()) {
        std::fprintf(stderr, "the class-B board did not start or open\n");
        return false;
    }
    auto* samples = static_cast<ULONG*>(device.App().Alloc(size_t(kBatchScans) * kChannels * sizeof(ULONG)));
    SignalCheck check;
    uint64_t moved = 0;
    double elapsed = 0;
    bench::ThreadShare share;
    {
        hw::BoardPacer pacer(device.Model(), std::chrono::microseconds(20));
        auto wait = StartRun(device);
        if (!wait) return false;
        const auto t0 = Clock::now();
        share.Start();
        while ((elapsed = Since(t0) / 1e9) < seconds) moved += uint64_t(GetScans(device, samples, check)) * kChannels;
        share.Stop();
        device.Send(IOCTL_AI_STOP, AI_REQUEST{});
        wait->Wait(5000);
    }
    const double rate = moved / elapsed;
    const double copyRate = MemcpyRate(moved, elapsed);
    std::printf("sustained acquisition: %.2f M samples/s (%llu samples in %.2f s, %s)\n", rate / 1e6,
                static_cast<unsigned long long>(moved), elapsed,
                check.Intact() ? "every sample follows the signal" : "SAMPLES LOST OR DOUBLED");
    std::printf("memcpy of the same bytes:  %.2f M samples/s\n", copyRate / 1e6);
    std::printf("acquisition / memcpy = %.4f (capped by the board: %u channels every %lu us = %.2f M samples/s)\n",
                rate / copyRate, unsigned(kChannels), static_cast<unsigned long>(kClockUs), kChannels / double(kClockUs));
    share.Print("sustained acquisition");
    // Figures of the real clock, judged by the driver path's run on virtual time: a caller or an
    // interrupt thread held off on a loaded machine moves fewer samples, or none in a short run.
    return true;
}

// Scans the board makes per fill of the driver path: half the driver's ring (262,144 samples),
// so the reader never falls a ring behind, and well inside the board's FIFO of as many samples.
constexpr ULONG kFillScans = 8192;

// The driver path on virtual time: each fill advances the clock by kFillScans sampling periods
// and lets the board catch up at once (its FIFO then holds the fill and its interrupt is
// raised); the real time from there until the caller has fetched all of it covers the service
// routine's drain, the DPC and the sampling-data requests, and nothing of the board's pace.
bool DriverPath(int fills)
{
    hw::Clock::UseVirtual();
    struct RealAgain {
        ~RealAgain() { hw::Clock::UseReal(); }
    } realAgain;
    Device device(kModel38);
    if (!device.Ok()) {
        std::fprintf(stderr, "the class-B board did not start or open\n");
        return false;
    }
    auto* samples = static_cast<ULONG*>(device.App().Alloc(size_t(kBatchScans) * kChannels * sizeof(ULONG)));
    SignalCheck check;
    auto wait = StartRun(device);
    if (!wait) return false;
    uint64_t moved = 0;
    double elapsedNs = 0;
    for (int fill = 0; fill < fills; ++fill) {
        hw::Clock::Advance(uint64_t(kFillScans) * kClockUs * 1000);
        device.Model().Service();   // the fill: board time, not timed
        const auto t0 = Clock::now();
        hw::Clock::Advance(0);      // the service routine has drained the FIFO, the DPC has run
        ULONG scans;
        while ((scans = GetScans(device, samples, check)) != 0) moved += uint64_t(scans) * kChannels;
        elapsedNs += Since(t0);
    }
    device.Send(IOCTL_AI_STOP, AI_REQUEST{});
    wait->Wait(5000);
    const double expected = double(fills) * kFillScans * kChannels;
    const double rate = moved / (elapsedNs / 1e9);
    const double copyRate = MemcpyRate(moved, elapsedNs / 1e9);
    std::printf("driver path alone: %.2f M samples/s (%llu samples of %.0f in %d fills, %s)\n", rate / 1e6,
                static_cast<unsigned long long>(moved), expected, fills,
                check.Intact() ? "every sample follows the signal" : "SAMPLES LOST OR DOUBLED");
    std::printf("memcpy of the same bytes:  %.2f M samples/s\n", copyRate / 1e6);
    std::printf("driver path / memcpy = %.4f\n", rate / copyRate);
    return check.Intact() && double(moved) >= expected;
}

}  // namespace

int main(int argc, char** argv)
{
    int events = 10000;
    double seconds = 1;
    int fills = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--events=", 0) == 0) {
            events = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::atof(arg.c_str() + 10);
        } else if (arg.rfind("--fills=", 0) == 0) {
            fills = std::max(1, std::atoi(arg.c_str() + 8));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    bench::PrintLoad();
    const bool latency = EventLatency(events);
    const bool sustained = SustainedAcquisition(seconds);
    const bool driverPath = DriverPath(fills);
    bench::PrintLoad();
    return latency && sustained && driverPath ? 0 : 1;
}
