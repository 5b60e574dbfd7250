// Device information of class-A models, answered from the first driver's class-A model tables:
// the range lists with the initial range, digital bits and input methods of models whose
// tables differ from their neighbours'.
#include "ScriptedDriver.h"

#include <utility>
#include <vector>

namespace {

using List = std::vector<std::pair<WORD, LONG>>;

// Asks for index 0, 1, 2 and so on until a call returns nonzero, so the refusal is what ends the
// list; the cap of 300 bounds the loop if no call refuses. When index 0 is refused the list stays
// empty, which is what the checks against an empty List expect.
List RangeList(const char* model, WORD code)
{
    List list;
    for (WORD index = 0; index < 300; ++index) {
        WORD range = 0;
        // Neither 0 nor 1, so a flag the call left unwritten matches no expected entry.
        LONG isDefault = -1;
        if (RynGetDeviceInfo(model, code, &index, &range, &isDefault) != 0) break;
        list.emplace_back(range, isDefault);
    }
    return list;
}

// The third argument, the list index in RangeList, receives the value here. The result code is
// dropped: a call that writes nothing shows as 0xBEEF, which keeps a refusal apart from an
// answered 0.
WORD Word(const char* model, WORD code)
{
    WORD value = 0xBEEF;
    (void)RynGetDeviceInfo(model, code, &value, nullptr, nullptr);
    return value;
}

TEST(ClassADeviceInfo, RangesAndIdentityComeFromTheDriversTables)
{
    EXPECT_EQ(RangeList("BRD-170", 10002), (List{{0, 1}}));
    EXPECT_EQ(RangeList("BRD-170", 20002), (List{{52, 1}}));
    EXPECT_EQ(RangeList("BRD-192", 20002), (List{{0, 1}, {50, 0}, {100, 0}}));
    EXPECT_EQ(RangeList("BRD-192", 10002), List{});
    EXPECT_EQ(RangeList("BRD-172", 10002), (List{{0, 1}, {1, 0}, {2, 0}, {50, 0}, {51, 0}}));
    EXPECT_EQ(RangeList("BRD-172", 20002), List{}) << "one output, but no output range";
    EXPECT_EQ(RangeList("BRD-178", 10002), (List{{50, 1}}));
    EXPECT_EQ(RangeList("BRD-174", 10002).size(), 9u);
    const List demo = RangeList("Demo Device", 10002);
    ASSERT_EQ(demo.size(), 100u) << "the programs ask for list indexes 0 to 99";
    EXPECT_EQ(demo.front(), (std::pair<WORD, LONG>{0, 1}));
    EXPECT_EQ(demo.back(), (std::pair<WORD, LONG>{99, 0}));

    EXPECT_EQ(Word("BRD-170", 3), 4);
    EXPECT_EQ(Word("BRD-178", 4), 8);
    EXPECT_EQ(Word("BRD-175", 3), 0);
    EXPECT_EQ(Word("BRD-170", 10004), 1) << "single-ended, fixed";
    EXPECT_EQ(Word("BRD-169", 10004), 3) << "either, selectable";
    EXPECT_EQ(Word("BRD-176", 10004), 2) << "differential, fixed";
    EXPECT_EQ(Word("BRD-191", 20017), 1);
    EXPECT_EQ(Word("BRD-191", 10019), 0xBEEF) << "no analog input";
}

}  // namespace
