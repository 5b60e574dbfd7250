// Fixture of the counter and timer request tests: a class-B device booted by the host on its
// board model and opened by process a, counter and timer blocks sent from a process's own
// memory, lists put into that memory, and, for the event tests, the device with its interrupt
// line on virtual time, where the board counts only when the test moves the clock.
#pragma once

#include "DeviceRequestFixture.h"

#include "BrdB.h"

#include "Hardware/Clock.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace devreq_test {

class CounterTimerRequestTest : public DeviceRequestTest {
public:
    // The process's handle closes before the host goes; the clock runs again for the next test.
    void TearDown() override
    {
        if (a_.Handle() != nullptr) a_.Disconnect();
        DeviceRequestTest::TearDown();
        hw::Clock::UseReal();
    }

    // Boots the model without its interrupt line and opens it as process a: the requests reach
    // the board directly and no interrupt is served behind the test's back. The error state a
    // start without an interrupt sets is taken back.
    void Start(const Board& board)
    {
        Boot(board, {.interrupt = false});
        Ext()->initError = DEVERR_NONE;
        ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    }

    // Boots the model with its interrupt line on virtual time and opens it as process a: events
    // go from the board through the interrupt service and the DPC to the waiting request.
    void StartWithLine(const Board& board)
    {
        Boot(board);
        ASSERT_EQ(Ext()->initError, DEVERR_NONE);
        ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
        hw::Clock::UseVirtual();
    }

    // Moves the clock on by us microseconds, lets the board catch up (it raises its line for what
    // it counted), and waits until the interrupt service and the DPCs have run.
    void Tick(uint64_t us)
    {
        hw::Clock::Advance(us * 1000);
        Model().Service();
        hw::Clock::Advance(0);
    }

    // Sends a block from the client's memory (process a's by default) and returns the reply.
    template <typename Block>
    Block Send(ULONG code, const Block& in, Client* client = nullptr)
    {
        Client& c = client ? *client : a_;
        auto* block = static_cast<Block*>(c.App().Alloc(sizeof(Block)));
        *block = in;
        EXPECT_EQ(c.App().Control(c.Handle(), code, block, sizeof *block, block, sizeof *block), STATUS_SUCCESS);
        return *block;
    }
    CNT_REQUEST Cnt(ULONG code, CNT_REQUEST in, Client* client = nullptr) { return Send(code, in, client); }
    TM_REQUEST Tm(ULONG code, TM_REQUEST in, Client* client = nullptr) { return Send(code, in, client); }

    // A wait request of process a left running; the block stays in a's memory.
    struct Waiting {
        std::unique_ptr<kernel::Overlapped> request;
        void* block;
    };
    template <typename Block>
    Waiting WaitFor(ULONG code, const Block& in)
    {
        auto* block = static_cast<Block*>(a_.App().Alloc(sizeof(Block)));
        *block = in;
        return {a_.App().ControlAsync(a_.Handle(), code, block, sizeof *block, block, sizeof *block), block};
    }

    static CNT_REQUEST CntOn(USHORT channel, USHORT setGet = 0)
    {
        CNT_REQUEST r{};
        r.channel = channel;
        r.setGet = setGet;
        r.filterSignal = 0xFFFF;
        return r;
    }
    static TM_REQUEST TmOn(USHORT channel)
    {
        TM_REQUEST r{};
        r.channel = channel;
        return r;
    }
    // Puts values into process a's memory for a list request.
    CALLER_ADDRESS List(const std::vector<ULONG>& values)
    {
        auto* memory = static_cast<ULONG*>(a_.App().Alloc(std::max<size_t>(4, values.size() * 4)));
        std::copy(values.begin(), values.end(), memory);
        return reinterpret_cast<CALLER_ADDRESS>(memory);
    }
    // Routes an event-controller destination from a source through the device's request.
    ULONG Route(USHORT destination, USHORT source)
    {
        DEV_REQUEST route{};
        route.ecuDestination = destination;
        route.ecuSource = source;
        return a_.Dev(IOCTL_ECU_SIGNAL, route).status;
    }
    static std::vector<hw::Access> Log() { return hw::IoSpace::Instance().TakeLog(); }

protected:
    Client a_;
};

}  // namespace devreq_test
