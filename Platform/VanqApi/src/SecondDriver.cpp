// The calls of the programs on a device of the second driver (see SecondDriver.h): each
// function's code and block, sent as they stand. A code the driver does not serve yet
// completes with no bytes and the call answers RYN_ERR_NOT_SERVED; as the driver's codes get
// handlers the calls answer without a change here.
#include "SecondDriver.h"

#include "Events.h"

#include "Wdm2/AiRequestBlocks2.h"
#include "Wdm2/AoRequestBlocks2.h"
#include "Wdm2/CounterRequestBlocks2.h"
#include "Wdm2/IoctlCodes2.h"
#include "Wdm2/RequestBlocks2.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <vector>

namespace vanq::second {

namespace {

#pragma pack(push, 4)
// The digital requests' block (the driver's DIO_REQUEST2, the same for every caller): bit or
// byte number, value in or out, status.
struct DioBlock {
    SHORT number;
    USHORT value;
    ULONG status;
};
// IOCTL2_AI_GET_SAMPLING_DATA as a 32-bit program sends it.
struct SamplingData32 {
    ULONG scans;
    ULONG buffer;
    ULONG mode;
    ULONG status;
};
#pragma pack(pop)
static_assert(sizeof(DioBlock) == 8 && offsetof(DioBlock, status) == 4);
static_assert(sizeof(SamplingData32) == 16);

constexpr auto kNothing = [](auto&) {};

constexpr ULONG kMultiSamples = 256;                 // the program's array of RynMultiAi
constexpr uint64_t kMaxSampleBytes = 256ull << 20;   // largest caller buffer the library stages
// Fetch answers that still deliver their count: fewer scans than asked, less than a scan on
// the board, more asked than the board memory holds.
constexpr LONG kFetchShort = 21580, kFetchEmpty = 21584, kFetchAboveMemory = 21585;

// One request on an open Id of this driver: block, send, status; `out` runs on status 0.
template <class B, class In, class Out>
LONG Call(short id, ULONG code, In in, Out out)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    B block{};
    in(block);
    LONG result = Send(*device, code, &block, sizeof block);
    if (result != 0) return result;
    result = static_cast<LONG>(block.status);
    if (result == 0) out(static_cast<const B&>(block));
    return result;
}

// One block sent on a held device: the driver's status, or why the block did not come back.
template <class B>
LONG SendStatus(Device& device, ULONG code, B& block)
{
    const LONG result = Send(device, code, &block, sizeof block);
    return result != 0 ? result : static_cast<LONG>(block.status);
}

// The unit of a device whose events and held transfer a call starts or sets up.
using UnitOf = std::unique_ptr<EventUnit> Device::*;

// The start runs the unit; the event wait follows when the program asked for events (the
// driver queues what comes before it, so nothing is lost meanwhile). `B` is the unit's start
// block.
template <class B>
LONG StartUnit(short id, ULONG code, UnitOf unit)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    B b{};
    LONG result = SendStatus(*device, code, b);
    EventUnit& events = *((*device).*unit);
    if (result == 0 && events.Mask() != 0 && !events.Start()) result = RYN_ERR_WAIT;
    return result;
}

