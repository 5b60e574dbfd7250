// The scripted library's typed functions: the ones the diagnosis program calls, answering from
// the State. Each records its call first. Id 1 is the one open device; any other Id is refused.
#include "ScriptedLibrary.h"

#include <cstdio>
#include <cstring>

namespace {

using LONG = int;
using WORD = unsigned short;
using DWORD = unsigned int;
using BYTE = unsigned char;

// The one state behind the exported functions. ScriptedLibraryState hands its address to the test,
// which describes devices and failures in it and later reads back the recorded calls. The fixture
// resets it by assigning a fresh State to the same object, so the address stays valid.
scripted::State g_state;
constexpr short kId = 1;
// 20091 serves two cases: a model or information code that is not known, and an index past the end
// of a range list.
constexpr LONG kBadId = 20097, kNoDevice = 20096, kNoInfo = 20091, kEnd = 20091;

// Records the call before looking for a failure, so a call made to fail still shows up in the
// list. An entry of zero counts as no failure, and result is written only when true is returned.
bool Failing(const char* function, std::vector<long> args, LONG& result) {
    g_state.calls.push_back({function, std::move(args)});
    const auto it = g_state.fail.find(function);
    if (it == g_state.fail.end() || it->second == 0) return false;
    result = it->second;
    return true;
}

// The pointer leads into the devices vector, so it holds only until the test changes that list.
// The upper bound covers a list that was shortened after a device was opened.
scripted::Device* Open(short id) {
    if (id != kId || g_state.openDevice < 0 || g_state.openDevice >= static_cast<int>(g_state.devices.size())) return nullptr;
    return &g_state.devices[static_cast<size_t>(g_state.openDevice)];
}

// Finds a device by its model text, so these queries answer with no device open. When several
// devices share a model, the first one answers for them all.
scripted::Device* ByModel(const char* model) {
    for (auto& d : g_state.devices)
        if (model != nullptr && d.model == model) return &d;
    return nullptr;
}

// Returns from the enclosing function when a failure is scripted. The key is __func__, so an entry
// in fail must be spelled exactly like the exported function.
#define CALL(...)                                                    \
    LONG failure = 0;                                                \
    if (Failing(__func__, {__VA_ARGS__}, failure)) return failure;
// Stands after CALL, so a call on a closed Id is recorded as well as counted. A scripted failure
// returns earlier and does not reach the count.
#define DEVICE(id)                     \
    scripted::Device* d = Open(id);    \
    if (d == nullptr) {                \
        ++g_state.callsOnClosed;       \
        return kBadId;                 \
    }

}  // namespace

