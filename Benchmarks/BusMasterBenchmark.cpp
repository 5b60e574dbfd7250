// Bus-master acquisition and output on the first driver, on the real clock, on the README's
// class-B example board (model 10 of the direct dialect): 32 channels at one sampling clock,
// three runs side by side in one program so that what other programs do meanwhile falls on all
// of them alike:
//
//   device buffer  the board's FIFO read by the driver into its ring, the caller woken every
//                  1,024 scans and fetching everything held with the sampling-data request;
//   user buffer    the board's DMA engine writes the caller's ring of words itself, the caller
//                  woken every 16,384 words (the transfer-count event) and reading its position;
//   packet mode    the engine writes the driver's packets, and the caller's position request
//                  copies the new words into its ring.
//
// Each run: the share of the board's rate delivered (words accounted for by count and lap,
// beside what the engine moved and what the board's clock made in the run), whether every word
// follows the board's signal (the whole last lap for the user buffer, whose pages are flushed
// at the transfer's end; every word as it comes in packet mode and the device buffer), and the
// processor time per sample of the driver's threads: the interrupt thread, the DPC threads and
// the caller's thread (less its checking of the words). The pacer thread is the board and is
// left out. The two bus-master figures are given as ratios of the device-buffer run's.
//
// Then the output: a user-buffer ring on the two output channels, endless repetitions, the
// share of the board's rate put out and whether the output ran through without an underrun,
// every sample the caller's word in ring order.
//
// Options: --seconds=S per run (default 1), --clock-us=N sampling clock (default 20).
// Exit code: 0 when every word each run delivered was in order and no event came but those a
// loaded machine brings, 1 when not, 2 for a bad argument. What a machine's load changes is a
// figure, not the result: scans the board dropped when the device-buffer caller fell behind and
// the overflow that ends its run then, a caller lapped by its ring, an output that stopped for
// want of data, and how much each run moved (in a short run on a busy machine, maybe nothing).
#include "BoardBModel.h"
#include "BoardPacer.h"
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

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::PrintLoad;

const char* const kBoard = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-114 Analog I/O Board\n"
                           "hardware-id = PCI\\VEN_1A2B&DEV_0114\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                           "interrupt = 11 11 level\npci = 0x08 03\nboard = classb-direct 10\n";

constexpr USHORT kChannels = 32;
constexpr ULONG kWordsPerScan = kChannels / 2;   // two 16-bit samples a word
constexpr ULONG kEventWords = 16384;             // transfer-count event interval
constexpr ULONG kEventScans = kEventWords / kWordsPerScan;
constexpr ULONG kRingWords = 8 * kEventWords;    // 512 KiB: inside the default ten packets
constexpr ULONG kEventTransferCount = 0x100, kEventDataCount = 0x80, kEventEnd = 0x20, kEventOverflow = 0x10000,
                kEventError = 0x20000;
constexpr ULONG kFetchScans = 4 * kEventScans;
// How long a run waits for its next event before it counts it lost: far past any pause a loaded
// machine makes.
constexpr int kEventBudgetMs = 30000;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Samples as the board model makes them: channel k reads channel 0 + k x 0x100, and channel 0
// goes up by the clock in microseconds from one scan to the next (16 bits).
class SignalCheck {
public:
    explicit SignalCheck(ULONG clockUs) : clockUs_(clockUs) {}
    void Sample(ULONG value)
    {
        if (!intact_) return;
        const ULONG ch = index_ % kChannels;
        if (ch == 0) {
            if (!first_ && value != ((last0_ + clockUs_) & 0xFFFF)) Fail(value);
            last0_ = value;
            first_ = false;
        } else if (value != ((last0_ + ch * 0x100) & 0xFFFF)) {
            Fail(value);
        }
        ++index_;
    }
    void Words(const ULONG* words, ULONG64 from, ULONG64 to, ULONG ring)
    {
        for (ULONG64 i = from; i < to && intact_; ++i) {
            const ULONG w = words[i % ring];
            Sample(w & 0xFFFF);
            Sample(w >> 16);
        }
    }
    bool Intact() const { return intact_; }

private:
    void Fail(ULONG value)
    {
        std::fprintf(stderr, "sample %llu: 0x%lx breaks the signal\n", static_cast<unsigned long long>(index_),
                     static_cast<unsigned long>(value));
        intact_ = false;
    }
    ULONG clockUs_;
    ULONG last0_ = 0;
    ULONG64 index_ = 0;
    bool first_ = true;
    bool intact_ = true;
};

