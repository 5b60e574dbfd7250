// vanq_fuzz: the seeded loop over the fuzz target, built with any compiler. It mutates the seed
// inputs (and the corpus files given) with a generator seeded from --seed, so a run is the same
// every time; it stops at the first failure, keeps the input (shortened while it still fails the
// same way) in the crash folder and shows its steps.
//
//   vanq_fuzz [--seed N] [--inputs N] [--seconds S] [--corpus DIR]... [--crashes DIR]
//             [--keep-going] [--write-seeds DIR] [FILE...]
//   vanq_fuzz --history FILE [--from N]
//
// With --keep-going the loop goes on after a failure (on a freshly booted machine): each kind of
// failure is kept, shortened, once, with the fuzzing time (shortening not counted) and the
// inputs it took to find it; a failure of a kind already kept only reboots the machine.
//
// Files named run once each, with their steps shown (a replay). A sanitizer report ends the
// process; the input that caused it is written to the crash folder first.
//
// A failure can need the state the inputs before it left in the machine (the drivers' devices
// and the board models live from one boot to the next). Beside the failing input the loop keeps
// every input run since the machine last booted, the failing one last, as a history file (each
// input a 4-byte little-endian length and its bytes); --history runs such a file on a fresh
// machine from its input N on and says which input failed.
#include "Program.h"
#include "Target.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxInput = 512;
// The drivers are shut down and their pool checked after this many inputs.
constexpr uint64_t kInputsPerShutdownCheck = 50000;

std::string g_crashDir = "crashes";
const Bytes* g_current = nullptr;
const std::vector<Bytes>* g_history = nullptr;   // the inputs run since the machine booted, before the current one
// The loop's progress, for the report of an input that ends the process: fuzzing time (set
// while the loop runs) and the input's number.
std::chrono::steady_clock::time_point g_started;
double g_aside = 0;   // seconds spent shortening failures
uint64_t g_input = 0;

