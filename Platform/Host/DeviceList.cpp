/*
 * Turns the text of a device list into DeviceSpec records, checks them and converts them to kernel
 * resource sets. ParseDeviceList walks the text line by line, opens a record at every [device] and
 * passes each value to the handler that kKeys names, which writes into the newest record. Handlers
 * report errors through the shared Parser, whose line must be current by then. CheckDeviceList is
 * a separate step that callers run on the parsed records; it finds its line numbers in the
 * keyLines left by the parser. The UTF converters and Printable at the end serve all of these.
 */
#include "DeviceList.h"

#include "Hardware/BoardFactory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host {

namespace {

// TranslatedResources subtracts the level from 26, so this limit also keeps that unsigned result
// from wrapping: level 23 still gives 3.
constexpr ULONG kMaxInterruptLevel = 23;   // lines of the simulated interrupt controller
constexpr ULONG kMaxInterruptVector = 255;
// One past the last port, so a start may be at most kPortSpaceEnd - 1 while a length may reach
// kPortSpaceEnd itself.
constexpr uint64_t kPortSpaceEnd = 0x10000;   // I/O ports are 0 to 0xFFFF

// What each driver reads of a device description (its terminating zero left out): a longer
// description fails the driver's START_DEVICE.
struct DriverLimit {
    std::string_view module;
    size_t descriptionChars;
};
// 200 bytes hold 100 UTF-16 units, and the terminating zero takes one of them, which leaves 99.
constexpr DriverLimit kDriverLimits[] = {
    {"vanq.sys", 99},   // a 200-byte buffer
};

// The hardware-ID prefixes (before the first backslash, exact case) the drivers take a bus
// kind from.
constexpr std::string_view kBusPrefixes[] = {"PCI", "PCMCIA", "USB", "ISA", "demo"};

// Dropping \r here is what lets files with CRLF line ends parse. The result points into the
// caller's text, and a text of blanks alone gives an empty view.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The user's words in quotes for a message, cut after 40 bytes (a binary file has long lines).
std::string Quoted(std::string_view text)
{
    // The cut counts bytes and may split a UTF-8 character; Printable, which Fail applies to the
    // whole message, then shows the leftover bytes as escapes.
    constexpr size_t kShown = 40;
    return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

// Splits at runs of spaces and tabs, so no token is empty. The tokens are views and live only as
// long as the text they were cut from.
std::vector<std::string_view> Tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    for (size_t pos = 0;;) {
        pos = text.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) return tokens;
        const auto end = std::min(text.find_first_of(" \t", pos), text.size());
        tokens.push_back(text.substr(pos, end - pos));
        pos = end;
    }
}

// Carries the source name and current line that go before each error, and the value checks the key
// handlers share. Its checks do not return on bad input: they end in Fail, which throws, so
// handlers need no error paths of their own.
class Parser {
public:
    Parser(std::string_view source) : source_(source) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw DeviceListError(Printable(std::string(source_) + ":" + std::to_string(line) + ": " + what));
    }

    // Decimal or 0x-hexadecimal, the whole token, at most max.
    uint64_t Number(std::string_view token, uint64_t max, std::string_view what, int base = 10) const
    {
        std::string_view digits = token;
        // A prefix without digits is not stripped: "0x" stays whole, parsing stops at the x, and
        // the token is refused. The prefix overrides the base passed in, so 0x1F is 31 under
        // either base.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
            base = 16;
        }
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        // from_chars stops at the first character that does not fit, so the end must be compared
        // to reject 12ab. It takes no sign for an unsigned value, and a number too large for 64
        // bits also lands here.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            Fail(std::string(what) + " " + Quoted(token) + " is not a number");
        if (value > max) Fail(std::string(what) + " " + Quoted(token) + " is larger than " + std::to_string(max));
        return value;
    }

    // Both bounds are inclusive and count tokens; form is the expected syntax, quoted in the
    // message.
    std::vector<std::string_view> Fields(std::string_view value, size_t min, size_t max, std::string_view form) const
    {
        auto tokens = Tokens(value);
        if (tokens.size() < min || tokens.size() > max) Fail("expected " + std::string(form) + ", found " + Quoted(value));
        return tokens;
    }

    std::u16string Text(std::string_view value, std::string_view what) const
    {
        if (value.empty()) Fail(std::string(what) + " is empty");
        std::u16string text;
        try {
            text = ToUtf16(value);
        } catch (const std::invalid_argument&) {
            Fail(std::string(what) + " " + Quoted(value) + " is not valid UTF-8");
        }
        // Refuses the controls below 0x20 and those from 0x7F to 0x9F. Halves of a surrogate pair
        // lie far above both ranges and pass.
        for (const char16_t c : text)
            if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                Fail(std::string(what) + " " + Quoted(value) + " holds the control character " +
                     Printable(ToUtf8(std::u16string(1, c))));
        return text;
    }

    // ParseDeviceList sets this before it calls a handler; a failing block check points it at the
    // block's [device] line instead.
    int line = 0;

