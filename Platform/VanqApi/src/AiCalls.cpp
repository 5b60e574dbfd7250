// Analog-input calls: one row per function of the map (code, block, setGet, fields).
#include "Calls.h"
#include "SecondDriver.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace vanq;

namespace {

// Turns a program's analog-input calls into device-control requests. Most calls first ask
// second::Serves and hand a second-driver Id on with its arguments unchanged; for the rest, Family
// or FamilyServed takes a control code, a direction, a callback that fills the AI_REQUEST and one
// that copies the answer out. A setting and its reader share one code and differ only in kSet or
// kGet. Samples travel beside the block in a DataBuffer and are staged in library memory before
// they reach the program. Events, start, stop and background transfer work on the unit at
// Device::ai, which calls on the same Id share.
constexpr ULONG kMultiSamples = 256;                 // the program's array of RynMultiAi
// 256 << 20 is 268,435,456 bytes, or 67,108,864 samples of 4 bytes. RynGetAiSamplingData refuses
// only what lies above it, so a buffer of exactly this size still passes.
constexpr uint64_t kMaxSampleBytes = 256ull << 20;   // largest caller buffer the library stages

// The unit's channel count, for sizing a sample transfer; 0 when it cannot be read.
LONG AiChannels(short id, USHORT& channels)
{
    // Reads back the count that RynSetAiChannels sets, through the same code with kGet. The result
    // is the status of the request, so a caller must test it before it relies on channels.
    return Family<AI_REQUEST>(id, IOCTL_AI_CHANNELS, kGet, kNothing,
                              [&](const AI_REQUEST& b) { channels = b.channelCount; });
}

}  // namespace

// The board's own count comes from a separate query code, although it arrives in the same
// channelCount field that IOCTL_AI_CHANNELS uses for the count in force.
extern "C" VANQ_API LONG RynGetAiMaxChannels(short Id, WORD* Channels)
{
    if (second::Serves(Id)) return second::GetAiMaxChannels(Id, Channels);
    // This test stands after the branch above, so the second driver's function receives the
    // pointer as the program gave it. Most getters here keep this order.
    if (Channels == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_QUERY_CHANNELS, kGet, kNothing,
                              [&](const AI_REQUEST& b) { *Channels = b.channelCount; });
}

extern "C" VANQ_API LONG RynGetAiResolution(short Id, WORD* Bits)
{
    if (second::Serves(Id)) return second::GetAiResolution(Id, Bits);
    if (Bits == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_GET_RESOLUTION, kGet, kNothing,
                              [&](const AI_REQUEST& b) { *Bits = b.resolution; });
}

extern "C" VANQ_API LONG RynSetAiInputMethod(short Id, WORD Method)
{
    if (second::Serves(Id)) return second::SetAiInputMethod(Id, Method);
    return Family<AI_REQUEST>(Id, IOCTL_AI_INPUT_METHOD, kSet, [&](AI_REQUEST& b) { b.inputMethod = Method; }, kNothing);
}

extern "C" VANQ_API LONG RynGetAiInputMethod(short Id, WORD* Method)
{
    if (second::Serves(Id)) return second::GetAiInputMethod(Id, Method);
    if (Method == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_INPUT_METHOD, kGet, kNothing,
                              [&](const AI_REQUEST& b) { *Method = b.inputMethod; });
}

extern "C" VANQ_API LONG RynSetAiChannels(short Id, WORD Channels)
{
    if (second::Serves(Id)) return second::SetAiChannels(Id, Channels);
    return Family<AI_REQUEST>(Id, IOCTL_AI_CHANNELS, kSet, [&](AI_REQUEST& b) { b.channelCount = Channels; }, kNothing);
}