class Device {
public:
    explicit Device(bool packetMode)
    {
        host::HostOptions options;
        options.builtinDrivers["vanq.sys"] = DriverEntry;
        machine_ = std::make_unique<host::Host>(options);
        if (packetMode) {
            // Packet mode is the driver key's choice on an adapter of at most 512 map registers.
            kernel::SetGrantedMapRegisters(512);
            const std::u16string key = std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") +
                                       VANQ_CLASS_GUID_TEXT + u"\\0000";
            kernel::RegistryValue v{u"BmTransferMode", REG_DWORD, std::vector<uint8_t>(4)};
            const ULONG one = 1;
            std::memcpy(v.data.data(), &one, 4);
            kernel::RegistrySetValue(key, v);
        }
        ok_ = machine_->Boot(host::ParseDeviceList(kBoard, "benchmark")) &&
              app_.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle_) == STATUS_SUCCESS;
        kernel::SetGrantedMapRegisters(0);
        if (!ok_) return;
        block_ = static_cast<AI_REQUEST*>(app_.Alloc(AI_REQUEST_SIZE));
        wait_ = static_cast<AI_REQUEST*>(app_.Alloc(AI_REQUEST_SIZE));
        ao_ = static_cast<AO_REQUEST*>(app_.Alloc(sizeof(AO_REQUEST)));
        auto* dev = static_cast<DEV_REQUEST*>(app_.Alloc(sizeof(DEV_REQUEST)));
        dev->processId = app_.Id();
        app_.Control(handle_, IOCTL_DEV_OPEN, dev, sizeof *dev, dev, sizeof *dev);
        ok_ = dev->status == 0;
    }
    ~Device()
    {
        if (handle_) app_.Close(handle_);
        if (machine_) machine_->Shutdown();
        kernel::RegistryClear();
    }
    bool Ok() const { return ok_; }
    host::UserProcess& App() { return app_; }
    kernel::DeviceHandle Handle() { return handle_; }
    hw::BoardBModel& Model() { return *dynamic_cast<hw::BoardBModel*>(machine_->Device(0).board); }

    AI_REQUEST Send(ULONG code, const AI_REQUEST& in)
    {
        *block_ = in;
        app_.Control(handle_, code, block_, AI_REQUEST_SIZE, block_, AI_REQUEST_SIZE);
        return *block_;
    }
    AO_REQUEST SendAo(ULONG code, const AO_REQUEST& in)
    {
        *ao_ = in;
        app_.Control(handle_, code, ao_, sizeof(AO_REQUEST), ao_, sizeof(AO_REQUEST));
        return *ao_;
    }
    std::unique_ptr<kernel::Overlapped> Wait(ULONG code = IOCTL_AI_WAIT_EVENT)
    {
        *wait_ = AI_REQUEST{};
        return app_.ControlAsync(handle_, code, wait_, AI_REQUEST_SIZE, nullptr, 0);
    }
    // The events held since the last fetch.
    std::vector<ULONG> Fetch()
    {
        const AI_REQUEST fetched = Send(IOCTL_AI_FETCH_EVENT, AI_REQUEST{});
        std::vector<ULONG> events;
        for (ULONG i = 0; i < fetched.eventCount && i < 256; ++i) {
            ULONG code;
            std::memcpy(&code, fetched.data + 4 * i, 4);
            events.push_back(code);
        }
        return events;
    }

private:
    std::unique_ptr<host::Host> machine_;
    host::UserProcess app_;
    kernel::DeviceHandle handle_ = nullptr;
    AI_REQUEST* block_ = nullptr;
    AI_REQUEST* wait_ = nullptr;
    AO_REQUEST* ao_ = nullptr;
    bool ok_ = false;
};