// The program's buffer goes as a staged copy held by a direct request (the unit keeps it),
// then `record` (device, the caller is a 32-bit program, the staged address) sends the
// transfer-data request that sets the transfer up over it, in the block of the caller's width.
template <class Record>
LONG HeldTransfer(short id, UnitOf unit, DWORD samples, LONG* buffer, Record record)
{
    if (buffer == nullptr || samples == 0) return RYN_ERR_ARGUMENT;
    if (uint64_t(samples) * sizeof(LONG) > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    Road* road = TheRoad();
    if (road == nullptr) return NoRoadStatus();
    CALLER_ADDRESS address = 0;
    if (const LONG r = ((*device).*unit)->HoldTransfer(buffer, samples, &address); r != 0) return r;
    return record(*device, road->Is32Bit(), address);
}

LONG SetV16(short id, ULONG code, WORD value)
{
    return Call<AI_V16_REQUEST2>(id, code, [&](AI_V16_REQUEST2& b) { b.value = value; }, kNothing);
}

LONG GetV16(short id, ULONG code, WORD* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Call<AI_V16_REQUEST2>(id, code, kNothing, [&](const AI_V16_REQUEST2& b) { *value = b.value; });
}

LONG SetV32(short id, ULONG code, DWORD value)
{
    return Call<AI_V32_REQUEST2>(id, code, [&](AI_V32_REQUEST2& b) { b.value = static_cast<LONG>(value); }, kNothing);
}

LONG GetV32(short id, ULONG code, DWORD* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Call<AI_V32_REQUEST2>(id, code, kNothing,
                                 [&](const AI_V32_REQUEST2& b) { *value = static_cast<DWORD>(b.value); });
}

LONG Status(short id, ULONG code)
{
    return Call<AI_S_REQUEST2>(id, code, kNothing, kNothing);
}

// A clock in microseconds as the driver takes it: whole microseconds in the high half, the
// rest in the low, counted in `perMicrosecond` parts (picoseconds for the input's clock,
// nanoseconds for the output's). Negative or non-finite values go as 0.
ULONGLONG ClockValue(float us, ULONGLONG perMicrosecond)
{
    if (!std::isfinite(us) || us <= 0) return 0;
    const double clamped = std::min<double>(us, 4294967295.0);
    ULONGLONG whole = static_cast<ULONGLONG>(clamped);
    ULONGLONG rest = static_cast<ULONGLONG>(std::llround((clamped - double(whole)) * double(perMicrosecond)));
    if (rest >= perMicrosecond) {
        ++whole;
        rest = 0;
    }
    return whole << 32 | rest;
}

// An adjustment word of a unit's channel and range (B: the unit's adjustment block), written
// from *value or read into it.
template <class B>
LONG Adjustment(short id, ULONG code, WORD channel, WORD range, WORD item, WORD* value, bool set)
{
    return Call<B>(id, code, [&](B& b) {
        b.channel = channel;
        b.range = range;
        b.item = item;
        if (set) b.value = *value;
    }, [&](const B& b) {
        if (!set) *value = b.value;
    });
}

}  // namespace

bool Serves(short id)
{
    return OfSecondDriver(id);
}

LONG Send(Device& device, ULONG code, void* block, ULONG bytes)
{
    Road* road = TheRoad();
    if (road == nullptr) return NoRoadStatus();
    // The request goes from this thread's block in process memory (4096 bytes hold any of
    // these blocks).
    void* sent = ThreadBlockMemory();
    if (sent == nullptr) return RYN_ERR_IO;
    std::memcpy(sent, block, bytes);
    ULONG_PTR returned = 0;
    const NTSTATUS status = road->Control(device.handle, code, sent, bytes, sent, bytes, &returned);
    if (!NT_SUCCESS(status)) return RYN_ERR_IO;
    // A code the driver does not serve completes with success and nothing back.
    if (returned != bytes) return RYN_ERR_NOT_SERVED;
    std::memcpy(block, sent, bytes);
    return 0;
}

LONG Register(Device& device)
{
    PROCESS_REQUEST2 b{TheRoad()->ProcessId(), 0};
    return SendStatus(device, IOCTL2_DEV_OPEN, b);
}

LONG Release(Device& device)
{
    PROCESS_REQUEST2 b{TheRoad()->ProcessId(), 0};
    return SendStatus(device, IOCTL2_DEV_CLOSE, b);
}

// ---------------------------------------------------------------------------------------------
// Device level

LONG ResetDevice(short id)
{
    return Call<STATUS_REQUEST2>(id, IOCTL2_DEV_RESET_DEVICE, kNothing, kNothing);
}

LONG ResetProcess(short id)
{
    return Call<PROCESS_REQUEST2>(id, IOCTL2_DEV_RESET_PROCESS,
                                  [](PROCESS_REQUEST2& b) { b.processId = TheRoad()->ProcessId(); }, kNothing);
}

