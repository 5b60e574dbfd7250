// The example device list of class-A boards shipped with the host: one board of each register
// dialect beside the demo device boots, and each device's first open makes its board object
// for its model, which the last close frees.
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "DeviceList.h"

#include <filesystem>
#include <string>

namespace devreq_test {
namespace {

// The source folder comes from the build (a compiler cache may rewrite __FILE__).
const std::string kExampleList =
    (std::filesystem::path(VANQ_SOURCE_DIR) / "Platform" / "Host" / "Examples" / "class-a.list").string();

TEST_F(ClassADeviceTest, ExampleListBootsABoardOfEachDialectBesideTheDemoDevice)
{
    const auto devices = host::LoadDeviceList(kExampleList);
    ASSERT_EQ(devices.size(), 6u);
    ASSERT_TRUE(host_->Boot(devices));
    struct Row {
        USHORT model;
        ULONG idRegister;
    };
    const Row rows[] = {{0, 0}, {6, 0}, {200, 0x00C80001}, {503, 0x01F70001}, {1000, 0}, {10000, 0}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "model " << rows[i].model);
        EXPECT_EQ(host_->Device(i).error, "");
        EXPECT_EQ(Ext(i)->modelCode, rows[i].model);
        Client a;
        ASSERT_EQ(a.Connect(i), STATUS_SUCCESS);
        EXPECT_EQ(a.IdRegister(), rows[i].idRegister);
        ASSERT_EQ(a.Open(), APIERR_SUCCESS);
        ASSERT_NE(Ext(i)->boardA, nullptr);
        EXPECT_EQ(BrdAGetModelCode(Ext(i)->boardA), rows[i].model);
        EXPECT_EQ(a.Reset(), APIERR_SUCCESS);
        EXPECT_EQ(a.Close(), APIERR_SUCCESS);
        EXPECT_EQ(Ext(i)->boardA, nullptr);
    }
    EXPECT_EQ(ClassAObjects(), 0u);
}

}  // namespace
}  // namespace devreq_test
