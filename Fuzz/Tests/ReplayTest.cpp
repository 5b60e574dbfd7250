// The fuzz target replayed as ordinary tests: the seeds (every row of both drivers' tables from
// each device of its driver, and the pending-request scenarios), the kept corpus, and each kept
// failure on a freshly booted machine. Also: an input runs the same way every time, and the
// seeds reach every code of both tables.
#include "Program.h"
#include "SettingsModel.h"
#include "Target.h"

#include "Wdm/IoctlCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<fs::path> FilesIn(const char* folder)
{
    std::vector<fs::path> files;
    const fs::path dir = fs::path(VANQ_FUZZ_SOURCE_DIR) / folder;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::recursive_directory_iterator(dir))   // subfolders too
            if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

Bytes Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Runs each input on one machine, then shuts it down; every failure, with the input's steps.
std::vector<std::string> RunAll(const std::vector<std::pair<std::string, Bytes>>& inputs)
{
    std::vector<std::string> failures;
    fuzz::Machine machine;
    for (const auto& [name, input] : inputs) {
        if (!machine.Run(input.data(), input.size())) continue;
        std::string trace;
        machine.Run(input.data(), input.size(), &trace);
        failures.push_back(name + ":\n" + trace);
    }
    if (auto failure = machine.Shutdown()) failures.push_back("shutdown: " + *failure);
    return failures;
}

// The seeds in four shares, each on a machine of its own: every share stays well inside a
// test's time limit under the sanitizer on a loaded machine.
constexpr size_t kSeedShares = 4;
class SeedShare : public ::testing::TestWithParam<size_t> {};
TEST_P(SeedShare, RunsCleanAndLeavesNoPoolBehind)
{
    std::vector<std::pair<std::string, Bytes>> inputs;
    {
        fuzz::Machine machine;
        size_t n = 0;
        for (auto& seed : fuzz::MakeSeeds(machine)) {
            if (n % kSeedShares == GetParam()) inputs.emplace_back("seed " + std::to_string(n), std::move(seed));
            ++n;
        }
    }
    for (const auto& failure : RunAll(inputs)) ADD_FAILURE() << failure;
}
INSTANTIATE_TEST_SUITE_P(FuzzReplay, SeedShare, ::testing::Range(size_t(0), kSeedShares));

TEST(FuzzReplay, KeptCorpusRunsClean)
{
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const auto& file : FilesIn("corpus")) inputs.emplace_back(file.filename().string(), Read(file));
    for (const auto& failure : RunAll(inputs)) ADD_FAILURE() << failure;
}

// The inputs of a history file (each a 4-byte little-endian length and its bytes), named by
// their place in it.
std::vector<std::pair<std::string, Bytes>> HistoryInputs(const fs::path& path)
{
    const Bytes bytes = Read(path);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const size_t length = size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 | size_t(bytes[at + 2]) << 16 | size_t(bytes[at + 3]) << 24;
        at += 4;
        if (length > bytes.size() - at) {
            ADD_FAILURE() << path << ": input " << inputs.size() << " runs past the end of the file";
            break;
        }
        inputs.emplace_back(path.filename().string() + " input " + std::to_string(inputs.size()),
                            Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length)));
        at += length;
    }
    return inputs;
}

// Each failure the fuzzer found, kept under the behaviour it broke, from a fresh boot. A failure
// that needs the state earlier inputs left is kept as a `.history`: its inputs run in turn on
// one machine.
class KeptFailure : public ::testing::TestWithParam<fs::path> {};