// The revision text comes back in a 10-byte field; the output gets at most those 10
// characters and a terminator.
LONG GetDeviceRevision(short id, LPSTR revision)
{
    if (revision == nullptr) return RYN_ERR_ARGUMENT;
    return Call<INFO_TEXT_REQUEST2>(id, IOCTL2_DEV_GET_INFO_TEXT, kNothing, [&](const INFO_TEXT_REQUEST2& b) {
        const size_t n = strnlen(b.text, sizeof b.text);
        std::memcpy(revision, b.text, n);
        revision[n] = '\0';
    });
}

// ---------------------------------------------------------------------------------------------
// Analog input

LONG GetAiMaxChannels(short id, WORD* channels) { return GetV16(id, IOCTL2_AI_GET_MAX_CHANNELS, channels); }
LONG GetAiResolution(short id, WORD* bits) { return GetV16(id, IOCTL2_AI_GET_RESOLUTION, bits); }
LONG SetAiInputMethod(short id, WORD method) { return SetV16(id, IOCTL2_AI_SET_INPUT_METHOD, method); }
LONG GetAiInputMethod(short id, WORD* method) { return GetV16(id, IOCTL2_AI_GET_INPUT_METHOD, method); }
LONG SetAiChannels(short id, WORD channels) { return SetV16(id, IOCTL2_AI_SET_CHANNELS, channels); }

LONG SetAiChannelSequence(short id, WORD position, WORD channel)
{
    return Call<AI_CH_REQUEST2>(id, IOCTL2_AI_SET_CHANNEL_SEQUENCE, [&](AI_CH_REQUEST2& b) {
        b.channel = position;
        b.value = channel;
    }, kNothing);
}

LONG SetAiRange(short id, WORD channel, WORD range)
{
    return Call<AI_CR_REQUEST2>(id, IOCTL2_AI_SET_RANGE, [&](AI_CR_REQUEST2& b) {
        b.channel = channel;
        b.range = range;
    }, kNothing);
}

LONG GetAiRange(short id, WORD channel, WORD* range)
{
    if (range == nullptr) return RYN_ERR_ARGUMENT;
    return Call<AI_CR_REQUEST2>(id, IOCTL2_AI_GET_RANGE, [&](AI_CR_REQUEST2& b) { b.channel = channel; },
                                [&](const AI_CR_REQUEST2& b) { *range = b.range; });
}

LONG SetAiStopTimes(short id, DWORD times) { return SetV32(id, IOCTL2_AI_SET_STOP_TIMES, times); }
LONG GetAiStopTimes(short id, DWORD* times) { return GetV32(id, IOCTL2_AI_GET_STOP_TIMES, times); }
LONG SetAiStopTrigger(short id, WORD trigger) { return SetV16(id, IOCTL2_AI_SET_STOP_TRIGGER, trigger); }

LONG SetAiSamplingClock(short id, float microseconds)
{
    return Call<AI_CLK_REQUEST2>(id, IOCTL2_AI_SET_SAMPLING_CLOCK,
                                 [&](AI_CLK_REQUEST2& b) { b.clock = ClockValue(microseconds, 1'000'000); }, kNothing);
}

LONG SetAiMemoryType(short id, WORD type) { return SetV16(id, IOCTL2_AI_SET_MEMORY_TYPE, type); }
LONG SetAiMemorySize(short id, DWORD samples) { return SetV32(id, IOCTL2_AI_SET_MEMORY_SIZE, samples); }
LONG SetAiTransferMode(short id, WORD mode) { return SetV16(id, IOCTL2_AI_SET_TRANSFER_MODE, mode); }
LONG SetAiEventSamplingTimes(short id, DWORD times) { return SetV32(id, IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, times); }
LONG SetAiEventTransferTimes(short id, DWORD times) { return SetV32(id, IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, times); }

