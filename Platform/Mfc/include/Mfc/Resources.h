// Resources as data: dialog templates, string tables and bitmaps of a program, one set per
// language (English 1033, Japanese 1041) under the same ids. A program registers its sets at
// start-up (a ResourceRegistration at namespace scope); the layer picks the set of the user
// interface language, Japanese for a Japanese user interface and English otherwise, and falls
// back to the other language for an id the chosen set lacks, as the Windows loader does.
//
// CheckResources walks every registered set and names each fault: a text or a dialog missing in
// one language, a dialog whose two language versions differ in ids or control kinds, a control
// without an id that must have one, an id used twice, a control outside its dialog. A program's
// own test calls it, so that a bad template fails there and never at run time.
#pragma once

#include "Mfc/Types.h"

#include <string>
#include <vector>

namespace mfc {

constexpr LANGID kEnglish = 1033;
constexpr LANGID kJapanese = 1041;

enum class ControlKind {
    Static,            // text; wraps at the control's width
    GroupBox,          // frame with a title
    PushButton,
    DefPushButton,     // the push button Enter presses
    RadioButton,       // checks itself and clears the others of its group when clicked
    CheckBox,          // toggles when clicked
    PushLikeCheckBox,  // a check box drawn as a push button that stays down while checked
    Edit,              // one line of text
    DropList,          // combo box: choose an entry of the list
    DropDown,          // combo box: choose an entry or type a text
    Trackbar,          // horizontal slider
};
const char* ControlKindName(ControlKind kind);

// One control of a template. Positions and sizes are in dialog units (a quarter of the dialog
// font's average character width, an eighth of its height). A combo box's height includes its
// open list, as in Windows templates; the closed box takes one line.
struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1;                 // -1: a label no code addresses
    const char* text = "";
    int x = 0, y = 0, cx = 0, cy = 0;
    bool group = false;          // starts a group of radio buttons
    bool disabled = false;
    bool hidden = false;
    bool center = false;         // static: centred text
    bool right = false;          // static: right-aligned text
    bool readOnly = false;       // edit
    bool sunken = false;         // static: sunken frame
};

struct DialogTemplate {
    UINT id = 0;
    const char* caption = "";
    int cx = 0, cy = 0;          // client size in dialog units
    const char* fontFace = "MS Shell Dlg";
    int fontPoints = 8;
    std::vector<ControlTemplate> controls;
    bool oneLanguage = false;    // exists in one language only; the other falls back to it
};

struct StringResource {
    UINT id;
    const char* text;
};

// A picture; pixels row by row, each a COLORREF.
struct BitmapResource {
    UINT id;
    int width;
    int height;
    std::vector<COLORREF> pixels;
};

struct ResourceSet {
    LANGID language = kEnglish;
    std::vector<DialogTemplate> dialogs;
    std::vector<StringResource> strings;
    std::vector<BitmapResource> bitmaps;
};

// Registers a set for the registration's lifetime; the set must outlive it.
class ResourceRegistration {
public:
    explicit ResourceRegistration(const ResourceSet& set);
    ~ResourceRegistration();
    ResourceRegistration(const ResourceRegistration&) = delete;
    ResourceRegistration& operator=(const ResourceRegistration&) = delete;

private:
    const ResourceSet* set_;
};

// The language whose resources are chosen: Japanese (1041) when the user interface language
// (GetUserDefaultUILanguage) is Japanese, English (1033) otherwise.
LANGID ResourceLanguage();

// Lookups in the chosen language with fallback to the other; null when no set has the id.
const DialogTemplate* FindDialog(UINT id);
const char* FindString(UINT id);
const BitmapResource* FindBitmap(UINT id);

// Every fault of the registered resources, one line each; empty when they are sound.
std::vector<std::string> CheckResources();

}  // namespace mfc
