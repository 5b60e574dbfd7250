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
// The real-clock runs are figures, a loss among them too: on a busy shared machine the interrupt
// thread can fall more than a FIFO behind. What is judged is the same run of each device on
// virtual time, the board's time moved on a millisecond at a time with each step's interrupts,
// DPCs and polling served before the caller fetches: every sample the board made reaches the
// caller, in order, with no event but data counts, whatever the machine's load.
// Options: --seconds=S per figure and of board time per check (default 1). Exit code: 0 when
// every device came up and every virtual-time run delivered every sample, 1 when not, 2 for an
// unknown argument.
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

#include <algorithm>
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
    // `paced`: the board runs on the real clock by itself; else the caller moves its time.
    explicit Device(const char* list, bool paced = true)
    {
        host::HostOptions options;
        options.builtinDrivers["vanq.sys"] = DriverEntry;
        options.paceBoards = paced;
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
    hw::Board* Board() const { return machine_->Device(0).board; }   // null for the demo device
    const ULONG* Data() const { return data_; }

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

// Takes every scan the unit holds; `seen` gets each batch as it comes. The samples taken.
template <typename Seen>
uint64_t TakeHeld(Device& device, USHORT channels, Seen&& seen)
{
    uint64_t samples = 0;
    for (;;) {
        AI_REQUEST r{};
        r.samplingTimes = kBufferSamples / channels;
        r = device.Send(IOCTL_AI_GET_SAMPLING_DATA, r);
        if (r.status != 0 && r.status != kFewerScans) break;
        const ULONG got = r.samplingTimes * channels;
        seen(device.Data(), got);
        samples += got;
        if (r.status == kFewerScans) break;
    }
    return samples;
}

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
        d.samples += TakeHeld(device, channels, [](const ULONG*, ULONG) {});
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
                d.overflow ? ", ended by an overflow or lost events" : ", none lost");
    std::printf("demo device, processor share: DPC threads %.1f%%, caller %.1f%%, together %.1f%% of a core\n",
                100 * share.Of("vanq-dpc"), 100 * share.Of("bench-caller"), 100 * (share.Of("vanq-dpc") + share.Of("bench-caller")));
    return true;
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
                d.overflow ? ", ended by an overflow or lost events" : ", none lost");
    share.Print("model 1000");
    return true;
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
                d.overflow ? ", ended by an overflow or lost events" : ", none lost");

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
    return true;
}

// The run of `list` on virtual time for `seconds` of board time: the clock moves on a
// millisecond at a time, the board catches up, and its interrupts, DPCs and the polling thread
// have run before the caller looks for an event; at each event it fetches every held scan.
// True when no event but data counts came and the caller got every sample the board made but
// those of the event still to come, each one more than the last (the board counts its samples).
bool EverySampleOnVirtualTime(const char* what, const char* list, USHORT channels, ULONG perEvent, bool boardFifo,
                              double seconds)
{
    hw::Clock::UseVirtual();
    struct RealAgain {
        ~RealAgain() { hw::Clock::UseReal(); }
    } realAgain;
    Device device(list, false);
    if (!device.Ok()) return std::fprintf(stderr, "%s did not open on virtual time\n", what), false;
    auto* board = dynamic_cast<hw::BoardAModel*>(device.Board());
    if (board != nullptr) board->SetCountingSignal(true);
    Configure(device, channels, 10, perEvent);
    if (boardFifo) {
        AI_REQUEST b{};
        b.memoryType = 0;
        device.Send(IOCTL_AI_MEMORY_TYPE, b);
    }
    if (const ULONG status = device.Send(IOCTL_AI_START, AI_REQUEST{}).status; status != 0)
        return std::fprintf(stderr, "%s: the start was refused on virtual time: %lu\n", what, static_cast<unsigned long>(status)), false;
    auto wait = device.Wait();
    const uint64_t steps = std::max<uint64_t>(1, uint64_t(seconds * 1000));
    uint64_t samples = 0;
    ULONG next = 0;
    bool first = true, inOrder = true, otherEvents = false;
    for (uint64_t step = 0; step < steps && !otherEvents; ++step) {
        hw::Clock::Advance(1'000'000);
        if (board != nullptr) board->Service();
        hw::Clock::Advance(0);
        if (!wait->IsComplete()) continue;
        const AI_REQUEST fetched = device.Send(IOCTL_AI_FETCH_EVENT, AI_REQUEST{});
        if ((fetched.eventBits & ~kEventDataCount) != 0 || fetched.ended != 0) {
            std::fprintf(stderr, "%s: the run ended on virtual time: events 0x%lx\n", what,
                         static_cast<unsigned long>(fetched.eventBits));
            otherEvents = true;
        }
        wait = device.Wait();
        samples += TakeHeld(device, channels, [&](const ULONG* data, ULONG got) {
            for (ULONG i = 0; board != nullptr && i < got && inOrder; ++i, ++next) {
                if (first) next = data[0], first = false;
                inOrder = ((data[i] ^ next) & 0x0FFF) == 0;   // 12 bits on every board here
            }
        });
    }
    device.Send(IOCTL_AI_STOP, AI_REQUEST{});
    hw::Clock::Advance(0);
    (void)wait->Wait(2000);
    // A scan every 10 us; a board takes one more at the run's start.
    const uint64_t made = steps * 100 * channels;
    const uint64_t stillToCome = uint64_t(perEvent) * channels;
    const bool every = samples <= made + channels && samples + stillToCome >= made;
    std::printf("%s on virtual time: %llu of the %llu samples the board made in %.2f s delivered%s%s\n", what,
                static_cast<unsigned long long>(samples), static_cast<unsigned long long>(made), double(steps) / 1000,
                every ? "" : " (SAMPLES LOST OR DOUBLED)", inOrder ? "" : ", OUT OF ORDER");
    return every && inOrder && !otherEvents;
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
    ok = EverySampleOnVirtualTime("demo device", kDemo, 16, 1000, false, seconds) && ok;
    ok = EverySampleOnVirtualTime("model 1000", kModel1000, 1, 2000, true, seconds) && ok;
    ok = EverySampleOnVirtualTime("board-memory model", kModelE, 4, 1000, false, seconds) && ok;
    return ok ? 0 : 1;
}
