// Language ids: from the locale, unless a test has set them.
#include "Win32/Windows.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr LANGID kEnglishUs = 1033;

// Primary language of the locale name -> the language id of its main country.
struct LocaleRow {
    const char* language;   // ISO 639-1 code that begins the locale name
    LANGID id;
};
constexpr LocaleRow kLocales[] = {
    {"ja", 1041}, {"en", 1033}, {"de", 1031}, {"fr", 1036},
    {"zh", 2052}, {"ko", 1042}, {"es", 3082}, {"it", 1040},
};

// Overrides set by tests; 0 means "follow the locale".
std::atomic<LANGID> g_override[4];

LANGID FromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return win32::LanguageOfLocale(value);
        }
    }
    return kEnglishUs;
}

LANGID Current(win32::LanguageKind kind)
{
    LANGID id = g_override[static_cast<int>(kind)].load();
    return id != 0 ? id : FromEnvironment();
}

}  // namespace

namespace win32 {

LANGID LanguageOfLocale(const char* locale)
{
    if (locale == nullptr) {
        return kEnglishUs;
    }
    for (const auto& row : kLocales) {
        size_t n = std::strlen(row.language);
        if (std::strncmp(locale, row.language, n) == 0 && (locale[n] == '\0' || locale[n] == '_' ||
                                                          locale[n] == '.' || locale[n] == '@')) {
            return row.id;
        }
    }
    return kEnglishUs;
}

void SetLanguageForTesting(LanguageKind kind, LANGID id)
{
    g_override[static_cast<int>(kind)].store(id);
}

void SetUserLanguageForTesting(LANGID id)
{
    for (auto kind : {LanguageKind::UserUi, LanguageKind::SystemUi, LanguageKind::UserDefault,
                      LanguageKind::SystemDefault}) {
        SetLanguageForTesting(kind, id);
    }
}

}  // namespace win32

extern "C" LANGID GetUserDefaultUILanguage()
{
    return Current(win32::LanguageKind::UserUi);
}

extern "C" LANGID GetSystemDefaultUILanguage()
{
    return Current(win32::LanguageKind::SystemUi);
}

extern "C" LANGID GetUserDefaultLangID()
{
    return Current(win32::LanguageKind::UserDefault);
}

extern "C" LANGID GetSystemDefaultLangID()
{
    return Current(win32::LanguageKind::SystemDefault);
}
