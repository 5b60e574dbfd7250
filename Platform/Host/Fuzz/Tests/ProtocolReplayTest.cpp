// The host protocol's fuzz target replayed as ordinary tests: every kept input (corpus/ and the
// failures libFuzzer found, crashes/), then a seeded loop of random inputs on the same host.
#include "ProtocolTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<fs::path> FilesIn(const char* folder)
{
    std::vector<fs::path> files;
    const fs::path dir = fs::path(VANQ_HOST_FUZZ_DIR) / folder;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

Bytes Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

TEST(HostProtocolFuzz, KeptInputsLeaveTheHostServingAndClean)
{
    hostfuzz::Target target;
    size_t replayed = 0;
    for (const char* folder : {"corpus", "crashes"}) {
        for (const auto& path : FilesIn(folder)) {
            const Bytes input = Read(path);
            const auto failure = target.Run(input.data(), input.size());
            EXPECT_FALSE(failure) << path.filename() << ": " << failure.value_or("");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
}

// Inputs of random bytes, shaped a little: a greeting mode, then steps. VANQ_FUZZ_ROUNDS runs
// longer on demand.
TEST(HostProtocolFuzz, ASeededLoopLeavesTheHostServingAndClean)
{
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const char* rounds = std::getenv("VANQ_FUZZ_ROUNDS");
    const int count = rounds != nullptr ? std::atoi(rounds) : 200;
    hostfuzz::Target target;
    for (int round = 0; round < count; ++round) {
        Bytes input(1 + random() % 160);
        for (auto& byte : input) byte = uint8_t(random());
        const auto failure = target.Run(input.data(), input.size());
        ASSERT_FALSE(failure) << "round " << round << ": " << *failure;
    }
}

}  // namespace
