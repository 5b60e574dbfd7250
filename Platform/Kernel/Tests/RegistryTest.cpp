// The registry: key paths, the two-step value query, subkey enumeration, deletion, injected
// failures, and the seeding and inspection the host uses.
#include "IoTestSupport.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using namespace kernel;

namespace {

// Drives the Zw registry calls, and the host's own access by path, on a registry that is reset
// before each test. Tests get their handles from the fixture's Key, which records every success so
// that TearDown can close it; the smaller helpers wrap the same calls where a status is enough.
// Within a test the keys stay as earlier steps left them, so the order of steps matters. Key state
// is then checked from both sides: through handles, and by path with no handle at all.
constexpr char16_t kSoftware[] = u"\\Registry\\Machine\\Software";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetForTest(); }
    // Closes what Key recorded and ignores the status. A test that closes handles itself must
    // empty the list first, or they are closed twice.
    void TearDown() override
    {
        for (HANDLE h : handles) ZwClose(h);
    }

    // Opens (or creates) a key; the status of the call in *status.
    HANDLE Key(const std::u16string& path, HANDLE root = nullptr, bool create = false, NTSTATUS* status = nullptr,
               ULONG* disposition = nullptr)
    {
        // Both lengths count bytes without a terminator: "beta" gives 8. The buffer is borrowed
        // from path, which therefore has to outlive the call.
        UNICODE_STRING name{USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.data())};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        HANDLE h = nullptr;
        // Only the create branch passes disposition on; an open leaves the caller's variable as it
        // was.
        const NTSTATUS s = create ? ZwCreateKey(&h, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                disposition)
                                  : ZwOpenKey(&h, KEY_ALL_ACCESS, &attributes);
        if (status) *status = s;
        if (NT_SUCCESS(s)) handles.push_back(h);
        return NT_SUCCESS(s) ? h : nullptr;
    }
    // A handle opened here is not lost: Key has recorded it for TearDown. With create set, a
    // success also leaves the key behind for later steps.
    NTSTATUS OpenStatus(const std::u16string& path, HANDLE root = nullptr, bool create = false)
    {
        NTSTATUS status;
        Key(path, root, create, &status);
        return status;
    }
    static NTSTATUS SetDword(HANDLE key, const char16_t* name, ULONG value)
    {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        return ZwSetValueKey(key, &n, 0, REG_DWORD, &value, sizeof value);
    }
    static NTSTATUS Query(HANDLE key, const char16_t* name, void* buffer, ULONG length, ULONG* result)
    {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        return ZwQueryValueKey(key, &n, KeyValuePartialInformation, buffer, length, result);
    }

    std::vector<HANDLE> handles;
};

