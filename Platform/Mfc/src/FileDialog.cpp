// The common file dialog. A test script that answers modal windows answers it too, without the
// Qt file dialog being built; otherwise the Qt dialog (not the desktop's own) is shown.
#include "Internal.h"

#include <QFileDialog>

using namespace mfc::detail;

namespace {

// "name|pattern|name|pattern||" as Qt name filters "name (pattern)".
QStringList NameFilters(const CString& filter) {
    QStringList parts = QString::fromUtf8(filter.GetString()).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (!parts[i].isEmpty()) {
            filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        }
    }
    return filters;
}

}  // namespace

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags, LPCSTR filter, CWnd*)
    : open_(openFileDialog), defaultExtension_(defaultExtension), defaultName_(fileName), filter_(filter) {
    m_ofn.lStructSize = sizeof(OPENFILENAME);
    m_ofn.Flags = flags;
    m_ofn.lpstrFilter = filter;
    m_ofn.lpstrDefExt = defaultExtension;
}

void CFileDialog::Choose(const CString& path) {
    path_ = path;
    if (!defaultExtension_.IsEmpty() && GetFileExt().IsEmpty()) {
        path_ += "." + defaultExtension_;
    }
}

CString CFileDialog::GetFileName() const {
    const int slash = path_.str().find_last_of('/') == std::string::npos ? -1 : static_cast<int>(path_.str().find_last_of('/'));
    return path_.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
    const CString name = GetFileName();
    const size_t dot = name.str().find_last_of('.');
    return dot == std::string::npos ? CString() : name.Mid(static_cast<int>(dot) + 1);
}

INT_PTR CFileDialog::DoModal() {
    EnsureApplication();
    path_.Empty();
    ModalState state;
    ModalInfo info;
    info.kind = ModalInfo::Kind::FileDialog;
    info.caption = CString(m_ofn.lpstrTitle);
    info.file = this;
    info.end = [&state](int result) {
        state.result = result;
        state.ended = true;
        state.loop.exit(result);
    };
    if (GetModalHook()) {
        QObject context;
        return RunModalLoop(info, &context, state);
    }
    WindowImpl* owner = ActiveModal();
    QFileDialog dialog(owner && owner->widget ? owner->widget->window() : nullptr, QString::fromUtf8(m_ofn.lpstrTitle ? m_ofn.lpstrTitle : ""));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open_ ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (m_ofn.Flags & OFN_OVERWRITEPROMPT) == 0);
    if (m_ofn.lpstrInitialDir) {
        dialog.setDirectory(QString::fromUtf8(m_ofn.lpstrInitialDir));
    }
    if (const QStringList filters = NameFilters(filter_); !filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (!defaultName_.IsEmpty()) {
        dialog.selectFile(QString::fromUtf8(defaultName_.GetString()));
    }
    QObject::connect(&dialog, &QDialog::finished, [&](int code) {
        if (code == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            Choose(CString(dialog.selectedFiles().front().toStdString()));
            info.end(IDOK);
        } else {
            info.end(IDCANCEL);
        }
    });
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    return RunModalLoop(info, &dialog, state);
}
