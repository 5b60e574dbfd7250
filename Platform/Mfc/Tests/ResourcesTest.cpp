// Resources as data: the check that names every fault of a program's templates and string
// tables, lookups by user-interface language with fallback, and the CString operations the
// programs lean on (formats, string-table texts, case rules that leave Japanese alone).
#include "SampleDialog.h"

#include <algorithm>

using mfc::ControlKind;
using mfc::DialogTemplate;
using mfc::ResourceSet;

namespace {

// The dialog measures 100 x 50 units, the bounds that the "control outside" case relies on. It is
// not marked for one language, so the check wants it in both.
DialogTemplate Dialog(UINT id, std::vector<mfc::ControlTemplate> controls) {
    return {.id = id, .caption = "d", .cx = 100, .cy = 50, .controls = std::move(controls)};
}

// A sound control: it ends at 5 + 40 = 45 across and 5 + 14 = 19 down, well within the dialog. The
// fault cases copy it and spoil one field each.
const mfc::ControlTemplate kButton{.kind = ControlKind::PushButton, .id = 1, .text = "OK", .x = 5, .y = 5, .cx = 40, .cy = 14};

// One pair of resource sets and a part of the message that the check must give for them.
struct FaultCase {
    const char* name;
    ResourceSet english;
    ResourceSet japanese;
    const char* fault;
};

TEST(ResourceCheck, TheSampleProgramsResourcesAreSound) {
    mfc::ResourceRegistration english(sample::kEnglish);
    mfc::ResourceRegistration japanese(sample::kJapanese);
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
    // faults themselves.
    EXPECT_EQ(mfc::CheckResources(), std::vector<std::string>{});
}

TEST(ResourceCheck, NamesEachFaultOfTemplatesStringsAndBitmaps) {
    auto withButton = [](mfc::ControlTemplate c) { return Dialog(300, {c}); };
    mfc::ControlTemplate unsized = kButton;
    unsized.cx = 0;
    mfc::ControlTemplate anonymous = kButton;
    anonymous.id = -1;
    mfc::ControlTemplate outside = kButton;
    // 90 + 40 = 130, past the dialog's width of 100.
    outside.x = 90;
    mfc::ControlTemplate radio = kButton;
    // Keeps the id of kButton and changes only the kind, so that the two language versions differ
    // in nothing else.
    radio.kind = ControlKind::RadioButton;
    // Where a language is not named, the set counts as the English one, as the expected messages
    // show. The button without id stands in both versions, so they do not differ as well; the
    // bitmap has 3 pixels where 2 x 2 needs 4.
    const FaultCase cases[] = {
        {"string missing in Japanese", {.strings = {{200, "Open error!"}}}, {.language = mfc::kJapanese}, "string 200: missing in Japanese"},
        {"string missing in English", {}, {.language = mfc::kJapanese, .strings = {{201, "エラー"}}}, "string 201: missing in English"},
        {"control without size", {.dialogs = {withButton(unsized)}}, {.language = mfc::kJapanese, .dialogs = {withButton(kButton)}}, "no size"},
        {"button without id", {.dialogs = {withButton(anonymous)}}, {.language = mfc::kJapanese, .dialogs = {withButton(anonymous)}}, "needs an id"},
        {"id used twice", {.dialogs = {Dialog(300, {kButton, kButton})}}, {.language = mfc::kJapanese, .dialogs = {withButton(kButton)}}, "id used twice"},
        {"control outside", {.dialogs = {withButton(outside)}}, {.language = mfc::kJapanese, .dialogs = {withButton(kButton)}}, "outside the dialog"},
        {"dialog missing in Japanese", {.dialogs = {withButton(kButton)}}, {.language = mfc::kJapanese}, "dialog 300: missing in Japanese"},
        {"versions differ", {.dialogs = {withButton(kButton)}}, {.language = mfc::kJapanese, .dialogs = {withButton(radio)}}, "differ in control ids or kinds"},
        {"bitmap short of pixels", {.bitmaps = {{129, 2, 2, {0, 0, 0}}}}, {.language = mfc::kJapanese}, "bitmap 129: its pixels do not fill 2 x 2"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both registrations live for one pass of the loop, so each case is checked with its own
        // pair.
        mfc::ResourceRegistration english(c.english);
        mfc::ResourceRegistration japanese(c.japanese);
        const std::vector<std::string> faults = mfc::CheckResources();
        ASSERT_FALSE(faults.empty());
        // Any report may match, because a case can break more than one rule: "id used twice" also
        // sets two buttons against one.
        EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(c.fault) != std::string::npos; }))
            << faults[0];
    }
}

