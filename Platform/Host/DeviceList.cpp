#include "DeviceList.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace host {

namespace {

constexpr ULONG kMaxInterruptLevel = 23;   // lines of the simulated interrupt controller
constexpr ULONG kMaxInterruptVector = 255;

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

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

class Parser {
public:
    Parser(std::string_view source) : source_(source) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw DeviceListError(std::string(source_) + ":" + std::to_string(line) + ": " + what);
    }

    // Decimal or 0x-hexadecimal, the whole token, at most max.
    uint64_t Number(std::string_view token, uint64_t max, std::string_view what, int base = 10) const
    {
        std::string_view digits = token;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
            base = 16;
        }
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            Fail(std::string(what) + " \"" + std::string(token) + "\" is not a number");
        if (value > max) Fail(std::string(what) + " " + std::string(token) + " is larger than " + std::to_string(max));
        return value;
    }

    std::vector<std::string_view> Fields(std::string_view value, size_t min, size_t max, std::string_view form) const
    {
        auto tokens = Tokens(value);
        if (tokens.size() < min || tokens.size() > max) Fail("expected " + std::string(form));
        return tokens;
    }

    std::u16string Text(std::string_view value, std::string_view what) const
    {
        if (value.empty()) Fail(std::string(what) + " is empty");
        try {
            return ToUtf16(value);
        } catch (const std::invalid_argument&) {
            Fail(std::string(what) + " is not valid UTF-8");
        }
    }

    int line = 0;

private:
    std::string_view source_;
};

using Handler = void (*)(const Parser&, DeviceSpec&, std::string_view value);

struct Key {
    std::string_view name;
    bool repeatable;
    Handler handle;
};

void ParseDriver(const Parser& p, DeviceSpec& d, std::string_view value)
{
    if (value.empty() || Tokens(value).size() != 1 || value.find('/') != std::string_view::npos)
        p.Fail("driver must be a module file name such as vanq.sys");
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
    const auto start = p.Number(f[0], 0xFFFFFFFF, "port start");
    const auto length = p.Number(f[1], 0xFFFFFFFF, "port length");
    if (length == 0 || start + length > 0x1'0000'0000ull) p.Fail("port range is empty or runs past 0xFFFFFFFF");
    d.ports.push_back({uint32_t(start), uint32_t(length)});
}

void ParseMemory(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 2, 2, "memory = <start> <length>");
    const auto start = p.Number(f[0], UINT64_MAX, "memory start");
    const auto length = p.Number(f[1], 0xFFFFFFFF, "memory length");
    if (length == 0 || start > UINT64_MAX - length) p.Fail("memory window is empty or runs past the address space");
    d.memory.push_back({start, uint32_t(length)});
}

void ParseInterrupt(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 3, 3, "interrupt = <level> <vector> level|latched");
    InterruptSpec irq;
    irq.level = ULONG(p.Number(f[0], kMaxInterruptLevel, "interrupt level"));
    irq.vector = ULONG(p.Number(f[1], kMaxInterruptVector, "interrupt vector"));
    if (f[2] != "level" && f[2] != "latched") p.Fail("interrupt mode must be level or latched");
    irq.latched = f[2] == "latched";
    d.interrupt = irq;
}

void ParsePci(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 2, 257, "pci = <offset> <hex byte> ...");
    const auto offset = p.Number(f[0], 255, "pci offset");
    if (offset + (f.size() - 1) > 256) p.Fail("pci bytes run past offset 255");
    for (size_t i = 1; i < f.size(); ++i) d.pci[offset + i - 1] = uint8_t(p.Number(f[i], 0xFF, "pci byte", 16));
}

void ParseBoard(const Parser& p, DeviceSpec& d, std::string_view value)
{
    const auto f = p.Fields(value, 1, SIZE_MAX, "board = <model> [arguments]");
    d.board = std::string(f[0]);
    d.boardArgs = std::string(Trim(value.substr(f[0].size())));
}

constexpr Key kKeys[] = {
    {"driver", false, ParseDriver},   {"description", false, ParseDescription},
    {"hardware-id", false, ParseHardwareId}, {"port", true, ParsePort},
    {"memory", true, ParseMemory},    {"interrupt", false, ParseInterrupt},
    {"pci", true, ParsePci},          {"board", false, ParseBoard},
};

constexpr std::string_view kDefaultList = R"(# The demo device of each driver: no hardware needed.
[device]
driver      = vanq.sys
description = RYN Demo Device
hardware-id = demo\RYN_DEMO

# The second driver's demo device joins here once that driver is built.
)";

}  // namespace

bool DeviceSpec::HasPciBytes() const
{
    return std::any_of(pci.begin(), pci.end(), [](const auto& byte) { return byte.has_value(); });
}

std::vector<DeviceSpec> ParseDeviceList(std::string_view text, std::string_view source)
{
    Parser parser(source);
    std::vector<DeviceSpec> devices;
    std::vector<bool> seen;

    const auto finishBlock = [&] {
        if (devices.empty()) return;
        const DeviceSpec& d = devices.back();
        parser.line = d.line;
        if (d.description.empty()) parser.Fail("device has no description");
        if (d.hardwareId.empty()) parser.Fail("device has no hardware-id");
    };

    size_t pos = 0;
    for (int lineNo = 1; pos <= text.size(); ++lineNo) {
        const auto end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        parser.line = lineNo;
        if (line.empty() || line[0] == '#') continue;

        if (line[0] == '[') {
            if (line != "[device]") parser.Fail("unknown section \"" + std::string(line) + "\" (expected [device])");
            finishBlock();
            parser.line = lineNo;
            devices.emplace_back().line = lineNo;
            seen.assign(std::size(kKeys), false);
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) parser.Fail("expected key = value");
        const std::string_view name = Trim(line.substr(0, equals));
        const auto key = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const Key& k) { return k.name == name; });
        if (key == std::end(kKeys)) parser.Fail("unknown key \"" + std::string(name) + "\"");
        if (devices.empty()) parser.Fail("\"" + std::string(name) + "\" outside a [device] block");
        const auto index = size_t(key - std::begin(kKeys));
        if (seen[index] && !key->repeatable) parser.Fail("\"" + std::string(name) + "\" given twice");
        seen[index] = true;
        key->handle(parser, devices.back(), Trim(line.substr(equals + 1)));
    }
    finishBlock();
    return devices;
}

std::vector<DeviceSpec> LoadDeviceList(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw DeviceListError(path + ": cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) throw DeviceListError(path + ": cannot be read");
    return ParseDeviceList(text.str(), path);
}

std::string_view DefaultDeviceListText()
{
    return kDefaultList;
}

std::vector<DeviceSpec> DefaultDeviceList()
{
    return ParseDeviceList(kDefaultList, "default device list");
}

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

std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = uint8_t(text[i]);
        const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size())   // bad lead byte or cut short
            throw std::invalid_argument("malformed UTF-8");
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = uint8_t(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80) throw std::invalid_argument("malformed UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw std::invalid_argument("malformed UTF-8");
        if (code >= 0x10000) {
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
