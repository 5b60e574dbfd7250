// Analog-output polled outputs, status, repeat count and calibration requests through the host
// on class-B board models: the value limits of the converter, the clamped and empty channel
// counts, the time-out of a unit that never finishes, the reported status bits, and the
// adjustment requests with their nonvolatile cells, failures and refused targets.
#include "DeviceRequestFixture.h"

#include "BrdB.h"
#include "UserBuffer.h"

namespace devreq_test {
namespace {

using hw::BoardBModel;

class AoOutputRequestTest : public DeviceRequestTest {
public:
    void TearDown() override
    {
        if (a_.Handle() != nullptr) a_.Disconnect();
        DeviceRequestTest::TearDown();
    }

    void Start(const Board& board)
    {
        Boot(board);
        ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    }

    // A request whose dataBuffer holds the values, in the process's own memory.
    AO_REQUEST Ao(ULONG code, AO_REQUEST in, std::vector<ULONG> values = {})
    {
        auto* block = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
        if (!values.empty()) {
            auto* data = static_cast<ULONG*>(a_.App().Alloc(values.size() * sizeof(ULONG)));
            std::copy(values.begin(), values.end(), data);
            in.dataBuffer = reinterpret_cast<CALLER_ADDRESS>(data);
        }
        *block = in;
        EXPECT_EQ(a_.App().Control(a_.Handle(), code, block, sizeof *block, block, sizeof *block), STATUS_SUCCESS);
        return *block;
    }
    static AO_REQUEST On(USHORT channel = 0, USHORT setGet = 0)
    {
        AO_REQUEST r{};
        r.channel = r.channelCount = channel;
        r.setGet = setGet;
        r.status = 0xFFFFFFFF;
        return r;
    }
    static AO_REQUEST Adjust(USHORT setGet, USHORT channel, USHORT range, USHORT item, USHORT value = 0)
    {
        AO_REQUEST r = On(channel, setGet);
        r.rangeCode = range;
        r.adjustItem = item;
        r.adjustValue = value;
        return r;
    }
    PBOARD_B_CONTEXT Object() { return Ext()->boardB; }

