// Caller addresses carried in request blocks: a range is touched only when all of it is memory
// of the calling process with the access needed; anything else is refused untouched.
#include "DispatchHarness.h"

#include "IoctlCodes.h"
#include "UserBuffer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace dispatch_test;

CALLER_ADDRESS At(const void* p) { return reinterpret_cast<ULONG_PTR>(p); }

// A page of read-write memory of the process whose next page the process cannot touch.
UCHAR* PageBeforeAHole(host::UserProcess& app)
{
    // Two one-page allocations are made and the lower one is returned. When the upper starts
    // exactly 4096 bytes later its access is removed, so a range running off the lower page meets
    // memory the process cannot use. An upper page elsewhere is left alone, because low + 4096 is
    // then not one of the two pages.
    auto* a = static_cast<UCHAR*>(app.Alloc(4096));
    auto* b = static_cast<UCHAR*>(app.Alloc(4096));
    UCHAR* low = std::min(a, b);
    if (std::max(a, b) == low + 4096) app.Process().Protect(low + 4096, kernel::Protection::None);
    return low;
}

class CallerBuffers : public ::testing::Test {
protected:
    // app_ is constructed before SetUp runs, so the reset happens while that process already
    // exists.
    void SetUp() override { kernel::ResetForTest(); }
    host::UserProcess app_;
};

TEST_F(CallerBuffers, RangesAreCheckedWholeForTheAccessAsked)
{
    UCHAR* writable = PageBeforeAHole(app_);
    auto* readOnly = static_cast<UCHAR*>(app_.Alloc(4096, kernel::Protection::Read));
    auto* noAccess = static_cast<UCHAR*>(app_.Alloc(4096, kernel::Protection::None));
    const CALLER_ADDRESS kernelSide = 0xFFFFFFFF80001000ull;   // a 32-bit caller's 0x80001000, sign-extended

    // A range is count elements of elementSize bytes. 1024 elements of 4 fill the page exactly,
    // while 1025 need 4100 bytes and reach the hole. From writable + 1, 1023 elements end at
    // offset 4093, still inside, so no alignment is demanded. 0x4000000000000001 * 4 is 4 modulo
    // 2^64, and 0x40000001 * 4 is 4 when cut to 32 bits, so a wrapped product would pass for one
    // valid element. A range of zero bytes is valid even at null or in the page without access.
    struct Case {
        const char* what;
        CALLER_ADDRESS address;
        ULONG64 count;
        ULONG elementSize;
        UserAccess access;
        bool valid;
    } cases[] = {
        {"writable, written", At(writable), 1024, 4, UserAccess::Write, true},
        {"writable, read", At(writable), 1024, 4, UserAccess::Read, true},
        {"read-only, read", At(readOnly), 16, 4, UserAccess::Read, true},
        {"read-only, written", At(readOnly), 1, 4, UserAccess::Write, false},
        {"no access, read", At(noAccess), 1, 4, UserAccess::Read, false},
        {"one element past the end", At(writable), 1025, 4, UserAccess::Write, false},
        {"unaligned start, inside", At(writable + 1), 1023, 4, UserAccess::Write, true},
        {"null", 0, 1, 4, UserAccess::Write, false},
        {"kernel space", kernelSide, 1, 4, UserAccess::Write, false},
        {"count times size wraps 64 bits", At(writable), 0x4000000000000001ull, 4, UserAccess::Write, false},
        {"count times size wraps 32 bits", At(writable), 0x40000001ull, 4, UserAccess::Write, false},
        {"empty range at null", 0, 0, 4, UserAccess::Write, true},
        {"empty elements", At(noAccess), 100, 0, UserAccess::Write, true},
    };
    // The check judges an address against the process it runs in, so the cases have to execute
    // inside app_.
    app_.Run([&] {
        for (const Case& c : cases)
            EXPECT_EQ(DevCheckUserBuffer(c.address, c.count, c.elementSize, c.access), c.valid ? TRUE : FALSE) << c.what;
    });
}

TEST_F(CallerBuffers, GuardedCopiesTouchNothingOfARangeThatFails)
{
    auto* writable = reinterpret_cast<ULONG*>(PageBeforeAHole(app_));
    auto* readOnly = static_cast<ULONG*>(app_.Alloc(4096, kernel::Protection::Read));
    const ULONG samples[4] = {1, 2, 3, 4};
    // The 9s differ from samples, so a read that reported success without copying would fail the
    // comparison below.
    ULONG copied[4] = {9, 9, 9, 9};
    app_.Run([&] {
        EXPECT_TRUE(DevWriteUserBuffer(At(writable), samples, 4, sizeof(ULONG)));
        EXPECT_EQ(std::memcmp(writable, samples, sizeof samples), 0);
        EXPECT_TRUE(DevReadUserBuffer(copied, At(writable), 4, sizeof(ULONG)));
        EXPECT_EQ(std::memcmp(copied, samples, sizeof samples), 0);

        EXPECT_FALSE(DevWriteUserBuffer(At(readOnly), samples, 4, sizeof(ULONG)));
        EXPECT_EQ(readOnly[0], 0u);
        // Element 1020 starts at byte 4080, which leaves room for 4 of the 8 elements. The range
        // has to be judged before the first store, or those 4 would already be changed when the
        // failure is found.
        EXPECT_FALSE(DevWriteUserBuffer(At(writable + 1020), samples, 8, sizeof(ULONG)));
        EXPECT_EQ(writable[1020], 0u) << "the part inside the buffer is not written either";
        ULONG untouched[4] = {9, 9, 9, 9};
        EXPECT_FALSE(DevReadUserBuffer(untouched, 0xFFFFFFFF80000000ull, 4, sizeof(ULONG)));
        EXPECT_EQ(untouched[0], 9u);
    });
}

