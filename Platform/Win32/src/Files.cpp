// Files seen through Windows paths: how a path finds this machine's file, file times and their
// conversions, and the file-version information of the package's modules.
#include "Win32/Windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef VANQ_DRIVER_DIRS
// Folders separated by colons, which DriverModule tries in order; a definition given by the build
// takes precedence over this one.
#define VANQ_DRIVER_DIRS ""
#endif

namespace {

// Works byte by byte, so the length never changes and ResolvePath can use offsets from one
// spelling on the other. The cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string Lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True for folders as well as files. stat follows symbolic links, so a link whose target is gone
// counts as missing.
bool Exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

// The built driver module of that file name, from the folders the build puts them in.
std::string DriverModule(const std::string& file)
{
    std::string_view dirs = VANQ_DRIVER_DIRS;
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        // Without a further colon the rest becomes empty and the loop ends: "/a:/b" gives "/a",
        // then "/b". Empty items are skipped below, or the file would be looked up in the root
        // folder.
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (!dir.empty() && Exists(dir + "/" + file)) return dir + "/" + file;
    }
    return {};
}

// The entry of `folder` named `name` without regard to case; empty when none.
std::string FindWithoutCase(const std::string& folder, const std::string& name)
{
    // ResolvePath starts a relative path as an empty string, which here means the current folder.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        // readdir gives no fixed order, so among names differing only in case the smallest by byte
        // value wins: "README" before "readme". This keeps the answer the same from call to call.
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || entry->d_name < found)) found = entry->d_name;
    }
    closedir(dir);
    return found;
}

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpoch = 116444736000000000;
constexpr int64_t kPerSecond = 10'000'000;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
int64_t Ticks(const FILETIME& time)
{
    return static_cast<int64_t>((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FromTicks(int64_t ticks)
{
    return FILETIME{static_cast<DWORD>(uint64_t(ticks)), static_cast<DWORD>(uint64_t(ticks) >> 32)};
}

}  // namespace

namespace win32 {

// Tries the package's own modules first, then the path exactly as mapped, then a walk that ignores
// case. When nothing matches, the mapped path comes back unchanged, so a result does not prove
// that the file exists; the caller's own open or stat finds that out.
std::string ResolvePath(const char* windowsPath)
{
    const std::string mapped = MapPath(windowsPath);
    if (mapped.empty()) return mapped;

    // The package's own files in the system directory, by their Windows names.
    std::string system = SystemDirectory();
    while (system.size() > 1 && system.back() == '/') system.pop_back();
    const std::string lower = Lower(mapped);
    // The slash test keeps out folders that merely share the prefix: with "/w/sys" as the system
    // directory, "/w/system/a" has a 't' at that position. The size test comes first so that the
    // index stays in range.
    if (lower.size() > system.size() && lower.compare(0, system.size(), Lower(system)) == 0 && lower[system.size()] == '/') {
        const std::string rest = lower.substr(system.size() + 1);
        if (rest == "vanq.dll") return system + "/libvanq.so";
        if (rest == "drivers/vanq.sys" || rest == "drivers/vanq2.sys") {
            // Dropping the eight characters of "drivers/" leaves the bare file name, already in
            // lower case. If no build folder has it, the ordinary lookup below goes on.
            if (std::string module = DriverModule(rest.substr(8)); !module.empty()) return module;
        }
    }
    if (Exists(mapped)) return mapped;

    // Each name found without regard to case, from the root or the current folder.
    std::string path = mapped[0] == '/' ? "/" : "";
    size_t start = 0;
    // "/Foo/bar" yields an empty name, "Foo" and "bar". A start equal to the size occurs after a
    // trailing slash and gives one last empty name; after a final name the start lies beyond the
    // size and the loop ends.
    while (start <= mapped.size()) {
        size_t end = mapped.find('/', start);
        if (end == std::string::npos) end = mapped.size();
        const std::string name = mapped.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == "." || name == "..") {
            if (name == "..") path += "../";
            continue;
        }
        // An exact spelling wins over a match that differs in case. One name without any match
        // gives up the whole walk rather than returning a half-corrected path.
        std::string entry = Exists(path + name) ? name : FindWithoutCase(path, name);
        if (entry.empty()) return mapped;
        path += entry;
        if (end < mapped.size()) path += '/';
    }
    return path.empty() ? mapped : path;
}

}  // namespace win32

extern "C" BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime)
{
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t ticks = Ticks(*lpFileTime);
    const std::time_t seconds = static_cast<std::time_t>((ticks - kUnixEpoch) / kPerSecond);
    struct tm local {};
    // The offset is the one in force at the file's own time, so summer and winter times can shift
    // differently. If the conversion fails the offset is 0 and the time passes through unchanged.
    const long offset = localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
    *lpLocalFileTime = FromTicks(ticks + int64_t(offset) * kPerSecond);
    return TRUE;
}

