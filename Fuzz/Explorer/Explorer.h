// The interleaving explorer: what the fuzz target reaches only by chance, walked point by point.
//
// A scenario is a program of the fuzz target's step language (Program.h) in three parts: set-up
// steps, the steps of a first caller A and of a second caller B, and steps after them. The
// explorer runs A alone to count its preemption points N (every spin-lock acquisition and
// release, return to PASSIVE_LEVEL, wait and event set, port and register access and
// interlocked operation it makes), runs both serial orders, then for each k in 1..N runs A to its
// k-th point, B there until it ends or blocks (a B that finds a lock A holds lets A run on to its
// next point and is let in again), and A to its end: one preemption a run, on virtual time, the
// same way every time. A finding is the line "scenario k", replayed as a test. A may also be a
// system thread or the DPCs (Scenario::firstThread): their points are walked the same way.
//
// Each run is judged by the fuzz target's oracles (the checking mode: a DMA outside a mapped
// transfer, pool overruns, lock order, IRQL; requests pending after their handle, process or
// device went; pool left; units that no longer start after a stop, or run unasked) and three
// more: every answer of the run, A's, B's and those after them (the probes that each unit still
// starts and stops among them), is that of one serial order; a request answering as in a serial
// order wrote to the board what it wrote there; and a request the scenario names as one that
// changes nothing when refused wrote nothing to the board when it was refused.
#pragma once

#include "Program.h"
#include "Target.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fuzz::explore {

struct Scenario {
    std::string name;     // "family/what", unique
    ProgramWriter setup, first, second, after;
    // Requests that change nothing when refused: the sequence (0 A, 1 B), the answer's place among
    // that sequence's answers, and where the request's block holds its status.
    struct Quiet {
        unsigned sequence;
        unsigned answer;
        uint32_t statusAt;
    };
    std::vector<Quiet> quiet;
    // A may be the system thread, or the DPCs, that run while the first's steps (time passing)
    // run: their points are A's (the class-A polling thread's cycles against a request).
    FirstThread firstThread = FirstThread::Caller;
};

// The scenario table (Scenarios.cpp), per board family.
std::vector<Scenario> MakeScenarios(const Machine& machine);

// k of the serial orders: B whole before A, and A whole before B.
inline constexpr uint32_t kSecondFirst = 0;
inline constexpr uint32_t kFirstFirst = ProgramWriter::kSecondNever;

struct Finding {
    std::string scenario;
    uint32_t k;
    std::string point;   // what A was at when B ran
    std::string what;
    std::string Line() const;   // "scenario k", the replay line
};

struct Sweep {
    uint32_t points = 0;   // N: A's points when it runs alone
    uint32_t explored = 0;   // of those, the points B ran at
    uint32_t runs = 0;
    uint32_t ranFree = 0;   // runs in which a sequence blocked elsewhere than at a point
    std::vector<Finding> findings;
};

class Explorer {
public:
    explicit Explorer(Machine& machine);

    // The serial orders (counting A's points), then each k of [from, to] within 1..N.
    Sweep Run(const Scenario& scenario, uint32_t from = 1, uint32_t to = UINT32_MAX);
    // One run at point k (kSecondFirst, kFirstFirst: a serial order), judged against both serial
    // orders; the finding, or nothing.
    std::optional<Finding> RunAt(const Scenario& scenario, uint32_t k);

    static std::vector<uint8_t> Program(const Scenario& scenario, uint32_t k);

    // The points of A a sweep runs B at (after Run or RunAt prepared the scenario): every point,
    // except that of a run of port and register accesses with nothing else between (a reset's
    // thousand writes) only the first and the last are taken, unless every point is asked for.
    std::vector<uint32_t> PointsToRun() const;
    void EveryPoint(bool on) { everyPoint_ = on; }

private:
    struct Serial;
    bool Prepare(const Scenario& scenario, Sweep* sweep);
    std::optional<Finding> Judge(const Scenario& scenario, uint32_t k, const std::optional<std::string>& failure,
                                 const Exploration& seen) const;

    Machine& machine_;
    std::string prepared_;   // the scenario whose serial orders are known
    struct Order {
        Exploration answers;
        std::vector<std::vector<bool>> stable[3];   // per answer: the output bytes two runs agreed on
        std::vector<bool> sameText[3];              // per answer: whether two runs agreed on its text
    };
    Order orders_[2];   // [0] A first, [1] B first
    std::optional<Finding> serialFinding_[2];
    uint32_t points_ = 0;
    std::vector<bool> accessPoints_;
    bool everyPoint_ = false;
};

// A walk over the table: every scenario and every point (runs 0), or a budget of runs rotating
// through the table by seed: from the seed's scenario on, each scenario's serial orders and a
// window of its points that moves on with the seed. Prints each scenario's points and the window
// covered, and each finding with its replay line. Findings of `known` scenarios (their mends
// still to come, or judged to stand) are printed, not counted.
struct Walk {
    uint32_t scenarios = 0;
    uint64_t points = 0;       // of the scenarios walked, all
    uint64_t explorable = 0;   // of those, the points a full sweep runs (PointsToRun)
    uint64_t covered = 0;      // of those, the points run
    uint64_t runs = 0;
    uint64_t ranFree = 0;
    std::vector<Finding> findings;   // new ones
    std::vector<Finding> known;
};
inline constexpr uint32_t kWindow = 16;   // points of a scenario one budgeted walk runs
struct KeptFinding;
Walk WalkTable(Explorer& explorer, const std::vector<Scenario>& table, uint64_t seed, uint64_t runBudget,
               const std::vector<KeptFinding>& kept, std::FILE* out);

// The kept findings (findings.txt beside this file): "scenario k", a comment after '#'; a
// comment that says "awaiting" names a finding whose mend is still to come. A scenario ending in
// '*' names every scenario it begins, and "[match: TEXT]" in the comment only the findings whose
// text holds TEXT (one fault the table's pairs show in many scenarios). "[hangs]" in an awaiting
// one's comment leaves its scenarios out of a walk until the mend. "[stands]" names a finding
// judged to be the behaviour wanted (the comment says why): a walk prints it and does not count
// it, and its replay may show it, nothing else.
struct KeptFinding {
    std::string scenario;
    uint32_t k;
    bool awaiting;
    std::string note;
    std::string match;
    bool stands = false;
    bool Covers(const Finding& finding) const;   // an awaiting entry's: the finding is this one's
};
std::vector<KeptFinding> ReadKeptFindings(const std::string& path);
// k as a replay line writes it ("first-first" for A whole before B).
std::optional<uint32_t> ParsePoint(const std::string& text);

}  // namespace fuzz::explore