TEST_F(CallerBuffers, AnotherProcesssMemoryIsNotTheCallers)
{
    host::UserProcess other;
    auto* theirs = static_cast<ULONG*>(other.Alloc(4096));
    const ULONG value = 7;
    // The test itself can follow theirs, as the next line does, so the refusal has to rest on
    // which process owns the memory.
    app_.Run([&] { EXPECT_FALSE(DevWriteUserBuffer(At(theirs), &value, 1, sizeof value)); });
    EXPECT_EQ(theirs[0], 0u);
}

// A family handler writing samples to the caller's dataBuffer, as the conversion requests do.
class DataBufferThroughTheDispatch : public HostedDemo {};

TEST_F(DataBufferThroughTheDispatch, BadAddressesInsideBlocksGetTheirStatusAndNoCrash)
{
    // The handler returns 0 whether or not the write succeeded and reports the outcome in
    // block->status, so a bad dataBuffer still lets the request end with STATUS_SUCCESS. The
    // status is set on both paths because the block is reused and could otherwise show an earlier
    // result. channelCount must not exceed the 256 samples; the test sends 16.
    Route(ioctl_row::Ai(IOCTL_AI_MULTI, [](PDEVICE_EXTENSION, AI_REQUEST* block) -> ULONG {
        ULONG samples[256];
        for (ULONG i = 0; i < 256; ++i) samples[i] = 0x1000 + i;
        const bool written = DevWriteUserBuffer(block->dataBuffer, samples, block->channelCount, sizeof(ULONG));
        block->status = written ? 0 : DEVSTATUS_BAD_CALLER_BUFFER;
        return 0;
    }));
    for (const bool caller32 : {false, true}) {
        host::UserProcess app(caller32);
        kernel::DeviceHandle handle = Open(app);
        const ULONG size = caller32 ? AI_REQUEST_SIZE32 : AI_REQUEST_SIZE;
        auto* raw = static_cast<UCHAR*>(app.Alloc(size));
        auto* samples = reinterpret_cast<ULONG*>(PageBeforeAHole(app));
        auto* readOnly = static_cast<ULONG*>(app.Alloc(4096, kernel::Protection::Read));

        // Sends the reused block as both input and output and returns the status found in it
        // afterwards. For a 32-bit caller the address is cut to its low 32 bits and sign-extended
        // on the way in, so a good buffer must lie below 2 GiB to arrive unchanged.
        const auto send = [&](ULONG64 address, USHORT channels) {
            if (caller32) {
                auto* block = reinterpret_cast<AI_REQUEST32*>(raw);
                block->dataBuffer = static_cast<ULONG>(address);
                block->channelCount = channels;
            } else {
                auto* block = reinterpret_cast<AI_REQUEST*>(raw);
                block->dataBuffer = address;
                block->channelCount = channels;
            }
            EXPECT_EQ(app.Control(handle, IOCTL_AI_MULTI, raw, size, raw, size), STATUS_SUCCESS);
            return caller32 ? reinterpret_cast<AI_REQUEST32*>(raw)->status : reinterpret_cast<AI_REQUEST*>(raw)->status;
        };
        SCOPED_TRACE(caller32 ? "32-bit caller" : "64-bit caller");
        EXPECT_EQ(send(At(samples), 16), 0u);
        EXPECT_EQ(samples[15], 0x100Fu);
        EXPECT_EQ(send(At(readOnly), 16), DEVSTATUS_BAD_CALLER_BUFFER);
        EXPECT_EQ(send(0, 16), DEVSTATUS_BAD_CALLER_BUFFER);
        // The 32-bit caller's value reaches the handler as 0xFFFFFFFF80000000; the 64-bit caller's
        // stays 0x80000000, where the process is expected to have no memory.
        EXPECT_EQ(send(0x80000000u, 16), DEVSTATUS_BAD_CALLER_BUFFER);
        // 16 samples take 64 bytes, but only 8 remain before the end of the page.
        EXPECT_EQ(send(At(samples) + 4096 - 8, 16), DEVSTATUS_BAD_CALLER_BUFFER);
        EXPECT_EQ(readOnly[0], 0u);
        app.Close(handle);
    }
}

}  // namespace
