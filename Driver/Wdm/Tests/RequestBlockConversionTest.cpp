// The four family request blocks on their way from a 32-bit or a 64-bit caller to the handler
// and back: sizes returned, every field in its place, addresses sign-extended and kept, status
// copied or not, and no stale pool byte reaching the caller.
#include "DispatchHarness.h"

#include "IoctlCodes.h"

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using namespace dispatch_test;

// How a 32-bit caller's bytes are treated. A Field is copied in and out. An Address is
// sign-extended on the way in, and the caller's own value stays on the way out. A Status reaches
// the handler as 0 and is copied out only. Reserved bytes reach the handler as 0 and come back as
// sent. For a 64-bit caller these differences do not apply.
enum class Part { Field, Address, Status, Reserved };

// One field of a family block as the interface places it: offsets in the 64-bit and the 32-bit
// layout, its size in the 32-bit layout (an address is 4 bytes there, 8 in the 64-bit block) and
// how the conversion treats it. For a named field the row also carries where the driver's two
// structures put it, to be compared with the offsets written here.
struct LayoutRow {
    const char* name;
    ULONG at64;
    ULONG at32;
    ULONG bytes32;
    Part part;
    bool named;
    // Taken from the compiler through offsetof and sizeof, unlike the hand-written numbers above.
    // They are 0 in a reserved row and must not be compared there.
    size_t declared64, declared32, declaredBytes32;
};

