// Analog-output calls: one row per function of the map (code, block, setGet, fields).
#include "Calls.h"
#include "SecondDriver.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace vanq;

namespace {

// Turns a program's analog-output calls into device-control requests, with the data flowing from
// the program to the device. An Id of the second driver is handed to the second:: function of the
// same purpose; for others a callback fills an AO_REQUEST and Family sends it, with a second
// callback for calls that return a field. Output codes go beside the block in a DataBuffer marked
// as input, mostly straight from the program's array. Events, start, stop and background transfer
// work on the unit at Device::ao, which calls on the same Id share.
constexpr ULONG kMultiCodes = 256;                   // the program's array of RynMultiAo
// The limit is 268,435,456 bytes, or 67,108,864 codes of 4 bytes; a request of exactly that size
// is still accepted.
constexpr uint64_t kMaxSampleBytes = 256ull << 20;   // largest caller buffer the library stages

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

// The count set here also decides how many codes RynSetAoSamplingData reads per scan, so it has to
// be set before the data is handed over.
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

// The channel goes in and the range code comes out through the same block, under the code that
// RynSetAoRange uses with kSet.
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

// Registration goes to the unit object for either driver, without a request. An Id that yields no
// device ends the call before the unit is touched.
extern "C" VANQ_API LONG RynSetAoEvent(short Id, HWND Window, DWORD Mask)
{
    DeviceHold device = Hold(Id);
    if (!device) return RYN_ERR_INVALID_ID;
    return device->ao->SetEvent(Window, Mask);
}

// Hands over Scans x channels codes, so Data must hold that many for the channel count in force,
// not for the channels the program has in mind. With 4 channels and 500 scans, 2000 codes or 8000
// bytes are read.
extern "C" VANQ_API LONG RynSetAoSamplingData(short Id, DWORD Scans, LONG* Data)
{
    // The null test comes before the branch here, so it covers both drivers, and a null pointer is
    // reported before the Id is looked at.
    if (Data == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::SetAoSamplingData(Id, Scans, Data);
    USHORT channels = 0;
    // The count is asked from the driver at each call instead of being remembered, so it follows
    // the latest RynSetAoChannels. A failure is returned before the size is computed.
    LONG r = Family<AO_REQUEST>(Id, IOCTL_AO_CHANNELS, kGet, kNothing,
                                [&](const AO_REQUEST& b) { channels = b.channelCount; });
    if (r != 0) return r;
    // Scans x channels codes, the product taken in 64 bits.
    const uint64_t bytes = uint64_t(Scans) * channels * sizeof(LONG);
    // Scans is the program's number, so the size is bounded before it reaches the DataBuffer. Zero
    // scans give zero bytes and the request is still sent.
    if (bytes > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    // The program's own array is passed without staging: the flags mark it as input only, and the
    // call keeps no reference to it of its own.
    return Family<AO_REQUEST>(Id, IOCTL_AO_SAMPLING_DATA, kSet, [&](AO_REQUEST& b) { b.samplingTimes = Scans; },
                              kNothing, DataBuffer{Data, size_t(bytes), true, false});
}

// Pointer and count go on untested to the shared template, together with the byte limit. No extra
// field is needed in the request, hence kNothing where the analog-input call has a callback.
extern "C" VANQ_API LONG RynSetAoTransferData(short Id, DWORD Samples, LONG* Buffer)
{
    if (second::Serves(Id)) return second::SetAoTransferData(Id, Samples, Buffer);
    return SetUnitTransfer<AO_REQUEST>(Id, IOCTL_AO_SET_TRANSFER_DATA, &Device::ao, Samples, Buffer, kNothing,
                                       kMaxSampleBytes);
}

extern "C" VANQ_API LONG RynSingleAo(short Id, WORD Channel, DWORD Code)
{
    if (second::Serves(Id)) return second::SingleAo(Id, Channel, Code);
    // The code travels in the data buffer and only the channel in the block. This local gives the
    // buffer an address that lasts for the whole request.
    DWORD code = Code;
    return Family<AO_REQUEST>(Id, IOCTL_AO_SINGLE, kSet, [&](AO_REQUEST& b) { b.channel = Channel; }, kNothing,
                              DataBuffer{&code, sizeof code, true, false});
}

// Outputs one code for each of several channels. Unlike RynMultiAi, nothing comes back, so plain
// Family is enough and no status needs special handling.
extern "C" VANQ_API LONG RynMultiAo(short Id, WORD Channels, DWORD* Data)
{
    if (Data == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::MultiAo(Id, Channels, Data);
    // The block and the buffer size both use this limited count, so they agree. A count of 4 reads
    // 16 bytes of Data; a count of 300 becomes 256 and reads 1024.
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
    return StartUnit<AO_REQUEST>(Id, IOCTL_AO_START, &Device::ao);
}

// The template and the member pointer match those of RynStartAo, so both calls act on the same
// unit and leave the device's analog input to RynStopAi.
extern "C" VANQ_API LONG RynStopAo(short Id)
{
    if (second::Serves(Id)) return second::StopAo(Id);
    return StopUnit<AO_REQUEST>(Id, IOCTL_AO_STOP, &Device::ao);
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
    return Adjustment<AO_REQUEST>(Id, IOCTL_AO_ADJUSTMENT, kGet, Channel, Range, Item, Value);
}

// Value is passed by address because the helper is shared with the readers; with kSet it is the
// source.
extern "C" VANQ_API LONG RynSetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value)
{
    if (second::Serves(Id)) return second::SetAoAdjustment(Id, Channel, Range, Item, Value);
    return Adjustment<AO_REQUEST>(Id, IOCTL_AO_ADJUSTMENT, kSet, Channel, Range, Item, &Value);
}

// Reads under a code separate from that of the current adjustment, so RynSetAoAdjustment does not
// address these values.
extern "C" VANQ_API LONG RynGetAoDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value)
{
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    if (second::Serves(Id)) return second::GetAoDefaultAdjustment(Id, Channel, Range, Item, Value);
    return Adjustment<AO_REQUEST>(Id, IOCTL_AO_DEFAULT_ADJUSTMENT, kGet, Channel, Range, Item, Value);
}
