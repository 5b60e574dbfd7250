// Fixture of the analog-input request tests: class-B devices booted by the host on the board
// models (DeviceRequestFixture.h), and a caller that opens the device as a process of its own
// and sends analog-input blocks in its own layout (64- or 32-bit) from its own memory, with a
// sample buffer there that `dataBuffer` points to.
#pragma once

#include "DeviceRequestFixture.h"

#include "VirtualPacer.h"
#include "BrdB.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace ai_test {

using namespace devreq_test;

// The 64-bit block in the 32-bit layout and back, field by field as the rows say.
inline void To32(const AI_REQUEST& in, AI_REQUEST32& out)
{
#define VANQ_TEST_FIELD(at64, at32, type, name, ...) std::memcpy(&out.name, &in.name, sizeof out.name);
#define VANQ_TEST_ADDRESS(at64, at32, name) out.name = static_cast<CALLER_ADDRESS32>(in.name);
#define VANQ_TEST_STATUS(at64, at32, name) out.name = in.name;
    VANQ_AI_REQUEST_ROWS(VANQ_TEST_FIELD, VANQ_TEST_ADDRESS, VANQ_TEST_STATUS, VANQ_TEST_FIELD)
#undef VANQ_TEST_FIELD
#undef VANQ_TEST_ADDRESS
#undef VANQ_TEST_STATUS
}

inline void From32(const AI_REQUEST32& in, AI_REQUEST& out)
{
#define VANQ_TEST_FIELD(at64, at32, type, name, ...) std::memcpy(&out.name, &in.name, sizeof out.name);
#define VANQ_TEST_ADDRESS(at64, at32, name) out.name = in.name;
#define VANQ_TEST_STATUS(at64, at32, name) out.name = in.name;
    VANQ_AI_REQUEST_ROWS(VANQ_TEST_FIELD, VANQ_TEST_ADDRESS, VANQ_TEST_STATUS, VANQ_TEST_FIELD)
#undef VANQ_TEST_FIELD
#undef VANQ_TEST_ADDRESS
#undef VANQ_TEST_STATUS
}

inline constexpr ULONG kUnsetStatus = 0xDEADBEEF;

// A process that opened the device, with an AI block and 1024 samples of its own memory.
class AiCaller {
public:
    explicit AiCaller(bool is32Bit = false) : client_(is32Bit)
    {
        block_ = client_.App().Alloc(AI_REQUEST_SIZE);
        waitBlock_ = static_cast<AI_REQUEST*>(client_.App().Alloc(AI_REQUEST_SIZE));
        samples_ = static_cast<ULONG*>(client_.App().Alloc(1024 * sizeof(ULONG)));
    }

    // Connects to the device and registers the process (the open request).
    ULONG Open(size_t device = 0)
    {
        EXPECT_EQ(client_.Connect(device), STATUS_SUCCESS);
        return client_.Open();
    }
    Client& Device() { return client_; }
    bool Is32Bit() { return client_.App().Is32Bit(); }
    ULONG* Samples() { return samples_; }
    CALLER_ADDRESS SamplesAddress() const { return reinterpret_cast<ULONG_PTR>(samples_); }

    // A block with every field 0, the status unset and dataBuffer at this caller's samples.
    AI_REQUEST Block() const
    {
        AI_REQUEST block{};
        block.status = kUnsetStatus;
        block.dataBuffer = SamplesAddress();
        return block;
    }

    // Sends the block in the caller's layout and returns the reply as the 64-bit block.
    AI_REQUEST Send(ULONG code, const AI_REQUEST& in)
    {
        AI_REQUEST out{};
        if (Is32Bit()) {
            auto* wire = static_cast<AI_REQUEST32*>(block_);
            std::memset(wire, 0, sizeof *wire);
            To32(in, *wire);
            last_ = client_.App().Control(client_.Handle(), code, wire, sizeof *wire, wire, sizeof *wire);
            From32(*wire, out);
        } else {
            auto* wire = static_cast<AI_REQUEST*>(block_);
            *wire = in;
            last_ = client_.App().Control(client_.Handle(), code, wire, sizeof *wire, wire, sizeof *wire);
            out = *wire;
        }
        return out;
    }

    AI_REQUEST Set(ULONG code, AI_REQUEST in)
    {
        in.setGet = 0;
        return Send(code, in);
    }
    AI_REQUEST Get(ULONG code, AI_REQUEST in)
    {
        in.setGet = 1;
        return Send(code, in);
    }