struct Run {
    const char* name;
    ULONG64 words = 0;          // accounted for by the caller
    ULONG64 engineWords = 0;    // what the engine moved (the bus-master runs)
    double seconds = 0;
    double driverCpu = 0;       // interrupt + DPC + caller threads, seconds
    double interruptCpu = 0, dpcCpu = 0, callerCpu = 0;
    bool intact = false;
    bool ok = false;
    std::vector<ULONG> otherEvents;
    ULONG status = 0;           // the device-buffer run's status word at its end
    uint64_t gaps = 0;          // places where its board dropped scans (FIFO full)
};

void Configure(Device& device, ULONG clockUs, ULONG mode)
{
    AI_REQUEST b{};
    b.transferMode = USHORT(mode);
    device.Send(IOCTL_AI_TRANSFER_MODE, b);
    b.channelCount = kChannels;
    device.Send(IOCTL_AI_CHANNELS, b);
    b.samplingClockUs = clockUs;
    if (const ULONG status = device.Send(IOCTL_AI_SAMPLING_CLOCK, b).status; status != 0)
        std::fprintf(stderr, "the input clock of %lu us was refused: %lu\n", static_cast<unsigned long>(clockUs),
                     static_cast<unsigned long>(status));
    b.stopTimes = 0xFFFFFF;
    device.Send(IOCTL_AI_STOP_TIMES, b);
    b.stopTrigger = 4;   // the caller ends the run
    device.Send(IOCTL_AI_STOP_TRIGGER, b);
    // Any end, overflow or error completes the wait too, and is reported.
    b.eventMask = (mode == 1 ? kEventTransferCount : kEventDataCount) | kEventEnd | kEventOverflow | kEventError;
    device.Send(IOCTL_AI_EVENT, b);
    if (mode == 1) {
        b.eventTransferTimes = kEventWords;
        device.Send(IOCTL_AI_EVENT_TRANSFER_TIMES, b);
    } else {
        b.eventSamplingTimes = kEventScans;
        device.Send(IOCTL_AI_EVENT_SAMPLING_TIMES, b);
    }
}

void Note(Run& run, const std::vector<ULONG>& events, ULONG expected)
{
    for (ULONG e : events)
        if (e != expected && run.otherEvents.size() < 8) run.otherEvents.push_back(e);
}

// The device-buffer run: every held scan fetched at each data-count event.
Run DeviceBuffer(ULONG clockUs, double seconds)
{
    Run run{"device buffer"};
    Device device(false);
    if (!device.Ok()) return run;
    Configure(device, clockUs, 0);
    auto* samples = static_cast<ULONG*>(device.App().Alloc(size_t(kFetchScans) * kChannels * sizeof(ULONG)));
    SignalCheck check(clockUs);
    double checking = 0;
    bench::ThreadShare share;
    hw::BoardPacer pacer(device.Model(), std::chrono::microseconds(20));
    if (device.Send(IOCTL_AI_START, AI_REQUEST{}).status != 0) return run;
    auto wait = device.Wait();
    share.Start();
    const double cpu0 = ThreadCpu();
    const auto t0 = Clock::now();
    for (bool last = false, ended = false; !last;) {
        // The last round takes what the board holds at the run's end without waiting for an
        // event, as the bus-master runs' positions count every word up to their end. A run the
        // board ended (its memory overflowed) has its last round now: no event follows.
        last = Since(t0) >= seconds || ended;
        if (!last && !wait->Wait(kEventBudgetMs)) {
            std::fprintf(stderr, "device buffer: no event for %d s\n", kEventBudgetMs / 1000);
            break;
        }
        if (!last) {
            if (wait->Status() != STATUS_SUCCESS) {
                std::fprintf(stderr, "device buffer: the event wait ended with 0x%lx\n", static_cast<unsigned long>(wait->Status()));
                run.otherEvents.push_back(0);
                break;
            }
            wait = device.Wait();
            const std::vector<ULONG> events = device.Fetch();
            Note(run, events, kEventDataCount);
            ended = std::find(events.begin(), events.end(), kEventEnd) != events.end();
            last = ended;
        }
        for (;;) {
            AI_REQUEST r{};
            r.samplingTimes = kFetchScans;
            r.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(samples);
            const ULONG scans = device.Send(IOCTL_AI_GET_SAMPLING_DATA, r).samplingTimes;
            const double c0 = ThreadCpu();
            for (ULONG i = 0; i < scans * kChannels; ++i) check.Sample(samples[i]);
            checking += ThreadCpu() - c0;
            run.words += ULONG64(scans) * kWordsPerScan;
            if (scans < kFetchScans) break;
        }
    }
    run.seconds = Since(t0);
    run.callerCpu = ThreadCpu() - cpu0 - checking;
    share.Stop();
    AI_REQUEST get{};
    get.setGet = 1;
    run.status = device.Send(IOCTL_AI_GET_STATUS, get).statusWord;
    run.gaps = device.Model().AiGaps();
    device.Send(IOCTL_AI_STOP, AI_REQUEST{});
    wait->Wait(2000);
    run.interruptCpu = share.Of("vanq-interrupt") * run.seconds;
    run.dpcCpu = share.Of("vanq-dpc") * run.seconds;
    run.intact = check.Intact();
    // A caller that falls behind the board's 1.6 M samples/s on a loaded machine lets the board's
    // memory fill: the board drops scans and the run ends with its overflow, often after the last
    // fetch and the status read, so neither need show it yet. The rate then falls short, a figure
    // (the drops are printed); the result is still right when every word delivered follows the
    // signal and no event came but the data count, the overflow and the end it brings.
    const bool overflowOnly = std::all_of(run.otherEvents.begin(), run.otherEvents.end(),
                                          [](ULONG e) { return e == kEventOverflow || e == kEventEnd; });
    run.ok = run.intact && overflowOnly;
    return run;
}

