// Device-level, digital I/O, counter and counter-module calls: one row per function of the map.
#include "Calls.h"
#include "SecondDriver.h"

#include <cstring>

using namespace vanq;

namespace {

// Counter-module blocks (one layout for every caller): a channel list of up to eight entries,
// with values after it in the valued form.
constexpr WORD kCntmMaxChannels = 8;
// Both the request and the reply: the caller's half goes out in the leading fields and the result
// of the call is read from `status` at the end. The offsets are part of the driver's interface, so
// a field can't be moved or widened here alone.
struct CNTM_LIST {
    USHORT channel[8];   // +0
    USHORT count;        // +16
    USHORT reserved;
    ULONG status;        // +20
};
// Stops the build if packing or a type change shifts a field. The sum is 8 * 2 = 16 bytes of
// channels, 2 for count, 2 reserved and 4 of status, 24 in all.
static_assert(sizeof(CNTM_LIST) == 24 && offsetof(CNTM_LIST, count) == 16 && offsetof(CNTM_LIST, status) == 20);
// `reserved` brings the offset from 18 to 20, so the ULONG values start on a 4-byte boundary.
// Eight values take 32 bytes, which puts `status` at 52. Presets send `value`; count reads get it
// back filled.
struct CNTM_VALUED_LIST {
    USHORT channel[8];   // +0
    USHORT count;        // +16
    USHORT reserved;
    ULONG value[8];      // +20
    ULONG status;        // +52
};
static_assert(sizeof(CNTM_VALUED_LIST) == 56 && offsetof(CNTM_VALUED_LIST, status) == 52);
// Carries two statuses: `extendedStatus` is the data asked for, `status` tells whether the request
// itself succeeded.
struct CNTM_STATUS_EX {
    USHORT channel;      // +0
    USHORT reserved;
    ULONG extendedStatus;   // +4
    ULONG status;        // +8
};
static_assert(sizeof(CNTM_STATUS_EX) == 12);

// Counterpart of Call for the counter-module blocks, which keep their own `status` field, read
// here directly. `out` runs on status 0 only, so the caller's outputs stay untouched on any
// failure.
template <class B, class In, class Out>
LONG Cntm(short id, ULONG code, In in, Out out)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    // Zeroed, so list entries past `count` and the reserved words go out as 0 rather than as stack
    // contents.
    B block{};
    in(block);
    LONG result = SendBlock(*device, code, Block::Cntm, &block, sizeof block);
    // A nonzero result here means the send failed, so `block.status` holds no answer and must not
    // be read.
    if (result != 0) return result;
    result = static_cast<LONG>(block.status);
    if (result == 0) out(block);
    return result;
}

}  // namespace

extern "C" VANQ_API LONG RynResetDevice(short Id)
{
    if (second::Serves(Id)) return second::ResetDevice(Id);
    // The process id is fetched inside the lambda, which runs only once Hold has found the device;
    // an Id that isn't open returns before TheRoad() is dereferenced.
    return Call<DEV_REQUEST>(Id, IOCTL_DEV_RESET_DEVICE, [](DEV_REQUEST& b) { b.processId = TheRoad()->ProcessId(); },
                             kNothing);
}

extern "C" VANQ_API LONG RynResetProcess(short Id)
{
    if (second::Serves(Id)) return second::ResetProcess(Id);
    return Call<PROCESS_REQUEST>(Id, IOCTL_DEV_RESET_PROCESS,
                                 [](PROCESS_REQUEST& b) { b.processId = TheRoad()->ProcessId(); }, kNothing);
}

