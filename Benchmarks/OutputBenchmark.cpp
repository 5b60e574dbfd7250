// Sustained analog output on the real clock: a driver-ring FIFO-type run on a class-B board
// model, the caller appending with the sampling-data request as fast as the ring takes it.
//
//   sustained rate  samples per second that went from the caller's buffer through the driver
//                   ring into the board's FIFO and out, over the timed window, beside a memcpy
//                   of the same bytes in the same run; the board's own clock bounds it;
//   append rate     samples per second of the time the caller spent inside its successful
//                   sampling-data requests (its buffer into the driver ring), beside the same
//                   memcpy;
//   integrity       the board model records every sample it put out: after the run has drained,
//                   the record must be the appended sequence, whole and in order, and the run
//                   must have ended without an underrun.
//
// The board: model 38, the driver-ring AO model whose memory outlasts a late interrupt on a
// shared machine (262,144 samples: 2.6 s at its one channel every 10 us; the 16-channel models'
// 1,024 samples last 640 us).
//
// Options: --seconds=S of timed output (default 1). Exit code: 0 when the run ended by itself
// with every sample it put out once and in order (all of them unless it underran: an underrun, a
// refill held off on a loaded machine, is a figure), 1 when not, 2 for an unknown argument.
#include "BoardBModel.h"
#include "BoardPacer.h"
#include "ThreadShare.h"
#include "BrdB.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Guids.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "RequestBlocks.h"
#include "UserProcess.h"

#include "Kernel/StandIn.h"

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

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const char* const kModel38 = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-138 Analog I/O Board\n"
                             "hardware-id = PCI\\VEN_1A2B&DEV_0138\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                             "interrupt = 11 11 level\nboard = classb-command 38\n";

constexpr ULONG kClockUs = 10;
constexpr ULONG kChunk = 4096;          // samples per append: 41 ms of output
constexpr ULONG kResolutionMask = 0xFFF;
constexpr ULONG kNoRoom = 23220;

class Device {
public:
    Device()
    {
        host::HostOptions options;
        options.builtinDrivers["vanq.sys"] = DriverEntry;
        machine_ = std::make_unique<host::Host>(options);
        ok_ = machine_->Boot(host::ParseDeviceList(kModel38, "benchmark")) &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle_) == STATUS_SUCCESS;
        if (!ok_) return;
        block_ = static_cast<AO_REQUEST*>(app_.Alloc(AO_REQUEST_SIZE));
        data_ = static_cast<ULONG*>(app_.Alloc(kChunk * sizeof(ULONG)));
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
    hw::BoardBModel& Model() { return *dynamic_cast<hw::BoardBModel*>(machine_->Device(0).board); }
    ULONG* Data() { return data_; }

    AO_REQUEST Send(ULONG code, AO_REQUEST in)
    {
        in.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data_);
        *block_ = in;
        app_.Control(handle_, code, block_, AO_REQUEST_SIZE, block_, AO_REQUEST_SIZE);
        return *block_;
    }
    std::unique_ptr<kernel::Overlapped> Wait()
    {
        auto* wire = static_cast<AO_REQUEST*>(app_.Alloc(AO_REQUEST_SIZE));
        *wire = AO_REQUEST{};
        return app_.ControlAsync(handle_, IOCTL_AO_WAIT_EVENT, wire, AO_REQUEST_SIZE, nullptr, 0);
    }

private:
    std::unique_ptr<host::Host> machine_;
    host::UserProcess app_;
    kernel::DeviceHandle handle_ = nullptr;
    AO_REQUEST* block_ = nullptr;
    ULONG* data_ = nullptr;
    bool ok_ = false;
};

double MemcpyRate(uint64_t samples)
{
    std::vector<ULONG> source(kChunk, 0x1234), copy(kChunk);
    uint64_t copied = 0;
    const auto c0 = Clock::now();
    while (copied < std::max<uint64_t>(samples, 1u << 24)) {
        std::memcpy(copy.data(), source.data(), kChunk * sizeof(ULONG));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        copied += kChunk;
    }
    return copied / Since(c0);
}

