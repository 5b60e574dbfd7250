// The request dispatch: create and close, codes without a handler, every code of the table with
// empty, short, exact and oversized buffers from both kinds of caller, the Information sizes,
// the counter module's digital-input step, the bus-master codes and the per-request pool blocks.
#include "DispatchHarness.h"

#include "IoctlCodes.h"

#include <cstring>
#include <ostream>
#include <string>

namespace {

using namespace dispatch_test;

// ---------------------------------------------------------------------------------------------
// Requests the driver serves without a handler.

class DispatchWithoutHandler : public HostedDemo {};

TEST_F(DispatchWithoutHandler, CreateAndCloseSucceed)
{
    host::UserProcess app;
    kernel::DeviceHandle handle = nullptr;
    EXPECT_EQ(app.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle), STATUS_SUCCESS);
    EXPECT_EQ(app.Close(handle), STATUS_SUCCESS);
}

// Pins the answer to a code the driver does not serve: success with Information 0, not an error.
// Callers cannot tell such a code from one that did nothing.
TEST_F(DispatchWithoutHandler, UnknownCodesAndCodesWithoutHandlerSucceedWithNoData)
{
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* buffer = static_cast<UCHAR*>(app.Alloc(4096));
    // 0x222250 and the last two are no code of the driver; the others are codes whose row names
    // no handler.
    const IoctlRows all = IoctlAllRows();
    std::vector<ULONG> codes = {0x222250, 0x22E000, 0x12345678};
    for (const IoctlRow* row = all.begin; row != all.end; ++row)
        if (!row->HasHandler()) codes.push_back(row->code);
    for (const ULONG code : codes) {
        // The pattern is checked at both ends of the buffer, so data copied back over either end
        // would show.
        std::memset(buffer, 0xC5, 4096);
        // A start value other than 0 proves that the request itself set the count to 0.
        ULONG_PTR returned = 99;
        EXPECT_EQ(app.Control(handle, code, buffer, 4096, buffer, 4096, &returned), STATUS_SUCCESS) << std::hex << code;
        EXPECT_EQ(returned, 0u) << std::hex << code;
        EXPECT_EQ(buffer[0], 0xC5);
        EXPECT_EQ(buffer[4095], 0xC5);
    }
    app.Close(handle);
}

// ---------------------------------------------------------------------------------------------
// Every code with a handler that writes its whole block, and buffers of every shape.

// Bytes the in-place probe writes: set before each request (requests are sent one at a time).
ULONG g_probeBytes = 0;
// Handler runs since the test last cleared it. A refused request must leave it at 0, and a request
// with the digital-input step raises it twice.
int g_handled = 0;
PDEVICE_EXTENSION g_ext = nullptr;

// Serves the handler types that take the extension and a typed block. It overwrites the whole
// block, so the sweep can tell a reply from untouched 0xC5 bytes, and returns 0, which the
// dispatch turns into STATUS_SUCCESS.
template <typename Block>
ULONG FillBlock(PDEVICE_EXTENSION, Block* block)
{
    ++g_handled;
    std::memset(block, 0x5A, sizeof(Block));
    return 0;
}

// These handlers get an untyped block with no length, so the size comes from g_probeBytes. It must
// not exceed the buffer the request carries; the sweep sets it to the row's block size.
ULONG FillInPlace(PDEVICE_EXTENSION, PVOID block)
{
    ++g_handled;
    std::memset(block, 0, g_probeBytes);   // status 0: the digital-input steps run too
    return 0;
}

// Plays an event that arrives before the wait handler has returned: the handler completes its own
// request through Complete. For that to answer 0, the dispatch must have registered the request
// before calling the handler. The block is filled first, because Complete ends the wait it belongs
// to.
template <typename Block, USHORT (*Complete)(PDEVICE_EXTENSION)>
ULONG WaitDoneAtOnce(PDEVICE_EXTENSION ext, Block* block)
{
    ++g_handled;
    std::memset(block, 0x5A, sizeof(Block));
    EXPECT_EQ(Complete(ext), 0);
    return 0;
}

