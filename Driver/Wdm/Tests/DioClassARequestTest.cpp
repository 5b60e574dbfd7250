// Digital I/O requests on class-A devices: a dialect-E board's output bits through its shadow
// (the exact port traffic of an output), the line and port checks, and the demo device's
// image of 256 lines that its outputs write and its inputs read back.
#include "ClassADeviceFixture.h"

#include "Hardware/Hardware.h"

namespace devreq_test {
namespace {

constexpr ULONG kDiBit = 24000, kDiPort = 24010, kDoBit = 24020, kDoPort = 24030;

class DioClassATest : public ClassADeviceTest {
protected:
    DIO_REQUEST Dio(Client& client, ULONG code, USHORT setGet, USHORT bitOrPort, USHORT value = 0)
    {
        auto* block = static_cast<DIO_REQUEST*>(client.App().Alloc(sizeof(DIO_REQUEST)));
        *block = DIO_REQUEST{};
        block->setGet = setGet;
        block->bitNumber = bitOrPort;
        block->portNumber = bitOrPort;
        block->outputValue = value;
        EXPECT_EQ(client.App().Control(client.Handle(), code, block, sizeof *block, block, sizeof *block), STATUS_SUCCESS);
        return *block;
    }
};

TEST_F(DioClassATest, OutputBitsGoThroughTheShadow)
{
    const size_t device = BootA(kModelE);
    Client client;
    ASSERT_EQ(client.Connect(device), STATUS_SUCCESS);
    ASSERT_EQ(client.Open(), APIERR_SUCCESS);

    struct Step {
        USHORT bit, value;
        ULONG status, outputs;
    };
    const Step steps[] = {
        {3, 1, 0, 0x8},        // an empty shadow: bit 3 alone
        {0, 1, 0, 0x9},
        {0, 2, 0, 0x8},        // any value but 1 clears, the next line stays as it was
        {4, 1, kDoBit, 0x8},   // past the four outputs: nothing written
    };
    for (const Step& s : steps) {
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
        EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 0, s.bit, s.value).status, s.status) << "bit " << s.bit;
        EXPECT_EQ(ModelA(device).DigitalOutputs() & 0xF, s.outputs) << "bit " << s.bit << " value " << s.value;
        const std::vector<hw::Access> log = hw::IoSpace::Instance().TakeLog();
        if (s.status == 0) {
            // Register 37 selected, its byte read and dropped, then the outputs.
            ASSERT_EQ(log.size(), 3u);
            EXPECT_EQ(log[0].port - kFirstBase, 6u);
            EXPECT_EQ(log[0].value, 37u);
            EXPECT_EQ(log[1].port - kFirstBase, 7u);
            EXPECT_EQ(log[2].port - kFirstBase, 3u);
            EXPECT_EQ(log[2].value, s.outputs);
        } else {
            EXPECT_TRUE(log.empty());
        }
    }
    hw::IoSpace::Instance().EnableLog(false);

    ModelA(device).SetDigitalInputs(0x5);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 2).inputValue, 1);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 1).inputValue, 0);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 4).status, kDiBit);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 1, 0).inputValue, 0x5);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 1, 1).status, kDiPort);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 0, 1, 0xF).status, kDoPort);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 0, 0, 0x6).status, 0u);
    EXPECT_EQ(ModelA(device).DigitalOutputs() & 0xF, 0x6u);
    EXPECT_EQ(Dio(client, IOCTL_DIO_DI_FILTER, 0, 0).status, APIERR_NOT_SUPPORTED);
}

TEST_F(DioClassATest, TheDemoDeviceReadsBackWhatItsOutputsWrote)
{
    const size_t device = BootDemo();
    Client client;
    ASSERT_EQ(client.Connect(device), STATUS_SUCCESS);
    ASSERT_EQ(client.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 0, 9, 1).status, 0u);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 9).inputValue, 1);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 1, 1).inputValue, 0x2);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 0, 9, 2).status, 0u);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 9).inputValue, 0);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 0, 31, 0x81).status, 0u);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 255).inputValue, 1);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BIT, 1, 256).status, kDiBit);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 1, 32).status, kDiPort);
    EXPECT_EQ(Dio(client, IOCTL_DIO_BYTE, 0, 32, 1).status, kDoPort);
}

}  // namespace
}  // namespace devreq_test
