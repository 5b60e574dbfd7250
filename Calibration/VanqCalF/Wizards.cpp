// The wizards and the factory-setting dialog as the program runs them. The output wizard and
// the factory-setting dialog return at once for now; they take their places in their own
// issues.
#include "VanqCalFDlg.h"

void RunAiWizard(CVanqCalFDlg& owner) { RunAiWizardSheet(owner); }
void RunAoWizard(CVanqCalFDlg&) {}
void RunFactorySetting(CVanqCalFDlg&) {}