TEST(ResourceCheck, ADialogMarkedForOneLanguageIsFoundFromTheOtherAndIsNoFault) {
    DialogTemplate about = Dialog(100, {kButton});
    // Must be set before the set below is built, since that takes a copy of the template.
    about.oneLanguage = true;
    about.caption = "VanqCalFのﾊﾞｰｼﾞｮﾝ情報";
    const ResourceSet japaneseOnly{.language = mfc::kJapanese, .dialogs = {about}};
    mfc::ResourceRegistration japanese(japaneseOnly);
    EXPECT_EQ(mfc::CheckResources(), std::vector<std::string>{});
    // Only a Japanese set is registered, so the English lookup that follows can succeed only by
    // falling back to it.
    mfc::testing::SetLanguage(mfc::kEnglish);
    const DialogTemplate* found = mfc::FindDialog(100);
    ASSERT_NE(found, nullptr);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(found->caption, "VanqCalFのﾊﾞｰｼﾞｮﾝ情報");
    // There is no fixture here to do it, so the test itself ends the English setting before other
    // tests run.
    mfc::testing::SetLanguage(0);
}

TEST(ResourceLookup, TextsFollowTheUserInterfaceLanguage) {
    mfc::ResourceRegistration english(sample::kEnglish);
    mfc::ResourceRegistration japanese(sample::kJapanese);
    // 1031 has no set of its own and gets the English text.
    const std::pair<LANGID, const char*> cases[] = {{mfc::kEnglish, "Release"}, {mfc::kJapanese, "変更"}, {1031, "Release"}};
    for (const auto& [language, text] : cases) {
        mfc::testing::SetLanguage(language);
        // Starts with a text that no case expects, so a load that changed nothing would be
        // noticed.
        CString loaded("before");
        EXPECT_TRUE(loaded.LoadString(sample::kTextRelease));
        EXPECT_EQ(loaded, text);
        EXPECT_FALSE(loaded.LoadString(4711));
        EXPECT_EQ(loaded, text) << "a missing text leaves the string as it was";
    }
    mfc::testing::SetLanguage(0);
}

TEST(CStringTest, FormatsFindsAndComparesAsTheProgramsUseIt) {
    CString entry;
    entry.Format("%s  %s", "RYN000", "BRD-137");
    EXPECT_EQ(entry, "RYN000  BRD-137");
    CString line;
    // %02x pads to two hexadecimal digits and the h after it is literal: 10 becomes 0ah and 128
    // becomes 80h.
    line.Format("%s\t\t%s:%02xh\t%s:%02xh", "-10 - +10V", "Offset", 10, "Gain", 128);
    EXPECT_EQ(line, "-10 - +10V\t\tOffset:0ah\tGain:80h");
    EXPECT_EQ(CString("3: -1.25 - +1.25V").Find(':'), 1);
    EXPECT_EQ(CString("no colon").Find(':'), -1);
    EXPECT_EQ(CString("ryn000").CompareNoCase("RYN000"), 0);
    // Only case is ignored: a trailing space or surrounding quotes still make the names differ, so
    // callers must strip them first.
    EXPECT_NE(CString("RYN000 ").CompareNoCase("RYN000"), 0);
    EXPECT_NE(CString("\"RYN000\"").CompareNoCase("RYN000"), 0);
    // Positions and counts beyond the end are cut to the text's length, giving an empty string or
    // the whole text.
    EXPECT_EQ(CString("abc").Mid(5), "");
    EXPECT_EQ(CString("abc").Left(10), "abc");
}

TEST(CStringTest, UpperCaseChangesAsciiLettersOnlySoJapaneseTextStaysWhole) {
    // The second case mixes both kinds: the r after the slash changes while the Japanese name
    // before it must not.
    const std::pair<const char*, const char*> cases[] = {
        {"rynDiag /m", "RYNDIAG /M"},
        {"デバイス名 /r", "デバイス名 /R"},
        {"ｼﾝｸﾞﾙｴﾝﾄﾞ", "ｼﾝｸﾞﾙｴﾝﾄﾞ"},
    };
    for (const auto& [text, upper] : cases) {
        CString s(text);
        EXPECT_EQ(s.MakeUpper(), upper);
    }
}

}  // namespace
