// A stand-in for the API library that the timing program's tests link in place of `vanq`: it
// answers from the test's description of the devices, records every call with its arguments,
// fails the functions a test names, and plays an input unit whose run ends after a number of
// status polls, never, or whose status call fails.
#pragma once

#include "VanqApi/Vanq.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace specscript {

struct Device {
    std::string name, model;
    short type = 1;                 // device type (3: USB)
    WORD aiChannels = 16, aoChannels = 2;
    bool digitalInput = true, digitalOutput = true;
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

struct Script {
    std::vector<Device> devices;
    std::map<std::string, LONG> failing;   // function -> the result every call of it gives
    int runningPolls = 2;                  // status polls that see the run going
    bool neverEnds = false;                // the run never ends by itself
    DWORD sampledCount = 0;                // what the count call answers (0: the stop times)
    std::vector<Call> calls;
    int openIds = 0;                       // Ids opened and not closed
    // State of the open device's input unit.
    DWORD stopTimes = 0;
    int polls = 0;
};

// The script the library answers from; Reset() restores an empty one.
Script& TheScript();
void Reset();
// The calls of `function` recorded so far.
std::vector<Call> CallsOf(const std::string& function);

}  // namespace specscript