// A bus-master run into a ring of kRingWords words: the caller reads its position at each
// transfer-count event (in packet mode that request copies the new words in) and checks the
// words as they land when they are there to be read.
Run BusMaster(bool packetMode, ULONG clockUs, double seconds)
{
    Run run{packetMode ? "packet mode" : "user buffer"};
    Device device(packetMode);
    if (!device.Ok()) return run;
    Configure(device, clockUs, 1);
    auto* ring = static_cast<ULONG*>(device.App().Alloc(kRingWords * sizeof(ULONG)));
    auto transfer =
        device.App().ControlAsync(device.Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, ring, kRingWords * sizeof(ULONG));
    AI_REQUEST data{};
    data.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(ring);
    data.transferSize = kRingWords;
    data.transferRing = 1;
    data.processId = device.App().Id();
    if (const ULONG status = device.Send(IOCTL_AI_SET_TRANSFER_DATA, data).status; status != 0) {
        std::fprintf(stderr, "%s: the transfer data was refused: %lu\n", run.name, static_cast<unsigned long>(status));
        return run;
    }
    SignalCheck check(clockUs);
    double checking = 0;
    ULONG64 position = 0;   // words accounted for
    // Count and lap are two requests: a lap that ends between them is read again, or the
    // position would be a whole ring off.
    const auto Position = [&] {
        ULONG64 lap = device.Send(IOCTL_AI_GET_TRANSFER_LAP, AI_REQUEST{}).transferLap;
        for (;;) {
            const ULONG64 count = device.Send(IOCTL_AI_GET_TRANSFER_COUNT, AI_REQUEST{}).transferCount;
            const ULONG64 again = device.Send(IOCTL_AI_GET_TRANSFER_LAP, AI_REQUEST{}).transferLap;
            if (again == lap) return lap * kRingWords + count;
            lap = again;
        }
    };
    bench::ThreadShare share;
    bool stalled = false;
    {
        hw::BoardPacer pacer(device.Model(), std::chrono::microseconds(20));
        if (device.Send(IOCTL_AI_START, AI_REQUEST{}).status != 0) return run;
        auto wait = device.Wait();
        share.Start();
        const double cpu0 = ThreadCpu();
        const auto t0 = Clock::now();
        while (Since(t0) < seconds) {
            if (!wait->Wait(kEventBudgetMs)) {
                std::fprintf(stderr, "%s: no event for %d s\n", run.name, kEventBudgetMs / 1000);
                stalled = true;
                break;
            }
            wait = device.Wait();
            Note(run, device.Fetch(), kEventTransferCount);
            const ULONG64 now = Position();
            if (now < position) {
                std::fprintf(stderr, "%s: the position went from %llu back to %llu\n", run.name,
                             static_cast<unsigned long long>(position), static_cast<unsigned long long>(now));
                check = SignalCheck(clockUs);
                stalled = true;
                break;
            }
            if (now - position > kRingWords) {
                // A caller held off for more than a lap (a loaded machine) finds its ring written
                // over, as a ring is: the words it missed cannot be checked, and checking starts
                // again from here. A figure of the machine, not a wrong result.
                std::fprintf(stderr, "%s: the caller was lapped, from %llu to %llu\n", run.name,
                             static_cast<unsigned long long>(position), static_cast<unsigned long long>(now));
                check = SignalCheck(clockUs);
                position = now;
                continue;
            }
            if (packetMode) {
                const double c0 = ThreadCpu();
                check.Words(ring, position, now, kRingWords);
                checking += ThreadCpu() - c0;
            }
            position = now;
        }
        run.seconds = Since(t0);
        run.callerCpu = ThreadCpu() - cpu0 - checking;
        share.Stop();
        device.Send(IOCTL_AI_STOP, AI_REQUEST{});
        kernel::SettleInterruptsAndDpcs();
        wait->Cancel();
        wait->Wait(2000);
    }
    const ULONG64 end = Position();
    run.engineWords = device.Model().BmTransfers(1);
    // The transfer's end flushes the engine's words into the caller's pages.
    device.App().Control(device.Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0);
    transfer->Wait(2000);
    if (packetMode) {
        check.Words(ring, position, end, kRingWords);
    } else if (end >= kRingWords) {
        check.Words(ring, end - kRingWords, end, kRingWords);   // the last lap, oldest word first
    }
    run.words = end;
    run.interruptCpu = share.Of("vanq-interrupt") * run.seconds;
    run.dpcCpu = share.Of("vanq-dpc") * run.seconds;
    run.intact = check.Intact() && !stalled && end == run.engineWords;
    run.ok = run.intact && run.otherEvents.empty();
    return run;
}

