// Language ids: the locale decides until a test sets them, per kind or all at once.
#include "Win32/Windows.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks the mapping from locale names to language ids, then the default-language calls that rely
// on it. The second test is one sequence: the environment and the set languages carry over from
// step to step, so its order matters.
TEST(Language, LocaleNamesGiveTheirLanguageIds)
{
    struct Case {
        const char* locale;
        LANGID id;
    };
    // The language part must match as a whole: jav_ID does not count as ja and gets 1033, as do
    // the null and empty names.
    for (auto c : {Case{"ja_JP.UTF-8", 1041}, Case{"ja", 1041}, Case{"ja_JP.eucJP@x", 1041},
                   Case{"en_US.UTF-8", 1033}, Case{"de_DE", 1031}, Case{"C", 1033}, Case{"POSIX", 1033},
                   Case{"", 1033}, Case{nullptr, 1033}, Case{"jav_ID", 1033}}) {
        EXPECT_EQ(win32::LanguageOfLocale(c.locale), c.id) << (c.locale ? c.locale : "(null)");
    }
}

TEST(Language, FollowsTheEnvironmentUntilATestSetsIt)
{
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(GetUserDefaultLangID(), 1041);
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);   // LC_ALL wins over LANG
    EXPECT_EQ(GetUserDefaultUILanguage(), 1033);

    win32::SetUserLanguageForTesting(1041);
    EXPECT_EQ(GetUserDefaultUILanguage(), 1041);
    EXPECT_EQ(GetSystemDefaultUILanguage(), 1041);
    EXPECT_EQ(GetUserDefaultLangID(), 1041);
    EXPECT_EQ(GetSystemDefaultLangID(), 1041);

    win32::SetLanguageForTesting(win32::LanguageKind::SystemDefault, 1033);
    EXPECT_EQ(GetSystemDefaultLangID(), 1033);
    EXPECT_EQ(GetUserDefaultLangID(), 1041);

    // Zero lifts the setting made for the system kind too: LC_ALL still gives 1033, and once it is
    // gone LANG gives 1041.
    win32::SetUserLanguageForTesting(0);
    EXPECT_EQ(GetSystemDefaultLangID(), 1033);   // the locale again
    ::unsetenv("LC_ALL");
    EXPECT_EQ(GetSystemDefaultLangID(), 1041);
}

}  // namespace