    Client a_;
};

TEST_F(AoOutputRequestTest, SingleOutputStaysWithinTheConverter)
{
    Start(kModel38);   // one 12-bit channel
    EXPECT_EQ(Ao(IOCTL_AO_SINGLE, On(0), {4096}).status, 23002u);
    EXPECT_EQ(Ao(IOCTL_AO_SINGLE, On(0), {4095}).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().AoOutput(0), 4095);
    EXPECT_EQ(Ao(IOCTL_AO_SINGLE, On(1), {1}).status, 23000u);
    AO_REQUEST unreadable = On(0);
    unreadable.dataBuffer = 0x10;
    EXPECT_EQ(Ao(IOCTL_AO_SINGLE, unreadable).status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(Model().AoOutput(0), 4095);
}

TEST_F(AoOutputRequestTest, MultiOutputClampsTheCountAndChecksEveryValueFirst)
{
    Start(kModel505);   // four 16-bit channels
    std::vector<ULONG> values(20);
    for (ULONG i = 0; i < values.size(); ++i) values[i] = 100 + i;
    const AO_REQUEST clamped = Ao(IOCTL_AO_MULTI, On(20), values);
    EXPECT_EQ(clamped.status, 23021u);
    EXPECT_EQ(clamped.channelCount, 4);
    for (USHORT ch = 0; ch < 4; ++ch) EXPECT_EQ(Model().AoOutput(ch), 100 + ch);
    const uint64_t outputs = Model().AoOutputs();

    values[3] = 70000;
    EXPECT_EQ(Ao(IOCTL_AO_MULTI, On(4), values).status, 23023u);
    EXPECT_EQ(Model().AoOutputs(), outputs) << "nothing goes out";
    EXPECT_EQ(Ao(IOCTL_AO_MULTI, On(0), values).status, 23021u);
    EXPECT_EQ(Model().AoOutputs(), outputs) << "no channel, nothing out";

    // A unit that never finishes: the time-out code.
    values[3] = 3;
    Model().SetStuckBusy(BoardBModel::Ao, BoardBModel::kBusy);
    EXPECT_EQ(Ao(IOCTL_AO_MULTI, On(4), values).status, 23020u);
}

TEST_F(AoOutputRequestTest, StatusShowsOnlyTheReportedBitsAndItsResetClearsTheErrors)
{
    Start(kModel10);
    Object()->ao.aoStatus = 0xFFFFFFFE;
    EXPECT_EQ(Ao(IOCTL_AO_GET_STATUS, On()).statusWord, 0xF00FEu);
    EXPECT_EQ(Ao(IOCTL_AO_RESET_STATUS, On()).status, APIERR_SUCCESS);
    EXPECT_EQ(Object()->ao.aoStatus, 0xFFFFFFFEu & ~0xE0000u);
    Object()->ao.aoRepeatCount = 2;
    Object()->ao.aoRepeatCountBase = 5;
    EXPECT_EQ(Ao(IOCTL_AO_GET_REPEAT_COUNT, On()).repeatCount, 7u);
    Object()->ao.aoStatus = BRDB_AO_RUNNING;
    EXPECT_EQ(Ao(IOCTL_AO_RESET_STATUS, On()).status, APIERR_BUSY);
    EXPECT_EQ(Ao(IOCTL_AO_GET_STATUS, On()).statusWord, 1u);
    Object()->ao.aoStatus = 0;
}

TEST_F(AoOutputRequestTest, AdjustmentSetsRegisterCacheAndCurrentBankPair)
{
    Start(kModel10);
    EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, 1, 53, 0, 0x21)).status, APIERR_SUCCESS);
    EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, 1, 53, 1, 128)).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Adjustment(BoardBModel::Ao, 27), 128);
    EXPECT_EQ(BrdBGetAoAdjustment(Object(), 1, 53, 1), 128);
    EXPECT_EQ(Model().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 16 + 10), 0x8021);
    EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(1, 1, 53, 1)).adjustValue, 128);
    EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(1, 1, 53, 0)).adjustValue, 0x21);

    // The factory bank: a write of offset and gain, then its reads.
    EXPECT_EQ(Ao(IOCTL_AO_DEFAULT_ADJUSTMENT, Adjust(0, 0, 2, 5, 6)).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Factory, 8), 0x0605);
    EXPECT_EQ(Ao(IOCTL_AO_DEFAULT_ADJUSTMENT, Adjust(1, 0, 2, 0)).adjustValue, 5);
    EXPECT_EQ(Ao(IOCTL_AO_DEFAULT_ADJUSTMENT, Adjust(1, 0, 2, 1)).adjustValue, 6);
}

// A cell holds the offset and gain of its channel and range. Setting one keeps the other as the
// cell stores it: the cache holds only the first range of each channel from the start, and a
// pair built from an empty cache would write 0 over the stored item.
TEST_F(AoOutputRequestTest, SettingOneItemKeepsTheOtherItemTheCellStores)
{
    Start(kModel10);
    struct Row {
        USHORT channel, range, item, value, expected;
    };
    const Row rows[] = {
        {0, 0, 0, 0x11, 0x7f11}, {0, 0, 1, 0x66, 0x6604},     // loaded at the start
        {1, 53, 0, 0x11, 0x7f11}, {1, 53, 1, 0x66, 0x6604},   // never loaded
        {1, 50, 1, 0x00, 0x0004},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel << " range " << row.range << " item " << row.item);
        USHORT bits = 0;
        for (auto [code, b] : {std::pair{0, 0}, std::pair{50, 2}, std::pair{53, 10}})
            if (code == row.range) bits = USHORT(b);
        const auto cell = uint8_t(row.channel * 16 + bits);
        Model().SetEeprom(BoardBModel::Ao, BoardBModel::Bank::Current, cell, 0x7f04);
        ASSERT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, row.channel, row.range, row.item, row.value)).status, APIERR_SUCCESS);
        EXPECT_EQ(Model().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Current, cell), row.expected);
        EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(1, row.channel, row.range, USHORT(1 - row.item))).adjustValue,
                  row.item == 0 ? 0x7f : 0x04);
    }
}

