// Digital I/O requests through the host on class-B board models: bits and bytes in and out
// with their range checks, the input lines enabled before every read, and the digital-input
// filter; a device answers as one without a board object before its first open.
#include "DeviceRequestFixture.h"

namespace devreq_test {
namespace {

// Bit and byte requests, in and out, each have their own refusal code, so a step that expects one
// also shows which range check answered.
constexpr ULONG kDiBit = 24000, kDiPort = 24010, kDoBit = 24020, kDoPort = 24030, kFilterValue = 24041;

class DioRequestTest : public DeviceRequestTest {
protected:
    // Sends one block as both input and output, so the answer overwrites the request. Control must
    // succeed even for a refused request; the refusal is found only in the block's status field,
    // which the caller has to check.
    DIO_REQUEST Dio(Client& client, ULONG code, DIO_REQUEST in)
    {
        auto* block = static_cast<DIO_REQUEST*>(client.App().Alloc(sizeof(DIO_REQUEST)));
        *block = in;
        EXPECT_EQ(client.App().Control(client.Handle(), code, block, sizeof *block, block, sizeof *block), STATUS_SUCCESS);
        return *block;
    }
    static DIO_REQUEST Bit(USHORT setGet, USHORT bit, USHORT value = 0)
    {
        DIO_REQUEST r{};
        r.setGet = setGet;
        r.bitNumber = bit;
        r.outputValue = value;
        return r;
    }
    static DIO_REQUEST Byte(USHORT setGet, USHORT port, USHORT value = 0)
    {
        DIO_REQUEST r{};
        r.setGet = setGet;
        r.portNumber = port;
        r.outputValue = value;
        return r;
    }

    // Ports touched since the last call.
    static std::vector<hw::Access> Log() { return hw::IoSpace::Instance().TakeLog(); }
};

TEST_F(DioRequestTest, BitsAndBytes)
{
    struct Step {
        const char* what;
        ULONG code;
        DIO_REQUEST request;
        ULONG status;
        int reads;            // digital-input reads expected (-1: not checked)
        ULONG doAfter;        // the output port after the step
    };
    // The order matters, because each step starts from the outputs left by the one before. 0x0A is
    // 1010 in binary: clearing bit 3 leaves 0x02, setting it again gives 0x0A, and adding bit 0
    // gives 0x0B. The refused steps and the final input must leave 0x0B untouched.
    const Step steps[] = {
        {"byte out", IOCTL_DIO_BYTE, Byte(0, 0, 0x0A), 0, 0, 0x0A},
        {"bit 3 out 2 clears", IOCTL_DIO_BIT, Bit(0, 3, 2), 0, 0, 0x02},
        {"bit 3 out 1 sets", IOCTL_DIO_BIT, Bit(0, 3, 1), 0, 0, 0x0A},
        {"bit 0 out 1 keeps 3", IOCTL_DIO_BIT, Bit(0, 0, 1), 0, 0, 0x0B},
        {"bit past the outputs", IOCTL_DIO_BIT, Bit(0, 4, 1), kDoBit, 0, 0x0B},
        {"bit past the inputs", IOCTL_DIO_BIT, Bit(1, 4), kDiBit, 0, 0x0B},
        {"bit 0xFFFF", IOCTL_DIO_BIT, Bit(1, 0xFFFF), kDiBit, 0, 0x0B},
        {"byte port 1 in", IOCTL_DIO_BYTE, Byte(1, 1), kDiPort, 0, 0x0B},
        {"byte port 1 out", IOCTL_DIO_BYTE, Byte(0, 1, 0xFF), kDoPort, 0, 0x0B},
        {"bit 2 in", IOCTL_DIO_BIT, Bit(1, 2), 0, 1, 0x0B},
    };
    Boot(kModel11);   // 4 input and 4 output bits
    // The low four bits are 0100, so only input bit 2 reads as 1. The high four are set on
    // purpose, to show later that a byte read drops them.
    Model().SetDigitalInput(0xF4);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    hw::IoSpace::Instance().EnableLog(true);
    // Empties the log, so that the first step counts only its own port accesses.
    Log();
    for (const Step& s : steps) {
        const DIO_REQUEST answer = Dio(a, s.code, s.request);
        EXPECT_EQ(answer.status, s.status) << s.what;
        EXPECT_EQ(Model().DigitalOutput(), s.doAfter) << s.what;
        const auto log = Log();
        const auto reads = std::count_if(log.begin(), log.end(), [](const hw::Access& x) {
            return x.kind == hw::Access::Kind::Read && x.port == kFirstBase + 16;
        });
        EXPECT_EQ(reads, s.reads) << s.what;
        if (s.reads > 0) {
            // The input lines are enabled (their complement written) before the read.
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log[0].port, kFirstBase + 20) << s.what;
            EXPECT_EQ(log[0].value & 0xFF, 0u) << s.what;
            // A fixed 1 is enough because the one step that expects a read asks for bit 2, which
            // is set in 0xF4. A new step reading a clear bit would need its own expected value.
            EXPECT_EQ(answer.inputValue, 1) << s.what;
        }
    }
    const DIO_REQUEST byte = Dio(a, IOCTL_DIO_BYTE, Byte(1, 0));
    EXPECT_EQ(byte.status, APIERR_SUCCESS);
    EXPECT_EQ(byte.inputValue, 0x4) << "a 4-bit board gives only the low 4 bits";
    hw::IoSpace::Instance().EnableLog(false);
}

TEST_F(DioRequestTest, EightBitBoardAndSignExtendedByteOutput)
{
    Boot(kModel10);
    // Bit 8 is set above the eight lines: the byte read must give 0xA5 without it, and asking for
    // bit 8 is refused although the model holds a 1 there.
    Model().SetDigitalInput(0x1A5);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Dio(a, IOCTL_DIO_BYTE, Byte(1, 0)).inputValue, 0xA5);
    EXPECT_EQ(Dio(a, IOCTL_DIO_BIT, Bit(1, 7)).inputValue, 1);
    EXPECT_EQ(Dio(a, IOCTL_DIO_BIT, Bit(1, 8)).status, kDiBit);
    // The 16-bit value is widened as a signed number: 0x8001 has its top bit set, so the port
    // receives 0xFFFF8001. The output is not cut to eight bits.
    EXPECT_EQ(Dio(a, IOCTL_DIO_BYTE, Byte(0, 0, 0x8001)).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().DigitalOutput(), 0xFFFF8001u);
}

