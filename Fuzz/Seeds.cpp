// The seed inputs: every row of both tables from each device of its driver, and the scenarios
// of requests left pending while their caller, handle or device goes away.
#include "Program.h"
#include "Target.h"

#include "BoardB/BrdBAi.h"
#include "BoardB/BrdBAo.h"
#include "Wdm/IoctlCodes.h"
#include "Wdm/RequestBlocks.h"
#include "IoctlCodes2.h"

#include <cstddef>

#include <algorithm>
#include <iterator>
#include <vector>

namespace fuzz {

namespace {

// The code selector of a row of a table; the random-code selector when the table lacks it.
uint16_t Selector(const std::vector<Code>& table, uint16_t base, ULONG code)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].code == code) return uint16_t(base | i);
    return uint16_t(kRandomCode | ((code >> 2) & 0xFFF));
}

constexpr ULONG kOpenCode = 0x222000;   // both drivers register the caller with this code
constexpr uint8_t kSameLength = 0x80;   // output length as the input's
constexpr ProgramWriter::Edit kOwnIdInBlock{0, kOwnIdField, 0};

// Requests of the first driver's table on one of an input's opens (the first unless named),
// each block naming its caller: call(code, edits, flags) adds one to the program.
struct Caller {
    ProgramWriter& p;
    const std::vector<Code>& table;
    uint8_t handle = 0;
    void operator()(ULONG code, std::vector<ProgramWriter::Edit> edits = {}, uint8_t flags = 0) const
    {
        edits.insert(edits.begin(), kOwnIdInBlock);
        p.Control(flags, handle, Selector(table, kFirstTable, code), 0, kSameLength, 0, edits);
    }
};

// A block field's offset in the caller's layout: the 32-bit one when the seed's `is32Bit` is set.
#define AI_AT(NAME) uint16_t(is32Bit ? offsetof(AI_REQUEST32, NAME) : offsetof(AI_REQUEST, NAME))
#define AO_AT(NAME) uint16_t(is32Bit ? offsetof(AO_REQUEST32, NAME) : offsetof(AO_REQUEST, NAME))

// Devices of the machine served by vanq.sys and by vanq2.sys, in the order Target.cpp boots them:
// the demo devices, the class-B boards, the second driver's boards, one class-A board of each
// dialect (E, Q, R, O, P) and the model-38 board with its counter module. Every row is sent
// from the first driver's devices, and the device-level rows (the only ones whose steps differ
// by dialect before the class-A engines exist) from the other class-A boards as well.
constexpr uint8_t kClassABoards[] = {6, 7, 8, 9, 10};
constexpr uint8_t kCounterModuleBoard = 11;
constexpr uint8_t kFirstDriverDevices[] = {0, 2, 3, 6, kCounterModuleBoard};
constexpr uint8_t kDeviceLevelOnly[] = {7, 8, 9, 10};
constexpr uint8_t kSecondDriverDevices[] = {1, 4, 5};

// A block field's offset in the 64- or 32-bit layout.
#define BLOCK_OFFSET(BLOCK, NAME) uint16_t(is32Bit ? offsetof(BLOCK##32, NAME) : offsetof(BLOCK, NAME))

// Where a family block (told by its size) holds its set-or-get field; 0 for any other block.
uint16_t SetGetOffset(const Code& code, bool is32Bit)
{
    const ULONG bytes = code.block[is32Bit ? 1 : 0];
    if (bytes == (is32Bit ? sizeof(AI_REQUEST32) : sizeof(AI_REQUEST))) return BLOCK_OFFSET(AI_REQUEST, setGet);
    if (bytes == (is32Bit ? sizeof(AO_REQUEST32) : sizeof(AO_REQUEST))) return BLOCK_OFFSET(AO_REQUEST, setGet);
    if (bytes == (is32Bit ? sizeof(CNT_REQUEST32) : sizeof(CNT_REQUEST))) return BLOCK_OFFSET(CNT_REQUEST, setGet);
    if (bytes == (is32Bit ? sizeof(TM_REQUEST32) : sizeof(TM_REQUEST))) return BLOCK_OFFSET(TM_REQUEST, setGet);
    return 0;
}

bool DeviceLevel(ULONG code)
{
    switch (code) {
    case IOCTL_DEV_OPEN: case IOCTL_DEV_CLOSE: case IOCTL_DEV_CHECK_IDLE: case IOCTL_DEV_RESET_DEVICE:
    case IOCTL_DEV_PORT_IO: case IOCTL_DEV_CONTROL_FILTER: case IOCTL_ECU_SIGNAL: case IOCTL_DEV_GET_PORT_BASES:
    case IOCTL_DEV_GET_REVISION: case IOCTL_DEV_GET_PCI_CONFIG_BYTE: case IOCTL_DEV_CHECK_OWNER:
    case IOCTL_DEV_RESET_PROCESS: case IOCTL_DEV_GET_MODEL_INFO: case IOCTL_DEV_GET_ID_REGISTER: return true;
    default: return false;
    }
}

// A field of 4 bytes written as it stands.
constexpr ProgramWriter::Edit Raw(uint16_t offset, uint32_t value) { return {offset, kRaw32, value}; }

}  // namespace

