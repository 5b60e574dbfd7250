// The file of a class-B board's nonvolatile memory: format, parse, place and atomic rewrite.
#include "Nonvolatile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace host {

namespace {

// Converts the two units' factory and current banks, 256 words each, to text and back, works out
// which file belongs to a device, and keeps that file in step with the board. ReadNonvolatileFile
// loads the text and hands it to ParseNonvolatile. In the other direction NonvolatileFile::Write
// either appends set lines for the changed cells or has FormatNonvolatile's text written beside
// the file and renamed over it. The choice rests on held_, appendFd_ and lines_, which Write
// changes under mutex_; a new object holds no image, so its first write is a whole one.
constexpr std::string_view kHeader = "vanq nonvolatile 1";
constexpr std::string_view kUnits[] = {"input", "output"};
constexpr std::string_view kBanks[] = {"factory", "current"};   // index = hw::BoardBModel::Bank
constexpr std::string_view kSet = "set";

// The result is a view into the caller's text, not a copy. Taking '\r' off as well lets a file
// with CRLF line ends parse.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Takes the next word off the front of `text`, so repeated calls walk along a line. At the end of
// the line it returns an empty view, which the callers' name and hex checks then turn down.
std::string_view NextToken(std::string_view& text)
{
    text = Trim(text);
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// A hex number of exactly `digits` digits.
bool ParseHex(std::string_view word, int digits, unsigned* value)
{
    const auto [ptr, error] = std::from_chars(word.data(), word.data() + word.size(), *value, 16);
    // from_chars stops at the first character that is no hex digit, so the pointer test refuses
    // "12G4" and "0x12", and the size test refuses "123" where four digits are due. The exact
    // width also bounds the value: two digits stay within the 256 cells, four within a uint16_t.
    return word.size() == size_t(digits) && error == std::errc() && ptr == word.data() + word.size();
}

void AppendHex(std::string& text, unsigned value, int digits)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Goes from the highest digit down and keeps leading zeros: 0x1A with 4 digits uses shifts 12,
    // 8, 4 and 0 and gives "001A". ParseHex depends on this fixed width.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
}

// One set line for every cell in which `now` differs from `was`.
std::string SetLines(const NonvolatileImage& was, const NonvolatileImage& now)
{
    std::string text;
    for (size_t unit = 0; unit < 2; ++unit)
        for (size_t bank = 0; bank < 2; ++bank)
            for (size_t cell = 0; cell < 256; ++cell) {
                // A change of cell 5 in the input unit's current bank to 0x1234 gives "set input
                // current 05 1234". Equal images give an empty text, and WriteAll then writes
                // nothing and reports success.
                if (was[unit][bank][cell] == now[unit][bank][cell]) continue;
                text.append(kSet).append(" ").append(kUnits[unit]).append(" ").append(kBanks[bank]).append(" ");
                AppendHex(text, unsigned(cell), 2);
                text += ' ';
                AppendHex(text, now[unit][bank][cell], 4);
                text += '\n';
            }
    return text;
}

// Writes all of `text` to `fd`; the failure, empty when none.
std::string WriteAll(int fd, std::string_view text, const std::string& path)
{
    while (!text.empty()) {
        // write may take just part of the text, so the loop goes on with the rest.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat without end, so it is reported as a
        // full disk.
        if (n <= 0) return path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
        text.remove_prefix(size_t(n));
    }
    return {};
}

}  // namespace

std::string FormatNonvolatile(const NonvolatileImage& image)
{
    std::string text(kHeader);
    text += '\n';
    for (size_t unit = 0; unit < 2; ++unit) {
        // Current goes before factory, the reverse of the bank index. The parser places rows by
        // their names, so this order matters to people reading the file, not to loading it.
        for (size_t bank : {size_t(1), size_t(0)}) {
            text.append(kUnits[unit]).append(" ").append(kBanks[bank]);
            for (uint16_t word : image[unit][bank]) {
                text += ' ';
                AppendHex(text, word, 4);
            }
            text += '\n';
        }
    }
    return text;
}