// The revision text comes back in a 10-byte field; the output gets at most those 10
// characters and a terminator.
extern "C" VANQ_API LONG RynGetDeviceRevision(short Id, LPSTR Revision)
{
    // Ids of the second driver leave before the null test, so its function gets `Revision` exactly
    // as the caller passed it.
    if (second::Serves(Id)) return second::GetDeviceRevision(Id, Revision);
    if (Revision == nullptr) return RYN_ERR_ARGUMENT;
    return Call<DEV_REQUEST>(Id, IOCTL_DEV_GET_REVISION, [](DEV_REQUEST& b) { b.setGet = kGet; },
                             [&](const DEV_REQUEST& b) {
                                 // Bounded by the field size because a full field has no
                                 // terminator. With 10 characters n is 10 and the terminator lands
                                 // at Revision[10], so the caller's buffer needs 11 bytes.
                                 const size_t n = strnlen(b.revisionText, sizeof b.revisionText);
                                 std::memcpy(Revision, b.revisionText, n);
                                 Revision[n] = '\0';
                             });
}

// The first driver has no direction setting for its digital lines.
extern "C" VANQ_API LONG RynSetDioDirection(short Id, DWORD)
{
    // The hold is taken only to check the Id and is dropped at once, so an Id that isn't open gets
    // its own error and not 20001.
    if (!Hold(Id)) return RYN_ERR_INVALID_ID;
    return 20001;
}

extern "C" VANQ_API LONG RynInputDiBit(short Id, WORD Bit, BYTE* Value)
{
    if (second::Serves(Id)) return second::InputDiBit(Id, Bit, Value);
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    return Call<DIO_REQUEST>(Id, IOCTL_DIO_BIT, [&](DIO_REQUEST& b) {
        // Input and output share one control code, so `setGet` alone picks the direction: 1 reads
        // the line, 0 drives it.
        b.setGet = 1;
        b.bitNumber = Bit;
    }, [&](const DIO_REQUEST& b) { *Value = static_cast<BYTE>(b.inputValue); });
}

extern "C" VANQ_API LONG RynOutputDoBit(short Id, WORD Bit, BYTE Value)
{
    if (second::Serves(Id)) return second::OutputDoBit(Id, Bit, Value);
    return Call<DIO_REQUEST>(Id, IOCTL_DIO_BIT, [&](DIO_REQUEST& b) {
        b.setGet = 0;
        b.bitNumber = Bit;
        b.outputValue = Value;
    }, kNothing);
}

extern "C" VANQ_API LONG RynInputDiByte(short Id, WORD Port, BYTE* Value)
{
    if (second::Serves(Id)) return second::InputDiByte(Id, Port, Value);
    if (Value == nullptr) return RYN_ERR_ARGUMENT;
    return Call<DIO_REQUEST>(Id, IOCTL_DIO_BYTE, [&](DIO_REQUEST& b) {
        b.setGet = 1;
        // Byte calls address a port through `portNumber`, where the bit calls fill `bitNumber`.
        b.portNumber = Port;
    }, [&](const DIO_REQUEST& b) { *Value = static_cast<BYTE>(b.inputValue); });
}

extern "C" VANQ_API LONG RynOutputDoByte(short Id, WORD Port, BYTE Value)
{
    if (second::Serves(Id)) return second::OutputDoByte(Id, Port, Value);
    return Call<DIO_REQUEST>(Id, IOCTL_DIO_BYTE, [&](DIO_REQUEST& b) {
        b.setGet = 0;
        b.portNumber = Port;
        b.outputValue = Value;
    }, kNothing);
}

extern "C" VANQ_API LONG RynStartCnt(short Id, WORD Channel)
{
    if (second::Serves(Id)) return second::StartCnt(Id, Channel);
    return Call<CNT_REQUEST>(Id, IOCTL_CNT_START, [&](CNT_REQUEST& b) {
        b.channel = Channel;
        // The block has room for a channel count; this function always addresses a single channel.
        b.channelCount = 1;
    }, kNothing);
}

extern "C" VANQ_API LONG RynPresetCnt(short Id, WORD Channel, DWORD Value)
{
    if (second::Serves(Id)) return second::PresetCnt(Id, Channel, Value);
    return Call<CNT_REQUEST>(Id, IOCTL_CNT_PRESET, [&](CNT_REQUEST& b) {
        b.channel = Channel;
        b.channelCount = 1;
        b.presetValue = Value;
    }, kNothing);
}