// Unlike the other waits, the block is left as it came: its channel names the wait to complete,
// and a fill pattern would destroy that number.
ULONG CounterWaitDoneAtOnce(PDEVICE_EXTENSION ext, CNT_REQUEST* block)
{
    ++g_handled;
    EXPECT_EQ(EvtCompleteCntIrp(ext, static_cast<SHORT>(block->channel)), 0);
    return 0;
}

// Completes nothing itself. A plain 0 must still finish the request with its full reply size and
// leave tmEventIrp[0] empty, as the sweep checks.
ULONG TimerWaitDoneAtOnce(PDEVICE_EXTENSION, TM_REQUEST*)
{
    ++g_handled;
    return 0;
}

// Leaves the request it is handed alone and answers 0, which must end the wait at once with
// success and Information 0. The eight bytes it clears therefore do not count as returned data.
ULONG CntmWaitDoneAtOnce(PDEVICE_EXTENSION, PVOID block, PIRP)
{
    ++g_handled;
    std::memset(block, 0, 8);
    return 0;
}

// Completes the request itself, as a transfer handler does when it refuses. Marking it pending has
// to come before the completion, after which the request may no longer be touched. The status is
// success so that the sweep can expect one result for all served codes.
ULONG BmTransferRefused(PDEVICE_EXTENSION, PIRP irp)
{
    ++g_handled;
    IoMarkIrpPending(irp);
    DevCompleteIrp(irp, STATUS_SUCCESS, 0);
    return 0;
}

// The direction comes from the table row: 1 for the input cancel and 2 for the output cancel. The
// answer 5 must not show in the request's status.
USHORT BmCancelProbe(BM_CONTEXT*, USHORT direction)
{
    ++g_handled;
    EXPECT_TRUE(direction == 1 || direction == 2);
    return 5;   // a running channel: ignored
}

// Builds a row with the same code and kind as the given one but with a probe as handler. The kind
// decides which signature the dispatch calls, so each probe must fit its case; a new kind needs a
// case here, or its row comes back unchanged and the sweep sees no handler run.
IoctlRow WithProbe(const IoctlRow& row)
{
    using namespace ioctl_row;
    const ULONG code = row.code;
    switch (row.kind) {
    case IoctlKind::Dev: return Dev(code, FillBlock<DEV_REQUEST>);
    case IoctlKind::Process: return Process(code, FillBlock<PROCESS_REQUEST>);
    case IoctlKind::Dio: return Dio(code, FillBlock<DIO_REQUEST>);
    case IoctlKind::ModelInfo: return ModelInfo(code, FillBlock<MODEL_INFO_REQUEST>);
    case IoctlKind::IdRegister: return IdRegister(code, FillBlock<ID_REGISTER_REQUEST>);
    case IoctlKind::Cntm: return Cntm(code, row.block, FillInPlace);
    // This row and the other two that call For(false) take a single size, so the 64-bit figure
    // serves both kinds of caller; the plain Cntm row above keeps the sizes of both.
    case IoctlKind::CntmInputDiByte: return CntmInputDiByte(code, row.block.For(false), FillInPlace);
    case IoctlKind::CntmReadStatusEx: return CntmReadStatusEx(code, row.block.For(false), FillInPlace);
    case IoctlKind::Ai: return Ai(code, FillBlock<AI_REQUEST>);
    case IoctlKind::Ao: return Ao(code, FillBlock<AO_REQUEST>);
    case IoctlKind::Cnt: return Cnt(code, FillBlock<CNT_REQUEST>);
    case IoctlKind::Tm: return Tm(code, FillBlock<TM_REQUEST>);
    case IoctlKind::AiWait: return AiWait(code, WaitDoneAtOnce<AI_REQUEST, EvtCompleteAiIrp>);
    case IoctlKind::AoWait: return AoWait(code, WaitDoneAtOnce<AO_REQUEST, EvtCompleteAoIrp>);
    case IoctlKind::CntWait: return CntWait(code, CounterWaitDoneAtOnce);
    case IoctlKind::TmWait: return TmWait(code, TimerWaitDoneAtOnce);
    case IoctlKind::CntmWait: return CntmWait(code, row.block.For(false), CntmWaitDoneAtOnce);
    case IoctlKind::BmTransfer: return BmTransfer(code, BmTransferRefused);
    case IoctlKind::BmCancel: return BmCancel(code, row.direction, BmCancelProbe);
    }
    return row;
}