// Position and channel go in one request, so a program builds a sequence with one call per
// position. Neither value is checked against the channel count here.
extern "C" VANQ_API LONG RynSetAiChannelSequence(short Id, WORD Position, WORD Channel)
{
    if (second::Serves(Id)) return second::SetAiChannelSequence(Id, Position, Channel);
    return Family<AI_REQUEST>(Id, IOCTL_AI_CHANNEL_SEQUENCE, kSet, [&](AI_REQUEST& b) {
        b.sequencePosition = Position;
        b.channel = Channel;
    }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiRange(short Id, WORD Channel, WORD Range)
{
    if (second::Serves(Id)) return second::SetAiRange(Id, Channel, Range);
    return Family<AI_REQUEST>(Id, IOCTL_AI_RANGE, kSet, [&](AI_REQUEST& b) {
        b.channel = Channel;
        b.rangeCode = Range;
    }, kNothing);
}

// A getter that needs both callbacks: the first names the channel in the block, the second takes
// the range code from the same block when it comes back.
extern "C" VANQ_API LONG RynGetAiRange(short Id, WORD Channel, WORD* Range)
{
    if (second::Serves(Id)) return second::GetAiRange(Id, Channel, Range);
    if (Range == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_RANGE, kGet, [&](AI_REQUEST& b) { b.channel = Channel; },
                              [&](const AI_REQUEST& b) { *Range = b.rangeCode; });
}

extern "C" VANQ_API LONG RynSetAiStopTimes(short Id, DWORD Times)
{
    if (second::Serves(Id)) return second::SetAiStopTimes(Id, Times);
    return Family<AI_REQUEST>(Id, IOCTL_AI_STOP_TIMES, kSet, [&](AI_REQUEST& b) { b.stopTimes = Times; }, kNothing);
}

extern "C" VANQ_API LONG RynGetAiStopTimes(short Id, DWORD* Times)
{
    if (second::Serves(Id)) return second::GetAiStopTimes(Id, Times);
    if (Times == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_STOP_TIMES, kGet, kNothing,
                              [&](const AI_REQUEST& b) { *Times = b.stopTimes; });
}

extern "C" VANQ_API LONG RynSetAiStopTrigger(short Id, WORD Trigger)
{
    if (second::Serves(Id)) return second::SetAiStopTrigger(Id, Trigger);
    return Family<AI_REQUEST>(Id, IOCTL_AI_STOP_TRIGGER, kSet, [&](AI_REQUEST& b) { b.stopTrigger = Trigger; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiSamplingClock(short Id, float Microseconds)
{
    if (second::Serves(Id)) return second::SetAiSamplingClock(Id, Microseconds);
    return Family<AI_REQUEST>(Id, IOCTL_AI_SAMPLING_CLOCK, kSet, [&](AI_REQUEST& b) {
        // The block carries the clock in two integer fields, so the program's float has to be
        // split before the request goes out.
        SplitClock(Microseconds, b.samplingClockUs, b.samplingClockNs);
    }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiMemoryType(short Id, WORD Type)
{
    if (second::Serves(Id)) return second::SetAiMemoryType(Id, Type);
    return Family<AI_REQUEST>(Id, IOCTL_AI_MEMORY_TYPE, kSet, [&](AI_REQUEST& b) { b.memoryType = Type; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiMemorySize(short Id, DWORD Samples)
{
    if (second::Serves(Id)) return second::SetAiMemorySize(Id, Samples);
    return Family<AI_REQUEST>(Id, IOCTL_AI_MEMORY_SIZE, kSet, [&](AI_REQUEST& b) { b.memorySize = Samples; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiTransferMode(short Id, WORD Mode)
{
    if (second::Serves(Id)) return second::SetAiTransferMode(Id, Mode);
    return Family<AI_REQUEST>(Id, IOCTL_AI_TRANSFER_MODE, kSet, [&](AI_REQUEST& b) { b.transferMode = Mode; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiEventSamplingTimes(short Id, DWORD Times)
{
    if (second::Serves(Id)) return second::SetAiEventSamplingTimes(Id, Times);
    return Family<AI_REQUEST>(Id, IOCTL_AI_EVENT_SAMPLING_TIMES, kSet,
                              [&](AI_REQUEST& b) { b.eventSamplingTimes = Times; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiEventTransferTimes(short Id, DWORD Times)
{
    if (second::Serves(Id)) return second::SetAiEventTransferTimes(Id, Times);
    return Family<AI_REQUEST>(Id, IOCTL_AI_EVENT_TRANSFER_TIMES, kSet,
                              [&](AI_REQUEST& b) { b.eventTransferTimes = Times; }, kNothing);
}

extern "C" VANQ_API LONG RynSetAiEvent(short Id, HWND Window, DWORD Mask)
{
    // There is no branch by driver here: the window and mask go straight to the unit object and no
    // request is built. The hold is a local, so it lasts until SetEvent has returned.
    DeviceHold device = Hold(Id);
    if (!device) return RYN_ERR_INVALID_ID;
    return device->ai->SetEvent(Window, Mask);
}

extern "C" VANQ_API LONG RynSingleAi(short Id, WORD Channel, DWORD* Data)
{
    if (second::Serves(Id)) return second::SingleAi(Id, Channel, Data);
    if (Data == nullptr) return RYN_ERR_ARGUMENT;
    // The driver's answer lands in this local first, and the program's variable is written only
    // from the callback that takes the answer.
    DWORD sample = 0;
    // The direction is kSet although the call reads, because the block carries the channel in. The
    // sample itself comes back through the DataBuffer, whose last two flags mark it as output
    // only.
    const LONG result = Family<AI_REQUEST>(Id, IOCTL_AI_SINGLE, kSet, [&](AI_REQUEST& b) { b.channel = Channel; },
                                           [&](const AI_REQUEST&) { *Data = sample; },
                                           DataBuffer{&sample, sizeof sample, false, true});
    return result;
}

// The variant that reads the latest sample during sampling; the extra arguments carry nothing
// the drivers use, and the reserved output is left as it is.
extern "C" VANQ_API LONG RynSingleAiSR(short Id, WORD Channel, DWORD* Data, DWORD*, BYTE)
{
    return RynSingleAi(Id, Channel, Data);
}

// Converts several channels at once. A count above 256 is cut before the request, so 300 asks for
// 256 and the staging array cannot be overrun by the count.
extern "C" VANQ_API LONG RynMultiAi(short Id, WORD Channels, DWORD* Data)
{
    if (second::Serves(Id)) return second::MultiAi(Id, Channels, Data);
    if (Data == nullptr) return RYN_ERR_ARGUMENT;
    // The driver converts at most its channel count; the program's array holds 256 samples.
    const WORD asked = static_cast<WORD>(std::min<ULONG>(Channels, kMultiSamples));
    // The whole array of 1024 bytes is offered to the driver whatever count was asked. Zeroing it
    // keeps stale stack contents out of the program's array should fewer samples arrive than the
    // block reports.
    DWORD samples[kMultiSamples] = {};
    return FamilyServed<AI_REQUEST>(Id, IOCTL_AI_MULTI, kSet, [&](AI_REQUEST& b) { b.channelCount = asked; },
                                    [&](const AI_REQUEST& b, LONG status) {
                                        // Success, or the count clamped to the board's (21441).
                                        if (status != 0 && status != 21441) return;
                                        // The count in the block may have been lowered by the
                                        // driver, and the smaller of the two is copied. With 64
                                        // asked on a board of 16 channels, 16 samples (64 bytes)
                                        // are copied and the rest of Data stays as it was.
                                        const ULONG n = std::min<ULONG>(b.channelCount, asked);
                                        std::memcpy(Data, samples, n * sizeof(DWORD));
                                    },
                                    DataBuffer{samples, sizeof samples, false, true});
}

extern "C" VANQ_API LONG RynResetAiMemory(short Id)
{
    if (second::Serves(Id)) return second::ResetAiMemory(Id);
    return Family<AI_REQUEST>(Id, IOCTL_AI_RESET_MEMORY, kSet, kNothing, kNothing);
}

extern "C" VANQ_API LONG RynResetAiStatus(short Id)
{
    if (second::Serves(Id)) return second::ResetAiStatus(Id);
    return Family<AI_REQUEST>(Id, IOCTL_AI_RESET_STATUS, kSet, kNothing, kNothing);
}

// The pointer to member tells the shared template which unit of the device to start; the
// analog-output call passes &Device::ao to the same template.
extern "C" VANQ_API LONG RynStartAi(short Id)
{
    if (second::Serves(Id)) return second::StartAi(Id);
    return StartUnit<AI_REQUEST>(Id, IOCTL_AI_START, &Device::ai);
}

extern "C" VANQ_API LONG RynStopAi(short Id)
{
    if (second::Serves(Id)) return second::StopAi(Id);
    return StopUnit<AI_REQUEST>(Id, IOCTL_AI_STOP, &Device::ai);
}

extern "C" VANQ_API LONG RynGetAiStatus(short Id, DWORD* Status)
{
    if (second::Serves(Id)) return second::GetAiStatus(Id, Status);
    if (Status == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_GET_STATUS, kGet, kNothing,
                              [&](const AI_REQUEST& b) { *Status = b.statusWord; });
}

extern "C" VANQ_API LONG RynGetAiSamplingCount(short Id, DWORD* Count)
{
    if (second::Serves(Id)) return second::GetAiSamplingCount(Id, Count);
    if (Count == nullptr) return RYN_ERR_ARGUMENT;
    return Family<AI_REQUEST>(Id, IOCTL_AI_GET_SAMPLING_COUNT, kGet, kNothing,
                              [&](const AI_REQUEST& b) { *Count = b.samplingCount; });
}

// Scans is both input and output: the room in Data on entry, the scans delivered on return. The
// call makes two requests, first for the channel count that sizes the buffer, then for the data.
extern "C" VANQ_API LONG RynGetAiSamplingData(short Id, DWORD* Scans, DWORD* Data)
{
    if (second::Serves(Id)) return second::GetAiSamplingData(Id, Scans, Data);
    if (Scans == nullptr || Data == nullptr) return RYN_ERR_ARGUMENT;
    USHORT channels = 0;
    // Without a channel count the size of Data is unknown, so a failure ends the call here with
    // both outputs untouched.
    if (const LONG r = AiChannels(Id, channels); r != 0) return r;
    // The caller's buffer holds Scans x channels samples; the product is taken in 64 bits.
    const uint64_t bytes = uint64_t(*Scans) * channels * sizeof(DWORD);
    // The test has to precede the allocation below, since the size comes from the program. For
    // 1000 scans of 16 channels it sees 64,000 bytes. In 32 bits, 268,435,456 scans of 16 channels
    // would wrap to 0 and pass.
    if (bytes > kMaxSampleBytes) return RYN_ERR_ARGUMENT;
    std::vector<DWORD> staged(size_t(bytes / sizeof(DWORD)));
    const DWORD asked = *Scans;
    // FamilyServed is used because its callback also receives the status, and some nonzero
    // statuses still bring data that must be copied.
    return FamilyServed<AI_REQUEST>(Id, IOCTL_AI_GET_SAMPLING_DATA, kGet,
                                    [&](AI_REQUEST& b) { b.samplingTimes = asked; },
                                    [&](const AI_REQUEST& b, LONG status) {
                                        // Fewer scans than asked (21580, 21584) come with their count.
                                        if (status != 0 && status != 21580 && status != 21584) return;
                                        // Limiting the count to what was asked keeps the copy
                                        // inside both buffers, which were sized for that many
                                        // scans. If 1000 scans were asked and 300 arrive, 300 x
                                        // channels samples are copied and Scans becomes 300.
                                        const ULONG scans = std::min<ULONG>(b.samplingTimes, asked);
                                        std::memcpy(Data, staged.data(), size_t(scans) * channels * sizeof(DWORD));
                                        *Scans = scans;
                                    },
                                    DataBuffer{staged.data(), size_t(bytes), false, true});
}

// Registers a buffer for a running transfer, so Buffer must stay valid after this call returns.
// The extra callback sets transferRing in the request, which the analog-output call does not do.
extern "C" VANQ_API LONG RynSetAiTransferData(short Id, DWORD Samples, LONG* Buffer)
{
    if (second::Serves(Id)) return second::SetAiTransferData(Id, Samples, Buffer);
    // The driver fills the transfer buffer while sampling runs, so it must be memory of the
    // process: the unit keeps a staged one and copies it to the program's buffer at each event
    // and at the transfer's end.
    return SetUnitTransfer<AI_REQUEST>(Id, IOCTL_AI_SET_TRANSFER_DATA, &Device::ai, Samples, Buffer,
                                       [](AI_REQUEST& b) { b.transferRing = 1; }, kMaxSampleBytes);
}

// Neither the Id nor the further arguments are looked at, so the answer is the same for any Id and
// no output is written.
extern "C" VANQ_API LONG RynGetAiImpedance(short, ...)
{
    return 20001;   // no device of the first driver measures input impedance
}

// Adjustment serves the readers and the setter alike through one Value pointer; the direction
// decides whether it is the target or the source.
extern "C" VANQ_API LONG RynGetAiAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value)
{
    if (second::Serves(Id)) return second::GetAiAdjustment(Id, Channel, Range, Item, Value);
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    return Adjustment<AI_REQUEST>(Id, IOCTL_AI_ADJUSTMENT, kGet, Channel, Range, Item, Value);
}

extern "C" VANQ_API LONG RynSetAiAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value)
{
    if (second::Serves(Id)) return second::SetAiAdjustment(Id, Channel, Range, Item, Value);
    // Value is a by-value parameter, so its address is good only until this function returns,
    // which is long enough for a request made within the call.
    return Adjustment<AI_REQUEST>(Id, IOCTL_AI_ADJUSTMENT, kSet, Channel, Range, Item, &Value);
}

// Default values have a control code of their own, and only the kGet direction is used with it
// here.
extern "C" VANQ_API LONG RynGetAiDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value)
{
    if (second::Serves(Id)) return second::GetAiDefaultAdjustment(Id, Channel, Range, Item, Value);
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    return Adjustment<AI_REQUEST>(Id, IOCTL_AI_DEFAULT_ADJUSTMENT, kGet, Channel, Range, Item, Value);
}
