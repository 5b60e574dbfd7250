// The reset tool's string table in English and Japanese.
#include "ResetTool.h"

#include "Resource.h"

namespace {

const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .strings = {{IDS_RESET_DONE, "A process was reset normally"}, {IDS_USAGE, "VANQRST.EXE DeviceName"}, {IDS_ERROR, "Error"}},
};

const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .strings = {{IDS_RESET_DONE, "プロセスは正常にリセットされました"}, {IDS_USAGE, "VANQRST.EXE デバイス名"}, {IDS_ERROR, "エラー"}},
};

}  // namespace

// The function-local statics make the first call register both sets and every later call do
// nothing. The registrations then last until the program ends, and no call here takes a set back
// out.
void RegisterResetToolResources() {
    static const mfc::ResourceRegistration english(kEnglishSet);
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
