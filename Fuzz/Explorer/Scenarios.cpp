// The explorer's scenario table, per board family: first the pairs that once hid a fault, then
// every ordered pair of each family's requests. A new unit adds its requests to its family's
// list (or a family of its own); every pair of them is then explored.
#include "Explorer.h"

#include "BoardB/BrdBAi.h"
#include "Wdm/IoctlCodes.h"
#include "Wdm/RequestBlocks.h"
#include "IoctlCodes2.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace fuzz::explore {

namespace {

// Devices of the fuzz target's machine (Target.cpp boots them in this order).
constexpr uint8_t kDirectBoard = 2;        // BRD-114, class B with its bus-master engine
constexpr uint8_t kCommandBoard = 3;       // BRD-116, class B without one
constexpr uint8_t kPcieBoard = 4;          // BRD-152
constexpr uint8_t kPortBoard = 5;          // BRD-121, its input through a bus-master module
constexpr uint8_t kFifoBoard = 7;          // class A, dialect Q: a FIFO and the polling thread
constexpr uint8_t kMemoryBoard = 6;        // class A, dialect E: board memory
constexpr uint8_t kOutputBoard = 9;        // class A, dialect O: an analog output board
constexpr uint8_t kCounterBoard = 11;      // model 38 and its counter module
constexpr uint8_t kPacketBoard = 13;       // BRD-114 in packet mode
constexpr uint8_t kScatterBoard = 14;      // BRD-120

constexpr uint8_t kSameLength = 0x80;
constexpr uint8_t kNoInput = 5, kSixteenPages = 14, kOnePage = 13;   // Target.cpp's length selectors
constexpr uint32_t kSixteenPagesOfWords = 16 * 4096 / 4;
constexpr ProgramWriter::Edit kOwnId{0, kOwnIdField, 0};

constexpr ProgramWriter::Edit Raw(size_t offset, uint32_t value) { return {uint16_t(offset), kRaw32, value}; }
constexpr ProgramWriter::Edit Short(size_t offset, uint32_t value) { return {uint16_t(offset), kByte, value}; }
constexpr ProgramWriter::Edit ValidAddress(size_t offset) { return {uint16_t(offset), kAddress, kValid}; }
#define AI_AT(NAME) offsetof(AI_REQUEST, NAME)
#define AO_AT(NAME) offsetof(AO_REQUEST, NAME)

// Requests of one open: each names its caller where its block has the field.
class Caller {
public:
    Caller(const Machine& machine, ProgramWriter& p, uint8_t handle) : m_(machine), p_(p), handle_(handle) {}
    Caller& operator()(ULONG code, std::vector<ProgramWriter::Edit> edits = {}, uint8_t flags = 0)
    {
        edits.insert(edits.begin(), kOwnId);
        p_.Control(flags, handle_, Row(code), 0, kSameLength, 0, edits);
        return *this;
    }
    // Overlapped, its input none and its output the length selector's (a held transfer's pages).
    Caller& Held(ULONG code, uint8_t outSelector, uint8_t buffers = 0)
    {
        p_.Control(1, handle_, Row(code), kNoInput, outSelector, buffers);
        return *this;
    }
    // The second driver's blocks name no caller but the registration.
    Caller& Second(ULONG code, std::vector<ProgramWriter::Edit> edits = {}, uint8_t flags = 0)
    {
        if (code == IOCTL2_DEV_OPEN) edits.insert(edits.begin(), kOwnId);
        p_.Control(flags, handle_, Row(code, true), 0, kSameLength, 0, edits);
        return *this;
    }
    uint16_t Row(ULONG code, bool second = false) const
    {
        const std::vector<Code>& table = second ? m_.SecondCodes() : m_.FirstCodes();
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].code == code) return uint16_t((second ? kSecondTable : kFirstTable) | i);
        return uint16_t(kRandomCode | ((code >> 2) & 0xFFF));
    }

private:
    const Machine& m_;
    ProgramWriter& p_;
    uint8_t handle_;
};