// The shapes change lengths relative to the row's own sizes. For a block and reply of 68 bytes,
// the in and out lengths are 0/0, 67/68, 68/67, 68/68 and 324/324.
enum class Shape { Empty, ShortInput, ShortOutput, Exact, Oversized };
const char* ShapeName(Shape s)
{
    switch (s) {
    case Shape::Empty: return "empty";
    case Shape::ShortInput: return "short input";
    case Shape::ShortOutput: return "short output";
    case Shape::Exact: return "exact";
    case Shape::Oversized: return "oversized";
    }
    return "?";
}

// The caller's layout, by name in test names and messages.
enum class Caller { Of64Bits, Of32Bits };
// gtest finds this by argument-dependent lookup when it prints a parameter, so it must stay in the
// same namespace as Caller.
void PrintTo(Caller caller, std::ostream* os) { *os << (caller == Caller::Of32Bits ? "32-bit caller" : "64-bit caller"); }

class DispatchEveryCode : public HostedDemo, public ::testing::WithParamInterface<Caller> {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        const IoctlRows all = IoctlAllRows();
        // Route changes the test's copy in g_rows, not the driver's table walked here, so the
        // pointers stay valid. Rows that name no handler in the driver get a probe too, which lets
        // the sweep expect a handler run for every served code.
        for (const IoctlRow* row = all.begin; row != all.end; ++row) Route(WithProbe(*row));
        g_ext = ext_;
    }
};

// Sends every code of the table in five buffer shapes and works out from the row alone whether it
// must be served. The sizes are read from the driver's row for the caller's layout, so a 32-bit
// caller is held to its own block and reply lengths.
TEST_P(DispatchEveryCode, ShortBuffersAreRefusedWholeBuffersServed)
{
    const bool caller32 = GetParam() == Caller::Of32Bits;
    host::UserProcess app(caller32);
    kernel::DeviceHandle handle = Open(app);
    const IoctlRows all = IoctlAllRows();
    for (const IoctlRow* row = all.begin; row != all.end; ++row) {
        const ULONG block = row->block.For(caller32);
        const ULONG reply = row->reply.For(caller32);
        // For these two kinds the row's sizes do not decide whether a request is served, so they
        // get a fixed output buffer of 4096 bytes instead.
        const bool bufferless = row->kind == IoctlKind::BmCancel || row->kind == IoctlKind::BmTransfer;
        for (const Shape shape : {Shape::Empty, Shape::ShortInput, Shape::ShortOutput, Shape::Exact, Shape::Oversized}) {
            // The bus-master transfer's buffer is its output; the cancel needs none.
            ULONG in = block, out = bufferless ? 4096 : reply;
            if (shape == Shape::Empty) in = out = 0;
            if (shape == Shape::ShortInput && in > 0) --in;
            if (shape == Shape::ShortOutput && out > 0) --out;
            if (shape == Shape::Oversized) in += 256, out += 256;
            // Without this a row with a block of 0 would send its exact shape again under the name
            // of a short one. The bus-master kinds still get a short output, of 4095 bytes.
            if ((shape == Shape::ShortInput && block == 0) || (shape == Shape::ShortOutput && (reply == 0 && !bufferless)))
                continue;   // nothing to shorten
            // Both lengths must suffice: with 68-byte sizes, 67/68 and 68/67 are refused. A row
            // whose two sizes are 0 is served even with empty buffers.
            bool served = in >= block && out >= reply;
            // Any non-empty buffer will do for a transfer, so 4095 bytes are served just like
            // 4096; with 0 bytes there is no MDL and the request is refused.
            if (row->kind == IoctlKind::BmTransfer) served = out > 0;
            if (row->kind == IoctlKind::BmCancel) served = true;

            auto* input = static_cast<UCHAR*>(in ? app.Alloc(in) : nullptr);
            auto* output = static_cast<UCHAR*>(out ? app.Alloc(out) : nullptr);
            if (output) std::memset(output, 0xC5, out);
            // The block size, not the length sent: in the oversized shape the in-place probe must
            // stay within the block.
            g_probeBytes = block;
            g_handled = 0;
            ULONG_PTR returned = 99;
            const NTSTATUS status = app.Control(handle, row->code, input, in, output, out, &returned);
            SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << row->code << std::dec << ", " << ShapeName(shape)
                                            << ", in " << in << ", out " << out);
            if (row->kind == IoctlKind::BmTransfer) {
                EXPECT_EQ(g_lastHadMdl.load(), out > 0) << "the transfer buffer reaches the driver as an MDL";
            }
            if (served) {
                EXPECT_EQ(status, STATUS_SUCCESS);
                // The counter module's two input codes also read the digital input.
                const bool digitalInputStep =
                    row->kind == IoctlKind::CntmInputDiByte || row->kind == IoctlKind::CntmReadStatusEx;
                // The second run is the handler of IOCTL_DIO_BYTE, which the dispatch calls for
                // the step and which is a probe here too. It depends on FillInPlace leaving a zero
                // status in the block.
                EXPECT_EQ(g_handled, digitalInputStep ? 2 : 1);
                // No data from the bus-master codes, nor from a wait completed at once.
                const bool noData = row->kind == IoctlKind::BmTransfer || row->kind == IoctlKind::BmCancel ||
                                    row->kind == IoctlKind::CntmWait;
                EXPECT_EQ(returned, noData ? 0 : reply);
                // Needs at least one byte past the reply. The last byte of the buffer is checked,
                // so a copy sized by the caller's length instead of the reply would show.
                if (output && out > reply) {
                    EXPECT_EQ(output[out - 1], 0xC5) << "nothing beyond the reply";
                }
            } else {
                // A refusal has to come before the handler runs, report no bytes and leave the
                // output as the caller had it.
                EXPECT_EQ(status, DEV_STATUS_SHORT_BUFFER);
                EXPECT_EQ(g_handled, 0);
                EXPECT_EQ(returned, 0u);
                if (output) {
                    EXPECT_EQ(output[0], 0xC5);
                }
            }
            if (input) app.Process().Free(input);
            if (output) app.Process().Free(output);
        }
    }
    // A wait that ended at once must have cleared its slot; otherwise the extension would go on
    // pointing at a finished request.
    EXPECT_EQ(ext_->aiEventIrp, nullptr);
    EXPECT_EQ(ext_->tmEventIrp[0], nullptr);
    app.Close(handle);
}