private:
    // Only a view: the source name must outlive the parser.
    std::string_view source_;
};

using Handler = void (*)(const Parser&, DeviceSpec&, std::string_view value);

// One row of the key table. A repeatable key may occur several times in a block; any other is
// refused the second time. The handler receives the trimmed value, which may be empty.
struct Key {
    std::string_view name;
    bool repeatable;
    Handler handle;
};

void ParseDriver(const Parser& p, DeviceSpec& d, std::string_view value)
{
    // Exactly one token means neither an empty name nor one with blanks inside.
    if (value.empty() || Tokens(value).size() != 1 || value.find('/') != std::string_view::npos)
        p.Fail("driver " + Quoted(value) + " must be a module file name such as vanq.sys");
    d.driver = std::string(value);
}

void ParseDescription(const Parser& p, DeviceSpec& d, std::string_view value)
{
    d.description = p.Text(value, "description");
}

void ParseHardwareId(const Parser& p, DeviceSpec& d, std::string_view value)
{
    d.hardwareId = p.Text(value, "hardware-id");
}

void ParsePort(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 2, 2, "port = <start> <length>");
    const auto start = p.Number(f[0], kPortSpaceEnd - 1, "port start");
    const auto length = p.Number(f[1], kPortSpaceEnd, "port length");
    if (length == 0) p.Fail("port range " + Quoted(value) + " is empty");
    // The sum is one past the last port: 0xFFF8 with length 8 gives 0x10000 and passes, length 9
    // does not. Both numbers are 64-bit here, so the sum cannot wrap.
    if (start + length > kPortSpaceEnd) p.Fail("port range " + Quoted(value) + " runs past 0xFFFF, the last I/O port");
    d.ports.push_back({uint32_t(start), uint32_t(length)});
}

void ParseMemory(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 2, 2, "memory = <start> <length>");
    const auto start = p.Number(f[0], UINT64_MAX, "memory start");
    const auto length = p.Number(f[1], 0xFFFFFFFF, "memory length");
    // Written as a subtraction because start + length could wrap. The highest end allowed is 2^64
    // - 1, the same limit that MemorySpace::Bind sets.
    if (length == 0 || start > UINT64_MAX - length)
        p.Fail("memory window " + Quoted(value) + " is empty or runs past the address space");
    d.memory.push_back({start, uint32_t(length)});
}

void ParseInterrupt(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 3, 3, "interrupt = <level> <vector> level|latched");
    InterruptSpec irq;
    irq.level = ULONG(p.Number(f[0], kMaxInterruptLevel, "interrupt level"));
    irq.vector = ULONG(p.Number(f[1], kMaxInterruptVector, "interrupt vector"));
    if (f[2] != "level" && f[2] != "latched") p.Fail("interrupt mode " + Quoted(f[2]) + " must be level or latched");
    irq.latched = f[2] == "latched";
    // Stored only after all three fields passed their checks.
    d.interrupt = irq;
}

void ParsePci(const Parser& p, DeviceSpec& d, std::string_view value)
{
    // At most 257 tokens: the offset and the 256 bytes from offset 0 to 255.
    const auto f = p.Fields(value, 2, 257, "pci = <offset> <hex byte> ...");
    const auto offset = p.Number(f[0], 255, "pci offset");
    if (offset + (f.size() - 1) > 256) p.Fail("pci bytes " + Quoted(value) + " run past offset 255");
    // The bytes are hexadecimal even without 0x, while the offset is decimal unless prefixed: "10
    // 07 01" puts 0x07 at offset 10 and 0x01 at offset 11. A later pci line overwrites bytes given
    // earlier, and bytes never given stay without a value.
    for (size_t i = 1; i < f.size(); ++i) d.pci[offset + i - 1] = uint8_t(p.Number(f[i], 0xFF, "pci byte", 16));
}

