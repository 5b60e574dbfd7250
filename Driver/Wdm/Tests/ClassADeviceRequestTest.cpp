// Device-level requests of class-A devices: the board object's creation by the first open and
// its end with the last close, reset, idle check, port bases, the operations no class-A model
// lists, the information requests that need no object, and the one-byte port access, on a
// board of each register dialect and the demo device.
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "DeviceRequests.h"
#include "IsrClassA.h"

namespace devreq_test {
namespace {

// These tests send requests through clients and compare the answers with the driver's own state:
// the board object in the device extension, the process table, pool counts by tag and the log of
// port accesses. The parameterized ones boot a row of the device table in SetUp and take the
// expected answers from that row. The others boot the one board whose behaviour they need and
// often set extension or object fields directly to reach a state. An open has to come before
// requests that use the object, and the last close frees it, so saved object pointers end there.
struct Device {
    const char* name;
    const Board* board;      // nullptr: the demo device
    ULONG infoStatus;        // model information
    bool idRegister;         // an identification register to read
};

void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

// Only Q, R and O answer the model information and have a readable identification register; the
// other rows expect a refusal and a zero.
const Device kDevices[] = {
    {"E", &kModelE, APIERR_NOT_SUPPORTED, false},
    {"Q", &kModelQ, APIERR_SUCCESS, true},
    {"R", &kModelR, APIERR_SUCCESS, true},
    {"O", &kModelO, APIERR_SUCCESS, true},
    {"P", &kModelP, APIERR_NOT_SUPPORTED, false},
    {"Demo", nullptr, APIERR_NOT_SUPPORTED, false},
};

constexpr ULONG kInfoValue = 0x12345678;

class ClassADevice : public ClassADeviceTest, public ::testing::WithParamInterface<Device> {
protected:
    // The register value is set on every real board, also on E and P. A zero from their
    // identification request therefore comes from the driver and not from an empty register.
    void SetUp() override
    {
        ClassADeviceTest::SetUp();
        const Device& d = GetParam();
        if (d.board != nullptr) {
            BootA(*d.board);
            ModelA().SetInfoRegister(kInfoValue);
        } else {
            BootDemo();
        }
    }
    bool Demo() const { return GetParam().board == nullptr; }
};

TEST_P(ClassADevice, TheObjectLivesFromTheFirstOpenToTheLastClose)
{
    const Device& d = GetParam();
    Client a, b;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);

    // The information requests need no object and make none.
    const MODEL_INFO_REQUEST info = a.ModelInfo();
    EXPECT_EQ(info.status, d.infoStatus);
    if (d.infoStatus == APIERR_SUCCESS) {
        EXPECT_EQ(info.infoCode, 250u);
        // For Q the expected text is "RYN BRD-176 Board".
        EXPECT_EQ(std::u16string(info.modelText), u"RYN " + std::u16string(d.board->text) + u" Board");
    }
    EXPECT_EQ(a.IdRegister(), d.idRegister ? kInfoValue : 0u);
    EXPECT_EQ(ClassAObjects(), 0u);
    // Before the first open, each of these must be refused for want of an object rather than
    // create one.
    for (ULONG code : {IOCTL_DEV_RESET_DEVICE, IOCTL_DEV_CHECK_IDLE, IOCTL_DEV_GET_PORT_BASES, IOCTL_DEV_PORT_IO}) {
        EXPECT_EQ(a.Dev(code).status, APIERR_NO_BOARD_OBJECT) << std::hex << code;
    }

    EXPECT_EQ(a.Open(), APIERR_SUCCESS);
    EXPECT_EQ(ClassAObjects(), 1u);
    ASSERT_NE(Ext()->boardA, nullptr);
    EXPECT_EQ(Ext()->boardA->modelCode, Ext()->modelCode);
    EXPECT_EQ(b.Open(), APIERR_SUCCESS);
    // The table keeps one entry per process, not a count of opens. That is why the single close of
    // this client further down is enough to end its use, although it opened twice.
    EXPECT_EQ(a.Open(), APIERR_SUCCESS) << "a second open of a process changes nothing";
    EXPECT_EQ(ClassAObjects(), 1u);

