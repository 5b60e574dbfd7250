// Listing: RynQueryDeviceName walks the published device names in name order and gives each
// one's model text (its description after the first blank), both cut to 256 bytes; the first
// index past the end answers non-zero. Device information and type by model text.
#include "ScriptedDriver.h"

#include "Host.h"

namespace {

struct Entry {
    std::string name, model;
    bool operator==(const Entry&) const = default;
};

// Collects the listing as a program would, counting up from index 0 until the first non-zero
// result. The call takes no buffer sizes, so both buffers must hold the full 256 bytes. They are
// not initialised, so they are read only after a success.
std::vector<Entry> List()
{
    std::vector<Entry> entries;
    for (WORD i = 0;; ++i) {
        char name[256], model[256];
        if (RynQueryDeviceName(i, name, model) != 0) break;
        entries.push_back({name, model});
    }
    return entries;
}

class Listing : public scripted::Fixture {};

TEST_F(Listing, TheDefaultListIsEachDriversDemoDevice)
{
    vanq::testing::Setup setup;
    setup.devices = host::DefaultDeviceList();
    vanq::testing::Restart(setup);
    EXPECT_EQ(List(), (std::vector<Entry>{{"RYN000", "Demo Device"}, {"RYN001", "BRD-DEMO"}}));
    short type = -1;
    EXPECT_EQ(RynGetDeviceType("Demo Device", &type), 0);
    EXPECT_EQ(type, 5);
}

TEST_F(Listing, TheClassBExampleListsItsBoards)
{
    vanq::testing::Setup setup;
    setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
    vanq::testing::Restart(setup);
    const auto entries = List();
    ASSERT_EQ(entries.size(), setup.devices.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string description = host::ToUtf8(setup.devices[i].description);
        // One digit is appended, so this holds for at most ten boards, and it also requires the
        // list file to give them in name order.
        EXPECT_EQ(entries[i].name, "RYN00" + std::to_string(i));
        // The model starts after the first blank: "RYN Demo Device" gives "Demo Device". For a
        // description without a blank, find returns npos, npos + 1 wraps to 0, and the whole text
        // is expected.
        EXPECT_EQ(entries[i].model, description.substr(description.find(' ') + 1));
    }
    short type = -1;
    EXPECT_EQ(RynGetDeviceType(entries[0].model.c_str(), &type), 0);
    EXPECT_EQ(type, 1);   // PCI
}

TEST_F(Listing, OneHundredThirtyDevicesComeInNameOrder)
{
    Boot(130, false, "RYN Demo Device", 5, -129);   // published in descending name order
    const auto entries = List();
    ASSERT_EQ(entries.size(), 130u);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Adding 1000 and dropping the first digit pads to three digits: 7 becomes "1007", then
        // "007". With equal lengths, name order and number order agree.
        const std::string number = std::to_string(1000 + i).substr(1);
        EXPECT_EQ(entries[i], (Entry{"RYN" + number, "Demo Device"}));
    }
    char name[256] = "unchanged", model[256] = "unchanged";
    // With 130 devices the last index is 129, so 130 is the first past the end, and the call must
    // leave the name buffer as it was.
    EXPECT_NE(RynQueryDeviceName(130, name, model), 0);
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(RynQueryDeviceName(0, nullptr, model), RYN_ERR_ARGUMENT);
}

TEST_F(Listing, ARemovedDeviceLeavesTheList)
{
    Boot(3);
    ASSERT_EQ(List().size(), 3u);
    // Taking out the middle device shows that the list closes up without renaming: RYN002 moves to
    // index 1 and keeps its name.
    ASSERT_EQ(vanq::testing::TheHost()->Remove(1), STATUS_SUCCESS);
    EXPECT_EQ(List(), (std::vector<Entry>{{"RYN000", "Demo Device"}, {"RYN002", "Demo Device"}}));
    short id = 0;
    EXPECT_EQ(RynInit("RYN001", &id), RYN_ERR_NO_DEVICE);
}

TEST_F(Listing, ALongModelTextIsCutToTheOutput)
{
    const std::string model = "Demo Device " + std::string(400, 'x');
    Boot(1, false, "RYN " + model);
    char name[256], text[300];
    // The model is 12 + 400 = 412 characters, far over the limit. The cut leaves 255 characters
    // and the terminator in text[0] to text[255], so text[256] is the first byte that must keep
    // the 0x5A fill; the array is 300 bytes to make room for that check.
    std::memset(text, 0x5A, sizeof text);
    ASSERT_EQ(RynQueryDeviceName(0, name, text), 0);
    EXPECT_EQ(std::string(text), model.substr(0, 255));
    EXPECT_EQ(static_cast<unsigned char>(text[256]), 0x5A);
}

// ---------------------------------------------------------------------------------------------

struct Info {
    const char* model;
    WORD code;
    LONG result;
    WORD value;   // the first pointer's 16-bit output
};

