// The analog-input request family whole, from the callers' table: every code the driver serves
// on a memory row, the port board and the demo row, from 64- and 32-bit callers, returns its
// block's bytes with the status at its place overwritten and answers only codes its row lists
// (an empty event fetch answers 0 and leaves the caller's count as sent); the device error state answers every
// code but the transfer's release; the demo row answers 20001; the memory size as each row
// reports it.

#include "AiFamilyTable.h"
#include "RequestFixture.h"

#include <cstring>

namespace {

using namespace wdm2_test;

constexpr UCHAR kFill = 0xA5;   // what the caller's block holds besides the status sentinel
constexpr ULONG kSentinel = 0x5EEDF00D;

// The requests that keep their caller waiting: their own tests send them.
bool FamilyCodePends(const AiFamilyRow& row) { return row.deviation == AiDeviation::Attach || row.deviation == AiDeviation::Wait; }

// What a request may answer: 0, a code its row lists, or the device error state (none here).
::testing::AssertionResult AnswersAsListed(const AiFamilyRow& row, ULONG status)
{
    if (status == 0 || row.codes.Has(LONG(status))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << row.constant << " answered " << LONG(status) << ", which its row does not list";
}

const IOCTL2_ROW* Listed(ULONG code)
{
    const IOCTL2_TABLE table = Dev2IoctlTable();
    for (ULONG r = 0; r < table.count; ++r)
        if (table.rows[r].code == code) return &table.rows[r];
    return nullptr;
}

// What the demo row answers to arguments its checks pass: 20001, but where a check of the
// request's own answers first (the demo row's clocks lie outside its range, a clock of 0 below
// it; a stop of an idle unit does nothing; the demo row is never reset, so no channel is set for
// a sample fetch).
ULONG DemoAnswer(ULONG code)
{
    switch (code) {
    case IOCTL2_AI_SET_SAMPLING_CLOCK: return 21140;
    case IOCTL2_AI_FUNC_131: return 22240;
    case IOCTL2_AI_STOP: return 0;
    case IOCTL2_AI_GET_SAMPLING_DATA: return 21580;
    case IOCTL2_AI_GET_SAMPLING_DATA_EX: return 21881;
    default: return 20001;
    }
}

class AiFamilyTest : public RequestTest {
protected:
    LONG LastFetchCount() const { return lastFetchCount_; }
    LONG lastFetchCount_ = 0;

    // Sends the row's block from the caller, filled but for the status sentinel: the status
    // found at its place and the bytes returned.
    ULONG Send(Caller& caller, const AiFamilyRow& row, bool is32Bit, ULONG_PTR* bytes, UCHAR fill = kFill)
    {
        const ULONG size = is32Bit ? row.bytes32 : row.bytes64;
        const ULONG at = is32Bit ? row.status32 : row.status64;
        auto* block = static_cast<UCHAR*>(caller.Process().Alloc(size));
        std::memset(block, fill, size);
        if (fill == 0 && (row.code == IOCTL2_AI_MULTI || row.code == IOCTL2_AI_MULTI_EX)) block[0] = 1;   // one channel
        std::memcpy(block + at, &kSentinel, sizeof kSentinel);
        EXPECT_EQ(caller.Process().Control(caller.Handle(), row.code, block, size, block, size, bytes), STATUS_SUCCESS);
        ULONG status;
        std::memcpy(&status, block + at, sizeof status);
        if (row.code == IOCTL2_AI_FETCH_EVENT) std::memcpy(&lastFetchCount_, block + 1024, sizeof lastFetchCount_);
        return status;
    }
};

TEST_F(AiFamilyTest, EveryCodeAnswersWithItsBytesAndOverwritesItsStatus)
{
    EXPECT_EQ(std::size(kAiFamily), 101u);
    const struct {
        const char* name;
        host::DeviceSpec entry;
        bool demo;
    } rows[] = {{"BRD-144", PcieSpec(u"BRD-144", 0x9633), false}, {"BRD-121", PortSpec(), false}, {"BRD-DEMO", DemoSpec(), true}};
    for (const auto& row : rows) {
        for (bool is32Bit : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (is32Bit ? ", 32-bit" : ", 64-bit"));
            callers_.clear();
            kernel::RegistryClear();
            const size_t i = BootAndOpen(row.entry, 1, is32Bit);
            Caller& caller = At(0);
            ASSERT_EQ(caller.Register(), 0u);
            for (const AiFamilyRow& code : kAiFamily) {
                SCOPED_TRACE(code.constant);
                const IOCTL2_ROW* listed = Listed(code.code);
                ASSERT_NE(listed, nullptr) << "every code of the family is served";
                if (FamilyCodePends(code)) continue;
                ULONG_PTR bytes = 0;
                // The demo row gets arguments its checks pass (zeros but a count of 1), so that
                // its own answer shows; the boards get arguments nothing expects.
                const ULONG status = Send(caller, code, is32Bit, &bytes, row.demo ? 0 : kFill);
                EXPECT_EQ(bytes, is32Bit ? code.bytes32 : code.bytes64);
                EXPECT_NE(status, kSentinel);
                if (row.demo) {
                    EXPECT_EQ(status, DemoAnswer(code.code));
                } else {
                    EXPECT_TRUE(AnswersAsListed(code, status));
                }
                if (code.code == IOCTL2_AI_FETCH_EVENT && !row.demo) {
                    EXPECT_EQ(status, 0u);
                    EXPECT_EQ(LastFetchCount(), LONG(0xA5A5A5A5)) << "an empty fetch leaves the count as sent";
                }
            }
            callers_.clear();
            host_->Remove(i);
        }
    }
}

// Whatever a caller puts in the block, a request answers 0 or a code its row lists: blocks of
// zeros, ones, and every byte 0x01, 0x7F or 0xFF, on the memory rows and the port board.
TEST_F(AiFamilyTest, EachCodeAnswersOnlyWhatItsRowLists)
{
    const struct {
        const char* name;
        host::DeviceSpec entry;
    } rows[] = {{"BRD-152", PcieSpec(u"BRD-152", 0x9613)}, {"BRD-135", PcieSpec(u"BRD-135", 0x9663)}, {"BRD-121", PortSpec()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        callers_.clear();
        kernel::RegistryClear();
        const size_t i = BootAndOpen(row.entry);
        Caller& caller = At(0);
        ASSERT_EQ(caller.Register(), 0u);
        for (UCHAR fill : {UCHAR(0x00), UCHAR(0x01), UCHAR(0x7F), UCHAR(0xFF)}) {
            SCOPED_TRACE(int(fill));
            for (const AiFamilyRow& code : kAiFamily) {
                if (FamilyCodePends(code) || code.code == IOCTL2_AI_FETCH_EVENT) continue;
                SCOPED_TRACE(code.constant);
                ULONG_PTR bytes = 0;
                EXPECT_TRUE(AnswersAsListed(code, Send(caller, code, false, &bytes, fill)));
            }
            // What a block of ones started is stopped, so the next fill finds the unit idle.
            ULONG_PTR bytes = 0;
            Send(caller, *AiFamilyRowOf(IOCTL2_AI_STOP), false, &bytes, 0);
        }
        callers_.clear();
        host_->Remove(i);
    }
}

// A device error state is every request's answer but the release of the transfer's buffer,
// which lets a caller's buffer go whatever state the device is in.
TEST_F(AiFamilyTest, TheErrorStateAnswersEveryCodeButTheRelease)
{
    const size_t i = BootAndOpen(PcieSpec(u"BRD-152", 0x9613));
    Caller& caller = At(0);
    ASSERT_EQ(caller.Register(), 0u);
    Commands(i);
    Ext(i)->initError = DEV2ERR_REGISTRY_WRITE;
    for (const AiFamilyRow& code : kAiFamily) {
        if (FamilyCodePends(code)) continue;
        SCOPED_TRACE(code.constant);
        ULONG_PTR bytes = 0;
        const ULONG status = Send(caller, code, false, &bytes);
        EXPECT_EQ(status, code.deviation == AiDeviation::Release ? 0u : ULONG(DEV2ERR_REGISTRY_WRITE));
    }
    Ext(i)->initError = DEV2ERR_NONE;
    EXPECT_EQ(Commands(i), std::vector<Transaction>{});   // nothing reached the board
}

// The memory size: the board memory of a memory row (BRD-135's is larger), the size last set on
// the bus-master rows.
TEST_F(AiFamilyTest, TheMemorySizeIsTheBoardsOrTheOneLastSet)
{
    const struct {
        const char* name;
        host::DeviceSpec entry;
        bool settable;
        LONG size;
    } rows[] = {{"BRD-152", PcieSpec(u"BRD-152", 0x9613), false, 134'217'728},
                {"BRD-135", PcieSpec(u"BRD-135", 0x9663), false, 536'870'912},
                {"BRD-120", PcieSpec(u"BRD-120", 0x9603), true, 0},
                {"BRD-121", PortSpec(), true, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        callers_.clear();
        kernel::RegistryClear();
        const size_t i = BootAndOpen(row.entry);
        ASSERT_EQ(At(0).Register(), 0u);
        EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_SIZE, AI_V32_REQUEST2{65536, 0xDEAD}).status, row.settable ? 0u : 20001u);
        const AI_V32_REQUEST2 got = At(0).Send(IOCTL2_AI_GET_MEMORY_SIZE, AI_V32_REQUEST2{0, 0xDEAD});
        EXPECT_EQ(got.status, 0u);
        EXPECT_EQ(got.value, row.settable ? 65536 : row.size);
        callers_.clear();
        host_->Remove(i);
    }
}

}  // namespace