    EXPECT_EQ(a.Reset(), APIERR_SUCCESS);
    EXPECT_EQ(a.Dev(IOCTL_DEV_CHECK_IDLE).status, APIERR_SUCCESS);
    // A marker in the second base shows whether the driver writes a field that class A has no
    // range for.
    DEV_REQUEST sent{};
    sent.ioBase1 = 0x77;
    const DEV_REQUEST bases = a.Dev(IOCTL_DEV_GET_PORT_BASES, sent);
    EXPECT_EQ(bases.status, APIERR_SUCCESS);
    EXPECT_EQ(bases.ioBase0, Demo() ? 0u : kFirstBase);
    EXPECT_EQ(bases.ioBase1, 0x77u) << "left as sent";
    for (USHORT setGet : {USHORT(0), USHORT(1)}) {
        DEV_REQUEST op{};
        op.setGet = setGet;
        EXPECT_EQ(a.Dev(IOCTL_DEV_CONTROL_FILTER, op).status, APIERR_NOT_SUPPORTED);
        EXPECT_EQ(a.Dev(IOCTL_ECU_SIGNAL, op).status, APIERR_NOT_SUPPORTED);
    }
    // The idle check answers busy while the analog input runs.
    Ext()->boardA->aiStatus = 0x1;
    EXPECT_EQ(a.Dev(IOCTL_DEV_CHECK_IDLE).status, APIERR_BUSY);
    Ext()->boardA->aiStatus = 0;

    // One process still has its entry, so the object must survive this close.
    EXPECT_EQ(b.Close(), APIERR_SUCCESS);
    EXPECT_EQ(ClassAObjects(), 1u);
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
    EXPECT_EQ(ClassAObjects(), 0u);
    EXPECT_EQ(Ext()->boardA, nullptr);
    // After the last close the request answers as it did before the first open.
    EXPECT_EQ(a.Dev(IOCTL_DEV_GET_PORT_BASES).status, APIERR_NO_BOARD_OBJECT);