// A family: its device, its set-up (process 0 opens handle 0 and registers; process 1 handle 1),
// the requests of its pairs (each written for a caller: its process slot and handle), the steps
// after each pair, and which of its requests change nothing when refused.
struct Family {
    std::string name;
    uint8_t device;
    std::function<void(ProgramWriter&)> setup;
    struct Request {
        std::string name;
        std::function<void(ProgramWriter&, uint8_t proc, uint8_t handle)> write;
        uint32_t quietStatusAt = UINT32_MAX;   // where the block's status sits, when a refusal must change nothing
    };
    std::vector<Request> requests;
    std::function<void(ProgramWriter&)> after;
    // A further unit of the board: its set-up after the family's, its requests (each paired with
    // the family's requests both ways and with the unit's own) and its steps after each pair.
    struct Unit {
        std::function<void(ProgramWriter&)> setup;
        std::vector<Request> requests;
        std::function<void(ProgramWriter&)> after;
    };
    std::vector<Unit> units;
};

// The analog input of the first driver's class-B board, set up for a bus-master run with the
// transfer request held over sixteen pages of process 0 and its data set.
void BusMasterSetUp(const Machine& m, ProgramWriter& p, uint8_t device)
{
    p.Open(0, kByDevice, device).Open(1, kByDevice, device);
    Caller a(m, p, 0), b(m, p, 1);
    a(IOCTL_DEV_OPEN);
    b(IOCTL_DEV_OPEN);
    a(IOCTL_AI_TRANSFER_MODE, {Short(AI_AT(transferMode), 1)});
    a(IOCTL_AI_CHANNELS, {Short(AI_AT(channelCount), 2)});
    a(IOCTL_AI_EVENT_TRANSFER_TIMES, {Raw(AI_AT(eventTransferTimes), 1000)});
    a(IOCTL_AI_EVENT, {Raw(AI_AT(eventMask), 0x100 | BRDB_AI_EVENT_END)});
    a.Held(IOCTL_AI_BM_TRANSFER, kSixteenPages);
    a(IOCTL_AI_SET_TRANSFER_DATA, {ValidAddress(AI_AT(transferBuffer)), Raw(AI_AT(transferSize), kSixteenPagesOfWords),
                                   Short(AI_AT(transferRing), 1)});
}

void SecondDriverBusMasterSetUp(const Machine& m, ProgramWriter& p, uint8_t device, bool withSecondCaller)
{
    p.Open(0, kByDevice, device);
    if (withSecondCaller) p.Open(1, kByDevice, device);
    Caller a(m, p, 0);
    a.Second(IOCTL2_DEV_OPEN);
    if (withSecondCaller) Caller(m, p, 1).Second(IOCTL2_DEV_OPEN);
    a.Second(IOCTL2_AI_SET_CHANNELS, {Raw(0, 2)});
    a.Second(IOCTL2_AI_SET_TRANSFER_MODE, {Raw(0, 1)});
    p.Control(1, 0, a.Row(IOCTL2_AI_BM_TRANSFER, true), 0, kOnePage, 0x04);
    a.Second(IOCTL2_AI_SET_TRANSFER_DATA, {Raw(0, 1024), ValidAddress(8)});
}