// Packs the time as it stands, without a time zone shift. 2004-03-15 becomes 24 << 9 | 3 << 5 | 15
// = 0x306F, and 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 0x6DAF; seconds are halved, so 31 reads
// back as 30.
extern "C" BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime)
{
    if (lpFileTime == nullptr || lpFatDate == nullptr || lpFatTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t ticks = Ticks(*lpFileTime);
    const std::time_t seconds = static_cast<std::time_t>((ticks - kUnixEpoch) / kPerSecond);
    struct tm parts {};
    // tm_year counts from 1900, so 80 to 207 means 1980 to 2107, the years that fit the date's
    // seven year bits. A FILETIME with its top bit set turns negative in Ticks and is refused here
    // too.
    if (ticks < kUnixEpoch || gmtime_r(&seconds, &parts) == nullptr || parts.tm_year < 80 || parts.tm_year > 207) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFatDate = static_cast<WORD>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
    *lpFatTime = static_cast<WORD>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// File-version information

namespace {

constexpr std::string_view kRecordStart = "VANQ-VERSION-RECORD 1\n";
constexpr std::string_view kRecordEnd = "END\n";
// Counted from the start marker: the end marker must lie wholly within this many bytes, or the
// record is refused.
constexpr size_t kRecordLimit = 4096;
constexpr char kBlockMagic[4] = {'V', 'Q', 'V', 'B'};

struct Record {
    std::vector<DWORD> translations;                          // language | code page << 16
    std::vector<std::pair<std::string, std::string>> values;  // "llllcccc\name" (lower case), text
};

// Exactly eight digits fill the 32 bits, so no shift loses a digit. After a failure `value` may
// hold a partial result and must not be used.
bool ParseHex8(std::string_view text, DWORD& value)
{
    if (text.size() != 8) return false;
    value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        value = value << 4 | DWORD(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return true;
}

// The record whose text starts at `text`, when it is whole and well formed.
std::optional<Record> ParseRecord(std::string_view text)
{
    // The caller guarantees that `text` begins with kRecordStart, which is skipped by length and
    // not checked again.
    text = text.substr(0, kRecordLimit);
    const size_t end = text.find(kRecordEnd);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view body = text.substr(kRecordStart.size(), end - kRecordStart.size());
    Record record;
    // One bad line rejects the whole record. The first "END\n" closes it wherever it stands, so no
    // line may end in "END": the body would then stop without a newline and be refused.
    while (!body.empty()) {
        const size_t newline = body.find('\n');
        if (newline == std::string_view::npos) return std::nullopt;
        const std::string_view line = body.substr(0, newline);
        body.remove_prefix(newline + 1);
        // Refusing control characters also keeps out NUL, which would cut names and texts short in
        // the block. Bytes from 0x80 up are allowed.
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        DWORD pair = 0;
        if (name == "Translation") {
            if (!ParseHex8(value, pair)) return std::nullopt;
            // "040904b0" parses to 0x040904B0 and is stored as 0x04B00409, with language 0x0409 in
            // the low word.
            record.translations.push_back((pair >> 16) | (pair << 16));   // "llllcccc": language first
        } else if (name.size() > 9 && name[8] == '\\' && ParseHex8(name.substr(0, 8), pair)) {
            // Only the name is lowered, because VerQueryValueA compares it with a lowered query;
            // the text keeps its case. The split was at the first '=', so the text may contain
            // more of them.
            record.values.emplace_back(Lower(std::string(name)), std::string(value));
        } else {
            return std::nullopt;
        }
    }
    return record;
}

// The first well-formed record in the file's bytes.
std::optional<Record> ReadRecord(LPCSTR fileName)
{
    if (fileName == nullptr) return std::nullopt;
    const std::string path = win32::ResolvePath(fileName);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<Record> record;
    // An empty file is left out because mmap refuses a length of zero.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const size_t size = static_cast<size_t>(info.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const std::string_view bytes(static_cast<const char*>(mapped), size);
            // A marker not followed by a well-formed record is passed over, and the search resumes
            // one byte further on.
            for (size_t at = bytes.find(kRecordStart); at != std::string_view::npos && !record;
                 at = bytes.find(kRecordStart, at + 1))
                record = ParseRecord(bytes.substr(at));
            // The record owns copies of its strings, so it outlives the mapping.
            munmap(mapped, size);
        }
    }
    close(fd);
    return record;
}

// The block: magic, its size, the number of translations, the translations (WORD language,
// WORD code page), then "name\0text\0" per value and one more NUL.
std::vector<BYTE> Block(const Record& record)
{
    // One translation and the value "040904b0\a" = "1" take 16 + 11 + 2 + 1 = 30 bytes.
    std::vector<BYTE> block(12 + 4 * record.translations.size());
    std::memcpy(block.data(), kBlockMagic, 4);
    const DWORD count = static_cast<DWORD>(record.translations.size());
    std::memcpy(block.data() + 8, &count, 4);
    for (size_t i = 0; i < record.translations.size(); ++i) {
        const WORD pair[2] = {WORD(record.translations[i] & 0xFFFF), WORD(record.translations[i] >> 16)};
        std::memcpy(block.data() + 12 + 4 * i, pair, 4);
    }
    for (const auto& [name, text] : record.values) {
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    block.push_back(0);
    // The size is known only now; data() is taken afresh because the insertions may have moved the
    // buffer.
    const DWORD size = static_cast<DWORD>(block.size());
    std::memcpy(block.data() + 4, &size, 4);
    return block;
}

}  // namespace

// Builds the same block as GetFileVersionInfoA just to measure it, so the two agree as long as the
// file does not change between the calls.
extern "C" DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle != nullptr) *lpdwHandle = 0;
    const auto record = ReadRecord(lptstrFilename);
    if (!record) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(Block(*record).size());
}

