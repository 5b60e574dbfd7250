// The device-control switch: every device-level code refuses short and empty buffers before
// its handler runs and takes oversized ones, for 64- and 32-bit callers; an unlisted code
// succeeds with no bytes; the eight shorter 32-bit blocks reach a handler as 64-bit blocks
// (pointers zero-extended, also above 2 GB) and go back at their 32-bit size; requests of a
// handle kept across surprise removal, and requests before START, are answered without the
// interrupt or the board.

#include "AiFamilyTable.h"
#include "RequestFixture.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using namespace wdm2_test;

// Every device-level code with its block's bytes, as the callers' side knows them (not read
// from the driver's table).
struct CodeSize {
    ULONG code;
    ULONG bytes;
};
constexpr CodeSize kDeviceLevelSizes[] = {
    {0x222000, 8},  {0x222004, 8},  {0x222008, 4},  {0x22200C, 16}, {0x222010, 16}, {0x222014, 8},   {0x222018, 8},
    {0x22201C, 8},  {0x222020, 8},  {0x2220C8, 8},  {0x2220CC, 8},  {0x2220D0, 12}, {0x2220D4, 8},   {0x2220D8, 8},
    {0x2220DC, 12}, {0x2220E0, 12}, {0x2220E4, 12}, {0x2220E8, 16}, {0x2220EC, 12}, {0x2220F0, 12},  {0x2220F4, 16},
    {0x2220FC, 16}, {0x222128, 8},  {0x22212C, 8},  {0x222130, 3080},
};
// The analog-output codes, from the family's table (the direct transfer carries no block).
constexpr CodeSize kAoSizes[] = {
    {0x222114, 16}, {0x222118, 16}, {0x22211C, 16},   {0x222120, 16},   {0x2224B0, 12}, {0x2224B4, 12},
    {0x2224B8, 1032}, {0x2224BC, 1032}, {0x2224C0, 8}, {0x2224C4, 8},  {0x2224C8, 8},  {0x2224CC, 8},
    {0x2224D0, 12}, {0x2224D4, 12}, {0x2224D8, 12},   {0x2224DC, 8},    {0x2224E0, 8},  {0x2224E4, 24},
    {0x2224E8, 8},  {0x2224EC, 8},  {0x2224F0, 8},    {0x2224F4, 8},    {0x2224F8, 8},  {0x2224FC, 8},
    {0x222500, 8},  {0x222504, 8},  {0x222508, 16},   {0x22250C, 16},   {0x222510, 8},  {0x222514, 8},
    {0x222518, 24}, {0x22251C, 24}, {0x222520, 8},    {0x222524, 8},    {0x222528, 8},  {0x22252C, 8},
    {0x222530, 8},  {0x222534, 8},  {0x222538, 8},    {0x22253C, 8},    {0x222540, 8},  {0x222544, 8},
    {0x222548, 4},  {0x22254C, 4},  {0x222550, 8},    {0x222554, 8},    {0x222558, 8},  {0x22255C, 8},
    {0x222560, 8},  {0x222564, 8},  {0x222568, 8},    {0x22256C, 8},    {0x222570, 4},  {0x222574, 4},
    {0x22257C, 4},  {0x222580, 2056}, {0x222584, 12}, {0x222588, 12},   {0x22E579, 0},
};
static_assert(sizeof kAoSizes / sizeof kAoSizes[0] == 59);
// The digital I/O codes.
constexpr CodeSize kDioSizes[] = {
    {0x2227D0, 8}, {0x2227D4, 8}, {0x2227D8, 16}, {0x2227DC, 16}, {0x2227E0, 8}, {0x2227E4, 8}, {0x2227E8, 8}, {0x2227EC, 8},
};
// The counter and timer codes (their waits and fetches are among the event codes).
constexpr CodeSize kCounterTimerSizes[] = {
    {0x222960, 8},  {0x222964, 8},  {0x222968, 8},  {0x22296C, 24}, {0x222970, 24}, {0x222974, 8},  {0x222978, 8},
    {0x22297C, 12}, {0x222980, 12}, {0x222984, 24}, {0x222988, 24}, {0x22298C, 8},  {0x222990, 8},  {0x222994, 12},
    {0x222998, 12}, {0x22299C, 12}, {0x2229A0, 12}, {0x222AF0, 12}, {0x222AF4, 12}, {0x222AF8, 16}, {0x222AFC, 8},
    {0x222B00, 8},  {0x222B04, 8},  {0x222B08, 12}, {0x222B0C, 8},  {0x222B10, 12}, {0x222B14, 12},
};