std::string Name(const Bytes& input)
{
    uint64_t hash = 1469598103934665603ull;   // FNV-1a
    for (uint8_t b : input) hash = (hash ^ b) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, "crash-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string Keep(const Bytes& input)
{
    std::error_code error;
    fs::create_directories(g_crashDir, error);
    const std::string path = (fs::path(g_crashDir) / Name(input)).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    return path;
}

std::string KeepHistory(const std::vector<Bytes>& inputs, const std::string& name)
{
    std::error_code error;
    fs::create_directories(g_crashDir, error);
    const std::string path = (fs::path(g_crashDir) / (name + ".history")).string();
    std::ofstream file(path, std::ios::binary);
    for (const Bytes& input : inputs) {
        const uint32_t size = uint32_t(input.size());
        const char length[4] = {char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
        file.write(length, 4).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    return path;
}

void KeepCurrentOnDeath()
{
    if (!g_current) return;
    if (g_input != 0)
        std::fprintf(stderr, "fuzz: the process ends after %.1f s of fuzzing, at input %llu\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - g_started).count() - g_aside,
                     static_cast<unsigned long long>(g_input));
    std::fprintf(stderr, "fuzz: input kept as %s\n", Keep(*g_current).c_str());
    if (g_history == nullptr || g_history->empty()) return;
    std::vector<Bytes> inputs = *g_history;
    inputs.push_back(*g_current);
    std::fprintf(stderr, "fuzz: with the %zu input(s) before it since the machine booted as %s\n", g_history->size(),
                 KeepHistory(inputs, Name(*g_current)).c_str());
}

// A hung step aborts and a fault in the drivers ends the process: the input is kept first.
void KeepCurrentOnSignal(int signal)
{
    KeepCurrentOnDeath();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::vector<Bytes> ReadHistory(const fs::path& path)
{
    const Bytes all = ReadFile(path);
    std::vector<Bytes> inputs;
    for (size_t at = 0; at + 4 <= all.size();) {
        const size_t size = size_t(all[at]) | size_t(all[at + 1]) << 8 | size_t(all[at + 2]) << 16 | size_t(all[at + 3]) << 24;
        at += 4;
        if (size > all.size() - at) break;   // a cut-off file: what is whole is kept
        inputs.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    return inputs;
}

// Runs a history's inputs from `from` on, on a fresh machine, up to the first that fails.
int ReplayHistory(const std::string& path, size_t from)
{
    const std::vector<Bytes> inputs = ReadHistory(path);
    if (inputs.empty() || from >= inputs.size()) {
        std::fprintf(stderr, "fuzz: %s holds %zu input(s): nothing to run from input %zu\n", path.c_str(), inputs.size(), from);
        return 2;
    }
    fuzz::Machine machine;
    for (size_t i = from; i < inputs.size(); ++i) {
        g_current = &inputs[i];
        std::string trace;
        if (auto failure = machine.Run(inputs[i].data(), inputs[i].size(), &trace)) {
            std::printf("%s: input %zu of %zu (from %zu) FAILED: %s\n%s", path.c_str(), i, inputs.size(), from,
                        failure->c_str(), trace.c_str());
            return 1;
        }
    }
    g_current = nullptr;
    std::printf("%s: inputs %zu to %zu ran clean\n", path.c_str(), from, inputs.size());
    return 0;
}

class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    Bytes Next(const std::vector<Bytes>& pool)
    {
        if (pool.empty() || Below(16) == 0) {
            Bytes fresh(1 + Below(200));
            for (auto& b : fresh) b = uint8_t(random_());
            return fresh;
        }
        Bytes input = pool[Below(pool.size())];
        for (size_t n = 1 + Below(4); n-- > 0;) Mutate(input, pool);
        if (input.size() > kMaxInput) input.resize(kMaxInput);
        return input;
    }

private:
    size_t Below(size_t n) { return n ? size_t(random_() % n) : 0; }

    void Mutate(Bytes& input, const std::vector<Bytes>& pool)
    {
        static constexpr uint8_t kInteresting[] = {0, 1, 2, 3, 4, 7, 8, 0x10, 0x7F, 0x80, 0xFE, 0xFF};
        if (input.empty()) input.push_back(0);
        const size_t at = Below(input.size());
        switch (Below(8)) {
        case 0: input[at] ^= uint8_t(1u << Below(8)); break;
        case 1: input[at] = uint8_t(random_()); break;
        case 2: input[at] = kInteresting[Below(std::size(kInteresting))]; break;
        case 3: {   // insert random bytes
            Bytes more(1 + Below(8));
            for (auto& b : more) b = uint8_t(random_());
            input.insert(input.begin() + std::ptrdiff_t(at), more.begin(), more.end());
            break;
        }
        case 4:   // delete a range
            input.erase(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(std::min(input.size(), at + 1 + Below(16))));
            break;
        case 5: {   // repeat a range
            const size_t length = std::min(input.size() - at, 1 + Below(24));
            Bytes copy(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + length));
            input.insert(input.begin() + std::ptrdiff_t(Below(input.size() + 1)), copy.begin(), copy.end());
            break;
        }
        case 6: {   // splice in the tail of another input
            const Bytes& other = pool[Below(pool.size())];
            if (other.empty()) break;
            input.resize(at);
            input.insert(input.end(), other.begin() + std::ptrdiff_t(Below(other.size())), other.end());
            break;
        }
        default: input[at] = uint8_t(input[at] + 1 + Below(4)); break;
        }
    }

    std::mt19937_64 random_;
};

// The first line of a failure names its kind; a shorter input counts only if it fails alike.
std::string Kind(const std::string& failure)
{
    return failure.substr(0, failure.find_first_of("0123456789\n"));
}

Bytes Shorten(fuzz::Machine& machine, Bytes input, const std::string& failure)
{
    for (size_t chunk = 64; chunk >= 1; chunk /= 2)
        for (size_t at = 0; at + chunk <= input.size();) {
            Bytes shorter = input;
            shorter.erase(shorter.begin() + std::ptrdiff_t(at), shorter.begin() + std::ptrdiff_t(at + chunk));
            g_current = &shorter;
            const auto result = machine.Run(shorter.data(), shorter.size());
            if (result && Kind(*result) == Kind(failure))
                input = std::move(shorter);
            else
                at += chunk;
        }
    g_current = nullptr;
    return input;
}

int Report(fuzz::Machine& machine, const Bytes& input, const std::string& failure, const std::vector<Bytes>& history)
{
    std::fprintf(stderr, "fuzz: FAILED: %s\n", failure.c_str());
    std::fprintf(stderr, "fuzz: the %zu input(s) since the machine booted, this one last, kept as %s\n", history.size(),
                 KeepHistory(history, Name(input)).c_str());
    g_history = nullptr;   // shortening runs on what the failure left, not on that history
    const Bytes shortest = Shorten(machine, input, failure);
    const std::string path = Keep(shortest);
    // The kept input again, from a freshly booted machine, with its steps.
    machine.Shutdown();
    std::string trace;
    const auto again = machine.Run(shortest.data(), shortest.size(), &trace);
    std::fprintf(stderr, "fuzz: input of %zu bytes kept as %s; from a fresh boot it %s:\n%s", shortest.size(), path.c_str(),
                 again ? "fails again" : "passes (it needs the state earlier inputs left)", trace.c_str());
    return 1;
}

// Processor time the process has used so far (all its threads), in seconds.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What tells kinds of failure apart for --keep-going: the message's first two lines (a
// violation names its kind on the second) without their numbers.
std::string KindOfFailure(const std::string& failure)
{
    const size_t first = failure.find('\n');
    const size_t second = first == std::string::npos ? first : failure.find('\n', first + 1);
    static const std::regex numbers("0x[0-9A-Fa-f]+|[0-9]+");
    return std::regex_replace(failure.substr(0, second), numbers, "#");
}

int Usage()
{
    std::fprintf(stderr, "usage: vanq_fuzz [--seed N] [--inputs N] [--seconds S] [--corpus DIR]... [--crashes DIR]\n"
                         "                 [--keep-going] [--write-seeds DIR] [FILE...]\n"
                         "       vanq_fuzz --history FILE [--from N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t seed = 1;
    uint64_t inputs = UINT64_MAX;
    double seconds = 0;
    std::vector<std::string> corpusDirs, files;
    std::string seedsOut, history;
    size_t historyFrom = 0;
    bool keepGoing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seed" && hasValue) seed = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--inputs" && hasValue) inputs = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--seconds" && hasValue) seconds = std::strtod(argv[++i], nullptr);
        else if (arg == "--corpus" && hasValue) corpusDirs.push_back(argv[++i]);
        else if (arg == "--crashes" && hasValue) g_crashDir = argv[++i];
        else if (arg == "--write-seeds" && hasValue) seedsOut = argv[++i];
        else if (arg == "--history" && hasValue) history = argv[++i];
        else if (arg == "--from" && hasValue) historyFrom = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--keep-going") keepGoing = true;
        else if (arg.rfind("--", 0) == 0) return Usage();
        else files.push_back(arg);
    }
    if (inputs == UINT64_MAX && seconds == 0 && files.empty() && seedsOut.empty()) inputs = 100000;
    std::signal(SIGABRT, KeepCurrentOnSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(KeepCurrentOnDeath);
    else
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE}) std::signal(signal, KeepCurrentOnSignal);

    if (!history.empty()) return ReplayHistory(history, historyFrom);

    fuzz::Machine machine;
    if (!seedsOut.empty()) {
        fs::create_directories(seedsOut);
        size_t n = 0;
        for (const Bytes& s : fuzz::MakeSeeds(machine)) {
            char name[32];
            std::snprintf(name, sizeof name, "seed-%04zu", n++);
            std::ofstream(fs::path(seedsOut) / name, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        }
        std::printf("fuzz: %zu seeds written to %s\n", n, seedsOut.c_str());
        return 0;
    }
    if (!files.empty()) {
        int failed = 0;
        for (const auto& file : files) {
            const Bytes input = ReadFile(file);
            std::string trace;
            g_current = &input;
            const auto failure = machine.Run(input.data(), input.size(), &trace);
            std::printf("%s: %s\n%s", file.c_str(), failure ? "FAILED" : "ok", trace.c_str());
            failed += failure ? 1 : 0;
        }
        g_current = nullptr;
        if (auto failure = machine.Shutdown()) {
            std::printf("shutdown: FAILED: %s\n", failure->c_str());
            ++failed;
        }
        return failed ? 1 : 0;
    }

    std::vector<Bytes> pool = fuzz::MakeSeeds(machine);
    for (const auto& dir : corpusDirs)   // with its subfolders (one per contributor or driver)
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file()) pool.push_back(ReadFile(entry.path()));
    std::printf("fuzz: seed %llu, %zu inputs in the pool, %zu + %zu codes\n", static_cast<unsigned long long>(seed), pool.size(),
                machine.FirstCodes().size(), machine.SecondCodes().size());
    std::fflush(stdout);

    Mutator mutator(seed);
    const auto started = std::chrono::steady_clock::now();
    g_started = started;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    uint64_t done = 0;
    double aside = 0;          // seconds spent shortening failures (--keep-going)
    double asideProcessor = 0; // processor seconds of that
    std::set<std::string> kinds;
    std::vector<Bytes> sinceBoot;   // the inputs run since the machine last booted
    uint64_t boots = machine.Boots();
    g_history = &sinceBoot;
    // Mutations from the start: the seeds as they are replay as tests in every build.
    for (; done < inputs && (seconds == 0 || elapsed() < seconds); ++done) {
        const Bytes input = mutator.Next(pool);
        g_current = &input;
        g_input = done + 1;
        const auto failure = machine.Run(input.data(), input.size());
        if (machine.Boots() != boots) {   // this input ran on a freshly booted machine
            sinceBoot.clear();
            boots = machine.Boots();
        }
        sinceBoot.push_back(input);
        if (failure && !keepGoing) return Report(machine, input, *failure, sinceBoot);
        if (failure) {
            const std::string kind = KindOfFailure(*failure);
            if (kinds.insert(kind).second) {
                const double at = elapsed() - aside;
                std::printf("fuzz: new failure after %.1f s of fuzzing, input %llu: %s\n", at,
                            static_cast<unsigned long long>(done + 1), failure->substr(0, failure->find('\n')).c_str());
                std::fflush(stdout);
                const double before = elapsed(), beforeProcessor = ProcessorSeconds();
                Report(machine, input, *failure, sinceBoot);
                aside += elapsed() - before;
                asideProcessor += ProcessorSeconds() - beforeProcessor;
                g_aside = aside;
            }
            machine.Shutdown();   // what the failure left is not the next input's to meet
            sinceBoot.clear();
            g_history = &sinceBoot;
            continue;
        }
        if ((done + 1) % kInputsPerShutdownCheck == 0) {
            if (auto leftover = machine.Shutdown()) {
                std::fprintf(stderr, "fuzz: FAILED after %llu inputs: %s\n", static_cast<unsigned long long>(done + 1),
                             leftover->c_str());
                return 1;
            }
            sinceBoot.clear();   // the next input boots the machine
            std::printf("fuzz: %llu inputs, %.0f per second\n", static_cast<unsigned long long>(done + 1), (done + 1) / elapsed());
            std::fflush(stdout);
        }
    }
    g_current = nullptr;
    g_history = nullptr;
    if (auto failure = machine.Shutdown()) {
        std::fprintf(stderr, "fuzz: FAILED at the end: %s\n", failure->c_str());
        return 1;
    }
    const double took = elapsed();
    // On a shared machine the wall-clock rate says little: the processor time the process used
    // (all its threads) gives the rate of one core.
    // Shortening failures is not fuzzing: its time is left out of both.
    const double cpu = ProcessorSeconds() - asideProcessor;
    std::printf("fuzz: %llu inputs in %.1f s, %.0f per second, %.1f s of processor time (%.0f inputs per processor second), %s\n",
                static_cast<unsigned long long>(done), took - aside, took > aside ? done / (took - aside) : 0.0, cpu,
                cpu > 0 ? done / cpu : 0.0,
                kinds.empty() ? "no failure" : (std::to_string(kinds.size()) + " kind(s) of failure").c_str());
    if (!kinds.empty()) return 1;
    return 0;
}
