// Class-A boards booted with their outputs wired back to their inputs: what the driver puts
// out on an analog or digital output, it reads back on the matching input; an output-only
// board's outputs cabled to another board's inputs are read back there.
#include "ClassADeviceFixture.h"

#include "DeviceList.h"

#include <filesystem>

namespace devreq_test {
namespace {

class ClassALoopBackTest : public ClassADeviceTest {
protected:
    template <typename Block>
    static Block Send(Client& client, ULONG code, const Block& in)
    {
        auto* block = static_cast<Block*>(client.App().Alloc(sizeof(Block)));
        *block = in;
        EXPECT_EQ(client.App().Control(client.Handle(), code, block, sizeof(Block), block, sizeof(Block)), STATUS_SUCCESS);
        return *block;
    }
};

TEST_F(ClassALoopBackTest, WhatTheOutputsPutOutTheInputsReadBack)
{
    struct Case {
        const Board* board;
        USHORT aoChannels;
    };
    const Case cases[] = {{&kModelE, 1}, {&kModelP, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board->model);
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
        const size_t device = Boot(*c.board, {.secondRange = false, .boardWords = "loopback"});
        Client client;
        ASSERT_EQ(client.Connect(device), STATUS_SUCCESS);
        ASSERT_EQ(client.Open(), APIERR_SUCCESS);
        auto* values = static_cast<ULONG*>(client.App().Alloc(256 * sizeof(ULONG)));

        for (USHORT channel = 0; channel < c.aoChannels; ++channel) {
            for (ULONG value : {0x123u, 0xABCu}) {
                AO_REQUEST ao{};
                ao.channel = channel;
                ao.dataBuffer = reinterpret_cast<ULONG_PTR>(values);
                values[0] = value + channel;
                ASSERT_EQ(Send(client, IOCTL_AO_SINGLE, ao).status, 0u);
                AI_REQUEST ai{};
                ai.channel = channel;
                ai.dataBuffer = reinterpret_cast<ULONG_PTR>(values);
                values[0] = 0;
                ASSERT_EQ(Send(client, IOCTL_AI_SINGLE, ai).status, 0u);
                EXPECT_EQ(values[0], value + channel) << "channel " << channel;
            }
        }
        // A channel with no output behind it converts its own signal.
        AI_REQUEST ai{};
        ai.channel = c.aoChannels;
        ai.dataBuffer = reinterpret_cast<ULONG_PTR>(values);
        ASSERT_EQ(Send(client, IOCTL_AI_SINGLE, ai).status, 0u);
        EXPECT_EQ(values[0], 0x100u + c.aoChannels);

        for (USHORT value : {USHORT(0x5), USHORT(0xA)}) {
            DIO_REQUEST out{};
            out.outputValue = value;
            ASSERT_EQ(Send(client, IOCTL_DIO_BYTE, out).status, 0u);
            DIO_REQUEST in{};
            in.setGet = 1;
            EXPECT_EQ(Send(client, IOCTL_DIO_BYTE, in).inputValue, value);
        }
        DIO_REQUEST bit{};
        bit.setGet = 1;
        for (USHORT line = 0; line < 4; ++line) {   // 0xA was put out last
            bit.bitNumber = line;
            EXPECT_EQ(Send(client, IOCTL_DIO_BIT, bit).inputValue, (0xA >> line) & 1) << "line " << line;
        }
    }
}

// The example list's output-only board (model 503, 16-bit outputs) cabled to a board-memory
// board's 12-bit inputs: each value put out on an output channel is what the input channel of
// the same number converts, at the input's width; a list without the output board leaves the
// inputs converting their own signal.
TEST_F(ClassALoopBackTest, AnOutputBoardsValuesAreReadBackOnTheBoardItsCableReaches)
{
    const auto devices = host::LoadDeviceList(
        (std::filesystem::path(VANQ_SOURCE_DIR) / "Platform" / "Host" / "Examples" / "class-a-loopback.list").string());
    ASSERT_EQ(devices.size(), 2u);
    host_->Shutdown();
    host::HostOptions options;
    options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
    host_ = std::make_unique<host::Host>(options);
    ASSERT_TRUE(host_->Boot(devices)) << host_->Device(0).error << host_->Device(1).error;
    {
        Client output, input;
        ASSERT_EQ(output.Connect(0), STATUS_SUCCESS);
        ASSERT_EQ(output.Open(), APIERR_SUCCESS);
        ASSERT_EQ(input.Connect(1), STATUS_SUCCESS);
        ASSERT_EQ(input.Open(), APIERR_SUCCESS);
        auto* outValues = static_cast<ULONG*>(output.App().Alloc(256 * sizeof(ULONG)));
        auto* inValues = static_cast<ULONG*>(input.App().Alloc(256 * sizeof(ULONG)));
        const auto readBack = [&](USHORT channel) {
            AI_REQUEST ai{};
            ai.channel = channel;
            ai.dataBuffer = reinterpret_cast<ULONG_PTR>(inValues);
            inValues[0] = 0xFFFFFFFF;
            EXPECT_EQ(Send(input, IOCTL_AI_SINGLE, ai).status, 0u);
            return inValues[0];
        };
        for (USHORT channel = 0; channel < 4; ++channel) {
            for (ULONG value : {0x1230u, 0xABC0u}) {
                AO_REQUEST ao{};
                ao.channel = channel;
                ao.dataBuffer = reinterpret_cast<ULONG_PTR>(outValues);
                outValues[0] = value + (channel << 4);
                ASSERT_EQ(Send(output, IOCTL_AO_SINGLE, ao).status, 0u);
                EXPECT_EQ(readBack(channel), (value >> 4) + channel) << "channel " << channel << ": 16 bits out, 12 in";
            }
        }
        EXPECT_EQ(readBack(4), 0u) << "an output never written holds 0";
    }
    host_->Shutdown();
    host_ = std::make_unique<host::Host>(options);
    ASSERT_TRUE(host_->Boot(std::vector<host::DeviceSpec>{devices[1]}));
    Client alone;
    ASSERT_EQ(alone.Connect(0), STATUS_SUCCESS);
    ASSERT_EQ(alone.Open(), APIERR_SUCCESS);
    auto* values = static_cast<ULONG*>(alone.App().Alloc(sizeof(ULONG)));
    AI_REQUEST ai{};
    ai.channel = 1;
    ai.dataBuffer = reinterpret_cast<ULONG_PTR>(values);
    ASSERT_EQ(Send(alone, IOCTL_AI_SINGLE, ai).status, 0u);
    EXPECT_EQ(values[0], 0x101u) << "no board drives the cable";
}

}  // namespace
}  // namespace devreq_test
