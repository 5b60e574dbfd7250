// Wizards for the tests' main dialog: each notes that it ran.
#include "CalFixture.h"

namespace caltest {
std::vector<std::string>& Runs() {
    static std::vector<std::string> runs;
    return runs;
}
}  // namespace caltest

void RunAiWizard(CVanqCalFDlg&) { caltest::Runs().push_back("ai"); }
void RunAoWizard(CVanqCalFDlg&) { caltest::Runs().push_back("ao"); }
void RunFactorySetting(CVanqCalFDlg&) { caltest::Runs().push_back("factory"); }
