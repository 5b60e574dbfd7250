// Analog-output calls: one row per function of the map (code, block, setGet, fields).
#include "Calls.h"
#include "SecondDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace vanq;

namespace {

constexpr ULONG kMultiCodes = 256;                   // the program's array of RynMultiAo
constexpr uint64_t kMaxSampleBytes = 256ull << 20;   // largest caller buffer the library stages

void SplitClock(float us, ULONG& whole, ULONG& ns)
{
    if (!std::isfinite(us) || us <= 0) {
        whole = ns = 0;
        return;
    }
    const double clamped = std::min<double>(us, 4294967295.0);
    whole = static_cast<ULONG>(clamped);
    ns = static_cast<ULONG>(std::lround((clamped - whole) * 1000.0));
    if (ns >= 1000) {
        ++whole;
        ns = 0;
    }
}

LONG Adjustment(short id, ULONG code, USHORT setGet, WORD channel, WORD range, WORD item, WORD* value)
{
    return Family<AO_REQUEST>(id, code, setGet, [&](AO_REQUEST& b) {
        b.channel = channel;
        b.rangeCode = range;
        b.adjustItem = item;
        if (setGet == kSet) b.adjustValue = *value;
    }, [&](const AO_REQUEST& b) {
        if (setGet == kGet) *value = b.adjustValue;
    });
}

}  // namespace

