// The four family request blocks on their way from a 32-bit or a 64-bit caller to the handler
// and back: sizes returned, every field in its place, addresses sign-extended and kept, status
// copied or not, and no stale pool byte reaching the caller.
#include "DispatchHarness.h"

#include "IoctlCodes.h"

#include <cstring>
#include <ostream>
#include <string>

namespace {

using namespace dispatch_test;

enum class Part { Field, Address, Status, Reserved };

struct LayoutRow {
    ULONG at64;
    ULONG at32;
    ULONG bytes32;   // an address is 4 bytes here, 8 in the 64-bit block
    Part part;
    const char* name;
};

#define ROW_FIELD(a64, a32, type, name, ...) {a64, a32, sizeof(type __VA_ARGS__), Part::Field, #name},
#define ROW_ADDRESS(a64, a32, name) {a64, a32, 4, Part::Address, #name},
#define ROW_STATUS(a64, a32, name) {a64, a32, 4, Part::Status, #name},
#define ROW_RESERVED(a64, a32, type, name, ...) {a64, a32, sizeof(type __VA_ARGS__), Part::Reserved, #name},

const std::vector<LayoutRow> kAiRows = {VANQ_AI_REQUEST_ROWS(ROW_FIELD, ROW_ADDRESS, ROW_STATUS, ROW_RESERVED)};
const std::vector<LayoutRow> kAoRows = {VANQ_AO_REQUEST_ROWS(ROW_FIELD, ROW_ADDRESS, ROW_STATUS, ROW_RESERVED)};
const std::vector<LayoutRow> kCntRows = {VANQ_CNT_REQUEST_ROWS(ROW_FIELD, ROW_ADDRESS, ROW_STATUS, ROW_RESERVED)};
const std::vector<LayoutRow> kTmRows = {VANQ_TM_REQUEST_ROWS(ROW_FIELD, ROW_ADDRESS, ROW_STATUS, ROW_RESERVED)};

// What the handler saw, and what it writes back.
std::vector<UCHAR> g_seen;
bool g_handlerWrites = true;

UCHAR SentByte(size_t i) { return static_cast<UCHAR>(i * 31 + 7); }
UCHAR ReplyByte(size_t i) { return static_cast<UCHAR>(i * 17 + 3); }

template <typename Block>
ULONG Capture(PDEVICE_EXTENSION, Block* block)
{
    auto* bytes = reinterpret_cast<UCHAR*>(block);
    g_seen.assign(bytes, bytes + sizeof(Block));
    if (g_handlerWrites)
        for (size_t i = 0; i < sizeof(Block); ++i) bytes[i] = ReplyByte(i);
    return 0;
}

struct Family {
    const char* name;
    ULONG code;
    IoctlRow row;
    ULONG size64;
    ULONG size32;
    const std::vector<LayoutRow>* rows;
};
// Test names and failure messages show the block, not the bytes of its row.
void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

const Family kFamilies[] = {
    {"AI", IOCTL_AI_RANGE, ioctl_row::Ai(IOCTL_AI_RANGE, Capture<AI_REQUEST>), 2248, 2232, &kAiRows},
    {"AO", IOCTL_AO_RANGE, ioctl_row::Ao(IOCTL_AO_RANGE, Capture<AO_REQUEST>), 2204, 2188, &kAoRows},
    {"CNT", IOCTL_CNT_EVENT, ioctl_row::Cnt(IOCTL_CNT_EVENT, Capture<CNT_REQUEST>), 1120, 1104, &kCntRows},
    {"TM", IOCTL_TM_EVENT, ioctl_row::Tm(IOCTL_TM_EVENT, Capture<TM_REQUEST>), 1084, 1076, &kTmRows},
};

// Addresses a 32-bit caller may send: half of them at or above 2 GiB.
ULONG Address32(size_t index)
{
    const auto i = static_cast<ULONG>(index);
    return i % 2 ? 0x80001230u + i : 0x00401000u + 16u * i;
}

ULONG Read32(const UCHAR* at)
{
    ULONG v;
    std::memcpy(&v, at, 4);
    return v;
}

ULONG64 Read64(const UCHAR* at)
{
    ULONG64 v;
    std::memcpy(&v, at, 8);
    return v;
}

class RequestBlockConversion : public HostedDemo, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        g_seen.clear();
        g_handlerWrites = true;
        Route(GetParam().row);
    }

    // Sends the block from a caller of the given kind; returns the block as it came back.
    std::vector<UCHAR> Send(bool caller32, const std::vector<UCHAR>& sent, ULONG_PTR* returned)
    {
        host::UserProcess app(caller32);
        kernel::DeviceHandle handle = Open(app);
        auto* buffer = static_cast<UCHAR*>(app.Alloc(sent.size()));
        std::memcpy(buffer, sent.data(), sent.size());
        const auto size = static_cast<ULONG>(sent.size());
        EXPECT_EQ(app.Control(handle, GetParam().code, buffer, size, buffer, size, returned), STATUS_SUCCESS);
        std::vector<UCHAR> back(buffer, buffer + sent.size());
        app.Close(handle);
        return back;
    }

    // A 32-bit block with a distinct value in every byte and plausible addresses.
    std::vector<UCHAR> Sent32() const
    {
        std::vector<UCHAR> sent(GetParam().size32);
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = SentByte(i);
        size_t addresses = 0;
        for (const LayoutRow& row : *GetParam().rows) {
            if (row.part != Part::Address) continue;
            const ULONG address = Address32(addresses++);
            std::memcpy(&sent[row.at32], &address, 4);
        }
        return sent;
    }
};