    // The next open makes a new one.
    EXPECT_EQ(b.Open(), APIERR_SUCCESS);
    EXPECT_EQ(ClassAObjects(), 1u);
    EXPECT_EQ(b.Close(), APIERR_SUCCESS);
}

// A powered-down device still answers the information requests, while another initialisation
// error, such as the missing interrupt, is handed back in their status.
TEST_P(ClassADevice, InformationRequestsWorkAtPowerUpStateWithoutAnObject)
{
    const Device& d = GetParam();
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    Ext()->initError = DEVERR_POWERED_DOWN;
    EXPECT_EQ(a.ModelInfo().status, d.infoStatus);
    EXPECT_EQ(a.IdRegister(), d.idRegister ? kInfoValue : 0u);
    // No object exists here either, yet the answer is the initialisation error: that check comes
    // before the one for the object.
    EXPECT_EQ(a.Dev(IOCTL_DEV_CHECK_IDLE).status, DEVERR_POWERED_DOWN);
    EXPECT_EQ(ClassAObjects(), 0u);
    Ext()->initError = DEVERR_NO_INTERRUPT;
    EXPECT_EQ(a.ModelInfo().status, DEVERR_NO_INTERRUPT);
    Ext()->initError = DEVERR_NONE;
}

TEST_P(ClassADevice, EveryCodeWithBuffersThatDoNotFitOrHaveRoomToSpare)
{
    struct CodeSize {
        ULONG code;
        ULONG bytes;
    };
    // The order matters: the open comes first and the close last, so the list cleans up after
    // itself and the object count at the end can be zero. Each size is the smallest the code
    // accepts, and the loop sends one byte less to get the refusal.
    const CodeSize codes[] = {
        {IOCTL_DEV_OPEN, sizeof(DEV_REQUEST)},         {IOCTL_DEV_CHECK_IDLE, sizeof(DEV_REQUEST)},
        {IOCTL_DEV_RESET_DEVICE, sizeof(DEV_REQUEST)}, {IOCTL_DEV_PORT_IO, sizeof(DEV_REQUEST)},
        {IOCTL_DEV_CONTROL_FILTER, sizeof(DEV_REQUEST)}, {IOCTL_ECU_SIGNAL, sizeof(DEV_REQUEST)},
        {IOCTL_DEV_GET_PORT_BASES, sizeof(DEV_REQUEST)}, {IOCTL_DEV_GET_REVISION, sizeof(DEV_REQUEST)},
        {IOCTL_DEV_GET_PCI_CONFIG_BYTE, sizeof(DEV_REQUEST)}, {IOCTL_DEV_CHECK_OWNER, sizeof(PROCESS_REQUEST)},
        {IOCTL_DEV_RESET_PROCESS, sizeof(PROCESS_REQUEST)}, {IOCTL_DEV_GET_MODEL_INFO, sizeof(MODEL_INFO_REQUEST)},
        {IOCTL_DEV_GET_ID_REGISTER, ID_REGISTER_REPLY_SIZE}, {IOCTL_DEV_CLOSE, sizeof(DEV_REQUEST)},
    };
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    auto* memory = static_cast<unsigned char*>(a.App().Alloc(1024));
    for (const CodeSize& c : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(a.App().Control(a.Handle(), c.code, nullptr, 0, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
        std::memset(memory, 0xCC, 1024);
        EXPECT_EQ(a.App().Control(a.Handle(), c.code, memory, c.bytes - 1, memory, c.bytes - 1), STATUS_BUFFER_TOO_SMALL);
        // The fill pattern must survive, since a refused request may not write to the caller's
        // buffer.
        EXPECT_EQ(memory[0], 0xCC);
        // Room to spare: the request is served, nothing past the block is written.
        std::memset(memory, 0, 1024);
        // The block handed over is 512 bytes, so the upper half of the allocation acts as a guard
        // area.
        std::memset(memory + 512, 0xCC, 512);
        reinterpret_cast<DEV_REQUEST*>(memory)->processId = a.Id();
        reinterpret_cast<DEV_REQUEST*>(memory)->portWidth = 1;
        // With this offset the port request is refused inside the block and writes to no port,
        // while the control call itself still succeeds. The same holds for operations class A does
        // not support: their refusal is in the block's status, which is not checked here.
        reinterpret_cast<DEV_REQUEST*>(memory)->portOffset = kFirstLength;   // one past: refused
        EXPECT_EQ(a.App().Control(a.Handle(), c.code, memory, 512, memory, 512), STATUS_SUCCESS);
        EXPECT_EQ(memory[512], 0xCC);
    }
    EXPECT_EQ(ClassAObjects(), 0u) << "the close at the end freed what the open made";
}

// The row name becomes the suffix of the test name, so it must be unique and use only characters
// the test framework accepts.
INSTANTIATE_TEST_SUITE_P(Dialects, ClassADevice, ::testing::ValuesIn(kDevices),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// Reset.

TEST_F(ClassADeviceTest, Model6ResetWithAStuckConverterGives20160AndChangesNothing)
{
    BootA(kModelQ);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    // The pointer is kept across both resets, because a reset initialises the object in place and
    // does not allocate a new one.
    PBOARD_A_CONTEXT board = Ext()->boardA;
    board->aiStopTimes = 5;                 // a setting the reset would put back
    ModelA().SetStuck(hw::BoardAModel::kStuckConverter);
    // Set by hand to show two things: the reset is still attempted in this state, and only a
    // successful one clears the error.
    Ext()->initError = DEVERR_POWERED_DOWN;
    EXPECT_EQ(a.Reset(), APIERR_RESET_DEVICE);
    EXPECT_EQ(Ext()->boardA, board);
    EXPECT_EQ(board->aiStopTimes, 5u);
    EXPECT_EQ(Ext()->initError, DEVERR_POWERED_DOWN);

    // Once the converter answers, the next reset works and initialises the object again.
    ModelA().SetStuck(hw::BoardAModel::kStuckNone);
    EXPECT_EQ(a.Reset(), APIERR_SUCCESS);
    // The reset put the default back over the 5 set above.
    EXPECT_EQ(board->aiStopTimes, 1000u);
    EXPECT_EQ(Ext()->initError, DEVERR_NONE);
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
}

TEST_F(ClassADeviceTest, ResetFreesTheRingsAndLeavesTheTable)
{
    BootA(kModelO);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    PBOARD_A_CONTEXT board = Ext()->boardA;
    // A ring as the AO start allocates it.
    board->aoRing = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, 16, BRDA_AO_RING_TAG));
    // The flag tells the driver that the object owns a ring to free. The test allocates with the
    // driver's tag, so the count by tag shows whether it was released.
    board->aoRingAllocated = 1;
    EXPECT_EQ(a.Reset(), APIERR_SUCCESS);
    EXPECT_EQ(board->aoRingAllocated, 0);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BRDA_AO_RING_TAG), 0u);
    EXPECT_EQ(Table(), std::vector<ULONG>{a.Id()});
    // And the last close frees a ring with the object.
    board->aiRing = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, 16, BRDA_AI_RING_TAG));
    board->aiRingAllocated = 1;
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
    // The object is gone with the close, so only the pool count can be asked, not the ring flag.
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BRDA_AI_RING_TAG), 0u);
}