void ParseBoard(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 1, SIZE_MAX, "board = <model> [arguments]");
    d.board = std::string(f[0]);
    // The value arrives trimmed, so the model name sits at its very start and the rest can be cut
    // off by length. Spacing between the arguments is kept as written.
    d.boardArgs = std::string(Trim(value.substr(f[0].size())));
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hexadecimal digits of either case.
void ParseClass(const Parser& p, DeviceSpec& d, std::string_view value)
{
    constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // The length is compared first, which keeps the index into kShape in range; the loop then
    // stops at the first character that differs.
    bool ok = value.size() == kShape.size();
    for (size_t i = 0; ok && i < value.size(); ++i)
        ok = kShape[i] == 'X' ? std::isxdigit(static_cast<unsigned char>(value[i])) != 0 : value[i] == kShape[i];
    if (!ok) p.Fail("class " + Quoted(value) + " must be a setup class GUID such as {4D36E97E-E325-11CE-BFC1-08002BE10318}");
    d.setupClass = p.Text(value, "class");
}

void ParseMapRegisters(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 1, 1, "map-registers = <count>");
    const auto count = p.Number(f[0], 0x100000, "map-registers");
    // The upper bound is checked by Number, so only zero is left to refuse.
    if (count == 0) p.Fail("map-registers " + Quoted(f[0]) + " must be at least 1");
    d.mapRegisters = ULONG(count);
}

void ParseNonvolatile(const Parser& p, DeviceSpec& d, std::string_view value)
{
    if (value.empty()) p.Fail("nonvolatile = <file> needs a file");
    // The trip through UTF-16 serves as the check for malformed UTF-8 and control characters; a
    // text that passes comes back byte for byte the same.
    d.nonvolatile = ToUtf8(p.Text(value, "nonvolatile"));
}

// A key's position here is also its index in the seen flags of ParseDeviceList, which are sized
// from this table, so a new key needs only its row.
constexpr Key kKeys[] = {
    {"driver", false, ParseDriver},   {"description", false, ParseDescription},
    {"hardware-id", false, ParseHardwareId}, {"port", true, ParsePort},
    {"memory", true, ParseMemory},    {"interrupt", false, ParseInterrupt},
    {"pci", true, ParsePci},          {"board", false, ParseBoard},
    {"class", false, ParseClass},     {"map-registers", false, ParseMapRegisters},
    {"nonvolatile", false, ParseNonvolatile},
};

constexpr std::string_view kDefaultList = R"(# The demo device of each driver: no hardware needed.
[device]
driver      = vanq.sys
description = RYN Demo Device
hardware-id = demo\RYN_DEMO

[device]
driver      = vanq2.sys
description = RYN BRD-DEMO
hardware-id = demo\RYN_BRD_DEMO
)";

}  // namespace

// A byte given as 0 counts as given; only bytes that no pci line named have no value.
bool DeviceSpec::HasPciBytes() const
{
    return std::any_of(pci.begin(), pci.end(), [](const auto& byte) { return byte.has_value(); });
}

