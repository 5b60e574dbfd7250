// Fixture of the class-A device-level request tests: a class-A board of each register dialect
// booted by the host on its board model, or the demo device, and the class-A board objects
// counted by their pool tag.
#pragma once

#include "BoardAModel.h"
#include "DeviceRequestFixture.h"

namespace devreq_test {

inline constexpr Board kModelE{0, u"BRD-101", "classa-e"};
inline constexpr Board kModelQ{6, u"BRD-176", "classa-q"};
inline constexpr Board kModelR{200, u"BRD-177", "classa-r"};
inline constexpr Board kModelO{503, u"BRD-192", "classa-o"};
inline constexpr Board kModelP{1000, u"BRD-170", "classa-p"};

class ClassADeviceTest : public DeviceRequestTest {
protected:
    // Boots the board with its first port range only (class A has no second one).
    size_t BootA(const Board& board) { return Boot(board, {.secondRange = false}); }

    hw::BoardAModel& ModelA(size_t index = 0) { return *dynamic_cast<hw::BoardAModel*>(host_->Device(index).board); }

    static uint64_t ClassAObjects() { return kernel::OutstandingPoolWithTag(0x494E4931); }
};

}  // namespace devreq_test
