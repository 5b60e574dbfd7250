// Class-A acquisition on the real clock, each figure beside its floor in the same run:
//
//   demo device   16 channels at 10 us, every sample the unit holds fetched at each data-count
//                 event: the share of its nominal rate delivered (none lost: a FIFO-type run
//                 ends on an overflow, which is reported) and the processor share of the DPC
//                 threads and the caller's thread;
//   model 1000    1 channel at its fastest clock (10 us) on the board model paced by the
//                 host: the share of the board's rate delivered, overflow or not, and the
//                 interrupt thread's processor share;
//   polling       the board-memory models' 1 ms polling thread over a run of the board (4
//                 channels at 10 us into its memory, every held sample fetched at each
//                 data-count event), beside a bare loop of 1 ms timed waits on the same clock:
//                 the share of the board's rate delivered and the ratio of their processor times.
//
// A loss is printed, not judged: on a busy shared machine the interrupt thread can fall more
// than a FIFO behind. Options: --seconds=S per figure (default 1). Exit code: 0 when every
// device came up and its run delivered samples, 1 when not, 2 for an unknown argument.
#include "BoardAModel.h"
#include "ThreadShare.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Guids.h"
#include "Host.h"
#include "IoctlCodes.h"
#include "RequestBlocks.h"
#include "UserProcess.h"

#include "Hardware/Clock.h"
#include "Kernel/StandIn.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const char* const kDemo = "[device]\ndriver = vanq.sys\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n";
const char* const kModel1000 = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-170 Analog I/O Card\n"
                               "hardware-id = PCI\\VEN_1A2B&DEV_0170\nport = 0xD000 0x20\n"
                               "interrupt = 11 11 level\nboard = classa-p 1000\n";
const char* const kModelE = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-101 Analog Input Board\n"
                            "hardware-id = PCI\\VEN_1A2B&DEV_0101\nport = 0xD000 0x20\n"
                            "interrupt = 11 11 level\nboard = classa-e 0\n";

constexpr ULONG kBufferSamples = 1 << 16;
constexpr ULONG kFewerScans = 21580;
constexpr ULONG kEventDataCount = 0x80, kEventEnd = 0x20, kEventOverflow = 0x10000;

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

class Device {
public:
    explicit Device(const char* list)
    {
        host::HostOptions options;
        options.builtinDrivers["vanq.sys"] = DriverEntry;
        options.paceBoards = true;
        machine_ = std::make_unique<host::Host>(options);
        ok_ = machine_->Boot(host::ParseDeviceList(list, "benchmark")) &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle_) == STATUS_SUCCESS;
        if (!ok_) return;
        block_ = static_cast<AI_REQUEST*>(app_.Alloc(AI_REQUEST_SIZE));
        wait_ = static_cast<AI_REQUEST*>(app_.Alloc(AI_REQUEST_SIZE));
        data_ = static_cast<ULONG*>(app_.Alloc(kBufferSamples * sizeof(ULONG)));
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

    AI_REQUEST Send(ULONG code, AI_REQUEST in, USHORT setGet = 0)
    {
        in.setGet = setGet;
        in.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data_);
        *block_ = in;
        app_.Control(handle_, code, block_, AI_REQUEST_SIZE, block_, AI_REQUEST_SIZE);
        return *block_;
    }
    // The event wait, sent overlapped; one at a time, as the library keeps one pending.
    std::unique_ptr<kernel::Overlapped> Wait()
    {
        *wait_ = AI_REQUEST{};
        return app_.ControlAsync(handle_, IOCTL_AI_WAIT_EVENT, wait_, AI_REQUEST_SIZE, nullptr, 0);
    }

private:
    std::unique_ptr<host::Host> machine_;
    host::UserProcess app_;
    kernel::DeviceHandle handle_ = nullptr;
    AI_REQUEST* block_ = nullptr;
    AI_REQUEST* wait_ = nullptr;
    ULONG* data_ = nullptr;
    bool ok_ = false;
};

void Configure(Device& device, USHORT channels, ULONG clockUs, ULONG perEvent)
{
    AI_REQUEST b{};
    b.channelCount = channels;
    device.Send(IOCTL_AI_CHANNELS, b);
    b.samplingClockUs = clockUs;
    device.Send(IOCTL_AI_SAMPLING_CLOCK, b);
    b.stopTimes = 0xFFFFFF;
    device.Send(IOCTL_AI_STOP_TIMES, b);
    b.stopTrigger = 4;   // the caller ends the run
    device.Send(IOCTL_AI_STOP_TRIGGER, b);
    b.eventMask = kEventDataCount | kEventEnd | kEventOverflow;
    device.Send(IOCTL_AI_EVENT, b);
    b.eventSamplingTimes = perEvent;
    device.Send(IOCTL_AI_EVENT_SAMPLING_TIMES, b);
}

struct Delivery {
    uint64_t samples = 0;
    double seconds = 0;
    bool overflow = false;
};

