// The answers to the programs' registry queries (see ServedRegistry.h).
#include "ServedRegistry.h"

#include "DeviceList.h"

#include "Kernel/StandIn.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace host {

namespace {

using namespace wire;

constexpr char16_t kMachineRoot[] = u"\\Registry\\Machine";

// The absolute key the program's path names below the machine root; none for a path that is
// not key names joined by single backslashes (an empty name would restart at the registry's
// root, "." and ".." could climb in a registry that resolves them) or not UTF-8.
std::optional<std::u16string> MachineKey(const char* field)
{
    const std::string path = Field(field, kRegistryPathBytes);
    std::u16string key = kMachineRoot;
    if (path.empty()) return key;
    size_t start = 0;
    for (;;) {
        // At the last name find gives npos, which min turns into the path's end. After a trailing
        // backslash start equals the size, so "A\" yields an empty second name and is refused.
        const size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view name(path.data() + start, end - start);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        if (end == path.size()) break;
        start = end + 1;
    }
    try {
        // The bytes can be split before decoding because no byte of a multi-byte UTF-8 character
        // equals a backslash. ToUtf16 throws on malformed UTF-8, which becomes "no key" here.
        return key + u"\\" + ToUtf16(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SameNameNoCase(const std::u16string& a, const std::u16string& b)
{
    // Only ASCII letters fold: 'a' (0x61) becomes 'A' (0x41), while é and É stay different names.
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::vector<unsigned char> Message(const RegistryAnswer& head, const std::string& part = {})
{
    std::vector<unsigned char> out(sizeof head + part.size());
    RegistryAnswer sized = head;
    sized.length = uint32_t(part.size());
    std::memcpy(out.data(), &sized, sizeof sized);
    if (!part.empty()) std::memcpy(out.data() + sizeof sized, part.data(), part.size());
    return out;
}

}  // namespace

std::vector<unsigned char> AnswerRegistryQuery(const RegistryQuery& query)
{
    RegistryAnswer answer;
    answer.header.tag = query.header.tag;
    // The number comes straight from the program's packet and may be none of the enumerators. It
    // is tested before the path, so an unknown operation with a bad path gets
    // STATUS_INVALID_PARAMETER.
    if (query.op != RegistryOp::KeyExists && query.op != RegistryOp::Subkeys && query.op != RegistryOp::Value) {
        answer.status = STATUS_INVALID_PARAMETER;
        return Message(answer);
    }
    const auto key = MachineKey(query.path);
    if (!key) {
        answer.status = STATUS_OBJECT_NAME_INVALID;
        return Message(answer);
    }
    answer.status = kernel::RegistryKeyExists(*key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    if (answer.status != STATUS_SUCCESS) return Message(answer);
    switch (query.op) {
    case RegistryOp::KeyExists: return Message(answer);
    case RegistryOp::Subkeys: {
        // From `first` on, as many whole names as the part holds.
        const auto subkeys = kernel::RegistrySubkeys(*key);
        answer.total = uint32_t(subkeys.size());
        std::string part;
        // A `first` at or past the end skips the loop: the answer then has count 0 and still
        // carries the total.
        for (size_t i = query.first; i < subkeys.size(); ++i) {
            const std::string name = ToUtf8(subkeys[i]);
            // The 1 is for the name's ending zero. Since no name is split, the program's next
            // `first` is its last one plus count.
            if (part.size() + name.size() + 1 > kLongestRegistryPart) break;
            part += name;
            part += '\0';
            ++answer.count;
        }
        return Message(answer, part);
    }
    case RegistryOp::Value: {
        std::u16string wanted;
        try {
            wanted = ToUtf16(Field(query.name, kRegistryNameBytes));
        } catch (const std::exception&) {
            answer.status = STATUS_OBJECT_NAME_NOT_FOUND;
            return Message(answer);
        }
        for (const auto& value : kernel::RegistryValues(*key)) {
            if (!SameNameNoCase(value.name, wanted)) continue;
            answer.type = value.type;
            answer.total = uint32_t(value.data.size());
            // Clamping keeps the subtraction below from wrapping around. With 100000 bytes of data
            // and parts of at most 65504, `first` 0 yields 65504 bytes, `first` 65504 the other
            // 34496, and `first` 100000 or more an empty part.
            const size_t first = std::min<size_t>(query.first, value.data.size());
            const size_t bytes = std::min(value.data.size() - first, kLongestRegistryPart);
            return Message(answer, std::string(value.data.begin() + first, value.data.begin() + first + bytes));
        }
        answer.status = STATUS_OBJECT_NAME_NOT_FOUND;
        return Message(answer);
    }
    }
    answer.status = STATUS_INVALID_PARAMETER;
    return Message(answer);
}

}  // namespace host