// The event codes: the analog-input event settings, and the waits and fetches of the four units.
constexpr CodeSize kEventSizes[] = {
    {0x22229C, 8}, {0x2222A0, 8}, {0x2222A4, 8}, {0x2222A8, 8}, {0x2222AC, 8},    {0x2222B0, 8},    {0x2222F0, 4},
    {0x2222F4, 2056}, {0x2222F8, 4}, {0x22257C, 4}, {0x222580, 2056}, {0x2229A4, 8}, {0x2229A8, 2060}, {0x222B18, 8},
    {0x222B1C, 2060},
};
constexpr ULONG kWaitCodes[] = {0x2222F0, 0x2222F8, 0x22257C, 0x2229A4, 0x222B18};

// The eight codes whose block is shorter for a 32-bit caller: bytes there and for 64-bit callers.
struct ConvertedSize {
    ULONG code;
    ULONG bytes32;
    ULONG bytes64;
};
constexpr ConvertedSize kConvertedSizes[] = {
    {0x2221D8, 16, 24}, {0x2222D8, 16, 24}, {0x2222DC, 532, 544}, {0x2224E4, 12, 24},
    {0x222518, 12, 24}, {0x22251C, 12, 24}, {0x22296C, 20, 24},   {0x222970, 20, 24},
};

ULONG ExpectedBytes(ULONG code)
{
    for (const CodeSize& c : kDeviceLevelSizes)
        if (c.code == code) return c.bytes;
    if (const AiFamilyRow* row = AiFamilyRowOf(code)) return row->bytes64;
    for (const CodeSize& c : kDioSizes)
        if (c.code == code) return c.bytes;
    for (const CodeSize& c : kAoSizes)
        if (c.code == code) return c.bytes;
    for (const CodeSize& c : kEventSizes)
        if (c.code == code) return c.bytes;
    for (const CodeSize& c : kCounterTimerSizes)
        if (c.code == code) return c.bytes;
    return 0;
}

TEST(Wdm2IoctlTable, EveryCodeHasTheSizesTheCallersUse)
{
    const IOCTL2_TABLE table = Dev2IoctlTable();
    for (const CodeSize& c : kDeviceLevelSizes) {
        ULONG listed = 0;
        for (ULONG r = 0; r < table.count; ++r) listed += table.rows[r].code == c.code;
        EXPECT_EQ(listed, 1u) << "device-level code " << std::hex << c.code << " once";
    }
    for (ULONG r = 0; r < table.count; ++r) {
        SCOPED_TRACE(table.rows[r].code);
        EXPECT_EQ(table.rows[r].bytes, ExpectedBytes(table.rows[r].code));
        const bool converted = std::any_of(std::begin(kConvertedSizes), std::end(kConvertedSizes),
                                           [&](const ConvertedSize& c) { return c.code == table.rows[r].code; });
        const bool direct = table.rows[r].code == 0x22E2ED || table.rows[r].code == 0x22E579;
        const bool wait = std::find(std::begin(kWaitCodes), std::end(kWaitCodes), table.rows[r].code) != std::end(kWaitCodes);
        EXPECT_EQ(table.rows[r].kind, direct ? IOCTL2_DIRECT : wait ? IOCTL2_WAIT : IOCTL2_BUFFERED);
        if (!converted) {
            EXPECT_EQ(Dev2Layout32(table.rows[r].code), nullptr) << "the same block for 32-bit callers";
        }
    }
    for (const ConvertedSize& c : kConvertedSizes) {
        SCOPED_TRACE(c.code);
        const BLOCK_LAYOUT32* layout = Dev2Layout32(c.code);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->bytes32, c.bytes32);
        EXPECT_EQ(layout->bytes64, c.bytes64);
    }
}

