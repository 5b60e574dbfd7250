// A stand-in for the API library that the calibration program's tests link in place of `vanq`:
// it records every call the program makes with its arguments and answers from the test's
// description of the devices: capability answers per model, adjustment registers in two banks
// (current and factory), single conversions and sampled data that follow the offset register,
// a unit that never ends sampling or samples more channels than asked, and the failures a test
// asks for. Id 1 is the one open device; any other Id is refused.
#pragma once

#include "VanqApi/Vanq.h"

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace calscript {

using Register = std::tuple<int, int, int>;   // channel, range code, item

struct Device {
    std::string name, model;
    LONG initResult = 0;
    WORD aiChannels = 16, aoChannels = 2, aiBits = 16, aoBits = 12;
    WORD methods = 0x3;
    std::vector<std::pair<short, int>> aiRanges{{0, 1}, {1, 0}, {50, 0}};
    std::vector<std::pair<short, int>> aoRanges{{0, 1}, {50, 0}};
    std::map<WORD, short> info{{10018, 1}, {10019, 2}, {20017, 1}, {20018, 2}};   // code -> answer (absent: refused)
    // Registers: absent ones read 128 (current) or 100 (factory); a channel or range beyond the
    // device is refused.
    std::map<Register, WORD> aiAdjust, aoAdjust, aiFactory, aoFactory;
    // The input code of each channel with its offset register at 128; each step of the register
    // moves it by one code (and each step of the gain register too when gainMoves is set).
    // Sampled rows alternate two codes below and above it.
    std::map<int, DWORD> aiCode;
    bool gainMoves = false;
    // Codes added to the whole of the next sampled reads, one entry per read (a generator's
    // noise); used up from the front.
    std::vector<int> jitter;
    // The unit: what the program set, and how it misbehaves.
    WORD unitChannels = 1;
    WORD sequenceChannel = 0;
    bool sequenceMode = false;            // the sequence was set after the channel count
    std::map<int, WORD> range;            // channel -> range code set
    std::map<int, WORD> aoRange;          // output channel -> range code set
    std::map<int, DWORD> aoCode;          // output channel -> the code last written
    WORD method = 0;
    WORD reportedMethod = 0;              // what RynGetAiInputMethod answers
    DWORD stopTimes = 0;
    float clock = 0;
    bool running = false;
    bool neverEnds = false;               // sampling never ends by itself
    WORD sampledChannels = 0;             // non-zero: rows are this wide whatever was asked
    DWORD statusPolls = 0;
};

struct Call {
    std::string function;
    std::vector<long long> args;
    bool operator==(const Call&) const = default;
};

// How a failing test shows a call: its name and arguments.
inline void PrintTo(const Call& call, std::ostream* os) {
    *os << call.function << "(";
    for (size_t i = 0; i < call.args.size(); ++i) *os << (i ? ", " : "") << call.args[i];
    *os << ")";
}

struct State {
    std::vector<Device> devices;
    std::vector<Call> calls;
    std::map<std::string, LONG> fail;   // function -> result instead of its behaviour
    // A register function failing for one register only: (function, register) -> result.
    std::map<std::pair<std::string, Register>, LONG> failAt;
    int openDevice = -1;
    std::vector<std::string> Names() const;
    std::vector<Call> Of(const std::string& function) const;
    Device& Open() { return devices.at(static_cast<size_t>(openDevice)); }
};

State& Script();

}  // namespace calscript
