// Which road the library's tests take. This program runs twice: in-process, and with
// VANQ_TEST_ROAD=host through a host served from within the test itself, where the library is
// one simulated process of that host (the socket, the shared region) while the scripted
// drivers stay in the test's reach. Every test here answers alike on both roads.
#include "ScriptedDriver.h"

#include <cstdlib>

namespace {

bool HostRoadAsked()
{
    const char* road = std::getenv("VANQ_TEST_ROAD");
    return road != nullptr && std::string(road) == "host";
}

class Road : public ::testing::Environment {
public:
    void SetUp() override { vanq::testing::ServeThroughHost(HostRoadAsked()); }
};
[[maybe_unused]] ::testing::Environment* const g_road = ::testing::AddGlobalTestEnvironment(new Road);

class RoadTaken : public scripted::Fixture {};

// A run that asked for the host road and got the in-process one would pass unnoticed.
TEST_F(RoadTaken, IsTheOneAskedFor)
{
    EXPECT_EQ(vanq::testing::ThroughHost(), HostRoadAsked());
    // Either way the scripted driver sees the library's process and its requests.
    const short id = Open();
    ASSERT_EQ(scripted::Seen().size(), 1u);
    EXPECT_EQ(scripted::Seen()[0].process, vanq::testing::ProcessId());
    EXPECT_EQ(RynExit(id), 0);
}

}  // namespace
