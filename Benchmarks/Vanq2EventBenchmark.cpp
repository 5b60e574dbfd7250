// The second driver's analog input on a BRD-152 board model with its interrupt line, on the
// real clock, in two parts.
// 1. User-buffer acquisition at 1 M samples/s for --seconds=S (default 10), four channels every
//    4 µs into FIFO memory: a pacer thread, every 2 ms, sets the board's fill to what the real
//    clock has made since the start less what the board's engine took (the model's own
//    clocked count does not drop as the engine reads) and raises the data-ready interrupt; the
//    interrupt service copies what waits into the caller's buffer. Printed: words moved by the
//    stretch's end against the board's rate (up to 2 ms of samples still wait then), every
//    copied word checked against the model's signal in order (none lost or doubled; the signal
//    repeats every 4,096 samples, so the loss of a whole period would not show), and the
//    processor share of the interrupt and pacer threads. Aims: 100%, nothing wrong, both
//    threads at most 25% of a core.
// 2. Event latency: the model latches the unit's data-count source; the time until the
//    caller's pending IOCTL2_AI_WAIT_EVENT has completed and its thread runs again (interrupt
//    thread, DPC, waiting caller: three wake-ups), p50 and p99 over --events=N (default
//    10,000), beside a bare futex chain of three threads measured in turns of the same run, so
//    the machine's load falls on both alike. Aim: p50 at most 1.3x the chain.
// 3. The same user-buffer rate on BRD-120 (one channel, 1 µs), whose own engine moves the
//    samples by descriptors into a ring of the caller's pages through map registers: samples
//    moved, the last lap checked after the transfer's end, and the two threads' share. Also
//    printed: the pacer's longest pause between two steps (the board memory's 8,192 samples
//    last 8.2 ms). The pacer plays the board's clock: a late step walks the time it missed a
//    step at a time, letting the engine take each step's samples, so a pause of this thread
//    alone loses nothing; the memory overfills where the interrupt thread, the DPC or the
//    caller could not run for 8.2 ms.
// The machine's load average is printed with the figures.
// Exit code: 0 when the parts ran with every event and word accounted for (how many words a
// stretch moved and the overfull steps of the BRD-120 run are figures, not failures), 1
// otherwise, 2 for an unknown argument.
#include "Measure.h"
#include "ThreadShare.h"
#include "Vanq2Board.h"

#include "AiRequestBlocks2.h"
#include "Driver2.h"
#include "EventRequestBlocks2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"
#include "RequestBlocks2.h"

#include "BoardPacer.h"
#include "CommandBlock.h"
#include "Host.h"
#include "Kernel/StandIn.h"
#include "PcieBoardModel.h"
#include "UserProcess.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Since;

host::UserProcess* g_app = nullptr;
kernel::DeviceHandle g_board = nullptr;

template <typename Block>
Block Send(ULONG code, Block value)
{
    auto* block = static_cast<Block*>(g_app->Alloc(sizeof(Block)));
    *block = value;
    g_app->Control(g_board, code, block, sizeof(Block), block, sizeof(Block));
    return *block;
}

constexpr int kRoundsPerTurn = 250;

bool MeasureEvents(hw::PcieBoard& model, int events, std::vector<double>& ns)
{
    auto* waitBlock = static_cast<EVENT_WAIT_REQUEST2*>(g_app->Alloc(sizeof(EVENT_WAIT_REQUEST2)));
    auto fetch = std::make_unique<EVENT_FETCH_REQUEST2>();
    for (int i = 0; i < events; ++i) {
        auto wait = g_app->ControlAsync(g_board, IOCTL2_AI_WAIT_EVENT, waitBlock, sizeof *waitBlock, waitBlock, sizeof *waitBlock);
        if (wait->IsComplete()) {
            std::fprintf(stderr, "event %zu: the wait completed before the interrupt\n", ns.size());
            return false;
        }
        const auto t0 = Clock::now();
        (void)model.Interrupt(hw::CommandBlock::Unit::Ai, 1u << 25);
        if (!wait->Wait(5000)) {
            std::fprintf(stderr, "event %zu: the wait never completed\n", ns.size());
            wait->Cancel();
            wait->Wait(5000);
            return false;
        }
        ns.push_back(Since(t0));
        *fetch = Send(IOCTL2_AI_FETCH_EVENT, *fetch);
        if (fetch->count != 1) {
            std::fprintf(stderr, "event %zu: %d events fetched, not 1\n", ns.size(), int(fetch->count));
            return false;
        }
    }
    return true;
}