// Waits and fetches every held scan at each event for `seconds`, then stops. A thread the
// start creates takes the name `startName` (when given) from its creator.
Delivery Fetch(Device& device, USHORT channels, double seconds, const char* startName = nullptr)
{
    Delivery d;
    if (startName != nullptr) NameThread(startName);
    const ULONG started = device.Send(IOCTL_AI_START, AI_REQUEST{}).status;
    if (startName != nullptr) NameThread("bench-caller");
    if (const ULONG status = started; status != 0) {
        std::fprintf(stderr, "the start was refused: %lu\n", static_cast<unsigned long>(status));
        d.overflow = true;
        return d;
    }
    // The next wait is sent as soon as one completes, before the fetch, as the library's
    // thread does: an event that finds no wait pending counts as lost.
    auto wait = device.Wait();
    const auto t0 = Clock::now();
    while ((d.seconds = Since(t0)) < seconds) {
        if (!wait->Wait(2000)) {
            std::fprintf(stderr, "no event for 2 s\n");
            d.overflow = true;
            break;
        }
        const AI_REQUEST fetched = device.Send(IOCTL_AI_FETCH_EVENT, AI_REQUEST{});
        if ((fetched.eventBits & ~(kEventDataCount)) != 0 || fetched.ended != 0) {
            std::fprintf(stderr, "the run ended: events 0x%lx, status 0x%lx\n", static_cast<unsigned long>(fetched.eventBits),
                         static_cast<unsigned long>(device.Send(IOCTL_AI_GET_STATUS, AI_REQUEST{}).statusWord));
            d.overflow = true;
            break;
        }
        wait = device.Wait();
        for (;;) {
            AI_REQUEST r{};
            r.samplingTimes = kBufferSamples / channels;
            r = device.Send(IOCTL_AI_GET_SAMPLING_DATA, r);
            if (r.status != 0 && r.status != kFewerScans) break;
            d.samples += uint64_t(r.samplingTimes) * channels;
            if (r.status == kFewerScans) break;
        }
    }
    device.Send(IOCTL_AI_STOP, AI_REQUEST{});
    (void)wait->Wait(2000);   // the stop completes it
    return d;
}

bool DemoAtTenMicroseconds(double seconds)
{
    Device device(kDemo);
    if (!device.Ok()) return std::fprintf(stderr, "the demo device did not open\n"), false;
    constexpr USHORT kChannels = 16;
    Configure(device, kChannels, 10, 1000);
    bench::ThreadShare share;
    NameThread("bench-caller");
    share.Start();
    const Delivery d = Fetch(device, kChannels, seconds);
    share.Stop();
    const double nominal = d.seconds / 10e-6 * kChannels;
    std::printf("demo device, 16 channels at 10 us: %.1f%% of the nominal rate delivered (%llu samples in %.2f s)%s\n",
                100 * d.samples / nominal, static_cast<unsigned long long>(d.samples), d.seconds,
                d.overflow ? ", ENDED BY AN OVERFLOW OR LOST EVENTS" : ", none lost");
    std::printf("demo device, processor share: DPC threads %.1f%%, caller %.1f%%, together %.1f%% of a core\n",
                100 * share.Of("vanq-dpc"), 100 * share.Of("bench-caller"), 100 * (share.Of("vanq-dpc") + share.Of("bench-caller")));
    return d.samples != 0;
}

bool Model1000AtItsFastestClock(double seconds)
{
    Device device(kModel1000);
    if (!device.Ok()) return std::fprintf(stderr, "model 1000 did not open\n"), false;
    constexpr USHORT kChannels = 1;   // its FIFO then holds 10 ms of samples
    Configure(device, kChannels, 10, 2000);
    AI_REQUEST b{};
    b.memoryType = 0;
    device.Send(IOCTL_AI_MEMORY_TYPE, b);
    bench::ThreadShare share;
    share.Start();
    const Delivery d = Fetch(device, kChannels, seconds);
    share.Stop();
    const double nominal = d.seconds / 10e-6 * kChannels;
    std::printf("model 1000, 1 channel at 10 us: %.1f%% of the board's rate delivered (%llu samples in %.2f s)%s\n",
                100 * d.samples / nominal, static_cast<unsigned long long>(d.samples), d.seconds,
                d.overflow ? ", ENDED BY AN OVERFLOW OR LOST EVENTS" : ", none lost");
    share.Print("model 1000");
    return d.samples != 0;
}

bool PollingThread(double seconds)
{
    // The board samples into its memory at its clock (4 channels at 10 us); the caller takes
    // what it holds at each data-count event the polling thread raises.
    Device device(kModelE);
    if (!device.Ok()) return std::fprintf(stderr, "the board-memory board did not open\n"), false;
    constexpr USHORT kChannels = 4;
    Configure(device, kChannels, 10, 1000);
    bench::ThreadShare share;
    NameThread("bench-caller");
    share.Start();
    const Delivery d = Fetch(device, kChannels, seconds, "ai-poll");
    share.Stop();
    const double nominal = d.seconds / 10e-6 * kChannels;
    std::printf("board-memory model, 4 channels at 10 us: %.1f%% of the board's rate delivered (%llu samples in %.2f s)%s\n",
                100 * d.samples / nominal, static_cast<unsigned long long>(d.samples), d.seconds,
                d.overflow ? ", ENDED BY AN OVERFLOW OR LOST EVENTS" : ", none lost");

    // The floor: the same 1 ms cycle on the same clock, doing nothing else.
    bench::ThreadShare bare;
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        NameThread("bare-wait");
        for (uint64_t deadline = hw::Clock::NowNs(); !stop.load();) {
            deadline += 1'000'000;
            hw::Clock::WaitUntil(deadline, [] { return false; });
        }
    });
    bare.Start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    bare.Stop();
    stop = true;
    loop.join();
    const double poll = share.Of("ai-poll"), floor = bare.Of("bare-wait");
    std::printf("polling thread: %.3f%% of a core, bare 1 ms wait loop %.3f%%; polling / bare = %.2f\n", 100 * poll,
                100 * floor, floor > 0 ? poll / floor : 0.0);
    return d.samples != 0;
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
    bool ok = DemoAtTenMicroseconds(seconds);
    ok = Model1000AtItsFastestClock(seconds) && ok;
    ok = PollingThread(seconds) && ok;
    return ok ? 0 : 1;
}
