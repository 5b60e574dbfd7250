// The scripted library of the sampling-clock test's tests.
#include "TickScripted.h"

#include <cstdio>
#include <cstring>

namespace tickscript {

// The one Script is built on the first call and handed out by reference, so what a test sets here
// is what the Ryn functions below read, and what they record is what the test sees.
Script& TheScript() {
    static Script script;
    return script;
}

// Assigning a default Script also empties the device list and sets nextId back to 1, so a test
// fills in devices after this call, or RynInit finds none.
void Reset() { TheScript() = Script{}; }

// Gives copies in the order of recording, empty if the function was not called; calls made later
// do not show in a vector already taken.
std::vector<Call> CallsOf(const std::string& function) {
    std::vector<Call> calls;
    for (const Call& call : TheScript().calls)
        if (call.function == function) calls.push_back(call);
    return calls;
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Call& call : TheScript().calls) names.push_back(call.function);
    return names;
}

}  // namespace tickscript

namespace {

using tickscript::TheScript;

// The call is logged before the failure is looked up, so a failing call is in the list too. With
// failing["RynStartAi"] = 5, RynStartAi(1) logs the Id 1 and returns 5, and does so again until
// the entry is removed; without an entry the result is 0.
LONG Record(const char* function, std::vector<long long> args = {}) {
    auto& script = TheScript();
    script.calls.push_back({function, std::move(args)});
    const auto failing = script.failing.find(function);
    return failing != script.failing.end() ? failing->second : 0;
}

// Adding a half before the cast rounds to the nearest whole number instead of cutting off, so
// tests can compare clocks exactly: 12.3456 becomes 12345.6, then 12346. This holds for clocks of
// zero and above.
long long Micro(float clock) { return static_cast<long long>(clock * 1000 + 0.5f); }   // in nanoseconds

}  // namespace

