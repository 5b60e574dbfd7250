// The wizards and the factory-setting dialog as the program runs them now: placeholders that
// return at once. The input wizard, the output wizard and the factory-setting dialog take their
// places in their own issues.
#include "VanqCalFDlg.h"

void RunAiWizard(CVanqCalFDlg&) {}
void RunAoWizard(CVanqCalFDlg&) {}
void RunFactorySetting(CVanqCalFDlg&) {}