TEST_F(RegistryTest, ValueQueryTellsTheSizeFirstThenDelivers)
{
    HANDLE key = Key(std::u16string(kSoftware) + u"\\Test", nullptr, true);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, u"BmInBufPacketNum", 10), STATUS_SUCCESS);

    // The offset of Data, not the size of the structure, which also counts the placeholder for
    // Data and padding. Three ULONGs come first, so header is 12 and a DWORD value needs 16 bytes.
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG needed = 0;
    EXPECT_EQ(Query(key, u"bminbufpacketnum", nullptr, 0, &needed), STATUS_BUFFER_TOO_SMALL);   // any case
    EXPECT_EQ(needed, header + 4);

    std::vector<uint8_t> buffer(needed, 0xEE);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    ULONG result = 0;
    // The length given is exactly the fixed part: enough for the type and data length but not for
    // the data, hence an overflow and not "too small". The 0xEE fill shows which bytes were
    // written.
    EXPECT_EQ(Query(key, u"BmInBufPacketNum", info, header, &result), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(result, needed);
    EXPECT_EQ(info->DataLength, 4u);   // the fixed part is filled
    EXPECT_EQ(buffer[header], 0xEE);   // the data is not

    ASSERT_EQ(Query(key, u"BmInBufPacketNum", info, needed, &result), STATUS_SUCCESS);
    EXPECT_EQ(info->Type, ULONG(REG_DWORD));
    ULONG value;
    std::memcpy(&value, info->Data, 4);
    EXPECT_EQ(value, 10u);

    // Starts at a nonzero value so that the 0 checked below must have been written by the failing
    // query.
    result = 7;
    EXPECT_EQ(Query(key, u"Missing", nullptr, 0, &result), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(result, 0u);   // "no value" to a caller that only looks at the size
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderUntilNoMoreEntries)
{
    HANDLE parent = Key(std::u16string(kSoftware) + u"\\List", nullptr, true);
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) Key(name, parent, true);
    // Matches "Alpha" without regard to case, so no fourth entry may appear and the spelling used
    // first must stay.
    Key(u"ALPHA", parent, true);   // the same key again

    constexpr ULONG header = offsetof(KEY_BASIC_INFORMATION, Name);
    std::vector<std::u16string> names;
    // Aligned for the 64-bit time at the start of KEY_BASIC_INFORMATION. The name follows 16 bytes
    // of fixed fields, which leaves 248 bytes, or 124 characters.
    alignas(8) uint8_t buffer[264];
    ULONG result = 0;
    for (ULONG i = 0;; ++i) {
        const NTSTATUS status = ZwEnumerateKey(parent, i, KeyBasicInformation, buffer, sizeof buffer, &result);
        if (status == STATUS_NO_MORE_ENTRIES) break;
        ASSERT_EQ(status, STATUS_SUCCESS);
        const auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        // NameLength is in bytes and the name carries no terminator, so the length has to be
        // passed explicitly.
        names.emplace_back(info->Name, info->NameLength / 2);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

    // One byte short of the fixed part is "too small", exactly the fixed part is an overflow. The
    // full size is reported even so: index 0 is "Alpha", 5 characters or 10 bytes after the
    // header.
    EXPECT_EQ(ZwEnumerateKey(parent, 0, KeyBasicInformation, buffer, header - 1, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, header + 10);
    EXPECT_EQ(ZwEnumerateKey(parent, 0, KeyBasicInformation, buffer, header, &result), STATUS_BUFFER_OVERFLOW);
}

// A caller stepping through the indexes while keys come and go sees each index as it is now.
TEST_F(RegistryTest, EnumerationByIndexFollowsSubkeysAddedAndDeletedBetweenCalls)
{
    HANDLE parent = Key(std::u16string(kSoftware) + u"\\Walk", nullptr, true);
    for (const char16_t* name : {u"b", u"d", u"f"}) Key(name, parent, true);
    // Any status but success reads as "(none)", which matches none of the key names used here.
    const auto nameAt = [&](ULONG index) -> std::u16string {
        alignas(8) uint8_t buffer[264];
        ULONG result = 0;
        if (ZwEnumerateKey(parent, index, KeyBasicInformation, buffer, sizeof buffer, &result) != STATUS_SUCCESS)
            return u"(none)";
        const auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        return {info->Name, info->NameLength / 2};
    };

    EXPECT_EQ(nameAt(1), u"d");
    // The order is now a, b, d, f, so "d" moves from index 1 to index 2.
    Key(u"a", parent, true);   // lands before the key read last
    EXPECT_EQ(nameAt(2), u"d");
    EXPECT_EQ(nameAt(0), u"a");   // backwards
    EXPECT_EQ(nameAt(3), u"f");
    // Deletes through a second handle while the one from creation is still open. What remains is
    // a, d, f: "f" drops to index 2 and index 3 is past the end.
    ASSERT_EQ(ZwDeleteKey(Key(u"b", parent)), STATUS_SUCCESS);
    EXPECT_EQ(nameAt(2), u"f");
    EXPECT_EQ(nameAt(3), u"(none)");
}

TEST_F(RegistryTest, PathsResolveAsOnTheRealSystem)
{
    const std::u16string base = kSoftware;
    struct Case {
        std::u16string path;
        bool relative, create;
        NTSTATUS expected;
    };
    HANDLE software = Key(base);
    // The cases run in order and share one registry: "Made" is created by the fourth and opened
    // relative to the software key by the fifth.
    const Case cases[] = {
        {u"\\REGISTRY\\machine\\SOFTWARE", false, false, STATUS_SUCCESS},      // names ignore case
        {base + u"\\Absent", false, false, STATUS_OBJECT_NAME_NOT_FOUND},
        {base + u"\\Absent\\Leaf", false, true, STATUS_OBJECT_NAME_NOT_FOUND},  // create makes the last key only
        {base + u"\\Made", false, true, STATUS_SUCCESS},
        {u"Made", true, false, STATUS_SUCCESS},                                 // relative to a key handle
        {u"", true, false, STATUS_SUCCESS},                                     // the root key itself
        {base + u"\\", false, true, STATUS_OBJECT_NAME_INVALID},               // empty last name
        {base + u"\\\\Made", false, false, STATUS_OBJECT_NAME_INVALID},
        {u"\\Made", true, false, STATUS_OBJECT_NAME_INVALID},                  // absolute under a root
        {u"\\Device\\Whatever", false, false, STATUS_OBJECT_PATH_NOT_FOUND},   // not in the registry
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenStatus(c.path, c.relative ? software : nullptr, c.create), c.expected)
            << std::string(c.path.begin(), c.path.end());

    ULONG disposition = 0;
    // "Made" is left over from the table above, so creating it again only opens it; "Fresh" has
    // not been used before.
    Key(u"Made", software, true, nullptr, &disposition);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    Key(u"Fresh", software, true, nullptr, &disposition);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
}

TEST_F(RegistryTest, DeletedKeyIsGoneButItsHandleStillCloses)
{
    HANDLE parent = Key(std::u16string(kSoftware) + u"\\DeviceList", nullptr, true);
    HANDLE child = Key(u"RYN002", parent, true);
    // A second handle to the same key. After the deletion through child it must fail too, which
    // shows that the deletion belongs to the key and not to one handle.
    HANDLE again = Key(u"RYN002", parent);
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE);   // it still has a subkey
    ASSERT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    EXPECT_FALSE(RegistryKeyExists(std::u16string(kSoftware) + u"\\DeviceList\\RYN002"));
    EXPECT_EQ(SetDword(again, u"DriverType", 1), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwDeleteKey(again), STATUS_KEY_DELETED);
    // The closes below are part of the test, so TearDown must not repeat them.
    handles.clear();
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(again), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(parent), STATUS_SUCCESS);
}

