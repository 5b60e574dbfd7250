// The application object and the program's start. A program defines one CWinApp-derived
// object at namespace scope (theApp); AfxWinMain (the layer's main) makes the user-interface
// thread's Qt application, hands InitInstance the command line and runs it. A dialog program
// runs its dialog modally inside InitInstance and returns FALSE, which ends the program.
#pragma once

#include "Mfc/Dialog.h"
#include "Mfc/Wnd.h"

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    CWnd* m_pMainWnd = nullptr;
    // The command line after the program's name and the blanks that follow it, unchanged.
    LPSTR m_lpCmdLine = nullptr;
    LPCSTR m_pszAppName = nullptr;

    // Icon and cursor resources: the bitmap of that id, or the layer's default picture.
    HICON LoadIcon(UINT id) const;
    HCURSOR LoadCursor(UINT id) const;

    // Layer use: sets the command line InitInstance sees.
    void SetCommandLine(const CString& line);

private:
    CString commandLine_;
};

// The program's application object; null before it is built.
CWinApp* AfxGetApp();

// The layer's main: the command line is the program's arguments joined by single blanks (a
// caller that starts a program with a Windows command line passes its tail as one argument, so
// blanks and quotes inside it stay as they are). Returns ExitInstance's result.
int AfxWinMain(int argc, char** argv);

#define DECLARE_DYNCREATE(theClass) \
public:                             \
    static CObject* CreateObject();
#define IMPLEMENT_DYNCREATE(theClass, baseClass) \
    CObject* theClass::CreateObject() { return new theClass; }
#define DECLARE_DYNAMIC(theClass)
#define IMPLEMENT_DYNAMIC(theClass, baseClass)

// What a program that uses the visual managers and common controls of the platform calls;
// this layer's look needs none of it.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
inline BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }
class CShellManager : public CObject {};
class CMFCVisualManager : public CObject {
public:
    static void SetDefaultManager(const void*) {}
};
class CMFCVisualManagerWindows : public CMFCVisualManager {};
#define RUNTIME_CLASS(theClass) static_cast<const void*>(nullptr)