// The pairs that once hid a fault: each a request checking a state in one hold of a lock (or
// outside any) and acting on it after, with the other request in the gap.
void KnownPairs(const Machine& m, std::vector<Scenario>& table)
{
    const auto busMasterAfter = [&](ProgramWriter& p) {
        Caller a(m, p, 0);
        p.Time(3);
        a(IOCTL_AI_GET_TRANSFER_COUNT);
        a(IOCTL_AI_STOP);
        p.Time(3);   // the stop leaves the channel's end to the board
        a(IOCTL_AI_BM_CANCEL);
        p.Close(0, true).Close(1, true);
    };
    {   // The cancel reads the run bit before its locks; a start in the gap runs the channel.
        Scenario s{"classb-bm/bm-cancel-vs-ai-start-one-process", {}, {}, {}, {}, {}};
        BusMasterSetUp(m, s.setup, kDirectBoard);
        Caller(m, s.first, 0)(IOCTL_AI_BM_CANCEL);
        Caller(m, s.second, 0)(IOCTL_AI_START);
        busMasterAfter(s.after);
        table.push_back(std::move(s));
    }
    {   // A repeated set-up gives the map registers back and waits for new ones with the old list
        // loaded; a start in the gap runs the channel over registers given back.
        Scenario s{"classb-bm/transfer-data-vs-ai-start-one-process", {}, {}, {}, {}, {}};
        BusMasterSetUp(m, s.setup, kDirectBoard);
        Caller(m, s.first, 0)(IOCTL_AI_SET_TRANSFER_DATA, {ValidAddress(AI_AT(transferBuffer)),
                                                          Raw(AI_AT(transferSize), kSixteenPagesOfWords), Short(AI_AT(transferRing), 1)});
        Caller(m, s.second, 0)(IOCTL_AI_START);
        busMasterAfter(s.after);
        table.push_back(std::move(s));
    }
    {   // The last close takes the device's use, then closes the counter module holding nothing;
        // another process's registration in the gap finds the module bound, and loses it.
        Scenario s{"model38/last-close-vs-open-register", {}, {}, {}, {}, {}};
        s.setup.Open(0, kByDevice, kCounterBoard);
        Caller(m, s.setup, 0)(IOCTL_DEV_OPEN);
        s.first.Close(0);
        s.second.Open(1, kByDevice, kCounterBoard);
        Caller(m, s.second, 1)(IOCTL_DEV_OPEN);
        // Requests of the module that name their caller's slot.
        Caller(m, s.after, 1)(IOCTL_CNTM_FUNC_15, {Raw(0, 10)})(IOCTL_CNTM_FUNC_14, {Raw(0, 0), Raw(4, 100)});
        s.after.Close(1, true);
        table.push_back(std::move(s));
    }
    {   // The memory size changes after the scatter set-up cut the list at the old size.
        Scenario s{"brd120/memory-size-vs-ai-start-one-process", {}, {}, {}, {}, {}};
        SecondDriverBusMasterSetUp(m, s.setup, kScatterBoard, false);
        Caller(m, s.setup, 0).Second(IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, {Raw(0, 20)}).Second(IOCTL2_AI_SET_EVENT, {Raw(0, 0xFFFFFFFF)});
        Caller(m, s.first, 0).Second(IOCTL2_AI_SET_MEMORY_SIZE, {Raw(0, 20000)});
        Caller(m, s.second, 0).Second(IOCTL2_AI_START);
        for (int i = 0; i < 4; ++i) s.after.Time(3).BoardSource(6, true).BoardSource(7, true);
        s.after.Time(5);
        Caller(m, s.after, 0).Second(IOCTL2_AI_STOP);
        s.after.Time(3);
        Caller(m, s.after, 0).Second(IOCTL2_AI_BM_CANCEL);
        s.after.Close(0, true);
        table.push_back(std::move(s));
    }
    {   // A start refused while another process's run goes on must leave its bus-master module alone.
        Scenario s{"brd121/start-refused-vs-sampling-count-of-the-run", {}, {}, {}, {}, {}};
        SecondDriverBusMasterSetUp(m, s.setup, kPortBoard, true);
        Caller(m, s.setup, 0).Second(IOCTL2_AI_START);
        s.setup.Time(3);
        Caller(m, s.first, 1).Second(IOCTL2_AI_START);
        Caller(m, s.second, 0).Second(IOCTL2_AI_GET_SAMPLING_COUNT);
        s.after.Time(3);
        Caller(m, s.after, 0).Second(IOCTL2_AI_GET_TRANSFER_COUNT).Second(IOCTL2_AI_STOP);
        s.after.Time(3);
        Caller(m, s.after, 0).Second(IOCTL2_AI_BM_CANCEL);
        s.after.Close(0, true).Close(1, true);
        s.quiet.push_back({0, 0, 4});
        table.push_back(std::move(s));
    }
}