extern "C" BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto record = ReadRecord(lptstrFilename);
    if (!record) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    const std::vector<BYTE> block = Block(*record);
    // A short buffer is left untouched; no partial block is written.
    if (dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

// The results point into the caller's block and last only as long as it does. The block's length
// is not passed in, so it must be a complete one filled by GetFileVersionInfoA.
extern "C" BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    if (puLen != nullptr) *puLen = 0;
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr || puLen == nullptr ||
        std::memcmp(pBlock, kBlockMagic, 4) != 0)
        return FALSE;
    const BYTE* block = static_cast<const BYTE*>(pBlock);
    DWORD size = 0, count = 0;
    std::memcpy(&size, block + 4, 4);
    std::memcpy(&count, block + 8, 4);
    const std::string query = Lower(lpSubBlock);
    if (query == "\\varfileinfo\\translation") {
        // The length here is in bytes, 8 for two translations, whereas a string's length below
        // counts its characters and the closing NUL.
        if (count == 0) return FALSE;
        *lplpBuffer = const_cast<BYTE*>(block + 12);
        *puLen = count * 4;
        return TRUE;
    }
    constexpr std::string_view kStrings = "\\stringfileinfo\\";
    if (query.compare(0, kStrings.size(), kStrings) != 0) return FALSE;
    const std::string wanted = query.substr(kStrings.size());
    // Starts behind the translations, at 16 when there is one, and stops at the empty name formed
    // by the block's last NUL. If a name occurs twice, the first one answers.
    for (size_t at = 12 + 4 * size_t(count); at < size && block[at] != 0;) {
        const char* name = reinterpret_cast<const char*>(block + at);
        const char* text = name + std::strlen(name) + 1;
        if (wanted == name) {
            *lplpBuffer = const_cast<char*>(text);
            *puLen = static_cast<UINT>(std::strlen(text) + 1);
            return TRUE;
        }
        at = static_cast<size_t>(text + std::strlen(text) + 1 - reinterpret_cast<const char*>(block));
    }
    return FALSE;
}
