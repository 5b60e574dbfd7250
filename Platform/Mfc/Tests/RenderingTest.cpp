// The sample dialog drawn in English and in Japanese: saved as PNG (under screenshots/ in the
// test's folder), with every text fitting its control and every character drawn by an
// installed font; the check itself catches a clipped text and a character drawn as a box; a
// group box's frame sits where Windows draws it.
#include "SampleDialog.h"

#include <filesystem>

using mfc::ControlKind;
using mfc::testing::Modal;
using namespace sample;

namespace {

// Adds nothing to LayerTest; its name groups the tests of both unnamed namespaces in this file.
class RenderingTest : public LayerTest {};

TEST_F(RenderingTest, TheDialogIsSavedInBothLanguagesWithNoTextClippedOrDrawnAsBoxes) {
    // The path is relative to the working directory. An existing directory is no error, so a
    // second run gets past this line too.
    std::filesystem::create_directories("screenshots");
    const std::pair<LANGID, const char*> cases[] = {{mfc::kEnglish, "screenshots/sample-dialog-en.png"},
                                                    {mfc::kJapanese, "screenshots/sample-dialog-ja.png"}};
    for (const auto& [language, path] : cases) {
        SCOPED_TRACE(path);
        mfc::testing::SetLanguage(language);
        SampleDlg dialog;
        // Declared outside the handler because the handler runs within DoModal, while the
        // expectations are checked after it returns.
        std::vector<std::string> problems;
        bool saved = false;
        // Must be registered before DoModal, which returns only once the dialog has ended; the
        // handler therefore closes with End.
        mfc::testing::OnNextModal([&](Modal& m) {
            CString release;
            release.LoadString(kTextRelease);
            m.Click(kSelect);     // the longer of the button's two texts
            dialog.SetDlgItemText(kModel, "BRD-137");
            problems = m.TextProblems();
            saved = m.SavePng(path);
            m.End(IDOK);
        });
        dialog.DoModal();
        EXPECT_EQ(problems, std::vector<std::string>{});
        EXPECT_TRUE(saved);
        // file_size throws when there is no file, which also fails the test; the limit of 1000
        // bytes catches a file with next to nothing in it.
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

TEST_F(RenderingTest, TheCheckCatchesAClippedTextAndACharacterNoFontHas) {
    // One fault for each control: a button too narrow for its text, a character that fonts lack in
    // a control with ample room, and a text that needs more lines than its 8 units of height hold.
    const mfc::ResourceSet narrow{
        .language = mfc::kEnglish,
        .dialogs = {{.id = 150, .caption = "narrow", .cx = 120, .cy = 60,
                     .controls = {{.kind = ControlKind::PushButton, .id = 1, .text = "Get current setting", .x = 5, .y = 5, .cx = 30, .cy = 14},
                                  {.kind = ControlKind::Static, .id = 2, .text = "\xf4\x8f\xbf\xbe", .x = 5, .y = 25, .cx = 100, .cy = 10},
                                  {.kind = ControlKind::Static, .id = 3, .text = "one two three four five six seven eight",
                                   .x = 5, .y = 40, .cx = 60, .cy = 8}},
                     .oneLanguage = true}},
    };
    mfc::ResourceRegistration registration(narrow);
    CDialog dialog(150);
    std::vector<std::string> problems;
    mfc::testing::OnNextModal([&](Modal& m) {
        problems = m.TextProblems();
        m.End(IDOK);
    });
    dialog.DoModal();
    // An assertion rather than an expectation, since the lines below index the list. They rely on
    // one report per control, in template order.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("id 1:"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("no installed font"), std::string::npos) << problems[1];
    EXPECT_NE(problems[2].find("px of height"), std::string::npos) << problems[2];
}

}  // namespace

namespace {

TEST_F(RenderingTest, AGroupBoxFrameRunsThroughTheMiddleOfItsTitleInsideItsRectangle) {
    // The edit starts 12 units below the top of the group box (19 - 7), which leaves room for the
    // title and the frame's upper edge above it.
    const mfc::ResourceSet groups{
        .language = mfc::kEnglish,
        .dialogs = {{.id = 151, .caption = "groups", .cx = 160, .cy = 90, .fontFace = "MS Shell Dlg", .fontPoints = 8,
                     .controls = {{.kind = ControlKind::GroupBox, .id = 7, .text = "Setting Parameters", .x = 7, .y = 7, .cx = 146, .cy = 50},
                                  {.kind = ControlKind::Edit, .id = 8, .text = "1", .x = 14, .y = 19, .cx = 40, .cy = 12}},
                     .oneLanguage = true}},
    };
    mfc::ResourceRegistration registration(groups);
    CDialog dialog(151);
    CRect box, edit;
    int frameRow = -1, textHeight = 0, titleTop = -1;
    std::vector<std::string> problems;
    mfc::testing::OnNextModal([&](Modal& m) {
        box = m.Place(7);
        edit = m.Place(8);
        CDC dc;
        // Without the dialog's font the device context would measure with its own default, and the
        // expected frame row would be wrong. The 18 is the title's length in characters.
        dc.SelectObject(dialog.GetFont());
        textHeight = dc.GetTextExtent("Setting Parameters", 18).cy;
        // The frame's top: the first dark row in a column right of the title.
        const auto drawn = m.Drawn();
        // The column 6 pixels inside the right edge is clear of the title, so the first pixel with
        // red below 200 belongs to the frame. If none is found frameRow stays -1 and the
        // comparison below fails.
        for (int y = box.top; y < box.bottom && frameRow < 0; ++y) {
            const COLORREF p = drawn.At(box.right - 6, y);
            if (GetRValue(p) < 200) {
                frameRow = y;
            }
        }
        // The title's first dark pixel, looked for in its first letters.
        for (int y = box.top - 3; y < box.top + textHeight && titleTop < 0; ++y) {
            // The scan begins 3 rows above the box, so a title that sticks out at the top is found
            // there and fails the test. The break leaves only the inner loop; the outer one stops
            // because titleTop is no longer negative.
            for (int x = box.left + 6; x < box.left + 30; ++x) {
                if (GetRValue(drawn.At(x, y)) < 120) {
                    titleTop = y;
                    break;
                }
            }
        }
        problems = m.TextProblems();
        m.SavePng("screenshots/group-box.png");
        m.End(IDOK);
    });
    dialog.DoModal();
    // A text 13 pixels high gives 13 / 2 = 6, so rows 5 to 7 below the top of the box pass.
    EXPECT_NEAR(frameRow, box.top + textHeight / 2, 1);
    EXPECT_LT(frameRow, edit.top) << "the frame's top stays above the first row of controls";
    EXPECT_GE(titleTop, box.top) << "the title lies inside the rectangle";
    EXPECT_EQ(problems, std::vector<std::string>{});
}

}  // namespace
