// Texts of the result codes in the user's interface language: English, or Japanese when the
// user's language is Japanese, for the library's own results, the driver statuses the programs
// show, the family texts and unknown codes; the socket a missing host was looked for at is named
// in either, shortened at a whole character when it would not fit the caller's 256 bytes.
#include "VanqApi/Vanq.h"

#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

class ErrorText : public ::testing::Test {
protected:
    // Both the language override and VANQ_HOST are process-wide, so they would carry over into the
    // next test; this also runs when an ASSERT has ended the test early.
    void TearDown() override
    {
        win32::SetUserLanguageForTesting(0);
        if (host_) {
            setenv("VANQ_HOST", host_->c_str(), 1);
        } else {
            unsetenv("VANQ_HOST");
        }
    }
    // Sets VANQ_HOST for the test; the value before comes back after it.
    void SetHost(const std::string& socket)
    {
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        // Call this once per test: a second call would save the first call's socket as the value
        // to restore.
        if (const char* before = std::getenv("VANQ_HOST")) host_ = before;
        setenv("VANQ_HOST", socket.c_str(), 1);
    }
    // The text of one code in one language; the language stays set until the next call or
    // TearDown. The buffer is filled with 0x5A, so the terminator strlen finds has to come from
    // the library, and its 300 bytes leave room to notice a text longer than the 255 bytes and
    // terminator a caller's 256 can hold.
    static std::string In(LANGID language, LONG code)
    {
        win32::SetUserLanguageForTesting(language);
        char text[300];
        std::memset(text, 0x5A, sizeof text);
        EXPECT_EQ(RynGetErrorString(code, text), 0) << code;
        EXPECT_LT(std::strlen(text), 256u) << code;
        return text;
    }

    static constexpr LANGID kEnglish = 1033, kJapanese = 1041;
    std::optional<std::string> host_;
};

TEST_F(ErrorText, TheLibrarysOwnResultsInBothLanguages)
{
    // Only the text of 20089 names the socket, so the first row depends on this value.
    SetHost("/run/vanq/host.sock");
    struct Row {
        LONG code;
        const char* english;
        const char* japanese;
    };
    const Row rows[] = {
        {20089, "No device host answers at /run/vanq/host.sock (VANQ_HOST); no device is available",
         "/run/vanq/host.sock (VANQ_HOST) で応答するデバイスホストがありません。使用できるデバイスはありません"},
        {20090, "The event wait could not be held", "イベント待ちを保持できませんでした"},
        {20091, "No such device information", "該当するデバイス情報がありません"},
        {20092, "Unknown device model", "不明なデバイスの型式です"},
        {20093, "The devices could not be started", "デバイスを起動できませんでした"},
        {20094, "Too many devices are open", "開いているデバイスが多すぎます"},
        {20095, "An argument is missing or out of range", "引数が指定されていないか範囲外です"},
        {20096, "No such device", "該当するデバイスがありません"},
        {20097, "The device Id is not open", "デバイスのIdが開かれていません"},
        {20098, "The request could not reach the device", "要求がデバイスに届きませんでした"},
        {20099, "The device does not answer this operation", "デバイスはこの操作に応答しません"},
        {20100, "Too many processes use the device", "デバイスを使用しているプロセスが多すぎます"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(In(kEnglish, r.code), r.english);
        EXPECT_EQ(In(kJapanese, r.code), r.japanese);
    }
    // Another language gets English, as the programs' own texts do.
    EXPECT_EQ(In(1031, 20096), "No such device");
}

TEST_F(ErrorText, EveryDriverStatusTheProgramsShowHasAJapaneseTextOfItsOwn)
{
    const LONG codes[] = {0,     1,     2,     3,     4,     7,     20000, 20001, 20002, 20003, 20101,
                          20160, 20161, 20162, 20340, 20341, 20350, 20440, 21020, 21040, 21041, 21043,
                          21420, 21421, 21441, 21580, 21584, 23000, 23002, 23003, 23060};
    for (LONG code : codes) {
        const std::string english = In(kEnglish, code), japanese = In(kJapanese, code);
        // Family and unknown texts carry their number in parentheses, as in "Analog input error
        // (21999)", so a text without "(" is one written for this code.
        EXPECT_EQ(english.find('('), std::string::npos) << code << ": a text of its own, not its family's: " << english;
        EXPECT_EQ(japanese.find('('), std::string::npos) << code << ": " << japanese;
        EXPECT_NE(japanese, english) << code;
        // Catches English left in a Japanese text: the only Latin letters let through are those of
        // "Id". The cast is needed because UTF-8 bytes above 0x7F can be negative as char, which
        // isalpha does not accept.
        for (char c : japanese) EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c)) && c != 'I' && c != 'd') << code << ": " << japanese;
    }
}

TEST_F(ErrorText, FamiliesAndUnknownCodesCarryTheirNumberInBothLanguages)
{
    // 21999 and 28032 have no text of their own and fall back to their family's; -1 and 99999
    // belong to no family and get the unknown text. The number is kept in each case, its sign
    // included.
    EXPECT_EQ(In(kEnglish, 21999), "Analog input error (21999)");
    EXPECT_EQ(In(kJapanese, 21999), "アナログ入力エラー (21999)");
    EXPECT_EQ(In(kEnglish, 28032), "Counter module error (28032)");
    EXPECT_EQ(In(kJapanese, 28032), "カウンタモジュールエラー (28032)");
    EXPECT_EQ(In(kEnglish, -1), "Unknown error (-1)");
    EXPECT_EQ(In(kJapanese, 99999), "不明なエラー (99999)");
}

TEST_F(ErrorText, ASocketNameTooLongIsShortenedAtAWholeCharacterAndTheSentenceKept)
{
    std::string name;
    // 900 bytes in all, far more than the 256-byte buffer, so both languages have to cut the name.
    for (int i = 0; i < 300; ++i) name += "あ";   // three bytes each
    SetHost(name);
    const std::string tail = " (VANQ_HOST) で応答するデバイスホストがありません。使用できるデバイスはありません";
    const std::string japanese = In(kJapanese, 20089);
    // Stops the test unless some of the name was kept; a text shorter than the tail would also
    // make the unsigned subtractions below wrap around.
    ASSERT_GT(japanese.size(), tail.size());
    EXPECT_EQ(japanese.substr(japanese.size() - tail.size()), tail);
    const std::string kept = japanese.substr(0, japanese.size() - tail.size());
    // With three bytes to a character, a remainder would mean the cut fell inside one. The next
    // check then shows that what was kept is the beginning of the name.
    EXPECT_EQ(kept.size() % 3, 0u);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
    const std::string english = In(kEnglish, 20089);
    EXPECT_EQ(english.substr(0, 26 + 3), "No device host answers at あ");
    EXPECT_EQ(english.substr(english.size() - 36), " (VANQ_HOST); no device is available");
    // 26 bytes stand before the name and 36 after it. Of the 255 usable bytes that leaves 193, so
    // at most 64 whole characters, or 192 bytes, fit, and the whole text is at most 254 bytes
    // long.
    EXPECT_EQ((english.size() - 26 - 36) % 3, 0u);
}

}  // namespace