// Any non-zero item names the gain: the register, the cache and the current-bank cell agree
// for every item a caller can send, and the offset stored before is kept.
TEST_F(AoOutputRequestTest, EveryNonZeroAdjustmentItemIsTheGainInRegisterCacheAndCell)
{
    Start(kModel10);
    ASSERT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, 1, 53, 0, 0x21)).status, APIERR_SUCCESS);
    ASSERT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, 1, 53, 1, 0x80)).status, APIERR_SUCCESS);
    struct Case {
        USHORT item;
        USHORT value;
        USHORT offset, gain;   // expected afterwards
    };
    const Case cases[] = {{2, 0x55, 0x21, 0x55}, {0xFFFF, 0x66, 0x21, 0x66}, {0, 0x22, 0x22, 0x66}, {1, 0x81, 0x22, 0x81}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, 1, 53, c.item, c.value)).status, APIERR_SUCCESS);
        EXPECT_EQ(Model().Adjustment(BoardBModel::Ao, 26), c.offset) << "offset register";
        EXPECT_EQ(Model().Adjustment(BoardBModel::Ao, 27), c.gain) << "gain register";
        EXPECT_EQ(BrdBGetAoAdjustment(Object(), 0, 53, 1), c.offset);
        EXPECT_EQ(BrdBGetAoAdjustment(Object(), 1, 53, 1), c.gain);
        EXPECT_EQ(Model().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 16 + 10), (c.gain << 8) | c.offset);
        EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(1, 1, 53, c.item)).adjustValue, c.item == 0 ? c.offset : c.gain);
    }
}

TEST_F(AoOutputRequestTest, AdjustmentTargetsOutsideTheStoreAndMemoryFailuresGetTheirCodes)
{
    Start(kModel10);
    const uint16_t cell = Model().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 2 * 16);
    struct Case {
        ULONG code;
        USHORT setGet, channel, range;
        ULONG status;
    };
    const Case refused[] = {
        {IOCTL_AO_ADJUSTMENT, 0, 2, 0, 23720},          {IOCTL_AO_ADJUSTMENT, 1, 2, 0, 23730},
        {IOCTL_AO_ADJUSTMENT, 0, 0xFFFF, 0, 23720},     {IOCTL_AO_ADJUSTMENT, 0, 0, 4, 23720},
        {IOCTL_AO_ADJUSTMENT, 0, 0, 0xFFFF, 23720},     {IOCTL_AO_DEFAULT_ADJUSTMENT, 1, 2, 0, 23740},
        {IOCTL_AO_DEFAULT_ADJUSTMENT, 0, 16, 0, 23743}, {IOCTL_AO_DEFAULT_ADJUSTMENT, 0, 0, 200, 23743},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Ao(c.code, Adjust(c.setGet, c.channel, c.range, 0, 0x77)).status, c.status)
            << std::hex << c.code << std::dec << " channel " << c.channel << " range " << c.range;
    }
    EXPECT_EQ(Model().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 2 * 16), cell) << "no cell written";

    Model().SetStuckBusy(BoardBModel::Ao, BoardBModel::kEepromBusy);
    EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(0, 0, 0, 0, 1)).status, 23720u);
    EXPECT_EQ(Ao(IOCTL_AO_ADJUSTMENT, Adjust(1, 0, 0, 0)).status, 23730u);
    EXPECT_EQ(Ao(IOCTL_AO_DEFAULT_ADJUSTMENT, Adjust(1, 0, 0, 0)).status, 23740u);
    EXPECT_EQ(Ao(IOCTL_AO_DEFAULT_ADJUSTMENT, Adjust(0, 0, 0, 0)).status, 23743u);
}

}  // namespace
}  // namespace devreq_test