bool EventLatency(hw::PcieBoard& model, int events)
{
    if (Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{0, 0, 0xDEAD}).status != 0 ||   // the device buffer
        Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{LONG(EVENT2_DATA_COUNT), 0xDEAD}).status != 0 ||
        Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status != 0) {
        std::fprintf(stderr, "the event run could not start\n");
        return false;
    }
    // What the earlier run left in the queue goes first.
    (void)kernel::SettleInterruptsAndDpcs();
    auto drained = std::make_unique<EVENT_FETCH_REQUEST2>();
    *drained = Send(IOCTL2_AI_FETCH_EVENT, *drained);
    std::vector<double> ns, chainNs;
    ns.reserve(events);
    chainNs.reserve(events);
    for (int done = 0; done < events; done += kRoundsPerTurn) {
        const int rounds = std::min(kRoundsPerTurn, events - done);
        if (!MeasureEvents(model, rounds, ns)) return false;
        const auto more = bench::WakeChain(rounds);
        chainNs.insert(chainNs.end(), more.begin(), more.end());
    }
    (void)Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD});
    (void)kernel::SettleInterruptsAndDpcs();
    const bench::Percentiles event = bench::Of(ns), chain = bench::Of(chainNs);
    std::printf("event latency over %d events: p50 %.1f us, p99 %.1f us\n", events, event.p50 / 1000, event.p99 / 1000);
    std::printf("futex chain of three threads: p50 %.1f us, p99 %.1f us\n", chain.p50 / 1000, chain.p99 / 1000);
    std::printf("event latency / chain: p50 %.2f (aim at most 1.3), p99 %.2f\n", event.p50 / chain.p50, event.p99 / chain.p99);
    return true;
}

// 4 channels every 4 µs: 1,000,000 samples a second, two samples to a 32-bit word.
constexpr USHORT kChannels = 4;
constexpr double kClockUs = 4;
constexpr double kSamplesPerUs = kChannels / kClockUs;
constexpr size_t kWordsPerSecond = 500'000;
constexpr ULONG kUntouched = 0xFFFFFFFF;   // no word of the signal (12-bit samples)

// The word of board-memory positions p and p + 1.
ULONG WordAt(uint64_t p)
{
    return ULONG(hw::CommandBlock::MemoryWord(p)) | ULONG(hw::CommandBlock::MemoryWord(p + 1)) << 16;
}

// The board position of the first word copied: the signal repeats every 4,096 positions, and
// the board's positions go on from earlier runs.
uint64_t FirstPosition(ULONG first)
{
    for (uint64_t p = 0; p < 4096; ++p)
        if (WordAt(p) == first) return p;
    return 0;
}

