// The fuzz target: the machine booted once, one input run as a program of calls, and the
// checks that end an input as a failure (see Target.h and Program.h).
#include "Target.h"

#include "Program.h"
#include "SettingsModel.h"

#include "DeviceRegistry.h"
#include "Host.h"
#include "UserProcess.h"
#include "Wdm/Guids.h"
#include "Wdm/IoctlCodes.h"
#include "Wdm/RequestBlocks.h"
#include "IoctlCodes2.h"

#include "BoardAModel.h"
#include "BoardBModel.h"
#include "PcieBoardModel.h"
#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"
#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#ifndef VANQ_CLASSB_EXAMPLE_LIST
#error "VANQ_CLASSB_EXAMPLE_LIST names the class-B example device list"
#endif
#ifndef VANQ_CLASSA_EXAMPLE_LIST
#error "VANQ_CLASSA_EXAMPLE_LIST names the class-A example device list"
#endif

namespace fuzz {

namespace {

// The second driver's boards beside the default demo devices and the class-B example list:
// a PCI Express board answering through two memory windows and the PCI port board.
constexpr std::string_view kSecondDriverBoards = R"(
[device]
driver      = vanq2.sys
description = RYN BRD-152
hardware-id = PCI\VEN_1A2B&DEV_9613
memory      = 0xE0000000 0xB000100
memory      = 0x300000000 0x8020100
interrupt   = 9 9 level
pci         = 0x00 2b 1a 13 96
board       = pcie

[device]
driver      = vanq2.sys
description = RYN BRD-121
hardware-id = PCI\VEN_1A2B&DEV_C133
port        = 0xB000 0x100
port        = 0xB400 0x40
interrupt   = 5 5 level
pci         = 0x00 2b 1a 33 c1
board       = pci-port
)";

// The model-38 board with its counter module, after the class-A example boards: its own ports
// and line, apart from every other board of the machine.
constexpr std::string_view kCounterModuleBoard = R"(
[device]
driver      = vanq.sys
description = RYN BRD-138 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0138
port        = 0xF000 0x100
port        = 0xF400 0x40
interrupt   = 12 12 level
board       = classb-command 38
)";

// BRD-135, the board with software gain and a calibration word per item, after every board
// above (so that the device numbers of inputs kept earlier name the same devices), on a line of
// its own.
constexpr std::string_view kGainBoard = R"(
[device]
driver      = vanq2.sys
description = RYN BRD-135
hardware-id = PCI\VEN_1A2B&DEV_9663
memory      = 0xF0000000 0xB000100
memory      = 0x400000000 0x8020100
interrupt   = 13 13 level
pci         = 0x00 2b 1a 63 96
board       = pcie
)";

// BRD-114 once more, in packet mode: the driver key asks for it (Machine::Boot sets the value
// and starts the device again) on an adapter of 512 map registers. After every board above, so
// that the device numbers of inputs kept earlier name the same devices, on ports and a line of
// its own.
constexpr std::string_view kPacketModeBoard = R"(
[device]
driver        = vanq.sys
description   = RYN BRD-114 Analog I/O Board
hardware-id   = PCI\VEN_1A2B&DEV_0114
port          = 0xA000 0x100
port          = 0xA400 0x40
interrupt     = 14 14 level
pci           = 0x08 03
map-registers = 512
board         = classb-direct 10
)";

// BRD-120, whose input engine writes the caller's buffer through a list of its pages, after
// every board above (so that the device numbers of inputs kept earlier name the same devices),
// on windows and a line of its own. It samples on the clock (40 ticks a microsecond, 65,536
// samples of board memory), so that a run's data reaches the caller's pages.
constexpr std::string_view kScatterBoard = R"(
[device]
driver      = vanq2.sys
description = RYN BRD-120
hardware-id = PCI\VEN_1A2B&DEV_9603
memory      = 0xC0000000 0xB000100
memory      = 0x500000000 0x8020100
interrupt   = 15 15 level
pci         = 0x00 2b 1a 03 96
board       = pcie ticks=40 memory=65536
)";

// A device added again this many times makes the next input boot the machine afresh (the
// host keeps each removed device's board until it shuts down).
constexpr size_t kReaddsBeforeReboot = 64;
// Real time one step may take before the input counts as hung (sanitizer builds on a loaded
// machine are slow; a hung step never returns).
constexpr auto kStepLimit = std::chrono::seconds(60);
constexpr uint32_t kSettleMs = 10000;
constexpr uint32_t kExploreSettleMs = 20;
constexpr ULONG kFirstProcessId = 5000;    // ids of an input's processes, in creation order
constexpr ULONG kAbsentProcessId = 4999;   // an id no process of an input ever has
constexpr size_t kArenaBytes = 0x10000;
constexpr ULONG kMaxBuffer = 1u << 18;
constexpr size_t kKeptOutput = 4096;   // bytes of a request's output an exploration keeps