// The names are given here because gtest allows just letters, digits and underscores in them,
// which the text from PrintTo breaks.
INSTANTIATE_TEST_SUITE_P(Callers, DispatchEveryCode, ::testing::Values(Caller::Of64Bits, Caller::Of32Bits),
                         [](const auto& p) { return std::string(p.param == Caller::Of32Bits ? "Caller32" : "Caller64"); });

// ---------------------------------------------------------------------------------------------
// In-place replies.

class DispatchInPlace : public HostedDemo {};

// Only the value comes and goes: a caller's 4-byte buffers are served, the status field of an
// 8-byte block is never written, and a handler that leaves the value alone (as on an error
// state) gives the caller back its own first four bytes.
TEST_F(DispatchInPlace, IdRegisterServesFourByteBuffersAndReturnsOnlyTheValue)
{
    // Static, so that the lambda below can use them without a capture; a lambda with captures does
    // not convert to the plain function pointer a row holds.
    static ID_REGISTER_REQUEST seen;
    static bool answers;
    Route(ioctl_row::IdRegister(IOCTL_DEV_GET_ID_REGISTER, [](PDEVICE_EXTENSION, ID_REGISTER_REQUEST* block) -> ULONG {
        seen = *block;
        if (answers) block->idValue = 0x00A1B2C3;
        block->status = answers ? 0 : 7;
        return 0;
    }));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* block = static_cast<ID_REGISTER_REQUEST*>(app.Alloc(sizeof(ID_REGISTER_REQUEST)));
    const struct {
        const char* name;
        ULONG bytes;
        bool answers;
        ULONG value;
    } cases[] = {
        {"value only", 4, true, 0x00A1B2C3},
        {"whole block", 8, true, 0x00A1B2C3},
        {"value only, error state", 4, false, 0x12345678},
        {"whole block, error state", 8, false, 0x12345678},
    };
    for (const auto& c : cases) {
        answers = c.answers;
        // Neither this fill nor the caller's 0xEEEEEEEE is 0, so the status of 0 checked below
        // must have been put there by the dispatch before the handler ran.
        std::memset(&seen, 0xFF, sizeof seen);
        block->idValue = 0x12345678;
        // Set in the four-byte cases as well, where it lies just past the buffer handed over: a
        // reply of eight bytes would overwrite it.
        block->status = 0xEEEEEEEE;
        ULONG_PTR returned = 0;
        ASSERT_EQ(app.Control(handle, IOCTL_DEV_GET_ID_REGISTER, block, c.bytes, block, c.bytes, &returned),
                  STATUS_SUCCESS)
            << c.name;
        // Four bytes come back even when the caller passes eight.
        EXPECT_EQ(returned, 4u) << c.name;
        EXPECT_EQ(block->idValue, c.value) << c.name;
        EXPECT_EQ(block->status, 0xEEEEEEEEu) << c.name << ": the status never reaches the caller";
        EXPECT_EQ(seen.idValue, 0x12345678u) << c.name << ": the handler starts from the caller's value";
        EXPECT_EQ(seen.status, 0u) << c.name;
    }
    app.Close(handle);
}