bool UserBufferRun(hw::PcieBoard& model, double seconds)
{
    if (Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{kChannels, 0, 0xDEAD}).status != 0 ||
        Send(IOCTL2_AI_SET_SAMPLING_CLOCK, AI_CLK_REQUEST2{4ull << 32, 0xDEAD}).status != 0 ||
        Send(IOCTL2_AI_RESET_MEMORY, AI_S_REQUEST2{0xDEAD}).status != 0 ||   // the signal from position 0
        Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status != 0 ||
        Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{0, 0, 0xDEAD}).status != 0 ||   // FIFO: drained as it fills
        Send(IOCTL2_AI_SET_EVENT, AI_V32_REQUEST2{LONG(EVENT2_TRANSFER_COUNT), 0xDEAD}).status != 0 ||
        Send(IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, AI_V32_REQUEST2{100'000, 0xDEAD}).status != 0) {
        std::fprintf(stderr, "the user-buffer run could not be set up\n");
        return false;
    }
    // Room for twice the run: the copies never wrap, so every word moved
    // stands where it went.
    const size_t kItems = size_t(seconds * 2 * kWordsPerSecond) + 65'536;
    auto* buffer = static_cast<ULONG*>(g_app->Alloc(kItems * sizeof(ULONG)));
    std::fill(buffer, buffer + kItems, kUntouched);
    auto* holdBlock = static_cast<AI_ST_REQUEST2*>(g_app->Alloc(sizeof(AI_ST_REQUEST2)));
    auto held = g_app->ControlAsync(g_board, IOCTL2_AI_BM_TRANSFER, holdBlock, sizeof *holdBlock, buffer,
                                    ULONG(kItems * sizeof(ULONG)));
    if (held->IsComplete() ||
        Send(IOCTL2_AI_SET_TRANSFER_DATA, AI_TRANSFER_DATA_REQUEST2{ULONG(kItems), 0, ULONGLONG(ULONG_PTR(buffer)), 0, 0xDEAD})
                .status != 0) {
        std::fprintf(stderr, "the buffer could not be held\n");
        return false;
    }
    bench::ThreadShare share;
    Clock::time_point t0, t1;
    bool started = false;
    uint64_t atEnd = 0;
    share.Start();
    started = Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status == 0;
    t0 = Clock::now();
    {
        // The board every 2 ms: the samples its clock has made since the start, less those its
        // engine took, wait in its memory (whole scans; the register is the board's fill), and
        // it raises the data-ready source.
        hw::BoardPacer pacer([&model, t0] {
            const uint64_t due = uint64_t(Since(t0) / 1000 * kSamplesPerUs) / kChannels * kChannels;
            model.WithBlock([&](hw::CommandBlock& b) {
                const uint64_t taken = b.MemoryReadPosition();
                b.Store(hw::CommandBlock::kSampleCount, 4, uint32_t(due > taken ? due - taken : 0));
                return 0;
            });
            (void)model.Interrupt(hw::CommandBlock::Unit::Ai, 1u << 26);
            return true;
        }, std::chrono::microseconds(2000));
        if (started) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        t1 = Clock::now();
        share.Stop();
        // Where the copies stand at the stretch's end: the first word not yet written.
        atEnd = 0;
        while (atEnd < kItems && buffer[atEnd] != kUntouched) ++atEnd;
    }
    if (!started) {
        std::fprintf(stderr, "the user-buffer run did not start\n");
        return false;
    }
    // What the copies had moved when the stretch ended: the signal in order from the start,
    // then nothing (a lost or doubled word breaks the order).
    const uint64_t p0 = FirstPosition(buffer[0]);
    uint64_t moved = 0;
    while (moved < kItems && buffer[moved] == WordAt(p0 + 2 * moved)) ++moved;
    size_t wrong = 0;
    for (uint64_t k = moved; k < kItems; ++k) wrong += buffer[k] != kUntouched;
    (void)Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD});
    (void)kernel::SettleInterruptsAndDpcs();
    const uint64_t checked = moved;
    const double elapsedUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
    const double boardWords = elapsedUs / kClockUs * kChannels / 2;
    const double threads = share.Of("vanq-interrupt") + share.Of("board-pacer");
    std::printf("user-buffer run, %.1f s at 1 M samples/s: %llu words moved by the stretch's end, %.1f%% of the board's rate "
                "(aim 100%%); %llu in order by the stop\n",
                elapsedUs / 1e6, static_cast<unsigned long long>(atEnd), 100 * double(atEnd) / boardWords,
                static_cast<unsigned long long>(moved));
    std::printf("user-buffer run: words lost, doubled or out of order among the last %llu: %zu (aim 0)\n",
                static_cast<unsigned long long>(checked), wrong);
    share.Print("user-buffer run");
    std::printf("user-buffer run: interrupt and pacer threads together %.1f%% of a core (aim at most 25%%)\n", 100 * threads);
    held->Cancel();
    held->Wait(10'000);
    // How much moved is a figure (a pacer or interrupt thread held off on a loaded machine moves
    // less); a word out of order is the result.
    return wrong == 0;
}

