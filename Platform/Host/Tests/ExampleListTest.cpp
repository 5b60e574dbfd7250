// The example device lists shipped with the host boot the first driver on simulated class-B
// boards (one list with a board wired back on itself), so the lists a new user tries first stay
// in step with the driver and the models.
#include "DeviceList.h"
#include "DeviceRegistry.h"
#include "Host.h"

#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The source folder comes from the build, not from __FILE__: a compiler cache may rewrite that
// into a path relative to wherever the object was first built.
std::string ExampleList(const char* name)
{
    return (std::filesystem::path(VANQ_HOST_SOURCE_DIR) / "Examples" / name).string();
}

class ExampleListTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleListTest, ClassBBoardsBootPublishAndLeaveNothingBehind)
{
    kernel::ResetForTest();
    host::Host machine;
    ASSERT_FALSE(machine.FindModule("vanq.sys").empty()) << "the build makes vanq.sys before this test";
    const auto devices = host::LoadDeviceList(ExampleList(GetParam()));
    const std::vector<std::u16string> names =
        std::string(GetParam()) == "class-b.list" ? std::vector<std::u16string>{u"RYN000", u"RYN001"}
                                                  : std::vector<std::u16string>{u"RYN000"};
    ASSERT_EQ(devices.size(), names.size());
    ASSERT_TRUE(machine.Boot(devices)) << machine.Device(0).error;

    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        const auto published = host::ReadPublished(machine.Device(i).driverKey);
        EXPECT_EQ(published.deviceName, names[i]);
        EXPECT_EQ(published.deviceType, 1u);   // PCI
        EXPECT_TRUE(host::StringValue(published.driverKeyValues, u"BoardID"));
        EXPECT_TRUE(published.inDeviceList);
    }

    machine.Shutdown();
    for (const auto& name : names) EXPECT_FALSE(kernel::RegistryKeyExists(host::DeviceListKey(name)));
    EXPECT_EQ(kernel::GetPoolStats().outstandingBlocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lists, ExampleListTest, ::testing::Values("class-b.list", "class-b-loopback.list"));

}  // namespace