void Print(const Run& run, ULONG clockUs)
{
    const double rate = kWordsPerScan * 1e6 / clockUs;   // words per second
    const double samples = 2.0 * double(run.words);
    std::printf("%-13s %6.2f%% of the board's rate (%llu words in %.2f s", run.name,
                100 * double(run.words) / (rate * run.seconds), static_cast<unsigned long long>(run.words), run.seconds);
    if (run.engineWords != 0) std::printf(", engine moved %llu", static_cast<unsigned long long>(run.engineWords));
    std::printf("), %s\n", run.intact ? "every word in order" : "WORDS LOST OR DOUBLED");
    for (ULONG e : run.otherEvents) std::printf("  event 0x%lx\n", static_cast<unsigned long>(e));
    if (run.engineWords == 0)
        std::printf("  status word at the end 0x%lx, scans dropped at %llu places\n", static_cast<unsigned long>(run.status),
                    static_cast<unsigned long long>(run.gaps));
    std::printf("  processor: interrupt %.1f%%, DPC %.1f%%, caller %.1f%% of a core; %.1f ns per sample\n",
                100 * run.interruptCpu / run.seconds, 100 * run.dpcCpu / run.seconds, 100 * run.callerCpu / run.seconds,
                1e9 * (run.interruptCpu + run.dpcCpu + run.callerCpu) / std::max(samples, 1.0));
}

double PerSample(const Run& run) { return (run.interruptCpu + run.dpcCpu + run.callerCpu) / std::max(2.0 * double(run.words), 1.0); }

