// Ids: RynInit finds the name (letter case aside) and sends the open with the process id; Id 0,
// unknown, stale and closed Ids get their own status and no request; of two Ids on a device
// only the last RynExit sends the close, and the other Id stays usable meanwhile.
#include "ScriptedDriver.h"

namespace {

using scripted::SeenCodes;

class Ids : public scripted::Fixture {};

TEST_F(Ids, NamesThatOpenAndNamesThatDoNot)
{
    // Each Case keeps only a pointer, so longName must outlive the table. At 300 characters it is
    // longer than the 256-byte names a listing gives, and RynInit must refuse it like any unknown
    // name.
    const std::string longName(300, 'R');
    struct Case {
        const char* name;
        LONG result;
        bool opens;
    };
    for (auto c : {Case{"RYN000", 0, true}, Case{"ryn000", 0, true}, Case{"Ryn000", 0, true},
                   Case{"RYN001", RYN_ERR_NO_DEVICE, false}, Case{"RYN000 ", RYN_ERR_NO_DEVICE, false},
                   Case{"", RYN_ERR_NO_DEVICE, false}, Case{longName.c_str(), RYN_ERR_NO_DEVICE, false}}) {
        // The RynExit that ends an opening case sends a close; without this clear it would stand
        // before the next case's open and break the exact comparison.
        scripted::ClearSeen();
        short id = -1;
        EXPECT_EQ(RynInit(c.name, &id), c.result) << c.name;
        if (c.opens) {
            EXPECT_GT(id, 0);
            ASSERT_EQ(SeenCodes(), std::vector<ULONG>{IOCTL_DEV_OPEN});
            const auto open = scripted::Seen()[0];
            ULONG process;
            // The block is plain bytes with no promised alignment, so the field is copied out
            // rather than read through a pointer.
            std::memcpy(&process, open.block.data() + offsetof(DEV_REQUEST, processId), 4);
            EXPECT_EQ(process, vanq::testing::ProcessId());
            EXPECT_EQ(open.process, vanq::testing::ProcessId());
            EXPECT_EQ(RynExit(id), 0);
        } else {
            EXPECT_EQ(id, -1) << c.name;
            EXPECT_TRUE(SeenCodes().empty()) << c.name;
        }
    }
}

TEST_F(Ids, ZeroStaleAndClosedIdsSendNothing)
{
    const short id = Open();
    ASSERT_EQ(RynExit(id), 0);
    scripted::ClearSeen();
    WORD bits = 0xBEEF;
    // Zero, the Id just closed, one this test was never given, and a negative one. RynExit is
    // among the calls, so closing an Id twice is refused too.
    for (short bad : {short(0), id, short(id + 100), short(-1)}) {
        EXPECT_EQ(RynGetAiResolution(bad, &bits), RYN_ERR_INVALID_ID) << bad;
        EXPECT_EQ(RynExit(bad), RYN_ERR_INVALID_ID) << bad;
        EXPECT_EQ(RynStartAi(bad), RYN_ERR_INVALID_ID) << bad;
    }
    EXPECT_EQ(bits, 0xBEEF);
    EXPECT_TRUE(SeenCodes().empty());
}

TEST_F(Ids, TwoIdsOfOneDeviceCloseItOnlyAtTheLastExit)
{
    // Both orders are run, so the device may not depend on either Id in particular. The lower-case
    // name has to reach the same device, or the first RynExit would send a close of its own.
    for (bool firstClosesFirst : {true, false}) {
        const short a = Open(), b = Open("ryn000");
        ASSERT_NE(a, b);
        const short first = firstClosesFirst ? a : b, second = firstClosesFirst ? b : a;
        scripted::ClearSeen();
        EXPECT_EQ(RynExit(first), 0);
        EXPECT_TRUE(SeenCodes().empty()) << "the device stays open for the other Id";
        WORD bits = 0;
        EXPECT_EQ(RynGetAiResolution(second, &bits), 0);
        EXPECT_EQ(SeenCodes(), std::vector<ULONG>{IOCTL_AI_GET_RESOLUTION});
        scripted::ClearSeen();
        EXPECT_EQ(RynExit(second), 0);
        EXPECT_EQ(SeenCodes(), std::vector<ULONG>{IOCTL_DEV_CLOSE});
        EXPECT_EQ(RynExit(second), RYN_ERR_INVALID_ID);
    }
}

TEST_F(Ids, AFailedOpenGivesTheDriversStatusAndNoId)
{
    // Only the open is refused. The driver's 20100 must come out of RynInit unchanged, not as one
    // of the library's own errors.
    scripted::SetScript([](const scripted::Request& r) {
        return r.code == IOCTL_DEV_OPEN ? scripted::WithStatus(20100) : scripted::Answer{};
    });
    short id = -1;
    EXPECT_EQ(RynInit("RYN000", &id), 20100);
    EXPECT_EQ(id, -1);
}

TEST_F(Ids, AnOpenTheDriverDoesNotAnswerIsNotServed)
{
    scripted::SetScript([](const scripted::Request&) {
        scripted::Answer a;
        // The request completes but reports no bytes returned. RynInit must not take that for an
        // opened device, and leaves the caller's id alone.
        a.information = 0;
        return a;
    });
    short id = -1;
    EXPECT_EQ(RynInit("RYN000", &id), RYN_ERR_NOT_SERVED);
    EXPECT_EQ(id, -1);
}

TEST_F(Ids, ADeviceOfTheSecondDriverRegistersWithItsOwnCodesAndGetsNoFirstDriverRequest)
{
    Boot(1, false, "RYN BRD-120", 7);
    short id = -1;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    EXPECT_EQ(SeenCodes(), std::vector<ULONG>{0x222000}) << "the second driver's registration";
    ULONG process = 0;
    // This driver's block begins with the process id, whereas the first driver's holds it at the
    // offset of DEV_REQUEST's processId.
    std::memcpy(&process, scripted::Seen()[0].block.data(), 4);
    EXPECT_EQ(process, vanq::testing::ProcessId());
    scripted::ClearSeen();
    // A call mapped to no request of that driver sends nothing: the first driver's codes would
    // mean other requests there.
    DWORD status = 0x5A5A5A5A;
    EXPECT_EQ(RynCntmReadStatusEx(id, 0, &status), RYN_ERR_NOT_SERVED);
    EXPECT_EQ(status, 0x5A5A5A5Au);
    EXPECT_TRUE(SeenCodes().empty());
    EXPECT_EQ(RynExit(id), 0);
    EXPECT_EQ(SeenCodes(), std::vector<ULONG>{0x222004}) << "released with the second driver's code";
}

}  // namespace