bool SustainedOutput(double seconds)
{
    Device device;
    if (!device.Ok()) {
        std::fprintf(stderr, "the class-B board did not start or open\n");
        return false;
    }
    AO_REQUEST r{};
    r.samplingClockUs = kClockUs;
    device.Send(IOCTL_AO_SAMPLING_CLOCK, r);
    r = AO_REQUEST{};
    r.eventMask = 0x20 | 0x20000;
    device.Send(IOCTL_AO_EVENT, r);

    ULONG next = 0;   // the sequence value of the next sample appended
    double appendSeconds = 0;
    uint64_t appendedInRequests = 0;
    auto append = [&]() -> ULONG {
        for (ULONG i = 0; i < kChunk; ++i) device.Data()[i] = (next + i) & kResolutionMask;
        AO_REQUEST a{};
        a.samplingTimes = kChunk;
        const auto t0 = Clock::now();
        const ULONG status = device.Send(IOCTL_AO_SAMPLING_DATA, a).status;
        if (status == 0) {
            appendSeconds += Since(t0);
            appendedInRequests += kChunk;
            next += kChunk;
        }
        return status;
    };
    // Fill the ring before the start, as a caller streaming from a file would.
    while (append() == 0) {}
    if (device.Send(IOCTL_AO_START, AO_REQUEST{}).status != 0) {
        std::fprintf(stderr, "the start was refused\n");
        return false;
    }

    uint64_t outputInWindow = 0;
    double elapsed = 0;
    ULONG status = 0;
    bool ended = false;
    bench::ThreadShare share;
    {
        hw::BoardPacer pacer(device.Model(), std::chrono::microseconds(20));
        auto wait = device.Wait();
        const uint64_t before = device.Model().AoOutputs();
        const auto t0 = Clock::now();
        share.Start();
        while ((elapsed = Since(t0)) < seconds && !wait->IsComplete()) {
            if (append() == kNoRoom) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        share.Stop();
        outputInWindow = device.Model().AoOutputs() - before;
        // The rest drains; the board running dry at the end of the data ends the run.
        ended = wait->Wait(60000);
        status = device.Send(IOCTL_AO_GET_STATUS, AO_REQUEST{}).statusWord;
    }
    const std::vector<uint16_t> out = device.Model().TakeAoRecord();
    // An underrun (the ring's refill held off on a loaded machine) ends the run early: what was
    // put out is then the start of the appended sequence. Without one, it is all of it.
    const bool underrun = (status & 0x80000) != 0;
    bool intact = underrun ? out.size() <= next : out.size() == next;
    for (size_t i = 0; i < out.size() && intact; ++i) intact = out[i] == (i & kResolutionMask);

    const double rate = outputInWindow / elapsed;
    const double appendRate = appendedInRequests / appendSeconds;
    const double copyRate = MemcpyRate(next);
    std::printf("sustained output: %.3f M samples/s (%llu samples in %.2f s; %zu of %lu appended put out, %s%s)\n",
                rate / 1e6, static_cast<unsigned long long>(outputInWindow), elapsed, out.size(),
                static_cast<unsigned long>(next), intact ? "each once and in order" : "SAMPLES LOST, DOUBLED OR REORDERED",
                underrun ? ", UNDERRUN" : ", no underrun");
    std::printf("appends into the ring: %.2f M samples/s of request time\n", appendRate / 1e6);
    std::printf("memcpy of the same bytes: %.2f M samples/s\n", copyRate / 1e6);
    std::printf("sustained output / memcpy = %.5f\n", rate / copyRate);
    std::printf("appends / memcpy = %.4f\n", appendRate / copyRate);
    share.Print("sustained output");
    // The rate and an underrun are figures of the machine's load; the order of what went out
    // and the run's end are the result.
    return ended && intact;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::atof(arg.c_str() + 10);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    return SustainedOutput(seconds) ? 0 : 1;
}
