// Transfers from and to a buffer of the program:
// - on the README's example list (its first board, BRD-114, has the bus master), with the real
//   driver on virtual time: a user-buffer acquisition and a user-buffer output through the
//   library; the program's buffer holds the board's signal in order once the stop ended the
//   transfer, the board puts out the program's words in order, nothing is held afterwards and
//   the next transfer works;
// - with the scripted driver, the order the library keeps: the transfer request first, held
//   over the staged buffer until the stop, the next transfer or the Id's close; a refused
//   transfer data leaves nothing held.
#include "ScriptedDriver.h"

#include "BoardBModel.h"
#include "DeviceList.h"
#include "Hardware/Clock.h"

#include <vector>

namespace {

constexpr WORD kUserBuffer = 1;
constexpr float kClockUs = 10;

class ExampleListTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        hw::Clock::UseVirtual();
        vanq::testing::Setup setup;
        setup.devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
        setup.options.paceBoards = false;   // the board catches up only when the test says so
        vanq::testing::Restart(setup);
        board_ = dynamic_cast<hw::BoardBModel*>(vanq::testing::TheHost()->Device(0).board);
        ASSERT_NE(board_, nullptr);
        ASSERT_EQ(board_->ModelCode(), 10) << "the list's first board is BRD-114";
        ASSERT_EQ(RynInit("RYN000", &id_), 0);
    }
    void TearDown() override
    {
        if (id_ != 0) {
            EXPECT_EQ(RynExit(id_), 0);
        }
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u) << "a transfer buffer still locked";
        vanq::testing::Shutdown();
        hw::Clock::UseReal();
    }
    // `scans` sampling clocks of the board's time; its interrupts and DPCs have run on return.
    void Scans(int scans)
    {
        for (int i = 0; i < scans; ++i) {
            hw::Clock::Advance(uint64_t(kClockUs) * 1000);
            board_->Service();
        }
        hw::Clock::Advance(0);
    }
    void ConfigureInput()
    {
        ASSERT_EQ(RynSetAiTransferMode(id_, kUserBuffer), 0);
        ASSERT_EQ(RynSetAiChannels(id_, 2), 0);
        ASSERT_EQ(RynSetAiSamplingClock(id_, kClockUs), 0);
        ASSERT_EQ(RynSetAiMemoryType(id_, 1), 0);
    }

    short id_ = 0;
    hw::BoardBModel* board_ = nullptr;
};

// Channel 0's ramp in each word's low half, one sampling clock further on each word.
::testing::AssertionResult InOrder(const std::vector<LONG>& words, size_t n)
{
    for (size_t i = 1; i < n; ++i) {
        const ULONG expected = (ULONG(words[0]) + ULONG(i * kClockUs)) & 0xFFFF;
        if ((ULONG(words[i]) & 0xFFFF) != expected)
            return ::testing::AssertionFailure() << "word " << i << ": 0x" << std::hex << words[i] << ", expected low half 0x"
                                                 << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ExampleListTransfer, AUserBufferAcquisitionFillsTheProgramsBufferInOrder)
{
    ConfigureInput();
    std::vector<LONG> buffer(64, LONG(0xEEEEEEEE));
    ASSERT_EQ(RynSetAiTransferData(id_, DWORD(buffer.size()), buffer.data()), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    Scans(39);
    ASSERT_EQ(RynStopAi(id_), 0);
    EXPECT_EQ(board_->BmTransfers(1), 40u);
    EXPECT_TRUE(InOrder(buffer, 40)) << "the stop ended the transfer and brought its words";
    EXPECT_EQ(buffer[40], LONG(0)) << "nothing beyond the words the board moved";
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u) << "the stop released the buffer";
    Scans(5);
    EXPECT_EQ(board_->BmTransfers(1), 40u) << "no DMA after the stop";

    // The next transfer over another buffer works, and nothing started by itself.
    std::vector<LONG> next(16, 0);
    ASSERT_EQ(RynSetAiTransferData(id_, DWORD(next.size()), next.data()), 0);
    EXPECT_FALSE(board_->BmRunning(1));
    ASSERT_EQ(RynStartAi(id_), 0);
    Scans(20);
    ASSERT_EQ(RynStopAi(id_), 0);
    EXPECT_EQ(board_->BmTransfers(1), 40u + 21u);
    // A ring of 16 words after 21: the last lap, from word 5 on, then the head.
    std::vector<LONG> lap(next.begin() + 5, next.end());
    lap.insert(lap.end(), next.begin(), next.begin() + 5);
    EXPECT_TRUE(InOrder(lap, 16));
}

TEST_F(ExampleListTransfer, AUserBufferOutputPutsOutTheProgramsWordsInOrder)
{
    ASSERT_EQ(RynSetAoTransferMode(id_, kUserBuffer), 0);
    ASSERT_EQ(RynSetAoChannels(id_, 2), 0);
    ASSERT_EQ(RynSetAoSamplingClock(id_, kClockUs), 0);
    ASSERT_EQ(RynSetAoMemoryType(id_, 0), 0);
    std::vector<LONG> words(16);
    for (ULONG i = 0; i < words.size(); ++i) words[i] = LONG((2 * i + 2) << 16 | (2 * i + 1));
    ASSERT_EQ(RynSetAoTransferData(id_, DWORD(words.size()), words.data()), 0);
    ASSERT_EQ(RynStartAo(id_), 0);
    Scans(40);
    std::vector<uint16_t> expected(32);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint16_t(i + 1);
    EXPECT_EQ(board_->AoRecord(), expected) << "the program's 16 scans, once";
    ASSERT_EQ(RynStopAo(id_), 0);
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
}

// The Id's close ends a transfer still running; the device opens and transfers again.
TEST_F(ExampleListTransfer, TheIdsCloseEndsARunningTransfer)
{
    ConfigureInput();
    std::vector<LONG> buffer(32, 0);
    ASSERT_EQ(RynSetAiTransferData(id_, DWORD(buffer.size()), buffer.data()), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    Scans(10);
    ASSERT_EQ(RynExit(id_), 0);
    id_ = 0;
    EXPECT_FALSE(board_->BmRunning(1));
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
    const uint64_t moved = board_->BmTransfers(1);
    Scans(5);
    EXPECT_EQ(board_->BmTransfers(1), moved) << "no DMA after the close";

    ASSERT_EQ(RynInit("RYN000", &id_), 0);
    ConfigureInput();
    ASSERT_EQ(RynSetAiTransferData(id_, DWORD(buffer.size()), buffer.data()), 0);
    ASSERT_EQ(RynStartAi(id_), 0);
    Scans(3);
    ASSERT_EQ(RynStopAi(id_), 0);
    EXPECT_EQ(board_->BmTransfers(1), moved + 4);
}

// ---------------------------------------------------------------------------------------
// The order of the requests, against the scripted driver.
class TransferOrder : public scripted::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Boot(1, GetParam());
        id_ = Open();
    }
    // Codes seen since the last call.
    std::vector<ULONG> Codes()
    {
        std::vector<ULONG> codes;
        std::lock_guard lock(scripted::g_state.mutex);
        for (size_t i = seen_; i < scripted::g_state.seen.size(); ++i) codes.push_back(scripted::g_state.seen[i].code);
        seen_ = scripted::g_state.seen.size();
        return codes;
    }
    static size_t Held()
    {
        std::lock_guard lock(scripted::g_state.mutex);
        return scripted::g_state.pending.size();
    }
    // The transfer requests are held; each transfer data answers `status`.
    static void Script(ULONG status)
    {
        scripted::SetScript([status](const scripted::Request& r) {
            if (r.code == IOCTL_AI_BM_TRANSFER || r.code == IOCTL_AO_BM_TRANSFER) {
                scripted::Answer a;
                a.pend = true;
                return a;
            }
            return scripted::WithStatus(r.code == IOCTL_AI_SET_TRANSFER_DATA || r.code == IOCTL_AO_SET_TRANSFER_DATA ? status : 0);
        });
    }

    short id_ = 0;
    size_t seen_ = 0;
};