extern "C" VANQ_API LONG RynGetCntStatus(short Id, WORD Channel, DWORD* Status)
{
    if (second::Serves(Id)) return second::GetCntStatus(Id, Channel, Status);
    // Tested before the request goes out, since the output lambda writes through the pointer
    // without a check.
    if (Status == nullptr) return RYN_ERR_ARGUMENT;
    return Call<CNT_REQUEST>(Id, IOCTL_CNT_GET_STATUS, [&](CNT_REQUEST& b) {
        b.setGet = kGet;
        b.channel = Channel;
    }, [&](const CNT_REQUEST& b) { *Status = b.statusWord; });
}

extern "C" VANQ_API LONG RynGetCntCount(short Id, WORD Channel, DWORD* Count)
{
    if (second::Serves(Id)) return second::GetCntCount(Id, Channel, Count);
    if (Count == nullptr) return RYN_ERR_ARGUMENT;
    return Call<CNT_REQUEST>(Id, IOCTL_CNT_GET_COUNT, [&](CNT_REQUEST& b) {
        b.setGet = kGet;
        b.channel = Channel;
    }, [&](const CNT_REQUEST& b) { *Count = b.countValue; });
}

extern "C" VANQ_API LONG RynCntmStartCount(short Id, WORD* Channels, WORD Count)
{
    // The upper limit protects the fixed array: a Count of 9 would copy 18 bytes into the 16 of
    // `channel` and run over `count`. Arguments are judged before the Id, so a bad list on an
    // unopened Id returns RYN_ERR_ARGUMENT.
    if (Channels == nullptr || Count == 0 || Count > kCntmMaxChannels) return RYN_ERR_ARGUMENT;
    return Cntm<CNTM_LIST>(Id, IOCTL_CNTM_FUNC_9, [&](CNTM_LIST& b) {
        std::memcpy(b.channel, Channels, Count * sizeof(WORD));
        b.count = Count;
    }, kNothing);
}

extern "C" VANQ_API LONG RynCntmPreset(short Id, WORD* Channels, WORD Count, DWORD* Values)
{
    if (Channels == nullptr || Values == nullptr || Count == 0 || Count > kCntmMaxChannels) return RYN_ERR_ARGUMENT;
    return Cntm<CNTM_VALUED_LIST>(Id, IOCTL_CNTM_FUNC_11, [&](CNTM_VALUED_LIST& b) {
        std::memcpy(b.channel, Channels, Count * sizeof(WORD));
        // Values are 4 bytes each and channels 2: a Count of 3 copies 12 bytes here and 6 above.
        std::memcpy(b.value, Values, Count * sizeof(DWORD));
        b.count = Count;
    }, kNothing);
}

extern "C" VANQ_API LONG RynCntmReadCount(short Id, WORD* Channels, WORD Count, DWORD* Counts)
{
    if (Channels == nullptr || Counts == nullptr || Count == 0 || Count > kCntmMaxChannels) return RYN_ERR_ARGUMENT;
    // `value` goes out as zeros and is read from the reply. Only the first Count entries are
    // copied back, so `Counts` needs room for Count values, not eight.
    return Cntm<CNTM_VALUED_LIST>(Id, IOCTL_CNTM_FUNC_12, [&](CNTM_VALUED_LIST& b) {
        std::memcpy(b.channel, Channels, Count * sizeof(WORD));
        b.count = Count;
    }, [&](const CNTM_VALUED_LIST& b) { std::memcpy(Counts, b.value, Count * sizeof(DWORD)); });
}

extern "C" VANQ_API LONG RynCntmReadStatusEx(short Id, WORD Channel, DWORD* Status)
{
    if (Status == nullptr) return RYN_ERR_ARGUMENT;
    // `Status` receives the extended status word; the return value still reports the request's own
    // status.
    return Cntm<CNTM_STATUS_EX>(Id, IOCTL_CNTM_FUNC_25, [&](CNTM_STATUS_EX& b) { b.channel = Channel; },
                                [&](const CNTM_STATUS_EX& b) { *Status = b.extendedStatus; });
}
