// The application object and the layer's main.
#include "Internal.h"

#include <QApplication>

#include <map>

using namespace mfc::detail;

// The font library and the desktop bus library keep what they allocate for the life of the
// process; the leak checker of the sanitizer builds is told so for every program on the layer
// (its tests' support says the same for the test programs).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) {
    g_app = this;
    m_lpCmdLine = commandLine_.GetBuffer(0);
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetCommandLine(const CString& line) {
    commandLine_ = line;
    m_lpCmdLine = commandLine_.GetBuffer(0);
}

HICON CWinApp::LoadIcon(UINT id) const {
    static std::map<UINT, std::shared_ptr<GdiData>> icons;
    if (auto it = icons.find(id); it != icons.end()) {
        return reinterpret_cast<HICON>(it->second.get());
    }
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(id)) {
        return DefaultIcon();
    }
    auto icon = NewGdi(GdiKind::Icon);
    icon->surface = Data(bitmap.m_hObject)->surface;
    icons[id] = icon;
    return reinterpret_cast<HICON>(icon.get());
}

HCURSOR CWinApp::LoadCursor(UINT id) const { return LoadIcon(id); }

CWinApp* AfxGetApp() { return g_app; }

const char* mfc::detail::AppName() { return g_app && g_app->m_pszAppName ? g_app->m_pszAppName : ""; }

int AfxWinMain(int argc, char** argv) {
    EnsureApplication();
    CWinApp* app = AfxGetApp();
    if (!app) {
        RecordFault("no application object");
        return 1;
    }
    CString line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    app->SetCommandLine(line);
    if (app->m_pszAppName == nullptr && argc > 0) {
        static std::string name;
        name = argv[0];
        const size_t slash = name.find_last_of('/');
        name = name.substr(slash == std::string::npos ? 0 : slash + 1);
        app->m_pszAppName = name.c_str();
    }
    InstallEnvironmentScript();
    app->InitInstance();
    return app->ExitInstance();
}
