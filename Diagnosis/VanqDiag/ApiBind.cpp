// The two binding routines: a library loaded by name, an entry point looked up per row.
#include "ApiBind.h"

#include <cstdint>

namespace {

constexpr LANGID kJapaneseLanguage = 1041;

bool Japanese() { return GetUserDefaultLangID() == kJapaneseLanguage; }

}  // namespace

int BindApiFunction(const char* Library, const char* Function, FARPROC* Entry, CString& Message, const char* Version)
{
    const bool japanese = Japanese();
    HMODULE module = GetModuleHandleA(Library);
    if (module == nullptr) module = LoadLibraryA(Library);   // never freed: its entry points stay in use
    if (module == nullptr) {
        if (Entry != nullptr) *Entry = nullptr;
        Message.Format(japanese ? "次のファイルがありません。<%s>" : "No file : %s", Library);
        return 0;
    }
    const FARPROC proc = GetProcAddress(module, Function);
    if (Entry != nullptr) *Entry = proc;
    if (proc != nullptr) return 1;
    if (japanese) {
        Message.Format("ライブラリ<%s>に関数<%s>がありません。", Library, Function);
    } else {
        Message.Format("Function <%s> is not included in DLL file <%s>", Function, Library);
    }
    if (Version != nullptr && *Version != '\0') {
        const CString first = Message;
        Message.Format(japanese ? "%s\nこの関数はバージョン %s からサポートされています。" : "%s\nThis function is supported from Ver.%s",
                       first.GetString(), Version);
    }
    return 0;
}

int BindApiTable(const ApiBindRow* Row, CString& Message)
{
    int all = 1;
    for (; Row->library != nullptr && *Row->library != '\0'; ++Row) {
        // The version field holds a text, or a string-table id in its low 16 bits.
        CString version;
        const auto raw = reinterpret_cast<std::uintptr_t>(Row->version);
        if (raw > 0xFFFF) {
            version = Row->version;
        } else if (raw != 0) {
            version.LoadString(static_cast<UINT>(raw));
        }
        if (!BindApiFunction(Row->library, Row->function, Row->entry, Message, version)) all = 0;
    }
    return all;
}
