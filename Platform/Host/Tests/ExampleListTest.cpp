// The example device list shipped with the host boots the first driver on simulated class-B
// boards, so the list a new user tries first stays in step with the driver and the models.
#include "DeviceList.h"
#include "DeviceRegistry.h"
#include "Host.h"

#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The source folder comes from the build, not from __FILE__: a compiler cache may rewrite that
// into a path relative to wherever the object was first built.
const std::string kExampleList =
    (std::filesystem::path(VANQ_HOST_SOURCE_DIR) / "Examples" / "class-b.list").string();

TEST(ExampleListTest, ClassBBoardsBootPublishAndLeaveNothingBehind)
{
    kernel::ResetForTest();
    host::Host machine;
    ASSERT_FALSE(machine.FindModule("vanq.sys").empty()) << "the build makes vanq.sys before this test";
    const auto devices = host::LoadDeviceList(kExampleList);
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_TRUE(machine.Boot(devices)) << machine.Device(0).error << machine.Device(1).error;

    const std::u16string names[] = {u"RYN000", u"RYN001"};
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

}  // namespace