TEST_F(DispatchInPlace, HandlerWorksInTheCallersBufferAndItsResultIsTheRequestStatus)
{
    Route(ioctl_row::Dev(IOCTL_DEV_GET_REVISION, [](PDEVICE_EXTENSION, DEV_REQUEST* block) -> ULONG {
        EXPECT_EQ(block->processId, 4242u);
        std::memcpy(block->revisionText, "12345678901", 12);   // a long revision runs on to byte 55
        block->status = 0;
        return 0;
    }));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* block = static_cast<DEV_REQUEST*>(app.Alloc(sizeof(DEV_REQUEST)));
    // The handler checks this number, which shows that the caller's input reaches it in the block
    // it works on.
    block->processId = 4242;
    // Starts at 1 so that the 0 found afterwards must be the handler's.
    block->status = 1;
    ULONG_PTR returned = 0;
    ASSERT_EQ(app.Control(handle, IOCTL_DEV_GET_REVISION, block, 68, block, 68, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 68u);
    EXPECT_EQ(block->status, 0u);
    EXPECT_STREQ(block->revisionText, "12345678901");
    app.Close(handle);
}

// ---------------------------------------------------------------------------------------------
// The digital-input step of two counter-module codes.

USHORT g_digitalInput = 0;
// The request that the dispatch builds itself for the digital-input step. SetUp fills it with
// 0xFF, so a setGet of 0xFFFF means that the step never ran.
DIO_REQUEST g_dioSeen;

// No test here sends IOCTL_DIO_BYTE; the dispatch reaches this handler from within the two
// counter-module codes. The request is saved before the reply fields are written, so that its
// starting state can be checked.
ULONG DioByteProbe(PDEVICE_EXTENSION, DIO_REQUEST* block)
{
    g_dioSeen = *block;
    block->inputValue = g_digitalInput;
    block->status = 0;
    return 0;
}

// The status that both counter-module probes put in their block. Zero lets the digital-input step
// follow; any other value tried here, such as 20001, keeps it from running.
ULONG g_cntmStatus = 0;

// Lays out the 8-byte block: the input value at byte 2, the status at bytes 4 to 7. With 0xFC as
// the value, a step that merged its bits would give 0xFE for an input of 2, while one that
// replaces the byte gives 2.
ULONG CntmInputProbe(PDEVICE_EXTENSION, PVOID block)
{
    auto* bytes = static_cast<UCHAR*>(block);
    bytes[2] = 0xFC;
    std::memcpy(bytes + 4, &g_cntmStatus, 4);
    return 0;
}

// In this 12-byte block the extended status takes bytes 4 to 7 and the module's status bytes 8 to
// 11, so the dispatch must look for the status at another place than in the input code.
ULONG CntmStatusExProbe(PDEVICE_EXTENSION, PVOID block)
{
    auto* bytes = static_cast<UCHAR*>(block);
    const ULONG extended = 0xABE;   // bits 1-11 as the module read them, bit 0 clear
    std::memcpy(bytes + 4, &extended, 4);
    std::memcpy(bytes + 8, &g_cntmStatus, 4);
    return 0;
}

class DispatchDigitalInputStep : public HostedDemo {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        Route(ioctl_row::Dio(IOCTL_DIO_BYTE, DioByteProbe));
        Route(ioctl_row::CntmInputDiByte(IOCTL_CNTM_INPUT_DI_BYTE, 8, CntmInputProbe));
        Route(ioctl_row::CntmReadStatusEx(IOCTL_CNTM_FUNC_25, 12, CntmStatusExProbe));
        g_cntmStatus = 0;
        std::memset(&g_dioSeen, 0xFF, sizeof g_dioSeen);
    }

    // Sends one block, using the same buffer for input and output, and returns it as the caller
    // finds it. The request must succeed even when the module reports an error, since that error
    // travels inside the block. The result is copied out before the process that owns the buffer
    // goes away.
    std::vector<UCHAR> Send(ULONG code, std::vector<UCHAR> block)
    {
        host::UserProcess app;
        kernel::DeviceHandle handle = Open(app);
        auto* buffer = static_cast<UCHAR*>(app.Alloc(block.size()));
        std::memcpy(buffer, block.data(), block.size());
        const auto size = static_cast<ULONG>(block.size());
        EXPECT_EQ(app.Control(handle, code, buffer, size, buffer, size), STATUS_SUCCESS);
        block.assign(buffer, buffer + size);
        app.Close(handle);
        return block;
    }
};