TEST_P(TransferOrder, TheTransferRequestComesFirstAndIsHeldUntilTheStop)
{
    struct Direction {
        const char* name;
        LONG (*set)(short, DWORD, LONG*);
        LONG (*stop)(short);
        ULONG transfer, data, cancel, stopCode;
    };
    const Direction directions[] = {
        {"input", RynSetAiTransferData, RynStopAi, IOCTL_AI_BM_TRANSFER, IOCTL_AI_SET_TRANSFER_DATA, IOCTL_AI_BM_CANCEL, IOCTL_AI_STOP},
        {"output", RynSetAoTransferData, RynStopAo, IOCTL_AO_BM_TRANSFER, IOCTL_AO_SET_TRANSFER_DATA, IOCTL_AO_BM_CANCEL, IOCTL_AO_STOP},
    };
    for (const Direction& d : directions) {
        SCOPED_TRACE(d.name);
        Script(0);
        Codes();
        std::vector<LONG> buffer(256, 7);
        ASSERT_EQ(d.set(id_, DWORD(buffer.size()), buffer.data()), 0);
        EXPECT_EQ(Codes(), (std::vector<ULONG>{d.transfer, d.data}));
        EXPECT_EQ(Held(), 1u) << "held for the transfer";

        // The next transfer: its request is held, the earlier one ended (the scripted driver
        // leaves that to the library's cancel).
        ASSERT_EQ(d.set(id_, DWORD(buffer.size()), buffer.data()), 0);
        EXPECT_EQ(Held(), 1u);
        Codes();

        ASSERT_EQ(d.stop(id_), 0);
        const std::vector<ULONG> codes = Codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes.front(), d.stopCode);
        EXPECT_EQ(codes.back(), d.cancel) << "the stop ends the transfer";
        EXPECT_EQ(Held(), 0u);

        // A refused transfer data keeps nothing held.
        Script(21984);
        EXPECT_EQ(d.set(id_, DWORD(buffer.size()), buffer.data()), 21984);
        EXPECT_EQ(Held(), 0u);
    }
}

TEST_P(TransferOrder, TheIdsCloseEndsAHeldTransfer)
{
    Script(0);
    std::vector<LONG> buffer(64, 0);
    ASSERT_EQ(RynSetAiTransferData(id_, DWORD(buffer.size()), buffer.data()), 0);
    ASSERT_EQ(RynSetAoTransferData(id_, DWORD(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(Held(), 2u);
    EXPECT_EQ(RynExit(id_), 0);
    EXPECT_EQ(Held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TransferOrder, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Caller32" : "Caller64"; });

}  // namespace