extern "C" VANQ_API LONG RynGetAoMaxChannels(short Id, WORD* Channels)
{
    if (second::Serves(Id)) return second::GetAoMaxChannels(Id, Channels);
    if (Channels == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AO_REQUEST>(Id, IOCTL_AO_QUERY_CHANNELS, kGet, kNothing,
                              [&](const AO_REQUEST& b) { *Channels = b.channelCount; });
}

extern "C" VANQ_API LONG RynGetAoResolution(short Id, WORD* Bits)
{
    if (second::Serves(Id)) return second::GetAoResolution(Id, Bits);
    if (Bits == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AO_REQUEST>(Id, IOCTL_AO_GET_RESOLUTION, kGet, kNothing,
                              [&](const AO_REQUEST& b) { *Bits = b.resolution; });
}

extern "C" VANQ_API LONG RynSetAoChannels(short Id, WORD Channels)
{
    if (second::Serves(Id)) return second::SetAoChannels(Id, Channels);
    return Family<AO_REQUEST>(Id, IOCTL_AO_CHANNELS, kSet, [&](AO_REQUEST& b) { b.channelCount = Channels; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoRange(short Id, WORD Channel, WORD Range)
{
    if (second::Serves(Id)) return second::SetAoRange(Id, Channel, Range);
    return Family<AO_REQUEST>(Id, IOCTL_AO_RANGE, kSet, [&](AO_REQUEST& b) {
        b.channel = Channel;
        b.rangeCode = Range;
    }, kNothing);
}

extern "C" VANQ_API LONG RynGetAoRange(short Id, WORD Channel, WORD* Range)
{
    if (second::Serves(Id)) return second::GetAoRange(Id, Channel, Range);
    if (Range == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AO_REQUEST>(Id, IOCTL_AO_RANGE, kGet, [&](AO_REQUEST& b) { b.channel = Channel; },
                              [&](const AO_REQUEST& b) { *Range = b.rangeCode; });
}

extern "C" VANQ_API LONG RynSetAoSamplingClock(short Id, float Microseconds)
{
    if (second::Serves(Id)) return second::SetAoSamplingClock(Id, Microseconds);
    return Family<AO_REQUEST>(Id, IOCTL_AO_SAMPLING_CLOCK, kSet, [&](AO_REQUEST& b) {
        SplitClock(Microseconds, b.samplingClockUs, b.samplingClockNs);
    }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoMemoryType(short Id, WORD Type)
{
    if (second::Serves(Id)) return second::SetAoMemoryType(Id, Type);
    return Family<AO_REQUEST>(Id, IOCTL_AO_MEMORY_TYPE, kSet, [&](AO_REQUEST& b) { b.memoryType = Type; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoRepeatTimes(short Id, DWORD Times)
{
    if (second::Serves(Id)) return second::SetAoRepeatTimes(Id, Times);
    return Family<AO_REQUEST>(Id, IOCTL_AO_REPEAT_TIMES, kSet, [&](AO_REQUEST& b) { b.repeatTimes = Times; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoTransferMode(short Id, WORD Mode)
{
    if (second::Serves(Id)) return second::SetAoTransferMode(Id, Mode);
    return Family<AO_REQUEST>(Id, IOCTL_AO_TRANSFER_MODE, kSet, [&](AO_REQUEST& b) { b.transferMode = Mode; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoEventSamplingTimes(short Id, DWORD Times)
{
    if (second::Serves(Id)) return second::SetAoEventSamplingTimes(Id, Times);
    return Family<AO_REQUEST>(Id, IOCTL_AO_EVENT_SAMPLING_TIMES, kSet,
                              [&](AO_REQUEST& b) { b.eventSamplingTimes = Times; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoEventTransferTimes(short Id, DWORD Times)
{
    if (second::Serves(Id)) return second::SetAoEventTransferTimes(Id, Times);
    return Family<AO_REQUEST>(Id, IOCTL_AO_EVENT_TRANSFER_TIMES, kSet,
                              [&](AO_REQUEST& b) { b.eventTransferTimes = Times; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAoEvent(short Id, HWND Window, DWORD Mask)
{
    DeviceHold device = Hold(Id);
    if (!device) return RYN_ERR_INVALID_ID;
    return device->ao->SetEvent(Window, Mask);
}

extern "C" VANQ_API LONG RynSetAoSamplingData(short Id, DWORD Scans, LONG* Data)
{
    if (Data == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::SetAoSamplingData(Id, Scans, Data);
    USHORT channels = 0;
    LONG r = Family<AO_REQUEST>(Id, IOCTL_AO_CHANNELS, kGet, kNothing,
                                [&](const AO_REQUEST& b) { channels = b.channelCount; });
    if (r != 0) return r;
    // Scans x channels codes, the product taken in 64 bits.
    const uint64_t bytes = uint64_t(Scans) * channels * sizeof(LONG);
    if (bytes > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    return Family<AO_REQUEST>(Id, IOCTL_AO_SAMPLING_DATA, kSet, [&](AO_REQUEST& b) { b.samplingTimes = Scans; },
                              kNothing, DataBuffer{Data, size_t(bytes), true, false});
}

extern "C" VANQ_API LONG RynSetAoTransferData(short Id, DWORD Samples, LONG* Buffer)
{
    if (second::Serves(Id)) return second::SetAoTransferData(Id, Samples, Buffer);
    if (Buffer == nullptr || Samples == 0) return RYN_ERR_ARGUMENT;
    if (uint64_t(Samples) * sizeof(LONG) > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    DeviceHold device = Hold(Id);
    if (!device) return RYN_ERR_INVALID_ID;
    return device->ao->SetTransfer(Buffer, Samples, [&](CALLER_ADDRESS staged) {
        AO_REQUEST b{};
        b.processId = TheRoad()->ProcessId();
        b.transferSize = Samples;
        b.transferBuffer = staged;
        LONG result = SendBlock(*device, IOCTL_AO_SET_TRANSFER_DATA, Block::Ao, &b, sizeof b);
        if (result == 0) result = StatusOf(b);
        return result;
    });
}

extern "C" VANQ_API LONG RynSingleAo(short Id, WORD Channel, DWORD Code)
{
    if (second::Serves(Id)) return second::SingleAo(Id, Channel, Code);
    DWORD code = Code;
    return Family<AO_REQUEST>(Id, IOCTL_AO_SINGLE, kSet, [&](AO_REQUEST& b) { b.channel = Channel; }, kNothing,
                              DataBuffer{&code, sizeof code, true, false});
}

extern "C" VANQ_API LONG RynMultiAo(short Id, WORD Channels, DWORD* Data)
{
    if (Data == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::MultiAo(Id, Channels, Data);
    const WORD asked = static_cast<WORD>(std::min<ULONG>(Channels, kMultiCodes));
    return Family<AO_REQUEST>(Id, IOCTL_AO_MULTI, kSet, [&](AO_REQUEST& b) { b.channelCount = asked; }, kNothing,
                              DataBuffer{Data, asked * sizeof(DWORD), true, false});
}

extern "C" VANQ_API LONG RynResetAoMemory(short Id)
{
    if (second::Serves(Id)) return second::ResetAoMemory(Id);
    return Family<AO_REQUEST>(Id, IOCTL_AO_RESET_MEMORY, kSet, kNothing, kNothing);
}

extern "C" VANQ_API LONG RynResetAoStatus(short Id)
{
    if (second::Serves(Id)) return second::ResetAoStatus(Id);
    return Family<AO_REQUEST>(Id, IOCTL_AO_RESET_STATUS, kSet, kNothing, kNothing);
}

extern "C" VANQ_API LONG RynStartAo(short Id)
{
    if (second::Serves(Id)) return second::StartAo(Id);
    DeviceHold device = Hold(Id);
    if (!device) return RYN_ERR_INVALID_ID;
    AO_REQUEST b{};
    b.processId = TheRoad()->ProcessId();
    LONG result = SendBlock(*device, IOCTL_AO_START, Block::Ao, &b, sizeof b);
    if (result == 0) result = StatusOf(b);
    if (result == 0 && !device->ao->Start()) result = RYN_ERR_WAIT;
    return result;
}

extern "C" VANQ_API LONG RynStopAo(short Id)
{
    if (second::Serves(Id)) return second::StopAo(Id);
    DeviceHold device = Hold(Id);
    if (!device) return RYN_ERR_INVALID_ID;
    AO_REQUEST b{};
    b.processId = TheRoad()->ProcessId();
    b.eventMask = device->ao->Mask();
    LONG result = SendBlock(*device, IOCTL_AO_STOP, Block::Ao, &b, sizeof b);
    if (result == 0) result = StatusOf(b);
    device->ao->Stop();
    device->ao->EndTransfer();
    return result;
}

extern "C" VANQ_API LONG RynGetAoStatus(short Id, DWORD* Status)
{
    if (Status == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::GetAoStatus(Id, Status);
    return Family<AO_REQUEST>(Id, IOCTL_AO_GET_STATUS, kGet, kNothing,
                              [&](const AO_REQUEST& b) { *Status = b.statusWord; });
}

extern "C" VANQ_API LONG RynGetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value)
{
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::GetAoAdjustment(Id, Channel, Range, Item, Value);
    return Adjustment(Id, IOCTL_AO_ADJUSTMENT, kGet, Channel, Range, Item, Value);
}

extern "C" VANQ_API LONG RynSetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value)
{
    if (second::Serves(Id)) return second::SetAoAdjustment(Id, Channel, Range, Item, Value);
    return Adjustment(Id, IOCTL_AO_ADJUSTMENT, kSet, Channel, Range, Item, &Value);
}

extern "C" VANQ_API LONG RynGetAoDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value)
{
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::GetAoDefaultAdjustment(Id, Channel, Range, Item, Value);
    return Adjustment(Id, IOCTL_AO_DEFAULT_ADJUSTMENT, kGet, Channel, Range, Item, Value);
}