TEST_F(DispatchDigitalInputStep, InputByteGetsTheLowTwoDigitalInputBits)
{
    // Of 0x8006 the low two bits are binary 10, so byte 2 must read 2; the bits above them must
    // not leak into the reply.
    g_digitalInput = 0x8006;
    const auto reply = Send(IOCTL_CNTM_INPUT_DI_BYTE, std::vector<UCHAR>(8, 0));
    EXPECT_EQ(reply[2], 2);
    EXPECT_EQ(g_dioSeen.portNumber, 0);
    EXPECT_EQ(g_dioSeen.setGet, 1);
    EXPECT_EQ(g_dioSeen.status, 0u) << "the local request starts clean";
}

TEST_F(DispatchDigitalInputStep, ExtendedStatusGetsTheChannelsDigitalInputBit)
{
    // Each row follows one shift. Channel 0x21 keeps its low five bits, which is 1, and 2 shifted
    // right by 1 ends in 1. For channel 20, 0x8000 widens with its sign to 0xFFFF8000, whose bit
    // 20 is 1, while 0x4000 widens to 0x00004000, whose bit 20 is 0.
    struct Case {
        USHORT input;
        UCHAR channel;
        ULONG bit0;
    } cases[] = {
        {2, 1, 1},        // input byte 2 sets bit 1: channel 1 reads 1
        {2, 0, 0},
        {2, 0x21, 1},     // only the low five bits name the channel
        {0x8000, 20, 1},  // above bit 15 the value counts as a signed 16-bit number
        {0x4000, 20, 0},
    };
    for (const Case& c : cases) {
        g_digitalInput = c.input;
        std::vector<UCHAR> block(12, 0);
        block[0] = c.channel;
        const auto reply = Send(IOCTL_CNTM_FUNC_25, block);
        ULONG extended;
        std::memcpy(&extended, &reply[4], 4);
        // Only bit 0 may change: a set input gives 0xABF, a clear one leaves the module's 0xABE.
        EXPECT_EQ(extended, 0xABEu | c.bit0) << "input " << c.input << ", channel " << int(c.channel);
    }
}

TEST_F(DispatchDigitalInputStep, NoStepWhenTheModuleRefused)
{
    g_cntmStatus = 20001;
    // Had the step run, an input of 3 would show in both replies: byte 2 would be 3, and bit 0 for
    // channel 1 would be 1.
    g_digitalInput = 3;
    auto reply = Send(IOCTL_CNTM_INPUT_DI_BYTE, std::vector<UCHAR>(8, 0));
    EXPECT_EQ(reply[2], 0xFC);
    std::vector<UCHAR> block(12, 0);
    block[0] = 1;
    reply = Send(IOCTL_CNTM_FUNC_25, block);
    ULONG extended;
    std::memcpy(&extended, &reply[4], 4);
    EXPECT_EQ(extended, 0xABEu);
    EXPECT_EQ(g_dioSeen.setGet, 0xFFFF) << "the digital input was not read";
}

