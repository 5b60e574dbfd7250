// Reading the machine registry: the processor keys (this machine's, or a test's), the machine
// registry installed beside them, values longer than their buffers, missing keys and values,
// and a class key of 10,000 subkeys enumerated to its end.
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

// HARDWARE\DESCRIPTION\System\CentralProcessor holds one subkey per processor, named by its index;
// the test opens it to count them.
constexpr char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor";

// Reads a string value in one call and gives a failure as its status in angle brackets, so a
// missing value reads as "<2>" and one EXPECT_EQ covers both outcomes.
std::string ReadString(HKEY key, const char* name, LSTATUS* status = nullptr)
{
    char buffer[256] = {};
    // One less than the zeroed buffer, so the last byte stays NUL and the string ends even when
    // the value is stored without one.
    DWORD size = 255;
    DWORD type = 0;
    const LSTATUS result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    if (status != nullptr) *status = result;
    return result == ERROR_SUCCESS ? std::string(buffer) : std::string("<") + std::to_string(result) + ">";
}

// A machine registry of path -> values and subkeys, as the library installs one.
class FakeMachine : public win32::MachineRegistry {
public:
    // Lookups lower-case what they are asked for but not what is stored here, so a test must
    // insert paths and value names in lower case or they are never found.
    std::map<std::string, std::map<std::string, win32::RegistryData>> keys;   // lower-case paths
    // Kept apart from keys: a name listed here can be opened only if its full path is in keys too.
    // The names come back in the spelling stored.
    std::map<std::string, std::vector<std::string>> subkeys;
    // Counts the calls to Subkeys, so a test can tell one listing per enumeration from one per
    // index.
    int listings = 0;

    bool KeyExists(const std::string& path) override { return keys.count(Lower(path)) != 0; }
    std::vector<std::string> Subkeys(const std::string& path) override
    {
        ++listings;
        const auto it = subkeys.find(Lower(path));
        return it == subkeys.end() ? std::vector<std::string>() : it->second;
    }
    // Gives nothing both for a missing key and for a missing value of an existing key. It uses
    // find, not operator[], so a lookup never creates an entry that KeyExists would then report.
    std::optional<win32::RegistryData> Value(const std::string& path, const std::string& name) override
    {
        const auto key = keys.find(Lower(path));
        if (key == keys.end()) return std::nullopt;
        const auto value = key->second.find(Lower(name));
        return value == key->second.end() ? std::nullopt : std::optional(value->second);
    }
    static std::string Lower(std::string text)
    {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold for bytes above 127.
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
};

class Registry : public ::testing::Test {
protected:
    // Both settings outlive a test, so they are undone here, which also runs when an ASSERT has
    // ended the test early.
    void TearDown() override
    {
        win32::SetMachineRegistry(nullptr);
        win32::SetProcessorsForTesting(false, {});
    }
};

// Compares the processor keys with /proc/cpuinfo: as many subkeys as "processor" lines, named "0",
// "1" and so on in order, and the vendor of processor 0 as the file gives it.
TEST_F(Registry, ProcessorKeysHoldThisMachinesProcessors)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    size_t processors = 0;
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("processor", 0) == 0) ++processors;
    // With nothing to compare against, the test is skipped, not failed.
    if (processors == 0) GTEST_SKIP() << "no processors listed in /proc/cpuinfo";

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProcessorKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD count = 0;
    for (char name[16]; ; ++count) {
        // The size is both input and output, so it is set back to the full buffer before each
        // call.
        DWORD size = sizeof name;
        const LSTATUS status = RegEnumKeyExA(key, count, name, &size, nullptr, nullptr, nullptr, nullptr);
        // Only this status ends the loop; another error fails the ASSERT below, so it can't pass
        // for the end of the list.
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(std::string(name), std::to_string(count));
    }
    EXPECT_EQ(count, processors);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The path is in lower case here to show that key names match without regard to case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\description\\system\\centralprocessor\\0", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The first stream has been read to its end, so the file is opened again.
    std::ifstream again("/proc/cpuinfo");
    for (std::string line; std::getline(again, line);) {
        if (line.rfind("vendor_id", 0) == 0) {
            // The text starts two characters after the colon: "vendor_id : X" gives "X". Where the
            // file has no such line, nothing is compared.
            EXPECT_EQ(ReadString(key, "VendorIdentifier"), line.substr(line.find(':') + 2));
            break;
        }
    }
    RegCloseKey(key);
}

