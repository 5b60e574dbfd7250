// The calibration launcher's string table in English and Japanese.
#include "VanqCal.h"

#include "Resource.h"

namespace {

// Holds the launcher's three box texts once per language and registers both sets, so that
// LoadString finds them by id.
const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .strings = {{IDS_NO_DEVICE, "Can't find any devices."},
                {IDS_NOT_CALIBRATABLE, "Calibration program does not selected device."},
                {IDS_START_FAILED, "Faile to execute the calibration program. (code=%d)\n\n File name : %s"}},
};

// Keeps %d before %s as in English, because LaunchCalibration passes the code first and the path
// second.
const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .strings = {{IDS_NO_DEVICE, "利用可能なデバイスが見つかりません。"},
                {IDS_NOT_CALIBRATABLE, "このデバイスは、ソフトウェア調整に対応していません。"},
                {IDS_START_FAILED, "調整プログラムを起動できません。 (コード = %d)\n\nプログラム：%s"}},
};

}  // namespace

// The static locals register each set once, however often this is called.
void RegisterLauncherResources() {
    static const mfc::ResourceRegistration english(kEnglishSet);
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