// Block##32 pastes the name of the 32-bit structure, so AI_REQUEST also yields AI_REQUEST32. Both
// structures must therefore spell the member the same way, or the row does not compile.
#define AT(Block, name, a64, a32, bytes, part) \
    {#name, a64, a32, bytes, part, true, offsetof(Block, name), offsetof(Block##32, name), sizeof(Block##32::name)}
// Reserved bytes have no member to ask for an offset, so the row is marked unnamed and only the
// tiling and conversion tests look at it.
#define GAP(a64, a32, bytes) {"reserved", a64, a32, bytes, Part::Reserved, false, 0, 0, 0}

// The four family blocks, field by field, as the interface gives them. The status of a timer
// block is copied in like any other field (the timer handlers read the caller's value).
const std::vector<LayoutRow> kAiRows = {
    AT(AI_REQUEST, transferMode, 0, 0, 2, Part::Field),
    AT(AI_REQUEST, bmInDeviceMode, 2, 2, 2, Part::Field),
    AT(AI_REQUEST, transferSize, 4, 4, 4, Part::Field),
    AT(AI_REQUEST, transferBuffer, 8, 8, 4, Part::Address),
    AT(AI_REQUEST, transferRing, 16, 12, 2, Part::Field),
    GAP(18, 14, 2),
    AT(AI_REQUEST, attachedData, 20, 16, 4, Part::Field),
    AT(AI_REQUEST, samplingDataSize, 24, 20, 2, Part::Field),
    GAP(26, 22, 2),
    AT(AI_REQUEST, rangeLevel1, 28, 24, 4, Part::Field),
    AT(AI_REQUEST, rangeLevel2, 32, 28, 4, Part::Field),
    AT(AI_REQUEST, rangeStateTimes, 36, 32, 4, Part::Field),
    AT(AI_REQUEST, eventTransferTimes, 40, 36, 4, Part::Field),
    AT(AI_REQUEST, transferCount, 44, 40, 4, Part::Field),
    AT(AI_REQUEST, transferLap, 48, 44, 4, Part::Field),
    AT(AI_REQUEST, adjustItem, 52, 48, 2, Part::Field),
    AT(AI_REQUEST, adjustValue, 54, 50, 2, Part::Field),
    AT(AI_REQUEST, data, 56, 52, 1024, Part::Field),
    AT(AI_REQUEST, eventCount, 1080, 1076, 4, Part::Field),
    AT(AI_REQUEST, eventListKind, 1084, 1080, 2, Part::Field),
    AT(AI_REQUEST, ended, 1086, 1082, 2, Part::Field),
    AT(AI_REQUEST, status, 1088, 1084, 4, Part::Status),
    AT(AI_REQUEST, processId, 1092, 1088, 4, Part::Field),
    AT(AI_REQUEST, stopTimes, 1096, 1092, 4, Part::Field),
    AT(AI_REQUEST, samplingClockUs, 1100, 1096, 4, Part::Field),
    AT(AI_REQUEST, samplingClockNs, 1104, 1100, 4, Part::Field),
    AT(AI_REQUEST, scanClockUs, 1108, 1104, 4, Part::Field),
    AT(AI_REQUEST, scanClockNs, 1112, 1108, 4, Part::Field),
    AT(AI_REQUEST, repeatTimes, 1116, 1112, 4, Part::Field),
    AT(AI_REQUEST, level, 1120, 1116, 4, Part::Field),
    AT(AI_REQUEST, eventMask, 1124, 1120, 4, Part::Field),
    AT(AI_REQUEST, statusWord, 1128, 1124, 4, Part::Field),
    AT(AI_REQUEST, statusOp, 1132, 1128, 2, Part::Field),
    GAP(1134, 1130, 2),
    AT(AI_REQUEST, samplingTimes, 1136, 1132, 4, Part::Field),
    AT(AI_REQUEST, stopDelayTimes, 1140, 1136, 4, Part::Field),
    AT(AI_REQUEST, samplingCount, 1144, 1140, 4, Part::Field),
    AT(AI_REQUEST, repeatCount, 1148, 1144, 4, Part::Field),
    AT(AI_REQUEST, stopTriggerCount, 1152, 1148, 4, Part::Field),
    AT(AI_REQUEST, eventSamplingTimes, 1156, 1152, 4, Part::Field),
    AT(AI_REQUEST, eventBits, 1160, 1156, 4, Part::Field),
    AT(AI_REQUEST, reservedAddr0, 1164, 1160, 4, Part::Address),
    AT(AI_REQUEST, reservedAddr1, 1172, 1164, 4, Part::Address),
    AT(AI_REQUEST, memorySize, 1180, 1168, 4, Part::Field),
    AT(AI_REQUEST, dataBuffer, 1184, 1172, 4, Part::Address),
    AT(AI_REQUEST, resolution, 1192, 1176, 2, Part::Field),
    AT(AI_REQUEST, inputMethod, 1194, 1178, 2, Part::Field),
    AT(AI_REQUEST, channelCount, 1196, 1180, 2, Part::Field),
    AT(AI_REQUEST, sequencePosition, 1198, 1182, 2, Part::Field),
    AT(AI_REQUEST, channel, 1200, 1184, 2, Part::Field),
    AT(AI_REQUEST, rangeCode, 1202, 1186, 2, Part::Field),
    AT(AI_REQUEST, startTrigger, 1204, 1188, 2, Part::Field),
    AT(AI_REQUEST, stopTrigger, 1206, 1190, 2, Part::Field),
    AT(AI_REQUEST, clockType, 1208, 1192, 2, Part::Field),
    AT(AI_REQUEST, clockEdge, 1210, 1194, 2, Part::Field),
    AT(AI_REQUEST, memoryType, 1212, 1196, 2, Part::Field),
    AT(AI_REQUEST, levelDirection, 1214, 1198, 2, Part::Field),
    AT(AI_REQUEST, setGet, 1216, 1200, 2, Part::Field),
    AT(AI_REQUEST, rangeList, 1218, 1202, 512, Part::Field),
    AT(AI_REQUEST, reservedList, 1730, 1714, 512, Part::Field),
    AT(AI_REQUEST, channelEnable, 2242, 2226, 2, Part::Field),
    AT(AI_REQUEST, transferModeAux, 2244, 2228, 2, Part::Field),
    GAP(2246, 2230, 2),
};
// Each address takes 4 bytes more in the 64-bit layout, so at64 moves 4 further ahead of at32
// after every Address row. The four addresses here add up to 16, which is 2204 - 2188. The 64-bit
// dataBuffer sits at 1148, a multiple of 4 but not of 8, so a structure with natural 8-byte
// alignment would not match these rows.
const std::vector<LayoutRow> kAoRows = {
    AT(AO_REQUEST, transferMode, 0, 0, 2, Part::Field),
    GAP(2, 2, 2),
    AT(AO_REQUEST, transferSize, 4, 4, 4, Part::Field),
    AT(AO_REQUEST, transferBuffer, 8, 8, 4, Part::Address),
    AT(AO_REQUEST, attachedData, 16, 12, 4, Part::Field),
    AT(AO_REQUEST, samplingDataSize, 20, 16, 2, Part::Field),
    GAP(22, 18, 2),
    AT(AO_REQUEST, eventTransferTimes, 24, 20, 4, Part::Field),
    AT(AO_REQUEST, transferCount, 28, 24, 4, Part::Field),
    AT(AO_REQUEST, transferLap, 32, 28, 4, Part::Field),
    AT(AO_REQUEST, adjustItem, 36, 32, 2, Part::Field),
    AT(AO_REQUEST, adjustValue, 38, 34, 2, Part::Field),
    AT(AO_REQUEST, data, 40, 36, 1024, Part::Field),
    AT(AO_REQUEST, eventCount, 1064, 1060, 4, Part::Field),
    AT(AO_REQUEST, eventListKind, 1068, 1064, 2, Part::Field),
    AT(AO_REQUEST, ended, 1070, 1066, 2, Part::Field),
    AT(AO_REQUEST, status, 1072, 1068, 4, Part::Status),
    AT(AO_REQUEST, processId, 1076, 1072, 4, Part::Field),
    GAP(1080, 1076, 4),
    AT(AO_REQUEST, samplingClockUs, 1084, 1080, 4, Part::Field),
    AT(AO_REQUEST, samplingClockNs, 1088, 1084, 4, Part::Field),
    AT(AO_REQUEST, repeatTimes, 1092, 1088, 4, Part::Field),
    AT(AO_REQUEST, eventMask, 1096, 1092, 4, Part::Field),
    AT(AO_REQUEST, statusWord, 1100, 1096, 4, Part::Field),
    AT(AO_REQUEST, samplingTimes, 1104, 1100, 4, Part::Field),
    AT(AO_REQUEST, samplingCount, 1108, 1104, 4, Part::Field),
    AT(AO_REQUEST, repeatCount, 1112, 1108, 4, Part::Field),
    GAP(1116, 1112, 4),
    AT(AO_REQUEST, reservedAddr0, 1120, 1116, 4, Part::Address),
    AT(AO_REQUEST, reservedAddr1, 1128, 1120, 4, Part::Address),
    AT(AO_REQUEST, eventSamplingTimes, 1136, 1124, 4, Part::Field),
    AT(AO_REQUEST, eventBits, 1140, 1128, 4, Part::Field),
    AT(AO_REQUEST, memorySize, 1144, 1132, 4, Part::Field),
    AT(AO_REQUEST, dataBuffer, 1148, 1136, 4, Part::Address),
    AT(AO_REQUEST, resolution, 1156, 1140, 2, Part::Field),
    GAP(1158, 1142, 2),
    AT(AO_REQUEST, channelCount, 1160, 1144, 2, Part::Field),
    AT(AO_REQUEST, channel, 1162, 1146, 2, Part::Field),
    AT(AO_REQUEST, rangeCode, 1164, 1148, 2, Part::Field),
    AT(AO_REQUEST, startTrigger, 1166, 1150, 2, Part::Field),
    AT(AO_REQUEST, stopTrigger, 1168, 1152, 2, Part::Field),
    AT(AO_REQUEST, clockType, 1170, 1154, 2, Part::Field),
    AT(AO_REQUEST, clockEdge, 1172, 1156, 2, Part::Field),
    AT(AO_REQUEST, memoryType, 1174, 1158, 2, Part::Field),
    AT(AO_REQUEST, setGet, 1176, 1160, 2, Part::Field),
    AT(AO_REQUEST, rangeList, 1178, 1162, 512, Part::Field),
    AT(AO_REQUEST, reservedList, 1690, 1674, 512, Part::Field),
    AT(AO_REQUEST, retriggerMode, 2202, 2186, 2, Part::Field),
};
// The status comes first here, and presetRegData and comparisonRegData are addresses like the two
// reserved ones. The first address starts at 20 in both layouts; the second is at 28 in the 64-bit
// block and 24 in the 32-bit one.
const std::vector<LayoutRow> kCntRows = {
    AT(CNT_REQUEST, status, 0, 0, 4, Part::Status),
    GAP(4, 4, 4),
    AT(CNT_REQUEST, statusWord, 8, 8, 4, Part::Field),
    AT(CNT_REQUEST, eventMask, 12, 12, 4, Part::Field),
    GAP(16, 16, 4),
    AT(CNT_REQUEST, reservedAddr0, 20, 20, 4, Part::Address),
    AT(CNT_REQUEST, reservedAddr1, 28, 24, 4, Part::Address),
    AT(CNT_REQUEST, presetRegCount, 36, 28, 4, Part::Field),
    AT(CNT_REQUEST, presetRegData, 40, 32, 4, Part::Address),
    AT(CNT_REQUEST, comparisonRegCount, 48, 36, 4, Part::Field),
    AT(CNT_REQUEST, comparisonRegData, 52, 40, 4, Part::Address),
    AT(CNT_REQUEST, presetValue, 60, 44, 4, Part::Field),
    AT(CNT_REQUEST, countValue, 64, 48, 4, Part::Field),
    AT(CNT_REQUEST, filterValue, 68, 52, 4, Part::Field),
    AT(CNT_REQUEST, comparisonMode, 72, 56, 4, Part::Field),
    AT(CNT_REQUEST, data, 76, 60, 1024, Part::Field),
    AT(CNT_REQUEST, eventCount, 1100, 1084, 4, Part::Field),
    AT(CNT_REQUEST, setGet, 1104, 1088, 2, Part::Field),
    AT(CNT_REQUEST, channelCount, 1106, 1090, 2, Part::Field),
    AT(CNT_REQUEST, channel, 1108, 1092, 2, Part::Field),
    AT(CNT_REQUEST, regFlag, 1110, 1094, 2, Part::Field),
    AT(CNT_REQUEST, inputSignal, 1112, 1096, 2, Part::Field),
    AT(CNT_REQUEST, filterSignal, 1114, 1098, 2, Part::Field),
    AT(CNT_REQUEST, ended, 1116, 1100, 2, Part::Field),
    GAP(1118, 1102, 2),
};
// With only two addresses the layouts end 8 bytes apart, 1084 against 1076. Marking the status as
// Status would make the conversion test expect the handler to see 0 there.
const std::vector<LayoutRow> kTmRows = {
    AT(TM_REQUEST, status, 0, 0, 4, Part::Field),
    GAP(4, 4, 4),
    AT(TM_REQUEST, eventMask, 8, 8, 4, Part::Field),
    GAP(12, 12, 4),
    AT(TM_REQUEST, reservedAddr0, 16, 16, 4, Part::Address),
    AT(TM_REQUEST, reservedAddr1, 24, 20, 4, Part::Address),
    AT(TM_REQUEST, timerValue, 32, 24, 4, Part::Field),
    AT(TM_REQUEST, timerStatus, 36, 28, 4, Part::Field),
    AT(TM_REQUEST, lapCount, 40, 32, 4, Part::Field),
    AT(TM_REQUEST, waitTime, 44, 36, 4, Part::Field),
    AT(TM_REQUEST, data, 48, 40, 1024, Part::Field),
    AT(TM_REQUEST, eventCount, 1072, 1064, 4, Part::Field),
    AT(TM_REQUEST, setGet, 1076, 1068, 2, Part::Field),
    AT(TM_REQUEST, channel, 1078, 1070, 2, Part::Field),
    AT(TM_REQUEST, timerActive, 1080, 1072, 2, Part::Field),
    AT(TM_REQUEST, ended, 1082, 1074, 2, Part::Field),
};

#undef AT
#undef GAP

// What the handler saw, and what it writes back.
std::vector<UCHAR> g_seen;
// Cleared by the stale-byte test and set again in SetUp, so that one test's choice does not carry
// over to the next.
bool g_handlerWrites = true;

// Both patterns are cut to a byte and repeat after 256 positions, because 31 and 17 are odd.
// Within such a run no value occurs twice, so a field displaced by fewer than 256 bytes shows up.
// The two use different factors to tell sent bytes from replies: index 4 gives 131 when sent and
// 71 in the reply.
UCHAR SentByte(size_t i) { return static_cast<UCHAR>(i * 31 + 7); }
UCHAR ReplyByte(size_t i) { return static_cast<UCHAR>(i * 17 + 3); }

// One instance per 64-bit block type serves as the handler for callers of both kinds. It works on
// raw bytes, so gaps, addresses and the status are recorded and overwritten too, which lets the
// tests see which of them are kept from the caller.
template <typename Block>
ULONG Capture(PDEVICE_EXTENSION, Block* block)
{
    auto* bytes = reinterpret_cast<UCHAR*>(block);
    // The copy must be taken before the reply is written, since both use the same block.
    g_seen.assign(bytes, bytes + sizeof(Block));
    if (g_handlerWrites)
        for (size_t i = 0; i < sizeof(Block); ++i) bytes[i] = ReplyByte(i);
    return 0;
}

// The code, the handler row, the sizes and the field list of one family must belong together: the
// tests send code, Route installs row, and the results are checked through rows. size64 and size32
// are written by hand so that the compiler's sizes can be compared with them.
struct Family {
    const char* name;
    ULONG code;
    IoctlRow row;
    ULONG size64;
    ULONG size32;
    const std::vector<LayoutRow>* rows;
    size_t declared64, declared32;   // sizes of the driver's two structures
};
// Test names and failure messages show the block, not the bytes of its row.
void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

// Holds pointers to the row lists, not copies. The lists are defined earlier in the same file and
// so are built first.
const Family kFamilies[] = {
    {"AI", IOCTL_AI_RANGE, ioctl_row::Ai(IOCTL_AI_RANGE, Capture<AI_REQUEST>), 2248, 2232, &kAiRows,
     sizeof(AI_REQUEST), sizeof(AI_REQUEST32)},
    {"AO", IOCTL_AO_RANGE, ioctl_row::Ao(IOCTL_AO_RANGE, Capture<AO_REQUEST>), 2204, 2188, &kAoRows,
     sizeof(AO_REQUEST), sizeof(AO_REQUEST32)},
    {"CNT", IOCTL_CNT_EVENT, ioctl_row::Cnt(IOCTL_CNT_EVENT, Capture<CNT_REQUEST>), 1120, 1104, &kCntRows,
     sizeof(CNT_REQUEST), sizeof(CNT_REQUEST32)},
    {"TM", IOCTL_TM_EVENT, ioctl_row::Tm(IOCTL_TM_EVENT, Capture<TM_REQUEST>), 1084, 1076, &kTmRows,
     sizeof(TM_REQUEST), sizeof(TM_REQUEST32)},
};

// Addresses a 32-bit caller may send: half of them at or above 2 GiB.
ULONG Address32(size_t index)
{
    // Index 0 gives 0x00401000, 1 gives 0x80001231, 2 gives 0x00401020 and 3 gives 0x80001233. The
    // odd ones have the top bit set, so a conversion that zero-extended would be caught on them.
    const auto i = static_cast<ULONG>(index);
    return i % 2 ? 0x80001230u + i : 0x00401000u + 16u * i;
}

ULONG Read32(const UCHAR* at)
{
    ULONG v;
    // Copied rather than read through a cast pointer, because the bytes come from a plain byte
    // vector and the offset need not suit the wider type. In the AI block, for example, an 8-byte
    // address starts at 1164.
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
        // An empty g_seen means that no handler ran, so a request lost on the way cannot pass on
        // the bytes of an earlier one.
        g_seen.clear();
        g_handlerWrites = true;
        Route(GetParam().row);
    }

    // Sends the block from a caller of the given kind; returns the block as it came back.
    std::vector<UCHAR> Send(bool caller32, const std::vector<UCHAR>& sent, ULONG_PTR* returned)
    {
        // The process lives only for this call, which is why the result is copied into a vector
        // before returning. The same buffer serves as input and output, so the caller's original
        // bytes are there for the reserved and address fields to be compared with.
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
        // The pattern goes in first and the addresses replace it afterwards. The counter advances
        // only on address rows, so low and high addresses alternate whatever fields lie between
        // them: a block with four addresses gets two of each.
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

// The fields written out above tile both layouts: a slip in the list itself shows here.
TEST_P(RequestBlockConversion, RowsCoverBothLayoutsWithoutGaps)
{
    // next32 and next64 hold where the following row has to start. The AI transferBuffer at 8 in
    // both layouts moves them to 12 and 16, which is where transferRing is listed. An overlap or a
    // hole fails at the row after it, and a missing tail fails against the block sizes at the end.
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

TEST_P(RequestBlockConversion, DriverStructuresPlaceEveryNamedFieldWhereTheInterfaceDoes)
{
    EXPECT_EQ(GetParam().declared64, GetParam().size64);
    EXPECT_EQ(GetParam().declared32, GetParam().size32);
    for (const LayoutRow& row : *GetParam().rows) {
        // A gap row carries zeros instead of declared offsets, so comparing it would fail for no
        // reason.
        if (!row.named) continue;
        EXPECT_EQ(row.declared64, row.at64) << row.name << " (64-bit)";
        EXPECT_EQ(row.declared32, row.at32) << row.name << " (32-bit)";
        // Offsets alone would not notice a member that is too short and followed by padding, so
        // the size is compared as well.
        EXPECT_EQ(row.declaredBytes32, row.bytes32) << row.name << " size (32-bit)";
    }
}

TEST_P(RequestBlockConversion, CallerOf64BitsPassesTheWholeBlockBothWays)
{
    // The 64-bit block needs no conversion, so the pattern is left in the address fields as well;
    // the capturing handler does not follow them.
    std::vector<UCHAR> sent(GetParam().size64);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = SentByte(i);
    ULONG_PTR returned = 0;
    const std::vector<UCHAR> back = Send(false, sent, &returned);

    EXPECT_EQ(returned, GetParam().size64);
    // Status and reserved bytes are included: here the handler sees exactly what was sent, and the
    // caller gets back every byte it wrote.
    EXPECT_EQ(g_seen, sent);
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], ReplyByte(i)) << "byte " << i;
}

TEST_P(RequestBlockConversion, CallerOf32BitsHasEveryFieldConvertedInAndOut)
{
    const std::vector<UCHAR> sent = Sent32();
    ULONG_PTR returned = 0;
    const std::vector<UCHAR> back = Send(true, sent, &returned);

    EXPECT_EQ(returned, GetParam().size32);
    // This has to stop the test on failure, because the loop indexes g_seen by 64-bit offsets and
    // an empty vector would be read out of range.
    ASSERT_EQ(g_seen.size(), GetParam().size64);
    for (const LayoutRow& row : *GetParam().rows) {
        const UCHAR* seen = &g_seen[row.at64];
        const UCHAR* in = &sent[row.at32];
        const UCHAR* out = &back[row.at32];
        const std::vector<UCHAR> zeros(row.bytes32, 0);
        switch (row.part) {
        case Part::Field:
            EXPECT_EQ(std::memcmp(seen, in, row.bytes32), 0) << row.name << " in";
            // The handler filled the block by its 64-bit offsets, so the expected byte is computed
            // from at64 although it is found at at32. The timer block's timerValue comes back at
            // 24 with ReplyByte(32), which is 547 cut to 35.
            for (ULONG i = 0; i < row.bytes32; ++i) ASSERT_EQ(out[i], ReplyByte(row.at64 + i)) << row.name << " out";
            break;
        case Part::Address:
            // The step through LONG makes the widening signed: 0x80001231 becomes
            // 0xFFFFFFFF80001231, while 0x00401000 stays as it is. Going straight from ULONG to 64
            // bits would fill the upper half with zeros.
            EXPECT_EQ(Read64(seen), static_cast<ULONG64>(static_cast<LONG64>(static_cast<LONG>(Read32(in))))) << row.name;
            // The handler has overwritten the whole address with reply bytes by now, so getting
            // the sent value back shows that its version was not copied out.
            EXPECT_EQ(Read32(out), Read32(in)) << row.name << " keeps the caller's value";
            break;
        case Part::Status:
            // The caller sent pattern bytes here, so a 0 shows that they were dropped on the way
            // in.
            EXPECT_EQ(Read32(seen), 0u) << row.name << " is not copied in";
            for (ULONG i = 0; i < 4; ++i) ASSERT_EQ(out[i], ReplyByte(row.at64 + i)) << row.name << " out";
            break;
        case Part::Reserved:
            EXPECT_EQ(std::memcmp(seen, zeros.data(), row.bytes32), 0) << row.name << " reaches the handler as 0";
            // The handler wrote reply bytes into the gap as well; the caller must see its own
            // bytes and not those.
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
        // The status is not copied in and the handler leaves it alone, so 0 is the only value that
        // does not come from old pool contents. The timer block has no Status row; its status is
        // checked below as a field and returns as sent.
        if (row.part == Part::Status) {
            EXPECT_EQ(Read32(&back[row.at32]), 0u) << row.name;
        } else if (row.part == Part::Field) {
            // An untouched field makes the full round trip through the 64-bit block, so the sent
            // bytes have to return. Addresses and gaps are left to the conversion test above.
            EXPECT_EQ(std::memcmp(&back[row.at32], &sent[row.at32], row.bytes32), 0) << row.name;
        }
    }
}

// The family name becomes the last part of the test name, such as AI or CNT. It must be unique and
// made of letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(FamilyBlocks, RequestBlockConversion, ::testing::ValuesIn(kFamilies),
                         [](const auto& p) { return std::string(p.param.name); });

// The caller's sample buffer of a 32-bit AI block, by name: below 2 GiB it arrives unchanged,
// at or above it sign-extended (which the address check refuses), and it comes back as sent.
class AiBlockByName : public HostedDemo {};

TEST_F(AiBlockByName, DataBufferAboveTwoGigabytesArrivesSignExtendedAndComesBackUnchanged)
{
    // Static, so that the lambda can use it without a capture; it still converts to a plain
    // function pointer that way.
    static AI_REQUEST seen;
    Route(ioctl_row::Ai(IOCTL_AI_SINGLE, [](PDEVICE_EXTENSION, AI_REQUEST* block) -> ULONG {
        // Taken before the two writes below, so seen holds the block as it arrived.
        seen = *block;
        block->status = 21423;
        block->dataBuffer = 0x1234;   // a handler's scribble must not reach the caller's address field
        return 0;
    }));
    host::UserProcess app(true);
    kernel::DeviceHandle handle = Open(app);
    auto* block = static_cast<AI_REQUEST32*>(app.Alloc(sizeof(AI_REQUEST32)));

    // The values lie on both sides of the sign bit: 0x7FFFFFF0 must stay as it is, 0x80000000 is
    // the first to be extended, and 0xFFFFFFFC becomes 0xFFFFFFFFFFFFFFFC.
    for (const ULONG address : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFCu}) {
        block->dataBuffer = address;
        block->channel = 5;
        ULONG_PTR returned = 0;
        ASSERT_EQ(app.Control(handle, IOCTL_AI_SINGLE, block, sizeof *block, block, sizeof *block, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, 2232u);
        const ULONG64 expected = address >= 0x80000000u ? 0xFFFFFFFF00000000ull | address : address;
        EXPECT_EQ(seen.dataBuffer, expected);
        // channel lies after the four widened addresses, at 1184 in the caller's block and 1200 in
        // the handler's, so a 5 here also confirms the 16-byte shift.
        EXPECT_EQ(seen.channel, 5);
        // The handler left 0x1234 in this field, and none of it may show here, since the caller
        // still needs its own pointer after the request.
        EXPECT_EQ(block->dataBuffer, address);
        EXPECT_EQ(block->status, 21423u);
    }
    app.Close(handle);
}

}  // namespace