// ---------------------------------------------------------------------------------------------
// Bus-master codes.

// The two answers a transfer handler has: the request kept by the transfer (the handler answers
// 0, as the transfer's own routines do), or refused and completed by the handler itself.
PIRP g_keptTransfer = nullptr;
// Differs from both success and pending, so finding it on the request proves that the handler's
// own completion set it.
constexpr NTSTATUS kRefusedTransfer = STATUS_INVALID_DEVICE_STATE;

// Keeps the request beyond its own return, as a running transfer would. From here on whoever holds
// g_keptTransfer owns it and must complete it exactly once.
ULONG KeepTransfer(PDEVICE_EXTENSION, PIRP irp)
{
    EXPECT_NE(irp->MdlAddress, nullptr);
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_PENDING;
    g_keptTransfer = irp;
    return 0;
}

// The request is finished before the handler returns, so the dispatch may neither complete it
// again nor read it afterwards. The 1 differs from KeepTransfer's 0 to show that the answer makes
// no difference.
ULONG RefuseTransfer(PDEVICE_EXTENSION, PIRP irp)
{
    IoMarkIrpPending(irp);
    DevCompleteIrp(irp, kRefusedTransfer, 0);
    return 1;
}

std::vector<USHORT> g_cancelDirections;

USHORT CancelRunning(BM_CONTEXT*, USHORT direction)
{
    g_cancelDirections.push_back(direction);
    return 5;
}

class DispatchBusMaster : public HostedDemo {};

TEST_F(DispatchBusMaster, TransferBelongsToItsHandlerWhateverItAnswers)
{
    g_keptTransfer = nullptr;
    Route(ioctl_row::BmTransfer(IOCTL_AI_BM_TRANSFER, KeepTransfer));
    Route(ioctl_row::BmTransfer(IOCTL_AO_BM_TRANSFER, RefuseTransfer));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    void* buffer = app.Alloc(8192);

    // Sent asynchronously, because a synchronous call would wait for a completion that comes only
    // at the end of this test.
    auto kept = app.ControlAsync(handle, IOCTL_AI_BM_TRANSFER, nullptr, 0, buffer, 8192);
    // This is what the dispatch returned, not the request's final status. It must be
    // STATUS_PENDING after both handlers, since each of them marked its request pending.
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING);
    EXPECT_FALSE(kept->IsComplete()) << "a transfer handler's 0 does not complete the request";
    ASSERT_NE(g_keptTransfer, nullptr);

    auto refused = app.ControlAsync(handle, IOCTL_AO_BM_TRANSFER, nullptr, 0, buffer, 8192);
    EXPECT_EQ(g_lastDispatchResult.load(), STATUS_PENDING);
    // The time limit turns a lost completion into a test failure instead of a hang.
    ASSERT_TRUE(refused->Wait(5000));
    EXPECT_EQ(refused->Status(), kRefusedTransfer);

    // The transfer ends: its owner completes it, once.
    DevCompleteIrp(g_keptTransfer, STATUS_SUCCESS, 0);
    ASSERT_TRUE(kept->Wait(5000));
    EXPECT_EQ(kept->Status(), STATUS_SUCCESS);
    EXPECT_EQ(kept->Information(), 0u);
    app.Close(handle);
}