// The program's buffer goes as a staged copy held by a direct request (the input unit keeps
// it and copies it to the program's at each event and at the stop), then the transfer-data
// request sets the transfer up over it: the size in samples and the staged address.
LONG SetAiTransferData(short id, DWORD samples, LONG* buffer)
{
    return HeldTransfer(id, &Device::ai, samples, buffer, [&](Device& device, bool is32Bit, CALLER_ADDRESS address) {
        if (is32Bit) {
            struct {
                ULONG size;
                ULONG buffer;
                ULONG eventArgument;
                ULONG status;
            } b{samples, ULONG(address), 0, 0};
            return SendStatus(device, IOCTL2_AI_SET_TRANSFER_DATA, b);
        }
        AI_TRANSFER_DATA_REQUEST2 b{samples, 0, ULONGLONG(address), 0, 0};
        return SendStatus(device, IOCTL2_AI_SET_TRANSFER_DATA, b);
    });
}

LONG SingleAi(short id, WORD channel, DWORD* data)
{
    if (data == nullptr) return RYN_ERR_ARGUMENT;
    return Call<AI_SINGLE_REQUEST2>(id, IOCTL2_AI_SINGLE, [&](AI_SINGLE_REQUEST2& b) { b.channel = channel; },
                                    [&](const AI_SINGLE_REQUEST2& b) { *data = static_cast<DWORD>(b.value); });
}

LONG MultiAi(short id, WORD channels, DWORD* data)
{
    if (data == nullptr) return RYN_ERR_ARGUMENT;
    // The block holds 256 samples, as the program's array does.
    const WORD asked = static_cast<WORD>(std::min<ULONG>(channels, kMultiSamples));
    return Call<AI_MULTI_REQUEST2>(id, IOCTL2_AI_MULTI, [&](AI_MULTI_REQUEST2& b) { b.count = asked; },
                                   [&](const AI_MULTI_REQUEST2& b) {
                                       std::memcpy(data, b.values, size_t(asked) * sizeof(DWORD));
                                   });
}

LONG ResetAiMemory(short id) { return Status(id, IOCTL2_AI_RESET_MEMORY); }
LONG ResetAiStatus(short id) { return Status(id, IOCTL2_AI_RESET_STATUS); }

LONG StartAi(short id) { return StartUnit<AI_ST_REQUEST2>(id, IOCTL2_AI_START, &Device::ai); }