TEST_P(KeptFailure, RunsCleanFromAFreshBoot)
{
    const auto inputs = GetParam().extension() == ".history"
                            ? HistoryInputs(GetParam())
                            : std::vector<std::pair<std::string, Bytes>>{{GetParam().filename().string(), Read(GetParam())}};
    for (const auto& failure : RunAll(inputs)) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptFailure, ::testing::ValuesIn(FilesIn("crashes")),
                         [](const auto& param) {
                             std::string name = param.param.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptFailure);

TEST(FuzzTarget, SeedsReachEveryCodeOfBothTables)
{
    fuzz::Machine machine;
    ASSERT_FALSE(machine.FirstCodes().empty());
    ASSERT_FALSE(machine.SecondCodes().empty());
    // A seed names a row by its selector: the second table's rows have the selector's top bit set.
    std::set<std::pair<int, size_t>> reached;
    for (const Bytes& seed : fuzz::MakeSeeds(machine))
        for (size_t at = 0; at + 5 <= seed.size(); ++at)
            if (seed[at] == fuzz::kControl) {
                const uint16_t selector = uint16_t(seed[at + 3] | seed[at + 4] << 8);
                if ((selector >> 14) < 3) reached.emplace(selector >> 15, size_t(selector & 0x3FFF));
            }
    for (size_t i = 0; i < machine.FirstCodes().size(); ++i) EXPECT_TRUE(reached.count({0, i})) << "vanq.sys row " << i;
    for (size_t i = 0; i < machine.SecondCodes().size(); ++i) EXPECT_TRUE(reached.count({1, i})) << "vanq2.sys row " << i;
}

TEST(FuzzTarget, AnInputRunsTheSameWayEveryTime)
{
    fuzz::ProgramWriter p;
    p.Open(4, fuzz::kByDevice, 2)
        .Control(0, 0, 0, 0, 0x80, 0, {{0, fuzz::kOwnIdField, 0}})
        .Control(1, 0, 5, 3, 7, 0x05, {{8, fuzz::kAddress, fuzz::kPageEnd}, {4, fuzz::kBoundary32, 21}})
        .Pnp(2, fuzz::kSuspend)
        .Time(4)
        .Pnp(2, fuzz::kResume)
        .Close(0, true);
    fuzz::Machine machine;
    std::string first, second;
    EXPECT_FALSE(machine.Run(p.Bytes().data(), p.Bytes().size(), &first));
    EXPECT_FALSE(machine.Run(p.Bytes().data(), p.Bytes().size(), &second));
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("suspend of device 2"), std::string::npos) << first;
}

// The selector of a row of the first driver's table.
uint16_t FirstRow(const fuzz::Machine& machine, ULONG code)
{
    for (size_t i = 0; i < machine.FirstCodes().size(); ++i)
        if (machine.FirstCodes()[i].code == code) return uint16_t(fuzz::kFirstTable | i);
    ADD_FAILURE() << "no row for " << code;
    return 0;
}

// Two processes each send a setting on the direct class-B board at once; a turn that passes at
// every point lets the second request in while the first is inside the driver, and the same
// schedule gives the same interleaving every time.
TEST(FuzzTarget, ALockStepBlockInterleavesInsideRequestsAndReplaysItsSchedule)
{
    fuzz::Machine machine;
    const fuzz::ProgramWriter::Edit ownId{0, fuzz::kOwnIdField, 0};
    const uint16_t open = FirstRow(machine, IOCTL_DEV_OPEN);
    const uint16_t setting = FirstRow(machine, IOCTL_AI_STOP_TIMES);
    fuzz::ProgramWriter first, second, p;
    first.Control(0, 0, setting, 0, 0x80, 0, {ownId});
    second.Control(0, 1, setting, 0, 0x80, 0, {ownId});
    p.Open(0, fuzz::kByDevice, 2).Open(1, fuzz::kByDevice, 2);
    p.Control(0, 0, open, 0, 0x80, 0, {ownId}).Control(0, 1, open, 0, 0x80, 0, {ownId});
    p.Together(1, {first, second}, 1);

    std::string traces[3];
    for (std::string& trace : traces) EXPECT_FALSE(machine.Run(p.Bytes().data(), p.Bytes().size(), &trace)) << trace;
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(traces[0], traces[2]);
    const std::string& t = traces[0];
    const size_t firstSent = t.find("[0] control"), secondSent = t.find("[1] control"), firstBack = t.find("[0]   ->");
    ASSERT_NE(firstBack, std::string::npos) << t;
    EXPECT_LT(firstSent, secondSent) << t;
    EXPECT_LT(secondSent, firstBack) << t;
    EXPECT_EQ(t.find("ran free"), std::string::npos) << t;
}

