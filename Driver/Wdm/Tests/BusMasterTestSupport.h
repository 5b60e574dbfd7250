// Requests of the bus-master tests, from blocks in the caller's own memory: the analog input's
// user-buffer mode and transfer-data request, and one process's AO unit with its transfer in
// user-buffer mode.
#pragma once

#include "AiRequestFixture.h"

#include <memory>

namespace ai_test::bm_test {

// The caller's analog input in user-buffer mode: two channels at the fixture's clock, a long run.
inline void UserBuffer(AiCaller& caller)
{
    AI_REQUEST block = caller.Block();
    block.transferMode = 1;
    ASSERT_EQ(caller.Set(IOCTL_AI_TRANSFER_MODE, block).status, 0u);
    block.channelCount = 2;
    ASSERT_EQ(caller.Set(IOCTL_AI_CHANNELS, block).status, 0u);
    block.samplingClockUs = ai_test::kClockUs;
    ASSERT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, block).status, 0u);
    block.stopTimes = 100000;
    ASSERT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, block).status, 0u);
}

inline ULONG TransferData(AiCaller& caller, const ULONG* buffer, ULONG words, USHORT ring)
{
    AI_REQUEST block = caller.Block();
    block.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(buffer);
    block.transferSize = words;
    block.transferRing = ring;
    block.processId = caller.Device().Id();
    return caller.Send(IOCTL_AI_SET_TRANSFER_DATA, block).status;
}

// The requests of one process's AO unit.
inline AO_REQUEST SendAo(AiCaller& caller, ULONG code, AO_REQUEST in)
{
    auto* block = static_cast<AO_REQUEST*>(caller.Device().App().Alloc(sizeof(AO_REQUEST)));
    *block = in;
    EXPECT_EQ(caller.Device().App().Control(caller.Device().Handle(), code, block, sizeof *block, block, sizeof *block),
              STATUS_SUCCESS);
    return *block;
}
inline AO_REQUEST AoBlock()
{
    AO_REQUEST r{};
    r.status = kUnsetStatus;
    r.eventMask = 0xFFFFFFFF;   // a stop leaves the event mask as it is
    return r;
}

// The owner's AO transfer in user-buffer mode over a looping list of the words, its transfer
// request pending.
inline std::unique_ptr<kernel::Overlapped> ReadyOutput(AiCaller& owner, ULONG* words, ULONG count)
{
    AO_REQUEST r = AoBlock();
    r.transferMode = 1;
    EXPECT_EQ(SendAo(owner, IOCTL_AO_TRANSFER_MODE, r).status, 0u);
    r = AoBlock();
    r.channelCount = 2;
    EXPECT_EQ(SendAo(owner, IOCTL_AO_CHANNELS, r).status, 0u);
    r = AoBlock();
    r.samplingClockUs = 10;
    EXPECT_EQ(SendAo(owner, IOCTL_AO_SAMPLING_CLOCK, r).status, 0u);
    r = AoBlock();
    r.memoryType = 1;   // the list loops
    EXPECT_EQ(SendAo(owner, IOCTL_AO_MEMORY_TYPE, r).status, 0u);
    return owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0, words,
                                             count * sizeof(ULONG));
}
inline ULONG OutputTransferData(AiCaller& caller, ULONG* words, ULONG count)
{
    AO_REQUEST r = AoBlock();
    r.transferBuffer = reinterpret_cast<CALLER_ADDRESS>(words);
    r.transferSize = count;
    r.processId = caller.Device().Id();
    return SendAo(caller, IOCTL_AO_SET_TRANSFER_DATA, r).status;
}

}  // namespace ai_test::bm_test