// Every ordered pair of a family's requests: A from process 0 on handle 0, B from process 1 on
// handle 1. A unit's requests pair with the family's both ways and with each other, after the
// family's set-up and the unit's.
void Pairs(const Family& f, std::vector<Scenario>& table)
{
    const auto pair = [&](const Family::Request& a, const Family::Request& b, const Family::Unit* unit) {
        Scenario s{f.name + "/" + a.name + "-vs-" + b.name, {}, {}, {}, {}, {}};
        f.setup(s.setup);
        if (unit != nullptr) unit->setup(s.setup);
        a.write(s.first, 0, 0);
        b.write(s.second, 1, 1);
        (unit != nullptr ? unit->after : f.after)(s.after);
        if (a.quietStatusAt != UINT32_MAX) s.quiet.push_back({0, 0, a.quietStatusAt});
        if (b.quietStatusAt != UINT32_MAX) s.quiet.push_back({1, 0, b.quietStatusAt});
        table.push_back(std::move(s));
    };
    for (const Family::Request& a : f.requests)
        for (const Family::Request& b : f.requests) pair(a, b, nullptr);
    for (const Family::Unit& unit : f.units)
        for (const Family::Request& u : unit.requests) {
            for (const Family::Request& other : f.requests) {
                pair(u, other, &unit);
                pair(other, u, &unit);
            }
            for (const Family::Request& b : unit.requests) pair(u, b, &unit);
        }
}

// The requests of the first driver's analog input on a class-B or class-A board, and the
// device-level ones beside them.
std::vector<Family::Request> FirstDriverRequests(const Machine& m, uint8_t device, bool busMaster)
{
    const uint32_t aiStatusAt = offsetof(AI_REQUEST, status);
    using W = std::function<void(ProgramWriter&, uint8_t, uint8_t)>;
    const auto one = [&m](ULONG code, std::vector<ProgramWriter::Edit> edits = {}, uint8_t flags = 0) -> W {
        return [&m, code, edits, flags](ProgramWriter& p, uint8_t, uint8_t handle) { Caller(m, p, handle)(code, edits, flags); };
    };
    std::vector<Family::Request> requests = {
        {"ai-start", one(IOCTL_AI_START), aiStatusAt},
        {"ai-stop", one(IOCTL_AI_STOP)},
        {"channel-count", one(IOCTL_AI_CHANNELS, {Short(AI_AT(channelCount), 4)})},
        {"ai-wait", one(IOCTL_AI_WAIT_EVENT, {}, 1)},
        {"ai-status", one(IOCTL_AI_GET_STATUS)},
        {"device-reset", one(IOCTL_DEV_RESET_DEVICE)},
        {"close", [](ProgramWriter& p, uint8_t, uint8_t handle) { p.Close(handle); }},
        {"exit", [](ProgramWriter& p, uint8_t proc, uint8_t) { p.ExitProcess(proc); }},
        {"cancel-io", [](ProgramWriter& p, uint8_t, uint8_t handle) { p.CancelIo(handle); }},
        {"open", [&m, device](ProgramWriter& p, uint8_t, uint8_t) {
             p.Open(2, kByDevice, device);   // a third process
             Caller(m, p, 2)(IOCTL_DEV_OPEN);
         }},
        {"stop-start", [device](ProgramWriter& p, uint8_t, uint8_t) { p.Pnp(device, kStop).Pnp(device, kStart); }},
        {"suspend-resume", [device](ProgramWriter& p, uint8_t, uint8_t) { p.Pnp(device, kSuspend).Pnp(device, kResume); }},
    };
    if (busMaster) {
        requests.push_back({"bm-cancel", one(IOCTL_AI_BM_CANCEL)});
        requests.push_back({"transfer-data", one(IOCTL_AI_SET_TRANSFER_DATA, {ValidAddress(AI_AT(transferBuffer)),
                                                                               Raw(AI_AT(transferSize), kSixteenPagesOfWords),
                                                                               Short(AI_AT(transferRing), 1)})});
        requests.push_back({"bm-transfer", [&m](ProgramWriter& p, uint8_t, uint8_t handle) { Caller(m, p, handle).Held(IOCTL_AI_BM_TRANSFER, kSixteenPages); }});
    }
    return requests;
}

// The requests of a list that are not the analog input's.
std::vector<Family::Request> DeviceLevel(std::vector<Family::Request> requests)
{
    std::erase_if(requests, [](const Family::Request& r) { return r.name.starts_with("ai-") || r.name == "channel-count"; });
    return requests;
}