// A code of the first driver sent on one of its class-B boards through a row of the second
// driver's table, whose block for that code is shorter: the driver reads its own block from the
// longer buffer, and the settings model must judge what the driver read, not the shorter row's
// bytes (it read past them, and judged leftovers of the harness's own memory).
TEST(FuzzTarget, ASettingSentThroughTheOtherTablesShorterRowIsJudgedOnTheBlockTheDriverRead)
{
    fuzz::Machine machine;
    const fuzz::ProgramWriter::Edit ownId{0, fuzz::kOwnIdField, 0};
    fuzz::ProgramWriter p;
    p.Open(0, fuzz::kByDevice, 2).Control(0, 0, FirstRow(machine, IOCTL_DEV_OPEN), 0, 0x80, 0, {ownId});
    size_t shorter = 0;
    for (size_t i = 0; i < machine.SecondCodes().size() && shorter < 40; ++i) {
        const fuzz::Code& row = machine.SecondCodes()[i];
        const auto own = std::find_if(machine.FirstCodes().begin(), machine.FirstCodes().end(),
                                      [&](const fuzz::Code& c) { return c.code == row.code; });
        if (own == machine.FirstCodes().end() || own->block[0] <= row.block[0] || !fuzz::SettingsModel::Judges(row.code)) continue;
        // 65536 bytes each way in one buffer: the first bytes as the edit leaves them, the rest 0.
        p.Control(0, 0, uint16_t(fuzz::kSecondTable | i), 14, 0x80, 0, {{0, fuzz::kBoundary16, 1}});
        ++shorter;
    }
    ASSERT_GT(shorter, 4u) << "the tables no longer share judged codes with shorter rows";
    for (int run = 0; run < 3; ++run) {
        std::string trace;
        EXPECT_FALSE(machine.Run(p.Bytes().data(), p.Bytes().size(), &trace)) << trace;
    }
}

// A counter start on the direct class-B board from a process that never opened it, after the
// model-information request made the board object: the start waits for the first wait, which a
// later input sends after opening. Each input must begin as the machine booted, so the later
// one's wait finds no start it did not send, and the oracle of counters nobody started holds.
TEST(FuzzTarget, WhatRequestsLeaveInABoardObjectNoOpenMadeEndsWithTheInput)
{
    fuzz::Machine machine;
    const fuzz::ProgramWriter::Edit ownId{0, fuzz::kOwnIdField, 0};
    fuzz::ProgramWriter start, wait;
    start.Open(0, fuzz::kByDevice, 2)
        .Control(0, 0, FirstRow(machine, IOCTL_DEV_GET_MODEL_INFO), 0, 0x80, 0)
        .Control(0, 0, FirstRow(machine, IOCTL_CNT_START), 0, 0x80, 0)
        .Close(0);
    wait.Open(0, fuzz::kByDevice, 2)
        .Control(0, 0, FirstRow(machine, IOCTL_DEV_OPEN), 0, 0x80, 0, {ownId})
        .Control(1, 0, FirstRow(machine, IOCTL_CNT_WAIT_EVENT), 0, 0x80, 0)
        .Close(0, true);
    for (const fuzz::ProgramWriter* p : {&start, &wait, &start, &wait}) {
        std::string trace;
        EXPECT_FALSE(machine.Run(p->Bytes().data(), p->Bytes().size(), &trace)) << trace;
    }
    EXPECT_FALSE(machine.Shutdown());
}

// An open of one sequence whose handle the driver has granted, but which the input has not yet
// entered among its opens, while another sequence removes the device: the second driver's
// removal waits for every handle, so the removal lets the open finish and closes it first. The
// turn passes inside the open's request, right after the driver granted it.
TEST(FuzzTarget, ARemovalLetsAnOpenStillWithTheDriverFinishAndClosesItFirst)
{
    fuzz::Machine machine;
    for (const uint8_t device : {1, 4}) {   // the second driver's demo device and BRD-152
        fuzz::ProgramWriter opening, removing, p;
        opening.Open(0, fuzz::kByDevice, device);
        removing.Pnp(device, fuzz::kRemove);
        p.Together(1, {opening, removing}, 1);
        std::string trace;
        EXPECT_FALSE(machine.Run(p.Bytes().data(), p.Bytes().size(), &trace)) << trace;
        const size_t granted = trace.find("[0]   -> 0x0"), closed = trace.find("[1] close open 0 for the removal"),
                     removed = trace.find("[1]   -> 0x0, removed");
        ASSERT_NE(removed, std::string::npos) << trace;
        EXPECT_LT(granted, closed) << trace;
        EXPECT_LT(closed, removed) << trace;
    }
}

}  // namespace
