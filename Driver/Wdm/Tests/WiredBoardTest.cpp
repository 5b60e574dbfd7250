// A class-B board with the loop-back wiring of its device-list line, through the host and the
// driver's own request paths: digital-output bytes and bits come back through the digital
// inputs, and a polled analog output comes back, as volts, through a conversion of the wired
// input channel, while the other channels and an unwired board keep their own signals.
#include "AiRequestFixture.h"

#include "DeviceList.h"

#include <string>

namespace ai_test {
namespace {

class WiredBoardTest : public AiRequestTest {
protected:
    // Boots model 10 from a device-list block whose board line carries the argument text.
    void BootListed(const std::string& boardArgs)
    {
        host_->Boot(host::ParseDeviceList("[device]\n"
                                          "description = RYN BRD-114 Analog I/O Board\n"
                                          "hardware-id = PCI\\VEN_1A2B&DEV_0114\n"
                                          "port        = 0xD000 0x100\n"
                                          "port        = 0xD400 0x40\n"
                                          "interrupt   = 11 11 level\n"
                                          "pci         = 0x08 03\n"
                                          "board       = classb-direct " +
                                              boardArgs + "\n",
                                          "wired board"));
        ASSERT_EQ(host_->Device(0).error, "");
    }

    DIO_REQUEST Dio(Client& client, ULONG code, USHORT setGet, USHORT number, USHORT value = 0)
    {
        auto* block = static_cast<DIO_REQUEST*>(client.App().Alloc(sizeof(DIO_REQUEST)));
        *block = {};
        block->setGet = setGet;
        block->portNumber = block->bitNumber = number;
        block->outputValue = value;
        EXPECT_EQ(client.App().Control(client.Handle(), code, block, sizeof *block, block, sizeof *block), STATUS_SUCCESS);
        EXPECT_EQ(block->status, APIERR_SUCCESS);
        return *block;
    }
    ULONG Output(Client& client, USHORT channel, ULONG value)
    {
        auto* block = static_cast<AO_REQUEST*>(client.App().Alloc(sizeof(AO_REQUEST)));
        auto* data = static_cast<ULONG*>(client.App().Alloc(sizeof(ULONG)));
        *data = value;
        *block = {};
        block->channel = channel;
        block->dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data);
        EXPECT_EQ(client.App().Control(client.Handle(), IOCTL_AO_SINGLE, block, sizeof *block, block, sizeof *block),
                  STATUS_SUCCESS);
        return block->status;
    }
    ULONG Convert(AiCaller& caller, USHORT channel)
    {
        AI_REQUEST block = caller.Block();
        block.channel = channel;
        EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, block).status, 0u);
        return caller.Samples()[0];
    }
};

TEST_F(WiredBoardTest, OutputsComeBackThroughTheWiredInputs)
{
    struct Case {
        const char* args;
        bool wired;
        USHORT ao, ai;
    };
    for (const Case& c : {Case{"10 loopback", true, 0, 0}, Case{"10 loopback=1:3", true, 1, 3}, Case{"10", false, 1, 3}}) {
        SCOPED_TRACE(c.args);
        Fresh();
        BootListed(c.args);
        AiCaller caller;
        ASSERT_EQ(caller.Open(), APIERR_SUCCESS);
        Client& client = caller.Device();
        Model().SetDigitalInput(0x0F);
        for (unsigned ch = 0; ch < 8; ++ch) Model().SetInputValue(ch, uint16_t(0x0700 + ch));

        Dio(client, IOCTL_DIO_BYTE, 0, 0, 0x5A);
        EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 1, 0).inputValue, c.wired ? 0x5A : 0x0F);
        Dio(client, IOCTL_DIO_BIT, 0, 0, 1);   // bit 0 set: 0x5B
        EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 0).inputValue, 1);
        EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 1, 0).inputValue, c.wired ? 0x5B : 0x0F);

        // The wire carries volts: the output's initial 0 to +2.5 V read on the input's initial
        // -10 to +10 V, code / 8 + 0x8000.
        ASSERT_EQ(Output(client, c.ao, 0x1238), APIERR_SUCCESS);
        EXPECT_EQ(Convert(caller, c.ai), c.wired ? 0x8247u : 0x0700u + c.ai);
        EXPECT_EQ(Convert(caller, USHORT(c.ai + 1)), 0x0700u + c.ai + 1) << "a channel without a wire";
        ASSERT_EQ(Output(client, c.ao, 0xFFF8), APIERR_SUCCESS);
        EXPECT_EQ(Convert(caller, c.ai), c.wired ? 0x9FFFu : 0x0700u + c.ai) << "the wire follows the output";
        caller.Device().Disconnect();
    }
}

}  // namespace
}  // namespace ai_test