// A user-buffer ring on the two output channels, repeated without end for `seconds`.
bool OutputRing(ULONG clockUs, double seconds)
{
    constexpr ULONG kAoWords = 65536;   // one word a scan: two 16-bit samples
    Device device(false);
    if (!device.Ok()) return false;
    AO_REQUEST b{};
    b.transferMode = 1;
    device.SendAo(IOCTL_AO_TRANSFER_MODE, b);
    b.channelCount = 2;
    device.SendAo(IOCTL_AO_CHANNELS, b);
    b.samplingClockUs = clockUs;
    if (const ULONG status = device.SendAo(IOCTL_AO_SAMPLING_CLOCK, b).status; status != 0) {
        std::fprintf(stderr, "output: the clock of %lu us was refused: %lu\n", static_cast<unsigned long>(clockUs),
                     static_cast<unsigned long>(status));
        return false;
    }
    b.memoryType = 1;
    device.SendAo(IOCTL_AO_MEMORY_TYPE, b);
    b.repeatTimes = 0;   // endless
    if (device.SendAo(IOCTL_AO_REPEAT_TIMES, b).status != 0) return false;
    auto* words = static_cast<ULONG*>(device.App().Alloc(kAoWords * sizeof(ULONG)));
    for (ULONG i = 0; i < kAoWords; ++i) words[i] = (2 * i + 1) << 16 | (2 * i);
    auto transfer = device.App().ControlAsync(device.Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0, words, kAoWords * sizeof(ULONG));
    AO_REQUEST data{};
    data.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(words);
    data.transferSize = kAoWords;
    data.processId = device.App().Id();
    if (const ULONG status = device.SendAo(IOCTL_AO_SET_TRANSFER_DATA, data).status; status != 0) {
        std::fprintf(stderr, "output: the transfer data was refused: %lu\n", static_cast<unsigned long>(status));
        return false;
    }
    double elapsed = 0;
    bool ranThrough = false;
    uint64_t outputs = 0;
    {
        hw::BoardPacer pacer(device.Model(), std::chrono::microseconds(20));
        if (device.SendAo(IOCTL_AO_START, AO_REQUEST{}).status != 0) return false;
        auto wait = device.Wait(IOCTL_AO_WAIT_EVENT);
        const auto t0 = Clock::now();
        const uint64_t before = device.Model().AoOutputs();
        while ((elapsed = Since(t0)) < seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!device.Model().AoRunning()) break;
        }
        ranThrough = device.Model().AoRunning();
        outputs = device.Model().AoOutputs() - before;
        elapsed = Since(t0);
        device.SendAo(IOCTL_AO_STOP, AO_REQUEST{});
        kernel::SettleInterruptsAndDpcs();
        wait->Cancel();
        wait->Wait(2000);
    }
    device.App().CancelIo(device.Handle());
    transfer->Wait(2000);
    // Every sample the caller's, in ring order, from wherever the record begins.
    const std::vector<uint16_t> record = device.Model().TakeAoRecord();
    bool inOrder = !record.empty();
    for (size_t i = 1; i < record.size() && inOrder; ++i) inOrder = record[i] == uint16_t((record[i - 1] + 1) % (2 * kAoWords));
    const double rate = 2e6 / clockUs;
    std::printf("output ring   %6.2f%% of the board's rate (%llu samples in %.2f s), %s, %s\n",
                100 * double(outputs) / (rate * elapsed), static_cast<unsigned long long>(outputs), elapsed,
                ranThrough ? "no underrun" : "THE OUTPUT STOPPED", inOrder ? "every sample in ring order" : "SAMPLES OUT OF ORDER");
    return inOrder;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 1;
    ULONG clockUs = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::atof(arg.c_str() + 10);
        } else if (arg.rfind("--clock-us=", 0) == 0) {
            clockUs = ULONG(std::max(1, std::atoi(arg.c_str() + 11)));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    PrintLoad();
    std::printf("BRD-114, %u channels every %lu us: %.2f M samples/s\n", unsigned(kChannels),
                static_cast<unsigned long>(clockUs), kChannels / double(clockUs));
    const Run device = DeviceBuffer(clockUs, seconds);
    const Run user = BusMaster(false, clockUs, seconds);
    const Run packet = BusMaster(true, clockUs, seconds);
    for (const Run* r : {&device, &user, &packet}) Print(*r, clockUs);
    std::printf("processor time per sample / device buffer's: user buffer %.3f (aim 0.20), packet mode %.3f (aim 0.40)\n",
                PerSample(user) / PerSample(device), PerSample(packet) / PerSample(device));
    const bool output = OutputRing(clockUs, seconds);
    PrintLoad();
    return device.ok && user.ok && packet.ok && output ? 0 : 1;
}