// The stop ends the event delivery and the transfer: the held buffer is released (its pages
// flushed) and the program's buffer gets the last input.
LONG StopAi(short id)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    AI_S_REQUEST2 b{};
    const LONG result = SendStatus(*device, IOCTL2_AI_STOP, b);
    // The run's end handling (at interrupt time) moves what the board still holds into the
    // buffer; the buffer is released after it, else those samples would be lost. A board
    // whose end never comes is given up after about a second.
    if (result == 0 && device->ai->HoldsTransfer()) {
        for (int read = 0; read < 1000; ++read) {
            // Through the device held here: a second hold would take the Id table's lock
            // inside this one.
            AI_V32_REQUEST2 status{};
            if (Send(*device, IOCTL2_AI_GET_STATUS, &status, sizeof status) != 0 || status.status != 0 ||
                (status.value & 1) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    device->ai->Stop();
    device->ai->EndTransfer();
    return result;
}
LONG GetAiStatus(short id, DWORD* status) { return GetV32(id, IOCTL2_AI_GET_STATUS, status); }
LONG GetAiSamplingCount(short id, DWORD* count) { return GetV32(id, IOCTL2_AI_GET_SAMPLING_COUNT, count); }

// The samples go through a buffer of the process that a direct request holds while a mode-1
// fetch fills it; the fetch ends the held request, and the release request ends it when the
// fetch did not (an error, or a row that holds no buffer), so nothing stays held past the call.
LONG GetAiSamplingData(short id, DWORD* scans, DWORD* data)
{
    if (scans == nullptr || data == nullptr) return RYN_ERR_ARGUMENT;
    WORD channels = 0;
    if (const LONG r = GetV16(id, IOCTL2_AI_GET_CHANNELS, &channels); r != 0) return r;
    const DWORD asked = *scans;
    // The caller's buffer holds Scans x channels samples; the product is taken in 64 bits.
    const uint64_t bytes = uint64_t(asked) * channels * sizeof(DWORD);
    if (bytes > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    Road* road = TheRoad();
    if (road == nullptr) return NoRoadStatus();
    auto staged = road->Stage(std::max<size_t>(size_t(bytes), 1));
    auto holdBlock = road->Stage(sizeof(AI_ST_REQUEST2));
    if (!staged || !holdBlock) return RYN_ERR_IO;
    // Nothing to hold for no samples: the fetch answers as the driver does without a buffer.
    std::unique_ptr<kernel::Overlapped> held;
    if (bytes != 0) {
        held = road->ControlAsync(device->handle, IOCTL2_AI_BM_TRANSFER, holdBlock->Data(), sizeof(AI_ST_REQUEST2),
                                  staged->Data(), ULONG(bytes));
        if (!held) return RYN_ERR_IO;
    }

    LONG result = 0;
    ULONG delivered = 0;
    const auto address = reinterpret_cast<uintptr_t>(staged->Data());
    if (road->Is32Bit()) {
        SamplingData32 b{asked, ULONG(address), 1, 0};
        result = Send(*device, IOCTL2_AI_GET_SAMPLING_DATA, &b, sizeof b);
        if (result == 0) result = static_cast<LONG>(b.status), delivered = b.scans;
    } else {
        AI_SAMPLING_DATA_REQUEST2 b{asked, 0, ULONGLONG(address), 1, 0};
        result = Send(*device, IOCTL2_AI_GET_SAMPLING_DATA, &b, sizeof b);
        if (result == 0) result = static_cast<LONG>(b.status), delivered = b.scans;
    }
    if (held && !held->IsComplete()) {
        AI_S_REQUEST2 release{};
        (void)Send(*device, IOCTL2_AI_BM_CANCEL, &release, sizeof release);
        // A run writing the buffer keeps it (20002); the request's own cancel ends it then.
        if (!held->IsComplete()) held->Cancel();
    }
    if (held) held->Wait();
    if (result != 0 && result != kFetchShort && result != kFetchEmpty && result != kFetchAboveMemory)
        return result;
    const ULONG n = std::min<ULONG>(delivered, asked);
    std::memcpy(data, staged->Data(), size_t(n) * channels * sizeof(DWORD));
    *scans = n;
    return result;
}

LONG GetAiAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Adjustment<AI_ADJ_REQUEST2>(id, IOCTL2_AI_GET_ADJUSTMENT, channel, range, item, value, false);
}

LONG GetAiDefaultAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Adjustment<AI_ADJ_REQUEST2>(id, IOCTL2_AI_GET_DEFAULT_ADJUSTMENT, channel, range, item, value, false);
}

LONG SetAiAdjustment(short id, WORD channel, WORD range, WORD item, WORD value)
{
    return Adjustment<AI_ADJ_REQUEST2>(id, IOCTL2_AI_SET_ADJUSTMENT, channel, range, item, &value, true);
}

// ---------------------------------------------------------------------------------------------
// Digital input and output

namespace {

LONG DioIn(short id, ULONG code, WORD number, BYTE* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Call<DioBlock>(id, code, [&](DioBlock& b) { b.number = static_cast<SHORT>(number); },
                          [&](const DioBlock& b) { *value = static_cast<BYTE>(b.value); });
}

LONG DioOut(short id, ULONG code, WORD number, BYTE value)
{
    return Call<DioBlock>(id, code, [&](DioBlock& b) {
        b.number = static_cast<SHORT>(number);
        b.value = value;
    }, kNothing);
}

}  // namespace

LONG InputDiBit(short id, WORD bit, BYTE* value) { return DioIn(id, IOCTL2_DIO_INPUT_DI_BIT, bit, value); }
LONG InputDiByte(short id, WORD port, BYTE* value) { return DioIn(id, IOCTL2_DIO_INPUT_DI_BYTE, port, value); }
LONG OutputDoBit(short id, WORD bit, BYTE value) { return DioOut(id, IOCTL2_DIO_OUTPUT_DO_BIT, bit, value); }
LONG OutputDoByte(short id, WORD port, BYTE value) { return DioOut(id, IOCTL2_DIO_OUTPUT_DO_BYTE, port, value); }

// ---------------------------------------------------------------------------------------------
// Counters

namespace {

LONG CntLong(short id, ULONG code, WORD channel, DWORD value, DWORD* out)
{
    return Call<COUNTER_LONG_REQUEST2>(id, code, [&](COUNTER_LONG_REQUEST2& b) {
        b.channel = static_cast<SHORT>(channel);
        b.value = value;
    }, [&](const COUNTER_LONG_REQUEST2& b) { if (out != nullptr) *out = b.value; });
}

}  // namespace

LONG StartCnt(short id, WORD channel)
{
    return Call<COUNTER_CHANNEL_REQUEST2>(id, IOCTL2_CNT_START,
                                          [&](COUNTER_CHANNEL_REQUEST2& b) { b.channel = static_cast<SHORT>(channel); }, kNothing);
}

LONG PresetCnt(short id, WORD channel, DWORD value) { return CntLong(id, IOCTL2_CNT_PRESET, channel, value, nullptr); }

LONG GetCntStatus(short id, WORD channel, DWORD* status)
{
    if (status == nullptr) return RYN_ERR_ARGUMENT;
    return CntLong(id, IOCTL2_CNT_GET_STATUS, channel, 0, status);
}

LONG GetCntCount(short id, WORD channel, DWORD* count)
{
    if (count == nullptr) return RYN_ERR_ARGUMENT;
    return CntLong(id, IOCTL2_CNT_GET_COUNT, channel, 0, count);
}

// ---------------------------------------------------------------------------------------------
// Analog output

LONG GetAoMaxChannels(short id, WORD* channels) { return GetV16(id, IOCTL2_AO_GET_MAX_CHANNELS, channels); }
LONG GetAoResolution(short id, WORD* bits) { return GetV16(id, IOCTL2_AO_GET_RESOLUTION, bits); }
LONG SetAoChannels(short id, WORD channels) { return SetV16(id, IOCTL2_AO_SET_CHANNELS, channels); }

LONG SetAoRange(short id, WORD channel, WORD range)
{
    return Call<AO_CR_REQUEST2>(id, IOCTL2_AO_SET_RANGE, [&](AO_CR_REQUEST2& b) {
        b.channel = channel;
        b.range = range;
    }, kNothing);
}

LONG GetAoRange(short id, WORD channel, WORD* range)
{
    if (range == nullptr) return RYN_ERR_ARGUMENT;
    return Call<AO_CR_REQUEST2>(id, IOCTL2_AO_GET_RANGE, [&](AO_CR_REQUEST2& b) { b.channel = channel; },
                                [&](const AO_CR_REQUEST2& b) { *range = b.range; });
}

LONG SetAoSamplingClock(short id, float microseconds)
{
    return Call<AO_CLK_REQUEST2>(id, IOCTL2_AO_SET_SAMPLING_CLOCK,
                                 [&](AO_CLK_REQUEST2& b) { b.clock = ClockValue(microseconds, 1000); }, kNothing);
}

LONG SetAoMemoryType(short id, WORD type) { return SetV16(id, IOCTL2_AO_SET_MEMORY_TYPE, type); }
LONG SetAoRepeatTimes(short id, DWORD times) { return SetV32(id, IOCTL2_AO_SET_REPEAT_TIMES, times); }
LONG SetAoTransferMode(short id, WORD mode) { return SetV16(id, IOCTL2_AO_SET_TRANSFER_MODE, mode); }
LONG SetAoEventSamplingTimes(short id, DWORD times) { return SetV32(id, IOCTL2_AO_SET_EVENT_SAMPLING_TIMES, times); }
LONG SetAoEventTransferTimes(short id, DWORD times) { return SetV32(id, IOCTL2_AO_SET_EVENT_TRANSFER_TIMES, times); }

// The values go from a buffer of the process, Scans x channels of them (the product in 64 bits).
LONG SetAoSamplingData(short id, DWORD scans, const LONG* data)
{
    if (data == nullptr) return RYN_ERR_ARGUMENT;
    WORD channels = 0;
    if (const LONG r = GetV16(id, IOCTL2_AO_GET_CHANNELS, &channels); r != 0) return r;
    const uint64_t bytes = uint64_t(scans) * channels * sizeof(LONG);
    if (bytes > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    Road* road = TheRoad();
    if (road == nullptr) return NoRoadStatus();
    auto staged = road->Stage(std::max<size_t>(size_t(bytes), 1), false);
    if (!staged) return RYN_ERR_IO;
    std::memcpy(staged->Data(), data, size_t(bytes));
    const auto address = reinterpret_cast<uintptr_t>(staged->Data());
    if (road->Is32Bit()) {
        struct {
            LONG samples;
            ULONG buffer;
            ULONG status;
        } b{LONG(scans), ULONG(address), 0};
        return SendStatus(*device, IOCTL2_AO_SET_SAMPLING_DATA, b);
    }
    AO_DATA_REQUEST2 b{LONG(scans), 0, ULONGLONG(address), 0, 0};
    return SendStatus(*device, IOCTL2_AO_SET_SAMPLING_DATA, b);
}

// The buffer goes as a staged copy held by a direct request (the event unit keeps it), then
// the transfer request records its size and address.
LONG SetAoTransferData(short id, DWORD samples, LONG* buffer)
{
    return HeldTransfer(id, &Device::ao, samples, buffer, [&](Device& device, bool is32Bit, CALLER_ADDRESS address) {
        if (is32Bit) {
            struct {
                LONG items;
                ULONG buffer;
                ULONG status;
            } b{LONG(samples), ULONG(address), 0};
            return SendStatus(device, IOCTL2_AO_SET_TRANSFER_DATA, b);
        }
        AO_DATA_REQUEST2 b{LONG(samples), 0, ULONGLONG(address), 0, 0};
        return SendStatus(device, IOCTL2_AO_SET_TRANSFER_DATA, b);
    });
}

LONG SingleAo(short id, WORD channel, DWORD code)
{
    return Call<AO_SINGLE_REQUEST2>(id, IOCTL2_AO_SINGLE, [&](AO_SINGLE_REQUEST2& b) {
        b.channel = channel;
        b.value = static_cast<LONG>(code);
    }, kNothing);
}

LONG MultiAo(short id, WORD channels, const DWORD* data)
{
    if (data == nullptr) return RYN_ERR_ARGUMENT;
    const WORD asked = static_cast<WORD>(std::min<ULONG>(channels, kMultiSamples));
    return Call<AO_MULTI_REQUEST2>(id, IOCTL2_AO_MULTI, [&](AO_MULTI_REQUEST2& b) {
        b.count = static_cast<SHORT>(asked);
        std::memcpy(b.values, data, size_t(asked) * sizeof(DWORD));
    }, kNothing);
}

LONG ResetAoMemory(short id) { return Status(id, IOCTL2_AO_RESET_MEMORY); }
LONG ResetAoStatus(short id) { return Status(id, IOCTL2_AO_RESET_STATUS); }
// No event wait is armed: this driver's output events come with its interrupt service.
// The start runs the hardware; the events' wait only waits, so it follows when the program
// asked for events.
LONG StartAo(short id) { return StartUnit<AI_S_REQUEST2>(id, IOCTL2_AO_START, &Device::ao); }

LONG StopAo(short id)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    AI_S_REQUEST2 b{};
    const LONG result = SendStatus(*device, IOCTL2_AO_STOP, b);
    device->ao->Stop();
    return result;
}
LONG GetAoStatus(short id, DWORD* status) { return GetV32(id, IOCTL2_AO_GET_STATUS, status); }

LONG GetAoAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Adjustment<AO_ADJ_REQUEST2>(id, IOCTL2_AO_GET_ADJUSTMENT, channel, range, item, value, false);
}

LONG GetAoDefaultAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value)
{
    if (value == nullptr) return RYN_ERR_ARGUMENT;
    return Adjustment<AO_ADJ_REQUEST2>(id, IOCTL2_AO_GET_DEFAULT_ADJUSTMENT, channel, range, item, value, false);
}

LONG SetAoAdjustment(short id, WORD channel, WORD range, WORD item, WORD value)
{
    return Adjustment<AO_ADJ_REQUEST2>(id, IOCTL2_AO_SET_ADJUSTMENT, channel, range, item, &value, true);
}

}  // namespace vanq::second
