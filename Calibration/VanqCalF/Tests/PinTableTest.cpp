// The connector-pin table against an independent list of its blocks: rows per block, the
// telling rows as printed, the texts' shape, the closing row; and the wiring texts composed from
// it in both languages, never longer than the caller's buffer.
#include "CalFixture.h"

#include "ConnectorPins.h"

#include <cstring>
#include <regex>

namespace {

using caltest::CalTest;

// Walks the pin table in step with a separately written list of blocks, then checks the wiring
// texts that g_DevInfo composes from the same rows. The first test takes one pointer through the
// whole table, so the order of blocks and their row counts matter as much as the contents. The
// other walks start at the top and stop at the row whose model is "END". The text tests call
// SetDevice before asking for a text, because GetAiPinText and GetAoPinText take a channel but no
// model.
struct BlockRow {
    const char* model;
    int rows, singleEnded, differential, outputs;
};

// The blocks in table order: model, rows, and how many channels have each kind of signal.
constexpr BlockRow kExpectedBlocks[] = {
    {"BRD-113", 32, 32, 16, 2}, {"BRD-114", 32, 32, 16, 2}, {"BRD-149", 32, 32, 16, 2}, {"BRD-150", 32, 32, 16, 2},
    {"BRD-116", 8, 8, 0, 2},    {"BRD-147", 8, 8, 0, 2},    {"BRD-117", 8, 8, 0, 2},    {"BRD-148", 8, 8, 0, 2},
    {"BRD-115", 8, 8, 0, 2},    {"BRD-106", 16, 16, 0, 0},  {"BRD-130", 16, 16, 0, 0},  {"BRD-111", 64, 64, 32, 0},
    {"BRD-132", 64, 64, 32, 0}, {"BRD-133", 64, 64, 32, 0}, {"BRD-118", 16, 16, 0, 0},  {"BRD-139", 16, 16, 0, 2},
    {"BRD-140", 16, 16, 0, 2},  {"BRD-122", 16, 16, 0, 0},  {"BRD-123", 16, 16, 0, 0},  {"BRD-162", 16, 0, 0, 16},
    {"BRD-164", 8, 0, 0, 8},    {"BRD-163", 4, 0, 0, 4},    {"BRD-155", 4, 0, 0, 4},    {"BRD-165", 4, 0, 0, 4},
    {"BRD-157", 4, 0, 0, 4},    {"BRD-141", 16, 16, 8, 2},  {"BRD-141", 8, 8, 4, 2},    {"BRD-161", 16, 0, 0, 16},
    {"BRD-160", 8, 0, 0, 8},
};

// A signal that a channel lacks is the word "none", not a null or empty text, so every field can
// go straight to strcmp.
bool IsNone(const char* field) { return std::strcmp(field, "none") == 0; }

TEST(PinTable, BlocksRowsAndSignalsFollowTheList) {
    const ConnectorPinRow* row = ConnectorPinTable();
    // The optional space after Input admits both "Analog Input 00" and "Analog Input00[+]".
    // regex_match must cover the whole field, so a lower-case pin name or a stray trailing
    // character fails.
    const std::regex pinText(R"(Analog (Input ?\d\d(\[[+-]\])?|Output \d\d|Ground\(for A[IO]\)) -- [A-Z0-9 ]+)");
    int total = 0;
    // The row pointer is not reset between blocks: after the 32 rows of BRD-113 it stands on
    // channel 0 of BRD-114. BRD-141 is listed twice, with 16 and then 8 rows, and its channel
    // numbers start again at 0.
    for (const BlockRow& b : kExpectedBlocks) {
        for (int ch = 0; ch < b.rows; ++ch, ++row, ++total) {
            SCOPED_TRACE(std::string(b.model) + " ch " + std::to_string(ch));
            // These two are ASSERTs because one missing or extra row would put every later
            // comparison out of step. They also end the walk if the closing row comes too early,
            // before the pointer can run past it.
            ASSERT_STREQ(row->szModel, b.model);
            ASSERT_EQ(row->nChannel, ch);
            const char* fields[] = {row->szAiSePlus, row->szAiSeGnd, row->szAiDiffPlus, row->szAiDiffMinus,
                                    row->szAiDiffGnd, row->szAoPlus, row->szAoGnd};
            // Signals fill from channel 0 upwards, so a count is enough to tell presence. For
            // BRD-113 (32, 16, 2) channel 1 has all seven fields, channel 2 has no output, and
            // channel 16 has only the single-ended pair. The order must match that of the fields
            // array above.
            const bool present[] = {ch < b.singleEnded, ch < b.singleEnded, ch < b.differential, ch < b.differential,
                                    ch < b.differential, ch < b.outputs, ch < b.outputs};
            for (size_t f = 0; f < 7; ++f) {
                EXPECT_EQ(!IsNone(fields[f]), present[f]) << fields[f];
                if (present[f]) {
                    EXPECT_TRUE(std::regex_match(fields[f], pinText)) << fields[f];
                }
            }
            char number[16];
            // The texts print channels with two digits, so channel 7 is searched for as "07".
            std::snprintf(number, sizeof number, "%02d", ch);
            if (present[0]) {
                EXPECT_NE(std::strstr(row->szAiSePlus, number), nullptr);
            }
            if (present[5]) {
                EXPECT_NE(std::strstr(row->szAoPlus, number), nullptr);
            }
        }
    }
    // The closing row is not part of kConnectorPinRows: the pointer has now passed the last listed
    // row and stands on "END".
    EXPECT_EQ(total, kConnectorPinRows);
    EXPECT_STREQ(row->szModel, "END");
    const char* bytes = reinterpret_cast<const char*>(row);
    // Everything after the first four bytes of the closing row must be zero up to its full size,
    // padding included.
    EXPECT_TRUE(std::all_of(bytes + 4, bytes + sizeof(ConnectorPinRow), [](char c) { return c == 0; }));
}

// Returns the first match, which matters for BRD-141: channels 0 to 7 come from its 16-row block,
// and the same channels of its 8-row block are not reachable here. The closing row is never
// returned; null means no such model and channel.
const ConnectorPinRow* FindRow(const char* model, int channel) {
    for (const ConnectorPinRow* r = ConnectorPinTable(); std::strcmp(r->szModel, "END") != 0; ++r)
        if (std::strcmp(r->szModel, model) == 0 && r->nChannel == channel) return r;
    return nullptr;
}

TEST(PinTable, TellingRowsAsPrinted) {
    struct Telling {
        const char* model;
        int channel;
        const char* fields[7];
    };
    // The seven texts stand in the same order as the fields array in the loop below. The rows
    // cover a channel with every signal, one past the differential and output counts (BRD-113
    // channel 31), and a board with outputs only.
    const Telling rows[] = {
        {"BRD-113", 0, {"Analog Input 00 -- A44", "Analog Ground(for AI) -- A34", "Analog Input 00[+] -- A44", "Analog Input 00[-] -- A43",
                        "Analog Ground(for AI) -- A34", "Analog Output 00 -- A48", "Analog Ground(for AO) -- A47"}},
        {"BRD-113", 31, {"Analog Input 31 -- B23", "Analog Ground(for AI) -- B22", "none", "none", "none", "none", "none"}},
        {"BRD-106", 0, {"Analog Input 00 -- 21", "Analog Ground(for AI) -- 16", "none", "none", "none", "none", "none"}},
        {"BRD-163", 0, {"none", "none", "none", "none", "none", "Analog Output 00 -- 25", "Analog Ground(for AO) -- 22"}},
        {"BRD-141", 0, {"Analog Input 00 -- AI00", "Analog Ground(for AI) -- AGND", "Analog Input00[+] -- AI00", "Analog Input00[-] -- AI01",
                        "Analog Ground(for AI) -- AGND", "Analog Output 00 -- AO00", "Analog Ground(for AO) -- AGND"}},
        {"BRD-141", 1, {"Analog Input 01 -- AI01", "Analog Ground(for AI) -- AGND", "Analog Input 01[+] -- AI02", "Analog Input 01[-] -- AI03",
                        "Analog Ground(for AI) -- AGND", "Analog Output 01 -- AO01", "Analog Ground(for AO) -- AGND"}},
    };
    for (const Telling& t : rows) {
        SCOPED_TRACE(std::string(t.model) + " ch " + std::to_string(t.channel));
        const ConnectorPinRow* r = FindRow(t.model, t.channel);
        ASSERT_NE(r, nullptr);
        const char* fields[] = {r->szAiSePlus, r->szAiSeGnd, r->szAiDiffPlus, r->szAiDiffMinus, r->szAiDiffGnd, r->szAoPlus, r->szAoGnd};
        for (int f = 0; f < 7; ++f) EXPECT_STREQ(fields[f], t.fields[f]);
    }
    // Only BRD-141's first row runs the word and the number together.
    int joined = 0;
    // With the usual space, as in "Analog Input 00[+]", neither pattern is found. The walk covers
    // both BRD-141 blocks, so the second may not repeat the joined form.
    for (const ConnectorPinRow* r = ConnectorPinTable(); std::strcmp(r->szModel, "END") != 0; ++r)
        if (std::strstr(r->szAiDiffPlus, "Input0") != nullptr || std::strstr(r->szAiDiffPlus, "Input1") != nullptr) ++joined;
    EXPECT_EQ(joined, 1);
}

class PinTexts : public CalTest {};

TEST_F(PinTexts, ComposedFromTheRowOfTheModelAndChannel) {
    char text[kPinTextChars];
    g_DevInfo.SetDevice("BRD-141", 1);
    // Method 0 gives the single-ended text with two lines of pins; method 1 gives the differential
    // one with a third line for GND.
    ASSERT_EQ(g_DevInfo.GetAiPinText(0, 0, text), 0);
    EXPECT_STREQ(text, "Please connect ch0 with voltage generator.\n  + side:\t\tAnalog Input 00 -- AI00\n"
                       "  - side (GND):\tAnalog Ground(for AI) -- AGND\n\n");
    ASSERT_EQ(g_DevInfo.GetAoPinText(1, text), 0);
    EXPECT_STREQ(text, "Please connect ch1 with multimeter.\n  + side:\tAnalog Output 01 -- AO01\n"
                       "  - side (GND):\tAnalog Ground(for AO) -- AGND\n\n");

    g_DevInfo.SetDevice("BRD-113", 1);
    // Channel 20 lies past the 16 differential channels of BRD-113 but still has a row. The call
    // therefore succeeds and prints "none": only a missing row or an unknown method is a failure.
    ASSERT_EQ(g_DevInfo.GetAiPinText(20, 1, text), 0);
    EXPECT_STREQ(text, "Please connect ch20 with voltage generator.\n  + side:\tnone\n  - side:\tnone\n  GND:\tnone\n");

    // No row, or a method not known: nothing is written.
    struct Miss {
        const char* model;
        short channel, method;
    };
    // Channel 32 is one past the last row of BRD-113, and 16 is one past the larger BRD-141 block.
    // The longer name and the lower-case one show that the model must match exactly, case
    // included.
    const Miss misses[] = {{"BRD-113", 32, 0}, {"BRD-113", -1, 0}, {"BRD-113", 0, 2}, {"BRD-136", 0, 0},
                           {"BRD-113 Analog I/O Board", 0, 0}, {"brd-113", 0, 0}, {"BRD-141", 16, 0}};
    for (const Miss& m : misses) {
        SCOPED_TRACE(std::string(m.model) + " " + std::to_string(m.channel));
        g_DevInfo.SetDevice(m.model, 1);
        // The marker is written afresh for each case, so that a failing call which touches the
        // buffer shows up.
        std::strcpy(text, "untouched");
        EXPECT_EQ(g_DevInfo.GetAiPinText(m.channel, m.method, text), -1);
        // The output text takes no method, so the case with method 2 would find its row there and
        // succeed.
        if (m.method == 0) {
            EXPECT_EQ(g_DevInfo.GetAoPinText(m.channel, text), -1);
        }
        EXPECT_STREQ(text, "untouched");
    }
}

TEST_F(PinTexts, TheLongestTextsFitTheBufferInBothLanguages) {
    for (LANGID language : {mfc::kEnglish, mfc::kJapanese}) {
        SCOPED_TRACE(language);
        mfc::testing::SetLanguage(language);
        size_t longest = 0;
        std::string longestText;
        for (const ConnectorPinRow* r = ConnectorPinTable(); std::strcmp(r->szModel, "END") != 0; ++r) {
            g_DevInfo.SetDevice(r->szModel, 1);
            // The 16 extra bytes are a guard zone: they are filled with 'x' and must still hold it
            // after each call, which shows a write past kPinTextChars.
            char text[kPinTextChars + 16];
            std::memset(text, 'x', sizeof text);
            // Kinds 0 and 1 are passed on as the input method; kind 2 asks for the output text.
            // All three must succeed for every row, even where the signals are "none".
            for (int kind = 0; kind < 3; ++kind) {
                const LONG result = kind < 2 ? g_DevInfo.GetAiPinText(r->nChannel, static_cast<short>(kind), text)
                                             : g_DevInfo.GetAoPinText(r->nChannel, text);
                ASSERT_EQ(result, 0);
                EXPECT_TRUE(std::all_of(text + kPinTextChars, text + sizeof text, [](char c) { return c == 'x'; }));
                const size_t length = std::strlen(text);
                if (length > longest) {
                    longest = length;
                    longestText = text;
                }
            }
        }
        if (language == mfc::kEnglish) {
            EXPECT_EQ(longest, 161u) << longestText;
        }
        // Strictly less, because the terminating zero needs a place in the buffer too.
        EXPECT_LT(longest, static_cast<size_t>(kPinTextChars)) << "composed whole: " << longestText;
    }
}

}  // namespace