std::vector<std::vector<uint8_t>> MakeSeeds(const Machine& machine)
{
    std::vector<std::vector<uint8_t>> seeds;
    const std::vector<Code>* tables[] = {&machine.FirstCodes(), &machine.SecondCodes()};
    const uint16_t bases[] = {kFirstTable, kSecondTable};

    // Each row from each device of its driver, after the caller registered; a request that pends
    // is cancelled by closing its handle.
    for (int t = 0; t < 2; ++t) {
        const auto& table = *tables[t];
        const uint16_t open = Selector(table, bases[t], kOpenCode);
        for (size_t i = 0; i < table.size(); ++i) {
            std::vector<uint8_t> devices(t == 0 ? std::begin(kFirstDriverDevices) : std::begin(kSecondDriverDevices),
                                         t == 0 ? std::end(kFirstDriverDevices) : std::end(kSecondDriverDevices));
            if (t == 0 && DeviceLevel(table[i].code)) devices.insert(devices.end(), std::begin(kDeviceLevelOnly), std::end(kDeviceLevelOnly));
            for (uint8_t device : devices) {
                const uint8_t proc = (i + device) % 2 ? 4 : 0;   // 32- and 64-bit callers in turn
                ProgramWriter p;
                p.Open(proc, kByDevice, device)
                    .Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock})
                    .Control(table[i].pends ? 1 : 0, 0, uint16_t(bases[t] | i), 0, kSameLength, 0, {kOwnIdInBlock})
                    .Time(3)
                    .Close(0, true);
                seeds.push_back(p.Bytes());
                // On the class-B boards, the family rows once more as gets: their get halves.
                const uint16_t setGet = t == 0 && (device == 2 || device == 3) ? SetGetOffset(table[i], proc == 4) : 0;
                if (setGet == 0) continue;
                ProgramWriter get;
                get.Open(proc, kByDevice, device)
                    .Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock})
                    .Control(table[i].pends ? 1 : 0, 0, uint16_t(bases[t] | i), 0, kSameLength, 0, {kOwnIdInBlock, Raw(setGet, 1)})
                    .Close(0, true);
                seeds.push_back(get.Bytes());
            }
        }
    }

    // Requests held pending while what they depend on goes away, on each device kind.
    const auto& first = machine.FirstCodes();
    const ULONG waits[] = {0x222404 /* AI wait */, 0x22241C /* timer wait */, 0x222414 /* counter wait */,
                           0x2240A0 /* counter-module wait */, 0x22E251 /* AI bus-master transfer */};
    const ULONG starts[] = {0x2221D0 /* AI start */, 0x2227D8 /* timer start */};
    for (uint8_t device : {uint8_t(0), uint8_t(2), uint8_t(3), kCounterModuleBoard})
        for (ULONG wait : waits) {
            const uint16_t w = Selector(first, kFirstTable, wait);
            const uint16_t open = Selector(first, kFirstTable, kOpenCode);
            auto begin = [&](uint8_t proc) {
                ProgramWriter p;
                p.Open(proc, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
                for (ULONG start : starts)
                    p.Control(0, 0, Selector(first, kFirstTable, start), 0, kSameLength, 0, {kOwnIdInBlock});
                p.Control(1, 0, w, 0, kSameLength, 0, {kOwnIdInBlock});
                return p;
            };
            seeds.push_back(begin(0).Time(4).ExitProcess(0).Bytes());
            seeds.push_back(begin(4).Close(0).Time(3).ExitProcess(0).Bytes());
            seeds.push_back(begin(0).CancelIo(0).Time(0).Bytes());
            seeds.push_back(begin(4).Cancel(0).Close(0, true).Bytes());
            seeds.push_back(begin(0).ExitThread(0).Bytes());
            seeds.push_back(begin(0).Pnp(device, kSurpriseRemove).Time(2).Close(0, true).Pnp(device, kRemove).Bytes());
            seeds.push_back(begin(4).Pnp(device, kRemove).Time(2).Bytes());
            seeds.push_back(begin(0).Pnp(device, kStop).Time(3).Pnp(device, kStart).Close(0, true).Bytes());
            seeds.push_back(begin(4).Pnp(device, kSuspend).Time(5).Pnp(device, kResume).Time(5).Bytes());
            seeds.push_back(begin(0).Pnp(device, kHibernate).Pnp(device, kResume).ExitProcess(0).Bytes());
        }

    // Analog-input runs under interrupts on each class-B board, from both caller layouts: three
    // channels, the start and the wait that sets the unit going, time for its interrupts, then
    // the events, the data, the status and the stop. One run of a hundred scans; one repeated
    // three times with its events reported; one left sampling for seconds without a stop count,
    // so that the memory overflows; one reporting every thirty-two scans. Then runs on levels of
    // channel 0 (the boards' inputs ramp by one a microsecond): a start when it passes 0x2000,
    // and a stop twenty scans after it passes 0x4000; the direct board waits for its own level
    // comparator, the command board's driver checks the samples. And a run waiting for an
    // external start edge that never comes, until the stop.
    struct AiRun {
        uint32_t stopTimes;
        uint32_t repeats;
        uint32_t events;
        uint8_t longStep;        // kTimeSteps index of the step before the data is fetched
        uint32_t eventScans;     // 0: the block's own
        uint16_t startTrigger;   // 0: software
        uint16_t stopTrigger;    // 0: by count
        uint32_t level;          // of the level trigger set, on channel 0
        uint32_t stopDelay;
    };
    constexpr uint32_t kAllAiEvents = BRDB_AI_EVENT_START | BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END |
                                      BRDB_AI_EVENT_DATA_COUNT | BRDB_AI_EVENT_OVERFLOW | BRDB_AI_EVENT_ERROR;
    constexpr AiRun kAiRuns[] = {
        {100, 0, 0, 4, 0, 0, 0, 0, 0},
        {100, 3, BRDB_AI_EVENT_START | BRDB_AI_EVENT_REPEAT_END | BRDB_AI_EVENT_END | BRDB_AI_EVENT_DATA_COUNT, 4, 0, 0, 0, 0, 0},
        {0, 0, BRDB_AI_EVENT_OVERFLOW | BRDB_AI_EVENT_ERROR, 7, 0, 0, 0, 0, 0},
        {300, 0, kAllAiEvents, 5, 32, 0, 0, 0, 0},
        {200, 0, kAllAiEvents, 5, 0, 3, 0, 0x2000, 0},
        {0, 2, kAllAiEvents, 5, 0, 0, 3, 0x4000, 20},
        {100, 0, kAllAiEvents, 5, 0, 1, 0, 0, 0},
    };
    for (const AiRun& run : kAiRuns)
        for (uint8_t device : {uint8_t(2), uint8_t(3)})
            for (bool is32Bit : {false, true}) {
                ProgramWriter p;
                const Caller call{p, first};
                p.Open(is32Bit ? 4 : 0, kByDevice, device);
                call(kOpenCode);
                call(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 3}});
                call(IOCTL_AI_STOP_TIMES, {{AI_AT(stopTimes), kRaw32, run.stopTimes}});
                if (run.repeats) call(IOCTL_AI_REPEAT_TIMES, {{AI_AT(repeatTimes), kRaw32, run.repeats}});
                if (run.eventScans) call(IOCTL_AI_EVENT_SAMPLING_TIMES, {{AI_AT(eventSamplingTimes), kRaw32, run.eventScans}});
                if (run.startTrigger) call(IOCTL_AI_START_TRIGGER, {{AI_AT(startTrigger), kBoundary16, run.startTrigger}});
                if (run.startTrigger && run.level) call(IOCTL_AI_START_LEVEL, {{AI_AT(level), kRaw32, run.level}});
                if (run.stopTrigger) call(IOCTL_AI_STOP_TRIGGER, {{AI_AT(stopTrigger), kBoundary16, run.stopTrigger}});
                if (run.stopTrigger && run.level) call(IOCTL_AI_STOP_LEVEL, {{AI_AT(level), kRaw32, run.level}});
                if (run.stopDelay) call(IOCTL_AI_STOP_DELAY_TIMES, {{AI_AT(stopDelayTimes), kRaw32, run.stopDelay}});
                if (run.events) call(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, run.events}});
                call(IOCTL_AI_START);
                call(IOCTL_AI_WAIT_EVENT, {}, 1);
                p.Time(3).Time(run.longStep);
                if (run.events) call(IOCTL_AI_FETCH_EVENT);
                call(IOCTL_AI_GET_SAMPLING_DATA, {{AI_AT(dataBuffer), kAddress, kValid}, {AI_AT(samplingTimes), kRaw32, 16}});
                p.Time(5);
                call(IOCTL_AI_GET_STATUS);
                call(IOCTL_AI_STOP);
                p.Close(0, true);
                seeds.push_back(p.Bytes());
            }

    // Acquisition runs on the demo device and the paced class-A FIFO boards (dialects Q and P),
    // whose models sample as the input's time steps pass: channels, stop times, the end and
    // data-count events, the start, a pending wait, time, the fetch, the data and the stop.
    for (uint8_t device : {uint8_t(0), kClassABoards[1], kClassABoards[4]}) {
        constexpr bool is32Bit = false;
        ProgramWriter p;
        const Caller call{p, first};
        p.Open(0, kByDevice, device);
        call(kOpenCode);
        call(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 3}});
        call(IOCTL_AI_STOP_TIMES, {{AI_AT(stopTimes), kRaw32, 100}});
        call(IOCTL_AI_EVENT_SAMPLING_TIMES, {{AI_AT(eventSamplingTimes), kRaw32, 50}});
        call(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, 0x20 | 0x80}});
        call(IOCTL_AI_START);
        call(IOCTL_AI_WAIT_EVENT, {}, 1);
        p.Time(3).Time(5);
        call(IOCTL_AI_FETCH_EVENT);
        call(IOCTL_AI_GET_SAMPLING_DATA, {{AI_AT(dataBuffer), kAddress, kValid}, {AI_AT(samplingTimes), kRaw32, 16}});
        call(IOCTL_AI_STOP);
        p.Close(0, true);
        seeds.push_back(p.Bytes());
    }

    // An external-start run on the class-A FIFO board of dialect Q, its inputs fired by the
    // input: the start edge, data, a wait pending when the error-stop input ends the run, then
    // a second start that the trigger sets going again, and the stop.
    {
        constexpr bool is32Bit = false;
        ProgramWriter p;
        const Caller call{p, first};
        p.Open(0, kByDevice, kClassABoards[1]);
        call(kOpenCode);
        call(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 2}});
        call(IOCTL_AI_START_TRIGGER, {{AI_AT(startTrigger), kBoundary16, 2}});
        call(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, 0x2 | 0x20 | 0x20000}});
        for (int run = 0; run < 2; ++run) {
            call(IOCTL_AI_START);
            call(IOCTL_AI_WAIT_EVENT, {}, 1);
            p.Time(2).BoardInput(1, false).Time(3);
            call(IOCTL_AI_FETCH_EVENT);
            call(IOCTL_AI_WAIT_EVENT, {}, 1);
            if (run == 0) p.BoardInput(1, true);
            p.Time(3);
            call(IOCTL_AI_FETCH_EVENT);
            call(IOCTL_AI_GET_SAMPLING_DATA, {{AI_AT(dataBuffer), kAddress, kValid}, {AI_AT(samplingTimes), kRaw32, 16}});
            call(IOCTL_AI_STOP);
            call(IOCTL_AI_RESET_STATUS);
        }
        p.Close(0, true);
        seeds.push_back(p.Bytes());
    }

    // Polled analog output on the class-B board with an output unit, from both caller layouts:
    // one channel, then two, the values read from the caller's buffer, then two from a buffer
    // that ends where the caller's memory does.
    for (bool is32Bit : {false, true}) {
        const auto ao = [&](ULONG code) { return Selector(first, kFirstTable, code); };
        ProgramWriter p;
        p.Open(is32Bit ? 4 : 0, kByDevice, 2)
            .Control(0, 0, ao(kOpenCode), 0, kSameLength, 0, {kOwnIdInBlock})
            .Control(0, 0, ao(IOCTL_AO_SINGLE), 0, kSameLength, 0,
                     {kOwnIdInBlock, {AO_AT(channel), kBoundary16, 1}, {AO_AT(dataBuffer), kAddress, kValid}})
            .Control(0, 0, ao(IOCTL_AO_MULTI), 0, kSameLength, 0,
                     {kOwnIdInBlock, {AO_AT(channelCount), kBoundary16, 2}, {AO_AT(dataBuffer), kAddress, kValid}})
            .Control(0, 0, ao(IOCTL_AO_MULTI), 0, kSameLength, 0,
                     {kOwnIdInBlock, {AO_AT(channelCount), kBoundary16, 2}, {AO_AT(dataBuffer), kAddress, kPageEnd}})
            .Close(0, true);
        seeds.push_back(p.Bytes());
    }

    // Analog-output runs under interrupts on each class-B board, from both caller layouts: a
    // hundred scans from the caller's buffer at 100 us, every event, the start and the wait that
    // sets the unit going, time for its interrupts, then the events, the status and the stop.
    // Once from the board's FIFO; once repeated three times from its ring; once from the ring
    // without end, reporting every fifty scans, until the stop; once from the FIFO reporting
    // every thirty.
    struct AoRun {
        uint16_t memoryType;   // 0 FIFO, 1 ring
        uint32_t repeats;      // 0: the block's own (the run's default)
        uint32_t eventScans;   // 0: no data-count event
        uint8_t longStep;      // kTimeSteps index of the step before the events are fetched
    };
    constexpr AoRun kAoRuns[] = {{0, 0, 0, 4}, {1, 3, 0, 5}, {1, 0xFFFFFFFF, 50, 5}, {0, 0, 30, 5}};
    for (const AoRun& run : kAoRuns)
        for (uint8_t device : {uint8_t(2), uint8_t(3)})
            for (bool is32Bit : {false, true}) {
                constexpr uint32_t kEvents = BRDB_AO_EVENT_START | BRDB_AO_EVENT_REPEAT_END | BRDB_AO_EVENT_END |
                                             BRDB_AO_EVENT_DATA_COUNT | BRDB_AO_EVENT_ERROR;
                ProgramWriter p;
                const Caller call{p, first};
                p.Open(is32Bit ? 4 : 0, kByDevice, device);
                call(kOpenCode);
                call(IOCTL_AO_SAMPLING_CLOCK, {{AO_AT(samplingClockUs), kRaw32, 100}});
                if (run.memoryType) call(IOCTL_AO_MEMORY_TYPE, {{AO_AT(memoryType), kBoundary16, run.memoryType}});
                if (run.repeats) call(IOCTL_AO_REPEAT_TIMES, {{AO_AT(repeatTimes), kRaw32, run.repeats}});
                call(IOCTL_AO_SAMPLING_DATA, {{AO_AT(samplingTimes), kRaw32, 100}, {AO_AT(dataBuffer), kAddress, kValid}});
                if (run.eventScans) call(IOCTL_AO_EVENT_SAMPLING_TIMES, {{AO_AT(eventSamplingTimes), kRaw32, run.eventScans}});
                call(IOCTL_AO_EVENT, {{AO_AT(eventMask), kRaw32, kEvents}});
                call(IOCTL_AO_START);
                call(IOCTL_AO_WAIT_EVENT, {}, 1);
                p.Time(3).Time(run.longStep);
                call(IOCTL_AO_FETCH_EVENT);
                call(IOCTL_AO_GET_STATUS);
                call(IOCTL_AO_GET_REPEAT_COUNT);
                call(IOCTL_AO_STOP);
                p.Close(0, true);
                seeds.push_back(p.Bytes());
            }

    // Bus-master transfers on the direct class-B board (its engine in port range 1), from both
    // caller layouts: the transfer request held over sixteen pages of the caller, the transfer
    // data over all of them, the start and the wait, time for the engine's interrupts, then one
    // end each: the stop and the cancel request, CancelIo, process exit, the last close, removal,
    // a suspend, and a newer transfer request. And an output the same way, to its stop.
    constexpr uint8_t kBusMasterBoard = 2;
    constexpr uint8_t kNoInput = 5, kSixteenPages = 14;   // Target.cpp's length selectors
    constexpr uint32_t kSixteenPagesOfWords = 16 * 4096 / 4;
    enum class BmEnd { CancelRequest, CancelIo, Exit, LastClose, Removal, Suspend, Newer };
    for (BmEnd end : {BmEnd::CancelRequest, BmEnd::CancelIo, BmEnd::Exit, BmEnd::LastClose, BmEnd::Removal, BmEnd::Suspend,
                      BmEnd::Newer})
        for (bool is32Bit : {false, true}) {
            ProgramWriter p;
            const Caller call{p, first};
            const auto transfer = [&](ULONG code) {
                p.Control(1, 0, Selector(first, kFirstTable, code), kNoInput, kSixteenPages, 0);
            };
            p.Open(is32Bit ? 4 : 0, kByDevice, kBusMasterBoard);
            call(kOpenCode);
            call(IOCTL_AI_TRANSFER_MODE, {{AI_AT(transferMode), kBoundary16, 1}});
            call(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 2}});
            call(IOCTL_AI_EVENT_TRANSFER_TIMES, {{AI_AT(eventTransferTimes), kRaw32, 1000}});
            call(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, 0x100 | BRDB_AI_EVENT_END}});
            transfer(IOCTL_AI_BM_TRANSFER);
            call(IOCTL_AI_SET_TRANSFER_DATA, {{AI_AT(transferBuffer), kAddress, kValid},
                                              {AI_AT(transferSize), kRaw32, kSixteenPagesOfWords},
                                              {AI_AT(transferRing), kBoundary16, 1}});
            call(IOCTL_AI_START);
            call(IOCTL_AI_WAIT_EVENT, {}, 1);
            p.Time(3).Time(4);
            call(IOCTL_AI_GET_TRANSFER_COUNT);
            call(IOCTL_AI_GET_TRANSFER_LAP);
            switch (end) {
            case BmEnd::CancelRequest: call(IOCTL_AI_STOP); call(IOCTL_AI_BM_CANCEL); p.Close(0, true); break;
            case BmEnd::CancelIo: p.CancelIo(0).Time(2).Close(0); break;
            case BmEnd::Exit: p.ExitProcess(0); break;
            case BmEnd::LastClose: p.Close(0); break;
            case BmEnd::Removal: p.Pnp(kBusMasterBoard, kRemove).Time(2); break;
            case BmEnd::Suspend: p.Pnp(kBusMasterBoard, kSuspend).Time(3).Pnp(kBusMasterBoard, kResume).Close(0, true); break;
            case BmEnd::Newer: call(IOCTL_AI_STOP); transfer(IOCTL_AI_BM_TRANSFER); p.Time(2).Close(0, true); break;
            }
            seeds.push_back(p.Bytes());
        }
    for (bool is32Bit : {false, true}) {
        ProgramWriter p;
        const Caller call{p, first};
        p.Open(is32Bit ? 4 : 0, kByDevice, kBusMasterBoard);
        call(kOpenCode);
        call(IOCTL_AO_TRANSFER_MODE, {{AO_AT(transferMode), kBoundary16, 1}});
        call(IOCTL_AO_SAMPLING_CLOCK, {{AO_AT(samplingClockUs), kRaw32, 100}});
        call(IOCTL_AO_MEMORY_TYPE, {{AO_AT(memoryType), kBoundary16, 1}});
        p.Control(1, 0, Selector(first, kFirstTable, IOCTL_AO_BM_TRANSFER), kNoInput, kSixteenPages, 0);
        call(IOCTL_AO_SET_TRANSFER_DATA, {{AO_AT(transferBuffer), kAddress, kValid}, {AO_AT(transferSize), kRaw32, kSixteenPagesOfWords}});
        call(IOCTL_AO_START);
        call(IOCTL_AO_WAIT_EVENT, {}, 1);
        p.Time(3).Time(4);
        call(IOCTL_AO_GET_TRANSFER_COUNT);
        call(IOCTL_AO_STOP);
        call(IOCTL_AO_BM_CANCEL);
        p.Close(0, true);
        seeds.push_back(p.Bytes());
    }

    // Requests racing one another on the direct class-B board from two threads of the process
    // that owns it, each pair in lock-step under two schedules; and once free running, the
    // second caller another process (which the owner checks may refuse).
    constexpr uint8_t kDirectBoard = 2;
    constexpr uint32_t kSchedules[] = {0x00000001, 0x5EED0002};
    // The first schedule passes the turn at every point it can, the second at one in two.
    const auto together = [&](ProgramWriter& p, const std::vector<ProgramWriter>& sequences, uint32_t schedule, bool free) {
        p.Together(schedule, sequences, schedule == kSchedules[0] ? 1 : 2, free);
    };
    for (bool is32Bit : {false, true})
        for (int variant = 0; variant < 3; ++variant) {
            const uint32_t schedule = variant < 2 ? kSchedules[variant] : 0;
            const bool free = variant == 2;
            // Caller a runs on the first open, b on the second.
            const auto begin = [&](ProgramWriter& p) {
                p.Open(is32Bit ? 4 : 0, kByDevice, kDirectBoard).Open(free ? 1 : 0, kByDevice, kDirectBoard);
                Caller{p, first, 0}(kOpenCode);
                Caller{p, first, 1}(kOpenCode);
            };
            const auto aiRun = [&](ProgramWriter& p, uint32_t stopTimes) {
                const Caller a{p, first, 0};
                a(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 2}});
                a(IOCTL_AI_STOP_TIMES, {{AI_AT(stopTimes), kRaw32, stopTimes}});
                a(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, BRDB_AI_EVENT_END | BRDB_AI_EVENT_DATA_COUNT}});
                a(IOCTL_AI_START);
                a(IOCTL_AI_WAIT_EVENT, {}, 1);
            };
            // A data read from the board memory against a change of the channel count.
            {
                ProgramWriter p;
                begin(p);
                aiRun(p, 100);
                p.Time(5);
                ProgramWriter reads, changes;
                for (int i = 0; i < 3; ++i) {
                    Caller{reads, first, 0}(IOCTL_AI_GET_SAMPLING_DATA,
                                            {{AI_AT(dataBuffer), kAddress, kValid}, {AI_AT(samplingTimes), kRaw32, 4}});
                    Caller{changes, first, 1}(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kByte, i % 2 ? 2u : 3u}});
                }
                together(p, {reads, changes}, schedule, free);
                seeds.push_back(p.Bytes());
            }
            // A stop against a wait, on the analog input while it samples.
            {
                ProgramWriter p;
                begin(p);
                aiRun(p, 0);
                p.Time(3);
                ProgramWriter stop, wait;
                Caller{stop, first, 1}(IOCTL_AI_STOP);
                Caller{wait, first, 0}(IOCTL_AI_WAIT_EVENT, {}, 1);
                wait.Time(3);
                together(p, {stop, wait}, schedule, free);
                p.Time(3);
                Caller{p, first, 0}(IOCTL_AI_START);
                Caller{p, first, 0}(IOCTL_AI_STOP);
                seeds.push_back(p.Bytes());
            }
            // ... and on the analog output of an endless ring run.
            {
                ProgramWriter p;
                begin(p);
                const Caller a{p, first, 0};
                a(IOCTL_AO_SAMPLING_CLOCK, {{AO_AT(samplingClockUs), kRaw32, 100}});
                a(IOCTL_AO_MEMORY_TYPE, {{AO_AT(memoryType), kBoundary16, 1}});
                a(IOCTL_AO_REPEAT_TIMES, {{AO_AT(repeatTimes), kRaw32, 0xFFFFFFFF}});
                a(IOCTL_AO_SAMPLING_DATA, {{AO_AT(samplingTimes), kRaw32, 100}, {AO_AT(dataBuffer), kAddress, kValid}});
                a(IOCTL_AO_EVENT_SAMPLING_TIMES, {{AO_AT(eventSamplingTimes), kRaw32, 5}});
                a(IOCTL_AO_EVENT, {{AO_AT(eventMask), kRaw32, BRDB_AO_EVENT_END | BRDB_AO_EVENT_DATA_COUNT}});
                a(IOCTL_AO_START);
                a(IOCTL_AO_WAIT_EVENT, {}, 1);
                p.Time(3);
                p.Cancel(0);   // the wait goes: the next one finds the run going
                ProgramWriter stop, wait;
                Caller{stop, first, 1}(IOCTL_AO_STOP);
                Caller{wait, first, 0}(IOCTL_AO_WAIT_EVENT, {}, 1);
                together(p, {stop, wait}, schedule, free);
                p.Time(4);
                seeds.push_back(p.Bytes());
            }
            // A start against a start, from both processes.
            {
                ProgramWriter p;
                begin(p);
                Caller{p, first, 0}(IOCTL_AI_STOP_TIMES, {{AI_AT(stopTimes), kRaw32, 50}});
                ProgramWriter one, two;
                Caller{one, first, 0}(IOCTL_AI_START);
                Caller{one, first, 0}(IOCTL_AI_WAIT_EVENT, {}, 1);
                Caller{two, first, 1}(IOCTL_AI_START);
                Caller{two, first, 1}(IOCTL_AI_WAIT_EVENT, {}, 1);
                together(p, {one, two}, schedule, free);
                p.Time(4);
                Caller{p, first, 0}(IOCTL_AI_STOP);
                seeds.push_back(p.Bytes());
            }
            // A close against the events of a run.
            {
                ProgramWriter p;
                begin(p);
                aiRun(p, 200);
                ProgramWriter close, events;
                close.Close(0, true);
                events.Time(2).Time(3);
                together(p, {close, events}, schedule, free);
                seeds.push_back(p.Bytes());
            }
            // A device reset against a run starting: its start, its wait and time for it.
            {
                ProgramWriter p;
                begin(p);
                Caller{p, first, 0}(IOCTL_AI_STOP_TIMES, {{AI_AT(stopTimes), kRaw32, 50}});
                ProgramWriter run, reset;
                Caller{run, first, 0}(IOCTL_AI_START);
                Caller{run, first, 0}(IOCTL_AI_WAIT_EVENT, {}, 1);
                run.Time(3);
                Caller{reset, first, 1}(IOCTL_DEV_RESET_DEVICE);
                Caller{reset, first, 1}(IOCTL_AO_STOP);
                together(p, {run, reset}, schedule, free);
                Caller{p, first, 0}(IOCTL_AI_STOP);
                seeds.push_back(p.Bytes());
            }
            // A counter and a timer wait on channels no start request armed, against their stops.
            {
                ProgramWriter p;
                begin(p);
                ProgramWriter unarmed, stops;
                Caller{unarmed, first, 0}(IOCTL_CNT_WAIT_EVENT, {}, 1);
                Caller{unarmed, first, 0}(IOCTL_TM_WAIT_EVENT, {}, 1);
                Caller{stops, first, 1}(IOCTL_CNT_STOP);
                Caller{stops, first, 1}(IOCTL_TM_STOP_TIMER);
                together(p, {unarmed, stops}, schedule, free);
                p.Time(3);
                seeds.push_back(p.Bytes());
            }
        }

    // The second driver's devices through the same changes, with a device-level request before
    // and after each (its rows keep nothing pending yet).
    const auto& second = machine.SecondCodes();
    for (uint8_t device : kSecondDriverDevices) {
        const uint16_t open = Selector(second, kSecondTable, kOpenCode);
        auto begin = [&](uint8_t proc) {
            ProgramWriter p;
            p.Open(proc, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
            p.Control(0, 0, uint16_t(kSecondTable | (device * 5 % second.size())), 0, kSameLength, 0, {kOwnIdInBlock});
            return p;
        };
        auto after = [&](ProgramWriter p) {
            return p.Control(0, 0, uint16_t(kSecondTable | 2), 0, kSameLength, 0, {kOwnIdInBlock}).Bytes();
        };
        seeds.push_back(after(begin(0).Pnp(device, kSuspend).Time(4).Pnp(device, kResume)));
        seeds.push_back(after(begin(4).Pnp(device, kHibernate).Pnp(device, kResume)));
        seeds.push_back(after(begin(0).Pnp(device, kStop).Pnp(device, kStart)));
        seeds.push_back(after(begin(4).Pnp(device, kSurpriseRemove).Close(0).Pnp(device, kRemove)));
        seeds.push_back(begin(0).Pnp(device, kRemove).Open(1, kByDevice, device).Bytes());
        seeds.push_back(begin(4).ExitThread(0).ExitProcess(0).Bytes());
    }

    // The analog-input buffer a direct request holds on the second driver's memory boards
    // (BRD-152 and BRD-135), from both caller layouts: channels set, the buffer held (4096 bytes
    // of its own), a mode-1 fetch through it, then the holder's exit, its handle's close, a
    // removal, or the release request and a second hold before the exit.
    constexpr uint8_t kGainBoard = 12;   // BRD-135, booted after every other board
    constexpr ULONG kAiSetChannels2 = 0x2221B0, kAiBmTransfer2 = 0x22E2ED, kAiSamplingData2 = 0x2222D8,
                    kAiBmCancel2 = 0x2222FC;
    for (uint8_t device : {uint8_t(4), kGainBoard})
        for (bool is32Bit : {false, true}) {
            const uint8_t proc = is32Bit ? 4 : 0;
            const uint16_t open = Selector(second, kSecondTable, kOpenCode);
            const uint16_t hold = Selector(second, kSecondTable, kAiBmTransfer2);
            auto begin = [&] {
                ProgramWriter p;
                p.Open(proc, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
                p.Control(0, 0, Selector(second, kSecondTable, kAiSetChannels2), 0, kSameLength, 0, {{0, kRaw32, 2}});
                p.Control(1, 0, hold, 0, 13 /* 4096 bytes */, 0x04 /* apart from the block */);
                // Two scans into the held buffer; the block's address only needs to be one.
                p.Control(0, 0, Selector(second, kSecondTable, kAiSamplingData2), 0, kSameLength, 0,
                          {{0, kRaw32, 2}, {uint16_t(is32Bit ? 4 : 8), kAddress, kValid}, {uint16_t(is32Bit ? 8 : 16), kRaw32, 1}});
                return p;
            };
            seeds.push_back(begin().Time(2).ExitProcess(proc).Bytes());
            seeds.push_back(begin().Close(0).Time(3).ExitProcess(proc).Bytes());
            seeds.push_back(begin().Pnp(device, kSurpriseRemove).Time(2).Close(0, true).Pnp(device, kRemove).Bytes());
            seeds.push_back(begin().Pnp(device, kRemove).Time(2).Bytes());
            seeds.push_back(begin()
                                .Control(0, 0, Selector(second, kSecondTable, kAiBmCancel2), 0, kSameLength, 0)
                                .Control(1, 0, hold, 0, 13, 0x04)
                                .Cancel(1)
                                .ExitProcess(proc)
                                .Bytes());
        }

    // Analog output on the second driver's BRD-152 from both caller layouts: a run from the
    // caller's buffer held by a direct request (4096 bytes, FIFO or a ring of three repeats,
    // its events asked for and waited on), ended by the holder's exit, its handle's close, a
    // suspend and resume, or a removal (no wait kept); and a run of sample data, stopped.
    constexpr ULONG kAoSetChannels2 = 0x2224C4, kAoSetTransferMode2 = 0x2224DC, kAoSetMemoryType2 = 0x2224F0,
                    kAoSetRepeatTimes2 = 0x2224F8, kAoBmTransfer2 = 0x22E579, kAoSetTransferData2 = 0x2224E4,
                    kAoSamplingData2 = 0x222518, kAoSetEvent2 = 0x222530, kAoWaitEvent2 = 0x22257C,
                    kAoStart2 = 0x222548, kAoStop2 = 0x22254C;
    for (bool is32Bit : {false, true}) {
        constexpr uint8_t device = 4;
        const uint8_t proc = is32Bit ? 4 : 0;
        const uint16_t addressAt = is32Bit ? 4 : 8;
        auto call = [&](ProgramWriter& p, ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}) {
            p.Control(0, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
        };
        auto begin = [&](uint32_t transferMode, uint32_t memoryType, bool wait = true) {
            ProgramWriter p;
            p.Open(proc, kByDevice, device).Control(0, 0, Selector(second, kSecondTable, kOpenCode), 0, kSameLength, 0, {kOwnIdInBlock});
            call(p, kAoSetChannels2, {{0, kRaw32, 2}});
            call(p, kAoSetTransferMode2, {{0, kRaw32, transferMode}});
            call(p, kAoSetMemoryType2, {{0, kRaw32, memoryType}});
            if (memoryType == 1) call(p, kAoSetRepeatTimes2, {{0, kRaw32, 3}});
            if (transferMode == 1) {
                p.Control(1, 0, Selector(second, kSecondTable, kAoBmTransfer2), 5 /* no block */, 13 /* 4096 bytes */, 0x04);
                call(p, kAoSetTransferData2, {{0, kRaw32, 1024}, {addressAt, kAddress, kValid}});
            } else {
                call(p, kAoSamplingData2, {{0, kRaw32, 100}, {addressAt, kAddress, kValid}});
            }
            call(p, kAoSetEvent2, {{0, kRaw32, 0x20030}});
            if (wait) p.Control(1, 0, Selector(second, kSecondTable, kAoWaitEvent2), 0, kSameLength, 0);
            call(p, kAoStart2);
            return p;
        };
        for (uint32_t memoryType : {0u, 1u}) {
            seeds.push_back(begin(1, memoryType).Time(2).ExitProcess(proc).Bytes());
            seeds.push_back(begin(1, memoryType).Close(0, true).Time(3).ExitProcess(proc).Bytes());
            seeds.push_back(begin(1, memoryType).Pnp(device, kSuspend).Pnp(device, kResume).Time(2).ExitProcess(proc).Bytes());
            // Without a wait kept (a removal with waits kept is a kept input of its own).
            seeds.push_back(begin(1, memoryType, false).Pnp(device, kRemove).Time(2).Bytes());
            ProgramWriter stopped = begin(0, memoryType).Time(2);
            call(stopped, kAoStop2);
            seeds.push_back(stopped.ExitProcess(proc).Bytes());
        }
    }

    // The periodic timer of channel 0 on each class-B board, from both layouts: an interval of a
    // millisecond, every event, the wait kept while it runs, the events fetched, the stop.
    for (uint8_t device : {uint8_t(2), uint8_t(3)})
        for (bool is32Bit : {false, true}) {
            const uint16_t valueAt = is32Bit ? 24 : 32, maskAt = 8;
            const auto row = [&](ULONG code) { return Selector(first, kFirstTable, code); };
            ProgramWriter p;
            p.Open(is32Bit ? 4 : 0, kByDevice, device).Control(0, 0, row(kOpenCode), 0, kSameLength, 0, {kOwnIdInBlock});
            p.Control(0, 0, row(IOCTL_TM_EVENT), 0, kSameLength, 0, {kOwnIdInBlock, Raw(maskAt, 0xFFFF)});
            p.Control(0, 0, row(IOCTL_TM_START_TIMER), 0, kSameLength, 0, {kOwnIdInBlock, Raw(valueAt, 1000)});
            p.Control(1, 0, row(IOCTL_TM_WAIT_EVENT), 0, kSameLength, 0, {kOwnIdInBlock});
            p.Time(4).Time(4).Control(0, 0, row(IOCTL_TM_FETCH_EVENT), 0, kSameLength, 0, {kOwnIdInBlock});
            p.Control(0, 0, row(IOCTL_TM_STOP_TIMER), 0, kSameLength, 0, {kOwnIdInBlock, Raw(maskAt, 0)}).Time(3).Close(0, true);
            seeds.push_back(p.Bytes());
        }

    // The counter module of the model-38 board. Its notifications, its wait and its fetch name
    // their caller: each from the caller itself, from another process of the input and from
    // none, a notification set going, the wait kept while the module's timer runs, the events
    // fetched; then the wait left pending while its caller, its handle or the device goes away.
    {
        const uint16_t open = Selector(first, kFirstTable, kOpenCode);
        const uint16_t timer = Selector(first, kFirstTable, IOCTL_CNTM_FUNC_15);
        const uint16_t countUp = Selector(first, kFirstTable, IOCTL_CNTM_FUNC_14);
        const uint16_t wait = Selector(first, kFirstTable, IOCTL_CNTM_WAIT_NOTIFY);
        const uint16_t fetch = Selector(first, kFirstTable, IOCTL_CNTM_FETCH_NOTIFY);
        const uint16_t start = Selector(first, kFirstTable, IOCTL_CNTM_FUNC_9);
        // Timer block: the shortest interval, the id, notifications on; count-up block: channel 0,
        // compare value 16, notifications on.
        const std::vector<ProgramWriter::Edit> timerOn = {kOwnIdInBlock, Raw(0, 1), Raw(8, 1)};
        const std::vector<ProgramWriter::Edit> countUpOn = {kOwnIdInBlock, Raw(0, 0), Raw(4, 16), Raw(12, 1)};
        for (bool is32Bit : {false, true}) {
            const uint8_t proc = is32Bit ? 4 : 0;
            auto begin = [&] {
                ProgramWriter p;
                p.Open(proc, kByDevice, kCounterModuleBoard).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
                p.Control(0, 0, start, 0, kSameLength, 0, {Raw(0, 1)});
                p.Control(0, 0, timer, 0, kSameLength, 0, timerOn).Control(0, 0, countUp, 0, kSameLength, 0, countUpOn);
                p.Control(1, 0, wait, 0, kSameLength, 0, {kOwnIdInBlock});
                return p;
            };
            seeds.push_back(begin().Time(4).Control(0, 0, fetch, 0, kSameLength, 0, {kOwnIdInBlock}).Time(4).Close(0, true).Bytes());
            seeds.push_back(begin().Time(3).ExitProcess(0).Bytes());
            seeds.push_back(begin().Close(0).Time(3).Bytes());
            seeds.push_back(begin().Cancel(0).Control(1, 0, wait, 0, kSameLength, 0, {kOwnIdInBlock}).Close(0, true).Bytes());
            seeds.push_back(begin().Pnp(kCounterModuleBoard, kSurpriseRemove).Time(2).Close(0, true).Pnp(kCounterModuleBoard, kRemove).Bytes());
            seeds.push_back(begin().Pnp(kCounterModuleBoard, kStop).Time(2).Pnp(kCounterModuleBoard, kStart).Close(0, true).Bytes());
            // A second process opens beside the first: the ids of the other one, of none and of a
            // process that never existed in every block that names a caller, and a reset of the
            // device by the one while the other's wait is kept.
            ProgramWriter p = begin();
            p.Open(1, kByDevice, kCounterModuleBoard).Control(0, 1, open, 0, kSameLength, 0, {kOwnIdInBlock});
            for (ULONG code : {IOCTL_CNTM_FUNC_14, IOCTL_CNTM_FUNC_15, IOCTL_CNTM_FUNC_27, IOCTL_CNTM_FUNC_28,
                               IOCTL_CNTM_WAIT_NOTIFY, IOCTL_CNTM_FETCH_NOTIFY}) {
                const uint16_t row = Selector(first, kFirstTable, code);
                const uint16_t id = code == IOCTL_CNTM_FUNC_14 ? 8 : code == IOCTL_CNTM_FUNC_15 ? 4 : code == IOCTL_CNTM_FETCH_NOTIFY ? 163856 % 65536 : 0;
                p.Control(1, 1, row, 0, kSameLength, 0, {{id, kOtherId, 0}});
                p.Control(1, 1, row, 0, kSameLength, 0, {Raw(id, 0)});
            }
            p.Control(0, 1, Selector(first, kFirstTable, IOCTL_DEV_RESET_DEVICE), 0, kSameLength, 0, {kOwnIdInBlock}).Time(4);
            seeds.push_back(p.ExitProcess(1).Time(2).Close(0, true).Bytes());
        }
        // The row query with its result at each kind of bad address, from both layouts: the name
        // the module's row answers to ("BRD-138", UTF-16), a selector, the result's address.
        const uint16_t query = Selector(first, kFirstTable, IOCTL_CNTM_GET_DEVICE_INFO);
        for (uint8_t kind = 0; kind < kAddressCount; ++kind) {
            ProgramWriter p;
            p.Open(kind % 2 ? 4 : 0, kByDevice, kCounterModuleBoard);
            for (uint32_t selector : {0u, 20u})
                p.Control(0, 0, query, 0, kSameLength, 0,
                          {Raw(0, 0x00520042), Raw(4, 0x002D0044), Raw(8, 0x00330031), Raw(12, 0x00000038), Raw(100, selector),
                           {104, kAddress, uint32_t(kind | (selector == 20 ? 1u << 8 : 0u))}});
            seeds.push_back(p.Bytes());
        }
    }

    // The class-A boards: model information before any open and after, two processes opening,
    // a reset, the first close, a suspend and the last close by a process that goes; then port
    // I/O of each width, read and write, in both ranges, at offsets inside, at the last byte,
    // one past and far past the range (0x20 bytes on these boards).
    static_assert(offsetof(DEV_REQUEST, portOffset) == 30 && offsetof(DEV_REQUEST, setGet) == 32 &&
                  offsetof(DEV_REQUEST, portRange) == 42);
    for (uint8_t device : kClassABoards) {
        const uint16_t open = Selector(first, kFirstTable, kOpenCode);
        const uint16_t modelInfo = Selector(first, kFirstTable, IOCTL_DEV_GET_MODEL_INFO);
        ProgramWriter p;
        p.Open(0, kByDevice, device).Control(0, 0, modelInfo, 0, kSameLength, 0, {kOwnIdInBlock});
        p.Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
        p.Open(5, kByDevice, device).Control(0, 1, open, 0, kSameLength, 0, {kOwnIdInBlock});
        p.Control(0, 1, Selector(first, kFirstTable, IOCTL_DEV_RESET_DEVICE), 0, kSameLength, 0, {kOwnIdInBlock});
        p.Control(0, 1, Selector(first, kFirstTable, IOCTL_DEV_GET_ID_REGISTER), 0, kSameLength, 0, {kOwnIdInBlock});
        p.Control(0, 0, Selector(first, kFirstTable, IOCTL_DEV_CLOSE), 0, kSameLength, 0, {kOwnIdInBlock});
        p.Close(0).Pnp(device, kSuspend).Pnp(device, kResume).Control(0, 1, modelInfo, 0, kSameLength, 0, {kOwnIdInBlock});
        seeds.push_back(p.ExitProcess(1).Control(0, 0, modelInfo, 0, kSameLength, 0, {kOwnIdInBlock}).Bytes());

        const uint16_t portIo = Selector(first, kFirstTable, IOCTL_DEV_PORT_IO);
        for (uint32_t range : {0u, 1u}) {
            ProgramWriter q;
            q.Open(range ? 4 : 0, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
            for (uint32_t offset : {0x00u, 0x1Fu, 0x20u, 0xFFFFu})
                for (uint32_t width : {1u, 2u, 4u})
                    q.Control(0, 0, portIo, 0, kSameLength, 0,
                              {kOwnIdInBlock, Raw(8, 0xA5C3E1F0), Raw(28, offset << 16), Raw(32, (offset + width) % 2 | width << 16),
                               Raw(40, range << 16)});
            seeds.push_back(q.Close(0, true).Bytes());
        }
    }

    // Faults while devices come and go and requests are built.
    for (uint8_t fault = 0; fault < 10; ++fault) {
        ProgramWriter p;
        p.Fault(fault, 1).Open(0, kByDevice, uint8_t(fault % 6)).Control(0, 0, Selector(first, kFirstTable, kOpenCode), 0,
                                                                          kSameLength, 0, {kOwnIdInBlock});
        p.Fault(fault, 3).Pnp(uint8_t(fault % 6), kStop).Pnp(uint8_t(fault % 6), kStart).Control(1, 0, 0x0010, 0, kSameLength, 0);
        seeds.push_back(p.Bytes());
    }

    // Addresses of every kind in blocks, buffers of every placement, random codes of each method.
    for (uint8_t kind = 0; kind < kAddressCount; ++kind)
        for (uint8_t device : {uint8_t(2), uint8_t(4)}) {
            ProgramWriter p;
            p.Open(kind % 2 ? 4 : 0, kByDevice, device);
            for (uint16_t row = 0; row < 8; ++row)
                p.Control(0, 0, uint16_t((device == 2 ? kFirstTable : kSecondTable) | (row * 7 + kind)), 0, kSameLength,
                          uint8_t(row), {kOwnIdInBlock, {uint16_t(row * 8), kAddress, kind}, {uint16_t(row * 8 + 8), kBoundary32, row}});
            seeds.push_back(p.Bytes());
        }
    for (uint8_t method = 0; method < 4; ++method) {
        ProgramWriter p;
        p.Open(method, kByName, method).Open(method, kByInterface, method);
        for (uint8_t buffers : {0x00, 0x21, 0x26, 0x2B, 0x34, 0x3F})
            p.Control(uint8_t(method << 4 | (buffers & 1)), method & 1, uint16_t(kRandomCode | (0x100 * method + buffers)), 9,
                      14, buffers);
        seeds.push_back(p.Bytes());
    }
    // The second driver's counter lists from both layouts on BRD-152: 0, 254, 255 and all-ones
    // entries at an address that cannot be read, at a page's end and (254) in the caller's own
    // memory; then counter and timer runs with their waits kept under interrupts while the
    // caller exits, closes, or the board is removed or suspended.
    constexpr ULONG kCntSetMode2 = 0x222964, kCntPresets2 = 0x22296C, kCntComparisons2 = 0x222970, kCntSetEvent2 = 0x22297C,
                    kCntStart2 = 0x22298C, kCntWait2 = 0x2229A4, kTmSetEvent2 = 0x222AF0, kTmStartTimer2 = 0x222AF8,
                    kTmWait2 = 0x222B10, kTmWaitEvent2 = 0x222B18;
    const auto row2 = [&](ULONG code) { return Selector(second, kSecondTable, code); };
    for (bool is32Bit : {false, true}) {
        const uint8_t proc = is32Bit ? 4 : 0;
        for (ULONG count : {0u, 254u, 255u, 0xFFFFFFFFu})
            for (uint32_t where : {uint32_t(kNoAccess), uint32_t(kPageEnd | (7 << 8)), uint32_t(kValid)}) {
                ProgramWriter p;
                p.Open(proc, kByDevice, 4).Control(0, 0, row2(kOpenCode), 0, kSameLength, 0, {kOwnIdInBlock});
                for (ULONG code : {kCntPresets2, kCntComparisons2})
                    p.Control(0, 0, row2(code), 0, kSameLength, 0x04, {Raw(4, count), {8, kAddress, where}});
                seeds.push_back(p.Close(0, true).Bytes());
            }
        for (int ending = 0; ending < 4; ++ending) {
            ProgramWriter p;
            p.Open(proc, kByDevice, 4).Control(0, 0, row2(kOpenCode), 0, kSameLength, 0, {kOwnIdInBlock});
            p.Control(0, 0, row2(kCntSetMode2), 0, kSameLength, 0, {Raw(0, 0x30000)});   // channel 0, mode 3
            p.Control(0, 0, row2(kCntSetEvent2), 0, kSameLength, 0, {Raw(4, 0x30010)});
            p.Control(0, 0, row2(kCntStart2), 0, kSameLength, 0);
            p.Control(1, 0, row2(kCntWait2), 0, kSameLength, 0);
            p.Control(0, 0, row2(kTmSetEvent2), 0, kSameLength, 0, {Raw(0, 1), Raw(4, 1)});   // channel 1
            p.Control(0, 0, row2(kTmStartTimer2), 0, kSameLength, 0, {Raw(0, 100), Raw(12, 1)});
            p.Control(1, 0, row2(kTmWaitEvent2), 0, kSameLength, 0, {Raw(0, 1)});
            p.Control(0, 0, row2(kTmWait2), 0, kSameLength, 0, {Raw(4, 300)});
            p.Time(4);
            if (ending == 0) p.ExitProcess(proc);
            if (ending == 1) p.Close(0).Time(3);
            if (ending == 2) p.Pnp(4, kSurpriseRemove).Time(2).Close(0, true).Pnp(4, kRemove);
            if (ending == 3) p.Pnp(4, kSuspend).Time(3).Pnp(4, kResume).Close(0, true);
            seeds.push_back(p.Bytes());
        }
    }
    // Bus-master transfers as above on the packet-mode board (booted after BRD-135), after the
    // seeds above so that they keep their numbers: the input's words copied
    // out of the packets at each position request and at the end, around the ring; the output's
    // copied into them at the set-up; a removal while the input runs.
    constexpr uint8_t packetBoard = kGainBoard + 1;
    for (bool is32Bit : {false, true}) {
        const bool removal = is32Bit;   // the 32-bit caller's run ends in a removal
        ProgramWriter p;
        const Caller call{p, first};
        p.Open(is32Bit ? 4 : 0, kByDevice, packetBoard);
        call(kOpenCode);
        call(IOCTL_AI_TRANSFER_MODE, {{AI_AT(transferMode), kBoundary16, 1}});
        call(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 2}});
        call(IOCTL_AI_EVENT_TRANSFER_TIMES, {{AI_AT(eventTransferTimes), kRaw32, 1000}});
        call(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, 0x100 | BRDB_AI_EVENT_END}});
        p.Control(1, 0, Selector(first, kFirstTable, IOCTL_AI_BM_TRANSFER), kNoInput, kSixteenPages, 0);
        call(IOCTL_AI_SET_TRANSFER_DATA, {{AI_AT(transferBuffer), kAddress, kValid},
                                          {AI_AT(transferSize), kRaw32, kSixteenPagesOfWords},
                                          {AI_AT(transferRing), kBoundary16, 1}});
        call(IOCTL_AI_START);
        call(IOCTL_AI_WAIT_EVENT, {}, 1);
        p.Time(3).Time(4);
        call(IOCTL_AI_GET_TRANSFER_COUNT);
        p.Time(4);
        call(IOCTL_AI_GET_TRANSFER_COUNT);
        call(IOCTL_AI_GET_TRANSFER_LAP);
        if (removal) {
            p.Pnp(packetBoard, kRemove).Time(2);
        } else {
            call(IOCTL_AI_STOP);
            call(IOCTL_AI_BM_CANCEL);
            p.Close(0, true);
        }
        seeds.push_back(p.Bytes());
    }
    {
        constexpr bool is32Bit = false;
        ProgramWriter p;
        const Caller call{p, first};
        p.Open(0, kByDevice, packetBoard);
        call(kOpenCode);
        call(IOCTL_AO_TRANSFER_MODE, {{AO_AT(transferMode), kBoundary16, 1}});
        call(IOCTL_AO_SAMPLING_CLOCK, {{AO_AT(samplingClockUs), kRaw32, 100}});
        call(IOCTL_AO_MEMORY_TYPE, {{AO_AT(memoryType), kBoundary16, 1}});
        p.Control(1, 0, Selector(first, kFirstTable, IOCTL_AO_BM_TRANSFER), kNoInput, kSixteenPages, 0);
        call(IOCTL_AO_SET_TRANSFER_DATA, {{AO_AT(transferBuffer), kAddress, kValid}, {AO_AT(transferSize), kRaw32, kSixteenPagesOfWords}});
        call(IOCTL_AO_START);
        call(IOCTL_AO_WAIT_EVENT, {}, 1);
        p.Time(3).Time(4);
        call(IOCTL_AO_GET_TRANSFER_COUNT);
        call(IOCTL_AI_GET_TRANSFER_COUNT);   // the input's packets left alone
        call(IOCTL_AO_STOP);
        p.CancelIo(0).Time(2).Close(0);
        seeds.push_back(p.Bytes());
    }

    // The racing pairs on the second driver's BRD-152 (analog input, output, counters and timers
    // on one board), from two opens of the process that owns it in lock-step under both
    // schedules, and once free running with the second open another process's: a data read
    // against a channel-count change, a stop against a wait, a start against a start, a close
    // against the events of a run, a device reset against a run starting, and waits on channels
    // no start armed against their stops.
    constexpr uint8_t kOutputBoard2 = 4;
    for (bool is32Bit : {false, true})
        for (int variant = 0; variant < 3; ++variant) {
            const uint32_t schedule = variant < 2 ? kSchedules[variant] : 0;
            const bool free = variant == 2;
            const uint8_t proc = is32Bit ? 4 : 0;
            const uint16_t addressAt = is32Bit ? 4 : 8, modeAt = is32Bit ? 8 : 16;
            // Caller a sends on the first open, b on the second; pend: an overlapped request kept.
            const auto on = [&](ProgramWriter& p, uint8_t handle, ULONG code, const std::vector<ProgramWriter::Edit>& edits = {},
                                bool pend = false) {
                p.Control(pend ? 1 : 0, handle, row2(code), 0, kSameLength, 0, edits);
            };
            const auto begin = [&](ProgramWriter& p) {
                p.Open(proc, kByDevice, kOutputBoard2).Open(free ? 1 : proc, kByDevice, kOutputBoard2);
                on(p, 0, IOCTL2_DEV_OPEN, {kOwnIdInBlock});
                on(p, 1, IOCTL2_DEV_OPEN, {kOwnIdInBlock});
            };
            const auto aiRun = [&](ProgramWriter& p, uint32_t stopTimes) {
                on(p, 0, IOCTL2_AI_SET_CHANNELS, {Raw(0, 2)});
                on(p, 0, IOCTL2_AI_SET_STOP_TIMES, {Raw(0, stopTimes)});
                on(p, 0, IOCTL2_AI_SET_EVENT, {Raw(0, 0xFFFF)});
                on(p, 0, IOCTL2_AI_START);
                on(p, 0, IOCTL2_AI_WAIT_EVENT, {}, true);
            };
            // A data read against a change of the channel count, while the run samples.
            {
                ProgramWriter p;
                begin(p);
                aiRun(p, 100);
                p.Time(5);
                ProgramWriter reads, changes;
                for (int i = 0; i < 3; ++i) {
                    on(reads, 0, IOCTL2_AI_GET_SAMPLING_DATA, {Raw(0, 4), {addressAt, kAddress, kValid}, Raw(modeAt, 0)});
                    on(changes, 1, IOCTL2_AI_SET_CHANNELS, {Raw(0, i % 2 ? 2u : 3u)});
                }
                together(p, {reads, changes}, schedule, free);
                seeds.push_back(p.Bytes());
            }
            // A stop against a wait: on the analog input while it samples, and on the output of a
            // ring repeated without end.
            {
                ProgramWriter p;
                begin(p);
                aiRun(p, 0);
                p.Time(3);
                ProgramWriter stop, wait;
                on(stop, 1, IOCTL2_AI_STOP);
                on(wait, 0, IOCTL2_AI_WAIT_EVENT, {}, true);
                wait.Time(3);
                together(p, {stop, wait}, schedule, free);
                p.Time(3);
                on(p, 0, IOCTL2_AI_START);
                on(p, 0, IOCTL2_AI_STOP);
                seeds.push_back(p.Bytes());
            }
            {
                ProgramWriter p;
                begin(p);
                on(p, 0, IOCTL2_AO_SET_CHANNELS, {Raw(0, 1)});
                on(p, 0, IOCTL2_AO_SET_MEMORY_TYPE, {Raw(0, 1)});
                on(p, 0, IOCTL2_AO_SET_REPEAT_TIMES, {Raw(0, 0)});
                on(p, 0, IOCTL2_AO_SET_SAMPLING_DATA, {Raw(0, 100), {addressAt, kAddress, kValid}});
                on(p, 0, IOCTL2_AO_SET_EVENT, {Raw(0, 0x20030)});
                on(p, 0, IOCTL2_AO_START);
                on(p, 0, IOCTL2_AO_WAIT_EVENT, {}, true);
                p.Time(3);
                p.Cancel(0);   // the wait goes: the next one finds the run going
                ProgramWriter stop, wait;
                on(stop, 1, IOCTL2_AO_STOP);
                on(wait, 0, IOCTL2_AO_WAIT_EVENT, {}, true);
                together(p, {stop, wait}, schedule, free);
                p.Time(4);
                seeds.push_back(p.Bytes());
            }
            // A start against a start.
            {
                ProgramWriter p;
                begin(p);
                on(p, 0, IOCTL2_AI_SET_STOP_TIMES, {Raw(0, 50)});
                ProgramWriter one, two;
                on(one, 0, IOCTL2_AI_START);
                on(one, 0, IOCTL2_AI_WAIT_EVENT, {}, true);
                on(two, 1, IOCTL2_AI_START);
                on(two, 1, IOCTL2_AI_WAIT_EVENT, {}, true);
                together(p, {one, two}, schedule, free);
                p.Time(4);
                on(p, 0, IOCTL2_AI_STOP);
                seeds.push_back(p.Bytes());
            }
            // A close against the events of a counter and timer run with their waits kept.
            {
                ProgramWriter p;
                begin(p);
                on(p, 0, kCntSetMode2, {Raw(0, 0x30000)});   // channel 0, mode 3
                on(p, 0, kCntSetEvent2, {Raw(4, 0x30010)});
                on(p, 0, kCntStart2);
                on(p, 0, kCntWait2, {}, true);
                on(p, 0, kTmSetEvent2, {Raw(0, 1), Raw(4, 1)});   // channel 1
                on(p, 0, kTmStartTimer2, {Raw(0, 100), Raw(12, 1)});
                on(p, 0, kTmWaitEvent2, {Raw(0, 1)}, true);
                ProgramWriter close, events;
                close.Close(0, true);
                events.Time(2).Time(3);
                together(p, {close, events}, schedule, free);
                seeds.push_back(p.Bytes());
            }
            // A device reset against a run starting: its start, its wait and time for it.
            {
                ProgramWriter p;
                begin(p);
                on(p, 0, IOCTL2_AI_SET_STOP_TIMES, {Raw(0, 50)});
                ProgramWriter run, reset;
                on(run, 0, IOCTL2_AI_START);
                on(run, 0, IOCTL2_AI_WAIT_EVENT, {}, true);
                run.Time(3);
                on(reset, 1, IOCTL2_DEV_RESET_DEVICE);
                on(reset, 1, IOCTL2_AO_STOP);
                together(p, {run, reset}, schedule, free);
                on(p, 0, IOCTL2_AI_STOP);
                seeds.push_back(p.Bytes());
            }
            // A counter and a timer wait on channels no start armed, against their stops.
            {
                ProgramWriter p;
                begin(p);
                ProgramWriter unarmed, stops;
                on(unarmed, 0, IOCTL2_CNT_WAIT_EVENT, {Raw(0, 0)}, true);
                on(unarmed, 0, IOCTL2_TM_WAIT_EVENT, {Raw(0, 1)}, true);
                on(stops, 1, IOCTL2_CNT_STOP);
                on(stops, 1, IOCTL2_TM_STOP_TIMER);
                together(p, {unarmed, stops}, schedule, free);
                p.Time(3);
                seeds.push_back(p.Bytes());
            }
        }
    // BRD-120 (the machine's last device), last of all: its input into the held buffer (4096
    // bytes, 1024 items) through the list of its pages, a start, time for data-ready interrupts,
    // then the stop and the release, or a second set-up refused during the run and a removal.
    constexpr uint8_t kScatterBoard = packetBoard + 1;
    constexpr ULONG kAiSetTransferMode2 = 0x2221D0, kAiSetTransferData2 = 0x2221D8, kAiStart2 = 0x2222B4,
                    kAiStop2 = 0x2222B8;
    for (bool removal : {false, true}) {
        ProgramWriter p;
        auto call = [&](ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}) {
            p.Control(0, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
        };
        p.Open(0, kByDevice, kScatterBoard);
        call(kOpenCode, {kOwnIdInBlock});
        call(kAiSetChannels2, {{0, kRaw32, 2}});
        call(kAiSetTransferMode2, {{0, kRaw32, 1}});
        p.Control(1, 0, Selector(second, kSecondTable, kAiBmTransfer2), 0, 13 /* 4096 bytes */, 0x04);
        call(kAiSetTransferData2, {{0, kRaw32, 1024}, {8, kAddress, kValid}});
        call(kAiStart2);
        p.Time(3).Time(4);
        if (removal) {
            call(kAiSetTransferData2, {{0, kRaw32, 512}, {8, kAddress, kValid}});
            p.Pnp(kScatterBoard, kRemove).Time(2);
        } else {
            call(kAiStop2);
            call(kAiBmCancel2);
            p.Close(0, true);
        }
        seeds.push_back(p.Bytes());
    }

    // Paced class-A output on the demo device and the output board of dialect O (BRD-192, model
    // 503, the fourth class-A board on the bus), from the layouts in turn: two channels of a
    // hundred scans at 100 us from the caller's buffer, every event, the start and the wait that
    // sets the board going, time for its data requests, then the events, the status and the
    // stop. From the FIFO; from it reporting thirty scans before its end; from the ring three
    // times over; from the ring without end, reporting every fifty, until the stop; waiting for
    // the board's trigger input, which then fires; and ended by its error-stop input.
    constexpr uint8_t kClassAOutputBoard = kClassABoards[3], kClassAOutputInput = 3;
    constexpr uint32_t kAllClassAEvents = 0x2 | 0x10 | 0x20 | 0x80 | 0x10000 | 0x20000;
    struct AoARun {
        uint16_t memoryType;   // 0 FIFO, 1 ring
        uint32_t repeats;      // 0: the block's own
        uint32_t eventScans;
        uint16_t startTrigger; // 0: software; 2: the board's trigger input
        bool errorStop;        // the board's error-stop input fires during the run
        uint8_t longStep;
    };
    constexpr AoARun kAoARuns[] = {{0, 0, 0, 0, false, 4}, {0, 0, 30, 0, false, 5}, {1, 3, 0, 0, false, 5},
                                   {1, 0, 50, 0, false, 4}, {0, 0, 0, 2, false, 4}, {1, 0, 0, 0, true, 3}};
    for (uint8_t device : {uint8_t(0), kClassAOutputBoard})
        for (size_t r = 0; r < std::size(kAoARuns); ++r) {
            const AoARun& run = kAoARuns[r];
            if (device == 0 && (run.startTrigger != 0 || run.errorStop)) continue;   // no inputs on the demo device
            const bool is32Bit = r % 2 == 1;
            ProgramWriter p;
            const Caller call{p, first};
            p.Open(is32Bit ? 4 : 0, kByDevice, device);
            call(kOpenCode);
            call(IOCTL_AO_CHANNELS, {{AO_AT(channelCount), kBoundary16, 2}});
            call(IOCTL_AO_SAMPLING_CLOCK, {{AO_AT(samplingClockUs), kRaw32, 100}});
            call(IOCTL_AO_MEMORY_TYPE, {{AO_AT(memoryType), kBoundary16, run.memoryType}});
            if (run.repeats) call(IOCTL_AO_REPEAT_TIMES, {{AO_AT(repeatTimes), kRaw32, run.repeats}});
            if (run.startTrigger) call(IOCTL_AO_START_TRIGGER, {{AO_AT(startTrigger), kBoundary16, run.startTrigger}});
            call(IOCTL_AO_SAMPLING_DATA, {{AO_AT(samplingTimes), kRaw32, 100}, {AO_AT(dataBuffer), kAddress, kValid}});
            if (run.eventScans) call(IOCTL_AO_EVENT_SAMPLING_TIMES, {{AO_AT(eventSamplingTimes), kRaw32, run.eventScans}});
            call(IOCTL_AO_EVENT, {{AO_AT(eventMask), kRaw32, kAllClassAEvents}});
            call(IOCTL_AO_START);
            call(IOCTL_AO_WAIT_EVENT, {}, 1);
            p.Time(3);
            if (run.startTrigger) p.BoardInput(kClassAOutputInput, false).Time(3);
            if (run.errorStop) p.BoardInput(kClassAOutputInput, true).Time(2);
            p.Time(run.longStep);
            call(IOCTL_AO_FETCH_EVENT);
            call(IOCTL_AO_WAIT_EVENT, {}, 1);
            p.Time(3);
            call(IOCTL_AO_GET_STATUS);
            call(IOCTL_AO_GET_SAMPLING_COUNT);
            call(IOCTL_AO_GET_REPEAT_COUNT);
            call(IOCTL_AO_STOP);
            call(IOCTL_AO_RESET_STATUS);
            p.Close(0, true);
            seeds.push_back(p.Bytes());
        }

    // Class-A acquisition on the demo device and the FIFO boards of dialects Q and P (the second
    // and fifth class-A boards), from the layouts in turn: a ring run repeated three times with
    // its repetition events; a run without a stop count left sampling for seconds, so that the
    // ring overflows (FIFO memory ends the run, ring memory samples on); a start and a stop on
    // the level of channel 0; the stop at the board's trigger input. Each with its events
    // waited on and fetched, the data, the counts and the stop.
    struct AiARun {
        uint16_t memoryType;
        uint32_t stopTimes;
        uint32_t repeats;
        uint16_t startTrigger;
        uint16_t stopTrigger;
        uint8_t longStep;
        bool stopInput;
    };
    constexpr AiARun kAiARuns[] = {{1, 100, 3, 0, 0, 5, false}, {0, 0, 0, 0, 0, 7, false}, {1, 0, 0, 0, 0, 7, false},
                                   {0, 100, 0, 3, 0, 5, false}, {0, 0, 0, 0, 3, 5, false}, {0, 0, 0, 0, 1, 4, true},
                                   {0, 0, 0, 0, 2, 4, true}};
    constexpr uint8_t kClassAInputs[] = {0, kClassABoards[1], kClassABoards[4]};
    for (uint8_t device : kClassAInputs)
        for (size_t r = 0; r < std::size(kAiARuns); ++r) {
            const AiARun& run = kAiARuns[r];
            const bool is32Bit = r % 2 == 1;
            const uint8_t input = device == kClassABoards[1] ? 1 : 4;
            ProgramWriter p;
            const Caller call{p, first};
            p.Open(is32Bit ? 4 : 0, kByDevice, device);
            call(kOpenCode);
            call(IOCTL_AI_CHANNELS, {{AI_AT(channelCount), kBoundary16, 2}});
            call(IOCTL_AI_MEMORY_TYPE, {{AI_AT(memoryType), kBoundary16, run.memoryType}});
            call(IOCTL_AI_STOP_TIMES, {{AI_AT(stopTimes), kRaw32, run.stopTimes}});
            if (run.repeats) call(IOCTL_AI_REPEAT_TIMES, {{AI_AT(repeatTimes), kRaw32, run.repeats}});
            if (run.startTrigger) {
                call(IOCTL_AI_START_TRIGGER, {{AI_AT(startTrigger), kBoundary16, run.startTrigger}});
                call(IOCTL_AI_START_LEVEL, {{AI_AT(level), kRaw32, 0x100}, {AI_AT(channel), kBoundary16, 0}});
            }
            if (run.stopTrigger) {
                call(IOCTL_AI_STOP_TRIGGER, {{AI_AT(stopTrigger), kBoundary16, run.stopTrigger}});
                if (run.stopTrigger == 3) call(IOCTL_AI_STOP_LEVEL, {{AI_AT(level), kRaw32, 0x100}, {AI_AT(channel), kBoundary16, 0}});
                call(IOCTL_AI_STOP_DELAY_TIMES, {{AI_AT(stopDelayTimes), kRaw32, 10}});
            }
            call(IOCTL_AI_EVENT_SAMPLING_TIMES, {{AI_AT(eventSamplingTimes), kRaw32, 50}});
            call(IOCTL_AI_EVENT, {{AI_AT(eventMask), kRaw32, kAllClassAEvents}});
            call(IOCTL_AI_START);
            call(IOCTL_AI_WAIT_EVENT, {}, 1);
            p.Time(3);
            if (run.stopInput && device != 0) p.BoardInput(input, false).Time(3);
            p.Time(run.longStep);
            call(IOCTL_AI_FETCH_EVENT);
            call(IOCTL_AI_WAIT_EVENT, {}, 1);
            p.Time(4);
            call(IOCTL_AI_GET_SAMPLING_DATA, {{AI_AT(dataBuffer), kAddress, kValid}, {AI_AT(samplingTimes), kRaw32, 16}});
            call(IOCTL_AI_GET_SAMPLING_COUNT);
            call(IOCTL_AI_GET_REPEAT_COUNT);
            call(IOCTL_AI_GET_STOP_TRIGGER_COUNT);
            call(IOCTL_AI_GET_STATUS);
            call(IOCTL_AI_STOP);
            call(IOCTL_AI_RESET_STATUS);
            p.Close(0, true);
            seeds.push_back(p.Bytes());
        }

    // The port board's input through its bus-master module (BRD-121, device 5), as on BRD-120
    // above: the held buffer (4096 bytes, 1024 items) loaded into the module's list, a start,
    // time, then the position, the stop and the release, or a removal with the run going.
    constexpr uint8_t kPortBoard = 5;
    for (bool removal : {false, true}) {
        ProgramWriter p;
        auto call = [&](ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}) {
            p.Control(0, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
        };
        p.Open(removal ? 4 : 0, kByDevice, kPortBoard);
        call(kOpenCode, {kOwnIdInBlock});
        call(kAiSetChannels2, {{0, kRaw32, 2}});
        call(kAiSetTransferMode2, {{0, kRaw32, 1}});
        p.Control(1, 0, Selector(second, kSecondTable, kAiBmTransfer2), 0, 13 /* 4096 bytes */, 0x04);
        call(kAiSetTransferData2, {{0, kRaw32, 1024}, {uint16_t(removal ? 4 : 8), kAddress, kValid}});
        call(kAiStart2);
        p.Time(3).Time(4);
        call(IOCTL2_AI_GET_SAMPLING_COUNT);
        if (removal) {
            p.Pnp(kPortBoard, kRemove).Time(2);
        } else {
            call(kAiStop2);
            call(IOCTL2_AI_GET_SAMPLING_COUNT);
            call(kAiBmCancel2);
            p.Close(0, true);
        }
        seeds.push_back(p.Bytes());
    }

    // Second-driver acquisition to its interrupts, on the first PCI Express board (BRD-152,
    // board memory) and the last (BRD-120, which samples on the clock and writes the caller's
    // pages through its descriptor chain): from board memory, and into the held buffer (4096
    // bytes, 1024 items). Each run asks for every event, keeps a wait, and its unit's sources
    // latch as the input says: data count and data ready, then the end; repetitions ending;
    // the start and stop triggers; an overflow and an error. Then the events, the data, the
    // counts, the status and the stop.
    struct Ai2Run {
        uint32_t stopTimes;
        uint32_t repeats;
        uint32_t startTrigger;
        uint32_t stopTrigger;
        std::vector<uint8_t> sources;   // BoardSource's numbers, a millisecond apart
    };
    const Ai2Run kAi2Runs[] = {
        {100, 0, 0, 0, {6, 7, 7, 3}},
        {50, 3, 0, 0, {7, 2, 7, 2, 3}},
        {0, 0, 1, 1, {0, 7, 1, 7, 3}},
        {0, 0, 0, 0, {7, 5, 4}},
    };
    constexpr ULONG kAiSetMemoryType2 = 0x2221E4, kAiSetStopTimes2 = 0x22225C, kAiSetRepeatTimes2 = 0x2221F4,
                    kAiSetStartTrigger2 = 0x22221C, kAiSetStopTrigger2 = 0x222254, kAiSetEvent2 = 0x22229C,
                    kAiSetEventSamplingTimes2 = 0x2222A4, kAiWaitEvent2 = 0x2222F0, kAiFetchEvent2 = 0x2222F4,
                    kAiGetStatus2 = 0x2222BC, kAiGetSamplingCount2 = 0x2222C0, kAiGetStopTriggerCount2 = 0x2222C4,
                    kAiGetTransferCount2 = 0x2222C8, kAiGetRepeatCount2 = 0x2222D4, kAiResetStatus2 = 0x2222E0;
    for (bool last : {false, true})
        for (uint32_t transferMode : {0u, 1u})
            for (size_t r = 0; r < std::size(kAi2Runs); ++r) {
                const Ai2Run& run = kAi2Runs[r];
                ProgramWriter p;
                auto call = [&](ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}, uint8_t flags = 0) {
                    p.Control(flags, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
                };
                p.Open(0, kByDevice, last ? kScatterBoard : kOutputBoard2);
                call(kOpenCode, {kOwnIdInBlock});
                call(kAiSetChannels2, {{0, kRaw32, 2}});
                call(kAiSetMemoryType2, {{0, kRaw32, uint32_t(r % 2)}});
                call(kAiSetTransferMode2, {{0, kRaw32, transferMode}});
                if (transferMode == 1) {
                    p.Control(1, 0, Selector(second, kSecondTable, kAiBmTransfer2), 0, 13 /* 4096 bytes */, 0x04);
                    call(kAiSetTransferData2, {{0, kRaw32, 1024}, {8, kAddress, kValid}});
                }
                call(kAiSetStopTimes2, {{0, kRaw32, run.stopTimes}});
                if (run.repeats) call(kAiSetRepeatTimes2, {{0, kRaw32, run.repeats}});
                if (run.startTrigger) call(kAiSetStartTrigger2, {{0, kRaw32, run.startTrigger}});
                if (run.stopTrigger) call(kAiSetStopTrigger2, {{0, kRaw32, run.stopTrigger}});
                call(kAiSetEventSamplingTimes2, {{0, kRaw32, 20}});
                call(kAiSetEvent2, {{0, kRaw32, 0xFFFFFFFF}});
                call(kAiWaitEvent2, {}, 1);
                call(kAiStart2);
                for (uint8_t source : run.sources) p.Time(3).BoardSource(source, last);
                p.Time(3);
                call(kAiFetchEvent2);
                call(kAiGetStatus2);
                call(kAiGetSamplingCount2);
                call(kAiGetStopTriggerCount2);
                call(kAiGetTransferCount2);
                call(kAiGetRepeatCount2);
                call(kAiSamplingData2, {{0, kRaw32, 16}, {8, kAddress, kValid}, {16, kRaw32, 1}});
                call(kAiStop2);
                call(kAiResetStatus2);
                if (transferMode == 1) call(kAiBmCancel2);
                p.Close(0, true);
                seeds.push_back(p.Bytes());
            }

    // The device-level requests of the class-B boards (the direct and command boards, the
    // model-38 board, the packet-mode board): port I/O of each width, read and write, in both
    // ranges, inside, at the last byte and past it; the control filter's get and set of each
    // target with a good and a bad value; the routing of each signal destination the driver
    // follows up from a source of each kind, then its get; the revision text.
    for (uint8_t device : {uint8_t(2), uint8_t(3), kCounterModuleBoard, packetBoard}) {
        const uint16_t open = Selector(first, kFirstTable, kOpenCode);
        const uint16_t portIo = Selector(first, kFirstTable, IOCTL_DEV_PORT_IO);
        const uint16_t filter = Selector(first, kFirstTable, IOCTL_DEV_CONTROL_FILTER);
        const uint16_t ecu = Selector(first, kFirstTable, IOCTL_ECU_SIGNAL);
        ProgramWriter q;
        q.Open(device % 2 ? 4 : 0, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
        for (uint32_t range : {0u, 1u})
            for (uint32_t offset : {0x00u, 0x3Fu, 0xFFu, 0x100u})
                for (uint32_t width : {1u, 2u, 4u})
                    q.Control(0, 0, portIo, 0, kSameLength, 0,
                              {kOwnIdInBlock, Raw(8, 0xA5C3E1F0), Raw(28, offset << 16), Raw(32, (offset + width) % 2 | width << 16),
                               Raw(40, range << 16)});
        seeds.push_back(q.Close(0, true).Bytes());

        ProgramWriter f;
        f.Open(0, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
        for (uint32_t target : {0u, 1u, 2u, 3u, 0xFFFFu})
            for (uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
                f.Control(0, 0, filter, 0, kSameLength, 0, {kOwnIdInBlock, Raw(12, value), Raw(32, 0), Raw(36, target)});
                f.Control(0, 0, filter, 0, kSameLength, 0, {kOwnIdInBlock, Raw(32, 1), Raw(36, target)});
            }
        seeds.push_back(f.Close(0, true).Bytes());

        ProgramWriter e;
        e.Open(4, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
        for (uint32_t destination : {0u, 1u, 2u, 4u, 32u, 34u, 36u, 104u, 106u, 400u})
            for (uint32_t source : {4u, 17u, 66u, 80u, 137u, 145u, 149u, 384u}) {
                e.Control(0, 0, ecu, 0, kSameLength, 0, {kOwnIdInBlock, Raw(32, 0), Raw(36, destination << 16), Raw(40, source)});
                e.Control(0, 0, ecu, 0, kSameLength, 0, {kOwnIdInBlock, Raw(32, 1), Raw(36, destination << 16)});
            }
        e.Control(0, 0, Selector(first, kFirstTable, IOCTL_DEV_GET_REVISION), 0, kSameLength, 0, {kOwnIdInBlock});
        seeds.push_back(e.Close(0, true).Bytes());
    }

    // The family rows (analog input and output, counters, timers) on the demo device and each
    // class-A board, the layouts in turn: each row's set and then its get, twenty rows an input.
    {
        std::vector<size_t> familyRows;
        for (size_t i = 0; i < first.size(); ++i)
            if (SetGetOffset(first[i], false) != 0 && !first[i].pends) familyRows.push_back(i);
        const uint16_t open = Selector(first, kFirstTable, kOpenCode);
        for (uint8_t device : {uint8_t(0), kClassABoards[0], kClassABoards[1], kClassABoards[2], kClassABoards[3], kClassABoards[4]})
            for (size_t from = 0; from < familyRows.size(); from += 20) {
                const bool is32Bit = from / 20 % 2 == 1;
                ProgramWriter p;
                p.Open(is32Bit ? 4 : 0, kByDevice, device).Control(0, 0, open, 0, kSameLength, 0, {kOwnIdInBlock});
                for (size_t k = from; k < familyRows.size() && k < from + 20; ++k) {
                    const uint16_t row = uint16_t(kFirstTable | familyRows[k]);
                    p.Control(0, 0, row, 0, kSameLength, 0, {kOwnIdInBlock});
                    p.Control(0, 0, row, 0, kSameLength, 0, {kOwnIdInBlock, Raw(SetGetOffset(first[familyRows[k]], is32Bit), 1)});
                }
                seeds.push_back(p.Close(0, true).Bytes());
            }
    }

    // The second driver's analog-input and -output settings with values its rows take, each set
    // followed by its get, on each board of the second driver (BRD-152, the port board BRD-121,
    // BRD-135, BRD-120): methods, channels, the sequence, ranges, memory, clocks, the transfer
    // block, triggers with their levels and windows, counts and delays, the impedance query.
    {
        struct Setting {
            ULONG set;
            ULONG get;   // 0: none
            std::vector<ProgramWriter::Edit> edits;
        };
        const auto v = [](uint32_t value) { return std::vector<ProgramWriter::Edit>{Raw(0, value)}; };
        const auto clock = [](uint32_t us, uint32_t ns) { return std::vector<ProgramWriter::Edit>{Raw(0, ns), Raw(4, us)}; };
        const auto level = [](uint32_t value, uint32_t direction) {
            return std::vector<ProgramWriter::Edit>{Raw(0, 0), Raw(4, value), Raw(8, direction)};
        };
        const std::vector<ProgramWriter::Edit> window = {Raw(0, 0), Raw(4, 100), Raw(8, 1000), Raw(12, 5)};
        const std::vector<ProgramWriter::Edit> impedance = {Raw(0, 0 | 1u << 16), Raw(512, 2), Raw(2568, 1 | 2u << 16)};
        const Setting settings[] = {
            {0x2221A4, 0x2221A8, v(2)}, {0x2221A4, 0x2221A8, v(1)}, {0x2221B0, 0x2221B4, v(4)},
            {0x2221B8, 0x2221BC, v(0 | 1u << 16)}, {0x2221C0, 0x2221C4, v(1 | 1u << 16)},
            {0x2221C8, 0x2221CC, v(0 | 1u << 16)}, {0x2221C8, 0x2221CC, v(1 | 0u << 16)}, {0x2222E8, 0x2221CC, v(2)},
            {0x2221DC, 0x2221E0, v(1)}, {0x2221E4, 0x2221E8, v(1)}, {0x2221EC, 0x2221F0, v(4096)},
            {0x2221F4, 0x2221F8, v(2)}, {0x2221FC, 0x222200, v(1)}, {0x2221FC, 0x222200, v(10)}, {0x2221FC, 0x222200, v(0)},
            {0x222204, 0x222208, clock(10, 0)}, {0x222204, 0x222208, clock(0, 500)}, {0x22220C, 0x222210, clock(20, 0)},
            {0x222214, 0x222218, {Raw(0, 1), Raw(4, 100)}}, {0x222214, 0x222218, {Raw(0, 0), Raw(4, 0)}},
            {0x22221C, 0x222220, v(1)}, {0x22221C, 0x222220, v(2)}, {0x22221C, 0x222220, v(3)}, {0x22221C, 0x222220, v(4)},
            {0x222224, 0x222228, level(0x8000, 0)}, {0x22222C, 0x222230, level(0x100, 1)}, {0x222234, 0x222238, window},
            {0x22223C, 0x222240, window}, {0x222244, 0x222248, window}, {0x22224C, 0x222250, window},
            {0x222254, 0x222258, v(1)}, {0x222254, 0x222258, v(2)}, {0x222254, 0x222258, v(3)}, {0x222254, 0x222258, v(4)},
            {0x22225C, 0x222260, v(100)}, {0x222264, 0x222268, level(0x8000, 1)}, {0x22226C, 0x222270, level(0x100, 0)},
            {0x222274, 0x222278, window}, {0x22227C, 0x222280, window}, {0x222284, 0x222288, window},
            {0x22228C, 0x222290, window}, {0x222294, 0x222298, v(10)}, {0x2222A4, 0x2222A8, v(100)},
            {0x2222AC, 0x2222B0, v(1000)}, {0x222134, 0, impedance}, {0x22221C, 0x222220, v(0)}, {0x222254, 0x222258, v(0)},
            // Analog output.
            {0x2224C4, 0x2224C8, v(2)}, {0x2224D0, 0x2224D8, v(0 | 1u << 16)}, {0x2224D4, 0x2224D8, v(1)},
            {0x2224DC, 0x2224E0, v(0)}, {0x2224E8, 0x2224EC, v(1)}, {0x2224F0, 0x2224F4, v(1)}, {0x2224F8, 0x2224FC, v(3)},
            {0x222500, 0x222504, v(1)}, {0x222500, 0x222504, v(10)}, {0x222500, 0x222504, v(0)},
            {0x222508, 0x22250C, clock(10, 0)}, {0x222508, 0x22250C, clock(0, 500)}, {0x222510, 0x222514, clock(20, 0)},
            {0x222520, 0x222524, v(1)}, {0x222520, 0x222524, v(2)}, {0x222528, 0x22252C, v(1)}, {0x222528, 0x22252C, v(2)},
            {0x222538, 0x22253C, v(100)}, {0x222540, 0x222544, v(1000)}, {0x222584, 0x222588, {Raw(0, 1), Raw(4, 100)}},
            {0x222550, 0, v(0)}, {0x222554, 0, v(0)}, {0x222520, 0x222524, v(0)}, {0x222528, 0x22252C, v(0)},
        };
        constexpr uint8_t kSecondDriverBoards[] = {4, kPortBoard, kGainBoard, kScatterBoard};
        for (uint8_t device : kSecondDriverBoards)
            for (size_t from = 0; from < std::size(settings); from += 20) {
                ProgramWriter p;
                p.Open(0, kByDevice, device).Control(0, 0, Selector(second, kSecondTable, kOpenCode), 0, kSameLength, 0, {kOwnIdInBlock});
                for (size_t k = from; k < std::size(settings) && k < from + 20; ++k) {
                    p.Control(0, 0, Selector(second, kSecondTable, settings[k].set), 0, kSameLength, 0, settings[k].edits);
                    if (settings[k].get != 0) p.Control(0, 0, Selector(second, kSecondTable, settings[k].get), 0, kSameLength, 0);
                }
                seeds.push_back(p.Close(0, true).Bytes());
            }
    }

    // Counter runs on the class-B boards, channel 0 counting its own clock (its count input
    // handed to the signal router and routed from the clock): the comparison mode that reloads
    // both lists, a preset list repeated from its start and a comparison list from the caller's
    // memory, every event, the start and a kept wait, time for matches, the events, the count
    // and the status; then a preset just below the carry, a second wait and the carry that stops
    // the channel. And the interval timer counted to and waited on, its lap count read.
    for (uint8_t device : {uint8_t(2), uint8_t(3)})
        for (bool is32Bit : {false, true}) {
#define CNT_AT(NAME) BLOCK_OFFSET(CNT_REQUEST, NAME)
#define TM_AT(NAME) BLOCK_OFFSET(TM_REQUEST, NAME)
            ProgramWriter p;
            const Caller call{p, first};
            p.Open(is32Bit ? 4 : 0, kByDevice, device);
            call(kOpenCode);
            call(IOCTL_CNT_INPUT_SIGNAL, {{CNT_AT(inputSignal), kByte, 10}});
            call(IOCTL_ECU_SIGNAL, {Raw(32, 0), Raw(36, 134u << 16), Raw(40, 272)});
            call(IOCTL_CNT_COMPARISON_MODE, {Raw(CNT_AT(comparisonMode), 3)});
            call(IOCTL_CNT_SET_PRESET_REG, {Raw(CNT_AT(presetRegCount), 3), {CNT_AT(presetRegData), kAddress, kValid},
                                            {CNT_AT(regFlag), kBoundary16, 1}});
            call(IOCTL_CNT_SET_COMPARISON_REG, {Raw(CNT_AT(comparisonRegCount), 2), {CNT_AT(comparisonRegData), kAddress, kValid}});
            call(IOCTL_CNT_EVENT, {Raw(CNT_AT(eventMask), 0xFFFF)});
            call(IOCTL_CNT_START);
            call(IOCTL_CNT_WAIT_EVENT, {}, 1);
            p.Time(3).Time(4).Time(5);
            call(IOCTL_CNT_FETCH_EVENT);
            call(IOCTL_CNT_GET_COUNT);
            call(IOCTL_CNT_GET_STATUS);
            call(IOCTL_CNT_RESET_STATUS, {Raw(CNT_AT(statusWord), 0xFFFF)});
            call(IOCTL_CNT_PRESET, {Raw(CNT_AT(presetValue), 0xFFFFFFF0)});
            call(IOCTL_CNT_WAIT_EVENT, {}, 1);
            p.Time(5);
            call(IOCTL_CNT_FETCH_EVENT);
            call(IOCTL_CNT_STOP);
            call(IOCTL_TM_START_COUNT, {Raw(TM_AT(channel) & ~3u, uint32_t(1) << (TM_AT(channel) % 4 * 8))});
            p.Time(3);
            call(IOCTL_TM_LAP_COUNT, {Raw(TM_AT(channel) & ~3u, uint32_t(1) << (TM_AT(channel) % 4 * 8))});
            call(IOCTL_TM_WAIT, {Raw(TM_AT(waitTime), 500)});
            call(IOCTL_TM_STOP_COUNT, {Raw(TM_AT(channel) & ~3u, uint32_t(1) << (TM_AT(channel) % 4 * 8))});
            call(IOCTL_TM_RESET_COUNT);
            p.Close(0, true);
            seeds.push_back(p.Bytes());
#undef CNT_AT
#undef TM_AT
        }

    // The second driver's digital lines on each of its boards: each input bit and byte, each
    // output bit and byte with a value, the input filter set (a value of its table and one
    // outside it) and read back, and each direction set and read back.
    {
        constexpr ULONG kDiBit2 = 0x2227D0, kDiByte2 = 0x2227D4, kDiSetFilter2 = 0x2227D8, kDiGetFilter2 = 0x2227DC,
                        kDoBit2 = 0x2227E0, kDoByte2 = 0x2227E4, kDioSetDirection2 = 0x2227E8, kDioGetDirection2 = 0x2227EC;
        for (uint8_t device : {uint8_t(4), kPortBoard, kGainBoard, kScatterBoard}) {
            ProgramWriter p;
            auto call = [&](ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}) {
                p.Control(0, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
            };
            p.Open(0, kByDevice, device);
            call(kOpenCode, {kOwnIdInBlock});
            for (uint32_t number : {0u, 3u, 15u, 16u}) {
                call(kDiBit2, {Raw(0, number)});
                call(kDoBit2, {Raw(0, number | 1u << 16)});
            }
            for (uint32_t number : {0u, 1u, 2u}) {
                call(kDiByte2, {Raw(0, number)});
                call(kDoByte2, {Raw(0, number | 0xA5u << 16)});
            }
            for (uint32_t microseconds : {0u, 1u, 10u, 3u}) {
                call(kDiSetFilter2, {Raw(0, 0), Raw(4, microseconds)});
                call(kDiGetFilter2);
            }
            for (uint32_t direction : {1u, 2u, 0u, 7u}) {
                call(kDioSetDirection2, {Raw(0, direction)});
                call(kDioGetDirection2);
                call(kDoBit2, {Raw(0, 2 | 1u << 16)});
                call(kDoByte2, {Raw(0, 0 | 0x5Au << 16)});
            }
            seeds.push_back(p.Close(0, true).Bytes());
        }
    }

    // Polled conversions and outputs on the demo device and each class-A board, the layouts in
    // turn: single conversions of two channels, multi-channel conversions of one, two and four
    // channels into the caller's buffer (after a scan clock, and once with the other input
    // method), single outputs and multi-channel outputs of one and two channels from it.
    for (uint8_t device : {uint8_t(0), kClassABoards[0], kClassABoards[1], kClassABoards[2], kClassABoards[3], kClassABoards[4]}) {
        const bool is32Bit = device % 2 == 1;
        ProgramWriter p;
        const Caller call{p, first};
        p.Open(is32Bit ? 4 : 0, kByDevice, device);
        call(kOpenCode);
        call(IOCTL_AI_SAMPLING_CLOCK, {{AI_AT(scanClockUs), kRaw32, 10}});
        for (uint32_t channel : {0u, 1u}) call(IOCTL_AI_SINGLE, {{AI_AT(channel), kBoundary16, channel}, {AI_AT(dataBuffer), kAddress, kValid}});
        for (uint32_t count : {1u, 2u, 4u})
            call(IOCTL_AI_MULTI, {{AI_AT(channelCount), kByte, count}, {AI_AT(dataBuffer), kAddress, kValid}});
        call(IOCTL_AI_INPUT_METHOD, {{AI_AT(inputMethod), kBoundary16, 1}});
        call(IOCTL_AI_MULTI, {{AI_AT(channelCount), kBoundary16, 2}, {AI_AT(dataBuffer), kAddress, kValid}});
        call(IOCTL_AI_INPUT_METHOD, {{AI_AT(inputMethod), kBoundary16, 0}});
        for (uint32_t channel : {0u, 1u}) call(IOCTL_AO_SINGLE, {{AO_AT(channel), kBoundary16, channel}, {AO_AT(dataBuffer), kAddress, kValid}});
        for (uint32_t count : {1u, 2u}) call(IOCTL_AO_MULTI, {{AO_AT(channelCount), kBoundary16, count}, {AO_AT(dataBuffer), kAddress, kValid}});
        seeds.push_back(p.Close(0, true).Bytes());
    }

    // The second driver's device-level services on each of its boards: the signal routing of
    // each destination its settings follow (with the event controller chosen as their source
    // first), each read back; the control filter set and read; the setting values; each kind
    // of revision information with room for one value and for more.
    {
        constexpr ULONG kControlFilterSet2 = 0x22200C, kControlFilterGet2 = 0x222010, kEcuSet2 = 0x222014,
                        kEcuGet2 = 0x222018, kSettingSet2 = 0x22201C, kSettingGet2 = 0x222020, kRevisionInfo2 = 0x222130;
        for (uint8_t device : {uint8_t(4), kPortBoard, kGainBoard, kScatterBoard}) {
            ProgramWriter p;
            auto call = [&](ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}) {
                p.Control(0, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
            };
            p.Open(0, kByDevice, device);
            call(kOpenCode, {kOwnIdInBlock});
            call(kAiSetStartTrigger2, {Raw(0, 10)});
            call(kAiSetStopTrigger2, {Raw(0, 10)});
            call(0x2221FC /* AI clock type */, {Raw(0, 10)});
            call(0x222520 /* AO start trigger */, {Raw(0, 10)});
            call(0x222528 /* AO stop trigger */, {Raw(0, 10)});
            call(0x222500 /* AO clock type */, {Raw(0, 10)});
            for (uint32_t destination : {0u, 2u, 4u, 32u, 34u, 36u, 104u})
                for (uint32_t source : {4u, 80u, 137u}) {
                    call(kEcuSet2, {Raw(0, destination | source << 16)});
                    if (source == 137) call(kEcuGet2, {Raw(0, destination)});
                }
            seeds.push_back(p.Close(0, true).Bytes());

            ProgramWriter q;
            auto qcall = [&](ULONG code, const std::vector<ProgramWriter::Edit>& edits = {}) {
                q.Control(0, 0, Selector(second, kSecondTable, code), 0, kSameLength, 0, edits);
            };
            q.Open(4, kByDevice, device);
            qcall(kOpenCode, {kOwnIdInBlock});
            for (uint32_t microseconds : {0u, 1u, 10u}) {
                qcall(kControlFilterSet2, {Raw(0, 0), Raw(4, microseconds), Raw(12, 0)});
                qcall(kControlFilterGet2, {Raw(12, 0)});
            }
            for (uint32_t value : {0u, 1u, 2u, 100u}) qcall(kSettingSet2, {Raw(0, value)});
            qcall(kSettingGet2);
            for (uint32_t type : {0u, 1u, 2u, 3u})
                for (uint32_t count : {1u, 4u}) qcall(kRevisionInfo2, {Raw(0, type), Raw(4 + 4 * 256, count)});
            seeds.push_back(q.Close(0, true).Bytes());
        }
    }
    return seeds;
}

#undef AI_AT
#undef AO_AT
#undef BLOCK_OFFSET

}  // namespace fuzz
