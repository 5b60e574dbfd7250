// The registry of resource sets, language choice, lookups and the resource check.
#include "Mfc/Resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace mfc {
namespace {

// Keeps the program's resource sets in one list and answers lookups by id, trying the user's
// language first and the other sets after it. ResourceRegistration objects add and remove the
// sets, and the Find functions search them through the shared Find template. CheckResources walks
// the same list and reports malformed entries and differences between the languages as texts. The
// mutex guards the list, which holds pointers and no copies, so a set must outlive its
// registration and whatever pointers the lookups gave out.
struct Registry {
    std::mutex lock;
    std::vector<const ResourceSet*> sets;   // in registration order
};

Registry& TheRegistry() {
    // Made on first use, so registrations with static storage in other sources can run in any
    // order. It is complete before such a registration is, and is therefore destroyed after it.
    static Registry registry;
    return registry;
}

// The low ten bits of a LANGID are the primary language, so regional variants count as the same:
// 0x0411 and 0x0011 both give 0x11.
bool IsJapanese(LANGID language) { return (language & 0x3FF) == (kJapanese & 0x3FF); }

// Calls `visit` on the sets of the chosen language first, then on the others, until it
// returns a non-null result.
template <typename T, typename Visit>
const T* Find(Visit visit) {
    Registry& registry = TheRegistry();
    // Held while `visit` runs, and the mutex is not recursive, so a visitor must not look up
    // another resource.
    std::lock_guard guard(registry.lock);
    const bool japanese = IsJapanese(ResourceLanguage());
    for (int pass = 0; pass < 2; ++pass) {
        for (const ResourceSet* set : registry.sets) {
            // Pass 0 takes the sets that match the chosen language, pass 1 the rest. With English
            // chosen, a Japanese set compares false, is skipped in pass 0 and visited in pass 1.
            // Within a pass the set registered first wins.
            if ((IsJapanese(set->language) == japanese) == (pass == 0)) {
                if (const T* found = visit(*set)) {
                    return found;
                }
            }
        }
    }
    return nullptr;
}

// Labels and frames may go without an id, written as -1.
bool NeedsId(ControlKind kind) { return kind != ControlKind::Static && kind != ControlKind::GroupBox; }

void CheckDialog(const DialogTemplate& dialog, LANGID language, std::vector<std::string>& faults) {
    const std::string where = "dialog " + std::to_string(dialog.id) + " (language " + std::to_string(language) + ")";
    if (dialog.cx <= 0 || dialog.cy <= 0) {
        faults.push_back(where + ": no size");
    }
    std::set<int> ids;
    for (const ControlTemplate& c : dialog.controls) {
        const std::string control = where + ", control " + std::to_string(c.id) + " \"" + (c.text ? c.text : "") + "\"";
        if (static_cast<int>(c.kind) < 0 || c.kind > ControlKind::Trackbar) {
            faults.push_back(control + ": unknown kind");
            // The later tests depend on the kind, so they are skipped for one that is unknown.
            continue;
        }
        if (c.text == nullptr) {
            faults.push_back(control + ": no text (use \"\")");
        }
        if (c.id == -1 && NeedsId(c.kind)) {
            faults.push_back(control + ": a " + ControlKindName(c.kind) + " needs an id");
        }
        // insert reports false for an id already in the set; -1 is exempt, since several controls
        // may carry it.
        if (c.id != -1 && !ids.insert(c.id).second) {
            faults.push_back(control + ": id used twice");
        }
        if (c.cx <= 0 || c.cy <= 0) {
            faults.push_back(control + ": no size");
        }
        // A combo box's height includes its open list, which may reach beyond the dialog.
        const bool combo = c.kind == ControlKind::DropList || c.kind == ControlKind::DropDown;
        // At most 12 units of a combo box count. At y 100 with a height of 80 its bottom is 112,
        // which fits a dialog 120 high, where the full 180 would not.
        const int bottom = c.y + (combo ? std::min(c.cy, 12) : c.cy);
        if (c.x < 0 || c.y < 0 || c.x + c.cx > dialog.cx || bottom > dialog.cy) {
            faults.push_back(control + ": outside the dialog");
        }
    }
}

// The ids and kinds of a dialog's addressed controls, for comparing language versions.
std::map<int, ControlKind> Shape(const DialogTemplate& dialog) {
    std::map<int, ControlKind> shape;
    for (const ControlTemplate& c : dialog.controls) {
        // Controls without an id cannot be paired between languages. Texts and positions are left
        // out, so translations may differ in them.
        if (c.id != -1) {
            shape[c.id] = c.kind;
        }
    }
    return shape;
}

}  // namespace

const char* ControlKindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Static: return "static";
    case ControlKind::GroupBox: return "group box";
    case ControlKind::PushButton: return "push button";
    case ControlKind::DefPushButton: return "default push button";
    case ControlKind::RadioButton: return "radio button";
    case ControlKind::CheckBox: return "check box";
    case ControlKind::PushLikeCheckBox: return "push-like check box";
    case ControlKind::Edit: return "edit";
    case ControlKind::DropList: return "drop-list combo box";
    case ControlKind::DropDown: return "drop-down combo box";
    case ControlKind::Trackbar: return "trackbar";
    }
    // Reached by a number that matches no case, such as a bad cast in a template.
    return "unknown control";
}

