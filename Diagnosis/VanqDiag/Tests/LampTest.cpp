// The digital-input lamps as the user sees them on the running panel, in English and Japanese:
// the lamps are disabled picture buttons, and a lit one shows its red while a dark one shows
// none, by the pixels drawn (the panel is saved under screenshots/ with two lamps lit).
#include "ScriptedFixture.h"

#include <QColor>
#include <QImage>

namespace {

using namespace diagtest;

class Lamps : public ScriptedTest {};

// Pixels of the lamp's place that are the bright red of a lit lamp.
int BrightRedPixels(const QImage& image, const CRect& place) {
    int count = 0;
    for (int y = place.top; y < place.bottom; ++y) {
        for (int x = place.left; x < place.right; ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() < 120 && c.blue() < 120 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(Lamps, ALitLampShowsItsRedAndADarkOneNoneInBothLanguages) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (const auto& [language, suffix] : {std::pair{mfc::kEnglish, "en"}, std::pair{mfc::kJapanese, "ja"}}) {
        SCOPED_TRACE(suffix);
        mfc::testing::SetLanguage(language);
        lib->devices[0].diBitsOn = 0x5;   // bits 0 and 2 read 1
        CVanqDiagDlg dialog;
        const std::string png = std::string(SCREENSHOT_DIR "/vanqdiag-lamps-") + suffix + ".png";
        std::vector<CRect> places;
        bool disabled = false;
        Run(dialog, [&](Modal& m) {
            SelectEntry(m, 0);
            m.FireTimer(kPanelTimer);
            for (int b = 0; b < 3; ++b) places.push_back(m.Place(IDC_DI_BIT0 + b));
            disabled = !m.Enabled(IDC_DI_BIT0) && !m.Enabled(IDC_DI_BIT0 + 1);
            EXPECT_TRUE(m.SavePng(png));
        });
        const QImage image(QString::fromStdString(png));
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(disabled) << "the lamps are disabled buttons";
        EXPECT_GT(BrightRedPixels(image, places[0]), 20) << "bit 0 is lit";
        EXPECT_EQ(BrightRedPixels(image, places[1]), 0) << "bit 1 is dark";
        EXPECT_GT(BrightRedPixels(image, places[2]), 20) << "bit 2 is lit";
    }
}

}  // namespace
