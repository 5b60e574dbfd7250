// The scripted library's functions: each records its call, then answers a failure the test set
// or the behaviour of the scripted device.
#include "CalScripted.h"

#include <algorithm>
#include <cstdio>

namespace calscript {

// Gives the recorded function names in call order, refused calls included, so a test can compare a
// whole sequence at once. An opened device shows up as "RynInit" with its name after it, as
// RynInit records it.
std::vector<std::string> State::Names() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.function);
    return names;
}

// Matches the whole recorded name, so a successful RynInit is found only with the device name
// appended, such as "RynInit RYN000".
std::vector<Call> State::Of(const std::string& function) const {
    std::vector<Call> found;
    for (const Call& c : calls)
        if (c.function == function) found.push_back(c);
    return found;
}

// The one state behind all the functions below, built on first use. CalTest assigns a fresh State
// over it before each test; the object itself stays the same, so the fixture's pointer to it stays
// valid.
State& Script() {
    static State state;
    return state;
}

}  // namespace calscript

namespace {

using calscript::Device;
using calscript::Script;
// RynInit hands out this Id whichever device it opens; which device that is stands in
// State::openDevice alone.
constexpr short kId = 1;
constexpr LONG kBadId = 20097, kNoDevice = 20096, kNoInfo = 20091, kArgument = 20095;

// Records the call before looking for a failure, so a call made to fail still appears in the list.
// An entry of 0 in `fail` counts as no failure, and `result` is then left alone.
bool Failing(const char* function, std::vector<long long> args, LONG& result) {
    Script().calls.push_back({function, std::move(args)});
    const auto it = Script().fail.find(function);
    if (it == Script().fail.end() || it->second == 0) return false;
    result = it->second;
    return true;
}

// Null when the Id is not 1 or when nothing is open (openDevice is -1). The pointer goes into the
// devices vector, so it must not be kept over a change to that list.
Device* OpenDevice(short id) {
    auto& s = Script();
    if (id != kId || s.openDevice < 0 || s.openDevice >= static_cast<int>(s.devices.size())) return nullptr;
    return &s.devices[static_cast<size_t>(s.openDevice)];
}

// The first device of that model answers; two devices of one model cannot be told apart here.
Device* ByModel(const char* model) {
    for (auto& d : Script().devices)
        if (model != nullptr && d.model == model) return &d;
    return nullptr;
}

// Goes first in a function: __func__ is the name of the function it stands in, and that name is
// the key a test uses in `fail`. It declares `failure` and may return from that function, so it
// can stand only once in each.
#define CALL(...)                                                    \
    LONG failure = 0;                                                \
    if (Failing(__func__, {__VA_ARGS__}, failure)) return failure;
// Goes after CALL, so that a call with a refused Id is still recorded. It leaves the open device
// in `d` for the rest of the function.
#define DEVICE(id)                  \
    Device* d = OpenDevice(id);     \
    if (d == nullptr) return kBadId;

// A failure the test set for this function at this register.
LONG FailsAt(const char* function, WORD ch, WORD range, WORD item) {
    const auto it = Script().failAt.find({function, {ch, range, item}});
    return it != Script().failAt.end() ? it->second : 0;
}

// Goes after DEVICE, so a bad Id is answered before a register failure. Only the exact channel,
// range and item fail; the neighbouring registers go on working, which lets a test break off
// halfway through a series.
#define REGISTER_FAILS(ch, range, item) \
    if (const LONG at = FailsAt(__func__, ch, range, item); at != 0) return at;

// Ranges arrive as WORD but are listed as short, so the code is converted before comparing. The
// second number of each pair plays no part.
bool RangeListed(const std::vector<std::pair<short, int>>& list, WORD range) {
    return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.first == static_cast<short>(range); });
}

// Shared by the register functions, the setters included: item 0 is the offset register and item 1
// the gain register. On a refusal *value is not written.
LONG GetRegister(Device* d, bool output, bool factory, WORD ch, WORD range, WORD item, WORD* value) {
    if (ch >= (output ? d->aoChannels : d->aiChannels) || !RangeListed(output ? d->aoRanges : d->aiRanges, range) || item > 1)
        return kArgument;
    auto& bank = output ? (factory ? d->aoFactory : d->aoAdjust) : (factory ? d->aiFactory : d->aiAdjust);
    // Looked up with find, so that reading a register does not add it to the bank and the maps
    // hold only what a test or a setter put there.
    const auto it = bank.find({ch, range, item});
    *value = it != bank.end() ? it->second : (factory ? 100 : 128);
    return 0;
}

