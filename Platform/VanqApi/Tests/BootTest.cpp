// Where the devices come from: the library's first call boots the list VANQ_DEVICE_LIST names
// (else the default list) as a 64-bit process, or a 32-bit one when VANQ_PROCESS_32BIT is 1; an
// unreadable list brings nothing up; process exit ends the event threads, Ids and devices.
#include "ScriptedDriver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class Boot : public ::testing::Test {
protected:
    void SetUp() override { vanq::testing::Shutdown(); }
    void TearDown() override
    {
        ::unsetenv("VANQ_DEVICE_LIST");
        ::unsetenv("VANQ_PROCESS_32BIT");
        vanq::testing::Shutdown();
    }
};

TEST_F(Boot, TheEnvironmentNamesTheListAndTheLayout)
{
    const std::string list = VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list";
    ::setenv("VANQ_DEVICE_LIST", list.c_str(), 1);
    ::setenv("VANQ_PROCESS_32BIT", "1", 1);
    const auto listed = host::LoadDeviceList(list);
    char name[256], model[256];
    ASSERT_EQ(RynQueryDeviceName(0, name, model), 0);   // the first call boots
    EXPECT_TRUE(vanq::testing::Is32Bit());
    EXPECT_STREQ(name, "RYN000");
    const std::string first = host::ToUtf8(listed[0].description);
    EXPECT_EQ(std::string(model), first.substr(first.find(' ') + 1));
    EXPECT_EQ(RynQueryDeviceName(WORD(listed.size()), name, model), RYN_ERR_NO_DEVICE);
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    EXPECT_EQ(RynExit(id), 0);

    vanq::testing::Shutdown();
    ::unsetenv("VANQ_PROCESS_32BIT");
    ASSERT_EQ(RynQueryDeviceName(0, name, model), 0);
    EXPECT_FALSE(vanq::testing::Is32Bit());
}

TEST_F(Boot, AListThatCannotBeUsedBringsNoDevicesUpAndItsTextSaysWhy)
{
    // A missing file, and a list the device host refuses: a board model of no such name (the
    // other device would boot; the list is refused whole all the same).
    // Named for this process: the same test runs in other processes at once (one per road).
    const std::string unknownModel =
        ::testing::TempDir() + "vanq-unknown-model-" + std::to_string(getpid()) + ".list";
    std::ofstream(unknownModel) << "[device]\ndriver = vanq.sys\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n\n"
                                   "[device]\ndriver = vanq.sys\ndescription = RYN BRD-114 Analog I/O Board\n"
                                   "hardware-id = PCI\\VEN_1A2B&DEV_0114\nport = 0xD000 0x100\ninterrupt = 11 11 level\n"
                                   "board = classb-nowhere 10\n";
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/devices.list", "The devices could not be started: /nonexistent/devices.list: cannot be read"},
        {unknownModel, "The devices could not be started: " + unknownModel + ":12: no board model named \"classb-nowhere\""},
    };
    for (const auto& [list, reason] : cases) {
        SCOPED_TRACE(list);
        vanq::testing::Shutdown();
        ::setenv("VANQ_DEVICE_LIST", list.c_str(), 1);
        char name[256] = "unchanged", model[256];
        EXPECT_EQ(RynQueryDeviceName(0, name, model), RYN_ERR_NO_HOST);
        EXPECT_STREQ(name, "unchanged");
        short id = 0;
        EXPECT_EQ(RynInit("RYN000", &id), RYN_ERR_NO_HOST);
        char text[256];
        ASSERT_EQ(RynGetErrorString(RYN_ERR_NO_HOST, text), 0);
        EXPECT_EQ(std::string(text).substr(0, reason.size()), reason);
    }
    std::remove(unknownModel.c_str());
    // A list that boots again has no reason left over.
    vanq::testing::Shutdown();
    ::unsetenv("VANQ_DEVICE_LIST");
    char name[256], model[256], text[256];
    ASSERT_EQ(RynQueryDeviceName(0, name, model), 0);
    ASSERT_EQ(RynGetErrorString(RYN_ERR_NO_HOST, text), 0);
    EXPECT_STREQ(text, "The devices could not be started");
}

class ProcessExit : public scripted::Fixture {};

// A first run that opened, waited, stopped and closed, then an Id still open with a wait held
// by the library's thread, and the exit.
void ExitWithAWaitHeld()
{
    scripted::SetScript([](const scripted::Request& r) {
        scripted::Answer a;
        a.pend = r.code == IOCTL_AI_WAIT_EVENT;
        return a;
    });
    short first = 0;
    RynInit("RYN000", &first);
    RynStartAi(first);
    RynStopAi(first);
    RynExit(first);
    short second = 0;
    RynInit("RYN000", &second);
    RynStartAi(second);
    std::exit(3);
}

TEST_F(ProcessExit, EndsTheEventThreadsIdsAndDevices)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(ExitWithAWaitHeld(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