extern "C" {

// Not recorded, so listing the devices leaves no trace in Names() and the failing map has no
// effect here. With two devices, indexes 0 and 1 answer and 2 gives the error that ends the list.
// Both buffers must hold 256 bytes.
LONG RynQueryDeviceName(WORD Index, LPSTR DeviceName, LPSTR Model) {
    auto& script = TheScript();
    if (Index >= script.devices.size()) return RYN_ERR_NO_DEVICE;
    std::snprintf(DeviceName, 256, "%s", script.devices[Index].first.c_str());
    std::snprintf(Model, 256, "%s", script.devices[Index].second.c_str());
    return 0;
}

// The code is put into the text so that a test can tell from a shown message which result caused
// it: 5 gives "error 5".
LONG RynGetErrorString(LONG Code, LPSTR Text) {
    std::snprintf(Text, 256, "error %ld", static_cast<long>(Code));
    return 0;
}

LONG RynInit(LPCSTR DeviceName, short* Id) {
    auto& script = TheScript();
    const LONG result = Record("RynInit");
    // A scripted failure leaves before an Id is taken: *Id, nextId and openIds stay as they were.
    if (result != 0) return result;
    for (const auto& device : script.devices) {
        if (device.first == DeviceName) {
            // Opening one device twice gives two Ids, 1 and then 2. Closing does not lower nextId,
            // so a closed Id is not given out again before Reset().
            ++script.openIds;
            *Id = script.nextId++;
            return 0;
        }
    }
    return RYN_ERR_NO_DEVICE;
}

LONG RynExit(short Id) {
    const LONG result = Record("RynExit", {Id});
    auto& script = TheScript();
    // A scripted failure takes precedence over the invalid-Id error, and neither case here lowers
    // openIds.
    if (Id <= 0 || script.openIds == 0) return result != 0 ? result : RYN_ERR_INVALID_ID;
    // As in the library, the Id goes even when the device does not answer its close.
    --script.openIds;
    return result;
}

LONG RynResetProcess(short Id) { return Record("RynResetProcess", {Id}); }
LONG RynResetDevice(short Id) { return Record("RynResetDevice", {Id}); }

LONG RynResetAiMemory(short Id) { return Record("RynResetAiMemory", {Id}); }
LONG RynResetAiStatus(short Id) { return Record("RynResetAiStatus", {Id}); }
LONG RynSetAiStopTrigger(short Id, WORD Trigger) { return Record("RynSetAiStopTrigger", {Id, Trigger}); }
LONG RynSetAiChannels(short Id, WORD Channels) {
    // Kept even when the call is scripted to fail; RynGetAiSamplingData sizes its array by it.
    TheScript().aiChannels = Channels;
    return Record("RynSetAiChannels", {Id, Channels});
}
LONG RynSetAiSamplingClock(short Id, float Microseconds) { return Record("RynSetAiSamplingClock", {Id, Micro(Microseconds)}); }
LONG RynSetAiTransferMode(short Id, WORD Mode) { return Record("RynSetAiTransferMode", {Id, Mode}); }
// The window is not logged or used: no event comes from here, so a test has to deliver the
// messages itself.
LONG RynSetAiEvent(short Id, HWND, DWORD Mask) { return Record("RynSetAiEvent", {Id, Mask}); }
LONG RynSetAiEventSamplingTimes(short Id, DWORD Times) { return Record("RynSetAiEventSamplingTimes", {Id, Times}); }
LONG RynSetAiMemoryType(short Id, WORD Type) { return Record("RynSetAiMemoryType", {Id, Type}); }
LONG RynSetAiTransferData(short Id, DWORD Samples, LONG* Buffer) {
    // Writing the last element makes a buffer that is too short show up under a memory checker.
    // The guard is needed because Samples is unsigned, and 0 - 1 would wrap to a huge index.
    if (Samples > 0) Buffer[Samples - 1] = 0;   // the whole buffer is the program's
    return Record("RynSetAiTransferData", {Id, Samples});
}
LONG RynSetAiEventTransferTimes(short Id, DWORD Times) { return Record("RynSetAiEventTransferTimes", {Id, Times}); }
LONG RynStartAi(short Id) { return Record("RynStartAi", {Id}); }
LONG RynStopAi(short Id) { return Record("RynStopAi", {Id}); }
LONG RynGetAiSamplingCount(short Id, DWORD* Count) {
    *Count = TheScript().samplingCount;
    return Record("RynGetAiSamplingCount", {Id});
}
LONG RynGetAiSamplingData(short Id, DWORD* Scans, DWORD* Data) {
    // *Scans is left as it came, so the program is told it got all it asked for. For 50 scans of 2
    // channels this is 100 values, and Data[99] is written.
    const size_t values = size_t(*Scans) * TheScript().aiChannels;
    if (values > 0) Data[values - 1] = 0x1234;   // the array must hold every channel of every scan
    return Record("RynGetAiSamplingData", {Id, *Scans});
}

LONG RynGetAoResolution(short Id, WORD* Bits) {
    *Bits = TheScript().aoResolution;
    return Record("RynGetAoResolution", {Id});
}
LONG RynResetAoMemory(short Id) { return Record("RynResetAoMemory", {Id}); }
LONG RynResetAoStatus(short Id) { return Record("RynResetAoStatus", {Id}); }
LONG RynSetAoChannels(short Id, WORD Channels) {
    TheScript().aoChannels = Channels;
    return Record("RynSetAoChannels", {Id, Channels});
}
LONG RynSetAoSamplingClock(short Id, float Microseconds) { return Record("RynSetAoSamplingClock", {Id, Micro(Microseconds)}); }
LONG RynSetAoTransferMode(short Id, WORD Mode) { return Record("RynSetAoTransferMode", {Id, Mode}); }
LONG RynSetAoEvent(short Id, HWND, DWORD Mask) { return Record("RynSetAoEvent", {Id, Mask}); }
LONG RynSetAoSamplingData(short Id, DWORD Scans, LONG* Data) {
    auto& script = TheScript();
    // Uses the channel count set by an earlier RynSetAoChannels, so that call has to come first:
    // 40 scans of 2 channels copy 80 values.
    script.aoSamplingData.assign(Data, Data + size_t(Scans) * script.aoChannels);
    return Record("RynSetAoSamplingData", {Id, Scans});
}
LONG RynSetAoEventSamplingTimes(short Id, DWORD Times) { return Record("RynSetAoEventSamplingTimes", {Id, Times}); }
LONG RynSetAoMemoryType(short Id, WORD Type) { return Record("RynSetAoMemoryType", {Id, Type}); }
LONG RynSetAoRepeatTimes(short Id, DWORD Times) { return Record("RynSetAoRepeatTimes", {Id, Times}); }
LONG RynSetAoTransferData(short Id, DWORD Samples, LONG* Buffer) {
    // Samples already counts the elements, so channels play no part. The copy shows the buffer as
    // it was at this call, not what the program writes into it later.
    TheScript().aoTransferData.assign(Buffer, Buffer + Samples);
    return Record("RynSetAoTransferData", {Id, Samples});
}
LONG RynSetAoEventTransferTimes(short Id, DWORD Times) { return Record("RynSetAoEventTransferTimes", {Id, Times}); }
// Starting and stopping leave aoRunning alone; the test sets it to choose what RynGetAoStatus
// reports.
LONG RynStartAo(short Id) { return Record("RynStartAo", {Id}); }
LONG RynStopAo(short Id) { return Record("RynStopAo", {Id}); }
LONG RynGetAoStatus(short Id, DWORD* Status) {
    *Status = TheScript().aoRunning ? 1 : 0;
    return Record("RynGetAoStatus", {Id});
}

}  // extern "C"