    // The event wait, sent overlapped: it stays pending until the driver completes it. Its block
    // is copied when the request is built (buffered), so every wait sends it from one place of
    // the caller's memory, which a soak of millions of waits would otherwise use up.
    std::unique_ptr<kernel::Overlapped> Wait()
    {
        AI_REQUEST* wire = waitBlock_;
        *wire = Block();
        const ULONG size = Is32Bit() ? AI_REQUEST_SIZE32 : AI_REQUEST_SIZE;
        return client_.App().ControlAsync(client_.Handle(), IOCTL_AI_WAIT_EVENT, wire, size, nullptr, 0);
    }

    NTSTATUS Last() const { return last_; }

private:
    Client client_;
    void* block_ = nullptr;
    AI_REQUEST* waitBlock_ = nullptr;
    ULONG* samples_ = nullptr;
    NTSTATUS last_ = STATUS_SUCCESS;
};

// ---- an acquisition run as a caller makes it ------------------------------------------------

inline constexpr ULONG kClockUs = 100;   // one scan every 100 us: the ramp climbs 100 per scan

// The model's signal: every channel is a ramp of the sample time in microseconds, channel n
// offset by n x 0x100. Consecutive scans of one run are one sampling clock apart, so every
// sample follows from the first: none lost, doubled or torn.
inline ::testing::AssertionResult FollowsTheSignal(const ULONG* samples, ULONG scans, ULONG channels, ULONG stepPerScan)
{
    for (ULONG k = 0; k < scans; ++k) {
        for (ULONG ch = 0; ch < channels; ++ch) {
            const ULONG expected = (samples[0] + k * stepPerScan + ch * 0x100) & 0xFFFF;
            if (samples[k * channels + ch] != expected)
                return ::testing::AssertionFailure() << "scan " << k << " channel " << ch << ": " << samples[k * channels + ch]
                                                     << ", expected " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

// Channels, clock (kClockUs), stop times, delay, repetitions and the events the run reports.
inline void ConfigureRun(AiCaller& caller, USHORT channels, ULONG stopTimes, ULONG delay, ULONG repeats, ULONG events)
{
    AI_REQUEST block = caller.Block();
    block.channelCount = channels;
    EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, block).status, 0u);
    block.samplingClockUs = kClockUs;
    EXPECT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, block).status, 0u);
    block.stopTimes = stopTimes;
    EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, block).status, 0u);
    block.stopDelayTimes = delay;
    EXPECT_EQ(caller.Set(IOCTL_AI_STOP_DELAY_TIMES, block).status, 0u);
    block.repeatTimes = repeats;
    EXPECT_EQ(caller.Set(IOCTL_AI_REPEAT_TIMES, block).status, 0u);
    block.eventMask = events;
    EXPECT_EQ(caller.Set(IOCTL_AI_EVENT, block).status, 0u);
}

// Starts the run and waits for its events until it has ended; the events in their order.
inline std::vector<ULONG> RunToTheEnd(AiCaller& caller, hw::BoardBModel& board)
{
    std::vector<ULONG> events;
    wdm_test::VirtualPacer pacer(board);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    for (int waits = 0; waits < 20; ++waits) {
        auto wait = caller.Wait();
        if (!wait->Wait(10000)) {
            ADD_FAILURE() << "the wait never completed";
            wait->Cancel();
            wait->Wait(5000);
            break;
        }
        EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
        const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
        for (ULONG i = 0; i < fetched.eventCount && i < 256; ++i) {
            ULONG code;
            std::memcpy(&code, fetched.data + 4 * i, 4);
            events.push_back(code);
        }
        if (fetched.ended) break;
    }
    return events;
}

inline AI_REQUEST GetData(AiCaller& caller, ULONG scans)
{
    AI_REQUEST block = caller.Block();
    block.samplingTimes = scans;
    return caller.Send(IOCTL_AI_GET_SAMPLING_DATA, block);
}

inline constexpr Board kModel15{15, u"BRD-112", "classb-command"};   // 64 channels
inline constexpr Board kModel27{27, u"BRD-140", "classb-command"};   // 12 bits, ranges per map

class AiRequestTest : public DeviceRequestTest {
protected:
    // Boots the board as a device of its own, opens it with the caller and returns its board
    // object; BoardModel() is then that device's model.
    PBOARD_B_CONTEXT Ready(const Board& board, AiCaller& caller, BootOptions options = {})
    {
        device_ = Boot(board, options);
        EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        return Ext(device_)->boardB;
    }
    hw::BoardBModel& BoardModel() { return Model(device_); }
    // A new host with no devices (the boards share their port ranges, one at a time).
    void Fresh()
    {
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }
    PDEVICE_EXTENSION Device() { return Ext(device_); }

    size_t device_ = 0;
};

}  // namespace ai_test
