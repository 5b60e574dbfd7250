// The machine registry as the program's Win32 calls see it while the library's devices run, on
// either road (in-process the kernel stand-in's, through a host the host's, read over its
// socket): the driver keys the devices published under the boards' setup class with their
// values, a buffer too short for a value, a class key of 10,000 subkeys and a value longer than
// one message of the host; a key opened before the library ended is closed without harm and the
// next boot's registry answers; and two threads reading at once.
#include "ScriptedDriver.h"

#include "Win32/Windows.h"

#include <thread>

namespace {

#define VANQ_CLASS_KEY "SYSTEM\\CurrentControlSet\\Control\\Class\\{4DD435AC-4147-4E5F-B7A7-845A045D3F9E}"
constexpr char kClassKey[] = VANQ_CLASS_KEY;
constexpr char kSecondDeviceKey[] = VANQ_CLASS_KEY "\\0001";

class MachineRegistry : public scripted::Fixture {
protected:
    // The device names of the class key's subkeys, in their order, with their device types.
    static std::vector<std::pair<std::string, DWORD>> DriverKeys()
    {
        std::vector<std::pair<std::string, DWORD>> keys;
        HKEY classKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return keys;
        for (DWORD index = 0;; ++index) {
            char subkey[256];
            DWORD length = sizeof subkey;
            if (RegEnumKeyExA(classKey, index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            HKEY device = nullptr;
            if (RegOpenKeyExA(classKey, subkey, 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
            char name[256] = {};
            DWORD nameSize = sizeof name, type = 0, typeSize = sizeof type;
            RegQueryValueExA(device, "devicename", nullptr, nullptr, reinterpret_cast<LPBYTE>(name), &nameSize);
            RegQueryValueExA(device, "DeviceType", nullptr, nullptr, reinterpret_cast<LPBYTE>(&type), &typeSize);
            keys.emplace_back(name, type);
            RegCloseKey(device);
        }
        RegCloseKey(classKey);
        return keys;
    }
};

TEST_F(MachineRegistry, TheDriverKeysOfThePublishedDevicesAreReadWithTheirValues)
{
    Boot(3, false, "RYN Demo Device", 7);
    using Keys = std::vector<std::pair<std::string, DWORD>>;
    EXPECT_EQ(DriverKeys(), (Keys{{"RYN000", 7}, {"RYN001", 7}, {"RYN002", 7}}));

    HKEY device = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSecondDeviceKey, 0, KEY_READ, &device),
              ERROR_SUCCESS);
    // A string comes in the ANSI code page with its terminator as stored; a buffer too short
    // gets the size it needs and stays untouched.
    char name[7];
    DWORD type = 0, size = 6;
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(RegQueryValueExA(device, "DeviceName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(RegQueryValueExA(device, "DeviceName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(std::string(name, size), std::string("RYN001", 7));
    EXPECT_EQ(RegQueryValueExA(device, "NoSuchValue", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(device), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\NoSuchKey", 0, KEY_READ, &device), ERROR_FILE_NOT_FOUND);
}

TEST_F(MachineRegistry, TenThousandSubkeysAndAValueLongerThanAMessageComeWhole)
{
    constexpr int kSubkeys = 10000;
    for (int i = 0; i < kSubkeys; ++i)
        kernel::RegistryCreateKey(u"\\Registry\\Machine\\SOFTWARE\\Crowded\\Subkey" + host::ToUtf16(std::to_string(100000 + i)));
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    kernel::RegistrySetValue(u"\\Registry\\Machine\\SOFTWARE\\Crowded", {u"Large", REG_BINARY, data});

    HKEY crowded = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\crowded", 0, KEY_READ, &crowded), ERROR_SUCCESS);
    int listed = 0;
    for (;; ++listed) {
        char subkey[32];
        DWORD length = sizeof subkey;
        const LSTATUS status = RegEnumKeyExA(crowded, DWORD(listed), subkey, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        ASSERT_EQ(std::string(subkey), "Subkey" + std::to_string(100000 + listed));
    }
    EXPECT_EQ(listed, kSubkeys);
    std::vector<BYTE> read(data.size() + 16);
    DWORD type = 0, size = DWORD(read.size());
    ASSERT_EQ(RegQueryValueExA(crowded, "Large", nullptr, &type, read.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    ASSERT_EQ(size, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin()));
    RegCloseKey(crowded);
}

TEST_F(MachineRegistry, AKeyOpenedBeforeTheLibraryEndedClosesWithoutHarmAndTheNextBootAnswers)
{
    HKEY classKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &classKey), ERROR_SUCCESS);
    vanq::testing::Shutdown();
    // Whatever the ended road still shows, reading the old key neither crashes nor waits.
    char subkey[256];
    DWORD length = sizeof subkey;
    RegEnumKeyExA(classKey, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr);
    DWORD type = 0, size = 0;
    RegQueryValueExA(classKey, "DeviceName", nullptr, &type, nullptr, &size);
    EXPECT_EQ(RegCloseKey(classKey), ERROR_SUCCESS);

    Boot(2, false, "RYN Demo Device", 5);
    using Keys = std::vector<std::pair<std::string, DWORD>>;
    EXPECT_EQ(DriverKeys(), (Keys{{"RYN000", 5}, {"RYN001", 5}}));
}

TEST_F(MachineRegistry, TwoThreadsReadAtOnce)
{
    Boot(4, false, "RYN Demo Device", 7);
    const auto expected = DriverKeys();
    ASSERT_EQ(expected.size(), 4u);
    constexpr int kRounds = 40;
    std::atomic<int> wrong{0};
    auto reader = [&] {
        for (int i = 0; i < kRounds; ++i)
            if (DriverKeys() != expected) ++wrong;
    };
    std::thread first(reader), second(reader);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