// The first driver's analog output on a board with one: set up with data to put out (on a board
// with the bus-master engine, a transfer of the caller's buffer: the transfer request held over
// sixteen pages of process 0 and its data set), its requests, and after each pair each caller
// stops it before the input's steps after the pair.
Family::Unit OutputUnit(const Machine& m, bool busMaster, std::function<void(ProgramWriter&)> inputAfter)
{
    using W = std::function<void(ProgramWriter&, uint8_t, uint8_t)>;
    const auto one = [&m](ULONG code, std::vector<ProgramWriter::Edit> edits = {}, uint8_t flags = 0) -> W {
        return [&m, code, edits, flags](ProgramWriter& p, uint8_t, uint8_t handle) { Caller(m, p, handle)(code, edits, flags); };
    };
    const std::vector<ProgramWriter::Edit> transfer = {ValidAddress(AO_AT(transferBuffer)), Raw(AO_AT(transferSize), kSixteenPagesOfWords)};
    const std::vector<ProgramWriter::Edit> samples = {ValidAddress(AO_AT(dataBuffer)), Raw(AO_AT(samplingTimes), 64)};
    Family::Unit unit;
    unit.setup = [&m, busMaster, transfer, samples](ProgramWriter& p) {
        Caller a(m, p, 0);
        a(IOCTL_AO_CHANNELS, {Short(AO_AT(channelCount), 2)});
        if (!busMaster) {
            a(IOCTL_AO_SAMPLING_DATA, samples);
            return;
        }
        a(IOCTL_AO_TRANSFER_MODE, {Short(AO_AT(transferMode), 1)});
        a.Held(IOCTL_AO_BM_TRANSFER, kSixteenPages);
        a(IOCTL_AO_SET_TRANSFER_DATA, transfer);
    };
    unit.requests = {
        {"ao-start", one(IOCTL_AO_START), uint32_t(AO_AT(status))},
        {"ao-stop", one(IOCTL_AO_STOP)},
        {"ao-sampling-data", one(IOCTL_AO_SAMPLING_DATA, samples)},
    };
    if (busMaster) {
        unit.requests.push_back({"ao-bm-cancel", one(IOCTL_AO_BM_CANCEL)});
        unit.requests.push_back({"ao-transfer-data", one(IOCTL_AO_SET_TRANSFER_DATA, transfer)});
        unit.requests.push_back({"ao-bm-transfer", [&m](ProgramWriter& p, uint8_t, uint8_t handle) {
                                     Caller(m, p, handle).Held(IOCTL_AO_BM_TRANSFER, kSixteenPages);
                                 }});
    }
    unit.after = [&m, inputAfter](ProgramWriter& p) {
        p.Time(3);
        for (uint8_t handle : {uint8_t(0), uint8_t(1)}) {
            Caller(m, p, handle)(IOCTL_AO_STOP);
            p.Time(3);
        }
        inputAfter(p);
    };
    return unit;
}