// Throws at the first error, so a returned list has a description and a hardware ID in every
// device. Text without any [device] block gives an empty list, not an error.
std::vector<DeviceSpec> ParseDeviceList(std::string_view text, std::string_view source)
{
    Parser parser(source);
    std::vector<DeviceSpec> devices;
    std::vector<bool> seen;
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        parser.line = 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(nul), '\n'));
        parser.Fail("holds a NUL byte: not a text file");
    }

    // Missing keys show only once a block is over, so this runs at the next [device] and again
    // after the last line. Before the first block there is nothing to check.
    const auto finishBlock = [&] {
        if (devices.empty()) return;
        const DeviceSpec& d = devices.back();
        parser.line = d.line;
        if (d.description.empty()) parser.Fail("device has no description");
        if (d.hardwareId.empty()) parser.Fail("device has no hardware-id");
    };

    // A UTF-8 byte-order mark, as some editors save a text file, is no part of the list.
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // The <= admits an empty last line and still ends: for "a\n" the second round starts at
    // position 2, the size, finds an empty line and moves pos to 3.
    for (int lineNo = 1; pos <= text.size(); ++lineNo) {
        const auto end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        parser.line = lineNo;
        // A # opens a comment only as the first character of a line; further along it belongs to
        // the value.
        if (line.empty() || line[0] == '#') continue;

        if (line[0] == '[') {
            if (line != "[device]") parser.Fail("unknown section " + Quoted(line) + " (expected [device])");
            finishBlock();
            parser.line = lineNo;
            devices.emplace_back().line = lineNo;
            seen.assign(std::size(kKeys), false);
            continue;
        }
        // Only the first = separates, so a value, such as a board's arguments, may hold more of
        // them.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) parser.Fail("expected key = value, found " + Quoted(line));
        const std::string_view name = Trim(line.substr(0, equals));
        const auto key = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const Key& k) { return k.name == name; });
        if (key == std::end(kKeys)) parser.Fail("unknown key " + Quoted(name));
        if (devices.empty()) parser.Fail("\"" + std::string(name) + "\" outside a [device] block");
        const auto index = size_t(key - std::begin(kKeys));
        if (seen[index] && !key->repeatable) parser.Fail("\"" + std::string(name) + "\" given twice");
        seen[index] = true;
        key->handle(parser, devices.back(), Trim(line.substr(equals + 1)));
        // Keeps the line of each use of the key, in order, for the messages of CheckDeviceList.
        devices.back().keyLines[std::string(name)].push_back(lineNo);
    }
    finishBlock();
    return devices;
}

std::vector<DeviceSpec> LoadDeviceList(const std::string& path)
{
    // Pipes and character devices are read like files; a folder is no list.
    std::error_code error;
    // With an error code this does not throw: a path that does not exist gives false, and opening
    // it below reports the failure.
    if (std::filesystem::is_directory(path, error)) throw DeviceListError(Printable(path) + ": is a folder, not a device list");
    // Cleared so that a value left by some earlier call is not shown as the reason; if the open
    // sets none, the message goes without one.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw DeviceListError(Printable(path) + ": cannot be read" + (errno ? std::string(": ") + std::strerror(errno) : ""));
    std::ostringstream text;
    // For an empty file this sets the fail bit of text, not of file, so the result is an empty
    // list.
    text << file.rdbuf();
    if (file.bad()) throw DeviceListError(Printable(path) + ": cannot be read");
    return ParseDeviceList(text.str(), path);
}

// Throws at the first device that cannot work as described, while doubts about a hardware ID are
// only gathered and returned. Printing those warnings is left to the caller.
std::vector<std::string> CheckDeviceList(const std::vector<DeviceSpec>& devices, std::string_view source)
{
    std::vector<std::string> warnings;
    for (const DeviceSpec& d : devices) {
        // Names the line where the key first stood in the block, or the [device] line if the key
        // was not given.
        const auto where = [&](std::string_view key) {
            const auto lines = d.keyLines.find(key);
            return Printable(source) + ":" + std::to_string(lines == d.keyLines.end() ? d.line : lines->second.front()) + ": ";
        };

        if (!d.board.empty()) {
            const auto& factory = hw::BoardFactory::Instance();
            const std::string given = d.board + (d.boardArgs.empty() ? "" : " " + d.boardArgs);
            if (!factory.Has(d.board)) {
                std::string known;
                for (const auto& name : factory.Names()) known += (known.empty() ? "" : ", ") + name;
                throw DeviceListError(where("board") + Printable("no board model named \"" + d.board + "\" (known: " +
                                                                 (known.empty() ? "none" : known) + ")"));
            }
            try {
                // Builds a board as a trial, so that bad arguments are reported with their line
                // number; the result is only tested, not kept.
                if (!factory.Create(d.board, d.boardArgs))
                    throw DeviceListError(where("board") + Printable("board \"" + given + "\" gives no board"));
            } catch (const std::invalid_argument& e) {
                throw DeviceListError(where("board") + Printable("board \"" + given + "\": " + e.what()));
            }
        }

        for (const DriverLimit& limit : kDriverLimits)
            if (d.driver == limit.module && d.description.size() > limit.descriptionChars)
                throw DeviceListError(where("description") + "description is " + std::to_string(d.description.size()) +
                                      " characters long; " + d.driver + " reads at most " +
                                      std::to_string(limit.descriptionChars));

        const std::string id = ToUtf8(d.hardwareId);
        const auto backslash = id.find('\\');
        if (backslash == std::string::npos) {
            warnings.push_back(where("hardware-id") + Printable("hardware-id \"" + id + "\" has no bus prefix (such as PCI\\); the driver will see an unknown bus kind"));
        } else if (std::find(std::begin(kBusPrefixes), std::end(kBusPrefixes), std::string_view(id).substr(0, backslash)) ==
                   std::end(kBusPrefixes)) {
            std::string known;
            for (const auto prefix : kBusPrefixes) known += (known.empty() ? "" : ", ") + std::string(prefix);
            warnings.push_back(where("hardware-id") + Printable("hardware-id \"" + id + "\": \"" + id.substr(0, backslash) +
                                                                "\" is no bus kind the drivers know (" + known +
                                                                "); the driver will see an unknown bus kind"));
        }
    }
    return warnings;
}

