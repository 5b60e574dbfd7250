// The interleaving explorer's runs and judges (Explorer.h).
#include "Explorer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>

namespace fuzz::explore {

namespace {

// A request's place among the input's requests is the interleaving's: answers name none.
std::string Normal(const std::string& answer)
{
    // Turns "request 7" into "request", so two answers that differ only in that number compare
    // equal. Being static, the pattern is compiled once.
    static const std::regex place("request [0-9]+");
    return std::regex_replace(answer, place, "request");
}

// Indexed by the sequence number used throughout: 0 and 1 are the two interleaved sequences, 2 is
// what runs after both.
const char* const kSequenceNames[3] = {"A", "B", "after"};

std::string Describe(unsigned sequence, const Exploration::Answer& answer)
{
    return std::string(kSequenceNames[sequence]) + " \"" + answer.step + "\"";
}

// Lists at most the first 12 writes, then "..." for the rest. An address of 0 marks a write shown
// as a register value without a port.
std::string WritesText(const std::vector<std::pair<uintptr_t, uint32_t>>& writes)
{
    std::string text;
    char item[48];
    for (size_t i = 0; i < writes.size() && i < 12; ++i) {
        if (writes[i].first != 0)
            std::snprintf(item, sizeof item, " port 0x%llX=0x%X", static_cast<unsigned long long>(writes[i].first), writes[i].second);
        else
            std::snprintf(item, sizeof item, " register=0x%X", writes[i].second);
        text += item;
    }
    if (writes.size() > 12) text += " ...";
    return text.empty() ? " none" : text;
}

// A request the scenario names as changing nothing when refused that was refused and wrote to
// the board anyway.
std::optional<std::string> RefusalThatWrote(const Scenario& scenario, const Exploration& seen)
{
    for (const Scenario::Quiet& q : scenario.quiet) {
        const auto& answers = seen.answers[q.sequence];
        // The sequence may have ended before giving this answer; there is then nothing to judge.
        if (q.answer >= answers.size()) continue;
        const Exploration::Answer& a = answers[q.answer];
        uint32_t status = 0;
        // The status takes four bytes at statusAt, so an offset of 4 needs an output of at least 8
        // bytes.
        if (a.output.size() < q.statusAt + 4) continue;
        std::memcpy(&status, a.output.data() + q.statusAt, 4);
        // Any non-zero status counts as a refusal.
        if (status != 0 && !a.writes.empty())
            return Describe(q.sequence, a) + " was refused (status " + std::to_string(status) + ") and still wrote to the board:" +
                   WritesText(a.writes);
    }
    return std::nullopt;
}

}  // namespace

// Gives the scenario and point in the form ReadKeptFindings reads: first-first by name, every
// other point as a number, both accepted by ParsePoint.
std::string Finding::Line() const
{
    return scenario + " " + (k == kFirstFirst ? std::string("first-first") : std::to_string(k));
}

Explorer::Explorer(Machine& machine)
    : machine_(machine)
{
    // A setting of the Machine class, not of this one machine. The judging below works entirely on
    // the kept answers.
    Machine::KeepAnswers(true);
}

// Builds one input: the set-up, the two sequences interleaved at point k, then the steps that
// follow both. The same layout serves the serial orders, with kFirstFirst or kSecondFirst as k.
std::vector<uint8_t> Explorer::Program(const Scenario& scenario, uint32_t k)
{
    // A copy, because Explore appends to the writer and the scenario must stay reusable for the
    // next k.
    ProgramWriter p = scenario.setup;
    p.Explore(k, scenario.first, scenario.second, scenario.firstThread);
    std::vector<uint8_t> bytes = p.Bytes();
    bytes.insert(bytes.end(), scenario.after.Bytes().begin(), scenario.after.Bytes().end());
    return bytes;
}

// Runs both serial orders twice: what each answers, the bytes of each output two runs agree on,
// and A's points.
bool Explorer::Prepare(const Scenario& scenario, Sweep* sweep)
{
    // The results are cached for one scenario, recognised by its name, so scenarios with different
    // content need different names. Calling Run twice in a row on one scenario costs the serial
    // runs only once.
    if (prepared_ == scenario.name) return true;
    // Cleared until the end, so a preparation cut short by an exception is not taken for a
    // finished one.
    prepared_.clear();
    // What earlier inputs left in the boards and drivers is no part of a scenario: it starts on
    // a machine booted afresh.
    if (auto left = machine_.Shutdown())
        std::fprintf(stderr, "explorer: before %s: the machine's shutdown: %s\n", scenario.name.c_str(), left->c_str());
    for (int order = 0; order < 2; ++order) {
        const uint32_t k = order == 0 ? kFirstFirst : kSecondFirst;
        const std::vector<uint8_t> program = Program(scenario, k);
        Exploration runs[2];
        // Forgets the previous scenario's finding; of the two runs below, only the first finding
        // is kept.
        serialFinding_[order].reset();
        for (Exploration& run : runs) {
            const std::optional<std::string> failure = machine_.Run(program.data(), program.size());
            run = machine_.LastExploration();
            if (sweep) ++sweep->runs;
            const char* const point = order == 0 ? "A whole, then B" : "B whole, then A";
            // The failure is recorded before the refusal is looked at, so it wins when one run
            // shows both.
            if (failure && !serialFinding_[order]) serialFinding_[order] = Finding{scenario.name, k, point, *failure};
            if (auto refused = RefusalThatWrote(scenario, run); refused && !serialFinding_[order])
                serialFinding_[order] = Finding{scenario.name, k, point, *refused};
        }
        Order& o = orders_[order];
        // The first run is the reference; the second only shows which parts of it are repeatable.
        o.answers = runs[0];
        for (unsigned s = 0; s < 3; ++s) {
            const auto& a = runs[0].answers[s];
            const auto& b = runs[1].answers[s];
            o.stable[s].assign(a.size(), {});
            o.sameText[s].assign(a.size(), false);
            for (size_t i = 0; i < a.size(); ++i) {
                // An answer missing from the second run counts as unstable, and its text is then
                // never compared in Judge.
                o.sameText[s][i] = i < b.size() && Normal(a[i].what) == Normal(b[i].what);
                // Bytes start as unstable and become stable only where both runs returned the same
                // value. With outputs of 8 and 6 bytes, the last two stay unstable.
                o.stable[s][i].assign(a[i].output.size(), false);
                for (size_t j = 0; i < b.size() && j < a[i].output.size() && j < b[i].output.size(); ++j)
                    o.stable[s][i][j] = a[i].output[j] == b[i].output[j];
            }
            if (a.size() != b.size())
                std::fprintf(stderr, "explorer: %s: the serial order %s answers %zu and %zu times in two runs (%s)\n",
                             scenario.name.c_str(), order == 0 ? "A-first" : "B-first", a.size(), b.size(), kSequenceNames[s]);
        }
        // Taken from the order in which A runs whole, since k counts A's points; B's order has no
        // say in them.
        if (order == 0) {
            points_ = runs[0].points;
            accessPoints_ = runs[0].accessPoints;
        }
    }
    prepared_ = scenario.name;
    return true;
}

// Decides whether an interleaved run is explained by either serial order. A failure or a refusal
// that wrote is a finding by itself; otherwise the answers must differ from both orders to count.
// Prepare must have run for the same scenario.
std::optional<Finding> Explorer::Judge(const Scenario& scenario, uint32_t k, const std::optional<std::string>& failure,
                                       const Exploration& seen) const
{
    Finding finding{scenario.name, k, seen.switchedAt, {}};
    if (seen.ranFree) finding.point += " (a sequence then blocked elsewhere: the rest ran at once)";
    if (failure) {
        finding.what = *failure;
        return finding;
    }
    if (auto refused = RefusalThatWrote(scenario, seen)) {
        finding.what = *refused;
        return finding;
    }
    // Between two steps of A (a STOP and its START) the pair is no longer two requests: a serial
    // order of them says nothing of what B meets there.
    if (seen.switchedAt == "step end") return std::nullopt;
    // The answers of one serial order, and the board writes of its requests.
    std::string mismatch[2];
    // Each order stops at its first difference, which is enough to rule it out, and only that
    // difference is reported.
    for (int order = 0; order < 2 && (mismatch[0].empty() || order == 1); ++order) {
        const Order& o = orders_[order];
        for (unsigned s = 0; s < 3 && mismatch[order].empty(); ++s) {
            const auto& want = o.answers.answers[s];
            const auto& got = seen.answers[s];
            if (want.size() != got.size()) {
                mismatch[order] = std::string(kSequenceNames[s]) + " answered " + std::to_string(got.size()) + " time(s), " +
                                  std::to_string(want.size()) + " in this order";
                break;
            }
            for (size_t i = 0; i < got.size() && mismatch[order].empty(); ++i) {
                // Text that already varied between two identical serial runs proves nothing, so it
                // is not compared.
                if (o.sameText[s][i] && Normal(got[i].what) != Normal(want[i].what)) {
                    mismatch[order] = Describe(s, got[i]) + " answered \"" + got[i].what + "\", in this order \"" + want[i].what + "\"";
                    break;
                }
                // Only bytes that both serial runs agreed on can rule an order out.
                for (size_t j = 0; j < got[i].output.size() && j < want[i].output.size(); ++j)
                    if (o.stable[s][i][j] && got[i].output[j] != want[i].output[j]) {
                        char text[96];
                        std::snprintf(text, sizeof text, " returned byte %zu as 0x%02X, in this order 0x%02X", j, got[i].output[j],
                                      want[i].output[j]);
                        mismatch[order] = Describe(s, got[i]) + text;
                        break;
                    }
                // What wrote nothing to the board in this order writes nothing here either (what it
                // writes when it acts may rightly depend on where the other request stood).
                if (mismatch[order].empty() && s < 2 && want[i].writes.empty() && !got[i].writes.empty())
                    mismatch[order] = Describe(s, got[i]) + " answered as in this order, where it wrote nothing to the board, but wrote" +
                                      WritesText(got[i].writes);
            }
        }
        // One matching order is enough: the interleaving behaved as if the requests had run one
        // after the other.
        if (mismatch[order].empty()) return std::nullopt;
    }
    finding.what = "the answers are those of no serial order: A first: " + mismatch[0] + "; B first: " + mismatch[1];
    return finding;
}

// Runs a single point, for example to repeat a reported finding. The two serial points return what
// Prepare found without another run at that point.
std::optional<Finding> Explorer::RunAt(const Scenario& scenario, uint32_t k)
{
    Prepare(scenario, nullptr);
    if (k == kFirstFirst) return serialFinding_[0];
    if (k == kSecondFirst) return serialFinding_[1];
    const std::vector<uint8_t> program = Program(scenario, k);
    const std::optional<std::string> failure = machine_.Run(program.data(), program.size());
    return Judge(scenario, k, failure, machine_.LastExploration());
}

// Thins out runs of consecutive access points: one is skipped only when both its neighbours are
// access points as well. With points 2 to 5 of 6 being accesses, 1, 2, 5 and 6 are run, and 3 and
// 4 are skipped. The result is in ascending order, which WalkTable relies on.
std::vector<uint32_t> Explorer::PointsToRun() const
{
    std::vector<uint32_t> points;
    // Numbers outside the list count as no access, so the first and last points are always run.
    const auto access = [this](uint32_t k) { return k >= 1 && k <= accessPoints_.size() && accessPoints_[k - 1]; };
    for (uint32_t k = 1; k <= points_; ++k)
        if (everyPoint_ || !access(k) || !access(k - 1) || !access(k + 1)) points.push_back(k);
    return points;
}

// Reports the serial findings on every call, then runs the selected points between from and to
// inclusive. A range with from above to runs only the serial orders.
Sweep Explorer::Run(const Scenario& scenario, uint32_t from, uint32_t to)
{
    Sweep sweep;
    Prepare(scenario, &sweep);
    sweep.points = points_;
    for (const auto& serial : serialFinding_)
        if (serial) sweep.findings.push_back(*serial);
    for (const uint32_t k : PointsToRun()) {
        if (k < from || k > to) continue;
        ++sweep.explored;
        const std::vector<uint8_t> program = Program(scenario, k);
        const std::optional<std::string> failure = machine_.Run(program.data(), program.size());
        ++sweep.runs;
        const Exploration& seen = machine_.LastExploration();
        if (seen.ranFree) ++sweep.ranFree;
        if (auto finding = Judge(scenario, k, failure, seen)) sweep.findings.push_back(*finding);
    }
    return sweep;
}

// Limits the full reports of known findings only; a new finding is printed in full wherever it
// stands in the list.
constexpr size_t kFindingsShown = 2;

// Walks the table once from a scenario chosen by the seed, so successive seeds start at successive
// scenarios: with 10 scenarios, seed 23 starts at index 3 with turn 2. With a budget, each
// scenario runs at most one window of its points.
Walk WalkTable(Explorer& explorer, const std::vector<Scenario>& table, uint64_t seed, uint64_t runBudget,
               const std::vector<KeptFinding>& kept, std::FILE* out)
{
    Walk walk;
    if (table.empty()) return walk;
    const size_t start = size_t(seed % table.size());
    const uint64_t turn = seed / table.size();   // how often the walk has come round the table before
    // A budget of 0 means no limit. The budget is tested between scenarios, so one already begun
    // runs to its end and may exceed it.
    for (size_t n = 0; n < table.size() && (runBudget == 0 || walk.runs < runBudget); ++n) {
        const Scenario& scenario = table[(start + n) % table.size()];
        // A scenario whose finding, still to be mended, hangs a request (the fuzz target's step
        // limit ends the process) is left out until its mend.
        if (std::any_of(kept.begin(), kept.end(), [&scenario](const KeptFinding& k) {
                // The finding is built from the entry's own match text, so that part of Covers is
                // met by construction and the scenario name alone decides.
                return k.awaiting && k.note.find("[hangs]") != std::string::npos && k.Covers(Finding{scenario.name, 0, {}, k.match});
            })) {
            if (out) std::fprintf(out, "explorer: %s: left out, its finding hangs a request and awaits its mend\n", scenario.name.c_str());
            continue;
        }
        const auto began = std::chrono::steady_clock::now();
        // The points: all, or the window this seed's turn reaches.
        Sweep sweep = explorer.Run(scenario, 1, 0);
        const std::vector<uint32_t> points = explorer.PointsToRun();
        // The window of the points to run this seed's turn reaches.
        size_t first = 0, last = points.size();
        if (runBudget != 0 && points.size() > kWindow) {
            // Rounded up, so a shorter last window is counted too. With 3 windows, turn 7 takes
            // window 7 % 3 = 1, and three successive turns cover every point.
            const size_t windows = (points.size() + kWindow - 1) / kWindow;
            first = size_t(turn % windows) * kWindow;
            last = std::min(points.size(), first + kWindow);
        }
        // Because the points are ascending, their first and last values select exactly the window.
        // Without points both are 0, and the second run is skipped.
        const uint32_t from = first < last ? points[first] : 0, to = first < last ? points[last - 1] : 0;
        if (first < last) {
            Sweep ran = explorer.Run(scenario, from, to);
            // Added to the first sweep's count, which holds the serial runs; those are cached by
            // now and not counted again.
            sweep.runs += ran.runs;
            sweep.ranFree += ran.ranFree;
            sweep.explored = ran.explored;
            // The second sweep repeats the serial findings already taken from the first, so only
            // those of interleaved points are added.
            for (Finding& f : ran.findings)
                if (f.k != kFirstFirst && f.k != kSecondFirst) sweep.findings.push_back(std::move(f));
        }
        ++walk.scenarios;
        walk.points += sweep.points;
        walk.explorable += points.size();
        walk.covered += sweep.explored;
        walk.runs += sweep.runs;
        walk.ranFree += sweep.ranFree;
        const auto covered = [&kept](const Finding& f) {
            return std::any_of(kept.begin(), kept.end(), [&f](const KeptFinding& k) { return (k.awaiting || k.stands) && k.Covers(f); });
        };
        // Narrower than covered: entries that merely await a mend do not count.
        const auto judged = [&kept](const Finding& f) {
            return std::any_of(kept.begin(), kept.end(), [&f](const KeptFinding& k) { return k.stands && k.Covers(f); });
        };
        // all_of is true for an empty list, hence the separate test for findings.
        const bool isKnown = !sweep.findings.empty() && std::all_of(sweep.findings.begin(), sweep.findings.end(), covered);
        // One unknown finding is enough for FINDINGS. The verdict is printed only when the sweep
        // has findings.
        const char* verdict = !isKnown ? ", FINDINGS"
                            : std::all_of(sweep.findings.begin(), sweep.findings.end(), judged) ? ", findings judged to stand"
                                                                                                  : ", findings awaiting their mend";
        if (out)
            std::fprintf(out, "explorer: %s: %u point(s), %zu to run, %u run at k %u-%u, %u run(s), %.1f s%s%s\n", scenario.name.c_str(),
                         sweep.points, points.size(), sweep.explored, from, to, sweep.runs,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                         sweep.ranFree ? ", some ran free after a block" : "",
                         sweep.findings.empty() ? "" : verdict);
        // The first few of a scenario's findings in full (one fault shows at many points), then
        // the points of the rest.
        std::string rest;
        for (size_t i = 0; i < sweep.findings.size(); ++i) {
            Finding& f = sweep.findings[i];
            // Decided before the move below, which empties the finding's strings.
            const bool known = covered(f);
            if (out && (i < kFindingsShown || !known))
                std::fprintf(out, "explorer:   %s%s: at %s: %s\n", !known ? "" : judged(f) ? "(judged to stand) " : "(awaiting its mend) ", f.Line().c_str(),
                             f.point.c_str(), f.what.c_str());
            else if (out)
                rest += " " + f.Line().substr(f.scenario.size() + 1);
            (known ? walk.known : walk.findings).push_back(std::move(f));
        }
        if (out && !rest.empty()) std::fprintf(out, "explorer:   and at k%s\n", rest.c_str());
    }
    return walk;
}

// A trailing * makes the name a prefix: "ai*" covers "ai-stop", while "ai" covers only "ai". An
// empty match accepts any text. The point is not compared, so one entry covers a fault that shows
// at many points.
bool KeptFinding::Covers(const Finding& finding) const
{
    const bool named = scenario.ends_with('*') ? finding.scenario.starts_with(scenario.substr(0, scenario.size() - 1))
                                               : finding.scenario == scenario;
    return named && (match.empty() || finding.what.find(match) != std::string::npos);
}

// Accepts "first-first" or digits alone; an empty text, a sign, a space or "12a" gives nullopt.
std::optional<uint32_t> ParsePoint(const std::string& text)
{
    if (text == "first-first") return kFirstFirst;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return uint32_t(std::stoul(text));
}

// Reads one finding per line: scenario, point, then an optional note after '#'. A file that cannot
// be opened gives an empty list, so every finding then counts as new.
std::vector<KeptFinding> ReadKeptFindings(const std::string& path)
{
    std::vector<KeptFinding> kept;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return kept;
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        std::string note;
        // Cut off before parsing, so a line that starts with '#' has no fields left and is
        // skipped.
        if (const size_t hash = text.find('#'); hash != std::string::npos) {
            note = text.substr(hash + 1);
            text.resize(hash);
        }
        // The widths in the format leave room for the terminator: 255 of 256 and 31 of 32.
        char scenario[256], point[32];
        if (std::sscanf(text.c_str(), "%255s %31s", scenario, point) != 2) continue;
        const std::optional<uint32_t> k = ParsePoint(point);
        if (!k) continue;
        while (!note.empty() && (note.back() == '\n' || note.back() == ' ')) note.pop_back();
        std::string match;
        // The text between "[match: ", 8 characters long, and the next ']'. In " awaiting [match:
        // abc]" at is 10 and end is 21, so 21 - 10 - 8 = 3 characters are taken. Without a closing
        // bracket the match stays empty.
        if (const size_t at = note.find("[match: "); at != std::string::npos)
            if (const size_t end = note.find(']', at); end != std::string::npos) match = note.substr(at + 8, end - at - 8);
        // The two marks are looked for independently, so one note may carry both "awaiting" and
        // "[stands]".
        kept.push_back({scenario, *k, note.find("awaiting") != std::string::npos, note, match,
                        note.find("[stands]") != std::string::npos});
    }
    std::fclose(file);
    return kept;
}

}  // namespace fuzz::explore
