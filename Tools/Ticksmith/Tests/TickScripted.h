// A stand-in for the API library that the sampling-clock test's tests link in place of `vanq`:
// it answers from the test's list of devices, records every call with its arguments, keeps a
// copy of each output array the program hands over, fills the input arrays it is given to the
// last value the program asked for, fails the functions a test names, and reports the output
// unit running or not as the test says. Each RynInit gives a new Id; openIds counts those not
// closed.
#pragma once

#include "VanqApi/Vanq.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tickscript {

struct Call {
    std::string function;
    std::vector<long long> args;
    bool operator==(const Call&) const = default;
};

inline void PrintTo(const Call& call, std::ostream* os) {
    *os << call.function << "(";
    for (size_t i = 0; i < call.args.size(); ++i) *os << (i ? ", " : "") << call.args[i];
    *os << ")";
}

struct Script {
    std::vector<std::pair<std::string, std::string>> devices;   // name, model
    std::map<std::string, LONG> failing;                        // function -> result of every call
    WORD aoResolution = 16;
    bool aoRunning = false;      // RynGetAoStatus's bit 0
    DWORD samplingCount = 0;     // what RynGetAiSamplingCount answers
    std::vector<Call> calls;
    int openIds = 0;
    short nextId = 1;
    WORD aoChannels = 1;         // as the program set them
    WORD aiChannels = 1;
    std::vector<LONG> aoSamplingData;   // the last RynSetAoSamplingData, scans x channels values
    std::vector<LONG> aoTransferData;   // the last RynSetAoTransferData, one word a sample
};

Script& TheScript();
void Reset();
std::vector<Call> CallsOf(const std::string& function);
// The names of the recorded calls, in order.
std::vector<std::string> Names();

}  // namespace tickscript