TEST_F(RequestTest, EveryDeviceLevelCodeChecksItsBuffersBeforeItsHandler)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit caller" : "64-bit caller");
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(PcieSpec(), 1, is32Bit);
        Caller& caller = At(0);
        hw::IoSpace::Instance().EnableLog(true);
        const IOCTL2_TABLE table = Dev2IoctlTable();
        for (ULONG r = 0; r < table.count; ++r) {
            const IOCTL2_ROW& listed = table.rows[r];
            SCOPED_TRACE(listed.code);
            if (listed.kind == IOCTL2_DIRECT) continue;   // it keeps its request: its own tests
            ULONG blockBytes = ExpectedBytes(listed.code);
            for (const ConvertedSize& c : kConvertedSizes)
                if (is32Bit && c.code == listed.code) blockBytes = c.bytes32;
            const struct {
                ULONG code;
                ULONG bytes;
            } row{listed.code, blockBytes};
            ASSERT_NE(row.bytes, 0u);
            auto* buffer = static_cast<UCHAR*>(caller.Process().Alloc(row.bytes + 16));
            struct Size {
                ULONG in, out;
                NTSTATUS status;
                ULONG_PTR bytes;
            };
            const Size sizes[] = {{row.bytes - 1, row.bytes, STATUS_BUFFER_TOO_SMALL, 0},
                                  {row.bytes, row.bytes - 1, STATUS_BUFFER_TOO_SMALL, 0},
                                  {0, 0, STATUS_BUFFER_TOO_SMALL, 0}};
            hw::IoSpace::Instance().TakeLog();
            for (const Size& size : sizes) {
                ULONG_PTR bytes = 99;
                std::memset(buffer, 0, row.bytes + 16);
                EXPECT_EQ(caller.Process().Control(caller.Handle(), row.code, buffer, size.in, buffer, size.out, &bytes),
                          size.status);
                EXPECT_EQ(bytes, size.bytes);
            }
            EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty()) << "no handler ran";
            if (listed.kind == IOCTL2_WAIT) continue;   // it may keep its request: the waits' own tests
            // Oversized: the handler runs and the block's own bytes come back.
            ULONG_PTR bytes = 0;
            std::memset(buffer, 0, row.bytes + 16);
            EXPECT_EQ(caller.Process().Control(caller.Handle(), row.code, buffer, row.bytes + 16, buffer, row.bytes + 16, &bytes),
                      STATUS_SUCCESS);
            EXPECT_EQ(bytes, row.bytes);
        }
        hw::IoSpace::Instance().EnableLog(false);
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(RequestTest, AnUnlistedCodeSucceedsWithNoBytes)
{
    BootAndOpen(PcieSpec());
    auto* buffer = At(0).Process().Alloc(64);
    ULONG_PTR bytes = 99;
    EXPECT_EQ(At(0).Process().Control(At(0).Handle(), 0x222FFC, buffer, 64, buffer, 64, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 0u);
}

// A handler for the eight converted codes until their families exist: it keeps the 64-bit
// block it got and answers in every field the caller gets back.
UCHAR g_seen[BLOCK64_MAX_BYTES];
ULONG g_seenCode;

NTSTATUS Recording(PDEVICE_EXTENSION2, PVOID block)
{
    std::memcpy(g_seen, block, sizeof g_seen);
    const BLOCK_LAYOUT32* layout = Dev2Layout32(g_seenCode);
    for (ULONG f = 0; f < layout->fieldCount; ++f) {
        const BLOCK_FIELD32& field = layout->fields[f];
        if (field.out) std::memset(static_cast<UCHAR*>(block) + field.offset64, 0x5A, field.bytes);
    }
    return STATUS_SUCCESS;
}

constexpr ULONG kConverted[] = {IOCTL2_AI_SET_TRANSFER_DATA,   IOCTL2_AI_GET_SAMPLING_DATA,   IOCTL2_AI_GET_SAMPLING_DATA_EX,
                                IOCTL2_AO_SET_TRANSFER_DATA,   IOCTL2_AO_SET_SAMPLING_DATA,   IOCTL2_AO_SET_SAMPLING_DATA_EX,
                                IOCTL2_CNT_SET_PRESET_REG,     IOCTL2_CNT_SET_COMPARISON_REG};

NTSTATUS TestDispatch(ULONG code, PVOID buffer, PULONG_PTR information, PDEVICE_EXTENSION2 ext, PIRP irp)
{
    static const IOCTL2_ROW rows[] = {
        {IOCTL2_AI_SET_TRANSFER_DATA, 24, Recording},    {IOCTL2_AI_GET_SAMPLING_DATA, 24, Recording},
        {IOCTL2_AI_GET_SAMPLING_DATA_EX, 544, Recording}, {IOCTL2_AO_SET_TRANSFER_DATA, 24, Recording},
        {IOCTL2_AO_SET_SAMPLING_DATA, 24, Recording},    {IOCTL2_AO_SET_SAMPLING_DATA_EX, 24, Recording},
        {IOCTL2_CNT_SET_PRESET_REG, 24, Recording},      {IOCTL2_CNT_SET_COMPARISON_REG, 24, Recording},
    };
    g_seenCode = code;
    return Dev2DispatchWithTable(IOCTL2_TABLE{rows, 8}, code, buffer, information, ext, irp);
}

TEST_F(RequestTest, TheEightShorterBlocksOf32BitCallersReachTheirHandlerAs64BitBlocks)
{
    const size_t i = BootAndOpen(PcieSpec(), 1, /*is32Bit=*/true);
    Ext(i)->callbacks.deviceControl = TestDispatch;
    Caller& caller = At(0);
    for (ULONG code : kConverted) {
        SCOPED_TRACE(code);
        const BLOCK_LAYOUT32& layout = *Dev2Layout32(code);
        auto* block = static_cast<UCHAR*>(caller.Process().Alloc(layout.bytes32));
        // Every byte of the 32-bit block its offset's value; the pointer a large-address one.
        for (ULONG b = 0; b < layout.bytes32; ++b) block[b] = UCHAR(b + 1);
        for (ULONG f = 0; f < layout.fieldCount; ++f) {
            if (!layout.fields[f].pointer) continue;
            const ULONG high = 0x90000010;
            std::memcpy(block + layout.fields[f].offset32, &high, 4);
        }
        ULONG_PTR bytes = 0;
        ASSERT_EQ(caller.Process().Control(caller.Handle(), code, block, layout.bytes32, block, layout.bytes32, &bytes),
                  STATUS_SUCCESS);
        EXPECT_EQ(bytes, layout.bytes32);
        for (ULONG f = 0; f < layout.fieldCount; ++f) {
            const BLOCK_FIELD32& field = layout.fields[f];
            SCOPED_TRACE(field.offset32);
            if (field.pointer) {
                ULONGLONG wide;
                std::memcpy(&wide, g_seen + field.offset64, 8);
                EXPECT_EQ(wide, 0x90000010ull) << "zero-extended";
            } else if (field.in) {
                for (ULONG b = 0; b < field.bytes; ++b) EXPECT_EQ(g_seen[field.offset64 + b], UCHAR(field.offset32 + b + 1));
            }
            if (field.out) {
                for (ULONG b = 0; b < field.bytes; ++b) EXPECT_EQ(block[field.offset32 + b], 0x5A) << "copied back";
            }
        }
    }
    const BLOCK_LAYOUT32& preset = *Dev2Layout32(IOCTL2_CNT_SET_PRESET_REG);
    EXPECT_EQ(preset.bytes32, 20u);
    EXPECT_EQ(preset.fields[preset.fieldCount - 1].offset32, 16) << "status at 16";
}

// After a surprise removal nothing touches the board (its ports or windows may belong to
// another board already): every request of a handle kept open answers the error state, and
// neither the requests, the last close nor the removal read or write a register.
TEST_F(RequestTest, AHandleKeptAcrossSurpriseRemovalIsAnsweredWithoutTheInterruptOrTheBoard)
{
    for (bool pcie : {true, false}) {
        SCOPED_TRACE(pcie ? "PCI Express" : "BRD-121");
        kernel::RegistryClear();
        callers_.clear();
        host::DeviceSpec deviceEntry = pcie ? PcieSpec() : PortSpec();
        WithInterrupt(deviceEntry);
        const size_t i = BootAndOpen(deviceEntry, 2);
        ASSERT_EQ(At(0).Register(), 0u);
        Block(i, [](hw::CommandBlock& b) {
            b.HoldBusy(true);   // a departed board reads all ones: busy for ever
            return 0;
        });
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
        ASSERT_EQ(host_->SurpriseRemove(i), STATUS_SUCCESS);
        EXPECT_EQ(Ext(i)->interruptEnabled, 0);
        EXPECT_EQ(At(0).Send(IOCTL2_DEV_GET_REVISION_INFO, REVISION_REQUEST2{}).status, DEV2ERR_NO_RESOURCES);
        EXPECT_EQ(At(0).Send(IOCTL2_DEV_READ_WORD, REGISTER_REQUEST2{0x40, 0, 9}).status, DEV2ERR_NO_RESOURCES);
        EXPECT_EQ(At(0).Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{104, 0, 9}).status, DEV2ERR_NO_RESOURCES);
        EXPECT_EQ(At(1).Register(), DEV2ERR_NO_RESOURCES) << "no reset of a departed board";
        EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, DEV2ERR_NO_RESOURCES);
        EXPECT_EQ(At(0).Release(), 0u);
        EXPECT_EQ(At(0).Close(), STATUS_SUCCESS);
        EXPECT_EQ(At(1).Close(), STATUS_SUCCESS);
        EXPECT_EQ(host_->Remove(i), STATUS_SUCCESS);
        EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty()) << "nothing read or written after the surprise removal";
        hw::IoSpace::Instance().EnableLog(false);
        const auto held = kernel::OutstandingIoResources();
        EXPECT_EQ(held.mappings + held.adapters + held.commonBuffers, 0u) << "released without the board";
        callers_.clear();
    }
}