TEST(DeviceInfo, CountsMethodsAndChoicesPerModel)
{
    // A model is found with or without words after its number, as "BRD-101 Board" and "BRD-101"
    // show. A known model asked for something it lacks gives RYN_ERR_NO_INFO, while an unknown or
    // empty model gives RYN_ERR_UNKNOWN_MODEL. Rows that fail expect 0xBEEF, the value set before
    // the call, so a failure must write nothing.
    const Info cases[] = {
        {"Demo Device", 3, 0, 256},          {"Demo Device", 4, 0, 256},        {"Demo Device", 5, 0, 0},
        {"BRD-101 Board", 3, 0, 4},          {"BRD-176", 3, 0, 0},              {"BRD-177", 4, 0, 8},
        {"BRD-114 Analog I/O Board", 3, 0, 8}, {"BRD-114", 5, 0, 2},            {"BRD-116", 5, 0, 1},
        {"BRD-138", 5, 0, 2},                {"BRD-186", 3, 0, 0},
        {"BRD-101", 10004, 0, 3},            {"BRD-176", 10004, 0, 2},          {"BRD-175", 10004, 0, 1},
        {"BRD-114", 10004, 0, 3},            {"BRD-116", 10004, 0, 1},          {"BRD-186", 10004, 0, 2},
        {"BRD-101", 100, 0, 0},              {"BRD-101", 200, 0, 0},
        {"BRD-101", 10018, 0, 1},            {"BRD-101", 10019, 0, 1},          {"BRD-114", 10019, 0, 1},
        {"BRD-119", 10019, 0, 2},
        {"BRD-114", 20018, 0, 2},            {"BRD-101", 20017, 0, 1},
        // No analog output on BRD-174 (class A) nor BRD-106 (class B): no output information.
        {"BRD-174", 20017, RYN_ERR_NO_INFO, 0xBEEF}, {"BRD-106", 20018, RYN_ERR_NO_INFO, 0xBEEF},
        {"BRD-189", 10004, RYN_ERR_NO_INFO, 0xBEEF}, {"BRD-101", 7, RYN_ERR_NO_INFO, 0xBEEF},
        {"BRD-999", 3, RYN_ERR_UNKNOWN_MODEL, 0xBEEF}, {"", 3, RYN_ERR_UNKNOWN_MODEL, 0xBEEF},
    };
    for (const auto& c : cases) {
        WORD value = 0xBEEF;
        EXPECT_EQ(RynGetDeviceInfo(c.model, c.code, &value, nullptr, nullptr), c.result) << c.model << " " << c.code;
        EXPECT_EQ(value, c.value) << c.model << " " << c.code;
    }
    EXPECT_EQ(RynGetDeviceInfo(nullptr, 3, nullptr, nullptr, nullptr), RYN_ERR_ARGUMENT);
    EXPECT_EQ(RynGetDeviceInfo("BRD-101", 3, nullptr, nullptr, nullptr), RYN_ERR_ARGUMENT);
}

// The whole range list, read as the programs do: index 0, 1, ... until the result is non-zero.
std::vector<std::pair<WORD, LONG>> Ranges(const char* model, WORD code)
{
    std::vector<std::pair<WORD, LONG>> list;
    // For these codes the first pointer carries the index in, and the range code and default flag
    // come back through the other two. The loop counter itself is passed, so the walk relies on
    // the call leaving it unchanged. The bound of 1000 ends the loop should a non-zero result
    // never come.
    for (WORD index = 0; index < 1000; ++index) {
        WORD range = 0xBEEF;
        LONG isDefault = -1;
        if (RynGetDeviceInfo(model, code, &index, &range, &isDefault) != 0) {
            EXPECT_EQ(range, 0xBEEF);
            break;
        }
        list.emplace_back(range, isDefault);
    }
    return list;
}

TEST(DeviceInfo, RangeListsEndWithANonZeroResult)
{
    using L = std::vector<std::pair<WORD, LONG>>;
    // Each pair is a range code and its default flag. The default need not come first: it is
    // second in BRD-103's 20002 list and last in BRD-114's.
    EXPECT_EQ(Ranges("BRD-103", 10002), (L{{1, 1}, {2, 0}, {50, 0}, {51, 0}}));
    EXPECT_EQ(Ranges("BRD-103", 20002), (L{{0, 0}, {1, 1}, {50, 0}}));
    EXPECT_EQ(Ranges("BRD-176", 10002), (L{{3, 1}, {9, 0}, {53, 0}, {57, 0}}));
    EXPECT_EQ(Ranges("BRD-114", 10002), (L{{0, 1}, {1, 0}, {2, 0}, {50, 0}, {51, 0}, {53, 0}}));
    EXPECT_EQ(Ranges("BRD-114", 20002), (L{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {50, 0}, {51, 0}, {53, 1}}));
    EXPECT_EQ(Ranges("BRD-187", 20002), (L{{100, 1}}));
    EXPECT_EQ(Ranges("BRD-174", 20002), L{});
    // The demo device accepts 256 codes, but the programs' lists hold 100: index 100 ends it.
    const auto demo = Ranges("Demo Device", 10002);
    // Indexes 0 to 99 succeed, and at both ends the range code equals its index.
    ASSERT_EQ(demo.size(), 100u);
    EXPECT_EQ(demo.front(), (std::pair<WORD, LONG>{0, 1}));
    EXPECT_EQ(demo.back(), (std::pair<WORD, LONG>{99, 0}));
}

}  // namespace
