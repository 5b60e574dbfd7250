// The fuzz target: the machine booted once, one input run as a program of calls, and the
// checks that end an input as a failure (see Target.h and Program.h).
#include "Target.h"

#include "Program.h"

#include "DeviceRegistry.h"
#include "Host.h"
#include "UserProcess.h"
#include "Wdm/Guids.h"

#include "BoardBModel.h"
#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"
#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef VANQ_CLASSB_EXAMPLE_LIST
#error "VANQ_CLASSB_EXAMPLE_LIST names the class-B example device list"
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

// A device added again this many times makes the next input boot the machine afresh (the
// host keeps each removed device's board until it shuts down).
constexpr size_t kReaddsBeforeReboot = 64;
// Real time one step may take before the input counts as hung (sanitizer builds on a loaded
// machine are slow; a hung step never returns).
constexpr auto kStepLimit = std::chrono::seconds(60);
constexpr uint32_t kSettleMs = 10000;
constexpr ULONG kFirstProcessId = 5000;    // ids of an input's processes, in creation order
constexpr ULONG kAbsentProcessId = 4999;   // an id no process of an input ever has
constexpr size_t kArenaBytes = 0x10000;
constexpr ULONG kMaxBuffer = 1u << 18;

constexpr uint32_t kBoundaries[] = {0,          1,          2,          3,          7,          8,
                                    15,         16,         0x7F,       0x80,       0xFF,       0x100,
                                    0x3FF,      0x400,      0xFFF,      0x1000,     0x7FFF,     0x8000,
                                    0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
constexpr uint64_t kBoundaries64[] = {0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull, 0x100000000ull};
// A step of time is taken in at most this many slices, none shorter than kShortestSliceNs.
constexpr uint64_t kTimeSlices = 64;
constexpr uint64_t kShortestSliceNs = 100'000;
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
    void Begin(const std::string& step)
    {
        std::lock_guard lock(mutex_);
        step_ = step;
        since_ = std::chrono::steady_clock::now();
        busy_ = true;
    }
    void End()
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            if (busy_ && std::chrono::steady_clock::now() - since_ > kStepLimit) {
                std::fprintf(stderr, "fuzz: step \"%s\" has not returned within %lld s: hung\n", step_.c_str(),
                             static_cast<long long>(kStepLimit.count()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string step_;
    std::chrono::steady_clock::time_point since_;
    bool busy_ = false;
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
};

struct Request {
    std::unique_ptr<kernel::Overlapped> overlapped;
    unsigned open;
    ULONG code;
    ULONG outLength;
};

class Input {
public:
    Input(Machine::State& machine, const std::vector<Code> (&codes)[2], std::string* trace)
        : m_(machine), codes_(codes), trace_(trace)
    {
        for (const DeviceSlot& slot : m_.devices)
            if (hw::Board* board = m_.host->Device(slot.index).board)
                storms_[board] = kernel::GetInterruptLineCounts(&board->Irq()).storms;
    }

    std::optional<std::string> Execute(Reader& in)
    {
        for (unsigned step = 0; step < kMaxSteps && !in.Done() && !failure_; ++step) {
            const uint8_t op = in.Byte() % kOpCount;
            if (op == kControl) {
                Control(in);
                Check();
                continue;
            }
            // Operands in input order (an argument list would leave their order to the compiler).
            const uint8_t a = in.Byte();
            const uint8_t b = op == kOpen || op == kPnp || op == kFault ? in.Byte() : 0;
            const uint8_t c = op == kOpen ? in.Byte() : 0;
            switch (op) {
            case kOpen: OpenDevice(a, b, c); break;
            case kCancel: Cancel(a); break;
            case kCancelIo: CancelIo(a); break;
            case kClose: Close(a); break;
            case kExitProcess: ExitProcess(a); break;
            case kExitThread: ExitThread(a); break;
            case kPnp: Pnp(a, b); break;
            case kFault: Fault(a, b); break;
            case kTime: Time(a); break;
            }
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
        requests_.clear();
        settle("once the input's processes were gone");
        bool readded = false;
        for (auto& slot : m_.devices) {
            const host::HostedDevice& device = m_.host->Device(slot.index);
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

    // Reads the published names and links of the machine's devices.
    static void Publish(Machine::State& m)
    {
        m.names.clear();
        for (const auto& published : host::PublishedDevices()) m.names.push_back(published.deviceName);
        for (auto& slot : m.devices) {
            const host::HostedDevice& device = m.host->Device(slot.index);
            slot.link = device.state == host::DeviceState::Started ? host::ReadPublished(device.driverKey).symbolicName : u"";
        }
    }

private:
    void Say(const std::string& text)
    {
        static const bool live = std::getenv("VANQ_FUZZ_TRACE") != nullptr;   // each step on stderr as it runs
        if (live) std::fprintf(stderr, "fuzz: %s\n", text.c_str());
        if (trace_) *trace_ += text + "\n";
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
    // Guards one step against hanging.
    template <typename F>
    auto Step(const std::string& what, F f)
    {
        Say(what);
        m_.watchdog.Begin(what);
        struct End {
            Watchdog& w;
            ~End() { w.End(); }
        } end{m_.watchdog};
        return f();
    }

    Proc* Process(uint8_t selector)
    {
        Proc& p = procs_[selector % kProcesses];
        if (p.process && !p.exited) return &p;
        const bool is32Bit = (selector & 4) != 0;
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
            link = host::SymbolicLinkOf(name);
            break;
        }
        }
        if (link.empty()) {
            Say(what + ": no such device");
            return;
        }
        kernel::DeviceHandle handle = nullptr;
        const NTSTATUS status = Step(what + " from " + std::to_string(p->process->Id()),
                                     [&] { return p->process->Open(link, &handle); });
        Say("  -> " + Hex(ULONG(status)));
        if (NT_SUCCESS(status))
            opens_.push_back(Open{unsigned(p - procs_), handle, DeviceOfLink(link), true});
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

    void Control(Reader& in)
    {
        const uint8_t flags = in.Byte();
        const uint8_t handleSelector = in.Byte();
        const uint16_t codeSelector = in.U16();
        const uint8_t inSelector = in.Byte();
        const uint8_t outSelector = in.Byte();
        const uint8_t buffers = in.Byte();
        struct Edit {
            uint16_t offset;
            uint8_t kind;
            uint32_t value;
        } edits[kMaxEdits];
        const unsigned editCount = in.Byte() % (kMaxEdits + 1);
        for (unsigned i = 0; i < editCount; ++i) {
            edits[i].offset = in.U16();
            edits[i].kind = in.Byte();
            edits[i].value = in.U32();
        }

        if (opens_.empty() || requests_.size() >= kMaxRequests) return;
        const unsigned openIndex = handleSelector % opens_.size();
        const Open& o = opens_[openIndex];
        Proc& p = procs_[o.proc];
        if (!o.open || p.exited) return;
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
            const Edit& e = edits[i];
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
            const NTSTATUS status = Step(what, [&] {
                return p.process->Control(o.handle, code, inputArgument, inLength, outputArgument, outLength, &returned);
            });
            Say("  -> " + Hex(ULONG(status)) + " bytes " + std::to_string(returned));
            if (returned > outLength)
                Fail("request " + Hex(code) + " returned " + std::to_string(returned) + " bytes into an output of " +
                     std::to_string(outLength));
            return;
        }
        auto request = Step(what, [&] {
            return p.process->ControlAsync(o.handle, code, inputArgument, inLength, outputArgument, outLength);
        });
        if (!request) return;
        Say("  -> request " + std::to_string(requests_.size()) + (request->IsComplete() ? " complete " + Hex(ULONG(request->Status())) : " pending"));
        requests_.push_back(Request{std::move(request), openIndex, code, outLength});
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
             [&] { procs_[o.proc].process->CancelIo(o.handle); });
    }

    // Bit 7: the caller cancels what it still had pending on the handle, which must then end.
    void Close(uint8_t selector)
    {
        if (opens_.empty()) return;
        const unsigned index = selector % opens_.size();
        Open& o = opens_[index];
        if (!o.open) return;
        Step("close open " + std::to_string(index), [&] { return procs_[o.proc].process->Close(o.handle); });
        o.open = false;
        if (!(selector & 0x80)) return;
        std::vector<size_t> left;
        for (size_t i = 0; i < requests_.size(); ++i)
            if (requests_[i].open == index && !requests_[i].overlapped->IsComplete()) {
                Step("cancel request " + std::to_string(i) + " of the closed handle",
                     [&] { return requests_[i].overlapped->Cancel(); });
                left.push_back(i);
            }
        Settle();
        for (size_t i : left)
            if (!requests_[i].overlapped->IsComplete())
                Fail("request " + std::to_string(i) + " (" + Hex(requests_[i].code) +
                     ") still pending after its handle closed and it was cancelled");
    }

    void ExitProcess(uint8_t selector)
    {
        Proc& p = procs_[selector % kProcesses];
        if (!p.process || p.exited) return;
        const size_t left = Step("exit process " + std::to_string(p.process->Id()), [&] { return p.process->Exit(); });
        p.exited = true;
        for (auto& o : opens_)
            if (&procs_[o.proc] == &p) o.open = false;
        if (left) Fail(std::to_string(left) + " request(s) still pending after process " + std::to_string(p.process->Id()) + " exited");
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
        host::Host& h = *m_.host;
        NTSTATUS status = STATUS_SUCCESS;
        switch (what % kPnpCount) {
        case kSurpriseRemove:
            status = Step("surprise removal of " + name, [&] { return h.SurpriseRemove(slot.index); });
            // A board that has left the bus drives its interrupt line no more, even when it was
            // asserted as the board went (the model would hold it, with no port left to clear it).
            if (hw::Board* board = h.Device(slot.index).board) board->Irq().Lower();
            break;
        case kRemove:
            // As on a machine where the user removes a device: the programs hear of it and close
            // their handles first (what they left pending stays so), then removal follows. A
            // driver may wait in its removal for handles still open.
            for (size_t i = 0; i < opens_.size(); ++i)
                if (opens_[i].open && opens_[i].device == int(slotIndex)) {
                    Step("close open " + std::to_string(i) + " for the removal", [&] { return procs_[opens_[i].proc].process->Close(opens_[i].handle); });
                    opens_[i].open = false;
                }
            status = Step("removal of " + name, [&] { return h.Remove(slot.index); });
            break;
        case kStop: status = Step("stop of " + name, [&] { return h.Stop(slot.index); }); break;
        case kStart: status = Step("start of " + name, [&] { return h.Start(slot.index); }); break;
        case kSuspend:
        case kHibernate: {
            const SYSTEM_POWER_STATE state = what % kPnpCount == kSuspend ? PowerSystemSleeping3 : PowerSystemHibernate;
            status = Step("suspend of " + name, [&] { return h.Suspend(slot.index, state); });
            slot.powerChanged = true;
            break;
        }
        default:
            status = Step("resume of " + name, [&] { return h.Resume(slot.index); });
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
        Say("fault " + std::to_string(kind % std::size(kFaults)) + " x" + std::to_string(1 + count % 4));
        kernel::FailNext(fault, 1 + count % 4);
    }

    void Time(uint8_t selector)
    {
        const uint64_t ns = kTimeSteps[selector % std::size(kTimeSteps)];
        // In slices, the boards catching up after each: a board interrupts as its FIFO fills,
        // not once for a whole step's samples.
        Step("time +" + std::to_string(ns) + " ns", [&] {
            const uint64_t slice = std::max(ns / kTimeSlices, kShortestSliceNs);
            for (uint64_t done = 0; done < ns; done += slice) {
                hw::Clock::Advance(std::min(slice, ns - done));
                ServiceBoards();
                kernel::SettleInterruptsAndDpcs(kSettleMs);
            }
            ServiceBoards();
        });
        Settle();
        CheckInformation();
    }

    // A class-B board model samples, puts out and counts only when asked to catch up with the
    // clock (by a register access or here), as a real board would by itself: its runs then
    // interrupt on the time the input gave them. A board that has left the bus runs nothing.
    void ServiceBoards()
    {
        for (const DeviceSlot& slot : m_.devices) {
            const host::HostedDevice& device = m_.host->Device(slot.index);
            if (device.state == host::DeviceState::SurpriseRemoved || device.state == host::DeviceState::Removed) continue;
            if (auto* board = dynamic_cast<hw::BoardBModel*>(device.board)) board->Service();
        }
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

    // Every process exits; nothing may stay pending after that.
    void Finish()
    {
        Settle();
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
        CheckInformation();
        Check();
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
};

std::vector<host::DeviceSpec> MachineDevices()
{
    std::vector<host::DeviceSpec> devices = host::DefaultDeviceList();
    for (auto& d : host::LoadDeviceList(VANQ_CLASSB_EXAMPLE_LIST)) devices.push_back(std::move(d));
    for (auto& d : host::ParseDeviceList(kSecondDriverBoards, "second driver's boards")) devices.push_back(std::move(d));
    return devices;
}

}  // namespace

Machine::Machine()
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
    state_ = std::make_unique<State>();
    state_->host = std::make_unique<host::Host>();
    const auto devices = MachineDevices();
    if (!state_->host->Boot(devices)) {
        std::string why = "the fuzzing machine did not boot:";
        for (size_t i = 0; i < state_->host->DeviceCount(); ++i)
            if (!state_->host->Device(i).error.empty()) why += "\n  device " + std::to_string(i) + ": " + state_->host->Device(i).error;
        throw std::runtime_error(why);
    }
    for (size_t i = 0; i < devices.size(); ++i) state_->devices.push_back(DeviceSlot{devices[i], i, false, {}});
    Input::Publish(*state_);
    codes_[0] = FirstDriverCodes(state_->host->FindModule("vanq.sys"));
    codes_[1] = SecondDriverCodes(state_->host->FindModule("vanq2.sys"));
}

std::optional<std::string> Machine::Shutdown()
{
    if (!state_) return std::nullopt;
    state_->host.reset();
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

std::optional<std::string> Machine::Run(const uint8_t* data, size_t size, std::string* trace)
{
    if (state_ && state_->readds >= kReaddsBeforeReboot)
        if (auto failure = Shutdown()) return failure;
    if (!state_) Boot();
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