constexpr uint32_t kBoundaries[] = {0,          1,          2,          3,          7,          8,
                                    15,         16,         0x7F,       0x80,       0xFF,       0x100,
                                    0x3FF,      0x400,      0xFFF,      0x1000,     0x7FFF,     0x8000,
                                    0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
constexpr uint64_t kBoundaries64[] = {0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull, 0x100000000ull};
// A step of time is taken in at most this many slices, none shorter than kShortestSliceNs.
constexpr uint64_t kTimeSlices = 64;
constexpr uint64_t kShortestSliceNs = 100'000;
// Time selectors from here on fire a class-A board's trigger or error-stop input instead.
constexpr uint8_t kBoardInputSelectors = 0xF0;
// Time selectors from here to the board inputs latch an analog-input source of a PCI Express
// board instead, as its unit would at a trigger, an end or data ready: bit 3 chooses the first
// such board on the bus or the last, bits 0-2 the source.
constexpr uint8_t kBoardSourceSelectors = 0xE0;
constexpr uint32_t kAiSources[] = {1u << 0 /* start trigger */, 1u << 1 /* stop trigger */, 1u << 4 /* repeat end */,
                                   1u << 5 /* end */,           1u << 16 /* error */,       1u << 24 /* overflow */,
                                   1u << 25 /* data count */,   1u << 26 /* data ready */};
constexpr uint64_t kTimeSteps[] = {0, 1'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000, 5'000'000'000};

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Violations of the checking mode, collected instead of aborting, so the input that caused
// them is named and kept.
struct Violations {
    std::mutex mutex;
    std::vector<std::string> seen;

    void Install()
    {
        kernel::SetViolationHandler([this](kernel::Violation v, const std::string& message) {
            std::lock_guard lock(mutex);
            if (seen.size() < 16) seen.push_back(std::string(kernel::ViolationName(v)) + ": " + message);
        });
    }
    std::optional<std::string> Take()
    {
        std::lock_guard lock(mutex);
        if (seen.empty()) return std::nullopt;
        std::string all = "checking-mode violation:";
        for (const auto& line : seen) all += "\n  " + line;
        seen.clear();
        return all;
    }
};
Violations g_violations;

// Aborts the process, naming the step, when a step has not returned within kStepLimit.
class Watchdog {
public:
    Watchdog()
        : thread_([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Steps of the sequences of a concurrent block run on their own threads: each thread's step
    // is timed on its own.
    void Begin(const std::string& step)
    {
        std::lock_guard lock(mutex_);
        busy_[std::this_thread::get_id()] = {step, std::chrono::steady_clock::now()};
    }
    void End()
    {
        std::lock_guard lock(mutex_);
        busy_.erase(std::this_thread::get_id());
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            for (const auto& [thread, step] : busy_)
                if (std::chrono::steady_clock::now() - step.second > kStepLimit) {
                    std::fprintf(stderr, "fuzz: step \"%s\" has not returned within %lld s: hung\n", step.first.c_str(),
                                 static_cast<long long>(kStepLimit.count()));
                    std::fflush(stderr);
                    std::abort();
                }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::thread::id, std::pair<std::string, std::chrono::steady_clock::time_point>> busy_;
    bool stop_ = false;
    std::thread thread_;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// What the exploring block of the last input saw (Target.h), written while it runs.
std::mutex g_explorationMutex;
Exploration g_exploration;
bool g_recording = false;   // the input holds an exploring block: answers are kept

// Interleaves the step sequences of one concurrent block (Program.h, Together). In lock-step,
// one sequence runs at a time: at each point where it may let another run (a step's end, or a
// request of it returning to PASSIVE_LEVEL holding no spin lock, or reaching a wait, an event,
// a port or register or an interlocked operation there) the seeded generator decides whether the
// turn passes, and to which sequence; on virtual time the same seed gives the same interleaving.
// Exploring, the first sequence runs alone to its k-th preemption point of any kind (spin locks
// held or not), the second then runs until it ends or blocks, and the first goes on, letting the
// second in again at each later point of its own while the second can run.
//
// A sequence that finds a spin lock held passes the turn to one that can run and tries again once
// it has the turn back; one about to sleep in a wait passes the turn on and takes it back when it
// wakes (at once, when the holder sleeps too). When a sequence waits for its turn while the one
// whose turn it is makes no progress for kStallLimit of real time while its thread is asleep, that
// one is blocked elsewhere
// (a request another sequence must end first, a DPC waiting for a lock a parked sequence holds):
// from then on the block runs free. A thread that is ready to run is only late (a loaded machine
// gave its core away): it gets up to kLoadedStallLimit before it counts as blocked, so a load
// does not change the schedule a seed gives. Free running, every sequence runs at once from the
// start.
//
// Exploring with a system thread (ProgramWriter::kSystemThreadMode), the first sequence's steps
// only let time pass, and its points are those of the system thread that runs meanwhile (the
// class-A polling thread's cycles), or with kDpcMode those of the DPCs (on the machine's one DPC
// thread): that thread takes the first's turn at each of its points, the second runs at its
// k-th, and the thread goes on once the second ended or blocked. One thread is taken in, the
// first of the kind to reach a point in the block (a thread the second starts, a new run's
// polling thread, runs free).
// Its own waits do not block the sequence (its steps go on meanwhile, moving the time that ends
// them), and it spins on a lock it finds held (no sequence holds one then: only a thread that is
// not taken in, which runs free). Once the first's steps have ended, it runs free too.
//
// Sequences wait for their turn, and the input for its block, through the machine's clock, so
// that a waiting thread does not count as busy to a step of virtual time another one takes.
class Schedule {
public:
    static constexpr auto kStallLimit = std::chrono::milliseconds(50);
    static constexpr auto kLoadedStallLimit = std::chrono::seconds(10);
    static constexpr unsigned kHandoffLimit = 20000;

    enum class Kind { StepEnd, Point, Contended, WaitBlocks, WaitEnded };

    Schedule(unsigned count, uint64_t seed, bool freeRunning, unsigned switchOneIn, bool explore = false)
        : state_(seed), done_(count, false), blocked_(count, false), oneIn_(switchOneIn), explore_(explore),
          switchAt_(uint32_t(seed)), left_(count), free_(freeRunning), referee_([this] { Referee(); })
    {
        if (explore_ && switchAt_ == 0 && count > 1) {
            turn_ = 1;
            switched_ = true;
        }
    }
    ~Schedule()
    {
        {
            std::lock_guard lock(refereeMutex_);
            over_ = true;
        }
        refereeWake_.notify_all();
        referee_.join();
    }
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    void Enter(unsigned me)
    {
        threads_[me] = pid_t(syscall(SYS_gettid));
        ++progress_;
        WaitTurn(me);
    }
    // A point of the sequence `me`; `what` names it for the exploration's report.
    void Point(unsigned me, Kind kind, const char* what = "step end", bool atPassive = true)
    {
        ++progress_;
        if (free_) return;
        bool wait = true;
        {
            std::lock_guard lock(mutex_);
            switch (kind) {
            case Kind::WaitEnded:
                blocked_[me] = false;
                if (turn_ != me && (blocked_[turn_] || done_[turn_])) turn_ = me;
                break;
            case Kind::WaitBlocks:
                blocked_[me] = true;
                wait = false;   // it sleeps in its wait; the turn goes to one that can run
                if (turn_ == me) PassTurn(me, true);
                break;
            case Kind::Contended:
                // Two sequences that each find a lock held by a thread no schedule runs (a DPC
                // waiting for a lock one of them holds) would pass the turn back and forth for
                // good: after kHandoffLimit of those in a row the block runs free.
                if (++handoffs_ > kHandoffLimit) {
                    free_ = true;
                    break;
                }
                if (turn_ == me && !PassTurn(me, true)) return;   // none can run: it spins on
                break;
            default:
                handoffs_ = 0;
                if (turn_ != me) break;   // out of turn (woke without its wait's point): waits
                if (!Switch(me, kind, what, atPassive)) return;
                break;
            }
        }
        hw::Clock::Notify();
        if (wait) WaitTurn(me);
    }
    // A point of the thread the first sequence takes in (exploring only): the first of its kind
    // to reach a point in the block (one the set-up started); one started meanwhile runs free.
    void TakenInPoint(Kind kind, const char* what, bool atPassive)
    {
        ++progress_;
        if (free_ || firstLeft_) return;
        const pid_t me = pid_t(syscall(SYS_gettid));
        if (pid_t none = 0; !takenIn_.compare_exchange_strong(none, me) && none != me) return;
        {
            std::lock_guard lock(mutex_);
            if (kind == Kind::WaitBlocks || kind == Kind::Contended) return;
            if (kind == Kind::Point) handoffs_ = 0;   // it got on: a second spinning on its lock is let in again
            // Its wait ended, or it reached a point, while the second runs (the second's request
            // woke it): it waits for the first's turn.
            if (turn_ == 0 && (kind == Kind::WaitEnded || !Switch(0, kind, what, atPassive, takenInName_))) return;
        }
        // Parked, the thread is work the machine still has to do: virtual time waits for it (and
        // for the second, which may have found its turn without a wait that counts it busy).
        hw::Clock::BeginHandOver();
        hw::Clock::Notify();
        ++waiting_;
        hw::Clock::WaitUntil(hw::Clock::kForever, [this] { return free_.load() || firstLeft_.load() || turn_.load() == 0; });
        --waiting_;
        hw::Clock::EndHandOver();
    }
    void TakeIn(const char* name, bool dpcs)
    {
        takenInName_ = name;
        dpcs_ = dpcs;
    }
    bool TakesInDpcs() const { return dpcs_; }
    void Tick() { ++progress_; }   // the running sequence is getting on (a long step)
    void Leave(unsigned me)
    {
        {
            std::lock_guard lock(mutex_);
            done_[me] = true;
            if (me == 0) firstLeft_ = true;
            if (turn_ == me) PassTurn(me, true) || PassTurn(me, false);
            --left_;
        }
        ++progress_;
        hw::Clock::Notify();
    }
    void WaitAllLeft()
    {
        hw::Clock::WaitUntil(hw::Clock::kForever, [this] { return left_.load() == 0; });
    }
    bool RanFree() const { return free_; }
    bool Exploring() const { return explore_; }
    uint32_t PointsOfFirst() const { return pointsOfFirst_; }
    const std::vector<bool>& AccessPoints() const { return accessPoints_; }
    const std::string& SwitchedAt() const { return switchedAt_; }

private:
    uint64_t Next()   // splitmix64
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Whether the sequence holding the turn lets another run at an ordinary point (passing the
    // turn when it does). The caller holds mutex_.
    bool Switch(unsigned me, Kind kind, const char* what, bool atPassive, const char* thread = "")
    {
        if (!explore_) return atPassive && Next() % oneIn_ == 0 && PassTurn(me, true);
        if (me != 0) return false;   // the second runs until it ends or blocks
        ++pointsOfFirst_;
        const std::string_view name(what);
        accessPoints_.push_back(name.starts_with("port ") || name.starts_with("register "));
        if (!switched_ && pointsOfFirst_ == switchAt_) {
            switched_ = true;
            switchedAt_ = std::string(thread) + what +
                          (kind == Kind::StepEnd ? "" : atPassive ? " (at PASSIVE_LEVEL)" : " (above PASSIVE_LEVEL)");
            return PassTurn(me, true);
        }
        return switched_ && PassTurn(me, true);
    }
    // The turn goes to another sequence still running (and, with `runnable`, not asleep in a
    // wait), chosen by the generator; false when none is. The caller holds mutex_.
    bool PassTurn(unsigned me, bool runnable)
    {
        unsigned others[kMaxSequences];
        unsigned count = 0;
        for (unsigned i = 0; i < done_.size(); ++i)
            if (i != me && !done_[i] && !(runnable && blocked_[i])) others[count++] = i;
        if (count == 0) return false;
        turn_ = explore_ ? others[0] : others[Next() % count];
        return true;
    }
    void WaitTurn(unsigned me)
    {
        ++waiting_;
        hw::Clock::WaitUntil(hw::Clock::kForever, [this, me] { return free_.load() || turn_.load() == me; });
        --waiting_;
    }
    void Referee()
    {
        std::unique_lock lock(refereeMutex_);
        uint64_t seen = progress_;
        auto stalledSince = std::chrono::steady_clock::now();
        while (!over_) {
            refereeWake_.wait_for(lock, kStallLimit);
            const uint64_t now = progress_;
            const auto at = std::chrono::steady_clock::now();
            if (now != seen || waiting_ == 0 || free_) stalledSince = at;
            seen = now;
            if (over_ || at - stalledSince < kStallLimit) continue;
            if (ReadyToRun(threads_[turn_.load()]) && at - stalledSince < kLoadedStallLimit) continue;
            free_ = true;
            hw::Clock::Notify();
        }
    }
    // Whether the thread is running or waits only for a core (not asleep on a lock or a wait).
    static bool ReadyToRun(pid_t thread)
    {
        if (thread == 0) return true;   // not in its sequence yet
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(thread));
        FILE* file = std::fopen(path, "r");
        if (file == nullptr) return false;
        char line[512];
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        const char* end = read ? std::strrchr(line, ')') : nullptr;   // the name may hold blanks
        return end != nullptr && end[1] == ' ' && end[2] == 'R';
    }

    std::mutex mutex_;   // the generator, the turn's passing, which sequences are done or asleep
    uint64_t state_;
    std::vector<bool> done_;
    std::vector<bool> blocked_;
    unsigned oneIn_;
    const bool explore_;
    const uint32_t switchAt_;
    bool switched_ = false;
    unsigned handoffs_ = 0;   // turns passed at contended locks since a sequence last got on
    uint32_t pointsOfFirst_ = 0;
    std::vector<bool> accessPoints_;   // of the first's points: which are port or register accesses
    std::string switchedAt_;
    std::atomic<unsigned> turn_{0};
    std::atomic<unsigned> left_;
    std::atomic<bool> free_;
    std::atomic<bool> firstLeft_{false};   // the first sequence's steps have ended
    std::atomic<pid_t> takenIn_{0};   // the thread taken in
    const char* takenInName_ = "";     // what it is, before the name of a point where the second ran
    bool dpcs_ = false;                // it is the DPC thread
    std::atomic<unsigned> waiting_{0};
    std::atomic<uint64_t> progress_{0};
    std::atomic<pid_t> threads_[kMaxSequences] = {};   // each sequence's thread, once it entered
    std::mutex refereeMutex_;
    std::condition_variable refereeWake_;
    bool over_ = false;
    std::thread referee_;   // last: it starts once the rest is set
};

// The sequence the calling thread runs, and the hold of the input it has while it runs its own
// bookkeeping (no other sequence may be let run then: the hold would stop it).
thread_local Schedule* t_schedule = nullptr;
thread_local unsigned t_sequence = 0;
thread_local std::unique_lock<std::mutex>* t_inputHold = nullptr;
// The board writes of the request the calling thread sends, kept for an exploring block.
thread_local std::vector<std::pair<uintptr_t, uint32_t>>* t_writes = nullptr;

// The exploring block whose first sequence takes in a system thread or the DPCs, while it runs;
// the role taken in; the threads inside its schedule's points (the block waits for them to leave
// before the schedule goes).
std::atomic<Schedule*> g_takingIn{nullptr};
kernel::ThreadRole g_takenInRole = kernel::ThreadRole::SystemThread;   // under g_takingInMutex
std::mutex g_takingInMutex;
std::condition_variable g_takenInLeft;
unsigned g_takenInInside = 0;

Schedule::Kind KindOf(kernel::PreemptionPoint point)
{
    using P = kernel::PreemptionPoint;
    return point == P::SpinLockContended ? Schedule::Kind::Contended
         : point == P::WaitBlocks        ? Schedule::Kind::WaitBlocks
         : point == P::WaitEnded         ? Schedule::Kind::WaitEnded
                                         : Schedule::Kind::Point;
}

void TakenInPoint(kernel::PreemptionPoint point)
{
    const kernel::ThreadRole role = kernel::CurrentThreadRole();
    if (role == kernel::ThreadRole::Other) return;
    Schedule* schedule = nullptr;
    {
        std::lock_guard lock(g_takingInMutex);
        if ((schedule = g_takingIn.load()) == nullptr || role != g_takenInRole) return;
        ++g_takenInInside;
    }
    schedule->TakenInPoint(KindOf(point), kernel::PreemptionPointName(point), KeGetCurrentIrql() == PASSIVE_LEVEL);
    {
        std::lock_guard lock(g_takingInMutex);
        --g_takenInInside;
    }
    g_takenInLeft.notify_all();
}

void AtPoint(kernel::PreemptionPoint point, const volatile void* object, uint32_t value)
{
    using P = kernel::PreemptionPoint;
    if (t_writes != nullptr && (point == P::PortWrite || point == P::RegisterWrite))
        t_writes->emplace_back(point == P::PortWrite ? reinterpret_cast<uintptr_t>(object) : 0, value);
    if (t_schedule == nullptr) {
        // A thread of no sequence: one relaxed load unless a block takes in a thread of its kind.
        if (g_takingIn.load(std::memory_order_relaxed) != nullptr) [[unlikely]]
            TakenInPoint(point);
        return;
    }
    if (t_inputHold != nullptr && t_inputHold->owns_lock()) return;
    const bool atPassive = KeGetCurrentIrql() == PASSIVE_LEVEL;   // no spin lock is held there
    t_schedule->Point(t_sequence, KindOf(point), kernel::PreemptionPointName(point), atPassive);
}

size_t PageSize()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

// One device of the machine: its list entry (added again from it) and where the host holds it now.
struct DeviceSlot {
    host::DeviceSpec entry;
    size_t index = 0;
    // Its power changed during the input: even after a resume it may still be below D0 (a resume
    // whose power-up could not be requested leaves it there), so it is resumed once more.
    bool powerChanged = false;
    std::u16string link;   // its interface's symbolic link while published
};

struct Machine::State {
    std::unique_ptr<host::Host> host;
    std::vector<DeviceSlot> devices;
    std::vector<std::u16string> names;   // published device names
    // The symbolic link of each name an input opened, as published: read once (a look-up reads
    // every published device's registry entry) and forgotten whenever devices may have come,
    // gone or restarted.
    std::map<std::u16string, std::u16string> links;
    size_t readds = 0;
    Watchdog watchdog;
};

namespace {

// What one input runs on: its processes, opens and requests.
struct Proc {
    std::unique_ptr<host::UserProcess> process;
    bool exited = false;
    uint8_t* arena = nullptr;      // valid memory that block addresses point into
    uint8_t* readOnly = nullptr;
    uint8_t* noAccess = nullptr;
    uint8_t* unmapped = nullptr;   // a page mapped once and let go
};

struct Open {
    unsigned proc;
    kernel::DeviceHandle handle;
    int device;   // slot; -1 when the link names none of the machine's devices
    bool open;
    // The process that opened it: the slot `proc` may hold a newer one by the time this one
    // exits (another sequence made it while the exit ran).
    host::UserProcess* owner;   // kept (in its slot or among the retired) until the input ends
};

struct Request {
    std::unique_ptr<kernel::Overlapped> overlapped;
    unsigned open;
    ULONG code;
    ULONG outLength;
    unsigned sequence = 2;   // of a concurrent block that sent it; 2 outside one
};

// One step as decoded from the input, before it runs (a concurrent block decodes its sequences
// first).
struct ControlArgs {
    uint8_t flags = 0, handle = 0;
    uint16_t code = 0;
    uint8_t in = 0, out = 0, buffers = 0;
    unsigned editCount = 0;
    struct Edit {
        uint16_t offset;
        uint8_t kind;
        uint32_t value;
    } edits[kMaxEdits] = {};
};

struct Decoded {
    uint8_t op = 0;
    uint8_t a = 0, b = 0, c = 0;
    uint32_t schedule = 0;                   // Together
    uint8_t lengths[kMaxSequences] = {};     // Together
    ControlArgs control;
};

Decoded Decode(Reader& in)
{
    Decoded d;
    const uint8_t op = in.Byte();
    d.op = op >= kTogetherByte ? kTogether : op % kTogether;
    switch (d.op) {
    case kControl: {
        ControlArgs& c = d.control;
        c.flags = in.Byte();
        c.handle = in.Byte();
        c.code = in.U16();
        c.in = in.Byte();
        c.out = in.Byte();
        c.buffers = in.Byte();
        c.editCount = in.Byte() % (kMaxEdits + 1);
        for (unsigned i = 0; i < c.editCount; ++i) {
            c.edits[i].offset = in.U16();
            c.edits[i].kind = in.Byte();
            c.edits[i].value = in.U32();
        }
        break;
    }
    case kTogether:
        d.a = in.Byte();
        d.schedule = in.U32();
        for (uint8_t& n : d.lengths) n = in.Byte();
        break;
    default:
        // Operands in input order (an argument list would leave their order to the compiler).
        d.a = in.Byte();
        d.b = d.op == kOpen || d.op == kPnp || d.op == kFault ? in.Byte() : 0;
        d.c = d.op == kOpen ? in.Byte() : 0;
        break;
    }
    return d;
}

// What an input did to a device's units, for the checks of what they must still do afterwards.
struct UnitWatch {
    bool changed = false;        // stopped, removed or powered down meanwhile: not judged
    bool aiStopSent = false;
    bool aoStopSent = false;
    unsigned aoStarts = 0;       // analog-output starts and polled outputs sent so far
    unsigned aoStartsUnderway = 0;   // of those, still with the driver
    struct AoStop {
        uint64_t outputs;        // samples the board had put out when the stop returned
        bool running;            // the board still put out then
        unsigned startsBefore;   // aoStarts when the stop was sent
    };
    std::optional<AoStop> aoStop;   // the last stop that answered 0
    uint32_t armed = 0;          // counter channels a start request named (bit per channel)
    uint32_t runningBefore = 0;  // counter channels counting when the input began
    bool modelInfoSent = false;  // the request that makes a class-B board object before any open
};
constexpr ULONG kBusyStatus = 20002;
constexpr uint8_t kProbeTimeStep = 2;   // kTimeSteps index: time a probe gives a board to end a run (a stop ends it at once)

// The counter channels a class-B board model has (it tells only by refusing the others).
unsigned CounterChannels(const hw::BoardBModel& board)
{
    static std::mutex mutex;
    static std::map<uint16_t, unsigned> known;   // by model code
    std::lock_guard lock(mutex);
    const auto found = known.find(board.ModelCode());
    if (found != known.end()) return found->second;
    unsigned count = 0;
    try {
        for (; count < 32; ++count) board.CounterRunning(count);
    } catch (const std::out_of_range&) {
    }
    return known[board.ModelCode()] = count;
}

// The counter channels the driver reports for a board: model 38 has no counter unit (its
// counters are the counter module's, with requests of their own), yet reports two channels.
unsigned ReportedCounterChannels(const hw::BoardBModel& board)
{
    return board.ModelCode() == 38 ? 2 : CounterChannels(board);
}

uint32_t CountingChannels(const hw::BoardBModel& board)
{
    uint32_t counting = 0;
    for (unsigned channel = 0; channel < CounterChannels(board); ++channel)
        if (board.CounterRunning(channel)) counting |= 1u << channel;
    return counting;
}

// Where the block of a 64- or 32-bit caller holds a field.
#define BLOCK_AT(BLOCK, NAME, IS32) ((IS32) ? offsetof(BLOCK##32, NAME) : offsetof(BLOCK, NAME))

class Input {
public:
    Input(Machine::State& machine, const std::vector<Code> (&codes)[2], std::string* trace)
        : m_(machine), codes_(codes), trace_(trace), opening_(machine.devices.size())
    {
        for (const DeviceSlot& slot : m_.devices)
            if (hw::Board* board = m_.host->Device(slot.index).board)
                storms_[board] = kernel::GetInterruptLineCounts(&board->Irq()).storms;
        // The sequences of a concurrent block add to these while others hold references into
        // them: they never grow past what is reserved (each sequence adds at most one past
        // the limits it checks).
        opens_.reserve(kMaxHandles + kMaxSequences);
        requests_.reserve(kMaxRequests + kMaxSequences);
        for (size_t i = 0; i < m_.devices.size(); ++i)
            if (const hw::BoardBModel* board = BoardB(i)) {
                countingBefore_[i] = CountingChannels(*board);
                if (board->AoRunning()) aoRunningBefore_.insert(i);
            }
    }

    std::optional<std::string> Execute(Reader& in)
    {
        for (unsigned step = 0; step < kMaxSteps && !in.Done() && !failure_;) {
            const Decoded d = Decode(in);
            ++step;
            if (d.op == kTogether)
                Together(d, in, step);
            else
                Run(d);
            Check();
        }
        if (!failure_) Finish();
        return failure_;
    }

    // Leaves the machine as the input found it, whatever happened: processes gone, faults
    // cleared, every device started and powered again, and nothing still running. The failure's
    // message when the machine did not settle: the next input would start on what this one left
    // going.
    std::optional<std::string> Restore()
    {
        std::optional<std::string> unsettled;
        const auto settle = [&](const char* when) {
            if (!unsettled && !kernel::SettleInterruptsAndDpcs(kSettleMs))
                unsettled = std::string("the machine did not settle ") + when + ": interrupts or DPCs kept coming";
        };
        kernel::ClearFaults();
        for (auto& p : procs_) p.process.reset();
        retired_.clear();
        requests_.clear();
        settle("once the input's processes were gone");
        FreeObjectsNoOpenClaims();
        bool readded = false;
        for (auto& slot : m_.devices) {
            const host::HostedDevice& device = m_.host->Device(slot.index);
            if (device.state != host::DeviceState::Started || slot.powerChanged) m_.links.clear();
            if (device.state == host::DeviceState::Stopped && !NT_SUCCESS(m_.host->Start(slot.index)))
                m_.host->Remove(slot.index);
            if (device.state == host::DeviceState::SurpriseRemoved) m_.host->Remove(slot.index);
            if (device.state != host::DeviceState::Started) {
                if (device.state != host::DeviceState::Removed && device.state != host::DeviceState::Failed)
                    m_.host->Remove(slot.index);
                m_.host->Boot({slot.entry});
                slot.index = m_.host->DeviceCount() - 1;
                slot.powerChanged = false;
                ++m_.readds;
                readded = true;
            } else if (slot.powerChanged) {
                m_.host->Resume(slot.index);
                slot.powerChanged = false;
            }
        }
        settle("once its devices were started again");
        if (readded) Publish(m_);
        // A thread left counted busy (one that waited on virtual time, then blocked elsewhere)
        // holds every later step of virtual time for the clock's quiet bound.
        if (!unsettled && !hw::Clock::WaitQuiet(kSettleMs))
            unsettled = "a thread was still busy for the virtual clock after the input: every later step of time would wait for it";
        return unsettled;
    }

    // The model-information request makes a class-B device's board object before any open, and
    // only the close that leaves no process registered frees it: with every process of the input
    // gone, what its requests left there (settings, a counter start waiting for its first wait)
    // would carry into the next input, which must begin as the machine booted. A process of the
    // machine's own registers and closes; that close is the last and frees the object.
    void FreeObjectsNoOpenClaims()
    {
        for (const auto& [slotIndex, w] : watch_) {
            if (!w.modelInfoSent || SecondDriver(slotIndex) || BoardB(slotIndex) == nullptr) continue;
            host::UserProcess process;
            kernel::DeviceHandle handle = nullptr;
            if (!NT_SUCCESS(process.Open(m_.devices[slotIndex].link, &handle))) continue;
            Say("restore: register with device " + std::to_string(slotIndex) + " and close it");
            AskIn<DEV_REQUEST>(process, handle, IOCTL_DEV_OPEN);
            process.Close(handle);
            process.Exit();
        }
    }

    // Reads the published names and links of the machine's devices.
    static void Publish(Machine::State& m)
    {
        m.names.clear();
        m.links.clear();
        for (const auto& published : host::PublishedDevices()) m.names.push_back(published.deviceName);
        for (auto& slot : m.devices) {
            const host::HostedDevice& device = m.host->Device(slot.index);
            slot.link = device.state == host::DeviceState::Started ? host::ReadPublished(device.driverKey).symbolicName : u"";
        }
        // A driver that publishes no name (an extra device's) is reached by its interface: the
        // enabled ones no published name leads to, in device order.
        std::vector<std::u16string> unclaimed = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
        std::erase_if(unclaimed, [&m](const std::u16string& link) {
            return std::any_of(m.devices.begin(), m.devices.end(), [&link](const DeviceSlot& slot) { return slot.link == link; });
        });
        for (auto& slot : m.devices)
            if (slot.link.empty() && !unclaimed.empty() && !slot.entry.driver.starts_with("vanq") &&
                m.host->Device(slot.index).state == host::DeviceState::Started) {
                slot.link = unclaimed.front();
                unclaimed.erase(unclaimed.begin());
            }
    }

private:
    void Run(const Decoded& d)
    {
        switch (d.op) {
        case kOpen: OpenDevice(d.a, d.b, d.c); break;
        case kControl: Control(d.control); break;
        case kCancel: Cancel(d.a); break;
        case kCancelIo: CancelIo(d.a); break;
        case kClose: Close(d.a); break;
        case kExitProcess: ExitProcess(d.a); break;
        case kExitThread: ExitThread(d.a); break;
        case kPnp: Pnp(d.a, d.b); break;
        case kFault: Fault(d.a, d.b); break;
        case kTime: Time(d.a); break;
        default: break;
        }
    }

    // The sequences of a block, each on its own thread, interleaved by the block's schedule.
    // Every step's bookkeeping holds the input; the driver's calls run without it.
    void Together(const Decoded& header, Reader& in, unsigned& step)
    {
        const unsigned count = (header.a & 1) ? 3 : 2;
        std::vector<std::vector<Decoded>> sequences(count);
        for (unsigned i = 0; i < count; ++i)
            for (unsigned n = 1 + header.lengths[i] % kMaxSequenceSteps; n-- > 0 && step < kMaxSteps && !in.Done();) {
                Decoded d = Decode(in);
                ++step;
                if (d.op != kTogether) sequences[i].push_back(d);
            }
        const bool freeRunning = (header.a & 2) != 0;
        const bool explore = !freeRunning && count == 2 && (header.a & ProgramWriter::kExploreMode) != 0;
        const bool takesIn = explore && (header.a & ProgramWriter::kSystemThreadMode) != 0;
        const bool dpcs = takesIn && (header.a & ProgramWriter::kDpcMode) != 0;
        const unsigned oneIn = 1 + (header.a >> 4) % 8;
        Say("together: " + std::to_string(count) + " sequences, " +
            (freeRunning ? std::string("free running")
             : explore   ? "exploring, the second at the first's point " + std::to_string(header.schedule) +
                             (dpcs ? " (the first's points: the DPCs')" : takesIn ? " (the first's points: the system thread's)" : "")
                         : "schedule " + Hex(header.schedule) + ", one in " + std::to_string(oneIn)));
        Schedule schedule(count, header.schedule, freeRunning, oneIn, explore);
        if (takesIn) {
            schedule.TakeIn(dpcs ? "DPC: " : "system thread: ", dpcs);
            std::lock_guard lock(g_takingInMutex);
            g_takenInRole = dpcs ? kernel::ThreadRole::Dpc : kernel::ThreadRole::SystemThread;
            g_takingIn = &schedule;
        }
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back([this, &schedule, &sequences, i] { RunSequence(schedule, i, sequences[i]); });
        schedule.WaitAllLeft();
        if (takesIn) {
            std::unique_lock lock(g_takingInMutex);
            g_takingIn = nullptr;
            g_takenInLeft.wait(lock, [] { return g_takenInInside == 0; });
        }
        for (auto& t : threads) t.join();
        if (!cancelledAfterClose_.empty()) {
            Settle();
            CheckCancelledAfterClose(cancelledAfterClose_);
            cancelledAfterClose_.clear();
        }
        models_.clear();   // the order of the block's settings is the schedule's
        if (!freeRunning && schedule.RanFree()) Say("  (a sequence blocked: the block ran free from then on)");
        if (explore) {
            std::lock_guard lock(g_explorationMutex);
            g_exploration.ran = true;
            g_exploration.points = schedule.PointsOfFirst();
            g_exploration.accessPoints = schedule.AccessPoints();
            g_exploration.switchedAt = schedule.SwitchedAt();
            g_exploration.ranFree = schedule.RanFree();
            Say("  (the first sequence passed " + std::to_string(schedule.PointsOfFirst()) + " point(s)" +
                (schedule.SwitchedAt().empty() ? "" : "; the second ran at: " + schedule.SwitchedAt()) + ")");
        }
        Say("together: done");
    }

    void RunSequence(Schedule& schedule, unsigned index, const std::vector<Decoded>& steps)
    {
        t_schedule = &schedule;
        t_sequence = index;
        schedule.Enter(index);
        {
            std::unique_lock hold(lock_);
            t_inputHold = &hold;
            for (size_t i = 0; i < steps.size(); ++i) {
                if (failure_) break;
                Run(steps[i]);
                Check();
                if (schedule.Exploring() && i + 1 == steps.size()) break;   // exploring: the last step's end is the block's
                hold.unlock();
                schedule.Point(index, Schedule::Kind::StepEnd);
                hold.lock();
            }
            t_inputHold = nullptr;
        }
        // Exploring, what the second sequence set going (a start's interrupt and its DPC) is done
        // before the first goes on, unless it waits for a lock the first holds: then it follows
        // the first's release, as it would on a machine. With the DPCs as the first, the DPC
        // thread is parked at the first's point: its queue waits for the first's turn.
        if (schedule.Exploring() && index == 1 && !schedule.TakesInDpcs()) kernel::SettleInterruptsAndDpcs(kExploreSettleMs);
        t_schedule = nullptr;
        schedule.Leave(index);
    }

    void Say(const std::string& line)
    {
        static const bool live = std::getenv("VANQ_FUZZ_TRACE") != nullptr;   // each step on stderr as it runs
        const std::string text = t_schedule ? "[" + std::to_string(t_sequence) + "] " + line : line;
        if (live) std::fprintf(stderr, "fuzz: %s\n", text.c_str());
        if (trace_) *trace_ += text + "\n";
        if (g_recording && line.rfind("  -> ", 0) == 0) {
            std::lock_guard lock(g_explorationMutex);
            g_exploration.answers[t_schedule ? t_sequence : 2].push_back({lastStep_[t_schedule ? t_sequence : 2], line, {}, {}});
        } else if (g_recording && line.rfind("  ", 0) != 0) {
            lastStep_[t_schedule ? t_sequence : 2] = line;
        }
    }
    // The output block and the board writes of the answer just recorded.
    void AnswerDetail(const uint8_t* output, size_t length, std::vector<std::pair<uintptr_t, uint32_t>>&& writes)
    {
        if (!g_recording) return;
        std::lock_guard lock(g_explorationMutex);
        auto& answers = g_exploration.answers[t_schedule ? t_sequence : 2];
        if (answers.empty()) return;
        if (output != nullptr) answers.back().output.assign(output, output + std::min<size_t>(length, kKeptOutput));
        answers.back().writes = std::move(writes);
    }
    void Fail(const std::string& why)
    {
        if (!failure_) failure_ = why;
        Say("FAILED: " + why);
    }
    void Check()
    {
        if (auto v = g_violations.Take()) Fail(*v);
        CheckStorms();
    }
    // A storm the service routine claims is no violation of the checking mode (on real time it
    // may be a board that is merely busy); on virtual time no board gets busier while the
    // routine runs, so a line claimed pass after pass without going low is a fault here too.
    void CheckStorms()
    {
        for (size_t i = 0; i < m_.devices.size(); ++i) {
            hw::Board* board = m_.host->Device(m_.devices[i].index).board;
            if (board == nullptr) continue;
            const uint64_t storms = kernel::GetInterruptLineCounts(&board->Irq()).storms;
            uint64_t& seen = storms_[board];   // a board added during the input starts at 0
            if (storms > seen) Fail("interrupt storm on the line of device " + std::to_string(i) + ", claimed or not");
            seen = storms;
        }
    }
    void Settle()
    {
        if (!kernel::SettleInterruptsAndDpcs(kSettleMs)) Fail("the machine did not settle: interrupts or DPCs kept coming");
    }
    // Guards one step against hanging. In a concurrent block the step lets go of the input while
    // the driver serves it, unless it changes the machine's devices (holding).
    template <typename F>
    auto Step(const std::string& what, F f, bool holding = false)
    {
        Say(what);
        m_.watchdog.Begin(what);
        std::unique_lock<std::mutex>* const hold = holding ? nullptr : t_inputHold;
        struct End {
            Watchdog& w;
            std::unique_lock<std::mutex>* hold;
            ~End()
            {
                if (hold) hold->lock();
                w.End();
            }
        } end{m_.watchdog, hold};
        if (hold) hold->unlock();
        return f();
    }

    Proc* Process(uint8_t selector)
    {
        Proc& p = procs_[selector % kProcesses];
        if (p.process && !p.exited) return &p;
        const bool is32Bit = (selector & 4) != 0;
        // Another sequence may still be inside a call of the process that exited.
        if (p.process) retired_.push_back(std::move(p.process));
        p = Proc{};
        p.process = std::make_unique<host::UserProcess>(is32Bit, kFirstProcessId + processesMade_++);
        p.arena = static_cast<uint8_t*>(p.process->Alloc(kArenaBytes));
        p.readOnly = static_cast<uint8_t*>(p.process->Alloc(PageSize(), kernel::Protection::Read));
        p.noAccess = static_cast<uint8_t*>(p.process->Alloc(PageSize(), kernel::Protection::None));
        p.unmapped = static_cast<uint8_t*>(p.process->Alloc(PageSize()));
        p.process->Process().Free(p.unmapped);
        Say("process " + std::to_string(p.process->Id()) + (is32Bit ? " (32-bit)" : " (64-bit)"));
        return &p;
    }

    int DeviceOfLink(const std::u16string& link) const
    {
        for (size_t i = 0; i < m_.devices.size(); ++i)
            if (!link.empty() && m_.devices[i].link == link) return int(i);
        return -1;
    }

    void OpenDevice(uint8_t procSelector, uint8_t how, uint8_t which)
    {
        if (opens_.size() >= kMaxHandles) return;
        Proc* p = Process(procSelector);
        std::u16string link;
        std::string what;
        switch (how % kOpenHowCount) {
        case kByInterface: {
            const auto links = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
            what = "open interface " + std::to_string(which);
            if (which < links.size()) link = links[which];
            break;
        }
        case kByDevice:
            what = "open device " + std::to_string(which % m_.devices.size());
            link = m_.devices[which % m_.devices.size()].link;
            break;
        default: {
            std::u16string name = u"RYN999";
            if (which != 0xFF && !m_.names.empty()) name = m_.names[which % m_.names.size()];
            what = "open " + host::ToUtf8(name);
            const auto known = m_.links.find(name);
            link = known != m_.links.end() ? known->second : m_.links[name] = host::SymbolicLinkOf(name);
            break;
        }
        }
        if (link.empty()) {
            Say(what + ": no such device");
            return;
        }
        kernel::DeviceHandle handle = nullptr;
        host::UserProcess* const opener = p->process.get();   // the slot may hold another once the open returns
        // Until its handle is among the opens, a removal of the device must not begin: it would
        // not close that handle, and the second driver's removal waits for every handle.
        const int device = DeviceOfLink(link);
        if (device >= 0) ++opening_[size_t(device)];
        const NTSTATUS status = Step(what + " from " + std::to_string(p->process->Id()),
                                     [&] { return opener->Open(link, &handle); });
        Say("  -> " + Hex(ULONG(status)));
        if (NT_SUCCESS(status))
            opens_.push_back(Open{unsigned(p - procs_), handle, device, true, opener});
        if (device >= 0) {
            --opening_[size_t(device)];
            hw::Clock::Notify();
        }
    }

    static ULONG Length(uint8_t selector, ULONG block)
    {
        ULONG length;
        switch (selector % 16) {
        case 0: case 1: case 2: case 3: case 4: length = block; break;
        case 5: length = 0; break;
        case 6: length = block ? block - 1 : 0; break;
        case 7: length = block + 1; break;
        case 8: length = block + 8; break;
        case 9: length = block * 2; break;
        case 10: length = 1; break;
        case 11: length = 4; break;
        case 12: length = block / 2; break;
        case 13: length = 4096; break;
        case 14: length = 65536; break;
        default: length = ULONG(selector >> 4) * 8; break;
        }
        return std::min(length, kMaxBuffer);
    }

    const Code* FindCode(ULONG code) const
    {
        for (const auto& table : codes_)
            if (const Code* c = FindIn(table, code)) return c;
        return nullptr;
    }

    static const Code* FindIn(const std::vector<Code>& table, ULONG code)
    {
        for (const Code& c : table)
            if (c.code == code) return &c;
        return nullptr;
    }

    // A buffer of the process of Length bytes placed as the buffers byte says.
    uint8_t* Place(Proc& p, ULONG length, uint8_t buffers)
    {
        const unsigned placement = buffers & 3;
        const size_t skew = (placement & 2) ? 1 + ((buffers >> 6) & 3) : 0;
        if (placement & 1) p.process->Alloc(PageSize(), kernel::Protection::None);   // usually lands just above
        const size_t rounded = (length + skew + PageSize() - 1) / PageSize() * PageSize() + (placement & 1 ? 0 : PageSize());
        auto* base = static_cast<uint8_t*>(p.process->Alloc(std::max<size_t>(rounded, PageSize())));
        if (base == nullptr) return nullptr;
        if (placement & 1) return base + std::max<size_t>(rounded, PageSize()) - length - skew;
        return base + skew;
    }

    uint64_t Address(Proc& p, uint8_t kind, uint32_t value)
    {
        switch (kind % kAddressCount) {
        case kNullAddress: return 0;
        case kValid: return uint64_t(reinterpret_cast<uintptr_t>(p.arena)) + ((value >> 8) % (kArenaBytes / 2) & ~7u);
        case kPageEnd: return uint64_t(reinterpret_cast<uintptr_t>(p.arena)) + kArenaBytes - ((value >> 8) & 15);
        case kMisaligned: return uint64_t(reinterpret_cast<uintptr_t>(p.arena)) + 1 + ((value >> 8) & 2);
        case kReadOnly: return uint64_t(reinterpret_cast<uintptr_t>(p.readOnly));
        case kNoAccess: return uint64_t(reinterpret_cast<uintptr_t>(p.noAccess));
        case kUnmapped: return uint64_t(reinterpret_cast<uintptr_t>(p.unmapped));
        default: return p.process->Is32Bit() ? 0x7FFF0000u + (value >> 8 & 0xFFFF) : 0xFFFF800000000000ull;
        }
    }

    void Control(const ControlArgs& args)
    {
        const uint8_t flags = args.flags;
        const uint8_t handleSelector = args.handle;
        const uint16_t codeSelector = args.code;
        const uint8_t inSelector = args.in;
        const uint8_t outSelector = args.out;
        const uint8_t buffers = args.buffers;
        const auto& edits = args.edits;
        const unsigned editCount = args.editCount;

        if (opens_.empty() || requests_.size() >= kMaxRequests) return;
        const unsigned openIndex = handleSelector % opens_.size();
        const Open& o = opens_[openIndex];
        Proc& p = procs_[o.proc];
        if (!o.open || p.exited || p.process.get() != o.owner) return;   // a handle of its own process only
        const bool is32Bit = p.process->Is32Bit();

        // The code and the block it carries.
        ULONG code;
        ULONG block;
        bool pends;
        ULONG idOffset = kNoIdField;
        const unsigned source = codeSelector >> 14;
        const std::vector<Code>& table = codes_[source == 2 ? 1 : 0];
        if (source < 3 && !table.empty()) {
            const Code& row = table[(codeSelector & 0x3FFF) % table.size()];
            code = row.code;
            block = row.block[is32Bit ? 1 : 0];
            pends = row.pends;
            idOffset = row.idOffset[is32Bit ? 1 : 0];
        } else {
            code = CTL_CODE(0x22, codeSelector & 0xFFF, (flags >> 4) & 3, (flags >> 6) & 3);
            const Code* known = FindCode(code);
            constexpr ULONG kRandomBlocks[] = {0, 16, 48, 136};
            block = known ? known->block[is32Bit ? 1 : 0] : kRandomBlocks[(codeSelector >> 12) & 3];
            pends = known ? known->pends : false;
            if (known) idOffset = known->idOffset[is32Bit ? 1 : 0];
        }
        const bool overlapped = (flags & 1) || pends;   // a call that may pend never blocks the fuzzing thread
        const ULONG inLength = Length(inSelector, block);
        const ULONG outLength = (outSelector & 0x80) ? inLength : Length(outSelector, block);

        const bool separate = (buffers & 4) != 0;
        const unsigned special = (buffers >> 3) & 7;
        uint8_t* input = Place(p, separate ? inLength : std::max(inLength, outLength), buffers);
        uint8_t* output = separate ? Place(p, outLength, buffers) : input;
        if (input == nullptr || output == nullptr) return;

        // The block's fields.
        const auto write = [&](size_t offset, uint64_t value, size_t width) {
            if (offset + width <= inLength) std::memcpy(input + offset, &value, width);
        };
        for (unsigned i = 0; i < editCount && block != 0; ++i) {
            const ControlArgs::Edit& e = edits[i];
            const size_t offset = e.offset % block;
            switch (e.kind % kEditCount) {
            case kBoundary32: write(offset & ~3u, kBoundaries[e.value % std::size(kBoundaries)], 4); break;
            case kBoundary16: write(offset & ~1u, kBoundaries[e.value % std::size(kBoundaries)], 2); break;
            case kByte: write(offset, e.value & 0xFF, 1); break;
            case kRaw32: write(offset & ~3u, e.value, 4); break;
            case kOwnId: write(offset & ~3u, p.process->Id(), 4); break;
            case kOwnIdField:
                if (idOffset != kNoIdField) write(idOffset, p.process->Id(), 4);
                break;
            case kOtherId: {
                const Proc& other = procs_[(o.proc + 1) % kProcesses];
                write(offset & ~3u, other.process ? other.process->Id() : kAbsentProcessId, 4);
                break;
            }
            case kAddress:   // packed blocks put some 64-bit addresses on a 4-byte boundary
                write(offset & ~3u, Address(p, uint8_t(e.value), e.value), is32Bit ? 4 : 8);
                break;
            case kBoundary64: write(offset & ~7u, kBoundaries64[e.value % std::size(kBoundaries64)], 8); break;
            default: break;
            }
        }
        UnitWatch* const watch = o.device >= 0 ? &watch_[size_t(o.device)] : nullptr;
        if (watch) NoteRequest(*watch, SecondDriver(size_t(o.device)), code, is32Bit, special == 4 ? nullptr : input, inLength);
        // The settings model judges what it can order: requests outside concurrent blocks, with
        // whole blocks both ways, on a class-B board, in an input that injects no faults. Whole is
        // the first driver's block for the code: a row of the other table may carry the same code
        // with a shorter block, and the driver reads its own length from the longer buffer.
        std::vector<uint8_t> sent;
        const Code* own = FindIn(codes_[0], code);
        const ULONG judgedBlock = own ? own->block[is32Bit ? 1 : 0] : 0;
        const bool judged = watch && !overlapped && !faulted_ && t_schedule == nullptr && judgedBlock != 0 &&
                            inLength >= judgedBlock && outLength >= judgedBlock && special == 0 && SettingsModel::Judges(code) &&
                            BoardB(size_t(o.device));
        if (judged) sent.assign(input, input + judgedBlock);
        // A request of a judged code the model does not see (its block short, sent overlapped or
        // in a concurrent block) may still change what it remembers.
        if (!judged && o.device >= 0 && SettingsModel::Judges(code)) models_.erase(size_t(o.device));
        if (o.device >= 0 && (code == IOCTL_DEV_RESET_DEVICE || code == IOCTL_DEV_CLOSE)) models_.erase(size_t(o.device));
        const bool aoStart = code == IOCTL_AO_START || code == IOCTL_AO_SINGLE || code == IOCTL_AO_MULTI;
        const unsigned aoStartsBefore = watch ? watch->aoStarts : 0;
        const bool aoStartsSettled = watch && watch->aoStartsUnderway == 0;
        if (watch && aoStart) ++watch->aoStartsUnderway;

        const void* inputArgument = input;
        void* outputArgument = output;
        switch (special) {
        case 4: inputArgument = nullptr; break;
        case 5: outputArgument = nullptr; break;
        case 6: p.process->Process().Protect(input, kernel::Protection::None); break;
        case 7: p.process->Process().Protect(output, kernel::Protection::Read); break;
        default: break;
        }

        const std::string what = std::string(overlapped ? "control async " : "control ") + Hex(code) + " in " +
                                 std::to_string(inLength) + " out " + std::to_string(outLength) + " buffers " +
                                 Hex(buffers) + " on open " + std::to_string(openIndex);
        if (!overlapped) {
            ULONG_PTR returned = 0;
            std::vector<std::pair<uintptr_t, uint32_t>> writes;
            t_writes = g_recording ? &writes : nullptr;
            const NTSTATUS status = Step(what, [&] {
                return p.process->Control(o.handle, code, inputArgument, inLength, outputArgument, outLength, &returned);
            });
            t_writes = nullptr;
            Say("  -> " + Hex(ULONG(status)) + " bytes " + std::to_string(returned));
            AnswerDetail(outputArgument != nullptr && special != 7 ? output : nullptr, std::min<ULONG_PTR>(returned, outLength), std::move(writes));
            if (watch && aoStart) --watch->aoStartsUnderway;
            if (judged && NT_SUCCESS(status) && returned >= judgedBlock)
                if (const hw::BoardBModel* board = BoardB(size_t(o.device)))
                    if (auto wrong = models_[size_t(o.device)].Judge(code, is32Bit, sent.data(), output, ReportedCounterChannels(*board)))
                        Fail(*wrong + " (device " + std::to_string(o.device) + ")");
            const size_t statusAt = BLOCK_AT(AO_REQUEST, status, is32Bit);
            if (watch && code == IOCTL_AO_STOP && NT_SUCCESS(status) && outputArgument != nullptr && statusAt + 4 <= outLength &&
                aoStartsSettled && watch->aoStarts == aoStartsBefore) {
                ULONG replied;
                std::memcpy(&replied, output + statusAt, sizeof replied);
                const hw::BoardBModel* board = BoardB(size_t(o.device));
                if (replied == 0 && board != nullptr)
                    watch->aoStop = UnitWatch::AoStop{board->AoOutputs(), board->AoRunning(), aoStartsBefore};
            }
            if (returned > outLength)
                Fail("request " + Hex(code) + " returned " + std::to_string(returned) + " bytes into an output of " +
                     std::to_string(outLength));
            return;
        }
        std::vector<std::pair<uintptr_t, uint32_t>> writes;
        t_writes = g_recording ? &writes : nullptr;
        auto request = Step(what, [&] {
            return p.process->ControlAsync(o.handle, code, inputArgument, inLength, outputArgument, outLength);
        });
        t_writes = nullptr;
        if (watch && aoStart) --watch->aoStartsUnderway;   // what it starts, it starts in its dispatch
        if (!request) return;
        // Whether it ended at once is the interleaving's: its end is an answer of the input's end.
        Say("  -> request " + std::to_string(requests_.size()) +
            (g_recording ? std::string() : request->IsComplete() ? " complete " + Hex(ULONG(request->Status())) : " pending"));
        AnswerDetail(nullptr, 0, std::move(writes));
        requests_.push_back(Request{std::move(request), openIndex, code, outLength, t_schedule ? t_sequence : 2});
    }

    void Cancel(uint8_t selector)
    {
        if (requests_.empty()) return;
        Request& r = requests_[selector % requests_.size()];
        Step("cancel request " + std::to_string(selector % requests_.size()), [&] { return r.overlapped->Cancel(); });
    }

    void CancelIo(uint8_t selector)
    {
        if (opens_.empty()) return;
        Open& o = opens_[selector % opens_.size()];
        if (!o.open) return;
        Step("cancel I/O of open " + std::to_string(selector % opens_.size()),
             [&] { o.owner->CancelIo(o.handle); });
    }

    // Bit 7: the caller cancels what it still had pending on the handle, which must then end.
    void Close(uint8_t selector)
    {
        if (opens_.empty()) return;
        const unsigned index = selector % opens_.size();
        Open& o = opens_[index];
        if (!o.open) return;
        o.open = false;   // before the call: another sequence may close it too
        models_.clear();   // a last close frees the board object and its settings
        Step("close open " + std::to_string(index), [&] { return o.owner->Close(o.handle); });
        if (!(selector & 0x80)) return;
        std::vector<size_t> left;
        for (size_t i = 0; i < requests_.size(); ++i)
            if (requests_[i].open == index && !requests_[i].overlapped->IsComplete()) {
                Step("cancel request " + std::to_string(i) + " of the closed handle",
                     [&] { return requests_[i].overlapped->Cancel(); });
                left.push_back(i);
            }
        // In a concurrent block another sequence may be inside a cancel of the same request,
        // waiting for its turn before its cancel routine completes it: judged once the block ends.
        if (t_schedule != nullptr) {
            cancelledAfterClose_.insert(cancelledAfterClose_.end(), left.begin(), left.end());
            return;
        }
        Settle();
        CheckCancelledAfterClose(left);
    }

    void CheckCancelledAfterClose(const std::vector<size_t>& cancelled)
    {
        for (size_t i : cancelled)
            if (!requests_[i].overlapped->IsComplete())
                Fail("request " + std::to_string(i) + " (" + Hex(requests_[i].code) +
                     ") still pending after its handle closed and it was cancelled");
    }

    void ExitProcess(uint8_t selector)
    {
        Proc& p = procs_[selector % kProcesses];
        if (!p.process || p.exited) return;
        p.exited = true;
        models_.clear();
        // Held apart from the slot: during the exit another sequence may put a new process there
        // and open with it, and those handles stay open.
        host::UserProcess* const gone = p.process.get();
        const size_t left = Step("exit process " + std::to_string(gone->Id()), [&] { return gone->Exit(); });
        for (auto& o : opens_)
            if (o.owner == gone) o.open = false;
        if (left) Fail(std::to_string(left) + " request(s) still pending after process " + std::to_string(gone->Id()) + " exited");
    }

    void ExitThread(uint8_t selector)
    {
        Proc& p = procs_[selector % kProcesses];
        if (!p.process || p.exited) return;
        const size_t left = Step("thread of process " + std::to_string(p.process->Id()) + " exits",
                                 [&] { return p.process->ExitThread(); });
        if (left) Fail(std::to_string(left) + " request(s) still pending after their thread exited");
    }

    void Pnp(uint8_t deviceSelector, uint8_t what)
    {
        const size_t slotIndex = deviceSelector % m_.devices.size();
        DeviceSlot& slot = m_.devices[slotIndex];
        const std::string name = "device " + std::to_string(slotIndex);
        m_.links.clear();
        host::Host& h = *m_.host;
        NTSTATUS status = STATUS_SUCCESS;
        watch_[slotIndex].changed = true;
        models_.clear();
        constexpr bool kHolding = true;   // the machine's devices change: no other sequence reads them meanwhile
        switch (what % kPnpCount) {
        case kSurpriseRemove:
            status = Step("surprise removal of " + name, [&] { return h.SurpriseRemove(slot.index); }, kHolding);
            break;
        case kRemove:
            // As on a machine where the user removes a device: the programs hear of it and close
            // their handles first (what they left pending stays so), then removal follows. A
            // driver may wait in its removal for handles still open.
            // An open of another sequence still with the driver is let finish first (it needs the
            // input to enter its handle), and closed in turn.
            for (;;) {
                for (size_t i = 0; i < opens_.size(); ++i)
                    if (opens_[i].open && opens_[i].device == int(slotIndex)) {
                        opens_[i].open = false;
                        Step("close open " + std::to_string(i) + " for the removal", [&] { return opens_[i].owner->Close(opens_[i].handle); });
                    }
                if (opening_[slotIndex] == 0 || t_inputHold == nullptr) break;
                t_inputHold->unlock();
                hw::Clock::WaitUntil(hw::Clock::kForever, [this, slotIndex] { return opening_[slotIndex] == 0; });
                t_inputHold->lock();
            }
            status = Step("removal of " + name, [&] { return h.Remove(slot.index); }, kHolding);
            break;
        case kStop: status = Step("stop of " + name, [&] { return h.Stop(slot.index); }, kHolding); break;
        case kStart: status = Step("start of " + name, [&] { return h.Start(slot.index); }, kHolding); break;
        case kSuspend:
        case kHibernate: {
            const SYSTEM_POWER_STATE state = what % kPnpCount == kSuspend ? PowerSystemSleeping3 : PowerSystemHibernate;
            status = Step("suspend of " + name, [&] { return h.Suspend(slot.index, state); }, kHolding);
            slot.powerChanged = true;
            break;
        }
        default:
            status = Step("resume of " + name, [&] { return h.Resume(slot.index); }, kHolding);
            slot.powerChanged = true;
            break;
        }
        Say("  -> " + Hex(ULONG(status)) + ", " + host::DeviceStateName(h.Device(slot.index).state));
        if (h.Device(slot.index).state != host::DeviceState::Removed) return;
        Settle();
        for (size_t i = 0; i < requests_.size(); ++i)
            if (opens_[requests_[i].open].device == int(slotIndex) && !requests_[i].overlapped->IsComplete())
                Fail("request " + std::to_string(i) + " (" + Hex(requests_[i].code) + ") still pending after its device was removed");
    }

    void Fault(uint8_t kind, uint8_t count)
    {
        constexpr kernel::Fault kFaults[] = {kernel::Fault::PoolAllocation, kernel::Fault::InterruptConnection,
                                             kernel::Fault::RegistryWrite,   kernel::Fault::RegistryOpen,
                                             kernel::Fault::PciConfigAccess, kernel::Fault::IrpAllocation,
                                             kernel::Fault::ThreadCreation,  kernel::Fault::IoSpaceMapping,
                                             kernel::Fault::DmaAdapter,      kernel::Fault::CommonBuffer};
        const kernel::Fault fault = kFaults[kind % std::size(kFaults)];
        faulted_ = true;
        Say("fault " + std::to_string(kind % std::size(kFaults)) + " x" + std::to_string(1 + count % 4));
        kernel::FailNext(fault, 1 + count % 4);
    }

    void Time(uint8_t selector)
    {
        if (selector >= kBoardInputSelectors) {
            BoardInput(selector);
            return;
        }
        if (selector >= kBoardSourceSelectors) {
            BoardSource(selector);
            return;
        }
        Pass(kTimeSteps[selector % std::size(kTimeSteps)]);
        CheckInformation();
    }

    // A class-A board's trigger input (bit 0 clear) or error-stop input (set) fires: bits 1-3
    // choose the board among the class-A boards on the bus, in device order.
    void BoardInput(uint8_t selector)
    {
        std::vector<hw::BoardAModel*> boards;
        for (const DeviceSlot& slot : m_.devices) {
            const host::HostedDevice& device = m_.host->Device(slot.index);
            if (device.state == host::DeviceState::SurpriseRemoved || device.state == host::DeviceState::Removed) continue;
            if (auto* board = dynamic_cast<hw::BoardAModel*>(device.board)) boards.push_back(board);
        }
        if (boards.empty()) return;
        const size_t which = size_t(selector >> 1 & 7) % boards.size();
        const bool errorStop = (selector & 1) != 0;
        hw::BoardAModel* board = boards[which];
        Step(std::string(errorStop ? "error stop" : "trigger") + " input of class-A board " + std::to_string(which), [&] {
            if (errorStop) board->FireErrorStop();
            else board->FireTrigger();
        });
        Settle();
        CheckInformation();
    }

    // An analog-input source of a PCI Express board latches (when the unit's mask lets it
    // through) and the line follows.
    void BoardSource(uint8_t selector)
    {
        std::vector<hw::PcieBoard*> boards;
        for (const DeviceSlot& slot : m_.devices) {
            const host::HostedDevice& device = m_.host->Device(slot.index);
            if (device.state == host::DeviceState::SurpriseRemoved || device.state == host::DeviceState::Removed) continue;
            if (auto* board = dynamic_cast<hw::PcieBoard*>(device.board)) boards.push_back(board);
        }
        if (boards.empty()) return;
        hw::PcieBoard* board = (selector & 0x8) != 0 ? boards.back() : boards.front();
        const uint32_t source = kAiSources[selector & 7];
        Step("analog-input source " + Hex(source) + " of the " + ((selector & 0x8) != 0 ? "last" : "first") + " PCI Express board",
             [&] { (void)board->Interrupt(hw::CommandBlock::Unit::Ai, source); });
        Settle();
        CheckInformation();
    }

    // Virtual time moves on. In slices, the boards catching up after each: a board interrupts
    // as its FIFO fills, not once for a whole step's samples.
    void Pass(uint64_t ns)
    {
        const std::vector<hw::PacedBoard*> boards = BoardsOnTheBus();
        const auto service = [&] {
            for (hw::PacedBoard* board : boards) board->Service();
        };
        Step("time +" + std::to_string(ns) + " ns", [&] {
            const uint64_t slice = std::max(ns / kTimeSlices, kShortestSliceNs);
            for (uint64_t done = 0; done < ns; done += slice) {
                hw::Clock::Advance(std::min(slice, ns - done));
                service();
                kernel::SettleInterruptsAndDpcs(kSettleMs);
                if (t_schedule) t_schedule->Tick();
            }
            service();
        });
        Settle();
    }

    // A board model samples, puts out and counts only when asked to catch up with the
    // clock (by a register access or here), as a real board would by itself: its runs then
    // interrupt on the time the input gave them. A board that has left the bus runs nothing.
    // (Read while the input is held; a sequence that removes one of them meanwhile leaves the
    // host's board in place until the machine shuts down.)
    std::vector<hw::PacedBoard*> BoardsOnTheBus() const
    {
        std::vector<hw::PacedBoard*> boards;
        for (const DeviceSlot& slot : m_.devices) {
            const host::HostedDevice& device = m_.host->Device(slot.index);
            if (device.state == host::DeviceState::SurpriseRemoved || device.state == host::DeviceState::Removed) continue;
            if (auto* board = dynamic_cast<hw::PacedBoard*>(device.board)) boards.push_back(board);
        }
        return boards;
    }

    void CheckInformation()
    {
        for (size_t i = 0; i < requests_.size(); ++i) {
            Request& r = requests_[i];
            if (r.overlapped->IsComplete() && r.overlapped->Information() > r.outLength)
                Fail("request " + std::to_string(i) + " (" + Hex(r.code) + ") completed with " +
                     std::to_string(r.overlapped->Information()) + " bytes into an output of " + std::to_string(r.outLength));
        }
    }

    // Every process exits; nothing may stay pending after that. Before they go, no unit may run
    // that a stop ended or that no start request started; after, each unit stopped during the
    // input must start again.
    void Finish()
    {
        Settle();
        CheckUnitsAfterStops();
        if (!failure_) ProbeRestarts();
        for (auto& p : procs_) {
            if (!p.process || p.exited) continue;
            const size_t left = Step("exit process " + std::to_string(p.process->Id()) + " at the end",
                                     [&] { return p.process->Exit(); });
            p.exited = true;
            if (left) Fail(std::to_string(left) + " request(s) still pending after process " + std::to_string(p.process->Id()) + " exited");
        }
        Settle();
        for (size_t i = 0; i < requests_.size(); ++i)
            if (!requests_[i].overlapped->IsComplete())
                Fail("request " + std::to_string(i) + " (" + Hex(requests_[i].code) + ") still pending after its process exited");
        if (g_recording) {
            std::lock_guard lock(g_explorationMutex);
            for (size_t i = 0; i < requests_.size(); ++i) {
                const Request& r = requests_[i];
                g_exploration.answers[r.sequence].push_back(
                    {"request " + std::to_string(i) + " (" + Hex(r.code) + ")",
                     "ended " +
                         (r.overlapped->IsComplete() ? Hex(ULONG(r.overlapped->Status())) + " bytes " + std::to_string(r.overlapped->Information()) : "never"),
                     {}, {}});
            }
        }
        CheckInformation();
        Check();
    }

    hw::BoardBModel* BoardB(size_t slotIndex) const
    {
        const host::HostedDevice& device = m_.host->Device(m_.devices[slotIndex].index);
        if (device.state != host::DeviceState::Started) return nullptr;
        return dynamic_cast<hw::BoardBModel*>(device.board);
    }

    bool SecondDriver(size_t slotIndex) const
    {
        return m_.host->Device(m_.devices[slotIndex].index).listed.driver == "vanq2.sys";
    }

    // Before a request goes to a device: what it may start or stop there.
    void NoteRequest(UnitWatch& w, bool second, ULONG code, bool is32Bit, const uint8_t* input, ULONG inLength)
    {
        if (second) {   // the second driver's codes are its own (its stops only, so far)
            w.aiStopSent |= code == IOCTL2_AI_STOP;
            w.aoStopSent |= code == IOCTL2_AO_STOP;
            return;
        }
        // A start names its channel; a block too short for it is read as zeros, as a short copy would leave it.
        const auto arm = [&](size_t at) {
            uint16_t channel = 0;
            if (input != nullptr && at + sizeof channel <= inLength) std::memcpy(&channel, input + at, sizeof channel);
            if (channel < 32) w.armed |= 1u << channel;
        };
        switch (code) {
        case IOCTL_DEV_GET_MODEL_INFO: w.modelInfoSent = true; break;
        case IOCTL_AI_STOP: w.aiStopSent = true; break;
        case IOCTL_AO_STOP: w.aoStopSent = true; break;
        case IOCTL_AO_START:
        case IOCTL_AO_SINGLE:
        case IOCTL_AO_MULTI: ++w.aoStarts; break;
        case IOCTL_CNT_START: arm(BLOCK_AT(CNT_REQUEST, channel, is32Bit)); break;
        case IOCTL_TM_START_TIMER:
        case IOCTL_TM_START_COUNT:
        case IOCTL_TM_WAIT: arm(BLOCK_AT(TM_REQUEST, channel, is32Bit)); break;
        default: break;
        }
    }

    // No unit outputs after a stop with no start since; no counter channel counts that no start
    // request named (or that counted already when the input began).
    void CheckUnitsAfterStops()
    {
        for (const auto& [slotIndex, w] : watch_) {
            const hw::BoardBModel* board = BoardB(slotIndex);
            if (w.changed || board == nullptr) continue;
            const std::string device = "device " + std::to_string(slotIndex);
            // Two ways: the stop left the output going, or something started it again after it.
            if (w.aoStop && w.aoStop->startsBefore == w.aoStarts && w.aoStop->running)
                Fail("a stop of the analog output of " + device + " answered 0 and left it running" +
                     (aoRunningBefore_.count(slotIndex) ? " (it ran when the input began)" : ""));
            else if (w.aoStop && w.aoStop->startsBefore == w.aoStarts && (board->AoRunning() || board->AoOutputs() != w.aoStop->outputs))
                Fail("the analog output of " + device + " started again after its stop, with no start request since: " +
                     std::to_string(board->AoOutputs() - w.aoStop->outputs) + " sample(s) put out" +
                     (board->AoRunning() ? ", still running" : ""));
            const auto before = countingBefore_.find(slotIndex);
            const uint32_t unexplained = CountingChannels(*board) & ~w.armed & ~(before != countingBefore_.end() ? before->second : 0);
            if (unexplained)
                Fail("counter channel(s) of " + device + " count though no start request named them (mask " + Hex(unexplained) + ")");
        }
    }

    // After a stop, the next start of the unit succeeds: on each class-B device and each device
    // of the second driver whose analog input or output the input stopped, one of the input's own
    // opens of it stops the unit, gives the board time to end the run and starts it again (before
    // the processes go: the last close frees the driver's state of the units). A start that finds
    // the unit still busy after a stop that answered 0 fails the input; a start that succeeds is
    // stopped again.
    void ProbeRestarts()
    {
        for (const auto& [slotIndex, w] : watch_) {
            const bool second = SecondDriver(slotIndex);
            const bool started = m_.host->Device(m_.devices[slotIndex].index).state == host::DeviceState::Started;
            // A first-driver device whose power changed answers its powered-down state until a
            // reset; the second driver's units must start again after a resume as well.
            if (w.changed || (!second && m_.devices[slotIndex].powerChanged) || !(w.aiStopSent || w.aoStopSent) ||
                (second ? !started : BoardB(slotIndex) == nullptr))
                continue;
            const auto open = std::find_if(opens_.begin(), opens_.end(), [&, slot = slotIndex](const Open& o) {
                return o.open && o.device == int(slot) && !procs_[o.proc].exited;
            });
            if (open == opens_.end()) continue;
            host::UserProcess& process = *procs_[open->proc].process;
            const std::string device = "device " + std::to_string(slotIndex);
            const kernel::DeviceHandle handle = open->handle;
            if (second) {
                // Its stop blocks hold the status alone, the AI start's after a word it leaves unused.
                const auto ask2 = [&](ULONG code) {
                    return AskStatus(process, handle, code, code == IOCTL2_AI_START ? 8 : 4, code == IOCTL2_AI_START ? 4 : 0);
                };
                // The stop leaves the running bits to the unit's end interrupt; a unit stop that
                // masks every source of the unit (a release, a close, a suspend) ends the run
                // itself. Busy after a stop is never meant.
                if (w.aiStopSent) ProbeUnit(ask2, IOCTL2_AI_STOP, IOCTL2_AI_START, "the analog-input unit of " + device);
                if (w.aoStopSent) ProbeUnit(ask2, IOCTL2_AO_STOP, IOCTL2_AO_START, "the analog-output unit of " + device);
                continue;
            }
            if (w.aiStopSent)
                ProbeUnit([&](ULONG code) { return Ask<AI_REQUEST, AI_REQUEST32>(process, handle, code); }, IOCTL_AI_STOP,
                          IOCTL_AI_START, "the analog-input unit of " + device);
            if (w.aoStopSent)
                ProbeUnit([&](ULONG code) { return Ask<AO_REQUEST, AO_REQUEST32>(process, handle, code); }, IOCTL_AO_STOP,
                          IOCTL_AO_START, "the analog-output unit of " + device);
        }
    }

    // ask(code): the block's status of a request of the probe, or nothing when it failed on its way.
    template <class AskFn>
    void ProbeUnit(const AskFn& ask, ULONG stop, ULONG start, const std::string& unit)
    {
        if (ask(stop) != 0) return;
        Pass(kTimeSteps[kProbeTimeStep]);
        const std::optional<ULONG> started = ask(start);
        if (started == kBusyStatus) {
            Fail("the unit stays busy after a stop: the next start of " + unit + " answers 20002");
        } else if (started == 0) {
            ask(stop);
            Pass(kTimeSteps[kProbeTimeStep]);
        }
    }

    // A request of the probe whose block (the same for both layouts) names no caller.
    std::optional<ULONG> AskStatus(host::UserProcess& process, kernel::DeviceHandle handle, ULONG code, ULONG size, ULONG statusAt)
    {
        auto* block = static_cast<uint8_t*>(process.Alloc(size));
        if (block == nullptr) return std::nullopt;
        std::memset(block, 0, size);
        const NTSTATUS status = Step("probe: control " + Hex(code), [&] { return process.Control(handle, code, block, size, block, size); });
        ULONG replied = 0;
        std::memcpy(&replied, block + statusAt, sizeof replied);
        Say("  -> " + Hex(ULONG(status)) + " status " + std::to_string(replied));
        if (!NT_SUCCESS(status)) return std::nullopt;
        return replied;
    }

    // A request of the probe in the caller's layout, its block naming the caller: the block's
    // status, or nothing when the request failed on its way.
    template <class Block, class Block32>
    std::optional<ULONG> Ask(host::UserProcess& process, kernel::DeviceHandle handle, ULONG code)
    {
        return process.Is32Bit() ? AskIn<Block32>(process, handle, code) : AskIn<Block>(process, handle, code);
    }
    template <class Block>
    std::optional<ULONG> AskIn(host::UserProcess& process, kernel::DeviceHandle handle, ULONG code)
    {
        auto* block = static_cast<Block*>(process.Alloc(sizeof(Block)));
        if (block == nullptr) return std::nullopt;
        block->processId = process.Id();
        const NTSTATUS status = Step("probe: control " + Hex(code), [&] {
            return process.Control(handle, code, block, sizeof(Block), block, sizeof(Block));
        });
        Say("  -> " + Hex(ULONG(status)) + " status " + std::to_string(block->status));
        if (!NT_SUCCESS(status)) return std::nullopt;
        return block->status;
    }

    Machine::State& m_;
    const std::vector<Code> (&codes_)[2];
    std::string* trace_;
    std::optional<std::string> failure_;
    Proc procs_[kProcesses];
    ULONG processesMade_ = 0;
    std::vector<Open> opens_;
    std::vector<Request> requests_;
    std::map<const hw::Board*, uint64_t> storms_;   // storms on each board's line so far
    std::map<size_t, UnitWatch> watch_;               // by device slot: what the input did to its units
    std::map<size_t, uint32_t> countingBefore_;       // by device slot: counter channels counting at the start
    std::set<size_t> aoRunningBefore_;                // device slots whose analog output ran at the start
    std::vector<std::unique_ptr<host::UserProcess>> retired_;   // exited processes another sequence may still call
    std::map<size_t, SettingsModel> models_;          // by device slot
    bool faulted_ = false;                            // the input injected faults: settings may fail anywhere
    std::mutex lock_;                                 // held by the sequence running its bookkeeping
    std::vector<std::atomic<unsigned>> opening_;      // by device slot: opens with the driver, not yet among opens_
    std::vector<size_t> cancelledAfterClose_;         // requests a block's close cancelled, judged at its end
    std::string lastStep_[3];                         // the step each sequence (2: outside a block) traced last
};

std::vector<host::DeviceSpec> MachineDevices(const ExtraDevices& extra)
{
    std::vector<host::DeviceSpec> devices = host::DefaultDeviceList();
    for (auto& d : host::LoadDeviceList(VANQ_CLASSB_EXAMPLE_LIST)) devices.push_back(std::move(d));
    for (auto& d : host::ParseDeviceList(kSecondDriverBoards, "second driver's boards")) devices.push_back(std::move(d));
    // After the boards above, so that the device numbers of inputs kept earlier name the same
    // devices. The class-A list names the demo device the default list already holds, and lines
    // the boards above use: each board here takes the next line nobody uses (a board has a line
    // of its own).
    const auto lineUsed = [&](ULONG vector) {
        return std::any_of(devices.begin(), devices.end(), [&](const host::DeviceSpec& e) { return e.interrupt && e.interrupt->vector == vector; });
    };
    ULONG freeLine = 13;
    for (auto& d : host::LoadDeviceList(VANQ_CLASSA_EXAMPLE_LIST)) {
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const host::DeviceSpec& e) { return e.hardwareId == d.hardwareId; });
        if (listed) continue;
        if (d.interrupt && lineUsed(d.interrupt->vector)) {
            while (lineUsed(freeLine)) ++freeLine;
            d.interrupt->level = d.interrupt->vector = freeLine;
        }
        devices.push_back(std::move(d));
    }
    for (auto& d : host::ParseDeviceList(kCounterModuleBoard, "counter-module board")) devices.push_back(std::move(d));
    for (auto& d : host::ParseDeviceList(kGainBoard, "gain board")) {
        while (lineUsed(d.interrupt->vector)) d.interrupt->level = ++d.interrupt->vector;
        devices.push_back(std::move(d));
    }
    for (auto& d : host::ParseDeviceList(kPacketModeBoard, "packet-mode board")) {
        while (lineUsed(d.interrupt->vector)) d.interrupt->level = ++d.interrupt->vector;
        devices.push_back(std::move(d));
    }
    for (auto& d : host::ParseDeviceList(kScatterBoard, "list board")) {
        while (lineUsed(d.interrupt->vector)) d.interrupt->level = ++d.interrupt->vector;
        devices.push_back(std::move(d));
    }
    if (!extra.list.empty())
        for (auto& d : host::ParseDeviceList(extra.list, "extra devices")) devices.push_back(std::move(d));
    return devices;
}

}  // namespace

Machine::Machine(ExtraDevices extra)
    : extra_(std::move(extra))
{
    Boot();
}

Machine::~Machine()
{
    if (auto failure = Shutdown()) std::fprintf(stderr, "fuzz: %s\n", failure->c_str());
}

size_t Machine::DeviceCount() const
{
    return state_ ? state_->devices.size() : 0;
}

void Machine::Boot()
{
    ++boots_;
    kernel::ResetForTest();
    hw::IoSpace::Instance().Clear();
    hw::MemorySpace::Instance().Clear();
    g_violations.Install();
    // Virtual time and one DPC thread: the same input runs the same way every time.
    hw::Clock::UseVirtual();
    kernel::SetDpcThreads(1);
    // The sequences of a concurrent block may let one another run at every preemption point.
    kernel::SetPreemptionPointHook(&AtPoint);
    state_ = std::make_unique<State>();
    host::HostOptions options;
    if (extra_.entry != nullptr) options.builtinDrivers.emplace(extra_.driverName, extra_.entry);
    state_->host = std::make_unique<host::Host>(options);
    const auto devices = MachineDevices(extra_);
    if (!state_->host->Boot(devices)) {
        std::string why = "the fuzzing machine did not boot:";
        for (size_t i = 0; i < state_->host->DeviceCount(); ++i)
            if (!state_->host->Device(i).error.empty()) why += "\n  device " + std::to_string(i) + ": " + state_->host->Device(i).error;
        throw std::runtime_error(why);
    }
    // The packet-mode board reads its mode from its driver key at its start: the value goes
    // there and the board starts again with it. It is the one board of the machine with a map
    // register count of its own (boards listed after it keep it from being the last).
    const auto packetEntry = std::find_if(devices.begin(), devices.end(), [](const host::DeviceSpec& d) { return d.mapRegisters != 0; });
    if (packetEntry == devices.end()) throw std::runtime_error("the fuzzing machine has no packet-mode board");
    const size_t packetBoard = size_t(packetEntry - devices.begin());
    kernel::RegistryValue packetMode{u"BmTransferMode", REG_DWORD, {1, 0, 0, 0}};
    kernel::RegistrySetValue(state_->host->Device(packetBoard).driverKey, packetMode);
    if (state_->host->Stop(packetBoard) != STATUS_SUCCESS || state_->host->Start(packetBoard) != STATUS_SUCCESS)
        throw std::runtime_error("the fuzzing machine's packet-mode board did not start again");
    for (size_t i = 0; i < devices.size(); ++i) state_->devices.push_back(DeviceSlot{devices[i], i, false, {}});
    Input::Publish(*state_);
    codes_[0] = FirstDriverCodes(state_->host->FindModule("vanq.sys"));
    codes_[1] = SecondDriverCodes(state_->host->FindModule("vanq2.sys"));
}

std::optional<std::string> Machine::Shutdown()
{
    if (!state_) return std::nullopt;
    // The devices' removals wait for their handles' closes: a hang here is timed as a step's.
    state_->watchdog.Begin("shutdown: removal of every device");
    state_->host.reset();
    state_->watchdog.End();
    state_.reset();
    std::optional<std::string> failure = g_violations.Take();
    const kernel::PoolStats pool = kernel::GetPoolStats();
    if (pool.outstandingBlocks != 0) {
        const std::string leak = std::to_string(pool.outstandingBlocks) + " pool block(s) (" +
                                 std::to_string(pool.outstandingBytes) + " bytes) left after the drivers shut down";
        failure = failure ? *failure + "\n" + leak : leak;
    }
    kernel::SetViolationHandler(nullptr);
    return failure;
}

const Exploration& Machine::LastExploration() const
{
    return g_exploration;
}

void Machine::KeepAnswers(bool on)
{
    g_recording = on;
}

std::optional<std::string> Machine::Run(const uint8_t* data, size_t size, std::string* trace)
{
    if (state_ && state_->readds >= kReaddsBeforeReboot)
        if (auto failure = Shutdown()) return failure;
    if (!state_) Boot();
    {
        std::lock_guard lock(g_explorationMutex);
        g_exploration = Exploration{};
    }
    Reader in(data, size);
    Input input(*state_, codes_, trace);
    std::optional<std::string> failure = input.Execute(in);
    if (auto unsettled = input.Restore(); unsettled && !failure) {
        if (trace) *trace += "FAILED: " + *unsettled + "\n";
        failure = unsettled;
    }
    if (auto late = g_violations.Take(); late && !failure) failure = *late;
    return failure;
}

}  // namespace fuzz