// BRD-120 at 1 M samples/s (one channel) into a ring of the caller's pages: every 2 ms the
// board's fill is what the clock made less what its engine took (at most its 8,192-sample
// memory), then the data-ready source; the driver's descriptors move them in 512-sample steps,
// at most to the end of a page of the caller's list each, through map registers, and the
// board raises data-ready again by itself while 512 samples wait, so the pages hold them once
// the transfer ends (the stop and release).
bool ScatterRun(hw::PcieBoard& model, double seconds)
{
    // 32-bit items: 14,336 samples in 28 KB, within the eight map registers the row's adapter
    // description (32 KB transfers) is granted, wherever the pages start.
    constexpr ULONG kRingItems = 7 * 1024;
    constexpr uint64_t kRing = 2ull * kRingItems;
    if (Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status != 0 ||
        Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{1, 0, 0xDEAD}).status != 0) {
        std::fprintf(stderr, "the BRD-120 run could not be set up\n");
        return false;
    }
    auto* buffer = static_cast<uint16_t*>(g_app->Alloc(kRingItems * sizeof(ULONG)));
    auto* holdBlock = static_cast<AI_ST_REQUEST2*>(g_app->Alloc(sizeof(AI_ST_REQUEST2)));
    auto held = g_app->ControlAsync(g_board, IOCTL2_AI_BM_TRANSFER, holdBlock, sizeof *holdBlock, buffer, kRingItems * 4);
    if (held->IsComplete() ||
        Send(IOCTL2_AI_SET_TRANSFER_DATA, AI_TRANSFER_DATA_REQUEST2{kRingItems, 0, ULONGLONG(ULONG_PTR(buffer)), 0, 0xDEAD})
                .status != 0) {
        std::fprintf(stderr, "the BRD-120 buffer could not be held\n");
        return false;
    }
    bench::ThreadShare share;
    share.Start();
    const auto t0 = Clock::now();
    if (const ULONG status = Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status; status != 0) {
        std::fprintf(stderr, "the BRD-120 run did not start: %lu\n", static_cast<unsigned long>(status));
        return false;
    }
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> episodes{0};         // runs of overfull steps
    std::atomic<uint64_t> longestPauseUs{0};   // between two pacer steps
    uint64_t taken = 0;
    Clock::time_point t1;
    {
        // One raise a step: the board itself raises data-ready again after each move while 512
        // samples still wait (a move ends at the end of a page of the caller's list), on the
        // interrupt thread, so the pacer waits for no service. A step that comes late (this
        // thread was not run for a while) is walked by the pacer in steps of its interval, as
        // the board's own clock would have gone on: each offers that step's samples and gives
        // the engine time to take them before the next, so the memory overfills only where the
        // driver's threads, not this one, fell behind.
        static constexpr uint64_t kStepUs = 2000;
        const uint64_t startNs = hw::Clock::NowNs() - uint64_t(Since(t0));
        std::atomic<uint64_t> offered{0};   // samples made by the board's time of the last step
        hw::BoardPacer pacer(
            [&model, &lost, &episodes, &longestPauseUs, &offered, startNs, lastCall = Clock::now(),
             overfull = false](uint64_t boardNs) mutable {
                const auto call = Clock::now();
                const uint64_t pauseUs = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(call - lastCall).count());
                if (pauseUs > longestPauseUs.load()) longestPauseUs = pauseUs;
                lastCall = call;
                const uint64_t due = boardNs > startNs ? (boardNs - startNs) / 1000 : 0;   // one sample a microsecond
                offered = due;
                const uint64_t fill = model.WithBlock([&](hw::CommandBlock& b) {
                    const uint64_t read = b.MemoryReadPosition();
                    uint64_t waiting = due > read ? due - read : 0;
                    const bool over = waiting > hw::PcieBoard::kBoardMemorySlots;   // more than the board memory holds
                    if (over) {
                        ++lost;
                        if (!overfull) ++episodes;
                        waiting = hw::PcieBoard::kBoardMemorySlots;
                    }
                    overfull = over;
                    b.Store(hw::CommandBlock::kSampleCount, 4, uint32_t(waiting));
                    return waiting;
                });
                if (fill >= hw::PcieBoard::kDataReadyStep)
                    (void)model.Interrupt(hw::CommandBlock::Unit::Ai, hw::PcieBoard::kDataReadySource);
                return true;
            },
            [&model, &offered] {
                return model.WithBlock([](hw::CommandBlock& b) { return b.MemoryReadPosition(); }) +
                           hw::PcieBoard::kDataReadyStep <=
                       offered.load();
            },
            std::chrono::microseconds(kStepUs));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        t1 = Clock::now();
        share.Stop();
        taken = model.WithBlock([](hw::CommandBlock& b) { return b.MemoryReadPosition(); });
    }
    model.WithBlock([](hw::CommandBlock& b) {
        b.Store(hw::CommandBlock::kData, 4, 0);   // 0x6016: nothing more for the end to move
        b.Store(hw::CommandBlock::kSampleCount, 4, 0);
        return 0;
    });
    // A move the driver began from a count read before the zero may still be under way on the
    // interrupt thread: let it end, so the engine's reads so far are the whole transfer. The end
    // moves nothing more (and its memory clear starts the board's positions over).
    (void)kernel::SettleInterruptsAndDpcs();
    const uint64_t total = model.WithBlock([](hw::CommandBlock& b) { return b.MemoryReadPosition(); });
    (void)Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD});
    (void)kernel::SettleInterruptsAndDpcs();
    (void)Send(IOCTL2_AI_BM_CANCEL, AI_S_REQUEST2{0xDEAD});
    held->Wait(10'000);
    // The ring holds the last lap: slot k has the newest position that is k modulo the ring.
    size_t wrong = 0;
    const uint64_t checked = std::min(total, kRing);
    for (uint64_t k = 0; k < checked; ++k) {
        const uint64_t position = total >= kRing ? k + kRing * ((total - 1 - k) / kRing) : k;
        wrong += buffer[k] != hw::CommandBlock::MemoryWord(position);
    }
    const double elapsedUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
    std::printf("BRD-120 run, %.1f s at 1 M samples/s: %llu samples moved by the stretch's end, %.1f%% of the board's rate "
                "(aim 100%%); pacer steps finding the board memory overfull: %llu (aim 0)\n",
                elapsedUs / 1e6, static_cast<unsigned long long>(taken), 100 * double(taken) / elapsedUs,
                static_cast<unsigned long long>(lost.load()));
    std::printf("BRD-120 run: %llu overflow(s) (runs of overfull steps); the pacer's longest pause %.1f ms (the board "
                "memory holds %.1f ms)\n",
                static_cast<unsigned long long>(episodes.load()), double(longestPauseUs.load()) / 1000,
                double(hw::PcieBoard::kBoardMemorySlots) / 1000);
    std::printf("BRD-120 run: samples wrong among the last lap's %llu: %zu (aim 0)\n", static_cast<unsigned long long>(checked),
                wrong);
    share.Print("BRD-120 run");
    std::printf("BRD-120 run: interrupt and pacer threads together %.1f%% of a core (aim at most 25%%)\n",
                100 * (share.Of("vanq-interrupt") + share.Of("board-pacer")));
    // Overfull steps are a figure of the machine's pauses, not a wrong word: the exit code leaves them out.
    return wrong == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int events = 10'000;
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--events=", 0) == 0) events = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--seconds=", 0) == 0) seconds = std::atof(arg.c_str() + 10);
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    host::HostOptions options;
    options.builtinDrivers["vanq2.sys"] = DriverEntry;
    options.paceBoards = false;   // both boards are paced here
    host::Host machine(options);
    host::DeviceSpec board = bench::MemoryRowBoard();
    board.interrupt = host::InterruptSpec{11, 11, false};
    host::DeviceSpec scatter = board;
    scatter.description = u"RYN BRD-120";
    scatter.pci[2] = 0x03;
    scatter.hardwareId = u"PCI\\VEN_1A2B&DEV_9603";
    scatter.memory = {{0xC0000000, 0xB000100}, {0x4'0000'0000, 0x8020100}};
    scatter.interrupt = host::InterruptSpec{10, 10, false};
    if (!machine.Boot({board, scatter})) {
        std::fprintf(stderr, "a board did not start: %s %s\n", machine.Device(0).error.c_str(),
                     machine.Device(machine.DeviceCount() - 1).error.c_str());
        return 1;
    }
    auto* model = dynamic_cast<hw::PcieBoard*>(machine.Device(0).board);
    if (model == nullptr) return 1;
    double load[3] = {};
    int result = 0;
    {
        host::UserProcess app;
        g_app = &app;
        if (app.Open(u"RYN000", &g_board) != STATUS_SUCCESS ||
            Send(IOCTL2_DEV_OPEN, PROCESS_REQUEST2{app.Id(), 0xDEAD}).status != 0) {
            std::fprintf(stderr, "the board did not open\n");
            return 1;
        }
        // The run first, on a board that has sampled nothing yet.
        if (!UserBufferRun(*model, seconds)) result = 1;
        if (!EventLatency(*model, events)) result = 1;
        app.Close(g_board);
        auto* scatterModel = dynamic_cast<hw::PcieBoard*>(machine.Device(1).board);
        if (scatterModel == nullptr || app.Open(u"RYN001", &g_board) != STATUS_SUCCESS ||
            Send(IOCTL2_DEV_OPEN, PROCESS_REQUEST2{app.Id(), 0xDEAD}).status != 0) {
            std::fprintf(stderr, "the BRD-120 board did not open\n");
            return 1;
        }
        if (!ScatterRun(*scatterModel, seconds)) result = 1;
        app.Close(g_board);
    }
    if (getloadavg(load, 3) == 3) std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    machine.Shutdown();
    return result;
}