// The caller sees success although the channel answered 5, and needs no buffers at all. The
// recorded directions show that each row passed its own number on.
TEST_F(DispatchBusMaster, CancelCodesSucceedAlsoWhileTheChannelRuns)
{
    Route(ioctl_row::BmCancel(IOCTL_AI_BM_CANCEL, 1, CancelRunning));
    Route(ioctl_row::BmCancel(IOCTL_AO_BM_CANCEL, 2, CancelRunning));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    ULONG_PTR returned = 99;
    EXPECT_EQ(app.Control(handle, IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(app.Control(handle, IOCTL_AO_BM_CANCEL, nullptr, 0, nullptr, 0, &returned), STATUS_SUCCESS);
    EXPECT_EQ(g_cancelDirections, (std::vector<USHORT>{1, 2}));
    app.Close(handle);
}

// ---------------------------------------------------------------------------------------------
// The four pool blocks of every request.

class DispatchPool : public HostedDemo {};

// Needs no device, so it uses no fixture. The tag is compared byte by byte in memory: on a
// little-endian machine the first letter sits in the lowest byte, and three-letter texts end in a
// zero byte.
TEST(RequestPoolTags, AreTheirTextsInMemoryOrder)
{
    const struct {
        ULONG tag;
        char text[4];
    } tags[] = {
        {POOL_TAG_AI_REQUEST, {'A', 'A', 'i', 0}},
        {POOL_TAG_AO_REQUEST, {'A', 'A', 'o', 0}},
        {POOL_TAG_CNT_REQUEST, {'A', 'C', 'n', 't'}},
        {POOL_TAG_TM_REQUEST, {'A', 'T', 'm', 0}},
    };
    for (const auto& t : tags) EXPECT_EQ(std::memcmp(&t.tag, t.text, 4), 0) << std::string(t.text, 4);
}

const ULONG kRequestTags[] = {POOL_TAG_AI_REQUEST, POOL_TAG_AO_REQUEST, POOL_TAG_CNT_REQUEST, POOL_TAG_TM_REQUEST};
std::vector<uint64_t> g_tagsHeld;

// Counts from inside the handler, because the blocks exist only while the request is being served.
// It follows the order of kRequestTags.
ULONG CountTaggedBlocks(PDEVICE_EXTENSION, AO_REQUEST*)
{
    g_tagsHeld.clear();
    for (const ULONG tag : kRequestTags) g_tagsHeld.push_back(kernel::OutstandingPoolWithTag(tag));
    return 0;
}

TEST_F(DispatchPool, FourTaggedBlocksPerRequestAllFreed)
{
    // An analog-output code is enough to show the rule: all four blocks are taken for it, not just
    // the one of its own type.
    Route(ioctl_row::Ao(IOCTL_AO_RANGE, CountTaggedBlocks));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* block = app.Alloc(AO_REQUEST_SIZE);
    ASSERT_EQ(app.Control(handle, IOCTL_AO_RANGE, block, AO_REQUEST_SIZE, block, AO_REQUEST_SIZE), STATUS_SUCCESS);
    EXPECT_EQ(g_tagsHeld, (std::vector<uint64_t>{1, 1, 1, 1})) << "one block of each tag while the handler runs";
    // Any count above 0 here would be a block leaked by each request.
    for (const ULONG tag : kRequestTags) EXPECT_EQ(kernel::OutstandingPoolWithTag(tag), 0u);
    app.Close(handle);
}

TEST_F(DispatchPool, MissingBlockRefusesOnlyTheRequestsThatNeedIt)
{
    g_handled = 0;
    Route(ioctl_row::Ai(IOCTL_AI_RANGE, FillBlock<AI_REQUEST>));
    Route(ioctl_row::Dev(IOCTL_DEV_GET_REVISION, FillBlock<DEV_REQUEST>));
    host::UserProcess app;
    kernel::DeviceHandle handle = Open(app);
    auto* block = app.Alloc(AI_REQUEST_SIZE);

    // The fault hits just the next allocation, so this test depends on the order in which the
    // dispatch takes its blocks. If another block came first, a different kind of request would be
    // refused.
    kernel::FailNext(kernel::Fault::PoolAllocation);   // the AI block is the first one taken
    ULONG_PTR returned = 99;
    EXPECT_EQ(app.Control(handle, IOCTL_AI_RANGE, block, AI_REQUEST_SIZE, block, AI_REQUEST_SIZE, &returned),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(g_handled, 0);

    // Armed again because the first request used the fault up. This code works in the caller's own
    // buffer and needs none of the pool blocks, so it must be served in full although the same
    // allocation fails.
    kernel::FailNext(kernel::Fault::PoolAllocation);
    EXPECT_EQ(app.Control(handle, IOCTL_DEV_GET_REVISION, block, 68, block, 68, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 68u);
    EXPECT_EQ(g_handled, 1);
    // Drops a fault that no allocation has used, so that it cannot strike the close or the
    // shutdown that follow.
    kernel::ClearFaults();
    app.Close(handle);
}

}  // namespace
