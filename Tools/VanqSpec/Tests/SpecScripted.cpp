// The scripted library of the timing program's tests.
#include "SpecScripted.h"

#include <cstdio>
#include <cstring>

namespace specscript {

// The script is built on first use, so it is ready however early a caller asks for it. All
// functions here share this one object without a lock, so tests and the program under test must
// use it from one thread at a time.
Script& TheScript() {
    static Script script;
    return script;
}

// Assigns over the existing object, so references to the script stay valid, while the recorded
// calls, open Ids, scripted failures and poll count all go back to their defaults.
void Reset() { TheScript() = Script{}; }

// Gives copies in the order the calls were made, so the result survives a later Reset(). It is
// empty for functions that do not record, such as RynGetAiStatus.
std::vector<Call> CallsOf(const std::string& function) {
    std::vector<Call> calls;
    for (const Call& call : TheScript().calls)
        if (call.function == function) calls.push_back(call);
    return calls;
}

}  // namespace specscript

namespace {

using specscript::TheScript;

constexpr short kOpenId = 1;

// The call is noted before the scripted failure is looked up, so a failed call still shows in the
// record. Without an entry for the function the result is 0.
LONG Record(const char* function, std::vector<long long> args) {
    auto& script = TheScript();
    script.calls.push_back({function, std::move(args)});
    const auto failing = script.failing.find(function);
    return failing != script.failing.end() ? failing->second : 0;
}

// Null while no Id is open or the script has no devices. Callers test for that before reading the
// device.
const specscript::Device* Open() {
    auto& script = TheScript();
    return script.openIds > 0 && !script.devices.empty() ? &script.devices.front() : nullptr;
}

}  // namespace

