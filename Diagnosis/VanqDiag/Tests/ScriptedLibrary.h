// A stand-in for the API library that the diagnosis program binds by name like the real one
// (libvanq.so in a folder of its own, made the system directory by the test): it exports the
// 212 functions of the binding table, records every call the program makes with its arguments,
// and answers from the test's description of the devices: what no driver presents yet (a
// model whose switches write bits 8 to 15, twelve digital inputs, loopback, a range list
// without a default) and the failures a test asks for.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace scripted {

struct Device {
    std::string name, model;
    long initResult = 0;
    unsigned short aiChannels = 0, aoChannels = 0, aiBits = 12, aoBits = 12;
    short diBits = 0, doBits = 0, cntChannels = 0;
    short aiReadMode = 0;                          // device information 200
    unsigned short methods = 0x3;                  // 10004: single-ended, differential, loopback bits
    unsigned short method = 0;                     // the device's input method now
    std::vector<std::pair<short, int>> aiRanges;   // code, default flag
    std::vector<std::pair<short, int>> aoRanges;
    std::map<unsigned, unsigned short> aiRange;    // channel -> range now (absent: first list entry)
    std::map<unsigned, unsigned short> aoRange;
    std::map<unsigned, unsigned long> aiData;      // channel -> conversion result
    unsigned long diBitsOn = 0;                    // digital inputs that read 1
    unsigned long counts = 0;
    unsigned short fileSetFlags = 0;               // device information 100
    std::vector<unsigned long long> impedance;     // milliohms per channel; empty: not measured (20001)
};

struct Call {
    std::string function;
    std::vector<long> args;   // the arguments the program passed (pointers: what they pointed at, where read)
    bool operator==(const Call&) const = default;
};

struct State {
    std::vector<Device> devices;
    std::vector<Call> calls;
    // A function's result instead of its behaviour: non-zero leaves its outputs untouched.
    std::map<std::string, long> fail;
    int openDevice = -1;   // index of the device the last RynInit opened
    int callsOnClosed = 0; // calls that named an Id while no device was open
    // Calls recorded by name only.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.function);
        return names;
    }
    std::vector<Call> Of(const std::string& function) const {
        std::vector<Call> found;
        for (const Call& c : calls)
            if (c.function == function) found.push_back(c);
        return found;
    }
};

}  // namespace scripted

// Exported by the scripted library; a test finds it with GetProcAddress.
extern "C" scripted::State* ScriptedLibraryState();