TEST_F(RequestTest, RequestsBeforeStartAnswerNoResources)
{
    auto added = AddOnly(PcieSpec());
    ASSERT_NE(added->ext, nullptr);
    ASSERT_EQ(added->ext->initError, 0u);
    Caller caller;
    const auto interfaces = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
    ASSERT_EQ(interfaces.size(), 1u);
    ASSERT_EQ(caller.Open(interfaces[0]), STATUS_SUCCESS);
    EXPECT_EQ(caller.Register(), DEV2ERR_NO_RESOURCES);
    EXPECT_EQ(caller.Send(IOCTL2_DEV_READ_WORD, REGISTER_REQUEST2{0x40, 0, 9}).status, DEV2ERR_NO_RESOURCES);
    EXPECT_EQ(caller.Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u) << "nothing to reset";
    EXPECT_EQ(caller.Close(), STATUS_SUCCESS);
    RemoveAdded(*added);
}

// A handle opened before the first START may hold `lock` while the START runs: the lock is
// the one AddDevice initialised, not initialised again under the holder, and the handle's
// requests are served once the device has started.
TEST_F(RequestTest, AHandleOpenedBeforeTheFirstStartKeepsItsLockAndIsServedAfterIt)
{
    auto added = AddOnly(DemoSpec());
    ASSERT_NE(added->ext, nullptr);
    Caller caller;
    const auto interfaces = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
    ASSERT_EQ(interfaces.size(), 1u);
    ASSERT_EQ(caller.Open(interfaces[0]), STATUS_SUCCESS);
    EXPECT_EQ(caller.Register(), DEV2ERR_NO_RESOURCES) << "not started yet";
    // As a request of that handle inside its locked section when START comes.
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&added->ext->lock);
    std::thread start([&] { EXPECT_EQ(kernel::SendPnp(added->pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS); });
    start.join();
    KeReleaseSpinLock(&added->ext->lock, irql);   // still its holder's to release
    EXPECT_EQ(added->ext->pnpState, PNP2_STARTED);
    EXPECT_EQ(caller.Register(), 0u) << "served after START";
    EXPECT_EQ(caller.Release(), 0u);
    EXPECT_EQ(caller.Close(), STATUS_SUCCESS);
    RemoveAdded(*added);
}

}  // namespace