TEST_F(RegistryTest, InjectedFailuresHitOneOperationEach)
{
    const std::u16string path = std::u16string(kSoftware) + u"\\Faults";
    HANDLE key = Key(path, nullptr, true);
    // Arms one failure only: the next write fails and stores nothing, and the same write then
    // succeeds.
    FailNext(Fault::RegistryWrite);
    EXPECT_FALSE(NT_SUCCESS(SetDword(key, u"CategoryType", 2)));
    EXPECT_TRUE(RegistryValues(path).empty());
    EXPECT_EQ(SetDword(key, u"CategoryType", 2), STATUS_SUCCESS);

    FailNext(Fault::RegistryOpen);
    EXPECT_FALSE(NT_SUCCESS(OpenStatus(path)));
    EXPECT_EQ(OpenStatus(path), STATUS_SUCCESS);
}

TEST_F(RegistryTest, SeedingAndInspectionForTheHost)
{
    const std::u16string key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Class\\Maker";
    // The text "-5" with its terminator as little-endian UTF-16, six bytes in all.
    const std::vector<uint8_t> icon = {'-', 0, '5', 0, 0, 0};
    // No step creates the key beforehand; seeding a value has to bring it into being.
    RegistrySetValue(key, RegistryValue{u"Icon", REG_SZ, icon});
    ASSERT_EQ(RegistryValues(key).size(), 1u);
    EXPECT_EQ(RegistryValues(key)[0].data, icon);
    EXPECT_EQ(RegistrySubkeys(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Class"),
              std::vector<std::u16string>{u"Maker"});

    // Clearing returns to a base set of keys and not to an empty registry: Control\Class exists
    // although this test never made it.
    RegistryClear();
    EXPECT_FALSE(RegistryKeyExists(key));
    EXPECT_TRUE(RegistryKeyExists(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class"));
}

}  // namespace