// The class-A polling thread as A, on a board-memory board: a cycle of process 0's run (the
// thread reads what the board sampled and raises the run's events), and the last cycle of a run
// process 0 stopped (the thread finds the unit stopped and ends); and the DPCs as A while the
// thread raises the run's data-count event, whose DPC completes process 0's wait. Each against
// the family's requests and a surprise removal. Five scans held are an event's worth, so that a
// cycle shows in the status (the data-count bit). After each pair both callers ask the unit's
// status and count once the time of several cycles passed (a run no thread polls never sets the
// bit), then the family's steps after (each caller's stop, start and stop, and the closes).
void PollingThreadPairs(const Machine& m, const Family& f, std::vector<Scenario>& table)
{
    constexpr int kCyclesBeforeTheEvent = 2;   // with the first, the cycles to five scans held
    std::vector<Family::Request> requests = f.requests;
    const uint8_t device = f.device;
    requests.push_back({"surprise-removal", [device](ProgramWriter& p, uint8_t, uint8_t) { p.Pnp(device, kSurpriseRemove); }});
    enum class A { Cycle, End, Dpc };
    for (const A a : {A::Cycle, A::End, A::Dpc})
        for (const Family::Request& b : requests) {
            const char* const what = a == A::Cycle ? "/polling-thread-vs-" : a == A::End ? "/polling-thread-end-vs-" : "/polling-dpc-vs-";
            Scenario s{f.name + what + b.name, {}, {}, {}, {}, {}};
            s.firstThread = a == A::Dpc ? FirstThread::Dpc : FirstThread::SystemThread;
            f.setup(s.setup);
            // Five scans held are an event's worth: the cycle that finds them sets the data-count
            // bit (the run that ends holds fewer: the next run sets it).
            for (uint8_t handle : {uint8_t(0), uint8_t(1)})
                Caller(m, s.setup, handle)(IOCTL_AI_EVENT_SAMPLING_TIMES, {Raw(AI_AT(eventSamplingTimes), 5)});
            if (a == A::Dpc) Caller(m, s.setup, 0)(IOCTL_AI_EVENT, {Raw(AI_AT(eventMask), 0x80)});
            // The run's first wait arms the board, which then samples.
            Caller(m, s.setup, 0)(IOCTL_AI_START)(IOCTL_AI_WAIT_EVENT, {}, 1);
            s.setup.Time(3);   // the thread's first cycle
            if (a == A::End) Caller(m, s.setup, 0)(IOCTL_AI_STOP);
            // The DPCs' A: the cycle that raises the event, whose DPC then runs at its end.
            for (int cycle = 0; a == A::Dpc && cycle < kCyclesBeforeTheEvent; ++cycle) s.setup.Time(3);
            s.first.Time(3);   // one cycle of 1 ms
            b.write(s.second, 1, 1);
            Caller(m, s.after, 0)(IOCTL_AI_WAIT_EVENT, {}, 1);   // arms a run B started
            s.after.Time(4);
            for (uint8_t handle : {uint8_t(0), uint8_t(1)}) Caller(m, s.after, handle)(IOCTL_AI_GET_STATUS)(IOCTL_AI_GET_SAMPLING_COUNT);
            f.after(s.after);
            if (b.quietStatusAt != UINT32_MAX) s.quiet.push_back({1, 0, b.quietStatusAt});
            table.push_back(std::move(s));
        }
}

std::vector<Family::Request> SecondDriverRequests(const Machine& m, uint8_t device, bool busMaster)
{
    using W = std::function<void(ProgramWriter&, uint8_t, uint8_t)>;
    const auto one = [&m](ULONG code, std::vector<ProgramWriter::Edit> edits = {}, uint8_t flags = 0) -> W {
        return [&m, code, edits, flags](ProgramWriter& p, uint8_t, uint8_t handle) { Caller(m, p, handle).Second(code, edits, flags); };
    };
    std::vector<Family::Request> requests = {
        {"ai-start", one(IOCTL2_AI_START), 4},
        {"ai-stop", one(IOCTL2_AI_STOP)},
        {"channel-count", one(IOCTL2_AI_SET_CHANNELS, {Raw(0, 4)})},
        {"memory-size", one(IOCTL2_AI_SET_MEMORY_SIZE, {Raw(0, 3000)})},
        {"ai-wait", one(IOCTL2_AI_WAIT_EVENT, {}, 1)},
        {"sampling-count", one(IOCTL2_AI_GET_SAMPLING_COUNT)},
        {"device-reset", one(IOCTL2_DEV_RESET_DEVICE)},
        {"close", [](ProgramWriter& p, uint8_t, uint8_t handle) { p.Close(handle); }},
        {"exit", [](ProgramWriter& p, uint8_t proc, uint8_t) { p.ExitProcess(proc); }},
        {"cancel-io", [](ProgramWriter& p, uint8_t, uint8_t handle) { p.CancelIo(handle); }},
        {"open", [&m, device](ProgramWriter& p, uint8_t, uint8_t) {
             p.Open(2, kByDevice, device);   // a third process
             Caller(m, p, 2).Second(IOCTL2_DEV_OPEN);
         }},
        {"suspend-resume", [device](ProgramWriter& p, uint8_t, uint8_t) { p.Pnp(device, kSuspend).Pnp(device, kResume); }},
    };
    if (busMaster) {
        requests.push_back({"bm-cancel", one(IOCTL2_AI_BM_CANCEL)});
        requests.push_back({"transfer-data", one(IOCTL2_AI_SET_TRANSFER_DATA, {Raw(0, 1024), ValidAddress(8)})});
    }
    return requests;
}

}  // namespace