TEST_P(RequestBlockConversion, RowsCoverBothLayoutsWithoutGaps)
{
    ULONG next32 = 0, next64 = 0;
    for (const LayoutRow& row : *GetParam().rows) {
        EXPECT_EQ(row.at32, next32) << row.name;
        EXPECT_EQ(row.at64, next64) << row.name;
        next32 = row.at32 + row.bytes32;
        next64 = row.at64 + (row.part == Part::Address ? 8 : row.bytes32);
    }
    EXPECT_EQ(next32, GetParam().size32);
    EXPECT_EQ(next64, GetParam().size64);
}

TEST_P(RequestBlockConversion, CallerOf64BitsPassesTheWholeBlockBothWays)
{
    std::vector<UCHAR> sent(GetParam().size64);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = SentByte(i);
    ULONG_PTR returned = 0;
    const std::vector<UCHAR> back = Send(false, sent, &returned);

    EXPECT_EQ(returned, GetParam().size64);
    EXPECT_EQ(g_seen, sent);
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], ReplyByte(i)) << "byte " << i;
}

TEST_P(RequestBlockConversion, CallerOf32BitsHasEveryFieldConvertedInAndOut)
{
    const std::vector<UCHAR> sent = Sent32();
    ULONG_PTR returned = 0;
    const std::vector<UCHAR> back = Send(true, sent, &returned);

    EXPECT_EQ(returned, GetParam().size32);
    ASSERT_EQ(g_seen.size(), GetParam().size64);
    for (const LayoutRow& row : *GetParam().rows) {
        const UCHAR* seen = &g_seen[row.at64];
        const UCHAR* in = &sent[row.at32];
        const UCHAR* out = &back[row.at32];
        const std::vector<UCHAR> zeros(row.bytes32, 0);
        switch (row.part) {
        case Part::Field:
            EXPECT_EQ(std::memcmp(seen, in, row.bytes32), 0) << row.name << " in";
            for (ULONG i = 0; i < row.bytes32; ++i) ASSERT_EQ(out[i], ReplyByte(row.at64 + i)) << row.name << " out";
            break;
        case Part::Address:
            EXPECT_EQ(Read64(seen), static_cast<ULONG64>(static_cast<LONG64>(static_cast<LONG>(Read32(in))))) << row.name;
            EXPECT_EQ(Read32(out), Read32(in)) << row.name << " keeps the caller's value";
            break;
        case Part::Status:
            EXPECT_EQ(Read32(seen), 0u) << row.name << " is not copied in";
            for (ULONG i = 0; i < 4; ++i) ASSERT_EQ(out[i], ReplyByte(row.at64 + i)) << row.name << " out";
            break;
        case Part::Reserved:
            EXPECT_EQ(std::memcmp(seen, zeros.data(), row.bytes32), 0) << row.name << " reaches the handler as 0";
            EXPECT_EQ(std::memcmp(out, in, row.bytes32), 0) << row.name << " comes back as sent";
            break;
        }
    }
}

TEST_P(RequestBlockConversion, CallerOf32BitsNeverGetsStalePoolBytes)
{
    g_handlerWrites = false;   // a handler that writes nothing, not even the status
    const std::vector<UCHAR> sent = Sent32();
    ULONG_PTR returned = 0;
    const std::vector<UCHAR> back = Send(true, sent, &returned);

    for (const LayoutRow& row : *GetParam().rows) {
        if (row.part == Part::Status) {
            EXPECT_EQ(Read32(&back[row.at32]), 0u) << row.name;
        } else if (row.part == Part::Field) {
            EXPECT_EQ(std::memcmp(&back[row.at32], &sent[row.at32], row.bytes32), 0) << row.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FamilyBlocks, RequestBlockConversion, ::testing::ValuesIn(kFamilies),
                         [](const auto& p) { return std::string(p.param.name); });

// The caller's sample buffer of a 32-bit AI block, by name: below 2 GiB it arrives unchanged,
// at or above it sign-extended (which the address check refuses), and it comes back as sent.
class AiBlockByName : public HostedDemo {};

TEST_F(AiBlockByName, DataBufferAboveTwoGigabytesArrivesSignExtendedAndComesBackUnchanged)
{
    static AI_REQUEST seen;
    Route(ioctl_row::Ai(IOCTL_AI_SINGLE, [](PDEVICE_EXTENSION, AI_REQUEST* block) -> ULONG {
        seen = *block;
        block->status = 21423;
        block->dataBuffer = 0x1234;   // a handler's scribble must not reach the caller's address field
        return 0;
    }));
    host::UserProcess app(true);
    kernel::DeviceHandle handle = Open(app);
    auto* block = static_cast<AI_REQUEST32*>(app.Alloc(sizeof(AI_REQUEST32)));

    for (const ULONG address : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFCu}) {
        block->dataBuffer = address;
        block->channel = 5;
        ULONG_PTR returned = 0;
        ASSERT_EQ(app.Control(handle, IOCTL_AI_SINGLE, block, sizeof *block, block, sizeof *block, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, 2232u);
        const ULONG64 expected = address >= 0x80000000u ? 0xFFFFFFFF00000000ull | address : address;
        EXPECT_EQ(seen.dataBuffer, expected);
        EXPECT_EQ(seen.channel, 5);
        EXPECT_EQ(block->dataBuffer, address);
        EXPECT_EQ(block->status, 21423u);
    }
    app.Close(handle);
}

}  // namespace
