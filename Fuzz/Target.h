// The device-control fuzz target of both drivers. One input is a short program of calls,
// decoded from its bytes the same way every time (Program.h): opens by name or interface from
// 32- and 64-bit processes, device-control requests synchronous and overlapped with blocks of
// boundary values and bad addresses, cancels, closes, process and thread exits, surprise removal,
// removal, stop, suspend and resume while requests pend, and injected faults; the checking mode
// stays on throughout.
//
// A Machine boots its devices once (the drivers' demo devices, the class-B example boards, the
// second driver's boards, a class-A board of each register dialect and the model-38 board with its
// counter module) and returns to the same state after each input: processes gone,
// faults cleared, devices started and powered again, no board object left that no open made; a
// device an input removed is added again from its list entry, and the whole machine is booted
// afresh only after many of those.
//
// Each of these ends an input as a failure, with a message saying which: a violation of the
// checking mode; a request still pending once cancelled after its handle closed, after its
// process or thread ended, or after its device was removed; a request that reports more bytes
// than its output buffer holds; pool blocks left once every process of the input has gone, or
// after the drivers are shut down; a step that does not return within a time limit. Sanitizer
// reports end the process by themselves.
//
// Not thread-safe: one thread runs a Machine, and one Machine exists at a time.
#pragma once

#include "Codes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// What an input's exploring block (Program.h, Explore) saw, for the interleaving explorer: the
// first sequence's points, where the second ran, and every answer of the input, each kept under
// the sequence that asked (steps outside the block under the third).
struct Exploration {
    struct Answer {
        std::string step;                                // the step, as traced
        std::string what;                                // its answer, as traced
        std::vector<uint8_t> output;                     // the output block a synchronous request returned
        std::vector<std::pair<uintptr_t, uint32_t>> writes;   // its board writes (port and value; 0 and value: a register)
    };
    bool ran = false;
    uint32_t points = 0;       // of the first sequence, all it passed
    std::vector<bool> accessPoints;   // of those, which were port or register accesses
    std::string switchedAt;    // the point at which the second sequence ran; "" when it ran at none
    bool ranFree = false;      // a sequence blocked elsewhere than at a point: the rest ran at once
    std::vector<Answer> answers[3];
};

// Devices a program adds to the machine, after its own (so the machine's device numbers stay),
// with the driver it links in to serve them: tests plant a fault in such a driver.
struct ExtraDevices {
    std::string list;                         // device-list text (Platform/Host)
    std::string driverName;                   // the module name the list's entries give
    PDRIVER_INITIALIZE entry = nullptr;
};

class Machine {
public:
    explicit Machine(ExtraDevices extra = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs one input; the failure's message, or nothing when every check held. With a trace,
    // each step is appended to it as it runs.
    std::optional<std::string> Run(const uint8_t* data, size_t size, std::string* trace = nullptr);

    // Shuts the devices down and checks that the drivers gave back every pool block; the
    // failure's message, or nothing. The Machine boots again at its next input.
    std::optional<std::string> Shutdown();

    const std::vector<Code>& FirstCodes() const { return codes_[0]; }
    const std::vector<Code>& SecondCodes() const { return codes_[1]; }
    size_t DeviceCount() const;
    // The exploring block of the last input run (ran false when it had none).
    const Exploration& LastExploration() const;
    // Keeps every answer of the inputs run from now on in their exploration (and traces an
    // overlapped request's end in place of whether it pended).
    static void KeepAnswers(bool on);
    // How many times the machine has booted: the inputs run since the last boot are the state
    // the next input starts from.
    uint64_t Boots() const { return boots_; }

    struct State;   // the host and its devices (Target.cpp)

private:
    void Boot();
    std::unique_ptr<State> state_;
    ExtraDevices extra_;
    std::vector<Code> codes_[2];
    uint64_t boots_ = 0;
};

// Inputs that reach every row of both tables (one per row and device of its driver) and the
// scenarios of pending requests: closes, cancels, exits, removals, power changes and faults.
std::vector<std::vector<uint8_t>> MakeSeeds(const Machine& machine);

}  // namespace fuzz