extern "C" {

// C linkage keeps the exported name plain, which is what lets GetProcAddress find it by that text.
scripted::State* ScriptedLibraryState() { return &g_state; }

// An index equal to the number of devices gives 20096, the end of the listing: with three devices,
// indexes 0 to 2 answer and 3 ends it. Both buffers must hold 256 characters.
LONG RynQueryDeviceName(WORD index, char* name, char* model) {
    CALL(index);
    if (index >= g_state.devices.size()) return kNoDevice;
    std::snprintf(name, 256, "%s", g_state.devices[index].name.c_str());
    std::snprintf(model, 256, "%s", g_state.devices[index].model.c_str());
    return 0;
}

LONG RynInit(const char* name, short* id) {
    CALL(0);
    // Arguments are numbers only, so the device name goes into the recorded function name, as in
    // "RynInit RYN001". A scripted failure has already returned by now and stays recorded as plain
    // "RynInit".
    g_state.calls.back().function = std::string("RynInit ") + name;
    for (size_t i = 0; i < g_state.devices.size(); ++i) {
        if (g_state.devices[i].name == name) {
            // A device's own refusal leaves both the Id and the currently open device as they
            // were.
            if (g_state.devices[i].initResult != 0) return g_state.devices[i].initResult;
            g_state.openDevice = static_cast<int>(i);
            *id = kId;
            return 0;
        }
    }
    return kNoDevice;
}

// Once the index is -1, Id 1 is refused too until the next RynInit. A second exit therefore
// returns 20097 and is counted.
LONG RynExit(short id) {
    CALL(id);
    if (Open(id) == nullptr) {
        ++g_state.callsOnClosed;
        return kBadId;
    }
    g_state.openDevice = -1;
    return 0;
}

LONG RynResetDevice(short id) { CALL(id); DEVICE(id); return 0; }
LONG RynResetProcess(short id) { CALL(id); DEVICE(id); return 0; }

// Skips the failure lookup, so the text for a code can be had even while other functions are made
// to fail. Code 20089 gives "error text 20089".
LONG RynGetErrorString(LONG code, char* text) {
    g_state.calls.push_back({__func__, {code}});
    std::snprintf(text, 256, "error text %d", code);
    return 0;
}

LONG RynGetDeviceType(const char* model, short* type) {
    CALL(0);
    if (ByModel(model) == nullptr) return kNoInfo;
    *type = 1;
    return 0;
}

LONG RynGetDeviceRevision(short id, char* revision) {
    CALL(id);
    DEVICE(id);
    std::snprintf(revision, 11, "1.0");
    return 0;
}

LONG RynGetDeviceInfo(const char* model, WORD code, void* p1, void* p2, void* p3) {
    // For the two range queries p1 carries the list index in, so it is read and recorded. For the
    // other codes p1 is only an output, and 0 is recorded in place of its content.
    CALL(code, code == 10002 || code == 20002 ? *static_cast<WORD*>(p1) : 0);
    scripted::Device* d = ByModel(model);
    if (d == nullptr) return kNoInfo;
    switch (code) {
    case 3: *static_cast<short*>(p1) = d->diBits; return 0;
    case 4: *static_cast<short*>(p1) = d->doBits; return 0;
    case 5: *static_cast<short*>(p1) = d->cntChannels; return 0;
    case 100: *static_cast<WORD*>(p1) = d->fileSetFlags; return 0;
    case 200: *static_cast<short*>(p1) = d->aiReadMode; return 0;
    case 10004: *static_cast<WORD*>(p1) = d->methods; return 0;
    case 10002:
    case 20002: {
        const auto& list = code == 10002 ? d->aiRanges : d->aoRanges;
        const WORD k = *static_cast<WORD*>(p1);
        // The caller walks the list by raising the index until this answer. With the ranges 0, 1
        // and 50, indexes 0 to 2 give a code and its default flag, and index 3 ends the walk.
        if (k >= list.size()) return kEnd;
        *static_cast<short*>(p2) = list[k].first;
        *static_cast<DWORD*>(p3) = static_cast<DWORD>(list[k].second);
        return 0;
    }
    default: return kNoInfo;
    }
}

LONG RynGetAiMaxChannels(short id, WORD* channels) { CALL(id); DEVICE(id); *channels = d->aiChannels; return 0; }
LONG RynGetAoMaxChannels(short id, WORD* channels) { CALL(id); DEVICE(id); *channels = d->aoChannels; return 0; }
LONG RynGetAiResolution(short id, WORD* bits) { CALL(id); DEVICE(id); *bits = d->aiBits; return 0; }
LONG RynGetAoResolution(short id, WORD* bits) { CALL(id); DEVICE(id); *bits = d->aoBits; return 0; }

LONG RynSetAiInputMethod(short id, WORD method) {
    CALL(id, method);
    DEVICE(id);
    // The method is a bit number in the mask. With the default mask 0x3, methods 0 and 1 pass and
    // 2 is refused, as its bit 0x4 is not set. Testing for more than 2 first also keeps the shift
    // small.
    if (method > 2 || (d->methods & (1u << method)) == 0) return 21000;
    d->method = method;
    return 0;
}

LONG RynGetAiInputMethod(short id, WORD* method) { CALL(id); DEVICE(id); *method = d->method; return 0; }

namespace {
// A channel whose range was never set reads as the first list entry, or 0 when the list is empty.
// The lookup adds nothing to the map.
WORD RangeNow(const std::map<unsigned, WORD>& now, const std::vector<std::pair<short, int>>& list, unsigned channel) {
    const auto it = now.find(channel);
    if (it != now.end()) return it->second;
    return list.empty() ? 0 : static_cast<WORD>(list.front().first);
}
}  // namespace

// The range is stored without checking it against the device's list, so reading it back gives
// whatever was set.
LONG RynSetAiRange(short id, WORD channel, WORD range) { CALL(id, channel, range); DEVICE(id); d->aiRange[channel] = range; return 0; }
LONG RynGetAiRange(short id, WORD channel, WORD* range) {
    CALL(id, channel);
    DEVICE(id);
    *range = RangeNow(d->aiRange, d->aiRanges, channel);
    return 0;
}
LONG RynSetAoRange(short id, WORD channel, WORD range) { CALL(id, channel, range); DEVICE(id); d->aoRange[channel] = range; return 0; }
LONG RynGetAoRange(short id, WORD channel, WORD* range) {
    CALL(id, channel);
    DEVICE(id);
    *range = RangeNow(d->aoRange, d->aoRanges, channel);
    return 0;
}

// A channel the test gave no data for reads 0, since the map creates the missing entry with that
// value.
LONG RynSingleAi(short id, WORD channel, DWORD* data) {
    CALL(id, channel);
    DEVICE(id);
    *data = static_cast<DWORD>(d->aiData[channel]);
    return 0;
}

// The second data pointer is never written. The mode does not change the answer; it is only
// recorded.
LONG RynSingleAiSR(short id, WORD channel, DWORD* data, DWORD*, BYTE mode) {
    CALL(id, channel, mode);
    DEVICE(id);
    *data = static_cast<DWORD>(d->aiData[channel]);
    return 0;
}

// The code is not kept in the device; the recorded call is its only trace, and the analog inputs
// do not follow it.
LONG RynSingleAo(short id, WORD channel, DWORD code) { CALL(id, channel, static_cast<long>(code)); DEVICE(id); return 0; }

// Each input is one bit of diBitsOn: with 0x5, inputs 0 and 2 read 1 and input 1 reads 0.
LONG RynInputDiBit(short id, WORD bit, BYTE* value) {
    CALL(id, bit);
    DEVICE(id);
    *value = static_cast<BYTE>((d->diBitsOn >> bit) & 1);
    return 0;
}

LONG RynOutputDoBit(short id, WORD bit, BYTE value) { CALL(id, bit, value); DEVICE(id); return 0; }
LONG RynSetDioDirection(short id, DWORD direction) { CALL(id, static_cast<long>(direction)); DEVICE(id); return 0; }
LONG RynStartCnt(short id, WORD channel) { CALL(id, channel); DEVICE(id); return 0; }
// A device has a single count for all its channels, so presetting one channel changes what the
// others read.
LONG RynPresetCnt(short id, WORD channel, DWORD value) { CALL(id, channel, static_cast<long>(value)); DEVICE(id); d->counts = value; return 0; }
LONG RynGetCntCount(short id, WORD channel, DWORD* count) { CALL(id, channel); DEVICE(id); *count = static_cast<DWORD>(d->counts); return 0; }
// The status differs from the 0x22 of RynCntmReadStatusEx, so a shown value tells which of the two
// functions was asked.
LONG RynGetCntStatus(short id, WORD channel, DWORD* status) { CALL(id, channel); DEVICE(id); *status = 0x11; return 0; }

LONG RynCntmStartCount(short id, WORD* channels, WORD count) {
    // Channels that were not passed are recorded as -1, so the argument list has a fixed length:
    // starting channel 0 alone gives 1, 1, 0, -1.
    CALL(id, count, count > 0 ? channels[0] : -1, count > 1 ? channels[1] : -1);
    DEVICE(id);
    return 0;
}
LONG RynCntmPreset(short id, WORD* channels, WORD count, DWORD* values) {
    CALL(id, count, channels[0], static_cast<long>(values[0]));
    DEVICE(id);
    d->counts = values[0];
    return 0;
}
LONG RynCntmReadCount(short id, WORD* channels, WORD count, DWORD* counts) {
    CALL(id, count, channels[0]);
    DEVICE(id);
    counts[0] = static_cast<DWORD>(d->counts);
    return 0;
}
// Channel list, its length, a value per channel in milliohms, a unit code per channel.
LONG RynGetAiImpedance(short id, WORD* channels, WORD count, unsigned long long* values, WORD* units) {
    CALL(id, count, count > 0 ? channels[0] : -1, count > 0 ? units[0] : -1);
    DEVICE(id);
    // A device described with two impedance values refuses a request for three channels, and one
    // described with none refuses every request.
    if (d->impedance.empty() || count > d->impedance.size()) return 20001;
    for (WORD i = 0; i < count; ++i) values[i] = d->impedance[channels[i]];
    return 0;
}
LONG RynCntmReadStatusEx(short id, WORD channel, DWORD* status) { CALL(id, channel); DEVICE(id); *status = 0x22; return 0; }

}  // extern "C"