ResourceRegistration::ResourceRegistration(const ResourceSet& set) : set_(&set) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.sets.push_back(set_);
}

ResourceRegistration::~ResourceRegistration() {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // Compares addresses, so other sets with the same language or contents stay registered.
    std::erase(registry.sets, set_);
}

// Anything but Japanese counts as English. It is asked anew at each lookup, so nothing here caches
// the language.
LANGID ResourceLanguage() { return IsJapanese(GetUserDefaultUILanguage()) ? kJapanese : kEnglish; }

const DialogTemplate* FindDialog(UINT id) {
    return Find<DialogTemplate>([id](const ResourceSet& set) -> const DialogTemplate* {
        auto it = std::find_if(set.dialogs.begin(), set.dialogs.end(), [id](const DialogTemplate& d) { return d.id == id; });
        // Points into the set itself, so it stays valid after the lock is released, as long as the
        // set lives.
        return it == set.dialogs.end() ? nullptr : &*it;
    });
}

const char* FindString(UINT id) {
    // Searches for the entry and not its text, because a null from the visitor means "keep
    // looking". An entry whose text is null therefore ends the search, and the caller gets null.
    const StringResource* found = Find<StringResource>([id](const ResourceSet& set) -> const StringResource* {
        auto it = std::find_if(set.strings.begin(), set.strings.end(), [id](const StringResource& s) { return s.id == id; });
        return it == set.strings.end() ? nullptr : &*it;
    });
    return found ? found->text : nullptr;
}

const BitmapResource* FindBitmap(UINT id) {
    return Find<BitmapResource>([id](const ResourceSet& set) -> const BitmapResource* {
        auto it = std::find_if(set.bitmaps.begin(), set.bitmaps.end(), [id](const BitmapResource& b) { return b.id == id; });
        return it == set.bitmaps.end() ? nullptr : &*it;
    });
}

std::vector<std::string> CheckResources() {
    std::vector<std::string> faults;
    Registry& registry = TheRegistry();
    // Held to the end, so nothing called below may use FindDialog, FindString or FindBitmap, which
    // take the same lock.
    std::lock_guard guard(registry.lock);
    // Gather each language's strings and dialogs.
    std::map<bool, std::map<UINT, const char*>> strings;
    // The key is true for Japanese and false for every other language.
    std::map<bool, std::map<UINT, const DialogTemplate*>> dialogs;
    for (const ResourceSet* set : registry.sets) {
        const bool japanese = IsJapanese(set->language);
        for (const StringResource& s : set->strings) {
            if (s.text == nullptr) {
                faults.push_back("string " + std::to_string(s.id) + " (language " + std::to_string(set->language) + "): no text");
            }
            // emplace keeps the first entry, and the map spans all sets of a language, so a repeat
            // in another set is found too.
            if (!strings[japanese].emplace(s.id, s.text).second) {
                faults.push_back("string " + std::to_string(s.id) + " (language " + std::to_string(set->language) + "): defined twice");
            }
        }
        for (const DialogTemplate& d : set->dialogs) {
            CheckDialog(d, set->language, faults);
            if (!dialogs[japanese].emplace(d.id, &d).second) {
                faults.push_back("dialog " + std::to_string(d.id) + " (language " + std::to_string(set->language) + "): defined twice");
            }
        }
        for (const BitmapResource& b : set->bitmaps) {
            // The sizes are tested for being positive first, so the casts never see a negative
            // number, and the product is taken in size_t to keep it from overflowing int.
            if (b.width <= 0 || b.height <= 0 || b.pixels.size() != static_cast<size_t>(b.width) * static_cast<size_t>(b.height)) {
                faults.push_back("bitmap " + std::to_string(b.id) + ": its pixels do not fill " + std::to_string(b.width) + " x " + std::to_string(b.height));
            }
        }
    }
    for (bool japanese : {false, true}) {
        const char* missingIn = japanese ? "English" : "Japanese";
        for (const auto& [id, text] : strings[japanese]) {
            // Indexing may add an empty map for a language that has no strings; std::map leaves
            // the other entries in place, so the loop over them goes on.
            if (!strings[!japanese].contains(id)) {
                faults.push_back("string " + std::to_string(id) + ": missing in " + missingIn);
            }
        }
        for (const auto& [id, dialog] : dialogs[japanese]) {
            auto other = dialogs[!japanese].find(id);
            if (other == dialogs[!japanese].end()) {
                if (!dialog->oneLanguage) {
                    faults.push_back("dialog " + std::to_string(id) + ": missing in " + missingIn);
                }
            } else if (!japanese && Shape(*dialog) != Shape(*other->second)) {
                // Compared only in the English round, so a differing pair is reported once.
                faults.push_back("dialog " + std::to_string(id) + ": English and Japanese differ in control ids or kinds");
            }
        }
    }
    return faults;
}

}  // namespace mfc