TEST_F(DioRequestTest, DigitalInputFilter)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    DIO_REQUEST set{};
    set.filterValue = 128;
    // Starts nonzero so that the 0 expected in the answer must have been written by the request.
    set.bitNumber = 9;
    DIO_REQUEST answer = Dio(a, IOCTL_DIO_DI_FILTER, set);
    EXPECT_EQ(answer.status, APIERR_SUCCESS);
    EXPECT_EQ(answer.bitNumber, 0);
    // A refused value must not replace the stored one: the get below still returns 128.
    set.filterValue = 100;
    EXPECT_EQ(Dio(a, IOCTL_DIO_DI_FILTER, set).status, kFilterValue);
    DIO_REQUEST get{};
    get.setGet = 1;
    get.bitNumber = 5;
    answer = Dio(a, IOCTL_DIO_DI_FILTER, get);
    EXPECT_EQ(answer.status, APIERR_SUCCESS);
    EXPECT_EQ(answer.filterValue, 128u);
    EXPECT_EQ(answer.bitNumber, 0) << "a filter get writes 0 into bitNumber";
}

TEST_F(DioRequestTest, ModularUnitsHaveNoDigitalLinesAndNoObjectAnswersBeforeTheFirstOpen)
{
    Boot(kModel12000);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    // Connecting alone creates no board object; the same request gets a different status after
    // Open.
    EXPECT_EQ(Dio(a, IOCTL_DIO_BIT, Bit(1, 0)).status, APIERR_NO_BOARD_OBJECT) << "before the first open";
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    for (ULONG code : {IOCTL_DIO_BIT, IOCTL_DIO_BYTE, IOCTL_DIO_DI_FILTER}) {
        EXPECT_EQ(Dio(a, code, Bit(1, 0)).status, APIERR_NOT_SUPPORTED) << std::hex << code;
        EXPECT_EQ(Dio(a, code, Bit(0, 0)).status, APIERR_NOT_SUPPORTED) << std::hex << code;
    }
    // The device's init error is reported ahead of the not-supported status this same request got
    // above. It is cleared again before the close, which must succeed.
    Ext()->initError = DEVERR_POWERED_DOWN;
    EXPECT_EQ(Dio(a, IOCTL_DIO_BIT, Bit(1, 0)).status, DEVERR_POWERED_DOWN);
    Ext()->initError = DEVERR_NONE;
    ASSERT_EQ(a.Close(), APIERR_SUCCESS);

    // A class-A device before its first open has no object either (its lines: DioClassARequestTest).
    const size_t demo = BootDemo();
    Client b;
    ASSERT_EQ(b.Connect(demo), STATUS_SUCCESS);
    for (ULONG code : {IOCTL_DIO_BIT, IOCTL_DIO_BYTE, IOCTL_DIO_DI_FILTER}) {
        DIO_REQUEST sent = Byte(1, 0, 0x5A);
        // A marker that must come back unchanged, showing that the refused request leaves
        // inputValue alone. It differs from the output value 0x5A, so a copy of that would be
        // noticed.
        sent.inputValue = 0xA5;
        const DIO_REQUEST answer = Dio(b, code, sent);
        EXPECT_EQ(answer.status, APIERR_NO_BOARD_OBJECT) << std::hex << code;
        EXPECT_EQ(answer.inputValue, 0xA5);
    }
}

}  // namespace
}  // namespace devreq_test