TEST_F(ClassADeviceTest, OpenWithoutMemoryRegistersNobody)
{
    BootA(kModelE);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    DEV_REQUEST block{};
    block.processId = a.Id();
    kernel::FailNext(kernel::Fault::PoolAllocation);   // the object's allocation
    // The handler is called directly, so that no allocation on the way through a control request
    // can use up the armed failure.
    a.App().Run([&] { IoctlDevOpen(Ext(), &block); });
    EXPECT_EQ(block.status, APIERR_NO_MEMORY);
    // A failed open must leave no entry, or the table would name a process without an object
    // behind it.
    EXPECT_EQ(Table(), std::vector<ULONG>{});
    EXPECT_EQ(a.Open(), APIERR_SUCCESS);
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
}

TEST_F(ClassADeviceTest, OpenInitialisesTheBoardWithTheRawInterruptLevel)
{
    const Board pcCard{2001, u"BRD-168", "classa-e"};
    BootA(pcCard);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    EXPECT_EQ(ModelA().Register(25), Ext()->interruptLevel);
    // The fixed number keeps the comparison above from passing with both sides zero.
    EXPECT_EQ(ModelA().Register(25), 11u);
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
}

// A PC Card board (groups 1 and 2) cannot tell its interrupts from a neighbour's and claims
// every one while it is there; once it has left the bus it claims none, whatever its status
// reads, so that the line's other devices are served.
TEST_F(ClassADeviceTest, APcCardBoardClaimsEveryInterruptUntilASurpriseRemoval)
{
    for (const Board& pcCard : {Board{1000, u"BRD-170", "classa-p"}, Board{2001, u"BRD-168", "classa-e"}}) {
        if (pcCard.model != 1000) {   // a host of its own: the removed board keeps its line until the host goes
            // The assignment below builds the new host before it destroys the old one, so the old
            // one has to be shut down first.
            host_->Shutdown();
            host::HostOptions options;
            options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
            host_ = std::make_unique<host::Host>(options);
        }
        const size_t device = BootA(pcCard);
        PDEVICE_EXTENSION ext = Ext(device);
        Client a;
        ASSERT_EQ(a.Connect(device), STATUS_SUCCESS);
        ASSERT_EQ(a.Open(), APIERR_SUCCESS);
        ASSERT_NE(ext->interruptObject, nullptr);
        // Runs the interrupt service under the interrupt's spin lock, as a real interrupt would,
        // and passes on whether it claimed the interrupt.
        const auto serve = [&] {
            return KeSynchronizeExecution(ext->interruptObject, [](PVOID context) { return IsrServeClassA(static_cast<PDEVICE_EXTENSION>(context)); }, ext);
        };
        EXPECT_EQ(BrdAGetModelGroup(ext->boardA), pcCard.model == 1000 ? 1 : 2);
        EXPECT_TRUE(serve()) << pcCard.model << ": nothing pending, claimed all the same";
        ASSERT_EQ(host_->SurpriseRemove(device), STATUS_SUCCESS);
        ASSERT_NE(ext->boardA, nullptr) << "the caller still holds the object";
        // The removal may already have disconnected the interrupt. Without an interrupt object
        // there is nothing to synchronise with, so the service function is then called directly.
        if (ext->interruptObject != nullptr) EXPECT_FALSE(serve()) << pcCard.model;
        else EXPECT_FALSE(IsrServeClassA(ext)) << pcCard.model;
        // The caller's handle goes with it; the host's end removes the device.
    }
}

