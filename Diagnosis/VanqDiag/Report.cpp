// The diagnostic report. For now the file holds one line saying that this version writes no
// report; the full report (system, files and a diagnosis of each unit of the selected
// device) will be written here, with the same path and the same failure box.
#include "VanqDiagDlg.h"

#include <cstdio>

BOOL CVanqDiagDlg::WriteDiagnosticReport(const char* Path) {
    FILE* file = std::fopen(Path, "w");
    if (file == nullptr) {
        AfxMessageBox("Open error!", MB_OK);
        return FALSE;
    }
    static const char kLine[] = "This version of the program writes no diagnostic report yet.\n";
    const bool written = std::fputs(kLine, file) >= 0;
    return std::fclose(file) == 0 && written ? TRUE : FALSE;
}
