// The common file dialog: Qt's own file dialog (not the desktop's), with the program's file types
// named as the program names them and Qt's texts in the user's language. A test script that
// answers modal windows runs inside it.
#include "Internal.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QTranslator>

#include <cstring>

using namespace mfc::detail;

namespace {

// Qt's texts of the file dialog, its file list and its overwrite question in Japanese, for a
// Japanese user; Qt itself ships no translation here. Asked at each use, so a change of the
// user's language shows in the next dialog.
class FileDialogTranslator : public QTranslator {
public:
    // A null QString tells Qt to ask its next translator and in the end to show the source text,
    // so a text without an entry here stays in English. The disambiguation and plural arguments
    // play no part in the match.
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override {
        if (mfc::ResourceLanguage() != mfc::kJapanese || !context || !source) {
            return QString();
        }
        // Context and source must both match byte for byte, the "&" of a shortcut and the line
        // breaks included: "&Open" and "Open" are two entries, and "Folder" stands once under each
        // class that asks for it.
        for (const Text& t : kTexts) {
            if (std::strcmp(t.context, context) == 0 && std::strcmp(t.source, source) == 0) {
                return QString::fromUtf8(t.japanese);
            }
        }
        return QString();
    }

private:
    struct Text {
        const char* context;
        const char* source;
        const char* japanese;
    };
    // The keys have to be spelled exactly as Qt spells them, since a key that differs is never
    // found and its text stays untranslated. "%1" must stay in the translation, because Qt puts
    // the file name there after the lookup.
    static constexpr Text kTexts[] = {
        {"QFileDialog", "Look in:", "ファイルの場所:"},
        {"QFileDialog", "File &name:", "ファイル名(&N):"},
        {"QFileDialog", "Files of type:", "ファイルの種類:"},
        {"QFileDialog", "Directory:", "フォルダー:"},
        {"QFileDialog", "&Open", "開く(&O)"},
        {"QFileDialog", "&Save", "保存(&S)"},
        {"QFileDialog", "&Choose", "選択(&C)"},
        {"QFileDialog", "Open", "開く"},
        {"QFileDialog", "Save As", "名前を付けて保存"},
        {"QFileDialog", "Find Directory", "フォルダーの参照"},
        {"QFileDialog", "Back", "戻る"},
        {"QFileDialog", "Forward", "進む"},
        {"QFileDialog", "Parent Directory", "1 つ上のフォルダー"},
        {"QFileDialog", "Create New Folder", "新しいフォルダーの作成"},
        {"QFileDialog", "List View", "一覧"},
        {"QFileDialog", "Detail View", "詳細"},
        {"QFileDialog", "Sidebar", "サイドバー"},
        {"QFileDialog", "Recent Places", "最近使った場所"},
        {"QFileDialog", "&Rename", "名前の変更(&M)"},
        {"QFileDialog", "&Delete", "削除(&D)"},
        {"QFileDialog", "Show &hidden files", "隠しファイルを表示(&H)"},
        {"QFileDialog", "&New Folder", "新しいフォルダー(&N)"},
        {"QFileDialog", "New Folder", "新しいフォルダー"},
        {"QFileDialog", "%1 already exists.\nDo you want to replace it?", "%1 は既に存在します。\n上書きしますか?"},
        {"QFileDialog", "Are you sure you want to delete '%1'?", "'%1' を削除しますか?"},
        {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
         "%1\nファイルが見つかりません。\nファイル名を確認してください。"},
        {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
         "%1\nフォルダーが見つかりません。\nフォルダー名を確認してください。"},
        {"QFileSystemModel", "Name", "名前"},
        {"QFileSystemModel", "Size", "サイズ"},
        {"QFileSystemModel", "Type", "種類"},
        {"QFileSystemModel", "Kind", "種類"},
        {"QFileSystemModel", "Date Modified", "更新日時"},
        {"QFileSystemModel", "My Computer", "コンピューター"},
        {"QFileSystemModel", "Computer", "コンピューター"},
        {"QAbstractFileIconProvider", "Folder", "フォルダー"},
        {"QAbstractFileIconProvider", "File", "ファイル"},
        {"QAbstractFileIconProvider", "%1 File", "%1 ファイル"},
        {"QAbstractFileIconProvider", "Drive", "ドライブ"},
        {"QAbstractFileIconProvider", "Unknown", "不明"},
        {"QFileSystemModel", "Folder", "フォルダー"},
        {"QFileSystemModel", "%1 File", "%1 ファイル"},
        {"QFileSystemModel", "Drive", "ドライブ"},
        {"QFileSystemModel", "Unknown", "不明"},
        {"QPlatformTheme", "&Yes", "はい(&Y)"},
        {"QPlatformTheme", "&No", "いいえ(&N)"},
        {"QPlatformTheme", "Cancel", "キャンセル"},
    };
};

// The static local makes the installation happen at the first call and at no later one. DoModal
// calls this after EnsureApplication, as a translator is installed into the application object.
// The translator is not deleted, so Qt can ask it until the process ends.
void InstallTranslatorOnce() {
    static FileDialogTranslator* translator = [] {
        auto* t = new FileDialogTranslator;
        QCoreApplication::installTranslator(t);
        return t;
    }();
    (void)translator;
}

// "name|pattern|name|pattern||" as Qt name filters "name (pattern)". The dialog is told to hide
// the "(pattern)" Qt adds, so its list shows each name as the program wrote it.
QStringList NameFilters(const CString& filter) {
    // For "Text|*.txt;*.log|All|*.*||" the split gives six parts, the last two empty. The loop
    // takes them in pairs and skips the pair with the empty name, which leaves "Text (*.txt
    // *.log)" and "All (*.*)". An empty filter gives one part, so no pair and an empty list.
    QStringList parts = QString::fromUtf8(filter.GetString()).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (!parts[i].isEmpty()) {
            // Qt separates the patterns of one filter by spaces, the program by semicolons.
            filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        }
    }
    return filters;
}

}  // namespace