// ---------------------------------------------------------------------------------------
// Port I/O.

TEST_F(ClassADeviceTest, PortIoServesOnlyOneByteInsideTheFirstRange)
{
    BootA(kModelE);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    ModelA().SetDigitalInputs(0x5);
    hw::IoSpace::Instance().EnableLog(true);
    // The last valid offset, the first one past the range, and two huge values. Added to the base
    // in 32 bits, 0xFFFFFFFF would wrap to the port just below it, so the offset itself has to be
    // checked, not the sum.
    const ULONG offsets[] = {3, kFirstLength - 1, kFirstLength, 0x7FFFFFFF, 0xFFFFFFFF};
    for (ULONG width : {1u, 2u, 4u}) {
        for (ULONG range : {0u, 1u}) {
            for (ULONG offset : offsets) {
                for (USHORT setGet : {USHORT(0), USHORT(1)}) {
                    SCOPED_TRACE(testing::Message() << "width " << width << " range " << range << " offset " << offset
                                                    << (setGet ? " read" : " write"));
                    // Empties the log, so that the entries taken after the request belong to it
                    // alone.
                    hw::IoSpace::Instance().TakeLog();
                    DEV_REQUEST io{};
                    io.portWidth = width;
                    io.portRange = range;
                    io.portOffset = offset;
                    io.setGet = setGet;
                    io.portValue = 0xABCDEF01;
                    const DEV_REQUEST answer = a.Dev(IOCTL_DEV_PORT_IO, io);
                    const auto log = hw::IoSpace::Instance().TakeLog();
                    const bool inside = offset < kFirstLength;
                    // The width is looked at before the offset: two or four bytes answer success
                    // without a port access or a changed value, even at an offset that one byte
                    // would be refused for.
                    if (width != 1) {
                        EXPECT_EQ(answer.status, APIERR_SUCCESS);
                        EXPECT_TRUE(log.empty());
                        EXPECT_EQ(answer.portValue, 0xABCDEF01u);
                    } else if (!inside) {
                        EXPECT_EQ(answer.status, APIERR_PORT_REFUSED);
                        EXPECT_TRUE(log.empty()) << "a refusal touches no port";
                        EXPECT_EQ(answer.portValue, 0xABCDEF01u);
                    } else {
                        EXPECT_EQ(answer.status, APIERR_SUCCESS);
                        ASSERT_EQ(log.size(), 1u);
                        EXPECT_EQ(log[0].port, kFirstBase + offset) << "the first range, whatever portRange says";
                        EXPECT_EQ(log[0].width, 1);
                        // Offset 3 reads the digital inputs set above. The answer is 0x5 and not
                        // 0xABCDEF05, so the read replaces the whole value, not just its low byte.
                        if (setGet == 1 && offset == 3) {
                            EXPECT_EQ(answer.portValue, 0x5u);
                        }
                        if (setGet == 0) {
                            // Only the low byte of 0xABCDEF01 reaches the port.
                            EXPECT_EQ(log[0].value, 0x01u);
                        }
                    }
                }
            }
        }
    }
    hw::IoSpace::Instance().EnableLog(false);
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
}

TEST_F(ClassADeviceTest, DemoDeviceHasNoPortsToServe)
{
    BootDemo();
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    DEV_REQUEST io{};
    io.portWidth = 1;
    io.setGet = 1;
    // One byte at offset 0 is served on a real board; the demo device has no range, so even this
    // offset is outside.
    EXPECT_EQ(a.Dev(IOCTL_DEV_PORT_IO, io).status, APIERR_PORT_REFUSED);
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty());
    hw::IoSpace::Instance().EnableLog(false);
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
}

}  // namespace
}  // namespace devreq_test