// Goes line by line: the header, then four rows in whatever order, then set lines that overwrite
// single cells. Line numbers in `why` start at 1 and count blank and comment lines too. `why` may
// be null. The image is returned only once all four rows have been seen, so no cell keeps its
// initial zero by omission.
std::optional<NonvolatileImage> ParseNonvolatile(std::string_view text, std::string* why)
{
    const auto fail = [why](int line, const std::string& what) -> std::optional<NonvolatileImage> {
        if (why != nullptr) *why = "line " + std::to_string(line) + ": " + what;
        return std::nullopt;
    };
    NonvolatileImage image{};
    bool seen[2][2] = {};
    bool header = false;
    int number = 0;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        // A last line without its end is an append a killed host cut short.
        const bool cut = end == text.size();
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number;
        if (line.empty() || line.front() == '#') continue;
        if (!header) {
            if (line != kHeader) return fail(number, "\"" + std::string(kHeader) + "\" expected first");
            header = true;
            continue;
        }
        // Works on a copy, so that `line` still starts with the unit's name if this turns out to
        // be a row.
        std::string_view first = line;
        if (NextToken(first) == kSet) {
            // Each declarator is finished before the next starts, so the words are taken in the
            // order they stand in the line.
            const std::string_view unitName = NextToken(first), bankName = NextToken(first);
            const std::string_view cellWord = NextToken(first), valueWord = NextToken(first);
            // 2 is one past the last index and means that no name matched. "set output factory 0A
            // 00FF" gives unit 1, bank 0, cell 10, value 255.
            size_t unit = 2, bank = 2;
            for (size_t i = 0; i < 2; ++i) {
                if (unitName == kUnits[i]) unit = i;
                if (bankName == kBanks[i]) bank = i;
            }
            unsigned cell = 0, value = 0;
            if (unit == 2 || bank == 2 || !ParseHex(cellWord, 2, &cell) || !ParseHex(valueWord, 4, &value) ||
                !Trim(first).empty()) {
                // A malformed set line is forgiven only when it is the last one and lacks its
                // newline. What was read before it stands, and the checks after the loop still
                // run.
                if (cut) break;
                return fail(number, "\"set input|output current|factory CC XXXX\" expected");
            }
            // A later row would overwrite what the set line changed, so set lines count only on
            // top of a complete image.
            if (!(seen[0][0] && seen[0][1] && seen[1][0] && seen[1][1])) return fail(number, "a set line before the four rows");
            image[unit][bank][cell] = uint16_t(value);
            continue;
        }
        const std::string_view unitName = NextToken(line), bankName = NextToken(line);
        size_t unit = 2, bank = 2;
        for (size_t i = 0; i < 2; ++i) {
            if (unitName == kUnits[i]) unit = i;
            if (bankName == kBanks[i]) bank = i;
        }
        if (unit == 2 || bank == 2) return fail(number, "\"input|output current|factory\" expected");
        if (seen[unit][bank]) return fail(number, "a second " + std::string(unitName) + " " + std::string(bankName) + " row");
        seen[unit][bank] = true;
        for (size_t cell = 0; cell < 256; ++cell) {
            unsigned value = 0;
            // A row that is too short ends here as well: with 255 words the last NextToken is
            // empty and the message names cell 255.
            if (!ParseHex(NextToken(line), 4, &value))
                return fail(number, "cell " + std::to_string(cell) + ": four hex digits expected");
            image[unit][bank][cell] = uint16_t(value);
        }
        if (!Trim(line).empty()) return fail(number, "more than 256 cells");
    }
    if (!header) return fail(number, "empty");
    for (size_t unit = 0; unit < 2; ++unit)
        for (size_t bank = 0; bank < 2; ++bank)
            if (!seen[unit][bank])
                return fail(number, "no " + std::string(kUnits[unit]) + " " + std::string(kBanks[bank]) + " row");
    return image;
}

std::string DefaultNonvolatileFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over as if unset, so the folder does not depend on the
    // directory the host was started in.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/vanq";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/vanq";
    return {};
}

std::string NonvolatileFileName(const DeviceSpec& device)
{
    std::string name;
    // Bytes are replaced one by one. '/' is among those replaced, so an ID cannot add a folder
    // level to the name; "A/B" with first port 0x300 gives "A_B-300.nvm".
    for (char c : ToUtf8(device.hardwareId)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name += plain ? c : '_';
    }
    // Holds the longest case: '-', 16 hex digits and the closing zero make 18 bytes.
    char port[24];
    if (device.ports.empty())
        std::snprintf(port, sizeof port, "-none");
    else
        std::snprintf(port, sizeof port, "-%llX", static_cast<unsigned long long>(device.ports.front().start));
    return name + port + ".nvm";
}

// rfind with position 0 looks at the start of the string alone, so this is a prefix test:
// "classb-x" passes, "x-classb-" does not.
bool HasNonvolatileMemory(const DeviceSpec& device) { return device.board.rfind("classb-", 0) == 0; }