std::vector<Scenario> MakeScenarios(const Machine& m)
{
    std::vector<Scenario> table;
    KnownPairs(m, table);

    // After each pair, each caller stops the unit, starts it and stops it again, with time for
    // the board to end a run between (a stop leaves the running state to the unit's end
    // interrupt), then both close.
    const auto firstAfter = [&m](ProgramWriter& p) {
        p.Time(3);
        for (uint8_t handle : {uint8_t(0), uint8_t(1)}) {
            Caller(m, p, handle)(IOCTL_AI_STOP);
            p.Time(3);
            Caller(m, p, handle)(IOCTL_AI_START)(IOCTL_AI_STOP);
            p.Time(3);
        }
        p.Close(0, true).Close(1, true);
    };
    const auto secondAfter = [&m](ProgramWriter& p) {
        p.Time(3);
        for (uint8_t handle : {uint8_t(0), uint8_t(1)}) {
            Caller(m, p, handle).Second(IOCTL2_AI_STOP);
            p.Time(3);
            Caller(m, p, handle).Second(IOCTL2_AI_START).Second(IOCTL2_AI_STOP);
            p.Time(3);
        }
        p.Close(0, true).Close(1, true);
    };
    const auto plainSetUp = [&m](uint8_t device, bool second) {
        return [&m, device, second](ProgramWriter& p) {
            p.Open(0, kByDevice, device).Open(1, kByDevice, device);
            for (uint8_t handle : {uint8_t(0), uint8_t(1)}) {
                if (second) Caller(m, p, handle).Second(IOCTL2_DEV_OPEN);
                else Caller(m, p, handle)(IOCTL_DEV_OPEN);
            }
        };
    };
    const Family families[] = {
        {"classb-bm", kDirectBoard, [&m](ProgramWriter& p) { BusMasterSetUp(m, p, kDirectBoard); },
         FirstDriverRequests(m, kDirectBoard, true), firstAfter, {OutputUnit(m, true, firstAfter)}},
        {"classb-packet", kPacketBoard, [&m](ProgramWriter& p) { BusMasterSetUp(m, p, kPacketBoard); },
         FirstDriverRequests(m, kPacketBoard, true), firstAfter, {OutputUnit(m, true, firstAfter)}},
        {"classb-command", kCommandBoard, plainSetUp(kCommandBoard, false), FirstDriverRequests(m, kCommandBoard, false), firstAfter},
        {"classa-fifo", kFifoBoard, plainSetUp(kFifoBoard, false), FirstDriverRequests(m, kFifoBoard, false), firstAfter},
        {"classa-memory", kMemoryBoard, plainSetUp(kMemoryBoard, false), FirstDriverRequests(m, kMemoryBoard, false), firstAfter},
        // An output board: its device-level requests, and its output unit.
        {"classa-output", kOutputBoard, plainSetUp(kOutputBoard, false), DeviceLevel(FirstDriverRequests(m, kOutputBoard, false)),
         [](ProgramWriter& p) { p.Close(0, true).Close(1, true); }, {OutputUnit(m, false, [](ProgramWriter& p) { p.Close(0, true).Close(1, true); })}},
        {"model38", kCounterBoard, plainSetUp(kCounterBoard, false), FirstDriverRequests(m, kCounterBoard, false), firstAfter,
         {OutputUnit(m, false, firstAfter)}},
        {"brd152", kPcieBoard, plainSetUp(kPcieBoard, true), SecondDriverRequests(m, kPcieBoard, false), secondAfter},
        {"brd120", kScatterBoard, [&m](ProgramWriter& p) { SecondDriverBusMasterSetUp(m, p, kScatterBoard, true); },
         SecondDriverRequests(m, kScatterBoard, true), secondAfter},
        {"brd121", kPortBoard, [&m](ProgramWriter& p) { SecondDriverBusMasterSetUp(m, p, kPortBoard, true); },
         SecondDriverRequests(m, kPortBoard, true), secondAfter},
    };
    for (const Family& f : families) Pairs(f, table);
    for (const Family& f : families)
        if (f.device == kMemoryBoard) PollingThreadPairs(m, f, table);
    return table;
}

}  // namespace fuzz::explore