// The input code of a channel now: its base code moved by its offset register.
DWORD InputCode(Device* d, int ch) {
    // The registers belong to a channel and a range together, so the range last set for the
    // channel decides which pair counts; with none set it is range 0.
    const auto r = d->range.find(ch);
    const WORD range = r != d->range.end() ? r->second : 0;
    auto registerOf = [&](int item) {
        const auto it = d->aiAdjust.find({ch, range, item});
        return it != d->aiAdjust.end() ? it->second : 128;
    };
    // With a base code of 32768 and the offset register at 130 the code is 32770; if gainMoves is
    // set and the gain register is at 125, it is 32767.
    const int moved = registerOf(0) - 128 + (d->gainMoves ? registerOf(1) - 128 : 0);
    // Summed in a signed type and held at 0, since a DWORD would wrap: base code 3 with the
    // register at 120 gives -5, hence 0. A channel the test gave no code starts from 0.
    return static_cast<DWORD>(std::max<long long>(0, static_cast<long long>(d->aiCode[ch]) + moved));
}

}  // namespace

extern "C" {

LONG RynQueryDeviceName(WORD Index, LPSTR DeviceName, LPSTR Model) {
    CALL(Index);
    // The index after the last device is refused, so a caller counting up from 0 finds the end of
    // the list here.
    if (Index >= Script().devices.size()) return kNoDevice;
    std::snprintf(DeviceName, 256, "%s", Script().devices[Index].name.c_str());
    std::snprintf(Model, 256, "%s", Script().devices[Index].model.c_str());
    return 0;
}

LONG RynInit(LPCSTR DeviceName, short* Id) {
    CALL();
    // Adds the device name to the record, as the arguments hold numbers only. A failure set under
    // "RynInit" has already returned above, so that call stays recorded under the plain name.
    Script().calls.back().function = std::string("RynInit ") + DeviceName;
    for (size_t i = 0; i < Script().devices.size(); ++i) {
        Device& d = Script().devices[i];
        if (d.name != DeviceName) continue;
        // A device that refuses to open leaves openDevice as it was.
        if (d.initResult != 0) return d.initResult;
        Script().openDevice = static_cast<int>(i);
        *Id = kId;
        return 0;
    }
    return kNoDevice;
}

LONG RynExit(short Id) {
    CALL(Id);
    if (OpenDevice(Id) == nullptr) return kBadId;
    // From here Id 1 is refused too, until the next RynInit.
    Script().openDevice = -1;
    return 0;
}

LONG RynGetErrorString(LONG Code, LPSTR Text) {
    // Recorded directly and not through CALL, so an entry in `fail` has no effect and the error
    // text can be had while other functions fail.
    Script().calls.push_back({__func__, {Code}});
    std::snprintf(Text, 256, "error text %d", Code);
    return 0;
}

LONG RynGetDeviceInfo(LPCSTR Model, WORD InfoCode, void* Param1, void* Param2, void* Param3) {
    // For the two range list queries Param1 carries the entry wanted on the way in, so it is
    // recorded as the second argument; for other codes that argument is 0.
    CALL(InfoCode, InfoCode == 10002 || InfoCode == 20002 ? *static_cast<WORD*>(Param1) : 0);
    // Found by model and not by Id, so this works with no device open.
    Device* d = ByModel(Model);
    if (d == nullptr) return kNoInfo;
    switch (InfoCode) {
    case 10004: *static_cast<WORD*>(Param1) = d->methods; return 0;
    case 10002:
    case 20002: {
        const auto& list = InfoCode == 10002 ? d->aiRanges : d->aoRanges;
        const WORD k = *static_cast<WORD*>(Param1);
        // The refusal marks the end of the list: with four ranges, entries 0 to 3 are answered and
        // entry 4 gets kNoInfo.
        if (k >= list.size()) return kNoInfo;
        *static_cast<short*>(Param2) = list[k].first;
        *static_cast<LONG*>(Param3) = list[k].second;
        return 0;
    }
    default: {
        const auto it = d->info.find(InfoCode);
        if (it == d->info.end()) return kNoInfo;
        *static_cast<short*>(Param1) = it->second;
        return 0;
    }
    }
}

LONG RynGetAiMaxChannels(short Id, WORD* Channels) { CALL(Id); DEVICE(Id); *Channels = d->aiChannels; return 0; }
LONG RynGetAoMaxChannels(short Id, WORD* Channels) { CALL(Id); DEVICE(Id); *Channels = d->aoChannels; return 0; }
LONG RynGetAiResolution(short Id, WORD* Bits) { CALL(Id); DEVICE(Id); *Bits = d->aiBits; return 0; }
LONG RynGetAoResolution(short Id, WORD* Bits) { CALL(Id); DEVICE(Id); *Bits = d->aoBits; return 0; }

LONG RynSetAiChannels(short Id, WORD Channels) {
    CALL(Id, Channels);
    DEVICE(Id);
    if (Channels < 1 || Channels > d->aiChannels) return kArgument;
    d->unitChannels = Channels;
    // Setting the count drops the sequence, so a sequence holds only when it is set after the
    // count.
    d->sequenceMode = false;
    return 0;
}

LONG RynSetAiChannelSequence(short Id, WORD Position, WORD Channel) {
    CALL(Id, Position, Channel);
    DEVICE(Id);
    // Only the first position can be set, so a sequence here is a single channel.
    if (Position != 0 || Channel >= d->aiChannels) return kArgument;
    d->sequenceChannel = Channel;
    d->sequenceMode = true;
    return 0;
}

LONG RynSetAiRange(short Id, WORD Channel, WORD Range) { CALL(Id, Channel, Range); DEVICE(Id); d->range[Channel] = Range; return 0; }
LONG RynSetAiInputMethod(short Id, WORD Method) { CALL(Id, Method); DEVICE(Id); d->method = Method; return 0; }
// Answers reportedMethod and not what RynSetAiInputMethod stored, so a test can let the board
// report a method other than the one set.
LONG RynGetAiInputMethod(short Id, WORD* Method) { CALL(Id); DEVICE(Id); *Method = d->reportedMethod; return 0; }
LONG RynGetAiStopTimes(short Id, DWORD* Times) { CALL(Id); DEVICE(Id); *Times = d->stopTimes; return 0; }
LONG RynSetAiStopTimes(short Id, DWORD Times) { CALL(Id, Times); DEVICE(Id); d->stopTimes = Times; return 0; }
LONG RynSetAiSamplingClock(short Id, float Microseconds) {
    // The record holds whole numbers, so the clock is noted in thousandths: 2.0 becomes 2000.
    CALL(Id, static_cast<long long>(Microseconds * 1000));
    DEVICE(Id);
    d->clock = Microseconds;
    return 0;
}

LONG RynSingleAi(short Id, WORD Channel, DWORD* Data) { CALL(Id, Channel); DEVICE(Id); *Data = InputCode(d, Channel); return 0; }
LONG RynResetAiMemory(short Id) { CALL(Id); DEVICE(Id); return 0; }
// Setting the polls back to 0 makes the next status call be recorded again, once for this run.
LONG RynStartAi(short Id) { CALL(Id); DEVICE(Id); d->running = true; d->statusPolls = 0; return 0; }
LONG RynStopAi(short Id) { CALL(Id); DEVICE(Id); d->running = false; return 0; }

LONG RynGetAiStatus(short Id, DWORD* Status) {
    // Recorded once per measurement: a wait polls many times.
    Device* d = OpenDevice(Id);
    if (d == nullptr || d->statusPolls == 0) Script().calls.push_back({__func__, {Id}});
    // Looks up the failure itself, because CALL would record every poll.
    const auto it = Script().fail.find(__func__);
    if (it != Script().fail.end() && it->second != 0) return it->second;
    if (d == nullptr) return kBadId;
    ++d->statusPolls;
    // A run ends after its first poll unless the board never ends it.
    if (d->running && !d->neverEnds && d->statusPolls > 1) d->running = false;
    *Status = d->running ? 1 : 0;
    return 0;
}

LONG RynGetAiSamplingData(short Id, DWORD* Scans, DWORD* Data) {
    CALL(Id, *Scans);
    DEVICE(Id);
    if (Scans == nullptr || Data == nullptr) return kArgument;
    // A non-zero sampledChannels wins over the count the program set, so rows come out wider or
    // narrower than it asked.
    const DWORD width = d->sampledChannels != 0 ? d->sampledChannels : d->unitChannels;
    // Limited both by the rows the caller asks for and by the stop count: 1000 asked with a stop
    // count of 600 gives 600, and *Scans then reports 600.
    const DWORD scans = std::min<DWORD>(*Scans, d->stopTimes);
    int noise = 0;
    // One entry serves the whole read, shifting every sample alike; once the list is empty, reads
    // carry no noise.
    if (!d->jitter.empty()) {
        noise = d->jitter.front();
        d->jitter.erase(d->jitter.begin());
    }
    for (DWORD row = 0; row < scans; ++row) {
        for (DWORD col = 0; col < width; ++col) {
            // In sequence mode the sequence's channel leads each row; otherwise column c is
            // channel c. Each channel has a code of its own, so that a wrong column shows.
            const int channel = col == 0 && d->sequenceMode ? d->sequenceChannel : static_cast<int>(col);
            const DWORD code = InputCode(d, channel) + static_cast<DWORD>(noise);
            // A code of 100 gives rows of 98, 102, 98 and so on, so the mean over an even number
            // of rows is the code itself.
            Data[static_cast<size_t>(row) * width + col] = row % 2 == 0 ? code - 2 : code + 2;
        }
    }
    *Scans = scans;
    return 0;
}

LONG RynGetAiAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value) {
    CALL(Id, Channel, Range, Item);
    DEVICE(Id);
    REGISTER_FAILS(Channel, Range, Item);
    return GetRegister(d, false, false, Channel, Range, Item, Value);
}

