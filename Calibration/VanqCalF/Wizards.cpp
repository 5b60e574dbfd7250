// The wizards and the factory-setting dialog as the program runs them.
#include "VanqCalFDlg.h"

void RunAiWizard(CVanqCalFDlg& owner) { RunAiWizardSheet(owner); }
void RunAoWizard(CVanqCalFDlg& owner) { RunAoWizardSheet(owner); }
void RunFactorySetting(CVanqCalFDlg& owner) { RunFactorySettingDialog(owner); }