TEST_F(Registry, ValuesReadAsStoredAndALongValueLeavesTheBufferAlone)
{
    // One made-up processor, so index 0 exists and index 1 does not. The vendor text of 300
    // characters is longer than the 255 bytes the reads below offer.
    win32::SetProcessorsForTesting(true, {{{"ProcessorNameString", win32::StringData("   Test CPU @ 3.00GHz")},
                                           {"VendorIdentifier", win32::StringData(std::string(300, 'v'))},
                                           {"~MHz", win32::DwordData(3000)}}});
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The leading blanks must survive, and the value is found by a lower-case name.
    EXPECT_EQ(ReadString(key, "processornamestring"), "   Test CPU @ 3.00GHz");

    char buffer[256];
    // A known fill makes a partial copy visible: all 256 bytes must still be 'k' after the failed
    // read.
    std::memset(buffer, 'k', sizeof buffer);
    DWORD size = 255;
    EXPECT_EQ(RegQueryValueExA(key, "VendorIdentifier", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_MORE_DATA);
    // 300 characters and the stored NUL.
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(256, 'k'));

    DWORD mhz = 0, type = 0;
    size = sizeof mhz;
    EXPECT_EQ(RegQueryValueExA(key, "~MHz", nullptr, &type, reinterpret_cast<LPBYTE>(&mhz), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(mhz, 3000u);
    // With no data buffer the call succeeds and only reports the size, even though the size passed
    // in is 0.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "~MHz", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);

    // 2 is ERROR_FILE_NOT_FOUND: the set processor replaces this machine's values, and it has no
    // Identifier.
    EXPECT_EQ(ReadString(key, "Identifier"), "<2>");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    // Starts as a non-null value, so the check for null below proves that the failed open wrote
    // it.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, TheMachineRegistryAnswersBesideTheProcessorsAndItsSubkeysEnumerateToTheEnd)
{
    // The test keeps its own reference, so it can still read listings after handing the registry
    // over.
    auto machine = std::make_shared<FakeMachine>();
    const std::string classKey = "system\\currentcontrolset\\control\\class\\{guid}";
    // operator[] makes the entry with no values, which is enough for KeyExists.
    machine->keys[classKey];
    for (int i = 0; i < 10000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%04d", i);
        machine->subkeys[classKey].push_back(name);
        // Only the last subkey has the name searched for, so it is found only if the enumeration
        // gets through all 10,000.
        machine->keys[classKey + "\\" + name]["devicename"] = win32::StringData(i == 9999 ? "RYN000" : "OTHER");
    }
    machine->keys["hardware"];   // a machine that also has a key the processor keys pass through
    // "description" differs only in case from the DESCRIPTION key on the way to the processors,
    // which sets up the duplicate checked below.
    machine->subkeys["hardware"] = {"ACPI", "description"};
    win32::SetMachineRegistry(machine);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class\\{GUID}", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD index = 0;
    std::string found;
    for (;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        // Any failure ends this loop; the check that index reached 10000 is what shows it did not
        // stop early.
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        EXPECT_EQ(size, 4u);
        HKEY sub = nullptr;
        ASSERT_EQ(RegOpenKeyExA(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
        if (ReadString(sub, "DeviceName") == "RYN000") found = name;
        RegCloseKey(sub);
    }
    EXPECT_EQ(index, 10000u);
    EXPECT_EQ(found, "9999");
    // Opening and reading the subkeys in between must not cause another listing. Enumerating a
    // second key above this line would raise the count.
    EXPECT_EQ(machine->listings, 1) << "one listing for the whole enumeration";
    // The names have four characters and need five bytes with the NUL, one more than this holds.
    char small[4];
    DWORD smallSize = sizeof small;
    EXPECT_EQ(RegEnumKeyExA(key, 0, small, &smallSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);

    // Where both have a key, the subkeys are listed once each.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    // The processor side's name comes first and in its own spelling; the machine's "description"
    // is dropped as the same key, and "ACPI" follows.
    EXPECT_EQ(names, (std::vector<std::string>{"DESCRIPTION", "ACPI"}));
    RegCloseKey(key);

    // Removed, its keys are gone for keys opened afterwards.
    win32::SetMachineRegistry(nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class\\{GUID}", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