// DoModal takes the title, the flags and the initial directory from m_ofn, so values put there
// before the call count. The filter, the default extension and the default name it takes from the
// members set here.
CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags, LPCSTR filter, CWnd*)
    : open_(openFileDialog), defaultExtension_(defaultExtension), defaultName_(fileName), filter_(filter) {
    m_ofn.lStructSize = sizeof(OPENFILENAME);
    m_ofn.Flags = flags;
    m_ofn.lpstrFilter = filter;
    m_ofn.lpstrDefExt = defaultExtension;
}

// The path is stored first because GetFileExt reads it from path_. With the default extension
// "txt", "/tmp/report" becomes "/tmp/report.txt", while "/tmp/report.dat" stays as chosen.
void CFileDialog::Choose(const CString& path) {
    path_ = path;
    if (!defaultExtension_.IsEmpty() && GetFileExt().IsEmpty()) {
        path_ += "." + defaultExtension_;
    }
}

CString CFileDialog::GetFileName() const {
    // Without a slash the index is -1, so Mid starts at 0 and the whole path is the name. In
    // "/tmp/a.txt" the last slash is at 4 and the name starts at 5.
    const int slash = path_.str().find_last_of('/') == std::string::npos ? -1 : static_cast<int>(path_.str().find_last_of('/'));
    return path_.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
    // The dot is looked for in the name, not in the path, so "/data.d/report" has no extension.
    // The last dot counts: "a.tar.gz" gives "gz".
    const CString name = GetFileName();
    const size_t dot = name.str().find_last_of('.');
    return dot == std::string::npos ? CString() : name.Mid(static_cast<int>(dot) + 1);
}

INT_PTR CFileDialog::DoModal() {
    EnsureApplication();
    // A cancelled dialog must not leave the path of an earlier run behind.
    path_.Empty();
    ModalState state;
    ModalInfo info;
    info.kind = ModalInfo::Kind::FileDialog;
    info.caption = CString(m_ofn.lpstrTitle);
    info.file = this;
    // QEventLoop::exit does nothing on a loop that is not running yet, so the end is recorded in
    // state as well. The lambda refers to the local state and must not be called after DoModal
    // returns.
    info.end = [&state](int result) {
        state.result = result;
        state.ended = true;
        state.loop.exit(result);
    };
    InstallTranslatorOnce();
    // The parent is the top-level window of the modal window now open, which keeps the file dialog
    // above it; with none open the dialog has no parent.
    WindowImpl* owner = ActiveModal();
    QFileDialog dialog(owner && owner->widget ? owner->widget->window() : nullptr, QString::fromUtf8(m_ofn.lpstrTitle ? m_ofn.lpstrTitle : ""));
    info.widget = &dialog;
    // The installed translator and info.widget both depend on the dialog being made of Qt widgets,
    // which a desktop's native dialog is not.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open_ ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's option is the reverse of the program's flag: it is set when OFN_OVERWRITEPROMPT is
    // absent.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (m_ofn.Flags & OFN_OVERWRITEPROMPT) == 0);
    // The directory is set before selectFile, so a default name with an absolute path still
    // decides the folder shown.
    if (m_ofn.lpstrInitialDir) {
        dialog.setDirectory(QString::fromUtf8(m_ofn.lpstrInitialDir));
    }
    if (const QStringList filters = NameFilters(filter_); !filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (!defaultName_.IsEmpty()) {
        dialog.selectFile(QString::fromUtf8(defaultName_.GetString()));
    }
    // The handler goes through info.end and not straight to state, because a modal hook may have
    // replaced info.end with its own wrapper, as RunWindow does to learn that the window has
    // ended. Choose runs first, so path_ is complete when the loop ends.
    QObject::connect(&dialog, &QDialog::finished, [&](int code) {
        if (code == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            Choose(CString(dialog.selectedFiles().front().toStdString()));
            info.end(IDOK);
        } else {
            info.end(IDCANCEL);
        }
    });
    // Qt applies the modality when the window is shown, so it has to be set before show().
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    const int result = RunModalLoop(info, &dialog, state);
    QObject::disconnect(&dialog, nullptr, nullptr, nullptr);   // a script's choice stays
    return result;
}