// Makes text from outside fit for a one-line message: printable characters stay, and other bytes
// become escapes, so a newline shows as \x0A. Malformed UTF-8 is escaped too and never makes it
// throw.
std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = uint8_t(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            ++i;
            continue;
        }
        if (byte == '\t') {
            out += "\\t";
            ++i;
            continue;
        }
        // A whole UTF-8 sequence of a printable character stands as it is.
        const size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (length != 0 && i + length <= text.size()) {
            try {
                const std::u16string wide = ToUtf16(text.substr(i, length));
                // Below 0xA0 lie the control characters that UTF-8 writes in two bytes: C2 85
                // decodes to 0x85 and comes out as \xC2\x85, one byte per round. Characters above
                // 0xFFFF begin with a surrogate, which passes the test.
                if (wide[0] >= 0xA0) {
                    out.append(text.substr(i, length));
                    i += length;
                    continue;
                }
            } catch (const std::invalid_argument&) {
            }
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
        out += escaped;
        ++i;
    }
    return out;
}

std::string_view DefaultDeviceListText()
{
    return kDefaultList;
}

std::vector<DeviceSpec> DefaultDeviceList()
{
    return ParseDeviceList(kDefaultList, "default device list");
}

// The resources as the list gives them, with every affinity bit set; without an interrupt key the
// set has no interrupts.
kernel::ResourceSet RawResources(const DeviceSpec& device)
{
    kernel::ResourceSet set;
    set.ports = device.ports;
    set.memory = device.memory;
    if (device.interrupt)
        set.interrupts.push_back({device.interrupt->level, device.interrupt->vector, KAFFINITY(0xFFFFFFFF),
                                  USHORT(device.interrupt->latched ? CM_RESOURCE_INTERRUPT_LATCHED
                                                                   : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE)});
    return set;
}

// Ports and memory stay as in the raw set; only the interrupt changes. Level 11 with vector 11
// becomes level 15 and vector 0x3B, so a higher line gets a lower level.
kernel::ResourceSet TranslatedResources(const DeviceSpec& device)
{
    kernel::ResourceSet set = RawResources(device);
    for (auto& irq : set.interrupts) {
        irq.vector = 0x30 + irq.vector;
        irq.level = 26 - irq.level;
        irq.affinity = 1;
    }
    return set;
}

// Strict decoder: throws std::invalid_argument on anything that is not well-formed UTF-8, which
// Parser::Text and Printable both rely on to detect bad bytes.
std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = uint8_t(text[i]);
        const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size())   // bad lead byte or cut short
            throw std::invalid_argument("malformed UTF-8");
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
        // bytes. E2 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = uint8_t(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80) throw std::invalid_argument("malformed UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs each length. It rejects overlong forms: C0 80 decodes to 0,
        // which is below 0x80.
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw std::invalid_argument("malformed UTF-8");
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
            // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            code -= 0x10000;
            out.push_back(char16_t(0xD800 + (code >> 10)));
            out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        i += size_t(extra) + 1;
    }
    return out;
}

// Does not throw on bad input, unlike ToUtf16: a surrogate without its partner becomes U+FFFD, the
// replacement character. A proper pair is joined into one code, and the extra step of i skips its
// second half.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // The lead byte takes the top 4 bits and the two after it 6 bits each, so 0x20AC
            // becomes E2 82 AC, the reverse of the decoder above.
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace host