extern "C" {

// Indexes count from 0 and the first one past the end gives an error, which lets a caller list
// devices until the call fails. Both buffers must hold 256 bytes; longer names are cut to fit.
LONG RynQueryDeviceName(WORD Index, LPSTR DeviceName, LPSTR Model) {
    auto& script = TheScript();
    if (Index >= script.devices.size()) return RYN_ERR_NO_DEVICE;
    std::snprintf(DeviceName, 256, "%s", script.devices[Index].name.c_str());
    std::snprintf(Model, 256, "%s", script.devices[Index].model.c_str());
    return 0;
}

LONG RynGetErrorString(LONG Code, LPSTR Text) {
    std::snprintf(Text, 256, "error %ld", static_cast<long>(Code));
    return 0;
}

// The first device with this model decides the type; for an unknown model the output is left as it
// was.
LONG RynGetDeviceType(LPCSTR Model, short* DeviceType) {
    for (const auto& device : TheScript().devices) {
        if (device.model == Model) {
            *DeviceType = device.type;
            return 0;
        }
    }
    return RYN_ERR_UNKNOWN_MODEL;
}

// Every Id refers to the first device of the script; a test lists the device it times first.
LONG RynInit(LPCSTR DeviceName, short* Id) {
    // The name is not recorded, as arguments are kept as numbers. A scripted failure returns
    // before the name is looked up and opens nothing.
    const LONG result = Record("RynInit", {});
    auto& script = TheScript();
    if (result != 0) return result;
    for (const auto& device : script.devices) {
        if (device.name == DeviceName) {
            // Opens are counted although they all get the same Id, so two opens need two closes.
            ++script.openIds;
            *Id = kOpenId;
            return 0;
        }
    }
    return RYN_ERR_NO_DEVICE;
}

LONG RynExit(short Id) {
    Record("RynExit", {Id});
    auto& script = TheScript();
    // A wrong Id or a close too many is refused, which keeps the count from going below zero.
    if (Id != kOpenId || script.openIds == 0) return RYN_ERR_INVALID_ID;
    --script.openIds;
    return 0;
}

LONG RynGetAiMaxChannels(short Id, WORD* Channels) {
    const LONG result = Record("RynGetAiMaxChannels", {Id});
    if (result == 0 && Open()) *Channels = Open()->aiChannels;
    return result;
}

LONG RynGetAoMaxChannels(short Id, WORD* Channels) {
    const LONG result = Record("RynGetAoMaxChannels", {Id});
    if (result == 0 && Open()) *Channels = Open()->aoChannels;
    return result;
}

LONG RynSingleAi(short Id, WORD Channel, DWORD* Data) {
    *Data = 0x8000;
    return Record("RynSingleAi", {Id, Channel});
}

LONG RynMultiAi(short Id, WORD Channels, DWORD* Data) {
    std::memset(Data, 0, sizeof(DWORD) * Channels);
    return Record("RynMultiAi", {Id, Channels});
}

LONG RynSingleAo(short Id, WORD Channel, DWORD Code) { return Record("RynSingleAo", {Id, Channel, Code}); }

LONG RynMultiAo(short Id, WORD Channels, DWORD* Data) {
    // The values are folded into one recorded number: two channels of 0x8000 give 65536.
    long long sum = 0;
    for (WORD c = 0; c < Channels; ++c) sum += Data[c];
    return Record("RynMultiAo", {Id, Channels, sum});
}

LONG RynInputDiBit(short Id, WORD Bit, BYTE* Value) {
    *Value = 0;
    const LONG result = Record("RynInputDiBit", {Id, Bit});
    // A scripted failure takes precedence; 24001 is given only when the call would succeed but the
    // open device has no digital input.
    return result == 0 && Open() && !Open()->digitalInput ? 24001 : result;
}

LONG RynInputDiByte(short Id, WORD Port, BYTE* Value) {
    *Value = 0;
    const LONG result = Record("RynInputDiByte", {Id, Port});
    return result == 0 && Open() && !Open()->digitalInput ? 24001 : result;
}

LONG RynOutputDoBit(short Id, WORD Bit, BYTE Value) {
    const LONG result = Record("RynOutputDoBit", {Id, Bit, Value});
    return result == 0 && Open() && !Open()->digitalOutput ? 24021 : result;
}

LONG RynOutputDoByte(short Id, WORD Port, BYTE Value) {
    const LONG result = Record("RynOutputDoByte", {Id, Port, Value});
    return result == 0 && Open() && !Open()->digitalOutput ? 24031 : result;
}

LONG RynSetAiChannels(short Id, WORD Channels) { return Record("RynSetAiChannels", {Id, Channels}); }

LONG RynSetAiStopTimes(short Id, DWORD Times) {
    // Kept as the default answer of RynGetAiSamplingCount.
    TheScript().stopTimes = Times;
    return Record("RynSetAiStopTimes", {Id, Times});
}

LONG RynSetAiSamplingClock(short Id, float Microseconds) {
    // Arguments are whole numbers, so 1.5 microseconds is recorded as 1500.
    return Record("RynSetAiSamplingClock", {Id, static_cast<long long>(Microseconds * 1000)});   // in nanoseconds
}

LONG RynSetAiMemorySize(short Id, DWORD Samples) { return Record("RynSetAiMemorySize", {Id, Samples}); }

LONG RynStartAi(short Id) {
    // Each start counts its status polls afresh, so a second run also lasts the scripted number of
    // polls.
    TheScript().polls = 0;
    return Record("RynStartAi", {Id});
}

LONG RynStopAi(short Id) { return Record("RynStopAi", {Id}); }

// Not recorded, as a busy wait calls them many times.
LONG RynGetAiStatus(short, DWORD* Status) {
    // With runningPolls at 2, the first two polls report 1 and the third reports 0. A scripted
    // failure returns before the status is written or the poll counted.
    auto& script = TheScript();
    const auto failing = script.failing.find("RynGetAiStatus");
    if (failing != script.failing.end()) return failing->second;
    *Status = script.neverEnds || script.polls++ < script.runningPolls ? 1 : 0;
    return 0;
}

LONG RynGetAiSamplingCount(short, DWORD* Count) {
    auto& script = TheScript();
    *Count = script.sampledCount != 0 ? script.sampledCount : script.stopTimes;
    return 0;
}

LONG RynGetAiSamplingData(short Id, DWORD* Scans, DWORD* Data) {
    // The last sample the program's buffer must hold is written, so a short buffer shows.
    if (*Scans > 0) Data[*Scans - 1] = 0x1234;
    return Record("RynGetAiSamplingData", {Id, *Scans});
}

LONG RynSetAoSamplingData(short Id, DWORD Scans, LONG* Data) {
    // As with RynMultiAo, only the sum is recorded; the values are signed, so opposite ones cancel
    // out.
    long long sum = 0;
    for (DWORD i = 0; i < Scans; ++i) sum += Data[i];
    return Record("RynSetAoSamplingData", {Id, Scans, sum});
}

LONG RynResetAoMemory(short Id) { return Record("RynResetAoMemory", {Id}); }

}  // extern "C"