std::string NonvolatilePath(const DeviceSpec& device, const std::string& folder)
{
    // Comes before the listed name, so a board of another class gets no file even when the list
    // names one.
    if (!HasNonvolatileMemory(device)) return {};
    if (!device.nonvolatile.empty()) return device.nonvolatile;
    if (folder.empty()) return {};
    return folder + "/" + NonvolatileFileName(device);
}

// Both kinds of nullopt look alike, so the caller has to tell them apart by `error`. It is left
// untouched when the file does not exist and must therefore be empty beforehand; it must not be
// null.
std::optional<NonvolatileImage> ReadNonvolatileFile(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return std::nullopt;
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto image = ParseNonvolatile(text.str(), &why);
    if (!image) *error = path + ": not a nonvolatile memory file (" + why + "); left as it is";
    return image;
}

NonvolatileFile::~NonvolatileFile()
{
    if (appendFd_ >= 0) ::close(appendFd_);
}

// Holds the lock through the file work, so concurrent calls cannot mix their lines or both replace
// the file. Failed waits for the same lock.
bool NonvolatileFile::Write(const NonvolatileImage& image)
{
    std::lock_guard lock(mutex_);
    // A file removed or replaced meanwhile (its name now another's) takes no more set lines.
    struct stat opened {};
    // Appending needs a known content to compare with, an open descriptor, room under the line
    // limit and a file that still has a name. When one of these is missing, the whole file is
    // written. The limit is checked before the append, so a write that changes several cells may
    // carry lines_ past it.
    const bool appendable = held_ && appendFd_ >= 0 && lines_ < kRewriteAfter && ::fstat(appendFd_, &opened) == 0 &&
                            opened.st_nlink > 0;
    std::string failure = appendable ? AppendLocked(image) : RewriteLocked(image);
    failed_ = !failure.empty();
    // said_ is never cleared, so a failure after a recovery is not printed again; failed_ follows
    // each write and shows it.
    if (failed_ && !said_) {
        said_ = true;
        std::fprintf(stderr, "vanqhost: nonvolatile memory not saved: %s; the board keeps it, the old file stays\n",
                     Printable(failure).c_str());
    }
    return !failed_;
}

// Needs held_ set and appendFd_ open, which Write has checked, and mutex_ held. The image becomes
// held_ only after its lines are written, since the next difference is taken against it.
std::string NonvolatileFile::AppendLocked(const NonvolatileImage& image)
{
    const std::string text = SetLines(*held_, image);
    std::string failure = WriteAll(appendFd_, text, path_);
    if (!failure.empty()) {
        // What reached the file is unknown: the next write writes it whole.
        held_.reset();
        return failure;
    }
    held_ = image;
    lines_ += size_t(std::count(text.begin(), text.end(), '\n'));
    return {};
}

// Needs mutex_ held. The append state is dropped first, so after a failure on the way the next
// Write comes here again rather than appending. The text goes to a temporary name and the rename
// puts it in place in one step, so a reader opening path_ finds the former file or the complete
// new one.
std::string NonvolatileFile::RewriteLocked(const NonvolatileImage& image)
{
    if (appendFd_ >= 0) ::close(appendFd_);
    appendFd_ = -1;
    held_.reset();
    const std::string text = FormatNonvolatile(image);
    const std::string temporary = path_ + ".new";
    std::string failure;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && path_.find('/') != std::string::npos) {
        // The state folder is made on the first write (a listed file's folder may be made too).
        const std::string folder = path_.substr(0, path_.find_last_of('/'));
        // Makes each parent in turn: for "/a/b/m.nvm" it tries "/a", then "/a/b". mkdir's results
        // are ignored because most parents usually exist; a folder that could not be made shows in
        // the second open.
        for (size_t slash = 0; slash != std::string::npos;) {
            slash = folder.find('/', slash + 1);
            ::mkdir(folder.substr(0, slash).c_str(), 0700);
        }
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0) return temporary + ": " + std::strerror(errno);
    failure = WriteAll(fd, text, temporary);
    // close stands first in the condition so that it also runs after a failed write. Its own
    // result counts because some file systems report a write error only then, and the rename must
    // not put such a file in place.
    if (::close(fd) != 0 && failure.empty()) failure = temporary + ": " + std::strerror(errno);
    if (failure.empty() && ::rename(temporary.c_str(), path_.c_str()) != 0) failure = path_ + ": " + std::strerror(errno);
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return failure;
    }
    // Later writes append to the file just renamed (failing that, each writes it whole).
    appendFd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    held_ = image;
    lines_ = 0;
    return {};
}

bool NonvolatileFile::Failed() const
{
    std::lock_guard lock(mutex_);
    return failed_;
}

}  // namespace host
