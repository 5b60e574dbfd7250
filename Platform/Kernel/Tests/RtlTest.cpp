// Counted-string routines.

#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks number conversion, appending, copying, comparing and prefix tests of counted strings,
// using small local buffers whose limits are easy to hit. Lengths are in bytes, and this helper
// halves them to get characters. It sees nothing beyond Length, so the tests look into the raw
// buffers themselves for terminators and for writes past the end.
std::u16string Text(const UNICODE_STRING& s)
{
    return std::u16string(s.Buffer, s.Length / sizeof(WCHAR));
}

TEST(RtlTest, IntegerToUnicodeString)
{
    struct Case {
        ULONG value;
        ULONG base;
        USHORT room;   // bytes
        NTSTATUS status;
        std::u16string text;
    };
    const Case cases[] = {
        {0, 10, 32, STATUS_SUCCESS, u"0"},
        {4294967295u, 0, 32, STATUS_SUCCESS, u"4294967295"},   // base 0 means 10
        {0xBEEF, 16, 32, STATUS_SUCCESS, u"BEEF"},
        {8, 8, 32, STATUS_SUCCESS, u"10"},
        {5, 2, 32, STATUS_SUCCESS, u"101"},
        {1234, 10, 8, STATUS_SUCCESS, u"1234"},                // exactly fits, no room for a terminator
        {12345, 10, 8, STATUS_BUFFER_OVERFLOW, u""},
        {7, 3, 32, STATUS_INVALID_PARAMETER, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " base " + std::to_string(c.base));
        // A room of 32 bytes is 16 characters, which leaves index 16 as the guard; with a room of
        // 8 the guard is index 4.
        WCHAR buffer[17];   // one beyond the largest room, to see overruns
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        UNICODE_STRING s{0, c.room, buffer};
        EXPECT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), c.status);
        EXPECT_EQ(Text(s), c.text);
        EXPECT_EQ(buffer[c.room / 2], u'#') << "nothing written past MaximumLength";
        // A terminator is expected only where room is left: "1234" fills all 8 bytes and gets
        // none, while "0" leaves space for one at index 1.
        if (c.status == STATUS_SUCCESS && c.text.size() * 2 < c.room) {
            EXPECT_EQ(buffer[c.text.size()], 0);
        }
    }
}

TEST(RtlTest, AppendAndCopyRespectMaximumLength)
{
    WCHAR buffer[8];
    UNICODE_STRING s{0, sizeof buffer, buffer};
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"RYN"), STATUS_SUCCESS);
    UNICODE_STRING number;
    RtlInitUnicodeString(&number, u"0001");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&s, &number), STATUS_SUCCESS);
    EXPECT_EQ(Text(s), u"RYN0001");
    EXPECT_EQ(buffer[7], 0);
    // 14 of 16 bytes are used and "XY" needs 4 more, so the append is refused whole and not cut.
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"XY"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Text(s), u"RYN0001") << "unchanged on failure";

    WCHAR small[4];
    UNICODE_STRING copy{0, sizeof small, small};
    // The copy has no status to return: 8 bytes hold 4 characters, and the rest is dropped
    // silently.
    RtlCopyUnicodeString(&copy, &s);
    EXPECT_EQ(Text(copy), u"RYN0") << "cut to the destination";
    // A null source empties the destination.
    RtlCopyUnicodeString(&copy, nullptr);
    EXPECT_EQ(copy.Length, 0);
}

TEST(RtlTest, CompareAndPrefix)
{
    UNICODE_STRING a, b, prefix, empty;
    RtlInitUnicodeString(&a, u"PCI\\VEN_1234");
    RtlInitUnicodeString(&b, u"pci\\ven_1234");
    RtlInitUnicodeString(&prefix, u"PCI\\");
    RtlInitUnicodeString(&empty, nullptr);
    EXPECT_EQ(empty.Length, 0);
    EXPECT_EQ(empty.Buffer, nullptr);
    EXPECT_EQ(RtlCompareUnicodeString(&a, &b, TRUE), 0);
    // With case respected, "P" (0x50) sorts before "p" (0x70).
    EXPECT_LT(RtlCompareUnicodeString(&a, &b, FALSE), 0);
    EXPECT_LT(RtlCompareUnicodeString(&prefix, &a, FALSE), 0) << "shorter sorts first";
    EXPECT_TRUE(RtlPrefixUnicodeString(&prefix, &a, FALSE));
    EXPECT_FALSE(RtlPrefixUnicodeString(&prefix, &b, FALSE));
    EXPECT_TRUE(RtlPrefixUnicodeString(&prefix, &b, TRUE));
    EXPECT_FALSE(RtlPrefixUnicodeString(&a, &prefix, FALSE));
    // An empty string is a prefix of any string, even with a null buffer.
    EXPECT_TRUE(RtlPrefixUnicodeString(&empty, &a, FALSE));
}

}  // namespace
