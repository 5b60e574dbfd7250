// The interleaving explorer in CI: a budget of runs rotating through the scenario table by seed,
// each kept finding replayed, and a planted check-then-act fault found while its twin that
// checks and acts in one hold is not.
#include "Explorer.h"
#include "PlantedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace fuzz::explore {
// A kept finding in a test's name and messages: its replay line.
std::string ReplayLine(const KeptFinding& kept)
{
    return Finding{kept.scenario, kept.k, {}, {}}.Line();
}
void PrintTo(const KeptFinding& kept, std::ostream* out)
{
    *out << ReplayLine(kept);
}
}  // namespace fuzz::explore

namespace {

using namespace fuzz::explore;

// Runs of the budget: well under a minute of the plain build on a busy core (the sanitizer
// builds, several times slower, take a share of it: the plain stage walks the table).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kBudgetRuns = 60;
#else
constexpr uint64_t kBudgetRuns = 400;
#endif

// The seed: VANQ_EXPLORER_SEED, else the day, so that each day's run covers other points.
TEST(ExplorerBudget, WalksTheTableFromTheSeedsScenarioAndFindsNothingNew)
{
    const char* given = std::getenv("VANQ_EXPLORER_SEED");
    const uint64_t seed = given ? std::strtoull(given, nullptr, 0) : uint64_t(std::time(nullptr) / 86400);
    fuzz::Machine machine;
    Explorer explorer(machine);
    const std::vector<Scenario> table = MakeScenarios(machine);
    const Walk walk = WalkTable(explorer, table, seed, kBudgetRuns, ReadKeptFindings(VANQ_EXPLORER_FINDINGS), stdout);
    std::printf("explorer: seed %llu (VANQ_EXPLORER_SEED replays it): %u of %zu scenario(s), %llu point(s) of their %llu, "
                "%llu run(s), %zu kept finding(s) (awaiting their mend or judged to stand)\n",
                static_cast<unsigned long long>(seed), walk.scenarios, table.size(), static_cast<unsigned long long>(walk.covered),
                static_cast<unsigned long long>(walk.explorable), static_cast<unsigned long long>(walk.runs), walk.known.size());
    EXPECT_GT(walk.covered, 0u);
    for (const Finding& f : walk.findings) ADD_FAILURE() << "replay: " << f.Line() << "\nat " << f.point << ": " << f.what;
    EXPECT_FALSE(machine.Shutdown());
}

// Each finding kept, from a fresh machine: clean once mended. One judged to stand shows nothing
// but that behaviour (or a finding of another line, still awaiting its mend); one awaiting its
// mend is skipped, naming it.
class KeptExplorerFinding : public ::testing::TestWithParam<KeptFinding> {};

TEST_P(KeptExplorerFinding, RunsClean)
{
    const KeptFinding& kept = GetParam();
    if (kept.awaiting) GTEST_SKIP() << ReplayLine(kept) << ": " << kept.note;
    fuzz::Machine machine;
    Explorer explorer(machine);
    size_t replayed = 0;
    for (const Scenario& s : MakeScenarios(machine)) {
        if (!kept.Covers(Finding{s.name, kept.k, {}, kept.match})) continue;
        const auto finding = explorer.RunAt(s, kept.k);
        const auto judged = [&](const Finding& f) {
            if (kept.Covers(f)) return true;
            const std::vector<KeptFinding> all = ReadKeptFindings(VANQ_EXPLORER_FINDINGS);
            return std::any_of(all.begin(), all.end(), [&f](const KeptFinding& k) { return k.awaiting && k.Covers(f); });
        };
        EXPECT_TRUE(!finding || (kept.stands && judged(*finding)))
            << finding->Line() << ": at " << finding->point << ": " << finding->what;
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no scenario " << kept.scenario << " in the table";
}

INSTANTIATE_TEST_SUITE_P(Explorer, KeptExplorerFinding, ::testing::ValuesIn(ReadKeptFindings(VANQ_EXPLORER_FINDINGS)),
                         [](const auto& param) {
                             std::string name = std::to_string(param.index) + "_" + ReplayLine(param.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptExplorerFinding);

// Two processes take the planted device's one slot. Taken by the request that checks in one hold
// and takes in another, some point lets both have it, which no serial order gives; taken in one
// hold, no point does. The finding replays the same way.
TEST(PlantedFault, ACheckThenActIsFoundAtItsPointAndItsOneHoldTwinIsNot)
{
    fuzz::Machine machine({std::string(planted::kDeviceList), "planted.sys", &planted::DriverEntry});
    const uint8_t device = uint8_t(machine.DeviceCount() - 1);
    Explorer explorer(machine);
    const auto scenario = [&](ULONG take) {
        Scenario s{"planted/" + std::to_string(take), {}, {}, {}, {}, {}};
        s.setup.Open(0, fuzz::kByDevice, device).Open(1, fuzz::kByDevice, device);
        s.first.Control(0, 0, uint16_t(fuzz::kRandomCode | take), 0, 0, 0);
        s.second.Control(0, 1, uint16_t(fuzz::kRandomCode | take), 0, 0, 0);
        s.after.Control(0, 0, uint16_t(fuzz::kRandomCode | planted::kGiveBackFunction), 0, 0, 0).Close(0).Close(1);
        return s;
    };

    const Scenario faulty = scenario(planted::kTakeFunction);
    const Sweep found = explorer.Run(faulty);
    EXPECT_GT(found.points, 2u);
    ASSERT_FALSE(found.findings.empty());
    const Finding& first = found.findings.front();
    EXPECT_NE(first.k, kFirstFirst);
    EXPECT_NE(first.k, kSecondFirst);
    EXPECT_NE(first.what.find("no serial order"), std::string::npos) << first.what;
    EXPECT_LT(found.findings.size(), found.points) << "only the points between the check and the take";
    const auto again = explorer.RunAt(faulty, first.k);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->what, first.what);
    EXPECT_EQ(again->point, first.point);

    const Sweep twin = explorer.Run(scenario(planted::kTakeInOneHoldFunction));
    EXPECT_GE(twin.points, 2u);
    for (const Finding& f : twin.findings) ADD_FAILURE() << f.Line() << ": at " << f.point << ": " << f.what;
    EXPECT_FALSE(machine.Shutdown());
}

// A thread no caller runs as A: the class-A polling thread's last cycle, and the DPC of the
// run's data-count event; their points counted while the first sequence's time passes, and B
// run at each of them on that thread (the run names the point as the thread's). The same k
// gives the same run.
TEST(ThreadAsFirst, ThePollingThreadsAndTheDpcsPointsAreWalkedTheSameWayEachRun)
{
    fuzz::Machine machine;
    Explorer explorer(machine);
    const std::vector<Scenario> table = MakeScenarios(machine);
    const struct {
        const char* scenario;
        fuzz::FirstThread thread;
        const char* named;
    } cases[] = {
        {"classa-memory/polling-thread-end-vs-ai-start", fuzz::FirstThread::SystemThread, "system thread: "},
        {"classa-memory/polling-dpc-vs-ai-stop", fuzz::FirstThread::Dpc, "DPC: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto scenario = std::find_if(table.begin(), table.end(), [&c](const Scenario& s) { return s.name == c.scenario; });
        ASSERT_NE(scenario, table.end());
        ASSERT_EQ(scenario->firstThread, c.thread);
        const Sweep sweep = explorer.Run(*scenario);
        EXPECT_GT(sweep.points, 5u) << "the thread's locks, reads and events";
        EXPECT_EQ(sweep.explored, explorer.PointsToRun().size());
        for (const Finding& f : sweep.findings) ADD_FAILURE() << f.Line() << ": at " << f.point << ": " << f.what;
        for (const uint32_t k : {1u, sweep.points}) {
            SCOPED_TRACE("k " + std::to_string(k));
            EXPECT_FALSE(explorer.RunAt(*scenario, k));
            const fuzz::Exploration first = machine.LastExploration();
            EXPECT_TRUE(first.switchedAt.starts_with(c.named)) << first.switchedAt;
            EXPECT_FALSE(first.ranFree);
            EXPECT_FALSE(explorer.RunAt(*scenario, k));
            EXPECT_EQ(machine.LastExploration().points, first.points);
            EXPECT_EQ(machine.LastExploration().switchedAt, first.switchedAt);
        }
    }
    EXPECT_FALSE(machine.Shutdown());
}

}  // namespace