LONG RynGetAiDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value) {
    CALL(Id, Channel, Range, Item);
    DEVICE(Id);
    REGISTER_FAILS(Channel, Range, Item);
    return GetRegister(d, false, true, Channel, Range, Item, Value);
}

LONG RynSetAiAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value) {
    CALL(Id, Channel, Range, Item, Value);
    DEVICE(Id);
    REGISTER_FAILS(Channel, Range, Item);
    WORD old = 0;
    // Reads the register only for its checks of channel, range and item; the old value is not
    // used.
    if (const LONG r = GetRegister(d, false, false, Channel, Range, Item, &old); r != 0) return r;
    if (Value > 255) return kArgument;
    // Only the current bank changes, never the factory one. The next conversion or sampled read on
    // this channel and range follows the new value.
    d->aiAdjust[{Channel, Range, Item}] = Value;
    return 0;
}

LONG RynGetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value) {
    CALL(Id, Channel, Range, Item);
    DEVICE(Id);
    REGISTER_FAILS(Channel, Range, Item);
    return GetRegister(d, true, false, Channel, Range, Item, Value);
}

LONG RynGetAoDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value) {
    CALL(Id, Channel, Range, Item);
    DEVICE(Id);
    REGISTER_FAILS(Channel, Range, Item);
    return GetRegister(d, true, true, Channel, Range, Item, Value);
}

LONG RynSetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value) {
    CALL(Id, Channel, Range, Item, Value);
    DEVICE(Id);
    REGISTER_FAILS(Channel, Range, Item);
    WORD old = 0;
    // The same check by reading, here against the output channels and output ranges.
    if (const LONG r = GetRegister(d, true, false, Channel, Range, Item, &old); r != 0) return r;
    if (Value > 255) return kArgument;
    d->aoAdjust[{Channel, Range, Item}] = Value;
    return 0;
}

LONG RynSetAoRange(short Id, WORD Channel, WORD Range) {
    CALL(Id, Channel, Range);
    DEVICE(Id);
    // Refused before anything is stored, so aoRange holds only ranges the device lists.
    if (Channel >= d->aoChannels || !RangeListed(d->aoRanges, Range)) return kArgument;
    d->aoRange[Channel] = Range;
    return 0;
}

LONG RynSingleAo(short Id, WORD Channel, DWORD Code) {
    CALL(Id, Channel, Code);
    DEVICE(Id);
    if (Channel >= d->aoChannels) return kArgument;
    // Keeps only the last code of each channel; the earlier ones can be found in the recorded
    // calls.
    d->aoCode[Channel] = Code;
    return 0;
}

}  // extern "C"
