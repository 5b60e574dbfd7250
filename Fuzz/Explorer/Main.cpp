// vanq_explore: the interleaving explorer over the scenario table (Explorer.h).
//
//   vanq_explore                      the CI budget: --runs 400 from the seed of the day
//   vanq_explore --all                the full sweep: every scenario, every point to run
//                                     (--every-point: each access of a run of port accesses too)
//   vanq_explore --seed N --runs N    a budget of runs rotating through the table by seed
//   vanq_explore --scenario NAME      the scenarios whose names begin with NAME (all their points)
//   vanq_explore --scenario NAME --k K [--trace]   one run, judged (a replay line), its steps traced
//   vanq_explore --list               the table: each scenario and its points
// Exits 1 when a finding that no kept line (awaiting its mend, or judged to stand) covers was made.
#include "Explorer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#ifndef VANQ_EXPLORER_FINDINGS
#error "VANQ_EXPLORER_FINDINGS names the kept findings"
#endif

int main(int argc, char** argv)
{
    using namespace fuzz::explore;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);   // a long sweep shows each scenario as it ends
    bool all = false, list = false, trace = false, everyPoint = false;
    uint64_t seed = uint64_t(std::time(nullptr) / 86400);
    uint64_t runs = 400;
    std::string prefix;
    std::optional<uint32_t> k;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--all") all = true;
        else if (arg == "--list") list = true;
        else if (arg == "--trace") trace = true;
        else if (arg == "--every-point") everyPoint = true;
        else if (arg == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--runs" && i + 1 < argc) runs = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--scenario" && i + 1 < argc) prefix = argv[++i];
        else if (arg == "--k" && i + 1 < argc && (k = ParsePoint(next))) ++i;
        else {
            std::fprintf(stderr, "usage: vanq_explore [--all | --seed N --runs N | --scenario NAME [--k K [--trace]] | --list] [--every-point]\n");
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    fuzz::Machine machine;
    Explorer explorer(machine);
    explorer.EveryPoint(everyPoint);
    std::vector<Scenario> table;
    for (Scenario& s : MakeScenarios(machine))
        if (s.name.rfind(prefix, 0) == 0) table.push_back(std::move(s));
    const std::vector<KeptFinding> kept = ReadKeptFindings(VANQ_EXPLORER_FINDINGS);

    if (list) {
        for (const Scenario& s : table) std::printf("%s\n", s.name.c_str());
        std::printf("%zu scenario(s)\n", table.size());
        return 0;
    }
    if (k) {
        if (table.empty()) {
            std::fprintf(stderr, "vanq_explore: no scenario %s\n", prefix.c_str());
            return 2;
        }
        const auto finding = explorer.RunAt(table.front(), *k);
        if (trace) {
            // The run once more, each step and answer (the machine runs an input the same way each time).
            const std::vector<uint8_t> program = Explorer::Program(table.front(), *k);
            std::string steps;
            machine.Run(program.data(), program.size(), &steps);
            std::printf("%s", steps.c_str());
        }
        if (!finding) {
            std::printf("explorer: %s: clean\n", Finding{table.front().name, *k, {}, {}}.Line().c_str());
            return 0;
        }
        std::printf("explorer: %s: at %s: %s\n", finding->Line().c_str(), finding->point.c_str(), finding->what.c_str());
        return 1;
    }
    const Walk walk = WalkTable(explorer, table, seed, all || !prefix.empty() ? 0 : runs, kept, stdout);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("explorer: seed %llu: %u scenario(s), %llu point(s), %llu to run, %llu run at, %llu run(s) (%llu ran free after a block), "
                "%zu finding(s), %zu kept (awaiting their mend or judged to stand), %.1f s\n",
                static_cast<unsigned long long>(seed), walk.scenarios, static_cast<unsigned long long>(walk.points),
                static_cast<unsigned long long>(walk.explorable), static_cast<unsigned long long>(walk.covered),
                static_cast<unsigned long long>(walk.runs),
                static_cast<unsigned long long>(walk.ranFree), walk.findings.size(), walk.known.size(), seconds);
    if (auto failure = machine.Shutdown()) {
        std::printf("explorer: at shutdown: %s\n", failure->c_str());
        return 1;
    }
    return walk.findings.empty() ? 0 : 1;
}
